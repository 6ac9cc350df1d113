// Thread facts from the operating system.
#pragma once

#include <cstdint>

// The kernel's id of the calling thread (never 0).
uint32_t zdosCurrentThreadId();
// The id of this process.
uint32_t zdosCurrentProcessId();
// Gives up the rest of the time slice.
void zdosYield();
// Sleeps at least aMilliseconds.
void zdosSleep(uint32_t aMilliseconds);
// Milliseconds of a monotonic clock.
uint64_t zdosTickCount64();
