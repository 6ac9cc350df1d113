// Locals, the procedural flow statements, triggers and DROP ROUTINE /
// DROP TRIGGER from SQL text: routine bodies run as a routine would run
// them (a fresh context holding the body's locals), the stored forms, and
// the dependency checks against a real routine dictionary.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/statements/zdsqlStatements.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;
using TDefs = std::vector<std::unique_ptr<TzdSqlParmDef, TzdFreeDeleter>>;

// Prepares SQL text, collects the locals its DECLAREs name into a new context and executes the
// tree, or a single node of it, there. This lets a routine or trigger body run without being
// called, and lets a test edit the tree before running it. Local reads a value from the latest
// context after the run, while Store and Exists work on the routine dictionary directly. Trees and
// definitions are kept until TearDown, so raw node pointers stay usable during a test, whereas
// each NewContext replaces the context before it.
class PSMTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnits(zdSqlUnits());
  }
  void TearDown() override {
    // The context is freed before the trees and definitions it worked with, and the units stop
    // last, in reverse order of their start.
    Context.reset();
    Prepared.clear();
    Defs.clear();
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    TableProxyFixture::TearDown();
  }

  TzdSqlBlock* Prepare(const std::u16string& aText) {
    // The vector owns the tree and the caller gets a borrowed pointer. Growth of the vector moves
    // the holders, not the nodes, so roots from earlier calls stay valid.
    Prepared.push_back(zdSqlPrepareText(aText, TzdSqlPrepareSite::Statement));
    TzdSqlBlock* root = Prepared.back().Root.get();
    root->SetDatabase(Proxy.get());
    return root;
  }
  // A fresh context holding the locals of aBody's DECLAREs (the first of a
  // name wins) and, with aResultType, the result local of a function.
  TzdSqlContext* NewContext(TzdSqlNode* aBody, TzdFieldType aResultType = zdtInterval) {
    // Only the list is replaced. Definitions made for earlier contexts remain in Defs until
    // TearDown.
    Locals = std::make_unique<TzdFastStringListIC>();
    aBody->Traverse(
        [&](TzdSqlNode* aNode, void*) {
          auto* declare = dynamic_cast<TzdSqlDECLAREStatement*>(aNode);
          if (declare == nullptr) return;
          for (const TzdSqlLocalDef& local : declare->FLocals) {
            if (Locals->IndexOf(local.Name) >= 0) continue;
            TzdSqlLiteral* value = nullptr;
            // The default is cloned and released into the definition, so the definition and the
            // tree each have a literal of their own.
            if (local.DefaultValue != nullptr)
              value = static_cast<TzdSqlLiteral*>(local.DefaultValue->Clone(nullptr).release());
            const TzdSqlTypeDescription& t = local.Type;
            Add(zdCreate<TzdSqlParmDef>(local.Name, t.DataType, t.DecimalPlaces, t.Size, t.CharacterSet, t.CodePage,
                                        t.CollationName, t.Locale, pmInOut, local.DefaultType, value));
          }
        },
        nullptr, false);
    // zdtInterval, the default argument, stands for no result type. With another type the context
    // gets the local in which RETURN leaves its value.
    if (aResultType != zdtInterval)
      Add(zdCreate<TzdSqlParmDef>(u"$$RESULT$$", aResultType, 0, 0, u"", 0, u"", 0, pmOut, dtNull, nullptr));
    // This frees the context of the previous call, so a pointer from an earlier NewContext must
    // not be used afterwards.
    Context.reset(zdCreate<TzdSqlContext>(Proxy.get(), 0.0, nullptr));
    Context->DefineLocals(*Locals);
    return Context.get();
  }
  // Runs aStatement in aContext: the error's text, "" when it ran.
  static std::u16string Exec(TzdSqlRootNode* aStatement, TzdSqlContext* aContext) {
    // The context is passed on unchecked, since some tests hand in null to see how a statement
    // refuses to run without one.
    try {
      bool live = false;
      TzdAbstractCursor* cursor = nullptr;
      int64_t read = 0;
      int64_t affected = 0;
      const uint32_t code = aStatement->Execute(aContext, live, cursor, read, affected);
      return code == 0 ? u"" : u"code " + zdIntToStr(int32_t(code));
    } catch (const EzdBaseException& e) {
      return e.GetErrorString();
    }
  }
  // Prepares and runs a batch with its own locals.
  std::u16string Run(const std::u16string& aText) {
    try {
      TzdSqlBlock* root = Prepare(aText);
      // Each run gets new locals, so values do not carry over from one Run to the next; Local then
      // reads those of the latest run.
      return Exec(root, NewContext(root));
    } catch (const EzdBaseException& e) {
      return e.GetErrorString();
    }
  }
  std::u16string Local(const std::u16string& aName) {
    const TzdVariant value = Context->GetValue(aName);
    return value.IsNull() ? std::u16string(u"NULL") : value.AsText();
  }
  template <class T>
  static T* Find(TzdSqlNode* aRoot) {
    T* found = nullptr;
    aRoot->Traverse(
        [&](TzdSqlNode* aNode, void*) {
          // The callback cannot stop the traversal, so the test for null keeps the first match and
          // ignores later ones. Without a match the result is null.
          if (found == nullptr) found = dynamic_cast<T*>(aNode);
        },
        nullptr, true);
    return found;
  }
  TzdSqlPSMDictionary& Dictionary() { return *Proxy->GetPsmDictionary(); }
  bool Exists(TzdSqlPSMKind aKind, const std::u16string& aName) {
    // The dictionary is asked under its lock, and the answer is copied out before the lock is
    // given back.
    Dictionary().Lock();
    const bool exists = Dictionary().Exists(aKind, aName);
    Dictionary().Unlock();
    return exists;
  }
  // Stores the first statement of aText under aKind and aName.
  void Store(TzdSqlPSMKind aKind, const std::u16string& aName, const std::u16string& aText) {
    TzdSqlBlock* root = Prepare(aText);
    Dictionary().Lock();
    // Storing directly skips CREATE and its checks, so a bare SET or WHILE can stand as the body
    // of a routine or trigger under a chosen kind and name.
    Dictionary().Store(aKind, aName, u"", u"", aText, root->GetStatement(0));
    Dictionary().Unlock();
  }

  // Context is declared last and therefore destroyed first, before the definitions and trees it
  // refers to.
  std::vector<TzdSqlPreparedText> Prepared;
  std::unique_ptr<TzdFastStringListIC> Locals;
  TDefs Defs;
  std::unique_ptr<TzdSqlContext, TzdFreeDeleter> Context;

 private:
  // Takes ownership of aDef through Defs and lists the raw pointer under its name. NewContext must
  // have made the list before this is called.
  void Add(TzdSqlParmDef* aDef) {
    Defs.emplace_back(aDef);
    Locals->AddObject(aDef->GetNameStr(), aDef);
  }
};

template <class T>
T* Statement(TzdSqlBlock* aRoot, int32_t aIndex) {
  // Answers null when the statement is of another class, so tests assert on the result before
  // using it.
  return dynamic_cast<T*>(aRoot->GetStatement(aIndex));
}

// ---------------------------------------------------------------------------
// Locals

TEST_F(PSMTest, CharacterLocalsHoldTheTextCutToTheirSize) {
  // The integer 12 becomes the text "12" without being padded to five characters, and 'abcdefgh'
  // is cut to "abc" without an error.
  EXPECT_EQ(Run(u"DECLARE s CHAR(5); DECLARE w VARCHAR(3); SET s = 12; SET w = 'abcdefgh'"), u"");
  EXPECT_EQ(Local(u"s"), u"12");
  EXPECT_EQ(Local(u"w"), u"abc");
  // SET to DEFAULT goes back to the declared 'x', not to null.
  EXPECT_EQ(Run(u"DECLARE s CHAR(5) DEFAULT 'x'; SET s = 'ab'; SET s = DEFAULT"), u"");
  EXPECT_EQ(Local(u"s"), u"x");
}

TEST_F(PSMTest, SetRefusalsLeaveTheLocalAsItWas) {
  EXPECT_EQ(Run(u"DECLARE ts TIMESTAMP; SET ts = CURRENT_TIME"),
            u"You cannot directly assign an expression of type TIME to a variable of type TIMESTAMP");
  EXPECT_EQ(Local(u"ts"), u"NULL");
  EXPECT_EQ(Run(u"SET y = 1"), u"Could not resolve \"y\"");
  TzdSqlBlock* root = Prepare(u"SET y = 1");
  // Run alone with no context, SET has no locals to write to and refuses with a text of its own.
  EXPECT_EQ(Exec(Statement<TzdSqlSETStatement>(root, 0), nullptr), u"SET may not appear in a non-function block");
}

// A cursor's DECLARE hands the local its query again on every run.
TEST_F(PSMTest, ACursorDeclarationResetsItsQuery) {
  ASSERT_EQ(Run(u"CREATE TABLE t (a INTEGER)"), u"");
  TzdSqlBlock* root = Prepare(u"DECLARE c CURSOR FOR SELECT a FROM t");
  auto* declare = Statement<TzdSqlDECLAREStatement>(root, 0);
  ASSERT_NE(declare, nullptr);
  TzdSqlContext* context = NewContext(root);
  TzdSqlParmDef* def = nullptr;
  ASSERT_NE(context->LookUpLocal(u"c", def), nullptr);
  // Clearing the query first makes sure that the pointer found after the run was put there by
  // DECLARE.
  def->SetCursorSelect(nullptr);
  for (int round = 0; round < 2; ++round) {
    EXPECT_EQ(Exec(declare, context), u"");
    // The local gets the very node the declaration holds, not a copy, so the tree has to outlive
    // the context's use of it.
    EXPECT_EQ(def->GetCursorSelect(), declare->FCursorSelect.get());
  }
  EXPECT_TRUE(declare->RefersTo(u"T"));
  EXPECT_EQ(declare->ToString(), u"DECLARE c");
}

// The stored form, and the two older forms that must still read.
TEST_F(PSMTest, DeclareStreamsOldAndNew) {
  TzdSqlBlock* root = Prepare(u"DECLARE a, b VARCHAR(4) DEFAULT 'z'; DECLARE c CURSOR FOR SELECT x FROM t");
  for (int32_t i = 0; i < 2; ++i) {
    TzdMemoryStream stream;
    {
      // The inner block ends the writer before the stream is rewound and read.
      TzdSqlPSMWriter writer(stream);
      writer.WriteNode(root->GetStatement(i));
    }
    stream.SetPosition(0);
    TzdSqlPSMReader reader(stream);
    TzdSqlNodePtr copy = reader.ReadNode(nullptr);
    EXPECT_TRUE(copy->Equals(root->GetStatement(i))) << i;
    EXPECT_TRUE(root->GetStatement(i)->Clone(nullptr)->Equals(root->GetStatement(i))) << i;
  }
  auto* cursor = Statement<TzdSqlDECLAREStatement>(root, 1);
  // The older forms are written field by field. One begins with the count of locals, the other
  // with -2, then the count, and has the cursor's query after the list.
  for (const bool tagged : {false, true}) {
    TzdMemoryStream stream;
    {
      TzdSqlPSMWriter writer(stream);
      if (tagged) writer.WriteInt(-2);
      writer.WriteInt(1);
      writer.WriteLString(u"n");
      for (const int32_t field : {int32_t(zdtInt32), 0, 4}) writer.WriteInt(field);
      writer.WriteLString(u"");
      writer.WriteLString(u"");
      for (const int32_t field : {0, 0, int32_t(dtNull)}) writer.WriteInt(field);
      writer.WriteBool(false);
      if (tagged) writer.WriteNodeOpt(cursor->FCursorSelect.get());
    }
    stream.SetPosition(0);
    TzdSqlPSMReader reader(stream);
    TzdSqlOwned<TzdSqlDECLAREStatement> read(zdCreate<TzdSqlDECLAREStatement>(nullptr));
    // No frame with a class name was written, so the fields are loaded into an instance made here
    // instead of through ReadNode.
    read->LoadFromStream(reader);
    // Under -2 the cursor follows the list as a local of the last name.
    ASSERT_EQ(read->GetLocalCount(), tagged ? 2 : 1);
    EXPECT_EQ(read->GetLocal(0).Name, u"n");
    EXPECT_EQ(read->GetLocal(0).Type.DataType, zdtInt32);
    // With a count of 1, the tagged form still gives two locals, and the second points at the
    // query the statement owns.
    if (tagged) EXPECT_EQ(read->GetLocal(1).CursorSelect, read->FCursorSelect.get());
  }
}

// ---------------------------------------------------------------------------
// Flow

TEST_F(PSMTest, ReturnInsideALoopEndsTheFunctionWithItsValue) {
  // i reaches 3 on the third pass and RETURN stores 3 * 10 = 30. It leaves the loop and the block
  // at once, so i stays 3 and is not set to 99.
  TzdSqlBlock* root = Prepare(
      u"CREATE FUNCTION f() RETURNS INTEGER BEGIN DECLARE i INTEGER DEFAULT 0; WHILE 1 = 1 DO SET i = i + 1; "
      u"IF i = 3 THEN RETURN i * 10; END IF; END WHILE; SET i = 99; END");
  auto* function = Statement<TzdSqlCREATEFUNC>(root, 0);
  ASSERT_NE(function, nullptr);
  // The body is run directly, without storing or calling f, so the result local has to be asked
  // for here.
  TzdSqlContext* context = NewContext(function->FBlock.get(), zdtInt32);
  EXPECT_EQ(Exec(function->FBlock.get(), context), u"");
  EXPECT_EQ(Local(u"$$RESULT$$"), u"30");
  EXPECT_EQ(Local(u"i"), u"3");
  EXPECT_EQ(context->GetScopeCount(), 0);
}

// A procedure's RETURN evaluates nothing (here it would fail) and ends it.
TEST_F(PSMTest, ReturnInAProcedureEvaluatesNothing) {
  TzdSqlBlock* root = Prepare(
      u"CREATE PROCEDURE p() BEGIN DECLARE k INTEGER DEFAULT 0; RETURN nowhere + 1; SET k = 1; END");
  auto* procedure = Statement<TzdSqlCREATEPROC>(root, 0);
  ASSERT_NE(procedure, nullptr);
  TzdSqlContext* context = NewContext(procedure->FBlock.get());
  EXPECT_EQ(Exec(procedure->FBlock.get(), context), u"");
  // k keeps its default 0, so the SET after RETURN did not run; the unknown name in the expression
  // raised nothing because it was not evaluated.
  EXPECT_EQ(Local(u"k"), u"0");
}

TEST_F(PSMTest, ReturnIsRefusedInsideTryAndWhenBound) {
  TzdSqlBlock* root = Prepare(u"CREATE FUNCTION g() RETURNS INTEGER BEGIN TRY RETURN 1; CATCH 1 = 1 END; END");
  auto* function = Statement<TzdSqlCREATEFUNC>(root, 0);
  ASSERT_NE(function, nullptr);
  auto* handler = dynamic_cast<TzdSqlTRY*>(function->FBlock->GetStatement(0));
  ASSERT_NE(handler, nullptr);
  auto* ret = dynamic_cast<TzdSqlRETURN*>(handler->FProtectedBlock->GetStatement(0));
  ASSERT_NE(ret, nullptr);
  // The context comes from an unrelated text, so the result local is its only one. Since no TRY is
  // running in it, the refusal comes from where the node stands in its tree.
  TzdSqlContext* context = NewContext(Prepare(u"SET x = 1"), zdtInt32);
  EXPECT_EQ(Exec(ret, context), u"Calling RETURN from within a TRY..CATCH..END block is not supported");
  // The refusal comes before the value is stored, so the result is still null.
  EXPECT_EQ(Local(u"$$RESULT$$"), u"NULL");
  EXPECT_EQ(Exec(ret, nullptr), u"RETURN may not appear in a non-function block");
  try {
    // RETURN is only executed; a call to Bind raises instead of being ignored.
    ret->Bind(false, context);
    ADD_FAILURE() << "Bind ran";
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorString(), u"Error in statement: Method not implemented:TzdSqlRETURN.Bind");
  }
}

// A failing statement inside a loop in a branch leaves no scope behind.
TEST_F(PSMTest, ScopesStayBalancedOnErrors) {
  EXPECT_EQ(Run(u"DECLARE i INTEGER DEFAULT 0; WHILE i < 3 DO IF i = 1 THEN SET nothere = 1; END IF; "
                u"SET i = i + 1; END WHILE"),
            u"Could not resolve \"nothere\"");
  // The first pass raises i from 0 to 1. The second enters the IF and fails before the increment,
  // so i stays 1, and the scopes of both IF and WHILE are gone.
  EXPECT_EQ(Local(u"i"), u"1");
  EXPECT_EQ(Context->GetScopeCount(), 0);
}

// An endless loop whose body is empty is still ended by a cancel request:
// the loop itself checks on every pass.
TEST_F(PSMTest, AnEmptyEndlessLoopCanBeCancelled) {
  TzdSqlBlock* root = Prepare(u"WHILE 1 = 1 DO SET x = 1; END WHILE");
  auto* loop = Statement<TzdSqlWHILE>(root, 0);
  ASSERT_NE(loop, nullptr);
  // With the body emptied, no inner statement is left that could notice the cancel, so the loop's
  // own check has to.
  loop->FBlock->Clear();
  TzdSqlContext* context = NewContext(root);
  zdThreadCancelFlag()->store(true);
  const std::u16string error = Exec(root, context);
  // The flag is lowered before any check, since it would otherwise go on cancelling what this
  // thread runs next. Exec turns the engine error into text, so this line is reached.
  zdThreadCancelFlag()->store(false);
  EXPECT_EQ(error, u"Processing cancelled");
  EXPECT_EQ(context->GetScopeCount(), 0);
}

TEST_F(PSMTest, LogMessageWritesOneLine) {
  TzdSqlBlock* root = Prepare(u"LOGMESSAGE('a', NULL, 3)");
  root->SetLogging(true);
  // The search below starts at this count, so a line logged earlier cannot pass for the new one.
  const int before = root->GetLogList()->Count();
  EXPECT_EQ(Exec(root, NewContext(root)), u"");
  bool found = false;
  for (int i = before; i < root->GetLogList()->Count(); ++i) {
    // Only the end of the line is compared, because something precedes the message. A NULL
    // argument is written as <null>, and the arguments are joined by a comma and a space.
    if (root->GetLogList()->Get(i).ends_with(u"] a, <null>, 3")) found = true;
  }
  EXPECT_TRUE(found);
}

// Loops answer for what their condition and body name, so that dependency
// checks see it.
TEST_F(PSMTest, LoopsAnswerRefersToFromConditionAndBody) {
  TzdSqlBlock* root = Prepare(
      u"WHILE EXISTS (SELECT * FROM cond) DO DECLARE c CURSOR FOR SELECT a FROM body; END WHILE;"
      u"REPEAT DECLARE d CURSOR FOR SELECT a FROM body2; UNTIL 1 = 1 END REPEAT");
  // cond appears only in the loop's condition, while body and body2 appear only in cursor queries
  // declared inside the loops, so each check covers another path.
  auto* loop = Statement<TzdSqlWHILE>(root, 0);
  auto* repeat = Statement<TzdSqlREPEAT>(root, 1);
  ASSERT_NE(loop, nullptr);
  ASSERT_NE(repeat, nullptr);
  EXPECT_TRUE(loop->RefersTo(u"cond"));
  EXPECT_TRUE(loop->RefersTo(u"body"));
  EXPECT_FALSE(loop->RefersTo(u"other"));
  EXPECT_TRUE(repeat->RefersTo(u"body2"));
  // The batch passes the question down to its statements, so a name inside a nested loop is found
  // from the root as well.
  EXPECT_TRUE(root->RefersTo(u"body2"));
}

TEST_F(PSMTest, FlowStreamsCopiesAndTexts) {
  TzdSqlBlock* root = Prepare(
      u"IF 1 = 2 THEN SET x = 1; ELSEIF 2 = 2 THEN SET x = 2; ELSE SET x = NULL; END IF;"
      u"WHILE x < 3 DO SET x = x + 1; ITERATE; END WHILE; REPEAT LEAVE; UNTIL 1 = 1 END REPEAT;"
      u"DROP PROCEDURE IF EXISTS p; DROP TRIGGER tr");
  for (int32_t i = 0; i < root->GetStatementCount(); ++i) {
    TzdSqlNode* node = root->GetStatement(i);
    TzdMemoryStream stream;
    {
      TzdSqlPSMWriter writer(stream);
      writer.WriteNode(node);
    }
    stream.SetPosition(0);
    TzdSqlPSMReader reader(stream);
    // The node is read from its frame with no parent. Equality and equal text are checked apart,
    // since the text need not show all fields.
    TzdSqlNodePtr copy = reader.ReadNode(nullptr);
    EXPECT_TRUE(copy->Equals(node)) << i;
    EXPECT_EQ(copy->ToString(), node->ToString()) << i;
    EXPECT_TRUE(node->Clone(nullptr)->Equals(node)) << i;
  }
  // The text is fixed down to its spacing, and LEAVE is written as BREAK.
  EXPECT_EQ(root->GetStatement(2)->ToString(), u" REPEATBREAK;  UNTIL  1 = 1 END REPEAT");
  // The text says ROUTINE even for DROP PROCEDURE, so the routine type has to be checked on the
  // node itself, as the next test does.
  EXPECT_EQ(root->GetStatement(3)->ToString(), u"DROP ROUTINE p IF EXISTS");
}

// ---------------------------------------------------------------------------
// DROP ROUTINE and DROP TRIGGER

// The routine type is stored: a stored DROP PROCEDURE keeps to procedures,
// and one stored before the type was kept acts as DROP ROUTINE.
TEST_F(PSMTest, TheStoredDropKeepsItsRoutineType) {
  TzdSqlBlock* root = Prepare(u"DROP PROCEDURE f");
  TzdMemoryStream stream;
  {
    TzdSqlPSMWriter writer(stream);
    writer.WriteNode(root->GetStatement(0));
  }
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  TzdSqlNodePtr copy = reader.ReadNode(nullptr);
  ASSERT_NE(dynamic_cast<TzdSqlDROPROUTINE*>(copy.get()), nullptr);
  EXPECT_EQ(static_cast<TzdSqlDROPROUTINE*>(copy.get())->FRoutineType, rtProcedure);
  // The older form has two strings, the second being the name, and two flags, with no routine type
  // after them. Loading it must leave rtAny.
  TzdMemoryStream old;
  {
    TzdSqlPSMWriter writer(old);
    writer.WriteLString(u"");
    writer.WriteLString(u"f");
    writer.WriteBool(false);
    writer.WriteBool(true);
  }
  old.SetPosition(0);
  TzdSqlPSMReader oldReader(old);
  TzdSqlOwned<TzdSqlDROPROUTINE> v1(zdCreate<TzdSqlDROPROUTINE>(nullptr));
  v1->LoadFromStream(oldReader);
  EXPECT_EQ(v1->FRoutineType, rtAny);
  EXPECT_EQ(v1->RoutineNameStr(), u"f");
}

TEST_F(PSMTest, DropRoutineByType) {
  Store(pkFunction, u"f", u"SET x = 1");
  // A function of that name does not satisfy DROP PROCEDURE, whereas DROP ROUTINE takes either
  // kind and ignores the case of the name.
  EXPECT_EQ(Run(u"DROP PROCEDURE f"), u"No procedure found with the name \"f\"");
  EXPECT_EQ(Run(u"DROP ROUTINE F"), u"");
  EXPECT_FALSE(Exists(pkFunction, u"f"));
  Store(pkProcedure, u"q", u"SET x = 1");
  EXPECT_EQ(Run(u"DROP FUNCTION q"), u"No function found with the name \"q\"");
  // IF EXISTS only silences the missing function. The procedure q is left alone, as the successful
  // DROP PROCEDURE after it shows.
  EXPECT_EQ(Run(u"DROP FUNCTION IF EXISTS q"), u"");
  EXPECT_EQ(Run(u"DROP PROCEDURE q"), u"");
  EXPECT_FALSE(Exists(pkProcedure, u"q"));
}

// RESTRICT finds a procedure that names the function only inside a loop;
// the same DROP inside that procedure's own body does not count it, and
// a function naming itself does not block its own drop.
TEST_F(PSMTest, RestrictSeesLoopsAndSkipsTheDropsOwnProcedure) {
  // f names itself in its own body. The refusal below names p, so the function's reference to
  // itself was passed over.
  Store(pkFunction, u"f", u"WHILE 1 = 2 DO DECLARE c CURSOR FOR SELECT a FROM f; END WHILE");
  Store(pkProcedure, u"p", u"WHILE 1 = 2 DO DECLARE c CURSOR FOR SELECT a FROM f; END WHILE");
  EXPECT_EQ(Run(u"DROP FUNCTION f RESTRICT"),
            u"The routine \"f\" cannot be dropped. It is referred to from the stored procedure \"p\"");
  EXPECT_TRUE(Exists(pkFunction, u"f"));
  TzdSqlBlock* root = Prepare(u"CREATE PROCEDURE p() BEGIN DROP FUNCTION f; END");
  auto* procedure = Statement<TzdSqlCREATEPROC>(root, 0);
  ASSERT_NE(procedure, nullptr);
  auto* drop = Find<TzdSqlDROPROUTINE>(procedure->FBlock.get());
  ASSERT_NE(drop, nullptr);
  // The stored p still refers to f, but this DROP stands inside a procedure named p, so that
  // reference does not count and the drop succeeds.
  EXPECT_EQ(Exec(drop, NewContext(procedure->FBlock.get())), u"");
  EXPECT_FALSE(Exists(pkFunction, u"f"));
}

TEST_F(PSMTest, RestrictChecksTriggersFirst) {
  Store(pkFunction, u"f", u"SET x = 1");
  Store(pkProcedure, u"p", u"DECLARE c CURSOR FOR SELECT a FROM f");
  Store(pkTrigger, u"tr", u"DECLARE c CURSOR FOR SELECT a FROM f");
  // Both p and tr refer to f, and the trigger is the one reported. The check applies without the
  // word RESTRICT; NORESTRICT turns it off.
  EXPECT_EQ(Run(u"DROP ROUTINE f"),
            u"The routine \"f\" cannot be dropped. It is referred to from the trigger \"tr\"");
  EXPECT_EQ(Run(u"DROP ROUTINE f NORESTRICT"), u"");
  EXPECT_FALSE(Exists(pkFunction, u"f"));
}

// ---------------------------------------------------------------------------
// Triggers

TEST_F(PSMTest, CreateTriggerNeedsTheTableForItself) {
  ASSERT_EQ(Run(u"CREATE TABLE t (a INTEGER)"), u"");
  TzdAbstractCursor* cursor = nullptr;
  // Even a read-only, shared cursor on t is enough to deny the trigger exclusive access.
  ASSERT_EQ(Database->CursorOpen(cursor, u"t", u"", omReadOnly, smShared, 0, false), 0u);
  EXPECT_EQ(Run(u"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SET x = 1; END"),
            u"Error in statement: Unable to obtain exclusive access to table: \"t\" at line 1, pos 35");
  // The cursor has to be closed before the second CREATE TRIGGER can get the table. The reported
  // position 35 above is the t after ON, counted from 1.
  zdFreeAndNil(cursor);
  EXPECT_FALSE(Exists(pkTrigger, u"tr"));
  EXPECT_EQ(Run(u"CREATE TRIGGER tr AFTER INSERT ON t BEGIN SET x = 1; END"), u"");
  EXPECT_TRUE(Exists(pkTrigger, u"tr"));
  // TR collides with the stored tr because case is ignored, and the message spells the name as the
  // new statement does.
  EXPECT_EQ(Run(u"CREATE TRIGGER TR BEFORE DELETE ON t BEGIN SET x = 1; END"),
            u"A trigger with the name TR already exists");
  // DROP TRIGGER holds the table exclusively too.
  ASSERT_EQ(Database->CursorOpen(cursor, u"t", u"", omReadOnly, smShared, 0, false), 0u);
  EXPECT_NE(Run(u"DROP TRIGGER tr"), u"");
  EXPECT_TRUE(Exists(pkTrigger, u"tr"));
  zdFreeAndNil(cursor);
  EXPECT_EQ(Run(u"DROP TRIGGER tr"), u"");
  EXPECT_EQ(Run(u"DROP TRIGGER tr"), u"Unknown trigger:tr");
}

TEST_F(PSMTest, ATriggerStoresAndAnswersForItsRows) {
  ASSERT_EQ(Run(u"CREATE TABLE t (a INTEGER, b INTEGER)"), u"");
  TzdSqlBlock* root = Prepare(
      u"CREATE TRIGGER tr BEFORE UPDATE OF b ON t REFERENCING OLD AS o NEW AS n "
      u"WHEN (n.a > 0) BEGIN DECLARE c CURSOR FOR SELECT a FROM other; END");
  auto* trigger = Statement<TzdSqlCREATETRIGGER>(root, 0);
  ASSERT_NE(trigger, nullptr);
  // RefersTo answers for tables named in the body, not for the table the trigger is on. RefersTo2
  // goes by the UPDATE OF list: b counts, while a does not, although WHEN reads it.
  EXPECT_TRUE(trigger->RefersTo(u"OTHER"));
  EXPECT_FALSE(trigger->RefersTo(u"t"));
  EXPECT_TRUE(trigger->RefersTo2(u"t", u"B"));
  EXPECT_FALSE(trigger->RefersTo2(u"t", u"a"));
  bool outer = false;
  // The new row is refused both under its alias n and as NEW, and OLD has a message of its own. A
  // table that is no row alias, or an empty one, gives an error naming the column.
  const struct {
    const char16_t* Table;
    const char16_t* Error;
  } cases[] = {{u"n", u"Invalid use of trigger pseudo-table prefix."},
               {u"NEW", u"Invalid use of trigger pseudo-table prefix."},
               {u"o", u"Invalid use of OLD. pseudo-table prefix."},
               {u"x", u"No node could resolve the column name x.a  at 1"},
               {u"", u"Unknown column a at 1"}};
  for (const auto& c : cases) {
    try {
      trigger->BindColumn(nullptr, false, u"", c.Table, u"a", u" at 1", nullptr, bsNormal, outer, true);
      ADD_FAILURE() << "bound";
    } catch (const EzdBaseException& e) {
      EXPECT_EQ(e.GetErrorString(), c.Error);
    }
  }
  // With the last argument false, a column that cannot be resolved answers null instead of
  // raising.
  EXPECT_EQ(trigger->BindColumn(nullptr, false, u"", u"x", u"a", u"", nullptr, bsNormal, outer, false), nullptr);
  TzdMemoryStream stream;
  {
    TzdSqlPSMWriter writer(stream);
    writer.WriteNode(trigger);
  }
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  TzdSqlNodePtr copy = reader.ReadNode(nullptr);
  auto* read = dynamic_cast<TzdSqlCREATETRIGGER*>(copy.get());
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->ToString(), trigger->ToString());
  EXPECT_EQ(read->OldAliasStr(), u"o");
  // Both aliases must survive storage, since the body and WHEN name the rows by them.
  EXPECT_EQ(read->NewAliasStr(), u"n");
  EXPECT_TRUE(read->RefersTo2(u"t", u"b"));
}

}  // namespace

namespace {

// One row of a table read through a proxy, and record images of it.
class TRowImages {
 public:
  explicit TRowImages(TzdSqlTableProxy* aTable) : riTable(aTable) {
    // The table must have a row to stand on, because its record buffer is the source of the
    // copies.
    EXPECT_TRUE(aTable->First());
    // Images are 4 bytes longer than the record length, and Copy reads that many bytes from the
    // table's buffer.
    riLength = aTable->GetFieldsDescriptor()->GetRecordLength() + 4;
  }
  std::vector<uint8_t> Copy() const {
    const uint8_t* row = riTable->GetRecordBuffer();
    return std::vector<uint8_t>(row, row + riLength);
  }
  void Set(std::vector<uint8_t>& aImage, const std::u16string& aField, int32_t aValue) {
    // The field writes to whichever buffer the table holds, so the image is put in its place for
    // one call. The table's own buffer must go back afterwards, or the table would keep pointing
    // into the caller's vector.
    uint8_t* own = riTable->SwapRecordBuffer(aImage.data());
    EXPECT_TRUE(riTable->FieldByName(aField)->SetValue(TzdVariant::Integer(aValue), false, false));
    riTable->SwapRecordBuffer(own);
  }
  std::u16string Get(std::vector<uint8_t>& aImage, const std::u16string& aField) {
    // The same exchange as in Set. The value is taken before the table gets its own buffer back.
    uint8_t* own = riTable->SwapRecordBuffer(aImage.data());
    const TzdVariant value = riTable->FieldByName(aField)->GetValue(nullptr, false, zdtInterval, false);
    riTable->SwapRecordBuffer(own);
    return value.AsText();
  }

 private:
  // Borrowed, so the table proxy has to outlive this object.
  TzdSqlTableProxy* riTable;
  int32_t riLength = 0;
};

}  // namespace

// The body runs only when an UPDATE OF column changed and WHEN is True; a
// BEFORE trigger changes the new row, an AFTER trigger may not.
TEST_F(PSMTest, ExecuteBodyFiltersAndChangesTheNewRow) {
  ASSERT_EQ(Run(u"CREATE TABLE t (a INTEGER, b INTEGER)"), u"");
  ASSERT_EQ(Run(u"INSERT INTO t VALUES (1, 2)"), u"");
  TzdSqlBlock* root = Prepare(
      u"CREATE TRIGGER tr BEFORE UPDATE OF b ON t WHEN (NEW.a > 0) BEGIN SET NEW.b = NEW.b * 10; END;"
      u"CREATE TRIGGER ta AFTER UPDATE ON t REFERENCING NEW AS n BEGIN SET n.b = 0; END");
  auto* before = Statement<TzdSqlCREATETRIGGER>(root, 0);
  auto* after = Statement<TzdSqlCREATETRIGGER>(root, 1);
  ASSERT_NE(before, nullptr);
  ASSERT_NE(after, nullptr);
  std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter> table(
      Proxy->TableByName(nullptr, u"", u"t", u"", somWriteShared, false, u""));
  ASSERT_NE(table, nullptr);
  TRowImages images(table.get());
  // Both images start as the stored row (1, 2), so at first no column differs between old and new.
  std::vector<uint8_t> oldRow = images.Copy();
  std::vector<uint8_t> newRow = images.Copy();
  // Nothing listed changed: the body does not run.
  EXPECT_EQ(before->ExecuteBody(table->GetCursor(), newRow.data(), oldRow.data(), eaRecordModify, nullptr), 0u);
  EXPECT_EQ(images.Get(newRow, u"b"), u"2");
  // b now differs from the old 2 and a is 1, so both filters pass and the body stores 5 * 10 = 50
  // in the new row only.
  images.Set(newRow, u"b", 5);
  EXPECT_EQ(before->ExecuteBody(table->GetCursor(), newRow.data(), oldRow.data(), eaRecordModify, nullptr), 0u);
  EXPECT_EQ(images.Get(newRow, u"b"), u"50");
  EXPECT_EQ(images.Get(oldRow, u"b"), u"2");
  // WHEN is not True.
  images.Set(newRow, u"a", -1);
  EXPECT_EQ(before->ExecuteBody(table->GetCursor(), newRow.data(), oldRow.data(), eaRecordModify, nullptr), 0u);
  EXPECT_EQ(images.Get(newRow, u"b"), u"50");
  try {
    // This trigger has neither a column list nor a WHEN, so its body does run, and the assignment
    // to n.b raises. The error names the real column t.b, not the alias.
    after->ExecuteBody(table->GetCursor(), newRow.data(), oldRow.data(), eaRecordModify, nullptr);
    ADD_FAILURE() << "an AFTER trigger changed its row";
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorString(), u"The value of column t.b cannot be modified in this context");
  }
  EXPECT_EQ(images.Get(newRow, u"b"), u"50");
  // The proxy for the new row lasts only for a run, and the table the test opened still has its
  // cursor after the triggers are done.
  EXPECT_EQ(before->FNewProxy, nullptr);
  EXPECT_NE(table->GetCursor(), nullptr);
}
