/*
 * Starts and stops units by counting: the first start of a unit starts the units it uses and then
 * runs its own start-up, and the last stop does the reverse. The counts sit in one map behind one
 * lock, so each successful start needs a matching stop before a unit really ends. Failed starts
 * are rolled back before the failure is raised again, while stops run to the end and then raise
 * the first failure. The tables further down say which unit uses which, and the base list feeds
 * them to the functions that take a whole span.
 */
#include "engine/base/zdllUnits.h"

#include <exception>
#include <map>
#include <mutex>
#include <vector>

#include "engine/base/zdllBlowfishRC4.h"
#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllSync.h"
#include "engine/base/zdllThread.h"
#include "engine/base/zdllWideStringList.h"
#include "engine/base/zdllUtils.h"

namespace {

// Start-up steps may start further units on the same thread.
std::recursive_mutex& UnitsLock() {
  // The lock must be recursive for this file's own sake too: starting or stopping a unit calls
  // itself for each used unit with the lock held.
  static std::recursive_mutex lock;
  return lock;
}

// Keyed by the address of the unit, so a copy of a TzdUnit would be counted as a different unit.
std::map<const TzdUnit*, int32_t>& StartCounts() {
  static std::map<const TzdUnit*, int32_t> counts;
  return counts;
}

// The main thread's pending message is cleared at the end.
void ExceptionShutdown() { EzdBaseException::ClearPendingMessage(); }

}  // namespace

// Starting zdllSyncUnit first takes the memory manager to 1, then zdllExceptionUnit, whose own
// table takes the memory manager to 2, and last runs zdllSyncStartup. A second start only takes
// zdllSyncUnit to 2; the units it uses keep their counts.
void zdStartupUnit(const TzdUnit& aUnit) {
  std::lock_guard<std::recursive_mutex> guard(UnitsLock());
  int32_t& count = StartCounts()[&aUnit];
  // The count rises before the work is done, so a start of the same unit from within its own
  // start-up returns here instead of recursing. Other threads are held at the lock until the first
  // start has finished or failed.
  if (count++ > 0) return;
  size_t started = 0;
  try {
    for (const TzdUnit* used : aUnit.Uses) {
      zdStartupUnit(*used);
      ++started;
    }
    if (aUnit.Startup != nullptr) aUnit.Startup();
  } catch (...) {
    // Back to 0, so that the next start tries the whole sequence again.
    StartCounts()[&aUnit] = 0;
    // Only the used units that did start are released, last one first; the one that raised has
    // already reset its own count. Failures in here are dropped so that the original one reaches
    // the caller.
    while (started > 0) {
      --started;
      try {
        zdShutdownUnit(*aUnit.Uses[started]);
      } catch (...) {
      }
    }
    throw;
  }
}

void zdShutdownUnit(const TzdUnit& aUnit) {
  std::lock_guard<std::recursive_mutex> guard(UnitsLock());
  auto it = StartCounts().find(&aUnit);
  // A stop without a matching start is ignored, so the count cannot fall below 0.
  if (it == StartCounts().end() || it->second <= 0) return;
  if (--it->second > 0) return;
  std::exception_ptr failure;
  // The unit's own shutdown comes before its used units are released, because it may still need
  // them. The count is already 0 here, so the unit counts as stopped even when this raises.
  if (aUnit.Shutdown != nullptr) {
    try {
      aUnit.Shutdown();
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // Runs even after a failure above; otherwise the used units would keep a start that nobody gives
  // back.
  for (size_t i = aUnit.Uses.size(); i-- > 0;) {
    try {
      zdShutdownUnit(*aUnit.Uses[i]);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// Answers 1 when asked from within the unit's own first start-up, as the count is raised before
// that runs.
int32_t zdUnitStartCount(const TzdUnit& aUnit) {
  std::lock_guard<std::recursive_mutex> guard(UnitsLock());
  auto it = StartCounts().find(&aUnit);
  return it == StartCounts().end() ? 0 : it->second;
}

// All or nothing for this call: a failure takes back one start from each unit already reached, so
// units that were running before the call stay up. The lock is taken per unit, not for the whole
// list.
void zdStartupUnits(std::span<const TzdUnit* const> aUnits) {
  size_t started = 0;
  try {
    for (const TzdUnit* unit : aUnits) {
      zdStartupUnit(*unit);
      ++started;
    }
  } catch (...) {
    while (started > 0) {
      --started;
      try {
        zdShutdownUnit(*aUnits[started]);
      } catch (...) {
      }
    }
    throw;
  }
}

// Goes backwards through the span, so passing the span given to zdStartupUnits undoes it in
// reverse order.
void zdShutdownUnits(std::span<const TzdUnit* const> aUnits) {
  std::exception_ptr failure;
  for (size_t i = aUnits.size(); i-- > 0;) {
    try {
      zdShutdownUnit(*aUnits[i]);
    } catch (...) {
      if (!failure) failure = std::current_exception();
    }
  }
  if (failure) std::rethrow_exception(failure);
}

// --- the foundation's units ------------------------------------------------------------------

namespace {
// The order within a table is the order of starting, and its reverse the order of release. A unit
// missing from a table may be stopped while its user still runs.
constexpr std::span<const TzdUnit* const> kUsesNothing{};
constexpr const TzdUnit* kUsesMemory[] = {&zdllMemoryManagerUnit};
constexpr const TzdUnit* kUsesException[] = {&zdllFormatUnit, &zdllStringsUnit, &zdllMemoryManagerUnit};
constexpr const TzdUnit* kUsesUtils[] = {&zdllMemoryManagerUnit, &zdllExceptionUnit};
constexpr const TzdUnit* kUsesWideString[] = {&zdllUtilsUnit};
constexpr const TzdUnit* kUsesSync[] = {&zdllMemoryManagerUnit, &zdllExceptionUnit};
constexpr const TzdUnit* kUsesList[] = {&zdllStringsUnit, &zdllSyncUnit, &zdllSyncPortalUnit};
constexpr const TzdUnit* kUsesStreams[] = {&zdllMemoryManagerUnit, &zdllUtilsUnit, &zdllVariantUnit};
constexpr const TzdUnit* kUsesConvertException[] = {&zdllExceptionUnit, &zdllUtilsUnit, &zdllStreamsUnit};
constexpr const TzdUnit* kUsesClasses[] = {&zdllMemoryManagerUnit, &zdllConvertExceptionUnit};
constexpr const TzdUnit* kUsesCoreComponent[] = {&zdllClassesUnit};
constexpr const TzdUnit* kUsesThread[] = {&zdllMainThreadUnit, &zdllHandlesUnit, &zdllSyncUnit, &zdllClassesUnit};
constexpr const TzdUnit* kUsesSessionNotifications[] = {&zdllSyncUnit};
constexpr const TzdUnit* kUsesConfigSettings[] = {&zdllStreamsUnit};
constexpr const TzdUnit* kUsesComponent[] = {&zdllUtilsUnit,         &zdllHandlesUnit,        &zdllListUnit,
                                             &zdllCoreComponentUnit, &zdllConfigSettingsUnit};
}  // namespace

// Constant initialisation makes the units usable from static initialisers of other source files,
// whatever order those run in.
constinit const TzdUnit zdllFormatUnit{u"zdllFormat", nullptr, nullptr, kUsesNothing};
constinit const TzdUnit zdllStringsUnit{u"zdllStrings", nullptr, nullptr, kUsesNothing};
constinit const TzdUnit zdllMemoryManagerUnit{u"zdllMemoryManager", &zdllMemoryManagerStartup,
                                              &zdllMemoryManagerShutdown, kUsesNothing};
constinit const TzdUnit zdllExceptionUnit{u"zdllException", nullptr, &ExceptionShutdown, kUsesException};
// Its start-up marks the calling thread, so the first start of this unit, or of one that uses it
// such as zdllThreadUnit, belongs on the main thread.
constinit const TzdUnit zdllMainThreadUnit{u"zdllMainThread", &zdllMainThreadStartup, nullptr, kUsesNothing};
constinit const TzdUnit zdllHandlesUnit{u"zdllHandles", nullptr, nullptr, kUsesNothing};
constinit const TzdUnit zdllUtilsUnit{u"zdllUtils", &zdllUtilsStartup, &zdllUtilsShutdown, kUsesUtils};
constinit const TzdUnit zdllWideStringUnit{u"zdllWideString", nullptr, nullptr, kUsesWideString};
constinit const TzdUnit zdllVariantUnit{u"zdllVariant", nullptr, nullptr, kUsesNothing};
constinit const TzdUnit zdllSyncUnit{u"zdllSync", &zdllSyncStartup, &zdllSyncShutdown, kUsesSync};
constinit const TzdUnit zdllSyncPortalUnit{u"zdllSyncPortal", nullptr, nullptr, kUsesMemory};
constinit const TzdUnit zdllListUnit{u"zdllList", nullptr, nullptr, kUsesList};
constinit const TzdUnit zdllStreamsUnit{u"zdllStreams", nullptr, nullptr, kUsesStreams};
constinit const TzdUnit zdllConvertExceptionUnit{u"zdllConvertException", &zdllConvertExceptionStartup,
                                                 &zdllConvertExceptionShutdown, kUsesConvertException};
constinit const TzdUnit zdllClassesUnit{u"zdllClasses", nullptr, nullptr, kUsesClasses};
constinit const TzdUnit zdllCoreComponentUnit{u"zdllCoreComponent", nullptr, nullptr, kUsesCoreComponent};
constinit const TzdUnit zdllThreadUnit{u"zdllThread", nullptr, nullptr, kUsesThread};
constinit const TzdUnit zdllSessionNotificationsUnit{u"zdllSessionNotifications", nullptr, nullptr,
                                                     kUsesSessionNotifications};
constinit const TzdUnit zdllConfigSettingsUnit{u"zdllConfigSettings", nullptr, nullptr, kUsesConfigSettings};
constinit const TzdUnit zdllComponentUnit{u"zdllComponent", nullptr, nullptr, kUsesComponent};

namespace {
// From zdllFormatUnit to zdllComponentUnit, units stand after those they use. Started from
// nothing, the memory manager has a count of 7 once zdllComponentUnit is up: one for its entry
// here and six for the tables that name it.
constexpr const TzdUnit* kBaseUnits[] = {
    &zdllFormatUnit,
    &zdllStringsUnit,
    &zdllMemoryManagerUnit,
    &zdllExceptionUnit,
    &zdllMainThreadUnit,
    &zdllHandlesUnit,
    &zdllUtilsUnit,
    &zdllWideStringUnit,
    &zdllVariantUnit,
    &zdllSyncUnit,
    &zdllSyncPortalUnit,
    &zdllListUnit,
    &zdllStreamsUnit,
    &zdllConvertExceptionUnit,
    &zdllClassesUnit,
    &zdllCoreComponentUnit,
    &zdllThreadUnit,
    &zdllSessionNotificationsUnit,
    &zdllConfigSettingsUnit,
    &zdllComponentUnit,
    &zdllBlowfishRC4Unit,
    &zdllWideStringListUnit,
};
}  // namespace

std::span<const TzdUnit* const> zdllBaseUnits() { return kBaseUnits; }
