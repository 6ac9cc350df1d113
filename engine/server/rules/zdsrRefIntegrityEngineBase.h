// The referential-integrity engine as the table cursor sees it: one engine
// per writing cursor of a table whose descriptor carries references, made
// when the cursor opens and told of every record event before and after
// the change. The engines that carry out the references (target cursors,
// sources, actions) derive from this base in their own unit.
//
// What it keeps true:
// - A table without a referential-integrity descriptor has no engine
//   (CreateFor answers nil), so a cursor pays nothing for the hook.
// - The engine class is found by name: the descriptor's class name with
//   "Descriptor" replaced by "Engine", in this family's registry; a name
//   nobody registered is 15503 "Unknown RefIntegrity engine: "<name>"".
// - Notify answers 0 to go on or the code that fails the write; the cursor
//   calls it inside a time-out scope and turns what it raises into a code.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllUnits.h"
#include "engine/server/objects/zdsdServerEngine_Objects.h"

class TzdBaseRefIntegrityEngine;
class TzdBaseTableDescriptor;
class TzdRefIntegrityDescriptor;
class TzdServerBaseCursor;

ZD_DECLARE_EXCEPTION(EzdBaseRefIntegrityEngineException, EzdBaseRegisterableEngineException);

class TzdRefIntegrityEngineClassInfo : public TzdRegisterableEngineClassInfo {
 public:
  using TzdRegisterableEngineClassInfo::TzdRegisterableEngineClassInfo;
  virtual TzdBaseRefIntegrityEngine* Create(TzdRefIntegrityDescriptor* aDescriptor,
                                            TzdServerBaseCursor* aCursor) const = 0;
};

template <class T>
class TzdRefIntegrityEngineClassInfoT : public TzdRegisterableEngineClassInfoT<T, TzdRefIntegrityEngineClassInfo> {
 public:
  TzdBaseRefIntegrityEngine* Create(TzdRefIntegrityDescriptor* aDescriptor,
                                    TzdServerBaseCursor* aCursor) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aDescriptor, aCursor);
    }
  }
};

class TzdBaseRefIntegrityEngine : public TzdBaseRegisterableEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdRefIntegrityEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseRefIntegrityEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseRefIntegrityEngineException;
  static TzdStringList** GetList();

  TzdBaseRefIntegrityEngine(TzdRefIntegrityDescriptor* aDescriptor, TzdServerBaseCursor* aCursor);

  // The engine for the table's referential-integrity descriptor, or nil
  // when the table has none.
  static TzdBaseRefIntegrityEngine* CreateFor(TzdBaseTableDescriptor* aTable, TzdServerBaseCursor* aCursor);
  // The engine registered for aDescriptor's class (never nil).
  static TzdBaseRefIntegrityEngine* CreateFor(TzdRefIntegrityDescriptor* aDescriptor, TzdServerBaseCursor* aCursor);

  // A record event of the owning cursor: aArgs as the cursor's extender
  // notification of the same event. 0: go on; else the write fails with
  // the code.
  virtual uint32_t Notify(TzdEngineAction aAction, bool aBefore, TzdNotifyArgs aArgs) = 0;
};

// Frees the family's registry at shut-down (the concrete engines leave in
// their own unit's shut-down).
extern const TzdUnit zdsrRefIntegrityEngineBaseUnit;
