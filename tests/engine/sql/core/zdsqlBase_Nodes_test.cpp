// The node base: owners and lock containers, the registry, the error
// raisers, the lock container across threads, the text routines and the
// log list.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/statements/zdsqlDML.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"
#include "tests/engine/sql/core/zdsqlCoreTestSupport.h"

namespace {

using namespace zdtest;

// The tests on node trees use this fixture; the text and log tests at the end make no nodes and
// are plain TESTs.
class NodeTest : public SqlCoreFixture {};

// The assertion text the refused thread got, or empty.
std::u16string BeginUseOn(IzdSqlLockContainer* aContainer) {
  // The assertion is caught inside the thread because an exception that leaves a std::thread's
  // function ends the whole process. The text is read only after the join, so it needs no lock.
  // When the use is granted it is ended again at once, which leaves the container's count as it
  // was.
  std::u16string text;
  std::thread other([&] {
    try {
      aContainer->slcBeginUse();
      aContainer->slcEndUse();
    } catch (const EzdAssertionFailed& e) {
      text = e.Message();
    }
  });
  other.join();
  return text;
}

// The tree grows as batch, select, list, nested. The list is no statement root, so asking nested
// for its owner passes over the list and gives the select.
TEST_F(NodeTest, OwnersParentsAndOwnerSelect) {
  TzdSqlOwned<TzdSqlBlock> batch(zdCreate<TzdSqlBlock>(nullptr));
  EXPECT_EQ(batch->GetParent(), nullptr);
  EXPECT_EQ(batch->GetOwner(), nullptr);

  auto* select = static_cast<TzdSqlSELECT*>(TzdSqlSELECT::ClassInfo().Create(batch.get()));
  batch->AddStatement(select);
  EXPECT_EQ(select->GetOwner(), batch.get());
  EXPECT_EQ(select->GetOwnerSelect(), select);  // a SELECT is its own
  auto* list = zdCreate<TzdSqlNodeList>(select);
  auto* nested = NewStatement(list, u"nested");
  list->Add(nested);
  EXPECT_EQ(list->GetOwner(), select);
  EXPECT_EQ(nested->GetOwner(), select);  // the nearest root above
  EXPECT_EQ(nested->GetOwnerSelect(), select);
  EXPECT_TRUE(batch->IsParentTo(nested));
  EXPECT_FALSE(nested->IsParentTo(batch.get()));
  // IsParentTo is strict: it holds across several levels, as from batch down to nested, but a node
  // is not its own parent.
  EXPECT_FALSE(select->IsParentTo(select));

  // All nodes of one SELECT share its lock container; the batch has its own.
  EXPECT_EQ(nested->GetLockContainer(), select->GetLockContainer());
  EXPECT_NE(batch->GetLockContainer(), select->GetLockContainer());
  // A SELECT whose statement lies in another SELECT shares that one's; the
  // statements a query expression owns share the expression's.
  auto* subquery = TzdSqlSELECT::ClassInfo().Create(nested);
  // The subquery is only given a parent and is added to no list, so the test holds it itself. The
  // same goes for inQuery below.
  TzdSqlNodePtr ownSubquery(subquery);
  EXPECT_EQ(static_cast<TzdSqlLockNode*>(subquery)->GetLockContainer(), select->GetLockContainer());
  auto* query = static_cast<TzdSqlTableExp*>(TzdSqlTableExp::ClassInfo().Create(batch.get()));
  batch->AddStatement(query);
  TzdSqlNodePtr inQuery(NewStatement(query, u"q"));
  EXPECT_EQ(static_cast<TzdSqlLockNode*>(inQuery.get())->GetLockContainer(), query->GetLockContainer());
  EXPECT_NE(query->GetLockContainer(), batch->GetLockContainer());
  // The select owns the nested statement: a database given to the batch
  // reaches it.
  ASSERT_EQ(select->GetRoots().size(), 1u);
  TzdSqlOwned<TzdSqlDatabaseProxy> proxy(zdCreate<TzdSqlDatabaseProxy>(u"db", nullptr, nullptr, 0, dmPersistant));
  batch->SetDatabase(proxy.get());
  EXPECT_EQ(nested->GetDatabase(), proxy.get());
  // The proxy is declared after the batch and so is destroyed before it. Without this reset the
  // tree would still hold the address of a freed proxy while the batch is torn down.
  batch->SetDatabase(nullptr);
  // Freeing the list frees nested with it, so both raw pointers are dead from here on and only the
  // select may still be asked.
  zdFree(list);
  EXPECT_TRUE(select->GetRoots().empty());  // the freed statement left its owner
}

// A list of nodes gathered from a tree is kept only while the number
// stays: making a node, giving it another parent and freeing it each move
// the number; setting the parent it has already does not.
TEST_F(NodeTest, TheTreeGenerationMovesWithEveryMadeMovedOrFreedNode) {
  TzdSqlOwned<TzdSqlBlock> batch(zdCreate<TzdSqlBlock>(nullptr));
  auto* list = zdCreate<TzdSqlNodeList>(batch.get());
  TzdSqlNodePtr ownList(list);
  // The number is sampled after the batch and the list are made, so that only the step under test
  // can move it. Each later step takes a fresh sample for the same reason.
  uint64_t seen = zdSqlNodeTreeGeneration();
  TzdSqlNodePtr nested(NewStatement(list, u"nested"));
  EXPECT_NE(zdSqlNodeTreeGeneration(), seen);
  seen = zdSqlNodeTreeGeneration();
  nested->SetParent(list);
  EXPECT_EQ(zdSqlNodeTreeGeneration(), seen);
  nested->SetParent(batch.get());
  EXPECT_NE(zdSqlNodeTreeGeneration(), seen);
  seen = zdSqlNodeTreeGeneration();
  nested.reset();
  EXPECT_NE(zdSqlNodeTreeGeneration(), seen);
}

// Each thread counts its changes apart: a node made or freed on another
// thread moves the number too, and a thread that ends (its count handed on
// to the next thread) never takes it back.
TEST_F(NodeTest, TheTreeGenerationCountsEveryThreadsChanges) {
  TzdSqlOwned<TzdSqlBlock> batch(zdCreate<TzdSqlBlock>(nullptr));
  auto* list = zdCreate<TzdSqlNodeList>(batch.get());
  TzdSqlNodePtr ownList(list);
  uint64_t seen = zdSqlNodeTreeGeneration();
  TzdSqlNodePtr made;
  // The join on the temporary thread means the node is complete, and the thread that counted it
  // has ended, before the number is read.
  std::thread([&] { made.reset(NewStatement(list, u"other")); }).join();
  const uint64_t afterMade = zdSqlNodeTreeGeneration();
  EXPECT_GT(afterMade, seen);
  // Each round starts a new thread after the last one ended. If a finished thread's count were
  // dropped, or a new thread began again from zero in its place, the number would fall below the
  // sample.
  for (int round = 0; round < 3; ++round) {
    seen = zdSqlNodeTreeGeneration();
    std::thread([&] {
      made->SetParent(batch.get());
      made->SetParent(list);
    }).join();
    // Both calls really change the parent, from list to batch and back, so each round adds at
    // least 2. Ending under the list again makes the next round's first call a change too.
    EXPECT_GE(zdSqlNodeTreeGeneration(), seen + 2);
  }
  seen = zdSqlNodeTreeGeneration();
  std::thread([&] { made.reset(); }).join();
  EXPECT_GT(zdSqlNodeTreeGeneration(), seen);
  // Threads at once, each with its own count.
  seen = zdSqlNodeTreeGeneration();
  std::vector<std::thread> threads;
  for (int i = 0; i < 4; ++i)
    threads.emplace_back([] {
      // Each thread builds its own tree, so the threads share no node and no lock container, only
      // the number that is being counted.
      TzdSqlOwned<TzdSqlBlock> own(zdCreate<TzdSqlBlock>(nullptr));
      for (int k = 0; k < 100; ++k) TzdSqlOwned<TzdSqlNodeList> node(zdCreate<TzdSqlNodeList>(own.get()));
    });
  for (std::thread& thread : threads) thread.join();
  // Four threads make and free 100 lists each, which is 4 * 100 * 2 = 800 changes. The blocks they
  // make add some more, hence "at least" and not an exact number.
  EXPECT_GE(zdSqlNodeTreeGeneration(), seen + 4 * 100 * 2);
}

// The count is raised through the statement, the values are set on the batch, and the statement
// then reads them by index. A batch asked for its own count gives 0 even though it holds the
// values for its statements.
TEST_F(NodeTest, ParametersComeFromTheParentBatch) {
  TzdSqlOwned<TzdSqlBlock> batch(zdCreate<TzdSqlBlock>(nullptr));
  TSqlTestStatement* statement = NewStatement(batch.get(), u"s");
  batch->AddStatement(statement);
  EXPECT_EQ(batch->GetParameters(), 0);  // a batch has no parent block
  statement->IncParmCount();
  statement->IncParmCount();
  EXPECT_EQ(statement->GetParameters(), 2);
  EXPECT_EQ(statement->GetParmPtr(0), nullptr);  // no values yet
  batch->SetParameter(1, TzdVariant::Integer(7), zdptInput, nullptr, zdtInt32);
  // An ASSERT, because the next line reads through the pointer; it is null until a value has been
  // set on the batch.
  ASSERT_NE(statement->GetParmPtr(1), nullptr);
  EXPECT_EQ(statement->GetParmPtr(1)->GetInt(), 7);
  EXPECT_EQ(statement->GetParameterFieldType(1), zdtInt32);
  EXPECT_EQ(batch->GetParameter(1, zdptInput).GetInt(), 7);
  // Parameter 0 was never set: the read fails through its result code.
  EXPECT_NE(SqlRaised([&] { batch->GetParameter(0, zdptInput); }), 0u);

  // No statement here ever raised a parameter count, so index 0 is refused for setting as well as
  // for getting, each with its own text.
  TzdSqlOwned<TzdSqlBlock> plain(zdCreate<TzdSqlBlock>(nullptr));
  std::u16string message;
  SqlRaised([&] { plain->SetParameter(0, TzdVariant::Null(), zdptInput, nullptr, zdtInt32); }, &message);
  EXPECT_EQ(message, u"Error: Attempt to set parameter on non-parameterized query");
  SqlRaised([&] { plain->GetParameter(0, zdptInput); }, &message);
  EXPECT_EQ(message, u"Error: Attempt to get parameter on non-parameterized query");
}

TEST_F(NodeTest, QualifyColumnsNamesOnlyUnqualifiedReferences) {
  TzdSqlOwned<TzdSqlBlock> batch(zdCreate<TzdSqlBlock>(nullptr));
  TSqlTestStatement* statement = NewStatement(batch.get(), u"s");
  batch->AddStatement(statement);
  statement->Children.reset(zdCreate<TzdSqlNodeList>(statement));
  auto* plain = static_cast<TzdSqlFieldRef*>(statement->Children->Add(TzdSqlFieldRef::ClassInfo().Create(statement)));
  auto* qualified =
      static_cast<TzdSqlFieldRef*>(statement->Children->Add(TzdSqlFieldRef::ClassInfo().Create(statement)));
  qualified->SetTableNameStr(u"Other");
  // The empty name has to be tried first: once the reference carries "Projet" it is no longer
  // unqualified, and a later call could not show that an empty name changes nothing.
  statement->QualifyColumns(u"");
  EXPECT_EQ(plain->GetTableNameStr(), u"");
  statement->QualifyColumns(u"Projet");
  EXPECT_EQ(plain->GetTableNameStr(), u"Projet");
  EXPECT_EQ(qualified->GetTableNameStr(), u"Other");
}

TEST_F(NodeTest, RegistryFindsNamesRegardlessOfCaseAndRefusesTwice) {
  TzdSqlNodePtr node = CreateSqlNodeByClassName(u"tzdsqlnodelist", nullptr);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(std::u16string(node->ClassName()), u"TzdSqlNodeList");  // the exact name is kept
  // An empty class name gives null without an error, while an unknown name raises, as shown below.
  EXPECT_EQ(CreateSqlNodeByClassName(u"", nullptr), nullptr);

  std::u16string message;
  // The class was already created by name above, so it is registered and a second registration
  // must raise.
  SqlRaised([] { RegisterSqlNodeClass(TzdSqlNodeList::ClassInfo()); }, &message);
  EXPECT_EQ(message, u"Class already registered");
  SqlRaised([] { CreateSqlNodeByClassName(u"TzdSqlNoSuchNode", nullptr); }, &message);
  EXPECT_EQ(message, u"Type TzdSqlNoSuchNode is not registered with the PSM streaming system");
  // The skeletons of later work are registered by their units.
  for (const char16_t* name : {u"TzdSqlBlock", u"TzdSqlStatementBlock", u"TzdSqlFieldRef", u"TzdSqlColumn",
                               u"TzdSqlInsertItem", u"TzdSqlSELECT", u"TzdSqlTableExp", u"TzdSqlBeginTransaction",
                               u"TzdSqlCommitTransaction", u"TzdSqlRollbackTransaction"}) {
    EXPECT_NE(CreateSqlNodeByClassName(name, nullptr), nullptr) << zdUtf16ToUtf8(name);
  }
}

TEST_F(NodeTest, ErrorRaisersGiveTheirTexts) {
  TzdSqlOwned<TzdSqlBlock> batch(zdCreate<TzdSqlBlock>(nullptr));
  TSqlTestStatement* statement = NewStatement(batch.get(), u"SELECT 1");
  batch->AddStatement(statement);
  // Names come out in double quotes exactly once, whether they arrive bare, in double quotes or in
  // single quotes. An empty database name drops its part together with the dot, so "t" stands
  // alone.
  const struct {
    std::function<void()> Raise;
    std::u16string Text;
  } cases[] = {
      {[] { TzdSqlNode::RaiseStatementError(u"x"); }, u"Error in statement: x"},
      {[] { TzdSqlNode::RaiseUnknownQualifiedColumn(u"T", u"C"); }, u"Error in statement: Unknown column: T.C"},
      {[] { TzdSqlNode::RaiseUnresolvedIdentifier(u"\"db\"", u"'t'", u" here"); },
       u"Error in statement: Unable to resolve the identifier \"db\".\"t\" here"},
      {[] { TzdSqlNode::RaiseUnresolvedIdentifier(u"", u"t", u""); },
       u"Error in statement: Unable to resolve the identifier \"t\""},
      {[] { TzdSqlNode::RaiseTableOpenFailed(u"T", u"gone"); },
       u"Error in statement: Unable to open table: \"T\" gone"},
      {[] { TzdSqlNode::RaiseInvalidColumnReference(u""); }, u"Error in statement: Invalid column reference"},
      {[] { TzdSqlNode::RaiseInvalidColumnReference(u"x"); }, u"Error in statement: Invalid column reference:x"},
      {[] { TzdSqlNode::RaiseNotImplemented(u"Bind"); }, u"Error in statement: Method not implemented:Bind"},
      {[&] { statement->RaiseTypeMismatch(u" here"); }, u"Error in statement: Type mismatch here [ SELECT 1]"},
      {[&] { statement->RaiseNotCompatible(batch.get()); }, u"TzdSqlBlock not compatible with TSqlTestStatement"},
      {[&] { statement->Assign(batch.get()); }, u"TzdSqlBlock not compatible with TSqlTestStatement"},
  };
  for (const auto& c : cases) {
    std::u16string message;
    EXPECT_EQ(SqlRaised(c.Raise, &message), 1u);  // a message, no code
    EXPECT_EQ(message, c.Text);
  }
  // A column no node resolves.
  bool outer = false;
  std::u16string message;
  SqlRaised(
      [&] {
        // The last argument chooses what a failed search does: true raises, false returns null.
        // With a table name the text speaks of a node that could not resolve T.C, without one it
        // is the shorter "Unknown column".
        statement->BindColumn(nullptr, false, u"", u"T", u"C", u" at line 1, pos 2", nullptr, bsNormal, outer, true);
      },
      &message);
  EXPECT_EQ(message, u"No node could resolve the column T.C  at line 1, pos 2");
  SqlRaised(
      [&] {
        statement->BindColumn(nullptr, false, u"", u"", u"C", u" at line 1, pos 2", nullptr, bsNormal, outer, true);
      },
      &message);
  EXPECT_EQ(message, u"Unknown column C at line 1, pos 2");
  EXPECT_EQ(statement->BindColumn(nullptr, false, u"", u"", u"C", u"", nullptr, bsNormal, outer, false), nullptr);
  // What a class does not implement raises the runtime's abstract error.
  auto* assertion = TzdSqlRootNode::ClassInfo().Create(batch.get());
  TzdSqlNodePtr owned(assertion);
  EXPECT_THROW(assertion->ToString(), EzdAbstractError);
  // The two members fail differently on the bare root class: ToString raises the abstract error,
  // GetType an assertion.
  EXPECT_THROW(assertion->GetType(nullptr), EzdAssertionFailed);
}

TEST_F(NodeTest, NodesIdenticalAndListEquality) {
  TzdSqlOwned<TzdSqlBlock> batch(zdCreate<TzdSqlBlock>(nullptr));
  TSqlTestStatement* a = NewStatement(batch.get(), u"a");
  // Two separate objects with the same text: NodesIdentical compares content, not addresses. Two
  // nulls are identical, and a null never equals a node.
  TSqlTestStatement* b = NewStatement(batch.get(), u"a");
  TzdSqlNodePtr ownA(a);
  TzdSqlNodePtr ownB(b);
  EXPECT_TRUE(TzdSqlNode::NodesIdentical(nullptr, nullptr));
  EXPECT_FALSE(TzdSqlNode::NodesIdentical(a, nullptr));
  EXPECT_FALSE(TzdSqlNode::NodesIdentical(nullptr, a));
  EXPECT_TRUE(TzdSqlNode::NodesIdentical(a, b));

  TzdSqlOwned<TzdSqlNodeList> list(zdCreate<TzdSqlNodeList>(batch.get()));
  list->Add(NewStatement(list.get(), u"x"));
  list->Add(NewStatement(list.get(), u"y"));
  TzdSqlNodePtr copy = list->Clone(batch.get());
  EXPECT_TRUE(list->Equals(copy.get()));
  // A space leads each item and the separator is a comma with a space of its own, so two spaces
  // stand before y.
  EXPECT_EQ(list->ToString(), u" x,  y");
  // Only the copy's second item is changed. If the clone shared its items with the list, both
  // would change and still be equal, so this checks the depth of the copy as well as the
  // comparison beyond the first item.
  static_cast<TSqlTestStatement*>(static_cast<TzdSqlNodeList*>(copy.get())->GetItem(1))->Text = u"z";
  EXPECT_FALSE(TzdSqlNodeList::Identical(list.get(), static_cast<TzdSqlNodeList*>(copy.get())));
}

TEST_F(NodeTest, ASecondThreadIsRefusedAndTheCountStays) {
  TzdSqlOwned<TzdSqlBlock> batch(zdCreate<TzdSqlBlock>(nullptr));
  IzdSqlLockContainer* container = batch->GetLockContainer();
  batch->snBeginUse();
  batch->snBeginUse();  // the same thread nests
  EXPECT_EQ(container->UseCount(), 2);
  const std::u16string refused = BeginUseOn(container);
  // rfind with position 0 can match only at the start, so this tests a prefix. What follows the
  // unit's name in the message is left open.
  EXPECT_EQ(
      refused.rfind(u"slcBeginUse called by a different thread on an already in use lock container (zdsqlBase", 0), 0u);
  EXPECT_EQ(container->UseCount(), 2);  // the refusal left the count intact
  // This is asked on the thread that holds both uses: its own uses do not stop it from freeing the
  // owner.
  EXPECT_TRUE(container->CanOwnerBeFreed());

  // Freeing a tree another thread uses is refused before anything goes.
  std::thread other([&] { EXPECT_THROW(zdFree(batch.get()), EzdAssertionFailed); });
  // The throw is expected inside the thread, so nothing escapes it. The refusal must come before
  // any destruction, because the batch still belongs to this test's pointer and is freed again at
  // the end.
  other.join();
  EXPECT_FALSE(batch->GetDestroying());
  batch->snEndUse();
  batch->snEndUse();
  EXPECT_EQ(container->UseCount(), 0);
  EXPECT_EQ(BeginUseOn(container), u"");                     // free again for another thread
  // With no use open, one more end raises instead of taking the count below zero.
  EXPECT_THROW(container->slcEndUse(), EzdAssertionFailed);  // below zero
}

TEST_F(NodeTest, ThreadsRacingForTheContainerNeverUseItTogether) {
  // Nested uses and ends write the word without an exchange: a thread that
  // races for it must still be refused while another one uses it, and the
  // count must come back to zero.
  TzdSqlOwned<TzdSqlBlock> batch(zdCreate<TzdSqlBlock>(nullptr));
  IzdSqlLockContainer* container = batch->GetLockContainer();
  std::atomic<int> inside{0};
  std::atomic<bool> together{false};
  std::atomic<int> used{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 1500; ++i) {
        try {
          container->slcBeginUse();
        } catch (const EzdAssertionFailed&) {
          // A refused begin has taken no use, so the round is skipped without an end; ending here
          // would upset the count of the thread inside.
          continue;
        }
        // fetch_add gives the value from before, so anything but 0 means another thread was
        // between its begin and its end at this moment.
        if (inside.fetch_add(1) != 0) together = true;
        container->slcBeginUse();
        container->slcEndUse();
        // This has to come before the outer slcEndUse. After that call another thread may enter at
        // once, and it would find the counter still raised and report a clash that never happened.
        inside.fetch_sub(1);
        used.fetch_add(1);
        container->slcEndUse();
      }
    });
  }
  for (std::thread& thread : threads) thread.join();
  EXPECT_FALSE(together);
  // Refused rounds are skipped silently, so this makes sure that at least one round got in and the
  // checks above were really run.
  EXPECT_GT(used.load(), 0);
  EXPECT_EQ(container->UseCount(), 0);
  EXPECT_EQ(BeginUseOn(container), u"");
}

TEST_F(NodeTest, FreeingAsksEveryNestedStatementFirst) {
  // A raw pointer, since the test itself frees the batch twice: once refused, once for real.
  auto* batch = zdCreate<TzdSqlBlock>(nullptr);
  TSqlTestStatement* statement = NewStatement(batch, u"s");
  batch->AddStatement(statement);
  // The threads take turns through this value: 1 says the use has begun, 2 lets the other thread
  // end it. The refused free in between thus surely meets an open use.
  std::atomic<int> step{0};
  std::thread user([&] {
    statement->snBeginUse();
    step = 1;
    while (step != 2) std::this_thread::yield();
    statement->snEndUse();
  });
  while (step != 1) std::this_thread::yield();
  EXPECT_THROW(zdFree(batch), EzdAssertionFailed);  // the statement is in use by the other thread
  EXPECT_FALSE(batch->GetDestroying());             // nothing was destroyed
  step = 2;
  // The other thread still touches the statement until it has ended its use, so the batch may be
  // freed only after the join.
  user.join();
  zdFree(batch);
}

TEST(SqlBaseText, SqlTypeNames) {
  // The fields hold decimals before size, but the text puts size first: 2 and 10 give DECIMAL(10,
  // 2). REAL shows its decimals only when they are not 0, INT ignores both numbers, and a type
  // value without a name gives an empty text.
  const struct {
    TzdFieldType Type;
    int32_t Decimals, Size;
    std::u16string Text;
  } cases[] = {
      {zdtBCD, 2, 10, u" DECIMAL(10, 2)"},
      {zdtDouble, 4, 0, u" REAL(4)"},
      {zdtDouble, 0, 0, u" REAL"},
      {zdtNullString, 0, 30, u" NULLSTRING(30)"},
      {zdtFmtBCD, 3, 18, u" FMTBCD(18, 3)"},
      {zdtCurrency, 2, 0, u" MONEY(2)"},
      {zdtWideString, 0, 40, u" NVARCHAR(40)"},
      {zdtInt32, 5, 9, u" INT"},
      {zdtBoolean, 0, 0, u" BOOL"},
      {static_cast<TzdFieldType>(31), 0, 0, u""},
  };
  for (const auto& c : cases) EXPECT_EQ(SqlTypeName(c.Type, c.Decimals, c.Size), c.Text);
}

TEST(SqlBaseText, NamesQuotesAndSplits) {
  EXPECT_EQ(zdSqlToValidTableName(u"a*b/c"), u"a_b_c");
  EXPECT_EQ(zdSqlToValidTableName(u"Projet 2_x"), u"Projet 2_x");
  EXPECT_EQ(zdSqlToValidTableName(u"#[x]{y}~!$%&()+-.@^"), u"#[x]{y}~!$%&()+-.@^");
  // Each character that is not allowed becomes one underscore, so the length stays the same: 14
  // characters in, 14 out. Letters outside ASCII are replaced too.
  EXPECT_EQ(zdSqlToValidTableName(u"\"'`|\\<>=?:;,\u00E9\u20AC"), u"______________");
  EXPECT_EQ(zdSqlUnquote(u"\""), u"");
  EXPECT_EQ(zdSqlUnquote(u"'"), u"");
  // Only the outer pair is removed; doubled quotes inside stay doubled. Ends that do not match, as
  // in the next case, leave the text as it is.
  EXPECT_EQ(zdSqlUnquote(u"\"a\"\"b\""), u"a\"\"b");
  EXPECT_EQ(zdSqlUnquote(u"'a\""), u"'a\"");
  EXPECT_EQ(zdSqlUnquote(u"abc"), u"abc");
  EXPECT_TRUE(zdSqlNameIsReserved(u"select"));
  EXPECT_FALSE(zdSqlNameIsReserved(u"Projet"));
  // Positions count from 1, which leaves 0 free to mean "not found".
  EXPECT_EQ(zdSqlCharPos(u'.', u"a.b"), 2);
  EXPECT_EQ(zdSqlCharPos(u'.', u"ab"), 0);
  std::u16string after, before;
  zdSqlSplitAtChar(u'.', u"db.t.c", after, before);
  EXPECT_EQ(before, u"db");
  EXPECT_EQ(after, u"t.c");
  // The split is made at the first separator only. Without one, the whole text goes to the part
  // after it, and the part before is emptied, so the "db" of the last call does not linger.
  zdSqlSplitAtChar(u'.', u"t", after, before);
  EXPECT_EQ(before, u"");
  EXPECT_EQ(after, u"t");
}

TEST(SqlBaseText, LogLinesCountMillisecondsOnTheMonotonicTick) {
  TFakeClock clock;
  TzdSqlLogList log;
  log.Add(u"first");
  TFakeClock::Advance(1234);
  log.Add(u"second");
  TFakeClock::Advance(1234567);
  log.Add(u"third");
  ASSERT_EQ(log.Count(), 3);
  EXPECT_EQ(log.Get(0), u"[000000] first");
  EXPECT_EQ(log.Get(1), u"[001234] second");
  // Each line shows the time since the line before it, not since the start: the total would be
  // 1234 + 1234567 = 1235801. Six digits are the least width, and a longer number is written in
  // full.
  EXPECT_EQ(log.Get(2), u"[1234567] third");
}

}  // namespace
