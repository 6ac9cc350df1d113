// The table proxy's rows: navigation, reads by ID, inserts with their
// auto-increment bookkeeping, batch posting, updates, deletes and
// iteration. What it keeps true is stated at the head of
// zdsqlProxies_Table.h.
#include <cstring>

#include "engine/base/zdllRuntime.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/cursors/zdsrServerCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/storage/zdsrTypes.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlProxies_TableRecords";
// Where the row count of a batch stream stands, and where its rows begin.
constexpr int64_t kBatchCountOffset = 4;
constexpr int64_t kBatchRowsOffset = 8;
// What a batch stream reserves besides its rows.
constexpr int64_t kBatchSlack = 2056;
// The largest batch stream a table keeps between its batches.
constexpr int64_t kBatchKeptBytes = int64_t(1) << 20;

constexpr TzdInsertOptions kPostOptions =
    zdInsertOptionSet(ioSetDefault) | zdInsertOptionSet(ioSetAutoInc) | zdInsertOptionSet(ioValidate);
constexpr TzdInsertOptions kPostNoDefaultsOptions = zdInsertOptionSet(ioSetAutoInc) | zdInsertOptionSet(ioValidate);

void WriteInt32(TzdStream& aStream, int32_t aValue) {
  uint8_t bytes[4];
  zdStoreLE32(bytes, uint32_t(aValue));
  aStream.WriteBuffer(bytes, 4);
}

}  // namespace

// ---------------------------------------------------------------------------
// Navigation

bool TzdSqlTableProxy::First() {
  stpCursor->sbcSetToBegin();
  return Next();
}

bool TzdSqlTableProxy::Last() {
  stpCursor->sbcSetToEnd();
  return Prior();
}

bool TzdSqlTableProxy::Next() {
  NoRecord = stpCursor->sbcRecordGetNext(zdltNoLock, FRecordBuffer) != 0;
  return !NoRecord;
}

bool TzdSqlTableProxy::Prior() {
  NoRecord = stpCursor->sbcRecordGetPrior(zdltNoLock, FRecordBuffer) != 0;
  return !NoRecord;
}

bool TzdSqlTableProxy::Eof() { return stpCursor->sbcGetPosition() == ippEof; }

bool TzdSqlTableProxy::RangeIsEmpty() {
  NoRecord = true;
  return stpCursor->sbcRecordGetNext(zdltNoLock, nullptr) != 0;
}

void TzdSqlTableProxy::NullRecord() {
  for (int32_t i = 0; i < FieldCount(); ++i) FieldNC(i)->SetFieldToNull();
  NoRecord = true;
}

uint32_t TzdSqlTableProxy::GetRecordCount() {
  uint32_t count = 0;
  const uint32_t code = stpCursor->sbcGetRecordCount(rcoClientFilteredKeyCount, count, false);
  if (code != 0) throw EzdSqlTableProxyException(code);
  return count;
}

int64_t TzdSqlTableProxy::GetCurrentRecordID() {
  if (ExternalIndexIterationID != 0) return ExternalIndexIterationID;
  if (NoRecord) return 0;
  return stpCursor->sacGetRefNr();
}

uint32_t TzdSqlTableProxy::GetRecordByID(int64_t aID, TzdLockType aLockType) {
  stpCursor->sacSetRefNr(aID);
  const uint32_t code = stpCursor->sbcRecordGet(aLockType, FRecordBuffer);
  NoRecord = code != 0;
  return code;
}

uint32_t TzdSqlTableProxy::GetRecordByIDDirect(int64_t aID) { return stpCursor->sacGetRecordByID(aID, FRecordBuffer); }

// ---------------------------------------------------------------------------
// Writes

void TzdSqlTableProxy::Insert() {
  if (TzdFieldsDescriptor* fields = GetFieldsDescriptor()) fields->InitRecord(FRecordBuffer);
}

void TzdSqlTableProxy::SetDefaults() { stpCursor->sacSetDefaultsInsert(FRecordBuffer); }

bool TzdSqlTableProxy::ReadAutoInc(uint32_t& aValue) {
  // The value is read under the shared content lock, as a cursor's reads
  // are, without arming the thread's deadline again.
  if (auto* cursor = dynamic_cast<TzdServerBaseCursor*>(stpCursor)) {
    if (cursor->sbcBeginContentLock(false, false) != 0) return false;
    struct TEnd {
      TzdServerBaseCursor* Cursor;
      ~TEnd() { Cursor->sbcEndContentLock(); }
    } end{cursor};
    aValue = cursor->sbcAutoIncGet();
    return true;
  }
  return stpCursor->AutoIncGet(aValue) == 0;
}

uint32_t TzdSqlTableProxy::InsertRow(TzdInsertOptions aOptions, bool aResultChecked) {
  // Only a table with an auto-increment field moves its counter: without
  // one the two reads around the insert (each under the content lock) are
  // work for nothing on every row.
  TzdFieldDescriptor* autoInc = nullptr;
  const TzdFieldsDescriptor* fields = GetFieldsDescriptor();
  if (fields != nullptr && !fields->HasAutoIncField(autoInc)) {
    const uint32_t code = stpCursor->sbcRecordInsert(zdltNoLock, aOptions, FRecordBuffer);
    if (code != 0 && !aResultChecked) throw EzdSqlDatabaseProxyException(code);
    NoRecord = false;
    return code;
  }
  uint32_t before = 0;
  const bool knownBefore = ReadAutoInc(before);
  const uint32_t code = stpCursor->sbcRecordInsert(zdltNoLock, aOptions, FRecordBuffer);
  if (code != 0 && !aResultChecked) throw EzdSqlDatabaseProxyException(code);
  NoRecord = false;
  uint32_t after = 0;
  if (ReadAutoInc(after) && knownBefore && after != before) {
    if (FDataBase != nullptr) {
      FDataBase->SetLastAutoInc(after);
      if (FDataBase->GetServerDatabase() != nullptr) FDataBase->GetServerDatabase()->SetLastAutoInc(after);
    } else if (auto* database = dynamic_cast<TzdSqlAbstractDatabase*>(stpCursor->GetDatabase())) {
      database->SetLastAutoInc(after);
    }
  }
  return code;
}

uint32_t TzdSqlTableProxy::Post(bool aResultChecked) {
  if (BatchPostMode && BatchPostStream) {
    if (BatchPostCount >= kzdSqlBatchPostRows) {
      SendBatch();
      zdCheckTimeout();
    }
    WriteInt32(*BatchPostStream, FRecordLen);
    BatchPostStream->WriteBuffer(FRecordBuffer, FRecordLen);
    ++BatchPostCount;
    return 0;
  }
  return InsertRow(kPostOptions, aResultChecked);
}

uint32_t TzdSqlTableProxy::PostNoDefaults() { return InsertRow(kPostNoDefaultsOptions, true); }

uint32_t TzdSqlTableProxy::Update() { return stpCursor->sbcRecordModify(FRecordBuffer, true); }

uint32_t TzdSqlTableProxy::Delete() { return stpCursor->sbcRecordDelete(FRecordBuffer); }

// ---------------------------------------------------------------------------
// Batch posting

void TzdSqlTableProxy::BeginBatchPostMode() {
  zdAssert(!BatchPostMode, kUnit);
  BatchPostMode = true;
  BatchPostCount = 0;
  TzdFieldsDescriptor* fields = GetFieldsDescriptor();
  if (fields == nullptr || fields->HasBlobFields(nullptr)) {
    BatchPostStream.reset();
    return;
  }
  // A kept result table is refilled at every execution of its statement:
  // the stream of its last batch serves again instead of a new one.
  if (!BatchPostStream) {
    BatchPostStream = std::make_unique<TzdMemoryStream>();
    BatchPostStream->SetCapacity(int64_t(FRecordLen) * kzdSqlBatchPostRows + kBatchSlack);
  }
  BatchPostStream->SetSize(0);
  BatchPostStream->SetPosition(0);
  WriteInt32(*BatchPostStream, 0);
  WriteInt32(*BatchPostStream, 0);
}

void TzdSqlTableProxy::SendBatch() {
  TzdMemoryStream& stream = *BatchPostStream;
  zdStoreLE32(static_cast<uint8_t*>(stream.GetMemory()) + kBatchCountOffset, uint32_t(BatchPostCount));
  const uint32_t code = stpCursor->sbcRecordInsertBatch(&stream);
  if (code != 0) throw EzdSqlDatabaseProxyException(code);
  BatchPostCount = 0;
  stream.SetSize(kBatchRowsOffset);
  stream.SetPosition(kBatchRowsOffset);
}

TzdSqlBatchPost::~TzdSqlBatchPost() {
  if (!bpOpen) return;
  try {
    bpTable->EndBatchPostMode(true);
  } catch (...) {
  }
}

void TzdSqlBatchPost::Finish() {
  bpOpen = false;
  bpTable->EndBatchPostMode(false);
}

void TzdSqlTableProxy::EndBatchPostMode(bool aCancel) {
  zdAssert(BatchPostMode, kUnit);
  // Batch mode ends whatever the last batch does.
  struct TEnd {
    TzdSqlTableProxy& Table;
    ~TEnd() {
      // The stream stays for the next batch of the table unless it grew
      // past what is worth holding between batches.
      if (Table.BatchPostStream && Table.BatchPostStream->GetCapacity() > kBatchKeptBytes) {
        Table.BatchPostStream.reset();
      }
      Table.BatchPostMode = false;
      Table.BatchPostCount = 0;
    }
  } end{*this};
  if (BatchPostStream && !aCancel && BatchPostCount > 0) SendBatch();
}

// ---------------------------------------------------------------------------
// Buffers and iteration

uint8_t* TzdSqlTableProxy::SwapRecordBuffer(uint8_t* aNewBuffer) {
  return static_cast<uint8_t*>(std::exchange(FRecordBuffer, aNewBuffer));
}

// The same override an external index's iteration uses: its rows are not
// the cursor's either.
int64_t TzdSqlTableProxy::SwapCurrentRecordID(int64_t aID) { return std::exchange(ExternalIndexIterationID, aID); }

void TzdSqlTableProxy::Iterate(const TzdSqlRowIterator& aIterator, void* aCookie, bool aBackward, bool aCopyData) {
  if (ExternalIndexTable != nullptr) {
    TzdSqlTableProxy* index = ExternalIndexTable;
    struct TClearID {
      int64_t& ID;
      ~TClearID() { ID = 0; }
    } clear{ExternalIndexIterationID};
    index->Iterate(
        [&](void*) {
          const int64_t id =
              index->FieldNC(index->FieldCount() - 1)->GetValue(nullptr, false, zdtInt64, false).AsInt64();
          const uint32_t code = GetRecordByIDDirect(id);
          if (code != 0) throw EzdSqlTableProxyException(code);
          ExternalIndexIterationID = id;
          const bool more = aIterator(aCookie);
          ExternalIndexIterationID = 0;
          return more;
        },
        nullptr, aBackward, false);
    NoRecord = true;
    return;
  }
  NoRecord = false;
  void* const own = FRecordBuffer;
  struct TRestore {
    TzdSqlTableProxy& Table;
    void* Buffer;
    ~TRestore() {
      Table.FRecordBuffer = Buffer;
      Table.NoRecord = true;
    }
  } restore{*this, own};
  // Without copies the cursor sets the pointer to its own row for each
  // record (and back to nil after it).
  if (!aCopyData) FRecordBuffer = nullptr;
  const uint32_t code = stpCursor->sbcIterate(
      &FRecordBuffer, TzdKeyIterator(),
      [&](void* aItCookie, TzdRecordRef, const void*) { return aIterator(aItCookie) ? rirContinue : rirStop; },
      aBackward, aCookie);
  if (code != 0) throw EzdSqlTableProxyException(code);
}

void TzdSqlTableProxy::IterateIndex(const TzdSqlKeyIterator& aIterator, void* aCookie) {
  int32_t id = -1;
  if (stpCursor->sbcGetIndexID(id) != 0 || id < 0) return;  // record order has no keys
  const uint32_t code = stpCursor->sbcIterate(
      nullptr,
      [&](void* aItCookie, int64_t aRefNr, const void* aKey) {
        return aIterator(aItCookie, aRefNr, aKey) ? kirSkipKey : kirStop;
      },
      TzdRecordIterator(), false, aCookie);
  if (code != 0) throw EzdSqlTableProxyException(code);
}
