// INSERT, UPDATE and DELETE prepared once and run many times through the
// server statement: what they keep between executions (the target table,
// its field bindings, the row finder) must never write into an old table
// or an old column layout, must not stop another statement from dropping
// or altering the table, must keep each statement atomic, and must not
// pile up tables, cursors or memory.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZD_TEST_ALLOCATOR_BYTES 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ZD_TEST_ALLOCATOR_BYTES)
#define ZD_TEST_ALLOCATOR_BYTES 1
#endif
#ifdef ZD_TEST_ALLOCATOR_BYTES
#include <sanitizer/allocator_interface.h>
#endif

#include "engine/base/zdllStreams.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;

class PreparedDMLTest : public PreparedChangeFixture {};

std::u16string Row(std::initializer_list<int32_t> aValues) {
  std::u16string row;
  for (int32_t v : aValues) row += (row.empty() ? u"" : u"|") + zdIntToStr(v);
  return row;
}

std::vector<std::u16string> Sorted(std::vector<std::u16string> aRows) {
  std::sort(aRows.begin(), aRows.end());
  return aRows;
}

// Each statement is run many times with new parameters; what the table
// holds is checked against a model of it after every batch of executions,
// so that a row written with an earlier execution's values, or a range
// found with an earlier parameter, shows.
TEST_F(PreparedDMLTest, ManyExecutionsWithChangingParametersGiveTheRightRows) {
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, V INTEGER, S VARCHAR(20))"), u"");
  ASSERT_EQ(Run(u"CREATE UNIQUE INDEX TK ON T (K)"), u"");
  TzdAbstractStatement* insert = Prepare(u"INSERT INTO T (K, V, S) VALUES (:k, :v, :s)");
  TzdAbstractStatement* update = Prepare(u"UPDATE T SET V = V + :d, S = :s WHERE K BETWEEN :lo AND :hi");
  TzdAbstractStatement* remove = Prepare(u"DELETE FROM T WHERE K BETWEEN :lo AND :hi");
  ASSERT_TRUE(insert != nullptr && update != nullptr && remove != nullptr);
  // The model: whether each key is there, its V and its S.
  std::vector<bool> present(200, false);
  std::vector<int32_t> v(200, 0);
  std::vector<std::string> s(200);
  const std::string texts[] = {"a", "bb", "ligne"};
  for (int32_t k = 0; k < 200; ++k) {
    s[k] = texts[k % 3] + std::to_string(k);
    ASSERT_EQ(Exec(insert, {k, k * 3, s[k].c_str()}), u"") << k;
    ASSERT_EQ(Affected, 1);
    v[k] = k * 3;
    present[k] = true;
  }
  for (int32_t step = 0; step < 60; ++step) {
    const int32_t lo = (step * 37) % 180;
    const int32_t hi = lo + step % 7;
    int64_t expected = 0;
    if (step % 3 == 2) {
      for (int32_t k = lo; k <= hi; ++k) expected += present[k] ? 1 : 0;
      ASSERT_EQ(Exec(remove, {lo, hi}), u"");
      for (int32_t k = lo; k <= hi; ++k) present[k] = false;
    } else {
      const std::string text = "u" + std::to_string(step);
      for (int32_t k = lo; k <= hi; ++k) {
        if (!present[k]) continue;
        ++expected;
        v[k] += step;
        s[k] = text;
      }
      ASSERT_EQ(Exec(update, {step, text.c_str(), lo, hi}), u"");
    }
    EXPECT_EQ(Affected, expected) << "step " << step;
    // A key taken away comes back through the same prepared INSERT.
    if (step % 5 == 4 && !present[lo]) {
      ASSERT_EQ(Exec(insert, {lo, -step, "back"}), u"");
      present[lo] = true;
      v[lo] = -step;
      s[lo] = "back";
    }
    if (step % 10 == 9) {
      std::vector<std::u16string> rows;
      for (int32_t k = 0; k < 200; ++k) {
        if (!present[k]) continue;
        rows.push_back(Row({k, v[k]}) + u"|" + zdUtf8ToUtf16(s[k]));
      }
      ASSERT_EQ(Rows(u"SELECT K, V, S FROM T"), Sorted(rows)) << "step " << step;
    }
  }
}

// The target changes under the prepared statements in every way a client
// can change it, from this session and from another: each change must be
// allowed while the statements stay prepared, and the next execution must
// write into the table as it is now.
TEST_F(PreparedDMLTest, DropCreateAndAlterBetweenExecutions) {
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, A INTEGER)"), u"");
  TzdAbstractStatement* insert = Prepare(u"INSERT INTO T (K, A) VALUES (:k, :a)");
  TzdAbstractStatement* update = Prepare(u"UPDATE T SET A = A + 1 WHERE K = :k");
  TzdAbstractStatement* remove = Prepare(u"DELETE FROM T WHERE K = :k");
  TzdAbstractStatement* all = Prepare(u"INSERT INTO T VALUES (:k, :a)");
  ASSERT_TRUE(insert != nullptr && update != nullptr && remove != nullptr && all != nullptr);
  TzdServerDatabase* other = OtherDatabase();
  // The table's state: its layout (K, A or A, K; B added or not) and its
  // rows as (K, A) pairs.
  bool wide = false;
  bool swapped = false;
  std::vector<std::pair<int32_t, int32_t>> rows;
  auto expected = [&] {
    std::vector<std::u16string> texts;
    for (const auto& [k, a] : rows) texts.push_back((swapped ? Row({a, k}) : Row({k, a})) + (wide ? u"|NULL" : u""));
    return Sorted(texts);
  };
  for (int32_t run = 0; run < 1000; ++run) {
    if (run % 40 == 20) {
      switch ((run / 40) % 5) {
        case 0:
          ASSERT_EQ(Run(u"DROP TABLE T"), u"");
          ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, A INTEGER)"), u"");
          wide = swapped = false;
          rows.clear();
          break;
        case 1:
          ASSERT_EQ(Run(u"ALTER TABLE T ADD COLUMN B INTEGER", other), u"");
          wide = true;
          break;
        case 2:
          ASSERT_EQ(Run(u"ALTER TABLE T DROP COLUMN B"), u"");
          wide = false;
          break;
        case 3:
          ASSERT_EQ(Run(u"ALTER TABLE T ADD COLUMN B INTEGER"), u"");
          wide = true;
          break;
        default:
          // Made again by the other session, its columns in another order.
          ASSERT_EQ(Run(u"DROP TABLE T", other), u"");
          ASSERT_EQ(Run(u"CREATE TABLE T (A INTEGER, K INTEGER)", other), u"");
          wide = false;
          swapped = true;
          rows.clear();
          break;
      }
    }
    const int32_t k = run;
    ASSERT_EQ(Exec(insert, {k, k * 2}), u"") << "run " << run;
    ASSERT_EQ(Affected, 1);
    ASSERT_EQ(Exec(update, {k}), u"") << "run " << run;
    ASSERT_EQ(Affected, 1) << "run " << run;
    if (run % 3 == 0) {
      ASSERT_EQ(Exec(remove, {k}), u"");
      ASSERT_EQ(Affected, 1) << "run " << run;
    } else {
      rows.emplace_back(k, k * 2 + 1);
    }
    // INSERT without a column list follows the table's layout as it is
    // now: refused while the column count differs, by position after.
    const std::u16string plain = Exec(all, {100000 + k, 7});
    if (wide) {
      EXPECT_NE(plain, u"") << "run " << run;
    } else {
      ASSERT_EQ(plain, u"") << "run " << run;
      rows.push_back(swapped ? std::make_pair(7, 100000 + k) : std::make_pair(100000 + k, 7));
    }
    if (run % 40 == 21 || run % 40 == 39) ASSERT_EQ(Rows(u"SELECT * FROM T"), expected()) << "run " << run;
  }
}

// A dropped target fails the next execution as a fresh statement would;
// the same statement runs again once the table is back.
TEST_F(PreparedDMLTest, ADroppedTargetFailsUntilItIsBack) {
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER)"), u"");
  TzdAbstractStatement* insert = Prepare(u"INSERT INTO T (K) VALUES (:k)");
  TzdAbstractStatement* update = Prepare(u"UPDATE T SET K = K + 1 WHERE K > :k");
  TzdAbstractStatement* remove = Prepare(u"DELETE FROM T WHERE K = :k");
  ASSERT_EQ(Exec(insert, {1}), u"");
  ASSERT_EQ(Exec(update, {0}), u"");
  ASSERT_EQ(Run(u"DROP TABLE T", OtherDatabase()), u"");
  EXPECT_NE(Exec(insert, {2}), u"");
  EXPECT_NE(Exec(update, {0}), u"");
  EXPECT_NE(Exec(remove, {2}), u"");
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER)"), u"");
  ASSERT_EQ(Exec(insert, {5}), u"");
  ASSERT_EQ(Exec(insert, {6}), u"");
  ASSERT_EQ(Exec(update, {5}), u"");
  EXPECT_EQ(Affected, 1);
  ASSERT_EQ(Exec(remove, {5}), u"");
  EXPECT_EQ(Affected, 1);
  EXPECT_EQ(Rows(u"SELECT K FROM T"), std::vector<std::u16string>{u"7"});
}

// A row that breaks a rule in the middle of a statement takes the
// statement's earlier rows back, and only that statement's: the prepared
// statements keep working, inside an explicit transaction too.
TEST_F(PreparedDMLTest, AViolationUndoesThatStatementOnly) {
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, V INTEGER CHECK (V < 100))"), u"");
  ASSERT_EQ(Run(u"CREATE UNIQUE INDEX TK ON T (K)"), u"");
  TzdAbstractStatement* insert = Prepare(u"INSERT INTO T VALUES (:k, :v)");
  TzdAbstractStatement* pair = Prepare(u"INSERT INTO T VALUES (:a, 1), (:b, 2)");
  TzdAbstractStatement* update = Prepare(u"UPDATE T SET V = V + :d WHERE K BETWEEN :lo AND :hi");
  TzdAbstractStatement* shift = Prepare(u"UPDATE T SET K = K + :d WHERE K >= :lo");
  for (int32_t k = 1; k <= 10; ++k) ASSERT_EQ(Exec(insert, {k, k * 10 - 10}), u"");
  const std::vector<std::u16string> before = Rows(u"SELECT K, V FROM T");
  ASSERT_EQ(before.size(), 10u);
  // The second row of the pair repeats a key; the check fails on the last
  // rows of the range (V = 90 + 20); the key shift meets key 10.
  EXPECT_NE(Exec(pair, {20, 5}), u"");
  EXPECT_NE(Exec(update, {20, 1, 10}), u"");
  EXPECT_NE(Exec(shift, {1, 5}), u"");
  EXPECT_EQ(Rows(u"SELECT K, V FROM T"), before);
  // The same statements with good parameters run and count their rows.
  ASSERT_EQ(Exec(pair, {20, 21}), u"");
  EXPECT_EQ(Affected, 2);
  ASSERT_EQ(Exec(update, {5, 1, 3}), u"");
  EXPECT_EQ(Affected, 3);
  // Inside a transaction only the failing statement goes.
  ASSERT_EQ(Run(u"START TRANSACTION"), u"");
  ASSERT_EQ(Exec(insert, {30, 1}), u"");
  EXPECT_NE(Exec(pair, {31, 30}), u"");
  // A single row refused by the unique index, then by the check.
  EXPECT_NE(Exec(insert, {30, 5}), u"");
  EXPECT_NE(Exec(insert, {33, 150}), u"");
  ASSERT_EQ(Exec(insert, {32, 2}), u"");
  EXPECT_NE(Exec(update, {100, 30, 32}), u"");
  ASSERT_EQ(Run(u"COMMIT"), u"");
  const std::vector<std::u16string> rows = Rows(u"SELECT K, V FROM T WHERE K >= 20");
  EXPECT_EQ(rows, Sorted({Row({20, 1}), Row({21, 2}), Row({30, 1}), Row({32, 2})}));
  EXPECT_EQ(Rows(u"SELECT K, V FROM T WHERE K BETWEEN 1 AND 3"), Sorted({Row({1, 5}), Row({2, 15}), Row({3, 25})}));
}

// A column left out takes its default on every execution, and DEFAULT in
// SET gives it back.
TEST_F(PreparedDMLTest, DefaultsApplyOnEveryExecution) {
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, D INTEGER DEFAULT 42)"), u"");
  TzdAbstractStatement* insert = Prepare(u"INSERT INTO T (K) VALUES (:k)");
  TzdAbstractStatement* both = Prepare(u"INSERT INTO T (K, D) VALUES (:k, :d)");
  TzdAbstractStatement* reset = Prepare(u"UPDATE T SET D = DEFAULT WHERE K = :k");
  for (int32_t k = 1; k <= 4; ++k) {
    ASSERT_EQ(Exec(both, {k + 10, k}), u"");
    ASSERT_EQ(Exec(insert, {k}), u"");
  }
  ASSERT_EQ(Exec(reset, {12}), u"");
  EXPECT_EQ(Affected, 1);
  EXPECT_EQ(Rows(u"SELECT K, D FROM T"), Sorted({Row({1, 42}), Row({2, 42}), Row({3, 42}), Row({4, 42}), Row({11, 1}),
                                                  Row({12, 42}), Row({13, 3}), Row({14, 4})}));
}

// Many executions leave what a few leave: the folder's tables, the cursors
// on the target and (under the address sanitizer) the allocator's live
// bytes do not grow with the count.
TEST_F(PreparedDMLTest, ManyExecutionsLeaveNothingBehind) {
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, V INTEGER)"), u"");
  ASSERT_EQ(Run(u"CREATE UNIQUE INDEX TK ON T (K)"), u"");
  TzdAbstractStatement* insert = Prepare(u"INSERT INTO T VALUES (:k, :v)");
  TzdAbstractStatement* update = Prepare(u"UPDATE T SET V = V + 1 WHERE K = :k");
  TzdAbstractStatement* remove = Prepare(u"DELETE FROM T WHERE K = :k");
  TzdServerFolder* folder = Database->GetFolder();
  for (int32_t k = 0; k < 50; ++k) ASSERT_EQ(Exec(insert, {k, 0}), u"");
  // Each round changes a row, puts a new row in and takes it out again,
  // deletes a key that is not there and inserts one that is (refused):
  // every path of the three statements, and no growth of the table.
  int32_t next = 0;
  auto run = [&](int32_t aCount) {
    for (int32_t i = 0; i < aCount; ++i, ++next) {
      ASSERT_EQ(Exec(update, {next % 50}), u"");
      ASSERT_EQ(Affected, 1);
      ASSERT_EQ(Exec(insert, {1000 + next, 5}), u"");
      ASSERT_EQ(Exec(remove, {1000 + next}), u"");
      ASSERT_EQ(Affected, 1);
      ASSERT_EQ(Exec(remove, {-1 - next % 50}), u"");
      ASSERT_EQ(Affected, 0);
      ASSERT_NE(Exec(insert, {next % 50, 1}), u"");
    }
  };
  auto cursorsOnT = [&] {
    int32_t count = 0;
    for (TzdServerRootTable* table : folder->sfGetTables()) {
      if (table->GetName() == u"T") count += table->GetTreeCursorCount();
    }
    return count;
  };
  run(100);
  const size_t tables = folder->sfGetTables().size();
  const int32_t inMemory = folder->GetInMemoryCount();
  const int32_t cursors = cursorsOnT();
#ifdef ZD_TEST_ALLOCATOR_BYTES
  const size_t bytes = __sanitizer_get_current_allocated_bytes();
#endif
  run(10000);
  EXPECT_EQ(folder->sfGetTables().size(), tables);
  EXPECT_EQ(folder->GetInMemoryCount(), inMemory);
  EXPECT_EQ(cursorsOnT(), cursors);
#ifdef ZD_TEST_ALLOCATOR_BYTES
  // A leak of even a few bytes per execution would be 300 KB here; the
  // slack covers the table's own pages settling.
  const size_t after = __sanitizer_get_current_allocated_bytes();
  EXPECT_LT(after, bytes + 256 * 1024) << "from " << bytes << " to " << after;
#endif
  EXPECT_EQ(Rows(u"SELECT COUNT(*), SUM(V) FROM T"), std::vector<std::u16string>{Row({50, next})});
}

}  // namespace
