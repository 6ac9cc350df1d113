// The memory of the hash join's table: one reservation that a join node
// keeps from one execution to the next. A run takes its items by bumping a
// pointer; the end of the run rewinds it, so the next run finds its pages
// committed and already touched. Commits go in large steps (doubling, at
// least kCommitStep), never page by page: a system call and a first-touch
// fault per 4 KB page cost more than the build itself.
//
// The statement's work-memory budget still decides whether a run may take
// the memory at all (the caller covers its estimate first); what stays
// committed between runs is bounded by kKeptBytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

class TzdosVirtualMemory;

class TzdSqlJoinArena {
 public:
  // The step of the first commit and the least step after it.
  static constexpr size_t kCommitStep = size_t(2) << 20;
  // Committed bytes kept past the end of a run; above this the pages go
  // back to the system (a rare huge join does not pin its memory).
  static constexpr size_t kKeptBytes = size_t(64) << 20;

  // aMemory nil: the system's layer.
  explicit TzdSqlJoinArena(TzdosVirtualMemory* aMemory = nullptr);
  ~TzdSqlJoinArena();
  TzdSqlJoinArena(const TzdSqlJoinArena&) = delete;
  TzdSqlJoinArena& operator=(const TzdSqlJoinArena&) = delete;

  // Starts a run that takes at most aBytes: rewinds, and reserves anew when
  // the reservation is smaller. False when the address space cannot be
  // had, or while another run holds the arena (a nested run then uses an
  // arena of its own).
  bool Begin(size_t aBytes);
  // aSize bytes aligned to aAlign (a power of two up to 4096); nil past the
  // run's bound or when the system refuses the commit.
  void* Alloc(size_t aSize, size_t aAlign = 16);
  // Ends the run: the memory stays committed for the next one, up to
  // kKeptBytes.
  void End();

  bool Busy() const { return FBusy; }
  size_t UsedBytes() const { return FUsed; }
  size_t CommittedBytes() const { return FCommitted; }
  size_t ReservedBytes() const { return FReserved; }
  // Commits made so far (a measure of the steps, for tests).
  int64_t CommitCount() const { return FCommits; }

 private:
  bool Grow(size_t aNeeded);
  void ReleaseAll();

  TzdosVirtualMemory* FMemory;
  uint8_t* FRoot = nullptr;
  size_t FReserved = 0;
  size_t FCommitted = 0;
  size_t FUsed = 0;
  size_t FBound = 0;  // the run's aBytes, rounded to whole pages
  int64_t FCommits = 0;
  bool FBusy = false;
};

// What a join node holds: its arena, made at the first hash join and kept
// across executions and rebinds. A copy of the node starts with none (two
// nodes never share one).
class TzdSqlJoinArenaHolder {
 public:
  TzdSqlJoinArenaHolder() = default;
  TzdSqlJoinArenaHolder(const TzdSqlJoinArenaHolder&) {}
  TzdSqlJoinArenaHolder& operator=(const TzdSqlJoinArenaHolder&) { return *this; }
  TzdSqlJoinArena& Get() {
    if (!FArena) FArena = std::make_unique<TzdSqlJoinArena>();
    return *FArena;
  }

 private:
  std::unique_ptr<TzdSqlJoinArena> FArena;
};
