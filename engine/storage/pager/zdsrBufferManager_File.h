// Table files: the file object the whole storage engine works through.
//
// A file is a sequence of blocks of one size, block N at byte N × block
// size; every block begins with the common block header (zdsrTypes.h).
// TzdBaseFile names the file, reads and creates its header (block 0,
// interpreted by a header format), iterates its blocks and moves block
// contents through the file's encryption engine. An implementation
// (zdsrFileImplPosix.h) opens the file through the operating-system layer,
// keeps the queue of blocks waiting to be written, grows the file and
// flushes the queue.
//
// What a file needs of the block cache is given by two small interfaces that
// the cache implements: TzdFileBlockEntry (a cached block) and
// TzdFileBufferManager (the buffer manager).
//
// Every block read is checked after deciphering: it must name its own
// place in its header (a block copied over another one of the same file
// deciphers well under the file's key, so only its number tells), and an
// enciphered block must pass its MAC. An older copy of a block put back at
// its own place cannot be told from the current one.
//
// Locks: files are reached under the buffer manager's lock, except for the
// reading of a block and the writing of a flush, which run with that lock
// released (the cache keeps the entries involved alive). The caller
// serialises the queueing of blocks, the preparation and the flush of one
// file and the rollback of its queue (the server's commit lock).
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <type_traits>
#include <unordered_map>
#include <vector>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllUtils.h"
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"
#include "engine/storage/zdsrTypes.h"

ZD_DECLARE_EXCEPTION(EzdBaseFileException, EzdServerOSException);

class TzdBaseFile;
class TzdBaseFileHeaderAccessFactory;
class TzdBaseTempStorage;
class TzdBufferManager;
class TzdBaseTransaction;
class TzdBaseTransactionLevel;
class TzdFileSnapShotLink;
class TzdReadOnlyBlock;

// ---------------------------------------------------------------------------
// File attributes

enum TzdFileAttribute : uint8_t {
  zdfaTemporary,          // in memory only: blocks live in the cache and the temporary storage
  zdfaMemTable,           // backs an in-memory table
  zdfaTransWriteThrough,  // a transaction's changes are written through when the cache would spill them
  zdfaReplicationLog,     // flushes are reported to the replication log
  zdfaBuilding,           // a table being built under a name of its own: no journal holds its commits (each
                          // flush writes and syncs it), and a failure fails only the build
};

// A set of file attributes, bit n for attribute n.
class TzdFileAttributes {
 public:
  constexpr TzdFileAttributes() = default;
  constexpr TzdFileAttributes(std::initializer_list<TzdFileAttribute> aAttributes) {
    for (TzdFileAttribute a : aAttributes) faBits = static_cast<uint8_t>(faBits | (1u << a));
  }
  constexpr bool Has(TzdFileAttribute aAttribute) const { return (faBits & (1u << aAttribute)) != 0; }
  constexpr void Include(TzdFileAttribute aAttribute) { faBits = static_cast<uint8_t>(faBits | (1u << aAttribute)); }
  constexpr void Exclude(TzdFileAttribute aAttribute) { faBits = static_cast<uint8_t>(faBits & ~(1u << aAttribute)); }
  constexpr uint8_t Bits() const { return faBits; }
  constexpr bool operator==(const TzdFileAttributes&) const = default;

 private:
  uint8_t faBits = 0;
};

// ---------------------------------------------------------------------------
// What the file needs of the block cache

// The method that gives a fetched block back: it sets the holder's pointer
// to nil and drops the entry's reference.
struct TzdReleaseMethod {
  void (*Code)(void* aObject, void*& aBlock) = nullptr;
  void* Object = nullptr;

  explicit operator bool() const { return Code != nullptr; }
  void operator()(void*& aBlock) const {
    if (Code != nullptr) Code(Object, aBlock);
    aBlock = nullptr;
  }
};

// A cache entry of one block of a file, as the file sees it. The cache's
// entry class implements it.
class TzdFileBlockEntry {
 public:
  virtual TzdBlockNumber GetBlockNumber() const = 0;
  // The mapped memory the file reads the block into (the cache maps it and
  // flags the entry as loading first); nil is an internal error.
  virtual void* GetLoadBuffer() = 0;
  // Keeps the entry in the cache while the flush writes it and answers its
  // content, mapping it under the buffer manager's lock when it is not
  // mapped. Every BeginWrite is followed by one EndWrite.
  virtual void* BeginWrite() = 0;
  virtual void EndWrite() = 0;
  // A flush that failed: the entry takes back the content it had before, or
  // leaves the cache (the file still holds that content).
  virtual void RollbackUnwritten() = 0;

  // What the encryption engine returned when the block was read; handed
  // back when it is written. Made on first use: blocks of tables kept in
  // clear have none (every block in the cache has an entry).
  std::vector<uint8_t>& EncryptionCookie() {
    if (robEncryptionCookie == nullptr) robEncryptionCookie = std::make_unique<std::vector<uint8_t>>();
    return *robEncryptionCookie;
  }
  // The cookie, or nil when none was made.
  const std::vector<uint8_t>* FindEncryptionCookie() const { return robEncryptionCookie.get(); }

  // The LSN in the block's header when it was loaded.
  TzdLSN robLastLSN = 0;
  std::unique_ptr<std::vector<uint8_t>> robEncryptionCookie;
  // Queued for writing and not yet written. Last: the entry's own small
  // fields follow it.
  std::atomic<bool> robUnwritten{false};

 protected:
  ~TzdFileBlockEntry() = default;
};

// Kept blocks sorted by block number, in little memory: a slot per block,
// in block order, and where each run of consecutive block numbers starts
// (about 4 bytes a block when the blocks lie together, as the blocks a
// large transaction adds do). The blocks are fixed; the slots change.
class TzdSpilledRuns {
 public:
  size_t Size() const { return srSlots.size(); }
  TzdBlockNumber Block(size_t aIndex) const;
  TzdBlockTmpNum Slot(size_t aIndex) const { return srSlots[aIndex]; }
  void SetSlot(size_t aIndex, TzdBlockTmpNum aSlot) { srSlots[aIndex] = aSlot; }
  // The index of aBlock: true when it is one of the blocks.
  bool Find(TzdBlockNumber aBlock, size_t& aIndex) const;
  // Room for aBlocks blocks in aRuns runs (may raise); Append then cannot
  // fail.
  void Reserve(size_t aBlocks, size_t aRuns);
  // A block above every block so far.
  void Append(TzdBlockNumber aBlock, TzdBlockTmpNum aSlot);

 private:
  struct TRun {
    uint32_t First = 0;  // the index of the run's first block
    TzdBlockNumber Block = 0;
  };
  std::vector<TzdBlockTmpNum> srSlots;
  std::vector<TRun> srRuns;
};

// The blocks of a file whose only copy in the transaction changing the file
// waits in the temporary storage with no object in the cache: block number
// -> the storage's slot. Under the buffer manager's lock.
//
// The numbers are grouped in pages of 512. A page holds a sorted list of
// 8-byte records while it has few, and a slot for each of its numbers
// (2 KB) once the list would take as much: the blocks a large transaction
// adds lie together, and cost 4 bytes each. The pages are kept sorted, so
// that the records come out in block order without being sorted.
class TzdSpilledBlocks {
 public:
  struct TRecord {
    TzdBlockNumber Block = 0;
    TzdBlockTmpNum Slot = 0;
  };

  int32_t GetCount() const { return sbCount; }
  // The slot of aBlock: true when it has one.
  bool Find(TzdBlockNumber aBlock, TzdBlockTmpNum& aSlot) const;
  // Room for aBlock's record (may raise); Add of aBlock then cannot fail.
  void Reserve(TzdBlockNumber aBlock);
  // A block not kept yet (room reserved).
  void Add(TzdBlockNumber aBlock, TzdBlockTmpNum aSlot);
  void Remove(TzdBlockNumber aBlock);
  // The records, sorted by block number.
  std::vector<TRecord> Records() const;
  // The records in the compact sorted form (may raise: the table is left
  // as it was).
  TzdSpilledRuns Sorted() const;
  // Visits the records in block order.
  template <class F>
  void ForEach(F&& aVisit) const {
    for (const TPage& page : sbPages) {
      if (page.Dense == nullptr) {
        for (const TRecord& r : page.Sparse) aVisit(r);
        continue;
      }
      for (uint32_t i = 0; i < kPageBlocks; ++i) {
        if (page.Dense[i] != kzdNoTempBlock) aVisit(TRecord{(page.Number << kPageShift) | i, page.Dense[i]});
      }
    }
  }
  // No record left, and no memory kept for them.
  void Clear();

 private:
  static constexpr uint32_t kPageShift = 9;
  static constexpr uint32_t kPageBlocks = 1u << kPageShift;
  // The most records a page lists before it keeps a slot per number.
  static constexpr size_t kMostListed = kPageBlocks * sizeof(TzdBlockTmpNum) / sizeof(TRecord);

  struct TPage {
    uint32_t Number = 0;  // the block numbers shifted right by kPageShift
    uint32_t Count = 0;
    std::vector<TRecord> Sparse;              // sorted; while Dense is nil
    std::unique_ptr<TzdBlockTmpNum[]> Dense;  // kzdNoTempBlock: none
  };

  // The place of page aNumber, or of where it would go.
  size_t PagePlace(uint32_t aNumber) const;
  // The page of aBlock, or nil.
  const TPage* PageOf(TzdBlockNumber aBlock) const;
  TPage* PageOf(TzdBlockNumber aBlock) {
    return const_cast<TPage*>(static_cast<const TzdSpilledBlocks*>(this)->PageOf(aBlock));
  }

  std::vector<TPage> sbPages;  // by number
  int32_t sbCount = 0;
};

// Many blocks queued in a file as one item: the numbers ascend with the
// index. The file writes them in its own order, asking for one at a time,
// and tells the batch when the flush is over.
class TzdFileBlockBatch {
 public:
  virtual size_t BatchCount() const = 0;
  virtual TzdBlockNumber BatchBlock(size_t aIndex) const = 0;
  // The entry that writes block aIndex (valid until the next call); nil
  // when that block no longer waits.
  virtual TzdFileBlockEntry* BatchEntry(size_t aIndex) = 0;
  // A flush wrote every block the batch had for it; the batch may go.
  virtual void BatchFlushed() = 0;
  // The journal keeps every block of the batch (it holds them, and the
  // checkpoint writes them): nothing waits any more, and the batch goes.
  virtual void BatchKept() = 0;
  // After a failed flush: the blocks not written are handed back, and the
  // batch goes.
  virtual void BatchRollback() = 0;

 protected:
  ~TzdFileBlockBatch() = default;
};

// The buffer manager as a file sees it. The cache's buffer manager derives
// from it.
class TzdPendingWrites;

// The write of one pending block, as the flush sees it: the batch's one
// cursor, pointed at the block being written.
class TzdPendingWrite final : public TzdFileBlockEntry {
 public:
  TzdBlockNumber GetBlockNumber() const override;
  // Never loaded.
  void* GetLoadBuffer() override { return nullptr; }
  // The content in the slot, or the content of the entry that stands for
  // the block.
  void* BeginWrite() override;
  void EndWrite() override;
  // The file keeps its old bytes: the slot goes (and the standing entry
  // hands its content back too).
  void RollbackUnwritten() override;

  TzdPendingWrites* pwWrites = nullptr;
  size_t pwIndex = 0;
  // Between BeginWrite and EndWrite, and whether that write took the
  // entry's content.
  bool pwBegun = false;
  bool pwBegunForEntry = false;
  // The entry was queued itself while this write was under way: its
  // content may be newer than what this one writes.
  bool pwRequeued = false;
};

// The committed content of the blocks that a level-0 commit found kept
// only in the temporary storage (TzdSpilledBlocks), queued in their file as
// one batch of 8-byte records in place of entries: each block is written
// from its slot, so that the commit makes no cache objects for them. A
// reader that needs a block before it is written gets an entry holding a
// copy of that content, which the write then follows
// (TzdBufferManager::HandOverPending). Under the buffer manager's lock,
// except what the flushing thread reads.
class TzdPendingWrites final : public TzdFileBlockBatch {
 public:
  static constexpr size_t kNone = ~size_t{0};

  TzdPendingWrites(TzdBufferManager* aManager, TzdBaseFile* aFile, TzdBaseTempStorage* aStore,
                   TzdSpilledRuns aRecords);

  size_t BatchCount() const override { return pwsRecords.Size(); }
  TzdBlockNumber BatchBlock(size_t aIndex) const override { return pwsRecords.Block(aIndex); }
  TzdFileBlockEntry* BatchEntry(size_t aIndex) override;
  void BatchFlushed() override;
  void BatchKept() override;
  void BatchRollback() override;

  // The index of aBlock's write while it waits, or kNone.
  size_t Find(TzdBlockNumber aBlock) const;
  bool Waits(size_t aIndex) const { return pwsRecords.Slot(aIndex) != kzdNoTempBlock; }
  TzdBlockTmpNum Slot(size_t aIndex) const { return pwsRecords.Slot(aIndex); }
  // The entry that stands for block aIndex, or nil.
  TzdReadOnlyBlock* Standing(size_t aIndex) const;
  void SetStanding(size_t aIndex, TzdReadOnlyBlock* aEntry);
  // Whether the flush writes block aIndex now.
  bool Writing(size_t aIndex) const { return pwsCursor.pwBegun && pwsCursor.pwIndex == aIndex; }
  void MarkRequeued() { pwsCursor.pwRequeued = true; }
  // Block aIndex no longer waits (written or handed back): its slot goes.
  void Done(size_t aIndex) noexcept;
  // Every slot still held goes.
  void ReleaseAll() noexcept;

  TzdBufferManager* pwsManager = nullptr;
  TzdBaseFile* pwsFile = nullptr;
  TzdBaseTempStorage* pwsStore = nullptr;
  // The content of the write under way.
  std::vector<uint8_t> pwsScratch;

 private:
  friend class TzdPendingWrite;
  // A block's slot is kzdNoTempBlock once it no longer waits.
  TzdSpilledRuns pwsRecords;
  // Blocks still waiting.
  size_t pwsLeft = 0;
  // The few blocks read (or changed) before they were written.
  std::unordered_map<TzdBlockNumber, TzdReadOnlyBlock*> pwsStanding;
  TzdPendingWrite pwsCursor;
};

class TzdFileBufferManager : public TzdObject {
 public:
  // The buffer manager's lock (re-entrant).
  virtual void Lock() = 0;
  virtual void Unlock() = 0;
  // A block new to the file, changed in aTrans: its content, with the method
  // that releases it.
  virtual void* AddBlock(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber,
                         TzdReleaseMethod& aReleaseMethod) = 0;
  // Frees the file snapshot links the file still has (under the lock).
  virtual void FreeFileSnapShotLinks(TzdBaseFile* aFile) = 0;
  // The cache's buffer manager when this is it (nil otherwise): a virtual
  // call where every block fetch would otherwise pay a dynamic cast.
  virtual TzdBufferManager* AsCacheManager() { return nullptr; }

  // Blocks read from and written to files.
  std::atomic<int64_t> bmBlocksRead{0};
  std::atomic<int64_t> bmBlocksWritten{0};
};

// A node of a file's block index: four levels of 256-way nodes by the bytes
// of the block number, most significant first; the file's fiBlocks is the
// first level, containers are the next three, and the children of the last
// are the cache entries.
struct TzdBlockContainer {
  TzdBlockContainer* bcNext = nullptr;
  TzdBlockContainer* bcPrev = nullptr;
  std::array<void*, 256> bcBlocks{};
  uint16_t bcCount = 0;
};

// Receives the flushes of files that carry zdfaReplicationLog. The system
// installs none.
class TzdBaseReplicationLog : public TzdObject {
 public:
  virtual void BeginTrans(TzdLSN aLSN) = 0;
  virtual void EndTrans() = 0;
  virtual void BeginFile(const std::u16string& aAlias, const std::u16string& aTable, const std::u16string& aFileName,
                         TzdBlockSize aBlockSize) = 0;
  virtual void EndFile() = 0;
  virtual void WriteBlock(TzdBlockNumber aBlockNumber, const void* aBlock, TzdLSN aLSN) = 0;
};

// ---------------------------------------------------------------------------
// TzdBaseFile

// Block iterators: aCookie is the caller's; aBlock is nil for a block that
// could not be read.
using TzdBlockIterator =
    std::function<TzdBlockIteratorResult(void* aCookie, TzdBlockNumber aBlockNumber, const void* aBlock)>;
using TzdBlockCookieIterator = std::function<TzdBlockIteratorResult(
    void* aCookie, TzdBlockNumber aBlockNumber, const std::vector<uint8_t>& aEncryptionCookie, const void* aBlock)>;

class TzdFileClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  virtual TzdBaseFile* Create() const = 0;
};

template <class T>
class TzdFileClassInfoT : public TzdClassInfoT<T, TzdFileClassInfo> {
 public:
  TzdBaseFile* Create() const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract file class", u"zdsrBufferManager", __LINE__);
    } else {
      return zdCreate<T>();
    }
  }
};

// The classes Alloc makes: for table files, and for every other file. An
// implementation unit installs its class where they are still unset.
extern std::atomic<const TzdFileClassInfo*> TableFileInfoClass;
extern std::atomic<const TzdFileClassInfo*> DefaultFileInfoClass;

class TzdBaseFile : public TzdObject {
 public:
  template <class T>
  using TClassInfoOf = TzdFileClassInfoT<T>;
  ZD_DECLARE_ROOT_CLASS(TzdBaseFile)

  TzdBaseFile();
  ~TzdBaseFile() override;
  // Frees, under the buffer manager's lock, the snapshot links the file
  // still has.
  void BeforeDestruction() override;

  // A closed file object of the table-file class (when aForTable and one is
  // installed) or of the default class, named aName with its folder
  // expanded; served by aBufMgr.
  static TzdBaseFile* Alloc(bool aForTable, const std::u16string& aName, TzdFileBufferManager* aBufMgr);

  // aFileName trimmed; an absolute name as it is, a relative one after the
  // file's folder.
  virtual std::u16string ExpandRelativeFileName(const std::u16string& aFileName);

  virtual void CloseFile() = 0;
  virtual bool FileIsOpen() = 0;
  // Sorts the write queue into its writing order and grows the file ahead.
  virtual void PrepareFlushFile() = 0;
  // Writes the queue (and with aFailSafe brings the file to the device).
  virtual void FlushFile(bool aFailSafe, TzdBaseReplicationLog* aReplicationLog) = 0;
  // The folder's journal keeps the queued blocks (it holds their images
  // and its checkpoint writes them): the queue empties without a write.
  virtual void KeepQueueInJournal() = 0;
  virtual void OpenFile(TzdOpenMode aOpenMode, TzdShareMode aShareMode, bool aCreate, bool aWriteThrough) = 0;
  // Sequential transfers start at the file's position; positioned ones
  // leave the position after the bytes they moved.
  virtual int64_t PositionFileEOF() = 0;
  virtual int64_t FileSize() = 0;
  virtual uint32_t ReadFile(uint32_t aToRead, void* aBuffer) = 0;
  virtual void ReadFileExact(uint32_t aToRead, void* aBuffer) = 0;
  virtual uint32_t ReadFileAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) = 0;
  virtual void ReadFileExactAt(uint32_t aToRead, void* aBuffer, int64_t aOffset) = 0;
  virtual void WriteFileExact(uint32_t aToWrite, const void* aBuffer) = 0;
  virtual void WriteFileExactAt(uint32_t aToWrite, const void* aBuffer, int64_t aOffset) = 0;
  // The largest size the file's volume allows in bytes; 0 = unknown.
  virtual int64_t CalcMaxFileSize() = 0;
  // Reads exactly aToRead bytes at aOffset and deciphers them (block 0 has
  // its header checksum verified instead); the block must name its own
  // place (aOffset / aToRead), or be all zero (never written): else 8962
  // naming the file and both numbers. A block that fails its MAC raises
  // 8962 naming the file and the block.
  virtual void ReadDecryptFileExactAt(uint32_t aToRead, void* aBuffer, int64_t aOffset, std::vector<uint8_t>& aCookie);
  // Enciphers (block 0: updates the checksums of) and writes exactly
  // aToWrite bytes at aOffset.
  virtual void WriteEncryptFileExactAt(uint32_t aToWrite, const void* aBuffer, int64_t aOffset,
                                       std::vector<uint8_t>& aCookie);
  // Loads a cache entry's block from the file as ReadDecryptFileExactAt
  // reads it.
  void ReadBlock(TzdFileBlockEntry* aBlock);
  // The same, but a block that names another place answers false with the
  // number it names in aStored: the cache makes that 8962 itself
  // (zdsrWrongBlockNumber) and throws it once, where a raise here would be
  // caught and thrown again for the waiting threads.
  virtual bool TryReadBlock(TzdFileBlockEntry* aBlock, TzdBlockNumber& aStored);
  // Reads the aCount blocks from aFirst into aBuffer with one read (the
  // exact read a single block goes through), for a file without a cipher;
  // answers the bytes read and raises as that read does. The header of
  // every block place is cleared first, so that a place the read did not
  // fill never names its block.
  size_t ReadBlockRun(TzdBlockNumber aFirst, uint32_t aCount, uint8_t* aBuffer);
  // Whether the block read at aBlock names aBlock or was never written;
  // aStored: the number it names.
  bool BlockInPlace(const void* aBuffer, uint32_t aLength, TzdBlockNumber aBlock, TzdBlockNumber& aStored) const;
  // Queues a cache entry for the next flush.
  virtual void WriteBlock(TzdFileBlockEntry* aBlock) = 0;
  // Queues a batch of blocks for the next flush (may raise).
  virtual void WriteBatch(TzdFileBlockBatch* aBatch) = 0;
  // Hands every queued entry and batch back to the cache after a failed
  // flush.
  virtual void RollbackUnwritten() = 0;
  // RollbackUnwritten through the file's cache manager when it has one,
  // under the cache's guard (TzdBufferManager::RollbackUnwrittenOf).
  void GiveBackUnwritten();

  // "(memory)" for a temporary file, else the folder and the name part.
  std::u16string FileName() const;
  // Creates block 0 of a new file in aTrans: 0, or the code of the
  // encryption engine's creation.
  int32_t AddHeader(TzdBaseTransaction* aTrans, TzdPasswords aPasswords, TzdBlockSignature aSignature);
  // Reads block 0 of the open file: 0; 15415 for a file of a newer engine;
  // a code of the encryption engine. aIsReadOnly tells that the passwords
  // allow reading only.
  int32_t ReadHeader(TzdPasswords aPasswords, bool& aIsReadOnly);
  // Whole blocks in the file.
  uint32_t PhysicalBlockCount();
  // Every physical block in turn, deciphered (with its cookie) or raw; a
  // block that cannot be read is handed on as nil. The last answer of the
  // iterator (birContinue when it was never called).
  TzdBlockIteratorResult IterateBlocks(void* aCookie, const TzdBlockIterator& aIterator);
  TzdBlockIteratorResult IterateBlockCookies(void* aCookie, const TzdBlockCookieIterator& aIterator);
  TzdBlockIteratorResult IterateBlocksRaw(void* aCookie, const TzdBlockIterator& aIterator);
  // Copies the running table checksum into block 0's checksum area.
  void fiUpdateTableChecksum(void* aHeader);

  uint32_t BlockBytes() const { return zdBlockBytes(fiBlockSize); }
  uint32_t BlockShift() const { return zdBlockShift(fiBlockSize); }
  bool IsTemporary() const { return fiAttributes.Has(zdfaTemporary); }
  // No transaction writes the file now and no other process can (opened
  // exclusively, not temporary): what a block read gives now stays what a
  // read would give until a writer takes the file. Copies kept past a
  // block's hold (kept fields, a walk's leaf) are kept only then.
  bool ReadsStayCurrent() const {
    return fiShareMode == smExclusive && !IsTemporary() && fiTrans.load(std::memory_order_seq_cst) == nullptr;
  }
  // Blocks of the file held in its block index (block 0 not counted).
  uint32_t CachedBlockCount() const;

  // --- the file's state (read and written by the cache, the transactions,
  // the header formats and the server) ---
  // The transaction changing the file, and the used-block counts (atomic:
  // block number checks read them without the buffer manager's lock; they
  // change under it).
  std::atomic<TzdBaseTransaction*> fiTrans{nullptr};
  TzdBaseTransactionLevel* fiTransLevel = nullptr;
  TzdBaseFile* fiTransNext = nullptr;
  TzdBaseFile* fiTransPrev = nullptr;
  std::vector<uint8_t> fiSnapShotFlags;
  std::vector<TzdFileSnapShotLink*> fiSnapShotLinks;
  TzdFileSnapShotLink* fiSnapShotLinkHead = nullptr;
  TzdFileSnapShotLink* fiSnapShotLinkTail = nullptr;
  uint32_t fiSnapShotCounter = 0;
  std::u16string fiName;
  std::u16string fiPath;  // with a trailing "/"
  TzdOpenMode fiOpenMode = omReadOnly;
  TzdShareMode fiShareMode = smExclusive;
  bool fiWriteThru = false;
  bool fiIsLink = false;
  TzdBlockSignature fiHeaderSignature = 0;
  std::u16string fiEncryptionEngineName;
  std::u16string fiStreamEngineName;
  int32_t fiKavroVersion = 0;
  uint32_t fiCheckSumSize = 0;
  std::vector<uint8_t> fiChecksum;
  bool fiCheckSumVerified = false;
  TzdFileAttributes fiAttributes;
  bool fiForServer = false;
  TzdBaseEncryptionEngine* fiEncryptionEngine = nullptr;  // owned
  TzdBaseTempStorage* fiTempStore = nullptr;
  TzdFileBufferManager* fiBufMgr = nullptr;
  TzdBaseFileHeaderAccessFactory* fiHeaderAccessFactory = nullptr;  // owned
  TzdBlockSize fiBlockSize = zdbs4k;
  uint32_t fiBlockSizeBytes = 0;
  uint32_t fiMaxBlocks = 0;  // 0 = no limit
  std::atomic<uint32_t> fiUsedBlocks{0};
  std::atomic<uint32_t> fiTransUsedBlocks{0};
  // The block the cache last read from the file, or the far end of the
  // last run it read (under the buffer manager's padlock): a read near it
  // reads ahead.
  TzdBlockNumber fiLastLoaded = 0;
  // The blocks fiTrans changed that wait in the temporary storage without
  // cache objects (see TzdBufferManager::StubSpilledCopy).
  TzdSpilledBlocks fiSpilled;
  // The writes a commit queued for such blocks, until the last is done.
  std::unique_ptr<TzdPendingWrites> fiPendingWrites;
  TzdGrowSize fiInitialSize = 1;  // 1 .. 2147483647 blocks
  TzdGrowSize fiGrowSize = 1;
  TzdReadOnlyBlock* fiBlockListHead = nullptr;
  TzdReadOnlyBlock* fiBlockListTail = nullptr;
  TzdReadOnlyBlock* fiBlockZero = nullptr;
  TzdBlockContainer* fiBlockContainerList = nullptr;
  std::array<TzdBlockContainer*, 256> fiBlocks{};
  int32_t* fiSnapshotBlockCount = nullptr;
  // The highest owner ID a block of this file may carry: the dictionary's
  // last item ID. Raised while the file is open when an index is added;
  // read by every thread that checks a block's owner.
  std::atomic<int32_t> fiMaxID{2147483647};
  std::u16string fiLogAlias;
  std::u16string fiLogTable;
  std::u16string fiLogFile;

 protected:
  // The folder of aName, expanded, with a trailing "/".
  static std::u16string NormalizeFolder(const std::u16string& aName);
  // Frees the factory and the encryption engine.
  void FreeHeaderObjects();

 private:
  // DecodeBlockEx, with a MAC failure reported for this file and block.
  void DecipherBlock(void* aBuffer, uint32_t aLength, TzdBlockNumber aBlock, std::vector<uint8_t>& aCookie);
  // ReadDecryptFileExactAt without the check of the block's place.
  void ReadDecipher(uint32_t aToRead, void* aBuffer, int64_t aOffset, std::vector<uint8_t>& aCookie);
  // 8962 unless the block read at aBlock names aBlock or was never written.
  void CheckBlockPlace(const void* aBuffer, uint32_t aLength, TzdBlockNumber aBlock) const;
  TzdBlockIteratorResult Iterate(
      bool aDecrypt,
      const std::function<TzdBlockIteratorResult(TzdBlockNumber, const std::vector<uint8_t>&, const void*)>& aCall);
};

// A block buffer of one size class from the allocator's pools, given back
// when it goes out of scope.
class TzdPooledBlock {
 public:
  explicit TzdPooledBlock(TzdBlockSizeAll aSize);
  ~TzdPooledBlock();
  TzdPooledBlock(const TzdPooledBlock&) = delete;
  TzdPooledBlock& operator=(const TzdPooledBlock&) = delete;
  uint8_t* Get() const { return pbBlock; }

 private:
  TzdBlockSizeAll pbSize;
  uint8_t* pbBlock = nullptr;
};
