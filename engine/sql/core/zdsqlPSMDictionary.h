// The stored-routine dictionary: the stored procedures, functions,
// triggers and views of one database, kept in four system tables of the
// database itself ("$SQL$PROCEDURES", "$SQL$FUNCTIONS", "$SQL$TRIGGERS",
// "$SQL$VIEWS"). A routine is stored twice: as its compiled node tree (the
// node-tree stream of zdsqlBase_Stream.h, column "Code", byte for byte)
// and as the SQL text it was defined with (column "Source").
//
// What the dictionary keeps true, and why:
// - Making one opens nothing: every statement gets a database proxy and
//   with it a dictionary. A table is looked for at the first operation
//   that needs it (a question, its own kind's table only); on a database
//   without them every question (exists, lookup, lists, query info,
//   refers-to) answers as an empty dictionary and nothing is created. A
//   query never adds a "$SQL$" table to the user's data.
// - The tables are built only when a routine, trigger or view is stored or
//   the system password is changed, and only on a writable database. A
//   table that exists but cannot be opened, or a store on a database where
//   the tables cannot be built, raises EzdSqlPSMException 10503.
// - The system-table password (zdSqlSystemTablePassword) keys the tables'
//   encryption. It is the table key of the dictionary's own opens, builds
//   and restructures only; it is never added to the session's password
//   list, so no other open of the session gains it.
// - A routine whose node stream could not be written is not stored: a
//   truncated Code would take the name and make every load fail.
// - Names are compared without regard to case (the "ixName" index); each
//   table proxy stands on "ixName" between operations.
// - dmDisabled refuses every change and load with 12289; its questions
//   answer as an empty dictionary.
// - Callers hold Lock around every sequence of operations; each operation
//   asserts it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "engine/base/zdllConfigSettings.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllList.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllStreams.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/core/zdsqlProxies.h"

class TzdPadlock;

ZD_DECLARE_EXCEPTION(EzdSqlPSMException, EzdSqlException);

// The built-in key of the system tables, a setting a deployment may
// replace. It only obfuscates: a key built into the program protects
// nothing from whoever has the program. Tables built under one key open
// only under that key.
TzdSecretSetting& zdSqlSystemTablePassword();

// Test seam of ChangeSystemPassword: asked before each table is re-keyed
// (aPosition 0 to 3, in order); a non-zero answer fails that table with
// the code. Nil: none.
using TzdSqlRekeyFaultHook = uint32_t (*)(int32_t aPosition);
void zdSqlSetRekeyFaultHook(TzdSqlRekeyFaultHook aHook);

enum TzdSqlPSMKind : uint8_t { pkProcedure, pkFunction, pkTrigger, pkView };
inline constexpr int32_t kzdSqlPSMKindCount = 4;

// The system tables' names, by kind.
extern const char16_t* const kzdSqlPSMTableNames[kzdSqlPSMKindCount];

using TzdSqlPSMStream = std::unique_ptr<TzdMemoryStream>;
using TzdSqlNameList = std::unique_ptr<TzdFastStringListIC>;

// A server folder as the dictionary keeps answers for it: its identifier
// and its address.
using TzdSqlPSMDatabaseKey = std::pair<uint32_t, uintptr_t>;

class TzdSqlPSMDictionary : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlPSMDictionary)
  TzdSqlPSMDictionary(TzdSqlDatabaseProxy* aDatabase, TzdSqlPSMDictionaryMode aMode);
  ~TzdSqlPSMDictionary() override;
  // The table proxies go (detached from the dictionary), then the lock.
  void BeforeDestruction() override;

  TzdSqlDatabaseProxy* GetDatabase() const { return FDatabase; }
  TzdSqlPSMDictionaryMode GetMode() const { return fMode; }

  // Re-entrant for the thread that holds it.
  void Lock();
  // Lock must be held.
  void Unlock();

  // --- the operations, by kind -------------------------------------------------
  // An empty stream for the node of a new routine: "<Kind> name cannot be
  // blank", "Error in <Kind>AddBegin: <Kind> already exists: %s".
  TzdSqlPSMStream AddBegin(TzdSqlPSMKind aKind, const std::u16string& aName);
  // Stores the row when aComplete (the node was written whole; the tables
  // are built first when the database has none); the stream goes either
  // way. aTarget: the trigger's table (ignored for the other kinds).
  void AddEnd(TzdSqlPSMKind aKind, const std::u16string& aName, const std::u16string& aTarget,
              const std::u16string& aDescription, const std::u16string& aSource, TzdSqlPSMStream aStream,
              bool aComplete);
  // AddBegin, the node written with TzdSqlPSMWriter, AddEnd: nothing is
  // stored when the write fails (its exception passes on).
  void Store(TzdSqlPSMKind aKind, const std::u16string& aName, const std::u16string& aTarget,
             const std::u16string& aDescription, const std::u16string& aSource, TzdSqlNode* aNode);
  void Drop(TzdSqlPSMKind aKind, const std::u16string& aName);
  bool Exists(TzdSqlPSMKind aKind, const std::u16string& aName);
  // The names in index order (a new list, the caller's).
  TzdSqlNameList List(TzdSqlPSMKind aKind);
  // A stream at 0 holding exactly the stored Code.
  TzdSqlPSMStream LoadBegin(TzdSqlPSMKind aKind, const std::u16string& aName);
  void LoadEnd(TzdSqlPSMKind aKind, TzdSqlPSMStream aStream);
  // LoadBegin, the node read under aOwner, LoadEnd.
  TzdSqlNodePtr Load(TzdSqlPSMKind aKind, const std::u16string& aName, TzdSqlNode* aOwner);
  // aTarget is filled for triggers only.
  bool QueryInfo(TzdSqlPSMKind aKind, const std::u16string& aName, std::u16string& aDescription,
                 std::u16string& aSource, std::u16string* aTarget = nullptr);
  // The first routine of the kind whose node refers to the table (the
  // column, when aColumnName is given): its name in aName.
  bool AnyRefersTo(TzdSqlPSMKind aKind, const std::u16string& aTableName, const std::u16string* aColumnName,
                   std::u16string& aName);

  // --- the named forms --------------------------------------------------------------
  bool ProcedureExists(const std::u16string& aName) { return Exists(pkProcedure, aName); }
  bool FunctionExists(const std::u16string& aName) { return Exists(pkFunction, aName); }
  bool TriggerExists(const std::u16string& aName) { return Exists(pkTrigger, aName); }
  bool ViewExists(const std::u16string& aName) { return Exists(pkView, aName); }
  void ProcedureDrop(const std::u16string& aName) { Drop(pkProcedure, aName); }
  void FunctionDrop(const std::u16string& aName) { Drop(pkFunction, aName); }
  void TriggerDrop(const std::u16string& aName) { Drop(pkTrigger, aName); }
  void ViewDrop(const std::u16string& aName) { Drop(pkView, aName); }
  TzdSqlNameList ProcedureList() { return List(pkProcedure); }
  TzdSqlNameList FunctionList() { return List(pkFunction); }
  TzdSqlNameList GetTriggerList() { return List(pkTrigger); }
  TzdSqlNameList ViewList() { return List(pkView); }
  // The triggers of a table, over "ixTarget"; the table proxy is back on
  // "ixName" afterwards, also on failure.
  TzdSqlNameList TriggerListByTarget(const std::u16string& aTargetTableName);
  bool AnyProcedureRefersTo(const std::u16string& aTableName, std::u16string& aName) {
    return AnyRefersTo(pkProcedure, aTableName, nullptr, aName);
  }
  bool AnyFunctionRefersTo(const std::u16string& aTableName, std::u16string& aName) {
    return AnyRefersTo(pkFunction, aTableName, nullptr, aName);
  }
  bool AnyTriggerRefersTo(const std::u16string& aTableName, std::u16string& aName) {
    return AnyRefersTo(pkTrigger, aTableName, nullptr, aName);
  }
  bool AnyViewRefersTo(const std::u16string& aTableName, std::u16string& aName) {
    return AnyRefersTo(pkView, aTableName, nullptr, aName);
  }
  bool AnyProcedureRefersTo(const std::u16string& aTableName, const std::u16string& aColumnName,
                            std::u16string& aName) {
    return AnyRefersTo(pkProcedure, aTableName, &aColumnName, aName);
  }
  bool AnyFunctionRefersTo(const std::u16string& aTableName, const std::u16string& aColumnName,
                           std::u16string& aName) {
    return AnyRefersTo(pkFunction, aTableName, &aColumnName, aName);
  }
  bool AnyTriggerRefersTo(const std::u16string& aTableName, const std::u16string& aColumnName,
                          std::u16string& aName) {
    return AnyRefersTo(pkTrigger, aTableName, &aColumnName, aName);
  }
  bool AnyViewRefersTo(const std::u16string& aTableName, const std::u16string& aColumnName, std::u16string& aName) {
    return AnyRefersTo(pkView, aTableName, &aColumnName, aName);
  }

  // Builds the tables where missing (writable database), then gives each
  // of them aPass as its password. The dictionary opens them under aPass
  // from then on; the setting is the configuration's to change. aEnc is
  // not used.
  // All or nothing: when one table cannot take the new key, the tables
  // already changed get the old one back and the failure passes on.
  void ChangeSystemPassword(const std::u16string& aEnc, const std::u16string& aPass);

  // The function resolver hub of the database (made by the resolvers on
  // first use, freed with the dictionary).
  TzdObject* GetResolverHub() const { return fResolverHub.get(); }
  void SetResolverHub(TzdObject* aHub) { fResolverHub.reset(aHub); }

  // The table proxy of a kind (nil while the table was not opened).
  TzdSqlTableProxy* GetTable(TzdSqlPSMKind aKind) const { return fTables[aKind]; }

 private:
  void CheckLocked() const;
  void RefuseDisabled() const;
  // Opens the tables that exist (once per dictionary), and with aCreate
  // builds the missing ones first (10503 when they cannot be built or an
  // existing one cannot be opened).
  void EnsureTables(bool aCreate);
  // The table of one kind only (looked for once per dictionary).
  void EnsureTable(TzdSqlPSMKind aKind);
  void EnsureKinds(bool aCreate, std::span<const TzdSqlPSMKind> aKinds);
  void EnsureTablesLocked(bool aCreate, std::span<const TzdSqlPSMKind> aKinds);
  // A persistent dictionary's table of aKind was found absent in this
  // database's folder since the folder's structure last changed (aDatabase:
  // the folder's identifier and address, identifier 0 when answers are not
  // kept; aGeneration: the folder's structure generation).
  bool KnownAbsent(TzdSqlPSMKind aKind, TzdSqlPSMDatabaseKey& aDatabase, int32_t& aGeneration);
  // The table of a kind for a question (nil: an empty answer).
  TzdSqlTableProxy* TableFor(TzdSqlPSMKind aKind);
  // The table for a change or load: the kind's "No ... table" message
  // without one.
  TzdSqlTableProxy* TableOrFail(TzdSqlPSMKind aKind);
  void BuildTable(TzdSqlPSMKind aKind);
  TzdSqlTableProxy* OpenTable(TzdSqlPSMKind aKind);
  // An old Name / Target column that is not a null-terminated string is
  // converted; the table is opened again.
  TzdSqlTableProxy* UpgradeIfNeeded(TzdSqlPSMKind aKind, TzdSqlTableProxy* aTable);
  void EnsureIndexes(TzdSqlPSMKind aKind, TzdSqlTableProxy* aTable);
  // A one-value range on the name, at the first record: found or not.
  bool Locate(TzdSqlTableProxy* aTable, const std::u16string& aName);
  TzdSqlNameList CollectNames(TzdSqlTableProxy* aTable);
  TzdTableScope Scope() const;
  bool Writable() const;

  std::unique_ptr<TzdPadlock, TzdFreeDeleter> FLock;
  int32_t FLocked = 0;
  TzdSqlDatabaseProxy* FDatabase = nullptr;
  TzdSqlPSMDictionaryMode fMode = dmPersistant;
  std::array<TzdSqlTableProxy*, kzdSqlPSMKindCount> fTables{};
  // The table of a kind was looked for.
  std::array<bool, kzdSqlPSMKindCount> fLooked{};
  // The key of the dictionary's own opens (wiped when it goes).
  std::u16string fSystemPassword;
  std::unique_ptr<TzdObject, TzdFreeDeleter> fResolverHub;
};
