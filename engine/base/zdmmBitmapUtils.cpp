/*
 * Changes 1024-bit maps shared by several threads without locks. Each change swaps, ORs or XORs
 * one data word atomically, and the thread that made it passes the word's old and new values to
 * UpdateSummaries, which flips the summary bits that no longer match. Searches go from the
 * non-empty summary to the data word and believe only the latter, since the summary may lag for a
 * moment. Indexes are not range-checked: bits must lie in 0 to 1023 and words in 0 to 31.
 */
#include "engine/base/zdmmBitmapUtils.h"

#include <bit>

namespace {

// 0x90 has 24 leading zeros, which gives 31 - 24 = 7. Zero would give -1, so callers test for it
// first.
inline int HighestBit(uint32_t aValue) { return 31 - std::countl_zero(aValue); }

// Summary upkeep after data word aWord went from aOld to aNew; answers
// whether the non-empty summary became zero (aBecameEmpty) or was zero
// before (aWasEmpty) by this thread's XOR.
inline void UpdateSummaries(TzdMMBitmap& aBitmap, int aWord, uint32_t aOld, uint32_t aNew, bool* aBecameEmpty,
                            bool* aWasEmpty) {
  uint32_t bit = 1u << aWord;
  // Flips only when exactly one of the two values is all ones: 0xFFFFFFFF to 0x7FFFFFFF flips the
  // full bit and leaves the non-empty bit alone, while 0 to 0xFFFFFFFF flips both.
  if ((aOld == 0xFFFFFFFFu) != (aNew == 0xFFFFFFFFu)) aBitmap.bmWords[kzdBitmapFull].fetch_xor(bit);
  if ((aOld == 0) != (aNew == 0)) {
    uint32_t before = aBitmap.bmWords[kzdBitmapNonEmpty].fetch_xor(bit);
    // Worked out from the XOR's own result, because a fresh load could already contain other
    // threads' flips. The flags are written only on a passage through zero, so callers preset them
    // to false.
    uint32_t after = before ^ bit;
    if (aBecameEmpty != nullptr) *aBecameEmpty = (after == 0);
    if (aWasEmpty != nullptr) *aWasEmpty = (before == 0);
  }
}

// Clears up to aMax set bits of one data word with one compare-exchange,
// from the highest word and bit down, and puts their indexes in aIndexes.
uint32_t TakeUpTo(TzdMMBitmap& aBitmap, int32_t* aIndexes, uint32_t aMax, bool* aBecameEmpty) {
  if (aBecameEmpty != nullptr) *aBecameEmpty = false;
  // A summary bit may run ahead of its data word while another thread's XOR
  // is on its way: such a word is skipped, never waited for.
  uint32_t summary = aBitmap.bmWords[kzdBitmapNonEmpty].load();
  // The summary is a snapshot: a word filled after the load is not visited, so 0 can be the answer
  // while another thread is setting bits.
  while (summary != 0) {
    int w = HighestBit(summary);
    summary &= ~(1u << w);
    std::atomic<uint32_t>& word = aBitmap.bmWords[kzdBitmapData + w];
    uint32_t old = word.load();
    // A failed exchange reloads old, and the indexes are then worked out again from the start of
    // aIndexes. If other threads have emptied the word, the search moves on to the next lower one.
    while (old != 0) {
      uint32_t rest = old;
      uint32_t count = 0;
      // With w = 2, old = 0xB0 (bits 7, 5 and 4) and aMax = 2 this writes 71 and 69 and leaves
      // rest = 0x10.
      while (rest != 0 && count < aMax) {
        const int b = HighestBit(rest);
        aIndexes[count++] = w * 32 + b;
        rest &= ~(1u << b);
      }
      if (word.compare_exchange_weak(old, rest)) {
        UpdateSummaries(aBitmap, w, old, rest, aBecameEmpty, nullptr);
        return count;
      }
    }
  }
  return 0;
}

int32_t TakeImpl(TzdMMBitmap& aBitmap, bool* aBecameEmpty) {
  int32_t index = -1;
  return TakeUpTo(aBitmap, &index, 1, aBecameEmpty) == 1 ? index : -1;
}

bool SetImpl(TzdMMBitmap& aBitmap, int32_t aIndex, bool* aWasEmpty) {
  if (aWasEmpty != nullptr) *aWasEmpty = false;
  // Index 70 gives word 2 and bit 6.
  int w = aIndex >> 5;
  uint32_t bit = 1u << (aIndex & 31);
  std::atomic<uint32_t>& word = aBitmap.bmWords[kzdBitmapData + w];
  uint32_t old = word.load();
  for (;;) {
    // Tested again after each failed exchange, so of several threads setting the same bit just one
    // gets true.
    if ((old & bit) != 0) return false;
    if (word.compare_exchange_weak(old, old | bit)) break;
  }
  UpdateSummaries(aBitmap, w, old, old | bit, nullptr, aWasEmpty);
  return true;
}

}  // namespace

// Relaxed stores order nothing for other threads; the bitmap must be handed to them by some other
// synchronisation.
void zdMMBitmapClear(TzdMMBitmap& aBitmap) {
  for (auto& w : aBitmap.bmWords) w.store(0, std::memory_order_relaxed);
}

void zdMMBitmapBuildSummaries(TzdMMBitmap& aBitmap) {
  uint32_t nonEmpty = 0, full = 0;
  for (int w = 0; w < kzdBitmapDataWords; ++w) {
    uint32_t d = aBitmap.bmWords[kzdBitmapData + w].load(std::memory_order_relaxed);
    if (d != 0) nonEmpty |= 1u << w;
    if (d == 0xFFFFFFFFu) full |= 1u << w;
  }
  // These stores would overwrite a summary XOR made by another thread in the meantime and leave
  // that summary wrong.
  aBitmap.bmWords[kzdBitmapNonEmpty].store(nonEmpty);
  aBitmap.bmWords[kzdBitmapFull].store(full);
}

// The answer is only a hint under concurrency: the bit may be gone before the caller acts on it.
// zdMMBitmapTake finds and clears in one step.
int32_t zdMMBitmapFind(const TzdMMBitmap& aBitmap) {
  uint32_t summary = aBitmap.bmWords[kzdBitmapNonEmpty].load();
  while (summary != 0) {
    int w = HighestBit(summary);
    summary &= ~(1u << w);
    uint32_t d = aBitmap.bmWords[kzdBitmapData + w].load();
    if (d != 0) return w * 32 + HighestBit(d);
  }
  return -1;
}

int32_t zdMMBitmapTake(TzdMMBitmap& aBitmap) { return TakeImpl(aBitmap, nullptr); }

uint32_t zdMMBitmapTakeSeveral(TzdMMBitmap& aBitmap, int32_t* aIndexes, uint32_t aMax) {
  return aMax == 0 ? 0 : TakeUpTo(aBitmap, aIndexes, aMax, nullptr);
}

int32_t zdMMBitmapTake(TzdMMBitmap& aBitmap, bool& aBecameEmpty) { return TakeImpl(aBitmap, &aBecameEmpty); }

// Merges the indexes into one mask per word first, so a repeated index counts once: 5, 5 and 40
// give masks 0x20 and 0x100 and the answer 2 if both bits were clear.
uint32_t zdMMBitmapSetSeveral(TzdMMBitmap& aBitmap, const int32_t* aIndexes, uint32_t aCount) {
  uint32_t masks[kzdBitmapDataWords] = {};
  uint32_t touched = 0;
  for (uint32_t i = 0; i < aCount; ++i) {
    int w = aIndexes[i] >> 5;
    masks[w] |= 1u << (aIndexes[i] & 31);
    touched |= 1u << w;
  }
  uint32_t newlySet = 0;
  while (touched != 0) {
    int w = HighestBit(touched);
    touched &= ~(1u << w);
    uint32_t old = aBitmap.bmWords[kzdBitmapData + w].fetch_or(masks[w]);
    UpdateSummaries(aBitmap, w, old, old | masks[w], nullptr, nullptr);
    // Counted bit by bit: no population-count instruction is assumed.
    for (uint32_t fresh = masks[w] & ~old; fresh != 0; fresh &= fresh - 1) ++newlySet;
  }
  return newlySet;
}

bool zdMMBitmapSet(TzdMMBitmap& aBitmap, int32_t aIndex) { return SetImpl(aBitmap, aIndex, nullptr); }
bool zdMMBitmapSet(TzdMMBitmap& aBitmap, int32_t aIndex, bool& aWasEmpty) {
  return SetImpl(aBitmap, aIndex, &aWasEmpty);
}

bool zdMMBitmapReset(TzdMMBitmap& aBitmap, int32_t aIndex) {
  int w = aIndex >> 5;
  uint32_t bit = 1u << (aIndex & 31);
  std::atomic<uint32_t>& word = aBitmap.bmWords[kzdBitmapData + w];
  uint32_t old = word.load();
  for (;;) {
    if ((old & bit) == 0) return false;
    if (word.compare_exchange_weak(old, old & ~bit)) break;
  }
  UpdateSummaries(aBitmap, w, old, old & ~bit, nullptr, nullptr);
  return true;
}

void zdMMBitmapToggle(TzdMMBitmap& aBitmap, int32_t aIndex) {
  int w = aIndex >> 5;
  uint32_t bit = 1u << (aIndex & 31);
  uint32_t old = aBitmap.bmWords[kzdBitmapData + w].fetch_xor(bit);
  UpdateSummaries(aBitmap, w, old, old ^ bit, nullptr, nullptr);
}

bool zdMMBitmapIsSet(const TzdMMBitmap& aBitmap, int32_t aIndex) {
  return (aBitmap.bmWords[kzdBitmapData + (aIndex >> 5)].load() & (1u << (aIndex & 31))) != 0;
}

// Reads the summary alone, so it can briefly disagree with zdMMBitmapIsSet, which reads the data
// word.
bool zdMMBitmapIsEmpty(const TzdMMBitmap& aBitmap) { return aBitmap.bmWords[kzdBitmapNonEmpty].load() == 0; }

void zdMMBitmapTransfer(TzdMMBitmap& aFrom, TzdMMBitmap& aTo) {
  for (int w = kzdBitmapDataWords - 1; w >= 0; --w) {
    std::atomic<uint32_t>& src = aFrom.bmWords[kzdBitmapData + w];
    uint32_t taken = src.load();
    // Emptying the word by exchange loses no bit set meanwhile: a failure reloads taken with that
    // bit included. Between here and the OR below the bits are in neither bitmap.
    while (taken != 0 && !src.compare_exchange_weak(taken, 0)) {
    }
    if (taken == 0) continue;
    UpdateSummaries(aFrom, w, taken, 0, nullptr, nullptr);
    uint32_t old = aTo.bmWords[kzdBitmapData + w].fetch_or(taken);
    UpdateSummaries(aTo, w, old, old | taken, nullptr, nullptr);
  }
}

bool zdMMBitmapTakeFullWord(TzdMMBitmap& aBitmap, int32_t aWord, bool& aBecameEmpty) {
  aBecameEmpty = false;
  uint32_t expected = 0xFFFFFFFFu;
  // The strong form is needed because a weak exchange may fail without cause, and false has to
  // mean that the word was not all ones.
  if (!aBitmap.bmWords[kzdBitmapData + aWord].compare_exchange_strong(expected, 0)) return false;
  UpdateSummaries(aBitmap, aWord, 0xFFFFFFFFu, 0, &aBecameEmpty, nullptr);
  return true;
}

void zdMMBitmapPutFullWord(TzdMMBitmap& aBitmap, int32_t aWord, bool& aWasEmpty) {
  aWasEmpty = false;
  // The OR returns what the word held, so the summaries flip correctly even if some of its bits
  // were set since it was taken.
  uint32_t old = aBitmap.bmWords[kzdBitmapData + aWord].fetch_or(0xFFFFFFFFu);
  UpdateSummaries(aBitmap, aWord, old, 0xFFFFFFFFu, nullptr, &aWasEmpty);
}
