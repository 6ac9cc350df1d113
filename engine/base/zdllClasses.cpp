/*
 * Keeps class infos findable by name and lets persistent objects copy and describe themselves. One
 * process-wide map holds the platform classes, while an engine or descriptor family has its own
 * sorted list, reached through the address GetList returns, made by the first registration and
 * freed with the last entry. Both kinds store plain pointers under one shared lock, so a
 * registered class info must outlive its entry.
 */
#include "engine/base/zdllClasses.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <shared_mutex>

#include "engine/base/zdllFormat.h"

namespace {

// Guards every registry of this unit: registrations are rare (start-up and
// shut-down), lookups share it.
std::shared_mutex& RegistryLock() {
  // Built on first use, so registrations run by static initializers of other units find a ready
  // lock whatever the initialization order.
  static std::shared_mutex lock;
  return lock;
}

// Subtracting 32 maps a..z onto A..Z (98 becomes 66); other characters, accented letters included,
// pass unchanged.
char16_t FoldAscii(char16_t c) { return (c >= u'a' && c <= u'z') ? static_cast<char16_t>(c - 32) : c; }

struct TIgnoreCaseLess {
  bool operator()(const std::u16string& a, const std::u16string& b) const {
    return TzdStringList::CompareOrdinalIgnoreCase(a, b) < 0;
  }
};

// The platform class registry.
std::map<std::u16string, const TzdClassInfo*, TIgnoreCaseLess>& PlatformClasses() {
  static std::map<std::u16string, const TzdClassInfo*, TIgnoreCaseLess> classes;
  return classes;
}

TzdStringList* NewRegistryList() {
  auto* list = new TzdStringList();
  list->SetCaseSensitive(false);
  list->SetDuplicates(TzdDuplicates::dupError);
  list->SetSorted(true);
  return list;
}

}  // namespace

void zdRaiseInvalidCast() { throw EzdInvalidCast(u"Invalid class typecast"); }

// --- TzdClassInfo ---------------------------------------------------------------

TzdClassInfo::TzdClassInfo(const char16_t* aClassName, const TzdClassInfo* aParent)
    : ciClassName(aClassName), ciParent(aParent) {}

bool TzdClassInfo::InheritsFrom(const TzdClassInfo* aClass) const {
  if (aClass == nullptr) return false;
  for (const TzdClassInfo* c = this; c != nullptr; c = c->ciParent) {
    if (c == aClass) return true;
  }
  return false;
}

// --- the platform class registry -------------------------------------------------

void zdRegisterClass(const TzdClassInfo& aClass) {
  std::unique_lock<std::shared_mutex> guard(RegistryLock());
  // emplace leaves an existing entry as it is, so the first class under a name keeps it.
  PlatformClasses().emplace(aClass.GetClassName(), &aClass);
}

void zdUnregisterClass(const TzdClassInfo& aClass) {
  std::unique_lock<std::shared_mutex> guard(RegistryLock());
  auto& classes = PlatformClasses();
  auto it = classes.find(aClass.GetClassName());
  // The address check stops a class whose registration was ignored from removing the entry of the
  // class that holds the name.
  if (it != classes.end() && it->second == &aClass) classes.erase(it);
}

const TzdClassInfo* zdFindClass(std::u16string_view aClassName) {
  std::shared_lock<std::shared_mutex> guard(RegistryLock());
  auto& classes = PlatformClasses();
  auto it = classes.find(std::u16string(aClassName));
  return it == classes.end() ? nullptr : it->second;
}

// --- TzdPersistent -----------------------------------------------------------------

void TzdPersistent::FillExceptionData(IzdExceptionDataContainer& aContainer, bool) {
  // The cast to void gives the address of the complete object, which may differ from the address
  // of one of its bases.
  zdFillPersistentExceptionData(aContainer, dynamic_cast<const void*>(this), ClassName());
}

void TzdPersistent::Assign(const TzdPersistent* aSource) {
  if (aSource == nullptr) AssignError(nullptr);
  // The source decides whether it can copy itself; the base AssignTo answers by calling
  // AssignError on the destination, so the text names the source first.
  aSource->AssignTo(this);
}

void TzdPersistent::AssignTo(TzdPersistent* aDest) const { aDest->AssignError(this); }

void TzdPersistent::AssignError(const TzdPersistent* aSource) const {
  const char16_t* sourceName = aSource != nullptr ? aSource->ClassName() : u"nil";
  throw EzdConvertError(zdFormat(u"Cannot assign a %s to a %s", {sourceName, ClassName()}));
}

// --- registries of engines and descriptors ------------------------------------------

void TzdRegisterableClassInfo::RegisterIn(std::u16string_view aName) const {
  std::unique_lock<std::shared_mutex> guard(RegistryLock());
  TzdStringList** variable = GetList();
  // Remembers whether this call made the list, so a failed AddObject discards only its own empty
  // list and not one with earlier entries.
  const bool made = *variable == nullptr;
  if (made) *variable = NewRegistryList();
  try {
    const std::u16string name = aName.empty() ? std::u16string(GetClassName()) : std::u16string(aName);
    (*variable)->AddObject(name, const_cast<TzdRegisterableClassInfo*>(this));
  } catch (...) {
    if (made) {
      delete *variable;
      *variable = nullptr;
    }
    throw;
  }
}

void TzdRegisterableClassInfo::UnregisterFrom() const {
  std::unique_lock<std::shared_mutex> guard(RegistryLock());
  TzdStringList** variable = GetList();
  TzdStringList* list = *variable;
  if (list == nullptr) return;
  // Runs backwards because a deletion shifts just the entries behind it, which have been checked
  // already.
  for (int i = list->Count() - 1; i >= 0; --i) {
    if (list->GetObject(i) == this) list->Delete(i);
  }
  if (list->Count() == 0) {
    *variable = nullptr;
    delete list;
  }
}

const TzdRegisterableClassInfo* TzdRegisterableClassInfo::FindIn(std::u16string_view aName) const {
  std::shared_lock<std::shared_mutex> guard(RegistryLock());
  const TzdStringList* list = *GetList();
  if (list == nullptr) return nullptr;
  int index = 0;
  if (!list->Find(aName, index)) return nullptr;
  return static_cast<const TzdRegisterableClassInfo*>(list->GetObject(index));
}

void TzdRegisterableClassInfo::ListIn(TzdStringList& aList, bool aIncludeAliases) const {
  std::shared_lock<std::shared_mutex> guard(RegistryLock());
  aList.Clear();
  const TzdStringList* list = *GetList();
  if (list == nullptr) return;
  for (int i = 0; i < list->Count(); ++i) {
    auto* info = static_cast<const TzdClassInfo*>(list->GetObject(i));
    // An entry whose name differs from its class's own name is an alias.
    if (!aIncludeAliases && TzdStringList::CompareOrdinalIgnoreCase(list->Get(i), info->GetClassName()) != 0) {
      continue;
    }
    aList.AddObject(list->Get(i), list->GetObject(i));
  }
}

TzdStringList** TzdBaseRegisterableEngine::GetList() {
  zdAssert(false, u"zdllClasses");
  return nullptr;
}

TzdStringList** TzdBaseRegisterableDescriptor::GetList() {
  zdAssert(false, u"zdllClasses");
  return nullptr;
}

// Scans left to right and does not look at inserted text again, so matches cannot overlap: "aaa"
// with "aa" replaced by "b" gives "ba".
std::u16string zdReplaceClassNamePart(std::u16string_view aClassName, std::u16string_view aFrom,
                                      std::u16string_view aTo) {
  std::u16string result;
  // An empty aFrom would match without advancing i, and the loop would not end.
  if (aFrom.empty()) return std::u16string(aClassName);
  size_t i = 0;
  while (i < aClassName.size()) {
    bool match = i + aFrom.size() <= aClassName.size();
    for (size_t k = 0; match && k < aFrom.size(); ++k) {
      if (FoldAscii(aClassName[i + k]) != FoldAscii(aFrom[k])) match = false;
    }
    if (match) {
      result += aTo;
      i += aFrom.size();
    } else {
      result += aClassName[i];
      ++i;
    }
  }
  return result;
}
