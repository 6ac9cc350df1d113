#include "platform/os/zdosThread.h"

#include <sched.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

uint32_t zdosCurrentThreadId() {
  thread_local uint32_t id = static_cast<uint32_t>(syscall(SYS_gettid));
  return id;
}

uint32_t zdosCurrentProcessId() { return static_cast<uint32_t>(getpid()); }

void zdosYield() { sched_yield(); }

void zdosSleep(uint32_t aMilliseconds) {
  timespec ts;
  ts.tv_sec = aMilliseconds / 1000;
  ts.tv_nsec = static_cast<long>(aMilliseconds % 1000) * 1000000L;
  while (nanosleep(&ts, &ts) != 0) {
  }
}

uint64_t zdosTickCount64() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}
