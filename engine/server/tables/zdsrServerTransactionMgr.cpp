// The transaction manager of a folder: the invariants are at the top of
// zdsrServerTransactionMgr.h.
#include "engine/server/tables/zdsrServerTransactionMgr.h"

#include <ctime>

#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUtils.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/storage/pager/zdsrBufferManager_File.h"
#include "platform/os/zdosFile.h"

namespace {

// The packed date-time stamp of a directory listing (seconds in units of
// two, from 1980), in UTC.
uint32_t PackedStamp(int64_t aSeconds) {
  const time_t t = static_cast<time_t>(aSeconds);
  struct tm parts {};
  if (gmtime_r(&t, &parts) == nullptr || parts.tm_year < 80) return 0;
  return static_cast<uint32_t>(parts.tm_year - 80) << 25 | static_cast<uint32_t>(parts.tm_mon + 1) << 21 |
         static_cast<uint32_t>(parts.tm_mday) << 16 | static_cast<uint32_t>(parts.tm_hour) << 11 |
         static_cast<uint32_t>(parts.tm_min) << 5 | static_cast<uint32_t>(parts.tm_sec / 2);
}

bool ReadExact(TzdosFile& aFile, void* aBuffer, size_t aCount, uint64_t aOffset) {
  size_t done = 0;
  return aFile.ReadAt(aBuffer, aCount, aOffset, done) == 0 && done == aCount;
}

}  // namespace

TzdServerTransactionMgr::TzdServerTransactionMgr(TzdBufferManager* aBufferManager, TzdServerFolder* aFolder,
                                                 const std::u16string& aFolderPath)
    : TzdBaseTransactionMgr(aBufferManager), stmFolder(aFolder), stmFolderPath(aFolderPath) {}

void TzdServerTransactionMgr::BeforeDestruction() {
  if (stmJournalled) {
    zdSetFolderJournal(btmBufferManager, stmFolderKey, {});
    stmJournalled = false;
    // The journal's last checkpoint takes the buffer manager, which a
    // commit holds while it makes the journal: it runs outside the mutex.
    std::unique_ptr<TzdJournalLog> journal;
    {
      std::lock_guard<std::mutex> guard(stmJournalMutex);
      stmJournalLog.store(nullptr, std::memory_order_release);
      journal = std::move(stmJournal);
    }
    journal.reset();
  }
  // A folder that was only read keeps its file as it is (or has none):
  // the numbers its reads drew are stored nowhere.
  if (stmWritten) SaveNextLSN();
  if (stmConfigFile != nullptr) stmConfigFile->Close();
  stmConfigFile.reset();
  TzdBaseTransactionMgr::BeforeDestruction();
}

std::string TzdServerTransactionMgr::FolderUtf8() const {
  std::string folder = zdUtf16ToUtf8(stmFolderPath);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::vector<std::string> TzdServerTransactionMgr::TableFiles() {
  std::vector<std::string> tables;
  stmListing.clear();
  if (zdosFileSystem().ListDirectory(FolderUtf8(), stmListing) != 0) return tables;
  const std::string extension = "." + zdUtf16ToUtf8(stmTableExtension);
  for (const std::string& name : stmListing) {
    if (name.size() > extension.size() &&
        zdosSameNameIgnoringCase(name.substr(name.size() - extension.size()), extension)) {
      tables.push_back(name);
    }
  }
  return tables;
}

bool TzdServerTransactionMgr::ConfigTrusted(const std::vector<std::string>& aTables) {
  TzdosFileSystem& fs = zdosFileSystem();
  const std::string folder = FolderUtf8();
  TzdosFileInfo config;
  if (fs.GetInfo(folder + kConfigFileName, config) != 0 || config.IsDirectory || config.Size != 8) return false;
  const uint64_t limit = uint64_t{PackedStamp(config.ModifyTime)} + 1000;
  for (const std::string& table : aTables) {
    TzdosFileInfo info;
    if (fs.GetInfo(folder + table, info) == 0 && PackedStamp(info.ModifyTime) > limit) return false;
  }
  return true;
}

TzdLSN TzdServerTransactionMgr::ComputedLSN(const std::vector<std::string>& aTables) {
  TzdLSN greatest = 0;
  for (const std::string& table : aTables) {
    std::unique_ptr<TzdosFile> file;
    uint8_t head[kzdBlockCommonHeaderSize];
    // A table that cannot be read counts as 0.
    if (zdosFileSystem().Open(FolderUtf8() + table, TzdosOpenOptions{}, file) != 0) continue;
    if (ReadExact(*file, head, sizeof head, 0)) greatest = std::max(greatest, zdBlockLSN(head));
    file->Close();
  }
  return greatest + 1;
}

TzdLSN TzdServerTransactionMgr::LoadNextLSN() {
  TzdosFileSystem& fs = zdosFileSystem();
  const std::string path = FolderUtf8() + kConfigFileName;
  const std::vector<std::string> tables = TableFiles();
  const bool trusted = ConfigTrusted(tables);
  // A trusted file may still be stale: written at the last Check, before
  // the commits a crash then left in the tables (the test of its time
  // lets half an hour of them pass). The tables have the last word.
  const TzdLSN computed = ComputedLSN(tables);
  uint8_t stored[8];
  TzdLSN value = computed;
  TzdosOpenOptions o;
  if (!stmReadOnly) {
    // Opened as it is, never made nor cut here: an open that only reads
    // writes nothing. A missing file is made by the first save.
    o.Access = TzdosFileAccess::ReadWrite;
    o.Share = TzdosFileShare::None;
    const int e = fs.Open(path, o, stmConfigFile);
    if (e == 0 && trusted) {
      if (ReadExact(*stmConfigFile, stored, 8, 0)) stmSavedLSN = value = static_cast<TzdLSN>(zdLoadLE64(stored));
      return std::max(value, computed);
    }
    // A file not trusted is made again by the first save, at its size.
    if (stmConfigFile != nullptr) stmConfigFile->Close();
    stmConfigFile.reset();
    if (e == 0) return computed;
    if (e == ENOENT) return computed;
    // There but not writable: the folder cannot keep its counter.
    stmReadOnly = true;
    o = TzdosOpenOptions{};
  }
  std::unique_ptr<TzdosFile> file;
  o.Share = TzdosFileShare::Read;
  if (trusted && fs.Open(path, o, file) == 0 && ReadExact(*file, stored, 8, 0)) {
    value = static_cast<TzdLSN>(zdLoadLE64(stored));
  }
  return std::max(value, computed);
}

void TzdServerTransactionMgr::Check() {
  if (stmChecked) return;
  if (GetInMemory()) {
    btmBufferManager->SetNextLSN(1);
    stmChecked = true;
    return;
  }
  TzdosFileSystem& fs = zdosFileSystem();
  TzdosFileInfo info;
  if (fs.GetInfo(FolderUtf8(), info) != 0 || !info.IsDirectory) {
    throw Ezd1xJournalEngineException(10018, u"The alias references a directory that does not exist.");
  }
  stmReadOnly = info.IsReadOnly;
  // The journals first: the table LSNs are read from what they leave.
  if (!stmReadOnly && zdGetJournalEngineClass() != nullptr) {
    try {
      Tzd1xJournalEngine::Check(u"", stmFolderPath);
    } catch (const EzdBaseException& e) {
      // A damaged journal is left for the user to deal with; reading the
      // tables as the last checkpoint left them writes nothing. Nothing
      // at all: no journal of this run is made beside it (it could take
      // its name), and the next-LSN file stays as it is.
      if (e.GetErrorCode() != 9992 || stmFolder == nullptr || !stmFolder->GetReadOnly()) throw;
      stmReadOnly = true;
    }
  }
  // Opened to be read, the folder gets no file of its own.
  if (stmFolder != nullptr && stmFolder->GetReadOnly()) stmReadOnly = true;
  // Raised before it is saved: the file never falls behind the counter.
  btmBufferManager->SetNextLSN(LoadNextLSN());
  StartJournal();
  stmChecked = true;
}

void TzdServerTransactionMgr::StartJournal() {
  if (stmReadOnly || zdGetJournalEngineClass() == nullptr) return;
  // The folder as the file objects of its tables name it.
  TzdBaseFile* probe = TzdBaseFile::Alloc(false, stmFolderPath + u"/" + zdUtf8ToUtf16(kConfigFileName),
                                          btmBufferManager);
  stmFolderKey = probe->fiPath;
  probe->Free();
  stmJournalled = true;
  zdSetFolderJournal(btmBufferManager, stmFolderKey,
                     [this](TzdBaseTransaction* aTrans) { return CreateJournal(aTrans->GetLSN()); });
}

TzdJournalLog* TzdServerTransactionMgr::EnsureJournal() {
  if (TzdJournalLog* log = stmJournalLog.load(std::memory_order_acquire)) return log;
  std::lock_guard<std::mutex> guard(stmJournalMutex);
  if (stmJournal == nullptr) {
    // Named after the LSN the run had reached: above every journal a
    // crash may have left.
    auto journal = std::make_unique<TzdJournalLog>(
        btmBufferManager, stmFolderKey,
        std::to_string(btmBufferManager->GetCurrentLSN()) + kzdJournalExtension, stmCheckpointBytes);
    journal->Create();
    stmWritten = true;
    stmJournal = std::move(journal);
    stmJournalLog.store(stmJournal.get(), std::memory_order_release);
  }
  return stmJournal.get();
}

TzdBaseJournalEngine* TzdServerTransactionMgr::CreateJournal(TzdLSN aLSN) {
  const TzdJournalEngineClassInfo* cls = zdGetJournalEngineClass();
  if (GetInMemory() || stmReadOnly || cls == nullptr || !stmJournalled) return nullptr;
  TzdJournalLog* log = EnsureJournal();
  TzdBaseJournalEngine* engine = cls->Create(zdUtf8ToUtf16(FolderUtf8() + std::to_string(aLSN) + kzdJournalExtension));
  if (auto* ours = dynamic_cast<Tzd1xJournalEngine*>(engine)) ours->SetLog(log);
  return engine;
}

void TzdServerTransactionMgr::SaveNextLSN() {
  if (stmReadOnly || GetInMemory() || !stmChecked) return;
  // No number handed out since the file got its own: it still lies above
  // every LSN used.
  if (stmSavedLSN != 0 && btmBufferManager->GetCurrentLSN() == stmSavedLSN) return;
  if (stmConfigFile == nullptr) {
    TzdosOpenOptions o;
    o.Access = TzdosFileAccess::ReadWrite;
    o.Share = TzdosFileShare::None;
    o.Creation = TzdosFileCreation::CreateAlways;
    // The tables' LSNs serve the next open as well.
    if (zdosFileSystem().Open(FolderUtf8() + kConfigFileName, o, stmConfigFile) != 0) {
      stmConfigFile.reset();
      return;
    }
  }
  const TzdLSN next = btmBufferManager->GetNextLSN();
  uint8_t bytes[8];
  zdStoreLE64(bytes, static_cast<uint64_t>(next));
  size_t done = 0;
  // A number that cannot be saved is computed again from the tables.
  if (stmConfigFile->WriteAt(bytes, sizeof bytes, 0, done) == 0 && done == sizeof bytes) stmSavedLSN = next;
}
