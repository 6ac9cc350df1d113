// What the tests of the hash and merge joins share: two tables on the
// in-memory database, join conditions built by hand, a row builder over
// them run with a loop procedure (or into a result table), and the
// optimizer log of a batch that logs verbosely.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/query/zdsqlFillTransaction.h"
#include "engine/sql/query/zdsqlHashJoin.h"
#include "engine/sql/query/zdsqlMergeJoin.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "engine/sql/query/zdsqlTableExp_Join.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"
#include "tests/engine/sql/expressions/zdsqlCondExp_ConditionsTestSupport.h"

namespace zdtest {

// One joined row: the "v" columns of both tables as text ("-" for NULL).
using TJoinRow = std::pair<std::u16string, std::u16string>;
using TKeyedJoinRows = std::vector<TJoinRow>;

// How a run is forced.
enum class TJoinWay { Default, NoHash, Loop };

class JoinFixture : public TableProxyFixture, public CondTestBase {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    StartCond();
    Statement->SetDatabase(Proxy.get());
    Context.reset(zdCreate<TzdSqlContext>(Proxy.get(), 0.0, nullptr));
    Context->DefineLocals(TzdFastStringListIC());
    Batch.reset(zdCreate<TzdSqlBlock>(nullptr));
    Batch->SetVerboseLogging(true);
  }
  void TearDown() override {
    Builder.reset();
    Select.reset();
    Join.reset();
    Batch.reset();
    Context.reset();
    StopCond();
    TableProxyFixture::TearDown();
  }

  // A table of an Int32 key "k" (or aKeyType) and a value "v" (or the
  // given fields); aLocale (with its flags) on a text key.
  TzdSqlTableProxy* MakeTable(std::u16string_view aName, const std::vector<TTestField>& aFields,
                              const std::function<void(TzdDataDictionary&)>& aMore = {}) {
    Build(aName, aFields, aMore);
    return OpenTable(aName);
  }
  // Posts (key, value) rows; Empty leaves a field NULL.
  static void Fill(TzdSqlTableProxy* aTable, const std::vector<std::pair<TzdVariant, TzdVariant>>& aRows) {
    for (const auto& row : aRows) ASSERT_EQ(0u, PostRow(aTable, {row.first, row.second}));
  }
  static TzdVariant I(int32_t aValue) { return TzdVariant::Integer(aValue); }
  static TzdVariant S(const char16_t* aText) { return TzdVariant::UString(aText); }

  TExprMaker Col(TzdSqlTableProxy* aTable, const char16_t* aName) {
    return zdtest::Column(aTable->GetName(), aName, aTable->FieldByName(aName));
  }
  // A.k = B.k, plus the extra factors.
  TzdSqlCondExp* EquiJoin(TzdSqlTableProxy* aA, TzdSqlTableProxy* aB, std::vector<TFactorSpec> aMore = {}) {
    std::vector<TFactorSpec> factors{{Cmp(Col(aA, u"k"), roEQ, Col(aB, u"k"))}};
    factors.insert(factors.end(), aMore.begin(), aMore.end());
    return Cond({factors});
  }

  // A builder over aA and aB under aCondition; with aAsJoin it belongs to
  // a JOIN node of a SELECT whose WHERE aWhere makes (the WHERE's nodes
  // belong to the SELECT, so it is made under it).
  void MakeBuilder(TzdSqlTableProxy* aA, TzdSqlTableProxy* aB, TzdSqlCondExp* aCondition, bool aAsJoin,
                   const std::function<TzdSqlCondExp*(TzdSqlNode* aSelect)>& aWhere = {}) {
    Builder.reset();
    if (aAsJoin) {
      Select.reset(zdCreate<TzdSqlSELECT>(nullptr));
      if (aWhere) Select->SetCondExpWhere(aWhere(Select.get()));
      Join.reset(zdCreate<TzdSqlJoinTableExp>(nullptr));
    }
    Builder.reset(zdCreate<TzdSqlRowBuilder>(Context.get(), aAsJoin ? Select.get() : nullptr,
                                             aAsJoin ? Join.get() : nullptr, Proxy.get(), Batch.get(), aCondition,
                                             false, false));
    Builder->AddSource(aA);
    Builder->AddSource(aB);
  }
  void Force(TJoinWay aWay) {
    Context->SetValue(kzdSqlNoHashJoinLocal, TzdVariant::Boolean(aWay != TJoinWay::Default), nullptr);
    Context->SetValue(kzdSqlNoMergeJoinLocal, TzdVariant::Boolean(aWay == TJoinWay::Loop), nullptr);
  }
  static std::u16string Text(TzdSqlTableProxy* aTable, const char16_t* aField) {
    TzdSqlFieldProxy* field = aTable->FieldByName(aField);
    const TzdVariant value = field->GetValue(nullptr, false, field->GetType(), false);
    return value.IsNull() ? u"-" : value.AsText();
  }
  // The rows a run hands to a loop procedure, in the order it hands them
  // (run in a transaction level, as the query nodes run it).
  TKeyedJoinRows RunLoop(TzdSqlTableProxy* aA, TzdSqlTableProxy* aB, TzdSqlOuterJoinMode aMode, TJoinWay aWay,
                    const char16_t* aField = u"v") {
    Force(aWay);
    Batch->GetLogList()->Clear();
    TKeyedJoinRows rows;
    int32_t read = 0;
    TzdSqlFillTransaction fill(Proxy.get());
    Builder->Execute(
        Context.get(), true,
        [&](void*) {
          rows.emplace_back(Text(aA, aField), Text(aB, aField));
          return true;
        },
        aMode, nullptr, read);
    fill.Commit();
    return rows;
  }
  static TKeyedJoinRows Sorted(TKeyedJoinRows aRows) {
    std::sort(aRows.begin(), aRows.end());
    return aRows;
  }
  // A line of the log contains aText.
  bool Logged(std::u16string_view aText) const {
    const TzdSqlLogList* log = Batch->GetLogList();
    for (int i = 0; log != nullptr && i < log->Count(); ++i)
      if (log->Get(i).find(aText) != std::u16string::npos) return true;
    return false;
  }
  std::string LogText() const {
    std::string text;
    const TzdSqlLogList* log = Batch->GetLogList();
    for (int i = 0; log != nullptr && i < log->Count(); ++i) text += zdUtf16ToUtf8(log->Get(i)) + "\n";
    return text;
  }

  TzdSqlOwned<TzdSqlContext> Context;
  TzdSqlOwned<TzdSqlBlock> Batch;
  TzdSqlOwned<TzdSqlSELECT> Select;
  TzdSqlOwned<TzdSqlJoinTableExp> Join;
  TzdSqlOwned<TzdSqlRowBuilder> Builder;
};

}  // namespace zdtest
