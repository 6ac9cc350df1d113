// INSERT and the transaction statements from SQL text, run against a
// database and read back through a cursor: the three sources, defaults,
// the statement's own transaction, the assignment rules and their
// messages, explicit transactions, and the stored forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/entry/zdsrSystemStorage.h"
#include "engine/sql/statements/zdsqlDataManip.h"
#include "engine/sql/statements/zdsqlStatements.h"
#include "tests/engine/sql/statements/zdsqlStatementTestSupport.h"

namespace {

using namespace zdtest;

// Drives INSERT, START TRANSACTION, COMMIT and ROLLBACK as SQL text through the fixture's Run,
// which gives back an empty string on success and the error text or code otherwise. After a Run,
// the tests look at Affected or LastCode for that statement and read the table back with Rows, so
// both the answer and the stored data are checked. Each test that runs SQL creates its own tables,
// and its later steps build on the rows and transaction state left by the earlier ones. The last
// test executes nothing: it prepares a script and compares its statement nodes with their streamed
// and cloned copies.
class DMLTest : public SqlStatementFixture {
};

using TRows = std::vector<std::u16string>;

TEST_F(DMLTest, TheThreeSourcesAndDefaults) {
  ASSERT_EQ(Run(u"CREATE TABLE t (a INTEGER, b INTEGER DEFAULT 7, c VARCHAR(5))"), u"");
  EXPECT_EQ(Run(u"INSERT INTO t DEFAULT VALUES"), u"");
  EXPECT_EQ(Affected, 1);
  // A shorter row keeps the defaults of the columns it leaves out; NULL
  // and DEFAULT items say which.
  EXPECT_EQ(Run(u"INSERT INTO t (a) VALUES (1)"), u"");
  // An explicit NULL is stored as NULL even though b has a default, while DEFAULT in the same
  // position gives 7.
  EXPECT_EQ(Run(u"INSERT INTO t VALUES (2, NULL, 'x'), (3, DEFAULT, 'y')"), u"");
  EXPECT_EQ(Affected, 2);
  // Values follow the column list, not the table's order: 'z' goes to c, 4 * 2 + 1 = 9 goes to a,
  // and b, not listed, gets 7.
  EXPECT_EQ(Run(u"INSERT INTO t (c, a) VALUES ('z', 4 * 2 + 1)"), u"");
  EXPECT_EQ(Rows(u"t"), (TRows{u"NULL|7|NULL", u"1|7|NULL", u"2|NULL|x", u"3|7|y", u"9|7|z"}));
}

TEST_F(DMLTest, ARefusedRowUndoesTheWholeStatement) {
  ASSERT_EQ(Run(u"CREATE TABLE k (id INTEGER PRIMARY KEY)"), u"");
  ASSERT_EQ(Run(u"INSERT INTO k VALUES (2)"), u"");
  // Key 1 is free and key 2 is already stored, so a statement that kept its accepted rows would
  // leave 1 behind.
  EXPECT_EQ(Run(u"INSERT INTO k VALUES (1), (2), (3)"), u"code 9729");
  EXPECT_EQ(Affected, 0);
  EXPECT_EQ(Rows(u"k"), TRows{u"2"});
}

TEST_F(DMLTest, RefusalsAndTheirMessages) {
  ASSERT_EQ(Run(u"CREATE TABLE t (a INTEGER, b INTEGER)"), u"");
  // The column count is taken from the column list when there is one: two values for (a) give "2
  // vs 1", although the table has two columns. Too few and too many values have different
  // messages.
  const struct {
    const char16_t* Text;
    const char16_t* Error;
  } cases[] = {
      {u"INSERT INTO t VALUES (1)",
       u"Error in INSERT statement:Source table expression's column count does not match target table"},
      {u"INSERT INTO t VALUES (1, 2, 3)", u"Column number mismatch. Source has more columns than target (3 vs 2)"},
      {u"INSERT INTO t (a) VALUES (1, 2)", u"Column number mismatch. Source has more columns than target (2 vs 1)"},
      {u"INSERT INTO t VALUES ('x', 2)",
       u"Type mismatch: The source value type (CHARACTER) and the target site type (column: a, [INTEGER]) "
       u"are not assignment compatible"},
      {u"INSERT INTO nosuch VALUES (1)", u"Error in statement: Unable to open table: \"nosuch\"  at line 1, pos 13"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.Text), c.Error) << zdUtf16ToUtf8(c.Text);
    EXPECT_EQ(Rows(u"t"), TRows{}) << zdUtf16ToUtf8(c.Text);
  }
  EXPECT_EQ(Run(u"INSERT INTO t (a, z) VALUES (1, 2)"), u"Error in statement: Unknown column: z at line 1, pos 19");
  {
    // The refusal lasts as long as this object lives, so the inner block must close before the
    // INSERT below that has to succeed.
    TzdSqlNoProcessingScope noProcessing;
    EXPECT_EQ(Run(u"INSERT INTO t VALUES (1, 2)"), u"INSERT INTO not supported in no processing mode");
  }
  // The session's option lets a text go to an integer column.
  ASSERT_EQ(Session->OptionSet(u"NONSTRICTASSIGNMENT", u"1"), 0u);
  EXPECT_EQ(Run(u"INSERT INTO t VALUES ('5', 2)"), u"");
  EXPECT_EQ(Rows(u"t"), TRows{u"5|2"});
}

TEST_F(DMLTest, DoublesIntoDecimalColumnsKeepWhatIsStored) {
  ASSERT_EQ(Run(u"CREATE TABLE d (v DECIMAL(10, 2))"), u"");
  // Digits past the column's scale are dropped toward zero, not rounded: 1.235 becomes 1.23 rather
  // than 1.24, and -1.235 becomes -1.23.
  EXPECT_EQ(Run(u"INSERT INTO d VALUES (CAST(1.23456 AS DOUBLE PRECISION)), (CAST(1.235 AS DOUBLE PRECISION)), "
                u"(CAST(-1.235 AS DOUBLE PRECISION))"),
            u"");
  EXPECT_EQ(Rows(u"d"), (TRows{u"1.23", u"1.23", u"-1.23"}));
  // DECIMAL(10, 2) leaves eight digits before the point and this value has twelve. The row count
  // below shows that nothing was added.
  EXPECT_EQ(Run(u"INSERT INTO d VALUES (CAST(123456789012.5 AS DOUBLE PRECISION))"), u"BCD overflow");
  EXPECT_EQ(LastCode, 9985u);
  EXPECT_EQ(Rows(u"d").size(), 3u);
}

TEST_F(DMLTest, ExplicitTransactions) {
  ASSERT_EQ(Run(u"CREATE TABLE t (a INTEGER)"), u"");
  EXPECT_EQ(Run(u"COMMIT"), u"No explicit transaction is currently in progress");
  EXPECT_EQ(Run(u"ROLLBACK"), u"No explicit transaction is currently in progress");
  ASSERT_EQ(Run(u"START TRANSACTION"), u"");
  EXPECT_EQ(Run(u"START TRANSACTION"),
            u"Explicit transaction already in progress - nested transactions are not supported");
  // The refusal, like any statement that raises, ends the transaction.
  EXPECT_FALSE(Proxy->GetExplicitTransInProgress());
  // This start succeeds only because the refused one above ended the first transaction.
  ASSERT_EQ(Run(u"START TRANSACTION"), u"");
  ASSERT_EQ(Run(u"INSERT INTO t VALUES (1)"), u"");
  ASSERT_EQ(Run(u"ROLLBACK"), u"");
  EXPECT_EQ(Rows(u"t"), TRows{});
  ASSERT_EQ(Run(u"START TRANSACTION"), u"");
  ASSERT_EQ(Run(u"INSERT INTO t VALUES (2)"), u"");
  ASSERT_EQ(Run(u"COMMIT"), u"");
  EXPECT_EQ(Rows(u"t"), TRows{u"2"});
  ASSERT_EQ(Run(u"START TRANSACTION"), u"");
  {
    TzdSqlNoProcessingScope noProcessing;
    EXPECT_EQ(Run(u"COMMIT"), u"COMMIT not supported in no processing mode");
  }
  // The refused COMMIT also raises, so the transaction is over although no commit ran.
  EXPECT_FALSE(Proxy->GetExplicitTransInProgress());
  // A failing statement inside the script's transaction takes it back.
  EXPECT_NE(Run(u"START TRANSACTION; INSERT INTO t VALUES (3); INSERT INTO t VALUES ('x')"), u"");
  EXPECT_FALSE(Proxy->GetExplicitTransInProgress());
  // The row 3 was accepted before 'x' failed, so its absence shows that the earlier insert was
  // undone too.
  EXPECT_EQ(Rows(u"t"), TRows{u"2"});
}

// The stored forms: every field comes back, a node equals its copy, and a
// START TRANSACTION stored before the snapshot flag reads as a plain one.
TEST_F(DMLTest, StreamsCopiesAndTexts) {
  TzdSqlPreparedText prepared = zdSqlPrepareText(
      u"INSERT INTO db.t (a, b) VALUES (1, DEFAULT), (NULL, 2 + 3); START TRANSACTION SNAPSHOT; COMMIT; ROLLBACK",
      TzdSqlPrepareSite::Statement);
  // A borrowed pointer: prepared holds the tree and must outlive root and the statement nodes
  // taken from it.
  TzdSqlBlock* root = prepared.Root.get();
  // Guards the fixed indexes used after the loop.
  ASSERT_EQ(root->GetStatementCount(), 4);
  for (int32_t i = 0; i < root->GetStatementCount(); ++i) {
    TzdSqlNode* node = root->GetStatement(i);
    TzdMemoryStream stream;
    {
      // The writer is destroyed before the stream is rewound, so nothing it does at its end can
      // disturb the reading.
      TzdSqlPSMWriter writer(stream);
      writer.WriteNode(node);
    }
    stream.SetPosition(0);
    TzdSqlPSMReader reader(stream);
    TzdSqlNodePtr copy = reader.ReadNode(nullptr);
    EXPECT_TRUE(copy->Equals(node)) << i;
    EXPECT_EQ(copy->ToString(), node->ToString()) << i;
    EXPECT_TRUE(node->Clone(nullptr)->Equals(node)) << i;
  }
  auto* insert = dynamic_cast<TzdSqlINSERT*>(root->GetStatement(0));
  ASSERT_NE(insert, nullptr);
  // The match is exact, including the uneven spaces and the CRLF between rows. The sum stays an
  // expression and is not folded to 5.
  EXPECT_EQ(insert->ToString(), u"INSERT INTO db.t(a, b) VALUES ( 1, DEFAULT ),\r\n(NULL ,  2 +  3)");
  auto* begin = dynamic_cast<TzdSqlBeginTransaction*>(root->GetStatement(1));
  ASSERT_NE(begin, nullptr);
  EXPECT_TRUE(begin->GetSnapshot());
  EXPECT_TRUE(dynamic_cast<TzdSqlBeginTransaction*>(begin->Clone(nullptr).get())->GetSnapshot());
  // The text leaves out SNAPSHOT, so comparing texts cannot reveal a lost flag; the GetSnapshot
  // checks above cover it.
  EXPECT_EQ(begin->ToString(), u" BEGIN TRANSACTION");
  EXPECT_EQ(root->GetStatement(2)->ToString(), u" COMMIT WORK");
}

}  // namespace
