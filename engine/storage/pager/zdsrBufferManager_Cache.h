// The block cache: the only way in which the storage engine reaches the
// blocks of its files.
//
// One buffer manager serves a whole server engine. For every file it keeps
// an index of cache entries (TzdReadOnlyBlock), one per block number that is
// or was in use; an entry holds the committed content of its block in a
// TzdCacheBlock while that content is in memory. Transactions keep their own
// copies of the blocks they change and snapshots keep old contents
// (zdsrBufferManager_Transaction.h); these copies, the entries and the
// scratch blocks of bulk index builds are all block objects (TzdBlockObject)
// that live in the same cache lists and leave memory by one policy when the
// budget is exceeded (zdsrBufferManager_Replacement.h): to the temporary
// storage, or dropped when the block can be read again from its file.
//
// What the cache keeps, and why:
// - One lock. Every cache and transaction structure is guarded by the
//   buffer manager's re-entrant padlock. It is left (completely, whatever
//   the caller's re-entry depth) only while a block is read from its file and
//   while a thread waits for another thread's read; the flush writes with it
//   released too (the file layer). An entry in such a window is kept alive
//   by its loading record (robLoading), its waiter count (robWaiting) and its
//   reference count (robRefCount): no eviction, no drop, no commit touches an
//   entry that is loading.
// - A block is read once. The first thread that needs an uncached block
//   creates its cache block, marks the entry loading and reads with the lock
//   released; every other thread that needs it waits on the load's event.
//   A read that fails (I/O error, failed MAC) frees the half-read cache
//   block before anyone can see it, hands the failure to every thread that
//   waited for that read, and leaves the entry without content, so that the
//   next reader reads again: unread bytes never pass for table content.
// - A miss near the file's last read reads a run of neighbouring blocks
//   with one read (TzdBufferManager::PlanReadAhead): the blocks of the run
//   that have no entry get one, loading as above under a record of their
//   own, and keep only bytes that name their place; a run that fails
//   leaves them to reads of their own. A walk over neighbouring blocks
//   then costs a read per run instead of one per block.
// - A pointer handed out reads the bytes it was given until its release
//   method runs: the entry's reference count keeps the entry, its committed
//   content, its transaction copies and its snapshot copies in memory
//   (eviction refuses referenced entries). Whatever replaces or drops one of
//   those contents while the entry is referenced (a commit, a write-through
//   commit, a merge of levels, a rollback, a discard, a snapshot that ends,
//   a failed flush) retires it instead of freeing it: retired contents are
//   freed, under the lock, by the release that drops the entry's last
//   reference. A retired content is in no cache list and stays mapped.
// - Committed content is dropped only when it can be read again: an entry
//   queued for writing (robUnwritten) or of a temporary file never loses its
//   content, and an entry that a transaction or a snapshot still needs is
//   never freed (only its cache block may go).
// - A transaction's fetch of a block it holds a mapped copy of takes the
//   lock once and nothing else: no load, no wait, no copy, no memory test.
//   Its reads go past the fetch table while the block's bit is set in the
//   transaction's hint of held blocks (TzdBaseTransaction::MayHold): the
//   copy is never published there.
// - A fetch of a committed block that is already cached takes no lock. An
//   entry whose committed content is mapped and that no transaction has
//   changed may be published in a slot of the buffer manager's fetch table
//   (TzdFetchSlot, found by a hash of file and block number): a reader pins
//   the slot with one compare-and-swap over a word that holds the pins, the
//   published flag and a generation that every publication advances, so a
//   pin succeeds only on the publication whose file, block and content it
//   read. Whoever changes an entry under the lock (its content, its state,
//   its transaction, its eviction, its end) first takes the publication back
//   and then counts the slot's pins among the entry's references: a content
//   a pin may read is retired, never freed, and a pinned entry is never
//   evicted. Fetches through the table do not move the entry in the cache
//   lists; they mark the slot touched, and the cache counts the access when
//   it next looks at the entry (an eviction pass gives a touched entry a
//   second chance, statistics take every touch in).
// - The per-file index has exactly the nodes its entries need: a node whose
//   count drops to 0 goes back to the pool at once, so removing a file
//   returns every node.
// - The LSN counter never goes back: setting it only raises it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "engine/base/zdllList.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllSync.h"
#include "engine/storage/pager/zdsrBufferManager_File.h"
#include "engine/storage/pager/zdsrBufferManager_Replacement.h"
#include "engine/storage/pager/zdsrTemporaryStorageBase.h"

// The buffer manager's padlock: taken after every table lock.
inline constexpr TzdLockRank kzdsrLockRankBufferManager = kzdLockRankStorage;
// A folder journal's checkpoint turn comes before the buffer manager's
// padlock (a checkpoint writes most images with commits going on, then
// takes the padlock for the rest; a table file's close takes it too).
inline constexpr TzdLockRank kzdsrLockRankJournalCheckpoint = kzdLockRankStorage - 100;
// The journal's other locks come after the buffer manager's padlock, in
// the order they nest: the list of buffer managers with folder journals,
// one buffer manager's folders (a commit asks for its journal under the
// padlock), a folder journal's file state (frames are written under the
// padlock). The journal's index of blocks is a leaf.
inline constexpr TzdLockRank kzdsrLockRankJournalRoutes = kzdLockRankStorage + 100;
inline constexpr TzdLockRank kzdsrLockRankJournalFolders = kzdLockRankStorage + 200;
inline constexpr TzdLockRank kzdsrLockRankJournalLog = kzdLockRankStorage + 300;

class TzdBufferManager;
class TzdReadOnlyBlock;
class TzdModifiedBlock;
class TzdBlockSnapShot;
class TzdBlockSnapShotLink;
class TzdFlushList;
class TzdBaseJournalEngine;

// ---------------------------------------------------------------------------
// TzdCacheBlock: the memory of one block object

class TzdCacheBlock : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdCacheBlock)

  // A new block of the size class, mapped and write-protected (its content
  // is undefined).
  TzdCacheBlock(TzdBaseTempStorage* aTempStore, TzdBlockSizeAll aSize);
  // A copy of aSource's content (read back from the temporary storage
  // without freeing its slot when aSource is stored), write-protected.
  TzdCacheBlock(TzdBaseTempStorage* aTempStore, TzdCacheBlock& aSource);
  // The content kept in aSlot of aTempStore, in the stored state (it
  // takes the slot over).
  TzdCacheBlock(TzdBaseTempStorage* aTempStore, TzdBlockSizeAll aSize, TzdBlockTmpNum aSlot);
  // Frees the temporary-storage slot or the allocator handle.
  ~TzdCacheBlock() override;
  // A stored block gives its slot up (the caller keeps it); the block is
  // then empty and only good for freeing.
  TzdBlockTmpNum TakeSlot();

  TzdCacheBlockState GetState() const { return cbState; }
  // Moves the content: mapped -> stored writes it to the temporary storage
  // (aInClear: its table is in clear on the device anyway, so the storage
  // need not encipher it) and frees the memory; stored -> mapped reads it
  // back into new memory.
  void SetState(TzdCacheBlockState aState, bool aInClear = false);
  // Maps the block and answers its address.
  void* GetBlock();
  // To the allocated state (aUseAllocated, unless aForce while physical
  // memory is low), else to the temporary storage when it has space (as
  // SetState): true when the content moved.
  bool Evict(bool aUseAllocated, bool aForce, bool aPhysicalLow, bool aInClear);

  TzdBlockSizeAll GetSize() const { return cbSize; }
  // The temporary storage the content goes to (not once retired).
  TzdBaseTempStorage* GetTempStore() const { return cbLink.TempStore; }
  uint32_t GetBytes() const { return zdBlockBytes(cbSize); }
  // The address while mapped, else nil.
  void* GetAddress() const { return cbBlock; }

  // The fields go small ones first, into the room the base leaves: every
  // content of a cache or a transaction has one of these.

  // True while the content is shared read-only (a flag: no memory
  // protection is applied).
  bool cbWriteProtected = false;

 private:
  TzdBlockSizeAll cbSize = zdbs4k;
  TzdCacheBlockState cbState = cbsStored;
  TzdBlockTmpNum cbTempNum = kzdNoTempBlock;

 public:
  // Retires the content in front of aNext, the content retired before it
  // by the same entry. Only mapped content is retired, and a retired content
  // stays mapped until it is freed: it never needs the temporary storage
  // again, whose room the link takes (every spilled block has a cache block,
  // and this keeps it at 40 bytes).
  void Retire(TzdCacheBlock* aNext) { cbLink.RetiredNext = aNext; }
  TzdCacheBlock* GetRetiredNext() const { return cbLink.RetiredNext; }

 private:
  void AllocMapped();

  union {
    TzdBaseTempStorage* TempStore;  // until retired
    TzdCacheBlock* RetiredNext;     // once retired
  } cbLink{nullptr};
  TzdMMBlockHandle cbHandle = 0;
  void* cbBlock = nullptr;
};

// ---------------------------------------------------------------------------
// TzdBlockObject: what the cache lists hold

class TzdBlockObject : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdBlockObject)

  explicit TzdBlockObject(TzdBufferManager* aBufferManager);
  // Leaves every cache list and frees the cache block.
  void BeforeDestruction() override;

  // Checks the header of a content about to become committed (nothing
  // here; entries and copies have the file's header format check the
  // block number).
  virtual void ValidateContent(const void* aBlock);
  // Tries to move the object out of memory.
  virtual TzdEvictResult CheckedEvict(bool aForce) = 0;
  // Loads the content when the object has none (nothing here).
  virtual void CacheBlockNeeded();
  // The cache entry whose references may point into this object's content
  // (nil: no pointer to it is counted by an entry).
  virtual TzdReadOnlyBlock* ContentEntry() { return nullptr; }
  // The content belongs to a table kept in clear on the device: the
  // temporary storage may hold it in clear too. Not for scratch blocks,
  // whose owner is not known.
  virtual bool SpillsInClear();

  // Places the object in the cache lists after a change of its cache block
  // or of that block's state; with aCountIt the access or eviction is
  // counted.
  void UpdateBlockList(bool aCountIt);
  // Leaves the tracked list of aState.
  void StopTracking(TzdCacheBlockState aState);
  // Moves the cache block out of memory (counted): true when it moved.
  bool Evict(bool aForce);

  TzdBufferManager* GetBufferManager() const { return boBufferManager; }
  TzdCacheBlock* GetCacheBlock() const { return boCacheBlock; }
  // Takes a cache block (the object had none) and places the object.
  void AttachCacheBlock(TzdCacheBlock* aCacheBlock, bool aCountIt);
  // Gives the cache block up without freeing it (the object is placed
  // without counting); nil when it had none.
  TzdCacheBlock* DetachCacheBlock();
  // Lets the cache block go (freed, or retired while the content entry is
  // referenced); aCountIt counts it as an eviction.
  void FreeCacheBlock(bool aCountIt);
  // Maps the cache block (there is one), places the object with counting
  // and answers the address.
  void* MapCounted();

  bool IsTracked(TzdCacheBlockState aState) const { return (boBlockTracked & (1u << aState)) != 0; }
  uint32_t GetCacheHit(TzdCacheBlockState aState) const { return boBlockCacheHit[aState]; }

 protected:
  friend class TzdBufferManager;

  // Every changed block has two block objects (its entry and its copy):
  // the small fields go first, into the room the base leaves, and the
  // derived classes' small fields into what is left at the end.
  uint8_t boBlockTracked = 0;  // bit per state
  uint8_t boTrackedFrequent = 0;  // bit per state: in the frequent tracked list
  TzdCacheBlockState boBlockState = cbsStored;
  std::array<uint32_t, kzdCacheBlockStateCount> boBlockCacheHit{};
  TzdBufferManager* boBufferManager = nullptr;
  TzdCacheBlock* boCacheBlock = nullptr;  // owned
  // Links in the lists of the allocated and the mapped state only: a used
  // list holds what is in memory, and an object is tracked only in a state
  // above the one it fell to, so no list holds objects in the stored state
  // (every spilled block saves the room of two links in each of its objects).
  std::array<TzdBlockObject*, kzdCacheBlockStateCount - 1> boBlockNext{};
  std::array<TzdBlockObject*, kzdCacheBlockStateCount - 1> boBlockPrev{};
  TzdBlockObject*& BlockNext(TzdCacheBlockState aState) { return boBlockNext[ListLinkIndex(aState)]; }
  TzdBlockObject*& BlockPrev(TzdCacheBlockState aState) { return boBlockPrev[ListLinkIndex(aState)]; }
  static size_t ListLinkIndex(TzdCacheBlockState aState) { return static_cast<size_t>(aState) - 1; }
  bool boBlockFreqUse = false;
  TzdWasBulkLoaded boWasBulkLoaded = wblNo;
  TzdBlockSizeAll boBlockSize = zdbs4k;
};

// ---------------------------------------------------------------------------
// TzdReadOnlyBlock: the cache entry of one block of one file

// One read of a block from its file: the event its waiters wait on, and how
// it ended. A failed read leaves a copy of its exception that each waiter
// raises as an exception of its own (an exception object is never shared
// between threads).
struct TzdBlockLoad : std::enable_shared_from_this<TzdBlockLoad> {
  // Made by the first waiter, under the buffer manager's padlock (nil while
  // nobody waits).
  TzdInterfaceRef<IzdManualEvent> Event;
  std::function<void()> RaiseFailure;
};

// A read-ahead planned by a load (TzdBufferManager::PlanReadAhead): the
// run of blocks read with one read, and the entries made for the blocks of
// the run that had none (they load under a record of their own, so that a
// failure of the run fails none of their waiters: they read again).
struct TzdReadAhead {
  // At most this many bytes in one read; no read-ahead for a block size
  // that leaves fewer than two blocks.
  static constexpr uint32_t kBytes = 128 * 1024;
  static constexpr uint32_t kMaxBlocks = kBytes / 4096;
  TzdBlockNumber First = 0;
  uint32_t Count = 0;  // 0: no read-ahead
  // By place in the run: the entry made for the block, nil for none (the
  // loading entry's own block has none here).
  std::array<TzdReadOnlyBlock*, kMaxBlocks> Made{};
  std::array<bool, kMaxBlocks> Placed{};
};

// A slot of the buffer manager's fetch table: the publication of one
// entry's committed content to readers that take no lock. Every field is
// written under the buffer manager's padlock; fsWord is also changed by the
// readers' pins and releases.
struct alignas(64) TzdFetchSlot {
  // Pins (low bits), kTouched, kRetired, kPublished, and the generation in
  // the high 32 bits.
  std::atomic<uint64_t> fsWord{0};
  std::atomic<const TzdBaseFile*> fsFile{nullptr};
  std::atomic<TzdBlockNumber> fsBlock{0};
  std::atomic<void*> fsContent{nullptr};
  // The entry bound to the slot (it may be unpublished): the pins count
  // among its references while they last.
  std::atomic<TzdReadOnlyBlock*> fsEntry{nullptr};

  static constexpr uint64_t kPinMask = (uint64_t{1} << 28) - 1;
  static constexpr uint64_t kTouched = uint64_t{1} << 28;
  static constexpr uint64_t kRetired = uint64_t{1} << 29;
  static constexpr uint64_t kPublished = uint64_t{1} << 30;
  static constexpr uint64_t kGeneration = uint64_t{1} << 32;

  int32_t Pins() const { return static_cast<int32_t>(fsWord.load(std::memory_order_acquire) & kPinMask); }
  // Takes the touched mark: true when a reader fetched through the slot
  // since the last time.
  bool TakeTouch() {
    return (fsWord.load(std::memory_order_relaxed) & kTouched) != 0 &&
           (fsWord.fetch_and(~kTouched, std::memory_order_acq_rel) & kTouched) != 0;
  }
};

// The snapshot lists of an entry that has any.
struct TzdEntrySnapShots {
  TzdBlockSnapShotLink* LinkHead = nullptr;
  TzdBlockSnapShotLink* LinkTail = nullptr;
  TzdBlockSnapShot* BlockHead = nullptr;
  TzdBlockSnapShot* BlockTail = nullptr;
};

class TzdReadOnlyBlock : public TzdBlockObject, public TzdFileBlockEntry {
 public:
  ZD_CLASS_NAME(TzdReadOnlyBlock)

  TzdReadOnlyBlock(TzdBufferManager* aBufferManager, TzdBaseFile* aFile, TzdBlockNumber aBlockNumber, bool aNew);
  // Frees the transaction copies; no snapshot copy or link may be left, and
  // no thread may be loading or waiting (assertions).
  void BeforeDestruction() override;

  // --- the file's view (TzdFileBlockEntry) ---
  TzdBlockNumber GetBlockNumber() const override { return robBlockNum; }
  void* GetLoadBuffer() override;
  void* BeginWrite() override;
  void EndWrite() override;
  void RollbackUnwritten() override;

  // --- the cache ---
  void ValidateContent(const void* aBlock) override;
  TzdEvictResult CheckedEvict(bool aForce) override;
  // Reads the block from its file (the lock is left meanwhile).
  void CacheBlockNeeded() override;
  // The same, but with aMisplaced given a block that names another place
  // (8962) answers false with the number it names there, raising nothing:
  // the entry is left as the raise leaves it, and threads that waited for
  // the read still raise the 8962.
  bool LoadCacheBlock(TzdBlockNumber* aMisplaced);
  TzdReadOnlyBlock* ContentEntry() override { return this; }

  // The content for aTrans (see TzdBufferManager::GetBlock) with its
  // release method; the reference is counted.
  void* Block(TzdBaseTransaction* aTrans, bool aDirty, TzdReleaseMethod& aReleaseMethod);
  // Drops one reference; the last one frees the retired contents.
  void Release();
  // The release of the last pin of the entry's fetch slot while contents
  // are retired: under the lock, and the retired contents go when no
  // reference is left either.
  void ReleaseLastPin();
  // Takes a content that this entry, one of its copies or one of its
  // snapshot copies lets go of: freed at once when no pointer may read it,
  // retired until the last release otherwise. Raises nothing.
  void DisposeContent(TzdCacheBlock* aContent) noexcept;

  // --- transactions (zdsrBufferManager_Transaction.cpp) ---
  // Gives the entry a copy of its own in aTrans's innermost level; false
  // only for a misplaced block answered by code (see LoadCacheBlock).
  bool MakeDirty(TzdBaseTransaction* aTrans, TzdBlockNumber* aMisplaced = nullptr);
  // Leaves the transaction (no copies left).
  void MakeClean();
  bool DirtiedForTrans(TzdBaseTransaction* aTrans) const { return robTrans != nullptr && robTrans == aTrans; }
  // Folds the newest copy into the level below, or at level 0 makes it the
  // committed content: true when the committed content was replaced.
  bool Commit(bool aForce, bool aIsWTCommit);
  void Rollback();
  void RollbackTransLevel(TzdBaseTransactionLevel* aTransLevel);

  // The committed content, loaded when needed; the zero block for a new
  // block. Valid under the buffer manager's lock only.
  const void* GetCommittedContent();
  // The content aTrans sees (its newest copy when it changed the block).
  // Valid under the buffer manager's lock only.
  const void* GetTransContent(TzdBaseTransaction* aTrans);

  TzdBlockNumber BlockNumber() const { return robBlockNum; }
  TzdBlockSizeAll BlockSize() const { return boBlockSize; }
  // A transaction copy exists.
  bool GetDirty() const { return robBlockListTail != nullptr; }
  TzdBaseFile* FileObject() const { return robFile; }
  // The changing transaction's LSN, else the LSN in the content (0 without).
  TzdLSN GetLSN();
  bool GetNew() const { return robNew; }
  // Block pointers handed out and not yet released (fetch-table pins
  // included).
  int32_t GetRefCount() const {
    return (robRefCount.load(std::memory_order_acquire) & ~kRetiredFlag) + (robSlot != nullptr ? robSlot->Pins() : 0);
  }
  // A pointer is held (or a retired content waits for the last release).
  // Under the lock, stable only once the entry is unpublished.
  bool IsReferenced() const {
    return robRefCount.load(std::memory_order_acquire) != 0 || (robSlot != nullptr && robSlot->Pins() != 0);
  }
  // Takes the entry's publication in the fetch table back (under the lock):
  // from here on no reader pins it without the lock. Call it before anything
  // that changes the entry or decides on its references.
  void Unpublish();
  // Contents waiting for the last release.
  int32_t GetRetiredCount() const;
  bool IsLoading() const { return robLoading != nullptr; }
  int32_t GetWaiting() const { return robWaiting; }
  TzdBaseTransaction* GetTrans() const { return robTrans; }
  TzdModifiedBlock* GetNewestCopy() const { return robBlockListTail; }

  // The snapshot link of aTrans (a snapshot) to this entry, or nil.
  TzdBlockSnapShotLink* SnapShotLinkOf(const TzdBaseTransaction* aTrans) const;

  // --- fields (the transaction and snapshot code reads and writes them) ---
  // One entry per block in the cache: small fields first, into the room
  // the bases leave.
  bool robNew = false;
  TzdBlockNumber robBlockNum = 0;
  // References handed out, with kRetiredFlag while robRetired holds
  // contents: the last release then takes the lock to free them. The flag
  // is set only while references are held and cleared with the last one.
  std::atomic<int32_t> robRefCount{0};
  static constexpr int32_t kRetiredFlag = 0x40000000;
  int32_t robWaiting = 0;
  uint32_t robSnapShotCounter = 0;
  TzdBaseFile* robFile = nullptr;
  TzdReadOnlyBlock* robFileNext = nullptr;
  TzdReadOnlyBlock* robFilePrev = nullptr;
  TzdCacheBlock* robRetired = nullptr;
  // The fetch-table slot bound to the entry, or nil.
  TzdFetchSlot* robSlot = nullptr;
  // The read under way (the reading thread holds it, and each waiter takes
  // a share of it): a plain pointer, which every entry can afford.
  TzdBlockLoad* robLoading = nullptr;
  TzdBaseTransaction* robTrans = nullptr;
  TzdReadOnlyBlock* robTransNext = nullptr;
  TzdReadOnlyBlock* robTransPrev = nullptr;
  TzdModifiedBlock* robBlockListTail = nullptr;
  // The snapshot links and copies of this block, made with the first and
  // freed with the last: few entries ever have any, and a spilled block
  // keeps its entry, so the lists are not carried by every entry.
  std::unique_ptr<TzdEntrySnapShots> robSnapShots;

  // The links of the snapshots that keep an old content of this block (one
  // per snapshot at most; there are few snapshots), and the snapshot copies
  // of its old contents, oldest first.
  TzdBlockSnapShotLink* SnapShotLinkHead() const { return robSnapShots ? robSnapShots->LinkHead : nullptr; }
  TzdBlockSnapShot* SnapShotBlockHead() const { return robSnapShots ? robSnapShots->BlockHead : nullptr; }
  TzdBlockSnapShot* SnapShotBlockTail() const { return robSnapShots ? robSnapShots->BlockTail : nullptr; }
  bool HasSnapShots() const { return robSnapShots != nullptr; }
  // The lists, made when the entry has none (may raise).
  TzdEntrySnapShots& SnapShotsMade();
  // Frees the lists once both are empty.
  void DropSnapShotsWhenEmpty();

 private:
  friend class TzdBufferManager;
  // Reads the run aAhead plans (the lock left): the blocks made for it that
  // name their place get their content (Placed), and so does this entry's
  // block, with aPlaced and aStored as TryReadBlock answers them. False
  // when the run did not reach this entry's block or failed: the block is
  // then read alone.
  bool ReadRun(TzdReadAhead& aAhead, TzdBlockNumber& aStored, bool& aPlaced) noexcept;
  // The content of a committed entry for reading, loaded when needed; the
  // zero block for a new block; nil for a misplaced block answered by code
  // (see LoadCacheBlock).
  void* CommittedForRead(TzdBlockNumber* aMisplaced = nullptr);
  // Block, with the lock held; nil, holding nothing, for a misplaced block
  // answered by code.
  void* BlockLocked(TzdBaseTransaction* aTrans, bool aDirty, TzdReleaseMethod& aReleaseMethod,
                    TzdBlockNumber* aMisplaced = nullptr);
  // Block for the common case of a transaction that fetches a block it
  // already holds a mapped copy of, in the level it would change it in when
  // aDirty: nothing is made, loaded or mapped, so the fetch neither waits
  // nor grows the cache. Nil (nothing done) in every other case. Under the
  // lock.
  void* HeldCopyLocked(TzdBaseTransaction* aTrans, bool aDirty, TzdReleaseMethod& aReleaseMethod);
  // The release of the last reference while contents are retired: under
  // the lock, and the retired contents go.
  void ReleaseLast();
  // Frees the retired contents once no pointer or pin is left (under the
  // lock).
  void FreeRetiredWhenUnused() noexcept;
  void FreeRetired() noexcept;
};

// ---------------------------------------------------------------------------
// Scratch blocks

class TzdScratchBlock : public TzdBlockObject {
 public:
  ZD_CLASS_NAME(TzdScratchBlock)
  TzdScratchBlock(TzdBufferManager* aBufferManager, uint32_t aID);
  // Not while locked.
  TzdEvictResult CheckedEvict(bool aForce) override;

  uint32_t sbID = 0;
  int32_t sbRefCount = 0;
};

struct TzdScratchBlockHandle {
  TzdScratchBlock* sbhScratchBlock = nullptr;
  uint32_t sbhID = 0;
};

// ---------------------------------------------------------------------------
// TzdReleaseList: many block pointers released at once

class TzdReleaseList : public TzdList {
 public:
  ZD_CLASS_NAME(TzdReleaseList)
  TzdReleaseList();
  // Releases what is left.
  ~TzdReleaseList() override;

  void Add(void* aBlock, const TzdReleaseMethod& aMethod);
  // Calls every release method in list order and empties the list.
  void Release();

 private:
  // A pointer without its release method has no place here: the list's
  // own Add is not offered (and no longer hidden by the one above).
  using TzdList::Add;

  struct TItem {
    void* Block;
    TzdReleaseMethod Method;
  };
  TzdMemoryPool rlPool;
};

// ---------------------------------------------------------------------------
// TzdCacheCaller

// The transaction for which the current thread is inside the cache, for the
// life of a scope (none outside such a call). An eviction pass writes a
// transaction through only when it runs for that transaction: another
// thread's transaction may be halfway through a change (a block taken but
// not filled in yet), and committing it under that thread's feet would
// write the half-made block and fail the pass with a corrupt-block error.
class TzdCacheCaller {
 public:
  explicit TzdCacheCaller(const TzdBaseTransaction* aTrans) : ccPrevious(ccCurrent) { ccCurrent = aTrans; }
  ~TzdCacheCaller() { ccCurrent = ccPrevious; }
  TzdCacheCaller(const TzdCacheCaller&) = delete;
  TzdCacheCaller& operator=(const TzdCacheCaller&) = delete;
  static bool IsFor(const TzdBaseTransaction* aTrans) { return aTrans != nullptr && ccCurrent == aTrans; }

 private:
  static inline thread_local const TzdBaseTransaction* ccCurrent = nullptr;
  const TzdBaseTransaction* ccPrevious;
};

// ---------------------------------------------------------------------------
// TzdBufferManager

// Makes the journal engine of a committing transaction that has none (the
// server installs one; nil: commits without a journal).
using TzdJournalFactory = std::function<TzdBaseJournalEngine*(TzdBaseTransaction* aTrans)>;

class TzdBufferManager : public TzdFileBufferManager {
 public:
  ZD_CLASS_NAME(TzdBufferManager)

  // MaxRAM 10, the cache cold; spilling into a storage of the registered
  // class, made by the first spill (no spilling when none is registered).
  explicit TzdBufferManager(const std::u16string& aTempDir);
  ~TzdBufferManager() override;
  // Raises nothing: a file still registered (a caller's error path) is
  // removed, unless a block of it is still held or loading, in which case
  // its entries stay in memory (a holder will read them); what was left is
  // reported as the thread's last converted exception (15502). Frees the
  // temporary storage and the replication log.
  void BeforeDestruction() override;

  // The padlock, for callers that combine several calls.
  void Lock() override;
  void Unlock() override;
  // Whether the calling thread holds the padlock (for assertions).
  bool HeldByThisThread() const { return bmPadlock.HeldByThisThread(); }
  TzdBufferManager* AsCacheManager() override { return this; }

  // Registers a file and returns block 0 for aTrans (changed in it when
  // aHeaderDirty): 0, or the code of the header's reading or of the
  // password check (10763, read only, answers 0 and sets aIsReadOnly).
  int32_t AddFile(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, bool& aIsReadOnly, void*& aBlock,
                  TzdReleaseMethod& aReleaseMethod, bool aHeaderDirty, TzdPasswords aPasswords);
  // Drops every entry of the file.
  void RemoveFile(TzdBaseFile* aFile);
  // A block for reading or, with aDirty, for changing in aTrans. The
  // committed content of a cached block comes through the fetch table
  // without the lock when the entry is published there.
  // With aMisplaced given, a block whose read finds another number in its
  // header (8962) answers nil with that number in *aMisplaced instead of
  // raising; the entry, the read count and any waiting thread fare as with
  // the raise.
  void* GetBlock(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber, bool aDirty,
                 TzdReleaseMethod& aReleaseMethod, TzdBlockNumber* aMisplaced = nullptr);
  // Asks the processor for what fetches of aCount blocks aBlocks of aFile
  // in aTrans will touch first: the entry, the copy aTrans holds, the
  // cache block, the content's first line and, when aOffsets is given,
  // the line at aOffsets[i] in block i. Fetches nothing, changes nothing:
  // a caller about to fetch many scattered blocks one by one has their
  // memory misses overlap rather than follow one another. At most the
  // first kPrefetchMost are taken.
  static constexpr size_t kPrefetchMost = 128;
  void PrefetchBlocks(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, const TzdBlockNumber* aBlocks,
                      const uint32_t* aOffsets, size_t aCount);
  // A block new to the file, changed in aTrans.
  void* AddBlock(TzdBaseFile* aFile, TzdBaseTransaction* aTrans, TzdBlockNumber aBlockNumber,
                 TzdReleaseMethod& aReleaseMethod) override;
  // A cached block changed in aTrans: its changeable content (the
  // reference is not kept). Nothing for a block that is not cached.
  void DirtyBlock(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber, TzdBaseTransaction* aTrans,
                  void*& aModifiableBlock);
  // The block's content in aTrans becomes empty.
  void DiscardBlock(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber, TzdBaseTransaction* aTrans);

  // Transactions (zdsrBufferManager_Transaction.cpp).
  void CommitTransaction(TzdBaseTransaction* aTrans, TzdFlushList* aFlushList, bool aIsWTCommit);
  void RollbackTransaction(TzdBaseTransaction* aTrans);
  void RollbackTransactionLevel(TzdBaseTransactionLevel* aTransLevel);
  void FreeFileSnapShotLinks(TzdBaseFile* aFile) override;

  // Scratch blocks.
  TzdScratchBlockHandle CreateScratchBlock(TzdBlockSizeAll aSize);
  void* LockScratchBlock(const TzdScratchBlockHandle& aHandle);
  void UnlockScratchBlock(const TzdScratchBlockHandle& aHandle, void* aPointer);
  void FreeScratchBlock(TzdScratchBlockHandle& aHandle);

  // Replacement (zdsrBufferManager_Replacement.cpp).
  void bmRemoveExcessBlocks(bool aForceMapped, bool aForceAllocated);
  void bmRemoveExcessUsedBlocks(bool aForceMapped, bool aForceAllocated);
  void bmRemoveExcessUsedBlocks(TzdCacheBlockState aState, bool aForce);
  void bmRemoveExcessTrackedBlocks();
  void bmRemoveExcessTrackedBlocks(TzdCacheBlockState aState);
  static void GetStatsCaptions(TzdStringList& aList);
  void GetStatsValues(TzdStringList& aList);
  static void GetStatsValuesStatic(TzdStringList& aList);

  // Memory budget in MB.
  int32_t GetMaxRAM();
  void SetMaxRAM(int32_t aMaxRAM);
  // The largest budget MaxRAM accepts (MB); 1536 unless set.
  int32_t GetMaxRAMCap();
  void SetMaxRAMCap(int32_t aCap);
  // Bytes of memory left to other users.
  int64_t GetAvailableRAM();
  // The temporary storage's size in MB; setting above 0 makes a storage of
  // the registered class at once, 0 switches spilling off (before any file
  // is registered).
  int32_t GetTempStoreSize();
  void SetTempStoreSize(int32_t aSize);
  TzdBaseTempStorage* GetTempStore() const { return bmTempStore; }

  // The LSN counter.
  TzdLSN GetCurrentLSN();
  // The next number (the counter advances).
  TzdLSN GetNextLSN();
  // Raises the counter to aLSN when aLSN is higher.
  void SetNextLSN(TzdLSN aLSN);

  // The replication log handed to every flush (owned).
  TzdBaseReplicationLog* GetReplicationLog() const { return bmReplicationLog; }
  void SetReplicationLog(TzdBaseReplicationLog* aLog);
  void SetJournalFactory(TzdJournalFactory aFactory);
  const TzdJournalFactory& GetJournalFactory() const { return bmJournalFactory; }

  // The fetches that add nothing to the cache between two memory tests.
  static constexpr uint32_t kzdFetchesPerMemoryTest = 64;
  // The memory tests and clock of the replacement policy.
  void SetMemoryProbe(const TzdCacheMemoryProbe& aProbe);
  const TzdCacheMemoryProbe& GetMemoryProbe() const { return bmProbe; }

  // --- looking inside (tests, statistics) ---
  // The entry of a block, or nil (no wait, no load).
  TzdReadOnlyBlock* FindEntry(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber);
  int32_t GetEntryCount();
  // Index nodes taken from the pool and not yet given back.
  int32_t GetContainerCount();
  // Pages in a list ([state, frequent, used]) and a used list's budget.
  int32_t GetListPages(TzdCacheBlockState aState, bool aFrequent, bool aUsed);
  int32_t GetMaxPages(TzdCacheBlockState aState, bool aFrequent);
  int64_t GetCacheHitCount(TzdCacheBlockState aState, bool aFrequent, bool aBulk);
  int64_t GetCacheEvictCount(TzdCacheBlockState aState, bool aFrequent, bool aBulk);
  uint32_t GetLastCheckFailed(TzdCacheBlockState aState);
  int32_t GetActiveSnapShotCount();

  // --- internal: block objects, transactions and the file layer ---
  // Leaves the padlock whatever the re-entry depth; the answer is handed
  // to Reenter.
  int32_t LeaveFully();
  void Reenter(int32_t aDepth);
  // The tick count of the probe (never 0).
  uint32_t Now();
  bool ChunkEmergency() { return bmProbe.ChunkEmergency(); }
  bool PhysicalEmergency() { return bmProbe.PhysicalEmergency(); }
  bool GetUseAllocated() const { return bmUseAllocated; }
  // The temporary storage of a file (the buffer manager's when it has none).
  TzdBaseTempStorage* TempStoreOf(TzdBaseFile* aFile);
  // Looks up an entry, waiting while it is loading.
  TzdReadOnlyBlock* LookupEntry(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber);
  TzdReadOnlyBlock* GetOrCreateEntry(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber);
  TzdReadOnlyBlock* CreateEntry(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber, bool aNew);
  // A new entry in the file's index (freed again when the index refuses
  // it); nothing else is done for it.
  TzdReadOnlyBlock* NewIndexedEntry(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber, bool aNew);
  // Waits while the entry is loading; the load's failure passes on.
  void WaitWhileLoading(TzdReadOnlyBlock* aEntry);
  // Plans the read of aEntry's block (about to load) as part of a run when
  // the file's last read was near it, forward or backward, within one
  // read's length: the blocks of the run without an entry get one, with a
  // cache block, loading under aLoad. Point reads far apart read one block
  // each; a walk over neighbouring blocks reads a run at a time. Nothing
  // for a temporary or enciphered file, nor while blocks of the file wait
  // spilled or in pending writes; nothing when no block of the run is
  // free to take. Under the lock; raises nothing (a failure to make an
  // entry ends the run there).
  void PlanReadAhead(TzdReadOnlyBlock* aEntry, TzdBlockLoad* aLoad, TzdReadAhead& aAhead) noexcept;
  // Ends the loads PlanReadAhead started: a block placed keeps its content,
  // the others lose their cache block and their entry when nothing else
  // needs it. Under the lock; raises nothing.
  void FinishReadAhead(TzdReadAhead& aAhead) noexcept;
  // Takes the entry out of the index and the in-use list and frees it.
  void FreeEntry(TzdReadOnlyBlock* aEntry);
  // Frees the entry when nothing needs it any more (no reference, no
  // waiter, no load, no transaction, no snapshot, not queued); true when
  // it went.
  bool DropIfUnused(TzdReadOnlyBlock* aEntry);
  // Spilled blocks without cache objects (zdsrBufferManager_Transaction.cpp).
  // A copy just spilled to the temporary storage that is the only copy of
  // a block new in its transaction, at the outermost level, and that
  // nothing else holds, leaves the cache with its entry: the file keeps the
  // slot in fiSpilled (a few bytes instead of three objects). True when it
  // went (aCopy is freed then).
  bool StubSpilledCopy(TzdModifiedBlock* aCopy);
  // The entry and the copy of a block the file keeps as spilled, made again
  // with the copy's content in its slot (nothing is read); nil when the
  // block is not kept so.
  TzdReadOnlyBlock* RebuildSpilled(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber);
  // Frees the slots of the file's spilled blocks (its transaction drops
  // them). Raises nothing.
  void ReleaseSpilled(TzdBaseFile* aFile) noexcept;
  // A new entry of a block whose committed content waits in a pending
  // write takes a copy of that content and stands for the block from then
  // on: it keeps the content until the write is done (robUnwritten), and
  // the write takes the entry's content, which a later commit may change.
  void HandOverPending(TzdReadOnlyBlock* aEntry);
  // The level-0 commit of aEntry need not queue it: a pending write that
  // has not started stands for it (it will write the new content).
  bool PendingWriteStandsFor(TzdReadOnlyBlock* aEntry);
  // aEntry leaves the cache: a pending write it stood for writes from its
  // slot again.
  void ForgetStanding(TzdReadOnlyBlock* aEntry);
  // Removes excess blocks where a failure must not be reported (after a
  // commit or a rollback, while a flush writes): a block the temporary
  // storage refuses stays in memory.
  void RemoveExcessQuietly(bool aForceMapped, bool aForceAllocated);
  // Snapshot numbers.
  int32_t AllocSnapShotID(TzdBaseTransaction* aTrans);
  void ReleaseSnapShotID(int32_t aID, TzdBaseTransaction* aTrans);
  TzdBaseTransaction* GetSnapShotTrans(int32_t aID);
  // Takes the object out of its used list and every tracked list.
  void RemoveFromLists(TzdBlockObject* aObject);
  // Publishes the committed content of aEntry in the fetch table when it
  // may be (under the lock).
  void Publish(TzdReadOnlyBlock* aEntry);
  // Unbinds aEntry from its fetch slot (no pin may be left).
  void Unbind(TzdReadOnlyBlock* aEntry);
  // Counts the fetches made through the table since the last time as
  // accesses of their entries.
  void TakeTouches();
  // The file hands its queue back (a failed flush); the entries that are
  // no longer needed then leave the cache.
  void RollbackUnwrittenOf(TzdBaseFile* aFile);
  // Entries whose content a failed flush took back: dropped when unused.
  std::vector<TzdReadOnlyBlock*> bmDropCandidates;

  int64_t bmTransCommitCount = 0;
  int64_t bmTransRollbackCount = 0;
  int64_t bmTransNestedCommitCount = 0;
  int64_t bmTransNestedRollbackCount = 0;
  int64_t bmTransDeadlockCount = 0;
  int64_t bmTransCorruptedCount = 0;

 private:
  friend class TzdBlockObject;

  TzdReadOnlyBlock* FindEntryLocked(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber) const;
  TzdFetchSlot& SlotOf(const TzdBaseFile* aFile, TzdBlockNumber aBlockNumber) const;
  // The published content of a block, pinned, or nil (no lock taken).
  void* FetchPublished(const TzdBaseFile* aFile, TzdBlockNumber aBlockNumber, TzdReleaseMethod& aReleaseMethod);
  // A used list over its budget, or a tracked list over the other list's.
  bool AnyOverBudget() const;
  void InsertEntry(TzdReadOnlyBlock* aEntry);
  void RemoveEntryFromIndex(TzdReadOnlyBlock* aEntry);
  // The file has no entry left.
  void ForgetEntryFile(TzdBaseFile* aFile);
  TzdBlockContainer* NewContainer();
  void DisposeContainer(TzdBlockContainer* aContainer);
  TzdScratchBlock* CheckScratchHandle(const TzdScratchBlockHandle& aHandle);
  void DropCandidates();
  // The destruction's care of files still registered; raises nothing.
  void ReleaseFilesLeft();

  // Transactions (zdsrBufferManager_Transaction.cpp).
  void CommitLevelZero(TzdBaseTransaction* aTrans, TzdFlushList* aFlushList, bool aIsWTCommit);
  // The steps of the level-0 commit: the journal records every block of
  // the transaction; once committed, the listeners are released and the
  // commit actions run.
  void JournalCommit(TzdBaseTransaction* aTrans, TzdBaseJournalEngine* aJournal);
  void RunCommitActions(TzdBaseTransaction* aTrans);
  // The journal records the spilled blocks of the transaction's files from
  // their slots, one at a time.
  void JournalSpilled(TzdBaseTransaction* aTrans, TzdBaseJournalEngine* aJournal);
  // The spilled blocks of aFile become committed entries whose content
  // stays in its slot, queued in the file.
  void CommitSpilled(TzdBaseFile* aFile);
  // The spilled blocks of aFile become pending writes queued in the file
  // (committed entries as CommitSpilled makes them while the writes of an
  // earlier commit are still pending).
  void QueueSpilled(TzdBaseFile* aFile);
  // Takes the blocks whose copy holds the committed content (the LSN
  // apart) out of the transaction, block 0 only with its whole file.
  void DropUnchangedBlocks(TzdBaseTransaction* aTrans);
  // Every file of the transaction gets a link for each snapshot that has
  // looked at one of them.
  void PropagateSnapShots(TzdBaseTransaction* aTrans);
  // Waits for the loads of the transaction's entries, loads the committed
  // contents the commit will need (before images, snapshot copies) and
  // validates every copy, so that the commit itself neither fails nor lets
  // other threads in.
  void SettleForCommit(TzdBaseTransaction* aTrans, bool aNeedBeforeImages);
  void RollbackLevel(TzdBaseTransactionLevel* aLevel, bool aCount);
  // Removes excess blocks when memory is low (forcing by the memory tests),
  // quietly (as RemoveExcessQuietly) when asked.
  void RemoveExcessWhenLow(bool aQuietly = false);
  // Removes excess blocks, forcing by the memory tests.
  void RemoveExcessByMemoryTests();
  // The memory tests after a fetch: only when the cache holds more pages
  // than at the last test, or after kzdFetchesPerMemoryTest fetches that
  // added none (memory taken elsewhere is seen within that many).
  void RemoveExcessAfterFetch();
  // The pages of every list of the memory states.
  int64_t ListPages() const;

  // The lists (zdsrBufferManager_Replacement.cpp).
  void ListAppend(TzdBlockObject* aObject, TzdCacheBlockState aState, bool aFrequent, bool aUsed);
  void ListUnlink(TzdBlockObject* aObject, TzdCacheBlockState aState, bool aFrequent, bool aUsed);
  // Pages a state uses in both of its lists, and the budget of the two.
  int64_t StateUsedPages(int aState) const {
    return static_cast<int64_t>(bmBlockListCount[aState][0][1]) + bmBlockListCount[aState][1][1];
  }
  int64_t StateBudgetPages(int aState) const {
    return static_cast<int64_t>(bmMaxPages[aState][0]) + bmMaxPages[aState][1];
  }
  // Whether a state is over budget less aSlack pages (or memory is low).
  bool StateOverBudget(TzdCacheBlockState aState, int32_t& aCountdown, int64_t aSlack = 0);
  // The pages below the budget a running pass frees the state down to.
  int64_t EvictBatchPages(TzdCacheBlockState aState) const;
  // Asks for the memory that evicting aNext reads, and for the object
  // after it in the used list of aState (a hint: nothing is changed).
  static void PrefetchForEviction(TzdBlockObject* aNext, TzdCacheBlockState aState);
  // Past the budget, and past what the last pass that freed nothing left,
  // by more than the back-off lets through.
  bool FarOverBudget(TzdCacheBlockState aState) const;
  bool ListOverBudget(TzdCacheBlockState aState, bool aFrequent, int32_t& aCountdown, int64_t aSlack);
  bool MemoryLow(TzdCacheBlockState aState);
  // Values of the statistics lines of the running cache.
  void StatsValues(TzdStringList& aList);

  // Not a spinning padlock: four threads fetching cached blocks get about
  // half the throughput with the spin (reading before swapping, pausing,
  // then yielding) that they get when they wait, and one thread the same
  // (bench/zdsrBufferManager_Cache_bench); the calls under the lock are too
  // short and too frequent for spinning threads not to crowd the owner.
  TzdPadlock bmPadlock{false, kzdsrLockRankBufferManager};
  int32_t bmLockDepth = 0;  // re-entries of the owning thread
  int32_t bmMaxRAM = 0;
  int32_t bmMaxRAMCap = kzdDefaultMaxRAMCap;
  int32_t bmMaxRAMRequested = 0;
  std::u16string bmTempDir;
  TzdBaseTempStorage* bmTempStore = nullptr;  // owned
  // The files that have entries, in the order of their first entry (what
  // the destruction looks at for files still registered); an entry keeps
  // no link for it.
  std::vector<TzdBaseFile*> bmEntryFiles;
  TzdCacheBlockState bmCacheIsColdCheckState = cbsAllocated;
  bool bmCacheIsCold = true;
  uint32_t bmChunkEmergency = 0;
  uint32_t bmPhysicalEmergency = 0;
  // The pages of the lists at the last memory test after a fetch, and the
  // fetches since that added none (RemoveExcessAfterFetch).
  int64_t bmTestedPages = -1;
  uint32_t bmUntestedFetches = 0;
  // [state][frequent][used]
  TzdBlockObject* bmBlockListHead[kzdCacheBlockStateCount][2][2] = {};
  TzdBlockObject* bmBlockListTail[kzdCacheBlockStateCount][2][2] = {};
  int32_t bmBlockListCount[kzdCacheBlockStateCount][2][2] = {};
  // [state][frequent][bulk loaded]
  int64_t bmBlockCacheHit[kzdCacheBlockStateCount][2][2] = {};
  int64_t bmBlockCacheEvict[kzdCacheBlockStateCount][2][2] = {};
  int64_t bmBulkBlockLoad = 0;
  uint32_t bmLastCheckFailed[kzdCacheBlockStateCount] = {};
  // The pages in use when the last pass freed nothing.
  int64_t bmFailedUsedPages[kzdCacheBlockStateCount] = {};
  // [state][frequent]
  int32_t bmMaxPages[kzdCacheBlockStateCount][2] = {};
  bool bmUseAllocated = false;
  TzdLSN bmCurrentLSN = 0;
  std::vector<uint8_t> bmSnapShotFlags;
  std::vector<TzdBaseTransaction*> bmSnapShotTrans;
  int32_t bmActiveSnapShotCount = 0;
  TzdBaseReplicationLog* bmReplicationLog = nullptr;  // owned
  TzdJournalFactory bmJournalFactory;
  TzdCacheMemoryProbe bmProbe;

  TzdMemoryPool bmContainerPool;
  int32_t bmContainerCount = 0;
  int32_t bmEntryCount = 0;
  int32_t bmBlockObjectCount = 0;
  // The fetch table, sized to the budget: about a slot per page of it, so
  // that a cache as large as its files finds most of their blocks published
  // (a table far smaller than the cache had nearly every fetch of a block
  // spread over a large file go through the padlock and take another
  // entry's slot). It only grows (SetMaxRAM). A table once used is never
  // freed while the buffer manager lives: readers without the lock may be
  // in it, and entries still pinned there stay bound to their slot until
  // the locked path finds them again and moves them to the current table.
  // Its slots are read all over, one per fetch: they take memory of their
  // own, on huge pages where the system gives them, so that a large table
  // does not cost an address translation miss per fetch.
  struct TzdFetchTable {
    int Bits = 0;
    TzdFetchSlot* Slots = nullptr;
    // Nil without memory.
    static std::unique_ptr<TzdFetchTable> Make(int aBits) noexcept;
    ~TzdFetchTable();
    size_t Bytes() const { return sizeof(TzdFetchSlot) << Bits; }
    bool Holds(const TzdFetchSlot* aSlot) const { return aSlot >= Slots && aSlot < Slots + (size_t{1} << Bits); }
  };
  static constexpr int kMinFetchSlotBits = 14;
  static constexpr int kMaxFetchSlotBits = 20;
  // Grows the table to the budget's size (under the lock; raises nothing:
  // without memory for a larger one the current one serves on).
  void SizeFetchTable(int64_t aBudgetPages) noexcept;
  std::vector<std::unique_ptr<TzdFetchTable>> bmFetchTables;
  std::atomic<TzdFetchTable*> bmFetchTable{nullptr};

 public:
  // The current fetch table's size (tests).
  int GetFetchSlotBits() const { return bmFetchTable.load(std::memory_order_acquire)->Bits; }

 private:
  std::unordered_set<TzdScratchBlock*> bmScratchBlocks;
  uint32_t bmScratchSequence = 0;
  bool bmRemovingExcess = false;
};

inline void TzdReadOnlyBlock::Unpublish() {
  zdAssertLockHeld(boBufferManager == nullptr || boBufferManager->HeldByThisThread(), u"zdsrBufferManager");
  if (robSlot != nullptr && (robSlot->fsWord.load(std::memory_order_relaxed) & TzdFetchSlot::kPublished) != 0) {
    robSlot->fsWord.fetch_and(~TzdFetchSlot::kPublished, std::memory_order_acq_rel);
  }
}
