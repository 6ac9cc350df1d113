// UPDATE and DELETE from SQL text, run against a database and read back
// through a cursor: new values from the row as read, the statement's own
// transaction on a refused row, a cancel and a row gone between the
// passes, the assignment rule, the dependency answers and the stored forms.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllSync.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/entry/zdsrSystemStorage.h"
#include "engine/sql/statements/zdsqlDML.h"
#include "engine/sql/statements/zdsqlDataManip.h"
#include "engine/sql/statements/zdsqlStatements.h"
#include "tests/engine/sql/statements/zdsqlStatementTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;

class UpdateDeleteTest : public SqlStatementFixture {
 protected:
  // aCount rows (i, i * 10) for i = 1 .. aCount in table n.
  void Numbers(int32_t aCount) {
    ASSERT_EQ(Run(u"CREATE TABLE n (id INTEGER PRIMARY KEY, v INTEGER)"), u"");
    std::u16string values;
    for (int32_t i = 1; i <= aCount; ++i)
      values += (i > 1 ? u", (" : u"(") + zdIntToStr(i) + u", " + zdIntToStr(i * 10) + u")";
    ASSERT_EQ(Run(u"INSERT INTO n VALUES " + values), u"");
  }
};

// Lets the thread's breath run on every time-out check (the clock jumps a
// second a call) and calls aHook on each, for the scope's length.
class TBreathHook {
 public:
  explicit TBreathHook(std::function<void(int32_t aCall)> aHook) : bhHook(std::move(aHook)) {
    bhPrevious = zdSetTimeoutTickSource(&Tick);
    zdSetThreadCallback({&Breath, this});
  }
  ~TBreathHook() {
    zdClearThreadCallback();
    zdSetTimeoutTickSource(bhPrevious);
  }

 private:
  static uint64_t Tick() {
    static uint64_t now = 1000000;
    return now += 2000;
  }
  static void Breath(void* aObject) {
    auto* self = static_cast<TBreathHook*>(aObject);
    self->bhHook(++self->bhCalls);
  }
  std::function<void(int32_t)> bhHook;
  int32_t bhCalls = 0;
  TzdTimeoutTickSource bhPrevious = nullptr;
};

TEST_F(UpdateDeleteTest, NewValuesComeFromTheRowAsRead) {
  ASSERT_EQ(Run(u"CREATE TABLE t (a INTEGER, b INTEGER DEFAULT 7, c VARCHAR(5))"), u"");
  ASSERT_EQ(Run(u"INSERT INTO t VALUES (1, 2, 'x'), (3, 4, 'y'), (5, NULL, 'z')"), u"");
  EXPECT_EQ(Run(u"UPDATE t SET a = b, b = a"), u"");
  EXPECT_EQ(Affected, 3);
  EXPECT_EQ(Rows(u"t"), (TRows{u"2|1|x", u"4|3|y", u"NULL|5|z"}));
  // DEFAULT writes the column's default; NULL clears.
  EXPECT_EQ(Run(u"UPDATE t SET b = DEFAULT, c = NULL WHERE a = 4"), u"");
  EXPECT_EQ(Affected, 1);
  EXPECT_EQ(Rows(u"t")[1], u"4|7|NULL");
  EXPECT_EQ(Run(u"UPDATE t SET a = 0 WHERE a > 100"), u"");
  EXPECT_EQ(Affected, 0);
  // The target's name and its correlation name both qualify its columns.
  EXPECT_EQ(Run(u"UPDATE t AS x SET c = 'q' WHERE x.a = 2 OR t.a IS NULL"), u"");
  EXPECT_EQ(Affected, 2);
  EXPECT_EQ(Run(u"DELETE FROM t WHERE c = 'q'"), u"");
  EXPECT_EQ(Affected, 2);
  EXPECT_EQ(Rows(u"t"), TRows{u"4|7|NULL"});
}

// The target, the plan and the row builder are kept between runs; each run
// finds its rows again.
TEST_F(UpdateDeleteTest, APreparedStatementRunsAgain) {
  Numbers(20);
  TzdSqlPreparedText prepared = zdSqlPrepareText(u"UPDATE n SET v = v + 1 WHERE id <= 3; DELETE FROM n WHERE v > 195",
                                                 TzdSqlPrepareSite::Statement);
  prepared.Root->SetDatabase(Proxy.get());
  for (int32_t run = 0; run < 3; ++run) {
    bool live = false;
    TzdAbstractCursor* cursor = nullptr;
    int64_t read = 0, affected = 0;
    ASSERT_EQ(prepared.Root->Execute(Context.get(), live, cursor, read, affected), 0u);
  }
  const TRows rows = Rows(u"n");
  ASSERT_EQ(rows.size(), 19u);  // 200 went on the first run
  EXPECT_EQ(rows[0], u"1|13");
  EXPECT_EQ(rows[2], u"3|33");
  EXPECT_EQ(rows[3], u"4|40");
}

TEST_F(UpdateDeleteTest, ARefusedRowUndoesTheWholeStatement) {
  ASSERT_EQ(Run(u"CREATE TABLE k (id INTEGER PRIMARY KEY, v INTEGER)"), u"");
  ASSERT_EQ(Run(u"INSERT INTO k VALUES (1, 10), (2, 20), (3, 30)"), u"");
  // The first row takes 9; the second cannot.
  EXPECT_EQ(Run(u"UPDATE k SET id = 9, v = 0"), u"code 9729");
  EXPECT_EQ(Affected, 0);
  EXPECT_EQ(Rows(u"k"), (TRows{u"1|10", u"2|20", u"3|30"}));
  // Nor does it end an explicit transaction's earlier work.
  ASSERT_EQ(Run(u"START TRANSACTION"), u"");
  ASSERT_EQ(Run(u"UPDATE k SET v = 11 WHERE id = 1"), u"");
  EXPECT_EQ(Run(u"UPDATE k SET id = 9"), u"code 9729");
  ASSERT_EQ(Run(u"COMMIT"), u"");
  EXPECT_EQ(Rows(u"k"), (TRows{u"1|11", u"2|20", u"3|30"}));
}

TEST_F(UpdateDeleteTest, TheConditionSeesTheTableAsItWas) {
  ASSERT_EQ(Run(u"CREATE TABLE t (x INTEGER)"), u"");
  ASSERT_EQ(Run(u"INSERT INTO t VALUES (1), (NULL), (2), (2)"), u"");
  EXPECT_EQ(Run(u"DELETE FROM t WHERE x IN (SELECT x FROM t)"), u"");
  EXPECT_EQ(Affected, 3);
  EXPECT_EQ(Rows(u"t"), TRows{u"NULL"});
  // A change that moves rows along the index used to find them is made
  // once per row.
  Numbers(50);
  EXPECT_EQ(Run(u"UPDATE n SET id = id + 1000 WHERE id > 10"), u"");
  EXPECT_EQ(Affected, 40);
  EXPECT_EQ(Rows(u"n").back(), u"1050|500");
}

TEST_F(UpdateDeleteTest, TheAssignmentRuleAndTheRefusals) {
  ASSERT_EQ(Run(u"CREATE TABLE t (a INTEGER, b VARCHAR(4))"), u"");
  ASSERT_EQ(Run(u"INSERT INTO t VALUES (1, 'x')"), u"");
  const struct {
    const char16_t* Text;
    const char16_t* Error;
  } cases[] = {
      {u"UPDATE t SET a = 'x'",
       u"Type mismatch: The source value type (CHARACTER) and the target site type (column: a, [INTEGER]) "
       u"are not assignment compatible"},
      {u"UPDATE t SET z = 1", u"Error in statement: Unknown column: z at line 1, pos 14"},
      {u"UPDATE nosuch SET a = 1", u"Error in statement: Unable to open table: \"nosuch\"  at line 1, pos 8"},
      {u"DELETE FROM nosuch", u"Error in statement: Unable to open table: \"nosuch\"  at line 1, pos 13"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Run(c.Text), c.Error) << zdUtf16ToUtf8(c.Text);
    EXPECT_EQ(Rows(u"t"), TRows{u"1|x"}) << zdUtf16ToUtf8(c.Text);
  }
  {
    TzdSqlNoProcessingScope noProcessing;
    EXPECT_EQ(Run(u"UPDATE t SET a = 2"), u"UPDATE not supported in no processing mode");
    EXPECT_EQ(Run(u"DELETE FROM t"), u"DELETE FROM not supported in no processing mode");
  }
  // The session's option, read when the statement runs, lets a text go to
  // an integer column.
  ASSERT_EQ(Session->OptionSet(u"NONSTRICTASSIGNMENT", u"1"), 0u);
  EXPECT_EQ(Run(u"UPDATE t SET a = '5'"), u"");
  EXPECT_EQ(Rows(u"t"), TRows{u"5|x"});
}

TEST_F(UpdateDeleteTest, ASnapshotChangesOnlyTemporaryTables) {
  ASSERT_EQ(Run(u"CREATE TABLE t (a INTEGER)"), u"");
  ASSERT_EQ(Run(u"CREATE TABLE #w (a INTEGER)"), u"");
  ASSERT_EQ(Run(u"INSERT INTO t VALUES (1)"), u"");
  ASSERT_EQ(Run(u"INSERT INTO #w VALUES (1)"), u"");
  ASSERT_EQ(Run(u"START TRANSACTION SNAPSHOT"), u"");
  EXPECT_EQ(Run(u"UPDATE t SET a = 2"), u"code 10763");
  EXPECT_EQ(Run(u"DELETE FROM t"), u"code 10763");
  EXPECT_EQ(Run(u"UPDATE #w SET a = 2"), u"");
  EXPECT_EQ(Affected, 1);
  ASSERT_EQ(Run(u"COMMIT"), u"");
  EXPECT_EQ(Rows(u"t"), TRows{u"1"});
}

TEST_F(UpdateDeleteTest, ACancelRestoresEveryRow) {
  Numbers(400);
  const TRows before = Rows(u"n");
  for (const char16_t* text : {u"UPDATE n SET v = v + 1", u"DELETE FROM n"}) {
    // A run taken back counts the checks: the statement's own come every
    // 128 rows changed (UPDATE) or 100 deleted (DELETE), so the last one
    // comes after more than 300 rows were changed.
    int32_t checks = 0;
    ASSERT_EQ(Run(u"START TRANSACTION"), u"");
    {
      TBreathHook hook([&checks](int32_t aCall) { checks = aCall; });
      ASSERT_EQ(Run(text), u"");
    }
    ASSERT_EQ(Run(u"ROLLBACK"), u"");
    ASSERT_GE(checks, 4) << zdUtf16ToUtf8(text);
    std::atomic<bool>* cancel = zdThreadCancelFlag();
    {
      TBreathHook hook([cancel, checks](int32_t aCall) {
        if (aCall == checks) cancel->store(true);
      });
      EXPECT_EQ(Run(text), u"Processing cancelled") << zdUtf16ToUtf8(text);
    }
    cancel->store(false);
    EXPECT_EQ(LastCode, 15461u);
    EXPECT_EQ(Affected, -1);
    EXPECT_EQ(Rows(u"n"), before) << zdUtf16ToUtf8(text);
  }
}

TEST_F(UpdateDeleteTest, ARowGoneBetweenThePassesIsPassedOver) {
  Numbers(5);
  for (const char16_t* text : {u"UPDATE n SET v = 0", u"DELETE FROM n"}) {
    // Another statement deletes a found row before the change reaches it.
    std::u16string inner = u"-";
    {
      TBreathHook hook([&](int32_t aCall) {
        if (aCall == 1) inner = Run(u"DELETE FROM n WHERE id = 5");
      });
      EXPECT_EQ(Run(text), u"") << zdUtf16ToUtf8(text);
    }
    EXPECT_EQ(inner, u"");
    EXPECT_EQ(Affected, 4) << zdUtf16ToUtf8(text);
    if (text[0] == u'U') {
      EXPECT_EQ(Rows(u"n"), (TRows{u"1|0", u"2|0", u"3|0", u"4|0"}));
      ASSERT_EQ(Run(u"INSERT INTO n VALUES (5, 0)"), u"");
    }
  }
  EXPECT_EQ(Rows(u"n"), TRows{});
}

// A stored routine that writes or reads a column through UPDATE or DELETE
// depends on it; a subquery's columns are not taken for the target's, and
// asking changes nothing.
TEST_F(UpdateDeleteTest, DependencyAnswersAndStoredForms) {
  TzdSqlPreparedText prepared = zdSqlPrepareText(
      u"UPDATE t AS x SET c = DEFAULT, d = NULL, e = x.f + 1 WHERE g IN (SELECT h FROM u); "
      u"DELETE FROM t WHERE k = 1 AND m IN (SELECT m FROM u)",
      TzdSqlPrepareSite::Statement);
  TzdSqlBlock* root = prepared.Root.get();
  ASSERT_EQ(root->GetStatementCount(), 2);
  auto* update = dynamic_cast<TzdSqlUPDATE*>(root->GetStatement(0));
  auto* deletion = dynamic_cast<TzdSqlDELETE*>(root->GetStatement(1));
  ASSERT_NE(update, nullptr);
  ASSERT_NE(deletion, nullptr);
  for (const char16_t* column : {u"c", u"D", u"e", u"f", u"g"}) EXPECT_TRUE(update->RefersTo2(u"T", column));
  EXPECT_FALSE(update->RefersTo2(u"t", u"h"));
  EXPECT_FALSE(update->RefersTo2(u"u", u"c"));
  EXPECT_TRUE(update->RefersTo(u"u"));
  EXPECT_TRUE(deletion->RefersTo2(u"t", u"k"));
  EXPECT_FALSE(deletion->RefersTo2(u"t", u"x"));
  const std::u16string deleteText = deletion->ToString();
  EXPECT_FALSE(deletion->RefersTo2(u"t", u"q"));
  EXPECT_EQ(deletion->ToString(), deleteText);  // the question changed nothing
  for (int32_t i = 0; i < root->GetStatementCount(); ++i) {
    TzdSqlNode* node = root->GetStatement(i);
    TzdMemoryStream stream;
    {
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
  EXPECT_FALSE(update->Equals(deletion));
  auto copy = update->Clone(nullptr);
  static_cast<TzdSqlUPDATE*>(copy.get())->FUpdateList->GetItem(0)->FDefault = false;
  EXPECT_FALSE(copy->Equals(update));
}

}  // namespace
