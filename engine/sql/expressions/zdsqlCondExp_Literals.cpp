// Literals; what they keep true is stated at the head of
// zdsqlCondExp_Literals.h. The interval kind is in
// zdsqlCondExp_LiteralsInterval.cpp.
#include "engine/sql/expressions/zdsqlCondExp_Literals.h"

#include <charconv>
#include <string>
#include <typeinfo>

#include "engine/base/zdllException.h"
#include "engine/base/zdllFormat.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDateTimeLiterals.h"
#include "engine/dictionary/zdsdVariantConverter.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp.h"

namespace {

// Implements the SQL literal nodes: NULL, boolean, integer, float, date and time, GUID, character
// string, BLOB and Unicode string. The simple kinds hold their value directly; the others keep
// their source text, taken from tokenizer tokens or set later, and turn it into a value on first
// need, with the Converted flag marking the result as current. Assign, Clone and the stream
// methods carry the source form and clear that flag, so a copy converts again for itself.
// MatchType is the check against an expected type and, for date, time and GUID literals, also the
// point where malformed text is reported.
constexpr char16_t kUnit[] = u"zdsqlCondExp_Literals";

// Returns aNode as T only when its dynamic class is exactly that of aThis, so a descendant class
// does not count as equal. A nil aNode gives nil, which lets the Equals methods below test the
// class and nil in one step; the static_cast relies on the typeid check before it.
template <class T>
T* SameClass(const TzdSqlNode* aThis, TzdSqlNode* aNode) {
  if (aNode == nullptr || typeid(*aNode) != typeid(*aThis)) return nullptr;
  return static_cast<T*>(aNode);
}

// Creates the copy through the class's own ClassInfo and fills it with Assign, so a field that
// Assign does not copy is missing from clones as well. aThis is not const because reading a source
// text may first have to join its tokens.
template <class T>
TzdSqlNodePtr CloneLiteral(T* aThis, TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(T::ClassInfo().Create(aParent));
  copy->Assign(aThis);
  return copy;
}

// Folds only a to z by subtracting 32 (u'a' is 97, u'A' is 65); other characters stay as they are,
// independent of any locale.
std::u16string UpperAscii(std::u16string aText) {
  for (char16_t& c : aText)
    if (c >= u'a' && c <= u'z') c = char16_t(c - 32);
  return aText;
}

// Each pair of single quotes becomes one, scanning left to right.
std::u16string UndoubleQuotes(std::u16string_view aText) {
  std::u16string result;
  result.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    result += aText[i];
    // Skipping the second quote of a pair keeps it from starting a pair of its own: three quotes
    // in a row give two, four give two, and a lone quote stays.
    if (aText[i] == u'\'' && i + 1 < aText.size() && aText[i + 1] == u'\'') ++i;
  }
  return result;
}

// Relies on the order of the TzdFieldType enumeration: a type inserted between zdtByte and
// zdtCurrency becomes numeric here. Callers that accept zdtBCD and zdtFmtBCD name them separately.
bool IsNumericStorageType(TzdFieldType aType) { return aType >= zdtByte && aType <= zdtCurrency; }

bool IsCharacterOrBlobTarget(TzdFieldType aType) { return zdIsTextType(aType) || zdIsBlobType(aType); }

// Keeps a single part in aOne and uses the vector only from the second part on, so at most one of
// the two holders is filled. Adding a, b and c gives first aOne = a, then the list [a, b] with
// aOne nil, then [a, b, c].
void AddPart(std::vector<PTokenRecord>& aList, PTokenRecord& aOne, PTokenRecord aValue) {
  if (aList.empty() && aOne == nullptr) {
    aOne = aValue;
    return;
  }
  if (aOne != nullptr) {
    aList.push_back(aOne);
    aOne = nullptr;
  }
  aList.push_back(aValue);
}

// Reads back what AddPart stored, from whichever holder is in use; the result is empty once
// MakeSource has run.
std::vector<PTokenRecord> Parts(const std::vector<PTokenRecord>& aList, PTokenRecord aOne) {
  if (aOne != nullptr) return {aOne};
  return aList;
}

// The source text of the string kinds, made once from the parts: their
// texts without the enclosing quotes, joined; the list is freed.
void MakeSource(std::vector<PTokenRecord>& aList, PTokenRecord& aOne, std::u16string& aValueStr, bool& aMade) {
  // After the first run the text is the only source, so parts added later have no effect on it.
  // Parts must therefore all be added before the text is first read or set.
  if (aMade) return;
  if (aOne != nullptr) {
    aValueStr = TokenUnquotedStr(aOne);
  } else if (!aList.empty()) {
    aValueStr.clear();
    for (PTokenRecord token : aList) aValueStr += TokenUnquotedStr(token);
  }
  aList.clear();
  aOne = nullptr;
  aMade = true;
}

// The session option NONSTRICTASSIGNMENT is "1" for the statement's
// database (the owner's proxy, else the context's).
bool NonStrictAssignment(TzdSqlNode* aNode, TzdSqlContext* aContext) {
  // A proxy found through the owner wins; the context is asked only when the owner is nil or has
  // no database.
  TzdSqlDatabaseProxy* proxy = aNode->GetOwner() != nullptr ? aNode->GetOwner()->GetDatabase() : nullptr;
  if (proxy == nullptr && aContext != nullptr) proxy = aContext->GetDatabaseProxy();
  if (proxy == nullptr || proxy->GetServerDatabase() == nullptr) return false;
  std::u16string value;
  // The option counts only when the call returns 0 and the value is exactly "1". With no database,
  // or when the option cannot be read, the strict rule stays in force.
  return proxy->GetServerDatabase()->OptionGetEffective(u"NONSTRICTASSIGNMENT", value) == 0 && value == u"1";
}

// Returns 0 to 15 for a digit in either case and -1 for anything else; 'F' gives 70 - 65 + 10 =
// 15. Callers use the negative result as their validity test, so it must stay outside the digit
// range.
int HexDigitValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

}  // namespace

// Encloses the text in single quotes and doubles each one inside: it's becomes 'it''s'. It expects
// plain text; a source text whose quotes are already doubled would get them doubled again.
std::u16string zdSqlQuoteStr(std::u16string_view aText) {
  std::u16string result = u"'";
  for (char16_t c : aText) {
    result += c;
    if (c == u'\'') result += u'\'';
  }
  return result + u"'";
}

// ---------------------------------------------------------------------------
// TzdSqlLiteral and the text holder

double TzdSqlLiteral::AddIntervalTo(TzdSqlContext*, double) { RaiseStatementError(u"Type mismatch"); }

double TzdSqlLiteral::SubtractIntervalFrom(TzdSqlContext*, double) { RaiseStatementError(u"Type mismatch"); }

// A concrete kind has to override this and MatchType; reaching either base version raises the
// abstract error.
TzdVariant TzdSqlLiteral::GetValue(TzdSqlContext*) { RaiseAbstract(); }

void TzdSqlLiteral::MatchType(TzdSqlContext*, TzdFieldType) { RaiseAbstract(); }

// A literal has no child nodes, so the callback runs once, for the node itself, and the nested
// flag makes no difference.
void TzdSqlLiteral::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) { aCallback(this, aUserData); }

// The token, while there is one, takes precedence over Stored; the text is read from it on each
// call and not cached here.
std::u16string TzdSqlLiteralText::Get() const { return Token != nullptr ? TokenStr(Token) : Stored; }

// Setting the text it already has changes nothing, so the token and with it the source position
// survive. A different text drops the token, since the old position no longer describes it.
void TzdSqlLiteralText::Set(const std::u16string& aText) {
  if (aText == Get()) return;
  Stored = aText;
  Token = nullptr;
}

std::u16string TzdSqlLiteralText::Location() const { return Token != nullptr ? TokenPosStr(Token) : u""; }

// ---------------------------------------------------------------------------
// NULL

void TzdSqlNullLiteral::Assign(TzdSqlNode* aSource) { CheckSameClass(aSource); }
TzdSqlNodePtr TzdSqlNullLiteral::Clone(TzdSqlNode* aParent) { return CloneLiteral(this, aParent); }
// Compares nodes, not SQL values: two NULL literals are equal here, although NULL = NULL is not
// true in SQL.
bool TzdSqlNullLiteral::Equals(TzdSqlNode* aNode) { return SameClass<TzdSqlNullLiteral>(this, aNode) != nullptr; }

// NULL has no type of its own. Where the context allows it, it answers zdtBoolean as a
// placeholder; without a context, or where AllowNull is off, it raises.
TzdFieldType TzdSqlNullLiteral::GetType(TzdSqlContext* aContext) {
  if (aContext != nullptr && aContext->AllowNull) return zdtBoolean;
  throw EzdInternalSQLException(u"Literal NULL cannot be used in this context");
}

TzdVariant TzdSqlNullLiteral::GetValue(TzdSqlContext*) { return TzdVariant::Null(); }

// NULL fits each expected type, so there is nothing to check.
void TzdSqlNullLiteral::MatchType(TzdSqlContext*, TzdFieldType) {}
std::u16string TzdSqlNullLiteral::ToString() { return u"NULL"; }
// Reads nothing because SaveToStream writes nothing; the two must change together or the nodes
// after this one are read from the wrong position.
void TzdSqlNullLiteral::LoadFromStream(TzdSqlPSMReader&) {}
void TzdSqlNullLiteral::SaveToStream(TzdSqlPSMWriter&) {}

// ---------------------------------------------------------------------------
// Boolean

void TzdSqlBooleanLiteral::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  FValue = static_cast<TzdSqlBooleanLiteral*>(aSource)->FValue;
}

TzdSqlNodePtr TzdSqlBooleanLiteral::Clone(TzdSqlNode* aParent) { return CloneLiteral(this, aParent); }

bool TzdSqlBooleanLiteral::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlBooleanLiteral>(this, aNode);
  return other != nullptr && other->FValue == FValue;
}

TzdFieldType TzdSqlBooleanLiteral::GetType(TzdSqlContext*) { return zdtBoolean; }
TzdVariant TzdSqlBooleanLiteral::GetValue(TzdSqlContext*) { return FValue; }

void TzdSqlBooleanLiteral::MatchType(TzdSqlContext*, TzdFieldType aExpectedType) {
  if (aExpectedType != zdtBoolean) RaiseTypeMismatch(u"");
}

// FValue is a variant and may be NULL, which has to be tested before it is read as a boolean.
std::u16string TzdSqlBooleanLiteral::ToString() {
  if (FValue.IsNull()) return u" NULL";
  return FValue.AsBoolean() ? u" TRUE" : u" FALSE";
}

void TzdSqlBooleanLiteral::LoadFromStream(TzdSqlPSMReader& aStream) { FValue = TzdVariant::Boolean(aStream.ReadBool()); }
void TzdSqlBooleanLiteral::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteBool(FValue.AsBoolean()); }

// ---------------------------------------------------------------------------
// Integer

void TzdSqlIntegerLiteral::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  FValue = static_cast<TzdSqlIntegerLiteral*>(aSource)->FValue;
}

TzdSqlNodePtr TzdSqlIntegerLiteral::Clone(TzdSqlNode* aParent) { return CloneLiteral(this, aParent); }

bool TzdSqlIntegerLiteral::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlIntegerLiteral>(this, aNode);
  return other != nullptr && other->FValue == FValue;
}

// -2147483648 is Int64: only values whose negation also fits are Int32.
TzdFieldType TzdSqlIntegerLiteral::GetType(TzdSqlContext*) {
  return FValue >= -2147483647 && FValue <= 2147483647 ? zdtInt32 : zdtInt64;
}

// The variant is Int64 even where GetType answers zdtInt32, so a reader of the value must not pick
// its accessor from the declared type.
TzdVariant TzdSqlIntegerLiteral::GetValue(TzdSqlContext*) { return TzdVariant::Int64(FValue); }

// Numeric, string and BCD targets are accepted whatever the size of the value; no range check
// happens here. A boolean target depends on the NONSTRICTASSIGNMENT option, and the error text
// names that option.
void TzdSqlIntegerLiteral::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  if (IsNumericStorageType(aExpectedType) || zdIsStringType(aExpectedType)) return;
  switch (aExpectedType) {
    case zdtBCD:
    case zdtFmtBCD: return;
    case zdtBoolean:
      if (NonStrictAssignment(this, aContext)) return;
      RaiseTypeMismatch(u"(Boolean is not compatible with integer. Use NONSTRICTASSIGNMENT option for query if needed.)");
    default: RaiseTypeMismatch(u"");
  }
}

std::u16string TzdSqlIntegerLiteral::ToString() { return u" " + zdInt64ToStr(FValue); }
void TzdSqlIntegerLiteral::LoadFromStream(TzdSqlPSMReader& aStream) { FValue = aStream.ReadInt64(); }
void TzdSqlIntegerLiteral::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteInt64(FValue); }

// ---------------------------------------------------------------------------
// Float

void TzdSqlFloatLiteral::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  SetValueStr(static_cast<TzdSqlFloatLiteral*>(aSource)->GetValueStr());
  Converted = false;
}

TzdSqlNodePtr TzdSqlFloatLiteral::Clone(TzdSqlNode* aParent) { return CloneLiteral(this, aParent); }

// Compares the source texts without regard to ASCII case: 1e5 equals 1E5, but 1.0 and 1.00 are
// different literals although they convert to the same number.
bool TzdSqlFloatLiteral::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlFloatLiteral>(this, aNode);
  return other != nullptr && zdSameTextAscii(other->GetValueStr(), GetValueStr());
}

// The point is the separator whatever the locale; a text that is not a
// whole number (it cannot come from the tokenizer) reads as 0.
void TzdSqlFloatLiteral::Convert() {
  std::string text;
  // A character outside ASCII becomes '?', which from_chars cannot accept, so such a text fails
  // the whole-text test below instead of being cut down to some other number.
  for (char16_t c : GetValueStr()) text += c < 0x80 ? char(c) : '?';
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Both tests are needed: from_chars reports success for "1.5x" and merely stops at the x, so
  // only the end pointer shows the rest. A number too large for a double, such as 1e999, comes
  // back as an error and also gives 0.
  DoubleValue = error == std::errc() && end == text.data() + text.size() ? value : 0;
  Converted = true;
}

TzdFieldType TzdSqlFloatLiteral::GetType(TzdSqlContext*) { return zdtDouble; }

TzdVariant TzdSqlFloatLiteral::GetValue(TzdSqlContext*) {
  if (!Converted) Convert();
  return TzdVariant::Double(DoubleValue);
}

// Looks only at the target type. The text is not converted here but at the first GetValue.
void TzdSqlFloatLiteral::MatchType(TzdSqlContext*, TzdFieldType aExpectedType) {
  if (IsNumericStorageType(aExpectedType) || aExpectedType == zdtRecRev || aExpectedType == zdtBCD ||
      aExpectedType == zdtFmtBCD)
    return;
  RaiseTypeMismatch(u"");
}

std::u16string TzdSqlFloatLiteral::ToString() { return GetValueStr(); }
void TzdSqlFloatLiteral::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetValueStr(aStream.ReadLString());
  Converted = false;
}
void TzdSqlFloatLiteral::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteLString(GetValueStr()); }

// ---------------------------------------------------------------------------
// Date, time and timestamp: one pattern with the kind's routines

#define ZD_SQL_DATETIME_LITERAL(T, Field, FieldType, Keyword, IsLiteral, ToDateTime, Accepts, ErrorText) \
  void T::Assign(TzdSqlNode* aSource) {                                                                  \
    CheckSameClass(aSource);                                                                             \
    SetValueStr(static_cast<T*>(aSource)->GetValueStr());                                               \
    Converted = false;                                                                                   \
  }                                                                                                      \
  TzdSqlNodePtr T::Clone(TzdSqlNode* aParent) { return CloneLiteral(this, aParent); }                    \
  bool T::Equals(TzdSqlNode* aNode) {                                                                    \
    auto* other = SameClass<T>(this, aNode);                                                             \
    return other != nullptr && zdSameTextAscii(other->GetValueStr(), GetValueStr());                     \
  }                                                                                                      \
  void T::Convert() {                                                                                    \
    const std::u16string text = GetValueStr();                                                           \
    if (!IsLiteral(text)) RaiseStatementError(ErrorText);                                                \
    Field = ToDateTime(text);                                                                            \
    Converted = true;                                                                                    \
  }                                                                                                      \
  TzdFieldType T::GetType(TzdSqlContext*) { return FieldType; }                                          \
  TzdVariant T::GetValue(TzdSqlContext*) {                                                               \
    if (!Converted) Convert();                                                                           \
    return TzdVariant::Date(Field);                                                                      \
  }                                                                                                      \
  void T::MatchType(TzdSqlContext*, TzdFieldType aExpectedType) {                                        \
    if (!(Accepts)) RaiseTypeMismatch(u"");                                                              \
    if (!Converted) Convert();                                                                           \
  }                                                                                                      \
  std::u16string T::ToString() { return Keyword + GetValueStr(); }                                       \
  void T::LoadFromStream(TzdSqlPSMReader& aStream) {                                                     \
    SetValueStr(aStream.ReadLString());                                                                  \
    Converted = false;                                                                                   \
  }                                                                                                      \
  void T::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteLString(GetValueStr()); }

// The last two arguments are expressions pasted into the methods: Accepts is evaluated inside
// MatchType, where aExpectedType is its parameter, and ErrorText inside Convert, where
// LocationStr() is a call on the literal itself. MatchType tests the type first and then converts,
// so a malformed text is reported during type checking and not only when the value is first read.
// Convert tests the text before the conversion routine sees it and sets Converted last, so a
// failing literal raises again on the next call.
ZD_SQL_DATETIME_LITERAL(TzdSqlDateLiteral, DateValue, zdtDate, u" DATE ", zdIsDateLiteral, zdDateLiteralToDateTime,
                        aExpectedType == zdtDate || aExpectedType == zdtDateTime,
                        u"Syntax error in date literal" + LocationStr())
ZD_SQL_DATETIME_LITERAL(TzdSqlTimeLiteral, TimeValue, zdtTime, u" TIME ", zdIsTimeLiteral, zdTimeLiteralToDateTime,
                        aExpectedType == zdtTime || aExpectedType == zdtDateTime, u"Syntax error in time literal")
ZD_SQL_DATETIME_LITERAL(TzdSqlTimestampLiteral, DateTimeValue, zdtDateTime, u" TIMESTAMP ", zdIsTimestampLiteral,
                        zdTimestampLiteralToDateTime, aExpectedType == zdtTime || aExpectedType == zdtDateTime,
                        u"Syntax error in time stamp literal")

#undef ZD_SQL_DATETIME_LITERAL

// ---------------------------------------------------------------------------
// GUID

std::u16string TzdSqlGuidLiteral::GetGuidText() const {
  return UpperAscii(FText.Token != nullptr ? TokenUnquotedStr(FText.Token) : FText.Stored);
}

void TzdSqlGuidLiteral::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  SetValueStr(static_cast<TzdSqlGuidLiteral*>(aSource)->GetGuidText());
  Converted = false;
}

TzdSqlNodePtr TzdSqlGuidLiteral::Clone(TzdSqlNode* aParent) { return CloneLiteral(this, aParent); }

bool TzdSqlGuidLiteral::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlGuidLiteral>(this, aNode);
  return other != nullptr && other->GetGuidText() == GetGuidText();
}

// Only the braced form of 38 characters is a GUID.
void TzdSqlGuidLiteral::Convert() {
  const std::u16string text = GetGuidText();
  // The binary image is only a by-product of the check and is dropped afterwards; the literal's
  // value remains its text.
  uint8_t image[16] = {};
  if (!zdTryTextToGuid(text, image)) {
    // The conversion's own text, raised as an SQL error so that it is the
    // text the statement's caller sees.
    throw EzdInternalSQLException(u"'%s' n'est pas une valeur GUID correcte", {text});
  }
  Converted = true;
}

TzdFieldType TzdSqlGuidLiteral::GetType(TzdSqlContext*) { return zdtGuid; }

// Converts first so that a malformed GUID raises here instead of being handed on; the result is a
// string variant, not a byte image.
TzdVariant TzdSqlGuidLiteral::GetValue(TzdSqlContext*) {
  if (!Converted) Convert();
  return TzdVariant::OleStr(GetGuidText());
}

// Accepts only a GUID target, and checks the text at once so that a bad one fails during type
// checking.
void TzdSqlGuidLiteral::MatchType(TzdSqlContext*, TzdFieldType aExpectedType) {
  if (aExpectedType != zdtGuid) RaiseTypeMismatch(u"");
  if (!Converted) Convert();
}

std::u16string TzdSqlGuidLiteral::ToString() { return u" GUID " + zdSqlQuoteStr(GetGuidText()); }
void TzdSqlGuidLiteral::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetValueStr(aStream.ReadLString());
  Converted = false;
}
void TzdSqlGuidLiteral::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteLString(GetGuidText()); }

// ---------------------------------------------------------------------------
// Character string

void TzdSQLStringLiteral::AddValue(PTokenRecord aValue) {
  if (FLocation == nullptr) FLocation = aValue;
  AddPart(MultiValueList, OneValue, aValue);
}
std::vector<PTokenRecord> TzdSQLStringLiteral::GetValues() const { return Parts(MultiValueList, OneValue); }

// The source text: enclosing quotes removed, inner quotes still doubled. The first call joins the
// tokens, which is why a getter changes the object; GetText gives the final characters.
std::u16string TzdSQLStringLiteral::GetValueStr() {
  MakeSource(MultiValueList, OneValue, FValueStr, FSourceMade);
  return FValueStr;
}

// Expects the source form, with inner quotes doubled. The comparison has a needed side effect:
// GetValueStr joins and releases the tokens, so a later read cannot overwrite the new text with
// theirs. The position is dropped because it belonged to the old text.
void TzdSQLStringLiteral::SetValueStr(const std::u16string& aText) {
  if (aText == GetValueStr()) return;
  FValueStr = aText;
  FLocation = nullptr;
  Converted = false;
}

std::u16string TzdSQLStringLiteral::LocationStr() const { return FLocation != nullptr ? TokenPosStr(FLocation) : u""; }

// Undoubles the quotes once and keeps the result until Converted is cleared. The reference points
// into the literal, so its content changes when a later call converts again.
const std::u16string& TzdSQLStringLiteral::GetText() {
  if (!Converted) {
    FConvertedStr = UndoubleQuotes(GetValueStr());
    Converted = true;
  }
  return FConvertedStr;
}

void TzdSQLStringLiteral::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSQLStringLiteral*>(aSource);
  // Copies the source form, not the converted one. For the source a''''b the text is a''b; copying
  // that instead would make the new literal undouble it again to a'b.
  SetValueStr(source->GetValueStr());
  FIsUnicode = source->FIsUnicode;
  Converted = false;
}

TzdSqlNodePtr TzdSQLStringLiteral::Clone(TzdSqlNode* aParent) { return CloneLiteral(this, aParent); }

bool TzdSQLStringLiteral::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSQLStringLiteral>(this, aNode);
  return other != nullptr && other->GetValueStr() == GetValueStr();
}

TzdFieldType TzdSQLStringLiteral::GetType(TzdSqlContext*) { return FIsUnicode ? zdtWideString : zdtNullString; }
TzdVariant TzdSQLStringLiteral::GetValue(TzdSqlContext*) { return TzdVariant::OleStr(GetText()); }
// Counts UTF-16 units of the converted text, so the literal 'it''s' has size 4; a surrogate pair
// counts as two.
int32_t TzdSQLStringLiteral::GetSize(TzdSqlContext*) { return static_cast<int32_t>(GetText().size()); }

// Without a context there is no default locale to ask for, and the result is nil.
TzdLocaleDescriptor* TzdSQLStringLiteral::GetLocaleDesc(TzdSqlContext* aContext) {
  return aContext != nullptr ? aContext->GetDefaultStringLiteralLocale() : nullptr;
}

// The literal's own type passes at once; otherwise a character or BLOB target is required.
// Clearing Converted only makes the next GetText rebuild the same text from the source.
void TzdSQLStringLiteral::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  if (aExpectedType == GetType(aContext)) return;
  if (!IsCharacterOrBlobTarget(aExpectedType)) RaiseTypeMismatch(LocationStr());
  Converted = false;
}

// A national string prints as N'...' so that a text parsed again keeps its
// type.
std::u16string TzdSQLStringLiteral::ToString() { return (FIsUnicode ? u"N" : u"") + zdSqlQuoteStr(GetText()); }

void TzdSQLStringLiteral::LoadFromStream(TzdSqlPSMReader& aStream) {
  // The text and the flag must be read in the order SaveToStream writes them. The stream holds the
  // source form with doubled quotes, which is what SetValueStr expects.
  SetValueStr(aStream.ReadWString());
  FIsUnicode = aStream.ReadBool();
  Converted = false;
}

void TzdSQLStringLiteral::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteWString(GetValueStr());
  aStream.WriteBool(FIsUnicode);
}

// ---------------------------------------------------------------------------
// BLOB

std::u16string TzdSqlBlobLiteral::GetValueNewFormatStr() {
  if (!ValueNewFormatList.empty()) {
    FValueNewFormatStr.clear();
    for (PTokenRecord token : ValueNewFormatList) FValueNewFormatStr += TokenStr(token);
    ValueNewFormatList.clear();
  }
  return FValueNewFormatStr;
}

void TzdSqlBlobLiteral::SetValueNewFormatStr(const std::u16string& aText) {
  // Calling the getter first also empties the token list; tokens left there would replace the new
  // text at the next read.
  if (aText == GetValueNewFormatStr()) return;
  FValueNewFormatStr = aText;
  Converted = false;
}

// Builds the bytes from whichever form is present; the bracketed old form wins and the quoted new
// form is read only when the old one is empty. The new form must hold at least one digit pair,
// while [] is accepted and gives zero bytes.
void TzdSqlBlobLiteral::Convert() {
  std::u16string text = GetValueOldFormatStr();
  size_t size = 0;
  if (text.empty()) {
    text = GetValueNewFormatStr();
    if (text.size() <= 2) throw EzdInternalSQLException(u"BLOB literal can't be empty");
    // The two quotes are part of the length, so an even total means an even number of digits.
    // '0AFF' has 6 characters and gives (6 - 2) / 2 = 2 bytes.
    if (text.size() % 2 != 0) throw EzdInternalSQLException(u"BLOB literal does not have an even number of characters");
    zdAssert(text.front() == u'\'' && text.back() == u'\'', kUnit);
    size = (text.size() - 2) / 2;
  } else {
    zdAssert(text.size() >= 2 && text.front() == u'[' && text.back() == u']', kUnit);
    // For [0AF] the length is 5 and (5 - 2) / 2 = 1, so only the byte 0A is made.
    size = (text.size() - 2) / 2;  // a last unpaired digit is ignored
  }
  std::vector<uint8_t> bytes(size);
  for (size_t j = 0; j < size; ++j) {
    // Pair j starts at 1 + 2 * j because position 0 holds the opening quote or bracket. The first
    // digit is the high half: FF gives 15 * 16 + 15 = 255.
    const char16_t high = text[1 + 2 * j], low = text[2 + 2 * j];
    for (char16_t c : {high, low})
      if (HexDigitValue(c) < 0) throw EzdInternalSQLException(u"Invalid character in BLOB literal: %s", {std::u16string(1, c)});
    bytes[j] = uint8_t(HexDigitValue(high) * 16 + HexDigitValue(low));
  }
  // The bytes are built in a local and moved over only after each digit has passed, so an invalid
  // character leaves RawValue and Converted as they were.
  RawValue = std::move(bytes);
  Converted = true;
}

// Both forms are copied, since Convert chooses between them by whether the old one is empty.
void TzdSqlBlobLiteral::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlBlobLiteral*>(aSource);
  SetValueNewFormatStr(source->GetValueNewFormatStr());
  SetValueOldFormatStr(source->GetValueOldFormatStr());
  Converted = false;
}

TzdSqlNodePtr TzdSqlBlobLiteral::Clone(TzdSqlNode* aParent) { return CloneLiteral(this, aParent); }

// Both forms must match, apart from the case of the digits. The same bytes written once in quotes
// and once in brackets are therefore not equal.
bool TzdSqlBlobLiteral::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlBlobLiteral>(this, aNode);
  return other != nullptr && zdSameTextAscii(other->GetValueNewFormatStr(), GetValueNewFormatStr()) &&
         zdSameTextAscii(other->GetValueOldFormatStr(), GetValueOldFormatStr());
}

TzdFieldType TzdSqlBlobLiteral::GetType(TzdSqlContext*) { return zdtBlob; }

// The size in bytes, known only after conversion, so a malformed literal can raise here.
int32_t TzdSqlBlobLiteral::GetSize(TzdSqlContext*) {
  if (!Converted) Convert();
  return static_cast<int32_t>(RawValue.size());
}

TzdVariant TzdSqlBlobLiteral::GetValue(TzdSqlContext*) {
  if (!Converted) Convert();
  return TzdVariant::ByteArray(RawValue);
}

// Accepts any target type and leaves the text unconverted; a malformed literal shows itself at the
// first GetValue, GetSize or ToString.
void TzdSqlBlobLiteral::MatchType(TzdSqlContext*, TzdFieldType) {}

// Prints from the converted bytes, so the output is in the bracketed form with upper-case digits
// whichever form the source used. Each byte gives its high half first: 10 prints as 0A.
std::u16string TzdSqlBlobLiteral::ToString() {
  static constexpr char16_t kHex[] = u"0123456789ABCDEF";
  if (!Converted) Convert();
  std::u16string text = u"[";
  for (uint8_t b : RawValue) {
    text += kHex[b >> 4];
    text += kHex[b & 15];
  }
  return text + u"]";
}

void TzdSqlBlobLiteral::LoadFromStream(TzdSqlPSMReader& aStream) {
  // The new form comes first and the old one second, as SaveToStream writes them; swapping them in
  // one method alone would put each text into the wrong form.
  SetValueNewFormatStr(aStream.ReadLString());
  SetValueOldFormatStr(aStream.ReadLString());
  Converted = false;
}

void TzdSqlBlobLiteral::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(GetValueNewFormatStr());
  aStream.WriteLString(GetValueOldFormatStr());
}

// ---------------------------------------------------------------------------
// Unicode string

namespace {

[[noreturn]] void RaiseEscapeSyntax() { throw EzdSqlException(u"Syntax error in Unicode escape sequence"); }

// The value of aCount hexadecimal digits at aText[aAt..]; -1 when they are
// not all there or not all hexadecimal.
int64_t HexValue(std::u16string_view aText, size_t aAt, size_t aCount) {
  // The length test comes first, so the loop never reads past the end of a text that stops in the
  // middle of an escape.
  if (aAt + aCount > aText.size()) return -1;
  int64_t value = 0;
  for (size_t i = aAt; i < aAt + aCount; ++i) {
    const int digit = HexDigitValue(aText[i]);
    if (digit < 0) return -1;
    value = value * 16 + digit;
  }
  return value;
}

// Every surrogate in aText belongs to a pair: an escape may not leave
// invalid UTF-16 behind.
void CheckSurrogatesPaired(std::u16string_view aText) {
  for (size_t i = 0; i < aText.size(); ++i) {
    const char16_t c = aText[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // A high surrogate must be followed directly by a low one; the pair is then skipped as a
      // whole, so a low surrogate met by the loop itself is known to stand alone.
      if (i + 1 >= aText.size() || aText[i + 1] < 0xDC00 || aText[i + 1] > 0xDFFF) RaiseEscapeSyntax();
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      RaiseEscapeSyntax();
    }
  }
}

// Refuses characters that would make an escape ambiguous: "+" introduces the six-digit form, a
// hexadecimal digit could belong to the number after the escape, and quotes delimit text. Control
// characters and the space are refused too; anything above 0xFF is accepted.
bool IsInvalidEscapeCharacter(char16_t c) {
  if (c > 0xFF) return false;
  return c <= 0x20 || c == u'"' || c == u'\'' || c == u'+' || HexDigitValue(c) >= 0;
}

// The text with its escape sequences decoded (before quotes are undoubled).
std::u16string DecodeEscapes(std::u16string_view aText, char16_t aEscape) {
  std::u16string result;
  result.reserve(aText.size());
  size_t i = 0;
  while (i < aText.size()) {
    if (aText[i] != aEscape) {
      result += aText[i++];
    } else if (i + 1 < aText.size() && aText[i + 1] == u'+') {
      const int64_t value = HexValue(aText, i + 2, 6);
      // One test covers two cases: -1 from HexValue for missing or wrong digits, and 0, since
      // U+0000 is not allowed. The upper limit is the last Unicode code point.
      if (value < 1 || value > 0x10FFFF) RaiseEscapeSyntax();
      if (value <= 0xFFFF) {
        result += char16_t(value);
      } else {
        // 0xD7C0 is 0xD800 less 0x40, which takes off the 0x10000 offset in the same step. For
        // 0x1F600 the shift gives 0x7D and the unit 0xD83D; the low ten bits are 0x200 and give
        // 0xDE00.
        result += char16_t(0xD7C0 + (value >> 10));
        result += char16_t(0xDC00 + (value & 0x3FF));
      }
      // Passes the escape character, the "+" and six digits; the four-digit form below takes five
      // units in the same way.
      i += 8;
    } else if (i + 1 < aText.size() && aText[i + 1] == aEscape) {
      result += aEscape;
      i += 2;
    } else {
      const int64_t value = HexValue(aText, i + 1, 4);
      if (value < 1) RaiseEscapeSyntax();
      result += char16_t(value);
      i += 5;
    }
  }
  // The check runs on the whole result, not per escape, so a pair written as two four-digit
  // escapes such as \D83D\DE00 is accepted while either half alone raises.
  CheckSurrogatesPaired(result);
  return result;
}

}  // namespace

void TzdSqlUnicodeLiteral::AddValue(PTokenRecord aValue) {
  if (FLocation == nullptr) FLocation = aValue;
  AddPart(MultiValueList, OneValue, aValue);
}
std::vector<PTokenRecord> TzdSqlUnicodeLiteral::GetValues() const { return Parts(MultiValueList, OneValue); }

std::u16string TzdSqlUnicodeLiteral::GetValueStr() {
  MakeSource(MultiValueList, OneValue, FValueStr, FSourceMade);
  return FValueStr;
}

// Takes the text with its escapes undecoded and its quotes doubled. As in the string literal, the
// getter called for the comparison releases the tokens before the new text is stored.
void TzdSqlUnicodeLiteral::SetValueStr(const std::u16string& aText) {
  if (aText == GetValueStr()) return;
  FValueStr = aText;
  FLocation = nullptr;
  Converted = false;
}

// A text that was set wins over the token from the statement, and with neither the escape is a
// backslash.
std::u16string TzdSqlUnicodeLiteral::GetEscapeStr() const {
  if (!FEscapeStr.empty()) return FEscapeStr;
  if (FEscape != nullptr) return TokenUnquotedStr(FEscape);
  return u"\\";
}

// Compared with the escape in effect, so setting a backslash on a literal that uses the default
// changes nothing. An empty text clears both sources and so returns to the backslash. Clearing
// Converted matters because the same source decodes differently under another escape.
void TzdSqlUnicodeLiteral::SetEscapeStr(const std::u16string& aText) {
  if (aText == GetEscapeStr()) return;
  FEscapeStr = aText;
  FEscape = nullptr;
  Converted = false;
}

std::u16string TzdSqlUnicodeLiteral::LocationStr() const {
  return FLocation != nullptr ? TokenPosStr(FLocation) : u"";
}

// The escape is validated here and not when it is set, so a bad one raises at the first use of the
// text. FConvertedStr and the flag change only after decoding succeeds; a failing literal raises
// on each call.
const std::u16string& TzdSqlUnicodeLiteral::GetText() {
  if (Converted) return FConvertedStr;
  const std::u16string escape = GetEscapeStr();
  if (escape.size() != 1) throw EzdSqlException(u"A Unicode escape sequence must be a single character");
  if (IsInvalidEscapeCharacter(escape[0])) throw EzdSqlException(u"Invalid Unicode escape character specified");
  FConvertedStr = UndoubleQuotes(DecodeEscapes(GetValueStr(), escape[0]));
  Converted = true;
  return FConvertedStr;
}

void TzdSqlUnicodeLiteral::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlUnicodeLiteral*>(aSource);
  // The undecoded text means something only together with its escape character, so both are
  // copied.
  SetValueStr(source->GetValueStr());
  SetEscapeStr(source->GetEscapeStr());
  Converted = false;
}

TzdSqlNodePtr TzdSqlUnicodeLiteral::Clone(TzdSqlNode* aParent) { return CloneLiteral(this, aParent); }

bool TzdSqlUnicodeLiteral::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlUnicodeLiteral>(this, aNode);
  return other != nullptr && zdSameTextAscii(other->GetValueStr(), GetValueStr()) &&
         zdSameTextAscii(other->GetEscapeStr(), GetEscapeStr());
}

TzdFieldType TzdSqlUnicodeLiteral::GetType(TzdSqlContext*) { return zdtWideString; }
TzdVariant TzdSqlUnicodeLiteral::GetValue(TzdSqlContext*) { return TzdVariant::OleStr(GetText()); }
// Counts UTF-16 units after decoding: the source \0041 has size 1.
int32_t TzdSqlUnicodeLiteral::GetSize(TzdSqlContext*) { return static_cast<int32_t>(GetText().size()); }

// Requires a context, where the plain string literal answers nil without one.
TzdLocaleDescriptor* TzdSqlUnicodeLiteral::GetLocaleDesc(TzdSqlContext* aContext) {
  zdAssert(aContext != nullptr, kUnit);
  return aContext->GetDefaultStringLiteralLocale();
}

// A wide string target passes at once; other character and BLOB targets are accepted and the rest
// raise with the literal's position. The escapes are not decoded here, so errors in them appear
// only when the text is needed.
void TzdSqlUnicodeLiteral::MatchType(TzdSqlContext*, TzdFieldType aExpectedType) {
  if (aExpectedType == zdtWideString) return;
  if (!IsCharacterOrBlobTarget(aExpectedType)) RaiseTypeMismatch(LocationStr());
  Converted = false;
}

// Printed as a national string: its text is already decoded, and N'...'
// keeps the literal's wide type when the text is parsed again.
std::u16string TzdSqlUnicodeLiteral::ToString() { return u"N" + zdSqlQuoteStr(GetText()); }

void TzdSqlUnicodeLiteral::LoadFromStream(TzdSqlPSMReader& aStream) {
  // The text is still undecoded when read, so the escape that follows it in the stream must be set
  // before the text is first used.
  SetValueStr(aStream.ReadWString());
  SetEscapeStr(aStream.ReadWString());
  Converted = false;
}

void TzdSqlUnicodeLiteral::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteWString(GetValueStr());
  // Writes the escape in effect, so a literal using the default stores an explicit backslash and
  // does not depend on the default when loaded.
  aStream.WriteWString(GetEscapeStr());
}
