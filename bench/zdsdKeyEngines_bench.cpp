// Key comparisons: integers, 8-bit text in code page 1252 compared by code
// units, and the same text collated under French rules (an ICU collator per
// key field).
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsdKeyEngines_bench
//
// Two families of cases:
// - Compare/<kind>: one CompareKey on two prepared keys, the call a B*-tree
//   makes for every key it visits. It has no SQLite counterpart: SQLite
//   compares index records only inside its own B-tree code, behind the
//   statement machinery, so no call of it measures the same work.
// - Sort/<kind>/engine and Sort/<kind>/sqlite: ordering the same 4096 rows
//   by the key. The engine builds each row's key from its record buffer and
//   sorts the keys with CompareKey; SQLite runs "SELECT v FROM t ORDER BY v"
//   on an in-memory table (BINARY for the 1252 text, a collation for the
//   collated case that calls an ICU collator of the same locale and
//   strength). SQLite's time also holds its statement steps and its record
//   decoding, so the ratio is an upper bound of what the comparisons alone
//   would give. The table at the end shows rows per second of each side and
//   their ratio (above 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/storage/zdsdKeyEngineComp.h"
#include "engine/storage/zdsdKeyEngines.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"

namespace {

constexpr int kRows = 4096;

enum TKind { kInteger, kText1252, kCollated };
const char* const kKindNames[] = {"integer", "text1252", "collated"};

// Words with capitals and French accents, all in code page 1252.
std::vector<std::u16string> Words() {
  static const char16_t* const kSyllables[] = {u"ba", u"\u00E9t", u"ri", u"Co", u"l\u00E0", u"mu", u"\u00C9s",
                                               u"te", u"ou", u"ch\u00E8", u"Za", u"ni",  u"pr\u00EA", u"s"};
  std::mt19937 random(11);
  std::vector<std::u16string> words;
  for (int i = 0; i < kRows; ++i) {
    std::u16string w;
    const int n = 2 + static_cast<int>(random() % 5);
    for (int s = 0; s < n; ++s) w += kSyllables[random() % 14];
    words.push_back(w);
  }
  return words;
}

std::vector<int32_t> Numbers() {
  std::mt19937 random(13);
  std::vector<int32_t> numbers;
  for (int i = 0; i < kRows; ++i) numbers.push_back(static_cast<int32_t>(random()));
  return numbers;
}

// The table, the key engine of each kind, the records and their keys.
struct TEngineSide {
  TEngineSide() {
    Table.Fields().AddField(u"N", u"", zdtInt32, 0, 0, false);
    Table.Fields().AddField(u"T", u"", zdtNullString, 40, 0, false);
    Table.Fields().AddField(u"C", u"", zdtNullString, 40, 0, false);
    auto key = [&](int32_t aField) -> TzdCompKeyDescriptor& {
      return *static_cast<TzdCompKeyDescriptor*>(
          Table.Indices().AddIndex(u"K" + zdIntToStr(aField), 0, idAll, u"")->GetKeyDescriptor());
    };
    key(0).Add(0);
    key(1).Add(1);
    key(2).Add(2, &TzdTextKeyFieldDescriptor::ClassInfo())->AddLocaleDescriptor()->SetLocale(1036);
    Table.Dictionary.MakeReadOnly();
    for (int k = 0; k < 3; ++k) {
      Engines[k].reset(TzdBaseKeyEngine::CreateFor(Table.Indices().GetIndexDescriptor(k)->GetKeyDescriptor()));
    }
    const auto words = Words();
    const auto numbers = Numbers();
    const TzdFieldsDescriptor& fields = Table.Fields();
    for (int i = 0; i < kRows; ++i) {
      std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
      fields.InitRecord(record.data());
      fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TzdVariant::Integer(numbers[i]));
      fields.fsdSetFieldByIndexAsVariant(record.data(), 1, TzdVariant::UString(words[i]));
      fields.fsdSetFieldByIndexAsVariant(record.data(), 2, TzdVariant::UString(words[i]));
      Records.push_back(std::move(record));
    }
    for (int k = 0; k < 3; ++k) {
      const TzdBaseKeyEngine& engine = *Engines[k];
      Keys[k].resize(static_cast<size_t>(kRows) * engine.GetKeyLength());
      for (int i = 0; i < kRows; ++i) engine.BuildKey(Records[i].data(), KeyAt(k, i), 0, true);
    }
  }
  uint8_t* KeyAt(int aKind, int aRow) { return Keys[aKind].data() + static_cast<size_t>(aRow) * Engines[aKind]->GetKeyLength(); }

  zd_test::TTable Table;
  std::unique_ptr<TzdBaseKeyEngine, TzdFreeDeleter> Engines[3];
  std::vector<std::vector<uint8_t>> Records;
  std::vector<uint8_t> Keys[3];
};

TEngineSide& Engine() {
  static TEngineSide* side = new TEngineSide();
  return *side;
}

int CollateUtf16(void* aCollator, int aLength1, const void* a, int aLength2, const void* b) {
  const UCollationResult r = ucol_strcoll(static_cast<const UCollator*>(aCollator), static_cast<const UChar*>(a),
                                          aLength1 / 2, static_cast<const UChar*>(b), aLength2 / 2);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// An in-memory database with one table per kind and its ORDER BY statement.
struct TSqliteSide {
  TSqliteSide() {
    sqlite3_open(":memory:", &Db);
    Collator = zdOpenLocaleCollator(1036, 0);
    sqlite3_create_collation_v2(Db, "FR", SQLITE_UTF16, Collator, &CollateUtf16, nullptr);
    sqlite3_exec(Db, "CREATE TABLE t0(v INTEGER); CREATE TABLE t1(v TEXT); CREATE TABLE t2(v TEXT COLLATE FR);",
                 nullptr, nullptr, nullptr);
    const auto words = Words();
    const auto numbers = Numbers();
    sqlite3_exec(Db, "BEGIN", nullptr, nullptr, nullptr);
    for (int k = 0; k < 3; ++k) {
      sqlite3_stmt* insert = nullptr;
      const std::string sql = "INSERT INTO t" + std::to_string(k) + " VALUES (?)";
      sqlite3_prepare_v2(Db, sql.c_str(), -1, &insert, nullptr);
      for (int i = 0; i < kRows; ++i) {
        if (k == kInteger) {
          sqlite3_bind_int(insert, 1, numbers[i]);
        } else {
          sqlite3_bind_text16(insert, 1, words[i].data(), static_cast<int>(words[i].size() * 2), SQLITE_TRANSIENT);
        }
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
      const std::string select = "SELECT v FROM t" + std::to_string(k) + " ORDER BY v";
      sqlite3_prepare_v2(Db, select.c_str(), -1, &Select[k], nullptr);
    }
    sqlite3_exec(Db, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3* Db = nullptr;
  UCollator* Collator = nullptr;
  sqlite3_stmt* Select[3] = {};
};

TSqliteSide& Sqlite() {
  static TSqliteSide* side = new TSqliteSide();
  return *side;
}

void Compare(benchmark::State& aState, int aKind) {
  TEngineSide& side = Engine();
  const TzdBaseKeyEngine& engine = *side.Engines[aKind];
  int i = 0;
  int64_t sum = 0;
  for (auto _ : aState) {
    sum += engine.CompareKey(side.KeyAt(aKind, i), side.KeyAt(aKind, (i * 7 + 1) % kRows));
    i = (i + 1) % kRows;
  }
  benchmark::DoNotOptimize(sum);
  aState.SetItemsProcessed(aState.iterations());
}

void SortEngine(benchmark::State& aState, int aKind) {
  TEngineSide& side = Engine();
  const TzdBaseKeyEngine& engine = *side.Engines[aKind];
  const size_t length = engine.GetKeyLength();
  std::vector<uint8_t> keys(kRows * length);
  std::vector<const uint8_t*> order(kRows);
  for (auto _ : aState) {
    for (int i = 0; i < kRows; ++i) {
      engine.BuildKey(side.Records[i].data(), keys.data() + i * length, 0, false);
      order[i] = keys.data() + i * length;
    }
    std::sort(order.begin(), order.end(),
              [&](const uint8_t* a, const uint8_t* b) { return engine.CompareKey(a, b) < 0; });
    benchmark::DoNotOptimize(order.data());
  }
  aState.SetItemsProcessed(aState.iterations() * kRows);
}

void SortSqlite(benchmark::State& aState, int aKind) {
  sqlite3_stmt* select = Sqlite().Select[aKind];
  for (auto _ : aState) {
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) ++rows;
    sqlite3_reset(select);
    if (rows != kRows) aState.SkipWithError("wrong row count");
  }
  aState.SetItemsProcessed(aState.iterations() * kRows);
}

}  // namespace

int main(int argc, char** argv) {
  zdStartupUnit(zdsdKeyEnginesUnit);
  for (int k = 0; k < 3; ++k) {
    const std::string kind = kKindNames[k];
    benchmark::RegisterBenchmark(("Compare/" + kind).c_str(), [k](benchmark::State& s) { Compare(s, k); });
    benchmark::RegisterBenchmark(("Sort/" + kind + "/engine").c_str(), [k](benchmark::State& s) { SortEngine(s, k); });
    benchmark::RegisterBenchmark(("Sort/" + kind + "/sqlite").c_str(), [k](benchmark::State& s) { SortSqlite(s, k); });
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  zdbench::TzdRatioReporter reporter({"engine", "sqlite"}, {"case", "engine rows/s", "sqlite rows/s"}, 20);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
