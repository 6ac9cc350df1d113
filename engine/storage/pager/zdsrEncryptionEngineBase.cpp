/*
 * Keeps two process-wide registries of block encryption engines, one for client-level and one for
 * server-level use, and supplies the default behaviour that concrete engines inherit. Registration
 * adds a class under a name and a priority; creation and the space queries by name look up the
 * winning class and then call its class info, which dispatches to the concrete engine type. One
 * reader/writer lock guards both registries: lookups share it, while registration, removal and
 * shutdown take it exclusively. The lock covers the lookup only, so an engine is constructed after
 * it has been released. The registries own their lists but not the class infos in them, which must
 * therefore outlive their registration.
 */
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"

#include <exception>
#include <shared_mutex>

#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllFormat.h"

namespace {

constexpr char16_t kUnit[] = u"zdsrEncryptionEngineBase";

// registry[aForServer]: engine name -> inner list; inner list: priority as
// 8 upper-case hexadecimal digits -> class info. Both sorted, letter case
// ignored, duplicates refused.
TzdStringList* gRegistries[2] = {nullptr, nullptr};

// A function-local static is built on first use, so static initialisers in other source files can
// register engines whatever order they run in.
std::shared_mutex& RegistryLock() {
  static std::shared_mutex lock;
  return lock;
}

TzdStringList* NewSortedList() {
  auto* list = new TzdStringList();
  list->SetCaseSensitive(false);
  list->SetDuplicates(TzdDuplicates::dupError);
  list->SetSorted(true);
  return list;
}

// Needs the exclusive lock. Deletes the inner lists, then the outer one, and leaves the class
// infos alone. The pointer is taken by reference and reset, so the next registration starts with a
// new registry.
void FreeRegistry(TzdStringList*& aRegistry) {
  if (aRegistry == nullptr) return;
  for (int i = 0; i < aRegistry->Count(); ++i) delete static_cast<TzdStringList*>(aRegistry->GetObject(i));
  delete aRegistry;
  aRegistry = nullptr;
}

// Under the lock (shared at least).
const TzdEncryptionEngineClassInfo* FindLocked(const std::u16string& aName, bool aForServer) {
  TzdStringList* registry = gRegistries[aForServer ? 1 : 0];
  int index = 0;
  if (registry == nullptr || !registry->Find(aName, index)) return nullptr;
  auto* inner = static_cast<TzdStringList*>(registry->GetObject(index));
  if (inner->Count() == 0) return nullptr;
  // The inner list sorts ascending, so its last entry has the highest priority.
  return static_cast<const TzdEncryptionEngineClassInfo*>(inner->GetObject(inner->Count() - 1));
}

[[noreturn]] void RaiseUnknown(const std::u16string& aName) {
  throw EzdBaseEncryptionEngineException(15503, u"Unknown encryption engine: \"%s\"", {aName});
}

constexpr const TzdUnit* kUsesEncryptionEngineBase[] = {&zdllClassesUnit, &zdllConvertExceptionUnit, &zdsrTypesUnit};

}  // namespace

// ---------------------------------------------------------------------------
// Class level

int32_t TzdBaseEncryptionEngine::CreateInstance(const TzdEncryptionEngineClassInfo& aClass, const std::u16string& aName,
                                                TzdPasswords aPasswords, TzdBaseEncryptionEngine*& aEngine,
                                                bool aForServer, bool aCreate, void* aEngineHeader) {
  aEngine = nullptr;
  try {
    // aEngine was cleared first, so it is null even when an exception outside the std::exception
    // family passes through to the caller.
    aEngine = aClass.Create(aName, aForServer, aCreate, aEngineHeader, aPasswords);
    return 0;
  } catch (const std::exception&) {
    aEngine = nullptr;
    return static_cast<int32_t>(
        ConvertException(std::current_exception(), nullptr, static_cast<IzdExceptionData*>(nullptr), 0));
  }
}

void TzdEncryptionEngineClassInfo::Register(const std::u16string& aName, bool aForServer, uint32_t aPriority) const {
  std::unique_lock<std::shared_mutex> guard(RegistryLock());
  TzdStringList*& registry = gRegistries[aForServer ? 1 : 0];
  bool newRegistry = registry == nullptr;
  if (newRegistry) registry = NewSortedList();
  int index = 0;
  TzdStringList* inner = nullptr;
  // Letter case is ignored, so "Abc" and "ABC" share one inner list, and the spelling registered
  // first remains the listed name.
  bool newInner = !registry->Find(aName, index);
  try {
    if (newInner) {
      inner = NewSortedList();
      registry->AddObject(aName, inner);
    } else {
      inner = static_cast<TzdStringList*>(registry->GetObject(index));
    }
    // Padding to eight digits makes text order equal numeric order: priority 10 is stored as
    // 0000000A and 256 as 00000100, so 256 wins. Unpadded, "A" would sort after "100" and 10 would
    // win.
    inner->AddObject(zdFormat(u"%.8x", {static_cast<int64_t>(aPriority)}),
                     const_cast<TzdEncryptionEngineClassInfo*>(this));
  } catch (...) {
    // Undoes only what this call added, so a failure never leaves an empty inner list or registry
    // behind. When the name already existed, as with a duplicate priority, its list stays as it
    // was and the error is passed on.
    if (newInner && inner != nullptr) {
      if (registry->Find(aName, index)) registry->Delete(index);
      delete inner;
    }
    if (newRegistry) FreeRegistry(registry);
    throw;
  }
}

void TzdEncryptionEngineClassInfo::Unregister() const {
  std::unique_lock<std::shared_mutex> guard(RegistryLock());
  for (TzdStringList*& registry : gRegistries) {
    if (registry == nullptr) continue;
    // Both loops run backwards because deleting an entry shifts the ones after it. Emptied names
    // and registries are removed as well, so a name without classes becomes unknown again.
    for (int i = registry->Count() - 1; i >= 0; --i) {
      auto* inner = static_cast<TzdStringList*>(registry->GetObject(i));
      for (int j = inner->Count() - 1; j >= 0; --j) {
        if (inner->GetObject(j) == this) inner->Delete(j);
      }
      if (inner->Count() == 0) {
        registry->Delete(i);
        delete inner;
      }
    }
    if (registry->Count() == 0) FreeRegistry(registry);
  }
}

void TzdBaseEncryptionEngine::GetRegisteredEngines(TzdStringList& aList, bool aForServer) {
  aList.Clear();
  // Added before the registry is checked, so the "no encryption" choice is offered even when no
  // engine is registered.
  aList.Add(u"");
  std::shared_lock<std::shared_mutex> guard(RegistryLock());
  const TzdStringList* registry = gRegistries[aForServer ? 1 : 0];
  if (registry == nullptr) return;
  for (int i = 0; i < registry->Count(); ++i) aList.Add(registry->Get(i));
}

const TzdEncryptionEngineClassInfo* TzdBaseEncryptionEngine::FindEngineClass(const std::u16string& aName,
                                                                             bool aForServer) {
  std::shared_lock<std::shared_mutex> guard(RegistryLock());
  return FindLocked(aName, aForServer);
}

int32_t TzdBaseEncryptionEngine::CreateEngine(const std::u16string& aName, TzdPasswords aPasswords,
                                              TzdBaseEncryptionEngine*& aEngine, bool aForServer, bool aCreate,
                                              void* aEngineHeader) {
  aEngine = nullptr;
  const TzdEncryptionEngineClassInfo* cls = FindEngineClass(aName, aForServer);
  // Reports through the return code and the pending message, whereas the two space queries below
  // raise the same error.
  if (cls == nullptr) return static_cast<int32_t>(zdSetMessage(15503, u"Unknown encryption engine: \"%s\"", {aName}));
  return cls->CreateInstance(aName, aPasswords, aEngine, aForServer, aCreate, aEngineHeader);
}

uint32_t TzdBaseEncryptionEngine::ReservedHeaderSpace(const std::u16string& aEngine, bool aForServer) {
  if (aEngine.empty()) return 0;
  const TzdEncryptionEngineClassInfo* cls = FindEngineClass(aEngine, aForServer);
  if (cls == nullptr) RaiseUnknown(aEngine);
  return cls->ReservedHeaderSpace() + cls->ChecksumSize();
}

uint32_t TzdBaseEncryptionEngine::ReservedSpacePerBlock(const std::u16string& aEngine, bool aForServer,
                                                        TzdBlockSize aBlockSize) {
  // An empty name has no shortcut here, unlike in ReservedHeaderSpace; it is looked up like any
  // other name.
  const TzdEncryptionEngineClassInfo* cls = FindEngineClass(aEngine, aForServer);
  if (cls == nullptr) RaiseUnknown(aEngine);
  return cls->ReservedSpacePerBlock(aBlockSize);
}

// These are static, not virtual: a descendant's redeclaration takes effect because the class info
// template calls them through the concrete type. Calling them on the base always gives 0.
uint32_t TzdBaseEncryptionEngine::beeReservedSpacePerBlock(TzdBlockSize) { return 0; }
uint32_t TzdBaseEncryptionEngine::beeReservedHeaderSpace() { return 0; }
uint32_t TzdBaseEncryptionEngine::beeChecksumSize() { return 0; }

// ---------------------------------------------------------------------------
// Instance level

TzdBaseEncryptionEngine::TzdBaseEncryptionEngine(const std::u16string&, bool, bool, void*, TzdPasswords) {}

void TzdBaseEncryptionEngine::beeAddChecksumForBlock(const void*, uint32_t, std::vector<uint8_t>&) {
  zdAssertionFailure(u"an engine with a table checksum must fold blocks into it", kUnit, __LINE__);
}

void TzdBaseEncryptionEngine::beeAddChecksumForCookie(const std::vector<uint8_t>&, uint32_t, std::vector<uint8_t>&) {
  zdAssertionFailure(u"an engine with a table checksum must fold cookies into it", kUnit, __LINE__);
}

void TzdBaseEncryptionEngine::CodeBlockEx(const void* aBlockIn, void* aBlockOut, uint32_t aBlockLen,
                                          uint32_t aRandomizer, std::vector<uint8_t>&, std::vector<uint8_t>&) {
  // Block 3 with a length of 4096 gets randomizer 12288. The cookie and checksum are left
  // untouched, so an engine that maintains either must override this method.
  CodeBlock(aBlockIn, aBlockOut, aBlockLen, aRandomizer * aBlockLen);
}

void TzdBaseEncryptionEngine::DecodeBlockEx(void* aBlock, uint32_t aBlockLen, uint32_t aRandomizer,
                                            std::vector<uint8_t>& aCookie) {
  // Keeps a cookie from a previously read block from being taken for this one's. The randomizer
  // must be computed exactly as in CodeBlockEx, or the block would not decipher.
  aCookie.clear();
  DecodeBlock(aBlock, aBlockLen, aRandomizer * aBlockLen);
}

void TzdBaseEncryptionEngine::UpdateHeaderChecksum(void*, uint32_t) {}
void TzdBaseEncryptionEngine::VerifyHeaderChecksum(const void*, uint32_t) {}
int32_t TzdBaseEncryptionEngine::AuthenticatePassword(TzdPasswords) { return 0; }
std::u16string TzdBaseEncryptionEngine::ExtractPassword() { return {}; }

void TzdBaseEncryptionEngine::ChangePassword(void*, const std::u16string&) {
  throw EzdBaseEncryptionEngineException(12289, u"%s not supported by %s",
                                         {std::u16string(u"ChangePassword"), std::u16string(ClassName())});
}

// ---------------------------------------------------------------------------
// Unit

void zdsrEncryptionEngineBaseShutdown() {
  // Waits for running lookups to finish. Afterwards every name is unknown until a class is
  // registered again.
  std::unique_lock<std::shared_mutex> guard(RegistryLock());
  for (TzdStringList*& registry : gRegistries) FreeRegistry(registry);
}

// Constant initialisation makes the descriptor usable before any dynamic initialiser runs.
constinit const TzdUnit zdsrEncryptionEngineBaseUnit{u"zdsrEncryptionEngineBase", nullptr,
                                                     &zdsrEncryptionEngineBaseShutdown, kUsesEncryptionEngineBase};
