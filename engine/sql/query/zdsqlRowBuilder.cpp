// The row builder: set-up, Execute and the row pipeline.
#include "engine/sql/query/zdsqlRowBuilder.h"

#include <climits>

#include "engine/base/zdllRuntime.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_FunctionLookup.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlHashJoin.h"
#include "engine/sql/query/zdsqlMergeJoin.h"
#include "engine/sql/query/zdsqlNestingGuard.h"
#include "engine/sql/query/zdsqlRowBuilder_Internal.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"
#include "platform/os/zdosThread.h"

// Builds rows from the registered table sources under a join condition and either hands them to a
// loop procedure or writes them to a target table. Sources and columns are registered first;
// Execute then tries a hash or merge join for two sources, and otherwise plans, may add indexes,
// and runs the planned or the plain path. RowHandler leads to HandleRow, which skips rows an
// earlier condition term gave and applies the limit, and from there to InnerRowHandler, which is
// the wrapped loop procedure or WriteRow. The counters and LimitReached are shared along this path
// and reset for each run.
void zdSqlFreeFactorList(TzdSqlCondFactorList& aList) {
  for (TzdSqlCondFactor* factor : aList) zdFree(factor);
  aList.clear();
}

// ---------------------------------------------------------------------------
// TzdSQLJoinColumns

TzdSQLJoinColumns::~TzdSQLJoinColumns() {
  // The list's entries are dropped before the expressions they point to are freed; FreeExpressions
  // on its own leaves those entries in place.
  Clear();
  FreeExpressions();
}

int TzdSQLJoinColumns::AddField(const std::u16string& aName, TzdSqlFieldProxy* aField) {
  return AddObject(aName, aField);
}

int TzdSQLJoinColumns::AddExpression(const std::u16string& aName, TzdSqlSimpleExpression* aExpression) {
  const int index = AddObject(aName, aExpression);
  // Recording the expression here makes this object its owner. A null expression still gets its
  // column but is not recorded, and fields added through AddField are not recorded either.
  if (aExpression != nullptr) expressions.push_back(aExpression);
  return index;
}

void TzdSQLJoinColumns::FreeExpressions() {
  for (TzdSqlSimpleExpression* expression : expressions) zdFree(expression);
  expressions.clear();
}

// ---------------------------------------------------------------------------
// Construction and set-up

TzdSqlRowBuilder::TzdSqlRowBuilder(TzdSqlContext* aContext, TzdSqlNode* aOwnerSelect, TzdSqlJoinTableExp* aOwnerJoin,
                                   TzdSqlDatabaseProxy* aDatabase, TzdSqlBlock* aOwnerStatement,
                                   TzdSqlCondExp* aCondExp, bool aCopyBlobs, bool aLogFirstPassOnly)
    : FOwnerStatement(aOwnerStatement),
      FDatabase(aDatabase),
      FJoinCondition(aCondExp),
      FCopyBlobs(aCopyBlobs),
      FContext(aContext),
      FLogFirstPassOnly(aLogFirstPassOnly),
      FOwnerSelect(aOwnerSelect),
      FOwnerJoin(aOwnerJoin) {
  zdAssert(aContext != nullptr, u"zdsqlRowBuilder");
  FSources = zdCreate<TzdSqlRowRangeList>(this);
  // IsView reads FOwnerSelect, which the initialiser list has already set.
  FieldCopier.reset(zdCreate<TzdSqlRecordCopier>(FCopyBlobs, IsView()));
  // A statement without an owning query or join (UPDATE, DELETE) changes
  // the rows it reads.
  NoExternalAutoIndexes = aOwnerSelect == nullptr && aOwnerJoin == nullptr;
  Log.SetBlock(aOwnerStatement);
}

TzdSqlRowBuilder::~TzdSqlRowBuilder() {
  ClearOrderedSources();
  zdFreeAndNil(FSources);
  // Setting null frees the descriptor the builder owns.
  SetOrderByDescriptor(nullptr);
}

bool TzdSqlRowBuilder::IsView() const {
  auto* select = dynamic_cast<TzdSqlSELECT*>(FOwnerSelect);
  return select != nullptr && zdSqlRowBuilderSelectIsView(select);
}

void TzdSqlRowBuilder::AddSource(TzdSqlTableProxy* aTable) { FSources->Add(zdCreate<TzdSqlRowRange>(aTable)); }

int32_t TzdSqlRowBuilder::SourceCount() const { return FSources->Count(); }

TzdSqlTableProxy* TzdSqlRowBuilder::SourceTable(int32_t aIndex) const { return FSources->GetItem(aIndex)->GetTable(); }

void TzdSqlRowBuilder::AddColumnField(TzdSqlFieldProxy* aSourceField, TzdSqlFieldProxy* aTargetField) {
  zdAssert(aSourceField != nullptr && aTargetField != nullptr, u"zdsqlRowBuilder");
  FieldCopier->Add(aSourceField, aTargetField);
}

void TzdSqlRowBuilder::AddColumnExpression(TzdSqlSimpleExpression* aSourceExpression,
                                           TzdSqlFieldProxy* aTargetField) {
  zdAssert(aTargetField != nullptr, u"zdsqlRowBuilder");
  // The two lists run in parallel, and WriteRow pairs them by index. A null expression is allowed
  // and makes WriteRow store the integer 1.
  SourceFieldExpressions.push_back(aSourceExpression);
  TargetFields.push_back(aTargetField);
  // The copier cannot be told to refuse whole-record moves; WriteRow runs
  // it before the computed columns instead, so a move never overwrites
  // them.
}

void TzdSqlRowBuilder::ClearColumnList() {
  SourceFieldExpressions.clear();
  TargetFields.clear();
  // The copier is replaced rather than emptied, so the plain columns go as well. The expressions
  // are not freed, only forgotten.
  FieldCopier.reset(zdCreate<TzdSqlRecordCopier>(FCopyBlobs, IsView()));
}

void TzdSqlRowBuilder::SetOrderByDescriptor(TzdIndexDescriptor* aValue) {
  // The builder owns the descriptor. Setting the one it already holds must do nothing, or the free
  // below would leave a dangling pointer.
  if (fOrderByDescriptor == aValue) return;
  if (fOrderByDescriptor != nullptr) zdFree(fOrderByDescriptor);
  fOrderByDescriptor = aValue;
}

TzdSqlRowRangeList* TzdSqlRowBuilder::GetOrderedSources(int32_t aTerm) const {
  if (aTerm < 0 || aTerm >= int32_t(TermOrderedSources.size())) return nullptr;
  return TermOrderedSources[size_t(aTerm)];
}

void TzdSqlRowBuilder::SetOrderedSources(int32_t aTerm, TzdSqlRowRangeList* aList) {
  zdAssert(aTerm >= 0, u"zdsqlRowBuilder");
  // Terms may arrive in any order: setting term 2 first makes three slots, with 0 and 1 null.
  // GetOrderedSources therefore answers null both for an unset term and for one out of range.
  if (aTerm >= int32_t(TermOrderedSources.size())) TermOrderedSources.resize(size_t(aTerm) + 1, nullptr);
  TzdSqlRowRangeList*& slot = TermOrderedSources[size_t(aTerm)];
  // The builder owns its lists, so a replaced one is freed here, unless the caller stores the same
  // list again.
  if (slot != nullptr && slot != aList) zdFree(slot);
  slot = aList;
}

void TzdSqlRowBuilder::ClearOrderedSources() {
  for (TzdSqlRowRangeList*& list : TermOrderedSources)
    if (list != nullptr) zdFreeAndNil(list);
  TermOrderedSources.clear();
}

// ---------------------------------------------------------------------------
// Log

bool TzdSqlRowBuilder::LogsNormal() const { return Log.NormalOn(); }
bool TzdSqlRowBuilder::LogsVerbose() const { return Log.VerboseOn(); }
void TzdSqlRowBuilder::LogNormal(const std::u16string& aText) { Log.LogNormal(aText); }
void TzdSqlRowBuilder::LogVerbose(const std::u16string& aText) { Log.LogVerbose(aText); }
void TzdSqlRowBuilder::Indent() { Log.Indent(); }
void TzdSqlRowBuilder::Outdent() { Log.Outdent(); }

std::u16string zdSqlRowBuilderTableName(TzdSqlTableProxy* aTable) {
  if (aTable == nullptr) return std::u16string();
  return aTable->GetAlias().empty() ? aTable->GetName() : aTable->GetAlias();
}

// ---------------------------------------------------------------------------
// Execute

namespace {

// Restores the context's generation and rows-read counter on every way out.
struct TContextRestore {
  TzdSqlContext* Context;
  uint32_t Generation = 0;
  int64_t RecordsRead = 0;
  // The values are saved before IncGeneration, so the destructor brings back the caller's
  // generation. ResetForRun zeroes the context's rows-read counter during the run, which is why
  // that is saved too.
  explicit TContextRestore(TzdSqlContext* aContext) : Context(aContext) {
    if (Context == nullptr) return;
    Generation = Context->Generation;
    RecordsRead = Context->RecordsRead;
    Context->IncGeneration();
  }
  ~TContextRestore() {
    if (Context == nullptr) return;
    Context->Generation = Generation;
    Context->RecordsRead = RecordsRead;
  }
};

int32_t SaturatedAdd(int32_t aValue, int64_t aAdd) {
  // The sum is formed in 64 bits so that it cannot wrap: 2147483000 plus 1000 gives 2147483647.
  // Only the upper end is clamped.
  const int64_t sum = int64_t(aValue) + aAdd;
  return sum > INT32_MAX ? INT32_MAX : int32_t(sum);
}

}  // namespace

void TzdSqlRowBuilder::Execute(TzdSqlContext* aContext, bool aUseIndex, const TzdSqlRowBuilderCallback& aLoopProc,
                               TzdSqlOuterJoinMode aOuterJoinMode, void* aUserData, int32_t& aRecordsRead) {
  TContextRestore restore(aContext);
  FOuterJoinMode = aOuterJoinMode;
  FContext = aContext;
  // From the second execution on, a builder that logs only its first pass stays silent; LogSummary
  // sets the flag.
  Log.SetSuppressed(FLogFirstPassOnly && NotFirstPass);
  if (aLoopProc) {
    // The limit counts what a loop procedure receives as well.
    TzdSqlRowBuilderCallback loop = aLoopProc;
    // The procedure is captured by value because this handler is a member and outlives the call's
    // parameter.
    InnerRowHandler = [this, loop](void* aData) {
      if (LimitReached) return false;
      // Rows the predicate rejects still reach the loop procedure, but they neither use up the
      // limit nor count towards LimitStart.
      if (CountsForLimit && !CountsForLimit(aData)) return loop(aData);
      // Skipped rows are counted too. With Limit 5 and LimitStart 2, the first two rows only raise
      // RecordsWritten to 2, and the third is the first that can be handed on. With Limit 0 no
      // counted row is handed on.
      if (Limit == 0 || (Limit > 0 && RecordsWritten < LimitStart)) {
        ++RecordsWritten;
        return true;
      }
      if (LimitHit()) {
        LimitReached = true;
        return false;
      }
      ++RecordsWritten;
      return loop(aData);
    };
  } else {
    // Without a loop procedure the rows are inserted into the target table, so its database must
    // already be in a transaction.
    zdAssert(FTargetTable != nullptr && FTargetTable->GetDatabase() != nullptr &&
                 FTargetTable->GetDatabase()->InTransaction(),
             u"zdsqlRowBuilder");
    InnerRowHandler = [this](void* aData) { return WriteRow(aData); };
  }
  LogHeader();
  ResetForRun();
  // A fast join that succeeds has received aRecordsRead itself, so nothing is added here.
  // LogSummary is skipped as well; that loses no first-pass flag, because builders with
  // FLogFirstPassOnly never get a fast join.
  if (TryFastJoins(aUseIndex, aLoopProc, aUserData, aRecordsRead)) return;
  // A join that was tried and then declined may have touched the counters or flags, so the
  // standard path starts from zero again.
  ResetForRun();
  SetOuterFlags();
  const uint64_t start = zdosTickCount64();
  PlanAndIndex(aUseIndex);
  // A full outer join, and an outer join whose condition has several
  // OR-terms (each term would NULL-extend on its own), take the plain path.
  if (FOuterJoinMode == jmFull) WasOptimized = false;
  if (FOuterJoinMode != jmNone && FJoinCondition != nullptr && FJoinCondition->GetCondTermCount() > 1)
    WasOptimized = false;
  if (WasOptimized)
    RunPlanned(aUserData);
  else
    RunPlain(aUserData);
  // Rows read are counted in two places, by the builder and by its sources, and both are added to
  // the caller's running total.
  aRecordsRead = SaturatedAdd(aRecordsRead, FRecordRead);
  aRecordsRead = SaturatedAdd(aRecordsRead, FSources->GetRecordsRead());
  LogSummary(start);
}

void TzdSqlRowBuilder::LogHeader() {
  // Leaving early avoids building the text for nothing; the estimated row counts further down are
  // fetched only for a verbose log.
  if (!Log.NormalOn()) return;
  TzdSqlNode* owner = FOwnerJoin != nullptr ? static_cast<TzdSqlNode*>(FOwnerJoin) : FOwnerSelect;
  Log.LogNormal(u"Processing row build on behalf of" + (owner != nullptr ? owner->ToString() : std::u16string()));
  std::u16string names;
  for (int32_t i = 0; i < FSources->Count(); ++i) {
    if (i > 0) names += u", ";
    names += zdSqlRowBuilderTableName(SourceTable(i));
  }
  Log.LogNormal(u"Participating tables:" + names);
  if (!Log.VerboseOn()) return;
  for (int32_t i = 0; i < FSources->Count(); ++i) {
    TzdSqlTableProxy* table = SourceTable(i);
    Log.LogVerbose(zdSqlRowBuilderTableName(table) +
                   zdSqlLogFormatNumber(u" - Rows in table:%.0n", double(zdSqlEstimatedRecordCount(table))));
  }
}

bool TzdSqlRowBuilder::TryFastJoins(bool aUseIndex, const TzdSqlRowBuilderCallback& aLoopProc, void* aUserData,
                                    int32_t& aRecordsRead) {
  if (FJoinCondition == nullptr) return false;
  // Neither join writes its rows in the order asked for: a limit that
  // holds only over sorted output cannot stop them early (the first n
  // joined rows are not the first n sorted ones); the sort and the limit
  // then come after the join. The planned paths keep the limit.
  const int64_t limit = Limit;
  if (LimitDependsOnMatchingSort) Limit = -1;
  // Both fast joins need exactly two sources. The messages below are logged even when a join was
  // not tried at all.
  if (FSources->Count() == 2 && !FLogFirstPassOnly && zdSqlNoProcessingCount() <= 0) {
    if (TryHashJoin(this, aUseIndex, FOuterJoinMode, aRecordsRead, aUserData, aLoopProc)) return true;
  }
  Log.LogNormal(u"Hash join deemed unsuitable");
  if (FSources->Count() == 2 && !FLogFirstPassOnly && zdSqlNoProcessingCount() <= 0) {
    if (TryMergeJoin(this, aUseIndex, FOuterJoinMode, aRecordsRead, aUserData, aLoopProc)) return true;
  }
  // Both joins declined, so the saved limit is put back before the standard paths use it.
  Limit = limit;
  Log.LogNormal(u"Merge join deemed unsuitable");
  Log.LogNormal(u"Using standard join");
  return false;
}

bool TzdSqlRowBuilder::ReadsSourcesInPlace() {
  // A negative value means not yet determined. The answer is kept for the builder's life, so the
  // statement tree has to be complete at the first call.
  if (fInPlace >= 0) return fInPlace != 0;
  TzdSqlNode* root = FOwnerSelect;
  if (root == nullptr) root = FOwnerJoin;
  if (root == nullptr) root = FOwnerStatement;
  bool inPlace = root != nullptr;
  // The whole statement, subqueries included: a function that writes may
  // be called from any condition tested while a source row is handed on.
  if (inPlace) {
    while (root->GetParent() != nullptr) root = root->GetParent();
    // The answer starts as true and can only be turned off, by one reference to a function that
    // modifies data. With no owner at all it is false without a search.
    root->Traverse(
        [&inPlace](TzdSqlNode* aNode, void*) {
          auto* ref = dynamic_cast<TzdSqlFieldRef*>(aNode);
          if (ref != nullptr && ref->GetFunctionRef() != nullptr && ref->GetFunctionRef()->ModifiesData())
            inPlace = false;
        },
        nullptr, true);
  }
  fInPlace = inPlace ? 1 : 0;
  return inPlace;
}

void TzdSqlRowBuilder::ResetForRun() {
  ReadReversed = false;
  LimitReached = false;
  FRecordRead = 0;
  if (FContext != nullptr) FContext->RecordsRead = 0;
  RecordsWritten = 0;
  FSources->SetRecordsRead(0);
  // Rows enter through HandleRow again on every run, whatever handler was set before.
  RowHandler = [this](void* aData) { return HandleRow(aData); };
}

void TzdSqlRowBuilder::SetOuterFlags() {
  // The ranges live on between executions, so marks from an earlier outer mode are wiped before
  // new ones are set.
  for (int32_t i = 0; i < FSources->Count(); ++i) {
    FSources->GetItem(i)->SetOuter(false);
    FSources->GetItem(i)->SetOpposite(nullptr);
  }
  FSources->SetOuterJoin(false);
  if (FOuterJoinMode == jmNone || FSources->Count() != 2) return;
  TzdSqlRowRange* left = FSources->GetItem(0);
  TzdSqlRowRange* right = FSources->GetItem(1);
  // The outer side is the one whose rows survive without a match, and its opposite is the other
  // table. Modes other than jmRight, jmFull included, mark the left source.
  if (FOuterJoinMode == jmRight) {
    right->SetOuter(true);
    right->SetOpposite(left->GetTable());
  } else {
    left->SetOuter(true);
    left->SetOpposite(right->GetTable());
  }
  FSources->SetOuterJoin(true);
}

void TzdSqlRowBuilder::PlanAndIndex(bool aUseIndex) {
  // Only the execution that plans may add indexes: a builder run once per
  // outer row would otherwise add the same indexes again on every run.
  const bool planning = !OptimizeCalled;
  OptimizeTerms(this, aUseIndex, FContext);
  if (aUseIndex) CopyBackKeyRelations();
  if (!planning || NotFirstPass || !aUseIndex) return;
  if (WasOptimized && IsFullyOptimized(this)) return;
  if (!WasOptimized) Log.LogVerbose(u"Not fully optimized");
  if (AddAutoJoinIndexes(this)) {
    // The plan was made without the new indexes. Clearing the flag lets OptimizeTerms plan again,
    // and the key relations are copied again from the new result.
    OptimizeCalled = false;
    OptimizeTerms(this, aUseIndex, FContext);
    CopyBackKeyRelations();
  }
}

void TzdSqlRowBuilder::LogSummary(uint64_t aStartTicks) {
  if (Log.NormalOn()) {
    Log.LogNormal(zdSqlLogFormatNumber(u"Rows written: %.0n", double(RecordsWritten)));
    Log.LogNormal(u"Elapsed in rowbuilder:" + zdSqlRowBuilderIntText(int64_t(zdosTickCount64() - aStartTicks)));
    if (FLogFirstPassOnly) Log.LogNormal(u"Rowset used as column sub-query - only this first pass is logged");
  }
  // This stands outside the log test because the flag also stops PlanAndIndex from adding indexes
  // later, whether or not logging is on.
  if (FLogFirstPassOnly) NotFirstPass = true;
}

void TzdSqlRowBuilder::CopyBackKeyRelations() {
  // Old references are cleared first, so a source that gets no relation from the present plan does
  // not keep one from an earlier plan.
  for (int32_t i = 0; i < FSources->Count(); ++i) FSources->GetItem(i)->SetKeyRelationRef(nullptr);
  for (TzdSqlRowRangeList* ordered : TermOrderedSources) {
    if (ordered == nullptr) continue;
    // The outermost ordered source never passes its relation on.
    for (int32_t i = ordered->Count() - 2; i >= 0; --i) {
      TzdSqlRowRange* range = ordered->GetItem(i);
      if (range->GetKeyRelation() == nullptr) continue;
      for (int32_t j = 0; j < FSources->Count(); ++j)
        if (FSources->GetItem(j)->GetTable() == range->GetTable())
          FSources->GetItem(j)->SetKeyRelationRef(range->GetKeyRelation());
    }
  }
}

// ---------------------------------------------------------------------------
// The row pipeline

bool TzdSqlRowBuilder::HandleRow(void* aUserData) {
  // For a condition A OR B, a row matching both is handed on under A and skipped under B. The
  // first term has nothing to check against and the last has no successor to record for. Answering
  // true keeps the reading going.
  if (DupList && !FirstCondTerm && DupList->Exists()) return true;
  bool result = false;
  if (!LimitReached) {
    result = InnerRowHandler(aUserData);
    // Testing the limit right after the row stops the reading at once, instead of fetching one
    // more row only to refuse it.
    if (result && LimitHit()) {
      LimitReached = true;
      result = false;
    }
  }
  // The row is recorded even when the result is false, so the lists also hold the row on which
  // reading stopped.
  if (DupList && !LastCondTerm) DupList->Add();
  if (RecListL) RecListL->Add();
  if (RecListR) RecListR->Add();
  return result;
}

bool TzdSqlRowBuilder::WriteRow(void* /*aUserData*/) {
  if (LimitReached) return false;
  // The same skipping as in the loop wrapper of Execute, except that CountsForLimit is not
  // consulted here. It comes before Insert, so skipped rows never touch the target table.
  if (Limit == 0 || (Limit > 0 && RecordsWritten < LimitStart)) {
    ++RecordsWritten;
    return true;
  }
  if (LimitHit()) {
    LimitReached = true;
    return false;
  }
  FTargetTable->Insert();
  // Plain columns first: a whole-record move of the copier then cannot
  // overwrite a computed column.
  FieldCopier->Execute();
  for (size_t i = 0; i < TargetFields.size(); ++i) {
    TzdSqlSimpleExpression* expression = SourceFieldExpressions[i];
    // A column without an expression gets the constant 1.
    if (expression == nullptr) {
      TargetFields[i]->SetValue(TzdVariant::Integer(1), true, false);
      continue;
    }
    TzdVariant value;
    expression->GetValue(FContext, value);
    TargetFields[i]->SetValue(value, true, false);
  }
  // The sink sees the finished record, after both plain and computed columns are filled. If it
  // answers false the row is neither posted nor counted towards the limit, and reading goes on.
  if (RowSink && !RowSink(FTargetTable->GetRecordBuffer())) return true;
  FTargetTable->Post(false);
  ++RecordsWritten;
  return true;
}
