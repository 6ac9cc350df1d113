// Literal nodes (part of the expression unit zdsqlCondExp): one constant
// written in an SQL text. The parser hands each kind the token (or tokens)
// of its text; the literal converts that text into its value on first need
// and keeps it, reports its type for the type rules, accepts or refuses an
// expected type, prints itself back as SQL and streams itself.
//
// What the literals keep true, and why:
// - A text holder reads its token while one is referenced and its stored
//   text otherwise; writing a different text drops the token (and so the
//   source position), writing the same text keeps it.
// - Conversion is lazy and repeatable: the string and Unicode kinds convert
//   again from their source text after MatchType accepted another type, and
//   a failed conversion leaves the literal unconverted.
// - A Unicode escape never yields invalid UTF-16: values above 0x10FFFF and
//   unpaired surrogates are refused, so no such text reaches stored data.
// - National strings (N'...') and Unicode literals both print as N'...', so
//   a filter or CHECK text parsed again keeps the literal's type.
// - Interval fields, month sums and moved dates are computed in 64 bits; a
//   field that does not fit is the interval syntax error and a date moved
//   outside the years 1 to 9999 raises "Date out of range".
// - A negated interval applies the opposite operation without changing its
//   flag, so every evaluation gives the same result.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/base/zdllVariant.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"

class TzdSqlFacParm;

// The fields of an interval and of EXTRACT.
enum TzdSqlIntervalDef : uint8_t { iUnspec, iYear, iMonth, iDay, iHour, iMinute, iSecond };

// The SQL name of an interval field ("Unspec", "YEAR" ... "SECOND").
const char16_t* zdSqlIntervalDefName(TzdSqlIntervalDef aDef);
// aText in single quotes, each single quote inside doubled.
std::u16string zdSqlQuoteStr(std::u16string_view aText);
// The literal printer: the SQL literal (without a leading blank) that,
// compiled again, gives aValue back as a value of field type aType:
// strings quoted with inner quotes doubled, numbers with "." whatever the
// locale (floating-point ones in their shortest exact form, always with a
// point or an exponent), dates, times and time stamps as typed literals
// (DATE '2024-01-31'), NULL for NULL. False, with aText empty, when the
// value has no literal (a BLOB, a value of another kind the type cannot
// convert, a non-finite number). Filters and computed columns that are
// compiled from a node's text rely on it.
bool zdSqlLiteralText(const TzdVariant& aValue, TzdFieldType aType, std::u16string& aText);

class TzdSqlLiteral : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlLiteral, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  // Every kind defines it as doing nothing.
  virtual void Clear() {}
  // The statement error "Type mismatch" except for interval literals.
  virtual double AddIntervalTo(TzdSqlContext* aContext, double aTarget);
  // Abstract: the literal's value.
  virtual TzdVariant GetValue(TzdSqlContext* aContext);
  virtual TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* /*aContext*/) { return nullptr; }
  // Abstract: accepts or refuses an expected type.
  virtual void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType);
  virtual double SubtractIntervalFrom(TzdSqlContext* aContext, double aTarget);

  // The literal itself.
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
};

// A text given as a token by the parser or stored as text (copies,
// streams). Writing a different text drops the token.
struct TzdSqlLiteralText {
  PTokenRecord Token = nullptr;
  std::u16string Stored;

  std::u16string Get() const;
  void Set(const std::u16string& aText);
  // " at line %d, pos %d" of the token, empty without one.
  std::u16string Location() const;
};

// The operations every kind overrides.
#define ZD_SQL_LITERAL_MEMBERS                                                 \
  void Assign(TzdSqlNode* aSource) override;                                   \
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;                           \
  bool Equals(TzdSqlNode* aNode) override;                                     \
  TzdFieldType GetType(TzdSqlContext* aContext) override;                      \
  TzdVariant GetValue(TzdSqlContext* aContext) override;                       \
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) override; \
  std::u16string ToString() override;                                          \
  void LoadFromStream(TzdSqlPSMReader& aStream) override;                      \
  void SaveToStream(TzdSqlPSMWriter& aStream) override;

// The kinds whose text is one token or a stored text.
#define ZD_SQL_LITERAL_TEXT                                              \
 public:                                                                 \
  PTokenRecord GetValueToken() const { return FText.Token; }            \
  void SetValueToken(PTokenRecord aToken) { FText.Token = aToken; }     \
  std::u16string GetValueStr() const { return FText.Get(); }            \
  void SetValueStr(const std::u16string& aText) { FText.Set(aText); }  \
  std::u16string LocationStr() const { return FText.Location(); }       \
                                                                         \
 private:                                                                \
  TzdSqlLiteralText FText;                                               \
  bool Converted = false;

// NULL.
class TzdSqlNullLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlNullLiteral, TzdSqlLiteral)
  ZD_SQL_LITERAL_MEMBERS
  using TzdSqlLiteral::TzdSqlLiteral;
};

// TRUE, FALSE (the variant's value) or UNKNOWN (the null variant).
class TzdSqlBooleanLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlBooleanLiteral, TzdSqlLiteral)
  ZD_SQL_LITERAL_MEMBERS
  using TzdSqlLiteral::TzdSqlLiteral;

  using TzdSqlLiteral::GetValue;
  const TzdVariant& GetValue() const { return FValue; }
  void SetValue(const TzdVariant& aValue) { FValue = aValue; }

 private:
  TzdVariant FValue;
};

// An integer, its sign applied.
class TzdSqlIntegerLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlIntegerLiteral, TzdSqlLiteral)
  ZD_SQL_LITERAL_MEMBERS
  using TzdSqlLiteral::TzdSqlLiteral;

  using TzdSqlLiteral::GetValue;
  int64_t GetValue() const { return FValue; }
  void SetValue(int64_t aValue) { FValue = aValue; }

 private:
  int64_t FValue = 0;
};

// An approximate number: a Double of size 4 and 4 decimals, read without
// regard to the locale.
class TzdSqlFloatLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlFloatLiteral, TzdSqlLiteral)
  ZD_SQL_LITERAL_MEMBERS
  using TzdSqlLiteral::TzdSqlLiteral;
  int32_t GetSize(TzdSqlContext*) override { return 4; }
  int32_t GetDecimals(TzdSqlContext*) override { return 4; }

 private:
  void Convert();
  double DoubleValue = 0;
  ZD_SQL_LITERAL_TEXT
};

class TzdSqlDateLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlDateLiteral, TzdSqlLiteral)
  ZD_SQL_LITERAL_MEMBERS
  using TzdSqlLiteral::TzdSqlLiteral;

 private:
  void Convert();
  double DateValue = 0;
  ZD_SQL_LITERAL_TEXT
};

class TzdSqlTimeLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlTimeLiteral, TzdSqlLiteral)
  ZD_SQL_LITERAL_MEMBERS
  using TzdSqlLiteral::TzdSqlLiteral;

 private:
  void Convert();
  double TimeValue = 0;
  ZD_SQL_LITERAL_TEXT
};

class TzdSqlTimestampLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlTimestampLiteral, TzdSqlLiteral)
  ZD_SQL_LITERAL_MEMBERS
  using TzdSqlLiteral::TzdSqlLiteral;

 private:
  void Convert();
  double DateTimeValue = 0;
  ZD_SQL_LITERAL_TEXT
};

// A GUID in its braced form of 38 characters; its value is its text in
// upper case.
class TzdSqlGuidLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlGuidLiteral, TzdSqlLiteral)
  ZD_SQL_LITERAL_MEMBERS
  using TzdSqlLiteral::TzdSqlLiteral;
  // The text without quotes, in upper case.
  std::u16string GetGuidText() const;

 private:
  void Convert();
  ZD_SQL_LITERAL_TEXT
};

// A character string of one or more adjacent parts (joined when converted);
// any part written N'...' makes it national.
class TzdSQLStringLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSQLStringLiteral, TzdSqlLiteral)
  ZD_SQL_LITERAL_MEMBERS
  using TzdSqlLiteral::TzdSqlLiteral;
  int32_t GetSize(TzdSqlContext* aContext) override;
  int32_t GetDecimals(TzdSqlContext* aContext) override { return GetSize(aContext); }
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override;

  // Appends a part: the first goes to OneValue, the second moves both into
  // MultiValueList, later ones are appended there.
  void AddValue(PTokenRecord aValue);
  // The parts in order (until the source text is made from them).
  std::vector<PTokenRecord> GetValues() const;
  bool GetIsUnicode() const { return FIsUnicode; }
  void SetIsUnicode(bool aValue) { FIsUnicode = aValue; }
  // The source text: the parts without their quotes, doubled quotes kept.
  std::u16string GetValueStr();
  void SetValueStr(const std::u16string& aText);
  std::u16string LocationStr() const;
  // The converted text.
  const std::u16string& GetText();

 private:
  std::vector<PTokenRecord> MultiValueList;
  PTokenRecord OneValue = nullptr;
  PTokenRecord FLocation = nullptr;
  std::u16string FValueStr;
  std::u16string FConvertedStr;
  bool FSourceMade = false;
  bool Converted = false;
  bool FIsUnicode = false;
};

// U&'...' with its escape character.
class TzdSqlUnicodeLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlUnicodeLiteral, TzdSqlLiteral)
  ZD_SQL_LITERAL_MEMBERS
  using TzdSqlLiteral::TzdSqlLiteral;
  int32_t GetSize(TzdSqlContext* aContext) override;
  int32_t GetDecimals(TzdSqlContext* aContext) override { return GetSize(aContext); }
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override;

  // As TzdSQLStringLiteral::AddValue.
  void AddValue(PTokenRecord aValue);
  std::vector<PTokenRecord> GetValues() const;
  PTokenRecord GetEscape() const { return FEscape; }
  void SetEscape(PTokenRecord aToken) { FEscape = aToken; }
  // The stored escape text, else the escape token without its quotes,
  // else "\".
  std::u16string GetEscapeStr() const;
  void SetEscapeStr(const std::u16string& aText);
  std::u16string GetValueStr();
  void SetValueStr(const std::u16string& aText);
  std::u16string LocationStr() const;
  const std::u16string& GetText();

 private:
  std::vector<PTokenRecord> MultiValueList;
  PTokenRecord OneValue = nullptr;
  PTokenRecord FLocation = nullptr;
  PTokenRecord FEscape = nullptr;
  std::u16string FEscapeStr;
  std::u16string FValueStr;
  std::u16string FConvertedStr;
  bool FSourceMade = false;
  bool Converted = false;
};

// X'...' (one or more quoted parts) or a bracketed hexadecimal token.
class TzdSqlBlobLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlBlobLiteral, TzdSqlLiteral)
  ZD_SQL_LITERAL_MEMBERS
  using TzdSqlLiteral::TzdSqlLiteral;
  int32_t GetSize(TzdSqlContext* aContext) override;

  void AddValueNewFormat(PTokenRecord aToken) { ValueNewFormatList.push_back(aToken); }
  const std::vector<PTokenRecord>& GetValueNewFormatList() const { return ValueNewFormatList; }
  PTokenRecord GetValueOldFormat() const { return FValueOldFormat.Token; }
  void SetValueOldFormat(PTokenRecord aToken) { FValueOldFormat.Token = aToken; }
  // The quoted parts joined (with their quotes), made on first read.
  std::u16string GetValueNewFormatStr();
  void SetValueNewFormatStr(const std::u16string& aText);
  std::u16string GetValueOldFormatStr() const { return FValueOldFormat.Get(); }
  void SetValueOldFormatStr(const std::u16string& aText) { FValueOldFormat.Set(aText); }

 private:
  void Convert();
  std::u16string FValueNewFormatStr;
  TzdSqlLiteralText FValueOldFormat;
  std::vector<PTokenRecord> ValueNewFormatList;
  std::vector<uint8_t> RawValue;
  bool Converted = false;
};

// INTERVAL [+|-] text-or-parameter field [TO field]. The parameter factor
// is owned by the literal.
class TzdSqlIntervalLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TzdSqlIntervalLiteral, TzdSqlLiteral)
  ZD_SQL_LITERAL_MEMBERS
  explicit TzdSqlIntervalLiteral(TzdSqlNode* aParent);
  ~TzdSqlIntervalLiteral() override;
  double AddIntervalTo(TzdSqlContext* aContext, double aTarget) override;
  double SubtractIntervalFrom(TzdSqlContext* aContext, double aTarget) override;

  TzdSqlIntervalDef GetStartDef() const { return FStartDef; }
  void SetStartDef(TzdSqlIntervalDef aValue) { FStartDef = aValue; }
  // iUnspec: no TO part.
  TzdSqlIntervalDef GetEndDef() const { return FEndDef; }
  void SetEndDef(TzdSqlIntervalDef aValue) { FEndDef = aValue; }
  bool GetNegated() const { return FNegated; }
  void SetNegated(bool aValue) { FNegated = aValue; }
  TzdSqlFacParm* GetFactor() const { return FFactor.get(); }
  void SetFactor(TzdSqlFacParm* aValue);

 private:
  void Convert(TzdSqlContext* aContext);
  void ReadFields(const std::u16string& aText);
  // aTarget moved by the interval, forward (aSign 1) or backward (-1).
  double Move(TzdSqlContext* aContext, double aTarget, int aSign);
  [[noreturn]] void RaiseSyntaxError(std::u16string_view aDetail);

  TzdSqlIntervalDef FStartDef = iUnspec;
  TzdSqlIntervalDef FEndDef = iUnspec;
  bool FNegated = false;
  TzdSqlOwned<TzdSqlFacParm> FFactor;
  // Years, months (or minutes of a day-time interval), days, hours,
  // seconds and milliseconds.
  int64_t Y1 = 0, M1 = 0, D1 = 0, H1 = 0, S1 = 0, MS1 = 0;
  ZD_SQL_LITERAL_TEXT
};
