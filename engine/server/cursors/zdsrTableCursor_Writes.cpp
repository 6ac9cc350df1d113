// The table cursor's record writes: insert, modify, delete and the batch
// insert (see zdsrTableCursor_Records.cpp for what they keep true).
//
// Undo without a level of its own: the record engine's change is taken
// back by the write itself (an insert deletes the record, its keys and
// gives the generated auto-increment value back; a modify writes the
// stored record back, its keys with it). What cannot be taken back (the
// full-text index, the notifications after the change) marks the running
// transaction corrupted.
#include <cstring>
#include <utility>

#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/storage/tablefile/zdsrAutoIncEngineBase.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "engine/server/tables/zdsrBlobHandlerBase.h"
#include "engine/storage/record/zdsrRecordEngineBase.h"

namespace {

// The argument is built from the address alone, so each local passed this way (a lock type, a
// record number) has to stay alive until NotifyExtenders returns.
TzdNotifyArg Ptr(const void* aValue) { return TzdNotifyArg(aValue); }

// A batch stream that does not hold what it announces.
uint32_t BadBatch() { return uint32_t(zdSetMessage(9986, u"Invalid parameter.")); }

}  // namespace

// Lives outside the write frame, so that sbcRecordInsert can still put the index path and the
// auto-increment field back once the frame has ended.
struct TzdServerTableCursor::TInsertState {
  TzdIndexPathPtr Saved;
  bool Generated = false;
  uint32_t AutoIncValue = 0;
  int64_t RefNr = 0;
};

// Shared by modify and delete across ChangeCurrent and the frame body. A delete leaves Data,
// ReleaseLock and the revision fields at their defaults.
struct TzdServerTableCursor::TChangeState {
  // A modify's new record and whether it lets go of the lock.
  void* Data = nullptr;
  bool ReleaseLock = false;
  int64_t RefNr = 0;
  TzdIndexPathPtr Saved;
  // Set as the first step of the frame body. While it is false the body never ran, and the lock is
  // released without naming a transaction.
  bool ContentLocked = false;
  // A copy of stcFrameOwn taken inside the frame, because ChangeCurrent needs the answer after the
  // frame has returned.
  bool Own = false;
  // The revision aData had before the modify stepped it.
  bool RevisionStepped = false;
  uint32_t Revision = 0;
};

// ---------------------------------------------------------------------------
// Insert

uint32_t TzdServerTableCursor::sbcRecordInsert(TzdLockType aLockType, TzdInsertOptions aInsertOptions, void* aData) {
  if (GetIsReadOnly()) return sbcGetReadOnlyResult();
  TInsertState state;
  const uint32_t result = stcRecordWriteFrame(rwInsert, stcBlobHandler && stcBlobHandler->NeedNested(), [&] {
    return InsertInFrame(aLockType, aInsertOptions, aData, state);
  });
  if (result != 0) {
    RestorePath(state.Saved);
    KeepSpare(state.Saved);
    // PrepareInsert keeps any non-zero value as the caller's own. Left in the buffer, the number
    // drawn for this failed insert would be reused by a retry instead of a new one being drawn.
    if (state.Generated) stcTable->GetFieldsDescriptor()->SetRecordFieldNull(stcTable->GetAutoIncField(), aData, true);
    return result;
  }
  KeepSpare(state.Saved);
  // Inserted without a lock, the record may lie outside the range.
  RangeClamp();
  return 0;
}

uint32_t TzdServerTableCursor::InsertInFrame(TzdLockType aLockType, TzdInsertOptions aOptions, void* aData,
                                             TInsertState& aState) {
  uint32_t result = BeforeStore(aLockType, aOptions, aData, aState);
  // Runs after BeforeStore, when defaults and the generated number are already in aData, and
  // before StoreInsert, so that a refusal leaves no record or keys to take back.
  if (result == 0 && aLockType != zdltNoLock) result = CheckVisible(aData, 0, true);
  if (result == 0) result = StoreInsert(aData, aState);
  if (result == 0) result = FinishInsert(aLockType, aData, aState);
  return result;
}

// The steps that come before the record engine stores anything, shared by the single and the batch
// insert. Validation comes last so that it sees the defaults, the generated number and the
// revision field as they will be stored.
uint32_t TzdServerTableCursor::BeforeStore(TzdLockType aLockType, TzdInsertOptions aOptions, void* aData,
                                           TInsertState& aState) {
  PrepareInsert(aOptions, aData, aState);
  uint32_t result = stcBlobHandler ? stcBlobHandler->BeforeInsert(ActiveTrans(), aData) : 0;
  const TzdLockType lockType = aLockType;
  // The record has no number yet, so extenders get 0 here; the notification after the change
  // carries the real one.
  const int64_t noRecord = 0;
  if (result == 0) result = NotifyExtenders(eaRecordInsert, true, {Ptr(&lockType), Ptr(aData), Ptr(&noRecord)});
  if (result != 0) return result;
  stcTable->sbtEnsureRecRev(aData);
  if ((aOptions & zdInsertOptionSet(ioValidate)) != 0 && GetValidationsHandler() != nullptr)
    GetValidationsHandler()->ValidateRecord(nullptr, aData);
  return 0;
}

void TzdServerTableCursor::PrepareInsert(TzdInsertOptions aOptions, void* aData, TInsertState& aState) {
  if ((aOptions & zdInsertOptionSet(ioSetDefault)) != 0 && GetDefaultValueHandler() != nullptr)
    GetDefaultValueHandler()->SetDefaultValuesInsert(aData);
  const int32_t field = stcTable->GetAutoIncField();
  if ((aOptions & zdInsertOptionSet(ioSetAutoInc)) == 0 || field < 0 || stcTable->GetAutoIncEngine() == nullptr)
    return;
  TzdFieldsDescriptor* fields = stcTable->GetFieldsDescriptor();
  // Null and 0 both count as not given: a caller's 7 is stored as it is, while 0 draws the next
  // number.
  uint32_t value = 0;
  bool isNull = false;
  fields->GetRecordField(field, aData, isNull, &value);
  // A value the caller gave is kept.
  if (!isNull && value != 0) return;
  value = stcTable->GetAutoIncEngine()->NextAutoIncValue(ActiveTrans());
  fields->SetRecordField(field, aData, &value);
  // Read in two places after a failure: StoreInsert sets the counter back, and sbcRecordInsert
  // clears the field in the caller's buffer.
  aState.Generated = true;
  aState.AutoIncValue = value;
}

uint32_t TzdServerTableCursor::StoreInsert(void* aData, TInsertState& aState) {
  TzdServerTransaction* trans = ActiveTrans();
  TzdBaseRecordEngine* records = stcTable->GetRecordEngine();
  // The record goes in first because the keys and the full-text entry need the number that
  // AddRecord puts into RefNr.
  records->AddRecord(trans, aState.RefNr, aData);
  TrackAdded(aState.RefNr);
  // Taken before InsertKeys, which is handed the live index path; after a failure sbcRecordInsert
  // returns the cursor to this position.
  aState.Saved = SavePath();
  TzdBaseIndicesEngine* indices = stcTable->GetIndicesEngine();
  uint32_t result = 0;
  // Tells the undo below whether the keys are in. It stays false when InsertKeys itself refused or
  // threw, and then only the record has to go.
  bool keysIn = false;
  try {
    // The indices engine takes back its own keys when one index refuses.
    if (indices != nullptr) result = indices->InsertKeys(trans, aState.RefNr, aData, stcIndexPath.get());
    keysIn = indices != nullptr && result == 0;
    // Without an index engine the cursor's path does not follow any index, so it is put on the new
    // record by hand.
    if (result == 0 && stcIndexEngine == nullptr) result = stcIndexPath->SetToRecord(aData, aState.RefNr);
    if (result == 0 && stcFulltextEngine) result = stcFulltextEngine->UpdateIndex(trans, nullptr, 0, aData, aState.RefNr);
  } catch (...) {
    result = asoConvertCurrentException();
  }
  if (result == 0 || stcFrameOwn) return result;
  // Inside the caller's transaction: the record goes again, with every key
  // it got; a full-text index that may hold part of it cannot be undone.
  try {
    if (keysIn) {
      // With the keys in, the failure came from a later step. The keys go before the record, and
      // the path argument is null because the caller of the frame restores the cursor's position.
      indices->DeleteKeys(trans, aState.RefNr, aData, nullptr);
      if (stcFulltextEngine) MarkCorrupted();
    }
    records->DeleteRecord(trans, aState.RefNr);
    // If 42 was drawn, the counter goes back to 41, the value before it.
    if (aState.Generated) stcTable->GetAutoIncEngine()->SetAutoIncValue(trans, aState.AutoIncValue - 1);
  } catch (...) {
    MarkCorrupted();
  }
  return result;
}

uint32_t TzdServerTableCursor::FinishInsert(TzdLockType aLockType, void* aData, TInsertState& aState) {
  uint32_t result = 0;
  if (aLockType != zdltNoLock) {
    bool lockedNew = false;
    // The lock is taken through the cursor's position, so a path that did not end up on the new
    // key is answered with the lock failure 10258.
    result = stcIndexPath->IsOnKey() ? LockRecord(aState.RefNr, true, 10258, lockedNew) : sbcLockFailureResult(10258);
  }
  const TzdLockType lockType = aLockType;
  if (result == 0) result = NotifyExtenders(eaRecordInsert, false, {Ptr(&lockType), Ptr(aData), Ptr(&aState.RefNr)});
  // Record and keys are already stored and are not taken back here, so a failed lock or a refusing
  // extender leaves the transaction unfit to commit.
  if (result != 0) MarkCorrupted();
  return result;
}

// ---------------------------------------------------------------------------
// Modify

uint32_t TzdServerTableCursor::sbcRecordModify(void* aData, bool aReleaseLock) {
  if (GetIsWriteOnly()) return 8709;
  if (GetIsReadOnly()) return sbcGetReadOnlyResult();
  uint32_t result = 0;
  try {
    result = sbcCheckTransactionState();
    if (result == 0 && GetDefaultValueHandler() != nullptr) GetDefaultValueHandler()->SetDefaultValuesModify(aData);
    // Only a modify that keeps its lock must leave the record visible. One that releases it may
    // move the record out of the view, which FinishModify then handles.
    if (result == 0 && !aReleaseLock) result = CheckVisible(aData, stcIndexPath->RefNr, false);
  } catch (...) {
    result = asoConvertCurrentException();
  }
  // The checks up to here come before any lock or frame, so returning early leaves nothing to
  // clean up.
  if (result == 0) result = stcIndexPath->CheckCurrentState();
  if (result != 0) return result;
  TChangeState state;
  state.Data = aData;
  state.ReleaseLock = aReleaseLock;
  result = ChangeCurrent(rwModify, state);
  // A retry after a failed modify must not meet its own stepped revision.
  if (result != 0 && state.RevisionStepped)
    stcTable->GetFieldsDescriptor()->SetRecordField(stcTable->GetRecRevField(), aData, &state.Revision);
  return result;
}

// Common course of modify and delete: lock the current record, run the change in a write frame,
// put the path back on failure, then settle the lock.
uint32_t TzdServerTableCursor::ChangeCurrent(TRecordWrite aKind, TChangeState& aState) {
  const bool modify = aKind == rwModify;
  aState.RefNr = stcIndexPath->RefNr;
  // Tells a lock taken here from one held before. A lock held before stays after any failure, and
  // after a successful modify that did not ask for its release; a successful delete lets go of it.
  bool lockedNew = false;
  uint32_t result = LockRecord(aState.RefNr, false, modify ? 10258 : 10241, lockedNew);
  if (result != 0) return result;
  result = stcRecordWriteFrame(aKind, modify && stcBlobHandler && stcBlobHandler->NeedNested(), [&] {
    aState.ContentLocked = true;
    aState.Own = stcFrameOwn;
    return modify ? ModifyInFrame(aState.Data, aState.ReleaseLock, aState) : DeleteInFrame(aState);
  });
  if (result != 0) RestorePath(aState.Saved);
  KeepSpare(aState.Saved);
  // The lock goes when this write took it, or when it asked to let go of
  // it; bound to the transaction when the change stands in it.
  if (lockedNew || (result == 0 && (!modify || aState.ReleaseLock)))
    UnlockRecord(aState.RefNr, aState.ContentLocked && !(result != 0 && aState.Own) ? ActiveTrans() : nullptr);
  return result;
}

uint32_t TzdServerTableCursor::ModifyInFrame(void* aData, bool aReleaseLock, TChangeState& aState) {
  try {
    // Leaves the stored record in sbcRecordBuffer. The revision check, the extenders, the key
    // update and the undo in StoreModify all use it as the old version, so nothing in between may
    // overwrite that buffer.
    uint32_t result = ReadStoredCurrent(aState.RefNr);
    if (result != 0) return result;
    if (const int32_t field = stcTable->GetRecRevField(); field >= 0) {
      bool isNull = false;
      // Noted before the step changes aData, so that sbcRecordModify can put it back if the write
      // fails later.
      stcTable->GetFieldsDescriptor()->GetRecordField(field, aData, isNull, &aState.Revision);
      if (isNull) aState.Revision = 0;
      // A stale revision is an answer, not a damage: nothing changed yet.
      try {
        stcTable->sbtCheckAndStepRecRev(sbcRecordBuffer, aData);
      } catch (...) {
        return asoConvertCurrentException();
      }
      aState.RevisionStepped = true;
    }
    result = stcBlobHandler ? stcBlobHandler->BeforeModify(ActiveTrans(), aData) : 0;
    if (result == 0)
      result = NotifyExtenders(eaRecordModify, true,
                               {Ptr(aData), Ptr(sbcRecordBuffer), TzdNotifyArg(aReleaseLock), Ptr(&aState.RefNr)});
    if (result == 0) result = StoreModify(aData, aState);
    if (result == 0) result = FinishModify(aData, aReleaseLock, aState);
    return result;
  } catch (...) {
    // An exception caught here may come from a point where part of the change is already written,
    // so the whole transaction is marked. The revision check has its own handler to stay clear of
    // this.
    MarkCorrupted();
    return asoConvertCurrentException();
  }
}

uint32_t TzdServerTableCursor::StoreModify(void* aData, TChangeState& aState) {
  TzdServerTransaction* trans = ActiveTrans();
  TzdBaseRecordEngine* records = stcTable->GetRecordEngine();
  TzdBaseIndicesEngine* indices = stcTable->GetIndicesEngine();
  const int64_t refNr = aState.RefNr;
  // The new record is written before it is validated. Validation therefore sits inside the try
  // block, where its exception leads to the undo below.
  records->UpdateRecord(trans, refNr, aData, nullptr);
  aState.Saved = SavePath();
  uint32_t result = 0;
  // Once true, only the full-text update can still fail, which is why the undo of moved keys also
  // marks the transaction.
  bool keysMoved = false;
  try {
    if (GetValidationsHandler() != nullptr) GetValidationsHandler()->ValidateRecord(sbcRecordBuffer, aData);
    // The indices engine restores the indexes it changed when one refuses.
    if (indices != nullptr) result = indices->UpdateKeys(trans, refNr, sbcRecordBuffer, refNr, aData, stcIndexPath.get());
    keysMoved = indices != nullptr && result == 0;
    if (result == 0 && stcFulltextEngine) result = stcFulltextEngine->UpdateIndex(trans, sbcRecordBuffer, refNr, aData, refNr);
  } catch (...) {
    result = asoConvertCurrentException();
  }
  if (result == 0 || aState.Own) return result;
  try {
    if (keysMoved) {
      // The same update with old and new record swapped. The record number is the same on both
      // sides, since a modify changes keys but not the record's place.
      indices->UpdateKeys(trans, refNr, aData, refNr, sbcRecordBuffer, nullptr);
      MarkCorrupted();
    }
    // Writes the old version back whole, including the revision it had before the step.
    records->UpdateRecord(trans, refNr, sbcRecordBuffer, nullptr);
  } catch (...) {
    MarkCorrupted();
  }
  return result;
}

uint32_t TzdServerTableCursor::FinishModify(void* aData, bool aReleaseLock, TChangeState& aState) {
  // The path may have followed the record to its new key. With a range of 10 to 20, changing a key
  // from 15 to 25 makes the check non-zero and the record counts as gone from the view.
  const bool outsideRange = stcIndexPath->KeyValid && stcKeyRangeCheck(stcIndexPath->Key) != 0;
  const bool filteredOut = stcIndexPath->IsOnKey() && ((RecordFilterActive() && !RecordFilterAccepts(aData)) ||
                                                       (KeyFilterActive() && !PathKeyAccepted()));
  if (outsideRange || filteredOut) {
    // The record left the view: next and prior go on from where it was.
    RestorePath(aState.Saved);
    stcIndexPath->SetToDeleted();
  }
  uint32_t result = 0;
  if (!aReleaseLock) {
    bool lockedNew = false;
    result = stcIndexPath->IsOnKey() ? LockRecord(aState.RefNr, true, 10258, lockedNew) : sbcLockFailureResult(10258);
  }
  if (result == 0)
    result = NotifyExtenders(eaRecordModify, false,
                             {Ptr(aData), Ptr(sbcRecordBuffer), TzdNotifyArg(aReleaseLock), Ptr(&aState.RefNr)});
  // Comes after the extenders have accepted the change and gets both versions, so the handler can
  // compare the old BLOB fields with the new ones.
  if (result == 0 && stcBlobHandler) result = stcBlobHandler->AfterModify(ActiveTrans(), sbcRecordBuffer, aData);
  if (result != 0) MarkCorrupted();
  return result;
}

// ---------------------------------------------------------------------------
// Delete

uint32_t TzdServerTableCursor::sbcRecordDelete(void*) {
  if (GetIsWriteOnly()) return 8709;
  if (GetIsReadOnly()) return sbcGetReadOnlyResult();
  uint32_t result = sbcCheckTransactionState();
  if (result == 0) result = stcIndexPath->CheckCurrentState();
  if (result != 0) return result;
  // The caller's buffer is ignored; DeleteInFrame reads the stored record itself, because keys and
  // full-text entries must be removed by the values really stored.
  TChangeState state;
  return ChangeCurrent(rwDelete, state);
}

uint32_t TzdServerTableCursor::DeleteInFrame(TChangeState& aState) {
  // The read changes nothing: a record gone since the caller found it
  // (8708) is an answer to pass on, not a damage to the transaction.
  uint32_t result = 0;
  try {
    result = ReadStoredCurrent(aState.RefNr);
  } catch (...) {
    return asoConvertCurrentException();
  }
  if (result != 0) return result;
  try {
    // A refusal here returns before keys or record are touched, so the transaction is not marked.
    result = NotifyExtenders(eaRecordDelete, true, {Ptr(sbcRecordBuffer), Ptr(&aState.RefNr)});
    if (result != 0) return result;
    TzdServerTransaction* trans = ActiveTrans();
    aState.Saved = SavePath();
    // A failure of the key deletion flags the transaction itself.
    if (TzdBaseIndicesEngine* indices = stcTable->GetIndicesEngine())
      result = indices->DeleteKeys(trans, aState.RefNr, sbcRecordBuffer, stcIndexPath.get());
    if (result == 0 && stcFulltextEngine) result = stcFulltextEngine->UpdateIndex(trans, sbcRecordBuffer, aState.RefNr, nullptr, 0);
    if (result == 0) {
      // The reverse of the insert order: the record goes only after its keys and full-text entry
      // were removed without error.
      stcTable->GetRecordEngine()->DeleteRecord(trans, aState.RefNr);
      if (stcIndexEngine == nullptr) stcIndexPath->SetToDeleted();
      result = NotifyExtenders(eaRecordDelete, false, {Ptr(sbcRecordBuffer), Ptr(&aState.RefNr)});
    }
    // The record is gone from the table, but sbcRecordBuffer still holds its BLOB fields for the
    // handler.
    if (result == 0 && stcBlobHandler) result = stcBlobHandler->AfterDelete(trans, sbcRecordBuffer);
    if (result != 0) MarkCorrupted();
    return result;
  } catch (...) {
    MarkCorrupted();
    return asoConvertCurrentException();
  }
}

// ---------------------------------------------------------------------------
// Batch insert

uint32_t TzdServerTableCursor::sbcRecordInsertBatch(TzdMemoryStream* aStream) {
  // Layout read here: the record count at byte 4, entries from byte 8, each a 4-byte length
  // followed by the record. With a length of 20 the first record starts at 12 and the next entry
  // at 32.
  TzdMemoryStream& stream = *aStream;
  const int64_t size = stream.GetSize();
  const int64_t recordLength = stcTable->GetFieldsDescriptor()->GetRecordLength();
  auto* bytes = static_cast<uint8_t*>(stream.GetMemory());
  if (size < 8) return BadBatch();
  const uint32_t count = zdLoadLE32(bytes + 4);
  // Every entry and BLOB is checked before anything is written: a forged
  // stream changes nothing.
  std::vector<int64_t> records;
  // The count ends the loop, not the end of the stream, so bytes after the last entry, such as
  // BLOB data, are not taken for entries. A count of 0 writes nothing and succeeds.
  for (int64_t at = 8; records.size() < count;) {
    if (at + 4 > size) return BadBatch();
    const uint32_t length = zdLoadLE32(bytes + at);
    at += 4;
    // A shorter entry is refused because InsertBatchRecord copies a full record length; a longer
    // one is accepted and its extra bytes are skipped.
    if (length < recordLength || int64_t(length) > size - at || !BatchBlobsFit(stream, bytes + at)) return BadBatch();
    records.push_back(at);
    at += length;
  }
  return stcRecordWriteFrame(rwInsertBatch, false, [&]() -> uint32_t {
    uint32_t result = 0;
    try {
      for (size_t i = 0; i < records.size() && result == 0; ++i) {
        result = InsertBatchRecord(stream, bytes + records[i]);
        // Counts the records still to come: with 250 records the check runs after the 50th, 150th
        // and 250th. A timeout raised here is caught below and ends the batch as an error.
        if ((records.size() - i - 1) % 100 == 0) zdCheckTimeout();
      }
    } catch (...) {
      result = asoConvertCurrentException();
    }
    // Single records are not taken back, so a batch that fails inside the caller's transaction may
    // leave earlier records in it.
    if (result != 0 && !stcFrameOwn) MarkCorrupted();
    return result;
  });
}

// In a batch record a BLOB field holds an offset into the stream, where a 4-byte length and then
// the data stand, instead of a BLOB number.
bool TzdServerTableCursor::BatchBlobsFit(TzdMemoryStream& aStream, const uint8_t* aRecord) {
  const int64_t size = aStream.GetSize();
  TzdFieldsDescriptor* fields = stcTable->GetFieldsDescriptor();
  for (int32_t field : stcTable->GetBlobFields()) {
    if (fields->IsRecordFieldNull(field, aRecord)) continue;
    int64_t offset = 0;
    bool isNull = false;
    fields->GetRecordField(field, aRecord, isNull, &offset);
    // Offsets below 8 would point into the header, and the length needs 4 bytes of its own. In a
    // stream of 100 bytes, offset 80 leaves room for at most 16 bytes of data.
    if (offset < 8 || offset > size - 4) return false;
    const uint32_t length = zdLoadLE32(static_cast<const uint8_t*>(aStream.GetMemory()) + offset);
    if (int64_t(length) > size - offset - 4) return false;
  }
  return true;
}

// Stores each BLOB and replaces the offset in the record by the new BLOB number. It checks no
// bounds itself, so BatchBlobsFit must have accepted the record first.
void TzdServerTableCursor::MakeBatchBlobs(TzdMemoryStream& aStream, uint8_t* aRecord) {
  TzdFieldsDescriptor* fields = stcTable->GetFieldsDescriptor();
  TzdBaseBlobEngine* blobs = stcTable->GetBlobEngine();
  for (int32_t field : stcTable->GetBlobFields()) {
    if (fields->IsRecordFieldNull(field, aRecord)) continue;
    int64_t offset = 0;
    bool isNull = false;
    fields->GetRecordField(field, aRecord, isNull, &offset);
    const uint8_t* at = static_cast<const uint8_t*>(aStream.GetMemory()) + offset;
    const uint32_t length = zdLoadLE32(at);
    // An empty BLOB, or a table without a BLOB engine, ends as a null field; otherwise the stream
    // offset would be stored as if it were a BLOB number.
    if (length == 0 || blobs == nullptr) {
      fields->SetRecordFieldNull(field, aRecord, true);
      continue;
    }
    TzdBlobNumber blob = 0;
    blobs->AddBlob(ActiveTrans(), blob);
    blobs->Write(ActiveTrans(), blob, 0, length, at + 4);
    fields->SetRecordField(field, aRecord, &blob);
  }
}

uint32_t TzdServerTableCursor::InsertBatchRecord(TzdMemoryStream& aStream, const uint8_t* aEntry) {
  TzdServerTransaction* trans = ActiveTrans();
  // The entry holds the record alone; the engines work on a whole record
  // buffer (the record and the table's trailing bytes).
  auto* record = static_cast<uint8_t*>(sbcRecordBuffer);
  std::memcpy(record, aEntry, size_t(stcTable->GetFieldsDescriptor()->GetRecordLength()));
  // Must come before BeforeStore, so that the BLOB handler, extenders and validation meet real
  // BLOB numbers and not stream offsets.
  MakeBatchBlobs(aStream, record);
  TInsertState state;
  uint32_t result = BeforeStore(zdltNoLock, GetInsertOptions(), record, state);
  if (result != 0) return result;
  // When a slot is to be overwritten, RefNr names it and the record replaces its content; only a
  // newly added record is tracked.
  if (OverwriteSlot(trans, state.RefNr)) {
    stcTable->GetRecordEngine()->UpdateRecord(trans, state.RefNr, record, nullptr);
  } else {
    stcTable->GetRecordEngine()->AddRecord(trans, state.RefNr, record);
    TrackAdded(state.RefNr);
  }
  if (TzdBaseIndicesEngine* indices = stcTable->GetIndicesEngine())
    result = indices->InsertKeys(trans, state.RefNr, record, nullptr);
  // Keys went in with a null path, so the batch does not move the cursor. Errors from here on are
  // only returned; sbcRecordInsertBatch stops and deals with the transaction.
  if (result == 0 && stcFulltextEngine) result = stcFulltextEngine->UpdateIndex(trans, nullptr, 0, record, state.RefNr);
  const TzdLockType noLock = zdltNoLock;
  if (result == 0) result = NotifyExtenders(eaRecordInsert, false, {Ptr(&noLock), Ptr(record), Ptr(&state.RefNr)});
  return result;
}
