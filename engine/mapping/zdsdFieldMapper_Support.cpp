#include "engine/mapping/zdsdFieldMapper_Support.h"

#include <algorithm>

#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdFmtBcd.h"

namespace {
constexpr char16_t kWriteTextAction[] = u"zdsdFieldMapper.WriteText/WideCharToMultiByte";
constexpr int64_t kMaxCurrency = INT64_MAX;
}  // namespace

const TzdFormatSettings& zdfmFormatSettings(const TzdFieldDescriptor& aField) {
  const TzdLocaleDescriptor* locale = aField.GetUsedLocaleDescriptor();
  const uint32_t id = locale != nullptr && locale->GetLocale() != 0 ? locale->GetLocale() : kzdFieldMapperDefaultLocale;
  return zdFormatSettingsForLocale(id);
}

uint32_t zdfmCodePage(const TzdFieldDescriptor& aField) {
  const uint32_t codePage = aField.GetUsedStorageCodePage();
  return codePage != 0 ? codePage : zdDefaultCodePage();
}

bool zdfmDecodeExact(std::string_view aBytes, uint32_t aCodePage, std::u16string& aText,
                     std::u16string_view aAction) {
  aText = zdDecodeText(aBytes, aCodePage, aAction);
  if (zdCodePageMaxCharSize(aCodePage) <= 1) return true;
  // Bytes that are no character decode to a replacement, which encodes to
  // other bytes.
  return zdEncodeText(aText, aCodePage, aAction) == aBytes;
}

TzdTextTarget TzdTextTarget::Of(const TzdFieldDescriptor& aField) {
  TzdTextTarget target;
  target.Type = aField.GetFieldType();
  target.Length = aField.GetLength();
  target.CodePage = zdfmCodePage(aField);
  return target;
}

size_t TzdTextTarget::Capacity() const {
  const int32_t capacity = IsWide() ? Length / 2 - 1 : (Type == zdtShortString ? std::min(Length - 1, 255) : Length - 1);
  return capacity > 0 ? static_cast<size_t>(capacity) : 0;
}

size_t TzdTextTarget::LengthOf(std::u16string_view aText) const {
  return IsWide() ? aText.size() : zdEncodeText(aText, CodePage, kWriteTextAction).size();
}

bool TzdTextTarget::Holds(std::u16string_view aText) const {
  std::string bytes;
  return IsWide() || zdTryEncodeExact(aText, CodePage, bytes, kWriteTextAction);
}

void zdfmWriteBytes(const TzdTextTarget& aTarget, std::string_view aBytes, void* aField) {
  auto* out = static_cast<uint8_t*>(aField);
  if (aTarget.Type == zdtShortString) {
    out[0] = static_cast<uint8_t>(aBytes.size());
    if (!aBytes.empty()) std::memcpy(out + 1, aBytes.data(), aBytes.size());
  } else {
    if (!aBytes.empty()) std::memcpy(out, aBytes.data(), aBytes.size());
    out[aBytes.size()] = 0;
  }
}

void zdfmWriteUnits(std::u16string_view aUnits, void* aField) {
  auto* out = static_cast<uint8_t*>(aField);
  for (size_t i = 0; i < aUnits.size(); ++i) zdfmStore<uint16_t>(out + 2 * i, aUnits[i]);
  zdfmStore<uint16_t>(out + 2 * aUnits.size(), 0);
}

uint32_t zdfmWriteText(const TzdTextTarget& aTarget, std::u16string_view aText, bool aTruncate, void* aField) {
  const size_t capacity = aTarget.Capacity();
  if (aTarget.IsWide()) {
    if (aText.size() > capacity && !aTruncate) return kzdMappingInvalid;
    zdfmWriteUnits(aText.substr(0, zdWholeUnits(aText, capacity)), aField);
    return kzdMappingConverted;
  }
  std::string bytes;
  const bool exact = zdTryEncodeExact(aText, aTarget.CodePage, bytes, kWriteTextAction);
  if (!aTruncate && (!exact || bytes.size() > capacity)) return kzdMappingInvalid;
  if (bytes.size() > capacity) bytes = zdEncodeFitting(aText, aTarget.CodePage, capacity, kWriteTextAction);
  zdfmWriteBytes(aTarget, bytes, aField);
  return kzdMappingConverted;
}

std::string_view zdfmShortStringBytes(const void* aField, int32_t aLength) {
  const auto* in = static_cast<const char*>(aField);
  const size_t stored = static_cast<uint8_t>(in[0]);
  const size_t bound = aLength > 1 ? static_cast<size_t>(aLength - 1) : 0;
  return std::string_view(in + 1, std::min(stored, bound));
}

std::string_view zdfmNullStringBytes(const void* aField, int32_t aLength) {
  const auto* in = static_cast<const char*>(aField);
  const size_t bound = aLength > 1 ? static_cast<size_t>(aLength - 1) : 0;
  const void* zero = std::memchr(in, 0, bound);
  return std::string_view(in, zero != nullptr ? static_cast<size_t>(static_cast<const char*>(zero) - in) : bound);
}

std::u16string zdfmWideStringUnits(const void* aField, int32_t aLength) {
  const auto* in = static_cast<const uint8_t*>(aField);
  const size_t bound = aLength >= 4 ? static_cast<size_t>(aLength / 2 - 1) : 0;
  std::u16string units;
  for (size_t i = 0; i < bound; ++i) {
    const char16_t unit = zdfmLoad<uint16_t>(in + 2 * i);
    if (unit == 0) break;
    units += unit;
  }
  return units;
}

int32_t zdfmDayNumber(int32_t aYear, int32_t aMonth, int32_t aDay) {
  const int32_t y = aYear - (aMonth <= 2 ? 1 : 0);
  const int32_t era = (y >= 0 ? y : y - 399) / 400;
  const int32_t yearOfEra = y - era * 400;
  const int32_t dayOfYear = (153 * (aMonth + (aMonth > 2 ? -3 : 9)) + 2) / 5 + aDay - 1;
  const int32_t dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  // Days from 1970-01-01, then from 1 January of the year 1 (day 1).
  return era * 146097 + dayOfEra - 719468 + 719163;
}

int64_t zdfmCurrencyBound(bool aNegative, int32_t aDecPl) {
  int64_t step = 1;
  for (int32_t i = std::max(aDecPl, 0); i < 4; ++i) step *= 10;
  const int64_t bound = kMaxCurrency - kMaxCurrency % step;
  return aNegative ? -bound : bound;
}

uint32_t zdfmStoreBcdField(const TzdBcd& aDecimal, int32_t aUnits, int32_t aDecPl, bool aBestFit, void* aField) {
  TzdBcd stored;
  // The field stores Currency: decimals beyond four are never kept (the
  // conversion to Currency would round them away unseen). Best fit rounds
  // the fraction to the field's scale, halves to even.
  const TzdBcdDigitLoss loss = zdBcdToStoredBcd(aDecimal, stored, aUnits, zdfmBcdFieldScale(aDecPl), aBestFit);
  if (loss != kzdBcdLossNone && !aBestFit) return kzdMappingInvalid;
  int64_t value = 0;
  // An integer part the field cannot hold (also once rounding carried into
  // a new digit) would lose its top digits: the nearest value the field
  // holds is its largest with the sign. Currency ends at -922337203685477.5807
  // (the lowest 64-bit value is no Currency value).
  if ((loss & kzdBcdLossLeft) != 0 || !zdBcdToCurr(stored, value) || value == INT64_MIN) {
    if (!aBestFit) return kzdMappingInvalid;
    value = zdfmBcdFieldBound(aDecimal.IsNegative(), aUnits, aDecPl);
  }
  zdfmStore<int64_t>(aField, value);
  return kzdMappingConverted;
}

TzdTargetSettingsMapper::TzdTargetSettingsMapper(const TzdFieldDescriptor& aTarget,
                                                 const TzdFormatSettings& aFormatSettings)
    : tsTarget(TzdTextTarget::Of(aTarget)),
      tsTargetUnits(aTarget.GetUnits()),
      tsTargetDecPl(aTarget.GetDecPl()),
      tsFormatSettings(&aFormatSettings) {}

namespace {
// The digits of a decimal at or after position aFrom of 0.Digits (negative
// positions are leading zeros).
bool AnyDigitFrom(const TzdDecimalDigits& aDecimal, int64_t aFrom) {
  for (int64_t i = std::max<int64_t>(aFrom, 0); i < static_cast<int64_t>(aDecimal.Digits.size()); ++i) {
    if (aDecimal.Digits[static_cast<size_t>(i)] != '0') return true;
  }
  return false;
}
}  // namespace

uint32_t zdfmStoreBcdField(const TzdDecimalDigits& aDecimal, int32_t aUnits, int32_t aDecPl, bool aBestFit,
                           void* aField) {
  // Digits of 0.Digits x 10^Exponent: Exponent integer digits, then the
  // fraction; the field's scale of it is kept.
  const int64_t exponent = aDecimal.Exponent;
  const int64_t kept = exponent + zdfmBcdFieldScale(aDecPl);
  if (!aBestFit && AnyDigitFrom(aDecimal, kept)) return kzdMappingInvalid;
  // An integer part of more digits than the field holds (the first digit is
  // not zero): refused when checking, the field's largest value with the
  // sign under best fit.
  if (!aDecimal.Digits.empty() && exponent > aUnits - aDecPl) {
    if (!aBestFit) return kzdMappingInvalid;
    zdfmStore<int64_t>(aField, zdfmBcdFieldBound(aDecimal.Negative, aUnits, aDecPl));
    return kzdMappingConverted;
  }
  // The kept digits as one integer count of the scale's steps, rounded
  // half to even from the digits dropped (the first of them a leading zero
  // when the number starts further right).
  const auto digitAt = [&](int64_t aIndex) {
    return aIndex >= 0 && aIndex < static_cast<int64_t>(aDecimal.Digits.size())
               ? aDecimal.Digits[static_cast<size_t>(aIndex)]
               : '0';
  };
  std::string steps;
  for (int64_t i = std::min<int64_t>(exponent, 0); i < kept; ++i) steps += digitAt(i);
  const char dropped = digitAt(kept);
  const bool beyond = AnyDigitFrom(aDecimal, kept + 1);
  const bool odd = !steps.empty() && ((steps.back() - '0') & 1) != 0;
  if (dropped > '5' || (dropped == '5' && (beyond || odd))) {
    size_t i = steps.size();
    for (; i > 0 && steps[i - 1] == '9'; --i) steps[i - 1] = '0';
    if (i > 0) {
      ++steps[i - 1];
    } else {
      steps.insert(steps.begin(), '1');
    }
  }
  // The text of the steps with the scale's decimals; a carry into a new
  // integer digit is the packing's to find.
  const size_t scale = static_cast<size_t>(zdfmBcdFieldScale(aDecPl));
  if (steps.size() <= scale) steps.insert(0, scale + 1 - steps.size(), '0');
  std::string plain = steps.substr(0, steps.size() - scale);
  if (scale > 0) plain += "." + steps.substr(steps.size() - scale);
  // A value rounded to zero has no sign.
  if (aDecimal.Negative && steps.find_first_not_of('0') != std::string::npos) plain.insert(plain.begin(), '-');
  TzdBcd decimal;
  zdAssert(zdTryStrToBcd(zdAsciiToUtf16(plain), decimal, u'.'), kzdFieldMapperUnit);
  return zdfmStoreBcdField(decimal, aUnits, aDecPl, aBestFit, aField);
}

int64_t zdfmBcdFieldBound(bool aNegative, int32_t aUnits, int32_t aDecPl) {
  const int32_t decimals = std::clamp(aDecPl, 0, 4);
  const int32_t integers = aUnits - aDecPl;
  if (integers >= 15) return zdfmCurrencyBound(aNegative, decimals);
  int64_t bound = 10000;  // 10^integers in ten-thousandths, less one step
  for (int32_t i = 0; i < std::max(integers, 0); ++i) bound *= 10;
  int64_t step = 1;
  for (int32_t i = decimals; i < 4; ++i) step *= 10;
  bound -= step;
  return aNegative ? -bound : bound;
}

bool zdfmDecimalToCurrency(const TzdDecimalDigits& aDecimal, int64_t& aRaw) {
  // The value in ten-thousandths: 0.Digits x 10^(Exponent + 4); its integer
  // part has Exponent + 4 digits.
  const int64_t whole = static_cast<int64_t>(aDecimal.Exponent) + 4;
  const int64_t digits = static_cast<int64_t>(aDecimal.Digits.size());
  const auto clampTo = [&](bool aNegative) {
    aRaw = aNegative ? -INT64_MAX : INT64_MAX;
    return false;
  };
  if (digits == 0) {
    aRaw = 0;
    return true;
  }
  // 19 integer digits reach 10^19, beyond the range.
  if (whole > 19) return clampTo(aDecimal.Negative);
  uint64_t magnitude = 0;
  for (int64_t i = 0; i < whole; ++i) {
    const unsigned digit = i < digits ? static_cast<unsigned>(aDecimal.Digits[static_cast<size_t>(i)] - '0') : 0;
    if (magnitude > (UINT64_MAX - digit) / 10) return clampTo(aDecimal.Negative);
    magnitude = magnitude * 10 + digit;
  }
  const bool exact = !AnyDigitFrom(aDecimal, whole);
  if (!exact) {
    // Halves to even: the first dropped digit, then whether any follows.
    const char first = whole >= 0 && whole < digits ? aDecimal.Digits[static_cast<size_t>(whole)] : '0';
    const bool rest = AnyDigitFrom(aDecimal, whole + 1);
    if (first > '5' || (first == '5' && (rest || (magnitude & 1) != 0))) ++magnitude;
  }
  if (magnitude > static_cast<uint64_t>(INT64_MAX)) return clampTo(aDecimal.Negative);
  aRaw = aDecimal.Negative ? -static_cast<int64_t>(magnitude) : static_cast<int64_t>(magnitude);
  return exact;
}

std::u16string zdfmCurrencyText(int64_t aRaw, char16_t aDecimalSeparator) {
  const bool negative = aRaw < 0;
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(aRaw) : static_cast<uint64_t>(aRaw);
  std::u16string text = zdAsciiToUtf16(std::to_string(magnitude / 10000));
  std::string fraction = std::to_string(magnitude % 10000);
  fraction.insert(0, 4 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += aDecimalSeparator + zdAsciiToUtf16(fraction);
  return negative ? u"-" + text : text;
}
