// The join-order cost model and its search: the order found is the
// cheapest of every order that grows by joined sources (checked against all
// permutations of small random joins), and the model prefers what a nested
// loop gains from: small drivers, unique lookups, no cross product.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <random>
#include <vector>

#include "engine/sql/query/zdsqlRowBuilder_JoinOrder.h"

namespace {

TzdSqlJoinLink Link(std::vector<int32_t> aNeeds, bool aEquality, bool aLookup, bool aUnique = false) {
  TzdSqlJoinLink link;
  for (int32_t source : aNeeds) link.Needs |= uint64_t(1) << source;
  link.Equality = aEquality;
  link.Lookup = aLookup;
  link.Unique = aUnique;
  return link;
}

// The order may grow as the search grows it: the first source freely,
// then a source joined to those before while there is one.
bool GrowsByJoins(const std::vector<TzdSqlJoinSource>& aSources, const std::vector<int32_t>& aOrder) {
  const int32_t n = int32_t(aSources.size());
  auto joined = [&](int32_t aA, int32_t aB) {
    for (const TzdSqlJoinLink& link : aSources[size_t(aA)].Links)
      if ((link.Needs >> aB) & 1) return true;
    for (const TzdSqlJoinLink& link : aSources[size_t(aB)].Links)
      if ((link.Needs >> aA) & 1) return true;
    return false;
  };
  std::vector<bool> placed(size_t(n), false);
  for (size_t i = 0; i < aOrder.size(); ++i) {
    if (i > 0) {
      bool any = false, self = false;
      for (int32_t t = 0; t < n; ++t) {
        if (placed[size_t(t)]) continue;
        bool reach = false;
        for (int32_t p = 0; p < n && !reach; ++p) reach = placed[size_t(p)] && joined(p, t);
        any = any || reach;
        if (t == aOrder[i]) self = reach;
      }
      if (any && !self) return false;
    }
    placed[size_t(aOrder[i])] = true;
  }
  return true;
}

TEST(SqlJoinOrderTest, TheSearchFindsTheCheapestOrderThatGrowsByJoins) {
  std::mt19937 random(20261216);
  for (int round = 0; round < 300; ++round) {
    const int32_t n = 2 + int32_t(random() % 5);
    std::vector<TzdSqlJoinSource> sources(static_cast<size_t>(n));
    for (int32_t t = 0; t < n; ++t) {
      TzdSqlJoinSource& source = sources[size_t(t)];
      source.Rows = double(random() % 1000);
      source.Filtered = random() % 4 == 0;
      const int32_t links = int32_t(random() % 4);
      for (int32_t l = 0; l < links; ++l) {
        std::vector<int32_t> needs;
        for (int32_t u = 0; u < n; ++u)
          if (u != t && random() % 3 == 0) needs.push_back(u);
        const bool lookup = random() % 2 == 0;
        source.Links.push_back(Link(needs, random() % 3 != 0, lookup, lookup && random() % 3 == 0));
      }
    }
    double cost = -1;
    const std::vector<int32_t> found = zdSqlCheapestJoinOrder(sources, cost);
    std::vector<int32_t> sorted = found;
    std::sort(sorted.begin(), sorted.end());
    std::vector<int32_t> every(static_cast<size_t>(n));
    std::iota(every.begin(), every.end(), 0);
    ASSERT_EQ(sorted, every) << round;
    EXPECT_TRUE(GrowsByJoins(sources, found)) << round;
    EXPECT_DOUBLE_EQ(cost, zdSqlJoinOrderCost(sources, found)) << round;
    double cheapest = -1;
    do {
      if (!GrowsByJoins(sources, every)) continue;
      const double c = zdSqlJoinOrderCost(sources, every);
      if (cheapest < 0 || c < cheapest) cheapest = c;
    } while (std::next_permutation(every.begin(), every.end()));
    EXPECT_NEAR(cost, cheapest, cheapest * 1e-9) << round;
  }
}

TEST(SqlJoinOrderTest, TheModelPrefersSmallDriversAndUniqueLookups) {
  // A (1,000 rows) and B (10 rows), A.k = B.k, both indexed, A's unique:
  // B drives and A is looked up.
  std::vector<TzdSqlJoinSource> sources(2);
  sources[0].Rows = 1000;
  sources[0].Links = {Link({1}, true, true, true)};
  sources[1].Rows = 10;
  sources[1].Links = {Link({0}, true, true)};
  double cost = 0;
  EXPECT_EQ((std::vector<int32_t>{1, 0}), zdSqlCheapestJoinOrder(sources, cost));
  EXPECT_LT(cost, zdSqlJoinOrderCost(sources, {0, 1}));
  // A chain A - B - C with C small: no order starts with a cross product
  // of A and C, though each alone is joined.
  std::vector<TzdSqlJoinSource> chain(3);
  chain[0].Rows = 100;
  chain[0].Links = {Link({1}, true, true)};
  chain[1].Rows = 100;
  chain[1].Links = {Link({0}, true, true), Link({2}, true, true)};
  chain[2].Rows = 2;
  chain[2].Links = {Link({1}, true, true)};
  const std::vector<int32_t> order = zdSqlCheapestJoinOrder(chain, cost);
  EXPECT_EQ(2, order.front());
  EXPECT_EQ(1, order[1]);
  // No source: nothing to order.
  EXPECT_TRUE(zdSqlCheapestJoinOrder({}, cost).empty());
  EXPECT_EQ(0.0, cost);
}

}  // namespace
