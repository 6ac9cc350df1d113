// The character categories of the Basic Multilingual Plane in the engine's
// category record format (see zdWideCharHasCategory), generated from ICU by
// tools/zdGenCharacterCategories. After an ICU upgrade run
// build/<preset>/tools/zdGenCharacterCategories engine/base/zdllWideStringList_CategoryData.cpp
#pragma once

#include <cstddef>
#include <cstdint>

// The Unicode version of the data ("15.0").
extern const char kzdCharacterCategoryUnicodeVersion[];
extern const uint8_t kzdCharacterCategoryData[];
extern const size_t kzdCharacterCategoryDataSize;
