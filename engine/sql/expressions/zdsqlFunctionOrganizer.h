// SQL function resolvers and resolver hubs (unit zdsqlFunctionOrganizer):
// which callable function a name denotes.
//
// A hub asks its resolvers in order; the process-wide hub holds the built-in
// function resolver first, then resolvers added as global ones. Database
// hubs (the routine dictionary of each database) put the process-wide hub
// first and the database's stored routines after it, so a built-in answers
// before a stored function of the same name.
//
// Here: the resolver and hub bases, the multi-function resolver, the
// built-in function resolver with its adder and deleter, the process-wide
// hub, the database hub with the stored-procedure and trigger resolvers
// (held by the routine dictionary of each database), and the seam through
// which the routine unit loads a stored function.
//
// What it keeps true, and why:
// - Hub lists are guarded by the hub's lock; a walk into a nested hub takes
//   that hub's lock inside the outer one (outer hub first).
// - The process-wide hub is published once by compare-exchange; a thread
//   that loses the race frees its own hub.
// - The function list of a multi-function resolver is guarded by a shared
//   lock: look-ups read it together, while adding, deleting, enabling and
//   disabling take it alone.
// - A look-up hands out the registered node itself with one more reference
//   (built-ins are immutable and reference-counted): deleting an entry or
//   freeing its resolver never frees a node a bound statement still uses.
// - A database hub puts the process-wide hub first and never frees it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <shared_mutex>
#include <string_view>
#include <vector>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllSync.h"

class TzdSqlAbstractFunc;
class TzdSqlDatabaseProxy;
class TzdSqlNode;
class TzdBaseResolverHub;
class TzdBaseFunctionStorage;

enum TzdSqlFunctionType : uint8_t { zdsft_Internal, zdsft_NET, zdsft_Stored, zdsft_Script };

// "Internal", ".NET Assembly", "STORED PROCEDURES", "SCRIPT Assembly".
std::u16string zdSqlFunctionTypeStr(TzdSqlFunctionType aType);

// One entry of a multi-function resolver: the function node (owned) and its
// texts.
class TzdBaseSqlFunction : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdBaseSqlFunction)
  // Takes aSqlFunction over and writes the name and description into it.
  TzdBaseSqlFunction(TzdBaseFunctionStorage* aStorage, TzdSqlAbstractFunc* aSqlFunction,
                     const std::u16string& aFunctionName, const std::u16string& aDescription,
                     const std::u16string& aImplementationDetail, const std::u16string& aSyntax,
                     const std::u16string& aExample);
  ~TzdBaseSqlFunction() override;

  const std::u16string& GetFunctionName() const { return FFunctionName; }
  const std::u16string& GetDescription() const { return FDescription; }
  const std::u16string& GetImplementationDetail() const { return fImplementationDetail; }
  const std::u16string& GetSyntax() const { return FSyntax; }
  const std::u16string& GetExample() const { return FExample; }
  const std::u16string& GetSource() const { return FSource; }
  TzdSqlAbstractFunc* GetSqlFunction() const { return fSqlFunction; }
  TzdBaseFunctionStorage* GetStorage() const { return FStorage; }
  bool GetEnabled() const { return fEnabled; }
  void SetEnabled(bool aValue) { fEnabled = aValue; }
  TzdSqlFunctionType GetFunctionType() const;

 private:
  std::u16string FDescription;
  std::u16string FFunctionName;
  TzdSqlAbstractFunc* fSqlFunction = nullptr;  // owned
  std::u16string fImplementationDetail;
  std::u16string FExample;
  std::u16string FSyntax;
  std::u16string FSource;
  TzdBaseFunctionStorage* FStorage = nullptr;
  bool fEnabled = false;
};

class TzdBaseSqlFunctionResolver;
using TzdBaseSqlFunctionIterator = std::function<void(TzdBaseSqlFunction* aFunction)>;
using TzdBaseResolverIterator = std::function<void(TzdBaseSqlFunctionResolver* aResolver)>;

class TzdBaseSqlFunctionResolver : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdBaseSqlFunctionResolver)
  TzdBaseSqlFunctionResolver();
  // Leaves every hub that holds it (the last added first).
  void BeforeDestruction() override;
  ~TzdBaseSqlFunctionResolver() override;

  TzdSqlDatabaseProxy* GetDatabase() const { return FDatabase; }
  void SetDatabase(TzdSqlDatabaseProxy* aValue) { FDatabase = aValue; }
  // fSqlName, or StorageInfo without its file extension when empty.
  std::u16string GetSqlName() const;
  const std::u16string& GetUIName() const { return FUIName; }
  const std::u16string& GetStorageInfo() const { return FStorageInfo; }
  TzdSqlFunctionType GetFunctionType() const { return fFunctionType; }
  std::u16string GetFunctionTypeStr() const { return zdSqlFunctionTypeStr(fFunctionType); }
  bool GetCanRemove() const { return fCanRemove; }
  bool GetShowUI() const { return fShowUI; }
  bool GetGlobalResolver() const { return fGlobalResolver; }
  // The number of hubs that hold the resolver.
  int32_t GetHubCount() const;

  // True adds the resolver to the process-wide hub, false removes it.
  virtual void SetGlobalResolver(bool aValue);
  // The function node aFuncName denotes, or nil; aStorage: the resolver that
  // answered. A node a resolver makes (a stored function) belongs to the
  // caller, who ends its use with TzdSqlAbstractFunc::Release.
  virtual TzdSqlAbstractFunc* LookupFunction(const std::u16string& aFuncName, TzdSqlNode* aParent,
                                             TzdBaseSqlFunctionResolver*& aStorage);
  virtual void SaveToStorage(TzdSqlDatabaseProxy* /*aDatabase*/) {}
  virtual void LoadFromStorage(TzdSqlDatabaseProxy* /*aDatabase*/) {}
  virtual void LoadAllFunctions(TzdSqlDatabaseProxy* /*aDatabase*/) {}
  // Reads a stored function through the installed loader (nil without
  // one); aSilent false raises "A stored procedure with the name %s does
  // not exist" for a name without a routine.
  virtual TzdSqlAbstractFunc* LoadProcedure(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aProcName,
                                            TzdSqlNode* aParent, bool aSilent);
  virtual void IterateFunctions(const TzdBaseSqlFunctionIterator& /*anIterator*/) {}

 protected:
  friend class TzdBaseResolverHub;

  TzdSqlFunctionType fFunctionType = zdsft_Internal;
  std::u16string fSqlName;
  std::u16string FStorageInfo;
  std::u16string FUIName;
  bool fCanRemove = true;
  bool fShowUI = false;
  bool fGlobalResolver = false;

 private:
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> fHubsLock;
  std::vector<TzdBaseResolverHub*> fHubs;  // under fHubsLock
  TzdSqlDatabaseProxy* FDatabase = nullptr;
};

class TzdBaseResolverHub : public TzdBaseSqlFunctionResolver {
 public:
  ZD_CLASS_NAME(TzdBaseResolverHub)
  TzdBaseResolverHub();
  // Removes every resolver; one that no other hub holds is freed.
  void BeforeDestruction() override;
  ~TzdBaseResolverHub() override;

  // Nothing when already listed; else appended.
  void AddResolver(TzdBaseSqlFunctionResolver* aResolver);
  // aResolver must be listed (assertion).
  void RemoveResolver(TzdBaseSqlFunctionResolver* aResolver);
  int32_t GetResolverCount() const;

  virtual void Initialize() { fInitialized = true; }
  // Each resolver in order; a nested hub's resolvers right after it.
  virtual void IterateResolvers(const TzdBaseResolverIterator& anIterator);

  // The first resolver in list order that knows the name answers.
  TzdSqlAbstractFunc* LookupFunction(const std::u16string& aFuncName, TzdSqlNode* aParent,
                                     TzdBaseSqlFunctionResolver*& aStorage) override;
  void SaveToStorage(TzdSqlDatabaseProxy* aDatabase) override;
  void LoadFromStorage(TzdSqlDatabaseProxy* aDatabase) override;
  void LoadAllFunctions(TzdSqlDatabaseProxy* aDatabase) override;
  void IterateFunctions(const TzdBaseSqlFunctionIterator& anIterator) override;

  // "SQL Function Resolver" for the process-wide hub.
  const std::u16string& GetDisplayName() const { return FDisplayName; }
  void SetDisplayName(const std::u16string& aValue) { FDisplayName = aValue; }

 private:
  bool fInitialized = false;
  std::u16string FDisplayName;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> fListLock;
  // A copy of the list, taken under its lock.
  std::vector<TzdBaseSqlFunctionResolver*> ResolverSnapshot() const;

  std::vector<TzdBaseSqlFunctionResolver*> fResolverList;  // under fListLock
};

// A resolver that stores functions (the built-ins, the stored routines).
class TzdBaseFunctionStorage : public TzdBaseSqlFunctionResolver {
 public:
  ZD_CLASS_NAME(TzdBaseFunctionStorage)
  // The new entry, or the existing one of that name; aNewFunc is taken over
  // only by a new entry (freed otherwise).
  virtual TzdBaseSqlFunction* AddFunction(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aFuncName,
                                          const std::u16string& aDescription, const std::u16string& aSource,
                                          const std::u16string& aReference, const std::u16string& aSyntax,
                                          const std::u16string& aExample, TzdSqlFunctionType aType,
                                          TzdSqlAbstractFunc* aNewFunc, bool aStore) = 0;
  virtual void DeleteFunction(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aFuncName) = 0;
};

class TzdMultiFunctionResolver : public TzdBaseFunctionStorage {
 public:
  ZD_CLASS_NAME(TzdMultiFunctionResolver)
  TzdMultiFunctionResolver();
  ~TzdMultiFunctionResolver() override;

  // The registered node itself when the entry is enabled, else nil.
  TzdSqlAbstractFunc* LookupFunction(const std::u16string& aFuncName, TzdSqlNode* aParent,
                                     TzdBaseSqlFunctionResolver*& aStorage) override;
  void IterateFunctions(const TzdBaseSqlFunctionIterator& anIterator) override;
  // New entries start disabled.
  TzdBaseSqlFunction* AddFunction(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aFuncName,
                                  const std::u16string& aDescription, const std::u16string& aSource,
                                  const std::u16string& aReference, const std::u16string& aSyntax,
                                  const std::u16string& aExample, TzdSqlFunctionType aType,
                                  TzdSqlAbstractFunc* aNewFunc, bool aStore) override;
  // "Function %s does not exist" for an unknown name.
  void DeleteFunction(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aFuncName) override;
  void EnableAll();
  void DisableAll();
  // One line per entry in list order: name=1 when enabled, name=0 otherwise.
  void GetEnabledMap(TzdStringList& aList) const;
  // Each entry enabled exactly when aList gives its name the value "1".
  void SetEnabledMap(const TzdStringList& aList);
  int32_t GetFunctionCount() const {
    std::shared_lock guard(fListLock);
    return static_cast<int32_t>(fFunctionList.size());
  }

 protected:
  // Guards fFunctionList and the entries' Enabled flags.
  mutable std::shared_mutex fListLock;

 private:
  // Letter case of a to z ignored.
  struct TNameLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const;
  };
  std::map<std::u16string, std::unique_ptr<TzdBaseSqlFunction, TzdFreeDeleter>, TNameLess> fFunctionList;
};

// Adds a function as internal and enabled: (database, name, node) -> entry.
using TzdInternalSqlFunctionAdder =
    std::function<TzdBaseSqlFunction*(TzdSqlDatabaseProxy*, const std::u16string&, TzdSqlAbstractFunc*)>;
using TzdInternalSqlFunctionDeleter = std::function<void(TzdSqlDatabaseProxy*, const std::u16string&)>;

// The built-in function resolver: "InternalStorage", "(Internal)".
class TzdInternalSqlFunctionResolver : public TzdMultiFunctionResolver {
 public:
  ZD_CLASS_NAME(TzdInternalSqlFunctionResolver)
  TzdInternalSqlFunctionResolver();

  // The multi-function resolver's, then the entry is enabled (a second
  // registration of a name leaves the first function in place).
  TzdBaseSqlFunction* AddFunction(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aFuncName,
                                  const std::u16string& aDescription, const std::u16string& aSource,
                                  const std::u16string& aReference, const std::u16string& aSyntax,
                                  const std::u16string& aExample, TzdSqlFunctionType aType,
                                  TzdSqlAbstractFunc* aNewFunc, bool aStore) override;
  TzdInternalSqlFunctionAdder GetInternalFunctionAdder();
  TzdInternalSqlFunctionDeleter GetInternalFunctionDeleter();
};

// The process-wide hub: "ServerWideResolver", the built-in resolver first.
class TzdServerWideResolverHub : public TzdBaseResolverHub {
 public:
  ZD_CLASS_NAME(TzdServerWideResolverHub)
  TzdServerWideResolverHub();
  void BeforeDestruction() override;

  TzdInternalSqlFunctionResolver* GetInternalFunctions() const { return fInternalFunctions; }

 private:
  TzdInternalSqlFunctionResolver* fInternalFunctions = nullptr;  // owned
};

// The process-wide hub, made on the first call (one hub whatever the number
// of threads asking at once).
TzdServerWideResolverHub* ServerWideFunctionResolver();
// Frees the process-wide hub and clears the reference (nothing when none).
void ReleaseServerWideFunctionResolver();

// Loads the stored function aName of aDatabase as a callable node under
// aParent (the caller's, freed by Release), nil when there is none. The
// routine unit installs it at start-up; answers the previous one.
using TzdSqlStoredFunctionLoader = TzdSqlAbstractFunc* (*)(TzdSqlDatabaseProxy* aDatabase,
                                                          const std::u16string& aName, TzdSqlNode* aParent);
TzdSqlStoredFunctionLoader zdSqlSetStoredFunctionLoader(TzdSqlStoredFunctionLoader aLoader);

// The stored routines of one database: "StoredProcs", looked up through the
// installed loader.
class TzdStoredProcsResolver : public TzdBaseFunctionStorage {
 public:
  ZD_CLASS_NAME(TzdStoredProcsResolver)
  TzdStoredProcsResolver();
  TzdSqlAbstractFunc* LookupFunction(const std::u16string& aFuncName, TzdSqlNode* aParent,
                                     TzdBaseSqlFunctionResolver*& aStorage) override;
  // Stored routines are read when they are looked up.
  void LoadAllFunctions(TzdSqlDatabaseProxy* /*aDatabase*/) override {}
  // CREATE FUNCTION stores its own tree: nothing is kept here (nil).
  TzdBaseSqlFunction* AddFunction(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aFuncName,
                                  const std::u16string& aDescription, const std::u16string& aSource,
                                  const std::u16string& aReference, const std::u16string& aSyntax,
                                  const std::u16string& aExample, TzdSqlFunctionType aType,
                                  TzdSqlAbstractFunc* aNewFunc, bool aStore) override;
  // The stored function of that name goes from aDatabase's dictionary.
  void DeleteFunction(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aFuncName) override;
};

class TzdTriggerResolver : public TzdStoredProcsResolver {
 public:
  ZD_CLASS_NAME(TzdTriggerResolver)
};

// The hub of one database: the process-wide hub first, then the database's
// stored routines.
class TzdDatabaseResolverHub : public TzdBaseResolverHub {
 public:
  ZD_CLASS_NAME(TzdDatabaseResolverHub)
  explicit TzdDatabaseResolverHub(TzdSqlDatabaseProxy* aDatabase);
  // Takes the process-wide hub out first: it is not this hub's to free.
  void BeforeDestruction() override;

  TzdStoredProcsResolver* GetStoredProcs() const { return fStoredProcs; }
  TzdTriggerResolver* GetTriggers() const { return fTriggers; }
  // Lists the current process-wide hub.
  bool IsCurrent();

 private:
  TzdServerWideResolverHub* fServerWide = nullptr;
  TzdStoredProcsResolver* fStoredProcs = nullptr;  // freed by the hub
  TzdTriggerResolver* fTriggers = nullptr;         // owned
};

// The hub of aDatabase's routine dictionary, made on first use and kept by
// the dictionary; the process-wide hub for nil or a database without a
// dictionary.
TzdBaseResolverHub* zdSqlDatabaseResolverHub(TzdSqlDatabaseProxy* aDatabase);
