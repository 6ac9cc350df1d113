// The CONTAINS predicate; see zdsqlCondExp_Contains.h.
#include "engine/sql/expressions/zdsqlCondExp_Contains.h"

#include <algorithm>

#include "engine/base/zdllException.h"
#include "engine/base/zdllWideString.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlValue.h"

namespace {

// These nodes form the full-text predicate: a tree of terms and factors that copies, compares,
// prints and stores itself by handing each operation down to its children. While a scope object
// lives, the pointer below names the search running on this thread, and the predicate's GetValue
// succeeds only for that very node. Separately, zdSqlContainsMatchesTokens walks the same tree
// against one record's sorted keys and looks up each factor's word by binary search. The pointer
// is borrowed, so the node must outlive its scope.
thread_local TzdSqlCPContains* tCurrentSearch = nullptr;

template <class T>
TzdSqlOwned<T> CloneOf(T* aNode, TzdSqlNode* aParent) {
  if (aNode == nullptr) return nullptr;
  // Clone returns a base-class owner. Releasing it and wrapping the pointer again moves ownership
  // into the typed owner without a second copy.
  return TzdSqlOwned<T>(static_cast<T*>(aNode->Clone(aParent).release()));
}

// Whether the sorted keys hold aWord, or with aPrefix a key that begins
// with it: a key from aWord up to aWord followed by U+FFFF, as the index
// range of the search.
bool HasKey(const std::vector<std::u16string>& aTokens, const TzdSqlTokenCompare& aCompare, const std::u16string& aWord,
            bool aPrefix) {
  // Finds the first key not below aWord, which works only if aTokens is sorted by this same
  // aCompare. With keys car, cart, dog in plain character order, the word "ca" stops at car: no
  // exact match, but a prefix match.
  auto it = std::lower_bound(aTokens.begin(), aTokens.end(), aWord,
                             [&](const std::u16string& aToken, const std::u16string& aKey) {
                               return aCompare(aToken, aKey) < 0;
                             });
  // Here every key sorts below the word, or there are no keys, so there is nothing to dereference.
  if (it == aTokens.end()) return false;
  if (!aPrefix) return aCompare(*it, aWord) == 0;
  // One comparison is enough: if the first key at or after the word is already past the upper
  // bound, all later keys are too.
  return aCompare(*it, aWord + u'\uFFFF') <= 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlFullTextSearchFactor

std::u16string TzdSqlFullTextSearchFactor::GetWord(TzdSqlContext* aContext) {
  TzdVariant value;
  // The expression must be set by now. A NULL value is looked up as an empty word like any other,
  // so a negated factor can still hold for it.
  FExpr->GetValue(aContext, value);
  return value.IsNull() ? std::u16string() : zdSqlValueToText(value);
}

bool TzdSqlFullTextSearchFactor::Simplify() { return FExpr->Simplify(); }

void TzdSqlFullTextSearchFactor::Unbind() { FExpr->Unbind(); }

void TzdSqlFullTextSearchFactor::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlFullTextSearchFactor*>(aSource);
  FExpr = CloneOf(source->FExpr.get(), this);
  FNegated = source->FNegated;
  FStartsWith = source->FStartsWith;
}

// Creates an empty node under aParent and lets Assign fill it, so a new field has to be copied in
// Assign only.
TzdSqlNodePtr TzdSqlFullTextSearchFactor::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlFullTextSearchFactor> copy(zdCreate<TzdSqlFullTextSearchFactor>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlFullTextSearchFactor::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlFullTextSearchFactor*>(aNode);
  // The cast alone would also accept a derived class; the typeid test demands exactly the same
  // class.
  return other != nullptr && typeid(*other) == typeid(*this) && NodesIdentical(FExpr.get(), other->FExpr.get()) &&
         FNegated == other->FNegated && FStartsWith == other->FStartsWith;
}

std::u16string TzdSqlFullTextSearchFactor::ToString() {
  // Each piece brings its own leading space, so callers join factors without adding one. A negated
  // prefix factor whose expression prints x gives " NOT STARTS WITH x".
  std::u16string text = FNegated ? u" NOT" : u"";
  if (FStartsWith) text += u" STARTS WITH";
  return text + u" " + FExpr->ToString();
}

void TzdSqlFullTextSearchFactor::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  FExpr->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlFullTextSearchFactor::SaveToStream(TzdSqlPSMWriter& aStream) {
  // LoadFromStream reads these fields back in this order, so both methods must change together.
  aStream.WriteNode(FExpr.get());
  aStream.WriteBool(FNegated);
  aStream.WriteBool(FStartsWith);
}

void TzdSqlFullTextSearchFactor::LoadFromStream(TzdSqlPSMReader& aStream) {
  FExpr = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
  // For a version 1 stream the test below stops before its ReadBool, so no value is consumed that
  // the stream does not hold.
  FNegated = aStream.ReadBool();
  // Version 1 did not store the prefix search.
  FStartsWith = aStream.GetVersion() >= 2 && aStream.ReadBool();
}

// ---------------------------------------------------------------------------
// TzdSqlFullTextSearchTerm

bool TzdSqlFullTextSearchTerm::Simplify() {
  // Returns at the first factor that reports true, so later factors may not have been asked yet.
  // Only false means that all of them were.
  for (auto& factor : Factors)
    if (factor->Simplify()) return true;
  return false;
}

void TzdSqlFullTextSearchTerm::Unbind() {
  for (auto& factor : Factors) factor->Unbind();
}

void TzdSqlFullTextSearchTerm::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlFullTextSearchTerm*>(aSource);
  // The list is emptied before the source is read, so aSource must be a different node.
  Factors.clear();
  for (auto& factor : source->Factors) Factors.push_back(CloneOf(factor.get(), this));
}

TzdSqlNodePtr TzdSqlFullTextSearchTerm::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlFullTextSearchTerm> copy(zdCreate<TzdSqlFullTextSearchTerm>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlFullTextSearchTerm::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlFullTextSearchTerm*>(aNode);
  // Equal sizes make the indexing below valid. Factors are compared by position, so the same
  // factors in another order count as different.
  if (other == nullptr || typeid(*other) != typeid(*this) || other->Factors.size() != Factors.size()) return false;
  for (size_t i = 0; i < Factors.size(); ++i)
    if (!NodesIdentical(Factors[i].get(), other->Factors[i].get())) return false;
  return true;
}

std::u16string TzdSqlFullTextSearchTerm::ToString() {
  std::u16string text;
  for (size_t i = 0; i < Factors.size(); ++i) {
    if (i > 0) text += u" AND";
    text += Factors[i]->ToString();
  }
  return text;
}

void TzdSqlFullTextSearchTerm::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  for (auto& factor : Factors) factor->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlFullTextSearchTerm::SaveToStream(TzdSqlPSMWriter& aStream) {
  // The count goes first because LoadFromStream needs it to know how many factors to read.
  aStream.WriteInt(static_cast<int32_t>(Factors.size()));
  for (auto& factor : Factors) aStream.WriteNode(factor.get());
}

void TzdSqlFullTextSearchTerm::LoadFromStream(TzdSqlPSMReader& aStream) {
  Factors.clear();
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) Factors.push_back(aStream.ReadNodeAs<TzdSqlFullTextSearchFactor>(this));
}

// ---------------------------------------------------------------------------
// TzdSqlCPContains

TzdSqlCPContains* TzdSqlCPContains::GetCurrentSearch() { return tCurrentSearch; }

void TzdSqlCPContains::SetIndexNameStr(const std::u16string& aName) { FIndexName.Set(aName); }

void TzdSqlCPContains::GetValue(TzdSqlContext* /*aContext*/, TzdVariant& aResult) {
  // The test is on node identity, so a clone of the running search raises the exception as well.
  if (tCurrentSearch != this) throw EzdInternalSQLException(u"CONTAINS cannot be called in this context");
  aResult = TzdVariant::Boolean(true);
}

void TzdSqlCPContains::Unbind() {
  for (auto& term : Terms) term->Unbind();
}

bool TzdSqlCPContains::Simplify() {
  for (auto& term : Terms)
    if (term->Simplify()) return true;
  return false;
}

void TzdSqlCPContains::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCPContains*>(aSource);
  // Clear drops the terms but not the index name, which is therefore copied separately.
  Clear();
  SetIndexNameStr(source->GetIndexNameStr());
  for (auto& term : source->Terms) Terms.push_back(CloneOf(term.get(), this));
}

TzdSqlNodePtr TzdSqlCPContains::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCPContains> copy(zdCreate<TzdSqlCPContains>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlCPContains::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlCPContains*>(aNode);
  if (other == nullptr || typeid(*other) != typeid(*this) || !zdSqlSameName(GetIndexNameStr(), other->GetIndexNameStr()) ||
      other->Terms.size() != Terms.size())
    return false;
  for (size_t i = 0; i < Terms.size(); ++i)
    if (!NodesIdentical(Terms[i].get(), other->Terms[i].get())) return false;
  return true;
}

std::u16string TzdSqlCPContains::ToString() {
  const std::u16string name = GetIndexNameStr();
  // With index name idx and two one-factor terms, x and NOT y, the result is " CONTAINS(idx, x OR
  // NOT y)".
  std::u16string text = u" CONTAINS(" + (zdSqlNeedsQuotes(name) ? zdQuoteWideString(name, u'"') : name) + u",";
  for (size_t i = 0; i < Terms.size(); ++i) {
    if (i > 0) text += u" OR";
    text += Terms[i]->ToString();
  }
  return text + u")";
}

void TzdSqlCPContains::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  // The node is reported before its children. The index name is not a node, so a callback has to
  // read it from here.
  aCallback(this, aUserData);
  for (auto& term : Terms) term->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlCPContains::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(GetIndexNameStr());
  aStream.WriteInt(static_cast<int32_t>(Terms.size()));
  for (auto& term : Terms) aStream.WriteNode(term.get());
}

void TzdSqlCPContains::LoadFromStream(TzdSqlPSMReader& aStream) {
  Clear();
  // Starts from a fresh holder so that no name token from before the load can remain beside the
  // stored name.
  FIndexName = TzdSqlNameHolder();
  FIndexName.Set(aStream.ReadLString());
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) Terms.push_back(aStream.ReadNodeAs<TzdSqlFullTextSearchTerm>(this));
}

// ---------------------------------------------------------------------------
// The current search and the meaning of a search for one record

TzdSqlContainsSearchScope::TzdSqlContainsSearchScope(TzdSqlCPContains* aSearch) : FPrevious(tCurrentSearch) {
  // FPrevious was saved in the initializer list, before this line overwrites the pointer.
  tCurrentSearch = aSearch;
}

// Scopes must end in reverse order and on the thread that opened them, otherwise the wrong search
// would be put back.
TzdSqlContainsSearchScope::~TzdSqlContainsSearchScope() { tCurrentSearch = FPrevious; }

bool zdSqlContainsMatchesTokens(TzdSqlCPContains* aSearch, TzdSqlContext* aContext,
                                const std::vector<std::u16string>& aTokens, const TzdSqlTokenCompare& aCompare) {
  // One term that holds decides the answer; a search without terms falls through to false.
  for (int32_t t = 0; t < aSearch->GetTermCount(); ++t) {
    TzdSqlFullTextSearchTerm* term = aSearch->GetTerm(t);
    // A term without factors finds nothing.
    bool all = term->GetFactorCount() > 0;
    // Stops at the first factor that fails, so the words of later factors are not evaluated.
    for (int32_t f = 0; f < term->GetFactorCount() && all; ++f) {
      TzdSqlFullTextSearchFactor* factor = term->GetFactor(f);
      // Comparing the two flags applies the NOT. With keys cat and dog, NOT cat gives true != true
      // and fails, while NOT cow gives false != true and holds. A record without keys therefore
      // meets a term made only of negated factors.
      all = HasKey(aTokens, aCompare, factor->GetWord(aContext), factor->GetStartsWith()) != factor->GetNegated();
    }
    if (all) return true;
  }
  return false;
}
