/*
 * Gathers memory figures, the kernel's release numbers and the command line from /proc and from
 * system calls. zdosGetMemoryStatus works in steps: physical memory and swap through ReadKbField
 * or sysinfo, then the address-space limit and how much of it is in use. The three public calls
 * share no state and read afresh each time.
 */
#include "platform/os/zdosSystemInfo.h"

#include <errno.h>
#include <sys/resource.h>
#include <sys/sysinfo.h>
#include <sys/utsname.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>

namespace {

// The value in kB of a "Name:   123 kB" line of a /proc status file.
bool ReadKbField(const char* aPath, const char* aName, uint64_t& aValue) {
  FILE* f = std::fopen(aPath, "r");
  if (f == nullptr) return false;
  char line[256];
  const size_t nameLen = std::strlen(aName);
  bool found = false;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    // The colon check keeps a field whose name merely starts with aName from matching.
    if (std::strncmp(line, aName, nameLen) == 0 && line[nameLen] == ':') {
      unsigned long long kb = 0;
      if (std::sscanf(line + nameLen + 1, "%llu", &kb) == 1) {
        // The result is in bytes: 123 kB becomes 125952. aValue stays untouched when the field is
        // missing.
        aValue = static_cast<uint64_t>(kb) * 1024;
        found = true;
      }
      break;
    }
  }
  std::fclose(f);
  return found;
}

// The user address space of the architecture: 47 bits on x86-64 and the
// usual 48-bit ARM configurations minus one bit; a safe lower figure.
constexpr uint64_t kUserAddressSpace = uint64_t(1) << 47;

}  // namespace

bool zdosGetMemoryStatus(TzdosMemoryStatus& aStatus, int* aError) {
  aStatus = TzdosMemoryStatus();
  if (aError != nullptr) *aError = 0;
  uint64_t total = 0, avail = 0, swapTotal = 0, swapFree = 0;
  bool haveTotal = ReadKbField("/proc/meminfo", "MemTotal", total);
  bool haveAvail = ReadKbField("/proc/meminfo", "MemAvailable", avail);
  ReadKbField("/proc/meminfo", "SwapTotal", swapTotal);
  ReadKbField("/proc/meminfo", "SwapFree", swapFree);
  // sysinfo replaces all four figures, swap included, so they come from one source.
  if (!haveTotal || !haveAvail) {
    struct sysinfo si;
    if (sysinfo(&si) != 0) {
      if (aError != nullptr) *aError = errno;
      return false;
    }
    total = static_cast<uint64_t>(si.totalram) * si.mem_unit;
    avail = static_cast<uint64_t>(si.freeram + si.bufferram) * si.mem_unit;
    swapTotal = static_cast<uint64_t>(si.totalswap) * si.mem_unit;
    swapFree = static_cast<uint64_t>(si.freeswap) * si.mem_unit;
  }
  // Without this the unsigned total - avail below could wrap.
  if (avail > total) avail = total;
  aStatus.TotalPhys = total;
  aStatus.AvailPhys = avail;
  // Rounds down: 16 units with 5 available give 1100 / 16 = 68.
  aStatus.MemoryLoad = total == 0 ? 0 : static_cast<uint32_t>(((total - avail) * 100) / total);
  aStatus.TotalPageFile = total + swapTotal;
  aStatus.AvailPageFile = avail + swapFree;

  uint64_t virtualLimit = kUserAddressSpace;
  struct rlimit rl;
  if (getrlimit(RLIMIT_AS, &rl) == 0 && rl.rlim_cur != RLIM_INFINITY && rl.rlim_cur < virtualLimit) {
    virtualLimit = rl.rlim_cur;
  }
  uint64_t used = 0;
  ReadKbField("/proc/self/status", "VmSize", used);
  aStatus.TotalVirtual = virtualLimit;
  aStatus.AvailVirtual = used < virtualLimit ? virtualLimit - used : 0;
  return true;
}

TzdosKernelVersion zdosKernelVersion() {
  TzdosKernelVersion version;
  utsname name{};
  if (uname(&name) == 0) {
    unsigned major = 0, minor = 0, patch = 0;
    // A suffix as in 6.1.0-13-amd64 ends the scan; numbers not found stay 0.
    std::sscanf(name.release, "%u.%u.%u", &major, &minor, &patch);
    version.Major = major;
    version.Minor = minor;
    version.Patch = patch;
  }
  return version;
}

std::vector<std::string> zdosCommandLineArguments() {
  std::vector<std::string> args;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  if (!in) return args;
  std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  size_t start = 0;
  bool first = true;
  while (start < all.size()) {
    // Arguments end in a zero byte, so an empty one is kept: prog, -v and an empty string give two
    // entries.
    size_t end = all.find('\0', start);
    if (end == std::string::npos) end = all.size();
    if (!first) args.push_back(all.substr(start, end - start));
    first = false;
    start = end + 1;
  }
  return args;
}
