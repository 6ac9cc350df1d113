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

// The process-wide barrier (asymmetric fences). A thread that must order its
// own store before its own load against another thread (each announces
// itself, then looks at the other) usually needs a full fence on both sides.
// With the process-wide barrier, the side that runs often uses a compiler
// barrier only and the rare side calls zdosProcessBarrier, which returns once
// every thread of the process has passed a full memory barrier.
//
// True when the system offers it (checked, and registered, on the first
// call); when false, both sides must use full fences.
bool zdosProcessBarrierAvailable();
// The rare side's barrier: the process-wide one when available, else a full
// fence of the calling thread only.
void zdosProcessBarrier();
