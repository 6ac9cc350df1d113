/*
 * Lists the dictionary layer's units in starting order and hands the list out as a view over a
 * constant array.
 */
#include "engine/dictionary/zdsdUnits.h"

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionaryAudit.h"
#include "engine/dictionary/zdsdDataDictionaryFulltext.h"
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"
#include "engine/dictionary/zdsdFilterDescriptorBase.h"
#include "engine/dictionary/zdsdFmtBcd.h"
#include "engine/dictionary/zdsdTypes.h"

namespace {
// A new unit goes below those it uses. The array is static, so the returned span stays valid
// throughout.
constexpr const TzdUnit* kDictionaryUnits[] = {
    &zdsdTypesUnit,
    &zdsdFmtBcdUnit,
    &zdsdFilterDescriptorBaseUnit,
    &zdsdDataDictionaryUnit,
    &zdsdDataDictionaryRefIntUnit,
    &zdsdDataDictionaryAuditUnit,
    &zdsdDataDictionaryFulltextUnit,
};
}  // namespace

std::span<const TzdUnit* const> zdsdDictionaryUnits() { return kDictionaryUnits; }
