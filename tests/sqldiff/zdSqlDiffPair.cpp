// Both engines side by side, and the shrinking of a failing query; see
// zdSqlDiffCheck.h.
#include <functional>

#include "tests/sqldiff/zdSqlDiffCheck.h"

namespace zdsqldiff {

namespace {

// Upper bound on the candidates one Shrink counts. A candidate that Admissible refuses counts as
// well, so the bound also limits the search through variants that reach neither engine.
constexpr size_t kMaxShrinkChecks = 400;

bool IsQuery(const TNode& aNode) { return aNode.Kind == TKind::Select || aNode.Kind == TKind::SetOp; }

// A Select is left out even if it carries a type: Candidates would otherwise put a bare literal
// where a whole query has to stand.
bool IsValue(const TNode& aNode) { return aNode.Type != TType::None && aNode.Kind != TKind::Select; }

// An engine message without its position, which moves as a text shrinks.
std::string WithoutPosition(const std::string& aError) {
  // The text is cut at the first match, so two failures that differ only in where they happened
  // compare equal in Shrink. A message without a position is kept whole.
  const size_t at = aError.find(" at line ");
  return at == std::string::npos ? aError : aError.substr(0, at);
}

// The end point of shrinking a value: Candidates offers nothing simpler for a Literal unless it is
// marked Optional. Types other than Int, Real and Text get a comparison that is true, which both
// engines can parse.
TNode SimpleLiteral(TType aType) {
  TNode node;
  node.Kind = TKind::Literal;
  node.Type = aType;
  switch (aType) {
    case TType::Int:
      node.Text = "1";
      break;
    case TType::Real:
      node.Text = "1.5";
      break;
    case TType::Text:
      node.Text = "'a'";
      break;
    default:
      node.Text = "(1 = 1)";
      break;
  }
  return node;
}

// The simpler forms of aNode tried in place of it.
std::vector<TNode> Candidates(const TNode& aNode) {
  std::vector<TNode> candidates;
  // A node marked Keep is not replaced itself, but ShrinkStep still goes on to its kids.
  if (aNode.Kind == TKind::Empty || aNode.Keep) return candidates;
  if (aNode.Optional) candidates.emplace_back();
  if (IsValue(aNode) && aNode.Kind != TKind::Literal && aNode.Kind != TKind::Column) {
    // Only a kid of the same type may take its parent's place, so that the expression around it
    // still gets the type it was built for.
    for (const TNode& kid : aNode.Kids) {
      if (kid.Type == aNode.Type) candidates.push_back(kid);
    }
    candidates.push_back(SimpleLiteral(aNode.Type));
  }
  // The left side replaces the whole join; the right side and the ON condition go with it.
  if (aNode.Kind == TKind::Join) candidates.push_back(aNode.Kids[0]);
  if (aNode.Kind == TKind::Select && aNode.Num == 1) {
    TNode plain = aNode;
    plain.Num = 0;
    candidates.push_back(plain);
  }
  if (aNode.Kind == TKind::Select && !aNode.Text.empty()) {
    TNode all = aNode;  // without its TOP
    all.Text.clear();
    candidates.push_back(all);
  }
  // Each list must stay valid after losing one kid. Kid 0 of an InList is the tested value, so
  // more than two kids means at least two items. A Junction keeps at least two operands, and a
  // List keeps at least one through the size test below.
  const bool shortList = aNode.Kind == TKind::InList   ? aNode.Kids.size() > 2
                         : aNode.Kind == TKind::Junction ? aNode.Kids.size() > 2
                                                         : aNode.Kind == TKind::List;
  // A list of lists, such as the rows of an INSERT, is not shortened here.
  if (shortList && aNode.Kids.size() > 1 && aNode.Kids[0].Kind != TKind::List) {
    // Starts at 1 for an InList to keep the tested value: x IN (1, 2, 3) has four kids and gives
    // the three candidates (2, 3), (1, 3) and (1, 2).
    for (size_t i = aNode.Kind == TKind::InList ? 1 : 0; i < aNode.Kids.size(); ++i) {
      TNode shorter = aNode;
      shorter.Kids.erase(shorter.Kids.begin() + static_cast<std::ptrdiff_t>(i));
      candidates.push_back(shorter);
    }
  }
  return candidates;
}

// Tries the candidates of every node in pre-order; true after the first
// one that still fails.
bool ShrinkStep(TNode& aNode, const std::function<bool()>& aStillFails) {
  for (TNode& candidate : Candidates(aNode)) {
    TNode saved = aNode;
    // aNode is a reference into the tree that aStillFails looks at, so this assignment changes the
    // whole query under test. The candidates are copies and do not depend on the node they
    // replace.
    aNode = std::move(candidate);
    if (aStillFails()) return true;
    // A rejected candidate must be undone before the next one is tried, or the changes would pile
    // up without having been checked.
    aNode = std::move(saved);
  }
  // The kids come after the node itself, so that large cuts are tried before small ones.
  for (TNode& kid : aNode.Kids) {
    if (ShrinkStep(kid, aStillFails)) return true;
  }
  return false;
}

// With aQuery the rows are kept in the outcome; without it only success and the error text are.
TOutcome EngineRun(zdslt::TRunner& aEngine, const std::string& aSql, bool aQuery) {
  TOutcome outcome;
  outcome.Ok = aQuery ? aEngine.Query(aSql, outcome.Rows, outcome.Error) : aEngine.Execute(aSql, outcome.Error);
  return outcome;
}

}  // namespace

TPair::TPair(const std::string& aFolder) : FEngine(aFolder) {}

// Renders one tree once for each dialect and compares the two outcomes under the order the query
// itself asks for. The engine's error is handed out without its position, which is the form Shrink
// compares.
TDifference TPair::RunQuery(const TNode& aQuery, std::string& aWhat, std::string* aEngineError) {
  ++FChecks;
  const TOutcome engine = EngineRun(FEngine, Render(aQuery, TDialect::Engine), true);
  const TOutcome sqlite = FSqlite.Run(Render(aQuery, TDialect::Sqlite));
  if (aEngineError != nullptr) *aEngineError = WithoutPosition(engine.Error);
  return Compare(engine, sqlite, OrderOf(aQuery), aWhat);
}

// Works on its own copy of the query, so the caller's tree stays as it was. ShrinkStep edits that
// copy in place while stillFails reads it through its capture, so both must use the same object.
void TPair::Shrink(TNode aQuery, TDifference aWay, const std::string& aEngineError, TMismatch& aMismatch) {
  size_t checks = 0;
  std::string what;
  const auto stillFails = [&]() {
    // Past the limit every candidate is refused without running an engine, so ShrinkStep unwinds
    // quickly and leaves the last accepted query in place.
    if (++checks > kMaxShrinkChecks || !Admissible(aQuery)) return false;
    std::string engineError;
    std::string candidateWhat;
    // A candidate counts only if it fails in the same way, and for an engine failure with the same
    // message. Otherwise the search could drift to a different problem and report that one.
    if (RunQuery(aQuery, candidateWhat, &engineError) != aWay) return false;
    if (aWay == TDifference::EngineFailed && engineError != aEngineError) return false;
    what = candidateWhat;
    return true;
  };
  // Each success starts again at the root, because a smaller tree can allow cuts that failed
  // before. It ends when no candidate is accepted any more or the limit is passed.
  while (checks <= kMaxShrinkChecks && ShrinkStep(aQuery, stillFails)) {
  }
  aMismatch.Smallest = Render(aQuery, TDialect::Engine);
  // When nothing could be shrunk, what is still empty and the description of the full statement is
  // used.
  aMismatch.SmallestWhat = what.empty() ? aMismatch.What : what;
}

// Returns true when both engines agree. The two texts in aMismatch are filled in before anything
// runs, so they are set after a success too.
bool TPair::Run(const TNode& aStatement, TMismatch& aMismatch) {
  aMismatch = TMismatch{};
  aMismatch.Statement = Render(aStatement, TDialect::Engine);
  aMismatch.SqliteText = Render(aStatement, TDialect::Sqlite);
  if (IsQuery(aStatement)) {
    std::string engineError;
    const TDifference way = RunQuery(aStatement, aMismatch.What, &engineError);
    if (way == TDifference::Same) return true;
    Shrink(aStatement, way, engineError, aMismatch);
    return false;
  }
  ++FChecks;
  const TOutcome engine = EngineRun(FEngine, aMismatch.Statement, false);
  const TOutcome sqlite = FSqlite.Run(aMismatch.SqliteText);
  // Only success against failure counts here: when both engines refuse a statement they agree,
  // whatever their messages say.
  if (engine.Ok != sqlite.Ok) {
    aMismatch.What = engine.Ok ? "SQLite failed (" + sqlite.Error + "), the engine did not"
                               : "the engine failed (" + engine.Error + "), SQLite did not";
    return false;
  }
  // The caller compares every table once a transaction ends.
  if (aStatement.Kind == TKind::Raw || aStatement.Kind == TKind::Transaction) return true;
  // A change: the rows of its table must agree afterwards. When they do
  // not, the rows its condition picks are compared as a query, shrunk.
  TNode table;
  table.Kind = TKind::Raw;
  table.Text = "SELECT * FROM " + aStatement.Text;
  std::string what;
  const TOutcome engineRows = EngineRun(FEngine, table.Text, true);
  const TOutcome sqliteRows = FSqlite.Run(table.Text);
  // The query has no ORDER BY, so an empty order is passed.
  if (Compare(engineRows, sqliteRows, TOrder{}, what) == TDifference::Same) return true;
  aMismatch.What = "afterwards the table differs: " + what;
  // The kid numbers are those RenderStatement uses for the WHERE clause: 1 in an Update, after the
  // SET list, and 0 in a Delete.
  const TNode* condition = aStatement.Kind == TKind::Update   ? &aStatement.Kids[1]
                           : aStatement.Kind == TKind::Delete ? &aStatement.Kids[0]
                                                              : nullptr;
  // Without a condition there is no query to shrink, so the difference in the table is the whole
  // report.
  if (condition == nullptr || condition->Kind == TKind::Empty) return false;
  TNode picked;
  picked.Kind = TKind::Select;
  // RenderSelect reads six kids by position: items, FROM, WHERE, GROUP BY, HAVING and ORDER BY.
  // All six must exist, even those that render to nothing.
  picked.Kids.resize(6);
  picked.Kids[0].Kind = TKind::Column;
  picked.Kids[0].Text = aStatement.Text + ".id";
  picked.Kids[1].Kind = TKind::Table;
  picked.Kids[1].Text = aStatement.Text;
  picked.Kids[2] = *condition;
  picked.Kids[3].Kind = TKind::List;
  std::string pickedWhat;
  std::string engineError;
  const TDifference way = RunQuery(picked, pickedWhat, &engineError);
  // If both engines pick the same rows, no smallest query is given and the table difference found
  // above stands alone.
  if (way != TDifference::Same) Shrink(picked, way, engineError, aMismatch);
  return false;
}

// Stops at the first table that differs and leaves its texts in aMismatch. One text serves both
// engines, as it needs no dialect.
bool TPair::CompareTables(const std::vector<TTable>& aTables, TMismatch& aMismatch) {
  for (const TTable& table : aTables) {
    aMismatch = TMismatch{};
    aMismatch.Statement = "SELECT * FROM " + table.Name;
    aMismatch.SqliteText = aMismatch.Statement;
    if (Compare(EngineRun(FEngine, aMismatch.Statement, true), FSqlite.Run(aMismatch.Statement), TOrder{},
                aMismatch.What) != TDifference::Same) {
      return false;
    }
  }
  return true;
}

}  // namespace zdsqldiff
