// CREATE PROCEDURE and the stored procedure: checks, storing, the stored
// form and the body's run. See zdsqlPSM.h and zdsqlPSM_Routine.h.
#include "engine/base/zdllException.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/statements/zdsqlPSM_Routine.h"

// Checks a CREATE PROCEDURE statement, stores it in the routine dictionary of its database, and
// runs the body when the procedure is called. Execute makes the refusals and then hands the node
// itself to the dictionary; SaveToStream and LoadFromStream share one fixed order of fields.
// ExecuteBody copies the arguments into the parameters, runs the block and copies the values of
// parameters that are not IN back to the caller. The string locale captured by Execute is part of
// the stored form, and the body's context is given that locale on a later call.
TzdSqlCREATEPROC::~TzdSqlCREATEPROC() = default;

// A name written in the statement wins over the default name of the node's database; the result is
// empty when there is neither.
std::u16string TzdSqlCREATEPROC::DatabaseNameStr() const {
  std::u16string name = zdSqlDDLName(FDatabaseName, FDatabaseNameStr);
  if (name.empty() && GetDatabase() != nullptr) name = GetDatabase()->GetDefaultDatabaseStr();
  return name;
}

namespace {

// An own copy of aSource (nil for nil).
TzdLocaleDescriptor* CopyLocale(const TzdLocaleDescriptor* aSource) {
  if (aSource == nullptr) return nullptr;
  TzdLocaleDescriptor* copy = zdCreate<TzdLocaleDescriptor>(nullptr);
  copy->SetLocale(aSource->GetLocale());
  copy->SetFlags(aSource->GetFlags());
  copy->SetIsDefaultStringLiteralLocale(aSource->GetIsDefaultStringLiteralLocale());
  return copy;
}

}  // namespace

uint32_t TzdSqlCREATEPROC::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  Prologue(u"CREATE PROCEDURE not supported in no processing mode");
  zdSqlCheckDataAccess(this, FCharacteristics);
  if (FCharacteristics.NullBehavior != nbNone)
    throw EzdInternalSQLException(std::u16string_view(u"Procedures may not specify a Null-call clause"));
  TzdSqlDatabaseProxy* database = DatabaseNamed(DatabaseNameStr());
  TzdSqlPSMDictionary* dictionary = zdSqlRoutineDictionary(database);
  // Held from the name checks through Store, so that no other holder of the lock can add the same
  // name in between.
  TzdSqlPSMLockGuard lock(dictionary);
  const std::u16string name = ProcNameStr();
  // Functions and procedures share one set of names here, so both kinds are looked up before
  // storing.
  if (dictionary->FunctionExists(name))
    throw EzdSqlPSMException(u"A function with the name %s already exists", {name});
  if (dictionary->ProcedureExists(name))
    throw EzdSqlPSMException(u"A procedure with the name %s already exists", {name});
  // Copied, so that the node does not depend on the life of the caller's context, and set before
  // Store receives the node, because the stored form includes the locale.
  FDefaultStringLocale.reset(CopyLocale(aContext != nullptr ? aContext->GetDefaultStringLiteralLocale() : nullptr));
  zdSqlCheckStorable(this);
  dictionary->Store(pkProcedure, name, u"", DescriptionStr(), FSource, this);
  return 0;
}

// The order and kinds of the writes must match the reads in LoadFromStream. A field added on one
// side only shifts everything after it.
void TzdSqlCREATEPROC::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteInt(kzdSqlRoutineBuildNumber);
  // Zero stands for no locale, and LoadFromStream then leaves the descriptor unset. Of the
  // descriptor only the locale number is stored.
  aStream.WriteInt(FDefaultStringLocale ? int32_t(FDefaultStringLocale->GetLocale()) : 0);
  aStream.WriteLString(ProcNameStr());
  aStream.WriteWString(DescriptionStr());
  aStream.WriteInt(int32_t(FParams.size()));
  for (const TzdSqlRoutineParam& param : FParams) {
    aStream.WriteLString(param.Name);
    aStream.WriteInt(param.Type.DataType);
    aStream.WriteInt(param.Type.Size);
    aStream.WriteInt(param.Type.DecimalPlaces);
    aStream.WriteInt(param.Mode);
    aStream.WriteLString(param.Type.CharacterSet);
    aStream.WriteLString(param.Type.CollationName);
    aStream.WriteInt(param.Type.Locale);
    aStream.WriteInt(param.Type.CodePage);
  }
  // LoadFromStream reads the block as a required node, so a procedure without one cannot have a
  // stored form.
  if (!FBlock) RaiseStatementError(u"A procedure without a body cannot be stored");
  aStream.WriteNode(FBlock.get());
  aStream.WriteWString(FSource);
  aStream.WriteInt(FCharacteristics.NullBehavior);
  aStream.WriteInt(FCharacteristics.SqlAccess);
}

void TzdSqlCREATEPROC::LoadFromStream(TzdSqlPSMReader& aStream) {
  StreamVersion = aStream.ReadInt();
  FDefaultStringLocale.reset();
  // A version 1 stream has no locale field; reading one there would take the bytes of the name.
  if (aStream.GetVersion() > 1) {
    const int32_t locale = aStream.ReadInt();
    if (locale != 0) {
      FDefaultStringLocale.reset(zdCreate<TzdLocaleDescriptor>(nullptr));
      FDefaultStringLocale->SetLocale(uint32_t(locale));
    }
  }
  SetProcNameStr(aStream.ReadLString());
  SetDescriptionStr(aStream.ReadWString());
  // AddParam below adds to the list, so old parameters must go first. The locals were built from
  // them and are dropped too; ExecuteBody builds them again on its next run.
  FParams.clear();
  FLocals.reset();
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) {
    TzdSqlRoutineParam param;
    param.Name = aStream.ReadLString();
    param.Type.DataType = TzdFieldType(zdSqlReadEnum(aStream, kzdFieldTypeCount));
    param.Type.Size = aStream.ReadInt();
    param.Type.DecimalPlaces = aStream.ReadInt();
    const auto mode = TzdSqlParmMode(zdSqlReadEnum(aStream, 3));
    param.Type.CharacterSet = aStream.ReadLString();
    param.Type.CollationName = aStream.ReadLString();
    param.Type.Locale = aStream.ReadInt();
    param.Type.CodePage = aStream.ReadInt();
    AddParam(param.Name, param.Type, mode);
  }
  FBlock = aStream.ReadNodeAs<TzdSqlStatementBlock>(this);
  FSource = aStream.ReadWString();
  FCharacteristics.NullBehavior = TzdSqlRoutineNullBehavior(zdSqlReadEnum(aStream, 3));
  FCharacteristics.SqlAccess = TzdSqlRoutineSqlAccess(zdSqlReadEnum(aStream, 4));
}

std::u16string TzdSqlCREATEPROC::ToString() {
  std::u16string text = u"CREATE PROCEDURE " + ProcNameStr() + u"(";
  for (const TzdSqlRoutineParam& param : FParams) text += param.Name;
  return text + u") AS " + (FBlock ? FBlock->ToString() : std::u16string());
}

void TzdSqlCREATEPROC::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FBlock) FBlock->Traverse(aCallback, aUserData, aIncludeNested);
}

bool TzdSqlCREATEPROC::RefersTo(const std::u16string& aTableName) { return FBlock && FBlock->RefersTo(aTableName); }

bool TzdSqlCREATEPROC::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return FBlock && FBlock->RefersTo2(aTableName, aColumnName);
}

bool TzdSqlCREATEPROC::Simplify() { return FBlock && FBlock->Simplify(); }

void TzdSqlCREATEPROC::Unbind() {
  if (FBlock) FBlock->Unbind();
}

// ---------------------------------------------------------------------------
// The body's run

uint32_t TzdSqlCREATEPROC::ExecuteBody(TzdSqlContext* aCaller, IzdVariantList* aArgs, bool& aLiveResult,
                                       TzdAbstractCursor*& aCursor, int64_t& aRecordsRead, int64_t& aRowsAffected) {
  TzdSqlRoutineDepthGuard depth;
  if (!FBlock) throw EzdSqlPSMException(std::u16string_view(u"External routines are not supported"));
  TzdSqlUseGuard use(this);
  aRecordsRead = 0;
  aRowsAffected = 0;
  // The procedure's own database comes first, the caller's second. The caller's context is needed
  // in either case, as the call context below is built on it.
  TzdSqlDatabaseProxy* database = GetDatabase() != nullptr ? GetDatabase() : aCaller->GetDatabaseProxy();
  TzdSqlDefaultDatabaseKeeper keeper(database);
  // Built at the first run and kept for later ones.
  if (!FLocals) FLocals = zdSqlBuildRoutineLocals(FParams, FBlock.get(), nullptr);
  TzdSqlRoutineCallContext context(aCaller, aCaller->GetDatabaseProxy(), FDefaultStringLocale.get(), *FLocals);
  // Covers only positions that both sides have: with 2 arguments for 3 parameters, count is 2 and
  // the third parameter is neither stored nor copied back. A null list gives 0, so aArgs is not
  // touched in either loop.
  const int32_t count = aArgs != nullptr ? std::min<int32_t>(aArgs->GetCount(), ProcParmCount()) : 0;
  for (int32_t i = 0; i < count; ++i) context.StoreParam(i, aArgs->GetValueFast(i), nullptr);
  uint32_t result = 0;
  {
    // The inner braces end the body's scope before the results are read from the call context.
    TzdSqlExecScopeGuard scope(context.get(), estMainBlock);
    result = FBlock->Execute(context.get(), aLiveResult, aCursor, aRecordsRead, aRowsAffected);
  }
  // Reached only when the block returns, with whatever code; if it throws, the caller's arguments
  // keep their old values.
  for (int32_t i = 0; i < count; ++i) {
    const TzdSqlRoutineParam& param = FParams[size_t(i)];
    if (param.Mode != pmIn) aArgs->SetValue(i, context.ParamValue(i));
  }
  return result;
}
