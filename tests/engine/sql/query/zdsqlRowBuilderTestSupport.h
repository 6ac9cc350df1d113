// What the row builder's tests share: tables of integer columns with
// indexes and rows, conditions over their columns, and a builder run that
// collects the combined rows through a loop procedure.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/query/zdsqlFillTransaction.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"
#include "tests/engine/sql/expressions/zdsqlCondExp_ConditionsTestSupport.h"

namespace zdtest {

// One index of a test table: its name, its columns by number, whether it
// is unique and which columns descend.
struct TRowIndex {
  std::u16string Name;
  std::vector<int32_t> Fields;
  bool Unique = false;
  std::vector<bool> Descending;
};

// A combined row: the collected columns' values (-1 for NULL).
using TRow = std::vector<int64_t>;

class RowBuilderFixture : public TableProxyFixture, public CondTestBase {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    StartCond();
    Statement->SetDatabase(Proxy.get());
    Context.reset(zdCreate<TzdSqlContext>(Proxy.get(), 0.0, nullptr));
  }
  void TearDown() override {
    Builders.clear();
    Context.reset();
    StopCond();
    TableProxyFixture::TearDown();
  }

  // A table of integer columns with its indexes and rows, opened.
  TzdSqlTableProxy* MakeTable(const std::u16string& aName, const std::vector<std::u16string>& aColumns,
                              const std::vector<TRow>& aRows, const std::vector<TRowIndex>& aIndexes = {}) {
    std::vector<TTestField> fields;
    for (const std::u16string& column : aColumns) fields.push_back({column, zdtInt32});
    Build(aName, fields, [&](TzdDataDictionary& aDictionary) {
      for (const TRowIndex& index : aIndexes) {
        TzdIndexDescriptor* descriptor =
            AddIndex(aDictionary, index.Name, index.Fields, index.Unique ? idNull : idAll);
        auto* key = dynamic_cast<TzdCompKeyDescriptor*>(descriptor->GetKeyDescriptor());
        for (size_t i = 0; i < index.Descending.size(); ++i)
          if (index.Descending[i]) key->ckdGetKeyField(int32_t(i))->SetAscend(false);
      }
    });
    TzdSqlTableProxy* table = OpenTable(aName);
    for (const TRow& row : aRows) {
      std::vector<TzdVariant> values;
      for (int64_t v : row) values.push_back(v < 0 ? TzdVariant() : TzdVariant::Integer(int32_t(v)));
      EXPECT_EQ(0u, PostRow(table, values));
    }
    return table;
  }

  // table.column as a value expression bound to the column.
  static TExprMaker Col(TzdSqlTableProxy* aTable, const char16_t* aColumn) {
    return zdtest::Column(aTable->GetName(), aColumn, aTable->FieldByName(aColumn));
  }
  static TPredMaker Eq(TExprMaker aLeft, TExprMaker aRight) { return Cmp(aLeft, roEQ, aRight); }

  // A builder over the sources (in FROM order) and the condition.
  TzdSqlRowBuilder* NewBuilder(const std::vector<TzdSqlTableProxy*>& aSources, TzdSqlCondExp* aCondition,
                               TzdSqlNode* aOwnerSelect = nullptr, TzdSqlBlock* aBlock = nullptr) {
    auto* builder = zdCreate<TzdSqlRowBuilder>(Context.get(), aOwnerSelect, nullptr, Proxy.get(), aBlock,
                                               aCondition, false, false);
    Builders.emplace_back(builder);
    for (TzdSqlTableProxy* source : aSources) builder->AddSource(source);
    return builder;
  }

  // Runs the builder with a loop procedure that collects aColumns of each
  // combined row, in a transaction level of the database as the query
  // nodes run it.
  std::vector<TRow> Run(TzdSqlRowBuilder* aBuilder, const std::vector<TzdSqlFieldProxy*>& aColumns,
                        bool aUseIndexes = true, TzdSqlOuterJoinMode aMode = jmNone, int32_t* aRecordsRead = nullptr) {
    std::vector<TRow> rows;
    int32_t read = 0;
    TzdSqlFillTransaction fill(Proxy.get());
    aBuilder->Execute(
        Context.get(), aUseIndexes,
        [&](void*) {
          TRow row;
          for (TzdSqlFieldProxy* field : aColumns) {
            const TzdVariant v = field->GetValue(nullptr, false, zdtInt32, true);
            row.push_back(v.IsNull() ? -1 : v.AsInt64());
          }
          rows.push_back(row);
          return true;
        },
        aMode, nullptr, read);
    fill.Commit();
    if (aRecordsRead != nullptr) *aRecordsRead = read;
    return rows;
  }

  static std::vector<TRow> Sorted(std::vector<TRow> aRows) {
    std::sort(aRows.begin(), aRows.end());
    return aRows;
  }

  // The ordered sources of OR-term aTerm, innermost first, by table.
  static std::vector<TzdSqlTableProxy*> Order(TzdSqlRowBuilder* aBuilder, int32_t aTerm = 0) {
    std::vector<TzdSqlTableProxy*> tables;
    TzdSqlRowRangeList* list = aBuilder->GetOrderedSources(aTerm);
    for (int32_t i = 0; list != nullptr && i < list->Count(); ++i) tables.push_back(list->GetItem(i)->GetTable());
    return tables;
  }

  TzdSqlOwned<TzdSqlContext> Context;
  std::vector<TzdSqlOwned<TzdSqlRowBuilder>> Builders;
};

}  // namespace zdtest
