// The engine's locales: the fixed table of Windows locale ids with their
// names, ICU locales and ANSI code pages; the locale list, format settings
// from ICU's data, collation and sort versions.
#include <unicode/ucol.h>
#include <unicode/udat.h>
#include <unicode/uloc.h>
#include <unicode/unum.h>
#include <unicode/uversion.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>

#include "engine/base/zdllSync.h"
#include "engine/base/zdllUtils.h"

namespace {

// One locale the engine knows. Named locales carry their name; the alternate
// sorts carry the language name and the sort name that make theirs.
struct TLocaleEntry {
  // The low 10 bits are the primary language, the next 6 the sublanguage, and the sort sits above
  // bit 16. 0x10407 is thus sort 1 of 0x0407 (1031, German in Germany).
  uint32_t Locale;
  const char16_t* Name;  // nil for an alternate sort
  // Goes to ICU as it stands when collators and formats are opened, and is compared character by
  // character in zdLocaleFromIcuName, so it must keep ICU's canonical spelling, with any collation
  // keyword after the @.
  const char* Icu;
  uint16_t AnsiCodePage;  // 0: the locale has only Unicode text
  // Must be set, together with SortName, wherever Name is nil: LocaleListName builds a string from
  // both without testing them.
  const char16_t* LanguageName = nullptr;
  const char16_t* SortName = nullptr;
};

// The 142 named locales, by name, then the alternate sorts.
const TLocaleEntry kLocales[] = {
    {1078, u"Afrikaans", "af_ZA", 1252},
    {1052, u"Albanian", "sq_AL", 1250},
    {5121, u"Arabic (Algeria)", "ar_DZ", 1256},
    {15361, u"Arabic (Bahrain)", "ar_BH", 1256},
    {3073, u"Arabic (Egypt)", "ar_EG", 1256},
    {2049, u"Arabic (Iraq)", "ar_IQ", 1256},
    {11265, u"Arabic (Jordan)", "ar_JO", 1256},
    {13313, u"Arabic (Kuwait)", "ar_KW", 1256},
    {12289, u"Arabic (Lebanon)", "ar_LB", 1256},
    {4097, u"Arabic (Libya)", "ar_LY", 1256},
    {6145, u"Arabic (Morocco)", "ar_MA", 1256},
    {8193, u"Arabic (Oman)", "ar_OM", 1256},
    {16385, u"Arabic (Qatar)", "ar_QA", 1256},
    {1025, u"Arabic (Saudi Arabia)", "ar_SA", 1256},
    {10241, u"Arabic (Syria)", "ar_SY", 1256},
    {7169, u"Arabic (Tunisia)", "ar_TN", 1256},
    {14337, u"Arabic (U.A.E.)", "ar_AE", 1256},
    {9217, u"Arabic (Yemen)", "ar_YE", 1256},
    {1067, u"Armenian", "hy_AM", 0},
    {2092, u"Azeri (Cyrillic)", "az_Cyrl_AZ", 1251},
    {1068, u"Azeri (Latin)", "az_Latn_AZ", 1254},
    {1069, u"Basque", "eu_ES", 1252},
    {1059, u"Belarusian", "be_BY", 1251},
    {1093, u"Bengali (India)", "bn_IN", 0},
    {5146, u"Bosnian (Bosnia and Herzegovina)", "bs_Latn_BA", 1250},
    {1026, u"Bulgarian", "bg_BG", 1251},
    {1027, u"Catalan", "ca_ES", 1252},
    {3076, u"Chinese (Hong Kong S.A.R.)", "zh_Hant_HK", 950},
    {5124, u"Chinese (Macau S.A.R.)", "zh_Hant_MO", 950},
    {2052, u"Chinese (PRC)", "zh_CN", 936},
    {4100, u"Chinese (Singapore)", "zh_Hans_SG", 936},
    {1028, u"Chinese (Taiwan)", "zh_Hant_TW", 950},
    {1050, u"Croatian", "hr_HR", 1250},
    {4122, u"Croatian (Bosnia and Herzegovina)", "hr_BA", 1250},
    {1029, u"Czech", "cs_CZ", 1250},
    {1030, u"Danish", "da_DK", 1252},
    {1125, u"Divehi", "dv_MV", 0},
    {2067, u"Dutch (Belgium)", "nl_BE", 1252},
    {1043, u"Dutch (Netherlands)", "nl_NL", 1252},
    {3081, u"English (Australia)", "en_AU", 1252},
    {10249, u"English (Belize)", "en_BZ", 1252},
    {4105, u"English (Canada)", "en_CA", 1252},
    {9225, u"English (Caribbean)", "en_029", 1252},
    {6153, u"English (Ireland)", "en_IE", 1252},
    {8201, u"English (Jamaica)", "en_JM", 1252},
    {5129, u"English (New Zealand)", "en_NZ", 1252},
    {13321, u"English (Republic of the Philippines)", "en_PH", 1252},
    {7177, u"English (South Africa)", "en_ZA", 1252},
    {11273, u"English (Trinidad and Tobago)", "en_TT", 1252},
    {2057, u"English (United Kingdom)", "en_GB", 1252},
    {1033, u"English (United States)", "en_US", 1252},
    {12297, u"English (Zimbabwe)", "en_ZW", 1252},
    {1061, u"Estonian", "et_EE", 1257},
    {1080, u"Faroese", "fo_FO", 1252},
    {1065, u"Farsi", "fa_IR", 1256},
    {1035, u"Finnish", "fi_FI", 1252},
    {2060, u"French (Belgium)", "fr_BE", 1252},
    {3084, u"French (Canada)", "fr_CA", 1252},
    {1036, u"French (France)", "fr_FR", 1252},
    {5132, u"French (Luxembourg)", "fr_LU", 1252},
    {6156, u"French (Principality of Monaco)", "fr_MC", 1252},
    {4108, u"French (Switzerland)", "fr_CH", 1252},
    {1071, u"FYRO Macedonian", "mk_MK", 1251},
    {1110, u"Galician", "gl_ES", 1252},
    {1079, u"Georgian", "ka_GE", 0},
    {3079, u"German (Austria)", "de_AT", 1252},
    {1031, u"German (Germany)", "de_DE", 1252},
    {5127, u"German (Liechtenstein)", "de_LI", 1252},
    {4103, u"German (Luxembourg)", "de_LU", 1252},
    {2055, u"German (Switzerland)", "de_CH", 1252},
    {1032, u"Greek", "el_GR", 1253},
    {1095, u"Gujarati", "gu_IN", 0},
    {1037, u"Hebrew", "he_IL", 1255},
    {1081, u"Hindi", "hi_IN", 0},
    {1038, u"Hungarian", "hu_HU", 1250},
    {1039, u"Icelandic", "is_IS", 1252},
    {1057, u"Indonesian", "id_ID", 1252},
    {1040, u"Italian (Italy)", "it_IT", 1252},
    {2064, u"Italian (Switzerland)", "it_CH", 1252},
    {1041, u"Japanese", "ja_JP", 932},
    {1099, u"Kannada", "kn_IN", 0},
    {1087, u"Kazakh", "kk_KZ", 1251},
    {1111, u"Konkani", "kok_IN", 0},
    {1042, u"Korean", "ko_KR", 949},
    {1088, u"Kyrgyz (Cyrillic)", "ky_KG", 1251},
    {1062, u"Latvian", "lv_LV", 1257},
    {1063, u"Lithuanian", "lt_LT", 1257},
    {2110, u"Malay (Brunei Darussalam)", "ms_BN", 1252},
    {1086, u"Malay (Malaysia)", "ms_MY", 1252},
    {1100, u"Malayalam (India)", "ml_IN", 0},
    {1082, u"Maltese", "mt_MT", 0},
    {1102, u"Marathi", "mr_IN", 0},
    {1104, u"Mongolian (Cyrillic)", "mn_MN", 1251},
    {1044, u"Norwegian (Bokmal)", "nb_NO", 1252},
    {2068, u"Norwegian (Nynorsk)", "nn_NO", 1252},
    {1045, u"Polish", "pl_PL", 1250},
    {1046, u"Portuguese (Brazil)", "pt_BR", 1252},
    {2070, u"Portuguese (Portugal)", "pt_PT", 1252},
    {1094, u"Punjabi", "pa_IN", 0},
    {1048, u"Romanian", "ro_RO", 1250},
    {1049, u"Russian", "ru_RU", 1251},
    {1103, u"Sanskrit", "sa_IN", 0},
    {3098, u"Serbian (Cyrillic)", "sr_Cyrl_CS", 1251},
    {7194, u"Serbian (Cyrillic) (Bosnia and Herzegovina)", "sr_Cyrl_BA", 1251},
    {2074, u"Serbian (Latin)", "sr_Latn_CS", 1250},
    {6170, u"Serbian (Latin) (Bosnia and Herzegovina)", "sr_Latn_BA", 1250},
    {1051, u"Slovak", "sk_SK", 1250},
    {1060, u"Slovenian", "sl_SI", 1250},
    {11274, u"Spanish (Argentina)", "es_AR", 1252},
    {16394, u"Spanish (Bolivia)", "es_BO", 1252},
    {13322, u"Spanish (Chile)", "es_CL", 1252},
    {9226, u"Spanish (Colombia)", "es_CO", 1252},
    {5130, u"Spanish (Costa Rica)", "es_CR", 1252},
    {7178, u"Spanish (Dominican Republic)", "es_DO", 1252},
    {12298, u"Spanish (Ecuador)", "es_EC", 1252},
    {17418, u"Spanish (El Salvador)", "es_SV", 1252},
    {4106, u"Spanish (Guatemala)", "es_GT", 1252},
    {18442, u"Spanish (Honduras)", "es_HN", 1252},
    {3082, u"Spanish (International Sort)", "es_ES", 1252},
    {2058, u"Spanish (Mexico)", "es_MX", 1252},
    {19466, u"Spanish (Nicaragua)", "es_NI", 1252},
    {6154, u"Spanish (Panama)", "es_PA", 1252},
    {15370, u"Spanish (Paraguay)", "es_PY", 1252},
    {10250, u"Spanish (Peru)", "es_PE", 1252},
    {20490, u"Spanish (Puerto Rico)", "es_PR", 1252},
    {1034, u"Spanish (Traditional Sort)", "es_ES@collation=traditional", 1252},
    {14346, u"Spanish (Uruguay)", "es_UY", 1252},
    {8202, u"Spanish (Venezuela)", "es_VE", 1252},
    {1089, u"Swahili", "sw_KE", 1252},
    {1053, u"Swedish", "sv_SE", 1252},
    {2077, u"Swedish (Finland)", "sv_FI", 1252},
    {1114, u"Syriac", "syr_SY", 0},
    {1097, u"Tamil", "ta_IN", 0},
    {1092, u"Tatar", "tt_RU", 1251},
    {1098, u"Telugu", "te_IN", 0},
    {1054, u"Thai", "th_TH", 874},
    {1055, u"Turkish", "tr_TR", 1254},
    {1058, u"Ukrainian", "uk_UA", 1251},
    {1056, u"Urdu", "ur_PK", 1256},
    {2115, u"Uzbek (Cyrillic)", "uz_Cyrl_UZ", 1251},
    {1091, u"Uzbek (Latin)", "uz_Latn_UZ", 1254},
    {1066, u"Vietnamese", "vi_VN", 1258},
    // Alternate sorts.
    {0x10407, nullptr, "de_DE@collation=phonebook", 1252, u"German (Germany)", u"Phone Book (DIN)"},
    {0x20804, nullptr, "zh_CN@collation=stroke", 936, u"Chinese (PRC)", u"Stroke Count"},
    {0x30404, nullptr, "zh_Hant_TW@collation=zhuyin", 950, u"Chinese (Taiwan)", u"Bopomofo"},
};

// A linear scan that returns the first match, so an id must stand in the table only once. It knows
// exact ids: neutral and default pseudo ids have to go through zdConvertDefaultLocale first. The
// pointer stays valid for the life of the process.
const TLocaleEntry* FindLocale(uint32_t aLocale) {
  for (const TLocaleEntry& e : kLocales) {
    if (e.Locale == aLocale) return &e;
  }
  return nullptr;
}

// Holds an id from the table at all times: the start value is in it and zdSetDefaultLocale refuses
// others. The value stands alone and publishes no other data, so relaxed loads and stores are
// enough.
std::atomic<uint32_t> gDefaultLocale{1033};
// While it is 0 the thread follows later changes of the default locale. Once set it holds a table
// id and never returns to 0.
thread_local uint32_t tThreadLocale = 0;  // 0: the default locale

// Gives the name under which a locale is listed and found again by zdLocaleByName. The entry
// 0x10407 becomes "German (Germany) Phone Book (DIN)".
std::u16string LocaleListName(const TLocaleEntry& e) {
  if (e.Name != nullptr) return e.Name;
  std::u16string name = e.LanguageName;
  std::u16string sort = e.SortName;
  if (sort != u"Default") name += u" " + sort;
  return zdTrim(name);
}

// ---------------------------------------------------------------------------
// Format settings from ICU's data

std::u16string FromUChars(const UChar* aText, int32_t aLength) {
  // Takes the length from ICU's return value rather than looking for a terminator, since ICU
  // leaves the terminator out when the text exactly fills the buffer.
  return std::u16string(reinterpret_cast<const char16_t*>(aText), static_cast<size_t>(aLength));
}

// Empty means "no answer": a symbol that does not fit the buffer makes ICU report an overflow,
// which counts as a failure here. Callers then keep the setting they already have.
std::u16string NumberSymbol(const UNumberFormat* aFormat, UNumberFormatSymbol aSymbol) {
  UChar buf[32];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = unum_getSymbol(aFormat, aSymbol, buf, 32, &err);
  return U_SUCCESS(err) ? FromUChars(buf, n) : std::u16string();
}

std::u16string NumberPattern(const UNumberFormat* aFormat) {
  UChar buf[128];
  UErrorCode err = U_ZERO_ERROR;
  // The false asks for the pattern in ICU's standard characters, not localized ones;
  // CurrencyLayout searches for exactly those (#, 0, ; and the currency sign U+00A4).
  int32_t n = unum_toPattern(aFormat, false, buf, 128, &err);
  return U_SUCCESS(err) ? FromUChars(buf, n) : std::u16string();
}

// Opens a formatter only to read its pattern. The time style comes before the date style, as in
// udat_open, and UDAT_NONE leaves that half out. An empty result stands for any failure.
std::u16string DatePattern(UDateFormatStyle aTime, UDateFormatStyle aDate, const char* aIcu) {
  UErrorCode err = U_ZERO_ERROR;
  UDateFormat* f = udat_open(aTime, aDate, aIcu, nullptr, 0, nullptr, 0, &err);
  if (U_FAILURE(err) || f == nullptr) return std::u16string();
  UChar buf[128];
  int32_t n = udat_toPattern(f, false, buf, 128, &err);
  // The pattern has been copied to buf by now, so the formatter can be closed before the error
  // check, and no path leaks it.
  udat_close(f);
  return U_SUCCESS(err) ? FromUChars(buf, n) : std::u16string();
}

// aIndex counts as ICU does for the given symbol type: months and the AM/PM pair from 0, weekdays
// from 1.
std::u16string DateSymbol(const UDateFormat* aFormat, UDateFormatSymbolType aType, int32_t aIndex) {
  UChar buf[64];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = udat_getSymbols(aFormat, aType, aIndex, buf, 64, &err);
  return U_SUCCESS(err) ? FromUChars(buf, n) : std::u16string();
}

// Besides the plain space, ICU patterns put a no-break space (U+00A0) or a narrow no-break space
// (U+202F) between number and symbol.
bool IsSpaceLike(char16_t c) { return c == u' ' || c == 0x00A0 || c == 0x202F; }

// The platform's currency layout codes from an ICU currency pattern:
// positive 0 "$1", 1 "1$", 2 "$ 1", 3 "1 $"; negative 0..15.
void CurrencyLayout(std::u16string_view aPattern, uint8_t& aFormat, uint8_t& aNegFormat) {
  std::u16string_view positive = aPattern, negative;
  // ICU separates the positive from the negative pattern with a semicolon. Without one, negative
  // stays empty and the sign position is chosen by default below.
  size_t semi = aPattern.find(u';');
  if (semi != std::u16string_view::npos) {
    positive = aPattern.substr(0, semi);
    negative = aPattern.substr(semi + 1);
  }
  size_t sym = positive.find(u'\u00A4');
  size_t num = positive.find_first_of(u"#0");
  // With no symbol or no digits there is no layout to read. Both outputs stay untouched, so the
  // caller's previous values remain in force.
  if (sym == std::u16string_view::npos || num == std::u16string_view::npos) return;
  const bool before = sym < num;
  // The gap is looked for between symbol and digits only. When the symbol follows, it starts after
  // the last digit place: in "#,##0.00 ¤" the scan sees just the space before the sign.
  size_t lastNum = positive.find_last_of(u"#0");
  bool space = false;
  if (before) {
    for (size_t i = sym + 1; i < num; ++i) space = space || IsSpaceLike(positive[i]);
  } else {
    for (size_t i = lastNum + 1; i < sym; ++i) space = space || IsSpaceLike(positive[i]);
  }
  // "¤#,##0.00" has the symbol first and no gap, giving 0; "#,##0.00 ¤" gives 3.
  aFormat = static_cast<uint8_t>(before ? (space ? 2 : 0) : (space ? 3 : 1));
  // Parentheses replace the minus sign, so they are settled before any search for one.
  // "¤#,##0.00;(¤#,##0.00)" gives code 0, the same with a space after the symbol gives 14.
  if (!negative.empty() && negative.find(u'(') != std::u16string_view::npos) {
    aNegFormat = static_cast<uint8_t>(before ? (space ? 14 : 0) : (space ? 15 : 4));
    return;
  }
  // The order of sign, symbol and number; without a negative pattern the
  // sign comes first.
  int order = 0;  // 1 sign-sym-num, 2 sym-sign-num, 3 sym-num-sign, 4 sign-num-sym, 5 num-sign-sym, 6 num-sym-sign
  if (negative.empty()) {
    order = before ? 1 : 4;
  } else {
    size_t nSign = negative.find(u'-');
    size_t nSym = negative.find(u'\u00A4');
    size_t nNum = negative.find_first_of(u"#0");
    // A negative pattern that lacks a plain hyphen, the symbol or the digits can't be ordered, so
    // it is treated like a missing one.
    if (nSign == std::u16string_view::npos || nSym == std::u16string_view::npos ||
        nNum == std::u16string_view::npos) {
      order = before ? 1 : 4;
    } else if (nSign < nSym && nSym < nNum) {
      order = 1;
    } else if (nSym < nSign && nSign < nNum) {
      order = 2;
    } else if (nSym < nNum && nNum < nSign) {
      order = 3;
    } else if (nSign < nNum && nNum < nSym) {
      order = 4;
    } else if (nNum < nSign && nSign < nSym) {
      order = 5;
    } else {
      // Five of the six possible orders are tested above; what is left is number, symbol, sign.
      order = 6;
    }
  }
  // Both tables are indexed by order; entry 0 only fills the place, since order is at least 1
  // here. "#,##0.00 ¤" without a negative part has order 4 and a space, so it yields 8, the layout
  // "-1 $"; without the space it would be 5, "-1$".
  static const uint8_t kWithoutSpace[] = {0, 1, 2, 3, 5, 6, 7};
  static const uint8_t kWithSpace[] = {0, 9, 12, 11, 8, 13, 10};
  aNegFormat = space ? kWithSpace[order] : kWithoutSpace[order];
}

// An ICU date pattern in the runtime's date-format letters. Years always
// have four digits; eras and the fields the runtime lacks are left out;
// literal text stays quoted.
std::u16string DateFormatFromIcu(std::u16string_view aPattern) {
  std::u16string out;
  size_t i = 0;
  while (i < aPattern.size()) {
    char16_t c = aPattern[i];
    // Quoted text is read up to its closing quote, with a doubled quote inside standing for one
    // apostrophe. A literal that never closes runs to the end of the pattern.
    if (c == u'\'') {
      std::u16string literal;
      ++i;
      while (i < aPattern.size()) {
        if (aPattern[i] == u'\'') {
          if (i + 1 < aPattern.size() && aPattern[i + 1] == u'\'') {
            literal += u'\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        literal += aPattern[i++];
      }
      // Two quotes in a row outside a literal are ICU's way to write a single apostrophe; the loop
      // sees them as an empty literal.
      if (literal.empty()) literal = u"'";
      // The literal is written with whichever quote it does not contain: 'de' keeps its
      // apostrophes, while 'o''clock' comes out as "o'clock" in double quotes.
      const char16_t q = literal.find(u'\'') == std::u16string::npos ? u'\'' : u'"';
      out += q;
      out += literal;
      out += q;
      continue;
    }
    if ((c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z')) {
      // A run of one letter is a single field, and its length picks the form. The index has moved
      // past the run before the switch, so a dropped field can't stall the loop.
      size_t n = 0;
      while (i < aPattern.size() && aPattern[i] == c) ++i, ++n;
      switch (c) {
        case u'y': case u'Y': case u'u':
          // The run length is ignored, so "M/d/yy" becomes "M/d/yyyy".
          out += u"yyyy";
          break;
        case u'M': case u'L':
          // Four letters stand for the full month name. ICU's five-letter narrow form has no
          // counterpart and is cut to four.
          out.append(n > 4 ? 4 : n, u'M');
          break;
        case u'd':
          out.append(n > 2 ? 2 : n, u'd');
          break;
        case u'E': case u'c': case u'e':
          // ICU writes the short weekday name with one to three letters and the full one with
          // four: "EEEE, MMMM d, y" becomes "dddd, MMMM d, yyyy".
          out += n <= 3 ? u"ddd" : u"dddd";
          break;
        default:
          break;  // eras, quarters, weeks: not in the runtime's letters
      }
      continue;
    }
    out += c;
    ++i;
  }
  return zdTrim(out);
}

// The first separator between two fields of a date pattern.
char16_t DateSeparatorOf(std::u16string_view aPattern) {
  // Expects the raw ICU pattern. Punctuation before the first letter does not count, and spaces
  // and quotes are passed over: "d. M. y" gives a point. Without any separator the result is a
  // slash.
  bool seenField = false;
  for (char16_t c : aPattern) {
    const bool letter = (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
    if (letter) {
      seenField = true;
    } else if (seenField && c != u' ' && c != u'\'') {
      return c;
    }
  }
  return u'/';
}

// Takes from the ICU pattern only the hour's width, the 12 or 24 hour clock, the separator and the
// side of the AM/PM mark; the formats are then composed anew. "h:mm:ss a" gives "h:mm AMPM" and
// "h:mm:ss AMPM", "HH:mm:ss" gives "hh:mm" and "hh:mm:ss".
void FillTimeFormats(std::u16string_view aPattern, TzdFormatSettings& s) {
  size_t hour = aPattern.find_first_of(u"HhKk");
  if (hour == std::u16string_view::npos) return;
  // In ICU's letters h and K count within half a day, H and k through the whole day.
  const bool twelve = aPattern[hour] == u'h' || aPattern[hour] == u'K';
  const bool leadingZero = hour + 1 < aPattern.size() && aPattern[hour + 1] == aPattern[hour];
  size_t after = hour + (leadingZero ? 2 : 1);
  // The character right after the hour is the separator. If the minutes follow at once, the
  // previous separator is kept.
  if (after < aPattern.size() && aPattern[after] != u'm') s.TimeSeparator = aPattern[after];
  size_t ampm = aPattern.find(u'a');
  std::u16string prefix, postfix;
  if (twelve && ampm != std::u16string_view::npos) {
    if (ampm < hour) prefix = u"AMPM ";
    else postfix = u" AMPM";
  }
  const std::u16string hourFormat = leadingZero ? u"hh" : u"h";
  s.ShortTimeFormat = prefix + hourFormat + u":mm" + postfix;
  s.LongTimeFormat = prefix + hourFormat + u":mm:ss" + postfix;
}

// Starts from a copy of the engine's defaults and replaces a field only where ICU gives a usable
// answer, so a locale with partial data still gets complete settings. Called by
// zdFormatSettingsForLocale, once per locale while building succeeds.
std::unique_ptr<TzdFormatSettings> BuildFormatSettings(const char* aIcu) {
  auto s = std::make_unique<TzdFormatSettings>(zdDefaultFormatSettings());
  UErrorCode err = U_ZERO_ERROR;
  if (UNumberFormat* f = unum_open(UNUM_DECIMAL, nullptr, 0, aIcu, nullptr, &err); U_SUCCESS(err)) {
    std::u16string dec = NumberSymbol(f, UNUM_DECIMAL_SEPARATOR_SYMBOL);
    std::u16string grp = NumberSymbol(f, UNUM_GROUPING_SEPARATOR_SYMBOL);
    // The settings hold a single UTF-16 unit here, so a longer symbol, such as one with a
    // direction mark, is not taken over.
    if (dec.size() == 1) s->DecimalSeparator = dec[0];
    if (grp.size() == 1) s->ThousandSeparator = grp[0];
    unum_close(f);
  }
  // Derived, not read from ICU: where the comma is the decimal separator, a list such as "1,5;2,5"
  // needs another sign. It must follow the assignment of DecimalSeparator.
  s->ListSeparator = s->DecimalSeparator == u',' ? u';' : u',';
  // ICU functions return at once when they are handed an error code that already holds a failure,
  // so each new open needs a fresh one.
  err = U_ZERO_ERROR;
  if (UNumberFormat* f = unum_open(UNUM_CURRENCY, nullptr, 0, aIcu, nullptr, &err); U_SUCCESS(err)) {
    std::u16string symbol = NumberSymbol(f, UNUM_CURRENCY_SYMBOL);
    if (!symbol.empty()) s->CurrencyString = symbol;
    // The number of decimals comes with the locale's currency: 2 for the US dollar, 0 for the yen.
    // Values outside 0 to 18 leave the default.
    int32_t digits = unum_getAttribute(f, UNUM_MAX_FRACTION_DIGITS);
    if (digits >= 0 && digits <= 18) s->CurrencyDecimals = static_cast<uint8_t>(digits);
    CurrencyLayout(NumberPattern(f), s->CurrencyFormat, s->NegCurrFormat);
    unum_close(f);
  }
  std::u16string shortDate = DatePattern(UDAT_NONE, UDAT_SHORT, aIcu);
  if (!shortDate.empty()) {
    // Both fields read the raw ICU pattern; the conversion would already have changed quotes and
    // fields.
    s->DateSeparator = DateSeparatorOf(shortDate);
    s->ShortDateFormat = DateFormatFromIcu(shortDate);
  }
  std::u16string longDate = DatePattern(UDAT_NONE, UDAT_FULL, aIcu);
  if (!longDate.empty()) s->LongDateFormat = DateFormatFromIcu(longDate);
  std::u16string time = DatePattern(UDAT_MEDIUM, UDAT_NONE, aIcu);
  if (!time.empty()) FillTimeFormats(time, *s);
  err = U_ZERO_ERROR;
  if (UDateFormat* f = udat_open(UDAT_MEDIUM, UDAT_MEDIUM, aIcu, nullptr, 0, nullptr, 0, &err); U_SUCCESS(err)) {
    for (int m = 0; m < 12; ++m) {
      std::u16string longName = DateSymbol(f, UDAT_MONTHS, m);
      std::u16string shortName = DateSymbol(f, UDAT_SHORT_MONTHS, m);
      if (!longName.empty()) s->LongMonthNames[m] = longName;
      if (!shortName.empty()) s->ShortMonthNames[m] = shortName;
    }
    for (int d = 0; d < 7; ++d) {
      // ICU leaves entry 0 of its weekday lists unused, hence the shift by one; the settings'
      // arrays start with Sunday at 0.
      std::u16string longName = DateSymbol(f, UDAT_WEEKDAYS, d + 1);  // 1 = Sunday
      std::u16string shortName = DateSymbol(f, UDAT_SHORT_WEEKDAYS, d + 1);
      if (!longName.empty()) s->LongDayNames[d] = longName;
      if (!shortName.empty()) s->ShortDayNames[d] = shortName;
    }
    std::u16string am = DateSymbol(f, UDAT_AM_PMS, 0);
    std::u16string pm = DateSymbol(f, UDAT_AM_PMS, 1);
    if (!am.empty()) s->TimeAMString = am;
    if (!pm.empty()) s->TimePMString = pm;
    udat_close(f);
  }
  return s;
}

// ---------------------------------------------------------------------------
// Collators: one per locale and flag combination, opened on first use and
// shared; ICU collators may be used by several threads at once for
// comparisons and sort keys.

constexpr uint32_t kCollationFlags = kzdNormIgnoreCase | kzdNormIgnoreNonSpace | kzdNormIgnoreSymbols |
                                     kzdNormIgnoreKanaType | kzdNormIgnoreWidth;

// Owns its collators. The lock guards the map, not the use of a collator: CollatorFor hands out
// bare pointers that outlive its guard, so Clear may run only when no thread is comparing or
// building a key.
struct TCollatorCache {
  std::shared_mutex Lock;
  // Keyed by the locale id in the upper 32 bits and the masked flags in the lower 32.
  std::map<uint64_t, UCollator*> Collators;

  ~TCollatorCache() { Clear(); }

  void Clear() {
    std::unique_lock guard(Lock);
    for (auto& e : Collators) ucol_close(e.second);
    Collators.clear();
  }
};

TCollatorCache& Collators() {
  static TCollatorCache cache;
  return cache;
}

// Returns a new collator that the caller has to close or store, or null if even the fallback won't
// open. An id outside the table goes to the same fallback as a locale whose own collator fails.
UCollator* OpenCollator(uint32_t aLocale, uint32_t aFlags) {
  const TLocaleEntry* e = FindLocale(aLocale);
  UErrorCode err = U_ZERO_ERROR;
  UCollator* c = ucol_open(e != nullptr ? e->Icu : "", &err);
  if (U_FAILURE(err) || c == nullptr) {
    err = U_ZERO_ERROR;
    c = ucol_open("", &err);
    if (U_FAILURE(err)) return nullptr;
  }
  const bool ignoreCase = (aFlags & kzdNormIgnoreCase) != 0;
  // ICU's strengths build on each other: primary compares base letters, secondary adds accents,
  // tertiary adds case. Ignoring case therefore means stopping at secondary.
  UColAttributeValue strength = UCOL_TERTIARY;
  if (ignoreCase) strength = UCOL_SECONDARY;
  if (aFlags & kzdNormIgnoreNonSpace) {
    // Primary drops accents but also case. If case is still to count, the separate case level
    // brings it back: "e" equals "é" while "a" and "A" differ. This step must come after the one
    // for case, because it overrides its strength.
    strength = UCOL_PRIMARY;
    if (!ignoreCase) ucol_setAttribute(c, UCOL_CASE_LEVEL, UCOL_ON, &err);
  }
  ucol_setAttribute(c, UCOL_STRENGTH, strength, &err);
  // Shifted handling makes spaces and punctuation ignorable at these strengths, so "co-op"
  // compares equal to "coop".
  if (aFlags & kzdNormIgnoreSymbols) ucol_setAttribute(c, UCOL_ALTERNATE_HANDLING, UCOL_SHIFTED, &err);
  return c;
}

// Returns a shared collator that the cache owns: callers must neither close it nor change its
// attributes. Hits need only the shared lock. Null means that opening failed; this is not
// remembered, so the next call tries again.
UCollator* CollatorFor(uint32_t aLocale, uint32_t aFlags) {
  // Resolved before the key is made. Under a default pseudo id the cache would go on serving the
  // old collator after the default locale changed.
  aLocale = zdConvertDefaultLocale(aLocale);
  // Bits outside the mask would otherwise create several entries for the same comparison.
  aFlags &= kCollationFlags;
  const uint64_t key = (uint64_t(aLocale) << 32) | aFlags;
  TCollatorCache& cache = Collators();
  {
    std::shared_lock guard(cache.Lock);
    auto it = cache.Collators.find(key);
    if (it != cache.Collators.end()) return it->second;
  }
  // Opened without holding the lock, so that other threads can go on comparing meanwhile. Two
  // threads may then open the same collator; the emplace below decides which one stays.
  UCollator* c = OpenCollator(aLocale, aFlags);
  if (c == nullptr) return nullptr;
  std::unique_lock guard(cache.Lock);
  auto [it, inserted] = cache.Collators.emplace(key, c);
  if (!inserted) ucol_close(c);  // another thread was first
  return it->second;
}

uint32_t PackVersion(const UVersionInfo aVersion) {
  return (uint32_t(aVersion[0]) << 24) | (uint32_t(aVersion[1]) << 16) | (uint32_t(aVersion[2]) << 8) |
         uint32_t(aVersion[3]);
}

}  // namespace

// ---------------------------------------------------------------------------

uint32_t zdDefaultLocale() { return gDefaultLocale.load(std::memory_order_relaxed); }

// Takes the id as it is, without conversion, so a neutral id such as 9 is refused. This keeps the
// default usable as the answer of zdConvertDefaultLocale without a further check.
bool zdSetDefaultLocale(uint32_t aLocale) {
  if (FindLocale(aLocale) == nullptr) return false;
  gDefaultLocale.store(aLocale, std::memory_order_relaxed);
  return true;
}

uint32_t zdGetThreadLocale() { return tThreadLocale != 0 ? tThreadLocale : zdDefaultLocale(); }

// A neutral id is stored in its full form, 7 as 1031. A default pseudo id is stored as the default
// of this moment, so the thread no longer follows later changes. On failure the thread's locale
// stays as it was.
bool zdSetThreadLocale(uint32_t aLocale) {
  aLocale = zdConvertDefaultLocale(aLocale);
  if (FindLocale(aLocale) == nullptr) return false;
  tThreadLocale = aLocale;
  return true;
}

// Does not validate: an id it can't resolve comes back unchanged, and callers find out through
// FindLocale.
uint32_t zdConvertDefaultLocale(uint32_t aLocale) {
  if (aLocale == kzdLocaleNeutral || aLocale == kzdLocaleUserDefault || aLocale == kzdLocaleSystemDefault) {
    return zdDefaultLocale();
  }
  // A neutral id: a primary language without sublanguage and sort.
  if ((aLocale & ~uint32_t(0x3FF)) == 0 && aLocale != kzdLocaleInvariant) {
    // Sublanguage 1 is the language's default: 9 becomes 0x409 (1033, English in the United
    // States), 4 becomes 0x404 (1028, Chinese in Taiwan). The table decides whether the result
    // exists.
    const uint32_t withDefaultSublanguage = (uint32_t(1) << 10) | aLocale;
    if (FindLocale(withDefaultSublanguage) != nullptr) return withDefaultSublanguage;
  }
  return aLocale;
}

// Looks up exact ids only, so neutral and default pseudo ids give null unless converted first. The
// text is static and must not be freed.
const char* zdLocaleIcuName(uint32_t aLocale) {
  const TLocaleEntry* e = FindLocale(aLocale);
  return e != nullptr ? e->Icu : nullptr;
}

// Tries the table's own spelling first, which also finds the alternate sorts by their keyword, and
// only then lets ICU normalize the name. Returns 0, an id that no entry has, when nothing matches.
uint32_t zdLocaleFromIcuName(std::string_view aIcuName) {
  for (const TLocaleEntry& e : kLocales) {
    if (aIcuName == e.Icu) return e.Locale;
  }
  // Another spelling of the same locale: a language tag ("fr-FR") or a
  // non-canonical ICU id.
  std::string name(aIcuName);
  char canonical[ULOC_FULLNAME_CAPACITY];
  UErrorCode err = U_ZERO_ERROR;
  int32_t n = uloc_forLanguageTag(name.c_str(), canonical, sizeof canonical, nullptr, &err);
  // A result that fills the whole buffer is only a warning for ICU, not a failure, so the length
  // is checked as well. "fr-FR" passes as "fr_FR" and finds 1036; if this step fails, the name is
  // canonicalized as an ICU id.
  if (U_FAILURE(err) || n <= 0 || n >= static_cast<int32_t>(sizeof canonical)) {
    err = U_ZERO_ERROR;
    n = uloc_canonicalize(name.c_str(), canonical, sizeof canonical, &err);
    if (U_FAILURE(err) || n <= 0 || n >= static_cast<int32_t>(sizeof canonical)) return 0;
  }
  std::string_view c(canonical, static_cast<size_t>(n));
  for (const TLocaleEntry& e : kLocales) {
    if (c == e.Icu) return e.Locale;
  }
  return 0;
}

const TzdStringList& zdSystemLocales() {
  // Built on the first call, under the language's guarantee that only one thread initializes a
  // static, and constant afterwards, so it can be read without a lock.
  static const TzdStringList list = [] {
    TzdStringList l;
    l.SetSorted(true);
    for (const TLocaleEntry& e : kLocales) {
      // The object slot carries the locale id as a number, not an address. It must never be
      // dereferenced or freed; zdLocaleByName casts it back.
      l.AddObject(LocaleListName(e), reinterpret_cast<void*>(static_cast<uintptr_t>(e.Locale)));
    }
    return l;
  }();
  return list;
}

bool zdIsLocaleAvailable(uint32_t aLocale) { return FindLocale(aLocale) != nullptr; }

// The reverse of zdLocaleName, by way of the list. Returns -1 for an unknown name, which no table
// id can equal; index is used only after a successful Find.
int32_t zdLocaleByName(std::u16string_view aName) {
  const TzdStringList& list = zdSystemLocales();
  int index;
  if (!list.Find(aName, index)) return -1;
  return static_cast<int32_t>(reinterpret_cast<uintptr_t>(list.GetObject(index)));
}

std::u16string zdLocaleName(uint32_t aLocale) {
  const TLocaleEntry* e = FindLocale(aLocale);
  return e != nullptr ? LocaleListName(*e) : std::u16string(u"<Unknown>");
}

// Two results need telling apart: 0 is a known locale that has only Unicode text, aUnknown an id
// that isn't in the table.
int32_t zdLocaleCodePage(uint32_t aLocale, int32_t aUnknown) {
  const TLocaleEntry* e = FindLocale(zdConvertDefaultLocale(aLocale));
  return e != nullptr ? e->AnsiCodePage : aUnknown;
}

int32_t zdThreadLocaleCodePage() {
  // Zero works as "nothing cached yet" because zdGetThreadLocale never returns it: both the
  // thread's and the default locale are table ids.
  thread_local uint32_t cachedLocale = 0;
  thread_local int32_t cachedCodePage = -1;
  const uint32_t locale = zdGetThreadLocale();
  // Compared on each call, so a change of the thread's locale, or of the default that the thread
  // follows, refreshes the code page without any notification.
  if (locale != cachedLocale) {
    cachedCodePage = zdLocaleCodePage(locale);
    cachedLocale = locale;
  }
  return cachedCodePage;
}

// Returns a reference that callers may keep. An id outside the table gets the engine's default
// settings instead of an error.
const TzdFormatSettings& zdFormatSettingsForLocale(uint32_t aLocale) {
  // A leaf: the settings are built under it from the locale tables and the
  // collation library, whose own locks lie below the engine.
  static TzdRankedMutex lock{kzdLockRankLeaf};
  // Keyed by the converted id, so 7 and 1031 share one object. The unique_ptr keeps its address
  // fixed.
  static std::map<uint32_t, std::unique_ptr<TzdFormatSettings>> cache;
  static const TzdFormatSettings unknown = zdDefaultFormatSettings();
  // Every conversion of a value asks for the settings of the thread's locale:
  // the last answer is kept per thread. The settings, once built, stay where
  // they are until the process ends; the default pseudo ids are looked up
  // each time because the default locale they stand for can change.
  thread_local uint32_t lastLocale = 0;
  thread_local const TzdFormatSettings* lastSettings = nullptr;
  // The pointer is tested too, since lastLocale starts at 0 and a caller may pass 0 before
  // anything has been stored.
  if (lastSettings != nullptr && aLocale == lastLocale) return *lastSettings;
  const uint32_t asked = aLocale;
  aLocale = zdConvertDefaultLocale(aLocale);
  const TLocaleEntry* e = FindLocale(aLocale);
  const TzdFormatSettings* settings = &unknown;
  if (e != nullptr) {
    std::lock_guard guard(lock);
    std::unique_ptr<TzdFormatSettings>& slot = cache[aLocale];
    // Building happens under the lock, so each locale's settings are built by one thread while
    // others wait. If building throws, the slot stays empty and the next call tries again.
    if (!slot) slot = BuildFormatSettings(e->Icu);
    settings = slot.get();
  }
  // The id as asked is remembered, not the converted one, because that is what the test at the top
  // compares.
  if (asked != kzdLocaleNeutral && asked != kzdLocaleUserDefault && asked != kzdLocaleSystemDefault) {
    lastLocale = asked;
    lastSettings = settings;
  }
  return *settings;
}

// Reports the versions on which the sort order depends, so that a change of ICU's data can be
// noticed. An unknown locale leaves EffectiveId 0; if no collator opens, the version fields are
// not filled in.
void zdGetNLSVersion(uint32_t aLocale, TzdNLSVersionInfo& aInfo) {
  aInfo = TzdNLSVersionInfo();
  aInfo.EffectiveId = aLocale;
  const uint32_t locale = zdConvertDefaultLocale(aLocale);
  if (FindLocale(locale) == nullptr) {
    aInfo.EffectiveId = 0;
    return;
  }
  // Flags 0 ask for the plain collator of the locale, which is shared with comparisons that pass
  // no flags.
  UCollator* c = CollatorFor(locale, 0);
  if (c == nullptr) return;
  UVersionInfo collator, uca, icu, unicode;
  ucol_getVersion(c, collator);
  ucol_getUCAVersion(c, uca);
  u_getVersion(icu);
  u_getUnicodeVersion(unicode);
  aInfo.Size = sizeof(TzdNLSVersionInfo);
  aInfo.NLSVersion = PackVersion(collator);
  aInfo.DefinedVersion = PackVersion(uca);
  aInfo.EffectiveId = locale;
  aInfo.CustomVersion.D1 = PackVersion(icu);
  // Two version parts go into each 16-bit field: Unicode 15.1 gives 0x0F01 in D2 and 0 in D3.
  aInfo.CustomVersion.D2 = static_cast<uint16_t>((unicode[0] << 8) | unicode[1]);
  aInfo.CustomVersion.D3 = static_cast<uint16_t>((unicode[2] << 8) | unicode[3]);
  // The eight bytes of D4 hold the collator's version first and that of the collation algorithm's
  // data after it.
  for (int i = 0; i < 4; ++i) aInfo.CustomVersion.D4[i] = collator[i];
  for (int i = 0; i < 4; ++i) aInfo.CustomVersion.D4[4 + i] = uca[i];
}

// Returns -1, 0 or 1. Zero means equal under the flags, not identical text. Lengths are passed
// explicitly, so the views need no terminator and null characters inside them don't end the text.
// Without a collator the order falls back to an ordinal comparison.
int zdLocaleCompareString(uint32_t aLocale, uint32_t aFlags, std::u16string_view a, std::u16string_view b) {
  UCollator* c = CollatorFor(aLocale, aFlags);
  if (c == nullptr) return TzdStringList::CompareOrdinal(a, b);
  UCollationResult r = ucol_strcoll(c, reinterpret_cast<const UChar*>(a.data()), static_cast<int32_t>(a.size()),
                                    reinterpret_cast<const UChar*>(b.data()), static_cast<int32_t>(b.size()));
  return r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
}

// Keys compare bytewise in the order zdLocaleCompareString gives, but only against keys made with
// the same locale, flags and collator version. An empty result means that no key could be made.
std::string zdLocaleSortKey(uint32_t aLocale, uint32_t aFlags, std::u16string_view aText) {
  UCollator* c = CollatorFor(aLocale, aFlags);
  std::string key;
  if (c == nullptr) return key;
  const auto* src = reinterpret_cast<const UChar*>(aText.data());
  const auto len = static_cast<int32_t>(aText.size());
  // The first call only measures. The length includes the zero byte with which ICU ends a sort
  // key, so the returned string ends with that byte too.
  int32_t n = ucol_getSortKey(c, src, len, nullptr, 0);
  if (n <= 0) return key;
  key.resize(static_cast<size_t>(n));
  ucol_getSortKey(c, src, len, reinterpret_cast<uint8_t*>(key.data()), n);
  return key;
}

// Opens a collator outside the cache. The caller owns it, may change its attributes and must close
// it with ucol_close; zdllUtilsShutdown does not reach it.
UCollator* zdOpenLocaleCollator(uint32_t aLocale, uint32_t aFlags) {
  return OpenCollator(zdConvertDefaultLocale(aLocale), aFlags & kCollationFlags);
}

// Nothing to prepare: the locale list, the settings and the collators are created on first use.
void zdllUtilsStartup() {}

// Closes the shared collators, so no comparison or sort key may be under way. A later call would
// simply open them anew. The format settings stay, since references to them may still be held.
void zdllUtilsShutdown() { Collators().Clear(); }
