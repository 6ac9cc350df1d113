/*
 * Holds the list of sub-engine kinds and runs their table checks over a dictionary and its nested
 * tables. Registration and removal change the list under an exclusive lock. CheckValidAll copies
 * it under a shared lock and walks the copy.
 */
#include "engine/storage/tablefile/zdsrSubEngineBase.h"

#include <algorithm>
#include <shared_mutex>
#include <vector>

namespace {

constexpr char16_t kUnit[] = u"zdsrSubEngineBase";

// The kinds that take part in CheckValidAll (nil while there are none).
std::vector<const TzdSubEngineClassInfo*>* gBaseClasses = nullptr;

// Built on first use, so the lock is ready whichever unit asks for it first.
std::shared_mutex& BaseClassesLock() {
  static std::shared_mutex lock;
  return lock;
}

// If A nests B and D, and B nests C, the order is A, B, C, D, with all kinds run on one table
// before the next. An exception ends the whole walk.
void CheckTable(const std::vector<const TzdSubEngineClassInfo*>& aKinds, TzdBaseTableDescriptor* aTable) {
  for (const TzdSubEngineClassInfo* kind : aKinds) kind->CheckValidTable(aTable);
  TzdTablesDescriptor* tables = aTable->GetTablesDescriptor();
  if (tables == nullptr) return;
  for (int32_t i = 0; i < tables->GetTableCount(); ++i) CheckTable(aKinds, tables->GetTableDescriptor(i));
}

constexpr const TzdUnit* kUsesSubEngineBase[] = {&zdllClassesUnit, &zdsrTypesUnit};

}  // namespace

TzdBaseSubEngine::TzdBaseSubEngine(int32_t aID, int32_t aTableVersion) : bseID(aID), bseTableVersion(aTableVersion) {}

TzdStringList** TzdBaseSubEngine::GetList() {
  zdAssertionFailure(u"GetList of TzdBaseSubEngine: every kind has its own registry", kUnit, __LINE__);
}

void TzdBaseSubEngine::CheckValidTable(TzdBaseTableDescriptor*) {}

void TzdBaseSubEngine::RegisterBaseClass(const TzdSubEngineClassInfo& aClass) {
  std::unique_lock<std::shared_mutex> guard(BaseClassesLock());
  if (gBaseClasses == nullptr) gBaseClasses = new std::vector<const TzdSubEngineClassInfo*>();
  // Stores the address without looking for duplicates; a kind entered twice is checked twice until
  // removed.
  gBaseClasses->push_back(&aClass);
}

void TzdBaseSubEngine::UnregisterBaseClass(const TzdSubEngineClassInfo& aClass) {
  std::unique_lock<std::shared_mutex> guard(BaseClassesLock());
  if (gBaseClasses == nullptr) return;
  std::erase(*gBaseClasses, &aClass);
  if (gBaseClasses->empty()) {
    delete gBaseClasses;
    gBaseClasses = nullptr;
  }
}

void TzdBaseSubEngine::CheckValidAll(TzdDataDictionary* aDictionary) {
  zdAssert(aDictionary != nullptr, kUnit);
  std::vector<const TzdSubEngineClassInfo*> kinds;
  {
    // The lock covers only the copy, so the checks can take their time or throw without holding up
    // registration.
    std::shared_lock<std::shared_mutex> guard(BaseClassesLock());
    if (gBaseClasses != nullptr) kinds = *gBaseClasses;
  }
  CheckTable(kinds, aDictionary);
}

void zdsrSubEngineBaseShutdown() {
  // Drops whatever kinds are still listed; with none left the pointer is already null and the
  // delete does nothing.
  std::unique_lock<std::shared_mutex> guard(BaseClassesLock());
  delete gBaseClasses;
  gBaseClasses = nullptr;
}

constinit const TzdUnit zdsrSubEngineBaseUnit{u"zdsrSubEngineBase", nullptr, &zdsrSubEngineBaseShutdown,
                                              kUsesSubEngineBase};
