// The quicksort of the engine's lists. The pivot is followed by its position,
// not copied, so the order in which equal entries end up is fixed, and lists
// sorted by it keep that order wherever it can surface.
#pragma once

#include <cstdint>

// Sorts the positions aL to aR. aCompare(i, j) compares the entries at
// positions i and j (negative, 0, positive); aExchange(i, j) swaps them
// (called only with i != j).
template <class TCompare, class TExchange>
void zdQuickSort(int32_t aL, int32_t aR, const TCompare& aCompare, const TExchange& aExchange) {
  int32_t i;
  do {
    i = aL;
    int32_t j = aR;
    int32_t p = (aL + aR) >> 1;
    do {
      while (aCompare(i, p) < 0) ++i;
      while (aCompare(j, p) > 0) --j;
      if (i <= j) {
        if (i != j) aExchange(i, j);
        if (p == i) {
          p = j;
        } else if (p == j) {
          p = i;
        }
        ++i;
        --j;
      }
    } while (i <= j);
    if (aL < j) zdQuickSort(aL, j, aCompare, aExchange);
    aL = i;
  } while (i < aR);
}
