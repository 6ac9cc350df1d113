// The cost of a join order and the cheapest order (see the header).
#include "engine/sql/query/zdsqlRowBuilder_JoinOrder.h"

#include <algorithm>
#include <limits>

#include "engine/base/zdllRuntime.h"

namespace {

constexpr double kEqualityKeeps = 0.1;
constexpr double kRangeKeeps = 1.0 / 3.0;
constexpr int32_t kMostSources = 20;

// The share of a relation's rows it keeps.
double Keeps(const TzdSqlJoinLink& aLink, double aRows) {
  double share = aLink.Equality ? kEqualityKeeps : kRangeKeeps;
  if (aLink.Equality && aLink.Unique && aRows > 1.0) share = std::min(share, 1.0 / aRows);
  return share;
}

double RowsOf(const TzdSqlJoinSource& aSource) { return std::max(aSource.Rows, 0.0); }

// The rows aSource reads per entry under the outer sources aOuter: one
// index lookup's through a relation they give, or all of them.
double Read(const TzdSqlJoinSource& aSource, uint64_t aOuter) {
  const double rows = RowsOf(aSource);
  double read = rows;
  for (const TzdSqlJoinLink& link : aSource.Links) {
    if (!link.Lookup || (link.Needs & ~aOuter) != 0) continue;
    if (link.Needs == 0 && aSource.Filtered) continue;
    read = std::min(read, std::max(1.0, rows * Keeps(link, rows)));
  }
  return read;
}

// What source aT adds to the rows of a set whose sources numbered below
// it are aLower: its estimate, kept down by its most selective relation
// (its own constant ones, and those joining it to aLower, either way
// round).
double Contribution(const std::vector<TzdSqlJoinSource>& aSources, size_t aT, uint64_t aLower) {
  const uint64_t self = uint64_t(1) << aT;
  const double rows = RowsOf(aSources[aT]);
  double keeps = 1.0;
  for (const TzdSqlJoinLink& link : aSources[aT].Links) {
    if ((link.Needs & ~aLower) != 0 || (link.Needs == 0 && aSources[aT].Filtered)) continue;
    keeps = std::min(keeps, Keeps(link, rows));
  }
  for (size_t u = 0; u < aT; ++u) {
    if (((aLower >> u) & 1) == 0) continue;
    for (const TzdSqlJoinLink& link : aSources[u].Links)
      if ((link.Needs & self) != 0 && (link.Needs & ~(aLower | self)) == 0)
        keeps = std::min(keeps, Keeps(link, RowsOf(aSources[u])));
  }
  return rows * keeps;
}

// The rows the sources of aSet give together, whatever their order: the
// product of what each adds to the sources numbered below it. One
// relation per source: the equalities of a class of n columns count n - 1
// times, however many pairs were written.
double Rows(const std::vector<TzdSqlJoinSource>& aSources, uint64_t aSet) {
  double total = 1.0;
  for (size_t t = 0; t < aSources.size(); ++t)
    if ((aSet >> t) & 1) total *= Contribution(aSources, t, aSet & ((uint64_t(1) << t) - 1));
  return total;
}

// A level is entered once per row of its outer levels, and reads on each.
double LevelCost(double aEntries, double aRead) { return aEntries * (1.0 + aRead); }

}  // namespace

double zdSqlJoinOrderCost(const std::vector<TzdSqlJoinSource>& aSources, const std::vector<int32_t>& aOuterToInner) {
  double cost = 0;
  uint64_t outer = 0;
  for (int32_t source : aOuterToInner) {
    cost += LevelCost(Rows(aSources, outer), Read(aSources[size_t(source)], outer));
    outer |= uint64_t(1) << source;
  }
  return cost;
}

std::vector<int32_t> zdSqlCheapestJoinOrder(const std::vector<TzdSqlJoinSource>& aSources, double& aCost) {
  const int32_t n = int32_t(aSources.size());
  zdAssert(n <= kMostSources, u"zdsqlRowBuilder_JoinOrder");
  aCost = 0;
  if (n == 0) return {};
  // The sources each source is joined to, either way round.
  std::vector<uint64_t> joined(size_t(n), 0);
  for (int32_t t = 0; t < n; ++t) {
    for (const TzdSqlJoinLink& link : aSources[size_t(t)].Links) {
      joined[size_t(t)] |= link.Needs;
      for (int32_t u = 0; u < n; ++u)
        if ((link.Needs >> u) & 1) joined[size_t(u)] |= uint64_t(1) << t;
    }
  }
  struct TBest {
    double Cost = std::numeric_limits<double>::infinity();
    int32_t Last = -1;
  };
  const uint64_t all = (uint64_t(1) << n) - 1;
  std::vector<TBest> best(size_t(all) + 1);
  best[0].Cost = 0;
  // The rows of every set, from the set without its highest source.
  std::vector<double> rows(size_t(all) + 1, 1.0);
  for (uint64_t set = 1; set <= all; ++set) {
    size_t top = 0;
    while ((set >> (top + 1)) != 0) ++top;
    const uint64_t lower = set & ~(uint64_t(1) << top);
    rows[size_t(set)] = rows[size_t(lower)] * Contribution(aSources, top, lower);
  }
  // A set's subsets all come before it in numeric order. The rows of a set
  // do not depend on the order within it, so the cheapest order of a set
  // grown by one source is the cheapest order of the set, then the source.
  for (uint64_t set = 0; set < all; ++set) {
    const TBest from = best[size_t(set)];
    if (from.Cost == std::numeric_limits<double>::infinity()) continue;
    const double entries = rows[size_t(set)];
    uint64_t reach = 0;
    for (int32_t t = 0; t < n; ++t)
      if ((set >> t) & 1) reach |= joined[size_t(t)];
    uint64_t next = reach & ~set & all;
    // A set nothing joins on grows by any source (a cross product).
    if (set == 0 || next == 0) next = all & ~set;
    for (int32_t t = 0; t < n; ++t) {
      if (((next >> t) & 1) == 0) continue;
      const double cost = from.Cost + LevelCost(entries, Read(aSources[size_t(t)], set));
      TBest& to = best[size_t(set | (uint64_t(1) << t))];
      if (cost < to.Cost) to = {cost, t};
    }
  }
  std::vector<int32_t> order;
  for (uint64_t set = all; set != 0; set &= ~(uint64_t(1) << best[size_t(set)].Last))
    order.push_back(best[size_t(set)].Last);
  std::reverse(order.begin(), order.end());
  aCost = best[size_t(all)].Cost;
  return order;
}
