// What the sources of the B*-tree index engine share: the node search, the
// one descent, the walk along the leaf chain, the resolved range and the
// set of blocks one changing operation holds.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"

inline constexpr char16_t kzdBstarTreeUnit[] = u"zdseIndexEngineStaticKeyBstarTree";

// How a node search compares the search key with a slot's key, and what an
// equal key means.
enum TzdBtSearchKind : uint8_t {
  bskPlain,      // full key: equal is a match
  bskKeyRef,     // full key, then the record reference: equal pair is a match
  bskPartial,    // FieldCount / PartialLen: equal is a match
  bskFirstLast,  // partial; equal remembers the slot and goes on to Direction's side
  bskNullOnly,   // full key: equal is a match when the slot's key has no NULL, else the references decide
  bskEdge,       // no key: the first child or slot (Direction -1) or the last (+1)
};

struct TzdStaticKeyBstarTreeIndexEngine::TSearch {
  TzdBtSearchKind Kind = bskPlain;
  const void* Key = nullptr;
  int64_t RefNr = 0;
  int32_t FieldCount = 0;
  int32_t PartialLen = 0;
  // bskFirstLast: -1 looks for the first equal key and descends to the
  // first key at or after the search key; +1 looks for the last equal key
  // and descends to the first key after it; 0 matches at once. bskEdge:
  // the side.
  int8_t Direction = 0;
};

// One level of a descent: the node, the child followed (internal nodes) or
// the slot searched (the leaf), and the node's key count.
struct TzdStaticKeyBstarTreeIndexEngine::TLevel {
  uint32_t Block = 0;
  uint32_t Pos = 0;
  uint32_t Count = 0;
};

// Where a change leaves the crack of a removed key: a leaf and a slot
// (Block kzdBtNoBlock when the index became empty).
struct TzdStaticKeyBstarTreeIndexEngine::TSpot {
  uint32_t Block = kzdBtNoBlock;
  uint32_t Item = 0;
};

// The keys of a range, resolved once: the places of its first (Low) and
// last (High) key that lie within both bounds and pass the key filter. An
// end without a bound is open (the walk runs to the end of the chain); a
// range without such a key is Empty.
struct TzdStaticKeyBstarTreeIndexEngine::TRange {
  struct TEnd {
    bool Open = true;
    uint32_t Block = 0;
    uint32_t Item = 0;
    // The entry there (a copy) and its leaf's counter and LSN (not Open
    // only).
    std::vector<uint8_t> Key;
    int64_t RefNr = 0;
    uint64_t Counter = 0;
    TzdLSN LSN = 0;
    bool At(uint32_t aBlock, uint32_t aItem) const { return !Open && Block == aBlock && Item == aItem; }
  };
  bool Empty = false;
  TEnd Low;
  TEnd High;
  // The leaf the resolve read last, still held, so that a walk's first
  // step from it (the same operation, no visit between) reads it once.
  TzdHeldBlock Leaf;
  // The far end of a walk in one direction.
  const TEnd& Far(bool aForward) const { return aForward ? High : Low; }
  const TEnd& Near(bool aForward) const { return aForward ? Low : High; }
};

// A node below half full (at position J of its parent) and the sibling it
// borrows from or merges with: the right one when J is 0, else the left.
struct TzdStaticKeyBstarTreeIndexEngine::TPair {
  uint32_t Block = 0;
  uint8_t* Node = nullptr;
  uint32_t SiblingBlock = 0;
  uint8_t* Sibling = nullptr;
  uint32_t ParentBlock = 0;
  uint32_t J = 0;
  bool NodeIsLeft() const { return J == 0; }
};

// A walk along the leaf chain that holds one leaf at a time. Every move to
// a neighbouring leaf is checked: the neighbour is a leaf with keys, it
// links back to the leaf left, its run is in order at its ends, and its
// first key in the walk's direction follows the last key of the leaf left;
// anything else raises 8961 naming the neighbour. Since keys only grow
// (shrink) along a walk, no walk comes back to a leaf it has passed, also
// when a cursor makes it one step per call.
class TzdStaticKeyBstarTreeIndexEngine::TLeafWalk {
 public:
  TLeafWalk(const TzdStaticKeyBstarTreeIndexEngine& aEngine, TzdBaseTransaction* aTrans,
            TzdBaseIndexHeaderAccess& aHeader)
      : lwEngine(aEngine), lwTrans(aTrans), lwHeader(aHeader) {}

  // Holds leaf aBlock (8961 when it is none).
  void Open(uint32_t aBlock);
  // Holds the leaf aSearch's descent from the root reaches: false on an
  // empty index.
  bool Descend(const TSearch& aSearch);
  // Moves to the next leaf (aForward) or the previous one: false at the
  // end of the chain (the walk then stays where it is).
  bool Hop(bool aForward);
  // The neighbour a hop would move to, read and checked into aLeaf (its
  // number in aBlock) without moving: false at the end of the chain.
  bool Neighbour(bool aForward, TzdHeldBlock& aLeaf, uint32_t& aBlock) const;
  // Moves to aLeaf (number aBlock), which Neighbour gave.
  void Adopt(TzdHeldBlock&& aLeaf, uint32_t aBlock) {
    lwLeaf = std::move(aLeaf);
    lwBlock = aBlock;
  }
  void Release() { lwLeaf.Release(); }
  // Hands the leaf held to the caller; the walk then holds none.
  TzdHeldBlock Take() {
    lwBlock = kzdBtNoBlock;
    return std::move(lwLeaf);
  }

  const uint8_t* Leaf() const { return lwLeaf.Get(); }
  uint32_t Block() const { return lwBlock; }
  uint32_t First() const { return zdBtFirstSlot(lwLeaf.Get()); }
  // One past the last slot of the run.
  uint32_t End() const { return First() + zdBtKeyCount(lwLeaf.Get()); }
  TzdBaseTransaction* Trans() const { return lwTrans; }
  TzdBaseIndexHeaderAccess& Header() const { return lwHeader; }

 private:
  const TzdStaticKeyBstarTreeIndexEngine& lwEngine;
  TzdBaseTransaction* lwTrans;
  TzdBaseIndexHeaderAccess& lwHeader;
  TzdHeldBlock lwLeaf;
  uint32_t lwBlock = kzdBtNoBlock;
};

template <class TRead>
const uint8_t* TzdStaticKeyBstarTreeIndexEngine::Descend(TRead&& aRead, const TSearch& aSearch, uint32_t& aBlock,
                                                         std::vector<TLevel>* aLevels) const {
  const uint8_t* node = aRead(aBlock);
  for (int32_t depth = 0; !zdBtIsLeaf(node); ++depth) {
    if (depth >= kzdBtMaxLevels) RaiseCorrupt(aBlock, u"tree too deep");
    const uint32_t pos = ChildPosition(node, aSearch);
    if (aLevels != nullptr) aLevels->push_back({aBlock, pos, zdBtKeyCount(node)});
    aBlock = TreePointer(node, pos);
    node = aRead(aBlock);
  }
  return node;
}

// The blocks one insert or delete holds, all given back when it ends
// (exception paths included), and its header access for change. A block
// is fetched for change at most once per operation, so its change counter
// rises once; once it is, every use goes through the changeable pointer.
// Its lists (held blocks, entries, the levels of its descent) are the
// engine's scratch lists, taken for the change and handed back empty with
// their capacity; a change begun while another holds them (writers are
// serialised by the table content lock, so only a nested one) starts with
// lists of its own.
class TzdStaticKeyBstarTreeIndexEngine::TModify {
 public:
  TModify(TzdStaticKeyBstarTreeIndexEngine& aEngine, TzdBaseTransaction* aTrans);
  ~TModify();
  TModify(const TModify&) = delete;
  TModify& operator=(const TModify&) = delete;

  uint8_t* Read(uint32_t aBlock);
  // aFetched (when given): whether this call fetched the block for change
  // (raising its counter) rather than finding it changeable already.
  uint8_t* Change(uint32_t aBlock, bool* aFetched = nullptr);
  // A new node, changeable.
  uint8_t* New(uint8_t aKind, uint32_t& aBlock);
  void Free(uint32_t aBlock);
  // Descends from the root to the leaf aSearch leads to, recording the way
  // in aLevels: the leaf, whose number is then in aBlock. A change almost
  // always changes the leaf it finds, so the node at the depth the last
  // descent found its leaf is fetched for change at once rather than read
  // and fetched again (a wrong guess only raises an internal node's
  // counter, as any fetch for change does). The leaf's change counter is
  // then already raised: a change that changes nothing calls LeaveLeaf.
  const uint8_t* DescendToLeaf(const TSearch& aSearch, std::vector<TLevel>& aLevels, uint32_t& aBlock) {
    aBlock = mHeader->GetIndexRoot();
    const size_t guess = mEngine.ieLeafDepth.load(std::memory_order_relaxed);
    // A change that runs several removals holds what an earlier one
    // changed: the leaf's counter was raised only if this fetch did it.
    bool raised = false;
    const uint8_t* leaf = mEngine.Descend(
        [&](uint32_t aNode) { return aLevels.size() == guess ? Change(aNode, &raised) : Read(aNode); }, aSearch,
        aBlock, &aLevels);
    mEngine.ieLeafDepth.store(aLevels.size(), std::memory_order_relaxed);
    mLeafRaised = aLevels.size() == guess && raised;
    return leaf;
  }
  // The change ends without changing the leaf aBlock DescendToLeaf found:
  // a raise of its counter by the fetch for change is taken back, so that
  // the leaf's copy holds what it held before.
  void LeaveLeaf(uint32_t aBlock);

  // The leaf the last removal of this change took its entry from, while
  // this change holds it changeable and it is still a leaf (nil after a
  // removal freed it).
  uint8_t* LastLeaf(uint32_t& aBlock) {
    aBlock = mLastLeaf;
    TEntry* e = mLastLeaf != kzdBtNoBlock ? Find(mLastLeaf) : nullptr;
    return e != nullptr && e->Changeable && zdBtIsLeaf(e->Pointer) ? e->Pointer : nullptr;
  }
  void SetLastLeaf(uint32_t aBlock) { mLastLeaf = aBlock; }

  TzdBaseIndexHeaderAccess& Header() { return *mHeader; }
  TzdBaseTransaction* Trans() const { return mTrans; }
  // An empty list for the levels of the change's descent.
  std::vector<TLevel>& Levels() { return mLevels; }

  struct TEntry {
    uint32_t Block;
    uint8_t* Pointer;
    bool Changeable;
  };

 private:
  TEntry* Find(uint32_t aBlock);

  TzdStaticKeyBstarTreeIndexEngine& mEngine;
  TzdBaseTransaction* mTrans;
  TzdIndexHeaderAccessPtr mHeader;
  std::vector<TEntry> mEntries;
  std::vector<TLevel> mLevels;
  // The leaf DescendToLeaf found was fetched for change there.
  bool mLeafRaised = false;
  uint32_t mLastLeaf = kzdBtNoBlock;
  // The engine's scratch lists taken (nil: the lists are this change's own).
  TScratch* mScratch = nullptr;
  // Declared last: released before the header access goes.
  std::vector<TzdHeldBlock> mHeld;
};

struct TzdStaticKeyBstarTreeIndexEngine::TScratch {
  std::vector<TModify::TEntry> Entries;
  std::vector<TLevel> Levels;
  std::vector<TzdHeldBlock> Held;
};
