// CALL p(...) and the invocation f(...) of a table function as a
// statement. See zdsqlPSM.h.
//
// What it keeps true, and why:
// - Every OUT and INOUT argument is checked to be a local variable or a
//   column that binds before the body runs: a call that cannot hand its
//   results back changes nothing.
// - The loaded routine is let go on Unbind, so a prepared CALL picks up a
//   routine dropped and created anew.
#include "engine/base/zdllException.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/expressions/zdsqlCondExp_Factors.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"
#include "engine/sql/expressions/zdsqlFunctionOrganizer.h"
#include "engine/sql/expressions/zdsqlPSM_AbstractFunc.h"
#include "engine/sql/statements/zdsqlPSM_Routine.h"

namespace {

// Declared ahead because GetResultTable needs it before the section that defines it; both
// namespace blocks are the same unnamed namespace, so this is one function.
TzdSqlDatabaseProxy* CallDatabase(TzdSqlExecStatement& aCall);

// Yields an empty text for a null token, so messages can append it for a statement that carries no
// name token.
std::u16string PosText(PTokenRecord aToken) { return aToken != nullptr ? TokenPosStr(aToken) : std::u16string(); }

// Shared by the procedure and the function path of Execute, which both compare the counts before
// an argument is evaluated.
[[noreturn]] void RaiseCountMismatch(int32_t aDeclared, int32_t aGiven, PTokenRecord aName) {
  throw EzdInternalSQLException(
      u"Argument count mismatch between declaration (stored procedure: %d) and use (call statement:%d) %s",
      {aDeclared, aGiven, PosText(aName)});
}

// The argument's text split at its first "." into qualifier and column.
void SplitColumn(TzdSqlSimpleExpression* aArg, std::u16string& aTable, std::u16string& aColumn) {
  // Works on the printed form of the expression: "t.c" gives table "t" and column "c", a bare "c"
  // gives an empty table. Only the first dot splits, so "a.b.c" gives "a" and "b.c".
  std::u16string text = zdTrim(aArg->ToString());
  const size_t dot = text.find(u'.');
  aTable = dot == std::u16string::npos ? std::u16string() : text.substr(0, dot);
  aColumn = dot == std::u16string::npos ? text : text.substr(dot + 1);
}

}  // namespace

TzdSqlExecStatement::~TzdSqlExecStatement() {
  // The table is freed here only while this statement is still its owner; once another owner has
  // taken it over, only the pointer is dropped.
  if (FResultTable != nullptr && FResultTable->GetOwner() == this) zdFree(FResultTable);
  FResultTable = nullptr;
}

// Runs the call once and keeps the wrapped cursor in FResultTable, so later requests return the
// same table without running the body again.
TzdSqlTableProxy* TzdSqlExecStatement::GetResultTable(TzdSqlContext* aContext) {
  if (FResultTable != nullptr) return FResultTable;
  bool live = false;
  TzdAbstractCursor* cursor = nullptr;
  int64_t read = 0;
  int64_t affected = 0;
  uint32_t code = 0;
  try {
    code = Execute(aContext, live, cursor, read, affected);
  } catch (...) {
    // Execute may have handed out a cursor before it threw. Nobody else holds it at this point, so
    // it is freed before the exception goes on.
    if (cursor != nullptr) zdFreeAndNil(cursor);
    throw;
  }
  // The cast gives null both for a missing cursor and for one of another class, and either case
  // counts as "no table" below.
  auto* sqlCursor = dynamic_cast<TzdSqlAbstractCursor*>(cursor);
  if (code != 0 || sqlCursor == nullptr) {
    if (cursor != nullptr) zdFreeAndNil(cursor);
    // An error code takes precedence over the missing table, so the caller sees the cause and not
    // its consequence.
    if (code != 0) throw EzdSqlDatabaseProxyException(code);
    throw EzdSqlPSMException(u"Function %s returned no table", {ProcNameStr()});
  }
  // The proxy is created with this statement as owner, which is what the destructor tests before
  // it frees the table.
  FResultTable = zdCreate<TzdSqlTableProxy>(this, CallDatabase(*this), sqlCursor, ProcNameStr(), u"", somReadOnly,
                                            false);
  return FResultTable;
}

// A database written in the statement wins; without one, the default database of the session's
// proxy is used. The result stays empty when there is neither a name nor a proxy.
std::u16string TzdSqlExecStatement::DatabaseNameStr() const {
  std::u16string name = zdSqlDDLName(FDatabaseName, FDatabaseNameStr);
  if (name.empty() && GetDatabase() != nullptr) name = GetDatabase()->GetDefaultDatabaseStr();
  return name;
}

// ---------------------------------------------------------------------------
// Resolution

namespace {

// Turns the statement's database name into the proxy the routine is looked up in. A statement
// without a database raises here, so the callers do not test for null.
TzdSqlDatabaseProxy* CallDatabase(TzdSqlExecStatement& aCall) {
  TzdSqlDatabaseProxy* own = aCall.GetDatabase();
  if (own == nullptr) throw EzdInternalSQLException(std::u16string_view(u"No database for the statement"));
  return own->GetDatabase(aCall.DatabaseNameStr());
}

}  // namespace

// Loads the procedure on first use and keeps it in FTargetProc until Unbind. The pointer returned
// is borrowed and must not be used after that.
TzdSqlCREATEPROC* TzdSqlExecStatement::TargetProc() {
  // Resolved before the cached routine is returned, so a statement that has no database raises
  // even when its routine is already loaded.
  TzdSqlDatabaseProxy* database = CallDatabase(*this);
  if (FTargetProc) return FTargetProc.get();
  TzdSqlNodePtr node = zdSqlLoadRoutine(database, ProcNameStr(), this, false);
  auto* procedure = dynamic_cast<TzdSqlCREATEPROC*>(node.get());
  // Null here means that nothing was loaded or that the routine is of another class, such as a
  // function; both get the same message.
  if (procedure == nullptr) {
    throw EzdInternalSQLException(
        std::u16string_view(u"Only proper stored procedures may be invoked using the CALL construct"));
  }
  // Checked while node still owns the routine: if the check throws, the routine is freed and
  // FTargetProc stays empty, so a refused routine is never cached.
  zdSqlCheckCallAccess(this, procedure->FCharacteristics.SqlAccess);
  node.release();
  FTargetProc.reset(procedure);
  procedure->SetDatabase(database);
  return procedure;
}

// The counterpart of TargetProc for f(...). It asks the resolver hub first, because the name may
// also stand for a built-in function, and then loads the stored routine itself.
TzdSqlCREATEFUNC* TzdSqlExecStatement::TargetFunc() {
  TzdSqlDatabaseProxy* database = CallDatabase(*this);
  if (FTargetFunc) return FTargetFunc.get();
  const std::u16string name = ProcNameStr();
  TzdBaseSqlFunctionResolver* storage = nullptr;
  // The lookup also sets storage to the resolver that knows the function; its type decides below
  // whether there is a body to run.
  TzdSqlAbstractFunc* found = zdSqlDatabaseResolverHub(database)->LookupFunction(name, this, storage);
  if (found == nullptr) {
    // A stored procedure is no function of the hub, but is a routine.
    TzdSqlNodePtr routine = zdSqlLoadRoutine(database, name, this, true);
    // Tells two failures apart: a name that is no routine at all is unknown, while one that loads
    // as a routine exists but cannot be called in this way.
    if (routine == nullptr) throw EzdInternalSQLException(u"Unknown function:\"%s\"", {name});
    throw EzdSqlPSMException(std::u16string_view(u"Only functions returning cursors may be called this way"));
  }
  // Only a stored function can be run as a statement; a built-in cannot.
  TzdSqlAbstractFunc::Release(found);
  // For a function that is not stored the node stays null, so the cast below fails and the call is
  // refused with the same message as a routine of the wrong class.
  TzdSqlNodePtr node = storage != nullptr && storage->GetFunctionType() == zdsft_Stored
                           ? zdSqlLoadRoutine(database, name, this, true)
                           : nullptr;
  auto* function = dynamic_cast<TzdSqlCREATEFUNC*>(node.get());
  if (function == nullptr)
    throw EzdSqlPSMException(std::u16string_view(u"Only functions returning cursors may be called this way"));
  zdSqlCheckCallAccess(this, function->FCharacteristics.SqlAccess);
  node.release();
  FTargetFunc.reset(function);
  function->SetDatabase(database);
  // One pass may open the way for another, so passes repeat until one reports no change. This
  // happens once for each load, since later calls return the cached function.
  while (function->Simplify()) {
  }
  return function;
}

// ---------------------------------------------------------------------------
// Arguments

TzdVariantListRef TzdSqlExecStatement::PassArguments(TzdSqlContext* aContext,
                                                      const std::vector<TzdSqlRoutineParam>& aParams) {
  // Without parameters the list reference stays empty, and Execute tests it before it copies
  // results back.
  TzdVariantListRef values;
  if (aParams.empty()) return values;
  values = zdCreateVariantList(int32_t(aParams.size()));
  // Execute has already compared the counts; the second bound keeps the index inside FParms should
  // the two lists differ.
  for (size_t i = 0; i < aParams.size() && i < FParms.size(); ++i) {
    TzdSqlSimpleExpression* arg = FParms[i].get();
    const TzdSqlRoutineParam& param = aParams[i];
    std::u16string local;
    TzdVariant value;
    TzdLocaleDescriptor* locale = nullptr;
    if (arg->IsLocalVariable(aContext, local)) {
      // The body gets NULL for an OUT variable and not the value it holds now. The type check
      // below is skipped too, as nothing is passed in.
      if (param.Mode == pmOut) {
        values->SetValue(int32_t(i), TzdVariant::Null(), nullptr);
        continue;
      }
      value = aContext->GetValue(local);
      locale = aContext->LookUpLocalLocaleDesc(local);
    } else {
      // Only arguments that receive a result have to be assignable. Locals were handled above and
      // a parameter marker takes its value through the block, which leaves columns to be tested
      // here.
      if (param.Mode != pmIn && !arg->IsParameter()) {
        // Found out now, before the body changes anything.
        std::u16string table;
        std::u16string column;
        SplitColumn(arg, table, column);
        bool outer = false;
        // The field found is not kept: the call is made for the exception it raises when the
        // column does not bind. CopyBack binds again with the same arguments once the body has
        // run.
        BindColumn(aContext, false, u"", table, column, PosText(FProcName), this, bsNormal, outer, true);
      }
      arg->GetValue(aContext, value);
      locale = arg->GetLocaleDesc(aContext);
    }
    // The value is passed along with the declared and the actual type, so the decision can depend
    // on the value and not on the types alone.
    if (!zdSqlArgumentAccepted(param.Type.DataType, arg->GetType(aContext), value)) {
      throw EzdInternalSQLException(u"Type mismatch between formal and actual argument%s (expression: \"%s\")",
                                    {PosText(FProcName), zdTrim(arg->ToString())});
    }
    values->SetValue(int32_t(i), value, locale);
  }
  return values;
}

// Hands the OUT and INOUT values to the caller, each to one of three kinds of target: local
// variable, parameter marker or column. It reads FTargetProc directly, so TargetProc must have
// succeeded before, as it has in Execute.
void TzdSqlExecStatement::CopyBack(TzdSqlContext* aContext, IzdVariantList* aValues) {
  const std::vector<TzdSqlRoutineParam>& params = FTargetProc->FParams;
  for (size_t i = 0; i < params.size() && i < FParms.size(); ++i) {
    // IN arguments may be any expression, such as a + 1, and have no place to store a value.
    if (params[i].Mode == pmIn) continue;
    TzdSqlSimpleExpression* arg = FParms[i].get();
    const TzdVariant value = aValues->GetValueFast(int32_t(i));
    std::u16string local;
    if (arg->IsLocalVariable(aContext, local)) {
      aContext->SetValue(local, value, nullptr);
      continue;
    }
    if (arg->IsParameter()) {
      // A parameter marker (a prepared stored-procedure statement): the
      // value goes back to the statement's parameter.
      auto* marker = static_cast<TzdSqlFacParm*>(arg->GetTerm(0)->GetFactor(0));
      // IsParameter was tested before the cast, which relies on the marker being the first factor
      // of the first term. The parameter belongs to the enclosing block, so without one nothing is
      // stored.
      if (TzdSqlBlock* batch = GetParentBlock())
        batch->SetParameter(marker->GetParmIndex(), value, zdptOutput, nullptr, params[i].Type.DataType);
      continue;
    }
    std::u16string table;
    std::u16string column;
    SplitColumn(arg, table, column);
    bool outer = false;
    TzdSqlFieldProxy* field =
        BindColumn(aContext, false, u"", table, column, PosText(FProcName), this, bsNormal, outer, true);
    field->SetValue(value, true, false);
  }
}

// ---------------------------------------------------------------------------
// Execution

uint32_t TzdSqlExecStatement::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                                      int64_t& aRecordsRead, int64_t& aRowsAffected) {
  // Lives until the method returns or throws, so it spans the loading of the routine, the argument
  // checks, the body and the copying back.
  TzdSqlUseGuard use(this);
  // A function call has no copying back: its result leaves through aCursor, which GetResultTable
  // wraps as a table.
  if (FFunctionCall) {
    TzdSqlCREATEFUNC* function = TargetFunc();
    if (int32_t(function->FParams.size()) != ExecParmCount())
      RaiseCountMismatch(int32_t(function->FParams.size()), ExecParmCount(), FProcName);
    TzdVariantListRef values = PassArguments(aContext, function->FParams);
    return function->ExecuteBody(aContext, values.Get(), aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  }
  TzdSqlCREATEPROC* procedure = TargetProc();
  if (procedure->ProcParmCount() != ExecParmCount())
    RaiseCountMismatch(procedure->ProcParmCount(), ExecParmCount(), FProcName);
  TzdVariantListRef values = PassArguments(aContext, procedure->FParams);
  const uint32_t result =
      procedure->ExecuteBody(aContext, values.Get(), aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  // Results are handed back only after the body reported success. After an error code the caller's
  // variables and columns are left untouched by this step.
  if (result == 0 && values) CopyBack(aContext, values.Get());
  return result;
}

// Frees the loaded routine as well as unbinding the arguments, so the next Execute looks the name
// up and checks the access again.
void TzdSqlExecStatement::Unbind() {
  for (auto& parm : FParms) parm->Unbind();
  FTargetProc.reset();
  FTargetFunc.reset();
}

// The routine's own name counts as a reference too, so a search by name finds the calls of a
// routine and not only the tables its arguments use.
bool TzdSqlExecStatement::RefersTo(const std::u16string& aTableName) {
  for (auto& parm : FParms)
    if (parm->RefersTo(aTableName)) return true;
  return zdSqlSameName(ProcNameStr(), aTableName);
}

bool TzdSqlExecStatement::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  for (auto& parm : FParms)
    if (parm->RefersTo2(aTableName, aColumnName)) return true;
  return false;
}

// The statement itself is reported first, then its arguments from left to right.
void TzdSqlExecStatement::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  for (auto& parm : FParms) parm->Traverse(aCallback, aUserData, aIncludeNested);
}

std::u16string TzdSqlExecStatement::ToString() {
  std::u16string text = u"CALL ";
  // Takes the name as written and not DatabaseNameStr, so a default database is not printed as if
  // it had been part of the statement.
  const std::u16string database = zdSqlDDLName(FDatabaseName, FDatabaseNameStr);
  if (!database.empty()) text += database + u".";
  text += ProcNameStr() + u"(";
  for (size_t i = 0; i < FParms.size(); ++i) text += (i > 0 ? u", " : u"") + FParms[i]->ToString();
  return text + u")";
}

void TzdSqlExecStatement::SaveToStream(TzdSqlPSMWriter& aStream) {
  // The name as written is stored, possibly empty, so a reloaded statement still follows the
  // default database in force when it runs.
  aStream.WriteLString(zdSqlDDLName(FDatabaseName, FDatabaseNameStr));
  aStream.WriteLString(ProcNameStr());
  aStream.WriteInt(ExecParmCount());
  for (auto& parm : FParms) aStream.WriteNode(parm.get());
  aStream.WriteBool(FFunctionCall);
}

// Reads in exactly the order SaveToStream writes: database, name, count, arguments, call kind. A
// change to one of the two methods needs the same change in the other.
void TzdSqlExecStatement::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetDatabaseNameStr(aStream.ReadLString());
  SetProcNameStr(aStream.ReadLString());
  FParms.clear();
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) FParms.push_back(aStream.ReadNodeAs<TzdSqlSimpleExpression>(this));
  FFunctionCall = aStream.ReadBool();
}
