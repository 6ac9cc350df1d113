// Two-level bitmaps of 1024 bits, changed lock-free.
//
// Word 0 is the non-empty summary (bit w set when data word w is not zero),
// word 1 the full summary (bit w set when data word w is all ones), words 2
// to 33 the data; bit n is bit n mod 32 of data word n div 32. Every change is
// a compare-exchange of one data word followed by an atomic XOR of a summary
// bit when the word passes between zero and non-zero or between full and not
// full: each such passage is made by exactly one thread, so the summaries
// settle to the right value whatever the order of the XORs. Searches take the
// highest index first.
#pragma once

#include <atomic>
#include <cstdint>

inline constexpr int kzdBitmapBits = 1024;
inline constexpr int kzdBitmapDataWords = 32;
inline constexpr int kzdBitmapNonEmpty = 0;
inline constexpr int kzdBitmapFull = 1;
inline constexpr int kzdBitmapData = 2;

struct TzdMMBitmap {
  std::atomic<uint32_t> bmWords[kzdBitmapData + kzdBitmapDataWords] = {};
};

// Clears every word (set-up only).
void zdMMBitmapClear(TzdMMBitmap& aBitmap);
// Recomputes both summaries from the data words (set-up only, not atomic).
void zdMMBitmapBuildSummaries(TzdMMBitmap& aBitmap);
// Index of the highest set bit, or -1.
int32_t zdMMBitmapFind(const TzdMMBitmap& aBitmap);
// Clears and returns the highest set bit, or -1 when none is set.
int32_t zdMMBitmapTake(TzdMMBitmap& aBitmap);
// The same; aBecameEmpty tells whether this take emptied the bitmap.
int32_t zdMMBitmapTake(TzdMMBitmap& aBitmap, bool& aBecameEmpty);
// Clears up to aMax of the highest set bits of one data word (the highest
// word that has any) in one step and writes their indexes to aIndexes,
// highest first; answers how many (0 when the bitmap is empty).
uint32_t zdMMBitmapTakeSeveral(TzdMMBitmap& aBitmap, int32_t* aIndexes, uint32_t aMax);
// Sets the aCount bits of aIndexes, one atomic OR per data word they touch;
// answers how many of them were clear before.
uint32_t zdMMBitmapSetSeveral(TzdMMBitmap& aBitmap, const int32_t* aIndexes, uint32_t aCount);
// Sets bit n; false when it was already set.
bool zdMMBitmapSet(TzdMMBitmap& aBitmap, int32_t aIndex);
// The same; aWasEmpty tells whether the bitmap was empty before this set.
bool zdMMBitmapSet(TzdMMBitmap& aBitmap, int32_t aIndex, bool& aWasEmpty);
// Clears bit n; false when it was already clear.
bool zdMMBitmapReset(TzdMMBitmap& aBitmap, int32_t aIndex);
// Flips bit n.
void zdMMBitmapToggle(TzdMMBitmap& aBitmap, int32_t aIndex);
bool zdMMBitmapIsSet(const TzdMMBitmap& aBitmap, int32_t aIndex);
bool zdMMBitmapIsEmpty(const TzdMMBitmap& aBitmap);
// Moves every set bit of aFrom into aTo, one data word at a time, highest
// word first.
void zdMMBitmapTransfer(TzdMMBitmap& aFrom, TzdMMBitmap& aTo);

// Whole-word operations used to take back a chunk whose blocks are all free.
// Takes data word aWord when it is all ones (it becomes zero); aBecameEmpty
// tells whether that emptied the bitmap.
bool zdMMBitmapTakeFullWord(TzdMMBitmap& aBitmap, int32_t aWord, bool& aBecameEmpty);
// Puts back a word taken by zdMMBitmapTakeFullWord (all ones again).
void zdMMBitmapPutFullWord(TzdMMBitmap& aBitmap, int32_t aWord, bool& aWasEmpty);
