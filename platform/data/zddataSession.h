// The session and database components of the data-access layer, and the
// transaction a form holds over several posts.
//
// What they keep true:
// - A database opens its session, which starts the server engine behind it
//   when it is not started yet; closing a session closes its databases,
//   closing a database closes every data set on it (pending edits are
//   cancelled, cursors and statements freed).
// - A session hears its engine: when the engine stops or is freed while the
//   session is active, the session closes first (its databases and their
//   data sets with it), and a freed engine is forgotten; so the owner may
//   free the engine, the session, the databases and the data sets in any
//   order.
// - A database whose alias path begins with "#" lives in memory only.
// - Engine result codes become the engine's exceptions with the code and
//   the engine's own message (zdRaiseOnError takes the pending message).
// - A transaction held through TzdTransaction is rolled back when the
//   object goes without Commit, exception paths included; while it is held,
//   the posts of every data set on the database join it instead of
//   committing one by one.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/server/objects/zdsdServerEngine_Types.h"

class TzdBaseServerEngine;
class TzdAbstractSession;
class TzdAbstractDatabase;
class TzdAbstractTaskInfo;
class TzdDataDictionary;
class TzdTableMapperDescriptor;
class TzdDatabase;
class TzdDataSet;
class TzdSessionEngineLink;

// Misuse of a component (a closed data set, a field that does not exist,
// a post outside the edit state): raised with the engine's codes 8709
// (no current record), 8712 (could not find object), 10756 (operation not
// applicable), 10763 (read only).
ZD_DECLARE_EXCEPTION(EzdDataSetException, EzdBaseException);

// ---------------------------------------------------------------------------
// TzdSession

class TzdSession {
 public:
  TzdSession();
  ~TzdSession();
  TzdSession(const TzdSession&) = delete;
  TzdSession& operator=(const TzdSession&) = delete;

  // The engine the session opens on (not owned). Raises while active.
  void SetServerEngine(TzdBaseServerEngine* aEngine);
  TzdBaseServerEngine* GetServerEngine() const { return sServerEngine; }

  // Opens an engine session (starting the engine when needed) / closes
  // every database of the session, then the engine session.
  void SetActive(bool aActive);
  bool GetActive() const { return sSession != nullptr; }
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  // The engine session while active, else nil.
  TzdAbstractSession* GetHandle() const { return sSession; }

 private:
  friend class TzdDatabase;
  friend class TzdSessionEngineLink;

  // Heard from the engine: it is about to stop / it is being freed.
  void EngineStopping();
  void EngineDestroying();

  TzdBaseServerEngine* sServerEngine = nullptr;
  // Linked to the engine while one is set (owned).
  TzdSessionEngineLink* sEngineLink = nullptr;
  TzdAbstractSession* sSession = nullptr;
  std::vector<TzdDatabase*> sDatabases;  // not owned
};

// ---------------------------------------------------------------------------
// TzdDatabase

class TzdDatabase {
 public:
  TzdDatabase();
  ~TzdDatabase();
  TzdDatabase(const TzdDatabase&) = delete;
  TzdDatabase& operator=(const TzdDatabase&) = delete;

  // Raises while active.
  void SetSession(TzdSession* aSession);
  TzdSession* GetSession() const { return dSession; }
  // The folder of the tables ("#..." for an in-memory database), or the
  // name of an alias the engine knows; setting one clears the other.
  // Raise while active.
  void SetAliasPath(std::u16string_view aPath);
  const std::u16string& GetAliasPath() const { return dAliasPath; }
  void SetAliasName(std::u16string_view aName);
  const std::u16string& GetAliasName() const { return dAliasName; }
  bool GetInMemory() const { return !dAliasPath.empty() && dAliasPath[0] == u'#'; }

  // Opening activates the session (and the engine behind it).
  void SetActive(bool aActive);
  bool GetActive() const { return dDatabase != nullptr; }
  void Open() { SetActive(true); }
  void Close() { SetActive(false); }

  // The engine database while active, else nil.
  TzdAbstractDatabase* GetHandle() const { return dDatabase; }

  // --- tables (the database must be active; a non-zero code raises) ------
  bool TableExists(std::u16string_view aTableName, std::u16string_view aPassword = u"");
  void CreateTable(bool aOverWrite, std::u16string_view aTableName, TzdTableScope aScope,
                   TzdDataDictionary* aDictionary, std::u16string_view aPassword = u"");
  void DeleteTable(std::u16string_view aTableName, std::u16string_view aPassword = u"");
  void EmptyTable(std::u16string_view aTableName, std::u16string_view aPassword = u"");
  // Fills aDictionary with the stored one; the engine's code (the caller
  // raises).
  uint32_t GetDataDictionaryEx(std::u16string_view aTableName, std::u16string_view aPassword,
                               TzdDataDictionary* aDictionary);
  // Starts a restructure to aDictionary with aMapper; the engine's code.
  // aTask: the running task or nil; the caller polls it and frees it with
  // zdFree.
  uint32_t RestructureTableEx(std::u16string_view aTableName, std::u16string_view aPassword,
                              TzdDataDictionary* aDictionary, TzdTableMapperDescriptor* aMapper,
                              TzdAbstractTaskInfo*& aTask);
  std::vector<std::u16string> GetTableNames();

  // --- transactions ---------------------------------------------------------
  // Prefer TzdTransaction. Start posts nothing pending; Commit and
  // Rollback end the outermost transaction this database started.
  void StartTransaction();
  void Commit();
  void Rollback();
  bool GetInTransaction() const { return dTransactionDepth > 0; }

 private:
  friend class TzdSession;
  friend class TzdDataSet;

  void CheckActive() const;
  void CheckInactive() const;
  void Attach(TzdDataSet* aDataSet);
  void Detach(TzdDataSet* aDataSet);
  void CloseDataSets();

  TzdSession* dSession = nullptr;
  std::u16string dAliasPath;
  std::u16string dAliasName;
  TzdAbstractDatabase* dDatabase = nullptr;
  int32_t dTransactionDepth = 0;
  std::vector<TzdDataSet*> dDataSets;  // not owned
};

// ---------------------------------------------------------------------------
// TzdTransaction: one engine transaction held over several posts.

class TzdTransaction {
 public:
  // Starts a fail-safe transaction on aDatabase (raises as the engine does).
  explicit TzdTransaction(TzdDatabase& aDatabase);
  // Rolls back when neither Commit nor Rollback ran.
  ~TzdTransaction();
  TzdTransaction(const TzdTransaction&) = delete;
  TzdTransaction& operator=(const TzdTransaction&) = delete;

  // One durable commit of everything posted since the start.
  void Commit();
  void Rollback();
  bool GetActive() const { return tActive; }

 private:
  TzdDatabase& tDatabase;
  bool tActive = false;
};
