// Sanitized test programs run with a larger stack.
//
// The sanitizers put red zones around locals and keep more of them on the
// stack: a frame of the SQL engine's recursive descent takes several times
// what it takes in a plain build, so the deep statement trees the tests
// build (a chain of 4,096 joins, a stored tree nested to its cap) would run
// out of the default 8 MB. Before anything else runs, the program raises its
// stack limit and starts itself again, so that the main thread, the
// sanitizer's own bookkeeping and every thread created later (glibc sizes
// them by the limit in force at start) all get the larger stack. When the
// limit cannot be raised the program runs as it is.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>

namespace {

constexpr rlim_t kSanitizedStack = rlim_t(64) << 20;
constexpr const char* kRaisedMark = "ZD_TEST_STACK_RAISED";

void RaiseTheStackAndRestart(int, char** aArgv, char**) {
  rlimit limit{};
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= kSanitizedStack) return;
  // Once only: a hard limit below the target must not restart it forever.
  if (std::getenv(kRaisedMark) != nullptr) return;
  const rlim_t wanted = limit.rlim_max == RLIM_INFINITY ? kSanitizedStack : std::min(kSanitizedStack, limit.rlim_max);
  if (wanted <= limit.rlim_cur) return;
  limit.rlim_cur = wanted;
  if (setrlimit(RLIMIT_STACK, &limit) != 0) return;
  setenv(kRaisedMark, "1", 1);
  execv("/proc/self/exe", aArgv);
  // The restart failed: go on with the stack there is.
}

// An entry of .init_array: glibc calls it with the program's arguments,
// before the constructors of the program's own objects.
__attribute__((section(".init_array"), used)) void (*const kRaiseTheStack)(int, char**, char**) =
    RaiseTheStackAndRestart;

}  // namespace
