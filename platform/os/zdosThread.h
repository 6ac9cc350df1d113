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

// Scheduling weight of the calling thread as a nice value (-20 highest to 19
// lowest). Best effort: raising the weight above what the process may take
// fails; the answer is whether the value was applied.
bool zdosSetCurrentThreadNice(int aNice);
// The nice value of the calling thread.
int zdosGetCurrentThreadNice();
// Names the calling thread for debuggers and tools (cut to 15 bytes of
// UTF-8). Best effort.
void zdosSetCurrentThreadName(const char* aName);
