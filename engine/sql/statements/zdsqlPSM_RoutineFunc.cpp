// CREATE FUNCTION and the stored function: checks, storing, the stored
// form, and the calls (scalar and CALL). See zdsqlPSM.h and
// zdsqlPSM_Routine.h.
#include "engine/base/zdllException.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/statements/zdsqlPSM_Routine.h"

namespace {

// The type and position of a RETURN statement as the checks need them.
struct TReturnScan {
  // Returns counts every RETURN and QueryReturns those among them that give a query. Equal counts
  // above zero mean a table function; two RETURNs of which one is a query give 2 and 1, which is
  // not one.
  int32_t Returns = 0;
  int32_t QueryReturns = 0;
};

// Visits every RETURN of aBlock; one without a value raises at once.
TReturnScan ScanReturns(TzdSqlStatementBlock* aBlock, const std::u16string& aName) {
  TReturnScan scan;
  // The last argument includes nested statements, so a RETURN deep inside a branch or an inner
  // block is counted too.
  aBlock->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        auto* statement = dynamic_cast<TzdSqlRETURN*>(aNode);
        if (statement == nullptr) return;
        if (!statement->FCondExp && !statement->FSelect) {
          throw EzdSqlPSMException(u"Semantic error: Return of function \"%s\" must return a value", {aName});
        }
        ++scan.Returns;
        if (statement->FSelect) ++scan.QueryReturns;
      },
      nullptr, true);
  return scan;
}

// Writes the leading fields of a parameter. LoadFromStream reads them back in this order, so a
// change here needs the same change there.
void WriteParamCommon(TzdSqlPSMWriter& aStream, const TzdSqlRoutineParam& aParam) {
  aStream.WriteLString(aParam.Name);
  aStream.WriteInt(aParam.Type.DataType);
  aStream.WriteInt(aParam.Type.Size);
  aStream.WriteInt(aParam.Type.DecimalPlaces);
}

}  // namespace

void zdSqlCheckParamName(const std::vector<TzdSqlRoutineParam>& aParams, const std::u16string& aName,
                         PTokenRecord aRoutineName) {
  for (const TzdSqlRoutineParam& param : aParams) {
    // Case does not make names differ: "Id" after "ID" is a duplicate.
    if (TzdStringList::CompareOrdinalIgnoreCase(param.Name, aName) != 0) continue;
    throw EzdInternalSQLException(u"Duplicate name in parameter list:\"%s\" %s",
                                  {aName, aRoutineName != nullptr ? TokenPosStr(aRoutineName) : std::u16string()});
  }
}

TzdSqlCREATEFUNC::~TzdSqlCREATEFUNC() = default;

// The name given in the statement comes first, then the default database of the node's own
// database. The result is empty when there is neither.
std::u16string TzdSqlCREATEFUNC::DatabaseNameStr() const {
  std::u16string name = zdSqlDDLName(FDatabaseName, FDatabaseNameStr);
  if (name.empty() && GetDatabase() != nullptr) name = GetDatabase()->GetDefaultDatabaseStr();
  return name;
}

// Works the answer out from the body instead of reading FIsTableFunction, which LoadFromStream
// sets from it. For a block it walks the tree each time and raises on a RETURN without a value.
bool TzdSqlCREATEFUNC::ReturnsTable() {
  if (FBlock) {
    const TReturnScan scan = ScanReturns(FBlock.get(), FuncNameStr());
    // The test for zero is needed: a block without any RETURN has 0 of 0 query returns and would
    // otherwise pass for a table function.
    return scan.Returns > 0 && scan.Returns == scan.QueryReturns;
  }
  return FSelect != nullptr;
}

// ---------------------------------------------------------------------------
// CREATE FUNCTION

uint32_t TzdSqlCREATEFUNC::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  Prologue(u"CREATE FUNCTION not supported in no processing mode");
  zdSqlCheckDataAccess(this, FCharacteristics);
  TzdSqlDatabaseProxy* database = DatabaseNamed(DatabaseNameStr());
  TzdSqlPSMDictionary* dictionary = zdSqlRoutineDictionary(database);
  // Held until Store is done, so that two sessions creating the same name cannot both pass the
  // existence checks.
  TzdSqlPSMLockGuard lock(dictionary);
  const std::u16string name = FuncNameStr();
  if (dictionary->FunctionExists(name))
    throw EzdSqlPSMException(u"A function with the name %s already exists", {name});
  // Functions and procedures share one set of names, because zdSqlLoadRoutine looks for a
  // procedure first and a function of the same name would be hidden from it.
  if (dictionary->ProcedureExists(name))
    throw EzdSqlPSMException(u"A procedure with the name %s already exists", {name});
  const std::u16string mismatch = u"Semantic error on function \"%s\" : Type mismatch between RETURNS and RETURN statement";
  if (FBlock) {
    const TReturnScan scan = ScanReturns(FBlock.get(), name);
    bool standAlone = false;
    // Looks at the direct statements of the block only, unlike ScanReturns, which goes down into
    // nested ones.
    for (int32_t i = 0; i < FBlock->GetStatementCount(); ++i) {
      TzdSqlRootNode* statement = FBlock->GetStatement(i);
      auto* select = dynamic_cast<TzdSqlSELECT*>(statement);
      // A SELECT with a target table puts its rows somewhere and is allowed. One without a target
      // would produce rows that nobody takes.
      if (statement->IsSqlTableExp() || (select != nullptr && select->GetTargetTablestr().empty())) standAlone = true;
    }
    // Comes before the comparison below, where 0 returns and 0 query returns would count as equal
    // and a table function would slip through.
    if (scan.Returns == 0) throw EzdSqlPSMException(u"Semantic error: Function \"%s\" must return a value", {name});
    // A table function needs a query in every RETURN: with two RETURNs and one query, 2 and 1
    // differ and it is refused. A scalar function is refused when all of its RETURNs are queries.
    if (FIsTableFunction != (scan.Returns == scan.QueryReturns)) throw EzdSqlPSMException(mismatch, {name});
    if (standAlone) {
      throw EzdSqlPSMException(
          u"Semantic error on function \"%s\" : Stand-alone table expressions cannot appear in functions", {name});
    }
  } else if ((FIsTableFunction && FValueExp) || (!FIsTableFunction && FSelect)) {
    // Without a block the body is a single expression or a single query, and its kind has to match
    // RETURNS: an expression for a scalar, a query for a table.
    throw EzdSqlPSMException(mismatch, {name});
  }
  // The last check before storing, so that nothing enters the dictionary that could not be loaded
  // again.
  zdSqlCheckStorable(this);
  dictionary->Store(pkFunction, name, u"", DescriptionStr(), FSource, this);
  return 0;
}

// ---------------------------------------------------------------------------
// The stored form

void TzdSqlCREATEFUNC::SaveToStream(TzdSqlPSMWriter& aStream) {
  // The build number leads the stream and comes back as StreamVersion, so a reader knows it before
  // any other field.
  aStream.WriteInt(kzdSqlRoutineBuildNumber);
  aStream.WriteLString(FuncNameStr());
  aStream.WriteWString(DescriptionStr());
  aStream.WriteInt(int32_t(FParams.size()));
  for (const TzdSqlRoutineParam& param : FParams) {
    WriteParamCommon(aStream, param);
    aStream.WriteLString(param.Type.CharacterSet);
    aStream.WriteLString(param.Type.CollationName);
    aStream.WriteInt(param.Type.Locale);
    aStream.WriteInt(param.Type.CodePage);
  }
  aStream.WriteInt(FReturnType.DataType);
  aStream.WriteInt(FReturnType.Size);
  aStream.WriteInt(FReturnType.DecimalPlaces);
  // All three possible bodies are written, absent ones included, so the reader always finds three
  // entries in the same order.
  aStream.WriteNodeOpt(FBlock.get());
  aStream.WriteNodeOpt(FValueExp.get());
  aStream.WriteNodeOpt(FSelect.get());
  aStream.WriteWString(FSource);
  aStream.WriteInt(FCharacteristics.NullBehavior);
  aStream.WriteInt(FCharacteristics.SqlAccess);
  aStream.WriteBool(FCharacteristics.IsDeterministic);
}

namespace {

TzdFieldType ReadType(TzdSqlPSMReader& aStream) {
  return TzdFieldType(zdSqlReadEnum(aStream, kzdFieldTypeCount));
}

template <class T>
TzdSqlOwned<T> ReadOptAs(TzdSqlPSMReader& aStream, TzdSqlNode* aOwner) {
  // The flag in front of the node says whether one follows. When it is false nothing more is read
  // and the result is null.
  if (!aStream.ReadBool()) return nullptr;
  return aStream.ReadNodeAs<T>(aOwner);
}

}  // namespace

// Reads the fields in exactly the order SaveToStream writes them. The stream carries no field
// names, so a field added on one side only would shift everything after it.
void TzdSqlCREATEFUNC::LoadFromStream(TzdSqlPSMReader& aStream) {
  // Needed when the node is loaded a second time: the loop below appends parameters, and locals
  // built for the old body would still be in use.
  Clear();
  StreamVersion = aStream.ReadInt();
  SetFuncNameStr(aStream.ReadLString());
  SetDescriptionStr(aStream.ReadWString());
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) {
    TzdSqlRoutineParam param;
    param.Name = aStream.ReadLString();
    param.Type.DataType = ReadType(aStream);
    param.Type.Size = aStream.ReadInt();
    param.Type.DecimalPlaces = aStream.ReadInt();
    param.Type.CharacterSet = aStream.ReadLString();
    param.Type.CollationName = aStream.ReadLString();
    param.Type.Locale = aStream.ReadInt();
    param.Type.CodePage = aStream.ReadInt();
    AddParam(param.Name, param.Type);
  }
  FReturnType.DataType = ReadType(aStream);
  FReturnType.Size = aStream.ReadInt();
  FReturnType.DecimalPlaces = aStream.ReadInt();
  FBlock = ReadOptAs<TzdSqlStatementBlock>(aStream, this);
  FValueExp = ReadOptAs<TzdSqlCondExp>(aStream, this);
  FSelect = ReadOptAs<TzdSqlSELECT>(aStream, this);
  FSource = aStream.ReadWString();
  FCharacteristics.NullBehavior = TzdSqlRoutineNullBehavior(zdSqlReadEnum(aStream, 3));
  FCharacteristics.SqlAccess = TzdSqlRoutineSqlAccess(zdSqlReadEnum(aStream, 4));
  FCharacteristics.IsDeterministic = aStream.ReadBool();
  // Not part of the stream but derived from the body, so it has to come after the three bodies are
  // read. The function name must be set by then as well, since the scan uses it in its message.
  FIsTableFunction = ReturnsTable();
  FIntrinsic = false;
}

// Resets the parameters, the body and what depends on them. Name, description and return type
// stay; LoadFromStream and Assign overwrite those themselves.
void TzdSqlCREATEFUNC::Clear() {
  FParams.clear();
  // The locals were built from FParams and FBlock and must go with them, or the next call would
  // run with the parameters of the old definition.
  FLocals.reset();
  FBlock.reset();
  FValueExp.reset();
  FSelect.reset();
  FSource.clear();
  FIsTableFunction = false;
  FCharacteristics = TzdSqlRoutineCharacteristics();
}

void TzdSqlCREATEFUNC::Assign(TzdSqlNode* aSource) {
  auto* source = dynamic_cast<TzdSqlCREATEFUNC*>(aSource);
  // Must not return, since source is used without a further test from here on.
  if (source == nullptr) RaiseNotCompatible(aSource);
  Clear();
  SetFuncNameStr(source->FuncNameStr());
  SetDatabaseNameStr(zdSqlDDLName(source->FDatabaseName, source->FDatabaseNameStr));
  SetDescriptionStr(source->DescriptionStr());
  FReturnType = source->FReturnType;
  FIsTableFunction = source->FIsTableFunction;
  if (source->FBlock)
    FBlock = zdSqlCloneNode(source->FBlock.get(), this);
  else if (source->FValueExp)
    FValueExp = zdSqlCloneNode(source->FValueExp.get(), this);
  else if (source->FSelect)
    FSelect = zdSqlCloneNode(source->FSelect.get(), this);
  // FLocals is deliberately not taken over: Clear has emptied it, and the first call of the copy
  // builds its own from its own block.
  FParams = source->FParams;
  FSource = source->FSource;
  FCharacteristics = source->FCharacteristics;
}

TzdSqlNodePtr TzdSqlCREATEFUNC::Clone(TzdSqlNode* aParent) {
  // Owned from the start, so the copy is freed if Assign raises halfway.
  TzdSqlOwned<TzdSqlCREATEFUNC> copy(zdCreate<TzdSqlCREATEFUNC>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlCREATEFUNC::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlCREATEFUNC*>(aNode);
  if (other == nullptr || !zdSqlSameName(FuncNameStr(), other->FuncNameStr()) ||
      !zdSqlSameName(zdSqlDDLName(FDatabaseName, FDatabaseNameStr),
                     zdSqlDDLName(other->FDatabaseName, other->FDatabaseNameStr)) ||
      FIsTableFunction != other->FIsTableFunction || FParams.size() != other->FParams.size())
    return false;
  if (!NodesIdentical(FValueExp.get(), other->FValueExp.get()) || !NodesIdentical(FSelect.get(), other->FSelect.get()) ||
      !NodesIdentical(FBlock.get(), other->FBlock.get()))
    return false;
  // The sizes were found equal above, so one index is valid for both lists. Order matters: the
  // same parameters in another order are not equal.
  for (size_t i = 0; i < FParams.size(); ++i) {
    const TzdSqlRoutineParam& a = FParams[i];
    const TzdSqlRoutineParam& b = other->FParams[i];
    if (!zdSqlSameName(a.Name, b.Name) || a.Type.DataType != b.Type.DataType || a.Type.Size != b.Type.Size ||
        a.Type.DecimalPlaces != b.Type.DecimalPlaces || a.Mode != b.Mode)
      return false;
  }
  return true;
}

std::u16string TzdSqlCREATEFUNC::ToString() { return u"TzdSqlCREATEFUNC.ToString - not impl"; }

// The routine itself is visited first, then whichever body it has. A callback therefore sees this
// node before any statement inside it.
void TzdSqlCREATEFUNC::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FBlock) FBlock->Traverse(aCallback, aUserData, aIncludeNested);
  if (FValueExp) FValueExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FSelect) FSelect->Traverse(aCallback, aUserData, aIncludeNested);
}

bool TzdSqlCREATEFUNC::RefersTo(const std::u16string& aTableName) {
  if (FBlock) return FBlock->RefersTo(aTableName);
  if (FValueExp) return FValueExp->RefersTo(aTableName);
  if (FSelect) return FSelect->RefersTo(aTableName);
  return false;
}

bool TzdSqlCREATEFUNC::RefersTo2(const std::u16string&, const std::u16string&) { return false; }

bool TzdSqlCREATEFUNC::Simplify() {
  if (FBlock) return FBlock->Simplify();
  if (FSelect) return FSelect->Simplify();
  return false;
}

// Drops the bindings of the body only. The cached locals stay, as they depend on the definition
// and not on what the body was bound to.
void TzdSqlCREATEFUNC::Unbind() {
  if (FBlock) FBlock->Unbind();
  if (FValueExp) FValueExp->Unbind();
  if (FSelect) FSelect->Unbind();
}
