/*
 * Runs SQL texts through zdSQLRecognize and checks what comes back: acceptance, message, choice
 * codes, failed token, peak of frames and work count. The tables kAccepted and kRefused feed the
 * plain acceptance and refusal tests, and then again the test of the first-token checks, so a text
 * added to either table is covered by both. Two tests run the same text twice, once with a
 * shortcut switched off by an optional argument, and demand equal results for no more work. Limits
 * on nesting and on join clauses are tested on both sides of the boundary, with texts built by
 * repetition. The tests share only constant data and can run in any order.
 */
#include "engine/sql/language/zdSQLParse.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "tests/engine/sql/language/zdSQLTestTexts.h"

namespace {

// Puts aDepth copies of aOpen before aInner and as many of aClose after it; depth 0 gives aInner
// alone. Nothing is added between the pieces, so callers put the blanks into them: depth 2 with "(
// ", "a = 1" and " )" gives "( ( a = 1 ) )".
std::u16string Nest(int aDepth, std::u16string_view aOpen, std::u16string_view aInner, std::u16string_view aClose) {
  std::u16string text;
  for (int i = 0; i < aDepth; ++i) text += aOpen;
  text += aInner;
  for (int i = 0; i < aDepth; ++i) text += aClose;
  return text;
}

// Texts the grammar accepts: scripts, and what its ordered, final choices
// make of the tricky ones.
const char16_t* const kAccepted[] = {
    // Scripts and options.
    u"", u";", u"; ; SELECT a FROM t ; ;", u"#L + #T 30 SELECT a FROM t", u"#L +",
    u"#OPT :: GROUPNAME :: ITEMNAME = 'on'", u"#OPT :: GROUPNAME :: ITEMNAME", u"#F \"x\" - #V - LEAVE",
    u"#B + #I - #S + SELECT a FROM t ; #B - SELECT b FROM u", u"LEAVE", u"RETURN 1", u"SET PASSWORDS 'a'",
    u"p ( 1 , 2 )", u"CALL p ( 1 , 2 )", u"p ( )", u"CALL p ( )", u"t1 CROSS JOIN t2", u"ENABLE TRIGGER ALL",
    u"DISABLE PROCEDURE p", u"BEGIN DECLARE x INTEGER ; SET x = 1 ; END", u"BEGIN NOT ATOMIC LEAVE ; END",
    u"BEGIN ATOMIC LEAVE ; END", u"SELECT name , type FROM name",
    // Queries.
    u"SELECT 1 FROM t", u"SELECT TOP 10 a FROM t", u"SELECT TOP 10 PERCENT a FROM t", u"SELECT TOP 5 , 20 a FROM t",
    u"SELECT TOP :n a FROM t", u"SELECT TOP ( ? + 1 ) a FROM t", u"SELECT TOP 2 + 1 a FROM t", u"SELECT t.* FROM t",
    u"SELECT a FROM t ORDER BY 2 DESC NULLS LAST", u"SELECT a = 1 AS flag FROM t",
    u"SELECT * FROM a LEFT OUTER JOIN b ON a.x = b.x RIGHT JOIN c USING ( y )", u"SELECT * FROM a JOIN b",
    u"SELECT * FROM TABLE ( f ( 1 ) ) x", u"SELECT * FROM t1 , ( SELECT b FROM t2 ) AS s ( c )",
    u"SELECT a FROM t UNION ALL SELECT b FROM u INTERSECT SELECT c FROM v",
    u"SELECT a INTO db.r FROM t WHERE a > 1 GROUP BY a COLLATE 'x' IGNORE WIDTH HAVING COUNT ( * ) > 1 "
    u"ORDER BY a COLLATE 'x' IGNORE SYMBOLS IGNORE CASE DESC",
    // Conditions and values.
    u"SELECT a FROM t WHERE a BETWEEN 1 AND 2 AND b = 3", u"SELECT a FROM t WHERE NOT a = 1",
    u"SELECT a FROM t WHERE a IS NOT NULL AND a NOT BETWEEN 1 AND 2 AND a NOT IN ( 1 , 2 ) AND a NOT LIKE 'x'",
    u"SELECT a FROM t WHERE UNIQUE ( SELECT b FROM u UNION SELECT c FROM v )", u"SELECT a % 2 FROM t",
    u"SELECT COUNT ( * ) FROM t", u"SELECT MAX ( ALL a ) FROM t", u"SELECT UPPER ( a ) FROM t",
    u"SELECT X 'FF' , N 'abc' 'def' , U & 'abc' UESCAPE '!' FROM t", u"SELECT X FROM t",
    u"SELECT INTERVAL - '1' DAY TO HOUR FROM t", u"SELECT INTERVAL ? DAY FROM t",
    u"SELECT CAST ( NULL AS INTEGER ) FROM t", u"SELECT CASE WHEN a = 1 THEN NULL END FROM t",
    u"SELECT CASE WHEN a = 1 THEN 1 + NULL END FROM t", u"SELECT - ( - 1 ) FROM t",
    u"SELECT SUBSTRING ( a FROM 1 FOR 2 ) , TRIM ( ) , SYSTEM_ROW# FROM t",
    u"SELECT a FROM t WHERE CONTAINS ( c , ) OR CONTAINS ( c , NOT STARTS WITH 'x' AND 'y' OR 'z' )",
    // Data definition.
    u"CREATE TABLE t ( a INTEGER NOT NULL , b VARCHAR ( 20 ) , PRIMARY KEY ( a ) )",
    u"CREATE TABLE t ( a INTEGER DEFAULT - 5 )", u"CREATE TABLE t DESCRIPTION 'x' BLOCK SIZE 4096 ( a INTEGER )",
    u"CREATE TABLE t ( a INTEGER CONSTRAINT fk REFERENCES u ( b ) ON DELETE CASCADE )",
    u"CREATE TABLE t2 AS ( SELECT a FROM t ) WITH NO DATA", u"ALTER TABLE t RENAME TO u RESTRICT",
    u"ALTER TABLE t DROP COLUMN IF EXISTS c", u"DROP INDEX t . i",
    u"CREATE INDEX i ON t ( a DESC NULLS LAST , b COLLATE 'x' IGNORE CASE )", u"CREATE TABLE t ( a BLOB ( 100 ) )",
    u"CREATE TABLE t ( a NCHAR LARGE OBJECT , b NATIONAL CHARACTER LARGE OBJECT ( 10 ) , c NCHAR VARYING ( 5 ) )",
    u"CREATE GLOBAL TEMPORARY TABLE \"###t\" ( a TEXT CHARACTER SET 'utf8' COLLATE 'fr' IGNORE KANA TYPE )",
    // Data manipulation and procedural statements.
    u"INSERT INTO t DEFAULT VALUES", u"INSERT INTO t ( a , b ) VALUES ( 1 , DEFAULT ) , ( 2 , NULL )",
    u"INSERT INTO t SELECT a FROM u", u"INSERT INTO t ( SELECT a FROM u )",
    u"UPDATE t SET a = DEFAULT , b = b + 1 WHERE c = 1", u"DELETE FROM t x WHERE x.a = 1",
    u"CREATE FUNCTION f ( a AS INTEGER ) RETURNS INTEGER RETURN a + 1", u"CREATE PROCEDURE p ( OUT a INTEGER ) SET a = 1",
    u"CREATE PROCEDURE p ( ) BEGIN SET x = 1 ; END",
    u"CREATE TRIGGER tr AFTER INSERT , UPDATE OF a , b , DELETE ON t REFERENCING OLD ROW AS o NEW AS n "
    u"FOR EACH ROW WHEN ( n.a > 0 ) SET x = 1",
    u"IF a = 1 THEN SET x = 1 ; ELSEIF a = 2 THEN SET x = 2 ; ELSE SET x = 3 ; END IF",
    u"WHILE x < 10 DO SET x = x + 1 ; END WHILE", u"REPEAT SET x = x + 1 ; UNTIL x > 10 END REPEAT",
    u"DECLARE a , b INTEGER DEFAULT 0", u"DECLARE c CURSOR FOR SELECT a FROM t", u"FETCH FROM c INTO a , b",
    u"FETCH ABSOLUTE 5 FROM c INTO a", u"TRY SELECT a FROM t ; CATCH TRUE END", u"RETURN", u"RETURN ( SELECT a FROM t )",
    u"RETURN SELECT a FROM t UNION SELECT b FROM u", u"SET x = 1 + NULL",
};

const char16_t* const kRefused[] = {
    u"SELECT a FROM t ; #L + SELECT b FROM u", u"#B + ;", u"#OPT :: \"G\" :: I", u"BEGIN SET x = 1 END", u"BEGIN END",
    u"SELECT date FROM t", u"SELECT 1", u"SELECT TOP 5 , a FROM t", u"SELECT TOP ? + 1 a FROM t",
    u"SELECT a FROM t ORDER BY a + 1", u"SELECT a FROM t GROUP BY a + 1", u"SELECT * FROM TABLE ( f ( 1 ) )",
    u"SELECT a FROM t UNION a JOIN b", u"SELECT a FROM t UNION ( a JOIN b )", u"SELECT a FROM t WHERE a NOT = 1",
    u"SELECT a FROM t WHERE a NOT IS NULL", u"SELECT a FROM t WHERE a NOT MATCH ( SELECT b FROM u )",
    u"SELECT a FROM t WHERE a IN ( SELECT b FROM u UNION SELECT c FROM v )",
    u"SELECT a FROM t WHERE EXISTS ( SELECT b FROM u UNION SELECT c FROM v )", u"SELECT COUNT ( DISTINCT * ) FROM t",
    u"SELECT LEFT ( a , 2 ) FROM t", u"SELECT a FROM t WHERE ( a , b ) = ( 1 , 2 )",
    u"SELECT CASE WHEN a = 1 THEN NULL + 1 END FROM t", u"SELECT CAST ( NULL + 1 AS INTEGER ) FROM t",
    u"SELECT a FROM t WHERE a = b = c", u"SELECT SUBSTRING ( a , 1 , 2 ) FROM t", u"SELECT - - 1 FROM t",
    u"SELECT + 1 FROM t", u"CREATE TABLE t ( a INTEGER DEFAULT 1 + 1 )",
    u"CREATE TABLE t ( a INTEGER NOT NULL DEFAULT 0 )", u"CREATE TABLE t BLOCKSIZE 4096 DESCRIPTION 'x' ( a INTEGER )",
    u"CREATE TABLE t2 AS ( SELECT a FROM t )", u"ALTER TABLE t RENAME TO u", u"ALTER TABLE t ADD c INTEGER , ADD d INTEGER",
    u"ALTER TABLE t DROP IF EXISTS c", u"DROP INDEX i", u"CREATE TABLE t ( a BYTEARRAY )",
    u"CREATE FUNCTION f ( IN a INTEGER ) RETURNS INTEGER RETURN a", u"DELETE t",
    u"IF a = 1 THEN SET x = 1 ELSEIF a = 2 THEN SET x = 2 ; END IF", u"DECLARE \"a\" INTEGER", u"CALL p",
    u"INSERT INTO t VALUES ( NULL || 'x' )", u"UPDATE t SET a = NULL || 'x'", u"SET x = NULL + 1",
};

TEST(zdSQLRecognize, AcceptsTheLanguage) {
  for (const char16_t* text : kAccepted) {
    const auto r = zdSQLRecognize(text);
    EXPECT_TRUE(r.Accepted) << zdUtf16ToUtf8(text) << ": " << zdUtf16ToUtf8(r.Message);
    // Failures of alternatives tried on the way must not leak into the result of an accepted text.
    EXPECT_EQ(r.Message, u"");
  }
}

TEST(zdSQLRecognize, RefusesWhatItsChoicesExclude) {
  for (const char16_t* text : kRefused) {
    const auto r = zdSQLRecognize(text);
    EXPECT_FALSE(r.Accepted) << zdUtf16ToUtf8(text);
    // rfind with start 0 can match only at the very beginning, so this is a test for a prefix; the
    // position and the expected tokens after it are left open.
    EXPECT_EQ(r.Message.rfind(u"Syntax error at line 1 pos ", 0), 0u) << zdUtf16ToUtf8(r.Message);
    // A refused text hands out no codes, so a reader can never take those of a half-finished parse
    // for a result.
    EXPECT_TRUE(r.Codes.empty());
  }
}

TEST(zdSQLRecognize, EveryApplicationQueryAndAGeneratedScript) {
  for (const std::u16string& text : zd_test::ApplicationStatements()) {
    const auto r = zdSQLRecognize(text);
    EXPECT_TRUE(r.Accepted) << zdUtf16ToUtf8(text) << ": " << zdUtf16ToUtf8(r.Message);
    // As a record filter is parsed: the condition inside a fixed SELECT.
    const size_t where = text.find(u"Where ");
    // The search respects case, so a text without exactly "Where " gets only the check above.
    if (where == std::u16string::npos) continue;
    // 6 is the length of "Where ". All that follows the first match is kept, including clauses
    // after the condition, and the added ";" is accepted because a script may end with an empty
    // statement.
    const std::u16string filter = u"SELECT * FROM x WHERE " + text.substr(where + 6) + u";";
    EXPECT_TRUE(zdSQLRecognize(filter).Accepted) << zdUtf16ToUtf8(filter);
  }
  const auto script = zdSQLRecognize(zd_test::GeneratedScript(20000));
  EXPECT_TRUE(script.Accepted) << zdUtf16ToUtf8(script.Message);
}

TEST(zdSQLRecognize, Messages) {
  // FORM is no keyword, so it is read as a name for the column a. The parse gets stuck only at t,
  // the 15th character, and the message names that token and not the misspelt word.
  EXPECT_EQ(zdSQLRecognize(u"SELECT a FORM t").Message, u"Syntax error at line 1 pos 15: ',', FROM or INTO expected: t");
  // The failure is at the end token, right behind the 12 characters of the second line, hence pos
  // 13. That token has no text, so the message ends in "expected: " with nothing after it. The
  // list holds every token that can start a condition, so a grammar change that adds such a token
  // must extend it here.
  EXPECT_EQ(zdSQLRecognize(u"SELECT a\nFROM t WHERE").Message,
            u"Syntax error at line 2 pos 13: '-', ':', '?', '(', 'N', 'U', 'X', <bracketed_binary_string_literal>, "
            u"<character_string_literal>, <float_literal>, <identifier>, <quoted_name>, <quoted_temp_name>, "
            u"<unsigned_integer_literal>, AVG, CASE, CAST, CHAR_LENGTH, CHARACTER_LENGTH, COALESCE, CONTAINS, COUNT, "
            u"DATE, EXISTS, EXTRACT, FALSE, GUID, INTERVAL, LIST, MAX, MED, MIN, NOT, NULL, NULLIF, OCTET_LENGTH, "
            u"POSITION, STD, SUBSTRING, SUM, SYSTEM_ROW#, TIME, TIMESTAMP, TRIM, TRUE, UNIQUE or UNKNOWN expected: ");
  // An invalid token has its own form of message, without a list of expected tokens.
  EXPECT_EQ(zdSQLRecognize(u"SELECT a | b FROM t").Message, u"Invalid token: error at line 1 pos 9");
  // Token indexes count from 0: DELETE is 0, and t stands where FROM is required.
  EXPECT_EQ(zdSQLRecognize(u"DELETE t").FailedTokenIndex, 1);
}

// The choice codes of the contract the compile pass reads: alternatives
// their index, options 1 or 0, repetitions 1 per item and 0, lists 1 X
// (2 S 1 X)* 0 0, optional lists a single 0 when empty.
TEST(zdSQLRecognize, ChoiceCodes) {
  // The codes of "; ;" show the list form: 0 for no leading options, 1 0 for the first, empty
  // statement, 2 1 0 for each ";" with the empty statement behind it, 0 0 for the end of the list,
  // and a last 0. Whole vectors are compared, so one more option in an enclosing production
  // changes every case.
  const std::pair<const char16_t*, std::vector<int32_t>> cases[] = {
      {u"", {0, 1, 0, 0, 0, 0}},
      {u"LEAVE", {0, 1, 1, 0, 12, 0, 0, 0}},
      {u"; ;", {0, 1, 0, 2, 1, 0, 2, 1, 0, 0, 0, 0}},
      {u"#L + LEAVE", {1, 0, 0, 0, 1, 1, 0, 12, 0, 0, 0}},
      {u"CALL p ( )", {0, 1, 1, 0, 17, 0, 0, 0, 0, 0, 0}},
  };
  for (const auto& [text, codes] : cases) EXPECT_EQ(zdSQLRecognize(text).Codes, codes) << zdUtf16ToUtf8(text);
  // An integer as a value: value_expression (list) 1, term (list) 1, factor:
  // no minus 0, a literal 0, the integer 1; then the ends of both lists.
  const std::vector<int32_t> integer = {1, 1, 0, 0, 1, 0, 0, 0, 0};
  // Starts like the codes of "CALL p ( )" up to the argument list; there the 1 of a first item
  // replaces the single 0 of an empty list.
  std::vector<int32_t> call = {0, 1, 1, 0, 17, 0, 0, 1};
  call.insert(call.end(), integer.begin(), integer.end());
  // 2 says that a separator follows and 1 opens the next item; the comma itself writes no code.
  call.insert(call.end(), {2, 1});
  call.insert(call.end(), integer.begin(), integer.end());
  // The first two zeros end the argument list, the other three are the same that close "CALL p (
  // )".
  call.insert(call.end(), {0, 0, 0, 0, 0});
  EXPECT_EQ(zdSQLRecognize(u"CALL p ( 1 , 2 )").Codes, call);
  // X 'FF' is a binary literal (alternative 0, then its one string), the
  // bracketed form alternative 1; all codes around them agree.
  const auto x = zdSQLRecognize(u"SELECT X 'FF' FROM t").Codes;
  const auto bracketed = zdSQLRecognize(u"SELECT [FF] FROM t").Codes;
  // The X form writes 0 1 0 where the bracketed form writes a single 1, so it is longer by two.
  ASSERT_EQ(x.size(), bracketed.size() + 2);
  // Stops at the code of the literal's alternative, the first place where the two differ.
  size_t at = 0;
  while (x[at] == bracketed[at]) ++at;
  // 0 is the alternative; 1 and 0 are a repetition with one string and its end.
  EXPECT_EQ(std::vector<int32_t>(x.begin() + at, x.begin() + at + 3), (std::vector<int32_t>{0, 1, 0}));
  EXPECT_EQ(bracketed[at], 1);
  EXPECT_TRUE(std::equal(x.begin() + at + 3, x.end(), bracketed.begin() + at + 1));
}

// The frames the constructs hold set the nesting limits: 21 for a plain
// SELECT, 11 more per pair of parentheses around a condition, 4 more per
// BEGIN ... END; beyond 350 the parse fails and says that the text is
// nested too deeply, at the token it had reached.
TEST(zdSQLRecognize, NestingLimits) {
  // An exact count on purpose: a production that holds one frame more or less shifts the nesting
  // limits tested below.
  EXPECT_EQ(zdSQLRecognize(u"SELECT * FROM t").PeakFrames, 21);
  auto where = [](int aDepth) { return zdSQLRecognize(u"SELECT a FROM t WHERE " + Nest(aDepth, u"( ", u"a = 1", u" )")); };
  // Subtracting two depths cancels the frames of the SELECT around the condition and leaves the
  // cost of one pair.
  EXPECT_EQ(where(2).PeakFrames - where(1).PeakFrames, 11);
  EXPECT_TRUE(where(29).Accepted);
  const auto tooDeep = where(30);
  EXPECT_FALSE(tooDeep.Accepted);
  // The "a" inside the 30th pair of parentheses: 23 + 2 * 30.
  EXPECT_EQ(tooDeep.Message, u"Statement is nested too deeply at line 1 pos 83");

  auto blocks = [](int aDepth) {
    std::u16string text = Nest(aDepth, u"BEGIN ", u"LEAVE ; ", u"END ; ");
    return zdSQLRecognize(text.substr(0, text.size() - 2));  // no ";" after the outermost END
  };
  // One block costs 4 frames, so with the 348 below, depth d needs 12 + 4 * d: 84 blocks take 348
  // of the 350 frames, and 85 would take 352.
  EXPECT_EQ(blocks(2).PeakFrames - blocks(1).PeakFrames, 4);
  const auto deepest = blocks(84);
  EXPECT_TRUE(deepest.Accepted);
  EXPECT_EQ(deepest.PeakFrames, 348);
  const auto tooManyBlocks = blocks(85);
  EXPECT_FALSE(tooManyBlocks.Accepted);
  EXPECT_EQ(tooManyBlocks.Message.rfind(u"Statement is nested too deeply at line 1 pos ", 0), 0u);
}

// Nested parenthesised joins once cost 2^depth; kept per token index they
// cost a constant per token, with the same codes and messages as reading
// every production again.
TEST(zdSQLRecognize, NestedTableExpressionsInLinearWork) {
  // At a cost of 2^60 this parse would never end, so the test also guards against a return of the
  // doubling by not finishing.
  const auto deep = zdSQLRecognize(u"SELECT * FROM " + Nest(60, u"( ", u"a JOIN b", u" )"));
  EXPECT_TRUE(deep.Accepted);
  // Allows 300 units of work per level. The bound is loose, since only the growth with depth
  // matters here, not the exact count.
  EXPECT_LT(deep.WorkDone, 60 * 300);
  // Depths stay at 10 or below because each text is also parsed without kept results, where the
  // work doubles per level. Two texts break off after JOIN or WHERE, so that failures behind a
  // nested part are compared too.
  const std::u16string texts[] = {
      u"SELECT * FROM " + Nest(10, u"( ", u"a JOIN b", u" )"),
      Nest(10, u"( ", u"a JOIN b", u" ) x"),
      u"SELECT * FROM " + Nest(8, u"( ", u"a JOIN b", u" )") + u" JOIN",
      u"INSERT INTO t " + Nest(10, u"( ", u"SELECT a FROM t UNION SELECT b FROM u", u" )"),
      u"SELECT * FROM " + Nest(9, u"( ( SELECT a FROM t ) x JOIN ", u"b", u" )") + u" WHERE",
  };
  for (const std::u16string& text : texts) {
    // The second argument, false, switches off the keeping of results per token index.
    const auto kept = zdSQLRecognize(text), again = zdSQLRecognize(text, false);
    EXPECT_EQ(kept.Accepted, again.Accepted) << zdUtf16ToUtf8(text);
    EXPECT_EQ(kept.Codes, again.Codes) << zdUtf16ToUtf8(text);
    EXPECT_EQ(kept.Message, again.Message) << zdUtf16ToUtf8(text);
    // Reusing a kept result must still count the frames that reading it again would have used;
    // otherwise the nesting limit would depend on the shortcut.
    EXPECT_EQ(kept.PeakFrames, again.PeakFrames) << zdUtf16ToUtf8(text);
    EXPECT_LE(kept.WorkDone, again.WorkDone) << zdUtf16ToUtf8(text);
  }
  const std::u16string twelve = u"SELECT * FROM " + Nest(12, u"( ", u"a JOIN b", u" )");
  // Shows that the switch really has an effect; without it the comparisons above could pass with
  // both runs doing the same.
  EXPECT_GT(zdSQLRecognize(twelve, false).WorkDone, 100 * zdSQLRecognize(twelve).WorkDone);
}

// Alternatives that share their first tokens, and texts that fail right
// after them: a construct entered only at one of its first tokens must give
// what entering every construct gives (acceptance, codes, message, failed
// token, peak of frames), for each text and each of its token prefixes.
TEST(zdSQLRecognize, FirstTokenChecksChangeNothingButTheWork) {
  std::vector<std::u16string> texts = {
      // A statement's alternatives that start with a name or "(".
      u"p ( 1 )", u"p . q ( 1 )", u"t1 JOIN t2 ON t1.a = t2.a", u"( SELECT a FROM t ) x JOIN u",
      u"( SELECT a FROM t )", u"( ( SELECT a FROM t ) UNION SELECT b FROM u )", u"TABLE ( f ( 1 ) )",
      // SET, CREATE, DROP, ALTER and DECLARE forms.
      u"SET PASSWORDS ADD 'a' , 'b'", u"SET x = NULL", u"SET x . y = DEFAULT", u"DROP ROUTINE IF EXISTS r",
      u"CREATE TABLE t ( a NATIONAL CHAR VARYING ( 4 ) , b NATIONAL CHARACTER LARGE OBJECT , c CHAR LARGE OBJECT )",
      u"CREATE UNIQUE INDEX i ON t ( a )", u"CREATE INDEX i ON t ( a )", u"ALTER TABLE t ALTER a SET DEFAULT 1",
      u"ALTER TABLE t ALTER COLUMN a DROP CONSTRAINT NOT NULL", u"DECLARE c CURSOR FOR SELECT a FROM t",
      // Values and conditions whose alternatives share their first token.
      u"SELECT N 'a' , X 'FF' , U & 'b' , DATE '2020-01-01' , INTERVAL '1' DAY , - 1 FROM t",
      u"SELECT COUNT ( * ) , COUNT ( DISTINCT a ) , MIN ( a ) , CAST ( a AS NCHAR ( 3 ) ) FROM t",
      u"SELECT CASE a WHEN 1 THEN 2 ELSE NULL END , CASE WHEN a = 1 THEN 2 END FROM t",
      u"SELECT a FROM t WHERE a NOT IN ( 1 , 2 ) AND b = ANY ( SELECT c FROM u ) OR ( a > 1 )",
      u"SELECT a FROM t WHERE ( SELECT b FROM u ) = 1 AND a IS NOT UNKNOWN AND EXISTS ( SELECT c FROM v )",
      u"SELECT a FROM ( t JOIN u ON t.a = u.a ) JOIN v USING ( a ) ORDER BY a , 2 DESC NULLS ONLY",
      u"BEGIN IF a THEN LEAVE ; END IF ; TRY SET x = 1 ; CATCH TRUE SET x = 2 ; END ; END",
      u"CREATE FUNCTION f ( ) RETURNS TABLE RETURN ( ( SELECT a FROM t ) )",
  };
  for (const char16_t* text : kAccepted) texts.emplace_back(text);
  for (const char16_t* text : kRefused) texts.emplace_back(text);
  // Parses aText with and without the first-token checks, keeping results per token index in both
  // runs, so that only the checks differ. Returns true when they saved work, which is not required
  // of every text.
  auto compare = [](const std::u16string& aText) {
    const auto checked = zdSQLRecognize(aText), entered = zdSQLRecognize(aText, true, false);
    EXPECT_EQ(checked.Accepted, entered.Accepted) << zdUtf16ToUtf8(aText);
    EXPECT_EQ(checked.Codes, entered.Codes) << zdUtf16ToUtf8(aText);
    EXPECT_EQ(checked.Message, entered.Message) << zdUtf16ToUtf8(aText);
    EXPECT_EQ(checked.FailedTokenIndex, entered.FailedTokenIndex) << zdUtf16ToUtf8(aText);
    EXPECT_EQ(checked.PeakFrames, entered.PeakFrames) << zdUtf16ToUtf8(aText);
    EXPECT_LE(checked.WorkDone, entered.WorkDone) << zdUtf16ToUtf8(aText);
    return checked.WorkDone < entered.WorkDone;
  };
  bool saved = false;
  for (const std::u16string& text : texts) {
    // compare stands on the left of || so that it runs for every text; the other way round, the
    // first saving would skip all later comparisons.
    saved = compare(text) || saved;
    // Cuts the text before each blank, which makes it end in the middle of a construct: "DROP
    // INDEX i" also gives "DROP" and "DROP INDEX". The savings of prefixes are not counted.
    for (size_t blank = text.find(u' '); blank != std::u16string::npos; blank = text.find(u' ', blank + 1))
      compare(text.substr(0, blank));
  }
  // Equal results alone would also hold if the checks did nothing, so at least one whole text must
  // have cost less.
  EXPECT_TRUE(saved);
  // At the frame limit a construct that would run out of frames is entered,
  // so the text still fails as nested too deeply, at the same token.
  for (int depth : {28, 29, 30, 31}) {
    // The depths lie on both sides of the limit: with "a = 1" inside, 29 pairs fit and 30 do not.
    compare(u"SELECT a FROM t WHERE " + Nest(depth, u"( ", u"a = 1", u" )"));
    compare(u"SELECT a FROM t WHERE " + Nest(depth, u"( ", u"- a", u" )"));
  }
  for (int depth : {83, 84, 85}) compare(Nest(depth, u"BEGIN ", u"SET x = 1 ; ", u"END ; ") + u"LEAVE");
  for (const std::u16string& text : zd_test::ApplicationStatements()) compare(text);
}

// A joined table takes at most 4096 join clauses.
TEST(zdSQLRecognize, JoinClausesAreBounded) {
  // JOIN needs no ON or USING here, so each clause is just " JOIN t", 7 characters.
  auto joins = [](int aCount) {
    std::u16string text = u"SELECT * FROM t";
    for (int i = 0; i < aCount; ++i) text += u" JOIN t";
    return zdSQLRecognize(text);
  };
  EXPECT_TRUE(joins(4096).Accepted);
  const auto over = joins(4097);
  EXPECT_FALSE(over.Accepted);
  // The message points at the first JOIN too many. "SELECT * FROM t" has 15 characters, so the
  // first JOIN starts at pos 17 and each further one 7 later; 4096 clauses on, that is 17 + 28672
  // = 28689. The reason stands where other syntax errors list the expected tokens.
  EXPECT_EQ(over.Message,
            u"Syntax error at line 1 pos " + zdUtf8ToUtf16(std::to_string(17 + 7 * 4096)) +
                u": A joined table takes at most 4096 join clauses");
}

}  // namespace
