/*
 * Lets several filters act as one by forwarding each call to the members and joining their
 * answers: matching needs all of them, while being active or evaluated locally or remotely needs
 * just one. The descriptor hub mirrors the engine hub, and the descriptor constructor and
 * CreateDescriptor convert between the two. Both keep raw pointers that they own, so the order of
 * taking, releasing and freeing a member matters throughout. The startup also hands the cursor the
 * functions that make descriptors.
 */
#include "engine/server/rules/zdsdFilterEngineHub.h"

#include <algorithm>
#include <memory>
#include <string>

#include "engine/server/rules/zdsdFilterEngineCallback.h"
#include "engine/server/rules/zdsdFilterEngineSimpleExpression.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"

// ---------------------------------------------------------------------------
// TzdFilterDescriptorHub

TzdFilterDescriptorHub::~TzdFilterDescriptorHub() {
  while (!fdhList.empty()) RemoveFilter(FilterCount() - 1);
}

// When this throws, the caller still owns aFilter; the engine hub's AddFilter differs and frees
// it.
void TzdFilterDescriptorHub::AddFilter(TzdBaseFilterDescriptor* aFilter) {
  if (aFilter == nullptr) throw EzdFilterDescriptorHubException(9986);
  fdhList.push_back(aFilter);
}

void TzdFilterDescriptorHub::RemoveFilter(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= FilterCount()) return;
  TzdBaseFilterDescriptor* filter = fdhList[static_cast<size_t>(aIndex)];
  // Taken out before it is freed, so the list never holds a dead pointer. Later members move down
  // one: after removing index 0 of three, the old 1 and 2 are 0 and 1.
  fdhList.erase(fdhList.begin() + aIndex);
  zdFree(filter);
}

// Compares addresses, not contents.
void TzdFilterDescriptorHub::RemoveFilter(TzdBaseFilterDescriptor* aFilter) {
  auto it = std::find(fdhList.begin(), fdhList.end(), aFilter);
  if (it != fdhList.end()) RemoveFilter(static_cast<int32_t>(it - fdhList.begin()));
}

TzdBaseFilterDescriptor* TzdFilterDescriptorHub::fdhGetFilter(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= FilterCount()) throw EzdFilterDescriptorHubException(9999, u"Index out of bounds: %d", {aIndex});
  return fdhList[static_cast<size_t>(aIndex)];
}

void TzdFilterDescriptorHub::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdBaseFilterDescriptor::FillExceptionData(aContainer, aFlag);
  for (size_t i = 0; i < fdhList.size(); ++i) {
    aContainer.AddObject(u"Filters[" + zdIntToStr(static_cast<int32_t>(i)) + u"]", fdhList[i], aFlag);
  }
}

// ---------------------------------------------------------------------------
// TzdFilterEngineHub

TzdFilterEngineHub::TzdFilterEngineHub(IzdFieldsSource* aFieldsSource) : TzdBaseFilterEngine(aFieldsSource) {}

// The base is built before the body can check the arguments, hence the null test in its
// initializer. On a missing argument the other engine is freed too, since the caller has already
// given both away.
TzdFilterEngineHub::TzdFilterEngineHub(TzdBaseFilterEngine* aFilter1, TzdBaseFilterEngine* aFilter2)
    : TzdBaseFilterEngine(aFilter1 != nullptr ? aFilter1->GetFieldsSource() : nullptr) {
  if (aFilter1 == nullptr || aFilter2 == nullptr) {
    zdFree(aFilter1);
    zdFree(aFilter2);
    throw EzdFilterEngineHubException(9986);
  }
  fehList = {aFilter1, aFilter2};
}

TzdFilterEngineHub::TzdFilterEngineHub(TzdBaseFilterDescriptor* aDescriptor, IzdFieldsSource* aFieldsSource)
    : TzdBaseFilterEngine(aFieldsSource) {
  const auto& descriptor = DescriptorAs<TzdFilterDescriptorHub>(aDescriptor);
  // A constructor that throws does not get its destructor run, so the engines made so far must be
  // freed here. If the third CreateFor throws, the second engine is freed, then the first, and the
  // exception goes on to the caller.
  try {
    for (int32_t i = 0; i < descriptor.FilterCount(); ++i) {
      AddFilter(CreateFor(descriptor.fdhGetFilter(i), aFieldsSource));
    }
  } catch (...) {
    FreeMembers();
    throw;
  }
}

TzdFilterEngineHub::~TzdFilterEngineHub() { FreeMembers(); }

void TzdFilterEngineHub::FreeMembers() {
  while (!fehList.empty()) {
    TzdBaseFilterEngine* member = fehList.back();
    // Popped before the free, so the list holds only live members at each step and a repeated call
    // finds nothing to do.
    fehList.pop_back();
    zdFree(member);
  }
}

// Adding A, B and C in turn leaves the variable holding A, then a new hub of A and B, then that
// same hub with C appended. When the variable already holds a filter, a hub passed as aFilter
// becomes a single nested member; its own members are not merged in.
void TzdFilterEngineHub::Combine(TzdBaseFilterEngine*& aFilterVar, TzdBaseFilterEngine* aFilter) {
  if (aFilter == nullptr) throw EzdFilterEngineHubException(9986);
  if (aFilterVar == nullptr) {
    aFilterVar = aFilter;
  } else if (auto* hub = dynamic_cast<TzdFilterEngineHub*>(aFilterVar)) {
    hub->AddFilter(aFilter);
  } else {
    aFilterVar = zdCreate<TzdFilterEngineHub>(aFilterVar, aFilter);
  }
}

void TzdFilterEngineHub::AddFilter(TzdBaseFilterEngine* aFilter) {
  if (aFilter == nullptr) throw EzdFilterEngineHubException(9986);
  // Ownership passes at the call, not on success: if the list cannot grow, aFilter is freed here.
  // Duplicate relies on this when it passes a fresh engine straight in.
  try {
    fehList.push_back(aFilter);
  } catch (...) {
    zdFree(aFilter);
    throw;
  }
}

TzdBaseFilterEngine* TzdFilterEngineHub::fehGetFilter(int32_t aIndex) const {
  if (aIndex < 0 || aIndex >= FilterCount()) throw EzdFilterEngineHubException(9999, u"Index out of bounds: %d", {aIndex});
  return fehList[static_cast<size_t>(aIndex)];
}

bool TzdFilterEngineHub::GetActive() const {
  // Worked out from the members at each call; an empty hub counts as inactive.
  return std::any_of(fehList.begin(), fehList.end(), [](const TzdBaseFilterEngine* f) { return f->GetActive(); });
}

TzdBaseFilterEngine* TzdFilterEngineHub::Duplicate(IzdFieldsSource* aFieldsSource) {
  // The smart pointer frees the partly filled copy if duplicating a member throws.
  std::unique_ptr<TzdFilterEngineHub, TzdFreeDeleter> duplicate(zdCreate<TzdFilterEngineHub>(aFieldsSource));
  for (TzdBaseFilterEngine* member : fehList) duplicate->AddFilter(member->Duplicate(aFieldsSource));
  return duplicate.release();
}

TzdBaseFilterDescriptor* TzdFilterEngineHub::CreateDescriptor() {
  std::unique_ptr<TzdFilterDescriptorHub, TzdFreeDeleter> descriptor(zdCreate<TzdFilterDescriptorHub>());
  for (TzdBaseFilterEngine* member : fehList) {
    // The descriptor hub does not free what it fails to take, so the pointer is held until
    // AddFilter has returned and only then released. Releasing earlier could leak it; not
    // releasing would free it twice.
    std::unique_ptr<TzdBaseFilterDescriptor, TzdFreeDeleter> made(member->CreateDescriptor());
    descriptor->AddFilter(made.get());
    made.release();
  }
  return descriptor.release();
}

bool TzdFilterEngineHub::MatchesBuffer(const void* aBuffer) {
  // No activity test is needed here for callback and expression members: they answer true
  // themselves while inactive.
  return std::all_of(fehList.begin(), fehList.end(), [&](TzdBaseFilterEngine* f) { return f->MatchesBuffer(aBuffer); });
}

uint32_t TzdFilterEngineHub::RemoveFilter(uint32_t aFilterID, TzdBaseFilterEngine*& aFilterVar) {
  // A 0 means the whole hub has been removed, so nothing of this object is touched afterwards.
  if (TzdBaseFilterEngine::RemoveFilter(aFilterID, aFilterVar) == 0) return 0;
  auto it = std::find_if(fehList.begin(), fehList.end(),
                         [&](const TzdBaseFilterEngine* f) { return f->GetFilterID() == aFilterID; });
  if (it == fehList.end()) return 10050;
  TzdBaseFilterEngine* member = *it;
  fehList.erase(it);
  zdFree(member);
  if (fehList.size() > 1) return 0;
  // A hub of one member is that member again.
  aFilterVar = fehList.empty() ? nullptr : fehList.front();
  // The list must be emptied before Free, because the destructor frees whatever is still in it and
  // the remaining member now belongs to aFilterVar. With members A and B, removing B leaves
  // aFilterVar at A, and the hub goes without taking A along.
  fehList.clear();
  Free();
  return 0;
}

uint32_t TzdFilterEngineHub::SwitchFilter(uint32_t aFilterID, bool aActive) {
  uint32_t result = 10050;
  for (TzdBaseFilterEngine* member : fehList) {
    result = aActive ? member->ActivateFilter(aFilterID) : member->DeactivateFilter(aFilterID);
    // With the ID of the second of three members, the first answer is overwritten, the second
    // gives 0 and the third is not asked. kzdAllFilters never stops early, so the switch reaches
    // every member.
    if (result == 0 && aFilterID != kzdAllFilters) break;
  }
  return result;
}

void TzdFilterEngineHub::Disconnect() {
  for (TzdBaseFilterEngine* member : fehList) member->Disconnect();
}

bool TzdFilterEngineHub::IsEvalLocal() const {
  return std::any_of(fehList.begin(), fehList.end(), [](const TzdBaseFilterEngine* f) { return f->IsEvalLocal(); });
}

bool TzdFilterEngineHub::IsEvalRemote() const {
  return std::any_of(fehList.begin(), fehList.end(), [](const TzdBaseFilterEngine* f) { return f->IsEvalRemote(); });
}

// ---------------------------------------------------------------------------

namespace {

TzdBaseFilterDescriptor* MakeExpressionFilter(const void* aExpression, uint32_t aCodePage) {
  // The cast turns a code page above 0x7FFFFFFF negative, which the descriptor keeps as no code
  // page: 0xFFFFFFFF becomes -1, while 1252 stays 1252.
  return zdCreate<TzdSimpleExpressionFilterDescriptor>(aExpression, static_cast<int32_t>(aCodePage));
}

TzdBaseFilterDescriptor* MakeCallbackFilter(void* aCookie, const TzdFilterCallback& aCallback) {
  return zdCreate<TzdCallbackFilterDescriptor>(aCookie, aCallback);
}

void zdsdFilterEngineHubStartup() {
  TzdFilterDescriptorHub::ClassInfo().RegisterDescriptorClass();
  TzdFilterEngineHub::ClassInfo().RegisterEngineClass();
  zdSetCursorFilterMakers(TzdCursorFilterMakers{&MakeExpressionFilter, &MakeCallbackFilter});
}

void zdsdFilterEngineHubShutdown() {
  // The makers go first, so that the cursor no longer holds them when the classes are
  // unregistered.
  zdSetCursorFilterMakers(TzdCursorFilterMakers{});
  TzdFilterEngineHub::ClassInfo().UnregisterEngineClass();
  TzdFilterDescriptorHub::ClassInfo().UnregisterDescriptorClass();
}

// The callback and expression units are listed because the makers create their descriptors.
constexpr const TzdUnit* kUsesFilterEngineHub[] = {&zdsdFilterEngineBaseUnit, &zdsdFilterEngineCallbackUnit,
                                                   &zdsdFilterEngineSimpleExpressionUnit};

}  // namespace

constinit const TzdUnit zdsdFilterEngineHubUnit{u"zdsdFilterEngineHub", &zdsdFilterEngineHubStartup,
                                                &zdsdFilterEngineHubShutdown, kUsesFilterEngineHub};
