// Key relations and row ranges: the relations, the ranges' bookkeeping,
// the range list and its nested loop, and the scan path of a range.
#include "engine/sql/query/zdsqlRowRange.h"

#include <typeinfo>

#include "engine/base/zdllException.h"
#include "engine/dictionary/zdsdDataDictionary_Fields.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlRowRange_Internal.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"

// Decides by a fixed list: an operator added to TzdSqlRelOp counts as not indexable until it is
// named here.
bool zdSqlIsIndexableRelOp(TzdSqlRelOp aOp) {
  switch (aOp) {
    case roEQ:
    case roLE:
    case roL:
    case roG:
    case roGE:
    case roBeginsWith:
    case roInList:
      return true;
    default:
      return false;
  }
}

// --- TzdSqlKeyRelation ------------------------------------------------------------

TzdSqlKeyRelationSegmentData* TzdSqlKeyRelation::AddSegment() {
  SegmentData.emplace_back();
  return &SegmentData.back();
}

TzdSqlKeyRelationSegmentData* TzdSqlKeyRelation::Segment(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= RelationFieldCount()) throw EzdInternalSQLException(u"Index out of range");
  return &SegmentData[static_cast<size_t>(aIndex)];
}

// Only the last segment decides. A single roG leaves the range open at one end; the same segment
// with a second operator in RelationOperatorB is closed, as is an equality or an IN list.
bool TzdSqlKeyRelation::ClosedSegment() const {
  if (SegmentData.empty()) return false;
  const TzdSqlKeyRelationSegmentData& last = SegmentData.back();
  return last.RelationOperator == roEQ || last.RelationOperator == roInList || last.RelationOperatorB != roNone;
}

// Counts the leading equality and IN segments and stops at the first other operator: roEQ,
// roInList, roG, roEQ gives 2, because the last equality stands behind a range.
int32_t TzdSqlKeyRelation::EqualKeyDepth() const {
  int32_t depth = 0;
  for (const TzdSqlKeyRelationSegmentData& s : SegmentData) {
    if (s.RelationOperator != roEQ && s.RelationOperator != roInList) break;
    ++depth;
  }
  return depth;
}

// Like ClosedSegment this looks at the last segment alone, but a range bounded on both sides does
// not count here.
bool TzdSqlKeyRelation::UniqueValue() const {
  if (SegmentData.empty()) return false;
  const TzdSqlRelOp op = SegmentData.back().RelationOperator;
  return op == roEQ || op == roInList;
}

namespace {

// A value that is the same for the whole statement run: static, or a
// parameter.
bool IsLiteralArgument(TzdSqlContext* aContext, TzdSqlNode* aArg) {
  if (auto* expr = dynamic_cast<TzdSqlSimpleExpression*>(aArg))
    return expr->IsParameter() || expr->HasStaticValue(aContext);
  return false;
}

}  // namespace

// Tests the first segment's argument only. A list qualifies when each of its items does, so an
// empty list qualifies too; an argument that is neither a simple expression nor such a list does
// not.
bool TzdSqlKeyRelation::StartsWithLiterals(TzdSqlContext* aContext) const {
  if (SegmentData.empty()) return false;
  TzdSqlNode* arg = SegmentData.front().ArgExpression;
  if (auto* list = dynamic_cast<TzdSqlSimpleExpressionList*>(arg)) {
    for (int32_t i = 0; i < list->GetCount(); ++i)
      if (!IsLiteralArgument(aContext, list->GetItem(i))) return false;
    return true;
  }
  return IsLiteralArgument(aContext, arg);
}

bool TzdSqlKeyRelation::IsEqual(const TzdSqlKeyRelationSegmentData& aSegment1,
                                const TzdSqlKeyRelationSegmentData& aSegment2) {
  if (aSegment1.RelationOperator != aSegment2.RelationOperator) return false;
  if ((aSegment1.RelationField == nullptr) != (aSegment2.RelationField == nullptr)) return false;
  if (aSegment1.RelationField != nullptr && aSegment1.RelationField->Name() != aSegment2.RelationField->Name())
    return false;
  // Arguments are compared by their text, so separately built nodes that print alike match; a
  // missing argument counts as empty text.
  const std::u16string arg1 = aSegment1.ArgExpression != nullptr ? aSegment1.ArgExpression->ToString() : u"";
  const std::u16string arg2 = aSegment2.ArgExpression != nullptr ? aSegment2.ArgExpression->ToString() : u"";
  return arg1 == arg2 && aSegment1.RelationKeyIsCaseInsensitive == aSegment2.RelationKeyIsCaseInsensitive &&
         aSegment1.RelationKeyFieldIsAlpha == aSegment2.RelationKeyFieldIsAlpha &&
         aSegment1.RelationKeyIndexAsc == aSegment2.RelationKeyIndexAsc && aSegment1.SameCase == aSegment2.SameCase &&
         aSegment1.IsNullTest == aSegment2.IsNullTest && aSegment1.RelationOperatorB == aSegment2.RelationOperatorB &&
         aSegment1.SameCaseB == aSegment2.SameCaseB;
}

// --- TzdSqlRowRange: bookkeeping ----------------------------------------------------

TzdSqlRowRange::TzdSqlRowRange(TzdSqlTableProxy* aTable) : FTable(aTable) {
  zdAssert(aTable != nullptr, u"zdsqlRowRange");
}

// The filter list holds plain pointers, so destroying the list alone would leave its factors
// allocated; the setter frees them first.
TzdSqlRowRange::~TzdSqlRowRange() { SetGlobalFilters(nullptr); }

// The source's own key relation and global filters are not carried over, because each range frees
// the ones it holds; the copy gets only the reference in FKeyRelationRef.
void TzdSqlRowRange::Assign(const TzdSqlRowRange* aSource) {
  FTable = aSource->FTable;
  FKeyRelationRef = aSource->FKeyRelationRef;
  FOuter = aSource->FOuter;
  FOpposite = aSource->FOpposite;
}

void TzdSqlRowRange::SetKeyRelation(TzdSqlKeyRelation* aValue) {
  // Takes ownership of aValue. Without the test, setting the relation already held would delete it
  // and keep a dangling pointer.
  if (aValue != FKeyRelation.get()) FKeyRelation.reset(aValue);
}

// Takes ownership of the list and its factors. The old factors are freed before the new list is
// stored, so a different list must not contain any of them; passing the list already held changes
// nothing.
void TzdSqlRowRange::SetGlobalFilters(TzdSqlFilterList* aValue) {
  if (fGLobalList && fGLobalList.get() != aValue)
    for (TzdSqlCondFactor* factor : *fGLobalList) zdFree(factor);
  if (fGLobalList.get() != aValue) fGLobalList.reset(aValue);
}

void TzdSqlRowRange::Iterate(void* aCookie, bool aReadReversed, const TzdSqlRowIterator& aIterator,
                             TzdSqlRowRangeList* aOwner) {
  TzdRecordFieldRequest* request = aOwner != nullptr ? aOwner->FieldRequest(FTable) : nullptr;
  if (request == nullptr) {
    FTable->Iterate(aIterator, aCookie, aReadReversed, aOwner == nullptr || !aOwner->GetReadInPlace());
    return;
  }
  // Armed for the walk's own reads only: the consumer's code may read
  // other tables, or this one through other cursors.
  request->Engine = nullptr;
  // The request is reused between walks, so its Served count keeps running and only the difference
  // is added: 40 before and 100 after add 60. Being a destructor, it also reports when the walk
  // throws.
  struct TReport {
    TzdRecordFieldRequest& Request;
    uint64_t Before;
    ~TReport() { zdRecordFieldsServed().fetch_add(Request.Served - Before, std::memory_order_relaxed); }
  } report{*request, request->Served};
  TzdRecordFieldRequestScope armed(request);
  FTable->Iterate(
      [&aIterator](void* aItCookie) {
        TzdRecordFieldRequestScope off(nullptr);
        return aIterator(aItCookie);
      },
      aCookie, aReadReversed, false);
}

// --- TzdSqlRowRange: positioning -------------------------------------------------------

bool TzdSqlRowRange::UsesKeyRange() const {
  // A relation without a condition factor or without fields, or one whose index the table does not
  // have, sends ApplyRange to the scan instead.
  TzdSqlKeyRelation* relation = FKeyRelation.get();
  return relation != nullptr && relation->GetCondFactor() != nullptr && relation->RelationFieldCount() > 0 &&
         FTable->IndexExists(relation->GetIndexName());
}

void TzdSqlRowRange::ApplyRange(TzdSqlContext* aContext, TzdSqlRowRangeList* aList, bool aReadReversed) {
  TzdSqlKeyRelation* relation = FKeyRelation.get();
  if (UsesKeyRange()) {
    const size_t count = static_cast<size_t>(relation->RelationFieldCount());
    // One value per segment, emptied on every call: an inner range is applied again for each outer
    // row and must not start with the bounds of the previous one.
    PrimaryValues.assign(count, TzdVariant());
    SecondaryValues.assign(count, TzdVariant());
    FTable->SetIndex(relation->GetIndexName());
    TzdSqlNode* arg = relation->Segment(0)->ArgExpression;
    // The operator of the first segment alone chooses between the IN paths and the plain key
    // range, whatever the later segments hold.
    if (relation->Segment(0)->RelationOperator == roInList) {
      if (dynamic_cast<TzdSqlSELECT*>(arg) != nullptr)
        ApplyInSubquery(aContext, aList, aReadReversed);
      else
        ApplyInList(aContext, aList, aReadReversed);
    } else {
      ApplyKeyRange(aContext, aList, aReadReversed);
    }
    return;
  }
  ApplyScan(aContext, aList, aReadReversed);
}

namespace {

// The JOIN node a source table was opened for, nil when none.
TzdSqlJoinTableExp* JoinOfTable(TzdSqlTableProxy* aTable) {
  auto* node = dynamic_cast<TzdSqlNode*>(aTable->GetOwner());
  // Looks at the owner and its direct parent, no further, so a JOIN higher up in the tree is not
  // reported.
  for (int i = 0; node != nullptr && i < 2; ++i, node = node->GetParent())
    if (auto* join = dynamic_cast<TzdSqlJoinTableExp*>(node)) return join;
  return nullptr;
}

// Puts the context's global filters back on every way out.
struct TGlobalFiltersScope {
  TzdSqlContext* Context;
  std::vector<TzdSqlNode*>* Saved;
  // The context points straight at this vector while filters are set, so the scope object has to
  // outlive the walk that reads them.
  std::vector<TzdSqlNode*> Nodes;
  explicit TGlobalFiltersScope(TzdSqlContext* aContext)
      : Context(aContext), Saved(aContext != nullptr ? aContext->GlobalFilters : nullptr) {}
  ~TGlobalFiltersScope() {
    if (Context != nullptr) Context->GlobalFilters = Saved;
  }
  // An empty list is stored as nil, so HandleRow, KeysAnswer and FieldRequest can take a non-nil
  // pointer to mean that there are filters to test.
  void Set(const TzdSqlFilterList* aFilters) {
    if (Context == nullptr) return;
    Nodes.clear();
    if (aFilters != nullptr) Nodes.assign(aFilters->begin(), aFilters->end());
    Context->GlobalFilters = Nodes.empty() ? nullptr : &Nodes;
  }
};

}  // namespace

void TzdSqlRowRange::ApplyScan(TzdSqlContext* aContext, TzdSqlRowRangeList* aList, bool aReadReversed) {
  EvalGlobalFilter = true;
  TzdSqlFilterList* filters = fGLobalList.get();
  const bool hasFilters = filters != nullptr && !filters->empty();
  // The node passed to ApplyFilterRange: the list's owner itself when it is a node, or, when the
  // owner is a row builder, the builder's join if it has one and its select otherwise.
  TzdSqlNode* logOwner = dynamic_cast<TzdSqlNode*>(aList->GetOwner());
  if (auto* builder = dynamic_cast<TzdSqlRowBuilder*>(aList->GetOwner())) {
    logOwner = builder->GetOwnerJoin() != nullptr ? static_cast<TzdSqlNode*>(builder->GetOwnerJoin())
                                                  : builder->GetOwnerSelect();
  }
  // When the filters could be turned into a range on the table, the rows read are already
  // restricted and need no test per row.
  if (hasFilters && ApplyFilterRange(aContext, logOwner, *filters)) EvalGlobalFilter = false;
  // HandleRow runs the inner levels from inside this walk, and an inner scan installs its own
  // filters. Restoring them on exit lets the next outer row be tested against the filters of its
  // own level again.
  TGlobalFiltersScope scope(aContext);
  if (EvalGlobalFilter) {
    // A range left by an estimate or an earlier level would read a subset.
    FTable->SetIndex(u"");
    FTable->ClearRange();
    bool perRow = hasFilters;
    if (perRow) {
      TzdSqlJoinTableExp* join = JoinOfTable(FTable);
      // For a table of a natural join or one with a USING list the filters are not handed to the
      // context, so HandleRow goes on to the condition term without them.
      if (join != nullptr && (join->GetNatural() || join->GetUsingList() != nullptr)) perRow = false;
    }
    // Set even when there is nothing to test: otherwise the filters of an outer level would stay
    // in the context and be applied to the rows of this table.
    scope.Set(perRow ? filters : nullptr);
    Iterate(aList, aReadReversed, [aList, aContext](void*) { return aList->HandleRow(aContext); }, aList);
    return;
  }
  scope.Set(nullptr);
  TzdSqlRangeClearScope clear(FTable);
  Iterate(aList, aReadReversed, [aList, aContext](void*) { return aList->HandleRow(aContext); }, aList);
}

// --- TzdSqlRowRangeList -------------------------------------------------------------------

TzdSqlRowRangeList::TzdSqlRowRangeList(TzdObject* aOwner) : FOwner(aOwner) {}

TzdSqlRowRangeList::~TzdSqlRowRangeList() = default;

// Takes ownership. The position is the loop level: the last range is the outermost loop and index
// 0 the innermost.
void TzdSqlRowRangeList::Add(TzdSqlRowRange* aRange) { FList.emplace_back(aRange); }

// The new range becomes level 0, the innermost loop, and all others move one level outwards.
void TzdSqlRowRangeList::Insert(TzdSqlRowRange* aRange) { FList.emplace(FList.begin(), aRange); }

// Removes the range from the list without destroying it: release empties the slot before erase,
// and the caller becomes the owner.
TzdSqlRowRange* TzdSqlRowRangeList::Delete(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= Count()) throw EzdInternalSQLException(u"Index out of range");
  auto it = FList.begin() + aIndex;
  TzdSqlRowRange* range = it->release();
  FList.erase(it);
  return range;
}

void TzdSqlRowRangeList::Assign(const TzdSqlRowRangeList* aSource) {
  // Clearing the list would otherwise destroy the very ranges that are to be copied.
  if (aSource == this) return;
  FList.clear();
  for (const auto& source : aSource->FList) {
    TzdSqlRowRange* range = zdCreate<TzdSqlRowRange>(source->GetTable());
    // The list owns the new range before it is filled, so it is freed even if Assign throws.
    FList.emplace_back(range);
    range->Assign(source.get());
  }
  FOuterJoin = aSource->FOuterJoin;
}

bool TzdSqlRowRangeList::RelationUsed(TzdSqlCondFactor* aFactor) const {
  for (const auto& range : FList) {
    TzdSqlKeyRelation* relation = range->GetKeyRelation();
    // Compared by address, so a clone of the factor does not count as used.
    if (relation != nullptr && relation->GetCondFactor() == aFactor) return true;
  }
  return false;
}

namespace {

// Searches lists item by item, and a subquery is asked itself. An argument of another kind, or
// none, is reported as independent.
bool ArgDependsOn(TzdSqlContext* aContext, TzdSqlNode* aArg, TzdSqlTableProxy* aTable) {
  if (aArg == nullptr) return false;
  if (auto* expr = dynamic_cast<TzdSqlSimpleExpression*>(aArg)) return expr->DependsOn(aContext, aTable);
  if (auto* list = dynamic_cast<TzdSqlSimpleExpressionList*>(aArg)) {
    for (int32_t i = 0; i < list->GetCount(); ++i)
      if (ArgDependsOn(aContext, list->GetItem(i), aTable)) return true;
    return false;
  }
  if (auto* select = dynamic_cast<TzdSqlSELECT*>(aArg)) return select->DependsOn(aTable, aContext);
  return false;
}

}  // namespace

// Returns the position of the first range with a key argument that needs aTable, or -1. Position 0
// is a valid hit, so the result must be compared with -1 and not used as a truth value.
int32_t TzdSqlRowRangeList::DependencyExists(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) const {
  for (int32_t i = 0; i < Count(); ++i) {
    TzdSqlKeyRelation* relation = FList[static_cast<size_t>(i)]->GetKeyRelation();
    if (relation == nullptr) continue;
    for (int32_t s = 0; s < relation->RelationFieldCount(); ++s) {
      const TzdSqlKeyRelationSegmentData& segment = *relation->Segment(s);
      if (ArgDependsOn(aContext, segment.ArgExpression, aTable)) return i;
      // The second argument is looked at only when RelationOperatorB says that there is a second
      // bound.
      if (segment.RelationOperatorB != roNone && ArgDependsOn(aContext, segment.ArgExpressionB, aTable)) return i;
    }
  }
  return -1;
}

// Keeps its arguments in members because DoLevel and HandleRow call each other through the table
// walks and read them there. With two ranges, level 1 is walked once and level 0 once for each row
// of level 1 that passes.
void TzdSqlRowRangeList::Join(TzdSqlContext* aContext, TzdSqlCondTerm* aCondTerm, bool aReadReversed,
                              void* aUserData, const TzdSqlRowBuilderCallback& aCreateResultRecord) {
  FCondTerm = aCondTerm;
  FContext = aContext;
  FReadReversed = aReadReversed;
  FCreateResultRecord = aCreateResultRecord;
  FUserData = aUserData;
  // Without ranges there is no callback at all, not even for an outer join.
  if (FList.empty()) return;
  // Assigning the factors to levels is repeated on every call unless FKeepLevels is set and the
  // term is the same object as last time. A caller that sets it must therefore leave the tables
  // and their order unchanged between calls.
  if (FCondTerm != nullptr && !(FKeepLevels && FLevelsOf == FCondTerm)) {
    std::vector<TzdSqlTableProxy*> levels;
    levels.reserve(FList.size());
    for (const auto& range : FList) levels.push_back(range->GetTable());
    FCondTerm->SetLevelDep(aContext, levels);
    FLevelsOf = FKeepLevels ? FCondTerm : nullptr;
  }
  Level = Count() - 1;
  DoLevel(aContext);
}

void TzdSqlRowRangeList::DoLevel(TzdSqlContext* aContext) {
  // Set again by HandleRow at level 0, so after the walk it tells whether this pass over the
  // innermost table gave a row.
  WroteRow = false;
  TzdSqlRowRange* range = FList[static_cast<size_t>(Level)].get();
  range->ApplyRange(aContext, this, FReadReversed);
  // The outer row found no partner, so the innermost table is set to a NULL record and the row is
  // delivered once. HandleRow has restored Level by now, which is why the test for level 0 still
  // refers to this call.
  if (FOuterJoin && Level == 0 && !WroteRow) {
    range->GetTable()->NullRecord();
    // The result can be ignored because the walk of this level has already ended.
    if (!FSkipInner && FCreateResultRecord) (void)FCreateResultRecord(FUserData);
  }
}

// The result steers the walk that called it: true reads the next row, false ends that walk.
// Rejected rows return true, since a later row may still qualify.
bool TzdSqlRowRangeList::HandleRow(TzdSqlContext* aContext) {
  // Counted and checked before any filter decides, so that a scan whose
  // rows are all filtered out can still be cancelled.
  ++FRecordsRead;
  if (aContext != nullptr) aContext->RecordsRead = FRecordsRead;
  if ((FRecordsRead & 1023) == 0) zdCheckTimeout();
  // Any result other than tsbTrue drops the row, so an undecided filter acts like a false one.
  if (aContext != nullptr && aContext->GlobalFilters != nullptr)
    for (TzdSqlNode* filter : *aContext->GlobalFilters)
      if (zdSqlRowRangeNodeTruth(aContext, filter) != tsbTrue) return true;
  if (Level == 0) {
    // The whole condition is tested only here, where each table of the loop stands on a row.
    if (FCondTerm != nullptr && FCondTerm->AsBoolean(aContext) != tsbTrue) return true;
    WroteRow = true;
    // Without output, one qualifying row is all the caller asks about.
    if (FSkipInner) return false;
    return FCreateResultRecord ? FCreateResultRecord(FUserData) : true;
  }
  // Testing the factors that can already be decided at this level saves walking the inner tables
  // for a row that must fail. An outer join skips this test, because such a row still has to reach
  // level 0 to be delivered with NULLs.
  if (FOuterJoin || FCondTerm == nullptr || FCondTerm->AsBooleanLevel(Level, aContext) == tsbTrue) {
    const int32_t saved = Level;
    // The next row of this walk calls HandleRow again and must find the same level, also after an
    // exception from further in.
    struct TLevelRestore {
      int32_t& Level;
      int32_t Saved;
      ~TLevelRestore() { Level = Saved; }
    } restore{Level, saved};
    --Level;
    DoLevel(aContext);
  }
  // A false from an inner level ended only that inner walk; this level goes on with its next row.
  return true;
}

bool TzdSqlRowRangeList::KeysAnswer(TzdSqlContext* aContext) const {
  // Counting keys replaces reading records only for a single table with real output: a join needs
  // field values to find partners.
  if (!FKeysOnly || FList.size() != 1 || FOuterJoin || FSkipInner) return false;
  if (aContext != nullptr && aContext->GlobalFilters != nullptr) return false;
  TzdSqlTableProxy* table = FList.front()->GetTable();
  // An external index orders other rows than the cursor's own keys.
  if (table->GetExternalIndexTable() != nullptr) return false;
  // A condition is no obstacle if all its factors are already known to be true; a single undecided
  // one needs the record.
  if (FCondTerm == nullptr) return true;
  for (int32_t i = 0; i < FCondTerm->GetCondFactorCount(); ++i)
    if (FCondTerm->GetCondFactor(i)->GetKnownValue() != kvTrue) return false;
  return true;
}

// Returns nil whenever something besides the listed fields might be read, and Iterate then does an
// ordinary walk. It is asked at the start of each walk, so the filters checked are those in force
// for that walk.
TzdRecordFieldRequest* TzdSqlRowRangeList::FieldRequest(TzdSqlTableProxy* aTable) {
  if (FReadFields == nullptr || !FReadInPlace || FList.size() != 1 || FOuterJoin || FSkipInner) return nullptr;
  if (FContext != nullptr && FContext->GlobalFilters != nullptr) return nullptr;
  if (aTable != FList.front()->GetTable() || aTable->GetExternalIndexTable() != nullptr) return nullptr;
  // Only a table's own cursor hands on its stored records: another kind
  // (a mapping, a view) lays its rows out otherwise.
  TzdSqlAbstractCursor* cursor = aTable->GetCursor();
  if (cursor == nullptr || typeid(*cursor) != typeid(TzdServerTableCursor)) return nullptr;
  // A factor tested per row may read any field.
  if (FCondTerm != nullptr)
    for (int32_t i = 0; i < FCondTerm->GetCondFactorCount(); ++i)
      if (FCondTerm->GetCondFactor(i)->GetKnownValue() != kvTrue) return nullptr;
  // The cached request is reused only for the same table and the same fields in the same order.
  if (FFieldRequest && FRequestTable == aTable && FRequestFields == *FReadFields) return FFieldRequest.get();
  TzdFieldsDescriptor* fields = aTable->GetFieldsDescriptor();
  if (fields == nullptr || aTable->GetRecordLen() <= 0) return nullptr;
  std::vector<std::pair<uint32_t, uint32_t>> ranges;
  // One unsuitable field, such as a BLOB or a calculated one, gives up the whole request rather
  // than just that field.
  for (TzdSqlFieldProxy* field : *FReadFields) {
    if (field == nullptr || field->GetOwnerTable() != aTable || field->GetIsBlob() || field->GetCalculatedField() ||
        field->GetDescriptor() == nullptr || field->GetFieldBufferOffset() < 0 || field->GetFieldBufferLength() <= 0)
      return nullptr;
    ranges.emplace_back(uint32_t(field->GetFieldBufferOffset()), uint32_t(field->GetFieldBufferLength()));
    // The field's NULL bit.
    ranges.emplace_back(uint32_t(fields->GetLogicalRecordLength() + field->GetIndex() / 8), 1u);
  }
  // Each byte range has to lie within the record, the NULL bytes included: with a logical length
  // of 100, a field of index 10 needs byte 101 and so a record of at least 102 bytes.
  for (const auto& [offset, length] : ranges)
    if (offset + length > uint32_t(aTable->GetRecordLen())) return nullptr;
  auto request = std::make_unique<TzdRecordFieldRequest>();
  request->Set(uint32_t(aTable->GetRecordLen()), std::move(ranges));
  FFieldRequest = std::move(request);
  // A copy, because FReadFields only points to the caller's list, and a later change there must be
  // noticed by the comparison above.
  FRequestFields = *FReadFields;
  FRequestTable = aTable;
  return FFieldRequest.get();
}

bool TzdSqlRowRangeList::HandleKey(TzdSqlContext* /*aContext*/) {
  // No record is read, but a long count can still be cancelled.
  ++FKeysRead;
  if ((FKeysRead & 1023) == 0) zdCheckTimeout();
  // Neither filters nor the condition are tested here, so this fits only where KeysAnswer holds,
  // as nothing could then reject a row.
  WroteRow = true;
  return FCreateResultRecord ? FCreateResultRecord(FUserData) : true;
}
