// "#FUNCTIONS", "#PROCEDURES", "#VIEWS", "#TRIGGERS", the two argument
// catalogs, "#ASSEMBLIES" and "#ASSEMBLYFUNCTIONS". See zdsqlCatalog.h.
//
// The routine catalogs read the database's routine dictionary, each
// question under its lock (never held between two calls). A routine's
// arguments are read from its node by the reader the routine unit
// installs; "#TRIGGERS" decodes each stored trigger's node as its row is
// reached, for its condition, columns, timing, events and aliases.
#include <atomic>

#include "engine/base/zdllException.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/entry/zdsqlCatalog.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/expressions/zdsqlFunctionOrganizer.h"
#include "engine/sql/statements/zdsqlPSM.h"

namespace {

// Presents stored routines, their arguments and the server's function libraries as rows. The
// routine catalogs take a list of names in FirstRow and walk it by RecIX; what the list does not
// hold is asked from the dictionary when a column is read. The trigger catalog adds a loaded node
// for the current row, and the argument catalogs expand the names into one row per argument before
// the first row is shown. The two assembly catalogs copy what they need from the registered
// resolvers, so their later reads do not go back to them.
TzdVariant Text(std::u16string_view aText) { return TzdVariant::UString(std::u16string(aText.substr(0, 128))); }

// Holds the dictionary's lock for one question.
class TDictionaryLock {
 public:
  // A null dictionary is allowed and makes the guard do nothing. Otherwise the destructor releases
  // the lock on every way out, an exception included.
  explicit TDictionaryLock(TzdSqlPSMDictionary* aDictionary) : fDictionary(aDictionary) {
    if (fDictionary != nullptr) fDictionary->Lock();
  }
  ~TDictionaryLock() {
    if (fDictionary != nullptr) fDictionary->Unlock();
  }
  // A copy would unlock a second time for a single lock.
  TDictionaryLock(const TDictionaryLock&) = delete;
  TDictionaryLock& operator=(const TDictionaryLock&) = delete;

 private:
  TzdSqlPSMDictionary* fDictionary;
};

// Atomic, since the reader may be installed on one thread while a catalog is opened on another.
// Null until zdSqlSetRoutineArgumentReader is called.
std::atomic<TzdSqlRoutineArgumentReader> gArgumentReader{nullptr};

// The routine unit installs the reader when the SQL units start.
[[noreturn]] void RaiseRoutinesNotStarted(std::u16string_view aWhat) {
  throw EzdInternalSQLException(
      12289, u"%s needs the SQL routines: start the SQL engine's units, then read the catalog again",
      {std::u16string(aWhat)});
}

}  // namespace

std::u16string zdSqlCatalogAssemblyType(const TzdBaseSqlFunctionResolver* aResolver) {
  // No registered resolver is of the external managed-code kind; it keeps a
  // neutral name.
  if (aResolver->GetFunctionType() == zdsft_NET) return u"External Assembly";
  return aResolver->GetFunctionTypeStr();
}

// ---------------------------------------------------------------------------
// "#FUNCTIONS", "#PROCEDURES", "#VIEWS"

TzdSqlDicTableRoutineList::TzdSqlDicTableRoutineList(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase,
                                                     const std::u16string& aName, uint8_t aKind)
    : TzdSqlDicTable(aOwner, aDataBase, aName), fKind(aKind) {}

TzdSqlDicTableFunctions::TzdSqlDicTableFunctions(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase,
                                                 const std::u16string& aName)
    : TzdSqlDicTableRoutineList(aOwner, aDataBase, aName, pkFunction) {}

TzdSqlDicTableProcedures::TzdSqlDicTableProcedures(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase,
                                                   const std::u16string& aName)
    : TzdSqlDicTableRoutineList(aOwner, aDataBase, aName, pkProcedure) {}

TzdSqlDicTableViews::TzdSqlDicTableViews(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase,
                                         const std::u16string& aName)
    : TzdSqlDicTableRoutineList(aOwner, aDataBase, aName, pkView) {}

// The prefix of the column names, so that one DefineColumns serves several kinds: pkProcedure
// gives PROCEDURE_INDEX, PROCEDURE_NAME and so on. Kinds without a case of their own read as VIEW.
std::u16string TzdSqlDicTableRoutineList::KindWord() const {
  switch (fKind) {
    case pkFunction:
      return u"FUNCTION";
    case pkProcedure:
      return u"PROCEDURE";
    case pkTrigger:
      return u"TRIGGER";
    default:
      return u"VIEW";
  }
}

void TzdSqlDicTableRoutineList::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableRoutineList>;
  const std::u16string word = KindWord();
  AddColumn<C>(0, zdtWord32, 4, word + u"_INDEX");
  AddColumn<C>(1, zdtWideString, 128, word + u"_NAME");
  AddColumn<C>(2, zdtWideString, 128, word + u"_DESCRIPTION");
  AddColumn<C>(3, zdtBlobWideMemo, 0, word + u"_SOURCE");
  // Column 4 exists for views alone, though ColumnValue answers it for any kind.
  if (fKind == pkView) AddColumn<C>(4, zdtWideString, 128, u"TABLE_SCHEMA");
}

// Takes the names of one kind as the rows of the walk. The lock ends with this call while the list
// lives on, so routines may come and go during the walk without moving the rows.
bool TzdSqlDicTableRoutineList::FirstRow() {
  RecIX = 0;
  // Dropped first, so that an early return leaves no names from a former walk.
  fNames.reset();
  TzdSqlPSMDictionary* dictionary = GetDatabase()->GetPsmDictionary();
  if (dictionary == nullptr) return false;
  TDictionaryLock lock(dictionary);
  fNames = dictionary->List(TzdSqlPSMKind(fKind));
  return fNames != nullptr && fNames->Count() > 0;
}

bool TzdSqlDicTableRoutineList::NextRow() {
  // fNames is null when there was no dictionary, so it is tested before the count.
  if (fNames == nullptr || RecIX >= fNames->Count() - 1) return false;
  ++RecIX;
  return true;
}

TzdVariant TzdSqlDicTableRoutineList::ColumnValue(int32_t aColumn) {
  if (fNames == nullptr || RecIX >= fNames->Count()) return TzdVariant::Null();
  const std::u16string name = fNames->Get(RecIX);
  // The row number, name and alias need no dictionary and return before the lock is taken. Only
  // the description and source go further.
  switch (aColumn) {
    case 0:
      return TzdVariant::LongWord(uint32_t(RecIX));
    case 1:
      return Text(name);
    case 4:
      return Text(DatabaseAlias());
    default:
      break;
  }
  // Asked per row: a routine dropped since First shows an empty
  // description and no source.
  TzdSqlPSMDictionary* dictionary = GetDatabase()->GetPsmDictionary();
  // Declared outside the locked block, so the texts are still there once the lock is released.
  std::u16string description;
  std::u16string source;
  bool found = false;
  if (dictionary != nullptr) {
    TDictionaryLock lock(dictionary);
    found = dictionary->QueryInfo(TzdSqlPSMKind(fKind), name, description, source);
  }
  if (aColumn == 2) return Text(found ? description : std::u16string());
  // The source is not cut, as its column is a memo. A missing routine gives NULL here but an empty
  // text for the description.
  return found ? TzdVariant::UString(source) : TzdVariant::Null();
}

// ---------------------------------------------------------------------------
// "#TRIGGERS"

TzdSqlDicTableTriggers::TzdSqlDicTableTriggers(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase,
                                               const std::u16string& aName)
    : TzdSqlDicTableRoutineList(aOwner, aDataBase, aName, pkTrigger) {}

// The numbers differ from those of the routine list: here 2 is the target, 3 the description and 5
// the source. ColumnValue is therefore written anew for triggers, not inherited.
void TzdSqlDicTableTriggers::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableTriggers>;
  AddColumn<C>(0, zdtWord32, 4, u"TRIGGER_INDEX");
  AddColumn<C>(1, zdtWideString, 128, u"TRIGGER_NAME");
  AddColumn<C>(2, zdtWideString, 128, u"TRIGGER_TARGET");
  AddColumn<C>(3, zdtWideString, 128, u"TRIGGER_DESCRIPTION");
  AddColumn<C>(4, zdtWideString, 128, u"TRIGGER_DATABASEALIAS");
  AddColumn<C>(5, zdtBlobWideMemo, 0, u"TRIGGER_SOURCE");
  AddColumn<C>(6, zdtWideString, 0, u"TRIGGER_CONDITION");
  AddColumn<C>(7, zdtWideString, 0, u"TRIGGER_FOR_UPDATE_OF_COLUMN_LIST");
  AddColumn<C>(8, zdtWideString, 128, u"TRIGGER_TIMING");
  AddColumn<C>(9, zdtWideString, 128, u"TRIGGER_EVENTS");
  AddColumn<C>(10, zdtWideString, 128, u"TRIGGER_NEW_REF");
  AddColumn<C>(11, zdtWideString, 128, u"TRIGGER_OLD_REF");
  AddColumn<C>(12, zdtWideString, 128, u"TRIGGER_FOR_EACH");
}

bool TzdSqlDicTableTriggers::FirstRow() {
  // The old node goes before the row moves. If there is no further row, the definition columns
  // read NULL and not the last trigger's values.
  CurTrig.reset();
  if (!TzdSqlDicTableRoutineList::FirstRow()) return false;
  LoadCurrent();
  return true;
}

bool TzdSqlDicTableTriggers::NextRow() {
  // Reset for the same reason as in FirstRow; LoadCurrent runs only once the base has a valid row.
  CurTrig.reset();
  if (!TzdSqlDicTableRoutineList::NextRow()) return false;
  LoadCurrent();
  return true;
}

// Loads the node of the trigger at RecIX. The callers make sure that fNames is set and RecIX is in
// range. Without a dictionary CurTrig stays empty, and columns 6 to 11 are NULL.
void TzdSqlDicTableTriggers::LoadCurrent() {
  TzdSqlPSMDictionary* dictionary = GetDatabase()->GetPsmDictionary();
  if (dictionary == nullptr) return;
  TDictionaryLock lock(dictionary);
  TzdSqlNodePtr node = dictionary->Load(pkTrigger, fNames->Get(RecIX), nullptr);
  // A null node fails this cast as well as a node of another kind. ColumnValue later uses a static
  // cast and relies on this check.
  if (dynamic_cast<TzdSqlCREATETRIGGER*>(node.get()) == nullptr) zdRaiseInvalidCast();
  CurTrig = std::move(node);
}

namespace {

// "INSERT ", "UPDATE ", "DELETE " in this order, each with its blank.
std::u16string TriggerEvents(uint8_t aIntercept) {
  std::u16string events;
  // The bits are tested one by one, so they combine: insert and delete together give "INSERT
  // DELETE " with the blank at the end.
  if (aIntercept & tiInsert) events += u"INSERT ";
  if (aIntercept & tiUpdate) events += u"UPDATE ";
  if (aIntercept & tiDelete) events += u"DELETE ";
  return events;
}

// What the stored trigger's node says: columns 6 to 11.
TzdVariant TriggerDefinitionValue(TzdSqlCREATETRIGGER* aTrigger, int32_t aColumn) {
  switch (aColumn) {
    case 6:
      // A trigger without a condition reads NULL, not an empty text.
      if (!aTrigger->FTriggerCond) return TzdVariant::Null();
      return TzdVariant::UString(zdTrim(aTrigger->FTriggerCond->ToString()));
    case 7:
      // A missing list and an empty one both mean that no columns are named, so both read NULL.
      if (!aTrigger->FUpdateColumnList || aTrigger->FUpdateColumnList->GetCount() == 0) return TzdVariant::Null();
      return TzdVariant::UString(zdTrim(aTrigger->FUpdateColumnList->ToString()));
    case 8:
      // Two-way: any type other than ttAfter is shown as BEFORE.
      return Text(aTrigger->FTriggerType == ttAfter ? u"AFTER" : u"BEFORE");
    case 9:
      // Not trimmed, unlike the condition and the column list, so the closing blank stays in the
      // value.
      return Text(TriggerEvents(aTrigger->FTriggerIntercept));
    case 10:
      return Text(aTrigger->NewAliasStr());
    default:
      return Text(aTrigger->OldAliasStr());
  }
}

}  // namespace

TzdVariant TzdSqlDicTableTriggers::ColumnValue(int32_t aColumn) {
  if (fNames == nullptr || RecIX >= fNames->Count()) return TzdVariant::Null();
  const std::u16string name = fNames->Get(RecIX);
  switch (aColumn) {
    case 0:
      return TzdVariant::LongWord(uint32_t(RecIX));
    case 1:
      return Text(name);
    case 4:
      return Text(DatabaseAlias());
    case 12:
      // Fixed text: it does not depend on the stored trigger.
      return Text(u"ROW");
    // Target, description and source come from the dictionary, so these leave the switch for the
    // locked query below.
    case 2:
    case 3:
    case 5:
      break;
    default: {
      // Read from the node that LoadCurrent kept, without the lock. The static cast holds because
      // LoadCurrent stores nothing but trigger nodes.
      auto* trigger = static_cast<TzdSqlCREATETRIGGER*>(CurTrig.get());
      return trigger == nullptr ? TzdVariant::Null() : TriggerDefinitionValue(trigger, aColumn);
    }
  }
  TzdSqlPSMDictionary* dictionary = GetDatabase()->GetPsmDictionary();
  std::u16string description;
  std::u16string source;
  std::u16string target;
  bool found = false;
  if (dictionary != nullptr) {
    TDictionaryLock lock(dictionary);
    // The extra output receives the trigger's target; the routine list makes the same call without
    // it.
    found = dictionary->QueryInfo(pkTrigger, name, description, source, &target);
  }
  // As in the routine list, a trigger that is no longer found shows empty texts and a NULL source.
  if (aColumn == 2) return Text(found ? target : std::u16string());
  if (aColumn == 3) return Text(found ? description : std::u16string());
  return found ? TzdVariant::UString(source) : TzdVariant::Null();
}

// ---------------------------------------------------------------------------
// The argument catalogs

TzdSqlRoutineArgumentReader zdSqlSetRoutineArgumentReader(TzdSqlRoutineArgumentReader aReader) {
  // Returns the former reader, so a caller can put it back. The release half pairs with the
  // acquire load in FirstRow: whoever sees the new reader also sees what was written before it was
  // set.
  return gArgumentReader.exchange(aReader, std::memory_order_acq_rel);
}

// Reads the arguments of all listed routines at once and keeps them as rows; NextRow then walks
// fRows, not the names. Routines without arguments or result add no row.
bool TzdSqlDicTableArgsBase::FirstRow() {
  fRows.clear();
  fRow = 0;
  if (!TzdSqlDicTableRoutineList::FirstRow()) return false;
  const TzdSqlRoutineArgumentReader reader = gArgumentReader.load(std::memory_order_acquire);
  // Reached only when there is at least one routine, so an empty dictionary gives an empty catalog
  // even with no reader installed.
  if (reader == nullptr) RaiseRoutinesNotStarted(u"Loading a stored routine's arguments");
  // The list's lock is already released here, because it ended with the base FirstRow. The
  // position i is stored as the routine index: if A has two rows, B none and C one, the indexes
  // are 0, 0, 2.
  for (int32_t i = 0; i < fNames->Count(); ++i) {
    const std::u16string name = fNames->Get(i);
    for (TzdSqlRoutineArgumentRow& argument : reader(GetDatabase(), fKind, name))
      fRows.push_back({i, name, std::move(argument)});
  }
  return !fRows.empty();
}

bool TzdSqlDicTableArgsBase::NextRow() {
  // One is added to the row instead of taken from the size, which is unsigned and would wrap for
  // an empty list.
  if (fRow + 1 >= fRows.size()) return false;
  ++fRow;
  return true;
}

TzdVariant TzdSqlDicTableArgsBase::ColumnValue(int32_t aColumn) {
  if (fRow >= fRows.size()) return TzdVariant::Null();
  const TRow& row = fRows[fRow];
  // A negative index marks the row of a function's result. It has no position or name, so columns
  // 2 and 3 are NULL, while type, kind, units and decimals are shown as for an argument.
  const bool result = row.Argument.Index < 0;
  switch (aColumn) {
    case 0: return TzdVariant::LongWord(uint32_t(row.RoutineIndex));
    case 1: return Text(row.RoutineName);
    case 2: return result ? TzdVariant::Null() : TzdVariant::LongWord(uint32_t(row.Argument.Index));
    case 3: return result ? TzdVariant::Null() : Text(row.Argument.Name);
    case 4: return Text(row.Argument.Type);
    case 5: return Text(row.Argument.Kind);
    case 6: return TzdVariant::LongWord(uint32_t(row.Argument.Units));
    default: return TzdVariant::LongWord(uint32_t(row.Argument.Decimals));
  }
}

TzdSqlDicTableProcedureArgs::TzdSqlDicTableProcedureArgs(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase,
                                                         const std::u16string& aName)
    : TzdSqlDicTableArgsBase(aOwner, aDataBase, aName, pkProcedure) {}

void TzdSqlDicTableProcedureArgs::DefineColumns() { DefineArgumentColumns<TzdSqlDicTableProcedureArgs>(); }

TzdSqlDicTableFunctionArgs::TzdSqlDicTableFunctionArgs(TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase,
                                                       const std::u16string& aName)
    : TzdSqlDicTableArgsBase(aOwner, aDataBase, aName, pkFunction) {}

void TzdSqlDicTableFunctionArgs::DefineColumns() { DefineArgumentColumns<TzdSqlDicTableFunctionArgs>(); }

// ---------------------------------------------------------------------------
// "#ASSEMBLIES" and "#ASSEMBLYFUNCTIONS"

void TzdSqlDicTableAssemblies::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableAssemblies>;
  AddColumn<C>(0, zdtWord32, 4, u"METATABLE_INDEX");
  AddColumn<C>(1, zdtWideString, 128, u"ASSEMBLY_NAME");
  AddColumn<C>(2, zdtWideString, 32, u"ASSEMBLY_TYPE");
  AddColumn<C>(3, zdtWideString, 1024, u"ASSEMBLY_LOCATION");
  AddColumn<C>(4, zdtBoolean, 0, u"ASSEMBLY_UNLOADABLE");
}

// Copies one entry per function storage. The returns inside the callback end the visit to that
// resolver only; the iteration goes on.
bool TzdSqlDicTableAssemblies::FirstRow() {
  fAssemblyList.clear();
  RecIX = 0;
  ServerWideFunctionResolver()->IterateResolvers([this](TzdBaseSqlFunctionResolver* aResolver) {
    // Resolvers that are not function storages are left out of both assembly catalogs by this
    // test.
    if (dynamic_cast<TzdBaseFunctionStorage*>(aResolver) == nullptr) return;
    const std::u16string name = aResolver->GetSqlName();
    // Names that differ only in case count as one, and the first wins: "MathLib" followed by
    // "MATHLIB" gives one row, with the type and location of the first.
    for (const TEntry& e : fAssemblyList)
      if (TzdStringList::CompareOrdinalIgnoreCase(e.Name, name) == 0) return;
    fAssemblyList.push_back({name, zdSqlCatalogAssemblyType(aResolver), aResolver->GetStorageInfo(),
                             aResolver->GetCanRemove()});
  });
  return !fAssemblyList.empty();
}

bool TzdSqlDicTableAssemblies::NextRow() {
  // Signed arithmetic again: an empty list gives -1, and row 0 ends the walk.
  if (RecIX >= int32_t(fAssemblyList.size()) - 1) return false;
  ++RecIX;
  return true;
}

TzdVariant TzdSqlDicTableAssemblies::ColumnValue(int32_t aColumn) {
  if (RecIX >= int32_t(fAssemblyList.size())) return TzdVariant::Null();
  const TEntry& entry = fAssemblyList[size_t(RecIX)];
  switch (aColumn) {
    case 0:
      // The row number in this walk; it is not stored with the entry.
      return TzdVariant::LongWord(uint32_t(RecIX));
    case 1:
      return Text(entry.Name);
    case 2:
      return TzdVariant::UString(entry.Type.substr(0, 32));
    case 3:
      return TzdVariant::UString(entry.Location.substr(0, 1024));
    default:
      return TzdVariant::Boolean(entry.CanRemove);
  }
}

void TzdSqlDicTableAssemblyFunctions::DefineColumns() {
  using C = TzdSqlDicColumn<TzdSqlDicTableAssemblyFunctions>;
  AddColumn<C>(0, zdtWord32, 4, u"METATABLE_INDEX");
  AddColumn<C>(1, zdtWideString, 128, u"ASSEMBLY_NAME");
  AddColumn<C>(2, zdtWideString, 128, u"ASSEMBLY_FUNCTION_NAME");
  AddColumn<C>(3, zdtBoolean, 0, u"ASSEMBLY_FUNCTION_ENABLED");
}

// Flattens storages and their functions into one list, in the order they are visited. A storage
// without functions adds nothing. Names are not made unique here, so two storages of one name both
// list their functions.
bool TzdSqlDicTableAssemblyFunctions::FirstRow() {
  fAssemblyList.clear();
  RecIX = 0;
  ServerWideFunctionResolver()->IterateResolvers([this](TzdBaseSqlFunctionResolver* aResolver) {
    if (dynamic_cast<TzdBaseFunctionStorage*>(aResolver) == nullptr) return;
    const std::u16string assembly = aResolver->GetSqlName();
    aResolver->IterateFunctions([&](TzdBaseSqlFunction* aFunction) {
      fAssemblyList.push_back({assembly, aFunction->GetFunctionName(), aFunction->GetEnabled()});
    });
  });
  return !fAssemblyList.empty();
}

bool TzdSqlDicTableAssemblyFunctions::NextRow() {
  if (RecIX >= int32_t(fAssemblyList.size()) - 1) return false;
  ++RecIX;
  return true;
}

TzdVariant TzdSqlDicTableAssemblyFunctions::ColumnValue(int32_t aColumn) {
  if (RecIX >= int32_t(fAssemblyList.size())) return TzdVariant::Null();
  const TEntry& entry = fAssemblyList[size_t(RecIX)];
  switch (aColumn) {
    case 0:
      // Counts function rows, so it does not match the index of the same assembly in
      // "#ASSEMBLIES"; the assembly name is what the two share.
      return TzdVariant::LongWord(uint32_t(RecIX));
    case 1:
      return Text(entry.Assembly);
    case 2:
      return Text(entry.Function);
    default:
      // The state as it was at FirstRow; a function switched on or off during the walk keeps its
      // old value here.
      return TzdVariant::Boolean(entry.Enabled);
  }
}
