// Key comparisons: integers, 8-bit text in code page 1252 compared by code
// units, and the same text collated under French rules (an ICU collator per
// key field).
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdsdKeyEngines_bench [--sizes=N,...] [--rounds=N]
//
// Two families of cases:
// - Compare/<kind>: one CompareKey on two prepared keys, the call a B*-tree
//   makes for every key it visits. It has no SQLite counterpart: SQLite
//   compares index records only inside its own B-tree code, behind the
//   statement machinery, so no call of it measures the same work.
// - Sort/<kind>/<rows>/engine and .../sqlite: ordering the same rows by the
//   key (100,000 and 1,000,000 rows unless --sizes says otherwise). The
//   engine builds each row's key from its record buffer and sorts the keys
//   with CompareKey in a merge sort over pointers to them, the kind of sort
//   SQLite's sorter makes over its records (a quicksort makes about a fifth
//   more comparisons, each a collation in the collated case). Like SQLite's
//   sorter, which holds at most its cache budget of records in memory, it
//   sorts runs of that budget (TzdSqliteConfig::CacheMB, keys and their
//   pointers counted), copies each run out in its order and merges the
//   runs through a tournament at the end; below the budget it is one sort
//   in memory on both sides. (One sort over all the keys of a million rows
//   wanders over memory far beyond the caches and measured the memory, not
//   the comparisons: 0.79 against 1.74 for text1252.) SQLite runs
//   "SELECT v FROM t ORDER BY v" on an
//   in-memory table (BINARY for the 1252 text; for the collated case a
//   collation registered in UTF-8, the database's encoding, that calls the
//   same ICU collator as the engine's key field). SQLite's time also holds
//   its statement steps and its record decoding. Each case runs in rounds
//   (3 unless --rounds=N), the sides taking turns at going first; the table
//   at the end shows the median rows per second of each side and their
//   ratio (above 1: the engine is faster).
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
#include "bench/zdBenchSupport.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/storage/keys/zdsdKeyEngineComp.h"
#include "engine/storage/keys/zdsdKeyEngines.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"

namespace {

constexpr int kCompareRows = 4096;
const std::vector<std::string> kSides = {"engine", "sqlite"};

enum TKind { kInteger, kText1252, kCollated };
const char* const kKindNames[] = {"integer", "text1252", "collated"};

// Words with capitals and French accents, all in code page 1252.
std::vector<std::u16string> Words(int aRows) {
  static const char16_t* const kSyllables[] = {u"ba", u"\u00E9t", u"ri", u"Co", u"l\u00E0", u"mu", u"\u00C9s",
                                               u"te", u"ou", u"ch\u00E8", u"Za", u"ni",  u"pr\u00EA", u"s"};
  std::mt19937 random(11);
  std::vector<std::u16string> words;
  for (int i = 0; i < aRows; ++i) {
    std::u16string w;
    const int n = 2 + static_cast<int>(random() % 5);
    for (int s = 0; s < n; ++s) w += kSyllables[random() % 14];
    words.push_back(w);
  }
  return words;
}

std::vector<int32_t> Numbers(int aRows) {
  std::mt19937 random(13);
  std::vector<int32_t> numbers;
  for (int i = 0; i < aRows; ++i) numbers.push_back(static_cast<int32_t>(random()));
  return numbers;
}

// The table, the key engine of each kind, the records and their keys.
struct TEngineSide {
  explicit TEngineSide(int aRows) : Rows(aRows) {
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
    const auto words = Words(aRows);
    const auto numbers = Numbers(aRows);
    const TzdFieldsDescriptor& fields = Table.Fields();
    RecordLength = static_cast<size_t>(fields.GetRecordLength());
    Records.resize(static_cast<size_t>(aRows) * RecordLength);
    for (int i = 0; i < aRows; ++i) {
      uint8_t* record = RecordAt(i);
      fields.InitRecord(record);
      fields.fsdSetFieldByIndexAsVariant(record, 0, TzdVariant::Integer(numbers[i]));
      fields.fsdSetFieldByIndexAsVariant(record, 1, TzdVariant::UString(words[i]));
      fields.fsdSetFieldByIndexAsVariant(record, 2, TzdVariant::UString(words[i]));
    }
    for (int k = 0; k < 3; ++k) {
      const TzdBaseKeyEngine& engine = *Engines[k];
      Keys[k].resize(static_cast<size_t>(aRows) * engine.GetKeyLength());
      for (int i = 0; i < aRows; ++i) engine.BuildKey(RecordAt(i), KeyAt(k, i), 0, true);
    }
  }
  uint8_t* RecordAt(int aRow) { return Records.data() + static_cast<size_t>(aRow) * RecordLength; }
  uint8_t* KeyAt(int aKind, int aRow) {
    return Keys[aKind].data() + static_cast<size_t>(aRow) * Engines[aKind]->GetKeyLength();
  }

  int Rows;
  zd_test::TTable Table;
  std::unique_ptr<TzdBaseKeyEngine, TzdFreeDeleter> Engines[3];
  size_t RecordLength = 0;
  std::vector<uint8_t> Records;
  std::vector<uint8_t> Keys[3];
};

// An in-memory database with one table per kind (text bound as UTF-8, the
// database's encoding) and its ORDER BY statement.
struct TSqliteSide {
  explicit TSqliteSide(int aRows) : Rows(aRows) {
    Db = zdbench::OpenSqlite(":memory:", zdbench::TzdSqliteConfig{});
    Collator = zdOpenLocaleCollator(1036, 0);
    zdbench::RegisterCollation(Db, "FR", Collator);
    zdbench::SqliteExec(Db, "CREATE TABLE t0(v INTEGER); CREATE TABLE t1(v TEXT); CREATE TABLE t2(v TEXT COLLATE FR);");
    const auto words = Words(aRows);
    const auto numbers = Numbers(aRows);
    zdbench::SqliteExec(Db, "BEGIN");
    for (int k = 0; k < 3; ++k) {
      sqlite3_stmt* insert = nullptr;
      const std::string sql = "INSERT INTO t" + std::to_string(k) + " VALUES (?)";
      sqlite3_prepare_v2(Db, sql.c_str(), -1, &insert, nullptr);
      for (int i = 0; i < aRows; ++i) {
        if (k == kInteger) {
          sqlite3_bind_int(insert, 1, numbers[i]);
        } else {
          const std::string text = zdUtf16ToUtf8(words[i]);
          sqlite3_bind_text(insert, 1, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
        }
        sqlite3_step(insert);
        sqlite3_reset(insert);
      }
      sqlite3_finalize(insert);
      const std::string select = "SELECT v FROM t" + std::to_string(k) + " ORDER BY v";
      sqlite3_prepare_v2(Db, select.c_str(), -1, &Select[k], nullptr);
    }
    zdbench::SqliteExec(Db, "COMMIT");
  }
  ~TSqliteSide() {
    for (sqlite3_stmt* s : Select) sqlite3_finalize(s);
    sqlite3_close(Db);
    ucol_close(Collator);
  }
  int Rows;
  sqlite3* Db = nullptr;
  UCollator* Collator = nullptr;
  sqlite3_stmt* Select[3] = {};
};

// The sides of the size being measured (a new size frees the previous one).
template <class S>
S& SideOf(int aRows) {
  static std::unique_ptr<S> side;
  if (side == nullptr || side->Rows != aRows) {
    side.reset();
    side = std::make_unique<S>(aRows);
  }
  return *side;
}

void Compare(benchmark::State& aState, int aKind) {
  TEngineSide& side = SideOf<TEngineSide>(kCompareRows);
  const TzdBaseKeyEngine& engine = *side.Engines[aKind];
  int i = 0;
  int64_t sum = 0;
  for (auto _ : aState) {
    sum += engine.CompareKey(side.KeyAt(aKind, i), side.KeyAt(aKind, (i * 7 + 1) % kCompareRows));
    i = (i + 1) % kCompareRows;
  }
  benchmark::DoNotOptimize(sum);
  aState.SetItemsProcessed(aState.iterations());
}

// Merges sorted runs of keys (each contiguous, in order) through a
// tournament, as SQLite's merger does: each key out costs a comparison per
// level of the tree, the earlier run winning ties so that the whole sort
// stays stable.
void MergeRuns(const TzdBaseKeyEngine& aEngine, size_t aLength, std::vector<const uint8_t*>& aAt,
               std::vector<const uint8_t*>& aEnd, std::vector<const uint8_t*>& aOut) {
  size_t leaves = 1;
  while (leaves < aAt.size()) leaves *= 2;
  aAt.resize(leaves, nullptr);
  aEnd.resize(leaves, nullptr);
  auto winner = [&](size_t x, size_t y) {
    if (aAt[y] == aEnd[y]) return x;
    if (aAt[x] == aEnd[x]) return y;
    return aEngine.CompareKey(aAt[x], aAt[y]) <= 0 ? x : y;
  };
  std::vector<size_t> tree(2 * leaves);
  for (size_t i = 0; i < leaves; ++i) tree[leaves + i] = i;
  for (size_t node = leaves - 1; node >= 1; --node) tree[node] = winner(tree[2 * node], tree[2 * node + 1]);
  size_t out = 0;
  for (;;) {
    const size_t w = tree[1];
    if (aAt[w] == aEnd[w]) break;
    aOut[out++] = aAt[w];
    aAt[w] += aLength;
    for (size_t node = (leaves + w) / 2; node >= 1; node /= 2) {
      tree[node] = winner(tree[2 * node], tree[2 * node + 1]);
    }
  }
}

void SortEngine(benchmark::State& aState, int aKind, int aRows) {
  TEngineSide& side = SideOf<TEngineSide>(aRows);
  const TzdBaseKeyEngine& engine = *side.Engines[aKind];
  const size_t length = engine.GetKeyLength();
  // SQLite's sorter keeps at most its cache budget of records in memory
  // (each with a 16-byte list entry), sorts them, writes them out as a run
  // and merges the runs at the end; the engine's side sorts runs of the
  // same budget (each key with its pointer) and merges them the same way.
  const size_t budget = static_cast<size_t>(zdbench::TzdSqliteConfig{}.CacheMB) << 20;
  const size_t runRows = std::max<size_t>(1, budget / (length + sizeof(const uint8_t*)));
  const size_t rows = static_cast<size_t>(aRows);
  std::vector<uint8_t> keys(rows * length);
  std::vector<uint8_t> runs(rows > runRows ? rows * length : 0);
  std::vector<const uint8_t*> order(rows);
  std::vector<const uint8_t*> merged(rows > runRows ? rows : 0);
  std::vector<const uint8_t*> at, end;
  for (auto _ : aState) {
    for (size_t i = 0; i < rows; ++i) {
      engine.BuildKey(side.RecordAt(static_cast<int>(i)), keys.data() + i * length, 0, false);
      order[i] = keys.data() + i * length;
    }
    at.clear();
    end.clear();
    for (size_t first = 0; first < rows; first += runRows) {
      const size_t last = std::min(rows, first + runRows);
      std::stable_sort(order.begin() + static_cast<std::ptrdiff_t>(first),
                       order.begin() + static_cast<std::ptrdiff_t>(last),
                       [&](const uint8_t* a, const uint8_t* b) { return engine.CompareKey(a, b) < 0; });
      if (runs.empty()) break;  // one run: sorted in memory, as SQLite does
      uint8_t* run = runs.data() + first * length;
      for (size_t i = first; i < last; ++i) std::memcpy(run + (i - first) * length, order[i], length);
      at.push_back(run);
      end.push_back(run + (last - first) * length);
    }
    if (!runs.empty()) MergeRuns(engine, length, at, end, merged);
    benchmark::DoNotOptimize(order.data());
    benchmark::DoNotOptimize(merged.data());
  }
  // The last round's result, checked outside the timing.
  const std::vector<const uint8_t*>& result = runs.empty() ? order : merged;
  if (!std::is_sorted(result.begin(), result.end(),
                      [&](const uint8_t* a, const uint8_t* b) { return engine.CompareKey(a, b) < 0; })) {
    aState.SkipWithError("keys out of order");
  }
  aState.SetItemsProcessed(aState.iterations() * aRows);
}

void SortSqlite(benchmark::State& aState, int aKind, int aRows) {
  sqlite3_stmt* select = SideOf<TSqliteSide>(aRows).Select[aKind];
  for (auto _ : aState) {
    int rows = 0;
    while (sqlite3_step(select) == SQLITE_ROW) ++rows;
    sqlite3_reset(select);
    if (rows != aRows) aState.SkipWithError("wrong row count");
  }
  aState.SetItemsProcessed(aState.iterations() * aRows);
}

}  // namespace

int main(int argc, char** argv) {
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(argc, argv, {100000, 1000000});
  zdStartupUnit(zdsdKeyEnginesUnit);
  for (int k = 0; k < 3; ++k) {
    const std::string kind = kKindNames[k];
    benchmark::RegisterBenchmark(("Compare/" + kind).c_str(), [k](benchmark::State& s) { Compare(s, k); });
  }
  for (int64_t size : options.Sizes) {
    const int rows = static_cast<int>(size);
    for (int k = 0; k < 3; ++k) {
      const std::string name = "Sort/" + std::string(kKindNames[k]) + "/" + std::to_string(rows);
      for (int r = 0; r < options.Rounds; ++r) {
        zdbench::RegisterSidesInTurn(r, kSides, [&](const std::string& aSide) {
          const bool engine = aSide == "engine";
          benchmark::RegisterBenchmark((name + "/" + aSide + "/round" + std::to_string(r)).c_str(),
                                       [engine, k, rows](benchmark::State& s) {
                                         engine ? SortEngine(s, k, rows) : SortSqlite(s, k, rows);
                                       })
              ->UseRealTime()
              ->Unit(benchmark::kMillisecond);
        });
      }
    }
  }
  int count = options.RestCount();
  benchmark::Initialize(&count, options.Rest.data());
  if (benchmark::ReportUnrecognizedArguments(count, options.Rest.data())) return 1;
  zdbench::TzdRatioReporter reporter(kSides, "case (median of the rounds)", 28);
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
