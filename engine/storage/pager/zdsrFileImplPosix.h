// The table file on the operating-system layer (platform/os/zdosFile.h):
// one class serves table files and every other file the engine keeps.
//
// Writing a flush, and what it keeps true:
// - PrepareFlushFile sorts the queue (blocks beyond the old end first, then
//   the others ascending, then blocks 1 and 2, block 0 last) and takes the
//   space the file grows into on the device before anything is written, so
//   that a full device fails the commit before any existing block is
//   overwritten.
// - A write or a sync that fails during a flush is final: the blocks not
//   written stay queued and flagged unwritten, the engine's fatal-error
//   state is set, the file refuses every later flush and sync, and no sync
//   is ever repeated (after a failed sync the system may have dropped the
//   data and would answer success to a second one).
// - The descriptor stays open across size changes and syncs: reopening it
//   would let another opener in between (the share locks go with it).
// - A file created by OpenFile has its folder synced at once, so that its
//   name survives a power cut together with what is flushed into it.
// - A flush without a sync leaves the file on a list of unsynced files,
//   which a close (or zdSyncUnsyncedFiles) syncs.
// - A file of a journalled folder is not written by its commits: the
//   folder's journal keeps their blocks (KeepQueueInJournal) until its
//   checkpoint writes them here (WriteCheckpointImages, SyncCheckpoint).
//   Until then every read of the file goes through the journal's index
//   (TzdJournalIndex, attached by the journal's first commit of the file),
//   which puts the journal's images over the file's older bytes; a close
//   (or the file's end) has the journal write this file's images into it
//   and sync it before the descriptor goes.
// - A file being built (zdfaBuilding) is no table yet: its name needs no
//   sync when it is made (the build makes the final name durable), and a
//   write or sync that fails marks only the file, not the engine, as
//   failed: the build fails and removes it.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllList.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "platform/os/zdosFile.h"

ZD_DECLARE_EXCEPTION(EzdPosixFileException, EzdBaseFileException);

// OpenFilePrim's extra flags.
inline constexpr uint32_t kzdOpenDeleteOnClose = 1;

class TzdJournalIndex;

class TzdPosixFile : public TzdBaseFile {
 public:
  ZD_DECLARE_CLASS(TzdPosixFile, TzdBaseFile)

  // The file is reached through the file system installed when it is made.
  TzdPosixFile();
  ~TzdPosixFile() override;

  void CloseFile() override;
  bool FileIsOpen() override;
  void PrepareFlushFile() override;
  void FlushFile(bool aFailSafe, TzdBaseReplicationLog* aReplicationLog) override;
  void OpenFile(TzdOpenMode aOpenMode, TzdShareMode aShareMode, bool aCreate, bool aWriteThrough) override;
  void KeepQueueInJournal() override;
  int64_t PositionFileEOF() override;
  // A temporary file: its blocks in the cache times the usable bytes per
  // block.
  int64_t FileSize() override;
  uint32_t ReadFile(uint32_t aToRead, void* aBuffer) override;
  void ReadFileExact(uint32_t aToRead, void* aBuffer) override;
  uint32_t ReadFileAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) override;
  void ReadFileExactAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) override;
  void WriteFileExact(uint32_t aToWrite, const void* aBuffer) override;
  void WriteFileExactAt(uint32_t aToWrite, const void* aBuffer, int64_t aOffset) override;
  int64_t CalcMaxFileSize() override;
  void WriteBlock(TzdFileBlockEntry* aBlock) override;
  void WriteBatch(TzdFileBlockBatch* aBatch) override;
  void RollbackUnwritten() override;

  // Opens aName as asked (9221 "INTERNAL: File could not be opened [...]"
  // on failure, the error kept in dfiOpenError).
  virtual std::unique_ptr<TzdosFile> OpenFilePrim(const std::u16string& aName, TzdOpenMode aOpenMode,
                                                  uint32_t aExtraFlags, bool aCreate, bool aWriteThrough,
                                                  TzdShareMode aShareMode);
  // Closes and opens the file again as it was opened (a second try after
  // 25 ms).
  virtual void ReopenFile();

  // The name (a relative one after the file's folder) with every folder and
  // the file itself in the letter case found on disk; a part not found and
  // the rest are kept as they are.
  std::u16string OnDiskName(const std::u16string& aName);
  TzdosFileSystem& GetFileSystem() const { return *dfiFileSystem; }
  // Blocks waiting in the queue (a batch's counted whole).
  int32_t QueuedBlockCount() const;
  // A write or sync of a flush failed.
  bool GetWriteFailed() const { return dfiWriteFailed; }

  // The folder's journal holds blocks of the file (once, under the buffer
  // manager's padlock, before the blocks' entries may leave the cache).
  void AttachJournal(const std::shared_ptr<TzdJournalIndex>& aIndex);
  // A checkpoint's writes: the images of aCount consecutive blocks from
  // aFirst (aBytes each, as the file holds them, one after the other), and
  // the sync of what was written. A failure sets the fatal state and
  // raises 9218 with the system's text.
  void WriteCheckpointImages(const void* aImages, uint32_t aBytes, TzdBlockNumber aFirst, uint32_t aCount);
  void SyncCheckpoint();

 protected:
  // Raises the open-check error unless the file is open.
  void CheckOpen();
  [[noreturn]] void RaiseOSFailure(int32_t aCode, const char16_t* aFormat, int aError) const;
  [[noreturn]] void RaiseSeekFailure(int64_t aOffset, int aError) const;
  // The descriptor; nil for a temporary file.
  TzdosFile* Handle() const { return dfiHandle.get(); }
  void WriteAll(const void* aBuffer, uint32_t aToWrite, int64_t aOffset);
  // Writes the queue's entries and batches in writing order; a failure
  // leaves what was not written queued.
  void WriteQueue(TzdBaseReplicationLog* aLog);
  // One block's write: aWritten is set once bytes may have reached the file.
  void WriteQueuedEntry(TzdFileBlockEntry* aEntry, TzdBlockNumber aNumber, TzdPooledBlock* aScratch,
                        TzdBaseReplicationLog* aLog, bool& aWritten);
  // A write or sync failed: the file is no longer trusted, and the engine
  // enters its fatal state (unless the file is being built).
  void WriteFailed();
  // The journal writes the blocks it holds of the file into it and lets
  // them go (before the descriptor goes).
  void ReleaseJournal();

  std::unique_ptr<TzdosFile> dfiHandle;
  bool dfiTemporaryOpen = false;
  TzdList dfiWriteRequest{512};
  std::vector<TzdFileBlockBatch*> dfiBatches;
  // The file's size in blocks when the flush was prepared (it orders the
  // writes).
  uint64_t dfiFlushCurrent = 0;
  uint32_t dfiOpenError = 0;
  std::atomic<int64_t> dfiPosition{0};
  // Atomic: set by the writer, read by a checkpoint on another thread.
  std::atomic<bool> dfiWriteFailed{false};
  TzdosFileSystem* dfiFileSystem = nullptr;
  // The journal's index, once the journal holds blocks of the file: the
  // shared owner (set and dropped under the buffer manager's padlock or
  // when nothing else uses the file) and what reads go through.
  std::shared_ptr<TzdJournalIndex> dfiJournal;
  std::atomic<TzdJournalIndex*> dfiJournalIndex{nullptr};

 private:
  friend void zdSyncUnsyncedFiles(const std::u16string& aFolder);
  // Written without a sync since the last one (on the list of unsynced
  // files while set; guarded by that list's lock).
  bool dfiUnsynced = false;
  void MarkUnsynced();
  // Syncs when written without a sync; takes the file off the list.
  void SyncIfUnsynced();
  void SyncHandle();
};

// Syncs every file of aFolder (with a trailing "/") written without a sync
// since its last one; the first failure raises, after the fatal state is
// set.
void zdSyncUnsyncedFiles(const std::u16string& aFolder);

// The largest file size the file system of aPath allows (the nearest
// existing folder is asked when aPath does not exist); 0 when unknown.
int64_t zdMaxFileSizeForPath(const std::u16string& aPath);
int64_t zdMaxFileSizeForPath(TzdosFileSystem& aFileSystem, const std::u16string& aPath);

void zdsrFileImplPosixStartup();
void zdsrFileImplPosixShutdown();
extern const TzdUnit zdsrFileImplPosixUnit;
