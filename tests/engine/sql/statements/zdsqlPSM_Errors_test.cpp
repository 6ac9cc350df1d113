// TRY ... CATCH, SIGNAL, ASSERT TABLE, EXECUTE IMMEDIATE, the cursor
// statements and the assembly statements: what SQL scripts cannot reach
// (cancels, allocation failures, codes answered instead of raised, the
// stored forms, resolvers of the process-wide hub).
#include <gtest/gtest.h>

#include <memory>
#include <new>
#include <string>

#include "engine/base/zdllStreams.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/entry/zdsrSystemStorage.h"
#include "engine/sql/expressions/zdsqlFunctionOrganizer.h"
#include "engine/sql/statements/zdsqlDML.h"
#include "engine/sql/statements/zdsqlPSM_Routine.h"
#include "engine/sql/statements/zdsqlStatements.h"
#include "tests/engine/sql/statements/zdsqlStatementTestSupport.h"

namespace {

using namespace zdtest;

// A statement whose run answers a code or raises a C++ allocation failure.
class TTestStatement : public TzdSqlRootNode {
 public:
  using TzdSqlRootNode::TzdSqlRootNode;
  uint32_t Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) override {
    if (Code == 0) throw std::bad_alloc();
    return Code;
  }
  void Bind(bool, TzdSqlContext*) override {}
  void Unbind() override {}
  uint32_t Code = 0;
};

// A resolver a script may drop.
class TTestResolver : public TzdMultiFunctionResolver {
 public:
  TTestResolver() { fSqlName = u"OutilsEssai"; }
};

class PSMErrorsTest : public SqlStatementFixture {
 protected:
  void TearDown() override {
    Locals.reset();
    Prepared.reset();
    SqlStatementFixture::TearDown();
  }
  // Prepares aText and makes the fixture's context hold its locals.
  TzdSqlBlock* Prepare(const std::u16string& aText) {
    Prepared = std::make_unique<TzdSqlPreparedText>(zdSqlPrepareText(aText, TzdSqlPrepareSite::Statement));
    TzdSqlBlock* root = Prepared->Root.get();
    root->SetDatabase(Proxy.get());
    Locals = zdSqlBuildRoutineLocals({}, root, nullptr);
    Context.reset(zdCreate<TzdSqlContext>(Proxy.get(), 0.0, nullptr));
    Context->DefineLocals(Locals->List);
    return root;
  }
  // Runs aNode: "" or "code N", or the text of the engine error.
  std::u16string Exec(TzdSqlRootNode* aNode) {
    try {
      bool live = false;
      TzdAbstractCursor* cursor = nullptr;
      int64_t read = 0;
      int64_t affected = 0;
      const uint32_t code = aNode->Execute(Context.get(), live, cursor, read, affected);
      if (cursor != nullptr) zdFree(cursor);
      return code == 0 ? u"" : u"code " + zdIntToStr(int32_t(code));
    } catch (const EzdBaseException& e) {
      LastCode = e.GetErrorCode();
      return e.GetErrorString();
    }
  }
  std::u16string Local(const std::u16string& aName) {
    const TzdVariant value = Context->GetValue(aName);
    return value.IsNull() ? std::u16string(u"NULL") : value.AsText();
  }
  // The first TRY of aRoot with a test statement as its protected block.
  TzdSqlTRY* TryWith(TzdSqlBlock* aRoot, uint32_t aCode) {
    auto* statement = dynamic_cast<TzdSqlTRY*>(aRoot->GetStatement(aRoot->GetStatementCount() - 1));
    EXPECT_NE(statement, nullptr);
    statement->FProtectedBlock->Clear();
    auto* test = zdCreate<TTestStatement>(statement->FProtectedBlock.get());
    test->Code = aCode;
    statement->FProtectedBlock->AddStatement(test);
    return statement;
  }
  template <class T>
  static TzdSqlOwned<T> RoundTrip(TzdSqlNode* aNode) {
    TzdMemoryStream stream;
    TzdSqlPSMWriter writer(stream);
    writer.WriteNode(aNode);
    stream.SetPosition(0);
    TzdSqlPSMReader reader(stream);
    return reader.ReadNodeAs<T>(nullptr);
  }

  std::unique_ptr<TzdSqlPreparedText> Prepared;
  std::unique_ptr<TzdSqlRoutineLocals> Locals;
};

// A code answered by the protected block is caught with that code and its
// standard text.
TEST_F(PSMErrorsTest, ABlockCodeIsCaughtWithItsCode) {
  TzdSqlBlock* root = Prepare(u"DECLARE c INTEGER; DECLARE m VARCHAR(200); TRY SET c = 0; CATCH TRUE "
                              u"SET c = ERROR_CODE(); SET m = ERROR_MESSAGE(); END");
  TryWith(root, 10763);
  EXPECT_EQ(Exec(root), u"");
  EXPECT_EQ(Local(u"c"), u"10763");
  EXPECT_NE(Local(u"m").find(u"Table is read only."), std::u16string::npos);
}

// Without a True phrase the code leaves TRY as an error of that code.
TEST_F(PSMErrorsTest, AnUncaughtBlockCodeRaises) {
  TzdSqlBlock* root = Prepare(u"TRY SET c = 0; CATCH FALSE END");
  TryWith(root, 10763);
  bool live = false;
  TzdAbstractCursor* cursor = nullptr;
  int64_t read = 0;
  int64_t affected = 0;
  try {
    root->Execute(Context.get(), live, cursor, read, affected);
    ADD_FAILURE() << "no error";
  } catch (const EzdSqlTestException& e) {
    EXPECT_EQ(e.GetErrorCode(), 10763u);
    EXPECT_EQ(e.GetProcessedErrorString(), u"Table is read only.");
  }
}

TEST_F(PSMErrorsTest, AllocationFailuresPassTry) {
  TzdSqlBlock* root = Prepare(u"TRY SET c = 0; CATCH TRUE END");
  TzdSqlTRY* statement = TryWith(root, 0);
  EXPECT_THROW(Exec(statement), std::bad_alloc);
  EXPECT_EQ(Context->GetScopeCount(), 0);
}

// A cancel is not an error a script may handle: `CATCH TRUE` lets it pass.
TEST_F(PSMErrorsTest, ACancelPassesCatchTrue) {
  TzdSqlBlock* root = Prepare(u"DECLARE i INTEGER DEFAULT 0; DECLARE h INTEGER DEFAULT 0; TRY WHILE 1 = 1 DO "
                              u"SET i = i + 1; END WHILE; CATCH TRUE SET h = 1; END");
  zdThreadCancelFlag()->store(true);
  const std::u16string result = Exec(root);
  zdThreadCancelFlag()->store(false);
  EXPECT_EQ(result, u"Processing cancelled");
  EXPECT_EQ(LastCode, 15461u);
  EXPECT_EQ(Local(u"h"), u"0");
}

// The stored forms read back to equal nodes with the same text; CLOSE and
// FETCH do not keep their line, OPEN does.
TEST_F(PSMErrorsTest, StoredFormsReadBack) {
  TzdSqlBlock* root =
      Prepare(u"DECLARE x INTEGER; DECLARE c CURSOR FOR SELECT 1 FROM t;\n"
              u"TRY SIGNAL 'a' || 'b'; CATCH ERROR_CODE() = 1 SET x = 1; CATCH TRUE END;\n"
              u"ASSERT TABLE t = TABLE u IGNORE ORDER; EXECUTE IMMEDIATE 'SELECT 1';\n"
              u"OPEN x; FETCH RELATIVE -2 FROM x INTO x, y; CLOSE x;\n"
              u"CREATE NET ASSEMBLY a FROM 'p.dll'; DROP ASSEMBLY IF EXISTS a");
  ASSERT_EQ(root->GetStatementCount(), 10);
  for (int32_t i = 2; i < 9; ++i) {
    TzdSqlRootNode* statement = root->GetStatement(i);
    SCOPED_TRACE(testing::Message() << "statement " << i);
    TzdSqlOwned<TzdSqlRootNode> loaded = RoundTrip<TzdSqlRootNode>(statement);
    EXPECT_TRUE(loaded->Equals(statement));
    EXPECT_EQ(loaded->ToString(), statement->ToString());
    EXPECT_TRUE(statement->Clone(nullptr)->Equals(statement));
  }
  const std::u16string fetch = root->GetStatement(6)->ToString();
  EXPECT_EQ(fetch.substr(0, 15), u"FETCH RELATIVE ");
  EXPECT_EQ(fetch.substr(fetch.size() - 17), u" FROM x INTO x, y");
  EXPECT_EQ(root->GetStatement(8)->ToString(), u"CREATE NET ASSEMBLY a FROM 'p.dll'");
  auto* drop = dynamic_cast<TzdsqlDROPASSEMBLY*>(root->GetStatement(9));
  ASSERT_NE(drop, nullptr);
  EXPECT_FALSE(RoundTrip<TzdsqlDROPASSEMBLY>(drop)->fCheckExists);
  const std::u16string expected[] = {u"Cursor variable expected in line 4: x", u"Cursor variable expected in line 0: x",
                                     u"Cursor variable expected in line 0: x"};
  for (int32_t i = 5; i <= 7; ++i) {
    TzdSqlOwned<TzdSqlRootNode> loaded = RoundTrip<TzdSqlRootNode>(root->GetStatement(i));
    EXPECT_EQ(Exec(loaded.get()), expected[i - 5]);
  }
}

// The text's result cursor belongs to the caller and outlives the text's
// tree (freed before the rows are read).
TEST_F(PSMErrorsTest, ATextsResultOutlivesItsTree) {
  ASSERT_EQ(Run(u"CREATE TABLE r (a INTEGER)"), u"");
  ASSERT_EQ(Run(u"INSERT INTO r VALUES (4)"), u"");
  ASSERT_EQ(Run(u"INSERT INTO r VALUES (5)"), u"");
  TzdSqlBlock* root = Prepare(u"EXECUTE IMMEDIATE 'SELECT a * 2 FROM r ORDER BY 1'");
  bool live = true;
  TzdAbstractCursor* cursor = nullptr;
  int64_t read = 0;
  int64_t affected = 0;
  ASSERT_EQ(root->Execute(Context.get(), live, cursor, read, affected), 0u);
  ASSERT_NE(cursor, nullptr);
  EXPECT_FALSE(live);
  Prepared.reset();
  std::unique_ptr<TzdsdCursorWrapper, TzdFreeDeleter> rows(zdCreate<TzdsdCursorWrapper>(cursor, u"", true));
  std::u16string seen;
  for (; !rows->Eof(); rows->Next()) seen += rows->GetFieldByIndex(0).AsText() + u";";
  EXPECT_EQ(seen, u"8;10;");
}

// A resolver a script may drop leaves the process-wide hub; the built-in
// one stays.
TEST_F(PSMErrorsTest, DropAssemblyFreesOnlyRemovableResolvers) {
  TzdServerWideResolverHub* hub = ServerWideFunctionResolver();
  const int32_t before = hub->GetResolverCount();
  auto* resolver = zdCreate<TTestResolver>();
  resolver->SetGlobalResolver(true);
  ASSERT_EQ(hub->GetResolverCount(), before + 1);
  const std::u16string name = resolver->GetSqlName();
  ASSERT_FALSE(name.empty());
  EXPECT_EQ(Run(u"CREATE SCRIPT ASSEMBLY " + name + u" FROM 'x'"),
            u"An ASSEMBLY with this name [" + name + u"] is already loaded.");
  EXPECT_EQ(Run(u"DROP ASSEMBLY " + name), u"");
  EXPECT_EQ(hub->GetResolverCount(), before);
  EXPECT_EQ(Run(u"DROP ASSEMBLY InternalStorage"), u"An ASSEMBLY with this name [InternalStorage] cannot be dropped.");
  EXPECT_EQ(hub->GetResolverCount(), before);
}

TEST_F(PSMErrorsTest, AssembliesAreRefusedInNoProcessingMode) {
  TzdSqlNoProcessingScope noProcessing;
  EXPECT_EQ(Run(u"CREATE SCRIPT ASSEMBLY a FROM 'x'"), u"CREATE ASSEMBLY not supported in no processing mode");
  EXPECT_EQ(Run(u"DROP ASSEMBLY IF EXISTS a"), u"DROP ASSEMBLY not supported in no processing mode");
}

}  // namespace
