// Key relations, row ranges and the ranged nested loop (part of the query
// unit zdsqlTableExp).
//
// A row range is one source table of a row builder with the way it is
// read: through an index range derived from a key relation (conditions
// that pin leading key segments of one index) or by a scan pruned by the
// global join filters. A row range list holds the sources of one OR-term,
// innermost first, and runs the nested loop over them.
//
// What it keeps true, and why:
// - A NULL argument (outside a null test) or a value that does not fit its
//   key column gives an empty range, never an error: the comparison could
//   not be true for any stored key.
// - A range value is converted to the key column's type only when the
//   conversion loses nothing; a lossy equality is an empty range, a lossy
//   bound is rounded to the side that keeps every qualifying key and loses
//   its exclusivity. A factor is decided by the range (and not tested per
//   row) only when every conversion was exact.
// - Index and range settings on a table last only while it is iterated;
//   they are cleared on every way out, and a factor's known value set for
//   the iteration is reset on every way out.
// - Every row read is counted, and the time-out check runs every 1024 rows,
//   before any filter decides on the row, so a filtered scan can always be
//   cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllMemoryManager.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlCondExp_Predicates.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"

class TzdSqlContext;
class TzdSqlFieldProxy;
class TzdSqlNode;
class TzdSqlRowRangeList;

// A row consumer bound to an object: receives the row builder's user data,
// answers true to go on and false to stop the current iteration.
using TzdSqlRowBuilderCallback = std::function<bool(void* aUserData)>;

// The operators an index can serve.
bool zdSqlIsIndexableRelOp(TzdSqlRelOp aOp);

// A copy of a WHERE factor, to be tested on its own as a filter of one
// source: its column references stay on the columns the original is bound
// to. (Bound afresh, a copy would resolve through the statement's scope,
// which need not see the source at all.)
TzdSqlCondFactor* zdSqlCloneFilterFactor(TzdSqlCondFactor* aFactor);

// One index segment covered by a key relation.
struct TzdSqlKeyRelationSegmentData {
  TzdSqlRelOp RelationOperator = roNone;
  bool RelationKeyIsCaseInsensitive = false;
  bool RelationKeyFieldIsAlpha = false;
  bool RelationKeyIndexAsc = true;
  // A TzdSqlSimpleExpression, a TzdSqlSimpleExpressionList (IN list) or a
  // TzdSqlSELECT (IN subquery); not owned.
  TzdSqlNode* ArgExpression = nullptr;
  TzdSqlFieldProxy* RelationField = nullptr;
  // The factor the A operator comes from (not owned): the range may decide
  // it for every key it reads.
  TzdSqlCondFactor* RelationFactor = nullptr;
  bool SameCase = false;
  bool IsNullTest = false;
  TzdSqlCondFactor* RelationB = nullptr;
  TzdSqlRelOp RelationOperatorB = roNone;
  TzdSqlNode* ArgExpressionB = nullptr;
  bool SameCaseB = false;
};

class TzdSqlKeyRelation : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlKeyRelation)
  TzdSqlKeyRelation() = default;

  TzdSqlCondFactor* GetCondFactor() const { return FCondF; }
  void SetCondFactor(TzdSqlCondFactor* aValue) { FCondF = aValue; }
  const std::u16string& GetIndexName() const { return FIndexName; }
  void SetIndexName(const std::u16string& aValue) { FIndexName = aValue; }
  int32_t GetRelationKeyFieldCount() const { return FRelationKeyFieldCount; }
  void SetRelationKeyFieldCount(int32_t aValue) { FRelationKeyFieldCount = aValue; }
  bool GetRelationKeyIsUnique() const { return FRelationKeyIsUnique; }
  void SetRelationKeyIsUnique(bool aValue) { FRelationKeyIsUnique = aValue; }
  int32_t GetDepIndex() const { return FDepIndex; }
  void SetDepIndex(int32_t aValue) { FDepIndex = aValue; }

  // Appends a zeroed segment, makes it the bottom segment and answers it.
  // The answer stays valid until the next AddSegment.
  TzdSqlKeyRelationSegmentData* AddSegment();
  // EzdInternalSQLException "Index out of range" outside 0 .. count - 1.
  TzdSqlKeyRelationSegmentData* Segment(int32_t aIndex);
  TzdSqlKeyRelationSegmentData* GetBottomSegment() { return SegmentData.empty() ? nullptr : &SegmentData.back(); }
  int32_t RelationFieldCount() const { return static_cast<int32_t>(SegmentData.size()); }
  // The last segment's A is = or IN, or it has a B operator.
  bool ClosedSegment() const;
  // Leading segments whose A is = or IN.
  int32_t EqualKeyDepth() const;
  // The last segment's A is = or IN.
  bool UniqueValue() const;
  // The first segment's argument is static or a parameter (every item of
  // an IN list).
  bool StartsWithLiterals(TzdSqlContext* aContext) const;
  static bool IsEqual(const TzdSqlKeyRelationSegmentData& aSegment1, const TzdSqlKeyRelationSegmentData& aSegment2);

 private:
  TzdSqlCondFactor* FCondF = nullptr;
  std::u16string FIndexName;
  int32_t FRelationKeyFieldCount = 0;
  bool FRelationKeyIsUnique = false;
  int32_t FDepIndex = -1;
  std::vector<TzdSqlKeyRelationSegmentData> SegmentData;
};

// The global join filters of a range: factors owned with the list.
using TzdSqlFilterList = std::vector<TzdSqlCondFactor*>;

class TzdSqlRowRange : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlRowRange)
  // aTable is required.
  explicit TzdSqlRowRange(TzdSqlTableProxy* aTable);
  ~TzdSqlRowRange() override;
  TzdSqlRowRange(const TzdSqlRowRange&) = delete;
  TzdSqlRowRange& operator=(const TzdSqlRowRange&) = delete;

  // Copies table, key relation reference, Outer and Opposite.
  void Assign(const TzdSqlRowRange* aSource);

  TzdSqlKeyRelation* GetKeyRelation() const { return FKeyRelation.get(); }
  // Takes aValue over (the previous one is freed).
  void SetKeyRelation(TzdSqlKeyRelation* aValue);
  // Hands the owned key relation to the caller.
  TzdSqlKeyRelation* ReleaseKeyRelation() { return FKeyRelation.release(); }
  TzdSqlKeyRelation* GetKeyRelationRef() const { return FKeyRelationRef; }
  void SetKeyRelationRef(TzdSqlKeyRelation* aValue) { FKeyRelationRef = aValue; }
  int32_t GetRelations() const { return FRelations; }
  void SetRelations(int32_t aValue) { FRelations = aValue; }
  TzdSqlTableProxy* GetTable() const { return FTable; }
  TzdSqlTableProxy* GetOpposite() const { return FOpposite; }
  void SetOpposite(TzdSqlTableProxy* aValue) { FOpposite = aValue; }
  bool GetOuter() const { return FOuter; }
  void SetOuter(bool aValue) { FOuter = aValue; }
  uint32_t GetEstimatedRangeCount() const { return fEstimatedRangeCount; }
  void SetEstimatedRangeCount(uint32_t aValue) { fEstimatedRangeCount = aValue; }
  // The global join filters (owned with their factors); nil when none.
  TzdSqlFilterList* GetGlobalFilters() const { return fGLobalList.get(); }
  // Frees the old list and its factors and takes aValue over (nil clears).
  void SetGlobalFilters(TzdSqlFilterList* aValue);
  bool GetEvalGlobalFilter() const { return EvalGlobalFilter; }

  // Iterates the table under its current index and range, backward with
  // aReadReversed; aOwner is the list whose loop receives the rows.
  void Iterate(void* aCookie, bool aReadReversed, const TzdSqlRowIterator& aIterator, TzdSqlRowRangeList* aOwner);
  // The range is read through its key relation's index: ApplyRange
  // positions it by key and never uses the global filters.
  bool UsesKeyRange() const;
  // Positions and iterates this range for aList's loop.
  void ApplyRange(TzdSqlContext* aContext, TzdSqlRowRangeList* aList, bool aReadReversed);
  // Sets the best index range that the filter factors allow (factors whose
  // relation test raises are removed from aJoinFilters); true when one
  // was set. aSource: the node whose optimizer log receives the lines
  // (nil: none).
  bool ApplyFilterRange(TzdSqlContext* aContext, TzdSqlNode* aSource, TzdSqlFilterList& aJoinFilters);
  // When aTable belongs to a JOIN node: appends clones of the constant
  // filters on aTable found in the single OR-term of the owner SELECT's
  // WHERE (factors that refer to context variables excluded).
  static void GetGlobalFilter(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFilterList& aFilterList);

  // Per segment, the A value and the B value (or A again) of the current
  // range.
  TzdSqlVariantArray PrimaryValues;
  TzdSqlVariantArray SecondaryValues;

 private:
  friend class TzdSqlRowRangeList;
  void ApplyKeyRange(TzdSqlContext* aContext, TzdSqlRowRangeList* aList, bool aReadReversed);
  void ApplyInList(TzdSqlContext* aContext, TzdSqlRowRangeList* aList, bool aReadReversed);
  void ApplyInSubquery(TzdSqlContext* aContext, TzdSqlRowRangeList* aList, bool aReadReversed);
  void ApplyScan(TzdSqlContext* aContext, TzdSqlRowRangeList* aList, bool aReadReversed);
  // One single-value range on the first segment, iterated.
  void IterateSingleValue(TzdSqlContext* aContext, TzdSqlRowRangeList* aList, bool aReadReversed,
                          const TzdVariant& aValue);

  std::unique_ptr<TzdSqlKeyRelation, TzdFreeDeleter> FKeyRelation;
  TzdSqlKeyRelation* FKeyRelationRef = nullptr;
  int32_t FRelations = 0;
  TzdSqlTableProxy* FTable = nullptr;
  TzdSqlTableProxy* FOpposite = nullptr;
  bool FOuter = false;
  uint32_t fEstimatedRangeCount = 0;
  std::unique_ptr<TzdSqlFilterList> fGLobalList;
  bool EvalGlobalFilter = false;
  // The bound lists of the last key range, lent to the next one so that a
  // run of a prepared query allocates none.
  TzdSqlVariantArray FLowBuffer;
  TzdSqlVariantArray FHighBuffer;
  // Per segment of the last key range: whether its equality stands in the
  // range as written (kept for its capacity).
  std::vector<bool> FEqualDecides;
};

class TzdSqlRowRangeList : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlRowRangeList)
  // aOwner: the row builder that owns the list.
  explicit TzdSqlRowRangeList(TzdObject* aOwner);
  ~TzdSqlRowRangeList() override;
  TzdSqlRowRangeList(const TzdSqlRowRangeList&) = delete;
  TzdSqlRowRangeList& operator=(const TzdSqlRowRangeList&) = delete;

  // Appends at the outer end (taken over).
  void Add(TzdSqlRowRange* aRange);
  // Inserts at the inner end, position 0 (taken over).
  void Insert(TzdSqlRowRange* aRange);
  // Removes without freeing (the caller takes the range over).
  TzdSqlRowRange* Delete(int32_t aIndex);
  // Replaces the content by new ranges assigned from aSource's and copies
  // OuterJoin.
  void Assign(const TzdSqlRowRangeList* aSource);
  int32_t Count() const { return static_cast<int32_t>(FList.size()); }
  TzdSqlRowRange* GetItem(int32_t aIndex) const { return FList.at(static_cast<size_t>(aIndex)).get(); }
  // Frees every range.
  void Clear() { FList.clear(); }

  // Some range's key relation was made from aFactor.
  bool RelationUsed(TzdSqlCondFactor* aFactor) const;
  // Position of the first range whose key relation has a segment argument
  // (A, or B where present) that depends on aTable; -1 when none.
  int32_t DependencyExists(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) const;
  // Runs the nested loop over the ranges, testing aCondTerm and handing
  // each qualifying combination to aCreateResultRecord.
  void Join(TzdSqlContext* aContext, TzdSqlCondTerm* aCondTerm, bool aReadReversed, void* aUserData,
            const TzdSqlRowBuilderCallback& aCreateResultRecord);

  int64_t GetRecordsRead() const { return FRecordsRead; }
  void SetRecordsRead(int64_t aValue) { FRecordsRead = aValue; }
  bool GetOuterJoin() const { return FOuterJoin; }
  void SetOuterJoin(bool aValue) { FOuterJoin = aValue; }
  bool GetSkipInner() const { return FSkipInner; }
  void SetSkipInner(bool aValue) { FSkipInner = aValue; }
  // The innermost level produced a row for the current outer row.
  bool GetWroteRow() const { return WroteRow; }
  // The consumer reads no field of the rows: where a range decides every
  // factor of the term, its keys are counted instead of its records read.
  bool GetKeysOnly() const { return FKeysOnly; }
  void SetKeysOnly(bool aValue) { FKeysOnly = aValue; }
  // The levels the term's factors are tested at stay set from one Join to
  // the next over the same term (the term and the ranges are those of a
  // kept plan, and nothing else sets them).
  void SetKeepLevels(bool aValue) {
    FKeepLevels = aValue;
    if (!aValue) FLevelsOf = nullptr;
  }
  // The ranges' rows are read where the cursor holds them, without a copy
  // (the owner's consumer only reads them while each is handed on).
  bool GetReadInPlace() const { return FReadInPlace; }
  void SetReadInPlace(bool aValue) { FReadInPlace = aValue; }
  // The only fields of the rows the owner's consumer reads (nil: any may
  // be). Where the single range hands its rows on with every factor of the
  // term decided, the records are read for these fields alone, which the
  // record engine may serve from the bytes it kept of them.
  void SetReadFields(const std::vector<TzdSqlFieldProxy*>* aFields) { FReadFields = aFields; }
  // The request the single range's walk arms now, nil when its rows must
  // be whole.
  TzdRecordFieldRequest* FieldRequest(TzdSqlTableProxy* aTable);
  // Keys handed on without their records (not counted as rows read).
  int64_t GetKeysRead() const { return FKeysRead; }
  void SetKeysRead(int64_t aValue) { FKeysRead = aValue; }
  // The single range of the list may hand on its keys alone now: keys
  // only, one level, no outer join, no filter of the context, and every
  // factor of the term known true.
  bool KeysAnswer(TzdSqlContext* aContext) const;
  // One key of the single range: true goes on.
  bool HandleKey(TzdSqlContext* aContext);
  TzdObject* GetOwner() const { return FOwner; }

 private:
  friend class TzdSqlRowRange;
  // Descends into Level.
  void DoLevel(TzdSqlContext* aContext);
  // One row of the range at Level: true goes on.
  bool HandleRow(TzdSqlContext* aContext);

  std::vector<std::unique_ptr<TzdSqlRowRange, TzdFreeDeleter>> FList;
  int64_t FRecordsRead = 0;
  int32_t Level = 0;
  TzdSqlCondTerm* FCondTerm = nullptr;
  TzdSqlRowBuilderCallback FCreateResultRecord;
  bool WroteRow = false;
  bool FOuterJoin = false;
  bool FSkipInner = false;
  void* FUserData = nullptr;
  bool FReadReversed = false;
  TzdObject* FOwner = nullptr;
  bool FKeysOnly = false;
  bool FReadInPlace = false;
  int64_t FKeysRead = 0;
  const std::vector<TzdSqlFieldProxy*>* FReadFields = nullptr;
  TzdSqlContext* FContext = nullptr;
  // The request made for FRequestFields of FRequestTable (kept across runs).
  std::unique_ptr<TzdRecordFieldRequest> FFieldRequest;
  std::vector<TzdSqlFieldProxy*> FRequestFields;
  TzdSqlTableProxy* FRequestTable = nullptr;
  bool FKeepLevels = false;
  // The term whose factors' levels this list set last (kept levels only).
  TzdSqlCondTerm* FLevelsOf = nullptr;
};
