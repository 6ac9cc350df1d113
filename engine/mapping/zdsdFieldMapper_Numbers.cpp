// Converters from Boolean, integer, floating-point and currency fields.
//
// Routines are templates over the C++ types of source and target, so that a
// routine that is the same in every mode is one function (the registry's
// callers compare routines to tell a copy from a check). A number's text is
// its decimal form (integers), its exact decimal (Currency and BCD, value /
// 10000), or its general form in the format settings of the target's locale
// with as many significant digits, from 15, as read back as the same value
// (floating point).
//
// No routine raises for a value of its source type: NaN, infinities and
// values beyond the target are refused when checking and brought to the
// nearest value the target holds under best fit (NaN: the target's least).
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdFmtBcd.h"
#include "engine/mapping/zdsdFieldMapper.h"

namespace {

template <class T>
struct TTag {
  using Type = T;
};

using TMapper = TzdTargetSettingsMapper;

const TMapper& Settings(const TzdBaseFieldMapper* aMapper) { return *static_cast<const TMapper*>(aMapper); }

constexpr int64_t kCurrencyScale = 10000;
// The largest whole Currency value: an Int64 beyond it does not fit.
constexpr int64_t kMaxWholeCurrency = 922337203685477;

bool IsIntegerType(TzdFieldType aType) {
  switch (aType) {
    case zdtByte:
    case zdtWord16:
    case zdtWord32:
    case zdtAutoInc:
    case zdtRecRev:
    case zdtInt8:
    case zdtInt16:
    case zdtInt32:
    case zdtInt64:
      return true;
    default:
      return false;
  }
}

// Calls aDo with the tag of the C++ type of an integer field type.
template <class F>
TzdFieldMapperPtr WithIntegerType(TzdFieldType aType, F&& aDo) {
  switch (aType) {
    case zdtByte:
      return aDo(TTag<uint8_t>{});
    case zdtWord16:
      return aDo(TTag<uint16_t>{});
    case zdtWord32:
    case zdtAutoInc:
    case zdtRecRev:
      return aDo(TTag<uint32_t>{});
    case zdtInt8:
      return aDo(TTag<int8_t>{});
    case zdtInt16:
      return aDo(TTag<int16_t>{});
    case zdtInt32:
      return aDo(TTag<int32_t>{});
    default:
      return aDo(TTag<int64_t>{});
  }
}

// The source's value in a type that holds every source type.
template <class TS>
auto Load(const void* aSource) {
  if constexpr (std::is_same_v<TS, long double>) {
    return zdfmLoadExtended(aSource);
  } else {
    return zdfmLoad<TS>(aSource);
  }
}

template <class TT>
void Store(void* aTarget, TT aValue) {
  if constexpr (std::is_same_v<TT, long double>) {
    zdfmStoreExtended(aTarget, aValue);
  } else {
    zdfmStore<TT>(aTarget, aValue);
  }
}

// The bytes of a source type in a field.
template <class TS>
constexpr int32_t StoredSize() {
  return std::is_same_v<TS, long double> ? 10 : static_cast<int32_t>(sizeof(TS));
}

// Copies the source's image to the start of a byte array.
template <class TS>
uint32_t ToByteArray(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  std::memcpy(aTarget, aSource, StoredSize<TS>());
  return kzdMappingConverted;
}

template <class TS>
uint32_t CopyImage(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  std::memcpy(aTarget, aSource, StoredSize<TS>());
  return kzdMappingConverted;
}

// A byte-array target holds the source's image, or the pair has no converter.
template <class TS>
TzdFieldMapperPtr ByteArrayMapping(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  if (aRequest.TargetField.GetUnits() < StoredSize<TS>()) return nullptr;
  return zdfmAssign(aMapper, &ToByteArray<TS>);
}

// A character routine stores one character (a digit, or the first of a text).
template <bool Wide>
uint32_t StoreCharacter(void* aTarget, char16_t aChar) {
  if constexpr (Wide) {
    zdfmStore<uint16_t>(aTarget, aChar);
  } else {
    *static_cast<uint8_t*>(aTarget) = static_cast<uint8_t>(aChar);
  }
  return kzdMappingConverted;
}

// ---------------------------------------------------------------------------
// Boolean sources: b, the source byte; True is written as 0xFF.

uint32_t BoolToSame(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  *static_cast<uint8_t*>(aTarget) = *static_cast<const uint8_t*>(aSource);
  return kzdMappingConverted;
}

// TT from b read as unsigned (Int16, Int32), as signed (Int64, floating
// point), as the absolute signed value (unsigned targets) or as signed times
// 10000 (Currency, BCD).
enum class TBoolRead { Unsigned, Signed, Absolute, Currency };

template <class TT, TBoolRead Read>
uint32_t BoolToNumber(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const uint8_t b = *static_cast<const uint8_t*>(aSource);
  const auto s = static_cast<int8_t>(b);
  int64_t v = 0;
  switch (Read) {
    case TBoolRead::Unsigned:
      v = b;
      break;
    case TBoolRead::Signed:
      v = s;
      break;
    case TBoolRead::Absolute:
      v = s < 0 ? -s : s;
      break;
    case TBoolRead::Currency:
      v = s * kCurrencyScale;
      break;
  }
  Store<TT>(aTarget, static_cast<TT>(v));
  return kzdMappingConverted;
}

uint32_t BoolToByteArray(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  *static_cast<uint8_t*>(aTarget) = *static_cast<const uint8_t*>(aSource) != 0 ? 0xFF : 0x00;
  return kzdMappingConverted;
}

template <TzdFieldType Target>
uint32_t BoolToText(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const char16_t digit = *static_cast<const uint8_t*>(aSource) != 0 ? u'1' : u'0';
  auto* out = static_cast<uint8_t*>(aTarget);
  switch (Target) {
    case zdtChar:
      return StoreCharacter<false>(aTarget, digit);
    case zdtWideChar:
      return StoreCharacter<true>(aTarget, digit);
    case zdtShortString:
      out[0] = 1;
      out[1] = static_cast<uint8_t>(digit);
      break;
    case zdtNullString:
      out[0] = static_cast<uint8_t>(digit);
      out[1] = 0;
      break;
    default:
      zdfmWriteUnits(std::u16string_view(&digit, 1), aTarget);
      break;
  }
  return kzdMappingConverted;
}

TzdFieldMapperPtr BooleanMapping(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  switch (aRequest.TargetType()) {
    case zdtBoolean:
    case zdtByte:
    case zdtInt8:
      return zdfmAssign(aMapper, &BoolToSame);
    case zdtInt16:
      return zdfmAssign(aMapper, &BoolToNumber<int16_t, TBoolRead::Unsigned>);
    case zdtInt32:
      return zdfmAssign(aMapper, &BoolToNumber<int32_t, TBoolRead::Unsigned>);
    case zdtInt64:
      return zdfmAssign(aMapper, &BoolToNumber<int64_t, TBoolRead::Signed>);
    case zdtSingle:
      return zdfmAssign(aMapper, &BoolToNumber<float, TBoolRead::Signed>);
    case zdtDouble:
      return zdfmAssign(aMapper, &BoolToNumber<double, TBoolRead::Signed>);
    case zdtExtended:
      return zdfmAssign(aMapper, &BoolToNumber<long double, TBoolRead::Signed>);
    case zdtCurrency:
    case zdtBCD:
      return zdfmAssign(aMapper, &BoolToNumber<int64_t, TBoolRead::Currency>);
    case zdtWord16:
      return zdfmAssign(aMapper, &BoolToNumber<uint16_t, TBoolRead::Absolute>);
    case zdtWord32:
    case zdtAutoInc:
    case zdtRecRev:
      return zdfmAssign(aMapper, &BoolToNumber<uint32_t, TBoolRead::Absolute>);
    case zdtByteArray:
      return zdfmAssign(aMapper, &BoolToByteArray);
    case zdtChar:
      return zdfmAssign(aMapper, &BoolToText<zdtChar>);
    case zdtWideChar:
      return zdfmAssign(aMapper, &BoolToText<zdtWideChar>);
    case zdtShortString:
      return zdfmAssign(aMapper, &BoolToText<zdtShortString>);
    case zdtNullString:
      return zdfmAssign(aMapper, &BoolToText<zdtNullString>);
    case zdtWideString:
      return zdfmAssign(aMapper, &BoolToText<zdtWideString>);
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Integer sources

template <class TS, class TT>
constexpr bool RangeHolds() {
  return std::in_range<TT>(std::numeric_limits<TS>::min()) && std::in_range<TT>(std::numeric_limits<TS>::max());
}

template <class TS, class TT>
uint32_t IntToIntCopy(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  zdfmStore<TT>(aTarget, static_cast<TT>(zdfmLoad<TS>(aSource)));
  return kzdMappingConverted;
}

template <class TS, class TT>
uint32_t IntToIntCheck(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const TS v = zdfmLoad<TS>(aSource);
  if (!std::in_range<TT>(v)) return kzdMappingInvalid;
  zdfmStore<TT>(aTarget, static_cast<TT>(v));
  return kzdMappingConverted;
}

template <class TS, class TT>
uint32_t IntToIntClamp(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const TS v = zdfmLoad<TS>(aSource);
  TT r;
  if (std::cmp_less(v, std::numeric_limits<TT>::min())) {
    r = std::numeric_limits<TT>::min();
  } else if (std::cmp_greater(v, std::numeric_limits<TT>::max())) {
    r = std::numeric_limits<TT>::max();
  } else {
    r = static_cast<TT>(v);
  }
  zdfmStore<TT>(aTarget, r);
  return kzdMappingConverted;
}

template <class TS, bool BestFit>
uint32_t IntToBoolean(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const TS v = zdfmLoad<TS>(aSource);
  if (!BestFit && v != 0 && v != 1) return kzdMappingInvalid;
  *static_cast<uint8_t*>(aTarget) = v != 0 ? 0xFF : 0x00;
  return kzdMappingConverted;
}

template <class TS, class TF>
uint32_t IntToFloat(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  Store<TF>(aTarget, static_cast<TF>(zdfmLoad<TS>(aSource)));
  return kzdMappingConverted;
}

// Value x 10000: only an Int64 can leave the Currency range, refused when
// checking and the nearest bound under best fit.
template <class TS, bool BestFit>
uint32_t IntToCurrency(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const int64_t v = zdfmLoad<TS>(aSource);
  if (v > kMaxWholeCurrency || v < -kMaxWholeCurrency) {
    if (!BestFit) return kzdMappingInvalid;
    zdfmStore<int64_t>(aTarget, v < 0 ? -INT64_MAX : INT64_MAX);
    return kzdMappingConverted;
  }
  zdfmStore<int64_t>(aTarget, v * kCurrencyScale);
  return kzdMappingConverted;
}

// The decimal of an integer (exact for every 64-bit value).
TzdBcd IntegerDecimal(int64_t aValue) {
  TzdBcd decimal;
  zdAssert(zdTryStrToBcd(zdInt64ToStr(aValue), decimal, u'.'), kzdFieldMapperUnit);
  return decimal;
}

template <class TS, bool BestFit>
uint32_t IntToBcd(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TMapper& m = Settings(aMapper);
  return zdfmStoreBcdField(IntegerDecimal(zdfmLoad<TS>(aSource)), m.TargetUnits(), m.TargetDecPl(), BestFit, aTarget);
}

// The digits an integer type can have: a BCD field with that many integer
// digits holds every value.
template <class TS>
constexpr int32_t IntegerDigits() {
  return std::numeric_limits<TS>::digits10 + 1;
}

template <class TS, bool Wide, bool BestFit>
uint32_t IntToCharacter(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const TS v = zdfmLoad<TS>(aSource);
  if (BestFit) return StoreCharacter<Wide>(aTarget, zdInt64ToStr(v)[0]);
  if (v < 0 || v > 9) return kzdMappingInvalid;
  return StoreCharacter<Wide>(aTarget, static_cast<char16_t>(u'0' + v));
}

template <class TS, bool Truncate>
uint32_t IntToText(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  return zdfmWriteText(Settings(aMapper).Target(), zdInt64ToStr(zdfmLoad<TS>(aSource)), Truncate, aTarget);
}

// The longest text of an integer type: its minimum for signed types, its
// maximum for unsigned ones.
template <class TS>
size_t LongestIntegerText() {
  return zdInt64ToStr(std::is_signed_v<TS> ? std::numeric_limits<TS>::min() : std::numeric_limits<TS>::max()).size();
}

template <class TClass>
TzdFieldMapperPtr NewMapper(const TzdFieldMapperRequest& aRequest) {
  return TzdFieldMapperPtr(zdCreate<TClass>(aRequest.TargetField, zdfmFormatSettings(aRequest.TargetField)));
}

// The routine pair of a target with a checking and a best-fit form.
TzdMappingRoutine Choose(const TzdFieldMapperRequest& aRequest, TzdMappingRoutine aCheck, TzdMappingRoutine aBestFit) {
  return aRequest.BestFit() ? aBestFit : aCheck;
}

// Text and character targets of a number family, whose objects carry the
// target settings; aLongest answers the longest text of the family for the
// routine choice.
template <class TClass, class FLongest>
TzdFieldMapperPtr TextMapping(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper, TzdMappingRoutine aCheck,
                              TzdMappingRoutine aTruncate, FLongest&& aLongest) {
  TzdFieldMapperPtr mapper = NewMapper<TClass>(aRequest);
  const auto& settings = static_cast<const TMapper&>(*mapper);
  const bool truncate = zdfmTruncates(settings.Target(), aLongest(settings), aRequest.BestFit());
  return zdfmAssign(aMapper, truncate ? aTruncate : aCheck, std::move(mapper));
}

template <class TClass, class TS>
TzdFieldMapperPtr IntegerMapping(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  const TzdFieldType target = aRequest.TargetType();
  if (IsIntegerType(target)) {
    return WithIntegerType(target, [&]<class TT>(TTag<TT>) {
      if constexpr (RangeHolds<TS, TT>()) {
        return zdfmAssign(aMapper, &IntToIntCopy<TS, TT>);
      } else {
        return zdfmAssign(aMapper, Choose(aRequest, &IntToIntCheck<TS, TT>, &IntToIntClamp<TS, TT>));
      }
    });
  }
  switch (target) {
    case zdtBoolean:
      return zdfmAssign(aMapper, Choose(aRequest, &IntToBoolean<TS, false>, &IntToBoolean<TS, true>));
    case zdtSingle:
      return zdfmAssign(aMapper, &IntToFloat<TS, float>);
    case zdtDouble:
      return zdfmAssign(aMapper, &IntToFloat<TS, double>);
    case zdtExtended:
      return zdfmAssign(aMapper, &IntToFloat<TS, long double>);
    case zdtCurrency:
      if constexpr (std::is_same_v<TS, int64_t>) {
        return zdfmAssign(aMapper, Choose(aRequest, &IntToCurrency<TS, false>, &IntToCurrency<TS, true>));
      } else {
        return zdfmAssign(aMapper, &IntToCurrency<TS, false>);
      }
    case zdtBCD: {
      const TzdFieldDescriptor& field = aRequest.TargetField;
      const bool holds = !std::is_same_v<TS, int64_t> && field.GetUnits() - field.GetDecPl() >= IntegerDigits<TS>();
      return zdfmAssign(aMapper,
                        holds ? &IntToCurrency<TS, false> : Choose(aRequest, &IntToBcd<TS, false>, &IntToBcd<TS, true>),
                        NewMapper<TClass>(aRequest));
    }
    case zdtByteArray:
      return ByteArrayMapping<TS>(aRequest, aMapper);
    case zdtChar:
      return zdfmAssign(aMapper, Choose(aRequest, &IntToCharacter<TS, false, false>, &IntToCharacter<TS, false, true>),
                        NewMapper<TClass>(aRequest));
    case zdtWideChar:
      return zdfmAssign(aMapper, Choose(aRequest, &IntToCharacter<TS, true, false>, &IntToCharacter<TS, true, true>),
                        NewMapper<TClass>(aRequest));
    case zdtShortString:
    case zdtNullString:
    case zdtWideString:
      return TextMapping<TClass>(aRequest, aMapper, &IntToText<TS, false>, &IntToText<TS, true>,
                                 [](const TMapper&) { return LongestIntegerText<TS>(); });
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Floating-point sources (Single float, Double double, Extended long double)

// The tolerance of the Boolean test.
template <class TS>
constexpr long double Tolerance() {
  if constexpr (std::is_same_v<TS, float>) {
    return 1E-4L;
  } else if constexpr (std::is_same_v<TS, double>) {
    return 1E-12L;
  } else {
    return 1E-16L;
  }
}

template <class TS, bool BestFit>
uint32_t FloatToBoolean(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const long double x = Load<TS>(aSource);
  const bool zero = std::fabs(x) <= Tolerance<TS>();
  if (!BestFit && !zero && !(std::fabs(x - 1) <= Tolerance<TS>())) return kzdMappingInvalid;
  *static_cast<uint8_t*>(aTarget) = zero ? 0x00 : 0xFF;
  return kzdMappingConverted;
}

template <class TS, class TT>
uint32_t FloatToIntCheck(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const long double x = Load<TS>(aSource);
  if (std::isnan(x) || x < std::numeric_limits<TT>::min() || x > std::numeric_limits<TT>::max()) {
    return kzdMappingInvalid;
  }
  if (std::fabs(x - std::trunc(x)) > 1E-16L) return kzdMappingInvalid;
  zdfmStore<TT>(aTarget, static_cast<TT>(std::nearbyint(x)));
  return kzdMappingConverted;
}

template <class TS, class TT>
uint32_t FloatToIntClamp(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const long double x = Load<TS>(aSource);
  TT r;
  if (std::isnan(x) || x < std::numeric_limits<TT>::min()) {
    r = std::numeric_limits<TT>::min();
  } else if (x > std::numeric_limits<TT>::max()) {
    r = std::numeric_limits<TT>::max();
  } else {
    r = static_cast<TT>(std::nearbyint(x));
  }
  zdfmStore<TT>(aTarget, r);
  return kzdMappingConverted;
}

// To a narrower floating-point type: checking refuses magnitudes beyond its
// largest and non-zero ones below its smallest; best fit gives the largest
// with the source's sign beyond it.
template <class TS, class TT, bool BestFit>
uint32_t FloatNarrow(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const long double x = Load<TS>(aSource);
  const long double magnitude = std::fabs(x);
  constexpr long double kLargest = std::numeric_limits<TT>::max();
  if (magnitude > kLargest) {
    if (!BestFit) return kzdMappingInvalid;
    Store<TT>(aTarget, static_cast<TT>(std::copysign(kLargest, x)));
    return kzdMappingConverted;
  }
  if (!BestFit && x != 0 && magnitude < std::numeric_limits<TT>::denorm_min()) return kzdMappingInvalid;
  Store<TT>(aTarget, static_cast<TT>(x));
  return kzdMappingConverted;
}

template <class TS, class TT>
uint32_t FloatWiden(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  Store<TT>(aTarget, static_cast<TT>(Load<TS>(aSource)));
  return kzdMappingConverted;
}

// The Currency value of x: e = x * 10000 in 80 bits. Checking refuses e
// beyond the Currency range and a value that is not the nearest of its type
// to a value with four decimals (so 1.2345 passes, 1.23456 does not).
template <class TS, bool BestFit>
uint32_t FloatToCurrency(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const long double x = Load<TS>(aSource);
  const long double e = x * kCurrencyScale;
  constexpr long double kLimit = 9223372036854775807.0L;
  int64_t raw;
  if (std::isnan(e) || e < -kLimit) {
    if (!BestFit) return kzdMappingInvalid;
    raw = -INT64_MAX;
  } else if (e > kLimit) {
    if (!BestFit) return kzdMappingInvalid;
    raw = INT64_MAX;
  } else {
    const long double nearest = std::nearbyint(e);
    if (!BestFit && static_cast<TS>(nearest / kCurrencyScale) != static_cast<TS>(x)) return kzdMappingInvalid;
    raw = nearest >= kLimit ? INT64_MAX : static_cast<int64_t>(nearest);
  }
  zdfmStore<int64_t>(aTarget, raw);
  return kzdMappingConverted;
}

// The shortest decimal that reads back as the value in its own type (a
// finite value).
template <class TS>
TzdDecimalDigits ShortestDecimal(TS aValue) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof(text), aValue, std::chars_format::scientific);
  zdAssert(error == std::errc(), kzdFieldMapperUnit);
  TzdDecimalDigits decimal;
  zdAssert(zdScanDecimal(zdAsciiToUtf16(std::string_view(text, static_cast<size_t>(end - text))), decimal),
           kzdFieldMapperUnit);
  return decimal;
}

// The decimal of a finite value rounded once, from its exact binary value,
// to aScale decimals (halves to even).
template <class TS>
TzdDecimalDigits RoundedDecimal(TS aValue, int32_t aScale) {
  char text[64];
  const auto [end, error] = std::to_chars(text, text + sizeof(text), aValue, std::chars_format::fixed, aScale);
  zdAssert(error == std::errc(), kzdFieldMapperUnit);
  TzdDecimalDigits decimal;
  zdAssert(zdScanDecimal(zdAsciiToUtf16(std::string_view(text, static_cast<size_t>(end - text))), decimal),
           kzdFieldMapperUnit);
  return decimal;
}

// Checking stores the value's shortest decimal only when the field holds
// every digit of it (so that it reads back as the same value), and best fit
// stores the same then. Otherwise best fit stores the nearest value the
// field holds: the value rounded once from its exact binary value to the
// field's scale (as into Currency), a larger one taken to the field's
// largest with its sign. NaN and infinities have no decimal: refused when
// checking, the field's largest value with their sign under best fit (NaN:
// the least).
template <class TS, bool BestFit>
uint32_t FloatToBcd(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TMapper& m = Settings(aMapper);
  const TS x = Load<TS>(aSource);
  if (!std::isfinite(x)) {
    if (!BestFit) return kzdMappingInvalid;
    zdfmStore<int64_t>(aTarget, zdfmBcdFieldBound(!(x > 0), m.TargetUnits(), m.TargetDecPl()));
    return kzdMappingConverted;
  }
  const int32_t scale = zdfmBcdFieldScale(m.TargetDecPl());
  const TzdDecimalDigits shortest = ShortestDecimal(x);
  // From 10^20 up no field holds the value (the Currency range ends
  // before): the shortest decimal gives the bound, and the fixed text would
  // not fit the buffer.
  const bool keepsEveryDecimal = static_cast<int64_t>(shortest.Digits.size()) <= int64_t{shortest.Exponent} + scale;
  if (!BestFit || keepsEveryDecimal || shortest.Exponent > 20) {
    return zdfmStoreBcdField(shortest, m.TargetUnits(), m.TargetDecPl(), BestFit, aTarget);
  }
  return zdfmStoreBcdField(RoundedDecimal(x, scale), m.TargetUnits(), m.TargetDecPl(), BestFit, aTarget);
}

// A date-time (days since 1899-12-30, the fraction the time of day counted
// forward from the day's midnight) as the engine's DateTime field: day
// number * 86400000 + milliseconds. A value outside the years 1 to 9999
// (NaN, infinities, 1E300, -1E6) is no date: refused when checking, the
// first or last millisecond of those years under best fit (NaN: the first).
constexpr int64_t kMsPerDay = kzdMsPerDay;
constexpr int64_t kDateDelta = 693594;

template <bool BestFit>
uint32_t DoubleToDateTime(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  constexpr double kFirst = static_cast<double>(kzdFirstDay * kMsPerDay);
  constexpr double kLast = static_cast<double>(kzdLastDay * kMsPerDay + kMsPerDay - 1);
  const double x = zdfmLoad<double>(aSource);
  const long double m = std::nearbyint(static_cast<long double>(x) * kMsPerDay);
  double stamp = 0;
  // Beyond this no value is within the years 1 to 9999 (and every one is an
  // exact 64-bit count).
  if (std::isnan(m) || std::fabs(m) > 1E15L) {
    stamp = std::isnan(m) || m < 0 ? -1 : kLast + 1;
  } else {
    const auto total = static_cast<int64_t>(m);
    const int64_t magnitude = total < 0 ? -total : total;
    int64_t day = magnitude / kMsPerDay;
    if (total < 0) day = -day;
    day += kDateDelta;
    stamp = day < kzdFirstDay ? -1 : static_cast<double>(day * kMsPerDay + magnitude % kMsPerDay);
  }
  if (!(stamp >= kFirst && stamp <= kLast)) {
    if (!BestFit) return kzdMappingInvalid;
    stamp = stamp > kLast ? kLast : kFirst;
  }
  zdfmStore<double>(aTarget, stamp);
  return kzdMappingConverted;
}

// The most significant digits a text of the type needs to read back as the
// same value; a Single is written from its exact binary value, as a
// double, with 15, which are always enough.
template <class TS>
constexpr int MostDigits() {
  if constexpr (std::is_same_v<TS, float>) {
    return 15;
  } else if constexpr (std::is_same_v<TS, double>) {
    return 17;
  } else {
    return 21;
  }
}

template <class TS>
bool ReadsBack(const TzdDecimalDigits& aDecimal, TS aValue) {
  if constexpr (std::is_same_v<TS, float>) {
    return zdDecimalToSingle(aDecimal) == aValue;
  } else if constexpr (std::is_same_v<TS, double>) {
    return zdDecimalToDouble(aDecimal) == aValue;
  } else {
    return zdDecimalToExtended(aDecimal) == aValue;
  }
}

// The general format: the digits in fixed notation when the decimal point
// lies from 3 zeros before them to 15 digits into them, else one digit, the
// separator, the others and "E" with the exponent; no trailing zeros.
std::u16string GeneralText(const TzdDecimalDigits& aDecimal, char16_t aSeparator) {
  const std::u16string digits = zdAsciiToUtf16(aDecimal.Digits);
  if (digits.empty()) return u"0";
  const int64_t n = static_cast<int64_t>(digits.size()), point = aDecimal.Exponent;
  std::u16string text = aDecimal.Negative ? u"-" : u"";
  if (point > 15 || point < -3) {
    text += digits[0];
    if (n > 1) text += aSeparator + digits.substr(1);
    return text + u"E" + zdAsciiToUtf16(std::to_string(point - 1));
  }
  if (point <= 0) return text + u"0" + aSeparator + std::u16string(static_cast<size_t>(-point), u'0') + digits;
  if (n <= point) return text + digits + std::u16string(static_cast<size_t>(point - n), u'0');
  return text + digits.substr(0, static_cast<size_t>(point)) + aSeparator + digits.substr(static_cast<size_t>(point));
}

// The text of a floating-point value: the fewest significant digits from 15
// up that read back as the value in its own type (NaN and infinities: "NAN",
// "INF", "-INF").
template <class TS>
std::u16string FloatText(TS aValue, const TzdFormatSettings& aSettings) {
  if (std::isnan(aValue)) return u"NAN";
  if (std::isinf(aValue)) return aValue < 0 ? u"-INF" : u"INF";
  TzdDecimalDigits decimal;
  for (int precision = 15;; ++precision) {
    char text[64];
    const auto [end, error] =
        std::is_same_v<TS, float>
            ? std::to_chars(text, text + sizeof(text), static_cast<double>(aValue), std::chars_format::scientific,
                            precision - 1)
            : std::to_chars(text, text + sizeof(text), aValue, std::chars_format::scientific, precision - 1);
    zdAssert(error == std::errc(), kzdFieldMapperUnit);
    zdAssert(zdScanDecimal(zdAsciiToUtf16(std::string_view(text, static_cast<size_t>(end - text))), decimal),
             kzdFieldMapperUnit);
    if (precision >= MostDigits<TS>() || ReadsBack(decimal, aValue)) break;
  }
  return GeneralText(decimal, aSettings.DecimalSeparator);
}

template <class TS, bool Wide, bool BestFit>
uint32_t FloatToCharacter(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TS x = Load<TS>(aSource);
  if (BestFit) return StoreCharacter<Wide>(aTarget, FloatText<TS>(x, Settings(aMapper).FormatSettings())[0]);
  if (!(x >= 0 && x <= 9) || x != std::trunc(x)) return kzdMappingInvalid;
  return StoreCharacter<Wide>(aTarget, static_cast<char16_t>(u'0' + static_cast<int>(x)));
}

// Checking refuses NaN and infinities: their texts read back as no number.
template <class TS, bool Truncate>
uint32_t FloatToText(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TMapper& m = Settings(aMapper);
  const TS x = Load<TS>(aSource);
  if (!Truncate && !std::isfinite(x)) return kzdMappingInvalid;
  return zdfmWriteText(m.Target(), FloatText<TS>(x, m.FormatSettings()), Truncate, aTarget);
}

template <class TClass, class TS>
TzdFieldMapperPtr FloatMapping(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  const TzdFieldType target = aRequest.TargetType();
  if (IsIntegerType(target)) {
    return WithIntegerType(target, [&]<class TT>(TTag<TT>) {
      return zdfmAssign(aMapper, Choose(aRequest, &FloatToIntCheck<TS, TT>, &FloatToIntClamp<TS, TT>));
    });
  }
  const auto floatTarget = [&]<class TT>(TTag<TT>) {
    if constexpr (std::is_same_v<TS, TT>) {
      return zdfmAssign(aMapper, &CopyImage<TS>);
    } else if constexpr (sizeof(TT) > sizeof(TS)) {
      return zdfmAssign(aMapper, &FloatWiden<TS, TT>);
    } else {
      return zdfmAssign(aMapper, Choose(aRequest, &FloatNarrow<TS, TT, false>, &FloatNarrow<TS, TT, true>));
    }
  };
  switch (target) {
    case zdtBoolean:
      return zdfmAssign(aMapper, Choose(aRequest, &FloatToBoolean<TS, false>, &FloatToBoolean<TS, true>));
    case zdtSingle:
      return floatTarget(TTag<float>{});
    case zdtDouble:
      return floatTarget(TTag<double>{});
    case zdtExtended:
      return floatTarget(TTag<long double>{});
    case zdtCurrency:
      return zdfmAssign(aMapper, Choose(aRequest, &FloatToCurrency<TS, false>, &FloatToCurrency<TS, true>));
    case zdtBCD:
      return zdfmAssign(aMapper, Choose(aRequest, &FloatToBcd<TS, false>, &FloatToBcd<TS, true>),
                        NewMapper<TClass>(aRequest));
    case zdtDateTime:
      if constexpr (std::is_same_v<TS, double>) {
        return zdfmAssign(aMapper, Choose(aRequest, &DoubleToDateTime<false>, &DoubleToDateTime<true>));
      }
      return nullptr;
    case zdtByteArray:
      return ByteArrayMapping<TS>(aRequest, aMapper);
    case zdtChar:
      return zdfmAssign(aMapper,
                        Choose(aRequest, &FloatToCharacter<TS, false, false>, &FloatToCharacter<TS, false, true>),
                        NewMapper<TClass>(aRequest));
    case zdtWideChar:
      return zdfmAssign(aMapper,
                        Choose(aRequest, &FloatToCharacter<TS, true, false>, &FloatToCharacter<TS, true, true>),
                        NewMapper<TClass>(aRequest));
    case zdtShortString:
    case zdtNullString:
    case zdtWideString:
      // The checking routine also refuses NaN and infinities, whatever the
      // target's length.
      return zdfmAssign(aMapper, Choose(aRequest, &FloatToText<TS, false>, &FloatToText<TS, true>),
                        NewMapper<TClass>(aRequest));
    default:
      return nullptr;
  }
}

// ---------------------------------------------------------------------------
// Currency and BCD sources: raw, the stored count of ten-thousandths.

template <bool BestFit>
uint32_t CurrencyToBoolean(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const int64_t raw = zdfmLoad<int64_t>(aSource);
  if (!BestFit && raw != 0 && raw != kCurrencyScale) return kzdMappingInvalid;
  *static_cast<uint8_t*>(aTarget) = raw != 0 ? 0xFF : 0x00;
  return kzdMappingConverted;
}

// raw / 10000 rounded half to even.
int64_t NearestWhole(int64_t aRaw) {
  int64_t q = aRaw / kCurrencyScale;
  const int64_t r = aRaw % kCurrencyScale;
  const int64_t half = r < 0 ? -r : r;
  if (half > kCurrencyScale / 2 || (half == kCurrencyScale / 2 && (q & 1) != 0)) q += aRaw < 0 ? -1 : 1;
  return q;
}

template <class TT, bool BestFit>
uint32_t CurrencyToInt(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const int64_t raw = zdfmLoad<int64_t>(aSource);
  if constexpr (!std::is_same_v<TT, int64_t>) {
    constexpr int64_t kMin = static_cast<int64_t>(std::numeric_limits<TT>::min()) * kCurrencyScale;
    constexpr int64_t kMax = static_cast<int64_t>(std::numeric_limits<TT>::max()) * kCurrencyScale;
    if (raw < kMin || raw > kMax) {
      if (!BestFit) return kzdMappingInvalid;
      zdfmStore<TT>(aTarget, raw < kMin ? std::numeric_limits<TT>::min() : std::numeric_limits<TT>::max());
      return kzdMappingConverted;
    }
  }
  if (!BestFit && raw % kCurrencyScale != 0) return kzdMappingInvalid;
  zdfmStore<TT>(aTarget, static_cast<TT>(NearestWhole(raw)));
  return kzdMappingConverted;
}

template <class TT>
uint32_t CurrencyToFloat(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  Store<TT>(aTarget, static_cast<TT>(static_cast<long double>(zdfmLoad<int64_t>(aSource)) / kCurrencyScale));
  return kzdMappingConverted;
}

uint32_t CurrencyToCurrency(const TzdBaseFieldMapper*, const void* aSource, void* aTarget) {
  const int64_t raw = zdfmLoad<int64_t>(aSource);
  zdfmStore<int64_t>(aTarget, raw == INT64_MIN ? -INT64_MAX : raw);
  return kzdMappingConverted;
}

// The exact decimal of raw / 10000.
TzdBcd CurrencyDecimal(int64_t aRaw) {
  const bool negative = aRaw < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(aRaw) : static_cast<uint64_t>(aRaw);
  std::string digits = std::to_string(magnitude);
  if (digits.size() < 5) digits.insert(0, 5 - digits.size(), '0');
  const size_t point = digits.size() - 4;
  const std::string plain = (negative ? "-" : "") + digits.substr(0, point) + "." + digits.substr(point);
  TzdBcd decimal;
  zdAssert(zdTryStrToBcd(zdAsciiToUtf16(plain), decimal, u'.'), kzdFieldMapperUnit);
  return decimal;
}

template <bool BestFit>
uint32_t CurrencyToBcd(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TMapper& m = Settings(aMapper);
  return zdfmStoreBcdField(CurrencyDecimal(zdfmLoad<int64_t>(aSource)), m.TargetUnits(), m.TargetDecPl(), BestFit,
                           aTarget);
}

std::u16string CurrencyText(int64_t aRaw, const TzdFormatSettings& aSettings) {
  return zdfmCurrencyText(aRaw, aSettings.DecimalSeparator);
}

template <bool Wide, bool BestFit>
uint32_t CurrencyToCharacter(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const int64_t raw = zdfmLoad<int64_t>(aSource);
  if (BestFit) return StoreCharacter<Wide>(aTarget, CurrencyText(raw, Settings(aMapper).FormatSettings())[0]);
  if (raw < 0 || raw > 9 * kCurrencyScale || raw % kCurrencyScale != 0) return kzdMappingInvalid;
  return StoreCharacter<Wide>(aTarget, static_cast<char16_t>(u'0' + raw / kCurrencyScale));
}

template <bool Truncate>
uint32_t CurrencyToText(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget) {
  const TMapper& m = Settings(aMapper);
  return zdfmWriteText(m.Target(), CurrencyText(zdfmLoad<int64_t>(aSource), m.FormatSettings()), Truncate, aTarget);
}

template <class TClass>
TzdFieldMapperPtr CurrencyMapping(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  const TzdFieldType target = aRequest.TargetType();
  if (IsIntegerType(target)) {
    return WithIntegerType(target, [&]<class TT>(TTag<TT>) {
      return zdfmAssign(aMapper, Choose(aRequest, &CurrencyToInt<TT, false>, &CurrencyToInt<TT, true>));
    });
  }
  switch (target) {
    case zdtBoolean:
      return zdfmAssign(aMapper, Choose(aRequest, &CurrencyToBoolean<false>, &CurrencyToBoolean<true>));
    case zdtSingle:
      return zdfmAssign(aMapper, &CurrencyToFloat<float>);
    case zdtDouble:
      return zdfmAssign(aMapper, &CurrencyToFloat<double>);
    case zdtExtended:
      return zdfmAssign(aMapper, &CurrencyToFloat<long double>);
    case zdtCurrency:
      return zdfmAssign(aMapper, &CurrencyToCurrency);
    case zdtBCD:
      return zdfmAssign(aMapper,
                        aRequest.TargetField.GetUnits() >= 20
                            ? &CurrencyToCurrency
                            : Choose(aRequest, &CurrencyToBcd<false>, &CurrencyToBcd<true>),
                        NewMapper<TClass>(aRequest));
    case zdtByteArray:
      return ByteArrayMapping<int64_t>(aRequest, aMapper);
    case zdtChar:
      return zdfmAssign(aMapper, Choose(aRequest, &CurrencyToCharacter<false, false>, &CurrencyToCharacter<false, true>),
                        NewMapper<TClass>(aRequest));
    case zdtWideChar:
      return zdfmAssign(aMapper, Choose(aRequest, &CurrencyToCharacter<true, false>, &CurrencyToCharacter<true, true>),
                        NewMapper<TClass>(aRequest));
    case zdtShortString:
    case zdtNullString:
    case zdtWideString:
      // The longest exact text: a sign, 19 digits and the separator.
      return TextMapping<TClass>(
          aRequest, aMapper, &CurrencyToText<false>, &CurrencyToText<true>, [](const TMapper& aSettings) {
            const std::u16string longest = CurrencyText(-INT64_MAX, aSettings.FormatSettings());
            return aSettings.Target().Holds(longest) ? aSettings.Target().LengthOf(longest) : SIZE_MAX;
          });
    default:
      return nullptr;
  }
}

// A class serves only its own source types.
bool Serves(const TzdFieldMapperRequest& aRequest, std::initializer_list<TzdFieldType> aSources,
            TzdMappingMethod& aMapper) {
  aMapper.Clear();
  for (TzdFieldType type : aSources) {
    if (aRequest.SourceType() == type) return true;
  }
  return false;
}

}  // namespace

TzdFieldMapperPtr TzdBooleanMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) {
  if (!Serves(aRequest, {zdtBoolean}, aMapper) || aRequest.TargetField.GetLength() < 1) return nullptr;
  return BooleanMapping(aRequest, aMapper);
}

#define ZD_INTEGER_MAPPING(Name, CType, ...)                                                                   \
  TzdFieldMapperPtr Name::GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) { \
    if (!Serves(aRequest, {__VA_ARGS__}, aMapper)) return nullptr;                                             \
    return IntegerMapping<Name, CType>(aRequest, aMapper);                                                     \
  }
ZD_INTEGER_MAPPING(TzdInt8Mapper, int8_t, zdtInt8)
ZD_INTEGER_MAPPING(TzdInt16Mapper, int16_t, zdtInt16)
ZD_INTEGER_MAPPING(TzdInt32Mapper, int32_t, zdtInt32)
ZD_INTEGER_MAPPING(TzdInt64Mapper, int64_t, zdtInt64)
ZD_INTEGER_MAPPING(TzdByte8Mapper, uint8_t, zdtByte)
ZD_INTEGER_MAPPING(TzdWord16Mapper, uint16_t, zdtWord16)
ZD_INTEGER_MAPPING(TzdWord32Mapper, uint32_t, zdtWord32, zdtAutoInc, zdtRecRev)
#undef ZD_INTEGER_MAPPING

#define ZD_FLOAT_MAPPING(Name, CType, Source)                                                                  \
  TzdFieldMapperPtr Name::GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) { \
    if (!Serves(aRequest, {Source}, aMapper)) return nullptr;                                                  \
    return FloatMapping<Name, CType>(aRequest, aMapper);                                                       \
  }
ZD_FLOAT_MAPPING(TzdSingleMapper, float, zdtSingle)
ZD_FLOAT_MAPPING(TzdDoubleMapper, double, zdtDouble)
ZD_FLOAT_MAPPING(TzdExtendedMapper, long double, zdtExtended)
#undef ZD_FLOAT_MAPPING

TzdFieldMapperPtr TzdCurrencyMapper::GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                                      TzdMappingMethod& aMapper) {
  if (!Serves(aRequest, {zdtCurrency, zdtBCD}, aMapper)) return nullptr;
  return CurrencyMapping<TzdCurrencyMapper>(aRequest, aMapper);
}
