// The differential test's generator; see zdSqlDiffGen.h.
#include "tests/sqldiff/zdSqlDiffGen.h"

namespace zdsqldiff {

namespace {

// Texts are drawn from a few letters of both cases and the two LIKE
// wildcards, so that equal texts, case and wildcards meet often. No
// blanks: the engine's text literals are fixed-length texts that compare
// without their trailing blanks.
constexpr const char kLetters[] = "abcAB%_";
// Characters outside the Basic Multilingual Plane, two UTF-16 units each,
// without letter case (SQLite's UPPER and LOWER map ASCII only): a musical
// symbol and two emoji, as UTF-8.
constexpr const char* kWideLetters[] = {"\xF0\x9D\x84\x9E", "\xF0\x9F\x98\x80", "\xF0\x9F\x8C\x8D"};
constexpr int kMaxDepth = 3;

const char* TypeName(TType aType) {
  switch (aType) {
    case TType::Int:
      return "INTEGER";
    case TType::Real:
      return "DOUBLE PRECISION";
    default:
      return "VARCHAR(16)";
  }
}

TNode Make(TKind aKind, TType aType, std::string aText, std::vector<TNode> aKids = {}) {
  TNode node;
  node.Kind = aKind;
  node.Type = aType;
  node.Text = std::move(aText);
  node.Kids = std::move(aKids);
  return node;
}

TNode Optional(TNode aNode) {
  aNode.Optional = true;
  return aNode;
}

bool IsNumber(TType aType) { return aType == TType::Int || aType == TType::Real; }

}  // namespace

// Subqueries in subqueries now and then only: they multiply the time a
// query takes.
bool TGenerator::MayNest(const TScope& aScope) {
  return !aScope.NoSubqueries && (aScope.Depth < 1 || (aScope.Depth < 2 && Chance(15)));
}

TGenerator::TGenerator(uint64_t aSeed, TGeneratorOptions aOptions) : FRandom(aSeed), FOptions(aOptions) {}

std::string TGenerator::Alias() { return "x" + std::to_string(FAliases++); }

std::vector<TNode> TGenerator::Schema() {
  std::vector<TNode> statements;
  // Half the schemas keep to ASCII texts in VARCHAR columns.
  FWide = FOptions.WideTexts && Chance(50);
  const int tables = 2 + Pick(2);
  for (int t = 0; t < tables; ++t) {
    TTable table;
    table.Name = "T" + std::to_string(t);
    table.Columns.push_back({"id", TType::Int});
    const int columns = 2 + Pick(3);
    for (int c = 1; c <= columns; ++c) {
      const TType type = c == 1 ? TType::Int : static_cast<TType>(1 + Pick(3));
      // Texts outside the Basic Multilingual Plane need the national type
      // (a VARCHAR's code page refuses them).
      table.Columns.push_back({"c" + std::to_string(c), type, type == TType::Text && FWide});
    }
    // INT, not INTEGER: SQLite would make an INTEGER key its row number,
    // which numbers a NULL key instead of refusing it.
    std::string text = "CREATE TABLE " + table.Name + " (id INT NOT NULL PRIMARY KEY";
    for (size_t c = 1; c < table.Columns.size(); ++c) {
      text += ", " + table.Columns[c].Name + " " + (table.Columns[c].Wide ? "NVARCHAR(16)" : TypeName(table.Columns[c].Type));
    }
    statements.push_back(Make(TKind::Raw, TType::None, text + ")"));
    const int indexes = Pick(4);
    for (int i = 0; i < indexes; ++i) {
      std::string on = table.Columns[1 + Pick(static_cast<int>(table.Columns.size()) - 1)].Name;
      if (Chance(30)) on += ", " + table.Columns[1 + Pick(static_cast<int>(table.Columns.size()) - 1)].Name;
      if (on.find(',') != std::string::npos && on.substr(0, on.find(',')) == on.substr(on.find(',') + 2)) {
        on = on.substr(0, on.find(','));
      }
      statements.push_back(
          Make(TKind::Raw, TType::None,
               "CREATE INDEX " + table.Name + "_i" + std::to_string(i) + " ON " + table.Name + " (" + on + ")"));
    }
    FTables.push_back(table);
  }
  return statements;
}

bool IsRealValue(const TNode& aNode) {
  const auto any = [&]() {
    for (const TNode& kid : aNode.Kids) {
      if (IsRealValue(kid)) return true;
    }
    return false;
  };
  switch (aNode.Kind) {
    case TKind::Literal:
      return aNode.Type == TType::Real && aNode.Text.find('.') != std::string::npos;
    case TKind::Column:
      return aNode.Type == TType::Real;
    case TKind::Binary:
    case TKind::Unary:
    case TKind::Function:
    case TKind::Coalesce:
      return aNode.Type != TType::Bool && any();
    case TKind::Case:
      return IsRealValue(aNode.Kids[1]) || IsRealValue(aNode.Kids[2]);
    case TKind::Aggregate:
      return aNode.Text == "AVG" || (!aNode.Kids.empty() && aNode.Text != "COUNT" && IsRealValue(aNode.Kids[0]));
    case TKind::Subquery:
      return IsRealValue(aNode.Kids[0].Kids[0].Kids[0]);
    default:
      return false;
  }
}

bool HasMixedBranches(const TNode& aNode) {
  if (aNode.Kind == TKind::Subquery) return false;  // its aggregate gives its own value
  if (aNode.Kind == TKind::Case && aNode.Kids[2].Kind != TKind::Empty &&
      IsRealValue(aNode.Kids[1]) != IsRealValue(aNode.Kids[2]))
    return true;
  if (aNode.Kind == TKind::Coalesce) {
    for (const TNode& kid : aNode.Kids) {
      if (IsRealValue(kid) != IsRealValue(aNode.Kids[0])) return true;
    }
  }
  for (const TNode& kid : aNode.Kids) {
    if (HasMixedBranches(kid)) return true;
  }
  return false;
}

namespace {

bool HasLeftJoin(const TNode& aNode) {
  if (aNode.Kind != TKind::Join) return false;
  return aNode.Text.compare(0, 4, "LEFT") == 0 || HasLeftJoin(aNode.Kids[0]) || HasLeftJoin(aNode.Kids[1]);
}

// Whether a FROM item before a comma holds a LEFT JOIN (see README.md: SQLite
// 3.40 keeps other rows under ORDER BY ... LIMIT there).
bool LeftJoinBeforeComma(const TNode& aNode) {
  if (aNode.Kind != TKind::Join) return false;
  if (aNode.Text == "," && HasLeftJoin(aNode.Kids[0])) return true;
  return LeftJoinBeforeComma(aNode.Kids[0]);
}

}  // namespace

bool Admissible(const TNode& aNode) {
  if (aNode.Kind == TKind::Aggregate && aNode.Text == "AVG" && !IsRealValue(aNode.Kids[0])) return false;
  if (aNode.Kind == TKind::Aggregate && !aNode.Kids.empty() && HasMixedBranches(aNode.Kids[0])) return false;
  if (aNode.Kind == TKind::Like && aNode.Kids[0].Kind == TKind::Function) return false;
  // TOP keeps the same rows on both sides only under an ORDER BY over
  // every column of the select list: shrinking must not lose it.
  if (aNode.Kind == TKind::Select && !aNode.Text.empty()) {
    const TNode& order = aNode.Kids[5];
    const size_t items = aNode.Kids[0].Kids.size();
    if (order.Kind != TKind::List || order.Kids.size() != items) return false;
    if (LeftJoinBeforeComma(aNode.Kids[1])) return false;
    for (const TNode& item : order.Kids)
      if (item.Num < 1 || static_cast<size_t>(item.Num) > items) return false;
  }
  for (const TNode& kid : aNode.Kids) {
    if (!Admissible(kid)) return false;
  }
  return true;
}

TNode TGenerator::Literal(TType aType) {
  switch (aType) {
    case TType::Int:
      return Make(TKind::Literal, aType, std::to_string(Pick(16) - 3));
    case TType::Real: {
      // Quarters: sums and products of them stay exact in binary floating
      // point, so both engines reach the same value whatever the order.
      const int quarters = Pick(60) - 20;
      std::string text = std::to_string(quarters / 4) + "." + std::to_string((std::abs(quarters) % 4) * 25);
      if (quarters < 0 && quarters > -4) text = "-" + text;
      return Make(TKind::Literal, aType, text);
    }
    case TType::Text: {
      std::string text;
      bool wide = false;
      const int length = Pick(4);
      for (int i = 0; i < length; ++i) {
        if (FWide && Chance(20)) {
          text += kWideLetters[Pick(3)];
          wide = true;
        } else {
          text += kLetters[Pick(sizeof(kLetters) - 1)];
        }
      }
      // A plain literal is an 8-bit text in the engine: one with such
      // characters is written national (N'...'; the prefix is the engine's
      // alone).
      return Make(TKind::Literal, aType, (wide ? "N'" : "'") + text + "'");
    }
    default:
      return Make(TKind::Binary, TType::Bool, "=", {Literal(TType::Int), Literal(TType::Int)});
  }
}

TNode TGenerator::ColumnOf(TType aType, const TScope& aScope, bool aAnyType) {
  std::vector<size_t> fitting;
  for (size_t i = 0; i < aScope.Columns.size(); ++i) {
    const TType type = aScope.Columns[i].second.Type;
    if (aAnyType || type == aType || (aType == TType::Real && type == TType::Int)) fitting.push_back(i);
  }
  if (fitting.empty()) return Literal(aType == TType::None ? TType::Int : aType);
  const auto& [alias, column] = aScope.Columns[fitting[static_cast<size_t>(Pick(static_cast<int>(fitting.size())))]];
  return Make(TKind::Column, column.Type, alias.empty() ? column.Name : alias + "." + column.Name);
}

TNode TGenerator::Leaf(TType aType, const TScope& aScope) {
  // The engine takes a bare NULL only where its type is known: a typed one.
  if (Chance(4)) return Make(TKind::Literal, aType, std::string("CAST(NULL AS ") + TypeName(aType) + ")");
  if (Chance(70)) return ColumnOf(aType, aScope, false);
  return Literal(aType);
}

TNode TGenerator::AggregateOf(TType aType, const TScope& aScope, int aDepth) {
  TScope inner = aScope;
  inner.Columns = aScope.AggColumns;
  inner.Aggregates = false;
  const auto argument = [&](TType aArgType) { return Value(aArgType, inner, aDepth + 1); };
  TNode node = Make(TKind::Aggregate, aType, "");
  switch (aType) {
    case TType::Int: {
      const int choice = Pick(5);
      static const char* const names[] = {"COUNT", "COUNT", "SUM", "MIN", "MAX"};
      node.Text = names[choice];
      if (choice == 0) return node;  // COUNT(*)
      node.Kids.push_back(argument(choice == 1 ? static_cast<TType>(1 + Pick(3)) : TType::Int));
      break;
    }
    case TType::Real: {
      static const char* const names[] = {"SUM", "MIN", "MAX", "AVG"};
      node.Text = names[Pick(4)];
      // The engine computes an aggregate of a CASE or COALESCE with
      // integer and floating branches in floating point, SQLite as the
      // values come: such an argument becomes a plain leaf.
      node.Kids.push_back(argument(TType::Real));
      if (HasMixedBranches(node.Kids[0])) node.Kids[0] = Leaf(TType::Real, inner);
      // The engine's AVG of integers is an integer: only AVG of reals.
      if (node.Text == "AVG" && !IsRealValue(node.Kids[0])) node.Text = "SUM";
      break;
    }
    default:
      node.Text = Chance(50) ? "MIN" : "MAX";
      node.Kids.push_back(argument(TType::Text));
      break;
  }
  if (Chance(15)) node.Num = 1;
  return node;
}

TNode TGenerator::SubqueryOf(TType aType, const TScope& aScope) {
  // One row always: an aggregate without GROUP BY.
  TScope inner;
  inner.Depth = aScope.Depth + 1;
  TNode from = TableSource(inner, 0);
  inner.AggColumns = inner.Columns;
  TScope conditionScope = inner;
  if (!aScope.Uncorrelated) {
    for (const auto& outer : aScope.Columns) conditionScope.Columns.push_back(outer);
  }
  inner.Columns.clear();
  inner.Aggregates = true;
  TNode select = Make(TKind::Select, aType, "");
  // The aggregate is what makes the subquery give one row: kept.
  TNode aggregate = AggregateOf(aType, inner, 1);
  aggregate.Keep = true;
  select.Kids.push_back(Make(TKind::List, TType::None, "", {aggregate}));
  select.Kids.push_back(from);
  select.Kids.push_back(Optional(Chance(80) ? Condition(conditionScope, 1) : TNode{}));
  for (int i = 0; i < 3; ++i) select.Kids.push_back(TNode{});
  return Make(TKind::Subquery, aType, "", {select});
}

TNode TGenerator::Value(TType aType, const TScope& aScope, int aDepth) {
  if (aType == TType::Bool) return Condition(aScope, aDepth);
  if (aDepth >= kMaxDepth) return Leaf(aType, aScope);
  const int choice = Pick(100);
  if (aScope.Aggregates && choice < 25) return AggregateOf(aType, aScope, aDepth);
  if (choice < 45) return Leaf(aType, aScope);
  if (choice < 49 && MayNest(aScope)) return SubqueryOf(aType, aScope);
  if (choice < 58) {
    TNode otherwise = Chance(80) ? Value(aType, aScope, aDepth + 1) : TNode{};
    return Make(TKind::Case, aType, "",
                {Condition(aScope, aDepth + 1), Value(aType, aScope, aDepth + 1), Optional(otherwise)});
  }
  if (choice < 64)
    return Make(TKind::Coalesce, aType, "", {Value(aType, aScope, aDepth + 1), Value(aType, aScope, aDepth + 1)});
  if (aType == TType::Text) {
    if (choice < 76)
      return Make(TKind::Function, aType, Chance(50) ? "UPPER" : "LOWER", {Value(aType, aScope, aDepth + 1)});
    return Make(TKind::Substring, aType, "",
                {Value(aType, aScope, aDepth + 1), Make(TKind::Literal, TType::Int, std::to_string(1 + Pick(3))),
                 Make(TKind::Literal, TType::Int, std::to_string(Pick(4)))});
  }
  if (choice < 68) return Make(TKind::Unary, aType, "-", {Value(aType, aScope, aDepth + 1)});
  if (choice < 72) return Make(TKind::Function, aType, "ABS", {Value(aType, aScope, aDepth + 1)});
  if (choice < 76 && aType == TType::Int) {
    if (Chance(40))
      return Make(TKind::Position, aType, "", {Value(TType::Text, aScope, aDepth + 1), Value(TType::Text, aScope, aDepth + 1)});
    return Make(TKind::Function, aType, "CHAR_LENGTH", {Value(TType::Text, aScope, aDepth + 1)});
  }
  if (choice < 78) {
    // Division by a constant that is never zero; quarters halved stay exact.
    static const char* const divisors[] = {"2", "4", "-2", "3"};
    return Make(TKind::Binary, aType, "/",
                {Value(aType, aScope, aDepth + 1),
                 Make(TKind::Literal, TType::Int, divisors[Pick(aType == TType::Int ? 4 : 3)])});
  }
  if (choice < 84) {
    // Products by a small constant only: the values stay far from the
    // integer limits, where the two engines part on purpose.
    TNode factor = Make(TKind::Literal, TType::Int, std::to_string(Pick(7) - 3));
    return Make(TKind::Binary, aType, "*", {Value(aType, aScope, aDepth + 1), factor});
  }
  TType left = aType;
  TType right = aType;
  if (aType == TType::Real && Chance(40)) (Chance(50) ? left : right) = TType::Int;
  return Make(TKind::Binary, aType, Chance(50) ? "+" : "-",
              {Value(left, aScope, aDepth + 1), Value(right, aScope, aDepth + 1)});
}

TNode TGenerator::Comparison(const TScope& aScope, int aDepth) {
  static const char* const operators[] = {"=", "<>", "<", "<=", ">", ">="};
  TNode left =
      Chance(70) ? ColumnOf(TType::None, aScope, true) : Value(static_cast<TType>(1 + Pick(3)), aScope, aDepth + 1);
  TType type = left.Type;
  if (!IsNumber(type) && type != TType::Text) type = TType::Int;
  TType otherType = type;
  if (IsNumber(type)) otherType = Chance(70) ? type : (type == TType::Int ? TType::Real : TType::Int);
  return Make(TKind::Binary, TType::Bool, operators[Pick(6)], {left, Value(otherType, aScope, aDepth + 1)});
}

TNode TGenerator::Condition(const TScope& aScope, int aDepth) {
  if (aDepth >= kMaxDepth) return Comparison(aScope, aDepth);
  const int choice = Pick(100);
  const TType type = static_cast<TType>(1 + Pick(3));
  const std::string negated = Chance(25) ? "NOT" : "";
  if (choice < 30) return Comparison(aScope, aDepth);
  if (choice < 45)
    return Make(TKind::Binary, TType::Bool, "AND", {Condition(aScope, aDepth + 1), Condition(aScope, aDepth + 1)});
  if (choice < 55)
    return Make(TKind::Binary, TType::Bool, "OR", {Condition(aScope, aDepth + 1), Condition(aScope, aDepth + 1)});
  if (choice < 61) {
    // NOT over one predicate only: the engine reads a parenthesised AND,
    // OR or NOT as a value, Unknown turned False, before negating it.
    TNode operand = Condition(aScope, aDepth + 1);
    const auto positiveOnly = [](const TNode& aNode) {
      return aNode.Kind == TKind::InList || aNode.Kind == TKind::InQuery || aNode.Kind == TKind::Between;
    };
    while (operand.Kind == TKind::Unary || positiveOnly(operand) || operand.Kind == TKind::Junction ||
           (operand.Kind == TKind::Binary && operand.Kids[0].Type == TType::Bool)) {
      if (positiveOnly(operand)) {
        operand = Comparison(aScope, aDepth + 1);
        break;
      }
      TNode kid = std::move(operand.Kids[0]);  // not from itself: it frees its kids first
      operand = std::move(kid);
    }
    return Make(TKind::Unary, TType::Bool, "NOT", {operand});
  }
  if (choice < 68) {
    return Make(TKind::IsNull, TType::Bool, Chance(50) ? "IS NULL" : "IS NOT NULL", {Value(type, aScope, aDepth + 1)});
  }
  if (choice < 75) {
    // BETWEEN with a NULL bound is NULL in the engine (False by the usual
    // rule when the other bound already fails): positive and not negated.
    return Make(TKind::Between, TType::Bool, "",
                {Value(type, aScope, aDepth + 1), Value(type, aScope, aDepth + 1), Value(type, aScope, aDepth + 1)});
  }
  if (choice < 82) {
    // IN only positive (see InQuery below).
    TNode in = Make(TKind::InList, TType::Bool, "", {Value(type, aScope, aDepth + 1)});
    const int items = 1 + Pick(4);
    for (int i = 0; i < items; ++i) in.Kids.push_back(Chance(70) ? Literal(type) : Leaf(type, aScope));
    return in;
  }
  if (choice < 89) {
    TNode pattern = Literal(TType::Text);
    // An empty text never matches "%%" in the engine: no two % side by side.
    for (size_t at = pattern.Text.find("%%"); at != std::string::npos; at = pattern.Text.find("%%"))
      pattern.Text.erase(at, 1);
    // UPPER(x) LIKE p is x LIKE p IGNORE CASE in the engine: no case
    // function right under LIKE.
    TNode value = Value(TType::Text, aScope, aDepth + 1);
    while (value.Kind == TKind::Function) {
      TNode kid = std::move(value.Kids[0]);
      value = std::move(kid);
    }
    return Make(TKind::Like, TType::Bool, negated, {value, pattern});
  }
  if (!MayNest(aScope)) return Comparison(aScope, aDepth);
  TNode query = SelectOf({type}, aScope, false);
  // The engine's IN skips NULL members and answers NULL for a NULL value
  // even against no members: only a positive IN, never negated, is read
  // alike (WHERE, HAVING and CASE act on True alone).
  if (choice < 95) return Make(TKind::InQuery, TType::Bool, "", {Value(type, aScope, aDepth + 1), query});
  return Make(TKind::Exists, TType::Bool, negated, {query});
}

TNode TGenerator::TableSource(TScope& aScope, int aDepth) {
  const auto add = [&](const TTable& aTable, const std::string& aAlias) {
    for (const TColumn& column : aTable.Columns) aScope.Columns.emplace_back(aAlias, column);
  };
  const TTable& first = FTables[static_cast<size_t>(Pick(static_cast<int>(FTables.size())))];
  std::string alias = Alias();
  TNode source = Make(TKind::Table, TType::None, first.Name + " " + alias);
  add(first, alias);
  size_t itemStart = 0;  // the first column of the current FROM item
  const int joins = aScope.Depth > 0 ? (Chance(85) ? 0 : 1) : (Chance(50) ? 0 : (Chance(80) ? 1 : 2));
  for (int j = 0; j < joins; ++j) {
    static const char* const words[] = {"JOIN",       "INNER JOIN",      "LEFT JOIN", "LEFT OUTER JOIN",
                                        "RIGHT JOIN", "FULL OUTER JOIN", ","};
    // RIGHT and FULL joins only first: SQLite 3.40 loses the rows of one
    // whose left side is a join with a constant false condition.
    const char* word = words[j == 0 ? Pick(7) : (Pick(2) == 0 ? Pick(4) : 6)];
    const TTable& next = FTables[static_cast<size_t>(Pick(static_cast<int>(FTables.size())))];
    alias = Alias();
    // A join's ON names the tables of its own FROM item only: the engine
    // does not see the items before a comma from there.
    if (std::string(word) == ",") itemStart = aScope.Columns.size();
    TScope before = aScope;
    before.Columns.erase(before.Columns.begin(), before.Columns.begin() + static_cast<std::ptrdiff_t>(itemStart));
    add(next, alias);
    TScope on = aScope;
    on.Columns.erase(on.Columns.begin(), on.Columns.begin() + static_cast<std::ptrdiff_t>(itemStart));
    TNode join =
        Make(TKind::Join, TType::None, word, {source, Make(TKind::Table, TType::None, next.Name + " " + alias)});
    if (std::string(word) != ",") {
      // Mostly an equality between the new table and one before it.
      TNode condition;
      if (Chance(75)) {
        const TColumn& column = next.Columns[static_cast<size_t>(Pick(static_cast<int>(next.Columns.size())))];
        condition =
            Make(TKind::Binary, TType::Bool, "=",
                 {Make(TKind::Column, column.Type, alias + "." + column.Name), ColumnOf(column.Type, before, false)});
        if (Chance(30)) {
          condition = Make(TKind::Binary, TType::Bool, "AND", {condition, Condition(on, aDepth + 2)});
        }
      } else {
        condition = Condition(on, aDepth + 1);
      }
      join.Kids.push_back(condition);
    }
    source = join;
  }
  return source;
}

}  // namespace zdsqldiff
