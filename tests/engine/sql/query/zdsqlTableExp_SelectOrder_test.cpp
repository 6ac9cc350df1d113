// ORDER BY of a SELECT run through the server statement: names and
// positions, whole-segment name resolution, the messages, collations, the
// columns only ORDER BY needs, and the sort skipped after an ordered read.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;

class SelectOrderTest : public SelectFixture {
 protected:
  // P (pid, id, Nom): pid runs against id, so an order by the one is not
  // an order by the other.
  void MakeP() {
    ASSERT_EQ(Exec(u"CREATE TABLE P (pid INTEGER, id INTEGER, Nom VARCHAR(20))"), 0u) << zdUtf16ToUtf8(Error);
    Fill(u"P", {u"pid", u"id", u"Nom"}, {{I(1), I(3), S(u"c")}, {I(2), I(2), S(u"b")}, {I(3), I(1), S(u"a")}});
  }
  // The one failure row's text contains aText.
  void ExpectError(const std::u16string& aQuery, const std::u16string& aText) {
    const TRows rows = Rows(aQuery);
    ASSERT_EQ(rows.size(), 1u) << zdUtf16ToUtf8(aQuery);
    EXPECT_NE(rows[0].find(aText), std::u16string::npos) << zdUtf16ToUtf8(rows[0]);
  }
  // The rows of aQuery run with the optimizer log on, and the log (read
  // before a reply to the client would empty it).
  TRows RowsAndLog(const std::u16string& aQuery, std::u16string& aLog) {
    TzdMemoryStream prepare;
    EXPECT_EQ(Statement->Prepare(stQuery, u"#L+ " + aQuery, &prepare), 0u);
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(Statement->Exec(cursor, omReadOnly, nullptr), 0u);
    aLog.clear();
    const TzdSqlLogList* log = Statement->GetRootNode()->GetLogList();
    for (int32_t i = 0; log != nullptr && i < log->Count(); ++i) aLog += log->Get(i) + u"\n";
    TRows rows;
    if (cursor == nullptr) return rows;
    std::unique_ptr<TzdsdCursorWrapper, TzdFreeDeleter> table(zdCreate<TzdsdCursorWrapper>(cursor, u"", true));
    table->SetOwnCursor(true);
    for (; !table->Eof(); table->Next()) {
      std::u16string row;
      for (int32_t i = 0; i < table->GetFieldCount(); ++i) {
        row += (i > 0 ? u"|" : u"") + table->GetFieldByIndex(i).AsText();
      }
      rows.push_back(row);
    }
    return rows;
  }
};

TEST_F(SelectOrderTest, NamesPositionsAndAliases) {
  MakeP();
  EXPECT_EQ(Rows(u"SELECT Nom, pid FROM P ORDER BY 2 DESC"), (TRows{u"a|3", u"b|2", u"c|1"}));
  EXPECT_EQ(Rows(u"SELECT pid AS Rang, Nom FROM P ORDER BY Rang DESC"), (TRows{u"3|a", u"2|b", u"1|c"}));
  // t.id names the column id, never pid (a name ending in "id").
  EXPECT_EQ(Rows(u"SELECT t.pid, t.id FROM P t ORDER BY t.id"), (TRows{u"3|1", u"2|2", u"1|3"}));
  EXPECT_EQ(Rows(u"SELECT t.pid FROM P t ORDER BY t.id"), (TRows{u"3", u"2", u"1"}));
  EXPECT_EQ(Rows(u"SELECT pid FROM P ORDER BY P.id DESC"), (TRows{u"1", u"2", u"3"}));
}

TEST_F(SelectOrderTest, Messages) {
  MakeP();
  struct TCase {
    const char16_t* Query;
    const char16_t* Text;
  };
  const TCase cases[] = {
      {u"SELECT Nom, pid FROM P ORDER BY 0", u"Column index in ORDER BY out of range: 0"},
      {u"SELECT Nom, pid FROM P ORDER BY 3", u"Column index in ORDER BY out of range: 3"},
      // A column only ORDER BY needs has no position of its own.
      {u"SELECT Nom FROM P ORDER BY id, 2", u"Column index in ORDER BY out of range: 2"},
      {u"SELECT pid AS \"a.X\", id AS \"b.X\" FROM P ORDER BY X", u"Ambiguous unqualified column reference: \"X\""},
      {u"SELECT DISTINCT Nom FROM P ORDER BY id",
       u"For DISTINCT queries, ORDER BY can list only items present in the selection list"},
      {u"SELECT Nom FROM P ORDER BY Rien", u"Rien"},
  };
  for (const TCase& c : cases) ExpectError(c.Query, c.Text);
}

// The columns ORDER BY alone needs sort the rows but reach neither the
// client's cursor nor an INTO copy.
TEST_F(SelectOrderTest, HiddenColumnsStayHidden) {
  MakeP();
  TRows columns;
  EXPECT_EQ(Rows(u"SELECT Nom FROM P ORDER BY id", &columns), (TRows{u"a", u"b", u"c"}));
  EXPECT_EQ(columns, (TRows{u"Nom"}));
  EXPECT_EQ(Rows(u"SELECT TOP 2 Nom INTO \"#tri\" FROM P ORDER BY id DESC; SELECT * FROM \"#tri\"", &columns),
            (TRows{u"c", u"b"}));
  EXPECT_EQ(columns, (TRows{u"Nom"}));
}

// A text column sorts under its own locale; a LOCALE on the item wins.
// German puts "ä" beside "a", Swedish after "z".
TEST_F(SelectOrderTest, CollationOfTheItemElseOfTheColumn) {
  ASSERT_EQ(Exec(u"CREATE TABLE L (Nom VARCHAR(10) LOCALE 1031)"), 0u) << zdUtf16ToUtf8(Error);
  Fill(u"L", {u"Nom"}, {{S(u"zz")}, {S(u"\u00e4a")}, {S(u"ab")}});
  EXPECT_EQ(Rows(u"SELECT Nom FROM L ORDER BY Nom"), (TRows{u"\u00e4a", u"ab", u"zz"}));
  EXPECT_EQ(Rows(u"SELECT Nom FROM L ORDER BY Nom LOCALE 1053"), (TRows{u"ab", u"zz", u"\u00e4a"}));
  EXPECT_EQ(Rows(u"SELECT Nom FROM L ORDER BY Nom LOCALE 1053 DESC"), (TRows{u"\u00e4a", u"zz", u"ab"}));
}

// Rows read in the order of a matching index are not sorted again; without
// such an index the sort says so in the log.
TEST_F(SelectOrderTest, AnOrderedReadIsNotSortedAgain) {
  MakeP();
  ASSERT_EQ(Exec(u"CREATE INDEX ParId ON P (id)"), 0u) << zdUtf16ToUtf8(Error);
  const std::u16string sorting = u"No existing index that matched the ORDER BY clause was found - sorting results";
  std::u16string log;
  EXPECT_EQ(RowsAndLog(u"SELECT id, Nom FROM P ORDER BY id", log), (TRows{u"1|a", u"2|b", u"3|c"}));
  EXPECT_NE(log.find(u"Match!"), std::u16string::npos) << zdUtf16ToUtf8(log);
  EXPECT_EQ(log.find(sorting), std::u16string::npos) << zdUtf16ToUtf8(log);
  EXPECT_EQ(RowsAndLog(u"SELECT TOP 2 id FROM P ORDER BY id DESC", log), (TRows{u"3", u"2"}));
  EXPECT_EQ(log.find(sorting), std::u16string::npos) << zdUtf16ToUtf8(log);
  EXPECT_EQ(RowsAndLog(u"SELECT Nom, pid FROM P ORDER BY pid DESC", log), (TRows{u"a|3", u"b|2", u"c|1"}));
  EXPECT_NE(log.find(sorting), std::u16string::npos) << zdUtf16ToUtf8(log);
}

}  // namespace
