// The SQL tokenizer beside SQLite's sqlite3_complete over the same text.
//
//   cmake --preset release -DZD_BUILD_BENCH=ON && cmake --build --preset release
//   build/release/bench/zdSQLTok_bench [--rounds=N]
//
// Two texts of about 4 MB: the application's queries repeated, and generated
// statements of every kind with comments, strings and numbers. The engine
// tokenizes the UTF-16 text into its token list, comments and white space
// left out (what a statement prepare asks for); SQLite scans the same text
// in UTF-8 with sqlite3_complete, its own tokenizer run over the whole text
// to tell whether it ends a statement (it keeps no tokens). Both sides count
// the engine's tokens of the text, so the ratio is the ratio of the times;
// above 1 the engine is faster.
#include <sqlite3.h>

#include <memory>
#include <string>

#include "bench/zdSQLBenchSupport.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/language/zdSQLTok.h"
#include "tests/engine/sql/language/zdSQLTestTexts.h"

namespace {

constexpr size_t kTextUnits = size_t{4} << 20;

struct TText {
  std::u16string Utf16;
  std::string Utf8;
  int64_t Tokens = 0;

  explicit TText(std::u16string aText) : Utf16(std::move(aText)), Utf8(zdUtf16ToUtf8(Utf16)) {
    std::unique_ptr<TTokenList> tokens;
    TzdSQLTokenizer tokenizer;
    if (tokenizer.Tokenize(Utf16, tokens)) Tokens = tokens->GetTokenCount() - 1;
  }
};

std::u16string RepeatedApplicationStatements() {
  std::u16string text;
  while (text.size() < kTextUnits) {
    for (const std::u16string& s : zd_test::ApplicationStatements()) text += s + u";\n";
  }
  return text;
}

void Engine(benchmark::State& aState, const TText& aText) {
  TzdSQLTokenizer tokenizer;
  std::unique_ptr<TTokenList> tokens;
  for (auto _ : aState) {
    if (!tokenizer.Tokenize(aText.Utf16, tokens) || tokens->GetTokenCount() - 1 != aText.Tokens) {
      aState.SkipWithError("the text does not tokenize");
      return;
    }
    benchmark::DoNotOptimize(tokens.get());
  }
  aState.SetItemsProcessed(aState.iterations() * aText.Tokens);
}

void Sqlite(benchmark::State& aState, const TText& aText) {
  for (auto _ : aState) {
    if (sqlite3_complete(aText.Utf8.c_str()) != 1) {
      aState.SkipWithError("the text does not end a statement");
      return;
    }
  }
  aState.SetItemsProcessed(aState.iterations() * aText.Tokens);
}

}  // namespace

int main(int argc, char** argv) {
  static const TText application(RepeatedApplicationStatements());
  static const TText generated(zd_test::GeneratedScript(kTextUnits));
  std::vector<zdbench::TzdBenchCase> cases;
  for (const auto& [name, text] : {std::pair{"Tokenize/application", &application}, {"Tokenize/generated", &generated}}) {
    cases.push_back({name, [text](benchmark::State& s) { Engine(s, *text); },
                     [text](benchmark::State& s) { Sqlite(s, *text); }});
  }
  return zdbench::RunEngineAndSqlite(argc, argv, cases, "tokens");
}
