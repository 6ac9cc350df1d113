// Automatic join indexes and the output order: indexes made on the join
// columns of sources that planning could not reach, and the match of the
// requested order against the indexes of a single source.
#include <string>

#include "engine/base/zdllException.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlRowBuilder_Internal.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"
#include "engine/sql/query/zdsqlTableExp_Lists.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"
#include "platform/os/zdosThread.h"

namespace {

// The dictionary refuses changes while it is read-only.
constexpr uint32_t kReadOnlyDictionary = 15500;

std::u16string Name(TzdSqlTableProxy* aTable) { return zdSqlRowBuilderTableName(aTable); }
std::u16string IntText(int64_t aValue) { return zdSqlRowBuilderIntText(aValue); }

// A column whose type is neither inline text nor in this list is never suggested for an automatic
// index, whatever its relation; CandidateColumns drops it together with the IS NULL relations.
bool IsCandidateType(TzdFieldType aType) {
  if (zdIsInlineTextType(aType)) return true;
  switch (aType) {
    case zdtByte: case zdtWord16: case zdtWord32: case zdtInt8: case zdtInt16:
    case zdtInt32: case zdtInt64: case zdtAutoInc: case zdtDate: case zdtTime: case zdtDateTime:
    case zdtRecRev: case zdtGuid:
      return true;
    default:
      return false;
  }
}

// The names are compared by zdSqlSameName rather than by plain string equality, so the list holds
// no two names which that function takes for the same column.
bool Contains(const TzdSqlStringArray& aList, const std::u16string& aName) {
  for (const std::u16string& name : aList)
    if (zdSqlSameName(name, aName)) return true;
  return false;
}

// The builder serves a statement that changes rows (UPDATE, DELETE,
// INSERT): an external index beside a table it changes would go stale.
bool ChangesRows(TzdSqlRowBuilder* aBuilder) {
  if (aBuilder->NoExternalAutoIndexes) return true;
  // The walk starts at the join when the builder has one, else at the select, and climbs the
  // parents. A subquery nested at any depth inside a data-changing statement therefore counts as
  // changing rows too.
  TzdSqlNode* node = aBuilder->GetOwnerJoin() != nullptr ? static_cast<TzdSqlNode*>(aBuilder->GetOwnerJoin())
                                                         : aBuilder->GetOwnerSelect();
  for (; node != nullptr; node = node->GetParent())
    if (node->IsDataChange())
      return true;
  return false;
}

// aTerm is counted from 0 and shown from 1. The verbose test comes first so that the term's text
// is not built when nobody reads it.
void LogTerm(TzdSqlRowBuilder* aBuilder, int32_t aTerm, TzdSqlCondTerm* aCondTerm) {
  if (aBuilder->LogsVerbose())
    aBuilder->LogVerbose(u"Term " + IntText(aTerm + 1) + u" : " + aCondTerm->ToString());
}

// The join columns of aTable: equalities first (latest in front), IN
// lists after them, each column once.
TzdSqlStringArray CandidateColumns(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable) {
  // Worked example: the factors a = x, b = y, c IN (...) give [a], then [b, a], then [b, a, c].
  // The order matters to AddCandidateIndexes, which uses the front of the list when there are many
  // columns.
  TzdSqlStringArray columns;
  TzdSqlCondExp* condition = aBuilder->GetJoinCondition();
  if (condition == nullptr) return columns;
  // The columns of all OR-terms go into one list, so a pair built from it later may join columns
  // that stand in different terms.
  for (int32_t t = 0; t < condition->GetCondTermCount(); ++t) {
    TzdSqlCondTerm* term = condition->GetCondTerm(t);
    LogTerm(aBuilder, t, term);
    for (int32_t f = 0; f < term->GetCondFactorCount(); ++f) {
      TzdSqlCondFactor* factor = term->GetCondFactor(f);
      if (aBuilder->LogsVerbose())
        aBuilder->LogVerbose(u"Factor:" + IntText(f + 1) + u" : " + factor->ToString());
      TzdSqlFieldProxy* field = nullptr;
      TzdSqlRelOp op = roNone;
      TzdSqlNode* arg = nullptr;
      bool sameCase = false, isNull = false;
      // Fills field, op, arg, sameCase and isNull for the checks below; a factor that is no
      // relation to aTable leaves the loop here, before field is used.
      if (!zdSqlFactorIsRelationTo(aBuilder->GetContext(), factor, aTable, field, op, arg, sameCase, isNull)) continue;
      if (isNull || !IsCandidateType(field->GetType()) || (op != roEQ && op != roInList)) continue;
      if (aBuilder->LogsVerbose()) {
        aBuilder->LogVerbose(u"Relation:");
        aBuilder->LogVerbose(u"Column name, operator, arg expression, same case");
        aBuilder->LogVerbose(field->Name() + u", " + zdSqlLogRelOpText(op) + u", " +
                             (arg != nullptr ? arg->ToString() : std::u16string()) + u", " + IntText(sameCase ? 1 : 0));
      }
      const std::u16string name = field->Name();
      // The first relation seen decides a column's place: one found through an IN list stays where
      // it is even if a later factor compares it for equality.
      if (Contains(columns, name)) continue;
      if (op == roEQ)
        columns.insert(columns.begin(), name);
      else
        columns.push_back(name);
    }
  }
  return columns;
}

// Counts up from 1 until the table knows no index of that name. Each index added takes a name, so
// several calls for one table give #1, #2, #3 and so on.
std::u16string FreeAutoIndexName(TzdSqlTableProxy* aTable) {
  const std::u16string first = u"$AUTO_JOIN_INDEX#1";
  if (!aTable->IndexExists(first)) return first;
  for (int64_t n = 2;; ++n) {
    std::u16string name = u"$AUTO_JOIN_INDEX#" + IntText(n);
    if (!aTable->IndexExists(name)) return name;
  }
}

std::u16string ColumnListText(const TzdSqlStringArray& aColumns) {
  std::u16string text = u" (";
  for (size_t i = 0; i < aColumns.size(); ++i) text += (i > 0 ? u", " : u"") + aColumns[i];
  return text + u")";
}

// Adds one index; false when it was refused.
bool AddOneIndex(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable, const std::u16string& aName,
                 const TzdSqlStringArray& aColumns) {
  // Temporary tables are handled before the test for changed rows, so even an UPDATE or DELETE can
  // get an automatic index on its temporary sources. AddIndex reports success as 0, which is
  // turned into true here.
  if (aTable->GetIsTemp()) {
    // Case-insensitive keys serve both kinds of comparison: a
    // case-sensitive one is tested again on every row.
    return aTable->AddIndex(aName, aColumns, idAll, false, true) == 0;
  }
  if (ChangesRows(aBuilder)) {
    aBuilder->LogVerbose(u" rejected as redundant or sub-optimal");
    return false;
  }
  if (aTable->AddExternalIndex(aName, aColumns)) return true;
  aBuilder->LogVerbose(u" rejected as redundant or sub-optimal");
  return false;
}

}  // namespace

// Works through the sources that have no key relation yet and hands their join columns to
// AddCandidateIndexes. The result is true once a source had candidate columns and a cursor; it
// does not tell whether an index was accepted, because a refusal is only logged.
bool AddAutoJoinIndexes(TzdSqlRowBuilder* aBuilder) {
  if (aBuilder->SourceCount() <= 1) return false;
  aBuilder->LogVerbose(u"Looking for possible index additions");
  bool result = false;
  for (int32_t i = 0; i < aBuilder->SourceCount(); ++i) {
    if (aBuilder->GetSources()->GetItem(i)->GetKeyRelationRef() != nullptr) continue;
    TzdSqlTableProxy* table = aBuilder->SourceTable(i);
    aBuilder->LogVerbose(u"Table:" + Name(table));
    // Limiting comes before the row estimate below, so that the estimate is asked for after the
    // WHERE condition had its chance to narrow the meta table.
    if (table->GetIsMetaTable() && aBuilder->GetOuterJoinMode() != jmNone) {
      auto* select = dynamic_cast<TzdSqlSELECT*>(aBuilder->GetOwnerSelect());
      if (select != nullptr && select->GetCondExpWhere() != nullptr) table->TryToLimit(select);
    }
    // With fewer than two estimated rows a lookup can save nothing over reading the table, so
    // building an index would be pure cost.
    if (zdSqlEstimatedRecordCount(table) < 2) {
      aBuilder->LogVerbose(u"Table too small");
      continue;
    }
    const TzdSqlStringArray columns = CandidateColumns(aBuilder, table);
    if (columns.empty() || table->GetCursor() == nullptr) continue;
    AddCandidateIndexes(aBuilder, table, columns);
    result = true;
  }
  return result;
}

// Up to three columns are combined into ordered pairs, since an index on (a, b) and one on (b, a)
// serve different leading columns: a, b, c give ab, ac, ba, bc, ca and cb. From four columns on,
// pairs would grow too many (four already make twelve), so single-column indexes are made instead,
// for the first six columns at most.
void AddCandidateIndexes(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable, const TzdSqlStringArray& aColumns) {
  if (aColumns.size() < 4) {
    for (size_t i = 0; i < aColumns.size(); ++i)
      for (size_t j = 0; j < aColumns.size(); ++j)
        if (i != j) AddAutoJoinIndex(aBuilder, aTable, {aColumns[i], aColumns[j]});
    return;
  }
  for (size_t i = 0; i < aColumns.size() && i < 6; ++i) AddAutoJoinIndex(aBuilder, aTable, {aColumns[i]});
}

// Tries to add one index and shortens the key when the dictionary refuses changes: (a, b) is tried
// first, then (a). A refusal reported by a false result is not an error and ends the call
// normally; other exceptions reach the caller.
void AddAutoJoinIndex(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable, const TzdSqlStringArray& aColumns) {
  TzdSqlStringArray columns = aColumns;
  for (;;) {
    // The name is looked up again on each attempt, and the clock starts again with it, so the
    // elapsed time logged is that of the last attempt alone.
    const std::u16string name = FreeAutoIndexName(aTable);
    const uint64_t start = zdosTickCount64();
    if (aBuilder->LogsVerbose()) {
      aBuilder->LogVerbose(u"Suggested key:");
      for (size_t i = 0; i < columns.size(); ++i) aBuilder->LogVerbose(IntText(int64_t(i)) + u":" + columns[i]);
      aBuilder->LogVerbose(u" Adding index to table " + Name(aTable) + ColumnListText(columns));
    }
    try {
      AddOneIndex(aBuilder, aTable, name, columns);
    } catch (const EzdBaseException& e) {
      // The size test keeps at least one column in the key and ends the loop: when a single column
      // is refused with the same code, the exception goes on to the caller.
      if (e.GetErrorCode() == kReadOnlyDictionary && columns.size() >= 2) {
        columns.pop_back();
        continue;
      }
      aBuilder->LogVerbose(u"add index failed");
      throw;
    }
    if (aBuilder->LogsVerbose())
      aBuilder->LogVerbose(u" elapsed:" + IntText(int64_t(zdosTickCount64() - start)));
    return;
  }
}

// ---------------------------------------------------------------------------
// Output order

namespace {

// A missing locale counts as 0, so two segments without a locale compare as equal in
// MatchSegments.
uint32_t LocaleOf(TzdLocaleDescriptor* aLocale) { return aLocale != nullptr ? aLocale->GetLocale() : 0; }

// The segment's column is the key's column: through the scope, else by
// the key's "Name".
bool SameColumn(TzdSqlOrderByScope* aScope, TzdSqlTableProxy* aTable, int32_t aFieldNo, TzdKeyFieldDescriptor* aKey) {
  // The segment's field number is checked against the table first, because the FieldNC calls here
  // and later in MatchSegments rely on it being in range.
  if (aFieldNo < 0 || aFieldNo >= aTable->FieldCount()) return false;
  const std::u16string name = aTable->FieldNC(aFieldNo)->Name();
  if (aScope != nullptr) {
    // The column is looked for under its bare name, then as alias.name, then as table.name; a
    // negative position means not found. A position that is found but differs from the key's field
    // number does not end the search for a match: the key's own "Name" is still compared below.
    int32_t position = aScope->FindColumn(name, false);
    if (position < 0 && !aTable->GetAlias().empty()) position = aScope->FindColumn(aTable->GetAlias() + u"." + name, false);
    if (position < 0) position = aScope->FindColumn(aTable->GetName() + u"." + name, false);
    if (position >= 0 && position == aKey->GetFieldNumber()) return true;
  }
  auto* key = const_cast<TzdKeyFieldDescriptor*>(aKey);
  return key->HasCustomStrings() && zdSqlSameName(key->GetCustomStrings().GetValue(u"Name"), name);
}

// Where NULL keys come in a reading order: -1 first, 1 last, 0 when the
// behaviour leaves them out or keeps only them.
int32_t NullPlace(TzdNullBehaviour aBehaviour, bool aAscend) {
  // For example, nbAsAscend gives -1 for an ascending key and 1 for a descending one, while nbTop
  // and nbBottom ignore the direction. SameNullPlace negates the value to get the place in a
  // backward read.
  switch (aBehaviour) {
    case nbTop: return -1;
    case nbBottom: return 1;
    case nbAsAscend: return aAscend ? -1 : 1;
    default: return 0;
  }
}

// Whether the index end where its NULL keys of aSegment gather holds a
// non-NULL value (or nothing): reading it backwards then moves no NULL.
bool NoNullKeys(TzdSqlTableProxy* aTable, const std::u16string& aIndexName, const TzdSqlIndexSegmentInfo& aSegment) {
  // The check moves the table's cursor and selects aIndexName. The former index is selected again
  // if it was a known, different one, but the row position is not restored, so this belongs before
  // a scan and not inside one.
  const std::u16string current = aTable->GetCurIndex();
  aTable->SetIndex(aIndexName);
  const bool atStart = NullPlace(aSegment.NullBehaviour, aSegment.Ascending) < 0;
  const bool row = atStart ? aTable->First() : aTable->Last();
  // One row is enough: NULL keys of the leading segment gather at one end, so a non-NULL value
  // there means there are none in the index. An index without rows passes as well.
  const bool clear = !row || !aTable->FieldNC(aSegment.FieldNo)->IsNull();
  if (!current.empty() && current != kzdSqlUnknownIndex && current != aIndexName) aTable->SetIndex(current);
  return clear;
}

// Whether segment k read in its relation (reversed or not) puts NULLs
// where key k asks for them. Reading an index backwards moves its NULLs
// to the other end, so a NULLs-first index read backwards can only serve
// NULLs-first when there are no NULLs: a column that cannot hold one, or
// (for the leading segment) an index without a NULL key at that end.
bool SameNullPlace(TzdSqlTableProxy* aTable, const std::u16string& aIndexName, const TzdSqlIndexSegmentInfo& aSegment,
                   TzdKeyFieldDescriptor* aKey, bool aReversed, int32_t k) {
  const int32_t have = NullPlace(aSegment.NullBehaviour, aSegment.Ascending);
  const int32_t want = NullPlace(aKey->GetNullBehaviour(), aKey->GetAscend());
  // When either side leaves NULLs out or keeps only them there is no place to compare, and the two
  // behaviours have to be identical.
  if (have == 0 || want == 0) return aSegment.NullBehaviour == aKey->GetNullBehaviour();
  // Example: an ascending nbTop segment has its NULLs first (-1). Read backwards they come last
  // (1), which fits a key asking for nbBottom but not one asking for nbTop; the latter passes only
  // through the checks below that no NULL can occur.
  if ((aReversed ? -have : have) == want) return true;
  TzdSqlFieldProxy* field = aTable->FieldNC(aSegment.FieldNo);
  if (field->GetDescriptor() != nullptr && field->GetDescriptor()->GetRequired()) return true;
  // Only the leading segment can be checked at the index's end: NULLs of later segments are spread
  // over the whole index, within each value of the segments before them.
  return k == 0 && !aIndexName.empty() && NoNullKeys(aTable, aIndexName, aSegment);
}

// How an index's leading segments give the requested order: 2 in order,
// 1 reversed, 0 not. aDirection: -1 free at the first segment, 0 equal,
// 1 opposite.
int32_t MatchSegments(TzdSqlRowBuilder* aBuilder, TzdSqlOrderByScope* aScope, TzdSqlTableProxy* aTable,
                      const TzdSqlIndexSegmentInfoArray& aSegments, TzdCompKeyDescriptor* aKey, int32_t aDirection,
                      const std::u16string& aIndexName) {
  const int32_t n = aKey->GetKeyFieldCount();
  // The index may have more segments than the requested key, since its leading ones already give
  // the order; with fewer it cannot. An empty key matches nothing.
  if (n == 0 || int32_t(aSegments.size()) < n) return 0;
  int32_t result = aDirection == 1 ? 1 : 2;
  for (int32_t k = 0; k < n; ++k) {
    const TzdSqlIndexSegmentInfo& segment = aSegments[size_t(k)];
    TzdKeyFieldDescriptor* key = aKey->ckdGetKeyField(k);
    auto* textKey = dynamic_cast<TzdTextKeyFieldDescriptor*>(key);
    if (!SameColumn(aScope, aTable, segment.FieldNo, key)) return aBuilder->LogVerbose(u"Column name mismatch"), 0;
    // At a free first segment, result is not settled yet, so the direction is worked out from the
    // segment itself; later segments follow the direction already chosen.
    const bool reversed = (k == 0 && aDirection < 0 ? segment.Ascending != key->GetAscend() : result == 1);
    if (!SameNullPlace(aTable, aIndexName, segment, key, reversed, k))
      return aBuilder->LogVerbose(u"Null-behavior mismatch"), 0;
    if (segment.IgnoreCase && (textKey == nullptr || !textKey->GetIgnoreCase()))
      return aBuilder->LogVerbose(u"Casing mismatch"), 0;
    if (textKey != nullptr && LocaleOf(segment.siLocale) != LocaleOf(textKey->GetUsedLocaleDescriptor()))
      return aBuilder->LogVerbose(u"Locale mismatch"), 0;
    if (segment.siLocale != nullptr && textKey == nullptr) return aBuilder->LogVerbose(u"Locale mismatch"), 0;
    const int32_t relation = segment.Ascending == key->GetAscend() ? 2 : 1;
    // The first segment fixes the direction and the rest must agree. For an index (a ascending, b
    // descending), the request a descending, b ascending gives 1 twice and so a reversed match; a
    // descending, b descending gives 1 and then 2, which no single reading direction can serve,
    // hence 0.
    if (k == 0 && aDirection < 0) result = relation;
    if (relation != result) return 0;
  }
  return result;
}

// Returns null both when no order is requested and when its key is not a composite one; the
// callers then report no match.
TzdCompKeyDescriptor* RequestedKey(TzdSqlRowBuilder* aBuilder) {
  TzdIndexDescriptor* order = aBuilder->GetOrderByDescriptor();
  return order != nullptr ? dynamic_cast<TzdCompKeyDescriptor*>(order->GetKeyDescriptor()) : nullptr;
}

void LogIndexSegments(TzdSqlRowBuilder* aBuilder, TzdSqlTableProxy* aTable, int32_t aNumber, const std::u16string& aName,
                      TzdIndexDups aDups, const TzdSqlIndexSegmentInfoArray& aSegments) {
  if (!aBuilder->LogsVerbose()) return;
  aBuilder->LogVerbose(u"Index " + IntText(aNumber) + u" name:" + aName + u" Dups?:" + IntText(int32_t(aDups)) +
                       u" Segments:" + IntText(int64_t(aSegments.size())));
  std::u16string line = u"(";
  for (size_t i = 0; i < aSegments.size(); ++i) {
    const TzdSqlIndexSegmentInfo& s = aSegments[i];
    // A field number outside the table is logged with an empty name, because FieldNC is called for
    // valid numbers only.
    const bool valid = s.FieldNo >= 0 && s.FieldNo < aTable->FieldCount();
    line += u"seg#:" + IntText(int64_t(i)) + u" column#:" + IntText(s.FieldNo) + u": " +
            (valid ? aTable->FieldNC(s.FieldNo)->Name() : std::u16string()) + u" " +
            zdSqlLogNullBehaviourText(s.NullBehaviour) + (s.IgnoreCase ? u" I/C " : u"") +
            (s.siLocale != nullptr ? u" locale:" + IntText(LocaleOf(s.siLocale)) : std::u16string());
  }
  aBuilder->LogVerbose(line + u")");
}

// The index properties of aName: false when it has no segments or a filter.
bool UsableIndex(TzdSqlTableProxy* aTable, const std::u16string& aName, TzdIndexDups& aDups,
                 TzdSqlIndexSegmentInfoArray& aSegments) {
  bool filtered = false;
  int32_t count = 0;
  std::u16string constraint;
  aSegments.clear();
  aTable->GetIndexProperties(aName, aDups, filtered, count, aSegments, constraint);
  // An index with a filter may lack rows of the table, so reading through it to get an order could
  // lose rows from the result.
  return count > 0 && !filtered && !aSegments.empty();
}

// The single OR-term's single ordered source, when it has a key relation
// whose leading segment reads in index order (an IN list reads in list
// order).
TzdSqlKeyRelation* PlannedRelation(TzdSqlRowBuilder* aBuilder) {
  TzdSqlCondExp* condition = aBuilder->GetJoinCondition();
  // Several OR-terms are read one after another, so each may be in index order while the rows as a
  // whole are not.
  if (condition == nullptr || condition->GetCondTermCount() != 1) return nullptr;
  TzdSqlRowRangeList* ordered = aBuilder->GetOrderedSources(0);
  if (ordered == nullptr || ordered->Count() != 1) return nullptr;
  TzdSqlKeyRelation* relation = ordered->GetItem(0)->GetKeyRelation();
  if (relation == nullptr || relation->RelationFieldCount() == 0) return nullptr;
  if (relation->Segment(0)->RelationOperator == roInList) return nullptr;
  return relation;
}

}  // namespace

// Returns the grade of MatchSegments (2, 1 or 0) and leaves the chosen index selected on the table
// for the scan that follows. On 1 the caller has to read backwards, as RunPlain does by setting
// ReadReversed.
int32_t MatchOrderByIndex(TzdSqlRowBuilder* aBuilder, TzdSqlOrderByScope* aScope) {
  TzdCompKeyDescriptor* key = RequestedKey(aBuilder);
  if (aBuilder->SourceCount() != 1 || key == nullptr || aBuilder->ContainsSearch != nullptr) return 0;
  zdAssert(aScope != nullptr, u"zdsqlRowBuilder");
  TzdSqlTableProxy* table = aBuilder->SourceTable(0);
  aBuilder->LogNormal(u"Looking for index that matches requested output order");
  int32_t best = 0;
  std::u16string bestName, firstUsable;
  for (int32_t i = 0; i < table->IndexCount(); ++i) {
    const std::u16string name = table->IndexName(i);
    TzdIndexDups dups = idAll;
    TzdSqlIndexSegmentInfoArray segments;
    if (!UsableIndex(table, name, dups, segments)) continue;
    if (firstUsable.empty()) firstUsable = name;
    LogIndexSegments(aBuilder, table, i, name, dups, segments);
    const int32_t result = MatchSegments(aBuilder, aScope, table, segments, key, -1, name);
    // A forward match replaces a reversed one, and among indexes of the same grade the first one
    // stays.
    if (result > best) {
      best = result;
      bestName = name;
    }
  }
  if (best == 2) {
    table->SetIndex(bestName);
    aBuilder->LogNormal(u"Match! :" + IntText(table->GetCurrentIndexIndex()) + u": " + bestName);
  } else if (best == 1) {
    table->SetIndex(bestName);
    aBuilder->LogNormal(u"Reverse match! :" + bestName);
  } else if (key->GetKeyFieldCount() >= 2 && !firstUsable.empty()) {
    table->SetIndex(firstUsable);
    aBuilder->LogNormal(u"No match. Best candidate:" + firstUsable);
  }
  return best;
}

// Runs after the planned read and sets SortedState to ssOrdered only when every check passes; each
// early return leaves it at ssUnordered, so the sort is kept in doubtful cases.
void CheckAlreadySorted(TzdSqlRowBuilder* aBuilder) {
  aBuilder->SortedState = ssUnordered;
  auto* select = dynamic_cast<TzdSqlSELECT*>(aBuilder->GetOwnerSelect());
  TzdCompKeyDescriptor* key = RequestedKey(aBuilder);
  if (select == nullptr || key == nullptr || aBuilder->SourceCount() != 1) return;
  if (select->GetTableRefList() != nullptr && select->GetTableRefList()->GetCount() > 1) return;
  if (select->GetSpecialInSubquery() || zdSqlRowBuilderSelectIsVolatile(select, aBuilder->GetContext())) return;
  TzdSqlTableProxy* table = aBuilder->SourceTable(0);
  if (table->GetIsMetaTable()) {
    aBuilder->fCheckedIndex = -1;
    return;
  }
  if (PlannedRelation(aBuilder) == nullptr) return;
  const std::u16string name = table->GetCurIndex();
  if (name == kzdSqlUnknownIndex || name.empty()) return;
  aBuilder->fCheckedIndex = table->GetIndexIndex(name);
  TzdIndexDups dups = idAll;
  TzdSqlIndexSegmentInfoArray segments;
  // Here the index must have exactly as many segments as the requested key, while
  // MatchOrderByIndex also accepts a longer index.
  if (!UsableIndex(table, name, dups, segments) || int32_t(segments.size()) != key->GetKeyFieldCount()) return;
  // The rows have already been read, so the direction is given (1 after a reversed read, else 0)
  // instead of being left free: an index that would fit only in the other direction does not
  // count.
  if (MatchSegments(aBuilder, aBuilder->OrderByScope, table, segments, key, aBuilder->ReadReversed ? 1 : 0, name) == 0)
    return;
  aBuilder->LogVerbose(u"Output already sorted correctly");
  table->SetIndex(name);
  aBuilder->SortedState = ssOrdered;
}

// The same question as in CheckAlreadySorted, asked before the read: the index name comes from the
// key relation and the direction is still free. RunPlanned reads backwards on 1, and on 0 lifts
// the limit, because stopping early in an unsorted read would keep the wrong rows.
int32_t MatchPlannedOrder(TzdSqlRowBuilder* aBuilder) {
  TzdCompKeyDescriptor* key = RequestedKey(aBuilder);
  if (aBuilder->SourceCount() != 1 || key == nullptr) return 0;
  TzdSqlKeyRelation* relation = PlannedRelation(aBuilder);
  if (relation == nullptr) return 0;
  TzdSqlTableProxy* table = aBuilder->SourceTable(0);
  TzdIndexDups dups = idAll;
  TzdSqlIndexSegmentInfoArray segments;
  if (!UsableIndex(table, relation->GetIndexName(), dups, segments) ||
      int32_t(segments.size()) != key->GetKeyFieldCount())
    return 0;
  const int32_t result =
      MatchSegments(aBuilder, aBuilder->OrderByScope, table, segments, key, -1, relation->GetIndexName());
  if (result == 1) aBuilder->LogVerbose(u"Output will already be sorted correctly, but reversed");
  if (result == 2) aBuilder->LogVerbose(u"Output will already be sorted correctly");
  return result;
}
