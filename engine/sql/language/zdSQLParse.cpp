// The SQL parser's first pass and its messages (see the header).
#include "engine/sql/language/zdSQLParse.h"

#include <memory>

#include "engine/base/zdllFormat.h"

// Runs the generated recogniser over a token list and turns the outcome into codes or a message.
// zdSQLRecognize tokenizes the text, sets the parser's switches before Parse, then copies the
// results out. A failed parse leaves its position and limits in the parser, where
// zdSQLSyntaxErrorMessage reads them, so the token list must still be alive then.
bool TzdSQLRecogniser::Parse() { return RunRecogniser(&zdSQLRecogniseScript); }

std::u16string zdSQLSyntaxErrorMessage(const TBaseParser& aParser, bool aWithFound,
                                       std::u16string_view aExpectedPrefix) {
  const TTokenList& tokens = *aParser.GetTokenList();
  // Tested first, so running out of frames is reported as such even if a limit text is also set.
  if (aParser.GetTooDeep()) {
    const int32_t at = aParser.GetLimitTokenIndex();
    return zdFormat(u"Statement is nested too deeply at line %d pos %d",
                    {tokens.GetTokenStartLine(at), tokens.GetTokenStartPos(at)});
  }
  if (!aParser.GetLimitText().empty()) {
    const int32_t at = aParser.GetLimitTokenIndex();
    return zdFormat(u"Syntax error at line %d pos %d: %s",
                    {tokens.GetTokenStartLine(at), tokens.GetTokenStartPos(at), aParser.GetLimitText()});
  }
  // A parse that stopped before any test failed (its work budget spent at
  // once) is reported at its first token.
  const int32_t at = aParser.GetFailedTokenIndex() >= 0 ? aParser.GetFailedTokenIndex() : 0;
  // The prefix is joined without a separator, so a caller must include any trailing space.
  const std::u16string expected = std::u16string(aExpectedPrefix) + aParser.ExpectedTokensString();
  if (!aWithFound) {
    return zdFormat(u"Syntax error at line %d pos %d: %s expected",
                    {tokens.GetTokenStartLine(at), tokens.GetTokenStartPos(at), expected});
  }
  return zdFormat(u"Syntax error at line %d pos %d: %s expected: %s",
                  {tokens.GetTokenStartLine(at), tokens.GetTokenStartPos(at), expected, tokens.TokenStr(at)});
}

TzdSQLRecognition zdSQLRecognize(std::u16string_view aText, bool aMemoize, bool aFirstChecks) {
  TzdSQLRecognition result;
  std::unique_ptr<TTokenList> tokens;
  TzdSQLTokenizer tokenizer;
  if (!tokenizer.Tokenize(aText, tokens)) {
    // Reads the list although Tokenize failed, so Tokenize must fill it in that case too;
    // FailedTokenIndex stays -1.
    result.Message = zdSQLInvalidTokenMessage(*tokens);
    return result;
  }
  TzdSQLRecogniser parser(tokens.get());
  parser.SetMemoize(aMemoize);
  parser.SetFirstChecks(aFirstChecks);
  result.Accepted = parser.Parse();
  result.PeakFrames = parser.GetPeakFrames();
  result.WorkDone = parser.GetWorkDone();
  result.WorkBudget = parser.GetWorkBudget();
  if (result.Accepted) {
    // Only codes below GetCodePtr() count: at 3, entries 0 to 2 are copied.
    result.Codes.assign(parser.GetCodes().begin(), parser.GetCodes().begin() + parser.GetCodePtr());
  } else {
    result.FailedTokenIndex = parser.GetFailedTokenIndex();
    result.Message = zdSQLSyntaxErrorMessage(parser);
  }
  return result;
}
