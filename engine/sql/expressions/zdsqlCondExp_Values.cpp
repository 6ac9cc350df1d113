// Value expressions; see zdsqlCondExp_Values.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

#include <algorithm>
#include <typeinfo>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/sql/core/zdsqlBase_Stream.h"

namespace {

// Derives type, value, size, decimals and locale of arithmetic and concatenation, and copies,
// compares, prints and streams the tree. An expression joins terms with plus, minus or
// concatenation, and a term joins factors with multiplication or division; each operator is stored
// in its right-hand operand. Both levels work from left to right, starting with part 0 and folding
// in the others. The type is cached until Unbind or a change to the tree, and an expression whose
// parts are all static is evaluated once and then answered from ConstantValue.
constexpr char16_t kUnit[] = u"zdsqlCondExp_Values";

bool IsBlobKind(TzdFieldType aType) { return aType == zdtBlob || aType == zdtBlobGraphic; }

}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlSimpleExpression

TzdSqlSimpleExpression::TzdSqlSimpleExpression(TzdSqlNode* aParent) : TzdSqlExprNode(aParent) {}
TzdSqlSimpleExpression::~TzdSqlSimpleExpression() = default;

// The expression takes ownership of the term. The cached type is not dropped here, so terms have
// to be added before GetType is first asked.
TzdSqlTerm* TzdSqlSimpleExpression::AddTerm(TzdSqlTerm* aTerm) {
  TermList.emplace_back(aTerm);
  return aTerm;
}

TzdFieldType TzdSqlSimpleExpression::GetType(TzdSqlContext* aContext) {
  if (TypeKnown) return FType;
  zdAssert(!TermList.empty(), kUnit);
  TzdFieldType type = TermList[0]->GetType(aContext);
  if (TermList.size() > 1) {
    TzdSqlTerm* first = TermList[1].get();
    // The left operand is tested once, against the operator in front of the second term. The loop
    // below then tests the right operand of each operator against the type reached so far.
    bool ok = first->GetAddOp() == aoPlus    ? zdSqlIsPlusOperandType(type)
              : first->GetAddOp() == aoMinus ? zdSqlIsNumericType(type) || zdSqlIsDateTimeType(type)
                                             : zdSqlIsStringOrBlobType(type);
    if (!ok) RaiseOperatorMismatch(first->GetAddOpTok(), ToString());
    for (size_t i = 1; i < TermList.size(); ++i) {
      TzdSqlTerm* term = TermList[i].get();
      TzdFieldType ti = term->GetType(aContext);
      if (term->GetAddOp() == aoConcat) {
        // Text joins only with text and with a compatible locale; otherwise the right side must be
        // a blob of exactly the type on the left.
        if (zdIsTextType(ti)) {
          if (!zdIsTextType(type)) RaiseOperatorMismatch(term->GetAddOpTok(), ToString());
          if (!zdSqlLocalesCompatible(TermList[0]->GetLocaleDesc(aContext), term->GetLocaleDesc(aContext)))
            throw EzdInternalSQLException(u"Incompatible locale information in concatenation");
        } else if (!IsBlobKind(ti) || ti != type) {
          RaiseOperatorMismatch(term->GetAddOpTok(), ToString());
        }
      } else {
        if (!zdSqlIsAddOperandType(ti) && ti != zdtInterval) RaiseOperatorMismatch(term->GetAddOpTok(), ToString());
        // With a date or time on the left only an interval may follow, so a date minus a date is
        // rejected here.
        if (zdSqlIsDateTimeType(type) && ti != zdtInterval) RaiseOperatorMismatch(term->GetAddOpTok(), ToString());
      }
      // An operand that is neither numeric nor text leaves the type unchanged, so a blob joined to
      // a blob keeps its type.
      if (zdSqlIsNumericType(ti))
        type = zdSqlNumericResultType(type, ti);
      else if (zdIsTextType(ti))
        type = zdSqlStringResultType(type, ti);
    }
  }
  // The cache is filled only after all checks have passed. A mismatch raised above leaves
  // TypeKnown false, and the next call checks again.
  FType = type;
  TypeKnown = true;
  return FType;
}

void TzdSqlSimpleExpression::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  TermList[0]->GetValue(aContext, aResult);
  // Null as the first operand decides the result before the type is even worked out.
  if (TermList.size() == 1 || aResult.IsNull()) return;
  TzdFieldType type = GetType(aContext);
  TzdVariant v, r;
  for (size_t i = 1; i < TermList.size(); ++i) {
    TzdSqlTerm* term = TermList[i].get();
    term->GetValue(aContext, v);
    // A null operand makes the whole result null, for concatenation too, and the terms after it
    // are not evaluated.
    if (v.IsNull()) {
      aResult = TzdVariant::Null();
      return;
    }
    TzdFieldType ti = term->GetType(aContext);
    TzdSqlArithResult outcome = kzdSqlArithOk;
    switch (term->GetAddOp()) {
      case aoPlus:
        // Interval arithmetic is done by the term's first factor, which gets the date as a double.
        // The branches that end in continue have already stored their result in aResult, so they
        // must skip the move from r below.
        if (zdSqlIsDateTimeType(type) && ti == zdtInterval) {
          aResult = TzdVariant::Date(term->GetFactor(0)->AddIntervalTo(aContext, aResult.AsDouble()));
          continue;
        }
        if (IsBlobKind(type) || IsBlobKind(ti)) {
          aResult = zdSqlValueConcatBytes(aResult, v);
          continue;
        }
        outcome = zdSqlValueAdd(aResult, v, r);
        break;
      case aoMinus:
        if (zdSqlIsDateTimeType(type) && ti == zdtInterval) {
          aResult = TzdVariant::Date(term->GetFactor(0)->SubtractIntervalFrom(aContext, aResult.AsDouble()));
          continue;
        }
        outcome = zdSqlValueSubtract(aResult, v, r);
        break;
      case aoConcat:
        if (IsBlobKind(type) || IsBlobKind(ti)) {
          aResult = zdSqlValueConcatBytes(aResult, v);
          continue;
        }
        r = zdSqlValueConcat(aResult, v);
        break;
    }
    // The message shows the right-hand term only, not the whole expression.
    if (outcome != kzdSqlArithOk) RaiseArithmetic(outcome, term->ToString());
    // The running result becomes the left operand of the next step: 10 - 3 + 2 goes from 10 to 7
    // to 9.
    aResult = std::move(r);
  }
}

void TzdSqlSimpleExpression::CheckIfStatic(TzdSqlContext* aContext) {
  // Both flags are set before the evaluation because GetValue begins by asking HasStaticValue, and
  // it must go on to the terms while there is no constant yet. FHasStaticValue turns true only
  // once the value is stored, so an exception in GetValue doesn't leave a constant that was never
  // computed.
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  for (auto& term : TermList)
    if (!term->HasStaticValue(aContext)) return;
  ConstantValue = TzdVariant();
  TzdVariant value;
  GetValue(aContext, value);
  ConstantValue = std::move(value);
  FHasStaticValue = true;
}

// Each locale is compared with that of the first term, which is also the one returned.
TzdLocaleDescriptor* TzdSqlSimpleExpression::GetLocaleDesc(TzdSqlContext* aContext) {
  TzdLocaleDescriptor* locale = TermList[0]->GetLocaleDesc(aContext);
  for (size_t i = 1; i < TermList.size(); ++i)
    if (!zdSqlLocalesCompatible(locale, TermList[i]->GetLocaleDesc(aContext)))
      throw EzdInternalSQLException(u"Incompatible locales in expression:%s", {ToString()});
  return locale;
}

void TzdSqlSimpleExpression::Unbind() {
  for (auto& term : TermList) term->Unbind();
  TypeKnown = false;
}

bool TzdSqlSimpleExpression::IsAggregate(bool aStrict) {
  // An expression without terms would count as an aggregate, as all_of is true for an empty range.
  return std::all_of(TermList.begin(), TermList.end(), [&](auto& t) { return t->IsAggregate(aStrict); });
}

int32_t TzdSqlSimpleExpression::GetDecimals(TzdSqlContext* aContext) {
  if (zdIsTextType(GetType(aContext))) {
    int32_t d = TermList[0]->GetDecimals(aContext);
    for (size_t i = 1; i < TermList.size(); ++i) {
      int32_t e = TermList[i]->GetDecimals(aContext);
      // For text a 0 in any term wins and stays: 2 and 3 give 3, but 2 and 0 give 0. Other types
      // simply take the largest number, so there 2 and 0 give 2.
      d = d == 0 || e == 0 ? 0 : std::max(d, e);
    }
    return d;
  }
  int32_t d = 0;
  for (auto& term : TermList) d = std::max(d, term->GetDecimals(aContext));
  return d;
}

int32_t TzdSqlSimpleExpression::GetSize(TzdSqlContext* aContext) {
  int32_t size = 0;
  // The sizes are added up whatever the operator: terms of size 3 and 2 give 5.
  for (auto& term : TermList) size += term->GetSize(aContext);
  return size;
}

bool TzdSqlSimpleExpression::IsParameter() const {
  return TermList.size() == 1 && TermList[0]->GetFactorCount() == 1 &&
         zdSqlExactCast<TzdSqlFacParm>(TermList[0]->GetFactor(0)) != nullptr;
}

void TzdSqlSimpleExpression::Assign(TzdSqlNode* aSource) {
  // This check is what permits the static_cast below. The source must be another node, since the
  // own terms are deleted before the copying starts.
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlSimpleExpression*>(aSource);
  TermList.clear();
  FLocation = source->FLocation;
  for (auto& term : source->TermList) {
    // Each copy gets this expression as its parent, so the two trees share no nodes.
    TzdSqlNodePtr copy = term->Clone(this);
    TermList.emplace_back(static_cast<TzdSqlTerm*>(copy.release()));
  }
  TypeKnown = false;
  ResetStaticCheck();
}

TzdSqlNodePtr TzdSqlSimpleExpression::Clone(TzdSqlNode* aParent) {
  // The owning pointer frees the half-filled copy if Assign throws.
  TzdSqlOwned<TzdSqlSimpleExpression> copy(zdCreate<TzdSqlSimpleExpression>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlSimpleExpression::Equals(TzdSqlNode* aNode) {
  // The same dynamic class first: cheaper than a cast that walks the
  // hierarchy, and it makes the static cast safe.
  if (aNode == nullptr || typeid(*aNode) != typeid(*this)) return false;
  auto* other = static_cast<TzdSqlSimpleExpression*>(aNode);
  if (other->TermList.size() != TermList.size()) return false;
  // Terms are compared by position, so a + b and b + a are not equal.
  for (size_t i = 0; i < TermList.size(); ++i)
    if (!TermList[i]->Equals(other->TermList[i].get())) return false;
  return true;
}

std::u16string TzdSqlSimpleExpression::ToString() {
  // Indexed by the operator's enum value, so the order must stay plus, minus, concatenation. The
  // operator of the first term is not printed.
  static const char16_t* const kOps[] = {u" + ", u" - ", u" || "};
  std::u16string text;
  for (size_t i = 0; i < TermList.size(); ++i) {
    if (i > 0) text += kOps[TermList[i]->GetAddOp()];
    text += TermList[i]->ToString();
  }
  return text;
}

void TzdSqlSimpleExpression::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  // The node itself is reported before its terms.
  aCallback(this, aUserData);
  for (auto& term : TermList) term->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlSimpleExpression::LoadFromStream(TzdSqlPSMReader& aStream) {
  TermList.clear();
  int32_t count = aStream.ReadCount();
  // The terms read their own operators, so only the count is stored at this level; it must come
  // first, as SaveToStream writes it.
  for (int32_t i = 0; i < count; ++i) TermList.emplace_back(aStream.ReadNodeAs<TzdSqlTerm>(this).release());
}

void TzdSqlSimpleExpression::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteInt(static_cast<int32_t>(TermList.size()));
  for (auto& term : TermList) aStream.WriteNode(term.get());
}

// ---------------------------------------------------------------------------
// TzdSqlTerm

TzdSqlTerm::TzdSqlTerm(TzdSqlNode* aParent) : TzdSqlExprNode(aParent) {}
TzdSqlTerm::~TzdSqlTerm() = default;

TzdSqlFac* TzdSqlTerm::AddFactor(TzdSqlFac* aFactor) {
  FactorList.emplace_back(aFactor);
  return aFactor;
}

void TzdSqlTerm::ReplaceFactor(int32_t aIndex, TzdSqlFac* aFactor) {
  // The term takes ownership and the old factor is freed. An index out of range throws, a negative
  // one too, because the cast makes it a very large number. The parent of the new factor is not
  // set here.
  FactorList.at(static_cast<size_t>(aIndex)).reset(aFactor);
  TypeKnown = false;
  ResetStaticCheck();
}

TzdFieldType TzdSqlTerm::GetType(TzdSqlContext* aContext) {
  if (TypeKnown) return FType;
  zdAssert(!FactorList.empty(), kUnit);
  TzdFieldType type = FactorList[0]->GetType(aContext);
  // A lone factor may have any type; as soon as there are two, each must be numeric. The first
  // factor has no operator of its own to report, so the error points to that of the second.
  if (FactorList.size() > 1 && !zdSqlIsNumericType(type))
    RaiseOperatorMismatch(FactorList[1]->GetMulOpTok(), ToString());
  for (size_t i = 1; i < FactorList.size(); ++i) {
    TzdFieldType ti = FactorList[i]->GetType(aContext);
    if (!zdSqlIsNumericType(ti)) RaiseOperatorMismatch(FactorList[i]->GetMulOpTok(), ToString());
    type = zdSqlNumericResultType(type, ti);
  }
  FType = type;
  TypeKnown = true;
  return FType;
}

void TzdSqlTerm::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  FactorList[0]->GetValue(aContext, aResult);
  if (FactorList.size() == 1 || aResult.IsNull()) return;
  TzdVariant v, r;
  for (size_t i = 1; i < FactorList.size(); ++i) {
    TzdSqlFac* factor = FactorList[i].get();
    factor->GetValue(aContext, v);
    if (v.IsNull()) {
      aResult = TzdVariant::Null();
      return;
    }
    // Null has been dealt with above, so an empty variant here means that the factor delivered no
    // value at all.
    zdAssert(!v.IsEmpty(), u"Operand is empty.");
    TzdSqlArithResult outcome = factor->GetMulOp() == moMul ? zdSqlValueMultiply(aResult, v, r)
                                                           : zdSqlValueDivide(aResult, v, r);
    // The text of the right-hand factor is reported, which for a division is the divisor.
    if (outcome != kzdSqlArithOk) RaiseArithmetic(outcome, factor->ToString());
    aResult = std::move(r);
  }
}

// Follows the same order as in the expression: flags first, then the value, and FHasStaticValue
// last.
void TzdSqlTerm::CheckIfStatic(TzdSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  for (auto& factor : FactorList)
    if (!factor->HasStaticValue(aContext)) return;
  ConstantValue = TzdVariant();
  TzdVariant value;
  GetValue(aContext, value);
  ConstantValue = std::move(value);
  FHasStaticValue = true;
}

TzdLocaleDescriptor* TzdSqlTerm::GetLocaleDesc(TzdSqlContext* aContext) {
  // A product or quotient is numeric and has no locale, so only a lone factor can supply one.
  return FactorList.size() == 1 ? FactorList[0]->GetLocaleDesc(aContext) : nullptr;
}

void TzdSqlTerm::Unbind() {
  for (auto& factor : FactorList) factor->Unbind();
  TypeKnown = false;
}

// An aggregate combined with another factor doesn't count here, though IsAggregateExpression
// accepts it.
bool TzdSqlTerm::IsAggregate(bool aStrict) { return FactorList.size() == 1 && FactorList[0]->IsAggregate(aStrict); }

int32_t TzdSqlTerm::GetDecimals(TzdSqlContext* aContext) {
  if (GetType(aContext) == zdtBCD) {
    int32_t d = FactorList[0]->GetDecimals(aContext);
    for (size_t i = 1; i < FactorList.size(); ++i)
      d = FactorList[i]->GetMulOp() == moMul ? std::min(d + FactorList[i]->GetDecimals(aContext), 4) : 4;
    return std::min(d, 4);
  }
  int32_t d = 0;
  for (auto& factor : FactorList) d = std::max(d, factor->GetDecimals(aContext));
  return d;
}

int32_t TzdSqlTerm::GetSize(TzdSqlContext* aContext) {
  TzdFieldType type = GetType(aContext);
  if (type != zdtBCD && type != zdtFmtBCD) return FactorList[0]->GetSize(aContext);
  int32_t c = 0;
  for (auto& factor : FactorList) {
    TzdFieldType t = factor->GetType(aContext);
    // A factor that is not a BCD type counts as 20 digits. For a zdtBCD term the decimals are then
    // taken off: a BCD of size 10 with 2 decimals times an integer with none gives max(10, 20) =
    // 20, limited to 20 - 2 = 18.
    c = std::max(c, t == zdtBCD || t == zdtFmtBCD ? factor->GetSize(aContext) : 20);
  }
  return type == zdtBCD ? std::min(c, 20 - GetDecimals(aContext)) : c;
}

void TzdSqlTerm::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlTerm*>(aSource);
  FactorList.clear();
  // The operator that joins this term to its left neighbour is stored in the term, so it has to be
  // copied along with the factors.
  FAddOp = source->FAddOp;
  FAddOpTok = source->FAddOpTok;
  for (auto& factor : source->FactorList) {
    TzdSqlNodePtr copy = factor->Clone(this);
    FactorList.emplace_back(static_cast<TzdSqlFac*>(copy.release()));
  }
  TypeKnown = false;
  ResetStaticCheck();
}

TzdSqlNodePtr TzdSqlTerm::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlTerm> copy(zdCreate<TzdSqlTerm>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlTerm::Equals(TzdSqlNode* aNode) {
  if (aNode == nullptr || typeid(*aNode) != typeid(*this)) return false;
  auto* other = static_cast<TzdSqlTerm*>(aNode);
  // FAddOp must be compared here, because the expression compares nothing but its terms; otherwise
  // a + b would equal a - b.
  if (other->FAddOp != FAddOp || other->FactorList.size() != FactorList.size()) return false;
  for (size_t i = 0; i < FactorList.size(); ++i)
    if (!FactorList[i]->Equals(other->FactorList[i].get())) return false;
  return true;
}

std::u16string TzdSqlTerm::ToString() {
  std::u16string text;
  for (size_t i = 0; i < FactorList.size(); ++i) {
    if (i > 0) text += FactorList[i]->GetMulOp() == moMul ? u" * " : u" / ";
    text += FactorList[i]->ToString();
  }
  return text;
}

void TzdSqlTerm::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  for (auto& factor : FactorList) factor->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlTerm::LoadFromStream(TzdSqlPSMReader& aStream) {
  FactorList.clear();
  int32_t op = aStream.ReadInt();
  // The number is checked before the cast, since ToString of the expression uses it as an index
  // into its operator texts.
  if (op < aoPlus || op > aoConcat) throw EzdReadError(kzdReadErrorText);
  FAddOp = static_cast<TzdSqlAddOp>(op);
  int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) FactorList.emplace_back(aStream.ReadNodeAs<TzdSqlFac>(this).release());
}

void TzdSqlTerm::SaveToStream(TzdSqlPSMWriter& aStream) {
  // Operator, count and factors must be written in the order in which LoadFromStream reads them.
  aStream.WriteInt(FAddOp);
  aStream.WriteInt(static_cast<int32_t>(FactorList.size()));
  for (auto& factor : FactorList) aStream.WriteNode(factor.get());
}
