// DROP ROUTINE, DROP PROCEDURE, DROP FUNCTION and DROP TRIGGER; see
// zdsqlDDL.h.
//
// Both hold the routine dictionary's lock while they look and delete, so
// that no other statement stores or drops a routine of the name meanwhile.
// DROP TRIGGER takes the dictionary first and the table second, CREATE
// TRIGGER the other way round; that cannot deadlock because an exclusive
// table open fails at once instead of waiting for the table.
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/statements/zdsqlDDL.h"
#include "engine/sql/statements/zdsqlPSM.h"

namespace {

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

// Holds the dictionary's lock for a scope.
class TDictionaryLock {
 public:
  // Locking in the constructor ties the unlock to the end of the scope, so the many throws in the
  // Execute methods below cannot leave the dictionary locked.
  explicit TDictionaryLock(TzdSqlPSMDictionary& aDictionary) : dlDictionary(aDictionary) { dlDictionary.Lock(); }
  ~TDictionaryLock() { dlDictionary.Unlock(); }
  // A copy would unlock the same dictionary a second time.
  TDictionaryLock(const TDictionaryLock&) = delete;
  TDictionaryLock& operator=(const TDictionaryLock&) = delete;

 private:
  // Only a reference: the dictionary must outlive the guard.
  TzdSqlPSMDictionary& dlDictionary;
};

// Turns a missing database and a database without a routine dictionary into the same error, so
// callers can use the reference without a test.
TzdSqlPSMDictionary& DictionaryOf(TzdSqlDatabaseProxy* aDatabase) {
  TzdSqlPSMDictionary* dictionary = aDatabase != nullptr ? aDatabase->GetPsmDictionary() : nullptr;
  if (dictionary == nullptr) throw EzdInternalSQLException(std::u16string_view(u"Database is nil!!"));
  return *dictionary;
}

// The name of the procedure whose body holds aNode, "" outside one.
std::u16string EnclosingProcedure(TzdSqlNode* aNode) {
  // Starts at the parent and stops at the nearest procedure. One without a name token gives "" as
  // well, and the search does not go further out.
  for (TzdSqlNode* node = aNode->GetParent(); node != nullptr; node = node->GetParent()) {
    if (auto* procedure = dynamic_cast<TzdSqlCREATEPROC*>(node)) {
      return procedure->FProcName != nullptr ? TokenUnquotedStr(procedure->FProcName) : std::u16string();
    }
  }
  return std::u16string();
}

// The first stored object of aKind, other than those named aSkip1 and
// aSkip2, whose tree names aName.
bool AnyOtherRefersTo(TzdSqlPSMDictionary& aDictionary, TzdSqlPSMKind aKind, const std::u16string& aName,
                      const std::u16string& aSkip1, const std::u16string& aSkip2, std::u16string& aFound) {
  // The list may be null, which the loop condition tests on each round; it then counts as nothing
  // found.
  const TzdSqlNameList names = aDictionary.List(aKind);
  for (int32_t i = 0; names && i < names->Count(); ++i) {
    const std::u16string candidate = names->Get(i);
    if (zdSqlSameName(candidate, aSkip1) || zdSqlSameName(candidate, aSkip2)) continue;
    // The reference is looked for in the loaded tree, not in the source text. An object that gives
    // no tree or no root node is passed over as if it did not refer to the name. Every candidate
    // up to the first hit is loaded, so the search grows with the number of stored objects.
    TzdSqlNodePtr tree = aDictionary.Load(aKind, candidate, nullptr);
    TzdSqlRootNode* root = tree ? tree->AsRootNode() : nullptr;
    if (root != nullptr && root->RefersTo(aName)) {
      aFound = candidate;
      return true;
    }
  }
  return false;
}

// Indexed by TzdSqlPSMKind, so the texts must stand in the order of its values: procedure,
// function, trigger, view. A new kind needs its text here, or its entry is null.
constexpr const char16_t* kRefusals[kzdSqlPSMKindCount] = {
    u"The routine \"%s\" cannot be dropped. It is referred to from the stored procedure \"%s\"",
    u"The routine \"%s\" cannot be dropped. It is referred to from the user-defined function \"%s\"",
    u"The routine \"%s\" cannot be dropped. It is referred to from the trigger \"%s\"",
    u"The routine \"%s\" cannot be dropped. It is referred to from the view \"%s\""};

}  // namespace

// ---------------------------------------------------------------------------
// DROP ROUTINE

void TzdSqlDROPROUTINE::CheckDependencies(TzdSqlPSMDictionary& aDictionary, const std::u16string& aName) {
  // The procedure this statement stands in is left out of the search below, so that a procedure
  // can drop a routine its own body names.
  const std::u16string ownProcedure = EnclosingProcedure(this);
  // The kinds in the order they are searched, with the names to pass over. A function or procedure
  // may refer to itself, so aName is skipped there; a trigger of that name is another object and
  // is still examined.
  const struct {
    TzdSqlPSMKind Kind;
    std::u16string Skip1, Skip2;
  } order[] = {{pkTrigger, u"", u""}, {pkFunction, aName, u""}, {pkProcedure, aName, ownProcedure},
               {pkView, aName, u""}};
  // The first hit ends the search: if trigger T and view V both use the routine, the message names
  // T and the views are never loaded.
  for (const auto& step : order) {
    std::u16string found;
    if (AnyOtherRefersTo(aDictionary, step.Kind, aName, step.Skip1, step.Skip2, found)) {
      throw EzdInternalSQLException(kRefusals[step.Kind], {aName, found});
    }
  }
}

// Finds out which object is meant, checks its users if asked to, and deletes it, all under one
// lock, so the answer of the existence test still holds at the drop.
uint32_t TzdSqlDROPROUTINE::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  Prologue(u"DROP ROUTINE/PROCEDURE/FUNCTION not supported in no processing mode");
  TzdSqlPSMDictionary& dictionary = DictionaryOf(DatabaseNamed(DatabaseNameStr()));
  const std::u16string name = RoutineNameStr();
  TDictionaryLock lock(dictionary);
  // Functions are tried first. With rtAny and both a function and a procedure named F, only the
  // function is dropped; a second run would then take the procedure. With rtProcedure the function
  // is not even looked up.
  const bool function = FRoutineType != rtProcedure && dictionary.FunctionExists(name);
  const bool procedure = !function && FRoutineType != rtFunction && dictionary.ProcedureExists(name);
  if (!function && !procedure) {
    // IF EXISTS makes a missing routine a success with nothing done; otherwise the message names
    // the type that was asked for.
    if (FCheckExists) return 0;
    if (FRoutineType == rtProcedure) throw EzdSqlPSMException(u"No procedure found with the name \"%s\"", {name});
    if (FRoutineType == rtFunction) throw EzdSqlPSMException(u"No function found with the name \"%s\"", {name});
    throw EzdSqlPSMException(u"No routine found with the name \"%s\"", {name});
  }
  // Only with RESTRICT are users searched for. It must come before the drop, so that a refusal
  // leaves the dictionary unchanged.
  if (FRestrict) CheckDependencies(dictionary, name);
  if (function) {
    dictionary.FunctionDrop(name);
  } else {
    dictionary.ProcedureDrop(name);
  }
  return 0;
}

// The type has to go along with the names: a copied DROP PROCEDURE that fell back to rtAny could
// take a function of the same name.
void TzdSqlDROPROUTINE::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlDROPROUTINE*>(aSource);
  SetDatabaseNameStr(source->DatabaseNameStr());
  SetRoutineNameStr(source->RoutineNameStr());
  FCheckExists = source->FCheckExists;
  FRestrict = source->FRestrict;
  FRoutineType = source->FRoutineType;
}

TzdSqlNodePtr TzdSqlDROPROUTINE::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlDROPROUTINE>(aParent));
  copy->Assign(this);
  return copy;
}

// False for null and for any node that is not a DROP ROUTINE. The names are compared with
// zdSqlSameName, as names are elsewhere here, and the two flags and the type must agree too.
bool TzdSqlDROPROUTINE::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlDROPROUTINE*>(aNode);
  return other != nullptr && zdSqlSameName(RoutineNameStr(), other->RoutineNameStr()) &&
         zdSqlSameName(DatabaseNameStr(), other->DatabaseNameStr()) && FCheckExists == other->FCheckExists &&
         FRestrict == other->FRestrict && FRoutineType == other->FRoutineType;
}

std::u16string TzdSqlDROPROUTINE::ToString() {
  std::u16string text = u"DROP ROUTINE ";
  if (!DatabaseNameStr().empty()) text += DatabaseNameStr() + u".";
  text += RoutineNameStr();
  if (FCheckExists) text += u" IF EXISTS";
  return text;
}

// LoadFromStream must read these fields in the same order; the type stands last because version 1
// data ends before it.
void TzdSqlDROPROUTINE::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(DatabaseNameStr());
  aStream.WriteLString(RoutineNameStr());
  aStream.WriteBool(FCheckExists);
  aStream.WriteBool(FRestrict);
  // Without the type, a stored DROP PROCEDURE would drop a function of the
  // name: the wrong object.
  aStream.WriteInt(static_cast<int32_t>(FRoutineType));
}

void TzdSqlDROPROUTINE::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetDatabaseNameStr(aStream.ReadLString());
  SetRoutineNameStr(aStream.ReadLString());
  FCheckExists = aStream.ReadBool();
  FRestrict = aStream.ReadBool();
  // Version 1 data holds no type, so it loads as rtAny and Execute looks for a function first,
  // then a procedure. Reading the field there would take bytes that belong to whatever follows.
  FRoutineType = rtAny;
  if (aStream.GetVersion() >= 2) FRoutineType = static_cast<TzdSqlRoutineType>(zdSqlReadEnum(aStream, 3));
}

// No child nodes are visited: the callback gets this node alone.
void TzdSqlDROPROUTINE::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}

// ---------------------------------------------------------------------------
// DROP TRIGGER

uint32_t TzdSqlDROPTRIGGER::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  // Looks up the trigger's table, holds that table exclusively and only then deletes the trigger;
  // a failure on the way leaves the trigger in place.
  Prologue(u"DROP TRIGGER not supported in no processing mode");
  TzdSqlDatabaseProxy* database = DatabaseNamed(DatabaseNameStr());
  TzdSqlPSMDictionary& dictionary = DictionaryOf(database);
  const std::u16string name = TriggerNameStr();
  // Declared before the table below, so on leaving the table is closed first and the dictionary
  // unlocked after it.
  TDictionaryLock lock(dictionary);
  std::u16string description;
  std::u16string source;
  std::u16string target;
  // The call serves as the existence test and also fills target with the table's name. The
  // description and the source are not used further.
  if (!dictionary.QueryInfo(pkTrigger, name, description, source, &target)) {
    if (FCheckExists) return 0;
    throw EzdSqlPSMException(u"Unknown trigger:%s", {name});
  }
  // No cursor may be open on the table while its trigger goes; the
  // exclusive open fails at once rather than waiting (see the head).
  TTablePtr table;
  // The table may be gone while its trigger is still stored; the trigger is then dropped without
  // opening anything.
  if (database->TableExists(target, u"")) {
    // The handle stays open until the method returns, so no one else can open the table before the
    // trigger is deleted.
    table.reset(database->TableByName(nullptr, u"", target, u"", somWriteExclusive, false, u""));
    if (!table) RaiseTableOpenFailed(target, u"");
  }
  dictionary.TriggerDrop(name);
  return 0;
}

void TzdSqlDROPTRIGGER::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlDROPTRIGGER*>(aSource);
  SetDatabaseNameStr(source->DatabaseNameStr());
  SetTriggerNameStr(source->TriggerNameStr());
  FCheckExists = source->FCheckExists;
}

TzdSqlNodePtr TzdSqlDROPTRIGGER::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlDROPTRIGGER>(aParent));
  copy->Assign(this);
  return copy;
}

// Compares the trigger and database names with zdSqlSameName and the IF EXISTS flag; null or a
// node of another class is unequal.
bool TzdSqlDROPTRIGGER::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlDROPTRIGGER*>(aNode);
  return other != nullptr && zdSqlSameName(TriggerNameStr(), other->TriggerNameStr()) &&
         zdSqlSameName(DatabaseNameStr(), other->DatabaseNameStr()) && FCheckExists == other->FCheckExists;
}

std::u16string TzdSqlDROPTRIGGER::ToString() { return u"DROP TRIGGER " + TriggerNameStr(); }

// The trigger's name comes before the database here, the reverse of DROP ROUTINE's form. Both are
// plain strings, so a swap on one side only would load without an error and exchange the two
// names.
void TzdSqlDROPTRIGGER::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(TriggerNameStr());
  aStream.WriteLString(DatabaseNameStr());
  aStream.WriteBool(FCheckExists);
}

// Reads in the order of SaveToStream and sets every field, so nothing of an earlier content
// remains.
void TzdSqlDROPTRIGGER::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetTriggerNameStr(aStream.ReadLString());
  SetDatabaseNameStr(aStream.ReadLString());
  FCheckExists = aStream.ReadBool();
}

void TzdSqlDROPTRIGGER::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) {
  aCallback(this, aUserData);
}
