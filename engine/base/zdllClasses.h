// Class references and the registries of classes by name.
//
// Stored data names the classes it needs (a dictionary names its descriptor
// and engine classes, a header its sub-engines), so classes are entered under
// their exact names at start-up and looked up by name to re-create objects.
//
// A class that can be looked up has a class info: one object per class that
// knows the exact class name, the class info of the parent class and what a
// family adds (a factory, class-level operations). Declare it in the class:
//
//   class TzdFooEngine : public TzdBaseRegisterableEngine {
//     ZD_DECLARE_CLASS(TzdFooEngine, TzdBaseRegisterableEngine)
//     ...
//   };
//
// ZD_DECLARE_CLASS gives the class its ClassName, a static ClassInfo() and a
// virtual GetClassInfo(). The class info is built from the member template
// TClassInfoOf of the nearest family base: a family that adds class-level
// operations defines its own class-info base and template, declared before
// its own ZD_DECLARE_CLASS line, e.g.
//
//   class TzdRecordEngineClassInfo : public TzdRegisterableEngineClassInfo {
//    public:
//     using TzdRegisterableEngineClassInfo::TzdRegisterableEngineClassInfo;
//     virtual TzdBaseRecordEngine* Create(...) const = 0;
//   };
//   template <class T>
//   class TzdRecordEngineClassInfoT : public TzdRegisterableEngineClassInfoT<T, TzdRecordEngineClassInfo> {
//     TzdBaseRecordEngine* Create(...) const override { return zdCreate<T>(...); }
//   };
//   class TzdBaseRecordEngine : public TzdBaseRegisterableEngine {
//    public:
//     template <class T> using TClassInfoOf = TzdRecordEngineClassInfoT<T>;
//     ZD_DECLARE_CLASS(TzdBaseRecordEngine, TzdBaseRegisterableEngine)
//     static TzdStringList** GetList();   // the family's own registry variable
//   };
//
// The class-info templates forward class-level operations to static members
// of T, which C++ resolves to the nearest declaration in T's ancestry: a
// static member redeclared in a descendant acts as an overridden class
// method.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllStrings.h"

// A cast to a class the object does not belong to, or an identifier that
// names no live object of the class.
ZD_DECLARE_RUNTIME_ERROR(EzdInvalidCast, EzdRuntimeError);
[[noreturn]] void zdRaiseInvalidCast();

// Raises the engine exception E with a code (aText nil: the thread's pending
// text for that code, if any), with a code and a text, or with a text alone
// (code 0).
template <class E>
[[noreturn]] void zdThrowEngineError(int64_t aErrorCode, const std::u16string* aText) {
  if (aText == nullptr) throw E(aErrorCode);
  if (aErrorCode == 0) throw E(std::u16string_view(*aText));
  throw E(aErrorCode, std::u16string_view(*aText));
}

// ---------------------------------------------------------------------------
// Class infos

class TzdClassInfo {
 public:
  TzdClassInfo(const char16_t* aClassName, const TzdClassInfo* aParent);
  TzdClassInfo(const TzdClassInfo&) = delete;
  TzdClassInfo& operator=(const TzdClassInfo&) = delete;
  virtual ~TzdClassInfo() = default;

  // The exact class name.
  const char16_t* GetClassName() const { return ciClassName; }
  // nil for a root class.
  const TzdClassInfo* GetClassParent() const { return ciParent; }
  // True for this class and every descendant of aClass; false for nil.
  bool InheritsFrom(const TzdClassInfo* aClass) const;

 private:
  const char16_t* ciClassName = nullptr;
  const TzdClassInfo* ciParent = nullptr;
};

namespace zd_detail {
template <class T>
const TzdClassInfo* zdParentClassInfo() {
  if constexpr (std::is_void_v<typename T::TInherited>) {
    return nullptr;
  } else {
    return &T::TInherited::ClassInfo();
  }
}
}  // namespace zd_detail

// The class info of T, built on the family's class-info type TInfo.
template <class T, class TInfo = TzdClassInfo>
class TzdClassInfoT : public TInfo {
 public:
  TzdClassInfoT() : TInfo(T::StaticClassName(), zd_detail::zdParentClassInfo<T>()) {}
};

// Declares the class info of a class whose parent has one (see above). Ends
// in the public section.
// The members both declarations share: the names and the class info itself.
#define ZD_CLASS_INFO_MEMBERS(Name)                                               \
  static constexpr const char16_t* StaticClassName() { return u## #Name; }        \
  const char16_t* ClassName() const override { return u## #Name; }                \
  static const TClassInfoOf<Name>& ClassInfo() {                                  \
    static const TClassInfoOf<Name> kClassInfo;                                   \
    return kClassInfo;                                                            \
  }

#define ZD_DECLARE_CLASS(Name, Parent)                                            \
 public:                                                                          \
  using TInherited = Parent;                                                      \
  ZD_CLASS_INFO_MEMBERS(Name)                                                     \
  const TzdClassInfo& GetClassInfo() const override { return ClassInfo(); }

// The same for a root class (no parent with a class info): GetClassInfo is
// introduced here.
#define ZD_DECLARE_ROOT_CLASS(Name)                                               \
 public:                                                                          \
  using TInherited = void;                                                        \
  ZD_CLASS_INFO_MEMBERS(Name)                                                     \
  virtual const TzdClassInfo& GetClassInfo() const { return ClassInfo(); }

// ---------------------------------------------------------------------------
// The process-wide class registry (the platform's RegisterClass / FindClass):
// names compared ignoring letter case.

// Registering a second class under a name already taken is ignored, as is
// registering the same class again.
void zdRegisterClass(const TzdClassInfo& aClass);
void zdUnregisterClass(const TzdClassInfo& aClass);
// nil when no class of that name is registered.
const TzdClassInfo* zdFindClass(std::u16string_view aClassName);

// ---------------------------------------------------------------------------
// TzdPersistent: a streamable engine object that describes itself in
// exception data ("SelfPtr" and "ClassName"; descendants add theirs).

class TzdPersistent : public TzdObject, public IzdExceptionData {
 public:
  template <class T>
  using TClassInfoOf = TzdClassInfoT<T>;
  ZD_DECLARE_ROOT_CLASS(TzdPersistent)

  TzdPersistent() = default;

  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  // Copies aSource into this object: aSource's AssignTo(this); nil fails.
  virtual void Assign(const TzdPersistent* aSource);

 protected:
  // Raises the runtime's conversion error "Cannot assign a X to a Y"; an
  // override copies itself into aDest when it knows aDest's class.
  virtual void AssignTo(TzdPersistent* aDest) const;
  [[noreturn]] void AssignError(const TzdPersistent* aSource) const;
};

// ---------------------------------------------------------------------------
// Registries of engine and descriptor classes by name. Each family base owns
// one registry variable (a sorted string list, names compared ignoring letter
// case, duplicates refused, each name with its class as object; nil while
// nothing is registered) and answers its address from a static GetList; a
// name is looked up only within the family the lookup is called on. One
// class may stand under several names: its class name and any aliases.
//
// Registration runs in unit start-up and shut-down; lookups may come from any
// thread.

class TzdRegisterableClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  // The address of the family's registry variable.
  virtual TzdStringList** GetList() const = 0;

 protected:
  // Enters the class under aName, or its class name when aName is empty;
  // the list's duplicate error (EzdListError) when the name is taken.
  void RegisterIn(std::u16string_view aName) const;
  // Removes every entry of this class (its name and aliases), last first;
  // frees the list when it becomes empty.
  void UnregisterFrom() const;
  // nil when the family has no list or no such name.
  const TzdRegisterableClassInfo* FindIn(std::u16string_view aName) const;
  // Clears aList and fills it with every entry (name, class info); without
  // aIncludeAliases only the entries under their class's own name.
  void ListIn(TzdStringList& aList, bool aIncludeAliases) const;
};

class TzdRegisterableEngineClassInfo : public TzdRegisterableClassInfo {
 public:
  using TzdRegisterableClassInfo::TzdRegisterableClassInfo;
  void RegisterEngineClass(std::u16string_view aName = {}) const { RegisterIn(aName); }
  void UnregisterEngineClass() const { UnregisterFrom(); }
  const TzdRegisterableEngineClassInfo* FindEngineClass(std::u16string_view aName) const {
    return static_cast<const TzdRegisterableEngineClassInfo*>(FindIn(aName));
  }
  void GetRegisteredEngines(TzdStringList& aList, bool aIncludeAliases) const { ListIn(aList, aIncludeAliases); }
};

template <class T, class TInfo = TzdRegisterableEngineClassInfo>
class TzdRegisterableEngineClassInfoT : public TzdClassInfoT<T, TInfo> {
 public:
  TzdStringList** GetList() const override { return T::GetList(); }
};

class TzdRegisterableDescriptorClassInfo : public TzdRegisterableClassInfo {
 public:
  using TzdRegisterableClassInfo::TzdRegisterableClassInfo;
  void RegisterDescriptorClass(std::u16string_view aName = {}) const { RegisterIn(aName); }
  void UnregisterDescriptorClass() const { UnregisterFrom(); }
  const TzdRegisterableDescriptorClassInfo* FindDescriptorClass(std::u16string_view aName) const {
    return static_cast<const TzdRegisterableDescriptorClassInfo*>(FindIn(aName));
  }
  void GetRegisteredDescriptors(TzdStringList& aList, bool aIncludeAliases) const {
    ListIn(aList, aIncludeAliases);
  }
};

template <class T, class TInfo = TzdRegisterableDescriptorClassInfo>
class TzdRegisterableDescriptorClassInfoT : public TzdClassInfoT<T, TInfo> {
 public:
  TzdStringList** GetList() const override { return T::GetList(); }
};

// The root of every engine family. Its own GetList is an internal
// consistency failure: each family base declares its own.
class TzdBaseRegisterableEngine : public TzdPersistent {
 public:
  template <class T>
  using TClassInfoOf = TzdRegisterableEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseRegisterableEngine, TzdPersistent)

  static TzdStringList** GetList();
};

// The root of every descriptor family (the same rule for GetList).
class TzdBaseRegisterableDescriptor : public TzdPersistent {
 public:
  template <class T>
  using TClassInfoOf = TzdRegisterableDescriptorClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseRegisterableDescriptor, TzdPersistent)

  static TzdStringList** GetList();
};

// The class name with every occurrence of aFrom replaced by aTo, letter case
// ignored (engines are found from descriptor names this way: "Descriptor"
// becomes "Engine").
std::u16string zdReplaceClassNamePart(std::u16string_view aClassName, std::u16string_view aFrom,
                                      std::u16string_view aTo);

// The engine class of aFamily's registry for a descriptor class name
// ("Descriptor" replaced by "Engine"), as the family's class-info type
// TInfo; an unknown name raises E with 15503 "Unknown <aFamilyWord> engine:
// "<name>"".
template <class TInfo, class E>
const TInfo& zdFindEngineClassFor(const TzdRegisterableEngineClassInfo& aFamily, std::u16string_view aDescriptorClassName,
                                  std::u16string_view aFamilyWord) {
  const std::u16string name = zdReplaceClassNamePart(aDescriptorClassName, u"Descriptor", u"Engine");
  const auto* found = dynamic_cast<const TInfo*>(aFamily.FindEngineClass(name));
  if (found == nullptr) {
    throw E(15503, u"Unknown %s engine: \"%s\"", {std::u16string(aFamilyWord), name});
  }
  return *found;
}
