// DISTINCT keeps its distinct rows while the row builder makes them. The
// rows must be exactly the distinct rows of the data, computed here from
// the data itself: NULL one value, text that differs in case kept apart,
// several columns, duplicates far apart in a table of many blocks, over a
// join, under ORDER BY and TOP, and for a statement prepared once and run
// again after inserts and deletes. The store itself must give up past its
// budget without losing or doubling a row.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/query/zdsqlDistinctRows.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;
using TStatementPtr = std::unique_ptr<TzdSqlStatement, TzdFreeDeleter>;

// One row of D: K unique; N and T with NULLs and repeats.
struct TRow {
  int32_t K = 0;
  std::optional<int32_t> N;
  std::optional<std::u16string> T;
};

std::u16string Text(const std::optional<int32_t>& aValue) {
  return aValue ? zdIntToStr(*aValue) : u"<null>";
}
std::u16string Text(const std::optional<std::u16string>& aValue) { return aValue ? *aValue : u"<null>"; }

// The distinct values of the rows aTake accepts, each as the statement
// prints a row.
template <typename TFormat>
TRows DistinctOf(const std::vector<TRow>& aRows, TFormat aFormat) {
  std::set<std::u16string> unique;
  for (const TRow& row : aRows) {
    if (std::optional<std::u16string> text = aFormat(row)) unique.insert(*text);
  }
  return TRows(unique.begin(), unique.end());
}

class DistinctRowsSqlTest : public SelectFixture {
 protected:
  // aCount rows from aFirstK on: N = K*7 mod 23 (NULL where K mod 13 = 0),
  // T one of a few texts that differ in case, NULL where K mod 17 = 0; S a
  // wide text so that the table spans many blocks.
  static std::vector<TRow> MakeRows(int32_t aFirstK, int32_t aCount) {
    const char16_t* texts[] = {u"ab", u"AB", u"Ab", u"b", u"B", u"abc"};
    std::vector<TRow> rows;
    for (int32_t k = aFirstK; k < aFirstK + aCount; ++k) {
      TRow row;
      row.K = k;
      if (k % 13 != 0) row.N = (k * 7) % 23;
      if (k % 17 != 0) row.T = texts[(k * 5) % 6];
      rows.push_back(row);
    }
    return rows;
  }
  void Add(const std::vector<TRow>& aRows) {
    std::vector<std::vector<TzdVariant>> values;
    for (const TRow& row : aRows) {
      values.push_back({I(row.K), row.N ? I(*row.N) : N(), row.T ? S(*row.T) : N(),
                        S(u"padding " + zdIntToStr(row.K) + std::u16string(180, u'x'))});
    }
    Fill(u"D", {u"K", u"N", u"T", u"S"}, values);
    Data.insert(Data.end(), aRows.begin(), aRows.end());
  }
  std::vector<TRow> Data;
};

TEST_F(DistinctRowsSqlTest, DistinctRowsEqualTheDataComputedHere) {
  Make(u"CREATE TABLE D (K INTEGER, N INTEGER, T VARCHAR(6), S VARCHAR(200))");
  Make(u"CREATE TABLE E (K INTEGER)");
  Add(MakeRows(1, 3000));
  std::vector<std::vector<TzdVariant>> evens;
  for (int32_t k = 2; k <= 3000; k += 2) evens.push_back({I(k)});
  Fill(u"E", {u"K"}, evens);

  const TRows ns = DistinctOf(Data, [](const TRow& r) { return std::optional(Text(r.N)); });
  const TRows ts = DistinctOf(Data, [](const TRow& r) { return std::optional(Text(r.T)); });
  const TRows pairs = DistinctOf(Data, [](const TRow& r) { return std::optional(Text(r.N) + u"|" + Text(r.T)); });
  ASSERT_EQ(ns.size(), 24u);  // 23 values and NULL
  ASSERT_EQ(ts.size(), 7u);   // six texts, case apart, and NULL
  EXPECT_EQ(Sorted(Rows(u"SELECT DISTINCT N FROM D")), ns);
  EXPECT_EQ(Sorted(Rows(u"SELECT DISTINCT T FROM D")), ts);
  EXPECT_EQ(Sorted(Rows(u"SELECT DISTINCT N, T FROM D")), pairs);
  // Over a join: the even keys only.
  const TRows joined = DistinctOf(Data, [](const TRow& r) {
    return r.K % 2 == 0 ? std::optional(Text(r.T) + u"|" + Text(r.N)) : std::nullopt;
  });
  EXPECT_EQ(Sorted(Rows(u"SELECT DISTINCT D.T, D.N FROM D JOIN E ON D.K = E.K")), joined);
  // A computed column: the distinct values of the expression.
  const TRows shifted = DistinctOf(Data, [](const TRow& r) {
    return std::optional(r.N ? zdIntToStr(*r.N + 1) : std::u16string(u"<null>"));
  });
  EXPECT_EQ(Sorted(Rows(u"SELECT DISTINCT N + 1 FROM D")), shifted);

  // ORDER BY and TOP over the distinct rows: NULL first in ascending
  // order.
  std::vector<int32_t> values;
  for (const TRow& r : Data)
    if (r.N) values.push_back(*r.N);
  std::sort(values.begin(), values.end());
  values.erase(std::unique(values.begin(), values.end()), values.end());
  TRows ascending{u"<null>"};
  for (int32_t v : values) ascending.push_back(zdIntToStr(v));
  EXPECT_EQ(Rows(u"SELECT DISTINCT N FROM D ORDER BY N"), ascending);
  TRows descending;
  for (auto it = values.rbegin(); it != values.rend(); ++it) descending.push_back(zdIntToStr(*it));
  EXPECT_EQ(Rows(u"SELECT DISTINCT N FROM D WHERE N IS NOT NULL ORDER BY N DESC"), descending);
  EXPECT_EQ(Rows(u"SELECT DISTINCT TOP 4 N FROM D ORDER BY N"), TRows(ascending.begin(), ascending.begin() + 4));
  EXPECT_EQ(Rows(u"SELECT DISTINCT TOP 3 N FROM D WHERE N IS NOT NULL ORDER BY N DESC"),
            TRows(descending.begin(), descending.begin() + 3));
  // TOP without ORDER BY: that many of the distinct rows, all different.
  const TRows top = Rows(u"SELECT DISTINCT TOP 5 T FROM D");
  ASSERT_EQ(top.size(), 5u);
  EXPECT_EQ(std::set<std::u16string>(top.begin(), top.end()).size(), 5u);
  for (const std::u16string& t : top) EXPECT_TRUE(std::binary_search(ts.begin(), ts.end(), t)) << zdUtf16ToUtf8(t);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM (SELECT DISTINCT N, T FROM D) X"), TRows{zdIntToStr(int32_t(pairs.size()))});
}

TEST_F(DistinctRowsSqlTest, APreparedDistinctFollowsInsertsAndDeletes) {
  Make(u"CREATE TABLE D (K INTEGER, N INTEGER, T VARCHAR(6), S VARCHAR(200))");
  Add(MakeRows(1, 400));
  TStatementPtr kept(PrepareNew(u"SELECT DISTINCT N, T FROM D WHERE K >= :n"));
  auto expected = [&](int32_t aFrom) {
    return DistinctOf(Data, [&](const TRow& r) {
      return r.K >= aFrom ? std::optional(Text(r.N) + u"|" + Text(r.T)) : std::nullopt;
    });
  };
  EXPECT_EQ(Sorted(RunPrepared(kept.get(), {1})), expected(1));
  EXPECT_EQ(Sorted(RunPrepared(kept.get(), {390})), expected(390));
  // New values and repeats of old ones.
  std::vector<TRow> more = MakeRows(401, 300);
  for (TRow& r : more)
    if (r.K % 3 == 0) r.N = 100 + r.K % 5;
  Add(more);
  EXPECT_EQ(Sorted(RunPrepared(kept.get(), {1})), expected(1));
  EXPECT_EQ(Sorted(RunPrepared(kept.get(), {650})), expected(650));
  // The rows of one value go, then every row.
  Make(u"DELETE FROM D WHERE N = 101 OR K < 50");
  std::erase_if(Data, [](const TRow& r) { return (r.N && *r.N == 101) || r.K < 50; });
  EXPECT_EQ(Sorted(RunPrepared(kept.get(), {1})), expected(1));
  Make(u"DELETE FROM D");
  Data.clear();
  EXPECT_EQ(RunPrepared(kept.get(), {1}), TRows{});
  Add(MakeRows(5, 1));
  EXPECT_EQ(RunPrepared(kept.get(), {1}), expected(1));
}

// GROUP BY keeps its rows in memory as they are made. Wide group columns
// take the rows past the memory budget part way: the rows kept go into the
// intermediate result and the rest follow, and each group must still come
// once with its own count and sum, as with rows that stay in memory.
TEST_F(DistinctRowsSqlTest, GroupsPastTheMemoryBudgetKeepTheirRows) {
  Make(u"CREATE TABLE G (K INTEGER, T VARCHAR(4000), V INTEGER)");
  std::map<std::u16string, std::pair<int32_t, int64_t>> totals;
  std::vector<std::vector<TzdVariant>> rows;
  for (int32_t k = 1; k <= 6000; ++k) {
    const std::optional<std::u16string> t =
        k % 11 == 0 ? std::nullopt : std::optional(std::u16string(k % 2 == 0 ? u"g" : u"G") + zdIntToStr(k % 5));
    rows.push_back({I(k), t ? S(*t) : N(), I(k)});
    auto& [count, sum] = totals[Text(t)];
    ++count;
    sum += k;
  }
  Fill(u"G", {u"K", u"T", u"V"}, rows);
  auto expected = [&](int32_t aUpTo) {
    std::map<std::u16string, std::pair<int32_t, int64_t>> part;
    for (int32_t k = 1; k <= aUpTo; ++k) {
      auto& [count, sum] = part[k % 11 == 0 ? std::u16string(u"<null>")
                                            : std::u16string(k % 2 == 0 ? u"g" : u"G") + zdIntToStr(k % 5)];
      ++count;
      sum += k;
    }
    TRows want;
    for (const auto& [t, total] : part)
      want.push_back(t + u"|" + zdIntToStr(total.first) + u"|" + zdIntToStr(int32_t(total.second)));
    return want;
  };
  ASSERT_EQ(totals.size(), 11u);
  const std::u16string query = u"SELECT T, COUNT(*), SUM(V) FROM G WHERE K <= :n GROUP BY T";
  TStatementPtr kept(PrepareNew(query));
  for (int32_t n : {6000, 40, 6000}) EXPECT_EQ(Sorted(RunPrepared(kept.get(), {n})), expected(n)) << n;
  const std::string past = "Grouping rows past the memory budget";
  EXPECT_TRUE(Mentions(PlanLog(u"SELECT T, COUNT(*), SUM(V) FROM G GROUP BY T"), past));
  EXPECT_FALSE(Mentions(PlanLog(u"SELECT T, COUNT(*), SUM(V) FROM G WHERE K <= 40 GROUP BY T"), past));
}

class DistinctRowsStoreTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    zdStartupUnits(zdsdMappingUnits());
  }
  void TearDown() override {
    TableProxyFixture::TearDown();
    zdShutdownUnits(zdsdMappingUnits());
  }
  TzdSqlTableProxy* Temp() {
    TzdSqlFieldDefList defs;
    defs.AddField(u"N", u"", zdtInt32, 0, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr, nullptr);
    defs.AddField(u"T", u"", zdtShortString, 6, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr, nullptr);
    return Keep(Proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
  }
  // Offers every row as the row builder does (built in the target's
  // buffer, posted when handed back), then flushes.
  static void OfferAll(TzdSqlTableProxy* aTable, TzdSqlDistinctRows& aStore,
                       const std::vector<std::pair<int32_t, std::u16string>>& aRows) {
    for (const auto& [n, t] : aRows) {
      aTable->Insert();
      aTable->FieldC(0)->SetValue(n < 0 ? TzdVariant() : TzdVariant::Integer(n), true, true);
      aTable->FieldC(1)->SetValue(t.empty() ? TzdVariant() : TzdVariant::UString(t), true, true);
      if (aStore.Offer(aTable->GetRecordBuffer())) ASSERT_EQ(aTable->Post(false), 0u);
    }
    aStore.Flush();
  }
  static TRows Contents(TzdSqlTableProxy* aTable) {
    TRows rows;
    for (bool row = aTable->First(); row; row = aTable->Next()) {
      const TzdVariant n = aTable->FieldC(0)->GetValue(nullptr, false, zdtInt32, true);
      const TzdVariant t = aTable->FieldC(1)->GetValue(nullptr, false, zdtWideString, false);
      rows.push_back((n.IsNull() ? u"-" : zdIntToStr(int32_t(n.AsInt64()))) + u"|" +
                     (t.IsNull() ? u"-" : std::u16string(t.GetText())));
    }
    return rows;
  }
};

// In memory: each distinct row once, in key order (NULL first, text by
// its case-sensitive order), the first of equal rows kept.
TEST_F(DistinctRowsStoreTest, KeepsEachDistinctRowOnceInKeyOrder) {
  TzdSqlTableProxy* table = Temp();
  std::unique_ptr<TzdSqlDistinctRows> store = TzdSqlDistinctRows::For(nullptr, table, int64_t(1) << 20);
  ASSERT_NE(store, nullptr);
  OfferAll(table, *store,
           {{2, u"b"}, {1, u"a"}, {2, u"B"}, {-1, u""}, {2, u"b"}, {1, u"a"}, {-1, u""}, {-1, u"a"}, {1, u"A"}});
  EXPECT_TRUE(store->Complete());
  const TRows rows = Contents(table);
  EXPECT_EQ(Sorted(rows), Sorted({u"2|b", u"1|a", u"2|B", u"-|-", u"-|a", u"1|A"}));
  ASSERT_EQ(rows.size(), 6u);
  EXPECT_EQ(rows.front(), u"-|-");
  EXPECT_EQ(rows[1], u"-|a");
}

// Past the budget the rows kept go into the table and every later row is
// posted as it comes: none lost, none doubled, the row offered at that
// moment included; with no budget at all every row is posted.
TEST_F(DistinctRowsStoreTest, GivesUpPastItsBudgetWithoutLosingARow) {
  std::vector<std::pair<int32_t, std::u16string>> rows;
  for (int32_t i = 0; i < 40; ++i) rows.push_back({i % 4, i % 8 < 4 ? u"x" : u"X"});
  // Then only rows not seen before, so that the table must hold each once.
  for (int32_t i = 0; i < 300; ++i) rows.push_back({1000 + i, i % 2 == 0 ? u"" : u"y"});
  TRows expected;
  std::set<std::pair<int32_t, std::u16string>> seen;
  for (const auto& [n, t] : rows) {
    if (!seen.insert({n, t}).second) continue;
    expected.push_back((n < 0 ? u"-" : zdIntToStr(n)) + u"|" + (t.empty() ? u"-" : t));
  }
  for (int64_t budget : {int64_t(0), int64_t(3000), int64_t(12000)}) {
    TzdSqlTableProxy* table = Temp();
    std::unique_ptr<TzdSqlDistinctRows> store = TzdSqlDistinctRows::For(nullptr, table, budget);
    ASSERT_NE(store, nullptr);
    OfferAll(table, *store, rows);
    EXPECT_FALSE(store->Complete()) << budget;
    if (budget == 0) {
      EXPECT_EQ(table->GetRecordCount(), int64_t(rows.size()));
      continue;
    }
    EXPECT_EQ(Sorted(Contents(table)), Sorted(expected)) << budget;
  }
}

// Rows with a large object stay with the copy afterwards.
TEST_F(DistinctRowsStoreTest, RefusesRowsWithALargeObject) {
  TzdSqlFieldDefList defs;
  defs.AddField(u"N", u"", zdtInt32, 0, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr, nullptr);
  defs.AddField(u"M", u"", zdtBlobMemo, 0, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr, nullptr);
  TzdSqlTableProxy* table = Keep(Proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
  EXPECT_EQ(TzdSqlDistinctRows::For(nullptr, table, int64_t(1) << 20), nullptr);
}

}  // namespace
