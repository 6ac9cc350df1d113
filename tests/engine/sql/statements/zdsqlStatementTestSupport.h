// Support for the statement tests: SQL text prepared and run against the
// table-proxy fixture's database in one context (the server, mapping and
// SQL units started as the application starts them), and a table's rows
// read back through a cursor.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/entry/zdsrSystemStorage.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace zdtest {

class SqlStatementFixture : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnits(zdSqlUnits());
    Context.reset(zdCreate<TzdSqlContext>(Proxy.get(), 0.0, nullptr));
  }
  void TearDown() override {
    Context.reset();
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    TableProxyFixture::TearDown();
  }

  // Prepares and runs aText: the error's text, "code N" for a result code,
  // "" when it ran; Affected holds the rows written or changed.
  std::u16string Run(const std::u16string& aText) {
    Affected = -1;
    try {
      TzdSqlPreparedText prepared = zdSqlPrepareText(aText, TzdSqlPrepareSite::Statement);
      prepared.Root->SetDatabase(Proxy.get());
      bool live = false;
      TzdAbstractCursor* cursor = nullptr;
      int64_t read = 0;
      int64_t affected = 0;
      const uint32_t code = prepared.Root->Execute(Context.get(), live, cursor, read, affected);
      Affected = affected;
      return code == 0 ? u"" : u"code " + zdIntToStr(int32_t(code));
    } catch (const EzdBaseException& e) {
      LastCode = uint32_t(e.GetErrorCode());
      return e.GetErrorString();
    }
  }
  // The rows of aTable, each "v1|v2|..." with NULL for a null field.
  std::vector<std::u16string> Rows(const std::u16string& aTable) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(Database->CursorOpen(cursor, aTable, u"", omReadOnly, smShared, 0, false), 0u);
    std::vector<std::u16string> rows;
    if (cursor == nullptr) return rows;
    std::unique_ptr<TzdsdCursorWrapper, TzdFreeDeleter> table(zdCreate<TzdsdCursorWrapper>(cursor, aTable, true));
    for (; !table->Eof(); table->Next()) {
      std::u16string row;
      for (int32_t i = 0; i < table->GetFieldCount(); ++i) {
        const TzdVariant value = table->GetFieldByIndex(i);
        row += (i > 0 ? u"|" : u"") + (value.IsNull() ? std::u16string(u"NULL") : value.AsText());
      }
      rows.push_back(row);
    }
    return rows;
  }

  std::unique_ptr<TzdSqlContext, TzdFreeDeleter> Context;
  int64_t Affected = -1;
  uint32_t LastCode = 0;
};

}  // namespace zdtest
