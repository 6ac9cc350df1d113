// Key relations and row ranges over real tables: what a range reads for
// equalities, bounds, prefixes and IN lists (NULL and unfit values, lossy
// conversions, descending indexes), the nested loop with an outer join,
// the counting of filtered rows, and the filter range.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/query/zdsqlRowRange.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"
#include "tests/engine/sql/expressions/zdsqlCondExp_ConditionsTestSupport.h"

namespace {

using namespace zdtest;

// Drives row ranges over small stored tables and checks which rows reach the join callback, in
// what order, and how many were read. The fixture fills a ten-row table; Term builds a condition,
// Relation ties an index segment to that same term's factors, and Run puts both into a one-range
// list whose Join calls back for each row. Tests that must look inside a running join, set an
// outer join or attach filters build the list themselves. The filter range is checked by iterating
// the table directly, and the last test questions a relation with no table at all.
template <class T>
using TPtr = std::unique_ptr<T, TzdFreeDeleter>;

// Every test starts with the same ten rows and one context that its joins share. The b values run
// from 20 to 200, so all of them fit the Byte column and only the compared values go out of range.
class RowRangeTest : public TableProxyFixture, public CondTestBase {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    // A fatal assertion in the base SetUp leaves only that function, so without this check the
    // code below would go on with a proxy that may not exist.
    if (HasFailure()) return;
    StartCond();
    Statement->SetDatabase(Proxy.get());
    // k 1..10, b = 20 k (Byte), s a text, d = k with a descending index.
    Build(u"t", {{u"k"}, {u"b", zdtByte}, {u"s", zdtShortString, 10}, {u"d"}}, [](TzdDataDictionary& d) {
      AddIndex(d, u"ByK", {0});
      AddIndex(d, u"ByB", {1});
      AddIndex(d, u"ByS", {2});
      TzdIndexDescriptor* desc = AddIndex(d, u"ByDDesc", {3});
      // The direction is set while the dictionary is being built, before the table is opened and
      // the first row posted, so all keys are stored in descending order.
      static_cast<TzdCompKeyDescriptor*>(desc->GetKeyDescriptor())->ckdGetKeyField(0)->SetAscend(false);
    });
    T = OpenTable(u"t");
    // Four texts start with lower-case "ab": k = 1, 2, 6 and 10. "Abx" differs only in case and
    // "ac" only in its second letter, so a prefix read that is too wide shows up.
    const char16_t* texts[] = {u"abc", u"abd", u"ac", u"Abx", u"b", u"ab", u"x", u"y", u"z", u"abz"};
    for (int32_t k = 1; k <= 10; ++k)
      ASSERT_EQ(PostRow(T, {TzdVariant::Integer(k), TzdVariant::Integer(20 * k), TzdVariant::UString(texts[k - 1]),
                            TzdVariant::Integer(k)}),
                0u);
    Context.reset(zdCreate<TzdSqlContext>(Proxy.get(), 0.0, nullptr));
  }
  void TearDown() override {
    // The context was created over Proxy, so it goes before the table fixture is torn down; the
    // order mirrors SetUp in reverse.
    Context.reset();
    StopCond();
    TableProxyFixture::TearDown();
  }

  TExprMaker Col(const char16_t* aName, TzdSqlTableProxy* aTable = nullptr) {
    TzdSqlTableProxy* table = aTable != nullptr ? aTable : T;
    return zdtest::Column(table->GetName(), aName, table->FieldByName(aName));
  }
  static TExprMaker Dbl(double aValue, const char16_t* aText) {
    return Lit(TzdVariant::Double(aValue), zdtDouble, aText);
  }
  static TExprMaker Str(const char16_t* aText) {
    return Lit(TzdVariant::UString(aText), zdtWideString, aText);
  }

  // A one-term condition of comparisons "column op value".
  struct TCmp {
    const char16_t* Column;
    TzdSqlRelOp Op;
    TExprMaker Value;
  };
  // All factors land in one term, so they are joined by AND, and factor i is aFactors[i]. Relation
  // depends on that order when it takes factors 0 and 1.
  TzdSqlCondTerm* Term(const std::vector<TCmp>& aFactors, TzdSqlTableProxy* aTable = nullptr) {
    std::vector<TFactorSpec> specs;
    for (const TCmp& c : aFactors) specs.push_back({Cmp(Col(c.Column, aTable), c.Op, c.Value)});
    return Cond({specs})->GetCondTerm(0);
  }
  // Gives the right-hand side of a comparison. The casts are unchecked, so the factor must be a
  // simple comparison like those Term builds.
  static TzdSqlNode* Arg(TzdSqlCondTerm* aTerm, int32_t aFactor) {
    return static_cast<TzdSqlCPSimple*>(aTerm->GetCondFactor(aFactor)->GetCondPrimary())->GetSimpleExp2();
  }
  // A one-segment relation on aIndex from factor 0 of aTerm (and factor 1
  // as its B when aWithB).
  TzdSqlKeyRelation* Relation(const char16_t* aIndex, TzdSqlCondTerm* aTerm, const char16_t* aColumn,
                              TzdSqlRelOp aOp, bool aAsc = true, TzdSqlRelOp aOpB = roNone) {
    auto* r = zdCreate<TzdSqlKeyRelation>();
    r->SetIndexName(aIndex);
    r->SetCondFactor(aTerm->GetCondFactor(0));
    r->SetRelationKeyFieldCount(1);
    TzdSqlKeyRelationSegmentData* s = r->AddSegment();
    s->RelationOperator = aOp;
    // The field is always looked up in T, even when the term compares with another table's column,
    // so the relation can only serve a range over T.
    s->RelationField = T->FieldByName(aColumn);
    s->RelationKeyIndexAsc = aAsc;
    s->RelationKeyFieldIsAlpha = zdIsTextType(s->RelationField->GetType());
    s->SameCase = true;
    s->ArgExpression = Arg(aTerm, 0);
    // The B half is the second bound on the same key field, so aTerm needs two factors here. For d
    // <= 9 AND d > 5, roLE takes factor 0 and roG takes factor 1.
    if (aOpB != roNone) {
      s->RelationOperatorB = aOpB;
      s->ArgExpressionB = Arg(aTerm, 1);
      s->RelationB = aTerm->GetCondFactor(1);
      s->SameCaseB = true;
    }
    return r;
  }
  // Runs one range over T with the relation (or none) under aTerm; answers
  // the k of each row handed on, in order.
  std::vector<int64_t> Run(TzdSqlKeyRelation* aRelation, TzdSqlCondTerm* aTerm, int64_t* aRead = nullptr,
                           TzdSqlFilterList* aFilters = nullptr) {
    TPtr<TzdSqlRowRangeList> list(zdCreate<TzdSqlRowRangeList>(nullptr));
    TzdSqlRowRange* range = zdCreate<TzdSqlRowRange>(T);
    list->Add(range);
    range->SetKeyRelation(aRelation);
    range->SetGlobalFilters(aFilters);
    std::vector<int64_t> ks;
    // The term is evaluated along with the relation, so a range that reads too much can still give
    // the right rows; callers check aRead to catch that.
    list->Join(Context.get(), aTerm, false, nullptr, [&](void*) {
      ks.push_back(T->FieldByName(u"k")->GetValue(Context.get(), false, zdtInt32, true).AsInt64());
      return true;
    });
    if (aRead != nullptr) *aRead = list->GetRecordsRead();
    return ks;
  }

  TzdSqlTableProxy* T = nullptr;
  TPtr<TzdSqlContext> Context;
};

using TKs = std::vector<int64_t>;

TEST_F(RowRangeTest, EqualityReadsItsKeysAndDecidesTheFactorOnlyWhileReading) {
  TzdSqlCondTerm* term = Term({{u"k", roEQ, Int(3)}});
  int64_t read = 0;
  EXPECT_EQ(Run(Relation(u"ByK", term, u"k", roEQ), term, &read), TKs({3}));
  // One record read out of ten shows that the index found the key, rather than the term discarding
  // the other nine rows.
  EXPECT_EQ(read, 1);
  // The known value must be withdrawn after the join, or the factor would keep its answer for rows
  // the range never selected.
  EXPECT_EQ(term->GetCondFactor(0)->GetKnownValue(), kvUnknown);
}

TEST_F(RowRangeTest, NullArgumentReadsNothing) {
  TzdSqlCondTerm* term = Term({{u"k", roEQ, NullInt()}});
  // Starting at -1 makes the later check for 0 prove that the count was really written.
  int64_t read = -1;
  EXPECT_TRUE(Run(Relation(u"ByK", term, u"k", roEQ), term, &read).empty());
  EXPECT_EQ(read, 0);
}

TEST_F(RowRangeTest, ValuesBeyondTheKeyTypeOpenOrEmptyTheRange) {
  struct TCase {
    const char* Name;
    const char16_t* Column;
    const char16_t* Index;
    TzdSqlRelOp Op;
    TExprMaker Value;
    // Listed in index order, because the vectors are compared element by element.
    TKs Expected;
  };
  // A Byte holds 0 to 255, so 300 lies above every key and -5 below. Wrapped to a byte, 300 would
  // become 44 and "b < 300" would keep only 20 and 40. Fractions need similar care: cutting 2.5 to
  // 2 while keeping "<" would lose k = 2, and rounding 8.5 up to 9 while keeping ">" would lose k
  // = 9.
  const TCase cases[] = {
      {"Byte < 300 reads all", u"b", u"ByB", roL, Int(300), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"Byte = 300 reads none", u"b", u"ByB", roEQ, Int(300), {}},
      {"Byte > -5 reads all", u"b", u"ByB", roG, Int(-5), {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}},
      {"Byte > 300 reads none", u"b", u"ByB", roG, Int(300), {}},
      {"int = 2.5 reads none", u"k", u"ByK", roEQ, Dbl(2.5, u"2.5"), {}},
      {"int < 2.5 keeps 2", u"k", u"ByK", roL, Dbl(2.5, u"2.5"), {1, 2}},
      {"int > 8.5 starts at 9", u"k", u"ByK", roG, Dbl(8.5, u"8.5"), {9, 10}},
      {"int >= 8.0 keeps 8", u"k", u"ByK", roGE, Dbl(8.0, u"8.0"), {8, 9, 10}},
      {"int = 4.0 reads 4", u"k", u"ByK", roEQ, Dbl(4.0, u"4.0"), {4}},
      {"text longer than the column equals nothing", u"s", u"ByS", roEQ, Str(u"abcdefghijklm"), {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzdSqlCondTerm* term = Term({{c.Column, c.Op, c.Value}});
    EXPECT_EQ(Run(Relation(c.Index, term, c.Column, c.Op), term), c.Expected);
  }
}

TEST_F(RowRangeTest, ExactEqualityIsDecidedByTheRangeTextEqualityIsNot) {
  // A factor decided by the range is known true while the rows are read.
  TzdSqlCondTerm* term = Term({{u"k", roEQ, Int(5)}});
  TzdSqlKnownValue during = kvUnknown;
  TPtr<TzdSqlRowRangeList> list(zdCreate<TzdSqlRowRangeList>(nullptr));
  list->Add(zdCreate<TzdSqlRowRange>(T));
  list->GetItem(0)->SetKeyRelation(Relation(u"ByK", term, u"k", roEQ));
  // The state has to be captured inside the callback, since it is gone once Join returns.
  list->Join(Context.get(), term, false, nullptr, [&](void*) {
    during = term->GetCondFactor(0)->GetKnownValue();
    return true;
  });
  EXPECT_EQ(during, kvTrue);
  EXPECT_EQ(term->GetCondFactor(0)->GetKnownValue(), kvUnknown);
  // Text keys may hold what the comparison tells apart (padding, case):
  // the factor stays tested.
  TzdSqlCondTerm* lossy = Term({{u"s", roEQ, Str(u"abc")}});
  // The same range takes a new relation. The variable still holds kvTrue from the first join, so
  // the final check also fails if this join hands on no row.
  list->GetItem(0)->SetKeyRelation(Relation(u"ByS", lossy, u"s", roEQ));
  list->Join(Context.get(), lossy, false, nullptr, [&](void*) {
    during = lossy->GetCondFactor(0)->GetKnownValue();
    return true;
  });
  EXPECT_EQ(during, kvUnknown);
}

TEST_F(RowRangeTest, DescendingIndexReadsBetweenBoundsFromTheTop) {
  TzdSqlCondTerm* term = Term({{u"d", roLE, Int(9)}, {u"d", roG, Int(5)}});
  // On a descending index the upper bound is met first, so it is the main operator and the lower
  // one is B. Reading starts at 9 and ends before 5.
  EXPECT_EQ(Run(Relation(u"ByDDesc", term, u"d", roLE, false, roG), term), TKs({9, 8, 7, 6}));
  TzdSqlCondTerm* lower = Term({{u"d", roG, Int(7)}});
  // With only a lower bound, reading starts at the top key, 10, and the bound decides where it
  // stops.
  EXPECT_EQ(Run(Relation(u"ByDDesc", lower, u"d", roG, false), lower), TKs({10, 9, 8}));
}

TEST_F(RowRangeTest, PrefixReadsOnlyKeysStartingWithIt) {
  // The term tests the prefix too, so a case-sensitive index must give
  // exactly the keys that begin with "ab".
  TzdSqlCondTerm* term = Term({{u"s", roBeginsWith, Str(u"ab")}});
  TzdSqlKeyRelation* relation = Relation(u"ByS", term, u"s", roBeginsWith);
  int64_t read = 0;
  // This term is true for every row, so it cannot hide surplus rows: what comes out is exactly
  // what the range read.
  TzdSqlCondTerm* all = Cond({{{Counting(TzdVariant::Boolean(true))}}})->GetCondTerm(0);
  std::vector<int64_t> ks = Run(relation, all, &read);
  // Only the set of rows matters here, so the test does not depend on how the index orders texts.
  std::sort(ks.begin(), ks.end());
  EXPECT_EQ(ks, TKs({1, 2, 6, 10}));
  EXPECT_EQ(read, 4);
}

TEST_F(RowRangeTest, InListReadsEachDistinctValueOnceInListOrder) {
  // An always-true term again, so that dropping the repeated 3 and the NULL is the work of the
  // range alone.
  TzdSqlCondTerm* term = Cond({{{Counting(TzdVariant::Boolean(true))}}})->GetCondTerm(0);
  auto* items = zdCreate<TzdSqlSimpleExpressionList>(Statement.get());
  // The relation reaches the list through ArgExpression, so the list has to live until Run is
  // done.
  TzdSqlOwned<TzdSqlSimpleExpressionList> keep(items);
  for (const TExprMaker& m : {Int(3), Int(1), Int(3), NullInt()}) items->Add(m(items));
  auto* r = zdCreate<TzdSqlKeyRelation>();
  r->SetIndexName(u"ByK");
  r->SetCondFactor(term->GetCondFactor(0));
  TzdSqlKeyRelationSegmentData* s = r->AddSegment();
  s->RelationOperator = roInList;
  s->RelationField = T->FieldByName(u"k");
  s->ArgExpression = items;
  int64_t read = 0;
  // The result follows the list, 3 before 1, and not the key order of the index.
  EXPECT_EQ(Run(r, term, &read), TKs({3, 1}));
  EXPECT_EQ(read, 2);
}

TEST_F(RowRangeTest, RowsSkippedByAGlobalFilterAreStillCounted) {
  // A filter on a column without index, rejecting every row: tested per
  // row, after the row was counted.
  Build(u"u", {{u"k"}, {u"v"}});
  TzdSqlTableProxy* u = OpenTable(u"u");
  for (int32_t k = 1; k <= 5; ++k) ASSERT_EQ(PostRow(u, {TzdVariant::Integer(k), TzdVariant::Integer(0)}), 0u);
  TzdSqlCondTerm* filterTerm = Term({{u"v", roEQ, Int(1)}}, u);
  auto* filters = new TzdSqlFilterList;
  filters->push_back(zdSqlCloneFilterFactor(filterTerm->GetCondFactor(0)));
  TPtr<TzdSqlRowRangeList> list(zdCreate<TzdSqlRowRangeList>(nullptr));
  list->Add(zdCreate<TzdSqlRowRange>(u));
  list->GetItem(0)->SetGlobalFilters(filters);
  int rows = 0;
  // No term is passed, so only the global filter can reject a row. The comma expression counts the
  // row and then returns true to go on.
  list->Join(Context.get(), nullptr, false, nullptr, [&](void*) { return ++rows, true; });
  EXPECT_EQ(rows, 0);
  EXPECT_EQ(list->GetRecordsRead(), 5);
  EXPECT_TRUE(list->GetItem(0)->GetEvalGlobalFilter());
  // The context outlives the join, so this range's filters must not stay behind in it.
  EXPECT_EQ(Context->GlobalFilters, nullptr);
}

TEST_F(RowRangeTest, OuterJoinExtendsAnUnmatchedOuterRowOnceWithNulls) {
  Build(u"o", {{u"k"}});
  TzdSqlTableProxy* o = OpenTable(u"o");
  // Keys 1 and 3 have a partner in T; 20 lies beyond its ten rows and is the unmatched case.
  for (int32_t k : {1, 3, 20}) ASSERT_EQ(PostRow(o, {TzdVariant::Integer(k)}), 0u);
  // t.k = o.k, t inner through ByK.
  TzdSqlCondTerm* term = Term({{u"k", roEQ, Col(u"k", o)}});
  TPtr<TzdSqlRowRangeList> list(zdCreate<TzdSqlRowRangeList>(nullptr));
  // Order matters: the first range added is the inner one, and the last, over o, drives the loop.
  list->Add(zdCreate<TzdSqlRowRange>(T));
  list->Add(zdCreate<TzdSqlRowRange>(o));
  // The argument is o's column, so the key sought in ByK changes with each row of o.
  list->GetItem(0)->SetKeyRelation(Relation(u"ByK", term, u"k", roEQ));
  list->SetOuterJoin(true);
  std::vector<std::pair<int64_t, int64_t>> rows;
  list->Join(Context.get(), term, false, nullptr, [&](void*) {
    const TzdVariant inner = T->FieldByName(u"k")->GetValue(Context.get(), false, zdtInt32, true);
    // An inner NULL is recorded as -1, which no stored k can be.
    rows.emplace_back(o->FieldByName(u"k")->GetValue(Context.get(), false, zdtInt32, true).AsInt64(),
                      inner.IsNull() ? -1 : inner.AsInt64());
    return true;
  });
  const std::vector<std::pair<int64_t, int64_t>> expected = {{1, 1}, {3, 3}, {20, -1}};
  EXPECT_EQ(rows, expected);
}

TEST_F(RowRangeTest, FilterRangeKeepsEveryQualifyingRow) {
  struct TCase {
    const char* Name;
    const char16_t* Column;
    TzdSqlRelOp Op;
    TExprMaker Value;
    bool RangeSet;
    int64_t Rows;  // under the range (or the whole table)
  };
  // Rows counts what the range alone lets through. "b > 100" leaves 120, 140, 160, 180 and 200, so
  // five. For "b = 300" no range is set and all ten rows remain, leaving the rejection to the
  // filter itself.
  const TCase cases[] = {
      {"equality on an index", u"k", roEQ, Int(4), true, 1},
      {"Byte < 300 leaves the top open", u"b", roL, Int(300), true, 10},
      {"Byte > 100 starts at 120", u"b", roG, Int(100), true, 5},
      {"Byte = 300 sets no range", u"b", roEQ, Int(300), false, 10},
      {"text equality", u"s", roEQ, Str(u"abc"), true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    T->ClearRange();
    TzdSqlCondTerm* term = Term({{c.Column, c.Op, c.Value}});
    TzdSqlFilterList filters{zdSqlCloneFilterFactor(term->GetCondFactor(0))};
    TPtr<TzdSqlRowRange> range(zdCreate<TzdSqlRowRange>(T));
    EXPECT_EQ(range->ApplyFilterRange(Context.get(), nullptr, filters), c.RangeSet);
    // When no range was applied, the count below has to cover the whole table, so anything left on
    // the cursor is cleared first.
    if (!c.RangeSet) T->ClearRange();
    int64_t rows = 0;
    T->Iterate([&](void*) { return ++rows, true; }, nullptr, false, true);
    EXPECT_EQ(rows, c.Rows);
    T->ClearRange();
    // The filter list holds plain pointers, so the cloned factors are freed by hand.
    for (TzdSqlCondFactor* f : filters) zdFree(f);
  }
}

TEST(KeyRelationTest, ShapeQuestions) {
  TPtr<TzdSqlKeyRelation> r(zdCreate<TzdSqlKeyRelation>());
  EXPECT_FALSE(r->ClosedSegment());
  EXPECT_EQ(r->GetBottomSegment(), nullptr);
  r->AddSegment()->RelationOperator = roEQ;
  TzdSqlKeyRelationSegmentData* last = r->AddSegment();
  EXPECT_EQ(r->GetBottomSegment(), last);
  // An equality followed by a single ">" is open at one end, so only the first segment counts
  // towards the equal depth.
  last->RelationOperator = roG;
  EXPECT_FALSE(r->ClosedSegment());
  EXPECT_FALSE(r->UniqueValue());
  EXPECT_EQ(r->EqualKeyDepth(), 1);
  last->RelationOperatorB = roL;
  EXPECT_TRUE(r->ClosedSegment());
  // An IN list counts as an equality: the relation becomes unique and the equal depth rises from 1
  // to 2, although the B operator is still set.
  last->RelationOperator = roInList;
  EXPECT_TRUE(r->UniqueValue());
  EXPECT_EQ(r->EqualKeyDepth(), 2);
  try {
    // Two segments exist, so 1 is the last valid index and 2 must throw.
    r->Segment(2);
    FAIL() << "no exception";
  } catch (const EzdInternalSQLException& e) {
    EXPECT_EQ(e.GetErrorString(), u"Index out of range");
  }
  TzdSqlKeyRelationSegmentData a, b;
  a.RelationOperator = b.RelationOperator = roEQ;
  EXPECT_TRUE(TzdSqlKeyRelation::IsEqual(a, b));
  b.SameCase = true;
  EXPECT_FALSE(TzdSqlKeyRelation::IsEqual(a, b));
}

}  // namespace
