// A prepared point query refills its kept result in place: the records of
// the last run are overwritten, those left over deleted. What must hold: a
// caller still holding an earlier run's cursor keeps its rows, a rollback of
// the caller's transaction around runs leaves later runs right, and two
// sessions running the same text each get their own rows.
#include <gtest/gtest.h>

#include <algorithm>
#include <initializer_list>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;

using TRows = std::vector<std::u16string>;

constexpr int32_t kRows = 200;
std::u16string RowOf(int32_t aKey) {
  return zdIntToStr(aKey) + u"|" + zdIntToStr(aKey * 7 % 31) + u"|n" + zdIntToStr(aKey);
}

class PreparedRefillTest : public SelectFixture {
 protected:
  void MakeTable() {
    Make(u"CREATE TABLE T (K INTEGER, A INTEGER, N VARCHAR(20))");
    Make(u"CREATE UNIQUE INDEX TK ON T (K)");
    std::vector<std::vector<TzdVariant>> rows;
    for (int32_t k = 1; k <= kRows; ++k) rows.push_back({I(k), I(k * 7 % 31), S(u"n" + zdIntToStr(k))});
    Fill(u"T", {u"K", u"A", u"N"}, rows);
  }
  static TzdAbstractCursor* Exec(TzdAbstractStatement* aStatement, int32_t aKey) {
    SetInts(aStatement, {aKey});
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(TryExec(aStatement, &cursor), u"");
    return cursor;
  }
  static TRows Read(TzdAbstractCursor* aCursor) { return ReadCursorRows(aCursor, nullptr, u"NULL"); }
  // The rows of aText prepared for this one run, as a comparison.
  TRows Fresh(const std::u16string& aText, int32_t aLimit) {
    TzdAbstractStatement* once = Prepare(aText);
    const TRows result = Read(Exec(once, aLimit));
    Statements.pop_back();
    return result;
  }
  static TRows One(int32_t aKey) { return aKey >= 1 && aKey <= kRows ? TRows{RowOf(aKey)} : TRows{}; }

  // Runs aStatement once per key, each read before the next: one kept
  // table serves every run and shows only that run's row.
  static void ExpectRunsInOneTable(TzdAbstractStatement* aStatement, std::initializer_list<int32_t> aKeys) {
    TzdServerRootTable* kept = nullptr;
    for (const int32_t key : aKeys) {
      SCOPED_TRACE(key);
      TzdAbstractCursor* cursor = Exec(aStatement, key);
      ASSERT_NE(cursor, nullptr);
      if (kept != nullptr) EXPECT_EQ(TableOf(cursor), kept);
      kept = TableOf(cursor);
      EXPECT_EQ(Read(cursor), One(key));
    }
  }

  const std::u16string kPoint = u"SELECT K, A, N FROM T WHERE K = :k";
};

// Runs that find a row, none, and a row again, each read before the next:
// the same table serves every run and shows only that run's row.
TEST_F(PreparedRefillTest, EachRunShowsItsOwnRowInTheSameTable) {
  MakeTable();
  TzdAbstractStatement* point = Prepare(kPoint);
  ExpectRunsInOneTable(point, {5, 6, 6, 500, 7, 0, 0, 199, 1});
}

// A cursor held across later runs keeps its row: the runs after it fill
// another table, and the held one is not overwritten.
TEST_F(PreparedRefillTest, HeldCursorKeepsItsRow) {
  MakeTable();
  TzdAbstractStatement* point = Prepare(kPoint);
  EXPECT_EQ(Read(Exec(point, 3)), One(3));
  TzdAbstractCursor* held = Exec(point, 10);
  TzdAbstractCursor* second = Exec(point, 11);
  EXPECT_NE(TableOf(held), TableOf(second));
  for (const int32_t key : {12, 999, 13}) EXPECT_EQ(Read(Exec(point, key)), One(key));
  EXPECT_EQ(Read(second), One(11));
  EXPECT_EQ(Read(Exec(point, 14)), One(14));
  EXPECT_EQ(Read(held), One(10));
  EXPECT_EQ(Read(Exec(point, 15)), One(15));
}

// Runs inside the caller's transaction write the kept table within it; a
// rollback of that transaction gives the table back as it was before, and
// the runs after it (in and out of a transaction) still show their rows.
TEST_F(PreparedRefillTest, RollbackOfTheCallersTransactionAroundRuns) {
  MakeTable();
  TzdAbstractStatement* point = Prepare(kPoint);
  EXPECT_EQ(Read(Exec(point, 20)), One(20));
  for (const bool findsRows : {true, false}) {
    SCOPED_TRACE(findsRows);
    ASSERT_EQ(Database->TransactionStart(false, false), 0u);
    EXPECT_EQ(Read(Exec(point, findsRows ? 21 : 600)), One(findsRows ? 21 : 600));
    EXPECT_EQ(Read(Exec(point, 22)), One(22));
    Make(u"UPDATE T SET A = 0 WHERE K = 23");
    ASSERT_EQ(Database->TransactionRollback(), 0u);
    EXPECT_EQ(Read(Exec(point, 23)), One(23));
    EXPECT_EQ(Read(Exec(point, 700)), One(700));
    EXPECT_EQ(Read(Exec(point, 24)), One(24));
  }
  // A cursor taken inside the transaction and read after its rollback
  // reads what the cursor of a statement prepared for that run reads (the
  // rows written in the transaction go with it), never an earlier run's.
  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  TzdAbstractCursor* inside = Exec(point, 30);
  TzdAbstractStatement* fresh = Prepare(kPoint);
  TzdAbstractCursor* freshInside = Exec(fresh, 30);
  ASSERT_EQ(Database->TransactionRollback(), 0u);
  const TRows afterRollback = Read(inside);
  EXPECT_EQ(afterRollback, Read(freshInside));
  EXPECT_NE(afterRollback, One(24));
  EXPECT_EQ(Read(Exec(point, 31)), One(31));
  EXPECT_EQ(Read(Exec(point, 32)), One(32));
}

// Inserts, updates and deletes between runs show in the next run, outside
// and inside the caller's transaction; after its rollback the runs show
// the rows as they were before it.
TEST_F(PreparedRefillTest, RunsFollowChangesBetweenThemInAndOutOfATransaction) {
  MakeTable();
  TzdAbstractStatement* point = Prepare(kPoint);
  EXPECT_EQ(Read(Exec(point, 40)), One(40));
  Make(u"UPDATE T SET A = 99 WHERE K = 40");
  EXPECT_EQ(Read(Exec(point, 40)), TRows{u"40|99|n40"});
  Make(u"DELETE FROM T WHERE K = 40");
  EXPECT_EQ(Read(Exec(point, 40)), TRows{});
  Make(u"INSERT INTO T (K, A, N) VALUES (40, 1, 'x')");
  EXPECT_EQ(Read(Exec(point, 40)), TRows{u"40|1|x"});

  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  Make(u"UPDATE T SET N = 'y' WHERE K = 40");
  EXPECT_EQ(Read(Exec(point, 40)), TRows{u"40|1|y"});
  Make(u"DELETE FROM T WHERE K = 41");
  EXPECT_EQ(Read(Exec(point, 41)), TRows{});
  Make(u"INSERT INTO T (K, A, N) VALUES (900, 2, 'z')");
  EXPECT_EQ(Read(Exec(point, 900)), TRows{u"900|2|z"});
  ASSERT_EQ(Database->TransactionRollback(), 0u);

  EXPECT_EQ(Read(Exec(point, 40)), TRows{u"40|1|x"});
  EXPECT_EQ(Read(Exec(point, 41)), One(41));
  EXPECT_EQ(Read(Exec(point, 900)), TRows{});
  EXPECT_EQ(Read(Exec(point, 42)), One(42));
}

// A lookup by the leading column of a two-column index that allows
// duplicates: every run gives all the rows of its value (several, spread
// over the index), one, or none, also after rows of the value come and go.
TEST_F(PreparedRefillTest, LookupsByALeadingColumnWithDuplicates) {
  MakeTable();
  Make(u"CREATE INDEX TAK ON T (A, K)");
  TzdAbstractStatement* byA = Prepare(u"SELECT K, A, N FROM T WHERE A = :a");
  std::vector<int32_t> keys;
  for (int32_t k = 1; k <= kRows; ++k) keys.push_back(k);
  const auto expected = [&](int32_t aA) {
    TRows rows;
    for (const int32_t k : keys) {
      if (k * 7 % 31 == aA) rows.push_back(RowOf(k));
    }
    return rows;
  };
  for (int32_t a = -1; a <= 32; ++a) {
    SCOPED_TRACE(a);
    EXPECT_EQ(Read(Exec(byA, a)), expected(a));
  }
  // Value 3 keeps a single row, 4 none.
  Make(u"DELETE FROM T WHERE A = 3 AND K > 30");
  Make(u"DELETE FROM T WHERE A = 4");
  std::erase_if(keys, [](int32_t k) { return (k * 7 % 31 == 3 && k > 30) || k * 7 % 31 == 4; });
  for (const int32_t a : {3, 4, 5, 3, 4}) {
    SCOPED_TRACE(a);
    EXPECT_EQ(Read(Exec(byA, a)), expected(a));
  }
  ASSERT_EQ(expected(3).size(), 1u);
  ASSERT_TRUE(expected(4).empty());
}

// A prepared ORDER BY and GROUP BY run again and again with new limits,
// their results more than a block of rows, then few, then none, and rows
// added and taken away between runs: the kept tables (the sorted one with
// its order index) give every run exactly the rows, and among equal sort
// values the order, a statement prepared for that run alone gives.
TEST_F(PreparedRefillTest, OrderedAndGroupedRunsOverKeptTables) {
  Make(u"CREATE TABLE W (K INTEGER, A INTEGER, N VARCHAR(200))");
  std::vector<std::pair<int32_t, int32_t>> rows;
  const auto add = [&](int32_t aFrom, int32_t aTo) {
    std::vector<std::vector<TzdVariant>> values;
    for (int32_t k = aFrom; k <= aTo; ++k) {
      rows.emplace_back(k, k * 7 % 31);
      values.push_back({I(k), I(k * 7 % 31), S(std::u16string(150, u'a' + char16_t(k % 26)))});
    }
    Fill(u"W", {u"K", u"A", u"N"}, values);
  };
  add(1, 400);
  const std::u16string byAK = u"SELECT K, A FROM W WHERE K <= :k ORDER BY A DESC, K";
  const std::u16string byA = u"SELECT K, A, N FROM W WHERE K <= :k ORDER BY A";
  const std::u16string grouped = u"SELECT A, COUNT(*) FROM W WHERE K <= :k GROUP BY A";
  TzdAbstractStatement* ordered = Prepare(byAK);
  TzdAbstractStatement* ties = Prepare(byA);
  TzdAbstractStatement* groups = Prepare(grouped);
  const auto expectedByAK = [&](int32_t aLimit) {
    std::vector<std::pair<int32_t, int32_t>> kept;
    for (const auto& [k, a] : rows)
      if (k <= aLimit) kept.emplace_back(-a, k);
    std::sort(kept.begin(), kept.end());
    TRows out;
    for (const auto& [a, k] : kept) out.push_back(zdIntToStr(k) + u"|" + zdIntToStr(-a));
    return out;
  };
  const auto expectedGroups = [&](int32_t aLimit) {
    std::map<int32_t, int32_t> counts;
    for (const auto& [k, a] : rows)
      if (k <= aLimit) ++counts[a];
    TRows out;
    for (const auto& [a, n] : counts) out.push_back(zdIntToStr(a) + u"|" + zdIntToStr(n));
    return out;
  };
  TzdServerRootTable* keptOrder = nullptr;
  int step = 0;
  for (const int32_t limit : {400, 3, 0, 350, 1, 0, 400, 60, 500, 2, 500}) {
    SCOPED_TRACE(testing::Message() << "run " << step << ", limit " << limit);
    if (step == 4) add(401, 450);
    if (step == 7) {
      Make(u"DELETE FROM W WHERE A = 5 OR K BETWEEN 20 AND 40");
      std::erase_if(rows, [](const auto& aRow) { return aRow.second == 5 || (aRow.first >= 20 && aRow.first <= 40); });
    }
    if (step == 9) add(451, 470);
    ++step;
    TzdAbstractCursor* cursor = Exec(ordered, limit);
    // One kept table serves every run.
    if (keptOrder != nullptr) EXPECT_EQ(TableOf(cursor), keptOrder);
    keptOrder = TableOf(cursor);
    EXPECT_EQ(Read(cursor), expectedByAK(limit));
    EXPECT_EQ(Read(Exec(ties, limit)), Fresh(byA, limit));
    EXPECT_EQ(Read(Exec(groups, limit)), expectedGroups(limit));
  }
}

// Prepared ORDER BYs that leave ties (descending, over text, by position,
// under TOP) run again and again while rows are added, an index on the
// sort column comes and goes and rows are removed: every run gives the rows,
// and among equal sort values the order, of a statement prepared for it.
TEST_F(PreparedRefillTest, OrderedRunsWithTiesMatchAFreshPreparation) {
  Make(u"CREATE TABLE O (K INTEGER, A INTEGER, N VARCHAR(20))");
  const auto add = [&](int32_t aFrom, int32_t aTo) {
    std::vector<std::vector<TzdVariant>> values;
    for (int32_t k = aFrom; k <= aTo; ++k) {
      // Few distinct values, upper and lower case among them.
      const std::u16string text = std::u16string(1, (k % 2 != 0 ? u'a' : u'A') + char16_t(k % 4));
      values.push_back({I(k), I(k % 5), S(text)});
    }
    Fill(u"O", {u"K", u"A", u"N"}, values);
  };
  add(1, 40);
  const std::vector<std::u16string> texts = {
      u"SELECT K, A, N FROM O WHERE K <= :k ORDER BY A DESC",
      u"SELECT K, A, N FROM O WHERE K <= :k ORDER BY N DESC, A",
      u"SELECT K, A, N FROM O WHERE K <= :k ORDER BY 2, 3 DESC",
      u"SELECT TOP 7 K, A, N FROM O WHERE K <= :k ORDER BY A DESC, N",
  };
  std::vector<TzdAbstractStatement*> kept;
  for (const auto& text : texts) kept.push_back(Prepare(text));
  int step = 0;
  for (const int32_t limit : {40, 40, 3, 0, 200, 25, 200, 200, 60, 200, 1, 200}) {
    if (step == 1 || step == 4) add(41 + step * 20, 60 + step * 20);
    if (step == 6) Make(u"CREATE INDEX OA ON O (A)");
    if (step == 8) Make(u"DELETE FROM O WHERE A = 3 OR K BETWEEN 10 AND 20");
    if (step == 9) Make(u"DROP INDEX O.OA");
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "run " << step << ", limit " << limit << ", query " << i);
      const TRows rows = Read(Exec(kept[i], limit));
      EXPECT_EQ(rows, Fresh(texts[i], limit));
      if (limit >= 25) EXPECT_FALSE(rows.empty());
      if (i == 0) {
        // The first query's order on its own: A (one digit) never rises.
        const auto digitOf = [&](size_t aRow) { return rows[aRow][rows[aRow].find(u'|') + 1]; };
        for (size_t r = 1; r < rows.size(); ++r) EXPECT_GE(digitOf(r - 1), digitOf(r));
      }
    }
    ++step;
  }
}

// A kept result without an index is refilled in place over runs that grow
// and shrink it (to nothing, past its size, back to one row): each run
// shows the rows and the order of a statement prepared for it, in one kept
// table while every run is read before the next.
TEST_F(PreparedRefillTest, InPlaceRefillsGrowAndShrinkLikeAFreshPreparation) {
  MakeTable();
  const std::u16string range = u"SELECT K, A, N FROM T WHERE K <= :k";
  TzdAbstractStatement* kept = Prepare(range);
  TzdServerRootTable* table = nullptr;
  int step = 0;
  for (const int32_t limit : {50, 3, 0, 120, 120, 7, 200, 199, 1, 0, 0, 64}) {
    SCOPED_TRACE(testing::Message() << "run " << step++ << ", limit " << limit);
    TzdAbstractCursor* cursor = Exec(kept, limit);
    ASSERT_NE(cursor, nullptr);
    if (table != nullptr) EXPECT_EQ(TableOf(cursor), table);
    table = TableOf(cursor);
    TRows expected;
    for (int32_t k = 1; k <= std::min(limit, kRows); ++k) expected.push_back(RowOf(k));
    EXPECT_EQ(Read(cursor), expected);
    TzdAbstractStatement* once = Prepare(range);
    EXPECT_EQ(Read(Exec(once, limit)), expected);
    Statements.pop_back();
  }
}

// Runs of one size in a row refill from the records the last refill left
// instead of walking the table (and count them without the table); runs
// that grow, shrink or find nothing in between, and a caller that keeps a
// cursor across the next run, make the next run walk again. Plain, grouped
// and DISTINCT runs each show the rows of a statement prepared for them.
TEST_F(PreparedRefillTest, RunsOfOneSizeInARowMatchAFreshPreparation) {
  MakeTable();
  const std::vector<std::u16string> texts = {
      u"SELECT K, A, N FROM T WHERE K <= :k",
      u"SELECT A, COUNT(*) FROM T WHERE K <= :k GROUP BY A",
      u"SELECT DISTINCT A FROM T WHERE K <= :k",
  };
  std::vector<TzdAbstractStatement*> kept;
  for (const auto& text : texts) kept.push_back(Prepare(text));
  int step = 0;
  for (const int32_t limit : {5, 5, 5, 5, 3, 3, 3, 0, 0, 4, 4, 4, 9, 6, 6, 6, 1, 1, 40, 40, 40}) {
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "run " << step << ", limit " << limit << ", query " << i);
      TzdAbstractCursor* cursor = Exec(kept[i], limit);
      ASSERT_NE(cursor, nullptr);
      if (step % 5 == 4) {
        // Held across the next run, which then fills a table of its own.
        TzdAbstractCursor* next = Exec(kept[i], limit);
        EXPECT_NE(TableOf(next), TableOf(cursor));
        EXPECT_EQ(Read(next), Fresh(texts[i], limit));
      }
      EXPECT_EQ(Read(cursor), Fresh(texts[i], limit));
      if (i == 0) EXPECT_EQ(Fresh(texts[i], limit).size(), size_t(limit));
    }
    ++step;
  }
}

// A run that fails on a later row (a division by zero) gives the caller no
// cursor and no row; the runs after it, of the same size, fewer or more
// rows, show exactly their own rows.
TEST_F(PreparedRefillTest, ARunThatFailsHalfWayLeavesTheNextRunsRight) {
  MakeTable();
  TzdAbstractStatement* kept = Prepare(u"SELECT K, 1000 / (:z - K) FROM T WHERE K <= :k");
  const auto expected = [](int32_t aZero, int32_t aLimit) {
    TRows rows;
    for (int32_t k = 1; k <= std::min(aLimit, kRows); ++k) {
      rows.push_back(zdIntToStr(k) + u"|" + zdIntToStr(1000 / (aZero - k)));
    }
    return rows;
  };
  struct TStep {
    int32_t Zero;
    int32_t Limit;
  };
  // A zero at or under the limit fails that run.
  const TStep steps[] = {{500, 8}, {500, 8}, {500, 8}, {4, 8},   {500, 8}, {500, 8}, {2, 8}, {500, 3},
                         {500, 3}, {3, 5},   {500, 9}, {500, 9}, {9, 9},   {500, 0}, {1, 1}, {500, 2}};
  int step = 0;
  for (const TStep& s : steps) {
    SCOPED_TRACE(testing::Message() << "run " << step++ << ", zero at " << s.Zero << ", limit " << s.Limit);
    SetInts(kept, {s.Zero, s.Limit});
    TzdAbstractCursor* cursor = nullptr;
    const std::u16string message = TryExec(kept, &cursor);
    if (s.Zero <= s.Limit) {
      EXPECT_NE(message, u"");
      EXPECT_EQ(cursor, nullptr);
      if (cursor != nullptr) cursor->Free();
      continue;
    }
    ASSERT_EQ(message, u"");
    EXPECT_EQ(Read(cursor), expected(s.Zero, s.Limit));
  }
}

// ORDER BY results (their table carries the sort index) emptied from the
// records the last run added: runs of one size in a row, growing,
// shrinking and empty, a run that fails on a later row (a division by
// zero), and a cursor held across the next run, with ties, grouped and
// DISTINCT: every run shows the rows and the order of a statement prepared
// for it, a held cursor keeps its rows, and a failed run gives no cursor.
TEST_F(PreparedRefillTest, OrderedRunsEmptiedFromTheLastRunsRowsMatchAFreshPreparation) {
  MakeTable();
  const std::vector<std::u16string> texts = {
      u"SELECT K, A, 1000 / (:z - K) FROM T WHERE K <= :k ORDER BY A DESC",
      u"SELECT A, COUNT(*) FROM T WHERE 1000 / (:z - K) > -5000 AND K <= :k GROUP BY A ORDER BY 2 DESC, A",
      u"SELECT DISTINCT A FROM T WHERE 1000 / (:z - K) > -5000 AND K <= :k ORDER BY A DESC",
  };
  std::vector<TzdAbstractStatement*> kept;
  for (const auto& text : texts) kept.push_back(Prepare(text));
  const auto run = [](TzdAbstractStatement* aStatement, int32_t aZero, int32_t aLimit, std::u16string& aMessage) {
    SetInts(aStatement, {aZero, aLimit});
    TzdAbstractCursor* cursor = nullptr;
    aMessage = TryExec(aStatement, &cursor);
    return cursor;
  };
  struct TStep {
    int32_t Zero;
    int32_t Limit;
    bool Hold;
  };
  // A zero at or under the limit fails that run (the parameters in the
  // order they stand: the zero, then the limit).
  const TStep steps[] = {{500, 30, false}, {500, 30, false}, {500, 30, false}, {12, 30, false}, {500, 30, false},
                         {500, 30, true},  {500, 30, false}, {500, 5, false},  {500, 5, false},  {500, 0, false},
                         {500, 0, false},  {500, 1, false},  {500, 80, false}, {500, 80, false}, {3, 80, false},
                         {500, 80, false}, {500, 9, true},   {500, 9, false},  {500, 9, false}};
  int step = 0;
  for (const TStep& s : steps) {
    for (size_t i = 0; i < texts.size(); ++i) {
      SCOPED_TRACE(testing::Message() << "run " << step << ", zero at " << s.Zero << ", limit " << s.Limit
                                      << ", query " << i);
      std::u16string message;
      TzdAbstractCursor* cursor = run(kept[i], s.Zero, s.Limit, message);
      if (s.Zero <= s.Limit) {
        EXPECT_NE(message, u"");
        EXPECT_EQ(cursor, nullptr);
        if (cursor != nullptr) cursor->Free();
        continue;
      }
      ASSERT_EQ(message, u"");
      ASSERT_NE(cursor, nullptr);
      TzdAbstractStatement* once = Prepare(texts[i]);
      std::u16string freshMessage;
      const TRows fresh = Read(run(once, s.Zero, s.Limit, freshMessage));
      Statements.pop_back();
      ASSERT_EQ(freshMessage, u"");
      if (s.Limit >= 30) EXPECT_FALSE(fresh.empty());
      if (s.Hold) {
        // Held across the next run, which then fills a table of its own.
        TzdAbstractCursor* next = run(kept[i], s.Zero, s.Limit - 1, message);
        ASSERT_EQ(message, u"");
        EXPECT_NE(TableOf(next), TableOf(cursor));
        TzdAbstractStatement* shorter = Prepare(texts[i]);
        EXPECT_EQ(Read(next), Read(run(shorter, s.Zero, s.Limit - 1, freshMessage)));
        Statements.pop_back();
      }
      EXPECT_EQ(Read(cursor), fresh);
    }
    ++step;
  }
}

// The order index a kept ORDER BY run reuses belongs to its result's
// columns: once the sort column changes type (the table made again with
// text where it had numbers), the runs sort as text, and as numbers again
// after it changes back.
TEST_F(PreparedRefillTest, OrderedRunsFollowASortColumnThatChangesType) {
  const auto make = [&](const std::u16string& aType) {
    Make(u"CREATE TABLE S (K INTEGER, V " + aType + u")");
    std::vector<std::vector<TzdVariant>> values;
    for (int32_t k = 1; k <= 12; ++k) {
      const int32_t v = (k * 5) % 13;
      values.push_back({I(k), aType == u"INTEGER" ? I(v) : S(zdIntToStr(v))});
    }
    Fill(u"S", {u"K", u"V"}, values);
  };
  const std::u16string text = u"SELECT K, V FROM S WHERE K <= :k ORDER BY V DESC, K";
  // V descending, then K: as text "9" comes before "12", "11" and "10".
  const auto expected = [](bool aText) {
    std::vector<std::pair<std::u16string, int32_t>> keyed;
    for (int32_t k = 1; k <= 12; ++k) {
      const int32_t v = (k * 5) % 13;
      keyed.emplace_back(aText ? zdIntToStr(v) : std::u16string(2 - zdIntToStr(v).size(), u'0') + zdIntToStr(v), k);
    }
    std::sort(keyed.begin(), keyed.end(), [](const auto& aLeft, const auto& aRight) {
      return aLeft.first != aRight.first ? aLeft.first > aRight.first : aLeft.second < aRight.second;
    });
    TRows out;
    for (const auto& [v, k] : keyed) out.push_back(zdIntToStr(k) + u"|" + zdIntToStr((k * 5) % 13));
    return out;
  };
  make(u"INTEGER");
  TzdAbstractStatement* kept = Prepare(text);
  std::u16string current = u"INTEGER";
  for (const auto* type : {u"INTEGER", u"INTEGER", u"VARCHAR(10)", u"VARCHAR(10)", u"INTEGER"}) {
    const std::u16string wanted(type);
    SCOPED_TRACE(zdUtf16ToUtf8(wanted));
    if (wanted != current) {
      Make(u"DROP TABLE S");
      make(wanted);
      current = wanted;
    }
    EXPECT_EQ(Read(Exec(kept, 100)), expected(wanted != u"INTEGER"));
  }
}

// A point query through a view is a point query on the view's table: its
// kept result serves every run and shows that run's row, also after the
// row changes and after the view is dropped and made again, over other
// columns or another table.
TEST_F(PreparedRefillTest, PointQueryThroughAViewFollowsTheViewAndItsRows) {
  MakeTable();
  Make(u"CREATE TABLE T2 (K INTEGER, A INTEGER, N VARCHAR(20))");
  Make(u"CREATE UNIQUE INDEX T2K ON T2 (K)");
  Fill(u"T2", {u"K", u"A", u"N"}, {{I(5), I(-5), S(u"second")}});
  Make(u"CREATE VIEW VT AS SELECT K, A, N FROM T");
  TzdAbstractStatement* point = Prepare(u"SELECT K, A, N FROM VT WHERE K = :k");
  ExpectRunsInOneTable(point, {5, 6, 6, 500, 7, 0, 0, 199, 1});
  Make(u"UPDATE T SET A = 99, N = 'changed' WHERE K = 8");
  EXPECT_EQ(Read(Exec(point, 8)), TRows{u"8|99|changed"});
  EXPECT_EQ(Read(Exec(point, 9)), One(9));
  Make(u"DELETE FROM T WHERE K = 9");
  EXPECT_EQ(Read(Exec(point, 9)), TRows{});
  EXPECT_EQ(Read(Exec(point, 10)), One(10));

  // "*" takes the view's columns in the view's order: a kept result made
  // for the old view's layout must not serve the new one.
  TzdAbstractStatement* star = Prepare(u"SELECT * FROM VT WHERE K = :k");
  EXPECT_EQ(Read(Exec(star, 10)), One(10));
  struct TCase {
    const char16_t* View;
    int32_t Key;
    TRows Rows;
    TRows Star;
  };
  const TCase cases[] = {
      // The query names its columns: their order is the query's.
      {u"CREATE VIEW VT AS SELECT K, N, A FROM T", 10, One(10), {u"10|n10|" + zdIntToStr(10 * 7 % 31)}},
      {u"CREATE VIEW VT AS SELECT K, A, N FROM T WHERE A > 10", 10, {}, {}},
      {u"CREATE VIEW VT AS SELECT K, A, N FROM T WHERE A > 10", 2, One(2), One(2)},
      {u"CREATE VIEW VT AS SELECT K, A, N FROM T2", 5, {u"5|-5|second"}, {u"5|-5|second"}},
      {u"CREATE VIEW VT AS SELECT K, A, N FROM T2", 6, {}, {}},
      {u"CREATE VIEW VT AS SELECT K, A, N FROM T", 5, One(5), One(5)},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.View));
    SCOPED_TRACE(c.Key);
    Make(u"DROP VIEW VT");
    Make(c.View);
    // Twice: the first run after the change and one that refills its table.
    for (int run = 0; run < 2; ++run) {
      EXPECT_EQ(Read(Exec(point, c.Key)), c.Rows);
      EXPECT_EQ(Read(Exec(star, c.Key)), c.Star);
    }
  }
}

// Two sessions prepare the same text and run it in turns: each statement
// keeps a table of its own and reads only its own rows, also while the
// other session holds a cursor.
TEST_F(PreparedRefillTest, TwoSessionsRunTheSameText) {
  MakeTable();
  TzdServerDatabase* other = OtherDatabase();
  ASSERT_NE(other, nullptr);
  {
    TzdAbstractStatement* mine = Prepare(kPoint);
    TzdAbstractStatement* theirs = Prepare(kPoint, other);
    TzdAbstractCursor* held = nullptr;
    for (int32_t round = 1; round <= 40; ++round) {
      SCOPED_TRACE(round);
      TzdAbstractCursor* a = Exec(mine, round);
      TzdAbstractCursor* b = Exec(theirs, kRows + 1 - round);
      ASSERT_NE(a, nullptr);
      ASSERT_NE(b, nullptr);
      EXPECT_NE(TableOf(a), TableOf(b));
      if (round % 7 == 0) {
        EXPECT_EQ(Read(held), One(round - 7 == 0 ? 0 : kRows + 1 - (round - 7)));
        held = b;
        EXPECT_EQ(Read(a), One(round));
        continue;
      }
      EXPECT_EQ(Read(b), One(kRows + 1 - round));
      EXPECT_EQ(Read(a), One(round));
    }
    EXPECT_EQ(Read(held), One(kRows + 1 - 35));
    Statements.clear();
  }
}

}  // namespace
