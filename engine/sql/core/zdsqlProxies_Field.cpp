// The field proxy. What it keeps true is stated at the head of
// zdsqlProxies_Field.h.
#include <algorithm>
#include <cstring>

#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdVariantConverter.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/storage/keys/zdsdKeyEngineComp.h"
#include "engine/storage/zdsrTypes.h"

namespace {

// A text written to an 8-bit column must keep every character: the page's
// default character in place of one it lacks would lose the text without a
// word, as a cut would. Only a statement that asks for a best fit (ALTER
// ... CAST ... WITH BESTFIT) stores a neighbour instead.
// The column's name is asked for only when the text is refused: it is a
// copy, and the check runs for every value written.
template <class TName>
void RaiseIfCodePageLacks(TzdFieldType aType, uint32_t aCodePage, const TzdVariant& aValue, const TName& aColumn) {
  // Memo columns and text types that are not single-byte leave here unchecked.
  if (!zdIsSingleByteTextType(aType) || zdIsMemoType(aType)) return;
  if (!aValue.IsString()) return;
  // The two UTF-16 string types are read in place, without a copy; other string types are
  // converted first. The converted string is a local of its own because text is only a reference
  // to it and must not outlive it.
  const bool held = aValue.GetType() == TzdVarType::UString || aValue.GetType() == TzdVarType::OleStr;
  const std::u16string converted = held ? std::u16string() : aValue.AsText();
  const std::u16string& text = held ? aValue.GetText() : converted;
  // Every single-byte page the engine writes holds ASCII.
  if (std::all_of(text.begin(), text.end(), [](char16_t c) { return c < 0x80; })) return;
  std::string bytes;
  if (zdTryEncodeExact(text, aCodePage, bytes, u"TzdSqlFieldProxy.SetValue")) return;
  // Code page 0 stands for the default page, so the message names the page that was really used.
  throw EzdInternalSQLException(u"The text holds characters the column's code page (%d) cannot store [Field: %s]",
                                {int32_t(aCodePage == 0 ? zdDefaultCodePage() : aCodePage), aColumn()});
}

constexpr char16_t kUnit[] = u"zdsqlProxies_Field";

// The text of a conversion failure (the converter raises engine and
// runtime errors).
std::u16string ConversionText(const std::exception_ptr& aFailure) {
  // Rethrowing is the way to get at the typed exception behind the pointer. Types other than these
  // two leave this function as they are, so callers pass only failures they caught as one of them.
  try {
    std::rethrow_exception(aFailure);
  } catch (const EzdBaseException& e) {
    return e.GetProcessedErrorString();
  } catch (const EzdRuntimeError& e) {
    return e.Message();
  }
}

// A BLOB operation of the cursor: a code other than 0, or an engine
// exception, raises EzdSqlFieldProxyException with that code.
template <class F>
void BlobCall(F&& aCall) {
  uint32_t code = 0;
  try {
    code = aCall();
  } catch (const EzdBaseException& e) {
    // The engine's code and text are carried over. Exceptions that are not EzdBaseException pass
    // through unchanged.
    throw EzdSqlFieldProxyException(e.GetErrorCode(), e.GetProcessedErrorString());
  }
  if (code != 0) throw EzdSqlFieldProxyException(code);
}

std::vector<uint8_t> Utf16Bytes(std::u16string_view aText) {
  // Two bytes per UTF-16 unit in memory order and no terminator: "ab" gives 4 bytes. The test
  // below keeps memcpy away from the null pointer an empty vector may have.
  std::vector<uint8_t> bytes(aText.size() * 2);
  if (!bytes.empty()) std::memcpy(bytes.data(), aText.data(), bytes.size());
  return bytes;
}

std::vector<uint8_t> CodePageBytes(std::u16string_view aText, uint32_t aCodePage) {
  const std::string text = zdWideStringToString(aText, aCodePage);
  return std::vector<uint8_t>(text.begin(), text.end());
}

}  // namespace

bool zdSqlIsNonBlobType(TzdFieldType aType) { return !zdIsBlobType(aType); }

// ---------------------------------------------------------------------------
// Construction

TzdSqlFieldProxy::TzdSqlFieldProxy(TzdSqlTableProxy* aOwnerTable, int32_t aIndex)
    : FIndex(aIndex), FOwnerTable(aOwnerTable) {
  // A proxy without an owner table, or whose table has no cursor yet, starts unbound and needs
  // Rebind before its column can be used.
  BindTo(aOwnerTable != nullptr ? aOwnerTable->GetCursor() : nullptr);
}

void TzdSqlFieldProxy::Rebind(TzdSqlAbstractCursor* aCursor) { BindTo(aCursor); }

// Copies the column's layout out of the cursor's descriptor so that reads and writes need no
// lookup. The copies are valid for this cursor only, so a change of cursor has to come through
// here.
void TzdSqlFieldProxy::BindTo(TzdSqlAbstractCursor* aCursor, int32_t aFieldIndex) {
  FCursor = aCursor;
  // The cursor is already replaced at this point, but without a table descriptor the column
  // details keep their former values.
  if (aCursor == nullptr || aCursor->GetTableDescriptor() == nullptr) return;
  FFieldsDescriptor = aCursor->GetTableDescriptor()->GetFieldsDescriptor();
  // A negative index means the proxy's own column; a given index selects another descriptor
  // without changing FIndex.
  FDescriptor = FFieldsDescriptor->GetFieldDescriptor(aFieldIndex < 0 ? FIndex : aFieldIndex);
  FRealType = FDescriptor->GetFieldType();
  // Auto-increment and record revision columns show themselves as plain 32-bit unsigned numbers,
  // so their values can be read and written as such. FRealType keeps the true type, which the BLOB
  // code relies on.
  FType = FRealType == zdtAutoInc || FRealType == zdtRecRev ? zdtWord32 : FRealType;
  FIsBlob = zdIsBlobType(FRealType);
  fFieldBufferOffset = FDescriptor->GetOffset();
  fFieldBufferLength = FDescriptor->GetLength();
  sfpCodepage = uint16_t(FDescriptor->GetUsedStorageCodePage());
  sfpUnits = FDescriptor->GetUnits();
  sfpDecPl = FDescriptor->GetDecPl();
}

const TzdFormatSettings& TzdSqlFieldProxy::FormatSettings() const {
  // A proxy without a table or database falls back to the default settings, so conversions can
  // always be formatted.
  TzdSqlDatabaseProxy* database = FOwnerTable != nullptr ? FOwnerTable->GetDatabase() : nullptr;
  return database != nullptr ? database->GetFormatSettings() : zdDefaultFormatSettings();
}

// ---------------------------------------------------------------------------
// The column

std::u16string TzdSqlFieldProxy::Name() { return FDescriptor != nullptr ? FDescriptor->GetName() : std::u16string(); }

std::u16string TzdSqlFieldProxy::Description() {
  return FDescriptor != nullptr ? FDescriptor->GetDesc() : std::u16string();
}

std::u16string TzdSqlFieldProxy::QualName() { return FOwnerTable->GetName() + u"." + Name(); }

// The null flag lies in the record, not in the field's bytes, so the answer follows whichever
// record buffer the table currently uses.
bool TzdSqlFieldProxy::IsNull() { return FFieldsDescriptor->IsRecordFieldNull(FIndex, FOwnerTable->GetRecordBuffer()); }

int32_t TzdSqlFieldProxy::GetSize() { return sfpUnits; }

int32_t TzdSqlFieldProxy::GetPhysicalSize() { return fFieldBufferLength; }

int32_t TzdSqlFieldProxy::GetHashBufferSize() {
  // Text of more than a single character gets eight times its stored length, a GUID a fixed 320,
  // everything else four times: a 10-byte string gives 80, a 4-byte integer 16.
  if (zdIsTextType(FType) && !zdIsSingleCharType(FType)) return fFieldBufferLength * 8;
  return FType == zdtGuid ? 320 : fFieldBufferLength * 4;
}

int32_t TzdSqlFieldProxy::GetDecimals() { return sfpDecPl; }

bool TzdSqlFieldProxy::IsHidden() { return FDescriptor != nullptr && FDescriptor->GetNoClientAccess(); }

uint32_t TzdSqlFieldProxy::GetLocale() {
  TzdLocaleDescriptor* locale = GetLocaleDesc();
  return locale != nullptr ? locale->GetLocale() : 0;
}

TzdLocaleDescriptor* TzdSqlFieldProxy::GetLocaleDesc() {
  return FDescriptor != nullptr ? FDescriptor->GetUsedLocaleDescriptor() : nullptr;
}

int32_t TzdSqlFieldProxy::GetCodepage() {
  // Asks for the column's own locale only, unlike GetLocale, which takes the one in use. Zero
  // therefore means that the column sets none itself, while sfpCodepage still holds the page in
  // effect.
  TzdLocaleDescriptor* own = FDescriptor != nullptr ? FDescriptor->GetLocaleDescriptor() : nullptr;
  return own != nullptr ? int32_t(own->GetStorageCodepage()) : 0;
}

uint32_t TzdSqlFieldProxy::GetLocaleFlags() {
  TzdLocaleDescriptor* own = FDescriptor != nullptr ? FDescriptor->GetLocaleDescriptor() : nullptr;
  return own != nullptr ? own->GetFlags() : 0;
}

// ---------------------------------------------------------------------------
// The record buffer

uint8_t* TzdSqlFieldProxy::GetFieldBuffer() { return FOwnerTable->GetRecordBuffer() + fFieldBufferOffset; }

void TzdSqlFieldProxy::SetFieldToNull() {
  FFieldsDescriptor->SetRecordFieldNull(FIndex, FOwnerTable->GetRecordBuffer(), true);
}

void TzdSqlFieldProxy::SetDefault() { FCursor->sacSetDefault(FOwnerTable->GetRecordBuffer(), FIndex); }

int64_t TzdSqlFieldProxy::GetBLOBNo() {
  // A null field answers 0, so 0 serves throughout as "no BLOB" and is never passed to the cursor
  // as a number.
  if (IsNull()) return 0;
  return int64_t(zdLoadLE64(GetFieldBuffer()));
}

void TzdSqlFieldProxy::SetBLOBNo(int64_t aValue) {
  if (aValue == 0) {
    SetFieldToNull();
    return;
  }
  // The null flag must be cleared as well as the number stored, or GetBLOBNo would go on answering
  // 0.
  FFieldsDescriptor->SetRecordFieldNull(FIndex, FOwnerTable->GetRecordBuffer(), false);
  zdStoreLE64(GetFieldBuffer(), uint64_t(aValue));
}

bool TzdSqlFieldProxy::IsBlobRef() {
  const int64_t blob = GetBLOBNo();
  if (blob == 0) return false;
  std::u16string table;
  TzdBlobNumber source = 0;
  // Only the yes or no is used; the table and BLOB number that the link points to are dropped.
  return FCursor->sbcBlobIsLink(FIndex, blob, table, source);
}

// ---------------------------------------------------------------------------
// Reading

TzdVariant TzdSqlFieldProxy::GetValue(TzdSqlContext* aContext, bool aCast, TzdFieldType aAsType, bool aPad) {
  // Padding needs the consent of both sides: the caller's aPad and, where there is a context, its
  // PadValues.
  const bool padded = aPad && (aContext == nullptr || aContext->PadValues);
  // While groups are being walked the value comes from the group's key and not from the record
  // buffer, so this test precedes any look at the record.
  if (aContext != nullptr && aContext->fIteratorData != nullptr)
    return GetGroupedValue(aContext, aCast, aAsType, padded);
  if (IsNull()) return TzdVariant::Null();
  if (FIsBlob) return GetBlobValue();
  // A cast does not convert a finished value: the same stored bytes are decoded as aAsType.
  const TzdFieldType type = aCast ? aAsType : FType;
  // For strings this argument carries the padding: a column with sfpDecPl 10 passes 10 when padded
  // and 0 when not. Other types pass their decimals either way.
  const int32_t decimals =
      !padded && zdIsStringType(FType) ? 0 : sfpDecPl;
  TzdVariant value;
  zdFieldBufferToVariant(type, sfpCodepage, sfpUnits, value, fFieldBufferLength, GetFieldBuffer(), decimals);
  return value;
}

TzdVariant TzdSqlFieldProxy::GetGroupedValue(TzdSqlContext* aContext, bool aCast, TzdFieldType aAsType, bool aPadded) {
  const auto* keyEngine =
      dynamic_cast<const TzdCompKeyEngine*>(static_cast<const TzdBaseKeyEngine*>(aContext->fIteratorData));
  // Grouping works only over a composite key, and the key's bytes must be set before a field is
  // asked for its value.
  zdAssert(keyEngine != nullptr && aContext->fIteratorValues != nullptr, kUnit);
  const std::u16string name = Name();
  for (int32_t i = 0; i < keyEngine->GetKeyFieldCount(); ++i) {
    const TzdCompositeKeyFieldEngine* part = keyEngine->GetKeyFieldEngine(i);
    if (TzdStringList::CompareOrdinalIgnoreCase(part->GetFieldName(), name) != 0) continue;
    TzdFieldType partType = zdtBoolean;
    int32_t size = 0;
    bool isNull = false;
    const void* data = nullptr;
    uint32_t codePage = 0;
    // Called for the null flag; the data pointer it returns is not used, for the reason given
    // below.
    keyEngine->GetFieldForFilter(i, u"", aContext->fIteratorValues, partType, size, isNull, data, codePage);
    if (isNull) return TzdVariant::Null();
    // The part itself (GetFieldForFilter skips a short string's length
    // byte): it holds the field in record format, maybe shortened.
    const auto* partBytes = aContext->fIteratorValues + keyEngine->GetFieldsOffset();
    // Skips the parts before this one. With a fields offset of 2 and earlier parts of 4 and 11
    // bytes, part 2 starts at byte 17.
    for (int32_t j = 0; j < i; ++j) partBytes += keyEngine->GetKeyFieldEngine(j)->GetKeyLength();
    const int32_t decimals =
        !aPadded && zdIsStringType(FType) ? 0 : sfpDecPl;
    TzdVariant value;
    // Length, units and code page are those of the key part, not the column's, because a shortened
    // part would otherwise be read past its end.
    zdFieldBufferToVariant(aCast ? aAsType : FType, part->GetCompareCodepage(), part->GetKeyUnits(), value,
                           part->GetKeyLength(), partBytes, decimals);
    return value;
  }
  // Reached when no part of the key bears the column's name: outside the grouping columns a group
  // has no single value to give.
  throw EzdInternalSQLException(u"Referenced field \"%s\" must be in the grouping list.", {name});
}

TzdVariant TzdSqlFieldProxy::GetBlobValue() {
  const int64_t blob = GetBLOBNo();
  if (blob == 0) return TzdVariant::Null();
  // Passed to both calls below, so that length and content are taken from the same state of the
  // row.
  const bool old = FOwnerTable->GetIsOld();
  uint32_t length = 0;
  BlobCall([&] { return FCursor->sbcBlobGetLength(FIndex, blob, length, old); });
  // An empty BLOB reads as Null, which matches writing, where an empty value is stored as null.
  if (length == 0) return TzdVariant::Null();
  if (FRealType == zdtBlobWideMemo) length &= ~1u;  // whole UTF-16 units only
  std::vector<uint8_t> bytes(length);
  TzdStaticMemoryStream stream(bytes.data(), int64_t(length));
  BlobCall([&] { return FCursor->sbcBlobRead(FIndex, blob, 0, length, stream, old); });
  // The stream's position tells how much was really delivered: if 100 bytes were announced and 60
  // came, the result has 60 and no zero-filled tail.
  bytes.resize(size_t(std::clamp<int64_t>(stream.GetPosition(), 0, length)));
  switch (FRealType) {
    case zdtBlobWideMemo: {
      // The division drops an odd last byte after a short read: 7 bytes give 3 units.
      std::u16string text(bytes.size() / 2, u'\0');
      if (!text.empty()) std::memcpy(text.data(), bytes.data(), text.size() * 2);
      return TzdVariant::OleStr(std::move(text));
    }
    case zdtBlobMemo:
      return TzdVariant::OleStr(zdStringToWideString(
          std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), sfpCodepage));
    default:
      return TzdVariant::ByteArray(std::move(bytes));
  }
}

// ---------------------------------------------------------------------------
// Writing

void TzdSqlFieldProxy::RaiseIfReadOnly() {
  // All three must hold for a refusal: the table is read-only, no range is being set, and the
  // buffer in use is the table's own. A write into a substituted buffer is therefore allowed on a
  // read-only table.
  if (FOwnerTable->GetIsReadOnly() && !FOwnerTable->GetInSetRange() &&
      FOwnerTable->GetRecordBuffer() == FOwnerTable->GetRecordBufferOrg()) {
    throw EzdInternalSQLException(u"The value of column %s.%s cannot be modified in this context",
                                  {FOwnerTable->GetName(), Name()});
  }
}

bool TzdSqlFieldProxy::SetValue(const TzdVariant& aValue, bool aTruncate, bool aTrimBlanks) {
  RaiseIfReadOnly();
  if (aValue.IsEmpty() || aValue.IsNull()) {
    // The BLOB must go first: its number is read from the record, and once the field is null
    // GetBLOBNo answers 0 and the BLOB could no longer be found.
    if (FIsBlob) FreeBlob();
    SetFieldToNull();
    return false;
  }
  if (FIsBlob) {
    SetBlobValue(aValue);
    // An empty value leaves a BLOB field null, so the result is read back from the record; in
    // every branch true means that the field now holds a value.
    return !IsNull();
  }
  // aTruncate marks the statement that accepts a best fit, so the exact check is left out for it.
  // The name goes in as a function, called only on refusal.
  if (!aTruncate) RaiseIfCodePageLacks(FType, sfpCodepage, aValue, [this] { return Name(); });
  uint8_t* buffer = FOwnerTable->GetRecordBuffer();
  FFieldsDescriptor->SetRecordFieldNull(FIndex, buffer, false);
  // As in reading, text uses this argument for its blanks: 0 unless aTrimBlanks is set, then
  // sfpDecPl.
  const int32_t decimals = zdIsTextType(FType) && !aTrimBlanks ? 0 : sfpDecPl;
  try {
    zdVariantToFieldBufferFmt(FormatSettings(), FType, sfpCodepage, aTruncate, fFieldBufferLength,
                              buffer + fFieldBufferOffset, aValue, decimals, sfpUnits);
  } catch (const EzdBaseException&) {
    // The converter does not know the column, so its text is raised again with the field's name
    // added. Both handlers do the same for the two families of errors.
    throw EzdInternalSQLException(u"%s [Field: %s]", {ConversionText(std::current_exception()), Name()});
  } catch (const EzdRuntimeError&) {
    throw EzdInternalSQLException(u"%s [Field: %s]", {ConversionText(std::current_exception()), Name()});
  }
  return true;
}

std::vector<uint8_t> TzdSqlFieldProxy::BlobBytes(const TzdVariant& aValue) {
  // Bytes are taken as they are. String values become code page text in a memo and UTF-16 in other
  // BLOBs; values of other types are turned into text first and become UTF-16 only in a wide memo.
  // In a binary BLOB the string "12" thus takes 4 bytes, but the number 12 takes 2 on a
  // single-byte page.
  switch (aValue.GetType()) {
    case TzdVarType::ByteArray:
      return aValue.GetBytes();
    case TzdVarType::OleStr:
    case TzdVarType::UString:
      return FRealType == zdtBlobMemo ? CodePageBytes(aValue.GetText(), sfpCodepage) : Utf16Bytes(aValue.GetText());
    default: {
      const std::u16string text = aValue.AsText();
      return FRealType == zdtBlobWideMemo ? Utf16Bytes(text) : CodePageBytes(text, sfpCodepage);
    }
  }
}

// Four cases: without an old BLOB an empty value gives null and any other creates one; with an old
// BLOB an empty value deletes it and any other overwrites it under the same number.
void TzdSqlFieldProxy::SetBlobValue(const TzdVariant& aValue) {
  const std::vector<uint8_t> bytes = BlobBytes(aValue);
  const int64_t blob = GetBLOBNo();
  if (blob == 0) {
    if (bytes.empty()) {
      SetFieldToNull();
      return;
    }
    CreateBlob(bytes);
    return;
  }
  if (bytes.empty()) {
    FreeBlob();
    SetFieldToNull();
    return;
  }
  OverwriteBlob(blob, bytes);
}

void TzdSqlFieldProxy::CreateBlob(const std::vector<uint8_t>& aBytes) {
  TzdBlobNumber blob = 0;
  BlobCall([&] { return FCursor->BlobCreate(FIndex, blob); });
  try {
    BlobCall([&] { return FCursor->sbcBlobWrite(FIndex, blob, 0, uint32_t(aBytes.size()), aBytes.data()); });
  } catch (...) {
    // A BLOB that could not be written goes again: nothing is left that no
    // row names.
    try {
      // An error from the clean-up is swallowed so that the caller sees the write's failure, which
      // is the one rethrown below.
      FCursor->sbcBlobDelete(FIndex, blob);
    } catch (...) {
    }
    throw;
  }
  // Stored last, so a failed create or write leaves the record as it was and no row names an
  // unfinished BLOB.
  SetBLOBNo(blob);
}

void TzdSqlFieldProxy::OverwriteBlob(int64_t aBlobNr, const std::vector<uint8_t>& aBytes) {
  uint32_t length = 0;
  BlobCall([&] { return FCursor->sbcBlobGetLength(FIndex, aBlobNr, length, false); });
  const auto size = uint32_t(aBytes.size());
  // Writing from offset 0 replaces only the first size bytes: with 100 old bytes and 40 new ones,
  // the last 60 would stay behind the new content without this cut. A longer value needs none.
  if (size < length) BlobCall([&] { return FCursor->sbcBlobTruncate(FIndex, aBlobNr, size); });
  BlobCall([&] { return FCursor->sbcBlobWrite(FIndex, aBlobNr, 0, size, aBytes.data()); });
}

// Deletes the BLOB but leaves its number in the record, so callers must set the field to null
// directly afterwards. A field without a BLOB is left alone.
void TzdSqlFieldProxy::FreeBlob() {
  const int64_t blob = GetBLOBNo();
  if (blob == 0) return;
  BlobCall([&] { return FCursor->sbcBlobDelete(FIndex, blob); });
}
