// What the query benchmarks share: one database on each side, filled with
// the same rows outside the timed runs, and a query prepared once on each
// side and run as a client runs it.
//
// The engine's side is a server engine with the SQL engine, one session and
// one database on a folder; a query is a statement allocated from the
// database, prepared once, given its parameters (SetParams) when the case
// says so and run with Exec, its result cursor read with RecordGetNext and
// freed. The reply stream a client receives is written by every run; the
// rows the engine says it read are decoded from the last one.
//
// SQLite's side is a database file opened as zdBenchSupport.h configures it
// (the engine's cache budget, an exclusive lock), a statement prepared once
// (sqlite3_prepare_v2), bound, stepped to its end and reset.
//
// Both sides give every result a checksum that does not depend on the order
// of the rows: the sum over the rows of a mix of the row's integer columns.
// A case whose checksum or row count differs between the sides stops the
// program: a wrong answer is not a figure.
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <numeric>
#include <string>
#include <vector>

#include "bench/zdBenchSupport.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllVariant.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/objects/zdsdServerEngine_Statement.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/storage/zdsrUnits.h"

namespace zdqbench {

inline void Check(bool aOk, const std::string& aWhat, int64_t aCode = 0) {
  if (aOk) return;
  std::fprintf(stderr, "%s failed (%lld)\n", aWhat.c_str(), static_cast<long long>(aCode));
  std::abort();
}

// --- rows and checksums ----------------------------------------------------------

// A column of a filled table: an Int32 or a text of at most Size bytes.
struct TColumn {
  std::string Name;
  bool Text = false;
  int32_t Size = 0;
};

// One row's values in column order; a text column takes Text, the others
// their entry of Ints.
struct TRowValues {
  std::vector<int32_t> Ints;
  std::string Text;
};
using TRowFiller = std::function<void(int64_t aRow, TRowValues& aValues)>;

inline uint64_t Mix(uint64_t aHash, uint64_t aValue) {
  aHash ^= aValue + 0x9e3779b97f4a7c15ull + (aHash << 6) + (aHash >> 2);
  return aHash;
}

// The checksum and row count of a result. An ordered result mixes each
// row's place into its hash, so that rows in another order differ.
struct TResult {
  int64_t Rows = 0;
  uint64_t Sum = 0;
  bool Ordered = false;
  void Add(uint64_t aRowHash) {
    if (Ordered) aRowHash = Mix(aRowHash, static_cast<uint64_t>(Rows));
    ++Rows;
    Sum += aRowHash * 0xff51afd7ed558ccdull;
  }
  bool operator==(const TResult&) const = default;
};

// The first answer a case gets is remembered; every later one (the other
// side, the later rounds) must be the same.
inline void Agree(std::map<std::string, TResult>& aKnown, const std::string& aCase, const TResult& aResult) {
  auto [known, fresh] = aKnown.emplace(aCase, aResult);
  if (fresh || known->second == aResult) return;
  std::fprintf(stderr, "%s: the sides disagree: %lld rows (sum %llu) against %lld rows (sum %llu)\n", aCase.c_str(),
               static_cast<long long>(aResult.Rows), static_cast<unsigned long long>(aResult.Sum),
               static_cast<long long>(known->second.Rows), static_cast<unsigned long long>(known->second.Sum));
  std::abort();
}

// Runs a query without parameters on one side: its answer is checked
// against the case's first answer (not timed), then the timed runs, each
// counting aItemsPerRun items.
template <class Q>
void RunCheckedQuery(benchmark::State& aState, std::map<std::string, TResult>& aKnown, const std::string& aCase,
                     Q& aQuery, int64_t aItemsPerRun) {
  TResult check;
  aQuery.Run(check);
  Agree(aKnown, aCase, check);
  zdbench::TzdResidentProbe probe;
  for (auto _ : aState) {
    TResult result;
    aQuery.Run(result);
    benchmark::DoNotOptimize(result.Sum);
  }
  probe.Report(aState);
  aState.SetItemsProcessed(static_cast<int64_t>(aState.iterations()) * aItemsPerRun);
}

// --- the engine's side -----------------------------------------------------------

inline void StartEngineUnits() {
  zdStartupEngineUnits();
}

// The message of a failed Exec: the error text its reply stream carries,
// else the thread's last engine failure of code aCode.
inline std::string ExecFailure(uint32_t aCode, TzdMemoryStream& aReply) {
  std::u16string message;
  if (aReply.GetSize() > 0) {
    message = zdSqlReadErrorStream(aReply);
  } else {
    uint32_t code = 0;
    EzdBaseException::GetLastConvertedException(code, message);
    if (code != aCode) message.clear();
  }
  return "(" + std::to_string(aCode) + ") " + zdUtf16ToUtf8(zdStripCustomInfos(message));
}

class TEngineDatabase {
 public:
  // The database is held exclusively, as SQLite's side holds its file
  // (locking_mode=EXCLUSIVE); aShareMode smShared for a case that measures
  // sharing.
  TEngineDatabase(const std::string& aFolder, int aCacheMB, TzdShareMode aShareMode = smExclusive) {
    edEngine = zdCreate<TzdServerEngine>(nullptr);
    edSql = zdCreate<TzdSqlEngine>(nullptr);
    edEngine->SetMaxRAM(aCacheMB);
    edEngine->SetSqlEngine(edSql);
    edEngine->SetActive(true);
    Check(edEngine->SessionOpen(edSession, u"", u"", u"", 0) == 0, "session");
    const uint32_t code =
        edSession->DatabaseOpen(edDatabase, u"Path", zdUtf8ToUtf16(aFolder), nullptr, omReadWrite, aShareMode, 0);
    Check(code == 0, "database", code);
  }
  ~TEngineDatabase() {
    zdFree(edDatabase);
    zdFree(edSession);
    edEngine->SetActive(false);
    edEngine->SetSqlEngine(nullptr);
    zdFree(edSql);
    zdFree(edEngine);
  }
  TzdAbstractDatabase* Database() const { return edDatabase; }
  TzdAbstractSession* Session() const { return edSession; }
  int32_t ClientVersion() const { return edSession->GetClientVersion(); }

  // The table aName with aRows rows in one transaction, no index.
  void Fill(const std::u16string& aName, const std::vector<TColumn>& aColumns, int64_t aRows,
            const TRowFiller& aFiller) {
    FillInto(*edDatabase, aName, aColumns, aRows, aFiller);
  }
  // The same in another database of the session.
  static void FillInto(TzdAbstractDatabase& aDatabase, const std::u16string& aName,
                       const std::vector<TColumn>& aColumns, int64_t aRows, const TRowFiller& aFiller) {
    TzdAbstractDatabase* edDatabase = &aDatabase;
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    for (const TColumn& c : aColumns) {
      fields.AddField(zdUtf8ToUtf16(c.Name), u"", c.Text ? zdtNullString : zdtInt32, c.Text ? c.Size : 0, 0, false);
    }
    uint32_t code = edDatabase->TableBuild(false, aName, u"", &dictionary, tsPersistent, false);
    Check(code == 0, "table build", code);
    TzdAbstractCursor* cursor = nullptr;
    code = edDatabase->CursorOpen(cursor, aName, u"", omReadWrite, smExclusive, 0, false);
    Check(code == 0, "cursor", code);
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
    TRowValues values;
    Check(edDatabase->TransactionStart(false, false) == 0, "transaction");
    for (int64_t row = 0; row < aRows; ++row) {
      values.Ints.assign(aColumns.size(), 0);
      values.Text.clear();
      aFiller(row, values);
      fields.InitRecord(record.data());
      for (size_t i = 0; i < aColumns.size(); ++i) {
        if (aColumns[i].Text) {
          std::vector<char> text(static_cast<size_t>(aColumns[i].Size) + 1, 0);
          std::memcpy(text.data(), values.Text.data(), std::min(values.Text.size(), text.size() - 1));
          fields.SetRecordField(static_cast<int32_t>(i), record.data(), text.data());
        } else {
          fields.SetRecordField(static_cast<int32_t>(i), record.data(), &values.Ints[i]);
        }
      }
      code = cursor->RecordInsert(zdltNoLock, record.data());
      Check(code == 0, "insert", code);
    }
    Check(edDatabase->TransactionCommit() == 0, "commit");
    cursor->Free();
  }

  // Runs a statement that gives no rows (CREATE INDEX ...).
  void Execute(const std::string& aSql) {
    std::string error;
    if (!TryExecute(aSql, error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      std::abort();
    }
  }
  // Prepares and runs aSql, its result (if any) freed unread; false with
  // the engine's message when it refuses or fails.
  bool TryExecute(const std::string& aSql, std::string& aError);

 private:
  TzdServerEngine* edEngine = nullptr;
  TzdSqlEngine* edSql = nullptr;
  TzdAbstractSession* edSession = nullptr;
  TzdAbstractDatabase* edDatabase = nullptr;
};

// A query prepared once on the engine's side.
class TEngineQuery {
 public:
  // With aPrepareEachRun every run after the first allocates and prepares
  // a statement of its own (for a query the engine cannot run twice).
  TEngineQuery(TEngineDatabase& aDatabase, const std::string& aSql, bool aPrepareEachRun = false)
      : eqDatabase(aDatabase), eqSql(aSql), eqPrepareEachRun(aPrepareEachRun) {
    Prepare();
  }
  void Prepare() {
    TzdAbstractStatement* statement = nullptr;
    eqStatement.reset();
    const uint32_t alloc = eqDatabase.Database()->StatementAlloc(statement, 0);
    Check(alloc == 0, "statement allocation", alloc);
    eqStatement.reset(statement);
    TzdMemoryStream prepare;
    const uint32_t code = statement->Prepare(stQuery, zdUtf8ToUtf16(eqSql), &prepare);
    if (code != 0) {
      std::fprintf(stderr, "the engine refuses to prepare %s: %s\n", eqSql.c_str(),
                   zdUtf16ToUtf8(zdStripCustomInfos(zdSqlReadErrorStream(prepare))).c_str());
      std::abort();
    }
  }

  // Integer parameters, in the order of their markers.
  void SetInts(const std::vector<int32_t>& aValues) {
    TzdSqlParamList params;
    for (int32_t v : aValues) {
      std::vector<uint8_t> bytes(4);
      std::memcpy(bytes.data(), &v, 4);
      params.push_back({u"", zdptInput, zdtInt32, std::move(bytes)});
    }
    SetParams(params);
  }
  // One text parameter (UTF-8).
  void SetText(const std::string& aValue) {
    TzdSqlParamList params = {{u"", zdptInput, zdtNullString, {aValue.begin(), aValue.end()}}};
    SetParams(params);
  }

  // Asks for a live result: the client reads the base table through a
  // mapping cursor instead of a copy, where the query allows one.
  void SetLive(bool aLive) { eqLive = aLive; }

  // Runs the query; with aFirstRowOnly the cursor is freed after its first
  // row (aFirstRow: the time it took). The rows' checksum goes to aResult.
  void Run(TResult& aResult, bool aFirstRowOnly = false, double* aFirstRow = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    if (eqPrepareEachRun && eqRuns > 0) Prepare();
    ++eqRuns;
    TzdAbstractCursor* cursor = nullptr;
    eqReply.Clear();
    const uint32_t code = eqStatement->Exec(cursor, eqLive ? omReadWrite : omReadOnly, &eqReply);
    if (code != 0) {
      std::fprintf(stderr, "the engine fails to run %s: %s\n", eqSql.c_str(), ExecFailure(code, eqReply).c_str());
      std::abort();
    }
    Check(cursor != nullptr, "a result cursor");
    const TzdFieldsDescriptor& fields = *cursor->GetDictionary()->GetFieldsDescriptor();
    if (eqRecord.size() != static_cast<size_t>(fields.GetRecordLength())) Describe(fields);
    uint32_t next = 0;
    while ((next = cursor->RecordGetNext(zdltNoLock, eqRecord.data())) == 0) {
      uint64_t hash = 0;
      for (const TNumberField& field : eqNumberFields) {
        int64_t value = 0;
        bool isNull = false;
        if (field.Int32) {
          int32_t int32 = 0;
          fields.GetRecordField(field.Index, eqRecord.data(), isNull, &int32);
          value = int32;
        } else {
          // Counts, sums and averages: an integer as it is, a real
          // truncated toward zero, as SQLite's sqlite3_column_int64 reads it.
          const TzdVariant variant = fields.fsdGetFieldByIndexAsVariant(eqRecord.data(), field.Index);
          isNull = variant.IsNull();
          if (!isNull) value = variant.IsInteger() ? variant.AsInt64() : static_cast<int64_t>(variant.AsDouble());
        }
        hash = Mix(hash, isNull ? 0x5a5a5a5aull : static_cast<uint64_t>(value));
      }
      aResult.Add(hash);
      if (aFirstRowOnly) break;
    }
    if (aFirstRow != nullptr) {
      *aFirstRow = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Check(aFirstRowOnly || next == 8706, "reading the result", next);
    cursor->Free();
  }

  // The rows the engine reports it read for the last run.
  int64_t RecordsRead() {
    const TzdSqlExecReply reply = zdSqlReadExecReply(eqReply, eqDatabase.ClientVersion());
    return reply.RecordsRead;
  }
  // The log lines of the last run (the query prefixed with #V+).
  std::vector<std::string> LogLines() {
    return zdSqlReadExecReply(eqReply, eqDatabase.ClientVersion()).LogLines;
  }

 private:
  void SetParams(TzdSqlParamList& aParams) {
    const uint32_t code = eqStatement->SetParams(&aParams, nullptr);
    if (code != 0) {
      std::fprintf(stderr, "the engine refuses the parameters of %s (%u)\n", eqSql.c_str(), code);
      std::abort();
    }
  }
  // The checksum reads every column but texts, as SQLite's side does.
  void Describe(const TzdFieldsDescriptor& aFields) {
    eqRecord.assign(static_cast<size_t>(aFields.GetRecordLength()), 0);
    eqNumberFields.clear();
    for (int32_t i = 0; i < aFields.GetFieldCount(); ++i) {
      const TzdFieldType type = aFields.GetFieldDescriptor(i)->GetFieldType();
      switch (type) {
        case zdtByte: case zdtWord16: case zdtWord32: case zdtInt8: case zdtInt16: case zdtInt32: case zdtInt64:
        case zdtAutoInc: case zdtSingle: case zdtDouble: case zdtExtended: case zdtCurrency: case zdtBCD:
          eqNumberFields.push_back({i, type == zdtInt32});
          break;
        case zdtChar: case zdtWideChar: case zdtShortString: case zdtNullString: case zdtWideString:
        case zdtBlobMemo: case zdtBlobWideMemo:
          break;
        default:
          std::fprintf(stderr, "%s: column %d has type %d; the checksum reads numbers and texts\n", eqSql.c_str(), i,
                       static_cast<int>(type));
          std::abort();
      }
    }
  }
  struct TNumberField {
    int32_t Index;
    bool Int32;
  };

  TEngineDatabase& eqDatabase;
  std::string eqSql;
  bool eqPrepareEachRun = false;
  bool eqLive = false;
  int64_t eqRuns = 0;
  std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter> eqStatement;
  TzdMemoryStream eqReply;
  std::vector<uint8_t> eqRecord;
  std::vector<TNumberField> eqNumberFields;
};

inline bool TEngineDatabase::TryExecute(const std::string& aSql, std::string& aError) {
  TzdAbstractStatement* statement = nullptr;
  Check(edDatabase->StatementAlloc(statement, 0) == 0, "statement allocation");
  std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter> owned(statement);
  TzdMemoryStream prepare;
  uint32_t code = statement->Prepare(stQuery, zdUtf8ToUtf16(aSql), &prepare);
  if (code != 0) {
    aError = "the engine refuses " + aSql + ": " + zdUtf16ToUtf8(zdStripCustomInfos(zdSqlReadErrorStream(prepare)));
    return false;
  }
  TzdAbstractCursor* cursor = nullptr;
  TzdMemoryStream reply;
  code = statement->Exec(cursor, omReadOnly, &reply);
  if (cursor != nullptr) cursor->Free();
  if (code != 0) {
    aError = "the engine fails to run " + aSql + ": " + ExecFailure(code, reply);
    return false;
  }
  return true;
}

// Prints the lines of the engine's verbose log for aSql (run once) that hold
// one of aWords, each line once in a row; every line when the environment
// has ZD_BENCH_WHOLE_PLAN. Shows which plan a case measures.
inline void ShowPlan(TEngineDatabase& aDatabase, const std::string& aTitle, const std::string& aSql,
                     const std::vector<const char*>& aWords, const std::vector<int32_t>& aInts = {},
                     const std::string& aText = {}) {
  TEngineQuery query(aDatabase, "#V+ " + aSql);
  if (!aInts.empty()) query.SetInts(aInts);
  if (!aText.empty()) query.SetText(aText);
  TResult result;
  query.Run(result);
  std::printf("%s: the engine's plan\n", aTitle.c_str());
  std::string last;
  const bool everything = std::getenv("ZD_BENCH_WHOLE_PLAN") != nullptr;
  for (const std::string& line : query.LogLines()) {
    const size_t at = line.find("] ");
    const std::string text = at == std::string::npos ? line : line.substr(at + 2);
    bool wanted = everything;
    for (const char* word : aWords) wanted = wanted || text.find(word) != std::string::npos;
    if (!wanted || text == last) continue;
    std::printf("  %s\n", text.c_str());
    last = text;
  }
}

// --- SQLite's side ---------------------------------------------------------------

class TSqliteDatabase {
 public:
  TSqliteDatabase(const std::string& aPath, int aCacheMB) {
    zdbench::TzdSqliteConfig config;
    config.CacheMB = aCacheMB;
    sdDb = zdbench::OpenSqlite(aPath, config);
  }
  TSqliteDatabase(const std::string& aPath, const zdbench::TzdSqliteConfig& aConfig)
      : sdDb(zdbench::OpenSqlite(aPath, aConfig)) {}
  ~TSqliteDatabase() { sqlite3_close(sdDb); }
  sqlite3* Db() const { return sdDb; }

  void Fill(const std::string& aName, const std::vector<TColumn>& aColumns, int64_t aRows,
            const TRowFiller& aFiller) {
    std::string create = "CREATE TABLE " + aName + "(";
    std::string insert = "INSERT INTO " + aName + " VALUES (";
    for (size_t i = 0; i < aColumns.size(); ++i) {
      create += (i > 0 ? ", " : "") + aColumns[i].Name + (aColumns[i].Text ? " TEXT" : " INTEGER");
      insert += i > 0 ? ", ?" : "?";
    }
    zdbench::SqliteExec(sdDb, create + ")");
    zdbench::SqliteExec(sdDb, "BEGIN");
    sqlite3_stmt* statement = nullptr;
    Check(sqlite3_prepare_v2(sdDb, (insert + ")").c_str(), -1, &statement, nullptr) == SQLITE_OK, "prepare");
    TRowValues values;
    for (int64_t row = 0; row < aRows; ++row) {
      values.Ints.assign(aColumns.size(), 0);
      values.Text.clear();
      aFiller(row, values);
      for (size_t i = 0; i < aColumns.size(); ++i) {
        const int at = static_cast<int>(i) + 1;
        if (aColumns[i].Text) {
          const size_t length = std::min(values.Text.size(), static_cast<size_t>(aColumns[i].Size));
          sqlite3_bind_text(statement, at, values.Text.data(), static_cast<int>(length), SQLITE_TRANSIENT);
        } else {
          sqlite3_bind_int(statement, at, values.Ints[i]);
        }
      }
      Check(sqlite3_step(statement) == SQLITE_DONE, "sqlite insert");
      sqlite3_reset(statement);
    }
    sqlite3_finalize(statement);
    zdbench::SqliteExec(sdDb, "COMMIT");
  }

 private:
  sqlite3* sdDb = nullptr;
};

class TSqliteQuery {
 public:
  TSqliteQuery(TSqliteDatabase& aDatabase, const std::string& aSql) : sqSql(aSql) {
    const int rc = sqlite3_prepare_v2(aDatabase.Db(), aSql.c_str(), -1, &sqStatement, nullptr);
    if (rc != SQLITE_OK) {
      std::fprintf(stderr, "sqlite refuses %s: %s\n", aSql.c_str(), sqlite3_errmsg(aDatabase.Db()));
      std::abort();
    }
  }
  ~TSqliteQuery() { sqlite3_finalize(sqStatement); }
  TSqliteQuery(const TSqliteQuery&) = delete;
  TSqliteQuery& operator=(const TSqliteQuery&) = delete;

  void SetInts(const std::vector<int32_t>& aValues) {
    for (size_t i = 0; i < aValues.size(); ++i) sqlite3_bind_int(sqStatement, static_cast<int>(i) + 1, aValues[i]);
  }
  void SetText(const std::string& aValue) {
    sqlite3_bind_text(sqStatement, 1, aValue.data(), static_cast<int>(aValue.size()), SQLITE_TRANSIENT);
  }

  void Run(TResult& aResult, bool aFirstRowOnly = false, double* aFirstRow = nullptr) {
    const auto start = std::chrono::steady_clock::now();
    int rc = SQLITE_ROW;
    const int columns = sqlite3_column_count(sqStatement);
    while ((rc = sqlite3_step(sqStatement)) == SQLITE_ROW) {
      uint64_t hash = 0;
      for (int i = 0; i < columns; ++i) {
        const int type = sqlite3_column_type(sqStatement, i);
        if (type == SQLITE_TEXT) continue;
        const int64_t value = sqlite3_column_int64(sqStatement, i);
        hash = Mix(hash, type == SQLITE_NULL ? 0x5a5a5a5aull : static_cast<uint64_t>(value));
      }
      aResult.Add(hash);
      if (aFirstRowOnly) break;
    }
    if (aFirstRow != nullptr) {
      *aFirstRow = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
    Check(aFirstRowOnly || rc == SQLITE_DONE, "sqlite step " + sqSql, rc);
    sqlite3_reset(sqStatement);
  }

 private:
  std::string sqSql;
  sqlite3_stmt* sqStatement = nullptr;
};

// Keys 0..aCount-1 in an order fixed by aSeed.
inline std::vector<int32_t> Shuffled(int64_t aCount, uint32_t aSeed) {
  std::vector<int32_t> keys(static_cast<size_t>(aCount));
  std::iota(keys.begin(), keys.end(), 0);
  std::shuffle(keys.begin(), keys.end(), std::mt19937(aSeed));
  return keys;
}

// A three-letter prefix "aaa".."zzz" for aNumber below 26^3.
inline std::string Prefix(int32_t aNumber) {
  std::string text(3, 'a');
  for (int i = 2; i >= 0; --i) {
    text[static_cast<size_t>(i)] = static_cast<char>('a' + aNumber % 26);
    aNumber /= 26;
  }
  return text;
}

// A statement that changes rows, prepared once on the engine and run with
// integer parameters and an optional text: the rows it changed.
class TEngineChange {
 public:
  TEngineChange(TEngineDatabase& aDatabase, const std::string& aSql) : ecDatabase(aDatabase) {
    TzdAbstractStatement* statement = nullptr;
    Check(aDatabase.Database()->StatementAlloc(statement, 0) == 0, "statement allocation");
    ecStatement.reset(statement);
    Prepare(aSql);
  }
  // Prepares aSql in place of the statement's text; the statement keeps its
  // state between the two (an explicit transaction it began, so COMMIT
  // goes there).
  void Prepare(const std::string& aSql) {
    ecSql = aSql;
    TzdMemoryStream prepare;
    const uint32_t code = ecStatement->Prepare(stQuery, zdUtf8ToUtf16(aSql), &prepare);
    if (code != 0) {
      std::fprintf(stderr, "the engine refuses to prepare %s: %s\n", aSql.c_str(),
                   zdUtf16ToUtf8(zdStripCustomInfos(zdSqlReadErrorStream(prepare))).c_str());
      std::abort();
    }
  }
  // Runs with the integer parameters aInts, then the text aText when given
  // (none: the values set last stay).
  int64_t Run(const std::vector<int32_t>& aInts, const std::string* aText = nullptr) {
    if (!aInts.empty() || aText != nullptr) {
      ecParams.clear();
      for (int32_t v : aInts) {
        std::vector<uint8_t> bytes(4);
        std::memcpy(bytes.data(), &v, 4);
        ecParams.push_back({u"", zdptInput, zdtInt32, std::move(bytes)});
      }
      if (aText != nullptr) ecParams.push_back({u"", zdptInput, zdtNullString, {aText->begin(), aText->end()}});
      Check(ecStatement->SetParams(&ecParams, nullptr) == 0, "parameters of " + ecSql);
    }
    TzdAbstractCursor* cursor = nullptr;
    ecReply.Clear();
    const uint32_t code = ecStatement->Exec(cursor, omReadOnly, &ecReply);
    if (cursor != nullptr) cursor->Free();
    if (code != 0) {
      std::fprintf(stderr, "the engine fails to run %s: %s\n", ecSql.c_str(), ExecFailure(code, ecReply).c_str());
      std::abort();
    }
    ecReply.SetPosition(0);
    return zdSqlReadExecReply(ecReply, ecDatabase.ClientVersion()).RowsAffected;
  }

 private:
  TEngineDatabase& ecDatabase;
  std::string ecSql;
  std::unique_ptr<TzdAbstractStatement, TzdFreeDeleter> ecStatement;
  TzdSqlParamList ecParams;
  TzdMemoryStream ecReply;
};

// The same on SQLite: bound, stepped to its end and reset.
class TSqliteChange {
 public:
  TSqliteChange(sqlite3* aDb, const std::string& aSql) : scDb(aDb) {
    Check(sqlite3_prepare_v2(scDb, aSql.c_str(), -1, &scStatement, nullptr) == SQLITE_OK, "sqlite prepare " + aSql);
  }
  TSqliteChange(TSqliteDatabase& aDatabase, const std::string& aSql) : TSqliteChange(aDatabase.Db(), aSql) {}
  ~TSqliteChange() { sqlite3_finalize(scStatement); }
  TSqliteChange(const TSqliteChange&) = delete;
  TSqliteChange& operator=(const TSqliteChange&) = delete;
  int64_t Run(const std::vector<int32_t>& aInts, const std::string* aText = nullptr) {
    for (size_t i = 0; i < aInts.size(); ++i) sqlite3_bind_int(scStatement, static_cast<int>(i) + 1, aInts[i]);
    if (aText != nullptr) {
      sqlite3_bind_text(scStatement, static_cast<int>(aInts.size()) + 1, aText->data(),
                        static_cast<int>(aText->size()), SQLITE_TRANSIENT);
    }
    const int rc = sqlite3_step(scStatement);
    Check(rc == SQLITE_DONE, "sqlite step", rc);
    sqlite3_reset(scStatement);
    return sqlite3_changes64(scDb);
  }

 private:
  sqlite3* scDb = nullptr;
  sqlite3_stmt* scStatement = nullptr;
};

}  // namespace zdqbench
