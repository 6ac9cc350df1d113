// TzdSqlCheckStatement: a CHECK constraint's condition prepared once and
// evaluated for the records under test. A constraint passes unless its
// condition is false: true and unknown (NULL) pass.
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"

namespace {

// Evaluates a constraint's condition through callbacks that lead back into the statement itself.
// The constructor parses the text, then Prepare gives the tree a database proxy where there is a
// database and binds the condition to a context. That context asks one callback for a column's
// number and type, and another for its value. Evaluate goes through Truth, which runs the bound
// condition against the records the base holds at that moment, so one prepared tree serves many
// records. BlobValue supplies BLOB content, which the record itself holds only as a number.
constexpr char16_t kUnit[] = u"zdsqlEngine";

}  // namespace

// The text is parsed in the initializer list, so a syntax error leaves before any proxy exists.
// scsServerCursor stays nil for a cursor of another class, and BlobValue then uses the general
// cursor calls.
TzdSqlCheckStatement::TzdSqlCheckStatement(TzdFieldsDescriptor* aFieldsDescriptor,
                                           TzdFieldDescriptor* aFieldDescriptor, TzdAbstractCursor* aCursor,
                                           const std::u16string& aSqlText)
    : TzdBaseSqlCheckStatement(aFieldsDescriptor, aFieldDescriptor, aCursor, aSqlText),
      scsServerCursor(dynamic_cast<TzdSqlAbstractCursor*>(aCursor)),
      scsPrepared(zdSqlPrepareCondition(aSqlText, TzdSqlPrepareSite::CheckConstraint)) {
  // A failure here skips the destructor: the proxy goes on every path.
  try {
    Prepare();
  } catch (...) {
    FreeTree();
    throw;
  }
}

TzdSqlCheckStatement::~TzdSqlCheckStatement() { FreeTree(); }

TzdBaseSqlCheckStatement* TzdSqlCheckStatement::Make(TzdFieldsDescriptor* aFields, TzdFieldDescriptor* aField,
                                                     TzdAbstractCursor* aCursor, const std::u16string& aSqlText) {
  return zdCreate<TzdSqlCheckStatement>(aFields, aField, aCursor, aSqlText);
}

// Without a cursor, or with a database of another class, the proxy and the locale stay nil and the
// context is made without them. Binding comes last, when both callbacks are in place to answer for
// column names.
void TzdSqlCheckStatement::Prepare() {
  TzdLocaleDescriptor* locale = nullptr;
  TzdAbstractCursor* cursor = GetCursor();
  if (auto* database = cursor != nullptr ? dynamic_cast<TzdSqlAbstractDatabase*>(cursor->GetDatabase()) : nullptr) {
    TzdSqlEngine* engine = zdSqlEngineOf(database);
    scsDatabase = GetSqlDatabaseProxy(database, engine != nullptr ? engine->GetLCID() : 0,
                                      engine != nullptr ? engine->GetDictionaryMode() : dmPersistant);
    scsPrepared.Root->SetDatabase(scsDatabase);
    zdAssert(database->GetSession() != nullptr, kUnit);
    locale = database->GetSession()->GetClientDefaultLocale();
  }
  scsLocalContext.reset(zdCreate<TzdSqlContext>(scsDatabase, zdNow(), locale));
  // Capturing this is sound because the statement owns the context. The type outputs are written
  // only when a field was found; a negative reference goes back unchanged, and one without a
  // descriptor becomes -1.
  scsLocalContext->SetExternalColumnResolver([this](const std::u16string& aName, TzdFieldType& aType, int32_t& aSize,
                                                    int32_t& aDecimals, TzdLocaleDescriptor*& aLocale) {
    const int32_t reference = ResolveColumn(aName);
    TzdFieldDescriptor* field = ReferencedField(reference);
    if (field == nullptr) return reference < 0 ? reference : -1;
    aType = field->GetFieldType();
    aSize = field->GetUnits();
    aDecimals = field->GetDecPl();
    aLocale = field->GetUsedLocaleDescriptor();
    return reference;
  });
  scsLocalContext->SetExternalColumnGetter([this](int32_t aReference) { return ColumnValue(aReference); });
  scsPrepared.Root->BindWhere(scsLocalContext.get());
}

// kNewField and kOldField both mean the constrained field and are tested first, so that they are
// not taken for an index. Old and new records share one layout: kOldRecord + 3 and plain 3 give
// the same descriptor.
TzdFieldDescriptor* TzdSqlCheckStatement::ReferencedField(int32_t aReference) const {
  if (aReference < 0) return nullptr;
  if (aReference == kNewField || aReference == kOldField) return GetFieldDescriptor();
  const int32_t index = aReference >= kOldRecord ? aReference - kOldRecord : aReference;
  return GetFieldsDescriptor()->GetFieldDescriptor(index);
}

void TzdSqlCheckStatement::FreeTree() {
  // The tree goes before the proxy it was given.
  scsPrepared.Root.reset();
  scsPrepared.Tokens.reset();
  // The context was made with the proxy too, so it also goes first.
  scsLocalContext.reset();
  ReleaseSqlDatabaseProxy(scsDatabase);
}

TzdSqlTriStateBool TzdSqlCheckStatement::Truth() {
  // Set at each call, because the same context serves inserts and updates; an old record is what
  // marks an update.
  scsLocalContext->SetTriggerAction(GetOldRecord() != nullptr ? taUpdating : taInserting);
  TzdSqlSELECT* query = zdSqlConditionQuery(scsPrepared);
  TzdSqlUseGuard use(query);
  return query->GetCondExpWhere()->AsBoolean(scsLocalContext.get());
}

// Age >= 18 with a NULL Age is unknown, not false, so the record passes.
bool TzdSqlCheckStatement::Evaluate() { return Truth() != tsbFalse; }

bool TzdSqlCheckStatement::AllowBlobs() const { return GetCursor() != nullptr; }

TzdVariant TzdSqlCheckStatement::BlobValue(int32_t aField, const void* aRecord) {
  TzdAbstractCursor* cursor = GetCursor();
  if (cursor == nullptr || aRecord == nullptr) return TzdVariant::Null();
  const TzdFieldDescriptor* field = GetFieldsDescriptor()->GetFieldDescriptor(aField);
  bool isNull = true;
  uint8_t raw[8] = {};
  GetFieldsDescriptor()->GetRecordField(aField, aRecord, isNull, raw);
  if (isNull || field == nullptr) return TzdVariant::Null();
  const TzdBlobNumber blob = static_cast<TzdBlobNumber>(zdLoadLE64(raw));
  // Compared by address: only the very buffer the base holds as its old record selects the
  // original BLOB, not an equal copy.
  const bool readOrg = aRecord == GetOldRecord();
  auto check = [](uint32_t aCode) {
    if (aCode != 0) throw EzdSqlCheckStatementException(aCode);
  };
  uint32_t length = 0;
  check(scsServerCursor != nullptr ? scsServerCursor->sbcBlobGetLength(aField, blob, length, readOrg)
                                   : cursor->BlobGetLength(aField, blob, length, readOrg));
  if (length == 0) return TzdVariant::Null();
  std::string bytes(length, '\0');
  // The stream writes straight into the string's buffer, which must not be resized until the read
  // is done.
  TzdStaticMemoryStream stream(static_cast<void*>(bytes.data()), length);
  check(scsServerCursor != nullptr ? scsServerCursor->sbcBlobRead(aField, blob, 0, length, stream, readOrg)
                                   : cursor->BlobRead(aField, blob, 0, length, stream, readOrg));
  // Cuts the text to what was really delivered, or a short read would leave trailing zeros.
  bytes.resize(static_cast<size_t>(stream.GetPosition()));
  switch (field->GetFieldType()) {
    case zdtBlobWideMemo: {
      // Pairs are little-endian, so E9 00 gives U+00E9; the unsigned casts keep E9 from being
      // sign-extended. An odd last byte is dropped: 5 bytes give 2 characters.
      std::u16string text(bytes.size() / 2, u'\0');
      for (size_t i = 0; i < text.size(); ++i) {
        text[i] = static_cast<char16_t>(static_cast<uint8_t>(bytes[2 * i]) |
                                        (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
      }
      return TzdVariant::UString(text);
    }
    case zdtBlobMemo:
      return TzdVariant::UString(zdStringToWideString(bytes, field->GetUsedStorageCodePage()));
    default:
      return TzdVariant::ByteArray(std::vector<uint8_t>(bytes.begin(), bytes.end()));
  }
}
