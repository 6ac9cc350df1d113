// Queries an index answers on its own or narrows: COUNT over a key range
// from the keys alone, MIN and MAX from one end of the range, LIKE with a
// fixed prefix as a key range, TOP with ORDER BY. Each case is checked
// against the same query written so that no index can serve it, and the
// rows read reported by the statement show which path ran.
#include <gtest/gtest.h>

#include <algorithm>

#include <string>
#include <vector>

#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;

class SelectIndexRangeTest : public SelectFixture {
 protected:
  // T: 300 rows; K = Id mod 100 with every 17th NULL (index ParK), D = Id
  // mod 13 (descending index ParD), A = Id mod 5 and B = Id mod 11
  // (compound index ParAB), S a text under several prefixes, every 23rd
  // NULL (index ParS). P holds the same rows without any index, C the same
  // again with one index on S that ignores case.
  void MakeT() {
    // One statement for all the rows: one commit, not one per row.
    std::u16string values;
    const char16_t* prefixes[] = {u"abc", u"Abc", u"abd", u"ab_", u"xyz", u"ab%c"};
    for (int32_t i = 0; i < 300; ++i) {
      const std::u16string k = i % 17 == 0 ? u"NULL" : zdIntToStr(i % 100);
      const std::u16string s = i % 23 == 0 ? u"NULL" : u"'" + std::u16string(prefixes[i % 6]) + zdIntToStr(i) + u"'";
      values += (i > 0 ? u", (" : u"(") + zdIntToStr(i) + u", " + k + u", " + zdIntToStr(i % 13) + u", " +
                zdIntToStr(i % 5) + u", " + zdIntToStr(i % 11) + u", " + s + u")";
    }
    for (const char16_t* name : {u"T", u"P", u"C"}) {
      Make(u"CREATE TABLE " + std::u16string(name) +
           u" (Id INTEGER, K INTEGER, D INTEGER, A INTEGER, B INTEGER, S VARCHAR(20))");
      Make(u"INSERT INTO " + std::u16string(name) + u" VALUES " + values);
    }
    Make(u"CREATE INDEX ParK ON T (K)");
    Make(u"CREATE INDEX ParD ON T (D DESC)");
    Make(u"CREATE INDEX ParAB ON T (A, B)");
    Make(u"CREATE INDEX ParS ON T (S)");
    Make(u"CREATE INDEX ParSi ON C (S IGNORE CASE)");
  }

  // aQuery over P instead of T or C: what no index can answer.
  static std::u16string Plain(std::u16string aQuery) {
    for (const char16_t* name : {u" T ", u" C "})
      for (size_t at = aQuery.find(name); at != std::u16string::npos; at = aQuery.find(name, at + 1))
        aQuery.replace(at, 3, u" P ");
    for (const char16_t* name : {u" T", u" C"})
      if (aQuery.size() >= 2 && aQuery.compare(aQuery.size() - 2, 2, name) == 0) aQuery.replace(aQuery.size() - 2, 2, u" P");
    return aQuery;
  }

  std::u16string Prepared;
};

// How a query must read its table.
enum TReads : uint8_t {
  rdKeys,     // the index answers alone: no record read
  rdSome,     // a key range: fewer records than the table holds
  rdRecords,  // records are needed (any number)
};

struct TCase {
  const char16_t* Query;
  TReads Reads;
};

TEST_F(SelectIndexRangeTest, CountOverAKeyRangeReadsNoRecordAndAgreesWithAScan) {
  MakeT();
  const TCase cases[] = {
      {u"SELECT COUNT(*) FROM T WHERE K BETWEEN 10 AND 50", rdKeys},
      // An empty range, one key with duplicates, the column counted.
      {u"SELECT COUNT(*) FROM T WHERE K BETWEEN 50 AND 10", rdKeys},
      {u"SELECT COUNT(*) FROM T WHERE K = 7", rdKeys},
      {u"SELECT COUNT(K), COUNT(*) FROM T WHERE K >= 10 AND K <= 20", rdKeys},
      // A descending index, a compound index and its prefix.
      {u"SELECT COUNT(*) FROM T WHERE D BETWEEN 3 AND 9", rdKeys},
      {u"SELECT COUNT(*) FROM T WHERE A = 2", rdKeys},
      {u"SELECT COUNT(*) FROM T WHERE A = 2 AND B BETWEEN 3 AND 6", rdKeys},
      // HAVING over the count.
      {u"SELECT COUNT(*) FROM T WHERE K = 7 HAVING COUNT(*) > 1", rdKeys},
      // The records are needed: a filter on another column, an open side
      // where the NULL keys may lie, a bound rounded to the column, a
      // column that may be NULL, DISTINCT, another aggregate.
      {u"SELECT COUNT(*) FROM T WHERE K BETWEEN 10 AND 50 AND D > 3", rdSome},
      {u"SELECT COUNT(*) FROM T WHERE K < 30", rdSome},
      {u"SELECT COUNT(*) FROM T WHERE K BETWEEN 9.5 AND 20", rdSome},
      {u"SELECT COUNT(K) FROM T WHERE D = 4", rdSome},
      {u"SELECT COUNT(DISTINCT B) FROM T WHERE A = 1", rdSome},
      {u"SELECT COUNT(*), SUM(K) FROM T WHERE K BETWEEN 10 AND 50", rdSome},
      // MIN and MAX from one end of the range.
      {u"SELECT MIN(K) FROM T WHERE K BETWEEN 10 AND 50", rdSome},
      {u"SELECT MAX(K) FROM T WHERE K BETWEEN 10 AND 50", rdSome},
      {u"SELECT MAX(D) FROM T WHERE D < 7", rdSome},
      {u"SELECT MIN(K), MAX(K) FROM T", rdRecords},
  };
  for (const TCase& c : cases) {
    const std::u16string plainQuery = Plain(c.Query);
    int32_t read = -1, plainRead = -1;
    const TRows rows = RunQuery(c.Query, {}, &read);
    const TRows plain = RunQuery(plainQuery, {}, &plainRead);
    ASSERT_EQ(plain.size(), 1u) << zdUtf16ToUtf8(plainQuery) << " " << (plain.empty() ? "" : zdUtf16ToUtf8(plain[0]));
    EXPECT_EQ(rows, plain) << zdUtf16ToUtf8(c.Query);
    EXPECT_EQ(plainRead, 300) << zdUtf16ToUtf8(plainQuery);
    if (c.Reads == rdKeys) EXPECT_EQ(read, 0) << zdUtf16ToUtf8(c.Query);
    if (c.Reads == rdSome) EXPECT_TRUE(read > 0 && read < 300) << zdUtf16ToUtf8(c.Query) << " read " << read;
    if (c.Reads == rdRecords) EXPECT_GT(read, 0) << zdUtf16ToUtf8(c.Query);
  }
}

// Prepared once, run with new bounds: each run counts its own range, and
// a NULL bound counts nothing.
TEST_F(SelectIndexRangeTest, CountOverAParameterRangeFollowsEachRun) {
  MakeT();
  const std::u16string query = u"SELECT COUNT(*) FROM T WHERE K BETWEEN :lo AND :hi";
  const std::u16string plain = Plain(query);
  const std::pair<int32_t, int32_t> ranges[] = {{0, 99}, {20, 20}, {30, 10}, {95, 200}, {-5, 3}};
  for (const auto& [lo, hi] : ranges) {
    int32_t read = -1;
    const TRows expected = RunQuery(plain, {lo, hi});
    EXPECT_EQ(RunQuery(query, {lo, hi}, &read), expected) << lo << ".." << hi;
    EXPECT_EQ(read, 0) << lo << ".." << hi;
  }
}

}  // namespace

namespace {

// A LIKE with fixed characters in front reads the key range of its prefix,
// a literal pattern as a parameter, and tests the pattern on the rows of
// the range that it is wider than (a "_", characters after the "%", an
// index that ignores case).
TEST_F(SelectIndexRangeTest, LikeWithAPrefixReadsItsKeyRange) {
  MakeT();
  const TCase literals[] = {
      {u"SELECT Id FROM T WHERE S LIKE 'abc%' ORDER BY Id", rdSome},
      // The prefix "ab" holds most rows: wider than the pattern, still right.
      {u"SELECT Id FROM T WHERE S LIKE 'ab_%' ORDER BY Id", rdRecords},
      {u"SELECT Id FROM T WHERE S LIKE 'ab\\_%' ESCAPE '\\' ORDER BY Id", rdSome},
      {u"SELECT Id FROM T WHERE S LIKE 'ab\\%c%' ESCAPE '\\' ORDER BY Id", rdSome},
      {u"SELECT Id FROM T WHERE S LIKE 'abc%2' ORDER BY Id", rdSome},
      {u"SELECT Id FROM T WHERE S LIKE 'abc6' ORDER BY Id", rdSome},
      {u"SELECT Id FROM T WHERE S LIKE '%bc%' ORDER BY Id", rdRecords},
      {u"SELECT Id FROM T WHERE S NOT LIKE 'abc%' ORDER BY Id", rdRecords},
      {u"SELECT Id FROM C WHERE S LIKE 'abc%' ORDER BY Id", rdRecords},
      {u"SELECT Id FROM C WHERE UPPER(S) LIKE 'ABC%' ORDER BY Id", rdRecords},
      {u"SELECT COUNT(*) FROM T WHERE S LIKE 'abd%'", rdSome},
  };
  for (const TCase& c : literals) {
    int32_t read = -1;
    const TRows rows = RunQuery(c.Query, {}, &read);
    const TRows plain = RunQuery(Plain(c.Query));
    EXPECT_EQ(rows, plain) << zdUtf16ToUtf8(c.Query);
    EXPECT_FALSE(plain.empty()) << zdUtf16ToUtf8(c.Query);
    if (c.Reads == rdSome) EXPECT_TRUE(read > 0 && read < 150) << zdUtf16ToUtf8(c.Query) << " read " << read;
  }
  // Prepared once, each value of the parameter its own range; a value
  // without fixed characters in front, or NULL, reads every key.
  const std::u16string query = u"SELECT Id FROM T WHERE S LIKE :p ORDER BY Id";
  const std::u16string plain = Plain(query);
  const char* patterns[] = {"abc%", "ab_%", "Abc1%", "%bc%", "abc12", "", "xyz%", "ab%c%", "zzz%", "abd%"};
  for (const char* pattern : patterns) {
    int32_t read = -1;
    const TRows expected = RunQuery(plain, {pattern});
    EXPECT_EQ(RunQuery(query, {pattern}, &read), expected) << pattern;
    if (pattern[0] == 'a' && pattern[1] == 'b' && pattern[2] != '_' && pattern[2] != '%')
      EXPECT_TRUE(read < 150) << pattern << " read " << read;
  }
  const std::u16string escaped = u"SELECT Id FROM T WHERE S LIKE :p ESCAPE '!' ORDER BY Id";
  for (const char* pattern : {"ab!_%", "ab!%c%", "ab_%"}) {
    int32_t read = -1;
    const TRows expected = RunQuery(Plain(escaped), {pattern});
    EXPECT_FALSE(expected.empty()) << pattern;
    EXPECT_EQ(RunQuery(escaped, {pattern}, &read), expected) << pattern;
  }
}

}  // namespace

namespace {

// TOP over an order no index gives keeps only the best rows for the sort:
// the rows, ties at the limit, the start and DISTINCT come as from the
// whole sorted result.
TEST_F(SelectIndexRangeTest, TopWithOrderByGivesTheFirstRowsOfTheSortedResult) {
  MakeT();
  struct TTop {
    const char16_t* Select;  // after "SELECT TOP n[, start] "
    size_t Count;
    size_t Start;  // 1-based; 0 for none
  };
  const TTop cases[] = {
      {u"Id, D FROM T ORDER BY D, Id", 10, 0},
      {u"Id, D FROM T ORDER BY D DESC, Id DESC", 10, 0},
      {u"Id, S FROM T ORDER BY S, Id", 5, 0},
      {u"Id, K FROM P WHERE A = 3 ORDER BY K DESC, Id", 7, 0},
      {u"Id, D FROM T ORDER BY D, Id", 4, 6},
      {u"Id, D FROM T ORDER BY D, Id", 3, 299},
      {u"Id, D FROM T ORDER BY D, Id", 3, 400},
      {u"Id FROM P ORDER BY B, Id", 400, 0},
      {u"B * 2 + A FROM T ORDER BY 1", 6, 0},
      // Ties at the limit: which equal rows come is open, their keys not.
      {u"B FROM T ORDER BY B", 30, 0},
  };
  for (const TTop& c : cases) {
    const std::u16string top = u"SELECT TOP " + zdIntToStr(int32_t(c.Count)) +
                               (c.Start > 0 ? u", " + zdIntToStr(int32_t(c.Start)) : u"") + u" " + c.Select;
    const TRows whole = RunQuery(Plain(u"SELECT " + std::u16string(c.Select)));
    const size_t begin = std::min(whole.size(), c.Start > 0 ? c.Start - 1 : 0);
    const TRows expected(whole.begin() + std::ptrdiff_t(begin),
                         whole.begin() + std::ptrdiff_t(std::min(whole.size(), begin + c.Count)));
    EXPECT_EQ(RunQuery(top), expected) << zdUtf16ToUtf8(top);
  }
  // The rows kept, not all of them, reach the sort.
  const std::vector<std::string> log = PlanLog(u"SELECT TOP 10 Id, D FROM T ORDER BY D, Id");
  bool kept = false;
  for (const std::string& line : log) kept = kept || line.find("Keeping the best 10 rows") != std::string::npos;
  EXPECT_TRUE(kept);
  const TRows distinct = RunQuery(u"SELECT DISTINCT TOP 4 B FROM T ORDER BY B DESC");
  EXPECT_EQ(distinct, (TRows{u"10", u"9", u"8", u"7"}));
}

}  // namespace

namespace {

// Every LIKE form over a table whose S has a case-sensitive index (X), one
// whose S has an index that ignores case (XI) and one without any index
// (XP) gives the rows of the full scan: wildcards, escapes, IGNORE CASE,
// prefixes that end in the highest characters, NULLs, the empty prefix,
// a prefix longer than the column, and a parameter pattern changing
// between runs of one prepared statement.
class LikeRangeTest : public SelectIndexRangeTest {
 protected:
  // The cases over S of type aType; top is the highest character the type
  // holds, astral one above the rest.
  void AgreesWithAFullScan(const std::u16string& aType, const std::u16string& top, const std::u16string& astral);
};

void LikeRangeTest::AgreesWithAFullScan(const std::u16string& aType, const std::u16string& top,
                                        const std::u16string& astral) {
  const std::vector<TzdVariant> texts = {
      N(),          S(u""),           S(u"ab"),         S(u"abc"),          S(u"abcd"),     S(u"ABC"),
      S(u"aBc"),    S(u"ab_c"),       S(u"ab%c"),       S(u"ab!c"),         S(u"ab\u00E9"), S(u"ab" + top),
      S(u"ab" + top + u"x"),          S(u"ab" + astral), S(u"ab\uFFFD"),   S(u"ac"),       S(u"aa" + top),
      S(top + u"a"), S(u"abcdefgh"), S(u"b"),           S(u" ab"),          S(u"Ab"),       S(u"ab "),
      S(u"AB" + top), S(u"ab" + top + top), S(u"ab\u03C3"), S(u"AB\u03A3"), S(u"ab\u03C2"), S(u"AB\u00C9")};
  for (const char16_t* name : {u"X", u"XI", u"XP"}) {
    Make(u"CREATE TABLE " + std::u16string(name) + u" (Id INTEGER, S " + aType + u")");
    std::vector<std::vector<TzdVariant>> rows;
    for (size_t i = 0; i < texts.size(); ++i) rows.push_back({I(int32_t(i)), texts[i]});
    Fill(name, {u"Id", u"S"}, rows);
  }
  Make(u"CREATE INDEX XS ON X (S)");
  Make(u"CREATE INDEX XIS ON XI (S IGNORE CASE)");
  const int32_t count = int32_t(texts.size());

  struct TLike {
    std::u16string Condition;  // after "WHERE "
    bool Narrow;               // X reads fewer records than it holds
  };
  const TLike cases[] = {
      {u"S LIKE 'ab%'", true},
      {u"S LIKE 'ab'", true},
      {u"S LIKE 'abc%'", true},
      {u"S LIKE 'a_c%'", false},
      {u"S LIKE 'ab_'", true},
      {u"S LIKE 'ab!_c%' ESCAPE '!'", true},
      {u"S LIKE 'ab!%c' ESCAPE '!'", true},
      {u"S LIKE 'ab!!c' ESCAPE '!'", true},
      {u"S LIKE '%'", false},
      {u"S LIKE ''", false},
      {u"S LIKE NULL", false},
      {u"S LIKE 'ab" + top + u"%'", true},
      {u"S LIKE 'ab" + top + top + u"%'", true},
      {u"S LIKE '" + top + u"%'", true},
      {u"S LIKE 'ab" + astral + u"%'", true},
      {u"S LIKE 'ab\uFFFD%'", true},
      {u"S LIKE 'aa" + top + u"%'", true},
      {u"S LIKE 'abcdefgh%'", true},
      {u"S LIKE 'abcdefghi%'", false},
      {u"S LIKE 'ab %'", true},
      {u"S LIKE ' ab%'", true},
      {u"S NOT LIKE 'ab%'", false},
      {u"S LIKE 'ABC%' IGNORE CASE", false},
      {u"S LIKE 'abc%' IGNORE CASE", false},
      {u"S LIKE 'AB_' IGNORE CASE", false},
      {u"S LIKE 'ab" + top + u"%' IGNORE CASE", false},
      {u"S LIKE 'ab\u03C2%' IGNORE CASE", false},
      {u"S LIKE 'AB\u03A3%' IGNORE CASE", false},
      {u"S LIKE 'ab\u00E9%' IGNORE CASE", false},
      {u"S LIKE 'ab\u00E9%'", true},
      {u"UPPER(S) LIKE 'AB%'", false},
      {u"S LIKE 'ab%' AND S LIKE '%c'", true},
      {u"S LIKE 'ab%' OR S LIKE 'b%'", false},
  };
  // A few answers of the scan itself, so that a fault shared by both
  // paths shows: the highest characters, a pair, case, blanks.
  const std::pair<std::u16string, TRows> pinned[] = {
      {u"S LIKE 'ab" + top + u"%'", {u"11", u"12", u"24"}},
      {u"S LIKE 'ab" + astral + u"%'", {u"13"}},
      {u"S LIKE 'ab'", {u"2"}},
      {u"S LIKE 'ABC%' IGNORE CASE", {u"3", u"4", u"5", u"6", u"18"}},
      {u"S LIKE 'ab!_c%' ESCAPE '!'", {u"7"}},
      {u"S LIKE ''", {u"1"}},
  };
  for (const auto& [condition, rows] : pinned)
    EXPECT_EQ(RunQuery(u"SELECT Id FROM XP WHERE " + condition + u" ORDER BY Id"), rows) << zdUtf16ToUtf8(condition);
  for (const TLike& c : cases) {
    const TRows expected = RunQuery(u"SELECT Id FROM XP WHERE " + c.Condition + u" ORDER BY Id");
    ASSERT_TRUE(expected.empty() || expected[0].rfind(u"error", 0) != 0) << zdUtf16ToUtf8(expected[0]);
    for (const char16_t* name : {u"X", u"XI"}) {
      const std::u16string query = u"SELECT Id FROM " + std::u16string(name) + u" WHERE " + c.Condition + u" ORDER BY Id";
      int32_t read = -1;
      EXPECT_EQ(RunQuery(query, {}, &read), expected) << zdUtf16ToUtf8(query);
      if (c.Narrow && name == std::u16string(u"X")) EXPECT_LT(read, count) << zdUtf16ToUtf8(query);
    }
  }

  // One statement prepared once per table, its pattern changed run after
  // run: each run reads the range of the value it was given.
  const char* patterns[] = {"ab%", "abc%", "a%", "", "%", "ab_", "abcdefghi%", "b%", "AB%", "ab", "ab%"};
  for (const char16_t* name : {u"X", u"XI"}) {
    std::vector<TRows> expected;
    for (const char* p : patterns) expected.push_back(RunQuery(u"SELECT Id FROM XP WHERE S LIKE :p ORDER BY Id", {p}));
    const std::u16string query = u"SELECT Id FROM " + std::u16string(name) + u" WHERE S LIKE :p ORDER BY Id";
    for (size_t i = 0; i < std::size(patterns); ++i)
      EXPECT_EQ(RunQuery(query, {patterns[i]}), expected[i]) << zdUtf16ToUtf8(name) << " " << patterns[i];
  }
}

// Wide text reaches U+FFFF and pairs beyond it; single-byte text ends at
// U+00FF.
TEST_F(LikeRangeTest, WideTextAgreesWithAFullScanForEveryPatternForm) {
  AgreesWithAFullScan(u"NVARCHAR(8)", u"\uFFFF", u"\U0010FFFF");
}

TEST_F(LikeRangeTest, SingleByteTextAgreesWithAFullScanForEveryPatternForm) {
  AgreesWithAFullScan(u"VARCHAR(8)", u"\u00FF", u"\u00FE");
}

}  // namespace
