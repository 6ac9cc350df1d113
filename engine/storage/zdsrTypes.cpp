/*
 * Holds the process-wide fatal-error flag and the optional time-out callback of long scans. Both
 * are atomics, so threads can set and read them without a lock.
 */
#include "engine/storage/zdsrTypes.h"

#include <atomic>

#include "engine/dictionary/zdsdDataDictionary.h"

namespace {

std::atomic<bool> gFatalError{false};
std::atomic<TzdCheckTimeoutProc> gCheckTimeout{nullptr};

constexpr const TzdUnit* kUsesTypes[] = {&zdllExceptionUnit, &zdllStringsUnit, &zdsdDataDictionaryUnit};

}  // namespace

std::u16string zdSignatureText(TzdBlockSignature aSignature) {
  std::u16string text(4, u'\0');
  // The lowest byte comes first, so 0x44434241 gives "ABCD".
  for (int i = 0; i < 4; ++i) text[i] = static_cast<char16_t>((aSignature >> (8 * i)) & 0xFF);
  return text;
}

void TzdLockFailureReason::Clear() {
  TzdStringList::Clear();
  lfrSameSession = false;
}

bool zdGetFatalError() { return gFatalError.load(std::memory_order_acquire); }

void zdSetFatalError(bool aFatalError) { gFatalError.store(aFatalError, std::memory_order_release); }

TzdCheckTimeoutProc zdSetStorageCheckTimeout(TzdCheckTimeoutProc aProc) { return gCheckTimeout.exchange(aProc); }

void zdStorageCheckTimeout() {
  // The pointer is loaded once into proc, so a callback taken out by another thread cannot turn
  // null between the test and the call.
  if (TzdCheckTimeoutProc proc = gCheckTimeout.load(std::memory_order_acquire)) proc();
}

void zdRaiseFatalError() {
  throw EzdServerException(15443,
                           u"A fatal error has occurred. Server operations are suspended until the server is "
                           u"restarted. Check exception log at server for further information");
}

constinit const TzdUnit zdsrTypesUnit{u"zdsrTypes", nullptr, nullptr, kUsesTypes};
