// Generates engine/base/zdllWideStringList_CategoryData.cpp: the character
// categories of the 55 TzdCharacterCategory values for every character of
// the Basic Multilingual Plane, taken from the character properties of the
// ICU on this machine, in the engine's category record format:
//
//   { category: 1 byte; N: 32-bit little-endian;
//     N ranges of (first, last: 32-bit little-endian code points, inclusive) }
//
// repeated to the end of the data, one record per category that has
// characters, in category order.
//
//   zdGenCharacterCategories OUTPUT.cpp       writes the data
//   zdGenCharacterCategories --check FILE.cpp exits 1 when FILE differs from
//                                             what would be written now
//
// Run by hand when the ICU version changes; the build does not run it.
#include <unicode/uchar.h>
#include <unicode/uversion.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

namespace {

// The ordinals of TzdCharacterCategory (engine/base/zdllWideStringList.h).
enum Category : int {
  // general categories
  ccLetterUppercase, ccLetterLowercase, ccLetterTitlecase, ccMarkNonSpacing, ccMarkSpacingCombining,
  ccMarkEnclosing, ccNumberDecimalDigit, ccNumberLetter, ccNumberOther, ccSeparatorSpace, ccSeparatorLine,
  ccSeparatorParagraph, ccOtherControl, ccOtherFormat, ccOtherSurrogate, ccOtherPrivate, ccOtherUnassigned,
  ccLetterModifier, ccLetterOther, ccPunctuationConnector, ccPunctuationDash, ccPunctuationOpen,
  ccPunctuationClose, ccPunctuationInitialQuote, ccPunctuationFinalQuote, ccPunctuationOther, ccSymbolMath,
  ccSymbolCurrency, ccSymbolModifier, ccSymbolOther,
  // bidirectional classes
  ccLeftToRight, ccLeftToRightEmbedding, ccLeftToRightOverride, ccRightToLeft, ccRightToLeftArabic,
  ccRightToLeftEmbedding, ccRightToLeftOverride, ccPopDirectionalFormat, ccEuropeanNumber,
  ccEuropeanNumberSeparator, ccEuropeanNumberTerminator, ccArabicNumber, ccCommonNumberSeparator,
  ccBoundaryNeutral, ccSegmentSeparator, ccWhiteSpace, ccOtherNeutrals,
  // other properties
  ccComposed, ccNonBreaking, ccSymmetric, ccHexDigit, ccQuotationMark, ccMirroring, ccSpaceOther, ccAssigned,
  kCategoryCount
};
static_assert(kCategoryCount == 55);

int GeneralCategory(UChar32 c) {
  switch (static_cast<UCharCategory>(u_charType(c))) {
    case U_UPPERCASE_LETTER: return ccLetterUppercase;
    case U_LOWERCASE_LETTER: return ccLetterLowercase;
    case U_TITLECASE_LETTER: return ccLetterTitlecase;
    case U_MODIFIER_LETTER: return ccLetterModifier;
    case U_OTHER_LETTER: return ccLetterOther;
    case U_NON_SPACING_MARK: return ccMarkNonSpacing;
    case U_COMBINING_SPACING_MARK: return ccMarkSpacingCombining;
    case U_ENCLOSING_MARK: return ccMarkEnclosing;
    case U_DECIMAL_DIGIT_NUMBER: return ccNumberDecimalDigit;
    case U_LETTER_NUMBER: return ccNumberLetter;
    case U_OTHER_NUMBER: return ccNumberOther;
    case U_SPACE_SEPARATOR: return ccSeparatorSpace;
    case U_LINE_SEPARATOR: return ccSeparatorLine;
    case U_PARAGRAPH_SEPARATOR: return ccSeparatorParagraph;
    case U_CONTROL_CHAR: return ccOtherControl;
    case U_FORMAT_CHAR: return ccOtherFormat;
    case U_SURROGATE: return ccOtherSurrogate;
    case U_PRIVATE_USE_CHAR: return ccOtherPrivate;
    case U_CONNECTOR_PUNCTUATION: return ccPunctuationConnector;
    case U_DASH_PUNCTUATION: return ccPunctuationDash;
    case U_START_PUNCTUATION: return ccPunctuationOpen;
    case U_END_PUNCTUATION: return ccPunctuationClose;
    case U_INITIAL_PUNCTUATION: return ccPunctuationInitialQuote;
    case U_FINAL_PUNCTUATION: return ccPunctuationFinalQuote;
    case U_OTHER_PUNCTUATION: return ccPunctuationOther;
    case U_MATH_SYMBOL: return ccSymbolMath;
    case U_CURRENCY_SYMBOL: return ccSymbolCurrency;
    case U_MODIFIER_SYMBOL: return ccSymbolModifier;
    case U_OTHER_SYMBOL: return ccSymbolOther;
    default: return ccOtherUnassigned;
  }
}

// -1 for the classes the engine's set has no value for (non-spacing marks,
// paragraph separators and the isolates).
int BidiClass(UChar32 c) {
  switch (u_charDirection(c)) {
    case U_LEFT_TO_RIGHT: return ccLeftToRight;
    case U_LEFT_TO_RIGHT_EMBEDDING: return ccLeftToRightEmbedding;
    case U_LEFT_TO_RIGHT_OVERRIDE: return ccLeftToRightOverride;
    case U_RIGHT_TO_LEFT: return ccRightToLeft;
    case U_RIGHT_TO_LEFT_ARABIC: return ccRightToLeftArabic;
    case U_RIGHT_TO_LEFT_EMBEDDING: return ccRightToLeftEmbedding;
    case U_RIGHT_TO_LEFT_OVERRIDE: return ccRightToLeftOverride;
    case U_POP_DIRECTIONAL_FORMAT: return ccPopDirectionalFormat;
    case U_EUROPEAN_NUMBER: return ccEuropeanNumber;
    case U_EUROPEAN_NUMBER_SEPARATOR: return ccEuropeanNumberSeparator;
    case U_EUROPEAN_NUMBER_TERMINATOR: return ccEuropeanNumberTerminator;
    case U_ARABIC_NUMBER: return ccArabicNumber;
    case U_COMMON_NUMBER_SEPARATOR: return ccCommonNumberSeparator;
    case U_BOUNDARY_NEUTRAL: return ccBoundaryNeutral;
    case U_SEGMENT_SEPARATOR: return ccSegmentSeparator;
    case U_WHITE_SPACE_NEUTRAL: return ccWhiteSpace;
    case U_OTHER_NEUTRAL: return ccOtherNeutrals;
    default: return -1;
  }
}

bool HasCategory(UChar32 c, int aCategory) {
  if (aCategory < ccLeftToRight) return GeneralCategory(c) == aCategory;
  if (aCategory <= ccOtherNeutrals) return BidiClass(c) == aCategory;
  switch (aCategory) {
    case ccComposed:
      return u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE) == U_DT_CANONICAL;
    case ccNonBreaking:
      return u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE) == U_DT_NOBREAK;
    case ccSymmetric:
      return u_hasBinaryProperty(c, UCHAR_BIDI_MIRRORED);
    case ccHexDigit:
      return u_hasBinaryProperty(c, UCHAR_HEX_DIGIT);
    case ccQuotationMark:
      return u_hasBinaryProperty(c, UCHAR_QUOTATION_MARK);
    case ccMirroring:
      return u_charMirror(c) != c;
    case ccSpaceOther:
      return u_hasBinaryProperty(c, UCHAR_WHITE_SPACE);
    case ccAssigned:
      return u_charType(c) != U_UNASSIGNED;
    default:
      return false;
  }
}

void PutWord(std::vector<uint8_t>& aData, uint32_t aValue) {
  for (int i = 0; i < 4; ++i) aData.push_back(static_cast<uint8_t>(aValue >> (8 * i)));
}

std::vector<uint8_t> BuildData() {
  std::vector<uint8_t> data;
  for (int category = 0; category < kCategoryCount; ++category) {
    std::vector<std::pair<uint32_t, uint32_t>> ranges;
    for (UChar32 c = 0; c <= 0xFFFF; ++c) {
      if (!HasCategory(c, category)) continue;
      const auto cp = static_cast<uint32_t>(c);
      if (!ranges.empty() && ranges.back().second + 1 == cp) {
        ranges.back().second = cp;
      } else {
        ranges.emplace_back(cp, cp);
      }
    }
    if (ranges.empty()) continue;
    data.push_back(static_cast<uint8_t>(category));
    PutWord(data, static_cast<uint32_t>(ranges.size()));
    for (const auto& [first, last] : ranges) {
      PutWord(data, first);
      PutWord(data, last);
    }
  }
  return data;
}

std::string Generate() {
  UVersionInfo version;
  u_getUnicodeVersion(version);
  char unicode[U_MAX_VERSION_STRING_LENGTH];
  u_versionToString(version, unicode);
  const std::vector<uint8_t> data = BuildData();
  std::ostringstream s;
  s << "// Generated by tools/zdGenCharacterCategories from the character properties\n"
       "// of ICU. Do not edit: run the generator again and check in its output.\n"
       "#include \"engine/base/zdllWideStringList_CategoryData.h\"\n\n"
       "const char kzdCharacterCategoryUnicodeVersion[] = \""
    << unicode
    << "\";\n\n"
       "const uint8_t kzdCharacterCategoryData[] = {\n";
  for (size_t i = 0; i < data.size(); ++i) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X,", data[i]);
    s << ((i % 16) == 0 ? "    " : " ") << text << ((i % 16) == 15 ? "\n" : "");
  }
  if (data.size() % 16 != 0) s << "\n";
  s << "};\n\n"
       "const size_t kzdCharacterCategoryDataSize = sizeof(kzdCharacterCategoryData);\n";
  return s.str();
}

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::strcmp(argv[1], "--check") == 0;
  if (!check && argc != 2) {
    std::fprintf(stderr, "usage: %s OUTPUT.cpp | --check FILE.cpp\n", argv[0]);
    return 2;
  }
  const char* path = check ? argv[2] : argv[1];
  const std::string text = Generate();
  if (check) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
      std::fprintf(stderr, "cannot read %s\n", path);
      return 2;
    }
    const std::string current((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (current != text) {
      std::fprintf(stderr, "%s differs from the character properties of this machine's ICU (%s); run the generator again\n",
                   path, U_ICU_VERSION);
      return 1;
    }
    std::printf("%s matches ICU %s\n", path, U_ICU_VERSION);
    return 0;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
  if (!out) {
    std::fprintf(stderr, "cannot write %s\n", path);
    return 2;
  }
  return 0;
}
