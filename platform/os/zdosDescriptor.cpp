#include "platform/os/zdosDescriptor.h"

#include <errno.h>
#include <unistd.h>

int zdosCloseDescriptor(int aDescriptor) {
  if (close(aDescriptor) == 0) return 0;
  const int error = errno;
  return error == EINTR ? 0 : error;
}
