// The execution context and its scopes; what they keep true is stated at
// the head of zdsqlBase_Context.h.
#include "engine/sql/core/zdsqlBase_Context.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <mutex>

#include "engine/base/zdllComponent.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/storage/pager/zdsrBufferManager_Cache.h"
#include "engine/sql/expressions/zdsqlCondExp_Literals.h"
#include "engine/sql/expressions/zdsqlFunctions.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"
#include "platform/os/zdosThread.h"

namespace {

// Holds the state of a running SQL routine: its locals, its stack of execution scopes and its
// account of working memory. DefineLocals builds a sorted name list and a value list that share
// one index, and the lookups by name go through that index. Break, Continue and Return do not
// remove scopes; they move program counters to the end, and TzdSqlExecScopeGuard pops each scope
// when its block is left. ResetForCall readies the same context for another run, keeping the
// definitions of the locals.
constexpr const char16_t* kUnit = u"zdsqlBase";

std::atomic<uint32_t> gGeneration{0};

// The context's own locals: definitions without fields of their own.
class TzdSqlParmDefInternal : public TzdSqlParmDef {
 public:
  ZD_CLASS_NAME(TzdSqlParmDefInternal)
  explicit TzdSqlParmDefInternal(const std::u16string& aName)
      : TzdSqlParmDef(aName, zdtInt32, 0, 0, u"", 0, u"", 0, pmInOut, dtNull, nullptr) {}
};

// The default of a local's declaration (Empty for the current user, whose
// value is the caller's to give, and for a name without a definition).
TzdVariant DefaultOf(const TzdSqlParmDef* aDef, double aStartDateTime, TzdSqlContext* aContext) {
  // Date and time defaults come from the one start time, so locals reset together agree. A start
  // of 45000.75 gives 45000 as date, 0.75 as time and 45000.75 as both.
  if (aDef == nullptr) return TzdVariant();
  switch (aDef->GetDefaultType()) {
    case dtNull:
    case dtEmpty:
      return TzdVariant::Null();
    case dtLiteral:
      return aDef->GetDefaultValue() != nullptr ? aDef->GetDefaultValue()->GetValue(aContext) : TzdVariant::Null();
    case dtDate:
      return TzdVariant::Date(std::trunc(aStartDateTime));
    case dtTime:
      return TzdVariant::Date(aStartDateTime - std::trunc(aStartDateTime));
    case dtDateTime:
      return TzdVariant::Date(aStartDateTime);
    case dtNewGuid:
      return TzdVariant::OleStr(zdSqlNewGuidText());
    case dtCurrentUser:
      break;
  }
  return TzdVariant();
}

}  // namespace

// fetch_add returns the old value, hence the + 1: the first caller gets 1. Relaxed order is enough
// because only distinct numbers are needed, not an order among other memory accesses.
uint32_t zdSqlNextGeneration() { return gGeneration.fetch_add(1, std::memory_order_relaxed) + 1; }

// ---------------------------------------------------------------------------
// TzdSqlExecScope

bool TzdSqlExecScope::Next() {
  // The counter moves before the test: with an end of 3, a call at 1 moves to 2 and returns true,
  // the next moves to 3 and returns false.
  ++FPC;
  return FPC < FEndPC;
}

void TzdSqlExecScope::Break() {
  // Break and Continue both move to the end; only Break sets the flag, which is how the two can be
  // told apart afterwards.
  FPC = FEndPC;
  FBreakCalled = true;
}

void TzdSqlExecScope::Continue() {
  if (FScopeType != estLoop) throw EzdInternalSQLException(u"Continue is not allowed here");
  FPC = FEndPC;
}

// ---------------------------------------------------------------------------
// TzdSqlContext

TzdSqlContext::TzdSqlContext(TzdSqlDatabaseProxy* aDatabase, double aStartDateTime,
                             TzdLocaleDescriptor* aDefaultStringLiteralLocale)
    : FDataBase(aDatabase), FStartDateTime(aStartDateTime), FDefaultStringLiteralLocale(aDefaultStringLiteralLocale) {}

TzdSqlContext::~TzdSqlContext() = default;

// Moves the time that later date and time defaults are taken from; locals already set keep their
// values.
void TzdSqlContext::UpdateTime() { FStartDateTime = zdNow(); }

// ---------------------------------------------------------------------------
// Working memory

int64_t zdSqlAvailableRamSample(const void* aSource, uint64_t aNowMs, const std::function<int64_t()>& aRead) {
  // One sample serves the whole process, so these statics are touched only under the lock. A call
  // with another source replaces the sample instead of adding a second one.
  static std::mutex lock;
  static const void* source = nullptr;
  static uint64_t takenMs = 0;
  static int64_t bytes = 0;
  {
    std::lock_guard<std::mutex> guard(lock);
    // A sample exactly kzdSqlRamSampleMs old is read again, and so is one taken later than aNowMs.
    if (source == aSource && aNowMs >= takenMs && aNowMs - takenMs < kzdSqlRamSampleMs) return bytes;
  }
  // Read outside the lock: the read takes the buffer manager's own lock.
  const int64_t read = aRead();
  // Several threads may have read at the same time; the last to get here leaves its sample, and
  // each returns the value it read itself.
  std::lock_guard<std::mutex> guard(lock);
  source = aSource;
  takenMs = aNowMs;
  bytes = read;
  return read;
}

int64_t TzdSqlContext::GetWorkMemBudget() {
  // A negative budget means not taken yet. Once taken it stays the same until ResetForCall sets it
  // back to -1.
  if (FWorkMemBudget < 0) {
    int64_t available = 0;
    auto* database = FDataBase != nullptr ? dynamic_cast<TzdServerDatabase*>(FDataBase->GetServerDatabase()) : nullptr;
    if (database != nullptr && database->GetEngine() != nullptr && database->GetEngine()->GetBufferManager() != nullptr) {
      TzdBufferManager* manager = database->GetEngine()->GetBufferManager();
      available = zdSqlAvailableRamSample(manager, zdosTickCount64(), [manager] { return manager->GetAvailableRAM(); });
    }
    // The minimum also applies when there is no server database, engine or buffer manager, where
    // available stays 0.
    FWorkMemBudget = std::max(available, kzdSqlMinWorkMemBudget);
  }
  return FWorkMemBudget;
}

bool TzdSqlContext::ReserveWorkMem(int64_t aBytes) {
  // A refused request counts nothing, so it needs no release. The budget may be filled exactly:
  // with 100 allowed and 60 used, 40 fits and 41 does not.
  if (FWorkMemUsed + aBytes > GetWorkMemBudget()) return false;
  FWorkMemUsed += aBytes;
  return true;
}

// The count stops at zero, so releasing more than was reserved does not enlarge the budget.
void TzdSqlContext::ReleaseWorkMem(int64_t aBytes) { FWorkMemUsed = std::max<int64_t>(0, FWorkMemUsed - aBytes); }

TzdSqlParmDef* TzdSqlContext::LocalDef(int32_t aIndex) const {
  // The cast is unchecked: the objects in the list given to DefineLocals must be TzdSqlParmDef
  // instances.
  return static_cast<TzdSqlParmDef*>(FLocals->GetObject(aIndex));
}

void TzdSqlContext::DefineLocals(const TzdFastStringListIC& aList) {
  // The internal definitions belong to the context: made once, kept when
  // the locals are defined again.
  if (FInternalLocals.empty()) {
    for (const char16_t* name : {kzdSqlNoHashJoinLocal, kzdSqlNoMergeJoinLocal})
      FInternalLocals.emplace_back(zdCreate<TzdSqlParmDefInternal>(name));
  }
  FLocals = std::make_unique<TzdFastStringListIC>(TzdFastStringListIC::CreateSorted(TzdDuplicates::dupAccept));
  for (int i = 0; i < aList.Count(); ++i) FLocals->AddObject(aList.Get(i), aList.GetObject(i));
  for (const auto& internal : FInternalLocals) FLocals->AddObject(internal->GetNameStr(), internal.get());
  // The value list is made only once the names are complete: the name list is sorted, so a later
  // insertion would shift indexes and pair values with the wrong names.
  FLocalValues = zdCreateVariantList(FLocals->Count());
  ResetLocals();
}

void TzdSqlContext::ResetLocals() {
  // ResetForCall may come before any locals are defined; there is nothing to reset then.
  if (!FLocals) return;
  const int32_t count = FLocals->Count();
  for (int32_t i = 0; i < count; ++i) SetToDefaultAt(i);
}

void TzdSqlContext::ResetForCall(TzdSqlDatabaseProxy* aDatabase, double aStartDateTime,
                                 TzdLocaleDescriptor* aDefaultStringLiteralLocale) {
  FDataBase = aDatabase;
  FStartDateTime = aStartDateTime;
  FDefaultStringLiteralLocale = aDefaultStringLiteralLocale;
  // Destroys any scopes still on the stack. No TzdSqlExecScopeGuard may be alive at this point, as
  // its destructor would find no scope to pop.
  FExecScopes.clear();
  FExceptionErrorCode = 0;
  FExceptionMessage.clear();
  FTriggerAction = taNone;
  FRowsAffected = 0;
  FRowsRead = 0;
  FIsSqlFilter = false;
  FExternalColumnResolver = nullptr;
  FExternalColumnGetter = nullptr;
  AllowNull = false;
  fIteratorValues = nullptr;
  fIteratorData = nullptr;
  GlobalFilters = nullptr;
  FetchStatus = -1;
  ExecDirect = false;
  PadValues = true;
  RecordsRead = 0;
  // The working memory still held by the routine's nodes stays counted;
  // the budget is taken again for the new run.
  FWorkMemBudget = -1;
  IncGeneration();
  // This comes after the new start time and database are stored, because the defaults are computed
  // from the context.
  ResetLocals();
}

void TzdSqlContext::SetValueAt(int32_t aIndex, const TzdVariant& aValue, TzdLocaleDescriptor* aLocale) {
  // Access by index checks the range only by assertion; LookUpLocalIndex supplies a valid index,
  // or -1, which must not be passed on.
  zdAssert(FLocals && aIndex >= 0 && aIndex < FLocals->Count(), kUnit);
  FLocalValues->SetValue(aIndex, aValue, aLocale);
}

TzdVariant TzdSqlContext::GetValueAt(int32_t aIndex) {
  zdAssert(FLocals && aIndex >= 0 && aIndex < FLocals->Count(), kUnit);
  return FLocalValues->GetValueFast(aIndex);
}

int32_t TzdSqlContext::LookUpLocalIndex(const std::u16string& aVarName) {
  // A context without locals answers like an unknown name.
  if (!FLocals) return -1;
  int index = 0;
  return FLocals->Find(aVarName, index) ? index : -1;
}

// aLocalDef is written only when the name is found, so callers set it to null first. The returned
// pointer leads into the current value list and must not be kept across DefineLocals, which
// replaces that list.
TzdVariant* TzdSqlContext::LookUpLocal(const std::u16string& aVarName, TzdSqlParmDef*& aLocalDef) {
  const int32_t index = LookUpLocalIndex(aVarName);
  if (index < 0) return nullptr;
  aLocalDef = LocalDef(index);
  return FLocalValues->GetValuePtr(index);
}

TzdLocaleDescriptor* TzdSqlContext::LookUpLocalLocaleDesc(const std::u16string& aVarName) {
  const int32_t index = LookUpLocalIndex(aVarName);
  return index < 0 ? nullptr : FLocalValues->GetLocale(index);
}

TzdVariant TzdSqlContext::GetValue(const std::u16string& aVarName) {
  const int32_t index = LookUpLocalIndex(aVarName);
  if (index < 0) {
    throw EzdInternalSQLException(u"Error in TzdSqlContext.GetValue - local variable %s not found", {aVarName});
  }
  return FLocalValues->GetValueFast(index);
}

TzdVariant TzdSqlContext::TryGetValue(const std::u16string& aVarName) {
  const int32_t index = LookUpLocalIndex(aVarName);
  // Unlike GetValue this does not throw, so a Null result may mean a missing local or one that
  // holds Null.
  return index < 0 ? TzdVariant::Null() : FLocalValues->GetValueFast(index);
}

void TzdSqlContext::SetValue(const std::u16string& aVarName, const TzdVariant& aValue, TzdLocaleDescriptor* aLocale) {
  const int32_t index = LookUpLocalIndex(aVarName);
  if (index < 0) {
    throw EzdInternalSQLException(u"Error in TzdSqlContext.SetValue - local variable %s not found", {aVarName});
  }
  FLocalValues->SetValue(index, aValue, aLocale);
}

void TzdSqlContext::SetToDefault(const std::u16string& aVarName) {
  const int32_t index = LookUpLocalIndex(aVarName);
  if (index < 0) {
    throw EzdInternalSQLException(u"Error in TzdSqlContext.SetValue - local variable %s not found", {aVarName});
  }
  // The value keeps its locale; the old value goes before the default is
  // read.
  TzdLocaleDescriptor* locale = FLocalValues->GetLocale(index);
  FLocalValues->SetValue(index, TzdVariant(), locale);
  SetToDefaultAt(index);
  // SetToDefaultAt stores without a locale, so the default is stored a second time with the one
  // saved above.
  if (locale != nullptr) FLocalValues->SetValue(index, FLocalValues->GetValueFast(index), locale);
}

// The default of the local's declaration, without a locale.
void TzdSqlContext::SetToDefaultAt(int32_t aIndex) {
  FLocalValues->SetValue(aIndex, DefaultOf(LocalDef(aIndex), FStartDateTime, this), nullptr);
}

// ---------------------------------------------------------------------------
// Scopes

void TzdSqlContext::PushExecScope(TzdSqlExecScope* aScope) {
  // The stack takes ownership: PopExecScope destroys the scope, and pointers to it end there.
  FExecScopes.emplace_back(aScope);
  IncGeneration();
}

void TzdSqlContext::PopExecScope() {
  zdAssert(!FExecScopes.empty(), kUnit);
  FExecScopes.pop_back();
  IncGeneration();
}

TzdSqlExecScope* TzdSqlContext::Innermost() {
  // Next, Done, PC, SetEndPC and BreakCalled all come through here, so they need at least one
  // pushed scope.
  zdAssert(!FExecScopes.empty(), kUnit);
  return FExecScopes.back().get();
}

bool TzdSqlContext::Next() {
  IncGeneration();
  return Innermost()->Next();
}

bool TzdSqlContext::Done() {
  IncGeneration();
  return Innermost()->Done();
}

int32_t TzdSqlContext::PC() { return Innermost()->GetPC(); }

void TzdSqlContext::SetEndPC(int32_t aEndPC) { Innermost()->SetEndPC(aEndPC); }

bool TzdSqlContext::BreakCalled() { return Innermost()->GetBreakCalled(); }

void TzdSqlContext::Break() {
  IncGeneration();
  // Every scope from the innermost up to the nearest loop is ended: two blocks inside a loop make
  // three scopes. Without a loop all scopes have been ended by the time the exception is thrown.
  for (size_t i = FExecScopes.size(); i > 0; --i) {
    TzdSqlExecScope* scope = FExecScopes[i - 1].get();
    scope->Break();
    if (scope->GetScopeType() == estLoop) return;
  }
  throw EzdInternalSQLException(u"BREAK may not appear outside loops");
}

void TzdSqlContext::Continue() {
  IncGeneration();
  for (size_t i = FExecScopes.size(); i > 0; --i) {
    TzdSqlExecScope* scope = FExecScopes[i - 1].get();
    // Blocks inside the loop are broken, but the loop itself only moves to its end with its break
    // flag untouched, so it can still start another round.
    if (scope->GetScopeType() == estLoop) {
      scope->Continue();
      return;
    }
    scope->Break();
  }
  throw EzdInternalSQLException(u"CONTINUE may not appear outside loops");
}

void TzdSqlContext::Return() {
  IncGeneration();
  for (size_t i = FExecScopes.size(); i > 0; --i) {
    TzdSqlExecScope* scope = FExecScopes[i - 1].get();
    scope->Break();
    // Loops on the way are ended like blocks; the walk stops at the nearest main block, so scopes
    // outside it keep running.
    if (scope->GetScopeType() == estMainBlock) return;
  }
  throw EzdInternalSQLException(u"RETURN may not appear outside loops");
}

// ---------------------------------------------------------------------------
// TzdSqlExecScopeGuard

TzdSqlExecScopeGuard::TzdSqlExecScopeGuard(TzdSqlContext* aContext, TzdSqlExecScopeType aType) : sgContext(aContext) {
  sgContext->PushExecScope(zdCreate<TzdSqlExecScope>(aType));
}

// Pops on an exception as well. It removes whatever scope is innermost, so guards must end in the
// reverse order of their creation.
TzdSqlExecScopeGuard::~TzdSqlExecScopeGuard() { sgContext->PopExecScope(); }
