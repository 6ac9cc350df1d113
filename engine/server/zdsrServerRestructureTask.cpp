/*
 * Copies the records of a source table into a target table through a record mapper, as a task that
 * reports progress and can be cancelled. The task info runs the container, the container runs its
 * nodes in turn, and a node copies one pair of cursors inside a single transaction on the target.
 * Progress goes the other way, from node to container to task info, and a true answer from
 * MakeSnapshot stops the copy with 13062. Failures travel as result codes; exceptions are
 * converted to such codes on the way up.
 */
#include "engine/server/zdsrServerRestructureTask.h"

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/zdsrRootTable.h"
#include "engine/server/zdsrServerEngine_Transaction.h"
#include "engine/storage/zdsrIndexEngineBase.h"
#include "engine/storage/zdsrRecordEngineBase.h"

namespace {

// Progress is reported (and a cancel seen) once per this many records read.
constexpr uint32_t kSnapshotEvery = 10;

uint32_t TotalRecords(TzdServerTableCursor* aCursor) {
  uint32_t count = 0;
  aCursor->GetTable()->GetRecordEngine()->GetRecordCount(aCursor->ActiveTrans(), count);
  return count;
}

// The builders of every index of aCursor's table; nil when it has none.
TzdBaseBulkBuilder* CreateBulkBuilder(TzdServerTableCursor* aCursor, TzdBaseTransaction* aTrans) {
  TzdBaseIndicesEngine* indices = aCursor->GetTable()->GetIndicesEngine();
  if (indices == nullptr || indices->GetIndexCount() == 0) return nullptr;
  TzdIndexEngines engines;
  for (int32_t i = 0; i < indices->GetIndexCount(); ++i) engines.push_back(indices->biseGetIndex(i));
  return zdCreate<TzdBulkBuilderHub>(aTrans, engines);
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdServerRestructureNode

TzdServerRestructureNode::TzdServerRestructureNode(TzdServerRestructureContainer* aOwner,
                                                   TzdServerTableCursor* aSourceCursor,
                                                   TzdServerTableCursor* aTargetCursor,
                                                   const TzdBaseRecordMapperDescriptor* aMapperDesc)
    : srnOwner(aOwner), srnSourceCursor(aSourceCursor), srnTargetCursor(aTargetCursor), srnMapperDesc(aMapperDesc) {
  // Counted now because the task info asks for the total when it is constructed, before the copy
  // runs.
  srnRecordCount = TotalRecords(aSourceCursor);
  // One buffer, sized for a source record, serves all reads of this node.
  srnBuffer.resize(aSourceCursor->GetTableDescriptor()->GetFieldsDescriptor()->GetRecordLength());
}

TzdServerRestructureNode::~TzdServerRestructureNode() = default;

bool TzdServerRestructureNode::MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten, uint32_t aErrorCode) {
  return srnOwner->MakeSnapshot(aRecordsRead, aRecordsWritten, aErrorCode);
}

uint32_t TzdServerRestructureNode::Execute() {
  // Without a record mapper there is nothing to copy, and the node counts as successful.
  if (srnMapperDesc == nullptr) return 0;
  RecordsRead = 0;
  RecordsWritten = 0;
  srnError = 0;
  try {
    // Storage order: no index to keep up while reading.
    srnError = srnSourceCursor->sbcSwitchToIndex(u"", -1, false);
    if (srnError == 0) {
      RecordMapper = TzdBaseRecordMapperEngine::CreateFor(*srnMapperDesc, srnSourceCursor.get(), srnTargetCursor.get());
      srnError = CopyInTransaction();
    }
    if (srnError == 0) srnError = CheckCounts();
  } catch (...) {
    srnError = srnTargetCursor->asoConvertCurrentException();
  }
  // The first call reports the final counts and picks up a late cancel; the second passes on the
  // code that results, so the owner sees the node's outcome.
  if (MakeSnapshot(RecordsRead, RecordsWritten, 0)) srnError = 13062;
  MakeSnapshot(RecordsRead, RecordsWritten, srnError);
  RecordMapper.reset();
  return srnError;
}

// Runs the copy from start to commit. The order matters: the content lock precedes the writes, the
// bulk builder is finalised after the last key, and the mapper's BeforeCommit runs only when all
// of that succeeded.
uint32_t TzdServerRestructureNode::CopyInTransaction() {
  TzdServerTransContext* context = srnTargetCursor->GetTransContext();
  uint32_t result = context->stcTransactionStart(false, false, false, true, false);
  TransactionStarted = result == 0;
  if (result == 0) result = srnTargetCursor->sbcBeginContentLock(true, false);
  if (result == 0) {
    try {
      srnBulkBuilder.reset(CreateBulkBuilder(srnTargetCursor.get(), srnTargetCursor->ActiveTrans()));
      RecordMapper->BeforeFirstRecord();
      result = srnSourceCursor->sbcSetToBegin();
      if (result == 0) result = CopyRecords();
      if (result == 0 && srnBulkBuilder) result = srnBulkBuilder->Finalize(srnTargetCursor->ActiveTrans());
      if (result == 0) RecordMapper->BeforeCommit();
    } catch (...) {
      result = srnTargetCursor->asoConvertCurrentException();
    }
  }
  // The builder was made for this transaction, so it goes before the commit or rollback.
  srnBulkBuilder.reset();
  if (result != 0) {
    AbandonTransaction();
    return result;
  }
  // From here a failure leaves the transaction in a state nobody can tell.
  TransactionStarted = false;
  result = context->stcTransactionCommit();
  if (result != 0) {
    AbandonTransaction();
    return result;
  }
  // Set only after the commit, since uncommitted records may still be rolled back. With 25
  // records, the snapshots at 10 and 20 show 0 written, and the one after the commit shows 25 read
  // and 25 written.
  RecordsWritten = RecordsRead;
  return 0;
}

// Rolls back a copy that failed before its commit. After a failed commit TransactionStarted is
// already false, so the context is marked corrupted instead.
void TzdServerRestructureNode::AbandonTransaction() {
  TzdServerTransContext* context = srnTargetCursor->GetTransContext();
  try {
    if (TransactionStarted) {
      context->stcTransactionRollback();
    } else {
      context->stcTransactionMarkCorrupted();
    }
  } catch (...) {
    // The copy's own failure is what the task reports.
  }
  TransactionStarted = false;
}

uint32_t TzdServerRestructureNode::CopyRecords() {
  for (;;) {
    uint32_t result = srnSourceCursor->sbcRecordGetNext(zdltNoLock, srnBuffer.data());
    // 8706 ends the loop as a success; other non-zero codes end the copy as a failure.
    if (result == 8706) return 0;
    if (result == 0) result = CopyRecord(srnBuffer.data());
    if (result != 0) return result;
  }
}

uint32_t TzdServerRestructureNode::CopyRecord(const void* aSource) {
  ++RecordsRead;
  TzdServerTableCursor* target = srnTargetCursor.get();
  TzdServerBaseTable* table = target->GetTable();
  void* record = target->GetRecordBuffer();
  uint32_t result = 0;
  try {
    // The target's record buffer is used again for each record, so it is initialised before the
    // mapper fills in its fields.
    table->GetFieldsDescriptor()->InitRecord(record);
    result = RecordMapper->MapRecord(aSource, record);
    if (result == 0 && target->GetValidationsHandler() != nullptr)
      target->GetValidationsHandler()->ValidateRecord(nullptr, record);
    if (result == 0) {
      TzdServerTransaction* trans = target->ActiveTrans();
      // Has to precede AddRecord, so that the stored record includes what this call sets.
      table->sbtEnsureRecRev(record);
      TzdRecordRef refNr = 0;
      table->GetRecordEngine()->AddRecord(trans, refNr, record);
      // The keys need the reference that AddRecord has just supplied in refNr, so indexing follows
      // storing.
      if (srnBulkBuilder) result = srnBulkBuilder->InsertKey(refNr, record, trans);
      if (result == 0 && target->GetFulltextEngine() != nullptr)
        result = target->GetFulltextEngine()->UpdateIndex(trans, nullptr, 0, record, refNr);
    }
  } catch (...) {
    result = target->asoConvertCurrentException();
  }
  // A cancel replaces the record's own result, and the non-zero code then leads CopyInTransaction
  // to roll back.
  if (RecordsRead % kSnapshotEvery == 0 && MakeSnapshot(RecordsRead, RecordsWritten, result)) result = 13062;
  return result;
}

// Compares whole tables, not this run's counters, so it can only succeed when the target held no
// records before the copy.
uint32_t TzdServerRestructureNode::CheckCounts() {
  if (TotalRecords(srnSourceCursor.get()) == TotalRecords(srnTargetCursor.get())) return 0;
  return 8962;
}

// ---------------------------------------------------------------------------
// TzdServerRestructureContainer

TzdServerRestructureContainer::TzdServerRestructureContainer(TzdServerTableCursor* aSourceCursor,
                                                             TzdServerTableCursor* aTargetCursor,
                                                             const TzdBaseTableMapperDescriptor& aMapperDesc)
    : srcMapperDesc(aMapperDesc.Duplicate()),
      srcSession(static_cast<TzdAbstractSession*>(aSourceCursor->GetSessionObject())) {
  // The node points into the container's duplicate of the mapper descriptor, so it does not depend
  // on the caller's descriptor staying alive.
  srcNodes.emplace_back(
      zdCreate<TzdServerRestructureNode>(this, aSourceCursor, aTargetCursor, srcMapperDesc->GetRecordMapper()));
}

TzdServerRestructureContainer::~TzdServerRestructureContainer() = default;

// Useful only before Execute, which clears the nodes; afterwards the sum is 0.
uint32_t TzdServerRestructureContainer::GetRecordCount() const {
  uint32_t total = 0;
  for (const auto& node : srcNodes) total += node->GetRecordCount();
  return total;
}

TzdAbstractSession* TzdServerRestructureContainer::GetSession() const { return srcSession; }

// Turns a node's own counts into totals by adding those of the finished nodes: with a base of 25,
// a node reporting 10 read gives 35. Without an owner there is nobody to cancel, so the answer is
// false.
bool TzdServerRestructureContainer::MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten,
                                                 uint32_t aErrorCode) {
  srcCurrentRecordsRead = srcBaseRecordsRead + aRecordsRead;
  srcCurrentRecordsWritten = srcBaseRecordsWritten + aRecordsWritten;
  if (srcOwner == nullptr) return false;
  return srcOwner->MakeSnapshot(srcCurrentRecordsRead, srcCurrentRecordsWritten, aErrorCode);
}

uint32_t TzdServerRestructureContainer::RunNodes() {
  for (const auto& node : srcNodes) {
    const uint32_t result = node->Execute();
    if (result != 0) return result;
    // Moves the bases up only after a node has succeeded, ready for the next node, whose counters
    // start at 0.
    srcBaseRecordsRead = srcCurrentRecordsRead;
    srcBaseRecordsWritten = srcCurrentRecordsWritten;
  }
  return 0;
}

uint32_t TzdServerRestructureContainer::Execute() {
  uint32_t result = 0;
  try {
    result = RunNodes();
  } catch (...) {
    result = srcOwner->asoConvertCurrentException();
  }
  // Every cursor closes before anything is done with the tables.
  srcNodes.clear();
  // Zero is added to the bases here, so after a success this repeats the totals reached, together
  // with the final code.
  MakeSnapshot(0, 0, result);
  return result;
}

// ---------------------------------------------------------------------------
// TzdServerRestructureTaskInfo

TzdServerRestructureTaskInfo::TzdServerRestructureTaskInfo(TzdServerRestructureContainer* aContainer)
    : TzdServerTaskInfo(aContainer->GetSession(), aContainer->GetRecordCount(), tpNormal), rtiContainer(aContainer) {
  // From here on the container's snapshots reach this task.
  aContainer->SetOwner(this);
}

TzdServerRestructureTaskInfo::~TzdServerRestructureTaskInfo() = default;

uint32_t TzdServerRestructureTaskInfo::Execute() {
  // Signalled before the copy, so that a waiter learns of the start and not of the end.
  GetStartEvent().SignalEvent();
  uint32_t result = 0;
  try {
    result = rtiContainer->Execute();
  } catch (...) {
    result = asoConvertCurrentException();
  }
  // Reached after a failure or an exception too, so the task does not stay unfinished.
  MarkFinished();
  return result;
}
