// The script reader, the value formats and the runner against the engine.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include <unistd.h>

#include "tests/sqllogic/zdSqlLogicRunner.h"
#include "tests/sqllogic/zdSqlLogicScript.h"

using namespace zdslt;

// Checks the script reader, the value helpers and the runner. The reader tests pass literal
// scripts to ParseScript and compare the records or the exact error text, and the helper tests
// call the formatting, sorting and hashing functions directly. The last test joins the parts: it
// parses a script, runs it on an engine in a temporary folder and compares the reported failures
// with the two that the script provokes. That test alone needs the units started and a folder on
// disk.
TEST(SqlLogicScript, ReadsEveryKindOfRecord) {
  const std::string text =
      "# a comment\n"
      "statement ok\nCREATE TABLE t (a INTEGER,\n b VARCHAR(10))\n\n"
      "statement error No such table\nDROP TABLE nope\n\n"
      "hash-threshold 8\n\n"
      "skipif dorixdeze\nquery I\nSELECT 1\n----\n1\n\n"
      "onlyif dorixdeze\nquery IT rowsort lab\nSELECT a, b\nFROM t\n----\n1\nx\nNULL\n(empty)\n\n"
      "onlyif other\nquery T valuesort\nSELECT b FROM t\n----\n30 values hashing to 0123456789abcdef0123456789abcdef\n\n"
      "query I nosort\nSELECT a FROM t WHERE a > 9\n\n"
      "halt\n";
  std::vector<TRecord> records;
  std::string error;
  ASSERT_TRUE(ParseScript(text, records, error)) << error;
  // Skipped queries are records too, while the comment and the condition lines are not. The
  // assertion stops the test before an index below could go out of range.
  ASSERT_EQ(records.size(), 8u);
  EXPECT_EQ(records[0].Kind, TRecordKind::Statement);
  EXPECT_FALSE(records[0].ExpectError);
  EXPECT_EQ(records[0].Sql, "CREATE TABLE t (a INTEGER,\n b VARCHAR(10))");
  EXPECT_EQ(records[0].Line, 2);
  EXPECT_TRUE(records[1].ExpectError);
  EXPECT_EQ(records[1].ErrorText, "No such table");
  EXPECT_EQ(records[2].Kind, TRecordKind::HashThreshold);
  EXPECT_EQ(records[2].HashThreshold, 8);
  // The three conditions in turn: skipif with the own name skips, onlyif with the own name does
  // not, and onlyif with another name does.
  EXPECT_TRUE(records[3].Skipped);
  const TRecord& query = records[4];
  EXPECT_FALSE(query.Skipped);
  EXPECT_EQ(query.Types, "IT");
  EXPECT_EQ(query.Sort, TSortMode::RowSort);
  EXPECT_EQ(query.Label, "lab");
  EXPECT_EQ(query.Sql, "SELECT a, b\nFROM t");
  EXPECT_EQ(query.Expected, (std::vector<std::string>{"1", "x", "NULL", "(empty)"}));
  EXPECT_TRUE(records[5].Skipped);
  // The single line "30 values hashing to ..." is taken apart into count and hash instead of being
  // kept as an expected value.
  EXPECT_EQ(records[5].HashCount, 30);
  EXPECT_EQ(records[5].Hash, "0123456789abcdef0123456789abcdef");
  // This query has no "----", which must stay distinct from one that expects an empty result.
  EXPECT_FALSE(records[6].HasResult);
  EXPECT_EQ(records[7].Kind, TRecordKind::Halt);
}

// The common format lets a condition line carry a comment after "#".
TEST(SqlLogicScript, ConditionLinesMayCarryAComment) {
  std::vector<TRecord> records;
  std::string error;
  ASSERT_TRUE(ParseScript("skipif dorixdeze # no such type here\nquery I\nSELECT 1\n\n"
                          "onlyif other # another engine's answer\nquery I\nSELECT 2\n\n"
                          "onlyif dorixdeze #\nquery I\nSELECT 3\n",
                          records, error))
      << error;
  ASSERT_EQ(records.size(), 3u);
  EXPECT_TRUE(records[0].Skipped);
  EXPECT_TRUE(records[1].Skipped);
  // Its condition line ends in a bare "#", which counts as a comment as well.
  EXPECT_FALSE(records[2].Skipped);
  // A second word that is no comment is still an error.
  EXPECT_FALSE(ParseScript("skipif dorixdeze other\nquery I\nSELECT 1\n", records, error));
}

TEST(SqlLogicScript, MalformedRecordsNameTheirLine) {
  const struct {
    const char* Text;
    const char* Error;
  } cases[] = {
      {"statement maybe\nSELECT 1\n", "line 1: expected \"statement ok\" or \"statement error [text]\""},
      {"statement ok now\nSELECT 1\n", "line 1: expected \"statement ok\" or \"statement error [text]\""},
      {"\n\nquery X\nSELECT 1\n", "line 3: unknown column type in \"X\""},
      {"query I upsidedown\nSELECT 1\n", "line 1: unknown sort mode \"upsidedown\""},
      {"statement ok\n\n", "line 1: record without SQL text"},
      {"select 1\n", "line 1: unknown record \"select\""},
      {"hash-threshold many\n", "line 1: expected \"hash-threshold N\""},
      {"skipif\n", "line 1: expected \"skipif <engine>\""},
      {"bind a\nquery I\nSELECT :a\n", "line 1: expected \"bind <name> <integer>\""},
      {"bind a 1x\nquery I\nSELECT :a\n", "line 1: expected \"bind <name> <integer>\""},
      {"bind a 99999999999999999999\nquery I\nSELECT :a\n", "line 1: expected \"bind <name> <integer>\""},
      {"bind a-b 1\nquery I\nSELECT 1\n", "line 1: expected \"bind <name> <integer>\""},
      {"bind a 1\nbind A 2\nquery I\nSELECT :a\n", "line 2: parameter A is bound twice"},
      {"bind a 1\nhalt\n", "line 2: parameters bound to no statement or query"},
      {"query I\nSELECT 1\n\nbind a 1\n", "line 4: parameters bound to no statement or query"},
      {"bind a 1\nquery I\nSELECT :a OR :b\n", "line 2: parameter :b has no value"},
      {"bind a 1\nbind b 2\nstatement error\nDELETE FROM t WHERE a = :A\n",
       "line 3: bound parameter b is not in the text"},
  };
  for (const auto& c : cases) {
    // Fresh for each case, because ParseScript appends to the list it is given.
    std::vector<TRecord> records;
    std::string error;
    EXPECT_FALSE(ParseScript(c.Text, records, error)) << c.Text;
    EXPECT_EQ(error, c.Error) << c.Text;
  }
}

// Bound values go with the next record only; markers are found as the
// application's query component finds them.
TEST(SqlLogicScript, BindLinesGoWithTheNextRecord) {
  std::vector<TRecord> records;
  std::string error;
  // Bind and condition lines may be mixed ahead of a record. The value of Q is the smallest
  // int64_t: 19 digits after the sign, which passes both the length and the range test.
  ASSERT_TRUE(ParseScript("bind p 7\nbind Q -9223372036854775808\nskipif other\nquery I nosort\nSELECT :p, :Q\n\n"
                          "statement ok\nSELECT 1\n",
                          records, error))
      << error;
  ASSERT_EQ(records.size(), 2u);
  ASSERT_EQ(records[0].Params.size(), 2u);
  EXPECT_EQ(records[0].Params[0].Name, "p");
  EXPECT_EQ(records[0].Params[0].Value, 7);
  EXPECT_EQ(records[0].Params[1].Value, INT64_MIN);
  // Values left over from the first record would show up here.
  EXPECT_TRUE(records[1].Params.empty());

  // Covers repeated names, the three kinds of quoting, both kinds of comment, colons that start no
  // marker and a name beyond ASCII.
  const struct {
    const char* Sql;
    std::vector<std::string> Names;
  } cases[] = {
      {"Select * From t\r\nWhere (a=:a)", {"a"}},
      {":x+:y_2-:x", {"x", "y_2", "x"}},
      {"Where a = ':no' and \"b:no\" = [c:no] and d = 'it''s :no'", {}},
      {"-- :no\nWhere a=:yes /* :no */", {"yes"}},
      {"a::int, b:c, 12:30, :", {}},
      {"x = :été", {"été"}},
  };
  for (const auto& c : cases) EXPECT_EQ(ParamMarkers(c.Sql), c.Names) << c.Sql;
}

TEST(SqlLogicScript, ValuesPrintAsTheFormatSays) {
  TValue null;
  null.Null = true;
  TValue integer;
  integer.Integer = true;
  integer.Int = -42;
  TValue real;
  real.Real = true;
  real.Float = 2.0 / 3.0;
  TValue text;
  // The tab must become '@' while the two-byte letters stay as they are.
  text.Text = "été\tx";
  // With no flag set the value counts as text, here an empty one.
  TValue empty;
  EXPECT_EQ(FormatValue(null, 'I'), "NULL");
  EXPECT_EQ(FormatValue(integer, 'I'), "-42");
  EXPECT_EQ(FormatValue(integer, 'R'), "-42.000");
  EXPECT_EQ(FormatValue(real, 'R'), "0.667");
  EXPECT_EQ(FormatValue(real, 'I'), "0");
  EXPECT_EQ(FormatValue(text, 'T'), "été@x");
  EXPECT_EQ(FormatValue(empty, 'T'), "(empty)");
}

TEST(SqlLogicScript, SortsByRowOrByValueAndHashes) {
  // Three rows of two values: (b, 1), (a, 2), (a, 1). Row sorting keeps the pairs together and
  // lets the second column decide between the two rows with "a".
  std::vector<std::string> values = {"b", "1", "a", "2", "a", "1"};
  SortValues(values, 2, TSortMode::RowSort);
  EXPECT_EQ(values, (std::vector<std::string>{"a", "1", "a", "2", "b", "1"}));
  // Starts from the row-sorted list and ignores the rows; digits come before letters in byte
  // order.
  SortValues(values, 2, TSortMode::ValueSort);
  EXPECT_EQ(values, (std::vector<std::string>{"1", "1", "2", "a", "a", "b"}));
  // RFC 1321's vectors, then the values each followed by a line feed.
  EXPECT_EQ(Md5Hex(""), "d41d8cd98f00b204e9800998ecf8427e");
  EXPECT_EQ(Md5Hex("abc"), "900150983cd24fb0d6963f7d28e17f72");
  EXPECT_EQ(Md5Hex("12345678901234567890123456789012345678901234567890123456789012345678901234567890"),
            "57edf4a22be3c955ac49da2e2107b67a");
  EXPECT_EQ(HashValues({"a", "b"}), Md5Hex("a\nb\n"));
}

// The runner against the engine: statements that must succeed and fail,
// and a failing expectation reported with its script line.
TEST(SqlLogicRunner, RunsStatementsThroughTheServer) {
  StartUnits();
  // The process id keeps test processes that run at the same time out of each other's folder.
  const std::filesystem::path folder =
      std::filesystem::temp_directory_path() / ("zd-sqllogic-test-" + std::to_string(getpid()));
  std::filesystem::create_directories(folder);
  // Declared outside the block because the checks come after the clean-up.
  std::vector<std::string> failures;
  {
    std::vector<TRecord> records;
    std::string error;
    // The third record drops the table although an error is expected, which gives the first
    // failure, and the fourth then rightly finds it gone. The fifth expects a message about "u"
    // but gets one about "t", the second failure. In the query 3000000000 is beyond 32 bits and
    // comes before 5 because rows sort as text; HI also has to match :hi.
    ASSERT_TRUE(ParseScript("statement ok\nCREATE TABLE t (a INTEGER PRIMARY KEY)\n\n"
                            "statement error\nCREATE TABLE t (a INTEGER)\n\n"
                            "statement error\nDROP TABLE t\n\n"
                            "statement error No such table:\"t\"\nDROP TABLE t\n\n"
                            "statement error No such table:\"u\"\nDROP TABLE t\n\n"
                            // 16: a 32-bit and a 64-bit value.
                            "statement ok\nCREATE TABLE v (a BIGINT)\n\n"
                            "statement ok\nINSERT INTO v VALUES (5), (3000000000)\n\n"
                            "bind lo 4\nbind HI 3000000000\nquery I rowsort\n"
                            "SELECT a FROM v\nWHERE a > :lo AND a <= :hi\n"
                            "----\n3000000000\n5\n",
                            records, error))
        << error;
    // Lives inside the block so that it is destroyed before the folder is removed and the units
    // are stopped.
    TRunner runner(folder.string());
    runner.Run("s.test", records, failures);
  }
  std::filesystem::remove_all(folder);
  StopUnits();
  std::string all;
  for (const std::string& failure : failures) all += failure + "\n";
  // A further failure would mean that one of the other records went wrong; the joined list then
  // shows which.
  ASSERT_EQ(failures.size(), 2u) << all;
  EXPECT_EQ(failures[0], "s.test:7: statement succeeded but should have failed\n  DROP TABLE t");
  // rfind from position 0 tests for a prefix, so the engine's own message behind "got: " is left
  // open.
  EXPECT_EQ(failures[1].rfind("s.test:13: expected an error with \"No such table:\"u\"\", got: ", 0), 0u) << all;
}
