// The batch and statement blocks over the embedded engine: the DDL rule,
// AUTOCOMMITONDDL, NO_PROCESSING, option switches, the time-out, the
// failure path with explicit transactions, and BEGIN ATOMIC.
#include <gtest/gtest.h>

#include <deque>
#include <memory>
#include <string>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdsqlBase.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"
#include "tests/engine/sql/core/zdsqlCoreTestSupport.h"

namespace {

using namespace zdtest;

// A server statement whose SQL side does nothing: the batch's owner.
class TOwnerStatement : public TzdServerStatement {
 public:
  ZD_CLASS_NAME(TOwnerStatement)
  using TzdServerStatement::TzdServerStatement;
  // The four overrides report success and touch none of their arguments, so a batch that reaches
  // its owner finds only the option storage inherited from the base class.
  uint32_t ssPrepare(TzdStatementType, std::u16string_view, TzdMemoryStream*) override { return 0; }
  uint32_t ssExec(TzdAbstractCursor*&, TzdOpenMode, TzdMemoryStream*) override { return 0; }
  uint32_t ssSetParams(TzdSqlParamList*, TzdMemoryStream*) override { return 0; }
  uint32_t ssGetParams(TzdSqlParamList*, TzdMemoryStream*) override { return 0; }
};

// Builds a database, proxy, context and empty batch for each test. A test adds journaling
// statements with Add, executes them through Run, and then compares the journal, the transaction
// state of the proxy and the result code.
class BatchTest : public EmbeddedFixture {
 protected:
  void SetUp() override {
    EmbeddedFixture::SetUp();
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdSqlUnits());
    // The node classes are registered after the SQL units start and unregistered in TearDown
    // before those units shut down, so the two orders mirror each other. Keep it that way when
    // adding a step.
    for (const TzdSqlNodeClassInfo* info : kTestClasses) RegisterSqlNodeClass(*info);
    // The journal is static and shared by all tests of the process, so entries of an earlier test
    // would otherwise show up in the comparisons.
    TSqlTestStatement::Journal().clear();
    TzdAbstractDatabase* database = nullptr;
    ASSERT_EQ(Session->DatabaseOpen(database, u"Path", u"#h68batch", nullptr, omReadWrite, smShared, 0), 0u);
    Database = static_cast<TzdSqlAbstractDatabase*>(database);
    Statement = zdCreate<TOwnerStatement>(Database, 0);
    Proxy.reset(zdCreate<TzdSqlDatabaseProxy>(u"", nullptr, Database, 0, dmPersistant));
    Context.reset(zdCreate<TzdSqlContext>(Proxy.get(), 0.0, nullptr));
    Batch.reset(zdCreate<TzdSqlBlock>(nullptr));
    Batch->SetOwnerStatement(Statement);
  }
  void TearDown() override {
    // The deadline belongs to the thread and not to the fixture. Zero removes it, so a time-out
    // set by one test cannot end the batches of the next.
    zdSetThreadTimeout(0, true);
    // Dependents go first: the batch refers to the statement and the proxy, the context was built
    // on the proxy, and the proxy on the database. Statement is a raw pointer, so it is freed by
    // hand once the batch that points to it is gone.
    Batch.reset();
    Context.reset();
    Proxy.reset();
    zdFree(Statement);
    for (const TzdSqlNodeClassInfo* info : kTestClasses) UnregisterSqlNodeClass(*info);
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnits(zdServerUnits());
    EmbeddedFixture::TearDown();
  }

  // SetUp and TearDown both walk this list, so a node class added here is registered and
  // unregistered without further changes.
  static inline const TzdSqlNodeClassInfo* const kTestClasses[] = {
      &TSqlTestStatement::ClassInfo(), &TSqlTestBegin::ClassInfo(), &TSqlTestCommit::ClassInfo()};

  // A token over text the fixture keeps.
  PTokenRecord Token(const std::u16string& aText) {
    // The record points into the stored string, and the caller keeps a pointer to the record. A
    // deque does not move its elements on push_back, so both pointers last as long as the fixture;
    // a vector could move them when it grows.
    Texts.push_back(aText);
    Tokens.push_back(TTokenRecord{Texts.back().data(), static_cast<uint32_t>(aText.size()), 0, 1, 1});
    return &Tokens.back();
  }
  // The block serves both as parent of the new node and as the list it joins; null means the batch
  // itself. The returned pointer lets a test set OnExecute afterwards.
  TSqlTestStatement* Add(const std::u16string& aText, bool aDDL = false, TzdSqlStatementBlock* aBlock = nullptr) {
    TzdSqlStatementBlock* block = aBlock != nullptr ? aBlock : Batch.get();
    TSqlTestStatement* statement = NewStatement(block, aText, aDDL);
    block->AddStatement(statement);
    return statement;
  }
  void AddBegin() { Batch->AddStatement(static_cast<TzdSqlRootNode*>(TSqlTestBegin::ClassInfo().Create(Batch.get()))); }
  void AddCommit() {
    Batch->AddStatement(static_cast<TzdSqlRootNode*>(TSqlTestCommit::ClassInfo().Create(Batch.get())));
  }
  // An explicit transaction open before the batch.
  void OpenExplicit() {
    // Two separate steps: the first opens the transaction, the second marks it as explicit. Tests
    // check both, because the batch has to keep them in step.
    ASSERT_EQ(Proxy->StartTransaction(false, false, false), 0u);
    Proxy->SetExplicitTransInProgress(true);
  }
  // The database is set here on each run because several tests replace Batch halfway. The row
  // counters are dropped; tests that care about them read the log or the context.
  uint32_t Run() {
    Batch->SetDatabase(Proxy.get());
    bool live = false;
    TzdAbstractCursor* cursor = nullptr;
    int64_t read = 0;
    int64_t affected = 0;
    return Batch->Execute(Context.get(), live, cursor, read, affected);
  }
  // Folds the two ways to fail into one number. A raised error leaves result at 0 and its own code
  // is returned, such as 1 for "boom"; a code returned without an exception, such as 9997, passes
  // through unchanged.
  uint32_t Run(std::u16string* aMessage) {
    uint32_t result = 0;
    const uint32_t raised = SqlRaised([&] { result = Run(); }, aMessage);
    return raised != 0 ? raised : result;
  }
  std::vector<std::u16string> Journal() const { return TSqlTestStatement::Journal(); }

  TzdSqlAbstractDatabase* Database = nullptr;
  TOwnerStatement* Statement = nullptr;
  TzdSqlOwned<TzdSqlDatabaseProxy> Proxy;
  TzdSqlOwned<TzdSqlContext> Context;
  TzdSqlOwned<TzdSqlBlock> Batch;
  std::deque<std::u16string> Texts;
  std::deque<TTokenRecord> Tokens;
};

constexpr char16_t kDDLRefused[] = u"DDL statements cannot execute while a transaction is active";

TEST_F(BatchTest, DDLInsideATransactionFailsBeforeAnythingRuns) {
  AddBegin();
  Add(u"CREATE", true);
  AddCommit();
  std::u16string message;
  EXPECT_EQ(Run(&message), 1u);
  EXPECT_EQ(message, kDDLRefused);
  // Not even BEGIN has run, so the rule is checked over the whole batch beforehand. No transaction
  // is open at that point: the check has to count the BEGIN ahead of the CREATE.
  EXPECT_TRUE(Journal().empty());
  EXPECT_FALSE(Proxy->InTransaction());
}

TEST_F(BatchTest, CommitThenDDLPassesInsideAnOuterTransaction) {
  OpenExplicit();
  AddCommit();
  Add(u"CREATE", true);
  EXPECT_EQ(Run(), 0u);
  // The counterpart of the test above: a transaction is open at the start, but the COMMIT ahead of
  // the CREATE ends it, so the check has to follow the statements in order and not just look at
  // the current state.
  EXPECT_EQ(Journal(), (std::vector<std::u16string>{u"COMMIT", u"CREATE"}));
  EXPECT_FALSE(Proxy->InTransaction());
}

TEST_F(BatchTest, AutoCommitOnDDLCommitsBeforeAndStartsAgainAfter) {
  const struct {
    const char16_t* Value;
    // Off means empty or made up of zeros only. The leading blank in the last value is enough to
    // switch the option on.
    bool On;
  } cases[] = {{u"0", false}, {u"00", false}, {u"", false}, {u"1", true}, {u"yes", true}, {u" 0", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Value));
    // A fresh batch per case. A reused one would keep the CREATE of the previous case, whose
    // lambda refers to a local variable that no longer exists.
    Batch.reset(zdCreate<TzdSqlBlock>(nullptr));
    Batch->SetOwnerStatement(Statement);
    TSqlTestStatement::Journal().clear();
    Statement->OptionSet(u"AUTOCOMMITONDDL", c.Value);
    OpenExplicit();
    // Starts as true so that the check for false also fails when the CREATE never runs.
    bool inTransactionAtCreate = true;
    Add(u"CREATE", true)->OnExecute = [&](TzdSqlContext*, int64_t&, int64_t&) {
      inTransactionAtCreate = Proxy->InTransaction();
      return 0u;
    };
    std::u16string message;
    const uint32_t result = Run(&message);
    if (c.On) {
      EXPECT_EQ(result, 0u);
      EXPECT_FALSE(inTransactionAtCreate);  // committed before
      EXPECT_TRUE(Proxy->InTransaction());  // and started again after
      EXPECT_TRUE(Proxy->GetExplicitTransInProgress());
    } else {
      EXPECT_EQ(message, kDDLRefused);
      EXPECT_TRUE(Journal().empty());
    }
    // The cases that are on end with the transaction open again and the flag set. Both are undone
    // here so that OpenExplicit in the next case does not meet a transaction already in progress.
    Proxy->AbortTransaction();
    Proxy->SetExplicitTransInProgress(false);
  }
}

TEST_F(BatchTest, AutoCommitRestartsTheTransactionAlsoAfterAFailingDDL) {
  Statement->OptionSet(u"AUTOCOMMITONDDL", u"1");
  OpenExplicit();
  Add(u"CREATE", true)->OnExecute = [](TzdSqlContext*, int64_t&, int64_t&) { return 10024u; };
  Add(u"after");
  // The code of the CREATE comes back unchanged and "after" is skipped, yet the transaction is
  // started again. The caller had one open before the batch and still finds one open.
  EXPECT_EQ(Run(), 10024u);
  EXPECT_EQ(Journal(), std::vector<std::u16string>{u"CREATE"});
  EXPECT_TRUE(Proxy->InTransaction());
  EXPECT_TRUE(Proxy->GetExplicitTransInProgress());
  Proxy->AbortTransaction();
}

TEST_F(BatchTest, NoProcessingIsExactlyOneAndAlwaysLowered) {
  for (const char16_t* value : {u"1", u"10", u"true"}) {
    SCOPED_TRACE(zdUtf16ToUtf8(value));
    Batch.reset(zdCreate<TzdSqlBlock>(nullptr));
    Batch->SetOwnerStatement(Statement);
    Statement->OptionSet(u"NO_PROCESSING", value);
    // Minus one is neither of the expected counts, so it would reveal a statement that did not
    // run.
    int32_t countInside = -1;
    TSqlTestStatement* statement = Add(u"s");
    statement->OnExecute = [&](TzdSqlContext*, int64_t&, int64_t&) {
      // Read from inside the statement because the count is back at 0 by the time Run returns.
      countInside = zdSqlNoProcessingCount();
      return 0u;
    };
    EXPECT_EQ(Run(), 0u);
    // Only the exact text "1" counts, so "10" and "true" leave processing on. This is stricter
    // than AUTOCOMMITONDDL, where "yes" is enough.
    const bool on = std::u16string(value) == u"1";
    EXPECT_EQ(countInside, on ? 1 : 0);
    EXPECT_EQ(statement->Unbound, on ? 1 : 0);  // every statement is unbound after a no-processing run
    EXPECT_EQ(zdSqlNoProcessingCount(), 0);
  }
  // A statement that raises: the count is lowered all the same.
  Batch.reset(zdCreate<TzdSqlBlock>(nullptr));
  Batch->SetOwnerStatement(Statement);
  Add(u"fails")->OnExecute = [](TzdSqlContext*, int64_t&, int64_t&) -> uint32_t {
    throw EzdInternalSQLException(u"boom");
  };
  Statement->OptionSet(u"NO_PROCESSING", u"1");
  EXPECT_EQ(Run(nullptr), 1u);
  // The count is reached through a free function and is not tied to a batch, so one left raised by
  // an exception would carry over into later batches.
  EXPECT_EQ(zdSqlNoProcessingCount(), 0);
}

TEST_F(BatchTest, SwitchesSetOnlyTheOptionsSQLSteers) {
  // A switch before a refused one is not applied either: nothing runs.
  Batch->AddSwitch(Token(u"Session"), Token(u"NONSTRICTASSIGNMENT"), Token(u"'1'"));
  Batch->AddSwitch(Token(u"session"), Token(u"ALLOWSYSTEMTABLEACCESS"), Token(u"'1'"));
  Add(u"s");
  std::u16string message;
  EXPECT_EQ(Run(&message), 10498u);
  EXPECT_EQ(message, u"\"ALLOWSYSTEMTABLEACCESS\" cannot be set from SQL");
  EXPECT_TRUE(Journal().empty());
  std::u16string value;
  EXPECT_NE(Database->GetSession()->OptionGet(u"ALLOWSYSTEMTABLEACCESS", value), 0u);
  // This option is allowed, as the second half shows. That it is still unset proves that all
  // switches are checked before the first one is applied.
  EXPECT_NE(Database->GetSession()->OptionGet(u"NONSTRICTASSIGNMENT", value), 0u);

  // The allowed ones reach their owners; a switch without value clears.
  Batch.reset(zdCreate<TzdSqlBlock>(nullptr));
  Batch->SetOwnerStatement(Statement);
  // Owner and option names match in any case. Values lose single or double quotes on the way,
  // while the bare 500 below is taken as it stands.
  Batch->AddSwitch(Token(u"SESSION"), Token(u"nonstrictassignment"), Token(u"'1'"));
  Batch->AddSwitch(Token(u"database"), Token(u"EXTENDED_DATETIME_COMPATIBLE"), Token(u"\"1\""));
  Batch->AddSwitch(Token(u"TransContext"), Token(u"PRIORITY_REDUCTION_TIMEOUT"), Token(u"500"));
  Batch->AddSwitch(Token(u"statement"), Token(u"NO_PROCESSING"), nullptr);
  // Set after AddSwitch and still cleared by it, because switches take effect in Run and not when
  // they are added. Without this value the clearing switch would have nothing to remove.
  Statement->OptionSet(u"NO_PROCESSING", u"1");
  Add(u"s");
  EXPECT_EQ(Run(), 0u);
  EXPECT_EQ(Database->GetSession()->OptionGet(u"nonstrictassignment", value), 0u);
  EXPECT_EQ(value, u"1");
  EXPECT_EQ(Database->OptionGet(u"EXTENDED_DATETIME_COMPATIBLE", value), 0u);
  EXPECT_EQ(value, u"1");
  EXPECT_EQ(Database->GetTransContext()->OptionGet(u"PRIORITY_REDUCTION_TIMEOUT", value), 0u);
  EXPECT_EQ(value, u"500");
  EXPECT_NE(Statement->OptionGet(u"NO_PROCESSING", value), 0u);

  Batch.reset(zdCreate<TzdSqlBlock>(nullptr));
  Batch->SetOwnerStatement(Statement);
  Batch->AddSwitch(Token(u"folder"), Token(u"NO_PROCESSING"), Token(u"'1'"));
  EXPECT_EQ(Run(&message), 8712u);
  EXPECT_EQ(message, u"\"folder\" is not a valid option owner");
  Batch->SetOwnerStatement(nullptr);  // without an owner statement no group is valid
  EXPECT_EQ(Run(&message), 8712u);
}

TEST_F(BatchTest, TheTimeOutOnlyBringsTheDeadlineForward) {
  // With the fake clock, time moves only when the test advances it, so deadlines can be compared
  // exactly.
  TFakeClock clock;
  zdSetThreadTimeout(1000, true);
  uint64_t before = 0;
  ASSERT_TRUE(zdThreadDeadline(before));
  // The thread is due in 1000 ms and the batch asks for 5000, which is later, so the existing
  // deadline stays. The 100 used further down is earlier and replaces it.
  Batch->SetTimeoutStr(Token(u"5000"));
  Add(u"s");
  EXPECT_EQ(Run(), 0u);
  uint64_t after = 0;
  ASSERT_TRUE(zdThreadDeadline(after));
  EXPECT_EQ(after, before);  // not pushed back

  Batch->SetTimeoutStr(Token(u"100"));
  EXPECT_EQ(Run(), 0u);
  ASSERT_TRUE(zdThreadDeadline(after));
  EXPECT_EQ(after, zdTimeoutTickCount() + 100);

  // Without a deadline in force the batch's becomes it.
  zdSetThreadTimeout(0, true);
  EXPECT_EQ(Run(), 0u);
  ASSERT_TRUE(zdThreadDeadline(after));
  EXPECT_EQ(after, zdTimeoutTickCount() + 100);

  // The check before each statement ends the batch once the time is up.
  TSqlTestStatement::Journal().clear();
  // Takes away the batch's own time-out. The 100 from before would otherwise bring the new
  // deadline of 1000 forward again.
  Batch->SetTimeoutStr(nullptr);
  zdSetThreadTimeout(1000, true);
  static_cast<TSqlTestStatement*>(Batch->GetStatement(0))->OnExecute = [](TzdSqlContext*, int64_t&, int64_t&) {
    // Moves the clock 1000 ms past the deadline while "s" is running. The statement still
    // completes and is journaled; the time-out shows up before "late" starts.
    TFakeClock::Advance(2000);
    return 0u;
  };
  Add(u"late");
  EXPECT_EQ(Run(nullptr), 15461u);
  EXPECT_EQ(Journal(), std::vector<std::u16string>{u"s"});
}

TEST_F(BatchTest, AnExceptionAbortsTheExplicitTransactionAndClearsTemporaryTables) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
  ASSERT_EQ(Database->TableBuild(false, u"T", u"", &dictionary, tsPersistent, false), 0u);
  TzdAbstractCursor* cursor = nullptr;
  ASSERT_EQ(Database->CursorOpen(cursor, u"T", u"", omReadWrite, smShared, 0, false), 0u);
  // The temporary table hangs on the proxy and is made from a cursor, which is why a real table is
  // built and opened first. It gives the clean-up something to remove.
  Proxy->MakeTempFromCursor(u"#tmp", cursor);

  AddBegin();
  Add(u"fails")->OnExecute = [](TzdSqlContext*, int64_t&, int64_t&) -> uint32_t {
    throw EzdInternalSQLException(u"boom");
  };
  Add(u"never");
  std::u16string message;
  EXPECT_EQ(Run(&message), 1u);
  EXPECT_EQ(message, u"boom");
  EXPECT_EQ(Journal(), (std::vector<std::u16string>{u"BEGIN", u"fails"}));
  EXPECT_FALSE(Proxy->InTransaction());
  // The flag has to go together with the transaction; left set, it would make a later ATOMIC block
  // believe that an explicit transaction is still in progress.
  EXPECT_FALSE(Proxy->GetExplicitTransInProgress());
  EXPECT_EQ(Proxy->GetTempTableCount(), 0);
}

TEST_F(BatchTest, ANonZeroResultStopsTheBatchAndLogsItsRun) {
  Batch->SetLogging(true);
  Add(u"first")->OnExecute = [](TzdSqlContext* aContext, int64_t& aRead, int64_t& aAffected) {
    aRead = 3;
    aAffected = 2;
    EXPECT_NE(aContext, nullptr);
    return 0u;
  };
  Add(u"second")->OnExecute = [](TzdSqlContext*, int64_t&, int64_t&) { return 9997u; };
  Add(u"third");
  // The second statement returns its code without raising, and that alone keeps "third" from
  // running.
  EXPECT_EQ(Run(), 9997u);
  EXPECT_EQ(Journal(), (std::vector<std::u16string>{u"first", u"second"}));
  const TzdSqlLogList* log = Batch->GetLogList();
  ASSERT_NE(log, nullptr);
  std::vector<std::u16string> lines;
  // Cuts each entry after its first "] ", leaving the message without its prefix.
  for (int i = 0; i < log->Count(); ++i) lines.push_back(log->Get(i).substr(log->Get(i).find(u"] ") + 2));
  // An assertion and not an expectation, because the lines below index up to the fifth entry.
  ASSERT_GE(lines.size(), 5u);
  EXPECT_EQ(lines[0].rfind(u"Engine version: 4.1100 ", 0), 0u);
  EXPECT_EQ(lines[1], std::u16string(60, u'='));
  EXPECT_EQ(lines[2], u"Executing  first;");
  // The values that the first statement wrote to its two reference parameters.
  EXPECT_EQ(lines[3], u"Rows read:3 Affected:2");
  EXPECT_EQ(lines[4].rfind(u"Elapsed time (ms):", 0), 0u);
  // The first statement read 3 rows, while the second failed without touching its counters. Zero
  // here shows that the counts do not carry over from one statement to the next.
  EXPECT_EQ(Context->GetRowsRead(), 0);  // the counters of the last statement run
}

TEST_F(BatchTest, AtomicBlocks) {
  // A block whose transaction cannot start answers the code; nothing runs.
  auto* atomic = zdCreate<TzdSqlStatementBlock>(Batch.get());
  atomic->SetAtomic(true);
  Batch->AddStatement(atomic);
  Add(u"inside", false, atomic);
  // Puts the transaction context into a failed state, so that the start attempted by the atomic
  // block is refused.
  static_cast<TzdServerTransContext*>(Database->GetTransContext())->Failed();
  EXPECT_EQ(Run(), 15443u);
  EXPECT_TRUE(Journal().empty());
  // The block must not leave the explicit flag behind when its start fails, since there is no
  // transaction for it to describe.
  EXPECT_FALSE(Proxy->GetExplicitTransInProgress());
}

TEST_F(BatchTest, AtomicBlocksCommitRollBackAndRefuseNesting) {
  auto* atomic = zdCreate<TzdSqlStatementBlock>(Batch.get());
  atomic->SetAtomic(true);
  Batch->AddStatement(atomic);
  bool protectedRun = false;
  Add(u"inside", false, atomic)->OnExecute = [&](TzdSqlContext*, int64_t&, int64_t&) {
    // Both halves matter: the block opens a transaction and also marks it as explicit for as long
    // as its statements run.
    protectedRun = Proxy->InTransaction() && Proxy->GetExplicitTransInProgress();
    return 0u;
  };
  EXPECT_EQ(Run(), 0u);
  EXPECT_TRUE(protectedRun);
  EXPECT_FALSE(Proxy->InTransaction());  // committed
  EXPECT_FALSE(Proxy->GetExplicitTransInProgress());

  // Statements that raise: rolled back, flag cleared.
  Add(u"fails", false, atomic)->OnExecute = [](TzdSqlContext*, int64_t&, int64_t&) -> uint32_t {
    throw EzdInternalSQLException(u"boom");
  };
  EXPECT_EQ(Run(nullptr), 1u);
  EXPECT_FALSE(Proxy->InTransaction());
  EXPECT_FALSE(Proxy->GetExplicitTransInProgress());

  // Inside an explicit transaction ATOMIC is refused; the batch then ends
  // the explicit transaction itself.
  OpenExplicit();
  std::u16string message;
  EXPECT_EQ(Run(&message), 1u);
  // The block still holds the statement that raises "boom". Getting this message instead shows
  // that the refusal comes before the block's statements run.
  EXPECT_EQ(message,
            u"Error on ATOMIC request. Explicit transaction already in progress - nested transactions are not "
            u"supported");
  EXPECT_FALSE(Proxy->InTransaction());
  EXPECT_FALSE(Proxy->GetExplicitTransInProgress());
}

TEST_F(BatchTest, ANestedBlockMustNotLeaveItsTransactionOpen) {
  auto* outer = zdCreate<TzdSqlStatementBlock>(Batch.get());
  Batch->AddStatement(outer);
  auto* inner = zdCreate<TzdSqlStatementBlock>(outer);
  outer->AddStatement(inner);
  // BEGIN sits two blocks below the batch with no COMMIT after it, so the inner block reaches its
  // end with the transaction open.
  inner->AddStatement(static_cast<TzdSqlRootNode*>(TSqlTestBegin::ClassInfo().Create(inner)));
  std::u16string message;
  EXPECT_EQ(Run(&message), 1u);
  EXPECT_EQ(message, u"A transaction started with BEGIN TRANSACTION must be explicitly committed or rolled back");
  EXPECT_FALSE(Proxy->GetExplicitTransInProgress());  // the batch cleaned up
  EXPECT_FALSE(Proxy->InTransaction());
  // The error leaves two nested blocks halfway, so the scopes have to be popped on the exception
  // path too.
  EXPECT_EQ(Context->GetScopeCount(), 0);  // every scope popped
}

TEST_F(BatchTest, FilterUsesNeedAStandAloneStatement) {
  std::u16string message;
  // The filter entry points are called directly, without Run. The batch is still empty here, and
  // zero statements are refused just like two.
  SqlRaised([&] { Batch->EvaluateFirst(Context.get()); }, &message);
  EXPECT_EQ(message, u"Stand-alone SQL statement expected");
  Add(u"one");
  // With exactly one statement the call is accepted. The test statement yields no value, which
  // reads as null here and as false in the filter below.
  EXPECT_TRUE(Batch->EvaluateFirst(Context.get()).IsNull());
  EXPECT_EQ(Batch->EvaluateWhere(Context.get()), tsbFalse);
  Add(u"two");
  SqlRaised([&] { Batch->EvaluateWhere(Context.get()); }, &message);
  EXPECT_EQ(message, u"Stand-alone SQL statement expected");
  EXPECT_FALSE(Batch->WhereIsValidFilterStatement());
  // The last statement is the one added last, index 1 of the two.
  EXPECT_EQ(Batch->LastStatement(), Batch->GetStatement(1));
}

}  // namespace
