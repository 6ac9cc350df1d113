// File systems for tests and benchmarks: a base that passes every call on,
// one that fails a chosen operation, and one in memory that loses power.
//
// Install one with zdosSetFileSystem (or TzdosFileSystemScope) so that the
// engine's files go through it.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <vector>

#include "platform/os/zdosFile.h"

// Installs a file system for the life of the scope, then puts back the one
// it replaced.
class TzdosFileSystemScope {
 public:
  explicit TzdosFileSystemScope(TzdosFileSystem& aFileSystem) : fssPrevious(zdosSetFileSystem(&aFileSystem)) {}
  ~TzdosFileSystemScope() { zdosSetFileSystem(fssPrevious); }
  TzdosFileSystemScope(const TzdosFileSystemScope&) = delete;
  TzdosFileSystemScope& operator=(const TzdosFileSystemScope&) = delete;

 private:
  TzdosFileSystem* fssPrevious = nullptr;
};

// A file that passes every call to the one it wraps; a test layer derives
// from it and overrides the calls it watches or changes.
class TzdosForwardingFile : public TzdosFile {
 public:
  explicit TzdosForwardingFile(std::unique_ptr<TzdosFile> aFile) : ffFile(std::move(aFile)) {}
  int ReadAt(void* aBuffer, size_t aCount, uint64_t aOffset, size_t& aDone) override {
    return ffFile->ReadAt(aBuffer, aCount, aOffset, aDone);
  }
  int WriteAt(const void* aBuffer, size_t aCount, uint64_t aOffset, size_t& aDone) override {
    return ffFile->WriteAt(aBuffer, aCount, aOffset, aDone);
  }
  void WriteAtMany(TzdosWriteRequest* aWrites, size_t aCount) override { ffFile->WriteAtMany(aWrites, aCount); }
  int DataSync() override { return ffFile->DataSync(); }
  int GetSize(uint64_t& aSize) override { return ffFile->GetSize(aSize); }
  int Truncate(uint64_t aSize) override { return ffFile->Truncate(aSize); }
  int Allocate(uint64_t aOffset, uint64_t aLength) override { return ffFile->Allocate(aOffset, aLength); }
  int PunchHole(uint64_t aOffset, uint64_t aLength) override { return ffFile->PunchHole(aOffset, aLength); }
  int Lock(uint64_t aOffset, uint64_t aLength, TzdosLockKind aKind, bool aWait) override {
    return ffFile->Lock(aOffset, aLength, aKind, aWait);
  }
  int Unlock(uint64_t aOffset, uint64_t aLength) override { return ffFile->Unlock(aOffset, aLength); }
  int Close() override { return ffFile->Close(); }

 private:
  std::unique_ptr<TzdosFile> ffFile;
};

// A file system that passes every call to another; a test layer derives
// from it and overrides the calls it watches or changes.
class TzdosForwardingFileSystem : public TzdosFileSystem {
 public:
  explicit TzdosForwardingFileSystem(TzdosFileSystem& aTarget) : fwTarget(aTarget) {}
  int Open(const std::string& aPath, const TzdosOpenOptions& aOptions, std::unique_ptr<TzdosFile>& aFile) override {
    return fwTarget.Open(aPath, aOptions, aFile);
  }
  int OpenTemporary(const std::string& aFolder, const std::string& aNamePrefix,
                    std::unique_ptr<TzdosFile>& aFile) override {
    return fwTarget.OpenTemporary(aFolder, aNamePrefix, aFile);
  }
  int GetInfo(const std::string& aPath, TzdosFileInfo& aInfo) override { return fwTarget.GetInfo(aPath, aInfo); }
  int Rename(const std::string& aFrom, const std::string& aTo) override { return fwTarget.Rename(aFrom, aTo); }
  int Unlink(const std::string& aPath) override { return fwTarget.Unlink(aPath); }
  int SyncDirectory(const std::string& aPath) override { return fwTarget.SyncDirectory(aPath); }
  int FindName(const std::string& aFolder, const std::string& aName, std::string& aFound) override {
    return fwTarget.FindName(aFolder, aName, aFound);
  }
  int ListDirectory(const std::string& aFolder, std::vector<std::string>& aNames) override {
    return fwTarget.ListDirectory(aFolder, aNames);
  }
  int GetVolumeInfo(const std::string& aPath, TzdosVolumeInfo& aInfo) override {
    return fwTarget.GetVolumeInfo(aPath, aInfo);
  }
  int GetCurrentDirectory(std::string& aPath) override { return fwTarget.GetCurrentDirectory(aPath); }

 protected:
  TzdosFileSystem& Target() { return fwTarget; }

 private:
  TzdosFileSystem& fwTarget;
};

// The operations, as bits of a mask.
enum TzdosFileOp : uint32_t {
  zdosOpOpen = 1u << 0,
  zdosOpRead = 1u << 1,
  zdosOpWrite = 1u << 2,
  zdosOpSync = 1u << 3,
  zdosOpGetSize = 1u << 4,
  zdosOpTruncate = 1u << 5,
  zdosOpAllocate = 1u << 6,
  zdosOpLock = 1u << 7,
  zdosOpClose = 1u << 8,
  zdosOpGetInfo = 1u << 9,
  zdosOpRename = 1u << 10,
  zdosOpUnlink = 1u << 11,
  zdosOpSyncDirectory = 1u << 12,
  zdosOpFindName = 1u << 13,
  zdosOpVolumeInfo = 1u << 14,
  zdosOpCurrentDirectory = 1u << 15,
  zdosOpPunchHole = 1u << 16,
  zdosOpListDirectory = 1u << 17,
  zdosOpAll = (1u << 18) - 1,
};

// OpenTemporary counts as an open (zdosOpOpen) of the folder's path.

// One operation as the faulty file system saw it.
struct TzdosFileOpRecord {
  TzdosFileOp Op = zdosOpOpen;
  std::string Path;     // the file's path (the first path of a rename)
  uint64_t Offset = 0;  // transfers, truncate, allocate, lock
  uint64_t Length = 0;
  int Result = 0;
};

// The failure to inject: the Nth operation (counted from 1, from the moment
// it is set) of the kinds in Ops, on a path that contains PathPart.
struct TzdosFault {
  uint32_t Ops = 0;
  uint64_t Nth = 1;
  std::string PathPart;
  // The error answered; the operation does nothing.
  int Error = 0;
  // Instead of an error, a write that stores only the first half of its
  // bytes and answers success with that count.
  bool ShortWrite = false;
  // Every later operation of those kinds fails too (a device that is gone).
  bool Sticky = false;
};

// Passes every operation to another file system, counting and optionally
// recording them, and fails the one a TzdosFault names.
class TzdosFaultyFileSystem : public TzdosFileSystem {
 public:
  explicit TzdosFaultyFileSystem(TzdosFileSystem& aTarget) : ffTarget(aTarget) {}

  void SetFault(const TzdosFault& aFault);
  void ClearFault();
  // How many of the injected failures happened.
  uint64_t FaultsInjected() const;
  // Operations of the kinds in aOps seen since construction.
  uint64_t Count(uint32_t aOps) const;
  void SetRecording(bool aRecording);
  std::vector<TzdosFileOpRecord> Records() const;
  void ClearRecords();

  int Open(const std::string& aPath, const TzdosOpenOptions& aOptions, std::unique_ptr<TzdosFile>& aFile) override;
  int OpenTemporary(const std::string& aFolder, const std::string& aNamePrefix,
                    std::unique_ptr<TzdosFile>& aFile) override;
  int GetInfo(const std::string& aPath, TzdosFileInfo& aInfo) override;
  int Rename(const std::string& aFrom, const std::string& aTo) override;
  int Unlink(const std::string& aPath) override;
  int SyncDirectory(const std::string& aPath) override;
  int FindName(const std::string& aFolder, const std::string& aName, std::string& aFound) override;
  int ListDirectory(const std::string& aFolder, std::vector<std::string>& aNames) override;
  int GetVolumeInfo(const std::string& aPath, TzdosVolumeInfo& aInfo) override;
  int GetCurrentDirectory(std::string& aPath) override;

 private:
  friend class TzdosFaultyFile;
  enum class TVerdict { Pass, Fail, Short };
  // Counts the operation and tells what to do with it.
  TVerdict Check(TzdosFileOp aOp, const std::string& aPath);
  void Record(TzdosFileOp aOp, const std::string& aPath, uint64_t aOffset, uint64_t aLength, int aResult);
  int FaultError() const;

  TzdosFileSystem& ffTarget;
  // Bare mutexes here and in the power-cut file system: this layer lies
  // below the engine's lock order and cannot use its ranked locks; they
  // guard the fault plan and the simulated tree inside their own calls.
  mutable std::mutex ffLock;
  TzdosFault ffFault;
  bool ffFaultSet = false;
  uint64_t ffSeen = 0;
  bool ffTripped = false;
  uint64_t ffInjected = 0;
  std::map<uint32_t, uint64_t> ffCounts;
  bool ffRecording = false;
  std::vector<TzdosFileOpRecord> ffRecords;
};

// A file system in memory that can lose power. What survives a power cut:
// - of each file, the content and size it had at its last DataSync, and of
//   every 512-byte sector written since, either the old or the new bytes
//   (chosen at random, so a write can be torn at any 512-byte boundary);
//   the size either the synced or the current one;
// - of each folder, the entries it had at its last SyncDirectory (names
//   created, renamed or removed since are undone; a file whose entry did not
//   survive is gone).
// While the power is off every operation answers EIO; files opened before a
// cut answer EIO for good. Paths are absolute; folders are made with
// AddDirectory (the root "/" exists). A file made by OpenTemporary is in no
// folder, so nothing of it survives a cut; PunchHole zeroes the range.
class TzdosPowerCutFileSystem : public TzdosFileSystem {
 public:
  TzdosPowerCutFileSystem();
  ~TzdosPowerCutFileSystem() override;

  // Makes a folder (its parent must exist), durable at once.
  void AddDirectory(const std::string& aPath);
  // Sets or clears the read-only flag of a file (durable at once).
  void SetReadOnly(const std::string& aPath, bool aReadOnly);
  void SetVolumeInfo(const TzdosVolumeInfo& aInfo);
  // The current content of a file, or false when there is none.
  bool GetContent(const std::string& aPath, std::vector<uint8_t>& aContent);
  // Sets the modification time GetInfo answers for a file (0 for every
  // file until set; writes leave it as it is).
  void SetModifyTime(const std::string& aPath, int64_t aTime);

  // Cuts the power now; aSeed chooses which unsynced sectors survive.
  void CutPower(uint64_t aSeed);
  // Cuts the power right before the aCount-th change from now (a write,
  // truncate, allocate, sync, folder sync, rename, unlink, or an open that
  // creates or empties a file); that change does not happen.
  void CutPowerBeforeChange(uint64_t aCount, uint64_t aSeed);
  // Starts again on what the cut left.
  void PowerOn();
  bool PowerIsOn() const;
  // Changes made since construction.
  uint64_t ChangeCount() const;

  int Open(const std::string& aPath, const TzdosOpenOptions& aOptions, std::unique_ptr<TzdosFile>& aFile) override;
  int OpenTemporary(const std::string& aFolder, const std::string& aNamePrefix,
                    std::unique_ptr<TzdosFile>& aFile) override;
  int GetInfo(const std::string& aPath, TzdosFileInfo& aInfo) override;
  int Rename(const std::string& aFrom, const std::string& aTo) override;
  int Unlink(const std::string& aPath) override;
  int SyncDirectory(const std::string& aPath) override;
  int FindName(const std::string& aFolder, const std::string& aName, std::string& aFound) override;
  int ListDirectory(const std::string& aFolder, std::vector<std::string>& aNames) override;
  int GetVolumeInfo(const std::string& aPath, TzdosVolumeInfo& aInfo) override;
  int GetCurrentDirectory(std::string& aPath) override;

 private:
  friend class TzdosMemoryFile;
  struct TNode;
  struct TOpen;
  using TNodePtr = std::shared_ptr<TNode>;

  // 0, or EIO while the power is off. With aChange the change is counted
  // and a scheduled cut may happen first.
  int Enter(bool aChange);
  void CutLocked(uint64_t aSeed);
  int Resolve(const std::string& aPath, TNodePtr& aParent, std::string& aName, TNodePtr& aNode);
  // Enters (no change) and resolves a folder: ENOENT, ENOTDIR or 0.
  int ResolveDirectory(const std::string& aPath, TNodePtr& aNode);
  std::vector<uint8_t> Tear(const TNode& aNode, std::mt19937_64& aRandom);

  mutable std::mutex pcLock;
  std::condition_variable pcLockReleased;
  TNodePtr pcRoot;
  TzdosVolumeInfo pcVolume;
  bool pcPowerOn = true;
  uint64_t pcGeneration = 0;  // advanced by every cut
  uint64_t pcChanges = 0;
  uint64_t pcCutAt = 0;  // change number before which to cut; 0 = none
  uint64_t pcCutSeed = 0;
};
