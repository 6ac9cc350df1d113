// Joins run through the server statement: prepared once and executed
// again and again under each join method, a hash join whose driving side
// outgrows any fixed bucket count, and the choice of an index nested loop
// for a small side against a large indexed one. The method is read from
// the statement's verbose log; the rows are checked against rows computed
// here.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;

class JoinRepeatTest : public SelectFixture {
 protected:
  // L (K, A): K 0..aRows-1, A = K; R (K, B): K even from 0 (aRows/2 rows,
  // so half of L finds a partner), two R rows for K = 4, one R row with a
  // NULL K; indexes on K of both when aIndexed.
  void MakeTables(int32_t aRows, bool aIndexed) {
    Make(u"CREATE TABLE L (K INTEGER, A INTEGER)");
    Make(u"CREATE TABLE R (K INTEGER, B INTEGER)");
    std::vector<std::vector<TzdVariant>> left, right;
    for (int32_t i = 0; i < aRows; ++i) left.push_back({I(i), I(i)});
    for (int32_t i = 0; i < aRows; i += 2) right.push_back({I(i), I(1000 + i)});
    right.push_back({I(4), I(2004)});
    right.push_back({N(), I(3000)});
    Fill(u"L", {u"K", u"A"}, left);
    Fill(u"R", {u"K", u"B"}, right);
    if (aIndexed) {
      Make(u"CREATE INDEX LK ON L (K)");
      Make(u"CREATE INDEX RK ON R (K)");
    }
  }

  // Prepares aQuery once on a statement of its own.
  void Prepare(const std::u16string& aQuery) {
    Repeated.reset(Alloc());
    ASSERT_NE(Repeated, nullptr);
    TzdMemoryStream prepare;
    ASSERT_EQ(Repeated->Prepare(stQuery, aQuery, &prepare), 0u) << zdUtf16ToUtf8(zdSqlReadErrorStream(prepare));
  }

  // One execution of the prepared statement (the Int32 parameters set
  // first), its rows sorted; a failure gives one row "error ...".
  TRows RunPrepared(const std::vector<TSqlParam>& aParams = {}) {
    TRows rows = SelectFixture::RunPrepared(Repeated.get(), aParams);
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  // The rows L.A|R.B of L joined to R on K, computed here: inner, or with
  // L's unmatched rows NULL-extended; only L rows with A >= aMinA.
  static TRows Expected(int32_t aRows, bool aLeft, int32_t aMinA = 0) {
    TRows rows;
    for (int32_t k = aMinA; k < aRows; ++k) {
      std::vector<std::u16string> partners;
      if (k % 2 == 0) partners.push_back(zdIntToStr(1000 + k));
      if (k == 4) partners.push_back(u"2004");
      if (partners.empty() && aLeft) partners.push_back(u"<null>");
      for (const std::u16string& b : partners) rows.push_back(zdIntToStr(k) + u"|" + b);
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  void TearDown() override {
    Repeated.reset();  // before the database it was allocated on
    SelectFixture::TearDown();
  }

  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> Repeated;
};

struct TMethod {
  const char* Name;
  bool Indexed;
  const char16_t* Switches;
  // A line of the verbose log that names the method, for the inner and the
  // LEFT join (the merge join takes no outer join).
  const char* Logged[2];
};

const TMethod kMethods[] = {
    {"hash", false, u"", {"Hash join. Driving", "Hash join. Driving"}},
    {"merge", true, u"SET $SQL$NO_HASH_JOIN = 1; ", {"Merge join", "Using standard join"}},
    {"loop", true, u"SET $SQL$NO_HASH_JOIN = 1; SET $SQL$NO_MERGE_JOIN = 1; ",
     {"Using standard join", "Using standard join"}},
};

// Prepared once, run three times: each run gives the rows of the first,
// for inner and LEFT joins under each method, with a parameter changing
// between runs or none.
TEST_F(JoinRepeatTest, APreparedJoinGivesItsRowsOnEveryRun) {
  constexpr int32_t kRows = 60;
  for (const TMethod& method : kMethods) {
    SCOPED_TRACE(method.Name);
    if (&method != &kMethods[0]) {
      Make(u"DROP TABLE L");
      Make(u"DROP TABLE R");
    }
    MakeTables(kRows, method.Indexed);
    for (bool left : {false, true}) {
      SCOPED_TRACE(left ? "LEFT" : "INNER");
      const std::u16string join = left ? u" LEFT JOIN " : u" JOIN ";
      const std::u16string query = u"SELECT L.A, R.B FROM L" + join + u"R ON L.K = R.K";
      const std::vector<std::string> log = PlanLog(method.Switches + query);
      EXPECT_TRUE(Mentions(log, method.Logged[left ? 1 : 0])) << Joined(log);
      Prepare(method.Switches + query);
      for (int run = 0; run < 3; ++run) EXPECT_EQ(RunPrepared(), Expected(kRows, left)) << "run " << run;

      Prepare(method.Switches + query + u" WHERE L.A >= :p");
      for (int32_t minA : {10, 0, 55, 10}) EXPECT_EQ(RunPrepared({minA}), Expected(kRows, left, minA)) << minA;
    }
  }
}

// Both sides far above 65,536 rows: the hash join gives every joined row,
// with a bucket array sized to its driving side.
TEST_F(JoinRepeatTest, AHashJoinOverALargeDrivingSideGivesEveryRow) {
  Make(u"CREATE TABLE L (K INTEGER, A INTEGER)");
  Make(u"CREATE TABLE R (K INTEGER, B INTEGER)");
  std::vector<std::vector<TzdVariant>> rows;
  for (int32_t i = 0; i < 550; ++i) rows.push_back({I(i), I(i)});
  Fill(u"L", {u"K", u"A"}, rows);
  // Doubled seven times: K = A = 0 .. 70,399.
  for (int32_t step = 550; step < 70400; step *= 2)
    Make(u"INSERT INTO L (K, A) SELECT K + " + zdIntToStr(step) + u", A + " + zdIntToStr(step) + u" FROM L");
  // R: every even K of L and as many above it; B = K + 1.
  Make(u"INSERT INTO R (K, B) SELECT K * 2, K * 2 + 1 FROM L");
  const std::u16string query = u"SELECT COUNT(*), SUM(L.A), SUM(R.B) FROM L JOIN R ON L.K = R.K";
  const std::vector<std::string> log = PlanLog(query);
  ASSERT_TRUE(Mentions(log, "Hash join. Driving")) << Joined(log);
  // The bucket array: at least one 8-byte bucket per driving row.
  int64_t bucketBytes = -1;
  for (const std::string& line : log) {
    if (line.find("Hash table memory requirement:") == std::string::npos) continue;
    std::string digits;
    for (char c : line.substr(line.find(':') + 1))
      if (c >= '0' && c <= '9') digits += c;
    bucketBytes = digits.empty() ? -1 : std::stoll(digits);
  }
  EXPECT_GE(bucketBytes, int64_t{70400} * 8) << Joined(log);
  // 35,200 pairs: the even K below 70,400.
  EXPECT_EQ(Rows(query), TRows{u"35200|1239004800|1239040000"});
}

// S: 30 rows (K 0 .. 24, K = 3 twice more, and two NULL K); B: 1,000
// rows (K = 0 .. 499 twice each) and five NULL K, indexed on K when asked.
class IndexLoopTest : public JoinRepeatTest {
 protected:
  void MakeSides(bool aIndexed) {
    Make(u"CREATE TABLE S (K INTEGER, A INTEGER)");
    Make(u"CREATE TABLE B (K INTEGER, B INTEGER)");
    std::vector<std::vector<TzdVariant>> small, big;
    for (int32_t i = 0; i < 25; ++i) small.push_back({I(i), I(i)});
    small.push_back({I(3), I(103)});
    small.push_back({I(3), I(203)});
    small.push_back({N(), I(900)});
    small.push_back({N(), I(901)});
    small.push_back({I(7000), I(7000)});
    for (int32_t i = 0; i < 1000; ++i) big.push_back({I(i % 500), I(10000 + i)});
    for (int32_t i = 0; i < 5; ++i) big.push_back({N(), I(20000 + i)});
    Fill(u"S", {u"K", u"A"}, small);
    Fill(u"B", {u"K", u"B"}, big);
    if (aIndexed) Make(u"CREATE INDEX BK ON B (K)");
  }
  // S.A|B.B of S joined to B, inner or with S's unmatched rows kept.
  static TRows Expected(bool aLeft) {
    std::vector<std::pair<int32_t, int32_t>> small;  // K (-1: NULL), A
    for (int32_t i = 0; i < 25; ++i) small.push_back({i, i});
    small.insert(small.end(), {{3, 103}, {3, 203}, {-1, 900}, {-1, 901}, {7000, 7000}});
    TRows rows;
    for (const auto& [k, a] : small) {
      const bool found = k >= 0 && k < 500;
      if (found) {
        rows.push_back(zdIntToStr(a) + u"|" + zdIntToStr(10000 + k));
        rows.push_back(zdIntToStr(a) + u"|" + zdIntToStr(10500 + k));
      } else if (aLeft) {
        rows.push_back(zdIntToStr(a) + u"|<null>");
      }
    }
    std::sort(rows.begin(), rows.end());
    return rows;
  }
  TRows SortedRows(const std::u16string& aQuery) {
    TRows rows = Rows(aQuery);
    std::sort(rows.begin(), rows.end());
    return rows;
  }
};

TEST_F(IndexLoopTest, ASmallSideLooksUpALargeIndexedOne) {
  MakeSides(true);
  struct TCase {
    const char16_t* Query;
    bool Left;
  };
  for (const TCase& c : {TCase{u"SELECT S.A, B.B FROM S JOIN B ON S.K = B.K", false},
                         TCase{u"SELECT S.A, B.B FROM B JOIN S ON B.K = S.K", false},
                         TCase{u"SELECT S.A, B.B FROM S, B WHERE S.K = B.K", false},
                         TCase{u"SELECT S.A, B.B FROM S LEFT JOIN B ON S.K = B.K", true}}) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Query));
    const std::vector<std::string> log = PlanLog(c.Query);
    EXPECT_TRUE(Mentions(log, "Index nested-loop join")) << Joined(log);
    EXPECT_FALSE(Mentions(log, "Hash join. Driving")) << Joined(log);
    EXPECT_FALSE(Mentions(log, "Prep-time:")) << Joined(log);  // logged by a merge join only
    EXPECT_EQ(SortedRows(c.Query), Expected(c.Left));
  }
}

// Where the large side must keep all its rows, or has no index, or the
// sides are alike in size, the hash join stays.
TEST_F(IndexLoopTest, TheHashJoinStaysWhereNoLookupServes) {
  MakeSides(true);
  const std::vector<std::string> keptBig = PlanLog(u"SELECT S.A, B.B FROM B LEFT JOIN S ON B.K = S.K");
  EXPECT_FALSE(Mentions(keptBig, "Index nested-loop join")) << Joined(keptBig);
  EXPECT_TRUE(Mentions(keptBig, "Hash join. Driving")) << Joined(keptBig);
  // BN: B's rows without its index.
  Make(u"CREATE TABLE BN (K INTEGER, B INTEGER)");
  Make(u"INSERT INTO BN (K, B) SELECT K, B FROM B");
  const std::u16string unindexedQuery = u"SELECT S.A, BN.B FROM S LEFT JOIN BN ON S.K = BN.K";
  const std::vector<std::string> unindexed = PlanLog(unindexedQuery);
  EXPECT_FALSE(Mentions(unindexed, "Index nested-loop join")) << Joined(unindexed);
  EXPECT_TRUE(Mentions(unindexed, "Hash join. Driving")) << Joined(unindexed);
  EXPECT_EQ(SortedRows(unindexedQuery), Expected(true));
}

}  // namespace
