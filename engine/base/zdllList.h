// The engine's lists: pointer lists with an optional parallel array of data
// pointers (which the list may own), a generation counter that changes with
// every change of content or order, an unsorted and a sorted list, wrappers
// that guard a list with a read/write portal or a padlock, and string lists
// that compare ordinally.
//
// Owned data entries are engine objects: store them as TzdObject pointers
// (the AddData and InsertData overloads taking TzdObject* convert for you);
// the list destroys them with Free.
//
// The lists are not thread-safe; the wrappers are.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllSync.h"
#include "engine/base/zdllSyncPortal.h"

// The largest count and capacity of a list.
inline constexpr int32_t kzdMaxListSize = 134217727;

// Three-way comparison of two items (negative, 0, positive).
using TzdListSortCompare = std::function<int(void* aItem1, void* aItem2)>;

class TzdBaseList : public TzdObject {
 public:
  // Frees both arrays (owned data is destroyed by TzdWriteableList).
  ~TzdBaseList() override;
  ZD_CLASS_NAME(TzdBaseList)

  // Raises the list error (EzdListError) with aMessage formatted with aData.
  [[noreturn]] static void Error(const char16_t* aMessage, int32_t aData);

  // The item at aIndex; the index error outside 0 to count - 1.
  void* blGet(int32_t aIndex) const;
  // nil when empty.
  void* First() const;
  void* Last() const;
  // The index of aItem, or -1.
  virtual int32_t IndexOf(void* aItem) const;

  // The data entry at aIndex (nil when the list keeps no data).
  void* GetData(int32_t aIndex) const;
  int32_t GetCount() const { return blCount; }
  int32_t GetCapacity() const { return blCapacity; }
  uint32_t GetGeneration() const { return blGeneration; }
  bool GetUseData() const { return blUseData; }
  bool GetFreeDataObjects() const { return blFreeDataObjects; }

 protected:
  TzdBaseList() = default;

  void CheckIndex(int32_t aIndex) const;
  // Capacity error below the count or above kzdMaxListSize; both arrays are
  // reallocated in the engine allocator. A failure leaves the list as it was.
  void SetCapacityInternal(int32_t aCapacity);
  // Grows by a quarter above 64 slots, by 16 from 9 to 64, by 4 up to 8.
  void Grow();
  // Destroys an owned data entry.
  static void FreeDataObject(void* aData);

  void** blList = nullptr;
  bool blUseData = false;
  bool blFreeDataObjects = false;
  void** blData = nullptr;
  int32_t blCount = 0;
  int32_t blCapacity = 0;
  uint32_t blGeneration = 0;
};

class TzdWriteableList : public TzdBaseList {
 public:
  // A positive aInitCapacity sets the capacity at once; aFreeDataObjects
  // counts only with aUseData.
  explicit TzdWriteableList(int32_t aInitCapacity = 0, bool aUseData = false, bool aFreeDataObjects = false);
  // Destroys owned data and frees the arrays.
  ~TzdWriteableList() override;
  ZD_CLASS_NAME(TzdWriteableList)

  // The index of the new entry (for a sorted list: of the existing one).
  virtual int32_t Add(void* aItem);
  virtual int32_t AddData(void* aItem, void* aData);
  int32_t AddData(void* aItem, TzdObject* aData) { return AddData(aItem, static_cast<void*>(aData)); }
  int32_t AddData(void* aItem, std::nullptr_t) { return AddData(aItem, static_cast<void*>(nullptr)); }

  // Adds every item of aList in order, with its data only when both lists
  // keep data and aList does not own its data objects.
  void AddList(const TzdBaseList* aList);
  // Deletes the first entry holding aItem: its index, or -1.
  int32_t Remove(void* aItem);
  // Removes the entry; owned data is destroyed.
  void Delete(int32_t aIndex);
  // Removes the entry without destroying its data and returns the data (nil
  // when the list keeps none).
  void* Release(int32_t aIndex);
  // The same for the first entry holding aItem; nil when there is none.
  void* Release(void* aItem);
  // Destroys owned data, count 0, capacity back to the initial capacity.
  void Clear();
  void SetCapacity(int32_t aCapacity) { SetCapacityInternal(aCapacity); }

 protected:
  // Index check (0 to count), growth, tails moved up, entry stored.
  void InsertEntry(int32_t aIndex, void* aItem, void* aData);
  // Takes the entry out, moving the tails down; returns its data.
  void* TakeEntry(int32_t aIndex);
  // The quicksort shared by TzdList.Sort and the sorted list: the pivot is
  // followed by position, so equal items end in a fixed order.
  void QuickSort(int32_t aL, int32_t aR, const TzdListSortCompare& aCompare);

  int32_t wlInitCapacity = 0;

 private:
  void ExchangeEntries(int32_t aIndex1, int32_t aIndex2);
  bool wlExchanged = false;
};

class TzdList : public TzdWriteableList {
 public:
  using TzdWriteableList::TzdWriteableList;
  ZD_CLASS_NAME(TzdList)
  using TzdWriteableList::AddData;

  int32_t IndexOf(void* aItem) const override;
  int32_t Add(void* aItem) override;
  int32_t AddData(void* aItem, void* aData) override;

  // 0 <= aIndex <= count.
  void Insert(int32_t aIndex, void* aItem);
  void InsertData(int32_t aIndex, void* aItem, void* aData);
  void InsertData(int32_t aIndex, void* aItem, TzdObject* aData) {
    InsertData(aIndex, aItem, static_cast<void*>(aData));
  }
  void InsertData(int32_t aIndex, void* aItem, std::nullptr_t) {
    InsertData(aIndex, aItem, static_cast<void*>(nullptr));
  }
  // True when something changed.
  bool Exchange(int32_t aIndex1, int32_t aIndex2);
  // Moves an entry with its data; aNewIndex must be an existing index.
  void Move(int32_t aCurIndex, int32_t aNewIndex);
  // Removes the nil items, keeping order; the owned data of each removed
  // entry is destroyed once.
  void Pack();
  void Sort(const TzdListSortCompare& aCompare);
  // -1 when absent or when no data is kept.
  int32_t IndexOfData(void* aData) const;
  void liPut(int32_t aIndex, void* aItem);
  // Growing fills the new entries with nil; shrinking destroys the owned data
  // of the dropped entries, last first.
  void SetCount(int32_t aCount);
};

class TzdSortedList : public TzdWriteableList {
 public:
  using TzdWriteableList::TzdWriteableList;
  ZD_CLASS_NAME(TzdSortedList)
  using TzdWriteableList::AddData;

  // The item order: by default the pointers as unsigned numbers.
  virtual int Compare(void* aItem1, void* aItem2) const;

  // Binary search: true and the match's index, or false and the insertion
  // index. EzdSortedListException while sorting is suspended.
  bool Find(void* aItem, int32_t& aIndex) const;
  int32_t IndexOf(void* aItem) const override;
  // An item already present is not added again (nor its data replaced): its
  // index is returned. While sorting is suspended items are appended.
  int32_t Add(void* aItem) override;
  int32_t AddData(void* aItem, void* aData) override;

  void SuspendSorting();
  // Sorts the list once the nesting returns to 0 after additions.
  void ResumeSorting();
  int32_t GetSuspendCount() const { return slSuspendCount; }

 private:
  int32_t slSuspendCount = 0;
  bool slModified = false;
};

// ---------------------------------------------------------------------------
// Guarded lists. The wrapper owns its list. The combined operations hold the
// write lock throughout and release it also when the list raises.

class TzdListSyncAccess : public TzdObject {
 public:
  // Takes ownership of aList.
  explicit TzdListSyncAccess(TzdWriteableList* aList);
  ZD_CLASS_NAME(TzdListSyncAccess)

  virtual TzdBaseList* BeginRead();
  virtual void EndRead();
  virtual TzdWriteableList* BeginWrite();
  virtual void EndWrite();

  int32_t Add(void* aItem);
  int32_t AddData(void* aItem, void* aData);
  void AddList(const TzdBaseList* aList);
  // aList is read-locked while its items are added.
  void AddList(TzdListSyncAccess* aList);
  // True when found.
  bool Remove(void* aItem);
  void* Release(void* aItem);
  void Clear();
  // Under the read lock.
  int32_t GetCount();

 protected:
  std::unique_ptr<TzdWriteableList, TzdFreeDeleter> lsaList;
};

class TzdListPortal : public TzdListSyncAccess {
 public:
  explicit TzdListPortal(TzdWriteableList* aList, TzdLockRank aRank = kzdLockRankNone);
  ZD_CLASS_NAME(TzdListPortal)

  TzdBaseList* BeginRead() override;
  void EndRead() override;
  TzdWriteableList* BeginWrite() override;
  void EndWrite() override;

 private:
  std::unique_ptr<TzdInternalReadWritePortal, TzdFreeDeleter> lptPortal;
};

class TzdListPadlock : public TzdListSyncAccess {
 public:
  explicit TzdListPadlock(TzdWriteableList* aList, TzdLockRank aRank = kzdLockRankNone);
  ZD_CLASS_NAME(TzdListPadlock)

  TzdWriteableList* BeginWrite() override;
  void EndWrite() override;

 private:
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> lplPadlock;
};

// ---------------------------------------------------------------------------
// String lists comparing ordinally: case-sensitive when the case-sensitive
// switch is on, else folding only the letters a to z. No locale is involved.
// Objects of the entries are engine objects when Clear(true) is used.

class TzdFastStringList : public TzdStringList {
 public:
  TzdFastStringList() = default;
  // A sorted list with the given duplicates rule.
  static TzdFastStringList CreateSorted(TzdDuplicates aDups);

  int CompareStrings(std::u16string_view a, std::u16string_view b) const override;
  using TzdStringList::Clear;
  // Destroys every entry's object first when asked.
  void Clear(bool aFreeObjects);
};

// Always case-sensitive (the switch is turned on too).
class TzdFastStringListCS : public TzdFastStringList {
 public:
  TzdFastStringListCS() { SetCaseSensitive(true); }
  static TzdFastStringListCS CreateSorted(TzdDuplicates aDups);
  int CompareStrings(std::u16string_view a, std::u16string_view b) const override;
};

// Always folds a to z.
class TzdFastStringListIC : public TzdFastStringList {
 public:
  TzdFastStringListIC() = default;
  static TzdFastStringListIC CreateSorted(TzdDuplicates aDups);
  int CompareStrings(std::u16string_view a, std::u16string_view b) const override;
};

// ---------------------------------------------------------------------------
// Intrusive doubly linked lists: the items carry their own links (the
// member pointers Next and Prev); the owner keeps head and tail. The caller
// holds whatever lock guards the list.

template <auto Next, auto Prev, class T>
void zdListAppend(T*& aHead, T*& aTail, T* aItem) {
  aItem->*Prev = aTail;
  aItem->*Next = nullptr;
  if (aTail != nullptr) {
    aTail->*Next = aItem;
  } else {
    aHead = aItem;
  }
  aTail = aItem;
}

// Takes aItem out of the list aHead..aTail; its links are cleared.
template <auto Next, auto Prev, class T>
void zdListUnlink(T*& aHead, T*& aTail, T* aItem) {
  T* prev = aItem->*Prev;
  T* next = aItem->*Next;
  if (prev != nullptr) {
    prev->*Next = next;
  } else {
    aHead = next;
  }
  if (next != nullptr) {
    next->*Prev = prev;
  } else {
    aTail = prev;
  }
  aItem->*Next = nullptr;
  aItem->*Prev = nullptr;
}
