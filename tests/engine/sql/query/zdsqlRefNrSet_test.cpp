// Record reference sets, their entry pool and the working-memory budget,
// the pool manager's layout on 4096-byte pages and its refusals, and the
// full-text source's refusal of an index that is not a full-text one.
#include <gtest/gtest.h>

#include <vector>

#include "engine/sql/expressions/zdsqlCondExp_Contains.h"
#include "engine/sql/query/zdsqlRefNrSet.h"
#include "platform/os/zdosVirtualMemory.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

// Exercises the storage behind sets of record references, from the hash chains down to reserved
// and committed pages. A set draws its entries from pool pages, and the pages are charged to the
// statement's context when there is one. The pool manager tests replace the system memory with a
// wrapper that forwards calls, counts bytes and can refuse, so failures are produced on demand.
// The last test builds a real table to see a search refused before any row is delivered.
template <class T>
using TPtr = std::unique_ptr<T, TzdFreeDeleter>;

std::vector<int64_t> Refs(const TzdSqlRefNrSet& aSet) {
  std::vector<int64_t> refs;
  // Returning true keeps the iteration going, so the whole set is collected in its own order.
  aSet.Iterate(nullptr, [&](void*, int64_t aRef) {
    refs.push_back(aRef);
    return true;
  });
  return refs;
}

TEST(RefNrSetTest, AddsOnceAndIteratesChainByChainNewestFirst) {
  TPtr<TzdSqlRefNrSet> set(zdCreate<TzdSqlRefNrSet>());
  // The expected order fits chains chosen by remainder with 16381: 16382 shares chain 1 with 1,
  // and 1 was added later, so it comes first. The repeated 1 and 16382 change neither count nor
  // order.
  for (int64_t r : {16382, 1, 0, 1, 16382}) set->Add(r);
  EXPECT_EQ(set->Count(), 3);
  EXPECT_EQ(Refs(*set), (std::vector<int64_t>{0, 1, 16382}));
  EXPECT_TRUE(set->Exists(16382));
  EXPECT_FALSE(set->Exists(2));
  set->Clear();
  EXPECT_EQ(set->Count(), 0);
  EXPECT_TRUE(Refs(*set).empty());
}

TEST(RefNrSetTest, NegativeReferencesLandInAValidChain) {
  TPtr<TzdSqlRefNrSet> set(zdCreate<TzdSqlRefNrSet>());
  // The value is taken as unsigned: 2^64 - 1 leaves 4354 when divided by 16381. A signed remainder
  // would be negative and no valid chain number.
  EXPECT_EQ(TzdSqlRefNrSet::ChainOf(-1), 4354u);
  set->Add(-1);
  set->Add(-5);
  set->Add(INT64_MIN);
  EXPECT_TRUE(set->Exists(-1));
  EXPECT_TRUE(set->Exists(INT64_MIN));
  EXPECT_FALSE(set->Exists(1));
  EXPECT_EQ(Refs(*set).size(), 3u);
}

TEST(RefNrSetTest, UnionAndIntersections) {
  TPtr<TzdSqlRefNrSet> a(zdCreate<TzdSqlRefNrSet>());
  TPtr<TzdSqlRefNrSet> b(zdCreate<TzdSqlRefNrSet>());
  for (int64_t r : {1, 2, 3, 4}) a->Add(r);
  for (int64_t r : {3, 4, 5}) b->Add(r);
  TPtr<TzdSqlRefNrSet> keep(zdCreate<TzdSqlRefNrSet>());
  // Works on a copy, because a is needed whole again for the second intersection.
  keep->Add(*a);
  keep->Intersect(*b, false);
  EXPECT_EQ(Refs(*keep), (std::vector<int64_t>{3, 4}));
  TPtr<TzdSqlRefNrSet> remove(zdCreate<TzdSqlRefNrSet>());
  remove->Add(*a);
  // With true the common references are removed instead of kept: {1, 2, 3, 4} against {3, 4, 5}
  // leaves {1, 2}, where false left {3, 4}.
  remove->Intersect(*b, true);
  EXPECT_EQ(Refs(*remove), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(remove->Count(), 2);
  remove->Add(*b);
  EXPECT_EQ(Refs(*remove), (std::vector<int64_t>{1, 2, 3, 4, 5}));
  // The set is its own argument here, so entries are removed from the very set that is being
  // compared; it must end up empty.
  a->Intersect(*a, true);
  EXPECT_EQ(a->Count(), 0);
}

TEST(RefNrSetTest, EntriesComeFromPagesOf1024AndCountAgainstTheBudget) {
  TPtr<TzdSqlContext> context(zdCreate<TzdSqlContext>(nullptr, 0.0, nullptr));
  // Room for one page and 100 bytes more, so a second page cannot fit.
  context->SetWorkMemBudget(int64_t(sizeof(TRefPoolPage)) + 100);
  {
    TPtr<TzdSqlRefNrSet> set(zdCreate<TzdSqlRefNrSet>(context.get()));
    for (int64_t r = 0; r < kzdSqlRefPoolPageEntries; ++r) set->Add(r);
    EXPECT_EQ(context->GetWorkMemUsed(), int64_t(sizeof(TRefPoolPage)));
    try {
      // The first page is exactly full and 5000 is new, so this entry needs another page and the
      // budget refuses it.
      set->Add(5000);
      FAIL() << "no exception";
    } catch (const EzdInternalSQLException& e) {
      EXPECT_EQ(e.GetErrorString(), u"The record reference set exceeds the working memory of the statement");
    }
    // The failed Add must leave no half-linked entry behind.
    EXPECT_FALSE(set->Exists(5000));
  }
  // The set was destroyed at the end of the block above, which gives its page back to the budget.
  EXPECT_EQ(context->GetWorkMemUsed(), 0);
  TPtr<TzdSqlRefNrPool> pool(zdCreate<TzdSqlRefNrPool>());
  TRefPoolEntry* first = pool->Alloc();
  // Entries of one page are handed out side by side in rising order; the next one after the loop
  // opens page two.
  for (int i = 1; i < kzdSqlRefPoolPageEntries; ++i) EXPECT_EQ(pool->Alloc(), first + i);
  EXPECT_EQ(pool->PageCount(), 1);
  pool->Alloc();
  EXPECT_EQ(pool->PageCount(), 2);
}

// The system's virtual memory, with failures on request and a count of
// what was committed.
class TTestMemory : public TzdosVirtualMemory {
 public:
  bool FailReserve = false;
  bool FailCommit = false;
  size_t Committed = 0;
  size_t Released = 0;
  void* Reserve(size_t aSize, size_t aAlignment) override {
    return FailReserve ? nullptr : zdosSystemVirtualMemory().Reserve(aSize, aAlignment);
  }
  bool Commit(void* aAddress, size_t aSize) override {
    // A refused commit returns before the count, so Committed covers just the requests passed on
    // to the system.
    if (FailCommit) return false;
    Committed += aSize;
    return zdosSystemVirtualMemory().Commit(aAddress, aSize);
  }
  bool Release(void* aAddress, size_t aSize) override {
    Released += aSize;
    return zdosSystemVirtualMemory().Release(aAddress, aSize);
  }
};

TEST(PoolManagerTest, ItemsAreLaidOutOn4096BytePagesWithoutCrossingThem) {
  struct TCase {
    uint32_t Asked, Item, Page;
  };
  // Sizes are rounded up to a power of two, 12 to 16 and 100 to 128. A page is 4096 bytes unless
  // the item is larger, as with 5000, where item and page are both 8192.
  for (const TCase c : {TCase{12, 16, 4096}, TCase{100, 128, 4096}, TCase{5000, 8192, 8192}, TCase{4096, 4096, 4096},
                        TCase{1, 1, 4096}}) {
    SCOPED_TRACE(c.Asked);
    // Declared before the pool, so that it outlives the pool, which calls it on release.
    TTestMemory memory;
    // Capacity for exactly three pages: 768 items of 16 bytes, or 3 items of 8192.
    TPtr<TzdSqlPoolManager> pool(zdCreate<TzdSqlPoolManager>(c.Asked, 3 * (c.Page / c.Item), &memory));
    EXPECT_EQ(pool->GetInternalItemSize(), c.Item);
    EXPECT_EQ(pool->GetPageSize(), c.Page);
    auto* first = static_cast<uint8_t*>(pool->Alloc());
    ASSERT_NE(first, nullptr);
    std::memset(first, 0xAB, c.Asked);
    auto* second = static_cast<uint8_t*>(pool->Alloc());
    // With one item per page, as for 5000 and 4096, the position of the second item is not
    // checked.
    if (c.Page / c.Item > 1) {
      EXPECT_EQ(second, first + c.Item);
    }
    for (uint32_t i = 2; i < 3 * (c.Page / c.Item); ++i) ASSERT_NE(pool->Alloc(), nullptr) << i;
    EXPECT_EQ(pool->Alloc(), nullptr);  // full
    EXPECT_EQ(pool->CommittedBytes(), 3 * size_t(c.Page));
    pool.reset();
    EXPECT_GT(memory.Released, 0u);
  }
}

TEST(PoolManagerTest, CommitsOnlyAsItemsAreUsedAndAnswersNilOnFailures) {
  TTestMemory memory;
  TPtr<TzdSqlPoolManager> pool(zdCreate<TzdSqlPoolManager>(16, 100000, &memory));
  EXPECT_EQ(memory.Committed, 0u);
  // 256 items of 16 bytes fill exactly one 4096-byte page, so the next Alloc has to commit
  // another.
  for (int i = 0; i < 256; ++i) ASSERT_NE(pool->Alloc(), nullptr);
  EXPECT_EQ(pool->CommittedBytes(), 4096u);
  memory.FailCommit = true;
  EXPECT_EQ(pool->Alloc(), nullptr);
  memory.FailCommit = false;
  // A refused commit is not remembered: the same request succeeds once memory is available.
  EXPECT_NE(pool->Alloc(), nullptr);

  TPtr<TzdSqlPoolManager> none(zdCreate<TzdSqlPoolManager>(16, 0, &memory));
  EXPECT_FALSE(none->Reserved());
  EXPECT_EQ(none->Alloc(), nullptr);
  memory.FailReserve = true;
  TPtr<TzdSqlPoolManager> refused(zdCreate<TzdSqlPoolManager>(16, 10, &memory));
  EXPECT_EQ(refused->Alloc(), nullptr);
}

class FullTextSourceTest : public zdtest::TableProxyFixture {};

TEST_F(FullTextSourceTest, RefusesAnIndexThatIsNotFullText) {
  zdStartupUnits(zdSqlUnits());
  Build(u"t", {{u"k"}}, [](TzdDataDictionary& d) { AddIndex(d, u"ByK", {0}); });
  TzdSqlTableProxy* table = OpenTable(u"t");
  // One row is present, so the zero count at the end shows that the refusal came before the
  // callback.
  ASSERT_EQ(PostRow(table, {TzdVariant::Integer(1)}), 0u);
  TzdSqlOwned<TzdSqlCPContains> search(zdCreate<TzdSqlCPContains>(nullptr));
  search->SetIndexNameStr(u"ByK");
  int rows = 0;
  try {
    zdSqlIterateFullTextSource(nullptr, table, search.get(), [&] { return ++rows, true; });
    FAIL() << "no exception";
  } catch (const EzdSqlException& e) {
    EXPECT_EQ(e.GetErrorString(),
              u"The index \"ByK\" is not a full-text index. Only full-text indices can be used in a CONTAINS clause");
  }
  EXPECT_EQ(rows, 0);
  // The current search must be cleared on the way out through the exception too.
  EXPECT_EQ(TzdSqlCPContains::GetCurrentSearch(), nullptr);
  zdShutdownUnits(zdSqlUnits());
}

}  // namespace
