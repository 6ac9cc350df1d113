// Preparing SQL text into a statement tree; see zdSQLParse_Prepare.h.
#include "engine/sql/core/zdSQLParse_Prepare.h"

#include <utility>

#include "engine/base/zdllException.h"
#include "engine/sql/compile/zdSQLParse_Compile.h"
#include "engine/sql/language/zdSQLTok.h"
#include "engine/sql/query/zdsqlTableExp_QueryExp.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"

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

// ---------------------------------------------------------------------------
// Stand-alone conditions

namespace {

constexpr char16_t kConditionPrefix[] = u"SELECT * FROM x WHERE ";

// The one SELECT of a plain query, nil for any other statement.
TzdSqlSELECT* PlainQuery(TzdSqlRootNode* aStatement) {
  if (aStatement == nullptr || !aStatement->IsSqlTableExp()) return nullptr;
  auto* query = static_cast<TzdSqlTableExp*>(aStatement);
  if (query->GetSetTermCount() != 0 || query->GetJoinTableExp() != nullptr || query->GetNestedTableExp() != nullptr ||
      query->GetNonJoinTableExp() == nullptr)
    return nullptr;
  TzdSqlNonJoinTableTerm* term = query->GetNonJoinTableExp()->GetNonJoinTableTerm();
  if (term == nullptr || term->GetSetPrimariesCount() != 0) return nullptr;
  TzdSqlNonJoinTablePrimary* primary = term->GetNonJoinTablePrimary();
  if (primary == nullptr || primary->GetExecStatement() != nullptr || primary->GetNonJoinTableExp() != nullptr)
    return nullptr;
  return primary->GetSelectSt();
}

// The appended ";" is the only ";" of the text and its last token: a
// condition holds no ";", and a comment or a 0 unit in the condition that
// ate the appended one leaves none at the end.
bool EndsAtAppendedSemicolon(const TTokenList& tokens, const std::u16string& aText) {
  int32_t last = tokens.GetTokenCount() - 1;
  while (last >= 0 && tokens.GetTokenType(last) == zdtkEof) --last;
  if (last < 0 || tokens.GetTokenType(last) != zdtkSemicolon) return false;
  if (tokens.GetTokenBufferStart(last) != aText.data() + aText.size() - 1) return false;
  for (int32_t i = 0; i < last; ++i) {
    if (tokens.GetTokenType(i) == zdtkSemicolon) return false;
  }
  return true;
}

[[noreturn]] void RaiseNotStandAlone(const std::u16string& aCondition) {
  throw EzdInternalSQLException(u"The statement \"%s\" cannot be used as a stand-alone SQL filter statement",
                                {aCondition});
}

}  // namespace

TzdSqlPreparedText zdSqlPrepareCondition(const std::u16string& aCondition, TzdSqlPrepareSite aSite) {
  std::u16string text = kConditionPrefix + aCondition + u";";
  // The tokens are looked at before the grammar: a condition that swallows
  // the appended ";" (a trailing comment) or brings one of its own is not
  // one condition, whatever syntax error the parser would report for it.
  // Invalid tokens are left to the prepare, which names them.
  {
    std::unique_ptr<TTokenList> tokens;
    TzdSQLTokenizer tokenizer;
    if (tokenizer.Tokenize(text, tokens) && !EndsAtAppendedSemicolon(*tokens, text)) RaiseNotStandAlone(aCondition);
  }
  TzdSqlPreparedText prepared = zdSqlPrepareText(std::move(text), aSite);
  TzdSqlBlock* block = prepared.Root.get();
  TzdSqlSELECT* select = block != nullptr && block->GetStatementCount() == 1 ? PlainQuery(block->GetStatement(0))
                                                                              : nullptr;
  // With no set operation and none of the clauses that may follow WHERE,
  // the WHERE runs to the end of the statement, which is the appended ";".
  if (select == nullptr || select->GetCondExpWhere() == nullptr || select->GetGroupColumnList() != nullptr ||
      select->GetCondExpHaving() != nullptr || select->GetOrderList() != nullptr) {
    RaiseNotStandAlone(aCondition);
  }
  return prepared;
}

TzdSqlSELECT* zdSqlConditionQuery(const TzdSqlPreparedText& aPrepared) {
  zdAssert(aPrepared.Root != nullptr && aPrepared.Root->GetStatementCount() == 1, u"zdSQLParse");
  TzdSqlSELECT* select = PlainQuery(aPrepared.Root->GetStatement(0));
  zdAssert(select != nullptr, u"zdSQLParse");
  return select;
}

TzdSqlCondExp* zdSqlConditionWhere(const TzdSqlPreparedText& aPrepared) {
  return zdSqlConditionQuery(aPrepared)->GetCondExpWhere();
}
