// CREATE ASSEMBLY and DROP ASSEMBLY; see zdsqlDDL.h.
//
// What these statements keep true, and why:
// - An assembly is a function resolver of the process-wide hub. This system
//   builds no resolver for any assembly kind, so CREATE ASSEMBLY loads
//   nothing: after the name check it answers that the kind is not
//   supported. Nothing is ever loaded from a path given in SQL text.
// - DROP ASSEMBLY finds only what the process-wide hub holds, and refuses a
//   resolver the hub must keep (the built-in functions): freeing it would
//   take every built-in function away and free it twice at the end.
// - Both run under the routine dictionary's lock of the statement's
//   database, released on every way out, and are refused in no-processing
//   mode. They are DDL statements for the batch's transaction rule, but
//   not refused inside an ATOMIC block: they change no data of the block.
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/expressions/zdsqlFunctionOrganizer.h"
#include "engine/sql/statements/zdsqlDDL.h"
#include "engine/sql/statements/zdsqlPSM_Routine.h"

namespace {

void RefuseNoProcessing(const char16_t* aText) {
  if (zdSqlNoProcessingCount() > 0) throw EzdInternalSQLException(std::u16string_view(aText));
}

// The first resolver of the process-wide hub, nested hubs included, whose
// name is aName (letter case ignored); nil when none.
TzdBaseSqlFunctionResolver* FindLoaded(const std::u16string& aName) {
  TzdBaseSqlFunctionResolver* found = nullptr;
  ServerWideFunctionResolver()->IterateResolvers([&](TzdBaseSqlFunctionResolver* aResolver) {
    if (found == nullptr && zdSqlSameName(aResolver->GetSqlName(), aName)) found = aResolver;
  });
  return found;
}

}  // namespace

// ---------------------------------------------------------------------------
// CREATE ASSEMBLY

uint32_t TzdsqlCREATEASSEMBLY::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  RefuseNoProcessing(u"CREATE ASSEMBLY not supported in no processing mode");
  TzdSqlPSMLockGuard lock(zdSqlRoutineDictionary(GetDatabase()));
  const std::u16string name = AssemblyNameStr();
  if (FindLoaded(name) != nullptr) {
    throw EzdInternalSQLException(u"An ASSEMBLY with this name [%s] is already loaded.", {name});
  }
  // No resolver class exists for any kind of assembly.
  throw EzdInternalSQLException(u"The ASSEMBLY type [%s] not supported.", {fAssemblyType});
}

void TzdsqlCREATEASSEMBLY::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdsqlCREATEASSEMBLY*>(aSource);
  fAssemblyType = source->fAssemblyType;
  SetAssemblyNameStr(source->AssemblyNameStr());
  SetAssemblyPathStr(source->AssemblyPathStr());
}

TzdSqlNodePtr TzdsqlCREATEASSEMBLY::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdsqlCREATEASSEMBLY>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdsqlCREATEASSEMBLY::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdsqlCREATEASSEMBLY*>(aNode);
  return other != nullptr && AssemblyNameStr() == other->AssemblyNameStr();
}

void TzdsqlCREATEASSEMBLY::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteWString(fAssemblyType);
  aStream.WriteWString(AssemblyNameStr());
  aStream.WriteWString(AssemblyPathStr());
}

void TzdsqlCREATEASSEMBLY::LoadFromStream(TzdSqlPSMReader& aStream) {
  fAssemblyType = aStream.ReadWString();
  SetAssemblyNameStr(aStream.ReadWString());
  SetAssemblyPathStr(aStream.ReadWString());
}

std::u16string TzdsqlCREATEASSEMBLY::ToString() {
  return u"CREATE " + fAssemblyType + u" ASSEMBLY " + AssemblyNameStr() + u" FROM '" + AssemblyPathStr() + u"'";
}

void TzdsqlCREATEASSEMBLY::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}

// ---------------------------------------------------------------------------
// DROP ASSEMBLY

uint32_t TzdsqlDROPASSEMBLY::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  RefuseNoProcessing(u"DROP ASSEMBLY not supported in no processing mode");
  TzdSqlPSMLockGuard lock(zdSqlRoutineDictionary(GetDatabase()));
  const std::u16string name = AssemblyNameStr();
  TzdBaseSqlFunctionResolver* resolver = FindLoaded(name);
  if (resolver == nullptr) {
    if (fCheckExists) return 0;
    throw EzdInternalSQLException(u"An ASSEMBLY with this name [%s] is not loaded.", {name});
  }
  if (!resolver->GetCanRemove()) {
    throw EzdInternalSQLException(u"An ASSEMBLY with this name [%s] cannot be dropped.", {name});
  }
  // The resolver leaves every hub that holds it as it goes.
  zdFree(resolver);
  return 0;
}

// IF EXISTS is neither copied nor stored: a copy reports a missing
// assembly.
void TzdsqlDROPASSEMBLY::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  SetAssemblyNameStr(static_cast<TzdsqlDROPASSEMBLY*>(aSource)->AssemblyNameStr());
}

TzdSqlNodePtr TzdsqlDROPASSEMBLY::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdsqlDROPASSEMBLY>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdsqlDROPASSEMBLY::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdsqlDROPASSEMBLY*>(aNode);
  return other != nullptr && AssemblyNameStr() == other->AssemblyNameStr();
}

void TzdsqlDROPASSEMBLY::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteWString(AssemblyNameStr()); }

void TzdsqlDROPASSEMBLY::LoadFromStream(TzdSqlPSMReader& aStream) { SetAssemblyNameStr(aStream.ReadWString()); }

std::u16string TzdsqlDROPASSEMBLY::ToString() {
  return u"DROP ASSEMBLY " + std::u16string(fCheckExists ? u" IF EXISTS " : u"") + AssemblyNameStr();
}

void TzdsqlDROPASSEMBLY::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}
