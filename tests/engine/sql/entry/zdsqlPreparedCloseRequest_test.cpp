// A DDL statement asks the idle prepared statements on its table to let go
// of it while it holds that table's cursors padlock. A statement over two
// tables lets go there of what it holds on the closing table alone: were
// it to free its other table too, two sessions changing the two tables at
// once would each hold one padlock and wait for the other's. The rest goes
// on the statement's own thread, at its next run or when it is freed.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;

class PreparedCloseRequestTest : public SqlEngineFixture {
 protected:
  void TearDown() override {
    for (TzdServerDatabase* database : fSessionDatabases) zdFree(database);
    fSessionDatabases.clear();
    for (TzdAbstractSession* session : fSessions) zdFree(session);
    fSessions.clear();
    SqlEngineFixture::TearDown();
  }

  void SetUp() override {
    Disk.AddDirectory("/other");
    SqlEngineFixture::SetUp();
  }

  // A database on aFolder of a session of its own, for a thread of its own.
  TzdServerDatabase* SessionDatabase(const std::u16string& aFolder = u"/db") {
    TzdAbstractSession* session = nullptr;
    EXPECT_EQ(Engine->SessionOpen(session, u"", u"", u"", 0), 0u);
    if (session == nullptr) return nullptr;
    fSessions.push_back(session);
    TzdAbstractDatabase* database = nullptr;
    EXPECT_EQ(session->DatabaseOpen(database, u"Path", aFolder, nullptr, omReadWrite, smShared, 0), 0u);
    if (database == nullptr) return nullptr;
    fSessionDatabases.push_back(static_cast<TzdServerDatabase*>(database));
    return fSessionDatabases.back();
  }

  // Prepares and runs aText on aDatabase with a statement of its own, on
  // the calling thread: "" or the engine's message.
  static std::u16string RunOn(TzdServerDatabase* aDatabase, const std::u16string& aText) {
    TzdAbstractStatement* statement = nullptr;
    if (aDatabase->StatementAlloc(statement, 0) != 0 || statement == nullptr) return u"no statement";
    const TStatementPtr owned(statement);
    TzdMemoryStream reply;
    if (statement->Prepare(stQuery, aText, &reply) != 0) {
      return reply.GetSize() > 0 ? zdSqlReadErrorStream(reply) : u"prepare failed";
    }
    return TryExec(statement);
  }

  // The sorted rows of one execution of aStatement.
  static std::vector<std::u16string> ExecRows(TzdAbstractStatement* aStatement) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(TryExec(aStatement, &cursor), u"");
    std::vector<std::u16string> rows = ReadCursorRows(cursor, nullptr, u"NULL");
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // A and B with three rows each, B's V set to aBase + K.
  void MakeTables(int32_t aBase = 10) {
    ASSERT_EQ(Run(u"CREATE TABLE A (K INTEGER, V INTEGER)"), u"");
    ASSERT_EQ(Run(u"CREATE TABLE B (K INTEGER, V INTEGER)"), u"");
    for (int32_t k = 1; k <= 3; ++k) {
      const std::u16string key = zdIntToStr(k);
      ASSERT_EQ(Run(u"INSERT INTO A (K, V) VALUES (" + key + u", " + key + u")"), u"");
      ASSERT_EQ(Run(u"INSERT INTO B (K, V) VALUES (" + key + u", " + zdIntToStr(aBase + k) + u")"), u"");
    }
  }

  std::vector<TzdAbstractSession*> fSessions;
  std::vector<TzdServerDatabase*> fSessionDatabases;
};

// Three sessions on three threads: the first keeps statements over A with
// subqueries reading B of another folder prepared, and runs them between
// rounds; in each round the two others change A and B at the same moment.
// The UPDATE holds both tables while idle (its target and its subquery's
// table), so that, were a request on A to free B too, the session changing
// A would hold A's cursors padlock and wait for B's, held by the session
// changing B, which waits for the statement (opening a table for a change
// holds its folder's tables lock, so two changes only meet in two
// folders). Every change must succeed (the idle statements let go) and
// every run give the same rows. A round that does not end within a minute
// stops the program with a message instead of blocking the run.
TEST_F(PreparedCloseRequestTest, TwoSessionsChangingTheTablesOfIdleStatementsAtOnceBothFinish) {
  ASSERT_EQ(Engine->GetAliasHandler()->Add(u"Autre", u"/other", false), 0u);
  TzdServerDatabase* first = SessionDatabase();
  TzdServerDatabase* second = SessionDatabase(u"/other");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  ASSERT_EQ(Run(u"CREATE TABLE A (K INTEGER, V INTEGER)"), u"");
  ASSERT_EQ(RunOn(second, u"CREATE TABLE B (K INTEGER, V INTEGER)"), u"");
  for (int32_t k = 1; k <= 3; ++k) {
    const std::u16string key = zdIntToStr(k);
    ASSERT_EQ(Run(u"INSERT INTO A (K, V) VALUES (" + key + u", " + key + u")"), u"");
    ASSERT_EQ(RunOn(second, u"INSERT INTO B (K, V) VALUES (" + key + u", " + zdIntToStr(10 + k) + u")"), u"");
  }
  TzdAbstractStatement* update = Prepare(u"UPDATE A SET V = K * 2 WHERE K IN (SELECT K FROM Autre.B WHERE V > 11)");
  TzdAbstractStatement* insert = Prepare(u"INSERT INTO A (K, V) SELECT K, V FROM Autre.B WHERE K > 100");
  TzdAbstractStatement* query = Prepare(u"SELECT K, V FROM A WHERE K IN (SELECT K FROM Autre.B WHERE V > 11)");
  ASSERT_NE(update, nullptr);
  ASSERT_NE(insert, nullptr);
  ASSERT_NE(query, nullptr);
  const std::vector<std::u16string> expected = {u"2|4", u"3|6"};

  constexpr int32_t kRounds = 100;
  std::mutex mutex;
  std::condition_variable changed;
  int32_t round = -1;    // the round the changing sessions may begin
  int32_t finished = 0;  // changing sessions done with that round
  std::vector<std::u16string> failures;
  auto changer = [&](TzdServerDatabase* aDatabase, const std::u16string& aTable) {
    for (int32_t r = 0; r < kRounds; ++r) {
      {
        std::unique_lock<std::mutex> lock(mutex);
        changed.wait(lock, [&] { return round >= r; });
      }
      // Each change closes the table.
      const std::u16string text = u"ALTER TABLE " + aTable + u" ADD COLUMN X" + zdIntToStr(r) + u" INTEGER";
      const std::u16string message = RunOn(aDatabase, text);
      std::lock_guard<std::mutex> lock(mutex);
      if (!message.empty()) failures.push_back(text + u": " + message);
      ++finished;
      changed.notify_all();
    }
  };
  std::thread changeA(changer, first, u"A");
  std::thread changeB(changer, second, u"B");
  for (int32_t r = 0; r < kRounds; ++r) {
    EXPECT_EQ(TryExec(update), u"") << "round " << r;
    EXPECT_EQ(TryExec(insert), u"") << "round " << r;
    EXPECT_EQ(ExecRows(query), expected) << "round " << r;
    std::unique_lock<std::mutex> lock(mutex);
    finished = 0;
    round = r;
    changed.notify_all();
    if (!changed.wait_for(lock, std::chrono::seconds(60), [&] { return finished == 2; })) {
      std::fprintf(stderr,
                   "Two sessions changing A and B under idle prepared statements did not finish round %d "
                   "within 60 s: they wait for each other.\n",
                   int(r));
      std::fflush(stderr);
      std::_Exit(1);
    }
  }
  changeA.join();
  changeB.join();
  for (const std::u16string& failure : failures) ADD_FAILURE() << zdUtf16ToUtf8(failure);
  EXPECT_EQ(ExecRows(query), expected);
}

// One change at a time, on one thread: the query lets go of the changed
// table, keeps what it holds on the other until it runs again, and then
// reads both as they are now (the new column's type among them). Covered:
// both tables of a join, a table read twice (two cursors on it, each asked
// in turn), and a query with a subquery (bound again at every run).
TEST_F(PreparedCloseRequestTest, TheNextRunAfterAChangeReadsTheTablesAsTheyAreNow) {
  MakeTables();
  struct TCase {
    const char16_t* Query;
    std::vector<std::u16string> Before;
  };
  const TCase cases[] = {
      {u"SELECT A.K, B.V FROM A, B WHERE A.K = B.K", {u"1|11", u"2|12", u"3|13"}},
      {u"SELECT x.K, y.V FROM A x, A y WHERE x.K = y.K AND y.V > 1", {u"2|2", u"3|3"}},
      {u"SELECT K FROM A WHERE K IN (SELECT K FROM B WHERE V > 11)", {u"2", u"3"}},
  };
  // Another query keeps B open between the changes, as an application's
  // other statements do: B stays the same table, and the thread sanitizer
  // ties the order of its padlock taken under the query's lock container
  // to the order taken under it.
  TzdAbstractStatement* keeper = Prepare(u"SELECT K FROM B WHERE K = 1");
  ASSERT_NE(keeper, nullptr);
  auto Change = [&](const std::u16string& aText) {
    EXPECT_EQ(Run(aText), u"") << zdUtf16ToUtf8(aText);
    EXPECT_EQ(ExecRows(keeper), std::vector<std::u16string>{u"1"});
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Query));
    TzdAbstractStatement* query = Prepare(c.Query);
    ASSERT_NE(query, nullptr);
    EXPECT_EQ(ExecRows(query), c.Before);
    for (const char16_t* table : {u"A", u"B"}) {
      const std::u16string name = table;
      Change(u"ALTER TABLE " + name + u" ADD COLUMN X INTEGER");
      EXPECT_EQ(ExecRows(query), c.Before) << "after adding X to " << zdUtf16ToUtf8(name);
      Change(u"ALTER TABLE " + name + u" DROP COLUMN X");
    }
    // Both tables changed while idle, then one: the first change leaves
    // the query holding the other table, which the second must still get.
    Change(u"ALTER TABLE A ADD COLUMN X INTEGER");
    Change(u"ALTER TABLE B ADD COLUMN X INTEGER");
    Change(u"ALTER TABLE A DROP COLUMN X");
    Change(u"ALTER TABLE B DROP COLUMN X");
    EXPECT_EQ(ExecRows(query), c.Before) << "after both tables changed";
    // Freed after a change without running again: what it still held goes
    // with it.
    Change(u"ALTER TABLE A ADD COLUMN X INTEGER");
    Statements.pop_back();
    Change(u"ALTER TABLE B ADD COLUMN X INTEGER");
    Change(u"ALTER TABLE A DROP COLUMN X");
    Change(u"ALTER TABLE B DROP COLUMN X");
  }
  // A table made again with another type under a kept query: the next run
  // takes the new type and rows.
  TzdAbstractStatement* query = Prepare(u"SELECT A.K, B.V FROM A, B WHERE A.K = B.K");
  ASSERT_NE(query, nullptr);
  EXPECT_EQ(ExecRows(query), (std::vector<std::u16string>{u"1|11", u"2|12", u"3|13"}));
  ASSERT_EQ(Run(u"DROP TABLE B"), u"");
  ASSERT_EQ(Run(u"CREATE TABLE B (K INTEGER, V VARCHAR(10))"), u"");
  ASSERT_EQ(Run(u"INSERT INTO B (K, V) VALUES (2, 'deux')"), u"");
  EXPECT_EQ(ExecRows(query), (std::vector<std::u16string>{u"2|deux"}));
}

}  // namespace
