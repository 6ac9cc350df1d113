// Factors (part of the expression unit zdsqlCondExp): one operand of a term,
// with its unary minus and the operator that joins it to the factors before
// it. Each kind owns one operand node (the parameter kind holds a number
// instead). Here: the fields the parser fills, construction, ownership, the
// numbering of parameters, typing, evaluation with the unary minus, static
// folding, copies, text and stream forms.
#pragma once

#include <cstdint>

#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

class TzdSqlAggregate;
class TzdSqlCondExp;
class TzdSqlLiteral;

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
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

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

 private:
  TzdSqlOwned<TzdSqlLiteral> FLiteral;
};

// A column or function reference.
class TzdSqlFacColumn : public TzdSqlFac {
 public:
  ZD_DECLARE_CLASS(TzdSqlFacColumn, TzdSqlFac)
  ZD_SQL_FAC_MEMBERS
  using TzdSqlFac::TzdSqlFac;

  TzdSqlFieldRef* GetFieldRef() const { return FFieldRef.get(); }
  void SetFieldRef(TzdSqlFieldRef* aValue) { FFieldRef.reset(aValue); }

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
class TzdSqlFacCond : public TzdSqlFac {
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
class TzdSqlFacParm : public TzdSqlFac {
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
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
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
