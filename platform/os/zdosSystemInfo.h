// Facts about the machine and the process from the operating system: memory
// figures and the program's command line.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

// The memory figures the engine sizes its caches from, in the layout of the
// platform's extended memory status record (every size in bytes). "Page
// file" is the commit limit: physical memory plus swap. "Virtual" is the
// process's address space: its limit (the address-space resource limit, or
// the user address space of the architecture) and what of it is not mapped
// yet.
struct TzdosMemoryStatus {
  uint32_t Length = 64;     // the record's size
  uint32_t MemoryLoad = 0;  // per cent of physical memory in use
  uint64_t TotalPhys = 0;
  uint64_t AvailPhys = 0;
  uint64_t TotalPageFile = 0;
  uint64_t AvailPageFile = 0;
  uint64_t TotalVirtual = 0;
  uint64_t AvailVirtual = 0;
  uint64_t AvailExtendedVirtual = 0;  // always 0
};

// Reads /proc/meminfo and /proc/self/status, falling back to sysinfo() for
// the physical figures. False when nothing could be read; aError (when
// given) then receives the system's error number of the failing call.
bool zdosGetMemoryStatus(TzdosMemoryStatus& aStatus, int* aError = nullptr);

// The kernel's release numbers ("6.1.0" gives 6, 1, 0); zeros when unknown.
struct TzdosKernelVersion {
  uint32_t Major = 0;
  uint32_t Minor = 0;
  uint32_t Patch = 0;
};
TzdosKernelVersion zdosKernelVersion();

// The program's arguments after the program name, as the bytes it was given
// (read from /proc/self/cmdline).
std::vector<std::string> zdosCommandLineArguments();
