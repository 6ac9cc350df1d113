// The sub-engines: the pluggable per-table engines that store a table (its
// streams, auto-increment counter, BLOBs, heaps, records, indexes and record
// compression), and their registries.
//
// Every kind has an abstract base that descends from TzdBaseSubEngine and
// owns a registry of concrete classes by engine name (sorted, unique, letter
// case ignored); a concrete class registers into its kind's registry from
// its unit's start-up. The table's dictionary names, for each kind, the
// engine that stores it; CheckValidAll runs every kind's table check over a
// dictionary and its nested tables before a table is built or opened, and
// the kinds' CreateEngine class operations make the engines of an open
// table. An unknown name raises the kind's exception with 15503 "Unknown
// <kind> engine: "<name>"".
//
// A kind's base declares, before its ZD_DECLARE_CLASS line, a class-info
// type derived from TzdSubEngineClassInfo with its virtual constructor and
// CheckValidDescriptor (see TzdBaseStreamEngine, zdsrStreamEngineBase.h),
// and static members:
//   static TzdStringList** GetList();                       its registry
//   static void CheckValidTable(TzdBaseTableDescriptor*);   its table check
// Its unit's start-up adds the base to the global list of kinds
// (RegisterBaseClass), its shut-down takes it out and frees the registry.
//
// Registries and the list of kinds change only in unit start-up and
// shut-down; lookups may come from any thread.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/storage/zdsrTypes.h"

ZD_DECLARE_EXCEPTION(EzdBaseSubEngineException, EzdServerException);

class TzdBaseSubEngine;

// The class-level part of a sub-engine class: its registry and its table
// check.
class TzdSubEngineClassInfo : public TzdRegisterableClassInfo {
 public:
  using TzdRegisterableClassInfo::TzdRegisterableClassInfo;

  // The kind's check of the part of a table descriptor its engines store.
  virtual void CheckValidTable(TzdBaseTableDescriptor* aTable) const = 0;

  // The class registered under aName in this class's kind (letter case
  // ignored), or nil.
  const TzdSubEngineClassInfo* FindEngineClass(std::u16string_view aName) const {
    return static_cast<const TzdSubEngineClassInfo*>(FindIn(aName));
  }
  // Enters this class under aName in its kind's registry (the list's
  // duplicate error when the name is taken).
  void RegisterEngineClass(std::u16string_view aName) const { RegisterIn(aName); }
  // Removes every entry of this class; an emptied registry is freed.
  void UnregisterEngineClass() const { UnregisterFrom(); }
  // The registered names with their classes.
  void GetRegisteredEngines(TzdStringList& aList) const { ListIn(aList, true); }
};

template <class T, class TInfo = TzdSubEngineClassInfo>
class TzdSubEngineClassInfoT : public TzdClassInfoT<T, TInfo> {
 public:
  TzdStringList** GetList() const override { return T::GetList(); }
  void CheckValidTable(TzdBaseTableDescriptor* aTable) const override { T::CheckValidTable(aTable); }
};

class TzdBaseSubEngine : public TzdPersistent {
 public:
  template <class T>
  using TClassInfoOf = TzdSubEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseSubEngine, TzdPersistent)

  // aID: the item ID of the descriptor the engine serves (its owner ID in
  // the blocks it allocates); aTableVersion: the version of the engine that
  // created the table file, times 10000.
  TzdBaseSubEngine(int32_t aID, int32_t aTableVersion);

  int32_t GetID() const { return bseID; }
  int32_t GetTableVersion() const { return bseTableVersion; }

  // Every kind has its own registry: on the base this is an internal
  // consistency failure.
  static TzdStringList** GetList();
  // Nothing here.
  static void CheckValidTable(TzdBaseTableDescriptor* aTable);

  // The list of kinds that take part in CheckValidAll, in start-up order.
  static void RegisterBaseClass(const TzdSubEngineClassInfo& aClass);
  // Removes every occurrence; the emptied list is freed.
  static void UnregisterBaseClass(const TzdSubEngineClassInfo& aClass);
  // Every kind's CheckValidTable on aDictionary, then on each nested table
  // (depth first); the first failure passes on.
  static void CheckValidAll(TzdDataDictionary* aDictionary);

 protected:
  int32_t bseID = 0;
  int32_t bseTableVersion = 0;
};

// Raises the kind's exception E with 15503 "Unknown <aKind> engine: "<aName>"".
template <class E>
[[noreturn]] void zdRaiseUnknownSubEngine(std::u16string_view aKind, std::u16string_view aName) {
  throw E(15503, u"Unknown %s engine: \"%s\"", {std::u16string(aKind), std::u16string(aName)});
}

// The class registered under aName in the registry of aKindBase (a kind's
// base class), as the kind's class-info type; 15503 with the kind's
// exception E when there is none.
template <class TInfo, class E>
const TInfo& zdFindSubEngineClass(const TzdSubEngineClassInfo& aKindBase, std::u16string_view aKind,
                                  std::u16string_view aName) {
  const TzdSubEngineClassInfo* found = aKindBase.FindEngineClass(aName);
  if (found == nullptr) zdRaiseUnknownSubEngine<E>(aKind, aName);
  return static_cast<const TInfo&>(*found);
}

void zdsrSubEngineBaseShutdown();
extern const TzdUnit zdsrSubEngineBaseUnit;
