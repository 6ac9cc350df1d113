// The SQL parser's second pass (the unit zdSQLParse, whose recogniser is in
// engine/sql/language): TzdSQLParser reads the choice codes a successful
// Parse left and builds the statement tree of the whole script, one
// TzdSqlBlock, whose statements, queries and expressions are the node
// classes of the SQL units.
//
// What this unit keeps true, and why:
// - The compile pass walks the grammar a second time in the recogniser's
//   order, reading one code per choice and stepping over the tokens one by
//   one, and ends exactly at the last code of Parse, past <eof>: it checks
//   so, and debug builds check every code's range and every token's kind on
//   the way, so that a drift between the grammar file and the tree building
//   fails loudly instead of building a wrong tree.
// - Nodes keep the records of the token list (names, literals, positions),
//   never copies: the list must outlive the tree (TzdSqlPreparedText keeps
//   the text, the list and the tree together).
// - A compile error frees the half-built tree: every node is owned from the
//   moment it is made, and the root stays with the parser until it is taken
//   over.
// - Parameters ("?" and ":name") are numbered 0, 1, 2 ... in the order the
//   pass makes them; a name is not kept, so ":p" twice is two parameters.
// - Consecutive single-row INSERT ... VALUES statements of the script level
//   into the same table are merged into one statement (see Insert).
// - The string tokens that carry a secret (SET PASSWORDS, ALTER
//   SYSTEMPASSWORD TO, ENCRYPT WITH) are listed for whoever shows or logs
//   the text; inside a routine or trigger body, whose text and tree are
//   stored, they are refused.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/language/zdSQLParse.h"

class TzdSQLParser : public TzdSQLRecogniser {
 public:
  // The list (not owned) must outlive the parser and the tree.
  explicit TzdSQLParser(const TTokenList* aTokens);
  ~TzdSQLParser() override;

  bool Parse() override;
  // Builds the tree of the script into RootNode; only after a successful
  // Parse. The two errors of the expressions ("Aggregate functions may not
  // be nested", "Comparing against literal NULL is not allowed ( at line L,
  // pos P). Use an IS NULL test instead"), the two temporary-table name
  // checks of CREATE TABLE and the statement errors of the statements
  // (a second CHECK on a column, an EXTERNAL procedure, a list of cursors,
  // a SET column qualified by another table, a secret in a stored body)
  // reach the caller; RootNode is then nil.
  void Compile();
  // The tree, nil until Compile ran; the parser frees it unless it is taken.
  TzdSqlBlock* GetRootNode() const { return FRootNode.get(); }
  TzdSqlOwned<TzdSqlBlock> TakeRootNode() { return std::move(FRootNode); }
  // The string tokens of the last Compile that carry a secret, in text order.
  const std::vector<PTokenRecord>& GetSecretTokens() const { return FSecretTokens; }
  // Where the last Parse ended in the code list.
  int32_t GetParseCodeEnd() const { return FParseCodeEnd; }

 private:
  TzdSqlOwned<TzdSqlBlock> FRootNode;
  std::vector<PTokenRecord> FSecretTokens;
  bool FParsed = false;
  int32_t FParseCodeEnd = 0;
};
