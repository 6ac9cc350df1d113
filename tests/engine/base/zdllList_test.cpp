/*
 * Exercises the pointer lists: capacity growth, range errors, data kept beside the items, sorting,
 * the locking wrappers around a list, and the string list variants. The tests change a list and
 * compare its items and data with an expected sequence. Items are mostly numbers cast to pointers,
 * so no real objects are needed. Where a list owns its data, TData objects write their id into a
 * vector held by the test, which shows what was destroyed and in which order.
 */
#include "engine/base/zdllList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <barrier>
#include <string>
#include <thread>
#include <vector>
#include "tests/engine/base/zdllTestThread.h"

namespace {

// The result must never be dereferenced. It may serve as data only in a list that does not own its
// data, since an owning list would try to destroy it.
void* P(uintptr_t aValue) { return reinterpret_cast<void*>(aValue); }

// An owned data object that counts its destructions.
class TData : public TzdObject {
 public:
  TData(std::vector<int>* aLog, int aId) : dLog(aLog), dId(aId) {}
  ~TData() override { dLog->push_back(dId); }

 private:
  std::vector<int>* dLog = nullptr;
  int dId = 0;
};

std::vector<void*> Items(const TzdBaseList& aList) {
  std::vector<void*> items;
  for (int32_t i = 0; i < aList.GetCount(); ++i) items.push_back(aList.blGet(i));
  return items;
}

TEST(ListTest, GrowthSequence) {
  auto* list = zdCreate<TzdList>();
  std::vector<int32_t> capacities;
  for (int i = 0; i < 95; ++i) {
    list->Add(P(i + 1));
    // Notes a capacity only when it differs from the last one. The steps are 4 up to 12, then 16
    // up to 76; the 77th item then adds a quarter, 76 + 19 = 95, which the 95th item just fills.
    if (capacities.empty() || capacities.back() != list->GetCapacity()) capacities.push_back(list->GetCapacity());
  }
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95}));
  EXPECT_EQ(list->blGet(94), P(95));
  list->Free();
}

TEST(ListTest, RangeErrorsLeaveTheListUnchanged) {
  auto* list = zdCreate<TzdList>(0, true);
  list->AddData(P(1), P(10));
  list->AddData(P(2), P(20));
  uint32_t generation = list->GetGeneration();
  int32_t capacity = list->GetCapacity();

  try {
    list->blGet(5);
    ADD_FAILURE();
  } catch (const EzdListError& e) {
    EXPECT_EQ(e.Message(), u"Index de liste hors limites (5)");
  }
  try {
    list->SetCapacity(134217728);
    ADD_FAILURE();
  } catch (const EzdListError& e) {
    EXPECT_EQ(e.Message(), u"Capacit\u00E9 de liste hors limites (134217728)");
  }
  EXPECT_THROW(list->SetCapacity(1), EzdListError);  // below the count
  try {
    list->SetCount(-1);
    ADD_FAILURE();
  } catch (const EzdListError& e) {
    EXPECT_EQ(e.Message(), u"Compte de liste hors limites (-1)");
  }
  // With two items the end position is 2, so index 3 would leave a gap.
  EXPECT_THROW(list->Insert(3, P(3)), EzdListError);
  EXPECT_THROW(list->Delete(-1), EzdListError);
  try {
    list->Exchange(0, 7);
    ADD_FAILURE();
  } catch (const EzdListError& e) {
    EXPECT_EQ(e.Message(), u"Index de liste hors limites (7)");
  }
  EXPECT_EQ(Items(*list), (std::vector<void*>{P(1), P(2)}));
  EXPECT_EQ(list->GetData(1), P(20));
  EXPECT_EQ(list->GetCapacity(), capacity);
  EXPECT_EQ(list->GetGeneration(), generation);
  list->Free();
}

TEST(ListTest, ReleaseMoveExchangeAndInsertKeepData) {
  auto* list = zdCreate<TzdList>(0, true);
  for (uintptr_t i = 1; i <= 4; ++i) list->AddData(P(i), P(i * 10));
  list->Move(0, 3);
  EXPECT_EQ(Items(*list), (std::vector<void*>{P(2), P(3), P(4), P(1)}));
  EXPECT_EQ(list->GetData(3), P(10));
  EXPECT_TRUE(list->Exchange(0, 1));
  EXPECT_FALSE(list->Exchange(2, 2));
  EXPECT_EQ(list->GetData(0), P(30));
  EXPECT_EQ(list->IndexOfData(P(20)), 1);
  list->InsertData(1, P(9), P(90));
  EXPECT_EQ(list->IndexOf(P(9)), 1);
  // Release comes in two forms, by index and by item. The list is now 3 9 2 4 1, so index 4 gives
  // item 1 with data 10, and the call below finds item 4 by value.
  EXPECT_EQ(list->Release(list->GetCount() - 1), P(10));  // the last entry's data
  EXPECT_EQ(list->Release(P(4)), P(40));
  EXPECT_EQ(list->Release(P(77)), nullptr);
  EXPECT_EQ(Items(*list), (std::vector<void*>{P(3), P(9), P(2)}));
  EXPECT_EQ(list->First(), P(3));
  EXPECT_EQ(list->Last(), P(2));
  EXPECT_EQ(list->Remove(P(9)), 1);
  EXPECT_EQ(list->Remove(P(9)), -1);
  list->Free();

  auto* plain = zdCreate<TzdList>();
  plain->Add(P(1));
  // The literal 0 is an int and so picks the index form. Nil here means that the list keeps no
  // data, not that nothing was found: the entry is removed, as First() shows below.
  EXPECT_EQ(plain->Release(0), nullptr);
  EXPECT_EQ(plain->IndexOfData(nullptr), -1);
  EXPECT_EQ(plain->First(), nullptr);
  plain->Free();
}

TEST(ListTest, GenerationFollowsEveryChange) {
  auto* list = zdCreate<TzdList>();
  uint32_t g = list->GetGeneration();
  list->Add(P(2));
  EXPECT_EQ(list->GetGeneration(), ++g);
  list->Add(P(1));
  ++g;
  list->liPut(0, P(3));
  EXPECT_EQ(list->GetGeneration(), ++g);
  list->Sort([](void* a, void* b) { return a < b ? -1 : (a > b ? 1 : 0); });
  EXPECT_EQ(list->GetGeneration(), ++g);
  list->Sort([](void* a, void* b) { return a < b ? -1 : (a > b ? 1 : 0); });  // already sorted
  EXPECT_EQ(list->GetGeneration(), g);
  list->Free();
}

TEST(ListTest, CountSetterFillsWithNilAndDestroysDroppedData) {
  std::vector<int> destroyed;
  auto* list = zdCreate<TzdList>(0, true, true);
  list->AddData(P(1), zdCreate<TData>(&destroyed, 1));
  list->SetCount(6);
  EXPECT_EQ(list->GetCount(), 6);
  for (int32_t i = 1; i < 6; ++i) {
    EXPECT_EQ(list->blGet(i), nullptr);
    EXPECT_EQ(list->GetData(i), nullptr);
  }
  list->liPut(4, P(5));
  list->AddData(P(7), zdCreate<TData>(&destroyed, 7));
  list->AddData(P(8), zdCreate<TData>(&destroyed, 8));
  // Cuts eight entries to one. From the end, 8 and 7 are destroyed; the five entries before them
  // hold no data, not even the one whose item was set to P(5).
  list->SetCount(1);
  EXPECT_EQ(destroyed, (std::vector<int>{8, 7}));  // last first
  list->Free();
  EXPECT_EQ(destroyed, (std::vector<int>{8, 7, 1}));
}

TEST(ListTest, PackDestroysTheOwnedDataOfEveryRemovedEntry) {
  std::vector<int> destroyed;
  auto* list = zdCreate<TzdList>(0, true, true);
  list->AddData(P(1), zdCreate<TData>(&destroyed, 1));
  list->AddData(nullptr, zdCreate<TData>(&destroyed, 2));
  list->AddData(P(3), zdCreate<TData>(&destroyed, 3));
  list->AddData(nullptr, zdCreate<TData>(&destroyed, 4));  // trailing: nothing moves into its slot
  uint32_t generation = list->GetGeneration();
  // Pack removes entries whose item is nil even if they carry data. The log shows it working from
  // front to back, 2 before 4, while Free() destroys from the end, 3 before 1.
  list->Pack();
  EXPECT_EQ(Items(*list), (std::vector<void*>{P(1), P(3)}));
  EXPECT_EQ(destroyed, (std::vector<int>{2, 4}));
  EXPECT_NE(list->GetGeneration(), generation);
  list->Free();
  EXPECT_EQ(destroyed, (std::vector<int>{2, 4, 3, 1}));

  auto* unowned = zdCreate<TzdList>(0, true);
  unowned->AddData(P(1), P(10));
  unowned->AddData(nullptr, P(20));
  unowned->AddData(P(2), P(30));
  unowned->AddData(nullptr, P(40));
  // This list does not own its data, so 20 and 40 must be dropped without being destroyed. Item 2
  // moves from index 2 to index 1 and brings its 30 along.
  unowned->Pack();
  EXPECT_EQ(Items(*unowned), (std::vector<void*>{P(1), P(2)}));
  EXPECT_EQ(unowned->GetData(1), P(30));
  unowned->Free();
}

TEST(ListTest, ClearDestroysOwnedDataAndReturnsToTheInitialCapacity) {
  std::vector<int> destroyed;
  auto* list = zdCreate<TzdList>(6, true, true);
  EXPECT_EQ(list->GetCapacity(), 6);
  for (int i = 0; i < 10; ++i) list->AddData(P(i + 1), zdCreate<TData>(&destroyed, i));
  EXPECT_GT(list->GetCapacity(), 6);
  list->Clear();
  EXPECT_EQ(destroyed.size(), 10u);
  EXPECT_EQ(list->GetCount(), 0);
  EXPECT_EQ(list->GetCapacity(), 6);
  list->Free();
  EXPECT_EQ(destroyed.size(), 10u);
}

// The quicksort follows its pivot by position, which fixes where equal items
// end up: here the two equal items change places.
TEST(ListTest, SortKeepsTheQuicksortOrderOfEqualItems) {
  struct TItem {
    int Key;
    char Name;
  };
  TItem a{1, 'a'}, b{1, 'b'}, z{0, 'z'};
  auto* list = zdCreate<TzdList>(0, true);
  list->AddData(&a, P(1));
  list->AddData(&b, P(2));
  list->AddData(&z, P(3));
  // Keys are 0 and 1, so the difference cannot overflow. Exchanging the two ends turns a b z, with
  // keys 1 1 0, into z b a in one step; a stable sort would give z a b.
  list->Sort([](void* x, void* y) { return static_cast<TItem*>(x)->Key - static_cast<TItem*>(y)->Key; });
  std::string names;
  for (int32_t i = 0; i < list->GetCount(); ++i) names += static_cast<TItem*>(list->blGet(i))->Name;
  EXPECT_EQ(names, "zba");
  EXPECT_EQ(list->GetData(0), P(3));  // data moves with its item
  EXPECT_EQ(list->GetData(2), P(1));
  list->Free();
}

TEST(ListTest, AddListCopiesDataOnlyWhenNotOwnedBySource) {
  std::vector<int> destroyed;
  auto* source = zdCreate<TzdList>(0, true);
  source->AddData(P(1), P(10));
  source->AddData(P(2), P(20));
  auto* owning = zdCreate<TzdList>(0, true, true);
  owning->AddData(P(3), zdCreate<TData>(&destroyed, 3));

  auto* target = zdCreate<TzdList>(0, true);
  target->AddList(source);
  // The owning list keeps its data to itself: the target gets item 3 with nil data, otherwise it
  // would hold a dangling pointer once the owner is freed.
  target->AddList(owning);
  EXPECT_EQ(Items(*target), (std::vector<void*>{P(1), P(2), P(3)}));
  EXPECT_EQ(target->GetData(1), P(20));
  EXPECT_EQ(target->GetData(2), nullptr);
  // The count grows during the call, so the copy has to stop at the three items present at the
  // start: 3 + 3 = 6.
  target->AddList(target);  // its own items once
  EXPECT_EQ(target->GetCount(), 6);
  for (auto* list : {source, owning, target}) list->Free();
  EXPECT_EQ(destroyed, (std::vector<int>{3}));
}

TEST(SortedListTest, AddFindsItsPlaceAndRefusesDuplicates) {
  auto* list = zdCreate<TzdSortedList>(0, true);
  EXPECT_EQ(list->Add(P(30)), 0);
  EXPECT_EQ(list->Add(P(10)), 0);
  EXPECT_EQ(list->AddData(P(20), P(2)), 1);
  EXPECT_EQ(list->AddData(P(20), P(99)), 1);  // present: index, data kept
  EXPECT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetData(1), P(2));
  int32_t index = -1;
  // On a miss the index is where the item would go: 25 belongs between 20 at index 1 and 30 at
  // index 2, so it is 2.
  EXPECT_FALSE(list->Find(P(25), index));
  EXPECT_EQ(index, 2);
  EXPECT_EQ(list->IndexOf(P(30)), 2);
  EXPECT_EQ(list->IndexOf(P(31)), -1);
  list->Free();
}

TEST(SortedListTest, SuspendedAddsAreSortedOnResume) {
  auto* list = zdCreate<TzdSortedList>();
  list->Add(P(5));
  // Suspending nests, so two calls need two resumes. Meanwhile Add appends and returns the end
  // position, and a search raises because the order it relies on is gone.
  list->SuspendSorting();
  list->SuspendSorting();
  EXPECT_EQ(list->Add(P(9)), 1);
  EXPECT_EQ(list->Add(P(1)), 2);
  EXPECT_EQ(list->Add(P(7)), 3);
  EXPECT_EQ(Items(*list), (std::vector<void*>{P(5), P(9), P(1), P(7)}));
  try {
    list->IndexOf(P(9));
    ADD_FAILURE();
  } catch (const EzdSortedListException& e) {
    EXPECT_NE(e.Message().find(u"Find is not supported while sorting is suspended."), std::u16string::npos);
  }
  list->ResumeSorting();
  EXPECT_EQ(Items(*list), (std::vector<void*>{P(5), P(9), P(1), P(7)}));  // still nested
  list->ResumeSorting();
  EXPECT_EQ(Items(*list), (std::vector<void*>{P(1), P(5), P(7), P(9)}));
  EXPECT_EQ(list->IndexOf(P(7)), 2);
  EXPECT_THROW(list->ResumeSorting(), EzdAssertionFailed);
  list->Free();
}

class TDescending : public TzdSortedList {
 public:
  // Swapping the arguments reverses the order. The base class must be named, or the call would
  // recurse without end.
  int Compare(void* a, void* b) const override { return TzdSortedList::Compare(b, a); }
};

TEST(SortedListTest, ComparisonCanBeOverridden) {
  auto* list = zdCreate<TDescending>();
  for (uintptr_t i : {3, 1, 2}) list->Add(P(i));
  EXPECT_EQ(Items(*list), (std::vector<void*>{P(3), P(2), P(1)}));
  list->Free();
}

TEST(ListSyncAccessTest, ConcurrentWritersThroughAPortal) {
  auto* access = zdCreate<TzdListPortal>(zdCreate<TzdList>());
  constexpr int kThreads = 4;
  constexpr int kPerThread = 1000;
  std::barrier start(kThreads);
  std::vector<TzdTestThread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      start.arrive_and_wait();
      for (int i = 0; i < kPerThread; ++i) {
        // The four threads add 1 to 4000, each value once and none of them nil, so a lost update
        // shows as a count below 4000. Every tenth round also reads, which mixes readers with
        // writers.
        access->Add(P(t * kPerThread + i + 1));
        if (i % 10 == 0) access->GetCount();
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(access->GetCount(), kThreads * kPerThread);
  EXPECT_TRUE(access->Remove(P(1)));
  EXPECT_FALSE(access->Remove(P(1)));
  access->Free();
}

TEST(ListSyncAccessTest, LockIsReleasedWhenTheListRaises) {
  auto* sorted = zdCreate<TzdSortedList>();
  auto* access = zdCreate<TzdListPadlock>(sorted);
  access->Add(P(2));
  sorted->SuspendSorting();
  EXPECT_THROW(access->Remove(P(2)), EzdSortedListException);
  sorted->ResumeSorting();
  // The Add runs on another thread because a lock that lets its holder in again would hide that it
  // was never released. Were it still held, join() would not return.
  TzdTestThread other([&] { access->Add(P(1)); });
  other.join();
  TzdBaseList* list = access->BeginRead();
  EXPECT_EQ(Items(*list), (std::vector<void*>{P(1), P(2)}));
  access->EndRead();
  access->Free();
}

TEST(ListSyncAccessTest, AddListFromAnotherGuardedList) {
  auto* source = zdCreate<TzdListPortal>(zdCreate<TzdList>(0, true));
  source->AddData(P(1), P(10));
  source->AddData(P(2), P(20));
  auto* target = zdCreate<TzdListPadlock>(zdCreate<TzdList>(0, true));
  target->AddList(source);
  EXPECT_EQ(target->GetCount(), 2);
  EXPECT_EQ(target->Release(P(2)), P(20));
  target->Clear();
  EXPECT_EQ(target->GetCount(), 0);
  source->Free();
  target->Free();
}

TEST(FastStringListTest, OrdinalComparisons) {
  TzdFastStringList plain;
  EXPECT_EQ(plain.CompareStrings(u"abc", u"ABC"), 0);
  EXPECT_NE(plain.CompareStrings(u"\u00E9", u"\u00C9"), 0);  // only a to z fold
  plain.SetCaseSensitive(true);
  // Compared by code unit: 'a' is 0x61 and 'A' is 0x41, so the lower-case text is the greater.
  EXPECT_GT(plain.CompareStrings(u"abc", u"ABC"), 0);

  TzdFastStringListCS cs;
  EXPECT_TRUE(cs.GetCaseSensitive());
  // The CS and IC variants have their case rule fixed: the setter may be called but does not
  // change the comparison, here and for ic below.
  cs.SetCaseSensitive(false);
  EXPECT_NE(cs.CompareStrings(u"abc", u"ABC"), 0);

  TzdFastStringListIC ic;
  ic.SetCaseSensitive(true);
  EXPECT_EQ(ic.CompareStrings(u"Zeta", u"zETA"), 0);
}

TEST(FastStringListTest, SortedVariantsAndClearWithObjects) {
  TzdFastStringListIC ic = TzdFastStringListIC::CreateSorted(TzdDuplicates::dupIgnore);
  EXPECT_TRUE(ic.GetSorted());
  ic.Add(u"beta");
  ic.Add(u"Alpha");
  // BETA equals beta when case is ignored, so dupIgnore adds nothing and returns the index of the
  // entry already present.
  EXPECT_EQ(ic.Add(u"BETA"), 1);
  EXPECT_EQ(ic.Count(), 2);
  EXPECT_EQ(ic.Get(0), u"Alpha");

  TzdFastStringListCS cs = TzdFastStringListCS::CreateSorted(TzdDuplicates::dupError);
  cs.Add(u"b");
  cs.Add(u"B");
  EXPECT_EQ(cs.Get(0), u"B");
  EXPECT_THROW(cs.Add(u"b"), EzdListError);

  std::vector<int> destroyed;
  TzdFastStringList owned = TzdFastStringList::CreateSorted(TzdDuplicates::dupAccept);
  owned.AddObject(u"x", static_cast<TzdObject*>(zdCreate<TData>(&destroyed, 1)));
  owned.AddObject(u"x", static_cast<TzdObject*>(zdCreate<TData>(&destroyed, 2)));
  // True asks for the objects to be destroyed as well. dupAccept kept both entries named x, so two
  // destructions are expected.
  owned.Clear(true);
  EXPECT_EQ(owned.Count(), 0);
  EXPECT_EQ(destroyed.size(), 2u);
}

}  // namespace
