// Cache replacement, the memory budget and the statistics of the block cache.
//
// Every block object (cache entry, transaction copy, snapshot copy, scratch
// block) whose content is in memory is in one used list, by the state of its
// cache block and by whether it is frequently used; objects that left a
// state after being used in it are remembered in that state's tracked list.
// The lists and their budgets are counted in 4 KB pages, so that block
// sizes mix. When the pages of a state exceed its budget, an eviction pass
// walks its used lists from the least recent end and moves objects out:
// committed content that can be read again from its file is dropped, other
// content goes to the temporary storage, and what may not move stays.
//
// What the replacement keeps, and why:
// - A pass never takes more than 150 ms unless forced, and a state whose
//   last pass freed nothing is left alone for 1000 ms unless forced: a cache
//   full of pinned blocks must not turn every fetch into a full walk.
// - A pass never runs inside another pass (the transaction commit that an
//   eviction may start removes excess blocks itself): the walk's noted
//   successor stays valid.
// - Budgets come from MaxRAM and the machine's memory; without large-page
//   memory (always, on this platform) only the mapped state has a budget,
//   the allocated state's lists stay empty, and nothing is bulk loaded.
// - The memory tests and the clock come from a probe, so that the policy is
//   the same in tests that simulate low memory or the passing of time.
#pragma once

#include <cstdint>
#include <functional>

#include "platform/os/zdosSystemInfo.h"

// Where a block object's content is: in the temporary storage (or nowhere,
// for an object without a cache block), in memory the allocator holds but
// that is not addressable, in addressable memory. Ordered: moving up is an
// access, moving down an eviction.
enum TzdCacheBlockState : uint8_t { cbsStored, cbsAllocated, cbsMapped };
inline constexpr int kzdCacheBlockStateCount = 3;

// The answer of an eviction attempt: nothing freed; this object moved down
// or went; a whole transaction was written through.
enum TzdEvictResult : uint8_t { erNone, erThis, erMany };

// Whether an entry came in with a bulk load, and whether it triggered it.
enum TzdWasBulkLoaded : uint8_t { wblNo, wblYes, wblYesTrigger };

// The longest pass without force, the back-off after a pass that freed
// nothing, the failed checks under memory pressure between two requests to
// the allocator to give memory back, and how long an emergency is shown.
inline constexpr uint32_t kzdEvictPassTimeLimit = 150;
inline constexpr uint32_t kzdEvictFailedBackoff = 1000;
// The back-off ends early once the state has grown this far past its
// budget (an eighth of the budget, and at least the pages given here): a
// transaction that keeps adding blocks must not outgrow the budget for a
// whole back-off.
inline constexpr int64_t kzdEvictBackoffSlackPages = 64;
inline constexpr int32_t kzdEvictCleanupCountdown = 64;
// A pass that runs frees its state down to this many pages below the
// budget (at most a 64th of the budget), so that the next fetches that
// add a block find room without a pass of their own: what a pass costs
// whatever it frees (its set-up, the clock, the memory tests) is shared
// by a batch of victims. The clock is read once per this many evictions.
inline constexpr int64_t kzdEvictBatchPages = 16;
inline constexpr int32_t kzdEvictClockEvery = 8;
inline constexpr uint32_t kzdEmergencyShownFor = 5000;
// A move up gives this fraction of the other list's budget to the list the
// object joins.
inline constexpr int32_t kzdBudgetShiftDivisor = 500;
// The hit count from which an object counts as frequently used, and the
// saturated count.
inline constexpr uint32_t kzdFrequentHits = 4294967294u;
inline constexpr uint32_t kzdSaturatedHits = 4294967295u;
// The largest MaxRAM unless configured (MB).
inline constexpr int32_t kzdDefaultMaxRAMCap = 1536;

// The memory tests and the clock the replacement policy reads.
struct TzdCacheMemoryProbe {
  // Milliseconds, wrapping at 32 bits.
  std::function<uint32_t()> TickCount;
  // The address space is running low.
  std::function<bool()> ChunkEmergency;
  // Physical memory is running low.
  std::function<bool()> PhysicalEmergency;
  // Asks the allocator to give its cached free memory back.
  std::function<void()> TriggerCleanup;
  // The machine's memory figures; false when they cannot be read.
  std::function<bool(TzdosMemoryStatus&)> GetMemoryStatus;
};

// The allocator's tests, the system's tick count and memory status.
TzdCacheMemoryProbe zdDefaultCacheMemoryProbe();
