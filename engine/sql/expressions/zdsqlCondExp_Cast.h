// CAST (part of the expression unit zdsqlCondExp): converts one value to the
// target type at evaluation time.
//
// What it keeps true, and why:
// - Text read as a number uses "." as the decimal separator whatever the
//   database's locale, so that a statement means the same everywhere;
//   numbers written as text use the general format of 15 significant digits
//   with ".", the format the field mappers share.
// - Every float-to-integer and float-to-decimal step is range-checked
//   before it is taken (NaN, infinities and values beyond 64 bits raise),
//   so no conversion is undefined.
// - A time-only value cast to TIMESTAMP takes the day the statement
//   started, so one statement sees one day.
// - A number, date or Boolean written as text must fit the target's length
//   ("string data truncation"); a text is cut to it silently, and a CHAR
//   (fixed-length NullString) result is padded with blanks.
// - Stream form: a tag (0x7FFFFFFF) and a version lead the fields; the older
//   untagged form (data type first, no character set, collation or compare
//   flags) is still read.
#pragma once

#include <cstdint>
#include <string>

#include "engine/dictionary/zdsdTypes.h"
#include "engine/sql/expressions/zdsqlCondExp_Compare.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

// CAST(Exp AS type); Exp is nil for CAST(NULL AS ...), Location the "(".
class TzdSqlsfCast : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfCast, TzdSqlSimpleFunc)
  explicit TzdSqlsfCast(TzdSqlNode* aParent);
  ~TzdSqlsfCast() override;

  PTokenRecord GetLocation() const { return FLocation; }
  void SetLocation(PTokenRecord aValue) { FLocation = aValue; }
  TzdSqlSimpleExpression* GetExp() const { return FExp.get(); }
  void SetExp(TzdSqlSimpleExpression* aValue) { FExp.reset(aValue); }
  TzdFieldType GetDataType() const { return FDataType; }
  void SetDataType(TzdFieldType aValue) { FDataType = aValue; }
  // The size written in the type: characters (0 for the memo types), the
  // precision of a decimal.
  using TzdSqlSimpleFunc::GetSize;
  int32_t GetSize() const { return FSize; }
  void SetSize(int32_t aValue) { FSize = aValue; }
  // The scale of a decimal; for character types 1 when fixed-length (CHAR).
  int32_t GetDecimalPlaces() const { return FDecimalPlaces; }
  void SetDecimalPlaces(int32_t aValue) { FDecimalPlaces = aValue; }
  PTokenRecord GetCharacterSet() const { return FCharacterSet; }
  void SetCharacterSet(PTokenRecord aValue) { FCharacterSet = aValue; }
  // The token's text while a token is held, else the stored text; setting
  // another text drops the token.
  std::u16string GetCharacterSetStr() const;
  void SetCharacterSetStr(const std::u16string& aValue);
  int32_t GetCodepage() const { return FCodepage; }
  void SetCodepage(int32_t aValue) { FCodepage = aValue; }
  PTokenRecord GetCollationName() const { return FCollationName; }
  void SetCollationName(PTokenRecord aValue) { FCollationName = aValue; }
  std::u16string GetCollationNameStr() const;
  void SetCollationNameStr(const std::u16string& aValue);
  int32_t GetLocale() const { return FLocale; }
  void SetLocale(int32_t aValue) { FLocale = aValue; }
  TzdSqlCompareFlags* GetCompareFlags() const { return FCompareFlags.get(); }
  void SetCompareFlags(TzdSqlCompareFlags* aValue) { FCompareFlags.reset(aValue); }

  // Types the operand, then answers DataType.
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  int32_t GetSize(TzdSqlContext*) override { return FSize; }
  int32_t GetDecimals(TzdSqlContext*) override { return FDecimalPlaces; }
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  // Without a code page, character set, collation or locale named: the
  // operand's; else the cast's own, built once.
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override;
  void CheckIfStatic(TzdSqlContext* aContext) override;
  void Unbind() override;
  bool IsAggregate(bool aStrict) override { return FExp != nullptr && FExp->IsAggregate(aStrict); }
  // The target type fits aExpectedType, else the type mismatch of the node.
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) override;
  std::u16string GetTitle(bool) override { return u"CAST"; }
  // The operand's answers; without operand (CAST(NULL AS ...)) False, and
  // nothing to simplify.
  bool RefersTo(const std::u16string& aTableName) override { return FExp && FExp->RefersTo(aTableName); }
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override {
    return FExp && FExp->RefersTo2(aTableName, aColumnName);
  }
  bool RefersToContextVars(TzdSqlContext* aContext) override { return FExp && FExp->RefersToContextVars(aContext); }
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override {
    return FExp && FExp->DependsOn(aContext, aTable);
  }
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) override {
    return FExp && FExp->IsDeterministic(aContext, aWithinRow);
  }
  bool Simplify() override { return FExp && FExp->Simplify(); }

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

 private:
  // The conversions by target; aValue is not NULL.
  void Convert(TzdSqlContext* aContext, const TzdVariant& aValue, TzdVariant& aResult);
  TzdVariant ToInteger(const TzdVariant& aValue);
  TzdVariant ToFloat(const TzdVariant& aValue);
  TzdVariant ToDecimal(const TzdVariant& aValue);
  TzdVariant ToDateTime(TzdSqlContext* aContext, const TzdVariant& aValue);
  TzdVariant ToText(TzdSqlContext* aContext, const TzdVariant& aValue);
  TzdVariant ToBoolean(const TzdVariant& aValue);
  // "Invalid cast" + the position of the operand (a statement error).
  [[noreturn]] void RaiseInvalidCast() const;
  // The operand's text for messages.
  std::u16string SourceText() const;

  PTokenRecord FLocation = nullptr;
  TzdSqlOwned<TzdSqlSimpleExpression> FExp;
  TzdFieldType FDataType = zdtInterval;
  int32_t FSize = 0;
  int32_t FDecimalPlaces = 0;
  PTokenRecord FCharacterSet = nullptr;
  std::u16string FCharacterSetStr;
  int32_t FCodepage = 0;
  PTokenRecord FCollationName = nullptr;
  std::u16string FCollationNameStr;
  int32_t FLocale = 0;
  TzdSqlOwned<TzdSqlCompareFlags> FCompareFlags;
  std::unique_ptr<TzdLocaleDescriptor, TzdFreeDeleter> FLocaleDesc;
  bool TypeKnown = false;
  TzdVariant ConstantValue;
};
