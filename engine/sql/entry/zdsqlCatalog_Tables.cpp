// "#META", "#DUMMY", "#TABLES", "#FIELDS", "#INDICES" / "#INDEXES",
// "#INDEXFIELDS" and "#FILES". See zdsqlCatalog.h.
#include <memory>

#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Session.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/sql/entry/zdsqlCatalog.h"

namespace {

// Engine name taken when a dictionary has no stream, record or indices descriptor. EngineName
// compares against it by characters, not by address, and turns it into "Static".
constexpr char16_t kStaticEngine[] = u"gg8gNhmgvof";
const std::u16string kDupsNone = u"NO";
const std::u16string kDupsNull = u"NO (NULLS IGNORED)";
const std::u16string kDupsAll = u"YES";

// Cuts the text to the column's width before it becomes a value. The default of 128 fits the many
// columns declared with that size; callers pass aCut for other widths, such as 256 for the meta
// descriptions or 3 for a file extension. Starting at position 0 makes substr valid for an empty
// text too.
TzdVariant Text(std::u16string_view aText, size_t aCut = 128) {
  return TzdVariant::UString(std::u16string(aText.substr(0, aCut)));
}
// Keeps the low 32 bits of the value, so results above 4294967295 wrap and a negative one turns
// large: -1 becomes 4294967295. Taking int64_t lets callers pass signed, unsigned and 64-bit
// results alike.
TzdVariant Word(int64_t aValue) { return TzdVariant::LongWord(uint32_t(aValue)); }
TzdVariant Bool(bool aValue) { return TzdVariant::Boolean(aValue); }

std::u16string EngineName(std::u16string_view aName) {
  return aName == kStaticEngine ? std::u16string(u"Static") : std::u16string(aName.substr(0, 128));
}

// Locale columns: identifier, name, code page, code-page name, then the
// five flags (offset 0 .. 8 from the first locale column).
TzdVariant LocaleColumn(const TzdLocaleDescriptor* aLocale, int32_t aOffset, bool aNullWithout) {
  // The offsets are shared by "#TABLES", "#FIELDS" and "#INDEXFIELDS", which each subtract their
  // own first locale column before calling. Without a locale, aNullWithout matters for offsets 0
  // and 1 only: they give NULL when it is set, otherwise 0 and "<Default>". Offsets 2 and 3 fall
  // back to 0 and "<Default>" in either case.
  switch (aOffset) {
    case 0:
      return aLocale != nullptr ? Word(aLocale->GetLocale()) : aNullWithout ? TzdVariant::Null() : Word(0);
    case 1:
      return aLocale != nullptr ? Text(zdLocaleName(aLocale->GetLocale()))
                                : aNullWithout ? TzdVariant::Null() : Text(u"<Default>");
    case 2:
      return aLocale != nullptr ? Word(aLocale->GetStorageCodepage()) : Word(0);
    case 3:
      return aLocale != nullptr ? Text(zdCodePageName(aLocale->GetStorageCodepage())) : Text(u"<Default>");
    default:
      break;
  }
  // The five flags have no default to show, so without a locale they are NULL rather than false.
  // This check must stay ahead of the second switch, which dereferences aLocale in each branch.
  if (aLocale == nullptr) return TzdVariant::Null();
  switch (aOffset) {
    case 4:
      return Bool(aLocale->GetIgnoreKanaType());
    case 5:
      return Bool(aLocale->GetIgnoreNonSpace());
    case 6:
      return Bool(aLocale->GetIgnoreSymbols());
    case 7:
      return Bool(aLocale->GetIgnoreWidth());
    default:
      return Bool(aLocale->GetUseStringSort());
  }
}

// Reads the value as a floating-point date and time, so it suits only date, time and timestamp
// defaults. In the formats passed in, "nn" is the minutes and "mm" the month.
std::u16string DateText(const TzdVariant& aValue, std::u16string_view aFormat) {
  return zdFormatDateTime(aFormat, aValue.AsDouble(), zdDefaultFormatSettings());
}

// A constant default as an SQL literal of the field's type.
TzdVariant ConstDefaultText(TzdFieldType aType, const TzdVariant& aValue) {
  // A default descriptor may hold no value. That gives NULL here, although FIELD_HASDEFAULT still
  // says true for the field, because that column tests only whether a descriptor exists.
  if (aValue.IsNull() || aValue.IsEmpty()) return TzdVariant::Null();
  // Text types are taken out before the switch, since they need quotes around the value. The types
  // that reach the default branch below are written without quotes or a type prefix.
  if (zdIsInlineTextType(aType)) return Text(zdQuoteWideString(aValue.AsText(), u'\''));
  switch (aType) {
    case zdtBoolean:
      return Text(aValue.AsBoolean() ? u"TRUE" : u"FALSE");
    case zdtByte:
    case zdtWord16:
    case zdtWord32:
    case zdtInt8:
    case zdtInt16:
    case zdtInt32:
    case zdtAutoInc:
    case zdtRecRev:
      // Integer types share one path through int64, which holds the full range of the 32-bit
      // unsigned type as well as the signed ones.
      return Text(zdInt64ToStr(aValue.AsInt64()));
    case zdtSingle:
    case zdtDouble:
    case zdtExtended:
    case zdtCurrency:
    case zdtBCD:
    case zdtFmtBCD:
      return Text(zdSqlCompactFloatText(aValue.AsDouble()));
    case zdtDate:
      return Text(u"DATE'" + DateText(aValue, u"yyyy-mm-dd") + u"'");
    case zdtTime:
      return Text(u"TIME'" + DateText(aValue, u"hh:nn:ss.zzz") + u"'");
    case zdtDateTime:
      // The literal goes down to whole seconds, while the TIME literal above keeps milliseconds.
      return Text(u"TIMESTAMP'" + DateText(aValue, u"yyyy-mm-dd hh:nn:ss") + u"'");
    case zdtGuid:
      return Text(u"GUID'" + aValue.AsText() + u"'");
    default:
      return Text(aValue.AsText());
  }
}

// Finds the kind of default by testing the descriptor's runtime class, then writes it as SQL text.
// A field without a descriptor gives NULL, and a descriptor of a class not tested here gives
// "<Unknown>", so a new kind of default needs its own test before the last line.
TzdVariant DefaultText(TzdFieldDescriptor* aField) {
  TzdBaseDefaultValueDescriptor* value = aField->GetDefaultValue();
  if (value == nullptr) return TzdVariant::Null();
  if (auto* constant = dynamic_cast<TzdConstDefaultValueDescriptor*>(value))
    return ConstDefaultText(aField->GetFieldType(), constant->GetAsVariant());
  if (dynamic_cast<TzdCurrentDateTimeDefaultValueDescriptor*>(value) != nullptr) {
    // The same descriptor class serves three field types, so the keyword comes from the field: a
    // date field gives CURRENT_DATE, a time field CURRENT_TIME. On a field of another type the
    // default is shown as NULL.
    switch (aField->GetFieldType()) {
      case zdtDate:
        return Text(u"CURRENT_DATE");
      case zdtTime:
        return Text(u"CURRENT_TIME");
      case zdtDateTime:
        return Text(u"CURRENT_TIMESTAMP");
      default:
        return TzdVariant::Null();
    }
  }
  if (dynamic_cast<TzdAutoGuidDefaultValueDescriptor*>(value) != nullptr) return Text(u"NEWGUID");
  if (dynamic_cast<TzdEmptyDefaultValueDescriptor*>(value) != nullptr) return Text(u"EMPTY");
  if (dynamic_cast<TzdCurrentUserDefaultValueDescriptor*>(value) != nullptr) return Text(u"CURRENT_USER");
  return Text(u"<Unknown>");
}

// Treats a missing dictionary and a missing indices descriptor as zero indexes. The walks below
// lean on this: with a count of 0 the test "IndexIndex < count - 1" becomes 0 < -1, which is
// false, so they go on to the next table without a separate null check.
int32_t IndexCountOf(TzdDataDictionary* aDictionary) {
  if (aDictionary == nullptr || aDictionary->GetIndicesDescriptor() == nullptr) return 0;
  return aDictionary->GetIndicesDescriptor()->GetIndexCount();
}

}  // namespace

// ---------------------------------------------------------------------------
// "#META"

void TzdSqlDicTableMeta::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableMeta>;
  // The numbers given here are the ones ColumnValue switches on, so a column that is added or
  // moved must change in both places. The same holds for the other tables below.
  AddColumn<C>(0, zdtWord32, 4, u"METATABLE_INDEX");
  AddColumn<C>(1, zdtWideString, 128, u"METATABLE_NAME");
  AddColumn<C>(2, zdtWideString, 256, u"METATABLE_DESCRIPTION");
}

// There is no empty case: the first row is reported without a look at kzdSqlMetaTableCount, so the
// name and description arrays must hold at least one entry.
bool TzdSqlDicTableMeta::FirstRow() {
  RecIX = 0;
  return true;
}

bool TzdSqlDicTableMeta::NextRow() {
  // Stops on the last entry without moving RecIX, so the index stays inside both arrays. With a
  // count of 3, RecIX goes 0, 1, 2, and the next call returns false with RecIX still 2.
  if (RecIX >= kzdSqlMetaTableCount - 1) return false;
  ++RecIX;
  return true;
}

TzdVariant TzdSqlDicTableMeta::ColumnValue(int32_t aColumn) {
  switch (aColumn) {
    case 0:
      return Word(RecIX);
    case 1:
      return Text(kzdSqlMetaTableNames[RecIX]);
    default:
      // The description column is declared 256 wide, twice the default cut of Text, so the width
      // is passed on.
      return Text(kzdSqlMetaTableDescriptions[RecIX], 256);
  }
}

// ---------------------------------------------------------------------------
// "#DUMMY"

void TzdSqlDicTableNull::DefineColumns() { AddColumn<TzdSqlDicColumn<TzdSqlDicTableNull>>(0, zdtBoolean, 1, u"#DUMMY"); }

// ---------------------------------------------------------------------------
// "#TABLES"

void TzdSqlDicTableTables::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableTables>;
  // The width of TABLE_NAME is the longest name in the full table list, not in the possibly
  // shorter dtTableList. Starting at 1 keeps the column from getting width 0 when the list is
  // empty.
  int32_t longest = 1;
  for (int i = 0; i < dtFullTableList.Count(); ++i) longest = std::max(longest, int32_t(dtFullTableList.Get(i).size()));
  // The position in this array is the column number used by ColumnValue, DictionaryValue and
  // StatsValue. Inserting an entry in the middle shifts all later numbers, including the limit of
  // 30 where the statistics start and the offsets of the locale columns.
  static const struct {
    TzdFieldType Type;
    int32_t Size;
    const char16_t* Name;
  } kColumns[] = {
      {zdtWord32, 4, u"TABLE_INDEX"},          {zdtWideString, 0, u"TABLE_NAME"},
      {zdtWord32, 4, u"RECORD_LENGTH"},        {zdtWord32, 4, u"FILES"},
      {zdtWord32, 4, u"COLUMNS"},              {zdtWord32, 4, u"INDICES"},
      {zdtWideString, 128, u"ENCRYPTION_ENGINE"}, {zdtWideString, 128, u"STREAM_ENGINE"},
      {zdtWideString, 128, u"AUTOINC_ENGINE"}, {zdtWideString, 128, u"RECORD_ENGINE"},
      {zdtWideString, 128, u"INDEX_ENGINE"},   {zdtWideString, 128, u"TABLE_DESCRIPTION"},
      {zdtWideString, 128, u"TABLE_SCHEMA"},   {zdtWideString, 20, u"TABLE_TYPE"},
      {zdtWideString, 5, u"IS_INSERTABLE_INTO"}, {zdtWideString, 10, u"COMMIT_ACTION"},
      {zdtWord32, 4, u"BLOCK_SIZE"},           {zdtWord32, 4, u"INITIAL_SIZE"},
      {zdtWord32, 4, u"GROW_SIZE"},            {zdtWord32, 4, u"DEFAULT_LOCALE"},
      {zdtWideString, 128, u"DEFAULT_COLLATION"}, {zdtWord32, 4, u"DEFAULT_CODEPAGE"},
      {zdtWideString, 128, u"DEFAULT_CHARACTERSET"}, {zdtWord32, 4, u"AUTOINC_STARTING_VALUE"},
      {zdtWord32, 4, u"AUTOINC_INCREMENT_VALUE"}, {zdtBoolean, 1, u"IGNORE_KANA_TYPE"},
      {zdtBoolean, 1, u"IGNORE_NONSPACE"},     {zdtBoolean, 1, u"IGNORE_SYMBOLS"},
      {zdtBoolean, 1, u"IGNORE_WIDTH"},        {zdtBoolean, 1, u"USE_STRING_SORT"},
      {zdtWord32, 4, u"RECORD_COUNT"},         {zdtWord32, 4, u"USED_BLOCKS"},
      {zdtWord32, 4, u"AVAILABLE_BLOCKS"},     {zdtWideString, 270, u"PHYSICAL_FILE_NAME"},
      {zdtInt64, 4, u"FILE_SIZE"},             {zdtWord32, 4, u"OPEN_CURSORS"},
      {zdtWord32, 4, u"OPEN_BY_DATABASES_COUNT"}, {zdtWord32, 4, u"OPEN_BY_SESSIONS_COUNT"},
      {zdtWord32, 4, u"NAMED_STREAM_COUNT"},   {zdtWord32, 4, u"FILE_VERSION"},
      {zdtWideString, 4, u"HEADER_SIGNATURE"},
  };
  int32_t i = 0;
  for (const auto& c : kColumns) {
    // The size 0 listed for TABLE_NAME is never used; column 1 takes the computed width instead.
    AddColumn<C>(i, c.Type, i == 1 ? longest : c.Size, c.Name);
    ++i;
  }
}

// Loads the statistics for table 0 before testing whether there is one. That works on an empty
// list because LoadStats clears its fields and returns when the index is past the end.
bool TzdSqlDicTableTables::FirstRow() {
  dtTableIndex = 0;
  LoadStats();
  return dtTableList.Count() > 0;
}

// Moves to the next table and reloads the statistics, which belong to one row at a time. At the
// last table it returns false and leaves both the index and the loaded statistics as they were.
bool TzdSqlDicTableTables::NextRow() {
  if (dtTableIndex >= dtTableList.Count() - 1) return false;
  ++dtTableIndex;
  LoadStats();
  return true;
}

// Opens a read-only, shared cursor on the current table to collect what the dictionary cannot
// tell: block usage, file data, open counts and the record count. It runs once per row move, so
// StatsValue only reads the stored results and does not open the table again for each column.
void TzdSqlDicTableTables::LoadStats() {
  // Clearing first matters because the open below may fail. The row then shows zeros and empty
  // texts instead of the figures of the table before it.
  Stats = TzdSqlDicTableStats();
  recordCount = 0;
  if (dtTableIndex >= dtTableList.Count()) return;
  TzdAbstractCursor* cursor = nullptr;
  if (GetDatabase()->GetServerDatabase()->CursorOpen(cursor, dtTableList.Get(dtTableIndex), u"", omReadOnly,
                                                     smShared, 0, false) != 0 ||
      cursor == nullptr)
    return;
  // Hands the cursor to a guard so that it is released through Free() on each way out. The guard
  // is made only after the null test, so it always holds a real cursor.
  std::unique_ptr<TzdAbstractCursor, void (*)(TzdAbstractCursor*)> owned(cursor,
                                                                          [](TzdAbstractCursor* c) { c->Free(); });
  // Only a server table cursor offers these statistics. Another kind of cursor leaves them at
  // their cleared values, but its record count is still read below.
  if (auto* table = dynamic_cast<TzdServerTableCursor*>(cursor)) {
    const TzdServerTableStats stats = table->sbcGetStats();
    Stats.stsUsedBlocks = stats.UsedBlocks;
    Stats.stsAvailableBlocks = stats.AvailableBlocks;
    Stats.stsHeaderSignature = stats.HeaderSignature;
    Stats.stsMainFileName = stats.FileName;
    Stats.stsMainFileSize = stats.FileSize;
    Stats.stsFileVersion = uint32_t(stats.FileVersion);
    Stats.stsOpenCursors = uint32_t(stats.Cursors);
    Stats.stsOpenByDatabases = uint32_t(stats.Databases);
    Stats.stsOpenBySessions = uint32_t(stats.Sessions);
    Stats.stsNamedStreamCount = stats.NamedStreams;
  }
  uint32_t count = 0;
  // The count is taken over only when the call returns 0; after an error recordCount stays 0.
  if (cursor->GetRecordCount(count, false) == 0) recordCount = count;
}

// Serves the position and name first, then requires a dictionary, then splits the rest: 12 to 15
// are answered here, 30 and up come from the loaded statistics, and the remaining numbers from the
// dictionary. Without a dictionary the statistics columns are NULL too, even when LoadStats
// managed to open the table.
TzdVariant TzdSqlDicTableTables::ColumnValue(int32_t aColumn) {
  const std::u16string name = CurrentTableName();
  if (aColumn == 0) return Word(GetTableIndex());
  // Passes the name's own length as the cut, since this column is as wide as the longest table
  // name and may exceed 128.
  if (aColumn == 1) return Text(name, name.size());
  // A table whose dictionary the server does not give shows its position
  // and name only.
  TzdDataDictionary* dictionary = GetCurrentDictionary();
  if (dictionary == nullptr) return TzdVariant::Null();
  switch (aColumn) {
    case 12:
      return Text(DatabaseAlias());
    case 13:
      if (name.empty() || name[0] != u'#') return Text(u"BASE TABLE");
      // A leading "#" marks a temporary table, and "###" followed by at least one more character a
      // global one. So "#work" gives LOCAL TEMPORARY, "###work" gives GLOBAL TEMPORARY, and a bare
      // "###" counts as local.
      return Text(name.size() > 3 && name.starts_with(u"###") ? u"GLOBAL TEMPORARY" : u"LOCAL TEMPORARY");
    case 14:
      return Text(u"YES");
    case 15:
      return !name.empty() && name[0] == u'#' ? Text(u"PRESERVE") : TzdVariant::Null();
    default:
      break;
  }
  if (aColumn >= 30) return StatsValue(aColumn);
  return DictionaryValue(dictionary, aColumn);
}

TzdVariant TzdSqlDicTableTables::DictionaryValue(TzdDataDictionary* aDictionary, int32_t aColumn) {
  TzdFilesDescriptor* files = aDictionary->GetFilesDescriptor();
  // File 0 is the table's main file. Its description, block size, initial size and grow size fill
  // columns 11 and 16 to 18, which are NULL when the dictionary lists no files.
  TzdFileDescriptor* main = files != nullptr && files->GetFileCount() > 0 ? files->GetFileDescriptor(0) : nullptr;
  TzdBaseAutoIncDescriptor* autoInc = aDictionary->GetAutoIncDescriptor();
  // The cast gives null both for a missing descriptor and for one that is not the advanced kind.
  // Columns 23 and 24 tell the two apart: NULL without auto-increment, and 1 for both start and
  // step when the descriptor carries no settings of its own.
  auto* advanced = dynamic_cast<TzdAdvAutoIncDescriptor*>(autoInc);
  const TzdLocaleDescriptor* locale = aDictionary->GetLocaleDescriptor();
  switch (aColumn) {
    case 2:
      return Word(aDictionary->GetFieldsDescriptor()->GetRecordLength());
    case 3:
      return Word(files != nullptr ? files->GetFileCount() : 0);
    case 4:
      return Word(aDictionary->GetFieldsDescriptor()->GetFieldCount());
    case 5:
      return Word(IndexCountOf(aDictionary));
    case 6:
      return Text(aDictionary->GetEncryptionEngine());
    case 7: {
      TzdBaseStreamDescriptor* stream = aDictionary->GetStreamDescriptor();
      return Text(stream != nullptr ? stream->GetStreamEngine() : kStaticEngine);
    }
    case 8:
      return autoInc != nullptr ? Text(autoInc->GetAutoIncEngine()) : TzdVariant::Null();
    case 9: {
      TzdBaseRecordDescriptor* record = aDictionary->GetRecordDescriptor();
      return Text(EngineName(record != nullptr ? record->GetRecordEngine() : kStaticEngine));
    }
    case 10: {
      TzdMainIndicesDescriptor* indices = aDictionary->GetIndicesDescriptor();
      return Text(indices != nullptr ? indices->GetIndicesEngine() : kStaticEngine);
    }
    case 11:
      return main != nullptr ? Text(main->GetDesc()) : TzdVariant::Null();
    case 16:
      return main != nullptr ? Word(main->GetBlockSizeBytes()) : TzdVariant::Null();
    case 17:
      // The stored size counts blocks, and the column shows bytes: 4 blocks of 4096 give 16384.
      // The product is formed in 64 bits, but Word then keeps only its low 32 bits.
      return main != nullptr ? Word(int64_t(main->GetInitialSize()) * main->GetBlockSizeBytes()) : TzdVariant::Null();
    case 18:
      return main != nullptr ? Word(int64_t(main->GetGrowSize()) * main->GetBlockSizeBytes()) : TzdVariant::Null();
    case 23:
      return autoInc == nullptr ? TzdVariant::Null() : Word(advanced != nullptr ? advanced->GetInitialValue() : 1);
    case 24:
      return autoInc == nullptr ? TzdVariant::Null() : Word(advanced != nullptr ? advanced->GetStep() : 1);
    default:
      // 19 .. 22 and 25 .. 29: the table's own locale.
      return LocaleColumn(locale, aColumn <= 22 ? aColumn - 19 : aColumn - 21, false);
  }
}

TzdVariant TzdSqlDicTableTables::StatsValue(int32_t aColumn) {
  switch (aColumn) {
    case 30:
      return Word(recordCount);
    case 31:
      return Word(Stats.stsUsedBlocks);
    case 32:
      return Word(Stats.stsAvailableBlocks);
    case 33:
      return Text(Stats.stsMainFileName, 270);
    case 34:
      return TzdVariant::Int64(Stats.stsMainFileSize);
    case 35:
      return Word(Stats.stsOpenCursors);
    case 36:
      return Word(Stats.stsOpenByDatabases);
    case 37:
      return Word(Stats.stsOpenBySessions);
    case 38:
      return Word(Stats.stsNamedStreamCount);
    case 39:
      return Word(Stats.stsFileVersion);
    default: {
      const std::u16string& signature = Stats.stsHeaderSignature;
      // Ends the signature at its first NUL character, if it has one. When find sees none it
      // returns npos, and substr then keeps the whole text, which is cut to the column's 4
      // characters.
      return Text(std::u16string_view(signature).substr(0, signature.find(u'\0')), 4);
    }
  }
}

// ---------------------------------------------------------------------------
// "#FIELDS"

void TzdSqlDicTableFields::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableFields>;
  // As in "#TABLES", an entry's position is its column number in ColumnValue, and LocaleValue
  // relies on 13 to 16 and 19 to 24 being the locale columns.
  static const struct {
    TzdFieldType Type;
    int32_t Size;
    const char16_t* Name;
  } kColumns[] = {
      {zdtWord32, 4, u"TABLE_INDEX"},         {zdtWideString, 128, u"TABLE_NAME"},
      {zdtWord32, 4, u"FIELD_INDEX"},         {zdtWideString, 128, u"FIELD_NAME"},
      {zdtWideString, 64, u"FIELD_TYPE_SQL"}, {zdtWideString, 64, u"FIELD_TYPE_KAVRO"},
      {zdtWord32, 4, u"FIELD_LENGTH"},        {zdtWord32, 4, u"FIELD_UNITS"},
      {zdtWord32, 4, u"FIELD_DECIMALS"},      {zdtWord32, 4, u"FIELD_OFFSET"},
      {zdtBoolean, 1, u"FIELD_REQUIRED"},     {zdtWideString, 128, u"FIELD_DESC"},
      {zdtBoolean, 1, u"FIELD_HASDEFAULT"},   {zdtWord32, 4, u"FIELD_LOCALE"},
      {zdtWideString, 128, u"FIELD_COLLATION"}, {zdtWord32, 4, u"FIELD_CODEPAGE"},
      {zdtWideString, 128, u"FIELD_CHARACTERSET"}, {zdtWideString, 128, u"FIELD_DATABASEALIAS"},
      {zdtWideString, 128, u"FIELD_DEFAULTVALUE"}, {zdtBoolean, 1, u"IGNORE_KANA_TYPE"},
      {zdtBoolean, 1, u"IGNORE_NONSPACE"},    {zdtBoolean, 1, u"IGNORE_SYMBOLS"},
      {zdtBoolean, 1, u"IGNORE_WIDTH"},       {zdtBoolean, 1, u"USE_STRING_SORT"},
      {zdtWideString, 6, u"LOCALE_DEFINED_AT"},
  };
  int32_t i = 0;
  for (const auto& c : kColumns) AddColumn<C>(i++, c.Type, c.Size, c.Name);
}

// Starts at field 0 of table 0 and accepts it only if that field exists; otherwise the search is
// left to NextRow. With tables of 0 and 2 fields, the first row is field 0 of the second table.
bool TzdSqlDicTableFields::FirstRow() {
  dtTableIndex = 0;
  FieldIx = 0;
  if (dtTableList.Count() == 0) return false;
  TzdDataDictionary* dictionary = GetCurrentDictionary();
  // A table without fields has no first row either.
  if (dictionary != nullptr && dictionary->GetFieldsDescriptor()->GetFieldCount() > 0) return true;
  return NextRow();
}

// Walks the fields of the current table, then looks for the next table that has a readable
// dictionary and at least one field. FieldIx goes back to 0 with each table change. After a false
// result the position need not be on a real field, so ColumnValue should be read only after a true
// one.
bool TzdSqlDicTableFields::NextRow() {
  TzdDataDictionary* dictionary = GetCurrentDictionary();
  if (dictionary != nullptr && FieldIx < dictionary->GetFieldsDescriptor()->GetFieldCount() - 1) {
    ++FieldIx;
    return true;
  }
  while (dtTableIndex < dtTableList.Count() - 1) {
    ++dtTableIndex;
    FieldIx = 0;
    // The dictionary must be fetched again after dtTableIndex changes, since the pointer from
    // before belongs to the previous table.
    dictionary = GetCurrentDictionary();
    if (dictionary != nullptr && dictionary->GetFieldsDescriptor()->GetFieldCount() > 0) return true;
  }
  return false;
}

TzdVariant TzdSqlDicTableFields::LocaleValue(TzdFieldDescriptor* aField, int32_t aColumn) {
  // The used locale is the one in effect for the field, wherever it was set, while
  // GetLocaleDescriptor is the field's own. LOCALE_DEFINED_AT tests the latter: COLUMN when the
  // field has one, otherwise TABLE.
  const TzdLocaleDescriptor* locale = aField->GetUsedLocaleDescriptor();
  if (aColumn == 24) return Text(aField->GetLocaleDescriptor() != nullptr ? u"COLUMN" : u"TABLE");
  // Columns 17 and 18, the alias and the default value, split the locale columns: 13 to 16 become
  // offsets 0 to 3, and 19 to 23 become 4 to 8. Column 24 has already been answered above.
  return LocaleColumn(locale, aColumn <= 16 ? aColumn - 13 : aColumn - 15, false);
}

TzdVariant TzdSqlDicTableFields::ColumnValue(int32_t aColumn) {
  TzdDataDictionary* dictionary = GetCurrentDictionary();
  if (dictionary == nullptr) return TzdVariant::Null();
  TzdFieldDescriptor* field = dictionary->GetFieldsDescriptor()->GetFieldDescriptor(FieldIx);
  switch (aColumn) {
    case 0:
      return Word(GetTableIndex());
    case 1:
      return Text(CurrentTableName());
    case 2:
      return Word(FieldIx);
    case 3:
      return Text(field->GetName());
    case 4:
      return Text(zdSqlCatalogTypeName(field->GetFieldType(), field->GetDecPl()));
    case 5:
      return Text(zdFieldTypeNames(field->GetFieldType()).TypeName);
    case 6:
      return Word(field->GetLength());
    case 7:
      return Word(field->GetUnits());
    case 8:
      return Word(field->GetDecPl());
    case 9:
      return Word(field->GetOffset());
    case 10:
      return Bool(field->GetRequired());
    case 11:
      return Text(field->GetDesc());
    case 12:
      return Bool(field->GetDefaultValue() != nullptr);
    case 17:
      return Text(DatabaseAlias());
    case 18:
      return DefaultText(field);
    default:
      return LocaleValue(field, aColumn);
  }
}

// ---------------------------------------------------------------------------
// "#INDICES" and "#INDEXES"

void TzdSqlDicTableIndices::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableIndices>;
  AddColumn<C>(0, zdtWord32, 4, u"TABLE_INDEX");
  AddColumn<C>(1, zdtWideString, 128, u"TABLE_NAME");
  AddColumn<C>(2, zdtWord32, 4, u"INDEX_INDEX");
  AddColumn<C>(3, zdtWideString, 128, u"INDEX_NAME");
  AddColumn<C>(4, zdtWideString, 20, u"INDEX_ALLOWSDUPS");
  AddColumn<C>(5, zdtWord32, 4, u"INDEX_FILENUMBER");
  AddColumn<C>(6, zdtWideString, 128, u"INDEX_ENGINE");
  AddColumn<C>(7, zdtWideString, 128, u"INDEX_KEYDESCRIPTOR");
  AddColumn<C>(8, zdtWideString, 128, u"INDEX_DATABASEALIAS");
  AddColumn<C>(9, zdtBoolean, 1, u"INDEX_ISDEFAULT");
  AddColumn<C>(10, zdtWideString, 128, u"CONSTRAINT_NAME");
}

// Steps forward until a table has an index, starting with the table after dtTableIndex. It keeps
// the dictionary in dtDictionary for NextRow and ColumnValue, so the index and the dictionary have
// to change together.
bool TzdSqlDicTableIndices::NextTableWithIndexes() {
  IndexIndex = 0;
  while (dtTableIndex < dtTableList.Count() - 1) {
    ++dtTableIndex;
    dtDictionary = GetDatabase()->GetDictionary(dtTableList.Get(dtTableIndex));
    if (IndexCountOf(dtDictionary) > 0) return true;
  }
  return false;
}

bool TzdSqlDicTableIndices::FirstRow() {
  // Starting one before the list lets the shared search step onto table 0 first, so the first
  // table needs no case of its own.
  dtTableIndex = -1;
  dtDictionary = nullptr;
  return NextTableWithIndexes();
}

// Goes through the indexes of one table before moving on. Tables with 2, 0 and 1 indexes give the
// rows (0, 0), (0, 1) and (2, 0) as table and index positions.
bool TzdSqlDicTableIndices::NextRow() {
  if (IndexIndex < IndexCountOf(dtDictionary) - 1) {
    ++IndexIndex;
    return true;
  }
  return NextTableWithIndexes();
}

TzdVariant TzdSqlDicTableIndices::ColumnValue(int32_t aColumn) {
  // Covers a missing dictionary as well, because the count is then 0. The descriptor calls below
  // need this check before them.
  if (IndexCountOf(dtDictionary) <= IndexIndex) return TzdVariant::Null();
  TzdMainIndicesDescriptor* indices = dtDictionary->GetIndicesDescriptor();
  TzdIndexDescriptor* index = indices->GetIndexDescriptor(IndexIndex);
  switch (aColumn) {
    case 0:
      // The walked list's position: 0 for the one table of a limited list.
      return Word(dtTableIndex);
    case 1:
      return Text(CurrentTableName());
    case 2:
      return Word(IndexIndex);
    case 3:
      return Text(index->GetName());
    case 4:
      return Text(index->GetDups() == idNone ? kDupsNone : index->GetDups() == idNull ? kDupsNull : kDupsAll);
    case 5:
      return Word(index->GetFileNumber());
    case 6:
      return Text(index->GetIndexEngine());
    case 7:
      // Shows the class name of the key descriptor, which tells a composite key from other kinds;
      // an index without a key descriptor shows NULL.
      return index->GetKeyDescriptor() != nullptr ? Text(index->GetKeyDescriptor()->ClassName()) : TzdVariant::Null();
    case 8:
      return Text(DatabaseAlias());
    case 9:
      return Bool(indices->GetDefaultIndex() == IndexIndex);
    default:
      return Text(index->GetConstraintName());
  }
}

// ---------------------------------------------------------------------------
// "#INDEXFIELDS"

void TzdSqlDicTableIndexFields::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableIndexFields>;
  AddColumn<C>(0, zdtWord32, 4, u"TABLE_INDEX");
  AddColumn<C>(1, zdtWideString, 128, u"TABLE_NAME");
  AddColumn<C>(2, zdtWord32, 4, u"INDEX_INDEX");
  AddColumn<C>(3, zdtWideString, 128, u"INDEX_NAME");
  AddColumn<C>(4, zdtWord32, 4, u"SEGMENT_INDEX");
  AddColumn<C>(5, zdtWideString, 128, u"SEGMENT_FIELD");
  AddColumn<C>(6, zdtBoolean, 1, u"SEGMENT_ASCENDING");
  AddColumn<C>(7, zdtWideString, 24, u"SEGMENT_NULLBEHAVIOR");
  AddColumn<C>(8, zdtBoolean, 1, u"SEGMENT_IGNORECASE");
  AddColumn<C>(9, zdtWord32, 4, u"LOCALE");
  AddColumn<C>(10, zdtWideString, 128, u"COLLATION");
  AddColumn<C>(11, zdtBoolean, 1, u"IGNORE_KANA_TYPE");
  AddColumn<C>(12, zdtBoolean, 1, u"IGNORE_NONSPACE");
  AddColumn<C>(13, zdtBoolean, 1, u"IGNORE_SYMBOLS");
  AddColumn<C>(14, zdtBoolean, 1, u"IGNORE_WIDTH");
  AddColumn<C>(15, zdtBoolean, 1, u"USE_STRING_SORT");
  AddColumn<C>(16, zdtWideString, 12, u"LOCALE_DEFINED_AT");
}

namespace {
// Returns the key of an index only when it is a composite one, and null for a position past the
// end, a missing dictionary or another kind of key. Only composite keys have segments to list, so
// other indexes give no rows in "#INDEXFIELDS".
TzdCompKeyDescriptor* CompKey(TzdDataDictionary* aDictionary, int32_t aIndex) {
  if (aIndex >= IndexCountOf(aDictionary)) return nullptr;
  return dynamic_cast<TzdCompKeyDescriptor*>(
      aDictionary->GetIndicesDescriptor()->GetIndexDescriptor(aIndex)->GetKeyDescriptor());
}
}  // namespace

// Tells whether the three positions together name a real segment. Advance may stop on an index
// that has none, so FirstRow and NextRow test this after each step and ColumnValue tests it before
// reading.
bool TzdSqlDicTableIndexFields::OnSegment() {
  TzdCompKeyDescriptor* key = CompKey(dtDictionary, IndexIndex);
  return key != nullptr && SegmentIndex < key->GetKeyFieldCount();
}

bool TzdSqlDicTableIndexFields::NextTableWithIndexes() {
  IndexIndex = 0;
  SegmentIndex = 0;
  while (dtTableIndex < dtTableList.Count() - 1) {
    ++dtTableIndex;
    dtDictionary = GetDatabase()->GetDictionary(dtTableList.Get(dtTableIndex));
    if (IndexCountOf(dtDictionary) > 0) return true;
  }
  return false;
}

// Takes one step: the next segment, else segment 0 of the next index, else the next table with
// indexes. It does not check that the new index has segments, so its true result means only that
// there is a position to test with OnSegment.
bool TzdSqlDicTableIndexFields::Advance() {
  TzdCompKeyDescriptor* key = CompKey(dtDictionary, IndexIndex);
  if (key != nullptr && SegmentIndex < key->GetKeyFieldCount() - 1) {
    ++SegmentIndex;
    return true;
  }
  if (IndexIndex < IndexCountOf(dtDictionary) - 1) {
    ++IndexIndex;
    SegmentIndex = 0;
    return true;
  }
  return NextTableWithIndexes();
}

bool TzdSqlDicTableIndexFields::FirstRow() {
  dtTableIndex = -1;
  dtDictionary = nullptr;
  if (!NextTableWithIndexes()) return false;
  // The first index may have no segments, so the walk goes on until it reaches one or the tables
  // run out.
  while (!OnSegment())
    if (!Advance()) return false;
  return true;
}

bool TzdSqlDicTableIndexFields::NextRow() {
  // Steps at least once, then skips indexes without segments. With a two-segment key, a key that
  // is not composite and a one-segment key, the index and segment positions are (0, 0), (0, 1) and
  // (2, 0).
  do {
    if (!Advance()) return false;
  } while (!OnSegment());
  return true;
}

TzdVariant TzdSqlDicTableIndexFields::LocaleValue(int32_t aColumn) {
  // Uses the key without a null test, so it may be called only after OnSegment was true, as
  // ColumnValue makes sure.
  TzdKeyFieldDescriptor* segment = CompKey(dtDictionary, IndexIndex)->ckdGetKeyField(SegmentIndex);
  const TzdLocaleDescriptor* locale = segment->GetUsedLocaleDescriptor();
  if (locale == nullptr) return TzdVariant::Null();
  if (aColumn == 16) {
    // Compares the descriptors by address: the segment counts as the source only if it is a text
    // segment and the locale in use is the very object it holds. An equal locale kept elsewhere
    // gives OTHER.
    const bool own = dynamic_cast<TzdTextKeyFieldDescriptor*>(segment) != nullptr &&
                     locale == segment->GetLocaleDescriptor();
    return Text(own ? u"INDEXSEGMENT" : u"OTHER");
  }
  // This table has no code-page columns, so offsets 2 and 3 are left out: 9 and 10 become 0 and 1,
  // while 11 to 15 become the flags 4 to 8.
  return LocaleColumn(locale, aColumn <= 10 ? aColumn - 9 : aColumn - 7, true);
}

TzdVariant TzdSqlDicTableIndexFields::ColumnValue(int32_t aColumn) {
  if (!OnSegment()) return TzdVariant::Null();
  TzdIndexDescriptor* index = dtDictionary->GetIndicesDescriptor()->GetIndexDescriptor(IndexIndex);
  TzdKeyFieldDescriptor* segment = CompKey(dtDictionary, IndexIndex)->ckdGetKeyField(SegmentIndex);
  // Indexed by the numeric value of the null behaviour, so the order must follow that enumeration.
  static const char16_t* const kNulls[] = {u"NULLS AT TOP", u"NULLS AT BOTTOM", u"NULLS AS ASCEND", u"FILTER NULLS",
                                           u"FILTER NON-NULLS"};
  switch (aColumn) {
    case 0:
      return Word(GetTableIndex());
    case 1:
      return Text(CurrentTableName());
    case 2:
      return Word(IndexIndex);
    case 3:
      return Text(index->GetName());
    case 4:
      return Word(SegmentIndex);
    case 5:
      return segment->GetField() != nullptr ? Text(segment->GetField()->GetName()) : TzdVariant::Null();
    case 6:
      return Bool(segment->GetAscend());
    case 7: {
      const size_t behaviour = size_t(segment->GetNullBehaviour());
      // The unsigned conversion lets one comparison refuse both negative values and those past the
      // fifth name; these show NULL.
      return behaviour < std::size(kNulls) ? Text(kNulls[behaviour]) : TzdVariant::Null();
    }
    case 8: {
      auto* text = dynamic_cast<TzdTextKeyFieldDescriptor*>(segment);
      // A segment that is not a text segment reports false here, not NULL.
      return Bool(text != nullptr && text->GetIgnoreCase());
    }
    default:
      return LocaleValue(aColumn);
  }
}

// ---------------------------------------------------------------------------
// "#FILES"

void TzdSqlDicTableFiles::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableFiles>;
  AddColumn<C>(0, zdtWord32, 4, u"TABLE_INDEX");
  AddColumn<C>(1, zdtWideString, 128, u"TABLE_NAME");
  AddColumn<C>(2, zdtWord32, 4, u"FILE_INDEX");
  AddColumn<C>(3, zdtWideString, 3, u"FILE_EXTENSION");
  AddColumn<C>(4, zdtWord32, 4, u"FILE_BLOCKSIZE");
}

namespace {
// Like IndexCountOf, gives 0 for a missing dictionary or files descriptor, so the walk and
// ColumnValue need no null checks of their own.
int32_t FileCountOf(TzdDataDictionary* aDictionary) {
  if (aDictionary == nullptr || aDictionary->GetFilesDescriptor() == nullptr) return 0;
  return aDictionary->GetFilesDescriptor()->GetFileCount();
}
}  // namespace

// Begins at file 0 of table 0 and falls back to NextRow when that table lists no files. NextRow
// then sees 0 < -1, which is false, and searches from the second table on.
bool TzdSqlDicTableFiles::FirstRow() {
  dtTableIndex = 0;
  FileIndex = 0;
  if (dtTableList.Count() == 0) return false;
  dtDictionary = GetDatabase()->GetDictionary(dtTableList.Get(0));
  // A table without a readable dictionary (or without files) has no row.
  if (FileCountOf(dtDictionary) > 0) return true;
  return NextRow();
}

// Moves through the files of the current table, then to the next table with at least one.
// dtDictionary is fetched anew with each table, since ColumnValue reads the file from it.
bool TzdSqlDicTableFiles::NextRow() {
  if (FileIndex < FileCountOf(dtDictionary) - 1) {
    ++FileIndex;
    return true;
  }
  while (dtTableIndex < dtTableList.Count() - 1) {
    ++dtTableIndex;
    FileIndex = 0;
    dtDictionary = GetDatabase()->GetDictionary(dtTableList.Get(dtTableIndex));
    if (FileCountOf(dtDictionary) > 0) return true;
  }
  return false;
}

TzdVariant TzdSqlDicTableFiles::ColumnValue(int32_t aColumn) {
  // Also protects against a missing dictionary, whose file count is 0, before dtDictionary is
  // dereferenced.
  if (FileIndex >= FileCountOf(dtDictionary)) return TzdVariant::Null();
  TzdFileDescriptor* file = dtDictionary->GetFilesDescriptor()->GetFileDescriptor(FileIndex);
  switch (aColumn) {
    case 0:
      return Word(GetTableIndex());
    case 1:
      return Text(CurrentTableName());
    case 2:
      return Word(FileIndex);
    case 3: {
      // Files after the first carry their extension in the dictionary. The main file takes it from
      // the server engine, and uses the dictionary's extension only if there is no session or its
      // engine is not a TzdServerEngine.
      if (FileIndex != 0) return Text(file->GetExtension(), 3);
      TzdAbstractSession* session = GetDatabase()->GetServerDatabase()->GetSession();
      auto* engine = session != nullptr ? dynamic_cast<TzdServerEngine*>(session->GetServerEngine()) : nullptr;
      return Text(engine != nullptr ? engine->GetTableExtension() : file->GetExtension(), 3);
    }
    default:
      return Word(file->GetBlockSizeBytes());
  }
}
