// DROP TABLE, ALTER TABLE ... RENAME and ALTER TABLE ... ADD COLUMN from SQL
// text, followed by an INSERT, with the power cut before each change of the
// device (or one sync failing), and the engine started again on what the
// device kept: what was acknowledged is there, what was not is found as
// before or as after, whole.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <string>
#include <vector>

#include "engine/storage/zdsrTypes.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/sql/statements/zdsqlStatementTestSupport.h"

namespace {

using namespace zdtest;

// One scenario: the statement under test and where the INSERT after it goes. The target is the
// table that holds the rows once the change has succeeded, so after an unfinished rename there may
// be no "c" and the INSERT then reports an error of its own.
struct TCase {
  const char* What;
  // Expect picks its checks from this text: a leading DROP, then RENAME anywhere, and everything
  // else is treated as ADD COLUMN. A new kind of statement needs a branch there.
  const char16_t* Change;
  const char16_t* InsertInto;  // the table the INSERT after it goes to
};

// The tests at the end of the file pick their case by position, so the order here matters.
const TCase kCases[] = {
    {"drop", u"DROP TABLE a", u"b"},
    {"rename", u"ALTER TABLE a RENAME TO c RESTRICT", u"c"},
    {"add a column", u"ALTER TABLE a ADD COLUMN z INTEGER", u"a"},
};

// What a restart found.
struct TFound {
  std::u16string Change, Insert;  // "" when acknowledged
  // Covers the change and the INSERT but neither the setup before them nor the stop after them;
  // CutEverywhere uses it as the last cut position.
  uint64_t Changes = 0;           // device changes the two statements made
  // Read before the INSERT runs, so FailEachSync fails only syncs that belong to the change.
  uint64_t Syncs = 0;             // syncs the change made
  bool A = false, C = false;      // which of the names exist
  std::vector<std::u16string> RowsA, RowsB, RowsC;  // the first column of each row
  // Taken from the text of a row, so it stays 0 when the table is missing or has no rows.
  size_t ColumnsA = 0;
  std::vector<std::string> Leftovers;
};

class DDLPowerCutTest : public SqlStatementFixture {
 protected:
  // A run that lost its device may leave the fatal state set; it is cleared before the base
  // fixture cleans up.
  void TearDown() override {
    zdSetFatalError(false);
    SqlStatementFixture::TearDown();
  }
  // Everything on the database goes and the engine stops.
  void Down() {
    // The order follows who was built on whom: the context was made from the proxy and goes first,
    // then the tables, the proxy, the cursors and the databases, and the engine stops last. Tables
    // and cursors go newest first.
    Context.reset();
    for (auto it = Tables.rbegin(); it != Tables.rend(); ++it) zdFree(*it);
    Tables.clear();
    Proxy.reset();
    for (auto it = Cursors.rbegin(); it != Cursors.rend(); ++it) (*it)->Free();
    Cursors.clear();
    for (TzdServerDatabase* database : Databases) zdFree(database);
    Databases.clear();
    Database = nullptr;
    Engine->SetActive(false);
    Session = nullptr;
  }
  // The engine starts again (a new process: no fatal state).
  void Up() {
    // A run that ended in a cut leaves the device off, and the engine has to read it to start.
    if (!Disk.PowerIsOn()) Disk.PowerOn();
    zdSetFatalError(false);
    Engine->SetActive(true);
    TzdAbstractSession* session = nullptr;
    ASSERT_EQ(Engine->SessionOpen(session, u"", u"", u"", 0), 0u);
    Session = static_cast<TzdServerSession*>(session);
    Database = OpenDatabase(Session);
    Proxy.reset(zdCreate<TzdSqlDatabaseProxy>(u"", nullptr, Database, 0, dmPersistant));
    Context.reset(zdCreate<TzdSqlContext>(Proxy.get(), 0.0, nullptr));
  }
  // Called between Down and Up, while the engine holds no files. The directory sync makes the
  // removals last, so that a later cut cannot bring back files of the run before.
  void Wipe() {
    std::vector<std::string> names;
    Disk.ListDirectory("/db", names);
    for (const std::string& name : names) Disk.Unlink("/db/" + name);
    Disk.SyncDirectory("/db");
  }
  // Rows come as text with "|" between the columns: "1|1" gives "1" and 2 columns, and a row
  // without "|" is taken whole. With no rows aColumns is left as it was.
  std::vector<std::u16string> FirstColumn(const std::u16string& aTable, size_t* aColumns = nullptr) {
    std::vector<std::u16string> firsts;
    for (const std::u16string& row : Rows(aTable)) {
      firsts.push_back(row.substr(0, row.find(u'|')));
      if (aColumns != nullptr) *aColumns = static_cast<size_t>(std::count(row.begin(), row.end(), u'|')) + 1;
    }
    return firsts;
  }

  // One experiment from an empty device: setup, change, INSERT, loss of power, restart, and a look
  // at what is left. Cut and sync positions count from 1, and 0 means none. It hides the fixture's
  // Run for SQL text, hence the qualified calls.
  TFound Run(const TCase& aCase, uint64_t aCutAt, uint64_t aFailSync = 0) {
    TFound found;
    Down();
    Wipe();
    Up();
    EXPECT_EQ(SqlStatementFixture::Run(u"CREATE TABLE a (id INTEGER PRIMARY KEY, n INTEGER)"), u"");
    EXPECT_EQ(SqlStatementFixture::Run(u"INSERT INTO a VALUES (1, 1), (2, 2), (3, 3)"), u"");
    EXPECT_EQ(SqlStatementFixture::Run(u"CREATE TABLE b (id INTEGER)"), u"");
    EXPECT_EQ(SqlStatementFixture::Run(u"INSERT INTO b VALUES (1), (2), (3)"), u"");
    // Made after the setup, so the tables and rows the checks rely on are written without faults
    // and their syncs are not counted.
    TzdosFaultyFileSystem faulty(Disk);
    {
      TzdosFileSystemScope scope(faulty);
      const uint64_t before = Disk.ChangeCount();
      if (aCutAt != 0) Disk.CutPowerBeforeChange(aCutAt, aCutAt);
      // File and directory syncs are counted together, so the given number picks the n-th of
      // either kind.
      if (aFailSync != 0) faulty.SetFault({zdosOpSync | zdosOpSyncDirectory, aFailSync, "", EIO});
      found.Change = SqlStatementFixture::Run(aCase.Change);
      found.Syncs = faulty.Count(zdosOpSync | zdosOpSyncDirectory);
      faulty.ClearFault();
      found.Insert =
          SqlStatementFixture::Run(u"INSERT INTO " + std::u16string(aCase.InsertInto) + u" (id) VALUES (100)");
      found.Changes = Disk.ChangeCount() - before;
      // Runs without a planned cut lose power here too. This comes before Down, so an orderly stop
      // cannot save something that was acknowledged but had not reached the device.
      if (Disk.PowerIsOn()) Disk.CutPower(aCutAt + aFailSync);
      Down();
    }
    Up();
    found.A = Proxy->TableExists(u"a", u"");
    found.C = Proxy->TableExists(u"c", u"");
    if (found.A) found.RowsA = FirstColumn(u"a", &found.ColumnsA);
    found.RowsB = FirstColumn(u"b");
    if (found.C) found.RowsC = FirstColumn(u"c");
    std::vector<std::string> names;
    Disk.ListDirectory("/db", names);
    for (const std::string& name : names) {
      // Names of working files that a finished or undone change should not leave behind; only the
      // ADD COLUMN case checks them.
      if (name.find("_Backup") != std::string::npos || name.find("~replace") != std::string::npos) {
        found.Leftovers.push_back(name);
      }
    }
    return found;
  }

  void CutEverywhere(const TCase& aCase);
  // One sync of the change fails: the statement reports it, and nothing
  // acknowledged is lost.
  void FailEachSync(const TCase& aCase);

  // An acknowledged change must be there after the restart, while one that reported an error may
  // be found done or not done. The INSERT is held to more: its row 100 is there exactly when it
  // was acknowledged.
  static void Expect(const TCase& aCase, const TFound& aFound, const std::string& aWhat) {
    SCOPED_TRACE(aWhat);
    const std::vector<std::u16string> rows = {u"1", u"2", u"3"};
    const std::vector<std::u16string> added = {u"1", u"2", u"3", u"100"};
    const bool changed = aFound.Change.empty();
    const bool inserted = aFound.Insert.empty();
    const std::u16string change = aCase.Change;
    if (change.starts_with(u"DROP")) {
      // Checked in one direction only: a DROP that reported an error may still have taken the
      // table away, but if the table is there it must have its three rows.
      if (changed) EXPECT_FALSE(aFound.A) << "the dropped table came back";
      if (aFound.A) EXPECT_EQ(aFound.RowsA, rows);
      EXPECT_EQ(aFound.RowsB, inserted ? added : rows);
    } else if (change.find(u"RENAME") != std::u16string::npos) {
      if (changed) EXPECT_TRUE(aFound.C && !aFound.A) << "the renamed table is back under its old name";
      // Holds whether or not the rename was acknowledged: both names or neither would mean a
      // half-done change.
      EXPECT_NE(aFound.A, aFound.C) << "the table under exactly one name";
      EXPECT_EQ(aFound.C ? aFound.RowsC : aFound.RowsA, inserted ? added : rows);
    } else {
      EXPECT_TRUE(aFound.A);
      if (changed) EXPECT_EQ(aFound.ColumnsA, 3u) << "the acknowledged column is gone";
      // Two columns before the change, three after it. As the table keeps its rows in every
      // outcome, a 0 here means that they were lost.
      EXPECT_TRUE(aFound.ColumnsA == 2 || aFound.ColumnsA == 3) << aFound.ColumnsA;
      EXPECT_EQ(aFound.RowsA, inserted ? added : rows);
      EXPECT_EQ(aFound.Leftovers, std::vector<std::string>());
    }
  }
};

void DDLPowerCutTest::CutEverywhere(const TCase& aCase) {
  // The run without a cut measures how many device changes there are; if its statements fail, that
  // count is worthless, hence the ASSERTs before the loop.
  const TFound whole = Run(aCase, 0);
  ASSERT_EQ(whole.Change, u"");
  ASSERT_EQ(whole.Insert, u"");
  Expect(aCase, whole, std::string(aCase.What) + ", no cut before the end");
  // Each cut repeats the whole experiment on a wiped device, so no position depends on the one
  // before. With 5 changes the cuts fall before changes 1 to 5, and the run above covers the state
  // after the last.
  for (uint64_t cut = 1; cut <= whole.Changes; ++cut) {
    Expect(aCase, Run(aCase, cut),
           std::string(aCase.What) + ", cut before change " + std::to_string(cut) + " of " +
               std::to_string(whole.Changes));
  }
}

void DDLPowerCutTest::FailEachSync(const TCase& aCase) {
  const uint64_t syncs = Run(aCase, 0).Syncs;
  // With no syncs the loop would do nothing and the test would pass without checking anything.
  ASSERT_GT(syncs, 0u);
  for (uint64_t sync = 1; sync <= syncs; ++sync) {
    const std::string what =
        std::string(aCase.What) + ", sync " + std::to_string(sync) + " of " + std::to_string(syncs) + " fails";
    const TFound found = Run(aCase, 0, sync);
    EXPECT_NE(found.Change, u"") << what << ": the failure is the statement's error";
    Expect(aCase, found, what);
  }
}

TEST_F(DDLPowerCutTest, DropTableAfterACutAnywhere) { CutEverywhere(kCases[0]); }
TEST_F(DDLPowerCutTest, RenameAfterACutAnywhere) { CutEverywhere(kCases[1]); }
TEST_F(DDLPowerCutTest, AddColumnAfterACutAnywhere) { CutEverywhere(kCases[2]); }
TEST_F(DDLPowerCutTest, DropTableWithAFailedSync) { FailEachSync(kCases[0]); }
TEST_F(DDLPowerCutTest, RenameWithAFailedSync) { FailEachSync(kCases[1]); }
TEST_F(DDLPowerCutTest, AddColumnWithAFailedSync) { FailEachSync(kCases[2]); }

}  // namespace
