// The CONTAINS predicate and its full-text condition (part of the
// expression unit zdsqlCondExp): an OR of terms, each an AND of factors,
// each a search value with NOT and STARTS WITH (a prefix search).
//
// A CONTAINS cannot be evaluated row by row: the query evaluator reads the
// table through the named full-text index and, while it does, makes the
// predicate the calling thread's current search (TzdSqlContainsSearchScope),
// during which the predicate is True for the rows produced. Anywhere else
// it raises "CONTAINS cannot be called in this context". The current search
// is per thread and restored on every way out, so a nested search (a
// subquery with a CONTAINS of its own) gives the outer one back.
//
// What a search finds is the meaning of the condition over the keys of the
// index: a factor holds for a record that has a key equal to its word (with
// STARTS WITH: a key that begins with it), negated by NOT; a term holds when
// all its factors do, the predicate when any term does.
// zdSqlContainsMatchesTokens decides it for the distinct keys of one record.
//
// STARTS WITH is part of the factor everywhere: copies, comparison, text
// and the stored form (stream version 2; a version-1 factor reads as an
// exact word).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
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

  // The word searched for: the value of Expr as text (NULL: empty).
  std::u16string GetWord(TzdSqlContext* aContext);
  bool Simplify();
  void Unbind();

  int32_t GetStreamVersion() const override { return 2; }
  int32_t GetDecimals(TzdSqlContext* /*aContext*/) override { return 0; }
  int32_t GetSize(TzdSqlContext* /*aContext*/) override { return 0; }
  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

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

  bool Simplify();
  void Unbind();

  int32_t GetDecimals(TzdSqlContext* /*aContext*/) override { return 0; }
  int32_t GetSize(TzdSqlContext* /*aContext*/) override { return 0; }
  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  std::vector<TzdSqlOwned<TzdSqlFullTextSearchFactor>> Factors;
};

class TzdSqlCPContains : public TzdSqlCP {
 public:
  ZD_DECLARE_CLASS(TzdSqlCPContains, TzdSqlCP)
  using TzdSqlCP::TzdSqlCP;

  // The index name token's unquoted text, else the stored name.
  std::u16string GetIndexNameStr() const { return FIndexName.Get(); }
  // A different name is stored and the token dropped.
  void SetIndexNameStr(const std::u16string& aName);
  PTokenRecord GetIndexName() const { return FIndexName.GetToken(); }
  void SetIndexName(PTokenRecord aToken) { FIndexName.SetToken(aToken); }
  // Appends (taken over) and answers aTerm.
  TzdSqlFullTextSearchTerm* AddTerm(TzdSqlFullTextSearchTerm* aTerm) {
    Terms.emplace_back(aTerm);
    return aTerm;
  }
  int32_t GetTermCount() const { return static_cast<int32_t>(Terms.size()); }
  TzdSqlFullTextSearchTerm* GetTerm(int32_t aIndex) const { return Terms.at(static_cast<size_t>(aIndex)).get(); }

  // The calling thread's current search, nil outside any.
  static TzdSqlCPContains* GetCurrentSearch();

  // True while the predicate is the calling thread's current search, else
  // EzdInternalSQLException "CONTAINS cannot be called in this context".
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  TzdSqlCPContains* GetContainsPrimary() override { return this; }
  void Unbind() override;

  void TypeCheck(TzdSqlContext* /*aContext*/) override { TypeChecked = true; }
  void Validate(TzdSqlContext* /*aContext*/) override {}
  void Clear() override { Terms.clear(); }
  std::u16string GetTitle(bool /*aQualified*/) override { return u"CONTAINS"; }
  // A search cannot be evaluated against one record.
  bool IsValidFilterStatement() override { return false; }
  bool DependsOn(TzdSqlContext* /*aContext*/, TzdSqlTableProxy* /*aTable*/) override { return false; }
  bool RefersTo(const std::u16string& /*aTableName*/) override { return false; }
  bool RefersTo2(const std::u16string& /*aTableName*/, const std::u16string& /*aColumnName*/) override {
    return false;
  }
  bool RefersToContextVars(TzdSqlContext* /*aContext*/) override { return false; }
  bool IsCorrelatedSubquery(TzdSqlContext* /*aContext*/) override { return false; }
  bool IsDeterministic(TzdSqlContext* /*aContext*/, bool /*aWithinRow*/) override { return true; }
  bool AllColumnReferencesQualified(const std::u16string& /*aAliasName*/, TzdStringList& /*aQualRefList*/) override {
    return true;
  }
  bool Simplify() override;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

 private:
  TzdSqlNameHolder FIndexName;
  std::vector<TzdSqlOwned<TzdSqlFullTextSearchTerm>> Terms;
};

// Makes aSearch the calling thread's current CONTAINS search for the
// scope and gives the previous one back on every way out.
class TzdSqlContainsSearchScope {
 public:
  explicit TzdSqlContainsSearchScope(TzdSqlCPContains* aSearch);
  ~TzdSqlContainsSearchScope();
  TzdSqlContainsSearchScope(const TzdSqlContainsSearchScope&) = delete;
  TzdSqlContainsSearchScope& operator=(const TzdSqlContainsSearchScope&) = delete;

 private:
  TzdSqlCPContains* FPrevious;
};

// Orders two keys as the index does (negative, 0, positive).
using TzdSqlTokenCompare = std::function<int(std::u16string_view, std::u16string_view)>;

// Whether a record whose distinct keys are aTokens (sorted by aCompare)
// meets the search: some term all of whose factors hold, a factor holding
// when a key equals its word (STARTS WITH: begins with it), or, negated,
// when none does. The words are the factors' values in aContext.
bool zdSqlContainsMatchesTokens(TzdSqlCPContains* aSearch, TzdSqlContext* aContext,
                                const std::vector<std::u16string>& aTokens, const TzdSqlTokenCompare& aCompare);
