// The merge join through the row builder of a JOIN node: groups of equal
// keys, NULL keys, the size and shape refusals, the index path against the
// indirection path, collations and code pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/query/zdsqlFillTransaction.h"
#include "tests/engine/sql/query/zdsqlHashJoinTestSupport.h"

namespace {

using namespace zdtest;

// Runs joins with the hash join switched off, so that the merge join is the first choice left, and
// checks both the rows and the log lines that tell which path was taken. A test sets A and B,
// through MakeAB or by hand, and RunInto then builds a fresh builder over them, executes it into a
// temporary table and returns the sorted pairs. Each run empties the batch log first, so log
// checks belong directly after the run they concern. A refused merge must still give the right
// rows by another path.
class SqlMergeJoinTest : public JoinFixture {
 protected:
  // aIndexA reaches only A's dictionary; B never gets an index here, so a test can set an indexed
  // side against a plain one.
  void MakeAB(const std::vector<std::pair<TzdVariant, TzdVariant>>& aRowsA,
              const std::vector<std::pair<TzdVariant, TzdVariant>>& aRowsB,
              const std::function<void(TzdDataDictionary&)>& aIndexA = {}) {
    A = MakeTable(u"a", {{u"k", zdtInt32}, {u"v", zdtInt32}}, aIndexA);
    B = MakeTable(u"b", {{u"k", zdtInt32}, {u"v", zdtInt32}});
    Fill(A, aRowsA);
    Fill(B, aRowsB);
  }
  // Writes the "v" columns of both tables into a result table, as a JOIN
  // node's builder does (in a transaction level), and reads them back.
  TKeyedJoinRows RunInto(TzdSqlCondExp* aCondition, TJoinWay aWay, TzdSqlOuterJoinMode aMode = jmNone) {
    MakeBuilder(A, B, aCondition, true);
    TzdSqlFieldDefList defs;
    for (const char16_t* name : {u"av", u"bv"})
      defs.AddField(name, u"", zdtInt32, 0, 0, 0, 0, false, TzdSqlDefaultType(0), TzdVariant(), false,
                    static_cast<const TzdLocaleDescriptor*>(nullptr), nullptr);
    TzdSqlTableProxy* target = TableProxyFixture::Keep(Proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    Builder->SetTargetTable(target);
    Builder->AddColumnField(A->FieldByName(u"v"), target->FieldByName(u"av"));
    Builder->AddColumnField(B->FieldByName(u"v"), target->FieldByName(u"bv"));
    Force(aWay);
    // Without this, a message of an earlier run in the same test would satisfy or spoil the Logged
    // checks that follow.
    Batch->GetLogList()->Clear();
    int32_t read = 0;
    TzdSqlFillTransaction fill(Proxy.get());
    // The null loop procedure makes the builder write to the target table; with a procedure
    // assigned the merge join declines, as ShapeRefusals shows.
    Builder->Execute(Context.get(), true, nullptr, aMode, nullptr, read);
    fill.Commit();
    Read = read;
    TKeyedJoinRows rows;
    for (bool row = target->First(); row; row = target->Next())
      rows.emplace_back(Text(target, u"av"), Text(target, u"bv"));
    // Sorting takes the order of production out of the comparison, so merge and loop results can
    // be compared directly.
    return Sorted(rows);
  }
  TzdSqlTableProxy* A = nullptr;
  TzdSqlTableProxy* B = nullptr;
  int32_t Read = 0;
};

TEST_F(SqlMergeJoinTest, GroupsOfEqualKeysPairOnceAndNullsNever) {
  // Key 2 gives 1 x 1 pair and key 7 gives 3 x 2, seven in all. Keys 1, 8 and 9 exist on one side
  // only, and the two NULL keys must not pair with each other.
  MakeAB({{TzdVariant(), I(1)}, {I(7), I(71)}, {I(2), I(21)}, {I(7), I(72)}, {I(7), I(73)}, {I(9), I(91)}},
         {{I(7), I(700)}, {TzdVariant(), I(2)}, {I(7), I(701)}, {I(8), I(800)}, {I(2), I(200)}, {I(1), I(100)}});
  const TKeyedJoinRows merged = RunInto(EquiJoin(A, B), TJoinWay::NoHash);
  ASSERT_TRUE(Logged(u"Merge join")) << LogText();
  EXPECT_TRUE(Logged(u"Table has no join index - building indirection table"));
  const TKeyedJoinRows expected{{u"21", u"200"}, {u"71", u"700"}, {u"71", u"701"}, {u"72", u"700"},
                           {u"72", u"701"}, {u"73", u"700"}, {u"73", u"701"}};
  EXPECT_EQ(expected, merged);
  // Six rows of A plus six of B: the count follows the rows of the tables, not the seven pairs, so
  // going over a group again adds nothing.
  EXPECT_EQ(12, Read);
  EXPECT_EQ(expected, RunInto(EquiJoin(A, B), TJoinWay::Loop));
  EXPECT_FALSE(Logged(u"Records written:"));
}

TEST_F(SqlMergeJoinTest, IndexedSideWithoutFiltersIsReadThroughItsIndex) {
  // Both sides are posted out of key order, so the rows cannot come out right merely because they
  // were stored sorted.
  MakeAB({{I(3), I(30)}, {I(1), I(10)}, {I(2), I(20)}}, {{I(2), I(200)}, {I(3), I(300)}, {I(1), I(100)}},
         [](TzdDataDictionary& aDictionary) { AddIndex(aDictionary, u"byK", {0}, idAll); });
  EXPECT_EQ((TKeyedJoinRows{{u"10", u"100"}, {u"20", u"200"}, {u"30", u"300"}}), RunInto(EquiJoin(A, B), TJoinWay::NoHash));
  EXPECT_TRUE(Logged(u"Table seems to have a join index")) << LogText();
  // The same side with a filter is copied.
  EXPECT_EQ((TKeyedJoinRows{{u"20", u"200"}}),
            RunInto(EquiJoin(A, B, {{Cmp(Col(A, u"v"), roEQ, Int(20))}}), TJoinWay::NoHash));
  EXPECT_TRUE(Logged(u"Merge join")) << LogText();
  EXPECT_FALSE(Logged(u"Table seems to have a join index"));
  EXPECT_TRUE(Logged(u"Filters:"));
}

TEST_F(SqlMergeJoinTest, TablesMoreThanFiftyTimesApartAreNotMerged) {
  MakeAB({}, {});
  for (int32_t i = 0; i < 20; ++i) ASSERT_EQ(0u, PostRow(A, {I(i), I(i)}));
  // 1000 rows against 20 is a ratio of exactly 50, which is still merged.
  for (int32_t i = 0; i < 1000; ++i) ASSERT_EQ(0u, PostRow(B, {I(i), I(i)}));
  EXPECT_EQ(20u, RunInto(EquiJoin(A, B), TJoinWay::NoHash).size());
  EXPECT_TRUE(Logged(u"Merge join")) << LogText();
  // The 1001st row takes the ratio past 50. Its key 5000 has no partner in A, so the result stays
  // at 20 rows although the path changes.
  ASSERT_EQ(0u, PostRow(B, {I(5000), I(5000)}));
  EXPECT_EQ(20u, RunInto(EquiJoin(A, B), TJoinWay::NoHash).size());
  EXPECT_TRUE(Logged(u"Mismatched table sizes - merge-joined deemed sub-optimal")) << LogText();
}

TEST_F(SqlMergeJoinTest, ShapeRefusals) {
  MakeAB({{I(1), I(10)}, {I(2), I(20)}}, {{I(1), I(100)}});
  RunInto(EquiJoin(A, B), TJoinWay::Loop);
  EXPECT_TRUE(Logged(u"Mergejoin disabled: $SQL$NO_MERGE_JOIN = true"));
  // The hash join is off and the merge join declines outer joins, yet a(2) must still appear once
  // with a NULL partner.
  EXPECT_EQ((TKeyedJoinRows{{u"10", u"100"}, {u"20", u"-"}}), RunInto(EquiJoin(A, B), TJoinWay::NoHash, jmLeft));
  EXPECT_TRUE(Logged(u"Mergejoin not possible with outer join."));
  // A builder of a SELECT (no JOIN node) never merges.
  MakeBuilder(A, B, EquiJoin(A, B), false);
  RunLoop(A, B, jmNone, TJoinWay::NoHash);
  EXPECT_FALSE(Logged(u"Considering merge join"));
  // A loop procedure consumes the rows itself.
  MakeBuilder(A, B, EquiJoin(A, B), true);
  RunLoop(A, B, jmNone, TJoinWay::NoHash);
  EXPECT_TRUE(Logged(u"Loop proc assigned (not a row-producing expression)")) << LogText();
}

TEST_F(SqlMergeJoinTest, ToleranceTypesAreDeclined) {
  A = MakeTable(u"a", {{u"k", zdtDouble}, {u"v", zdtInt32}});
  B = MakeTable(u"b", {{u"k", zdtDouble}, {u"v", zdtInt32}});
  Fill(A, {{TzdVariant::Double(1.0), I(10)}});
  // The keys differ by 5e-11 and still count as equal under the type's tolerance, so the pair must
  // be found although the merge is declined.
  Fill(B, {{TzdVariant::Double(1.00000000005), I(100)}});
  EXPECT_EQ((TKeyedJoinRows{{u"10", u"100"}}), RunInto(EquiJoin(A, B), TJoinWay::NoHash));
  EXPECT_TRUE(Logged(u"Join attribute type has a tolerance - can't use merge join")) << LogText();
  EXPECT_FALSE(Logged(u"Prep-time:"));
}

TEST_F(SqlMergeJoinTest, AccentInsensitiveKeysMergeLikeTheLoop) {
  auto collated = [](TzdDataDictionary& aDictionary) {
    TzdLocaleDescriptor* locale = aDictionary.GetFieldsDescriptor()->GetFieldDescriptor(0)->AddLocaleDescriptor();
    locale->SetLocale(1036);
    locale->SetIgnoreNonSpace(true);
  };
  A = MakeTable(u"a", {{u"k", zdtWideString, 20}, {u"v", zdtInt32}}, collated);
  B = MakeTable(u"b", {{u"k", zdtWideString, 20}, {u"v", zdtInt32}}, collated);
  // Only accents are ignored, not case: "élan" meets "elan", while "Elan" finds no partner and row
  // 4 is missing from the result.
  Fill(A, {{S(u"élan"), I(1)}, {S(u"cote"), I(2)}, {S(u"zèbre"), I(3)}, {S(u"Elan"), I(4)}});
  Fill(B, {{S(u"elan"), I(10)}, {S(u"côté"), I(20)}, {S(u"zebre"), I(30)}});
  const TKeyedJoinRows merged = RunInto(EquiJoin(A, B), TJoinWay::NoHash);
  ASSERT_TRUE(Logged(u"Merge join")) << LogText();
  EXPECT_EQ((TKeyedJoinRows{{u"1", u"10"}, {u"2", u"20"}, {u"3", u"30"}}), merged);
  EXPECT_EQ(merged, RunInto(EquiJoin(A, B), TJoinWay::Loop));
}

TEST_F(SqlMergeJoinTest, DifferentStorageCodePagesFallBack) {
  // The join key is an integer, so the refusal comes from the code pages of the tables as a whole,
  // not from the type of the key.
  A = MakeTable(u"a", {{u"k", zdtInt32}, {u"v", zdtInt32}},
                [](TzdDataDictionary& aDictionary) { aDictionary.AddLocaleDescriptor()->SetOverrideStorageCodepage(1250); });
  B = MakeTable(u"b", {{u"k", zdtInt32}, {u"v", zdtInt32}},
                [](TzdDataDictionary& aDictionary) { aDictionary.AddLocaleDescriptor()->SetOverrideStorageCodepage(1252); });
  Fill(A, {{I(1), I(10)}});
  Fill(B, {{I(1), I(100)}});
  EXPECT_EQ((TKeyedJoinRows{{u"10", u"100"}}), RunInto(EquiJoin(A, B), TJoinWay::NoHash));
  EXPECT_TRUE(Logged(u"Codepages of tables don't match. Can't merge join.")) << LogText();
}

TEST(SqlRecPosListTest, GrowsByWholeBlocks) {
  TzdSqlRecPosList list;
  // Entry i holds -i, so reading -1299 at index 1299 shows that growth kept the earlier positions
  // in one continuous buffer.
  for (int64_t i = 0; i < 1300; ++i) list.Add(-i);
  ASSERT_EQ(1300, list.Count());
  EXPECT_EQ(-1299, list.Buffer()[1299]);
  list.Clear();
  EXPECT_EQ(0, list.Count());
}

}  // namespace
