// Running stored functions: the scalar call, the CALL form, and the
// callable node through which a column or function reference calls a
// stored function. See zdsqlPSM_Routine.h.
#include <cinttypes>
#include <cstdio>

#include "engine/base/zdllException.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlFunctionOrganizer.h"
#include "engine/sql/expressions/zdsqlPSM_AbstractFunc.h"
#include "engine/sql/query/zdsqlTableExp_TableRef.h"
#include "engine/sql/statements/zdsqlPSM_Routine.h"

namespace {

// Stops a call before the body is touched. The three call forms test IsExternal() right after the
// depth guard, so the code after that test can rely on a block, an expression or a query being
// there.
[[noreturn]] void RefuseExternal() {
  throw EzdSqlPSMException(std::u16string_view(u"External routines are not supported"));
}

// Stores the argument values into the parameters' locals: true when one of
// them is NULL.
bool StoreArguments(TzdSqlRoutineCallContext& aContext, IzdVariantList* aArgs) {
  // Goes through the whole list even after a NULL is found, because a function that is called on
  // NULL input still needs its later arguments. Whether a NULL ends the call is left to the
  // caller.
  bool anyNull = false;
  if (aArgs == nullptr) return false;
  // The shorter list sets the bound: with three parameters and two arguments, two values are
  // stored and the third parameter keeps the default the context gave it.
  const int32_t count = std::min<int32_t>(aContext.ParamCount(), aArgs->GetCount());
  TzdVariant value;
  for (int32_t i = 0; i < count; ++i) {
    // Starts at null for each argument, so a locale never carries over from the one before.
    // StoreParam falls back to the parameter's own locale when this stays null.
    TzdLocaleDescriptor* locale = nullptr;
    aArgs->GetValue(i, locale, value);
    anyNull = anyNull || value.IsNull();
    aContext.StoreParam(i, value, locale);
  }
  return anyNull;
}

// The text that stands for the cursor of a query-bodied scalar function:
// an ordinal of this process, never an address.
std::u16string EncapsulatedCursorText() {
  // Shared by all threads, hence atomic. fetch_add gives the value before the increment, so the
  // first text ends in 00000001. Relaxed order is enough, since only the number has to differ and
  // no other data depends on it.
  static std::atomic<uint32_t> next{0};
  char digits[16];
  // Eight hex digits hold any 32-bit value, so the text has a fixed length: 22 characters of
  // prefix and 8 digits make the 30 of kCursorTextSize.
  std::snprintf(digits, sizeof(digits), "%08" PRIX32, next.fetch_add(1, std::memory_order_relaxed) + 1);
  std::u16string text = u"$$ENCAPSULATED$$CURSOR";
  for (const char* c = digits; *c != '\0'; ++c) text += char16_t(*c);
  return text;
}

// Runs a statement in aContext, frees the cursor it produced, and raises
// a non-zero result as the database error it is.
void RunDiscarding(TzdSqlRootNode* aStatement, TzdSqlContext* aContext) {
  bool live = false;
  TzdAbstractCursor* cursor = nullptr;
  int64_t read = 0;
  int64_t affected = 0;
  uint32_t code = 0;
  try {
    code = aStatement->Execute(aContext, live, cursor, read, affected);
  } catch (...) {
    // Execute may have set the cursor before it threw, and nobody else knows of it at this point.
    if (cursor != nullptr) zdFreeAndNil(cursor);
    throw;
  }
  // Freed before the code is looked at, so that the throw on the next line does not leak it.
  if (cursor != nullptr) zdFreeAndNil(cursor);
  if (code != 0) throw EzdSqlDatabaseProxyException(code);
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlCREATEFUNC: the calls

TzdVariant TzdSqlCREATEFUNC::CallScalar(TzdSqlContext* aCaller, IzdVariantList* aArgs) {
  // Declared first and so destroyed last: the context is given back and the default database
  // restored while this call still counts as a level.
  TzdSqlRoutineDepthGuard depth;
  if (IsExternal()) RefuseExternal();
  TzdSqlUseGuard use(this);
  // The function's own database wins. The caller's is used only when the function has none.
  TzdSqlDatabaseProxy* database = GetDatabase() != nullptr ? GetDatabase() : aCaller->GetDatabaseProxy();
  TzdSqlDefaultDatabaseKeeper keeper(database);
  // Built on the first call and kept until Clear(), so later calls skip the walk over parameters
  // and DECLAREs. The context holds a reference to it and must not outlive it.
  if (!FLocals) FLocals = zdSqlBuildRoutineLocals(FParams, FBlock.get(), &FReturnType);
  TzdSqlRoutineCallContext context(aCaller, database, nullptr, *FLocals);
  const bool anyNull = StoreArguments(context, aArgs);
  // RETURNS NULL ON NULL INPUT: the body does not run at all, so it has no side effects either.
  if (anyNull && FCharacteristics.NullBehavior == nbNullOnNull) return TzdVariant::Null();
  if (FBlock) {
    TzdSqlExecScopeGuard scope(context.get(), estMainBlock);
    // The block may have run before in another context, as happens when the function calls itself.
    // Bindings left from that run must go before it runs in this one.
    FBlock->Unbind();
    RunDiscarding(FBlock.get(), context.get());
    // The value comes back through the local that zdSqlBuildRoutineLocals adds for FReturnType,
    // not through the result code, which RunDiscarding takes for an error. It has to be read while
    // the context is still alive.
    return context->TryGetValue(kzdSqlResultLocal);
  }
  if (FValueExp) {
    TzdVariant result;
    FValueExp->GetValue(context.get(), result);
    return result;
  }
  // A query body runs in the function's own context, where its parameters
  // are; the cursor it makes is closed when the call ends.
  FSelect->Unbind();
  // The query is executed, so its errors reach the caller, but its rows are dropped. As a value
  // the call gives only a text that stands for the cursor.
  RunDiscarding(FSelect.get(), context.get());
  return TzdVariant::UString(EncapsulatedCursorText());
}

// The CALL form. Unlike CallScalar it hands the cursor, the live flag and the counts of the body
// to the caller, and the return code is the body's own.
uint32_t TzdSqlCREATEFUNC::ExecuteBody(TzdSqlContext* aCaller, IzdVariantList* aArgs, bool& aLiveResult,
                                       TzdAbstractCursor*& aCursor, int64_t& aRecordsRead, int64_t& aRowsAffected) {
  TzdSqlRoutineDepthGuard depth;
  if (IsExternal()) RefuseExternal();
  TzdSqlUseGuard use(this);
  TzdSqlDatabaseProxy* database = GetDatabase() != nullptr ? GetDatabase() : aCaller->GetDatabaseProxy();
  TzdSqlDefaultDatabaseKeeper keeper(database);
  if (!FLocals) FLocals = zdSqlBuildRoutineLocals(FParams, FBlock.get(), &FReturnType);
  TzdSqlRoutineCallContext context(aCaller, database, nullptr, *FLocals);
  const bool anyNull = StoreArguments(context, aArgs);
  if (anyNull && FCharacteristics.NullBehavior == nbNullOnNull) {
    // The skipped call must look like one without a result set, so a cursor the caller passed in
    // is freed and set to nil.
    if (aCursor != nullptr) zdFreeAndNil(aCursor);
    aLiveResult = false;
    return 0;
  }
  if (FBlock) {
    TzdSqlExecScopeGuard scope(context.get(), estMainBlock);
    return FBlock->Execute(context.get(), aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  }
  if (FValueExp) {
    TzdVariant value;
    FValueExp->GetValue(context.get(), value);
    // The value of the expression becomes the result code: NULL gives 0, and a negative value
    // wraps to 32 bits, so -1 comes back as 4294967295.
    return value.IsNull() ? 0 : uint32_t(value.AsInt64());
  }
  aLiveResult = false;
  return FSelect->Execute(context.get(), aLiveResult, aCursor, aRecordsRead, aRowsAffected);
}

// Runs the function for a FROM list and wraps its cursor in a read-only table that carries the
// function's name. A single-expression body has no rows to give and is refused before anything is
// set up.
TzdSqlTableProxy* TzdSqlCREATEFUNC::GetResultTable(TzdSqlContext* aCaller, IzdVariantList* aArgs,
                                                   TzdObject* aOwner) {
  TzdSqlRoutineDepthGuard depth;
  if (IsExternal()) RefuseExternal();
  if (FValueExp) throw EzdInternalSQLException(std::u16string_view(u"Invalid function call"));
  TzdSqlUseGuard use(this);
  TzdSqlDatabaseProxy* database = GetDatabase() != nullptr ? GetDatabase() : aCaller->GetDatabaseProxy();
  TzdSqlDefaultDatabaseKeeper keeper(database);
  if (!FLocals) FLocals = zdSqlBuildRoutineLocals(FParams, FBlock.get(), &FReturnType);
  TzdSqlRoutineCallContext context(aCaller, database, nullptr, *FLocals);
  StoreArguments(context, aArgs);
  bool live = false;
  TzdAbstractCursor* cursor = nullptr;
  int64_t read = 0;
  int64_t affected = 0;
  uint32_t code = 0;
  try {
    if (FBlock) {
      TzdSqlExecScopeGuard scope(context.get(), estMainBlock);
      code = FBlock->Execute(context.get(), live, cursor, read, affected);
    } else {
      FSelect->Unbind();
      code = FSelect->Execute(context.get(), live, cursor, read, affected);
    }
  } catch (...) {
    if (cursor != nullptr) zdFreeAndNil(cursor);
    throw;
  }
  // The cast gives null both for no cursor and for a cursor of another kind, so the one test below
  // covers both.
  auto* sqlCursor = dynamic_cast<TzdSqlAbstractCursor*>(cursor);
  if (code != 0 || sqlCursor == nullptr) {
    // The cursor is released first, since both ways out of this branch throw. A non-zero code is
    // reported in preference to the missing table, because it is the more exact cause.
    if (cursor != nullptr) zdFreeAndNil(cursor);
    if (code != 0) throw EzdSqlDatabaseProxyException(code);
    // A body that ended without returning a query has no table to give.
    throw EzdSqlPSMException(u"Function %s returned no table", {FuncNameStr()});
  }
  return zdCreate<TzdSqlTableProxy>(aOwner, database, sqlCursor, FuncNameStr(), u"", somReadOnly, false);
}

// ---------------------------------------------------------------------------
// The callable node of a stored function

namespace {

// What a reference calls: a loaded copy of the stored function (owned),
// with the parameter definitions the reference checks its arguments
// against.
class TzdSqlStoredFunction final : public TzdSqlAbstractFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlStoredFunction, TzdSqlAbstractFunc)
  explicit TzdSqlStoredFunction(TzdSqlNode* aParent) : TzdSqlAbstractFunc(aParent) {}
  // FParmList holds plain pointers that Take created, so they are freed here by hand.
  ~TzdSqlStoredFunction() override {
    for (TzdSqlParmDef* def : FParmList) zdFree(def);
    FParmList.clear();
  }

  // Must run once, before any other method: the overrides below use FFunction without a test, and
  // a second call would append the parameter definitions again.
  void Take(TzdSqlOwned<TzdSqlCREATEFUNC> aFunction) {
    FFunction = std::move(aFunction);
    for (const TzdSqlRoutineParam& p : FFunction->FParams) {
      FParmList.push_back(zdCreate<TzdSqlParmDef>(p.Name, p.Type.DataType, p.Type.DecimalPlaces, p.Type.Size,
                                                  p.Type.CharacterSet, p.Type.CodePage, p.Type.CollationName,
                                                  p.Type.Locale, pmIn, dtNull, nullptr));
    }
    const TzdSqlTypeDescription& r = FFunction->FReturnType;
    FReturnsTable = FFunction->FIsTableFunction;
    // Called as a value, a table function answers the text that stands for
    // its cursor.
    if (FReturnsTable)
      SetReturnType(zdtWideString, 0, kCursorTextSize, u"", 0, u"", 0);
    else
      SetReturnType(r.DataType, r.DecimalPlaces, r.Size, r.CharacterSet, r.CodePage, r.CollationName, r.Locale);
    FReturnTypeType = rttExplicit;
    SetFuncNameStr(FFunction->FuncNameStr());
  }
  TzdSqlCREATEFUNC* GetFunction() const { return FFunction.get(); }

  int32_t GetArgCount() const override { return GetParmCount(); }
  bool IsDeterministic() const override { return FFunction->FCharacteristics.IsDeterministic; }
  // Only MODIFIES SQL DATA counts; a function that merely reads data answers false.
  bool ModifiesData() const override { return FFunction->FCharacteristics.SqlAccess == saModifiesData; }
  bool ReturnsTable() const override { return FReturnsTable; }
  void GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult,
                TzdSqlContext* aContext) const override {
    aResult = FFunction->CallScalar(aContext, aArgs);
  }
  void Unbind() override { FFunction->Unbind(); }

 private:
  static constexpr int32_t kCursorTextSize = 30;
  TzdSqlOwned<TzdSqlCREATEFUNC> FFunction;
  bool FReturnsTable = false;
};

// Returns null when the database has no routine dictionary or no function of that name. Other
// failures are raised.
TzdSqlAbstractFunc* LoadStoredFunction(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName,
                                       TzdSqlNode* aParent) {
  TzdSqlPSMDictionary* dictionary = aDatabase->GetPsmDictionary();
  if (dictionary == nullptr) return nullptr;
  // Made before the function is loaded, because Load needs it as the owner of the new node. Every
  // early way out frees it.
  TzdSqlOwned<TzdSqlStoredFunction> callable(zdCreate<TzdSqlStoredFunction>(aParent));
  {
    // Held over the test and the load together, so that no other holder of the lock can drop the
    // function in between.
    TzdSqlPSMLockGuard lock(dictionary);
    if (!dictionary->FunctionExists(aName)) return nullptr;
    TzdSqlNodePtr node = dictionary->Load(pkFunction, aName, callable.get());
    auto* function = dynamic_cast<TzdSqlCREATEFUNC*>(node.get());
    if (function == nullptr) zdRaiseInvalidCast();
    // Released only after the cast has succeeded. Until then node still owns the object and frees
    // it if the cast raises.
    node.release();
    callable->Take(TzdSqlOwned<TzdSqlCREATEFUNC>(function));
  }
  // Can only be checked now, since the access level is part of the stored form. If it raises, the
  // loaded copy is freed with callable.
  zdSqlCheckCallAccess(aParent, callable->GetFunction()->FCharacteristics.SqlAccess);
  callable->SetDatabase(aDatabase);
  return callable.release();
}


// The table a stored table function returns for a FROM list.
TzdSqlTableProxy* EvaluateTableFunction(TzdSqlContext* aContext, TzdSqlAbstractFunc* aFunction,
                                        const std::vector<TzdVariant>& aValues,
                                        const std::vector<TzdLocaleDescriptor*>& aLocales, TzdObject* aOwner) {
  // Table calls need GetResultTable, which only the wrapper made by LoadStoredFunction can reach.
  auto* stored = dynamic_cast<TzdSqlStoredFunction*>(aFunction);
  if (stored == nullptr) throw EzdInternalSQLException(std::u16string_view(u"Invalid function call"));
  TzdVariantListRef args = zdCreateVariantList(int32_t(aValues.size()));
  // aLocales may be shorter than aValues; the values beyond its end get no locale.
  for (size_t i = 0; i < aValues.size(); ++i)
    args->SetValue(int32_t(i), aValues[i], i < aLocales.size() ? aLocales[i] : nullptr);
  return stored->GetFunction()->GetResultTable(aContext, args.Get(), aOwner);
}

TzdSqlTableFunctionEvaluator& PreviousEvaluator() {
  static TzdSqlTableFunctionEvaluator previous;
  return previous;
}

}  // namespace

void zdSqlRoutinesStartup() {
  zdSqlSetStoredFunctionLoader(&LoadStoredFunction);
  zdSqlSetRoutineArgumentReader(&zdSqlReadRoutineArguments);
  // What the setter hands back is kept, so that zdSqlRoutinesShutdown can install it again.
  PreviousEvaluator() = zdSqlSetTableFunctionEvaluator(&EvaluateTableFunction);
}

void zdSqlRoutinesShutdown() {
  zdSqlSetTableFunctionEvaluator(std::move(PreviousEvaluator()));
  // A move need not leave its source empty, so the slot is cleared explicitly.
  PreviousEvaluator() = nullptr;
  zdSqlSetStoredFunctionLoader(nullptr);
  zdSqlSetRoutineArgumentReader(nullptr);
}
