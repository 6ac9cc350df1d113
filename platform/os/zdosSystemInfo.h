// Facts about the machine and the process from the operating system: memory
// figures and the program's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The memory figures the engine sizes its caches from. "Page file" is the
// commit limit: physical memory plus swap. "Virtual" is the process's
// address space: its limit (the address-space resource limit, or the user
// address space of the architecture) and what of it is not mapped yet.
struct TzdosMemoryStatus {
  uint32_t MemoryLoad = 0;  // per cent of physical memory in use
  uint64_t TotalPhys = 0;
  uint64_t AvailPhys = 0;
  uint64_t TotalPageFile = 0;
  uint64_t AvailPageFile = 0;
  uint64_t TotalVirtual = 0;
  uint64_t AvailVirtual = 0;
};

// Reads /proc/meminfo and /proc/self/status, falling back to sysinfo() for
// the physical figures. False when nothing could be read.
bool zdosGetMemoryStatus(TzdosMemoryStatus& aStatus);

// The program's arguments after the program name, as the bytes it was given
// (read from /proc/self/cmdline).
std::vector<std::string> zdosCommandLineArguments();
