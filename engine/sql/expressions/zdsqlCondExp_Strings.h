// The string and position functions with their own syntax (part of the
// expression unit zdsqlCondExp): CHARACTER_LENGTH, OCTET_LENGTH, POSITION,
// SUBSTRING and TRIM.
//
// What they keep true, and why:
// - CHAR_LENGTH and OCTET_LENGTH count UTF-16 code units (a surrogate pair
//   counts 2). POSITION and SUBSTRING count characters (a surrogate pair is
//   one) and never part a pair: the text they give is always whole
//   characters. USING OCTETS doubles code units for wide strings, or halves
//   the SUBSTRING arguments, so that a wide column reads as bytes; a pair
//   such bounds would cut stays out whole.
// - A BLOB operand is read as the string of its bytes.
// - SUBSTRING's bounds are computed in 64 bits: a start near the top of the
//   32-bit range plus a length must not wrap around.
// - TRIM may lack its first operand (TRIM(LEADING FROM s)); its stream form
//   version 2 marks that operand optional, and version 1, where it is
//   required, still reads.
// - The type is computed once (checking the operands) and kept until
//   Unbind; a function whose operands are all static computes its value
//   once.
#pragma once

#include <cstdint>
#include <string>

#include "engine/sql/expressions/zdsqlCondExp_Values.h"

class TzdSqlTableProxy;

// USING CHARACTERS (or nothing) / USING OCTETS.
enum TzdSqlCharLenResultUnit : uint8_t { clruCharCount, clruBytes };
enum TzdSqlLTB : uint8_t { ltbBoth, ltbLeading, ltbTrailing };

// The operand handling the five functions share: up to three owned operands
// (a nil one is absent), the type once computed, and the static value.
class TzdSqlStringFunc : public TzdSqlSimpleFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlStringFunc, TzdSqlSimpleFunc)
  using TzdSqlSimpleFunc::TzdSqlSimpleFunc;

  // CheckType once, kept until Unbind.
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  int32_t GetDecimals(TzdSqlContext*) override { return 0; }
  int32_t GetSize(TzdSqlContext*) override { return 0; }
  // Static when every present operand is; the value is then computed once.
  void CheckIfStatic(TzdSqlContext* aContext) override;
  void Unbind() override;
  // The node first, then every present operand.
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  // The same class and equal operands (an absent one equals only an absent
  // one); units and trim sides are not compared.
  bool Equals(TzdSqlNode* aNode) override;
  // The tree walks visit every present operand; the reference tests and
  // Simplify stop at the first that answers True, IsDeterministic at the
  // first that answers False.
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool RefersToContextVars(TzdSqlContext* aContext) override;
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override;
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) override;
  bool Simplify() override;

 protected:
  // Computes FType, raising the type mismatch for unsuitable operands
  // (each function defines it; the abstract error here).
  virtual void CheckType(TzdSqlContext* /*aContext*/) { RaiseAbstract(); }
  // The value without the static shortcut (each function defines it).
  virtual void Compute(TzdSqlContext* /*aContext*/, TzdVariant& /*aResult*/) { RaiseAbstract(); }
  // GetValue: the static value when static, else Compute.
  void Evaluate(TzdSqlContext* aContext, TzdVariant& aResult);
  // Copies the operands of aSource (same class).
  void AssignArgs(TzdSqlNode* aSource);
  // The operand must fit aExpected (a character type or BLOB for
  // zdtShortString, a number for zdtInt32); the NULL literal fits both.
  void MatchArg(TzdSqlContext* aContext, TzdSqlSimpleExpression* aArg, TzdFieldType aExpected);
  // Raises the type mismatch unless aExpectedType is FType.
  void MatchOwnType(TzdSqlContext* aContext, TzdFieldType aExpectedType);
  bool AnyArgIsAggregate(bool aStrict);
  // aTest holds for a present operand (asked in order, up to the first).
  template <class F>
  bool AnyArg(F&& aTest) {
    for (auto& arg : FArg)
      if (arg != nullptr && aTest(arg.get())) return true;
    return false;
  }

  static constexpr int kMaxArgs = 3;
  TzdSqlOwned<TzdSqlSimpleExpression> FArg[kMaxArgs];
  bool TypeKnown = false;
  TzdFieldType FType = zdtInt32;
  TzdVariant ConstantValue;
};

// The members each function defines.
#define ZD_SQL_STRING_FUNC_MEMBERS                                       \
  void GetValue(TzdSqlContext* aContext, TzdVariant& aResult) override { \
    Evaluate(aContext, aResult);                                         \
  }                                                                      \
  void Assign(TzdSqlNode* aSource) override;                             \
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;                     \
  std::u16string ToString() override;                                    \
  void LoadFromStream(TzdSqlPSMReader& aStream) override;                \
  void SaveToStream(TzdSqlPSMWriter& aStream) override;                  \
  std::u16string GetTitle(bool aQualified) override;                     \
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) override; \
                                                                         \
 protected:                                                              \
  void CheckType(TzdSqlContext* aContext) override;                      \
  void Compute(TzdSqlContext* aContext, TzdVariant& aResult) override;   \
                                                                         \
 public:

// CHAR_LENGTH(Arg1 [USING OCTETS]).
class TzdSqlsfCharLen : public TzdSqlStringFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfCharLen, TzdSqlStringFunc)
  ZD_SQL_STRING_FUNC_MEMBERS
  using TzdSqlStringFunc::TzdSqlStringFunc;

  TzdSqlSimpleExpression* GetArg1() const { return FArg[0].get(); }
  void SetArg1(TzdSqlSimpleExpression* aValue) { FArg[0].reset(aValue); }
  TzdSqlCharLenResultUnit GetResultUnit() const { return FResultUnit; }
  void SetResultUnit(TzdSqlCharLenResultUnit aValue) { FResultUnit = aValue; }
  // Also compares the unit.
  bool Equals(TzdSqlNode* aNode) override;
  bool IsAggregate(bool aStrict) override { return AnyArgIsAggregate(aStrict); }

 private:
  TzdSqlCharLenResultUnit FResultUnit = clruCharCount;
};

// OCTET_LENGTH(Arg1).
class TzdSqlsfOctetLen : public TzdSqlStringFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfOctetLen, TzdSqlStringFunc)
  ZD_SQL_STRING_FUNC_MEMBERS
  using TzdSqlStringFunc::TzdSqlStringFunc;

  TzdSqlSimpleExpression* GetArg1() const { return FArg[0].get(); }
  void SetArg1(TzdSqlSimpleExpression* aValue) { FArg[0].reset(aValue); }
  bool IsAggregate(bool aStrict) override { return AnyArgIsAggregate(aStrict); }
};

// POSITION(Arg1 IN Arg2): 1-based in characters, 0 when not found or an
// operand is NULL.
class TzdSqlsfPosition : public TzdSqlStringFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfPosition, TzdSqlStringFunc)
  ZD_SQL_STRING_FUNC_MEMBERS
  using TzdSqlStringFunc::TzdSqlStringFunc;

  TzdSqlSimpleExpression* GetArg1() const { return FArg[0].get(); }
  void SetArg1(TzdSqlSimpleExpression* aValue) { FArg[0].reset(aValue); }
  TzdSqlSimpleExpression* GetArg2() const { return FArg[1].get(); }
  void SetArg2(TzdSqlSimpleExpression* aValue) { FArg[1].reset(aValue); }
  TzdSqlCharLenResultUnit GetResultUnit() const { return FResultUnit; }
  void SetResultUnit(TzdSqlCharLenResultUnit aValue) { FResultUnit = aValue; }

 private:
  TzdSqlCharLenResultUnit FResultUnit = clruCharCount;
};

// SUBSTRING(Arg1 FROM Arg2 [FOR Arg3]).
class TzdSqlsfSubString : public TzdSqlStringFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfSubString, TzdSqlStringFunc)
  ZD_SQL_STRING_FUNC_MEMBERS
  using TzdSqlStringFunc::TzdSqlStringFunc;

  TzdSqlSimpleExpression* GetArg1() const { return FArg[0].get(); }
  void SetArg1(TzdSqlSimpleExpression* aValue) { FArg[0].reset(aValue); }
  TzdSqlSimpleExpression* GetArg2() const { return FArg[1].get(); }
  void SetArg2(TzdSqlSimpleExpression* aValue) { FArg[1].reset(aValue); }
  TzdSqlSimpleExpression* GetArg3() const { return FArg[2].get(); }
  void SetArg3(TzdSqlSimpleExpression* aValue) { FArg[2].reset(aValue); }
  TzdSqlCharLenResultUnit GetPositionUnits() const { return FPositionUnits; }
  void SetPositionUnits(TzdSqlCharLenResultUnit aValue) { FPositionUnits = aValue; }

  int32_t GetSize(TzdSqlContext* aContext) override;
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override;

 private:
  TzdSqlCharLenResultUnit FPositionUnits = clruCharCount;
  // The operand values of the row being computed (kept for their buffers).
  TzdVariant FOperand[kMaxArgs];
};

// TRIM([LEADING|TRAILING|BOTH] [Arg1] [FROM Arg2]).
class TzdSqlsfTrim : public TzdSqlStringFunc {
 public:
  ZD_DECLARE_CLASS(TzdSqlsfTrim, TzdSqlStringFunc)
  ZD_SQL_STRING_FUNC_MEMBERS
  using TzdSqlStringFunc::TzdSqlStringFunc;

  TzdSqlSimpleExpression* GetArg1() const { return FArg[0].get(); }
  void SetArg1(TzdSqlSimpleExpression* aValue) { FArg[0].reset(aValue); }
  TzdSqlSimpleExpression* GetArg2() const { return FArg[1].get(); }
  void SetArg2(TzdSqlSimpleExpression* aValue) { FArg[1].reset(aValue); }
  TzdSqlLTB GetLTB() const { return FLTB; }
  void SetLTB(TzdSqlLTB aValue) { FLTB = aValue; }

  // Version 2: the first operand is optional.
  int32_t GetStreamVersion() const override { return 2; }
  int32_t GetSize(TzdSqlContext* aContext) override;
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override;
  bool IsAggregate(bool aStrict) override { return AnyArgIsAggregate(aStrict); }

 private:
  TzdSqlLTB FLTB = ltbBoth;
};
