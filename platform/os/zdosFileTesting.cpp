/*
 * Provides two file systems for tests. The first wraps another one: each operation asks Check for
 * a verdict, goes to the target or gets the fault's error instead, and is then handed to Record.
 * The second keeps a tree of nodes in memory, each with a current and a durable state; syncs copy
 * the first to the second, and a power cut rebuilds the current state from the durable one. Its
 * operations and open files share pcLock, and pcGeneration tells files opened before a cut from
 * later ones. After a cut, PowerOn has to come before the next open.
 */
#include "platform/os/zdosFileTesting.h"

#include <errno.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <set>

// ---------------------------------------------------------------------------
// TzdosFaultyFileSystem

class TzdosFaultyFile final : public TzdosFile {
 public:
  // The file keeps a reference to its owner, which must outlive it, and the path it was opened by,
  // which faults are matched against and records carry.
  TzdosFaultyFile(TzdosFaultyFileSystem& aOwner, std::unique_ptr<TzdosFile> aTarget, std::string aPath)
      : ffOwner(aOwner), ffTarget(std::move(aTarget)), ffPath(std::move(aPath)) {}

  int ReadAt(void* aBuffer, size_t aCount, uint64_t aOffset, size_t& aDone) override {
    aDone = 0;
    int e = Fails(zdosOpRead) ? ffOwner.FaultError() : ffTarget->ReadAt(aBuffer, aCount, aOffset, aDone);
    ffOwner.Record(zdosOpRead, ffPath, aOffset, aCount, e);
    return e;
  }

  // WriteAtMany is not overridden, so the writes of a batch arrive here one by one and each is
  // counted and judged by itself.
  int WriteAt(const void* aBuffer, size_t aCount, uint64_t aOffset, size_t& aDone) override {
    aDone = 0;
    int e = 0;
    switch (ffOwner.Check(zdosOpWrite, ffPath)) {
      case TzdosFaultyFileSystem::TVerdict::Fail:
        e = ffOwner.FaultError();
        break;
      case TzdosFaultyFileSystem::TVerdict::Short:
        // Half the bytes reach the target and its result stands: of 4096 bytes 2048 are written,
        // and the caller sees aDone 2048 with result 0. The record below still carries the full
        // aCount.
        e = ffTarget->WriteAt(aBuffer, aCount / 2, aOffset, aDone);
        break;
      case TzdosFaultyFileSystem::TVerdict::Pass:
        e = ffTarget->WriteAt(aBuffer, aCount, aOffset, aDone);
        break;
    }
    ffOwner.Record(zdosOpWrite, ffPath, aOffset, aCount, e);
    return e;
  }

  int DataSync() override {
    return Simple(zdosOpSync, 0, 0, [&] { return ffTarget->DataSync(); });
  }

  int GetSize(uint64_t& aSize) override {
    aSize = 0;
    return Simple(zdosOpGetSize, 0, 0, [&] { return ffTarget->GetSize(aSize); });
  }

  int Truncate(uint64_t aSize) override {
    return Simple(zdosOpTruncate, aSize, 0, [&] { return ffTarget->Truncate(aSize); });
  }

  int Allocate(uint64_t aOffset, uint64_t aLength) override {
    return Simple(zdosOpAllocate, aOffset, aLength, [&] { return ffTarget->Allocate(aOffset, aLength); });
  }

  int PunchHole(uint64_t aOffset, uint64_t aLength) override {
    return Simple(zdosOpPunchHole, aOffset, aLength, [&] { return ffTarget->PunchHole(aOffset, aLength); });
  }

  int Lock(uint64_t aOffset, uint64_t aLength, TzdosLockKind aKind, bool aWait) override {
    return Simple(zdosOpLock, aOffset, aLength, [&] { return ffTarget->Lock(aOffset, aLength, aKind, aWait); });
  }

  // Counted and recorded as zdosOpLock, like Lock: a fault on the second such operation hits the
  // Unlock of a Lock and Unlock pair.
  int Unlock(uint64_t aOffset, uint64_t aLength) override {
    return Simple(zdosOpLock, aOffset, aLength, [&] { return ffTarget->Unlock(aOffset, aLength); });
  }

  int Close() override {
    // The file is closed even when the close is made to fail.
    int e = ffTarget->Close();
    if (Fails(zdosOpClose)) e = ffOwner.FaultError();
    ffOwner.Record(zdosOpClose, ffPath, 0, 0, e);
    return e;
  }

 private:
  // Asking counts the operation and moves the fault forward, so it has to be called exactly once
  // for each operation.
  bool Fails(TzdosFileOp aOp) { return ffOwner.Check(aOp, ffPath) == TzdosFaultyFileSystem::TVerdict::Fail; }

  // The common course of operations without a short form: on a fault aCall is not run at all, so
  // the target stays unchanged, and the outcome is recorded either way.
  template <class F>
  int Simple(TzdosFileOp aOp, uint64_t aOffset, uint64_t aLength, F aCall) {
    int e = Fails(aOp) ? ffOwner.FaultError() : aCall();
    ffOwner.Record(aOp, ffPath, aOffset, aLength, e);
    return e;
  }

  TzdosFaultyFileSystem& ffOwner;
  std::unique_ptr<TzdosFile> ffTarget;
  std::string ffPath;
};

// Starts the count of matching operations again, so Nth is counted from this call. ffInjected is
// left alone and goes on adding up over several faults.
void TzdosFaultyFileSystem::SetFault(const TzdosFault& aFault) {
  std::lock_guard<std::mutex> guard(ffLock);
  ffFault = aFault;
  ffFaultSet = true;
  ffSeen = 0;
  ffTripped = false;
}

// ffFault itself is kept: an operation on another thread that has just been told to fail can still
// fetch its error number.
void TzdosFaultyFileSystem::ClearFault() {
  std::lock_guard<std::mutex> guard(ffLock);
  ffFaultSet = false;
  ffTripped = false;
}

uint64_t TzdosFaultyFileSystem::FaultsInjected() const {
  std::lock_guard<std::mutex> guard(ffLock);
  return ffInjected;
}

// aOps is a mask, and the counts of all operations with a bit in it are added. Check counts before
// it judges, so operations that were made to fail are included.
uint64_t TzdosFaultyFileSystem::Count(uint32_t aOps) const {
  std::lock_guard<std::mutex> guard(ffLock);
  uint64_t n = 0;
  for (const auto& [op, count] : ffCounts) {
    if ((op & aOps) != 0) n += count;
  }
  return n;
}

void TzdosFaultyFileSystem::SetRecording(bool aRecording) {
  std::lock_guard<std::mutex> guard(ffLock);
  ffRecording = aRecording;
}

std::vector<TzdosFileOpRecord> TzdosFaultyFileSystem::Records() const {
  std::lock_guard<std::mutex> guard(ffLock);
  return ffRecords;
}

void TzdosFaultyFileSystem::ClearRecords() {
  std::lock_guard<std::mutex> guard(ffLock);
  ffRecords.clear();
}

// Picks the operation to fail. With Nth 3, the first two matching operations pass and the third
// fails; with Sticky the fourth and later ones fail too, without it they pass. Operations of
// another kind or path are added to ffCounts but do not move ffSeen.
TzdosFaultyFileSystem::TVerdict TzdosFaultyFileSystem::Check(TzdosFileOp aOp, const std::string& aPath) {
  std::lock_guard<std::mutex> guard(ffLock);
  ++ffCounts[aOp];
  if (!ffFaultSet || (ffFault.Ops & aOp) == 0) return TVerdict::Pass;
  if (!ffFault.PathPart.empty() && aPath.find(ffFault.PathPart) == std::string::npos) return TVerdict::Pass;
  // Only a write can be short. Other operations leave before ffSeen is raised, so they do not use
  // up Nth even when Ops names them.
  if (ffFault.ShortWrite && aOp != zdosOpWrite) return TVerdict::Pass;
  ++ffSeen;
  bool fail = ffSeen == ffFault.Nth || (ffTripped && ffFault.Sticky);
  if (!fail) return TVerdict::Pass;
  ffTripped = true;
  ++ffInjected;
  return ffFault.ShortWrite ? TVerdict::Short : TVerdict::Fail;
}

// Takes ffLock itself, as Check and FaultError do; the lock is not recursive, so none of them may
// be called while it is held.
void TzdosFaultyFileSystem::Record(TzdosFileOp aOp, const std::string& aPath, uint64_t aOffset, uint64_t aLength,
                                   int aResult) {
  std::lock_guard<std::mutex> guard(ffLock);
  if (ffRecording) ffRecords.push_back({aOp, aPath, aOffset, aLength, aResult});
}

// A fault without an error number answers EIO, because 0 would tell the caller that the failed
// operation had worked.
int TzdosFaultyFileSystem::FaultError() const {
  std::lock_guard<std::mutex> guard(ffLock);
  return ffFault.Error != 0 ? ffFault.Error : EIO;
}

int TzdosFaultyFileSystem::Open(const std::string& aPath, const TzdosOpenOptions& aOptions,
                                std::unique_ptr<TzdosFile>& aFile) {
  aFile.reset();
  int e = 0;
  if (Check(zdosOpOpen, aPath) == TVerdict::Fail) {
    e = FaultError();
  } else {
    std::unique_ptr<TzdosFile> target;
    e = ffTarget.Open(aPath, aOptions, target);
    // The target's file is handed out only inside a wrapper, which brings its later reads, writes
    // and syncs under the same fault and the same records.
    if (e == 0) aFile = std::make_unique<TzdosFaultyFile>(*this, std::move(target), aPath);
  }
  Record(zdosOpOpen, aPath, 0, 0, e);
  return e;
}

// The file has no name, so the folder stands in for the path, in the fault's match and in the
// records, and also for the operations on the open file later on. It counts as zdosOpOpen.
int TzdosFaultyFileSystem::OpenTemporary(const std::string& aFolder, const std::string& aNamePrefix,
                                         std::unique_ptr<TzdosFile>& aFile) {
  aFile.reset();
  int e = 0;
  if (Check(zdosOpOpen, aFolder) == TVerdict::Fail) {
    e = FaultError();
  } else {
    std::unique_ptr<TzdosFile> target;
    e = ffTarget.OpenTemporary(aFolder, aNamePrefix, target);
    if (e == 0) aFile = std::make_unique<TzdosFaultyFile>(*this, std::move(target), aFolder);
  }
  Record(zdosOpOpen, aFolder, 0, 0, e);
  return e;
}

int TzdosFaultyFileSystem::GetInfo(const std::string& aPath, TzdosFileInfo& aInfo) {
  aInfo = TzdosFileInfo{};
  int e = Check(zdosOpGetInfo, aPath) == TVerdict::Fail ? FaultError() : ffTarget.GetInfo(aPath, aInfo);
  Record(zdosOpGetInfo, aPath, 0, 0, e);
  return e;
}

// Only the old name is matched and recorded: a fault whose PathPart occurs in aTo alone does not
// hit.
int TzdosFaultyFileSystem::Rename(const std::string& aFrom, const std::string& aTo) {
  int e = Check(zdosOpRename, aFrom) == TVerdict::Fail ? FaultError() : ffTarget.Rename(aFrom, aTo);
  Record(zdosOpRename, aFrom, 0, 0, e);
  return e;
}

int TzdosFaultyFileSystem::Unlink(const std::string& aPath) {
  int e = Check(zdosOpUnlink, aPath) == TVerdict::Fail ? FaultError() : ffTarget.Unlink(aPath);
  Record(zdosOpUnlink, aPath, 0, 0, e);
  return e;
}

int TzdosFaultyFileSystem::SyncDirectory(const std::string& aPath) {
  int e = Check(zdosOpSyncDirectory, aPath) == TVerdict::Fail ? FaultError() : ffTarget.SyncDirectory(aPath);
  Record(zdosOpSyncDirectory, aPath, 0, 0, e);
  return e;
}

int TzdosFaultyFileSystem::FindName(const std::string& aFolder, const std::string& aName, std::string& aFound) {
  aFound.clear();
  int e = Check(zdosOpFindName, aFolder) == TVerdict::Fail ? FaultError() : ffTarget.FindName(aFolder, aName, aFound);
  Record(zdosOpFindName, aFolder, 0, 0, e);
  return e;
}

int TzdosFaultyFileSystem::ListDirectory(const std::string& aFolder, std::vector<std::string>& aNames) {
  aNames.clear();
  int e = Check(zdosOpListDirectory, aFolder) == TVerdict::Fail ? FaultError() : ffTarget.ListDirectory(aFolder, aNames);
  Record(zdosOpListDirectory, aFolder, 0, 0, e);
  return e;
}

int TzdosFaultyFileSystem::GetVolumeInfo(const std::string& aPath, TzdosVolumeInfo& aInfo) {
  aInfo = TzdosVolumeInfo{};
  int e = Check(zdosOpVolumeInfo, aPath) == TVerdict::Fail ? FaultError() : ffTarget.GetVolumeInfo(aPath, aInfo);
  Record(zdosOpVolumeInfo, aPath, 0, 0, e);
  return e;
}

int TzdosFaultyFileSystem::GetCurrentDirectory(std::string& aPath) {
  aPath.clear();
  // No path is known yet, so Check gets an empty one; a fault with a PathPart therefore passes
  // this operation by. The record holds the folder that was answered.
  int e = Check(zdosOpCurrentDirectory, {}) == TVerdict::Fail ? FaultError() : ffTarget.GetCurrentDirectory(aPath);
  Record(zdosOpCurrentDirectory, aPath, 0, 0, e);
  return e;
}

// ---------------------------------------------------------------------------
// TzdosPowerCutFileSystem

namespace {

// The unit in which a power cut tears a file: within one sector the bytes are all old or all new.
constexpr size_t kSectorSize = 512;

bool HasAccess(TzdosFileAccess aAccess, bool aWrite) {
  return aWrite ? aAccess != TzdosFileAccess::Read : aAccess != TzdosFileAccess::Write;
}
// What a share mode grants to others: readers are let in by Read and ReadWrite, writers by
// ReadWrite alone.
bool Allows(TzdosFileShare aShare, bool aWrite) {
  return aWrite ? aShare == TzdosFileShare::ReadWrite : aShare != TzdosFileShare::None;
}

// The ranges are half open, so neighbours do not overlap: offset 0 with length 10 and offset 10
// with length 5 are apart. The sums must not wrap; Lock and Unlock see to that by keeping ranges
// below kzdosShareLockBase.
bool Overlap(uint64_t aOffset1, uint64_t aLength1, uint64_t aOffset2, uint64_t aLength2) {
  return aOffset1 < aOffset2 + aLength2 && aOffset2 < aOffset1 + aLength1;
}

}  // namespace

// What one open file claims on its node. It lives inside the TzdosMemoryFile, and the node holds a
// plain pointer to it, so it must leave the node's list before the file goes.
struct TzdosPowerCutFileSystem::TOpen {
  struct TRange {
    uint64_t Offset = 0;
    uint64_t Length = 0;
    TzdosLockKind Kind = TzdosLockKind::Shared;
  };
  TzdosFileAccess Access = TzdosFileAccess::Read;
  TzdosFileShare Share = TzdosFileShare::ReadWrite;
  std::vector<TRange> Locks;
};

// A file or a folder. Content and names become durable separately: DataSync brings Data to
// Durable, SyncDirectory brings Entries to DurableEntries. A file that was synced in a folder that
// was not is therefore gone after a cut.
struct TzdosPowerCutFileSystem::TNode {
  bool IsDirectory = false;
  bool ReadOnly = false;
  int64_t ModifyTime = 0;
  std::vector<uint8_t> Data;     // the content now
  std::vector<uint8_t> Durable;  // the content at the last sync
  // The pages of Data changed since the last sync (kDirtyPage bytes each):
  // a sync copies those alone, so that a growing file does not cost its
  // whole length at every commit.
  std::set<uint64_t> DirtyPages;
  static constexpr uint64_t kDirtyPage = 64 * 1024;
  // Marks the pages touched by the bytes from aFrom up to, not including, aTo. The bytes 65535 and
  // 65536 (aTo 65537) mark the pages 0 and 1.
  void MarkDirty(uint64_t aFrom, uint64_t aTo) {
    for (uint64_t page = aFrom / kDirtyPage; page * kDirtyPage < aTo; ++page) DirtyPages.insert(page);
  }
  // Durable := Data, through the dirty pages and the size.
  void SyncData() {
    Durable.resize(Data.size(), 0);
    for (uint64_t page : DirtyPages) {
      const uint64_t from = page * kDirtyPage;
      // After a cut in size, pages past the end may still be marked. The set is sorted, so the
      // first of them ends the work: going from 200000 to 100000 bytes marks pages 1 to 3, page 1
      // is copied up to byte 100000, and page 2 begins beyond the end.
      if (from >= Data.size()) break;
      const uint64_t to = std::min<uint64_t>(Data.size(), from + kDirtyPage);
      std::memcpy(Durable.data() + from, Data.data() + from, static_cast<size_t>(to - from));
    }
    DirtyPages.clear();
  }
  // Data changes size: what lies between the two sizes differs from the
  // durable content (zeros now, old bytes or nothing then).
  void Resize(uint64_t aSize) {
    const uint64_t old = Data.size();
    Data.resize(aSize, 0);
    MarkDirty(std::min(old, aSize), std::max(old, aSize));
  }
  // Nodes are shared with the open files, so a file whose name was removed keeps its content until
  // the last of them goes.
  std::map<std::string, TNodePtr> Entries;
  std::map<std::string, TNodePtr> DurableEntries;
  std::vector<TOpen*> Opens;
};

class TzdosMemoryFile final : public TzdosFile {
 public:
  using TNodePtr = std::shared_ptr<TzdosPowerCutFileSystem::TNode>;

  // Runs with pcLock held by the opening method and takes no lock itself. From here on the node
  // knows the address of mfOpen, and other opens and locks are checked against it.
  TzdosMemoryFile(TzdosPowerCutFileSystem& aOwner, TNodePtr aNode, const TzdosOpenOptions& aOptions)
      : mfOwner(aOwner), mfNode(std::move(aNode)), mfGeneration(aOwner.pcGeneration) {
    mfOpen.Access = aOptions.Access;
    mfOpen.Share = aOptions.Share;
    mfNode->Opens.push_back(&mfOpen);
  }

  // Close takes pcLock, so a file of this kind must not be destroyed by code that holds the lock.
  ~TzdosMemoryFile() override { Close(); }

  int ReadAt(void* aBuffer, size_t aCount, uint64_t aOffset, size_t& aDone) override {
    aDone = 0;
    std::lock_guard<std::mutex> guard(mfOwner.pcLock);
    if (int e = Usable(false, false); e != 0) return e;
    const std::vector<uint8_t>& data = mfNode->Data;
    // A read of nothing may come with no buffer at all.
    if (aCount != 0 && aOffset < data.size()) {
      aDone = static_cast<size_t>(std::min<uint64_t>(aCount, data.size() - aOffset));
      std::memcpy(aBuffer, data.data() + aOffset, aDone);
    }
    return 0;
  }

  int WriteAt(const void* aBuffer, size_t aCount, uint64_t aOffset, size_t& aDone) override {
    aDone = 0;
    std::lock_guard<std::mutex> guard(mfOwner.pcLock);
    // A write of nothing still needs a usable file with write access, but is not counted as a
    // change and cannot set off a planned cut.
    if (int e = Usable(true, aCount > 0); e != 0) return e;
    if (aCount == 0) return 0;
    if (aOffset > INT64_MAX - aCount) return EFBIG;
    std::vector<uint8_t>& data = mfNode->Data;
    // A write beyond the end fills the gap with zeros, and Resize marks the gap dirty too;
    // MarkDirty below covers the written bytes, which may lie inside the old size.
    if (data.size() < aOffset + aCount) mfNode->Resize(aOffset + aCount);
    std::memcpy(data.data() + aOffset, aBuffer, aCount);
    mfNode->MarkDirty(aOffset, aOffset + aCount);
    aDone = aCount;
    return 0;
  }

  int DataSync() override {
    std::lock_guard<std::mutex> guard(mfOwner.pcLock);
    // A sync needs no write access but counts as a change, so a cut can be placed right before it:
    // the call then answers EIO and the data is still not durable.
    if (int e = Usable(false, true); e != 0) return e;
    mfNode->SyncData();
    return 0;
  }

  int GetSize(uint64_t& aSize) override {
    aSize = 0;
    std::lock_guard<std::mutex> guard(mfOwner.pcLock);
    if (int e = Usable(false, false); e != 0) return e;
    aSize = mfNode->Data.size();
    return 0;
  }

  int Truncate(uint64_t aSize) override {
    std::lock_guard<std::mutex> guard(mfOwner.pcLock);
    if (int e = Usable(true, true); e != 0) return e;
    if (aSize > INT64_MAX) return EFBIG;
    mfNode->Resize(aSize);
    return 0;
  }

  int Allocate(uint64_t aOffset, uint64_t aLength) override {
    std::lock_guard<std::mutex> guard(mfOwner.pcLock);
    if (int e = Usable(true, aLength > 0); e != 0) return e;
    if (aOffset > INT64_MAX - aLength) return EFBIG;
    // Only ever lengthens the file: on 100 bytes, offset 50 with length 20 changes nothing, and
    // offset 90 with length 20 gives a size of 110. The free space in pcVolume is not reduced.
    if (mfNode->Data.size() < aOffset + aLength) mfNode->Resize(aOffset + aLength);
    return 0;
  }

  int PunchHole(uint64_t aOffset, uint64_t aLength) override {
    std::lock_guard<std::mutex> guard(mfOwner.pcLock);
    if (int e = Usable(true, aLength > 0); e != 0) return e;
    // The offset is tested first so that the subtraction cannot wrap. A range may reach past the
    // end of the file; the part beyond it is ignored and the size stays.
    if (aOffset > INT64_MAX || aLength > INT64_MAX - aOffset) return EINVAL;
    std::vector<uint8_t>& data = mfNode->Data;
    if (aOffset < data.size()) {
      uint64_t end = std::min<uint64_t>(data.size(), aOffset + aLength);
      std::fill(data.begin() + static_cast<ptrdiff_t>(aOffset), data.begin() + static_cast<ptrdiff_t>(end), 0);
      mfNode->MarkDirty(aOffset, end);
    }
    return 0;
  }

  int Lock(uint64_t aOffset, uint64_t aLength, TzdosLockKind aKind, bool aWait) override {
    // The range may end exactly at kzdosShareLockBase but not beyond. The offset is compared
    // before it is subtracted, which keeps the difference from wrapping.
    if (aLength == 0 || aOffset >= kzdosShareLockBase || aLength > kzdosShareLockBase - aOffset) return EINVAL;
    std::unique_lock<std::mutex> guard(mfOwner.pcLock);
    for (;;) {
      if (int e = Usable(false, false); e != 0) return e;
      if (!Conflicts(aOffset, aLength, aKind)) break;
      if (!aWait) return EAGAIN;
      // Waiting lets go of pcLock, so the file may be closed or the power cut meanwhile. Each
      // wake-up therefore starts again at Usable and ends with EBADF or EIO in those cases.
      mfOwner.pcLockReleased.wait(guard);
    }
    // This file's own older locks on the range give way to the new one, which is how a shared lock
    // becomes exclusive. It happens only once no conflict is left, so a refused request keeps what
    // was held.
    RemoveRange(aOffset, aLength);
    mfOpen.Locks.push_back({aOffset, aLength, aKind});
    return 0;
  }

  int Unlock(uint64_t aOffset, uint64_t aLength) override {
    if (aLength == 0 || aOffset >= kzdosShareLockBase || aLength > kzdosShareLockBase - aOffset) return EINVAL;
    std::lock_guard<std::mutex> guard(mfOwner.pcLock);
    if (int e = Usable(false, false); e != 0) return e;
    RemoveRange(aOffset, aLength);
    mfOwner.pcLockReleased.notify_all();
    return 0;
  }

  int Close() override {
    std::lock_guard<std::mutex> guard(mfOwner.pcLock);
    if (mfClosed) return EBADF;
    // Set before the generation is looked at: a file that a cut has killed answers EIO to its
    // first Close and EBADF to later ones.
    mfClosed = true;
    if (mfGeneration != mfOwner.pcGeneration) return EIO;
    auto& opens = mfNode->Opens;
    // With mfOpen off the list its share mode and its locks no longer count for anybody, so
    // waiting lockers are woken to look again.
    opens.erase(std::remove(opens.begin(), opens.end(), &mfOpen), opens.end());
    mfOwner.pcLockReleased.notify_all();
    return 0;
  }

 private:
  // 0 when the file may be used (for writing with aWrite); counts a change.
  int Usable(bool aWrite, bool aChange) {
    if (mfClosed) return EBADF;
    // The numbers stay different after PowerOn, so a file from before the cut never works again
    // and has to be opened anew.
    if (mfGeneration != mfOwner.pcGeneration) return EIO;
    // Comes before Enter, so that a write refused for lack of access is not counted as a change.
    if (aWrite && !HasAccess(mfOpen.Access, true)) return EBADF;
    if (int e = mfOwner.Enter(aChange); e != 0) return e;
    // A cut right now leaves this file dead.
    return mfGeneration != mfOwner.pcGeneration ? EIO : 0;
  }

  bool Conflicts(uint64_t aOffset, uint64_t aLength, TzdosLockKind aKind) const {
    // Looks at the other open files of the same node. Two shared locks get along; an overlap
    // conflicts as soon as one side is exclusive. Locks of this file itself never stand in its
    // way.
    for (const auto* open : mfNode->Opens) {
      if (open == &mfOpen) continue;
      for (const auto& r : open->Locks) {
        if (Overlap(r.Offset, r.Length, aOffset, aLength) &&
            (r.Kind == TzdosLockKind::Exclusive || aKind == TzdosLockKind::Exclusive)) {
          return true;
        }
      }
    }
    return false;
  }

  // Drops this file's locks over the range, keeping the parts outside it.
  void RemoveRange(uint64_t aOffset, uint64_t aLength) {
    std::vector<TzdosPowerCutFileSystem::TOpen::TRange> kept;
    for (const auto& r : mfOpen.Locks) {
      if (!Overlap(r.Offset, r.Length, aOffset, aLength)) {
        kept.push_back(r);
        continue;
      }
      // Up to two pieces remain of a lock: taking offset 40 with length 20 out of a lock on the
      // bytes 0 to 99 keeps 0 to 39 and 60 to 99, both of the old kind.
      if (r.Offset < aOffset) kept.push_back({r.Offset, aOffset - r.Offset, r.Kind});
      uint64_t end = r.Offset + r.Length;
      if (end > aOffset + aLength) kept.push_back({aOffset + aLength, end - (aOffset + aLength), r.Kind});
    }
    mfOpen.Locks = std::move(kept);
  }

  TzdosPowerCutFileSystem& mfOwner;
  TNodePtr mfNode;
  uint64_t mfGeneration = 0;
  TzdosPowerCutFileSystem::TOpen mfOpen;
  bool mfClosed = false;
};

// Starts with an empty root folder and the power as the class sets it. The volume figures are only
// reported; writes do not change them.
TzdosPowerCutFileSystem::TzdosPowerCutFileSystem() : pcRoot(std::make_shared<TNode>()) {
  pcRoot->IsDirectory = true;
  pcVolume.FileSystem = "memory";
  pcVolume.MaxFileSize = INT64_MAX;
  pcVolume.FreeBytes = 1ull << 40;
  pcVolume.TotalBytes = 1ull << 40;
}

TzdosPowerCutFileSystem::~TzdosPowerCutFileSystem() = default;

// The gate for operations, called with pcLock held. A change must come here after its other checks
// and before it touches anything, as the planned cut happens in its place: with 10 changes done
// and pcCutAt 13, two more pass and the third cuts the power, is not counted and answers EIO.
int TzdosPowerCutFileSystem::Enter(bool aChange) {
  if (!pcPowerOn) return EIO;
  if (!aChange) return 0;
  if (pcCutAt != 0 && pcChanges + 1 >= pcCutAt) {
    CutLocked(pcCutSeed);
    return EIO;
  }
  ++pcChanges;
  return 0;
}

// Walks the current names from the root, with pcLock held. A missing last part is no error: the
// result is 0 with aNode empty and aParent and aName telling where it would go. A missing part
// before it answers ENOENT, and "/" gives the root with no parent.
int TzdosPowerCutFileSystem::Resolve(const std::string& aPath, TNodePtr& aParent, std::string& aName, TNodePtr& aNode) {
  aParent.reset();
  aNode.reset();
  aName.clear();
  if (aPath.empty() || aPath[0] != '/') return ENOENT;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i < aPath.size()) {
    size_t j = aPath.find('/', i);
    if (j == std::string::npos) j = aPath.size();
    std::string part = aPath.substr(i, j - i);
    if (part == "..") {
      // Handled on the text before any lookup, and at the root it stays there: "/../a" is "/a",
      // and "/x/../a" works even when there is no "x".
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != ".") {
      parts.push_back(part);
    }
    i = j + 1;
  }
  TNodePtr node = pcRoot;
  for (size_t k = 0; k < parts.size(); ++k) {
    if (!node->IsDirectory) return ENOTDIR;
    aParent = node;
    aName = parts[k];
    auto it = node->Entries.find(parts[k]);
    if (it == node->Entries.end()) {
      return k + 1 == parts.size() ? 0 : ENOENT;
    }
    node = it->second;
  }
  aNode = node;
  return 0;
}

void TzdosPowerCutFileSystem::AddDirectory(const std::string& aPath) {
  std::lock_guard<std::mutex> guard(pcLock);
  TNodePtr parent, node;
  std::string name;
  // An existing name or a missing parent folder is passed over without a word, so parents have to
  // be added first.
  if (Resolve(aPath, parent, name, node) != 0 || node != nullptr || parent == nullptr) return;
  auto dir = std::make_shared<TNode>();
  dir->IsDirectory = true;
  parent->Entries[name] = dir;
  // Entered as durable at once, so the folder survives a cut without a SyncDirectory. It does not
  // pass Enter either, and so is no counted change.
  parent->DurableEntries[name] = dir;
}

void TzdosPowerCutFileSystem::SetReadOnly(const std::string& aPath, bool aReadOnly) {
  std::lock_guard<std::mutex> guard(pcLock);
  TNodePtr parent, node;
  std::string name;
  // Tested when a file is opened for writing; files already open keep the access they have.
  if (Resolve(aPath, parent, name, node) == 0 && node != nullptr) node->ReadOnly = aReadOnly;
}

void TzdosPowerCutFileSystem::SetVolumeInfo(const TzdosVolumeInfo& aInfo) {
  std::lock_guard<std::mutex> guard(pcLock);
  pcVolume = aInfo;
}

// Does not ask Enter, so it also works while the power is off and shows what a cut has left. It
// answers the current content, synced or not.
bool TzdosPowerCutFileSystem::GetContent(const std::string& aPath, std::vector<uint8_t>& aContent) {
  std::lock_guard<std::mutex> guard(pcLock);
  aContent.clear();
  TNodePtr parent, node;
  std::string name;
  if (Resolve(aPath, parent, name, node) != 0 || node == nullptr || node->IsDirectory) return false;
  aContent = node->Data;
  return true;
}

// Makes up the content of a file after a cut: the size is the durable or the current one, and each
// sector that differs comes from one or the other. Random numbers are drawn only where there is a
// difference, so a fully synced file comes back as it was.
std::vector<uint8_t> TzdosPowerCutFileSystem::Tear(const TNode& aNode, std::mt19937_64& aRandom) {
  const std::vector<uint8_t>& now = aNode.Data;
  const std::vector<uint8_t>& old = aNode.Durable;
  size_t size = now.size() == old.size() || (aRandom() & 1) == 0 ? old.size() : now.size();
  std::vector<uint8_t> result(size, 0);
  for (size_t at = 0; at < size; at += kSectorSize) {
    size_t len = std::min(kSectorSize, size - at);
    auto same = [&] {
      for (size_t i = at; i < at + len; ++i) {
        // Bytes past an end count as zeros, so a sector that was only added as zeros is no
        // difference.
        uint8_t a = i < now.size() ? now[i] : 0;
        uint8_t b = i < old.size() ? old[i] : 0;
        if (a != b) return false;
      }
      return true;
    };
    const std::vector<uint8_t>& from = same() || (aRandom() & 1) == 0 ? old : now;
    // When the chosen side is shorter than the result, the rest of the sector stays zero: a file
    // grown from 512 to 1024 bytes may come back with 1024 bytes and an empty second half.
    for (size_t i = at; i < at + len && i < from.size(); ++i) result[i] = from[i];
  }
  return result;
}

// Called with pcLock held. The same seed on the same state gives the same outcome, since the nodes
// are visited in a fixed order.
void TzdosPowerCutFileSystem::CutLocked(uint64_t aSeed) {
  std::mt19937_64 random(aSeed);
  std::set<const TNode*> done;
  std::vector<TNodePtr> folders{pcRoot};
  while (!folders.empty()) {
    TNodePtr dir = folders.back();
    folders.pop_back();
    // The durable names are put back before the children are visited, so files and folders whose
    // names were never synced are not reached and disappear, while unsynced removals are undone.
    dir->Entries = dir->DurableEntries;
    dir->Opens.clear();
    for (auto& [name, child] : dir->Entries) {
      // After a rename between folders of which only the new one was synced, a node is durable
      // under two names; it is handled once.
      if (!done.insert(child.get()).second) continue;
      if (child->IsDirectory) {
        folders.push_back(child);
      } else {
        child->Data = Tear(*child, random);
        // The torn content is what the device now holds, so another cut without new writes changes
        // nothing in it.
        child->Durable = child->Data;
        child->DirtyPages.clear();
        child->Opens.clear();
      }
    }
  }
  // This also ends files the walk cannot reach, such as temporary and unlinked ones: every open
  // file compares its own number with this one.
  ++pcGeneration;
  pcPowerOn = false;
  pcCutAt = 0;
  // Threads waiting in Lock have to wake up here to find the new generation and give up with EIO.
  pcLockReleased.notify_all();
}

void TzdosPowerCutFileSystem::CutPower(uint64_t aSeed) {
  std::lock_guard<std::mutex> guard(pcLock);
  CutLocked(aSeed);
}

void TzdosPowerCutFileSystem::CutPowerBeforeChange(uint64_t aCount, uint64_t aSeed) {
  std::lock_guard<std::mutex> guard(pcLock);
  if (aCount == 0) {
    CutLocked(aSeed);
    return;
  }
  // Counted from now: 1 cuts in place of the very next change, and the changes before the planned
  // one still happen.
  pcCutAt = pcChanges + aCount;
  pcCutSeed = aSeed;
}

void TzdosPowerCutFileSystem::PowerOn() {
  std::lock_guard<std::mutex> guard(pcLock);
  pcPowerOn = true;
}

bool TzdosPowerCutFileSystem::PowerIsOn() const {
  std::lock_guard<std::mutex> guard(pcLock);
  return pcPowerOn;
}

uint64_t TzdosPowerCutFileSystem::ChangeCount() const {
  std::lock_guard<std::mutex> guard(pcLock);
  return pcChanges;
}

int TzdosPowerCutFileSystem::Open(const std::string& aPath, const TzdosOpenOptions& aOptions,
                                  std::unique_ptr<TzdosFile>& aFile) {
  // Done before pcLock is taken: aFile may hold a file of this same file system, whose destructor
  // closes it and needs the lock.
  aFile.reset();
  std::lock_guard<std::mutex> guard(pcLock);
  if (int e = Enter(false); e != 0) return e;
  TNodePtr parent, node;
  std::string name;
  if (int e = Resolve(aPath, parent, name, node); e != 0) return e;
  if (parent == nullptr && node == nullptr) return ENOENT;
  if (node != nullptr && node->IsDirectory) return EISDIR;
  bool write = HasAccess(aOptions.Access, true);
  if (node == nullptr) {
    if (aOptions.Creation == TzdosFileCreation::OpenExisting) return ENOENT;
  } else {
    if (aOptions.Creation == TzdosFileCreation::CreateNew) return EEXIST;
    if (write && node->ReadOnly) return EACCES;
    // Sharing is checked in both directions: what this open wants against what the others allow,
    // and what they have against what this one allows. A reader that shares Read alone keeps out
    // an open for ReadWrite, and an open with share None fails while any other open exists.
    for (const TOpen* open : node->Opens) {
      bool wantsRead = HasAccess(aOptions.Access, false);
      if ((wantsRead && !Allows(open->Share, false)) || (write && !Allows(open->Share, true)) ||
          (HasAccess(open->Access, false) && !Allows(aOptions.Share, false)) ||
          (HasAccess(open->Access, true) && !Allows(aOptions.Share, true))) {
        return EBUSY;
      }
    }
  }
  bool creates = node == nullptr;
  // Emptying a file that is empty already changes nothing and is not counted.
  bool empties = !creates && aOptions.Creation == TzdosFileCreation::CreateAlways && !node->Data.empty();
  if (creates || empties || aOptions.DeleteOnClose) {
    // The refusals all lie above, so a failed open leaves no trace. Creating and removing the name
    // in one open counts as a single change.
    if (int e = Enter(true); e != 0) return e;
  }
  if (creates) {
    node = std::make_shared<TNode>();
    parent->Entries[name] = node;
  } else if (empties) {
    node->Resize(0);
  }
  // Only the current name goes. If the name was durable, a cut before the next SyncDirectory of
  // the folder brings it back.
  if (aOptions.DeleteOnClose) parent->Entries.erase(name);
  aFile = std::make_unique<TzdosMemoryFile>(*this, node, aOptions);
  return 0;
}

int TzdosPowerCutFileSystem::OpenTemporary(const std::string& aFolder, const std::string&,
                                           std::unique_ptr<TzdosFile>& aFile) {
  aFile.reset();
  std::lock_guard<std::mutex> guard(pcLock);
  TNodePtr node;
  if (int e = ResolveDirectory(aFolder, node); e != 0) return e;
  // In no folder: nothing to count as a change, nothing survives a cut.
  TzdosOpenOptions options;
  options.Access = TzdosFileAccess::ReadWrite;
  options.Share = TzdosFileShare::None;
  aFile = std::make_unique<TzdosMemoryFile>(*this, std::make_shared<TNode>(), options);
  return 0;
}

// Expects pcLock to be held and asks Enter itself, so callers need no power check of their own.
int TzdosPowerCutFileSystem::ResolveDirectory(const std::string& aPath, TNodePtr& aNode) {
  if (int e = Enter(false); e != 0) return e;
  TNodePtr parent;
  std::string name;
  if (int e = Resolve(aPath, parent, name, aNode); e != 0) return e;
  if (aNode == nullptr) return ENOENT;
  return aNode->IsDirectory ? 0 : ENOTDIR;
}

int TzdosPowerCutFileSystem::GetInfo(const std::string& aPath, TzdosFileInfo& aInfo) {
  aInfo = TzdosFileInfo{};
  std::lock_guard<std::mutex> guard(pcLock);
  if (int e = Enter(false); e != 0) return e;
  TNodePtr parent, node;
  std::string name;
  if (int e = Resolve(aPath, parent, name, node); e != 0) return e;
  if (node == nullptr) return ENOENT;
  aInfo.IsDirectory = node->IsDirectory;
  aInfo.IsReadOnly = node->ReadOnly;
  aInfo.Size = node->IsDirectory ? 0 : node->Data.size();
  // Writes leave this time alone; it changes through SetModifyTime only.
  aInfo.ModifyTime = node->ModifyTime;
  return 0;
}

void TzdosPowerCutFileSystem::SetModifyTime(const std::string& aPath, int64_t aTime) {
  std::lock_guard<std::mutex> guard(pcLock);
  TNodePtr parent, node;
  std::string name;
  if (Resolve(aPath, parent, name, node) == 0 && node != nullptr) node->ModifyTime = aTime;
}

int TzdosPowerCutFileSystem::ListDirectory(const std::string& aFolder, std::vector<std::string>& aNames) {
  aNames.clear();
  std::lock_guard<std::mutex> guard(pcLock);
  TNodePtr node;
  if (int e = ResolveDirectory(aFolder, node); e != 0) return e;
  for (const auto& entry : node->Entries) aNames.push_back(entry.first);
  return 0;
}

int TzdosPowerCutFileSystem::Rename(const std::string& aFrom, const std::string& aTo) {
  std::lock_guard<std::mutex> guard(pcLock);
  if (int e = Enter(false); e != 0) return e;
  TNodePtr fromParent, fromNode, toParent, toNode;
  std::string fromName, toName;
  if (int e = Resolve(aFrom, fromParent, fromName, fromNode); e != 0) return e;
  if (fromNode == nullptr || fromParent == nullptr) return ENOENT;
  if (int e = Resolve(aTo, toParent, toName, toNode); e != 0) return e;
  if (toNode != nullptr) return EEXIST;
  if (toParent == nullptr) return ENOENT;
  if (int e = Enter(true); e != 0) return e;
  // Only the current names move. Until SyncDirectory is called a cut restores the old name, and a
  // move between two folders needs both of them synced to last.
  fromParent->Entries.erase(fromName);
  toParent->Entries[toName] = fromNode;
  return 0;
}

int TzdosPowerCutFileSystem::Unlink(const std::string& aPath) {
  std::lock_guard<std::mutex> guard(pcLock);
  if (int e = Enter(false); e != 0) return e;
  TNodePtr parent, node;
  std::string name;
  if (int e = Resolve(aPath, parent, name, node); e != 0) return e;
  if (node == nullptr || parent == nullptr) return ENOENT;
  // Folders cannot be removed this way. For a file only the name goes: those who have it open go
  // on reading and writing it.
  if (node->IsDirectory) return EISDIR;
  if (int e = Enter(true); e != 0) return e;
  parent->Entries.erase(name);
  return 0;
}

int TzdosPowerCutFileSystem::SyncDirectory(const std::string& aPath) {
  std::lock_guard<std::mutex> guard(pcLock);
  if (int e = Enter(false); e != 0) return e;
  TNodePtr parent, node;
  std::string name;
  if (int e = Resolve(aPath, parent, name, node); e != 0) return e;
  if (node == nullptr) return ENOENT;
  if (!node->IsDirectory) return ENOTDIR;
  if (int e = Enter(true); e != 0) return e;
  // Covers the names directly in this folder, not those in folders below it, and not the content
  // of the files: a durable name may come back from a cut with torn data.
  node->DurableEntries = node->Entries;
  return 0;
}

int TzdosPowerCutFileSystem::FindName(const std::string& aFolder, const std::string& aName, std::string& aFound) {
  aFound.clear();
  std::lock_guard<std::mutex> guard(pcLock);
  TNodePtr node;
  if (int e = ResolveDirectory(aFolder, node); e != 0) return e;
  if (node->Entries.count(aName) != 0) {
    aFound = aName;
    return 0;
  }
  // The map is sorted, so the first match is the smallest name.
  for (const auto& [entry, child] : node->Entries) {
    if (zdosSameNameIgnoringCase(entry, aName)) {
      aFound = entry;
      return 0;
    }
  }
  return ENOENT;
}

int TzdosPowerCutFileSystem::GetVolumeInfo(const std::string& aPath, TzdosVolumeInfo& aInfo) {
  aInfo = TzdosVolumeInfo{};
  std::lock_guard<std::mutex> guard(pcLock);
  if (int e = Enter(false); e != 0) return e;
  TNodePtr parent, node;
  std::string name;
  // The node is not looked at, so the path of a file that is yet to be made is accepted as long as
  // its folder exists.
  if (int e = Resolve(aPath, parent, name, node); e != 0) return e;
  aInfo = pcVolume;
  return 0;
}

int TzdosPowerCutFileSystem::GetCurrentDirectory(std::string& aPath) {
  std::lock_guard<std::mutex> guard(pcLock);
  aPath.clear();
  if (int e = Enter(false); e != 0) return e;
  // Fixed, as there is no way to change it here; Resolve takes only paths that begin with "/", so
  // callers have to put it in front of relative names.
  aPath = "/";
  return 0;
}
