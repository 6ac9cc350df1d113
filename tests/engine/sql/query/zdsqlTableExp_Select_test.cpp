// The SELECT query run end to end through the server statement: tables
// made by SQL text, filled through a cursor, queried by SQL text; the
// caller reads the result's cursor.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/query/zdsqlTableExp.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;

class SelectTest : public SelectFixture {
 protected:
  // Projet (Id primary key, Nom, Note), five rows, one NULL note.
  void MakeProjet() {
    ASSERT_EQ(Exec(u"CREATE TABLE Projet (Id INTEGER PRIMARY KEY, Nom VARCHAR(40), Note INTEGER)"), 0u)
        << zdUtf16ToUtf8(Error);
    Fill(u"Projet", {u"Id", u"Nom", u"Note"},
         {{I(1), S(u"Alpha"), I(10)},
          {I(2), S(u"Beta"), I(20)},
          {I(3), S(u"Gamma"), N()},
          {I(4), S(u"Delta"), I(20)},
          {I(5), S(u"Alpha"), I(30)}});
  }
  // T (K, V) with 25 rows: K = i mod 5, V = i, and an index on K.
  void MakeT25() {
    ASSERT_EQ(Exec(u"CREATE TABLE T (K INTEGER, V INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
    std::vector<std::vector<TzdVariant>> rows;
    for (int32_t i = 1; i <= 25; ++i) rows.push_back({I(i % 5), I(i)});
    Fill(u"T", {u"K", u"V"}, rows);
    ASSERT_EQ(Exec(u"CREATE INDEX ParK ON T (K)"), 0u) << zdUtf16ToUtf8(Error);
  }
};

// The goal of the query unit: a plain SELECT prepared and run through the
// server's statement hands the caller a cursor over its rows, with the
// output names of the select list.
TEST_F(SelectTest, APlainSelectRunsThroughTheServerStatement) {
  MakeProjet();
  TRows columns;
  EXPECT_EQ(Rows(u"SELECT Nom, Note FROM Projet WHERE Id >= 2", &columns),
            (TRows{u"Beta|20", u"Gamma|<null>", u"Delta|20", u"Alpha|30"}));
  EXPECT_EQ(columns, (TRows{u"Nom", u"Note"}));
  // The statement runs again with the same answer (the tree is reused).
  EXPECT_EQ(Rows(u"SELECT Nom, Note FROM Projet WHERE Id >= 2").size(), 4u);
}

TEST_F(SelectTest, StarAndComputedColumnsAndDuplicateTitles) {
  MakeProjet();
  TRows columns;
  EXPECT_EQ(Rows(u"SELECT * FROM Projet WHERE Id = 1", &columns), (TRows{u"1|Alpha|10"}));
  EXPECT_EQ(columns, (TRows{u"Id", u"Nom", u"Note"}));
  EXPECT_EQ(Rows(u"SELECT Note, Note, Note * 2 AS Doubled FROM Projet WHERE Id = 2", &columns),
            (TRows{u"20|20|40"}));
  EXPECT_EQ(columns, (TRows{u"Note", u"Note_2", u"Doubled"}));
}

TEST_F(SelectTest, ConstantFalseWhereKeepsTheColumnsAndReadsNothing) {
  MakeProjet();
  TRows columns;
  EXPECT_EQ(Rows(u"SELECT Nom, Note FROM Projet WHERE 1 = 0", &columns), TRows{});
  EXPECT_EQ(columns, (TRows{u"Nom", u"Note"}));
}

// FROM is required by the grammar: a SELECT of constants alone does not
// parse.
TEST_F(SelectTest, ASelectWithoutFromIsASyntaxError) {
  const TRows rows = Rows(u"SELECT 1 + 2 AS Trois");
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_NE(rows[0].find(u"Syntax error"), std::u16string::npos) << zdUtf16ToUtf8(rows[0]);
}

TEST_F(SelectTest, TopPercentAndStart) {
  MakeT25();
  // 10 percent of 25 is 2 (integer division).
  EXPECT_EQ(Rows(u"SELECT TOP 10 PERCENT V FROM T").size(), 2u);
  EXPECT_EQ(Rows(u"SELECT TOP 3 V FROM T").size(), 3u);
  EXPECT_EQ(Rows(u"SELECT TOP 0 V FROM T").size(), 0u);
  // Without ORDER BY the rows come in the table's current order (here the
  // index on K): the start counts rows of the requested order.
  EXPECT_EQ(Rows(u"SELECT TOP 2, 24 V FROM T ORDER BY V"), (TRows{u"24", u"25"}));
  EXPECT_EQ(Rows(u"SELECT TOP 3, 2 V FROM T ORDER BY V DESC"), (TRows{u"24", u"23", u"22"}));
  EXPECT_EQ(Rows(u"SELECT TOP 2, 24 V FROM T").size(), 2u);
  EXPECT_EQ(Rows(u"SELECT TOP 2, 30 V FROM T"), TRows{});
}

TEST_F(SelectTest, TopValuesAreChecked) {
  MakeT25();
  const TRows start = Rows(u"SELECT TOP 1, 0 V FROM T");
  ASSERT_EQ(start.size(), 1u);
  EXPECT_NE(start[0].find(u"The optional start value on TOP must be 1 or greater"), std::u16string::npos);
}

TEST_F(SelectTest, DistinctRemovesDuplicatesBeforeTop) {
  MakeT25();
  EXPECT_EQ(Rows(u"SELECT DISTINCT K FROM T").size(), 5u);
  // Duplicates are removed before the TOP count is taken: three distinct
  // keys although the first rows repeat them.
  EXPECT_EQ(Rows(u"SELECT DISTINCT TOP 3 K FROM T").size(), 3u);
}

TEST_F(SelectTest, DistinctOverAUniqueKeyKeepsEveryRow) {
  MakeProjet();
  EXPECT_EQ(Rows(u"SELECT DISTINCT Id, Nom FROM Projet").size(), 5u);
  EXPECT_EQ(Rows(u"SELECT DISTINCT Nom FROM Projet").size(), 4u);
}

TEST_F(SelectTest, SystemRowNumbersTheRowsAfterOrderAndTop) {
  MakeProjet();
  EXPECT_EQ(Rows(u"SELECT TOP 3 SYSTEM_ROW#, Nom FROM Projet ORDER BY Nom DESC"),
            (TRows{u"1|Gamma", u"2|Delta", u"3|Beta"}));
}

// Whether the first column numbers the rows is asked once per binding: a
// statement kept across executions numbers its rows at each of them, never
// numbers a column that is not SYSTEM_ROW#, and follows a view that changes
// from one to the other between executions.
TEST_F(SelectTest, SystemRowNumberingFollowsTheBindingOfAKeptStatement) {
  MakeProjet();
  const std::u16string numbered = u"SELECT SYSTEM_ROW#, Nom FROM Projet WHERE Id >= :n ORDER BY Nom DESC";
  const std::u16string plain = u"SELECT Id, Nom FROM Projet WHERE Id >= :n ORDER BY Nom DESC";
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> first(PrepareNew(numbered));
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> second(PrepareNew(plain));
  for (int32_t n : {4, 1, 6, 2}) {
    EXPECT_EQ(RunPrepared(first.get(), {n}), Fresh(numbered, {n})) << n;
    EXPECT_EQ(RunPrepared(second.get(), {n}), Fresh(plain, {n})) << n;
  }
  EXPECT_EQ(RunPrepared(first.get(), {4}), (TRows{u"1|Delta", u"2|Alpha"}));
  EXPECT_EQ(RunPrepared(second.get(), {4}), (TRows{u"4|Delta", u"5|Alpha"}));

  Make(u"CREATE VIEW VP AS SELECT Id, Nom FROM Projet");
  const std::u16string overView = u"SELECT * FROM VP WHERE Id >= :n";
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> kept(PrepareNew(overView));
  EXPECT_EQ(RunPrepared(kept.get(), {4}), Fresh(overView, {4}));
  Make(u"DROP VIEW VP");
  Make(u"CREATE VIEW VP AS SELECT SYSTEM_ROW# AS Id, Nom FROM Projet WHERE Id >= 0");
  EXPECT_EQ(RunPrepared(kept.get(), {2}), Fresh(overView, {2}));
  Make(u"DROP VIEW VP");
  Make(u"CREATE VIEW VP AS SELECT Id, Nom FROM Projet");
  EXPECT_EQ(RunPrepared(kept.get(), {4}), Fresh(overView, {4}));
}

TEST_F(SelectTest, OrderByAColumnNotSelected) {
  MakeProjet();
  TRows columns;
  EXPECT_EQ(Rows(u"SELECT Nom FROM Projet WHERE Note IS NOT NULL ORDER BY Note DESC, Id", &columns),
            (TRows{u"Alpha", u"Beta", u"Delta", u"Alpha"}));
  EXPECT_EQ(columns, (TRows{u"Nom"}));
}

TEST_F(SelectTest, SelectIntoMakesATemporaryCopy) {
  MakeProjet();
  EXPECT_EQ(Rows(u"SELECT Id, Nom INTO \"#copie\" FROM Projet WHERE Note = 20; SELECT Nom FROM \"#copie\""),
            (TRows{u"Beta", u"Delta"}));
}

TEST_F(SelectTest, SeveralTablesInTheFromList) {
  MakeProjet();
  ASSERT_EQ(Exec(u"CREATE TABLE Detail (Projet INTEGER, Taux INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
  Fill(u"Detail", {u"Projet", u"Taux"}, {{I(1), I(5)}, {I(1), I(7)}, {I(2), I(9)}});
  EXPECT_EQ(Rows(u"SELECT p.Nom, d.Taux FROM Projet p, Detail d WHERE p.Id = d.Projet ORDER BY d.Taux"),
            (TRows{u"Alpha|5", u"Alpha|7", u"Beta|9"}));
}

TEST_F(SelectTest, BindingMessages) {
  MakeProjet();
  ASSERT_EQ(Exec(u"CREATE TABLE Autre (Id INTEGER, Nom VARCHAR(10))"), 0u) << zdUtf16ToUtf8(Error);
  const TRows ambiguousTable = Rows(u"SELECT * FROM Projet, Projet");
  ASSERT_EQ(ambiguousTable.size(), 1u);
  EXPECT_NE(ambiguousTable[0].find(u"Ambiguous table reference: Projet"), std::u16string::npos);
  const TRows ambiguousColumn = Rows(u"SELECT Nom FROM Projet, Autre");
  ASSERT_EQ(ambiguousColumn.size(), 1u);
  EXPECT_NE(ambiguousColumn[0].find(u"Ambiguous column reference:\"Nom\" - member of Autre and Projet"),
            std::u16string::npos);
  const TRows unknown = Rows(u"SELECT Rien FROM Projet");
  ASSERT_EQ(unknown.size(), 1u);
  EXPECT_NE(unknown[0].find(u"Rien"), std::u16string::npos);
}

}  // namespace
