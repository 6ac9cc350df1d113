// Aggregates over the columns of a temporary table (the grouping table's
// form): types, titles, the counters' answers, exact sums, DISTINCT, and
// the working-memory budget that moves large sets into temporary tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdFmtBcd.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlCondExp_AggregatesSpill.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

// Checks SQL aggregates on two levels: first single nodes built by hand over a typed literal, for
// result types, titles and refusals, then whole groups read from a temporary table. In the
// fixture, Rows posts values into one column of the source table, Aggregate ties a counter to a
// column, and a scan calls Update once per row before GetAggregateValue is read. Every aggregate
// hangs under Root and works with the shared Context, which also accounts for working memory. The
// two budget tests lower that memory limit before they make their aggregates, then check that the
// counters spilled and gave everything back.
std::string U8(const std::u16string& aText) { return zdUtf16ToUtf8(aText); }

// Runs aBody and returns the text of the engine exception it raises, or an empty string if it
// raises none. Exceptions outside EzdBaseException are not caught here and fail the test by
// themselves.
template <class F>
std::string Raised(F&& aBody) {
  try {
    aBody();
  } catch (const EzdBaseException& e) {
    return U8(e.GetErrorString());
  }
  return "";
}

// A literal of a given type, to type an aggregate's argument.
class TTypedLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TTypedLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;
  // GetValue answers Integer 1 whatever stands here. The tests use the literal only for its type,
  // as the fixture's counters read their values from the source table's columns.
  TzdFieldType Type = zdtInt32;
  TzdFieldType GetType(TzdSqlContext*) override { return Type; }
  TzdVariant GetValue(TzdSqlContext*) override { return TzdVariant::Integer(1); }
  // The leading blank is part of the text: SUM over this literal with DISTINCT prints as " SUM(
  // DISTINCT X)", while the title comes out as "SUM(DISTINCT X)".
  std::u16string ToString() override { return u" X"; }
  // The cast gives nil for a node of another class, so such a node is simply unequal. Only Type
  // can differ between two of these literals.
  bool Equals(TzdSqlNode* aNode) override {
    auto* other = dynamic_cast<TTypedLiteral*>(aNode);
    return other != nullptr && other->Type == Type;
  }
  // The cast is unchecked, so aSource must be a TTypedLiteral; Clone meets this by passing itself.
  void Assign(TzdSqlNode* aSource) override { Type = static_cast<TTypedLiteral*>(aSource)->Type; }
  // The copy starts with the default zdtInt32 and gets the real type through Assign. Without that
  // step a cloned aggregate over another type would no longer equal its source.
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override {
    TzdSqlNodePtr copy(zdCreate<TTypedLiteral>(aParent));
    copy->Assign(this);
    return copy;
  }
};

// The statement that owns a test's nodes: it must outlive them.
TzdSqlOwned<TzdSqlNode> NewRoot() { return TzdSqlOwned<TzdSqlNode>(zdCreate<TSqlTestStatement>(nullptr)); }

// Builds the chain aggregate, simple expression, term, literal factor, literal, each node created
// under the one that holds it. With aArgument false the aggregate is returned without an
// expression, which is the form of COUNT(*), and aType is then unused.
TzdSqlOwned<TzdSqlAggregate> NewAggregate(TzdSqlNode* aRoot, TzdSQLAggFunction aFunction, bool aDistinct,
                                          TzdFieldType aType, bool aArgument = true) {
  TzdSqlOwned<TzdSqlAggregate> aggregate(zdCreate<TzdSqlAggregate>(aRoot));
  aggregate->SetAgFunction(aFunction);
  aggregate->SetDistinct(aDistinct);
  if (!aArgument) return aggregate;
  auto* expression = zdCreate<TzdSqlSimpleExpression>(aggregate.get());
  auto* term = expression->AddTerm(zdCreate<TzdSqlTerm>(expression));
  auto* factor = static_cast<TzdSqlFacLit*>(term->AddFactor(zdCreate<TzdSqlFacLit>(term)));
  auto* literal = zdCreate<TTypedLiteral>(factor);
  literal->Type = aType;
  factor->SetLiteral(literal);
  aggregate->SetSimpleExpression(expression);
  return aggregate;
}

TEST(SqlAggregateTypes, ResultTypesTitlesAndText) {
  TzdSqlOwned<TzdSqlNode> root = NewRoot();
  struct TCase {
    TzdSQLAggFunction Function;
    TzdFieldType Argument, Result;
  };
  // Each row gives the function, the argument's type and the expected result type. SUM widens
  // (Int32 to Int64, Single to Double) but leaves FmtBCD alone, AVG keeps Int32, COUNT is Int64
  // even over a BLOB, and the deviation of a date is a Double.
  const TCase cases[] = {
      {agSum, zdtInt32, zdtInt64},       {agSum, zdtSingle, zdtDouble},   {agMin, zdtNullString, zdtNullString},
      {agMax, zdtDate, zdtDate},         {agAvg, zdtCurrency, zdtCurrency}, {agAvg, zdtInt32, zdtInt32},
      {agCount, zdtBlob, zdtInt64},      {agList, zdtWideString, zdtNullString}, {agSTD, zdtDate, zdtDouble},
      {agSum, zdtFmtBCD, zdtFmtBCD},     {agMed, zdtByte, zdtByte},
  };
  for (const TCase& c : cases) {
    // The number identifies the failing row: a function of ordinal 2 over a type of ordinal 5
    // would show as 205.
    SCOPED_TRACE(int(c.Function) * 100 + int(c.Argument));
    EXPECT_EQ(NewAggregate(root.get(), c.Function, false, c.Argument)->GetType(nullptr), c.Result);
  }
  // LIST over a number is already refused when its type is asked for; no counter is needed to get
  // the error.
  EXPECT_EQ(Raised([&] { NewAggregate(root.get(), agList, false, zdtInt32)->GetType(nullptr); }),
            "The LIST aggregate function expects an argument of character type");
  TzdSqlOwned<TzdSqlAggregate> countAll = NewAggregate(root.get(), agCount, false, zdtInt32, false);
  EXPECT_EQ(countAll->GetTitle(false), u"COUNT()");
  EXPECT_EQ(countAll->ToString(), u" COUNT(*)");
  TzdSqlOwned<TzdSqlAggregate> sum = NewAggregate(root.get(), agSum, true, zdtInt32);
  EXPECT_EQ(sum->GetTitle(false), u"SUM(DISTINCT X)");
  EXPECT_EQ(sum->ToString(), u" SUM( DISTINCT X)");
  // ValidType judges an argument type without raising: SUM turns down a date and takes a decimal.
  EXPECT_FALSE(sum->ValidType(zdtDate));
  EXPECT_TRUE(sum->ValidType(zdtFmtBCD));
  // The copy equals its source, and differs from COUNT(*), which has another function, no DISTINCT
  // and no argument.
  TzdSqlNodePtr copy = sum->Clone(root.get());
  EXPECT_TRUE(copy->Equals(sum.get()));
  EXPECT_FALSE(copy->Equals(countAll.get()));
}

// The type is checked while the counter is being created, so the refused call leaves the aggregate
// without one. The message quotes the expression's text without its leading blank.
TEST(SqlAggregateTypes, DistinctRefusesExpressionsOfUncomparableTypes) {
  TzdSqlOwned<TzdSqlNode> root = NewRoot();
  TzdSqlOwned<TzdSqlAggregate> aggregate = NewAggregate(root.get(), agCount, true, zdtBlob);
  EXPECT_EQ(Raised([&] { aggregate->CreateCounter(aggregate->GetSimpleExpression(), nullptr); }),
            "Error in statement: The expression \"X\" has a data type (BINARY LARGE OBJECT), which is not supported "
            "in DISTINCT operations");
  // No counter: the value is 0.
  EXPECT_EQ(aggregate->GetAggregateValue().AsInt64(), 0);
}

// Drives a sum counter directly, with no aggregate or table around it. The sum goes 5, then NULL
// after Reset, then 0 once a text has been added, then 2.
TEST(SqlAggregateCounters, ResetForgetsTheSumAndBaseOperationsAreNotImplemented) {
  TzdSqlOwned<TAggCounterSum> sum(zdCreate<TAggCounterSum>());
  sum->Add(TzdVariant::Integer(5));
  EXPECT_EQ(sum->GetSum().AsInt64(), 5);
  sum->Reset();
  // NULL here means that nothing has been added since Reset, which is different from a sum of 0.
  EXPECT_TRUE(sum->GetSum().IsNull());
  sum->Add(TzdVariant::OleStr(u"x"));  // counted, adds nothing
  EXPECT_EQ(sum->GetSum().AsInt64(), 0);
  sum->Add(TzdVariant::Integer(2));
  EXPECT_EQ(sum->GetSum().AsInt64(), 2);
  // A sum counter offers neither a median nor a bare count, so both calls raise instead of giving
  // a misleading answer.
  EXPECT_EQ(Raised([&] { sum->GetMed(); }), "Not implemented");
  EXPECT_EQ(Raised([&] { sum->Increment(); }), "Not implemented");
}

// A temporary table whose columns feed aggregates, one row at a time.
class AggregateTest : public TableProxyFixture {
 protected:
  // The base set-up runs first because NewSource and Context both use its Proxy. If it failed, the
  // rest is skipped rather than run without a usable Proxy.
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    NewSource();
    Context = std::make_unique<TzdSqlContext>(Proxy.get(), 0, nullptr);
  }
  // A new, empty source table.
  void NewSource() {
    TzdSqlFieldDefList defs;
    struct TColumn {
      const char16_t* Name;
      TzdFieldType Type;
      int32_t Size, Decimals;
    };
    // The order of the columns matters, as the tests address them by index: 0 is I, 1 is D, 2 is
    // C, 3 is B, 4 is S, 5 is BL and 6 is L. A new column belongs at the end.
    for (const TColumn& c : {TColumn{u"I", zdtInt32, 0, 0}, TColumn{u"D", zdtDouble, 0, 0},
                             TColumn{u"C", zdtCurrency, 0, 0}, TColumn{u"B", zdtFmtBCD, 20, 2},
                             TColumn{u"S", zdtWideString, 20, 0}, TColumn{u"BL", zdtBlob, 0, 0},
                             TColumn{u"L", zdtInt64, 0, 0}})
      defs.AddField(c.Name, u"", c.Type, c.Size, c.Decimals, 0, 0, false, dtNull, TzdVariant(), false,
                    static_cast<const TzdLocaleDescriptor*>(nullptr), nullptr);
    Source = Keep(Proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
  }
  // Takes things down in the reverse order of their making. The counters account for their memory
  // in Context and read fields of the Proxy's table, so the aggregates go first, then the context,
  // then the base fixture.
  void TearDown() override {
    Aggregates.clear();
    Context.reset();
    TableProxyFixture::TearDown();
  }
  // Rows with aValue in column aField (the others NULL).
  void Rows(int32_t aField, const std::vector<TzdVariant>& aValues) {
    for (const TzdVariant& value : aValues) {
      // The row reaches only as far as the column wanted: for aField 4 it has five values, the
      // first four NULL.
      std::vector<TzdVariant> row(size_t(aField) + 1);
      row[size_t(aField)] = value;
      // A failed ASSERT leaves only this helper, not the test that called it.
      ASSERT_EQ(PostRow(Source, row), 0u);
    }
  }
  // Makes an aggregate with its counter attached and keeps it in Aggregates, where Run finds it
  // and TearDown frees it. A negative aField stands for COUNT(*). The vector holds owners, so the
  // pointer returned stays good when the vector grows.
  TzdSqlAggregate* Aggregate(TzdSQLAggFunction aFunction, int32_t aField, bool aDistinct = false) {
    // The argument has the column's type, as the grouping table's columns
    // have their aggregates' argument types; COUNT(*) has no source at all.
    const TzdFieldType type = aField >= 0 ? Source->FieldC(aField)->GetType() : zdtInt32;
    // Stored before the counter is created, so the aggregate is still owned when CreateCounter
    // raises, as it does for DISTINCT over the BLOB column.
    Aggregates.push_back(NewAggregate(Root.get(), aFunction, aDistinct, type, aField >= 0));
    TzdSqlAggregate* aggregate = Aggregates.back().get();
    if (aField >= 0) {
      aggregate->CreateCounter(Source->FieldC(aField));
    } else {
      aggregate->CreateCounter(aggregate->GetSimpleExpression(), Context.get());
    }
    return aggregate;
  }
  // Every aggregate made so far, updated with every row.
  void Run() {
    for (bool row = Source->First(); row; row = Source->Next())
      for (auto& aggregate : Aggregates) aggregate->Update(Context.get());
  }
  // Makes a fresh aggregate and scans the whole table for it alone. Aggregates made earlier are
  // not updated, so a test can add rows and call this again, and each answer covers all rows
  // posted so far.
  TzdVariant Value(TzdSQLAggFunction aFunction, int32_t aField, bool aDistinct = false) {
    TzdSqlAggregate* aggregate = Aggregate(aFunction, aField, aDistinct);
    for (bool row = Source->First(); row; row = Source->Next()) aggregate->Update(Context.get());
    return aggregate->GetAggregateValue();
  }

  // Declared before Aggregates, so it is destroyed after them; the nodes need their root alive
  // until they are gone.
  TzdSqlOwned<TzdSqlNode> Root = NewRoot();
  TzdSqlTableProxy* Source = nullptr;
  std::unique_ptr<TzdSqlContext> Context;
  std::vector<TzdSqlOwned<TzdSqlAggregate>> Aggregates;
};

TEST_F(AggregateTest, CountsAndEmptyGroups) {
  // The table is still empty, so Update is never called and these are the answers of untouched
  // counters.
  EXPECT_TRUE(Value(agSum, 0).IsNull());
  EXPECT_TRUE(Value(agMin, 0).IsNull());
  EXPECT_TRUE(Value(agMax, 4).IsNull());
  EXPECT_EQ(Value(agCount, 0).AsInt64(), 0);
  EXPECT_EQ(Value(agList, 4).AsText(), u"");
  EXPECT_EQ(Value(agAvg, 0).AsInt64(), 0);  // AVG over integers: 0, not NULL
  EXPECT_TRUE(Value(agAvg, 1).IsNull());

  // Four rows with the values 3, NULL, 3, 4: four rows in all, three values, two distinct ones,
  // the least 3 and the greatest 4.
  Rows(0, {TzdVariant::Integer(3), TzdVariant::Null(), TzdVariant::Integer(3), TzdVariant::Integer(4)});
  EXPECT_EQ(Value(agCount, -1).AsInt64(), 4);  // COUNT(*) counts the NULL row
  EXPECT_EQ(Value(agCount, 0).AsInt64(), 3);
  EXPECT_EQ(Value(agCount, 0, true).AsInt64(), 2);
  EXPECT_EQ(Value(agMin, 0).AsInt64(), 3);
  EXPECT_EQ(Value(agMax, 0, true).AsInt64(), 4);  // DISTINCT changes nothing for MAX
}

TEST_F(AggregateTest, AverageOfIntegersTruncatesTowardZero) {
  struct TCase {
    std::vector<int32_t> Values;
    int64_t Average;
  };
  // 1.5 becomes 1 and -1.5 becomes -1, where rounding down would give -2; 7 / 3 becomes 2.
  for (const TCase& c : {TCase{{1, 2}, 1}, TCase{{-1, -2}, -1}, TCase{{7}, 7}, TCase{{2, 2, 3}, 2}}) {
    // Value reads every row of the source, so each case needs a table of its own.
    NewSource();
    for (int32_t v : c.Values) Rows(0, {TzdVariant::Integer(v)});
    const TzdVariant average = Value(agAvg, 0);
    EXPECT_TRUE(zdSqlIsIntegerValue(average));
    EXPECT_EQ(average.AsInt64(), c.Average);
  }
}

TEST_F(AggregateTest, MedianAndStandardDeviation) {
  // Sorted, the values are 1, 2, 3 with 2 in the middle. The 4 added below makes the count even,
  // and the median is then the mean of 2 and 3.
  Rows(0, {TzdVariant::Integer(3), TzdVariant::Integer(1), TzdVariant::Integer(2)});
  EXPECT_EQ(Value(agMed, 0).AsDouble(), 2.0);
  Rows(0, {TzdVariant::Integer(4)});
  EXPECT_EQ(Value(agMed, 0).AsDouble(), 2.5);
  // The mean is 40 / 8 = 5 and the squared differences add up to 32, divided by n - 1 = 7 as for a
  // sample. The four rows posted before have NULL in this column and do not count.
  for (int v : {2, 4, 4, 4, 5, 5, 7, 9}) Rows(1, {TzdVariant::Double(v)});
  EXPECT_NEAR(Value(agSTD, 1).AsDouble(), std::sqrt(32.0 / 7.0), 1e-12);
  // With one value n - 1 is 0, so there is nothing to divide by; the answer is an Integer 0, not a
  // Double and not NULL.
  Rows(2, {TzdVariant::Currency(50000)});
  const TzdVariant one = Value(agSTD, 2);
  EXPECT_EQ(one.GetType(), TzdVarType::Integer);
  EXPECT_EQ(one.AsInt64(), 0);
}

TEST_F(AggregateTest, ListJoinsTrimmedTexts) {
  // Blanks around a text are trimmed before joining. DISTINCT also ignores case and sorts: " A "
  // and "a" become one entry, spelled as the first to arrive, and it comes before b.
  Rows(4, {TzdVariant::OleStr(u"b"), TzdVariant::OleStr(u" A "), TzdVariant::OleStr(u"a")});
  EXPECT_EQ(Value(agList, 4).AsText(), u"b, A, a");
  EXPECT_EQ(Value(agList, 4, true).AsText(), u"A, b");
  // A line break inside a text is kept, while the comma that ends the last text does not show in
  // the result.
  Rows(4, {TzdVariant::OleStr(u"p\r\nq"), TzdVariant::OleStr(u"x,")});
  EXPECT_EQ(Value(agList, 4).AsText(), u"b, A, a, p\r\nq, x");
}

TEST_F(AggregateTest, DistinctOverABlobColumnIsRefused) {
  // The counter is made from a column here, so the message names the column BL instead of quoting
  // an expression.
  EXPECT_EQ(Raised([&] { Aggregate(agCount, 5, true); }),
            "Error in statement: The column BL has a data type (BINARY LARGE OBJECT), which is not supported in "
            "DISTINCT operations");
}

TEST_F(AggregateTest, SumsAreExact) {
  // The raw value counts ten-thousandths, so each row is 0.1000, which has no exact binary
  // fraction. Ten of them must still give exactly 10000.
  for (int i = 0; i < 10; ++i) Rows(2, {TzdVariant::Currency(1000)});
  const TzdVariant money = Value(agSum, 2);
  EXPECT_EQ(money.GetType(), TzdVarType::Currency);
  EXPECT_EQ(money.GetInt(), 10000);  // exactly 1.0000
  EXPECT_EQ(Value(agAvg, 2).GetInt(), 1000);

  // The sum is 2^63, one more than an Int64 can hold.
  Rows(6, {TzdVariant::Int64(int64_t(1) << 62), TzdVariant::Int64(int64_t(1) << 62)});
  TzdSqlAggregate* wide = Aggregate(agSum, 6);
  // Adding the values does not raise; the overflow shows only when the result is read, which is
  // why just that call sits inside Raised.
  Run();
  const std::string overflow = Raised([&] { wide->GetAggregateValue(); });
  EXPECT_EQ(overflow.rfind("Arithmetic overflow.", 0), 0u);
  // The message names the aggregate, its text made when it is raised.
  EXPECT_NE(overflow.find("Operand source: " + zdUtf16ToUtf8(wide->ToString())), std::string::npos) << overflow;
  EXPECT_NE(overflow.find("SUM"), std::string::npos) << overflow;
  // The average of the same values fits.
  EXPECT_EQ(Value(agAvg, 6).AsInt64(), int64_t(1) << 62);

  for (const char16_t* text : {u"0.10", u"0.20", u"123456789012345.35"})
    Rows(3, {TzdVariant::FmtBcd(zdStrToBcd(text))});
  // The total has seventeen significant digits, more than a Double is sure to keep, so the sum has
  // to stay decimal throughout.
  const TzdVariant decimal = Value(agSum, 3);
  EXPECT_TRUE(decimal.IsFmtBcd());
  EXPECT_EQ(decimal.AsText(), u"123456789012345.65");
}

TEST_F(AggregateTest, GroupsStartEmpty) {
  TzdSqlAggregate* sum = Aggregate(agSum, 0);
  TzdSqlAggregate* list = Aggregate(agList, 4, true);
  Rows(0, {TzdVariant::Integer(5)});
  // The number and the text stand in separate rows, each NULL in the other's column, so each
  // aggregate passes over one of the two rows.
  Rows(4, {TzdVariant::OleStr(u"a")});
  Run();
  EXPECT_EQ(sum->GetAggregateValue().AsInt64(), 5);
  EXPECT_EQ(list->GetAggregateValue().AsText(), u"a");
  // Resetting keeps the counters and returns them to the state of an empty group, as needed
  // between one group and the next.
  sum->ResetCounters();
  list->ResetCounters();
  EXPECT_TRUE(sum->GetAggregateValue().IsNull());
  EXPECT_EQ(list->GetAggregateValue().AsText(), u"");
  sum->DeleteCounter();
  // Without a counter the answer is 0, unlike the NULL of a counter that was reset.
  EXPECT_EQ(sum->GetAggregateValue().AsInt64(), 0);
}

TEST_F(AggregateTest, PastTheBudgetSetsAndValuesMoveToTemporaryTables) {
  // A small budget, so that a modest table already passes it.
  constexpr int64_t kBudget = 1 << 16;
  // Set before the aggregates are made, so their counters work under it from the first row.
  Context->SetWorkMemBudget(kBudget);
  constexpr int32_t kRows = 20000, kDistinct = 15000;
  Source->BeginBatchPostMode();
  for (int32_t i = 0; i < kRows; ++i) {
    Source->Insert();
    // 7919 and 15000 have no common factor, so the first 15000 rows take each value from 0 to
    // 14999 once, in scattered order, and the last 5000 rows repeat some of them.
    Source->FieldC(0)->SetValue(TzdVariant::Integer((i * 7919) % kDistinct), true, false);
    // Runs down from 20000 to 1, so the values arrive in the opposite of sorted order.
    Source->FieldC(1)->SetValue(TzdVariant::Double(kRows - i), true, false);
    ASSERT_EQ(Source->Post(false), 0u);
  }
  Source->EndBatchPostMode(false);
  TzdSqlAggregate* distinct = Aggregate(agCount, 0, true);
  TzdSqlAggregate* sumDistinct = Aggregate(agSum, 0, true);
  TzdSqlAggregate* median = Aggregate(agMed, 1);
  TzdSqlAggregate* deviation = Aggregate(agSTD, 1);
  Run();
  EXPECT_TRUE(distinct->GetValueList()->GetSpilled());
  // The 20000 doubles alone need 160000 bytes, against a budget of 65536.
  EXPECT_TRUE(static_cast<TAggCounterMed*>(median->GetCounter())->GetSpilled());
  EXPECT_LE(Context->GetWorkMemUsed(), kBudget);
  EXPECT_EQ(distinct->GetAggregateValue().AsInt64(), kDistinct);
  EXPECT_EQ(distinct->GetAggregateValue().AsInt64(), kDistinct);  // read twice, same answer
  // The sum of 0 to 14999, which is 112492500; a repeat counted twice would make it larger.
  EXPECT_EQ(sumDistinct->GetAggregateValue().AsInt64(), int64_t(kDistinct - 1) * kDistinct / 2);
  EXPECT_EQ(median->GetAggregateValue().AsDouble(), (kRows + 1) / 2.0);
  // 1 .. n: the sample deviation is sqrt(n (n + 1) / 12).
  EXPECT_NEAR(deviation->GetAggregateValue().AsDouble(), std::sqrt(double(kRows) * (kRows + 1) / 12.0), 1e-6);
  // Deleting the counters must give back all the memory they had booked, so the context ends at
  // exactly 0.
  for (auto& aggregate : Aggregates) aggregate->DeleteCounter();
  EXPECT_EQ(Context->GetWorkMemUsed(), 0);
}

TEST_F(AggregateTest, PastTheBudgetListsMoveToATemporaryTable) {
  constexpr int64_t kBudget = 1 << 14;
  // The texts hold 16890 characters, about twice the 16384 bytes allowed once stored as UTF-16.
  Context->SetWorkMemBudget(kBudget);
  std::vector<TzdVariant> texts;
  std::vector<std::u16string> sorted;
  std::u16string inArrival;
  for (int i = 0; i < 2000; ++i) {
    const std::u16string text = u"item " + zdIntToStr(i);
    texts.push_back(TzdVariant::OleStr(text));
    sorted.push_back(text);
    inArrival += (i == 0 ? u"" : u", ") + text;
  }
  texts.push_back(TzdVariant::OleStr(u"ITEM 7"));  // a repeat, but for the case
  inArrival += u", ITEM 7";
  Rows(4, texts);
  TzdSqlAggregate* list = Aggregate(agList, 4);
  TzdSqlAggregate* distinct = Aggregate(agList, 4, true);
  Run();
  EXPECT_TRUE(static_cast<TAggCounterList*>(list->GetCounter())->GetSpilled());
  EXPECT_TRUE(static_cast<TAggCounterList*>(distinct->GetCounter())->GetSpilled());
  EXPECT_LE(Context->GetWorkMemUsed(), kBudget);
  // The plain list keeps the order of arrival and the repeat even after it has spilled.
  EXPECT_EQ(list->GetAggregateValue().AsText(), inArrival);
  // Plain code unit order is the order expected, so "item 10" comes before "item 2". "ITEM 7" is
  // left out of this list, since "item 7" arrived first and stands for both.
  std::sort(sorted.begin(), sorted.end());
  std::u16string inOrder;
  for (const std::u16string& text : sorted) inOrder += (inOrder.empty() ? u"" : u", ") + text;
  EXPECT_EQ(distinct->GetAggregateValue().AsText(), inOrder);
  for (auto& aggregate : Aggregates) aggregate->DeleteCounter();
  EXPECT_EQ(Context->GetWorkMemUsed(), 0);
}

}  // namespace
