// Building a B*-tree index over many records in one pass.
//
// The builder collects one key per record into 4 MB scratch blocks of the
// block cache (key containers), sorts each container in place when it is
// full, puts the sorted containers together into runs (containers whose key
// ranges follow each other), merges the shortest runs first, and streams the
// last merge straight into the tree builder, which writes the tree bottom-up
// and left to right: every node is created once, filled to its planned share
// and never split, and the leaves are spread evenly.
//
// What the builder keeps:
// - A container slot is the key followed, in the slot's last 8 bytes, by the
//   record reference: the key length plus 8 rounded up to 16 bytes.
// - Two different slots never compare equal: equal keys are ordered by
//   record reference where the index allows duplicates, and are a key
//   violation (9729, "BulkCreate") otherwise. Any correct sort or merge
//   compares every pair of neighbours of its output, so every violation is
//   found.
// - Only the containers being filled or merged are locked; the others stay
//   with the block cache, which may move them out of memory.
// - Nothing is written to the index before the last merge begins. A failure
//   after that leaves a partly written index: the transaction is then
//   flagged corrupted, so that it can only be rolled back.
// - The tree plan is exact: leaf and node counts follow from integer
//   arithmetic, so every total ends with the planned number of nodes on
//   every level.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"

class TzdStaticKeyBstarTreeIndexEngine;
class TzdStaticKeyBstarTreeIndexBulkBuilder;
class TzdTreeBuilder;

// ---------------------------------------------------------------------------
// The plan of a bulk-built tree

// How many keys go into each leaf and how many nodes and keys each internal
// level gets, for a total of aTotalKeys keys. A value type, so that the
// arithmetic can be checked for any total without writing a tree.
struct TzdBulkTreePlan {
  struct TLevel {
    uint32_t Nodes = 0;  // planned nodes
    uint32_t Keys = 0;   // planned keys (children - nodes)
  };

  // Keys per full leaf (l) and per full internal node (k), from the maxima.
  static uint16_t LeafFill(uint16_t aMaxLeafKeys);
  static uint16_t InternalFill(uint16_t aMaxInternalKeys);

  // The plan for aTotalKeys (> 0) keys with fills l and k.
  TzdBulkTreePlan(uint32_t aTotalKeys, uint16_t aLeafFill, uint16_t aInternalFill);

  // Whether a leaf must be closed before the next key: it holds l keys, or
  // the keys written so far over the leaves made so far reach the planned
  // keys per leaf (compared exactly).
  bool LeafDone(uint32_t aLeafCount, uint32_t aKeysWritten, uint32_t aLeavesMade) const {
    return aLeafCount >= LeafFillKeys ||
           static_cast<uint64_t>(aKeysWritten) * LeafNodes >= static_cast<uint64_t>(TotalKeys) * aLeavesMade;
  }
  // The same for a node of internal level aLevel: it holds k keys, or the
  // level's keys so far over its nodes so far exceed the planned share.
  bool NodeDone(size_t aLevel, uint32_t aNodeCount, uint32_t aKeysWritten, uint32_t aNodesMade) const {
    const TLevel& level = Levels[aLevel];
    return aNodeCount >= InternalFillKeys ||
           static_cast<uint64_t>(aKeysWritten) * level.Nodes > static_cast<uint64_t>(level.Keys) * aNodesMade;
  }

  uint32_t TotalKeys = 0;
  uint16_t LeafFillKeys = 0;
  uint16_t InternalFillKeys = 0;
  uint32_t LeafNodes = 0;
  // Level 0 just above the leaves; the last holds the root. Empty when the
  // tree is one leaf.
  std::vector<TLevel> Levels;
};

// ---------------------------------------------------------------------------
// Key containers

// One 4 MB scratch block of key slots. Made by the builder (linked at the
// head of its list, locked); filled; finished (sorted when its class asks
// for it, first and last slot copied, unlocked); locked again to be merged
// or drained.
class TzdKeyContainer : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdKeyContainer)

  // Links the new container at the head of aBulkIndexer's list (whose head
  // must be finished) with a new scratch block, locked.
  explicit TzdKeyContainer(TzdStaticKeyBstarTreeIndexBulkBuilder* aBulkIndexer);
  // Unlocks and frees the scratch block and the slot copies.
  ~TzdKeyContainer() override;

  // The key of aRecord into the next slot: 0, also when the key engine
  // leaves the record out (nothing is stored then), or the key engine's
  // error. A full container is finished first and the key goes into a new
  // container of the builder.
  uint32_t InsertKey(int64_t aRefNr, const void* aRecord);
  // A whole slot, in order, into the builder's current container of this
  // class (a full one is finished and another made).
  void InsertMergedKey(const void* aKey);

  void Lock();
  void Unlock();
  bool IsLocked() const { return kcScratchPointer != nullptr; }
  // Sorts (when NeedsSort and more than one key), copies the first and last
  // slot and unlocks; an empty container leaves the builder's list and is
  // freed (the object is gone then).
  void Finish();

  // Slot aIndex (locked, 0 <= aIndex < KeyCount: assertions).
  uint8_t* kcGetKey(int32_t aIndex) const;
  int64_t kcGetRefNr(int32_t aIndex) const;

  TzdKeyContainer* GetNext() const { return kcNext; }
  int32_t GetKeyCount() const { return kcKeyCount; }
  bool IsFull() const;
  // Copies of the lowest and highest slot (after Finish).
  const uint8_t* GetFirstKey() const { return kcFirstKey; }
  const uint8_t* GetLastKey() const { return kcLastKey; }
  // Keys arriving unordered are sorted when the container is finished.
  virtual bool NeedsSort() const { return true; }

 protected:
  friend class TzdStaticKeyBstarTreeIndexBulkBuilder;
  // A new container of this class for the same builder.
  virtual TzdKeyContainer* NewOfSameClass() const;
  void Sort();

  TzdKeyContainer* kcNext = nullptr;
  TzdStaticKeyBstarTreeIndexBulkBuilder* kcBulkIndexer = nullptr;
  TzdScratchBlockHandle kcScratchHandle;
  uint8_t* kcScratchPointer = nullptr;
  uint8_t* kcCurrentPointer = nullptr;
  int32_t kcKeyCount = 0;
  uint8_t* kcFirstKey = nullptr;
  uint8_t* kcLastKey = nullptr;
};

// A container filled from a merge: its keys arrive in order.
class TzdPreSortedKeyContainer : public TzdKeyContainer {
 public:
  ZD_CLASS_NAME(TzdPreSortedKeyContainer)
  using TzdKeyContainer::TzdKeyContainer;
  bool NeedsSort() const override { return false; }

 protected:
  TzdKeyContainer* NewOfSameClass() const override;
};

// ---------------------------------------------------------------------------
// The tree builder

// Writes the tree from keys that arrive in ascending order: the leaves with
// their chain, and each internal level as its children close.
class TzdTreeBuilder : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdTreeBuilder)

  // Opens the index header for update and plans the tree for the builder's
  // key count.
  TzdTreeBuilder(TzdStaticKeyBstarTreeIndexBulkBuilder* aBulkIndexer, TzdBaseTransaction* aTrans);
  // Gives back every node still held and the header access.
  ~TzdTreeBuilder() override;

  // A container slot (key, record reference in its last 8 bytes).
  void InsertKey(const uint8_t* aKey);
  // Checks the plan was met and sets the root.
  void Finalize();

  const TzdBulkTreePlan& GetPlan() const { return tbPlan; }
  uint16_t GetLeafNodeFirstKey() const { return tbLeafNodeFirstKey; }

 private:
  struct TLevelState {
    TzdHeldBlock Node;
    uint32_t NodeBlock = 0;
    uint32_t Nodes = 0;  // made so far
    uint32_t Keys = 0;   // written so far
  };

  // A new node (leaf or internal) in the index file; the page count rises.
  TzdHeldBlock NewNode(bool aLeaf, uint32_t& aBlockNumber);
  // (left child, right child, separator) into internal level aLevel.
  void PassUp(size_t aLevel, uint32_t aLeft, uint32_t aRight, const uint8_t* aSeparator);

  TzdStaticKeyBstarTreeIndexBulkBuilder* tbBulkIndexer = nullptr;
  TzdStaticKeyBstarTreeIndexEngine* tbIndexEngine = nullptr;
  TzdBaseTransaction* tbTrans = nullptr;
  TzdIndexHeaderAccessPtr tbIndexHeaderAccess;
  uint16_t tbInternalNodeKeyCount = 0;
  uint16_t tbLeafNodeKeyCount = 0;
  uint16_t tbLeafNodeFirstKey = 0;
  TzdHeldBlock tbCurrentLeafNode;
  uint32_t tbCurrentLeafBlock = 0;
  uint32_t tbCurrentLeafCount = 0;
  uint32_t tbCurrentLeafNodes = 0;
  uint32_t tbCurrentLeafKeys = 0;
  TzdBulkTreePlan tbPlan;
  std::vector<TLevelState> tbCurrentInternal;
  std::vector<uint8_t> tbSeparator;
};

// ---------------------------------------------------------------------------
// The bulk builder

class TzdStaticKeyBstarTreeIndexBulkBuilder : public TzdBaseIndexBulkBuilder {
 public:
  ZD_DECLARE_CLASS(TzdStaticKeyBstarTreeIndexBulkBuilder, TzdBaseIndexBulkBuilder)

  // aIndexEngine must be a B*-tree index engine (assertion) with an empty
  // index (15511).
  TzdStaticKeyBstarTreeIndexBulkBuilder(TzdBaseTransaction* aTrans, TzdBaseIndexEngine* aIndexEngine);
  // Frees every container still held.
  ~TzdStaticKeyBstarTreeIndexBulkBuilder() override;

  uint32_t InsertKey(int64_t aRefNr, const void* aRecord, TzdBaseTransaction* aTrans) override;
  // Sorts, merges and writes the tree; 0 (nothing collected: the index is
  // left as it is). A key violation raises EzdBaseBulkBuilder (9729).
  uint32_t Finalize(TzdBaseTransaction* aTrans) override;

  // -1 or 1 for two different slots; 0 only for the same slot. Equal keys
  // that the index does not allow raise the key violation.
  int CompareSlots(const uint8_t* aSlot1, const uint8_t* aSlot2) const;

  TzdBufferManager* GetBufferManager() const { return bsibbBufferManager; }
  TzdStaticKeyBstarTreeIndexEngine* GetBstarTreeEngine() const { return bsibbIndexEngine; }
  TzdKeyContainer* GetCurrentContainer() const { return bsibbCurrentContainer; }
  int32_t GetContainerCount() const { return bsibbContainerCount; }
  uint32_t GetKeyLength() const { return bsibbKeyLength; }
  int32_t GetKeysPerContainer() const { return bsibbKeysPerContainer; }
  uint32_t GetTotalKeyCount() const { return bsibbTotalKeyCount; }
  // How Finalize went: the runs it found, and the merges it made before
  // the last one (which writes the tree).
  int32_t GetRunCount() const { return bsibbRunCount; }
  int32_t GetMergeCount() const { return bsibbMergeCount; }

 private:
  friend class TzdKeyContainer;
  friend class TzdTreeBuilder;
  using TRun = std::vector<TzdKeyContainer*>;

  [[noreturn]] void RaiseKeyViolation(const uint8_t* aSlot) const;
  // Finalize's work; any failure leaves the containers for FreeAll.
  void BuildRuns(std::vector<TzdKeyContainer*>& aContainers);
  bool RunBefore(const TRun& aRun1, const TRun& aRun2) const;
  // Merges two runs (one may be empty) into the tree builder when there is
  // one, else into new pre-sorted containers; the inputs are freed as they
  // are used up.
  void Merge(TRun& aRun1, TRun& aRun2);
  void Emit(const uint8_t* aSlot);
  // The containers of the builder's list, oldest first, taken off the list.
  TRun TakeList();
  void FreeAll() noexcept;
  static void FreeRun(TRun& aRun) noexcept;

  TzdBufferManager* bsibbBufferManager = nullptr;
  TzdStaticKeyBstarTreeIndexEngine* bsibbIndexEngine = nullptr;
  TzdKeyContainer* bsibbCurrentContainer = nullptr;
  int32_t bsibbContainerCount = 0;
  uint32_t bsibbKeyLength = 0;
  int32_t bsibbKeysPerContainer = 0;
  uint32_t bsibbTotalKeyCount = 0;
  std::unique_ptr<TzdTreeBuilder, TzdFreeDeleter> bsibbTreeBuilder;
  // Finalize's runs, held here so that every container is freed whatever
  // happens.
  std::vector<TRun> bsibbRuns;
  TRun bsibbPending;
  int32_t bsibbRunCount = 0;
  int32_t bsibbMergeCount = 0;
  bool bsibbFinalized = false;
};
