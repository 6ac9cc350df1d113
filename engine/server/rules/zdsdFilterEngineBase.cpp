/*
 * Supplies what filter engines have in common: creation from a descriptor through the registry,
 * identity by filter ID, switching on and off, duplication and removal. Concrete engines add the
 * record test and the way back to a descriptor, which Duplicate relies on. The unit also offers
 * creation to the storage layer as a factory function, installed at start-up and withdrawn at
 * shut-down.
 */
#include "engine/server/rules/zdsdFilterEngineBase.h"

#include <atomic>
#include <memory>
#include <string>

namespace {

TzdStringList* gFilterEngines = nullptr;
// The last filter ID given; IDs wrap past 0, which stands for every filter.
std::atomic<uint32_t> gLastFilterID{0};

// fetch_add returns the old value, hence the + 1. After 0xFFFFFFFF the sum wraps to 0, the loop
// draws again and the ID is 1. Relaxed order is enough, since only the number itself must be
// distinct between threads.
uint32_t NewFilterID() {
  uint32_t id = gLastFilterID.fetch_add(1, std::memory_order_relaxed) + 1;
  while (id == kzdAllFilters) id = gLastFilterID.fetch_add(1, std::memory_order_relaxed) + 1;
  return id;
}

}  // namespace

TzdStringList** TzdBaseFilterEngine::GetList() { return &gFilterEngines; }

TzdBaseFilterEngine::TzdBaseFilterEngine(IzdFieldsSource* aFieldsSource)
    : bfFieldsSource(aFieldsSource), bfFilterID(NewFilterID()) {}

TzdBaseFilterEngine* TzdBaseFilterEngine::CreateFor(TzdBaseFilterDescriptor* aDescriptor,
                                                    IzdFieldsSource* aFieldsSource) {
  if (aDescriptor == nullptr) throw EzdBaseFilterEngineException(9986);
  return zdFindEngineClassFor<TzdFilterEngineClassInfo, EzdBaseFilterEngineException>(
             ClassInfo(), aDescriptor->ClassName(), u"Filter")
      .Create(aDescriptor, aFieldsSource);
}

// The temporary descriptor is freed on return, which works because engines don't keep it. The
// active flag is set separately as a new engine starts inactive.
TzdBaseFilterEngine* TzdBaseFilterEngine::Duplicate(IzdFieldsSource* aFieldsSource) {
  std::unique_ptr<TzdBaseFilterDescriptor, TzdFreeDeleter> descriptor(CreateDescriptor());
  TzdBaseFilterEngine* duplicate = CreateFor(descriptor.get(), aFieldsSource);
  duplicate->SetActive(GetActive());
  return duplicate;
}

// Compares the ID directly instead of through Names, so kzdAllFilters removes nothing here and
// gets 10050. The owner's reference is cleared before Free, after which no member may be touched.
uint32_t TzdBaseFilterEngine::RemoveFilter(uint32_t aFilterID, TzdBaseFilterEngine*& aFilterVar) {
  if (aFilterID != bfFilterID) return 10050;
  zdAssert(aFilterVar == this, u"zdsdFilterEngineBase");
  aFilterVar = nullptr;
  Free();
  return 0;
}

uint32_t TzdBaseFilterEngine::SwitchFilter(uint32_t aFilterID, bool aActive) {
  if (!Names(aFilterID)) return 10050;
  SetActive(aActive);
  return 0;
}

void TzdBaseFilterEngine::Disconnect() {}

bool TzdBaseFilterEngine::IsEvalLocal() const { return GetActive(); }

bool TzdBaseFilterEngine::IsEvalRemote() const { return !GetActive(); }

void TzdBaseFilterEngine::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdBaseRegisterableEngine::FillExceptionData(aContainer, aFlag);
  aContainer.AddBoolean(u"Active", GetActive());
}

IzdFilterEngine* zdCreateFilterEngine(TzdBaseFilterDescriptor* aDescriptor, IzdFieldsSource* aFieldsSource) {
  return TzdBaseFilterEngine::CreateFor(aDescriptor, aFieldsSource);
}

namespace {

// Only the factory is installed here; this unit registers no engine class of its own.
void zdsdFilterEngineBaseStartup() { zdSetFilterEngineFactory(&zdCreateFilterEngine); }

void zdsdFilterEngineBaseShutdown() {
  // Another factory installed since stays.
  if (zdGetFilterEngineFactory() == &zdCreateFilterEngine) zdSetFilterEngineFactory(nullptr);
  delete gFilterEngines;
  gFilterEngines = nullptr;
}

constexpr const TzdUnit* kUsesFilterEngineBase[] = {&zdllClassesUnit, &zdsdFilterDescriptorBaseUnit,
                                                    &zdsdKeyEngineBaseUnit};

}  // namespace

constinit const TzdUnit zdsdFilterEngineBaseUnit{u"zdsdFilterEngineBase", &zdsdFilterEngineBaseStartup,
                                                 &zdsdFilterEngineBaseShutdown, kUsesFilterEngineBase};
