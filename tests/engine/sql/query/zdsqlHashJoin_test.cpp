// The hash join through the row builder: the rows it produces against the
// forced nested loop, outer-join completion, NULL keys, collations, the
// types it declines, the size refusals, the memory budget and the BLOBs of
// the driving side.
#include <gtest/gtest.h>

#include <optional>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "tests/engine/sql/query/zdsqlHashJoinTestSupport.h"

namespace {

using namespace zdtest;

class SqlHashJoinTest : public JoinFixture {
 protected:
  void MakeAB(const std::vector<std::pair<TzdVariant, TzdVariant>>& aRowsA,
              const std::vector<std::pair<TzdVariant, TzdVariant>>& aRowsB, TzdFieldType aKeyType = zdtInt32) {
    A = MakeTable(u"a", {{u"k", aKeyType, aKeyType == zdtWideString ? 20 : 0}, {u"v", zdtInt32}});
    B = MakeTable(u"b", {{u"k", aKeyType, aKeyType == zdtWideString ? 20 : 0}, {u"v", zdtInt32}});
    Fill(A, aRowsA);
    Fill(B, aRowsB);
  }
  TzdSqlTableProxy* A = nullptr;
  TzdSqlTableProxy* B = nullptr;
};

TEST_F(SqlHashJoinTest, InnerJoinMatchesTheLoopWithDuplicatesAndNullKeys) {
  MakeAB({{I(1), I(10)}, {I(2), I(20)}, {I(2), I(21)}, {TzdVariant(), I(30)}, {I(4), I(40)}},
         {{I(2), I(200)}, {I(2), I(201)}, {I(1), I(100)}, {TzdVariant(), I(300)}, {I(5), I(500)}});
  MakeBuilder(A, B, EquiJoin(A, B), false);
  const TKeyedJoinRows hashed = Sorted(RunLoop(A, B, jmNone, TJoinWay::Default));
  ASSERT_TRUE(Logged(u"Hash join. Driving (outer) table: ")) << LogText();
  const TKeyedJoinRows loop = Sorted(RunLoop(A, B, jmNone, TJoinWay::Loop));
  EXPECT_FALSE(Logged(u"Hash join. Driving"));
  const TKeyedJoinRows expected{{u"10", u"100"}, {u"20", u"200"}, {u"20", u"201"}, {u"21", u"200"}, {u"21", u"201"}};
  EXPECT_EQ(expected, hashed);
  EXPECT_EQ(expected, loop);
}

// Whole-number keys of different column types on the two sides, negative,
// past 2^31 and NULL, among enough rows that buckets hold chains: inner and
// left joins give the pairs the data makes.
TEST_F(SqlHashJoinTest, WholeNumberKeysOfDifferentTypesPairAsTheirValues) {
  struct TCase {
    TzdFieldType KeyA, KeyB;
    int64_t Base;
  };
  const TCase cases[] = {{zdtInt64, zdtInt32, -300}, {zdtInt16, zdtInt64, -20}, {zdtWord32, zdtInt64, 2147483000},
                         {zdtInt32, zdtAutoInc, 1}};
  int round = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(round);
    const std::u16string suffix = zdIntToStr(++round);
    A = MakeTable(u"a" + suffix, {{u"k", c.KeyA, 0}, {u"v", zdtInt32}});
    B = MakeTable(u"b" + suffix, {{u"k", c.KeyB, 0}, {u"v", zdtInt32}});
    // A's keys repeat every 250 rows, B's every 550 (the auto-increment
    // side numbers its rows itself: 1, 2, ...); every 97th key is NULL.
    std::vector<std::pair<TzdVariant, TzdVariant>> rowsA, rowsB;
    std::vector<std::optional<int64_t>> keysA, keysB;
    for (int32_t i = 0; i < 600; ++i) {
      keysA.push_back(i % 97 == 5 ? std::nullopt : std::optional<int64_t>(c.Base + (i * 2) % 500));
      const bool autoInc = c.KeyB == zdtAutoInc;
      keysB.push_back(autoInc ? std::optional<int64_t>(i + 1)
                              : i % 97 == 7 ? std::nullopt : std::optional<int64_t>(c.Base + (i * 3) % 550));
      rowsA.emplace_back(keysA.back() ? TzdVariant::Int64(*keysA.back()) : TzdVariant(), I(i));
      rowsB.emplace_back(autoInc ? TzdVariant() : keysB.back() ? TzdVariant::Int64(*keysB.back()) : TzdVariant(),
                         I(100000 + i));
    }
    Fill(A, rowsA);
    Fill(B, rowsB);
    TKeyedJoinRows inner, left;
    for (size_t a = 0; a < keysA.size(); ++a) {
      bool matched = false;
      for (size_t b = 0; b < keysB.size(); ++b) {
        if (!keysA[a] || !keysB[b] || *keysA[a] != *keysB[b]) continue;
        inner.emplace_back(zdIntToStr(int32_t(a)), zdIntToStr(int32_t(100000 + b)));
        matched = true;
      }
      if (!matched) left.emplace_back(zdIntToStr(int32_t(a)), u"-");
    }
    left.insert(left.end(), inner.begin(), inner.end());
    ASSERT_GT(inner.size(), 300u);
    MakeBuilder(A, B, EquiJoin(A, B), false);
    EXPECT_EQ(Sorted(inner), Sorted(RunLoop(A, B, jmNone, TJoinWay::Default)));
    EXPECT_EQ(Sorted(left), Sorted(RunLoop(A, B, jmLeft, TJoinWay::Default)));
  }
}

// Whole-number keys are probed a stage of rows at a time, from copies of
// the secondary's rows: each row handed on still carries its own record
// and record ID, and a limit reached within a stage counts only the rows
// read up to the one that reached it.
TEST_F(SqlHashJoinTest, StagedProbeHandsOnEachRowWithItsOwnRecordID) {
  std::vector<std::pair<TzdVariant, TzdVariant>> rowsA, rowsB;
  for (int32_t i = 0; i < 40; ++i) rowsA.emplace_back(I(i), I(i));
  // 103 rows: a last stage that is not full; keys 40..49 find no partner,
  // every 23rd key is NULL.
  for (int32_t i = 0; i < 103; ++i) rowsB.emplace_back(i % 23 == 22 ? TzdVariant() : I(i % 50), I(1000 + i));
  MakeAB(rowsA, rowsB);
  MakeBuilder(A, B, EquiJoin(A, B), false);
  using TSeen = std::vector<std::tuple<std::u16string, std::u16string, int64_t>>;
  auto run = [&](TJoinWay aWay, TzdSqlOuterJoinMode aMode) {
    Force(aWay);
    Batch->GetLogList()->Clear();
    TSeen seen;
    int32_t read = 0;
    TzdSqlFillTransaction fill(Proxy.get());
    Builder->Execute(
        Context.get(), true,
        [&](void*) {
          seen.emplace_back(Text(A, u"v"), Text(B, u"v"), B->GetCurrentRecordID());
          return true;
        },
        aMode, nullptr, read);
    fill.Commit();
    std::sort(seen.begin(), seen.end());
    return seen;
  };
  for (const TzdSqlOuterJoinMode mode : {jmNone, jmRight}) {
    SCOPED_TRACE(int(mode));
    const TSeen hashed = run(TJoinWay::Default, mode);
    ASSERT_TRUE(Logged(u"Hash join. Driving (outer) table: \"a\"")) << LogText();
    const TSeen loop = run(TJoinWay::Loop, mode);
    ASSERT_FALSE(Logged(u"Hash join. Driving"));
    EXPECT_EQ(loop, hashed);
    // Inner: rows 0..39, 50..89 and 100..102 but the NULLs of rows 22 and
    // 68; the right join adds B's other rows.
    EXPECT_EQ(mode == jmNone ? 81u : 103u, hashed.size());
    std::set<int64_t> ids;
    for (const auto& row : hashed) ids.insert(std::get<2>(row));
    EXPECT_EQ(mode == jmNone ? 81u : 103u, ids.size());
  }
  // The 20th row written comes from B's 20th row (A drives): 40 + 20 rows read.
  Force(TJoinWay::Default);
  Builder->Limit = 20;
  const TKeyedJoinRows limited = RunLoop(A, B, jmNone, TJoinWay::Default);
  ASSERT_TRUE(Logged(u"Hash join. Driving (outer) table: \"a\"")) << LogText();
  EXPECT_EQ(20u, limited.size());
  EXPECT_EQ(60, Builder->GetRecordRead());
}

TEST_F(SqlHashJoinTest, LeftJoinGivesUnmatchedDrivingRowsOnceAndLast) {
  // The left table is the smaller one and drives.
  MakeAB({{I(1), I(10)}, {I(2), I(20)}, {TzdVariant(), I(30)}},
         {{I(1), I(100)}, {I(1), I(101)}, {I(3), I(300)}, {I(4), I(400)}, {I(5), I(500)}, {I(6), I(600)}});
  MakeBuilder(A, B, EquiJoin(A, B), false);
  const TKeyedJoinRows rows = RunLoop(A, B, jmLeft, TJoinWay::Default);
  ASSERT_TRUE(Logged(u"Hash join. Driving (outer) table: \"a\"")) << LogText();
  ASSERT_EQ(4u, rows.size());
  EXPECT_EQ((TKeyedJoinRows{{u"10", u"100"}, {u"10", u"101"}}), Sorted(TKeyedJoinRows(rows.begin(), rows.begin() + 2)));
  EXPECT_EQ((TKeyedJoinRows{{u"20", u"-"}, {u"30", u"-"}}), Sorted(TKeyedJoinRows(rows.begin() + 2, rows.end())));
  EXPECT_EQ(Sorted(rows), Sorted(RunLoop(A, B, jmLeft, TJoinWay::Loop)));
}

TEST_F(SqlHashJoinTest, RightJoinWithTheLeftDrivingGivesUnmatchedSecondaryRows) {
  MakeAB({{I(1), I(10)}, {I(2), I(20)}}, {{I(1), I(100)}, {TzdVariant(), I(200)}, {I(3), I(300)}, {I(4), I(400)}});
  MakeBuilder(A, B, EquiJoin(A, B), false);
  const TKeyedJoinRows rows = Sorted(RunLoop(A, B, jmRight, TJoinWay::Default));
  ASSERT_TRUE(Logged(u"Hash join. Driving")) << LogText();
  EXPECT_EQ((TKeyedJoinRows{{u"-", u"200"}, {u"-", u"300"}, {u"-", u"400"}, {u"10", u"100"}}), rows);
  EXPECT_EQ(rows, Sorted(RunLoop(A, B, jmRight, TJoinWay::Loop)));
}

TEST_F(SqlHashJoinTest, EmptyDriverReadsNothingOfTheSecondary) {
  // A table without rows is no driver at all: its estimate of 0 refuses
  // the hash join, and the loop finds nothing either.
  MakeAB({}, {{I(1), I(100)}, {I(2), I(200)}});
  MakeBuilder(A, B, EquiJoin(A, B), false);
  EXPECT_TRUE(RunLoop(A, B, jmNone, TJoinWay::Default).empty());
  EXPECT_TRUE(Logged(u"Driver/secondary table ratio too high for hash join")) << LogText();
  EXPECT_FALSE(Logged(u"Hash join. Driving"));
  // A driver whose rows all fail its filter is empty once built: the
  // secondary is then never read.
  Fill(A, {{I(1), I(10)}, {I(2), I(20)}});
  Fill(B, {{I(3), I(300)}});
  MakeBuilder(A, B, EquiJoin(A, B, {{Cmp(Col(A, u"v"), roEQ, Int(99))}}), false);
  EXPECT_TRUE(RunLoop(A, B, jmNone, TJoinWay::Default).empty());
  ASSERT_TRUE(Logged(u"Hash join. Driving (outer) table: \"a\"")) << LogText();
  EXPECT_TRUE(Logged(u"on (first) table \"a\":0"));
  EXPECT_FALSE(Logged(u"(second) table"));
}

TEST_F(SqlHashJoinTest, SwitchAndShapeRefusals) {
  MakeAB({{I(1), I(10)}}, {{I(1), I(100)}});
  MakeBuilder(A, B, EquiJoin(A, B), false);
  RunLoop(A, B, jmNone, TJoinWay::NoHash);
  EXPECT_TRUE(Logged(u"Hashjoin disabled: $SQL$NO_HASH_JOIN = true"));
  EXPECT_TRUE(Logged(u"Hash join deemed unsuitable"));
  // An OR of two terms, and a factor that is neither relation nor filter.
  MakeBuilder(A, B, Cond({{{Cmp(Col(A, u"k"), roEQ, Col(B, u"k"))}}, {{Cmp(Col(A, u"v"), roEQ, Col(B, u"v"))}}}), false);
  RunLoop(A, B, jmNone, TJoinWay::Default);
  EXPECT_TRUE(Logged(u"More than one logical term in join condition"));
  MakeBuilder(A, B, EquiJoin(A, B, {{Cmp(Col(A, u"v"), roL, Col(B, u"v"))}}), false);
  RunLoop(A, B, jmNone, TJoinWay::Default);
  EXPECT_TRUE(Logged(u" is not a simple relation between a and b")) << LogText();
  // A filter of ON on the preserved side of a LEFT JOIN cannot narrow it.
  MakeBuilder(A, B, EquiJoin(A, B, {{Cmp(Col(A, u"v"), roEQ, Int(10))}}), false);
  EXPECT_EQ((TKeyedJoinRows{{u"10", u"100"}}), RunLoop(A, B, jmLeft, TJoinWay::Default));
  EXPECT_FALSE(Logged(u"Hash join. Driving"));
}

TEST_F(SqlHashJoinTest, RatioAboveOneThousandIsRefused) {
  MakeAB({{I(1), I(10)}}, {});
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(0u, PostRow(B, {I(i), I(i)}));
  MakeBuilder(A, B, EquiJoin(A, B), false);
  EXPECT_EQ((TKeyedJoinRows{{u"10", u"1"}}), RunLoop(A, B, jmNone, TJoinWay::Default));
  EXPECT_TRUE(Logged(u"Hash join. Driving")) << LogText();
  ASSERT_EQ(0u, PostRow(B, {I(5000), I(5000)}));
  EXPECT_EQ((TKeyedJoinRows{{u"10", u"1"}}), RunLoop(A, B, jmNone, TJoinWay::Default));
  EXPECT_TRUE(Logged(u"Driver/secondary table ratio too high for hash join")) << LogText();
  EXPECT_FALSE(Logged(u"Hash join. Driving"));
}

TEST_F(SqlHashJoinTest, ToleranceTypesAreDeclinedAndTheLoopPairsThem) {
  MakeAB({{TzdVariant::Double(1.0), I(10)}}, {{TzdVariant::Double(1.00000000005), I(100)}}, zdtDouble);
  MakeBuilder(A, B, EquiJoin(A, B), false);
  EXPECT_EQ((TKeyedJoinRows{{u"10", u"100"}}), RunLoop(A, B, jmNone, TJoinWay::Default));
  EXPECT_TRUE(Logged(u"Join attribute type has a tolerance - can't use hash join")) << LogText();
  EXPECT_FALSE(Logged(u"Hash join. Driving"));
}

TEST_F(SqlHashJoinTest, AccentInsensitiveKeysFindTheirPartners) {
  auto collated = [](TzdDataDictionary& aDictionary) {
    TzdLocaleDescriptor* locale = aDictionary.GetFieldsDescriptor()->GetFieldDescriptor(0)->AddLocaleDescriptor();
    locale->SetLocale(1036);
    locale->SetIgnoreNonSpace(true);
  };
  A = MakeTable(u"a", {{u"k", zdtWideString, 20}, {u"v", zdtInt32}}, collated);
  B = MakeTable(u"b", {{u"k", zdtWideString, 20}, {u"v", zdtInt32}}, collated);
  Fill(A, {{S(u"élan"), I(1)}, {S(u"cote"), I(2)}, {S(u"Zèbre"), I(3)}});
  Fill(B, {{S(u"elan"), I(10)}, {S(u"côté"), I(20)}, {S(u"zebre"), I(30)}, {S(u"élan"), I(40)}});
  MakeBuilder(A, B, EquiJoin(A, B), false);
  const TKeyedJoinRows hashed = Sorted(RunLoop(A, B, jmNone, TJoinWay::Default));
  ASSERT_TRUE(Logged(u"Hash join. Driving")) << LogText();
  EXPECT_EQ((TKeyedJoinRows{{u"1", u"10"}, {u"1", u"40"}, {u"2", u"20"}}), hashed);
  EXPECT_EQ(hashed, Sorted(RunLoop(A, B, jmNone, TJoinWay::Loop)));
}

TEST_F(SqlHashJoinTest, DifferentCollationsAreDeclined) {
  A = MakeTable(u"a", {{u"k", zdtWideString, 20}, {u"v", zdtInt32}}, [](TzdDataDictionary& aDictionary) {
    aDictionary.GetFieldsDescriptor()->GetFieldDescriptor(0)->AddLocaleDescriptor()->SetLocale(1036);
  });
  B = MakeTable(u"b", {{u"k", zdtWideString, 20}, {u"v", zdtInt32}}, [](TzdDataDictionary& aDictionary) {
    aDictionary.GetFieldsDescriptor()->GetFieldDescriptor(0)->AddLocaleDescriptor()->SetLocale(1053);
  });
  Fill(A, {{S(u"x"), I(1)}});
  Fill(B, {{S(u"x"), I(2)}});
  MakeBuilder(A, B, EquiJoin(A, B), false);
  Force(TJoinWay::Default);
  int32_t read = 0;
  EXPECT_FALSE(TryHashJoin(Builder.get(), true, jmNone, read, nullptr, nullptr));
  EXPECT_TRUE(Logged(u"Join attribute collations don't match - can't use hash join")) << LogText();
}

TEST_F(SqlHashJoinTest, MemoColumnOfTheDrivingSideIsReadFromTheStoredRow) {
  A = MakeTable(u"a", {{u"k", zdtInt32}, {u"v", zdtInt32}, {u"m", zdtBlobWideMemo}});
  B = MakeTable(u"b", {{u"k", zdtInt32}, {u"v", zdtInt32}});
  ASSERT_EQ(0u, PostRow(A, {I(1), I(10), S(u"first memo")}));
  ASSERT_EQ(0u, PostRow(A, {I(2), I(20), S(u"second memo")}));
  Fill(B, {{I(2), I(200)}, {I(1), I(100)}, {I(1), I(101)}, {I(3), I(300)}, {I(4), I(400)}});
  MakeBuilder(A, B, EquiJoin(A, B), false);
  Force(TJoinWay::Default);
  std::vector<std::u16string> seen;
  int32_t read = 0;
  Builder->Execute(
      Context.get(), true,
      [&](void*) {
        seen.push_back(Text(A, u"v") + u":" + Text(A, u"m"));
        return true;
      },
      jmNone, nullptr, read);
  ASSERT_TRUE(Logged(u"Hash join. Driving (outer) table: \"a\"")) << LogText();
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ((std::vector<std::u16string>{u"10:first memo", u"10:first memo", u"20:second memo"}), seen);
}

TEST_F(SqlHashJoinTest, EstimateAboveTheBudgetDeclinesAndTheLoopGivesTheRows) {
  MakeAB({{I(1), I(10)}, {I(2), I(20)}}, {{I(1), I(100)}, {I(2), I(200)}, {I(2), I(201)}});
  MakeBuilder(A, B, EquiJoin(A, B), false);
  Context->SetWorkMemBudget(1024);
  const TKeyedJoinRows rows = Sorted(RunLoop(A, B, jmNone, TJoinWay::Default));
  EXPECT_TRUE(Logged(u"Not enough memory is available to perform hash join")) << LogText();
  EXPECT_TRUE(Logged(u"!!! Hash join failed"));
  EXPECT_EQ((TKeyedJoinRows{{u"10", u"100"}, {u"20", u"200"}, {u"20", u"201"}}), rows);
  EXPECT_EQ(0, Context->GetWorkMemUsed());
}

TEST_F(SqlHashJoinTest, OuterWhereFiltersNeverNarrowTheNullSupplyingSide) {
  MakeAB({{I(1), I(10)}, {I(2), I(20)}}, {{I(1), I(100)}, {I(2), I(7)}, {I(3), I(300)}, {I(4), I(400)}});
  // WHERE a.v = 20 AND b.v = 300: the first narrows a; the second must
  // leave b whole, or a(2) would lose its partner b(2).
  MakeBuilder(A, B, EquiJoin(A, B), true, [&](TzdSqlNode* aSelect) {
    return Condition(aSelect, {{{Cmp(Col(A, u"v"), roEQ, Int(20))}, {Cmp(Col(B, u"v"), roEQ, Int(300))}}});
  });
  const TKeyedJoinRows rows = Sorted(RunLoop(A, B, jmLeft, TJoinWay::Default));
  ASSERT_TRUE(Logged(u"Attempting to clone conditions from outer WHERE")) << LogText();
  EXPECT_TRUE(Logged(u"- not applicable in this context."));
  EXPECT_FALSE(Logged(u"- equal transition to"));
  // Row a(2) keeps b(2): b.v = 300 is the WHERE's business.
  EXPECT_EQ((TKeyedJoinRows{{u"20", u"7"}}), rows);
}

TEST_F(SqlHashJoinTest, JoinIndexSearches) {
  A = MakeTable(u"a", {{u"k", zdtInt32}, {u"v", zdtInt32}}, [](TzdDataDictionary& aDictionary) {
    AddIndex(aDictionary, u"byV", {1}, idAll);
    AddIndex(aDictionary, u"byKV", {0, 1}, idAll);
    AddIndex(aDictionary, u"byK", {0}, idNone);
  });
  B = MakeTable(u"b", {{u"k", zdtInt32}, {u"v", zdtInt32}});
  MakeBuilder(A, B, EquiJoin(A, B), false);
  bool unique = false;
  EXPECT_TRUE(ExistingJoinIndex(Builder.get(), A, {A->FieldByName(u"k")}, unique, true, false));
  EXPECT_TRUE(unique);
  EXPECT_FALSE(ExistingJoinIndex(Builder.get(), B, {B->FieldByName(u"k")}, unique, true, false));
  EXPECT_FALSE(unique);
  std::u16string name;
  int32_t position = -1;
  ASSERT_TRUE(JoinRangeIndex(Builder.get(), A, {A->FieldByName(u"k"), A->FieldByName(u"v")}, name, position));
  // The walk stops at the unique single-segment index.
  EXPECT_EQ(u"byK", name);
  EXPECT_EQ(0, position);
}

}  // namespace
