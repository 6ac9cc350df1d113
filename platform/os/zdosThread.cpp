/*
 * Wraps the Linux calls for thread ids, sleeping, the monotonic clock, nice values, thread names
 * and the process-wide barrier. The nice functions rely on zdosCurrentThreadId, since they address
 * one kernel thread. zdosProcessBarrier goes through zdosProcessBarrierAvailable, so registration
 * comes before the first expedited command.
 */
#include "platform/os/zdosThread.h"

#include <errno.h>
#include <pthread.h>
#include <linux/membarrier.h>
#include <sched.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <atomic>

uint32_t zdosCurrentThreadId() {
  // Cached per thread, so the system call is made once in each thread.
  thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

uint32_t zdosCurrentProcessId() { return static_cast<uint32_t>(getpid()); }

void zdosYield() { sched_yield(); }

void zdosSleep(uint32_t aMilliseconds) {
  timespec ts;
  ts.tv_sec = aMilliseconds / 1000;
  ts.tv_nsec = static_cast<long>(aMilliseconds % 1000) * 1000000L;
  // An interrupted nanosleep stores the remaining time in ts, so the next pass sleeps just the
  // rest.
  while (nanosleep(&ts, &ts) != 0) {
  }
}

uint64_t zdosTickCount64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

bool zdosSetCurrentThreadNice(int aNice) {
  // On Linux the "process" of setpriority is the kernel thread id.
  return setpriority(PRIO_PROCESS, static_cast<id_t>(zdosCurrentThreadId()), aNice) == 0;
}

int zdosGetCurrentThreadNice() {
  // -1 is a valid nice value, so only errno tells a failure from it.
  errno = 0;
  int value = getpriority(PRIO_PROCESS, static_cast<id_t>(zdosCurrentThreadId()));
  return errno == 0 ? value : 0;
}

void zdosSetCurrentThreadName(const char* aName) {
  char name[16] = {};
  if (aName != nullptr) strncpy(name, aName, sizeof name - 1);
  // Do not leave half of a UTF-8 sequence at the cut.
  size_t n = strlen(name);
  size_t start = n;
  while (start > 0 && (static_cast<unsigned char>(name[start - 1]) & 0xC0) == 0x80) --start;
  // Fourteen ASCII bytes and a two-byte é cut at 15 leave its lead byte at index 14; 14 + 2 > 15,
  // so it is cleared.
  if (start > 0) {
    const unsigned char lead = static_cast<unsigned char>(name[start - 1]);
    const size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    if (start - 1 + length > n) name[start - 1] = 0;
  }
  pthread_setname_np(pthread_self(), name);
}

namespace {

long Membarrier(int aCommand) { return syscall(__NR_membarrier, aCommand, 0, 0); }

bool RegisterProcessBarrier() {
  long commands = Membarrier(MEMBARRIER_CMD_QUERY);
  if (commands < 0 || (commands & MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0 ||
      (commands & MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0)
    return false;
  return Membarrier(MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED) == 0;
}

}  // namespace

bool zdosProcessBarrierAvailable() {
  // The static's initialisation runs the registration once, even with several threads calling.
  static const bool available = RegisterProcessBarrier();
  return available;
}

void zdosProcessBarrier() {
  std::atomic_thread_fence(std::memory_order_seq_cst);
  if (zdosProcessBarrierAvailable() && Membarrier(MEMBARRIER_CMD_PRIVATE_EXPEDITED) == 0) return;
  // Registered but refused (cannot happen once registered): the callers'
  // fast sides then run full fences too, see zdosProcessBarrierAvailable.
  std::atomic_thread_fence(std::memory_order_seq_cst);
}
