/*
 * Defines a unit with no startup or shutdown, only the units it uses.
 */
#include "engine/server/objects/zdsdServerEngine.h"

namespace {
constexpr const TzdUnit* kUses[] = {&zdllComponentUnit, &zdllSessionNotificationsUnit, &zdsrTimeoutHandlingUnit};
}  // namespace

constinit const TzdUnit zdsdServerEngineUnit{u"zdsdServerEngine", nullptr, nullptr, kUses};
