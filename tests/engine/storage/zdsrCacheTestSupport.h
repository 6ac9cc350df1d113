// What the tests of the block cache and the transactions share: a
// transaction that commits and rolls back as the server does, a temporary
// storage in memory, a journal that records its calls, a table file whose
// reads can be held or failed, and a fixture with a buffer manager over a
// file system in memory.
#pragma once

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/pager/zdsrFileImplPosix.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/storage/zdsrStorageTestSupport.h"

namespace zdtest {

// ---------------------------------------------------------------------------
// Blocks of the tests: signature "DATA", the block's number, and a body of
// one repeated byte (the LSN at 8 is the cache's).

inline void FillBlock(void* aBlock, TzdBlockNumber aNumber, uint8_t aValue, uint32_t aSize = 4096) {
  auto* b = static_cast<uint8_t*>(aBlock);
  zdSetBlockSignature(b, zdSignature("DATA"));
  zdSetBlockThisBlock(b, aNumber);
  std::memset(b + kzdBlockCommonHeaderSize, aValue, aSize - kzdBlockCommonHeaderSize);
}
inline uint8_t BodyOf(const void* aBlock) { return static_cast<const uint8_t*>(aBlock)[kzdBlockCommonHeaderSize]; }
// The test header format keeps the used-block count at 32.
inline constexpr uint32_t kUsedBlocksOffset = 32;

// ---------------------------------------------------------------------------
// A transaction committed and rolled back as the server's is.

class TTestTransaction : public TzdBaseTransaction {
 public:
  TTestTransaction(TzdBufferManager* aBufferManager, bool aSnapshot = false)
      : TzdBaseTransaction(aBufferManager, nullptr, aSnapshot) {}

  // The innermost level: a nested one folds into its parent (unless it
  // absorbed nested starts); level 0 is committed, flushed and freed.
  void Commit() override {
    TzdBaseTransactionLevel* level = btTransLevelsTail;
    ASSERT_NE(level, nullptr);
    if (GetNested()) {
      if (!level->StopNested()) return;
      btBufferManager->CommitTransaction(this, nullptr, false);
      level->Free();
      if (btWriteThroughCommit && !GetNested()) {
        btWriteThroughCommit = false;
        btBufferManager->CommitTransaction(this, nullptr, true);
      }
      return;
    }
    std::unique_ptr<TzdFlushList, TzdFreeDeleter> list(zdCreate<TzdFlushList>());
    btBufferManager->CommitTransaction(this, list.get(), false);
    list->Flush(FailSafe);
    list.reset();
    level->Free();
  }
  void Rollback() override {
    TzdBaseTransactionLevel* level = btTransLevelsTail;
    ASSERT_NE(level, nullptr);
    if (!level->StopNested()) {
      level->MarkCorrupted();
      return;
    }
    btBufferManager->RollbackTransaction(this);
    level->Free();
  }
  bool Finished() const { return btTransLevelsTail == nullptr; }

  bool FailSafe = false;
};

using TTransPtr = std::unique_ptr<TTestTransaction, TzdFreeDeleter>;

// What a model test expects through a transaction's levels: each level
// keeps the model as it was when the level started, a commit of the
// innermost level keeps what it did and a rollback restores its start.
template <class TModel>
class TLevelledModel {
 public:
  void Started() { lmStarts.push_back(Current); }
  void Committed() { lmStarts.pop_back(); }
  void RolledBack() {
    Current = std::move(lmStarts.back());
    lmStarts.pop_back();
  }
  size_t Levels() const { return lmStarts.size(); }

  TModel Current{};

 private:
  std::vector<TModel> lmStarts;
};

enum class TLevelStep { Start, Commit, Rollback };

// Starts a nested level, or commits or rolls back the innermost one, in
// the transaction and the model alike; a transaction that is done is
// followed by a new one from aBegin. Nothing else is called: whatever an
// engine keeps in memory must follow the levels by itself.
template <class TModel, class TBegin>
void StepLevels(TTransPtr& aTrans, TLevelledModel<TModel>& aModel, TLevelStep aStep, TBegin&& aBegin) {
  switch (aStep) {
    case TLevelStep::Start:
      aTrans->StartNested(false);
      aModel.Started();
      return;
    case TLevelStep::Commit:
      aTrans->Commit();
      aModel.Committed();
      break;
    case TLevelStep::Rollback:
      aTrans->Rollback();
      aModel.RolledBack();
      break;
  }
  if (aTrans->Finished()) {
    aTrans = aBegin();
    aModel.Started();
  }
}

// ---------------------------------------------------------------------------
// A temporary storage in memory.

class TTestTempStorage : public TzdBaseTempStorage {
 public:
  ZD_DECLARE_CLASS(TTestTempStorage, TzdBaseTempStorage)

  explicit TTestTempStorage(const std::u16string&) {
    if (FailCreate) throw EzdBaseTempStorageException(9221, u"cannot create the temporary storage");
  }
  int64_t GetSize() override { return static_cast<int64_t>(Slots.size()) * 1048576; }
  int64_t GetInUse() override {
    int64_t bytes = 0;
    for (auto& [slot, data] : Slots) bytes += static_cast<int64_t>(data.size());
    return bytes;
  }
  bool HasSpaceFor(TzdBlockSizeAll) override { return !Full; }
  bool FullOnWrite = false;
  void ReadBlock(TzdBlockTmpNum aSlot, TzdBlockSizeAll aSize, void* aBlock) override {
    PeekBlock(aSlot, aSize, aBlock);
    Slots.erase(aSlot);
    ++Reads;
  }
  void PeekBlock(TzdBlockTmpNum aSlot, TzdBlockSizeAll aSize, void* aBlock) override {
    auto it = Slots.find(aSlot);
    if (it == Slots.end()) throw EzdBaseTempStorageException(15496);
    std::memcpy(aBlock, it->second.data(), zdBlockBytes(aSize));
  }
  void ReleaseBlock(TzdBlockTmpNum aSlot, TzdBlockSizeAll) override { Slots.erase(aSlot); }
  TzdBlockTmpNum WriteBlock(const void* aBlock, TzdBlockSizeAll aSize) override {
    // A device that turns out full only when written.
    if (FullOnWrite) throw EzdBaseTempStorageException(15497);
    auto* b = static_cast<const uint8_t*>(aBlock);
    Slots[NextSlot] = std::vector<uint8_t>(b, b + zdBlockBytes(aSize));
    ++Writes;
    return NextSlot++;
  }
  // Counted apart: the cache says the block's table is in clear.
  TzdBlockTmpNum WriteBlockInClear(const void* aBlock, TzdBlockSizeAll aSize) override {
    ++ClearWrites;
    return WriteBlock(aBlock, aSize);
  }

  // Two lines of its own after the base's.
  static void GetStatsCaptions(TzdStringList& aList) {
    TzdBaseTempStorage::GetStatsCaptions(aList);
    aList.Add(u"Test Storage Writes");
    aList.Add(u"Test Storage Reads");
  }
  void GetStatsValues(TzdStringList& aList) override {
    TzdBaseTempStorage::GetStatsValues(aList);
    aList.Add(zdFormat(u"%d", {Writes}));
    aList.Add(zdFormat(u"%d", {Reads}));
  }
  static void GetStatsValuesStatic(TzdStringList& aList) {
    TzdBaseTempStorage::GetStatsValuesStatic(aList);
    aList.Add(u"0");
    aList.Add(u"0");
  }

  std::map<TzdBlockTmpNum, std::vector<uint8_t>> Slots;
  TzdBlockTmpNum NextSlot = 0;
  int Reads = 0;
  int Writes = 0;
  int ClearWrites = 0;
  static inline bool Full = false;
  static inline bool FailCreate = false;
};

// ---------------------------------------------------------------------------
// A journal that records its calls into a shared log: "prepare",
// "add <file tail> <block> lsn <after-image LSN>", "finalize", and "free"
// or "free kept" (kept for recovery).

class TRecordingJournal : public TzdBaseJournalEngine {
 public:
  ZD_DECLARE_CLASS(TRecordingJournal, TzdBaseJournalEngine)

  explicit TRecordingJournal(const std::u16string& aFileName) : TzdBaseJournalEngine(aFileName) {}
  TRecordingJournal(std::vector<std::string>* aLog, std::function<void(const std::string&)> aOnCall = {})
      : TzdBaseJournalEngine(u"recording"), Log(aLog), OnCall(std::move(aOnCall)) {}
  ~TRecordingJournal() override {
    if (Log != nullptr) Log->push_back(GetKeepForRecovery() ? "free kept" : "free");
  }

  void PrepareJournal() override { Note("prepare"); }
  void AddBlock(TzdBaseTransaction* aTrans, TzdReadOnlyBlock* aBlock) override {
    std::string name = zdUtf16ToUtf8(aBlock->FileObject()->fiName);
    name = name.substr(name.rfind('/') + 1);
    Note("add " + name + " " + std::to_string(aBlock->BlockNumber()) + " lsn " +
         std::to_string(zdBlockLSN(aBlock->GetTransContent(aTrans))));
  }
  void AddNewBlock(TzdBaseTransaction*, TzdBaseFile* aFile, TzdBlockNumber aBlockNumber,
                   const void* aContent) override {
    std::string name = zdUtf16ToUtf8(aFile->fiName);
    name = name.substr(name.rfind('/') + 1);
    Note("add " + name + " " + std::to_string(aBlockNumber) + " lsn " + std::to_string(zdBlockLSN(aContent)));
  }
  void FinalizeJournal() override { Note("finalize"); }

  std::vector<std::string>* Log = nullptr;
  std::function<void(const std::string&)> OnCall;

 private:
  void Note(const std::string& aCall) {
    if (Log != nullptr) Log->push_back(aCall);
    if (OnCall) OnCall(aCall);
  }
};

// ---------------------------------------------------------------------------
// The test cipher with a password check for files already open: "reader"
// may only read, "wrong" is refused. Registered as "PasswordCipher".

class TPasswordCipher : public TTestCipher {
 public:
  ZD_DECLARE_CLASS(TPasswordCipher, TTestCipher)
  using TTestCipher::TTestCipher;
  int32_t AuthenticatePassword(TzdPasswords aPasswords) override {
    if (!aPasswords.empty() && aPasswords[0] == u"reader") return 10763;
    if (!aPasswords.empty() && aPasswords[0] == u"wrong") return 10015;
    return 0;
  }
};

// ---------------------------------------------------------------------------
// A table file whose read of one block can be held until released, and
// made to fail once.

class TGatedFile : public TzdPosixFile {
 public:
  ZD_DECLARE_CLASS(TGatedFile, TzdPosixFile)

  void ReadFileExactAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) override {
    if (aOffset == GateOffset) {
      ++GatedReads;
      std::unique_lock<std::mutex> lock(Mutex);
      Reading = true;
      Changed.notify_all();
      Changed.wait(lock, [&] { return Open; });
      if (FailNext) {
        FailNext = false;
        throw EzdPosixFileException(9217, u"INTERNAL: Error when reading from file [%s, error %d, %s]",
                                    {fiName, 5, std::u16string(u"Input/output error")});
      }
      if (MisplaceNext != 0) {
        TzdPosixFile::ReadFileExactAt(aToRead, aBuffer, aOffset);
        zdSetBlockThisBlock(aBuffer, MisplaceNext);
        MisplaceNext = 0;
        return;
      }
    }
    TzdPosixFile::ReadFileExactAt(aToRead, aBuffer, aOffset);
  }

  // Holds the read of aBlock until OpenGate; with aFail the read then
  // fails, with aMisplaceAs the block read names that number.
  void Arm(TzdBlockNumber aBlock, bool aFail, TzdBlockNumber aMisplaceAs = 0) {
    std::lock_guard<std::mutex> lock(Mutex);
    GateOffset = static_cast<int64_t>(aBlock) * 4096;
    FailNext = aFail;
    MisplaceNext = aMisplaceAs;
    Open = false;
    Reading = false;
  }
  void WaitUntilReading() {
    std::unique_lock<std::mutex> lock(Mutex);
    Changed.wait(lock, [&] { return Reading; });
  }
  void OpenGate() {
    std::lock_guard<std::mutex> lock(Mutex);
    Open = true;
    Changed.notify_all();
  }

  std::atomic<int> GatedReads{0};

 private:
  std::mutex Mutex;
  std::condition_variable Changed;
  int64_t GateOffset = -1;
  bool FailNext = false;
  TzdBlockNumber MisplaceNext = 0;
  bool Open = true;
  bool Reading = false;
};

// ---------------------------------------------------------------------------
// A buffer manager over a file system in memory (seen through a faulty one
// that counts and records), with table files made through transactions.

class CacheFixture : public StorageFixture {
 protected:
  using TFilePtr = std::unique_ptr<TzdBaseFile, TzdFreeDeleter>;

  void SetUp() override {
    StorageFixture::SetUp();
    disk.AddDirectory("/db");
    scope = std::make_unique<TzdosFileSystemScope>(fs);
    bm.reset(zdCreate<TzdBufferManager>(u"/db"));
  }
  void TearDown() override {
    for (auto& f : files) RemoveAndClose(f.get());
    files.clear();
    bm.reset();
    scope.reset();
    StorageFixture::TearDown();
  }

  void RemoveAndClose(TzdBaseFile* aFile) {
    bm->RemoveFile(aFile);
    try {
      if (aFile->FileIsOpen()) aFile->CloseFile();
    } catch (const EzdBaseException&) {
      // A file whose device failed cannot always be closed cleanly.
    }
  }

  // Takes the file out of the cache and registers it again: a cold cache.
  void Reopen(TzdBaseFile* aFile) {
    bm->RemoveFile(aFile);
    bool readOnly = false;
    void* header = nullptr;
    TzdReleaseMethod release;
    ASSERT_EQ(bm->AddFile(aFile, nullptr, readOnly, header, release, false, {}), 0);
    release(header);
  }

  TTransPtr Begin(bool aSnapshot = false) { return TTransPtr(zdCreate<TTestTransaction>(bm.get(), aSnapshot)); }

  // A new table file of aBlocks blocks (block n > 0 filled with aFill),
  // committed and flushed; open and registered.
  TzdBaseFile* NewTable(const std::u16string& aName, uint32_t aBlocks, uint8_t aFill = 1,
                        TzdFileAttributes aAttributes = {}, TzdBaseFile* aFile = nullptr) {
    TzdBaseFile* f = aFile != nullptr ? aFile : TzdBaseFile::Alloc(true, aName, bm.get());
    files.emplace_back(f);
    f->fiAttributes = aAttributes;
    f->fiKavroVersion = 41100;
    f->OpenFile(omReadWrite, smExclusive, true, false);
    TTransPtr t = Begin();
    EXPECT_EQ(f->AddHeader(t.get(), {}, TTestHeaderFactory::kSignature), 0);
    for (uint32_t n = 1; n < aBlocks; ++n) {
      TzdReleaseMethod release;
      void* b = bm->AddBlock(f, t.get(), n, release);
      FillBlock(b, n, aFill);
      release(b);
    }
    SetUsedBlocks(f, t.get(), aBlocks);
    t->Commit();
    return f;
  }

  // A file object of a test class, named and served by the buffer manager.
  template <class T>
  T* NewFileObject(const std::u16string& aName) {
    T* f = zdCreate<T>();
    f->fiName = aName;
    f->fiPath = aName.substr(0, aName.rfind(u'/') + 1);
    f->fiBufMgr = bm.get();
    return f;
  }

  void SetUsedBlocks(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, uint32_t aCount) {
    TzdReleaseMethod release;
    void* header = bm->GetBlock(aFile, aTrans, 0, true, release);
    zdStoreLE32(static_cast<uint8_t*>(header) + kUsedBlocksOffset, aCount);
    release(header);
  }

  // The body byte of block n as aTrans sees it.
  uint8_t Read(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, TzdBlockNumber aBlock) {
    TzdReleaseMethod release;
    void* b = bm->GetBlock(aFile, aTrans, aBlock, false, release);
    uint8_t body = BodyOf(b);
    release(b);
    return body;
  }

  // Changes block n in aTrans to the body aValue.
  void Write(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, uint8_t aValue) {
    TzdReleaseMethod release;
    void* b = bm->GetBlock(aFile, aTrans, aBlock, true, release);
    FillBlock(b, aBlock, aValue);
    release(b);
  }

  // Writes a whole file to the device (replacing it) and makes it durable,
  // its directory entry included.
  void Put(const std::string& aPath, const std::vector<uint8_t>& aBytes) {
    std::unique_ptr<TzdosFile> file;
    TzdosOpenOptions o;
    o.Access = TzdosFileAccess::ReadWrite;
    o.Creation = TzdosFileCreation::CreateAlways;
    ASSERT_EQ(disk.Open(aPath, o, file), 0);
    size_t done = 0;
    ASSERT_EQ(file->WriteAt(aBytes.data(), aBytes.size(), 0, done), 0);
    ASSERT_EQ(file->DataSync(), 0);
    file->Close();
    disk.SyncDirectory(aPath.substr(0, aPath.rfind('/') + 1));
  }

  // The bytes of a file as the device holds them.
  std::vector<uint8_t> OnDisk(const std::string& aPath) {
    std::vector<uint8_t> content;
    disk.GetContent(aPath, content);
    return content;
  }
  uint8_t BodyOnDisk(const std::string& aPath, TzdBlockNumber aBlock) {
    std::vector<uint8_t> content = OnDisk(aPath);
    size_t at = static_cast<size_t>(aBlock) * 4096 + kzdBlockCommonHeaderSize;
    return at < content.size() ? content[at] : 0;
  }
  TzdLSN LSNOnDisk(const std::string& aPath, TzdBlockNumber aBlock) {
    std::vector<uint8_t> content = OnDisk(aPath);
    size_t at = static_cast<size_t>(aBlock) * 4096;
    return at + 16 <= content.size() ? zdBlockLSN(content.data() + at) : 0;
  }

  TzdosPowerCutFileSystem disk;
  TzdosFaultyFileSystem fs{disk};
  std::unique_ptr<TzdosFileSystemScope> scope;
  std::unique_ptr<TzdBufferManager, TzdFreeDeleter> bm;
  std::vector<TFilePtr> files;
};

// The code of the engine exception aCall raises (0 when none).
inline uint32_t RaisedCode(const std::function<void()>& aCall) {
  try {
    aCall();
  } catch (const EzdBaseException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

}  // namespace zdtest
