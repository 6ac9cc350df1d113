// The reading side of the B*-tree: placing a path with a search action,
// stepping along the leaf chain, validating a path after the tree may have
// changed, iterating over ranges, record numbers and the record count
// estimate.
//
// What holds here:
// - Every move from leaf to leaf goes through TLeafWalk, whose checks end a
//   walk over a damaged chain with 8961 (see the engine's header).
// - A search that must end past the keys equal to its key (the first key
//   greater, the last key smaller, the first or last of the equal keys)
//   descends to that bound directly: the nodes of one descent and at most
//   one neighbouring leaf are read, however many duplicates there are.
// - Operations over a range resolve it once (ResolveRange) and walk by
//   position from one of its ends to the other; a walk never stops by a
//   record reference, and an empty or inverted range is empty to all.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"
#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree_Internal.h"
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"

namespace {

// A filter that is absent or switched off passes everything.
IzdFilterEngine* Active(IzdFilterEngine* aFilter) {
  return aFilter != nullptr && aFilter->GetActive() ? aFilter : nullptr;
}

// Both bounds inclusive, over the same whole fields, of keys that compare
// equal: the range of one key. Cut text is left out, as its comparison
// need not follow the index order.
bool SameInclusiveBounds(const TzdBaseKeyEngine* aKeys, const TzdRangeInfo& aStart, const TzdRangeInfo& aEnd) {
  return aStart.riValid && aEnd.riValid && !aStart.riExclusive && !aEnd.riExclusive && aStart.riPartitial == 0 &&
         aEnd.riPartitial == 0 && aStart.riFieldCount == aEnd.riFieldCount && aStart.riKey != nullptr &&
         aEnd.riKey != nullptr && aKeys->CompareKey(aStart.riKey, aEnd.riKey, aStart.riFieldCount, 0) == 0;
}

// Where an action not finding its key steps with the key filter.
bool StepsForward(TzdSearchKeyAction aAction) {
  return aAction == skaGreaterEqual || aAction == skaGreater || aAction == skaAnyGreaterEqual ||
         aAction == skaAnyGreater;
}
bool StepsBackward(TzdSearchKeyAction aAction) {
  return aAction == skaSmallerEqual || aAction == skaSmaller || aAction == skaAnySmallerEqual ||
         aAction == skaAnySmaller;
}
// The actions that stay on whichever equal key the search meets first.
bool StaysOnAny(TzdSearchKeyAction aAction) {
  return aAction == skaAnyEqual || aAction == skaAnyGreaterEqual || aAction == skaAnySmallerEqual;
}
// Of the keys equal to the search key, the actions that end by the first
// one (the others by the last one).
bool BoundsAtFirst(TzdSearchKeyAction aAction) {
  return aAction == skaEqualFirst || aAction == skaGreaterEqual || aAction == skaSmaller || aAction == skaAnySmaller;
}
// Having found equal keys, the actions that go on forward from that bound.
bool LeavesBoundForward(TzdSearchKeyAction aAction) {
  return aAction == skaEqualFirst || aAction == skaGreaterEqual || aAction == skaGreater || aAction == skaAnyGreater;
}

// The transaction locked for an iteration.
class TTransLock {
 public:
  explicit TTransLock(TzdBaseTransaction* aTrans) : tlTrans(aTrans) {
    if (tlTrans != nullptr) tlTrans->Lock();
  }
  ~TTransLock() {
    if (tlTrans != nullptr) tlTrans->Unlock();
  }
  TTransLock(const TTransLock&) = delete;
  TTransLock& operator=(const TTransLock&) = delete;

 private:
  TzdBaseTransaction* tlTrans;
};

// The comparison settings of a header access for one search, restored
// afterwards.
class TCompareScope {
 public:
  TCompareScope(TzdBaseIndexHeaderAccess& aHeader, int32_t aFieldCount, int32_t aPartialLen)
      : csHeader(aHeader), csFieldCount(aHeader.GetFieldCount()), csPartialLen(aHeader.GetPartialLen()) {
    aHeader.SetCompareDate(aFieldCount, aPartialLen);
  }
  ~TCompareScope() { csHeader.SetCompareDate(csFieldCount, csPartialLen); }
  TCompareScope(const TCompareScope&) = delete;
  TCompareScope& operator=(const TCompareScope&) = delete;

 private:
  TzdBaseIndexHeaderAccess& csHeader;
  int32_t csFieldCount;
  int32_t csPartialLen;
};

}  // namespace

// ---------------------------------------------------------------------------
// The walk along the leaf chain

void TzdStaticKeyBstarTreeIndexEngine::TLeafWalk::Open(uint32_t aBlock) {
  lwLeaf = lwEngine.ReadNode(lwTrans, aBlock, false);
  if (!zdBtIsLeaf(lwLeaf.Get())) lwEngine.RaiseCorrupt(aBlock, u"path into an internal node");
  lwBlock = aBlock;
}

bool TzdStaticKeyBstarTreeIndexEngine::TLeafWalk::Descend(const TSearch& aSearch) {
  uint32_t block = lwHeader.GetIndexRoot();
  if (block == kzdBtNoBlock) return false;
  TzdHeldBlock held;
  lwEngine.Descend(
      [&](uint32_t aNode) -> const uint8_t* {
        held = lwEngine.ReadNode(lwTrans, aNode, false);
        return held.Get();
      },
      aSearch, block, nullptr);
  Adopt(std::move(held), block);
  return true;
}

bool TzdStaticKeyBstarTreeIndexEngine::TLeafWalk::Neighbour(bool aForward, TzdHeldBlock& aLeaf,
                                                            uint32_t& aBlock) const {
  const uint8_t* here = lwLeaf.Get();
  const uint32_t next = aForward ? zdBtNextLeaf(here) : zdBtPrevLeaf(here);
  if (next == kzdBtNoBlock) return false;
  aLeaf = lwEngine.ReadNode(lwTrans, next, false);
  const uint8_t* there = aLeaf.Get();
  if (!zdBtIsLeaf(there)) lwEngine.RaiseCorrupt(next, u"leaf link to an internal node");
  const uint32_t count = zdBtKeyCount(there);
  if (count == 0) lwEngine.RaiseCorrupt(next, u"empty leaf");
  if ((aForward ? zdBtPrevLeaf(there) : zdBtNextLeaf(there)) != lwBlock) {
    lwEngine.RaiseCorrupt(next, u"leaf does not link back");
  }
  const auto compare = [&](const uint8_t* aLeft, uint32_t aLeftSlot, const uint8_t* aRight, uint32_t aRightSlot) {
    return lwEngine.CompareEntries(lwEngine.LeafKey(aLeft, aLeftSlot), lwEngine.LeafRef(aLeft, aLeftSlot),
                                   lwEngine.LeafKey(aRight, aRightSlot), lwEngine.LeafRef(aRight, aRightSlot));
  };
  const uint32_t first = zdBtFirstSlot(there);
  const uint32_t last = first + count - 1;
  bool ordered = compare(there, first, there, last) <= 0;
  if (const uint32_t hereCount = zdBtKeyCount(here); ordered && hereCount > 0) {
    const uint32_t hereFirst = zdBtFirstSlot(here);
    ordered = aForward ? compare(here, hereFirst + hereCount - 1, there, first) < 0
                       : compare(there, last, here, hereFirst) < 0;
  }
  if (!ordered) lwEngine.RaiseCorrupt(next, u"leaf keys out of order with the leaf before");
  aBlock = next;
  return true;
}

bool TzdStaticKeyBstarTreeIndexEngine::TLeafWalk::Hop(bool aForward) {
  TzdHeldBlock leaf;
  uint32_t block = 0;
  if (!Neighbour(aForward, leaf, block)) return false;
  Adopt(std::move(leaf), block);
  return true;
}

// ---------------------------------------------------------------------------
// Positioning search and steps

void TzdStaticKeyBstarTreeIndexEngine::PlaceAtInsertion(TzdStaticKeyBstarTreeIndexPath& aPath, const uint8_t* aLeaf,
                                                        uint32_t aBlock, uint32_t aSlot) const {
  const uint32_t end = zdBtFirstSlot(aLeaf) + zdBtKeyCount(aLeaf);
  if (aSlot < end) {
    PlaceOnSlot(aPath, aLeaf, aBlock, aSlot, ippOnCrackBefore);
  } else {
    PlaceOnSlot(aPath, aLeaf, aBlock, end - 1, ippOnCrackAfter);
  }
}

uint32_t TzdStaticKeyBstarTreeIndexEngine::SearchLeaf(TLeafWalk& aWalk, const TSearch& aSearch, bool& aFound) {
  aFound = false;
  aWalk.Descend(aSearch);
  if (aWalk.End() == aWalk.First()) RaiseCorrupt(aWalk.Block(), u"empty leaf");
  const uint32_t pos = SearchNode(aWalk.Leaf(), aSearch, aFound);
  if (aFound || aSearch.Kind != bskFirstLast || aSearch.Direction <= 0 || pos != aWalk.First()) return pos;
  // The descent went to the first key after the last equal separator: the
  // last equal key, if any, ends the leaf before.
  TzdHeldBlock previous;
  uint32_t previousBlock = 0;
  if (!aWalk.Neighbour(false, previous, previousBlock)) return pos;
  const uint32_t last = zdBtFirstSlot(previous.Get()) + zdBtKeyCount(previous.Get()) - 1;
  if (CompareSlot(previous.Get(), last, aSearch) != 0) return pos;
  aWalk.Adopt(std::move(previous), previousBlock);
  aFound = true;
  return last;
}

bool TzdStaticKeyBstarTreeIndexEngine::PositionSearch(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                                      IzdFilterEngine* aKeyFilter, TzdSearchKeyAction aAction,
                                                      TzdStaticKeyBstarTreeIndexPath& aPath, int64_t aRefNr,
                                                      const void* aKey, TzdHeldBlock* aLeaf) {
  if (aLeaf != nullptr) aLeaf->Release();
  const int32_t f = aHeader.GetFieldCount();
  const int32_t p = aHeader.GetPartialLen();
  TSearch search;
  search.Key = aKey;
  search.RefNr = aRefNr;
  search.FieldCount = f;
  search.PartialLen = p;
  const bool keyRef = ieGeometry.AddKeyRefsToKeys && aRefNr != 0 && f == 0 && p == 0;
  // Whether an equal key found is not yet the place: the action ends by
  // the first or the last of the keys equal to it (under f and p). In an
  // index without duplicates a key equal over all its fields is the only
  // one, as over the whole key (f 0), unless a key filter may pass over it.
  const bool wholeKey = p == 0 && (f == 0 || (f == GetMaxFieldCount() && Active(aKeyFilter) == nullptr));
  const bool byBound = !StaysOnAny(aAction) &&
                       (aAction == skaGreater || aAction == skaSmaller || (GetDups() && !keyRef) || !wholeKey);
  const int8_t boundSide = BoundsAtFirst(aAction) ? -1 : 1;
  if (keyRef) {
    search.Kind = bskKeyRef;
  } else if (GetDups() || p != 0 || (f != 0 && f != GetMaxFieldCount())) {
    search.Kind = bskFirstLast;
    search.Direction = StaysOnAny(aAction) ? 0 : boundSide;
  } else {
    search.Kind = bskPartial;
  }

  aPath.Clear();
  if (aHeader.GetIndexRoot() == kzdBtNoBlock) return false;
  TLeafWalk walk(*this, aTrans, aHeader);
  bool found = false;
  uint32_t pos = SearchLeaf(walk, search, found);
  if (found && byBound && search.Kind != bskFirstLast) {
    // An exact search found the key; the bound of the keys equal to it is
    // the first-or-last search's.
    search.Kind = bskFirstLast;
    search.Direction = boundSide;
    pos = SearchLeaf(walk, search, found);
  }
  if (found && !byBound) {
    PlaceOnSlot(aPath, walk.Leaf(), walk.Block(), pos);
    if (aLeaf != nullptr) *aLeaf = walk.Take();
    return true;
  }
  // The step from the crack starts in the leaf the search holds.
  TzdHeldBlock leaf;
  if (found) {
    // Next to the first (last) equal key, then one step the action's way
    // with the key filter.
    PlaceOnSlot(aPath, walk.Leaf(), walk.Block(), pos, boundSide < 0 ? ippOnCrackBefore : ippOnCrackAfter);
    leaf = walk.Take();
    Step(aTrans, aHeader, aPath, aKeyFilter, LeavesBoundForward(aAction), nullptr, &leaf);
    if (aLeaf != nullptr) *aLeaf = std::move(leaf);
    return true;
  }
  PlaceAtInsertion(aPath, walk.Leaf(), walk.Block(), pos);
  leaf = walk.Take();
  if (StepsForward(aAction)) {
    Step(aTrans, aHeader, aPath, aKeyFilter, true, nullptr, &leaf);
  } else if (StepsBackward(aAction)) {
    Step(aTrans, aHeader, aPath, aKeyFilter, false, nullptr, &leaf);
  }
  if (aLeaf != nullptr) *aLeaf = std::move(leaf);
  return !aPath.IsOnCrack();
}

bool TzdStaticKeyBstarTreeIndexEngine::Step(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                            TzdStaticKeyBstarTreeIndexPath& aPath, IzdFilterEngine* aKeyFilter,
                                            bool aForward, bool* aMovedLeaf, TzdHeldBlock* aLeaf) {
  IzdFilterEngine* filter = Active(aKeyFilter);
  if (aMovedLeaf != nullptr) *aMovedLeaf = false;
  // The caller's leaf is this step's to use or let go of; the caller gets
  // the leaf the step ends on.
  const auto dropLeaf = [aLeaf] {
    if (aLeaf != nullptr) aLeaf->Release();
  };
  if (aForward ? aPath.IsEof() : aPath.IsBof()) {
    dropLeaf();
    return false;
  }
  TLeafWalk walk(*this, aTrans, aHeader);
  int64_t target = 0;
  if (aForward ? aPath.IsBof() : aPath.IsEof()) {
    dropLeaf();
    // From an end: the outermost leaf that way.
    TSearch edge;
    edge.Kind = bskEdge;
    edge.Direction = aForward ? -1 : 1;
    if (!walk.Descend(edge)) return false;
    target = aForward ? walk.First() : static_cast<int64_t>(walk.End()) - 1;
  } else {
    zdAssert(aPath.IsOnCrack() || aPath.IsOnKey(), kzdBstarTreeUnit);
    // A leaf the operation read just before (a leaf of this index, checked
    // when it was read) is that leaf as it was then; the counter and LSN
    // below tell whether the path still fits it.
    if (aLeaf != nullptr && *aLeaf && zdBlockThisBlock(aLeaf->Get()) == aPath.bpipPage) {
      walk.Adopt(std::move(*aLeaf), aPath.bpipPage);
    } else {
      dropLeaf();
      walk.Open(aPath.bpipPage);
    }
    if (zdBtChangeCounter(walk.Leaf()) != aPath.bpipIdentCounter || zdBlockLSN(walk.Leaf()) != aPath.bpipLSN) {
      // The leaf changed since the path was placed (a write between two
      // steps of a walk): its slots may have moved, so the path finds its
      // key again first.
      walk.Release();
      Validate(aTrans, aHeader, aPath, aLeaf);
      return Step(aTrans, aHeader, aPath, aKeyFilter, aForward, aMovedLeaf, aLeaf);
    }
    const int64_t item = aPath.bpipItem;
    if (aForward) {
      target = aPath.Position == ippOnCrackBefore ? std::max<int64_t>(item, walk.First()) : item + 1;
    } else {
      target = aPath.Position == ippOnCrackAfter ? std::min<int64_t>(item, static_cast<int64_t>(walk.End()) - 1)
                                                 : item - 1;
    }
  }
  for (;; target += aForward ? 1 : -1) {
    while (target < walk.First() || target >= walk.End()) {
      if (!walk.Hop(aForward)) {
        walk.Release();
        if (aForward) {
          aPath.SetToEof();
        } else {
          aPath.SetToBof();
        }
        return false;
      }
      if (aMovedLeaf != nullptr) *aMovedLeaf = true;
      target = aForward ? walk.First() : static_cast<int64_t>(walk.End()) - 1;
    }
    PlaceOnSlot(aPath, walk.Leaf(), walk.Block(), static_cast<uint32_t>(target));
    if (filter == nullptr || filter->MatchesBuffer(aPath.Key)) {
      if (aLeaf != nullptr) *aLeaf = walk.Take();
      return true;
    }
  }
}

bool TzdStaticKeyBstarTreeIndexEngine::SearchBound(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                                   IzdFilterEngine* aKeyFilter, const TzdRangeInfo& aBound,
                                                   bool aLower, TzdStaticKeyBstarTreeIndexPath& aPath,
                                                   TzdHeldBlock* aLeaf) {
  TCompareScope settings(aHeader, aBound.riFieldCount, aBound.riPartitial);
  const TzdSearchKeyAction action = aLower ? (aBound.riExclusive ? skaGreater : skaGreaterEqual)
                                           : (aBound.riExclusive ? skaSmaller : skaSmallerEqual);
  return PositionSearch(aTrans, aHeader, aKeyFilter, action, aPath, 0, aBound.riKey, aLeaf);
}

// ---------------------------------------------------------------------------
// FindKey, NextKey, PrevKey

bool TzdStaticKeyBstarTreeIndexEngine::FindKey(TzdBaseTransaction* aTrans, const void* aKey, int32_t aFieldCount,
                                               int32_t aPartialLen, int64_t aRefNr, TzdBaseIndexPath* aPath,
                                               TzdSearchKeyAction aAction, IzdFilterEngine* aKeyFilter) {
  TzdStaticKeyBstarTreeIndexPath& path = OwnPath(aPath);
  try {
    TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, aFieldCount, aPartialLen));
    if (header->GetIndexRoot() == kzdBtNoBlock) {
      if (StepsForward(aAction)) {
        path.SetToEof();
        return true;
      }
      if (StepsBackward(aAction)) {
        path.SetToBof();
        return true;
      }
      path.Clear();
      return false;
    }
    return PositionSearch(aTrans, *header, Active(aKeyFilter), aAction, path, aRefNr, aKey);
  } catch (...) {
    if (aAction == skaGreaterEqual || aAction == skaGreater || aAction == skaEqualLast ||
        aAction == skaAnyGreaterEqual || aAction == skaAnyGreater) {
      path.SetToEof();
    } else {
      path.SetToBof();
    }
    throw;
  }
}

bool TzdStaticKeyBstarTreeIndexEngine::NextKey(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath,
                                               IzdFilterEngine* aKeyFilter) {
  return StepKey(aTrans, aPath, aKeyFilter, true);
}

bool TzdStaticKeyBstarTreeIndexEngine::PrevKey(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath,
                                               IzdFilterEngine* aKeyFilter) {
  return StepKey(aTrans, aPath, aKeyFilter, false);
}

bool TzdStaticKeyBstarTreeIndexEngine::StepKey(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath,
                                               IzdFilterEngine* aKeyFilter, bool aForward) {
  TzdStaticKeyBstarTreeIndexPath& path = OwnPath(aPath);
  // The end the step runs into (also where a failed step leaves the path),
  // and the one an unknown path starts from.
  const auto toEnd = [&] { aForward ? path.SetToEof() : path.SetToBof(); };
  const auto toStart = [&] { aForward ? path.SetToBof() : path.SetToEof(); };
  if (aForward ? path.IsEof() : path.IsBof()) return false;
  try {
    // The leaf the check read is the one the step starts in.
    TzdHeldBlock leaf;
    if (StepInLeaf(aTrans, path, Active(aKeyFilter), aForward, leaf)) return true;
    TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
    // A leaf StepInLeaf kept has passed Validate's quick check already.
    if (!leaf) {
      if (path.Position == ippUnknown) {
        toStart();
      } else {
        Validate(aTrans, *header, path, &leaf);
      }
    }
    if (!Step(aTrans, *header, path, aKeyFilter, aForward, nullptr, &leaf)) {
      toEnd();
      return false;
    }
    return true;
  } catch (...) {
    toEnd();
    throw;
  }
}

bool TzdStaticKeyBstarTreeIndexEngine::StepInLeaf(TzdBaseTransaction* aTrans, TzdStaticKeyBstarTreeIndexPath& aPath,
                                                  IzdFilterEngine* aKeyFilter, bool aForward, TzdHeldBlock& aLeaf) {
  // What Validate and Step do when the path's leaf has not changed since
  // the path was placed and the next key lies in it: the quick check's
  // first answer, then one slot on. The header, which only a descent
  // needs, is not made. Anything else is left to them, the path untouched.
  if (!(aPath.IsOnCrack() || aPath.IsOnKey()) || !aPath.KeyValid) return false;
  TzdHeldBlock held = CheckableLeaf(aTrans, aPath);
  const uint8_t* leaf = held.Get();
  if (leaf == nullptr) return false;
  const int64_t first = zdBtFirstSlot(leaf);
  const int64_t count = zdBtKeyCount(leaf);
  if (zdBtChangeCounter(leaf) != aPath.bpipIdentCounter || zdBlockLSN(leaf) != aPath.bpipLSN) return false;
  const int64_t item = aPath.bpipItem;
  int64_t target = 0;
  if (aForward) {
    target = aPath.Position == ippOnCrackBefore ? std::max<int64_t>(item, first) : item + 1;
  } else {
    target = aPath.Position == ippOnCrackAfter ? std::min<int64_t>(item, first + count - 1) : item - 1;
  }
  const bool inLeaf = target >= first && target < first + count;
  if (inLeaf && (aKeyFilter == nullptr || aKeyFilter->MatchesBuffer(LeafKey(leaf, static_cast<uint32_t>(target))))) {
    PlaceOnSlot(aPath, leaf, aPath.bpipPage, static_cast<uint32_t>(target));
    return true;
  }
  // The path fits its leaf: the step goes on from it there.
  aLeaf = std::move(held);
  return false;
}

// ---------------------------------------------------------------------------
// Validating a path

void TzdStaticKeyBstarTreeIndexEngine::ValidateIndexPath(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath) {
  TzdStaticKeyBstarTreeIndexPath& path = OwnPath(aPath);
  TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
  Validate(aTrans, *header, path);
}

void TzdStaticKeyBstarTreeIndexEngine::Validate(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                                TzdStaticKeyBstarTreeIndexPath& aPath, TzdHeldBlock* aLeaf) {
  if (aLeaf != nullptr) aLeaf->Release();
  if (!aPath.IsOnCrack() && !aPath.IsOnKey()) return;
  // A reference 0 names no record (a damaged leaf may hold one): the key
  // alone, if any, places the path again.
  if (!aPath.KeyValid && ieRecordEngine != nullptr && aPath.RefNr != 0) RebuildKey(aTrans, aPath);
  if (QuickCheck(aTrans, aPath, aLeaf)) return;
  Replace(aTrans, aHeader, aPath);
}

void TzdStaticKeyBstarTreeIndexEngine::RebuildKey(TzdBaseTransaction* aTrans, TzdStaticKeyBstarTreeIndexPath& aPath) {
  std::vector<uint8_t> key(GetKeyEngine()->GetKeyLength());
  void* data = nullptr;
  const TzdRecordIteratorResult read = ieRecordEngine->ReadRecordForIterate(
      aTrans, aPath.RefNr, &data,
      [&](void*, TzdRecordRef aRefNr, const void* aRecord) {
        const uint32_t result = GetKeyEngine()->BuildKey(aRecord, key.data(), aRefNr, true);
        if (result != 0) throw EzdStaticKeyBstarTreeIndexEngineException(static_cast<int32_t>(result));
        return rirContinue;
      },
      nullptr, nullptr);
  zdAssert(read == rirContinue, kzdBstarTreeUnit);
  aPath.Place(aPath.bpipPage, aPath.bpipItem, aPath.Position, key.data(), aPath.RefNr, aPath.Deleted,
              aPath.bpipIdentCounter, aPath.bpipLSN);
}

TzdHeldBlock TzdStaticKeyBstarTreeIndexEngine::PeekLeaf(TzdBaseTransaction* aTrans, uint32_t aBlock) const {
  TzdBlockAccess* file = GetIndexFile();
  if (!file->ValidBlock(aBlock, aTrans)) return {};
  // Read without the owner check of the block access: a page freed and
  // made another engine's block since is no error here.
  TzdHeldBlock held;
  try {
    held = TzdHeldBlock::Fetch(*file, aTrans, aBlock, false, 0);
  } catch (const EzdBaseException&) {
    return {};
  }
  const uint8_t* leaf = held.Get();
  TzdBaseFileHeaderAccessFactory* factory = file->GetFile()->fiHeaderAccessFactory;
  if (zdBlockSignature(leaf) != kzdIndexBlockSignature || zdBlockThisBlock(leaf) != aBlock || !zdBtIsLeaf(leaf) ||
      zdBtIndexNumber(leaf) != GetIndexNumber() || (factory != nullptr && factory->GetID(leaf) != GetID())) {
    return {};
  }
  return held;
}

TzdHeldBlock TzdStaticKeyBstarTreeIndexEngine::CheckableLeaf(TzdBaseTransaction* aTrans,
                                                              const TzdStaticKeyBstarTreeIndexPath& aPath) const {
  // A page that is no leaf of this index now is only a reason for the
  // full check.
  TzdHeldBlock held = PeekLeaf(aTrans, aPath.bpipPage);
  const uint8_t* leaf = held.Get();
  if (leaf == nullptr) return {};
  const uint32_t first = zdBtFirstSlot(leaf);
  const uint32_t count = zdBtKeyCount(leaf);
  if (count == 0 || first + count > ieGeometry.MaxLeafNodeKeyCount) return {};
  // The crack after the last key of a leaf that a deleted key left: a key
  // between that last key and the deleted one goes to the next leaf, which
  // this leaf's counter does not see.
  if (aPath.Deleted && aPath.Position == ippOnCrackAfter && aPath.bpipItem == first + count - 1 &&
      zdBtNextLeaf(leaf) != kzdBtNoBlock) {
    return {};
  }
  return held;
}

bool TzdStaticKeyBstarTreeIndexEngine::QuickCheck(TzdBaseTransaction* aTrans, TzdStaticKeyBstarTreeIndexPath& aPath,
                                                  TzdHeldBlock* aLeaf) {
  TzdHeldBlock held = CheckableLeaf(aTrans, aPath);
  const uint8_t* leaf = held.Get();
  if (leaf == nullptr) return false;
  const uint32_t first = zdBtFirstSlot(leaf);
  const uint32_t count = zdBtKeyCount(leaf);
  const uint64_t counter = zdBtChangeCounter(leaf);
  // Whatever the answer, a true one leaves the path fitting this leaf.
  const auto keep = [&] {
    if (aLeaf != nullptr) *aLeaf = std::move(held);
    return true;
  };
  if (counter == aPath.bpipIdentCounter && zdBlockLSN(leaf) == aPath.bpipLSN) return keep();
  if (!aPath.KeyValid || counter >> 32 != aPath.bpipIdentCounter >> 32 || aPath.bpipIdentCounter > counter) {
    return false;
  }
  // Only this leaf changed: the key is looked for in it.
  const TSearch search = EntrySearch(aPath.Key, aPath.RefNr);
  bool found = false;
  const uint32_t pos = SearchNode(leaf, search, found);
  const uint32_t last = first + count - 1;
  if (!found && !(pos > first && pos < last)) return false;
  if (found) {
    aPath.Place(aPath.bpipPage, pos, aPath.Position, LeafKey(leaf, pos), LeafRef(leaf, pos), aPath.Deleted, counter,
                zdBlockLSN(leaf));
    return keep();
  }
  // Gone: the path keeps the key, on the crack where it was.
  TzdIndexPathPosition position = aPath.Position;
  uint32_t item = pos;
  if (position == ippOnCrackAfter) {
    item = pos - 1;
  } else if (position == ippOnKey) {
    position = ippOnCrackBefore;
  }
  aPath.Place(aPath.bpipPage, item, position, aPath.Key, aPath.RefNr, true, counter, zdBlockLSN(leaf));
  return keep();
}

void TzdStaticKeyBstarTreeIndexEngine::Replace(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                               TzdStaticKeyBstarTreeIndexPath& aPath) {
  if (aHeader.GetIndexRoot() == kzdBtNoBlock) {
    aPath.SetToBof();
    return;
  }
  if (!aPath.KeyValid) {
    aPath.Clear();
    return;
  }
  const TzdIndexPathPosition position = aPath.Position;
  const bool wasDeleted = aPath.Deleted;
  const int64_t refNr = aPath.RefNr;
  const std::vector<uint8_t> key(static_cast<const uint8_t*>(aPath.Key),
                                 static_cast<const uint8_t*>(aPath.Key) + GetKeyEngine()->GetKeyLength());
  TCompareScope settings(aHeader, 0, 0);
  if (PositionSearch(aTrans, aHeader, nullptr, skaEqualFirst, aPath, refNr, key.data())) {
    // On its key again, in the place it had there.
    aPath.Place(aPath.bpipPage, aPath.bpipItem, position, wasDeleted ? key.data() : aPath.Key,
                wasDeleted ? refNr : aPath.RefNr, wasDeleted, aPath.bpipIdentCounter, aPath.bpipLSN);
    return;
  }
  // The key is gone: the path comes to rest on the side of the crack it
  // was on, holding the key.
  TzdIndexPathPosition now = aPath.Position;
  if (position == ippOnCrackBefore && now == ippOnCrackAfter) {
    if (Step(aTrans, aHeader, aPath, nullptr, true) && aPath.IsOnKey()) now = ippOnCrackBefore;
  } else if (position == ippOnCrackAfter && now == ippOnCrackBefore) {
    if (Step(aTrans, aHeader, aPath, nullptr, false) && aPath.IsOnKey()) now = ippOnCrackAfter;
  }
  if (aPath.IsOnKey() || aPath.IsOnCrack()) {
    aPath.Place(aPath.bpipPage, aPath.bpipItem, now, key.data(), refNr, true, aPath.bpipIdentCounter, aPath.bpipLSN);
  } else {
    aPath.Place(0, 0, aPath.Position, key.data(), refNr, true, 0, 0);
  }
}

// ---------------------------------------------------------------------------
// Ranges

TzdStaticKeyBstarTreeIndexEngine::TSparePath::~TSparePath() {
  TzdIndexPathPtr path(Path.exchange(nullptr, std::memory_order_acquire));
}

TzdStaticKeyBstarTreeIndexEngine::TSparePathLoan::TSparePathLoan(TzdStaticKeyBstarTreeIndexEngine& aEngine)
    : fSpare(aEngine.ieSparePath), fPath(fSpare.Path.exchange(nullptr, std::memory_order_acquire)) {
  if (!fPath) fPath.reset(aEngine.CreateIndexPath());
}

TzdStaticKeyBstarTreeIndexEngine::TSparePathLoan::~TSparePathLoan() {
  TzdBaseIndexPath* none = nullptr;
  if (fSpare.Path.compare_exchange_strong(none, fPath.get(), std::memory_order_release)) fPath.release();
}

TzdStaticKeyBstarTreeIndexEngine::TRange TzdStaticKeyBstarTreeIndexEngine::ResolveRange(
    TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader, IzdFilterEngine* aKeyFilter,
    const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd) {
  TRange range;
  if (aHeader.GetIndexRoot() == kzdBtNoBlock) {
    range.Empty = true;
    return range;
  }
  // The scratch path of the last resolve (every use places it first).
  const TSparePathLoan scratchLoan(*this);
  TzdStaticKeyBstarTreeIndexPath& scratch = OwnPath(scratchLoan.Get());
  // One end: the key a bound finds, or open without a bound; false when
  // the bound finds no key. The leaf of that key stays held in the range.
  const auto resolve = [&](const TzdRangeInfo& aBound, bool aLower, TRange::TEnd& aEnd) {
    if (!aBound.riValid) return true;
    if (!SearchBound(aTrans, aHeader, aKeyFilter, aBound, aLower, scratch, &range.Leaf) || !scratch.IsOnKey()) {
      return false;
    }
    aEnd.Open = false;
    aEnd.Block = scratch.bpipPage;
    aEnd.Item = scratch.bpipItem;
    aEnd.Key.assign(static_cast<const uint8_t*>(scratch.Key),
                    static_cast<const uint8_t*>(scratch.Key) + GetKeyEngine()->GetKeyLength());
    aEnd.RefNr = scratch.RefNr;
    aEnd.Counter = scratch.bpipIdentCounter;
    aEnd.LSN = scratch.bpipLSN;
    return true;
  };
  if (!resolve(aRangeEnd, false, range.High)) {
    range.Empty = true;
    return range;
  }
  // The low bound in the leaf of the last key, as that leaf was read: the
  // first key at or after the bound (after it when exclusive) is found
  // there when a key in front of it in the leaf is below the bound, and no
  // second descent is needed. Where the leaf starts with it, the keys
  // before lie in another leaf; cut text and key filters always descend.
  if (const uint8_t* leaf = range.Leaf.Get();
      leaf != nullptr && aKeyFilter == nullptr && aRangeStart.riValid && aRangeStart.riKey != nullptr &&
      aRangeStart.riPartitial == 0 && zdBlockThisBlock(leaf) == range.High.Block &&
      zdBtChangeCounter(leaf) == range.High.Counter && zdBlockLSN(leaf) == range.High.LSN) {
    TSearch low;
    low.Kind = bskFirstLast;
    low.Key = aRangeStart.riKey;
    low.FieldCount = aRangeStart.riFieldCount;
    low.Direction = static_cast<int8_t>(aRangeStart.riExclusive ? 1 : -1);
    bool found = false;
    uint32_t pos = SearchNode(leaf, low, found);
    // Past the last key equal to an exclusive bound.
    if (found && aRangeStart.riExclusive) ++pos;
    if (pos > zdBtFirstSlot(leaf)) {
      // Past the last key: no key of the range.
      if (pos > range.High.Item) {
        range.Empty = true;
        return range;
      }
      TRange::TEnd& from = range.Low;
      from.Open = false;
      from.Block = range.High.Block;
      from.Item = pos;
      from.Key.assign(LeafKey(leaf, pos), LeafKey(leaf, pos) + GetKeyEngine()->GetKeyLength());
      from.RefNr = LeafRef(leaf, pos);
      from.Counter = range.High.Counter;
      from.LSN = range.High.LSN;
      return range;
    }
  }
  const TzdBaseKeyEngine* keys = GetKeyEngine();
  if (!range.High.Open && aKeyFilter == nullptr && SameInclusiveBounds(keys, aRangeStart, aRangeEnd)) {
    // A lookup of one key (both bounds alike): the last key not past it is
    // the range's only key when it matches and the key before it does not,
    // which a step back from it tells without a second descent. Where the
    // key before matches too (duplicates), the lower bound is searched.
    if (keys->CompareKey(aRangeStart.riKey, range.High.Key.data(), aRangeStart.riFieldCount,
                         aRangeStart.riPartitial) > 0) {
      range.Empty = true;
      return range;
    }
    if (!Step(aTrans, aHeader, scratch, nullptr, false, nullptr, &range.Leaf) ||
        keys->CompareKey(aRangeStart.riKey, scratch.Key, aRangeStart.riFieldCount, aRangeStart.riPartitial) > 0) {
      range.Low = range.High;
      return range;
    }
  }
  if (!resolve(aRangeStart, true, range.Low)) {
    range.Empty = true;
  } else if (!range.Low.Open && !range.High.Open) {
    // Bounds that cross, or a gap between two keys, leave the first key
    // after the last.
    range.Empty = CompareEntries(range.Low.Key.data(), range.Low.RefNr, range.High.Key.data(), range.High.RefNr) > 0;
  }
  return range;
}

template <class TVisit>
bool TzdStaticKeyBstarTreeIndexEngine::WalkRange(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                                 TzdStaticKeyBstarTreeIndexPath& aPath, TRange& aRange,
                                                 bool aForward, bool aCheckTimeout, TVisit&& aVisit) {
  const TRange::TEnd& from = aRange.Near(aForward);
  const TRange::TEnd& to = aRange.Far(aForward);
  if (from.Open) {
    if (aForward) {
      aPath.SetToBof();
    } else {
      aPath.SetToEof();
    }
  } else {
    aPath.Place(from.Block, from.Item, aForward ? ippOnCrackBefore : ippOnCrackAfter, from.Key.data(), from.RefNr,
                false, from.Counter, from.LSN);
  }
  // The first step may start in the leaf the resolve read. A later one
  // starts in the leaf the step before ended on while that leaf is known
  // to be what a read would give now: it was read after a moment when no
  // transaction wrote the file, and no index block has been read for
  // change since (a writer takes the file before it changes a block, and
  // a commit installs only what was changed so). Otherwise the step reads
  // its leaf again, as a visit may have changed the tree or another
  // transaction committed. A temporary file, and one another process may
  // write (not opened exclusively), are left to the fresh read.
  TzdHeldBlock leaf = std::move(aRange.Leaf);
  const TzdBaseFile* file = GetIndexFile()->GetFile();
  bool first = true;
  bool trusted = false;
  uint64_t since = 0;
  for (;; first = false) {
    bool moved = false;
    if (!first && !trusted) {
      leaf.Release();
      since = zdIndexBlocksReadForChange();
      trusted = file->ReadsStayCurrent();
    }
    if (!Step(aTrans, aHeader, aPath, nullptr, aForward, &moved, &leaf)) return true;
    if (moved && aCheckTimeout) zdStorageCheckTimeout();
    // The far end goes by its entry, not its slot: a visit may write keys
    // that move the end's slot, or remove the end's key. In the end's leaf
    // as the resolve read it (same counter and LSN) the slots still order
    // the entries.
    bool last = false;
    if (!to.Open) {
      const int c = aPath.bpipPage == to.Block && aPath.bpipIdentCounter == to.Counter && aPath.bpipLSN == to.LSN
                        ? (aPath.bpipItem < to.Item ? -1 : (aPath.bpipItem > to.Item ? 1 : 0))
                        : CompareEntries(aPath.Key, aPath.RefNr, to.Key.data(), to.RefNr);
      if (aForward ? c > 0 : c < 0) return true;
      last = c == 0;
    }
    if (!aVisit()) return false;
    if (last) return true;
    if (trusted && zdIndexBlocksReadForChange() != since) trusted = false;
  }
}

template <class TTake>
void TzdStaticKeyBstarTreeIndexEngine::WalkRangeLeaves(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                                       TRange& aRange, bool aForward, TTake&& aTake) {
  const TRange::TEnd& from = aRange.Near(aForward);
  const TRange::TEnd& to = aRange.Far(aForward);
  TLeafWalk walk(*this, aTrans, aHeader);
  int64_t item = 0;
  if (from.Open) {
    TSearch edge;
    edge.Kind = bskEdge;
    edge.Direction = aForward ? -1 : 1;
    if (!walk.Descend(edge)) return;
    item = aForward ? walk.First() : static_cast<int64_t>(walk.End()) - 1;
  } else {
    // The leaf the resolve read, where it is the near end's.
    if (aRange.Leaf && zdBlockThisBlock(aRange.Leaf.Get()) == from.Block) {
      walk.Adopt(std::move(aRange.Leaf), from.Block);
    } else {
      walk.Open(from.Block);
    }
    item = from.Item;
  }
  aRange.Leaf.Release();
  for (;;) {
    const bool lastLeaf = !to.Open && walk.Block() == to.Block;
    // The range's keys in this leaf from the walk's slot on.
    int64_t count = 0;
    if (aForward) {
      count = (lastLeaf ? static_cast<int64_t>(to.Item) + 1 : walk.End()) - item;
    } else {
      count = item + 1 - (lastLeaf ? static_cast<int64_t>(to.Item) : walk.First());
    }
    if (count > 0 && !aTake(walk.Leaf(), walk.Block(), static_cast<uint32_t>(item), static_cast<uint32_t>(count))) {
      return;
    }
    if (lastLeaf || !walk.Hop(aForward)) return;
    item = aForward ? walk.First() : static_cast<int64_t>(walk.End()) - 1;
  }
}

// ---------------------------------------------------------------------------
// Iteration

bool TzdStaticKeyBstarTreeIndexEngine::VisitKey(TzdBaseTransaction* aTrans, TzdStaticKeyBstarTreeIndexPath& aPath,
                                                void** aData, const TzdKeyIterator& aKeyIterator,
                                                const TzdRecordIterator& aRecIterator, void* aCookie,
                                                IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter,
                                                TzdRecordWalkBlock& aHeld) {
  if (aKeyFilter != nullptr && !aKeyFilter->MatchesBuffer(aPath.Key)) return true;
  if (aKeyIterator) {
    const TzdKeyIteratorResult r = aKeyIterator(aCookie, aPath.RefNr, aPath.Key);
    if (r == kirStop) return false;
    if (r == kirSkipKey) return true;
  }
  if (!aRecIterator) return true;
  if (aData != nullptr && *aData != nullptr) {
    ieRecordEngine->ReadRecordWalk(aTrans, aPath.RefNr, *aData, aHeld);
    if (aFilter != nullptr && !aFilter->MatchesBuffer(*aData)) return true;
    return aRecIterator(aCookie, aPath.RefNr, *aData) != rirStop;
  }
  return ieRecordEngine->ReadRecordForWalk(aTrans, aPath.RefNr, aData, aRecIterator, aCookie, aFilter, aHeld) !=
         rirStop;
}

void TzdStaticKeyBstarTreeIndexEngine::Iterate(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, void** aData,
                                               const TzdKeyIterator& aKeyIterator,
                                               const TzdRecordIterator& aRecIterator, void* aCookie,
                                               const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd,
                                               IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter) {
  IterateRange(aTrans, aPath, aData, aKeyIterator, aRecIterator, aCookie, aRangeStart, aRangeEnd, aFilter, aKeyFilter,
               true);
}

void TzdStaticKeyBstarTreeIndexEngine::IterateBackward(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath,
                                                       void** aData, const TzdKeyIterator& aKeyIterator,
                                                       const TzdRecordIterator& aRecIterator, void* aCookie,
                                                       const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd,
                                                       IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter) {
  IterateRange(aTrans, aPath, aData, aKeyIterator, aRecIterator, aCookie, aRangeStart, aRangeEnd, aFilter, aKeyFilter,
               false);
}

void TzdStaticKeyBstarTreeIndexEngine::IterateRange(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, void** aData,
                                                    const TzdKeyIterator& aKeyIterator,
                                                    const TzdRecordIterator& aRecIterator, void* aCookie,
                                                    const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd,
                                                    IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter,
                                                    bool aForward) {
  if (ieRecordEngine == nullptr) {
    throw EzdStaticKeyBstarTreeIndexEngineException(12289, u"%s requires a RecordEngine",
                                                    {aForward ? u"Iterate" : u"IterateBackward"});
  }
  TzdStaticKeyBstarTreeIndexPath& path = OwnPath(aPath);
  IzdFilterEngine* filter = Active(aFilter);
  IzdFilterEngine* keyFilter = Active(aKeyFilter);
  TTransLock lock(aTrans);
  TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
  TRange range = ResolveRange(aTrans, *header, keyFilter, aRangeStart, aRangeEnd);
  // An iterator's stop leaves the path on its key; the end of the range at
  // the end of the iteration's way. Consecutive keys whose records share a
  // data block read it once.
  TzdRecordWalkBlock held;
  if (!range.Empty && !WalkRange(aTrans, *header, path, range, aForward, true, [&] {
        return VisitKey(aTrans, path, aData, aKeyIterator, aRecIterator, aCookie, filter, keyFilter, held);
      })) {
    return;
  }
  if (aForward) {
    path.SetToEof();
  } else {
    path.SetToBof();
  }
}

// ---------------------------------------------------------------------------
// Record numbers

bool TzdStaticKeyBstarTreeIndexEngine::Counts(TzdBaseTransaction* aTrans, TzdStaticKeyBstarTreeIndexPath& aPath,
                                              IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter,
                                              TzdRecordWalkBlock& aHeld) {
  if (aKeyFilter != nullptr && !aKeyFilter->MatchesBuffer(aPath.Key)) return false;
  if (aFilter == nullptr) return true;
  bool accepted = false;
  void* data = nullptr;
  ieRecordEngine->ReadRecordForWalk(
      aTrans, aPath.RefNr, &data,
      [&](void*, TzdRecordRef, const void*) {
        accepted = true;
        return rirContinue;
      },
      nullptr, aFilter, aHeld);
  return accepted;
}

uint32_t TzdStaticKeyBstarTreeIndexEngine::CheckPathInRange(TzdBaseTransaction* aTrans,
                                                            TzdBaseIndexHeaderAccess& aHeader,
                                                            TzdStaticKeyBstarTreeIndexPath& aPath,
                                                            const TzdRangeInfo& aRangeStart,
                                                            const TzdRangeInfo& aRangeEnd) {
  Validate(aTrans, aHeader, aPath);
  uint32_t result = aPath.CheckCurrentState();
  if (result == 0 && !aPath.KeyValid) result = 8709;
  if (result != 0) return result;
  if (aRangeStart.riValid) {
    const int c =
        GetKeyEngine()->CompareKey(aRangeStart.riKey, aPath.Key, aRangeStart.riFieldCount, aRangeStart.riPartitial);
    if (c > 0 || (c == 0 && aRangeStart.riExclusive)) return 8705;
  }
  if (aRangeEnd.riValid) {
    const int c = GetKeyEngine()->CompareKey(aRangeEnd.riKey, aPath.Key, aRangeEnd.riFieldCount, aRangeEnd.riPartitial);
    if (c < 0 || (c == 0 && aRangeEnd.riExclusive)) return 8706;
  }
  return 0;
}

uint32_t TzdStaticKeyBstarTreeIndexEngine::RecNoGet(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath,
                                                    const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd,
                                                    IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter,
                                                    uint32_t& aRecNo, bool aFlipOrder) {
  if (aFlipOrder) return RecNoGetBackward(aTrans, aPath, aRangeStart, aRangeEnd, aFilter, aKeyFilter, aRecNo);
  return CountTo(aTrans, aPath, aRangeStart, aRangeEnd, aFilter, aKeyFilter, aRecNo, true);
}

uint32_t TzdStaticKeyBstarTreeIndexEngine::RecNoGetBackward(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath,
                                                            const TzdRangeInfo& aRangeStart,
                                                            const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter,
                                                            IzdFilterEngine* aKeyFilter, uint32_t& aRecNo) {
  return CountTo(aTrans, aPath, aRangeStart, aRangeEnd, aFilter, aKeyFilter, aRecNo, false);
}

uint32_t TzdStaticKeyBstarTreeIndexEngine::CountTo(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath,
                                                   const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd,
                                                   IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter,
                                                   uint32_t& aRecNo, bool aForward) {
  aRecNo = 0;
  IzdFilterEngine* filter = Active(aFilter);
  IzdFilterEngine* keyFilter = Active(aKeyFilter);
  if (filter != nullptr && ieRecordEngine == nullptr) {
    throw EzdStaticKeyBstarTreeIndexEngineException(12289, u"%s requires a RecordEngine if a filter is active",
                                                    {u"RecNoGet"});
  }
  TzdStaticKeyBstarTreeIndexPath& path = OwnPath(aPath);
  TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
  const uint32_t check = CheckPathInRange(aTrans, *header, path, aRangeStart, aRangeEnd);
  if (check != 0) return check;
  TRange range = ResolveRange(aTrans, *header, keyFilter, aRangeStart, aRangeEnd);
  if (range.Empty) return 0;
  // A path before the first key the key filter passes has none before it.
  if (const TRange::TEnd& from = range.Near(aForward); !from.Open) {
    const int c = CompareEntries(path.Key, path.RefNr, from.Key.data(), from.RefNr);
    if (aForward ? c < 0 : c > 0) return 0;
  }

  if (filter != nullptr || keyFilter != nullptr) {
    TzdIndexPathPtr walkerPtr(CreateIndexPath());
    TzdStaticKeyBstarTreeIndexPath& walker = OwnPath(walkerPtr.get());
    TzdRecordWalkBlock held;
    WalkRange(aTrans, *header, walker, range, aForward, false, [&] {
      if (Counts(aTrans, walker, filter, keyFilter, held)) ++aRecNo;
      return walker.bpipPage != path.bpipPage || walker.bpipItem != path.bpipItem;
    });
    return 0;
  }
  // Without filters whole leaves count at once, up to the path's own slot.
  WalkRangeLeaves(aTrans, *header, range, aForward, [&](const uint8_t*, uint32_t aBlock, uint32_t aItem, uint32_t aCount) {
    if (aBlock != path.bpipPage) {
      aRecNo += aCount;
      return true;
    }
    const int64_t upTo = aForward ? static_cast<int64_t>(path.bpipItem) - aItem + 1
                                  : static_cast<int64_t>(aItem) - path.bpipItem + 1;
    aRecNo += static_cast<uint32_t>(std::clamp<int64_t>(upTo, 0, aCount));
    return false;
  });
  return 0;
}

uint32_t TzdStaticKeyBstarTreeIndexEngine::RecNoSet(TzdBaseTransaction* aTrans, uint32_t aRecNo,
                                                    TzdBaseIndexPath* aPath, const TzdRangeInfo& aRangeStart,
                                                    const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter,
                                                    IzdFilterEngine* aKeyFilter, bool aFlipOrder) {
  if (aFlipOrder) return RecNoSetBackward(aTrans, aRecNo, aPath, aRangeStart, aRangeEnd, aFilter, aKeyFilter);
  return MoveTo(aTrans, aRecNo, aPath, aRangeStart, aRangeEnd, aFilter, aKeyFilter, true);
}

uint32_t TzdStaticKeyBstarTreeIndexEngine::RecNoSetBackward(TzdBaseTransaction* aTrans, uint32_t aRecNo,
                                                            TzdBaseIndexPath* aPath, const TzdRangeInfo& aRangeStart,
                                                            const TzdRangeInfo& aRangeEnd, IzdFilterEngine* aFilter,
                                                            IzdFilterEngine* aKeyFilter) {
  return MoveTo(aTrans, aRecNo, aPath, aRangeStart, aRangeEnd, aFilter, aKeyFilter, false);
}

uint32_t TzdStaticKeyBstarTreeIndexEngine::MoveTo(TzdBaseTransaction* aTrans, uint32_t aRecNo, TzdBaseIndexPath* aPath,
                                                  const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd,
                                                  IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter,
                                                  bool aForward) {
  IzdFilterEngine* filter = Active(aFilter);
  IzdFilterEngine* keyFilter = Active(aKeyFilter);
  TzdStaticKeyBstarTreeIndexPath& path = OwnPath(aPath);
  // Before the first number (0) and past the last, in the walk's direction.
  const auto before = [&] {
    aForward ? path.SetToBof() : path.SetToEof();
    return aForward ? 8705u : 8706u;
  };
  const auto beyond = [&] {
    aForward ? path.SetToEof() : path.SetToBof();
    return aForward ? 8706u : 8705u;
  };
  if (aRecNo == 0) return before();
  if (filter != nullptr && ieRecordEngine == nullptr) {
    throw EzdStaticKeyBstarTreeIndexEngineException(12289, u"%s requires a RecordEngine if a filter is active",
                                                    {u"RecNoSet"});
  }
  try {
    TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
    TRange range = ResolveRange(aTrans, *header, keyFilter, aRangeStart, aRangeEnd);
    if (range.Empty) return beyond();
    uint32_t remaining = aRecNo;
    if (filter != nullptr || keyFilter != nullptr) {
      TzdRecordWalkBlock held;
      const bool ranOut = WalkRange(aTrans, *header, path, range, aForward, false,
                                    [&] { return !Counts(aTrans, path, filter, keyFilter, held) || --remaining != 0; });
      return ranOut ? beyond() : path.CheckCurrentState();
    }
    // Without filters whole leaves are passed over at once.
    bool placed = false;
    WalkRangeLeaves(aTrans, *header, range, aForward,
                    [&](const uint8_t* aLeaf, uint32_t aBlock, uint32_t aItem, uint32_t aCount) {
                      if (remaining > aCount) {
                        remaining -= aCount;
                        return true;
                      }
                      PlaceOnSlot(path, aLeaf, aBlock, aForward ? aItem + remaining - 1 : aItem - (remaining - 1));
                      placed = true;
                      return false;
                    });
    return placed ? path.CheckCurrentState() : beyond();
  } catch (...) {
    path.SetToBof();
    throw;
  }
}

// ---------------------------------------------------------------------------
// Record count estimate

namespace {

// One level of a root-to-leaf way: the node, its first slot and key count,
// and the slot or pointer followed.
struct TDescentLevel {
  uint32_t Block = 0;
  double First = 0;
  double Count = 0;
  double Slot = 0;
};

// The share of slots a tree of aDepth internal levels fills, from its
// shape: the root's children aRootKeys, its pages and keys, and the node
// capacities aMl (leaves) and aMi (internal). A shape the model cannot
// explain (its iteration diverging or leaving the numbers) falls back to
// the keys per page.
double FillFactor(int32_t aDepth, double aRootKeys, double aPages, double aKeys, double aMl, double aMi) {
  const double fallback = std::clamp(aKeys / std::max(1.0, aPages * aMl), 1.0 / aMl, 1.0);
  double f = fallback;
  if (aDepth == 0) {
    f = aKeys / aMl;
  } else if (aDepth == 1) {
    f = aPages > 1 ? aKeys / ((aPages - 1) * aMl) : fallback;
  } else if (aDepth == 2) {
    f = aPages - 1 - aRootKeys > 0 ? aKeys / ((aPages - 1 - aRootKeys) * aMl) : fallback;
  } else {
    double b = 0.5;
    double g = 0;
    double d = 0;
    bool settled = false;
    for (int32_t round = 0; round < 100 && !settled; ++round) {
      double c = aRootKeys + 1;
      d = aRootKeys + 1;
      for (int32_t i = 0; i < aDepth - 2; ++i) {
        d = (aMi + 1) * b * d;
        c += d;
      }
      const double base = (aPages - c) / aRootKeys;
      if (!(base > 0) || !std::isfinite(base)) break;
      g = std::pow(base, 1.0 / (aDepth - 1)) / (aMi + 1);
      if (!std::isfinite(g) || g <= 0) break;
      g = std::min(g, 1.0);
      settled = std::fabs(b - g) < 0.0001;
      b = g;
    }
    f = settled ? aKeys / (aMl * d * g * (aMi + 1)) : fallback;
  }
  if (!std::isfinite(f) || f <= 0) f = fallback;
  return std::min(f, 1.0);
}

// The share of aKeys between the two ways, weighting each level's slots by
// the keys one slot stands for (fill factor aF).
uint32_t WeightedEstimate(const std::vector<TDescentLevel>& aFirst, const std::vector<TDescentLevel>& aSecond,
                          double aF, double aKeys, double aMl, double aMi) {
  const auto depth = static_cast<int32_t>(aFirst.size()) - 1;
  double inside = 2.0;
  double outside = 0.0;
  double w = 1.0;
  for (int32_t level = depth; level >= 0; --level) {
    const TDescentLevel& s = aFirst[level];
    const TDescentLevel& e = aSecond[level];
    const double extra = level == depth ? 0.0 : 1.0;
    if (s.Block == e.Block) {
      if (e.Slot != s.Slot) inside += (e.Slot - s.Slot) * w;
    } else {
      inside += (s.First + s.Count - s.Slot) * w + (e.Slot - e.First + extra) * w;
    }
    outside += (s.Slot - s.First + extra) * w + (e.First + e.Count - e.Slot) * w;
    w = level == depth ? aF * aMl : w * aMi * aF;
  }
  const double estimate = inside * aKeys / (inside + outside);
  return std::isfinite(estimate) && estimate > 0 ? static_cast<uint32_t>(std::min(estimate, aKeys)) : 0;
}

}  // namespace

uint32_t TzdStaticKeyBstarTreeIndexEngine::EstimateRecordCount(TzdBaseTransaction* aTrans,
                                                               const TzdRangeInfo& aRangeStart,
                                                               const TzdRangeInfo& aRangeEnd, uint32_t& aRecordCount,
                                                               bool aFlipOrder) {
  if (aFlipOrder) return EstimateRecordCount(aTrans, aRangeEnd, aRangeStart, aRecordCount, false);
  aRecordCount = 0;
  TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
  if (header->GetIndexRoot() == kzdBtNoBlock) return 0;
  // Each path on the second key from its end of the range: the keys at the
  // ends count outside.
  TzdIndexPathPtr firstPtr(CreateIndexPath());
  TzdIndexPathPtr secondPtr(CreateIndexPath());
  TzdStaticKeyBstarTreeIndexPath& a = OwnPath(firstPtr.get());
  TzdStaticKeyBstarTreeIndexPath& b = OwnPath(secondPtr.get());
  const auto place = [&](TzdStaticKeyBstarTreeIndexPath& aPath, const TzdRangeInfo& aBound, bool aLower) {
    // Without a bound from the range's own end; a bound that finds no key
    // leaves the path past the other end.
    const auto toEnd = [&](bool aLast) { aLast ? aPath.SetToEof() : aPath.SetToBof(); };
    if (!aBound.riValid) {
      toEnd(!aLower);
    } else if (!SearchBound(aTrans, *header, nullptr, aBound, aLower, aPath)) {
      toEnd(aLower);
    }
    Step(aTrans, *header, aPath, nullptr, aLower);
  };
  place(a, aRangeStart, true);
  place(b, aRangeEnd, false);
  if (!a.IsOnKey() || !b.IsOnKey()) return 0;
  if (a.bpipPage == b.bpipPage) {
    aRecordCount = b.bpipItem >= a.bpipItem ? b.bpipItem - a.bpipItem + 1 : 0;
    return 0;
  }
  if (CompareEntries(a.Key, a.RefNr, b.Key, b.RefNr) > 0) return 0;

  // Each path's way down from the root.
  const auto descend = [&](const TzdStaticKeyBstarTreeIndexPath& aPath, std::vector<TDescentLevel>& aLevels) {
    std::vector<TLevel> levels;
    uint32_t block = header->GetIndexRoot();
    TzdHeldBlock held;
    const uint8_t* leaf = Descend(
        [&](uint32_t aNode) -> const uint8_t* {
          held = ReadNode(aTrans, aNode, false);
          return held.Get();
        },
        EntrySearch(aPath.Key, aPath.RefNr), block, &levels);
    if (block != aPath.bpipPage) return false;
    for (const TLevel& l : levels) aLevels.push_back({l.Block, 0, static_cast<double>(l.Count), static_cast<double>(l.Pos)});
    aLevels.push_back({block, static_cast<double>(zdBtFirstSlot(leaf)), static_cast<double>(zdBtKeyCount(leaf)),
                       static_cast<double>(aPath.bpipItem)});
    return true;
  };
  std::vector<TDescentLevel> first;
  std::vector<TDescentLevel> second;
  if (!descend(a, first) || !descend(b, second) || first.size() != second.size()) return 0;

  const double keys = header->GetIndexKeyCount();
  const double ml = ieGeometry.MaxLeafNodeKeyCount;
  const double mi = ieGeometry.MaxInternalNodeKeyCount;
  const double f = FillFactor(static_cast<int32_t>(first.size()) - 1, first[0].Count + 1, header->GetIndexPageCount(),
                              keys, ml, mi);
  aRecordCount = WeightedEstimate(first, second, f, keys, ml, mi);
  return 0;
}
