// The hash join over indexed tables reads its sides in record order and
// puts their cursors back on their indexes; a LEFT join's result is built
// once per execution. Every case is checked against the same query forced
// onto the nested loop, which reads through the indexes as before.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;

constexpr const char16_t* kLoop = u"SET $SQL$NO_HASH_JOIN = 1; SET $SQL$NO_MERGE_JOIN = 1; ";

class JoinPathTest : public SelectFixture {
 protected:
  // L (K, A) and R (K, B), rows stored in an order the keys do not follow
  // (descending and interleaved), NULL keys and duplicate keys on both
  // sides; each side with aLeftRows / aRightRows rows before the extras,
  // indexed on K as asked.
  void MakeTables(int32_t aLeftRows, int32_t aRightRows, bool aLeftIndex, bool aRightIndex) {
    Make(u"CREATE TABLE L (K INTEGER, A INTEGER)");
    Make(u"CREATE TABLE R (K INTEGER, B INTEGER)");
    std::vector<std::vector<TzdVariant>> left, right;
    for (int32_t i = aLeftRows - 1; i >= 0; --i) left.push_back({I((i * 7) % aLeftRows), I(i)});
    for (int32_t i = 0; i < aRightRows; ++i) right.push_back({I(aRightRows * 2 - 2 * i), I(1000 + i)});
    if (aLeftRows > 0) {
      left.push_back({N(), I(-1)});
      left.push_back({I(6), I(-6)});  // a duplicate key on L
    }
    if (aRightRows > 0) {
      right.push_back({N(), I(-2)});
      right.push_back({I(6), I(-16)});  // a duplicate key on R: 6 pairs four ways
      right.push_back({I(100000), I(-3)});  // a key L never has
    }
    Fill(u"L", {u"K", u"A"}, left);
    Fill(u"R", {u"K", u"B"}, right);
    if (aLeftIndex) Make(u"CREATE INDEX LK ON L (K)");
    if (aRightIndex) Make(u"CREATE INDEX RK ON R (K)");
  }

  static bool NoError(const TRows& aRows) {
    return aRows.empty() || aRows[0].rfind(u"error", 0) != 0;
  }

  static TRows Sorted(TRows aRows) {
    std::sort(aRows.begin(), aRows.end());
    return aRows;
  }

  // Lines of the verbose log of one run that hold aText.
  static int64_t Count(const std::vector<std::string>& aLog, const std::string& aText) {
    return std::count_if(aLog.begin(), aLog.end(),
                         [&](const std::string& aLine) { return aLine.find(aText) != std::string::npos; });
  }

  void TearDown() override {
    Repeated.reset();
    Loop.reset();
    SelectFixture::TearDown();
  }

  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> Repeated;
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> Loop;
};

struct TShape {
  const char* Name;
  int32_t LeftRows, RightRows;
  bool LeftIndex, RightIndex;
};

// Both sides indexed, one side only, and empty sides: the hash join gives
// the nested loop's rows, inner and LEFT, with and without a filter that
// narrows the driving side through its index.
TEST_F(JoinPathTest, HashJoinOverIndexedSidesGivesTheLoopsRows) {
  const TShape shapes[] = {
      {"both indexed", 300, 200, true, true},  {"left indexed", 300, 200, true, false},
      {"right indexed", 300, 200, false, true}, {"left empty", 0, 200, true, true},
      {"right empty", 300, 0, true, true},
  };
  const std::u16string queries[] = {
      u"SELECT L.A, R.B FROM L JOIN R ON L.K = R.K",
      u"SELECT L.A, R.B FROM L LEFT JOIN R ON L.K = R.K",
      u"SELECT L.A, R.B FROM L JOIN R ON L.K = R.K WHERE L.K >= 100",
      u"SELECT L.A, R.B FROM L LEFT JOIN R ON L.K = R.K WHERE L.K < 40",
      u"SELECT L.A, R.B FROM L LEFT JOIN R ON L.K = R.K AND R.B > 1050",
  };
  bool first = true;
  for (const TShape& shape : shapes) {
    SCOPED_TRACE(shape.Name);
    if (!first) {
      Make(u"DROP TABLE L");
      Make(u"DROP TABLE R");
    }
    first = false;
    MakeTables(shape.LeftRows, shape.RightRows, shape.LeftIndex, shape.RightIndex);
    for (const std::u16string& query : queries) {
      SCOPED_TRACE(zdUtf16ToUtf8(query));
      const TRows expected = Sorted(Rows(kLoop + query));
      ASSERT_TRUE(NoError(expected));
      if (shape.LeftRows > 0 && query.find(u"LEFT") != std::u16string::npos) ASSERT_FALSE(expected.empty());
      const TRows got = Sorted(Rows(query));
      EXPECT_EQ(got, expected);
      if (shape.LeftRows > 0 && shape.RightRows > 0) {
        const std::vector<std::string> log = PlanLog(query);
        EXPECT_TRUE(Mentions(log, "Hash join. Driving")) << Joined(log);
      }
    }
  }
}

// Prepared once and run again with changing parameters: the filter on
// L.K narrows L through its index at each run, so a cursor left in record
// order by the run before would give wrong rows.
TEST_F(JoinPathTest, APreparedHashJoinOverIndexesKeepsItsRowsAcrossRuns) {
  MakeTables(400, 300, true, true);
  for (const char16_t* join : {u" JOIN ", u" LEFT JOIN "}) {
    SCOPED_TRACE(zdUtf16ToUtf8(join));
    const std::u16string query = u"SELECT L.A, R.B FROM L" + std::u16string(join) +
                                 u"R ON L.K = R.K WHERE L.K >= :lo AND L.K < :hi";
    Repeated.reset(Alloc());
    Loop.reset(Alloc());
    TzdMemoryStream prepare;
    ASSERT_EQ(Repeated->Prepare(stQuery, query, &prepare), 0u) << zdUtf16ToUtf8(zdSqlReadErrorStream(prepare));
    ASSERT_EQ(Loop->Prepare(stQuery, kLoop + query, &prepare), 0u) << zdUtf16ToUtf8(zdSqlReadErrorStream(prepare));
    const std::pair<int32_t, int32_t> ranges[] = {{0, 400}, {100, 120}, {6, 7}, {390, 1000}, {500, 600}, {0, 400}};
    for (const auto& [lo, hi] : ranges) {
      SCOPED_TRACE(std::to_string(lo) + ".." + std::to_string(hi));
      const TRows expected = Sorted(RunPrepared(Loop.get(), {lo, hi}));
      ASSERT_TRUE(NoError(expected));
      EXPECT_EQ(Sorted(RunPrepared(Repeated.get(), {lo, hi})), expected);
    }
  }
  // The indexes still order a plain read afterwards.
  EXPECT_EQ(Rows(u"SELECT K FROM L WHERE K BETWEEN 5 AND 7"), (TRows{u"5", u"6", u"6", u"7"}));
}

// A LEFT join is a join node of its own: one execution joins its tables
// once, whether the statement runs for the first time or again.
TEST_F(JoinPathTest, ALeftJoinIsBuiltOncePerExecution) {
  MakeTables(300, 200, false, false);
  const std::u16string query = u"SELECT L.A, R.B FROM L LEFT JOIN R ON L.K = R.K";
  for (int run = 0; run < 2; ++run) {
    const std::vector<std::string> log = PlanLog(query);
    EXPECT_EQ(Count(log, "Hash join. Driving"), 1) << Joined(log);
  }
  Repeated.reset(Alloc());
  TzdMemoryStream prepare;
  ASSERT_EQ(Repeated->Prepare(stQuery, query, &prepare), 0u);
  const TRows first = Sorted(RunPrepared(Repeated.get()));
  ASSERT_TRUE(NoError(first));
  // 302 L rows, each once, but the two with K = 6 meet two R rows each.
  EXPECT_EQ(first.size(), 304u);
  EXPECT_EQ(first, Sorted(Rows(kLoop + query)));
  EXPECT_EQ(Sorted(RunPrepared(Repeated.get())), first);
}

}  // namespace
