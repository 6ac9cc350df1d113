// The CONTAINS predicate and its full-text condition (part of the
// expression unit zdsqlCondExp): an OR of terms, each an AND of factors,
// each a search value with NOT and STARTS WITH. Here: the fields the parser
// fills, construction and ownership; the search itself, copies, text and
// stream forms are the work of the unit that completes them.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

class TzdSqlFullTextSearchFactor : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlFullTextSearchFactor, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  TzdSqlSimpleExpression* GetExpr() const { return FExpr.get(); }
  void SetExpr(TzdSqlSimpleExpression* aValue) { FExpr.reset(aValue); }
  bool GetNegated() const { return FNegated; }
  void SetNegated(bool aValue) { FNegated = aValue; }
  bool GetStartsWith() const { return FStartsWith; }
  void SetStartsWith(bool aValue) { FStartsWith = aValue; }

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FExpr;
  bool FNegated = false;
  bool FStartsWith = false;
};

class TzdSqlFullTextSearchTerm : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlFullTextSearchTerm, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  // Appends (taken over) and answers aFactor.
  TzdSqlFullTextSearchFactor* AddFactor(TzdSqlFullTextSearchFactor* aFactor) {
    Factors.emplace_back(aFactor);
    return aFactor;
  }
  int32_t GetFactorCount() const { return static_cast<int32_t>(Factors.size()); }
  TzdSqlFullTextSearchFactor* GetFactor(int32_t aIndex) const { return Factors.at(static_cast<size_t>(aIndex)).get(); }

 private:
  std::vector<TzdSqlOwned<TzdSqlFullTextSearchFactor>> Factors;
};

class TzdSqlCPContains : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPContains, TzdSqlCP)
  using TzdSqlCP::TzdSqlCP;

  std::u16string GetIndexNameStr() const { return FIndexName.Get(); }
  void SetIndexNameStr(const std::u16string& aName) { FIndexName.Set(aName); }
  PTokenRecord GetIndexName() const { return FIndexName.GetToken(); }
  void SetIndexName(PTokenRecord aToken) { FIndexName.SetToken(aToken); }
  // Appends (taken over) and answers aTerm.
  TzdSqlFullTextSearchTerm* AddTerm(TzdSqlFullTextSearchTerm* aTerm) {
    Terms.emplace_back(aTerm);
    return aTerm;
  }
  int32_t GetTermCount() const { return static_cast<int32_t>(Terms.size()); }
  TzdSqlFullTextSearchTerm* GetTerm(int32_t aIndex) const { return Terms.at(static_cast<size_t>(aIndex)).get(); }

 private:
  TzdSqlNameHolder FIndexName;
  std::vector<TzdSqlOwned<TzdSqlFullTextSearchTerm>> Terms;
};
