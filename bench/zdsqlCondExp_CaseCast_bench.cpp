// Internal-path extra: the engine's side calls expression nodes, not SQL
// through the statement interface, so its figures are labelled "Internal"
// and are no comparison of the engine with SQLite; zdsqlVersus_bench gives
// the statement-level comparison.
//
// CASE, CAST(... AS VARCHAR), SUBSTRING and UPPER evaluated over a column of
// values, beside SQLite's SELECT of the same expression over a table.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsqlCondExp_CaseCast_bench [--sizes=N,...] [--rounds=N]
//
// No SQL statement runs through the server yet, so the engine's side
// evaluates the expression tree directly, once per value, over an array of
// 1,000,000 values (by default) that stands in for the column: the operand
// is a node that reads the current value, the constants are folded nodes,
// as the binder leaves them. SQLite's side steps a prepared
// "SELECT <expression> FROM t" over an in-memory table of the same values
// (configured as every SQLite side: the same cache budget, exclusive
// locking) and reads the result text of each row. SQLite also reads its
// rows from a B-tree and runs its program per row, which the engine's side
// does not, so the ratio (values per second, above 1 the engine is faster)
// flatters the engine; it measures the expression evaluation, to be redone
// as a projection once SELECT runs.
//
// Cases:
//   Case: CASE x WHEN 0 THEN 'zero' WHEN 1 THEN 'one' ELSE 'many' END, x
//         cycling 0, 1, 2 (integers);
//   CastVarchar: CAST(x AS VARCHAR(30)) / CAST(x AS TEXT) of doubles
//         i * 0.25 (integers, fractions and the general format);
//   Substring: SUBSTRING(x FROM 6 FOR 5) / substr(x, 6, 5) of ASCII texts
//         "text value <i>";
//   Upper: UPPER(x) / upper(x) of the same texts, no locale (ASCII only on
//         both sides, as SQLite folds ASCII only). The engine's side calls
//         the built-in as a call node does: the argument set into the
//         function's typed argument list, then the function's GetValue.
// Each engine case reports resident memory (peak_MB, growth_MB).
// Durability does not apply: nothing is written to a file on either side.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench/zdSQLBenchSupport.h"
#include "engine/base/zdllUnits.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies_VariantList.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlFunctions.h"

namespace {

// The column: the value of the current row.
class TCurrentValue : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TCurrentValue, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;
  const TzdVariant* Current = nullptr;
  TzdFieldType Type = zdtInt32;
  TzdFieldType GetType(TzdSqlContext*) override { return Type; }
  void GetValue(TzdSqlContext*, TzdVariant& aResult) override { aResult = *Current; }
  std::u16string ToString() override { return u" x"; }
};

// A constant, static as a folded literal is.
class TConstant : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TConstant, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;
  TzdVariant Value;
  TzdFieldType Type = zdtInt32;
  TzdFieldType GetType(TzdSqlContext*) override { return Type; }
  void GetValue(TzdSqlContext*, TzdVariant& aResult) override { aResult = Value; }
  void CheckIfStatic(TzdSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = true;
  }
  std::u16string ToString() override { return u" c"; }
};

// A value expression of one factor holding the function aMake makes.
template <class F>
TzdSqlSimpleExpression* Wrap(TzdSqlNode* aParent, F aMake) {
  auto* e = zdCreate<TzdSqlSimpleExpression>(aParent);
  TzdSqlTerm* t = e->AddTerm(zdCreate<TzdSqlTerm>(e));
  auto* f = static_cast<TzdSqlFacFunc*>(t->AddFactor(zdCreate<TzdSqlFacFunc>(t)));
  f->SetScalarFunc(aMake(f));
  return e;
}

TzdSqlSimpleExpression* Column(TzdSqlNode* aParent, const TzdVariant* aCurrent, TzdFieldType aType) {
  return Wrap(aParent, [&](TzdSqlNode* p) {
    auto* c = zdCreate<TCurrentValue>(p);
    c->Current = aCurrent;
    c->Type = aType;
    return c;
  });
}

TzdSqlSimpleExpression* Constant(TzdSqlNode* aParent, TzdVariant aValue, TzdFieldType aType) {
  return Wrap(aParent, [&](TzdSqlNode* p) {
    auto* c = zdCreate<TConstant>(p);
    c->Value = aValue;
    c->Type = aType;
    return c;
  });
}

enum class TColumn { Integers, Doubles, Texts };

// The text of row aRow of a text column (ASCII).
std::string RowText(int64_t aRow) { return "text value " + std::to_string(aRow); }

std::vector<TzdVariant> Values(int64_t aCount, TColumn aColumn) {
  std::vector<TzdVariant> values;
  values.reserve(static_cast<size_t>(aCount));
  for (int64_t i = 0; i < aCount; ++i) {
    switch (aColumn) {
      case TColumn::Integers: values.push_back(TzdVariant::Integer(static_cast<int32_t>(i % 3))); break;
      case TColumn::Doubles: values.push_back(TzdVariant::Double(static_cast<double>(i) * 0.25)); break;
      case TColumn::Texts: {
        const std::string text = RowText(i);
        values.push_back(zdSqlWideValue(std::u16string(text.begin(), text.end())));
        break;
      }
    }
  }
  return values;
}

// Evaluates aNode once per value, the value standing in aCurrent.
template <class N>
void EvaluateAll(benchmark::State& aState, const std::vector<TzdVariant>& aValues, TzdVariant& aCurrent, N* aNode) {
  zdbench::TzdResidentProbe probe;
  TzdVariant result;
  for (auto _ : aState) {
    for (const TzdVariant& v : aValues) {
      aCurrent = v;
      aNode->GetValue(nullptr, result);
      benchmark::DoNotOptimize(result);
    }
  }
  aState.SetItemsProcessed(aState.iterations() * static_cast<int64_t>(aValues.size()));
  probe.Report(aState);
}

void EngineCase(benchmark::State& aState, int64_t aRows) {
  const std::vector<TzdVariant> values = Values(aRows, TColumn::Integers);
  TzdVariant current;
  TzdSqlOwned<TzdSqlRootNode> root(zdCreate<TzdSqlRootNode>(nullptr));
  TzdSqlOwned<TzdSqlsfCase> node(zdCreate<TzdSqlsfCase>(root.get()));
  node->SetCaseOperand(Column(node.get(), &current, zdtInt32));
  auto* list = zdCreate<TzdSqlSimpleWhenClauseList>(node.get());
  node->SetSimpleWhenClauseList(list);
  const char16_t* const words[] = {u"zero", u"one"};
  for (int32_t i = 0; i < 2; ++i) {
    auto* clause = static_cast<TzdSqlSimpleWhenClause*>(list->Add(zdCreate<TzdSqlSimpleWhenClause>(node.get())));
    clause->SetWhenExp(Constant(clause, TzdVariant::Integer(i), zdtInt32));
    clause->SetThenExp(Constant(clause, zdSqlWideValue(words[i]), zdtWideString));
  }
  node->SetElseExp(Constant(node.get(), zdSqlWideValue(u"many"), zdtWideString));
  node->GetType(nullptr);
  EvaluateAll(aState, values, current, node.get());
  node.reset();
}

void EngineCast(benchmark::State& aState, int64_t aRows) {
  const std::vector<TzdVariant> values = Values(aRows, TColumn::Doubles);
  TzdVariant current;
  TzdSqlOwned<TzdSqlRootNode> root(zdCreate<TzdSqlRootNode>(nullptr));
  TzdSqlOwned<TzdSqlsfCast> cast(zdCreate<TzdSqlsfCast>(root.get()));
  cast->SetExp(Column(cast.get(), &current, zdtDouble));
  cast->SetDataType(zdtNullString);
  cast->SetSize(30);
  cast->GetType(nullptr);
  EvaluateAll(aState, values, current, cast.get());
  cast.reset();
}

void EngineSubstring(benchmark::State& aState, int64_t aRows) {
  const std::vector<TzdVariant> values = Values(aRows, TColumn::Texts);
  TzdVariant current;
  TzdSqlOwned<TzdSqlRootNode> root(zdCreate<TzdSqlRootNode>(nullptr));
  TzdSqlOwned<TzdSqlsfSubString> node(zdCreate<TzdSqlsfSubString>(root.get()));
  node->SetArg1(Column(node.get(), &current, zdtWideString));
  node->SetArg2(Constant(node.get(), TzdVariant::Integer(6), zdtInt32));
  node->SetArg3(Constant(node.get(), TzdVariant::Integer(5), zdtInt32));
  node->GetType(nullptr);
  EvaluateAll(aState, values, current, node.get());
  node.reset();
}

void EngineUpper(benchmark::State& aState, int64_t aRows) {
  const std::vector<TzdVariant> values = Values(aRows, TColumn::Texts);
  TzdSqlAbstractFunc* upper = zdSqlLookupFunction(nullptr, u"UPPER", nullptr);
  if (upper == nullptr) return aState.SkipWithError("UPPER is not registered");
  TzdTypedVariantListRef args = zdCreateTypedVariantList(1);
  args->SetValue(0, TzdVariant::Null(), nullptr, zdtWideString, 0);
  zdbench::TzdResidentProbe probe;
  TzdVariant result;
  for (auto _ : aState) {
    for (const TzdVariant& v : values) {
      args->SetValueOnly(0, v);
      upper->GetValue(args.Get(), nullptr, result, nullptr);
      benchmark::DoNotOptimize(result);
    }
  }
  aState.SetItemsProcessed(aState.iterations() * aRows);
  probe.Report(aState);
  TzdSqlAbstractFunc::Release(upper);
}

void Sqlite(benchmark::State& aState, int64_t aRows, TColumn aColumn, const char* aExpression) {
  sqlite3* db = zdbench::OpenSqlite(":memory:", zdbench::TzdSqliteConfig{});
  const char* type = aColumn == TColumn::Integers ? "INTEGER" : aColumn == TColumn::Doubles ? "DOUBLE" : "TEXT";
  zdbench::SqliteExec(db, std::string("CREATE TABLE t(x ") + type + ")");
  zdbench::SqliteExec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?)", -1, &insert, nullptr);
  for (int64_t i = 0; i < aRows; ++i) {
    if (aColumn == TColumn::Doubles) {
      sqlite3_bind_double(insert, 1, static_cast<double>(i) * 0.25);
    } else if (aColumn == TColumn::Integers) {
      sqlite3_bind_int(insert, 1, static_cast<int>(i % 3));
    } else {
      const std::string text = RowText(i);
      sqlite3_bind_text(insert, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    }
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  zdbench::SqliteExec(db, "COMMIT");
  sqlite3_stmt* select = nullptr;
  const std::string sql = std::string("SELECT ") + aExpression + " FROM t";
  sqlite3_prepare_v2(db, sql.c_str(), -1, &select, nullptr);
  zdbench::TzdResidentProbe probe;
  for (auto _ : aState) {
    while (sqlite3_step(select) == SQLITE_ROW) benchmark::DoNotOptimize(sqlite3_column_text(select, 0));
    sqlite3_reset(select);
  }
  aState.SetItemsProcessed(aState.iterations() * aRows);
  probe.Report(aState);
  sqlite3_finalize(select);
  sqlite3_close(db);
}

}  // namespace

int main(int argc, char** argv) {
  zdStartupUnits(zdSqlUnits());
  const zdbench::TzdBenchOptions options = zdbench::ParseOptions(argc, argv, {1000000});
  std::vector<zdbench::TzdBenchCase> cases;
  for (int64_t rows : options.Sizes) {
    const std::string suffix = "/" + std::to_string(rows);
    cases.push_back({"InternalCase" + suffix, [rows](benchmark::State& s) { EngineCase(s, rows); },
                     [rows](benchmark::State& s) {
                       Sqlite(s, rows, TColumn::Integers,
                              "CASE x WHEN 0 THEN 'zero' WHEN 1 THEN 'one' ELSE 'many' END");
                     }});
    cases.push_back({"InternalCastVarchar" + suffix, [rows](benchmark::State& s) { EngineCast(s, rows); },
                     [rows](benchmark::State& s) { Sqlite(s, rows, TColumn::Doubles, "CAST(x AS TEXT)"); }});
    cases.push_back({"InternalSubstring" + suffix, [rows](benchmark::State& s) { EngineSubstring(s, rows); },
                     [rows](benchmark::State& s) { Sqlite(s, rows, TColumn::Texts, "substr(x, 6, 5)"); }});
    cases.push_back({"InternalUpper" + suffix, [rows](benchmark::State& s) { EngineUpper(s, rows); },
                     [rows](benchmark::State& s) { Sqlite(s, rows, TColumn::Texts, "upper(x)"); }});
  }
  // The sizes were read here; the runner reads the rounds.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i)
    if (std::string(argv[i]).rfind("--sizes=", 0) != 0) args.push_back(argv[i]);
  const int code = zdbench::RunEngineAndSqlite(static_cast<int>(args.size()), args.data(), cases, "values");
  zdShutdownUnits(zdSqlUnits());
  return code;
}
