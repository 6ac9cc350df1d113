// The execution context every executing statement receives: the database
// proxy, the statement's fixed "now", the local variables with their
// values, the stack of execution scopes that drives blocks and loops, the
// row counters and the hooks through which SQL filters and CHECK
// constraints read a record's fields. Part of the unit zdsqlBase.
//
// What it keeps true, and why:
// - Every context defines, besides the declared locals, the two internal
//   locals "$SQL$NO_HASH_JOIN" and "$SQL$NO_MERGE_JOIN" (read by the join
//   planner); their definitions belong to the context, the declared ones to
//   their DECLARE statements.
// - Local names are found regardless of letter case.
// - Every scope operation that moves execution advances the context's
//   generation from one process-wide counter, so that a cached derived
//   value can tell it may be stale. The counter is unsigned and wraps
//   (a generation is compared for equality only).
// - BREAK, CONTINUE and RETURN without a fitting scope break the scopes
//   they pass, then raise: no block goes on running after them.
// - The statement has one working-memory budget: the buffer manager's
//   available memory, taken once per statement (on first need), never
//   below 64 MB. The available memory itself is sampled at most every
//   kzdSqlRamSampleMs per buffer manager (zdSqlAvailableRamSample): reading
//   it costs more than a small query's whole run. Every in-memory
//   structure of query evaluation (DISTINCT sets, the values of MED and
//   STD, LIST texts) reserves its bytes against it and moves into a
//   temporary table of the statement's database when a reservation is
//   refused, so one statement cannot exhaust the process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllList.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/core/zdsqlProxies_VariantList.h"

class TzdSqlParmDef;

enum TzdSqlTriggerAction : uint8_t { taNone, taInserting, taUpdating, taDeleting };
enum TzdSqlExecScopeType : uint8_t { estMainBlock, estBlock, estLoop };

// The names of the context's own locals.
inline constexpr char16_t kzdSqlNoHashJoinLocal[] = u"$SQL$NO_HASH_JOIN";
inline constexpr char16_t kzdSqlNoMergeJoinLocal[] = u"$SQL$NO_MERGE_JOIN";

// The next value of the process-wide generation counter.
uint32_t zdSqlNextGeneration();

// One level of block or loop execution: the index of the current statement
// (PC) and the number of statements (EndPC).
class TzdSqlExecScope : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlExecScope)
  explicit TzdSqlExecScope(TzdSqlExecScopeType aScopeType) : FScopeType(aScopeType) {}

  int32_t GetPC() const { return FPC; }
  int32_t GetEndPC() const { return FEndPC; }
  void SetEndPC(int32_t aEndPC) { FEndPC = aEndPC; }
  TzdSqlExecScopeType GetScopeType() const { return FScopeType; }
  bool GetBreakCalled() const { return FBreakCalled; }
  // PC + 1; true while below EndPC.
  bool Next();
  bool Done() const { return FPC >= FEndPC; }
  void Break();
  // Loops only ("Continue is not allowed here"): PC := EndPC, the loop runs
  // its next round.
  void Continue();

 private:
  int32_t FPC = -1;
  int32_t FEndPC = -1;
  TzdSqlExecScopeType FScopeType = estMainBlock;
  bool FBreakCalled = false;
};

// Resolves a column name that no table provides (SQL filters, CHECK
// constraints): a field index or a negative value, with the field's type,
// size, decimals and locale.
using TzdSqlExternalColumnResolver =
    std::function<int32_t(const std::u16string& aName, TzdFieldType& aType, int32_t& aSize, int32_t& aDecimals,
                          TzdLocaleDescriptor*& aLocale)>;
// Reads the value of a field found by the resolver.
using TzdSqlExternalColumnGetter = std::function<TzdVariant(int32_t aFieldIndex)>;

class TzdSqlContext : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlContext)
  TzdSqlContext(TzdSqlDatabaseProxy* aDatabase, double aStartDateTime,
                TzdLocaleDescriptor* aDefaultStringLiteralLocale);
  ~TzdSqlContext() override;

  TzdSqlDatabaseProxy* GetDatabaseProxy() const { return FDataBase; }
  TzdLocaleDescriptor* GetDefaultStringLiteralLocale() const { return FDefaultStringLiteralLocale; }
  double GetStartDateTime() const { return FStartDateTime; }
  // StartDateTime := now.
  void UpdateTime();

  // --- locals ----------------------------------------------------------------
  // The listed locals (name -> TzdSqlParmDef) and the two internal ones,
  // each set to the default of its declaration.
  void DefineLocals(const TzdFastStringListIC& aList);
  // Every local back to the default of its declaration, without a locale.
  void ResetLocals();
  // Makes the context ready for another run of the same routine without
  // making anything: aDatabase, aStartDateTime and aLocale as a new context
  // would take them, the locals DefineLocals listed back to their defaults,
  // no scope, the run's state and counters cleared, and a new generation,
  // so that nothing cached against an earlier run is taken for this one.
  void ResetForCall(TzdSqlDatabaseProxy* aDatabase, double aStartDateTime,
                    TzdLocaleDescriptor* aDefaultStringLiteralLocale);
  // The same as SetValue, by the index LookUpLocalIndex gave.
  void SetValueAt(int32_t aIndex, const TzdVariant& aValue, TzdLocaleDescriptor* aLocale);
  TzdVariant GetValueAt(int32_t aIndex);
  // The address of the value (and the definition), nil when not defined.
  TzdVariant* LookUpLocal(const std::u16string& aVarName, TzdSqlParmDef*& aLocalDef);
  int32_t LookUpLocalIndex(const std::u16string& aVarName);
  TzdLocaleDescriptor* LookUpLocalLocaleDesc(const std::u16string& aVarName);
  // "Error in TzdSqlContext.GetValue - local variable %s not found".
  TzdVariant GetValue(const std::u16string& aVarName);
  // NULL when not defined.
  TzdVariant TryGetValue(const std::u16string& aVarName);
  // "Error in TzdSqlContext.SetValue - local variable %s not found".
  void SetValue(const std::u16string& aVarName, const TzdVariant& aValue, TzdLocaleDescriptor* aLocale);
  void SetToDefault(const std::u16string& aVarName);

  // --- execution scopes ----------------------------------------------------
  // Takes aScope over.
  void PushExecScope(TzdSqlExecScope* aScope);
  void PopExecScope();
  int32_t GetScopeCount() const { return static_cast<int32_t>(FExecScopes.size()); }
  TzdSqlExecScope* GetScope(int32_t aIndex) const { return FExecScopes.at(static_cast<size_t>(aIndex)).get(); }
  // These work on the innermost scope (an assertion without one).
  bool Next();
  bool Done();
  int32_t PC();
  void SetEndPC(int32_t aEndPC);
  bool BreakCalled();
  // "BREAK may not appear outside loops", "CONTINUE ...", "RETURN ..."
  // when no fitting scope exists (the scopes passed are broken first).
  void Break();
  void Continue();
  void Return();
  // Generation := the next value of the process-wide counter.
  void IncGeneration() { Generation = zdSqlNextGeneration(); }

  // --- working memory -----------------------------------------------------------
  // The statement's budget in bytes (see the head of the file); tests and
  // callers may set a lower one.
  int64_t GetWorkMemBudget();
  void SetWorkMemBudget(int64_t aBytes) { FWorkMemBudget = aBytes; }
  int64_t GetWorkMemUsed() const { return FWorkMemUsed; }
  // Reserves aBytes when they fit the budget: false (nothing reserved)
  // otherwise.
  bool ReserveWorkMem(int64_t aBytes);
  void ReleaseWorkMem(int64_t aBytes);

  // --- state read and written by the statements ---------------------------
  uint32_t GetExceptionErrorCode() const { return FExceptionErrorCode; }
  void SetExceptionErrorCode(uint32_t aCode) { FExceptionErrorCode = aCode; }
  const std::u16string& GetExceptionMessage() const { return FExceptionMessage; }
  void SetExceptionMessage(const std::u16string& aText) { FExceptionMessage = aText; }
  TzdSqlTriggerAction GetTriggerAction() const { return FTriggerAction; }
  void SetTriggerAction(TzdSqlTriggerAction aAction) { FTriggerAction = aAction; }
  int64_t GetRowsAffected() const { return FRowsAffected; }
  void SetRowsAffected(int64_t aValue) { FRowsAffected = aValue; }
  int64_t GetRowsRead() const { return FRowsRead; }
  void SetRowsRead(int64_t aValue) { FRowsRead = aValue; }
  bool GetIsSqlFilter() const { return FIsSqlFilter; }
  void SetIsSqlFilter(bool aValue) { FIsSqlFilter = aValue; }
  const TzdSqlExternalColumnResolver& GetExternalColumnResolver() const { return FExternalColumnResolver; }
  void SetExternalColumnResolver(TzdSqlExternalColumnResolver aResolver) {
    FExternalColumnResolver = std::move(aResolver);
  }
  const TzdSqlExternalColumnGetter& GetExternalColumnGetter() const { return FExternalColumnGetter; }
  void SetExternalColumnGetter(TzdSqlExternalColumnGetter aGetter) { FExternalColumnGetter = std::move(aGetter); }

  bool AllowNull = false;
  const uint8_t* fIteratorValues = nullptr;
  void* fIteratorData = nullptr;
  std::vector<TzdSqlNode*>* GlobalFilters = nullptr;
  int32_t FetchStatus = -1;
  bool ExecDirect = false;
  bool PadValues = true;
  uint32_t Generation = 0;
  int64_t RecordsRead = 0;

 private:
  TzdSqlExecScope* Innermost();
  // The definition of a listed local (nil for a name without one).
  TzdSqlParmDef* LocalDef(int32_t aIndex) const;
  void SetToDefaultAt(int32_t aIndex);

  TzdSqlDatabaseProxy* FDataBase = nullptr;
  TzdVariantListRef FLocalValues;
  std::unique_ptr<TzdFastStringListIC> FLocals;
  std::vector<std::unique_ptr<TzdSqlParmDef, TzdFreeDeleter>> FInternalLocals;
  uint32_t FExceptionErrorCode = 0;
  std::u16string FExceptionMessage;
  std::vector<std::unique_ptr<TzdSqlExecScope, TzdFreeDeleter>> FExecScopes;
  TzdSqlExternalColumnResolver FExternalColumnResolver;
  TzdSqlExternalColumnGetter FExternalColumnGetter;
  TzdSqlTriggerAction FTriggerAction = taNone;
  double FStartDateTime = 0;
  int64_t FRowsAffected = 0;
  int64_t FRowsRead = 0;
  bool FIsSqlFilter = false;
  TzdLocaleDescriptor* FDefaultStringLiteralLocale = nullptr;
  int64_t FWorkMemBudget = -1;  // -1: not taken yet
  int64_t FWorkMemUsed = 0;
};

// The floor of the working-memory budget (64 MB).
inline constexpr int64_t kzdSqlMinWorkMemBudget = int64_t(64) << 20;

// How long a sample of the available memory serves (milliseconds).
inline constexpr uint64_t kzdSqlRamSampleMs = 100;

// The last sample of the available memory taken for aSource: kept while it
// is younger than kzdSqlRamSampleMs at aNowMs, else aRead() is called again.
// Another source (another buffer manager) always reads. Thread-safe.
int64_t zdSqlAvailableRamSample(const void* aSource, uint64_t aNowMs, const std::function<int64_t()>& aRead);

// Lets a NULL literal be typed for the life of the scope (it types as
// Boolean) and puts the context's flag back on every path. Callers whose
// operand may be a bare NULL (SUBSTRING(NULL FROM 1), NULLIF(NULL, NULL),
// a function typed after its argument, RETURN's value) type it inside one.
// A null context is accepted and left alone.
class TzdSqlAllowNullScope {
 public:
  explicit TzdSqlAllowNullScope(TzdSqlContext* aContext) : FContext(aContext) {
    if (FContext == nullptr) return;
    FOld = FContext->AllowNull;
    FContext->AllowNull = true;
  }
  ~TzdSqlAllowNullScope() {
    if (FContext != nullptr) FContext->AllowNull = FOld;
  }
  TzdSqlAllowNullScope(const TzdSqlAllowNullScope&) = delete;
  TzdSqlAllowNullScope& operator=(const TzdSqlAllowNullScope&) = delete;

 private:
  TzdSqlContext* FContext;
  bool FOld = false;
};

// Pushes a scope for a statement block's run and pops it on every path.
class TzdSqlExecScopeGuard {
 public:
  TzdSqlExecScopeGuard(TzdSqlContext* aContext, TzdSqlExecScopeType aType);
  ~TzdSqlExecScopeGuard();
  TzdSqlExecScopeGuard(const TzdSqlExecScopeGuard&) = delete;
  TzdSqlExecScopeGuard& operator=(const TzdSqlExecScopeGuard&) = delete;

 private:
  TzdSqlContext* sgContext;
};
