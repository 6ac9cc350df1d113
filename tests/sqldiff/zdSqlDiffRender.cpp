// Rendering of the differential test's statement trees; see zdSqlDiffGen.h.
#include "tests/sqldiff/zdSqlDiffGen.h"

namespace zdsqldiff {

namespace {

// Empty nodes are passed over together with their comma: the kids a, Empty, b give "a, b". aFrom
// lets an InList leave out the value it tests.
std::string Joined(const std::vector<TNode>& aNodes, TDialect aDialect, size_t aFrom = 0) {
  std::string text;
  for (size_t i = aFrom; i < aNodes.size(); ++i) {
    if (aNodes[i].Kind == TKind::Empty) continue;
    if (!text.empty()) text += ", ";
    text += Render(aNodes[i], aDialect);
  }
  return text;
}

// Any text in the node means NOT. The blanks on both sides are part of the result, so callers add
// none before the keyword.
std::string Negated(const TNode& aNode) { return aNode.Text.empty() ? " " : " NOT "; }

// The few built-ins that the two engines spell differently.
std::string FunctionName(const std::string& aName, TDialect aDialect) {
  // The engine counts UTF-16 code units: a function of the SQLite side
  // does too (SQLite's LENGTH counts characters).
  if (aDialect == TDialect::Sqlite && aName == "CHAR_LENGTH") return "zd_utf16_units";
  return aName;
}

// Brings its own leading blank, so callers can append it directly whether or not the clause
// exists.
std::string Clause(const char* aWords, const TNode& aNode, TDialect aDialect) {
  if (aNode.Kind == TKind::Empty) return "";
  // A list whose items have all been shrunk away would leave the bare keywords, such as a GROUP BY
  // with nothing after it.
  if (aNode.Kind == TKind::List && Joined(aNode.Kids, aDialect).empty()) return "";
  return std::string(" ") + aWords + " " + Render(aNode, aDialect);
}

// The node's Text holds the row limit. The engine takes it as TOP ahead of the items, SQLite as
// LIMIT at the very end, so the two branches sit at opposite ends of this function.
std::string RenderSelect(const TNode& aNode, TDialect aDialect) {
  std::string text = aNode.Num != 0 ? "SELECT DISTINCT " : "SELECT ";
  // Rendered before TOP is written, because the guard below has to look at how the items begin.
  std::string items = Render(aNode.Kids[0], aDialect);
  if (!aNode.Text.empty() && aDialect == TDialect::Engine) {
    // TOP takes a value expression: a first item that begins with a minus
    // sign would continue it (TOP 2 -2 is TOP 0).
    text += "TOP " + aNode.Text + " ";
    if (items.starts_with("-")) {
      // Looks for the item that Joined puts first, passing over Empty ones in the same way.
      const TNode* first = &aNode.Kids[0];
      if (first->Kind == TKind::List) {
        for (const TNode& kid : first->Kids) {
          if (kid.Kind == TKind::Empty) continue;
          first = &kid;
          break;
        }
      }
      const std::string head = Render(*first, aDialect);
      // head is exactly the beginning of items, so the rest can be cut off by its length: the
      // items "-2, t.id" become "(-2), t.id".
      items = "(" + head + ")" + items.substr(head.size());
    }
  }
  text += items;
  text += " FROM " + Render(aNode.Kids[1], aDialect);
  text += Clause("WHERE", aNode.Kids[2], aDialect);
  text += Clause("GROUP BY", aNode.Kids[3], aDialect);
  text += Clause("HAVING", aNode.Kids[4], aDialect);
  text += Clause("ORDER BY", aNode.Kids[5], aDialect);
  if (!aNode.Text.empty() && aDialect == TDialect::Sqlite) text += " LIMIT " + aNode.Text;
  return text;
}

// Kid 0 is the column list. Kid 1 is either a List of rows, written as VALUES, or another node,
// normally a query, which follows the column list directly.
std::string RenderInsert(const TNode& aNode, TDialect aDialect) {
  std::string text = "INSERT INTO " + aNode.Text + " (" + Render(aNode.Kids[0], aDialect) + ") ";
  if (aNode.Kids[1].Kind != TKind::List) return text + Render(aNode.Kids[1], aDialect);
  text += "VALUES ";
  bool first = true;
  for (const TNode& row : aNode.Kids[1].Kids) {
    if (!first) text += ", ";
    first = false;
    // A row is itself a List, which renders as its values without parentheses, so they are added
    // here.
    text += "(" + Render(row, aDialect) + ")";
  }
  return text;
}

std::string RenderStatement(const TNode& aNode, TDialect aDialect) {
  switch (aNode.Kind) {
    case TKind::Insert:
      return RenderInsert(aNode, aDialect);
    case TKind::Update:
      return "UPDATE " + aNode.Text + " SET " + Render(aNode.Kids[0], aDialect) +
             Clause("WHERE", aNode.Kids[1], aDialect);
    case TKind::Delete:
      return "DELETE FROM " + aNode.Text + Clause("WHERE", aNode.Kids[0], aDialect);
    case TKind::Transaction:
      // Only the start of a transaction is spelled differently; any other transaction text goes to
      // both engines unchanged.
      if (aNode.Text == "START") return aDialect == TDialect::Sqlite ? "BEGIN" : "START TRANSACTION";
      return aNode.Text;
    // Raw statements end here and are passed on word for word. So does any kind that neither
    // Render nor RenderQuery handles.
    default:
      return aNode.Text;
  }
}

std::string RenderQuery(const TNode& aNode, TDialect aDialect) {
  switch (aNode.Kind) {
    case TKind::Select:
      return RenderSelect(aNode, aDialect);
    case TKind::SetOp:
      // The two sides are written without parentheses, and the ORDER BY after them belongs to the
      // combined result, not to the second side.
      return Render(aNode.Kids[0], aDialect) + " " + aNode.Text + " " + Render(aNode.Kids[1], aDialect) +
             Clause("ORDER BY", aNode.Kids[2], aDialect);
    case TKind::Table:
      return aNode.Text;
    case TKind::Join:
      // A comma join has no ON clause, so kid 2 is not read.
      if (aNode.Text == ",") return Render(aNode.Kids[0], aDialect) + ", " + Render(aNode.Kids[1], aDialect);
      return Render(aNode.Kids[0], aDialect) + " " + aNode.Text + " " + Render(aNode.Kids[1], aDialect) + " ON " +
             Render(aNode.Kids[2], aDialect);
    case TKind::OrderItem: {
      // The engine puts NULLs first in either direction unless told.
      std::string text = std::to_string(aNode.Num) + (aNode.Text.empty() ? "" : " " + aNode.Text);
      // SQLite puts NULLs first only when ascending, so a descending item must say so. Num 2 with
      // the text "DESC" gives "2 DESC" for the engine and "2 DESC NULLS FIRST" for SQLite.
      if (aDialect == TDialect::Sqlite && aNode.Text.find("NULLS") == std::string::npos) text += " NULLS FIRST";
      return text;
    }
    default:
      return RenderStatement(aNode, aDialect);
  }
}

}  // namespace

// Turns one tree into either dialect. Expressions are handled here, the parts of a query in
// RenderQuery and the remaining kinds in RenderStatement, and all three call back into this
// function for their kids. Operators are always put in parentheses, so the result does not hang on
// the two engines ranking them alike.
std::string Render(const TNode& aNode, TDialect aDialect) {
  const auto kid = [&](size_t i) { return Render(aNode.Kids[i], aDialect); };
  switch (aNode.Kind) {
    case TKind::Empty:
      return "";
    case TKind::Literal:
      // The national prefix is dropped for SQLite, which has no such literal: N'ab' becomes 'ab'.
      if (aDialect == TDialect::Sqlite && aNode.Text.starts_with("N'")) return aNode.Text.substr(1);
      return aNode.Text;
    case TKind::Column:
      return aNode.Text;
    case TKind::Unary:
      return "(" + aNode.Text + (aNode.Text == "-" ? "" : " ") + kid(0) + ")";
    case TKind::Binary:
      return "(" + kid(0) + " " + aNode.Text + " " + kid(1) + ")";
    case TKind::Junction: {
      std::string text = "(";
      // Takes any number of operands under one operator: three kids with AND give "(a AND b AND
      // c)". Candidates relies on this when it removes one of them.
      for (size_t i = 0; i < aNode.Kids.size(); ++i) text += (i == 0 ? "" : " " + aNode.Text + " ") + kid(i);
      return text + ")";
    }
    // The kids are the text sought and the text searched, in that order. INSTR wants them the
    // other way round, so they are swapped for SQLite.
    case TKind::Position:
      // The engine's POSITION gives 0 for a NULL operand, SQLite's INSTR NULL.
      if (aDialect == TDialect::Sqlite) return "COALESCE(INSTR(" + kid(1) + ", " + kid(0) + "), 0)";
      return "POSITION(" + kid(0) + " IN " + kid(1) + ")";
    case TKind::IsNull:
      return "(" + kid(0) + " " + aNode.Text + ")";
    case TKind::Between:
      return "(" + kid(0) + Negated(aNode) + "BETWEEN " + kid(1) + " AND " + kid(2) + ")";
    case TKind::InList:
      // Kid 0 is the tested value, so the items are joined from kid 1 on.
      return "(" + kid(0) + Negated(aNode) + "IN (" + Joined(aNode.Kids, aDialect, 1) + "))";
    case TKind::InQuery:
      return "(" + kid(0) + Negated(aNode) + "IN (" + kid(1) + "))";
    case TKind::Exists:
      // NOT stands inside the outer parentheses. Either beginning opens exactly one, which the end
      // closes after the one around the query.
      return std::string(aNode.Text.empty() ? "(" : "(NOT ") + "EXISTS (" + kid(0) + "))";
    case TKind::Like:
      return "(" + kid(0) + Negated(aNode) + "LIKE " + kid(1) + ")";
    case TKind::Case:
      // All three kids must exist; an Empty third one leaves ELSE out, and SQL then yields NULL
      // when the condition is not true.
      return "CASE WHEN " + kid(0) + " THEN " + kid(1) + (aNode.Kids[2].Kind == TKind::Empty ? "" : " ELSE " + kid(2)) +
             " END";
    case TKind::Coalesce:
      return "COALESCE(" + Joined(aNode.Kids, aDialect) + ")";
    case TKind::Function:
      return FunctionName(aNode.Text, aDialect) + "(" + Joined(aNode.Kids, aDialect) + ")";
    case TKind::Substring:
      if (aDialect == TDialect::Sqlite) return "substr(" + kid(0) + ", " + kid(1) + ", " + kid(2) + ")";
      return "SUBSTRING(" + kid(0) + " FROM " + kid(1) + " FOR " + kid(2) + ")";
    case TKind::Cast:
      return "CAST(" + kid(0) + " AS " + aNode.Text + ")";
    case TKind::Aggregate:
      // No kids at all means the form over whole rows, such as COUNT(*).
      if (aNode.Kids.empty()) return aNode.Text + "(*)";
      return aNode.Text + (aNode.Num != 0 ? "(DISTINCT " : "(") + kid(0) + ")";
    case TKind::Subquery:
      return "(" + kid(0) + ")";
    case TKind::List:
      return Joined(aNode.Kids, aDialect);
    default:
      return RenderQuery(aNode, aDialect);
  }
}

// Tells Compare which order the query itself fixes, as column numbers and directions in two lists
// of equal length. Both lists stay empty without an ORDER BY.
TOrder OrderOf(const TNode& aQuery) {
  TOrder order;
  const TNode* items = nullptr;
  // The kid numbers must match the places where RenderSelect and RenderQuery write ORDER BY: 5 in
  // a Select and 2 in a SetOp.
  if (aQuery.Kind == TKind::Select) items = &aQuery.Kids[5];
  if (aQuery.Kind == TKind::SetOp) items = &aQuery.Kids[2];
  if (items == nullptr || items->Kind != TKind::List) return order;
  for (const TNode& item : items->Kids) {
    // An item that has been shrunk away is still in the list as another kind of node. It is passed
    // over here just as Joined leaves it out of the text.
    if (item.Kind != TKind::OrderItem) continue;
    order.Columns.push_back(static_cast<int>(item.Num));
    order.Descending.push_back(item.Text.find("DESC") != std::string::npos);
  }
  return order;
}

}  // namespace zdsqldiff
