#include "engine/base/zdmmBitmapUtils.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>
#include "tests/engine/base/zdllTestThread.h"

namespace {

// The summaries recomputed from the data must equal the ones kept.
void ExpectConsistent(const TzdMMBitmap& aBitmap) {
  TzdMMBitmap copy;
  for (int i = 0; i < kzdBitmapData + kzdBitmapDataWords; ++i) copy.bmWords[i].store(aBitmap.bmWords[i].load());
  zdMMBitmapBuildSummaries(copy);
  EXPECT_EQ(copy.bmWords[kzdBitmapNonEmpty].load(), aBitmap.bmWords[kzdBitmapNonEmpty].load());
  EXPECT_EQ(copy.bmWords[kzdBitmapFull].load(), aBitmap.bmWords[kzdBitmapFull].load());
}

}  // namespace

TEST(zdmmBitmapUtils, TakesTheHighestBitFirst) {
  TzdMMBitmap b;
  EXPECT_EQ(zdMMBitmapFind(b), -1);
  EXPECT_EQ(zdMMBitmapTake(b), -1);
  for (int n : {3, 700, 64, 1023, 0}) EXPECT_TRUE(zdMMBitmapSet(b, n));
  EXPECT_FALSE(zdMMBitmapSet(b, 700));  // already set
  EXPECT_EQ(zdMMBitmapFind(b), 1023);
  std::vector<int> order;
  bool becameEmpty = false;
  for (int n; (n = zdMMBitmapTake(b, becameEmpty)) >= 0;) {
    order.push_back(n);
    EXPECT_EQ(becameEmpty, n == 0);
  }
  EXPECT_EQ(order, (std::vector<int>{1023, 700, 64, 3, 0}));
  EXPECT_TRUE(zdMMBitmapIsEmpty(b));
  ExpectConsistent(b);
}

TEST(zdmmBitmapUtils, SummariesFollowEmptyAndFullWords) {
  TzdMMBitmap b;
  bool wasEmpty = false;
  EXPECT_TRUE(zdMMBitmapSet(b, 40, wasEmpty));
  EXPECT_TRUE(wasEmpty);
  EXPECT_TRUE(zdMMBitmapSet(b, 41, wasEmpty));
  EXPECT_FALSE(wasEmpty);
  for (int n = 32; n < 64; ++n) zdMMBitmapSet(b, n);
  EXPECT_EQ(b.bmWords[kzdBitmapFull].load(), 2u);
  EXPECT_EQ(b.bmWords[kzdBitmapNonEmpty].load(), 2u);
  EXPECT_TRUE(zdMMBitmapReset(b, 33));
  EXPECT_FALSE(zdMMBitmapReset(b, 33));
  EXPECT_EQ(b.bmWords[kzdBitmapFull].load(), 0u);
  zdMMBitmapToggle(b, 33);
  zdMMBitmapToggle(b, 900);
  EXPECT_TRUE(zdMMBitmapIsSet(b, 900));
  EXPECT_EQ(b.bmWords[kzdBitmapFull].load(), 2u);
  ExpectConsistent(b);

  // A whole free word is taken and put back; only an all-ones word is taken.
  bool becameEmpty = true;
  EXPECT_TRUE(zdMMBitmapTakeFullWord(b, 1, becameEmpty));
  EXPECT_FALSE(becameEmpty);  // bit 900 is still set
  EXPECT_FALSE(zdMMBitmapTakeFullWord(b, 28, becameEmpty));
  zdMMBitmapPutFullWord(b, 1, wasEmpty);
  EXPECT_FALSE(wasEmpty);
  ExpectConsistent(b);
}

// Several bits in one step: only from the highest word that has any, at
// most the number asked for, highest first; setting several reports the
// bits that were clear.
TEST(zdmmBitmapUtils, TakesAndSetsSeveralBitsOfAWordAtOnce) {
  TzdMMBitmap b;
  int32_t got[8] = {};
  EXPECT_EQ(zdMMBitmapTakeSeveral(b, got, 8), 0u);
  const int32_t bits[] = {1000, 999, 994, 993, 40, 7};
  EXPECT_EQ(zdMMBitmapSetSeveral(b, bits, 6), 6u);
  ExpectConsistent(b);
  const int32_t again[] = {999, 41};
  EXPECT_EQ(zdMMBitmapSetSeveral(b, again, 2), 1u);  // 999 stood already
  ExpectConsistent(b);
  struct Step {
    uint32_t Max;
    std::vector<int32_t> Expected;
  };
  const Step steps[] = {
      {3, {1000, 999, 994}}, {8, {993}}, {8, {41, 40}}, {0, {}}, {1, {7}}, {8, {}},
  };
  for (const Step& step : steps) {
    uint32_t n = zdMMBitmapTakeSeveral(b, got, step.Max);
    EXPECT_EQ(std::vector<int32_t>(got, got + n), step.Expected) << step.Max;
    ExpectConsistent(b);
  }
  EXPECT_TRUE(zdMMBitmapIsEmpty(b));
}

TEST(zdmmBitmapUtils, TransferMovesEveryBit) {
  TzdMMBitmap a, b;
  for (int n : {1, 2, 500, 1000}) zdMMBitmapSet(a, n);
  zdMMBitmapSet(b, 2);
  zdMMBitmapSet(b, 7);
  zdMMBitmapTransfer(a, b);
  EXPECT_TRUE(zdMMBitmapIsEmpty(a));
  for (int n : {1, 2, 7, 500, 1000}) EXPECT_TRUE(zdMMBitmapIsSet(b, n)) << n;
  ExpectConsistent(a);
  ExpectConsistent(b);
}

// Threads take and give back bits of a shared bitmap; afterwards every bit is
// back exactly once and the summaries agree with the data.
TEST(zdmmBitmapUtils, ConcurrentTakesAndSetsSettle) {
  TzdMMBitmap b;
  for (int n = 0; n < 96; ++n) zdMMBitmapSet(b, n);
  std::atomic<int> lost{0};
  std::vector<TzdTestThread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([&] {
      std::vector<int> mine;
      for (int i = 0; i < 50000; ++i) {
        int n = zdMMBitmapTake(b);
        if (n >= 0) mine.push_back(n);
        if (mine.size() > 20 || (n < 0 && !mine.empty())) {
          for (int m : mine)
            if (!zdMMBitmapSet(b, m)) ++lost;
          mine.clear();
        }
      }
      for (int m : mine)
        if (!zdMMBitmapSet(b, m)) ++lost;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(lost.load(), 0);
  for (int n = 0; n < 96; ++n) EXPECT_TRUE(zdMMBitmapIsSet(b, n));
  ExpectConsistent(b);
}
