// The per-thread guard that bounds recursion through statement trees.
// Binds, executions and result builds of queries, joins, derived tables,
// subqueries, views and routine bodies each enter it for their duration;
// a tree nested deeper than the thread's stack allows fails with
// EzdInternalSQLException "Statement is nested too deeply" before the
// stack runs out, instead of crashing the process.
//
// What it keeps true, and why:
// - The count and the stack bounds are the calling thread's own: no lock,
//   no sharing between statements of different sessions.
// - The limit is the stack left: a level is refused while less than the
//   thread's reserve (a quarter of its stack, at least 256 KB and at most
//   4 MB) remains below the caller's frame, so whatever one level uses
//   between two guards (expression descent, the storage engine's calls)
//   still fits. A count cap backs this up where the stack cannot be
//   measured.
#pragma once

#include <cstddef>
#include <cstdint>

// The most levels one thread may enter, whatever its stack.
inline constexpr int32_t kzdSqlMaxNestingLevels = 100000;

class TzdSqlNestingGuard {
 public:
  // Enters one level: raises the nesting message (nothing entered) when
  // the thread has not enough stack left for another one.
  TzdSqlNestingGuard();
  ~TzdSqlNestingGuard();
  TzdSqlNestingGuard(const TzdSqlNestingGuard&) = delete;
  TzdSqlNestingGuard& operator=(const TzdSqlNestingGuard&) = delete;

  // The calling thread's current level (0 outside every guard).
  static int32_t Depth();
  // The bytes of stack the calling thread keeps in reserve (tests).
  static size_t Reserve();
  // Raises the nesting message.
  [[noreturn]] static void RaiseTooDeep();
};
