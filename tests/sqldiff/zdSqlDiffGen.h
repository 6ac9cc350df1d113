// The random statements of the differential test: a schema, rows, queries
// and data changes drawn from the part of SQL that this engine and SQLite
// mean the same way. Every statement is a tree of nodes rendered for either
// engine (the few built-ins they spell differently are spelled per engine),
// so that a failing statement can be shrunk node by node. What the
// generator leaves out on purpose is listed in README.md.
#pragma once

#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace zdsqldiff {

enum class TDialect { Engine, Sqlite };
enum class TType { None, Int, Real, Text, Bool };

enum class TKind {
  Empty,      // an optional part left out
  Literal,    // Text as written
  Column,     // Text: "alias.column"
  Unary,      // Text: "-" or "NOT"; one kid
  Binary,     // Text: the operator; two kids
  IsNull,     // Text: "IS NULL" or "IS NOT NULL"; one kid
  Between,    // Text: "" or "NOT"; three kids
  InList,     // Text: "" or "NOT"; the value, then the list
  InQuery,    // Text: "" or "NOT"; the value, then a query
  Exists,     // Text: "" or "NOT"; a query
  Like,       // Text: "" or "NOT"; value, pattern
  Case,       // WHEN kid0 THEN kid1 ELSE kid2
  Coalesce,   // the arguments
  Function,   // Text: the engine's name; the arguments
  Substring,  // text, start, length
  Cast,       // Text: the type; one kid
  Aggregate,  // Text: COUNT, SUM, MIN, MAX, AVG; Num 1 for DISTINCT; no kid for COUNT(*)
  Subquery,   // a scalar query
  Select,     // Num 1 for DISTINCT; Text: the TOP count or ""; kids: Items, From, Where, GroupBy, Having, OrderBy
  SetOp,      // Text: UNION, UNION ALL, EXCEPT, INTERSECT; kids: two queries, OrderBy
  List,       // items separated by commas
  Table,      // Text: "name alias"
  Join,       // Text: the join words; left, right, condition
  OrderItem,  // Num: the 1-based column; Text: "" or "DESC"
  Insert,     // Text: table; kids: column List, then a List of rows (Lists) or a query
  Update,     // Text: table; kids: a List of Binary "=" assignments, condition
  Delete,     // Text: table; kids: condition
  Raw,        // Text as written for both engines (schema statements)
  Junction,   // Text: "AND" or "OR"; two or more conditions in one flat list
  Position,   // POSITION(kid0 IN kid1)
  Transaction,  // Text: "START", "COMMIT" or "ROLLBACK", each its own statement
};

struct TNode {
  TKind Kind = TKind::Empty;
  TType Type = TType::None;
  std::string Text;
  int64_t Num = 0;
  bool Optional = false;  // may be replaced by Empty when shrinking
  bool Keep = false;      // never replaced when shrinking (its kids may be)
  std::vector<TNode> Kids;
};

std::string Render(const TNode& aNode, TDialect aDialect);

// Whether the engine computes aNode as a floating value (its AVG of
// integers is an integer).
bool IsRealValue(const TNode& aNode);
// Whether a CASE or COALESCE in aNode (not in its subqueries) has both
// integer and floating branches.
bool HasMixedBranches(const TNode& aNode);
// Whether a statement stays inside what both engines mean alike; a shrunk
// statement must.
bool Admissible(const TNode& aNode);

// The columns a query's result is ordered on (1-based, in ORDER BY order)
// and whether they cover every column; empty when no ORDER BY holds.
struct TOrder {
  std::vector<int> Columns;
  std::vector<bool> Descending;
};
TOrder OrderOf(const TNode& aQuery);

struct TColumn {
  std::string Name;
  TType Type;
  bool Wide = false;  // a text column of the engine's national type
};
struct TTable {
  std::string Name;
  std::vector<TColumn> Columns;  // the first is the key "id"
  int64_t NextId = 1;
};

// What the generator may make beyond its usual statements.
struct TGeneratorOptions {
  // The most terms of a long AND or OR list.
  int LongListTerms = 20;
  // Texts of some columns and literals hold characters outside the Basic
  // Multilingual Plane.
  bool WideTexts = true;
  // START TRANSACTION, data changes, then COMMIT or ROLLBACK, each sent
  // as its own statement.
  bool Transactions = true;
};

class TGenerator {
 public:
  explicit TGenerator(uint64_t aSeed, TGeneratorOptions aOptions = {});

  // CREATE TABLE and CREATE INDEX statements for a new schema.
  std::vector<TNode> Schema();
  // One INSERT of fresh rows into a table of the schema.
  TNode Insert(bool aMayRepeatKey = true);
  // A random statement: mostly queries, then INSERT, UPDATE and DELETE.
  TNode Next(bool aWithUpdateDelete);
  TNode Query();
  const std::vector<TTable>& Tables() const { return FTables; }

 private:
  struct TScope {
    // The columns a value may name (alias, column); when grouped only the
    // group columns.
    std::vector<std::pair<std::string, TColumn>> Columns;
    bool Aggregates = false;                                  // aggregates may appear
    std::vector<std::pair<std::string, TColumn>> AggColumns;  // those an aggregate's argument may name
    int Depth = 0;                                            // of query nesting
    bool Uncorrelated = false;                                // scalar subqueries name none of these columns
    bool NoSubqueries = false;
  };

  int Pick(int aCount) { return static_cast<int>(FRandom() % static_cast<uint64_t>(aCount)); }
  bool Chance(int aPercent) { return Pick(100) < aPercent; }

  bool MayNest(const TScope& aScope);
  TNode Value(TType aType, const TScope& aScope, int aDepth);
  TNode Condition(const TScope& aScope, int aDepth);
  TNode Comparison(const TScope& aScope, int aDepth);
  TNode Leaf(TType aType, const TScope& aScope);
  TNode Literal(TType aType);
  TNode ColumnOf(TType aType, const TScope& aScope, bool aAnyType);
  TNode AggregateOf(TType aType, const TScope& aScope, int aDepth);
  TNode SubqueryOf(TType aType, const TScope& aScope);
  TNode TableSource(TScope& aScope, int aDepth);
  TNode SelectOf(const std::vector<TType>& aTypes, const TScope& aOuter, bool aMayOrder, bool aSetArm = false);
  void Group(TNode& aSelect, TScope& aScope, const std::vector<TType>& aTypes);
  TNode Update();
  TNode Delete();
  // A data change's condition: no IN subquery reads the changed table.
  TNode ChangeCondition(const TScope& aScope, const std::string& aTable);
  TNode InsertSelect();
  TNode LongList(const TScope& aScope);
  TNode GroupedExists(const TScope& aScope);
  TNode AggregateOverSubquery(TType aType, const TScope& aScope);
  TNode NextInTransaction(bool aWithUpdateDelete);
  std::string Alias();

  std::mt19937_64 FRandom;
  TGeneratorOptions FOptions;
  std::vector<TTable> FTables;
  int FAliases = 0;
  int FTransactionLeft = -1;
  bool FWide = false;  // this schema's texts reach outside the Basic Multilingual Plane  // data changes left in the open transaction; -1 outside one
};

}  // namespace zdsqldiff
