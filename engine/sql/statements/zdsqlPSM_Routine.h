// What functions, procedures, CALL and the procedural statements share
// (unit zdsqlStatements): the nesting limit of routine calls, the access
// level of a calling scope, the data-access rule, the type rule between
// formal and actual arguments and the per-call context.
//
// What it keeps true, and why:
// - Every routine call (function, CALL, and whatever else runs a body of
//   its own) counts one level on a per-thread counter; beyond 64 levels the
//   call is refused before it loads or runs anything, so a routine calling
//   itself ends with a message instead of overflowing the stack.
// - Each call runs in a context of its own and leaves the caller's default
//   database as it found it, on every path.
// - A routine is stored only when its tree reads back to the same bytes: a
//   stored routine can always be loaded again.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlCatalog_Interface.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/statements/zdsqlPSM.h"

inline constexpr int32_t kzdSqlRoutineBuildNumber = 41100;
inline constexpr int32_t kzdSqlMaxRoutineDepth = 64;
inline constexpr char16_t kzdSqlResultLocal[] = u"$$RESULT$$";

// One level of routine nesting for the scope of the object.
class TzdSqlRoutineDepthGuard {
 public:
  // EzdSqlPSMException "Routine calls are nested too deeply (more than 64
  // levels)" beyond the limit.
  TzdSqlRoutineDepthGuard();
  ~TzdSqlRoutineDepthGuard();
  TzdSqlRoutineDepthGuard(const TzdSqlRoutineDepthGuard&) = delete;
  TzdSqlRoutineDepthGuard& operator=(const TzdSqlRoutineDepthGuard&) = delete;
  // The current thread's depth.
  static int32_t Depth();
};

// Puts a database proxy's default database back when the scope ends.
class TzdSqlDefaultDatabaseKeeper {
 public:
  explicit TzdSqlDefaultDatabaseKeeper(TzdSqlDatabaseProxy* aDatabase);
  ~TzdSqlDefaultDatabaseKeeper();
  TzdSqlDefaultDatabaseKeeper(const TzdSqlDefaultDatabaseKeeper&) = delete;
  TzdSqlDefaultDatabaseKeeper& operator=(const TzdSqlDefaultDatabaseKeeper&) = delete;

 private:
  TzdSqlDatabaseProxy* FDatabase;
  std::u16string FName;
};

// Holds a routine dictionary's lock for a scope.
class TzdSqlPSMLockGuard {
 public:
  explicit TzdSqlPSMLockGuard(TzdSqlPSMDictionary* aDictionary) : FDictionary(aDictionary) { FDictionary->Lock(); }
  ~TzdSqlPSMLockGuard() { FDictionary->Unlock(); }
  TzdSqlPSMLockGuard(const TzdSqlPSMLockGuard&) = delete;
  TzdSqlPSMLockGuard& operator=(const TzdSqlPSMLockGuard&) = delete;

 private:
  TzdSqlPSMDictionary* FDictionary;
};

// The routine dictionary of aDatabase (EzdInternalSQLException without
// one).
TzdSqlPSMDictionary* zdSqlRoutineDictionary(TzdSqlDatabaseProxy* aDatabase);

// The SQL-data access of the scope that holds aNode: that of the nearest
// enclosing function or procedure, MODIFIES SQL DATA without one.
TzdSqlRoutineSqlAccess zdSqlCallingScopeAccess(TzdSqlNode* aNode);
// EzdInternalSQLException "You only call procedures and functions with SQL
// Data access lower or equal to that of the calling scope" when aCalled is
// above the level of aCaller's scope.
void zdSqlCheckCallAccess(TzdSqlNode* aCaller, TzdSqlRoutineSqlAccess aCalled);
// The NO SQL test and the data-access scan of a routine about to be
// stored.
void zdSqlCheckDataAccess(TzdSqlNode* aRoutine, const TzdSqlRoutineCharacteristics& aCharacteristics);

// Writes aNode, reads it back and writes it again: the two forms must be
// the same ("Routine body holds a statement that cannot be stored"
// otherwise).
void zdSqlCheckStorable(TzdSqlNode* aNode);

// The type rule between a parameter of type aFormal and an argument of
// type aActual with the value aValue.
bool zdSqlArgumentAccepted(TzdFieldType aFormal, TzdFieldType aActual, const TzdVariant& aValue);

// The locals of a routine: aParams in order, then the DECLAREs of aBody
// (first definition wins), then "$$RESULT$$" when aResult is given.
std::unique_ptr<TzdSqlRoutineLocals> zdSqlBuildRoutineLocals(const std::vector<TzdSqlRoutineParam>& aParams,
                                                            TzdSqlNode* aBody, const TzdSqlTypeDescription* aResult);

// A new context for a routine call on aDatabase with the caller's start
// time, and aLocale (nil: the caller's) for string literals; aLocals
// defined.
TzdSqlOwned<TzdSqlContext> zdSqlRoutineContext(TzdSqlContext* aCaller, TzdSqlDatabaseProxy* aDatabase,
                                              TzdLocaleDescriptor* aLocale, TzdSqlRoutineLocals& aLocals);

// The context of one routine call. The routine's own context, reset,
// when no call of the routine runs in it, so that a call makes nothing;
// a new one when one does (the routine entered again on this thread).
// Either way on aDatabase with the caller's start time, aLocale (nil: the
// caller's) for string literals, and the locals at their defaults.
class TzdSqlRoutineCallContext {
 public:
  TzdSqlRoutineCallContext(TzdSqlContext* aCaller, TzdSqlDatabaseProxy* aDatabase, TzdLocaleDescriptor* aLocale,
                           TzdSqlRoutineLocals& aLocals);
  ~TzdSqlRoutineCallContext();
  TzdSqlRoutineCallContext(const TzdSqlRoutineCallContext&) = delete;
  TzdSqlRoutineCallContext& operator=(const TzdSqlRoutineCallContext&) = delete;

  TzdSqlContext* get() const { return FContext; }
  TzdSqlContext* operator->() const { return FContext; }
  int32_t ParamCount() const;
  // Parameter aIndex := aValue, with aLocale, else the parameter's own
  // locale when it declares one.
  void StoreParam(int32_t aIndex, const TzdVariant& aValue, TzdLocaleDescriptor* aLocale);
  TzdVariant ParamValue(int32_t aIndex) const;

 private:
  TzdSqlRoutineLocals& FLocals;
  TzdSqlOwned<TzdSqlContext> FOwn;
  TzdSqlContext* FContext = nullptr;
  bool FLeased = false;
};

// Loads the stored routine aName of aDatabase under aOwner: a procedure,
// else a function, else nil (aSilent) or EzdInternalSQLException "A stored
// procedure with the name %s does not exist".
TzdSqlNodePtr zdSqlLoadRoutine(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName, TzdSqlNode* aOwner,
                               bool aSilent);

// The number of parameters of the stored procedure aName of aDatabase
// ("A stored procedure with the name %s does not exist", "Only proper
// stored procedures may be invoked using the CALL construct").
int32_t zdSqlStoredProcedureParamCount(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName);

// The rows of the argument catalogs for the stored routine aName.
std::vector<TzdSqlRoutineArgumentRow> zdSqlReadRoutineArguments(TzdSqlDatabaseProxy* aDatabase, uint8_t aKind,
                                                                const std::u16string& aName);

// Installs the stored-routine loader of the resolvers (unit start-up) and
// takes it out again.
void zdSqlRoutinesStartup();
void zdSqlRoutinesShutdown();
