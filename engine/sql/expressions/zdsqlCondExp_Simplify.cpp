// Condition simplification (part of the expression unit zdsqlCondExp; the
// classes are in zdsqlCondExp_Conditions.h). Each call makes at most one
// change and answers true when it did; the statement repeats until false.
// The rewrites bring a condition toward an OR of ANDs of simple comparisons,
// which the planner turns into index ranges, join relations and constant
// filters: duplicates and absorbed terms go, parenthesised conditions are
// opened and distributed, BETWEEN becomes two comparisons, NOT moves into
// comparison operators, and equalities between qualified columns carry
// comparisons from one column to the other.
//
// What the rewrites keep true, and why:
// - Every new node is made under the node being simplified and copies its
//   operands (Clone); what is replaced is freed.
// - An expression of more than 30 terms is left alone: the duplicate and
//   absorption scans are quadratic and distribution multiplies terms.
// - Distribution leaves inner conditions that need a table scan alone, so
//   that a subquery is not run once more per copy.
// - A rewrite that evaluates an operand twice where the text evaluates it
//   once (the BETWEEN split, a derived comparison) is made only when the
//   operand gives the same value twice within a row: no function call, no
//   subquery.
// - Every call counts against the statement's one budget
//   (TzdSqlRootNode::CountSimplifyCall), so rewrites that never settle stop
//   instead of hanging; past it a node answers "no change" and the
//   condition stays as far as it got, which means what the text means.
// - A call costs time near-linear in the size of the node it is asked of:
//   duplicates are found through a hash of each factor's text (confirmed
//   with Equals), the columns of implied comparisons through a map, and a
//   term or an expression takes each of its parts to its settled form in
//   one call rather than returning after the first change, so a condition
//   of n comparisons settles in a few calls, not in n passes of n^2 work.
//   The settled form is the one the one-change-at-a-time order gives.
#include <algorithm>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlCondExp_Operands.h"

namespace {

constexpr int32_t kMaxSimplifiedTerms = 30;
// Lists up to this long are searched pairwise for duplicates: cheaper than
// printing each item for its hash.
constexpr int32_t kPairwiseDuplicateScan = 8;

// False once the statement's budget is spent: the node then changes nothing.
bool CountCall(TzdSqlNode* aNode) {
  TzdSqlRootNode* owner = aNode->GetOwner();
  return owner == nullptr || owner->CountSimplifyCall();
}

// The text of a node with ASCII letters folded: nodes that are Equal print
// the same up to the case of names, so equal nodes share a key.
std::u16string FoldedText(TzdSqlNode* aNode) {
  std::u16string text = aNode->ToString();
  for (char16_t& c : text)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return text;
}

template <class T>
T* CopyOf(T* aNode, TzdSqlNode* aParent) {
  TzdSqlNodePtr copy = aNode->Clone(aParent);
  return static_cast<T*>(copy.release());
}

// The inner condition of a wrapped condition (a bare expression of one term
// of one factor that is a parenthesised condition), else nil.
TzdSqlCondExp* WrappedCondition(TzdSqlCondFactor* aFactor) {
  auto* simple = zdSqlExactCast<TzdSqlCPSimple>(aFactor->GetCondPrimary());
  if (simple == nullptr || !simple->IsBareExpression()) return nullptr;
  auto* cond = zdSqlExactCast<TzdSqlFacCond>(zdSqlOperandFactor(simple->GetSimpleExp1()));
  return cond != nullptr ? cond->GetCondExp() : nullptr;
}

// The inner condition's only term, when the factor is a wrapped condition
// without NOT whose condition has one term.
TzdSqlCondTerm* OpenableTerm(TzdSqlCondFactor* aFactor) {
  if (aFactor->GetUnaryNot()) return nullptr;
  TzdSqlCondExp* inner = WrappedCondition(aFactor);
  return inner != nullptr && inner->GetCondTermCount() == 1 ? inner->GetCondTerm(0) : nullptr;
}

// Every item equal to an earlier one is freed and removed; the first of
// each kind stays where it was. Long lists find their candidates through a
// hash of the folded text and confirm them with Equals.
template <class Count, class Get, class Remove>
bool RemoveLaterDuplicates(Count&& aCount, Get&& aGet, Remove&& aRemove) {
  const int32_t count = aCount();
  if (count < 2) return false;
  std::vector<bool> duplicate(static_cast<size_t>(count), false);
  bool any = false;
  if (count <= kPairwiseDuplicateScan) {
    for (int32_t j = 1; j < count; ++j)
      for (int32_t i = 0; i < j && !duplicate[size_t(j)]; ++i)
        if (!duplicate[size_t(i)] && aGet(i)->Equals(aGet(j))) duplicate[size_t(j)] = any = true;
  } else {
    std::unordered_map<std::u16string, std::vector<int32_t>> kept;
    for (int32_t j = 0; j < count; ++j) {
      std::vector<int32_t>& same = kept[FoldedText(aGet(j))];
      for (int32_t i : same)
        if (aGet(i)->Equals(aGet(j))) {
          duplicate[size_t(j)] = any = true;
          break;
        }
      if (!duplicate[size_t(j)]) same.push_back(j);
    }
  }
  for (int32_t j = count - 1; j > 0; --j)
    if (duplicate[size_t(j)]) aRemove(j);
  return any;
}

bool RemoveDuplicateTerms(TzdSqlCondExp* aExp) {
  return RemoveLaterDuplicates([&] { return aExp->GetCondTermCount(); },
                              [&](int32_t i) { return aExp->GetCondTerm(i); },
                              [&](int32_t i) { aExp->DeleteCondTerm(i); });
}

bool RemoveDuplicateFactors(TzdSqlCondTerm* aTerm) {
  return RemoveLaterDuplicates([&] { return aTerm->GetCondFactorCount(); },
                              [&](int32_t i) { return aTerm->GetCondFactor(i); },
                              [&](int32_t i) { aTerm->DeleteCondFactor(i); });
}

// A term of one factor that wraps a one-term condition takes that term's
// factors: (a AND b) becomes a AND b.
bool OpenTerm(TzdSqlCondTerm* aTerm) {
  if (aTerm->GetCondFactorCount() != 1) return false;
  TzdSqlCondTerm* inner = OpenableTerm(aTerm->GetCondFactor(0));
  if (inner == nullptr) return false;
  std::vector<TzdSqlCondFactor*> copies;
  for (int32_t i = 0; i < inner->GetCondFactorCount(); ++i) copies.push_back(CopyOf(inner->GetCondFactor(i), aTerm));
  aTerm->DeleteCondFactor(0);
  for (TzdSqlCondFactor* copy : copies) aTerm->AddCondFactor(copy);
  return true;
}

// The term at aIndex whose first wrapped factor F (without NOT, no table
// scan inside) holds E is replaced, at the end of aExp, by one term per
// term of E: that term followed by the other factors of the term, in order.
bool DistributeTerm(TzdSqlCondExp* aExp, int32_t aIndex) {
  TzdSqlCondTerm* term = aExp->GetCondTerm(aIndex);
  for (int32_t f = 0; f < term->GetCondFactorCount(); ++f) {
    TzdSqlCondFactor* factor = term->GetCondFactor(f);
    TzdSqlCondExp* inner = factor->GetUnaryNot() ? nullptr : WrappedCondition(factor);
    if (inner == nullptr || inner->RequiresTableScan()) continue;
    for (int32_t t = 0; t < inner->GetCondTermCount(); ++t) {
      TzdSqlCondTerm* added = aExp->AddCondTerm(CopyOf(inner->GetCondTerm(t), aExp));
      for (int32_t k = 0; k < term->GetCondFactorCount(); ++k)
        if (k != f) added->AddCondFactor(CopyOf(term->GetCondFactor(k), added));
    }
    aExp->DeleteCondTerm(aIndex);
    return true;
  }
  return false;
}

// A term's factors by folded text, made only for terms too long to scan
// pairwise.
using TFactorIndex = std::unordered_map<std::u16string, std::vector<TzdSqlCondFactor*>>;

// Every factor of aSmall equals some factor of aLarge (aLargeIndex: the
// index of aLarge, or empty for a pairwise scan).
bool FactorsWithin(TzdSqlCondTerm* aSmall, TzdSqlCondTerm* aLarge, const TFactorIndex& aLargeIndex) {
  for (int32_t i = 0; i < aSmall->GetCondFactorCount(); ++i) {
    TzdSqlCondFactor* factor = aSmall->GetCondFactor(i);
    bool found = false;
    if (aLargeIndex.empty()) {
      for (int32_t j = 0; j < aLarge->GetCondFactorCount() && !found; ++j) found = factor->Equals(aLarge->GetCondFactor(j));
    } else if (auto same = aLargeIndex.find(FoldedText(factor)); same != aLargeIndex.end()) {
      for (size_t j = 0; j < same->second.size() && !found; ++j) found = factor->Equals(same->second[j]);
    }
    if (!found) return false;
  }
  return true;
}

// a OR a AND b is a: a term holding all factors of a shorter term goes.
bool AbsorbTerm(TzdSqlCondExp* aExp) {
  std::vector<TFactorIndex> indexes(static_cast<size_t>(aExp->GetCondTermCount()));
  auto indexOf = [&](int32_t aTerm) -> const TFactorIndex& {
    TFactorIndex& index = indexes[size_t(aTerm)];
    TzdSqlCondTerm* term = aExp->GetCondTerm(aTerm);
    if (index.empty() && term->GetCondFactorCount() > kPairwiseDuplicateScan)
      for (int32_t i = 0; i < term->GetCondFactorCount(); ++i)
        index[FoldedText(term->GetCondFactor(i))].push_back(term->GetCondFactor(i));
    return index;
  };
  for (int32_t a = 0; a < aExp->GetCondTermCount(); ++a)
    for (int32_t b = 0; b < aExp->GetCondTermCount(); ++b) {
      TzdSqlCondTerm* small = aExp->GetCondTerm(a);
      TzdSqlCondTerm* large = aExp->GetCondTerm(b);
      if (a == b || small->GetCondFactorCount() >= large->GetCondFactorCount()) continue;
      if (!FactorsWithin(small, large, indexOf(b))) continue;
      aExp->DeleteCondTerm(b);
      return true;
    }
  return false;
}

// aExpr gives the same value each time it is evaluated within one row: no
// function call (read from the unbound form, where a call without arguments
// looks like a column, so every name a function resolver knows counts as
// one) and every factor deterministic within the row.
bool SameValueWithinRow(TzdSqlSimpleExpression* aExpr) {
  // A lone literal or parameter is the common case and needs no walk.
  if (zdSqlOperandIsLiteral(aExpr) || zdSqlOperandIsParameter(aExpr)) return true;
  bool call = false;
  aExpr->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        auto* ref = dynamic_cast<TzdSqlFieldRef*>(aNode);
        if (!call && ref != nullptr && (ref->GetArgCount() > 0 || ref->IsUnqualifiedFunction())) call = true;
      },
      nullptr, true);
  return !call && zdSqlOperandIsDeterministic(aExpr, nullptr, true);
}

// A new comparison aLeft aOp aRight under aParent, taking the operands over.
TzdSqlCPSimple* NewComparison(TzdSqlNode* aParent, TzdSqlSimpleExpression* aLeft, TzdSqlRelOp aOp,
                              TzdSqlSimpleExpression* aRight) {
  auto* comparison = zdCreate<TzdSqlCPSimple>(aParent);
  aLeft->SetParent(comparison);
  aRight->SetParent(comparison);
  comparison->SetSimpleExp1(aLeft);
  comparison->SetRelOp(aOp);
  comparison->SetSimpleExp2(aRight);
  return comparison;
}

// x BETWEEN lo AND hi (written so, or as NOT x NOT BETWEEN lo AND hi)
// becomes x >= lo AND x <= hi, which the planner reads as a range. The
// split evaluates x twice, so an x that may differ between the two
// evaluations keeps its BETWEEN.
bool SplitBetween(TzdSqlCondTerm* aTerm, int32_t aIndex) {
  TzdSqlCondFactor* factor = aTerm->GetCondFactor(aIndex);
  auto* between = zdSqlExactCast<TzdSqlCPBetween>(factor->GetCondPrimary());
  if (between == nullptr || between->GetNegated() != factor->GetUnaryNot()) return false;
  if (!SameValueWithinRow(between->GetSimpleExp())) return false;
  // A comparison refuses a bare NULL operand where BETWEEN answers NULL.
  if (zdSqlOperandIsNullLiteral(between->GetSimpleExp()) || zdSqlOperandIsNullLiteral(between->GetSimpleLow()) ||
      zdSqlOperandIsNullLiteral(between->GetSimpleHigh()))
    return false;
  auto* low = zdCreate<TzdSqlCondFactor>(aTerm);
  low->SetCondPrimary(NewComparison(low, CopyOf(between->GetSimpleExp(), low), roGE,
                                    CopyOf(between->GetSimpleLow(), low)));
  aTerm->InsertCondFactor(aIndex, low);
  factor->SetCondPrimary(NewComparison(factor, CopyOf(between->GetSimpleExp(), factor), roLE,
                                       CopyOf(between->GetSimpleHigh(), factor)));
  factor->SetUnaryNot(false);
  factor->ResetStaticCheck();
  return true;
}

// A wrapped one-term condition opens into the term: its first factor takes
// this factor's place and the others go to the end.
bool OpenIntoTerm(TzdSqlCondTerm* aTerm, int32_t aIndex) {
  TzdSqlCondTerm* inner = OpenableTerm(aTerm->GetCondFactor(aIndex));
  if (inner == nullptr || inner->GetCondFactorCount() == 0) return false;
  std::vector<TzdSqlCondFactor*> copies;
  for (int32_t i = 0; i < inner->GetCondFactorCount(); ++i) copies.push_back(CopyOf(inner->GetCondFactor(i), aTerm));
  aTerm->DeleteCondFactor(aIndex);
  aTerm->InsertCondFactor(aIndex, copies[0]);
  for (size_t i = 1; i < copies.size(); ++i) aTerm->AddCondFactor(copies[i]);
  return true;
}

// ---------------------------------------------------------------------------
// Implied comparisons: a.x = b.y AND b.y = 5 implies a.x = 5, and
// a.x = b.y AND b.y > c.z implies a.x > c.z. Only equalities carry
// comparisons over, once per call.

struct TRelLink {
  TzdSqlRelOp Operator;
  int32_t Target;                // another entry, or -1 for Expr
  TzdSqlSimpleExpression* Expr;  // the other side when Target is -1
  bool Added;                    // derived in this call
};

struct TRelEntry {
  std::u16string Table;
  std::u16string Column;
  std::vector<TRelLink> Links;
};

// The entries, and where each table and column (folded) stands: a term
// names few columns as a rule, and those are found by a scan; the map is
// made once there are more.
struct TRelTable {
  static constexpr size_t kScanEntries = 16;
  std::vector<TRelEntry> Entries;
  std::unordered_map<std::u16string, int32_t> Index;

  size_t size() const { return Entries.size(); }
  TRelEntry& operator[](size_t aIndex) { return Entries[aIndex]; }
  const TRelEntry& operator[](size_t aIndex) const { return Entries[aIndex]; }
  auto begin() const { return Entries.begin(); }
  auto end() const { return Entries.end(); }
};

// Folded as zdSqlSameIdentifier compares: ASCII letters only.
std::u16string FoldedName(const std::u16string& aName) {
  std::u16string folded = aName;
  for (char16_t& c : folded)
    if (c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
  return folded;
}

// A column with a table qualifier: a plain reference, no call and no
// unary minus (-a.x = b.y says nothing about a.x = b.y).
bool QualifiedColumn(TzdSqlSimpleExpression* aExpr, std::u16string& aTable, std::u16string& aColumn) {
  TzdSqlFac* factor = zdSqlOperandFactor(aExpr);
  if (factor == nullptr || factor->GetUnaryMinus() || zdSqlOperandColumnRef(aExpr) == nullptr) return false;
  return aExpr->IsColumn(aTable, aColumn) && !aTable.empty();
}

// Equal once folded (FoldedName), without making the folded texts.
bool SameFolded(const std::u16string& a, const std::u16string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i], y = b[i];
    if (x >= u'a' && x <= u'z') x = char16_t(x - u'a' + u'A');
    if (y >= u'a' && y <= u'z') y = char16_t(y - u'a' + u'A');
    if (x != y) return false;
  }
  return true;
}

// A separator no identifier holds keeps "a.bc" apart from "ab.c".
std::u16string EntryKey(const std::u16string& aTable, const std::u16string& aColumn) {
  return FoldedName(aTable) + u'\0' + FoldedName(aColumn);
}

int32_t EntryOf(TRelTable& aEntries, const std::u16string& aTable, const std::u16string& aColumn) {
  if (aEntries.Index.empty()) {
    for (size_t i = 0; i < aEntries.size(); ++i)
      if (SameFolded(aEntries[i].Column, aColumn) && SameFolded(aEntries[i].Table, aTable)) return int32_t(i);
    if (aEntries.size() < TRelTable::kScanEntries) {
      aEntries.Entries.push_back({aTable, aColumn, {}});
      return int32_t(aEntries.size() - 1);
    }
    for (size_t i = 0; i < aEntries.size(); ++i)
      aEntries.Index.emplace(EntryKey(aEntries[i].Table, aEntries[i].Column), int32_t(i));
  }
  auto [it, added] = aEntries.Index.emplace(EntryKey(aTable, aColumn), int32_t(aEntries.size()));
  if (added) aEntries.Entries.push_back({aTable, aColumn, {}});
  return it->second;
}

bool IsOrderingOperator(TzdSqlRelOp aOp) {
  return aOp == roEQ || aOp == roLE || aOp == roL || aOp == roG || aOp == roGE;
}

// The links of the term's comparisons of a qualified column with a column
// or with a value. A value that may differ between evaluations is no link:
// a derived comparison would evaluate it once more.
void CollectLinks(TzdSqlCondTerm* aTerm, TRelTable& aEntries) {
  for (int32_t f = 0; f < aTerm->GetCondFactorCount(); ++f) {
    TzdSqlCondFactor* factor = aTerm->GetCondFactor(f);
    auto* comparison = zdSqlExactCast<TzdSqlCPSimple>(factor->GetCondPrimary());
    if (factor->GetUnaryNot() || comparison == nullptr || !IsOrderingOperator(comparison->GetRelOp()) ||
        comparison->GetAllOrAnyClause() != nullptr || comparison->GetSimpleExp2() == nullptr)
      continue;
    TzdSqlRelOp op = comparison->GetRelOp();
    TzdSqlSimpleExpression* left = comparison->GetSimpleExp1();
    TzdSqlSimpleExpression* right = comparison->GetSimpleExp2();
    std::u16string lTable, lColumn, rTable, rColumn;
    bool leftColumn = QualifiedColumn(left, lTable, lColumn);
    bool rightColumn = QualifiedColumn(right, rTable, rColumn);
    if (leftColumn && rightColumn) {
      int32_t l = EntryOf(aEntries, lTable, lColumn);
      int32_t r = EntryOf(aEntries, rTable, rColumn);
      aEntries[static_cast<size_t>(l)].Links.push_back({op, r, nullptr, false});
      aEntries[static_cast<size_t>(r)].Links.push_back({zdSqlMirrorRelOp(op), l, nullptr, false});
    } else if (leftColumn && SameValueWithinRow(right)) {
      aEntries[static_cast<size_t>(EntryOf(aEntries, lTable, lColumn))].Links.push_back({op, -1, right, false});
    } else if (rightColumn && SameValueWithinRow(left)) {
      aEntries[static_cast<size_t>(EntryOf(aEntries, rTable, rColumn))].Links.push_back(
          {zdSqlMirrorRelOp(op), -1, left, false});
    }
  }
}

// The links an entry already has: those to other entries by operator and
// target (a set, so that a long chain of equalities does not compare every
// derived link with every other), those to a value by a scan.
class TKnownLinks {
 public:
  explicit TKnownLinks(const TRelEntry& aEntry) : FEntry(aEntry) {
    for (size_t k = 0; k < aEntry.Links.size(); ++k) Note(k);
  }
  bool Has(const TRelLink& aLink) const {
    if (aLink.Target >= 0) {
      if (FColumns.empty()) return std::find(FFewColumns.begin(), FFewColumns.end(), Key(aLink)) != FFewColumns.end();
      return FColumns.count(Key(aLink)) > 0;
    }
    for (size_t k : FValues) {
      const TRelLink& link = FEntry.Links[k];
      if (link.Operator == aLink.Operator && TzdSqlNode::NodesIdentical(link.Expr, aLink.Expr)) return true;
    }
    return false;
  }
  // The entry's link at aIndex is known from now on.
  void Note(size_t aIndex) {
    const TRelLink& link = FEntry.Links[aIndex];
    if (link.Target < 0) {
      FValues.push_back(aIndex);
    } else if (!FColumns.empty() || FFewColumns.size() >= kScanLinks) {
      if (FColumns.empty()) FColumns.insert(FFewColumns.begin(), FFewColumns.end());
      FColumns.insert(Key(link));
    } else {
      FFewColumns.push_back(Key(link));
    }
  }

 private:
  // Up to this many links to columns are scanned, more go to the set.
  static constexpr size_t kScanLinks = 16;
  static int64_t Key(const TRelLink& aLink) { return (int64_t(aLink.Target) << 8) | int64_t(aLink.Operator); }
  const TRelEntry& FEntry;
  std::vector<int64_t> FFewColumns;
  std::unordered_set<int64_t> FColumns;
  std::vector<size_t> FValues;
};

// Columns that equalities join form a class. Up to this many columns, each
// comparison any of them has is carried to every other, pairs of columns
// included: a planner then finds a lookup between any two tables of the
// class. Above it, every pair would be n^2 factors for a chain of n tables
// (and the planner's work follows the count of factors): a larger class
// gets each column's equality with the class's first column instead of
// every pair, and every column still gets each comparison with a value or
// with another class that any column of the class has, so that each filter
// stays on every table it can narrow.
constexpr size_t kFullClosureMembers = 10;

// The class of every entry (the first entry of its class) by union-find.
std::vector<int32_t> EqualityClasses(const TRelTable& aEntries) {
  std::vector<int32_t> parent(aEntries.size());
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = int32_t(i);
  auto find = [&parent](int32_t aEntry) {
    while (parent[size_t(aEntry)] != aEntry) {
      parent[size_t(aEntry)] = parent[size_t(parent[size_t(aEntry)])];
      aEntry = parent[size_t(aEntry)];
    }
    return aEntry;
  };
  for (size_t i = 0; i < aEntries.size(); ++i) {
    for (const TRelLink& link : aEntries[i].Links) {
      if (link.Operator != roEQ || link.Target < 0) continue;
      const int32_t a = find(int32_t(i)), b = find(link.Target);
      // The smaller entry stays the root: the class's first column.
      if (a < b) parent[size_t(b)] = a;
      if (b < a) parent[size_t(a)] = b;
    }
  }
  for (size_t i = 0; i < parent.size(); ++i) parent[i] = find(int32_t(i));
  return parent;
}

// The members of each class larger than kFullClosureMembers, in entry
// order (the first is the class's first column).
std::vector<std::vector<int32_t>> LargeClasses(const std::vector<int32_t>& aClasses) {
  if (aClasses.size() <= kFullClosureMembers) return {};
  std::unordered_map<int32_t, std::vector<int32_t>> members;
  for (size_t i = 0; i < aClasses.size(); ++i) members[aClasses[i]].push_back(int32_t(i));
  std::vector<std::vector<int32_t>> large;
  for (size_t i = 0; i < aClasses.size(); ++i) {
    if (aClasses[i] != int32_t(i)) continue;
    std::vector<int32_t>& list = members[int32_t(i)];
    if (list.size() > kFullClosureMembers) large.push_back(std::move(list));
  }
  return large;
}

// A large class in one step: each member equals the first, and takes every
// link of the class that is not an equality within it.
bool PropagateLargeClass(TRelTable& aEntries, const std::vector<int32_t>& aMembers,
                         const std::vector<int32_t>& aClasses) {
  const int32_t first = aMembers.front();
  std::vector<TRelLink> shared;
  for (int32_t m : aMembers) {
    for (const TRelLink& link : aEntries[size_t(m)].Links) {
      const bool withinClass = link.Target >= 0 && aClasses[size_t(link.Target)] == first;
      if (link.Operator == roEQ && withinClass) continue;
      TRelLink copy = link;
      copy.Added = true;
      shared.push_back(copy);
    }
  }
  bool added = false;
  for (int32_t m : aMembers) {
    TRelEntry& entry = aEntries[size_t(m)];
    TKnownLinks known(entry);
    auto add = [&](const TRelLink& aLink) {
      if (aLink.Target == m || known.Has(aLink)) return;
      entry.Links.push_back(aLink);
      known.Note(entry.Links.size() - 1);
      added = true;
    };
    if (m != first) add({roEQ, first, nullptr, true});
    for (const TRelLink& link : shared) add(link);
  }
  return added;
}

// One pass: through each equality i = r, i takes r's other links. Links
// added to i in this pass are not followed for i. Entries of a large class
// (aSkip) are left to PropagateLargeClass.
bool PropagateLinks(TRelTable& aEntries, const std::vector<bool>& aSkip) {
  bool added = false;
  for (size_t i = 0; i < aEntries.size(); ++i) {
    if (aSkip[i]) continue;
    TKnownLinks known(aEntries[i]);
    for (size_t q = aEntries[i].Links.size(); q-- > 0;) {
      TRelLink link = aEntries[i].Links[q];
      if (link.Operator != roEQ || link.Target < 0 || static_cast<size_t>(link.Target) == i) continue;
      const TRelEntry& other = aEntries[static_cast<size_t>(link.Target)];
      for (size_t s = 0; s < other.Links.size(); ++s) {
        TRelLink derived = other.Links[s];
        if (derived.Target == static_cast<int32_t>(i) || known.Has(derived)) continue;
        derived.Added = true;
        aEntries[i].Links.push_back(derived);
        known.Note(aEntries[i].Links.size() - 1);
        added = true;
      }
    }
  }
  return added;
}

// A new value expression of the column aTable.aColumn under aParent.
TzdSqlSimpleExpression* NewColumnExpr(TzdSqlNode* aParent, const std::u16string& aTable,
                                      const std::u16string& aColumn) {
  auto* expr = zdCreate<TzdSqlSimpleExpression>(aParent);
  TzdSqlTerm* term = expr->AddTerm(zdCreate<TzdSqlTerm>(expr));
  auto* factor = static_cast<TzdSqlFacColumn*>(term->AddFactor(zdCreate<TzdSqlFacColumn>(term)));
  auto* ref = zdCreate<TzdSqlFieldRef>(factor);
  ref->SetTableNameStr(aTable);
  ref->SetFieldNameStr(aColumn);
  factor->SetFieldRef(ref);
  return expr;
}

// The SELECT whose WHERE the term stands in filters aTable itself.
bool IsAutoFilterTable(TzdSqlCondTerm* aTerm, const std::u16string& aTable) {
  TzdSqlNode* exp = aTerm->GetParent();
  TzdSqlNode* select = exp != nullptr ? exp->GetParent() : nullptr;
  return select != nullptr && select->IsSqlSelect() && select->IsAutoFilterAlias(aTable);
}

// The term's comparisons of a qualified column, by that column (folded) and
// the operator: a factor equal to a derived one is such a comparison, and
// Equals confirms it. A term holds few as a rule, found by a scan without
// making folded texts; the map is made once there are more.
class TPresentComparisons {
 public:
  std::vector<TzdSqlCondFactor*>& At(const std::u16string& aTable, const std::u16string& aColumn, TzdSqlRelOp aOp) {
    if (FIndex.empty()) {
      for (TGroup& group : FGroups)
        if (group.Operator == aOp && SameFolded(group.Column, aColumn) && SameFolded(group.Table, aTable))
          return group.Factors;
      if (FGroups.size() < kScanGroups) {
        FGroups.push_back({aTable, aColumn, aOp, {}});
        return FGroups.back().Factors;
      }
      for (size_t i = 0; i < FGroups.size(); ++i)
        FIndex.emplace(Key(FGroups[i].Table, FGroups[i].Column, FGroups[i].Operator), i);
    }
    auto [it, added] = FIndex.emplace(Key(aTable, aColumn, aOp), FGroups.size());
    if (added) FGroups.push_back({aTable, aColumn, aOp, {}});
    return FGroups[it->second].Factors;
  }

 private:
  static constexpr size_t kScanGroups = 16;
  struct TGroup {
    std::u16string Table;
    std::u16string Column;
    TzdSqlRelOp Operator;
    std::vector<TzdSqlCondFactor*> Factors;
  };
  static std::u16string Key(const std::u16string& aTable, const std::u16string& aColumn, TzdSqlRelOp aOp) {
    return EntryKey(aTable, aColumn) + u'\0' + char16_t(u'0' + int(aOp));
  }
  std::vector<TGroup> FGroups;
  std::unordered_map<std::u16string, size_t> FIndex;
};

// The derived links become new factors, unless an equal factor is there.
bool EmitLinks(TzdSqlCondTerm* aTerm, const TRelTable& aEntries) {
  bool changed = false;
  // Found without a scan of the whole term and without printing each factor.
  TPresentComparisons present;
  for (int32_t i = 0; i < aTerm->GetCondFactorCount(); ++i) {
    TzdSqlCondFactor* factor = aTerm->GetCondFactor(i);
    auto* comparison = zdSqlExactCast<TzdSqlCPSimple>(factor->GetCondPrimary());
    std::u16string table, column;
    if (factor->GetUnaryNot() || comparison == nullptr || comparison->GetSimpleExp2() == nullptr ||
        !QualifiedColumn(comparison->GetSimpleExp1(), table, column))
      continue;
    present.At(table, column, comparison->GetRelOp()).push_back(factor);
  }
  for (const TRelEntry& entry : aEntries) {
    for (const TRelLink& link : entry.Links) {
      if (!link.Added || IsAutoFilterTable(aTerm, entry.Table)) continue;
      const TRelEntry* target = link.Target >= 0 ? &aEntries[static_cast<size_t>(link.Target)] : nullptr;
      if (target != nullptr && IsAutoFilterTable(aTerm, target->Table)) continue;
      TzdSqlOwned<TzdSqlCondFactor> factor(zdCreate<TzdSqlCondFactor>(aTerm));
      TzdSqlSimpleExpression* right = target != nullptr ? NewColumnExpr(factor.get(), target->Table, target->Column)
                                                        : CopyOf(link.Expr, factor.get());
      factor->SetCondPrimary(
          NewComparison(factor.get(), NewColumnExpr(factor.get(), entry.Table, entry.Column), link.Operator, right));
      std::vector<TzdSqlCondFactor*>& same = present.At(entry.Table, entry.Column, link.Operator);
      bool found = false;
      for (size_t i = 0; i < same.size() && !found; ++i) found = same[i]->Equals(factor.get());
      if (found) continue;
      same.push_back(factor.get());
      aTerm->AddCondFactor(factor.release());
      changed = true;
    }
  }
  return changed;
}

bool AddImpliedComparisons(TzdSqlCondTerm* aTerm) {
  TRelTable entries;
  CollectLinks(aTerm, entries);
  const std::vector<int32_t> classes = EqualityClasses(entries);
  std::vector<bool> large(entries.size(), false);
  bool added = false;
  for (const std::vector<int32_t>& members : LargeClasses(classes)) {
    for (int32_t m : members) large[size_t(m)] = true;
    if (PropagateLargeClass(entries, members, classes)) added = true;
  }
  if (PropagateLinks(entries, large)) added = true;
  return added && EmitLinks(aTerm, entries);
}

}  // namespace

// ---------------------------------------------------------------------------
// The expression

namespace {

// Each term settles in this one call: the terms do not touch each other, so
// the order of their rewrites does not matter. A term a subquery's rewrite
// took away (an EXISTS that became an IN) ends the call.
bool SettleTerms(TzdSqlCondExp* aExp) {
  bool changed = false;
  for (int32_t i = 0; i < aExp->GetCondTermCount(); ++i) {
    TzdSqlCondTerm* term = aExp->GetCondTerm(i);
    while (term->Simplify()) {
      changed = true;
      if (i >= aExp->GetCondTermCount() || aExp->GetCondTerm(i) != term) return true;
    }
  }
  return changed;
}

bool SimplifyExpression(TzdSqlCondExp* aExp) {
  if (aExp->GetCondTermCount() > kMaxSimplifiedTerms || aExp->GetContainsPrimary() != nullptr) return false;
  if (RemoveDuplicateTerms(aExp)) return true;
  for (int32_t i = 0; i < aExp->GetCondTermCount(); ++i)
    if (OpenTerm(aExp->GetCondTerm(i)) || DistributeTerm(aExp, i)) return true;
  if (SettleTerms(aExp)) return true;
  // Nothing changed since the first duplicate scan: only absorption is left.
  return AbsorbTerm(aExp);
}

}  // namespace

// A changed node decides again whether it is constant.
bool TzdSqlCondExp::Simplify() {
  if (!CountCall(this) || !SimplifyExpression(this)) return false;
  ResetStaticCheck();
  return true;
}

// ---------------------------------------------------------------------------
// The term

namespace {

// The factors in order, each rewritten until it settles before the next is
// looked at (as repeated calls would: those start again at the first
// factor, and the ones before have settled). A split or an opening leaves
// its first factor at the same place, which is then looked at again.
// Duplicates wait for the next call, which removes them all at once. A
// factor a subquery's rewrite took out of the term ends the call.
bool SettleFactors(TzdSqlCondTerm* aTerm) {
  bool changed = false;
  for (int32_t i = 0; i < aTerm->GetCondFactorCount();) {
    if (SplitBetween(aTerm, i) || OpenIntoTerm(aTerm, i)) {
      changed = true;
      continue;
    }
    TzdSqlCondFactor* factor = aTerm->GetCondFactor(i);
    if (!factor->Simplify()) {
      ++i;
      continue;
    }
    changed = true;
    if (i >= aTerm->GetCondFactorCount() || aTerm->GetCondFactor(i) != factor) return true;
  }
  return changed;
}

// Each step runs only when those before changed nothing, so a step never
// needs repeating within the call: the next call starts from the first.
bool SimplifyTerm(TzdSqlCondTerm* aTerm) {
  return RemoveDuplicateFactors(aTerm) || SettleFactors(aTerm) || AddImpliedComparisons(aTerm);
}

}  // namespace

bool TzdSqlCondTerm::Simplify() {
  if (!CountCall(this) || !SimplifyTerm(this)) return false;
  ResetStaticCheck();
  return true;
}

// ---------------------------------------------------------------------------
// The factor

bool TzdSqlCondFactor::Simplify() {
  if (!CountCall(this)) return false;
  TzdSqlCP* predicate = FCondPrimary.get();
  if (predicate->IsBareExpression()) {
    // NOT (NOT p) is p, NOT (p) is NOT p.
    TzdSqlCondExp* inner = WrappedCondition(this);
    if (inner != nullptr && inner->GetCondTermCount() == 1 && inner->GetCondTerm(0)->GetCondFactorCount() == 1) {
      TzdSqlCondFactor* only = inner->GetCondTerm(0)->GetCondFactor(0);
      bool negated = FUnaryNot != only->GetUnaryNot();
      FCondPrimary.reset(CopyOf(only->GetCondPrimary(), this));
      FUnaryNot = negated;
      ResetStaticCheck();
      return true;
    }
  } else if (auto* comparison = zdSqlExactCast<TzdSqlCPSimple>(predicate);
             FUnaryNot && comparison != nullptr && comparison->GetAllOrAnyClause() == nullptr) {
    // NOT a < b is a >= b. Not for ALL or ANY: NOT (a < ALL s) is
    // a >= ANY s, never a >= ALL s.
    comparison->SetRelOp(zdSqlNegateRelOp(comparison->GetRelOp()));
    comparison->Unbind();
    FUnaryNot = false;
    ResetStaticCheck();
    return true;
  }
  if (!predicate->Simplify()) return false;
  ResetStaticCheck();
  return true;
}
