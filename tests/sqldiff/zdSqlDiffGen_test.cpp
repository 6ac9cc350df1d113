// What the generator and the shrinker must keep out of the statements: the
// shapes where SQLite and the engine part for reasons the comparison does
// not look for (README.md, "Known differences").
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sqldiff/zdSqlDiffGen.h"

namespace zdsqldiff {
namespace {

TNode N(TKind aKind, std::string aText, std::vector<TNode> aKids = {}, TType aType = TType::None) {
  TNode node;
  node.Kind = aKind;
  node.Type = aType;
  node.Text = std::move(aText);
  node.Kids = std::move(aKids);
  return node;
}

TNode Column(const std::string& aName) { return N(TKind::Column, aName, {}, TType::Int); }
TNode Table(const std::string& aText) { return N(TKind::Table, aText); }
TNode Equal(TNode a, TNode b) { return N(TKind::Binary, "=", {std::move(a), std::move(b)}, TType::Bool); }

TNode OrderBy(std::vector<int> aColumns) {
  TNode order = N(TKind::List, "");
  order.Optional = true;
  for (const int column : aColumns) {
    TNode item = N(TKind::OrderItem, "DESC");
    item.Num = column;
    order.Kids.push_back(item);
  }
  return order;
}

// SELECT TOP 3 <items> FROM <from> ORDER BY <order>.
TNode Top(std::vector<TNode> aItems, TNode aFrom, TNode aOrder) {
  TNode select = N(TKind::Select, "3");
  select.Kids.resize(6);
  select.Kids[0] = N(TKind::List, "", std::move(aItems));
  select.Kids[1] = std::move(aFrom);
  select.Kids[3] = N(TKind::List, "");
  select.Kids[5] = std::move(aOrder);
  return select;
}

TEST(SqlDiffAdmissible, TopKeepsItsOrderOverEveryColumn) {
  const TNode from = Table("T0 a");
  const std::vector<TNode> two = {Column("a.id"), Column("a.c1")};
  struct TCase {
    const char* Name;
    TNode Order;
    std::vector<TNode> Items;
    bool Admissible;
  };
  const TCase cases[] = {
      {"every column", OrderBy({2, 1}), two, true},
      {"ORDER BY left out", TNode{}, two, false},
      {"one ordering column dropped", OrderBy({2}), two, false},
      {"select item dropped under the order", OrderBy({2, 1}), {Column("a.id")}, false},
      {"order beyond the items", OrderBy({2}), {Column("a.id")}, false},
  };
  for (const TCase& c : cases) EXPECT_EQ(Admissible(Top(c.Items, from, c.Order)), c.Admissible) << c.Name;
  TNode plain = Top(two, from, TNode{});
  plain.Text.clear();  // without TOP no order is needed
  EXPECT_TRUE(Admissible(plain));
}

TEST(SqlDiffAdmissible, TopHasNoLeftJoinBeforeAComma) {
  const TNode left = N(TKind::Join, "LEFT JOIN", {Table("T1 a"), Table("T1 b"), Equal(Column("b.id"), Column("a.id"))});
  const TNode inner = N(TKind::Join, "JOIN", {Table("T1 a"), Table("T1 b"), Equal(Column("b.id"), Column("a.id"))});
  const std::vector<TNode> items = {Column("z.id")};
  EXPECT_FALSE(Admissible(Top(items, N(TKind::Join, ",", {left, Table("T1 z")}), OrderBy({1}))));
  // Deeper: the LEFT JOIN two commas before the last item.
  EXPECT_FALSE(Admissible(
      Top(items, N(TKind::Join, ",", {N(TKind::Join, ",", {left, Table("T0 c")}), Table("T1 z")}), OrderBy({1}))));
  EXPECT_TRUE(Admissible(Top(items, N(TKind::Join, ",", {inner, Table("T1 z")}), OrderBy({1}))));
  EXPECT_TRUE(Admissible(Top(items, left, OrderBy({1}))));
  TNode leftLast = N(TKind::Join, "LEFT JOIN",
                     {N(TKind::Join, ",", {Table("T1 z"), Table("T1 a")}), Table("T1 b"),
                      Equal(Column("b.id"), Column("a.id"))});
  EXPECT_TRUE(Admissible(Top(items, leftLast, OrderBy({1}))));
}

bool ReadsTable(const TNode& aNode, const std::string& aTable) {
  if (aNode.Kind == TKind::Table && aNode.Text.rfind(aTable + " ", 0) == 0) return true;
  for (const TNode& kid : aNode.Kids)
    if (ReadsTable(kid, aTable)) return true;
  return false;
}

// Counts the IN subqueries of aNode that read aTable, and those that do not.
void CountInQueries(const TNode& aNode, const std::string& aTable, int& aReading, int& aOther) {
  if (aNode.Kind == TKind::InQuery) ++(ReadsTable(aNode.Kids[1], aTable) ? aReading : aOther);
  for (const TNode& kid : aNode.Kids) CountInQueries(kid, aTable, aReading, aOther);
}

// Whether a grouped SELECT in aNode has a subquery in its FROM (its ON).
bool GroupedFromHasSubquery(const TNode& aNode) {
  if (aNode.Kind == TKind::Select && aNode.Kids.size() == 6 && !aNode.Kids[3].Kids.empty()) {
    const auto has = [](const auto& aSelf, const TNode& aPart) -> bool {
      if (aPart.Kind == TKind::Select || aPart.Kind == TKind::Subquery || aPart.Kind == TKind::InQuery ||
          aPart.Kind == TKind::Exists)
        return true;
      for (const TNode& kid : aPart.Kids)
        if (aSelf(aSelf, kid)) return true;
      return false;
    };
    if (has(has, aNode.Kids[1])) return true;
  }
  for (const TNode& kid : aNode.Kids)
    if (GroupedFromHasSubquery(kid)) return true;
  return false;
}

TEST(SqlDiffGenerator, KeepsKnownDifferencesOut) {
  int changes = 0, otherInQueries = 0, groupedJoins = 0;
  // Seeds 1 to 6, and one whose grouped EXISTS subquery once had an IN
  // subquery in its ON; set up as a run sets up.
  std::vector<uint64_t> seeds = {1, 2, 3, 4, 5, 6, 36481031508672};
  for (const uint64_t seed : seeds) {
    TGeneratorOptions options;
    options.LongListTerms = 50;
    TGenerator generator(seed, options);
    generator.Schema();
    for (size_t i = 0; i < 4 * generator.Tables().size(); ++i) generator.Insert();
    for (int i = 0; i < 1500; ++i) {
      const TNode statement = generator.Next(true);
      const std::string text = Render(statement, TDialect::Engine);
      if (statement.Kind == TKind::Update || statement.Kind == TKind::Delete) {
        int reading = 0;
        CountInQueries(statement, statement.Text, reading, otherInQueries);
        EXPECT_EQ(reading, 0) << text;
        ++changes;
      }
      EXPECT_FALSE(GroupedFromHasSubquery(statement)) << text;
      if (text.find("GROUP BY") != std::string::npos && text.find(" JOIN ") != std::string::npos) ++groupedJoins;
    }
  }
  // The rules must leave the shapes themselves in the mix.
  EXPECT_GT(changes, 100);
  EXPECT_GT(otherInQueries, 0);
  EXPECT_GT(groupedJoins, 0);
}

}  // namespace
}  // namespace zdsqldiff
