// Support for the SELECT tests: an embedded engine with the SQL engine, a
// session and a database on an in-memory folder (as the application runs
// them), tables made by SQL text and filled through a cursor wrapper, and
// queries run through the server statement whose result cursor is read
// back as text rows.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/sql/entry/zdsrSystemStorage.h"
#include "tests/engine/server/zdsrTableCursorTestSupport.h"

namespace zdtest {

// Rows as text in a fixed order, for results whose order is not asked for.
inline std::vector<std::u16string> Sorted(std::vector<std::u16string> aRows) {
  std::sort(aRows.begin(), aRows.end());
  return aRows;
}

// An embedded engine with the SQL engine attached and a database open on
// it. Fixtures that keep statements of their own free them before calling
// TearDown (a statement must not outlive its database).
class SqlEngineFixture : public ClientCursorFixture {
 protected:
  void SetUp() override {
    ClientCursorFixture::SetUp();
    if (HasFailure()) return;
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnits(zdSqlUnits());
    Sql.reset(zdCreate<TzdSqlEngine>(nullptr));
    for (TzdServerDatabase* database : Databases) zdFree(database);
    Databases.clear();
    Restart([&] { Engine->SetSqlEngine(Sql.get()); });
    Database = OpenDatabase(Session);
  }
  void TearDown() override {
    Statements.clear();
    for (auto it = Cursors.rbegin(); it != Cursors.rend(); ++it) (*it)->Free();
    Cursors.clear();
    for (TzdServerDatabase* database : Databases) zdFree(database);
    Databases.clear();
    if (Other != nullptr) zdFree(Other);
    Other = nullptr;
    Engine->SetActive(false);
    Session = nullptr;
    Engine->SetSqlEngine(nullptr);
    Sql.reset();
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    ClientCursorFixture::TearDown();
  }

  using TStatementPtr = std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter>;

  // A statement allocated on aDatabase (Database when nullptr) with aText
  // prepared on it; it stays in Statements until the test drops it or ends.
  TzdAbstractStatement* Prepare(const std::u16string& aText, TzdServerDatabase* aDatabase = nullptr) {
    TzdAbstractStatement* statement = nullptr;
    EXPECT_EQ((aDatabase != nullptr ? aDatabase : Database)->StatementAlloc(statement, 0), 0u);
    if (statement == nullptr) return nullptr;
    Statements.emplace_back(statement);
    TzdMemoryStream reply;
    EXPECT_EQ(statement->Prepare(stQuery, aText, &reply), 0u)
        << zdUtf16ToUtf8(aText) << ": " << zdUtf16ToUtf8(reply.GetSize() > 0 ? zdSqlReadErrorStream(reply) : u"");
    return statement;
  }
  // Executes aStatement: "" with the caller's cursor in *aCursor (freed
  // when aCursor is nullptr), or the engine's message. aReply, when given,
  // receives the reply; omReadWrite asks for a live result.
  static std::u16string TryExec(TzdAbstractStatement* aStatement, TzdAbstractCursor** aCursor = nullptr,
                                TzdMemoryStream* aReply = nullptr, TzdOpenMode aMode = omReadOnly) {
    TzdAbstractCursor* cursor = nullptr;
    TzdMemoryStream own;
    TzdMemoryStream& reply = aReply != nullptr ? *aReply : own;
    const uint32_t code = aStatement->Exec(cursor, aMode, &reply);
    if (aCursor != nullptr && code == 0) {
      *aCursor = cursor;
    } else if (cursor != nullptr) {
      cursor->Free();
    }
    if (code == 0) return u"";
    return reply.GetSize() > 0 ? zdSqlReadErrorStream(reply) : u"code " + zdIntToStr(int32_t(code));
  }
  // Prepares and runs aText once: "" or the engine's message.
  std::u16string Run(const std::u16string& aText, TzdServerDatabase* aDatabase = nullptr) {
    TzdAbstractStatement* statement = Prepare(aText, aDatabase);
    if (statement == nullptr) return u"no statement";
    const std::u16string message = TryExec(statement);
    Statements.pop_back();
    return message;
  }

  std::unique_ptr<TzdSqlEngine, TzdFreeDeleter> Sql;
  std::vector<TStatementPtr> Statements;
};

// A parameter of a prepared statement: an Int32 or a text.
struct TSqlParam {
  TSqlParam(int32_t aValue) : Int(aValue) {}
  TSqlParam(const char* aValue) : Text(true), Str(aValue) {}
  TSqlParam(const std::string& aValue) : Text(true), Str(aValue) {}
  bool Text = false;
  int32_t Int = 0;
  std::string Str;
};

inline void SetParams(TzdAbstractStatement* aStatement, const std::vector<TSqlParam>& aParams) {
  TzdSqlParamList params;
  for (const TSqlParam& p : aParams) {
    if (p.Text) {
      params.push_back({u"", zdptInput, zdtNullString, {p.Str.begin(), p.Str.end()}});
    } else {
      const auto v = uint32_t(p.Int);
      params.push_back({u"", zdptInput, zdtInt32, {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}});
    }
  }
  EXPECT_EQ(aStatement->SetParams(&params, nullptr), 0u);
}

inline void SetInts(TzdAbstractStatement* aStatement, const std::vector<int32_t>& aValues) {
  SetParams(aStatement, std::vector<TSqlParam>(aValues.begin(), aValues.end()));
}

// The table a result cursor reads (nullptr for another kind of cursor).
inline TzdServerRootTable* TableOf(TzdAbstractCursor* aCursor) {
  auto* cursor = dynamic_cast<TzdServerTableCursor*>(aCursor);
  return cursor != nullptr ? cursor->GetRootTable() : nullptr;
}

// The rows of a result cursor as a client reads them, each "v1|v2|..."
// with NULL as aNull, in cursor order; frees the cursor. aColumns receives
// the column names.
inline std::vector<std::u16string> ReadCursorRows(TzdAbstractCursor* aCursor,
                                                  std::vector<std::u16string>* aColumns = nullptr,
                                                  const std::u16string& aNull = u"<null>") {
  std::vector<std::u16string> rows;
  if (aColumns != nullptr) aColumns->clear();
  if (aCursor == nullptr) return rows;
  std::unique_ptr<TzdsdCursorWrapper, TzdFreeDeleter> table(zdCreate<TzdsdCursorWrapper>(aCursor, u"", true));
  table->SetOwnCursor(true);
  if (aColumns != nullptr) {
    for (int32_t i = 0; i < table->GetFieldCount(); ++i) aColumns->push_back(table->GetFieldName(i));
  }
  for (; !table->Eof(); table->Next()) {
    std::u16string row;
    for (int32_t i = 0; i < table->GetFieldCount(); ++i) {
      const TzdVariant value = table->GetFieldByIndex(i);
      row += (i > 0 ? u"|" : u"") + (value.IsNull() ? aNull : value.AsText());
    }
    rows.push_back(row);
  }
  return rows;
}

// Whether a line of a verbose plan log holds aText; the log as one text
// (for a failure's message).
inline bool Mentions(const std::vector<std::string>& aLog, const std::string& aText) {
  return std::any_of(aLog.begin(), aLog.end(), [&](const std::string& l) { return l.find(aText) != std::string::npos; });
}
inline std::string Joined(const std::vector<std::string>& aLog) {
  std::string text;
  for (const std::string& line : aLog) text += line + "\n";
  return text;
}

// Statements that change rows, prepared once and run many times: each run
// reports the rows it changed; queries read back sorted rows.
class PreparedChangeFixture : public SqlEngineFixture {
 protected:
  // Runs aStatement, with aParams set first when there are any: "" with
  // the rows changed in Affected, or the engine's message (Affected -1).
  std::u16string Exec(TzdAbstractStatement* aStatement, const std::vector<TSqlParam>& aParams = {}) {
    if (!aParams.empty()) SetParams(aStatement, aParams);
    Affected = -1;
    TzdMemoryStream reply;
    const std::u16string message = TryExec(aStatement, nullptr, &reply);
    if (!message.empty()) return message;
    reply.SetPosition(0);
    Affected = zdSqlReadExecReply(reply, Session->GetClientVersion()).RowsAffected;
    return u"";
  }
  // The rows of a query, each "v|v|..." (NULL as "NULL"), sorted.
  std::vector<std::u16string> Rows(const std::u16string& aQuery) {
    TzdAbstractStatement* statement = Prepare(aQuery);
    std::vector<std::u16string> rows;
    if (statement == nullptr) return rows;
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(TryExec(statement, &cursor), u"") << zdUtf16ToUtf8(aQuery);
    rows = ReadCursorRows(cursor, nullptr, u"NULL");
    Statements.pop_back();
    std::sort(rows.begin(), rows.end());
    return rows;
  }

  int64_t Affected = -1;
};

class SelectFixture : public SqlEngineFixture {
 protected:
  void SetUp() override {
    SqlEngineFixture::SetUp();
    if (HasFailure()) return;
    Statement.reset(Alloc());
  }
  void TearDown() override {
    Statement.reset();
    SqlEngineFixture::TearDown();
  }

  TzdSqlStatement* Alloc() {
    TzdAbstractStatement* statement = nullptr;
    EXPECT_EQ(Database->StatementAlloc(statement, 0), 0u);
    return dynamic_cast<TzdSqlStatement*>(statement);
  }

  // A statement of its own, prepared with aText; the caller frees it.
  TzdSqlStatement* PrepareNew(const std::u16string& aText) {
    TzdSqlStatement* statement = Alloc();
    TzdMemoryStream prepare;
    EXPECT_EQ(statement->Prepare(stQuery, aText, &prepare), 0u) << zdUtf16ToUtf8(aText);
    return statement;
  }

  // The rows of aText prepared on a statement of its own, freed after: what
  // a statement kept across executions must give at each of them.
  std::vector<std::u16string> Fresh(const std::u16string& aText, const std::vector<TSqlParam>& aParams = {}) {
    std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> statement(PrepareNew(aText));
    return RunPrepared(statement.get(), aParams);
  }

  // Runs aText through the statement: 0 or the code, with the failure's
  // text in Error.
  uint32_t Exec(const std::u16string& aText, TzdAbstractCursor** aCursor = nullptr) {
    Error.clear();
    TzdMemoryStream prepare;
    const uint32_t prepared = Statement->Prepare(stQuery, aText, &prepare);
    if (prepared != 0) {
      if (prepare.GetSize() > 0) Error = zdSqlReadErrorStream(prepare);
      return prepared;
    }
    TzdAbstractCursor* cursor = nullptr;
    TzdMemoryStream reply;
    const uint32_t code = Statement->Exec(cursor, omReadOnly, &reply);
    if (code != 0 && reply.GetSize() > 0) Error = zdSqlReadErrorStream(reply);
    if (aCursor != nullptr) {
      *aCursor = cursor;
    } else if (cursor != nullptr) {
      cursor->Free();
    }
    return code;
  }

  // Runs a statement that must succeed (a table made, rows changed).
  void Make(const std::u16string& aText) { ASSERT_EQ(Exec(aText), 0u) << zdUtf16ToUtf8(Error); }

  // The rows of a query, each "v1|v2|..." (NULL as "<null>"), in cursor
  // order; a failure gives one row "error <code>: <text>".
  std::vector<std::u16string> Rows(const std::u16string& aQuery, std::vector<std::u16string>* aColumns = nullptr) {
    TzdAbstractCursor* cursor = nullptr;
    const uint32_t code = Exec(aQuery, &cursor);
    if (code != 0) return {u"error " + zdIntToStr(static_cast<int32_t>(code)) + u": " + Error};
    return ReadCursorRows(cursor, aColumns);
  }

  // Runs aStatement, prepared before, with aParams (none: the values set
  // last stay): its rows as Rows gives them; aRead receives the records
  // the statement read.
  std::vector<std::u16string> RunPrepared(TzdAbstractStatement* aStatement, const std::vector<TSqlParam>& aParams = {},
                                          int32_t* aRead = nullptr) {
    std::vector<std::u16string> rows;
    ExecPrepared(aStatement, aParams, aRead, rows);
    return rows;
  }

  // aQuery prepared on Statement (again only when it differs from the
  // query prepared last), then run as RunPrepared runs it.
  std::vector<std::u16string> RunQuery(const std::u16string& aQuery, const std::vector<TSqlParam>& aParams = {},
                                       int32_t* aRead = nullptr) {
    if (aQuery != Prepared) {
      TzdMemoryStream prepare;
      const uint32_t code = Statement->Prepare(stQuery, aQuery, &prepare);
      if (code != 0) return {u"error " + zdIntToStr(int32_t(code)) + u": " + zdSqlReadErrorStream(prepare)};
      Prepared = aQuery;
    }
    std::vector<std::u16string> rows;
    if (ExecPrepared(Statement.get(), aParams, aRead, rows) != 0) Prepared.clear();
    return rows;
  }

  // The verbose log of one run of aQuery (its rows are read and dropped);
  // a failure gives one line "error <code>: <text>".
  std::vector<std::string> PlanLog(const std::u16string& aQuery) {
    TzdMemoryStream prepare;
    if (Statement->Prepare(stQuery, u"#V + " + aQuery, &prepare) != 0)
      return {"error: " + zdUtf16ToUtf8(zdSqlReadErrorStream(prepare))};
    TzdAbstractCursor* cursor = nullptr;
    TzdMemoryStream reply;
    const uint32_t code = Statement->Exec(cursor, omReadOnly, &reply);
    if (cursor != nullptr) cursor->Free();
    if (code != 0) return {"error " + std::to_string(code) + ": " + zdUtf16ToUtf8(zdSqlReadErrorStream(reply))};
    return zdSqlReadExecReply(reply, Session->GetClientVersion()).LogLines;
  }

  // Appends rows of values to a table through a cursor wrapper (the rows
  // of a test are there before any SELECT reads them).
  void Fill(const std::u16string& aTable, const std::vector<std::u16string>& aColumns,
            const std::vector<std::vector<TzdVariant>>& aRows) {
    TzdAbstractCursor* cursor = nullptr;
    ASSERT_EQ(Database->CursorOpen(cursor, aTable, u"", omReadWrite, smShared, 0, false), 0u);
    std::unique_ptr<TzdsdCursorWrapper, TzdFreeDeleter> table(zdCreate<TzdsdCursorWrapper>(cursor, aTable, true));
    table->SetOwnCursor(true);
    for (const std::vector<TzdVariant>& row : aRows) {
      table->Insert();
      for (size_t i = 0; i < row.size(); ++i) table->SetFieldByName(aColumns[i], row[i]);
      table->Post();
    }
  }

  static TzdVariant I(int32_t aValue) { return TzdVariant::Integer(aValue); }
  static TzdVariant S(const std::u16string& aValue) { return TzdVariant::UString(aValue); }
  static TzdVariant N() { return TzdVariant::Null(); }

  // One execution of aStatement: 0 and its rows, or the code and one row
  // "error <code>: <text>".
  uint32_t ExecPrepared(TzdAbstractStatement* aStatement, const std::vector<TSqlParam>& aParams, int32_t* aRead,
                        std::vector<std::u16string>& aRows) {
    if (!aParams.empty()) SetParams(aStatement, aParams);
    TzdAbstractCursor* cursor = nullptr;
    TzdMemoryStream reply;
    const uint32_t code = aStatement->Exec(cursor, omReadOnly, &reply);
    if (code != 0) {
      if (cursor != nullptr) cursor->Free();
      aRows = {u"error " + zdIntToStr(int32_t(code)) + u": " + zdSqlReadErrorStream(reply)};
      return code;
    }
    reply.SetPosition(0);
    if (aRead != nullptr) *aRead = zdSqlReadExecReply(reply, Session->GetClientVersion()).RecordsRead;
    aRows = ReadCursorRows(cursor);
    return 0;
  }

  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> Statement;
  std::u16string Error;
  std::u16string Prepared;
};

}  // namespace zdtest
