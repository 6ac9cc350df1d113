// The cost of a nesting order of a join's sources and the cheapest order
// by dynamic programming (part of the query unit zdsqlTableExp). The
// planner (zdsqlRowBuilder_Plan.cpp) describes one OR-term's sources here
// with what its placement rules already look at: each source's estimated
// rows under its constant filters, and the relations of the term's factors
// to it (equality or range, the sources the other side reads, whether an
// index of the source can look it up, and whether that index is unique).
//
// The cost of an order, outermost first: every level is entered once per
// row its outer levels give, and reads per entry either the rows one
// index lookup finds (through a relation whose other side its outer
// levels give) or all its rows. A set of sources gives the product of
// their estimates, each kept down by its most selective relation within
// the set (counted once per source, so that the rows of a set do not
// depend on the order inside it). An equality keeps a tenth of the rows,
// a range a third, a unique lookup one row.
//
// The cheapest order is searched over growing sets of sources, each set
// grown only by a source some relation joins to it (no cross product while
// a joined source is left); 2^n sets, so only for a few sources
// (kzdSqlJoinOrderSources): larger joins keep the greedy placement.
#pragma once

#include <cstdint>
#include <vector>

// Joins of up to this many sources are ordered by cost.
constexpr int32_t kzdSqlJoinOrderSources = 10;

// A relation of one factor to a source.
struct TzdSqlJoinLink {
  // The sources (bit i: source i) the factor's other side reads; 0 for a
  // constant.
  uint64_t Needs = 0;
  bool Equality = false;
  // An index of the source can look the relation up.
  bool Lookup = false;
  // That index is unique on the relation's column alone.
  bool Unique = false;
};

struct TzdSqlJoinSource {
  // Estimated rows under the source's constant filters.
  double Rows = 0;
  // Rows already counts the constant relations (the filters gave a range).
  bool Filtered = false;
  std::vector<TzdSqlJoinLink> Links;
};

// The cost of the order aOuterToInner (source numbers, outermost first;
// every source once).
double zdSqlJoinOrderCost(const std::vector<TzdSqlJoinSource>& aSources, const std::vector<int32_t>& aOuterToInner);
// The cheapest order (outermost first) and its cost; 2^n work, so at most
// 20 sources (assertion).
std::vector<int32_t> zdSqlCheapestJoinOrder(const std::vector<TzdSqlJoinSource>& aSources, double& aCost);
