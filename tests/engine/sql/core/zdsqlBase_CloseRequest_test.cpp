// Close requests that reach a statement while it runs on its own thread:
// the statement keeps its tables until it is done, gives the right rows,
// and then lets go (a data change when its execution ends, a query at once
// when it is idle or at its next execution).
#include <gtest/gtest.h>

#include <algorithm>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/sql/expressions/zdsqlFunctionOrganizer.h"
#include "engine/sql/expressions/zdsqlPSM_AbstractFunc.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/sql/statements/zdsqlStatementTestSupport.h"

namespace {

using namespace zdtest;
using TCloseRows = std::vector<std::u16string>;

// Where a statement stops: the first HOLDROW call after the gate is armed
// waits there until the test lets it go on.
struct TCloseRequestGate {
  std::mutex Mutex;
  std::condition_variable Changed;
  bool Armed = false;
  bool Reached = false;
  bool Released = false;
  // The statement ended without stopping (the test fails then, but does
  // not wait for ever).
  bool Ended = false;

  void Reset() {
    std::lock_guard lock(Mutex);
    Armed = Reached = Released = Ended = false;
  }
};

// HOLDROW(x) gives x.
class TCloseRequestHold : public TzdSqlBuiltinFunc {
 public:
  explicit TCloseRequestHold(TzdSqlNode* aParent = nullptr) : TzdSqlBuiltinFunc(aParent) {
    SetShape(1, zdtInt32, 0, 4);
  }
  bool IsDeterministic() const override { return false; }
  void GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const override {
    {
      std::unique_lock lock(Gate->Mutex);
      if (Gate->Armed && !Gate->Reached) {
        Gate->Reached = true;
        Gate->Changed.notify_all();
        Gate->Changed.wait(lock, [this] { return Gate->Released; });
      }
    }
    TzdLocaleDescriptor* locale = nullptr;
    aArgs->GetValue(0, locale, aResult);
  }

  TCloseRequestGate* Gate = nullptr;
};

class CloseRequestTest : public SqlStatementFixture {
 protected:
  void SetUp() override {
    SqlStatementFixture::SetUp();
    if (HasFailure()) return;
    auto* hold = zdCreate<TCloseRequestHold>();
    hold->Gate = &Gate;
    ServerWideFunctionResolver()->GetInternalFunctions()->GetInternalFunctionAdder()(nullptr, u"HOLDROW", hold);
    ASSERT_EQ(Run(u"CREATE TABLE t (a INTEGER)"), u"");
    ASSERT_EQ(Run(u"CREATE TABLE s (a INTEGER)"), u"");
    ASSERT_EQ(Run(u"INSERT INTO t VALUES (1), (2), (3)"), u"");
    ASSERT_EQ(Run(u"INSERT INTO s VALUES (4), (5), (6)"), u"");
  }
  void TearDown() override {
    Statement.Root.reset();
    ServerWideFunctionResolver()->GetInternalFunctions()->GetInternalFunctionDeleter()(nullptr, u"HOLDROW");
    SqlStatementFixture::TearDown();
  }

  // Runs the kept statement: its result code; Affected and, for a query,
  // Result (the first column) filled.
  uint32_t Execute() {
    bool live = false;
    TzdAbstractCursor* cursor = nullptr;
    int64_t read = 0;
    int64_t affected = 0;
    const uint32_t code = Statement.Root->Execute(Context.get(), live, cursor, read, affected);
    Affected = affected;
    Result.clear();
    if (cursor != nullptr) {
      auto* result = zdCreate<TzdSqlTableProxy>(nullptr, Proxy.get(), static_cast<TzdSqlAbstractCursor*>(cursor), u"",
                                                u"", somReadOnly, false);
      for (int64_t value : Column(result)) Result.push_back(zdIntToStr(int32_t(value)));
      zdFree(result);
    }
    return code;
  }

  // Prepares aText and runs it on a thread of its own until it stops in
  // HOLDROW; the thread is left waiting there.
  TzdTestThread StartStopped(const std::u16string& aText) {
    Statement = zdSqlPrepareText(aText, TzdSqlPrepareSite::Statement);
    Statement.Root->SetDatabase(Proxy.get());
    {
      std::lock_guard lock(Gate.Mutex);
      Gate.Armed = true;
    }
    TzdTestThread runner([this] {
      try {
        RunCode = Execute();
      } catch (const EzdBaseException& e) {
        ADD_FAILURE() << zdUtf16ToUtf8(e.GetErrorString());
      }
      std::lock_guard lock(Gate.Mutex);
      Gate.Ended = true;
      Gate.Changed.notify_all();
    });
    std::unique_lock lock(Gate.Mutex);
    Gate.Changed.wait(lock, [this] { return Gate.Reached || Gate.Ended; });
    EXPECT_TRUE(Gate.Reached) << "the statement did not stop in HOLDROW";
    return runner;
  }
  void LetGoOn(TzdTestThread& aRunner) {
    {
      std::lock_guard lock(Gate.Mutex);
      Gate.Released = true;
    }
    Gate.Changed.notify_all();
    if (aRunner.joinable()) aRunner.join();
  }
  // Lets the stopped statement go on when the test leaves early.
  struct TLetGoOnAtExit {
    CloseRequestTest* Test;
    TzdTestThread* Runner;
    ~TLetGoOnAtExit() { Test->LetGoOn(*Runner); }
  };

  // The first cursor of the session on aTable.
  TzdServerTableCursor* FirstCursorOn(const std::u16string& aTable) {
    for (TzdAbstractCursor* c : Database->GetCursors()) {
      auto* cursor = dynamic_cast<TzdServerTableCursor*>(c);
      if (cursor != nullptr && zdSqlSameName(cursor->sbcGetRootName(), aTable)) return cursor;
    }
    return nullptr;
  }
  int32_t CursorsOn(const std::u16string& aTable) {
    int32_t count = 0;
    for (TzdAbstractCursor* c : Database->GetCursors()) {
      auto* cursor = dynamic_cast<TzdServerTableCursor*>(c);
      if (cursor != nullptr && zdSqlSameName(cursor->sbcGetRootName(), aTable)) ++count;
    }
    return count;
  }
  // What a table's close test does when another statement wants the table
  // (dropped, renamed, replaced): under its cursors padlock it asks its
  // first cursor to let go, then the next, and gives up at the first that
  // stays. True when none is left. (The server runs the test only while no
  // transaction holds the table; the statements here are asked at any
  // point of their run.)
  bool AskToClose(const std::u16string& aTable) {
    for (TzdServerTableCursor* first = FirstCursorOn(aTable); first != nullptr; first = FirstCursorOn(aTable)) {
      {
        TzdPadlockGuard guard(first->TzdServerTableCursorLink::GetTable()->GetCursorsPadlock());
        static_cast<TzdServerBaseCursor*>(first)->sbcRequestClose();
      }
      if (FirstCursorOn(aTable) == first) return false;
    }
    return true;
  }
  // The first column of aTable's rows, sorted.
  TCloseRows Sorted(const std::u16string& aTable) {
    TCloseRows rows = Rows(aTable);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  TCloseRequestGate Gate;
  TzdSqlPreparedText Statement;
  uint32_t RunCode = ~0u;
  TCloseRows Result;
};

// ---------------------------------------------------------------------------

TEST_F(CloseRequestTest, ADataChangeKeepsItsTargetWhileItRunsAndLetsGoWhenItEnds) {
  const struct {
    const char16_t* Text;
    int64_t Affected;
    TCloseRows Rows;
    int64_t AffectedAgain;
  } cases[] = {
      {u"INSERT INTO t SELECT HOLDROW(a) FROM s", 3, {u"1", u"2", u"3", u"4", u"5", u"6"}, 3},
      {u"UPDATE t SET a = HOLDROW(a) + 10", 3, {u"11", u"12", u"13"}, 3},
      {u"DELETE FROM t WHERE HOLDROW(a) = 2", 1, {u"1", u"3"}, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Text));
    ASSERT_EQ(Run(u"DELETE FROM t"), u"");
    ASSERT_EQ(Run(u"INSERT INTO t VALUES (1), (2), (3)"), u"");
    Gate.Reset();
    TzdTestThread runner = StartStopped(c.Text);
    TLetGoOnAtExit atExit{this, &runner};
    // Busy: the request is only noted; the statement keeps its target.
    EXPECT_EQ(CursorsOn(u"t"), 1);
    EXPECT_FALSE(AskToClose(u"t"));
    EXPECT_EQ(CursorsOn(u"t"), 1);
    LetGoOn(runner);
    EXPECT_EQ(RunCode, 0u);
    EXPECT_EQ(Affected, c.Affected);
    // Done: the statement has let go of its target by itself.
    EXPECT_EQ(CursorsOn(u"t"), 0);
    EXPECT_EQ(Sorted(u"t"), c.Rows);
    // The next execution opens it again.
    EXPECT_EQ(Execute(), 0u);
    EXPECT_EQ(Affected, c.AffectedAgain);
    EXPECT_EQ(CursorsOn(u"t"), 1);
    Statement.Root.reset();
  }
}

TEST_F(CloseRequestTest, AQueryKeepsItsTablesWhileItRunsAndLetsGoOnceIdle) {
  for (const char16_t* text : {u"SELECT HOLDROW(a) FROM t", u"SELECT HOLDROW(t.a) FROM t JOIN s ON t.a + 3 = s.a"}) {
    SCOPED_TRACE(zdUtf16ToUtf8(text));
    Gate.Reset();
    TzdTestThread runner = StartStopped(text);
    TLetGoOnAtExit atExit{this, &runner};
    EXPECT_FALSE(AskToClose(u"t"));
    LetGoOn(runner);
    EXPECT_EQ(RunCode, 0u);
    EXPECT_EQ(Result, (TCloseRows{u"1", u"2", u"3"}));
    // The next execution acts on the request and opens the table again.
    EXPECT_EQ(Execute(), 0u);
    EXPECT_EQ(Result, (TCloseRows{u"1", u"2", u"3"}));
    // Idle: a request is granted at once, and the query still runs after.
    EXPECT_TRUE(AskToClose(u"t"));
    EXPECT_EQ(CursorsOn(u"t"), 0);
    EXPECT_EQ(Execute(), 0u);
    EXPECT_EQ(Result, (TCloseRows{u"1", u"2", u"3"}));
    Statement.Root.reset();
  }
}

}  // namespace
