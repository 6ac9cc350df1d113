// The stored-routine dictionary over a real database: when its tables are
// made (only by a store, only on a writable database), what the questions
// answer without them, byte-exact Code, a failed node write, names without
// regard to case, triggers by target, the modes and the system password.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/core/zdsqlProxies_TableAlter.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "platform/os/zdosThread.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using zdtest::SqlRaised;
using zdtest::TSqlTestStatement;
using TProxyPtr = TzdSqlOwned<TzdSqlDatabaseProxy>;
using TNodePtr = TzdSqlOwned<TSqlTestStatement>;

// Each char of the key becomes one UTF-16 unit, which gives the same text as a UTF-8 conversion
// only while the key is plain ASCII.
std::u16string SystemPassword() {
  const std::string key = zdSqlSystemTablePassword().Get();
  return std::u16string(key.begin(), key.end());
}

// Holds the dictionary's lock for a scope, as callers do.
struct TLocked {
  // The destructor gives the lock back on every way out of the scope, also when an ASSERT_ returns
  // early or an exception passes through. A copy would unlock a second time, so pass it by
  // reference if at all.
  explicit TLocked(TzdSqlPSMDictionary* aDictionary) : Dictionary(aDictionary) { Dictionary->Lock(); }
  ~TLocked() { Dictionary->Unlock(); }
  TzdSqlPSMDictionary* Dictionary;
};

// Adds the SQL units, the test node class and a list of proxies to the table fixture. The tests
// work with bare dictionary pointers, which stay valid because their proxies live in Proxies until
// it is cleared.
class PSMDictionaryTest : public zdtest::TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    // Once the base set-up has recorded a failure, there is no point in starting the SQL units on
    // top of it.
    if (HasFailure()) return;
    zdStartupUnits(zdSqlUnits());
    // The tests store nodes of this class and read them back through Load, so the class has to be
    // registered while they run.
    RegisterSqlNodeClass(TSqlTestStatement::ClassInfo());
  }
  void TearDown() override {
    // The proxies go first, while the node class, the SQL units and the fixture's database they
    // were made over are still there. The rest is undone in the reverse order of SetUp.
    Proxies.clear();
    UnregisterSqlNodeClass(TSqlTestStatement::ClassInfo());
    zdShutdownUnits(zdSqlUnits());
    TableProxyFixture::TearDown();
  }

  // A null aDatabase stands for the fixture's own Database. The result belongs to Proxies, so
  // callers must not free it; later calls may grow the vector, but that moves only the owners and
  // leaves earlier results valid.
  TzdSqlDatabaseProxy* NewProxy(TzdSqlPSMDictionaryMode aMode, TzdServerDatabase* aDatabase = nullptr) {
    Proxies.emplace_back(zdCreate<TzdSqlDatabaseProxy>(u"", nullptr, aDatabase != nullptr ? aDatabase : Database, 0,
                                                       aMode));
    return Proxies.back().get();
  }
  TzdServerDatabase* ReadOnlyDatabase() {
    TzdAbstractDatabase* database = nullptr;
    EXPECT_EQ(Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadOnly, smShared, 0), 0u);
    // The handle joins the fixture's list of databases instead of being closed by the test that
    // asked for it.
    Databases.push_back(static_cast<TzdServerDatabase*>(database));
    return Databases.back();
  }
  std::vector<std::u16string> TableList() {
    TzdStringList list;
    EXPECT_EQ(Database->TableGetList(list), 0u);
    std::vector<std::u16string> names;
    for (int i = 0; i < list.Count(); ++i) names.push_back(list.Get(i));
    // Sorted, so that two snapshots compare equal whatever order the database lists its tables in.
    std::sort(names.begin(), names.end());
    return names;
  }
  // Asks the database itself and not a dictionary, so counting cannot make a dictionary open or
  // build a table. The result runs from 0 to the number of names in kzdSqlPSMTableNames.
  int32_t SystemTablesPresent() {
    int32_t count = 0;
    for (const char16_t* name : kzdSqlPSMTableNames) {
      bool exists = false;
      EXPECT_EQ(Database->TableExists(name, u"", exists, true), 0u);
      count += exists ? 1 : 0;
    }
    return count;
  }
  // Text is the one thing set on the node. The tests put a table name there, such as "Orders",
  // where they later ask which routine refers to that table.
  static TNodePtr Node(const std::u16string& aText) {
    TNodePtr node(zdCreate<TSqlTestStatement>(nullptr));
    node->Text = aText;
    return node;
  }
  // Gives the bytes the PSM writer makes of a node, as the reference to hold stored code against.
  // They are copied out because the stream's memory ends with this call.
  static std::vector<uint8_t> StreamOf(TzdSqlNode* aNode) {
    TzdMemoryStream stream;
    TzdSqlPSMWriter writer(stream);
    writer.WriteNode(aNode);
    const auto* bytes = static_cast<const uint8_t*>(stream.GetMemory());
    return std::vector<uint8_t>(bytes, bytes + stream.GetSize());
  }
  // Takes the whole content from the start of the memory, whatever the stream's current position
  // is, and leaves that position alone.
  static std::vector<uint8_t> Bytes(TzdMemoryStream& aStream) {
    const auto* bytes = static_cast<const uint8_t*>(aStream.GetMemory());
    return std::vector<uint8_t>(bytes, bytes + aStream.GetSize());
  }
  // Keeps the list's own order, so a comparison with the result checks the order too. Tests for
  // which the order is open sort it themselves.
  static std::vector<std::u16string> Names(const TzdSqlNameList& aList) {
    std::vector<std::u16string> names;
    for (int i = 0; i < aList->Count(); ++i) names.push_back(aList->Get(i));
    return names;
  }
  // Every question of the dictionary, for an unknown name: all must
  // answer as an empty dictionary.
  static void AskEverything(TzdSqlPSMDictionary* aDictionary) {
    // The lock is taken here, so callers come without it. The read-only test, for one, asks first
    // and locks afterwards.
    TLocked locked(aDictionary);
    std::u16string description, source, target, name;
    EXPECT_FALSE(aDictionary->FunctionExists(u"F"));
    EXPECT_FALSE(aDictionary->ProcedureExists(u"P"));
    EXPECT_FALSE(aDictionary->TriggerExists(u"T"));
    EXPECT_FALSE(aDictionary->ViewExists(u"V"));
    EXPECT_FALSE(aDictionary->QueryInfo(pkFunction, u"F", description, source));
    // Only the trigger question passes a target, since a trigger is the kind that is stored with
    // one.
    EXPECT_FALSE(aDictionary->QueryInfo(pkTrigger, u"T", description, source, &target));
    EXPECT_EQ(aDictionary->ProcedureList()->Count(), 0);
    EXPECT_EQ(aDictionary->FunctionList()->Count(), 0);
    EXPECT_EQ(aDictionary->ViewList()->Count(), 0);
    EXPECT_EQ(aDictionary->GetTriggerList()->Count(), 0);
    EXPECT_EQ(aDictionary->TriggerListByTarget(u"T1")->Count(), 0);
    EXPECT_FALSE(aDictionary->AnyProcedureRefersTo(u"T1", name));
    EXPECT_FALSE(aDictionary->AnyFunctionRefersTo(u"T1", name));
    EXPECT_FALSE(aDictionary->AnyTriggerRefersTo(u"T1", name));
    EXPECT_FALSE(aDictionary->AnyViewRefersTo(u"T1", u"A", name));
  }

  std::vector<TProxyPtr> Proxies;
};

TEST_F(PSMDictionaryTest, QuestionsOnAFreshDatabaseCreateNothingInAnyMode) {
  Build(u"T1", {{u"A", zdtInt32}});
  const std::vector<std::u16string> before = TableList();
  // Disabled mode is in the list on purpose: it refuses stores, loads and drops, but plain
  // questions must still answer as if the dictionary were empty.
  for (TzdSqlPSMDictionaryMode mode : {dmPersistant, dmTemporaryGlobal, dmTemporaryDatabase, dmDisabled}) {
    SCOPED_TRACE(int(mode));
    TzdSqlDatabaseProxy* proxy = NewProxy(mode);
    ASSERT_NE(proxy->GetPsmDictionary(), nullptr);
    EXPECT_EQ(proxy->GetPsmDictionary()->GetMode(), mode);
    AskEverything(proxy->GetPsmDictionary());
    // Opening a table through the proxy makes nothing either.
    std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter> table(
        proxy->TableByName(nullptr, u"", u"T1", u"", somReadOnly, true, u""));
    EXPECT_NE(table, nullptr);
  }
  // The full list would also show a table made under an unexpected name; the count then looks for
  // the known system names.
  EXPECT_EQ(TableList(), before);
  EXPECT_EQ(SystemTablesPresent(), 0);
}

TEST_F(PSMDictionaryTest, StoringAViewMakesTheFourTablesAndNamesIgnoreCase) {
  TzdSqlPSMDictionary* dictionary = NewProxy(dmPersistant)->GetPsmDictionary();
  TNodePtr view = Node(u"Orders");
  {
    TLocked locked(dictionary);
    dictionary->Store(pkView, u"V1", u"", u"All orders", u"CREATE VIEW V1 AS SELECT * FROM Orders", view.get());
  }
  // Storing a single view is enough to make the tables of all four kinds.
  EXPECT_EQ(SystemTablesPresent(), 4);
  TLocked locked(dictionary);
  EXPECT_TRUE(dictionary->ViewExists(u"v1"));
  // Names are kept per kind: V1 exists as a view, so the same name is still unknown as a function
  // or procedure.
  EXPECT_FALSE(dictionary->FunctionExists(u"v1"));
  EXPECT_FALSE(dictionary->ProcedureExists(u"V1"));
  // The list gives the name as it was stored, "V1", although the question above found it as "v1".
  EXPECT_EQ(Names(dictionary->ViewList()), std::vector<std::u16string>{u"V1"});
  std::u16string description, source;
  ASSERT_TRUE(dictionary->QueryInfo(pkView, u"V1", description, source));
  EXPECT_EQ(description, u"All orders");
  EXPECT_EQ(source, u"CREATE VIEW V1 AS SELECT * FROM Orders");
  std::u16string message;
  // A duplicate is refused as early as AddBegin, before any code is written. The message repeats
  // the name as the caller spelled it, "v1", not as it is stored.
  EXPECT_NE(SqlRaised([&] { dictionary->AddBegin(pkView, u"v1"); }, &message), 0u);
  EXPECT_EQ(message, u"Error in ViewAddBegin: View already exists: v1");
  EXPECT_NE(SqlRaised([&] { dictionary->AddBegin(pkProcedure, u""); }, &message), 0u);
  EXPECT_EQ(message, u"Procedure name cannot be blank");
  std::u16string name;
  // On a match the name of the referring view is handed back, here V1, whose node text is
  // "Orders".
  EXPECT_TRUE(dictionary->AnyViewRefersTo(u"Orders", name));
  EXPECT_EQ(name, u"V1");
  EXPECT_FALSE(dictionary->AnyViewRefersTo(u"Customers", name));
}

TEST_F(PSMDictionaryTest, AStoredViewLoadsWithIdenticalCodeInAnotherStatement) {
  TNodePtr view = Node(u"SELECT 1");
  // Taken before the store, so the expected bytes owe nothing to the dictionary.
  const std::vector<uint8_t> written = StreamOf(view.get());
  {
    TzdSqlPSMDictionary* dictionary = NewProxy(dmPersistant)->GetPsmDictionary();
    TLocked locked(dictionary);
    dictionary->Store(pkView, u"V", u"", u"", u"CREATE VIEW V ...", view.get());
  }
  // A second proxy brings a dictionary of its own, so the view has to come from the stored table
  // and not from the object that wrote it.
  TzdSqlPSMDictionary* other = NewProxy(dmPersistant)->GetPsmDictionary();
  TLocked locked(other);
  TzdSqlPSMStream stream = other->LoadBegin(pkView, u"v");
  // LoadBegin must hand the stream over at its start, ready to be read. Bytes would not notice a
  // wrong position, so it is checked separately.
  EXPECT_EQ(stream->GetPosition(), 0);
  EXPECT_EQ(Bytes(*stream), written);
  // The stream goes back to the dictionary by move and must not be used after this line.
  other->LoadEnd(pkView, std::move(stream));
  TzdSqlNodePtr loaded = other->Load(pkView, u"V", nullptr);
  EXPECT_TRUE(view->Equals(loaded.get()));
  std::u16string message;
  EXPECT_NE(SqlRaised([&] { other->LoadBegin(pkView, u"W"); }, &message), 0u);
  EXPECT_EQ(message, u"Error loading view W");
}

// A statement asks of one kind: only that kind's table is looked for and
// opened, the others when asked; a kind found missing is still built by a
// later store of the same dictionary.
TEST_F(PSMDictionaryTest, AQuestionOpensOnlyItsOwnKindsTable) {
  TNodePtr view = Node(u"SELECT 1");
  TzdSqlPSMDictionary* first = NewProxy(dmPersistant)->GetPsmDictionary();
  {
    TLocked locked(first);
    EXPECT_FALSE(first->FunctionExists(u"F"));
    // The question found no function table, so none is open. GetTable reports this as null.
    EXPECT_EQ(first->GetTable(pkFunction), nullptr);
    first->Store(pkView, u"V", u"", u"", u"CREATE VIEW V ...", view.get());
    EXPECT_TRUE(first->ViewExists(u"V"));
    // The function table was noted as absent above. This store must get past that note and use the
    // table, or the function would be lost to this dictionary.
    first->Store(pkFunction, u"F", u"", u"", u"CREATE FUNCTION F ...", view.get());
    EXPECT_TRUE(first->FunctionExists(u"f"));
  }
  EXPECT_EQ(SystemTablesPresent(), 4);
  TzdSqlPSMDictionary* other = NewProxy(dmPersistant)->GetPsmDictionary();
  TLocked locked(other);
  EXPECT_TRUE(other->FunctionExists(u"F"));
  EXPECT_NE(other->GetTable(pkFunction), nullptr);
  // GetTable itself opens nothing: asking it for the three other kinds gives null until a question
  // about each kind has been put.
  for (TzdSqlPSMKind kind : {pkProcedure, pkTrigger, pkView}) EXPECT_EQ(other->GetTable(kind), nullptr) << int(kind);
  // One question for each remaining kind, after which all four tables must be open. The answer may
  // be no: a table is opened even if it holds no such name.
  EXPECT_TRUE(other->ViewExists(u"v"));
  EXPECT_FALSE(other->ProcedureExists(u"V"));
  EXPECT_EQ(other->GetTriggerList()->Count(), 0);
  for (TzdSqlPSMKind kind : {pkProcedure, pkFunction, pkTrigger, pkView}) {
    EXPECT_NE(other->GetTable(kind), nullptr) << int(kind);
  }
}

// A kind's table found absent is known absent for the whole folder, but
// only until a table of the folder is built: a table built through any
// database of the folder, one opened after the absence was noted
// included, is seen by the next dictionary of every database.
TEST_F(PSMDictionaryTest, AnAbsentTableIsKnownPerFolderUntilTheFolderChanges) {
  TNodePtr function = Node(u"SELECT 1");
  // Each call makes a new proxy and dictionary, so an absence remembered from one call to the next
  // can only be kept outside the dictionary.
  const auto exists = [&](TzdServerDatabase* aDatabase) {
    TzdSqlPSMDictionary* dictionary = NewProxy(dmPersistant, aDatabase)->GetPsmDictionary();
    TLocked locked(dictionary);
    return dictionary->FunctionExists(u"f");
  };
  EXPECT_FALSE(exists(Database));
  // Opened after the first question noted the absence, so it covers a database that joins the
  // folder late.
  TzdServerDatabase* second = OpenDatabase(Session);
  EXPECT_FALSE(exists(second));
  {
    TzdSqlPSMDictionary* dictionary = NewProxy(dmPersistant, OpenDatabase(Session))->GetPsmDictionary();
    TLocked locked(dictionary);
    dictionary->Store(pkFunction, u"F", u"", u"", u"CREATE FUNCTION F ...", function.get());
  }
  // Two of these databases answered no before the store and the last is opened just now; none of
  // them is the one that stored the function. An outdated absence in any of them would show here.
  for (TzdServerDatabase* database : {Database, second, OpenDatabase(Session)}) EXPECT_TRUE(exists(database));
}

TEST_F(PSMDictionaryTest, AFailedNodeWriteStoresNothing) {
  TzdSqlPSMDictionary* dictionary = NewProxy(dmPersistant)->GetPsmDictionary();
  TLocked locked(dictionary);
  // The default code page cannot hold the text: the writer refuses it
  // half-way through the node.
  TNodePtr broken = Node(u"\u4E2D\u6587");
  EXPECT_NE(SqlRaised([&] { dictionary->Store(pkView, u"V", u"", u"", u"src", broken.get()); }), 0u);
  EXPECT_FALSE(dictionary->ViewExists(u"V"));
  // The write fails before any table is built, so a refused first store leaves the database as it
  // was.
  EXPECT_EQ(SystemTablesPresent(), 0);
  // An explicit incomplete end stores nothing either.
  TzdSqlPSMStream stream = dictionary->AddBegin(pkFunction, u"F");
  // One byte stands for code that was broken off. The false given to AddEnd below marks it
  // incomplete, so the byte must be dropped and no record made.
  stream->Write("x", 1);
  dictionary->AddEnd(pkFunction, u"F", u"", u"", u"", std::move(stream), false);
  EXPECT_FALSE(dictionary->FunctionExists(u"F"));
  // The name is free for a sound definition.
  TNodePtr sound = Node(u"ok");
  dictionary->Store(pkView, u"V", u"", u"", u"src", sound.get());
  TzdSqlNodePtr loaded = dictionary->Load(pkView, u"V", nullptr);
  EXPECT_TRUE(sound->Equals(loaded.get()));
}

TEST_F(PSMDictionaryTest, AReadOnlyDatabaseWithoutTablesAnswersNoneAndRefusesStores) {
  TzdSqlPSMDictionary* dictionary = NewProxy(dmPersistant, ReadOnlyDatabase())->GetPsmDictionary();
  AskEverything(dictionary);
  TLocked locked(dictionary);
  TNodePtr view = Node(u"x");
  std::u16string message;
  // Questions may treat missing tables as empty, but a store needs them and cannot build them
  // here, so it must raise an error instead of losing the view silently.
  EXPECT_EQ(SqlRaised([&] { dictionary->Store(pkView, u"V", u"", u"", u"", view.get()); }, &message), 10503u);
  EXPECT_EQ(message,
            u"One or more system tables can not be opened. Encrypted but no or wrong password, or check that file "
            u"access is not read only?");
  EXPECT_EQ(SystemTablesPresent(), 0);
}

TEST_F(PSMDictionaryTest, TheSystemPasswordNeverJoinsTheSessionsPasswords) {
  TzdSqlPSMDictionary* dictionary = NewProxy(dmPersistant)->GetPsmDictionary();
  {
    TLocked locked(dictionary);
    TNodePtr view = Node(u"x");
    dictionary->Store(pkView, u"V", u"", u"", u"", view.get());
    EXPECT_TRUE(dictionary->ViewExists(u"V"));
  }
  // The session cannot open the enciphered tables without the key: it
  // never gained it through the dictionary.
  TzdAbstractCursor* cursor = nullptr;
  // The dictionary has just used the tables with the system key. Opening one with an empty
  // password must still fail and leave the cursor null.
  EXPECT_NE(Database->CursorOpen(cursor, u"$SQL$VIEWS", u"", omReadOnly, smShared, 0, true), 0u);
  EXPECT_EQ(cursor, nullptr);
  // The same call with the key succeeds, which shows that the refusal above came from the password
  // and not from the name or the open mode.
  ASSERT_EQ(Database->CursorOpen(cursor, u"$SQL$VIEWS", SystemPassword(), omReadOnly, smShared, 0, true), 0u);
  cursor->Free();
}

TEST_F(PSMDictionaryTest, DisabledModeRefusesChangesAndLoads) {
  TzdSqlPSMDictionary* dictionary = NewProxy(dmDisabled)->GetPsmDictionary();
  TLocked locked(dictionary);
  TNodePtr view = Node(u"x");
  std::u16string message;
  EXPECT_EQ(SqlRaised([&] { dictionary->Store(pkView, u"V", u"", u"", u"", view.get()); }, &message), 12289u);
  EXPECT_EQ(message, u"PSM Dictionary mode has been set to dmDisabled");
  // Loading is refused with the same code as a change, where ViewExists would simply answer no.
  EXPECT_EQ(SqlRaised([&] { dictionary->LoadBegin(pkView, u"V"); }), 12289u);
  EXPECT_EQ(SqlRaised([&] { dictionary->Drop(pkView, u"V"); }), 12289u);
  EXPECT_EQ(SystemTablesPresent(), 0);
}

TEST_F(PSMDictionaryTest, DropsAndMissingNames) {
  TzdSqlPSMDictionary* dictionary = NewProxy(dmPersistant)->GetPsmDictionary();
  TLocked locked(dictionary);
  std::u16string message;
  // No tables yet: the kind's own message.
  EXPECT_NE(SqlRaised([&] { dictionary->FunctionDrop(u"F"); }, &message), 0u);
  EXPECT_EQ(message, u"No function table exists for this database");
  TNodePtr proc = Node(u"T1");
  dictionary->Store(pkProcedure, u"P1", u"", u"", u"", proc.get());
  // Storing the procedure also made the function table, so the same call now gets past the table
  // check and fails on the name.
  EXPECT_NE(SqlRaised([&] { dictionary->FunctionDrop(u"F"); }, &message), 0u);
  EXPECT_EQ(message, u"Procedure F was not found");
  dictionary->ProcedureDrop(u"p1");
  EXPECT_FALSE(dictionary->ProcedureExists(u"P1"));
}

TEST_F(PSMDictionaryTest, TriggersByTargetKeepTheNameIndex) {
  TzdSqlPSMDictionary* dictionary = NewProxy(dmPersistant)->GetPsmDictionary();
  TLocked locked(dictionary);
  TNodePtr a = Node(u"Orders"), b = Node(u"Orders"), c = Node(u"Lines");
  // TrB is stored before TrA, so a list in name order further down cannot be mere storage order.
  dictionary->Store(pkTrigger, u"TrB", u"Orders", u"", u"", b.get());
  // The target differs from TrB's only in case, and both must come back for "orders".
  dictionary->Store(pkTrigger, u"TrA", u"ORDERS", u"", u"", a.get());
  dictionary->Store(pkTrigger, u"TrC", u"Lines", u"", u"", c.get());
  // Equal targets come in the index's order of their records.
  std::vector<std::u16string> orders = Names(dictionary->TriggerListByTarget(u"orders"));
  std::sort(orders.begin(), orders.end());
  EXPECT_EQ(orders, (std::vector<std::u16string>{u"TrA", u"TrB"}));
  EXPECT_EQ(Names(dictionary->TriggerListByTarget(u"Nothing")), std::vector<std::u16string>{});
  // The search by target must leave the name index current again, as the questions by name that
  // follow work on this same table.
  EXPECT_EQ(dictionary->GetTable(pkTrigger)->GetCurIndex(), u"ixName");
  EXPECT_EQ(Names(dictionary->GetTriggerList()), (std::vector<std::u16string>{u"TrA", u"TrB", u"TrC"}));
  std::u16string description, source, target;
  ASSERT_TRUE(dictionary->QueryInfo(pkTrigger, u"trc", description, source, &target));
  EXPECT_EQ(target, u"Lines");
  std::u16string name;
  EXPECT_TRUE(dictionary->AnyTriggerRefersTo(u"Lines", name));
  EXPECT_EQ(name, u"TrC");
}

}  // namespace

namespace {

// Routine tables written by an older build held Name (and Target) as
// another text type: the first dictionary that opens them restructures
// those columns to the current type, once, keeping every row.
TEST_F(PSMDictionaryTest, OlderNameTypesAreUpgradedOnceKeepingTheRows) {
  // The restructure copies rows through the field mappers.
  zdStartupUnits(zdServerUnits());
  // The units stop in the reverse order of this start.
  zdStartupUnits(zdsdMappingUnits());
  struct TStop {
    // Runs also when an ASSERT_ ends the test early. Being declared before the other locals, it is
    // destroyed after them, so the lock and the task are gone before the units stop.
    ~TStop() {
      zdShutdownUnits(zdsdMappingUnits());
      zdShutdownUnits(zdServerUnits());
    }
  } stop;
  TzdSqlDictionaryCopy older;
  {
    TzdSqlPSMDictionary* dictionary = NewProxy(dmPersistant)->GetPsmDictionary();
    TLocked locked(dictionary);
    TNodePtr a = Node(u"Orders"), b = Node(u"Lines");
    dictionary->Store(pkTrigger, u"TrA", u"Orders", u"", u"", a.get());
    dictionary->Store(pkTrigger, u"TrB", u"Lines", u"", u"", b.get());
    // A copy is needed because the table's own dictionary goes away with its proxy, while the
    // restructure below still uses the layout.
    older = zdSqlCopyDictionary(*dictionary->GetTable(pkTrigger));
  }
  // Lets go of the proxy and the trigger table its dictionary holds open, so the restructure finds
  // it unused and the next dictionary has to open it anew.
  Proxies.clear();
  for (const char16_t* name : {u"Name", u"Target"}) {
    // Only the type of the two columns changes, to a short string of 64; their names stay, and so
    // the mapper can pair old and new fields by name.
    zdSqlChangeFieldType(*older, older->GetFieldsDescriptor()->GetFieldFromName(name), zdtShortString, 64, 0,
                         nullptr);
  }
  const std::u16string password = zdUtf8ToUtf16(zdSqlSystemTablePassword().Get());
  TzdDataDictionary current;
  ASSERT_EQ(Database->TableGetDictionary(u"$SQL$TRIGGERS", password, &current), 0u);
  TzdTableMapperDescriptor mapper;
  // The direction is from the layout on disk to the older one, so the rows written above are
  // carried into the older columns.
  mapper.MapAllTablesAndFieldsByName(current, *older, dlaFail);
  TzdAbstractTaskInfo* started = nullptr;
  ASSERT_EQ(Database->sdTableRestructure(u"$SQL$TRIGGERS", password, older.get(), &mapper, started), 0u);
  // A null task means there is nothing to wait for. Otherwise the test owns the task and polls it
  // until it is completed, since the table must not be opened before that.
  if (started != nullptr) {
    std::unique_ptr<TzdAbstractTaskInfo, TzdFreeDeleter> task(started);
    bool completed = false;
    TzdTaskStatus status;
    while (task->GetStatus(completed, status) == 0 && !completed) zdosSleep(1);
    ASSERT_EQ(status.tsErrorCode, 0u);
  }

  TzdSqlPSMDictionary* dictionary = NewProxy(dmPersistant)->GetPsmDictionary();
  TLocked locked(dictionary);
  // This question makes the new dictionary open the table, which is when the upgrade happens.
  // Without it, GetTable below would return null.
  EXPECT_EQ(Names(dictionary->TriggerListByTarget(u"orders")), std::vector<std::u16string>{u"TrA"});
  TzdSqlTableProxy* table = dictionary->GetTable(pkTrigger);
  ASSERT_NE(table, nullptr);
  // The real type is read from the table now open, so it shows the columns as they are after the
  // upgrade.
  EXPECT_EQ(table->FieldByName(u"Name")->GetRealType(), zdtNullString);
  EXPECT_EQ(table->FieldByName(u"Target")->GetRealType(), zdtNullString);
  // Both rows have come through the change to the older type and back, and the name index still
  // lists them in order.
  EXPECT_EQ(Names(dictionary->GetTriggerList()), (std::vector<std::u16string>{u"TrA", u"TrB"}));
}

}  // namespace
