// CREATE, ALTER and DROP ALIAS, USE and ALTER SYSTEMPASSWORD; see
// zdsqlDDL.h.
//
// What these statements keep true, and why:
// - The alias statements act through the session and answer its codes as
//   their result (the batch stops at a non-zero one).
// - A folder path given in SQL is resolved (links and ".." followed) and
//   must lie under the folder named by the engine option ALIASROOT, which
//   SQL text cannot set; without that option a path is refused with 10498.
//   Otherwise any SQL text could point an alias at any folder the process
//   can write and then create, overwrite or drop tables there. A relative
//   path is taken under ALIASROOT. FROM MEMORY needs no folder.
// - FROM MEMORY names "#memorydb" and a process-wide counter, so that two
//   in-memory aliases never share a database.
// - FROM MEMORY and IF EXISTS are stored with the statement (class version
//   2), so that a stored routine does what its text says.
// - ALTER SYSTEMPASSWORD re-keys the routine tables all or nothing (see
//   zdsqlPSMDictionary.h) and is refused in no-processing mode.
#include <atomic>
#include <filesystem>
#include <string>
#include <system_error>

#include "engine/base/zdllWideString.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Session.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/statements/zdsqlDDL.h"
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"

namespace {

constexpr uint32_t kUnknownDatabase = 10014;
constexpr uint32_t kPathRefused = 10498;

std::atomic<uint32_t> gMemoryDatabases{0};

void RefuseNoProcessing(const char16_t* aText) {
  if (zdSqlNoProcessingCount() > 0) throw EzdInternalSQLException(std::u16string_view(aText));
}

// The statement's database and its session (internal consistency).
TzdAbstractDatabase& ServerDatabase(const TzdSqlRootNode& aStatement) {
  TzdSqlDatabaseProxy* proxy = aStatement.GetDatabase();
  zdAssert(proxy != nullptr && proxy->GetServerDatabase() != nullptr, u"zdsqlDDL");
  zdAssert(proxy->GetServerDatabase()->GetSession() != nullptr, u"zdsqlDDL");
  return *proxy->GetServerDatabase();
}

TzdAbstractSession& Session(const TzdSqlRootNode& aStatement) { return *ServerDatabase(aStatement).GetSession(); }

bool CheckFlag(bool aEnforce, const std::u16string& aPath) { return aEnforce && !aPath.empty() && aPath[0] != u'#'; }

bool Under(const std::filesystem::path& aPath, const std::filesystem::path& aRoot) {
  auto root = aRoot.begin();
  auto part = aPath.begin();
  for (; root != aRoot.end(); ++root, ++part) {
    if (root->empty()) continue;  // a trailing separator of the root
    if (part == aPath.end() || *part != *root) return false;
  }
  return true;
}

// The folder aPath names, resolved under ALIASROOT; 0, or the code that
// refuses it. A "#" name (an in-memory database) is no folder.
uint32_t ResolvePath(const TzdSqlRootNode& aStatement, const std::u16string& aPath, std::u16string& aResolved) {
  aResolved = aPath;
  if (!aPath.empty() && aPath[0] == u'#') return 0;
  std::u16string rootText;
  if (ServerDatabase(aStatement).OptionGetEffective(u"ALIASROOT", rootText) != 0 || rootText.empty())
    return kPathRefused;
  std::error_code error;
  const std::filesystem::path root = std::filesystem::weakly_canonical(std::filesystem::path(rootText), error);
  if (error || aPath.empty()) return kPathRefused;
  std::filesystem::path path(aPath);
  if (path.is_relative()) path = root / path;
  const std::filesystem::path resolved = std::filesystem::weakly_canonical(path, error);
  if (error || !Under(resolved, root)) return kPathRefused;
  aResolved = resolved.u16string();
  return 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// CREATE ALIAS

uint32_t TzdSqlCREATEALIAS::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  RefuseNoProcessing(u"CREATE ALIAS not supported in no processing mode");
  TzdAbstractSession& session = Session(*this);
  std::u16string path;
  if (FInMemory) {
    path = u"#memorydb" + zdIntToStr(int64_t(gMemoryDatabases.fetch_add(1) + 1));
  } else if (const uint32_t code = ResolvePath(*this, AliasPathStr(), path); code != 0) {
    return code;
  }
  return session.AliasAdd(AliasNameStr(), path, CheckFlag(FEnforce, path));
}

void TzdSqlCREATEALIAS::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCREATEALIAS*>(aSource);
  SetAliasNameStr(source->AliasNameStr());
  SetAliasPathStr(source->AliasPathStr());
  FEnforce = source->FEnforce;
  FInMemory = source->FInMemory;
}

TzdSqlNodePtr TzdSqlCREATEALIAS::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlCREATEALIAS>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlCREATEALIAS::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlCREATEALIAS*>(aNode);
  return other != nullptr && &other->GetClassInfo() == &GetClassInfo() &&
         zdSqlSameName(AliasNameStr(), other->AliasNameStr()) &&
         zdSqlSameName(AliasPathStr(), other->AliasPathStr()) && FEnforce == other->FEnforce &&
         FInMemory == other->FInMemory;
}

void TzdSqlCREATEALIAS::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(AliasNameStr());
  aStream.WriteLString(AliasPathStr());
  aStream.WriteBool(FEnforce);
  aStream.WriteBool(FInMemory);
}

void TzdSqlCREATEALIAS::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetAliasNameStr(aStream.ReadLString());
  SetAliasPathStr(aStream.ReadLString());
  FEnforce = aStream.ReadBool();
  FInMemory = aStream.GetVersion() >= 2 && aStream.ReadBool();
}

std::u16string TzdSqlCREATEALIAS::ToString() {
  if (FInMemory) return u"CREATE ALIAS " + AliasNameStr() + u" FROM MEMORY";
  return u"CREATE ALIAS " + AliasNameStr() + u" FROM " + AliasPathStr() + (FEnforce ? u" ENFORCE" : u"");
}

void TzdSqlCREATEALIAS::Traverse(const TzdSqlCallback&, void*, bool) {}

// ---------------------------------------------------------------------------
// ALTER ALIAS

uint32_t TzdSqlALTERALIAS::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  RefuseNoProcessing(u"ALTER ALIAS not supported in no processing mode");
  TzdAbstractSession& session = Session(*this);
  const std::u16string name = AliasNameStr();
  std::u16string path;
  if (!AliasPathStr().empty()) {
    if (const uint32_t code = ResolvePath(*this, AliasPathStr(), path); code != 0) return code;
  } else if (const uint32_t code = session.AliasGetPath(name, path); code != 0) {
    return code;
  }
  const std::u16string newName = AliasNewNameStr().empty() ? name : AliasNewNameStr();
  return session.AliasModify(name, newName, path, CheckFlag(FEnforce, path));
}

void TzdSqlALTERALIAS::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlALTERALIAS*>(aSource);
  SetAliasNameStr(source->AliasNameStr());
  SetAliasNewNameStr(source->AliasNewNameStr());
  SetAliasPathStr(source->AliasPathStr());
  FEnforce = source->FEnforce;
}

TzdSqlNodePtr TzdSqlALTERALIAS::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlALTERALIAS>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlALTERALIAS::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlALTERALIAS*>(aNode);
  return other != nullptr && &other->GetClassInfo() == &GetClassInfo() &&
         zdSqlSameName(AliasNameStr(), other->AliasNameStr()) &&
         zdSqlSameName(AliasNewNameStr(), other->AliasNewNameStr()) &&
         zdSqlSameName(AliasPathStr(), other->AliasPathStr()) && FEnforce == other->FEnforce;
}

void TzdSqlALTERALIAS::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(AliasNameStr());
  aStream.WriteLString(AliasNewNameStr());
  aStream.WriteLString(AliasPathStr());
  aStream.WriteBool(FEnforce);
}

void TzdSqlALTERALIAS::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetAliasNameStr(aStream.ReadLString());
  SetAliasNewNameStr(aStream.ReadLString());
  SetAliasPathStr(aStream.ReadLString());
  FEnforce = aStream.ReadBool();
}

std::u16string TzdSqlALTERALIAS::ToString() {
  std::u16string text = u"ALTER ALIAS " + AliasNameStr() + u" SET ";
  if (!AliasPathStr().empty()) return text + u"PATH TO " + AliasPathStr() + (FEnforce ? u" ENFORCE" : u"");
  return text + u"NAME TO " + AliasNewNameStr();
}

void TzdSqlALTERALIAS::Traverse(const TzdSqlCallback&, void*, bool) {}

// ---------------------------------------------------------------------------
// DROP ALIAS

uint32_t TzdSqlDROPALIAS::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  RefuseNoProcessing(u"DROP ALIAS not supported in no processing mode");
  const uint32_t code = Session(*this).AliasDelete(AliasNameStr());
  return code == kUnknownDatabase && fCheckExists ? 0 : code;
}

void TzdSqlDROPALIAS::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlDROPALIAS*>(aSource);
  SetAliasNameStr(source->AliasNameStr());
  fCheckExists = source->fCheckExists;
}

TzdSqlNodePtr TzdSqlDROPALIAS::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlDROPALIAS>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlDROPALIAS::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlDROPALIAS*>(aNode);
  return other != nullptr && &other->GetClassInfo() == &GetClassInfo() &&
         zdSqlSameName(AliasNameStr(), other->AliasNameStr()) && fCheckExists == other->fCheckExists;
}

void TzdSqlDROPALIAS::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(AliasNameStr());
  aStream.WriteBool(fCheckExists);
}

void TzdSqlDROPALIAS::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetAliasNameStr(aStream.ReadLString());
  fCheckExists = aStream.GetVersion() >= 2 && aStream.ReadBool();
}

std::u16string TzdSqlDROPALIAS::ToString() {
  return u"DROP ALIAS " + std::u16string(fCheckExists ? u"IF EXISTS " : u"") + AliasNameStr();
}

void TzdSqlDROPALIAS::Traverse(const TzdSqlCallback&, void*, bool) {}

// ---------------------------------------------------------------------------
// USE

void TzdSqlUseAlias::Bind(bool, TzdSqlContext*) {
  if (GetDatabase() != nullptr) GetDatabase()->SetDefaultDatabaseStr(AliasNameStr());
}

uint32_t TzdSqlUseAlias::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  if (GetDatabase() != nullptr) GetDatabase()->SetDefaultDatabaseStr(AliasNameStr());
  return 0;
}

void TzdSqlUseAlias::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlUseAlias*>(aSource);
  fAliasNameStr = source->AliasNameStr();
  FAlias = nullptr;
}

TzdSqlNodePtr TzdSqlUseAlias::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlUseAlias>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlUseAlias::Equals(TzdSqlNode*) { return false; }

void TzdSqlUseAlias::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteLString(AliasNameStr()); }

void TzdSqlUseAlias::LoadFromStream(TzdSqlPSMReader& aStream) {
  fAliasNameStr = aStream.ReadLString();
  FAlias = nullptr;
}

std::u16string TzdSqlUseAlias::ToString() { return std::u16string(); }

void TzdSqlUseAlias::Traverse(const TzdSqlCallback&, void*, bool) {}

// ---------------------------------------------------------------------------
// ALTER SYSTEMPASSWORD

uint32_t TzdSqlAlterSystemPassword::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  RefuseNoProcessing(u"ALTER SYSTEMPASSWORD not supported in no processing mode");
  if (FSystemPassword == nullptr) return 0;
  TzdSqlDatabaseProxy* database = GetDatabase();
  TzdSqlPSMDictionary* dictionary = database != nullptr ? database->GetPsmDictionary() : nullptr;
  if (dictionary == nullptr)
    throw EzdInternalSQLException(std::u16string_view(u"No routine dictionary is available for this database"));
  const std::u16string password = TokenUnquotedStr(FSystemPassword);
  const std::u16string engine = FEncryptionEngine != nullptr ? TokenUnquotedStr(FEncryptionEngine) : std::u16string();
  // An engine name nobody registered is refused here, as CREATE TABLE
  // refuses it, before any routine table is touched.
  if (!engine.empty() && TzdBaseEncryptionEngine::FindEngineClass(engine, true) == nullptr)
    throw EzdBaseEncryptionEngineException(15503, u"Unknown encryption engine: \"%s\"", {engine});
  dictionary->Lock();
  try {
    dictionary->ChangeSystemPassword(engine, password);
  } catch (...) {
    dictionary->Unlock();
    throw;
  }
  dictionary->Unlock();
  return 0;
}

TzdSqlNodePtr TzdSqlAlterSystemPassword::Clone(TzdSqlNode* aParent) {
  return TzdSqlNodePtr(zdCreate<TzdSqlAlterSystemPassword>(aParent));
}
