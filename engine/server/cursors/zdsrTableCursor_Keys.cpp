// The table cursor's key operations: search on a key, reading all records
// of one key value, comparing keys, taking another cursor's position,
// positioning by filter or record number, and iterating.
//
// What it keeps true:
// - A search leaves the path on a crack next to the key it found (before
//   it searching forward, after it backward), so that the next step in
//   the same direction returns that record; a key outside the range counts
//   as not found.
// - Keys a client passes are copied (direct) or built from a record with
//   the index's key filter ignored; a failing build is the answer.
// - Every read here holds the shared content lock for its duration.
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"

namespace {

uint32_t NoIndex() { return uint32_t(zdSetMessage(10764, u"No associated index.")); }

// Only the three searches that look for the last match or a smaller key run backward; skaAnyEqual
// and the rest count as forward. The answer picks both the crack side and the end the path goes to
// when nothing is found.
bool SearchesForward(TzdSearchKeyAction aAction) {
  return aAction != skaEqualLast && aAction != skaSmallerEqual && aAction != skaSmaller;
}

}  // namespace

// The client key goes into stcKeyBuffer before the content lock is taken, so a failing build costs
// no lock. FindKey then moves the path, and RangeClamp gets the last word on whether the key it
// found counts.
uint32_t TzdServerTableCursor::sbcSetToKey(TzdSearchKeyAction aSearchAction, int32_t aFieldCount,
                                           int32_t aPartialLen, bool aDirectKey, const void* aKeyData) {
  if (stcIndexEngine == nullptr) return NoIndex();
  uint32_t result = ClientKey(aDirectKey, aKeyData, stcKeyBuffer);
  if (result != 0) return result;
  TContentRead read(*this);
  if (read.Result() != 0) return read.Result();
  const bool forward = SearchesForward(aSearchAction);
  const bool exact = aSearchAction == skaEqualFirst || aSearchAction == skaEqualLast;
  const bool found = stcIndexEngine->FindKey(ActiveTrans(), stcKeyBuffer, aFieldCount, aPartialLen, 0,
                                             stcIndexPath.get(), aSearchAction, GetKeyFilter());
  // Only the two exact searches report a miss. With keys 3 and 5, a skaGreaterEqual search for 9
  // answers 0 and leaves the path at the end, so the next forward step answers 8706 at once.
  if (!found) {
    forward ? stcIndexPath->SetToEof() : stcIndexPath->SetToBof();
    return exact ? 8710 : 0;
  }
  RangeClamp();
  // The clamp can take the path off the key that was just found, so the position is tested again
  // before a crack is set beside it.
  if (!stcIndexPath->IsOnKey()) return exact ? 8710 : 0;
  forward ? stcIndexPath->SetToCrackBefore() : stcIndexPath->SetToCrackAfter();
  return 0;
}

// Unlike sbcSetToKey, this leaves the path on the record itself, and a call with aFirstCall false
// steps on from there. stcKeyBuffer is refilled on each call, so a caller that continues must pass
// the same key, field count and partial length again, or the equality test ends the run early.
uint32_t TzdServerTableCursor::sbcRecordGetForKey(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey,
                                                  const void* aKeyData, void* aData, bool aMatchFirst,
                                                  bool aFirstCall) {
  if (GetIsWriteOnly()) return 8710;
  if (stcIndexEngine == nullptr) return NoIndex();
  uint32_t result = ClientKey(aDirectKey, aKeyData, stcKeyBuffer);
  if (result != 0) return result;
  const bool filtered = RecordFilterActive();
  // The record filter needs a record to look at, so the cursor's own buffer stands in when the
  // caller wants no data. With neither filter nor data the read is skipped and the extenders get a
  // null buffer.
  void* buffer = filtered && aData == nullptr ? sbcRecordBuffer : aData;
  TContentRead read(*this);
  if (read.Result() != 0) return read.Result();
  // Started once, before the loop, so that one time limit covers all the rejected records of this
  // call.
  if (filtered) sbcFilterBeginTimeout();
  // After a rejected record the next pass must step instead of searching; a new search would find
  // the same record for ever.
  for (bool first = aFirstCall;; first = false) {
    if (!FindEqualKey(aFieldCount, aPartialLen, aMatchFirst, first)) {
      aMatchFirst ? stcIndexPath->SetToEof() : stcIndexPath->SetToBof();
      return 8710;
    }
    if (buffer != nullptr) stcTable->GetRecordEngine()->ReadRecord(ActiveTrans(), stcIndexPath->RefNr, buffer);
    const TzdLockType noLock = zdltNoLock;
    const int64_t refNr = stcIndexPath->RefNr;
    result = NotifyExtenders(eaRecordGet, false,
                             {TzdNotifyArg(static_cast<const void*>(&noLock)), TzdNotifyArg(static_cast<const void*>(buffer)),
                              TzdNotifyArg(static_cast<const void*>(&refNr))});
    if (result != 0 || !filtered || RecordFilterAccepts(buffer)) return result;
    if (sbcFilterCheckTimeout(result)) return result;
  }
}

// Expects stcKeyBuffer to be filled and the content lock to be held. With keys 5, 5, 7 and a
// search for 5, the first call finds the first 5, the second steps to the other 5, and the third
// steps onto 7, where CompareKey is not 0 and the answer is false.
bool TzdServerTableCursor::FindEqualKey(int32_t aFieldCount, int32_t aPartialLen, bool aMatchFirst, bool aFirst) {
  TzdBaseTransaction* trans = ActiveTrans();
  bool found = false;
  if (aFirst) {
    found = stcIndexEngine->FindKey(trans, stcKeyBuffer, aFieldCount, aPartialLen, 0, stcIndexPath.get(),
                                    aMatchFirst ? skaEqualFirst : skaEqualLast, GetKeyFilter()) &&
            stcIndexPath->KeyValid;
  } else {
    // A step may land on any neighbouring key, so equality is tested here, while the first search
    // has it from its search action. KeyValid comes before the comparison because that reads the
    // path's key.
    found = (aMatchFirst ? stcIndexEngine->NextKey(trans, stcIndexPath.get(), GetKeyFilter())
                         : stcIndexEngine->PrevKey(trans, stcIndexPath.get(), GetKeyFilter())) &&
            stcIndexPath->KeyValid &&
            stcIndexEngine->GetKeyEngine()->CompareKey(stcKeyBuffer, stcIndexPath->Key, aFieldCount, aPartialLen) == 0;
  }
  return found && stcKeyRangeCheck(stcIndexPath->Key) == 0;
}

uint32_t TzdServerTableCursor::sbcCompareKeys(int32_t aFieldCount, int32_t aPartialLen, bool aDirectKey1,
                                              const void* aKeyData1, bool aDirectKey2, const void* aKeyData2,
                                              int32_t& aResult) {
  // Two keys that compare equal also give 0, so the caller must look at the returned code before
  // trusting aResult.
  aResult = 0;
  if (stcIndexEngine == nullptr) return NoIndex();
  const TzdBaseKeyEngine* keys = stcIndexEngine->GetKeyEngine();
  // A record's key lives for the call only.
  struct TKey {
    const TzdBaseKeyEngine* Keys;
    void* Built = nullptr;
    const void* Key = nullptr;
    // Only a built key is freed; a direct key stays the caller's. The destructor also covers the
    // early ends, such as a second key that fails to build after the first succeeded.
    ~TKey() {
      if (Built != nullptr) Keys->FreeKey(Built);
    }
    uint32_t Take(bool aDirect, const void* aData) {
      if (aDirect) {
        Key = aData;
        return 0;
      }
      // Built is set before BuildKey runs, so the destructor frees the key even when the build
      // fails.
      Built = Keys->AllocKey();
      Key = Built;
      // The last argument makes the build ignore the index's key filter, so records that a
      // conditional index leaves out can still be compared.
      return Keys->BuildKey(aData, Built, 0, true);
    }
  } first{keys}, second{keys};
  uint32_t result = first.Take(aDirectKey1, aKeyData1);
  if (result == 0) result = second.Take(aDirectKey2, aKeyData2);
  if (result == 0) aResult = keys->CompareKey(first.Key, second.Key, aFieldCount, aPartialLen);
  return result;
}

uint32_t TzdServerTableCursor::sbcSetToCursor(TzdAbstractCursor* aCursor) {
  // The cast gives null both for a null cursor and for one of another class, so one test refuses
  // both.
  auto* other = dynamic_cast<TzdServerTableCursor*>(aCursor);
  if (other == nullptr) return uint32_t(zdSetMessage(9990, u"Invalid handle to the function."));
  if (other->stcTable != stcTable)
    return uint32_t(zdSetMessage(10020, u"Cannot set cursor of one table to another."));
  if (other->GetSessionObject() != GetSessionObject())
    return uint32_t(zdSetMessage(10760, u"Objects are not owned by the same session."));
  // On the same index the path is simply copied. On a different one the position has to go through
  // a record, so sbcRecordGet's refusals apply, among them the other cursor's own filters.
  if (other->stcIndexEngine == stcIndexEngine) {
    stcIndexPath->Assign(other->stcIndexPath.get());
  } else {
    // Another index: the same record, found by its key in this one.
    uint32_t result = other->sbcRecordGet(zdltNoLock, sbcRecordBuffer);
    if (result == 0) result = stcIndexPath->SetToRecord(sbcRecordBuffer, other->stcIndexPath->RefNr);
    if (result == 0) result = ValidatePath();
    if (result != 0) return result;
  }
  // The other cursor may have a different range, so the position taken over may lie outside this
  // one's.
  RangeClamp();
  return 0;
}

// ---------------------------------------------------------------------------
// Filters, record numbers, iteration

uint32_t TzdServerTableCursor::sbcSetToFilter(TzdBaseFilterEngine* aFilter, TzdBaseFilterEngine* aKeyFilter,
                                              bool aForward) {
  if (GetIsWriteOnly()) return 8709;
  TContentRead read(*this);
  if (read.Result() != 0) return read.Result();
  // A null filter accepts the first record offered, which makes the call a move to the first
  // record in the chosen direction.
  auto recordAccepted = [aFilter](void*, TzdRecordRef, const void* aRecord) {
    return aFilter == nullptr || aFilter->MatchesBuffer(aRecord) ? rirStop : rirContinue;
  };
  if (stcIndexEngine == nullptr || stcIndexEngine->GetKeysAreRefs()) {
    // The reference goes in as 0 to start from the end of the table that the direction calls for,
    // and comes back as the record the iteration stopped on, or 0 when none was accepted.
    TzdRecordRef refNr = 0;
    void* buffer = sbcRecordBuffer;
    IterateRecordOrder(refNr, &buffer, recordAccepted, nullptr, aForward);
    if (refNr == 0) {
      stcIndexPath->SetToEof();
    } else {
      stcIndexPath->SetToRecord(nullptr, refNr);
      // SetToRecord was given no record, only a reference, so an index path still has to be given
      // its place in the tree.
      if (stcIndexEngine != nullptr) stcIndexEngine->ValidateIndexPath(ActiveTrans(), stcIndexPath.get());
    }
  } else {
    auto keyAccepted = [aKeyFilter](void*, int64_t, const void* aKey) {
      return aKeyFilter != nullptr && aKeyFilter->GetActive() && !aKeyFilter->MatchesBuffer(aKey) ? kirSkipKey
                                                                                                  : kirContinue;
    };
    void* buffer = sbcRecordBuffer;
    // IterateIndex takes a backward flag and IterateRecordOrder a forward one, hence the negation
    // here.
    IterateIndex(&buffer, keyAccepted, recordAccepted, nullptr, !aForward);
  }
  return stcIndexPath->Position == ippOnKey ? 0 : 8709;
}

// aRefNr carries the start in and the stopping place out. Record order has no keys, so the range
// and the key filter play no part; only the cursor's record filter is handed on.
void TzdServerTableCursor::IterateRecordOrder(TzdRecordRef& aRefNr, void** aData, const TzdRecordIterator& aIterator,
                                              void* aCookie, bool aForward) {
  TzdBaseRecordEngine* records = stcTable->GetRecordEngine();
  aForward ? records->Iterate(ActiveTrans(), aRefNr, aData, aIterator, aCookie, GetFilter())
           : records->IterateBackward(ActiveTrans(), aRefNr, aData, aIterator, aCookie, GetFilter());
}

void TzdServerTableCursor::IterateIndex(void** aData, const TzdKeyIterator& aKeyIterator,
                                        const TzdRecordIterator& aRecIterator, void* aCookie, bool aBackward) {
  TzdBaseTransaction* trans = ActiveTrans();
  aBackward ? stcIndexEngine->IterateBackward(trans, stcIndexPath.get(), aData, aKeyIterator, aRecIterator, aCookie,
                                              stcRangeStart, stcRangeEnd, GetFilter(), GetKeyFilter())
            : stcIndexEngine->Iterate(trans, stcIndexPath.get(), aData, aKeyIterator, aRecIterator, aCookie,
                                      stcRangeStart, stcRangeEnd, GetFilter(), GetKeyFilter());
}

// A write-only cursor answers 0 without calling the iterators, and a failed content lock is
// thrown, not returned. Callers have to be ready for both.
uint32_t TzdServerTableCursor::sbcIterate(void* aData, const TzdKeyIterator& aKeyIterator,
                                          const TzdRecordIterator& aRecIterator, bool aBackward, void* aCookie) {
  if (GetIsWriteOnly()) return 0;
  TContentRead read(*this);
  if (read.Result() != 0) throw EzdServerEngineException(read.Result());
  ++stcInUseCount;
  // The guard lowers the count even when an iterator throws. It is declared after the content lock
  // and so destroyed before it: the count drops while the lock is still held.
  struct TInUse {
    int32_t& Count;
    ~TInUse() { --Count; }
  } inUse{stcInUseCount};
  // aData is really the address of a buffer pointer, not the buffer itself; sbcSetToFilter passes
  // its buffer to the same helpers in this form.
  auto** data = static_cast<void**>(aData);
  if (stcIndexEngine != nullptr) {
    IterateIndex(data, aKeyIterator, aRecIterator, aCookie, aBackward);
    return 0;
  }
  // In record order, as in index order, the record handed to the iterator
  // is the cursor's current one: the caller may ask for its reference (to
  // remember which rows an outer join matched, or which rows to update).
  TzdRecordIterator positioned;
  // Stays empty when the caller gave no record iterator, because a wrapper would look like a set
  // iterator and then call an empty one.
  if (aRecIterator) {
    positioned = [this, &aRecIterator](void* aItCookie, TzdRecordRef aRefNr, const void* aRecord) {
      stcIndexPath->SetToRecord(nullptr, aRefNr);
      return aRecIterator(aItCookie, aRefNr, aRecord);
    };
  }
  TzdRecordRef refNr = 0;
  IterateRecordOrder(refNr, data, positioned, aCookie, !aBackward);
  // 0 means that the iteration ran through without being stopped, so the path goes to the end it
  // was heading for.
  if (refNr == 0)
    aBackward ? stcIndexPath->SetToBof() : stcIndexPath->SetToEof();
  else
    stcIndexPath->SetToRecord(nullptr, refNr);
  return 0;
}

// With an index, the number is worked out within the range and both filters; in record order only
// the record filter counts. A record's number therefore belongs to the current view and is no
// lasting name for it.
uint32_t TzdServerTableCursor::sbcRecNoGet(uint32_t& aRecNo, bool aFlipOrder) {
  TzdBaseTransaction* trans = ActiveTrans();
  if (stcIndexEngine != nullptr)
    return stcIndexEngine->RecNoGet(trans, stcIndexPath.get(), stcRangeStart, stcRangeEnd, GetFilter(),
                                    GetKeyFilter(), aRecNo, aFlipOrder);
  return uint32_t(stcTable->GetRecordEngine()->RecNoGet(trans, stcIndexPath->RefNr, GetFilter(), aRecNo, aFlipOrder));
}

uint32_t TzdServerTableCursor::sbcRecNoSet(uint32_t aRecNo, bool aFlipOrder) {
  TzdBaseTransaction* trans = ActiveTrans();
  if (stcIndexEngine != nullptr)
    return stcIndexEngine->RecNoSet(trans, aRecNo, stcIndexPath.get(), stcRangeStart, stcRangeEnd, GetFilter(),
                                    GetKeyFilter(), aFlipOrder);
  TzdRecordRef refNr = 0;
  const uint32_t result =
      uint32_t(stcTable->GetRecordEngine()->RecNoSet(trans, aRecNo, refNr, GetFilter(), aFlipOrder));
  if (result == 0) stcIndexPath->SetToRecord(nullptr, refNr);
  // The two end codes move the path as well as being returned. After any other failure in record
  // order this method leaves the path alone.
  if (result == 8705) stcIndexPath->SetToBof();
  if (result == 8706) stcIndexPath->SetToEof();
  return result;
}

IzdFieldsSource* TzdServerTableCursor::sbcGetKeyFieldsSource() {
  return stcIndexEngine != nullptr ? stcIndexEngine->GetKeyEngine() : nullptr;
}

// Neither the range nor the filters are asked, so this also fetches records that the cursor's
// steps would pass over.
uint32_t TzdServerTableCursor::sacGetRecordByID(int64_t aRefNr, void* aRecordBuffer) {
  const uint32_t result = stcIndexPath->SetToRecord(nullptr, aRefNr);
  if (result != 0) return result;
  TContentRead read(*this);
  if (read.Result() != 0) return read.Result();
  stcTable->GetRecordEngine()->ReadRecord(ActiveTrans(), aRefNr, aRecordBuffer);
  // With the record read, the path can stand on its key in the index.
  if (stcIndexEngine != nullptr && stcIndexPath->SetToRecord(aRecordBuffer, aRefNr) == 0)
    stcIndexEngine->ValidateIndexPath(ActiveTrans(), stcIndexPath.get());
  // Still 0 when no key position could be set from the record: the data was read, and that is what
  // the caller asked for.
  return 0;
}

uint32_t TzdServerTableCursor::ValidatePath() {
  // A path set from a record knows its key, not yet its place in the tree.
  if (stcIndexEngine == nullptr) return 0;
  // Takes the content lock itself, since sbcSetToCursor calls it after its own read has ended and
  // released the lock.
  TContentRead read(*this);
  if (read.Result() != 0) return read.Result();
  stcIndexEngine->ValidateIndexPath(ActiveTrans(), stcIndexPath.get());
  return stcIndexPath->CheckCurrentState();
}

// False covers failures too: no index, a value that does not convert, a failing key build or a
// refused lock. The call overwrites sbcRecordBuffer and stcKeyBuffer and moves the path, so a
// caller that needs its position must save it first.
bool TzdServerTableCursor::sacHasKey(int32_t aIndex, const TzdVariant& aValue) {
  if (stcIndexEngine == nullptr) return false;
  try {
    acSetFieldFromVariant(sbcRecordBuffer, aIndex, aValue);
  } catch (...) {
    return false;
  }
  if (stcIndexEngine->GetKeyEngine()->BuildKey(sbcRecordBuffer, stcKeyBuffer, 0, true) != 0) return false;
  TContentRead read(*this);
  if (read.Result() != 0) return false;
  // Only the first key field is compared, so whatever the record buffer held in the other fields
  // does not matter; aIndex should name that first field. The null key filter and the missing
  // range check let keys count that the cursor itself would not show.
  return stcIndexEngine->FindKey(ActiveTrans(), stcKeyBuffer, 1, 0, 0, stcIndexPath.get(), skaAnyEqual, nullptr);
}
