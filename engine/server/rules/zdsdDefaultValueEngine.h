// Default values: the engines that fill a field of a record buffer from its
// default-value descriptor (engine/dictionary/zdsdDataDictionary_Defaults.h),
// and the handler through which a cursor applies them before a record is
// inserted or modified.
//
// The handler is built once per cursor for one side (aaServer on the
// server; a client-side dataset builds one for aaClient). It keeps, for
// insert and for modify, the engines of the defaults that fill only NULL
// fields and those that overwrite a value, each list in field order.
// Applying a list: every NULL-only engine whose field is NULL first, then
// every overwriting engine; a field is NULL afterwards exactly when its
// engine answered false.
//
// What the engines keep true:
// - a default never writes outside its field: the constant copies at most
//   the field's length (a dictionary check refuses a constant of another
//   length) and zero-fills what it lacks;
// - a new GUID is a version-4 GUID from the system's random source; when
//   that source fails the field becomes NULL;
// - the current user's name is converted once, when the engine is made,
//   into the field's format (cut to the field's size).
//
// The table cursor calls CreateFor when it opens, SetDefaultValuesInsert
// before an insert, SetDefaultValuesModify before a modify, and
// SetDefaultValue for one field (its sacSetDefault).
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdDataDictionary_Defaults.h"

class TzdAbstractCursor;
class TzdBaseDefaultValueEngine;

ZD_DECLARE_EXCEPTION(EzdBaseDefaultValueEngineException, EzdBaseRegisterableEngineException);

class TzdDefaultValueEngineClassInfo : public TzdRegisterableEngineClassInfo {
 public:
  using TzdRegisterableEngineClassInfo::TzdRegisterableEngineClassInfo;
  virtual TzdBaseDefaultValueEngine* Create(TzdBaseDefaultValueDescriptor* aDescriptor,
                                            TzdAbstractCursor* aCursor) const = 0;
};

template <class T>
class TzdDefaultValueEngineClassInfoT : public TzdRegisterableEngineClassInfoT<T, TzdDefaultValueEngineClassInfo> {
 public:
  TzdBaseDefaultValueEngine* Create(TzdBaseDefaultValueDescriptor* aDescriptor,
                                    TzdAbstractCursor* aCursor) const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>(aDescriptor, aCursor);
    }
  }
};

class TzdBaseDefaultValueEngine : public TzdBaseRegisterableEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdDefaultValueEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseDefaultValueEngine, TzdBaseRegisterableEngine)
  using TExceptionClass = EzdBaseDefaultValueEngineException;
  static TzdStringList** GetList();

  // Keeps the descriptor and its field (both outlive the engine).
  TzdBaseDefaultValueEngine(TzdBaseDefaultValueDescriptor* aDescriptor, TzdAbstractCursor* aCursor);

  // The engine of the class registered under the descriptor's class name
  // with "Descriptor" replaced by "Engine" (kept in the descriptor once
  // found); unknown: 15503 "Unknown DefaultValue engine: "<name>"".
  static TzdBaseDefaultValueEngine* CreateFor(TzdBaseDefaultValueDescriptor* aDescriptor, TzdAbstractCursor* aCursor);

  TzdBaseDefaultValueDescriptor* GetDescriptor() const { return bdceDescriptor; }
  TzdFieldDescriptor* GetFieldDescriptor() const { return bdceFieldDescriptor; }

  // Fills the field's bytes (aFieldValue points at them in a record
  // buffer); false makes the field NULL.
  virtual bool SetDefaultValue(void* aFieldValue) = 0;

 protected:
  size_t FieldLength() const { return static_cast<size_t>(bdceFieldDescriptor->GetLength()); }

 private:
  TzdBaseDefaultValueDescriptor* bdceDescriptor = nullptr;
  TzdFieldDescriptor* bdceFieldDescriptor = nullptr;
};

// The descriptor's stored bytes.
class TzdConstDefaultValueEngine : public TzdBaseDefaultValueEngine {
 public:
  ZD_DECLARE_CLASS(TzdConstDefaultValueEngine, TzdBaseDefaultValueEngine)
  using TzdBaseDefaultValueEngine::TzdBaseDefaultValueEngine;
  bool SetDefaultValue(void* aFieldValue) override;
};

// Today (zdtDate), the time of day (zdtTime) or both (zdtDateTime); other
// field types keep their bytes. True in every case.
class TzdCurrentDateTimeDefaultValueEngine : public TzdBaseDefaultValueEngine {
 public:
  ZD_DECLARE_CLASS(TzdCurrentDateTimeDefaultValueEngine, TzdBaseDefaultValueEngine)
  using TzdBaseDefaultValueEngine::TzdBaseDefaultValueEngine;
  bool SetDefaultValue(void* aFieldValue) override;
};

// The user name of the session that owns the cursor's database (empty
// without a cursor).
class TzdCurrentUserDefaultValueEngine : public TzdBaseDefaultValueEngine {
 public:
  ZD_DECLARE_CLASS(TzdCurrentUserDefaultValueEngine, TzdBaseDefaultValueEngine)
  TzdCurrentUserDefaultValueEngine(TzdBaseDefaultValueDescriptor* aDescriptor, TzdAbstractCursor* aCursor);
  bool SetDefaultValue(void* aFieldValue) override;

 private:
  std::vector<uint8_t> cudveUserName;
};

class TzdAutoGuidDefaultValueEngine : public TzdBaseDefaultValueEngine {
 public:
  ZD_DECLARE_CLASS(TzdAutoGuidDefaultValueEngine, TzdBaseDefaultValueEngine)
  using TzdBaseDefaultValueEngine::TzdBaseDefaultValueEngine;
  bool SetDefaultValue(void* aFieldValue) override;
};

// All bytes zero, not NULL.
class TzdEmptyDefaultValueEngine : public TzdBaseDefaultValueEngine {
 public:
  ZD_DECLARE_CLASS(TzdEmptyDefaultValueEngine, TzdBaseDefaultValueEngine)
  using TzdBaseDefaultValueEngine::TzdBaseDefaultValueEngine;
  bool SetDefaultValue(void* aFieldValue) override;
};

// ---------------------------------------------------------------------------

class TzdDefaultValueHandler : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdDefaultValueHandler)

  // An empty handler; CreateFor fills it.
  explicit TzdDefaultValueHandler(TzdFieldsDescriptor* aFieldsDescriptor) : dvhFieldsDescriptor(aFieldsDescriptor) {}

  // The handler of a table's defaults for one side, or nil when no field
  // has a default there. Unknown engine classes raise 15503.
  static TzdDefaultValueHandler* CreateFor(TzdFieldsDescriptor* aFieldsDescriptor, TzdApplyAt aApplyAt,
                                           TzdAbstractCursor* aCursor);

  void SetDefaultValuesInsert(void* aRecord) { Apply(dvhEnginesInsert, aRecord); }
  void SetDefaultValuesModify(void* aRecord) { Apply(dvhEnginesModify, aRecord); }
  // The default of one field whatever its insert and modify flags (its
  // NULL flag set as for a list); false, nothing changed, when the field has
  // no default on this side.
  bool SetDefaultValue(void* aRecord, int32_t aField);

 private:
  using TEngineList = std::vector<TzdBaseDefaultValueEngine*>;
  // [0]: fill only NULL fields; [1]: overwrite.
  using TEngineLists = TEngineList[2];

  void Apply(const TEngineLists& aLists, void* aRecord) const;
  bool ApplyOne(TzdBaseDefaultValueEngine& aEngine, void* aRecord) const;

  TzdFieldsDescriptor* dvhFieldsDescriptor = nullptr;
  std::vector<std::unique_ptr<TzdBaseDefaultValueEngine, TzdFreeDeleter>> dvhEngines;
  TEngineLists dvhEnginesInsert;
  TEngineLists dvhEnginesModify;
  std::vector<TzdBaseDefaultValueEngine*> dvhEnginesByIndex;
};

// Registers the five engines.
extern const TzdUnit zdsdDefaultValueEngineUnit;
