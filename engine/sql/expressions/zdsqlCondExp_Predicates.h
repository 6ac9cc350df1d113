// The comparison, BETWEEN, IN, IS, EXISTS and UNIQUE predicates (part of
// the expression unit zdsqlCondExp): type checks, three-valued evaluation,
// constant caching, the relations they report to the planner, the filter
// check, copies, text and stream forms. Subqueries are SELECT or
// query-expression nodes of the query units, held as nodes and reached
// through IzdSqlSubQuery, which those nodes implement.
//
// What the predicates keep true, and why:
// - Values are compared by the one comparison module (zdSqlEvalRelOp) with
//   the operands' locales and pad flags, resolved once at the type check.
//   BETWEEN and the IN value list use it too, so x BETWEEN a AND b and
//   x NOT BETWEEN a AND b can never both be True, and the split form that
//   simplification makes of BETWEEN agrees with the unsplit one.
// - The operand type rule is not symmetric: the right-hand type decides
//   which left-hand types may meet it; the session options
//   "NONSTRICTASSIGNMENT" and "EXTENDED_DATETIME_COMPATIBLE" count only
//   when they read exactly "1" and only for a statement with a database.
// - Unbind returns a predicate to its unbound state: the type check runs
//   again, and no locale, pad flag, native comparer or bound field of the
//   old binding survives (the old table proxies and their locale
//   descriptors may be gone).
// - b IS NOT TRUE and b IS NOT FALSE report no relation to the planner:
//   both accept the rows where b is NULL, which no index range on b = FALSE
//   (or = TRUE) would read.
// - The filter checks that bind a subquery or run a type check answer
//   False for an engine exception only; anything else (out of memory, a
//   failed assertion of the runtime) passes through.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

class TzdSqlNativeComparer;

// The comparison operators; roNone: a value expression alone.
enum TzdSqlRelOp : uint8_t {
  roNone,
  roEQ,
  roLE,
  roL,
  roG,
  roGE,
  roNE,
  roBeginsWith,
  roDoesNotBeginWith,
  roInList,
  roNotInList
};
enum TzdSqlIsOp : uint8_t { ioNull, ioTrue, ioFalse, ioUnknown };

// NOT x op y is x op' y.
TzdSqlRelOp zdSqlNegateRelOp(TzdSqlRelOp aOp);
// x op y is y op' x; roNone when the relation cannot be reversed.
TzdSqlRelOp zdSqlMirrorRelOp(TzdSqlRelOp aOp);
// "=", "<=", "<", ">", ">=", "<>", "%", "%%", "IN", "NOTIN"; empty for
// roNone.
const char16_t* zdSqlRelOpText(TzdSqlRelOp aOp);

// What UNIQUE needs of a query expression that is not a single SELECT
// (a set operation, a parenthesised query): the query expression node
// implements it.
class IzdSqlQueryRows {
 public:
  // No two result rows are equal.
  virtual bool CheckNoDups(TzdSqlContext* aContext) = 0;
  // The query refers to a column of aTable (an outer reference).
  virtual bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) = 0;

 protected:
  ~IzdSqlQueryRows() = default;
};

// What the subquery predicates need of a query. The SELECT node implements
// it; a predicate whose subquery does not (and, for UNIQUE, is no query
// expression either) fails an internal consistency check.
class IzdSqlSubQuery {
 public:
  // EXISTS: the query yields a row for the current outer row.
  virtual bool CheckNonEmpty(TzdSqlContext* aContext) = 0;
  // UNIQUE: no two result rows are equal.
  virtual bool CheckNoDups(TzdSqlContext* aContext) = 0;
  // IN: aValue (not NULL) is among the values of the one visible column.
  virtual bool CheckForValue(TzdSqlContext* aContext, const TzdVariant& aValue, bool aPadSpace) = 0;
  // ALL / ANY: aValue aRelOp every / some value of the first visible
  // column; aResult a Boolean, NULL, or Empty for a NULL aValue.
  virtual void CheckAllValues(TzdSqlContext* aContext, TzdSqlRelOp aRelOp, const TzdVariant& aValue,
                              TzdVariant& aResult) = 0;
  virtual void CheckAnyValue(TzdSqlContext* aContext, TzdSqlRelOp aRelOp, const TzdVariant& aValue,
                             TzdVariant& aResult) = 0;
  // The result column (all of them with aAllowMultiple) fits aExpectedType.
  virtual void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType, bool aAllowMultiple) = 0;
  // The query refers to a column of aTable (an outer reference).
  virtual bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) = 0;
  // Correlated to an outer row (valid once bound).
  virtual bool IsDependent() = 0;
  // The WHERE condition, nil without one.
  virtual TzdSqlCondExp* GetWhere() = 0;
  // The number of visible result columns and the type of the first (valid
  // once bound).
  virtual int32_t GetResultColumnCount(TzdSqlContext* aContext) = 0;
  virtual TzdFieldType GetResultFieldType(TzdSqlContext* aContext) = 0;
  virtual bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) = 0;
  // A scalar subquery: the first column of the only row, NULL without a
  // row (a query that cannot serve as one raises).
  virtual void GetScalarValue(TzdSqlContext* aContext, TzdVariant& aResult);
  // The locale of the first visible result column, nil when none.
  virtual TzdLocaleDescriptor* GetResultLocaleDesc(TzdSqlContext*) { return nullptr; }
  // The query reads one named table and gives one of its plain columns,
  // with nothing that narrows, groups or renames the rows: the table's
  // written database qualifier, its name and the column's name. An IN over
  // such a query may become a join with the distinct values of the column.
  virtual bool IsSingleColumnSource(std::u16string& /*aDatabase*/, std::u16string& /*aTable*/,
                                    std::u16string& /*aColumn*/) {
    return false;
  }

 protected:
  ~IzdSqlSubQuery() = default;
};

// aNode as a query (an internal consistency check when it is none).
IzdSqlSubQuery* zdSqlSubQueryOf(TzdSqlNode* aNode);

// ---------------------------------------------------------------------------
// Comparison

// ALL or ANY (SOME) with its subquery (a SELECT).
class TzdSqlAllOrAnyClause : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlAllOrAnyClause, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  bool GetAll() const { return FAll; }
  void SetAll(bool aValue) { FAll = aValue; }
  TzdSqlNode* GetSubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TzdSqlNode* aValue) { FSubQuery.reset(aValue); }

  // aValue aRelOp ALL / ANY of the subquery: True, False or NULL.
  void CheckValue(TzdSqlContext* aContext, TzdSqlRelOp aRelOp, const TzdVariant& aValue, TzdVariant& aResult);
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType);
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
  bool Simplify();
  void Unbind();

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  TzdSqlNodePtr FSubQuery;
  bool FAll = false;
};

// A comparison, a quantified comparison, or a value expression alone.
class TzdSqlCPSimple final : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPSimple, TzdSqlCP)
  explicit TzdSqlCPSimple(TzdSqlNode* aParent);
  ~TzdSqlCPSimple() override;

  TzdSqlSimpleExpression* GetSimpleExp1() const { return FSimpleExp1.get(); }
  void SetSimpleExp1(TzdSqlSimpleExpression* aValue) { FSimpleExp1.reset(aValue); }
  TzdSqlSimpleExpression* GetSimpleExp2() const { return FSimpleExp2.get(); }
  void SetSimpleExp2(TzdSqlSimpleExpression* aValue) { FSimpleExp2.reset(aValue); }
  TzdSqlRelOp GetRelOp() const { return FRelOp; }
  void SetRelOp(TzdSqlRelOp aValue) { FRelOp = aValue; }
  PTokenRecord GetRelOpTok() const { return FRelOpTok; }
  void SetRelOpTok(PTokenRecord aToken) { FRelOpTok = aToken; }
  TzdSqlAllOrAnyClause* GetAllOrAnyClause() const { return FAllOrAnyClause.get(); }
  void SetAllOrAnyClause(TzdSqlAllOrAnyClause* aValue) { FAllOrAnyClause.reset(aValue); }
  // A native comparer is in use (two plain fields of one type).
  bool HasNativeComparer() const { return NativeComparer != nullptr; }
  // The position text of the operator (" at line %d, pos %d"), or empty.
  std::u16string RelopLoc();

  void TypeCheck(TzdSqlContext* aContext) override;
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  void CheckIfStatic(TzdSqlContext* aContext) override;
  bool IsBoolean(TzdSqlContext* aContext) override;
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  int32_t GetSize(TzdSqlContext* aContext) override;
  int32_t GetDecimals(TzdSqlContext* aContext) override;
  std::u16string GetTitle(bool aQualified) override;
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override;
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) override;
  bool IsBareExpression() override { return FRelOp == roNone; }
  bool IsAggregate(bool aStrict) override;
  TzdSqlCPContains* GetContainsPrimary() override;

  bool IsRelationTo(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                    TzdSqlRelOp& aOperator, TzdSqlNode*& aArgExpression, bool& aSameCase, bool& aIsNullTest,
                    bool aRaiseExceptions) override;
  bool IsRelationOnlyTo(const std::u16string& aTableName) override;
  bool IsSimpleRelationBetween(TzdSqlContext* aContext, TzdSqlTableProxy* aTable1, TzdSqlTableProxy* aTable2,
                               TzdSqlFieldProxy*& aT1Col, TzdSqlFieldProxy*& aT2Col,
                               bool aUpperLowerAccepted) override;
  bool IsConstantFilterOnName(const std::u16string& aTableName) override;
  bool IsConstantFilterOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable1) override;
  bool IsNonNullFilterOn(const std::u16string& aTableName) override;
  // An equality of two plain columns, one qualified with aMasterTable
  // (and named aColumnName, when that is given): aColumnName := that
  // column's name, aCorrelatedColumn := the other's; the other's qualifier
  // in aCorrelatedTable (empty when it has none).
  bool IsCorrelationTo(const std::u16string& aMasterTable, std::u16string& aColumnName,
                       std::u16string& aCorrelatedColumn, std::u16string& aCorrelatedTable);
  // An equality of two plain columns exactly one of which is qualified
  // with aDetailTable.
  bool IsCorrelationTo(const std::u16string& aDetailTable);
  bool IsFieldFrom(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                   bool& aSameCase) override;
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool RefersToContextVars(TzdSqlContext* aContext) override;
  bool IsCorrelatedSubquery(TzdSqlContext* aContext) override;
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) override;
  bool IsValidFilterStatement() override { return true; }
  bool Simplify() override;
  void Validate(TzdSqlContext* aContext) override;
  void Unbind() override;
  void Clear() override;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  // Forgets the type check's results.
  void ResetBinding();
  // The native comparer for two plain fields of one type, when allowed.
  void ChooseNativeComparer(TzdSqlContext* aContext);

  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExp1;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExp2;
  std::unique_ptr<TzdSqlNativeComparer> NativeComparer;
  TzdSqlRelOp FRelOp = roNone;
  TzdSqlOwned<TzdSqlAllOrAnyClause> FAllOrAnyClause;
  TzdVariant ConstantValue;
  PTokenRecord FRelOpTok = nullptr;
  TzdLocaleDescriptor* FLocale1 = nullptr;
  TzdLocaleDescriptor* FLocale2 = nullptr;
  bool FPad1 = false;
  bool FPad2 = false;
};

// The operand type rule of comparisons and IN: aRight decides which aLeft
// types it accepts; EzdInternalSQLException "Type mismatch (%s <> %s) when
// comparing %s" otherwise. The session options are read through aNode's
// statement.
void zdSqlCheckComparable(TzdSqlNode* aNode, TzdSqlContext* aContext, TzdFieldType aLeft, TzdFieldType aRight,
                          const std::u16string& aText);

// ---------------------------------------------------------------------------
// BETWEEN

class TzdSqlCPBetween final : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPBetween, TzdSqlCP)
  explicit TzdSqlCPBetween(TzdSqlNode* aParent);
  ~TzdSqlCPBetween() override;

  bool GetNegated() const { return FNegated; }
  void SetNegated(bool aValue) { FNegated = aValue; }
  TzdSqlSimpleExpression* GetSimpleExp() const { return FSimpleExp.get(); }
  void SetSimpleExp(TzdSqlSimpleExpression* aValue) { FSimpleExp.reset(aValue); }
  TzdSqlSimpleExpression* GetSimpleLow() const { return FSimpleLow.get(); }
  void SetSimpleLow(TzdSqlSimpleExpression* aValue) { FSimpleLow.reset(aValue); }
  TzdSqlSimpleExpression* GetSimpleHigh() const { return FSimpleHigh.get(); }
  void SetSimpleHigh(TzdSqlSimpleExpression* aValue) { FSimpleHigh.reset(aValue); }

  void TypeCheck(TzdSqlContext* aContext) override;
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  void CheckIfStatic(TzdSqlContext* aContext) override;
  std::u16string GetTitle(bool) override { return u"BETWEEN"; }
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool RefersToContextVars(TzdSqlContext* aContext) override;
  bool IsCorrelatedSubquery(TzdSqlContext* aContext) override;
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) override;
  bool IsValidFilterStatement() override { return true; }
  bool Simplify() override;
  void Validate(TzdSqlContext* aContext) override;
  void Unbind() override;
  void Clear() override;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  bool FNegated = false;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExp;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleHigh;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleLow;
  TzdVariant ConstantValue;
  // Locales of the tested value and the bounds, and the pad flags of the
  // two comparisons x >= low and x <= high (type check).
  TzdLocaleDescriptor* FLocale = nullptr;
  TzdLocaleDescriptor* FLocaleLow = nullptr;
  TzdLocaleDescriptor* FLocaleHigh = nullptr;
  bool FPadXLow = false;
  bool FPadLow = false;
  bool FPadXHigh = false;
  bool FPadHigh = false;
};

// ---------------------------------------------------------------------------
// IN

// The IN clause: a value list or a subquery.
class TzdSqlIn : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlIn, TzdSqlExprNode)
  using TzdSqlExprNode::TzdSqlExprNode;

  bool GetNegated() const { return FNegated; }
  void SetNegated(bool aValue) { FNegated = aValue; }

  virtual bool IsRelationTo(TzdSqlContext* aContext, TzdSqlRelOp& aOperator, TzdSqlNode*& aArgExpression,
                            bool& aIsNullTest);
  virtual void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType);
  virtual bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList);
  virtual TzdFieldType GetElementType(TzdSqlContext* aContext);
  // aTestValue (not NULL) is in the clause, exclusive-or the NOT.
  // aLocale / aPad: the tested value's locale and pad flag.
  virtual bool AsBoolean(TzdSqlContext* aContext, const TzdVariant& aTestValue, bool aPadSpace,
                         TzdLocaleDescriptor* aLocale);
  virtual bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
  virtual bool IsCorrelatedSubquery(TzdSqlContext* aContext);
  virtual bool IsValidFilterStatement();
  virtual bool RefersTo(const std::u16string& aTableName);
  virtual bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  virtual bool RefersToContextVars(TzdSqlContext* aContext);
  virtual bool RequiresTableScan();
  virtual bool Simplify();
  void Unbind() override {}

 protected:
  bool FNegated = false;
};

class TzdSqlInSimple : public TzdSqlIn {
 public:
  ZD_DECLARE_CLASS(TzdSqlInSimple, TzdSqlIn)
  explicit TzdSqlInSimple(TzdSqlNode* aParent);
  ~TzdSqlInSimple() override;

  TzdSqlSimpleExpressionList* GetSimpleExpList() const { return FSimpleExp.get(); }
  void SetSimpleExpList(TzdSqlSimpleExpressionList* aValue) { FSimpleExp.reset(aValue); }

  bool IsRelationTo(TzdSqlContext* aContext, TzdSqlRelOp& aOperator, TzdSqlNode*& aArgExpression,
                    bool& aIsNullTest) override;
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) override;
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) override;
  TzdFieldType GetElementType(TzdSqlContext* aContext) override;
  bool AsBoolean(TzdSqlContext* aContext, const TzdVariant& aTestValue, bool aPadSpace,
                 TzdLocaleDescriptor* aLocale) override;
  void CheckIfStatic(TzdSqlContext* aContext) override;
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override;
  bool IsCorrelatedSubquery(TzdSqlContext*) override { return false; }
  bool IsValidFilterStatement() override { return true; }
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool RefersToContextVars(TzdSqlContext* aContext) override;
  bool RequiresTableScan() override { return false; }
  bool Simplify() override;
  void Unbind() override;
  // Every item deterministic within the row.
  bool IsDeterministic(TzdSqlContext* aContext);

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  TzdSqlOwned<TzdSqlSimpleExpressionList> FSimpleExp;
};

class TzdSqlInSub : public TzdSqlIn {
 public:
  ZD_DECLARE_CLASS(TzdSqlInSub, TzdSqlIn)
  explicit TzdSqlInSub(TzdSqlNode* aParent);
  ~TzdSqlInSub() override;

  TzdSqlNode* GetSubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TzdSqlNode* aValue) { FSubQuery.reset(aValue); }
  bool GetAlwaysTrue() const { return FAlwaysTrue; }
  void SetAlwaysTrue(bool aValue) { FAlwaysTrue = aValue; }

  bool IsRelationTo(TzdSqlContext* aContext, TzdSqlRelOp& aOperator, TzdSqlNode*& aArgExpression,
                    bool& aIsNullTest) override;
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) override;
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) override;
  TzdFieldType GetElementType(TzdSqlContext* aContext) override;
  bool AsBoolean(TzdSqlContext* aContext, const TzdVariant& aTestValue, bool aPadSpace,
                 TzdLocaleDescriptor* aLocale) override;
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override;
  bool IsCorrelatedSubquery(TzdSqlContext* aContext) override;
  bool IsValidFilterStatement() override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool RefersToContextVars(TzdSqlContext* aContext) override;
  bool RequiresTableScan() override { return true; }
  bool Simplify() override;
  void Unbind() override;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  TzdSqlNodePtr FSubQuery;
  bool FAlwaysTrue = false;
  std::unique_ptr<TzdSqlContext, TzdFreeDeleter> fContext;
};

class TzdSqlCPIn : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPIn, TzdSqlCP)
  explicit TzdSqlCPIn(TzdSqlNode* aParent);
  ~TzdSqlCPIn() override;

  TzdSqlSimpleExpression* GetSimpleExp() const { return FSimpleExp.get(); }
  void SetSimpleExp(TzdSqlSimpleExpression* aValue) { FSimpleExp.reset(aValue); }
  TzdSqlIn* GetInClause() const { return FInClause.get(); }
  void SetInClause(TzdSqlIn* aValue) { FInClause.reset(aValue); }
  // No clause, or a static one.
  virtual bool IsIndependent(TzdSqlContext* aContext);

  void TypeCheck(TzdSqlContext* aContext) override;
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  void CheckIfStatic(TzdSqlContext* aContext) override;
  std::u16string GetTitle(bool) override { return u"COND"; }
  bool IsRelationTo(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                    TzdSqlRelOp& aOperator, TzdSqlNode*& aArgExpression, bool& aSameCase, bool& aIsNullTest,
                    bool aRaiseExceptions) override;
  bool IsRelationOnlyTo(const std::u16string& aTableName) override;
  bool IsConstantFilterOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable1) override;
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool RefersToContextVars(TzdSqlContext* aContext) override;
  bool RequiresTableScan() override;
  bool IsCorrelatedSubquery(TzdSqlContext* aContext) override;
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) override;
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) override;
  bool IsValidFilterStatement() override;
  bool Simplify() override;
  void Validate(TzdSqlContext* aContext) override;
  void Unbind() override;
  void Clear() override;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExp;
  TzdSqlOwned<TzdSqlIn> FInClause;
  TzdVariant ConstantValue;
  TzdLocaleDescriptor* FLocale = nullptr;
  bool FPad = false;
};

// ---------------------------------------------------------------------------
// IS

class TzdSqlCPIs final : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPIs, TzdSqlCP)
  explicit TzdSqlCPIs(TzdSqlNode* aParent);
  ~TzdSqlCPIs() override;

  TzdSqlIsOp GetIsOp() const { return FIsOp; }
  void SetIsOp(TzdSqlIsOp aValue) { FIsOp = aValue; }
  TzdSqlSimpleExpression* GetSimpleExp() const { return FSimpleExp.get(); }
  void SetSimpleExp(TzdSqlSimpleExpression* aValue) { FSimpleExp.reset(aValue); }
  bool GetUnaryNot() const { return FUnaryNot; }
  void SetUnaryNot(bool aValue) { FUnaryNot = aValue; }

  // IS [NOT] NULL over a plain field.
  bool IsNullFilterOnField(TzdSqlContext* aContext);
  // The field-bound form: from now on the value is the bound field's null
  // flag (bound on first use, again after Unbind).
  void SwitchToFieldBound() { FFieldBound = true; }
  bool GetFieldBound() const { return FFieldBound; }
  // Binds the tested field; "Internal error" when it is no plain field.
  void Setup(TzdSqlContext* aContext);

  void TypeCheck(TzdSqlContext* aContext) override;
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  void CheckIfStatic(TzdSqlContext* aContext) override;
  std::u16string GetTitle(bool) override { return u"IS"; }
  TzdSqlCPContains* GetContainsPrimary() override;
  bool IsRelationTo(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                    TzdSqlRelOp& aOperator, TzdSqlNode*& aArgExpression, bool& aSameCase, bool& aIsNullTest,
                    bool aRaiseExceptions) override;
  bool IsConstantFilterOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable1) override;
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool RefersToContextVars(TzdSqlContext* aContext) override;
  bool IsCorrelatedSubquery(TzdSqlContext* aContext) override;
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) override;
  bool IsValidFilterStatement() override;
  bool Simplify() override;
  void Validate(TzdSqlContext* aContext) override;
  void Unbind() override;
  void Clear() override;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  // The argument handed to the planner: the NULL literal or a Boolean one.
  TzdSqlSimpleExpression* ScratchArg(bool aNull, bool aValue);

  TzdSqlIsOp FIsOp = ioNull;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimpleExp;
  bool FUnaryNot = false;
  bool FFieldBound = false;
  bool FValueTypeMatched = false;
  TzdVariant ConstantValue;
  TzdSqlOwned<TzdSqlSimpleExpression> ScratchArgExp;
  TzdSqlFieldProxy* CheckedField = nullptr;
};

// ---------------------------------------------------------------------------
// EXISTS and UNIQUE

// EXISTS over a SELECT.
class TzdSqlCPExists : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPExists, TzdSqlCP)
  explicit TzdSqlCPExists(TzdSqlNode* aParent);
  ~TzdSqlCPExists() override;

  TzdSqlNode* GetSubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TzdSqlNode* aValue) { FSubQuery.reset(aValue); }

  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  std::u16string GetTitle(bool) override { return u"EXISTS"; }
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool RefersToContextVars(TzdSqlContext* aContext) override;
  bool RequiresTableScan() override;
  bool IsCorrelatedSubquery(TzdSqlContext* aContext) override;
  bool IsDeterministic(TzdSqlContext*, bool) override { return false; }
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) override;
  bool IsValidFilterStatement() override;
  bool Simplify() override;
  void Validate(TzdSqlContext*) override {}
  void Unbind() override;
  void Clear() override { FSubQuery.reset(); }

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  TzdSqlNodePtr FSubQuery;
};

// UNIQUE over a query expression.
class TzdSqlCPUnique : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPUnique, TzdSqlCP)
  explicit TzdSqlCPUnique(TzdSqlNode* aParent);
  ~TzdSqlCPUnique() override;

  TzdSqlNode* GetSubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TzdSqlNode* aValue) { FSubQuery.reset(aValue); }

  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  std::u16string GetTitle(bool) override { return u"UNIQUE"; }
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool RefersToContextVars(TzdSqlContext* aContext) override;
  bool RequiresTableScan() override { return true; }
  bool IsCorrelatedSubquery(TzdSqlContext*) override { return true; }
  bool IsDeterministic(TzdSqlContext*, bool) override { return false; }
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) override;
  bool IsValidFilterStatement() override { return true; }
  bool Simplify() override;
  void Validate(TzdSqlContext*) override {}
  void Unbind() override;
  void Clear() override {}

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  TzdSqlNodePtr FSubQuery;
};
