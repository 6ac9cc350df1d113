// The reading side of the B*-tree: placing a path with a search action,
// stepping along the leaf chain, validating a path after the tree may have
// changed, iterating over ranges, record numbers and the record count
// estimate.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "engine/storage/zdseIndexEngineStaticKeyBstarTree.h"
#include "engine/storage/zdseIndexEngineStaticKeyBstarTree_Internal.h"
#include "engine/storage/zdsrBufferManager_Transaction.h"
#include "engine/storage/zdseRecordEngineStatic.h"

namespace {

// A filter that is absent or switched off passes everything.
IzdFilterEngine* Active(IzdFilterEngine* aFilter) {
  return aFilter != nullptr && aFilter->GetActive() ? aFilter : nullptr;
}

// These actions need the first slot of a run of equal keys, so PositionSearch searches on to the
// left after a match. skaGreater is among them: its walk starts at the front of the run and goes
// forward past it.
bool IsLeftward(TzdSearchKeyAction aAction) {
  return aAction == skaEqualFirst || aAction == skaGreaterEqual || aAction == skaGreater;
}
bool IsRightward(TzdSearchKeyAction aAction) {
  return aAction == skaEqualLast || aAction == skaSmallerEqual || aAction == skaSmaller;
}
// Tells which way a search goes on from the crack it landed on when no key was equal; FindKey also
// uses it to choose the end for an empty index.
bool StepsForward(TzdSearchKeyAction aAction) {
  return aAction == skaGreaterEqual || aAction == skaGreater || aAction == skaAnyGreaterEqual ||
         aAction == skaAnyGreater;
}
bool StepsBackward(TzdSearchKeyAction aAction) {
  return aAction == skaSmallerEqual || aAction == skaSmaller || aAction == skaAnySmallerEqual ||
         aAction == skaAnySmaller;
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
  // The initializers save the old settings before the body replaces them. Without the restore, a
  // bound on two fields would leave later comparisons through this header access looking at two
  // fields.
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
// Positioning search and steps

bool TzdStaticKeyBstarTreeIndexEngine::PositionSearch(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                                      IzdFilterEngine* aKeyFilter, TzdSearchKeyAction aAction,
                                                      TzdStaticKeyBstarTreeIndexPath& aPath, int64_t aRefNr,
                                                      const void* aKey) {
  // Descends from the root to one leaf, places the path on a matching slot or on a crack where the
  // key would be, then moves it as the action asks. The comparison settings come from the header
  // access, so a caller wanting a partial comparison must set them there first.
  const int32_t f = aHeader.GetFieldCount();
  const int32_t p = aHeader.GetPartialLen();
  TSearch search;
  search.Key = aKey;
  search.RefNr = aRefNr;
  search.FieldCount = f;
  search.PartialLen = p;
  // The reference takes part only when the index stores it with its keys, a real one is given (0
  // means none) and whole keys are compared; then one exact entry is sought, even among duplicate
  // keys.
  const bool keyRef = ieGeometry.AddKeyRefsToKeys && aRefNr != 0 && f == 0 && p == 0;
  if (keyRef) {
    search.Kind = bskKeyRef;
  } else if (GetDups() || p != 0 || (f != 0 && f != GetMaxFieldCount())) {
    // Several slots may compare equal here: duplicates are allowed, or just a part of the key
    // counts, as with one field of three. The search remembers a match and goes on to the side the
    // action needs.
    search.Kind = bskFirstLast;
    search.Direction = IsLeftward(aAction) ? -1 : (IsRightward(aAction) ? 1 : 0);
  } else {
    search.Kind = bskPartial;
  }

  // aKey must not point into the path: the path's key buffer is overwritten below while aKey is
  // still being compared.
  aPath.Clear();
  uint32_t block = aHeader.GetIndexRoot();
  if (block == kzdBtNoBlock) return false;
  TzdHeldBlock node = ReadNode(aTrans, aHeader, block, false);
  for (int32_t depth = 0; !zdBtIsLeaf(node.Get()); ++depth) {
    if (depth >= kzdBtMaxLevels) RaiseCorrupt(block, u"tree too deep");
    bool found = false;
    const uint32_t pos = SearchNode(node.Get(), search, found);
    block = TreePointer(node.Get(), pos);
    node = ReadNode(aTrans, aHeader, block, false);
  }
  const uint8_t* leaf = node.Get();
  const uint32_t first = zdBtFirstSlot(leaf);
  const uint32_t count = zdBtKeyCount(leaf);
  if (count == 0) RaiseCorrupt(block, u"empty leaf");
  bool found = false;
  uint32_t pos = SearchNode(leaf, search, found);

  if (found) {
    SetPathOnSlot(aPath, leaf, block, pos);
    node.Release();
    const bool anyStays = aAction == skaAnyEqual || aAction == skaAnyGreaterEqual || aAction == skaAnySmallerEqual;
    const bool walk = (aAction == skaGreater || aAction == skaSmaller || (GetDups() && !keyRef) || f != 0 || p != 0) &&
                      !anyStays;
    if (walk) {
      const bool backward = aAction == skaEqualFirst || aAction == skaGreaterEqual || aAction == skaSmaller ||
                            aAction == skaAnySmaller;
      TLeafBudget budget(*this, aHeader);
      bool moved = false;
      // Leaves the run of equal keys on one side, without the filter, since a rejected key still
      // belongs to the run. With keys 3 5 5 5 8 and search key 5, skaGreaterEqual walks back to 3
      // and the step below returns to the first 5, while skaGreater walks forward and stays on 8.
      // If the run touches an end of the index, the path goes to Bof or Eof, from which the step
      // below also works.
      while (Step(aTrans, aHeader, aPath, nullptr, !backward, &moved)) {
        if (moved) budget.Moved(aPath.bpipPage);
        if (GetKeyEngine()->CompareKey(aKey, aPath.Key, f, p) != 0) break;
      }
      if (aAction == skaEqualFirst || aAction == skaGreaterEqual) {
        StepForward(aTrans, aHeader, aPath, aKeyFilter);
      } else if (aAction == skaEqualLast || aAction == skaSmallerEqual) {
        StepBackward(aTrans, aHeader, aPath, aKeyFilter);
      }
    }
    // True also when the walk ran off an end, as skaGreater does for the largest key; callers that
    // need a key test IsBof or IsEof as well.
    return true;
  }

  // No equal key: the path is put on a crack next to a real slot. In a leaf with slots 0 to 2,
  // answer 2 becomes a crack before slot 2; answer 3 lies past the leaf and becomes a crack after
  // slot 2.
  if (pos < first + count) {
    aPath.Position = ippOnCrackBefore;
  } else {
    pos = first + count - 1;
    aPath.Position = ippOnCrackAfter;
  }
  aPath.RefNr = LeafRef(leaf, pos);
  GetKeyEngine()->CopyKey(LeafKey(leaf, pos), aPath.Key);
  aPath.KeyValid = true;
  aPath.bpipPage = block;
  aPath.bpipItem = pos;
  // The counter and the block's LSN let QuickCheck tell later whether this leaf has changed.
  aPath.bpipIdentCounter = zdBtChangeCounter(leaf);
  aPath.bpipLSN = zdBlockLSN(leaf);
  node.Release();
  // A step forward from a crack before a slot lands on that slot itself, so the nearest larger key
  // is not skipped; from a crack after the last slot it goes to the next leaf. Equality actions
  // take neither branch, stay on the crack and so answer false.
  if (StepsForward(aAction)) {
    StepForward(aTrans, aHeader, aPath, aKeyFilter);
  } else if (StepsBackward(aAction)) {
    StepBackward(aTrans, aHeader, aPath, aKeyFilter);
  }
  return !aPath.IsOnCrack();
}

bool TzdStaticKeyBstarTreeIndexEngine::Step(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                            TzdStaticKeyBstarTreeIndexPath& aPath, IzdFilterEngine* aKeyFilter,
                                            bool aForward, bool* aMovedLeaf) {
  // Moves the path by one key, or to the next key the filter accepts. False means the end of the
  // index was met, with the path at Eof or Bof, except for an empty tree, where the path is left
  // as it was. aMovedLeaf reports whether a leaf link was followed, which callers feed into a
  // TLeafBudget.
  IzdFilterEngine* filter = Active(aKeyFilter);
  if (aMovedLeaf != nullptr) *aMovedLeaf = false;
  if (aForward ? aPath.IsEof() : aPath.IsBof()) return false;
  uint32_t block = 0;
  TzdHeldBlock leaf;
  if (aForward ? aPath.IsBof() : aPath.IsEof()) {
    // From an end: down the outermost pointers to the first (last) leaf.
    block = aHeader.GetIndexRoot();
    if (block == kzdBtNoBlock) return false;
    leaf = ReadNode(aTrans, aHeader, block, false);
    for (int32_t depth = 0; !zdBtIsLeaf(leaf.Get()); ++depth) {
      if (depth >= kzdBtMaxLevels) RaiseCorrupt(block, u"tree too deep");
      // An internal node with n keys has n + 1 children, numbered 0 to n, so the key count itself
      // is the last child's position.
      block = TreePointer(leaf.Get(), aForward ? 0 : zdBtKeyCount(leaf.Get()));
      leaf = ReadNode(aTrans, aHeader, block, false);
    }
    const uint32_t first = zdBtFirstSlot(leaf.Get());
    const uint32_t count = zdBtKeyCount(leaf.Get());
    aPath.Clear();
    aPath.bpipPage = block;
    // The path is set just outside the outermost slot, so the common loop below takes that slot as
    // its first target instead of stepping past it.
    aPath.bpipItem = aForward ? first : first + count - 1;
    aPath.Position = aForward ? ippOnCrackBefore : ippOnCrackAfter;
    if (count == 0) {
      // A leaf without keys is only an empty index's.
      aPath.bpipItem = first;
    }
  } else {
    zdAssert(aPath.IsOnCrack() || aPath.IsOnKey(), kzdBstarTreeUnit);
    block = aPath.bpipPage;
    leaf = ReadNode(aTrans, aHeader, block, false);
    if (!zdBtIsLeaf(leaf.Get())) RaiseCorrupt(block, u"path into an internal node");
  }
  // A loop in a damaged leaf chain ends after as many leaves as the index
  // has pages.
  uint64_t leaves = 0;
  const uint64_t maxLeaves = LeafBound(aHeader);
  for (;;) {
    // Signed 64-bit numbers let a backward step from slot 0 give -1, which compares below first;
    // unsigned ones would wrap to a huge slot.
    int64_t first = zdBtFirstSlot(leaf.Get());
    int64_t end = first + zdBtKeyCount(leaf.Get());
    const int64_t item = aPath.bpipItem;
    int64_t target = 0;
    if (aForward) {
      // From a crack before slot 4 the next key forward is slot 4 itself, from a key on slot 4 it
      // is slot 5. Going backward, a crack after slot 4 gives 4, and a key on slot 4 gives 3.
      target = aPath.Position == ippOnCrackBefore ? std::max(item, first) : item + 1;
    } else {
      target = aPath.Position == ippOnCrackAfter ? std::min(item, end - 1) : item - 1;
    }
    while (target < first || target >= end) {
      const uint32_t next = aForward ? zdBtNextLeaf(leaf.Get()) : zdBtPrevLeaf(leaf.Get());
      if (next == kzdBtNoBlock) {
        leaf.Release();
        if (aForward) {
          aPath.SetToEof();
        } else {
          aPath.SetToBof();
        }
        return false;
      }
      if (++leaves > maxLeaves) RaiseCorrupt(next, u"leaf chain loops");
      if (aMovedLeaf != nullptr) *aMovedLeaf = true;
      leaf = ReadNode(aTrans, aHeader, next, false);
      if (!zdBtIsLeaf(leaf.Get())) RaiseCorrupt(next, u"leaf link to an internal node");
      block = next;
      first = zdBtFirstSlot(leaf.Get());
      end = first + zdBtKeyCount(leaf.Get());
      if (end == first) RaiseCorrupt(next, u"empty leaf");
      target = aForward ? first : end - 1;
    }
    // The path is placed before the filter is asked, because the filter reads the key copy in the
    // path. After a rejected key the next round goes on from this slot.
    SetPathOnSlot(aPath, leaf.Get(), block, static_cast<uint32_t>(target));
    if (filter == nullptr || filter->MatchesBuffer(aPath.Key)) return true;
  }
}

bool TzdStaticKeyBstarTreeIndexEngine::StepForward(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                                   TzdStaticKeyBstarTreeIndexPath& aPath, IzdFilterEngine* aKeyFilter) {
  return Step(aTrans, aHeader, aPath, aKeyFilter, true, nullptr);
}

bool TzdStaticKeyBstarTreeIndexEngine::StepBackward(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                                    TzdStaticKeyBstarTreeIndexPath& aPath,
                                                    IzdFilterEngine* aKeyFilter) {
  return Step(aTrans, aHeader, aPath, aKeyFilter, false, nullptr);
}

bool TzdStaticKeyBstarTreeIndexEngine::SearchBound(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                                   IzdFilterEngine* aKeyFilter, const TzdRangeInfo& aBound,
                                                   bool aLower, TzdStaticKeyBstarTreeIndexPath& aPath) {
  // Finds the first key inside a range (aLower) or the last one, comparing as many fields as the
  // bound itself gives. A lower bound of 10 lands on 10, if present, when inclusive and on the
  // first key above 10 when exclusive. Reference 0 keeps the search from aiming at a single entry.
  TCompareScope settings(aHeader, aBound.riFieldCount, aBound.riPartitial);
  const TzdSearchKeyAction action = aLower ? (aBound.riExclusive ? skaGreater : skaGreaterEqual)
                                           : (aBound.riExclusive ? skaSmaller : skaSmallerEqual);
  return PositionSearch(aTrans, aHeader, aKeyFilter, action, aPath, 0, aBound.riKey);
}

// ---------------------------------------------------------------------------
// FindKey, NextKey, PrevKey

bool TzdStaticKeyBstarTreeIndexEngine::FindKey(TzdBaseTransaction* aTrans, const void* aKey, int32_t aFieldCount,
                                               int32_t aPartialLen, int64_t aRefNr, TzdBaseIndexPath* aPath,
                                               TzdSearchKeyAction aAction, IzdFilterEngine* aKeyFilter) {
  TzdStaticKeyBstarTreeIndexPath& path = OwnPath(aPath);
  try {
    TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, aFieldCount, aPartialLen));
    // In an empty index a search for the next larger or smaller key still succeeds, with the path
    // at the end it would have run to; an equality search fails with a cleared path.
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
    TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
    if (path.Position == ippUnknown) {
      toStart();
    } else {
      // Other operations may have changed the tree since the path was set. Validation finds its
      // entry again, or the crack where it used to be, so the step starts from the right place.
      Validate(aTrans, *header, path);
    }
    if (!Step(aTrans, *header, path, aKeyFilter, aForward, nullptr)) {
      // Step leaves the path alone when the tree is empty, so the end is set here for that case
      // too.
      toEnd();
      return false;
    }
    return true;
  } catch (...) {
    toEnd();
    throw;
  }
}

// ---------------------------------------------------------------------------
// Validating a path

void TzdStaticKeyBstarTreeIndexEngine::ValidateIndexPath(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath) {
  TzdStaticKeyBstarTreeIndexPath& path = OwnPath(aPath);
  TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
  Validate(aTrans, *header, path);
}

bool TzdStaticKeyBstarTreeIndexEngine::QuickCheck(TzdBaseTransaction* aTrans, TzdStaticKeyBstarTreeIndexPath& aPath) {
  // Tries to confirm the path by its remembered leaf alone, without a descent. False is no error:
  // it tells Validate to search from the root. True may have moved the path to another slot of the
  // leaf or marked it deleted.
  TzdBlockAccess* file = GetIndexFile();
  if (!file->ValidBlock(aPath.bpipPage, aTrans)) return false;
  // Read without the owner check of the block access: a page freed and
  // made another engine's block since is no error here, only a reason for
  // the full check.
  TzdHeldBlock held;
  try {
    held = TzdHeldBlock::Fetch(*file, aTrans, aPath.bpipPage, false, 0);
  } catch (const EzdBaseException&) {
    return false;
  }
  const uint8_t* leaf = held.Get();
  TzdBaseFileHeaderAccessFactory* factory = file->GetFile()->fiHeaderAccessFactory;
  // The page may have been given back and reused since, so it must still be a leaf of this very
  // index and carry its own number before its slots are read.
  if (zdBlockSignature(leaf) != kzdIndexBlockSignature || zdBlockThisBlock(leaf) != aPath.bpipPage ||
      !zdBtIsLeaf(leaf) || zdBtIndexNumber(leaf) != GetIndexNumber() ||
      (factory != nullptr && factory->GetID(leaf) != GetID())) {
    return false;
  }
  const uint32_t first = zdBtFirstSlot(leaf);
  const uint32_t count = zdBtKeyCount(leaf);
  if (count == 0 || first + count > ieGeometry.MaxLeafNodeKeyCount) return false;
  const uint64_t counter = zdBtChangeCounter(leaf);
  if (counter == aPath.bpipIdentCounter && zdBlockLSN(leaf) == aPath.bpipLSN) return true;
  // The leaf changed. The entry is looked up in it again only if the upper 32 bits of the counter
  // are the same and the counter did not go back: 0x100000005 in the path and 0x100000009 in the
  // leaf qualify, 0x200000001 in the leaf does not.
  if (!aPath.KeyValid || counter >> 32 != aPath.bpipIdentCounter >> 32 || aPath.bpipIdentCounter > counter) {
    return false;
  }
  const TSearch search = EntrySearch(aPath.Key, aPath.RefNr);
  bool found = false;
  const uint32_t pos = SearchNode(leaf, search, found);
  const uint32_t last = first + count - 1;
  // A missing key is taken as gone only if its place lies strictly within the leaf; near the edges
  // it may belong to a neighbouring leaf. With slots 0 to 4, places 1 to 3 are accepted, while 0,
  // 4 and 5 lead to the full search.
  if (!found && !(pos > first && pos < last)) return false;
  aPath.bpipIdentCounter = counter;
  aPath.bpipLSN = zdBlockLSN(leaf);
  aPath.bpipItem = pos;
  if (found) {
    aPath.RefNr = LeafRef(leaf, pos);
    GetKeyEngine()->CopyKey(LeafKey(leaf, pos), aPath.Key);
  } else {
    // The path becomes a crack where the entry was. If 30 is deleted from 10 20 30 40 50 while the
    // path is on it, slot 2 then holds 40 and the path stands before it: a step forward gives 40,
    // a step backward 20.
    aPath.Deleted = true;
    if (aPath.Position == ippOnCrackAfter) {
      aPath.bpipItem = pos - 1;
    } else if (aPath.Position == ippOnKey) {
      aPath.Position = ippOnCrackBefore;
    }
  }
  return true;
}

void TzdStaticKeyBstarTreeIndexEngine::Validate(TzdBaseTransaction* aTrans, TzdBaseIndexHeaderAccess& aHeader,
                                                TzdStaticKeyBstarTreeIndexPath& aPath) {
  // Brings a path up to date with the tree, by QuickCheck if possible and by a new search
  // otherwise. Bof, Eof and unknown paths name no entry and need nothing.
  if (!aPath.IsOnCrack() && !aPath.IsOnKey()) return;
  // A reference 0 names no record (a damaged leaf may hold one): the key
  // alone, if any, places the path again.
  if (!aPath.KeyValid && ieRecordEngine != nullptr && aPath.RefNr != 0) {
    void* data = nullptr;
    const TzdRecordIteratorResult read = ieRecordEngine->ReadRecordForIterate(
        aTrans, aPath.RefNr, &data,
        [&](void*, TzdRecordRef aRefNr, const void* aRecord) {
          const uint32_t result = GetKeyEngine()->BuildKey(aRecord, aPath.Key, aRefNr, true);
          if (result != 0) throw EzdStaticKeyBstarTreeIndexEngineException(static_cast<int32_t>(result));
          return rirContinue;
        },
        nullptr, nullptr);
    zdAssert(read == rirContinue, kzdBstarTreeUnit);
    aPath.KeyValid = true;
  }
  if (QuickCheck(aTrans, aPath)) return;

  if (aHeader.GetIndexRoot() == kzdBtNoBlock) {
    aPath.SetToBof();
    return;
  }
  if (!aPath.KeyValid) {
    aPath.Clear();
    return;
  }
  // All that identifies the entry is copied out first, because PositionSearch clears the path and
  // writes its key buffer while it still compares against the key it was given.
  const TzdIndexPathPosition position = aPath.Position;
  const bool wasDeleted = aPath.Deleted;
  const int64_t refNr = aPath.RefNr;
  std::vector<uint8_t> key(static_cast<const uint8_t*>(aPath.Key),
                           static_cast<const uint8_t*>(aPath.Key) + GetKeyEngine()->GetKeyLength());
  bool deleted = wasDeleted;
  {
    TCompareScope settings(aHeader, 0, 0);
    if (PositionSearch(aTrans, aHeader, nullptr, skaEqualFirst, aPath, refNr, key.data())) {
      // The entry is still there, perhaps in another leaf or slot. The search left the path on the
      // key, so a crack beside it is restored from the saved position.
      aPath.Position = position;
    } else {
      // The entry is gone and the search chose its crack by the leaf's layout, not by the side the
      // caller had. A path that stood before a key is moved from after one leaf's last slot to
      // before the next leaf's first, the same gap seen from its other side; the second branch
      // mirrors this.
      if (position == ippOnCrackBefore && (aPath.Position == ippOnCrackAfter || aPath.IsOnKey())) {
        if (StepForward(aTrans, aHeader, aPath, nullptr) && aPath.IsOnKey()) aPath.Position = ippOnCrackBefore;
      } else if (position == ippOnCrackAfter && (aPath.Position == ippOnCrackBefore || aPath.IsOnKey())) {
        if (StepBackward(aTrans, aHeader, aPath, nullptr) && aPath.IsOnKey()) aPath.Position = ippOnCrackAfter;
      }
      deleted = true;
    }
  }
  // The search stored a neighbour's key and reference. The lost entry's own are put back, so that
  // a later validation looks for the same place again. A path marked deleted earlier keeps the
  // mark.
  if (deleted) {
    aPath.Deleted = true;
    aPath.RefNr = refNr;
    GetKeyEngine()->CopyKey(key.data(), aPath.Key);
    aPath.KeyValid = true;
  }
}

// ---------------------------------------------------------------------------
// Iteration

bool TzdStaticKeyBstarTreeIndexEngine::VisitKey(TzdBaseTransaction* aTrans, TzdStaticKeyBstarTreeIndexPath& aPath,
                                                void** aData, const TzdKeyIterator& aKeyIterator,
                                                const TzdRecordIterator& aRecIterator, void* aCookie,
                                                IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter) {
  // False means stop; true means go on, also for a key that a filter or the key callback skipped.
  // The key tests come first because they need no record to be read.
  if (aKeyFilter != nullptr && !aKeyFilter->MatchesBuffer(aPath.Key)) return true;
  if (aKeyIterator) {
    const TzdKeyIteratorResult r = aKeyIterator(aCookie, aPath.RefNr, aPath.Key);
    if (r == kirStop) return false;
    if (r == kirSkipKey) return true;
  }
  if (!aRecIterator) return true;
  if (aData != nullptr && *aData != nullptr) {
    ieRecordEngine->ReadRecord(aTrans, aPath.RefNr, *aData);
    if (aFilter != nullptr && !aFilter->MatchesBuffer(*aData)) return true;
    return aRecIterator(aCookie, aPath.RefNr, *aData) != rirStop;
  }
  return ieRecordEngine->ReadRecordForIterate(aTrans, aPath.RefNr, aData, aRecIterator, aCookie, aFilter) != rirStop;
}

void TzdStaticKeyBstarTreeIndexEngine::Iterate(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath, void** aData,
                                               const TzdKeyIterator& aKeyIterator,
                                               const TzdRecordIterator& aRecIterator, void* aCookie,
                                               const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd,
                                               IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter) {
  if (ieRecordEngine == nullptr) {
    throw EzdStaticKeyBstarTreeIndexEngineException(12289, u"%s requires a RecordEngine", {u"Iterate"});
  }
  TzdStaticKeyBstarTreeIndexPath& path = OwnPath(aPath);
  IzdFilterEngine* filter = Active(aFilter);
  IzdFilterEngine* keyFilter = Active(aKeyFilter);
  TTransLock lock(aTrans);
  TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
  if (header->GetIndexRoot() == kzdBtNoBlock) {
    path.SetToEof();
    return;
  }
  // Block 0 is never a node: without an end no key is the stop point.
  uint32_t stopPage = 0;
  uint32_t stopItem = 0;
  // The end of the range is located first, because one path serves both searches and must finish
  // at the start. The last key is remembered by block and slot, which the loop compares.
  if (aRangeEnd.riValid) {
    if (!SearchBound(aTrans, *header, keyFilter, aRangeEnd, false, path) || path.IsBof()) {
      path.SetToEof();
      return;
    }
    stopPage = path.bpipPage;
    stopItem = path.bpipItem;
  }
  if (aRangeStart.riValid) {
    if (!SearchBound(aTrans, *header, keyFilter, aRangeStart, true, path) || path.IsEof()) {
      path.SetToEof();
      return;
    }
    if (aRangeEnd.riValid) {
      // Catches a range that falls between two keys. With keys 5 and 30 and the range 10 to 20,
      // the end search stops on 5 and the start search on 30; 20 is below 30, so nothing is
      // visited. Without this test the walk from 30 would not meet its stop point and would run to
      // the end of the index.
      const int c =
          GetKeyEngine()->CompareKey(aRangeEnd.riKey, path.Key, aRangeEnd.riFieldCount, aRangeEnd.riPartitial);
      if (c < 0 || (c == 0 && aRangeEnd.riExclusive)) {
        path.SetToEof();
        return;
      }
    }
    // Standing before the start key makes the loop's first step land on it rather than on the one
    // after.
    path.SetToCrackBefore();
  } else {
    path.SetToBof();
  }
  TLeafBudget budget(*this, *header);
  for (;;) {
    bool moved = false;
    if (!Step(aTrans, *header, path, nullptr, true, &moved)) break;
    if (moved) {
      budget.Moved(path.bpipPage);
      zdStorageCheckTimeout();
    }
    // Noted before the callbacks run and acted on after them, so the last key of the range is
    // visited as well.
    const bool atStop = path.bpipPage == stopPage && path.bpipItem == stopItem;
    if (!VisitKey(aTrans, path, aData, aKeyIterator, aRecIterator, aCookie, filter, keyFilter)) return;
    if (atStop) break;
  }
  path.SetToEof();
}

void TzdStaticKeyBstarTreeIndexEngine::IterateBackward(TzdBaseTransaction* aTrans, TzdBaseIndexPath* aPath,
                                                       void** aData, const TzdKeyIterator& aKeyIterator,
                                                       const TzdRecordIterator& aRecIterator, void* aCookie,
                                                       const TzdRangeInfo& aRangeStart, const TzdRangeInfo& aRangeEnd,
                                                       IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter) {
  if (ieRecordEngine == nullptr) {
    throw EzdStaticKeyBstarTreeIndexEngineException(12289, u"%s requires a RecordEngine", {u"IterateBackward"});
  }
  TzdStaticKeyBstarTreeIndexPath& path = OwnPath(aPath);
  IzdFilterEngine* filter = Active(aFilter);
  IzdFilterEngine* keyFilter = Active(aKeyFilter);
  TTransLock lock(aTrans);
  TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
  if (header->GetIndexRoot() == kzdBtNoBlock) {
    path.SetToBof();
    return;
  }
  // The mirror of Iterate: the start of the range is now the stop, so it is searched first. It is
  // remembered by record reference, and a separate flag tells whether there is a stop at all.
  bool hasStop = false;
  int64_t stopRef = 0;
  if (aRangeStart.riValid) {
    if (!SearchBound(aTrans, *header, keyFilter, aRangeStart, true, path) || path.IsEof()) {
      path.SetToBof();
      return;
    }
    hasStop = true;
    stopRef = path.RefNr;
  }
  if (aRangeEnd.riValid) {
    if (!SearchBound(aTrans, *header, keyFilter, aRangeEnd, false, path) || path.IsBof()) {
      path.SetToBof();
      return;
    }
    if (aRangeStart.riValid) {
      // With keys 5 and 30 and the range 10 to 20, the backward walk would begin at 5, below the
      // start 10, so the range is empty.
      const int c =
          GetKeyEngine()->CompareKey(path.Key, aRangeStart.riKey, aRangeStart.riFieldCount, aRangeStart.riPartitial);
      if (c < 0 || (c == 0 && aRangeStart.riExclusive)) {
        path.SetToBof();
        return;
      }
    }
    path.SetToCrackAfter();
  } else {
    path.SetToEof();
  }
  TLeafBudget budget(*this, *header);
  for (;;) {
    bool moved = false;
    if (!Step(aTrans, *header, path, nullptr, false, &moved)) break;
    if (moved) {
      budget.Moved(path.bpipPage);
      zdStorageCheckTimeout();
    }
    const bool atStop = hasStop && path.RefNr == stopRef;
    if (!VisitKey(aTrans, path, aData, aKeyIterator, aRecIterator, aCookie, filter, keyFilter)) return;
    if (atStop) break;
  }
  path.SetToBof();
}

// ---------------------------------------------------------------------------
// Record numbers

namespace {

// Moves a walk over whole leaves from aLeaf (number aBlock) on to the
// neighbouring leaf, aForward or backward, onto its first key that way
// (aItem): false at the end of the chain.
bool NextLeaf(TzdStaticKeyBstarTreeIndexEngine& aEngine, TzdBaseTransaction* aTrans,
              TzdBaseIndexHeaderAccess& aHeader, bool aForward, TLeafBudget& aBudget, TzdHeldBlock& aLeaf,
              uint32_t& aBlock, uint32_t& aItem) {
  const uint32_t next = aForward ? zdBtNextLeaf(aLeaf.Get()) : zdBtPrevLeaf(aLeaf.Get());
  if (next == kzdBtNoBlock) return false;
  aBudget.Moved(next);
  aLeaf = aEngine.ReadNode(aTrans, aHeader, next, false);
  // An internal node and a leaf without keys are treated alike as damage; with a count of 0 the
  // backward slot would come out one below the first.
  const uint32_t count = zdBtIsLeaf(aLeaf.Get()) ? zdBtKeyCount(aLeaf.Get()) : 0;
  if (count == 0) aEngine.RaiseCorrupt(next, u"leaf link to an internal node");
  aBlock = next;
  aItem = aForward ? zdBtFirstSlot(aLeaf.Get()) : zdBtFirstSlot(aLeaf.Get()) + count - 1;
  return true;
}

}  // namespace

bool TzdStaticKeyBstarTreeIndexEngine::Counts(TzdBaseTransaction* aTrans, TzdStaticKeyBstarTreeIndexPath& aPath,
                                              IzdFilterEngine* aFilter, IzdFilterEngine* aKeyFilter) {
  if (aKeyFilter != nullptr && !aKeyFilter->MatchesBuffer(aPath.Key)) return false;
  if (aFilter == nullptr) return true;
  // The callback marks the record as accepted; a record the filter turns down does not reach it.
  // CountTo and MoveTo make sure that a record engine exists when a filter is active.
  bool accepted = false;
  void* data = nullptr;
  ieRecordEngine->ReadRecordForIterate(
      aTrans, aPath.RefNr, &data,
      [&](void*, TzdRecordRef, const void*) {
        accepted = true;
        return rirContinue;
      },
      nullptr, aFilter);
  return accepted;
}

uint32_t TzdStaticKeyBstarTreeIndexEngine::CheckPathInRange(TzdBaseTransaction* aTrans,
                                                            TzdBaseIndexHeaderAccess& aHeader,
                                                            TzdStaticKeyBstarTreeIndexPath& aPath,
                                                            const TzdRangeInfo& aRangeStart,
                                                            const TzdRangeInfo& aRangeEnd) {
  // Answers 0 for a path on a key within the range, 8705 for one before its start, 8706 for one
  // past its end, 8709 when no key is known, or else what CheckCurrentState reports. Validation
  // comes first, since the comparisons need a current key.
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
  // A flipped order numbers the keys from the end of the range: the last of ten keys is then 1,
  // not 10.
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
  // Counts the keys from the walk's end of the range up to and including the path's key, so the
  // first one has number 1. aRecNo stays 0 if an error code is returned.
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

  TzdIndexPathPtr walkerPtr(CreateIndexPath());
  TzdStaticKeyBstarTreeIndexPath& walker = OwnPath(walkerPtr.get());
  const TzdRangeInfo& from = aForward ? aRangeStart : aRangeEnd;
  if (from.riValid) {
    if (!SearchBound(aTrans, *header, keyFilter, from, aForward, walker)) return aForward ? 8706 : 8705;
    if (aForward) {
      walker.SetToCrackBefore();
    } else {
      walker.SetToCrackAfter();
    }
  } else if (aForward) {
    walker.SetToBof();
  } else {
    walker.SetToEof();
  }

  if (filter != nullptr || keyFilter != nullptr) {
    TLeafBudget budget(*this, *header);
    bool moved = false;
    while (Step(aTrans, *header, walker, nullptr, aForward, &moved)) {
      if (moved) budget.Moved(walker.bpipPage);
      if (Counts(aTrans, walker, filter, keyFilter)) ++aRecNo;
      // The path was validated above, so block and slot name its present place. The test follows
      // the count, so the path's own key is included if the filters accept it.
      if (walker.bpipPage == path.bpipPage && walker.bpipItem == path.bpipItem) break;
    }
    return 0;
  }
  // Without filters whole leaves count at once.
  if (!Step(aTrans, *header, walker, nullptr, aForward, nullptr)) return 0;
  uint32_t block = walker.bpipPage;
  uint32_t item = walker.bpipItem;
  TLeafBudget budget(*this, *header);
  TzdHeldBlock leaf = ReadNode(aTrans, *header, block, false);
  if (!zdBtIsLeaf(leaf.Get())) RaiseCorrupt(block, u"leaf link to an internal node");
  for (;;) {
    const uint32_t first = zdBtFirstSlot(leaf.Get());
    const uint32_t end = first + zdBtKeyCount(leaf.Get());
    if (block == path.bpipPage) {
      // Just part of the last leaf counts. Going forward from slot 3 of a leaf with slots 0 to 9
      // adds 7, a full leaf of 10 adds 10, and a path on slot 4 of the next leaf adds 5, which
      // makes 22.
      aRecNo += aForward ? path.bpipItem - item + 1 : item - path.bpipItem + 1;
      return 0;
    }
    aRecNo += aForward ? end - item : item - first + 1;
    if (!NextLeaf(*this, aTrans, *header, aForward, budget, leaf, block, item)) return 0;
  }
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
  // The inverse of CountTo: goes to the key with number aRecNo, counted from 1 in the walk's
  // direction. The codes keep their meaning in both directions, 8705 before the range and 8706
  // past it.
  IzdFilterEngine* filter = Active(aFilter);
  IzdFilterEngine* keyFilter = Active(aKeyFilter);
  TzdStaticKeyBstarTreeIndexPath& path = OwnPath(aPath);
  // Before the first number (0) and past the last, in the walk's direction.
  const auto before = [&] {
    if (aForward) {
      path.SetToBof();
      return 8705u;
    }
    path.SetToEof();
    return 8706u;
  };
  const auto beyond = [&] {
    if (aForward) {
      path.SetToEof();
      return 8706u;
    }
    path.SetToBof();
    return 8705u;
  };
  if (aRecNo == 0) return before();
  if (filter != nullptr && ieRecordEngine == nullptr) {
    throw EzdStaticKeyBstarTreeIndexEngineException(12289, u"%s requires a RecordEngine if a filter is active",
                                                    {u"RecNoSet"});
  }
  try {
    TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
    if (header->GetIndexRoot() == kzdBtNoBlock) return beyond();
    const TzdRangeInfo& to = aForward ? aRangeEnd : aRangeStart;
    const TzdRangeInfo& from = aForward ? aRangeStart : aRangeEnd;
    bool hasStop = false;
    uint32_t stopPage = 0;
    uint32_t stopItem = 0;
    if (to.riValid) {
      // The far end is searched first, as the path must finish at the near one. !aForward asks for
      // the last key of the range when walking forward and for the first when walking backward.
      if (!SearchBound(aTrans, *header, keyFilter, to, !aForward, path) || (aForward ? path.IsBof() : path.IsEof())) {
        return beyond();
      }
      hasStop = true;
      stopPage = path.bpipPage;
      stopItem = path.bpipItem;
    }
    if (from.riValid) {
      if (!SearchBound(aTrans, *header, keyFilter, from, aForward, path)) return beyond();
      if (aForward) {
        path.SetToCrackBefore();
      } else {
        path.SetToCrackAfter();
      }
    } else if (aForward) {
      path.SetToBof();
    } else {
      path.SetToEof();
    }

    uint32_t remaining = aRecNo;
    if (filter != nullptr || keyFilter != nullptr) {
      TLeafBudget budget(*this, *header);
      bool moved = false;
      while (Step(aTrans, *header, path, nullptr, aForward, &moved)) {
        if (moved) budget.Moved(path.bpipPage);
        const bool atStop = hasStop && path.bpipPage == stopPage && path.bpipItem == stopItem;
        // Rejected keys use up no number. The stop test comes after the count, so the last key of
        // the range can still be the one sought.
        if (Counts(aTrans, path, filter, keyFilter) && --remaining == 0) return path.CheckCurrentState();
        if (atStop) return beyond();
      }
      return beyond();
    }
    if (!Step(aTrans, *header, path, nullptr, aForward, nullptr)) return beyond();
    uint32_t block = path.bpipPage;
    uint32_t item = path.bpipItem;
    TLeafBudget budget(*this, *header);
    TzdHeldBlock leaf = ReadNode(aTrans, *header, block, false);
    if (!zdBtIsLeaf(leaf.Get())) RaiseCorrupt(block, u"leaf link to an internal node");
    for (;;) {
      const uint32_t first = zdBtFirstSlot(leaf.Get());
      const uint32_t end = first + zdBtKeyCount(leaf.Get());
      const bool stopLeaf = hasStop && block == stopPage;
      // Keys from the walk's slot to the leaf's end (or the stop point).
      uint32_t available = 0;
      if (aForward) {
        const uint32_t limit = stopLeaf ? stopItem + 1 : end;
        // If the stop point lies before the walk's slot, the subtraction would wrap. With keys 5
        // and 30 on slots 0 and 1 and the range 10 to 20, stopItem is 0, so limit is 1 and item is
        // 1: nothing is available.
        available = limit > item ? limit - item : 0;
      } else {
        const uint32_t limit = stopLeaf ? stopItem : first;
        available = item + 1 > limit ? item + 1 - limit : 0;
      }
      if (remaining <= available) {
        // Forward from slot 3 with slots up to 9 there are 7 keys: number 5 is slot 7, while
        // number 9 takes off 7 and looks for number 2 in the next leaf. Backward from slot 9,
        // number 3 is slot 7.
        const uint32_t slot = aForward ? item + remaining - 1 : item - (remaining - 1);
        SetPathOnSlot(path, leaf.Get(), block, slot);
        return path.CheckCurrentState();
      }
      remaining -= available;
      if (stopLeaf) return beyond();
      if (!NextLeaf(*this, aTrans, *header, aForward, budget, leaf, block, item)) return beyond();
    }
  } catch (...) {
    path.SetToBof();
    throw;
  }
}

// ---------------------------------------------------------------------------
// Record count estimate

namespace {

// One node on the way down to a path, held as doubles for the estimate's arithmetic. Internal
// nodes have First 0, as their Slot is a child position; a leaf's First is its first slot.
struct TDescentLevel {
  uint32_t Block = 0;
  double First = 0;
  double Count = 0;
  double Slot = 0;
};

}  // namespace

uint32_t TzdStaticKeyBstarTreeIndexEngine::EstimateRecordCount(TzdBaseTransaction* aTrans,
                                                               const TzdRangeInfo& aRangeStart,
                                                               const TzdRangeInfo& aRangeEnd, uint32_t& aRecordCount,
                                                               bool aFlipOrder) {
  if (aFlipOrder) return EstimateRecordCount(aTrans, aRangeEnd, aRangeStart, aRecordCount, false);
  aRecordCount = 0;
  TzdIndexPathPtr firstPtr(CreateIndexPath());
  TzdIndexPathPtr secondPtr(CreateIndexPath());
  TzdStaticKeyBstarTreeIndexPath& a = OwnPath(firstPtr.get());
  TzdStaticKeyBstarTreeIndexPath& b = OwnPath(secondPtr.get());
  if (aRangeStart.riValid) {
    if (!FindKey(aTrans, aRangeStart.riKey, aRangeStart.riFieldCount, aRangeStart.riPartitial, 0, &a,
                 aRangeStart.riExclusive ? skaGreater : skaGreaterEqual, nullptr)) {
      a.SetToEof();
    }
  } else {
    a.SetToBof();
  }
  if (!NextKey(aTrans, &a, nullptr)) a.SetToEof();
  if (aRangeEnd.riValid) {
    if (!FindKey(aTrans, aRangeEnd.riKey, aRangeEnd.riFieldCount, aRangeEnd.riPartitial, 0, &b,
                 aRangeEnd.riExclusive ? skaSmaller : skaSmallerEqual, nullptr)) {
      b.SetToBof();
    }
  } else {
    b.SetToEof();
  }
  if (!PrevKey(aTrans, &b, nullptr)) b.SetToBof();
  if (!a.IsOnKey() || !b.IsOnKey()) return 0;
  if (a.bpipPage == b.bpipPage) {
    aRecordCount = b.bpipItem >= a.bpipItem ? b.bpipItem - a.bpipItem + 1 : 0;
    return 0;
  }
  // Paths that crossed in different leaves show an empty range; between equal keys the record
  // reference decides the order.
  const int c = GetKeyEngine()->CompareKey(a.Key, b.Key);
  if (c > 0 || (c == 0 && a.RefNr > b.RefNr)) return 0;

  TzdIndexHeaderAccessPtr header(CreateHeaderAccess(aTrans, false, false, 0, 0));
  // Each path's way down from the root.
  const auto descend = [&](const TzdStaticKeyBstarTreeIndexPath& aPath, std::vector<TDescentLevel>& aLevels) {
    const TSearch search = EntrySearch(aPath.Key, aPath.RefNr);
    uint32_t block = header->GetIndexRoot();
    if (block == kzdBtNoBlock) return false;
    TzdHeldBlock node = ReadNode(aTrans, *header, block, false);
    while (!zdBtIsLeaf(node.Get())) {
      if (static_cast<int32_t>(aLevels.size()) >= kzdBtMaxLevels) RaiseCorrupt(block, u"tree too deep");
      bool found = false;
      const uint32_t pos = SearchNode(node.Get(), search, found);
      aLevels.push_back({block, 0, static_cast<double>(zdBtKeyCount(node.Get())), static_cast<double>(pos)});
      block = TreePointer(node.Get(), pos);
      node = ReadNode(aTrans, *header, block, false);
    }
    // The leaf reached must be the path's own; otherwise the levels would describe another place,
    // and no estimate is made.
    if (block != aPath.bpipPage) return false;
    aLevels.push_back({block, static_cast<double>(zdBtFirstSlot(node.Get())),
                       static_cast<double>(zdBtKeyCount(node.Get())), static_cast<double>(aPath.bpipItem)});
    return true;
  };
  std::vector<TDescentLevel> first;
  std::vector<TDescentLevel> second;
  // The levels are compared pairwise below, so both ways down must have the same length. If not,
  // the count stays 0 and the result is still 0.
  if (!descend(a, first) || !descend(b, second) || first.size() != second.size()) return 0;

  const double pages = header->GetIndexPageCount();
  const double keys = header->GetIndexKeyCount();
  const double ml = ieGeometry.MaxLeafNodeKeyCount;
  const double mi = ieGeometry.MaxInternalNodeKeyCount;
  const auto depth = static_cast<int32_t>(first.size()) - 1;  // internal levels
  const double rootKeys = first[0].Count + 1;
  // The fill factor from the tree's shape; a shape the model cannot
  // explain (its iteration diverging or leaving the numbers) falls back to
  // the keys per page.
  const double fallback = std::clamp(keys / std::max(1.0, pages * ml), 1.0 / ml, 1.0);
  double f = fallback;
  if (depth == 0) {
    f = keys / ml;
  } else if (depth == 1) {
    // One internal level means that all pages but the root are leaves: 11 pages, 200 slots a leaf
    // and 1000 keys give 1000 / (10 * 200) = 0.5.
    f = pages > 1 ? keys / ((pages - 1) * ml) : fallback;
  } else if (depth == 2) {
    // The second internal level has one page per child of the root; with 4 children and 45 pages,
    // 40 leaves remain.
    f = pages - 1 - rootKeys > 0 ? keys / ((pages - 1 - rootKeys) * ml) : fallback;
  } else {
    // With three or more internal levels the number of leaves must be estimated as well. bb is a
    // guess at the fill of the internal nodes; each round estimates from it the pages above the
    // leaves, takes the rest as leaves and works out the fill g that would give so many. The guess
    // is settled when two rounds differ by less than 0.0001.
    double bb = 0.5;
    double g = 0;
    double d = 0;
    bool settled = false;
    for (int32_t round = 0; round < 100 && !settled; ++round) {
      double cc = rootKeys + 1;
      d = rootKeys + 1;
      for (int32_t i = 0; i < depth - 2; ++i) {
        d = (mi + 1) * bb * d;
        cc += d;
      }
      const double base = (pages - cc) / rootKeys;
      // The guess claims as many pages as the index has, or more. Written as a negation, the test
      // also catches a value that is not a number.
      if (!(base > 0) || !std::isfinite(base)) break;
      // The leaves per child of the root, spread evenly over depth - 1 levels by taking the root
      // of that degree, give the fan-out of a node; dividing by mi + 1 turns it into a fill.
      g = std::pow(base, 1.0 / (depth - 1)) / (mi + 1);
      if (!std::isfinite(g) || g <= 0) break;
      g = std::min(g, 1.0);
      settled = std::fabs(bb - g) < 0.0001;
      bb = g;
    }
    f = settled ? keys / (ml * d * g * (mi + 1)) : fallback;
  }
  if (!std::isfinite(f) || f <= 0) f = fallback;
  f = std::min(f, 1.0);

  double inside = 2.0;
  double outside = 0.0;
  double w = 1.0;
  // Climbs from the leaves to the root and adds up keys inside and outside the range. w is the
  // estimated number of keys under one slot: with f 0.5, ml 100 and mi 50 it is 1 in a leaf, 50
  // one level up and 1250 above that.
  for (int32_t level = depth; level >= 0; --level) {
    const TDescentLevel& s = first[level];
    const TDescentLevel& e = second[level];
    const double extra = level == depth ? 0.0 : 1.0;
    if (s.Block == e.Block) {
      // Both ways go through this node, so just the distance between their children counts:
      // positions 2 and 5 with w 50 add 150. Where the ways are still the same, the difference is
      // 0.
      if (e.Slot != s.Slot) inside += (e.Slot - s.Slot) * w;
    } else {
      // The ways have parted: the left node adds what lies from its slot to its end, the right
      // node what lies from its start to its slot. Nodes between the two are covered by the levels
      // above.
      inside += (s.First + s.Count - s.Slot) * w + (e.Slot - e.First + extra) * w;
    }
    outside += (s.Slot - s.First + extra) * w + (e.First + e.Count - e.Slot) * w;
    w = level == depth ? f * ml : w * mi * f;
  }
  // The sums are rough, so their ratio is applied to the key count from the header: 150 inside and
  // 850 outside with 2000 keys give 300. The result is capped at that count, and a value that is
  // no positive number leaves 0.
  const double estimate = inside * keys / (inside + outside);
  if (std::isfinite(estimate) && estimate > 0) {
    aRecordCount = static_cast<uint32_t>(std::min(estimate, keys));
  }
  return 0;
}
