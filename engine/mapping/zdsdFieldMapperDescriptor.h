// The field mapper descriptor: one target field of a restructured table and
// where its value comes from (a source field, or nothing), with the action
// taken when a value does not fit the target. Record mapper descriptors
// (zdsdRecordMapperDescriptor.h) hold these, table mapper descriptors
// (zdsdTableMapperDescriptor.h) hold record mappers; all three levels travel
// in the tagged-value stream, each written as its class name (an Ident) and
// its body, and are read back through their level's registry of classes.
//
// What this unit keeps true: a stream from outside never creates a class
// that is not registered in the level it names, a body version other than 1
// is refused (15498), and a level that fails to read frees what it read.
// An unknown data-loss action name is not refused: it reads as dlaFail.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUnits.h"

ZD_DECLARE_EXCEPTION(EzdFieldMapperDescriptorException, EzdBaseRegisterableDescriptorException);

// What happens when a source value does not fit its target. Held in one
// byte; streamed by name.
enum TzdDataLossAction : uint8_t {
  dlaFail,     // the checking converter; the mapping reports 10002
  dlaNull,     // the checking converter; a refused value becomes the default or NULL
  dlaBestFit,  // the best-fit converter: clamps, rounds or cuts
};

// "dlaFail", "dlaNull" or "dlaBestFit".
const char16_t* zdDataLossActionName(TzdDataLossAction aAction);
// The action of that name (letter case ignored); any other name is dlaFail.
TzdDataLossAction zdDataLossActionFromName(std::u16string_view aName);

// ---------------------------------------------------------------------------
// Shared by the three levels of mapper descriptors

// A level's class looked up by the name read from a stream; a name the
// level does not know raises E 15499 "%s class is not supported: %s" with
// aLevelName ("FieldMapperDescriptor", ...).
template <class TInfo, class E>
const TInfo& zdFindMapperDescriptorClass(const TzdRegisterableDescriptorClassInfo& aFamily, std::u16string_view aName,
                                         const char16_t* aLevelName) {
  const auto* found = dynamic_cast<const TInfo*>(aFamily.FindDescriptorClass(aName));
  if (found == nullptr) throw E(15499, u"%s class is not supported: %s", {aLevelName, std::u16string(aName)});
  return *found;
}

// Reads a body's version and refuses (E 15498 "Incompatible stream") any
// version but 1.
template <class E>
void zdReadMapperBodyVersion(TzdReader& aReader) {
  if (aReader.ReadInteger() != 1) throw E(15498);
}

// The parameterless virtual constructor of the record and table levels.
template <class TBase>
class TzdMapperDescriptorClassInfo : public TzdRegisterableDescriptorClassInfo {
 public:
  using TzdRegisterableDescriptorClassInfo::TzdRegisterableDescriptorClassInfo;
  virtual TBase* CreateDescriptor() const = 0;
};

template <class T, class TBase>
class TzdMapperDescriptorClassInfoT : public TzdRegisterableDescriptorClassInfoT<T, TzdMapperDescriptorClassInfo<TBase>> {
 public:
  TBase* CreateDescriptor() const override {
    if constexpr (std::is_abstract_v<T>) {
      throw EzdAbstractError(u"Abstract Error");
    } else {
      return zdCreate<T>();
    }
  }
};

// Reads a record or table level: the class name, a new descriptor of that
// class, aPrepare on it (when given), then its body; a failure frees it.
template <class TBase, class E>
std::unique_ptr<TBase, TzdFreeDeleter> zdReadMapperDescriptor(TzdReader& aReader, const char16_t* aLevelName,
                                                              const std::function<void(TBase&)>& aPrepare = {}) {
  const std::u16string name = aReader.ReadIdent();
  const auto& levelClass =
      zdFindMapperDescriptorClass<TzdMapperDescriptorClassInfo<TBase>, E>(TBase::ClassInfo(), name, aLevelName);
  std::unique_ptr<TBase, TzdFreeDeleter> descriptor(levelClass.CreateDescriptor());
  if (aPrepare) aPrepare(*descriptor);
  descriptor->ReadData(aReader);
  return descriptor;
}

// ---------------------------------------------------------------------------
// TzdFieldMapperDescriptor

class TzdFieldMapperDescriptor;
using TzdFieldMapperDescriptorPtr = std::unique_ptr<TzdFieldMapperDescriptor, TzdFreeDeleter>;

// The virtual constructor of the field level.
class TzdFieldMapperDescriptorClassInfo : public TzdRegisterableDescriptorClassInfo {
 public:
  using TzdRegisterableDescriptorClassInfo::TzdRegisterableDescriptorClassInfo;
  virtual TzdFieldMapperDescriptor* CreateDescriptor(const std::u16string& aSourceName,
                                                     const std::u16string& aTargetName,
                                                     TzdDataLossAction aDataLossAction) const = 0;
};

template <class T>
class TzdFieldMapperDescriptorClassInfoT
    : public TzdRegisterableDescriptorClassInfoT<T, TzdFieldMapperDescriptorClassInfo> {
 public:
  TzdFieldMapperDescriptor* CreateDescriptor(const std::u16string& aSourceName, const std::u16string& aTargetName,
                                             TzdDataLossAction aDataLossAction) const override {
    return zdCreate<T>(aSourceName, aTargetName, aDataLossAction);
  }
};

class TzdFieldMapperDescriptor : public TzdBaseRegisterableDescriptor {
 public:
  template <class T>
  using TClassInfoOf = TzdFieldMapperDescriptorClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdFieldMapperDescriptor, TzdBaseRegisterableDescriptor)
  using TExceptionClass = EzdFieldMapperDescriptorException;
  // The field level's registry.
  static TzdStringList** GetList();

  // An empty source name: the target gets only its default or the special
  // handling of its type. ApplyDefault starts false.
  TzdFieldMapperDescriptor(const std::u16string& aSourceName, const std::u16string& aTargetName,
                           TzdDataLossAction aDataLossAction);

  const std::u16string& GetSourceName() const { return bfcdSourceName; }
  void SetSourceName(const std::u16string& aValue) { bfcdSourceName = aValue; }
  // The key of the mapping in its record mapper, which alone renames it.
  const std::u16string& GetTargetName() const { return bfcdTargetName; }
  TzdDataLossAction GetDataLossAction() const { return bfcdDataLossAction; }
  void SetDataLossAction(TzdDataLossAction aValue) { bfcdDataLossAction = aValue; }
  // With a default on the target: a missing, NULL or refused value gets
  // it; on an auto-increment target, NULL values get new numbers.
  bool GetApplyDefault() const { return bfcdApplyDefault; }
  void SetApplyDefault(bool aValue) { bfcdApplyDefault = aValue; }

  // The class name (Ident), then the body.
  void WriteToWriter(TzdWriter& aWriter, int32_t aClientVersion) const;
  // Reads the class name, the three strings the constructor takes, then
  // the rest of the body (ReadData) into the new descriptor.
  static TzdFieldMapperDescriptorPtr CreateFromReader(TzdReader& aReader);

  // Source name, target name, action name, version 1, ApplyDefault.
  virtual void WriteData(TzdWriter& aWriter, int32_t aClientVersion) const;
  // The part after the three strings: the version, then ApplyDefault.
  virtual void ReadData(TzdReader& aReader);

 private:
  friend class TzdRecordMapperDescriptor;

  std::u16string bfcdSourceName;
  std::u16string bfcdTargetName;
  TzdDataLossAction bfcdDataLossAction = dlaFail;
  bool bfcdApplyDefault = false;
};

// Registers TzdFieldMapperDescriptor in the field level's registry.
void zdsdFieldMapperDescriptorStartup();
void zdsdFieldMapperDescriptorShutdown();
extern const TzdUnit zdsdFieldMapperDescriptorUnit;
