// The system catalog through the table proxies the database proxy gives
// for "#" names: the registry, the table-walking catalogs over built
// tables, the TABLE_NAME limit, the cache, constraints, the environment
// catalogs and the routine catalogs.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/entry/zdsqlCatalog.h"
#include "engine/storage/pager/zdseEncryptionEngineBlowfishRC4.h"
#include "engine/storage/zdsrUnits.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/core/zdsqlProxies_TableAlter.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlCondExp_Factors.h"
#include "engine/sql/expressions/zdsqlCondExp_Predicates.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;
using TRow = std::map<std::u16string, std::u16string>;

// A plain object to pass where TableByName and CreateTable ask for an owner; it adds nothing to
// TzdObject but its class name.
class TOwner : public TzdObject {
 public:
  ZD_CLASS_NAME(TOwner)
};

// NULL gets a mark of its own so that it stays distinct from an empty text. The dropped-routine
// test relies on this: its description is "" while its source is "<null>".
std::u16string Show(const TzdVariant& aValue) { return aValue.IsNull() ? u"<null>" : aValue.AsText(); }

// Opens catalogs by name over the fixture's database and turns their rows into text maps that can
// be compared whole. Rows and Iterated are two ways to the same data: the first steps with First
// and Next, the second goes through Iterate, where a limit or the cache takes effect. Tests choose
// between them on purpose.
class CatalogTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    // A fatal assertion in the base SetUp returns from that function only, so the failure has to
    // be looked for here before more units are started on a broken fixture.
    if (HasFailure()) return;
    zdStartupUnits(zdsrStorageUnits());  // the cipher of an enciphered table
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    // Started last and shut down first: TearDown stops the four groups of units in the reverse
    // order.
    zdStartupUnits(zdSqlUnits());
  }
  void TearDown() override {
    // Tables are freed newest first, and the prepared texts dropped after them, all while the
    // units are still running.
    for (auto it = Tables.rbegin(); it != Tables.rend(); ++it) zdFree(*it);
    Tables.clear();
    Prepared.clear();
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    zdShutdownUnits(zdsrStorageUnits());
    TableProxyFixture::TearDown();
  }
  // Opens a catalog in the way a statement does, through the database proxy's lookup by name.
  // Repeated calls are used throughout to get a catalog with no limit, cache or snapshot from an
  // earlier use.
  TzdSqlDicTable* Catalog(std::u16string_view aName) {
    TzdSqlTableProxy* table = Proxy->TableByName(&Owner, u"", aName, u"", somReadOnly, true, u"");
    // Keep receives the table before its class is checked, so a table of an unexpected class is
    // handed over as well.
    Keep(table);
    auto* catalog = dynamic_cast<TzdSqlDicTable*>(table);
    // A table of another class, or none, is recorded as a failure, but the null pointer is still
    // returned to the caller.
    EXPECT_NE(catalog, nullptr);
    return catalog;
  }
  // The current row, column name -> text.
  static TRow Row(TzdSqlTableProxy* aTable) {
    // The map is keyed by column name and holds text, which is why numbers are compared as u"3" in
    // the tests. Two columns with the same name would leave just the later one.
    TRow row;
    for (int32_t i = 0; i < aTable->FieldCount(); ++i)
      row[aTable->FieldC(i)->Name()] = Show(aTable->FieldC(i)->GetValue(nullptr, false, zdtInt32, true));
    return row;
  }
  // Walks with First and Next. Each row is copied as it is passed, because the table shows just
  // its current row; if First returns false the result is empty.
  static std::vector<TRow> Rows(TzdSqlTableProxy* aTable) {
    std::vector<TRow> rows;
    for (bool row = aTable->First(); row; row = aTable->Next()) rows.push_back(Row(aTable));
    return rows;
  }
  // The rows Iterate delivers (limited or cached).
  static std::vector<TRow> Iterated(TzdSqlTableProxy* aTable) {
    std::vector<TRow> rows;
    // The callback reads the table's current row and returns true to go on to the next. The third
    // argument is the direction: catalogs refuse true, which asks for reverse iteration.
    aTable->Iterate([&](void*) { rows.push_back(Row(aTable)); return true; }, nullptr, false, true);
    return rows;
  }
  static std::vector<std::u16string> Column(const std::vector<TRow>& aRows, const std::u16string& aName) {
    std::vector<std::u16string> values;
    // The lookup uses at(), which throws for an unknown column, so a misspelled name in a test
    // stops it instead of comparing empty texts.
    for (const TRow& row : aRows) values.push_back(row.at(aName));
    return values;
  }
  // The SELECT of "SELECT * FROM x WHERE <aCondition>", kept for the test.
  TzdSqlSELECT* Select(const std::u16string& aCondition) {
    // The prepared text is stored in the fixture because the returned SELECT is used after this
    // method ends, when TryToLimit reads its condition.
    Prepared.push_back(zdSqlPrepareCondition(aCondition, TzdSqlPrepareSite::SqlFilter));
    return zdSqlConditionQuery(Prepared.back());
  }
  // Makes a table with the single column Id, for tests where the table's name or its rows matter
  // and its layout does not.
  void BuildPlain(const std::u16string& aName) { Build(aName, {{u"Id"}}); }

  TOwner Owner;
  // Owns the texts behind the SELECTs that Select returns; cleared in TearDown after the tables
  // are gone.
  std::vector<TzdSqlPreparedText> Prepared;
};

// ---------------------------------------------------------------------------
// The registry

TEST_F(CatalogTest, MetaListsTheRegistryAndNamesAreFoundInAnyCase) {
  const std::vector<TRow> meta = Rows(Catalog(u"#meta"));
  // The exact size is asserted first, as the fixed positions up to 24 are read below. A catalog
  // added to the registry changes this number, and the other two places that expect 25 rows or the
  // last name.
  ASSERT_EQ(meta.size(), 25u);
  // The index column is simply the row's position from 0, which ties the fixed positions below to
  // the registry's order.
  for (size_t i = 0; i < meta.size(); ++i) EXPECT_EQ(meta[i].at(u"METATABLE_INDEX"), zdIntToStr(int32_t(i)));
  // Two spellings of one catalog are separate entries in the registry; another test checks that
  // both give identical rows.
  EXPECT_EQ(meta[3].at(u"METATABLE_NAME"), u"#INDICES");
  EXPECT_EQ(meta[4].at(u"METATABLE_NAME"), u"#INDEXES");
  EXPECT_EQ(meta[4].at(u"METATABLE_DESCRIPTION"), u"Indexes");
  EXPECT_EQ(meta[24].at(u"METATABLE_DESCRIPTION"), u"ServerSettings");

  // The whole name has to match: "#table" is just the beginning of "#TABLES" and is no catalog.
  EXPECT_FALSE(zdSqlIsMetaTableName(u"#table"));
  EXPECT_NE(dynamic_cast<TzdSqlDicTableTables*>(Catalog(u"#tables")), nullptr);
  // The mixed-case second spelling must open the same class as "#INDICES".
  EXPECT_NE(dynamic_cast<TzdSqlDicTableIndices*>(Catalog(u"#Indexes")), nullptr);
  EXPECT_TRUE(Catalog(u"#INDICES")->GetIsMetaTable());

  // "#DUMMY": one row, one column of its own name, NULL.
  TzdSqlDicTable* dummy = Catalog(u"#DUMMY");
  ASSERT_EQ(dummy->FieldCount(), 1);
  // The single column has a real type, Boolean, even though its value is NULL.
  EXPECT_EQ(dummy->FieldC(0)->GetType(), zdtBoolean);
  const std::vector<TRow> rows = Rows(dummy);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at(u"#DUMMY"), u"<null>");
}

TEST_F(CatalogTest, ColumnsAnswerTheirTypesAndSizes) {
  TzdSqlDicTable* tables = Catalog(u"#TABLES");
  // Asserted before the lookups by name, so a column added or removed shows up as a count and not
  // as a confusing failure further down.
  ASSERT_EQ(tables->FieldCount(), 41);
  EXPECT_EQ(tables->FieldByName(u"FILE_SIZE")->GetType(), zdtInt64);
  EXPECT_EQ(tables->FieldByName(u"FILE_SIZE")->GetSize(), 4);
  EXPECT_EQ(tables->FieldByName(u"TABLE_TYPE")->GetType(), zdtWideString);
  EXPECT_EQ(tables->FieldByName(u"TABLE_TYPE")->GetSize(), 20);
  // The size of the name column depends on the tables present, and with none it is 1 rather than
  // 0. Columns with a fixed width, such as TABLE_TYPE with 20, do not vary in this way.
  EXPECT_EQ(tables->FieldByName(u"TABLE_NAME")->GetSize(), 1);  // no table yet
  TzdSqlDicTable* triggers = Catalog(u"#TRIGGERS");
  EXPECT_EQ(triggers->FieldByName(u"TRIGGER_CONDITION")->GetSize(), 0);
  TzdSqlDicTable* references = Catalog(u"#FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS");
  EXPECT_EQ(references->FieldC(0)->Name(), u"FK_CONSTRAINT_TABLE_NAME");
  // FieldC takes a place counted from 0, while GetIndex gives the column's own number, here 1 for
  // the column at place 0. The two must not be used for one another.
  EXPECT_EQ(references->FieldC(0)->GetIndex(), 1);
  EXPECT_EQ(references->FieldC(2)->Name(), u"FK_CONSTRAINT_REFERENCED_COLUMNS_INDEX");
  EXPECT_EQ(references->FieldC(2)->GetType(), zdtInt32);
  TzdSqlDicTable* settings = Catalog(u"#SERVER_SETTINGS");
  EXPECT_EQ(settings->FieldC(2)->Name(), u"Value");
  EXPECT_EQ(settings->FieldC(2)->GetType(), zdtBlobMemo);
}

TEST_F(CatalogTest, DatabaseWithoutTablesHasNoTableRows) {
  // With no tables the first step of the walk already has to return false. These catalogs move
  // through tables and their parts in nested steps, so an empty outer list is the case that could
  // run past its end.
  EXPECT_TRUE(Rows(Catalog(u"#TABLES")).empty());
  EXPECT_TRUE(Rows(Catalog(u"#FIELDS")).empty());
  EXPECT_TRUE(Rows(Catalog(u"#INDEXFIELDS")).empty());
  EXPECT_TRUE(Rows(Catalog(u"#FILES")).empty());
  // The registry does not depend on the tables in the database, so its count stays at 25.
  EXPECT_EQ(Catalog(u"#META")->GetRecordCount(), 25u);
}

TEST_F(CatalogTest, CatalogRowsAreReadOnlyAndHaveNoRecordIdentifiers) {
  TzdSqlDicTable* meta = Catalog(u"#META");
  try {
    meta->GetRecordByID(0, zdltNoLock);
    // Reached only when the call returned normally, which is the failure; the catch block then
    // checks that the refusal is the expected one and not some other exception.
    ADD_FAILURE();
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorString(), u"GetRecordByID is not supported on virtual meta-tables");
  }
  try {
    // The first true asks for reverse iteration, the direction this walk does not offer.
    meta->Iterate([](void*) { return true; }, nullptr, true, true);
    ADD_FAILURE();
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 12289);
    EXPECT_EQ(e.GetErrorString(), u"TzdSqlDicTable.Iterate does not support reverse iteration");
  }
  // Stands on a row first, so that the refused SetValue is about writing and not about a missing
  // current row.
  ASSERT_TRUE(meta->First());
  EXPECT_THROW(meta->FieldC(0)->SetValue(TzdVariant::Integer(3), true, true), EzdBaseException);
  ASSERT_TRUE(meta->Next());
  // The identifier is the row's position from 0, so the second row gives 1. It still cannot be
  // used to fetch a row, since GetRecordByID is refused above.
  EXPECT_EQ(meta->GetCurrentRecordID(), 1);
  // Blanks the current row without closing the catalog: its columns read as NULL until a move such
  // as First fills it again.
  meta->NullRecord();
  EXPECT_EQ(Row(meta).at(u"METATABLE_NAME"), u"<null>");
  ASSERT_TRUE(meta->First());
  EXPECT_EQ(Row(meta).at(u"METATABLE_NAME"), u"#META");
}

// ---------------------------------------------------------------------------
// Tables, fields, indexes, files

TEST_F(CatalogTest, TableTypesFollowTheLeadingHashSigns) {
  // Three leading signs mean a global temporary table only when more text follows. "###ab" is
  // global, while "###" alone counts as local, just like "##a".
  for (const char16_t* name : {u"###ab", u"###", u"##a", u"plain"}) BuildPlain(name);
  // Collected by name because this test is about the types and not about the order of the walk.
  std::map<std::u16string, TRow> byName;
  for (const TRow& row : Rows(Catalog(u"#TABLES"))) byName[row.at(u"TABLE_NAME")] = row;
  // Guards the lookups below: operator[] would quietly insert an empty row for a missing table,
  // and at() would then throw.
  ASSERT_EQ(byName.size(), 4u);
  EXPECT_EQ(byName[u"###ab"].at(u"TABLE_TYPE"), u"GLOBAL TEMPORARY");
  EXPECT_EQ(byName[u"###"].at(u"TABLE_TYPE"), u"LOCAL TEMPORARY");
  EXPECT_EQ(byName[u"##a"].at(u"TABLE_TYPE"), u"LOCAL TEMPORARY");
  EXPECT_EQ(byName[u"##a"].at(u"COMMIT_ACTION"), u"PRESERVE");
  const TRow& plain = byName[u"plain"];
  EXPECT_EQ(plain.at(u"TABLE_TYPE"), u"BASE TABLE");
  // A base table has no commit action at all, so NULL is expected, whereas a local temporary table
  // says PRESERVE.
  EXPECT_EQ(plain.at(u"COMMIT_ACTION"), u"<null>");
  EXPECT_EQ(plain.at(u"IS_INSERTABLE_INTO"), u"YES");
  EXPECT_EQ(plain.at(u"COLUMNS"), u"1");
  // This is a literal text the catalog delivers, unlike "<null>", which is the mark Show gives to
  // a NULL.
  EXPECT_EQ(plain.at(u"DEFAULT_COLLATION"), u"<Default>");
  EXPECT_EQ(plain.at(u"AUTOINC_ENGINE"), u"<null>");
  // Just the length is checked, as the signature's content is no concern of this test.
  EXPECT_EQ(plain.at(u"HEADER_SIGNATURE").size() <= 4, true);
  EXPECT_NE(plain.at(u"PHYSICAL_FILE_NAME"), u"");
}

TEST_F(CatalogTest, RecordCountAndStatisticsComeFromACursorPerRow) {
  BuildPlain(u"t");
  // Stays open through the walk, so it counts as one of the open cursors the catalog reports.
  TzdSqlTableProxy* t = OpenTable(u"t");
  // Posts the three rows behind the expected RECORD_COUNT; PostRow returns 0 on success.
  for (int32_t i = 0; i < 3; ++i) ASSERT_EQ(PostRow(t, {TzdVariant::Integer(i)}), 0u);
  // The catalog's own result table holds a cursor; the per-row cursor
  // must be gone once the row is read.
  TzdSqlDicTable* tables = Catalog(u"#TABLES");
  // Counted after the catalog is opened, so whatever cursor the catalog holds for itself is in
  // both counts and cancels out.
  const int32_t cursors = CursorCount();
  const std::vector<TRow> rows = Rows(tables);
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].at(u"RECORD_COUNT"), u"3");
  EXPECT_EQ(rows[0].at(u"OPEN_CURSORS"), u"2");  // the test's and the catalog's own
  // Reading one table's statistics opens a cursor for that row. Had it stayed open, the count
  // would now be one higher than before the walk, and a database with many tables would leak one
  // for each.
  EXPECT_EQ(CursorCount(), cursors);
}

TEST_F(CatalogTest, FieldTypesAndDefaultsAreShownAsSql) {
  // Vary and Fixed differ just in their fourth value, 0 against 2, and that alone turns CHARACTER
  // VARYING into CHARACTER. Each further column brings another type or another form of default.
  Build(u"f", {{u"Vary", zdtNullString, 10, 0},
               {u"Fixed", zdtNullString, 10, 2},
               {u"Wide", zdtWideString, 10, 0},
               {u"Name", zdtWideString, 20, 0},
               {u"Ratio", zdtDouble},
               {u"Day", zdtDate},
               {u"Flag", zdtBoolean},
               {u"Big", zdtInt64}},
        [](TzdDataDictionary& d) {
          // Defaults are set by column position from 3 (Name) to 7 (Big). Columns 0 to 2 get none,
          // so their default text has to be NULL and FIELD_HASDEFAULT "False".
          TzdFieldsDescriptor* fields = d.GetFieldsDescriptor();
          zdSqlSetConstDefault(fields->GetFieldDescriptor(3), TzdVariant::UString(u"O'Neil"));
          zdSqlSetConstDefault(fields->GetFieldDescriptor(4), TzdVariant::Double(100));
          double day = 0;
          // A failed ASSERT leaves just this lambda, not the test, so the remaining defaults would
          // then be missing.
          ASSERT_TRUE(zdSqlTryEncodeDate(2024, 1, 31, day));
          zdSqlSetConstDefault(fields->GetFieldDescriptor(5), TzdVariant::Date(day));
          zdSqlSetConstDefault(fields->GetFieldDescriptor(6), TzdVariant::Boolean(true));
          zdSqlSetConstDefault(fields->GetFieldDescriptor(7), TzdVariant::Int64(-5));
        });
  const std::vector<TRow> rows = Rows(Catalog(u"#FIELDS"));
  ASSERT_EQ(rows.size(), 8u);
  EXPECT_EQ(Column(rows, u"FIELD_TYPE_SQL"),
            (std::vector<std::u16string>{u"CHARACTER VARYING", u"CHARACTER", u"NATIONAL CHARACTER VARYING",
                                         u"NATIONAL CHARACTER VARYING", u"DOUBLE PRECISION", u"DATE", u"BOOLEAN",
                                         u"BIGINT"}));
  EXPECT_EQ(rows[4].at(u"FIELD_TYPE_KAVRO"), u"zdtDouble");
  // Defaults appear as SQL literals. The quote in O'Neil is doubled to 'O''Neil', the Double 100
  // takes exponent form as 1E2 so that it does not look like an integer, and the date carries its
  // DATE keyword.
  EXPECT_EQ(Column(rows, u"FIELD_DEFAULTVALUE"),
            (std::vector<std::u16string>{u"<null>", u"<null>", u"<null>", u"'O''Neil'", u"1E2",
                                         u"DATE'2024-01-31'", u"TRUE", u"-5"}));
  // Flag columns of the catalog read "True" and "False", unlike a Boolean default, which is shown
  // as the SQL word TRUE.
  EXPECT_EQ(rows[3].at(u"FIELD_HASDEFAULT"), u"True");
  EXPECT_EQ(rows[0].at(u"FIELD_HASDEFAULT"), u"False");
  EXPECT_EQ(rows[0].at(u"LOCALE_DEFINED_AT"), u"TABLE");
  EXPECT_EQ(Column(rows, u"FIELD_INDEX"),
            (std::vector<std::u16string>{u"0", u"1", u"2", u"3", u"4", u"5", u"6", u"7"}));
}

TEST_F(CatalogTest, CompactExponentFormIsIndependentOfTheLocale) {
  // The form has one digit before the point, no trailing zeros, and an exponent without plus sign
  // or padding. For 123456.789 the point moves five places and gives 1.23456789E5; -0.25 becomes
  // -2.5E-1. Zero has no leading digit to scale by and is written 0E0.
  const struct {
    double Value;
    const char16_t* Text;
  } kCases[] = {{100, u"1E2"},      {1.5, u"1.5E0"},        {-0.25, u"-2.5E-1"},
                {0, u"0E0"},        {123456.789, u"1.23456789E5"}, {1e-10, u"1E-10"},
                {2.5e300, u"2.5E300"}};
  for (const auto& c : kCases) EXPECT_EQ(zdSqlCompactFloatText(c.Value), c.Text) << c.Value;
}

TEST_F(CatalogTest, IndexesAndTheirSegments) {
  // Index segments name columns by position, so {0} is A and {1, 2} are B and C.
  Build(u"k", {{u"A"}, {u"B", zdtWideString, 10}, {u"C"}}, [](TzdDataDictionary& d) {
    AddIndex(d, u"PK", {0}, idNone);
    // The differing duplicate modes show as "NO" for idNone and "NO (NULLS IGNORED)" for idNull.
    // The final true asks to ignore case, which appears on B, the text column, and not on the
    // integer column C.
    AddIndex(d, u"ByBC", {1, 2}, idNull, true);
    d.GetIndicesDescriptor()->SetDefaultIndex(d.GetIndexFromName(u"PK"));
  });
  const std::vector<TRow> indices = Rows(Catalog(u"#INDICES"));
  std::vector<std::u16string> names = Column(indices, u"INDEX_NAME");
  // A lower bound and not an exact count, because the server's sequential index is listed besides
  // the two added here.
  ASSERT_GE(names.size(), 2u);
  // Whole rows are compared, so the second spelling must agree in every column and in the order of
  // rows.
  EXPECT_EQ(Rows(Catalog(u"#INDEXES")), indices);
  std::map<std::u16string, TRow> byName;
  for (const TRow& row : indices) byName[row.at(u"INDEX_NAME")] = row;
  EXPECT_EQ(byName[u"PK"].at(u"INDEX_ALLOWSDUPS"), u"NO");
  EXPECT_EQ(byName[u"PK"].at(u"INDEX_ISDEFAULT"), u"True");
  EXPECT_EQ(byName[u"ByBC"].at(u"INDEX_ALLOWSDUPS"), u"NO (NULLS IGNORED)");
  EXPECT_EQ(byName[u"ByBC"].at(u"INDEX_KEYDESCRIPTOR"), u"TzdCompKeyDescriptor");

  // Picks out the segments of one index, as the catalog lists those of PK too.
  std::vector<TRow> segments;
  for (const TRow& row : Rows(Catalog(u"#INDEXFIELDS")))
    if (row.at(u"INDEX_NAME") == u"ByBC") segments.push_back(row);
  ASSERT_EQ(segments.size(), 2u);
  EXPECT_EQ(Column(segments, u"SEGMENT_FIELD"), (std::vector<std::u16string>{u"B", u"C"}));
  // Segment numbers start again from 0 within an index; they are not the positions of the columns,
  // which are 1 and 2 here.
  EXPECT_EQ(Column(segments, u"SEGMENT_INDEX"), (std::vector<std::u16string>{u"0", u"1"}));
  EXPECT_EQ(segments[0].at(u"SEGMENT_IGNORECASE"), u"True");
  EXPECT_EQ(segments[1].at(u"SEGMENT_IGNORECASE"), u"False");
  EXPECT_EQ(segments[0].at(u"SEGMENT_NULLBEHAVIOR"), u"NULLS AT TOP");
  EXPECT_EQ(segments[0].at(u"SEGMENT_ASCENDING"), u"True");
}

TEST_F(CatalogTest, UnreadableFirstTableIsSkippedOrShownWithoutItsDictionary) {
  // Although b is built first, the catalog lists a before it. The unreadable table therefore heads
  // the list, where a walk has no earlier readable table to fall back on.
  Build(u"b", {{u"X"}, {u"Y"}});
  TzdDataDictionary locked;
  locked.GetFieldsDescriptor()->AddField(u"Secret", u"", zdtInt32, 0, 0, false);
  locked.SetEncryptionEngine(kzdBlowfishRC4EngineName);
  // Built through the database object with its own dictionary and password, not through the
  // fixture's Build, so that the dictionary is stored enciphered.
  ASSERT_EQ(Database->TableBuild(false, u"a", u"pw", &locked, tsPersistent, false), 0u);
  Proxy->AddRefDictCache();  // as a statement holds it
  // The answer is kept in a variable so that the cache reference is released before anything is
  // asserted. An ASSERT placed here would return early and leave the reference held.
  const bool unreadable = Proxy->GetDictionary(u"a") == nullptr;
  Proxy->ReleaseDictCache();
  // If the dictionary could be read, the checks below would no longer cover the case they are for,
  // so the test stops instead of passing by accident.
  ASSERT_TRUE(unreadable) << "the test needs a table whose dictionary cannot be read";

  const std::vector<TRow> tables = Rows(Catalog(u"#TABLES"));
  ASSERT_EQ(Column(tables, u"TABLE_NAME"), (std::vector<std::u16string>{u"a", u"b"}));
  EXPECT_EQ(tables[0].at(u"TABLE_INDEX"), u"0");
  // "#TABLES" keeps the row of an unreadable table with its name and position; columns that need
  // its dictionary or a cursor are NULL.
  EXPECT_EQ(tables[0].at(u"COLUMNS"), u"<null>");
  EXPECT_EQ(tables[0].at(u"RECORD_COUNT"), u"<null>");
  EXPECT_EQ(tables[1].at(u"COLUMNS"), u"2");

  const std::vector<TRow> fields = Rows(Catalog(u"#FIELDS"));
  // Catalogs that list parts of a dictionary skip the table altogether: the column "Secret" does
  // not appear, and the walk goes on to b.
  EXPECT_EQ(Column(fields, u"FIELD_NAME"), (std::vector<std::u16string>{u"X", u"Y"}));
  EXPECT_EQ(Column(fields, u"TABLE_NAME"), (std::vector<std::u16string>{u"b", u"b"}));
  // The skipped table still counts, so b keeps position 1, in agreement with its TABLE_INDEX in
  // "#TABLES".
  EXPECT_EQ(Column(fields, u"TABLE_INDEX"), (std::vector<std::u16string>{u"1", u"1"}));
  const std::vector<TRow> files = Rows(Catalog(u"#FILES"));
  ASSERT_FALSE(files.empty());
  EXPECT_EQ(files[0].at(u"TABLE_NAME"), u"b");
  // File numbers start at 0 for b, unaffected by the table that was stepped over.
  EXPECT_EQ(files[0].at(u"FILE_INDEX"), u"0");
  EXPECT_EQ(files[0].at(u"FILE_EXTENSION"), u"zd1");
}

TEST_F(CatalogTest, TableWithoutIndexesNeverIndexesPastTheEnd) {
  // The engine refuses a table without fields; the walk must still step
  // over a table without indexes, first in the list.
  Build(u"a", {{u"Y"}});
  // Just b gets an index with a segment. Table a, which comes first, has none to offer, so the
  // walk must move on to b before it may stand on a row.
  Build(u"b", {{u"X"}}, [](TzdDataDictionary& d) { AddIndex(d, u"IX", {0}); });
  EXPECT_EQ(Column(Rows(Catalog(u"#FIELDS")), u"TABLE_NAME"), (std::vector<std::u16string>{u"a", u"b"}));
  const std::vector<TRow> segments = Rows(Catalog(u"#INDEXFIELDS"));
  // One segment in total: the sequential index that the server gives every table contributes none.
  ASSERT_EQ(segments.size(), 1u);
  EXPECT_EQ(segments.back().at(u"TABLE_NAME"), u"b");
  EXPECT_EQ(segments.back().at(u"SEGMENT_FIELD"), u"X");
}

// ---------------------------------------------------------------------------
// The limit

class CatalogLimitTest : public CatalogTest {
 protected:
  void SetUp() override {
    CatalogTest::SetUp();
    if (HasFailure()) return;
    // Three tables of the same shape: each gives two rows in "#FIELDS" and, with the server's
    // sequential index, two in "#INDICES". The expected lists below rest on these numbers.
    for (const char16_t* name : {u"alpha", u"beta", u"gamma"})
      Build(name, {{u"Id"}, {u"Name", zdtWideString, 10}}, [](TzdDataDictionary& d) { AddIndex(d, u"IX", {0}); });
  }
  // The TABLE_NAME values an iteration of aCatalog delivers after
  // TryToLimit(WHERE aCondition).
  std::vector<std::u16string> Limited(TzdSqlDicTable* aCatalog, const std::u16string& aCondition) {
    // The limit has to be set before the walk starts, and the walk goes through Iterate. The
    // condition is not applied to the rows here, so what comes back shows the limit alone.
    aCatalog->TryToLimit(Select(aCondition));
    return Column(Iterated(aCatalog), u"TABLE_NAME");
  }
};

TEST_F(CatalogLimitTest, ConstantOnTheCatalogsOwnColumnLimitsTheWalk) {
  TzdSqlDicTable* tables = Catalog(u"#TABLES");
  // The condition names its column as t.TABLE_NAME; the qualifier has to match this alias for the
  // limit to apply.
  tables->SetAlias(u"t");
  const std::vector<TRow> rows = [&] {
    tables->TryToLimit(Select(u"t.TABLE_NAME = 'Beta'"));
    return Iterated(tables);
  }();
  ASSERT_EQ(rows.size(), 1u);
  // The limited row shows the name as the constant writes it, with its
  // position in the full list.
  EXPECT_EQ(rows[0].at(u"TABLE_NAME"), u"Beta");
  // Position 1 is that of beta among alpha, beta and gamma, so limiting the walk does not renumber
  // the row.
  EXPECT_EQ(rows[0].at(u"TABLE_INDEX"), u"1");
  EXPECT_EQ(rows[0].at(u"COLUMNS"), u"2");
  EXPECT_EQ(tables->GetCache(), nullptr) << "a limited catalog is computed directly";

  TzdSqlDicTable* indices = Catalog(u"#INDICES");
  const std::vector<TRow> index = [&] {
    // With no alias set, the catalog's own name serves as the qualifier. The column may also stand
    // inside UPPER, and the constant 'GAMMA' then finds the table gamma.
    indices->TryToLimit(Select(u"UPPER(\"#INDICES\".TABLE_NAME) = 'GAMMA'"));
    return Iterated(indices);
  }();
  // Every table has the server's sequential index besides its own.
  EXPECT_EQ(Column(index, u"INDEX_NAME"), (std::vector<std::u16string>{u"Sequential Access Index", u"IX"}));
  // Limited, "#INDICES" numbers its one table 0, while gamma has position 2 in the full list. This
  // differs from "#TABLES", which keeps the full position.
  EXPECT_EQ(Column(index, u"TABLE_INDEX"), (std::vector<std::u16string>{u"0", u"0"}));
  EXPECT_EQ(Column(index, u"TABLE_NAME"), (std::vector<std::u16string>{u"GAMMA", u"GAMMA"}));

  EXPECT_EQ(Column(Rows(Catalog(u"#TABLES")), u"TABLE_INDEX"), (std::vector<std::u16string>{u"0", u"1", u"2"}));
  // Unlimited, "#INDICES" counts positions in the full list too.
  EXPECT_EQ(Column(Rows(Catalog(u"#INDICES")), u"TABLE_INDEX"),
            (std::vector<std::u16string>{u"0", u"0", u"1", u"1", u"2", u"2"}));
}

TEST_F(CatalogLimitTest, ConditionsThatDoNotNameOneTableOfThisCatalogDoNotLimit) {
  // A limit may be taken only when the condition pins this catalog to one table name; in doubt the
  // walk delivers everything, since a row left out here could not be brought back by the
  // condition. Two different names joined by AND or OR, a negation, another comparison or a
  // percent sign therefore give all three tables. The same name in two spellings does limit, and
  // the sides may be swapped. A name no table has gives no rows.
  const std::vector<std::u16string> all{u"alpha", u"beta", u"gamma"};
  const struct {
    const char16_t* Condition;
    std::vector<std::u16string> Expected;
  } kCases[] = {
      {u"NOT c.TABLE_NAME = 'beta'", all},
      {u"c.TABLE_NAME = 'b%'", all},
      {u"c.TABLE_NAME = 'beta' AND c.TABLE_NAME = 'gamma'", all},
      {u"c.TABLE_NAME = 'beta' AND c.TABLE_NAME = 'BETA'", {u"beta"}},
      {u"c.TABLE_NAME = 'beta' OR c.TABLE_NAME = 'gamma'", all},
      {u"c.TABLE_NAME > 'beta'", all},
      {u"other.TABLE_NAME = 'beta'", all},
      {u"TABLE_NAME = 'beta'", all},  // unbound and unqualified: whose?
      {u"'gamma' = c.TABLE_NAME", {u"gamma"}},
      {u"c.TABLE_NAME = 'nothing'", {}},
  };
  for (const auto& c : kCases) {
    // Opens a new catalog for each case, so neither the limit nor the cache of the previous case
    // carries over.
    TzdSqlDicTable* catalog = Catalog(u"#FIELDS");
    catalog->SetAlias(u"c");
    std::vector<std::u16string> names = Limited(catalog, c.Condition);
    // "#FIELDS" gives a row per column, hence every table twice in a row: alpha, alpha, beta,
    // beta. Dropping neighbouring repeats leaves one name per table in walk order.
    names.erase(std::unique(names.begin(), names.end()), names.end());
    EXPECT_EQ(names, c.Expected) << std::string(zdUtf16ToUtf8(c.Condition));
  }
}

TEST_F(CatalogLimitTest, ColumnBoundToAnotherTableDoesNotLimit) {
  TzdSqlDicTable* tables = Catalog(u"#TABLES");
  TzdSqlDicTable* other = Catalog(u"#INDICES");
  // Unqualified and not yet bound, this column belongs to no table; the test binds it by hand to
  // see that the binding decides.
  TzdSqlSELECT* select = Select(u"TABLE_NAME = 'beta'");
  // Descends to the first comparison of the WHERE clause, and from its left side to the column
  // reference. Both casts are asserted, as another parse shape would give a null pointer.
  auto* comparison = dynamic_cast<TzdSqlCPSimple*>(
      select->GetCondExpWhere()->GetCondTerm(0)->GetCondFactor(0)->GetCondPrimary());
  ASSERT_NE(comparison, nullptr);
  auto* column = dynamic_cast<TzdSqlFacColumn*>(comparison->GetSimpleExp1()->GetTerm(0)->GetFactor(0));
  ASSERT_NE(column, nullptr);

  // The column has the right name but belongs to another catalog, so its constant says nothing
  // about the tables listed here.
  column->GetFieldRef()->SetField(other->FieldByName(u"TABLE_NAME"));
  tables->TryToLimit(select);
  // All three tables come back, which shows that the limit was declined although the name matches.
  EXPECT_EQ(Iterated(tables).size(), 3u);

  column->GetFieldRef()->SetField(tables->FieldByName(u"TABLE_NAME"));
  TzdSqlDicTable* fresh = Catalog(u"#TABLES");
  // Bound to a column of the very catalog that is to be limited, the same unqualified condition
  // now narrows the walk to beta. A fresh catalog is used because the earlier one has already been
  // iterated.
  column->GetFieldRef()->SetField(fresh->FieldByName(u"TABLE_NAME"));
  fresh->TryToLimit(select);
  EXPECT_EQ(Column(Iterated(fresh), u"TABLE_NAME"), (std::vector<std::u16string>{u"beta"}));
}

// ---------------------------------------------------------------------------
// The cache

TEST_F(CatalogLimitTest, CachedCatalogGivesTheRowsOfTheDirectWalk) {
  // Taken from a catalog of its own that is only stepped through, which serves as the reference
  // for the cached one.
  const std::vector<TRow> direct = Rows(Catalog(u"#FIELDS"));
  TzdSqlDicTable* cached = Catalog(u"#FIELDS");
  EXPECT_EQ(cached->DicIndexCount(), 0);
  // Iterating without a limit is what fills the cache, as the checks after it confirm.
  const std::vector<TRow> iterated = Iterated(cached);
  ASSERT_TRUE(cached->GetCached());
  EXPECT_TRUE(cached->GetIsTemp());
  // Both the content and the order have to match the direct walk: two rows for each of the three
  // tables.
  EXPECT_EQ(iterated, direct);
  // From here First and Next read from the cache, and they must still deliver the same rows.
  EXPECT_EQ(Rows(cached), direct);
  EXPECT_EQ(cached->GetRecordCount(), uint32_t(direct.size()));
  ASSERT_TRUE(cached->Last());
  EXPECT_EQ(Row(cached), direct.back());

  // Last on a catalog never iterated makes its cache on demand.
  TzdSqlDicTable* meta = Catalog(u"#META");
  ASSERT_TRUE(meta->Last());
  EXPECT_EQ(Row(meta).at(u"METATABLE_NAME"), u"#SERVER_SETTINGS");
  EXPECT_TRUE(meta->GetCached());
  // Blanking the row works on a cached catalog as well, so NULLs must not be replaced by the row
  // still held in the cache.
  meta->NullRecord();
  EXPECT_EQ(Row(meta).at(u"METATABLE_INDEX"), u"<null>");
}

// ---------------------------------------------------------------------------
// Constraints and schemas

class CatalogConstraintTest : public CatalogTest {
 protected:
  // A master B (K1, K2, K3, Other) keyed by PK over K1..K3, and A declaring
  // a foreign key "FK_A_B" on its (R1, R2, R3), and two CHECK constraints.
  void SetUp() override {
    CatalogTest::SetUp();
    if (HasFailure()) return;
    // B and its index PK are built before A, whose foreign key names both of them.
    Build(u"B", {{u"K1"}, {u"K2"}, {u"K3"}, {u"Other"}}, [](TzdDataDictionary& d) {
      AddIndex(d, u"PK", {0, 1, 2}, idNull);
      d.GetIndicesDescriptor()->SetDefaultIndex(d.GetIndexFromName(u"PK"));
    });
    // Id takes position 0, so R1, R2 and R3 are at 1, 2 and 3, the numbers the key's columns are
    // added with below.
    for (const char16_t* column : {u"Id", u"R1", u"R2", u"R3"})
      Defs.AddField(column, u"", zdtInt32, 0, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr, nullptr);
    // The fixture owns the key and hands CreateTable a plain pointer to it. TearDown releases it
    // before the base class shuts the units down.
    Key.reset(zdCreate<TzdSqlForeignKeyConstraint>());
    Key->Name = u"FK_A_B";
    Key->TableName = u"B";
    Key->IndexName = u"PK";
    // Two different actions are chosen so that a catalog that mixed up the update and delete rules
    // would be noticed.
    Key->UpdateAction = raRestrict;
    Key->DeleteAction = raCascade;
    for (int32_t column : {1, 2, 3}) Key->AddColumn(column, zdtInt32);
    TzdSqlCreateTableArgs args;
    args.TableName = u"A";
    args.FieldDef = &Defs;
    args.ForeignKeyConstraints.push_back(Key.get());
    // Each text is a name, an "@" and the clause. The first clause has spaces around it to be
    // trimmed; the second has nothing before the "@", so its name has to be generated.
    args.CheckConstraints = {u"PositiveId@  Id > 0  ", u"@R1 <> R2"};
    Proxy->CreateTable(&Owner, args);
  }
  void TearDown() override {
    Key.reset();
    CatalogTest::TearDown();
  }
  TzdSqlFieldDefList Defs;
  std::unique_ptr<TzdSqlForeignKeyConstraint, TzdFreeDeleter> Key;
};

TEST_F(CatalogConstraintTest, ForeignKeyIsListedOnceFromTheReferencedTablesWalk) {
  const std::vector<TRow> keys = Rows(Catalog(u"#FOREIGNKEY_CONSTRAINTS"));
  // Both tables hold a descriptor for this key, so a walk that took every descriptor would list it
  // twice.
  ASSERT_EQ(keys.size(), 1u);
  // The key is reported under A, the table that declares it, with B as the referenced side.
  EXPECT_EQ(keys[0].at(u"FK_CONSTRAINT_TABLE_NAME"), u"A");
  EXPECT_EQ(keys[0].at(u"FK_CONSTRAINT_NAME"), u"FK_A_B");
  EXPECT_EQ(keys[0].at(u"FK_CONSTRAINT_REFERENCES_TABLE_NAME"), u"B");
  EXPECT_EQ(keys[0].at(u"FK_CONSTRAINT_REFERENCES_CONSTRAINT_NAME"), u"PK");
  EXPECT_EQ(keys[0].at(u"FK_CONSTRAINT_UPDATE_RULE"), u"RESTRICT");
  EXPECT_EQ(keys[0].at(u"FK_CONSTRAINT_DELETE_RULE"), u"CASCADE");

  const std::vector<TRow> referencing = Rows(Catalog(u"#FOREIGNKEY_CONSTRAINTS_REFERENCING_COLUMNS"));
  EXPECT_EQ(Column(referencing, u"FK_CONSTRAINT_REFERENCING_COLUMNS_NAME"),
            (std::vector<std::u16string>{u"R1", u"R2", u"R3"}));
  // The numbers count the columns within the key from 0, not their positions 1 to 3 in table A.
  EXPECT_EQ(Column(referencing, u"FK_CONSTRAINT_REFERENCING_COLUMNS_INDEX"),
            (std::vector<std::u16string>{u"0", u"1", u"2"}));
  const std::vector<TRow> referenced = Rows(Catalog(u"#FOREIGNKEY_CONSTRAINTS_REFERENCED_COLUMNS"));
  // Listed in key order, so that the row with number 0 pairs R1 with K1, and so on.
  EXPECT_EQ(Column(referenced, u"FK_CONSTRAINT_REFERENCED_COLUMNS_NAME"),
            (std::vector<std::u16string>{u"K1", u"K2", u"K3"}));
  EXPECT_EQ(Column(referenced, u"FK_CONSTRAINT_NAME"), (std::vector<std::u16string>(3, u"FK_A_B")));

  // Both sides hold a referential-integrity descriptor.
  EXPECT_EQ(Column(Rows(Catalog(u"#REFERENCES")), u"REFERENCING_TABLE"), (std::vector<std::u16string>{u"A", u"B"}));
}

TEST_F(CatalogConstraintTest, CheckConstraintsWithTrimmedClauses) {
  const std::vector<TRow> checks = Rows(Catalog(u"#CHECK_CONSTRAINTS"));
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0].at(u"CHECK_CONSTRAINT_NAME"), u"PositiveId");
  // Neither the "@" nor the outer spaces survive: "  Id > 0  " comes back as "Id > 0".
  EXPECT_EQ(checks[0].at(u"CHECK_CONSTRAINT_CHECK_CLAUSE"), u"Id > 0");
  EXPECT_EQ(checks[0].at(u"CHECK_CONSTRAINT_TABLE_NAME"), u"A");
  // The clause was given without a name, and this is the generated one it is stored under.
  EXPECT_EQ(checks[1].at(u"CHECK_CONSTRAINT_NAME"), u"$SQL$DEFAULTCHECK1");
}

TEST_F(CatalogTest, SchemasAreASnapshotOfTheSessionsAliases) {
  std::vector<TzdAliasDescriptor> aliases;
  ASSERT_EQ(Session->AliasGetList(aliases), 0u);
  // The list is taken when the catalog is opened. The alias is added after this line but before
  // the first row is read, so a list made by First would contain it and fail.
  TzdSqlDicTable* schemas = Catalog(u"#SCHEMAS");
  ASSERT_EQ(Session->AliasAdd(u"LaterAlias", u"/db", false), 0u);
  const std::vector<TRow> rows = Rows(schemas);
  EXPECT_EQ(rows.size(), aliases.size());
  for (const TRow& row : rows) EXPECT_NE(row.at(u"SCHEMA_NAME"), u"LaterAlias");
  bool found = false;
  // A catalog opened afterwards takes a new snapshot and has the alias, which proves that the
  // alias was really added and not just missed above.
  for (const TRow& row : Rows(Catalog(u"#SCHEMAS"))) found = found || row.at(u"SCHEMA_NAME") == u"LaterAlias";
  EXPECT_TRUE(found);
}

// ---------------------------------------------------------------------------
// The environment

TEST_F(CatalogTest, CollationsAndCodePagesAreTheSystemLists) {
  const std::vector<TRow> collations = Rows(Catalog(u"#COLLATIONS"));
  ASSERT_EQ(collations.size(), size_t(zdSystemLocales().Count()));
  const TzdStringList& locales = zdSystemLocales();
  for (int i = 0; i < locales.Count(); ++i) {
    // Names are cut to 128 characters, so a longer system name must be compared by that much of
    // it.
    EXPECT_EQ(collations[size_t(i)].at(u"COLLATION_NAME"), locales.Get(i).substr(0, 128));
    // The locale's number is kept in the list's object slot in place of a pointer, so it is cast
    // back to an integer and never dereferenced.
    EXPECT_EQ(collations[size_t(i)].at(u"COLLATION_ID"),
              zdIntToStr(int32_t(reinterpret_cast<uintptr_t>(locales.GetObject(i)))));
  }
  const std::vector<TRow> pages = Rows(Catalog(u"#CODEPAGES"));
  ASSERT_EQ(pages.size(), size_t(zdSystemCodePages().Count()));
  // The catalog must keep the order of the system list, since the rows are compared by position.
  for (int i = 0; i < zdSystemCodePages().Count(); ++i)
    EXPECT_EQ(pages[size_t(i)].at(u"CODEPAGE_NAME"), zdSystemCodePages().Get(i));
}

TEST_F(CatalogTest, ServerSettingsAreASnapshotAndHideSecrets) {
  const std::vector<TRow> settings = Rows(Catalog(u"#SERVER_SETTINGS"));
  ASSERT_FALSE(settings.empty());
  bool hasMaxRam = false;
  // Looks for one known setting anywhere in the list; neither the order nor the full set of
  // settings is fixed here.
  for (const TRow& row : settings) hasMaxRam = hasMaxRam || row.at(u"Name") == u"MaxRAM";
  EXPECT_TRUE(hasMaxRam);
  for (const TRow& row : settings) EXPECT_NE(row.at(u"Component"), u"");

  // The list is filled by hand from here on, which tests the hiding of values without depending on
  // what the server has configured.
  TzdListConfiguration sink(nullptr);
  // Set before the values, because each is recorded under the component that is current at that
  // moment.
  sink.fCurrentComponent = u"Engine";
  sink.SetValue(u"SystemPassword", TzdVariant::UString(u"hunter2"));
  sink.SetValue(u"EncryptionKey", TzdVariant::UString(u"k"));
  sink.SetValue(u"MaxRAM", TzdVariant::Integer(8));
  sink.SetValue(u"MaxRAM", TzdVariant::Integer(9));
  // Four entries, not three: a name that is set twice is recorded twice instead of being
  // overwritten.
  ASSERT_EQ(sink.Count(), 4);
  // The value is already masked in the list itself, so what a catalog row shows from it cannot
  // contain the original text. MaxRAM, by contrast, keeps its number.
  EXPECT_EQ(sink.GetSetting(0)->GetDefaultValue().AsText(), u"***");
  EXPECT_EQ(sink.GetSetting(1)->GetDefaultValue().AsText(), u"***");
  EXPECT_EQ(sink.GetSetting(3)->GetDefaultValue().AsText(), u"9");
  // GetName gives the component the entry was recorded under, not the name passed to SetValue.
  EXPECT_EQ(sink.GetSetting(3)->GetName(), u"Engine");
}

// ---------------------------------------------------------------------------
// Routines

class CatalogRoutineTest : public CatalogTest {
 protected:
  // Stores a routine row of aKind whose node stream is a few bytes: the
  // catalogs read names, descriptions and sources only.
  void Store(TzdSqlPSMKind aKind, const std::u16string& aName, const std::u16string& aTarget = u"") {
    TzdSqlPSMDictionary* dictionary = Proxy->GetPsmDictionary();
    // The lock is held from before AddBegin until after AddEnd, so the routine is stored as one
    // step.
    dictionary->Lock();
    // AddBegin hands out the stream, the node bytes are written to it, and AddEnd takes it over by
    // move together with the texts. The stream must not be used after that.
    TzdSqlPSMStream stream = dictionary->AddBegin(aKind, aName);
    const uint8_t bytes[] = {1, 2, 3};
    stream->Write(bytes, sizeof bytes);
    dictionary->AddEnd(aKind, aName, aTarget, u"About " + aName, u"CREATE ... " + aName, std::move(stream), true);
    dictionary->Unlock();
  }
};

TEST_F(CatalogRoutineTest, RoutineListsShowNamesDescriptionsAndSources) {
  // Each catalog is read once while nothing is stored, so an empty list must work before the
  // reader of stored nodes is ever needed.
  EXPECT_TRUE(Rows(Catalog(u"#PROCEDURES")).empty());
  EXPECT_TRUE(Rows(Catalog(u"#PROCEDURE_ARGUMENTS")).empty());
  EXPECT_TRUE(Rows(Catalog(u"#FUNCTION_ARGUMENTS")).empty());
  Store(pkProcedure, u"P1");
  Store(pkProcedure, u"P2");
  Store(pkView, u"V1");
  Store(pkTrigger, u"T1", u"Target");
  // Nothing the user made is listed as a table.
  EXPECT_TRUE(Rows(Catalog(u"#TABLES")).empty());

  const std::vector<TRow> procedures = Rows(Catalog(u"#PROCEDURES"));
  EXPECT_EQ(Column(procedures, u"PROCEDURE_NAME"), (std::vector<std::u16string>{u"P1", u"P2"}));
  // The position counts within the kind, so P1 and P2 get 0 and 1 whatever else is stored.
  EXPECT_EQ(Column(procedures, u"PROCEDURE_INDEX"), (std::vector<std::u16string>{u"0", u"1"}));
  EXPECT_EQ(procedures[1].at(u"PROCEDURE_DESCRIPTION"), u"About P2");
  EXPECT_EQ(procedures[1].at(u"PROCEDURE_SOURCE"), u"CREATE ... P2");
  const std::vector<TRow> views = Rows(Catalog(u"#VIEWS"));
  ASSERT_EQ(views.size(), 1u);
  // A view is listed with the alias of its database as the schema.
  EXPECT_EQ(views[0].at(u"TABLE_SCHEMA"), Proxy->GetServerDatabase()->GetAlias());
  // No function was stored, so the procedures, the view and the trigger must not turn up here.
  EXPECT_TRUE(Rows(Catalog(u"#FUNCTIONS")).empty());

  // A routine dropped after First: empty description, no source.
  TzdSqlDicTable* list = Catalog(u"#PROCEDURES");
  // Stands on P1 before it is dropped. The texts are looked up when a column is read, not when the
  // row is reached, so the checks below meet a routine that no longer exists.
  ASSERT_TRUE(list->First());
  Proxy->GetPsmDictionary()->Lock();
  Proxy->GetPsmDictionary()->ProcedureDrop(u"P1");
  Proxy->GetPsmDictionary()->Unlock();
  EXPECT_EQ(Row(list).at(u"PROCEDURE_DESCRIPTION"), u"");
  EXPECT_EQ(Row(list).at(u"PROCEDURE_SOURCE"), u"<null>");

  // Each trigger row decodes the stored node, which these bytes are not.
  EXPECT_THROW(Catalog(u"#TRIGGERS")->First(), EzdBaseException);
  // The arguments are read from the stored node, which these bytes are
  // not.
  EXPECT_THROW(Catalog(u"#PROCEDURE_ARGUMENTS")->First(), EzdBaseException);
  // Without the routine unit's reader the message says what to do.
  const TzdSqlRoutineArgumentReader reader = zdSqlSetRoutineArgumentReader(nullptr);
  // With the reader taken away, moving to the first row has to be refused with a message rather
  // than attempted.
  try {
    Catalog(u"#PROCEDURE_ARGUMENTS")->First();
    ADD_FAILURE() << "no refusal";
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 12289);
    EXPECT_EQ(e.GetErrorString(),
              u"Loading a stored routine's arguments needs the SQL routines: start the SQL engine's units, then "
              u"read the catalog again");
  }
  // The setter returned the previous reader, and it is put back here because the reader is shared
  // by the process; later tests would otherwise get the refusal too.
  zdSqlSetRoutineArgumentReader(reader);
}

TEST_F(CatalogTest, AssembliesListTheFunctionStoringResolvers) {
  const std::vector<TRow> assemblies = Rows(Catalog(u"#ASSEMBLIES"));
  ASSERT_FALSE(assemblies.empty());
  EXPECT_EQ(assemblies[0].at(u"ASSEMBLY_TYPE"), u"Internal");
  // The row's position appears under the column name METATABLE_INDEX in this catalog.
  EXPECT_EQ(assemblies[0].at(u"METATABLE_INDEX"), u"0");
  const std::vector<TRow> functions = Rows(Catalog(u"#ASSEMBLYFUNCTIONS"));
  ASSERT_FALSE(functions.empty());
  bool upper = false;
  // Searches the whole list, so the test does not depend on where UPPER stands in it.
  for (const TRow& row : functions) upper = upper || row.at(u"ASSEMBLY_FUNCTION_NAME") == u"UPPER";
  EXPECT_TRUE(upper);
  // Functions are listed assembly by assembly, so the first function must belong to the first
  // assembly.
  EXPECT_EQ(functions[0].at(u"ASSEMBLY_NAME"), assemblies[0].at(u"ASSEMBLY_NAME"));
}

}  // namespace
