// Feeds arbitrary UTF-8 text to the SQL recogniser (tokenizer and parser).
// The recogniser must be deterministic and its replays invisible:
// - a second run gives the same answer, codes, failed token and message;
// - an accepted text has codes and no message, a refused one a message;
// - no more than 350 frames ever stand;
// - reading every production again, without replaying what was kept per
//   token index, gives the same answer, codes, message and frames (when
//   that slower read stays within its work budget).
// Run with the dictionary of the SQL tokens:
//   build/fuzz/tools/fuzz/zdSQLParseFuzz -dict=tools/fuzz/zdSQL.dict <scratch> tools/fuzz/corpus/zdSQLParseFuzz
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/zdllUtils.h"
#include "engine/sql/language/zdSQLParse.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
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
  // Without replays the read may take exponential time (up to its work
  // budget, twice when it fails): only short texts.
  if (text.size() <= 128) {
    const TzdSQLRecognition plain = zdSQLRecognize(text, false);
    if (plain.WorkDone <= plain.WorkBudget) Check(Same(first, plain));
  }
  return 0;
}
