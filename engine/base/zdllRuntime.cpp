#include "engine/base/zdllRuntime.h"

#include "engine/base/zdllUtils.h"

EzdRuntimeError::EzdRuntimeError(std::u16string aMessage)
    : reMessage(std::move(aMessage)), reUtf8(zdUtf16ToUtf8(reMessage)) {}
