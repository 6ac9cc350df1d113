// What the key field engine's collation shortcuts read of an ICU collation,
// shared by the byte ranks and the prefix bounds.
#pragma once

#include <unicode/ucol.h>

#include <functional>
#include <string_view>

// Hands every item of aCollator's contractions (and of its prefix mappings,
// with aWithPrefixes) to aEach, in the set's order: the item's text, or an
// empty text and the range [aFirst, aLast] of single code points the set
// lists instead. Stops at the first failure, which aError then holds.
void zdForEachContraction(const UCollator* aCollator, bool aWithPrefixes, UErrorCode& aError,
                          const std::function<void(UChar32 aFirst, UChar32 aLast, std::u16string_view aText)>& aEach);
