#include "engine/base/zdllUtils.h"

#include <vector>

namespace {

bool IsBlank(char16_t c) { return c <= u' '; }

// Splits the way a string list reads its text: at CR, LF or CR LF; a final
// line break does not start another line.
std::vector<std::u16string_view> SplitLines(std::u16string_view aText) {
  std::vector<std::u16string_view> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < aText.size()) {
    char16_t c = aText[i];
    if (c == u'\r' || c == u'\n') {
      lines.push_back(aText.substr(start, i - start));
      if (c == u'\r' && i + 1 < aText.size() && aText[i + 1] == u'\n') ++i;
      ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < aText.size()) lines.push_back(aText.substr(start));
  return lines;
}

void AppendUtf8(std::string& aOut, uint32_t aCp) {
  if (aCp < 0x80) {
    aOut += static_cast<char>(aCp);
  } else if (aCp < 0x800) {
    aOut += static_cast<char>(0xC0 | (aCp >> 6));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  } else if (aCp < 0x10000) {
    aOut += static_cast<char>(0xE0 | (aCp >> 12));
    aOut += static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  } else {
    aOut += static_cast<char>(0xF0 | (aCp >> 18));
    aOut += static_cast<char>(0x80 | ((aCp >> 12) & 0x3F));
    aOut += static_cast<char>(0x80 | ((aCp >> 6) & 0x3F));
    aOut += static_cast<char>(0x80 | (aCp & 0x3F));
  }
}

void AppendUtf16(std::u16string& aOut, uint32_t aCp) {
  if (aCp < 0x10000) {
    aOut += static_cast<char16_t>(aCp);
  } else {
    aCp -= 0x10000;
    aOut += static_cast<char16_t>(0xD800 + (aCp >> 10));
    aOut += static_cast<char16_t>(0xDC00 + (aCp & 0x3FF));
  }
}

}  // namespace

std::u16string zdTrim(std::u16string_view aText) {
  size_t b = 0, e = aText.size();
  while (b < e && IsBlank(aText[b])) ++b;
  while (e > b && IsBlank(aText[e - 1])) --e;
  return std::u16string(aText.substr(b, e - b));
}

std::u16string zdTrimRight(std::u16string_view aText) {
  size_t e = aText.size();
  while (e > 0 && IsBlank(aText[e - 1])) --e;
  return std::u16string(aText.substr(0, e));
}

std::u16string zdTrimLeft(std::u16string_view aText) {
  size_t b = 0;
  while (b < aText.size() && IsBlank(aText[b])) ++b;
  return std::u16string(aText.substr(b));
}

std::u16string zdTrimMessageText(std::u16string_view aText) {
  std::vector<std::u16string_view> lines = SplitLines(aText);
  while (!lines.empty() && zdTrim(lines.back()).empty()) lines.pop_back();
  if (lines.empty()) return std::u16string();
  if (lines.size() == 1) return zdTrimRight(lines.front());
  std::u16string result;
  for (std::u16string_view line : lines) {
    result += line;
    result += u"\r\n";
  }
  result += u"\r\n";
  return result;
}

void zdSplitAtFirstOf(std::u16string_view aText, std::u16string_view aChars, std::u16string& aBefore,
                      std::u16string& aAfter) {
  for (size_t i = 0; i < aText.size(); ++i) {
    char16_t c = aText[i];
    if (c <= 0xFF && aChars.find(c) != std::u16string_view::npos) {
      aBefore.assign(aText.substr(0, i));
      aAfter.assign(aText.substr(i + 1));
      return;
    }
  }
  aBefore.assign(aText);
  aAfter.clear();
}

std::string zdUtf16ToUtf8(std::u16string_view aText) {
  std::string out;
  out.reserve(aText.size());
  for (size_t i = 0; i < aText.size(); ++i) {
    uint32_t c = aText[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < aText.size() && aText[i + 1] >= 0xDC00 && aText[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (aText[i + 1] - 0xDC00);
      ++i;
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = 0xFFFD;
    }
    AppendUtf8(out, c);
  }
  return out;
}

std::u16string zdUtf8ToUtf16(std::string_view aText) {
  std::u16string out;
  out.reserve(aText.size());
  size_t i = 0;
  const size_t n = aText.size();
  while (i < n) {
    uint8_t b = static_cast<uint8_t>(aText[i]);
    uint32_t cp;
    size_t len;
    uint32_t min;
    if (b < 0x80) {
      out += static_cast<char16_t>(b);
      ++i;
      continue;
    } else if ((b & 0xE0) == 0xC0) {
      cp = b & 0x1F; len = 2; min = 0x80;
    } else if ((b & 0xF0) == 0xE0) {
      cp = b & 0x0F; len = 3; min = 0x800;
    } else if ((b & 0xF8) == 0xF0) {
      cp = b & 0x07; len = 4; min = 0x10000;
    } else {
      out += u'\xFFFD';
      ++i;
      continue;
    }
    size_t k = 1;
    for (; k < len && i + k < n; ++k) {
      uint8_t cb = static_cast<uint8_t>(aText[i + k]);
      if ((cb & 0xC0) != 0x80) break;
      cp = (cp << 6) | (cb & 0x3F);
    }
    if (k < len || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      out += u'\xFFFD';
      i += k;
      continue;
    }
    AppendUtf16(out, cp);
    i += len;
  }
  return out;
}

std::u16string zdAsciiToUtf16(std::string_view aText) {
  std::u16string out;
  out.reserve(aText.size());
  for (char c : aText) out += static_cast<char16_t>(static_cast<uint8_t>(c));
  return out;
}
