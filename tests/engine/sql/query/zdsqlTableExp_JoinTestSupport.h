// What the tests of joined tables share: the engine's units over an
// in-memory database, small integer tables built from rows, queries parsed
// from SQL text (their first FROM item's join bound directly), and whole
// queries run through their batch.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/cursors/zdsrSortEngine.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace zdtest {

// NULL in a column of integers.
inline constexpr int64_t kJoinNull = -1;

using TJoinRows = std::vector<std::vector<int64_t>>;

class JoinedTableFixture : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    zdStartupUnits(zdServerUnits());
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnit(zdsrSortEngineUnit);
    zdStartupUnits(zdSqlUnits());
    Context.reset(zdCreate<TzdSqlContext>(Proxy.get(), 0.0, nullptr));
  }
  void TearDown() override {
    Prepared.clear();
    Context.reset();
    for (auto it = Tables.rbegin(); it != Tables.rend(); ++it) zdFree(*it);
    Tables.clear();
    zdShutdownUnits(zdSqlUnits());
    zdShutdownUnit(zdsrSortEngineUnit);
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdServerUnits());
    TableProxyFixture::TearDown();
  }

  // A persistent table of integer columns aColumns holding aRows.
  void IntTable(std::u16string_view aName, const std::vector<std::u16string>& aColumns, const TJoinRows& aRows) {
    std::vector<TTestField> fields;
    for (const std::u16string& column : aColumns) fields.push_back({column});
    Build(aName, fields);
    if (HasFailure()) return;
    TzdSqlTableProxy* table = OpenTable(aName);
    for (const auto& row : aRows) {
      std::vector<TzdVariant> values;
      for (int64_t v : row) values.push_back(v == kJoinNull ? TzdVariant() : TzdVariant::Int64(v));
      ASSERT_EQ(PostRow(table, values), 0u);
    }
    Drop(table);
  }

  // Every row of aTable as integers (kJoinNull for NULL), in table order.
  static TJoinRows Rows(TzdSqlTableProxy* aTable) {
    TJoinRows rows;
    for (bool row = aTable->First(); row; row = aTable->Next()) {
      std::vector<int64_t> values;
      for (int32_t i = 0; i < aTable->FieldCount(); ++i) {
        const TzdVariant v = aTable->FieldC(i)->GetValue(nullptr, false, zdtInt64, false);
        values.push_back(v.IsNull() ? kJoinNull : v.AsInt64());
      }
      rows.push_back(values);
    }
    return rows;
  }
  static std::vector<std::u16string> Names(TzdSqlTableProxy* aTable) {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < aTable->FieldCount(); ++i) names.push_back(aTable->FieldC(i)->Name());
    return names;
  }

  // Parses aText (kept until the test ends) on the fixture's database.
  TzdSqlPreparedText& Parse(const std::u16string& aText) {
    Prepared.push_back(std::make_unique<TzdSqlPreparedText>(zdSqlPrepareText(aText, TzdSqlPrepareSite::Statement)));
    Prepared.back()->Root->SetDatabase(Proxy.get());
    return *Prepared.back();
  }
  // The join of the first FROM item of the query aText; aSimplify: after
  // the simplification that the statement prepare runs.
  TzdSqlJoinTableExp* JoinOf(const std::u16string& aText, bool aSimplify = false) {
    TzdSqlPreparedText& prepared = Parse(aText);
    if (aSimplify) {
      while (prepared.Root->Simplify()) {
      }
    }
    TzdSqlSELECT* select = zdSqlConditionQuery(prepared);
    if (select == nullptr || select->GetTableRefList() == nullptr) return nullptr;
    TzdSqlTableExp* expression = select->GetTableRefList()->GetTableRef(0)->GetTableExp();
    return expression != nullptr ? expression->GetJoinTableExp() : nullptr;
  }
  // The output column names of that join once bound.
  std::vector<std::u16string> JoinColumns(const std::u16string& aText) {
    std::vector<std::u16string> names;
    TzdSqlJoinTableExp* join = JoinOf(aText);
    if (join == nullptr) {
      ADD_FAILURE() << "no join";
      return names;
    }
    join->BindJoin(Context.get());
    for (int32_t i = 0; i < join->GetColumns().Count(); ++i) names.push_back(join->GetColumns().Get(i));
    return names;
  }

  // Runs a query text through its batch: its rows and column names, or
  // the error text in Error.
  TJoinRows Query(const std::u16string& aText, std::vector<std::u16string>* aNames = nullptr) {
    Error.clear();
    TJoinRows rows;
    try {
      TzdSqlPreparedText& prepared = Parse(aText);
      bool live = false;
      TzdAbstractCursor* cursor = nullptr;
      int64_t read = 0, affected = 0;
      EXPECT_EQ(prepared.Root->Execute(Context.get(), live, cursor, read, affected), 0u);
      if (cursor == nullptr) return rows;
      auto* result = zdCreate<TzdSqlTableProxy>(nullptr, Proxy.get(), static_cast<TzdSqlAbstractCursor*>(cursor),
                                                u"", u"", somReadOnly, false);
      rows = Rows(result);
      if (aNames != nullptr) *aNames = Names(result);
      zdFree(result);
    } catch (const EzdBaseException& e) {
      Error = e.GetErrorString();
    }
    return rows;
  }

  // The error text aAction raises, empty when it raises nothing.
  template <class F>
  static std::u16string ErrorOf(F&& aAction) {
    try {
      aAction();
    } catch (const EzdBaseException& e) {
      return e.GetErrorString();
    }
    return {};
  }

  // aNode written to a node stream and read back under aParent.
  static TzdSqlNodePtr StreamedCopy(TzdSqlNode* aNode, TzdSqlNode* aParent) {
    TzdMemoryStream stream;
    TzdSqlPSMWriter writer(stream);
    writer.WriteNode(aNode);
    stream.SetPosition(0);
    TzdSqlPSMReader reader(stream);
    return reader.ReadNode(aParent);
  }

  std::unique_ptr<TzdSqlContext, TzdFreeDeleter> Context;
  std::vector<std::unique_ptr<TzdSqlPreparedText>> Prepared;
  std::u16string Error;
};

}  // namespace zdtest
