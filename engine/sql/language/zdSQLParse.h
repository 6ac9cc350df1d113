// The SQL parser: the recognising pass over a token list, with the grammar
// of zdSQLParse_Grammar.txt, and the messages of a failed parse. The second
// pass, which builds the statement tree, stands above the node classes:
// TzdSQLParser (engine/sql/compile/zdSQLParse_Compile.h) derives from the
// recogniser here and adds Compile.
//
// What this unit keeps true, and why:
// - The recogniser is generated from the grammar file by
//   tools/zdGenSQLLanguage.py (zdSQLParse_Recognizer.cpp, checked in; a
//   test regenerates it and compares), so the language accepted, the order
//   of alternatives, the choice codes and the frames each construct holds
//   follow the grammar by construction and cannot drift from it.
// - A syntax error is no exception: Parse answers false, and the message is
//   built from the furthest token reached and the tokens expected there. A
//   text nested deeper than the frames allow is no syntax error and says so
//   ("Statement is nested too deeply at line L pos P").
// - The national LARGE OBJECT types parse, a joined table takes at most
//   4096 join clauses, and nested parenthesised table expressions are read
//   in linear time: choices of the grammar, whose file's head gives the
//   reasons.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/sql/language/CocoaBaseW.h"
#include "engine/sql/language/zdSQLTok.h"

class TzdSQLRecogniser : public TBaseParser {
 public:
  // The list (not owned) must outlive the parser and whatever keeps its
  // records.
  explicit TzdSQLRecogniser(const TTokenList* aTokens) : TBaseParser(aTokens) {}

  // Recognises the whole list as a script (sql_script).
  bool Parse() override;
  std::u16string TokenName(int32_t aCode) const override { return std::u16string(zdSQLTokenName(aCode)); }
};

// The message of a failed Parse: "Syntax error at line L pos P: <expected>
// expected: <found>", with the start of the furthest token reached and its
// text (aWithFound false leaves ": <found>" out); a parse stopped at a
// grammar limit gives "Syntax error at line L pos P: <limit text>", one that
// ran out of frames "Statement is nested too deeply at line L pos P" (the
// token it had reached). aExpectedPrefix goes in front of the expected
// tokens.
std::u16string zdSQLSyntaxErrorMessage(const TBaseParser& aParser, bool aWithFound = true,
                                       std::u16string_view aExpectedPrefix = {});

// Recognition alone, for tests and tools: text in, the codes of an accepted
// script or the message of the first failure out. aMemoize false reads
// every production again instead of replaying it, aFirstChecks false enters
// every construct instead of checking its first tokens (the answer, codes,
// message and peak of frames are the same; only the work differs).
struct TzdSQLRecognition {
  bool Accepted = false;
  std::vector<int32_t> Codes;
  std::u16string Message;       // an invalid token's or a syntax error's
  int32_t FailedTokenIndex = -1;
  int32_t PeakFrames = 0;
  int64_t WorkDone = 0;
  int64_t WorkBudget = 0;
};
TzdSQLRecognition zdSQLRecognize(std::u16string_view aText, bool aMemoize = true, bool aFirstChecks = true);

// The generated recogniser's start (sql_script).
bool zdSQLRecogniseScript(TBaseParser& aParser);
