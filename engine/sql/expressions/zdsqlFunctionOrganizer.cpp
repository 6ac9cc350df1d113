// SQL function resolvers and resolver hubs; see zdsqlFunctionOrganizer.h.
#include "engine/sql/expressions/zdsqlFunctionOrganizer.h"

#include <algorithm>
#include <atomic>

#include "engine/base/zdllException.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlPSM_AbstractFunc.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlFunctionOrganizer";

// Made on first use by ServerWideFunctionResolver and taken out by
// ReleaseServerWideFunctionResolver. Both swap the pointer atomically, so no lock guards it.
std::atomic<TzdServerWideResolverHub*> gServerWideHub{nullptr};
// Null until zdSqlSetStoredFunctionLoader installs one; while it is null, LoadProcedure finds no
// stored routine.
std::atomic<TzdSqlStoredFunctionLoader> gStoredFunctionLoader{nullptr};

// Upper-cases a to z and leaves other characters alone: u'a' (97) becomes 65, u'A'. Accented
// letters are not folded, so names that differ in the case of such a letter stay different names.
char16_t FoldAscii(char16_t c) { return c >= u'a' && c <= u'z' ? static_cast<char16_t>(c - 32) : c; }

TzdPadlock* NewLock() { return zdCreate<TzdPadlock>(); }

}  // namespace

std::u16string zdSqlFunctionTypeStr(TzdSqlFunctionType aType) {
  switch (aType) {
    case zdsft_Internal: return u"Internal";
    case zdsft_NET: return u".NET Assembly";
    case zdsft_Stored: return u"STORED PROCEDURES";
    case zdsft_Script: return u"SCRIPT Assembly";
  }
  return u"";
}

// ---------------------------------------------------------------------------
// TzdBaseSqlFunction

TzdBaseSqlFunction::TzdBaseSqlFunction(TzdBaseFunctionStorage* aStorage, TzdSqlAbstractFunc* aSqlFunction,
                                       const std::u16string& aFunctionName, const std::u16string& aDescription,
                                       const std::u16string& aImplementationDetail, const std::u16string& aSyntax,
                                       const std::u16string& aExample)
    : FDescription(aDescription),
      FFunctionName(aFunctionName),
      fSqlFunction(aSqlFunction),
      fImplementationDetail(aImplementationDetail),
      FExample(aExample),
      FSyntax(aSyntax),
      FStorage(aStorage) {
  // An entry may be made without a function node. Otherwise the node gets the entry's name and
  // description, so both show the same texts.
  if (fSqlFunction != nullptr) {
    fSqlFunction->SetFuncNameStr(aFunctionName);
    fSqlFunction->SetDescriptionStr(aDescription);
  }
}

TzdBaseSqlFunction::~TzdBaseSqlFunction() {
  // A built-in a bound statement still holds outlives its entry.
  TzdSqlAbstractFunc::Release(fSqlFunction);
}

// The type is not kept per entry but read from the resolver that holds it, so an entry needs a
// storage that is not null and lives at least as long as it does.
TzdSqlFunctionType TzdBaseSqlFunction::GetFunctionType() const { return FStorage->GetFunctionType(); }

// ---------------------------------------------------------------------------
// TzdBaseSqlFunctionResolver

TzdBaseSqlFunctionResolver::TzdBaseSqlFunctionResolver() : fHubsLock(NewLock()) {}

// Leaves every hub that lists this resolver. One hub is picked per round and fHubsLock is released
// before RemoveResolver, which locks the hub's list first and fHubsLock second; holding fHubsLock
// here would reverse that order and could deadlock with a concurrent AddResolver. RemoveResolver
// shortens fHubs, which ends the loop.
void TzdBaseSqlFunctionResolver::BeforeDestruction() {
  for (;;) {
    TzdBaseResolverHub* hub = nullptr;
    {
      TzdPadlockGuard guard(fHubsLock.get());
      if (fHubs.empty()) break;
      hub = fHubs.back();
    }
    hub->RemoveResolver(this);
  }
  TzdObject::BeforeDestruction();
}

TzdBaseSqlFunctionResolver::~TzdBaseSqlFunctionResolver() = default;

// Without an explicit name, the storage info up to its last dot serves: "Math.Ext.dll" gives
// "Math.Ext", and a text without a dot is used whole.
std::u16string TzdBaseSqlFunctionResolver::GetSqlName() const {
  if (!fSqlName.empty()) return fSqlName;
  size_t dot = FStorageInfo.rfind(u'.');
  return dot == std::u16string::npos ? FStorageInfo : FStorageInfo.substr(0, dot);
}

int32_t TzdBaseSqlFunctionResolver::GetHubCount() const {
  TzdPadlockGuard guard(fHubsLock.get());
  return static_cast<int32_t>(fHubs.size());
}

void TzdBaseSqlFunctionResolver::SetGlobalResolver(bool aValue) {
  // An unchanged value must stop here: a second removal would fail the assertion in
  // RemoveResolver, which expects the resolver to be listed.
  if (aValue == fGlobalResolver) return;
  fGlobalResolver = aValue;
  if (aValue)
    ServerWideFunctionResolver()->AddResolver(this);
  else
    ServerWideFunctionResolver()->RemoveResolver(this);
}

TzdSqlAbstractFunc* TzdBaseSqlFunctionResolver::LookupFunction(const std::u16string&, TzdSqlNode*,
                                                               TzdBaseSqlFunctionResolver*& aStorage) {
  aStorage = nullptr;
  return nullptr;
}

// Asks the installed loader. No loader, no database and an unknown name all count as "not found",
// which gives null when aSilent is set and an exception otherwise.
TzdSqlAbstractFunc* TzdBaseSqlFunctionResolver::LoadProcedure(TzdSqlDatabaseProxy* aDatabase,
                                                              const std::u16string& aProcName, TzdSqlNode* aParent,
                                                              bool aSilent) {
  // Read once into a local, so the pointer tested is the pointer called even if another thread
  // swaps the loader in between.
  const TzdSqlStoredFunctionLoader loader = gStoredFunctionLoader.load(std::memory_order_acquire);
  if (loader != nullptr && aDatabase != nullptr) {
    if (TzdSqlAbstractFunc* found = loader(aDatabase, aProcName, aParent)) return found;
  }
  if (aSilent) return nullptr;
  throw EzdInternalSQLException(u"A stored procedure with the name %s does not exist", {aProcName});
}

// ---------------------------------------------------------------------------
// TzdBaseResolverHub

TzdBaseResolverHub::TzdBaseResolverHub() : fListLock(NewLock()) {}

// Hubs share their resolvers: each one is detached and then freed only if no other hub still lists
// it. A resolver added to a hub must therefore be one that may be freed with Free, and whoever
// wants to keep it has to remove it before the last hub goes. The base call then takes this hub
// out of the hubs that list it.
void TzdBaseResolverHub::BeforeDestruction() {
  for (;;) {
    TzdBaseSqlFunctionResolver* first = nullptr;
    {
      TzdPadlockGuard guard(fListLock.get());
      if (fResolverList.empty()) break;
      first = fResolverList.front();
    }
    RemoveResolver(first);
    if (first->GetHubCount() == 0) first->Free();
  }
  TzdBaseSqlFunctionResolver::BeforeDestruction();
}

TzdBaseResolverHub::~TzdBaseResolverHub() = default;

// Links both sides, the hub's list and the resolver's fHubs, under both locks, taken list first
// and fHubsLock second. Adding a listed resolver again changes nothing, so fHubs holds a hub once
// and GetHubCount stays a true count of owners.
void TzdBaseResolverHub::AddResolver(TzdBaseSqlFunctionResolver* aResolver) {
  TzdPadlockGuard guard(fListLock.get());
  if (std::find(fResolverList.begin(), fResolverList.end(), aResolver) != fResolverList.end()) return;
  fResolverList.push_back(aResolver);
  TzdPadlockGuard hubs(aResolver->fHubsLock.get());
  aResolver->fHubs.push_back(this);
}

// Undoes AddResolver on both sides with the same lock order. The resolver is not freed, even when
// this was its last hub; that is left to the caller. It must be listed, which the assertion
// checks.
void TzdBaseResolverHub::RemoveResolver(TzdBaseSqlFunctionResolver* aResolver) {
  TzdPadlockGuard guard(fListLock.get());
  auto it = std::find(fResolverList.begin(), fResolverList.end(), aResolver);
  zdAssert(it != fResolverList.end(), kUnit);
  fResolverList.erase(it);
  TzdPadlockGuard hubs(aResolver->fHubsLock.get());
  auto& list = aResolver->fHubs;
  auto own = std::find(list.begin(), list.end(), this);
  if (own != list.end()) list.erase(own);
}

int32_t TzdBaseResolverHub::GetResolverCount() const {
  TzdPadlockGuard guard(fListLock.get());
  return static_cast<int32_t>(fResolverList.size());
}

// Goes depth first: a nested hub is reported before its own resolvers. The callback runs with this
// hub's list lock held, and with those of the hubs above it, so it should be short and must not
// add to or remove from the list being walked.
void TzdBaseResolverHub::IterateResolvers(const TzdBaseResolverIterator& anIterator) {
  TzdPadlockGuard guard(fListLock.get());
  for (TzdBaseSqlFunctionResolver* resolver : fResolverList) {
    anIterator(resolver);
    if (auto* hub = dynamic_cast<TzdBaseResolverHub*>(resolver)) hub->IterateResolvers(anIterator);
  }
}

// The resolvers are asked outside the list's lock: a stored-routine resolver
// takes the routine dictionary's lock, which is taken before the list's
// when a database's hub is made. A hub's resolvers leave it only when the
// hub goes.
std::vector<TzdBaseSqlFunctionResolver*> TzdBaseResolverHub::ResolverSnapshot() const {
  TzdPadlockGuard guard(fListLock.get());
  return fResolverList;
}

// The order of the list is the order of precedence: the first resolver that answers a function
// wins. For a nested hub, aStorage names the resolver inside it that had the function, not the
// nested hub.
TzdSqlAbstractFunc* TzdBaseResolverHub::LookupFunction(const std::u16string& aFuncName, TzdSqlNode* aParent,
                                                       TzdBaseSqlFunctionResolver*& aStorage) {
  aStorage = nullptr;
  for (TzdBaseSqlFunctionResolver* resolver : ResolverSnapshot()) {
    TzdSqlAbstractFunc* found = resolver->LookupFunction(aFuncName, aParent, aStorage);
    if (found != nullptr) return found;
  }
  // A resolver can set aStorage and still answer null, as TzdMultiFunctionResolver does for an
  // enabled entry without a function node, so it is cleared again.
  aStorage = nullptr;
  return nullptr;
}

void TzdBaseResolverHub::SaveToStorage(TzdSqlDatabaseProxy* aDatabase) {
  for (TzdBaseSqlFunctionResolver* resolver : ResolverSnapshot()) resolver->SaveToStorage(aDatabase);
}

void TzdBaseResolverHub::LoadFromStorage(TzdSqlDatabaseProxy* aDatabase) {
  for (TzdBaseSqlFunctionResolver* resolver : ResolverSnapshot()) resolver->LoadFromStorage(aDatabase);
}

void TzdBaseResolverHub::LoadAllFunctions(TzdSqlDatabaseProxy* aDatabase) {
  {
    // The test and Initialize share one hold of the lock, so two threads cannot both find the flag
    // unset and initialize at the same time. The loading itself works on a snapshot after the lock
    // is released.
    TzdPadlockGuard guard(fListLock.get());
    if (!fInitialized) Initialize();
  }
  for (TzdBaseSqlFunctionResolver* resolver : ResolverSnapshot()) resolver->LoadAllFunctions(aDatabase);
}

void TzdBaseResolverHub::IterateFunctions(const TzdBaseSqlFunctionIterator& anIterator) {
  for (TzdBaseSqlFunctionResolver* resolver : ResolverSnapshot()) resolver->IterateFunctions(anIterator);
}

// ---------------------------------------------------------------------------
// TzdMultiFunctionResolver

bool TzdMultiFunctionResolver::TNameLess::operator()(const std::u16string& a, const std::u16string& b) const {
  // Names that differ only in ASCII case are the same key: for "Abs" and "ABS" neither is less
  // than the other. A name that is a prefix of another sorts before it.
  return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end(),
                                      [](char16_t x, char16_t y) { return FoldAscii(x) < FoldAscii(y); });
}

TzdMultiFunctionResolver::TzdMultiFunctionResolver() { fShowUI = true; }

TzdMultiFunctionResolver::~TzdMultiFunctionResolver() = default;

// A disabled function is answered like a missing one, so a hub goes on to its next resolver. The
// reference is added while the shared lock is held; DeleteFunction needs the exclusive lock and so
// cannot release the entry's function between the find and the AddRef.
TzdSqlAbstractFunc* TzdMultiFunctionResolver::LookupFunction(const std::u16string& aFuncName, TzdSqlNode*,
                                                             TzdBaseSqlFunctionResolver*& aStorage) {
  aStorage = nullptr;
  std::shared_lock guard(fListLock);
  auto it = fFunctionList.find(aFuncName);
  if (it == fFunctionList.end() || !it->second->GetEnabled()) return nullptr;
  aStorage = this;
  TzdSqlAbstractFunc* found = it->second->GetSqlFunction();
  // The caller's reference, given back with TzdSqlAbstractFunc::Release.
  if (auto* builtin = dynamic_cast<TzdSqlBuiltinFunc*>(found)) builtin->AddRef();
  return found;
}

// The callback runs under the shared lock. It must not call AddFunction, DeleteFunction or the
// enabling methods of this resolver, which wait for the exclusive lock and would block on this
// very thread.
void TzdMultiFunctionResolver::IterateFunctions(const TzdBaseSqlFunctionIterator& anIterator) {
  std::shared_lock guard(fListLock);
  for (auto& entry : fFunctionList) anIterator(entry.second.get());
}

// Takes over aNewFunc whether or not the name is new. The entry answered belongs to the resolver
// and is valid until DeleteFunction or the end of the resolver. For a name already present, the
// old entry comes back with its first spelling, texts and enabled state.
TzdBaseSqlFunction* TzdMultiFunctionResolver::AddFunction(TzdSqlDatabaseProxy*, const std::u16string& aFuncName,
                                                          const std::u16string& aDescription, const std::u16string&,
                                                          const std::u16string& aReference,
                                                          const std::u16string& aSyntax,
                                                          const std::u16string& aExample, TzdSqlFunctionType,
                                                          TzdSqlAbstractFunc* aNewFunc, bool) {
  std::unique_lock guard(fListLock);
  auto it = fFunctionList.find(aFuncName);
  if (it != fFunctionList.end()) {
    // The first registration stays; the second node is not taken over and
    // would otherwise be lost.
    if (aNewFunc != nullptr && aNewFunc != it->second->GetSqlFunction()) aNewFunc->Free();
    return it->second.get();
  }
  std::unique_ptr<TzdBaseSqlFunction, TzdFreeDeleter> entry(
      zdCreate<TzdBaseSqlFunction>(this, aNewFunc, aFuncName, aDescription, aReference, aSyntax, aExample));
  TzdBaseSqlFunction* result = entry.get();
  fFunctionList.emplace(aFuncName, std::move(entry));
  return result;
}

// Erasing the entry also releases its function node. An unknown name raises before the dictionary
// is touched. The list lock ends with the inner block, so it is not held while the dictionary's
// lock is taken.
void TzdMultiFunctionResolver::DeleteFunction(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aFuncName) {
  {
    std::unique_lock guard(fListLock);
    auto it = fFunctionList.find(aFuncName);
    if (it == fFunctionList.end()) throw EzdInternalSQLException(u"Function %s does not exist", {aFuncName});
    fFunctionList.erase(it);
  }
  // A database given: its stored function of that name goes too.
  TzdSqlPSMDictionary* dictionary = aDatabase != nullptr ? aDatabase->GetPsmDictionary() : nullptr;
  if (dictionary == nullptr) return;
  dictionary->Lock();
  try {
    // Most built-ins need have no stored namesake, so existence is tested first instead of
    // dropping blindly.
    if (dictionary->FunctionExists(aFuncName)) dictionary->FunctionDrop(aFuncName);
  } catch (...) {
    dictionary->Unlock();
    throw;
  }
  dictionary->Unlock();
}

void TzdMultiFunctionResolver::EnableAll() {
  std::unique_lock guard(fListLock);
  for (auto& entry : fFunctionList) entry.second->SetEnabled(true);
}

void TzdMultiFunctionResolver::DisableAll() {
  std::unique_lock guard(fListLock);
  for (auto& entry : fFunctionList) entry.second->SetEnabled(false);
}

// Writes one line per function, such as "ABS=1" for an enabled and "ABS=0" for a disabled one, in
// the form SetEnabledMap reads back.
void TzdMultiFunctionResolver::GetEnabledMap(TzdStringList& aList) const {
  aList.Clear();
  std::shared_lock guard(fListLock);
  for (auto& entry : fFunctionList)
    aList.Add(entry.second->GetFunctionName() + (entry.second->GetEnabled() ? u"=1" : u"=0"));
}

void TzdMultiFunctionResolver::SetEnabledMap(const TzdStringList& aList) {
  std::unique_lock guard(fListLock);
  // The loop goes over the registered functions, so names in aList that are not registered are
  // ignored. Any value other than exactly "1" disables the function.
  for (auto& entry : fFunctionList) entry.second->SetEnabled(aList.GetValue(entry.second->GetFunctionName()) == u"1");
}

// ---------------------------------------------------------------------------
// TzdInternalSqlFunctionResolver

TzdInternalSqlFunctionResolver::TzdInternalSqlFunctionResolver() {
  fSqlName = u"InternalStorage";
  FStorageInfo = u"KavroDB Core";
  FUIName = u"(Internal)";
  fCanRemove = false;
}

TzdBaseSqlFunction* TzdInternalSqlFunctionResolver::AddFunction(
    TzdSqlDatabaseProxy* aDatabase, const std::u16string& aFuncName, const std::u16string& aDescription,
    const std::u16string& aSource, const std::u16string& aReference, const std::u16string& aSyntax,
    const std::u16string& aExample, TzdSqlFunctionType aType, TzdSqlAbstractFunc* aNewFunc, bool aStore) {
  TzdBaseSqlFunction* entry = TzdMultiFunctionResolver::AddFunction(
      aDatabase, aFuncName, aDescription, aSource, aReference, aSyntax, aExample, aType, aNewFunc, aStore);
  {
    // The base method has released the lock on return, so it is taken anew here; holding it around
    // the base call would block. Since the entry may be an existing one, registering a disabled
    // built-in again enables it.
    std::unique_lock guard(fListLock);
    entry->SetEnabled(true);
  }
  return entry;
}

TzdInternalSqlFunctionAdder TzdInternalSqlFunctionResolver::GetInternalFunctionAdder() {
  // The adder holds a bare pointer to this resolver and must not be called after the resolver is
  // gone. Functions added this way have empty descriptive texts.
  return [this](TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName, TzdSqlAbstractFunc* aFunc) {
    return AddFunction(aDatabase, aName, u"", u"", u"", u"", u"", zdsft_Internal, aFunc, false);
  };
}

TzdInternalSqlFunctionDeleter TzdInternalSqlFunctionResolver::GetInternalFunctionDeleter() {
  // Also bound to the life of this resolver. With a database given, DeleteFunction drops that
  // database's stored function of the same name too.
  return [this](TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName) { DeleteFunction(aDatabase, aName); };
}

// ---------------------------------------------------------------------------
// The process-wide hub

TzdServerWideResolverHub::TzdServerWideResolverHub() {
  fSqlName = u"ServerWideResolver";
  fInternalFunctions = zdCreate<TzdInternalSqlFunctionResolver>();
  // Listed first, so built-ins are found before the functions of resolvers that SetGlobalResolver
  // adds later.
  AddResolver(fInternalFunctions);
}

void TzdServerWideResolverHub::BeforeDestruction() {
  if (fInternalFunctions != nullptr) {
    // Detached and freed here so that the base loop no longer meets it and the field does not keep
    // a dangling pointer.
    RemoveResolver(fInternalFunctions);
    zdFreeAndNil(fInternalFunctions);
  }
  TzdBaseResolverHub::BeforeDestruction();
}

// Threads that arrive together may each make a hub, but one exchange succeeds. The losers free
// their own and answer the winner's, which the failed exchange has stored in expected. The hub is
// fully set up before it is published.
TzdServerWideResolverHub* ServerWideFunctionResolver() {
  TzdServerWideResolverHub* hub = gServerWideHub.load(std::memory_order_acquire);
  if (hub != nullptr) return hub;
  TzdServerWideResolverHub* made = zdCreate<TzdServerWideResolverHub>();
  made->SetDisplayName(u"SQL Function Resolver");
  TzdServerWideResolverHub* expected = nullptr;
  if (gServerWideHub.compare_exchange_strong(expected, made, std::memory_order_acq_rel)) return made;
  made->Free();
  return expected;
}

void ReleaseServerWideFunctionResolver() {
  // The pointer is cleared before the hub is freed, so a later call of ServerWideFunctionResolver
  // makes a new hub. Database hubs linked to the old one notice this through IsCurrent.
  TzdServerWideResolverHub* hub = gServerWideHub.exchange(nullptr, std::memory_order_acq_rel);
  if (hub != nullptr) hub->Free();
}

// ---------------------------------------------------------------------------
// Stored routines and the database hub

TzdSqlStoredFunctionLoader zdSqlSetStoredFunctionLoader(TzdSqlStoredFunctionLoader aLoader) {
  // Answers the loader installed before, so a caller can put it back later; null uninstalls.
  return gStoredFunctionLoader.exchange(aLoader, std::memory_order_acq_rel);
}

TzdStoredProcsResolver::TzdStoredProcsResolver() {
  // Stored functions are user functions: their arguments are checked
  // against their parameters, and a column of the same name does not hide
  // them.
  fFunctionType = zdsft_Stored;
  fSqlName = u"StoredProcs";
  FStorageInfo = u"Stored Procedure Storage";
  FUIName = u"StoredProcs";
  fCanRemove = false;
}

// Keeps no list of its own: each lookup goes through the loader with the database set by the hub.
// It asks silently, since a miss here is a normal outcome of a search through several resolvers.
TzdSqlAbstractFunc* TzdStoredProcsResolver::LookupFunction(const std::u16string& aFuncName, TzdSqlNode* aParent,
                                                           TzdBaseSqlFunctionResolver*& aStorage) {
  aStorage = nullptr;
  TzdSqlAbstractFunc* found = LoadProcedure(GetDatabase(), aFuncName, aParent, true);
  if (found != nullptr) aStorage = this;
  return found;
}

TzdBaseSqlFunction* TzdStoredProcsResolver::AddFunction(TzdSqlDatabaseProxy*, const std::u16string&,
                                                        const std::u16string&, const std::u16string&,
                                                        const std::u16string&, const std::u16string&,
                                                        const std::u16string&, TzdSqlFunctionType,
                                                        TzdSqlAbstractFunc*, bool) {
  // Stored routines are not registered through this interface, so callers that add through a
  // resolver must be ready for null.
  return nullptr;
}

void TzdStoredProcsResolver::DeleteFunction(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aFuncName) {
  TzdSqlPSMDictionary* dictionary = aDatabase != nullptr ? aDatabase->GetPsmDictionary() : nullptr;
  if (dictionary == nullptr) return;
  dictionary->Lock();
  try {
    // Unlike TzdMultiFunctionResolver::DeleteFunction, there is no test for existence; an unknown
    // name is left to FunctionDrop.
    dictionary->FunctionDrop(aFuncName);
  } catch (...) {
    dictionary->Unlock();
    throw;
  }
  dictionary->Unlock();
}

TzdDatabaseResolverHub::TzdDatabaseResolverHub(TzdSqlDatabaseProxy* aDatabase) {
  fServerWide = ServerWideFunctionResolver();
  // Listed before the stored routines, so an enabled built-in wins over a stored function of the
  // same name.
  AddResolver(fServerWide);
  // The trigger resolver is not added to the list: lookups through this hub do not reach it, and
  // BeforeDestruction has to free it itself.
  fTriggers = zdCreate<TzdTriggerResolver>();
  fStoredProcs = zdCreate<TzdStoredProcsResolver>();
  fStoredProcs->SetDatabase(aDatabase);
  SetDatabase(aDatabase);
  fTriggers->SetDatabase(aDatabase);
  AddResolver(fStoredProcs);
}

void TzdDatabaseResolverHub::BeforeDestruction() {
  // The process-wide hub may be gone already (it leaves every hub when it
  // goes).
  TzdBaseSqlFunctionResolver* serverWide = fServerWide;
  fServerWide = nullptr;
  bool listed = false;
  // Compares addresses without following serverWide, which may point to a hub already freed.
  IterateResolvers([&](TzdBaseSqlFunctionResolver* aResolver) { listed = listed || aResolver == serverWide; });
  // Must come before the base call: if this were the last hub listing the process-wide hub, the
  // base loop would free it while gServerWideHub still points to it.
  if (listed) RemoveResolver(serverWide);
  zdFreeAndNil(fTriggers);
  TzdBaseResolverHub::BeforeDestruction();
}

// The address alone is not enough, because a new process-wide hub may be made where the freed one
// was. The old hub left this list when it went, so only a hub that is also listed counts as
// current.
bool TzdDatabaseResolverHub::IsCurrent() {
  TzdServerWideResolverHub* current = ServerWideFunctionResolver();
  if (fServerWide != current) return false;
  bool listed = false;
  IterateResolvers([&](TzdBaseSqlFunctionResolver* aResolver) { listed = listed || aResolver == current; });
  return listed;
}

// Answers the database's own hub, or the process-wide one when there is no database or no
// dictionary. The dictionary's lock covers the test and the replacement, so two threads cannot
// both make a hub for one database.
TzdBaseResolverHub* zdSqlDatabaseResolverHub(TzdSqlDatabaseProxy* aDatabase) {
  TzdSqlPSMDictionary* dictionary = aDatabase != nullptr ? aDatabase->GetPsmDictionary() : nullptr;
  if (dictionary == nullptr) return ServerWideFunctionResolver();
  dictionary->Lock();
  // The cast is unchecked: the dictionary's hub slot must hold a TzdDatabaseResolverHub or null.
  auto* hub = static_cast<TzdDatabaseResolverHub*>(dictionary->GetResolverHub());
  try {
    // A hub made under an earlier process-wide hub (the units were
    // restarted) is made again.
    if (hub == nullptr || !hub->IsCurrent()) {
      // Cleared first, so if making the new hub throws, the slot holds null and the next call
      // tries again.
      dictionary->SetResolverHub(nullptr);
      hub = zdCreate<TzdDatabaseResolverHub>(aDatabase);
      dictionary->SetResolverHub(hub);
    }
  } catch (...) {
    dictionary->Unlock();
    throw;
  }
  dictionary->Unlock();
  return hub;
}
