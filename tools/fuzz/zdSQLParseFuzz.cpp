// Feeds arbitrary UTF-8 text to the SQL parser (tokenizer, recogniser and
// tree building). The recogniser must be deterministic and its replays
// invisible:
// - a second run gives the same answer, codes, failed token and message;
// - an accepted text has codes and no message, a refused one a message;
// - no more than 350 frames ever stand;
// - reading every production again, without replaying what was kept per
//   token index, gives the same answer, codes, message and frames (when
//   that slower read stays within its work budget).
// An accepted text is compiled into its tree and freed: the only failures
// are the statement errors of the tree building, which leave no tree, and
// a compile that ends reads exactly the codes Parse wrote, past <eof>.
// Run with the dictionary of the SQL tokens:
//   build/fuzz/tools/fuzz/zdSQLParseFuzz -dict=tools/fuzz/zdSQL.dict <scratch> tools/fuzz/corpus/zdSQLParseFuzz
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "engine/base/zdllException.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/compile/zdSQLParse_Compile.h"
#include "engine/sql/language/zdSQLParse.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

void Compile(const std::u16string& aText, const TzdSQLRecognition& aRecognition) {
  std::unique_ptr<TTokenList> tokens;
  TzdSQLTokenizer tokenizer;
  Check(tokenizer.Tokenize(aText, tokens));
  TzdSQLParser parser(tokens.get());
  Check(parser.Parse());
  Check(parser.GetParseCodeEnd() == static_cast<int32_t>(aRecognition.Codes.size()));
  try {
    parser.Compile();
  } catch (const EzdInternalSQLException& e) {
    // Statement errors, the two of the expressions and the temporary
    // table name rules; never a walk off the token list ("Invalid token
    // index").
    const std::u16string message = e.GetErrorString();
    Check(message.rfind(u"Error in statement: ", 0) == 0 || message == u"Aggregate functions may not be nested" ||
          message.rfind(u"Comparing against literal NULL is not allowed (", 0) == 0 ||
          message.rfind(u"The name of a local temporary table must start with ", 0) == 0 ||
          message.rfind(u"The name of a global temporary table must start with ", 0) == 0);
    Check(parser.GetRootNode() == nullptr);
    return;
  }
  Check(parser.GetRootNode() != nullptr);
  Check(parser.GetCodePtr() == parser.GetParseCodeEnd());
  Check(parser.GetTokenPtr() == tokens->GetTokenCount());
}

bool Same(const TzdSQLRecognition& a, const TzdSQLRecognition& b) {
  return a.Accepted == b.Accepted && a.Codes == b.Codes && a.Message == b.Message &&
         a.FailedTokenIndex == b.FailedTokenIndex && a.PeakFrames == b.PeakFrames;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize > 4096) return 0;
  const std::u16string text = zdUtf8ToUtf16(std::string_view(reinterpret_cast<const char*>(aData), aSize));
  const TzdSQLRecognition first = zdSQLRecognize(text);
  const TzdSQLRecognition second = zdSQLRecognize(text);
  Check(Same(first, second) && first.WorkDone == second.WorkDone);
  Check(first.Accepted == first.Message.empty());
  Check(first.Accepted == !first.Codes.empty());
  Check(first.PeakFrames <= TBaseParser::kMaxFrames);
  if (first.Accepted) Compile(text, first);
  // Entering every construct instead of checking its first tokens gives the
  // same answer, codes, message and frames.
  const TzdSQLRecognition entered = zdSQLRecognize(text, true, false);
  if (entered.WorkDone <= entered.WorkBudget) Check(Same(first, entered) && first.WorkDone <= entered.WorkDone);
  // Without replays the read may take exponential time (up to its work
  // budget, twice when it fails): only short texts.
  if (text.size() <= 128) {
    const TzdSQLRecognition plain = zdSQLRecognize(text, false);
    if (plain.WorkDone <= plain.WorkBudget) Check(Same(first, plain));
  }
  return 0;
}
