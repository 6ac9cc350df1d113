// Full-text indexing: 100,000 short documents indexed, then lookups of one
// word and of two words together, beside SQLite's FTS5 on the same texts in
// the same run.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdseFulltextEngineCursor_bench [--docs=N] [--rounds=N]
//
// The documents (100,000 unless --docs=N) hold 6 to 12 words drawn, most
// often the first ones, from 5,000 made-up words, some capitalised.
// - engine: a table (Loc Word32 under a unique index, Text a wide string)
//   whose full-text index splits Text at spaces, lowers its case and keeps a
//   bit-array token index (one bitmap per word and segment, no positions).
//   IndexCursors loads it as a user does: an engine, a session and a
//   database on a folder, every document posted through a table cursor in
//   one transaction, committed through the folder's journal. IndexDirect
//   (a direct-engine case) writes each document as the table cursor does:
//   the record, its keys, then the full-text engine's UpdateIndex, in a
//   storage transaction of its own. A lookup (direct-engine) goes through
//   the token index engines directly (there is no SQL yet): the word's
//   entry is found, its bitmap read and its bits counted; two words AND
//   their bitmaps.
// - sqlite: CREATE VIRTUAL TABLE docs USING fts5(text, detail=none): rowids
//   without positions, the nearest to the bitmaps; its default tokenizer
//   lowers case and splits at spaces as well. A lookup is SELECT count(*)
//   ... MATCH 'word' or 'word1 AND word2', prepared once.
// The engine defers its bitmap writes to the end of the load (each changed
// bitmap written once, before the commit; --immediate writes them at each
// document). sqlite-wal loads the same into FTS5 with the write-ahead log.
// Both sides load in one transaction committed to the device: the engine
// with data syncs, SQLite with its rollback journal (or WAL) and
// synchronous=FULL;
// the syncs each side makes per commit are counted and printed, and so are
// the bytes its files hold after a load. Both have
// the same cache budget (64 MB) and hold their file exclusively. The counts
// of every lookup are compared between the sides before anything is timed.
//
// Every case runs in rounds (3 unless --rounds=N), the sides taking turns at
// going first; the table at the end holds the median rate of each side and
// their ratio (above 1: the engine is faster).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/zdBenchRatioReporter.h"
#include "bench/zdBenchSupport.h"
#include "engine/base/zdllUnits.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionaryFulltext.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/storage/fulltext/zdseFulltextEngineCursor.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "engine/storage/zdsrUnits.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/storage/zdsrLevelZeroTransaction.h"

namespace {

int64_t gDocs = 100000;
bool gDeferred = true;
std::string gFolder;
constexpr int32_t kCacheMB = 64;
constexpr int kWords = 5000;
constexpr size_t kQueries = 1024;

using TTransPtr = std::unique_ptr<TzdLevelZeroTransaction, TzdFreeDeleter>;
template <class T>
using TPtr = std::unique_ptr<T, TzdFreeDeleter>;

// ---------------------------------------------------------------------------
// The texts

std::string MakeWord(std::mt19937& aRandom) {
  static const char* const kSyllables[] = {"ka", "lo", "mi", "ne", "ru", "sa", "ti", "vo", "ze", "pa",
                                           "ri", "do", "fu", "ge", "ho", "ja", "ku", "le", "mo", "nu"};
  std::string w;
  const int n = 2 + static_cast<int>(aRandom() % 3);
  for (int i = 0; i < n; ++i) w += kSyllables[aRandom() % 20];
  return w;
}

struct TTexts {
  TTexts() {
    std::mt19937 random(42);
    while (Words.size() < kWords) {
      const std::string w = MakeWord(random);
      if (std::find(Words.begin(), Words.end(), w) == Words.end()) Words.push_back(w);
    }
    // Skewed: the first words come often, the last ones seldom.
    const auto pick = [&] {
      const double u = std::uniform_real_distribution<double>(0, 1)(random);
      return Words[static_cast<size_t>(u * u * u * kWords) % kWords];
    };
    for (int64_t d = 0; d < gDocs; ++d) {
      std::string text;
      const int n = 6 + static_cast<int>(random() % 7);
      for (int i = 0; i < n; ++i) {
        std::string w = pick();
        if (random() % 5 == 0) w[0] = static_cast<char>(w[0] - 'a' + 'A');
        text += (i > 0 ? " " : "") + w;
      }
      Docs.push_back(text);
    }
    for (size_t q = 0; q < kQueries; ++q) {
      Single.push_back(pick());
      And.emplace_back(pick(), pick());
    }
  }
  std::vector<std::string> Words;
  std::vector<std::string> Docs;
  std::vector<std::string> Single;
  std::vector<std::pair<std::string, std::string>> And;
};

const TTexts& Texts() {
  static const TTexts* texts = new TTexts();
  return *texts;
}

// The bytes of the files under aPath (a file or a folder), after a load.
uint64_t StoredBytes(const std::string& aPath) {
  std::error_code error;
  if (std::filesystem::is_regular_file(aPath, error)) return std::filesystem::file_size(aPath, error);
  uint64_t bytes = 0;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(aPath, error)) {
    if (entry.is_regular_file(error)) bytes += entry.file_size(error);
  }
  return bytes;
}

// ---------------------------------------------------------------------------
// The engine's side

// The engine's file operations go through a file system that counts them.
TzdosFaultyFileSystem& CountingFiles() {
  static TzdosFaultyFileSystem* files = new TzdosFaultyFileSystem(zdosFileSystem());
  return *files;
}

class TEngineTable : public IzdFulltextCursor {
 public:
  static constexpr const char* kName = "engine";

  explicit TEngineTable(const std::string& aPath) : Stored(aPath) {
    TzdFieldsDescriptor& fields = *Dictionary.GetFieldsDescriptor();
    fields.AddField(u"Loc", u"", zdtWord32, 0, 0, false);
    fields.AddField(u"Text", u"", zdtWideString, 160, 0, false);
    TzdMainIndicesDescriptor& indices = *Dictionary.EnsureIndicesDescriptor();
    static_cast<TzdCompKeyDescriptor*>(indices.AddIndex(u"ByLoc", 0, idNone, u"")->GetKeyDescriptor())->Add(0);
    auto* fulltext = static_cast<TzdFulltextDescriptor*>(
        Dictionary.GetCustomDescsDescriptor()->AddCustom(kzdFulltextName, &TzdFulltextDescriptor::ClassInfo()));
    TzdFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"FT", nullptr, indices.GetIndexFromName(u"ByLoc"));
    index->AddFieldTokenExtractor(1);
    index->AddTokenFilter(u"Space");
    index->AddTokenFilter(u"Lower", &TzdLowercaseLocaleMappingTokenFilterDescriptor::ClassInfo());
    auto* bits = static_cast<TzdBitArrayTokenIndexDescriptor*>(index->AddTokenIndex(u"Bits"));
    bits->AddIndex(0);
    Dictionary.CheckValid(true);

    Manager.reset(zdCreate<TzdBufferManager>(zdUtf8ToUtf16(gFolder)));
    Manager->SetMaxRAM(kCacheMB);
    File.reset(TzdBaseFile::Alloc(true, zdUtf8ToUtf16(aPath), Manager.get()));
    File->fiKavroVersion = 30000;
    File->fiBlockSize = zdbs4k;
    File->fiStreamEngineName = kzdDefaultEngineName;
    File->OpenFile(omReadWrite, smExclusive, true, false);
    TTransPtr t(zdCreate<TzdLevelZeroTransaction>(Manager.get(), true));
    File->AddHeader(t.get(), {}, kzdHeaderSignature2x);
    t->Commit();
    Main.reset(zdCreate<TzdBlockAccess>(File.get(), 0, u"t", nullptr));
    RecordAccess.reset(
        zdCreate<TzdBlockAccess>(File.get(), Dictionary.GetRecordDescriptor()->GetID(), u"t", Main.get()));
    IndexAccess.reset(zdCreate<TzdBlockAccess>(File.get(), indices.GetID(), u"t", Main.get()));
    t.reset(zdCreate<TzdLevelZeroTransaction>(Manager.get(), true));
    Records.reset(TzdBaseRecordEngine::CreateEngine(Dictionary.GetRecordDescriptor(), {RecordAccess.get()}, t.get()));
    Indices.reset(TzdBaseIndicesEngine::CreateEngine(&indices, {IndexAccess.get()}, Records.get(), t.get(), false));
    Fulltext.reset(TzdBaseFulltextTableEngine::CreateFor(&Dictionary, {Main.get()}, t.get(), Indices.get()));
    Cursor.reset(TzdBaseFulltextCursorEngine::CreateFor(Fulltext.get(), this));
    t->Commit();
    // The bitmaps are written once per load, before its commit.
    static_cast<TzdFulltextTableEngine*>(Fulltext.get())->SetDeferBitmapWrites(gDeferred);
    auto* bitsEngine = static_cast<TzdBitArrayTokenIndexTableEngine*>(
        static_cast<TzdFulltextTableEngine*>(Fulltext.get())->GetFulltextIndex(0)->GetTokenIndex(0));
    Tokens = bitsEngine->GetIndexEngine();
    Keys = static_cast<const TzdBitArrayTokenKeyEngine*>(Tokens->GetKeyEngine());
    Path.reset(Tokens->CreateIndexPath());
    Key.resize(Keys->GetKeyLength());
  }
  ~TEngineTable() {
    Path.reset();
    Cursor.reset();
    Fulltext.reset();
    Indices.reset();
    Records.reset();
    IndexAccess.reset();
    RecordAccess.reset();
    Main.reset();
    Manager->RemoveFile(File.get());
    File->CloseFile();
  }

  uint64_t Bytes() const { return StoredBytes(Stored); }

  // The records have no BLOB fields.
  uint32_t sbcBlobGetLength(int32_t, TzdBlobNumber, uint32_t&, bool) override { return 12289; }
  uint32_t sbcBlobRead(int32_t, TzdBlobNumber, uint32_t, uint32_t, TzdStream&, bool) override { return 12289; }

  // The syncs of the commit.
  uint64_t Load() {
    const TzdFieldsDescriptor& fields = *Dictionary.GetFieldsDescriptor();
    std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
    TTransPtr t(zdCreate<TzdLevelZeroTransaction>(Manager.get(), true));
    const std::vector<std::string>& docs = Texts().Docs;
    for (size_t d = 0; d < docs.size(); ++d) {
      fields.InitRecord(record.data());
      const auto location = static_cast<uint32_t>(d);
      fields.SetRecordField(0, record.data(), &location);
      fields.fsdSetFieldByIndexAsVariant(record.data(), 1, TzdVariant::UString(zdUtf8ToUtf16(docs[d])));
      TzdRecordRef ref = 0;
      Records->AddRecord(t.get(), ref, record.data());
      if (Indices->InsertKeys(t.get(), ref, record.data(), nullptr) != 0 ||
          Cursor->UpdateIndex(t.get(), nullptr, 0, record.data(), ref) != 0) {
        std::fprintf(stderr, "engine: document %zu refused\n", d);
        std::abort();
      }
    }
    static_cast<TzdFulltextTableEngine*>(Fulltext.get())->WritePendingBitmaps(t.get());
    const uint64_t before = CountingFiles().Count(zdosOpSync | zdosOpSyncDirectory);
    t->Commit();
    return CountingFiles().Count(zdosOpSync | zdosOpSyncDirectory) - before;
  }

  // The bitmap of a word (segment 0: the locations stay below 524,288).
  std::string Bitmap(const std::string& aWord) {
    Keys->InternalBuildKey(0, zdUtf8ToUtf16(aWord), -1, Key.data());
    if (!Tokens->FindKey(nullptr, Key.data(), 0, 0, 0, Path.get(), skaEqualFirst, nullptr)) return {};
    TzdAnsiStringStream stream;
    static_cast<TzdFulltextTableEngine*>(Fulltext.get())
        ->GetBlobEngine()
        ->Read(nullptr, Path->RefNr, 0, kzdBitmapMaxLength, {}, stream);
    return stream.GetDataString();
  }
  static int64_t Bits(const std::string& aBitmap, const std::string* aAnd = nullptr) {
    int64_t count = 0;
    const size_t size = aAnd != nullptr ? std::min(aBitmap.size(), aAnd->size()) : aBitmap.size();
    for (size_t i = kzdBitmapCountSize; i < size; ++i) {
      auto byte = static_cast<uint8_t>(aBitmap[i]);
      if (aAnd != nullptr) byte &= static_cast<uint8_t>((*aAnd)[i]);
      count += std::popcount(byte);
    }
    return count;
  }
  int64_t CountSingle(const std::string& aWord) { return Bits(Bitmap(aWord)); }
  int64_t CountAnd(const std::string& aFirst, const std::string& aSecond) {
    const std::string first = Bitmap(aFirst);
    const std::string second = Bitmap(aSecond);
    return Bits(first, &second);
  }

 private:
  std::string Stored;
  TzdDataDictionary Dictionary;
  TPtr<TzdBufferManager> Manager;
  TPtr<TzdBaseFile> File;
  TPtr<TzdBlockAccess> Main;
  TPtr<TzdBlockAccess> RecordAccess;
  TPtr<TzdBlockAccess> IndexAccess;
  TPtr<TzdBaseRecordEngine> Records;
  TPtr<TzdBaseIndicesEngine> Indices;
  TPtr<TzdBaseFulltextTableEngine> Fulltext;
  TPtr<TzdBaseFulltextCursorEngine> Cursor;
  TzdBaseIndexEngine* Tokens = nullptr;
  const TzdBitArrayTokenKeyEngine* Keys = nullptr;
  TzdIndexPathPtr Path;
  std::vector<uint8_t> Key;
};

// The same table as a client makes and fills it: an engine on a folder of
// its own, a session and a database, the table built through the database,
// every document posted through an exclusive table cursor inside one
// transaction, committed durably through the folder's journal. The root
// table defers the bitmap writes to the commit.
class TCursorTable {
 public:
  static constexpr const char* kName = "engine";

  explicit TCursorTable(const std::string& aPath) : ctPath(aPath) {
    std::filesystem::remove_all(aPath);
    std::filesystem::create_directories(aPath);
    ctEngine = zdCreate<TzdServerEngine>(nullptr);
    ctEngine->SetMaxRAM(kCacheMB);
    ctEngine->SetActive(true);
    TzdAbstractSession* session = nullptr;
    Check(ctEngine->SessionOpen(session, u"", u"", u"", 0), "session");
    ctSession = session;
    Check(ctSession->DatabaseOpen(ctDatabase, u"Path", zdUtf8ToUtf16(aPath), nullptr, omReadWrite, smShared, 0),
          "database");
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"Loc", u"", zdtWord32, 0, 0, false);
    fields.AddField(u"Text", u"", zdtWideString, 160, 0, false);
    TzdMainIndicesDescriptor& indices = *dictionary.EnsureIndicesDescriptor();
    static_cast<TzdCompKeyDescriptor*>(indices.AddIndex(u"ByLoc", 0, idNone, u"")->GetKeyDescriptor())->Add(0);
    auto* fulltext = static_cast<TzdFulltextDescriptor*>(
        dictionary.GetCustomDescsDescriptor()->AddCustom(kzdFulltextName, &TzdFulltextDescriptor::ClassInfo()));
    TzdFulltextIndexDescriptor* index = fulltext->AddFulltextIndex(u"FT", nullptr, indices.GetIndexFromName(u"ByLoc"));
    index->AddFieldTokenExtractor(1);
    index->AddTokenFilter(u"Space");
    index->AddTokenFilter(u"Lower", &TzdLowercaseLocaleMappingTokenFilterDescriptor::ClassInfo());
    auto* bits = static_cast<TzdBitArrayTokenIndexDescriptor*>(index->AddTokenIndex(u"Bits"));
    bits->AddIndex(0);
    Check(ctDatabase->TableBuild(false, u"Docs", u"", &dictionary, tsPersistent, false), "table build");
    Check(ctDatabase->CursorOpen(ctCursor, u"Docs", u"", omReadWrite, smExclusive, 0, false), "cursor");
    ctFields = ctCursor->GetTableDescriptor()->GetFieldsDescriptor();
    // A client's record buffer: the record and 4 bytes the cursor may use.
    ctRecord.assign(static_cast<size_t>(ctFields->GetRecordLength()) + 4, 0);
  }
  ~TCursorTable() {
    ctCursor->Free();
    zdFree(ctDatabase);
    zdFree(ctSession);
    zdFree(ctEngine);
    std::filesystem::remove_all(ctPath);
  }

  uint64_t Bytes() const { return StoredBytes(ctPath); }

  // The syncs of the commit.
  uint64_t Load() {
    Check(ctDatabase->TransactionStart(false, false), "transaction");
    const std::vector<std::string>& docs = Texts().Docs;
    for (size_t d = 0; d < docs.size(); ++d) {
      ctFields->InitRecord(ctRecord.data());
      const auto location = static_cast<uint32_t>(d);
      ctFields->SetRecordField(0, ctRecord.data(), &location);
      ctFields->fsdSetFieldByIndexAsVariant(ctRecord.data(), 1, TzdVariant::UString(zdUtf8ToUtf16(docs[d])));
      Check(ctCursor->RecordInsert(zdltNoLock, ctRecord.data()), "insert");
    }
    const uint64_t before = CountingFiles().Count(zdosOpSync | zdosOpSyncDirectory);
    Check(ctDatabase->TransactionCommit(), "commit");
    return CountingFiles().Count(zdosOpSync | zdosOpSyncDirectory) - before;
  }

 private:
  static void Check(uint32_t aCode, const char* aWhat) {
    if (aCode == 0) return;
    std::fprintf(stderr, "engine (cursors): %s failed (%u)\n", aWhat, aCode);
    std::abort();
  }

  std::string ctPath;
  TzdServerEngine* ctEngine = nullptr;
  TzdAbstractSession* ctSession = nullptr;
  TzdAbstractDatabase* ctDatabase = nullptr;
  TzdAbstractCursor* ctCursor = nullptr;
  TzdFieldsDescriptor* ctFields = nullptr;
  std::vector<uint8_t> ctRecord;
};

// ---------------------------------------------------------------------------
// SQLite's side, through a file layer that counts its syncs

std::atomic<uint64_t> gSqliteSyncs{0};

struct TCountingFile {
  sqlite3_file Base;
  sqlite3_file* Real;
};

sqlite3_vfs* gRealVfs = nullptr;
sqlite3_io_methods gCountingMethods;

sqlite3_file* RealOf(sqlite3_file* aFile) { return reinterpret_cast<TCountingFile*>(aFile)->Real; }

int CountingOpen(sqlite3_vfs*, const char* aName, sqlite3_file* aFile, int aFlags, int* aOutFlags) {
  auto* file = reinterpret_cast<TCountingFile*>(aFile);
  file->Real = reinterpret_cast<sqlite3_file*>(reinterpret_cast<char*>(aFile) + sizeof(TCountingFile));
  const int rc = gRealVfs->xOpen(gRealVfs, aName, file->Real, aFlags, aOutFlags);
  file->Base.pMethods = rc == SQLITE_OK ? &gCountingMethods : nullptr;
  return rc;
}

void RegisterCountingVfs() {
  gRealVfs = sqlite3_vfs_find(nullptr);
  static sqlite3_vfs vfs = *gRealVfs;
  vfs.zName = "counting";
  vfs.szOsFile = static_cast<int>(sizeof(TCountingFile)) + gRealVfs->szOsFile;
  vfs.xOpen = &CountingOpen;
  gCountingMethods.iVersion = 1;
  gCountingMethods.xClose = [](sqlite3_file* aFile) { return RealOf(aFile)->pMethods->xClose(RealOf(aFile)); };
  gCountingMethods.xRead = [](sqlite3_file* aFile, void* b, int n, sqlite3_int64 o) {
    return RealOf(aFile)->pMethods->xRead(RealOf(aFile), b, n, o);
  };
  gCountingMethods.xWrite = [](sqlite3_file* aFile, const void* b, int n, sqlite3_int64 o) {
    return RealOf(aFile)->pMethods->xWrite(RealOf(aFile), b, n, o);
  };
  gCountingMethods.xTruncate = [](sqlite3_file* aFile, sqlite3_int64 n) {
    return RealOf(aFile)->pMethods->xTruncate(RealOf(aFile), n);
  };
  gCountingMethods.xSync = [](sqlite3_file* aFile, int f) {
    ++gSqliteSyncs;
    return RealOf(aFile)->pMethods->xSync(RealOf(aFile), f);
  };
  gCountingMethods.xFileSize = [](sqlite3_file* aFile, sqlite3_int64* n) {
    return RealOf(aFile)->pMethods->xFileSize(RealOf(aFile), n);
  };
  gCountingMethods.xLock = [](sqlite3_file* aFile, int l) { return RealOf(aFile)->pMethods->xLock(RealOf(aFile), l); };
  gCountingMethods.xUnlock = [](sqlite3_file* aFile, int l) {
    return RealOf(aFile)->pMethods->xUnlock(RealOf(aFile), l);
  };
  gCountingMethods.xCheckReservedLock = [](sqlite3_file* aFile, int* r) {
    return RealOf(aFile)->pMethods->xCheckReservedLock(RealOf(aFile), r);
  };
  gCountingMethods.xFileControl = [](sqlite3_file* aFile, int op, void* a) {
    return RealOf(aFile)->pMethods->xFileControl(RealOf(aFile), op, a);
  };
  gCountingMethods.xSectorSize = [](sqlite3_file* aFile) {
    return RealOf(aFile)->pMethods->xSectorSize(RealOf(aFile));
  };
  gCountingMethods.xDeviceCharacteristics = [](sqlite3_file* aFile) {
    return RealOf(aFile)->pMethods->xDeviceCharacteristics(RealOf(aFile));
  };
  sqlite3_vfs_register(&vfs, 0);
}

class TSqliteTable {
 public:
  static constexpr const char* kName = "sqlite";

  explicit TSqliteTable(const std::string& aPath, bool aWal = false) : Path(aPath) {
    std::remove(aPath.c_str());
    sqlite3_open_v2(aPath.c_str(), &Db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, "counting");
    const std::string pragmas =
        std::string(aWal ? "PRAGMA locking_mode=EXCLUSIVE; PRAGMA journal_mode=WAL; "
                         : "PRAGMA journal_mode=DELETE; PRAGMA locking_mode=EXCLUSIVE; ") +
        "PRAGMA synchronous=FULL; PRAGMA page_size=4096; PRAGMA cache_size=-" +
        std::to_string(kCacheMB * 1024) + ";";
    Exec(pragmas.c_str());
    Exec("CREATE VIRTUAL TABLE docs USING fts5(text, detail=none)");
    sqlite3_prepare_v2(Db, "SELECT count(*) FROM docs WHERE docs MATCH ?1", -1, &Match, nullptr);
  }
  ~TSqliteTable() {
    sqlite3_finalize(Match);
    sqlite3_close(Db);
  }
  void Exec(const char* aSql) {
    if (sqlite3_exec(Db, aSql, nullptr, nullptr, nullptr) != SQLITE_OK) {
      std::fprintf(stderr, "sqlite: %s\n", sqlite3_errmsg(Db));
      std::abort();
    }
  }

  uint64_t Load() {
    Exec("BEGIN");
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(Db, "INSERT INTO docs(rowid, text) VALUES (?1, ?2)", -1, &insert, nullptr);
    const std::vector<std::string>& docs = Texts().Docs;
    for (size_t d = 0; d < docs.size(); ++d) {
      sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(d) + 1);
      sqlite3_bind_text(insert, 2, docs[d].data(), static_cast<int>(docs[d].size()), SQLITE_STATIC);
      if (sqlite3_step(insert) != SQLITE_DONE) std::abort();
      sqlite3_reset(insert);
    }
    sqlite3_finalize(insert);
    const uint64_t before = gSqliteSyncs;
    Exec("COMMIT");
    return gSqliteSyncs - before;
  }

  int64_t Count(const std::string& aQuery) {
    sqlite3_bind_text(Match, 1, aQuery.data(), static_cast<int>(aQuery.size()), SQLITE_TRANSIENT);
    int64_t count = -1;
    if (sqlite3_step(Match) == SQLITE_ROW) count = sqlite3_column_int64(Match, 0);
    sqlite3_reset(Match);
    return count;
  }
  // The database and its log, the log not yet folded back.
  uint64_t Bytes() const { return StoredBytes(Path) + StoredBytes(Path + "-wal"); }

  int64_t CountSingle(const std::string& aWord) { return Count(aWord); }
  int64_t CountAnd(const std::string& aFirst, const std::string& aSecond) { return Count(aFirst + " AND " + aSecond); }

 private:
  std::string Path;
  sqlite3* Db = nullptr;
  sqlite3_stmt* Match = nullptr;
};

// The same with the write-ahead log (synchronous=FULL: the log is synced at
// the commit).
class TSqliteWalTable : public TSqliteTable {
 public:
  static constexpr const char* kName = "sqlite-wal";
  explicit TSqliteWalTable(const std::string& aPath) : TSqliteTable(aPath, true) {}
};

// ---------------------------------------------------------------------------
// The cases

TEngineTable* gEngine = nullptr;
TSqliteTable* gSqlite = nullptr;
// What the last load of a side left: the syncs of its commit and the
// bytes of its files.
struct TLoadFigures {
  uint64_t Syncs = 0;
  uint64_t Bytes = 0;
};
TLoadFigures gEngineLoad;
TLoadFigures gCursorLoad;
TLoadFigures gSqliteLoad;
TLoadFigures gSqliteWalLoad;

// Each round loads a new table into a new file; only the load and its
// commit are timed.
template <class TTable>
void Insert(benchmark::State& aState, TLoadFigures& aFigures) {
  static int made = 0;
  for (auto _ : aState) {
    aState.PauseTiming();
    const std::string path = gFolder + "/load" + std::to_string(made++) + "." + TTable::kName;
    auto table = std::make_unique<TTable>(path);
    aState.ResumeTiming();
    aFigures.Syncs = table->Load();
    aState.PauseTiming();
    aFigures.Bytes = table->Bytes();
    table.reset();
    std::remove(path.c_str());
    aState.ResumeTiming();
  }
  aState.SetItemsProcessed(aState.iterations() * gDocs);
}

template <class TTable>
void LookupSingle(benchmark::State& aState, TTable* aTable) {
  const std::vector<std::string>& queries = Texts().Single;
  size_t i = 0;
  for (auto _ : aState) {
    benchmark::DoNotOptimize(aTable->CountSingle(queries[i]));
    i = (i + 1) % queries.size();
  }
  aState.SetItemsProcessed(aState.iterations());
}

template <class TTable>
void LookupAnd(benchmark::State& aState, TTable* aTable) {
  const auto& queries = Texts().And;
  size_t i = 0;
  for (auto _ : aState) {
    benchmark::DoNotOptimize(aTable->CountAnd(queries[i].first, queries[i].second));
    i = (i + 1) % queries.size();
  }
  aState.SetItemsProcessed(aState.iterations());
}

void RegisterRound(int aRound, bool aEngineFirst) {
  const std::string round = "/round" + std::to_string(aRound);
  // A user's load: table cursors in a session, against both of SQLite's
  // journals.
  const auto cursors = [&](bool aEngine) {
    if (aEngine) {
      benchmark::RegisterBenchmark(("IndexCursors/engine" + round).c_str(), [](benchmark::State& s) {
        Insert<TCursorTable>(s, gCursorLoad);
      })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
      return;
    }
    benchmark::RegisterBenchmark(("IndexCursors/sqlite" + round).c_str(), [](benchmark::State& s) {
      Insert<TSqliteTable>(s, gSqliteLoad);
    })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark(("IndexCursors/sqlite-wal" + round).c_str(), [](benchmark::State& s) {
      Insert<TSqliteWalTable>(s, gSqliteWalLoad);
    })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
  };
  cursors(aEngineFirst);
  cursors(!aEngineFirst);
  const auto side = [&](bool aEngine) {
    const std::string name = aEngine ? "/engine" : "/sqlite";
    auto* insert =
        aEngine ? benchmark::RegisterBenchmark(("IndexDirect" + name + round).c_str(),
                                               [](benchmark::State& s) { Insert<TEngineTable>(s, gEngineLoad); })
                : benchmark::RegisterBenchmark(("IndexDirect" + name + round).c_str(), [](benchmark::State& s) {
                    Insert<TSqliteTable>(s, gSqliteLoad);
                  });
    insert->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
    if (aEngine) {
      benchmark::RegisterBenchmark(("OneWord" + name + round).c_str(), [](benchmark::State& s) {
        LookupSingle(s, gEngine);
      })->UseRealTime();
      benchmark::RegisterBenchmark(("TwoWordsAnd" + name + round).c_str(), [](benchmark::State& s) {
        LookupAnd(s, gEngine);
      })->UseRealTime();
    } else {
      benchmark::RegisterBenchmark(("OneWord" + name + round).c_str(), [](benchmark::State& s) {
        LookupSingle(s, gSqlite);
      })->UseRealTime();
      benchmark::RegisterBenchmark(("TwoWordsAnd" + name + round).c_str(), [](benchmark::State& s) {
        LookupAnd(s, gSqlite);
      })->UseRealTime();
    }
  };
  side(aEngineFirst);
  side(!aEngineFirst);
  benchmark::RegisterBenchmark(("IndexDirect/sqlite-wal" + round).c_str(), [](benchmark::State& s) {
    Insert<TSqliteWalTable>(s, gSqliteWalLoad);
  })->Iterations(1)->UseRealTime()->Unit(benchmark::kMillisecond);
}

int64_t ResidentKB() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) return std::atoll(line.c_str() + 6);
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // --docs=N is this program's own; --rounds=N and the rest as every bench.
  std::vector<char*> kept;
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--immediate") == 0) {
      gDeferred = false;
    } else if (std::strncmp(argv[i], "--docs=", 7) == 0) {
      gDocs = std::max<int64_t>(1, std::atoll(argv[i] + 7));
    } else {
      kept.push_back(argv[i]);
    }
  }
  zdbench::TzdBenchOptions options = zdbench::ParseOptions(static_cast<int>(kept.size()), kept.data());
  const int rounds = options.Rounds;
  int restCount = options.RestCount();
  gDocs = std::min<int64_t>(gDocs, 524288);  // the lookups read segment 0
  char folder[] = "/tmp/zd-fulltext-bench-XXXXXX";
  if (mkdtemp(folder) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  gFolder = folder;
  benchmark::Initialize(&restCount, options.Rest.data());
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  zdStartupUnits(zdServerUnits());
  RegisterCountingVfs();
  {
    TzdosFileSystemScope counting(CountingFiles());
    Texts();
    TEngineTable engine(gFolder + "/read.engine");
    TSqliteTable sqlite(gFolder + "/read.sqlite");
    engine.Load();
    sqlite.Load();
    // Both sides must find the same documents.
    for (size_t q = 0; q < kQueries; ++q) {
      const std::string& w = Texts().Single[q];
      const auto& [a, b] = Texts().And[q];
      if (engine.CountSingle(w) != sqlite.CountSingle(w) || engine.CountAnd(a, b) != sqlite.CountAnd(a, b)) {
        std::fprintf(stderr, "the sides disagree on %s / %s AND %s\n", w.c_str(), a.c_str(), b.c_str());
        return 1;
      }
    }
    gEngine = &engine;
    gSqlite = &sqlite;
    std::printf(
        "%lld documents. IndexCursors: the load as a user makes it, each document posted through a table "
        "cursor of a session in one transaction (the server defers the bitmap writes to its commit). "
        "IndexDirect and the lookups are direct-engine cases: the engine's load calls its record, index and full-text "
        "engines as the table cursor does (bitmap writes %s), and its lookups go through its token index "
        "engines directly (there is no SQL yet); SQLite's are prepared FTS5 MATCH queries (detail=none). "
        "Cache budget %d MB on each side.\n",
        static_cast<long long>(gDocs), gDeferred ? "deferred to the commit" : "at each document", kCacheMB);
    for (int r = 0; r < rounds; ++r) RegisterRound(r, r % 2 == 0);
    zdbench::TzdRatioReporter reporter({TEngineTable::kName, TSqliteTable::kName, TSqliteWalTable::kName},
                                       "case (median of the rounds)", 28);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    std::printf(
        "Syncs per load commit: engine through cursors %llu (the transaction's durable commit: journal, "
        "data and folder syncs), engine direct %llu (data and folder syncs of its commit; no journal), sqlite %llu (rollback journal, synchronous=FULL), sqlite-wal %llu (WAL, "
        "synchronous=FULL). Resident memory at the end: %lld KB.\n",
        static_cast<unsigned long long>(gCursorLoad.Syncs), static_cast<unsigned long long>(gEngineLoad.Syncs),
        static_cast<unsigned long long>(gSqliteLoad.Syncs), static_cast<unsigned long long>(gSqliteWalLoad.Syncs),
        static_cast<long long>(ResidentKB()));
    // The bitmaps keep one bit per location up to the word's last one, so a
    // word found anywhere in the load costs its whole segment's bytes;
    // FTS5 keeps lists of row numbers.
    std::printf(
        "Bytes stored after a load: engine through cursors %llu (the folder: table file and journal), "
        "engine direct %llu (the table file), sqlite %llu, sqlite-wal %llu (database and log).\n",
        static_cast<unsigned long long>(gCursorLoad.Bytes), static_cast<unsigned long long>(gEngineLoad.Bytes),
        static_cast<unsigned long long>(gSqliteLoad.Bytes), static_cast<unsigned long long>(gSqliteWalLoad.Bytes));
    gEngine = nullptr;
    gSqlite = nullptr;
  }
  std::filesystem::remove_all(gFolder);
  benchmark::Shutdown();
  return 0;
}
