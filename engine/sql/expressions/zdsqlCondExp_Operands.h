// The questions the predicates ask of their operands (part of the
// expression unit zdsqlCondExp): is a value expression a column, a bound
// field, a literal, the NULL literal; which tables and names it refers to;
// whether it is deterministic. A question about a single column holds only
// for an expression of one term of one factor; the questions about tables
// hold when any column reference below the node answers them.
//
// They read the expression's structure (terms, factors, column references,
// literals) and never evaluate anything; a column reference is read from
// its form, never bound. Where a factor's own answer needs no binding of
// that factor (literals, functions with their own syntax, conditions),
// they ask it.
#pragma once

#include <string>

#include "engine/sql/core/zdsqlBase_Nodes.h"

class TzdSqlFac;
class TzdSqlFieldRef;
class TzdSqlSimpleExpression;
class TzdSqlTableProxy;
class TzdStringList;

// The one factor of an expression of one term of one factor, else nil.
TzdSqlFac* zdSqlOperandFactor(TzdSqlSimpleExpression* aExpr);
// The column reference of a lone column factor (not a function call), else
// nil.
TzdSqlFieldRef* zdSqlOperandColumnRef(TzdSqlSimpleExpression* aExpr);
// A lone column: its table qualifier (empty without one) and name.
bool zdSqlOperandIsColumn(TzdSqlSimpleExpression* aExpr, std::u16string& aTableName, std::u16string& aColumnName);
// A lone column without a unary minus, bound to a field: that field.
TzdSqlFieldProxy* zdSqlOperandField(TzdSqlSimpleExpression* aExpr);
// A plain field of aTable (compared with case: aSameCase true).
bool zdSqlOperandIsFieldFrom(TzdSqlSimpleExpression* aExpr, TzdSqlContext* aContext, TzdSqlTableProxy* aTable,
                             TzdSqlFieldProxy*& aFieldReferenced, bool& aSameCase);
// A lone literal (the NULL literal included).
bool zdSqlOperandIsLiteral(TzdSqlSimpleExpression* aExpr);
bool zdSqlOperandIsNullLiteral(TzdSqlSimpleExpression* aExpr);
// A lone parameter.
bool zdSqlOperandIsParameter(TzdSqlSimpleExpression* aExpr);
// Every literal below aExpr is matched to aExpectedType (a text literal
// becomes a date where a date is expected), every condition factor too.
void zdSqlOperandMatchType(TzdSqlSimpleExpression* aExpr, TzdSqlContext* aContext, TzdFieldType aExpectedType);
// A column below aNode is bound to a field of aTable, or a subquery below
// it depends on aTable.
bool zdSqlOperandDependsOn(TzdSqlNode* aNode, TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
// A column below aNode is qualified with aTableName (and named
// aColumnName, when given), or a statement below it refers to the table.
bool zdSqlOperandRefersTo(TzdSqlNode* aNode, const std::u16string& aTableName, const std::u16string* aColumnName);
// A column below aNode names a local variable of aContext.
bool zdSqlOperandRefersToContextVars(TzdSqlNode* aNode, TzdSqlContext* aContext);
// A subquery below aNode is correlated.
bool zdSqlOperandIsCorrelated(TzdSqlNode* aNode, TzdSqlContext* aContext);
// Every factor is: a column reference (read from its form, never bound)
// only within the row and a call through a reference never; every other
// factor by its own answer (literals and parameters are, aggregates and
// subqueries are not, conditions and functions with their own syntax ask
// their parts).
bool zdSqlOperandIsDeterministic(TzdSqlSimpleExpression* aExpr, TzdSqlContext* aContext, bool aWithinRow);
// Every column below aNode is qualified; those qualified with aAliasName
// add their names to aQualRefList.
bool zdSqlOperandAllQualified(TzdSqlNode* aNode, const std::u16string& aAliasName, TzdStringList& aQualRefList);
// The pad flags of a comparison aLeft op aRight (aRight may be nil): a
// side with decimals is a padded fixed-width text whose trailing blanks do
// not count; a literal compares like the value it meets.
void zdSqlOperandPadFlags(TzdSqlSimpleExpression* aLeft, TzdSqlSimpleExpression* aRight, TzdSqlContext* aContext,
                          bool& aPadLeft, bool& aPadRight);
// Unbinds a subquery on every path out of a check that bound it.
class TzdSqlUnbindGuard {
 public:
  explicit TzdSqlUnbindGuard(TzdSqlRootNode* aRoot) : FRoot(aRoot) {}
  ~TzdSqlUnbindGuard() {
    if (FRoot != nullptr) FRoot->Unbind();
  }
  TzdSqlUnbindGuard(const TzdSqlUnbindGuard&) = delete;
  TzdSqlUnbindGuard& operator=(const TzdSqlUnbindGuard&) = delete;

 private:
  TzdSqlRootNode* FRoot;
};

// Identifiers are compared regardless of letter case.
bool zdSqlSameIdentifier(const std::u16string& a, const std::u16string& b);
