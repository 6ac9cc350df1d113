/*
 * Builds the runtime exceptions' texts: the UTF-8 copy is made once at construction, so what()
 * never converts or allocates.
 */
#include "engine/base/zdllRuntime.h"

#include "engine/base/zdllUtils.h"

EzdRuntimeError::EzdRuntimeError(std::u16string aMessage)
    : reMessage(std::move(aMessage)), reUtf8(zdUtf16ToUtf8(reMessage)) {}

#include "engine/base/zdllFormat.h"

void zdAssertionFailure(const char16_t* aText, const char16_t* aUnit, int aLine) {
  throw EzdAssertionFailed(zdFormat(u"%s (%s, line %d)", {aText, aUnit, aLine}));
}
