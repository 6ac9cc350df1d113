// Small operations the whole engine relies on: message-text cleaning, splitting,
// and the exact conversions between UTF-16 and UTF-8 used at the process edge.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Removes trailing lines that are blank; two or more remaining lines are
// joined each followed by CR LF plus one more CR LF; a single line loses its
// trailing blanks; no line at all gives an empty text.
std::u16string zdTrimMessageText(std::u16string_view aText);

// Splits aText at the first character that is in aChars (characters above 255
// never match). The separator is dropped. Without a match aBefore is the whole
// text and aAfter is empty.
void zdSplitAtFirstOf(std::u16string_view aText, std::u16string_view aChars, std::u16string& aBefore,
                      std::u16string& aAfter);

// Removes leading and trailing characters up to and including the space
// (blanks and control characters).
std::u16string zdTrim(std::u16string_view aText);
std::u16string zdTrimRight(std::u16string_view aText);
std::u16string zdTrimLeft(std::u16string_view aText);

// Exact UTF-16 <-> UTF-8 conversions. Lone surrogates and malformed UTF-8
// become U+FFFD; nothing fails.
std::string zdUtf16ToUtf8(std::u16string_view aText);
std::u16string zdUtf8ToUtf16(std::string_view aText);

// ASCII text (such as a source literal) as UTF-16.
std::u16string zdAsciiToUtf16(std::string_view aText);
