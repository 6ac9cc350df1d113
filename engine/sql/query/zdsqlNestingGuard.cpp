// The per-thread nesting guard; see zdsqlNestingGuard.h.
#include "engine/sql/query/zdsqlNestingGuard.h"

#include <pthread.h>

#include <algorithm>

#include "engine/base/zdllException.h"

namespace {

// Bounds recursion by refusing a new level while too little stack remains. A guard's constructor
// checks the count cap and the stack left, then raises the thread's depth; its destructor lowers
// it. The bounds are measured on a thread's first check and kept in thread-local storage, so no
// locking is needed.
constexpr size_t kMinReserve = size_t(256) << 10;
constexpr size_t kMaxReserve = size_t(4) << 20;

struct TThreadStack {
  bool Known = false;
  bool Measured = false;
  uintptr_t Low = 0;  // the lowest usable address
  size_t Reserve = kMinReserve;
};

thread_local int32_t tDepth = 0;
thread_local TThreadStack tStack;

// The thread's stack bounds, read once per thread.
const TThreadStack& ThreadStack() {
  if (tStack.Known) return tStack;
  // Set before measuring, so a failed attempt is not repeated; Measured then stays false and the
  // reserve stays at 256 KB.
  tStack.Known = true;
  pthread_attr_t attr;
  if (pthread_getattr_np(pthread_self(), &attr) != 0) return tStack;
  void* address = nullptr;
  size_t size = 0;
  if (pthread_attr_getstack(&attr, &address, &size) == 0 && address != nullptr && size > 0) {
    tStack.Low = reinterpret_cast<uintptr_t>(address);
    // An 8 MB stack keeps 2 MB; a 512 KB stack would give 128 KB and is raised to 256 KB.
    tStack.Reserve = std::clamp(size / 4, kMinReserve, kMaxReserve);
    tStack.Measured = true;
  }
  pthread_attr_destroy(&attr);
  return tStack;
}

// The stack below the caller's frame is at least the reserve.
__attribute__((noinline)) bool StackLeft() {
  const TThreadStack& stack = ThreadStack();
  // Without bounds only the count cap limits nesting.
  if (!stack.Measured) return true;
  const auto here = reinterpret_cast<uintptr_t>(__builtin_frame_address(0));
  return here > stack.Low && here - stack.Low >= stack.Reserve;
}

}  // namespace

TzdSqlNestingGuard::TzdSqlNestingGuard() {
  // Must come before the increment: a constructor that throws gets no destructor call, so a level
  // counted earlier would never be given back.
  if (tDepth >= kzdSqlMaxNestingLevels || !StackLeft()) RaiseTooDeep();
  ++tDepth;
}

TzdSqlNestingGuard::~TzdSqlNestingGuard() { --tDepth; }

int32_t TzdSqlNestingGuard::Depth() { return tDepth; }

size_t TzdSqlNestingGuard::Reserve() { return ThreadStack().Reserve; }

void TzdSqlNestingGuard::RaiseTooDeep() { throw EzdInternalSQLException(u"Statement is nested too deeply"); }
