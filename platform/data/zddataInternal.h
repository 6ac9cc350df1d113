// Helpers shared by the units of the data-access layer (not for callers).
#pragma once

#include <exception>
#include <utility>

#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllException.h"

// Runs an engine call that raises instead of answering a code (field
// conversions, BLOB writes through a record): an engine exception passes
// as it is; any other failure (a value that does not fit its field, a
// runtime error) becomes the engine exception the server boundary would
// have made of it, with its code and message.
template <class F>
decltype(auto) zdDataEngineCall(F&& aCall) {
  try {
    return std::forward<F>(aCall)();
  } catch (const EzdBaseException&) {
    throw;
  } catch (...) {
    const uint32_t code =
        ConvertException(std::current_exception(), nullptr, static_cast<IzdExceptionData*>(nullptr), 0);
    zdRaiseOnError(code);
    throw;  // not reached: a converted failure always has a code
  }
}
