// EXTRACT and SYSTEM_ROW# (part of the expression unit zdsqlCondExp).
//
// EXTRACT takes one field out of a date-time value: YEAR, MONTH, DAY, HOUR
// and MINUTE as unsigned 16-bit integers (typed Int32), SECOND with its
// milliseconds as a Double. A time-only value has the date part 0, which is
// 1899-12-30. SYSTEM_ROW# is a marker the SELECT numbers its first result
// column by; the node itself always yields NULL.
#pragma once

#include "engine/sql/expressions/zdsqlCondExp_Literals.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

// EXTRACT(field FROM Arg1).
class TzdSqlsfExtract : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfExtract, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  TzdSqlSimpleExpression* GetArg1() const { return FArg1.get(); }
  void SetArg1(TzdSqlSimpleExpression* aValue) { FArg1.reset(aValue); }
  TzdSqlIntervalDef GetXDef() const { return FXDef; }
  void SetXDef(TzdSqlIntervalDef aValue) { FXDef = aValue; }

  // The operand must be a date-time; then Double for SECOND (and the
  // unspecified field), Int32 for the others.
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  int32_t GetSize(TzdSqlContext*) override { return 0; }
  int32_t GetDecimals(TzdSqlContext*) override { return 0; }
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override;
  void CheckIfStatic(TzdSqlContext* aContext) override;
  void Unbind() override;
  // Any numeric expected type fits.
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) override;
  std::u16string GetTitle(bool) override { return u"EXTRACT"; }
  // The operand's answers.
  bool RefersTo(const std::u16string& aTableName) override { return FArg1->RefersTo(aTableName); }
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override {
    return FArg1->RefersTo2(aTableName, aColumnName);
  }
  bool RefersToContextVars(TzdSqlContext* aContext) override { return FArg1->RefersToContextVars(aContext); }
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override {
    return FArg1->DependsOn(aContext, aTable);
  }
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) override {
    return FArg1->IsDeterministic(aContext, aWithinRow);
  }
  bool Simplify() override { return FArg1->Simplify(); }

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

 private:
  TzdSqlOwned<TzdSqlSimpleExpression> FArg1;
  TzdSqlIntervalDef FXDef = iUnspec;
  bool TypeKnown = false;
  TzdFieldType FType = zdtInt32;
  TzdVariant ConstantValue;
};

class TzdSqlsfSystemRow : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfSystemRow, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  TzdFieldType GetType(TzdSqlContext*) override { return zdtWord32; }
  int32_t GetSize(TzdSqlContext*) override { return 0; }
  int32_t GetDecimals(TzdSqlContext*) override { return 0; }
  // Always NULL: the SELECT numbers the rows of its result itself.
  void GetValue(TzdSqlContext*, TzdVariant& aResult) override { aResult = TzdVariant::Null(); }
  void CheckIfStatic(TzdSqlContext*) override {
    FCheckedIfStatic = true;
    FHasStaticValue = true;
  }
  // Only Word32 fits.
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) override;
  std::u16string GetTitle(bool) override { return u"SYSTEM_ROW#"; }
  bool RefersTo(const std::u16string&) override { return false; }
  bool RefersTo2(const std::u16string&, const std::u16string&) override { return false; }
  bool RefersToContextVars(TzdSqlContext*) override { return false; }
  // Each row gets its own number.
  bool IsDeterministic(TzdSqlContext*, bool) override { return false; }

  void Assign(TzdSqlNode* aSource) override { CheckSameClass(aSource); }
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader&) override {}
  void SaveToStream(TzdSqlPSMWriter&) override {}
  std::u16string ToString() override { return u" SYSTEM_ROW#"; }
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) override { aCallback(this, aUserData); }
};

// The calendar and clock parts of a date-time (days since 1899-12-30, the
// fraction the time of day; before that day the fraction still counts
// forward from midnight).
struct TzdSqlDateTimeParts {
  int32_t Year = 1899;
  int32_t Month = 12;
  int32_t Day = 30;
  int32_t Hour = 0;
  int32_t Minute = 0;
  int32_t Second = 0;
  int32_t Millisecond = 0;
};
TzdSqlDateTimeParts zdSqlDecodeDateTime(double aValue);
