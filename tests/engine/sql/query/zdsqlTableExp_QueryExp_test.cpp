// Query expressions and set operations: the combining steps on result
// tables (row equality, EXCEPT and INTERSECT passes, the combining
// transaction level), the node forms (copies, text, stream), and UNION,
// EXCEPT and INTERSECT from SQL text.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/cursors/zdsrSortEngine.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

// Ints and Fill turn this value into NULL and Rows turns NULL back into it, so a real -1 cannot be
// told from NULL and must stay out of the test data.
constexpr int64_t N = -1;  // NULL in a column of integers

// Tests reach the engine by two routes. Ints makes temporary tables that go straight to the
// combining functions; Fill makes named tables that Query reads through SQL text. Rows reads back
// the results of both, so expected values are written the same way on either route.
class QueryExpTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the code below would go on with a proxy that may not exist.
    if (HasFailure()) return;
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnit(zdsrSortEngineUnit);
    zdStartupUnits(zdSqlUnits());
    // The context is built on the base fixture's proxy, so it can only be made after the base
    // SetUp has succeeded.
    Context.reset(zdCreate<TzdSqlContext>(Proxy.get(), 0.0, nullptr));
  }
  // Undoes SetUp backwards: the context goes first, then the tables, then the units in reverse
  // order of their start, and the base fixture last.
  void TearDown() override {
    Context.reset();
    for (auto it = Tables.rbegin(); it != Tables.rend(); ++it) zdFree(*it);
    Tables.clear();
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnit(zdsrSortEngineUnit);
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    TableProxyFixture::TearDown();
  }
  // A temporary table of integer columns holding aRows (N for NULL).
  TzdSqlTableProxy* Ints(const std::vector<std::vector<int64_t>>& aRows, int32_t aColumns = 1,
                         TzdFieldType aType = zdtInt32) {
    TzdSqlFieldDefList defs;
    for (int32_t i = 0; i < aColumns; ++i)
      defs.AddField(u"C" + zdIntToStr(i), u"", aType, 0, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr,
                    nullptr);
    // The defs list is local and filled completely before this call; the columns are named C0, C1
    // and so on.
    TzdSqlTableProxy* table = Keep(Proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
    for (const auto& row : aRows) {
      std::vector<TzdVariant> values;
      // Values are posted as Int64 whatever aType is, so a table of the default Int32 columns
      // relies on the field to convert them.
      for (int64_t v : row) values.push_back(v == N ? TzdVariant() : TzdVariant::Int64(v));
      // EXPECT and not ASSERT, because a fatal assertion cannot be used in a function that returns
      // a value.
      EXPECT_EQ(PostRow(table, values), 0u);
    }
    return table;
  }
  // Every row as its integers (N for NULL), in table order.
  static std::vector<std::vector<int64_t>> Rows(TzdSqlTableProxy* aTable) {
    std::vector<std::vector<int64_t>> rows;
    // First and Next both tell whether there is a current row, so an empty table gives an empty
    // list without a special case.
    for (bool row = aTable->First(); row; row = aTable->Next()) {
      std::vector<int64_t> values;
      for (int32_t i = 0; i < aTable->FieldCount(); ++i) {
        // Asking for Int64 lets Int32 and Int64 columns be compared with the same expected
        // numbers.
        const TzdVariant v = aTable->FieldC(i)->GetValue(nullptr, false, zdtInt64, false);
        values.push_back(v.IsNull() ? N : v.AsInt64());
      }
      rows.push_back(values);
    }
    return rows;
  }
  // Row bounds are lost: {{1, 2}} and {{1}, {2}} both give 1, 2. It suits tables of one column;
  // use Rows for wider ones.
  static std::vector<int64_t> Flat(TzdSqlTableProxy* aTable) {
    std::vector<int64_t> values;
    for (const auto& row : Rows(aTable)) values.insert(values.end(), row.begin(), row.end());
    return values;
  }

  // Builds a persistent table t (or another name) of integers a, b.
  void Fill(const std::u16string& aName, const std::vector<std::vector<int64_t>>& aRows, int32_t aColumns = 1) {
    std::vector<TTestField> fields;
    // Only the names a and b are given out, so aColumns must be 1 or 2; a third column would
    // repeat b.
    for (int32_t i = 0; i < aColumns; ++i) fields.push_back({i == 0 ? u"a" : u"b"});
    Build(aName, fields);
    TzdSqlTableProxy* table = OpenTable(aName);
    for (const auto& row : aRows) {
      std::vector<TzdVariant> values;
      for (int64_t v : row) values.push_back(v == N ? TzdVariant() : TzdVariant::Int64(v));
      // A failure here leaves Fill but not the test that called it, which goes on with the rows
      // posted so far.
      ASSERT_EQ(PostRow(table, values), 0u);
    }
    // Lets go of the proxy opened for writing; the stored table stays, since the queries that
    // follow find it by name.
    Drop(table);
  }
  // Runs a query text: its rows, or the error text in Error.
  std::vector<std::vector<int64_t>> Query(const std::u16string& aText) {
    // Cleared at each call, so that an error left by an earlier query is not taken for one of this
    // query.
    Error.clear();
    std::vector<std::vector<int64_t>> rows;
    try {
      TzdSqlPreparedText prepared = zdSqlPrepareText(aText, TzdSqlPrepareSite::Statement);
      prepared.Root->SetDatabase(Proxy.get());
      bool live = false;
      TzdAbstractCursor* cursor = nullptr;
      int64_t read = 0, affected = 0;
      EXPECT_EQ(prepared.Root->Execute(Context.get(), live, cursor, read, affected), 0u);
      // A statement without a result set ends here with no rows. A failure returns no rows too, so
      // a caller that must tell them apart looks at Error.
      if (cursor == nullptr) return rows;
      // The proxy is put over the cursor that Execute returned, and the proxy alone is freed
      // below.
      auto* result = zdCreate<TzdSqlTableProxy>(nullptr, Proxy.get(), static_cast<TzdSqlAbstractCursor*>(cursor),
                                                u"", u"", somReadOnly, false);
      rows = Rows(result);
      zdFree(result);
    } catch (const EzdBaseException& e) {
      Error = e.GetErrorString();
    }
    return rows;
  }

  std::unique_ptr<TzdSqlContext, TzdFreeDeleter> Context;
  std::u16string Error;
};

// ---------------------------------------------------------------------------
// The combining steps on result tables

TEST_F(QueryExpTest, RowEqualityTakesTwoNullsAsEqualAndComparesByValue) {
  // The second table has Int64 columns while the first has the default Int32, so equality cannot
  // rest on the column types being the same.
  TzdSqlTableProxy* a = Ints({{1, N}, {1, 2}}, 2);
  TzdSqlTableProxy* b = Ints({{1, N}}, 2, zdtInt64);
  ASSERT_TRUE(a->First());
  ASSERT_TRUE(b->First());
  EXPECT_TRUE(zdSqlRowsEqual(a, b));  // Int32 1 and Int64 1, NULL and NULL
  ASSERT_TRUE(a->Next());
  EXPECT_FALSE(zdSqlRowsEqual(a, b));  // 2 against NULL
}

// EXCEPT without ALL drops every row that has an equal in the term but does not make the rest
// unique: 5, 5, 7 against 9 stays 5, 5, 7, where standard SQL would give 5, 7.
TEST_F(QueryExpTest, ExceptKeepsOrderAndTakesOneRowPerTermRowWithAll) {
  struct TCase {
    std::vector<std::vector<int64_t>> A, B;
    bool All;
    std::vector<int64_t> Expected;
  };
  const TCase cases[] = {
      {{{5}, {5}, {7}}, {{9}}, false, {5, 5, 7}},        // nothing in common: duplicates stay
      {{{5}, {5}, {7}}, {{5}}, false, {7}},              // every equal row goes
      {{{5}, {5}, {7}}, {{5}}, true, {5, 7}},            // multiset difference
      {{{3}, {1}, {2}, {1}}, {{1}}, true, {3, 2, 1}},    // the first equal row goes, order kept
      {{{N}, {1}, {N}}, {{N}}, false, {1}},              // NULL equals NULL
      {{{N}, {1}, {N}}, {{N}, {N}, {N}}, true, {1}},     // more term rows than target rows
      {{}, {{1}}, false, {}},
  };
  for (const TCase& c : cases) {
    TzdSqlTableProxy* a = Ints(c.A);
    TzdSqlTableProxy* b = Ints(c.B);
    // The first table is changed in place and becomes the result; the second is only read.
    zdSqlExceptRows(Context.get(), a, b, c.All);
    EXPECT_EQ(Flat(a), c.Expected);
    EXPECT_EQ(Flat(b).size(), c.B.size());  // the term keeps its rows
  }
}

TEST_F(QueryExpTest, ExceptOverManyRowsMatchesThePairwiseDefinition) {
  // 20000 rows against 10000: every third value twice on the left, the
  // even ones once on the right.
  std::vector<std::vector<int64_t>> left, right;
  // Values 0 to 9999 come once, then 0 to 4999 again with another second column: i = 2 gives {2,
  // 2} and i = 10002 gives {2, 6}. The second round therefore never equals a row on the right, and
  // both columns must be compared to see it.
  for (int64_t i = 0; i < 15000; ++i) {
    left.push_back({i % 10000, i % 7});
  }
  for (int64_t i = 0; i < 10000; i += 2) right.push_back({i, i % 7});
  TzdSqlTableProxy* a = Ints(left, 2);
  TzdSqlTableProxy* b = Ints(right, 2);
  zdSqlExceptRows(Context.get(), a, b, true);
  std::vector<std::vector<int64_t>> expected;
  // Marks the right rows already spent, since with ALL each one may remove a single left row.
  std::vector<int> used(10000, 0);
  for (const auto& row : left) {
    const bool inRight = row[0] % 2 == 0 && row[1] == row[0] % 7 && used[size_t(row[0])] == 0;
    if (inRight) {
      used[size_t(row[0])] = 1;
    } else {
      expected.push_back(row);
    }
  }
  // The 5000 even rows of the first round go and 10000 remain. Expected rows were gathered in the
  // order of the left side, so this checks order as well as content.
  EXPECT_EQ(Rows(a), expected);
}

TEST_F(QueryExpTest, ExceptRefusesBlobColumns) {
  TzdSqlFieldDefList defs;
  defs.AddField(u"Memo", u"", zdtBlobMemo, 0, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr, nullptr);
  TzdSqlTableProxy* a = Keep(Proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
  TzdSqlTableProxy* b = Keep(Proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
  try {
    // Both tables are empty, so the refusal must come from the column type and not from any value.
    zdSqlExceptRows(Context.get(), a, b, false);
    FAIL() << "no error";
  } catch (const EzdSqlException& e) {
    EXPECT_EQ(e.GetErrorString(), u"All columns participating in an EXCEPT statement must be sortable (Memo)");
  }
}

TEST_F(QueryExpTest, IntersectKeepsTheMinimumOfBothCounts) {
  TzdSqlTableProxy* a = Ints({{1}, {3}, {1}, {2}, {1}, {N}});
  TzdSqlTableProxy* b = Ints({{1}, {1}, {3}, {3}, {N}});
  // Value 1 occurs three times against two and keeps two; 3 occurs once against twice and keeps
  // one; 2 has no partner and goes; NULL matches NULL. The earliest equal rows stay, in their old
  // order.
  zdSqlIntersectRows(Context.get(), a, b);
  EXPECT_EQ(Flat(a), (std::vector<int64_t>{1, 3, 1, N}));
  EXPECT_EQ(Flat(b).size(), 5u);
  // Without ALL the left side is made unique first.
  TzdSqlTableProxy* c = Ints({{2}, {2}, {4}});
  TzdSqlTableProxy* d = Ints({{2}, {2}});
  // Turns 2, 2, 4 into 2, 4. Without this step the intersection would keep both 2s, because each
  // side has two of them.
  zdSqlMakeUnique(Context.get(), c, nullptr, false);
  zdSqlIntersectRows(Context.get(), c, d);
  EXPECT_EQ(Flat(c), (std::vector<int64_t>{2}));
}

TEST_F(QueryExpTest, AFailureWhileCombiningRollsBackOnlyItsOwnLevel) {
  ASSERT_EQ(Proxy->StartTransaction(false, false, false), 0u);
  Proxy->SetExplicitTransInProgress(true);
  // Read with the caller's transaction already open, so an equal level afterwards means the
  // combining level was ended and the caller's was not.
  int32_t before = 0;
  ASSERT_EQ(Proxy->GetServerDatabase()->TransactionGetLevel(before), 0u);
  // The exception must also come out to the caller; rolling back the level does not swallow it.
  EXPECT_THROW(zdSqlInCombineLevel(Proxy.get(), [] { throw EzdSqlException(u"boom"); }), EzdSqlException);
  int32_t after = 0;
  ASSERT_EQ(Proxy->GetServerDatabase()->TransactionGetLevel(after), 0u);
  EXPECT_EQ(after, before);
  EXPECT_TRUE(Proxy->GetExplicitTransInProgress());
  EXPECT_TRUE(Proxy->InTransaction());
  // A successful combination commits its level only.
  zdSqlInCombineLevel(Proxy.get(), [] {});
  ASSERT_EQ(Proxy->GetServerDatabase()->TransactionGetLevel(after), 0u);
  EXPECT_EQ(after, before);
  Proxy->AbortTransaction();
  Proxy->SetExplicitTransInProgress(false);
}

// ---------------------------------------------------------------------------
// The node forms

TEST_F(QueryExpTest, CopiesTextAndStreamKeepTermsAndFlags) {
  // INTERSECT binds tighter than UNION and EXCEPT, so v INTERSECT ALL w belongs to the EXCEPT term
  // and the query has two set terms, not three. The text is only parsed, never run, so the tables
  // need not exist.
  TzdSqlPreparedText prepared = zdSqlPrepareText(
      u"SELECT a FROM t UNION ALL SELECT a FROM u EXCEPT SELECT a FROM v INTERSECT ALL SELECT a FROM w",
      TzdSqlPrepareSite::Statement);
  auto* query = dynamic_cast<TzdSqlTableExp*>(prepared.Root->GetStatement(0));
  ASSERT_NE(query, nullptr);
  ASSERT_EQ(query->GetSetTermCount(), 2);
  EXPECT_TRUE(query->GetSetTerm(0)->GetAll());
  EXPECT_EQ(query->GetSetTerm(1)->GetSetOp(), soExcept);
  ASSERT_EQ(query->GetSetTerm(1)->GetSetPrimariesCount(), 1);
  EXPECT_TRUE(query->GetSetTerm(1)->GetSetPrimary(0)->GetAll());
  const std::u16string text = query->ToString();
  EXPECT_NE(text.find(u" UNION  ALL "), std::u16string::npos) << zdUtf16ToUtf8(text);
  EXPECT_NE(text.find(u" EXCEPT "), std::u16string::npos);
  EXPECT_NE(text.find(u" INTERSECT ALL "), std::u16string::npos);

  TzdSqlNodePtr copy = query->Clone(prepared.Root.get());
  EXPECT_TRUE(copy->Equals(query));
  EXPECT_EQ(copy->ToString(), text);
  // Changes a single flag deep in the copy, to show that Equals looks into the terms and that the
  // original does not share them.
  static_cast<TzdSqlTableExp*>(copy.get())->GetSetTerm(1)->SetAll(true);
  EXPECT_FALSE(copy->Equals(query));

  TzdMemoryStream stream;
  TzdSqlPSMWriter writer(stream);
  writer.WriteNode(query);
  // Writing left the position at the end; reading has to start from the beginning.
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  TzdSqlNodePtr loaded = reader.ReadNode(prepared.Root.get());
  EXPECT_TRUE(loaded->Equals(query));
}

// ---------------------------------------------------------------------------
// From SQL text

TEST_F(QueryExpTest, UnionRemovesDuplicatesOverEverythingGatheredSoFar) {
  Fill(u"t", {{1}, {2}, {2}});
  Fill(u"u", {{2}, {3}});
  struct TCase {
    const char16_t* Text;
    size_t Rows;
  };
  // Set operators work from left to right. In the third case 2 + 1 more distinct values are left
  // of all seven rows gathered; in the fourth, UNION first reduces t to 1, 2 and then UNION ALL
  // adds 2, 3 unchecked, giving 4.
  const TCase cases[] = {
      {u"SELECT a FROM t UNION SELECT a FROM t", 2},
      {u"SELECT a FROM t UNION ALL SELECT a FROM t", 6},
      {u"SELECT a FROM t UNION ALL SELECT a FROM u UNION SELECT a FROM u", 3},      // no duplicates at all
      {u"SELECT a FROM t UNION SELECT a FROM t UNION ALL SELECT a FROM u", 4},      // u's rows kept
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Query(c.Text).size(), c.Rows) << zdUtf16ToUtf8(c.Text) << " " << zdUtf16ToUtf8(Error);
  }
}

TEST_F(QueryExpTest, ExceptAndIntersectFromText) {
  Fill(u"t", {{5}, {5}, {7}, {N}});
  Fill(u"u", {{5}, {N}});
  Fill(u"v", {{9}});
  EXPECT_EQ(Query(u"SELECT a FROM t EXCEPT SELECT a FROM v"), (std::vector<std::vector<int64_t>>{{5}, {5}, {7}, {N}}));
  // The one 5 and the one NULL in u each take a single row, so the other 5 stays; without ALL, in
  // the next check, both 5s go.
  EXPECT_EQ(Query(u"SELECT a FROM t EXCEPT ALL SELECT a FROM u"), (std::vector<std::vector<int64_t>>{{5}, {7}}));
  EXPECT_EQ(Query(u"SELECT a FROM t EXCEPT SELECT a FROM u"), (std::vector<std::vector<int64_t>>{{7}}));
  EXPECT_EQ(Query(u"SELECT a FROM t INTERSECT ALL SELECT a FROM t").size(), 4u) << zdUtf16ToUtf8(Error);
  // The left side is made unique first, leaving 5, 7 and NULL, while ALL above keeps all four
  // rows.
  EXPECT_EQ(Query(u"SELECT a FROM t INTERSECT SELECT a FROM t").size(), 3u) << zdUtf16ToUtf8(Error);
  EXPECT_EQ(Query(u"SELECT a FROM t INTERSECT SELECT a FROM u").size(), 2u) << zdUtf16ToUtf8(Error);  // 5, NULL
}

TEST_F(QueryExpTest, ATermOfOtherWidthFailsWithTheStatementText) {
  Fill(u"t", {{1, 2}}, 2);
  for (const char16_t* op : {u" UNION ", u" EXCEPT ", u" INTERSECT "}) {
    // The returned rows are ignored; the checks below use the text that Query left in Error.
    Query(std::u16string(u"SELECT a, b FROM t") + op + u"SELECT a FROM t");
    // Searching backwards from position 0 can only match at the start, so this tests a prefix.
    EXPECT_EQ(Error.rfind(u"Column number mismatch in UNION/EXCEPT/INTERCEPT statement:\"", 0), 0u)
        << zdUtf16ToUtf8(Error);
    EXPECT_NE(Error.find(u"FROM t" + std::u16string(op) + u"SELECT"), std::u16string::npos) << zdUtf16ToUtf8(Error);
  }
}

TEST_F(QueryExpTest, ResultColumnsAreNamedByTheFirstOperand) {
  // One row is enough: the second operand swaps the columns, so {1, 2} and {2, 1} are distinct and
  // the union has two rows. Operands are matched by position, and b lands under x.
  Fill(u"t", {{1, 2}}, 2);
  TzdSqlPreparedText prepared =
      zdSqlPrepareText(u"SELECT a AS x, b AS y FROM t UNION SELECT b, a FROM t", TzdSqlPrepareSite::Statement);
  prepared.Root->SetDatabase(Proxy.get());
  auto* query = static_cast<TzdSqlTableExp*>(prepared.Root->GetStatement(0));
  TzdSqlTableProxy* result = nullptr;
  try {
    result = query->GetResultTable(Context.get(), true);
  } catch (const EzdBaseException& e) {
    FAIL() << zdUtf16ToUtf8(e.GetErrorString());
  }
  ASSERT_NE(result, nullptr);
  ASSERT_EQ(result->FieldCount(), 2);
  EXPECT_EQ(result->FieldC(0)->Name(), u"x");
  EXPECT_EQ(result->FieldC(1)->Name(), u"y");
  EXPECT_EQ(Rows(result).size(), 2u);
  // A second evaluation keeps the proxy (holders see the new rows).
  EXPECT_EQ(query->GetResultTable(Context.get(), true), result);
}

TEST_F(QueryExpTest, AFailingExceptKeepsTheExplicitTransaction) {
  Build(u"m", {{u"a", zdtBlobMemo}});
  ASSERT_EQ(Proxy->StartTransaction(false, false, false), 0u);
  Proxy->SetExplicitTransInProgress(true);
  // The BLOB column is refused while combining, after the first copy. The
  // query is evaluated as a TRY block would, with no batch to end the
  // transaction on the way out.
  TzdSqlPreparedText prepared =
      zdSqlPrepareText(u"SELECT a FROM m EXCEPT SELECT a FROM m", TzdSqlPrepareSite::Statement);
  prepared.Root->SetDatabase(Proxy.get());
  auto* query = static_cast<TzdSqlTableExp*>(prepared.Root->GetStatement(0));
  std::u16string error;
  try {
    query->GetResultTable(Context.get(), true);
  } catch (const EzdBaseException& e) {
    error = e.GetErrorString();
  }
  EXPECT_EQ(error, u"All columns participating in an EXCEPT statement must be sortable (a)");
  // The failed query must end no more than what it opened itself; the caller's transaction and its
  // flag stay as they were.
  EXPECT_TRUE(Proxy->GetExplicitTransInProgress());
  EXPECT_TRUE(Proxy->InTransaction());
  // The transaction is still the test's own, so it is ended here and the flag reset before
  // TearDown.
  Proxy->AbortTransaction();
  Proxy->SetExplicitTransInProgress(false);
}

}  // namespace
