// Preparing SQL text into a statement tree; see zdSQLParse_Prepare.h.
#include "engine/sql/build/zdSQLParse_Prepare.h"

#include <utility>

#include "engine/base/zdllException.h"
#include "engine/sql/build/zdSQLParse_Compile.h"
#include "engine/sql/language/zdSQLTok.h"

TzdSqlPreparedText zdSqlPrepareText(std::u16string aText, TzdSqlPrepareSite aSite) {
  TzdSqlPreparedText prepared;
  prepared.Text = std::make_unique<const std::u16string>(std::move(aText));
  TzdSQLTokenizer tokenizer;
  if (!tokenizer.Tokenize(*prepared.Text, prepared.Tokens)) {
    throw EzdInternalSQLException(std::u16string_view(zdSQLInvalidTokenMessage(*prepared.Tokens)));
  }
  TzdSQLParser parser(prepared.Tokens.get());
  if (!parser.Parse()) {
    const bool withFound = aSite == TzdSqlPrepareSite::Statement || aSite == TzdSqlPrepareSite::SqlFilter ||
                           aSite == TzdSqlPrepareSite::CheckConstraint;
    // The built-in and stored functions are names to the grammar; where
    // SUBSTRING would do, so would they, and the message says so.
    const bool hint = aSite == TzdSqlPrepareSite::Statement &&
                      parser.ExpectedTokensString().find(u"SUBSTRING") != std::u16string::npos;
    throw EzdInternalSQLException(std::u16string_view(
        zdSQLSyntaxErrorMessage(parser, withFound, hint ? u"<builtin_function>, <stored_function>, " : u"")));
  }
  parser.SetSource(*prepared.Text);
  parser.Compile();
  prepared.Root = parser.TakeRootNode();
  prepared.SecretTokens = parser.GetSecretTokens();
  return prepared;
}
