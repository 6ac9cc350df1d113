// Functions, procedures and CALL below the statement interface: the
// resolver hubs of a database, the nesting limit, OUT and INOUT values
// handed back into locals, a prepared CALL after its routine was made
// anew, and the stored forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/entry/zdsrSystemStorage.h"
#include "engine/sql/expressions/zdsqlFunctionOrganizer.h"
#include "engine/sql/expressions/zdsqlFunctions.h"
#include "engine/sql/statements/zdsqlPSM_Routine.h"
#include "engine/sql/statements/zdsqlStatements.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;

// Prepares SQL text into a statement tree, points it at the fixture's proxy and executes it in a
// context holding the locals x and y, so what a CALL hands back can be read there afterwards. Run
// does both steps and turns engine errors into text, while Prepare and Exec stay apart for tests
// that edit a tree or execute it twice. Rows opens a cursor of its own to show what a routine body
// stored. The units are started before the context is made, and the context is freed before the
// definitions it was given.
class RoutineTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    // HasFailure counts non-fatal failures too, so units and context are built only when the base
    // fixture came up without one.
    if (HasFailure()) return;
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnits(zdSqlUnits());
    // Two locals a batch would have declared: x and y, INTEGER.
    for (const char16_t* name : {u"x", u"y"}) {
      // Defs owns the definition and the list holds just the raw pointer under the same name, so
      // Defs has to outlive whatever uses the list.
      Defs.emplace_back(zdCreate<TzdSqlParmDef>(name, zdtInt32, 0, 0, u"", 0, u"", 0, pmInOut, dtNull, nullptr));
      Locals.AddObject(name, Defs.back().get());
    }
    Context.reset(zdCreate<TzdSqlContext>(Proxy.get(), 0.0, nullptr));
    Context->DefineLocals(Locals);
  }
  void TearDown() override {
    // The context goes first because it was given the definitions in Defs. The units then stop in
    // the reverse of their start order.
    Context.reset();
    Defs.clear();
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    TableProxyFixture::TearDown();
  }

  // An error raised while preparing passes to the caller from here; Run is what turns it into
  // text.
  TzdSqlPreparedText Prepare(const std::u16string& aText) {
    TzdSqlPreparedText prepared = zdSqlPrepareText(aText, TzdSqlPrepareSite::Statement);
    prepared.Root->SetDatabase(Proxy.get());
    return prepared;
  }
  // Runs a prepared tree: the error's text, "code N", or "".
  std::u16string Exec(TzdSqlPreparedText& aPrepared) {
    try {
      bool live = false;
      TzdAbstractCursor* cursor = nullptr;
      int64_t read = 0;
      int64_t affected = 0;
      const uint32_t code = aPrepared.Root->Execute(Context.get(), live, cursor, read, affected);
      // A result cursor belongs to the caller of Execute, and since these tests read tables
      // through Rows, it is freed at once.
      if (cursor != nullptr) zdFreeAndNil(cursor);
      // A statement can fail by answering a code instead of raising, so a test that expects ""
      // checks for both kinds of failure.
      return code == 0 ? u"" : u"code " + zdIntToStr(int32_t(code));
    } catch (const EzdBaseException& e) {
      return e.GetErrorString();
    }
  }
  std::u16string Run(const std::u16string& aText) {
    try {
      // Preparation sits inside the try, so a text that fails before it runs answers its error in
      // the same form as one that fails while running.
      TzdSqlPreparedText prepared = Prepare(aText);
      return Exec(prepared);
    } catch (const EzdBaseException& e) {
      return e.GetErrorString();
    }
  }
  std::vector<std::u16string> Rows(const std::u16string& aTable) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(Database->CursorOpen(cursor, aTable, u"", omReadOnly, smShared, 0, false), 0u);
    std::vector<std::u16string> rows;
    // The EXPECT above does not stop the function, so a failed open ends here with an empty result
    // instead of a null cursor being wrapped.
    if (cursor == nullptr) return rows;
    std::unique_ptr<TzdsdCursorWrapper, TzdFreeDeleter> table(zdCreate<TzdsdCursorWrapper>(cursor, aTable, true));
    for (; !table->Eof(); table->Next()) {
      std::u16string row;
      for (int32_t i = 0; i < table->GetFieldCount(); ++i) {
        const TzdVariant value = table->GetFieldByIndex(i);
        // Fields are joined with a bar and a null is spelled out, so a row holding null and 3
        // reads "NULL|3" and a null differs from an empty text.
        row += (i > 0 ? u"|" : u"") + (value.IsNull() ? std::u16string(u"NULL") : value.AsText());
      }
      rows.push_back(row);
    }
    return rows;
  }
  std::u16string Local(const std::u16string& aName) {
    const TzdVariant value = Context->GetValue(aName);
    return value.IsNull() ? u"NULL" : value.AsText();
  }

  // Members are destroyed in reverse order of declaration, so Context, declared last, goes before
  // Locals and Defs even without the explicit resets.
  std::vector<std::unique_ptr<TzdSqlParmDef, TzdFreeDeleter>> Defs;
  TzdFastStringListIC Locals;
  std::unique_ptr<TzdSqlContext, TzdFreeDeleter> Context;
};

// The routine's node as a stream holds it (frame, then fields).
std::string Stored(TzdSqlNode* aNode) {
  TzdMemoryStream stream;
  // The writer is a temporary that ends with this statement, before the stream's size is taken.
  TzdSqlPSMWriter(stream).WriteNode(aNode);
  std::string bytes(size_t(stream.GetSize()), '\0');
  // Writing left the position at the end, so the stream is rewound before its bytes are read.
  stream.SetPosition(0);
  stream.ReadBuffer(bytes.data(), int32_t(bytes.size()));
  return bytes;
}

// Reads one framed node without a parent; the returned pointer is its sole owner, so callers keep
// it while they use a cast of it.
TzdSqlNodePtr ReadBack(const std::string& aBytes) {
  TzdMemoryStream stream;
  stream.WriteBuffer(aBytes.data(), int32_t(aBytes.size()));
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  return reader.ReadNode(nullptr);
}

// The first Int32 after the node's frame (marker, version, class name).
int32_t FirstField(const std::string& aBytes) {
  // The byte at index 5, after the marker and the four version bytes, is the length of the class
  // name. A name of 16 bytes puts the field at 1 + 4 + 1 + 16 = 22. The cast to uint8_t keeps a
  // length above 127 from turning negative where char is signed.
  const size_t at = 1 + 4 + 1 + size_t(uint8_t(aBytes[5]));
  int32_t value = 0;
  // The offset depends on the name's length and may be unaligned, so the value is copied out
  // instead of being read through an Int32 pointer.
  std::memcpy(&value, aBytes.data() + at, 4);
  return value;
}

// Stores an Abs beside the built-in of that name, so each lookup shows which of the two wins:
// first the built-in, then, with built-ins switched off, the stored one.
TEST_F(RoutineTest, ADatabaseHubAsksTheBuiltInsFirst) {
  ASSERT_EQ(Run(u"CREATE FUNCTION Abs(a INTEGER) RETURNS INTEGER RETURN 7"), u"");
  // The function a name denotes through aDatabase's hub, its reference
  // given back (a built-in stays with its entry).
  TzdSqlFunctionType type = zdsft_Internal;
  auto look = [&](TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName) {
    TzdSqlAbstractFunc* found = zdSqlLookupFunction(aDatabase, aName, nullptr, &type);
    const bool builtin = dynamic_cast<TzdSqlBuiltinFunc*>(found) != nullptr;
    TzdSqlAbstractFunc::Release(found);
    // After the release the pointer serves only for comparison by identity. A stored routine
    // answers null here, so a non-null result means a built-in was found.
    return builtin ? found : nullptr;
  };
  TzdSqlAbstractFunc* upper = look(Proxy.get(), u"upper");
  ASSERT_NE(upper, nullptr);
  EXPECT_EQ(type, zdsft_Internal);
  // The database's hub and the process-wide one answer the same object, and the case of the name
  // does not matter.
  EXPECT_EQ(upper, look(nullptr, u"UPPER"));
  EXPECT_NE(look(Proxy.get(), u"ABS"), nullptr);
  EXPECT_EQ(type, zdsft_Internal);

  // With every built-in off, names fall through to the stored routines.
  TzdInternalSqlFunctionResolver* internal = ServerWideFunctionResolver()->GetInternalFunctions();
  // This resolver belongs to the process-wide hub, so the switch reaches beyond this database and
  // EnableAll below has to undo it.
  internal->DisableAll();
  TzdStringList map;
  internal->GetEnabledMap(map);
  for (int i = 0; i < map.Count(); ++i) EXPECT_EQ(u"0", map.GetValueFromIndex(i));
  TzdSqlAbstractFunc* abs = zdSqlLookupFunction(Proxy.get(), u"abs", nullptr, &type);
  ASSERT_NE(abs, nullptr);
  EXPECT_EQ(type, zdsft_Stored);
  EXPECT_EQ(abs->GetArgCount(), 1);
  TzdSqlAbstractFunc::Release(abs);
  TzdStringList only;
  // An entry has the form NAME=1. Names missing from the map stay off, which is why UPPER is still
  // not found below.
  only.Add(u"ABS=1");
  internal->SetEnabledMap(only);
  EXPECT_EQ(look(Proxy.get(), u"ABS"), look(nullptr, u"ABS"));
  EXPECT_NE(look(Proxy.get(), u"ABS"), nullptr);
  EXPECT_EQ(zdSqlLookupFunction(Proxy.get(), u"UPPER", nullptr), nullptr);
  internal->EnableAll();

  // A built-in deleted while a caller holds it stays usable for that
  // caller.
  TzdSqlAbstractFunc* pi = zdSqlLookupFunction(nullptr, u"PI", nullptr);
  ASSERT_NE(pi, nullptr);
  internal->DeleteFunction(nullptr, u"PI");
  EXPECT_EQ(zdSqlLookupFunction(nullptr, u"PI", nullptr), nullptr);
  TzdVariant value;
  pi->GetValue(nullptr, nullptr, value, Context.get());
  EXPECT_NEAR(value.AsDouble(), 3.14159, 1e-5);
  // The reference taken before the deletion is given back only now, after the value was computed
  // through it.
  TzdSqlAbstractFunc::Release(pi);

  // Dropping the database's hub leaves the process-wide hub whole.
  Proxy->GetPsmDictionary()->SetResolverHub(nullptr);
  EXPECT_EQ(ServerWideFunctionResolver()->GetResolverCount(), 1);
  EXPECT_NE(look(Proxy.get(), u"UPPER"), nullptr);
}

TEST_F(RoutineTest, NestingStopsAt64Levels) {
  std::vector<std::unique_ptr<TzdSqlRoutineDepthGuard>> levels;
  // Each guard counts one level for as long as it lives, so keeping them in the vector holds the
  // depth at the limit.
  for (int i = 0; i < kzdSqlMaxRoutineDepth; ++i) levels.push_back(std::make_unique<TzdSqlRoutineDepthGuard>());
  try {
    // The constructor throws, so no destructor runs for this guard. The depth check below shows
    // that the refused level was not left counted.
    TzdSqlRoutineDepthGuard tooDeep;
    ADD_FAILURE() << "a 65th level was allowed";
  } catch (const EzdSqlPSMException& e) {
    EXPECT_EQ(e.GetErrorString(), u"Routine calls are nested too deeply (more than 64 levels)");
  }
  EXPECT_EQ(TzdSqlRoutineDepthGuard::Depth(), kzdSqlMaxRoutineDepth);
  levels.clear();
  EXPECT_EQ(TzdSqlRoutineDepthGuard::Depth(), 0);
}

TEST_F(RoutineTest, OutAndInOutArgumentsGoBackIntoLocals) {
  ASSERT_EQ(Run(u"CREATE TABLE Vu (a INTEGER, b INTEGER)"), u"");
  // The body records what it saw.
  ASSERT_EQ(Run(u"CREATE PROCEDURE p(OUT a INTEGER, INOUT b INTEGER) MODIFIES SQL DATA INSERT INTO Vu VALUES (a, b)"),
            u"");
  // x enters as 7, but the body sees NULL for an OUT parameter, while y enters as 3 and is seen as
  // 3. The body assigns neither, so x comes back NULL and y stays 3.
  Context->SetValue(u"x", TzdVariant::Integer(7), nullptr);
  Context->SetValue(u"y", TzdVariant::Integer(3), nullptr);
  ASSERT_EQ(Run(u"CALL p(x, y)"), u"");
  EXPECT_EQ(Rows(u"Vu"), TRows{u"NULL|3"});
  // The OUT parameter's final value (NULL here) and the INOUT one's.
  EXPECT_EQ(Local(u"x"), u"NULL");
  EXPECT_EQ(Local(u"y"), u"3");
  // An OUT argument that is neither a local nor a column: refused before
  // the body runs.
  EXPECT_NE(Run(u"CALL p(5, y)"), u"");
  EXPECT_EQ(Rows(u"Vu"), TRows{u"NULL|3"});
}

// A routine's calls run in one context, reset for each; a call entering
// the routine again while one runs gets a context of its own. A parameter
// that declares a locale gives it to an argument that carries none.
TEST_F(RoutineTest, CallsReuseOneContextAndAReentryGetsItsOwn) {
  TzdSqlTypeDescription number;
  number.DataType = zdtInt32;
  TzdSqlTypeDescription text;
  text.DataType = zdtWideString;
  text.Size = 10;
  text.Locale = 1036;
  const std::vector<TzdSqlRoutineParam> params = {{u"a", number}, {u"b", text}};
  // Passing the result type adds the result local to those of a and b; the test uses it to see
  // whether a reset clears it.
  std::unique_ptr<TzdSqlRoutineLocals> locals = zdSqlBuildRoutineLocals(params, nullptr, &number);
  TzdSqlContext* shared = nullptr;
  uint32_t generation = 0;
  {
    TzdSqlRoutineCallContext call(Context.get(), Proxy.get(), nullptr, *locals);
    shared = call.get();
    call.StoreParam(0, TzdVariant::Integer(5), nullptr);
    call->SetValue(kzdSqlResultLocal, TzdVariant::Integer(6), nullptr);
    call->PushExecScope(zdCreate<TzdSqlExecScope>(estMainBlock));  // left behind as a failed run would
    // Kept to show that the next call, although it gets the same context object, runs under
    // another generation.
    generation = call->Generation;
    {
      // The outer call is still alive here, so the shared context is taken. The inner call starts
      // with null parameters, and its 9 must not replace the outer 5.
      TzdSqlRoutineCallContext inner(Context.get(), Proxy.get(), nullptr, *locals);
      EXPECT_NE(inner.get(), shared);
      EXPECT_TRUE(inner.ParamValue(0).IsNull());
      inner.StoreParam(0, TzdVariant::Integer(9), nullptr);
    }
    EXPECT_EQ(call.ParamValue(0).GetInt(), 5);
  }
  // Declared outside the calls that use it, because the context answers this very pointer and does
  // not make a copy.
  std::unique_ptr<TzdLocaleDescriptor, TzdFreeDeleter> own(zdCreate<TzdLocaleDescriptor>(nullptr));
  own->SetLocale(1033);
  {
    TzdSqlRoutineCallContext again(Context.get(), Proxy.get(), nullptr, *locals);
    // The same object comes back with the parameter, the result and the leftover scope of the
    // first call cleared.
    ASSERT_EQ(again.get(), shared);
    EXPECT_TRUE(again.ParamValue(0).IsNull());
    EXPECT_TRUE(again->TryGetValue(kzdSqlResultLocal).IsNull());
    EXPECT_EQ(again->GetScopeCount(), 0);
    EXPECT_NE(again->Generation, generation);
    again.StoreParam(1, TzdVariant::UString(u"x"), nullptr);
    TzdLocaleDescriptor* locale = again->LookUpLocalLocaleDesc(u"b");
    ASSERT_NE(locale, nullptr);
    EXPECT_EQ(locale->GetLocale(), 1036u);
    // An argument's own locale wins over the declared one: the lookup now answers own with 1033,
    // not 1036.
    again.StoreParam(1, TzdVariant::UString(u"x"), own.get());
    EXPECT_EQ(again->LookUpLocalLocaleDesc(u"b"), own.get());
  }
  TzdSqlRoutineCallContext last(Context.get(), Proxy.get(), nullptr, *locals);
  EXPECT_EQ(last->LookUpLocalLocaleDesc(u"b"), nullptr);  // a reset drops the argument's locale
}

TEST_F(RoutineTest, APreparedCallLoadsTheRoutineAgainAfterUnbind) {
  ASSERT_EQ(Run(u"CREATE TABLE Un (a INTEGER)"), u"");
  ASSERT_EQ(Run(u"CREATE TABLE Deux (a INTEGER)"), u"");
  ASSERT_EQ(Run(u"CREATE PROCEDURE p(IN a INTEGER) MODIFIES SQL DATA INSERT INTO Un VALUES (a)"), u"");
  TzdSqlPreparedText call = Prepare(u"CALL p(1)");
  ASSERT_EQ(Exec(call), u"");
  TzdSqlPSMDictionary* dictionary = Proxy->GetPsmDictionary();
  {
    // Changes to the dictionary are made under its lock. The block ends the guard before the next
    // CREATE PROCEDURE runs.
    TzdSqlPSMLockGuard lock(dictionary);
    dictionary->ProcedureDrop(u"p");
  }
  ASSERT_EQ(Run(u"CREATE PROCEDURE p(IN a INTEGER) MODIFIES SQL DATA INSERT INTO Deux VALUES (a + 1)"), u"");
  // Unbind makes the kept tree look the routine up again. The second run then goes to the new body
  // and stores 1 + 1 = 2 in Deux, while Un keeps its one row.
  call.Root->Unbind();
  ASSERT_EQ(Exec(call), u"");
  EXPECT_EQ(Rows(u"Un"), TRows{u"1"});
  EXPECT_EQ(Rows(u"Deux"), TRows{u"2"});
}

TEST_F(RoutineTest, StoredFormsReadBack) {
  TzdSqlPreparedText function =
      Prepare(u"CREATE FUNCTION f(a INTEGER, b VARCHAR(5)) RETURNS INTEGER READS SQL DATA DESCRIPTION 'd' RETURN a + 1");
  auto* node = dynamic_cast<TzdSqlCREATEFUNC*>(function.Root->GetStatement(0));
  ASSERT_NE(node, nullptr);
  const std::string bytes = Stored(node);
  EXPECT_EQ(FirstField(bytes), 41100);
  TzdSqlNodePtr copy = ReadBack(bytes);
  auto* loaded = dynamic_cast<TzdSqlCREATEFUNC*>(copy.get());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->StreamVersion, 41100);
  EXPECT_FALSE(loaded->FIntrinsic);
  EXPECT_EQ(loaded->FuncNameStr(), u"f");
  EXPECT_EQ(loaded->DescriptionStr(), u"d");
  ASSERT_EQ(loaded->FParams.size(), 2u);
  EXPECT_EQ(loaded->FParams[1].Type.Size, 5);
  EXPECT_EQ(loaded->FCharacteristics.SqlAccess, saReadsData);
  EXPECT_TRUE(node->Equals(loaded));
  // Saving the loaded node again must give the same bytes, which also covers fields that Equals
  // might not compare.
  EXPECT_EQ(Stored(loaded), bytes);

  TzdSqlPreparedText procedure =
      Prepare(u"CREATE PROCEDURE p(IN a INTEGER, INOUT b INTEGER) MODIFIES SQL DATA INSERT INTO t VALUES (a)");
  auto* proc = dynamic_cast<TzdSqlCREATEPROC*>(procedure.Root->GetStatement(0));
  ASSERT_NE(proc, nullptr);
  // The text names no default locale, so one is set on the node directly to get the form that
  // stores it.
  proc->FDefaultStringLocale.reset(zdCreate<TzdLocaleDescriptor>(nullptr));
  proc->FDefaultStringLocale->SetLocale(1036);
  const std::string procBytes = Stored(proc);
  EXPECT_EQ(uint8_t(procBytes[1]), 2);  // the class version carries the locale
  EXPECT_EQ(FirstField(procBytes), 41100);
  TzdSqlNodePtr procCopy = ReadBack(procBytes);
  auto* procLoaded = dynamic_cast<TzdSqlCREATEPROC*>(procCopy.get());
  ASSERT_NE(procLoaded, nullptr);
  ASSERT_NE(procLoaded->FDefaultStringLocale, nullptr);
  EXPECT_EQ(procLoaded->FDefaultStringLocale->GetLocale(), 1036u);
  ASSERT_EQ(procLoaded->ProcParmCount(), 2);
  EXPECT_EQ(procLoaded->FParams[1].Mode, pmInOut);
  EXPECT_EQ(Stored(procLoaded), procBytes);
}

TEST_F(RoutineTest, ArgumentCatalogsReadTheStoredRoutines) {
  // Table t is not created in this test, yet the routines are stored: creating one does not need
  // the tables its body names.
  ASSERT_EQ(Run(u"CREATE PROCEDURE p(IN a INTEGER, OUT b VARCHAR(8)) MODIFIES SQL DATA INSERT INTO t VALUES (a)"), u"");
  ASSERT_EQ(Run(u"CREATE PROCEDURE q() CONTAINS SQL CALL p(1, x)"), u"");
  ASSERT_EQ(Run(u"CREATE FUNCTION f(c DECIMAL(9, 2)) RETURNS INTEGER RETURN 1"), u"");
  ASSERT_EQ(Run(u"CREATE FUNCTION g() RETURNS TABLE READS SQL DATA RETURN SELECT a FROM t"), u"");
  std::vector<TzdSqlRoutineArgumentRow> rows = zdSqlReadRoutineArguments(Proxy.get(), pkProcedure, u"p");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[1].Index, 1);
  EXPECT_EQ(rows[1].Name, u"b");
  EXPECT_EQ(rows[1].Kind, u"OUT");
  EXPECT_EQ(rows[1].Units, 8);
  EXPECT_TRUE(zdSqlReadRoutineArguments(Proxy.get(), pkProcedure, u"q").empty());
  rows = zdSqlReadRoutineArguments(Proxy.get(), pkFunction, u"f");
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].Kind, u"RESULT");
  // The result of a function comes first with index -1, ahead of its parameters, so f answers two
  // rows for one parameter. A function returning a table has a result row too, as g shows.
  EXPECT_EQ(rows[0].Index, -1);
  EXPECT_EQ(rows[1].Decimals, 2);
  rows = zdSqlReadRoutineArguments(Proxy.get(), pkFunction, u"g");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].Type, u"<TABLE>");
}

// A statement that writes itself but whose class no reader knows.
class TUnreadable : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TUnreadable, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;
  // Writing no fields lets the save itself succeed, so the refusal has to come from reading the
  // node back.
  void SaveToStream(TzdSqlPSMWriter&) override {}
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) override { aCallback(this, aUserData); }
};

TEST_F(RoutineTest, ARoutineThatCannotBeReadBackIsNotStored) {
  TzdSqlPreparedText procedure =
      Prepare(u"CREATE PROCEDURE p(IN a INTEGER) MODIFIES SQL DATA INSERT INTO t VALUES (a)");
  auto* proc = dynamic_cast<TzdSqlCREATEPROC*>(procedure.Root->GetStatement(0));
  ASSERT_NE(proc, nullptr);
  // The unchanged procedure passes the check, so the refusal below is due to the added statement
  // alone.
  EXPECT_NO_THROW(zdSqlCheckStorable(proc));
  proc->FBlock->AddStatement(zdCreate<TUnreadable>(proc->FBlock.get()));
  // The CREATE itself answers the error, and the dictionary is then checked to hold no trace of p.
  EXPECT_EQ(Exec(procedure), u"Routine body holds a statement that cannot be stored");
  TzdSqlPSMDictionary* dictionary = Proxy->GetPsmDictionary();
  TzdSqlPSMLockGuard lock(dictionary);
  EXPECT_FALSE(dictionary->ProcedureExists(u"p"));
}

TEST(SqlParmDef, CopiesAndComparisons) {
  auto make = [](const char16_t* aName, int32_t aSize, TzdSqlParmMode aMode) {
    return std::unique_ptr<TzdSqlParmDef, TzdFreeDeleter>(
        zdCreate<TzdSqlParmDef>(aName, zdtWideString, 0, aSize, u"", 0, u"", 0, aMode, dtNull, nullptr));
  };
  auto a = make(u"a", 10, pmIn);
  // Equal in all but the name: equal.
  EXPECT_TRUE(a->Equals(make(u"b", 10, pmIn).get()));
  EXPECT_FALSE(a->Equals(make(u"a", 11, pmIn).get()));
  EXPECT_FALSE(a->Equals(make(u"a", 10, pmOut).get()));
  // Clone hands its result to the caller, so it goes straight into an owning pointer.
  std::unique_ptr<TzdSqlParmDef, TzdFreeDeleter> copy(a->Clone());
  EXPECT_EQ(copy->GetNameStr(), u"a");
  EXPECT_EQ(copy->GetSize(), 10);
  EXPECT_TRUE(copy->Equals(a.get()));
  EXPECT_EQ(copy->ToString(), u"a");
  EXPECT_FALSE(copy->Simplify());
}

TEST(SqlRoutineArguments, TheTypeRule) {
  // Integers are judged by value: a Byte takes 200 but not 300 or -1, and 4294967296 is one more
  // than 32 unsigned bits can hold. Other pairs are judged by type alone: Int64 refuses a Double
  // of 1, and Double takes Int16 but not Byte.
  const struct {
    TzdFieldType Formal;
    TzdFieldType Actual;
    TzdVariant Value;
    bool Accepted;
  } cases[] = {
      {zdtByte, zdtInt32, TzdVariant::Integer(200), true},
      {zdtByte, zdtInt32, TzdVariant::Integer(300), false},
      {zdtByte, zdtInt32, TzdVariant::Integer(-1), false},
      {zdtInt8, zdtInt32, TzdVariant::Integer(-128), true},
      {zdtWord32, zdtInt64, TzdVariant::Int64(4294967296), false},
      {zdtInt64, zdtWord32, TzdVariant::Integer(1), true},
      {zdtInt64, zdtDouble, TzdVariant::Double(1), false},
      {zdtDouble, zdtInt16, TzdVariant::Integer(1), true},
      {zdtDouble, zdtByte, TzdVariant::Integer(1), false},
      {zdtWideString, zdtBlobMemo, TzdVariant::UString(u"x"), true},
      {zdtWideString, zdtInt32, TzdVariant::Integer(1), false},
      {zdtInt32, zdtWideString, TzdVariant::UString(u"x"), false},
      {zdtDate, zdtDateTime, TzdVariant::Double(1), false},
      {zdtDate, zdtDate, TzdVariant::Integer(1), true},
  };
  for (const auto& c : cases) {
    // A failed case does not stop the loop, so the types and the value are added to the message to
    // tell the cases apart.
    EXPECT_EQ(zdSqlArgumentAccepted(c.Formal, c.Actual, c.Value), c.Accepted)
        << int(c.Formal) << " " << int(c.Actual) << " " << zdUtf16ToUtf8(c.Value.AsText());
  }
}

}  // namespace
