/*
 * Keeps the BLOB changes of a record under edit apart from its stored BLOBs, with notes and
 * private copies in a temporary table behind cbhCache. The BLOB operations ask Lookup for a note
 * and let its state decide whether they work on the engine's BLOB, work on the copy or refuse. The
 * record hooks settle the notes: PrepareStore before a record is stored, ApplyModify after a
 * changed one is stored, and AfterDelete for a deleted one. Lookup, Note and Forget share one
 * record buffer and the cache cursor's position, so a Forget has to follow the Lookup of the same
 * BLOB directly.
 */
#include "engine/server/tables/zdsrBlobHandlerCaching.h"

#include <cstring>
#include <memory>
#include <mutex>
#include <utility>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/cursors/zdsrServerCursor.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/zdsrTypes.h"

namespace {

constexpr const char16_t* kUnit = u"zdsrBlobHandlerCaching";

// The cache table's fields.
constexpr int32_t kBlobNrField = 0;
// The field numbers follow the order of the AddField calls in BuildDictionary. Lookup and Note
// address the fields by them, so both places have to change together.
constexpr int32_t kStateField = 1;
constexpr int32_t kCachedBlobField = 2;
constexpr int32_t kFieldNoField = 3;

// Copies take the whole BLOB.
constexpr uint32_t kWholeBlob = 0xFFFFFFFFu;

// What a key search answers when the key is not there.
constexpr uint32_t kKeyNotFound = 8710;
// Lookup takes this answer like kKeyNotFound: the BLOB has no note.
constexpr uint32_t kEndOfTable = 8709;

// Leaves the message pending and returns the code without throwing, so a caller can return it
// directly as its own result.
uint32_t GeneralBlobError() { return static_cast<uint32_t>(zdSetMessage(11896, u"General BLOB error.")); }

// ---------------------------------------------------------------------------
// The shared dictionary

using TDictionaryPtr = std::unique_ptr<TzdDataDictionary, TzdFreeDeleter>;

// Made by the unit's start-up and freed by its shut-down, when no handler
// exists; in between the once flag guards the one build.
struct TSharedDictionary {
  std::once_flag Once;
  TDictionaryPtr Dictionary;
};
// Null before the start-up and after the shut-down, which is how zdsrCachingBlobDictionary knows
// that it has to raise.
TSharedDictionary* gShared = nullptr;

TDictionaryPtr BuildDictionary() {
  // A failure frees what was built and passes on; the next use tries again.
  TDictionaryPtr dictionary(zdCreate<TzdDataDictionary>());
  TzdFieldsDescriptor* fields = dictionary->GetFieldsDescriptor();
  fields->AddField(u"BlobNr", u"", zdtInt64, 0, 0, true);
  fields->AddField(u"BlobStateInfo", u"", zdtByte, 0, 0, true);
  // The one field that may stay NULL: Note fills it only when there is a copy.
  fields->AddField(u"CachedBlob", u"", zdtBlob, 0, 0, false);
  fields->AddField(u"FieldNo", u"", zdtInt32, 0, 0, true);
  TzdMainIndicesDescriptor* indices = dictionary->EnsureIndicesDescriptor();
  indices->Clear(true);
  TzdIndexDescriptor* index = indices->AddIndex(u"Default", 0, idNone, u"");
  // The key is the BLOB number alone, so a note can be found without knowing its field, as
  // ApplyDeletion does with -1.
  dynamic_cast<TzdCompKeyDescriptor&>(*index->GetKeyDescriptor()).Add(kBlobNrField);
  indices->SetDefaultIndex(0);
  dictionary->AddBlobDescriptor();
  // A result set's table is built with 4 KB blocks: setting them here
  // leaves nothing for the build to change in the shared dictionary.
  TzdFilesDescriptor* files = dictionary->GetFilesDescriptor();
  for (int32_t i = 0; i < files->GetFileCount(); ++i) files->GetFileDescriptor(i)->SetBlockSize(zdbs4k);
  return dictionary;
}

void CachingStartup() { gShared = new TSharedDictionary; }

// Deleting the slot frees the dictionary with it. The pointer is cleared so that a later call
// raises instead of using freed memory, and a new start-up begins with a fresh once flag.
void CachingShutdown() {
  delete gShared;
  gShared = nullptr;
}

}  // namespace

TzdDataDictionary* zdsrCachingBlobDictionary() {
  TSharedDictionary* shared = gShared;
  if (shared == nullptr) throw EzdServerEngineException(12289, u"The caching BLOB handler's unit is not started");
  // Other first callers wait here until the build has ended, so the pointer read below is
  // complete. The slot keeps ownership; callers must not free the result.
  std::call_once(shared->Once, [shared] { shared->Dictionary = BuildDictionary(); });
  return shared->Dictionary.get();
}

constinit const TzdUnit zdsrBlobHandlerCachingUnit{u"zdsrBlobHandlerCaching", &CachingStartup, &CachingShutdown, {}};

// ---------------------------------------------------------------------------
// The handler

// The caller's deadline for everything the handler calls.
class TzdCachingBlobHandler::TScope {
 public:
  // The destructor leaves the scope, so enter and leave stay paired on early returns and when an
  // engine exception passes through.
  TScope() { zdEnterTimeoutScope(); }
  ~TScope() { zdLeaveTimeoutScope(); }
  // A copy would leave the scope a second time without having entered it.
  TScope(const TScope&) = delete;
  TScope& operator=(const TScope&) = delete;
};

TzdCachingBlobHandler::TzdCachingBlobHandler(TzdServerBaseCursor* aOwner, TzdBaseBlobEngine* aBlobEngine,
                                             TzdBaseBlobLinkHandler* aBlobLinkHandler,
                                             const TzdFieldsDescriptor* aFieldsDescriptor)
    : TzdBaseBlobHandler(aOwner),
      cbhOwner(aOwner),
      cbhBlobEngine(aBlobEngine),
      cbhBlobLinkHandler(aBlobLinkHandler),
      cbhFieldsDescriptor(aFieldsDescriptor) {
  // Collected once, for the handler's whole life. Without a descriptor the list stays empty and
  // the hooks' loops have nothing to do.
  if (aFieldsDescriptor != nullptr) aFieldsDescriptor->HasBlobFields(&cbhBlobFields);
}

void TzdCachingBlobHandler::Destroy() {
  if (cbhCache != nullptr) {
    // The record buffer belongs to the cache's table, so it has to be given back before the
    // cursor, and the table with it, goes.
    if (cbhCacheRecord != nullptr) cbhCache->GetTable()->sbtFreeRecord(cbhCacheRecord);
    cbhCacheRecord = nullptr;
    // The last cursor of a result set takes its table (and the copies).
    zdFree(std::exchange(cbhCache, nullptr));
  }
  TzdBaseBlobHandler::Destroy();
}

// --- the cache ------------------------------------------------------------------

void TzdCachingBlobHandler::EnsureCache() {
  // Note and CopyAndNote call this before they touch the cache; Lookup does not, so merely reading
  // a BLOB never creates the table.
  if (cbhCache != nullptr) return;
  auto* database = static_cast<TzdServerDatabase*>(cbhOwner->GetDatabase());
  TzdServerTableCursor* cache = TzdServerTableCursor::CreateResultSet<TzdServerTableCursor>(
      database, zdsrCachingBlobDictionary(), cbhOwner->GetTimeout());
  try {
    const uint32_t result = cache->sbcSwitchToIndex(u"", 0, false);
    // Thrown rather than returned, so that a failed index switch and a failed allocation share the
    // clean-up below.
    if (result != 0) throw EzdServerEngineException(result);
    cbhCacheRecord = cache->GetTable()->sbtAllocRecord();
  } catch (...) {
    cache->Free();
    throw;
  }
  // Set last: a non-null cbhCache tells the other methods that the index is chosen and the record
  // buffer exists. After a failure it is still null and the next call starts over.
  cbhCache = cache;
}

// Builds a key record in the shared buffer, searches for it and decodes the record found. The
// default TNote, with Found false, is the answer for a BLOB without a note.
TzdCachingBlobHandler::TNote TzdCachingBlobHandler::Lookup(int32_t aFieldNo, TzdBlobNumber aBlobNr) {
  TNote note;
  if (cbhCache == nullptr) return note;
  const TzdFieldsDescriptor* fields = cbhCache->GetTable()->GetFieldsDescriptor();
  uint8_t value[8] = {};
  fields->InitRecord(cbhCacheRecord);
  zdStoreLE64(value, static_cast<uint64_t>(aBlobNr));
  fields->SetRecordField(kBlobNrField, cbhCacheRecord, value);
  // The same buffer serves as key and as target, so a hit replaces the key record with the whole
  // note, which Forget later passes on.
  const uint32_t result = cbhCache->sbcRecordGetForKey(1, 0, false, cbhCacheRecord, cbhCacheRecord, true, true);
  if (result == kKeyNotFound || result == kEndOfTable) return note;
  // Any other failure is one of the cache itself: taking it for "not
  // noted" would treat a noted BLOB as untouched.
  if (result != 0) throw EzdServerEngineException(result);
  bool isNull = false;
  fields->GetRecordField(kStateField, cbhCacheRecord, isNull, value);
  note.State = static_cast<TzdCachedBlobState>(value[0]);
  // Zeroed between the reads so that no byte of the previous field can show up in the next value.
  std::memset(value, 0, sizeof(value));
  fields->GetRecordField(kCachedBlobField, cbhCacheRecord, isNull, value);
  // 0 stands for "no copy" here, matching Note, which leaves the field unset for 0.
  note.CopyNr = isNull ? 0 : static_cast<TzdBlobNumber>(zdLoadLE64(value));
  std::memset(value, 0, sizeof(value));
  fields->GetRecordField(kFieldNoField, cbhCacheRecord, isNull, value);
  const auto fieldNo = static_cast<int32_t>(zdLoadLE32(value));
  // -1 on either side matches any field. Otherwise the numbers must agree: a BLOB noted for field
  // 3 and asked for as field 4 fails here.
  zdAssert(aFieldNo == -1 || fieldNo == -1 || fieldNo == aFieldNo, kUnit);
  // The state came from a stored byte; a value above 2 is none of the three states the callers
  // switch on.
  zdAssert(note.State <= cbsChanged, kUnit);
  note.Found = true;
  return note;
}

// Inserts a new record and never updates one, so the caller must have found no note for the BLOB
// or have removed it first. It overwrites the shared buffer, which ends the validity of an earlier
// Lookup.
uint32_t TzdCachingBlobHandler::Note(int32_t aFieldNo, TzdCachedBlobState aState, TzdBlobNumber aCopyNr,
                                     TzdBlobNumber aBlobNr) {
  EnsureCache();
  const TzdFieldsDescriptor* fields = cbhCache->GetTable()->GetFieldsDescriptor();
  uint8_t value[8] = {};
  fields->InitRecord(cbhCacheRecord);
  zdStoreLE64(value, static_cast<uint64_t>(aBlobNr));
  fields->SetRecordField(kBlobNrField, cbhCacheRecord, value);
  const uint8_t state = aState;
  fields->SetRecordField(kStateField, cbhCacheRecord, &state);
  if (aCopyNr != 0) {
    zdStoreLE64(value, static_cast<uint64_t>(aCopyNr));
    fields->SetRecordField(kCachedBlobField, cbhCacheRecord, value);
  }
  // Only the first four bytes are rewritten; the Int32 field has no use for the rest of the
  // buffer.
  zdStoreLE32(value, static_cast<uint32_t>(aFieldNo));
  fields->SetRecordField(kFieldNoField, cbhCacheRecord, value);
  return cbhCache->sbcRecordInsert(zdltNoLock, 0, cbhCacheRecord);
}

// Callers check Found first. Without a hit cbhCache may still be null, or the cursor may stand on
// some other record.
uint32_t TzdCachingBlobHandler::Forget() { return cbhCache->sbcRecordDelete(cbhCacheRecord); }

// Only result codes are replaced. An exception passes on to RunHook, under which the callers of
// this method run.
uint32_t TzdCachingBlobHandler::ForgetOrFail() { return Forget() == 0 ? 0 : GeneralBlobError(); }

// aMaxLength limits the copy: BlobWrite passes kWholeBlob, BlobTruncate the new length.
uint32_t TzdCachingBlobHandler::CopyAndNote(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aMaxLength,
                                            TzdBlobNumber& aCopyNr) {
  EnsureCache();
  aCopyNr = 0;
  uint32_t result = cbhCache->sbcBlobCopyPrim(cbhOwner, aFieldNo, aBlobNr, kCachedBlobField, aCopyNr, aMaxLength);
  if (result != 0) return result;
  // The copy has to exist before its note, because the note records the copy's number.
  result = Note(aFieldNo, cbsChanged, aCopyNr, aBlobNr);
  // A copy no note names would stay in the cache table as long as the
  // handler lives.
  if (result != 0) cbhCache->sbcBlobDelete(kCachedBlobField, aCopyNr);
  return result;
}

// A NULL field gives 0, which the hooks read as "no BLOB in this field".
TzdBlobNumber TzdCachingBlobHandler::FieldBlob(int32_t aField, const void* aRecord) const {
  bool isNull = true;
  uint8_t value[8] = {};
  cbhFieldsDescriptor->GetRecordField(aField, aRecord, isNull, value);
  return isNull ? 0 : static_cast<TzdBlobNumber>(zdLoadLE64(value));
}

// Counts the records instead of testing for the table alone: once the hooks have consumed every
// note the table still exists, but the answer is false again.
bool TzdCachingBlobHandler::NeedNested() {
  if (cbhCache == nullptr) return false;
  uint32_t count = 0;
  cbhCache->GetTable()->GetRecordEngine()->GetRecordCount(cbhCache->ActiveTrans(), count);
  return count != 0;
}

// --- BLOB operations --------------------------------------------------------------

uint32_t TzdCachingBlobHandler::BlobCreate(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber& aBlobNr) {
  TScope scope;
  // The BLOB is made in the real table at once, so the caller gets its final number. The note is
  // what lets BlobFree delete it again if the edit is given up.
  cbhBlobEngine->AddBlob(aTrans, aBlobNr);
  return Note(aFieldNo, cbsCreated, 0, aBlobNr);
}

uint32_t TzdCachingBlobHandler::BlobCreateFile(TzdBaseTransaction* aTrans, int32_t aFieldNo,
                                               const std::u16string& aFileName, TzdBlobNumber& aBlobNr) {
  TScope scope;
  cbhBlobEngine->AddFileBlob(aTrans, aFileName, aBlobNr);
  // With the state cbsCreated, later writes and truncations of this BLOB go straight to the
  // engine, without a copy.
  return Note(aFieldNo, cbsCreated, 0, aBlobNr);
}

uint32_t TzdCachingBlobHandler::BlobCreateLink(TzdBaseTransaction* aTrans, int32_t aFieldNo,
                                               const std::u16string& aTableName, TzdBlobNumber aTableBlobNr,
                                               TzdBlobNumber& aBlobNr) {
  TScope scope;
  cbhBlobEngine->AddBlobLink(aTrans, aTableName, aTableBlobNr, aBlobNr);
  // The note carries the number of the new link BLOB, not aTableBlobNr, the number in the source
  // table.
  return Note(aFieldNo, cbsCreated, 0, aBlobNr);
}

uint32_t TzdCachingBlobHandler::BlobDelete(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr) {
  TScope scope;
  const TNote note = Lookup(aFieldNo, aBlobNr);
  // The stored BLOB is left alone. AfterModify deletes it once the new record image no longer
  // names it.
  if (!note.Found) return Note(aFieldNo, cbsDeleted, 0, aBlobNr);
  switch (note.State) {
    case cbsCreated:
      cbhBlobEngine->DeleteBlob(aTrans, aBlobNr);
      return Forget();
    case cbsChanged:
      // The old note has to go first because Note only inserts; removing it also drops the copy,
      // which a deleted BLOB no longer needs.
      if (const uint32_t result = Forget(); result != 0) return result;
      return Note(aFieldNo, cbsDeleted, 0, aBlobNr);
    case cbsDeleted:
      break;
  }
  return GeneralBlobError();
}

uint32_t TzdCachingBlobHandler::BlobFree(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr,
                                         bool& aBlobDeleted) {
  TScope scope;
  aBlobDeleted = false;
  const TNote note = Lookup(aFieldNo, aBlobNr);
  // An untouched BLOB has nothing to give up, so this is a success with aBlobDeleted false.
  if (!note.Found) return 0;
  if (note.State == cbsCreated) {
    // Made during the edit that is given up: nothing else names it.
    cbhBlobEngine->DeleteBlob(aTrans, aBlobNr);
    aBlobDeleted = true;
  }
  // For a changed or deleted BLOB dropping the note is the whole undo: the stored BLOB was never
  // altered and counts as untouched again.
  return Forget();
}

uint32_t TzdCachingBlobHandler::BlobTruncate(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr,
                                             uint32_t aBlobLength) {
  TScope scope;
  const TNote note = Lookup(aFieldNo, aBlobNr);
  if (!note.Found) {
    TzdBlobNumber copyNr = 0;
    // The limited copy already is the result. Truncating a stored BLOB of 1000 bytes to 100 copies
    // 100 bytes, and no truncation has to follow.
    return CopyAndNote(aFieldNo, aBlobNr, aBlobLength, copyNr);
  }
  switch (note.State) {
    case cbsCreated:
      cbhBlobEngine->Truncate(aTrans, aBlobNr, aBlobLength);
      return 0;
    case cbsChanged:
      return cbhCache->sbcBlobTruncate(kCachedBlobField, note.CopyNr, aBlobLength);
    case cbsDeleted:
      break;
  }
  return GeneralBlobError();
}

uint32_t TzdCachingBlobHandler::BlobWrite(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr,
                                          uint32_t aOffset, uint32_t aLen, const void* aBlob) {
  TScope scope;
  const TNote note = Lookup(aFieldNo, aBlobNr);
  TzdBlobNumber copyNr = note.CopyNr;
  if (!note.Found) {
    // The whole BLOB is copied even for a small write, because AfterModify replaces the stored
    // content with the copy. Writing 10 bytes at offset 500 of a 1000-byte BLOB still needs the
    // other 990.
    if (const uint32_t result = CopyAndNote(aFieldNo, aBlobNr, kWholeBlob, copyNr); result != 0) return result;
  } else if (note.State == cbsCreated) {
    cbhBlobEngine->Write(aTrans, aBlobNr, aOffset, aLen, aBlob);
    return 0;
  } else if (note.State == cbsDeleted) {
    return GeneralBlobError();
  }
  // Reached only with a copy, either the one named by the note or the one just made.
  return cbhCache->sbcBlobWrite(kCachedBlobField, copyNr, aOffset, aLen, aBlob);
}

uint32_t TzdCachingBlobHandler::BlobGetLength(TzdBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld,
                                              TzdBlobNumber aBlobNr, uint32_t& aLength) {
  TScope scope;
  aLength = 0;
  // aReadOld skips the notes altogether, so even a BLOB noted as deleted still answers with its
  // stored length.
  if (!aReadOld) {
    const TNote note = Lookup(aFieldNo, aBlobNr);
    if (note.Found && note.State == cbsDeleted) return GeneralBlobError();
    if (note.Found && note.State == cbsChanged)
      return cbhCache->sbcBlobGetLength(kCachedBlobField, note.CopyNr, aLength, false);
  }
  // Serves BLOBs without a note and those made during the edit, whose current content is in the
  // real table.
  return static_cast<uint32_t>(cbhBlobEngine->GetBlobLength(
      aTrans, aBlobNr, TzdBaseBlobLinkHandler::LengthMethod(cbhBlobLinkHandler), aLength));
}

bool TzdCachingBlobHandler::BlobIsLink(TzdBaseTransaction* aTrans, int32_t aFieldNo, TzdBlobNumber aBlobNr,
                                       std::u16string& aSrcTableName, TzdBlobNumber& aSrcTableBlobNr) {
  TScope scope;
  aSrcTableName.clear();
  aSrcTableBlobNr = 0;
  const TNote note = Lookup(aFieldNo, aBlobNr);
  // The result is a bool and has no room for an error code, so a deleted BLOB simply counts as no
  // link.
  if (note.Found && note.State == cbsDeleted) return false;
  if (note.Found && note.State == cbsChanged)
    return cbhCache->sbcBlobIsLink(kCachedBlobField, note.CopyNr, aSrcTableName, aSrcTableBlobNr);
  return cbhBlobEngine->IsBlobLink(aTrans, aBlobNr, aSrcTableName, aSrcTableBlobNr);
}

uint32_t TzdCachingBlobHandler::BlobRead(TzdBaseTransaction* aTrans, int32_t aFieldNo, bool aReadOld,
                                         TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                                         TzdStream& aStream) {
  TScope scope;
  // Chooses its source by the same rules as BlobGetLength, so with the same aReadOld the length
  // and the bytes come from the same version of the BLOB.
  if (!aReadOld) {
    const TNote note = Lookup(aFieldNo, aBlobNr);
    if (note.Found && note.State == cbsDeleted) return GeneralBlobError();
    if (note.Found && note.State == cbsChanged)
      return cbhCache->sbcBlobRead(kCachedBlobField, note.CopyNr, aOffset, aLen, aStream, false);
  }
  return static_cast<uint32_t>(cbhBlobEngine->Read(aTrans, aBlobNr, aOffset, aLen,
                                                   TzdBaseBlobLinkHandler::ReadMethod(cbhBlobLinkHandler), aStream));
}

uint32_t TzdCachingBlobHandler::BlobModified(TzdBaseTransaction*, int32_t aFieldNo, TzdBlobNumber aBlobNr,
                                             bool& aChanged) {
  TScope scope;
  // Any state counts, so a BLOB made or deleted during the edit is reported as changed too.
  aChanged = Lookup(aFieldNo, aBlobNr).Found;
  return 0;
}

// --- record hooks -------------------------------------------------------------------

template <class F>
uint32_t TzdCachingBlobHandler::RunHook(TzdBaseTransaction* aTrans, F&& aWork) {
  TScope scope;
  uint32_t result = 0;
  try {
    // Lookup and the engine report some failures by exception. The hooks turn these into result
    // codes, while the BLOB operations let them pass.
    result = aWork();
  } catch (...) {
    result = ConvertCurrentException();
  }
  // The record and its BLOBs no longer agree: the transaction must not
  // commit.
  if (result != 0 && aTrans != nullptr) aTrans->MarkCorrupted();
  return result;
}

// Settles one BLOB before its record is stored. When aGone comes back true, the caller sets the
// field to NULL, so that the record does not name a BLOB that is gone or about to go.
uint32_t TzdCachingBlobHandler::PrepareStore(TzdBaseTransaction* aTrans, bool aModify, int32_t aField,
                                             TzdBlobNumber aBlobNr, bool& aGone) {
  const TNote note = Lookup(aField, aBlobNr);
  if (!note.Found) {
    aGone = cbhBlobEngine->FreeBlob(aTrans, aBlobNr);
    return 0;
  }
  switch (note.State) {
    case cbsCreated:
      aGone = cbhBlobEngine->FreeBlob(aTrans, aBlobNr);
      // A modify leaves the note of a BLOB that stays to AfterModify.
      if (!aModify || aGone) return ForgetOrFail();
      // ApplyModify looks for this note when the field's new BLOB differs from the old one, and
      // answers 11896 if it is missing.
      return 0;
    case cbsChanged: {
      // No hook runs after an insert that could write a copy back, so a changed BLOB is refused
      // there.
      if (!aModify) break;
      uint32_t length = 0;
      if (const uint32_t result = cbhCache->sbcBlobGetLength(kCachedBlobField, note.CopyNr, length, false);
          result != 0)
        return result;
      // A copy with content waits for AfterModify, which writes it back.
      if (length != 0) return 0;
      // Emptied: the stored BLOB goes once the record is stored.
      if (const uint32_t result = ForgetOrFail(); result != 0) return result;
      // The changed note becomes a deleted one. If BLOB 42 was emptied, its field turns NULL,
      // ApplyModify then gets old 42 and new 0, finds cbsDeleted and deletes 42.
      if (const uint32_t result = Note(aField, cbsDeleted, 0, aBlobNr); result != 0) return result;
      aGone = true;
      return 0;
    }
    case cbsDeleted:
      break;
  }
  return GeneralBlobError();
}

uint32_t TzdCachingBlobHandler::BeforeInsert(TzdBaseTransaction* aTrans, void* aRecord) {
  return RunHook(aTrans, [&]() -> uint32_t {
    if (!NeedNested()) return 0;
    for (int32_t field : cbhBlobFields) {
      const TzdBlobNumber blobNr = FieldBlob(field, aRecord);
      // A field without a BLOB counts as gone from the start, so a stored number 0 also ends up as
      // NULL.
      bool gone = blobNr == 0;
      if (!gone) {
        if (const uint32_t result = PrepareStore(aTrans, false, field, blobNr, gone); result != 0) return result;
      }
      if (gone) cbhFieldsDescriptor->SetRecordFieldNull(field, aRecord, true);
    }
    return 0;
  });
}

// Works on the new image only. Notes of changed BLOBs and of new ones that stay remain pending,
// because AfterModify needs them together with the old image.
uint32_t TzdCachingBlobHandler::BeforeModify(TzdBaseTransaction* aTrans, void* aRecord) {
  return RunHook(aTrans, [&]() -> uint32_t {
    if (!NeedNested()) return 0;
    for (int32_t field : cbhBlobFields) {
      const TzdBlobNumber blobNr = FieldBlob(field, aRecord);
      bool gone = blobNr == 0;
      if (!gone) {
        if (const uint32_t result = PrepareStore(aTrans, true, field, blobNr, gone); result != 0) return result;
      }
      if (gone) cbhFieldsDescriptor->SetRecordFieldNull(field, aRecord, true);
    }
    return 0;
  });
}

uint32_t TzdCachingBlobHandler::ApplyDeletion(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr) {
  // This Lookup also places the cache cursor on the note, which ForgetOrFail below relies on.
  const TNote note = Lookup(-1, aBlobNr);
  if (!note.Found || note.State != cbsDeleted) return GeneralBlobError();
  cbhBlobEngine->DeleteBlob(aTrans, aBlobNr);
  return ForgetOrFail();
}

// Compares the field's BLOB number before and after the change and demands the note that fits. A
// missing or unfitting note mostly means that record and notes disagree, and answers 11896.
uint32_t TzdCachingBlobHandler::ApplyModify(TzdBaseTransaction* aTrans, int32_t aField, TzdBlobNumber aOld,
                                            TzdBlobNumber aNew) {
  // With old 42 and new 57, for example, 42 must be noted as deleted and is deleted now, while 57
  // must be noted as created and only loses its note.
  if (aOld != 0 && aNew != 0 && aNew != aOld) {
    // The field got another BLOB: the old one was deleted, the new one made
    // during the edit.
    if (const uint32_t result = ApplyDeletion(aTrans, aOld); result != 0) return result;
    // ApplyDeletion moved the cache cursor to the old BLOB's note, so the new one has to be looked
    // up before it can be forgotten.
    const TNote note = Lookup(aField, aNew);
    if (!note.Found || note.State != cbsCreated) return GeneralBlobError();
    return ForgetOrFail();
  }
  if (aOld != 0) {
    const TNote note = Lookup(aField, aOld);
    if (!note.Found) return 0;
    if (aNew == 0) return note.State == cbsDeleted ? ApplyDeletion(aTrans, aOld) : GeneralBlobError();
    // From here on the old and new numbers are equal. A BLOB the record still names can be neither
    // deleted nor newly made, so only cbsChanged fits.
    if (note.State != cbsChanged) return GeneralBlobError();
    // The content goes into the stored BLOB under its old number, so the record just stored needs
    // no further change.
    if (const uint32_t result = cbhOwner->sbcBlobCopyContentPrim(cbhCache, kCachedBlobField, note.CopyNr, aField,
                                                                 aOld, kWholeBlob);
        result != 0)
      return result;
    // The copy moved the cache cursor nowhere: the note is still current.
    return ForgetOrFail();
  }
  if (aNew != 0) {
    // The field had no BLOB before. The new one is already in the real table, so dropping its note
    // is all that makes it permanent.
    const TNote note = Lookup(aField, aNew);
    if (!note.Found || note.State != cbsCreated) return GeneralBlobError();
    return ForgetOrFail();
  }
  return 0;
}

uint32_t TzdCachingBlobHandler::AfterModify(TzdBaseTransaction* aTrans, const void* aOldRecord,
                                            const void* aNewRecord) {
  return RunHook(aTrans, [&]() -> uint32_t {
    // Without notes nothing was held back, and the record images need not be compared.
    if (!NeedNested()) return 0;
    for (int32_t field : cbhBlobFields) {
      const uint32_t result =
          ApplyModify(aTrans, field, FieldBlob(field, aOldRecord), FieldBlob(field, aNewRecord));
      if (result != 0) return result;
    }
    return 0;
  });
}

uint32_t TzdCachingBlobHandler::AfterDelete(TzdBaseTransaction* aTrans, const void* aRecord) {
  // NeedNested is not asked here: the record's BLOBs have to go even when none of them was ever
  // noted.
  return RunHook(aTrans, [&]() -> uint32_t {
    for (int32_t field : cbhBlobFields) {
      const TzdBlobNumber blobNr = FieldBlob(field, aRecord);
      if (blobNr == 0) continue;
      // Without a cache Lookup answers "not found", so Forget is never reached with a null cursor.
      // The note goes in whatever state it is, together with its copy.
      if (Lookup(field, blobNr).Found) {
        if (const uint32_t result = Forget(); result != 0) return result;
      }
      cbhBlobEngine->DeleteBlob(aTrans, blobNr);
    }
    return 0;
  });
}
