/*
 * Fills a caller's buffer from getrandom, looping because one call may deliver fewer bytes than
 * asked or be interrupted.
 */
#include "platform/os/zdosRandom.h"

#include <errno.h>
#include <sys/random.h>

#include <cstdint>

bool zdosRandomBytes(void* aBuffer, size_t aSize) {
  auto* at = static_cast<uint8_t*>(aBuffer);
  while (aSize > 0) {
    ssize_t got = getrandom(at, aSize, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    at += got;
    aSize -= static_cast<size_t>(got);
  }
  return true;
}
