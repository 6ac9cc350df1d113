/*
 * Copies a table and its nested tables, record by record through mappers, into a target table and
 * then puts the target in the source's place, keeps it as a separate copy or deletes it after a
 * failure. The task calls the container, which runs one node per table in turn and ends with
 * Finish. Each node that has a mapper copies in a transaction of its own, so an error in a later
 * node does not undo earlier ones; dropping the target in Finish does that. Nodes own the cursors,
 * which must be closed before tables are renamed, deleted or their databases freed.
 */
#include "engine/server/tasks/zdsrServerRestructureTask.h"

#include "engine/base/zdllBlowfishRC4.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Names.h"
#include "engine/server/tables/zdsrRootTable.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/server/tables/zdsrServerTableReplace.h"
#include "engine/storage/fulltext/zdsrFulltextEngineBase.h"
#include "engine/storage/tablefile/zdsrStreamEngineBase.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"

namespace {

// The extract password's characters are overwritten before its memory goes.
void WipePassword(std::u16string& aText) {
  // Must come before the clear: afterwards the size is 0 and nothing would be overwritten. The
  // size is turned into bytes, so 8 characters wipe 16.
  zdSecureZero(aText.data(), aText.size() * sizeof(char16_t));
  aText.clear();
}

// Progress is reported (and a cancel seen) once per this many records read.
constexpr uint32_t kSnapshotEvery = 10;

uint32_t TotalRecords(TzdServerTableCursor* aCursor) {
  uint32_t count = 0;
  // Asked with the cursor's active transaction, which matters to CheckCounts because it counts the
  // target before the commit.
  aCursor->GetTable()->GetRecordEngine()->GetRecordCount(aCursor->ActiveTrans(), count);
  return count;
}

// The builders of every index of aCursor's table; nil when it has none.
TzdBaseBulkBuilder* CreateBulkBuilder(TzdServerTableCursor* aCursor, TzdBaseTransaction* aTrans) {
  TzdBaseIndicesEngine* indices = aCursor->GetTable()->GetIndicesEngine();
  if (indices == nullptr || indices->GetIndexCount() == 0) return nullptr;
  TzdIndexEngines engines;
  // One hub stands for the whole set of indexes, so CopyRecord needs a single InsertKey per
  // record. The caller owns the hub.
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
    : srnOwner(aOwner), srnMapperDesc(aMapperDesc) {
  // Counted once, when the node is built. The sum over the nodes becomes the total that the task
  // information is created with.
  srnRecordCount = TotalRecords(aSourceCursor);
  // Room for exactly one source record, reused for each read.
  srnBuffer.resize(aSourceCursor->GetTableDescriptor()->GetFieldsDescriptor()->GetRecordLength());
  // Nothing raises past this point: a failure above leaves the cursors with
  // the caller.
  srnSourceCursor.reset(aSourceCursor);
  srnTargetCursor.reset(aTargetCursor);
}

// Gives the cursors up without closing them. The container's constructor needs this when it fails,
// since its caller then still owns the two cursors it passed in.
void TzdServerRestructureNode::ReleaseCursors() {
  srnSourceCursor.release();
  srnTargetCursor.release();
}

TzdServerRestructureNode::~TzdServerRestructureNode() = default;

// The node reports only its own counts; the container adds those of the nodes before it. A true
// answer asks the copy to stop.
bool TzdServerRestructureNode::MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten, uint32_t aErrorCode) {
  return srnOwner->MakeSnapshot(aRecordsRead, aRecordsWritten, aErrorCode);
}

uint32_t TzdServerRestructureNode::Execute() {
  // A level without a record mapper copies no records and is no error. Its nested tables have
  // nodes of their own and still run.
  if (srnMapperDesc == nullptr) return 0;
  RecordsRead = 0;
  RecordsWritten = 0;
  srnError = 0;
  try {
    // Storage order: no index to keep up while reading.
    srnError = srnSourceCursor->sbcSwitchToIndex(u"", -1, false);
    if (srnError == 0) {
      // The mapper is created for this pair of cursors and dropped again at the end of Execute,
      // before the cursors can be closed.
      RecordMapper = TzdBaseRecordMapperEngine::CreateFor(*srnMapperDesc, srnSourceCursor.get(), srnTargetCursor.get());
      srnError = CopyInTransaction();
    }
  } catch (...) {
    srnError = srnTargetCursor->asoConvertCurrentException();
  }
  // This runs after the commit, yet a true answer still makes the node fail with 13062, and
  // outside rmCopyOnly Finish then deletes the target.
  if (MakeSnapshot(RecordsRead, RecordsWritten, 0)) srnError = 13062;
  // Reports the final result; the answer no longer matters, as the copy is over.
  MakeSnapshot(RecordsRead, RecordsWritten, srnError);
  RecordMapper.reset();
  return srnError;
}

uint32_t TzdServerRestructureNode::CopyInTransaction() {
  TzdServerTransContext* context = srnTargetCursor->GetTransContext();
  uint32_t result = context->stcTransactionStart(false, false, false, true, false);
  // Tells AbandonTransaction which way out to take: roll back while this is true, mark the
  // transaction corrupted when it is not.
  TransactionStarted = result == 0;
  if (result == 0) result = srnTargetCursor->sbcBeginContentLock(true, false);
  if (result == 0) {
    try {
      // The table's streams go into the same transaction as the records of the first node, so both
      // are committed or rolled back together.
      if (GetCopiesStreams()) result = srnOwner->CopyTableStreams(srnTargetCursor->ActiveTrans());
    } catch (...) {
      result = srnTargetCursor->asoConvertCurrentException();
    }
  }
  if (result == 0) {
    try {
      srnBulkBuilder.reset(CreateBulkBuilder(srnTargetCursor.get(), srnTargetCursor->ActiveTrans()));
      RecordMapper->BeforeFirstRecord();
      result = srnSourceCursor->sbcSetToBegin();
      if (result == 0) result = CopyRecords();
      // InsertKey only hands the keys to the builder; the indexes are completed here, which has to
      // happen inside the transaction and only after the last record.
      if (result == 0 && srnBulkBuilder) result = srnBulkBuilder->Finalize(srnTargetCursor->ActiveTrans());
      if (result == 0) RecordMapper->BeforeCommit();
      // The bitmaps while the copy can still roll back: a failure of the
      // commit's own write of them would leave the transaction corrupted.
      if (TzdBaseFulltextTableEngine* fulltext = srnTargetCursor->GetTable()->GetFulltextEngine();
          result == 0 && fulltext != nullptr) {
        fulltext->WritePendingBitmaps(srnTargetCursor->ActiveTrans());
      }
      // Checked before the commit, so that a copy that missed records
      // leaves the target empty rather than incomplete.
      if (result == 0) result = CheckCounts();
    } catch (...) {
      result = srnTargetCursor->asoConvertCurrentException();
    }
  }
  // The builder was made for this transaction, so it goes before the transaction is rolled back or
  // committed.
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
  // Set only after the commit, so reports during the copy show 0 records written. For 25 records
  // they show 10 and 0, then 20 and 0, and after the commit 25 and 25.
  RecordsWritten = RecordsRead;
  return 0;
}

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
    // 8706 from the read is the regular end of the loop and counts as success; another nonzero
    // code ends the copy as a failure.
    if (result == 8706) return 0;
    if (result == 0) result = CopyRecord(srnBuffer.data());
    if (result != 0) return result;
  }
}

uint32_t TzdServerRestructureNode::CopyRecord(const void* aSource) {
  // Counted before the mapping, so a record that fails is included in the number read.
  ++RecordsRead;
  TzdServerTableCursor* target = srnTargetCursor.get();
  TzdServerBaseTable* table = target->GetTable();
  void* record = target->GetRecordBuffer();
  uint32_t result = 0;
  try {
    // The target's record buffer is reused, so it is initialised each time; fields the mapper
    // leaves alone would otherwise keep the values of the previous record.
    table->GetFieldsDescriptor()->InitRecord(record);
    result = RecordMapper->MapRecord(aSource, record);
    // There is no earlier version of the record, hence the null first argument. Validation comes
    // before the record is added, so one that raises here is not stored.
    if (result == 0 && target->GetValidationsHandler() != nullptr)
      target->GetValidationsHandler()->ValidateRecord(nullptr, record);
    if (result == 0) {
      TzdServerTransaction* trans = target->ActiveTrans();
      table->sbtEnsureRecRev(record);
      TzdRecordRef refNr = 0;
      // Comes before the index and fulltext updates because both need the record's reference,
      // which is passed in here as 0 for the engine to fill.
      table->GetRecordEngine()->AddRecord(trans, refNr, record);
      if (srnBulkBuilder) result = srnBulkBuilder->InsertKey(refNr, record, trans);
      if (result == 0 && target->GetFulltextEngine() != nullptr)
        result = target->GetFulltextEngine()->UpdateIndex(trans, nullptr, 0, record, refNr);
    }
  } catch (...) {
    result = target->asoConvertCurrentException();
  }
  // The record's result goes along with the report. Records 10, 20, 30 and so on report; a failure
  // at record 17 is first reported by Execute.
  if (RecordsRead % kSnapshotEvery == 0 && MakeSnapshot(RecordsRead, RecordsWritten, result)) result = 13062;
  return result;
}

uint32_t TzdServerRestructureNode::CheckCounts() {
  // Only the numbers are compared, not the contents. A difference gives 8962, which makes
  // CopyInTransaction roll back.
  if (TotalRecords(srnSourceCursor.get()) == TotalRecords(srnTargetCursor.get())) return 0;
  return 8962;
}

// ---------------------------------------------------------------------------
// TzdServerRestructureContainer

TzdServerRestructureContainer::TzdServerRestructureContainer(TzdServerTableCursor* aSourceCursor,
                                                             TzdServerTableCursor* aTargetCursor,
                                                             const TzdBaseTableMapperDescriptor& aMapperDesc,
                                                             TzdRestructureMode aMode)
    : srcMapperDesc(aMapperDesc.Duplicate()),
      srcMode(aMode),
      srcSession(static_cast<TzdAbstractSession*>(aSourceCursor->GetSessionObject())) {
  // Node 0 takes over the caller's cursors. If its constructor raises, they stay with the caller,
  // which is why this stands outside the try block. The mapper passed in belongs to the
  // container's own duplicate of the descriptor and lives as long as the nodes.
  srcNodes.emplace_back(
      zdCreate<TzdServerRestructureNode>(this, aSourceCursor, aTargetCursor, srcMapperDesc->GetRecordMapper()));
  try {
    srcSourceDatabase = static_cast<TzdServerDatabase*>(aSourceCursor->GetDatabase());
    srcTargetDatabase = static_cast<TzdServerDatabase*>(aTargetCursor->GetDatabase());
    srcPassword = aSourceCursor->sbcExtractPassword();
    srcSourceName = aSourceCursor->sbcGetRootName();
    srcTargetName = aTargetCursor->sbcGetRootName();
    SetWriteThrough(aTargetCursor);
    AddNestedNodes(*srcMapperDesc, std::u16string());
  } catch (...) {
    // The nested nodes close their own cursors; node 0's go back.
    srcNodes.front()->ReleaseCursors();
    srcNodes.clear();
    // The destructor does not run for an object whose constructor raises, so the password is wiped
    // here too.
    WipePassword(srcPassword);
    throw;
  }
  // Set last, so that a constructor that fails leaves the databases with the caller.
  srcOwnsDatabases = aMode == rmTaskDatabases;
}

TzdServerRestructureContainer::~TzdServerRestructureContainer() {
  // Cursors are closed before the databases they work in are freed.
  srcNodes.clear();
  ReleaseDatabases();
  WipePassword(srcPassword);
}

void TzdServerRestructureContainer::SetWriteThrough(TzdServerTableCursor* aTarget) {
  TzdServerRootTable* root = aTarget->GetRootTable();
  const TzdBaseFile* first = root->GetMainFile();
  // The main file decides for the whole table: when it is temporary or held in memory, none of the
  // files gets the write-through attribute.
  if (first == nullptr || first->fiAttributes.Has(zdfaTemporary) || first->fiAttributes.Has(zdfaMemTable)) return;
  for (TzdBaseFile* file : root->GetFiles()) file->fiAttributes.Include(zdfaTransWriteThrough);
}

TzdServerTableCursor* TzdServerRestructureContainer::OpenNested(TzdServerDatabase* aDatabase,
                                                                const std::u16string& aName) {
  // Every ":" part must be a table name (or "." / ".."): the parts come
  // from the mapper descriptor.
  if (const int32_t code = zdCheckTableName(aName, true, true); code != 0) {
    throw EzdServerEngineException(static_cast<uint32_t>(code));
  }
  TzdAbstractCursor* cursor = nullptr;
  // Read-only: the node writes through the record and index engines.
  const uint32_t code = aDatabase->sdCursorOpen(cursor, aName, false, aDatabase->GetTimeout(), false, smExclusive,
                                                omReadOnly, false, srcPassword);
  if (code != 0) throw EzdServerEngineException(code);
  auto* table = dynamic_cast<TzdServerTableCursor*>(cursor);
  // The name may open a cursor of another kind. That one is freed here, since the caller receives
  // nothing when this raises.
  if (table == nullptr) {
    zdFree(cursor);
    throw EzdServerEngineException(9986, u"\"%s\" is not a table", {aName});
  }
  return table;
}

void TzdServerRestructureContainer::AddNestedNodes(const TzdBaseTableMapperDescriptor& aLevel,
                                                   const std::u16string& aPath) {
  for (int32_t i = 0; i < aLevel.GetTableCount(); ++i) {
    const TzdBaseTableMapperDescriptor* nested = aLevel.GetTableDescriptor(i);
    const std::u16string path = aPath + u":" + nested->GetName();
    const std::u16string mapTo = nested->GetMapTo().empty() ? std::u16string(u".") : nested->GetMapTo();
    // A target that begins with "." is relative to the source's place.
    const std::u16string targetName =
        mapTo.front() == u'.' ? srcTargetName + path + u":" + mapTo : srcTargetName + u":" + mapTo;
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> source(OpenNested(srcSourceDatabase, srcSourceName + path));
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> target(OpenNested(srcTargetDatabase, targetName));
    srcNodes.emplace_back(
        zdCreate<TzdServerRestructureNode>(this, source.get(), target.get(), nested->GetRecordMapper()));
    // The node owns both cursors from its construction on, so the local owners let go here. Had
    // the node's constructor raised, they would have closed the cursors.
    source.release();
    target.release();
    // Goes down one level with the longer path, so a table's node stands in the list, and later
    // runs, before those of its nested tables.
    AddNestedNodes(*nested, path);
  }
}

uint32_t TzdServerRestructureContainer::GetRecordCount() const {
  uint32_t total = 0;
  for (const auto& node : srcNodes) total += node->GetRecordCount();
  return total;
}

TzdAbstractSession* TzdServerRestructureContainer::GetSession() const { return srcSession; }

bool TzdServerRestructureContainer::MakeSnapshot(uint32_t aRecordsRead, uint32_t aRecordsWritten,
                                                 uint32_t aErrorCode) {
  // The base holds the sums of the finished nodes. After a first node with 120 records, a second
  // one reporting 30 shows as 150.
  srcCurrentRecordsRead = srcBaseRecordsRead + aRecordsRead;
  srcCurrentRecordsWritten = srcBaseRecordsWritten + aRecordsWritten;
  // Without an owner the sums are still kept, but nobody can ask for a stop.
  if (srcOwner == nullptr) return false;
  return srcOwner->MakeSnapshot(srcCurrentRecordsRead, srcCurrentRecordsWritten, aErrorCode);
}

uint32_t TzdServerRestructureContainer::CopyTableStreams(TzdServerTransaction* aTrans) {
  TzdServerTableCursor* source = srcNodes.front()->GetSourceCursor();
  TzdServerTableCursor* target = srcNodes.front()->GetTargetCursor();
  TzdBaseStreamEngine* from = source->GetRootTable()->GetStreamEngine();
  TzdBaseStreamEngine* to = target->GetRootTable()->GetStreamEngine();
  // The target takes the source's name with it, so that the name it holds
  // agrees with its files from the moment they are renamed.
  const bool storeName = srcMode == rmTaskDatabases && srcSourceDatabase == srcTargetDatabase;
  TzdStringList names;
  if (from != nullptr) {
    if (const int32_t code = from->GetNamedStreamList(nullptr, names); code != 0) return static_cast<uint32_t>(code);
  }
  std::vector<std::u16string> copied;
  for (int32_t i = 0; i < names.Count(); ++i) {
    const std::u16string& name = names.Get(i);
    // These two streams are not taken over from the source; the name stream is written separately
    // below when storeName is set.
    if (TzdStringList::CompareOrdinalIgnoreCase(name, u"DICT") == 0 ||
        TzdStringList::CompareOrdinalIgnoreCase(name, kzdTableNameStreamName) == 0) {
      continue;
    }
    copied.push_back(name);
  }
  // With nothing to write, a target without a stream engine is acceptable; only past this point is
  // it an error.
  if (copied.empty() && !storeName) return 0;
  if (to == nullptr) return static_cast<uint32_t>(zdSetMessage(9986, u"The new table keeps no streams"));
  uint32_t result = 0;
  for (size_t i = 0; result == 0 && i < copied.size(); ++i) {
    TzdMemoryStream stream;
    result = static_cast<uint32_t>(from->ReadNamedStream(nullptr, copied[i], stream));
    if (result == 0) {
      stream.SetPosition(0);
      result = static_cast<uint32_t>(to->WriteNamedStream(aTrans, copied[i], stream));
    }
  }
  if (result == 0 && storeName) {
    TzdMemoryStream stream;
    {
      TzdWriter writer(stream);
      writer.WriteString(srcSourceName);
      // The writer's buffer must reach the stream before the stream is rewound, or the name would
      // be stored incomplete.
      writer.FlushBuffer();
    }
    stream.SetPosition(0);
    result = static_cast<uint32_t>(to->WriteNamedStream(aTrans, kzdTableNameStreamName, stream));
  }
  return result;
}

// Used when the first node will not carry the streams in its transaction. It starts, locks and
// commits by itself, and a failure rolls back just the streams.
uint32_t TzdServerRestructureContainer::CopyTableStreamsAlone() {
  TzdServerTableCursor* target = srcNodes.front()->GetTargetCursor();
  TzdServerTransContext* context = target->GetTransContext();
  uint32_t result = context->stcTransactionStart(false, false, false, true, false);
  if (result != 0) return result;
  try {
    result = target->sbcBeginContentLock(true, false);
    if (result == 0) result = CopyTableStreams(target->ActiveTrans());
  } catch (...) {
    result = target->asoConvertCurrentException();
  }
  if (result != 0) {
    try {
      context->stcTransactionRollback();
    } catch (...) {
      // The converted code is dropped on purpose of the return below: the failure that led to the
      // rollback stays the result.
      target->asoConvertCurrentException();
    }
    return result;
  }
  return context->stcTransactionCommit();
}

uint32_t TzdServerRestructureContainer::RunNodes() {
  for (const auto& node : srcNodes) {
    const uint32_t result = node->Execute();
    // Stops at the first failure; nodes already run have committed, and Finish deals with the
    // target.
    if (result != 0) return result;
    srcBaseRecordsRead = srcCurrentRecordsRead;
    srcBaseRecordsWritten = srcCurrentRecordsWritten;
  }
  return 0;
}

uint32_t TzdServerRestructureContainer::PutTargetInPlace() {
  TzdServerDatabase* database = srcSourceDatabase;
  TzdServerFolder* folder = database->GetFolder();
  if (folder->GetInMemOnly()) {
    // Here the old table is deleted first and the new one takes its name; the rename is skipped
    // when the delete fails.
    uint32_t code = database->sdTableDelete(srcSourceName, srcPassword);
    if (code == 0) code = database->sdTableRename(srcTargetName, srcSourceName, srcPassword);
    return code;
  }
  TzdPasswordList passwords;
  // The passwords are gathered under the source's name while that table is still in place.
  database->sdBuildPasswords(srcSourceName, passwords, srcPassword);
  return zdsrReplaceTable(*folder, srcSourceName, srcTargetName, passwords.AsPasswords());
}

uint32_t TzdServerRestructureContainer::Finish(uint32_t aError) {
  // In this mode the container does not own the databases, so closing the cursors is the whole job
  // and both tables stay as they are.
  if (srcMode == rmCopyOnly) {
    srcNodes.clear();
    return aError;
  }
  uint32_t result = aError;
  if (srcSourceDatabase == srcTargetDatabase) {
    TzdServerFolder* folder = srcSourceDatabase->GetFolder();
    // Held from closing the cursors until the tables are swapped or deleted, so that others who
    // take this padlock do not get in between.
    TzdPadlockGuard guard(folder->GetTablesPadlock());
    // Read before the nodes go, because the answer comes from the target's cursor.
    const bool persistent = srcNodes.front()->GetTargetCursor()->GetRootTable()->GetTableScope() == tsPersistent;
    // The tables are worked on closed.
    srcNodes.clear();
    if (aError != 0) {
      // The outcome of this delete is ignored: the copy's own error remains the result.
      srcTargetDatabase->sdTableDelete(srcTargetName, srcPassword);
    } else if (!persistent) {
      result = srcSourceDatabase->sdTableDelete(srcSourceName, srcPassword);
      if (result == 0) result = srcSourceDatabase->sdTableRename(srcTargetName, srcSourceName, srcPassword);
    } else {
      result = PutTargetInPlace();
    }
  } else {
    // A backup: the target was built for this copy (its name was free), so
    // a failed copy takes it back rather than leave an empty table behind.
    TzdServerFolder* folder = srcTargetDatabase->GetFolder();
    TzdPadlockGuard guard(folder->GetTablesPadlock());
    srcNodes.clear();
    if (aError != 0) srcTargetDatabase->sdTableDelete(srcTargetName, srcPassword);
    folder->sfCloseInactiveTables();
  }
  // Comes after the block that holds the padlock, since the folder was reached through a database
  // that may be freed here.
  ReleaseDatabases();
  return result;
}

void TzdServerRestructureContainer::ReleaseDatabases() {
  if (!srcOwnsDatabases) return;
  // Cleared first, so the later call from the destructor does nothing.
  srcOwnsDatabases = false;
  TzdServerDatabase* target = std::exchange(srcTargetDatabase, nullptr);
  TzdServerDatabase* source = std::exchange(srcSourceDatabase, nullptr);
  // Source and target may be the same database, which must be freed only once.
  if (target != source) zdFree(target);
  zdFree(source);
}

uint32_t TzdServerRestructureContainer::Execute() {
  uint32_t result = 0;
  try {
    TzdServerRestructureNode* first = srcNodes.front().get();
    first->SetCopiesStreams(true);
    // The flag can read back as false although it was just set. The node will then not copy the
    // streams, and they need a transaction of their own before the nodes run.
    if (!first->GetCopiesStreams()) result = CopyTableStreamsAlone();
    if (result == 0) result = RunNodes();
  } catch (...) {
    result = srcOwner->asoConvertCurrentException();
  }
  try {
    // Runs after a failed copy as well, because it also closes the cursors and removes the
    // unfinished target.
    result = Finish(result);
  } catch (...) {
    const uint32_t failed = srcOwner->asoConvertCurrentException();
    // The first failure wins; an error from Finish counts only when the copy itself succeeded.
    if (result == 0) result = failed;
  }
  // Every cursor is closed whatever happened above.
  srcNodes.clear();
  // With 0 and 0 the report shows the sums of the completed nodes, so after a failure the count
  // drops back to the last node that succeeded.
  MakeSnapshot(0, 0, result);
  return result;
}

// ---------------------------------------------------------------------------
// TzdServerRestructureTaskInfo

TzdServerRestructureTaskInfo::TzdServerRestructureTaskInfo(TzdServerRestructureContainer* aContainer)
    : TzdServerTaskInfo(aContainer->GetSession(), aContainer->GetRecordCount(), tpNormal), rtiContainer(aContainer) {
  // From here on the container's reports reach this task. Execute of the container also needs the
  // owner to convert exceptions, so this has to come before it.
  aContainer->SetOwner(this);
}

TzdServerRestructureTaskInfo::~TzdServerRestructureTaskInfo() = default;

uint32_t TzdServerRestructureTaskInfo::Execute() {
  // Signalled before the work begins, so whoever waits for the start does not wait for the copy.
  GetStartEvent().SignalEvent();
  uint32_t result = 0;
  try {
    result = rtiContainer->Execute();
  } catch (...) {
    result = asoConvertCurrentException();
  }
  // Reached on failure too, as exceptions are turned into a result above, and only after the
  // container has finished its work.
  MarkFinished();
  return result;
}
