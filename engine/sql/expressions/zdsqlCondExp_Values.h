// Value expressions (part of the expression unit zdsqlCondExp): the
// additive level (TzdSqlSimpleExpression), the multiplicative level
// (TzdSqlTerm), lists of value expressions and the base of the built-in
// functions with their own syntax. Here: their fields as the parser fills
// them, construction and ownership, typing, evaluation, folding, copies,
// text and stream forms.
//
// Every value the parser reads is one expression of at least one term of at
// least one factor: the operator in front of a term or factor is kept in it
// (the first one's is ignored).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/expressions/zdsqlCondExp_ExprNode.h"

class TzdSqlFac;
class TzdSqlTableProxy;
class TzdSqlTerm;
class TzdStringList;

enum TzdSqlAddOp : uint8_t { aoPlus, aoMinus, aoConcat };
enum TzdSqlMulOp : uint8_t { moMul, moDiv };

class TzdSqlSimpleExpression : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlSimpleExpression, TzdSqlExprNode)
  explicit TzdSqlSimpleExpression(TzdSqlNode* aParent);
  ~TzdSqlSimpleExpression() override;

  // Appends (taken over) and answers aTerm.
  TzdSqlTerm* AddTerm(TzdSqlTerm* aTerm);
  int32_t GetTermCount() const { return static_cast<int32_t>(TermList.size()); }
  TzdSqlTerm* GetTerm(int32_t aIndex) const { return TermList.at(static_cast<size_t>(aIndex)).get(); }
  // The position of the expression in the text (messages).
  PTokenRecord GetLocation() const { return FLocation; }
  void SetLocation(PTokenRecord aToken) { FLocation = aToken; }

  // The type, computed once (raising operator/operand mismatches) and kept
  // until Unbind.
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  // A NULL term ends the evaluation: later terms are not evaluated.
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  // Static when every term is; then the value is folded once.
  void CheckIfStatic(TzdSqlContext* aContext) override;
  // The locale of term 0; every further term's must be compatible.
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override;
  void Unbind() override;
  bool IsAggregate(bool aStrict) override;
  int32_t GetDecimals(TzdSqlContext* aContext) override;
  int32_t GetSize(TzdSqlContext* aContext) override;
  // Computes the type (and so raises type errors early).
  void Validate(TzdSqlContext* aContext) { GetType(aContext); }
  // Exactly one term of exactly one factor, a parameter.
  bool IsParameter() const;
  bool IsPureAggregateExpression() { return IsAggregate(true); }
  // A term of a BLOB or memo type.
  bool IsBLOBExpression(TzdSqlContext* aContext);

  // --- questions answered from the parts: "one" needs exactly one part,
  // "any" holds when a part says so, "all" when every part does ---
  bool IsColumn(std::u16string& aTableName, std::u16string& aColumnName);
  bool IsColumn(std::u16string& aDatabaseName, std::u16string& aTableName, std::u16string& aColumnName);
  bool IsField(TzdSqlContext* aContext, TzdSqlFieldProxy*& aFieldReferenced);
  bool IsFunction(TzdSqlContext* aContext, TzdSqlFac*& aFuncFac);
  bool IsFieldFrom(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                   bool& aSameCase, bool aUpperLowerAccepted, bool aRaiseExceptions);
  bool IsLiteral();
  bool IsNullLiteral();
  bool IsLocalVariable(TzdSqlContext* aContext, std::u16string& aLocalNameStr);
  bool AlterTableRef(const std::u16string& aNewTableName, const std::u16string& aNewColumnName);
  bool IsUpperExpr(TzdSqlSimpleExpression*& aArgument);
  // One part: its title; else "EXPR".
  std::u16string GetTitle(bool aQualified);
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
  bool HasFieldRef();
  bool IsAggregateExpression(bool aStrict);
  bool IsNull(TzdSqlContext* aContext);
  bool IsColumnRefExpr();
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool RefersToContextVars(TzdSqlContext* aContext);
  bool IsCorrelatedSubquery(TzdSqlContext* aContext);
  bool ContainsOuterReference(TzdSqlContext* aContext);
  bool IsIndependent();
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow);
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList);
  // Passed to every factor.
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType);
  // True when the tree was rewritten; callers repeat until false.
  bool Simplify();

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  PTokenRecord FLocation = nullptr;
  std::vector<TzdSqlOwned<TzdSqlTerm>> TermList;
  bool TypeKnown = false;
  TzdFieldType FType = zdtBoolean;
  TzdVariant ConstantValue;
};

class TzdSqlTerm : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlTerm, TzdSqlExprNode)
  explicit TzdSqlTerm(TzdSqlNode* aParent);
  ~TzdSqlTerm() override;

  // Appends (taken over) and answers aFactor.
  TzdSqlFac* AddFactor(TzdSqlFac* aFactor);
  int32_t GetFactorCount() const { return static_cast<int32_t>(FactorList.size()); }
  TzdSqlFac* GetFactor(int32_t aIndex) const { return FactorList.at(static_cast<size_t>(aIndex)).get(); }
  // aFactor (taken over) takes the place of factor aIndex, which is freed.
  void ReplaceFactor(int32_t aIndex, TzdSqlFac* aFactor);
  // The operator that joins the term to the terms before it, and its token.
  TzdSqlAddOp GetAddOp() const { return FAddOp; }
  void SetAddOp(TzdSqlAddOp aValue) { FAddOp = aValue; }
  PTokenRecord GetAddOpTok() const { return FAddOpTok; }
  void SetAddOpTok(PTokenRecord aToken) { FAddOpTok = aToken; }

  TzdFieldType GetType(TzdSqlContext* aContext) override;
  // A NULL factor ends the evaluation; a zero divisor raises "Division by
  // 0." with the divisor's text, an overflow "Arithmetic overflow.".
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  void CheckIfStatic(TzdSqlContext* aContext) override;
  // One factor: its locale; several: none.
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override;
  void Unbind() override;
  bool IsAggregate(bool aStrict) override;
  int32_t GetDecimals(TzdSqlContext* aContext) override;
  int32_t GetSize(TzdSqlContext* aContext) override;

  // --- questions answered from the parts: "one" needs exactly one part,
  // "any" holds when a part says so, "all" when every part does ---
  bool IsColumn(std::u16string& aTableName, std::u16string& aColumnName);
  bool IsColumn(std::u16string& aDatabaseName, std::u16string& aTableName, std::u16string& aColumnName);
  bool IsField(TzdSqlContext* aContext, TzdSqlFieldProxy*& aFieldReferenced);
  bool IsFunction(TzdSqlContext* aContext, TzdSqlFac*& aFuncFac);
  bool IsFieldFrom(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                   bool& aSameCase, bool aUpperLowerAccepted, bool aRaiseExceptions);
  bool IsLiteral();
  bool IsNullLiteral();
  bool IsLocalVariable(TzdSqlContext* aContext, std::u16string& aLocalNameStr);
  bool AlterTableRef(const std::u16string& aNewTableName, const std::u16string& aNewColumnName);
  bool IsUpperExpr(TzdSqlSimpleExpression*& aArgument);
  // One part: its title; else "EXPR".
  std::u16string GetTitle(bool aQualified);
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
  bool HasFieldRef();
  bool IsAggregateExpression(bool aStrict);
  bool IsNull(TzdSqlContext* aContext);
  bool IsColumnRefExpr();
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool RefersToContextVars(TzdSqlContext* aContext);
  bool IsCorrelatedSubquery(TzdSqlContext* aContext);
  bool ContainsOuterReference(TzdSqlContext* aContext);
  bool IsIndependent();
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow);
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList);
  // Passed to every factor.
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType);
  // True when the tree was rewritten; callers repeat until false.
  bool Simplify();

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  // (a) as a: factor aIndex, a parenthesised bare value of one factor, is
  // replaced by a copy of that factor.
  bool UnwrapParenthesis(size_t aIndex);

  TzdSqlAddOp FAddOp = aoPlus;
  PTokenRecord FAddOpTok = nullptr;
  std::vector<TzdSqlOwned<TzdSqlFac>> FactorList;
  bool TypeKnown = false;
  TzdFieldType FType = zdtBoolean;
  TzdVariant ConstantValue;
};

// A list of value expressions (IN lists), owned by the list.
class TzdSqlSimpleExpressionList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlSimpleExpressionList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;

  TzdSqlSimpleExpression* GetExpression(int32_t aIndex) const;
  // An item equals aValue (NULL items are skipped); with aPadSpace an
  // item's text is compared without its leading and trailing blanks and
  // control characters.
  bool ContainsValue(TzdSqlContext* aContext, const TzdVariant& aValue, bool aPadSpace);
  void Unbind();
  bool Simplify();
  // Every item is static or a parameter.
  bool HasJustStaticsAndParms(TzdSqlContext* aContext);
  bool HasStaticValue(TzdSqlContext* aContext);
};

// The base of the built-in functions with a syntax of their own (CASE,
// CAST, SUBSTRING ...), held by a function factor. The questions a factor
// forwards are answered by each kind over its own arguments; those without
// a safe default raise the abstract error unless the kind defines them.
class TzdSqlSimpleFunc : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlSimpleFunc, TzdSqlExprNode)
  using TzdSqlExprNode::TzdSqlExprNode;

  virtual std::u16string GetTitle(bool /*aQualified*/) { RaiseAbstract(); }
  virtual bool RefersTo(const std::u16string& /*aTableName*/) { RaiseAbstract(); }
  virtual bool RefersTo2(const std::u16string& /*aTableName*/, const std::u16string& /*aColumnName*/) {
    RaiseAbstract();
  }
  virtual bool RefersToContextVars(TzdSqlContext* /*aContext*/) { RaiseAbstract(); }
  // True when the tree changed; no rewrite here.
  virtual bool Simplify() { return false; }
  // The result fits aExpectedType, else the type mismatch of the node.
  virtual void MatchType(TzdSqlContext* /*aContext*/, TzdFieldType /*aExpectedType*/) { RaiseAbstract(); }
  virtual bool DependsOn(TzdSqlContext* /*aContext*/, TzdSqlTableProxy* /*aTable*/) { return false; }
  virtual bool IsIndependent() { return true; }
  virtual bool IsDeterministic(TzdSqlContext* /*aContext*/, bool /*aWithinRow*/) { RaiseAbstract(); }
  int32_t GetDecimals(TzdSqlContext* /*aContext*/) override { return 0; }
  int32_t GetSize(TzdSqlContext* /*aContext*/) override { return 0; }
  // The node only (a kind visits its arguments as well).
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool /*aIncludeNested*/) override {
    aCallback(this, aUserData);
  }
};
