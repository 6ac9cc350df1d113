// The default index engine ("gg8gNhmgvof"): one index kept as a B+-tree of
// fixed-size node blocks in the index's file. Every key has the key
// engine's length; leaves hold every key with the record reference of its
// record and are chained both ways; internal nodes hold copies of keys as
// separators. The root, the number of node blocks and the number of keys
// live in the index header (the indices engine's header access), not in the
// tree.
//
// Node block (little-endian; offsets from the start of the block; only the
// file's usable block size is used, so the owner field and the encryption
// reserve at the block's end are never touched):
//
//   offset  size  content
//        0     4  "ZDIH"
//        4     4  the block's own number
//        8     8  LSN (the block cache's)
//       16     8  change counter: set when the node is made (low 32 bits 0,
//                 bits 32-47 the low 16 bits of the creating transaction's
//                 LSN, bits 48-63 random), raised by one whenever the node
//                 is read for change and once more when a leaf takes a key
//       24     4  previous leaf (-1: none; -1 in internal nodes)
//       28     4  next leaf (-1: none)
//       32     2  first used slot (leaves; 0 in internal nodes)
//       34     2  key count
//       36     1  kind: 1 internal node, 2 leaf
//       37     1  low byte of the index number
//       38     2  never written
//       40     -  slots
//
// With K the key engine's key length:
// - DescKeyLength: K, rounded up to a multiple of 4 when K is above 32.
// - AddKeyRefsToKeys: the index allows duplicates and its keys are not the
//   record references themselves; the reference then follows each key in
//   internal nodes, so that equal keys are ordered by reference everywhere.
// - NodeKeyLength: DescKeyLength, + 8 with AddKeyRefsToKeys.
// - leaf pair: DescKeyLength, + 8 unless the keys are references.
// - internal pair: NodeKeyLength + 4.
// - MaxLeafNodeKeyCount = (usable - 40) div leaf pair;
//   MaxInternalNodeKeyCount = (usable - 44) div internal pair.
//
// Leaf slot i lies at 40 + i x leaf pair: the key, then the signed 64-bit
// record reference (none when the key is the reference). The keys of a leaf
// are the contiguous run of slots FirstSlot .. FirstSlot + KeyCount - 1 in
// ascending order; the run floats inside the slot array, so that an insert
// or a delete moves at most about half of it. The first NodeKeyLength bytes
// of a leaf slot are exactly an internal key.
//
// Internal node: pointer P(i) (4 bytes) at 40 + i x internal pair, key K(i)
// at 44 + i x internal pair: P(0) K(0) P(1) ... K(n-1) P(n). K(i) is a copy
// of the greatest key (with its reference under AddKeyRefsToKeys) of the
// subtree under P(i); every key under P(i+1) is greater.
//
// What the tree keeps:
// - All leaves are on one level, and the leaf chain visits them in key
//   order. A full leaf first moves keys to a sibling under the same parent
//   that is at least two keys short of full (both then about equally full);
//   only when neither has room does it split. A leaf split leaves both
//   leaves at least (max + 1) div 2 keys, an
//   internal split max div 2 and max - max div 2; a delete that brings a
//   node other than the root below (max + 1) div 2 borrows from or merges
//   with a sibling where it can.
// - The header's page count is the number of node blocks, its key count
//   the number of leaf keys; an empty index has root -1 and no pages.
// - Everything read from a node is checked before use: a kind, count, run,
//   link or depth that does not fit raises 8961 naming file and block.
// - Every move of a walk from one leaf to its neighbour checks that the
//   neighbour links back, that its run is in order at its ends and that its
//   first key (in the walk's direction) follows the last key of the leaf
//   left; so no walk, however many calls it spans, comes back to a leaf it
//   has passed, and a damaged chain ends it with 8961.
// - A path is written by one routine (the path's Place): leaf, slot,
//   position, key, reference and deleted state always together. A path on
//   the crack of a deleted key holds that key, so that it can be placed
//   again by it after its leaf changed.
// - Reading operations over a range resolve it once into the positions of
//   its first and last key (TRange) and walk by position between them: an
//   empty or inverted range is empty to every operation.
//
// The engine takes no locks: writers are serialised by the server's table
// content lock; readers use read-only fetches and local state only.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <set>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/storage/index/zdseIndexBase.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdStaticKeyBstarTreeIndexEngineException, EzdBaseIndexEngineException);

// ---------------------------------------------------------------------------
// Node layout

inline constexpr uint32_t kzdBtChangeCounter = kzdIndexBlockChangeCounter;  // 16, 64-bit
inline constexpr uint32_t kzdBtPrevLeaf = 24;                               // 32-bit
inline constexpr uint32_t kzdBtNextLeaf = 28;                               // 32-bit
inline constexpr uint32_t kzdBtFirstSlot = 32;                              // 16-bit
inline constexpr uint32_t kzdBtKeyCount = 34;                               // 16-bit
inline constexpr uint32_t kzdBtNodeKind = kzdIndexBlockKind;                // 36, 8-bit
inline constexpr uint32_t kzdBtIndexNumber = 37;                            // 8-bit
inline constexpr uint32_t kzdBtSlots = kzdIndexBlockBody;                   // 40
// Where internal keys start: after P(0).
inline constexpr uint32_t kzdBtInternalKeys = kzdBtSlots + 4;  // 44

inline constexpr uint8_t kzdBtInternal = kzdIndexBlockKindInternal;  // 1
inline constexpr uint8_t kzdBtLeaf = kzdIndexBlockKindLeaf;          // 2
// No block (a link of a leaf at an end of the chain; the root of an empty
// index).
inline constexpr uint32_t kzdBtNoBlock = 0xFFFFFFFFu;
// The deepest tree a descent follows; deeper means a damaged tree.
inline constexpr int32_t kzdBtMaxLevels = 32;

inline uint64_t zdBtChangeCounter(const uint8_t* aNode) { return zdLoadLE64(aNode + kzdBtChangeCounter); }
inline void zdBtSetChangeCounter(uint8_t* aNode, uint64_t aValue) { zdStoreLE64(aNode + kzdBtChangeCounter, aValue); }
inline uint32_t zdBtPrevLeaf(const uint8_t* aNode) { return zdLoadLE32(aNode + kzdBtPrevLeaf); }
inline void zdBtSetPrevLeaf(uint8_t* aNode, uint32_t aValue) { zdStoreLE32(aNode + kzdBtPrevLeaf, aValue); }
inline uint32_t zdBtNextLeaf(const uint8_t* aNode) { return zdLoadLE32(aNode + kzdBtNextLeaf); }
inline void zdBtSetNextLeaf(uint8_t* aNode, uint32_t aValue) { zdStoreLE32(aNode + kzdBtNextLeaf, aValue); }
inline uint32_t zdBtFirstSlot(const uint8_t* aNode) { return zdLoadLE16(aNode + kzdBtFirstSlot); }
inline void zdBtSetFirstSlot(uint8_t* aNode, uint32_t aValue) {
  zdStoreLE16(aNode + kzdBtFirstSlot, static_cast<uint16_t>(aValue));
}
inline uint32_t zdBtKeyCount(const uint8_t* aNode) { return zdLoadLE16(aNode + kzdBtKeyCount); }
inline void zdBtSetKeyCount(uint8_t* aNode, uint32_t aValue) {
  zdStoreLE16(aNode + kzdBtKeyCount, static_cast<uint16_t>(aValue));
}
inline uint8_t zdBtNodeKind(const uint8_t* aNode) { return aNode[kzdBtNodeKind]; }
inline bool zdBtIsLeaf(const uint8_t* aNode) { return aNode[kzdBtNodeKind] == kzdBtLeaf; }
inline uint8_t zdBtIndexNumber(const uint8_t* aNode) { return aNode[kzdBtIndexNumber]; }

// The sizes and counts of the nodes of one index, from the usable block
// size of its file and its key.
struct TzdBstarTreeGeometry {
  uint16_t KeyLength = 0;                  // the key engine's
  uint16_t DescKeyLength = 0;              // the key as stored
  uint16_t NodeKeyLength = 0;              // an internal key (with its reference)
  uint16_t SizeOfLeafNodeKeyPair = 0;      // a leaf slot
  uint16_t SizeOfInternalNodeKeyPair = 0;  // an internal key and the pointer after it
  uint16_t MaxLeafNodeKeyCount = 0;
  uint16_t MaxInternalNodeKeyCount = 0;
  bool AddKeyRefsToKeys = false;
  bool KeysAreRefs = false;
};

// The stored key length of a key of aKeyLength bytes.
inline uint32_t zdBtDescKeyLength(uint32_t aKeyLength) { return aKeyLength > 32 ? (aKeyLength + 3) & ~3u : aKeyLength; }
// The geometry for a file of aUsableBlockSize usable bytes per block.
// Counts that do not fit 16 bits or a node that holds fewer than three leaf
// slots or four internal keys give counts of 0 (the descriptor check
// refuses such an index before it is made).
TzdBstarTreeGeometry zdBstarTreeGeometry(uint32_t aUsableBlockSize, uint32_t aKeyLength, bool aDups,
                                         bool aKeysAreRefs);
// The usable block size a node needs for such a key: room for four
// internal keys and three leaf slots.
uint32_t zdBstarTreeNeededBlockSize(uint32_t aKeyLength, bool aAddKeyRefsToKeys, bool aKeysAreRefs);

// ---------------------------------------------------------------------------
// Index path

class TzdStaticKeyBstarTreeIndexEngine;

// A position in a B*-tree: the leaf (bpipPage) and slot (bpipItem) of the
// key the path stands on or next to, and the leaf's change counter and LSN
// when the path was set, by which a later call sees cheaply whether the
// leaf changed since.
class TzdStaticKeyBstarTreeIndexPath : public TzdBaseIndexPath {
 public:
  ZD_DECLARE_CLASS(TzdStaticKeyBstarTreeIndexPath, TzdBaseIndexPath)

  explicit TzdStaticKeyBstarTreeIndexPath(TzdBaseIndexEngine* aIndexEngine) : TzdBaseIndexPath(aIndexEngine) {}

  // The base's, then page, item, counter and LSN of another path of this
  // class.
  void Assign(const TzdPersistent* aSource) override;
  // The base's, and page, item, counter and LSN 0.
  void Clear() override;
  // The one writer of a place in the leaves: slot aItem of leaf aPage, the
  // position there (on the key, a crack next to it, or an end with page
  // and item 0), the key and reference the path holds (the slot's, or on
  // the crack of a deleted key that key's), whether that key was deleted,
  // and the leaf's change counter and LSN by which a later call sees
  // whether the leaf changed since.
  void Place(uint32_t aPage, uint32_t aItem, TzdIndexPathPosition aPosition, const void* aKey, int64_t aRefNr,
             bool aDeleted, uint64_t aIdentCounter, TzdLSN aLSN);

  uint32_t bpipPage = 0;
  uint32_t bpipItem = 0;
  uint64_t bpipIdentCounter = 0;
  TzdLSN bpipLSN = 0;
};

// ---------------------------------------------------------------------------
// Index engine

class TzdStaticKeyBstarTreeIndexEngine : public TzdBaseIndexEngine {
 public:
  ZD_DECLARE_CLASS(TzdStaticKeyBstarTreeIndexEngine, TzdBaseIndexEngine)
  using TExceptionClass = EzdStaticKeyBstarTreeIndexEngineException;

  // The base's set-up, then the geometry and slot offsets from the usable
  // block size of the index's file.
  TzdStaticKeyBstarTreeIndexEngine(TzdBaseIndicesEngine* aIndicesEngine, TzdIndexDescriptor* aIndexDescriptor,
                                   TzdKeyEnginePtr& aKeyEngine);
  ~TzdStaticKeyBstarTreeIndexEngine() override;

  // The key's check, then the block-size rule: the index file's block size
  // is raised to the first size whose usable bytes hold four internal keys
  // and three leaf slots (15494 "Maximum key size has been exceeded. Index:
  // #%d %s" when not even 64 KB do).
  static void CheckValidDescriptor(TzdIndexDescriptor* aDescriptor);

  const TzdIndexPathClassInfo& GetIndexPathClass() const override;
  void ValidateIndexPath(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath) override;
  const TzdIndexBulkBuilderClassInfo& GetBulkBuilderClass() const override;

  // --- keys (zdseIndexEngineStaticKeyBstarTree.cpp) -------------------------------
  void DeleteAllKeys(TzdBaseTransaction* aTrans) override;
  // Every node of the tree gets the index's number (the nodes of an index
  // whose number changed would otherwise fail the quick checks of paths).
  void StoreIndexNumber(TzdBaseTransaction* aTrans) override;
  bool DeleteKey(TzdBaseTransaction* aTrans, const void* aKey, int64_t aRefNr, TzdBaseIndexPath* aPath) override;
  size_t DeleteKeyRun(TzdBaseTransaction* aTrans, const uint8_t* aKeys, size_t aStride, const int64_t* aRefNrs,
                      size_t aCount) override;
  bool InsertKey(TzdBaseTransaction* aTrans, const void* aKey, int64_t aRefNr, TzdBaseIndexPath* aPath) override;
  void GetKeyCount(TzdBaseTransaction* aTrans, uint32_t& aCount) override;

  // --- positioning and iteration (zdseIndexEngineStaticKeyBstarTree_Positioning.cpp)
  bool FindKey(TzdBaseTransaction* aTrans, const void* aKey, int32_t aFieldCount, int32_t aPartialLen,
               int64_t aRefNr, TzdBaseIndexPath* aPath, TzdSearchKeyAction aAction,
               IzdFilterEngine* aKeyFilter) override;
  bool NextKey(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, IzdFilterEngine* aKeyFilter) override;
  bool PrevKey(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, IzdFilterEngine* aKeyFilter) override;
  void Iterate(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, void** aData, const TzdKeyIterator& aKeyIterator,
               const TzdRecordIterator& aRecIterator, void* aCookie, const TzdRangeInfo& aRangeStart,
               const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter) override;
  void IterateBackward(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, void** aData,
                       const TzdKeyIterator& aKeyIterator, const TzdRecordIterator& aRecIterator, void* aCookie,
                       const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter,
                       IzdFilterEngine* aKeyFilter) override;
  uint32_t RecNoGet(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, const TzdRangeInfo& aRangeStart,
                    const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter,
                    uint32_t& aRecNo, bool aFlipOrder) override;
  uint32_t RecNoGetBackward(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, const TzdRangeInfo& aRangeStart,
                            const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter,
                            uint32_t& aRecNo);
  uint32_t RecNoSet(TzdBaseTransaction* aTrans, uint32_t aRecNo, TzdBaseIndexPath* aPath,
                    const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter,
                    IzdFilterEngine* aKeyFilter, bool aFlipOrder) override;
  uint32_t RecNoSetBackward(TzdBaseTransaction* aTrans, uint32_t aRecNo, TzdBaseIndexPath* aPath,
                            const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter,
                            IzdFilterEngine* aKeyFilter);
  uint32_t EstimateRecordCount(TzdBaseTransaction* aTrans, const TzdRangeInfo& aRangeStart,
                               const TzdRangeInfo& aRangeEnd, uint32_t& aRecordCount, bool aFlipOrder) override;

  // --- geometry and slot addressing (for the tree's own builders and checks) ---
  const TzdBstarTreeGeometry& GetGeometry() const { return ieGeometry; }
  uint16_t GetNodeKeyLength() const { return ieGeometry.NodeKeyLength; }
  uint16_t GetDescKeyLength() const { return ieGeometry.DescKeyLength; }
  uint16_t GetMaxLeafNodeKeyCount() const { return ieGeometry.MaxLeafNodeKeyCount; }
  uint16_t GetMaxInternalNodeKeyCount() const { return ieGeometry.MaxInternalNodeKeyCount; }
  uint16_t GetSizeOfLeafNodeKeyPair() const { return ieGeometry.SizeOfLeafNodeKeyPair; }
  uint16_t GetSizeOfInternalNodeKeyPair() const { return ieGeometry.SizeOfInternalNodeKeyPair; }
  bool GetAddKeyRefsToKeys() const { return ieGeometry.AddKeyRefsToKeys; }
  TzdBaseRecordEngine* GetRecordEngine() const { return ieRecordEngine; }
  // The usable bytes per block of the index's file.
  uint32_t GetUsableBlockSize() const { return ieUsableBlockSize; }

  // Leaf slot aSlot (0 .. MaxLeafNodeKeyCount - 1): its key, and its record
  // reference (the key itself when the keys are references).
  uint8_t* LeafKey(uint8_t* aNode, uint32_t aSlot) const { return aNode + ieLeafNodeKeyOffset[aSlot]; }
  const uint8_t* LeafKey(const uint8_t* aNode, uint32_t aSlot) const { return aNode + ieLeafNodeKeyOffset[aSlot]; }
  int64_t LeafRef(const uint8_t* aNode, uint32_t aSlot) const {
    return static_cast<int64_t>(zdLoadLE64(aNode + ieLeafNodeKeyRefOffset[aSlot]));
  }
  // Writes key and reference into slot aSlot (the reference only unless the
  // keys are references).
  void SetLeafSlot(uint8_t* aNode, uint32_t aSlot, const void* aKey, int64_t aRefNr) const;
  // Internal key K(i) (0 .. MaxInternalNodeKeyCount - 1), its reference
  // (with AddKeyRefsToKeys), and pointer P(i) (0 .. MaxInternalNodeKeyCount).
  uint8_t* InternalKey(uint8_t* aNode, uint32_t aIndex) const { return aNode + ieInternalNodeKeyOffset[aIndex]; }
  const uint8_t* InternalKey(const uint8_t* aNode, uint32_t aIndex) const {
    return aNode + ieInternalNodeKeyOffset[aIndex];
  }
  int64_t InternalRef(const uint8_t* aNode, uint32_t aIndex) const {
    return static_cast<int64_t>(zdLoadLE64(aNode + ieInternalNodeKeyRefOffset[aIndex]));
  }
  uint32_t TreePointer(const uint8_t* aNode, uint32_t aIndex) const {
    return zdLoadLE32(aNode + ieTreePointerOffset[aIndex]);
  }
  void SetTreePointer(uint8_t* aNode, uint32_t aIndex, uint32_t aBlock) const {
    zdStoreLE32(aNode + ieTreePointerOffset[aIndex], aBlock);
  }
  uint32_t LeafNodeKeyOffset(uint32_t aSlot) const { return ieLeafNodeKeyOffset[aSlot]; }
  uint32_t InternalNodeKeyOffset(uint32_t aIndex) const { return ieInternalNodeKeyOffset[aIndex]; }
  uint32_t TreePointerOffset(uint32_t aIndex) const { return ieTreePointerOffset[aIndex]; }

  // --- nodes -------------------------------------------------------------------------
  // Node aBlock as aTrans sees it (for change when aForChange, which raises
  // its change counter), read with zdReadIndexBlock through the index's
  // block access (no file header is needed) and checked: its kind, count
  // and run must fit the geometry (8961 otherwise).
  TzdHeldBlock ReadNode(TzdBaseTransaction* aTrans, uint32_t aBlock, bool aForChange) const;
  // A new node of kind aKind (kzdBtLeaf or kzdBtInternal) in aTrans: empty,
  // no links, its change counter initialised; the header's page count rises
  // by one. aHeader must be for change.
  TzdHeldBlock NewNode(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader, uint8_t aKind) const;
  // Gives node aBlock back to the file; the page count falls by one unless
  // aKeepPageCount.
  void FreeNode(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader, uint32_t aBlock,
                bool aKeepPageCount = false) const;
  // 8961 naming the index file and aBlock.
  [[noreturn]] void RaiseCorrupt(uint32_t aBlock, const char16_t* aWhat) const;
  // The order of two leaf entries: by key, then by record reference.
  int CompareEntries(const void* aKey1, int64_t aRefNr1, const void* aKey2, int64_t aRefNr2) const;

 private:
  struct TSearch;
  struct TLevel;
  struct TSpot;
  struct TRange;
  struct TPair;
  class TModify;
  class TLeafWalk;

  // --- searching a node ---
  // The binary search of aNode's run for aSearch: the match's slot (aFound)
  // or the position of the first greater key.
  uint32_t SearchNode(const uint8_t* aNode, const TSearch& aSearch, bool& aFound) const;
  int CompareSlot(const uint8_t* aNode, uint32_t aSlot, const TSearch& aSearch) const;
  // Two internal keys, by key and (with AddKeyRefsToKeys) reference.
  int CompareNodeKeys(const uint8_t* aLeft, const uint8_t* aRight) const;
  // The search for one entry: by key and, where references are part of
  // the keys, by reference.
  TSearch EntrySearch(const void* aKey, int64_t aRefNr) const;

  // --- descending ---
  // The one descent from node aBlock (the root) to a leaf: at each internal
  // node it follows the child aSearch leads to (ChildPosition), records the
  // node, that child and the node's key count in aLevels when given, and
  // stops a tree deeper than kzdBtMaxLevels with 8961. aRead(block) answers
  // the node's bytes and keeps them held as long as the caller needs.
  // Answers the leaf; its number is then in aBlock.
  template <class TRead>
  const uint8_t* Descend(TRead&& aRead, const TSearch& aSearch, uint32_t& aBlock, std::vector<TLevel>* aLevels) const;
  // The child of internal node aNode that aSearch leads to.
  uint32_t ChildPosition(const uint8_t* aNode, const TSearch& aSearch) const;

  // --- changing ---
  // The insert into an empty index: the root leaf with the key in its middle
  // slot.
  void InsertFirstKey(TModify& aModify, const void* aKey, int64_t aRefNr, TzdStaticKeyBstarTreeIndexPath* aPath);
  // Whether an index whose keys without NULLs are unique already holds
  // aSearch's key in the neighbouring leaf the insertion slot aPos of aLeaf
  // borders on.
  bool NeighbourHoldsKey(TModify& aModify, const uint8_t* aLeaf, uint32_t aPos, const TSearch& aSearch);
  void InsertIntoLeaf(uint8_t* aLeaf, uint32_t aSlot, const void* aKey, int64_t aRefNr, uint32_t& aPlacedAt) const;
  // Makes room in the full leaf aBlock (at level aLevels.size()) by moving
  // keys to a sibling under the same parent (the right one first) that is
  // at least two keys short of full, and inserts the key at insertion slot
  // aPos into the leaf it belongs to: false when neither sibling has room
  // (or the leaf is the root). Both leaves end about equally far from full,
  // so that random inserts fill leaves better than splits alone.
  bool ShiftToSibling(TModify& aModify, const std::vector<TLevel>& aLevels, uint32_t aBlock, uint32_t aPos,
                      const void* aKey, int64_t aRefNr, TzdStaticKeyBstarTreeIndexPath* aPath);
  // Splits the full leaf aBlock (at level aLevels.size()) and inserts the
  // key at insertion slot aPos into the half it belongs to. A key past the
  // last key of the index goes alone to the new leaf instead (an append:
  // the full leaf stays full, and so do the nodes above it that split).
  void SplitLeaf(TModify& aModify, std::vector<TLevel>& aLevels, uint32_t aBlock, uint32_t aPos, const void* aKey,
                 int64_t aRefNr, TzdStaticKeyBstarTreeIndexPath* aPath);
  // Inserts the separator between the nodes aLeft and aRight (new) into
  // their parent at aLevels[aLevel], splitting full nodes on the way up;
  // aAppend: aRight is the last node of its level.
  void InsertSeparator(TModify& aModify, std::vector<TLevel>& aLevels, int32_t aLevel, const uint8_t* aSeparator,
                       uint32_t aLeft, uint32_t aRight, bool aAppend);
  // Removes slot aSlot of the node at aLevels[aLevel]; aSpot (the leaf level
  // only) follows the crack where the slot was through the moves that
  // rebalancing makes.
  void RemoveSlot(TModify& aModify, std::vector<TLevel>& aLevels, int32_t aLevel, uint32_t aSlot, TSpot* aSpot);
  // Finds the entry and removes it inside aModify: false when it is not in
  // the index. aRemoved (when given) and aRemovedRef get the entry as it
  // was stored, aSpot the crack where it was.
  bool RemoveEntry(TModify& aModify, const void* aKey, int64_t aRefNr, std::vector<uint8_t>* aRemoved,
                   int64_t& aRemovedRef, TSpot& aSpot);
  // After a leaf lost its greatest key aRemoved: the separator that copied
  // it follows the leaf's new last key.
  void FollowLastKey(TModify& aModify, std::vector<TLevel>& aLevels, int32_t aLevel, const uint8_t* aLeaf,
                     const uint8_t* aRemoved);
  void Rebalance(TModify& aModify, std::vector<TLevel>& aLevels, int32_t aLevel, TSpot* aSpot);
  void CollapseRoot(TModify& aModify, uint32_t aBlock, TSpot* aSpot);
  void BorrowLeafKeys(TModify& aModify, const TPair& aPair, TSpot* aSpot);
  void MergeLeaves(TModify& aModify, std::vector<TLevel>& aLevels, int32_t aLevel, const TPair& aPair, TSpot* aSpot);
  void RotateInternalKey(TModify& aModify, const TPair& aPair);
  void MergeInternalNodes(TModify& aModify, std::vector<TLevel>& aLevels, int32_t aLevel, const TPair& aPair);
  void MoveLeafRun(uint8_t* aLeaf, uint32_t aNewFirst, uint32_t aLeafBlock, TSpot* aSpot) const;
  void FreeSubtree(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader, uint32_t aBlock, int32_t aDepth,
                   std::set<uint32_t>& aFreed);

  // --- positioning ---
  // aLeaf (when given) gets the leaf the path ends in, still held (empty
  // when the path ends at an end of the index).
  bool PositionSearch(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader, IzdFilterEngine* aKeyFilter,
                      TzdSearchKeyAction aAction, TzdStaticKeyBstarTreeIndexPath& aPath, int64_t aRefNr,
                      const void* aKey, TzdHeldBlock* aLeaf = nullptr);
  // Descends by aSearch and searches the leaf, leaving aWalk on it: the
  // slot found (aFound) or the insertion slot. An upper search (first-or-
  // last to the right) whose leaf holds only greater keys finds an equal
  // key at the end of the previous leaf, and then leaves aWalk there.
  uint32_t SearchLeaf(TLeafWalk& aWalk, const TSearch& aSearch, bool& aFound);
  // Places aPath by one bound of a range, under the bound's own comparison
  // settings: a lower bound (aLower) on the first key at or after it (after
  // it when exclusive), an upper bound on the last key at or before it.
  bool SearchBound(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader, IzdFilterEngine* aKeyFilter,
                   const TzdRangeInfo& aBound, bool aLower, TzdStaticKeyBstarTreeIndexPath& aPath,
                   TzdHeldBlock* aLeaf = nullptr);
  // NextKey (aForward) and PrevKey: one step from where the path is.
  bool StepKey(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, IzdFilterEngine* aKeyFilter, bool aForward);
  // StepKey's common case without the index header: the path's leaf is as
  // it was when the path was placed and the next key the active key filter
  // aKeyFilter passes is its neighbour in that leaf. False, the path
  // untouched, for every other case; aLeaf then holds the leaf when the
  // path fits it (Validate's quick check would keep it).
  bool StepInLeaf(TzdBaseTransaction* aTrans, TzdStaticKeyBstarTreeIndexPath& aPath, IzdFilterEngine* aKeyFilter,
                  bool aForward, TzdHeldBlock& aLeaf);
  // One step along the leaf chain (aForward or backward) to the next key
  // the key filter passes; false at the end (the path then at EOF or BOF).
  // aMovedLeaf: whether the step went to another leaf. aLeaf (when given):
  // a leaf this operation read just before, used instead of reading the
  // path's leaf again when it is that leaf; it gets the leaf the step ends
  // on (empty after a step that ends at an end).
  bool Step(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader, TzdStaticKeyBstarTreeIndexPath& aPath,
            IzdFilterEngine* aKeyFilter, bool aForward, bool* aMovedLeaf = nullptr, TzdHeldBlock* aLeaf = nullptr);
  // aPath on slot aSlot of leaf aLeaf (number aBlock): on the key, or on a
  // crack next to it, holding the slot's key and reference.
  void PlaceOnSlot(TzdStaticKeyBstarTreeIndexPath& aPath, const uint8_t* aLeaf, uint32_t aBlock, uint32_t aSlot,
                   TzdIndexPathPosition aPosition = ippOnKey) const;
  // aPath on the crack at insertion slot aSlot: before it inside the run,
  // after the last key past it.
  void PlaceAtInsertion(TzdStaticKeyBstarTreeIndexPath& aPath, const uint8_t* aLeaf, uint32_t aBlock,
                        uint32_t aSlot) const;
  // aLeaf (when given) gets the path's leaf as the quick check read it
  // (empty after the full check).
  void Validate(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader, TzdStaticKeyBstarTreeIndexPath& aPath,
                TzdHeldBlock* aLeaf = nullptr);
  // The path's leaf untouched, or repaired within it: true (the leaf then
  // in aLeaf when given); false sends the path to the full check.
  bool QuickCheck(TzdBaseTransaction* aTrans, TzdStaticKeyBstarTreeIndexPath& aPath, TzdHeldBlock* aLeaf = nullptr);
  // Leaf aBlock as a read of this transaction finds it, when it is a leaf
  // of this index; empty otherwise (a block freed and made another
  // engine's, or past the file's end, is no error here).
  TzdHeldBlock PeekLeaf(TzdBaseTransaction* aTrans, uint32_t aBlock) const;
  // The path's leaf, when it is one of this index with a sane key count
  // that the path's slot can be checked in (not the crack a deleted last
  // key left before a next leaf); empty otherwise.
  TzdHeldBlock CheckableLeaf(TzdBaseTransaction* aTrans, const TzdStaticKeyBstarTreeIndexPath& aPath) const;
  // The leaf of the last insert, when it is unchanged since and aSearch's
  // key (not in it) lies inside it, with no neighbour to look at: strictly
  // between its first and last keys, or past one end of the run where the
  // leaf is the first or the last. Its number goes to aBlock, the
  // insertion slot to aPos.
  bool HintedLeaf(TzdBaseTransaction* aTrans, const TSearch& aSearch, uint32_t& aBlock, uint32_t& aPos) const;
  // Leaf aBlock for the next insert's HintedLeaf, when the key just put at
  // slot aPlacedAt begins or ends its run (else no leaf).
  void NoteInsertLeaf(uint32_t aBlock, const uint8_t* aLeaf, uint32_t aPlacedAt);
  // The full check: the path placed again by its key and reference.
  void Replace(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader, TzdStaticKeyBstarTreeIndexPath& aPath);
  // The key of a path that has none, built from its record.
  void RebuildKey(TzdBaseTransaction* aTrans, TzdStaticKeyBstarTreeIndexPath& aPath);

  // --- ranges ---
  // The first and last key of a range that pass the key filter, as places
  // in the leaves (TRange). A low bound that falls inside the leaf of the
  // last key is searched there rather than from the root.
  TRange ResolveRange(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader, IzdFilterEngine* aKeyFilter,
                      const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd);
  // Walks aPath over aRange key by key, from its near end in the walk's
  // direction (aForward or backward) to its far end, handing each key to
  // aVisit with the path on it; ends after the far end, at the end of the
  // chain, or when aVisit answers false (then false). With aCheckTimeout,
  // the deadline is checked at every move to another leaf. The first step
  // takes the leaf the range left held (TRange::Leaf); no leaf is held
  // while aVisit runs.
  template <class TVisit>
  bool WalkRange(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader, TzdStaticKeyBstarTreeIndexPath& aPath,
                 TRange& aRange, bool aForward, bool aCheckTimeout, TVisit&& aVisit);
  // The same over whole leaves: aTake(leaf, block, slot, count) is offered
  // the range's keys in one leaf from the walk's slot on, in the walk's
  // direction, and answers false to end the walk.
  template <class TTake>
  void WalkRangeLeaves(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader, TRange& aRange, bool aForward,
                       TTake&& aTake);
  void IterateRange(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, void** aData,
                    const TzdKeyIterator& aKeyIterator, const TzdRecordIterator& aRecIterator, void* aCookie,
                    const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter,
                    IzdFilterEngine* aKeyFilter, bool aForward);
  // Hands the path's key and record to the iterators: false ends the
  // iteration.
  // aHeld keeps the data block of the last record read for the next one.
  bool VisitKey(TzdBaseTransaction* aTrans, TzdStaticKeyBstarTreeIndexPath& aPath, void** aData,
                const TzdKeyIterator& aKeyIterator, const TzdRecordIterator& aRecIterator, void* aCookie,
                IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter, TzdRecordWalkBlock& aHeld);
  // Whether the path's key (and record) pass the filters.
  bool Counts(TzdBaseTransaction* aTrans, TzdStaticKeyBstarTreeIndexPath& aPath, IzdFilterEngine* aFilter,
              IzdFilterEngine* aKeyFilter, TzdRecordWalkBlock& aHeld);
  uint32_t CheckPathInRange(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                            TzdStaticKeyBstarTreeIndexPath& aPath, const TzdRangeInfo& aRangeStart,
                            const TzdRangeInfo& aRangeEnd);
  uint32_t CountTo(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, const TzdRangeInfo& aRangeStart,
                   const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter,
                   uint32_t& aRecNo, bool aForward);
  uint32_t MoveTo(TzdBaseTransaction* aTrans, uint32_t aRecNo, TzdBaseIndexPath* aPath,
                  const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter,
                  IzdFilterEngine* aKeyFilter, bool aForward);
  TzdStaticKeyBstarTreeIndexPath& OwnPath(TzdBaseIndexPath* aPath) const;

  TzdBaseRecordEngine* ieRecordEngine = nullptr;
  TzdBstarTreeGeometry ieGeometry;
  uint32_t ieUsableBlockSize = 0;
  // Slot offsets, computed once.
  std::vector<uint32_t> ieInternalNodeKeyOffset;     // MaxInternalNodeKeyCount + 1
  std::vector<uint32_t> ieInternalNodeKeyRefOffset;  // MaxInternalNodeKeyCount + 1
  std::vector<uint32_t> ieTreePointerOffset;         // MaxInternalNodeKeyCount + 2
  std::vector<uint32_t> ieLeafNodeKeyOffset;         // MaxLeafNodeKeyCount + 1
  std::vector<uint32_t> ieLeafNodeKeyRefOffset;      // MaxLeafNodeKeyCount + 1
  // The lists of one change, kept between changes so that an insert or a
  // delete allocates none (see TModify); nil while a change holds them.
  struct TScratch;
  struct TScratchDeleter {
    void operator()(TScratch* aScratch) const;
  };
  std::unique_ptr<TScratch, TScratchDeleter> ieScratchOwned;
  std::atomic<TScratch*> ieScratch{nullptr};
  // The depth at which the last change's descent found its leaf (a guess
  // for the next one; see TModify::DescendToLeaf).
  std::atomic<size_t> ieLeafDepth{0};
  // The leaf the last insert put its key in (a run of ascending or
  // descending keys goes to the same leaf until it splits), with its change counter and LSN as
  // the insert left them; any change of the leaf since, or a node freed,
  // and the next insert descends (HintedLeaf).
  mutable std::atomic<uint32_t> ieInsertLeaf{kzdBtNoBlock};
  mutable std::atomic<uint64_t> ieInsertLeafCounter{0};
  mutable std::atomic<TzdLSN> ieInsertLeafLSN{0};
  // ResolveRange's scratch path, kept for the next range (nil while a
  // resolve uses it; a resolve that finds none makes its own).
  struct TSparePath {
    std::atomic<TzdBaseIndexPath*> Path{nullptr};
    TSparePath() = default;
    TSparePath(const TSparePath&) = delete;
    TSparePath& operator=(const TSparePath&) = delete;
    ~TSparePath();
  };
  TSparePath ieSparePath;
  // The spare path lent for one resolve (a new one when another holds it),
  // given back on every way out unless another was given back meanwhile.
  class TSparePathLoan {
   public:
    explicit TSparePathLoan(TzdStaticKeyBstarTreeIndexEngine& aEngine);
    ~TSparePathLoan();
    TSparePathLoan(const TSparePathLoan&) = delete;
    TSparePathLoan& operator=(const TSparePathLoan&) = delete;
    TzdBaseIndexPath* Get() const { return fPath.get(); }

   private:
    TSparePath& fSpare;
    TzdIndexPathPtr fPath;
  };
};

void zdseIndexEngineStaticKeyBstarTreeStartup();
void zdseIndexEngineStaticKeyBstarTreeShutdown();
extern const TzdUnit zdseIndexEngineStaticKeyBstarTreeUnit;
