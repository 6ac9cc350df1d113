// The database proxy's names, tables, other databases and dictionary
// cache.
#include <gtest/gtest.h>

#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

// A name is local to the proxy when exactly one # is followed by something other than another #,
// so "#x" is local while "#", "##TABLES" and "###x" are not. Catalog names are a subset of the
// local ones.
TEST(SqlProxyNames, HashNamesAreLocalCatalogNamesIgnoreCase) {
  struct TCase {
    std::u16string_view Name;
    bool Local;
    bool Meta;
  };
  // "#TABLES " with its trailing space is local but no catalog name, which pins the comparison to
  // the whole name without trimming. The mixed-case entries pin that letter case does not count.
  const TCase cases[] = {
      {u"#tables", true, true},   {u"#TaBlEs", true, true},       {u"#SERVER_SETTINGS", true, true},
      {u"#x", true, false},       {u"##TABLES", false, false},    {u"###x", false, false},
      {u"#", false, false},       {u"TABLES", false, false},      {u"", false, false},
      {u"#TABLES ", true, false}, {u"#Foreignkey_Constraints_Referenced_Columns", true, true},
  };
  for (const TCase& c : cases) {
    // Copying each UTF-16 unit into a char is enough here because the names in the table are plain
    // ASCII.
    SCOPED_TRACE(std::string(c.Name.begin(), c.Name.end()));
    EXPECT_EQ(zdSqlIsProxyLocalName(c.Name), c.Local);
    EXPECT_EQ(zdSqlIsMetaTableName(c.Name), c.Meta);
  }
  // These are fixed positions in the catalog list, so inserting or reordering catalog tables ahead
  // of them changes the expected numbers.
  EXPECT_EQ(zdSqlMetaTableIndex(u"#indexes"), 4);
  EXPECT_EQ(zdSqlMetaTableIndex(u"#Meta"), 0);
}

// Adds to the table fixture a second folder for another database, a maker of filled private
// tables, and a wrapper that turns a raised exception into its code and text.
class DatabaseProxyTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    // The alias "Second" and the path "/other" lead to this folder later. Disk is used before the
    // base set-up runs, so it has to be usable as soon as the fixture is constructed.
    Disk.AddDirectory("/other");
    TableProxyFixture::SetUp();
  }
  // A private temporary table "#t" of one Int32 column holding aValues.
  void MakeTemp(const std::u16string& aName, const std::vector<int32_t>& aValues) {
    // The ASSERT macros in this helper return from the helper alone. A test that calls it carries
    // on after such a failure, with the failure recorded.
    TzdDataDictionary dictionary;
    dictionary.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, false);
    TzdSqlAbstractCursor* cursor = Database->sadCreateResultSet(&dictionary, 0);
    ASSERT_NE(cursor, nullptr);
    // This enters the cursor under its name in the proxy's list of private tables. The proxy
    // opened next only serves to fill the rows, and dropping it leaves the entry in place.
    Proxy->MakeTempFromCursor(aName, cursor);
    TzdSqlTableProxy* table = Keep(Proxy->TableByName(nullptr, u"", aName, u"", somWriteShared, true, u""));
    for (int32_t v : aValues) ASSERT_EQ(PostRow(table, {TzdVariant::Integer(v)}), 0u);
    Drop(table);
  }
  // Gives the error code of an engine exception, or 0 when nothing was raised. aMessage is written
  // only on a raise, so a caller's string keeps its old content otherwise; exceptions of other
  // types pass through and fail the test.
  uint32_t Raised(const std::function<void()>& aCall, std::u16string* aMessage = nullptr) {
    try {
      aCall();
    } catch (EzdBaseException& e) {
      if (aMessage != nullptr) *aMessage = e.GetProcessedErrorString();
      return uint32_t(e.GetErrorCode());
    }
    return 0;
  }
};

TEST_F(DatabaseProxyTest, CatalogNamesAreReservedAndNeverPrivateTables) {
  EXPECT_TRUE(Proxy->TableExists(u"#tables", u""));
  // DeleteTableEx reports a refusal as its return value, while DeleteTable raises the same code. A
  // catalog name and a private name that does not exist get the same answer.
  EXPECT_EQ(Proxy->DeleteTableEx(u"#TABLES"), 10024u);
  EXPECT_EQ(Proxy->DeleteTableEx(u"#nothere"), 10024u);
  EXPECT_EQ(Raised([&] { Proxy->DeleteTable(u"#nothere"); }), 10024u);
  // A catalog name gives the catalog, never a temporary or server table.
  std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter> catalog(
      Proxy->TableByName(Proxy.get(), u"", u"#Tables", u"", somReadOnly, false, u""));
  // A local pointer owns this proxy instead of Keep, so it is freed when the test body ends,
  // before TearDown resets the database proxy it was made from.
  ASSERT_NE(catalog, nullptr);
  EXPECT_NE(catalog->FieldByName(u"TABLE_NAME"), nullptr);
}

TEST_F(DatabaseProxyTest, PrivateTableOpenedTwiceGivesTwoCursorsOverTheSameRows) {
  MakeTemp(u"#t", {1, 2, 3});
  EXPECT_TRUE(Proxy->TableExists(u"#T", u""));
  EXPECT_FALSE(Proxy->TableExists(u"#u", u""));
  // For a private name the sixth argument does not matter when the table is missing: the result is
  // nullptr even with true. A missing server table raises in that case, as the test of server
  // names shows.
  EXPECT_EQ(Proxy->TableByName(nullptr, u"", u"#u", u"", somReadOnly, true, u""), nullptr);

  // "#T" and "#t" reach the same entry, and the fourth argument becomes the alias of the returned
  // proxy, so each opening can carry its own.
  TzdSqlTableProxy* one = Keep(Proxy->TableByName(nullptr, u"", u"#T", u"x", somReadOnly, true, u""));
  TzdSqlTableProxy* two = Keep(Proxy->TableByName(nullptr, u"", u"#t", u"y", somReadOnly, true, u""));
  ASSERT_NE(one, nullptr);
  ASSERT_NE(two, nullptr);
  EXPECT_NE(one->GetCursor(), two->GetCursor());
  EXPECT_TRUE(one->GetIsTemp());
  EXPECT_EQ(one->GetAlias(), u"x");
  // The first proxy is put on row 1 before Column walks the second to its end. If the two shared a
  // position, the value read from the first afterwards would no longer be 1.
  ASSERT_TRUE(one->First());
  EXPECT_EQ(Column(two), (std::vector<int64_t>{1, 2, 3}));
  // The second cursor's walk leaves the first where it stood.
  EXPECT_EQ(one->FieldC(0)->GetValue(nullptr, false, zdtInt32, true).AsInt64(), 1);
  Drop(one);
  Drop(two);
  EXPECT_EQ(Proxy->GetTempTableCount(), 1);  // the proxies' duplicates leave the entry
  // Deleting by name is what removes the entry; freeing the proxies that were opened on it did
  // not.
  EXPECT_EQ(Proxy->DeleteTableEx(u"#T"), 0u);
  EXPECT_FALSE(Proxy->TableExists(u"#t", u""));
}

TEST_F(DatabaseProxyTest, ServerNamesIncludingDoubleAndTripleHashReachTheServer) {
  std::u16string message;
  // With false as the sixth argument a missing server table gives nullptr, and with true the same
  // call raises.
  EXPECT_EQ(Proxy->TableByName(nullptr, u"", u"missing", u"", somReadOnly, false, u""), nullptr);
  const uint32_t code =
      Raised([&] { Proxy->TableByName(nullptr, u"", u"missing", u"", somReadOnly, true, u""); }, &message);
  EXPECT_NE(code, 0u);
  // rfind with position 0 tests for a prefix, because the reason that follows comes from the
  // engine and is not compared.
  EXPECT_EQ(message.rfind(u"Unable to open cursor on table \"missing\". Reason: ", 0), 0u);
  // The processed error string is meant for display, so the marker the engine puts into its raw
  // messages must not appear in it.
  EXPECT_EQ(message.find(kzdOrgMarker), std::u16string::npos);

  // Only a single leading # makes a private name. These two are therefore built on the server, are
  // not flagged as temporary, and never enter the proxy's own list.
  for (const std::u16string name : {u"##g", u"###g"}) {
    Build(name, {{u"A"}});
    EXPECT_TRUE(Proxy->TableExists(name, u""));
    TzdSqlTableProxy* table = Keep(Proxy->TableByName(nullptr, u"", name, u"", somWriteShared, true, u""));
    EXPECT_FALSE(table->GetIsTemp());
    EXPECT_EQ(PostRow(table, {TzdVariant::Integer(7)}), 0u);
    // The proxy goes first so that its cursor is closed before the table is deleted, and so that
    // the cursor count at the end of the test can reach 0.
    Drop(table);
    EXPECT_EQ(Proxy->GetTempTableCount(), 0);
    EXPECT_EQ(Proxy->DeleteTableEx(name), 0u);
    EXPECT_FALSE(Proxy->TableExists(name, u""));
  }
  // Names that would leave the database's folder are the server's to
  // refuse: nothing is opened or made.
  for (const std::u16string name : {u"a/b", u"../b", u".."}) {
    EXPECT_NE(Raised([&] { Proxy->TableByName(nullptr, u"", name, u"", somReadOnly, true, u""); }), 0u);
    // The field list is valid on its own, which leaves the table name as the only reason for
    // CREATE to be refused.
    TzdSqlFieldDefList defs;
    defs.AddField(u"A", u"", zdtInt32, 0, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr, nullptr);
    TzdSqlCreateTableArgs args;
    args.TableName = name;
    args.FieldDef = &defs;
    std::u16string message;
    EXPECT_NE(Raised([&] { Proxy->CreateTable(nullptr, args); }, &message), 0u);
    // The failing name is appended to the error as it was given, for example " (Tablename: ../b)".
    EXPECT_NE(message.find(u" (Tablename: " + name + u")"), std::u16string::npos);
  }
  // The proxies opened above were dropped, so a count other than 0 would mean that a refused open
  // or create left a cursor behind.
  EXPECT_EQ(CursorCount(), 0);
}

TEST_F(DatabaseProxyTest, StatementsGetIndependentProxies) {
  TzdSqlDatabaseProxy* first = GetSqlDatabaseProxy(Database, 0, dmPersistant);
  TzdSqlDatabaseProxy* second = GetSqlDatabaseProxy(Database, 0, dmPersistant);
  ASSERT_NE(first, second);
  EXPECT_EQ(CursorCount(), 0);  // making a proxy opens nothing
  // The lambda is called on the spot, so its dictionary is already destroyed when
  // MakeTempFromCursor receives the cursor.
  first->MakeTempFromCursor(u"#p", [&] {
    TzdDataDictionary dictionary;
    dictionary.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, false);
    return Database->sadCreateResultSet(&dictionary, 0);
  }());
  // Private tables belong to one proxy even when two proxies stand over the same database. The
  // server table built below is visible to the second one.
  EXPECT_FALSE(second->TableExists(u"#p", u""));
  // Releasing takes the pointer by reference and sets it to null, which is what makes a repeated
  // release of the same variable harmless.
  ReleaseSqlDatabaseProxy(first);
  EXPECT_EQ(first, nullptr);
  Build(u"t", {{u"A"}});
  EXPECT_TRUE(second->TableExists(u"t", u""));
  ReleaseSqlDatabaseProxy(second);
  ReleaseSqlDatabaseProxy(second);  // nothing the second time
  // The cursor behind "#p" went with the first proxy, although the table was never deleted by
  // name.
  EXPECT_EQ(CursorCount(), 0);
}


// Proxies share their locale's settings: each keeps its own locale's names
// and formats, with the fixed separators and date order whatever the
// locale, and a later proxy of another locale does not change an earlier one's.
TEST_F(DatabaseProxyTest, FormatSettingsKeepTheLocaleWithFixedSeparators) {
  constexpr int32_t kFrench = 0x040C;
  constexpr int32_t kEnglish = 0x0409;
  TzdSqlDatabaseProxy* french = GetSqlDatabaseProxy(Database, kFrench, dmPersistant);
  TzdSqlDatabaseProxy* english = GetSqlDatabaseProxy(Database, kEnglish, dmPersistant);
  // The second French proxy is requested after the English one, so settings that followed the most
  // recent locale would show up in it or in the first.
  TzdSqlDatabaseProxy* frenchAgain = GetSqlDatabaseProxy(Database, kFrench, dmPersistant);
  const TzdFormatSettings& frenchLocale = zdFormatSettingsForLocale(uint32_t(kFrench));
  const TzdFormatSettings& englishLocale = zdFormatSettingsForLocale(uint32_t(kEnglish));
  // A precondition for the comparisons below: if both locales had the same name for the first
  // month, mixing them up would go unnoticed.
  ASSERT_NE(frenchLocale.LongMonthNames[0], englishLocale.LongMonthNames[0]);
  struct TCase {
    TzdSqlDatabaseProxy* Proxy;
    const TzdFormatSettings* Locale;
  };
  for (const TCase& c : {TCase{french, &frenchLocale}, TCase{english, &englishLocale}, TCase{frenchAgain, &frenchLocale}}) {
    const TzdFormatSettings& settings = c.Proxy->GetFormatSettings();
    EXPECT_EQ(settings.DateSeparator, u'-');
    EXPECT_EQ(settings.ShortDateFormat, u"yyyy-mm-dd");
    EXPECT_EQ(settings.DecimalSeparator, u'.');
    EXPECT_EQ(settings.ThousandSeparator, u',');
    EXPECT_EQ(settings.LongMonthNames[0], c.Locale->LongMonthNames[0]);
    EXPECT_EQ(settings.LongDateFormat, c.Locale->LongDateFormat);
    EXPECT_EQ(settings.CurrencyString, c.Locale->CurrencyString);
  }
  // The locale's own settings keep their separators.
  EXPECT_EQ(frenchLocale.DecimalSeparator, u',');
  ReleaseSqlDatabaseProxy(french);
  ReleaseSqlDatabaseProxy(english);
  ReleaseSqlDatabaseProxy(frenchAgain);
}
TEST_F(DatabaseProxyTest, DictionaryCacheDoesNotCacheAMissingTable) {
  // Lookups need at least one reference on the cache. The count in this test runs 1 here, 2 after
  // the second AddRefDictCache, then 1 and 0 with the two releases.
  Proxy->AddRefDictCache();
  // The miss must not be remembered, or the table built next would stay invisible for as long as
  // the cache is in use.
  EXPECT_EQ(Proxy->GetDictionary(u"later"), nullptr);
  Build(u"later", {{u"A"}, {u"B", zdtWideString, 10}});
  TzdDataDictionary* dictionary = Proxy->GetDictionary(u"LATER");
  ASSERT_NE(dictionary, nullptr);
  EXPECT_EQ(dictionary->GetFieldsDescriptor()->GetFieldCount(), 2);
  EXPECT_EQ(Proxy->GetDictionary(u"later"), dictionary);  // cached
  Proxy->AddRefDictCache();
  Proxy->ReleaseDictCache();
  EXPECT_EQ(Proxy->GetDictionary(u"later"), dictionary);  // still in use
  Proxy->ReleaseDictCache();
  // With the count at 0 the cache is closed: both a lookup and a further release assert instead of
  // quietly reopening it or going below zero.
  EXPECT_THROW(Proxy->GetDictionary(u"later"), EzdAssertionFailed);
  EXPECT_THROW(Proxy->ReleaseDictCache(), EzdAssertionFailed);
}

TEST_F(DatabaseProxyTest, LastAutoincValueIsNullUntilAnInsertMadeOne) {
  // NULL keeps "no value yet" apart from a real number, so callers have to test for it before
  // reading an integer.
  EXPECT_TRUE(Proxy->LastAutoincValue().IsNull());
  // The value lives with the database: setting it there is seen through the proxy.
  Database->SetLastAutoInc(4);
  EXPECT_EQ(Proxy->LastAutoincValue().AsInt64(), 4);
  // The number has its top bit set. Read as signed 32 bits it would come back as -16 rather than
  // 4294967280.
  Proxy->SetLastAutoInc(0xFFFFFFF0u);  // unsigned 32 bits
  EXPECT_EQ(Proxy->LastAutoincValue().AsInt64(), 0xFFFFFFF0);
}

TEST_F(DatabaseProxyTest, ResultTablesWithAndWithoutAnIndex) {
  TzdSqlFieldDefList defs;
  // The eighth argument marks K as required, and the eleventh marks H in the next call as closed
  // to clients; both are checked on the built tables.
  defs.AddField(u"K", u"", zdtInt32, 0, 0, 0, 0, true, dtNull, TzdVariant(), false, nullptr, nullptr);
  defs.AddField(u"H", u"", zdtInt32, 0, 0, 0, 0, false, dtNull, TzdVariant(), true, nullptr, nullptr);
  TzdSqlTableProxy* plain = Keep(Proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));
  EXPECT_TRUE(plain->GetIsTemp());
  EXPECT_EQ(plain->GetName(), u"");
  EXPECT_EQ(plain->FieldCount(), 2);
  // A result table is temporary but has no name, so it does not enter the list of private tables
  // and cannot be found through it.
  EXPECT_EQ(Proxy->GetTempTableCount(), 0);
  TzdFieldsDescriptor* fields = plain->GetFieldsDescriptor();
  EXPECT_TRUE(fields->GetFieldDescriptor(1)->GetNoClientAccess());
  EXPECT_FALSE(fields->GetFieldDescriptor(0)->GetRequired());  // required only with an index

  TzdSqlSortArray columns{};
  // The sort array holds field numbers in key order and the 2 passed below says how many count, so
  // the key is H first, then K.
  columns[0] = 1;
  columns[1] = 0;
  TzdSqlTableProxy* indexed = Keep(Proxy->CreateTemporaryTableWithIndex(nullptr, defs, 2, columns, u"IX"));
  EXPECT_TRUE(indexed->GetFieldsDescriptor()->GetFieldDescriptor(0)->GetRequired());
  // The rows are (3, -3), (1, -1) and (2, -2). An index led by K would read 1, 2, 3, so the order
  // 3, 2, 1 shows that H leads.
  for (int32_t v : {3, 1, 2}) ASSERT_EQ(PostRow(indexed, {TzdVariant::Integer(v), TzdVariant::Integer(-v)}), 0u);
  indexed->SetIndex(u"IX");
  EXPECT_EQ(indexed->GetSegments(), 2);
  EXPECT_EQ(Column(indexed), (std::vector<int64_t>{3, 2, 1}));  // by H = -K ascending
}

TEST_F(DatabaseProxyTest, BulkCopyInsideASnapshotWritesOnlyTemporaryTables) {
  Build(u"p", {{u"A"}});
  TzdSqlTableProxy* persistent = OpenTable(u"p");
  TzdSqlFieldDefList defs;
  defs.AddField(u"A", u"", zdtInt32, 0, 0, 0, 0, false, dtNull, TzdVariant(), false, nullptr, nullptr);
  TzdSqlTableProxy* temporary = Keep(Proxy->CreateTemporaryTableWithoutIndex(nullptr, defs));

  ASSERT_EQ(Proxy->StartTransaction(true, false, false), 0u);  // snapshot
  // The list names the tables about to be written. The flag after it chooses how a refusal
  // arrives: true returns the code, false raises it, as the next call does.
  EXPECT_EQ(Proxy->StartTransaction({persistent}, true, true, false, false), 10763u);
  // One persistent table in the list is enough for the refusal, even beside a temporary one.
  EXPECT_EQ(Raised([&] { Proxy->StartTransaction({temporary, persistent}, false, true, false, false); }), 10763u);
  // The bulk copy's own form: a nested snapshot level in which the
  // temporary table may be written.
  EXPECT_EQ(Proxy->StartTransaction({nullptr}, true, true, false, false), 0u);
  EXPECT_EQ(PostRow(temporary, {TzdVariant::Integer(1)}), 0u);
  // The first commit closes the nested level and the second the outer snapshot. The final check
  // also shows that the two refused starts opened no level of their own.
  Proxy->Commit();
  Proxy->Commit();
  EXPECT_FALSE(Proxy->InTransaction());
}

TEST_F(DatabaseProxyTest, OtherDatabasesOpenOnlyByKnownAliasUnlessPathsAreAllowed) {
  ASSERT_EQ(Session->AliasAdd(u"Second", u"/other", true), 0u);
  // An empty name stands for the proxy's own database.
  EXPECT_EQ(Proxy->GetDatabase(u""), Proxy.get());
  // The baseline for the session's open databases: it must not move through questions or refusals,
  // and must be reached again after CleanUp.
  const int32_t databases = int32_t(Session->GetDatabases().size());
  EXPECT_TRUE(Proxy->IsDatabaseName(u"second"));
  EXPECT_FALSE(Proxy->IsDatabaseName(u"/other"));
  EXPECT_FALSE(Proxy->IsDatabaseName(u"Third"));
  EXPECT_EQ(int32_t(Session->GetDatabases().size()), databases);  // nothing opened to answer

  // SQL text naming a folder does not open it by default.
  EXPECT_NE(Raised([&] { Proxy->GetDatabase(u"/other"); }), 0u);
  EXPECT_EQ(int32_t(Session->GetDatabases().size()), databases);

  TzdSqlDatabaseProxy* second = Proxy->GetDatabase(u"SECOND");
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(Proxy->GetDatabase(u"second"), second);  // opened once
  EXPECT_TRUE(second->GetIsSecondary());
  // The secondary knows its own alias, so asking it for that name gives itself and not another
  // proxy over the same folder.
  EXPECT_EQ(second->GetDatabase(u"Second"), second);
  // The shared transaction context is what lets a transaction started on the main proxy cover the
  // secondary as well.
  EXPECT_EQ(second->GetServerDatabase()->GetTransContext(), Database->GetTransContext());
  EXPECT_TRUE(Proxy->IsDatabaseName(u"SECOND"));

  // A table there, reached through the alias.
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, false);
  ASSERT_EQ(second->GetServerDatabase()->TableBuild(false, u"o", u"", &dictionary, tsPersistent, false), 0u);
  EXPECT_FALSE(Proxy->TableExists(u"o", u""));
  TzdSqlTableProxy* other = Keep(Proxy->TableByName(nullptr, u"second", u"o", u"", somWriteShared, true, u""));
  EXPECT_EQ(other->GetDatabase(), second);
  // This proxy belongs to the secondary database, so it has to be freed before CleanUp releases
  // that database.
  Drop(other);

  // One transaction covers both databases.
  ASSERT_EQ(Proxy->StartTransaction(false, false, false), 0u);
  EXPECT_TRUE(second->InTransaction());
  Proxy->AbortTransaction();

  // After this call the pointer in second is no longer valid and must not be used; the database is
  // opened afresh below.
  Proxy->CleanUp();  // the other databases go after a batch
  EXPECT_EQ(Proxy->GetSecondaryCount(), 0);
  EXPECT_EQ(int32_t(Session->GetDatabases().size()), databases);

  // The option alone changes the answer: the same "/other" that was refused above now opens, and
  // the table built through the alias is found there.
  ASSERT_EQ(Database->OptionSet(u"ALLOWPATHDATABASES", u"1"), 0u);
  TzdSqlDatabaseProxy* byPath = Proxy->GetDatabase(u"/other");
  ASSERT_NE(byPath, nullptr);
  EXPECT_TRUE(byPath->TableExists(u"o", u""));
}

// CREATE TABLE through the proxy.
class CreateTableTest : public DatabaseProxyTest {
 protected:
  // Each call appends a column to the shared list, so the order of the calls fixes the column
  // numbers that index definitions refer to.
  void Field(const std::u16string& aName, TzdFieldType aType, int32_t aUnits = 0, TzdSqlDefaultType aDefault = dtNull,
             TzdVariant aValue = TzdVariant(), int32_t aIncStart = 0, int32_t aIncStep = 0) {
    Defs.AddField(aName, u"", aType, aUnits, 0, aIncStart, aIncStep, false, aDefault, aValue, false, nullptr, nullptr);
  }
  // The arguments point at the fixture's list and do not hold their own, so a change to Defs also
  // reaches arguments made earlier.
  TzdSqlCreateTableArgs Args(const std::u16string& aName) {
    TzdSqlCreateTableArgs args;
    args.TableName = aName;
    args.FieldDef = &Defs;
    return args;
  }
  // The dictionary the server keeps for aName.
  TzdDataDictionary* Stored(const std::u16string& aName) {
    // One dictionary is kept at a time. A second call frees the previous one, and with it the
    // descriptors a test took from it.
    Dictionary.reset(zdCreate<TzdDataDictionary>());
    EXPECT_EQ(Database->TableGetDictionary(aName, u"", Dictionary.get()), 0u);
    return Dictionary.get();
  }
  TzdSqlFieldDefList Defs;
  std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> Dictionary;
};

TEST_F(CreateTableTest, KeysAreNamedPerKindAndThePrimaryKeyIsTheDefault) {
  Field(u"A", zdtInt32);
  Field(u"B", zdtInt32);
  Field(u"C", zdtWideString, 10);
  TzdSqlCreateTableArgs args = Args(u"k");
  // unique (B), unique (C desc), duplicates (B, C), primary (A)
  args.Indexes = {0, 0, -1, 1, 0, -1, 0, 0, 2, 1, 1, -1, 1, 0, -1, 1, 0, 2, 0, -1, 0, 1, 3, 0, 0, -1};
  // A run in Indexes reads: duplicates mode, primary flag, position in this list or -1, then pairs
  // of column and descending flag up to a -1. The last run, 0, 1, 3, 0, 0, -1, is thus a unique
  // primary key named PK over A, ascending; 1, 0, -1, 1, 0, 2, 0, -1 is an unnamed key with
  // duplicates over B and C.
  args.ConstraintNames = {u"", u"", u"UC", u"PK"};
  Proxy->CreateTable(nullptr, args);
  TzdMainIndicesDescriptor* indices = Stored(u"k")->GetIndicesDescriptor();
  ASSERT_NE(indices, nullptr);
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < indices->GetIndexCount(); ++i) names.push_back(indices->GetIndexDescriptor(i)->GetName());
  // The number after # counts within a kind and starts at 0, so the primary key is #0 although it
  // is the fourth index.
  EXPECT_EQ(names, (std::vector<std::u16string>{u"$SQL$UNIQUE$INDEX#0", u"$SQL$UNIQUE$INDEX#1", u"$SQL$INDEX#0",
                                                u"$SQL$PRIMARYKEY$INDEX#0"}));
  // The default is chosen by kind, not by position: the primary key was given last and still
  // becomes the default.
  EXPECT_EQ(indices->GetDefaultIndex(), 3);
  // Constraint names as given; a unique key without one takes its index's,
  // a key with duplicates stays without.
  std::vector<std::u16string> constraints;
  for (int32_t i = 0; i < indices->GetIndexCount(); ++i)
    constraints.push_back(indices->GetIndexDescriptor(i)->GetConstraintName());
  EXPECT_EQ(constraints, (std::vector<std::u16string>{u"$SQL$UNIQUE$INDEX#0", u"UC", u"", u"PK"}));
  TzdIndexDescriptor* unique = indices->GetIndexDescriptor(1);
  EXPECT_EQ(unique->GetDups(), idNone);
  EXPECT_EQ(unique->GetDesc(), u"SQL generated key");
  auto* key = dynamic_cast<TzdCompKeyDescriptor*>(unique->GetKeyDescriptor());
  ASSERT_NE(key, nullptr);
  EXPECT_FALSE(key->ckdGetKeyField(0)->GetAscend());
  EXPECT_EQ(key->ckdGetKeyField(0)->GetNullBehaviour(), nbTop);
  EXPECT_EQ(indices->GetIndexDescriptor(2)->GetDups(), idAll);
}

TEST_F(CreateTableTest, RefusalsNameTheirCause) {
  Field(u"A", zdtInt32);
  Field(u"M", zdtBlobMemo);
  struct TCase {
    const char* Name;
    std::function<void(TzdSqlCreateTableArgs&)> Change;
    std::u16string Message;
  };
  // Each case spoils one part of otherwise valid arguments. The BLOB case does so with a key over
  // column 1, which is M.
  const TCase cases[] = {
      {"empty name", [](TzdSqlCreateTableArgs& a) { a.TableName.clear(); }, u"Invalid table name."},
      {"BLOB key", [](TzdSqlCreateTableArgs& a) { a.Indexes = {1, 0, -1, 1, 0, -1}; },
       u"Columns of large object type are not allowed in contexts where ordering is required: M."},
      {"locale", [](TzdSqlCreateTableArgs& a) { a.DefaultLocale = 0x7FFF; }, u"Invalid locale id:32767"},
      {"code page", [](TzdSqlCreateTableArgs& a) { a.DefaultCodepage = 4; }, u"Invalid code page id:4"},
      {"catalog name", [](TzdSqlCreateTableArgs& a) { a.TableName = u"#Tables"; },
       u"\"#Tables\" is a reserved table name"},
      {"catalog name in upper case", [](TzdSqlCreateTableArgs& a) { a.TableName = u"#TABLES"; },
       u"\"#TABLES\" is a reserved table name"},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TzdSqlCreateTableArgs args = Args(u"r");
    c.Change(args);
    std::u16string message;
    EXPECT_NE(Raised([&] { Proxy->CreateTable(nullptr, args); }, &message), 1u);
    EXPECT_NE(message.find(c.Message), std::u16string::npos) << std::string(message.begin(), message.end());
  }
  // Checked once after the loop: no refused attempt may leave a server table or a private one
  // behind.
  EXPECT_FALSE(Proxy->TableExists(u"r", u""));
  EXPECT_EQ(Proxy->GetTempTableCount(), 0);
}

TEST_F(CreateTableTest, LiteralDefaultsMustSuitTheirField) {
  Field(u"A", zdtInt32, 0, dtLiteral, TzdVariant::UString(u"x"));
  std::u16string message;
  // The returned code is not looked at; the message, which names the field, is what counts.
  Raised([&] { Proxy->CreateTable(nullptr, Args(u"d")); }, &message);
  EXPECT_NE(message.find(u"Type mismatch in DEFAULT expression for field \"A\""), std::u16string::npos);
  EXPECT_FALSE(Proxy->TableExists(u"d", u""));

  // The list survived the refused attempt, so correcting the default of field 0 in place is enough
  // for the same table to be built.
  Defs.GetField(0)->fdDefaultValue = TzdVariant::Integer(5);
  Field(u"S", zdtWideString, 5, dtLiteral, TzdVariant::UString(u"abc"));
  Field(u"N", zdtInt32, 0, dtLiteral, TzdVariant::Null());  // no default
  Field(u"G", zdtGuid, 0, dtNewGuid);
  Proxy->CreateTable(nullptr, Args(u"d"));
  TzdFieldsDescriptor* fields = Stored(u"d")->GetFieldsDescriptor();
  auto* a = dynamic_cast<TzdConstDefaultValueDescriptor*>(fields->GetFieldDescriptor(0)->GetDefaultValue());
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a->GetAsVariant().AsInt64(), 5);
  EXPECT_NE(dynamic_cast<TzdConstDefaultValueDescriptor*>(fields->GetFieldDescriptor(1)->GetDefaultValue()), nullptr);
  EXPECT_EQ(fields->GetFieldDescriptor(2)->GetDefaultValue(), nullptr);
  EXPECT_NE(dynamic_cast<TzdAutoGuidDefaultValueDescriptor*>(fields->GetFieldDescriptor(3)->GetDefaultValue()),
            nullptr);
}

TEST_F(CreateTableTest, AutoIncStartAndStepOfOneAddNoDescriptor) {
  Field(u"ID", zdtAutoInc, 0, dtNull, TzdVariant(), 1, 1);
  Proxy->CreateTable(nullptr, Args(u"plain"));
  // The cast also gives nullptr when there is no descriptor at all, so this accepts either none or
  // a plain one.
  EXPECT_EQ(dynamic_cast<TzdAdvAutoIncDescriptor*>(Stored(u"plain")->GetAutoIncDescriptor()), nullptr);
  Defs.GetField(0)->fdIncStart = 100;
  Defs.GetField(0)->fdIncStep = 5;
  Proxy->CreateTable(nullptr, Args(u"stepped"));
  auto* autoInc = dynamic_cast<TzdAdvAutoIncDescriptor*>(Stored(u"stepped")->GetAutoIncDescriptor());
  ASSERT_NE(autoInc, nullptr);
  EXPECT_EQ(autoInc->GetInitialValue(), 100u);
  EXPECT_EQ(autoInc->GetStep(), 5u);
}

TEST_F(CreateTableTest, CheckEntriesAreNamedAndWorded) {
  Field(u"A", zdtInt32);
  TzdSqlCreateTableArgs args = Args(u"c");
  // An entry is a name, an @ and the condition. With nothing before the @ the name is generated
  // from the entry's position, here 0; "Small@A < 10" gives the name Small and the condition A <
  // 10.
  args.CheckConstraints = {u"@A > 0", u"Small@A < 10"};
  Proxy->CreateTable(nullptr, args);
  TzdFieldsValidationsDescriptor* validations = Stored(u"c")->GetFieldsDescriptor()->GetValidations();
  ASSERT_NE(validations, nullptr);
  ASSERT_EQ(validations->GetValidationCount(), 2);
  auto* first = dynamic_cast<TzdSqlCheckValidationDescriptor*>(validations->GetValidationDescriptor(0));
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->GetName(), u"$SQL$DEFAULTCHECK0");
  EXPECT_EQ(first->GetConstraint(), u"A > 0");
  EXPECT_EQ(first->GetErrorMessage(), u"CHECK CONSTRAINT \"A > 0\" failed");
  EXPECT_EQ(validations->GetValidationDescriptor(1)->GetName(), u"Small");
}

// A CHECK text is spliced into SQL whenever it is evaluated: a second
// statement or set term in it is refused before the table exists.
TEST_F(CreateTableTest, CheckTextsThatAreNoSingleConditionAreRefused) {
  Field(u"A", zdtInt32);
  for (const char16_t* text : {u"A > 0; DELETE FROM t", u"A > 0 UNION SELECT * FROM t"}) {
    TzdSqlCreateTableArgs args = Args(u"bad");
    args.CheckConstraints = {std::u16string(u"@") + text};
    try {
      Proxy->CreateTable(nullptr, args);
      // Reached only if CREATE went through. An exception of another type is not caught here and
      // fails the test as well.
      ADD_FAILURE() << "accepted";
    } catch (const EzdInternalSQLException& e) {
      EXPECT_EQ(e.GetErrorString(), u"The statement \"" + std::u16string(text) +
                                        u"\" cannot be used as a stand-alone SQL filter statement");
    }
    EXPECT_FALSE(Proxy->TableExists(u"bad", u""));
  }
}

TEST_F(CreateTableTest, PrivateTablesAreTheProxysOwnAndNamesStayUnique) {
  Field(u"A", zdtInt32);
  Proxy->CreateTable(nullptr, Args(u"#mine"));
  EXPECT_TRUE(Proxy->TableExists(u"#MINE", u""));
  EXPECT_EQ(Proxy->GetTempTableCount(), 1);
  std::u16string message;
  // "#Mine" collides with "#mine" because private names ignore case, and the message repeats the
  // name as the second caller wrote it.
  Raised([&] { Proxy->CreateTable(nullptr, Args(u"#Mine")); }, &message);
  EXPECT_NE(message.find(u"Temporary table \"#Mine\" already exists"), std::u16string::npos);
}

}  // namespace
