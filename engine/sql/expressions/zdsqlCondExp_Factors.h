// Factors (part of the expression unit zdsqlCondExp): one operand of a term,
// with its unary minus and the operator that joins it to the factors before
// it. Each kind owns one operand node (the parameter kind holds a number
// instead). Here: the fields the parser fills, construction, ownership, the
// numbering of parameters, typing, evaluation with the unary minus, static
// folding, copies, text and stream forms.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

class TzdSqlAggregate;
class TzdSqlCondExp;
class TzdSqlLiteral;
class TzdSqlTableProxy;
class TzdStringList;

class TzdSqlFac : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlFac, TzdSqlExprNode)
  using TzdSqlExprNode::TzdSqlExprNode;

  // CheckType once, kept until Unbind.
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  // Computes FType (the operand's type); a unary minus needs a number.
  virtual void CheckType(TzdSqlContext* aContext);
  // Only interval literals answer these (internal consistency check).
  virtual double AddIntervalTo(TzdSqlContext* aContext, double aTarget);
  virtual double SubtractIntervalFrom(TzdSqlContext* aContext, double aTarget);
  void Unbind() override { TypeKnown = false; }
  // " - " with a unary minus, else nothing (the kinds add their operand).
  std::u16string ToString() override;
  // Evaluates and tests for NULL.
  virtual bool IsNull(TzdSqlContext* aContext);

  // --- questions about the operand (False or nothing unless a kind answers)
  virtual bool IsColumnRefExpr() { return false; }
  virtual void MatchType(TzdSqlContext* /*aContext*/, TzdFieldType /*aExpectedType*/) {}
  // True when the tree changed.
  virtual bool Simplify() { return false; }
  virtual bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList);
  virtual bool AlterTableRef(const std::u16string& /*aNewTableName*/, const std::u16string& /*aNewColumnName*/) {
    return false;
  }
  virtual bool ContainsOuterReference(TzdSqlContext* /*aContext*/) { return false; }
  virtual bool DependsOn(TzdSqlContext* /*aContext*/, TzdSqlTableProxy* /*aTable*/) { return false; }
  virtual std::u16string GetTitle(bool aQualified);
  virtual bool HasFieldRef() { return false; }
  virtual bool IsColumn(std::u16string& /*aTableName*/, std::u16string& /*aColumnName*/) { return false; }
  virtual bool IsColumn(std::u16string& /*aDatabaseName*/, std::u16string& /*aTableName*/,
                        std::u16string& /*aColumnName*/) {
    return false;
  }
  virtual bool IsCorrelatedSubquery(TzdSqlContext* aContext);
  virtual bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow);
  virtual bool IsField(TzdSqlContext* /*aContext*/, TzdSqlFieldProxy*& /*aFieldReferenced*/) { return false; }
  virtual bool IsFunction(TzdSqlContext* /*aContext*/, TzdSqlFac*& aFuncFac) {
    aFuncFac = nullptr;
    return false;
  }
  virtual bool IsFieldFrom(TzdSqlContext* /*aContext*/, TzdSqlTableProxy* /*aTable*/,
                           TzdSqlFieldProxy*& /*aFieldReferenced*/, bool& /*aSameCase*/, bool /*aUpperLowerAccepted*/,
                           bool /*aRaiseExceptions*/) {
    return false;
  }
  virtual bool IsIndependent() { return false; }
  virtual bool IsLocalVariable(TzdSqlContext* /*aContext*/, std::u16string& /*aLocalNameStr*/) { return false; }
  virtual bool IsLiteral() { return false; }
  virtual bool IsNullLiteral() { return false; }
  // UPPER(x): aArgument := x as a value expression.
  virtual bool IsUpperExpr(TzdSqlSimpleExpression*& /*aArgument*/) { return false; }
  virtual bool RefersTo(const std::u16string& aTableName);
  virtual bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  virtual bool RefersToContextVars(TzdSqlContext* aContext);


  TzdSqlMulOp GetMulOp() const { return FMulOp; }
  void SetMulOp(TzdSqlMulOp aValue) { FMulOp = aValue; }
  PTokenRecord GetMulOpTok() const { return FMulOpTok; }
  void SetMulOpTok(PTokenRecord aToken) { FMulOpTok = aToken; }
  bool GetUnaryMinus() const { return FUnaryMinus; }
  void SetUnaryMinus(bool aValue) { FUnaryMinus = aValue; }

 protected:
  // The operator and sign of aSource (a factor of the same class).
  void AssignBase(TzdSqlFac* aSource);
  bool EqualsBase(TzdSqlNode* aNode) const;
  void SaveBase(TzdSqlPSMWriter& aStream);
  void LoadBase(TzdSqlPSMReader& aStream);
  // aResult negated when the factor carries a unary minus (NULL stays).
  void ApplySign(TzdVariant& aResult);
  // The folding protocol: when aPartsStatic, the value is computed once
  // into ConstantValue.
  void Fold(TzdSqlContext* aContext, bool aPartsStatic);
  // The type of the operand.
  void SetCheckedType(TzdFieldType aType);

  TzdVariant ConstantValue;
  bool TypeKnown = false;
  TzdFieldType FType = zdtBoolean;

 private:
  TzdSqlMulOp FMulOp = moMul;
  bool FUnaryMinus = false;
  PTokenRecord FMulOpTok = nullptr;
};

// The members every operand-holding kind defines.
#define ZD_SQL_FAC_MEMBERS                                                                     \
  void CheckType(TzdSqlContext* aContext) override;                                           \
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;                       \
  void CheckIfStatic(TzdSqlContext* aContext) override;                                       \
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override;                       \
  int32_t GetDecimals(TzdSqlContext* aContext) override;                                      \
  int32_t GetSize(TzdSqlContext* aContext) override;                                          \
  void Assign(TzdSqlNode* aSource) override;                                                  \
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;                                          \
  bool Equals(TzdSqlNode* aNode) override;                                                    \
  std::u16string ToString() override;                                                         \
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override; \
  void LoadFromStream(TzdSqlPSMReader& aStream) override;                                     \
  void SaveToStream(TzdSqlPSMWriter& aStream) override;                                       \
  void Unbind() override;                                                                     \
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) override;               \
  bool Simplify() override;                                                                   \
  bool AllColumnReferencesQualified(const std::u16string& aAliasName,                         \
                                    TzdStringList& aQualRefList) override;      \
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override;                 \
  std::u16string GetTitle(bool aQualified) override;                                          \
  bool IsCorrelatedSubquery(TzdSqlContext* aContext) override;                                \
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) override;                    \
  bool RefersTo(const std::u16string& aTableName) override;                                   \
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override; \
  bool RefersToContextVars(TzdSqlContext* aContext) override;                                 \
  bool IsAggregate(bool aStrict) override;

// A literal.
class TzdSqlFacLit : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacLit, TzdSqlFac)
  ZD_SQL_FAC_MEMBERS
  explicit TzdSqlFacLit(TzdSqlNode* aParent);
  ~TzdSqlFacLit() override;

  TzdSqlLiteral* GetLiteral() const { return FLiteral.get(); }
  void SetLiteral(TzdSqlLiteral* aLiteral);
  double AddIntervalTo(TzdSqlContext* aContext, double aTarget) override;
  double SubtractIntervalFrom(TzdSqlContext* aContext, double aTarget) override;
  bool IsIndependent() override { return true; }
  bool IsLiteral() override { return true; }
  bool IsNullLiteral() override;
  // From the literal's class, without evaluating.
  bool IsNull(TzdSqlContext* aContext) override;

 private:
  TzdSqlOwned<TzdSqlLiteral> FLiteral;
};

// A column or function reference.
class TzdSqlFacColumn final : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacColumn, TzdSqlFac)
  ZD_SQL_FAC_MEMBERS
  using TzdSqlFac::TzdSqlFac;

  TzdSqlFieldRef* GetFieldRef() const { return FFieldRef.get(); }
  void SetFieldRef(TzdSqlFieldRef* aValue) { FFieldRef.reset(aValue); }

  // The column questions answer through the reference; a function
  // reference is no column.
  bool IsColumnRefExpr() override;
  bool IsColumn(std::u16string& aTableName, std::u16string& aColumnName) override;
  bool IsColumn(std::u16string& aDatabaseName, std::u16string& aTableName, std::u16string& aColumnName) override;
  bool AlterTableRef(const std::u16string& aNewTableName, const std::u16string& aNewColumnName) override;
  bool IsField(TzdSqlContext* aContext, TzdSqlFieldProxy*& aFieldReferenced) override;
  bool IsFieldFrom(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                   bool& aSameCase, bool aUpperLowerAccepted, bool aRaiseExceptions) override;
  bool IsLocalVariable(TzdSqlContext* aContext, std::u16string& aLocalNameStr) override;
  bool IsUpperExpr(TzdSqlSimpleExpression*& aArgument) override;
  bool ContainsOuterReference(TzdSqlContext* aContext) override;
  bool HasFieldRef() override { return FFieldRef != nullptr; }
  bool IsNull(TzdSqlContext* aContext) override;

 private:
  TzdSqlOwned<TzdSqlFieldRef> FFieldRef;
};

// A built-in function with its own syntax.
class TzdSqlFacFunc : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacFunc, TzdSqlFac)
  ZD_SQL_FAC_MEMBERS
  using TzdSqlFac::TzdSqlFac;

  TzdSqlSimpleFunc* GetScalarFunc() const { return FScalarFunc.get(); }
  void SetScalarFunc(TzdSqlSimpleFunc* aValue) { FScalarFunc.reset(aValue); }
  bool IsFunction(TzdSqlContext* aContext, TzdSqlFac*& aFuncFac) override;
  bool IsIndependent() override;

 private:
  TzdSqlOwned<TzdSqlSimpleFunc> FScalarFunc;
};

// An aggregate.
class TzdSqlFacAgg : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacAgg, TzdSqlFac)
  ZD_SQL_FAC_MEMBERS
  explicit TzdSqlFacAgg(TzdSqlNode* aParent);
  ~TzdSqlFacAgg() override;

  TzdSqlAggregate* GetAggregate() const { return FAggregate.get(); }
  void SetAggregate(TzdSqlAggregate* aValue);

 private:
  TzdSqlOwned<TzdSqlAggregate> FAggregate;
};

// A parenthesised condition.
class TzdSqlFacCond final : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacCond, TzdSqlFac)
  ZD_SQL_FAC_MEMBERS
  explicit TzdSqlFacCond(TzdSqlNode* aParent);
  ~TzdSqlFacCond() override;

  TzdSqlCondExp* GetCondExp() const { return FCondExp.get(); }
  void SetCondExp(TzdSqlCondExp* aValue);

 private:
  TzdSqlOwned<TzdSqlCondExp> FCondExp;
};

// A scalar subquery (a SELECT of the query units).
class TzdSqlFacSub : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacSub, TzdSqlFac)
  ZD_SQL_FAC_MEMBERS
  using TzdSqlFac::TzdSqlFac;

  TzdSqlNode* GetSubQuery() const { return FSubQuery.get(); }
  void SetSubQuery(TzdSqlNode* aValue) { FSubQuery.reset(aValue); }

 private:
  TzdSqlNodePtr FSubQuery;
};

// A parameter ("?" or ":name"). Its number is taken when it is made: the
// count of parameters made so far in the batch of its statement, which it
// raises by one, so that parameters are numbered 0, 1, 2 ... in the order
// they are made (a name is not kept: ":p" twice is two parameters). A
// factor made outside a batch takes 0.
class TzdSqlFacParm final : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacParm, TzdSqlFac)
  explicit TzdSqlFacParm(TzdSqlNode* aParent);

  int32_t GetParmIndex() const { return FParmIndex; }

  // The declared type, found on first use (a BLOB value may carry an
  // envelope naming another type); "No parameter values specified ..." when
  // the batch has no parameters.
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  // A copy of the slot's value at every call: new values need no rebind.
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override;
  int32_t GetSize(TzdSqlContext* aContext) override;
  int32_t GetDecimals(TzdSqlContext*) override { return 0; }
  void Unbind() override;
  // A copy keeps its source's index: only the parser's construction numbers
  // a parameter.
  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  // The value's literal (zdSqlLiteralText), the unary minus applied to
  // it; " ? /* index */" when it has none.
  std::u16string ToString() override;
  // The literal of the current value with the sign applied; false when the
  // parameter has no value slot or the value no literal.
  bool GetLiteralText(std::u16string& aText);
  // The value with the sign applied (Empty without a value slot).
  TzdVariant GetSignedValue();
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  std::u16string GetTitle(bool) override { return u"PARAM"; }
  bool AllColumnReferencesQualified(const std::u16string&, TzdStringList&) override { return true; }
  bool IsCorrelatedSubquery(TzdSqlContext*) override { return false; }
  bool IsDeterministic(TzdSqlContext*, bool) override { return true; }
  bool IsIndependent() override { return true; }
  bool RefersTo(const std::u16string&) override { return false; }
  bool RefersTo2(const std::u16string&, const std::u16string&) override { return false; }
  bool RefersToContextVars(TzdSqlContext*) override { return false; }
  // ":-style parameter references cannot be streamed".
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

  // A factor that takes no number (copies).
  struct TNoNumber {};
  TzdSqlFacParm(TzdSqlNode* aParent, TNoNumber);

 private:
  void ReadEnvelope();

  int32_t FParmIndex = 0;
  TzdVariant* FValuePtr = nullptr;
};
