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
  // conversion to Currency would round them away unseen).
  const TzdBcdDigitLoss loss = zdBcdToStoredBcd(aDecimal, stored, aUnits, std::min(aDecPl, 4));
  if (loss != kzdBcdLossNone && !aBestFit) return kzdMappingInvalid;
  int64_t value = 0;
  if (!zdBcdToCurr(stored, value)) {
    if (!aBestFit) return kzdMappingInvalid;
    value = zdfmCurrencyBound(stored.IsNegative(), aDecPl);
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
  // fraction; four fraction digits are kept.
  const int64_t exponent = aDecimal.Exponent;
  const int64_t kept = exponent + 4;
  if (!aBestFit && AnyDigitFrom(aDecimal, kept)) return kzdMappingInvalid;
  // The packed form takes 64 digits: an integer part longer than the
  // widest field is beyond every field, and only its lowest digits could
  // remain under best fit's cut from the top.
  constexpr int64_t kMaxIntegerDigits = 56;
  std::string integer, fraction;
  for (int64_t i = std::max<int64_t>(exponent - kMaxIntegerDigits, 0); i < exponent; ++i) {
    integer += i < static_cast<int64_t>(aDecimal.Digits.size()) ? aDecimal.Digits[static_cast<size_t>(i)] : '0';
  }
  if (exponent > kMaxIntegerDigits && !aBestFit) return kzdMappingInvalid;
  for (int64_t i = exponent; i < kept; ++i) {
    fraction += i >= 0 && i < static_cast<int64_t>(aDecimal.Digits.size()) ? aDecimal.Digits[static_cast<size_t>(i)] : '0';
  }
  std::u16string plain = zdAsciiToUtf16((integer.empty() ? "0" : integer) + "." + fraction);
  if (aDecimal.Negative) plain.insert(plain.begin(), u'-');
  TzdBcd decimal;
  zdAssert(zdTryStrToBcd(plain, decimal, u'.'), kzdFieldMapperUnit);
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
