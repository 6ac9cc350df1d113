// The string and position functions; see zdsqlCondExp_Strings.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

#include <algorithm>
#include <cmath>
#include <typeinfo>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllWideString.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlValue.h"

namespace {

// Both tests must hold. The two length functions ask this to decide whether a count of 16-bit
// units has to be doubled to give bytes.
bool IsWide(TzdFieldType aType) { return zdIsWideTextType(aType) && zdIsInlineTextType(aType); }

// The text of an operand value; a BLOB is the string of its bytes.
std::u16string OperandText(const TzdVariant& aValue) {
  // The BLOB test comes first because the general text conversion below is meant for the other
  // values. Each byte goes in as one narrow character.
  if (zdSqlIsBlobValue(aValue)) {
    // The vector must live in a local: the string view on the next line points into it and owns
    // nothing. Passing the size explicitly keeps zero bytes inside the data from ending the string
    // early.
    std::vector<uint8_t> bytes = aValue.GetBytes();
    return zdStringToWideString(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), 0);
  }
  return zdSqlValueToText(aValue);
}

// An absent optional operand reads as empty text, so ToString and the error paths can pass any
// slot without testing it first.
std::u16string ArgText(TzdSqlSimpleExpression* aArg) { return aArg != nullptr ? aArg->ToString() : std::u16string(); }

// A position or length as an integer, floating values rounded half to even;
// NaN, infinities and values beyond 32 bits raise "Arithmetic overflow."
// naming aSource (its text is made only then: this runs once per row).
int64_t ToIndex(const TzdVariant& aValue, TzdSqlSimpleExpression* aSource) {
  const TzdVarClass kind = zdVarKind(aValue.GetType()).Class;
  int64_t result = 0;
  if (kind == TzdVarClass::Float) {
    // nearbyint follows the current rounding mode, which by default gives 2 for 2.5 and 4 for 3.5.
    // The conversion reports failure instead of casting, because casting NaN or a huge value to an
    // integer is undefined.
    if (!zdSqlTryFloatToInt64(std::nearbyint(aValue.GetFloat()), result))
      TzdSqlExprNode::RaiseArithmetic(kzdSqlArithOverflow, ArgText(aSource));
  } else {
    result = aValue.AsInt64();
  }
  // This range check covers both branches, so 2147483648 raises whether it came as an integer or a
  // float. The result stays 64 bits wide so that callers can add two indexes without wrapping.
  if (result < INT32_MIN || result > INT32_MAX)
    TzdSqlExprNode::RaiseArithmetic(kzdSqlArithOverflow, ArgText(aSource));
  return result;
}

// The two ranges do not overlap, so a unit is a lead, a trail or an ordinary character, and
// looking at two neighbours is enough to recognise a pair.
bool IsLead(char16_t aUnit) { return aUnit >= 0xD800 && aUnit <= 0xDBFF; }
bool IsTrail(char16_t aUnit) { return aUnit >= 0xDC00 && aUnit <= 0xDFFF; }

// Whether a cut before aText[aAt] would part a surrogate pair.
bool SplitsPair(std::u16string_view aText, size_t aAt) {
  // Offsets 0 and size never split anything. The bounds tests also let callers ask about an offset
  // one past the last unit without reading outside the text. In the units A, D83D, DE00 only
  // offset 2 gives true.
  return aAt > 0 && aAt < aText.size() && IsLead(aText[aAt - 1]) && IsTrail(aText[aAt]);
}

// The unit offset aCount characters after aFrom (or the end): a surrogate
// pair is one character, a lone surrogate one too.
size_t AdvanceChars(std::u16string_view aText, size_t aFrom, int64_t aCount) {
  // With the units A, D83D, DE00, B, two characters from offset 0 lead to 1 and then to 3. The
  // loop stops at the end of the text, so a huge aCount costs no more than the length of the text.
  const size_t size = aText.size();
  while (aCount > 0 && aFrom < size) {
    aFrom += SplitsPair(aText, aFrom + 1) ? 2 : 1;
    --aCount;
  }
  // The loop itself cannot pass the end, since a step of 2 needs both units to exist. The minimum
  // matters only when aFrom already starts beyond the text.
  return std::min(aFrom, size);
}

// The characters in aText[0, aEnd).
int64_t CountChars(std::u16string_view aText, size_t aEnd) {
  // aEnd should be a character boundary: a pair lying across it would be counted as a whole
  // character. FindWhole returns only such boundaries, which is what POSITION relies on.
  int64_t count = 0;
  for (size_t i = 0; i < aEnd; i += SplitsPair(aText, i + 1) ? 2 : 1) ++count;
  return count;
}

// The unit offset of the first occurrence of aSub in aText that begins and
// ends on character boundaries, or npos; an empty aSub is found at 0.
size_t FindWhole(std::u16string_view aSub, std::u16string_view aText) {
  if (aSub.empty()) return 0;
  // After a rejected match the search moves on by one unit, not by the length of aSub, so
  // overlapping candidates are not missed. Looking for a lone DE00 in D83D, DE00, DE00 rejects
  // offset 1, which lies inside a pair, and returns 2.
  for (size_t p = aText.find(aSub); p != std::u16string_view::npos; p = aText.find(aSub, p + 1)) {
    if (!SplitsPair(aText, p) && !SplitsPair(aText, p + aSub.size())) return p;
  }
  return std::u16string_view::npos;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlStringFunc

TzdFieldType TzdSqlStringFunc::GetType(TzdSqlContext* aContext) {
  // The type is worked out once and kept until Unbind or AssignArgs clears the flag. TypeKnown is
  // set after CheckType, so a check that raises is repeated on the next call instead of leaving a
  // half-checked type in use.
  if (!TypeKnown) {
    // A bare NULL operand is typed too: the function then gives NULL.
    TzdSqlAllowNullScope allowNull(aContext);
    CheckType(aContext);
    TypeKnown = true;
  }
  return FType;
}

// Folds the function to a constant when every operand present is static. One operand that is not
// static ends the attempt, with FHasStaticValue left false.
void TzdSqlStringFunc::CheckIfStatic(TzdSqlContext* aContext) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  for (auto& arg : FArg)
    if (arg != nullptr && !arg->HasStaticValue(aContext)) return;
  // Computing into a local means that if Compute raises, ConstantValue is untouched and
  // FHasStaticValue is still false.
  TzdVariant value;
  Compute(aContext, value);
  ConstantValue = std::move(value);
  FHasStaticValue = true;
}

// A folded function hands out a copy of ConstantValue and does not touch its operands; otherwise
// the subclass's Compute runs for this call.
void TzdSqlStringFunc::Evaluate(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  Compute(aContext, aResult);
}

void TzdSqlStringFunc::Unbind() {
  for (auto& arg : FArg)
    if (arg != nullptr) arg->Unbind();
  // The operand types may differ after the next binding, so the next GetType has to run CheckType
  // again.
  TypeKnown = false;
}

void TzdSqlStringFunc::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  // The node reports itself before its operands, which follow in slot order. Empty slots are
  // skipped.
  aCallback(this, aUserData);
  for (auto& arg : FArg)
    if (arg != nullptr) arg->Traverse(aCallback, aUserData, aIncludeNested);
}

bool TzdSqlStringFunc::RefersTo(const std::u16string& aTableName) {
  // This lambda and those in the methods below use aArg without testing it, so AnyArg must pass on
  // only operands that are present.
  return AnyArg([&](TzdSqlSimpleExpression* aArg) { return aArg->RefersTo(aTableName); });
}

bool TzdSqlStringFunc::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return AnyArg([&](TzdSqlSimpleExpression* aArg) { return aArg->RefersTo2(aTableName, aColumnName); });
}

bool TzdSqlStringFunc::RefersToContextVars(TzdSqlContext* aContext) {
  return AnyArg([&](TzdSqlSimpleExpression* aArg) { return aArg->RefersToContextVars(aContext); });
}

bool TzdSqlStringFunc::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return AnyArg([&](TzdSqlSimpleExpression* aArg) { return aArg->DependsOn(aContext, aTable); });
}

bool TzdSqlStringFunc::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  // The question is turned round twice: the function is deterministic when no operand is found
  // that is not. The function adds no variation of its own.
  return !AnyArg([&](TzdSqlSimpleExpression* aArg) { return !aArg->IsDeterministic(aContext, aWithinRow); });
}

bool TzdSqlStringFunc::Simplify() {
  return AnyArg([](TzdSqlSimpleExpression* aArg) { return aArg->Simplify(); });
}

bool TzdSqlStringFunc::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlStringFunc*>(aNode);
  // The cast alone would accept any string function. Without the exact class test, CHAR_LENGTH(x)
  // and OCTET_LENGTH(x) would compare equal, as both hold just the one operand.
  if (other == nullptr || typeid(*other) != typeid(*this)) return false;
  // Slots are compared by position, including the empty ones, because the same operand in another
  // slot plays another role.
  for (int i = 0; i < kMaxArgs; ++i)
    if (!NodesIdentical(FArg[i].get(), other->FArg[i].get())) return false;
  return true;
}

void TzdSqlStringFunc::AssignArgs(TzdSqlNode* aSource) {
  // The class check must come first, since the static_cast after it, and those in the subclasses'
  // Assign methods, rely on it.
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlStringFunc*>(aSource);
  for (int i = 0; i < kMaxArgs; ++i) {
    // The old operand is released before the source is cloned, so aSource must be a different
    // node. Each clone gets this node as its parent.
    FArg[i].reset();
    if (source->FArg[i] != nullptr)
      FArg[i].reset(static_cast<TzdSqlSimpleExpression*>(source->FArg[i]->Clone(this).release()));
  }
  // Both the cached type and the folded constant belong to the old operands and must be worked out
  // anew.
  TypeKnown = false;
  ResetStaticCheck();
}

void TzdSqlStringFunc::MatchArg(TzdSqlContext* aContext, TzdSqlSimpleExpression* aArg, TzdFieldType aExpected) {
  // An absent operand and a bare NULL pass without a type check; what they mean is left to
  // Compute.
  if (aArg == nullptr || aArg->IsNullLiteral()) return;
  TzdFieldType type = aArg->GetType(aContext);
  // aExpected only picks a group. zdtInt32 accepts any numeric type, and any other value, such as
  // the zdtShortString passed in this code, accepts every string or BLOB type.
  bool fits = aExpected == zdtInt32 ? zdSqlIsNumericType(type) : zdSqlIsStringOrBlobType(type);
  if (!fits) RaiseTypeMismatch(u"");
}

void TzdSqlStringFunc::MatchOwnType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  // Unlike MatchArg this wants the exact type, so a function typed zdtInt32 does not match another
  // integer type.
  if (aExpectedType != GetType(aContext)) RaiseTypeMismatch(u"");
}

bool TzdSqlStringFunc::AnyArgIsAggregate(bool aStrict) {
  return AnyArg([&](TzdSqlSimpleExpression* aArg) { return aArg->IsAggregate(aStrict); });
}

// The shared members of one class: Clone, Assign and MatchType.
#define ZD_SQL_STRING_FUNC_COMMON(Class, Extra)                \
  TzdSqlNodePtr Class::Clone(TzdSqlNode* aParent) {             \
    TzdSqlOwned<Class> copy(zdCreate<Class>(aParent));          \
    copy->Assign(this);                                         \
    return copy;                                                \
  }                                                             \
  void Class::Assign(TzdSqlNode* aSource) {                     \
    AssignArgs(aSource);                                        \
    Extra;                                                      \
  }

// ---------------------------------------------------------------------------
// CHAR_LENGTH and OCTET_LENGTH

ZD_SQL_STRING_FUNC_COMMON(TzdSqlsfCharLen, FResultUnit = static_cast<TzdSqlsfCharLen*>(aSource)->FResultUnit)
ZD_SQL_STRING_FUNC_COMMON(TzdSqlsfOctetLen, (void)0)

void TzdSqlsfCharLen::CheckType(TzdSqlContext* aContext) {
  MatchArg(aContext, FArg[0].get(), zdtShortString);
  FType = zdtInt32;
}

void TzdSqlsfCharLen::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  MatchOwnType(aContext, aExpectedType);
}

std::u16string TzdSqlsfCharLen::GetTitle(bool) { return u"CHARACTER_LENGTH"; }

bool TzdSqlsfCharLen::Equals(TzdSqlNode* aNode) {
  // The base comparison runs first and proves the class, which makes the cast valid. The unit
  // counts too, because the same wide operand gives different lengths in characters and in bytes.
  return TzdSqlStringFunc::Equals(aNode) && static_cast<TzdSqlsfCharLen*>(aNode)->FResultUnit == FResultUnit;
}

void TzdSqlsfCharLen::Compute(TzdSqlContext* aContext, TzdVariant& aResult) {
  // aResult first serves as the buffer for the operand. A NULL operand therefore needs no further
  // work: it is already the result.
  FArg[0]->GetValue(aContext, aResult);
  if (aResult.IsNull()) return;
  // A BLOB is measured by its bytes, text by its 16-bit units.
  int64_t count = zdSqlIsBlobValue(aResult) ? static_cast<int64_t>(aResult.GetBytes().size())
                                            : static_cast<int64_t>(zdSqlValueToText(aResult).size());
  // A wide 'abc' gives 3, and 6 when bytes are asked for. For types that are not wide the count
  // stands as it is.
  if (FResultUnit == clruBytes && IsWide(FArg[0]->GetType(aContext))) count *= 2;
  // The cap is applied before the cast, so a count beyond 32 bits becomes the largest integer and
  // not a negative number.
  aResult = TzdVariant::Integer(static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)));
}

std::u16string TzdSqlsfCharLen::ToString() {
  return u" CHAR_LENGTH(" + ArgText(FArg[0].get()) + (FResultUnit == clruBytes ? u" USING OCTETS " : u"") + u")";
}

void TzdSqlsfCharLen::SaveToStream(TzdSqlPSMWriter& aStream) {
  // The operand comes first and the unit second; LoadFromStream must read them in the same order.
  aStream.WriteNode(FArg[0].get());
  aStream.WriteInt(FResultUnit);
}

void TzdSqlsfCharLen::LoadFromStream(TzdSqlPSMReader& aStream) {
  FArg[0] = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
  int32_t unit = aStream.ReadInt();
  // The number is checked before the cast, so FResultUnit never holds a value other than the two
  // tested here.
  if (unit != clruCharCount && unit != clruBytes) throw EzdReadError(kzdReadErrorText);
  FResultUnit = static_cast<TzdSqlCharLenResultUnit>(unit);
}

void TzdSqlsfOctetLen::CheckType(TzdSqlContext* aContext) {
  MatchArg(aContext, FArg[0].get(), zdtShortString);
  FType = zdtInt32;
}

void TzdSqlsfOctetLen::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  MatchOwnType(aContext, aExpectedType);
}

std::u16string TzdSqlsfOctetLen::GetTitle(bool) { return u"OCTET_LENGTH"; }

void TzdSqlsfOctetLen::Compute(TzdSqlContext* aContext, TzdVariant& aResult) {
  FArg[0]->GetValue(aContext, aResult);
  if (aResult.IsNull()) return;
  int64_t count = zdSqlIsBlobValue(aResult) ? static_cast<int64_t>(aResult.GetBytes().size())
                                            : static_cast<int64_t>(zdSqlValueToText(aResult).size());
  // BLOB contents are already bytes and must not be doubled. A wide 'abc' gives 6, and the same
  // text in a type that is not wide gives 3.
  if (!zdSqlIsBlobValue(aResult) && IsWide(FArg[0]->GetType(aContext))) count *= 2;
  aResult = TzdVariant::Integer(static_cast<int32_t>(std::min<int64_t>(count, INT32_MAX)));
}

std::u16string TzdSqlsfOctetLen::ToString() { return u" OCTET_LENGTH(" + ArgText(FArg[0].get()) + u")"; }

void TzdSqlsfOctetLen::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteNode(FArg[0].get()); }

void TzdSqlsfOctetLen::LoadFromStream(TzdSqlPSMReader& aStream) {
  FArg[0] = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
}

// ---------------------------------------------------------------------------
// POSITION

ZD_SQL_STRING_FUNC_COMMON(TzdSqlsfPosition, FResultUnit = static_cast<TzdSqlsfPosition*>(aSource)->FResultUnit)

void TzdSqlsfPosition::CheckType(TzdSqlContext* aContext) {
  MatchArg(aContext, FArg[0].get(), zdtShortString);
  MatchArg(aContext, FArg[1].get(), zdtShortString);
  FType = zdtInt32;
}

void TzdSqlsfPosition::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  MatchOwnType(aContext, aExpectedType);
}

std::u16string TzdSqlsfPosition::GetTitle(bool) { return u"POSITION"; }

void TzdSqlsfPosition::Compute(TzdSqlContext* aContext, TzdVariant& aResult) {
  TzdVariant sought, searched;
  // Slot 0 holds the text to look for and slot 1 the text to search, in the order of POSITION(a IN
  // b). Only slot 1 may be absent.
  FArg[0]->GetValue(aContext, sought);
  if (FArg[1] != nullptr) FArg[1]->GetValue(aContext, searched);
  // A NULL operand finds nothing: 0, not NULL.
  if (sought.IsNull() || FArg[1] == nullptr || searched.IsNull()) {
    aResult = TzdVariant::Integer(0);
    return;
  }
  // Compared unit by unit, but a match never begins or ends inside a
  // surrogate pair; the position counts characters, or bytes (two a unit)
  // of a wide string asked USING OCTETS.
  const std::u16string text = OperandText(searched);
  const size_t at = FindWhole(zdSqlValueToText(sought), text);
  int64_t pos = 0;
  if (at != std::u16string_view::npos) {
    // SUBSTRING halves a byte start, and this formula is its counterpart: a match at unit 0 gives
    // 2, which halves back to character 1. In characters, B in the units A, D83D, DE00, B is at
    // unit 3 with two characters before it, so the position is 3.
    if (FResultUnit == clruBytes && FArg[1]->GetType(aContext) == zdtWideString)
      pos = 2 * (static_cast<int64_t>(at) + 1);
    else
      pos = CountChars(text, at) + 1;
  }
  aResult = TzdVariant::Integer(static_cast<int32_t>(std::min<int64_t>(pos, INT32_MAX)));
}

std::u16string TzdSqlsfPosition::ToString() {
  return u" POSITION(" + ArgText(FArg[0].get()) + u" IN " + ArgText(FArg[1].get()) + u")";
}

void TzdSqlsfPosition::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNode(FArg[0].get());
  // The second operand is written as optional because Compute accepts it missing. The order here
  // is the order in which LoadFromStream reads.
  aStream.WriteNodeOpt(FArg[1].get());
  aStream.WriteInt(FResultUnit);
}

void TzdSqlsfPosition::LoadFromStream(TzdSqlPSMReader& aStream) {
  FArg[0] = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
  // Emptied first, so that a stream without a second operand does not leave the previous one in
  // place.
  FArg[1].reset();
  TzdSqlNodePtr second = aStream.ReadNodeOpt(this);
  if (second != nullptr) {
    // The type is tested while second still owns the node. If the test raises, the node is freed
    // with it; only after that does ownership pass to the slot.
    if (dynamic_cast<TzdSqlSimpleExpression*>(second.get()) == nullptr) throw EzdReadError(kzdReadErrorText);
    FArg[1].reset(static_cast<TzdSqlSimpleExpression*>(second.release()));
  }
  int32_t unit = aStream.ReadInt();
  if (unit != clruCharCount && unit != clruBytes) throw EzdReadError(kzdReadErrorText);
  FResultUnit = static_cast<TzdSqlCharLenResultUnit>(unit);
}

// ---------------------------------------------------------------------------
// SUBSTRING

ZD_SQL_STRING_FUNC_COMMON(TzdSqlsfSubString,
                          FPositionUnits = static_cast<TzdSqlsfSubString*>(aSource)->FPositionUnits)

void TzdSqlsfSubString::CheckType(TzdSqlContext* aContext) {
  MatchArg(aContext, FArg[0].get(), zdtShortString);
  MatchArg(aContext, FArg[1].get(), zdtInt32);
  MatchArg(aContext, FArg[2].get(), zdtInt32);
  // A cut keeps the type of its source. A bare NULL has no type to pass on, so the function takes
  // the wide string type.
  FType = FArg[0]->IsNullLiteral() ? zdtWideString : FArg[0]->GetType(aContext);
}

void TzdSqlsfSubString::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  // Called for its checks: operands of the wrong kind raise here, before the expected type is
  // looked at. After that any string or BLOB type is accepted, not just the function's own.
  GetType(aContext);
  if (!zdSqlIsStringOrBlobType(aExpectedType)) RaiseTypeMismatch(u"");
}

std::u16string TzdSqlsfSubString::GetTitle(bool) { return u"SUBSTRING"; }

int32_t TzdSqlsfSubString::GetSize(TzdSqlContext* aContext) {
  TzdSqlAllowNullScope allowNull(aContext);
  // The size of the source is an upper bound, since a cut never makes the text longer.
  return FArg[0]->GetSize(aContext);
}

TzdLocaleDescriptor* TzdSqlsfSubString::GetLocaleDesc(TzdSqlContext* aContext) {
  TzdSqlAllowNullScope allowNull(aContext);
  return FArg[0]->GetLocaleDesc(aContext);
}

void TzdSqlsfSubString::Compute(TzdSqlContext* aContext, TzdVariant& aResult) {
  // The operands are read into the node's own values, whose text buffers
  // serve row after row: a column's text is copied without allocating.
  TzdVariant& source = FOperand[0];
  TzdVariant& start = FOperand[1];
  TzdVariant& length = FOperand[2];
  // Operands are read in order and the first NULL ends the work, so the later ones are then not
  // evaluated.
  FArg[0]->GetValue(aContext, source);
  if (source.IsNull()) return (void)(aResult = TzdVariant::Null());
  FArg[1]->GetValue(aContext, start);
  if (start.IsNull()) return (void)(aResult = TzdVariant::Null());
  if (FArg[2] != nullptr) {
    FArg[2]->GetValue(aContext, length);
    if (length.IsNull()) return (void)(aResult = TzdVariant::Null());
  }
  // A wide string is cut where it stands; other kinds are converted first.
  std::u16string converted;
  const bool wide = source.GetType() == TzdVarType::UString || source.GetType() == TzdVarType::OleStr;
  if (!wide) converted = OperandText(source);
  // The view owns nothing: it points into source or into converted. Neither may change until the
  // result has been copied out at the end, and converted is declared outside the condition so that
  // it lives that long.
  const std::u16string_view text = wide ? std::u16string_view(source.GetText()) : std::u16string_view(converted);
  // 64 bits throughout: start + length must not wrap (FROM 2147483647 FOR 10).
  int64_t from = ToIndex(start, FArg[1].get());
  // Without FOR the count must reach past any text and still leave room to add the start.
  // INT64_MAX itself would overflow in first - 1 + count.
  int64_t count = FArg[2] != nullptr ? ToIndex(length, FArg[2].get()) : INT64_MAX / 4;
  const bool bytes = FPositionUnits == clruBytes && FArg[0]->GetType(aContext) == zdtWideString;
  if (bytes) {
    // Byte positions become unit positions by whole division, so FROM 4 FOR 6 means three units
    // from the second, and an odd length of 5 gives two units. The implied count is already large
    // enough and is left alone.
    from /= 2;
    if (FArg[2] != nullptr) count /= 2;
  }
  const int64_t size = static_cast<int64_t>(text.size());
  // A start below 1 does not shorten the length.
  int64_t first = std::max<int64_t>(from, 1);
  // A length of zero or less gives an empty string, not NULL and not an error. The size is in
  // units and a text never has more characters than units, so a start beyond it is surely past the
  // end.
  if (count <= 0 || first > size) return (void)(aResult = zdSqlWideValue(std::u16string()));
  size_t begin = 0, end = 0;
  if (bytes) {
    // Units: a character of two units that the bounds cut stays out whole,
    // so that the result is never half a surrogate pair.
    begin = static_cast<size_t>(first - 1);
    end = static_cast<size_t>(std::min<int64_t>(first - 1 + count, size));
    // In A, D83D, DE00, B, FROM 4 FOR 4 takes units 1 to 3 and returns the pair whole. FROM 4 FOR
    // 2 would end inside the pair, so end moves back to begin and the result is empty.
    if (SplitsPair(text, begin)) ++begin;
    if (SplitsPair(text, end)) --end;
  } else {
    // Characters: a surrogate pair counts one.
    begin = AdvanceChars(text, 0, first - 1);
    end = AdvanceChars(text, begin, count);
  }
  // Reached when the start lies past the last character but not past the last unit: one pair alone
  // has size 2, and FROM 2 puts both bounds at 2.
  if (end <= begin) return (void)(aResult = zdSqlWideValue(std::u16string()));
  aResult = zdSqlWideValue(std::u16string(text.substr(begin, end - begin)));
}

std::u16string TzdSqlsfSubString::ToString() {
  std::u16string text = u" SUBSTRING(" + ArgText(FArg[0].get()) + u" FROM " + ArgText(FArg[1].get());
  if (FArg[2] != nullptr) text += u" FOR " + ArgText(FArg[2].get());
  return text + u")";
}

void TzdSqlsfSubString::SaveToStream(TzdSqlPSMWriter& aStream) {
  // Source and start are required, the length is optional, and the unit comes last; LoadFromStream
  // depends on this order.
  aStream.WriteNode(FArg[0].get());
  aStream.WriteNode(FArg[1].get());
  aStream.WriteNodeOpt(FArg[2].get());
  aStream.WriteInt(FPositionUnits);
}

void TzdSqlsfSubString::LoadFromStream(TzdSqlPSMReader& aStream) {
  FArg[0] = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
  FArg[1] = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
  FArg[2].reset();
  TzdSqlNodePtr third = aStream.ReadNodeOpt(this);
  if (third != nullptr) {
    // As in POSITION, the check comes before release, so that a node of the wrong kind is still
    // owned, and freed, when the error is raised.
    if (dynamic_cast<TzdSqlSimpleExpression*>(third.get()) == nullptr) throw EzdReadError(kzdReadErrorText);
    FArg[2].reset(static_cast<TzdSqlSimpleExpression*>(third.release()));
  }
  int32_t unit = aStream.ReadInt();
  if (unit != clruCharCount && unit != clruBytes) throw EzdReadError(kzdReadErrorText);
  FPositionUnits = static_cast<TzdSqlCharLenResultUnit>(unit);
}

// ---------------------------------------------------------------------------
// TRIM

ZD_SQL_STRING_FUNC_COMMON(TzdSqlsfTrim, FLTB = static_cast<TzdSqlsfTrim*>(aSource)->FLTB)

void TzdSqlsfTrim::CheckType(TzdSqlContext* aContext) {
  MatchArg(aContext, FArg[0].get(), zdtShortString);
  MatchArg(aContext, FArg[1].get(), zdtShortString);
  // The roles of the slots depend on how many are filled. With two operands slot 0 is the trim
  // character and slot 1 the source; with one, that one is the source. The type follows the
  // source.
  TzdSqlSimpleExpression* typed = FArg[1] != nullptr ? FArg[1].get() : FArg[0].get();
  FType = typed->IsNullLiteral() ? zdtWideString : typed->GetType(aContext);
  // There is no trim character to check when one slot is empty, and a bare NULL is let through
  // because Compute turns it into a NULL result.
  if (FArg[0] == nullptr || FArg[1] == nullptr || FArg[0]->IsNullLiteral()) return;
  // The trim character: a character type, or a string of exactly one
  // character (evaluated once, here).
  TzdFieldType type = FArg[0]->GetType(aContext);
  bool ok = zdIsSingleCharType(type);
  if (!ok && (type == zdtNullString || type == zdtWideString)) {
    TzdVariant value;
    FArg[0]->GetValue(aContext, value);
    // The size is in units, so a surrogate pair counts two and is refused. This fits Compute,
    // which compares single units.
    ok = !value.IsNull() && zdSqlValueToText(value).size() == 1;
  }
  if (!ok) RaiseTypeMismatch(u" in Trim. First parameter character must be of type CHAR or a string of length 1!");
}

void TzdSqlsfTrim::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  GetType(aContext);
  if (!zdSqlIsStringOrBlobType(aExpectedType)) RaiseTypeMismatch(u"");
}

std::u16string TzdSqlsfTrim::GetTitle(bool) { return u"TRIM"; }

int32_t TzdSqlsfTrim::GetSize(TzdSqlContext* aContext) {
  TzdSqlAllowNullScope allowNull(aContext);
  // The source is in slot 1 when that is filled. Trimming only shortens, so its size is an upper
  // bound.
  return FArg[1] != nullptr ? FArg[1]->GetSize(aContext) : FArg[0]->GetSize(aContext);
}

TzdLocaleDescriptor* TzdSqlsfTrim::GetLocaleDesc(TzdSqlContext* aContext) {
  TzdSqlAllowNullScope allowNull(aContext);
  return FArg[0] != nullptr ? FArg[0]->GetLocaleDesc(aContext) : FArg[1]->GetLocaleDesc(aContext);
}

void TzdSqlsfTrim::Compute(TzdSqlContext* aContext, TzdVariant& aResult) {
  TzdVariant source;
  char16_t trim = u' ';
  // Only when both slots are filled does slot 0 hold a trim character. Otherwise the space set
  // above is used, and the lone operand is read as the source further down.
  if (FArg[0] != nullptr && FArg[1] != nullptr) {
    TzdVariant chars;
    FArg[0]->GetValue(aContext, chars);
    if (chars.IsNull()) return (void)(aResult = TzdVariant::Null());
    std::u16string text = OperandText(chars);
    // An empty trim character (an empty CHAR value) removes nothing.
    if (text.empty()) trim = 0;
    else trim = text[0];
  }
  (FArg[1] != nullptr ? FArg[1] : FArg[0])->GetValue(aContext, source);
  if (source.IsNull()) return (void)(aResult = TzdVariant::Null());
  std::u16string text = OperandText(source);
  // The bounds close in on the text from both sides and the copy is made once, at the end.
  // Trimming '-' from '--a-b--' on both sides gives begin 2 and end 5, so 'a-b' remains with its
  // inner '-' untouched.
  size_t begin = 0, end = text.size();
  if (trim != 0 && FLTB != ltbTrailing)
    while (begin < end && text[begin] == trim) ++begin;
  // Testing against begin keeps the loops from crossing: if the text holds nothing but trim
  // characters, the first loop has already reached the end and the result is empty.
  if (trim != 0 && FLTB != ltbLeading)
    while (end > begin && text[end - 1] == trim) --end;
  aResult = zdSqlWideValue(text.substr(begin, end - begin));
}

std::u16string TzdSqlsfTrim::ToString() {
  // FLTB is the index, so the order of these words must stay that of the enumeration, with ltbBoth
  // as zero.
  static const char16_t* const kSides[] = {u"BOTH", u"LEADING", u"TRAILING"};
  std::u16string text = u" TRIM(" + std::u16string(kSides[FLTB]) + u" " + ArgText(FArg[0].get());
  if (FArg[1] != nullptr) text += u" FROM " + ArgText(FArg[1].get());
  return text + u")";
}

void TzdSqlsfTrim::SaveToStream(TzdSqlPSMWriter& aStream) {
  // Either slot may be the empty one, so both are written as optional.
  aStream.WriteNodeOpt(FArg[0].get());
  aStream.WriteNodeOpt(FArg[1].get());
  aStream.WriteInt(FLTB);
}

void TzdSqlsfTrim::LoadFromStream(TzdSqlPSMReader& aStream) {
  for (int i = 0; i < 2; ++i) {
    // Each slot is emptied before reading, so an operand missing from the stream leaves it empty.
    FArg[i].reset();
    // Version 1 wrote the first operand as a required node.
    TzdSqlNodePtr node = i == 0 && aStream.GetVersion() < 2 ? aStream.ReadNode(this) : aStream.ReadNodeOpt(this);
    if (node == nullptr) continue;
    if (dynamic_cast<TzdSqlSimpleExpression*>(node.get()) == nullptr) throw EzdReadError(kzdReadErrorText);
    FArg[i].reset(static_cast<TzdSqlSimpleExpression*>(node.release()));
  }
  int32_t side = aStream.ReadInt();
  // A number outside the enumeration would later index past the table of side names in ToString,
  // so it is refused before the cast.
  if (side < ltbBoth || side > ltbTrailing) throw EzdReadError(kzdReadErrorText);
  FLTB = static_cast<TzdSqlLTB>(side);
}
