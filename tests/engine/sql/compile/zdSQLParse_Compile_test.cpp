#include "engine/sql/compile/zdSQLParse_Compile.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "tests/engine/sql/language/zdSQLTestTexts.h"

namespace {

class CompileTest : public ::testing::Test {
 protected:
  void SetUp() override { zdStartupUnits(zdSqlUnits()); }
  void TearDown() override { zdShutdownUnits(zdSqlUnits()); }

  // The prepared text of aText (the tree, its tokens and the text).
  static TzdSqlPreparedText Prepare(std::u16string_view aText,
                                    TzdSqlPrepareSite aSite = TzdSqlPrepareSite::Statement) {
    return zdSqlPrepareText(std::u16string(aText), aSite);
  }
  // The message aText fails with (empty when it compiles).
  static std::u16string Failure(std::u16string_view aText, TzdSqlPrepareSite aSite = TzdSqlPrepareSite::Statement) {
    try {
      Prepare(aText, aSite);
    } catch (const EzdBaseException& e) {
      return e.GetErrorString();
    }
    return {};
  }
};

std::string Text(PTokenRecord aToken) { return zdUtf16ToUtf8(TokenStr(aToken)); }

bool EndsWith(std::u16string_view aText, std::u16string_view aEnd) {
  return aText.size() >= aEnd.size() && aText.substr(aText.size() - aEnd.size()) == aEnd;
}

template <class T>
T* As(TzdSqlNode* aNode) {
  auto* node = dynamic_cast<T*>(aNode);
  EXPECT_NE(node, nullptr) << (aNode != nullptr ? zdUtf16ToUtf8(aNode->ClassName()) : std::string("nil"));
  return node;
}

// The SELECT of a statement that is a plain SELECT query.
TzdSqlSELECT* SelectOf(TzdSqlRootNode* aStatement) {
  auto* query = As<TzdSqlTableExp>(aStatement);
  if (query == nullptr || query->GetNonJoinTableExp() == nullptr) return nullptr;
  return query->GetNonJoinTableExp()->GetNonJoinTableTerm()->GetNonJoinTablePrimary()->GetSelectSt();
}

// The one predicate of a condition of one term of one factor.
TzdSqlCP* PredicateOf(TzdSqlCondExp* aCondition) {
  EXPECT_EQ(aCondition->GetCondTermCount(), 1);
  EXPECT_EQ(aCondition->GetCondTerm(0)->GetCondFactorCount(), 1);
  return aCondition->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary();
}

// The one factor of a value of one term.
TzdSqlFac* FactorOf(TzdSqlSimpleExpression* aValue) {
  EXPECT_EQ(aValue->GetTermCount(), 1);
  EXPECT_EQ(aValue->GetTerm(0)->GetFactorCount(), 1);
  return aValue->GetTerm(0)->GetFactor(0);
}

// The value of the first select item of "SELECT <item> FROM t" (a value
// alone is a comparison without operator inside a condition factor).
struct TSelected {
  TzdSqlPreparedText Prepared;
  TzdSqlSimpleExpression* Value = nullptr;
};
TSelected Selected(std::u16string_view aItem) {
  TSelected s{zdSqlPrepareText(u"SELECT " + std::u16string(aItem) + u" FROM t", TzdSqlPrepareSite::Statement)};
  TzdSqlSELECT* select = SelectOf(s.Prepared.Root->GetStatement(0));
  auto* item = static_cast<TzdSqlSelection*>(select->GetSelectionList()->GetItem(0));
  auto* condition = As<TzdSqlFacCond>(FactorOf(item->GetSimpleExpression()));
  s.Value = As<TzdSqlCPSimple>(PredicateOf(condition->GetCondExp()))->GetSimpleExp1();
  return s;
}

// The WHERE condition's one predicate.
struct TWhere {
  TzdSqlPreparedText Prepared;
  TzdSqlSELECT* Select = nullptr;
  TzdSqlCP* Predicate = nullptr;
};
TWhere Where(std::u16string_view aCondition) {
  TWhere w{zdSqlPrepareText(u"SELECT a FROM t WHERE " + std::u16string(aCondition), TzdSqlPrepareSite::Statement)};
  w.Select = SelectOf(w.Prepared.Root->GetStatement(0));
  w.Predicate = PredicateOf(w.Select->GetCondExpWhere());
  return w;
}

// ---------------------------------------------------------------------------
// The script

TEST_F(CompileTest, EmptyStatementsAddNothing) {
  const struct {
    const char16_t* Text;
    int32_t Statements;
  } cases[] = {{u"", 0},
               {u";", 0},
               {u"; ; SELECT a FROM t ; ;", 1},
               {u"SELECT a FROM t ; SELECT b FROM u", 2},
               {u"ENABLE TRIGGER ALL", 0},
               {u"DISABLE PROCEDURE p ; SELECT a FROM t", 1}};
  for (const auto& c : cases) {
    const TzdSqlPreparedText prepared = Prepare(c.Text);
    EXPECT_EQ(prepared.Root->GetStatementCount(), c.Statements) << zdUtf16ToUtf8(c.Text);
    EXPECT_EQ(prepared.Root->GetParent(), nullptr);
  }
}

TEST_F(CompileTest, ScriptOptionsSetTheBatch) {
  const TzdSqlPreparedText prepared = Prepare(u"#L + #V - #T 30 #OPT :: g :: i = 'on' #F \"f\" - SELECT a FROM t");
  TzdSqlBlock* root = prepared.Root.get();
  EXPECT_TRUE(root->GetLogging());
  EXPECT_FALSE(root->GetVerboseLogging());
  EXPECT_EQ(Text(root->GetTimeoutStr()), "30");
  EXPECT_EQ(root->GetSwitchCount(), 1);
  EXPECT_FALSE(root->FeatureEnabled(u"f", true));
  EXPECT_TRUE(root->FeatureEnabled(u"g", true));
  EXPECT_EQ(root->GetStatementCount(), 1);

  const TzdSqlPreparedText plain = Prepare(u"SELECT a FROM t");
  EXPECT_FALSE(plain.Root->GetLogging());
  EXPECT_EQ(plain.Root->GetTimeoutStr(), nullptr);
  EXPECT_EQ(plain.Root->GetSwitchCount(), 0);
}

// #B, #I and #S apply to the statement they stand before; the next one has
// the defaults (index use and simplification on, BLOB copies off).
TEST_F(CompileTest, StatementOptionsApplyToOneStatement) {
  const TzdSqlPreparedText prepared = Prepare(u"#B + #I - #S - SELECT a FROM t ; SELECT b FROM u");
  TzdSqlRootNode* first = prepared.Root->GetStatement(0);
  TzdSqlRootNode* second = prepared.Root->GetStatement(1);
  EXPECT_TRUE(first->GetCopyBlobs());
  EXPECT_FALSE(first->GetUseIndexes());
  EXPECT_FALSE(first->GetAllowSimplification());
  // The setters reach the statements nested in the query.
  EXPECT_TRUE(SelectOf(first)->GetCopyBlobs());
  EXPECT_FALSE(SelectOf(first)->GetUseIndexes());
  EXPECT_FALSE(second->GetCopyBlobs());
  EXPECT_TRUE(second->GetUseIndexes());
  EXPECT_TRUE(second->GetAllowSimplification());
}

TEST_F(CompileTest, CompoundStatementsAreBlocks) {
  const struct {
    const char16_t* Text;
    bool Atomic;
  } cases[] = {{u"BEGIN SELECT a FROM t ; SELECT b FROM u ; END", false},
               {u"BEGIN ATOMIC SELECT a FROM t ; SELECT b FROM u ; END", true},
               {u"BEGIN NOT ATOMIC SELECT a FROM t ; SELECT b FROM u ; END", false}};
  for (const auto& c : cases) {
    const TzdSqlPreparedText prepared = Prepare(c.Text);
    ASSERT_EQ(prepared.Root->GetStatementCount(), 1);
    auto* block = As<TzdSqlStatementBlock>(prepared.Root->GetStatement(0));
    EXPECT_EQ(block->GetAtomic(), c.Atomic) << zdUtf16ToUtf8(c.Text);
    ASSERT_EQ(block->GetStatementCount(), 2);
    EXPECT_EQ(block->GetStatement(1)->GetParent(), block);
    EXPECT_EQ(block->GetStatement(1)->GetOwner(), block);
  }
  const TzdSqlPreparedText nested = Prepare(u"BEGIN BEGIN ATOMIC ENABLE TRIGGER ALL ; END ; END");
  auto* inner = As<TzdSqlStatementBlock>(As<TzdSqlStatementBlock>(nested.Root->GetStatement(0))->GetStatement(0));
  EXPECT_TRUE(inner->GetAtomic());
  EXPECT_EQ(inner->GetStatementCount(), 0);
}

// ---------------------------------------------------------------------------
// Queries

TEST_F(CompileTest, SelectListAliasesAndQualifiedTables) {
  const TzdSqlPreparedText prepared = Prepare(u"SELECT a x , * FROM db.t AS y");
  TzdSqlSELECT* select = SelectOf(prepared.Root->GetStatement(0));
  ASSERT_NE(select, nullptr);
  TzdSqlSelectionList* items = select->GetSelectionList();
  ASSERT_EQ(items->GetCount(), 2);
  auto* first = As<TzdSqlSelection>(items->GetItem(0));
  EXPECT_EQ(first->GetParent(), items);
  EXPECT_EQ(Text(first->GetColumn()->GetColumnName()), "x");
  // A value in the select list is a condition in a one-factor expression.
  auto* condition = As<TzdSqlFacCond>(FactorOf(first->GetSimpleExpression()))->GetCondExp();
  auto* comparison = As<TzdSqlCPSimple>(PredicateOf(condition));
  EXPECT_EQ(comparison->GetRelOp(), roNone);
  EXPECT_EQ(comparison->GetSimpleExp1()->GetParent(), comparison);
  auto* column = As<TzdSqlFacColumn>(FactorOf(comparison->GetSimpleExp1()));
  EXPECT_EQ(Text(column->GetFieldRef()->GetFieldName()), "a");
  // "*": a field reference without names, and no alias.
  auto* star = As<TzdSqlSelection>(items->GetItem(1));
  EXPECT_EQ(star->GetColumn(), nullptr);
  TzdSqlFieldRef* all = As<TzdSqlFacColumn>(FactorOf(star->GetSimpleExpression()))->GetFieldRef();
  EXPECT_EQ(all->GetFieldName(), nullptr);
  EXPECT_EQ(all->GetTableName(), nullptr);

  ASSERT_EQ(select->GetTableRefList()->GetCount(), 1);
  auto* table = As<TzdSqlTableRef>(select->GetTableRefList()->GetItem(0));
  EXPECT_EQ(Text(table->GetDatabaseName()), "db");
  EXPECT_EQ(Text(table->GetTablename()), "t");
  EXPECT_EQ(Text(table->GetAlias()), "y");
  EXPECT_EQ(table->GetParent(), select);
  EXPECT_EQ(table->GetOwner(), select);
}

TEST_F(CompileTest, TopCountsAndStarts) {
  const TzdSqlPreparedText fixed = Prepare(u"SELECT TOP 10 PERCENT , 5 a FROM t");
  TzdSqlSELECT* select = SelectOf(fixed.Root->GetStatement(0));
  EXPECT_EQ(select->GetFixedLimitInt(), 10);
  EXPECT_TRUE(select->GetLimitPercent());
  EXPECT_EQ(select->GetFixedLimitStart(), 5);
  EXPECT_EQ(select->GetLimitIntExp(), nullptr);

  const TzdSqlPreparedText computed = Prepare(u"SELECT TOP 2 + 1 , -4 a FROM t");
  select = SelectOf(computed.Root->GetStatement(0));
  EXPECT_EQ(select->GetFixedLimitInt(), -1);
  ASSERT_NE(select->GetLimitIntExp(), nullptr);
  EXPECT_EQ(select->GetLimitIntExp()->GetTermCount(), 2);
  EXPECT_EQ(select->GetFixedLimitStart(), -1);
  ASSERT_NE(select->GetLimitStartExp(), nullptr);
  EXPECT_TRUE(FactorOf(select->GetLimitStartExp())->GetUnaryMinus());
  EXPECT_FALSE(select->GetLimitPercent());

  const TzdSqlPreparedText parameters = Prepare(u"SELECT TOP :n , ? a FROM t WHERE b = :n");
  select = SelectOf(parameters.Root->GetStatement(0));
  ASSERT_NE(select->GetLimitIntFactor(), nullptr);
  EXPECT_EQ(select->GetLimitIntFactor()->GetParmIndex(), 0);
  EXPECT_EQ(select->GetLimitStartFactor()->GetParmIndex(), 1);
  EXPECT_EQ(parameters.Root->GetParmCount(), 3);

  EXPECT_EQ(Failure(u"SELECT TOP 3000000000 a FROM t"),
            u"Error in statement: Integer literal out of range: 3000000000 at line 1, pos 12");
}

// Each further join clause moves the join built so far under a query
// expression that is the next join's first table: a chain nests to the left.
TEST_F(CompileTest, JoinChainsNestToTheLeft) {
  const TzdSqlPreparedText prepared = Prepare(u"SELECT * FROM t1 CROSS JOIN t2 LEFT JOIN t3 ON c");
  TzdSqlSELECT* select = SelectOf(prepared.Root->GetStatement(0));
  auto* from = As<TzdSqlTableRef>(select->GetTableRefList()->GetItem(0));
  TzdSqlTableExp* chain = from->GetTableExp();
  ASSERT_NE(chain, nullptr);
  EXPECT_EQ(chain->GetParent(), from);
  TzdSqlJoinTableExp* outer = chain->GetJoinTableExp();
  ASSERT_NE(outer, nullptr);
  EXPECT_EQ(outer->GetJoinType(), jtLeftOuter);
  EXPECT_EQ(Text(outer->GetTableRef2()->GetTablename()), "t3");
  ASSERT_NE(outer->GetCondExp(), nullptr);
  EXPECT_EQ(outer->GetCondExp()->GetParent(), outer);

  TzdSqlTableRef* left = outer->GetTableRef1();
  EXPECT_EQ(left->GetParent(), outer);
  TzdSqlTableExp* wrapper = left->GetTableExp();
  ASSERT_NE(wrapper, nullptr);
  EXPECT_EQ(wrapper->GetParent(), left);
  TzdSqlJoinTableExp* inner = wrapper->GetJoinTableExp();
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->GetParent(), wrapper);  // moved under the wrapper
  EXPECT_TRUE(chain->IsParentTo(inner));
  EXPECT_EQ(inner->GetJoinType(), jtCross);
  EXPECT_EQ(Text(inner->GetTableRef1()->GetTablename()), "t1");
  EXPECT_EQ(Text(inner->GetTableRef2()->GetTablename()), "t2");
  EXPECT_EQ(inner->GetCondExp(), nullptr);
}

TEST_F(CompileTest, JoinKindsAndUsing) {
  const TzdSqlPreparedText prepared =
      Prepare(u"SELECT * FROM a NATURAL RIGHT OUTER JOIN b USING ( x , y ) ( c1 , c2 )");
  auto* from = As<TzdSqlTableRef>(SelectOf(prepared.Root->GetStatement(0))->GetTableRefList()->GetItem(0));
  TzdSqlJoinTableExp* join = from->GetTableExp()->GetJoinTableExp();
  EXPECT_EQ(join->GetJoinType(), jtRightOuter);
  EXPECT_TRUE(join->GetNatural());
  ASSERT_NE(join->GetUsingList(), nullptr);
  ASSERT_EQ(join->GetUsingList()->GetCount(), 2);
  EXPECT_EQ(Text(As<TzdSqlUsingItem>(join->GetUsingList()->GetItem(1))->GetColumnName()), "y");
  ASSERT_NE(from->GetColumnList(), nullptr);
  EXPECT_EQ(Text(As<TzdSqlInsertItem>(from->GetColumnList()->GetItem(1))->GetColumnName()), "c2");

  const TzdSqlPreparedText plain = Prepare(u"SELECT * FROM a JOIN b");
  join = As<TzdSqlTableRef>(SelectOf(plain.Root->GetStatement(0))->GetTableRefList()->GetItem(0))
             ->GetTableExp()
             ->GetJoinTableExp();
  EXPECT_EQ(join->GetJoinType(), jtInner);
  EXPECT_FALSE(join->GetNatural());
  EXPECT_EQ(join->GetUsingList(), nullptr);

  // A join chain standing as a statement.
  const TzdSqlPreparedText statement = Prepare(u"t1 CROSS JOIN t2");
  EXPECT_EQ(As<TzdSqlTableExp>(statement.Root->GetStatement(0))->GetJoinTableExp()->GetJoinType(), jtCross);
}

TEST_F(CompileTest, DerivedTablesAndTableFunctions) {
  const TzdSqlPreparedText prepared =
      Prepare(u"SELECT * FROM t1 , ( SELECT b FROM t2 ) AS s ( c ) , TABLE ( db.f ( 1 , 2 ) ) x , ( a JOIN b ) j");
  TzdSqlTableRefList* from = SelectOf(prepared.Root->GetStatement(0))->GetTableRefList();
  ASSERT_EQ(from->GetCount(), 4);
  auto* derived = As<TzdSqlTableRef>(from->GetItem(1));
  EXPECT_EQ(Text(derived->GetAlias()), "s");
  EXPECT_EQ(derived->GetColumnList()->GetCount(), 1);
  ASSERT_NE(derived->GetTableExp(), nullptr);
  EXPECT_NE(derived->GetTableExp()->GetNestedTableExp(), nullptr);
  auto* function = As<TzdSqlTableRef>(from->GetItem(2));
  EXPECT_EQ(Text(function->GetDatabaseName()), "db");
  EXPECT_EQ(Text(function->GetFuncName()), "f");
  EXPECT_EQ(function->GetTablename(), nullptr);
  ASSERT_EQ(function->GetParmCount(), 2);
  EXPECT_EQ(function->GetParm(1)->GetValueExp()->GetParent(), function);
  EXPECT_EQ(Text(function->GetAlias()), "x");
  // A parenthesised join chain: the reference over its query expression
  // takes the correlation name.
  EXPECT_EQ(Text(As<TzdSqlTableRef>(from->GetItem(3))->GetAlias()), "j");
}

// A correlation name after a parenthesised query or a join chain has no
// table reference to name outside FROM.
TEST_F(CompileTest, CorrelationNamesOutsideFromAreRefused) {
  EXPECT_EQ(Failure(u"( a JOIN b ) x"),
            u"Error in statement: A correlation name is not allowed here at line 1, pos 14");
  EXPECT_EQ(Failure(u"t1 JOIN t2 ON a = b AS x"),
            u"Error in statement: A correlation name is not allowed here at line 1, pos 24");
  EXPECT_EQ(Failure(u"SELECT a FROM t WHERE UNIQUE ( ( a JOIN b ) z )"),
            u"Error in statement: A correlation name is not allowed here at line 1, pos 45");
  EXPECT_EQ(Failure(u"( a JOIN b )"), u"");
  EXPECT_EQ(Failure(u"SELECT * FROM ( a JOIN b ) x"), u"");
}

TEST_F(CompileTest, SetOperations) {
  const TzdSqlPreparedText prepared = Prepare(
      u"SELECT a FROM t UNION ALL SELECT b FROM u INTERSECT ALL SELECT c FROM v EXCEPT DISTINCT SELECT d FROM w "
      u"UNION SELECT e FROM x");
  auto* query = As<TzdSqlTableExp>(prepared.Root->GetStatement(0));
  ASSERT_EQ(query->GetSetTermCount(), 3);
  const struct {
    TzdSqlSetOp Op;
    bool All;
    int32_t Intersections;
  } expected[] = {{soUnion, true, 1}, {soExcept, false, 0}, {soUnion, false, 0}};
  for (int32_t i = 0; i < 3; ++i) {
    TzdSqlNonJoinTableTerm* term = query->GetSetTerm(i);
    EXPECT_EQ(term->GetSetOp(), expected[i].Op) << i;
    EXPECT_EQ(term->GetAll(), expected[i].All) << i;
    EXPECT_EQ(term->GetSetPrimariesCount(), expected[i].Intersections) << i;
    EXPECT_EQ(term->GetParent(), query);
  }
  EXPECT_TRUE(query->GetSetTerm(0)->GetSetPrimary(0)->GetAll());
  // Parenthesised chains of query terms.
  const TzdSqlPreparedText nested = Prepare(u"( SELECT a FROM t ) UNION ( SELECT b FROM u )");
  query = As<TzdSqlTableExp>(nested.Root->GetStatement(0));
  EXPECT_NE(query->GetNonJoinTableExp()->GetNonJoinTableTerm()->GetNonJoinTablePrimary()->GetNonJoinTableExp(),
            nullptr);
  EXPECT_EQ(query->GetSetTermCount(), 1);
}

TEST_F(CompileTest, IntoGroupHavingAndOrder) {
  const TzdSqlPreparedText prepared = Prepare(
      u"SELECT DISTINCT a INTO db.r FROM t WHERE a > 1 GROUP BY t.a COLLATE 'x' IGNORE WIDTH , b LOCALE 1036 "
      u"HAVING COUNT ( * ) > 1 ORDER BY 2 DESC NULLS LAST , t.a COLLATE 'y' IGNORE CASE IGNORE CASE , b NO NULLS");
  TzdSqlSELECT* select = SelectOf(prepared.Root->GetStatement(0));
  EXPECT_TRUE(select->GetDistinct());
  EXPECT_EQ(Text(select->GetTargetDatabase()), "db");
  EXPECT_EQ(Text(select->GetTargetTable()), "r");
  EXPECT_FALSE(select->GetInWhere());
  ASSERT_NE(select->GetCondExpHaving(), nullptr);

  TzdSqlGroupColumnList* groups = select->GetGroupColumnList();
  ASSERT_EQ(groups->GetCount(), 2);
  auto* group = As<TzdSqlGroupColumn>(groups->GetItem(0));
  EXPECT_EQ(Text(group->GetTableName()), "t");
  EXPECT_EQ(Text(group->GetFieldName()), "a");
  EXPECT_EQ(Text(group->GetCollationName()), "'x'");
  ASSERT_NE(group->GetCompareFlags(), nullptr);
  EXPECT_TRUE(group->GetCompareFlags()->GetIgnoreWidth());
  EXPECT_FALSE(group->GetCompareFlags()->GetIgnoreSymbols());
  // A collation clause always makes compare flags, even without options.
  auto* localised = As<TzdSqlGroupColumn>(groups->GetItem(1));
  EXPECT_EQ(localised->GetLocaleInt(), 1036);
  ASSERT_NE(localised->GetCompareFlags(), nullptr);
  EXPECT_FALSE(localised->GetCompareFlags()->GetIgnoreWidth());

  TzdSqlOrderList* order = select->GetOrderList();
  ASSERT_EQ(order->GetCount(), 3);
  auto* byPosition = As<TzdSqlOrderItem>(order->GetItem(0));
  EXPECT_EQ(byPosition->GetIndex(), 2);
  EXPECT_EQ(byPosition->GetColumn(), nullptr);
  EXPECT_TRUE(byPosition->GetDescending());
  EXPECT_EQ(byPosition->GetNullBehaviour(), nbBottom);
  EXPECT_EQ(byPosition->GetCompareFlags(), nullptr);
  auto* byColumn = As<TzdSqlOrderItem>(order->GetItem(1));
  EXPECT_EQ(Text(byColumn->GetColumn()->GetTableName()), "t");
  EXPECT_EQ(Text(byColumn->GetCollationName()), "'y'");
  EXPECT_TRUE(byColumn->GetIgnoreCase());
  EXPECT_FALSE(byColumn->GetDescending());
  EXPECT_EQ(byColumn->GetNullBehaviour(), nbTop);
  EXPECT_EQ(As<TzdSqlOrderItem>(order->GetItem(2))->GetNullBehaviour(), nbFilterNull);
}

// ---------------------------------------------------------------------------
// Conditions and values

TEST_F(CompileTest, ArithmeticKeepsItsOperatorsInTermsAndFactors) {
  const TSelected sum = Selected(u"a + b - c || d");
  ASSERT_EQ(sum.Value->GetTermCount(), 4);
  const TzdSqlAddOp ops[] = {aoPlus, aoPlus, aoMinus, aoConcat};
  const char* tokens[] = {nullptr, "+", "-", "||"};
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(sum.Value->GetTerm(i)->GetAddOp(), ops[i]) << i;
    if (tokens[i] == nullptr) {
      EXPECT_EQ(sum.Value->GetTerm(i)->GetAddOpTok(), nullptr);
    } else {
      EXPECT_EQ(Text(sum.Value->GetTerm(i)->GetAddOpTok()), tokens[i]);
    }
  }

  const TSelected product = Selected(u"-a * b / c");
  ASSERT_EQ(product.Value->GetTermCount(), 1);
  TzdSqlTerm* term = product.Value->GetTerm(0);
  ASSERT_EQ(term->GetFactorCount(), 3);
  EXPECT_TRUE(term->GetFactor(0)->GetUnaryMinus());
  EXPECT_EQ(term->GetFactor(0)->GetMulOpTok(), nullptr);
  EXPECT_EQ(term->GetFactor(1)->GetMulOp(), moMul);
  EXPECT_EQ(Text(term->GetFactor(1)->GetMulOpTok()), "*");
  EXPECT_FALSE(term->GetFactor(1)->GetUnaryMinus());
  EXPECT_EQ(term->GetFactor(2)->GetMulOp(), moDiv);
  EXPECT_EQ(term->GetParent(), product.Value);
  EXPECT_EQ(term->GetFactor(2)->GetParent(), term);
}

TEST_F(CompileTest, ComparisonsAgainstTheNullLiteralAreRefused) {
  EXPECT_EQ(Failure(u"SELECT a FROM t WHERE a = NULL"),
            u"Comparing against literal NULL is not allowed ( at line 1, pos 25). Use an IS NULL test instead");
  EXPECT_EQ(Failure(u"SELECT a FROM t\nWHERE b <> -NULL"),
            u"Comparing against literal NULL is not allowed ( at line 2, pos 9). Use an IS NULL test instead");
  // Only the right side is checked.
  const TWhere left = Where(u"NULL = a");
  auto* comparison = As<TzdSqlCPSimple>(left.Predicate);
  EXPECT_EQ(comparison->GetRelOp(), roEQ);
  EXPECT_EQ(Text(comparison->GetRelOpTok()), "=");
  EXPECT_NE(As<TzdSqlFacLit>(FactorOf(comparison->GetSimpleExp1())), nullptr);
  EXPECT_EQ(Failure(u"SELECT a FROM t WHERE a = NULL + 1"), u"");

  const TWhere is = Where(u"a IS NOT NULL");
  auto* test = As<TzdSqlCPIs>(is.Predicate);
  EXPECT_TRUE(test->GetUnaryNot());
  EXPECT_EQ(test->GetIsOp(), ioNull);
  EXPECT_EQ(test->GetSimpleExp()->GetParent(), test);
}

TEST_F(CompileTest, ComparisonOperatorsAndQuantifiedSubqueries) {
  const struct {
    const char16_t* Operator;
    TzdSqlRelOp RelOp;
  } cases[] = {{u"=", roEQ}, {u"<=", roLE}, {u"<", roL},           {u">", roG},
               {u">=", roGE}, {u"<>", roNE}, {u"%", roBeginsWith}, {u"%%", roDoesNotBeginWith}};
  for (const auto& c : cases) {
    const TWhere w = Where(u"a " + std::u16string(c.Operator) + u" b");
    EXPECT_EQ(As<TzdSqlCPSimple>(w.Predicate)->GetRelOp(), c.RelOp) << zdUtf16ToUtf8(c.Operator);
  }
  const TWhere all = Where(u"a > ALL ( SELECT b FROM u )");
  auto* comparison = As<TzdSqlCPSimple>(all.Predicate);
  EXPECT_EQ(comparison->GetRelOp(), roG);
  EXPECT_EQ(comparison->GetSimpleExp2(), nullptr);
  ASSERT_NE(comparison->GetAllOrAnyClause(), nullptr);
  EXPECT_TRUE(comparison->GetAllOrAnyClause()->GetAll());
  EXPECT_NE(As<TzdSqlSELECT>(comparison->GetAllOrAnyClause()->GetSubQuery()), nullptr);
  EXPECT_FALSE(As<TzdSqlCPSimple>(Where(u"a = SOME ( SELECT b FROM u )").Predicate)->GetAllOrAnyClause()->GetAll());
}

TEST_F(CompileTest, OtherPredicates) {
  const TWhere in = Where(u"x NOT IN ( 1 , 2 )");
  auto* inPredicate = As<TzdSqlCPIn>(in.Predicate);
  auto* values = As<TzdSqlInSimple>(inPredicate->GetInClause());
  EXPECT_TRUE(values->GetNegated());
  EXPECT_EQ(values->GetSimpleExpList()->GetCount(), 2);
  EXPECT_EQ(inPredicate->GetSimpleExp()->GetParent(), inPredicate);
  const TWhere subWhere = Where(u"x IN ( SELECT b FROM u )");
  auto* sub = As<TzdSqlInSub>(As<TzdSqlCPIn>(subWhere.Predicate)->GetInClause());
  EXPECT_FALSE(sub->GetNegated());
  EXPECT_NE(As<TzdSqlSELECT>(sub->GetSubQuery()), nullptr);

  const TWhere betweenWhere = Where(u"a NOT BETWEEN 1 AND 2");
  auto* between = As<TzdSqlCPBetween>(betweenWhere.Predicate);
  EXPECT_TRUE(between->GetNegated());
  EXPECT_NE(between->GetSimpleLow(), nullptr);
  EXPECT_NE(between->GetSimpleHigh(), nullptr);

  const TWhere likeWhere = Where(u"a NOT LIKE 'x%' ESCAPE '!' IGNORE CASE");
  auto* like = As<TzdSqlCPLike>(likeWhere.Predicate);
  EXPECT_TRUE(like->GetNegated());
  EXPECT_TRUE(like->GetIgnoreCase());
  EXPECT_NE(like->GetEscapeExp(), nullptr);
  EXPECT_FALSE(As<TzdSqlCPLike>(Where(u"a LIKE b").Predicate)->GetIgnoreCase());

  const TWhere matchWhere = Where(u"a MATCH UNIQUE PARTIAL ( SELECT b FROM u )");
  auto* match = As<TzdSqlCPMatch>(matchWhere.Predicate);
  EXPECT_TRUE(match->GetUnique());
  EXPECT_EQ(match->GetOption(), moPartial);
  EXPECT_EQ(As<TzdSqlCPMatch>(Where(u"a MATCH ( SELECT b FROM u )").Predicate)->GetOption(), moUnspec);

  EXPECT_NE(As<TzdSqlSELECT>(As<TzdSqlCPExists>(Where(u"EXISTS ( SELECT b FROM u )").Predicate)->GetSubQuery()),
            nullptr);
  EXPECT_NE(
      As<TzdSqlTableExp>(
          As<TzdSqlCPUnique>(Where(u"UNIQUE ( SELECT b FROM u UNION SELECT c FROM v )").Predicate)->GetSubQuery()),
      nullptr);

  const TWhere contains = Where(u"CONTAINS ( c , NOT STARTS WITH 'x' AND 'y' OR 'z' )");
  auto* fullText = As<TzdSqlCPContains>(contains.Predicate);
  EXPECT_EQ(Text(fullText->GetIndexName()), "c");
  ASSERT_EQ(fullText->GetTermCount(), 2);
  ASSERT_EQ(fullText->GetTerm(0)->GetFactorCount(), 2);
  EXPECT_TRUE(fullText->GetTerm(0)->GetFactor(0)->GetNegated());
  EXPECT_TRUE(fullText->GetTerm(0)->GetFactor(0)->GetStartsWith());
  EXPECT_FALSE(fullText->GetTerm(0)->GetFactor(1)->GetNegated());
  EXPECT_EQ(As<TzdSqlCPContains>(Where(u"CONTAINS ( c , )").Predicate)->GetTermCount(), 1);
}

// Every level of a condition is a node of its own.
TEST_F(CompileTest, ConditionLevels) {
  const TzdSqlPreparedText prepared = Prepare(u"SELECT a FROM t WHERE NOT a = 1 AND b = 2 OR c");
  TzdSqlCondExp* where = SelectOf(prepared.Root->GetStatement(0))->GetCondExpWhere();
  ASSERT_EQ(where->GetCondTermCount(), 2);
  EXPECT_EQ(where->GetCondTerm(0)->GetCondFactorCount(), 2);
  EXPECT_EQ(Text(where->GetCondTerm(0)->GetLocation()), "WHERE");
  TzdSqlCondFactor* negated = where->GetCondTerm(0)->GetCondFactor(0);
  EXPECT_TRUE(negated->GetUnaryNot());
  EXPECT_EQ(Text(negated->GetLocation()), "WHERE");
  EXPECT_FALSE(where->GetCondTerm(0)->GetCondFactor(1)->GetUnaryNot());
  EXPECT_EQ(Text(where->GetCondTerm(1)->GetLocation()), "OR");
  EXPECT_EQ(As<TzdSqlCPSimple>(where->GetCondTerm(1)->GetCondFactor(0)->GetCondPrimary())->GetRelOp(), roNone);
}

TEST_F(CompileTest, AggregatesMayNotNest) {
  EXPECT_EQ(Failure(u"SELECT SUM ( COUNT ( x ) ) FROM t"), u"Aggregate functions may not be nested");
  EXPECT_EQ(Failure(u"SELECT MAX ( 1 + ( AVG ( x ) ) ) FROM t"), u"Aggregate functions may not be nested");
  // COUNT's argument is not checked; a subquery's aggregates are its own.
  EXPECT_EQ(Failure(u"SELECT COUNT ( SUM ( x ) ) FROM t"), u"");
  EXPECT_EQ(Failure(u"SELECT SUM ( ( SELECT MAX ( b ) FROM u ) ) , MIN ( a ) FROM t"), u"");

  const TSelected star = Selected(u"COUNT ( * )");
  TzdSqlAggregate* count = As<TzdSqlFacAgg>(FactorOf(star.Value))->GetAggregate();
  EXPECT_EQ(count->GetAgFunction(), agCount);
  EXPECT_EQ(count->GetSimpleExpression(), nullptr);
  const TSelected distinct = Selected(u"LIST ( DISTINCT a )");
  TzdSqlAggregate* list = As<TzdSqlFacAgg>(FactorOf(distinct.Value))->GetAggregate();
  EXPECT_EQ(list->GetAgFunction(), agList);
  EXPECT_TRUE(list->GetDistinct());
  EXPECT_EQ(list->GetSimpleExpression()->GetParent(), list);
}

TEST_F(CompileTest, Literals) {
  const TSelected strings = Selected(u"'ab' 'cd'");
  auto* text = As<TzdSQLStringLiteral>(As<TzdSqlFacLit>(FactorOf(strings.Value))->GetLiteral());
  ASSERT_EQ(text->GetValues().size(), 2u);
  EXPECT_EQ(Text(text->GetValues()[1]), "'cd'");
  EXPECT_FALSE(text->GetIsUnicode());
  const TSelected national = Selected(u"N'x'");
  EXPECT_TRUE(As<TzdSQLStringLiteral>(As<TzdSqlFacLit>(FactorOf(national.Value))->GetLiteral())->GetIsUnicode());

  auto literalOf = [](const TSelected& aSelected) {
    return As<TzdSqlFacLit>(FactorOf(aSelected.Value))->GetLiteral();
  };
  EXPECT_EQ(As<TzdSqlIntegerLiteral>(literalOf(Selected(u"9000000000")))->GetValue(), 9000000000);
  EXPECT_EQ(Text(As<TzdSqlFloatLiteral>(literalOf(Selected(u"1.5e3")))->GetValueToken()), "1.5e3");
  EXPECT_TRUE(As<TzdSqlBooleanLiteral>(literalOf(Selected(u"TRUE")))->GetValue().AsBoolean());
  EXPECT_TRUE(As<TzdSqlBooleanLiteral>(literalOf(Selected(u"UNKNOWN")))->GetValue().IsNull());
  EXPECT_EQ(Text(As<TzdSqlDateLiteral>(literalOf(Selected(u"DATE '2024-03-05'")))->GetValueToken()), "'2024-03-05'");
  EXPECT_NE(As<TzdSqlTimeLiteral>(literalOf(Selected(u"TIME '13:07:09'"))), nullptr);
  EXPECT_NE(As<TzdSqlTimestampLiteral>(literalOf(Selected(u"TIMESTAMP '2024-03-05 13:07:09'"))), nullptr);
  EXPECT_NE(As<TzdSqlGuidLiteral>(literalOf(Selected(u"GUID '{0}'"))), nullptr);
  EXPECT_EQ(As<TzdSqlBlobLiteral>(literalOf(Selected(u"X 'FF' '00'")))->GetValueNewFormatList().size(), 2u);
  EXPECT_EQ(Text(As<TzdSqlBlobLiteral>(literalOf(Selected(u"[FF]")))->GetValueOldFormat()), "[FF]");
  EXPECT_EQ(Text(As<TzdSqlUnicodeLiteral>(literalOf(Selected(u"U & 'abc' UESCAPE '!'")))->GetEscape()), "'!'");
  EXPECT_NE(As<TzdSqlNullLiteral>(literalOf(Selected(u"NULL"))), nullptr);

  const TSelected intervalSelected = Selected(u"INTERVAL - '1' DAY TO HOUR");
  auto* interval = As<TzdSqlIntervalLiteral>(literalOf(intervalSelected));
  EXPECT_TRUE(interval->GetNegated());
  EXPECT_EQ(interval->GetStartDef(), iDay);
  EXPECT_EQ(interval->GetEndDef(), iHour);
  EXPECT_EQ(interval->GetFactor(), nullptr);
  const TSelected parameter = Selected(u"INTERVAL ? SECOND");
  auto* byParameter = As<TzdSqlIntervalLiteral>(literalOf(parameter));
  ASSERT_NE(byParameter->GetFactor(), nullptr);
  EXPECT_EQ(byParameter->GetEndDef(), iUnspec);
  EXPECT_EQ(parameter.Prepared.Root->GetParmCount(), 1);
}

TEST_F(CompileTest, ColumnReferencesAndCalls) {
  const TSelected three = Selected(u"db.t.c");
  TzdSqlFieldRef* reference = As<TzdSqlFacColumn>(FactorOf(three.Value))->GetFieldRef();
  EXPECT_EQ(Text(reference->GetDatabaseName()), "db");
  EXPECT_EQ(Text(reference->GetTableName()), "t");
  EXPECT_EQ(Text(reference->GetFieldName()), "c");
  const TSelected all = Selected(u"t.*");
  reference = As<TzdSqlFacColumn>(FactorOf(all.Value))->GetFieldRef();
  EXPECT_EQ(Text(reference->GetTableName()), "t");
  EXPECT_EQ(reference->GetFieldName(), nullptr);
  const TSelected call = Selected(u"UPPER ( a , 'x' )");
  reference = As<TzdSqlFacColumn>(FactorOf(call.Value))->GetFieldRef();
  EXPECT_EQ(Text(reference->GetFieldName()), "UPPER");
  ASSERT_EQ(reference->GetArgCount(), 2);
  EXPECT_EQ(reference->GetArg(1)->GetParent(), reference);
}

TEST_F(CompileTest, SpecialFunctions) {
  auto functionOf = [](const TSelected& aSelected) {
    return As<TzdSqlFacFunc>(FactorOf(aSelected.Value))->GetScalarFunc();
  };
  const TSelected searched = Selected(u"CASE WHEN a = 1 THEN NULL WHEN b THEN 2 ELSE NULL END");
  auto* caseNode = As<TzdSqlsfCase>(functionOf(searched));
  EXPECT_EQ(caseNode->GetCaseOperand(), nullptr);
  ASSERT_EQ(caseNode->GetWhenClauseList()->GetCount(), 2);
  EXPECT_EQ(As<TzdSqlWhenClause>(caseNode->GetWhenClauseList()->GetItem(0))->GetThenExp(), nullptr);
  EXPECT_NE(As<TzdSqlWhenClause>(caseNode->GetWhenClauseList()->GetItem(1))->GetThenExp(), nullptr);
  EXPECT_EQ(caseNode->GetElseExp(), nullptr);
  const TSelected simple = Selected(u"CASE a WHEN 1 THEN 'x' ELSE 'y' END");
  caseNode = As<TzdSqlsfCase>(functionOf(simple));
  EXPECT_NE(caseNode->GetCaseOperand(), nullptr);
  EXPECT_EQ(caseNode->GetSimpleWhenClauseList()->GetCount(), 1);
  EXPECT_EQ(caseNode->GetWhenClauseList(), nullptr);
  EXPECT_NE(caseNode->GetElseExp(), nullptr);

  const TSelected cast = Selected(u"CAST ( NULL AS NCHAR VARYING ( 5 ) COLLATE 'fr' IGNORE SYMBOLS )");
  auto* castNode = As<TzdSqlsfCast>(functionOf(cast));
  EXPECT_EQ(castNode->GetExp(), nullptr);
  EXPECT_EQ(Text(castNode->GetLocation()), "(");
  EXPECT_EQ(castNode->GetDataType(), zdtWideString);
  EXPECT_EQ(castNode->GetSize(), 5);
  EXPECT_EQ(castNode->GetDecimalPlaces(), 0);
  EXPECT_EQ(Text(castNode->GetCollationName()), "'fr'");
  ASSERT_NE(castNode->GetCompareFlags(), nullptr);
  EXPECT_TRUE(castNode->GetCompareFlags()->GetIgnoreSymbols());

  const TSelected substring = Selected(u"SUBSTRING ( a FROM 1 USING OCTETS )");
  auto* part = As<TzdSqlsfSubString>(functionOf(substring));
  EXPECT_EQ(part->GetArg3(), nullptr);
  EXPECT_EQ(part->GetPositionUnits(), clruBytes);
  const TSelected trim = Selected(u"TRIM ( x )");
  auto* trimNode = As<TzdSqlsfTrim>(functionOf(trim));
  EXPECT_NE(trimNode->GetArg1(), nullptr);
  EXPECT_EQ(trimNode->GetArg2(), nullptr);
  EXPECT_EQ(trimNode->GetLTB(), ltbBoth);
  EXPECT_EQ(As<TzdSqlsfTrim>(functionOf(Selected(u"TRIM ( LEADING FROM x )")))->GetLTB(), ltbLeading);
  EXPECT_EQ(As<TzdSqlsfExtract>(functionOf(Selected(u"EXTRACT ( MONTH FROM d )")))->GetXDef(), iMonth);
  EXPECT_EQ(As<TzdSqlsfCoalesce>(functionOf(Selected(u"COALESCE ( a , b , c )")))->GetArgCount(), 3);
  EXPECT_NE(As<TzdSqlsfNullIf>(functionOf(Selected(u"NULLIF ( a , b )")))->GetArg2(), nullptr);
  EXPECT_EQ(As<TzdSqlsfPosition>(functionOf(Selected(u"POSITION ( a IN b )")))->GetResultUnit(), clruCharCount);
  EXPECT_EQ(As<TzdSqlsfCharLen>(functionOf(Selected(u"CHAR_LENGTH ( a USING OCTETS )")))->GetResultUnit(),
            clruBytes);
  EXPECT_NE(As<TzdSqlsfOctetLen>(functionOf(Selected(u"OCTET_LENGTH ( a )"))), nullptr);
  EXPECT_NE(As<TzdSqlsfSystemRow>(functionOf(Selected(u"SYSTEM_ROW#"))), nullptr);
}

TEST_F(CompileTest, CastTypes) {
  const struct {
    const char16_t* Type;
    TzdFieldType FieldType;
    int32_t Size;
    int32_t Decimals;
  } cases[] = {
      {u"VARCHAR", zdtNullString, 1, 0},   {u"CHAR ( 10 )", zdtNullString, 10, 1},
      {u"CHAR VARYING ( 10 )", zdtNullString, 10, 0}, {u"DECIMAL", zdtBCD, 16, 0},
      {u"DECIMAL ( 10 , 2 )", zdtBCD, 10, 2}, {u"MONEY", zdtCurrency, 16, 4},
      {u"FLOAT ( 7 )", zdtSingle, 0, 7},    {u"TEXT ( 100 )", zdtBlobMemo, 0, 0},
      {u"NATIONAL CHAR ( 3 )", zdtWideString, 3, 1}, {u"NSINGLECHAR", zdtWideChar, 1, 1},
      {u"BYTEARRAY ( 8 )", zdtByteArray, 8, 0}, {u"DOUBLE PRECISION", zdtDouble, 0, 0},
      {u"BINARY LARGE OBJECT", zdtBlob, 0, 0}, {u"TIMESTAMP", zdtDateTime, 0, 0},
      {u"GUID", zdtGuid, 0, 0},              {u"AUTOINC ( 100 , 10 )", zdtAutoInc, 0, 0},
  };
  for (const auto& c : cases) {
    const TSelected cast = Selected(u"CAST ( a AS " + std::u16string(c.Type) + u" )");
    auto* node = As<TzdSqlsfCast>(As<TzdSqlFacFunc>(FactorOf(cast.Value))->GetScalarFunc());
    EXPECT_EQ(node->GetDataType(), c.FieldType) << zdUtf16ToUtf8(c.Type);
    EXPECT_EQ(node->GetSize(), c.Size) << zdUtf16ToUtf8(c.Type);
    EXPECT_EQ(node->GetDecimalPlaces(), c.Decimals) << zdUtf16ToUtf8(c.Type);
    EXPECT_EQ(node->GetCompareFlags(), nullptr);
  }
  const TSelected codepage = Selected(u"CAST ( a AS VARCHAR ( 4 ) CODEPAGE 1252 )");
  EXPECT_EQ(As<TzdSqlsfCast>(As<TzdSqlFacFunc>(FactorOf(codepage.Value))->GetScalarFunc())->GetCodepage(), 1252);
}

// "?" and ":name" are numbered 0, 1, 2 ... in the order they are made, in
// the whole batch; a name is not kept.
TEST_F(CompileTest, ParametersAreNumberedByPosition) {
  const TzdSqlPreparedText prepared =
      Prepare(u"SELECT a FROM t WHERE a = :p AND b = ? AND c = :p ; SELECT d FROM u WHERE d = ( SELECT e FROM v WHERE "
              u"e = ? )");
  EXPECT_EQ(prepared.Root->GetParmCount(), 4);
  TzdSqlCondTerm* term = SelectOf(prepared.Root->GetStatement(0))->GetCondExpWhere()->GetCondTerm(0);
  for (int32_t i = 0; i < 3; ++i) {
    auto* comparison = As<TzdSqlCPSimple>(term->GetCondFactor(i)->GetCondPrimary());
    EXPECT_EQ(As<TzdSqlFacParm>(FactorOf(comparison->GetSimpleExp2()))->GetParmIndex(), i);
  }
  // The subquery's parameter goes on with the count of the batch.
  auto* outer = As<TzdSqlCPSimple>(PredicateOf(SelectOf(prepared.Root->GetStatement(1))->GetCondExpWhere()));
  TzdSqlSELECT* inner = As<TzdSqlSELECT>(As<TzdSqlFacSub>(FactorOf(outer->GetSimpleExp2()))->GetSubQuery());
  auto* innerComparison = As<TzdSqlCPSimple>(PredicateOf(inner->GetCondExpWhere()));
  EXPECT_EQ(As<TzdSqlFacParm>(FactorOf(innerComparison->GetSimpleExp2()))->GetParmIndex(), 3);
}

// ---------------------------------------------------------------------------
// Preparing

TEST_F(CompileTest, PrepareReportsFailuresBySite) {
  EXPECT_EQ(Failure(u"SELECT a FROM t WHERE a = ]"), u"Invalid token: error at line 1 pos 26");
  EXPECT_EQ(Failure(u"]"), u"Invalid token: error at line 1 pos 1");
  const std::u16string filter = Failure(u"SELECT a FROM t WHERE", TzdSqlPrepareSite::SqlFilter);
  EXPECT_EQ(filter.rfind(u"Syntax error at line 1 pos 22: ", 0), 0u);
  EXPECT_TRUE(EndsWith(filter, u" expected: "));  // the end token has no text
  const std::u16string withFound = Failure(u"SELECT a FROM WHERE", TzdSqlPrepareSite::CheckConstraint);
  EXPECT_EQ(withFound, u"Syntax error at line 1 pos 15: '(', <identifier>, <quoted_name>, <quoted_temp_name> or TABLE "
                       u"expected: WHERE");
  EXPECT_EQ(Failure(u"SELECT a FROM WHERE", TzdSqlPrepareSite::DatabaseProxy),
            u"Syntax error at line 1 pos 15: '(', <identifier>, <quoted_name>, <quoted_temp_name> or TABLE expected");
  // Where a function could stand, the statement's message says so.
  const std::u16string statement = Failure(u"SELECT FROM t");
  EXPECT_EQ(statement.rfind(u"Syntax error at line 1 pos 8: <builtin_function>, <stored_function>, ", 0), 0u);
  EXPECT_NE(statement.find(u"SUBSTRING"), std::u16string::npos);
  EXPECT_TRUE(EndsWith(statement, u" expected: FROM"));
  const std::u16string calculator = Failure(u"SELECT FROM t", TzdSqlPrepareSite::ColumnCalculator);
  EXPECT_EQ(calculator.find(u"<builtin_function>"), std::u16string::npos);
  EXPECT_TRUE(EndsWith(calculator, u" expected"));
}

// A text nested deeper than the recogniser's frames says so, at the token
// it had reached (the "a" inside the 30th pair of parentheses), for every
// site.
TEST_F(CompileTest, NestingTooDeepIsNoSyntaxError) {
  std::u16string text = u"SELECT a FROM t WHERE ";
  for (int i = 0; i < 30; ++i) text += u"( ";
  text += u"a = 1";
  for (int i = 0; i < 30; ++i) text += u" )";
  EXPECT_EQ(Failure(text), u"Statement is nested too deeply at line 1 pos 83");
  EXPECT_EQ(Failure(text, TzdSqlPrepareSite::ExecuteImmediate), u"Statement is nested too deeply at line 1 pos 83");
}

// The parser frees a tree it still holds; a failed compile leaves none.
TEST_F(CompileTest, TheParserHoldsTheTreeUntilItIsTaken) {
  std::unique_ptr<TTokenList> tokens;
  const std::u16string text = u"SELECT a FROM t ; SELECT SUM ( MAX ( a ) ) FROM t";
  ASSERT_TRUE(TzdSQLTokenizer().Tokenize(text, tokens));
  {
    TzdSQLParser parser(tokens.get());
    ASSERT_TRUE(parser.Parse());
    EXPECT_THROW(parser.Compile(), EzdInternalSQLException);
    EXPECT_EQ(parser.GetRootNode(), nullptr);
  }
  const std::u16string good = u"SELECT a FROM t";
  ASSERT_TRUE(TzdSQLTokenizer().Tokenize(good, tokens));
  TzdSQLParser parser(tokens.get());
  ASSERT_TRUE(parser.Parse());
  parser.Compile();
  ASSERT_NE(parser.GetRootNode(), nullptr);
  EXPECT_EQ(parser.GetCodePtr(), parser.GetParseCodeEnd());
  EXPECT_EQ(parser.GetTokenPtr(), tokens->GetTokenCount());
  TzdSqlOwned<TzdSqlBlock> root = parser.TakeRootNode();
  EXPECT_EQ(parser.GetRootNode(), nullptr);
  EXPECT_EQ(root->GetStatementCount(), 1);
}

// The left-deep tree of the longest join chain is built and freed on a
// thread's stack like an engine thread's.
TEST_F(CompileTest, TheLongestJoinChainCompilesAndFrees) {
  std::u16string text = u"SELECT * FROM t";
  for (int i = 0; i < 4096; ++i) text += u" JOIN t ON a = b";
  std::u16string failure = u"not run";
  int32_t depth = 0;
  std::thread worker([&] {
    try {
      TzdSqlPreparedText prepared = zdSqlPrepareText(text, TzdSqlPrepareSite::Statement);
      auto* from = As<TzdSqlTableRef>(SelectOf(prepared.Root->GetStatement(0))->GetTableRefList()->GetItem(0));
      for (TzdSqlJoinTableExp* join = from->GetTableExp()->GetJoinTableExp(); join != nullptr;) {
        ++depth;
        TzdSqlTableExp* inner = join->GetTableRef1()->GetTableExp();
        join = inner != nullptr ? inner->GetJoinTableExp() : nullptr;
      }
      failure.clear();
    } catch (const EzdBaseException& e) {
      failure = e.GetErrorString();
    }
  });
  worker.join();
  EXPECT_EQ(failure, u"");
  EXPECT_EQ(depth, 4096);
}

// The application's statements and the statements of the generated scripts
// all compile (a generated comparison with NULL is refused as it should).
TEST_F(CompileTest, TheSharedTextsCompile) {
  for (const std::u16string& statement : zd_test::ApplicationStatements()) {
    EXPECT_EQ(Failure(statement), u"") << zdUtf16ToUtf8(statement);
  }
  const std::u16string script = zd_test::GeneratedScript(20000);
  int32_t statements = 0;
  for (size_t start = 0; start < script.size();) {
    size_t end = script.find(u";\n", start);
    if (end == std::u16string::npos) end = script.size();
    const std::u16string statement = script.substr(start, end - start);
    start = end + 2;
    if (statement.empty()) continue;
    ++statements;
    const bool againstNull = statement.find(u"= NULL") != std::u16string::npos ||
                             statement.find(u"<> NULL") != std::u16string::npos;
    const std::u16string failure = Failure(statement);
    if (againstNull) {
      EXPECT_EQ(failure.rfind(u"Comparing against literal NULL is not allowed", 0), 0u) << zdUtf16ToUtf8(statement);
    } else {
      EXPECT_EQ(failure, u"") << zdUtf16ToUtf8(statement);
    }
  }
  EXPECT_GT(statements, 50);
}

}  // namespace
