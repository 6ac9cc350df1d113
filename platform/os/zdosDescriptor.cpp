/*
 * Wraps close, pread and fstat so that a failure comes back as an errno value, with the out
 * parameters zeroed before any check.
 */
#include "platform/os/zdosDescriptor.h"

#include <errno.h>
#include <sys/stat.h>
#include <unistd.h>

int zdosCloseDescriptor(int aDescriptor) {
  if (close(aDescriptor) == 0) return 0;
  const int error = errno;
  return error == EINTR ? 0 : error;
}

int zdosReadAtDescriptor(int aDescriptor, void* aBuffer, size_t aCount, uint64_t aOffset, size_t& aDone) {
  aDone = 0;
  if (aDescriptor < 0) return EBADF;
  while (aDone < aCount) {
    const size_t chunk = aCount - aDone > 0x40000000u ? 0x40000000u : aCount - aDone;
    // pread leaves the descriptor's own position alone, so readers sharing it do not disturb one
    // another. On an error aDone still counts the bytes already read.
    const ssize_t n =
        pread(aDescriptor, static_cast<char*>(aBuffer) + aDone, chunk, static_cast<off_t>(aOffset + aDone));
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) break;
    aDone += static_cast<size_t>(n);
  }
  return 0;
}

int zdosDescriptorSize(int aDescriptor, uint64_t& aSize) {
  aSize = 0;
  if (aDescriptor < 0) return EBADF;
  struct stat st {};
  if (fstat(aDescriptor, &st) != 0) return errno;
  aSize = static_cast<uint64_t>(st.st_size);
  return 0;
}
