// CASE, COALESCE and NULLIF (part of the expression unit zdsqlCondExp): the
// conditional value functions. A result written NULL is a nil expression.
//
// What they keep true, and why:
// - Later branches and arguments are not evaluated once one is taken: a
//   branch may be costly or fail for the rows the earlier ones catch.
// - Simple CASE and NULLIF compare by value equality, not the SQL
//   comparison: NULL equals NULL, strings only when their code units are
//   identical (case and trailing blanks count), so CASE x WHEN NULL matches
//   a NULL x.
// - A CASE's type is the union of its branches by the type-union tables
//   (zdsqlCondExp_TypeUnion.h), in branch order; the first branch starts
//   the union and a first THEN NULL starts it at Boolean. The value is
//   returned as the branch produced it, without conversion.
// - Types are computed once and kept until Unbind; a static CASE or NULLIF
//   keeps its value for the life of the node; COALESCE is never static.
// - A CASE is deterministic only when its operand, every WHEN condition or
//   value and every result are: a condition that varies picks another
//   branch, so deterministic results alone do not make a constant CASE.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

class TzdSqlCondExp;

// The members the clause and function classes define over their parts.
#define ZD_SQL_CASE_NODE_MEMBERS                                                                   \
  void Assign(TzdSqlNode* aSource) override;                                                      \
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;                                              \
  bool Equals(TzdSqlNode* aNode) override;                                                        \
  void LoadFromStream(TzdSqlPSMReader& aStream) override;                                         \
  void SaveToStream(TzdSqlPSMWriter& aStream) override;                                           \
  std::u16string ToString() override;                                                             \
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;  \
  void CheckIfStatic(TzdSqlContext* aContext) override;                                           \
  void Unbind() override;

// The tree questions a clause answers over its WHEN and THEN parts, and a
// clause list over its clauses: the reference questions hold at the first
// part that answers True; a clause is deterministic when both parts are;
// Simplify reports the first part that changed.
#define ZD_SQL_CASE_PART_QUESTIONS                                                     \
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);                   \
  bool RefersTo(const std::u16string& aTableName);                                     \
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName); \
  bool RefersToContextVars(TzdSqlContext* aContext);                                   \
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow);                      \
  bool Simplify();

// WHEN condition THEN result (searched CASE).
class TzdSqlWhenClause : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlWhenClause, TzdSqlExprNode)
  ZD_SQL_CASE_NODE_MEMBERS
  ZD_SQL_CASE_PART_QUESTIONS
  explicit TzdSqlWhenClause(TzdSqlNode* aParent);
  ~TzdSqlWhenClause() override;

  TzdSqlCondExp* GetWhenExp() const { return FWhenExp.get(); }
  void SetWhenExp(TzdSqlCondExp* aValue);
  TzdSqlSimpleExpression* GetThenExp() const { return FThenExp.get(); }
  void SetThenExp(TzdSqlSimpleExpression* aValue) { FThenExp.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlCondExp> FWhenExp;
  TzdSqlOwned<TzdSqlSimpleExpression> FThenExp;
};

// WHEN value THEN result (simple CASE).
class TzdSqlSimpleWhenClause : public TzdSqlExprNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlSimpleWhenClause, TzdSqlExprNode)
  ZD_SQL_CASE_NODE_MEMBERS
  ZD_SQL_CASE_PART_QUESTIONS
  using TzdSqlExprNode::TzdSqlExprNode;

  TzdSqlSimpleExpression* GetWhenExp() const { return FWhenExp.get(); }
  void SetWhenExp(TzdSqlSimpleExpression* aValue) { FWhenExp.reset(aValue); }
  TzdSqlSimpleExpression* GetThenExp() const { return FThenExp.get(); }
  void SetThenExp(TzdSqlSimpleExpression* aValue) { FThenExp.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FWhenExp;
  TzdSqlOwned<TzdSqlSimpleExpression> FThenExp;
};

// The clause lists; the text of a list is each clause's text after a blank.
class TzdSqlWhenClauseList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlWhenClauseList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;
  TzdSqlWhenClause* GetClause(int32_t aIndex) const { return static_cast<TzdSqlWhenClause*>(GetItem(aIndex)); }
  std::u16string ToString() override;
  ZD_SQL_CASE_PART_QUESTIONS
};

class TzdSqlSimpleWhenClauseList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlSimpleWhenClauseList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;
  TzdSqlSimpleWhenClause* GetClause(int32_t aIndex) const {
    return static_cast<TzdSqlSimpleWhenClause*>(GetItem(aIndex));
  }
  std::u16string ToString() override;
  ZD_SQL_CASE_PART_QUESTIONS
};

// The members the three functions define.
#define ZD_SQL_CASE_FUNC_MEMBERS                                             \
  ZD_SQL_CASE_NODE_MEMBERS                                                  \
  TzdFieldType GetType(TzdSqlContext* aContext) override;                   \
  int32_t GetSize(TzdSqlContext* aContext) override;                        \
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;     \
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override;     \
  /* The type fits aExpectedType, else the type mismatch of the node. */     \
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) override; \
  std::u16string GetTitle(bool aQualified) override;                        \
  /* The reference questions hold at the first part that answers True;      \
     Simplify reports the first part that changed (the caller repeats). */  \
  bool RefersTo(const std::u16string& aTableName) override;                 \
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override; \
  bool RefersToContextVars(TzdSqlContext* aContext) override;               \
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override; \
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) override;  \
  bool Simplify() override;

class TzdSqlsfCase : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfCase, TzdSqlSimpleFunc)
  ZD_SQL_CASE_FUNC_MEMBERS
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  // The largest decimals among the BCD branches.
  int32_t GetDecimals(TzdSqlContext* aContext) override;
  // Every present branch is an aggregate.
  bool IsAggregate(bool aStrict) override;

  // Set for a simple CASE.
  TzdSqlSimpleExpression* GetCaseOperand() const { return FCaseOperand.get(); }
  void SetCaseOperand(TzdSqlSimpleExpression* aValue) { FCaseOperand.reset(aValue); }
  TzdSqlSimpleWhenClauseList* GetSimpleWhenClauseList() const { return FSimpleWhenClauseList.get(); }
  void SetSimpleWhenClauseList(TzdSqlSimpleWhenClauseList* aValue) { FSimpleWhenClauseList.reset(aValue); }
  // Set for a searched CASE.
  TzdSqlWhenClauseList* GetWhenClauseList() const { return FWhenClauseList.get(); }
  void SetWhenClauseList(TzdSqlWhenClauseList* aValue) { FWhenClauseList.reset(aValue); }
  // Nil for ELSE NULL and without ELSE.
  TzdSqlSimpleExpression* GetElseExp() const { return FElseExp.get(); }
  void SetElseExp(TzdSqlSimpleExpression* aValue) { FElseExp.reset(aValue); }

 private:
  void CheckType(TzdSqlContext* aContext);
  // The present THEN and ELSE results, searched clauses first.
  std::vector<TzdSqlSimpleExpression*> Results() const;
  // Every child node in the order of the node's questions.
  std::vector<TzdSqlExprNode*> Parts() const;

  TzdSqlOwned<TzdSqlSimpleExpression> FCaseOperand;
  TzdSqlOwned<TzdSqlSimpleWhenClauseList> FSimpleWhenClauseList;
  TzdSqlOwned<TzdSqlWhenClauseList> FWhenClauseList;
  TzdSqlOwned<TzdSqlSimpleExpression> FElseExp;
  bool TypeKnown = false;
  TzdFieldType FType = zdtBoolean;
  TzdVariant ConstantValue;
};

// COALESCE(a, b, ...): the first argument that is not NULL.
class TzdSqlsfCoalesce : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfCoalesce, TzdSqlSimpleFunc)
  ZD_SQL_CASE_FUNC_MEMBERS
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  int32_t GetDecimals(TzdSqlContext* aContext) override;
  bool IsAggregate(bool aStrict) override;

  // Appends (taken over) and answers aValue.
  TzdSqlSimpleExpression* AddArg(TzdSqlSimpleExpression* aValue) {
    ArgList.emplace_back(aValue);
    return aValue;
  }
  int32_t GetArgCount() const { return static_cast<int32_t>(ArgList.size()); }
  TzdSqlSimpleExpression* GetArg(int32_t aIndex) const { return ArgList.at(static_cast<size_t>(aIndex)).get(); }
  // Set by the join builder for the columns of a USING clause: a type
  // change takes the argument's size and decimals as they are.
  bool GetStrictTypes() const { return FStrictTypes; }
  void SetStrictTypes(bool aValue) { FStrictTypes = aValue; }

 private:
  void CheckType(TzdSqlContext* aContext);

  std::vector<TzdSqlOwned<TzdSqlSimpleExpression>> ArgList;
  bool FStrictTypes = false;
  bool TypeKnown = false;
  TzdFieldType FType = zdtBoolean;
  int32_t FDecimals = 0;
  int32_t FSize = 0;
};

// NULLIF(a, b): NULL when a equals b, else a.
class TzdSqlsfNullIf : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfNullIf, TzdSqlSimpleFunc)
  ZD_SQL_CASE_FUNC_MEMBERS
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  TzdSqlSimpleExpression* GetArg1() const { return FArg1.get(); }
  void SetArg1(TzdSqlSimpleExpression* aValue) { FArg1.reset(aValue); }
  TzdSqlSimpleExpression* GetArg2() const { return FArg2.get(); }
  void SetArg2(TzdSqlSimpleExpression* aValue) { FArg2.reset(aValue); }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FArg1;
  TzdSqlOwned<TzdSqlSimpleExpression> FArg2;
  bool TypeKnown = false;
  TzdFieldType FType = zdtBoolean;
  TzdVariant ConstantValue;
};

// Value equality of simple CASE and NULLIF: two NULLs are equal, NULL is
// unequal to every other value, strings compare by code unit, numbers by
// value (a string meeting a number is read as one and raises the value
// conversion error when it is none), date-times as dates.
bool zdSqlValuesIdentical(const TzdVariant& aLeft, const TzdVariant& aRight);
