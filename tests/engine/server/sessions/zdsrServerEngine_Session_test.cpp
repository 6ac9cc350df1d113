// The embedded session, its task infos and statements.
#include "engine/server/sessions/zdsrServerEngine_Session.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// Checks the server session through its return codes, where 0 means success, and through the state
// it leaves behind. Tests on this fixture work with the embedded Session and Engine it supplies,
// so what one step adds is what the next looks up, and the order of calls within a test matters.
// The plain tests call the share conflict, folder path and percentage functions directly, with no
// session. Statement execution runs through a small subclass whose result or exception the test
// picks, so the engine's counters can be compared before and after each outcome.
class ServerSessionTest : public EmbeddedFixture {};

TEST_F(ServerSessionTest, PasswordsAreUniqueAndRemovedExactly) {
  EXPECT_EQ(Session->PasswordAdd(u""), 9986u);
  EXPECT_EQ(Session->PasswordAdd(u"Secret"), 0u);
  EXPECT_EQ(Session->PasswordAdd(u"Secret"), 10009u);
  EXPECT_EQ(Session->PasswordAdd(u"secret"), 0u);  // case-sensitive
  // Removal must match exactly. "Other" was never added and is refused, and removing "secret" must
  // leave "Secret" in place, which the list built next confirms.
  EXPECT_EQ(Session->PasswordRemove(u"Other"), 8712u);
  EXPECT_EQ(Session->PasswordRemove(u"secret"), 0u);

  TzdPasswordList list;
  // The session's own passwords come first and the extra one is appended after them.
  Session->ssBuildPasswords(u"Alias", u"T", list, u"Extra");
  ASSERT_EQ(list.Count(), 2u);
  EXPECT_EQ(list.AsPasswords()[0], u"Secret");
  EXPECT_EQ(list.AsPasswords()[1], u"Extra");
  EXPECT_EQ(Session->PasswordRemoveAll(), 0u);
  // The list still holds two entries here. A count of 0 shows that the call replaces the old
  // contents and that an empty extra password is not added.
  Session->ssBuildPasswords(u"Alias", u"T", list, u"");
  EXPECT_EQ(list.Count(), 0u);
}

TEST(DatabaseShareRules, ConflictTable) {
  using M = TzdDatabaseModes;
  // Each row gives the share and open modes already in use, then the share and open mode now
  // requested. Rows 3 and 4, counted from 0, differ only in the requested open mode: next to an
  // smShareRead holder, omReadWrite conflicts and omReadOnly does not.
  struct {
    std::vector<M> Open;
    TzdShareMode Share;
    TzdOpenMode Mode;
    bool Conflict;
  } const cases[] = {
      {{}, smExclusive, omReadWrite, false},
      {{{smExclusive, omReadOnly}}, smShareRead, omReadOnly, true},
      {{{smShared, omReadWrite}}, smExclusive, omReadOnly, true},
      {{{smShareRead, omReadOnly}}, smShared, omReadWrite, true},
      {{{smShareRead, omReadOnly}}, smShared, omReadOnly, false},
      {{{smShared, omReadWrite}}, smShared, omReadWrite, false},
      {{{smShared, omReadWrite}, {smShareRead, omReadOnly}}, smShareRead, omReadWrite, true},
      {{{smShared, omReadOnly}}, smShareRead, omReadOnly, true},
      {{{smShared, omReadWrite}}, smShareRead, omReadOnly, false},
  };
  int i = 0;
  for (const auto& c : cases) {
    // The row number goes into the failure message because the compared booleans alone would not
    // tell which row failed.
    EXPECT_EQ(zdsrDatabaseShareConflict(c.Open, c.Share, c.Mode), c.Conflict) << "case " << i;
    ++i;
  }
}

TEST(FolderPaths, RelativeAndAbsoluteFormsAreOne) {
  const std::filesystem::path cwd = std::filesystem::current_path();
  // Two levels are created so that the parent can become the working directory and "data" can be a
  // relative path below it.
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zd_session_paths" / "data";
  std::filesystem::create_directories(dir);
  std::filesystem::current_path(dir.parent_path());
  bool exists = false;
  // The blanks around the name have to be dropped, or the folder would not be found.
  const std::u16string relative = zdsrFolderPathOf(u" data ", exists);
  EXPECT_TRUE(exists);
  const std::u16string absolute = zdsrFolderPathOf(zdUtf8ToUtf16(dir.string() + "/./"), exists);
  // The working directory belongs to the whole process, so it is put back before the checks and
  // before the folder is deleted.
  std::filesystem::current_path(cwd);
  EXPECT_EQ(relative, absolute);
  // The "/./" tail collapses, and the resulting path ends in exactly one slash.
  EXPECT_EQ(absolute, zdUtf8ToUtf16(dir.string()) + u"/");
  // This name is no disk path: it comes back unchanged, without a slash or the working directory
  // added.
  EXPECT_EQ(zdsrFolderPathOf(u"#InRAM", exists), u"#InRAM");
  EXPECT_TRUE(exists);
  zdsrFolderPathOf(u"/nowhere/zd_no_such_folder", exists);
  EXPECT_FALSE(exists);
  std::filesystem::remove_all(dir.parent_path());
}

TEST_F(ServerSessionTest, DatabaseOpenResolvesOneFolderPerPath) {
  const std::filesystem::path dir = std::filesystem::temp_directory_path() / "zd_session_open";
  std::filesystem::create_directories(dir);
  TzdAbstractDatabase* database = nullptr;
  EXPECT_EQ(Session->DatabaseOpen(database, u"Path", u"/nowhere/zd_no_such_folder", nullptr, omReadWrite, smShared, 0),
            10018u);
  EXPECT_EQ(Session->DatabaseOpen(database, u"Kind", u"x", nullptr, omReadWrite, smShared, 0), 12289u);
  // The code does not say which alias type was refused, so the message text is checked for it as
  // well.
  EXPECT_NE(PendingText(12289).find(u"AliasType 'Kind' not supported"), std::u16string::npos);
  EXPECT_EQ(Session->DatabaseOpen(database, u"Name", u"Unknown", nullptr, omReadWrite, smShared, 0), 10014u);

  // Both forms reach the same folder.
  TzdAbstractDatabase* first = nullptr;
  ASSERT_EQ(Session->DatabaseOpen(first, u"Path", zdUtf8ToUtf16(dir.string()), nullptr, omReadWrite, smShared, 0), 0u);
  // The alias stores the "/./" spelling while the first database used the plain one. Sharing a
  // folder therefore depends on the path being normalized when the alias is resolved.
  EXPECT_EQ(Session->AliasAdd(u"Data", zdUtf8ToUtf16(dir.string() + "/./"), false), 0u);
  TzdAbstractDatabase* second = nullptr;
  ASSERT_EQ(Session->DatabaseOpen(second, u"name", u"Data", nullptr, omReadWrite, smShared, 0), 0u);
  EXPECT_EQ(Engine->GetFolderCount(), 1);
  auto* firstDb = static_cast<TzdServerDatabase*>(first);
  auto* secondDb = static_cast<TzdServerDatabase*>(second);
  EXPECT_EQ(firstDb->GetFolder(), secondDb->GetFolder());
  EXPECT_EQ(secondDb->GetAlias(), u"Data");
  // Folders are looked up by their normalized path, so the trailing slash is part of the key.
  EXPECT_NE(Engine->seFindFolder(zdUtf8ToUtf16(dir.string()) + u"/"), nullptr);
  // Both databases have to go before the folder counts as inactive, since they share it.
  zdFree(first);
  zdFree(second);
  // The folder without databases waits on the inactive list.
  EXPECT_EQ(Engine->GetInactiveFolderCount(), 1);
  std::filesystem::remove_all(dir);
}

TEST_F(ServerSessionTest, AliasesThroughTheSession) {
  EXPECT_EQ(Session->AliasAdd(u"", u"/x", false), 10067u);
  EXPECT_EQ(Session->AliasAdd(u"Mem", u"#mem", false), 0u);
  EXPECT_EQ(Session->AliasAdd(u"Mem", u"#mem", false), 10009u);
  std::u16string path = u"stale";
  EXPECT_EQ(Session->AliasGetPath(u"", path), 10014u);
  // A failed lookup clears the output, so a caller cannot go on with the path from an earlier
  // call.
  EXPECT_EQ(path, u"");
  // The lookup ignores case: "mem" finds the alias added as "Mem".
  EXPECT_EQ(Session->AliasGetPath(u"mem", path), 0u);
  EXPECT_EQ(path, u"#mem");
  // This renames the entry in place: the list afterwards has one alias, "Ram", rather than two.
  EXPECT_EQ(Session->AliasModify(u"Mem", u"Ram", u"", false), 0u);
  std::vector<TzdAliasDescriptor> list;
  EXPECT_EQ(Session->AliasGetList(list), 0u);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].adAlias, u"Ram");
  EXPECT_EQ(Session->AliasDelete(u"Ram"), 0u);
  EXPECT_EQ(Session->AliasDelete(u"Ram"), 10014u);
}

TEST_F(ServerSessionTest, RegisteredClassListsAndTransactionContexts) {
  TzdStringList list;
  EXPECT_EQ(Session->GetRegisteredClassList(setRecordDescriptors, list), 0u);
  EXPECT_GT(list.Count(), 0);
  EXPECT_EQ(Session->GetRegisteredClassList(setIndicesEngines, list), 8712u);
  TzdAbstractTransContext* context = nullptr;
  ASSERT_EQ(Session->TransContextCreate(context, 0), 0u);
  EXPECT_EQ(context->TransactionStart(false, false), 0u);
  EXPECT_EQ(context->TransactionRollback(), 0u);
  zdFree(context);
}

TEST_F(ServerSessionTest, ClientDefaultLocaleComesFromTheOption) {
  EXPECT_EQ(Session->OptionSet(u"SQL_DEFAULT_LOCALE", u"1036"), 0u);
  TzdLocaleDescriptor* locale = Session->GetClientDefaultLocale();
  ASSERT_NE(locale, nullptr);
  EXPECT_EQ(locale->GetLocale(), 1036u);
  EXPECT_TRUE(locale->GetIsDefaultStringLiteralLocale());
  // A repeated call returns the same object, so callers may compare the pointers while the option
  // stays unchanged.
  EXPECT_EQ(Session->GetClientDefaultLocale(), locale);
}

TEST_F(ServerSessionTest, KickFailsTheSessionForGood) {
  Session->Kick();
  // Adding a new password normally returns 0, so any other code here comes from the kick. The
  // exact code is left open.
  EXPECT_NE(Session->PasswordAdd(u"x"), 0u);
}

// --- task infos ----------------------------------------------------------------

TEST(TaskPercent, Snapshots) {
  EXPECT_EQ(zdsrTaskPercentDone(20000000, 40000000), 50);
  EXPECT_EQ(zdsrTaskPercentDone(5, 10), 50);
  // A total of zero gives 0 instead of dividing by it.
  EXPECT_EQ(zdsrTaskPercentDone(5, 0), 0);
  // 30 of 10 would be 300 percent, so the result is capped at 100.
  EXPECT_EQ(zdsrTaskPercentDone(30, 10), 100);
  // 4000000000 * 100 does not fit in 32 bits, so a plain 32-bit product would wrap and give a
  // wrong percentage.
  EXPECT_EQ(zdsrTaskPercentDone(4000000000u, 4000000000u), 100);
}

TEST_F(ServerSessionTest, TaskProgressAndCancel) {
  TzdServerTaskInfo* task = zdCreate<TzdServerTaskInfo>(Session, 40000000u);
  // False tells the worker to go on. 20000000 of the 40000000 records announced at creation gives
  // the 50 percent read below.
  EXPECT_FALSE(task->MakeSnapshot(20000000, 10, 0));
  bool completed = true;
  TzdTaskStatus status;
  EXPECT_EQ(task->GetStatus(completed, status), 0u);
  EXPECT_FALSE(completed);
  EXPECT_EQ(status.tsPercentDone, 50);
  EXPECT_EQ(status.tsRecsWritten, 10u);

  EXPECT_EQ(task->Cancel(), 0u);
  // Cancelling twice is allowed and also returns 0.
  EXPECT_EQ(task->Cancel(), 0u);
  // Cancel only marks the task; the worker learns of it here, where true tells it to stop.
  EXPECT_TRUE(task->MakeSnapshot(30000000, 0, 0));
  EXPECT_EQ(task->GetStatus(completed, status), 0u);
  EXPECT_TRUE(completed);
  EXPECT_EQ(status.tsErrorCode, 13062u);
  // The snapshot that reported the cancel did not store its figures: the count stays at 20000000,
  // not 30000000.
  EXPECT_EQ(status.tsRecsRead, 20000000u);
  // The task's code becomes the thread's last converted error.
  uint32_t code = 0;
  std::u16string message;
  EzdBaseException::GetLastConvertedException(code, message);
  EXPECT_EQ(code, 13062u);
  zdFree(task);
}

// --- statements ------------------------------------------------------------------

class TCountingStatement : public TzdServerStatement {
 public:
  ZD_CLASS_NAME(TCountingStatement)
  using TzdServerStatement::TzdServerStatement;
  uint32_t ssPrepare(TzdStatementType, std::u16string_view, TzdMemoryStream*) override { return 0; }
  uint32_t ssExec(TzdAbstractCursor*&, TzdOpenMode, TzdMemoryStream*) override {
    // Read from inside the call, because the engine's count of running statements is back to 0
    // once Exec has returned.
    ExecutingSeen = zdsrServerEngineOf(this)->GetExecutingStatements();
    if (Raise) throw EzdServerEngineException(9986);
    return Result;
  }
  uint32_t ssSetParams(TzdSqlParamList*, TzdMemoryStream*) override { return 0; }
  uint32_t ssGetParams(TzdSqlParamList*, TzdMemoryStream*) override { return 0; }

  uint32_t Result = 0;
  bool Raise = false;
  int32_t ExecutingSeen = 0;
};

TEST_F(ServerSessionTest, ExecCountsReturnedStatementsOnly) {
  auto* database = zdCreate<TTestDatabase>(Session, nullptr, 0);
  auto* statement = zdCreate<TCountingStatement>(database, 0);
  TzdAbstractCursor* cursor = nullptr;
  statement->SetExecDirect(true);
  statement->Result = 10024;
  // An error code that is returned normally still counts as an executed statement, so the counter
  // reaches 1.
  EXPECT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 10024u);
  // The flag set before the call lasts for one Exec only.
  EXPECT_FALSE(statement->GetExecDirect());
  EXPECT_EQ(statement->ExecutingSeen, 1);
  EXPECT_EQ(Engine->GetExecutedStatements(), 1);
  statement->Raise = true;
  // Exec turns the exception into its code. The executed count stays at 1, yet the running count
  // must still drop back to 0.
  EXPECT_EQ(statement->Exec(cursor, omReadOnly, nullptr), 9986u);
  EXPECT_EQ(Engine->GetExecutedStatements(), 1);
  EXPECT_EQ(Engine->GetExecutingStatements(), 0);
  EXPECT_EQ(statement->Prepare(stQuery, u"select 1", nullptr), 0u);
  zdFree(database);
}

}  // namespace
