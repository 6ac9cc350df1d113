// Internal-path extra: the engine's side calls expression nodes, not SQL
// through the statement interface, so its figures are labelled "Internal"
// and are no comparison of the engine with SQLite; zdsqlVersus_bench gives
// the statement-level comparison.
//
// x LIKE '%abc%' evaluated over a column of texts, beside SQLite's count of
// the rows of a table that match the same pattern.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsqlCondExp_Like_bench [--sizes=N,...] [--rounds=N]
//
// No SQL statement runs through the server yet, so the engine's side
// evaluates the LIKE predicate directly, once per value, over an array of
// 1,000,000 texts (by default) that stands in for the column: the operand
// is a node that reads the current value, the pattern a folded constant, as
// the binder leaves them; the predicate compiles the pattern once and
// matches each value in place. The rows it finds are counted. SQLite's side
// steps a prepared "SELECT count(*) FROM t WHERE x LIKE '%abc%'" over an
// in-memory table of the same texts (configured as every SQLite side: the
// same cache budget, exclusive locking). SQLite also reads its rows from a
// B-tree and runs its program per row, which the engine's side does not, so
// the ratio (values per second, above 1 the engine is faster) flatters the
// engine; it measures the pattern matching, to be redone as a filtered
// scan once SELECT runs. Both sides must find the same number of rows, or
// the case fails.
//
// The texts are ASCII: "text value <i>", every tenth with "abc" in it and
// every tenth (offset by five) with "ABC".
//
// Cases:
//   Like: x LIKE '%abc%', beside SQLite with PRAGMA case_sensitive_like=ON
//         (the same work: no folding on either side);
//   LikeIgnoreCase: x LIKE '%abc%' IGNORE CASE, beside SQLite's default
//         LIKE (which folds ASCII only; the engine folds every text with
//         its Unicode simple mapping).
// Each case reports resident memory (peak_MB, growth_MB).
// Durability does not apply: nothing is written to a file on either side.
#include <benchmark/benchmark.h>
#include <sqlite3.h>

#include <string>
#include <vector>

#include "bench/zdSQLBenchSupport.h"
#include "engine/base/zdllUnits.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlCondExp_Like.h"

namespace {

// The column: the value of the current row.
class TCurrentValue : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TCurrentValue, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;
  const TzdVariant* Current = nullptr;
  TzdFieldType GetType(TzdSqlContext*) override { return zdtWideString; }
  void GetValue(TzdSqlContext*, TzdVariant& aResult) override { aResult = *Current; }
  bool IsDeterministic(TzdSqlContext*, bool aWithinRow) override { return aWithinRow; }
  std::u16string ToString() override { return u" x"; }
};

// A constant, static as a folded literal is.
class TConstant : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TConstant, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;
  TzdVariant Value;
  TzdFieldType GetType(TzdSqlContext*) override { return zdtWideString; }
  void GetValue(TzdSqlContext*, TzdVariant& aResult) override { aResult = Value; }
  void CheckIfStatic(TzdSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = true;
  }
  // The pattern is a text, which the LIKE predicate asks of it.
  void MatchType(TzdSqlContext*, TzdFieldType) override {}
  bool IsDeterministic(TzdSqlContext*, bool) override { return true; }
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

TzdSqlSimpleExpression* Column(TzdSqlNode* aParent, const TzdVariant* aCurrent) {
  return Wrap(aParent, [&](TzdSqlNode* p) {
    auto* c = zdCreate<TCurrentValue>(p);
    c->Current = aCurrent;
    return c;
  });
}

TzdSqlSimpleExpression* Constant(TzdSqlNode* aParent, TzdVariant aValue) {
  return Wrap(aParent, [&](TzdSqlNode* p) {
    auto* c = zdCreate<TConstant>(p);
    c->Value = aValue;
    return c;
  });
}

// The text of row aRow (ASCII): "abc" in every tenth, "ABC" in every tenth
// offset by five.
std::string RowText(int64_t aRow) {
  const std::string number = std::to_string(aRow);
  switch (aRow % 10) {
    case 0: return "text value abc " + number;
    case 5: return "text value ABC " + number;
    default: return "text value " + number;
  }
}

// The rows that hold "abc", and with aIgnoreCase those that hold "ABC".
int64_t Expected(int64_t aRows, bool aIgnoreCase) {
  int64_t count = 0;
  for (int64_t i = 0; i < aRows; ++i) count += i % 10 == 0 || (aIgnoreCase && i % 10 == 5) ? 1 : 0;
  return count;
}

std::vector<TzdVariant> Values(int64_t aCount) {
  std::vector<TzdVariant> values;
  values.reserve(static_cast<size_t>(aCount));
  for (int64_t i = 0; i < aCount; ++i) {
    const std::string text = RowText(i);
    values.push_back(zdSqlWideValue(std::u16string(text.begin(), text.end())));
  }
  return values;
}

void EngineLike(benchmark::State& aState, int64_t aRows, bool aIgnoreCase) {
  const std::vector<TzdVariant> values = Values(aRows);
  TzdVariant current;
  TzdSqlOwned<TzdSqlRootNode> root(zdCreate<TzdSqlRootNode>(nullptr));
  TzdSqlOwned<TzdSqlCPLike> like(zdCreate<TzdSqlCPLike>(root.get()));
  like->SetSimpleExp(Column(like.get(), &current));
  like->SetPatternExp(Constant(like.get(), zdSqlWideValue(u"%abc%")));
  like->SetIgnoreCase(aIgnoreCase);
  zdbench::TzdResidentProbe probe;
  TzdVariant result;
  int64_t found = 0;
  for (auto _ : aState) {
    found = 0;
    for (const TzdVariant& v : values) {
      current = v;
      like->GetValue(nullptr, result);
      found += !result.IsNull() && result.AsBoolean() ? 1 : 0;
    }
    benchmark::DoNotOptimize(found);
  }
  aState.SetItemsProcessed(aState.iterations() * aRows);
  probe.Report(aState);
  like.reset();
  if (found != Expected(aRows, aIgnoreCase)) aState.SkipWithError("the engine found another number of rows");
}

void SqliteLike(benchmark::State& aState, int64_t aRows, bool aIgnoreCase) {
  sqlite3* db = zdbench::OpenSqlite(":memory:", zdbench::TzdSqliteConfig{});
  // Case-sensitive LIKE is the same work as the engine's plain LIKE; the
  // default LIKE folds ASCII as IGNORE CASE does on these texts.
  if (!aIgnoreCase) zdbench::SqliteExec(db, "PRAGMA case_sensitive_like=ON");
  zdbench::SqliteExec(db, "CREATE TABLE t(x TEXT)");
  zdbench::SqliteExec(db, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?)", -1, &insert, nullptr);
  for (int64_t i = 0; i < aRows; ++i) {
    const std::string text = RowText(i);
    sqlite3_bind_text(insert, 1, text.c_str(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  zdbench::SqliteExec(db, "COMMIT");
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v2(db, "SELECT count(*) FROM t WHERE x LIKE '%abc%'", -1, &select, nullptr);
  zdbench::TzdResidentProbe probe;
  int64_t found = 0;
  for (auto _ : aState) {
    if (sqlite3_step(select) == SQLITE_ROW) found = sqlite3_column_int64(select, 0);
    benchmark::DoNotOptimize(found);
    sqlite3_reset(select);
  }
  aState.SetItemsProcessed(aState.iterations() * aRows);
  probe.Report(aState);
  sqlite3_finalize(select);
  sqlite3_close(db);
  if (found != Expected(aRows, aIgnoreCase)) aState.SkipWithError("SQLite found another number of rows");
}

}  // namespace

int main(int argc, char** argv) {
  zdStartupUnits(zdSqlUnits());
  const zdbench::TzdBenchOptions options = zdbench::ParseOptions(argc, argv, {1000000});
  std::vector<zdbench::TzdBenchCase> cases;
  for (int64_t rows : options.Sizes) {
    const std::string suffix = "/" + std::to_string(rows);
    for (bool ignoreCase : {false, true}) {
      cases.push_back({std::string(ignoreCase ? "InternalLikeIgnoreCase" : "InternalLike") + suffix,
                       [rows, ignoreCase](benchmark::State& s) { EngineLike(s, rows, ignoreCase); },
                       [rows, ignoreCase](benchmark::State& s) { SqliteLike(s, rows, ignoreCase); }});
    }
  }
  // The sizes were read here; the runner reads the rounds.
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i)
    if (std::string(argv[i]).rfind("--sizes=", 0) != 0) args.push_back(argv[i]);
  const int code = zdbench::RunEngineAndSqlite(static_cast<int>(args.size()), args.data(), cases, "values");
  zdShutdownUnits(zdSqlUnits());
  return code;
}
