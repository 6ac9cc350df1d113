// The SQL engine component and its statements, driven through the server:
// an embedded engine with the SQL engine, a session and a database on an
// in-memory folder, statements allocated by the database and run through
// the server statement's operations. Batches are SQL text; where the
// grammar has no statement that shows a behaviour yet, a probe statement
// is appended to the parsed batch (TProbeStatement::ParseText).
#include "engine/sql/entry/zdsqlEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/entry/zdsrSystemStorage.h"
#include "engine/sql/statements/zdsqlPSM.h"
#include "tests/engine/server/zdsrTableCursorTestSupport.h"

namespace {

using namespace zdtest;

// What the probe does when it runs.
enum class TProbeMode { None, Rows, Fail, Cursor, CursorThenFail };

// The server allocates the statements, so a test cannot hand them arguments; it talks to the probe
// through this one global. Mode, Logging, Markers, Local and ProbeFirst are read when a text is
// parsed, and Mode is read again at each execution, which lets a test change the outcome of an
// already prepared statement. The other fields are what the probe reports back.
struct TProbeConfig {
  TProbeMode Mode = TProbeMode::None;
  bool Logging = false;
  // Given to the root block as its parameter count whatever the text holds, so a text without any
  // marker can still be used to test parameters.
  int32_t Markers = 0;
  std::u16string Local;      // a DECLAREd local put in front of the probe
  bool ProbeFirst = false;   // the probe before the parsed statements
  // Overwritten by each Bind of the probe, so it tells about the latest binding only.
  bool SessionHadSecret = false;
  // Grows with every execution until a test clears it; SetUp starts each test with a fresh
  // configuration.
  std::vector<std::u16string> LocalsSeen;
  // The thread's crash context while the probe ran (empty: none).
  std::vector<TzdExceptionHookInfo> HooksSeen;
};
TProbeConfig gProbe;

// Whether aSession holds aPassword.
bool SessionHolds(TzdAbstractSession* aSession, const std::u16string& aPassword) {
  // The cast is unchecked, so aSession must be a TzdServerSession, as the sessions of these tests
  // are.
  TzdPasswordList list;
  static_cast<TzdServerSession*>(aSession)->ssBuildPasswords(u"", u"", list, u"");
  return list.Contains(aPassword);
}

// A statement node without SQL text of its own. Bind and Execute write what they observe into
// gProbe, and Execute then ends in the way gProbe.Mode asks for. The other operations do the least
// a block needs from its statements.
class TProbe : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TProbe, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;
  // The tests that count log lines look for this text, as in "Executing PROBE;".
  std::u16string ToString() override { return u"PROBE"; }
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) override { aCallback(this, aUserData); }
  bool Simplify() override { return false; }
  void Unbind() override {}
  // Runs when the block is bound and notes whether the session already holds the password at that
  // moment. This is how a test tells a password set before binding from one set after it.
  void Bind(bool, TzdSqlContext*) override {
    gProbe.SessionHadSecret = SessionHolds(GetDatabase()->GetServerDatabase()->GetSession(), u"sekret");
  }
  // Everything observed is recorded before the switch on the mode, so a run that throws leaves the
  // same traces as one that passes. The counters differ between modes (5 and 3 for Rows, 2 read
  // for Cursor), so a reply shows which branch produced it.
  uint32_t Execute(TzdSqlContext* aContext, bool& aLive, TzdAbstractCursor*& aCursor, int64_t& aRead,
                   int64_t& aAffected) override {
    // Only these two names are tried, in this order, and a name is added once for each run that
    // finds it.
    for (const char16_t* name : {u"a", u"b"}) {
      TzdSqlParmDef* def = nullptr;
      if (aContext->LookUpLocal(name, def) != nullptr) gProbe.LocalsSeen.push_back(name);
    }
    // The line holds the password on purpose: the tests then check that it is masked wherever log
    // lines come out.
    GetParentBlock()->LogNormal(u"probe ran with 'sekret'");
    TzdExceptionHookInfo hook;
    if (zdGetThreadExceptionHookInfo(hook)) gProbe.HooksSeen.push_back(hook);
    switch (gProbe.Mode) {
      case TProbeMode::Rows:
        aRead = 5;
        aAffected = 3;
        return 0;
      case TProbeMode::Fail:
        throw EzdSqlException(10400, u"The probe failed near 'sekret'");
      case TProbeMode::Cursor:
      case TProbeMode::CursorThenFail: {
        TzdAbstractCursor* cursor = nullptr;
        zdRaiseOnError(GetDatabase()->GetServerDatabase()->CursorOpen(cursor, u"T", u"", omReadOnly, smShared, 0,
                                                                      false));
        // Handed to the caller before the possible throw below, so in CursorThenFail the caller
        // already holds an open cursor and is the one that has to free it.
        aCursor = cursor;
        aLive = false;
        aRead = 2;
        if (gProbe.Mode == TProbeMode::CursorThenFail) throw EzdSqlException(10401, u"Failed after the cursor");
        return 0;
      }
      case TProbeMode::None:
        break;
    }
    return 0;
  }
};

// A DECLARE whose other operations are not the concern here.
class TProbeDeclare : public TzdSqlDECLAREStatement {
 public:
  ZD_DECLARE_CLASS(TProbeDeclare, TzdSqlDECLAREStatement)
  using TzdSqlDECLAREStatement::TzdSqlDECLAREStatement;
  std::u16string ToString() override { return u"DECLARE"; }
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) override { aCallback(this, aUserData); }
  bool Simplify() override { return false; }
  void Unbind() override {}
  void Bind(bool, TzdSqlContext*) override {}
  uint32_t Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) override { return 0; }
};

class TProbeStatement : public TzdSqlStatement {
 public:
  ZD_CLASS_NAME(TProbeStatement)
  using TzdSqlStatement::TzdSqlStatement;

 protected:
  // Called when a statement is prepared. The real parser builds the block first; then the local,
  // the probe and the settings from gProbe are worked into it. With Mode None no probe is added
  // and the parsed statements run alone.
  TzdSqlPreparedText ParseText(const std::u16string& aText) override {
    TzdSqlPreparedText prepared = TzdSqlStatement::ParseText(aText);
    TzdSqlBlock* root = prepared.Root.get();
    if (!gProbe.Local.empty()) {
      // Added ahead of the probe, so that the probe, when appended below, finds the local declared
      // by an earlier statement of the same block.
      auto* declare = zdCreate<TProbeDeclare>(root);
      TzdSqlLocalDef local;
      local.Name = gProbe.Local;
      local.Type.DataType = zdtInt32;
      declare->FLocals.push_back(local);
      root->AddStatement(declare);
    }
    if (gProbe.Mode != TProbeMode::None) {
      TzdSqlOwned<TzdSqlRootNode> probe(zdCreate<TProbe>(root));
      if (gProbe.ProbeFirst) {
        // A statement can only be appended, so putting the probe first takes a new block: the
        // probe goes in, then a clone of each parsed statement in its old order. A declared local
        // is cloned along with them and so ends up behind the probe.
        TzdSqlOwned<TzdSqlBlock> reordered(zdCreate<TzdSqlBlock>(nullptr));
        // A node is given its parent when it is created. The probe made above belongs to the old
        // root, so it is replaced by one made for the new block.
        probe.reset(zdCreate<TProbe>(reordered.get()));
        reordered->AddStatement(std::move(probe));
        for (int32_t i = 0; i < root->GetStatementCount(); ++i) {
          reordered->AddStatement(root->GetStatement(i)->Clone(reordered.get()).release()->AsRootNode());
        }
        prepared.Root = std::move(reordered);
        // The pointer must be taken again, because the settings below have to reach the block that
        // prepared now holds and not the one it replaced.
        root = prepared.Root.get();
      } else {
        root->AddStatement(std::move(probe));
      }
    }
    // Set last, on whichever block is returned, and in place of the count the parser found. A test
    // that runs a call with two parameters must therefore set Markers to 2 itself.
    root->SetParmCount(gProbe.Markers);
    root->SetLogging(gProbe.Logging);
    return prepared;
  }
};

// Replaces only the allocation of statements, so a database that asks its server for a statement
// gets one with the probe's ParseText. The rest is the real engine.
class TProbeSqlEngine : public TzdSqlEngine {
 public:
  ZD_DECLARE_CLASS(TProbeSqlEngine, TzdSqlEngine)
  using TzdSqlEngine::TzdSqlEngine;
  uint32_t StatementAlloc(TzdSqlAbstractDatabase* aDatabase, TzdAbstractStatement*& aStatement,
                          uint32_t aTimeout) override {
    // The null database that the base method refuses with 9986 is not checked for here; the test
    // of that refusal calls the base method by its qualified name.
    aStatement = zdCreate<TProbeStatement>(this, aDatabase, aTimeout);
    return 0;
  }
};

// Keeps the messages written as single strings, in order, so a test can search them for text that
// must or must not be there. Blocks and string lists are dropped, as are priority and the other
// arguments.
class TMemoryLog : public TzdBaseLog {
 public:
  ZD_DECLARE_CLASS(TMemoryLog, TzdBaseLog)
  explicit TMemoryLog(TzdCoreComponent* aOwner) : TzdBaseLog(aOwner) {}
  using TzdBaseLog::WriteString;
  void WriteBlock(const std::u16string&, const void*, int32_t, uint32_t, TzdLogPriority, const std::u16string&, double,
                  int32_t) override {}
  void WriteString(const std::u16string& aMsg, uint32_t, TzdLogPriority, const std::u16string&, double,
                   int32_t) override {
    Msgs.push_back(aMsg);
  }
  void WriteStrings(const TzdStringList&, uint32_t, TzdLogPriority, const std::u16string&, double, int32_t) override {}
  std::vector<std::u16string> Msgs;
};

bool Has(const std::u16string& aText, const std::u16string& aPart) { return aText.find(aPart) != std::u16string::npos; }

// Puts a TProbeSqlEngine and a memory log into the server that the base fixture runs. SetUp leaves
// Database open on Session for the tests, Alloc and Run drive statements through it, and LogRows
// reads the statement log back through ordinary cursors.
class SqlEngineTest : public ClientCursorFixture {
 protected:
  void SetUp() override {
    // The folder must exist before a test sends the statement log there, and LogRows opens it as a
    // database.
    Disk.AddDirectory("/log");
    ClientCursorFixture::SetUp();
    gProbe = TProbeConfig();
    // Every unit the application starts: data definitions store the
    // server's descriptors (referential integrity, mappers).
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnits(zdSqlUnits());
    Sql.reset(zdCreate<TProbeSqlEngine>(nullptr));
    Log.reset(zdCreate<TMemoryLog>(nullptr));
    Log->SetEnabled(true);
    Sql->SetEventLog(Log.get());
    Sql->SetEventLogEnabled(true);
    // The databases opened by the base fixture are freed before the restart, and the list is
    // emptied so that TearDown does not free them a second time. Database is then opened again on
    // the restarted server.
    for (TzdServerDatabase* database : Databases) zdFree(database);
    Databases.clear();
    Restart([&] { Engine->SetSqlEngine(Sql.get()); });
    Database = OpenDatabase(Session);
  }
  void TearDown() override {
    // Cursors go before the databases they were opened on, the newest first, and the databases
    // before the engine stops.
    for (auto it = Cursors.rbegin(); it != Cursors.rend(); ++it) (*it)->Free();
    Cursors.clear();
    for (TzdServerDatabase* database : Databases) zdFree(database);
    Databases.clear();
    Engine->SetActive(false);
    Session = nullptr;
    // The server holds only a plain pointer to the SQL engine, and the SQL engine one to the log.
    // So the server lets go first, then Sql is destroyed, then Log. The units are shut down
    // afterwards in the reverse of their starting order.
    Engine->SetSqlEngine(nullptr);
    Sql.reset();
    Log.reset();
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    ClientCursorFixture::TearDown();
  }
  // Uses the fixture's database unless another is given. The result is null when the allocated
  // object is no SQL statement. Tests may leave the statement unfreed, because stopping the server
  // lets its statements go.
  TzdSqlStatement* Alloc(TzdAbstractDatabase* aDatabase = nullptr) {
    TzdAbstractStatement* statement = nullptr;
    EXPECT_EQ((aDatabase != nullptr ? aDatabase : Database)->StatementAlloc(statement, 0), 0u);
    return dynamic_cast<TzdSqlStatement*>(statement);
  }
  // Prepares and runs aText: the execution's code; aReply its stream.
  uint32_t Run(TzdSqlStatement* aStatement, const std::u16string& aText, TzdMemoryStream& aReply,
               TzdAbstractCursor** aCursor = nullptr) {
    TzdMemoryStream prepare;
    // Prepare has its own stream, so its error text does not end up in aReply. When it fails, the
    // test is marked as failed, its code is returned and nothing is executed.
    const uint32_t prepared = aStatement->Prepare(stQuery, aText, &prepare);
    EXPECT_EQ(prepared, 0u) << zdUtf16ToUtf8(prepare.GetSize() > 0 ? zdSqlReadErrorStream(prepare) : u"");
    if (prepared != 0) return prepared;
    TzdAbstractCursor* cursor = nullptr;
    const uint32_t code = aStatement->Exec(cursor, omReadOnly, &aReply);
    // A caller that passes aCursor takes over the cursor and must free it, and gets null when
    // there was none. Otherwise the cursor is freed here.
    if (aCursor != nullptr) {
      *aCursor = cursor;
    } else if (cursor != nullptr) {
      cursor->Free();
    }
    return code;
  }
  // Makes table T with the single integer field A. The probe's cursor modes open T by name, so a
  // test must call this before it runs them.
  void BuildTable() {
    TzdDataDictionary dictionary;
    dictionary.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, false);
    ASSERT_EQ(Database->TableBuild(false, u"T", u"", &dictionary, tsPersistent, false), 0u);
  }
  // The rows of the statement log as "Finished|ErrorCode|Query|ErrorString".
  std::vector<std::u16string> LogRows() {
    // The log is read through a separate database on the log folder, opened read-only and freed at
    // the end, so that it leaves nothing in the fixture's lists.
    TzdAbstractDatabase* database = nullptr;
    EXPECT_EQ(Session->DatabaseOpen(database, u"Path", u"/log", nullptr, omReadOnly, smShared, 0), 0u);
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(database->CursorOpen(cursor, u"QueryLog", u"", omReadOnly, smShared, 0, true), 0u);
    std::vector<std::u16string> rows;
    if (cursor != nullptr) {
      auto* table = zdCreate<TzdsdCursorWrapper>(cursor, u"QueryLog", true);
      for (; !table->Eof(); table->Next()) {
        // AliasName follows as a fifth part, which is why the tests compare only how a row starts.
        rows.push_back(table->GetFieldByName(u"Finished").AsText() + u"|" +
                       table->GetFieldByName(u"ErrorCode").AsText() + u"|" + table->GetBlob(u"Query") + u"|" +
                       table->GetBlob(u"ErrorString") + u"|" + table->GetFieldByName(u"AliasName").AsText());
      }
      table->Free();
    }
    zdFree(database);
    return rows;
  }

  std::unique_ptr<TProbeSqlEngine, TzdFreeDeleter> Sql;
  std::unique_ptr<TMemoryLog, TzdFreeDeleter> Log;
};

// ---------------------------------------------------------------------------
// The engine and its statement list

TEST_F(SqlEngineTest, DatabasesAllocateSqlStatementsThatTheEngineLists) {
  TzdSqlStatement* first = Alloc();
  TzdSqlStatement* second = Alloc();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(Sql->GetStatementCount(), 2);
  zdFree(first);
  EXPECT_EQ(Sql->GetStatementCount(), 1);
  TzdAbstractStatement* none = nullptr;
  // The qualified name gets past the override in TProbeSqlEngine to the real method, which refuses
  // a null database with 9986 and leaves the statement pointer null.
  EXPECT_EQ(Sql->TzdSqlEngine::StatementAlloc(nullptr, none, 0), 9986u);
  EXPECT_EQ(none, nullptr);
  (void)second;
  // Stopping the server lets its statements go; none outlives the engine.
  Engine->SetActive(false);
  // These pointers went with the stopped server, so they are dropped here without being freed. The
  // second statement was left alive on purpose: the count can reach 0 only if the stop took it
  // away.
  Session = nullptr;
  Databases.clear();
  EXPECT_EQ(Sql->GetStatementCount(), 0);
  // Starts the server again, so that TearDown finds a running engine to stop.
  Restart([] {});
}

// A script of data definitions runs through the server's statement: the
// tables, keys and indexes it names are there for any cursor afterwards,
// and a refused statement reports its text and changes nothing.
TEST_F(SqlEngineTest, ADefinitionScriptRunsThroughTheServerStatement) {
  TzdSqlStatement* statement = Alloc();
  ASSERT_NE(statement, nullptr);
  TzdMemoryStream reply;
  // ParNom is created and dropped within the script, and ParNote comes last. Finding ParNote shows
  // that the script ran to its end, and missing ParNom shows that the drop took effect and not
  // only the create.
  ASSERT_EQ(Run(statement,
                u"CREATE TABLE Projet (Id INTEGER PRIMARY KEY, Nom VARCHAR(40) NOT NULL);\n"
                u"CREATE TABLE Detail (Id INTEGER PRIMARY KEY, Projet INTEGER REFERENCES Projet (Id), Note INTEGER);\n"
                u"CREATE INDEX ParNom ON Projet (Nom);\n"
                u"DROP INDEX Projet.ParNom;\n"
                u"CREATE UNIQUE INDEX ParNote ON Detail (Projet, Note)",
                reply),
            0u);
  TzdAbstractCursor* cursor = nullptr;
  ASSERT_EQ(Database->CursorOpen(cursor, u"Detail", u"", omReadOnly, smShared, 0, false), 0u);
  const TzdMainIndicesDescriptor* indices = cursor->GetTableDescriptor()->GetIndicesDescriptor();
  ASSERT_NE(indices, nullptr);
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < indices->GetIndexCount(); ++i) names.push_back(indices->GetIndexDescriptor(i)->GetName());
  EXPECT_NE(std::find(names.begin(), names.end(), u"ParNote"), names.end());
  cursor->Free();
  ASSERT_EQ(Database->CursorOpen(cursor, u"Projet", u"", omReadOnly, smShared, 0, false), 0u);
  bool byName = false;
  indices = cursor->GetTableDescriptor()->GetIndicesDescriptor();
  for (int32_t i = 0; i < indices->GetIndexCount(); ++i) byName |= indices->GetIndexDescriptor(i)->GetName() == u"ParNom";
  EXPECT_FALSE(byName);
  cursor->Free();

  // A referenced table cannot go; the refusal names the statement's cause.
  TzdMemoryStream refused;
  EXPECT_NE(Run(statement, u"DROP TABLE Projet", refused), 0u);
  // Opening the table again shows that the refused DROP has left it in place.
  ASSERT_EQ(Database->CursorOpen(cursor, u"Projet", u"", omReadOnly, smShared, 0, false), 0u);
  cursor->Free();
  // Detail has to go first: its column refers to Projet, which is what made the drop above fail.
  ASSERT_EQ(Run(statement, u"DROP TABLE Detail;\nDROP TABLE Projet", reply), 0u);
  EXPECT_NE(Database->CursorOpen(cursor, u"Projet", u"", omReadOnly, smShared, 0, false), 0u);
}

// Pins the stored form, so that settings written by one build can be read by another. The engine's
// own part is compared byte for byte; the part inherited from the base class is only measured and
// skipped.
TEST_F(SqlEngineTest, SettingsStreamIsVersionOneByteForByte) {
  Sql->SetName(u"Sql");
  Sql->SetStmtLogTableName(u"Lg");
  Sql->SetStmtLogPathName(u"");
  Sql->SetStmtLogging(true);
  Sql->SetUseFieldCache(true);
  Sql->SetSQLScriptFolder(u"S");
  // The setter was just called with true, yet the getter stays false: the setting cannot be
  // switched on here.
  EXPECT_FALSE(Sql->GetUseFieldCache());
  TzdMemoryStream inherited;
  {
    TzdWriter writer(inherited);
    // The qualified call writes the base class's settings alone. Its size is the offset at which
    // the engine's own 25 bytes begin in the full stream.
    Sql->TzdBaseSqlEngine::SaveSettingsToStream(writer);
  }
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    Sql->SaveSettingsToStream(writer);
  }
  const std::vector<uint8_t> expected = {2,  1, 18, 2, 0, 0, 0, 'L', 0, 'g', 0, 18, 0, 0, 0,
                                         0,  9, 8,  18, 1, 0, 0, 0, 'S', 0};
  ASSERT_EQ(stream.GetSize(), inherited.GetSize() + int64_t(expected.size()));
  const auto* bytes = static_cast<const uint8_t*>(stream.GetMemory()) + inherited.GetSize();
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + expected.size()), expected);

  std::unique_ptr<TzdSqlEngine, TzdFreeDeleter> copy(zdCreate<TzdSqlEngine>(nullptr));
  copy->SetName(u"Sql");
  // The stream stands at its end after writing and must be rewound before it is read.
  stream.SetPosition(0);
  {
    TzdReader reader(stream);
    copy->LoadSettingsFromStream(reader);
  }
  EXPECT_EQ(copy->GetStmtLogTableName(), u"Lg");
  EXPECT_TRUE(copy->GetStmtLogging());
  EXPECT_EQ(copy->GetSQLScriptFolder(), u"S");

  // Version 2 is refused.
  static_cast<uint8_t*>(stream.GetMemory())[inherited.GetSize() + 1] = 2;
  stream.SetPosition(0);
  TzdReader reader(stream);
  // Caught by hand because the error code is checked as well as the throw. ADD_FAILURE reports the
  // case where nothing is thrown.
  try {
    copy->LoadSettingsFromStream(reader);
    ADD_FAILURE() << "version 2 was read";
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15498u);
  }
}

TEST_F(SqlEngineTest, DictionaryModeChangesOnlyWhileInactive) {
  // A separate engine, attached to no server, so its active state can be switched without touching
  // the fixture. The refused change must also leave the earlier mode in force.
  std::unique_ptr<TzdSqlEngine, TzdFreeDeleter> engine(zdCreate<TzdSqlEngine>(nullptr));
  EXPECT_EQ(engine->GetLCID(), 2048);
  engine->SetDictionaryMode(dmDisabled);
  EXPECT_EQ(engine->GetDictionaryMode(), dmDisabled);
  engine->SetActive(true);
  EXPECT_THROW(engine->SetDictionaryMode(dmPersistant), EzdBaseException);
  EXPECT_EQ(engine->GetDictionaryMode(), dmDisabled);
}

// ---------------------------------------------------------------------------
// Execution and the reply

TEST_F(SqlEngineTest, ReplyWithoutCursorCarriesTheCounters) {
  gProbe.Mode = TProbeMode::Rows;
  TzdSqlStatement* statement = Alloc();
  TzdMemoryStream reply;
  ASSERT_EQ(Run(statement, u"SET PASSWORDS", reply), 0u);
  // Exec leaves the stream where the part in front of the counters ends. Without a cursor that
  // part is just the 4 bytes of the cursor number 0; with one, the dictionary comes in between, as
  // the next test shows.
  EXPECT_EQ(reply.GetPosition(), 4);
  const TzdSqlExecReply decoded = zdSqlReadExecReply(reply, Session->GetClientVersion());
  EXPECT_EQ(decoded.CursorID, 0u);
  EXPECT_EQ(decoded.RowsAffected, 3);
  EXPECT_EQ(decoded.RecordsRead, 5);
  EXPECT_TRUE(decoded.LogLines.empty());
  // Executing a prepared statement again, and executing nothing.
  reply.Clear();
  TzdAbstractCursor* cursor = nullptr;
  EXPECT_EQ(statement->Exec(cursor, omReadOnly, &reply), 0u);
  TzdSqlStatement* unprepared = Alloc();
  // A statement that was never prepared is refused with its own code, even though it comes from
  // the same engine.
  EXPECT_EQ(unprepared->Exec(cursor, omReadOnly, &reply), 10756u);
}

TEST_F(SqlEngineTest, ReplyWithCursorDependsOnTheClientVersion) {
  BuildTable();
  gProbe.Mode = TProbeMode::Cursor;
  // The two versions lie on either side of the limit at 20000. The tail behind the dictionary is 1
  // + 4 + 4 = 9 bytes for 19999 and one 4-byte value longer, 13 bytes, for 20000.
  for (const int32_t version : {19999, 20000}) {
    TzdAbstractSession* session = nullptr;
    // The version belongs to the session, so each round opens its own session, database and
    // statement instead of using the fixture's.
    ASSERT_EQ(Engine->SessionOpenEx(session, u"", u"", u"", 0, version), 0u);
    TzdServerDatabase* database = OpenDatabase(static_cast<TzdServerSession*>(session));
    TzdSqlStatement* statement = Alloc(database);
    TzdMemoryStream reply;
    TzdAbstractCursor* cursor = nullptr;
    ASSERT_EQ(Run(statement, u"SET PASSWORDS", reply, &cursor), 0u);
    ASSERT_NE(cursor, nullptr);
    EXPECT_TRUE(cursor->IsResultSet);
    // Must be taken before decoding, because reading the reply moves the position.
    const int64_t afterDictionary = reply.GetPosition();
    const TzdSqlExecReply decoded = zdSqlReadExecReply(reply, version);
    EXPECT_EQ(decoded.CursorID, cursor->GetRemoteID());
    EXPECT_NE(decoded.CursorID, 0u);
    ASSERT_NE(decoded.Dictionary, nullptr);
    EXPECT_EQ(decoded.Dictionary->GetFieldsDescriptor()->GetFieldCount(), 1);
    EXPECT_FALSE(decoded.Live);
    EXPECT_EQ(decoded.RecordsRead, 2);
    EXPECT_EQ(reply.GetSize() - afterDictionary, version >= 20000 ? 1 + 4 + 4 + 4 : 1 + 4 + 4);
    cursor->Free();
    zdFree(statement);
    // Taken out of the fixture's list before it is freed, or TearDown would free it again. The
    // order is cursor, statement, database, session: each goes before what it was opened on.
    std::erase(Databases, database);
    zdFree(database);
    zdFree(session);
  }
}

TEST_F(SqlEngineTest, FailingExecutionLeavesOnlyTheMessageAndHidesSecrets) {
  gProbe.Mode = TProbeMode::Fail;
  gProbe.Logging = true;
  TzdSqlStatement* statement = Alloc();
  TzdMemoryStream reply;
  // Put there so that the test can tell whether a failure replaces what the stream held. The
  // message must then end exactly at the end of the stream.
  reply.WriteBuffer("earlier content", 15);
  TzdMemoryStream prepare;
  ASSERT_EQ(statement->Prepare(stQuery, u"SET PASSWORDS ADD 'sekret'", &prepare), 0u);
  TzdAbstractCursor* cursor = nullptr;
  EXPECT_EQ(statement->Exec(cursor, omReadOnly, &reply), 10400u);
  EXPECT_EQ(cursor, nullptr);
  const std::u16string message = zdSqlReadErrorStream(reply);
  EXPECT_EQ(reply.GetPosition(), reply.GetSize());
  EXPECT_TRUE(Has(message, u"The probe failed near '***'"));
  // Only the first 10 characters of the tag are compared, because the real tag carries the log's
  // content where this one is empty.
  EXPECT_TRUE(Has(message, zdCustomInfoTag(u"SqlLog", u"").substr(0, 10)));
  // The log line is built from the parsed node, whose text has no blank after ADD. GetSafeSource
  // below keeps the blank because it masks the text as it was written. The two forms are therefore
  // expected to differ.
  EXPECT_TRUE(Has(message, u"Executing SET PASSWORDS ADD'***';"));
  EXPECT_FALSE(Has(message, u"sekret"));
  EXPECT_EQ(statement->GetSafeSource(), u"SET PASSWORDS ADD '***'");
  bool logged = false;
  for (const std::u16string& line : Log->Msgs) {
    EXPECT_FALSE(Has(line, u"sekret"));
    logged = logged || line.starts_with(u"Query that failed:\r\nSET PASSWORDS ADD '***'");
  }
  EXPECT_TRUE(logged);
  // Without a stream the failure is raised to the caller.
  EXPECT_THROW(statement->ssExec(cursor, omReadOnly, nullptr), EzdSqlException);
}

TEST_F(SqlEngineTest, AFailureAfterTheCursorWasMadeFreesIt) {
  BuildTable();
  gProbe.Mode = TProbeMode::CursorThenFail;
  TzdSqlStatement* statement = Alloc();
  TzdMemoryStream prepare;
  ASSERT_EQ(statement->Prepare(stQuery, u"SET PASSWORDS", &prepare), 0u);
  // Counted after Prepare, so that the comparison covers the execution alone. A cursor left open
  // by the failure would make the second count one higher.
  const size_t before = Database->GetCursors().size();
  TzdMemoryStream reply;
  TzdAbstractCursor* cursor = nullptr;
  EXPECT_EQ(statement->Exec(cursor, omReadOnly, &reply), 10401u);
  EXPECT_EQ(cursor, nullptr);
  EXPECT_EQ(Database->GetCursors().size(), before);
}

TEST_F(SqlEngineTest, RepreparingReplacesTheLocals) {
  gProbe.Mode = TProbeMode::Rows;
  TzdSqlStatement* statement = Alloc();
  TzdMemoryStream reply;
  gProbe.Local = u"a";
  ASSERT_EQ(Run(statement, u"SET PASSWORDS", reply), 0u);
  EXPECT_EQ(statement->GetLocalCount(), 1);
  gProbe.Local = u"b";
  reply.Clear();
  ASSERT_EQ(Run(statement, u"SET PASSWORDS", reply), 0u);
  // The first run finds only a, the second only b. Had the first text's local survived the second
  // Prepare, the second run would have found both and the list would read a, a, b.
  EXPECT_EQ(gProbe.LocalsSeen, (std::vector<std::u16string>{u"a", u"b"}));
}

// The thread's crash context names the statement, its secrets hidden, while
// runs after the first pass or fail (the first one's binding holds the
// session again, which reports the session's own context); it is the
// session's context throughout.
TEST_F(SqlEngineTest, TheCrashContextNamesTheRunningStatement) {
  gProbe.Mode = TProbeMode::Rows;
  TzdSqlStatement* statement = Alloc();
  TzdMemoryStream prepare;
  ASSERT_EQ(statement->Prepare(stQuery, u"SET PASSWORDS ADD 'sekret'", &prepare), 0u);
  TzdAbstractCursor* cursor = nullptr;
  int run = 0;
  uint64_t session = 0;
  // Passing and failing runs alternate, so each later run follows one of the other kind. A context
  // left over from either outcome would show up.
  for (const TProbeMode mode : {TProbeMode::Rows, TProbeMode::Fail, TProbeMode::Rows, TProbeMode::Fail}) {
    gProbe.Mode = mode;
    gProbe.HooksSeen.clear();
    TzdMemoryStream reply;
    EXPECT_EQ(statement->Exec(cursor, omReadOnly, &reply), mode == TProbeMode::Fail ? 10400u : 0u);
    ASSERT_EQ(gProbe.HooksSeen.size(), 1u);
    const TzdExceptionHookInfo& seen = gProbe.HooksSeen[0];
    EXPECT_FALSE(Has(seen.Query, u"sekret"));
    // The query text is compared from the second run on; for the first run only the missing
    // password is checked. The increment happens here, so the number printed on a failure counts
    // from 1.
    if (run++ > 0) EXPECT_EQ(seen.Query, u"SET PASSWORDS ADD '***'") << run;
    EXPECT_NE(seen.SessionID, 0u);
    // Remembers the first run's session number, against which all later runs are compared.
    if (session == 0) session = seen.SessionID;
    EXPECT_EQ(seen.SessionID, session);
    TzdExceptionHookInfo after;
    // Once Exec has returned, the thread must have no context left, after a failure as well as
    // after a pass.
    EXPECT_FALSE(zdGetThreadExceptionHookInfo(after)) << "the session was let go";
  }
}

// Runs of one prepared statement, one failing between two that pass: each
// reply says only what its own run did.
TEST_F(SqlEngineTest, EachRunRepliesWithItsOwnOutcome) {
  gProbe.Logging = true;
  gProbe.Mode = TProbeMode::Rows;
  TzdSqlStatement* statement = Alloc();
  TzdMemoryStream prepare;
  ASSERT_EQ(statement->Prepare(stQuery, u"SET PASSWORDS", &prepare), 0u);
  TzdAbstractCursor* cursor = nullptr;
  for (const TProbeMode mode : {TProbeMode::Rows, TProbeMode::Fail, TProbeMode::Rows, TProbeMode::Fail}) {
    gProbe.Mode = mode;
    TzdMemoryStream reply;
    const uint32_t code = statement->Exec(cursor, omReadOnly, &reply);
    EXPECT_EQ(cursor, nullptr);
    // Both readers below are to start from the beginning of the stream, wherever Exec left the
    // position.
    reply.SetPosition(0);
    if (mode == TProbeMode::Fail) {
      EXPECT_EQ(code, 10400u);
      const std::u16string message = zdSqlReadErrorStream(reply);
      EXPECT_TRUE(Has(message, u"The probe failed near")) << zdUtf16ToUtf8(message);
      // The first find shows that this run was logged, and the second, starting behind it, that it
      // was logged only once. If the log lines were kept between runs, the later rounds would show
      // the probe more than once.
      const size_t probe = message.find(u"Executing PROBE;");
      EXPECT_NE(probe, std::u16string::npos);
      EXPECT_EQ(message.find(u"Executing PROBE;", probe + 1), std::u16string::npos) << "one run's lines";
      EXPECT_EQ(reply.GetPosition(), reply.GetSize());
    } else {
      ASSERT_EQ(code, 0u);
      const TzdSqlExecReply decoded = zdSqlReadExecReply(reply, Session->GetClientVersion());
      EXPECT_EQ(decoded.RowsAffected, 3);
      EXPECT_EQ(decoded.RecordsRead, 5);
      // This run's log lines only, none left from the failure before.
      const auto probes = std::count_if(decoded.LogLines.begin(), decoded.LogLines.end(), [](const std::string& aLine) {
        return aLine.find("Executing PROBE;") != std::string::npos;
      });
      EXPECT_EQ(probes, 1);
    }
  }
}

// ---------------------------------------------------------------------------
// Parameters

TEST_F(SqlEngineTest, ParametersAreCheckedBeforeAnyIsSet) {
  gProbe.Markers = 2;
  TzdSqlStatement* statement = Alloc();
  TzdMemoryStream prepare;
  ASSERT_EQ(statement->Prepare(stQuery, u"SET PASSWORDS", &prepare), 0u);
  // Builds the four bytes of an integer with the lowest first, so 7 becomes 7, 0, 0, 0.
  auto int32 = [](int32_t aValue) {
    return std::vector<uint8_t>{uint8_t(aValue), uint8_t(aValue >> 8), uint8_t(aValue >> 16), uint8_t(aValue >> 24)};
  };
  // Three entries against the two markers are refused before their content matters.
  TzdSqlParamList tooMany(3);
  EXPECT_EQ(statement->SetParams(&tooMany, nullptr), 9986u);
  // The entry brings two bytes for an integer that takes four. Since SetParams also names unnamed
  // entries, a name that is still empty shows that the check came before anything was changed.
  TzdSqlParamList tooShort = {{u"", zdptInput, zdtInt32, {1, 2}}};
  EXPECT_EQ(statement->SetParams(&tooShort, nullptr), 9986u);
  EXPECT_EQ(tooShort[0].piParamName, u"");  // nothing was set

  // The in/out entry must come back as it went in. The output entry's 9 must be lost, because
  // SetParams passes NULL for it and the probe writes no value into it.
  TzdSqlParamList params = {{u"", zdptInputOutput, zdtInt32, int32(7)}, {u"", zdptOutput, zdtInt32, int32(9)}};
  ASSERT_EQ(statement->SetParams(&params, nullptr), 0u);
  EXPECT_EQ(params[0].piParamName, u":1");
  EXPECT_EQ(params[1].piParamName, u":2");
  TzdMemoryStream reply;
  ASSERT_EQ(statement->GetParams(&params, &reply), 0u);
  EXPECT_EQ(params[0].piData, int32(7));
  EXPECT_TRUE(params[1].piData.empty());  // an output entry passes NULL in
  // count 2; type, length 4, list of 4 bytes; type, length 0.
  const std::vector<uint8_t> expected = {2, 2, 2, zdtInt32, 2, 4, 1, 7, 0, 0, 0, 0, 2, zdtInt32, 2, 0};
  ASSERT_EQ(reply.GetSize(), int64_t(expected.size()));
  const auto* bytes = static_cast<const uint8_t*>(reply.GetMemory());
  EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + expected.size()), expected);
}

// Unnamed parameters are named by their place, also past the names kept
// ready, and every call names them again.
TEST_F(SqlEngineTest, UnnamedParametersAreNamedByTheirPlace) {
  // Large enough to go past the names kept ready, so that both ways of making a name are used.
  gProbe.Markers = 70;
  TzdSqlStatement* statement = Alloc();
  TzdMemoryStream prepare;
  ASSERT_EQ(statement->Prepare(stQuery, u"SET PASSWORDS", &prepare), 0u);
  for (int round = 0; round < 2; ++round) {
    // A new list with empty names in each round, so the second call has to name everything again.
    // The entry at index 5 brings its own name and keeps it, but still uses up its place: the next
    // one is called :7 and not :6.
    TzdSqlParamList params(70, TzdSqlParamDesc{u"", zdptInput, zdtInt32, {1, 0, 0, 0}});
    params[5].piParamName = u":mine";
    ASSERT_EQ(statement->SetParams(&params, nullptr), 0u);
    for (size_t i = 0; i < params.size(); ++i) {
      const std::u16string expected = i == 5 ? u":mine" : u":" + zdIntToStr(static_cast<int32_t>(i + 1));
      EXPECT_EQ(params[i].piParamName, expected) << i;
    }
  }
}

TEST_F(SqlEngineTest, AStoredProcedureStatementCallsTheProcedure) {
  BuildTable();
  TzdMemoryStream reply;
  // The procedure inserts a + b into T. With the 4 and 5 passed below, the row must hold 9, which
  // shows that both values reached the procedure in the right order.
  ASSERT_EQ(Run(Alloc(), u"CREATE PROCEDURE p(IN a INTEGER, INOUT b INTEGER) MODIFIES SQL DATA "
                         u"INSERT INTO T VALUES (a + b)", reply), 0u);
  // The probe statement keeps the markers it is told (the call's two).
  gProbe.Markers = 2;
  TzdSqlStatement* statement = Alloc();
  TzdMemoryStream prepare;
  // For a stored procedure the text is just the name; Prepare makes the call out of it.
  ASSERT_EQ(statement->Prepare(stStoredProcedure, u"p", &prepare), 0u);
  auto int32 = [](int32_t aValue) {
    return std::vector<uint8_t>{uint8_t(aValue), uint8_t(aValue >> 8), uint8_t(aValue >> 16), uint8_t(aValue >> 24)};
  };
  TzdSqlParamList params = {{u"", zdptInput, zdtInt32, int32(4)}, {u"", zdptInputOutput, zdtInt32, int32(5)}};
  ASSERT_EQ(statement->SetParams(&params, nullptr), 0u);
  TzdAbstractCursor* cursor = nullptr;
  // No reply stream is given, so a failing procedure would raise here instead of returning a code.
  ASSERT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 0u);
  EXPECT_EQ(cursor, nullptr);
  ASSERT_EQ(statement->GetParams(&params, nullptr), 0u);
  // The body never assigns b, so the in/out value comes back as the 5 it was given.
  EXPECT_EQ(params[1].piData, int32(5));
  TzdAbstractCursor* table = nullptr;
  ASSERT_EQ(Database->CursorOpen(table, u"T", u"", omReadOnly, smShared, 0, false), 0u);
  auto* wrapper = zdCreate<TzdsdCursorWrapper>(table, u"T", true);
  ASSERT_FALSE(wrapper->Eof());
  EXPECT_EQ(wrapper->GetFieldByIndex(0).AsText(), u"9");
  wrapper->Free();
  // A name that would end its quoted identifier never reaches SQL text.
  EXPECT_EQ(Alloc()->Prepare(stStoredProcedure, u"p\"(1); DROP TABLE T; --", nullptr), 12289u);
  EXPECT_NE(Alloc()->Prepare(stStoredProcedure, u"nosuch", nullptr), 0u);
}

// ---------------------------------------------------------------------------
// SET PASSWORDS

TEST_F(SqlEngineTest, LeadingSetPasswordsReachTheSessionBeforeBinding) {
  gProbe.Mode = TProbeMode::Rows;
  TzdSqlStatement* statement = Alloc();
  TzdMemoryStream reply;
  ASSERT_EQ(Run(statement, u"SET PASSWORDS ADD 'sekret'", reply), 0u);
  // The parsed statement stands in front of the probe here. That the probe's Bind saw the password
  // shows that it was added to the session before the block was bound.
  EXPECT_TRUE(gProbe.SessionHadSecret);
  EXPECT_TRUE(SessionHolds(Session, u"sekret"));
  // Prepared again: the password the session holds is no refusal.
  TzdMemoryStream prepare;
  EXPECT_EQ(statement->Prepare(stQuery, u"SET PASSWORDS ADD 'sekret'", &prepare), 0u);

  // Without this the password from the first run would still be in the session, and the check on
  // binding below would prove nothing.
  ASSERT_EQ(Session->PasswordRemoveAll(), 0u);
  gProbe.ProbeFirst = true;
  ASSERT_EQ(statement->Prepare(stQuery, u"SET PASSWORDS ADD 'sekret'", &prepare), 0u);
  EXPECT_FALSE(gProbe.SessionHadSecret);  // bound before the password came
  // Nothing was executed since the passwords were removed, so it was Prepare itself that added
  // this one, only after binding.
  EXPECT_TRUE(SessionHolds(Session, u"sekret"));
}

TEST_F(SqlEngineTest, ARefusedPasswordFailsThePrepare) {
  TzdSqlStatement* statement = Alloc();
  TzdMemoryStream prepare;
  // The refusal comes from Prepare already, as its return code, with the error written to its
  // stream.
  EXPECT_EQ(statement->Prepare(stQuery, u"SET PASSWORDS ADD ''", &prepare), 9986u);
  EXPECT_GT(prepare.GetSize(), 4);
}

TEST_F(SqlEngineTest, SetPasswordsNodeHidesItsPasswords) {
  TzdSqlOwned<TzdSqlSetPasswords> node(zdCreate<TzdSqlSetPasswords>(nullptr));
  node->FMode = spAddList;
  node->AddPassword(std::u16string(u"x'y"));
  node->AddPassword(std::u16string(u"z"));
  // Each password gets the same mask, so the text gives away how many there are but neither their
  // content nor their length.
  EXPECT_EQ(node->ToString(), u"SET PASSWORDS ADD'***', '***'");
  TzdSqlNodePtr copy = node->Clone(nullptr);
  EXPECT_TRUE(node->Equals(copy.get()));
  // The passwords of the copy are unchanged, so only the mode can make the two differ. The mode
  // also selects the word in the text, ADD or REMOVE.
  static_cast<TzdSqlSetPasswords*>(copy.get())->FMode = spRemoveList;
  EXPECT_FALSE(node->Equals(copy.get()));
  EXPECT_EQ(copy->ToString(), u"SET PASSWORDS REMOVE'***', '***'");

  // Replacing with an empty list leaves the session without passwords.
  ASSERT_EQ(Session->PasswordAdd(u"old"), 0u);
  node->Clear();
  node->FMode = spReplaceWithList;
  // Runs the node straight against the database, with no statement or block around it. The
  // password added above is there to show that the replacement really empties the session's list.
  EXPECT_EQ(node->ExecuteDirect(Database), 0u);
  EXPECT_FALSE(SessionHolds(Session, u"old"));
  EXPECT_EQ(node->ToString(), u"SET PASSWORDS");
}

// ---------------------------------------------------------------------------
// The statement log

TEST_F(SqlEngineTest, StatementLogRowsHideSecrets) {
  Sql->SetStmtLogPathName(u"/log");
  Sql->SetStmtLogging(true);
  gProbe.Mode = TProbeMode::Rows;
  TzdSqlStatement* statement = Alloc();
  TzdMemoryStream reply;
  ASSERT_EQ(Run(statement, u"SET PASSWORDS ADD 'sekret'", reply), 0u);
  gProbe.Mode = TProbeMode::Fail;
  reply.Clear();
  // A second statement for the failing run, so the two log rows come from separate statements as
  // well as separate outcomes.
  TzdSqlStatement* failing = Alloc();
  EXPECT_EQ(Run(failing, u"SET PASSWORDS ADD 'sekret'", reply), 10400u);
  const std::vector<std::u16string> rows = LogRows();
  ASSERT_EQ(rows.size(), 2u);
  // Nothing stands between the last two bars because a run that passes has no error text.
  EXPECT_TRUE(rows[0].starts_with(u"True|0|SET PASSWORDS ADD '***'||")) << zdUtf16ToUtf8(rows[0]);
  // Finished is True for the failed run too; the outcome is told by the error code and not by that
  // column.
  EXPECT_TRUE(rows[1].starts_with(u"True|10400|SET PASSWORDS ADD '***'|")) << zdUtf16ToUtf8(rows[1]);
  EXPECT_TRUE(Has(rows[1], u"The probe failed near '***'"));
  for (const std::u16string& row : rows) EXPECT_FALSE(Has(row, u"sekret"));
}

// Writing the log is secondary: when its folder cannot be opened, the statement still runs and its
// reply still carries the counters.
TEST_F(SqlEngineTest, AnUnusableLogFolderStillRunsTheStatement) {
  Sql->SetStmtLogPathName(u"/missing/folder");
  Sql->SetStmtLogging(true);
  gProbe.Mode = TProbeMode::Rows;
  TzdSqlStatement* statement = Alloc();
  TzdMemoryStream reply;
  EXPECT_EQ(Run(statement, u"SET PASSWORDS", reply), 0u);
  EXPECT_EQ(zdSqlReadExecReply(reply, Session->GetClientVersion()).RowsAffected, 3);
}

// ---------------------------------------------------------------------------
// CHECK statements

TEST_F(SqlEngineTest, CheckPassesUnlessFalse) {
  BuildTable();
  TzdServerTableCursor* cursor = Open(u"T");
  ASSERT_NE(cursor, nullptr);
  TzdFieldsDescriptor* fields = cursor->GetDictionary()->GetFieldsDescriptor();
  // Made through the installed class function, as any user of the hook would do it. The cast below
  // then shows that the function builds the SQL engine's own check statement.
  std::unique_ptr<TzdBaseSqlCheckStatement, TzdFreeDeleter> check(
      zdSqlCheckStatementClass()(fields, nullptr, cursor, u"A > 0"));
  ASSERT_NE(dynamic_cast<TzdSqlCheckStatement*>(check.get()), nullptr);
  void* record = cursor->RecordBufferAlloc();
  struct TCase {
    TzdVariant Value;
    bool Passes;
  };
  // In SQL a comparison with NULL is unknown, and a CHECK refuses only what is false. So for A >
  // 0, NULL passes like 5 does, and only -1 is refused.
  for (const TCase& c : {TCase{TzdVariant::Null(), true}, TCase{TzdVariant::Integer(5), true},
                         TCase{TzdVariant::Integer(-1), false}}) {
    // The same buffer serves all three cases, so it is cleared first to keep one case's value out
    // of the next.
    cursor->RecordBufferClear(record);
    cursor->SetFieldFromVariant(record, 0, c.Value);
    EXPECT_EQ(check->ValidateField(nullptr, nullptr, nullptr, record), c.Passes) << zdUtf16ToUtf8(c.Value.AsText());
  }
  cursor->RecordBufferFree(record);
  // The text must be a single condition. A second statement behind it is refused when the check is
  // made, before any record is validated.
  EXPECT_THROW(zdSqlCheckStatementClass()(fields, nullptr, cursor, u"A > 0; DELETE FROM T"), EzdBaseException);
}

// Works without the fixture because it needs the units in a known state: the storage units are
// started first and shut down last, with the SQL units started and stopped twice in between.
TEST(SqlEngineUnit, InstallsTheCheckClassOnlyWhenUnset) {
  zdStartupUnits(zdsrStorageUnits());
  zdStartupUnits(zdSqlUnits());
  EXPECT_EQ(zdSqlCheckStatementClass(), &TzdSqlCheckStatement::Make);
  zdShutdownUnits(zdSqlUnits());
  EXPECT_EQ(zdSqlCheckStatementClass(), nullptr);
  // Captures nothing, so it converts to the plain function pointer that the hook stores and can be
  // compared with it afterwards.
  auto other = [](TzdFieldsDescriptor*, TzdFieldDescriptor*, TzdAbstractCursor*,
                  const std::u16string&) -> TzdBaseSqlCheckStatement* { return nullptr; };
  zdSetSqlCheckStatementClass(other);
  zdStartupUnits(zdSqlUnits());
  EXPECT_EQ(zdSqlCheckStatementClass(), other);
  zdShutdownUnits(zdSqlUnits());
  // Shutting down removes only the class the unit installed itself; one set by somebody else
  // outlives both startup and shutdown.
  EXPECT_EQ(zdSqlCheckStatementClass(), other);
  // The hook is global to the process, so it is emptied again for the tests that run later.
  zdSetSqlCheckStatementClass(nullptr);
  zdShutdownUnits(zdsrStorageUnits());
}

}  // namespace
