// The column calculator; see zdsqlColumnCalculator.h.
#include "engine/sql/entry/zdsqlColumnCalculator.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/zdllComponent.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary_Fields.h"
#include "engine/dictionary/zdsdVariantConverter.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/sql/query/zdsqlTableExp_QueryExp.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"

namespace {

// Compiles one SQL condition when the object is built, then evaluates it for each record buffer
// handed in. The SQL context calls back into the object: a column name becomes a field index, and
// the index becomes a value taken from the record or, for a BLOB, read through the cursor. The
// record pointer is the state that links GetValue to those callbacks, so two GetValue calls on one
// object must not overlap.
constexpr char16_t kPrefix[] = u"SELECT * FROM x WHERE ";

// The storage code page of a field (0: the engine's default).
uint32_t StorageCodePage(TzdFieldDescriptor* aField) { return aField->GetUsedStorageCodePage(); }

}  // namespace

// Members are set in declaration order, so the text is compiled before the body looks at the
// cursor, and a compile error is raised ahead of a wrong cursor type. The wrapped text kept in
// sfsWideQuery serves GetWideQuery alone; the compile call gets the bare text. For "Price > 5" it
// holds "SELECT * FROM x WHERE Price > 5;".
TzdSqlColumnCalculator::TzdSqlColumnCalculator(TzdFieldsDescriptor* aFieldsDescriptor, const std::u16string& aSqlText,
                                               TzdObject* aCursor)
    : bsfsFieldsDescriptor(aFieldsDescriptor),
      bsfsCursor(aCursor),
      sfsWideQuery(kPrefix + aSqlText + u";"),
      sfsPrepared(zdSqlPrepareCondition(aSqlText, TzdSqlPrepareSite::ColumnCalculator)) {
  // A failure here skips the destructor: the tree and the proxy go on
  // every path.
  try {
    if (aCursor != nullptr) {
      sfsAbstractCursor = dynamic_cast<TzdAbstractCursor*>(aCursor);
      if (sfsAbstractCursor == nullptr) zdRaiseInvalidCast();
      // A failed cast is no error here: nil makes ReadBlobValue use the plain cursor calls.
      sfsServerCursor = dynamic_cast<TzdSqlAbstractCursor*>(aCursor);
    }
    Prepare();
  } catch (...) {
    FreeTree();
    throw;
  }
}

void TzdSqlColumnCalculator::Prepare() {
  zdAssert(sfsPrepared.Root != nullptr, u"zdsqlColumnCalculator");
  // The expression's columns are the record's: the FROM list goes, so that
  // no table "x" of the database is ever opened or bound.
  zdSqlConditionQuery(sfsPrepared)->SetTableRefList(nullptr);
  // Without a cursor, or when its database is not a TzdServerDatabase, the proxy stays nil and the
  // context below is built without one.
  if (sfsAbstractCursor != nullptr) {
    if (auto* database = dynamic_cast<TzdServerDatabase*>(sfsAbstractCursor->GetDatabase())) {
      // These defaults stand when either cast below fails.
      int32_t lcid = 0;
      TzdSqlPSMDictionaryMode mode = dmPersistant;
      if (auto* engine = dynamic_cast<TzdServerEngine*>(database->GetEngine())) {
        if (auto* sql = dynamic_cast<TzdSqlEngine*>(engine->GetSqlEngine())) {
          lcid = sql->GetLCID();
          mode = sql->GetDictionaryMode();
        }
      }
      sfsDatabase = GetSqlDatabaseProxy(database, lcid, mode);
      sfsPrepared.Root->SetDatabase(sfsDatabase);
    }
  }
  // The time is taken once, here, and the same context serves all later GetValue calls.
  sfsLocalContext.reset(zdCreate<TzdSqlContext>(sfsDatabase, zdNow(), nullptr));
  sfsLocalContext->SetExternalColumnResolver(
      [this](const std::u16string& aName, TzdFieldType& aType, int32_t& aSize, int32_t& aDecimals,
             TzdLocaleDescriptor*& aLocale) { return ResolveColumn(aName, aType, aSize, aDecimals, aLocale); });
  // Both callbacks capture this, so the context must not outlive the object, and the object must
  // stay at its address.
  sfsLocalContext->SetExternalColumnGetter([this](int32_t aField) { return GetColumnValue(aField); });
}

// Runs from the constructor's catch block as well as the destructor, so it must cope with a
// context or a proxy that was not made yet.
void TzdSqlColumnCalculator::FreeTree() {
  // The tree goes before the proxy it was given.
  sfsPrepared.Root.reset();
  sfsPrepared.Tokens.reset();
  // The context was built on the proxy too, so it has to go before the release below.
  sfsLocalContext.reset();
  ReleaseSqlDatabaseProxy(sfsDatabase);
}

TzdSqlColumnCalculator::~TzdSqlColumnCalculator() { FreeTree(); }

void TzdSqlColumnCalculator::GetValue(const void* aRowBuffer, TzdVariant& aResult) {
  // Clears the record pointer on every way out, also when the evaluation throws, so that no
  // callback can later read a buffer the caller has freed.
  struct TRecordScope {
    const void*& Slot;
    ~TRecordScope() { Slot = nullptr; }
  } scope{bsfsRecord};
  bsfsRecord = aRowBuffer;
  aResult = sfsPrepared.Root->EvaluateFirst(sfsLocalContext.get());
}

// The index returned here is the one GetColumnValue expects back. On -1 the output arguments are
// left as they were.
int32_t TzdSqlColumnCalculator::ResolveColumn(const std::u16string& aFieldName, TzdFieldType& aType, int32_t& aSize,
                                              int32_t& aDecimals, TzdLocaleDescriptor*& aLocale) {
  if (bsfsFieldsDescriptor == nullptr) return -1;
  const int32_t index = bsfsFieldsDescriptor->GetFieldFromName(aFieldName);
  if (index < 0) return -1;
  TzdFieldDescriptor* field = bsfsFieldsDescriptor->GetFieldDescriptor(index);
  if (zdIsBlobType(field->GetFieldType()) && bsfsCursor == nullptr) return -1;
  aType = field->GetFieldType();
  aSize = field->GetUnits();
  aDecimals = field->GetDecPl();
  aLocale = field->GetUsedLocaleDescriptor();
  return index;
}

// An index out of range, or a call outside GetValue, gives NULL instead of an error.
TzdVariant TzdSqlColumnCalculator::GetColumnValue(int32_t aField) {
  if (bsfsRecord == nullptr || bsfsFieldsDescriptor == nullptr || aField < 0 ||
      aField >= bsfsFieldsDescriptor->GetFieldCount()) {
    return TzdVariant::Null();
  }
  TzdFieldDescriptor* field = bsfsFieldsDescriptor->GetFieldDescriptor(aField);
  TzdFieldType type = field->GetFieldType();
  int32_t size = 0;
  const void* data = nullptr;
  if (!bsfsFieldsDescriptor->GetRecordFieldForFilter(aField, bsfsRecord, type, size, data) || data == nullptr) {
    return TzdVariant::Null();
  }
  if (zdIsBlobType(field->GetFieldType())) {
    int64_t blobNumber = 0;
    // For a BLOB the record holds only an eight-byte number, not the content. It is copied out
    // because a field inside a record buffer need not be aligned for an int64_t.
    std::memcpy(&blobNumber, data, sizeof(blobNumber));
    return ReadBlobValue(field, aField, blobNumber);
  }
  TzdVariant value;
  zdFieldBufferToVariant(type, StorageCodePage(field), field->GetUnits(), value, size, data, field->GetDecPl());
  return value;
}

// Asks for the length first, then reads that many bytes from offset 0. An error code from either
// step is raised, so a failed read is not mistaken for NULL.
TzdVariant TzdSqlColumnCalculator::ReadBlobValue(TzdFieldDescriptor* aField, int32_t aFieldNo, int64_t aBlobNumber) {
  if (sfsAbstractCursor == nullptr) return TzdVariant::Null();
  uint32_t length = 0;
  uint32_t code = sfsServerCursor != nullptr ? sfsServerCursor->sbcBlobGetLength(aFieldNo, aBlobNumber, length, false)
                                             : sfsAbstractCursor->BlobGetLength(aFieldNo, aBlobNumber, length, false);
  if (code != 0) throw EzdSqlCheckStatementException(code);
  if (length == 0) return TzdVariant::Null();
  TzdMemoryStream stream;
  code = sfsServerCursor != nullptr ? sfsServerCursor->sbcBlobRead(aFieldNo, aBlobNumber, 0, length, stream, false)
                                    : sfsAbstractCursor->BlobRead(aFieldNo, aBlobNumber, 0, length, stream, false);
  if (code != 0) throw EzdSqlCheckStatementException(code);
  const auto* bytes = static_cast<const uint8_t*>(stream.GetMemory());
  // The smaller number wins: with a length of 10 and 6 bytes in the stream, only 6 are used.
  const size_t count = std::min<size_t>(length, size_t(stream.GetSize()));
  switch (aField->GetFieldType()) {
    case zdtBlobWideMemo: {
      // Two bytes make one character, and an odd last byte is dropped: 7 bytes give 3 characters.
      // A single byte gives an empty text, not NULL.
      std::u16string text(count / 2, u'\0');
      if (!text.empty()) std::memcpy(text.data(), bytes, text.size() * 2);
      return TzdVariant::UString(std::move(text));
    }
    case zdtBlobMemo:
      return TzdVariant::UString(
          zdStringToWideString(std::string_view(reinterpret_cast<const char*>(bytes), count), StorageCodePage(aField)));
    default:
      return TzdVariant::ByteArray(std::vector<uint8_t>(bytes, bytes + count));
  }
}
