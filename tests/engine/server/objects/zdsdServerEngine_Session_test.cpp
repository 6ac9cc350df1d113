// The boundary of public operations, the engine, sessions, transaction
// contexts and databases.
#include "engine/server/objects/zdsdServerEngine.h"

#include <gtest/gtest.h>

#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"

namespace {

using namespace zdtest;

class BoundaryTest : public EngineFixture {};

TEST_F(BoundaryTest, ASecondThreadGets8455AtOnceOnEveryObjectOfTheSession) {
  TTestDatabase* database = OpenDatabase();
  TTestCursor* cursor = OpenCursor(database);
  uint32_t fromSession = 0, fromCursor = 0, fromDatabase = 0;
  // The second thread starts and is joined inside the work, so its three calls surely meet a
  // session that is held. After Run returns the lock is free, and the same Session->Run would give
  // 0.
  const uint32_t result = Session->Run([&] {
    TzdTestThread other([&] {
      fromSession = Session->Run([] { return 0u; });
      // Nothing was entered on the cursor or the database, yet both refuse with 8455: the hold on
      // the session covers its objects too.
      fromCursor = cursor->RecordGet(zdltNoLock, nullptr);
      std::u16string value;
      fromDatabase = database->OptionGet(u"X", value);
    });
    other.join();
    // The holder itself may come in again.
    return cursor->RecordGet(zdltNoLock, nullptr);
  });
  EXPECT_EQ(result, 0u);
  EXPECT_EQ(fromSession, 8455u);
  EXPECT_EQ(fromCursor, 8455u);
  EXPECT_EQ(fromDatabase, 8455u);
  EXPECT_EQ(Session->Run([] { return 0u; }), 0u) << "the lock is free again";
}

TEST_F(BoundaryTest, ACancelTurnsTheOperationsZeroInto15461) {
  const uint32_t result = Session->Run([&] {
    // The join makes sure the cancel has arrived before the work returns. The work never looks at
    // it and returns 0, so the 15461 comes from Run itself, when it ends the operation.
    TzdTestThread canceller([&] { Session->Failed(false); });
    canceller.join();
    return 0u;
  });
  EXPECT_EQ(result, 15461u);
  EXPECT_NE(PendingText(15461).find(u"Operation may have partially or fully succeeded"), std::u16string::npos);
  // The first Run used up the cancel by reporting it, so nothing is left for this one.
  EXPECT_EQ(Session->Run([] { return 0u; }), 0u);

  // A cancel while nobody works is taken by exactly one next operation.
  Session->Failed(false);
  EXPECT_EQ(Session->Run([] { return 0u; }), 15461u);
  EXPECT_EQ(Session->Run([] { return 0u; }), 0u);
}

TEST_F(BoundaryTest, TheOperationRunsUnderTheObjectsDeadline) {
  TFakeClock clock;
  Session->SetTimeout(50);
  int32_t left = -1;
  // Run arms the deadline from the session's timeout before it calls the work. The fake clock does
  // not move in between, so the work sees the full 50 ms.
  EXPECT_EQ(Session->Run([&] {
    left = zdRemainingTimeout();
    return 0u;
  }),
            0u);
  EXPECT_EQ(left, 50);
  // A long operation that checks its deadline ends with 15461.
  EXPECT_EQ(Session->Run([&] {
    // 50 - 41 leaves 9 ms, one less than the 10 ms zdCheckTimeout asks for. It raises, so the
    // return below is not reached.
    TFakeClock::Advance(41);
    zdCheckTimeout();
    return 0u;
  }),
            15461u);
  // A timeout of 0 arms no deadline, and the remaining time then reads 0. The variable still holds
  // 50 from the first operation, so the 0 shows that the work ran and that no old deadline was
  // carried over.
  Session->SetTimeout(0);
  EXPECT_EQ(Session->Run([&] {
    left = zdRemainingTimeout();
    return 0u;
  }),
            0u);
  EXPECT_EQ(left, 0);
}

TEST_F(BoundaryTest, WhatTheWorkRaisesBecomesItsCodeThroughTheEngine) {
  // Read before the first throw, so that the check below counts just that one conversion, whatever
  // the engine converted earlier.
  const int before = Engine->Conversions;
  // The exception does not leave Run: its code becomes the return value, and its text is left
  // pending for the caller to fetch.
  EXPECT_EQ(Session->Run([]() -> uint32_t { throw EzdServerException(10024, u"no such table"); }), 10024u);
  EXPECT_NE(PendingText(10024).find(u"no such table"), std::u16string::npos);
  EXPECT_EQ(Engine->Conversions, before + 1);
  EXPECT_EQ(Engine->LastConvertedFor, Session);
  // An exception that carries no engine code comes back as the general code 15521.
  EXPECT_EQ(Session->Run([]() -> uint32_t { throw std::runtime_error("boom"); }), 15521u);
}

TEST_F(BoundaryTest, AFailedSessionRefusesEveryOperationWith9990) {
  TTestDatabase* database = OpenDatabase();
  // The clean-up takes the databases out of the session within this call, so the database pointer
  // must not be used from here on.
  Session->Failed(true);
  EXPECT_TRUE(Session->GetCleanedUp()) << "nobody worked: the clean-up ran at once";
  EXPECT_TRUE(Session->GetDatabases().empty());
  (void)database;
  EXPECT_EQ(Session->Run([] { return 0u; }), 9990u);
  EXPECT_NE(PendingText(9990).find(u"permanently failed"), std::u16string::npos);
}

// ---------------------------------------------------------------------------
// The object tree

class ObjectTreeTest : public EngineFixture {};

TEST_F(ObjectTreeTest, DatabasesShareAContextTheyWereGivenAndGetTheirOwnWhenItGoes) {
  TTestDatabase* alone = OpenDatabase();
  ASSERT_NE(alone->GetOwnedTransContext(), nullptr);
  EXPECT_EQ(alone->GetTransContext(), alone->GetOwnedTransContext());

  // A context passed to OpenDatabase is shared, not owned: such a database reports no owned
  // context. One opened without a context, as above, makes and owns its own.
  TzdAbstractTransContext* shared = nullptr;
  ASSERT_EQ(Session->TransContextCreate(shared, 0), 0u);
  TTestDatabase* first = OpenDatabase(shared);
  TTestDatabase* second = OpenDatabase(shared);
  EXPECT_EQ(first->GetOwnedTransContext(), nullptr);
  EXPECT_EQ(first->GetTransContext(), shared);
  // A transaction started through one is the other's too.
  ASSERT_EQ(first->TransactionStart(false, false), 0u);
  // Level -1 means no transaction and 0 the outermost one. Starting at -1 makes the 0 below proof
  // that the second database sees the transaction started through the first.
  int32_t level = -1;
  EXPECT_EQ(second->TransactionGetLevel(level), 0u);
  EXPECT_EQ(level, 0);
  EXPECT_EQ(shared->GetDatabases(), (std::vector<TzdAbstractDatabase*>{first, second}));

  // Three databases are open, but there are two contexts: the one owned by the first database
  // opened, and the shared one.
  EXPECT_EQ(Engine->GetDatabaseCount(), 3);
  EXPECT_EQ(Engine->GetTransContextCount(), 2);
  // Freeing the context does not free its databases. The two attached ones each get a context of
  // their own, so the count goes from 2 to 2 - 1 + 2 = 3. The transaction is not carried over to
  // them.
  shared->Free();
  ASSERT_NE(first->GetTransContext(), nullptr);
  EXPECT_EQ(first->GetTransContext(), first->GetOwnedTransContext());
  EXPECT_NE(first->GetTransContext(), second->GetTransContext());
  EXPECT_EQ(first->TransactionGetLevel(level), 0u);
  EXPECT_EQ(level, -1) << "a fresh context has no transaction";
  EXPECT_EQ(Engine->GetTransContextCount(), 3);

  second->Free();
  EXPECT_EQ(Engine->GetDatabaseCount(), 2);
  EXPECT_EQ(Engine->GetTransContextCount(), 2) << "its own context went with it";
}

TEST_F(ObjectTreeTest, ADatabaseTakesItsCursorsAndStatementsWithIt) {
  TTestDatabase* database = OpenDatabase();
  OpenCursor(database);
  OpenCursor(database);
  TzdAbstractStatement* statement = nullptr;
  ASSERT_EQ(database->StatementAlloc(statement, 0), 0u);
  EXPECT_EQ(database->GetStatements(), (std::vector<TzdAbstractStatement*>{statement}));
  EXPECT_EQ(Engine->GetCursorCount(), 2);
  EXPECT_EQ(Engine->GetStatementCount(), 1);
  // Closing frees the database with its two cursors and its statement, so neither pointer may be
  // used afterwards. That is why the checks below ask the engine and the session instead.
  EXPECT_EQ(database->Close(), 0u);
  EXPECT_EQ(Engine->GetCursorCount(), 0);
  EXPECT_EQ(Engine->GetStatementCount(), 0);
  EXPECT_EQ(Engine->GetDatabaseCount(), 0);
  EXPECT_TRUE(Session->GetDatabases().empty());
}

TEST_F(ObjectTreeTest, AContextTellsHowManyDatabasesItServes) {
  TzdAbstractTransContext* context = nullptr;
  ASSERT_EQ(Session->TransContextCreate(context, 0), 0u);
  // Looks the entry up by name and returns its text. An empty result would mean that there is no
  // such entry, which differs from the text None. The container is new on every call, so a value
  // from an earlier call cannot be found in it.
  auto attached = [&] {
    auto data = zdNewExceptionDataContainer(u"E", nullptr);
    context->FillExceptionData(*data, false);
    for (int32_t i = 0; i < data->Count(); ++i) {
      std::shared_ptr<IzdExceptionDataValue> value;
      data->GetValue(i, value);
      if (value->GetName() == u"AttachedDatabases") return value->AsString();
    }
    return std::u16string();
  };
  // The entry gives a word and not a number: 0 databases read None, 1 reads One and 2 read
  // Multiple.
  EXPECT_EQ(attached(), u"None");
  OpenDatabase(context);
  EXPECT_EQ(attached(), u"One");
  OpenDatabase(context);
  EXPECT_EQ(attached(), u"Multiple");
}

TEST_F(ObjectTreeTest, TheEngineCountsAndStopsItsSessions) {
  OpenDatabase();
  TzdStringList captions, values;
  Engine->GetStatsCaptions(captions);
  Engine->GetStatsValues(values);
  ASSERT_GE(captions.Count(), 6);
  EXPECT_EQ(captions.Get(0), u"Uptime");
  // Captions and values are parallel lists. The counters are found from the end, so entries added
  // after Uptime do not move them. The minimum of 6 keeps n - 5 at 1 or more, behind Uptime at
  // index 0.
  const int n = captions.Count();
  EXPECT_EQ(captions.Get(n - 5), u"Sessions");
  EXPECT_EQ(captions.Get(n - 3), u"Transaction Contexts");
  EXPECT_EQ(values.Get(n - 5), u"1");
  EXPECT_EQ(values.Get(n - 4), u"1");

  TzdAbstractSession* second = nullptr;
  ASSERT_EQ(Engine->SessionOpen(second, u"", u"", u"", 0), 0u);
  EXPECT_EQ(Engine->GetSessions(), (std::vector<TzdAbstractSession*>{Session, second}));
  // Both sessions were opened before the engine is started. The start is needed so that the
  // SetActive(false) below is a real stop, which then has to close them.
  Engine->SetActive(true);
  ASSERT_EQ(Engine->GetState(), zdsStarted);
  Engine->SetActive(false);
  // The stop has closed the fixture's session as well, so its pointer is cleared before anything
  // can use it again.
  Session = nullptr;
  EXPECT_TRUE(Engine->GetSessions().empty());
  EXPECT_EQ(Engine->GetSessionCount(), 0);
  EXPECT_EQ(Engine->GetDatabaseCount(), 0);
  // Two sessions were closed, but the count is 1: it goes up when the last one is gone, not once
  // per session.
  EXPECT_EQ(Engine->LastSessionClosed, 1);
}

// ---------------------------------------------------------------------------
// Sessions

TEST_F(ObjectTreeTest, ASessionsEndCancelsItsTasksAndFreesItsObjects) {
  OpenDatabase();
  TzdAbstractTransContext* context = nullptr;
  ASSERT_EQ(Session->TransContextCreate(context, 0), 0u);
  auto* task = zdCreate<TTestTaskInfo>(Session);
  // The counter and the flag live in the test, because the task is freed inside Failed and could
  // not be asked afterwards.
  std::atomic<int> cancels{0};
  task->CancelCount = &cancels;
  std::atomic<bool> taskGone{false};
  task->SetDestroyFlag(&taskGone);
  // The task ignores its cancels: the session cancels it in each of its 20
  // passes (about two seconds), then frees it anyway (which cancels once
  // more).
  Session->Failed(true);
  EXPECT_EQ(cancels.load(), 21);
  EXPECT_TRUE(taskGone.load());
  EXPECT_TRUE(Session->GetCleanedUp());
  EXPECT_TRUE(Session->GetTaskInfos().empty());
  EXPECT_TRUE(Session->GetTransContexts().empty());
  EXPECT_EQ(Engine->GetDatabaseCount(), 0);
  EXPECT_EQ(Engine->GetTransContextCount(), 0);
  // Close is let through where Run would be refused with 9990; otherwise a failed session could
  // never leave the engine.
  EXPECT_EQ(Session->Close(), 0u) << "a failed session still closes";
  Session = nullptr;
  EXPECT_EQ(Engine->GetSessionCount(), 0);
}

TEST_F(ObjectTreeTest, ThePasswordGoesToTheAuthenticatorOnly) {
  TzdAbstractSession* admin = nullptr;
  ASSERT_EQ(Engine->SessionOpen(admin, u"admin", u"secret", u"10.1.2.3:5000", 0), 0u);
  EXPECT_TRUE(admin->GetAuthenticated());
  EXPECT_EQ(Engine->PasswordsSeen.back(), u"secret");

  TzdStringList info;
  admin->GetUserInfo(info);
  ASSERT_EQ(info.Count(), 3);
  EXPECT_NE(info.Get(0).find(u"Connected since: "), std::u16string::npos);
  EXPECT_NE(info.Get(1).find(u"Username: admin [authenticated]"), std::u16string::npos);
  EXPECT_NE(info.Get(1).find(zdCustomInfoTag(u"Session.Authenticated", u"1")), std::u16string::npos);
  EXPECT_NE(info.Get(2).find(u"Connected from: 10.1.2.3:5000"), std::u16string::npos);

  auto data = zdNewExceptionDataContainer(u"E", nullptr);
  admin->FillExceptionData(*data, true);
  // The exception context is kept in the session's lock, and the cast reaches the concrete class
  // that gives it out.
  TzdExceptionHookInfo context = static_cast<TzdSimpleLock*>(admin->GetLock().Get())->GetExceptionHookInfo();
  EXPECT_EQ(context.UserName, u"admin");
  // Three texts the session gives out are searched: the user info, the exception data and the
  // context. The four strings of the context are joined so that one search covers them.
  for (const std::u16string& text : {info.GetText(), data->ToString(), context.UserName + context.ConnectedFrom +
                                                                           context.Client + context.Query})
    EXPECT_EQ(text.find(u"secret"), std::u16string::npos);
  EXPECT_EQ(admin->Close(), 0u);

  TzdStringList anonymous;
  // The fixture's session gives two lines where admin gave three: it has no line for the address,
  // and its second line says anonymous in place of a user name.
  Session->GetUserInfo(anonymous);
  ASSERT_EQ(anonymous.Count(), 2);
  EXPECT_NE(anonymous.Get(1).find(u"anonymous User"), std::u16string::npos);
  EXPECT_FALSE(Session->GetAuthenticated());
}

TEST_F(ObjectTreeTest, TheClientInfoOptionReachesTheExceptionContext) {
  ASSERT_EQ(Session->OptionSet(u"_CurrentClientInfo", u"report 7"), 0u);
  auto* lock = static_cast<TzdSimpleLock*>(Session->GetLock().Get());
  EXPECT_EQ(lock->GetExceptionHookInfo().Client, u"report 7");
  ASSERT_EQ(Session->OptionClear(u"_CurrentClientInfo"), 0u);
  // Setting an unrelated option must not fill the client text, which therefore stays empty after
  // the clear.
  ASSERT_EQ(Session->OptionSet(u"Other", u"x"), 0u);
  EXPECT_EQ(lock->GetExceptionHookInfo().Client, u"");
}

TEST_F(ObjectTreeTest, ADatabaseAllowsSystemTablesOnlyByItsOwnOption) {
  TTestDatabase* database = OpenDatabase();
  EXPECT_FALSE(database->GetExplicitAllowSystem());
  ASSERT_EQ(Session->OptionSet(u"ALLOWSYSTEMTABLEACCESS", u"1"), 0u);
  EXPECT_FALSE(database->GetExplicitAllowSystem()) << "the session's option does not count";
  ASSERT_EQ(database->OptionSet(u"ALLOWSYSTEMTABLEACCESS", u"1"), 0u);
  EXPECT_TRUE(database->GetExplicitAllowSystem());
  TzdInterfaceRef<IzdDatabaseCursorSourceControl> control;
  // A database class without support for cursor sources answers 12289, and the pending text names
  // the concrete class, here TTestDatabase.
  EXPECT_EQ(database->RegisterCursorSource(nullptr, control), 12289u);
  EXPECT_NE(PendingText(12289).find(u"TTestDatabase does not support RegisterCursorSource"), std::u16string::npos);
}

}  // namespace
