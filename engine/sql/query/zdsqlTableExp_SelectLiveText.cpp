// The SQL texts a live result compiles again: its filter (the WHERE
// condition) and its computed columns. They are printed from the tree,
// with parameter values as literals, and only used when the printed text,
// parsed again, is the same tree: a value that does not print back as
// itself (a quote, a number in another locale's form, a double cut short)
// refuses the live result instead of filtering other rows.
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlTableExp_SelectLive.h"

namespace {

std::u16string Trimmed(const std::u16string& aText) {
  const size_t first = aText.find_first_not_of(u' ');
  if (first == std::u16string::npos) return std::u16string();
  return aText.substr(first, aText.find_last_not_of(u' ') - first + 1);
}

// The value expression of a condition text that is a value alone.
TzdSqlSimpleExpression* BareExpression(TzdSqlCondExp* aCondition) {
  if (aCondition == nullptr || aCondition->GetCondTermCount() != 1) return nullptr;
  TzdSqlCondTerm* term = aCondition->GetCondTerm(0);
  if (term->GetCondFactorCount() != 1) return nullptr;
  TzdSqlCondFactor* factor = term->GetCondFactor(0);
  auto* simple = zdSqlExactCast<TzdSqlCPSimple>(factor->GetCondPrimary());
  if (factor->GetUnaryNot() || simple == nullptr || !simple->IsBareExpression()) return nullptr;
  return simple->GetSimpleExp1();
}

// The one literal factor of a text that is a literal alone.
TzdSqlFacLit* LiteralFactor(TzdSqlCondExp* aCondition) {
  TzdSqlSimpleExpression* expression = BareExpression(aCondition);
  if (expression == nullptr || expression->GetTermCount() != 1) return nullptr;
  TzdSqlTerm* term = expression->GetTerm(0);
  if (term->GetFactorCount() != 1) return nullptr;
  return dynamic_cast<TzdSqlFacLit*>(term->GetFactor(0));
}

bool IsDateType(TzdFieldType aType) { return aType == zdtDate || aType == zdtTime || aType == zdtDateTime; }

// The literal gives the parameter's value back exactly: texts to the
// character (GUIDs ignoring letter case), dates to the millisecond,
// numbers by value.
bool SameValue(const TzdVariant& aParameter, const TzdVariant& aLiteral, TzdFieldType aType) {
  const bool parameterNull = aParameter.IsNull() || aParameter.IsEmpty();
  if (parameterNull || aLiteral.IsNull() || aLiteral.IsEmpty()) return parameterNull == aLiteral.IsNull();
  if (aType == zdtGuid) return zdSqlSameName(aParameter.AsText(), aLiteral.AsText());
  if (IsDateType(aType)) return zdSqlDateTimeToMs(aParameter.AsDouble()) == zdSqlDateTimeToMs(aLiteral.AsDouble());
  if (aParameter.IsString() || aLiteral.IsString()) return aParameter.AsText() == aLiteral.AsText();
  return zdSqlCompareVariants(aParameter, aLiteral, 0, 0) == 1;
}

// In aCopy (a clone of the node printed), each parameter factor becomes
// the literal factor its text parses to, after checking that the literal
// gives the parameter's value. aKeep holds the parsed texts, which the
// literals' tokens point into.
bool ParametersToLiterals(TzdSqlContext* aContext, TzdSqlNode* aCopy, std::vector<TzdSqlPreparedText>& aKeep) {
  std::vector<TzdSqlTerm*> terms;
  aCopy->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        if (auto* term = dynamic_cast<TzdSqlTerm*>(aNode)) terms.push_back(term);
      },
      nullptr, true);
  for (TzdSqlTerm* term : terms) {
    for (int32_t i = 0; i < term->GetFactorCount(); ++i) {
      auto* parameter = zdSqlExactCast<TzdSqlFacParm>(term->GetFactor(i));
      if (parameter == nullptr) continue;
      std::u16string literal;
      if (!parameter->GetLiteralText(literal)) return false;
      aKeep.push_back(zdSqlPrepareCondition(literal, TzdSqlPrepareSite::SqlFilter));
      TzdSqlFacLit* factor = LiteralFactor(zdSqlConditionWhere(aKeep.back()));
      if (factor == nullptr) return false;
      TzdVariant value;
      factor->GetValue(aContext, value);
      const TzdFieldType type = parameter->GetType(aContext);
      if (!SameValue(parameter->GetSignedValue(), value, type)) return false;
      TzdSqlNodePtr copy = factor->Clone(term);
      auto* replacement = static_cast<TzdSqlFac*>(copy.release());
      replacement->SetMulOp(parameter->GetMulOp());
      term->ReplaceFactor(i, replacement);
    }
  }
  return true;
}

bool CheckedText(TzdSqlContext* aContext, TzdSqlNode* aNode, std::u16string& aText) {
  const bool isCondition = dynamic_cast<TzdSqlCondExp*>(aNode) != nullptr;
  if (!isCondition && dynamic_cast<TzdSqlSimpleExpression*>(aNode) == nullptr) return false;
  aText = Trimmed(aNode->ToString());
  std::vector<TzdSqlPreparedText> keep;
  keep.push_back(zdSqlPrepareCondition(aText, TzdSqlPrepareSite::SqlFilter));
  TzdSqlCondExp* where = zdSqlConditionWhere(keep.front());
  TzdSqlNode* again = isCondition ? static_cast<TzdSqlNode*>(where) : BareExpression(where);
  if (again == nullptr) return false;
  TzdSqlNodePtr copy = aNode->Clone(aNode->GetParent());
  if (!ParametersToLiterals(aContext, copy.get(), keep)) return false;
  return again->Equals(copy.get());
}

}  // namespace

bool zdSqlLiveSqlText(TzdSqlContext* aContext, TzdSqlNode* aNode, std::u16string& aText) {
  aText.clear();
  try {
    if (CheckedText(aContext, aNode, aText)) return true;
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const EzdBaseException&) {
    // A text that does not parse has no use as a filter either.
  }
  aText.clear();
  return false;
}
