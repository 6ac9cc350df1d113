#include "engine/storage/pager/zdsrFileImplPosix.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <exception>
#include <mutex>
#include <vector>
#include <thread>

#include "engine/base/zdllUtils.h"
#include "engine/storage/pager/zdsrBufferManager_Cache.h"
#include "engine/storage/pager/zdseJournalEngine.h"

namespace {

constexpr char16_t kUnit[] = u"zdsrFileImplPosix";
constexpr char16_t kOpenFailed[] = u"INTERNAL: File could not be opened [%s, error %d, %s]";
constexpr char16_t kCloseFailed[] = u"INTERNAL: File could not be closed [%s, error %d, %s]";
constexpr char16_t kReadFailed[] = u"INTERNAL: Error when reading from file [%s, error %d, %s]";
constexpr char16_t kWriteFailed[] = u"INTERNAL: Error when writing to file [%s, error %d, %s]";
constexpr char16_t kEndOfFileFailed[] = u"INTERNAL: Error when setting end-of-file [%s, error %d, %s]";
constexpr char16_t kFlushFailed[] = u"INTERNAL: Error when flushing file [%s, error %d, %s]";

std::string Utf8(const std::u16string& aText) { return zdUtf16ToUtf8(aText); }

std::u16string ErrorText(int aError) { return zdUtf8ToUtf16(zdosErrorText(aError)); }

// Writing order of the queue: new blocks beyond the old end, the other
// blocks, blocks 1 and 2, block 0; by number within each class.
int WriteClass(TzdBlockNumber aNumber, uint64_t aCurrentBlocks) {
  if (aNumber == 0) return 3;
  if (aNumber <= 2) return 2;
  return aNumber >= aCurrentBlocks ? 0 : 1;
}

// Whether block aNumber of class aClass is written before aOther of
// aOtherClass (-1, 0 or 1).
int WriteOrder(int aClass, TzdBlockNumber aNumber, int aOtherClass, TzdBlockNumber aOther) {
  if (aClass != aOtherClass) return aClass < aOtherClass ? -1 : 1;
  return aNumber < aOther ? -1 : (aNumber > aOther ? 1 : 0);
}

// A batch's blocks in writing order: by class, then by number. The batch's
// numbers ascend and the class never rises with the number, so each class
// is one run of indexes.
class TBatchOrder {
 public:
  TBatchOrder(TzdFileBlockBatch* aBatch, uint64_t aCurrentBlocks) : boBatch(aBatch) {
    const size_t count = aBatch->BatchCount();
    // The first index whose class is at most aClass.
    auto firstOfClassAtMost = [&](int aClass) {
      size_t low = 0;
      size_t high = count;
      while (low < high) {
        const size_t middle = low + (high - low) / 2;
        if (WriteClass(aBatch->BatchBlock(middle), aCurrentBlocks) > aClass) {
          low = middle + 1;
        } else {
          high = middle;
        }
      }
      return low;
    };
    size_t end = count;
    for (int c = 0; c < 4; ++c) {
      const size_t begin = firstOfClassAtMost(c);
      boRuns[static_cast<size_t>(c)] = {begin, end};
      end = begin;
    }
    boIndex = boRuns[0].first;
    SkipEmptyRuns();
  }
  bool AtEnd() const { return boClass == 4; }
  int Class() const { return boClass; }
  size_t Index() const { return boIndex; }
  TzdBlockNumber Block() const { return boBatch->BatchBlock(boIndex); }
  TzdFileBlockBatch* Batch() const { return boBatch; }
  void Next() {
    ++boIndex;
    SkipEmptyRuns();
  }

 private:
  void SkipEmptyRuns() {
    while (boClass < 4 && boIndex >= boRuns[boClass].second) {
      if (++boClass < 4) boIndex = boRuns[boClass].first;
    }
  }

  TzdFileBlockBatch* boBatch;
  std::array<std::pair<size_t, size_t>, 4> boRuns;
  int boClass = 0;
  size_t boIndex = 0;
};

constexpr const TzdUnit* kUsesFileImplPosix[] = {&zdsrBufferManagerUnit};

}  // namespace

TzdPosixFile::TzdPosixFile() : dfiFileSystem(&zdosFileSystem()) {}

TzdPosixFile::~TzdPosixFile() {
  try {
    if (dfiHandle != nullptr) ReleaseJournal();
  } catch (...) {
    // The fatal state is set: the journal stays for the next open.
  }
  // Whatever happened, the index names this file no more.
  if (dfiJournal != nullptr) dfiJournal->Forget(this);
  try {
    SyncIfUnsynced();
  } catch (...) {
    // The fatal state is set: the journal stays for the next open.
  }
}

void TzdPosixFile::WriteFailed() {
  dfiWriteFailed = true;
  // The file being built is the build's own: the engine's files are as
  // they were.
  if (!fiAttributes.Has(zdfaBuilding)) zdSetFatalError(true);
}

// ---------------------------------------------------------------------------
// Errors

void TzdPosixFile::RaiseOSFailure(int32_t aCode, const char16_t* aFormat, int aError) const {
  EzdPosixFileException e(aCode, aFormat, {fiName, aError, ErrorText(aError)});
  e.SetOSError(static_cast<uint32_t>(aError));
  throw e;
}

void TzdPosixFile::RaiseSeekFailure(int64_t aOffset, int aError) const {
  EzdPosixFileException e(9217, u"INTERNAL: Error when seeking to position in file [%s, offset %d, error %d, %s]",
                          {fiName, aOffset, aError, ErrorText(aError)});
  e.SetOSError(static_cast<uint32_t>(aError));
  throw e;
}

void TzdPosixFile::CheckOpen() {
  if (!fiName.empty() && (dfiHandle != nullptr || dfiTemporaryOpen)) return;
  if (dfiOpenError == 0) throw EzdPosixFileException(15360);
  RaiseOSFailure(9221, kOpenFailed, static_cast<int>(dfiOpenError));
}

// ---------------------------------------------------------------------------
// Opening and closing

std::u16string TzdPosixFile::OnDiskName(const std::u16string& aName) {
  std::u16string name = !aName.empty() && aName[0] == u'/' ? aName : fiPath + aName;
  // A name that exists as given is its own: the listings below prefer the
  // exact name too, and the common case costs none.
  TzdosFileInfo info;
  if (dfiFileSystem->GetInfo(Utf8(name), info) == 0) return name;
  std::u16string result = u"/";
  size_t at = 1;
  while (at < name.size()) {
    size_t slash = name.find(u'/', at);
    bool last = slash == std::u16string::npos;
    std::u16string part = name.substr(at, last ? std::u16string::npos : slash - at);
    std::string found;
    if (part.empty() || dfiFileSystem->FindName(Utf8(result), Utf8(part), found) != 0) {
      return result + name.substr(at);
    }
    result += zdUtf8ToUtf16(found);
    if (last) break;
    result += u"/";
    at = slash + 1;
  }
  return result;
}

std::unique_ptr<TzdosFile> TzdPosixFile::OpenFilePrim(const std::u16string& aName, TzdOpenMode aOpenMode,
                                                      uint32_t aExtraFlags, bool aCreate, bool aWriteThrough,
                                                      TzdShareMode aShareMode) {
  TzdosOpenOptions o;
  o.Access = aOpenMode == omReadOnly    ? TzdosFileAccess::Read
             : aOpenMode == omWriteOnly ? TzdosFileAccess::Write
                                        : TzdosFileAccess::ReadWrite;
  o.Share = aShareMode == smExclusive ? TzdosFileShare::None
            : aShareMode == smShared  ? TzdosFileShare::ReadWrite
                                      : TzdosFileShare::Read;
  o.Creation = aCreate ? TzdosFileCreation::CreateAlways : TzdosFileCreation::OpenExisting;
  o.WriteThrough = aWriteThrough && aOpenMode != omReadOnly;
  o.DeleteOnClose = (aExtraFlags & kzdOpenDeleteOnClose) != 0;
  std::unique_ptr<TzdosFile> handle;
  int e = dfiFileSystem->Open(Utf8(aName), o, handle);
  if (e != 0) {
    dfiOpenError = static_cast<uint32_t>(e);
    EzdPosixFileException error(9221, kOpenFailed, {aName, e, ErrorText(e)});
    error.SetOSError(static_cast<uint32_t>(e));
    throw error;
  }
  return handle;
}

void TzdPosixFile::OpenFile(TzdOpenMode aOpenMode, TzdShareMode aShareMode, bool aCreate, bool aWriteThrough) {
  if (fiName.empty() || dfiHandle != nullptr || dfiTemporaryOpen) throw EzdPosixFileException(15360);
  dfiOpenError = 0;
  fiIsLink = false;
  if (IsTemporary()) {
    dfiTemporaryOpen = true;
  } else {
    // Names are found whatever their letter case; a file created anew
    // replaces one whose name differs in case only, as it would where names
    // ignore case.
    std::u16string onDisk = OnDiskName(FileName());
    if (!onDisk.empty()) fiName = onDisk;
    if (!aCreate) {
      TzdosFileInfo info;
      if (dfiFileSystem->GetInfo(Utf8(fiName), info) == 0) {
        if (info.IsReadOnly) aOpenMode = omReadOnly;
        fiIsLink = info.IsLink;
      }
    }
    dfiHandle = OpenFilePrim(fiName, aOpenMode, 0, aCreate, aWriteThrough, aShareMode);
    // A new file's name is made durable at once: a commit into it must not
    // be lost with a name that never reached the device. A file being
    // built gets its final name later, and that name is made durable then.
    if (aCreate && !fiAttributes.Has(zdfaBuilding)) {
      std::u16string folder = fiName.substr(0, fiName.rfind(u'/') + 1);
      if (int e = dfiFileSystem->SyncDirectory(Utf8(folder)); e != 0) {
        dfiHandle.reset();
        EzdPosixFileException error(9218, kFlushFailed, {folder, e, ErrorText(e)});
        error.SetOSError(static_cast<uint32_t>(e));
        throw error;
      }
    }
  }
  dfiPosition.store(0);
  fiOpenMode = aOpenMode;
  fiShareMode = aShareMode;
  fiWriteThru = aWriteThrough;
}

bool TzdPosixFile::FileIsOpen() { return dfiHandle != nullptr || dfiTemporaryOpen; }

// ---------------------------------------------------------------------------
// Files written without a sync

namespace {
// A leaf: only the files' own descriptors are synced under it.
TzdRankedMutex gUnsyncedLock{kzdLockRankLeaf};
std::vector<TzdPosixFile*> gUnsynced;
}  // namespace

void TzdPosixFile::MarkUnsynced() {
  std::lock_guard<TzdRankedMutex> guard(gUnsyncedLock);
  if (dfiUnsynced) return;
  dfiUnsynced = true;
  gUnsynced.push_back(this);
}

void TzdPosixFile::SyncHandle() {
  if (dfiWriteFailed) zdRaiseFatalError();
  if (int e = Handle()->DataSync(); e != 0) {
    WriteFailed();
    RaiseOSFailure(9218, kFlushFailed, e);
  }
}

void TzdPosixFile::SyncIfUnsynced() {
  std::lock_guard<TzdRankedMutex> guard(gUnsyncedLock);
  if (!dfiUnsynced) return;
  dfiUnsynced = false;
  std::erase(gUnsynced, this);
  if (Handle() != nullptr) SyncHandle();
}

void zdSyncUnsyncedFiles(const std::u16string& aFolder) {
  std::lock_guard<TzdRankedMutex> guard(gUnsyncedLock);
  std::vector<TzdPosixFile*> left;
  std::exception_ptr failure;
  for (TzdPosixFile* f : gUnsynced) {
    if (f->fiPath != aFolder || failure) {
      left.push_back(f);
      continue;
    }
    try {
      if (f->Handle() != nullptr) f->SyncHandle();
      f->dfiUnsynced = false;
    } catch (...) {
      failure = std::current_exception();
      left.push_back(f);
    }
  }
  gUnsynced.swap(left);
  if (failure) std::rethrow_exception(failure);
}

void TzdPosixFile::ReleaseJournal() {
  if (dfiJournal == nullptr) return;
  dfiJournal->FileClosing(this);
}

void TzdPosixFile::CloseFile() {
  if (dfiOpenError != 0) {
    dfiOpenError = 0;
    return;
  }
  CheckOpen();
  // A flush that failed left what it did not write queued: the cache takes
  // it back (the file is being given up).
  if (dfiWriteFailed && (dfiWriteRequest.GetCount() > 0 || !dfiBatches.empty())) {
    try {
      GiveBackUnwritten();
    } catch (...) {
      // The file's own failure was reported; the queue goes all the same.
      dfiWriteRequest.Clear();
      dfiBatches.clear();
    }
  }
  zdAssert(dfiWriteRequest.GetCount() == 0 && dfiBatches.empty(), kUnit);
  // Blocks that only the journal holds go into the file before the
  // descriptor goes: no checkpoint can reach a closed file.
  std::exception_ptr failure;
  try {
    ReleaseJournal();
    SyncIfUnsynced();
  } catch (...) {
    failure = std::current_exception();
  }
  dfiTemporaryOpen = false;
  std::unique_ptr<TzdosFile> handle = std::move(dfiHandle);
  if (handle != nullptr) {
    const int e = handle->Close();
    if (e != 0 && !failure) RaiseOSFailure(15363, kCloseFailed, e);
  }
  if (failure) std::rethrow_exception(failure);
}

void TzdPosixFile::ReopenFile() {
  if (dfiOpenError != 0) RaiseOSFailure(9221, kOpenFailed, static_cast<int>(dfiOpenError));
  if (IsTemporary()) return;
  if (dfiHandle != nullptr) {
    dfiHandle->Close();
    dfiHandle.reset();
  }
  try {
    dfiHandle = OpenFilePrim(fiName, fiOpenMode, 0, false, fiWriteThru, fiShareMode);
  } catch (const std::exception&) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    dfiOpenError = 0;
    dfiHandle = OpenFilePrim(fiName, fiOpenMode, 0, false, fiWriteThru, fiShareMode);
  }
}

// ---------------------------------------------------------------------------
// Transfers

int64_t TzdPosixFile::PositionFileEOF() {
  CheckOpen();
  uint64_t size = 0;
  int e = Handle() != nullptr ? Handle()->GetSize(size) : EBADF;
  if (e != 0) RaiseSeekFailure(0, e);
  dfiPosition.store(static_cast<int64_t>(size));
  return static_cast<int64_t>(size);
}

int64_t TzdPosixFile::FileSize() {
  CheckOpen();
  if (IsTemporary()) return static_cast<int64_t>(CachedBlockCount()) * fiBlockSizeBytes;
  uint64_t size = 0;
  if (int e = Handle()->GetSize(size); e != 0) RaiseSeekFailure(0, e);
  return static_cast<int64_t>(size);
}

uint32_t TzdPosixFile::ReadFileAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) {
  CheckOpen();
  if (aOffset < 0) RaiseSeekFailure(aOffset, EINVAL);
  const auto offset = static_cast<uint64_t>(aOffset);
  auto readFile = [&]() -> size_t {
    size_t got = 0;
    int e = Handle() != nullptr ? Handle()->ReadAt(aBuffer, aToRead, offset, got) : EBADF;
    if (e != 0) RaiseOSFailure(9217, kReadFailed, e);
    return got;
  };
  size_t done = 0;
  // Blocks committed since the journal's last checkpoint are the journal's.
  if (TzdJournalIndex* index = dfiJournalIndex.load(std::memory_order_acquire)) {
    if (int e = index->Read(this, aBuffer, aToRead, offset, readFile, done); e != 0) {
      RaiseOSFailure(9217, kReadFailed, e);
    }
  } else {
    done = readFile();
  }
  dfiPosition.store(aOffset + static_cast<int64_t>(done));
  return static_cast<uint32_t>(done);
}

uint32_t TzdPosixFile::ReadFile(uint32_t aToRead, void* aBuffer) {
  return ReadFileAt(aToRead, aBuffer, dfiPosition.load());
}

void TzdPosixFile::ReadFileExactAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) {
  if (ReadFileAt(aToRead, aBuffer, aOffset) != aToRead) {
    throw EzdPosixFileException(9217, u"INTERNAL: Could not read exact number of bytes from file [%s, %d bytes]",
                                {fiName, aToRead});
  }
}

void TzdPosixFile::ReadFileExact(uint32_t aToRead, void* aBuffer) {
  ReadFileExactAt(aToRead, aBuffer, dfiPosition.load());
}

void TzdPosixFile::WriteAll(const void* aBuffer, uint32_t aToWrite, int64_t aOffset) {
  if (aOffset < 0) RaiseSeekFailure(aOffset, EINVAL);
  size_t done = 0;
  int e = Handle() != nullptr ? Handle()->WriteAt(aBuffer, aToWrite, static_cast<uint64_t>(aOffset), done) : EBADF;
  dfiPosition.store(aOffset + static_cast<int64_t>(done));
  if (e != 0) RaiseOSFailure(9218, kWriteFailed, e);
  if (done != aToWrite) {
    throw EzdPosixFileException(9218, u"INTERNAL: Could not write exact number of bytes to file [%s, %d bytes]",
                                {fiName, aToWrite});
  }
}

void TzdPosixFile::WriteFileExactAt(uint32_t aToWrite, const void* aBuffer, int64_t aOffset) {
  CheckOpen();
  WriteAll(aBuffer, aToWrite, aOffset);
}

void TzdPosixFile::WriteFileExact(uint32_t aToWrite, const void* aBuffer) {
  WriteFileExactAt(aToWrite, aBuffer, dfiPosition.load());
}

int64_t TzdPosixFile::CalcMaxFileSize() { return zdMaxFileSizeForPath(*dfiFileSystem, fiName); }

// ---------------------------------------------------------------------------
// The write queue

void TzdPosixFile::WriteBlock(TzdFileBlockEntry* aBlock) {
  zdAssert(aBlock != nullptr, kUnit);
  aBlock->robUnwritten.store(true);
  dfiWriteRequest.Add(aBlock);
}

void TzdPosixFile::KeepQueueInJournal() {
  for (int32_t i = 0; i < dfiWriteRequest.GetCount(); ++i) {
    static_cast<TzdFileBlockEntry*>(dfiWriteRequest.blGet(i))->robUnwritten.store(false);
  }
  dfiWriteRequest.Clear();
  std::vector<TzdFileBlockBatch*> batches;
  batches.swap(dfiBatches);
  for (TzdFileBlockBatch* batch : batches) batch->BatchKept();
}

void TzdPosixFile::AttachJournal(const std::shared_ptr<TzdJournalIndex>& aIndex) {
  if (dfiJournal == aIndex) return;
  dfiJournal = aIndex;
  dfiJournalIndex.store(aIndex.get(), std::memory_order_release);
}

void TzdPosixFile::WriteCheckpointImages(const void* aImages, uint32_t aBytes, TzdBlockNumber aFirst,
                                         uint32_t aCount) {
  if (dfiWriteFailed) zdRaiseFatalError();
  const size_t bytes = static_cast<size_t>(aBytes) * aCount;
  size_t done = 0;
  int e = Handle() != nullptr ? Handle()->WriteAt(aImages, bytes, uint64_t{aFirst} * aBytes, done) : EBADF;
  if (e == 0 && done != bytes) e = ENOSPC;
  if (e != 0) {
    WriteFailed();
    RaiseOSFailure(9218, kWriteFailed, e);
  }
  if (fiBufMgr != nullptr) fiBufMgr->bmBlocksWritten.fetch_add(aCount);
}

void TzdPosixFile::SyncCheckpoint() {
  if (Handle() == nullptr) return;
  SyncHandle();
}

void TzdPosixFile::WriteBatch(TzdFileBlockBatch* aBatch) {
  zdAssert(aBatch != nullptr, kUnit);
  dfiBatches.push_back(aBatch);
}

int32_t TzdPosixFile::QueuedBlockCount() const {
  size_t count = static_cast<size_t>(dfiWriteRequest.GetCount());
  for (const TzdFileBlockBatch* batch : dfiBatches) count += batch->BatchCount();
  return static_cast<int32_t>(count);
}

void TzdPosixFile::RollbackUnwritten() {
  std::exception_ptr failure;
  for (int32_t i = 0; i < dfiWriteRequest.GetCount(); ++i) {
    try {
      static_cast<TzdFileBlockEntry*>(dfiWriteRequest.blGet(i))->RollbackUnwritten();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  dfiWriteRequest.Clear();
  std::vector<TzdFileBlockBatch*> batches;
  batches.swap(dfiBatches);
  for (TzdFileBlockBatch* batch : batches) {
    try {
      batch->BatchRollback();
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

void TzdPosixFile::PrepareFlushFile() {
  CheckOpen();
  if (IsTemporary() || (dfiWriteRequest.GetCount() == 0 && dfiBatches.empty())) return;
  if (dfiWriteFailed || zdGetFatalError()) zdRaiseFatalError();
  uint64_t sizeBytes = 0;
  if (int e = Handle()->GetSize(sizeBytes); e != 0) RaiseSeekFailure(0, e);
  const uint32_t shift = BlockShift();
  const uint64_t current = sizeBytes >> shift;
  dfiFlushCurrent = current;

  uint64_t high = static_cast<uint64_t>(std::max<int32_t>(3, fiInitialSize));
  for (int32_t i = 0; i < dfiWriteRequest.GetCount(); ++i) {
    uint64_t n = static_cast<TzdFileBlockEntry*>(dfiWriteRequest.blGet(i))->GetBlockNumber();
    if (n >= current) high = std::max(high, n);
  }
  for (const TzdFileBlockBatch* batch : dfiBatches) {
    const size_t count = batch->BatchCount();
    if (count > 0 && batch->BatchBlock(count - 1) >= current) high = std::max<uint64_t>(high, batch->BatchBlock(count - 1));
  }
  // Every block the committed header counts lies inside the file, written
  // or not: a block made and given back in one transaction is never
  // written, and reading it (a forged reference, recovery) must meet an
  // empty block rather than the end of the file.
  if (fiUsedBlocks > 0 && fiUsedBlocks - 1 >= current) high = std::max<uint64_t>(high, fiUsedBlocks - 1);

  dfiWriteRequest.Sort([current](void* a, void* b) {
    TzdBlockNumber na = static_cast<TzdFileBlockEntry*>(a)->GetBlockNumber();
    TzdBlockNumber nb = static_cast<TzdFileBlockEntry*>(b)->GetBlockNumber();
    return WriteOrder(WriteClass(na, current), na, WriteClass(nb, current), nb);
  });

  if (high < current) return;
  uint64_t grow = std::max<uint64_t>(static_cast<uint64_t>(std::max<int32_t>(fiGrowSize, 1)), high / 10);
  uint64_t blocks = grow > 1 && high > static_cast<uint64_t>(fiInitialSize) ? (high / grow + 1) * grow : high + 1;
  uint64_t newSize = blocks << shift;
  // The space is taken before any block is written: a full device fails
  // here, with the file's blocks untouched.
  if (newSize > sizeBytes) {
    if (int e = Handle()->Allocate(sizeBytes, newSize - sizeBytes); e != 0) {
      RaiseOSFailure(9218, kEndOfFileFailed, e);
    }
  }
}

void TzdPosixFile::WriteQueuedEntry(TzdFileBlockEntry* aEntry, TzdBlockNumber aNumber, TzdPooledBlock* aScratch,
                                    TzdBaseReplicationLog* aLog, bool& aWritten) {
  const uint32_t blockBytes = BlockBytes();
  void* content = aEntry->BeginWrite();
  try {
    if (fiBufMgr != nullptr) fiBufMgr->bmBlocksWritten.fetch_add(1);
    if (fiHeaderAccessFactory != nullptr) fiHeaderAccessFactory->ValidateBlock(content, aNumber);
    const void* data = content;
    if (fiEncryptionEngine != nullptr) {
      if (aNumber != 0) {
        fiEncryptionEngine->CodeBlockEx(content, aScratch->Get(), blockBytes, aNumber, aEntry->EncryptionCookie(),
                                        fiChecksum);
      } else {
        // The checksums go into a copy: readers of the cached header run
        // meanwhile.
        std::copy_n(static_cast<const uint8_t*>(content), blockBytes, aScratch->Get());
        if (!fiChecksum.empty()) fiUpdateTableChecksum(aScratch->Get());
        fiEncryptionEngine->UpdateHeaderChecksum(aScratch->Get(), blockBytes);
      }
      data = aScratch->Get();
    }
    if (aLog != nullptr) aLog->WriteBlock(aNumber, data, aEntry->robLastLSN);
    aWritten = true;
    WriteAll(data, blockBytes, static_cast<int64_t>(aNumber) << BlockShift());
    aEntry->robUnwritten.store(false);
  } catch (...) {
    aEntry->EndWrite();
    throw;
  }
  aEntry->EndWrite();
}

void TzdPosixFile::WriteQueue(TzdBaseReplicationLog* aLog) {
  std::unique_ptr<TzdPooledBlock> scratch;
  if (fiEncryptionEngine != nullptr) scratch = std::make_unique<TzdPooledBlock>(fiBlockSize);
  const uint64_t current = dfiFlushCurrent;
  // The entries and the batches merge in writing order; at equal places a
  // batch's block goes first (an entry queued for the same block is newer).
  std::vector<TBatchOrder> batches;
  batches.reserve(dfiBatches.size());
  for (TzdFileBlockBatch* batch : dfiBatches) batches.emplace_back(batch, current);
  bool written = false;
  int32_t done = 0;  // entries at the head of the queue that are written
  try {
    bool first = true;
    TzdBlockNumber previous = 0;
    for (;;) {
      TBatchOrder* next = nullptr;
      for (TBatchOrder& order : batches) {
        if (order.AtEnd()) continue;
        if (next == nullptr || WriteOrder(order.Class(), order.Block(), next->Class(), next->Block()) < 0) {
          next = &order;
        }
      }
      const bool entries = done < dfiWriteRequest.GetCount();
      if (next != nullptr && entries) {
        const TzdBlockNumber n = static_cast<TzdFileBlockEntry*>(dfiWriteRequest.blGet(done))->GetBlockNumber();
        if (WriteOrder(WriteClass(n, current), n, next->Class(), next->Block()) < 0) next = nullptr;
      } else if (next == nullptr && !entries) {
        break;
      }
      if (next != nullptr) {
        if (TzdFileBlockEntry* entry = next->Batch()->BatchEntry(next->Index())) {
          WriteQueuedEntry(entry, next->Block(), scratch.get(), aLog, written);
        }
        next->Next();
        continue;
      }
      auto* entry = static_cast<TzdFileBlockEntry*>(dfiWriteRequest.blGet(done));
      const TzdBlockNumber n = entry->GetBlockNumber();
      if (first || n != previous) {
        first = false;
        previous = n;
        WriteQueuedEntry(entry, n, scratch.get(), aLog, written);
      }
      ++done;
    }
  } catch (...) {
    // Once a block went to the file, the file holds part of a commit.
    if (written) WriteFailed();
    // The written entries leave the queue: the cache may have dropped
    // them since (a written entry can be read again), and whatever hands
    // the queue back must not meet them. A batch keeps track of its own.
    for (int32_t i = 0; i < done; ++i) dfiWriteRequest.liPut(i, nullptr);
    dfiWriteRequest.Pack();
    throw;
  }
  dfiWriteRequest.Clear();
  std::vector<TzdFileBlockBatch*> flushed;
  flushed.swap(dfiBatches);
  for (TzdFileBlockBatch* batch : flushed) batch->BatchFlushed();
}

void TzdPosixFile::FlushFile(bool aFailSafe, TzdBaseReplicationLog* aReplicationLog) {
  CheckOpen();
  if (IsTemporary()) return;
  const bool queued = dfiWriteRequest.GetCount() > 0 || !dfiBatches.empty();
  if (!queued && !aFailSafe) return;
  if (dfiWriteFailed || zdGetFatalError()) zdRaiseFatalError();

  if (queued) {
    TzdBaseReplicationLog* log =
        aReplicationLog != nullptr && fiAttributes.Has(zdfaReplicationLog) ? aReplicationLog : nullptr;
    if (log != nullptr) log->BeginFile(fiLogAlias, fiLogTable, fiLogFile, fiBlockSize);
    WriteQueue(log);
    if (log != nullptr) log->EndFile();
  }

  if (aFailSafe) {
    {
      std::lock_guard<TzdRankedMutex> guard(gUnsyncedLock);
      if (dfiUnsynced) {
        dfiUnsynced = false;
        std::erase(gUnsynced, this);
      }
    }
    SyncHandle();
  } else if (dfiWriteRequest.GetCount() == 0) {
    MarkUnsynced();
  }
}

// ---------------------------------------------------------------------------
// Volumes

int64_t zdMaxFileSizeForPath(TzdosFileSystem& aFileSystem, const std::u16string& aPath) {
  std::string path = zdUtf16ToUtf8(aPath);
  for (;;) {
    TzdosVolumeInfo info;
    int e = aFileSystem.GetVolumeInfo(path, info);
    if (e == 0) return info.MaxFileSize;
    if (e != ENOENT && e != ENOTDIR) return 0;
    // A file not made yet: its folder's volume.
    while (!path.empty() && path.back() == '/') path.pop_back();
    size_t slash = path.rfind('/');
    if (slash == std::string::npos) return 0;
    path = slash == 0 ? "/" : path.substr(0, slash);
  }
}

int64_t zdMaxFileSizeForPath(const std::u16string& aPath) { return zdMaxFileSizeForPath(zdosFileSystem(), aPath); }

// ---------------------------------------------------------------------------
// Unit

void zdsrFileImplPosixStartup() {
  const TzdFileClassInfo* expected = nullptr;
  DefaultFileInfoClass.compare_exchange_strong(expected, &TzdPosixFile::ClassInfo());
  expected = nullptr;
  TableFileInfoClass.compare_exchange_strong(expected, &TzdPosixFile::ClassInfo());
}

void zdsrFileImplPosixShutdown() {
  const TzdFileClassInfo* expected = &TzdPosixFile::ClassInfo();
  DefaultFileInfoClass.compare_exchange_strong(expected, nullptr);
  expected = &TzdPosixFile::ClassInfo();
  TableFileInfoClass.compare_exchange_strong(expected, nullptr);
}

constinit const TzdUnit zdsrFileImplPosixUnit{u"zdsrFileImplPosix", &zdsrFileImplPosixStartup,
                                              &zdsrFileImplPosixShutdown, kUsesFileImplPosix};
