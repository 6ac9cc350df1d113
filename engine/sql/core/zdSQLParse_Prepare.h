// Preparing SQL text into a statement tree (part of the unit zdSQLParse):
// the one road of every place that turns a text into a tree (a statement,
// an SQL filter, a CHECK constraint, a column calculator, the database
// proxy and EXECUTE IMMEDIATE), so that they tokenize, parse, compile and
// report failures the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/language/CocoaBaseW.h"

// Who prepares: the first three report the token found in a syntax error.
enum class TzdSqlPrepareSite : uint8_t {
  Statement,
  SqlFilter,
  CheckConstraint,
  ColumnCalculator,
  DatabaseProxy,
  ExecuteImmediate
};

// A prepared text: the tree points into the token list, which points into
// the text, so the three are handed over and kept together. The members are
// destroyed in reverse order: tree, tokens, text (keep them in this order).
struct TzdSqlPreparedText {
  std::unique_ptr<const std::u16string> Text;
  std::unique_ptr<TTokenList> Tokens;
  TzdSqlOwned<TzdSqlBlock> Root;
  // The string tokens of the text that carry a secret (passwords and
  // encryption keys), in text order: what a log or a display must hide.
  std::vector<PTokenRecord> SecretTokens;
};

// Tokenizes (without comments and white space), parses and compiles aText.
// Failures raise EzdInternalSQLException: "Invalid token: error at line %d
// pos %d" (the end of the last token read; line 1 pos 1 when none was);
// "Syntax error at line %d pos %d: %s expected: %s" for a statement, an SQL
// filter and a CHECK constraint, "Syntax error at line %d pos %d: %s
// expected" for the others (a statement puts "<builtin_function>,
// <stored_function>, " in front of an expected list naming SUBSTRING);
// "Statement is nested too deeply at line %d pos %d"; and what Compile
// raises.
TzdSqlPreparedText zdSqlPrepareText(std::u16string aText, TzdSqlPrepareSite aSite);

class TzdSqlCondExp;
class TzdSqlSELECT;

// Prepares a condition that stands on its own (an SQL filter's text, a
// CHECK constraint's text) as "SELECT * FROM x WHERE " + aCondition + ";".
// The text comes from a client or a stored dictionary and is spliced into
// SQL, so it must be exactly one condition: the result is one plain query
// over x (no set operation, GROUP BY, HAVING or ORDER BY) whose WHERE ends
// at the token right before the closing ";" that was appended. Anything
// else ("a > 0; DELETE FROM t", "a > 0 UNION SELECT ...", a comment that
// swallows the ";") raises EzdInternalSQLException "The statement "%s"
// cannot be used as a stand-alone SQL filter statement" with aCondition;
// invalid tokens and syntax errors raise as zdSqlPrepareText does. Such a
// tree is bound and asked for its WHERE, never executed.
TzdSqlPreparedText zdSqlPrepareCondition(const std::u16string& aCondition, TzdSqlPrepareSite aSite);
// The query and its WHERE condition of a text zdSqlPrepareCondition made.
TzdSqlSELECT* zdSqlConditionQuery(const TzdSqlPreparedText& aPrepared);
TzdSqlCondExp* zdSqlConditionWhere(const TzdSqlPreparedText& aPrepared);
