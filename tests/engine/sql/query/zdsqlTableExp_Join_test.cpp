// Joined tables: output columns, clause checks and messages, column
// resolution, results of every join kind, close requests, copies, text and
// stream forms.
#include <algorithm>
#include <functional>
#include <thread>

#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "tests/engine/sql/query/zdsqlTableExp_JoinTestSupport.h"

namespace {

using namespace zdtest;
using TNames = std::vector<std::u16string>;
constexpr int64_t N = kJoinNull;

// a(id, x, y) and b(id, x, z) share id and x; c shares nothing with them.
class JoinTest : public JoinedTableFixture {
 protected:
  void SetUp() override {
    JoinedTableFixture::SetUp();
    if (HasFailure()) return;
    IntTable(u"a", {u"id", u"x", u"y"}, {{1, 10, 100}, {2, 20, 200}, {3, 30, 300}});
    IntTable(u"b", {u"id", u"x", u"z"}, {{1, 11, 1000}, {3, 31, 3000}, {4, 41, 4000}});
    IntTable(u"c", {u"p", u"q", u"r", u"s"}, {{7, 8, 9, 6}});
  }
  // The result of the first FROM item's join, built directly.
  TJoinRows JoinRows(const std::u16string& aText, TNames* aNames = nullptr) {
    TzdSqlJoinTableExp* join = JoinOf(aText);
    if (join == nullptr) {
      ADD_FAILURE() << "no join";
      return {};
    }
    TzdSqlTableProxy* result = join->GetResultTable(Context.get());
    if (aNames != nullptr) *aNames = Names(result);
    return Rows(result);
  }
};

// ---------------------------------------------------------------------------
// Output columns

TEST_F(JoinTest, OutputColumnsMergeUsingAndNaturalOnceAndRenameClashes) {
  const struct {
    const char16_t* Text;
    TNames Columns;
  } cases[] = {
      // USING: the merged column first, a's others, then b's; a clash with
      // a left column gets "_2", the merged one is not repeated.
      {u"SELECT * FROM a JOIN b USING (id)", {u"id", u"x", u"y", u"x_2", u"z"}},
      {u"SELECT * FROM a NATURAL JOIN b", {u"id", u"x", u"y", u"z"}},
      {u"SELECT * FROM a JOIN b ON a.id = b.id", {u"id", u"x", u"y", u"b.id", u"b.x", u"z"}},
      {u"SELECT * FROM a p JOIN b q ON p.id = q.id", {u"id", u"x", u"y", u"q.id", u"q.x", u"z"}},
      {u"SELECT * FROM a CROSS JOIN b", {u"id", u"x", u"y", u"b.id", u"b.x", u"z"}},
      // Without a common name NATURAL has nothing to merge.
      {u"SELECT * FROM a NATURAL JOIN c", {u"id", u"x", u"y", u"p", u"q", u"r", u"s"}},
  };
  for (const auto& c : cases) EXPECT_EQ(JoinColumns(c.Text), c.Columns) << zdUtf16ToUtf8(c.Text);
}

TEST_F(JoinTest, NaturalWithoutCommonColumnIsACrossJoin) {
  TzdSqlJoinTableExp* join = JoinOf(u"SELECT * FROM a NATURAL JOIN c");
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(Rows(join->GetResultTable(Context.get())),
            (TJoinRows{{1, 10, 100, 7, 8, 9, 6}, {2, 20, 200, 7, 8, 9, 6}, {3, 30, 300, 7, 8, 9, 6}}));
  EXPECT_EQ(join->GetJoinCondition(), nullptr);
}

TEST_F(JoinTest, ResultColumnNamesAreMadeValidAndNumberedOnAClash) {
  TNames names;
  // A period is valid in a table's column name: "b.id" stays.
  JoinRows(u"SELECT * FROM a JOIN b ON a.id = b.id", &names);
  EXPECT_EQ(names, (TNames{u"id", u"x", u"y", u"b.id", u"b.x", u"z"}));
  // A quoted alias may hold a ":", which a column name may not: "q:r.id"
  // becomes "q_r.id", which f has already, so it gets a number without
  // separator.
  IntTable(u"f", {u"id", u"q_r.id"}, {{1, 6}});
  EXPECT_EQ(JoinRows(u"SELECT * FROM f JOIN b \"q:r\" ON f.id = \"q:r\".id", &names),
            (TJoinRows{{1, 6, 1, 11, 1000}}));
  EXPECT_EQ(names, (TNames{u"id", u"q_r.id", u"q_r.id2", u"x", u"z"}));
}

TEST_F(JoinTest, VerboseLogCountsTheColumnsOfBothSidesAndOfTheResult) {
  TzdSqlPreparedText& prepared = Parse(u"SELECT * FROM a NATURAL JOIN c");
  prepared.Root->SetLogging(true);
  prepared.Root->SetVerboseLogging(true);
  TzdSqlSELECT* select = zdSqlConditionQuery(prepared);
  TzdSqlJoinTableExp* join = select->GetTableRefList()->GetTableRef(0)->GetTableExp()->GetJoinTableExp();
  join->BindJoin(Context.get());
  const TzdSqlLogList* log = prepared.Root->GetLogList();
  ASSERT_NE(log, nullptr);
  bool total = false, referenced = false;
  for (int i = 0; i < log->Count(); ++i) {
    // Each line starts with the milliseconds since the previous one: "[000000] ".
    const std::u16string line = zdTrim(log->Get(i).substr(log->Get(i).find(u"] ") + 2));
    total = total || line == u"Total columncount: 7";
    referenced = referenced || line == u"Referenced columncount: 7";
  }
  EXPECT_TRUE(total);
  EXPECT_TRUE(referenced);
}

// ---------------------------------------------------------------------------
// Clause checks and messages

TEST_F(JoinTest, ClauseChecksRefuseWhatTheJoinKindCannotTake) {
  struct TCase {
    const char16_t* Text;
    std::function<void(TzdSqlJoinTableExp*)> Change;
    const char16_t* Error;
  } cases[] = {
      {u"SELECT * FROM a NATURAL JOIN b",
       [this](TzdSqlJoinTableExp* aJoin) {
         aJoin->SetCondExp(static_cast<TzdSqlCondExp*>(
             JoinOf(u"SELECT * FROM a JOIN b ON a.id = b.id")->GetCondExp()->Clone(aJoin).release()));
       },
       u"Error in statement: ON clause on natural joins not allowed"},
      {u"SELECT * FROM a NATURAL JOIN b",
       [this](TzdSqlJoinTableExp* aJoin) {
         aJoin->SetUsingList(static_cast<TzdSqlUsingList*>(
             JoinOf(u"SELECT * FROM a JOIN b USING (id)")->GetUsingList()->Clone(aJoin).release()));
       },
       u"Error in statement: USING clause on natural joins not allowed"},
      {u"SELECT * FROM a JOIN b ON a.id = b.id", [](TzdSqlJoinTableExp* aJoin) { aJoin->SetCondExp(nullptr); },
       u"Error in statement: ON or USING clause expected"},
  };
  for (const auto& c : cases) {
    TzdSqlJoinTableExp* join = JoinOf(c.Text);
    ASSERT_NE(join, nullptr);
    c.Change(join);
    EXPECT_EQ(ErrorOf([&] { join->BindJoin(Context.get()); }), c.Error) << zdUtf16ToUtf8(c.Text);
  }
}

TEST_F(JoinTest, BindingMessagesNameWhatIsWrong) {
  const struct {
    const char16_t* Text;
    const char16_t* Error;
  } cases[] = {
      {u"SELECT * FROM a x JOIN b x ON x.id = 1", u"Error in statement: Ambiguous table reference:x at line 1, pos 26"},
      {u"SELECT * FROM a JOIN b ON a.x", u"An ON condition of a JOIN must be an expression of Boolean type: \"a.x\""},
      {u"SELECT * FROM a JOIN b USING (nope)", u"Error in statement: Unknown column: a.nope"},
      {u"SELECT * FROM a JOIN c USING (p)", u"Error in statement: Unknown column: a.p"},
      {u"SELECT * FROM a JOIN b ON id = 1", u"Ambiguous column reference: Field \"id\" - member of (a() / b())"},
      {u"SELECT * FROM a p JOIN b q ON x = 1", u"Ambiguous column reference: Field \"x\" - member of (a(p) / b(q))"},
      {u"SELECT a.id FROM a JOIN b USING (id)",
       u"Qualified selection reference of field used in using clause is not allowed (a.id)!"},
      {u"SELECT id FROM a JOIN b USING (id) GROUP BY b.id",
       u"Qualified grouping reference of field used in using clause is not allowed (b.id)!"},
  };
  for (const auto& c : cases) {
    TzdSqlJoinTableExp* join = JoinOf(c.Text);
    ASSERT_NE(join, nullptr);
    EXPECT_EQ(ErrorOf([&] { join->BindJoin(Context.get()); }), c.Error) << zdUtf16ToUtf8(c.Text);
  }
}

TEST_F(JoinTest, AColumnOfBothSidesInTheSelectListMustBeQualified) {
  // Simplified as a prepared statement is: a select item reads as written
  // (and a simple INNER join would no longer be a join).
  TzdSqlJoinTableExp* join = JoinOf(u"SELECT x FROM a LEFT JOIN b ON a.id = b.id", true);
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(ErrorOf([&] { join->EnsureResultTable(false, Context.get()); }),
            u"Ambiguous column reference in selection list: Field \"x\" in (x) - TableRef1: a - TableRef2: b - at "
            u"line 1, pos 8");
  join = JoinOf(u"SELECT a.x, z FROM a LEFT JOIN b ON a.id = b.id", true);
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(ErrorOf([&] { join->EnsureResultTable(false, Context.get()); }), u"");
}

// ---------------------------------------------------------------------------
// Column resolution

TEST_F(JoinTest, QualifiedReferencesInsideTheJoinBindToTheirSide) {
  // A qualifier naming a side's alias binds to that side (a LEFT join is
  // not flattened, so nothing else would resolve it).
  EXPECT_EQ(JoinRows(u"SELECT * FROM a p LEFT JOIN b q ON p.id = q.id AND q.z > 1000"),
            (TJoinRows{{3, 30, 300, 3, 31, 3000}, {1, 10, 100, N, N, N}, {2, 20, 200, N, N, N}}));
  // Inside a NATURAL join and for a USING column there is no side.
  bool outer = false;
  TzdSqlJoinTableExp* natural = JoinOf(u"SELECT * FROM a NATURAL JOIN b");
  EXPECT_EQ(ErrorOf([&] {
              natural->BindColumn(Context.get(), false, u"", u"a", u"y", u"", nullptr, bsNormal, outer, true);
            }),
            u"Error in statement: Unknown column: a.y");
  TzdSqlJoinTableExp* usingJoin = JoinOf(u"SELECT * FROM a JOIN b USING (id)");
  EXPECT_EQ(ErrorOf([&] {
              usingJoin->BindColumn(Context.get(), false, u"", u"b", u"id", u"", nullptr, bsNormal, outer, true);
            }),
            u"Error in statement: Unknown column: b.id");
  TzdSqlFieldProxy* z = usingJoin->BindColumn(Context.get(), false, u"", u"b", u"z", u"", nullptr, bsNormal, outer, true);
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->GetOwnerTable(), usingJoin->GetRightTable());
}

TEST_F(JoinTest, ANestedJoinMapsTheInnerTablesColumnsToItsResult) {
  IntTable(u"e", {u"id", u"w"}, {{1, 5}, {2, 6}});
  EXPECT_EQ(JoinRows(u"SELECT * FROM a JOIN b ON a.id = b.id LEFT JOIN e ON a.id = e.id"),
            (TJoinRows{{1, 10, 100, 1, 11, 1000, 1, 5}, {3, 30, 300, 3, 31, 3000, N, N}}));
}

TEST_F(JoinTest, LookupFieldHidesTheCommonColumnsOfANaturalJoin) {
  // The left side is derived: asked through its result, not a named table.
  TzdSqlJoinTableExp* join = JoinOf(u"SELECT * FROM (SELECT id, x FROM a) d NATURAL JOIN b");
  ASSERT_NE(join, nullptr);
  EXPECT_EQ(join->LookupField(Context.get(), u"", u"d", u"x"), nullptr);
  TzdSqlFieldProxy* z = join->LookupField(Context.get(), u"", u"b", u"z");
  ASSERT_NE(z, nullptr);
  EXPECT_EQ(z->GetOwnerTable(), join->GetCurrentResult());
  EXPECT_EQ(z->Name(), u"z");
  join = JoinOf(u"SELECT * FROM a JOIN b USING (id)");
  EXPECT_EQ(join->LookupField(Context.get(), u"", u"a", u"id"), nullptr);
  ASSERT_NE(join->LookupField(Context.get(), u"", u"b", u"x"), nullptr);
  EXPECT_EQ(join->LookupField(Context.get(), u"", u"b", u"x")->Name(), u"x_2");
}

// ---------------------------------------------------------------------------
// Results

TEST_F(JoinTest, EveryJoinKindGivesTheRowsWorkedOutByHand) {
  const struct {
    const char16_t* Text;
    TJoinRows Rows;
  } cases[] = {
      {u"SELECT * FROM a JOIN b ON a.id = b.id", {{1, 10, 100, 1, 11, 1000}, {3, 30, 300, 3, 31, 3000}}},
      {u"SELECT * FROM a LEFT JOIN b ON a.id = b.id",
       {{1, 10, 100, 1, 11, 1000}, {3, 30, 300, 3, 31, 3000}, {2, 20, 200, N, N, N}}},
      {u"SELECT * FROM a RIGHT JOIN b ON a.id = b.id",
       {{1, 10, 100, 1, 11, 1000}, {3, 30, 300, 3, 31, 3000}, {N, N, N, 4, 41, 4000}}},
      {u"SELECT * FROM a FULL JOIN b ON a.id = b.id",
       {{1, 10, 100, 1, 11, 1000}, {3, 30, 300, 3, 31, 3000}, {2, 20, 200, N, N, N}, {N, N, N, 4, 41, 4000}}},
      // USING merges id with COALESCE: the FULL join keeps both ends.
      {u"SELECT * FROM a FULL JOIN b USING (id)",
       {{1, 10, 100, 11, 1000}, {3, 30, 300, 31, 3000}, {2, 20, 200, N, N}, {4, N, N, 41, 4000}}},
      {u"SELECT * FROM a LEFT JOIN b USING (id)", {{1, 10, 100, 11, 1000}, {3, 30, 300, 31, 3000}, {2, 20, 200, N, N}}},
      // NATURAL over id and x: no pair agrees on x.
      {u"SELECT * FROM a NATURAL LEFT JOIN b", {{1, 10, 100, N}, {2, 20, 200, N}, {3, 30, 300, N}}},
      {u"SELECT * FROM a NATURAL RIGHT JOIN b", {{1, 11, N, 1000}, {3, 31, N, 3000}, {4, 41, N, 4000}}},
      {u"SELECT * FROM a NATURAL FULL JOIN b",
       {{1, 10, 100, N}, {2, 20, 200, N}, {3, 30, 300, N}, {1, 11, N, 1000}, {3, 31, N, 3000}, {4, 41, N, 4000}}},
  };
  for (const auto& c : cases) {
    TJoinRows rows = JoinRows(c.Text);
    std::sort(rows.begin(), rows.end());
    TJoinRows expected = c.Rows;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(rows, expected) << zdUtf16ToUtf8(c.Text);
  }
}

TEST_F(JoinTest, QueriesOverOuterJoinsGiveEveryLeftRowOnce) {
  TNames names;
  TJoinRows rows = Query(u"SELECT x.id, y.z FROM a x LEFT JOIN b y ON x.id = y.id", &names);
  ASSERT_EQ(Error, u"");
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (TJoinRows{{1, 1000}, {2, N}, {3, 3000}}));
  rows = Query(u"SELECT id, y, z FROM a FULL JOIN b USING (id)");
  ASSERT_EQ(Error, u"");
  std::sort(rows.begin(), rows.end());
  EXPECT_EQ(rows, (TJoinRows{{1, 100, 1000}, {2, 200, N}, {3, 300, 3000}, {4, N, 4000}}));
}

// ---------------------------------------------------------------------------
// Close requests

TEST_F(JoinTest, ACloseRequestFromAnotherThreadUnbindsAnIdleJoinAndMarksABusyOne) {
  TzdSqlJoinTableExp* join = JoinOf(u"SELECT * FROM a LEFT JOIN b ON a.id = b.id");
  ASSERT_NE(join, nullptr);
  TzdSqlTableProxy* result = join->GetResultTable(Context.get());
  ASSERT_TRUE(join->GetBound());
  TzdInterfaceRef<IzdRequestCloseHandler> handler = join->GetLeftTable()->GetCursor()->sbcGetOnRequestClose();
  ASSERT_TRUE(handler);
  {
    // In use: only marked; the join stays as it is for its user.
    TzdSqlUseGuard use(join);
    std::thread([&] { handler->RequestClose(nullptr); }).join();
    EXPECT_TRUE(join->GetBound());
    EXPECT_EQ(Rows(result).size(), 3u);
  }
  // The next use acts on the mark, and binds again.
  EXPECT_EQ(Rows(join->GetResultTable(Context.get())).size(), 3u);
  EXPECT_TRUE(join->GetBound());
  // Idle: unbound at once on the requesting thread; the result stays for
  // whoever reads it, and the join binds again when next asked.
  handler = join->GetLeftTable()->GetCursor()->sbcGetOnRequestClose();
  std::thread([&] { handler->RequestClose(nullptr); }).join();
  EXPECT_FALSE(join->GetBound());
  EXPECT_EQ(join->GetLeftTable(), nullptr);
  EXPECT_EQ(Rows(join->GetResultTable(Context.get())).size(), 3u);
  EXPECT_TRUE(join->GetBound());
}

// ---------------------------------------------------------------------------
// Copies, text and stream

TEST_F(JoinTest, EveryFormRoundTripsThroughTheStreamAndCopies) {
  const char16_t* texts[] = {
      u"SELECT * FROM a JOIN b ON a.id = b.id",      u"SELECT * FROM a LEFT JOIN b USING (id, x)",
      u"SELECT * FROM a NATURAL FULL JOIN b",        u"SELECT * FROM a CROSS JOIN b",
      u"SELECT * FROM a p RIGHT JOIN b q ON p.id = q.id",
  };
  for (const char16_t* text : texts) {
    TzdSqlJoinTableExp* join = JoinOf(text);
    ASSERT_NE(join, nullptr) << zdUtf16ToUtf8(text);
    TzdSqlNodePtr streamed = StreamedCopy(join, join->GetParent());
    EXPECT_TRUE(join->Equals(streamed.get())) << zdUtf16ToUtf8(text);
    EXPECT_EQ(streamed->ToString(), join->ToString());
    TzdSqlNodePtr copy = join->Clone(join->GetParent());
    EXPECT_TRUE(copy->Equals(join)) << zdUtf16ToUtf8(text);
  }
  EXPECT_EQ(JoinOf(texts[1])->ToString(), u"  a LEFT OUTER JOIN b USING ( id,  x)");
  EXPECT_EQ(JoinOf(texts[2])->ToString(), u"  a NATURAL FULL OUTER JOIN b");
  EXPECT_EQ(JoinOf(texts[3])->ToString(), u"  a CROSS JOIN  b");
  EXPECT_FALSE(JoinOf(texts[0])->Equals(JoinOf(u"SELECT * FROM a LEFT JOIN b ON a.id = b.id")));
  EXPECT_FALSE(JoinOf(texts[2])->Equals(JoinOf(u"SELECT * FROM a FULL JOIN b USING (id)")));
}

}  // namespace
