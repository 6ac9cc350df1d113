/*
 * Turns readable case values into the raw byte images of dictionary fields, runs the converter
 * registered for a pair of fields, and turns the target image back into text to compare. RunCases
 * builds a TMappingPair for each row; ConvertValue has Parse make the source image, Convert
 * obtains the mapper and its method, calls it on a pre-filled target and hands the result to Show.
 * Error codes and exceptions become text too, so a row can expect them like any value. Parse and
 * Show must agree on each type's layout, since a case compares what one wrote with what the other
 * reads.
 */
#include "tests/engine/mapping/zdsdFieldMapperTestSupport.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdFmtBcd.h"
#include "engine/dictionary/zdsdVariantConverter.h"

namespace zd_test {

namespace {

// Convert fills the target with this byte and Show looks for it. A result made up wholly of it,
// such as the Byte 204, also reads as "untouched", so cases need other values.
constexpr uint8_t kFill = 0xCC;
constexpr int64_t kMsPerDay = 86400000;
// The day number of 1970-01-01.
constexpr int64_t kUnixDay = 719163;

template <class T>
T Load(const std::vector<uint8_t>& aImage) {
  // Copying the bytes avoids alignment and aliasing trouble in a byte vector. The image must hold
  // at least sizeof(T) bytes; nothing checks this here.
  T value{};
  std::memcpy(&value, aImage.data(), sizeof(T));
  return value;
}

template <class T>
void Put(std::vector<uint8_t>& aImage, T aValue) {
  std::memcpy(aImage.data(), &aValue, sizeof(T));
}

// Days since 1970-01-01 of a civil date, and back.
int64_t DaysFromCivil(int64_t y, int64_t m, int64_t d) {
  // The year is counted from March, so that a leap day falls at its end and needs no special case.
  // For 1970-01-01, y becomes 1969, era 4, yoe 369, doy 306 and doe 135080; 4 * 146097 + 135080 -
  // 719468 is 0.
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first to round down: year -1
  // gives era -1 and yoe 399, which keeps yoe within 0 to 399.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + doe - 719468;
}

void CivilFromDays(int64_t z, int64_t& y, int64_t& m, int64_t& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const int64_t doe = z - era * 146097;
  // The corrections take out the leap days before dividing by 365. On the last day of an era, doe
  // 146096, this is (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400, a
  // year too many.
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // mp counts months from March as 0 to February as 11, hence the shifts by 3 and -9 below and the
  // extra year for January and February.
  const int64_t mp = (5 * doy + 2) / 153;
  d = doy - (153 * mp + 2) / 5 + 1;
  m = mp + (mp < 10 ? 3 : -9);
  y = yoe + era * 400 + (m <= 2);
}

std::string ShowDay(int64_t aDay) {
  int64_t y = 0, m = 0, d = 0;
  CivilFromDays(aDay - kUnixDay, y, m, d);
  char text[64];
  std::snprintf(text, sizeof(text), "%04lld-%02lld-%02lld", static_cast<long long>(y), static_cast<long long>(m),
                static_cast<long long>(d));
  return text;
}

// Hours are not wrapped at a day, so an out-of-range 86400000 shows as "24:00:00.000" and not as
// midnight.
std::string ShowTime(int64_t aMs) {
  char text[32];
  std::snprintf(text, sizeof(text), "%02lld:%02lld:%02lld.%03lld", static_cast<long long>(aMs / 3600000),
                static_cast<long long>(aMs / 60000 % 60), static_cast<long long>(aMs / 1000 % 60),
                static_cast<long long>(aMs % 1000));
  return text;
}

int64_t ParseDay(const std::string& aText) {
  // A failed EXPECT_EQ does not leave the function, so the parts start at zero to stay defined
  // when the text is malformed.
  int y = 0, m = 0, d = 0;
  EXPECT_EQ(std::sscanf(aText.c_str(), "%d-%d-%d", &y, &m, &d), 3) << aText;
  return DaysFromCivil(y, m, d) + kUnixDay;
}

int64_t ParseTime(const std::string& aText) {
  int h = 0, n = 0, s = 0, ms = 0;
  EXPECT_EQ(std::sscanf(aText.c_str(), "%d:%d:%d.%d", &h, &n, &s, &ms), 4) << aText;
  // The last part is read as a whole count of milliseconds, so it needs all three digits:
  // "12:00:00.5" means 5 ms, not 500.
  return ((h * 60LL + n) * 60 + s) * 1000 + ms;
}

std::string Hex(const uint8_t* aBytes, size_t aCount) {
  std::string text;
  for (size_t i = 0; i < aCount; ++i) {
    char b[4];
    std::snprintf(b, sizeof(b), "%s%02X", i == 0 ? "" : " ", aBytes[i]);
    text += b;
  }
  return text;
}

std::vector<uint8_t> ParseHex(const std::string& aText) {
  std::vector<uint8_t> bytes;
  // The condition amounts to i < aText.size(). Blanks between pairs are optional, and trailing
  // ones are caught by the break below.
  for (size_t i = 0; i + 1 < aText.size() + 1;) {
    while (i < aText.size() && aText[i] == ' ') ++i;
    if (i >= aText.size()) break;
    bytes.push_back(static_cast<uint8_t>(std::strtoul(aText.substr(i, 2).c_str(), nullptr, 16)));
    i += 2;
  }
  return bytes;
}

// 8-bit text: printable ASCII, other bytes as \xHH.
std::string ShowBytes(const uint8_t* aBytes, size_t aCount) {
  std::string text;
  for (size_t i = 0; i < aCount; ++i) {
    // A backslash is escaped as \x5C, so that a \xHH in the output always stands for one byte and
    // never for literal text.
    if (aBytes[i] >= 0x20 && aBytes[i] < 0x7F && aBytes[i] != '\\') {
      text += static_cast<char>(aBytes[i]);
    } else {
      char b[8];
      std::snprintf(b, sizeof(b), "\\x%02X", aBytes[i]);
      text += b;
    }
  }
  return text;
}

// 8-bit text of a value: with \x escapes the bytes as written, else the
// UTF-8 text encoded in the code page.
std::string ValueBytes(const std::string& aValue, uint32_t aCodePage) {
  // A single escape switches the whole value to raw bytes and the code page is then ignored:
  // "a\x80" gives 61 80 in any page. This lets a case hold bytes that its page does not define.
  if (aValue.find("\\x") == std::string::npos) return zdEncodeText(zdUtf8ToUtf16(aValue), aCodePage, u"test");
  std::string bytes;
  for (size_t i = 0; i < aValue.size();) {
    if (aValue.compare(i, 2, "\\x") == 0) {
      bytes += static_cast<char>(std::strtoul(aValue.substr(i + 2, 2).c_str(), nullptr, 16));
      // Skips the backslash, the x and two hex digits; an escape must always have both digits.
      i += 4;
    } else {
      bytes += aValue[i++];
    }
  }
  return bytes;
}

std::string ShowCurrency(int64_t aRaw) {
  const bool negative = aRaw < 0;
  // Negating as unsigned keeps the smallest int64_t valid, whose magnitude does not fit the signed
  // type.
  const uint64_t magnitude = negative ? 0 - static_cast<uint64_t>(aRaw) : static_cast<uint64_t>(aRaw);
  std::string text = std::to_string(magnitude / 10000);
  std::string fraction = std::to_string(magnitude % 10000);
  // Leading zeros must be restored before trailing ones are dropped: raw 10500 gives "1" and
  // "500", then "0500", then "05", shown as "1.05".
  fraction.insert(0, 4 - fraction.size(), '0');
  while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
  if (!fraction.empty()) text += "." + fraction;
  return (negative ? "-" : "") + text;
}

int64_t ParseCurrency(const std::string& aText) {
  const bool negative = !aText.empty() && aText[0] == '-';
  const std::string body = aText.substr(negative ? 1 : 0);
  const size_t point = body.find('.');
  std::string fraction = point == std::string::npos ? "" : body.substr(point + 1);
  // Pads to ten-thousandths, so "1.5" becomes 1 * 10000 + 5000 = 15000. The fraction may have four
  // digits at most, because the pad count is unsigned.
  fraction.append(4 - fraction.size(), '0');
  const uint64_t magnitude =
      std::strtoull(body.substr(0, point).c_str(), nullptr, 10) * 10000 + std::strtoull(fraction.c_str(), nullptr, 10);
  return negative ? static_cast<int64_t>(0 - magnitude) : static_cast<int64_t>(magnitude);
}

std::string ExceptionText(std::exception_ptr aException) {
  // Rethrowing is the way to get at the exception's type. The leading "!" sets messages apart from
  // values and "#" codes; an exception of neither type below passes on to the caller.
  try {
    std::rethrow_exception(aException);
  } catch (const EzdBaseException& e) {
    return "!" + zdUtf16ToUtf8(e.GetErrorString());
  } catch (const std::exception& e) {
    return std::string("!") + e.what();
  }
}

}  // namespace

int32_t DayNumber(int32_t aYear, int32_t aMonth, int32_t aDay) {
  return static_cast<int32_t>(DaysFromCivil(aYear, aMonth, aDay) + kUnixDay);
}

std::vector<uint8_t> Parse(const TzdFieldDescriptor& aField, const std::string& aValue) {
  // The zeros matter beyond the value: they pad short values and supply the terminator of
  // NullString and WideString texts.
  std::vector<uint8_t> image(static_cast<size_t>(aField.GetLength()), 0);
  if (aValue.rfind("raw:", 0) == 0) {
    const std::vector<uint8_t> bytes = ParseHex(aValue.substr(4));
    // Handled before the type is looked at, so any field can be given corrupt content. Surplus
    // bytes are cut at the field's end.
    std::memcpy(image.data(), bytes.data(), std::min(bytes.size(), image.size()));
    return image;
  }
  const uint32_t codePage = aField.GetUsedStorageCodePage();
  switch (aField.GetFieldType()) {
    case zdtBoolean:
    case zdtByte:
    case zdtWord16:
    case zdtWord32:
    case zdtAutoInc:
    case zdtRecRev:
    case zdtInt8:
    case zdtInt16:
    case zdtInt32:
    case zdtInt64: {
      // The hex form sets bit patterns directly, including the top bit of a 64-bit value that the
      // signed decimal parser would clamp.
      const int64_t v = aValue.rfind("0x", 0) == 0 ? static_cast<int64_t>(std::strtoull(aValue.c_str(), nullptr, 16))
                                                   : std::strtoll(aValue.c_str(), nullptr, 10);
      // Copies the low bytes, which relies on little-endian order and a field of at most 8 bytes.
      // Values are not range-checked: "300" for a Byte stores 0x2C, which is 44.
      std::memcpy(image.data(), &v, image.size());
      break;
    }
    case zdtSingle:
      Put<float>(image, std::strtof(aValue.c_str(), nullptr));
      break;
    case zdtDouble:
      Put<double>(image, std::strtod(aValue.c_str(), nullptr));
      break;
    case zdtExtended: {
      const TzdExtended e = TzdExtended::FromLongDouble(std::strtold(aValue.c_str(), nullptr));
      std::memcpy(image.data(), e.Bytes, 10);
      break;
    }
    case zdtCurrency:
    case zdtBCD:
      Put<int64_t>(image, ParseCurrency(aValue));
      break;
    case zdtDate:
      Put<int32_t>(image, static_cast<int32_t>(ParseDay(aValue)));
      break;
    case zdtTime:
      Put<int32_t>(image, static_cast<int32_t>(ParseTime(aValue)));
      break;
    case zdtDateTime:
      // A DateTime is a double counting milliseconds: day number times 86400000 plus the time of
      // day. "2020-01-02" is day 737426, so 63713606400000; a value without a time part means
      // midnight.
      Put<double>(image, static_cast<double>(ParseDay(aValue.substr(0, 10)) * kMsPerDay +
                                             (aValue.size() > 11 ? ParseTime(aValue.substr(11)) : 0)));
      break;
    case zdtChar:
    case zdtShortString:
    case zdtNullString: {
      const std::string bytes = ValueBytes(aValue, codePage);
      // A ShortString keeps its length in byte 0, so its text starts one byte later.
      const size_t at = aField.GetFieldType() == zdtShortString ? 1 : 0;
      EXPECT_LE(bytes.size() + at, image.size()) << aValue;
      if (at == 1) image[0] = static_cast<uint8_t>(bytes.size());
      // The check above only reports an oversized value and goes on, so the copy is bounded again
      // to stay inside the image.
      std::memcpy(image.data() + at, bytes.data(), std::min(bytes.size(), image.size() - at));
      break;
    }
    case zdtWideChar:
    case zdtWideString: {
      const std::u16string units = zdUtf8ToUtf16(aValue);
      // Units are two bytes each, while the image size is in bytes.
      EXPECT_LE(units.size() * 2, image.size()) << aValue;
      std::memcpy(image.data(), units.data(), std::min(units.size() * 2, image.size()));
      break;
    }
    case zdtByteArray: {
      const std::vector<uint8_t> bytes = ParseHex(aValue);
      std::memcpy(image.data(), bytes.data(), std::min(bytes.size(), image.size()));
      break;
    }
    case zdtGuid: {
      std::vector<uint8_t> bytes;
      zdVariantToBytesFmt(zdDefaultFormatSettings(), zdtGuid, 0, bytes, TzdVariant::UString(zdUtf8ToUtf16(aValue)), 0,
                          0);
      std::memcpy(image.data(), bytes.data(), std::min(bytes.size(), image.size()));
      break;
    }
    case zdtFmtBCD: {
      TzdBcd decimal, stored;
      // The decimal point is passed explicitly, so that case tables read the same under any
      // regional setting.
      EXPECT_TRUE(zdTryStrToBcd(zdUtf8ToUtf16(aValue), decimal, u'.')) << aValue;
      // The decimal is fitted to the field's units and decimals first, as the image holds the
      // stored form and not the parsed one.
      zdBcdToStoredBcd(decimal, stored, aField.GetUnits(), aField.GetDecPl());
      std::memcpy(image.data(), &stored, image.size());
      break;
    }
    default:
      // An unlisted type, such as a BLOB, fails the test but still returns the zeroed image.
      ADD_FAILURE() << "no values of this type";
  }
  return image;
}

std::string Show(const TzdFieldDescriptor& aField, const std::vector<uint8_t>& aImage) {
  // Must come before the switch, or the fill bytes would be shown as an ordinary value.
  if (std::all_of(aImage.begin(), aImage.end(), [](uint8_t b) { return b == kFill; })) return "untouched";
  char text[64];
  switch (aField.GetFieldType()) {
    case zdtBoolean:
      // Shown as a byte because converters may write different non-zero values for true, and 0x01
      // and 0xFF must not look alike.
      std::snprintf(text, sizeof(text), "0x%02X", aImage[0]);
      return text;
    case zdtByte:
      return std::to_string(Load<uint8_t>(aImage));
    case zdtWord16:
      return std::to_string(Load<uint16_t>(aImage));
    case zdtWord32:
    case zdtAutoInc:
    case zdtRecRev:
      return std::to_string(Load<uint32_t>(aImage));
    case zdtInt8:
      return std::to_string(Load<int8_t>(aImage));
    case zdtInt16:
      return std::to_string(Load<int16_t>(aImage));
    case zdtInt32:
      return std::to_string(Load<int32_t>(aImage));
    case zdtInt64:
      return std::to_string(Load<int64_t>(aImage));
    case zdtSingle:
      // Nine significant digits tell any two floats apart, as 17 do for doubles and 21 for 80-bit
      // values; 0.1 as a Single shows as 0.100000001.
      std::snprintf(text, sizeof(text), "%.9g", static_cast<double>(Load<float>(aImage)));
      return text;
    case zdtDouble:
      std::snprintf(text, sizeof(text), "%.17g", Load<double>(aImage));
      return text;
    case zdtExtended: {
      TzdExtended e;
      std::memcpy(e.Bytes, aImage.data(), 10);
      std::snprintf(text, sizeof(text), "%.21Lg", e.ToLongDouble());
      return text;
    }
    case zdtCurrency:
    case zdtBCD:
      return ShowCurrency(Load<int64_t>(aImage));
    case zdtDate:
      return ShowDay(Load<int32_t>(aImage));
    case zdtTime:
      return ShowTime(Load<int32_t>(aImage));
    case zdtDateTime: {
      const double ms = Load<double>(aImage);
      const auto whole = static_cast<int64_t>(ms);
      // A part of a millisecond is reported instead of being dropped by the cast, so a rounding
      // error cannot pass as the right time.
      if (static_cast<double>(whole) != ms) return "fraction " + std::to_string(ms);
      return ShowDay(whole / kMsPerDay) + " " + ShowTime(whole % kMsPerDay);
    }
    case zdtChar:
      return ShowBytes(aImage.data(), 1);
    case zdtShortString:
      // The length byte takes one byte of the field, so a field of 21 bytes holds 20 characters at
      // most and a length of 21 is already bad. Checking first keeps the read inside the image.
      if (aImage[0] >= aField.GetLength()) return "#badlength";
      return ShowBytes(aImage.data() + 1, aImage[0]);
    case zdtNullString: {
      const void* zero = std::memchr(aImage.data(), 0, aImage.size());
      // The search stops at the image's end, so a routine that wrote no terminator is reported,
      // not read past.
      if (zero == nullptr) return "#unterminated";
      return ShowBytes(aImage.data(), static_cast<size_t>(static_cast<const uint8_t*>(zero) - aImage.data()));
    }
    case zdtWideChar:
      return zdUtf16ToUtf8(std::u16string(1, Load<char16_t>(aImage)));
    case zdtWideString: {
      std::u16string units;
      for (size_t i = 0; i + 1 < aImage.size(); i += 2) {
        char16_t unit;
        std::memcpy(&unit, aImage.data() + i, 2);
        if (unit == 0) return zdUtf16ToUtf8(units);
        units += unit;
      }
      return "#unterminated";
    }
    case zdtByteArray:
      return Hex(aImage.data(), aImage.size());
    case zdtGuid: {
      TzdVariant value;
      zdFieldBufferToVariant(zdtGuid, 0, 0, value, 16, aImage.data(), 0);
      return zdUtf16ToUtf8(value.AsText());
    }
    case zdtFmtBCD: {
      TzdBcd decimal;
      std::memcpy(&decimal, aImage.data(), std::min(aImage.size(), sizeof(decimal)));
      return zdBcdToStr(decimal);
    }
    default:
      return "?";
  }
}

TMappingPair::TMappingPair(const TField& aSource, const TField& aTarget) {
  TzdFieldsDescriptor& fields = *mpDictionary.GetFieldsDescriptor();
  TzdFieldDescriptor* made[2] = {};
  const TField* definitions[2] = {&aSource, &aTarget};
  for (int i = 0; i < 2; ++i) {
    const TField& f = *definitions[i];
    // The source is added first and the target second; the names must match those in the
    // descriptor that Mapper builds. The fields belong to mpDictionary, so Source() and Target()
    // are valid only while the pair lives.
    made[i] = fields.AddField(i == 0 ? u"S" : u"T", u"", f.Type, f.Units, f.DecPl, false);
    // A code page alone also needs a locale descriptor, because the override is set on it; its
    // locale is then left as created.
    if (f.Locale != 0 || f.CodePage != 0) {
      TzdLocaleDescriptor* locale = made[i]->AddLocaleDescriptor();
      if (f.Locale != 0) locale->SetLocale(f.Locale);
      locale->SetOverrideStorageCodepage(f.CodePage);
    }
  }
  mpSource = made[0];
  mpTarget = made[1];
}

TzdFieldMapperPtr TMappingPair::Mapper(int aAction, TzdMappingMethod& aMethod, IzdMappingBlobCursor* aSourceCursor,
                                       IzdMappingBlobCursor* aTargetCursor) const {
  // Without an action the dlaFail is a mere filler, since nullptr is passed in place of the
  // descriptor.
  TzdFieldMapperDescriptor descriptor(u"S", u"T", aAction < 0 ? dlaFail : static_cast<TzdDataLossAction>(aAction));
  return TzdBaseFieldMapper::CreateMapper(*mpSource, aSourceCursor, *mpTarget, aTargetCursor,
                                          aAction < 0 ? nullptr : &descriptor, aMethod);
}

TOutcome TMappingPair::Convert(int aAction, const std::vector<uint8_t>& aSourceImage) const {
  TOutcome outcome;
  TzdMappingMethod method;
  // The mapper must outlive the call below, as method.Data points to it. Both are null when the
  // routine works without an object.
  const TzdFieldMapperPtr mapper = Mapper(aAction, method);
  outcome.HasObject = mapper != nullptr;
  outcome.Routine = method.Code;
  if (!method.Assigned()) {
    outcome.Text = "-";
    return outcome;
  }
  EXPECT_EQ(method.Data, mapper.get());
  std::vector<uint8_t> target(static_cast<size_t>(mpTarget->GetLength()), kFill);
  try {
    const uint32_t result = method(aSourceImage.data(), target.data());
    // For a non-zero result only the code is shown; whatever the routine left in the target is not
    // examined.
    outcome.Text = result == 0 ? Show(*mpTarget, target) : "#" + std::to_string(result);
  } catch (...) {
    // Turning the exception into text lets a row expect it and lets the remaining rows run.
    outcome.Text = ExceptionText(std::current_exception());
  }
  return outcome;
}

TOutcome TMappingPair::ConvertValue(int aAction, const std::string& aValue) const {
  return Convert(aAction, Parse(*mpSource, aValue));
}

void RunCases(const std::vector<TCase>& aCases) {
  for (size_t i = 0; i < aCases.size(); ++i) {
    const TCase& c = aCases[i];
    // Each row gets its own dictionary, so no field or locale carries over to the next.
    const TMappingPair pair(c.Source, c.Target);
    const TOutcome outcome = pair.ConvertValue(c.Action, c.Value);
    // An expectation ending in "*" is a prefix (messages with a system text).
    const bool prefix = !c.Expected.empty() && c.Expected.back() == '*';
    // An expectation of "!*" thus accepts any exception, and "*" alone accepts any outcome. A text
    // that really ends in "*" cannot be matched exactly.
    const std::string expected = prefix ? c.Expected.substr(0, c.Expected.size() - 1) : c.Expected;
    // Shortened for the failure message only; the conversion above had the full value.
    const std::string value = c.Value.size() > 40 ? c.Value.substr(0, 40) + "..." : c.Value;
    EXPECT_EQ(prefix ? outcome.Text.substr(0, expected.size()) : outcome.Text, expected)
        << "row " << i << ": " << zdUtf16ToUtf8(pair.Source().ToString()) << " \"" << value << "\" -> "
        << zdUtf16ToUtf8(pair.Target().ToString()) << " action " << c.Action;
  }
}

}  // namespace zd_test
