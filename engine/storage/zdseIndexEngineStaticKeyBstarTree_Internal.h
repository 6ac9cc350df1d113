// What the sources of the B*-tree index engine share: the node search, the
// descent record and the set of blocks one changing operation holds.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/zdseIndexEngineStaticKeyBstarTree.h"

inline constexpr char16_t kzdBstarTreeUnit[] = u"zdseIndexEngineStaticKeyBstarTree";

// How a node search compares the search key with a slot's key, and what an
// equal key means.
enum TzdBtSearchKind : uint8_t {
  bskPlain,      // full key: equal is a match
  bskKeyRef,     // full key, then the record reference: equal pair is a match
  bskPartial,    // FieldCount / PartialLen: equal is a match
  bskFirstLast,  // partial; equal remembers the slot and goes on to Direction's side
  bskNullOnly,   // full key: equal is a match when the slot's key has no NULL, else the references decide
};

struct TzdStaticKeyBstarTreeIndexEngine::TSearch {
  TzdBtSearchKind Kind = bskPlain;
  const void* Key = nullptr;
  int64_t RefNr = 0;
  int32_t FieldCount = 0;
  int32_t PartialLen = 0;
  // bskFirstLast: -1 goes on to the left, +1 to the right, 0 matches at
  // once.
  int8_t Direction = 0;
};

// One level of a descent: the node, and the child followed (internal
// nodes) or the slot searched (the leaf).
struct TzdStaticKeyBstarTreeIndexEngine::TLevel {
  uint32_t Block = 0;
  uint32_t Pos = 0;
};

// Counts the moves of a walk from leaf to leaf: a damaged leaf chain that
// loops ends with 8961 after more moves than the index can have leaves.
class TLeafBudget {
 public:
  TLeafBudget(const TzdStaticKeyBstarTreeIndexEngine& aEngine, TzdBaseIndexHeaderAccess& aHeader)
      : lbEngine(aEngine), lbLeft(aEngine.LeafBound(aHeader)) {}
  void Moved(uint32_t aBlock) {
    if (lbLeft-- == 0) lbEngine.RaiseCorrupt(aBlock, u"leaf chain loops");
  }

 private:
  const TzdStaticKeyBstarTreeIndexEngine& lbEngine;
  uint64_t lbLeft;
};

// The blocks one insert or delete holds, all given back when it ends
// (exception paths included), and its header access for change. A block
// is fetched for change at most once per operation, so its change counter
// rises once; once it is, every use goes through the changeable pointer.
class TzdStaticKeyBstarTreeIndexEngine::TModify {
 public:
  TModify(TzdStaticKeyBstarTreeIndexEngine& aEngine, TzdBaseTransaction* aTrans);

  uint8_t* Read(uint32_t aBlock);
  uint8_t* Change(uint32_t aBlock);
  // A new node, changeable.
  uint8_t* New(uint8_t aKind, uint32_t& aBlock);
  void Free(uint32_t aBlock);

  TzdBaseIndexHeaderAccess& Header() { return *mHeader; }
  TzdBaseTransaction* Trans() const { return mTrans; }

 private:
  struct TEntry {
    uint32_t Block;
    uint8_t* Pointer;
    bool Changeable;
  };
  TEntry* Find(uint32_t aBlock);

  TzdStaticKeyBstarTreeIndexEngine& mEngine;
  TzdBaseTransaction* mTrans;
  TzdIndexHeaderAccessPtr mHeader;
  std::vector<TEntry> mEntries;
  // Declared last: released before the header access goes.
  std::vector<TzdHeldBlock> mHeld;
};
