// Support for the SELECT tests: an embedded engine with the SQL engine, a
// session and a database on an in-memory folder (as the application runs
// them), tables made by SQL text and filled through a cursor wrapper, and
// queries run through the server statement whose result cursor is read
// back as text rows.
#pragma once

#include <gtest/gtest.h>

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

class SelectFixture : public ClientCursorFixture {
 protected:
  void SetUp() override {
    ClientCursorFixture::SetUp();
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnits(zdSqlUnits());
    Sql.reset(zdCreate<TzdSqlEngine>(nullptr));
    for (TzdServerDatabase* database : Databases) zdFree(database);
    Databases.clear();
    Restart([&] { Engine->SetSqlEngine(Sql.get()); });
    Database = OpenDatabase(Session);
    Statement.reset(Alloc());
  }
  void TearDown() override {
    Statement.reset();
    for (auto it = Cursors.rbegin(); it != Cursors.rend(); ++it) (*it)->Free();
    Cursors.clear();
    for (TzdServerDatabase* database : Databases) zdFree(database);
    Databases.clear();
    Engine->SetActive(false);
    Session = nullptr;
    Engine->SetSqlEngine(nullptr);
    Sql.reset();
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    ClientCursorFixture::TearDown();
  }

  TzdSqlStatement* Alloc() {
    TzdAbstractStatement* statement = nullptr;
    EXPECT_EQ(Database->StatementAlloc(statement, 0), 0u);
    return dynamic_cast<TzdSqlStatement*>(statement);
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

  // The rows of a query, each "v1|v2|..." (NULL as "<null>"), in cursor
  // order; a failure gives one row "error <code>: <text>".
  std::vector<std::u16string> Rows(const std::u16string& aQuery, std::vector<std::u16string>* aColumns = nullptr) {
    TzdAbstractCursor* cursor = nullptr;
    const uint32_t code = Exec(aQuery, &cursor);
    if (code != 0) return {u"error " + zdIntToStr(static_cast<int32_t>(code)) + u": " + Error};
    std::vector<std::u16string> rows;
    if (cursor == nullptr) return rows;
    std::unique_ptr<TzdsdCursorWrapper, TzdFreeDeleter> table(zdCreate<TzdsdCursorWrapper>(cursor, u"", true));
    table->SetOwnCursor(true);
    if (aColumns != nullptr) {
      aColumns->clear();
      for (int32_t i = 0; i < table->GetFieldCount(); ++i) aColumns->push_back(table->GetFieldName(i));
    }
    for (; !table->Eof(); table->Next()) {
      std::u16string row;
      for (int32_t i = 0; i < table->GetFieldCount(); ++i) {
        const TzdVariant value = table->GetFieldByIndex(i);
        row += (i > 0 ? u"|" : u"") + (value.IsNull() ? std::u16string(u"<null>") : value.AsText());
      }
      rows.push_back(row);
    }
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

  std::unique_ptr<TzdSqlEngine, TzdFreeDeleter> Sql;
  std::unique_ptr<TzdSqlStatement, TzdFreeDeleter> Statement;
  std::u16string Error;
};

}  // namespace zdtest
