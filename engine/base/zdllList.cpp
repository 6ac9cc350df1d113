/*
 * Implements pointer lists held in one or two parallel raw arrays, lock wrappers around them, and
 * string lists with ordinal comparison. Adding or inserting an item ends in InsertEntry and taking
 * a single entry out ends in TakeEntry; both shift the item and data arrays together and advance
 * the generation. The unsorted and the sorted list differ mainly in how they choose the index they
 * pass on. Owned data is destroyed only after the count has been lowered, so a destructor that
 * looks at the list finds it consistent. The combined operations of the wrappers reach their list
 * through small scope objects that pair each Begin call with its End call.
 */
#include "engine/base/zdllList.h"

#include <cstring>
#include <utility>
#include <vector>

#include "engine/base/zdllFormat.h"
#include "engine/base/zdllSort.h"

namespace {

// An empty sorted string list of class T with the given duplicates rule.
template <class T>
T MakeSorted(TzdDuplicates aDups) {
  T list;
  // The list is still empty here, so turning sorting on has no entries to rearrange.
  list.SetDuplicates(aDups);
  list.SetSorted(true);
  return list;
}

// Each of these three templates holds one %d, which Error fills with the rejected index, capacity
// or count.
const char16_t kListIndexError[] = u"Index de liste hors limites (%d)";
const char16_t kListCapacityError[] = u"Capacit\u00E9 de liste hors limites (%d)";
const char16_t kListCountError[] = u"Compte de liste hors limites (%d)";
const char16_t kFindWhileSuspended[] = u"Find is not supported while sorting is suspended.";

// Stands in the bodies of operations that a derived class must override. Being noreturn, it lets
// those bodies omit a return value.
[[noreturn]] void AbstractError() { throw EzdAbstractError(u"Erreur abstraite"); }

// Moves the entries from aFrom on by aDelta places (tails up or down).
void MoveTail(void** aArray, int32_t aFrom, int32_t aCount, int32_t aDelta) {
  // Appending, or taking out the last entry, leaves no tail: aFrom then equals aCount and nothing
  // moves.
  if (aArray == nullptr || aCount <= aFrom) return;
  // Source and target overlap, which memmove allows and memcpy does not. With 5 entries, aFrom 2
  // and aDelta 1, entries 2 to 4 land in 3 to 5, so the caller must have made room for a sixth.
  std::memmove(aArray + aFrom + aDelta, aArray + aFrom, static_cast<size_t>(aCount - aFrom) * sizeof(void*));
}

}  // namespace

// --- TzdBaseList --------------------------------------------------------------------

TzdBaseList::~TzdBaseList() {
  zdFreeMemAndNil(blList);
  zdFreeMemAndNil(blData);
}

void TzdBaseList::Error(const char16_t* aMessage, int32_t aData) {
  throw EzdListError(zdFormat(aMessage, {aData}));
}

void TzdBaseList::CheckIndex(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= blCount) Error(kListIndexError, aIndex);
}

void* TzdBaseList::blGet(int32_t aIndex) const {
  CheckIndex(aIndex);
  return blList[aIndex];
}

// A nil result can also mean that the first item is itself nil; the count tells the two cases
// apart.
void* TzdBaseList::First() const { return blCount > 0 ? blList[0] : nullptr; }

void* TzdBaseList::Last() const { return blCount > 0 ? blList[blCount - 1] : nullptr; }

int32_t TzdBaseList::IndexOf(void*) const { AbstractError(); }

void* TzdBaseList::GetData(int32_t aIndex) const {
  // The index is checked even when the list keeps no data, so a bad index raises in both kinds of
  // list.
  CheckIndex(aIndex);
  return blUseData ? blData[aIndex] : nullptr;
}

void TzdBaseList::SetCapacityInternal(int32_t aCapacity) {
  // Checked before either array is touched. A capacity below the count is refused because it would
  // cut off live entries.
  if (aCapacity < blCount || aCapacity > kzdMaxListSize) Error(kListCapacityError, aCapacity);
  if (aCapacity == blCapacity) return;
  size_t bytes = static_cast<size_t>(aCapacity) * sizeof(void*);
  zdReallocMem(blList, bytes);
  if (blUseData) {
    try {
      zdReallocMem(blData, bytes);
    } catch (...) {
      // The item array was already resized: on a shrink both arrays still
      // hold the new capacity; on a growth both still hold the old one.
      if (aCapacity < blCapacity) blCapacity = aCapacity;
      throw;
    }
  }
  // Set only after both arrays have the new size, since InsertEntry relies on it for writing to
  // either one.
  blCapacity = aCapacity;
}

void TzdBaseList::Grow() {
  // Starting from 0 the capacity runs 4, 8, 12, 28, 44, 60, 76, 95: the last step adds 76 / 4 =
  // 19.
  int32_t delta = blCapacity > 64 ? blCapacity / 4 : (blCapacity > 8 ? 16 : 4);
  SetCapacityInternal(blCapacity + delta);
}

// The cast from void* adjusts nothing, so the stored address must be that of the TzdObject part of
// the object.
void TzdBaseList::FreeDataObject(void* aData) { zdFree(static_cast<TzdObject*>(aData)); }

// --- TzdWriteableList ------------------------------------------------------------------

TzdWriteableList::TzdWriteableList(int32_t aInitCapacity, bool aUseData, bool aFreeDataObjects)
    : wlInitCapacity(aInitCapacity < 0 ? 0 : aInitCapacity) {
  // Must be set before the capacity, because SetCapacityInternal allocates the data array only
  // when this flag is on.
  blUseData = aUseData;
  blFreeDataObjects = aFreeDataObjects && aUseData;
  if (wlInitCapacity > 0) SetCapacityInternal(wlInitCapacity);
}

TzdWriteableList::~TzdWriteableList() {
  // Makes the Clear below shrink the arrays to capacity 0 instead of back to the initial capacity.
  wlInitCapacity = 0;
  try {
    Clear();
  } catch (...) {
    // A data object that raised while being destroyed; the arrays are freed
    // by the base class all the same.
  }
}

int32_t TzdWriteableList::Add(void*) { AbstractError(); }

int32_t TzdWriteableList::AddData(void*, void*) { AbstractError(); }

void TzdWriteableList::AddList(const TzdBaseList* aList) {
  if (aList == nullptr) return;
  // Data owned by the source is left out, since otherwise two lists would refer to an object that
  // the source will destroy.
  bool withData = blUseData && aList->GetUseData() && !aList->GetFreeDataObjects();
  // The count is read once, so adding an unsorted list to itself doubles it and ends, instead of
  // chasing its own growing tail.
  int32_t count = aList->GetCount();
  for (int32_t i = 0; i < count; ++i) {
    if (withData) {
      AddData(aList->blGet(i), aList->GetData(i));
    } else {
      Add(aList->blGet(i));
    }
  }
}

int32_t TzdWriteableList::Remove(void* aItem) {
  // IndexOf is virtual: a linear scan in TzdList, a binary search in TzdSortedList, where it
  // raises while sorting is suspended.
  int32_t index = IndexOf(aItem);
  if (index >= 0) Delete(index);
  return index;
}

// Shared by Delete and both Release forms; what becomes of the returned data is left to them. With
// 5 entries, taking index 1 moves entries 2 to 4 down to 1 to 3. The slot behind the new end keeps
// its old pointer, and the capacity stays as it is.
void* TzdWriteableList::TakeEntry(int32_t aIndex) {
  CheckIndex(aIndex);
  void* data = blUseData ? blData[aIndex] : nullptr;
  MoveTail(blList, aIndex + 1, blCount, -1);
  if (blUseData) MoveTail(blData, aIndex + 1, blCount, -1);
  --blCount;
  ++blGeneration;
  return data;
}

void TzdWriteableList::Delete(int32_t aIndex) {
  void* data = TakeEntry(aIndex);
  // Destroyed once the list is consistent again.
  if (blFreeDataObjects) FreeDataObject(data);
}

void* TzdWriteableList::Release(int32_t aIndex) { return TakeEntry(aIndex); }

void* TzdWriteableList::Release(void* aItem) {
  int32_t index = IndexOf(aItem);
  return index < 0 ? nullptr : TakeEntry(index);
}

void TzdWriteableList::Clear() {
  int32_t count = blCount;
  if (count > 0) {
    // The count drops to 0 before any object is destroyed, so code run by a destructor sees an
    // empty list. It also lets SetCapacityInternal accept the initial capacity below, which may be
    // smaller than the old count.
    blCount = 0;
    ++blGeneration;
    if (blFreeDataObjects) {
      for (int32_t i = count - 1; i >= 0; --i) {
        // The slot is emptied before its object goes, so no dangling pointer stays in the array.
        void* data = std::exchange(blData[i], nullptr);
        FreeDataObject(data);
      }
    }
  }
  SetCapacityInternal(wlInitCapacity);
}

// An index equal to the count appends. In a list that keeps no data, aData is dropped and stays
// with the caller.
void TzdWriteableList::InsertEntry(int32_t aIndex, void* aItem, void* aData) {
  if (aIndex < 0 || aIndex > blCount) Error(kListIndexError, aIndex);
  // Growth comes before any entry moves, so a failed allocation leaves the contents and the count
  // unchanged.
  if (blCount == blCapacity) Grow();
  MoveTail(blList, aIndex, blCount, 1);
  blList[aIndex] = aItem;
  if (blUseData) {
    MoveTail(blData, aIndex, blCount, 1);
    blData[aIndex] = aData;
  }
  ++blCount;
  ++blGeneration;
}

// Does no index check; the indexes come from the sort, which stays within the range given to
// QuickSort.
void TzdWriteableList::ExchangeEntries(int32_t aIndex1, int32_t aIndex2) {
  std::swap(blList[aIndex1], blList[aIndex2]);
  if (blUseData) std::swap(blData[aIndex1], blData[aIndex2]);
  wlExchanged = true;
}

// Items are compared and swapped by position, so each data pointer travels with its item. The
// generation advances once for the whole sort, and not at all when nothing was swapped.
void TzdWriteableList::QuickSort(int32_t aL, int32_t aR, const TzdListSortCompare& aCompare) {
  wlExchanged = false;
  zdQuickSort(
      aL, aR, [&](int32_t i, int32_t j) { return aCompare(blList[i], blList[j]); },
      [&](int32_t i, int32_t j) { ExchangeEntries(i, j); });
  if (wlExchanged) ++blGeneration;
}

// --- TzdList ----------------------------------------------------------------------------

int32_t TzdList::IndexOf(void* aItem) const {
  for (int32_t i = 0; i < blCount; ++i) {
    if (blList[i] == aItem) return i;
  }
  return -1;
}

// The cast selects the virtual void* overload directly; a plain nullptr would pick the nullptr_t
// overload, which only forwards to it.
int32_t TzdList::Add(void* aItem) { return AddData(aItem, static_cast<void*>(nullptr)); }

int32_t TzdList::AddData(void* aItem, void* aData) {
  int32_t index = blCount;
  InsertEntry(index, aItem, aData);
  return index;
}

void TzdList::Insert(int32_t aIndex, void* aItem) { InsertEntry(aIndex, aItem, nullptr); }

void TzdList::InsertData(int32_t aIndex, void* aItem, void* aData) { InsertEntry(aIndex, aItem, aData); }

bool TzdList::Exchange(int32_t aIndex1, int32_t aIndex2) {
  // Both indexes are checked before they are compared, so two equal indexes out of range still
  // raise.
  CheckIndex(aIndex1);
  CheckIndex(aIndex2);
  if (aIndex1 == aIndex2) return false;
  bool changed = false;
  // Items and data are compared separately: two entries with the same item but different data
  // still count as a change.
  if (blList[aIndex1] != blList[aIndex2]) {
    std::swap(blList[aIndex1], blList[aIndex2]);
    changed = true;
  }
  if (blUseData && blData[aIndex1] != blData[aIndex2]) {
    std::swap(blData[aIndex1], blData[aIndex2]);
    changed = true;
  }
  if (changed) ++blGeneration;
  return changed;
}

void TzdList::Move(int32_t aCurIndex, int32_t aNewIndex) {
  if (aCurIndex == aNewIndex) return;
  // Both indexes are validated before the entry is taken out, so a bad one cannot lose it. Equal
  // indexes return earlier, unchecked.
  CheckIndex(aNewIndex);
  void* item = blGet(aCurIndex);
  // Release, unlike Delete, keeps owned data alive for the reinsertion. aNewIndex is the final
  // position: moving 0 to 2 in A B C D gives B C D, then B C A D. The slot just freed means
  // InsertEntry need not grow.
  void* data = Release(aCurIndex);
  InsertEntry(aNewIndex, item, data);
}

// Compacts in place in one pass: A nil B nil C becomes A B C with a count of 3. The capacity is
// not reduced.
void TzdList::Pack() {
  std::vector<void*> dropped;
  int32_t kept = 0;
  for (int32_t i = 0; i < blCount; ++i) {
    if (blList[i] != nullptr) {
      if (kept != i) {
        blList[kept] = blList[i];
        if (blUseData) blData[kept] = blData[i];
      }
      ++kept;
    } else if (blFreeDataObjects && blData[i] != nullptr) {
      // Only collected here; destruction waits until the count is right again. Ownership implies
      // that the data array exists, so reading blData needs no further check.
      dropped.push_back(blData[i]);
    }
  }
  if (kept != blCount) {
    blCount = kept;
    ++blGeneration;
  }
  for (void* data : dropped) FreeDataObject(data);
}

void TzdList::Sort(const TzdListSortCompare& aCompare) {
  if (blCount > 1) QuickSort(0, blCount - 1, aCompare);
}

int32_t TzdList::IndexOfData(void* aData) const {
  if (!blUseData) return -1;
  for (int32_t i = 0; i < blCount; ++i) {
    if (blData[i] == aData) return i;
  }
  return -1;
}

// Replaces the item only; the entry's data stays. The generation advances even when the same item
// is stored again.
void TzdList::liPut(int32_t aIndex, void* aItem) {
  CheckIndex(aIndex);
  blList[aIndex] = aItem;
  ++blGeneration;
}

void TzdList::SetCount(int32_t aCount) {
  if (aCount == blCount) return;
  if (aCount < 0 || aCount > kzdMaxListSize) Error(kListCountError, aCount);
  // Grows to exactly aCount, without the spare room that Grow would add.
  if (aCount > blCapacity) SetCapacityInternal(aCount);
  int32_t old = blCount;
  if (aCount > old) {
    // Slots behind the count can hold leftovers of removed entries. Without the clearing, old
    // pointers would come back as live items, and as data that the list might destroy.
    std::memset(blList + old, 0, static_cast<size_t>(aCount - old) * sizeof(void*));
    if (blUseData) std::memset(blData + old, 0, static_cast<size_t>(aCount - old) * sizeof(void*));
    blCount = aCount;
    ++blGeneration;
    return;
  }
  blCount = aCount;
  ++blGeneration;
  if (blFreeDataObjects) {
    // Going from 5 entries to 2 destroys the data of entries 4, 3 and 2, in that order.
    for (int32_t i = old - 1; i >= aCount; --i) FreeDataObject(std::exchange(blData[i], nullptr));
  }
}

// --- TzdSortedList ---------------------------------------------------------------------

int TzdSortedList::Compare(void* aItem1, void* aItem2) const {
  // Compared as integers because ordering unrelated pointers with < is unspecified. The result is
  // not a subtraction, since a 64-bit difference may not fit an int.
  auto a = reinterpret_cast<uintptr_t>(aItem1);
  auto b = reinterpret_cast<uintptr_t>(aItem2);
  return a < b ? -1 : (a > b ? 1 : 0);
}

bool TzdSortedList::Find(void* aItem, int32_t& aIndex) const {
  // Entries added during suspension stand at the end out of order, and a binary search needs
  // sorted input.
  if (slSuspendCount > 0) throw EzdSortedListException(kFindWhileSuspended);
  int32_t low = 0;
  int32_t high = blCount - 1;
  while (low <= high) {
    // The sum cannot overflow: twice kzdMaxListSize is still far below the int32_t limit.
    int32_t middle = (low + high) >> 1;
    int c = Compare(blList[middle], aItem);
    if (c < 0) {
      low = middle + 1;
    } else if (c > 0) {
      high = middle - 1;
    } else {
      aIndex = middle;
      return true;
    }
  }
  // low is now the first position whose item is greater. Searching 25 in 10 20 30 40 tests 20,
  // then 30, and ends with low 2, just before 30. An empty list gives 0.
  aIndex = low;
  return false;
}

int32_t TzdSortedList::IndexOf(void* aItem) const {
  int32_t index = -1;
  return Find(aItem, index) ? index : -1;
}

int32_t TzdSortedList::Add(void* aItem) { return AddData(aItem, static_cast<void*>(nullptr)); }

int32_t TzdSortedList::AddData(void* aItem, void* aData) {
  int32_t index = blCount;
  // No search for duplicates is made here, and ResumeSorting only sorts, so an item added twice
  // during suspension stays twice.
  if (slSuspendCount > 0) {
    InsertEntry(index, aItem, aData);
    slModified = true;
    return index;
  }
  // For an item already present, aData is not stored and remains the caller's, even in a list that
  // owns its data.
  if (Find(aItem, index)) return index;
  InsertEntry(index, aItem, aData);
  return index;
}

void TzdSortedList::SuspendSorting() { ++slSuspendCount; }

void TzdSortedList::ResumeSorting() {
  zdAssert(slSuspendCount > 0, u"zdllList");
  // Only the outermost resume sorts: after two suspends the first resume merely lowers the count
  // to 1. Removals do not set slModified, as they leave the order of the rest intact.
  if (--slSuspendCount == 0 && slModified) {
    slModified = false;
    if (blCount > 1) QuickSort(0, blCount - 1, [this](void* a, void* b) { return Compare(a, b); });
  }
}

// --- guarded lists -----------------------------------------------------------------------

namespace {

// Holds the write lock for its lifetime. Used as a temporary it lives to the end of the full
// expression, so the list call and its result are complete before EndWrite runs, also when the
// call raises. If BeginWrite raises, no object exists and EndWrite is not called. Copying is
// barred because it would unlock twice.
class TWriteAccess {
 public:
  explicit TWriteAccess(TzdListSyncAccess* aAccess) : waAccess(aAccess), waList(aAccess->BeginWrite()) {}
  ~TWriteAccess() { waAccess->EndWrite(); }
  TWriteAccess(const TWriteAccess&) = delete;
  TWriteAccess& operator=(const TWriteAccess&) = delete;
  TzdWriteableList* operator->() const { return waList; }
  TzdWriteableList* Get() const { return waList; }

 private:
  TzdListSyncAccess* waAccess;
  TzdWriteableList* waList;
};

// The read-side counterpart; it hands out the base type, which has no public operations that
// change the list.
class TReadAccess {
 public:
  explicit TReadAccess(TzdListSyncAccess* aAccess) : raAccess(aAccess), raList(aAccess->BeginRead()) {}
  ~TReadAccess() { raAccess->EndRead(); }
  TReadAccess(const TReadAccess&) = delete;
  TReadAccess& operator=(const TReadAccess&) = delete;
  TzdBaseList* Get() const { return raList; }

 private:
  TzdListSyncAccess* raAccess;
  TzdBaseList* raList;
};

}  // namespace

TzdListSyncAccess::TzdListSyncAccess(TzdWriteableList* aList) : lsaList(aList) {}

// By default reading takes the write lock, so a derived class need override only the write pair.
// One that overrides BeginRead must override EndRead as well, to release the same lock.
TzdBaseList* TzdListSyncAccess::BeginRead() { return BeginWrite(); }

void TzdListSyncAccess::EndRead() { EndWrite(); }

TzdWriteableList* TzdListSyncAccess::BeginWrite() { AbstractError(); }

void TzdListSyncAccess::EndWrite() { AbstractError(); }

int32_t TzdListSyncAccess::Add(void* aItem) { return TWriteAccess(this)->Add(aItem); }

int32_t TzdListSyncAccess::AddData(void* aItem, void* aData) { return TWriteAccess(this)->AddData(aItem, aData); }

void TzdListSyncAccess::AddList(const TzdBaseList* aList) { TWriteAccess(this)->AddList(aList); }

void TzdListSyncAccess::AddList(TzdListSyncAccess* aList) {
  // The target's write lock is taken first and the source's read lock inside it; they are released
  // in reverse order.
  TWriteAccess target(this);
  if (aList == nullptr) return;
  TReadAccess source(aList);
  target->AddList(source.Get());
}

bool TzdListSyncAccess::Remove(void* aItem) { return TWriteAccess(this)->Remove(aItem) >= 0; }

void* TzdListSyncAccess::Release(void* aItem) { return TWriteAccess(this)->Release(aItem); }

void TzdListSyncAccess::Clear() { TWriteAccess(this)->Clear(); }

int32_t TzdListSyncAccess::GetCount() { return TReadAccess(this).Get()->GetCount(); }

// The base class takes ownership of aList first, so the list is still freed if creating the portal
// fails.
TzdListPortal::TzdListPortal(TzdWriteableList* aList, TzdLockRank aRank)
    : TzdListSyncAccess(aList), lptPortal(zdCreate<TzdInternalReadWritePortal>(aRank)) {}

// The returned pointer may be used only until the matching EndRead.
TzdBaseList* TzdListPortal::BeginRead() {
  lptPortal->BeginRead();
  return lsaList.get();
}

void TzdListPortal::EndRead() { lptPortal->EndRead(); }

TzdWriteableList* TzdListPortal::BeginWrite() {
  lptPortal->BeginWrite();
  return lsaList.get();
}

void TzdListPortal::EndWrite() { lptPortal->EndWrite(); }

TzdListPadlock::TzdListPadlock(TzdWriteableList* aList, TzdLockRank aRank)
    : TzdListSyncAccess(aList), lplPadlock(zdCreate<TzdPadlock>(false, aRank)) {}

// Only the write pair is overridden, so reads come through here too and readers exclude one
// another.
TzdWriteableList* TzdListPadlock::BeginWrite() {
  lplPadlock->Lock();
  return lsaList.get();
}

void TzdListPadlock::EndWrite() { lplPadlock->Unlock(); }

// --- string lists -------------------------------------------------------------------------

TzdFastStringList TzdFastStringList::CreateSorted(TzdDuplicates aDups) {
  return MakeSorted<TzdFastStringList>(aDups);
}

int TzdFastStringList::CompareStrings(std::u16string_view a, std::u16string_view b) const {
  // The switch is consulted at every comparison, not fixed when the list is made.
  return GetCaseSensitive() ? CompareOrdinal(a, b) : CompareOrdinalIgnoreCase(a, b);
}

void TzdFastStringList::Clear(bool aFreeObjects) {
  if (aFreeObjects) {
    for (int i = 0; i < Count(); ++i) {
      // As in the pointer lists, the entry must hold a TzdObject address, and an object may stand
      // in only one entry.
      auto* object = static_cast<TzdObject*>(GetObject(i));
      // Detached before it is destroyed, so the entry never refers to a dead object.
      PutObject(i, nullptr);
      zdFree(object);
    }
  }
  Clear();
}

TzdFastStringListCS TzdFastStringListCS::CreateSorted(TzdDuplicates aDups) {
  return MakeSorted<TzdFastStringListCS>(aDups);
}

int TzdFastStringListCS::CompareStrings(std::u16string_view a, std::u16string_view b) const {
  // Does not look at the switch, so turning it off later does not change how this list compares.
  return CompareOrdinal(a, b);
}

TzdFastStringListIC TzdFastStringListIC::CreateSorted(TzdDuplicates aDups) {
  return MakeSorted<TzdFastStringListIC>(aDups);
}

int TzdFastStringListIC::CompareStrings(std::u16string_view a, std::u16string_view b) const {
  // Ignores the switch as well: "ABC" and "abc" are equal here even with case sensitivity turned
  // on.
  return CompareOrdinalIgnoreCase(a, b);
}
