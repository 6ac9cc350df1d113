// The differential test's queries and data changes; see zdSqlDiffGen.h.
#include <algorithm>

#include "tests/sqldiff/zdSqlDiffGen.h"

namespace zdsqldiff {

namespace {

TNode Make(TKind aKind, TType aType, std::string aText, std::vector<TNode> aKids = {}) {
  TNode node;
  node.Kind = aKind;
  node.Type = aType;
  node.Text = std::move(aText);
  node.Kids = std::move(aKids);
  return node;
}

// Long lists hold shallow terms: their length is what is tried.
constexpr int kLongListDepth = 2;

TNode OptionalOrEmpty(bool aPresent, TNode aNode) {
  if (!aPresent) return TNode{};
  aNode.Optional = true;
  return aNode;
}

}  // namespace

void TGenerator::Group(TNode& aSelect, TScope& aScope, const std::vector<TType>& aTypes) {
  TScope items = aScope;
  items.AggColumns = aScope.Columns;
  items.Aggregates = true;
  items.NoSubqueries = false;
  // The engine refuses a select item of a grouped SELECT that begins with
  // a correlated subquery.
  items.Uncorrelated = true;
  items.Columns.clear();
  TNode groupBy = Make(TKind::List, TType::None, "");
  const bool grouped = Chance(70);
  if (grouped) {
    const int count = 1 + Pick(2);
    for (int i = 0; i < count; ++i) {
      const auto& column = aScope.Columns[static_cast<size_t>(Pick(static_cast<int>(aScope.Columns.size())))];
      const std::string name = column.first + "." + column.second.Name;
      // The engine refuses a column grouped on twice.
      if (!groupBy.Kids.empty() && groupBy.Kids[0].Text == name) continue;
      groupBy.Kids.push_back(Make(TKind::Column, column.second.Type, column.first + "." + column.second.Name));
      items.Columns.push_back(column);
    }
  }
  TNode list = Make(TKind::List, TType::None, "");
  for (const TType type : aTypes) {
    // A grouped select item that is a function over columns counts as a
    // column reference in the engine and is refused unless grouped on.
    TNode item = Value(type, items, 0);
    // A negated aggregate: -COUNT(*) over a whole table or an index
    // prefix takes the count's own fast paths.
    if (type != TType::Text && Chance(12)) item = Make(TKind::Unary, type, "-", {AggregateOf(type, items, 0)});
    // Negations do not hide it: the engine folds -(-f(c)) into f(c).
    const TNode* inner = &item;
    while (inner->Kind == TKind::Unary && !inner->Kids.empty()) inner = &inner->Kids[0];
    const bool function = inner->Kind == TKind::Function;
    list.Kids.push_back(function ? ColumnOf(type, items, false) : item);
  }
  aSelect.Kids[0] = list;
  aSelect.Kids[3] = groupBy;
  // SQLite refuses HAVING on a SELECT with neither grouping nor aggregate.
  aSelect.Kids[4] = OptionalOrEmpty(grouped && Chance(40), Condition(items, 0));
}

TNode TGenerator::SelectOf(const std::vector<TType>& aTypes, const TScope& aOuter, bool aMayOrder, bool aSetArm) {
  TScope scope;
  scope.Depth = aOuter.Depth + 1;
  TNode select = Make(TKind::Select, TType::None, "");
  select.Kids.resize(6);
  const bool grouped = Chance(30);
  // In a grouped SELECT the engine lets a subquery name only its group
  // columns, in ON and WHERE too: none there.
  scope.NoSubqueries = grouped;
  select.Kids[1] = TableSource(scope, 0);
  TScope correlated = scope;
  for (const auto& outer : aOuter.Columns) correlated.Columns.push_back(outer);
  select.Kids[2] = OptionalOrEmpty(Chance(70), Condition(correlated, 0));
  if (Chance(6)) {
    // A long flat AND or OR list, now and then under another condition.
    TNode list = LongList(correlated);
    if (select.Kids[2].Kind != TKind::Empty && Chance(50))
      list = Make(TKind::Binary, TType::Bool, Chance(50) ? "AND" : "OR", {select.Kids[2], list});
    select.Kids[2] = OptionalOrEmpty(true, list);
  }
  if (!grouped && select.Kids[1].Kind == TKind::Join && !scope.NoSubqueries && aOuter.Depth < 0 && Chance(25)) {
    // A grouped subquery correlated to the tables of a join.
    TNode exists = GroupedExists(scope);
    select.Kids[2] = OptionalOrEmpty(
        true, select.Kids[2].Kind == TKind::Empty ? exists
                                                  : Make(TKind::Binary, TType::Bool, "AND", {select.Kids[2], exists}));
  }
  if (aSetArm && Chance(20)) {
    // An aggregate over a scalar subquery, ungrouped: one row.
    TNode list = Make(TKind::List, TType::None, "");
    for (const TType type : aTypes) list.Kids.push_back(AggregateOverSubquery(type, scope));
    select.Kids[0] = list;
    select.Kids[3] = Make(TKind::List, TType::None, "");
  } else if (grouped) {
    Group(select, scope, aTypes);
  } else {
    TNode list = Make(TKind::List, TType::None, "");
    for (const TType type : aTypes) list.Kids.push_back(Value(type, correlated, 0));
    select.Kids[0] = list;
    select.Kids[3] = Make(TKind::List, TType::None, "");
    select.Num = Chance(15) ? 1 : 0;
  }
  if (aSetArm) {
    // A text literal is a fixed-length text in the engine, padded in a
    // set operation's wider column: texts go through a varying type.
    for (TNode& item : select.Kids[0].Kids) {
      if (item.Type != TType::Text) continue;
      TNode cast = Make(TKind::Cast, TType::Text, FWide ? "NVARCHAR(16)" : "VARCHAR(16)", {item});
      cast.Keep = true;
      item = std::move(cast);
    }
  }
  if (aMayOrder && Chance(45)) {
    std::vector<int> columns;
    for (size_t i = 1; i <= aTypes.size(); ++i) columns.push_back(static_cast<int>(i));
    std::shuffle(columns.begin(), columns.end(), FRandom);
    columns.resize(static_cast<size_t>(1 + Pick(static_cast<int>(columns.size()))));
    TNode order = Make(TKind::List, TType::None, "");
    for (const int column : columns) {
      static const char* const directions[] = {
          "", "", "DESC", "ASC", "NULLS LAST", "DESC NULLS LAST", "DESC NULLS FIRST"};
      TNode item = Make(TKind::OrderItem, TType::None, directions[Pick(7)]);
      item.Num = column;
      order.Kids.push_back(item);
    }
    select.Kids[5] = OptionalOrEmpty(true, order);
    // TOP over an ORDER BY that covers every column: the rows kept are
    // then the same on both sides (rows that tie are equal). Mostly over
    // joins, whose hash and merge forms must sort before they cut.
    if (aOuter.Depth < 0 && columns.size() == aTypes.size() &&
        Chance(select.Kids[1].Kind == TKind::Join ? 60 : 20))
      select.Text = std::to_string(Pick(6));
    // Not where SQLite keeps other rows (see Admissible).
    if (!Admissible(select)) select.Text.clear();
  }
  return select;
}

TNode TGenerator::LongList(const TScope& aScope) {
  const int terms = 2 + Pick(std::max(1, FOptions.LongListTerms - 1));
  TNode list = Make(TKind::Junction, TType::Bool, Chance(50) ? "AND" : "OR");
  for (int i = 0; i < terms; ++i) {
    // Mostly a column against a literal, as a generated filter writes it;
    // sometimes a whole condition (IN, BETWEEN, a range, a subquery).
    list.Kids.push_back(Chance(75) ? Comparison(aScope, kLongListDepth) : Condition(aScope, kLongListDepth - 1));
  }
  return list;
}

TNode TGenerator::GroupedExists(const TScope& aScope) {
  TScope inner;
  inner.Depth = aScope.Depth + 1;
  // Grouped: its ON conditions may name only its group columns in a
  // subquery, so they have none.
  inner.NoSubqueries = true;
  TNode select = Make(TKind::Select, TType::None, "");
  select.Kids.resize(6);
  select.Kids[1] = TableSource(inner, 1);
  const auto& [innerAlias, innerColumn] = inner.Columns[static_cast<size_t>(Pick(static_cast<int>(inner.Columns.size())))];
  TNode grouped = Make(TKind::Column, innerColumn.Type, innerAlias + "." + innerColumn.Name);
  // Correlated to a column of the join outside, of a type it compares with.
  TNode outer = ColumnOf(innerColumn.Type == TType::Text ? TType::Text : TType::Int, aScope, false);
  static const char* const operators[] = {"=", "<>", "<", "<=", ">", ">="};
  select.Kids[2] = Make(TKind::Binary, TType::Bool, operators[Pick(6)], {grouped, outer});
  select.Kids[0] = Make(TKind::List, TType::None, "", {grouped});
  select.Kids[3] = Make(TKind::List, TType::None, "", {grouped});
  select.Kids[4] = Make(TKind::IsNull, TType::Bool, Chance(70) ? "IS NOT NULL" : "IS NULL", {grouped});
  return Make(TKind::Exists, TType::Bool, Chance(25) ? "NOT" : "", {select});
}

TNode TGenerator::AggregateOverSubquery(TType aType, const TScope& aScope) {
  TScope outer = aScope;
  outer.Uncorrelated = true;
  outer.Depth = 0;
  TNode node = Make(TKind::Aggregate, aType, "");
  switch (aType) {
    case TType::Int: {
      if (Chance(50)) {
        // COUNT of a function of a text subquery (the shape that freed
        // aggregates under the outer query).
        TNode sub = SubqueryOf(TType::Text, outer);
        node.Text = "COUNT";
        node.Kids.push_back(Chance(50) ? Make(TKind::Function, TType::Text, Chance(50) ? "UPPER" : "LOWER", {sub}) : sub);
      } else {
        static const char* const names[] = {"SUM", "MIN", "MAX"};
        node.Text = names[Pick(3)];
        node.Kids.push_back(SubqueryOf(TType::Int, outer));
      }
      break;
    }
    case TType::Real: {
      static const char* const names[] = {"SUM", "MIN", "MAX", "AVG"};
      node.Text = names[Pick(4)];
      node.Kids.push_back(SubqueryOf(TType::Real, outer));
      if (node.Text == "AVG" && !IsRealValue(node.Kids[0])) node.Text = "SUM";
      break;
    }
    default:
      node.Text = Chance(50) ? "MIN" : "MAX";
      node.Kids.push_back(SubqueryOf(TType::Text, outer));
      break;
  }
  node.Keep = true;  // the shape is the point: shrinking keeps it
  if (aType != TType::Text && Chance(20)) return Make(TKind::Unary, aType, "-", {node});
  return node;
}

TNode TGenerator::Query() {
  std::vector<TType> types;
  const int count = 1 + Pick(3);
  for (int i = 0; i < count; ++i) types.push_back(static_cast<TType>(1 + Pick(3)));
  TScope top;
  top.Depth = -1;
  if (!Chance(15)) return SelectOf(types, top, true);
  static const char* const operators[] = {"UNION", "UNION ALL", "EXCEPT", "INTERSECT"};
  TNode query = Make(TKind::SetOp, TType::None, operators[Pick(4)],
                     {SelectOf(types, top, false, true), SelectOf(types, top, false, true)});
  // The engine's EXCEPT keeps the duplicates of its left side: only a
  // left side without duplicates means the same on both (2: DISTINCT that
  // shrinking keeps).
  if (query.Text == "EXCEPT") query.Kids[0].Num = 2;
  // No ORDER BY: the engine's trailing ORDER BY belongs to the last SELECT.
  query.Kids.emplace_back();
  return query;
}

TNode TGenerator::Insert(bool aMayRepeatKey) {
  TTable& table = FTables[static_cast<size_t>(Pick(static_cast<int>(FTables.size())))];
  TNode names = Make(TKind::List, TType::None, "");
  for (const TColumn& column : table.Columns) names.Kids.push_back(Make(TKind::Literal, TType::None, column.Name));
  TNode rows = Make(TKind::List, TType::None, "");
  const int count = 1 + Pick(4);
  for (int r = 0; r < count; ++r) {
    TNode row = Make(TKind::List, TType::None, "");
    // Now and then a key that may be taken: both engines must refuse the
    // whole statement then.
    const int64_t id = aMayRepeatKey && Chance(4) && table.NextId > 1 ? 1 + Pick(static_cast<int>(table.NextId - 1)) : table.NextId++;
    row.Kids.push_back(Make(TKind::Literal, TType::Int, std::to_string(id)));
    for (size_t c = 1; c < table.Columns.size(); ++c) {
      row.Kids.push_back(Chance(15) ? Make(TKind::Literal, table.Columns[c].Type, "NULL")
                                    : Literal(table.Columns[c].Type));
    }
    rows.Kids.push_back(row);
  }
  return Make(TKind::Insert, TType::None, table.Name, {names, rows});
}

TNode TGenerator::InsertSelect() {
  TTable& table = FTables[static_cast<size_t>(Pick(static_cast<int>(FTables.size())))];
  TScope scope;
  TNode select = Make(TKind::Select, TType::None, "");
  select.Kids.resize(6);
  scope.Depth = 1;  // one source table, no further nesting
  select.Kids[1] = TableSource(scope, 0);
  const std::string alias = scope.Columns[0].first;
  int64_t largest = 0;
  for (const TTable& source : FTables) largest = std::max(largest, source.NextId);
  TNode names = Make(TKind::List, TType::None, "");
  TNode items = Make(TKind::List, TType::None, "");
  for (const TColumn& column : table.Columns) {
    names.Kids.push_back(Make(TKind::Literal, TType::None, column.Name));
    if (column.Name == "id") {
      items.Kids.push_back(Make(TKind::Binary, TType::Int, "+",
                                {Make(TKind::Column, TType::Int, alias + ".id"),
                                 Make(TKind::Literal, TType::Int, std::to_string(table.NextId))}));
    } else {
      items.Kids.push_back(Chance(10) ? Make(TKind::Literal, column.Type,
                                             std::string("CAST(NULL AS ") +
                                                 (column.Type == TType::Int    ? "INTEGER"
                                                  : column.Type == TType::Real ? "DOUBLE PRECISION"
                                                                               : "VARCHAR(16)") +
                                                 ")")
                                      : ColumnOf(column.Type, scope, false));
    }
  }
  table.NextId += largest + 1;
  select.Kids[0] = items;
  select.Kids[2] = OptionalOrEmpty(Chance(70), Condition(scope, 1));
  select.Kids[3] = Make(TKind::List, TType::None, "");
  return Make(TKind::Insert, TType::None, table.Name, {names, select});
}

namespace {

bool ReadsTable(const TNode& aNode, const std::string& aTable) {
  if (aNode.Kind == TKind::Table && aNode.Text.compare(0, aTable.size() + 1, aTable + " ") == 0) return true;
  for (const TNode& kid : aNode.Kids)
    if (ReadsTable(kid, aTable)) return true;
  return false;
}

// Whether an IN subquery in aNode reads aTable: SQLite probes such a
// subquery's index while the change runs and sees the rows it already
// changed (see README.md).
bool InQueryReads(const TNode& aNode, const std::string& aTable) {
  if (aNode.Kind == TKind::InQuery && ReadsTable(aNode.Kids[1], aTable)) return true;
  for (const TNode& kid : aNode.Kids)
    if (InQueryReads(kid, aTable)) return true;
  return false;
}

}  // namespace

TNode TGenerator::ChangeCondition(const TScope& aScope, const std::string& aTable) {
  for (;;) {
    TNode condition = Condition(aScope, 0);
    if (!InQueryReads(condition, aTable)) return condition;
  }
}

TNode TGenerator::Update() {
  const TTable& table = FTables[static_cast<size_t>(Pick(static_cast<int>(FTables.size())))];
  TScope scope;
  for (const TColumn& column : table.Columns) scope.Columns.emplace_back(table.Name, column);
  TNode assignments = Make(TKind::List, TType::None, "");
  const int count = 1 + Pick(2);
  for (int i = 0; i < count; ++i) {
    const TColumn& column = table.Columns[1 + static_cast<size_t>(Pick(static_cast<int>(table.Columns.size()) - 1))];
    bool again = false;
    for (const TNode& done : assignments.Kids) again = again || done.Kids[0].Text == column.Name;
    if (again) continue;
    // Shallow values: repeated updates must not drift towards the
    // integer limits.
    TScope values = scope;
    values.Depth = 2;  // no subqueries: a sum set again and again grows fast
    TNode value = Chance(30) ? Literal(column.Type) : Value(column.Type, values, 2);
    if (value.Kind == TKind::Binary && value.Text == "*") {
      TNode kid = std::move(value.Kids[0]);
      value = std::move(kid);
    }
    if (column.Type == TType::Int && value.Type == TType::Real) value = Literal(TType::Int);
    assignments.Kids.push_back(
        Make(TKind::Binary, TType::None, "=", {Make(TKind::Column, column.Type, column.Name), value}));
  }
  return Make(TKind::Update, TType::None, table.Name, {assignments, OptionalOrEmpty(Chance(90), ChangeCondition(scope, table.Name))});
}

TNode TGenerator::Delete() {
  const TTable& table = FTables[static_cast<size_t>(Pick(static_cast<int>(FTables.size())))];
  TScope scope;
  for (const TColumn& column : table.Columns) scope.Columns.emplace_back(table.Name, column);
  return Make(TKind::Delete, TType::None, table.Name, {OptionalOrEmpty(!Chance(3), ChangeCondition(scope, table.Name))});
}

TNode TGenerator::NextInTransaction(bool aWithUpdateDelete) {
  if (FTransactionLeft == 0) {
    FTransactionLeft = -1;
    return Make(TKind::Transaction, TType::None, Chance(50) ? "COMMIT" : "ROLLBACK");
  }
  --FTransactionLeft;
  // Only changes that succeed on both: a failing statement ends the
  // engine's explicit transaction (see README.md), SQLite's goes on.
  const int choice = Pick(aWithUpdateDelete ? 3 : 1);
  if (choice == 1) return Update();
  if (choice == 2) return Delete();
  TNode insert = Insert(false);
  return insert;
}

TNode TGenerator::Next(bool aWithUpdateDelete) {
  if (FTransactionLeft >= 0) return NextInTransaction(aWithUpdateDelete);
  if (FOptions.Transactions && Chance(3)) {
    FTransactionLeft = 1 + Pick(4);
    return Make(TKind::Transaction, TType::None, "START");
  }
  const int choice = Pick(100);
  if (choice < 12) return Insert();
  if (choice < 16) {
    // Keys of copied rows grow by the largest key each time: past a
    // million they would soon leave the engine's 32-bit INTEGER, which
    // SQLite's integers never do.
    int64_t largest = 0;
    for (const TTable& table : FTables) largest = std::max(largest, table.NextId);
    return largest < 1000000 ? InsertSelect() : Insert();
  }
  if (aWithUpdateDelete && choice < 25) return Update();
  if (aWithUpdateDelete && choice < 32) return Delete();
  return Query();
}

}  // namespace zdsqldiff
