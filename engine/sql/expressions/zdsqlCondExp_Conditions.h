// The condition tree (part of the expression unit zdsqlCondExp): an OR of
// terms (TzdSqlCondExp), each an AND of factors (TzdSqlCondTerm), each an
// optional NOT over one predicate (TzdSqlCondFactor over a TzdSqlCP). The
// parser makes every level a node of its own, even with one member.
//
// What the tree keeps true, and why:
// - Conditions are three-valued (TzdSqlTriStateBool). AND stops at the first
//   False, OR at the first True, and an Unknown met on the way is kept, so
//   the result never depends on the order of terms or factors. An empty
//   term is True, an empty expression Unknown. Callers act on True only,
//   except a CHECK constraint, which passes unless the value is False.
// - A condition read as a value (GetValue) gives a single unnegated
//   predicate's own value, NULL included; two or more items, or a negated
//   factor, give a Boolean in which Unknown has become False. So
//   NOT (a > 1 AND b > 1) with a NULL is True: the inner AND is read as a
//   value.
// - Each node decides once whether it is constant (HasStaticValue) and then
//   answers from its cache. Factors the planner already guarantees (known
//   values) are not evaluated; a term short-cuts only when every factor has
//   the same known value.
// - An IS [NOT] NULL test on a plain field switches, at its factor's
//   constant check, to reading the field's null flag (the predicate's
//   field-bound mode); Unbind clears the bound field, never the switch.
// - Nothing here allocates per evaluation: results are small enums, and
//   values pass by reference.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/expressions/zdsqlCondExp_ExprNode.h"

class TzdSqlCondFactor;
class TzdSqlCondTerm;
class TzdSqlTableProxy;
class TzdStringList;
enum TzdSqlRelOp : uint8_t;

// The outcome of a factor known in advance (set by the planner).
enum TzdSqlKnownValue : uint8_t { kvUnknown = 0, kvFalse = 1, kvTrue = 2 };

// The NOT of a truth value (Unknown stays).
inline TzdSqlTriStateBool zdSqlTriStateNot(TzdSqlTriStateBool aValue) {
  return aValue == tsbTrue ? tsbFalse : aValue == tsbFalse ? tsbTrue : tsbUnknown;
}
// A truth value as a Boolean: only True is true.
inline bool zdSqlTriStateAsBool(TzdSqlTriStateBool aValue) { return aValue == tsbTrue; }
// A predicate's value as a truth value: NULL (and Empty) Unknown, else its
// Boolean (non-zero numbers are true), negated when aNot.
TzdSqlTriStateBool zdSqlValueToTriState(const TzdVariant& aValue, bool aNot);

// The base of predicates. Operations a predicate does not define answer
// the base's default (False, nothing) or raise EzdAbstractError where
// every predicate must answer for itself.
class TzdSqlCP : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlCP, TzdSqlExprNode)
  using TzdSqlExprNode::TzdSqlExprNode;

  // Checks the operand types; the base only records that it ran.
  virtual void TypeCheck(TzdSqlContext* aContext);
  // The relation a predicate puts between a field of aTable (always on the
  // left) and an argument: aFieldReferenced, aOperator, aArgExpression
  // (a value expression, a value list or a subquery), aSameCase (the field
  // is compared without case folding) and aIsNullTest (an IS [NOT] NULL
  // test; the argument yields NULL).
  virtual bool IsRelationTo(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                            TzdSqlRelOp& aOperator, TzdSqlNode*& aArgExpression, bool& aSameCase,
                            bool& aIsNullTest, bool aRaiseExceptions);
  virtual bool IsRelationOnlyTo(const std::u16string& /*aTableName*/) { return false; }
  virtual bool IsSimpleRelationBetween(TzdSqlContext* /*aContext*/, TzdSqlTableProxy* /*aTable1*/,
                                       TzdSqlTableProxy* /*aTable2*/, TzdSqlFieldProxy*& /*aT1Col*/,
                                       TzdSqlFieldProxy*& /*aT2Col*/, bool /*aUpperLowerAccepted*/) {
    return false;
  }
  virtual bool IsBareExpression() { return false; }
  // The type mismatch unless aExpectedType is zdtBoolean.
  virtual void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType);
  virtual bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList);
  virtual bool AlterTableRef(const std::u16string& /*aNewTableName*/, const std::u16string& /*aNewColumnName*/) {
    return false;
  }
  // Frees the operands.
  virtual void Clear();
  virtual bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
  virtual std::u16string GetTitle(bool aQualified);
  virtual bool IsBoolean(TzdSqlContext* /*aContext*/) { return true; }
  // The three constant-filter questions (one name each, so that none hides
  // another): by qualifier, by bound table, by bound table with the
  // column's name given back.
  virtual bool IsConstantFilterOnName(const std::u16string& /*aTableName*/) { return false; }
  virtual bool IsConstantFilterOn(TzdSqlContext* /*aContext*/, TzdSqlTableProxy* /*aTable1*/) { return false; }
  virtual bool IsConstantFilterOnColumn(TzdSqlContext* /*aContext*/, TzdSqlTableProxy* /*aTable1*/,
                                        std::u16string& /*aColumnName*/) {
    return false;
  }
  virtual bool IsCorrelatedSubquery(TzdSqlContext* aContext);
  virtual bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow);
  virtual bool IsFieldFrom(TzdSqlContext* /*aContext*/, TzdSqlTableProxy* /*aTable*/,
                           TzdSqlFieldProxy*& /*aFieldReferenced*/, bool& /*aSameCase*/) {
    return false;
  }
  virtual bool IsLocalVariable(TzdSqlContext* /*aContext*/, std::u16string& /*aLocalNameStr*/) { return false; }
  virtual bool IsNonNullFilterOn(const std::u16string& /*aTableName*/) { return false; }
  // The predicate can be evaluated against one record on its own (SQL
  // filters and CHECK constraints).
  virtual bool IsValidFilterStatement();
  virtual bool RefersTo(const std::u16string& aTableName);
  virtual bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  virtual bool RefersToContextVars(TzdSqlContext* aContext);
  virtual bool RequiresTableScan() { return false; }
  // One rewrite; true when something changed.
  virtual bool Simplify();
  virtual void Validate(TzdSqlContext* aContext);

  // Not static unless a predicate says otherwise.
  void CheckIfStatic(TzdSqlContext* /*aContext*/) override {
    FCheckedIfStatic = true;
    FHasStaticValue = false;
  }
  int32_t GetDecimals(TzdSqlContext* /*aContext*/) override { return 0; }
  int32_t GetSize(TzdSqlContext* /*aContext*/) override { return 1; }
  TzdFieldType GetType(TzdSqlContext* /*aContext*/) override { return zdtBoolean; }
  bool GetTypeChecked() const { return TypeChecked; }

 protected:
  bool TypeChecked = false;
};

class TzdSqlCondExp : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlCondExp, TzdSqlExprNode)
  explicit TzdSqlCondExp(TzdSqlNode* aParent);
  ~TzdSqlCondExp() override;

  // Appends (taken over) and answers aTerm.
  TzdSqlCondTerm* AddCondTerm(TzdSqlCondTerm* aTerm);
  int32_t GetCondTermCount() const { return static_cast<int32_t>(CondTermList.size()); }
  TzdSqlCondTerm* GetCondTerm(int32_t aIndex) const { return CondTermList.at(static_cast<size_t>(aIndex)).get(); }
  // Replaces (and frees) the term at aIndex with aValue (taken over).
  void SetCondTerm(int32_t aIndex, TzdSqlCondTerm* aValue);
  // Frees and removes the term at aIndex.
  void DeleteCondTerm(int32_t aIndex);

  // OR over the terms.
  TzdSqlTriStateBool AsBoolean(TzdSqlContext* aContext);
  // The same, counting only factors whose EvalLevel is at least aLevel.
  TzdSqlTriStateBool AsBooleanLevel(int32_t aLevel, TzdSqlContext* aContext);
  // Every factor's EvalLevel from the tables of the join levels, in order.
  void SetLevelDep(TzdSqlContext* aContext, const std::vector<TzdSqlTableProxy*>& aLevels);

  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  void CheckIfStatic(TzdSqlContext* aContext) override;
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  int32_t GetSize(TzdSqlContext* aContext) override;
  int32_t GetDecimals(TzdSqlContext* aContext) override;
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override;
  std::u16string GetTitle(bool aQualified);
  bool IsBoolean(TzdSqlContext* aContext);
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType);

  // The planner's and the statements' questions, passed down the tree.
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool RefersToContextVars(TzdSqlContext* aContext);
  bool RequiresTableScan();
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow);
  bool IsCorrelatedSubquery(TzdSqlContext* aContext);
  bool IsValidFilterStatement();
  bool IsAggregate(bool aStrict) override;
  // A single equality of two plain columns, one qualified with
  // aMasterTable (see TzdSqlCPSimple::IsCorrelationTo); only with exactly
  // one item.
  bool IsCorrelationTo(const std::u16string& aMasterTable, std::u16string& aColumnName,
                       std::u16string& aCorrelatedColumn, std::u16string& aCorrelatedTable);
  // An IN subquery that may become a join with the distinct values of its
  // column: the factor, the tested column of aMasterTable (of database
  // aMasterTableDatabase) and the subquery's table and column. Only with exactly one term.
  bool ContainsCorrelatedInClause(const std::u16string& aMasterTableDatabase, const std::u16string& aMasterTable,
                                  TzdSqlCondFactor*& aInFactor, std::u16string& aMasterColumn,
                                  std::u16string& aCorrelatedDatabase, std::u16string& aCorrelatedTable,
                                  std::u16string& aCorrelatedColumn);
  // The CONTAINS predicate the condition consists of, nil for none; a
  // CONTAINS in an OR of two or more terms raises (EzdInternalSQLException).
  TzdSqlCPContains* GetContainsPrimary() override;
  // One rewrite toward an OR of ANDs of simple comparisons; true when the
  // tree changed (callers repeat until false). Nothing changes above 30
  // terms or when a CONTAINS predicate is present.
  bool Simplify();
  void Validate(TzdSqlContext* aContext);
  void Unbind() override;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  std::vector<TzdSqlOwned<TzdSqlCondTerm>> CondTermList;
  TzdSqlTriStateBool ConstantValueBool = tsbUnknown;
  TzdVariant ConstantValueVar;
};

class TzdSqlCondTerm : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlCondTerm, TzdSqlExprNode)
  explicit TzdSqlCondTerm(TzdSqlNode* aParent);
  ~TzdSqlCondTerm() override;

  // Appends (taken over) and answers aFactor.
  TzdSqlCondFactor* AddCondFactor(TzdSqlCondFactor* aFactor);
  // Inserts (taken over) before aIndex and answers aFactor.
  TzdSqlCondFactor* InsertCondFactor(int32_t aIndex, TzdSqlCondFactor* aFactor);
  int32_t GetCondFactorCount() const { return static_cast<int32_t>(fCondFactorList.size()); }
  TzdSqlCondFactor* GetCondFactor(int32_t aIndex) const {
    return fCondFactorList.at(static_cast<size_t>(aIndex)).get();
  }
  // Frees and removes the factor at aIndex.
  void DeleteCondFactor(int32_t aIndex);
  // Removes aItem without freeing it (the caller takes it over);
  // EzdInternalSQLException "Factor not found" when it is not in the term.
  void RemoveFactor(TzdSqlCondFactor* aItem);
  PTokenRecord GetLocation() const { return FLocation; }
  void SetLocation(PTokenRecord aToken) { FLocation = aToken; }
  TzdSqlKnownValue GetKnownValue() const { return ctKnownValue; }
  // ctKnownValue from the factors' known values: the first factor's, kept
  // only while every further factor has exactly that value.
  void UpdateKnownValue();

  // AND over the factors.
  TzdSqlTriStateBool AsBoolean(TzdSqlContext* aContext);
  TzdSqlTriStateBool AsBooleanLevel(int32_t aLevel, TzdSqlContext* aContext);
  void SetLevelDep(TzdSqlContext* aContext, const std::vector<TzdSqlTableProxy*>& aLevels);

  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  void CheckIfStatic(TzdSqlContext* aContext) override;
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  int32_t GetSize(TzdSqlContext* aContext) override;
  int32_t GetDecimals(TzdSqlContext* aContext) override;
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override;
  std::u16string GetTitle(bool aQualified);
  bool IsBoolean(TzdSqlContext* aContext);
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType);

  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool RefersToContextVars(TzdSqlContext* aContext);
  bool RequiresTableScan();
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow);
  bool IsCorrelatedSubquery(TzdSqlContext* aContext);
  bool IsValidFilterStatement();
  bool IsAggregate(bool aStrict) override;
  // A single equality of two plain columns, one qualified with
  // aMasterTable (see TzdSqlCPSimple::IsCorrelationTo); only with exactly
  // one item.
  bool IsCorrelationTo(const std::u16string& aMasterTable, std::u16string& aColumnName,
                       std::u16string& aCorrelatedColumn, std::u16string& aCorrelatedTable);
  // An IN subquery that may become a join with the distinct values of its
  // column: the factor, the tested column of aMasterTable (of database
  // aMasterTableDatabase) and the subquery's table and column. The first factor that answers.
  bool ContainsCorrelatedInClause(const std::u16string& aMasterTableDatabase, const std::u16string& aMasterTable,
                                  TzdSqlCondFactor*& aInFactor, std::u16string& aMasterColumn,
                                  std::u16string& aCorrelatedDatabase, std::u16string& aCorrelatedTable,
                                  std::u16string& aCorrelatedColumn);
  // The single factor's CONTAINS predicate; a second one raises.
  TzdSqlCPContains* GetContainsPrimary() override;
  // One rewrite of the term or one of its factors; true when it changed.
  bool Simplify();
  void Validate(TzdSqlContext* aContext);
  void Unbind() override;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  std::vector<TzdSqlOwned<TzdSqlCondFactor>> fCondFactorList;
  TzdSqlTriStateBool ConstantValueBool = tsbUnknown;
  TzdVariant ConstantValueVar;
  TzdSqlKnownValue ctKnownValue = kvUnknown;
  PTokenRecord FLocation = nullptr;
};

class TzdSqlCondFactor : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlCondFactor, TzdSqlExprNode)
  explicit TzdSqlCondFactor(TzdSqlNode* aParent);
  ~TzdSqlCondFactor() override;

  bool GetUnaryNot() const { return FUnaryNot; }
  void SetUnaryNot(bool aValue) { FUnaryNot = aValue; }
  // The predicate (owned); IS and UNIQUE predicates are told apart by class.
  TzdSqlCP* GetCondPrimary() const { return FCondPrimary.get(); }
  void SetCondPrimary(TzdSqlCP* aValue) { FCondPrimary.reset(aValue); }
  PTokenRecord GetLocation() const { return FLocation; }
  void SetLocation(PTokenRecord aToken) { FLocation = aToken; }
  int32_t GetEvalLevel() const { return EvalLevel; }
  void SetEvalLevel(int32_t aValue) { EvalLevel = aValue; }
  TzdSqlKnownValue GetKnownValue() const { return cfKnownValue; }
  bool GetJoinSimplified() const { return JoinSimplified; }
  void SetJoinSimplified(bool aValue) { JoinSimplified = aValue; }

  // Set cfKnownValue; a parent term recomputes its own.
  void SetAlwaysTrue() { SetKnownValue(kvTrue); }
  void SetAlwaysFalse() { SetKnownValue(kvFalse); }
  void SetUnknown() { SetKnownValue(kvUnknown); }
  // The constant check, once.
  void CheckIfStatic2(TzdSqlContext* aContext) { HasStaticValue(aContext); }

  // The optional NOT over the predicate's value.
  TzdSqlTriStateBool AsBoolean(TzdSqlContext* aContext);

  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  void CheckIfStatic(TzdSqlContext* aContext) override;
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  int32_t GetSize(TzdSqlContext* aContext) override;
  int32_t GetDecimals(TzdSqlContext* aContext) override;
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override;
  std::u16string GetTitle(bool aQualified);
  bool IsBoolean(TzdSqlContext* aContext);
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType);

  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool RefersToContextVars(TzdSqlContext* aContext);
  bool RequiresTableScan();
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow);
  bool IsCorrelatedSubquery(TzdSqlContext* aContext);
  bool IsValidFilterStatement();
  bool IsAggregate(bool aStrict) override;
  // A single equality of two plain columns, one qualified with
  // aMasterTable (see TzdSqlCPSimple::IsCorrelationTo); never under NOT.
  bool IsCorrelationTo(const std::u16string& aMasterTable, std::u16string& aColumnName,
                       std::u16string& aCorrelatedColumn, std::u16string& aCorrelatedTable);
  // An IN subquery that may become a join with the distinct values of its
  // column: the factor, the tested column of aMasterTable (of database
  // aMasterTableDatabase) and the subquery's table and column. Never under NOT.
  bool ContainsCorrelatedInClause(const std::u16string& aMasterTableDatabase, const std::u16string& aMasterTable,
                                  TzdSqlCondFactor*& aInFactor, std::u16string& aMasterColumn,
                                  std::u16string& aCorrelatedDatabase, std::u16string& aCorrelatedTable,
                                  std::u16string& aCorrelatedColumn);
  // An equality of two plain columns exactly one of which is qualified
  // with aDetailTable; never under NOT.
  bool IsCorrelationTo(const std::u16string& aDetailTable);
  // The predicate's CONTAINS predicate; under NOT it raises.
  TzdSqlCPContains* GetContainsPrimary() override;
  // One rewrite of the factor or its predicate; true when it changed.
  bool Simplify();
  void Validate(TzdSqlContext* aContext);
  void Unbind() override;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  void SetKnownValue(TzdSqlKnownValue aValue);

  bool FUnaryNot = false;
  TzdSqlOwned<TzdSqlCP> FCondPrimary;
  TzdSqlTriStateBool ConstantValueBool = tsbUnknown;
  TzdVariant ConstantValueVar;
  int32_t EvalLevel = 0;
  TzdSqlKnownValue cfKnownValue = kvUnknown;
  PTokenRecord FLocation = nullptr;
  bool JoinSimplified = false;
};
