// What the two sources of the simple-expression unit share: the checked
// evaluation of a block over a record and the names of its field nodes.
// Not for code outside the unit.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "engine/server/rules/zdsdFilterEngineSimpleExpression.h"

namespace zd_canexpr {

using TFieldNames = std::vector<std::pair<uint16_t, std::u16string>>;

// The value of the block's root over aRecord (the block checked, not empty).
bool Evaluate(const TzdCANExpr& aBlock, IzdFieldsSource* aSource, const void* aRecord, uint32_t aCodePage,
              const TFieldNames& aNames);

// The name of every field node of a checked block, decoded from aCodePage,
// sorted by node offset.
TFieldNames FieldNames(const TzdCANExpr& aBlock, uint32_t aCodePage);

}  // namespace zd_canexpr
