// Interlocked operations and the sequence-tagged list head.
//
// Each interlocked operation is one locked instruction (a full barrier).
//
// A list head is one 64-bit word changed only by compare-exchange of the
// whole word: the low 32 bits name the first entry (0 = empty list), the high
// 32 bits are a sequence number that every push and pop increments, so that a
// pop which read a stale link word fails its compare-exchange (the ABA guard).
// Entries are named by 32-bit references (an offset into the allocator's
// arena, an item index, ...); the caller says where an entry's link word lies
// through a functor aLink(ref) -> uint32_t*. The link word holds the next
// entry's reference.
//
// The bounded form uses the same word with the high 32 bits split: low 16 bits
// sequence, high 16 bits depth (the number of entries).
#pragma once

#include <atomic>
#include <cstdint>

template <class T>
inline T zdInterlockedIncrement(std::atomic<T>& aVar) { return aVar.fetch_add(1) + 1; }
template <class T>
inline T zdInterlockedDecrement(std::atomic<T>& aVar) { return aVar.fetch_sub(1) - 1; }
template <class T>
inline T zdInterlockedAdd(std::atomic<T>& aVar, T aValue) { return aVar.fetch_add(aValue) + aValue; }
template <class T>
inline T zdInterlockedSub(std::atomic<T>& aVar, T aValue) { return aVar.fetch_sub(aValue) - aValue; }
template <class T>
inline T zdInterlockedExchangeAdd(std::atomic<T>& aVar, T aValue) { return aVar.fetch_add(aValue); }
template <class T>
inline T zdInterlockedExchange(std::atomic<T>& aVar, T aValue) { return aVar.exchange(aValue); }
// Stores aValue when the variable equals aComparand; returns the previous value.
template <class T>
inline T zdInterlockedCompareExchange(std::atomic<T>& aVar, T aValue, T aComparand) {
  aVar.compare_exchange_strong(aComparand, aValue);
  return aComparand;
}
template <class T>
inline T* zdInterlockedAddPointer(std::atomic<T*>& aVar, std::ptrdiff_t aBytes) {
  T* old = aVar.load();
  while (!aVar.compare_exchange_weak(old, reinterpret_cast<T*>(reinterpret_cast<char*>(old) + aBytes))) {
  }
  return reinterpret_cast<T*>(reinterpret_cast<char*>(old) + aBytes);
}
template <class T>
inline T* zdInterlockedExchangePointer(std::atomic<T*>& aVar, T* aValue) { return aVar.exchange(aValue); }
template <class T>
inline T* zdInterlockedCompareExchangePointer(std::atomic<T*>& aVar, T* aValue, T* aComparand) {
  aVar.compare_exchange_strong(aComparand, aValue);
  return aComparand;
}

struct TzdListHead {
  std::atomic<uint64_t> lhWord{0};
};
static_assert(sizeof(TzdListHead) == 8);

inline uint32_t zdListHeadFirst(uint64_t aWord) { return static_cast<uint32_t>(aWord); }
inline uint32_t zdListHeadSequence(uint64_t aWord) { return static_cast<uint32_t>(aWord >> 32); }
inline uint32_t zdListHeadDepth(uint64_t aWord) { return static_cast<uint32_t>(aWord >> 48); }
inline uint64_t zdListHeadMake(uint32_t aFirst, uint32_t aSequence) {
  return (static_cast<uint64_t>(aSequence) << 32) | aFirst;
}
inline uint64_t zdListHeadMakeLimited(uint32_t aFirst, uint32_t aDepth, uint32_t aSequence) {
  return (static_cast<uint64_t>(aDepth & 0xFFFF) << 48) | (static_cast<uint64_t>(aSequence & 0xFFFF) << 32) |
         aFirst;
}

// The link word of an entry is read and written as an atomic word: a pop may
// read it while another thread is reusing the entry (that pop then fails its
// compare-exchange).
inline uint32_t zdListLinkLoad(uint32_t* aLink) {
  return std::atomic_ref<uint32_t>(*aLink).load(std::memory_order_relaxed);
}
inline void zdListLinkStore(uint32_t* aLink, uint32_t aValue) {
  std::atomic_ref<uint32_t>(*aLink).store(aValue, std::memory_order_relaxed);
}

inline void zdListHeadInit(TzdListHead& aHead) { aHead.lhWord.store(0); }

inline bool zdListHeadIsEmpty(const TzdListHead& aHead) { return zdListHeadFirst(aHead.lhWord.load()) == 0; }

template <class TLink>
void zdListHeadPush(TzdListHead& aHead, uint32_t aEntry, TLink aLink) {
  uint64_t old = aHead.lhWord.load(std::memory_order_relaxed);
  for (;;) {
    zdListLinkStore(aLink(aEntry), zdListHeadFirst(old));
    if (aHead.lhWord.compare_exchange_weak(old, zdListHeadMake(aEntry, zdListHeadSequence(old) + 1))) return;
  }
}

// Pushes a chain already linked from aFirst to aLast; returns the old first.
template <class TLink>
uint32_t zdListHeadPushChain(TzdListHead& aHead, uint32_t aFirst, uint32_t aLast, TLink aLink) {
  uint64_t old = aHead.lhWord.load(std::memory_order_relaxed);
  for (;;) {
    zdListLinkStore(aLink(aLast), zdListHeadFirst(old));
    if (aHead.lhWord.compare_exchange_weak(old, zdListHeadMake(aFirst, zdListHeadSequence(old) + 1)))
      return zdListHeadFirst(old);
  }
}

// The entry taken, or 0 when the list is empty.
template <class TLink>
uint32_t zdListHeadPop(TzdListHead& aHead, TLink aLink) {
  uint64_t old = aHead.lhWord.load();
  for (;;) {
    uint32_t first = zdListHeadFirst(old);
    if (first == 0) return 0;
    uint32_t next = zdListLinkLoad(aLink(first));
    if (aHead.lhWord.compare_exchange_weak(old, zdListHeadMake(next, zdListHeadSequence(old) + 1))) return first;
  }
}

// Takes the whole chain (0 when empty); the sequence stays.
inline uint32_t zdListHeadPopAll(TzdListHead& aHead) {
  uint64_t old = aHead.lhWord.load();
  while (zdListHeadFirst(old) != 0 &&
         !aHead.lhWord.compare_exchange_weak(old, zdListHeadMake(0, zdListHeadSequence(old)))) {
  }
  return zdListHeadFirst(old);
}

// Pushes unless the list already holds aMaxDepth entries; returns the new
// depth, or 0 when nothing was pushed.
template <class TLink>
uint32_t zdListHeadPushLimited(TzdListHead& aHead, uint32_t aEntry, uint32_t aMaxDepth, TLink aLink) {
  uint64_t old = aHead.lhWord.load(std::memory_order_relaxed);
  for (;;) {
    uint32_t depth = zdListHeadDepth(old);
    if (depth + 1 > aMaxDepth) return 0;
    zdListLinkStore(aLink(aEntry), zdListHeadFirst(old));
    if (aHead.lhWord.compare_exchange_weak(
            old, zdListHeadMakeLimited(aEntry, depth + 1, zdListHeadSequence(old) + 1)))
      return depth + 1;
  }
}

// Pops unless that would leave fewer than aMinDepth entries; 0 when nothing
// was taken.
template <class TLink>
uint32_t zdListHeadPopLimited(TzdListHead& aHead, uint32_t aMinDepth, TLink aLink) {
  uint64_t old = aHead.lhWord.load();
  for (;;) {
    uint32_t first = zdListHeadFirst(old);
    uint32_t depth = zdListHeadDepth(old);
    if (first == 0 || depth == 0 || depth - 1 < aMinDepth) return 0;
    uint32_t next = zdListLinkLoad(aLink(first));
    if (aHead.lhWord.compare_exchange_weak(old,
                                           zdListHeadMakeLimited(next, depth - 1, zdListHeadSequence(old) + 1)))
      return first;
  }
}
