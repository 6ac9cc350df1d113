// The built-in scalar functions; see zdsqlFunctions.h.
#include "engine/sql/expressions/zdsqlFunctions.h"

#include <algorithm>
#include <cmath>
#include <iterator>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllFormat.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Session.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"
#include "platform/os/zdosRandom.h"

namespace {

// ---------------------------------------------------------------------------
// Arguments and checks

TzdVariant Arg(IzdTypedVariantList* aArgs, int32_t aIndex) {
  // Only the value is handed back; the argument's locale is dropped. A function that needs the
  // locale reads it itself, as LOWER and UPPER do with GetLocale and EQUIVALENT does with
  // GetValue.
  TzdLocaleDescriptor* locale = nullptr;
  TzdVariant value;
  aArgs->GetValue(aIndex, locale, value);
  return value;
}

// The range test rests on the order of the enum: a type placed between zdtByte and zdtCurrency
// counts as numeric without a change here. The three types tested singly are named on their own
// because the range is not relied on for them.
bool IsNumericArgType(TzdFieldType aType) {
  return (aType >= zdtByte && aType <= zdtCurrency) || aType == zdtRecRev || aType == zdtBCD || aType == zdtFmtBCD;
}

// Judges the declared type of the argument, not the value at hand. The numeric functions call it
// after their NULL tests, so ABS(NULL) is NULL and not an error whatever type the NULL carries.
void CheckNumeric(IzdTypedVariantList* aArgs, int32_t aIndex, const std::u16string& aName) {
  if (!IsNumericArgType(aArgs->GetType(aIndex)))
    throw EzdInternalSQLException(u"The %s function only accepts numeric argument values", {aName});
}

// Each range and sign check fails for NaN: the comparisons are written so
// that a NaN never passes.
void CheckIntegerRange(double aValue, const std::u16string& aName) {
  // Both ends are allowed and fractions count: 2147483647 passes, 2147483647.5 fails. CEILING
  // relies on this test to make its later cast to 32 bits defined.
  if (!(aValue >= -2147483648.0 && aValue <= 2147483647.0))
    throw EzdInternalSQLException(u"The %s function only accepts argument values in the INTEGER range", {aName});
}

void CheckWordRange(double aValue, const std::u16string& aName) {
  // Tested on the unrounded value, so 65535.4 and -0.4 fail although either would round into the
  // range.
  if (!(aValue >= 0 && aValue <= 65535))
    throw EzdInternalSQLException(u"The %s function only accepts argument values in the WORD range", {aName});
}

// Negative values fail here together with 0.
void CheckNotBelowOne(double aValue, const std::u16string& aName) {
  if (!(aValue >= 1)) throw EzdInternalSQLException(u"The %s function does not accept 0 as an argument.", {aName});
}

void CheckNotNegative(double aValue, const std::u16string& aName) {
  // Negative zero passes, since it compares equal to 0.
  if (!(aValue >= 0))
    throw EzdInternalSQLException(u"The %s function only accepts argument values greater or equal to zero", {aName});
}

// Marked noreturn, so the callers go straight on to casts and negations that are undefined for the
// rejected value. RaiseArithmetic must therefore throw for this code; coming back from it would be
// undefined behaviour.
[[noreturn]] void RaiseOverflow(const TzdVariant& aValue) {
  TzdSqlExprNode::RaiseArithmetic(kzdSqlArithOverflow, zdSqlValueToText(aValue));
}

// A value as a 64-bit integer, floating values rounded half to even; NaN,
// infinities and values beyond 64 bits raise "Arithmetic overflow." before
// any undefined conversion.
int64_t ToInt64(const TzdVariant& aValue) {
  // Only floating and date values take the rounding path: 2.5 gives 2 and 3.5 gives 4, as long as
  // the thread keeps the default rounding mode that nearbyint follows.
  const TzdVarClass kind = zdVarKind(aValue.GetType()).Class;
  if (kind == TzdVarClass::Float || kind == TzdVarClass::Date) {
    double rounded = std::nearbyint(aValue.GetFloat());
    int64_t result = 0;
    if (!zdSqlTryFloatToInt64(rounded, result)) RaiseOverflow(aValue);
    return result;
  }
  // Other kinds, among them the currency and BCD values the numeric functions accept, follow the
  // variant's own conversion and not the half-to-even rule above. BROUND goes through a double
  // first for that reason.
  return aValue.AsInt64();
}

// A value as a 32-bit integer (the platform's value-to-integer conversion);
// beyond 32 bits "Arithmetic overflow.".
int32_t ToInt32(const TzdVariant& aValue) {
  // The range is tested while the value still has 64 bits; narrowing first would turn 2147483648
  // into -2147483648 and hide the overflow.
  int64_t value = ToInt64(aValue);
  if (value < INT32_MIN || value > INT32_MAX) RaiseOverflow(aValue);
  return static_cast<int32_t>(value);
}

// A floating result that left the domain of the function (LN of 0 or of a
// negative number, an EXP or POWER beyond the double range).
double CheckFloat(double aResult) {
  // One test catches NaN and both infinities: the logarithm of -1 is NaN, that of 0 is minus
  // infinity, and EXP(710) is plus infinity. A result that underflows to 0 passes.
  if (!std::isfinite(aResult)) throw EzdInternalSQLException(u"Invalid floating point operation");
  return aResult;
}

// The database the calling node is bound to wins over its owner's general one, and the context's
// database is the last resort. The result is nil when none of them is set, so callers must test
// it.
TzdSqlDatabaseProxy* CallerDatabase(TzdSqlNode* aCaller, TzdSqlContext* aContext) {
  if (aCaller != nullptr && aCaller->GetOwner() != nullptr) {
    if (TzdSqlDatabaseProxy* proxy = aCaller->GetOwner()->BindingDatabase()) return proxy;
    if (TzdSqlDatabaseProxy* proxy = aCaller->GetOwner()->GetDatabase()) return proxy;
  }
  return aContext != nullptr ? aContext->GetDatabaseProxy() : nullptr;
}

// Nil when there is no database proxy or the proxy has no server database behind it. CURRENT_USER
// and OPTION then answer an empty string instead of failing.
TzdAbstractSession* CallerSession(TzdSqlNode* aCaller, TzdSqlContext* aContext) {
  TzdSqlDatabaseProxy* proxy = CallerDatabase(aCaller, aContext);
  if (proxy == nullptr || proxy->GetServerDatabase() == nullptr) return nullptr;
  return proxy->GetServerDatabase()->GetSession();
}

// ---------------------------------------------------------------------------
// Display text (TOSTRING, TOSTRINGLEN)

std::u16string DisplayText(const TzdVariant& aValue, TzdFieldType aType) {
  // NULL becomes visible text here, which is why TOSTRING never answers NULL. The test comes first
  // so that the conversions below only see real values.
  if (aValue.IsNull()) return u"<null>";
  if (zdSqlIsBlobValue(aValue)) {
    // Two digits for each byte, high half first: the bytes 0A and FF give [0AFF], and an empty
    // blob gives [].
    static constexpr char16_t kHex[] = u"0123456789ABCDEF";
    std::u16string text = u"[";
    for (uint8_t b : aValue.GetBytes()) {
      text += kHex[b >> 4];
      text += kHex[b & 15];
    }
    return text + u"]";
  }
  // The format follows the declared type, because the value cannot tell a date from a time:
  // CURRENT_DATE, CURRENT_TIME and CURRENT_TIMESTAMP all build the same kind of variant. Types
  // without a format fall through to the general text conversion.
  const char16_t* format = aType == zdtDate ? u"yyyy-mm-dd"
                           : aType == zdtTime ? u"hh:nn:ss.zzz"
                           : aType == zdtDateTime ? u"yyyy-mm-dd hh:nn:ss.zzz"
                                                  : nullptr;
  if (format != nullptr) return zdFormatDateTime(format, aValue.AsDouble(), zdDefaultFormatSettings());
  return zdSqlValueToText(aValue);
}

// ---------------------------------------------------------------------------
// Case mapping (LOWER, UPPER)

std::u16string MapCase(std::u16string aText, TzdLocaleDescriptor* aLocale, bool aUpper) {
  // A descriptor whose locale number is 0 is treated like no descriptor at all. The text comes in
  // by value, so the ASCII branch below may change it in place.
  if (aLocale != nullptr && aLocale->GetLocale() != 0)
    return zdWideLCMapString(aText, aLocale->GetLocale(), aUpper ? kzdLcmapUpperCase : kzdLcmapLowerCase);
  // Without a locale only the ASCII letters change case.
  for (char16_t& c : aText) {
    // The two ASCII alphabets lie 32 apart, so 'a' (97) becomes 'A' (65). Characters outside the
    // tested ranges, accented letters included, stay as they are.
    if (aUpper && c >= u'a' && c <= u'z') c = static_cast<char16_t>(c - 32);
    if (!aUpper && c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c + 32);
  }
  return aText;
}

// ---------------------------------------------------------------------------
// RAND: one generator per thread, seeded from the system's random source,
// so that threads neither share state nor repeat each other's sequences.

std::mt19937_64& ThreadGenerator() {
  // The lambda runs on a thread's first call only. If it throws, the generator counts as not
  // initialised and the next call on that thread tries again.
  thread_local std::mt19937_64 generator = [] {
    uint64_t seed[4] = {};
    if (!zdosRandomBytes(seed, sizeof(seed))) throw zdOSErrorException<EzdSqlException>(0, std::u16string_view(u"RAND"));
    std::seed_seq sequence{seed[0], seed[1], seed[2], seed[3]};
    return std::mt19937_64(sequence);
  }();
  return generator;
}

// ---------------------------------------------------------------------------
// The base classes by argument count and result

class TsfBase : public TzdSqlBuiltinFunc {
 public:
  // aCheckName: the name the argument checks report.
  explicit TsfBase(std::u16string aCheckName) : FCheckName(std::move(aCheckName)) {}

 protected:
  // The name put into error messages, which may differ from the SQL name: ATAN reports ARCTAN. It
  // is set once at construction and only read afterwards, so calls on several threads can share
  // the function object.
  std::u16string FCheckName;
};

// Fixes the argument count and an explicit result type at compile time. The constructor hands them
// to SetShape, so a concrete function class has little more to supply than GetValue.
template <int32_t N, TzdFieldType T, int32_t D, int32_t S>
class TsfShape : public TsfBase {
 public:
  explicit TsfShape(std::u16string aCheckName) : TsfBase(std::move(aCheckName)) { SetShape(N, T, D, S); }
};

// For functions whose result type follows an argument instead of being fixed: ABS takes the type
// of its first argument, MOD that of its second. TzdSqlRefFunction::GetReturnTypeKind passes this
// choice on to the caller.
template <int32_t N, TzdSqlReturnTypeType K>
class TsfAsArg : public TsfBase {
 public:
  explicit TsfAsArg(std::u16string aCheckName) : TsfBase(std::move(aCheckName)) { SetShapeAsArg(N, K); }
};

using TsfOneAsFirst = TsfAsArg<1, rttAsArg1x>;
using TsfTwoAsSecond = TsfAsArg<2, rttAsArg2x>;
using TsfNoneBoolean = TsfShape<0, zdtBoolean, 0, 0>;
using TsfOneBoolean = TsfShape<1, zdtBoolean, 0, 0>;
using TsfTwoBoolean = TsfShape<2, zdtBoolean, 0, 0>;
using TsfNoneGuid = TsfShape<0, zdtGuid, 0, 0>;
using TsfNoneFloat = TsfShape<0, zdtDouble, 5, 0>;
using TsfOneFloat = TsfShape<1, zdtDouble, 5, 0>;
using TsfTwoFloat = TsfShape<2, zdtDouble, 5, 0>;
using TsfNoneWord32 = TsfShape<0, zdtWord32, 0, 0>;
using TsfNoneInt32 = TsfShape<0, zdtInt32, 0, 0>;
using TsfOneInt32 = TsfShape<1, zdtInt32, 0, 0>;
using TsfNoneInt64 = TsfShape<0, zdtInt64, 0, 0>;
using TsfNoneString = TsfShape<0, zdtNullString, 0, 256>;
using TsfOneString = TsfShape<1, zdtNullString, 0, 8192>;
using TsfTwoString = TsfShape<2, zdtNullString, 0, 8192>;
using TsfOneChar = TsfShape<1, zdtChar, 0, 1>;
using TsfOneWChar = TsfShape<1, zdtWideChar, 0, 2>;
using TsfNoneDate = TsfShape<0, zdtDate, 0, 1>;
using TsfNoneTime = TsfShape<0, zdtTime, 0, 1>;
using TsfNoneDateTime = TsfShape<0, zdtDateTime, 0, 1>;

// Declares one final function class that inherits its base's constructor; GetValue is defined
// further down. ZD_SQL_BUILTIN_EXTRA is expanded where this macro is used, not here, so each group
// below can redefine it and add its own overrides. It must be defined, even if empty, at every
// use.
#define ZD_SQL_BUILTIN(Name, Base)                                                                          \
  class Name final : public Base {                                                                          \
   public:                                                                                                  \
    using Base::Base;                                                                                       \
    void GetValue(IzdTypedVariantList* aArgs, TzdSqlNode* aCaller, TzdVariant& aResult,                     \
                  TzdSqlContext* aContext) const override;                                                  \
    ZD_SQL_BUILTIN_EXTRA                                                                                    \
  };

#define ZD_SQL_BUILTIN_EXTRA
// With the extra part empty, these classes take CanOptimizeOn, IsDeterministic and CalcReturnSize
// from their base unchanged.
ZD_SQL_BUILTIN(TsfABS, TsfOneAsFirst)
ZD_SQL_BUILTIN(TsfARCTAN, TsfOneFloat)
ZD_SQL_BUILTIN(TsfARCTAN2, TsfTwoFloat)
ZD_SQL_BUILTIN(TsfCEILING, TsfOneAsFirst)
ZD_SQL_BUILTIN(TsfCHR, TsfOneChar)
ZD_SQL_BUILTIN(TsfCURRENTDATE, TsfNoneDate)
ZD_SQL_BUILTIN(TsfCURRENTTIME, TsfNoneTime)
ZD_SQL_BUILTIN(TsfFETCH_STATUS, TsfNoneInt32)
ZD_SQL_BUILTIN(TsfCURRENTDATETIME, TsfNoneDateTime)
ZD_SQL_BUILTIN(TsfCURRENTUSER, TsfNoneString)
ZD_SQL_BUILTIN(TsfCOS, TsfOneFloat)
ZD_SQL_BUILTIN(TsfDELETING, TsfNoneBoolean)
ZD_SQL_BUILTIN(TsfEQUIVALENT, TsfTwoBoolean)
ZD_SQL_BUILTIN(TsfEXCEPTIONMESSAGE, TsfNoneString)
ZD_SQL_BUILTIN(TsfEXCEPTIONErrorCode, TsfNoneInt32)
ZD_SQL_BUILTIN(TsfEXP, TsfOneFloat)
ZD_SQL_BUILTIN(TsfFLOOR, TsfOneAsFirst)
ZD_SQL_BUILTIN(TsfIDENTITY, TsfNoneWord32)
ZD_SQL_BUILTIN(TsfINSERTING, TsfNoneBoolean)
ZD_SQL_BUILTIN(TsfLOG, TsfOneFloat)
ZD_SQL_BUILTIN(TsfMOD, TsfTwoAsSecond)
ZD_SQL_BUILTIN(TsfNCHR, TsfOneWChar)
ZD_SQL_BUILTIN(TsfNEWGUID, TsfNoneGuid)
ZD_SQL_BUILTIN(TsfODD, TsfOneBoolean)
ZD_SQL_BUILTIN(TsfORD, TsfOneInt32)
ZD_SQL_BUILTIN(TsfPI, TsfNoneFloat)
ZD_SQL_BUILTIN(TsfPOWER, TsfTwoFloat)
ZD_SQL_BUILTIN(TsfRAND, TsfNoneFloat)
ZD_SQL_BUILTIN(TsfBROUND, TsfOneAsFirst)
ZD_SQL_BUILTIN(TsfROUND, TsfOneAsFirst)
ZD_SQL_BUILTIN(TsfSIN, TsfOneFloat)
ZD_SQL_BUILTIN(TsfSQRT, TsfOneFloat)
ZD_SQL_BUILTIN(TsfUPDATING, TsfNoneBoolean)
#undef ZD_SQL_BUILTIN_EXTRA

// LOWER, UPPER and OPTION answer the same for the same arguments.
#define ZD_SQL_BUILTIN_EXTRA bool CanOptimizeOn() const override { return true; }
ZD_SQL_BUILTIN(TsfOPTION, TsfOneString)
#undef ZD_SQL_BUILTIN_EXTRA
#define ZD_SQL_BUILTIN_EXTRA                                                              \
  bool CanOptimizeOn() const override { return true; }                                    \
  int32_t CalcReturnSize(std::span<TzdSqlNode* const> aArgs, TzdSqlContext* aContext) const override;
ZD_SQL_BUILTIN(TsfLOWER, TsfOneAsFirst)
ZD_SQL_BUILTIN(TsfUPPER, TsfOneAsFirst)
#undef ZD_SQL_BUILTIN_EXTRA
#define ZD_SQL_BUILTIN_EXTRA \
  int32_t CalcReturnSize(std::span<TzdSqlNode* const> aArgs, TzdSqlContext* aContext) const override;
ZD_SQL_BUILTIN(TsfTOSTRING, TsfOneString)
ZD_SQL_BUILTIN(TsfTOSTRINGLEN, TsfTwoString)
#undef ZD_SQL_BUILTIN_EXTRA
// The row counters change while a statement runs.
#define ZD_SQL_BUILTIN_EXTRA bool IsDeterministic() const override { return false; }
ZD_SQL_BUILTIN(TsfROWSAFFECTED, TsfNoneInt64)
ZD_SQL_BUILTIN(TsfROWSREAD, TsfNoneInt64)
#undef ZD_SQL_BUILTIN_EXTRA
#undef ZD_SQL_BUILTIN

}  // namespace

// A NULL argument gives NULL (argument by argument from the first).
#define ZD_SQL_NULL_ARG(Var, Index)  \
  TzdVariant Var = Arg(aArgs, Index); \
  if (Var.IsNull()) {                 \
    aResult = TzdVariant::Null();     \
    return;                           \
  }

// ---------------------------------------------------------------------------
// Numbers

void TsfABS::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  // Each numeric kind has its own path, so that BCD and currency values are not pushed through a
  // double or an Int64 and lose digits.
  ZD_SQL_NULL_ARG(x, 0)
  CheckNumeric(aArgs, 0, FCheckName);
  if (x.IsFmtBcd()) {
    TzdBcd bcd = x.GetBcd();
    // The top bit of this byte holds the sign; the mask clears it and leaves the other seven bits,
    // and the digits, untouched.
    bcd.SignSpecialPlaces &= 0x7F;
    aResult = TzdVariant::FmtBcd(bcd);
    return;
  }
  switch (zdVarKind(x.GetType()).Class) {
    case TzdVarClass::Float:
      aResult = TzdVariant::Double(std::fabs(x.GetFloat()));
      return;
    case TzdVarClass::Currency:
      // Works on the raw scaled integer of the currency value, so the result is exact. The lowest
      // value has no positive counterpart in 64 bits and must be turned away before the negation.
      if (x.GetInt() == std::numeric_limits<int64_t>::min()) RaiseOverflow(x);
      aResult = TzdVariant::Currency(x.GetInt() < 0 ? -x.GetInt() : x.GetInt());
      return;
    default: {
      // The remaining kinds go through 64-bit integers.
      int64_t v = ToInt64(x);
      // The absolute value of the lowest Int64 has no Int64.
      if (v == std::numeric_limits<int64_t>::min()) RaiseOverflow(x);
      aResult = TzdVariant::Int64(v < 0 ? -v : v);
    }
  }
}

// No finiteness check is needed: the arctangent is finite even for an infinite argument, where it
// gives plus or minus half of pi.
void TsfARCTAN::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(x, 0)
  CheckNumeric(aArgs, 0, FCheckName);
  aResult = TzdVariant::Double(std::atan(x.AsDouble()));
}

// The first argument is the ordinate, the second the abscissa: ATAN2(1, 0) is half of pi. Both
// NULL tests come before the type checks, so a NULL in either place gives NULL even if the other
// argument is not numeric.
void TsfARCTAN2::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(y, 0)
  ZD_SQL_NULL_ARG(x, 1)
  CheckNumeric(aArgs, 0, FCheckName);
  CheckNumeric(aArgs, 1, FCheckName);
  aResult = TzdVariant::Double(std::atan2(y.AsDouble(), x.AsDouble()));
}

// Rounds toward plus infinity and answers a 32-bit integer: 2.1 gives 3 and -2.5 gives -2.
void TsfCEILING::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(x, 0)
  CheckNumeric(aArgs, 0, FCheckName);
  double v = x.AsDouble();
  // The argument itself is tested, not the rounded result: -2147483648.5 is rejected although its
  // ceiling would fit.
  CheckIntegerRange(v, FCheckName);
  double c = std::ceil(v);
  if (c > 2147483647.0) RaiseOverflow(x);
  aResult = TzdVariant::Integer(static_cast<int32_t>(c));
}

// Rounds toward minus infinity: -2.5 gives -3. The argument must lie in the INTEGER range as for
// CEILING, but the result is handed over as a double.
void TsfFLOOR::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(x, 0)
  CheckNumeric(aArgs, 0, FCheckName);
  double v = x.AsDouble();
  CheckIntegerRange(v, FCheckName);
  aResult = TzdVariant::Double(std::floor(v));
}

// The cosine of a finite number is finite; an infinite argument gives NaN, which CheckFloat turns
// into an error.
void TsfCOS::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(x, 0)
  CheckNumeric(aArgs, 0, FCheckName);
  aResult = TzdVariant::Double(CheckFloat(std::cos(x.AsDouble())));
}

void TsfSIN::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(x, 0)
  CheckNumeric(aArgs, 0, FCheckName);
  aResult = TzdVariant::Double(CheckFloat(std::sin(x.AsDouble())));
}

// Arguments above about 709.78 exceed the double range and raise; very negative ones underflow to
// 0 and are accepted.
void TsfEXP::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(x, 0)
  CheckNumeric(aArgs, 0, FCheckName);
  aResult = TzdVariant::Double(CheckFloat(std::exp(x.AsDouble())));
}

// The natural logarithm, registered as LN. The domain is not tested beforehand: arguments of 0 or
// below show up as a result that is not finite.
void TsfLOG::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(x, 0)
  CheckNumeric(aArgs, 0, FCheckName);
  aResult = TzdVariant::Double(CheckFloat(std::log(x.AsDouble())));
}

void TsfSQRT::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(x, 0)
  CheckNumeric(aArgs, 0, FCheckName);
  double v = x.AsDouble();
  // The sign is tested before the root is taken, so a negative argument gets a message naming the
  // function and not the general floating point error.
  CheckNotNegative(v, FCheckName);
  aResult = TzdVariant::Double(std::sqrt(v));
}

// CheckFloat also catches what lies outside the domain: a negative base with a fractional exponent
// gives NaN, and POWER(0, -1) gives infinity. POWER(0, 0) is 1, as std::pow defines it.
void TsfPOWER::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(x, 0)
  ZD_SQL_NULL_ARG(y, 1)
  CheckNumeric(aArgs, 0, FCheckName);
  CheckNumeric(aArgs, 1, FCheckName);
  aResult = TzdVariant::Double(CheckFloat(std::pow(x.AsDouble(), y.AsDouble())));
}

// Both operands are rounded to integers before the division: MOD(7.5, 2) works on 8 and 2 and
// gives 0. The remainder has the sign of the dividend, so MOD(-7, 3) is -1.
void TsfMOD::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(a, 0)
  ZD_SQL_NULL_ARG(b, 1)
  CheckNumeric(aArgs, 0, FCheckName);
  CheckNumeric(aArgs, 1, FCheckName);
  int64_t divisor = ToInt64(b);
  // The zero test follows the rounding, so MOD(5, 0.4) is a division by zero too. The divisor is
  // converted first, so its error is the one reported when both operands are bad.
  if (divisor == 0) TzdSqlExprNode::RaiseArithmetic(kzdSqlArithDivByZero, zdSqlValueToText(b));
  int64_t dividend = ToInt64(a);
  // The remainder by -1 is 0; computed, the lowest Int64 would overflow.
  aResult = TzdVariant::Int64(divisor == -1 ? 0 : dividend % divisor);
}

// Halves go away from zero: 2.5 becomes trunc(3.0) = 3, and -2.5 becomes -trunc(3.0) = -3. The
// negative branch mirrors the positive one to keep this symmetry; BROUND differs by sending halves
// to the even neighbour.
void TsfROUND::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(x, 0)
  CheckNumeric(aArgs, 0, FCheckName);
  double v = x.AsDouble();
  aResult = TzdVariant::Double(v >= 0 ? std::trunc(v + 0.5) : -std::trunc(0.5 - v));
}

void TsfBROUND::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(x, 0)
  CheckNumeric(aArgs, 0, FCheckName);
  // Integers skip the detour through a double, which holds integers exactly only up to 2^53:
  // 9007199254740993 would come back as 9007199254740992.
  if (x.IsInteger()) {
    aResult = TzdVariant::Int64(ToInt64(x));
    return;
  }
  // Wrapping the value as a double forces ToInt64 onto its half-to-even path for currency and BCD
  // values as well: 2.5 gives 2 and 3.5 gives 4. Results beyond 64 bits raise the overflow error.
  aResult = TzdVariant::Int64(ToInt64(TzdVariant::Double(x.AsDouble())));
}

// The argument's type is not checked; whatever ToInt32 can convert is accepted, and fractions are
// rounded first, so ODD(2.5) tests 2 and is false. Testing the lowest bit works for negative
// numbers too, where the remainder by 2 would be -1.
void TsfODD::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(n, 0)
  aResult = TzdVariant::Boolean((ToInt32(n) & 1) != 0);
}

void TsfPI::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  aResult = TzdVariant::Double(3.1415926535897932385);
}

// The shift leaves 53 bits, which a double holds without rounding. Converting all 64 bits could
// round up to 2^64 and yield 1. A draw of 2^63 shifts to 2^52 and gives 0.5.
void TsfRAND::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  // The top 53 bits as the fraction: uniform in [0, 1), never 1.
  aResult = TzdVariant::Double(static_cast<double>(ThreadGenerator()() >> 11) * 0x1.0p-53);
}

// ---------------------------------------------------------------------------
// Characters and text

void TsfCHR::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(n, 0)
  int32_t code = ToInt32(n);
  // The limit is applied after rounding: 0.6 becomes 1 and passes, 0.5 becomes 0 and fails.
  CheckNotBelowOne(code, FCheckName);
  aResult = zdSqlWideValue(std::u16string(1, static_cast<char16_t>(code & 0xFFFF)));
}

// Unlike CHR it accepts 0, and it tests the range before rounding. Whatever passes the test
// therefore fits into one UTF-16 unit after the conversion.
void TsfNCHR::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(n, 0)
  CheckWordRange(n.AsDouble(), FCheckName);
  aResult = zdSqlWideValue(std::u16string(1, static_cast<char16_t>(ToInt32(n))));
}

// Looks at the value's own type, not the declared one, and answers the UTF-16 code: ORD('A') is
// 65.
void TsfORD::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(s, 0)
  if (!s.IsString()) throw EzdInternalSQLException(u"Error in argument to ORD standard function. String type expected");
  std::u16string text = zdSqlValueToText(s);
  // The length is counted in UTF-16 units, so a character outside the basic plane, stored as a
  // surrogate pair, is rejected, just like the empty string.
  if (text.size() != 1)
    throw EzdInternalSQLException(u"Error in argument to ORD standard function. A string with length 1 expected");
  aResult = TzdVariant::Word(text[0]);
}

// The locale comes from the argument, so text from columns with different locales can map
// differently; without one only ASCII letters change.
void TsfLOWER::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(s, 0)
  aResult = zdSqlWideValue(MapCase(zdSqlValueToText(s), aArgs->GetLocale(0), false));
}

void TsfUPPER::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  ZD_SQL_NULL_ARG(s, 0)
  aResult = zdSqlWideValue(MapCase(zdSqlValueToText(s), aArgs->GetLocale(0), true));
}

// The inherited calculation runs, but its result is set aside: the size of the argument is the
// answer, so LOWER of a column of size 20 has size 20. Without an argument the size already
// registered stands. UPPER does the same.
int32_t TsfLOWER::CalcReturnSize(std::span<TzdSqlNode* const> aArgs, TzdSqlContext* aContext) const {
  TzdSqlBuiltinFunc::CalcReturnSize(aArgs, aContext);
  return aArgs.empty() ? GetReturnSize() : aArgs[0]->GetSize(aContext);
}

int32_t TsfUPPER::CalcReturnSize(std::span<TzdSqlNode* const> aArgs, TzdSqlContext* aContext) const {
  TzdSqlBuiltinFunc::CalcReturnSize(aArgs, aContext);
  return aArgs.empty() ? GetReturnSize() : aArgs[0]->GetSize(aContext);
}

// Has no NULL shortcut, unlike most functions here: DisplayText has to see the NULL to write it
// out.
void TsfTOSTRING::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  aResult = zdSqlWideValue(DisplayText(Arg(aArgs, 0), aArgs->GetType(0)));
}

int32_t TsfTOSTRING::CalcReturnSize(std::span<TzdSqlNode* const> aArgs, TzdSqlContext* aContext) const {
  int32_t size = TzdSqlBuiltinFunc::CalcReturnSize(aArgs, aContext);
  if (aArgs.empty()) return size;
  // TOSTRING(NULL) is '<null>': a bare NULL is typed here too.
  TzdSqlAllowNullScope allowNull(aContext);
  // The scope above must be alive before this call; it lets the context accept a bare NULL while
  // its type is worked out.
  TzdFieldType type = aArgs[0]->GetType(aContext);
  auto* expr = dynamic_cast<TzdSqlExprNode*>(aArgs[0]);
  // A value known at binding is rendered at once and its exact length used: TOSTRING(123) gets
  // size 3.
  if (expr != nullptr && expr->HasStaticValue(aContext)) {
    TzdVariant value;
    expr->GetValue(aContext, value);
    return static_cast<int32_t>(DisplayText(value, type).size());
  }
  if (zdIsTextType(type)) return aArgs[0]->GetSize(aContext);
  // For values known only at run time the size is an upper estimate by type. The longest date
  // format above yields 23 characters and so fits into 30. Types without a case of their own,
  // blobs among them, keep the inherited size.
  if (zdSqlIsNumericType(type)) return 40;
  if (zdSqlIsDateTimeType(type)) return 30;
  return size;
}

void TsfTOSTRINGLEN::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  // The first argument is read without the NULL shortcut and displayed as text, so
  // TOSTRINGLEN(NULL, 3) is '<nu'. Only a NULL length makes the result NULL.
  TzdVariant x = Arg(aArgs, 0);
  ZD_SQL_NULL_ARG(n, 1)
  int32_t length = ToInt32(n);
  std::u16string text = DisplayText(x, aArgs->GetType(0));
  // The clamp must precede the cast to size_t: -1 would turn into a huge number and leave the text
  // uncut instead of empty.
  if (length < 0) length = 0;
  // The text is only ever shortened, never padded: TOSTRINGLEN(12, 5) is '12'.
  if (static_cast<size_t>(length) < text.size()) text.resize(static_cast<size_t>(length));
  aResult = zdSqlWideValue(std::move(text));
}

int32_t TsfTOSTRINGLEN::CalcReturnSize(std::span<TzdSqlNode* const> aArgs, TzdSqlContext* aContext) const {
  int32_t size = TzdSqlBuiltinFunc::CalcReturnSize(aArgs, aContext);
  auto* expr = aArgs.size() > 1 ? dynamic_cast<TzdSqlExprNode*>(aArgs[1]) : nullptr;
  if (expr == nullptr) return size;
  TzdVariant value;
  expr->GetValue(aContext, value);
  if (value.IsNull()) return size;
  // A negative length counts as 0, matching the clamp in GetValue, so the declared size and the
  // text agree.
  return std::max(ToInt32(value), 0);
}

// An equality that never answers NULL: two NULLs are equivalent, and a NULL and a value are not.
// Both locales are kept, since the comparison of two real values needs them.
void TsfEQUIVALENT::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  TzdLocaleDescriptor* la = nullptr;
  TzdLocaleDescriptor* lb = nullptr;
  TzdVariant a, b;
  aArgs->GetValue(0, la, a);
  aArgs->GetValue(1, lb, b);
  if (a.IsNull() || b.IsNull()) {
    aResult = TzdVariant::Boolean(a.IsNull() && b.IsNull());
    return;
  }
  aResult = TzdVariant::Boolean(zdSqlEvalRelOp(roEQ, a, b, la, lb, false, false, false));
}

void TsfNEWGUID::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext*) const {
  aResult = zdSqlWideValue(zdSqlNewGuidText());
}

// ---------------------------------------------------------------------------
// The statement, the session and the context

void TsfCURRENTDATE::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant& aResult,
                              TzdSqlContext* aContext) const {
  // The moment is a day number with the time of day as its fraction, so cutting the fraction
  // leaves midnight. It is the start time held by the context, not the clock, so calls that see
  // the same start time agree with each other.
  aResult = TzdVariant::Date(std::trunc(aContext->GetStartDateTime()));
}

void TsfCURRENTTIME::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant& aResult,
                              TzdSqlContext* aContext) const {
  // Read once, so that both terms of the subtraction use the same moment. A start of 45000.75
  // gives 0.75, which is 18:00.
  double start = aContext->GetStartDateTime();
  aResult = TzdVariant::Date(start - std::trunc(start));
}

void TsfCURRENTDATETIME::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant& aResult,
                                  TzdSqlContext* aContext) const {
  aResult = TzdVariant::Date(aContext->GetStartDateTime());
}

// Serves CURRENT_USER, SESSION_USER and USER alike. Without a session the answer is an empty
// string, not NULL.
void TsfCURRENTUSER::GetValue(IzdTypedVariantList*, TzdSqlNode* aCaller, TzdVariant& aResult,
                              TzdSqlContext* aContext) const {
  TzdAbstractSession* session = CallerSession(aCaller, aContext);
  aResult = zdSqlWideValue(session != nullptr ? session->GetUserName() : std::u16string());
}

// Registered as both IDENTITY and LASTAUTOINC. The value belongs to the database proxy of the
// caller, so the function is NULL when no database can be found.
void TsfIDENTITY::GetValue(IzdTypedVariantList*, TzdSqlNode* aCaller, TzdVariant& aResult,
                           TzdSqlContext* aContext) const {
  TzdSqlDatabaseProxy* proxy = CallerDatabase(aCaller, aContext);
  aResult = proxy != nullptr ? proxy->LastAutoincValue() : TzdVariant::Null();
}

// INSERTING, UPDATING and DELETING compare the same action of the context with three different
// values, so at most one of them is true at a time.
void TsfINSERTING::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext* aContext) const {
  aResult = TzdVariant::Boolean(aContext->GetTriggerAction() == taInserting);
}

void TsfUPDATING::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext* aContext) const {
  aResult = TzdVariant::Boolean(aContext->GetTriggerAction() == taUpdating);
}

void TsfDELETING::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext* aContext) const {
  aResult = TzdVariant::Boolean(aContext->GetTriggerAction() == taDeleting);
}

void TsfFETCH_STATUS::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant& aResult,
                               TzdSqlContext* aContext) const {
  aResult = TzdVariant::Integer(aContext->FetchStatus);
}

void TsfEXCEPTIONErrorCode::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant& aResult,
                                     TzdSqlContext* aContext) const {
  aResult = TzdVariant::LongWord(aContext->GetExceptionErrorCode());
}

void TsfEXCEPTIONMESSAGE::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant& aResult,
                                   TzdSqlContext* aContext) const {
  // An empty message is taken to mean that no exception is being handled. ERROR_CODE has no such
  // test and answers whatever code the context holds.
  if (aContext->GetExceptionMessage().empty())
    throw EzdInternalSQLException(u"The ERROR_MESSAGE function may only be called from within a CATCH phrase");
  aResult = zdSqlWideValue(aContext->GetExceptionMessage());
}

void TsfROWSAFFECTED::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant& aResult,
                               TzdSqlContext* aContext) const {
  aResult = TzdVariant::Int64(aContext->GetRowsAffected());
}

void TsfROWSREAD::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant& aResult, TzdSqlContext* aContext) const {
  aResult = TzdVariant::Int64(aContext->GetRowsRead());
}

void TsfOPTION::GetValue(IzdTypedVariantList* aArgs, TzdSqlNode* aCaller, TzdVariant& aResult,
                         TzdSqlContext* aContext) const {
  ZD_SQL_NULL_ARG(name, 0)
  std::u16string text = zdSqlValueToText(name);
  // Upper-cased without a locale on purpose: the search below looks for ASCII words, and its
  // outcome must not depend on a language's case rules. The option itself is still looked up under
  // the name as written.
  std::u16string upper = MapCase(text, nullptr, true);
  // Passwords and keys stay with the session: SQL text may read any other
  // option, never a secret.
  if (upper.find(u"PASSWORD") != std::u16string::npos || upper.find(u"KEY") != std::u16string::npos) {
    // Answers an empty string and not an error, the same result as for an option that cannot be
    // read.
    aResult = zdSqlWideValue(std::u16string());
    return;
  }
  std::u16string value;
  TzdAbstractSession* session = CallerSession(aCaller, aContext);
  // A result other than 0 means the option could not be read; clearing the value keeps text left
  // behind by a failed call out of the answer. Without a session the value is still empty.
  if (session != nullptr && session->OptionGetEffective(text, value) != 0) value.clear();
  aResult = zdSqlWideValue(std::move(value));
}

#undef ZD_SQL_NULL_ARG

// ---------------------------------------------------------------------------
// GUIDs

std::u16string zdSqlGuidToText(const TzdGUID& aGuid) { return zdGUIDToStr(aGuid); }

// Fills all 16 bytes at random and then overwrites the six bits that mark the kind of GUID. If the
// random source fails it raises, since going on would hand out the same GUID each time.
std::u16string zdSqlNewGuidText() {
  TzdGUID guid{};
  if (!zdosRandomBytes(&guid, sizeof(guid))) {
    throw zdOSErrorException<EzdSqlException>(0, std::u16string_view(u"NEWGUID"));
  }
  // Version 4 (random) and the variant 10.
  guid.D3 = static_cast<uint16_t>((guid.D3 & 0x0FFF) | 0x4000);
  // The masks keep the random bits and force the fixed ones: FF becomes BF here, and a D3 of 1234
  // hex becomes 4234. In the text the third group thus starts with 4 and the fourth with 8, 9, A
  // or B.
  guid.D4[0] = static_cast<uint8_t>((guid.D4[0] & 0x3F) | 0x80);
  return zdSqlGuidToText(guid);
}

// ---------------------------------------------------------------------------
// Look-up and registration

TzdSqlAbstractFunc* zdSqlLookupFunction(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName,
                                        TzdSqlNode* aParent, TzdSqlFunctionType* aFunctionType) {
  // The database's own hub asks the process-wide hub first, then the
  // database's stored routines.
  TzdBaseSqlFunctionResolver* storage = nullptr;
  // The hub fills storage with the resolver that answered. The returned node carries a reference
  // that the caller ends with Release.
  TzdSqlAbstractFunc* found = zdSqlDatabaseResolverHub(aDatabase)->LookupFunction(aName, aParent, storage);
  // When nothing is found the type is still reported as internal, so a caller must test the
  // returned pointer and not the type.
  if (aFunctionType != nullptr) *aFunctionType = storage != nullptr ? storage->GetFunctionType() : zdsft_Internal;
  return found;
}

namespace {

// A function the look-up found, as a column or function reference calls it.
// Each reference gets an adapter of its own: the size computed for its
// arguments stays here, never in the shared built-in, so that references
// bound at once on several threads do not see each other's size.
class TzdSqlRefFunction final : public TzdSqlCallable {
 public:
  ZD_CLASS_NAME(TzdSqlRefFunction)
  TzdSqlRefFunction(TzdSqlAbstractFunc* aFunc, TzdSqlFunctionType aType)
      : FFunc(aFunc), FFunctionType(aType), FSize(aFunc->GetReturnSize()) {}
  // A made instance (a stored function) goes with the adapter; a built-in
  // stays.
  ~TzdSqlRefFunction() override { TzdSqlAbstractFunc::Release(FFunc); }

  // Only stored functions (CREATE FUNCTION) have their arguments checked
  // against declared parameters.
  bool IsUserFunction() override { return FFunctionType == zdsft_Stored; }
  bool ReturnsTable() override { return FFunc->ReturnsTable(); }
  bool ModifiesData() override { return FFunc->ModifiesData(); }
  // Built-in nodes are shared by every database, so tying one to a database would affect other
  // statements. Only a stored function, made for this reference, takes the database.
  void SetDatabase(TzdSqlDatabaseProxy* aDatabase) override {
    if (FFunctionType == zdsft_Stored) FFunc->SetDatabase(aDatabase);
  }
  int32_t GetArgCount() override { return FFunc->GetArgCount(); }
  // Arguments beyond the declared parameters are reported as 32-bit integers. Only the upper bound
  // is tested; the index must not be negative.
  TzdFieldType GetParamType(int32_t aIndex) override {
    return aIndex < FFunc->GetParmCount() ? FFunc->GetParm(aIndex)->GetDataType() : zdtInt32;
  }
  TzdSqlCallableResult GetReturnTypeKind() override {
    switch (FFunc->GetReturnTypeType()) {
      case rttExplicit: return crExplicit;
      case rttAsArg1x: return crAsArg1;
      case rttAsArg2x: return crAsArg2;
      default: return crOther;
    }
  }
  TzdFieldType GetReturnType() override { return FFunc->GetReturnType2(); }
  // Starts as the function's registered size and holds the argument-dependent size once
  // CalcReturnSize has run, so a caller that needs the latter must call that first.
  int32_t GetReturnSize() override { return FSize; }
  int32_t GetReturnDecimals() override { return FFunc->GetReturnDecimals(); }
  // Collects the reference's argument nodes in order and lets the function size its result from
  // them; for LOWER over a column of size 20, FSize becomes 20.
  void CalcReturnSize(TzdSqlContext* aContext, TzdSqlFieldRef* aRef) override {
    std::vector<TzdSqlNode*> args(static_cast<size_t>(aRef->GetArgCount()));
    for (size_t i = 0; i < args.size(); ++i) args[i] = aRef->GetArg(static_cast<int32_t>(i));
    FSize = FFunc->CalcReturnSize(args, aContext);
  }
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext) override { return FFunc->GetLocaleDesc(aContext); }
  bool IsDeterministic() override { return FFunc->IsDeterministic(); }
  bool CanOptimizeOn() override { return FFunc->CanOptimizeOn(); }
  // The reference is passed on as the caller node; functions such as CURRENT_USER and IDENTITY
  // find their database and session through it.
  TzdVariant GetValue(IzdTypedVariantList* aArgs, TzdSqlFieldRef* aRef, TzdSqlContext* aContext) override {
    TzdVariant result;
    FFunc->GetValue(aArgs, aRef, result, aContext);
    return result;
  }

 private:
  // One counted reference, taken over by the constructor and given back by the destructor; the
  // adapter must not be copied without adding another.
  TzdSqlAbstractFunc* FFunc;
  TzdSqlFunctionType FFunctionType;
  int32_t FSize;
};

// The look-up of column and function references: the resolvers of the
// statement's database (the process-wide ones until the routine dictionary
// brings a database's own), each find wrapped for the reference.
TzdSqlFunctionFound LookupForReference(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName,
                                       TzdSqlFieldRef* aParent) {
  TzdSqlFunctionType type = zdsft_Internal;
  TzdSqlAbstractFunc* func = zdSqlLookupFunction(aDatabase, aName, aParent, &type);
  TzdSqlFunctionFound found;
  // An empty result tells the caller that the name is unknown; no error is raised here.
  if (func == nullptr) return found;
  // Until the adapter exists nothing else owns the reference to the function. If creating it fails
  // its destructor never runs, so the reference is given back here before the exception goes on.
  try {
    found.Function = zdCreate<TzdSqlRefFunction>(func, type);
  } catch (...) {
    TzdSqlAbstractFunc::Release(func);
    throw;
  }
  found.Intrinsic = false;
  found.Internal = type == zdsft_Internal;
  return found;
}

// The look-up installed before the unit started, put back when it stops.
TzdSqlFunctionLookup& PreviousLookup() {
  // A local static is built on first use, so it does not depend on the order in which other
  // globals are initialised.
  static TzdSqlFunctionLookup previous;
  return previous;
}

// Gives every function class a factory of the same signature, so that the table can hold plain
// function pointers. Each call makes a new node: CURRENT_TIME and LOCALTIME share a class but not
// an object.
template <class T>
TzdSqlAbstractFunc* Make(const char16_t* aCheckName) {
  return zdCreate<T>(std::u16string(aCheckName));
}

// One row of the registration table: the SQL name, the factory that makes the node, and the name
// its error messages use.
struct TRegistration {
  const char16_t* Name;
  TzdSqlAbstractFunc* (*Factory)(const char16_t*);
  const char16_t* CheckName;  // nil: the name
};

// Names must differ by more than letter case, because a second registration of a name leaves the
// first function in place and frees the new one. Several names may share a class: ATAN2 and ATN2
// behave alike and both report ARCTAN2 in errors.
const TRegistration kBuiltins[] = {
    {u"ABS", &Make<TsfABS>, nullptr},
    {u"ATAN", &Make<TsfARCTAN>, u"ARCTAN"},
    {u"ATAN2", &Make<TsfARCTAN2>, u"ARCTAN2"},
    {u"ATN2", &Make<TsfARCTAN2>, u"ARCTAN2"},
    {u"CEILING", &Make<TsfCEILING>, nullptr},
    {u"CHR", &Make<TsfCHR>, nullptr},
    {u"CURRENT_DATE", &Make<TsfCURRENTDATE>, nullptr},
    {u"CURRENT_TIME", &Make<TsfCURRENTTIME>, nullptr},
    {u"@@FETCH_STATUS", &Make<TsfFETCH_STATUS>, nullptr},
    {u"LOCALTIME", &Make<TsfCURRENTTIME>, nullptr},
    {u"CURRENT_TIMESTAMP", &Make<TsfCURRENTDATETIME>, nullptr},
    {u"LOCALTIMESTAMP", &Make<TsfCURRENTDATETIME>, nullptr},
    {u"CURRENT_USER", &Make<TsfCURRENTUSER>, nullptr},
    {u"COS", &Make<TsfCOS>, nullptr},
    {u"DELETING", &Make<TsfDELETING>, nullptr},
    {u"EQUIVALENT", &Make<TsfEQUIVALENT>, nullptr},
    {u"ERROR_MESSAGE", &Make<TsfEXCEPTIONMESSAGE>, nullptr},
    {u"ERROR_CODE", &Make<TsfEXCEPTIONErrorCode>, nullptr},
    {u"EXP", &Make<TsfEXP>, nullptr},
    {u"FLOOR", &Make<TsfFLOOR>, nullptr},
    {u"IDENTITY", &Make<TsfIDENTITY>, nullptr},
    {u"LASTAUTOINC", &Make<TsfIDENTITY>, nullptr},
    {u"INSERTING", &Make<TsfINSERTING>, nullptr},
    {u"LN", &Make<TsfLOG>, u"LN"},
    {u"LOWER", &Make<TsfLOWER>, nullptr},
    {u"MOD", &Make<TsfMOD>, nullptr},
    {u"NCHR", &Make<TsfNCHR>, nullptr},
    {u"NEWGUID", &Make<TsfNEWGUID>, nullptr},
    {u"ODD", &Make<TsfODD>, nullptr},
    {u"ORD", &Make<TsfORD>, nullptr},
    {u"PI", &Make<TsfPI>, nullptr},
    {u"POWER", &Make<TsfPOWER>, nullptr},
    {u"RAND", &Make<TsfRAND>, nullptr},
    {u"BROUND", &Make<TsfBROUND>, nullptr},
    {u"ROUND", &Make<TsfROUND>, nullptr},
    {u"ROWSAFFECTED", &Make<TsfROWSAFFECTED>, nullptr},
    {u"ROWSREAD", &Make<TsfROWSREAD>, nullptr},
    {u"SESSION_USER", &Make<TsfCURRENTUSER>, nullptr},
    {u"SIN", &Make<TsfSIN>, nullptr},
    {u"SQRT", &Make<TsfSQRT>, nullptr},
    {u"TOSTRING", &Make<TsfTOSTRING>, nullptr},
    {u"TOSTRINGLEN", &Make<TsfTOSTRINGLEN>, nullptr},
    {u"UPPER", &Make<TsfUPPER>, nullptr},
    {u"UPDATING", &Make<TsfUPDATING>, nullptr},
    {u"USER", &Make<TsfCURRENTUSER>, nullptr},
    {u"OPTION", &Make<TsfOPTION>, nullptr},
};
// Adding or dropping a row stops the build until this number is changed as well, so a lost entry
// cannot go unnoticed.
static_assert(std::size(kBuiltins) == 46);

// Fills the process-wide hub, which the first call creates, and only then installs the look-up, so
// no reference can meet a half-filled table. The database is nil because built-ins belong to no
// single one, and the adder takes each new node over.
void FunctionsStartup() {
  TzdInternalSqlFunctionAdder add = ServerWideFunctionResolver()->GetInternalFunctions()->GetInternalFunctionAdder();
  for (const TRegistration& entry : kBuiltins)
    add(nullptr, entry.Name, entry.Factory(entry.CheckName != nullptr ? entry.CheckName : entry.Name));
  PreviousLookup() = zdSqlSetRefFunctionLookup(&LookupForReference);
}

void FunctionsShutdown() {
  // References must find nothing once the built-ins are gone.
  zdSqlSetRefFunctionLookup(std::move(PreviousLookup()));
  // A moved-from object holds no defined value, so it is cleared explicitly; a later start stores
  // a fresh one.
  PreviousLookup() = nullptr;
  // Comes last: the look-up that leads to this hub has been replaced by now, so no new reference
  // is sent to it through this unit.
  ReleaseServerWideFunctionResolver();
}

constexpr const TzdUnit* kUses[] = {&zdsqlBaseUnit};

}  // namespace

// Being constinit, the descriptor is complete before any dynamic initialiser runs, so it can be
// read at any point of the program's start.
constinit const TzdUnit zdsqlFunctionsUnit{u"zdsqlFunctions", &FunctionsStartup, &FunctionsShutdown, kUses};
