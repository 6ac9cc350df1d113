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

TzdTextTarget TzdTextTarget::Of(const TzdFieldDescriptor& aField) {
  TzdTextTarget target;
  target.Type = aField.GetFieldType();
  target.Length = aField.GetLength();
  target.CodePage = aField.GetUsedStorageCodePage();
  return target;
}

size_t TzdTextTarget::Capacity() const {
  const int32_t capacity = IsWide() ? Length / 2 - 1 : (Type == zdtShortString ? std::min(Length - 1, 255) : Length - 1);
  return capacity > 0 ? static_cast<size_t>(capacity) : 0;
}

size_t TzdTextTarget::LengthOf(std::u16string_view aText) const {
  return IsWide() ? aText.size() : zdEncodeText(aText, CodePage, kWriteTextAction).size();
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
  std::string bytes = zdEncodeText(aText, aTarget.CodePage, kWriteTextAction);
  if (bytes.size() > capacity) {
    if (!aTruncate) return kzdMappingInvalid;
    bytes = zdEncodeFitting(aText, aTarget.CodePage, capacity, kWriteTextAction);
  }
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
  const TzdBcdDigitLoss loss = zdBcdToStoredBcd(aDecimal, stored, aUnits, aDecPl);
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
