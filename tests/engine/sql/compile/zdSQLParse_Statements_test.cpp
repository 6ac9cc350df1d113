// The compile pass for data definition, data manipulation and procedural
// statements: the nodes and fields each statement gives, the merging of
// INSERTs, the statement errors and the secret tokens.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/sql/compile/zdSQLParse_Compile.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/statements/zdsqlDataManip.h"
#include "engine/sql/statements/zdsqlStatements.h"

namespace {

// Fixture for the whole suite. A test hands script text to Prepare and reads the node tree under
// Root, or hands it to Failure and compares the error message. No database, table or file is set
// up, so the names in the scripts stand for nothing real: what is tested is how the text is taken
// apart, not whether a table or column exists.
class StatementCompileTest : public ::testing::Test {
 protected:
  // gtest builds a new fixture for each test, so the units start and stop around every test body.
  // Results held in locals of a body are destroyed before TearDown runs, so no tree outlives the
  // units it was built with.
  void SetUp() override { zdStartupUnits(zdSqlUnits()); }
  void TearDown() override { zdShutdownUnits(zdSqlUnits()); }

  // Makes its own u16string from the view, so callers can pass literals or temporary
  // concatenations. Errors leave as exceptions; a test that expects one goes through Failure
  // instead.
  static TzdSqlPreparedText Prepare(std::u16string_view aText) {
    return zdSqlPrepareText(std::u16string(aText), TzdSqlPrepareSite::Statement);
  }
  // The message aText fails with (empty when it compiles).
  static std::u16string Failure(std::u16string_view aText) {
    // Only EzdBaseException is turned into text. Anything else thrown here goes on to gtest and
    // fails the test, so an unexpected kind of error can't pass for an expected message.
    try {
      // The result is dropped at once, so a passing call also builds and destroys the whole tree
      // of the script.
      Prepare(aText);
    } catch (const EzdBaseException& e) {
      return e.GetErrorString();
    }
    return {};
  }
};

// A null token gives "<nil>" rather than a crash, so an EXPECT_EQ on an optional name prints a
// readable mismatch. Quotes of a string literal are part of the token's text, which is why tests
// expect "'d'" for literals but "t" for names.
std::string Text(PTokenRecord aToken) { return aToken != nullptr ? zdUtf16ToUtf8(TokenStr(aToken)) : "<nil>"; }
std::string Utf8(const std::u16string& aText) { return zdUtf16ToUtf8(aText); }

// The only statement of a prepared script, as T.
template <class T>
T* Only(const TzdSqlPreparedText& aPrepared) {
  // gtest's ASSERT macros need a function returning void, so this one records failures with EXPECT
  // and returns nullptr. The caller has to check the result with its own ASSERT before reading
  // fields. The early return also keeps GetStatement(0) from being called on an empty script.
  EXPECT_EQ(aPrepared.Root->GetStatementCount(), 1);
  if (aPrepared.Root->GetStatementCount() < 1) return nullptr;
  auto* node = dynamic_cast<T*>(aPrepared.Root->GetStatement(0));
  // A wrong node type prints the class that was really built, which tells a grammar change from a
  // plain failure. The streamed text is evaluated only when the check fails.
  EXPECT_NE(node, nullptr) << Utf8(aPrepared.Root->GetStatement(0)->ClassName());
  // The pointer refers to a node in aPrepared's tree and passes no ownership. Callers therefore
  // keep the prepared text in a named local for as long as they use the node.
  return node;
}

// ---------------------------------------------------------------------------
// Data types, column definitions and constraints

TEST_F(StatementCompileTest, DataTypesGiveTheirValues) {
  struct TCase {
    const char16_t* Type;
    TzdFieldType FieldType;
    int32_t Size, Decimals, IncStart, IncStep;
  };
  // The columns follow TCase: type, size, decimals, then start and step. Character types without a
  // length get size 1. Fixed-length ones carry 1 in the decimals and varying ones 0, so CHAR(10)
  // gives 10, 1 but CHAR VARYING(10) gives 10, 0. FLOAT(7) puts its number in the decimals and
  // leaves the size 0, and the lengths of TEXT(100) and NATIONAL CHARACTER LARGE OBJECT(9) are
  // accepted but leave no trace. Start and step are 1, 1 unless AUTOINC names others.
  const TCase cases[] = {
      {u"VARCHAR", zdtNullString, 1, 0, 1, 1},
      {u"CHAR(10)", zdtNullString, 10, 1, 1, 1},
      {u"CHAR VARYING(10)", zdtNullString, 10, 0, 1, 1},
      {u"CHARACTER", zdtNullString, 1, 1, 1, 1},
      {u"NULLSTRING(5)", zdtNullString, 5, 0, 1, 1},
      {u"SHORTSTRING", zdtShortString, 1, 0, 1, 1},
      {u"DECIMAL", zdtBCD, 16, 0, 1, 1},
      {u"DECIMAL(10, 2)", zdtBCD, 10, 2, 1, 1},
      {u"MONEY", zdtCurrency, 16, 4, 1, 1},
      {u"FLOAT(7)", zdtSingle, 0, 7, 1, 1},
      {u"AUTOINC(100, 10)", zdtAutoInc, 0, 0, 100, 10},
      {u"AUTOINC", zdtAutoInc, 0, 0, 1, 1},
      {u"TEXT(100)", zdtBlobMemo, 0, 0, 1, 1},
      {u"NCHAR LARGE OBJECT", zdtBlobWideMemo, 0, 0, 1, 1},
      {u"NATIONAL CHARACTER LARGE OBJECT(9)", zdtBlobWideMemo, 0, 0, 1, 1},
      {u"NCHAR(5)", zdtWideString, 5, 1, 1, 1},
      {u"NCHAR VARYING(5)", zdtWideString, 5, 0, 1, 1},
      {u"NVARCHAR(5)", zdtWideString, 5, 0, 1, 1},
      {u"NSINGLECHAR", zdtWideChar, 1, 1, 1, 1},
      {u"BYTEARRAY(16)", zdtByteArray, 16, 0, 1, 1},
      {u"DOUBLE PRECISION", zdtDouble, 0, 0, 1, 1},
      {u"TIMESTAMP", zdtDateTime, 0, 0, 1, 1},
  };
  for (const TCase& c : cases) {
    // Names the type in every failure of this round, since all rows share the same assertions.
    SCOPED_TRACE(Utf8(c.Type));
    // Each type is wrapped in a table of one column, so the type's values are read back from
    // FElements[0].
    TzdSqlPreparedText prepared = Prepare(u"CREATE TABLE t (c " + std::u16string(c.Type) + u")");
    auto* table = Only<TzdSqlCREATETABLE>(prepared);
    ASSERT_NE(table, nullptr);
    ASSERT_EQ(table->FElements.size(), 1u);
    const TzdSqlTableElement& e = *table->FElements[0];
    EXPECT_EQ(e.FDataType, c.FieldType);
    EXPECT_EQ(e.FSize, c.Size);
    EXPECT_EQ(e.FDecimalPlaces, c.Decimals);
    EXPECT_EQ(e.FIncStart, c.IncStart);
    EXPECT_EQ(e.FIncStep, c.IncStep);
    // None of these types names a locale or collation, so no compare flags object is made; null
    // here means "nothing given", not "all options off".
    EXPECT_EQ(e.FCompareFlags, nullptr);
  }
}

TEST_F(StatementCompileTest, CharacterSetsAndCollations) {
  // The three columns show three separate routes: a locale number, a named character set with a
  // collation and options, and a codepage number.
  TzdSqlPreparedText prepared = Prepare(
      u"CREATE TABLE t (a VARCHAR(5) LOCALE 1036, b CHAR(2) CHARACTER SET 'ansi' COLLATE 'x' IGNORE WIDTH USE STRING "
      u"SORT, c CHAR CODEPAGE 1252)");
  auto* table = Only<TzdSqlCREATETABLE>(prepared);
  ASSERT_NE(table, nullptr);
  const TzdSqlTableElement& a = *table->FElements[0];
  EXPECT_EQ(a.FLocale, 1036);
  // LOCALE alone is enough to create the flags object, even with no IGNORE or USE option after it.
  // The object then exists with all five options off, which differs from the null pointer of a
  // column with no locale at all.
  ASSERT_NE(a.FCompareFlags, nullptr);
  EXPECT_FALSE(a.FCompareFlags->GetIgnoreKanaType() || a.FCompareFlags->GetIgnoreNonSpace() ||
               a.FCompareFlags->GetIgnoreSymbols() || a.FCompareFlags->GetIgnoreWidth() ||
               a.FCompareFlags->GetUseStringSort());
  const TzdSqlTableElement& b = *table->FElements[1];
  // The character set and collation of a column are kept as tokens, so their quotes remain. A
  // function parameter keeps its collation as a plain string without them.
  EXPECT_EQ(Text(b.FCharacterSet), "'ansi'");
  EXPECT_EQ(Text(b.FCollationName), "'x'");
  ASSERT_NE(b.FCompareFlags, nullptr);
  EXPECT_TRUE(b.FCompareFlags->GetIgnoreWidth());
  EXPECT_TRUE(b.FCompareFlags->GetUseStringSort());
  EXPECT_EQ(table->FElements[2]->FCodepage, 1252);
}

TEST_F(StatementCompileTest, ColumnDefaultsAndConstraints) {
  // Each column exercises one mix of default and constraints. The clauses follow each other
  // without commas, so the parser must decide where a default ends and the next constraint starts,
  // for example between DEFAULT NULL and CONSTRAINT u1.
  TzdSqlPreparedText prepared = Prepare(
      u"CREATE TABLE t (a TIMESTAMP DEFAULT CURRENT_TIMESTAMP NOT NULL PRIMARY KEY,"
      u" b INT DEFAULT NULL CONSTRAINT u1 UNIQUE CHECK (b > 0),"
      u" c INT DEFAULT -5 REFERENCES p ON DELETE CASCADE DESCRIPTION 'the c',"
      u" d INT CONSTRAINT fk REFERENCES p (x) ON UPDATE SET NULL ON DELETE SET DEFAULT ON UPDATE CASCADE,"
      u" e VARCHAR DEFAULT 'x', f INT DEFAULT EMPTY, g GUID DEFAULT NEWGUID, h VARCHAR DEFAULT USER)");
  auto* table = Only<TzdSqlCREATETABLE>(prepared);
  ASSERT_NE(table, nullptr);
  ASSERT_EQ(table->FElements.size(), 8u);
  const TzdSqlTableElement& a = *table->FElements[0];
  EXPECT_EQ(Text(a.FCol->GetColumnName()), "a");
  // Defaults such as CURRENT_TIMESTAMP, NULL, EMPTY, NEWGUID and USER are recorded by their kind
  // in FDefaultType alone. FDefaultValue is filled for dtLiteral, so code reading it must look at
  // the type first.
  EXPECT_EQ(a.FDefaultType, dtDateTime);
  EXPECT_EQ(a.FDefaultValue, nullptr);
  EXPECT_TRUE(a.FRequired);
  EXPECT_TRUE(a.FPrimaryKey);
  EXPECT_EQ(a.FConstraintNamePrimary, nullptr);
  const TzdSqlTableElement& b = *table->FElements[1];
  EXPECT_EQ(b.FDefaultType, dtNull);
  // DEFAULT NULL only sets the default. It neither requires a value nor counts as a NOT NULL
  // clause.
  EXPECT_FALSE(b.FRequired);
  EXPECT_TRUE(b.FUniqueKey);
  EXPECT_EQ(Text(b.FConstraintNameUnique), "u1");
  EXPECT_NE(b.FCheck, nullptr);
  // A CONSTRAINT name belongs to the one constraint right after it: u1 names the UNIQUE, and the
  // CHECK that follows stays unnamed.
  EXPECT_EQ(b.FConstraintNameCheck, nullptr);
  const TzdSqlTableElement& c = *table->FElements[2];
  EXPECT_EQ(c.FDefaultType, dtLiteral);
  // The minus sign is folded into the literal: DEFAULT -5 gives one integer node with the value
  // -5, not a negation around 5.
  auto* integer = dynamic_cast<TzdSqlIntegerLiteral*>(c.FDefaultValue.get());
  ASSERT_NE(integer, nullptr);
  EXPECT_EQ(integer->GetValue(), -5);
  EXPECT_TRUE(c.FForeignKey);
  EXPECT_EQ(Text(c.FForeignKeyTable), "p");
  // REFERENCES p without a column list leaves the foreign column null; nothing is filled in at
  // this stage.
  EXPECT_EQ(c.FForeignKeyColumn, nullptr);
  // An action that isn't written defaults to raRestrict. Column c gives only ON DELETE, so its
  // update action shows that default.
  EXPECT_EQ(c.FUpdateAction, raRestrict);
  EXPECT_EQ(c.FDeleteAction, raCascade);
  EXPECT_EQ(Text(c.FDescription), "'the c'");
  const TzdSqlTableElement& d = *table->FElements[3];
  EXPECT_EQ(Text(d.FForeignConstraintName), "fk");
  ASSERT_NE(d.FForeignKeyColumn, nullptr);
  EXPECT_EQ(Text(d.FForeignKeyColumn->GetColumnName()), "x");
  EXPECT_EQ(d.FUpdateAction, raCascade);  // the last ON UPDATE wins
  // The clauses may come in either order and may repeat. ON DELETE stands between the two ON
  // UPDATE clauses of column d and is not disturbed by the second one.
  EXPECT_EQ(d.FDeleteAction, raSetDefault);
  EXPECT_EQ(table->FElements[4]->FDefaultType, dtLiteral);
  EXPECT_NE(dynamic_cast<TzdSQLStringLiteral*>(table->FElements[4]->FDefaultValue.get()), nullptr);
  EXPECT_EQ(table->FElements[5]->FDefaultType, dtEmpty);
  EXPECT_EQ(table->FElements[6]->FDefaultType, dtNewGuid);
  EXPECT_EQ(table->FElements[7]->FDefaultType, dtCurrentUser);
}

// A column keeps one CHECK: a second is refused rather than replacing the
// first unseen.
TEST_F(StatementCompileTest, ASecondCheckOnAColumnIsRefused) {
  // Positions count from 1 and point at the second CHECK: "CREATE TABLE t (a INT " takes 22
  // characters and "CHECK (a > 0) " another 14, so the word starts at 37.
  EXPECT_EQ(Failure(u"CREATE TABLE t (a INT CHECK (a > 0) CHECK (a < 9))"),
            u"Error in statement: A column may have only one CHECK constraint at line 1, pos 37");
  // The limit is per column, not per table, so a CHECK on each of two columns compiles.
  EXPECT_EQ(Failure(u"CREATE TABLE t (a INT CHECK (a > 0), b INT CHECK (b > 0))"), u"");
}

TEST_F(StatementCompileTest, TableConstraintsAndClones) {
  // The key columns b and c are not among the table's columns, and the script still compiles:
  // constraint columns are recorded by name here, not looked up in the column list.
  TzdSqlPreparedText prepared = Prepare(
      u"CREATE TABLE t (a INT, CONSTRAINT pk PRIMARY KEY (a, b), UNIQUE (c),"
      u" FOREIGN KEY (a) REFERENCES p (x) ON DELETE SET NULL, CHECK (a < b), LIKE db.t1, LIKE t2)");
  auto* table = Only<TzdSqlCREATETABLE>(prepared);
  ASSERT_NE(table, nullptr);
  // The parenthesised list is sorted into three collections. Its seven entries give one column,
  // four constraints and two clone names, each keeping the order it was written in.
  EXPECT_EQ(table->FElements.size(), 1u);
  ASSERT_EQ(table->FConstraints.size(), 4u);
  const TzdSqlTableConstraint& pk = *table->FConstraints[0];
  EXPECT_EQ(Text(pk.FName), "pk");
  EXPECT_TRUE(pk.FPrimaryKey);
  EXPECT_FALSE(pk.FUnique);
  ASSERT_EQ(pk.FColumns.size(), 2u);
  EXPECT_EQ(Text(pk.FColumns[1]->GetColumnName()), "b");
  EXPECT_TRUE(table->FConstraints[1]->FUnique);
  const TzdSqlTableConstraint& fk = *table->FConstraints[2];
  // No flag marks a foreign key or a check. Such a constraint is told by its filled fields,
  // FForeignKeyTable here and FCheck for the last one, while both key flags stay false.
  EXPECT_FALSE(fk.FPrimaryKey || fk.FUnique);
  EXPECT_EQ(Text(fk.FForeignKeyTable), "p");
  ASSERT_EQ(fk.FForeignColumns.size(), 1u);
  EXPECT_EQ(fk.FUpdateAction, raRestrict);
  EXPECT_EQ(fk.FDeleteAction, raSetNull);
  EXPECT_NE(table->FConstraints[3]->FCheck, nullptr);
  ASSERT_EQ(table->FCloneNames.size(), 2u);
  EXPECT_EQ(Text(table->FCloneNames[0].Schema), "db");
  EXPECT_EQ(Text(table->FCloneNames[0].Table), "t1");
  // A LIKE name without a qualifier leaves Schema null rather than empty, so a reader must test
  // for null before taking its text.
  EXPECT_EQ(table->FCloneNames[1].Schema, nullptr);
}

// ---------------------------------------------------------------------------
// Data definition

TEST_F(StatementCompileTest, CreateTableOptions) {
  {
    // With no options the sizes still hold usable values: 4 for the block, 4 for the initial size
    // and 1 for the growth. Changing a default in the compile pass shows up here first.
    TzdSqlPreparedText prepared = Prepare(u"CREATE TABLE t (a INT)");
    auto* table = Only<TzdSqlCREATETABLE>(prepared);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->FBlockSize, 4);
    EXPECT_EQ(table->FInitialSize, 4);
    EXPECT_EQ(table->FGrowSize, 1);
    EXPECT_EQ(table->FDefaultCompareFlags, nullptr);
    // A table without an encryption key adds nothing to the secret tokens.
    EXPECT_TRUE(prepared.SecretTokens.empty());
  }
  // The options stand between the table name and the column list, with all of them given once, so
  // an option that swallowed its neighbour would shift the later ones and fail below.
  TzdSqlPreparedText prepared = Prepare(
      u"CREATE TABLE db.t DESCRIPTION 'd' BLOCK SIZE 8 INITIALSIZE 16 GROW 2 STORAGE ENGINE 's' ENCRYPTION 'e'"
      u" ENCRYPT WITH 'key' DEFAULT CODEPAGE 1252 DEFAULT LOCALE 1036 IGNORE NONSPACE (a INT)");
  auto* table = Only<TzdSqlCREATETABLE>(prepared);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(Text(table->FDatabaseName), "db");
  EXPECT_EQ(Text(table->FTableName), "t");
  EXPECT_EQ(Text(table->FTableDescription), "'d'");
  EXPECT_EQ(table->FBlockSize, 8);
  EXPECT_EQ(table->FInitialSize, 16);
  EXPECT_EQ(table->FGrowSize, 2);
  EXPECT_EQ(Text(table->FStorageEngine), "'s'");
  EXPECT_EQ(Text(table->FEncryptionEngine), "'e'");
  EXPECT_EQ(Text(table->FEncryptionKey), "'key'");
  EXPECT_EQ(table->FDefaultCodepage, 1252);
  EXPECT_EQ(table->FDefaultLocale, 1036);
  ASSERT_NE(table->FDefaultCompareFlags, nullptr);
  EXPECT_TRUE(table->FDefaultCompareFlags->GetIgnoreNonSpace());
  // Only the ENCRYPT WITH key counts as a secret. The storage engine, the encryption engine and
  // the description are string literals too, but they are not listed.
  ASSERT_EQ(prepared.SecretTokens.size(), 1u);
  // Compares token pointers, not text: the secret list must refer to the very token the node
  // holds, so that whoever treats the listed tokens reaches the key in the tree as well.
  EXPECT_EQ(prepared.SecretTokens[0], table->FEncryptionKey);
}

TEST_F(StatementCompileTest, CreateTableFromAQuery) {
  // The names in front of AS rename the query's columns and are kept in their own list, apart from
  // FElements. WITH NO DATA sets FEmptySubQuery: the query then gives the table's shape but no
  // rows.
  TzdSqlPreparedText prepared = Prepare(u"CREATE TABLE t2 (x, y) AS (SELECT a, b FROM t1) WITH NO DATA");
  auto* table = Only<TzdSqlCREATETABLE>(prepared);
  ASSERT_NE(table, nullptr);
  ASSERT_NE(table->FSubQueryColumnList, nullptr);
  EXPECT_EQ(table->FSubQueryColumnList->GetCount(), 2);
  EXPECT_NE(table->FSubQuery, nullptr);
  EXPECT_TRUE(table->FEmptySubQuery);
  TzdSqlPreparedText withData = Prepare(u"CREATE TABLE t2 AS (SELECT * FROM t1) WITH DATA");
  auto* second = Only<TzdSqlCREATETABLE>(withData);
  ASSERT_NE(second, nullptr);
  EXPECT_FALSE(second->FEmptySubQuery);
  // Without a list of names the pointer is null, not an empty list.
  EXPECT_EQ(second->FSubQueryColumnList, nullptr);
}

// The number of # signs must agree with the LOCAL or GLOBAL word: one or two for local, three for
// global. These two messages carry neither the "Error in statement" prefix nor a position, unlike
// the other refusals tested here.
TEST_F(StatementCompileTest, TemporaryTableNamesAreChecked) {
  EXPECT_EQ(Failure(u"CREATE LOCAL TEMPORARY TABLE t (a INT)"),
            u"The name of a local temporary table must start with either a # or a ## prefix");
  EXPECT_EQ(Failure(u"CREATE LOCAL TEMPORARY TABLE #t (a INT)"), u"");
  EXPECT_EQ(Failure(u"CREATE LOCAL TEMPORARY TABLE ##t (a INT)"), u"");
  EXPECT_EQ(Failure(u"CREATE GLOBAL TEMPORARY TABLE ##t (a INT)"),
            u"The name of a global temporary table must start with a ### prefix");
  EXPECT_EQ(Failure(u"CREATE GLOBAL TEMPORARY TABLE ###t (a INT)"), u"");
}

TEST_F(StatementCompileTest, IndexesViewsAliasesAssemblies) {
  TzdSqlPreparedText prepared = Prepare(
      u"CREATE UNIQUE INDEX i ON db.t (a DESC, b LOCALE 1036 IGNORE CASE NULLS LAST);"
      u"CREATE VIEW v (x) DESCRIPTION 'dv' AS SELECT a FROM t;"
      u"CREATE ALIAS al FROM 'c:\\data' ENFORCE; CREATE ALIAS m FROM MEMORY;"
      u"CREATE NET ASSEMBLY asm AUTHORIZATION me FROM 'path'");
  // One script holds five statements, so the test also shows that each definition stops at its own
  // semicolon. The last has none and still counts.
  ASSERT_EQ(prepared.Root->GetStatementCount(), 5);
  auto* index = dynamic_cast<TzdSqlCREATEINDEX*>(prepared.Root->GetStatement(0));
  ASSERT_NE(index, nullptr);
  EXPECT_TRUE(index->FUnique);
  EXPECT_FALSE(index->FPrimary);
  EXPECT_EQ(Text(index->FIndexName), "i");
  EXPECT_EQ(Text(index->FDatabaseName), "db");
  ASSERT_EQ(index->FElements.size(), 2u);
  // Sort options belong to the single index column they follow: DESC touches only the first
  // element, and the locale, case and null options only the second.
  EXPECT_TRUE(index->FElements[0]->FDescending);
  EXPECT_EQ(index->FElements[1]->FLocaleInt, 1036);
  EXPECT_TRUE(index->FElements[1]->FIgnoreCase);
  // NULLS LAST becomes nbBottom, the position of nulls in the index rather than the wording used.
  EXPECT_EQ(index->FElements[1]->FNullBehaviour, nbBottom);
  auto* view = dynamic_cast<TzdSqlCREATEVIEW*>(prepared.Root->GetStatement(1));
  ASSERT_NE(view, nullptr);
  EXPECT_EQ(view->FColumnList->GetCount(), 1);
  EXPECT_EQ(Text(view->FDescription), "'dv'");
  EXPECT_NE(view->FTableExp, nullptr);
  auto* alias = dynamic_cast<TzdSqlCREATEALIAS*>(prepared.Root->GetStatement(2));
  ASSERT_NE(alias, nullptr);
  EXPECT_TRUE(alias->FEnforce);
  EXPECT_FALSE(alias->FInMemory);
  auto* memory = dynamic_cast<TzdSqlCREATEALIAS*>(prepared.Root->GetStatement(3));
  ASSERT_NE(memory, nullptr);
  EXPECT_TRUE(memory->FInMemory);
  // FROM MEMORY sets a flag and leaves the path null. Code that opens an alias must test FInMemory
  // before it reads FAliasPath.
  EXPECT_EQ(memory->FAliasPath, nullptr);
  auto* assembly = dynamic_cast<TzdsqlCREATEASSEMBLY*>(prepared.Root->GetStatement(4));
  ASSERT_NE(assembly, nullptr);
  EXPECT_EQ(assembly->fAssemblyType, u"NET");
  EXPECT_EQ(Text(assembly->fAssemblyName), "asm");
  EXPECT_EQ(Text(assembly->fAssemblyPath), "'path'");
}

// A view's and a routine's source runs through the token after the
// definition (a ";" included), a BEGIN-bodied function's to its END.
TEST_F(StatementCompileTest, SourcesOfViewsAndRoutines) {
  // The scripts separate statements by newlines and put a plain SELECT after the first view. A
  // source that started too early would pick up the newline, and one that ran too far would pick
  // up the SELECT.
  TzdSqlPreparedText prepared = Prepare(
      u"CREATE VIEW v AS SELECT a FROM t; SELECT b FROM u;\n"
      u"CREATE FUNCTION f() RETURNS INT BEGIN RETURN 1; END;\n"
      u"CREATE FUNCTION g(a INT) RETURNS INT RETURN a + 1;\n"
      u"CREATE PROCEDURE p() SELECT 1 FROM t;\n"
      u"CREATE VIEW w AS SELECT c FROM t");
  ASSERT_EQ(prepared.Root->GetStatementCount(), 6);
  EXPECT_EQ(dynamic_cast<TzdSqlCREATEVIEW*>(prepared.Root->GetStatement(0))->FSource,
            u"CREATE VIEW v AS SELECT a FROM t;");
  // The trailing semicolon belongs to the script here, since the body is closed by END. The
  // semicolon inside the body, after RETURN 1, must not end the source early.
  EXPECT_EQ(dynamic_cast<TzdSqlCREATEFUNC*>(prepared.Root->GetStatement(2))->FSource,
            u"CREATE FUNCTION f() RETURNS INT BEGIN RETURN 1; END");
  EXPECT_EQ(dynamic_cast<TzdSqlCREATEFUNC*>(prepared.Root->GetStatement(3))->FSource,
            u"CREATE FUNCTION g(a INT) RETURNS INT RETURN a + 1;");
  EXPECT_EQ(dynamic_cast<TzdSqlCREATEPROC*>(prepared.Root->GetStatement(4))->FSource,
            u"CREATE PROCEDURE p() SELECT 1 FROM t;");
  // At the end of the text there is no token after the definition, so the source simply stops with
  // its last word.
  EXPECT_EQ(dynamic_cast<TzdSqlCREATEVIEW*>(prepared.Root->GetStatement(5))->FSource,
            u"CREATE VIEW w AS SELECT c FROM t");
}

TEST_F(StatementCompileTest, FunctionsAndTheirCharacteristics) {
  // LANGUAGE and the deterministic clause are given twice on purpose, with opposite meanings, to
  // show what a repetition does.
  TzdSqlPreparedText prepared = Prepare(
      u"CREATE FUNCTION db.f(a AS INT, b VARCHAR(5) COLLATE 'c') RETURNS NUMERIC(9, 2)"
      u" LANGUAGE CLR DETERMINISTIC READS SQL DATA RETURNS NULL ON NULL INPUT LANGUAGE SQL NOT DETERMINISTIC"
      u" DESCRIPTION 'fd' AS RETURN ((SELECT a FROM t))");
  auto* function = Only<TzdSqlCREATEFUNC>(prepared);
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(Text(function->FDatabaseName), "db");
  EXPECT_EQ(Text(function->FFuncName), "f");
  ASSERT_EQ(function->FParams.size(), 2u);
  // The AS between a parameter's name and its type is optional: "a AS INT" and "b VARCHAR(5)" are
  // read alike.
  EXPECT_EQ(function->FParams[0].Name, u"a");
  EXPECT_EQ(function->FParams[0].Type.DataType, zdtInt32);
  EXPECT_EQ(function->FParams[1].Type.Size, 5);
  EXPECT_EQ(function->FParams[1].Type.CollationName, u"c");
  EXPECT_EQ(function->FReturnType.DataType, zdtBCD);
  EXPECT_EQ(function->FReturnType.Size, 9);
  EXPECT_EQ(function->FReturnType.DecimalPlaces, 2);
  // The later clause wins: LANGUAGE SQL takes back LANGUAGE CLR, and NOT DETERMINISTIC takes back
  // DETERMINISTIC. The SQL access and null clauses written between them are kept.
  EXPECT_FALSE(function->FCharacteristics.IsCLR);
  EXPECT_FALSE(function->FCharacteristics.IsDeterministic);
  EXPECT_EQ(function->FCharacteristics.SqlAccess, saReadsData);
  EXPECT_EQ(function->FCharacteristics.NullBehavior, nbNullOnNull);
  EXPECT_EQ(Text(function->FDescription), "'fd'");
  // A returned query and a returned value are held in separate fields, and only one is filled. The
  // doubly parenthesised SELECT counts as a query here, so FValueExp stays null.
  EXPECT_NE(function->FSelect, nullptr);
  EXPECT_EQ(function->FValueExp, nullptr);

  TzdSqlPreparedText table = Prepare(u"CREATE FUNCTION t() RETURNS TABLE EXTERNAL NAME a.b.c");
  auto* external = Only<TzdSqlCREATEFUNC>(table);
  ASSERT_NE(external, nullptr);
  EXPECT_TRUE(external->FIsTableFunction);
  // A function that states no characteristics gets saContainsSQL for its access and nbNone for its
  // null handling. Its body is external, so there is no block to walk.
  EXPECT_EQ(external->FCharacteristics.SqlAccess, saContainsSQL);
  EXPECT_EQ(external->FCharacteristics.NullBehavior, nbNone);
  EXPECT_EQ(external->FBlock, nullptr);
}

TEST_F(StatementCompileTest, ProceduresAndTriggers) {
  TzdSqlPreparedText prepared = Prepare(
      u"CREATE PROCEDURE p(a INT, OUT b INT, INOUT c INT) MODIFIES SQL DATA BEGIN ATOMIC SET b = a; END;"
      u"CREATE TRIGGER tr AFTER INSERT, UPDATE OF x, y, DELETE ON t REFERENCING OLD ROW AS o NEW n NEW AS n2"
      u" FOR EACH ROW WHEN (n2.x > 0) SET NEW.x = 1");
  ASSERT_EQ(prepared.Root->GetStatementCount(), 2);
  auto* procedure = dynamic_cast<TzdSqlCREATEPROC*>(prepared.Root->GetStatement(0));
  ASSERT_NE(procedure, nullptr);
  ASSERT_EQ(procedure->FParams.size(), 3u);
  // A parameter without a mode word is an input parameter.
  EXPECT_EQ(procedure->FParams[0].Mode, pmIn);
  EXPECT_EQ(procedure->FParams[1].Mode, pmOut);
  EXPECT_EQ(procedure->FParams[2].Mode, pmInOut);
  EXPECT_EQ(procedure->FCharacteristics.SqlAccess, saModifiesData);
  ASSERT_NE(procedure->FBlock, nullptr);
  EXPECT_TRUE(procedure->FBlock->GetAtomic());
  EXPECT_EQ(procedure->FBlock->GetStatementCount(), 1);
  auto* trigger = dynamic_cast<TzdSqlCREATETRIGGER*>(prepared.Root->GetStatement(1));
  ASSERT_NE(trigger, nullptr);
  EXPECT_EQ(trigger->FTriggerType, ttAfter);
  // The events form a bit set, so one trigger can answer to several. The commas are ambiguous: in
  // "UPDATE OF x, y, DELETE ON" the first separates columns and the second events, which the
  // column count of 2 confirms.
  EXPECT_EQ(trigger->FTriggerIntercept, tiInsert | tiUpdate | tiDelete);
  ASSERT_NE(trigger->FUpdateColumnList, nullptr);
  EXPECT_EQ(trigger->FUpdateColumnList->GetCount(), 2);
  EXPECT_EQ(Text(trigger->FTargetTable), "t");
  EXPECT_EQ(Text(trigger->FOldAlias), "o");
  // NEW is given two aliases, n and then n2, and the last one stands. The ROW and AS words are
  // optional.
  EXPECT_EQ(Text(trigger->FNewAlias), "n2");
  EXPECT_NE(trigger->FTriggerCond, nullptr);
  // The trigger's body is one bare SET, yet it arrives wrapped in a block, so code that runs a
  // body can always walk FBlock. Such a made-up block is not atomic; only BEGIN ATOMIC sets that.
  ASSERT_NE(trigger->FBlock, nullptr);
  EXPECT_FALSE(trigger->FBlock->GetAtomic());
  ASSERT_EQ(trigger->FBlock->GetStatementCount(), 1);
  EXPECT_NE(dynamic_cast<TzdSqlSETStatement*>(trigger->FBlock->GetStatement(0)), nullptr);
}

// A procedure has no external form: it is refused instead of reporting
// success for a procedure that does not exist.
TEST_F(StatementCompileTest, ExternalProceduresAreRefused) {
  EXPECT_EQ(Failure(u"CREATE PROCEDURE p() EXTERNAL NAME a.b"),
            u"Error in statement: EXTERNAL procedures are not supported");
}

TEST_F(StatementCompileTest, AlterTableForms) {
  struct TCase {
    const char16_t* Clause;
    TzdSqlAlteration Alteration;
    TzdSqlAccessQualifier Qualifier;
  };
  // Changes to a column's default, NOT NULL, type or name all share saAlter, so other fields such
  // as FChangeType must tell them apart; descriptions have kinds of their own. The qualifier is
  // recorded for a cast and for both renames. RESTRICT after DROP COLUMN is accepted but leaves
  // AccessQualifier at aqNopref.
  const TCase cases[] = {
      {u"ADD COLUMN c INT", saAdd, aqNopref},
      {u"ADD CONSTRAINT k UNIQUE (c)", saAddConstraint, aqNopref},
      {u"ALTER c SET DEFAULT 5", saAlter, aqNopref},
      {u"ALTER COLUMN c DROP DEFAULT", saAlter, aqNopref},
      {u"ALTER c DROP CONSTRAINT NOT NULL", saAlter, aqNopref},
      {u"ALTER c ADD CONSTRAINT NOT NULL", saAlter, aqNopref},
      {u"ALTER c SET DESCRIPTION 'x'", saSetColumnDescription, aqNopref},
      {u"ALTER c CAST AS VARCHAR(9) IGNORE WITH BESTFIT", saAlter, aqIgnore},
      {u"ALTER c RENAME TO d RESTRICT", saAlter, aqRestrict},
      {u"DROP COLUMN IF EXISTS c RESTRICT", saDrop, aqNopref},
      {u"DROP CONSTRAINT IF EXISTS k", saDropConstraint, aqNopref},
      {u"SET DESCRIPTION 'x'", saSetTableDescription, aqNopref},
      {u"RENAME u IGNORE", saRenameTable, aqIgnore},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Clause));
    // Each clause follows the same qualified table name, so the database name is checked for every
    // form too.
    TzdSqlPreparedText prepared = Prepare(u"ALTER TABLE db.t " + std::u16string(c.Clause));
    auto* alter = Only<TzdSqlALTERTABLE>(prepared);
    ASSERT_NE(alter, nullptr);
    EXPECT_EQ(Text(alter->FDatabaseName), "db");
    EXPECT_EQ(alter->FAlteration, c.Alteration);
    EXPECT_EQ(alter->AccessQualifier, c.Qualifier);
  }
  TzdSqlPreparedText cast = Prepare(u"ALTER TABLE t ALTER c CAST AS VARCHAR(9) IGNORE WITH BESTFIT");
  auto* alter = Only<TzdSqlALTERTABLE>(cast);
  ASSERT_NE(alter, nullptr);
  // The new type uses the same size rules as a column definition: VARCHAR(9) gives zdtNullString
  // and 9. FChangeType marks that these fields were really given.
  EXPECT_TRUE(alter->FChangeType);
  EXPECT_TRUE(alter->BestFit);
  EXPECT_EQ(alter->FDataType, zdtNullString);
  EXPECT_EQ(alter->FSize, 9);
  EXPECT_EQ(Text(alter->FCol->GetColumnName()), "c");
  // The COLUMN word may be left out, as in "DROP c". IF EXISTS is the only difference that reaches
  // FCheckExists.
  TzdSqlPreparedText drop = Prepare(u"ALTER TABLE t DROP COLUMN IF EXISTS c; ALTER TABLE t DROP c");
  EXPECT_TRUE(dynamic_cast<TzdSqlALTERTABLE*>(drop.Root->GetStatement(0))->FCheckExists);
  EXPECT_FALSE(dynamic_cast<TzdSqlALTERTABLE*>(drop.Root->GetStatement(1))->FCheckExists);
  TzdSqlPreparedText setDefault = Prepare(u"ALTER TABLE t ALTER c SET DEFAULT CURRENT_DATE");
  // CURRENT_DATE gives dtDate while CURRENT_TIMESTAMP gives dtDateTime, so the date-only default
  // stays distinct.
  EXPECT_EQ(Only<TzdSqlALTERTABLE>(setDefault)->FDefaultType, dtDate);
}

TEST_F(StatementCompileTest, AlterAliasAndSystemPassword) {
  // The two ALTER ALIAS statements use the same class; which token is set, path or new name, tells
  // what is to be changed.
  TzdSqlPreparedText prepared = Prepare(
      u"ALTER ALIAS a SET PATH TO 'p' ENFORCE; ALTER ALIAS a SET NAME TO b;"
      u" ALTER SYSTEMPASSWORD TO 'secret' ENCRYPTION ENGINE 'e'");
  ASSERT_EQ(prepared.Root->GetStatementCount(), 3);
  auto* path = dynamic_cast<TzdSqlALTERALIAS*>(prepared.Root->GetStatement(0));
  ASSERT_NE(path, nullptr);
  EXPECT_EQ(Text(path->FAliasPath), "'p'");
  EXPECT_TRUE(path->FEnforce);
  EXPECT_EQ(Text(dynamic_cast<TzdSqlALTERALIAS*>(prepared.Root->GetStatement(1))->FAliasNewName), "b");
  auto* password = dynamic_cast<TzdSqlAlterSystemPassword*>(prepared.Root->GetStatement(2));
  ASSERT_NE(password, nullptr);
  EXPECT_EQ(Text(password->FSystemPassword), "'secret'");
  EXPECT_EQ(Text(password->FEncryptionEngine), "'e'");
  // The new system password is the script's only secret. The alias path and the engine name are
  // literals as well but are not listed, and the entry is again the node's own token.
  ASSERT_EQ(prepared.SecretTokens.size(), 1u);
  EXPECT_EQ(prepared.SecretTokens[0], password->FSystemPassword);
}

TEST_F(StatementCompileTest, DropForms) {
  TzdSqlPreparedText prepared = Prepare(
      u"DROP TABLE IF EXISTS db.t RESTRICT; DROP INDEX t.i; DROP INDEX IF EXISTS d.t.i;"
      u" DROP PROCEDURE p NORESTRICT; DROP FUNCTION db.f; DROP ROUTINE r RESTRICT;"
      u" DROP TRIGGER tr; DROP VIEW IF EXISTS v; DROP ASSEMBLY a; DROP ALIAS IF EXISTS al");
  ASSERT_EQ(prepared.Root->GetStatementCount(), 10);
  auto* table = dynamic_cast<TzdSqlDROPTABLE*>(prepared.Root->GetStatement(0));
  ASSERT_NE(table, nullptr);
  EXPECT_TRUE(table->FCheckExists);
  EXPECT_EQ(Text(table->FDatabaseName), "db");
  auto* index = dynamic_cast<TzdSqlDROPINDEX*>(prepared.Root->GetStatement(1));
  ASSERT_NE(index, nullptr);
  // The parts of a dotted index name are read from the right: the last is the index, the one
  // before it the table, and only a third part is a database. So "t.i" leaves the database null
  // instead of taking t for it.
  EXPECT_EQ(index->FDatabaseName, nullptr);
  EXPECT_EQ(Text(index->FTableName), "t");
  EXPECT_EQ(Text(index->FIndexName), "i");
  auto* index3 = dynamic_cast<TzdSqlDROPINDEX*>(prepared.Root->GetStatement(2));
  ASSERT_NE(index3, nullptr);
  EXPECT_TRUE(index3->FCheckExists);
  EXPECT_EQ(Text(index3->FDatabaseName), "d");
  EXPECT_EQ(Text(index3->FTableName), "t");
  EXPECT_EQ(Text(index3->FIndexName), "i");
  auto* procedure = dynamic_cast<TzdSqlDROPROUTINE*>(prepared.Root->GetStatement(3));
  ASSERT_NE(procedure, nullptr);
  EXPECT_EQ(procedure->FRoutineType, rtProcedure);
  // NORESTRICT is what turns the restriction off. The DROP FUNCTION below says nothing and still
  // has FRestrict true, so restricting is the default for routines.
  EXPECT_FALSE(procedure->FRestrict);
  auto* function = dynamic_cast<TzdSqlDROPROUTINE*>(prepared.Root->GetStatement(4));
  ASSERT_NE(function, nullptr);
  EXPECT_EQ(function->FRoutineType, rtFunction);
  EXPECT_TRUE(function->FRestrict);
  EXPECT_EQ(Text(function->FDatabaseName), "db");
  // DROP ROUTINE doesn't say whether a procedure or a function is meant, so the type stays rtAny
  // and both have to be considered when it runs.
  EXPECT_EQ(dynamic_cast<TzdSqlDROPROUTINE*>(prepared.Root->GetStatement(5))->FRoutineType, rtAny);
  EXPECT_NE(dynamic_cast<TzdSqlDROPTRIGGER*>(prepared.Root->GetStatement(6)), nullptr);
  EXPECT_TRUE(dynamic_cast<TzdSqlDROPVIEW*>(prepared.Root->GetStatement(7))->FCheckExists);
  EXPECT_NE(dynamic_cast<TzdsqlDROPASSEMBLY*>(prepared.Root->GetStatement(8)), nullptr);
  EXPECT_TRUE(dynamic_cast<TzdSqlDROPALIAS*>(prepared.Root->GetStatement(9))->fCheckExists);
}

TEST_F(StatementCompileTest, UseAndSetPasswords) {
  TzdSqlPreparedText prepared = Prepare(
      u"USE a; USE DEFAULT_ALIAS; SET PASSWORDS; SET PASSWORDS 'a', 'b'; SET PASSWORDS ADD 'c';"
      u" SET PASSWORDS REMOVE 'd'");
  ASSERT_EQ(prepared.Root->GetStatementCount(), 6);
  EXPECT_EQ(Text(dynamic_cast<TzdSqlUseAlias*>(prepared.Root->GetStatement(0))->FAlias), "a");
  // DEFAULT_ALIAS is a keyword, not an alias of that name: it is stored as a null token.
  EXPECT_EQ(dynamic_cast<TzdSqlUseAlias*>(prepared.Root->GetStatement(1))->FAlias, nullptr);
  // The two arrays run in step with the four SET PASSWORDS forms. The bare form removes every
  // password and has an empty list, so the mode, not the list's size, carries the meaning.
  const TzdSqlSetPasswordsMode modes[] = {spRemoveAll, spReplaceWithList, spAddList, spRemoveList};
  const size_t counts[] = {0, 2, 1, 1};
  for (int32_t i = 0; i < 4; ++i) {
    // The offset of 2 skips the two USE statements in front.
    auto* passwords = dynamic_cast<TzdSqlSetPasswords*>(prepared.Root->GetStatement(2 + i));
    ASSERT_NE(passwords, nullptr);
    EXPECT_EQ(passwords->FMode, modes[i]);
    EXPECT_EQ(passwords->FPasswords.size(), counts[i]);
  }
  std::vector<std::string> secrets;
  for (const PTokenRecord token : prepared.SecretTokens) secrets.push_back(Text(token));
  // The secrets of all statements are gathered into one list in script order: 0 + 2 + 1 + 1 gives
  // four tokens. Passwords to be removed are secrets as much as those to be added.
  EXPECT_EQ(secrets, (std::vector<std::string>{"'a'", "'b'", "'c'", "'d'"}));
}

// A stored body keeps its text and tree: a secret in it would be stored in
// the clear.
TEST_F(StatementCompileTest, SecretsInStoredBodiesAreRefused) {
  // The position points at the password itself, not at the statement: "CREATE PROCEDURE p() BEGIN
  // SET PASSWORDS " takes 41 characters, so 'a' starts at 42.
  EXPECT_EQ(Failure(u"CREATE PROCEDURE p() BEGIN SET PASSWORDS 'a'; END"),
            u"Error in statement: SET PASSWORDS is not allowed in a procedure, function or trigger, whose text is "
            u"stored at line 1, pos 42");
  // rfind with position 0 can match only at the start, so a result of 0 means "begins with". The
  // rest of the message and its position are left open.
  EXPECT_EQ(Failure(u"CREATE TRIGGER tr BEFORE INSERT ON t ALTER SYSTEMPASSWORD TO 'x'").rfind(
                u"Error in statement: ALTER SYSTEMPASSWORD is not allowed", 0),
            0u);
  EXPECT_EQ(Failure(u"CREATE FUNCTION f() RETURNS INT BEGIN CREATE TABLE t ENCRYPTION 'e' ENCRYPT WITH 'k' (a INT);"
                    u" RETURN 1; END")
                .rfind(u"Error in statement: ENCRYPT WITH is not allowed", 0),
            0u);
  // The bare SET PASSWORDS holds no password, so nothing secret would be stored and it may stand
  // in a body. The rule follows the literal, not the statement.
  EXPECT_EQ(Failure(u"CREATE PROCEDURE p() BEGIN SET PASSWORDS; END"), u"");
}

// ---------------------------------------------------------------------------
// Data manipulation

TEST_F(StatementCompileTest, InsertForms) {
  TzdSqlPreparedText prepared = Prepare(
      u"INSERT INTO db.t DEFAULT VALUES; INSERT INTO t (a, b) SELECT x, y FROM u;"
      u" INSERT INTO t (a, b, c) VALUES (DEFAULT, NULL, 1 + 2), (3, 4, 5)");
  ASSERT_EQ(prepared.Root->GetStatementCount(), 3);
  auto* defaults = dynamic_cast<TzdSqlINSERT*>(prepared.Root->GetStatement(0));
  ASSERT_NE(defaults, nullptr);
  EXPECT_TRUE(defaults->FDefaultValues);
  EXPECT_EQ(Text(defaults->FDatabaseName), "db");
  auto* query = dynamic_cast<TzdSqlINSERT*>(prepared.Root->GetStatement(1));
  ASSERT_NE(query, nullptr);
  EXPECT_NE(query->FTableExp, nullptr);
  EXPECT_EQ(query->FInsertColumnList->GetCount(), 2);
  auto* values = dynamic_cast<TzdSqlINSERT*>(prepared.Root->GetStatement(2));
  ASSERT_NE(values, nullptr);
  ASSERT_EQ(values->FValueListList->GetCount(), 2);
  TzdSqlValueList* row = values->FValueListList->GetRow(0);
  ASSERT_EQ(row->GetCount(), 3);
  // An item has three states. DEFAULT sets FDefault; NULL leaves FDefault false and FSimplex null;
  // anything else has its expression in FSimplex. A null FSimplex alone therefore doesn't mean
  // NULL: FDefault has to be checked as well.
  EXPECT_TRUE(row->GetItem(0)->FDefault);
  EXPECT_FALSE(row->GetItem(1)->FDefault);
  EXPECT_EQ(row->GetItem(1)->FSimplex, nullptr);
  EXPECT_NE(row->GetItem(2)->FSimplex, nullptr);
}

// Consecutive INSERT ... VALUES of the script level into the same table
// become one statement; everything else stays apart.
TEST_F(StatementCompileTest, InsertMerging) {
  struct TCase {
    const char16_t* Script;
    int32_t Statements;
  };
  // Merging needs the same table name, letter for letter (t and T stay apart), the same qualifier
  // and the same column list. A row with a parameter, a name, a call or a subquery also stays
  // apart: run on its own, SELECT MAX(a) FROM t can see the row the INSERT before it added. The
  // BEGIN script counts 1 because the block is the one statement at script level; what happens
  // inside it is checked further down.
  const TCase cases[] = {
      {u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2)", 1},
      {u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2), (3); INSERT INTO t VALUES ('x')", 1},
      {u"INSERT INTO t (a) VALUES (1); INSERT INTO t (a) VALUES (2)", 1},
      {u"INSERT INTO db.t VALUES (1); INSERT INTO db.t VALUES (2)", 1},
      {u"BEGIN INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); END", 1},
      {u"INSERT INTO t VALUES (1); INSERT INTO T VALUES (2)", 2},
      {u"INSERT INTO t (a) VALUES (1); INSERT INTO t VALUES (2)", 2},
      {u"INSERT INTO t (a) VALUES (1); INSERT INTO t (b) VALUES (2)", 2},
      {u"INSERT INTO t VALUES (?); INSERT INTO t VALUES (?)", 2},
      {u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (:p)", 2},
      {u"INSERT INTO db1.t VALUES (1); INSERT INTO db2.t VALUES (2)", 2},
      {u"INSERT INTO db1.t VALUES (1); INSERT INTO t VALUES (2)", 2},
      {u"INSERT INTO t VALUES (x); INSERT INTO t VALUES (2)", 2},
      {u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (f(2))", 2},
      {u"INSERT INTO t VALUES (1); INSERT INTO t VALUES ((SELECT MAX(a) FROM t))", 2},
      {u"INSERT INTO t VALUES (1); SELECT a FROM t; INSERT INTO t VALUES (2)", 3},
      {u"INSERT INTO t DEFAULT VALUES; INSERT INTO t VALUES (2)", 2},
      {u"INSERT INTO t SELECT a FROM u; INSERT INTO t VALUES (2)", 2},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(Utf8(c.Script));
    TzdSqlPreparedText prepared = Prepare(c.Script);
    EXPECT_EQ(prepared.Root->GetStatementCount(), c.Statements);
  }
  // Three give one statement of four rows, in order.
  TzdSqlPreparedText merged =
      Prepare(u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2), (3); INSERT INTO t VALUES (4)");
  auto* insert = Only<TzdSqlINSERT>(merged);
  ASSERT_NE(insert, nullptr);
  // The rows add up as 1 + 2 + 1, so an INSERT with several rows is taken over whole.
  ASSERT_EQ(insert->FValueListList->GetCount(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    TzdSqlValueList* row = insert->FValueListList->GetRow(i);
    // The statements the later rows were written in no longer exist in the script. Each row's
    // parent and owner, and its items' owner, must therefore name the statement that remains, or
    // later passes would follow a pointer to the wrong node.
    EXPECT_EQ(row->GetParent(), insert->FValueListList.get());
    EXPECT_EQ(row->GetOwner(), insert);
    EXPECT_EQ(row->GetItem(0)->GetOwner(), insert);
  }
  // Rows merged after a statement that cannot take them are their own.
  TzdSqlPreparedText inside = Prepare(u"BEGIN INSERT INTO t VALUES (1); INSERT INTO t VALUES (2); END");
  auto* block = Only<TzdSqlStatementBlock>(inside);
  ASSERT_NE(block, nullptr);
  // Inside BEGIN ... END the same two INSERTs stay two statements, since merging works on the
  // script level only.
  EXPECT_EQ(block->GetStatementCount(), 2);
}

// Rows tried against the previous INSERT and found to take parameters are
// built again into their own statement: parameters keep their numbers.
TEST_F(StatementCompileTest, RowsNotMergedKeepTheirParameters) {
  TzdSqlPreparedText prepared =
      Prepare(u"INSERT INTO t VALUES (1); INSERT INTO t VALUES (2, ?); INSERT INTO t VALUES (?)");
  ASSERT_EQ(prepared.Root->GetStatementCount(), 3);
  // The script has two question marks, so the count must be 2. If the parameter of the row tried
  // against the first INSERT were kept and then counted again when the row is rebuilt, it would be
  // 3.
  EXPECT_EQ(prepared.Root->GetParmCount(), 2);
  auto* second = dynamic_cast<TzdSqlINSERT*>(prepared.Root->GetStatement(1));
  ASSERT_NE(second, nullptr);
  // The flag is on the statement, so an INSERT that takes a parameter is itself closed to the rows
  // that come after it.
  EXPECT_FALSE(second->FRowsMergeable);
  EXPECT_EQ(second->FValueListList->GetRow(0)->GetOwner(), second);
  auto* first = dynamic_cast<TzdSqlINSERT*>(prepared.Root->GetStatement(0));
  // The row tried here must be gone again: the first INSERT keeps only its own (1).
  EXPECT_EQ(first->FValueListList->GetCount(), 1);
}

TEST_F(StatementCompileTest, UpdateAndDelete) {
  TzdSqlPreparedText prepared = Prepare(
      u"UPDATE db.t y SET y.a = 1, b = NULL, c = DEFAULT WHERE a > 0; UPDATE t SET t.a = 2;"
      u" DELETE FROM t AS z WHERE z.a = 1; DELETE FROM t");
  ASSERT_EQ(prepared.Root->GetStatementCount(), 4);
  auto* update = dynamic_cast<TzdSqlUPDATE*>(prepared.Root->GetStatement(0));
  ASSERT_NE(update, nullptr);
  EXPECT_EQ(Text(update->GetTableRef()->GetAlias()), "y");
  ASSERT_EQ(update->FUpdateList->GetCount(), 3);
  // Only the column's own name is stored; the qualifier in "y.a" serves to check the target and is
  // not part of FColumnName.
  EXPECT_EQ(Text(update->FUpdateList->GetItem(0)->FColumnName), "a");
  EXPECT_NE(update->FUpdateList->GetItem(0)->FSimplex, nullptr);
  // The same three states as in an INSERT row: an expression, NULL with neither field set, and
  // DEFAULT with its flag.
  EXPECT_EQ(update->FUpdateList->GetItem(1)->FSimplex, nullptr);
  EXPECT_FALSE(update->FUpdateList->GetItem(1)->FDefault);
  EXPECT_TRUE(update->FUpdateList->GetItem(2)->FDefault);
  EXPECT_NE(update->FCondExpWhere, nullptr);
  auto* deletion = dynamic_cast<TzdSqlDELETE*>(prepared.Root->GetStatement(2));
  ASSERT_NE(deletion, nullptr);
  EXPECT_EQ(Text(deletion->GetTableRef()->GetAlias()), "z");
  EXPECT_NE(deletion->FCondExpWhere, nullptr);
  // Without a WHERE the condition is null, which means every row of the table rather than none.
  EXPECT_EQ(dynamic_cast<TzdSqlDELETE*>(prepared.Root->GetStatement(3))->FCondExpWhere, nullptr);
}

// A qualified SET column must be qualified by the target, else the column
// would be taken from the target unchecked.
TEST_F(StatementCompileTest, UpdateColumnsQualifiedByAnotherTableAreRefused) {
  EXPECT_EQ(Failure(u"UPDATE t SET x.a = 1"), u"Error in statement: Unknown column: x.a");
  EXPECT_EQ(Failure(u"UPDATE t y SET t.a = 1"), u"");  // the name, beside its alias
  // Qualifiers are compared without regard to case here, so Y matches the alias y. This differs
  // from the INSERT merging above, which keeps t and T apart.
  EXPECT_EQ(Failure(u"UPDATE t y SET Y.a = 1"), u"");
}

TEST_F(StatementCompileTest, TransactionsAndAssertions) {
  // The optional words are tested by pairs: SNAPSHOT and IGNORE ORDER each appear once with and
  // once without, and WORK is accepted after COMMIT.
  TzdSqlPreparedText prepared = Prepare(
      u"START TRANSACTION SNAPSHOT; START TRANSACTION; COMMIT WORK; ROLLBACK;"
      u" ASSERT TABLE a = TABLE b IGNORE ORDER; ASSERT TABLE a = TABLE c");
  ASSERT_EQ(prepared.Root->GetStatementCount(), 6);
  EXPECT_TRUE(dynamic_cast<TzdSqlBeginTransaction*>(prepared.Root->GetStatement(0))->GetSnapshot());
  EXPECT_FALSE(dynamic_cast<TzdSqlBeginTransaction*>(prepared.Root->GetStatement(1))->GetSnapshot());
  EXPECT_NE(dynamic_cast<TzdSqlCommitTransaction*>(prepared.Root->GetStatement(2)), nullptr);
  EXPECT_NE(dynamic_cast<TzdSqlRollbackTransaction*>(prepared.Root->GetStatement(3)), nullptr);
  auto* assertion = dynamic_cast<TzdSqlAssertion*>(prepared.Root->GetStatement(4));
  ASSERT_NE(assertion, nullptr);
  EXPECT_EQ(Text(assertion->FTableName1), "a");
  EXPECT_EQ(Text(assertion->FTableName2), "b");
  EXPECT_TRUE(assertion->FIgnoreOrder);
  EXPECT_FALSE(dynamic_cast<TzdSqlAssertion*>(prepared.Root->GetStatement(5))->FIgnoreOrder);
}

// ---------------------------------------------------------------------------
// Procedural statements

TEST_F(StatementCompileTest, DeclareAndSet) {
  TzdSqlPreparedText prepared = Prepare(
      u"BEGIN DECLARE a, b INT DEFAULT 0; DECLARE s VARCHAR(4); DECLARE c CURSOR FOR SELECT x FROM t;"
      u" SET NEW.a = NULL; SET a = DEFAULT; SET b = a + 1; END");
  auto* block = Only<TzdSqlStatementBlock>(prepared);
  ASSERT_NE(block, nullptr);
  ASSERT_EQ(block->GetStatementCount(), 6);
  auto* two = dynamic_cast<TzdSqlDECLAREStatement*>(block->GetStatement(0));
  ASSERT_NE(two, nullptr);
  // One DECLARE with two names gives one statement with two locals. The type and default are
  // written once but both entries carry them, so each local can be set up on its own.
  ASSERT_EQ(two->FLocals.size(), 2u);
  EXPECT_EQ(two->FLocals[0].Name, u"a");
  EXPECT_EQ(two->FLocals[1].Name, u"b");
  EXPECT_EQ(two->FLocals[1].Type.DataType, zdtInt32);
  EXPECT_EQ(two->FLocals[1].DefaultType, dtLiteral);
  EXPECT_NE(two->FLocals[1].DefaultValue, nullptr);
  auto* text = dynamic_cast<TzdSqlDECLAREStatement*>(block->GetStatement(1));
  ASSERT_EQ(text->FLocals.size(), 1u);
  // A variable declared without DEFAULT starts as NULL, and this is recorded as dtNull rather than
  // as a missing default.
  EXPECT_EQ(text->FLocals[0].DefaultType, dtNull);
  EXPECT_EQ(text->FLocals[0].Type.Size, 4);
  auto* cursor = dynamic_cast<TzdSqlDECLAREStatement*>(block->GetStatement(2));
  ASSERT_NE(cursor, nullptr);
  ASSERT_EQ(cursor->FLocals.size(), 1u);
  // The local's CursorSelect is a plain pointer to the query that the statement owns through
  // FCursorSelect. The local is therefore valid only as long as its statement.
  EXPECT_EQ(cursor->FLocals[0].CursorSelect, cursor->FCursorSelect.get());
  EXPECT_NE(cursor->FCursorSelect, nullptr);
  auto* setNew = dynamic_cast<TzdSqlSETStatement*>(block->GetStatement(3));
  ASSERT_NE(setNew, nullptr);
  // FIsNew separates a SET on a trigger's new row from a SET on a variable. It is compiled here
  // outside a trigger, so this pass doesn't ask whether there is a new row at all.
  EXPECT_TRUE(setNew->FIsNew);
  EXPECT_EQ(Text(setNew->FTargetAlias), "NEW");
  EXPECT_EQ(Text(setNew->FTarget), "a");
  // FValueSourceType tells NULL, DEFAULT and an expression apart; FSource is to be read for
  // vstExpression.
  EXPECT_EQ(setNew->FValueSourceType, vstNull);
  auto* setDefault = dynamic_cast<TzdSqlSETStatement*>(block->GetStatement(4));
  EXPECT_FALSE(setDefault->FIsNew);
  EXPECT_EQ(setDefault->FValueSourceType, vstDefault);
  auto* setValue = dynamic_cast<TzdSqlSETStatement*>(block->GetStatement(5));
  EXPECT_EQ(setValue->FValueSourceType, vstExpression);
  EXPECT_NE(setValue->FSource, nullptr);
}

// A cursor is declared one at a time: a list would declare only the first.
TEST_F(StatementCompileTest, ACursorListIsRefused) {
  // The position is that of the second name: "DECLARE c1, " takes 12 characters, so c2 starts at
  // 13.
  EXPECT_EQ(Failure(u"DECLARE c1, c2 CURSOR FOR SELECT a FROM t"),
            u"Error in statement: DECLARE ... CURSOR declares one cursor at line 1, pos 13");
}

TEST_F(StatementCompileTest, ControlFlow) {
  // The bodies in this script end with their own keywords: ELSEIF, ELSE and END IF close the
  // branches, UNTIL the REPEAT body and CATCH the protected one. A body that ran past its keyword
  // would change the count of four statements.
  TzdSqlPreparedText prepared = Prepare(
      u"IF a > 1 THEN LEAVE; ELSEIF a > 0 THEN ITERATE; ELSEIF a = 0 THEN SET a = 1; ELSE SET a = 2; SET b = 3;"
      u" END IF;"
      u" WHILE a < 5 DO SET a = a + 1; END WHILE; REPEAT SET a = a - 1; UNTIL a = 0 END REPEAT;"
      u" TRY SIGNAL 'x'; CATCH a = 1 LOGMESSAGE('caught', a); CATCH TRUE END");
  ASSERT_EQ(prepared.Root->GetStatementCount(), 4);
  auto* branch = dynamic_cast<TzdSqlIfStatement*>(prepared.Root->GetStatement(0));
  ASSERT_NE(branch, nullptr);
  EXPECT_NE(branch->FCondition, nullptr);
  ASSERT_NE(branch->FBlock1, nullptr);
  EXPECT_NE(dynamic_cast<TzdSqlBreakStatement*>(branch->FBlock1->GetStatement(0)), nullptr);
  // The ELSEIF branches stay in a flat list in the order written and are not nested into each
  // other's ELSE. FBlock2 is the final ELSE alone.
  ASSERT_EQ(branch->FElseIfs.size(), 2u);
  EXPECT_NE(dynamic_cast<TzdSqlContinueStatement*>(branch->FElseIfs[0].Block->GetStatement(0)), nullptr);
  ASSERT_NE(branch->FBlock2, nullptr);
  EXPECT_EQ(branch->FBlock2->GetStatementCount(), 2);
  auto* loop = dynamic_cast<TzdSqlWHILE*>(prepared.Root->GetStatement(1));
  ASSERT_NE(loop, nullptr);
  EXPECT_NE(loop->FCond, nullptr);
  EXPECT_EQ(loop->FBlock->GetStatementCount(), 1);
  auto* repeat = dynamic_cast<TzdSqlREPEAT*>(prepared.Root->GetStatement(2));
  ASSERT_NE(repeat, nullptr);
  EXPECT_NE(repeat->FCond, nullptr);
  auto* attempt = dynamic_cast<TzdSqlTRY*>(prepared.Root->GetStatement(3));
  ASSERT_NE(attempt, nullptr);
  // SIGNAL builds a TzdSqlTHROW, just as LEAVE builds the break node and ITERATE the continue node
  // above.
  EXPECT_NE(dynamic_cast<TzdSqlTHROW*>(attempt->FProtectedBlock->GetStatement(0)), nullptr);
  ASSERT_EQ(attempt->FCatchBlocks.size(), 2u);
  ASSERT_NE(attempt->FCatchBlocks[0]->FHandler, nullptr);
  auto* log = dynamic_cast<TzdSqlLogStatement*>(attempt->FCatchBlocks[0]->FHandler->GetStatement(0));
  ASSERT_NE(log, nullptr);
  EXPECT_EQ(log->FParms.size(), 2u);
  EXPECT_NE(attempt->FCatchBlocks[1]->FCatchPhrase, nullptr);
  // A CATCH may be empty, and its handler is then null rather than an empty block. The condition
  // is still there, so the clause still catches; whoever runs it must test the handler first.
  EXPECT_EQ(attempt->FCatchBlocks[1]->FHandler, nullptr);
}

// RETURN of a query wraps it as SELECT * FROM ( query ). A parenthesised
// SELECT query alone is a scalar subquery and so a condition: the
// grammar tries the condition first.
TEST_F(StatementCompileTest, ReturnForms) {
  TzdSqlPreparedText prepared = Prepare(
      u"RETURN; RETURN a + 1; RETURN SELECT * FROM t; RETURN ((SELECT a FROM t UNION SELECT b FROM u));"
      u" RETURN (SELECT * FROM t)");
  ASSERT_EQ(prepared.Root->GetStatementCount(), 5);
  auto* empty = dynamic_cast<TzdSqlRETURN*>(prepared.Root->GetStatement(0));
  ASSERT_NE(empty, nullptr);
  // A bare RETURN fills neither field. Otherwise exactly one of FCondExp and FSelect is set in the
  // forms below.
  EXPECT_EQ(empty->FCondExp, nullptr);
  EXPECT_EQ(empty->FSelect, nullptr);
  EXPECT_NE(dynamic_cast<TzdSqlRETURN*>(prepared.Root->GetStatement(1))->FCondExp, nullptr);
  // Statements 2 and 3, the plain query and the parenthesised UNION, must both come out in the
  // wrapped form, so they share one set of checks.
  for (int32_t i : {2, 3}) {
    SCOPED_TRACE(i);
    auto* result = dynamic_cast<TzdSqlRETURN*>(prepared.Root->GetStatement(i));
    ASSERT_NE(result, nullptr);
    EXPECT_EQ(result->FCondExp, nullptr);
    TzdSqlSELECT* select = result->FSelect.get();
    ASSERT_NE(select, nullptr);
    ASSERT_EQ(select->GetTableRefList()->GetCount(), 1);
    auto* reference = dynamic_cast<TzdSqlTableRef*>(select->GetTableRefList()->GetItem(0));
    ASSERT_NE(reference, nullptr);
    ASSERT_NE(reference->GetTableExp(), nullptr);
    // The query is moved under the made-up table reference, so its parent has to be that reference
    // and not the RETURN it was written in.
    EXPECT_EQ(reference->GetTableExp()->GetParent(), reference);
    ASSERT_EQ(select->GetSelectionList()->GetCount(), 1);
    auto* selection = dynamic_cast<TzdSqlSelection*>(select->GetSelectionList()->GetItem(0));
    ASSERT_NE(selection, nullptr);
    auto* all = dynamic_cast<TzdSqlFacColumn*>(selection->GetSimpleExpression()->GetTerm(0)->GetFactor(0));
    ASSERT_NE(all, nullptr);
    // A column factor whose field name is null stands for the star, which makes the wrapper pass
    // on every column of the inner query.
    EXPECT_EQ(all->GetFieldRef()->GetFieldName(), nullptr);
  }
  EXPECT_NE(dynamic_cast<TzdSqlRETURN*>(prepared.Root->GetStatement(4))->FCondExp, nullptr);
}

TEST_F(StatementCompileTest, CallsCursorsAndDynamicStatements) {
  TzdSqlPreparedText prepared = Prepare(
      u"CALL db.p(1, a); p(); EXECUTE IMMEDIATE 'SELECT 1' || x;\n"
      u"  OPEN c; FETCH FROM c INTO v; FETCH NEXT FROM c INTO v, w; FETCH ABSOLUTE 3 FROM c INTO v; CLOSE c;"
      u" ENABLE TRIGGER ALL; DISABLE PROCEDURE p; TABLE(db.f(1))");
  // The script has eleven statements but only nine nodes, since ENABLE and DISABLE add none. The
  // indexes below follow the nodes, which puts the TABLE form at 8.
  ASSERT_EQ(prepared.Root->GetStatementCount(), 9);
  auto* call = dynamic_cast<TzdSqlExecStatement*>(prepared.Root->GetStatement(0));
  ASSERT_NE(call, nullptr);
  // CALL p(...) and the bare p() build the same class; FFunctionCall keeps the difference.
  EXPECT_FALSE(call->FFunctionCall);
  EXPECT_EQ(Text(call->FDatabaseName), "db");
  EXPECT_EQ(Text(call->FProcName), "p");
  EXPECT_EQ(call->FParms.size(), 2u);
  auto* invocation = dynamic_cast<TzdSqlExecStatement*>(prepared.Root->GetStatement(1));
  ASSERT_NE(invocation, nullptr);
  EXPECT_TRUE(invocation->FFunctionCall);
  EXPECT_TRUE(invocation->FParms.empty());
  EXPECT_NE(dynamic_cast<TzdSqlExecuteStatement*>(prepared.Root->GetStatement(2))->FSimplex, nullptr);
  auto* open = dynamic_cast<TzdSqlOpenStatement*>(prepared.Root->GetStatement(3));
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(Text(open->FCursorName), "c");
  EXPECT_EQ(open->GetSourceLine(), 2);
  auto* current = dynamic_cast<TzdSqlFetchStatement*>(prepared.Root->GetStatement(4));
  ASSERT_NE(current, nullptr);
  // FETCH without a direction is fpCurrent, which is not the same as an explicit NEXT.
  EXPECT_EQ(current->FPosition, fpCurrent);
  EXPECT_EQ(current->FTargets.size(), 1u);
  auto* next = dynamic_cast<TzdSqlFetchStatement*>(prepared.Root->GetStatement(5));
  EXPECT_EQ(next->FPosition, fpNext);
  ASSERT_EQ(next->FTargets.size(), 2u);
  EXPECT_EQ(Text(next->FTargets[1]), "w");
  auto* absolute = dynamic_cast<TzdSqlFetchStatement*>(prepared.Root->GetStatement(6));
  EXPECT_EQ(absolute->FPosition, fpAbsolute);
  // Only the position expression carries the number 3; the kind fpAbsolute says how to read it.
  EXPECT_NE(absolute->FPosExpr, nullptr);
  EXPECT_NE(dynamic_cast<TzdSqlCloseStatement*>(prepared.Root->GetStatement(7)), nullptr);
  // ENABLE and DISABLE build nothing; TABLE ( f ( ... ) ) is an invocation.
  auto* query = dynamic_cast<TzdSqlTableExp*>(prepared.Root->GetStatement(8));
  ASSERT_NE(query, nullptr);
  // A query expression reaches its call through the layers that joins and set operations need, so
  // the invocation sits at the innermost one.
  auto* function = dynamic_cast<TzdSqlExecStatement*>(
      query->GetNonJoinTableExp()->GetNonJoinTableTerm()->GetNonJoinTablePrimary()->GetExecStatement());
  ASSERT_NE(function, nullptr);
  EXPECT_TRUE(function->FFunctionCall);
  EXPECT_EQ(Text(function->FProcName), "f");
  EXPECT_EQ(function->FParms.size(), 1u);
}

// Every statement of the grammar compiles in one script, and the tree is
// freed whole.
TEST_F(StatementCompileTest, EveryStatementCompiles) {
  // The check is only that no error comes back. Names are reused freely and tables are dropped
  // before they are altered, which does no harm because nothing is run. A new kind of statement
  // should be added to this script, so that its construction and its release are both exercised.
  EXPECT_EQ(Failure(u"#L+ INSERT INTO t VALUES (1); UPDATE t SET a = 1; DELETE FROM t; LOGMESSAGE('x');"
                    u" CREATE TABLE t (a INT); DROP TABLE t; ALTER TABLE t ADD b INT; ASSERT TABLE a = TABLE b;"
                    u" SELECT a FROM t; RETURN 1; DECLARE v INT; SET v = 1; LEAVE; ITERATE;"
                    u" IF v = 1 THEN LEAVE; END IF; WHILE v < 1 DO LEAVE; END WHILE;"
                    u" REPEAT LEAVE; UNTIL TRUE END REPEAT; CALL p(); p(1); START TRANSACTION; COMMIT; ROLLBACK;"
                    u" TRY LEAVE; CATCH TRUE END; SIGNAL 'x'; SET PASSWORDS; USE a; BEGIN LEAVE; END;"
                    u" EXECUTE IMMEDIATE 'x'; OPEN c; FETCH FROM c INTO v; CLOSE c; ENABLE FUNCTION f;"
                    u" CREATE FUNCTION f() RETURNS INT RETURN 1; CREATE PROCEDURE p() BEGIN LEAVE; END;"
                    u" CREATE TRIGGER tr BEFORE DELETE ON t LEAVE; CREATE VIEW v AS SELECT a FROM t;"
                    u" CREATE INDEX i ON t (a); CREATE ALIAS a FROM MEMORY; CREATE ASSEMBLY s FROM 'p';"
                    u" ALTER ALIAS a SET NAME TO b; ALTER SYSTEMPASSWORD TO 'x'"),
            u"");
}

}  // namespace
