// SET PASSWORDS; what it keeps true is stated at the head of
// zdsqlEngine_SetPasswords.h.
#include "engine/sql/statements/zdsqlEngine_SetPasswords.h"

#include "engine/base/zdllBlowfishRC4.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Session.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"

namespace {

// Keeps a mode and a list of passwords, and applies them by two routes with the same meaning. Bind
// works through the database proxy and returns no result, while ExecuteDirect works on the session
// and folds its codes into one. Assign, LoadFromStream and the destructor go through Clear, so old
// passwords are overwritten before their strings are released.
constexpr char16_t kUnit[] = u"zdsqlEngine";
constexpr uint32_t kNameNotUnique = 10009;
constexpr uint32_t kNotFound = 8712;

void Wipe(std::u16string& aText) {
  // Overwriting comes before clear(), which only resets the length and may leave the characters in
  // the buffer. The size is in bytes: 8 characters wipe 16.
  if (!aText.empty()) zdSecureZero(aText.data(), aText.size() * sizeof(char16_t));
  aText.clear();
}

}  // namespace

TzdSqlSetPasswords::~TzdSqlSetPasswords() { Clear(); }

void TzdSqlSetPasswords::AddPassword(PTokenRecord aPassword) { FPasswords.push_back(TokenUnquotedStr(aPassword)); }

void TzdSqlSetPasswords::AddPassword(const std::u16string& aPassword) { FPasswords.push_back(aPassword); }

void TzdSqlSetPasswords::Clear() {
  for (std::u16string& password : FPasswords) Wipe(password);
  FPasswords.clear();
}

void TzdSqlSetPasswords::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlSetPasswords*>(aSource);
  Clear();
  FMode = source->FMode;
  FPasswords = source->FPasswords;
}

TzdSqlNodePtr TzdSqlSetPasswords::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlSetPasswords> copy(zdCreate<TzdSqlSetPasswords>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlSetPasswords::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlSetPasswords*>(aNode);
  // A null node or one of another class fails the cast and compares as unequal.
  return other != nullptr && FMode == other->FMode && FPasswords == other->FPasswords;
}

void TzdSqlSetPasswords::LoadFromStream(TzdSqlPSMReader& aStream) {
  Clear();
  const int32_t mode = aStream.ReadInt();
  // Checked before the cast, so only 0 to 3 reach FMode; 4 or -1 raises, leaving the list empty
  // and the former mode in place.
  if (mode < spRemoveAll || mode > spReplaceWithList) {
    throw EzdInternalSQLException(u"Invalid SET PASSWORDS mode in stream");
  }
  FMode = static_cast<TzdSqlSetPasswordsMode>(mode);
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) FPasswords.push_back(aStream.ReadLString());
}

void TzdSqlSetPasswords::SaveToStream(TzdSqlPSMWriter& aStream) {
  // Mode, count, then strings: LoadFromStream reads in this same order.
  aStream.WriteInt(FMode);
  aStream.WriteInt(GetPasswordCount());
  for (const std::u16string& password : FPasswords) aStream.WriteLString(password);
}

std::u16string TzdSqlSetPasswords::ToString() {
  std::u16string text = u"SET PASSWORDS";
  // Without passwords the text is the same for every mode.
  if (FPasswords.empty()) return text;
  if (FMode == spAddList) text += u" ADD";
  if (FMode == spRemoveList) text += u" REMOVE";
  for (size_t i = 0; i < FPasswords.size(); ++i) text += i == 0 ? u"'***'" : u", '***'";
  return text;
}

void TzdSqlSetPasswords::Traverse(const TzdSqlCallback&, void*, bool) {}

void TzdSqlSetPasswords::Bind(bool, TzdSqlContext*) {
  TzdSqlDatabaseProxy* proxy = GetDatabase();
  zdAssert(proxy != nullptr, kUnit);
  switch (FMode) {
    case spRemoveAll:
      proxy->RemoveAllPasswords();
      break;
    case spRemoveList:
      proxy->RemovePasswords(FPasswords);
      break;
    case spReplaceWithList:
      // Removal must come first, or it would take away the passwords just added.
      proxy->RemoveAllPasswords();
      proxy->AddPasswords(FPasswords);
      break;
    case spAddList:
      proxy->AddPasswords(FPasswords);
      break;
  }
}

uint32_t TzdSqlSetPasswords::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) { return 0; }

uint32_t TzdSqlSetPasswords::ExecuteDirect(TzdSqlAbstractDatabase* aDatabase) {
  zdAssert(aDatabase != nullptr && aDatabase->GetSession() != nullptr, kUnit);
  TzdAbstractSession* session = aDatabase->GetSession();
  uint32_t result = 0;
  // Keeps the first code that is neither 0 nor the excused one. When adding, 10009 followed by
  // 8712 yields 8712, and later codes don't replace it.
  auto keep = [&result](uint32_t aCode, uint32_t aAsAsked) {
    if (result == 0 && aCode != 0 && aCode != aAsAsked) result = aCode;
  };
  // Excusing 0 excuses nothing, so any failure here counts. The loop below still runs after a
  // failure.
  if (FMode == spRemoveAll || FMode == spReplaceWithList) keep(session->PasswordRemoveAll(), 0);
  for (const std::u16string& password : FPasswords) {
    if (FMode == spRemoveList) {
      keep(session->PasswordRemove(password), kNotFound);
    } else if (FMode != spRemoveAll) {
      keep(session->PasswordAdd(password), kNameNotUnique);
    }
  }
  return result;
}
