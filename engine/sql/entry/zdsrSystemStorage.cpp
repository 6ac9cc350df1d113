// The cursor wrapper (see the header for what it keeps true).
#include "engine/sql/entry/zdsrSystemStorage.h"

#include <algorithm>
#include <cstring>
#include <utility>

#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/storage/zdsrTypes.h"

namespace {

// Wraps a server cursor as a current record that callers move, read and change. Navigation loads a
// record into one shared buffer, field getters and setters work on that buffer alone, and
// PostRecord hands it back to the cursor. A small state, Browse, Insert or Edit, decides which
// calls are accepted: Insert and Edit start from Browse, while field writes, Post and Cancel need
// one of the other two. The interface entry points at the end run the same methods inside
// SafeCall, which turns exceptions into a status.
constexpr char16_t kUnit[] = u"zdsrSystemStorage";

// The value as the interface hands values over: text as the wide string
// kind; every other kind as it is.
TzdVariant OleCompatible(const TzdVariant& aValue) {
  // Both narrow and wide text become the one OleStr kind. The getters use this on the way out and
  // the setters on the way in, so the two directions agree; numbers, Null and the rest pass
  // unchanged.
  if (aValue.GetType() == TzdVarType::UString || aValue.GetType() == TzdVarType::AnsiString) {
    return TzdVariant::OleStr(aValue.AsText());
  }
  return aValue;
}

// Runs aCall and answers kzdS_OK, or kzdE_UNEXPECTED for whatever it
// raised.
template <class F>
int32_t SafeCall(F&& aCall) {
  // The entry points assign aResult inside aCall, after the owner's method has returned. When that
  // method raises, the assignment is not reached and the caller's variable keeps its former value.
  try {
    aCall();
    return kzdS_OK;
  } catch (...) {
    return kzdE_UNEXPECTED;
  }
}

// A record buffer of the cursor, given back on every path.
class TScratchRecord {
 public:
  explicit TScratchRecord(TzdAbstractCursor* aCursor) : srCursor(aCursor), srBuffer(aCursor->RecordBufferAlloc()) {}
  // Freeing goes through the cursor that allocated the buffer, so a scratch record must not
  // outlive its cursor.
  ~TScratchRecord() { srCursor->RecordBufferFree(srBuffer); }
  // A copy would free the same buffer a second time.
  TScratchRecord(const TScratchRecord&) = delete;
  TScratchRecord& operator=(const TScratchRecord&) = delete;
  void* Get() const { return srBuffer; }

 private:
  TzdAbstractCursor* srCursor = nullptr;
  void* srBuffer = nullptr;
};

}  // namespace

// ---------------------------------------------------------------------------
// TzdBasewrapper

std::u16string TzdBasewrapper::LastError() { return std::exchange(fLastError, std::u16string()); }

int32_t TzdBasewrapper::LastError(std::u16string& aResult) {
  // Reading through the interface clears the text as well, because it goes through the overload
  // without arguments; a second read in a row yields an empty string.
  return SafeCall([&] { aResult = LastError(); });
}

IzdInterface* TzdBasewrapper::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdErrorInt::IID) return zdOfferInterface<IzdErrorInt>(this, aObject);
  return TzdInterfacedObject::FindInterface(aIID, aObject);
}

// ---------------------------------------------------------------------------
// TzdsdCursorWrapper: life

TzdsdCursorWrapper::TzdsdCursorWrapper(TzdAbstractCursor* aCursor, std::u16string aTableName, bool aDoFirst)
    : cwCursor(aCursor), cwTableName(std::move(aTableName)), cwDoFirst(aDoFirst) {
  // Checked before the next line dereferences the cursor.
  zdAssert(cwCursor != nullptr, kUnit);
  // Borrowed from the cursor's table descriptor and kept for the life of the wrapper; the
  // destructor does not free it.
  cwFieldsDescriptor = cwCursor->GetTableDescriptor()->GetFieldsDescriptor();
  const size_t size = static_cast<size_t>(cwFieldsDescriptor->GetRecordLength()) + 4;
  cwRecordBuffer = static_cast<uint8_t*>(zdAllocMem(size));
}

TzdsdCursorWrapper::~TzdsdCursorWrapper() {
  // The cursor is freed only while ownership is still set. After SetOwnCursor(false) it must be
  // freed elsewhere, and not before the wrapper has stopped using it.
  if (fOwnCursor) zdFree(std::exchange(cwCursor, nullptr));
  zdFreeMemAndNil(cwRecordBuffer);
}

void TzdsdCursorWrapper::AfterConstruction() {
  TzdBasewrapper::AfterConstruction();
  // By now the constructors have finished, so a First that raises here meets a complete object
  // whose destructor can release the cursor and the buffer. An exception inside the constructor
  // would not run that destructor.
  if (cwDoFirst) First();
}

IzdInterface* TzdsdCursorWrapper::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  // IzdCursor is answered by the member cwEntry, not by this object. The entry passes AddRef,
  // Release and QueryInterface on to its owner, so a reference to it counts as one to the wrapper.
  if (aIID == IzdCursor::IID) return zdOfferInterface<IzdCursor>(&cwEntry, aObject);
  return TzdBasewrapper::FindInterface(aIID, aObject);
}

void TzdsdCursorWrapper::cwCheck(uint32_t aErrorCode) {
  if (aErrorCode != 0) throw EzdBaseDictionaryException(aErrorCode);
}

// ---------------------------------------------------------------------------
// The table and its fields

int32_t TzdsdCursorWrapper::GetFieldCount() const { return cwFieldsDescriptor->GetFieldCount(); }

int32_t TzdsdCursorWrapper::GetFieldIndex(std::u16string_view aFieldName) const {
  return cwCursor->GetDictionary()->GetFieldsDescriptor()->GetFieldFromName(aFieldName);
}

std::u16string TzdsdCursorWrapper::GetFieldName(int32_t aIndex) const {
  return cwFieldsDescriptor->GetFieldDescriptor(aIndex)->GetName();
}

int32_t TzdsdCursorWrapper::GetFieldType(int32_t aIndex) const {
  return static_cast<int32_t>(cwFieldsDescriptor->GetFieldDescriptor(aIndex)->GetFieldType()) + 100;
}

int32_t TzdsdCursorWrapper::GetFieldLength(int32_t aIndex) const {
  return cwFieldsDescriptor->GetFieldDescriptor(aIndex)->GetUnits();
}

bool TzdsdCursorWrapper::GetFieldRequired(int32_t aIndex) const {
  return cwFieldsDescriptor->GetFieldDescriptor(aIndex)->GetRequired();
}

TzdVariant TzdsdCursorWrapper::GetFieldByName(std::u16string_view aFieldName) const {
  return OleCompatible(cwFieldsDescriptor->fsdGetFieldByNameAsVariant(cwRecordBuffer, aFieldName));
}

TzdVariant TzdsdCursorWrapper::GetFieldByIndex(int32_t aFieldIndex) const {
  return OleCompatible(cwFieldsDescriptor->fsdGetFieldByIndexAsVariant(cwRecordBuffer, aFieldIndex));
}

void TzdsdCursorWrapper::SetFieldByName(std::u16string_view aFieldName, const TzdVariant& aValue) {
  // Checked first, so a write refused in Browse leaves the buffer untouched.
  RequireChanging();
  cwFieldsDescriptor->fsdSetFieldByNameAsVariant(cwRecordBuffer, aFieldName, OleCompatible(aValue));
}

void TzdsdCursorWrapper::SetFieldByIndex(int32_t aFieldIndex, const TzdVariant& aValue) {
  RequireChanging();
  cwFieldsDescriptor->fsdSetFieldByIndexAsVariant(cwRecordBuffer, aFieldIndex, OleCompatible(aValue));
}

// ---------------------------------------------------------------------------
// State

void TzdsdCursorWrapper::SetState(TzdsdCursorWrapperState aState) {
  if (aState == cwState) return;
  // The release comes before the new state is stored: if it raises, the state stays Edit. Leaving
  // Insert or Browse releases nothing here.
  if (cwState == zddsEdit) cwCursor->RecordLockRelease(true);
  cwState = aState;
}

void TzdsdCursorWrapper::RequireBrowse() const {
  if (cwState != zddsBrowse) throw EzdBaseException(u"Already in Insert or Edit mode");
}

void TzdsdCursorWrapper::RequireChanging() const {
  if (cwState != zddsInsert && cwState != zddsEdit) throw EzdBaseException(u"Not in Insert or Edit mode");
}

// ---------------------------------------------------------------------------
// Navigation

void TzdsdCursorWrapper::GoToEnd(bool aFirst) {
  cwEof = false;
  cwBof = aFirst;
  // Moving away from Insert or Edit does not post: values set in the buffer but not yet written
  // are given up, and the read below replaces them.
  SetState(zddsBrowse);
  if (aFirst) {
    // Positioning is checked and raises, unlike the read after it. SetToBegin stands before the
    // first record, so RecordGetNext fetches that one; the other branch mirrors this from the end.
    cwCheck(cwCursor->SetToBegin());
    // Bof is already true here, so an empty table ends with both flags set.
    if (cwCursor->RecordGetNext(zdltNoLock, cwRecordBuffer) != 0) cwEof = true;
  } else {
    cwCheck(cwCursor->SetToEnd());
    if (cwCursor->RecordGetPrior(zdltNoLock, cwRecordBuffer) != 0) cwBof = true;
    cwEof = true;
  }
}

void TzdsdCursorWrapper::Step(bool aForward) {
  // Both flags are cleared first, so they describe this step alone. With two records, First gives
  // Bof; Next loads the second with neither flag set; another Next finds nothing and sets Eof.
  cwEof = false;
  cwBof = false;
  SetState(zddsBrowse);
  if (aForward) {
    if (cwCursor->RecordGetNext(zdltNoLock, cwRecordBuffer) != 0) cwEof = true;
  } else {
    if (cwCursor->RecordGetPrior(zdltNoLock, cwRecordBuffer) != 0) cwBof = true;
  }
}

void TzdsdCursorWrapper::First() { GoToEnd(true); }
void TzdsdCursorWrapper::Last() { GoToEnd(false); }
void TzdsdCursorWrapper::Next() { Step(true); }
void TzdsdCursorWrapper::Prior() { Step(false); }

// ---------------------------------------------------------------------------
// Changes

void TzdsdCursorWrapper::EnterEdit(bool aReadAgain) {
  RequireBrowse();
  // With aReadAgain false no write lock is requested and the caller's buffer contents stand.
  if (aReadAgain) cwCursor->RecordGet(zdltWriteLock, cwRecordBuffer);
  SetState(zddsEdit);
}

void TzdsdCursorWrapper::Edit() { EnterEdit(true); }
void TzdsdCursorWrapper::EditBuffer() { EnterEdit(false); }

void TzdsdCursorWrapper::Insert() {
  RequireBrowse();
  TzdFieldsDescriptor* fields = cwCursor->GetDictionary()->GetFieldsDescriptor();
  // Clearing the bytes before InitRecord keeps content of the previously current record from
  // carrying over into the new one.
  std::memset(cwRecordBuffer, 0, static_cast<size_t>(fields->GetRecordLength()));
  fields->InitRecord(cwRecordBuffer);
  // Set last, so an exception in the steps above leaves the wrapper in Browse.
  SetState(zddsInsert);
}

void TzdsdCursorWrapper::PostRecord(bool aReadAgain) {
  RequireChanging();
  if (cwState == zddsInsert) {
    // A refused insert or modify raises before the state changes. The wrapper stays in Insert or
    // Edit with the buffer as it was, so the caller can correct fields and post again, or cancel.
    cwCheck(cwCursor->RecordInsert(zdltNoLock, cwRecordBuffer));
  } else {
    cwCheck(cwCursor->RecordModify(cwRecordBuffer, true));
  }
  if (aReadAgain) cwCursor->RecordGet(zdltNoLock, cwRecordBuffer);
  SetState(zddsBrowse);
}

void TzdsdCursorWrapper::Post() { PostRecord(true); }
void TzdsdCursorWrapper::PostBuffer() { PostRecord(false); }

void TzdsdCursorWrapper::Cancel() {
  RequireChanging();
  // Edit's locks are released before the read below, which asks for none; that read then
  // overwrites the abandoned values in the buffer.
  SetState(zddsBrowse);
  cwCursor->RecordGet(zdltNoLock, cwRecordBuffer);
}

void TzdsdCursorWrapper::Delete() {
  // A refused delete raises here, before the buffer or the flags are touched.
  cwCheck(cwCursor->RecordDelete(cwRecordBuffer));
  if (cwCursor->RecordGetPrior(zdltNoLock, cwRecordBuffer) != 0) {
    // Reached when the deleted record had none before it. Of records A, B, C, deleting B loads A,
    // while deleting A sets Bof and loads B, so Bof tells the caller that the buffer already holds
    // the following record.
    cwBof = true;
    if (cwCursor->RecordGetNext(zdltNoLock, cwRecordBuffer) != 0) cwEof = true;
  }
}

uint32_t TzdsdCursorWrapper::RecordCount() {
  uint32_t count = 0;
  cwCheck(cwCursor->GetRecordCount(count, false));
  return count;
}

void TzdsdCursorWrapper::EmptyTable() {
  cwCheck(cwCursor->DeleteRecords());
  // First also brings the wrapper back to Browse, whatever state it was in, and sets the flags for
  // the emptied table.
  First();
}

// ---------------------------------------------------------------------------
// BLOBs

const TzdFieldDescriptor* TzdsdCursorWrapper::BlobField(std::u16string_view aFieldName, int32_t& aField) const {
  // A name that is not found gives a negative number, which must be caught before it is used as an
  // index.
  aField = cwFieldsDescriptor->GetFieldFromName(aFieldName);
  if (aField < 0) throw EzdBaseException(10038);
  const TzdFieldDescriptor* field = cwFieldsDescriptor->GetFieldDescriptor(aField);
  if (!zdIsMemoType(field->GetFieldType())) {
    throw EzdBaseException(10000);
  }
  return field;
}

int64_t TzdsdCursorWrapper::BlobNumber(int32_t aField) const {
  bool isNull = true;
  uint8_t raw[8] = {};
  cwFieldsDescriptor->GetRecordField(aField, cwRecordBuffer, isNull, raw);
  // The field holds the number as eight bytes, lowest first: 05 followed by seven zero bytes is 5.
  // NULL becomes 0, which both callers take to mean that there is no BLOB.
  return isNull ? 0 : static_cast<int64_t>(zdLoadLE64(raw));
}

void TzdsdCursorWrapper::SetBlobValue(std::u16string_view aFieldName, std::u16string_view aValue) {
  int32_t fieldNo = -1;
  const TzdFieldDescriptor* field = BlobField(aFieldName, fieldNo);
  std::string data;
  if (field->GetFieldType() == zdtBlobMemo) {
    // Memo text is stored in the default code page, so its byte length can differ from the number
    // of characters; all lengths below count bytes.
    data = zdWideStringToString(aValue, 0);
  } else {
    // Wide memo text takes two bytes for each UTF-16 unit, low byte first: 0x20AC is stored as AC
    // 20.
    data.resize(aValue.size() * 2);
    for (size_t i = 0; i < aValue.size(); ++i) {
      data[2 * i] = static_cast<char>(aValue[i] & 0xFF);
      data[2 * i + 1] = static_cast<char>(aValue[i] >> 8);
    }
  }
  // Guards the narrowing below. A wide text of 2147483648 units needs 4294967296 bytes, one more
  // than 32 bits can hold, and would otherwise turn into length 0.
  if (data.size() > UINT32_MAX) throw EzdBaseException(9986, u"A BLOB value is too long");
  const auto length = static_cast<uint32_t>(data.size());

  int64_t blob = BlobNumber(fieldNo);
  if (blob == 0) {
    // Without a BLOB and without text there is nothing to create or delete; the field is only
    // marked NULL.
    if (length == 0) {
      cwFieldsDescriptor->SetRecordFieldNull(fieldNo, cwRecordBuffer, true);
      return;
    }
    zdRaiseOnError(cwCursor->BlobCreate(fieldNo, blob));
    zdRaiseOnError(cwCursor->BlobWrite(fieldNo, blob, 0, length, data.data()));
    uint8_t raw[8] = {};
    zdStoreLE64(raw, static_cast<uint64_t>(blob));
    // The buffer receives the new number only after both creating and writing have succeeded. The
    // table's record does not refer to the BLOB until the buffer is posted.
    cwFieldsDescriptor->SetRecordField(fieldNo, cwRecordBuffer, raw);
    return;
  }
  // An empty text leaves no BLOB behind: one kept empty would be reached by
  // no record once the field is NULL.
  if (length == 0) {
    // Deleted before the field is set to NULL, so if the deletion fails the field still holds the
    // BLOB's number.
    zdRaiseOnError(cwCursor->BlobDelete(fieldNo, blob));
    cwFieldsDescriptor->SetRecordFieldNull(fieldNo, cwRecordBuffer, true);
    return;
  }
  uint32_t oldLength = 0;
  zdRaiseOnError(cwCursor->BlobGetLength(fieldNo, blob, oldLength, false));
  // A shorter text must cut the old one, since the write covers only its own length. With 10 old
  // bytes and 6 new ones, the last 4 would otherwise remain at the end. The BLOB keeps its number,
  // so the field in the buffer needs no change.
  if (length < oldLength) zdRaiseOnError(cwCursor->BlobTruncate(fieldNo, blob, length));
  zdRaiseOnError(cwCursor->BlobWrite(fieldNo, blob, 0, length, data.data()));
}

std::u16string TzdsdCursorWrapper::GetBlob(std::u16string_view aFieldName) {
  int32_t fieldNo = -1;
  const TzdFieldDescriptor* field = BlobField(aFieldName, fieldNo);
  const int64_t blob = BlobNumber(fieldNo);
  if (blob == 0) return std::u16string();
  uint32_t length = 0;
  zdRaiseOnError(cwCursor->BlobGetLength(fieldNo, blob, length, false));
  if (length == 0) return std::u16string();
  if (field->GetFieldType() == zdtBlobMemo) {
    // The bytes are collected first and converted as a whole, with the same code page argument 0
    // that SetBlobValue uses.
    TzdAnsiStringStream stream;
    zdRaiseOnError(cwCursor->BlobRead(fieldNo, blob, 0, length, stream, false));
    return zdStringToWideString(stream.GetDataString(), 0);
  }
  // Wide text is made of two-byte units, so an odd length cannot be halved into whole characters.
  zdAssert(length % 2 == 0, kUnit);
  std::u16string text(length / 2, u'\0');
  // The stream writes straight into the string's own storage, so text must not be resized until
  // the read is done. The bytes are taken as they lie, which matches the low-byte-first order of
  // SetBlobValue on a little-endian machine.
  TzdStaticMemoryStream stream(static_cast<void*>(text.data()), length);
  zdRaiseOnError(cwCursor->BlobRead(fieldNo, blob, 0, length, stream, false));
  // Keeps only what was delivered: if 6 bytes arrived, the text is 3 units long.
  text.resize(static_cast<size_t>(stream.GetPosition()) / 2);
  return text;
}

// ---------------------------------------------------------------------------
// Keys

bool TzdsdCursorWrapper::FindKey(std::span<const TzdVariant> aValues) {
  int32_t indexID = -1;
  cwCheck(cwCursor->GetIndexID(indexID));
  // The key fields of the current index, as many as values are given.
  const TzdCompKeyDescriptor* key = nullptr;
  if (const TzdMainIndicesDescriptor* indices = cwCursor->GetTableDescriptor()->GetIndicesDescriptor()) {
    for (int32_t i = 0; i < indices->GetIndexCount(); ++i) {
      const TzdIndexDescriptor* index = indices->GetIndexDescriptor(i);
      // The cast gives null for a key descriptor of another kind. key then stays null, as it does
      // when no index has the current number, and count below stays 0.
      if (index->GetNumber() == indexID) key = dynamic_cast<const TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    }
  }
  int32_t count = 0;
  // Extra values are ignored and missing ones make a partial key: three values against a two-field
  // key use two, and one value searches on the first key field alone.
  if (key != nullptr) count = std::min(static_cast<int32_t>(aValues.size()), key->GetKeyFieldCount());

  // The search key is built in a separate record so that the current record survives in
  // cwRecordBuffer when nothing is found. The scratch buffer is freed on each return and on an
  // exception.
  TScratchRecord scratch(cwCursor);
  for (int32_t i = 0; i < count; ++i) {
    // Values follow the order of the key, not of the table. For a key over fields 4 and 2, the
    // first value goes into field 4 and the second into field 2.
    const int32_t fieldNo = key->ckdGetKeyField(i)->GetFieldNumber();
    cwCursor->SetFieldFromVariant(scratch.Get(), fieldNo, aValues[static_cast<size_t>(i)]);
  }
  // Any nonzero code counts as not found; an error of the search itself is not told apart.
  if (cwCursor->SetToKey(skaEqualFirst, count, 0, false, scratch.Get()) != 0) return false;
  // The search stops on the crack before the key: the next record is the
  // one found.
  cwCheck(cwCursor->RecordGetNext(zdltReadLock, cwRecordBuffer));
  return true;
}

// ---------------------------------------------------------------------------
// The interface's entry points

int32_t TzdsdCursorWrapper::TCursorEntry::GetTableName(std::u16string& aResult) {
  return SafeCall([&] { aResult = ceOwner->GetTableName(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::GetFieldCount(int32_t& aResult) {
  return SafeCall([&] { aResult = ceOwner->GetFieldCount(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::GetFieldIndex(std::u16string_view aFieldName, int32_t& aResult) {
  return SafeCall([&] { aResult = ceOwner->GetFieldIndex(aFieldName); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::GetFieldName(int32_t aIndex, std::u16string& aResult) {
  return SafeCall([&] { aResult = ceOwner->GetFieldName(aIndex); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::Eof(bool& aResult) {
  return SafeCall([&] { aResult = ceOwner->Eof(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::Bof(bool& aResult) {
  return SafeCall([&] { aResult = ceOwner->Bof(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::First() {
  // Finding no record is not a failure: First on an empty table still answers kzdS_OK, and the
  // caller learns of it from Eof. The same holds for the other three moves.
  return SafeCall([&] { ceOwner->First(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::Last() {
  return SafeCall([&] { ceOwner->Last(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::Next() {
  return SafeCall([&] { ceOwner->Next(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::Prior() {
  return SafeCall([&] { ceOwner->Prior(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::Edit() {
  // Called outside Browse, this answers kzdE_UNEXPECTED and the state stays as it was.
  return SafeCall([&] { ceOwner->Edit(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::EditBuffer() {
  return SafeCall([&] { ceOwner->EditBuffer(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::Insert() {
  return SafeCall([&] { ceOwner->Insert(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::Post() {
  // After a failure status from a refused write, the wrapper is still in Insert or Edit, and the
  // caller has to post again, cancel or navigate.
  return SafeCall([&] { ceOwner->Post(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::PostBuffer() {
  return SafeCall([&] { ceOwner->PostBuffer(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::Cancel() {
  return SafeCall([&] { ceOwner->Cancel(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::Delete() {
  return SafeCall([&] { ceOwner->Delete(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::RecordCount(uint32_t& aResult) {
  return SafeCall([&] { aResult = ceOwner->RecordCount(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::EmptyTable() {
  return SafeCall([&] { ceOwner->EmptyTable(); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::GetFieldByName(std::u16string_view aFieldName, TzdVariant& aResult) {
  return SafeCall([&] { aResult = ceOwner->GetFieldByName(aFieldName); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::SetFieldByName(std::u16string_view aFieldName, const TzdVariant& aValue) {
  // In Browse the owner refuses the write, which arrives here as kzdE_UNEXPECTED, the same status
  // as for an unknown field name.
  return SafeCall([&] { ceOwner->SetFieldByName(aFieldName, aValue); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::GetFieldByIndex(int32_t aFieldIndex, TzdVariant& aResult) {
  return SafeCall([&] { aResult = ceOwner->GetFieldByIndex(aFieldIndex); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::SetFieldByIndex(int32_t aFieldIndex, const TzdVariant& aValue) {
  return SafeCall([&] { ceOwner->SetFieldByIndex(aFieldIndex, aValue); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::GetFieldType(int32_t aIndex, int32_t& aResult) {
  return SafeCall([&] { aResult = ceOwner->GetFieldType(aIndex); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::GetFieldLength(int32_t aIndex, int32_t& aResult) {
  return SafeCall([&] { aResult = ceOwner->GetFieldLength(aIndex); });
}
int32_t TzdsdCursorWrapper::TCursorEntry::GetFieldRequired(int32_t aIndex, bool& aResult) {
  return SafeCall([&] { aResult = ceOwner->GetFieldRequired(aIndex); });
}
