// Live results of a SELECT, asked for through the server statement the way
// a client asks (the cursor opened for writing): the statement answers a
// cursor over the base table itself, or says why it cannot in its log and
// copies the rows as usual.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/server/cursors/zdsrMappingCursor.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/sql/expressions/zdsqlCondExp_Literals.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;
using TRows = std::vector<std::u16string>;

// What one run answered.
struct TRun {
  bool Live = false;
  TRows Rows;
  TRows Columns;
  std::vector<std::string> Log;
  std::u16string Error;
};

std::vector<uint8_t> DoubleBytes(double aValue) {
  std::vector<uint8_t> bytes(sizeof(aValue));
  std::memcpy(bytes.data(), &aValue, sizeof(aValue));
  return bytes;
}

class SelectLiveTest : public SelectFixture {
 protected:
  // T (Id key, Nom, Note, Taux): four rows, an index on Nom.
  void MakeT() {
    ASSERT_EQ(Exec(u"CREATE TABLE T (Id INTEGER PRIMARY KEY, Nom VARCHAR(20), Note INTEGER, Taux DOUBLE PRECISION)"),
              0u)
        << zdUtf16ToUtf8(Error);
    Fill(u"T", {u"Id", u"Nom", u"Note", u"Taux"},
         {{I(1), S(u"Alpha"), I(10), TzdVariant::Double(0.3)},
          {I(2), S(u"O'Brien"), I(20), TzdVariant::Double(0.31)},
          {I(3), S(u"Gamma"), N(), TzdVariant::Double(0.1 + 0.2)},
          {I(4), S(u"Beta"), I(20), N()}});
    ASSERT_EQ(Exec(u"CREATE INDEX ParNom ON T (Nom)"), 0u) << zdUtf16ToUtf8(Error);
  }

  // Sets aField of the first row through aCursor (freed with the wrapper
  // when aOwn) and posts it.
  static void EditFirstRow(TzdAbstractCursor* aCursor, bool aOwn, const std::u16string& aField,
                           const TzdVariant& aValue) {
    std::unique_ptr<TzdsdCursorWrapper, TzdFreeDeleter> table(zdCreate<TzdsdCursorWrapper>(aCursor, u"", true));
    table->SetOwnCursor(aOwn);
    table->First();
    ASSERT_FALSE(table->Eof());
    table->Edit();
    table->SetFieldByName(aField, aValue);
    table->Post();
  }

  // Runs aQuery with logging on, live when aLive; aParams are set first.
  TRun Run(const std::u16string& aQuery, bool aLive = true, TzdSqlParamList* aParams = nullptr) {
    TRun run;
    TzdMemoryStream prepare;
    if (Statement->Prepare(stQuery, u"#L + #V + " + aQuery, &prepare) != 0) {
      run.Error = zdSqlReadErrorStream(prepare);
      return run;
    }
    if (aParams != nullptr && Statement->SetParams(aParams, nullptr) != 0) {
      run.Error = u"parameters refused";
      return run;
    }
    return RunLive(Statement.get(), aLive);
  }

  // Runs the prepared aStatement again; with aKeep the cursor is left to
  // the caller, unread.
  TRun RunLive(TzdAbstractStatement* aStatement, bool aLive = true, TzdAbstractCursor** aKeep = nullptr) {
    TRun run;
    TzdAbstractCursor* cursor = nullptr;
    TzdMemoryStream reply;
    if (aStatement->Exec(cursor, aLive ? omReadWrite : omReadOnly, &reply) != 0) {
      run.Error = zdSqlReadErrorStream(reply);
      return run;
    }
    const TzdSqlExecReply decoded = zdSqlReadExecReply(reply, Session->GetClientVersion());
    run.Live = decoded.Live;
    run.Log = decoded.LogLines;
    if (cursor == nullptr) return run;
    // The reply's dictionary (written again from the last run's bytes when
    // the layout is the same) is the cursor's.
    EXPECT_NE(decoded.Dictionary, nullptr);
    if (decoded.Dictionary != nullptr) {
      auto layout = [](TzdDataDictionary* aDictionary) {
        std::vector<std::u16string> fields;
        TzdFieldsDescriptor* descriptor = aDictionary->GetFieldsDescriptor();
        for (int32_t i = 0; i < descriptor->GetFieldCount(); ++i) {
          TzdFieldDescriptor* field = descriptor->GetFieldDescriptor(i);
          fields.push_back(field->GetName() + u":" + zdIntToStr(int32_t(field->GetFieldType())) + u":" +
                           zdIntToStr(field->GetUnits()));
        }
        return fields;
      };
      EXPECT_EQ(layout(decoded.Dictionary.get()), layout(cursor->GetDictionary()));
    }
    if (aKeep != nullptr) {
      *aKeep = cursor;
      return run;
    }
    ReadRows(cursor, run);
    return run;
  }

  // The rows of aCursor (freed) into aRun.
  static void ReadRows(TzdAbstractCursor* cursor, TRun& run) {
    // Fields a client may not see (the live cursor's key helpers) are not
    // read.
    std::vector<int32_t> visible;
    TzdFieldsDescriptor* fields = cursor->GetDictionary()->GetFieldsDescriptor();
    for (int32_t i = 0; i < fields->GetFieldCount(); ++i) {
      if (!fields->GetFieldDescriptor(i)->GetNoClientAccess()) visible.push_back(i);
    }
    std::unique_ptr<TzdsdCursorWrapper, TzdFreeDeleter> table(zdCreate<TzdsdCursorWrapper>(cursor, u"", true));
    table->SetOwnCursor(true);
    for (int32_t i : visible) run.Columns.push_back(table->GetFieldName(i));
    for (table->First(); !table->Eof(); table->Next()) {
      std::u16string row;
      for (int32_t i : visible) {
        const TzdVariant value = table->GetFieldByIndex(i);
        row += (row.empty() && i == visible.front() ? u"" : u"|") +
               (value.IsNull() ? std::u16string(u"<null>") : value.AsText());
      }
      run.Rows.push_back(row);
    }
  }

  static bool LoggedEnding(const TRun& aRun, const std::string& aEnd) {
    for (const std::string& line : aRun.Log) {
      if (line.size() >= aEnd.size() && line.compare(line.size() - aEnd.size(), aEnd.size(), aEnd) == 0) return true;
    }
    return false;
  }
  // A log line, without its "[elapsed] " stamp and its indentation.
  static bool LoggedTrimmed(const TRun& aRun, const std::string& aLine) {
    for (const std::string& line : aRun.Log) {
      const size_t stamp = line.rfind('[', 0) == 0 ? line.find("] ") : std::string::npos;
      const size_t first = line.find_first_not_of(' ', stamp == std::string::npos ? 0 : stamp + 2);
      if (first != std::string::npos && line.substr(first) == aLine) return true;
    }
    return false;
  }
};

// The plain request: every row of the table through a cursor on it.
TEST_F(SelectLiveTest, SelectStarIsLiveOverTheTable) {
  MakeT();
  const TRun run = Run(u"SELECT * FROM T");
  ASSERT_TRUE(run.Error.empty()) << zdUtf16ToUtf8(run.Error);
  EXPECT_TRUE(run.Live);
  EXPECT_TRUE(LoggedTrimmed(run, "Live result requested"));
  EXPECT_TRUE(LoggedTrimmed(run, "Result is live"));
  EXPECT_EQ(run.Columns, (TRows{u"Id", u"Nom", u"Note", u"Taux"}));
  ASSERT_EQ(run.Rows.size(), 4u);
  // Read-only use gives the same rows, copied.
  const TRun copy = Run(u"SELECT * FROM T", false);
  EXPECT_FALSE(copy.Live);
  EXPECT_EQ(copy.Rows.size(), 4u);
}

// Selected fields, a renamed field and an expression: the fields read
// through, the others are computed from each base record; the WHERE
// filters, and a change made through the cursor reaches the table.
TEST_F(SelectLiveTest, MappedColumnsComputeAndWriteBack) {
  MakeT();
  const TRun run = Run(u"SELECT Nom, Note AS Points, Note * 2 + 1 FROM T WHERE Note = 20 ORDER BY Nom");
  ASSERT_TRUE(run.Error.empty()) << zdUtf16ToUtf8(run.Error);
  EXPECT_TRUE(run.Live);
  EXPECT_EQ(run.Columns.size(), 3u);
  EXPECT_EQ(run.Rows, (TRows{u"Beta|20|41", u"O'Brien|20|41"}));

  TzdAbstractCursor* cursor = nullptr;
  TzdMemoryStream prepare, reply;
  ASSERT_EQ(Statement->Prepare(stQuery, u"SELECT Id, Note FROM T WHERE Id = 3", &prepare), 0u);
  ASSERT_EQ(Statement->Exec(cursor, omReadWrite, &reply), 0u);
  ASSERT_TRUE(zdSqlReadExecReply(reply, Session->GetClientVersion()).Live);
  ASSERT_NO_FATAL_FAILURE(EditFirstRow(cursor, true, u"Note", I(77)));
  EXPECT_EQ(Rows(u"SELECT Nom, Note FROM T WHERE Id = 3"), (TRows{u"Gamma|77"}));
}

// Each shape that cannot be live says so in one log line and still
// answers its rows.
TEST_F(SelectLiveTest, RefusalsAreLoggedAndTheRowsCopied) {
  MakeT();
  ASSERT_EQ(Exec(u"CREATE TABLE U (Id INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
  Fill(u"U", {u"Id"}, {{I(2)}});
  const struct {
    const char16_t* Query;
    const char* Line;
    size_t Rows;
  } cases[] = {
      {u"SELECT Id INTO \"#copie\" FROM T", "Query has INTO clause", 4},
      {u"SELECT T.Nom FROM T, U WHERE T.Id = U.Id", "Request is for multi-table query", 1},
      {u"SELECT * FROM (SELECT Nom FROM T) D", "Outermost table is an intermediate result", 4},
      {u"SELECT TOP 2 Nom FROM T", "Request is limited", 2},
      {u"SELECT DISTINCT Note FROM T", "Request is for distinct values", 3},
      {u"SELECT SUBSTRING(Nom FROM 1 FOR 2) FROM T", nullptr, 4},
      {u"SELECT Nom FROM T ORDER BY Note", nullptr, 4},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Query));
    const TRun run = Run(c.Query);
    ASSERT_TRUE(run.Error.empty()) << zdUtf16ToUtf8(run.Error);
    EXPECT_FALSE(run.Live);
    if (c.Line != nullptr) {
      EXPECT_TRUE(LoggedTrimmed(run, std::string(c.Line) + ", live request cannot be satisfied"));
    }
    EXPECT_EQ(run.Rows.size(), c.Rows);
    EXPECT_FALSE(LoggedTrimmed(run, "Result is live"));
  }
  EXPECT_TRUE(LoggedEnding(Run(u"SELECT SUBSTRING(Nom FROM 1 FOR 2) FROM T"),
                           "\" is a function expression, live request cannot be satisfied"));
  EXPECT_TRUE(LoggedTrimmed(
      Run(u"SELECT Nom FROM T ORDER BY Note"),
      "Query is ordered in a way that does not match an existing index, live request cannot be satisfied"));
}

// Subqueries and grouping refuse as well (where the query itself runs).
TEST_F(SelectLiveTest, SubqueriesAndGroupingRefuse) {
  MakeT();
  ASSERT_EQ(Exec(u"CREATE TABLE U (Id INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
  Fill(u"U", {u"Id"}, {{I(2)}});
  const struct {
    const char16_t* Query;
    const char* Line;
  } cases[] = {
      {u"SELECT Nom FROM T WHERE Id IN (SELECT Id FROM U)", "Query has sub query"},
      {u"SELECT Nom FROM T WHERE EXISTS (SELECT Id FROM U WHERE U.Id = T.Id)", "Query has sub query"},
      {u"SELECT (SELECT Id FROM U), Nom FROM T", "Query has sub query"},
      {u"SELECT Note FROM T GROUP BY Note", "Query is grouped"},
  };
  int32_t notRun = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Query));
    const TRun copy = Run(c.Query, false);
    if (!copy.Error.empty()) {
      ++notRun;
      continue;
    }
    const TRun run = Run(c.Query);
    ASSERT_TRUE(run.Error.empty()) << zdUtf16ToUtf8(run.Error);
    EXPECT_FALSE(run.Live);
    EXPECT_TRUE(LoggedTrimmed(run, std::string(c.Line) + ", live request cannot be satisfied"));
    EXPECT_EQ(run.Rows, copy.Rows);
  }
  if (notRun > 0) GTEST_SKIP() << notRun << " of the queries do not run in this build";
}

// An ORDER BY an index's key is served by that index: the rows come in its
// order, live.
TEST_F(SelectLiveTest, OrderByAnIndexKeyUsesThatIndex) {
  MakeT();
  const TRun run = Run(u"SELECT Nom FROM T ORDER BY Nom");
  EXPECT_TRUE(run.Live);
  EXPECT_TRUE(LoggedTrimmed(run, "Found matching index:ParNom"));
  EXPECT_EQ(run.Rows, (TRows{u"Alpha", u"Beta", u"Gamma", u"O'Brien"}));
  const TRun descending = Run(u"SELECT Nom FROM T ORDER BY Nom DESC");
  EXPECT_FALSE(descending.Live);
  EXPECT_TRUE(LoggedTrimmed(descending, "Column #0 is sorted in the wrong direction"));
}

// Two indexes that both range one equality: the later one is used, which
// shows in the order of the rows.
TEST_F(SelectLiveTest, TwoRangedIndexesTieToTheLaterOne) {
  ASSERT_EQ(Exec(u"CREATE TABLE R (A INTEGER, B INTEGER, C INTEGER, D INTEGER)"), 0u) << zdUtf16ToUtf8(Error);
  Fill(u"R", {u"A", u"B", u"C", u"D"},
       {{I(1), I(2), I(1), I(3)}, {I(1), I(2), I(2), I(2)}, {I(1), I(2), I(3), I(1)}, {I(9), I(2), I(0), I(0)}});
  ASSERT_EQ(Exec(u"CREATE INDEX ParAC ON R (A, C)"), 0u) << zdUtf16ToUtf8(Error);
  ASSERT_EQ(Exec(u"CREATE INDEX ParBD ON R (B, D)"), 0u) << zdUtf16ToUtf8(Error);
  const TRun run = Run(u"SELECT C FROM R WHERE A = 1 AND B = 2");
  ASSERT_TRUE(run.Error.empty()) << zdUtf16ToUtf8(run.Error);
  EXPECT_TRUE(run.Live);
  // In D's order: the rows of ParBD's range, filtered by A = 1.
  EXPECT_EQ(run.Rows, (TRows{u"3", u"2", u"1"}));
  // A deeper range wins over a later shallow one.
  ASSERT_EQ(Exec(u"CREATE INDEX ParAB ON R (A, B)"), 0u) << zdUtf16ToUtf8(Error);
  const TRun deeper = Run(u"SELECT C FROM R WHERE A = 1 AND B = 2");
  EXPECT_TRUE(LoggedTrimmed(deeper, "Found range. Depth:2"));
  EXPECT_EQ(deeper.Rows.size(), 3u);
}

// Ranges from comparisons and prefixes: whatever bounds the index takes,
// the live rows are the rows the query copies.
TEST_F(SelectLiveTest, RangedRowsAreTheCopiedRows) {
  MakeT();
  ASSERT_EQ(Exec(u"CREATE INDEX ParNoteNom ON T (Note, Nom)"), 0u) << zdUtf16ToUtf8(Error);
  const char16_t* queries[] = {
      u"SELECT Id FROM T WHERE Nom > 'Beta'",
      u"SELECT Id FROM T WHERE Nom >= 'Beta' AND Nom < 'O'",
      u"SELECT Id FROM T WHERE Nom LIKE 'Ga%'",
      u"SELECT Id FROM T WHERE Nom = 'O''Brien'",
      u"SELECT Id FROM T WHERE Nom = 'Gamma' OR Note = 10",
      u"SELECT Id FROM T WHERE Note = 20 AND Nom LIKE 'O%'",
      u"SELECT Id FROM T WHERE Note >= 15 AND Note <= 20",
      u"SELECT t.Id FROM T t WHERE t.Note = 20 AND NOT (t.Nom = 'Beta')",
  };
  for (const char16_t* query : queries) {
    SCOPED_TRACE(zdUtf16ToUtf8(query));
    const TRun live = Run(query);
    const TRun copy = Run(query, false);
    ASSERT_TRUE(live.Error.empty()) << zdUtf16ToUtf8(live.Error);
    EXPECT_TRUE(live.Live);
    TRows liveRows = live.Rows, copyRows = copy.Rows;
    std::sort(liveRows.begin(), liveRows.end());
    std::sort(copyRows.begin(), copyRows.end());
    EXPECT_EQ(liveRows, copyRows);
  }
  EXPECT_TRUE(LoggedTrimmed(Run(u"SELECT Id FROM T WHERE Nom LIKE 'Ga%'"), "partial key equal range found"));
  // An equality on the first key field and a prefix of the second.
  const TRun both = Run(u"SELECT Id FROM T WHERE Note = 20 AND Nom LIKE 'O%'");
  EXPECT_TRUE(LoggedTrimmed(both, "Found range. Depth:2"));
  EXPECT_EQ(both.Rows, (TRows{u"2"}));
  EXPECT_TRUE(LoggedTrimmed(Run(u"SELECT Id FROM T WHERE Note >= 15 AND Note <= 20"), "Range closed!"));
}

// Parameter values reach the filter as literals that give the same value
// back: a quote, and a double that fifteen digits would round, under a
// French locale.
TEST_F(SelectLiveTest, ParametersGiveTheSameRowsLiveAsCopied) {
  MakeT();
  const uint32_t savedLocale = zdGetThreadLocale();
  zdSetThreadLocale(0x040C);
  const std::string quote = "O'Brien";
  const struct {
    const char16_t* Query;
    TzdSqlParamDesc Param;
    TRows Expected;
  } cases[] = {
      {u"SELECT Id FROM T WHERE Nom = :p", {u"", zdptInput, zdtNullString, {quote.begin(), quote.end()}}, {u"2"}},
      {u"SELECT Id FROM T WHERE Taux >= :p", {u"", zdptInput, zdtDouble, DoubleBytes(0.1 + 0.2)}, {u"2", u"3"}},
      {u"SELECT Id, Taux * :p FROM T WHERE Id = 2", {u"", zdptInput, zdtDouble, DoubleBytes(2.5)}, {u"2|0.775"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.Query));
    TzdSqlParamList params = {c.Param};
    const TRun live = Run(c.Query, true, &params);
    ASSERT_TRUE(live.Error.empty()) << zdUtf16ToUtf8(live.Error);
    EXPECT_TRUE(live.Live);
    TRows rows = live.Rows;
    std::sort(rows.begin(), rows.end());
    EXPECT_EQ(rows, c.Expected);
    TzdSqlParamList again = {c.Param};
    EXPECT_EQ(Run(c.Query, false, &again).Rows.size(), c.Expected.size());
  }
  zdSetThreadLocale(savedLocale);
}

// A parameter whose value has no literal cannot become filter text: the
// request is refused and the rows copied.
TEST_F(SelectLiveTest, AParameterWithoutLiteralRefusesTheLiveResult) {
  MakeT();
  TzdSqlParamList params = {{u"", zdptInput, zdtDouble, DoubleBytes(std::nan(""))}};
  const TRun run = Run(u"SELECT Id FROM T WHERE Taux = :p", true, &params);
  ASSERT_TRUE(run.Error.empty()) << zdUtf16ToUtf8(run.Error);
  EXPECT_FALSE(run.Live);
  EXPECT_TRUE(LoggedTrimmed(run, "Not able to build valid SQL filter, live request cannot be satisfied"));
  EXPECT_TRUE(run.Rows.empty());
}

// A live SELECT prepared once and run many times: each run answers the
// table as it is then, whatever changed between the runs (rows, the
// table's structure, the table itself dropped and made again), and an
// update through the cursor of a run reaches the table.
TEST_F(SelectLiveTest, PreparedLiveRunsFollowTheTable) {
  MakeT();
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> live(PrepareNew(u"SELECT Id, Nom FROM T WHERE Id < 10"));
  auto sorted = [&](bool aLive = true) {
    TRun run = RunLive(live.get(), aLive);
    EXPECT_TRUE(run.Error.empty()) << zdUtf16ToUtf8(run.Error);
    EXPECT_EQ(run.Live, aLive);
    std::sort(run.Rows.begin(), run.Rows.end());
    return run;
  };
  EXPECT_EQ(sorted().Rows, (TRows{u"1|Alpha", u"2|O'Brien", u"3|Gamma", u"4|Beta"}));
  // The live cursor of a whole table is the table's own: runs that copy,
  // between live ones, never take it for a result table to fill again.
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> star(PrepareNew(u"SELECT * FROM T"));
  for (const bool live : {true, false, true, false, false}) {
    SCOPED_TRACE(live);
    const TRun run = RunLive(star.get(), live);
    EXPECT_EQ(run.Live, live);
    EXPECT_EQ(run.Rows.size(), 4u);
  }
  EXPECT_EQ(Rows(u"SELECT Id FROM T").size(), 4u);
  star.reset();
  ASSERT_EQ(Exec(u"INSERT INTO T (Id, Nom) VALUES (5, 'Delta'), (11, 'Hors')"), 0u) << zdUtf16ToUtf8(Error);
  ASSERT_EQ(Exec(u"UPDATE T SET Nom = 'Alef' WHERE Id = 1"), 0u) << zdUtf16ToUtf8(Error);
  ASSERT_EQ(Exec(u"DELETE FROM T WHERE Id = 2"), 0u) << zdUtf16ToUtf8(Error);
  EXPECT_EQ(sorted().Rows, (TRows{u"1|Alef", u"3|Gamma", u"4|Beta", u"5|Delta"}));
  // A read-only run between live ones copies, the next live run is live.
  EXPECT_EQ(sorted(false).Rows.size(), 4u);
  EXPECT_EQ(sorted().Rows.size(), 4u);

  // Columns the query does not read, added and dropped: the table is
  // restructured under the kept statement.
  ASSERT_EQ(Exec(u"ALTER TABLE T ADD COLUMN Avant INTEGER"), 0u) << zdUtf16ToUtf8(Error);
  ASSERT_EQ(Exec(u"ALTER TABLE T DROP COLUMN Note"), 0u) << zdUtf16ToUtf8(Error);
  EXPECT_EQ(sorted().Rows, (TRows{u"1|Alef", u"3|Gamma", u"4|Beta", u"5|Delta"}));

  // Dropped and made again with other types and rows.
  ASSERT_EQ(Exec(u"DROP TABLE T"), 0u) << zdUtf16ToUtf8(Error);
  EXPECT_FALSE(RunLive(live.get()).Error.empty());
  ASSERT_EQ(Exec(u"CREATE TABLE T (Nom VARCHAR(5), Id SMALLINT)"), 0u) << zdUtf16ToUtf8(Error);
  Fill(u"T", {u"Nom", u"Id"}, {{S(u"Neuf"), I(9)}, {S(u"Trop"), I(12)}});
  EXPECT_EQ(sorted().Rows, (TRows{u"9|Neuf"}));

  // An update through the cursor of a run reaches the table, and the next
  // run of the same statement sees it.
  TzdAbstractCursor* cursor = nullptr;
  ASSERT_TRUE(RunLive(live.get(), true, &cursor).Live);
  ASSERT_NE(cursor, nullptr);
  ASSERT_NO_FATAL_FAILURE(EditFirstRow(cursor, true, u"Nom", S(u"Nove")));
  EXPECT_EQ(Rows(u"SELECT Id, Nom FROM T ORDER BY Id"), (TRows{u"9|Nove", u"12|Trop"}));
  EXPECT_EQ(sorted().Rows, (TRows{u"9|Nove"}));
}

// The cursors of earlier runs stay the caller's while the statement runs
// again: each reads its rows, in any order of reading and freeing, and a
// change made through one shows in the others' later reads.
TEST_F(SelectLiveTest, CursorsOfEarlierRunsStayUsable) {
  MakeT();
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> live(PrepareNew(u"SELECT Nom, Note FROM T ORDER BY Nom"));
  TzdAbstractCursor* first = nullptr;
  TzdAbstractCursor* second = nullptr;
  ASSERT_TRUE(RunLive(live.get(), true, &first).Live);
  ASSERT_TRUE(RunLive(live.get(), true, &second).Live);
  ASSERT_NE(first, second);
  // A field renamed through one cursor is renamed there only.
  auto* renamed = dynamic_cast<TzdServerMappingCursor*>(second);
  ASSERT_NE(renamed, nullptr);
  ASSERT_EQ(renamed->sbcRenameField(1, u"Points"), 0u);
  EXPECT_EQ(second->GetDictionary()->GetFieldsDescriptor()->GetFieldDescriptor(1)->GetName(), u"Points");
  EXPECT_EQ(first->GetDictionary()->GetFieldsDescriptor()->GetFieldDescriptor(1)->GetName(), u"Note");
  ASSERT_EQ(Exec(u"UPDATE T SET Note = 5 WHERE Nom = 'Beta'"), 0u) << zdUtf16ToUtf8(Error);
  const TRun third = RunLive(live.get());
  const TRows expected{u"Alpha|10", u"Beta|5", u"Gamma|<null>", u"O'Brien|20"};
  EXPECT_EQ(third.Rows, expected);
  EXPECT_EQ(third.Columns, (TRows{u"Nom", u"Note"}));
  // An update through the second cursor; the first one reads it after.
  ASSERT_NO_FATAL_FAILURE(EditFirstRow(second, false, u"Points", I(1)));
  TRun read;
  ReadRows(first, read);
  EXPECT_EQ(read.Rows, (TRows{u"Alpha|1", u"Beta|5", u"Gamma|<null>", u"O'Brien|20"}));
  second->Free();
  EXPECT_EQ(RunLive(live.get()).Rows, read.Rows);
}

// The base cursor of a live cursor (nil for another cursor).
TzdServerBaseCursor* BaseOf(TzdAbstractCursor* aCursor) {
  auto* mapping = dynamic_cast<TzdServerMappingCursor*>(aCursor);
  return mapping != nullptr ? mapping->GetBaseCursor() : nullptr;
}

// A prepared live query keeps what its live result is made of for the next
// execution once the client's cursor is freed: each run gives the rows a
// statement prepared anew gives, whatever happened between the runs. With
// plain columns only, the kept result is lent without the checks a run
// otherwise makes (its key follows from the binding); with a computed
// column the key is built and compared at every run.
struct TKeptCase {
  std::u16string Query;
  std::u16string Second;  // the second column's name
  TRows Changed;
  std::u16string Written;
  std::u16string Made;
};

class KeptLiveTest : public SelectLiveTest, public ::testing::WithParamInterface<TKeptCase> {};

INSTANTIATE_TEST_SUITE_P(
    Columns, KeptLiveTest,
    ::testing::Values(TKeptCase{u"SELECT Nom, Note * 2 AS Deux FROM T", u"Deux",
                                {u"Alpha|2", u"Gamma|<null>", u"Beta|40", u"Delta|14"}, u"Alef|2", u"Neuf|6"},
                      TKeptCase{u"SELECT Nom, Note FROM T", u"Note",
                                {u"Alpha|1", u"Gamma|<null>", u"Beta|20", u"Delta|7"}, u"Alef|1", u"Neuf|3"}));

TEST_P(KeptLiveTest, AKeptLiveResultGivesTheRowsOfANewOne) {
  MakeT();
  const TKeptCase& c = GetParam();
  const std::u16string query = c.Query;
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> live(PrepareNew(query));
  auto fresh = [&] {
    std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> statement(PrepareNew(query));
    TRun run = RunLive(statement.get());
    EXPECT_TRUE(run.Live);
    return run.Rows;
  };
  // A run whose cursor stays open: its base cursor and the run's rows.
  auto open = [&](TzdAbstractCursor*& aCursor) {
    const TRun run = RunLive(live.get(), true, &aCursor);
    EXPECT_TRUE(run.Error.empty()) << zdUtf16ToUtf8(run.Error);
    EXPECT_TRUE(run.Live);
    return BaseOf(aCursor);
  };
  auto readAndFree = [&](TzdAbstractCursor* aCursor) {
    TRun read;
    ReadRows(aCursor, read);
    return read.Rows;
  };

  TzdAbstractCursor* first = nullptr;
  TzdServerBaseCursor* kept = open(first);
  ASSERT_NE(kept, nullptr);
  const TRows expected = fresh();
  EXPECT_EQ(expected.size(), 4u);
  // A second run while the first cursor is open gets a result of its own.
  TzdAbstractCursor* second = nullptr;
  TzdServerBaseCursor* other = open(second);
  EXPECT_NE(other, kept);
  EXPECT_EQ(readAndFree(second), expected);
  // Read after the second went: the first cursor still reads its rows.
  EXPECT_EQ(readAndFree(first), expected);
  // Freed, the first run's base cursor serves the next run.
  TzdAbstractCursor* third = nullptr;
  EXPECT_EQ(open(third), kept);
  EXPECT_EQ(readAndFree(third), expected);

  // Rows written, changed and deleted between the runs.
  ASSERT_EQ(Exec(u"INSERT INTO T (Id, Nom, Note) VALUES (5, 'Delta', 7)"), 0u) << zdUtf16ToUtf8(Error);
  ASSERT_EQ(Exec(u"UPDATE T SET Note = 1 WHERE Id = 1"), 0u) << zdUtf16ToUtf8(Error);
  ASSERT_EQ(Exec(u"DELETE FROM T WHERE Id = 2"), 0u) << zdUtf16ToUtf8(Error);
  TzdAbstractCursor* fourth = nullptr;
  EXPECT_EQ(open(fourth), kept);
  const TRows changed = fresh();
  EXPECT_EQ(changed, c.Changed);
  EXPECT_EQ(readAndFree(fourth), changed);

  // A cursor that wrote through the result is not taken back; the next
  // run makes its own and sees the write.
  TzdAbstractCursor* writer = nullptr;
  EXPECT_EQ(open(writer), kept);
  ASSERT_NO_FATAL_FAILURE(EditFirstRow(writer, true, u"Nom", S(u"Alef")));
  TzdAbstractCursor* fifth = nullptr;
  kept = open(fifth);
  const TRows written = readAndFree(fifth);
  EXPECT_EQ(written, fresh());
  EXPECT_EQ(written.front(), c.Written);
  // A renamed column is the renaming cursor's alone: it is not taken back.
  TzdAbstractCursor* renaming = nullptr;
  EXPECT_EQ(open(renaming), kept);
  ASSERT_EQ(dynamic_cast<TzdServerMappingCursor*>(renaming)->sbcRenameField(1, u"Points"), 0u);
  renaming->Free();
  TzdAbstractCursor* sixth = nullptr;
  open(sixth);
  const TRun named = [&] {
    TRun read;
    ReadRows(sixth, read);
    return read;
  }();
  EXPECT_EQ(named.Columns, (TRows{u"Nom", c.Second}));
  EXPECT_EQ(named.Rows, written);
  // Inside a transaction the runs see its rows, the kept cursor taken back
  // there included; after its rollback they are gone from the next runs.
  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  ASSERT_EQ(Exec(u"INSERT INTO T (Id, Nom, Note) VALUES (6, 'Epsilon', 3)"), 0u) << zdUtf16ToUtf8(Error);
  const TRows inside = RunLive(live.get()).Rows;
  EXPECT_EQ(inside.size(), written.size() + 1);
  EXPECT_EQ(RunLive(live.get()).Rows, inside);
  ASSERT_EQ(Database->TransactionRollback(), 0u);
  EXPECT_EQ(RunLive(live.get()).Rows, written);
  EXPECT_EQ(RunLive(live.get()).Rows, fresh());

  // The table altered, then dropped (the kept cursor lets it go) and made
  // again with other types and rows.
  ASSERT_EQ(Exec(u"ALTER TABLE T ADD COLUMN Avant INTEGER"), 0u) << zdUtf16ToUtf8(Error);
  EXPECT_EQ(RunLive(live.get()).Rows, fresh());
  ASSERT_EQ(Exec(u"DROP TABLE T"), 0u) << zdUtf16ToUtf8(Error);
  EXPECT_FALSE(RunLive(live.get()).Error.empty());
  ASSERT_EQ(Exec(u"CREATE TABLE T (Note SMALLINT, Nom VARCHAR(5))"), 0u) << zdUtf16ToUtf8(Error);
  Fill(u"T", {u"Note", u"Nom"}, {{I(3), S(u"Neuf")}});
  EXPECT_EQ(RunLive(live.get()).Rows, (TRows{c.Made}));
  EXPECT_EQ(RunLive(live.get()).Rows, (TRows{c.Made}));
  ASSERT_EQ(Exec(u"DROP TABLE T"), 0u) << zdUtf16ToUtf8(Error);
}

// A kept result's cursor names the result's index and hands out
// bookmarks as the cursor of a new result does: the index worked out for
// the base cursor is left with the handler for the next cursor.
TEST_P(KeptLiveTest, AKeptLiveResultHasTheIndexAndBookmarksOfANewOne) {
  MakeT();
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> live(PrepareNew(GetParam().Query));
  struct TShape {
    int32_t Index = -2;
    std::u16string Marked;  // the row read again through a bookmark
  };
  auto shape = [&](TzdAbstractStatement* aStatement, TzdServerBaseCursor** aBase) {
    TShape shape;
    TzdAbstractCursor* cursor = nullptr;
    const TRun run = RunLive(aStatement, true, &cursor);
    EXPECT_TRUE(run.Live);
    if (cursor == nullptr) return shape;
    *aBase = BaseOf(cursor);
    EXPECT_EQ(cursor->GetIndexID(shape.Index), 0u);
    auto* mapping = dynamic_cast<TzdServerMappingCursor*>(cursor);
    TzdBookmarkHandler* marks = mapping != nullptr ? mapping->GetBookmarkHandler() : nullptr;
    EXPECT_NE(marks, nullptr);
    std::vector<uint8_t> mark(marks != nullptr ? size_t(marks->GetBookmarkSize()) : 64, 0);
    void* buffer = cursor->RecordBufferAlloc();
    cursor->SetToBegin();
    EXPECT_EQ(cursor->RecordGetNext(zdltNoLock, buffer), 0u);
    EXPECT_EQ(cursor->RecordGetNext(zdltNoLock, buffer), 0u);
    EXPECT_EQ(cursor->GetBookmark(mark.data(), int32_t(mark.size())), 0u);
    EXPECT_EQ(cursor->RecordGetNext(zdltNoLock, buffer), 0u);
    EXPECT_EQ(cursor->SetToBookmark(mark.data(), int32_t(mark.size())), 0u);
    EXPECT_EQ(cursor->RecordGet(zdltNoLock, buffer), 0u);
    TzdVariant value;
    cursor->GetFieldAsVariant(buffer, 0, value);
    shape.Marked = value.IsNull() ? u"<null>" : value.AsText();
    cursor->RecordBufferFree(buffer);
    cursor->Free();
    return shape;
  };
  TzdServerBaseCursor* first = nullptr;
  const TShape made = shape(live.get(), &first);
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> other(PrepareNew(GetParam().Query));
  TzdServerBaseCursor* fresh = nullptr;
  const TShape anew = shape(other.get(), &fresh);
  EXPECT_EQ(anew.Index, 0);
  EXPECT_FALSE(anew.Marked.empty());
  for (int run = 0; run < 3; ++run) {
    TzdServerBaseCursor* kept = nullptr;
    const TShape again = shape(live.get(), &kept);
    EXPECT_EQ(kept, first) << "run " << run;
    EXPECT_EQ(again.Index, anew.Index) << "run " << run;
    EXPECT_EQ(again.Marked, anew.Marked) << "run " << run;
  }
  EXPECT_EQ(made.Index, anew.Index);
}

// A TOP taken from a parameter is evaluated at every run, also when the
// binding is kept: a run with a count refuses the live result (and says
// why) although the run before it left a kept one, and the next run
// without a count is lent that one.
TEST_F(SelectLiveTest, AKeptLiveResultIsNotLentToALimitedRun) {
  MakeT();
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> live(PrepareNew(u"#L + #V + SELECT TOP :n Nom, Note FROM T"));
  auto setTop = [&](bool aNull, int32_t aCount) {
    TzdSqlParamList params;
    const auto v = uint32_t(aCount);
    params.push_back({u"", zdptInput, zdtInt32,
                      aNull ? std::vector<uint8_t>{}
                            : std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}});
    ASSERT_EQ(live->SetParams(&params, nullptr), 0u);
  };
  auto runKeeping = [&](TzdServerBaseCursor*& aBase) {
    TzdAbstractCursor* cursor = nullptr;
    TRun run = RunLive(live.get(), true, &cursor);
    EXPECT_TRUE(run.Error.empty()) << zdUtf16ToUtf8(run.Error);
    aBase = BaseOf(cursor);
    if (cursor != nullptr) ReadRows(cursor, run);
    return run;
  };
  TzdServerBaseCursor* kept = nullptr;
  TzdServerBaseCursor* base = nullptr;
  // Copied, each run takes its own count too (the binding is kept).
  for (const int32_t top : {-1, 2, -1, 3}) {
    setTop(top < 0, top);
    EXPECT_EQ(RunLive(live.get(), false).Rows.size(), top < 0 ? 4u : size_t(top)) << top;
  }
  for (int32_t round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    setTop(true, 0);
    TRun all = runKeeping(kept);
    EXPECT_TRUE(all.Live);
    EXPECT_EQ(all.Rows.size(), 4u);
    all = runKeeping(base);
    EXPECT_TRUE(all.Live);
    EXPECT_EQ(base, kept);
    EXPECT_EQ(all.Rows.size(), 4u);
    setTop(false, 2);
    const TRun two = runKeeping(base);
    EXPECT_FALSE(two.Live);
    EXPECT_EQ(base, nullptr);
    EXPECT_EQ(two.Rows.size(), 2u);
    EXPECT_TRUE(LoggedTrimmed(two, "Request is limited, live request cannot be satisfied"));
  }
}

// A computed column with a parameter follows the parameter from run to
// run; a cursor kept open past its statement reads on, and many runs
// leave nothing behind (the sanitizer's leak check).
TEST_F(SelectLiveTest, AKeptLiveResultFollowsParametersAndOutlivesItsStatement) {
  MakeT();
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> live(PrepareNew(u"SELECT Id, Note + :p AS Plus FROM T"));
  TzdAbstractCursor* open = nullptr;
  auto cursorsOnT = [&] {
    int32_t count = 0;
    for (TzdServerRootTable* table : Database->GetFolder()->sfGetTables()) {
      if (zdSqlSameName(table->GetName(), u"T")) count += table->GetTreeCursorCount();
    }
    return count;
  };
  int32_t cursors = -1;
  // Two runs in a row with each value: the second is served by the kept
  // result, the first makes a new one for its text. Kept or made anew,
  // one idle cursor stays on the table.
  for (int32_t i = 0; i < 300; ++i) {
    if (i == 2) cursors = cursorsOnT();
    if (i == 298) EXPECT_EQ(cursorsOnT(), cursors);
    SetParams(live.get(), {i / 2});
    TzdAbstractCursor* cursor = nullptr;
    const TRun run = RunLive(live.get(), true, i == 299 ? &open : &cursor);
    ASSERT_TRUE(run.Error.empty()) << zdUtf16ToUtf8(run.Error);
    ASSERT_TRUE(run.Live);
    if (cursor == nullptr) continue;
    TRun read;
    ReadRows(cursor, read);
    std::sort(read.Rows.begin(), read.Rows.end());
    const int32_t p = i / 2;
    ASSERT_EQ(read.Rows, (TRows{u"1|" + zdIntToStr(10 + p), u"2|" + zdIntToStr(20 + p), u"3|<null>",
                                u"4|" + zdIntToStr(20 + p)}))
        << i;
  }
  ASSERT_NE(open, nullptr);
  // The statement goes first, then the last run's cursor is read and freed.
  live.reset();
  TRun read;
  ReadRows(open, read);
  std::sort(read.Rows.begin(), read.Rows.end());
  EXPECT_EQ(read.Rows, (TRows{u"1|159", u"2|169", u"3|<null>", u"4|169"}));
  ASSERT_EQ(Exec(u"DROP TABLE T"), 0u) << zdUtf16ToUtf8(Error);
}

// The literal printer: each kind prints as the literal the parser reads
// back, whatever the locale.
TEST(SqlLiteralText, PrintsLiteralsThatReadBack) {
  const struct {
    TzdVariant Value;
    TzdFieldType Type;
    const char16_t* Text;
  } cases[] = {
      {TzdVariant::UString(u"l'eau"), zdtNullString, u"'l''eau'"},
      {TzdVariant::Double(0.1 + 0.2), zdtDouble, u"0.30000000000000004"},
      {TzdVariant::Double(3), zdtDouble, u"3.0"},
      {TzdVariant::Double(-1.5e-20), zdtDouble, u"-1.5e-20"},
      {TzdVariant::Integer(-42), zdtInt32, u"-42"},
      {TzdVariant::Currency(12345), zdtCurrency, u"1.2345"},
      {TzdVariant::Date(45322.0), zdtDate, u"DATE '2024-01-31'"},
      {TzdVariant::Date(45322.5), zdtDateTime, u"TIMESTAMP '2024-01-31 12:00:00.000'"},
      {TzdVariant::Boolean(true), zdtBoolean, u"TRUE"},
      {TzdVariant::Null(), zdtInt32, u"NULL"},
  };
  for (const auto& c : cases) {
    std::u16string text;
    EXPECT_TRUE(zdSqlLiteralText(c.Value, c.Type, text));
    EXPECT_EQ(text, c.Text);
  }
  std::u16string text;
  EXPECT_FALSE(zdSqlLiteralText(TzdVariant::Double(std::nan("")), zdtDouble, text));
  EXPECT_FALSE(zdSqlLiteralText(TzdVariant::ByteArray({1, 2}), zdtBlob, text));
  EXPECT_FALSE(zdSqlLiteralText(TzdVariant::UString(u"1,5"), zdtDouble, text));
}

}  // namespace
