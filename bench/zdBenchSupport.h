// What the benchmark programs share besides the report: their own command
// line options (rounds, sizes), resident memory, the count of syncs each
// side makes, and SQLite configured as the checklist in docs/conventions.md
// says: the engine's cache budget, an exclusive lock where the engine holds
// its file exclusively, collations in the database's encoding (UTF-8) that
// call the engine's ICU collator, and the journal and sync level stated.
#pragma once

#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unicode/ucol.h>

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/zdosFile.h"
#include "platform/os/zdosFileTesting.h"

namespace zdbench {

// ---------------------------------------------------------------------------
// Command line

// The options of the programs themselves, taken out of the arguments that go
// to Google Benchmark: --rounds=N (each case N times, the sides taking turns
// at going first) and --sizes=a,b,c (rows).
struct TzdBenchOptions {
  int Rounds = 3;
  std::vector<int64_t> Sizes;
  std::vector<char*> Rest;  // argv for benchmark::Initialize
  int RestCount() const { return static_cast<int>(Rest.size()); }
};

inline TzdBenchOptions ParseOptions(int argc, char** argv, std::vector<int64_t> aDefaultSizes = {}) {
  TzdBenchOptions options;
  options.Sizes = std::move(aDefaultSizes);
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--rounds=", 9) == 0) {
      options.Rounds = std::max(1, std::atoi(argv[i] + 9));
    } else if (std::strncmp(argv[i], "--sizes=", 8) == 0) {
      options.Sizes.clear();
      for (const char* p = argv[i] + 8; *p != 0;) {
        char* end = nullptr;
        const long long size = std::strtoll(p, &end, 10);
        if (end == p) break;
        if (size > 0) options.Sizes.push_back(size);
        p = *end == ',' ? end + 1 : end;
      }
    } else {
      options.Rest.push_back(argv[i]);
    }
  }
  return options;
}

// Takes "--dir=<folder>" out of the arguments into aDir; the others, in
// order, are left for ParseOptions.
inline std::vector<char*> TakeDirArgument(int argc, char** argv, std::string& aDir) {
  std::vector<char*> rest;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--dir=", 6) == 0) {
      aDir = argv[i] + 6;
    } else {
      rest.push_back(argv[i]);
    }
  }
  return rest;
}

// The folder a program works in: a fresh one under /tmp named after aName,
// or aName inside the folder given by --dir. The program removes it when it
// ends, so a folder that cannot be made stops it here rather than letting it
// work in (and remove) another.
inline std::string WorkDirectory(const std::string& aGiven, const std::string& aName) {
  std::string path;
  if (aGiven.empty()) {
    std::string pattern = "/tmp/" + aName + "-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) {
      std::fprintf(stderr, "mkdtemp failed for %s\n", pattern.c_str());
      std::exit(1);
    }
    path = pattern;
  } else {
    path = aGiven + "/" + aName;
  }
  std::filesystem::create_directories(path);
  return path;
}

// Registers aOne(side) for every side of aSides, the order turning by one
// side each round so that no side always meets a warmer machine first.
template <class F>
void RegisterSidesInTurn(int aRound, const std::vector<std::string>& aSides, F aOne) {
  const size_t n = aSides.size();
  for (size_t i = 0; i < n; ++i) aOne(aSides[(i + static_cast<size_t>(aRound)) % n]);
}

// ---------------------------------------------------------------------------
// Resident memory (Linux)

// A line "<aKey>: <n> kB" of /proc/self/status, in MB.
inline double StatusMB(const char* aKey) {
  std::ifstream status("/proc/self/status");
  std::string line;
  const size_t keyLength = std::strlen(aKey);
  while (std::getline(status, line)) {
    if (line.compare(0, keyLength, aKey) == 0 && line.size() > keyLength && line[keyLength] == ':') {
      return std::atof(line.c_str() + keyLength + 1) / 1024.0;
    }
  }
  return 0;
}
inline double ResidentMB() { return StatusMB("VmRSS"); }
inline double PeakResidentMB() { return StatusMB("VmHWM"); }
// Starts a new peak from the current resident memory.
inline void ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

// Measures what some work adds to resident memory: the peak above
// the resident memory at the start, and the resident memory at the start.
class TzdResidentProbe {
 public:
  TzdResidentProbe() : rpStart(ResidentMB()) { ResetPeakResident(); }
  // Sets the counters "peak_MB" (the peak of the process) and "growth_MB"
  // (the peak above the start).
  void Report(benchmark::State& aState) const {
    const double peak = std::max(PeakResidentMB(), rpStart);
    aState.counters["peak_MB"] = peak;
    aState.counters["growth_MB"] = peak - rpStart;
  }

 private:
  double rpStart;
};

// ---------------------------------------------------------------------------
// Syncs of the engine: a file system that passes everything to the system's
// and counts the data syncs.

class TzdSyncCountingFileSystem : public TzdosForwardingFileSystem {
 public:
  explicit TzdSyncCountingFileSystem(TzdosFileSystem& aTarget) : TzdosForwardingFileSystem(aTarget) {}
  int64_t Syncs() const { return scSyncs.load(); }

  int Open(const std::string& aPath, const TzdosOpenOptions& aOptions, std::unique_ptr<TzdosFile>& aFile) override {
    return Wrap(Target().Open(aPath, aOptions, aFile), aFile);
  }
  int OpenTemporary(const std::string& aFolder, const std::string& aNamePrefix,
                    std::unique_ptr<TzdosFile>& aFile) override {
    return Wrap(Target().OpenTemporary(aFolder, aNamePrefix, aFile), aFile);
  }
  int SyncDirectory(const std::string& aPath) override {
    ++scSyncs;
    return Target().SyncDirectory(aPath);
  }

 private:
  class TFile : public TzdosForwardingFile {
   public:
    TFile(std::unique_ptr<TzdosFile> aFile, std::atomic<int64_t>& aSyncs)
        : TzdosForwardingFile(std::move(aFile)), fSyncs(aSyncs) {}
    int DataSync() override {
      ++fSyncs;
      return TzdosForwardingFile::DataSync();
    }

   private:
    std::atomic<int64_t>& fSyncs;
  };

  int Wrap(int aResult, std::unique_ptr<TzdosFile>& aFile) {
    if (aResult == 0 && aFile != nullptr) aFile = std::make_unique<TFile>(std::move(aFile), scSyncs);
    return aResult;
  }

  std::atomic<int64_t> scSyncs{0};
};

// ---------------------------------------------------------------------------
// SQLite

// Syncs of SQLite: a VFS named "zdcount" over the default one that counts
// the syncs of every file it opens (database, journal, WAL) and of folders.
namespace sqlitecount {

inline std::atomic<int64_t> gSyncs{0};
inline sqlite3_vfs* gBase = nullptr;

struct TFile {
  sqlite3_file Base;  // first: SQLite sees a sqlite3_file
  sqlite3_file* Real;
};

inline sqlite3_file* Real(sqlite3_file* aFile) { return reinterpret_cast<TFile*>(aFile)->Real; }

inline int Close(sqlite3_file* f) {
  int rc = Real(f)->pMethods != nullptr ? Real(f)->pMethods->xClose(Real(f)) : SQLITE_OK;
  sqlite3_free(Real(f));
  return rc;
}
inline int Read(sqlite3_file* f, void* p, int n, sqlite3_int64 o) { return Real(f)->pMethods->xRead(Real(f), p, n, o); }
inline int Write(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
  return Real(f)->pMethods->xWrite(Real(f), p, n, o);
}
inline int Truncate(sqlite3_file* f, sqlite3_int64 s) { return Real(f)->pMethods->xTruncate(Real(f), s); }
inline int Sync(sqlite3_file* f, int flags) {
  ++gSyncs;
  return Real(f)->pMethods->xSync(Real(f), flags);
}
inline int FileSize(sqlite3_file* f, sqlite3_int64* s) { return Real(f)->pMethods->xFileSize(Real(f), s); }
inline int Lock(sqlite3_file* f, int l) { return Real(f)->pMethods->xLock(Real(f), l); }
inline int Unlock(sqlite3_file* f, int l) { return Real(f)->pMethods->xUnlock(Real(f), l); }
inline int CheckReservedLock(sqlite3_file* f, int* r) { return Real(f)->pMethods->xCheckReservedLock(Real(f), r); }
inline int FileControl(sqlite3_file* f, int op, void* a) { return Real(f)->pMethods->xFileControl(Real(f), op, a); }
inline int SectorSize(sqlite3_file* f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
inline int DeviceCharacteristics(sqlite3_file* f) { return Real(f)->pMethods->xDeviceCharacteristics(Real(f)); }
inline int ShmMap(sqlite3_file* f, int i, int s, int e, void volatile** p) {
  return Real(f)->pMethods->xShmMap(Real(f), i, s, e, p);
}
inline int ShmLock(sqlite3_file* f, int o, int n, int fl) { return Real(f)->pMethods->xShmLock(Real(f), o, n, fl); }
inline void ShmBarrier(sqlite3_file* f) { Real(f)->pMethods->xShmBarrier(Real(f)); }
inline int ShmUnmap(sqlite3_file* f, int d) { return Real(f)->pMethods->xShmUnmap(Real(f), d); }
inline int Fetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
  return Real(f)->pMethods->xFetch(Real(f), o, n, p);
}
inline int Unfetch(sqlite3_file* f, sqlite3_int64 o, void* p) { return Real(f)->pMethods->xUnfetch(Real(f), o, p); }

inline const sqlite3_io_methods kMethods = {
    3,         &Close,       &Read,       &Write,    &Truncate, &Sync,    &FileSize,
    &Lock,     &Unlock,      &CheckReservedLock,     &FileControl,        &SectorSize,
    &DeviceCharacteristics,  &ShmMap,     &ShmLock,  &ShmBarrier,         &ShmUnmap,
    &Fetch,    &Unfetch};

inline int Open(sqlite3_vfs*, sqlite3_filename aName, sqlite3_file* aFile, int aFlags, int* aOutFlags) {
  auto* file = reinterpret_cast<TFile*>(aFile);
  file->Base.pMethods = nullptr;
  file->Real = static_cast<sqlite3_file*>(sqlite3_malloc(gBase->szOsFile));
  if (file->Real == nullptr) return SQLITE_NOMEM;
  std::memset(file->Real, 0, static_cast<size_t>(gBase->szOsFile));
  const int rc = gBase->xOpen(gBase, aName, file->Real, aFlags, aOutFlags);
  if (rc != SQLITE_OK || file->Real->pMethods == nullptr) {
    sqlite3_free(file->Real);
    return rc != SQLITE_OK ? rc : SQLITE_CANTOPEN;
  }
  file->Base.pMethods = &kMethods;
  return SQLITE_OK;
}
inline int Delete(sqlite3_vfs*, const char* aName, int aSyncDir) {
  if (aSyncDir != 0) ++gSyncs;
  return gBase->xDelete(gBase, aName, aSyncDir);
}
}  // namespace sqlitecount

// Installs the counting VFS as the default one (once).
inline void InstallSqliteSyncCounter() {
  static sqlite3_vfs vfs = [] {
    sqlitecount::gBase = sqlite3_vfs_find(nullptr);
    // Everything but opening and deleting is the default VFS's own.
    sqlite3_vfs v = *sqlitecount::gBase;
    v.szOsFile = static_cast<int>(sizeof(sqlitecount::TFile));
    v.zName = "zdcount";
    v.xOpen = &sqlitecount::Open;
    v.xDelete = &sqlitecount::Delete;
    sqlite3_vfs_register(&v, 1);
    return v;
  }();
  (void)vfs;
}
inline int64_t SqliteSyncs() { return sqlitecount::gSyncs.load(); }

// How a database is opened: the engine's cache budget in MB, its journal
// ("DELETE" for the rollback journal, "WAL", "OFF"), its sync level, and an
// exclusive lock held from the first access to the close.
struct TzdSqliteConfig {
  int CacheMB = 10;
  const char* Journal = "DELETE";
  const char* Synchronous = "FULL";
  bool Exclusive = true;
};

inline void SqliteExec(sqlite3* aDb, const std::string& aSql) {
  char* error = nullptr;
  if (sqlite3_exec(aDb, aSql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: %s: %s\n", aSql.c_str(), error != nullptr ? error : "?");
    sqlite3_free(error);
    std::abort();
  }
}

// Opens (creating) aPath configured as aConfig says; ":memory:" for a
// database in memory.
inline sqlite3* OpenSqlite(const std::string& aPath, const TzdSqliteConfig& aConfig) {
  sqlite3* db = nullptr;
  if (sqlite3_open(aPath.c_str(), &db) != SQLITE_OK) {
    std::fprintf(stderr, "sqlite: cannot open %s\n", aPath.c_str());
    std::abort();
  }
  SqliteExec(db, "PRAGMA page_size=4096");
  SqliteExec(db, "PRAGMA cache_size=-" + std::to_string(aConfig.CacheMB * 1024));
  if (aConfig.Exclusive) SqliteExec(db, "PRAGMA locking_mode=EXCLUSIVE");
  SqliteExec(db, std::string("PRAGMA journal_mode=") + aConfig.Journal);
  SqliteExec(db, std::string("PRAGMA synchronous=") + aConfig.Synchronous);
  return db;
}

// A collation in UTF-8, the database's encoding, calling aCollator (not
// owned) as the engine's text keys do.
inline int CollateUtf8(void* aCollator, int aLength1, const void* a, int aLength2, const void* b) {
  UErrorCode error = U_ZERO_ERROR;
  const UCollationResult r = ucol_strcollUTF8(static_cast<const UCollator*>(aCollator), static_cast<const char*>(a),
                                              aLength1, static_cast<const char*>(b), aLength2, &error);
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}
inline void RegisterCollation(sqlite3* aDb, const char* aName, UCollator* aCollator) {
  if (sqlite3_create_collation_v2(aDb, aName, SQLITE_UTF8, aCollator, &CollateUtf8, nullptr) != SQLITE_OK) {
    std::abort();
  }
}

}  // namespace zdbench
