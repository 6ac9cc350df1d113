// Condition simplification: the rewrites over parsed conditions (each
// compared with the text of the expected condition parsed the same way),
// the 30-term limit, CONTAINS, implied comparisons, the budget and long
// conditions.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/expressions/zdsqlCondExp_Operands.h"
#include "tests/engine/sql/expressions/zdsqlCondExp_ConditionsTestSupport.h"

namespace {

using namespace zdtest;

class SqlSimplifyTest : public ::testing::Test, public CondTestBase {
 protected:
  void SetUp() override { StartCond(); }
  void TearDown() override { StopCond(); }

  static TzdSqlPreparedText Prepare(const std::u16string& aText) {
    return zdSqlPrepareCondition(aText, TzdSqlPrepareSite::SqlFilter);
  }
  // The condition as written, in the tree's own text form.
  static std::u16string Written(const std::u16string& aText) {
    TzdSqlPreparedText prepared = Prepare(aText);
    return zdSqlConditionWhere(prepared)->ToString();
  }
  // Simplifies until no change; aChanges counts the calls that changed.
  static std::u16string Simplified(const std::u16string& aText, int* aChanges = nullptr) {
    TzdSqlPreparedText prepared = Prepare(aText);
    TzdSqlCondExp* where = zdSqlConditionWhere(prepared);
    int changes = 0;
    while (where->Simplify()) ++changes;
    // Once settled, it stays settled.
    EXPECT_FALSE(where->Simplify()) << zdUtf16ToUtf8(aText);
    if (aChanges != nullptr) *aChanges = changes;
    return where->ToString();
  }
  // aCount terms "a = 0 OR a = 1 ...", the last repeating the first.
  static std::u16string TermsWithDuplicate(int aCount) {
    std::u16string text;
    for (int i = 0; i < aCount - 1; ++i) text += u"a = " + zdIntToStr(i) + u" OR ";
    return text + u"a = 0";
  }
};

struct TSimplifyCase {
  const char16_t* Written;
  const char16_t* Expected;  // nullptr: left as written
};

TEST_F(SqlSimplifyTest, RewritesToAnOrOfAndsOfComparisons) {
  const TSimplifyCase cases[] = {
      // Distribution: the new terms go after the terms before.
      {u"(a = 1 OR b = 2) AND c = 3", u"a = 1 AND c = 3 OR b = 2 AND c = 3"},
      {u"d = 4 OR (a = 1 OR b = 2) AND c = 3", u"d = 4 OR a = 1 AND c = 3 OR b = 2 AND c = 3"},
      {u"(a = 1 AND b = 2) AND c = 3", u"a = 1 AND b = 2 AND c = 3"},
      {u"c = 3 AND (a = 1 AND b = 2)", u"a = 1 AND b = 2 AND c = 3"},
      // Duplicates keep the first; absorption keeps the shorter term.
      {u"a = 1 AND a = 1", u"a = 1"},
      {u"a = 1 OR b = 2 OR a = 1", u"a = 1 OR b = 2"},
      {u"a = 1 OR a = 1 AND b = 2", u"a = 1"},
      {u"a = 1 AND b = 2 OR a = 1 AND b = 2 AND c = 3", u"a = 1 AND b = 2"},
      // NOT moves inward and into the operator.
      {u"NOT (NOT a = 1)", u"a = 1"},
      {u"NOT (a < 1)", u"a >= 1"},
      {u"NOT a = 1", u"a <> 1"},
      // BETWEEN splits only when it means x BETWEEN lo AND hi and x gives
      // the same value twice within a row.
      {u"x BETWEEN 1 AND 5", u"x >= 1 AND x <= 5"},
      {u"NOT x NOT BETWEEN 1 AND 5", u"x >= 1 AND x <= 5"},
      {u"NOT x BETWEEN 1 AND 5", nullptr},
      {u"x NOT BETWEEN 1 AND 5", nullptr},
      {u"RAND() BETWEEN 0 AND 1", nullptr},
      {u"ABS(x) BETWEEN 0 AND 1", nullptr},
      // Conditions inside a predicate's operands are simplified too.
      {u"((a = 1 OR b = 2) AND c = 3) = TRUE", u"(a = 1 AND c = 3 OR b = 2 AND c = 3) = TRUE"},
      {u"(NOT (NOT a = 1)) IS TRUE", u"(a = 1) IS TRUE"},
      {u"x BETWEEN 1 AND (NOT (b < 2))", u"x >= 1 AND x <= (b >= 2)"},
      // Implied comparisons: only through equalities of qualified columns.
      {u"t1.x = t2.y AND t2.y = 5", u"t1.x = t2.y AND t2.y = 5 AND t1.x = 5"},
      {u"t1.x = t2.y AND t2.y > t3.z", u"t1.x = t2.y AND t2.y > t3.z AND t1.x > t3.z"},
      {u"5 = t2.y AND t1.x = t2.y", u"5 = t2.y AND t1.x = t2.y AND t1.x = 5"},
      {u"t1.x < t2.y AND t2.y = 5", nullptr},
      {u"x = y AND y = 5", nullptr},
      {u"t1.x = t2.y AND t2.y <> 5", nullptr},
      {u"t1.x = -t2.y AND t2.y = 5", nullptr},
      {u"t1.x = t2.y AND t2.y = RAND()", nullptr},
      // A comparison already there in other letter case is not added again.
      {u"t1.x = t2.y AND t2.y = 5 AND T1.X = 5", nullptr},
      {u"t1.x = t2.y AND t2.y = 5 AND t1.x > 5",
       u"t1.x = t2.y AND t2.y = 5 AND t1.x > 5 AND t1.x = 5 AND t2.y > 5"},
  };
  for (const TSimplifyCase& c : cases) {
    std::u16string expected = Written(c.Expected != nullptr ? c.Expected : c.Written);
    EXPECT_EQ(zdUtf16ToUtf8(Simplified(c.Written)), zdUtf16ToUtf8(expected)) << zdUtf16ToUtf8(c.Written);
  }
}

TEST_F(SqlSimplifyTest, ImpliedComparisonIsAddedOnce) {
  int changes = 0;
  Simplified(u"t1.x = t2.y AND t2.y = 5", &changes);
  EXPECT_EQ(changes, 1);
}

TEST_F(SqlSimplifyTest, ThirtyTermsAreSimplifiedThirtyOneLeftAsWritten) {
  for (int count : {30, 31}) {
    TzdSqlPreparedText prepared = Prepare(TermsWithDuplicate(count));
    TzdSqlCondExp* where = zdSqlConditionWhere(prepared);
    ASSERT_EQ(where->GetCondTermCount(), count);
    EXPECT_EQ(where->Simplify(), count == 30) << count;
    EXPECT_EQ(where->GetCondTermCount(), count == 30 ? 29 : 31) << count;
  }
}

TEST_F(SqlSimplifyTest, ContainsStopsSimplificationAndRefusesAnOr) {
  {
    TzdSqlPreparedText prepared = Prepare(u"CONTAINS(idx, 'alpha') AND (a = 1 OR b = 2)");
    TzdSqlCondExp* where = zdSqlConditionWhere(prepared);
    std::u16string before = where->ToString();
    EXPECT_FALSE(where->Simplify());
    EXPECT_EQ(where->ToString(), before);
  }
  for (const char16_t* text : {u"CONTAINS(idx, 'alpha') OR a = 1", u"NOT CONTAINS(idx, 'alpha')",
                               u"CONTAINS(idx, 'alpha') AND CONTAINS(idx, 'beta')"}) {
    TzdSqlPreparedText prepared = Prepare(text);
    EXPECT_THROW(zdSqlConditionWhere(prepared)->Simplify(), EzdInternalSQLException) << zdUtf16ToUtf8(text);
  }
}

// A correlated subquery is not distributed: it would run once more per
// copy for every outer row.
TEST_F(SqlSimplifyTest, ConditionNeedingATableScanIsNotDistributed) {
  for (bool correlated : {true, false}) {
    auto exists = [correlated](TzdSqlNode* aParent) {
      auto* p = zdCreate<TzdSqlCPExists>(aParent);
      auto* select = zdCreate<TCondTestSelect>(p);
      select->Dependent = correlated;
      p->SetSubQuery(select);
      return p;
    };
    TzdSqlCondExp* exp = Cond({{{Cmp(Parenthesised({{{Cmp(Column(u"", u"a"), roEQ, Int(1))}}, {{exists}}}))},
                                {Cmp(Column(u"", u"c"), roEQ, Int(3))}}});
    while (exp->Simplify()) {
    }
    EXPECT_EQ(exp->GetCondTermCount(), correlated ? 1 : 2) << correlated;
  }
}

// NOT (a < ALL s) is a >= ANY s: the operator alone is never negated.
TEST_F(SqlSimplifyTest, QuantifiedComparisonKeepsItsNot) {
  auto* select = zdCreate<TCondTestSelect>(nullptr);
  auto quantified = [select](TzdSqlNode* aParent) {
    auto* p = static_cast<TzdSqlCPSimple*>(Cmp(Column(u"t", u"a"), roL)(aParent));
    auto* clause = zdCreate<TzdSqlAllOrAnyClause>(p);
    clause->SetAll(true);
    select->SetParent(clause);
    clause->SetSubQuery(select);
    p->SetAllOrAnyClause(clause);
    return p;
  };
  TzdSqlCondExp* exp = Cond({{{quantified, true}}});
  EXPECT_FALSE(exp->Simplify());
  EXPECT_TRUE(exp->GetCondTerm(0)->GetCondFactor(0)->GetUnaryNot());
  EXPECT_EQ(Pred<TzdSqlCPSimple>(exp)->GetRelOp(), roL);
}

// A SELECT whose table T1 is filtered by the engine itself.
class TAutoFilterSelect : public TCondTestSelect {
 public:
  using TCondTestSelect::TCondTestSelect;
  bool IsAutoFilterAlias(const std::u16string& aAlias) override { return zdSqlSameIdentifier(aAlias, u"T1"); }
};

TEST_F(SqlSimplifyTest, NothingIsDerivedOnAnAutoFilterTable) {
  TzdSqlOwned<TAutoFilterSelect> select(zdCreate<TAutoFilterSelect>(Statement.get()));
  for (const char16_t* table : {u"t1", u"t3"}) {
    // One term: table.x = t2.y AND t2.y = 5.
    TzdSqlOwned<TzdSqlCondExp> exp(Condition(select.get(), {{{Cmp(Column(table, u"x"), roEQ, Column(u"t2", u"y"))},
                                                             {Cmp(Column(u"t2", u"y"), roEQ, Int(5))}}}));
    EXPECT_EQ(exp->Simplify(), table == std::u16string(u"t3")) << zdUtf16ToUtf8(table);
    EXPECT_EQ(exp->GetCondTerm(0)->GetCondFactorCount(), table == std::u16string(u"t3") ? 3 : 2);
  }
}

// Past the budget a call changes nothing and refuses nothing: the
// condition stays as far as it got, which still means what it says.
TEST_F(SqlSimplifyTest, PastItsBudgetSimplificationStopsWithoutRefusing) {
  TzdSqlCondExp* exp = Cond({{{Cmp(Column(u"", u"a"), roEQ, Int(1))}}});
  int64_t calls = 0;
  while (calls <= kzdSqlSimplifyBudget) {
    ASSERT_FALSE(exp->Simplify());
    ++calls;
  }
  // NOT b < 2 would become b >= 2, and the duplicate would go.
  TzdSqlCondTerm* term = exp->GetCondTerm(0);
  for (int i = 0; i < 2; ++i) {
    TzdSqlCondFactor* factor = term->AddCondFactor(zdCreate<TzdSqlCondFactor>(term));
    factor->SetCondPrimary(Cmp(Column(u"", u"b"), roL, Int(2))(factor));
    factor->SetUnaryNot(true);
  }
  const std::u16string before = exp->ToString();
  EXPECT_FALSE(exp->Simplify());
  EXPECT_EQ(zdUtf16ToUtf8(exp->ToString()), zdUtf16ToUtf8(before));
}

// Thousands of AND-ed comparisons with duplicates, NOTs and BETWEENs settle
// in a few calls (each near-linear in the term), into what the rules give
// one change at a time: first occurrences in their order, NOT moved into
// the operator, BETWEEN split in place.
TEST_F(SqlSimplifyTest, ALongAndSettlesInAFewCalls) {
  const int count = 3000;
  std::u16string written, expected;
  for (int i = 0; i < count; ++i) {
    const std::u16string n = zdIntToStr(i % (count / 2));
    if (i > 0) written += u" AND ";
    if (i % 3 == 0) {
      written += u"NOT (c" + n + u" < " + n + u")";
    } else if (i % 3 == 1) {
      written += u"c" + n + u" BETWEEN 0 AND " + n;
    } else {
      written += u"c" + n + u" = " + n;
    }
    if (i >= count / 2) continue;  // the second half repeats the first
    if (i > 0) expected += u" AND ";
    if (i % 3 == 0) {
      expected += u"c" + n + u" >= " + n;
    } else if (i % 3 == 1) {
      expected += u"c" + n + u" >= 0 AND c" + n + u" <= " + n;
    } else {
      expected += u"c" + n + u" = " + n;
    }
  }
  int changes = 0;
  EXPECT_EQ(zdUtf16ToUtf8(Simplified(written, &changes)), zdUtf16ToUtf8(Written(expected)));
  EXPECT_LE(changes, 4);
}

// A chain of equalities between columns gains the comparisons they imply,
// each once, however long the chain.
TEST_F(SqlSimplifyTest, ALongChainOfEqualitiesImpliesEachComparisonOnce) {
  const int count = 40;
  std::u16string written;
  for (int i = 1; i < count; ++i) written += u"t" + zdIntToStr(i) + u".k = t" + zdIntToStr(i + 1) + u".k AND ";
  written += u"t" + zdIntToStr(count) + u".k = 7";
  TzdSqlPreparedText prepared = Prepare(written);
  TzdSqlCondExp* where = zdSqlConditionWhere(prepared);
  while (where->Simplify()) {
  }
  // Every column equals 7 and the first column; no pair of the others is
  // written out (n^2 factors for the chain), so the term stays linear.
  TzdSqlCondTerm* term = where->GetCondTerm(0);
  std::vector<std::u16string> texts;
  for (int32_t i = 0; i < term->GetCondFactorCount(); ++i) texts.push_back(term->GetCondFactor(i)->ToString());
  for (int i = 1; i <= count; ++i) {
    const std::u16string seven = Written(u"t" + zdIntToStr(i) + u".k = 7");
    EXPECT_EQ(std::count(texts.begin(), texts.end(), seven), 1) << zdUtf16ToUtf8(seven);
    if (i > 2) EXPECT_EQ(std::count(texts.begin(), texts.end(), Written(u"t" + zdIntToStr(i) + u".k = t1.k")), 1) << i;
  }
  EXPECT_LT(texts.size(), size_t(3 * count));
  std::sort(texts.begin(), texts.end());
  EXPECT_EQ(std::adjacent_find(texts.begin(), texts.end()), texts.end());
}

}  // namespace
