// The test-script format; see zdSqlLogicScript.h.
#include "tests/sqllogic/zdSqlLogicScript.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cinttypes>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace zdslt {

namespace {

// Turns the text of a test script into records and offers the helpers that print, sort and hash
// result values. ParseScript splits the text into lines and walks them with one index, which
// ParseRecord and its helpers move past what they read, so the loop goes on behind the record.
// Condition and bind lines collect in local state that is handed to the next record and then
// reset. The first malformed line ends the reading with its number in the message.
std::vector<std::string> SplitLines(const std::string& aText) {
  std::vector<std::string> lines;
  std::string line;
  std::istringstream in(aText);
  while (std::getline(in, line)) {
    // Without this a script with CR LF line ends would have no blank lines, as IsBlank knows just
    // spaces and tabs, and "----" would not match.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

std::vector<std::string> Words(const std::string& aLine) {
  std::vector<std::string> words;
  std::istringstream in(aLine);
  for (std::string word; in >> word;) words.push_back(word);
  return words;
}

bool IsBlank(const std::string& aLine) { return aLine.find_first_not_of(" \t") == std::string::npos; }

bool ParseCount(const std::string& aText, int64_t& aValue) {
  // Eighteen digits fit an int64_t whatever they are, so stoll cannot go out of range; a sign is
  // refused too.
  if (aText.empty() || aText.size() > 18 || !std::all_of(aText.begin(), aText.end(), ::isdigit)) return false;
  aValue = std::stoll(aText);
  return true;
}

// Bytes above 0x7F count as name characters so that a UTF-8 name such as "été" stays in one piece.
// The cast is needed because isalnum must not get a negative value.
bool IsNameChar(char aChar) {
  const auto c = static_cast<unsigned char>(aChar);
  return std::isalnum(c) || c == '_' || c > 0x7F;
}

bool SameName(const std::string& aLeft, const std::string& aRight) {
  // The sizes are compared first because std::equal reads as many characters on the right as the
  // left has.
  return aLeft.size() == aRight.size() &&
         std::equal(aLeft.begin(), aLeft.end(), aRight.begin(), [](char aA, char aB) {
           return std::tolower(static_cast<unsigned char>(aA)) == std::tolower(static_cast<unsigned char>(aB));
         });
}

// "bind <name> <integer>"; false with aError when malformed or bound twice.
bool ParseBind(const std::vector<std::string>& aWords, std::vector<TParam>& aParams, std::string& aError) {
  // Set in advance for the malformed cases below that return without a text of their own; cleared
  // again on success.
  aError = "expected \"bind <name> <integer>\"";
  if (aWords.size() != 3 || !std::all_of(aWords[1].begin(), aWords[1].end(), IsNameChar)) return false;
  const std::string& text = aWords[2];
  const size_t digits = text[0] == '-' ? 1 : 0;
  // A lone "-" is refused here, as are more than 19 digits, the length of the int64_t limits. A
  // 19-digit number may still be too large, which the ERANGE test below catches.
  if (text.size() == digits || text.size() - digits > 19 ||
      !std::all_of(text.begin() + static_cast<std::ptrdiff_t>(digits), text.end(),
                   [](char aChar) { return aChar >= '0' && aChar <= '9'; })) {
    return false;
  }
  // strtoll sets errno when it fails but does not reset it, so an old ERANGE would make a good
  // value look too large.
  errno = 0;
  const long long value = std::strtoll(text.c_str(), nullptr, 10);
  if (errno == ERANGE) return false;
  for (const TParam& param : aParams) {
    if (SameName(param.Name, aWords[1])) {
      aError = "parameter " + aWords[1] + " is bound twice";
      return false;
    }
  }
  aParams.push_back({aWords[1], static_cast<int64_t>(value)});
  aError.clear();
  return true;
}

// Every marker of aSql has a value and every value a marker.
bool CheckParams(const std::string& aSql, const std::vector<TParam>& aParams, std::string& aError) {
  // Names match without regard to case, and one value serves every marker of its name: ":x + :X"
  // needs a single bind line.
  const std::vector<std::string> markers = ParamMarkers(aSql);
  for (const std::string& marker : markers) {
    auto named = [&](const TParam& aParam) { return SameName(aParam.Name, marker); };
    if (std::none_of(aParams.begin(), aParams.end(), named)) {
      aError = "parameter :" + marker + " has no value";
      return false;
    }
  }
  for (const TParam& param : aParams) {
    auto naming = [&](const std::string& aMarker) { return SameName(param.Name, aMarker); };
    if (std::none_of(markers.begin(), markers.end(), naming)) {
      aError = "bound parameter " + param.Name + " is not in the text";
      return false;
    }
  }
  return true;
}

// The lines of a record's body from aLine on, up to a blank line (or, for a
// query's text, up to "----").
std::string TakeText(const std::vector<std::string>& aLines, size_t& aLine, bool aStopAtDashes) {
  // Leaves aLine on the line that ended the text, so the caller can see whether it is "----". For
  // a statement "----" is ordinary text. An empty return means that no body followed the command
  // line.
  std::string text;
  for (; aLine < aLines.size() && !IsBlank(aLines[aLine]); ++aLine) {
    if (aStopAtDashes && aLines[aLine] == "----") break;
    if (!text.empty()) text += '\n';
    text += aLines[aLine];
  }
  return text;
}

// The words go by position, as in "query IT rowsort lab": a label needs a sort mode before it.
// Without a mode the record keeps its default, NoSort.
bool ParseQueryHead(const std::vector<std::string>& aWords, TRecord& aRecord, std::string& aError) {
  if (aWords.size() < 2) {
    aError = "query without column types";
    return false;
  }
  aRecord.Types = aWords[1];
  if (aRecord.Types.find_first_not_of("IRT") != std::string::npos) {
    aError = "unknown column type in \"" + aRecord.Types + "\"";
    return false;
  }
  if (aWords.size() > 2) {
    if (aWords[2] == "nosort") {
      aRecord.Sort = TSortMode::NoSort;
    } else if (aWords[2] == "rowsort") {
      aRecord.Sort = TSortMode::RowSort;
    } else if (aWords[2] == "valuesort") {
      aRecord.Sort = TSortMode::ValueSort;
    } else {
      aError = "unknown sort mode \"" + aWords[2] + "\"";
      return false;
    }
  }
  if (aWords.size() > 3) aRecord.Label = aWords[3];
  return true;
}

// Expects aLine just behind the "----". HasResult with an empty Expected and HashCount -1 stands
// for a result without values, unlike a query that has no "----" at all.
void ParseResult(const std::vector<std::string>& aLines, size_t& aLine, TRecord& aRecord) {
  aRecord.HasResult = true;
  for (; aLine < aLines.size() && !IsBlank(aLines[aLine]); ++aLine) aRecord.Expected.push_back(aLines[aLine]);
  if (aRecord.Expected.size() != 1) return;
  const std::vector<std::string> words = Words(aRecord.Expected[0]);
  int64_t count = 0;
  // "30 values hashing to" and a 32-character word gives HashCount 30 and that word as Hash. A
  // single line of another shape stays in Expected as a plain value.
  if (words.size() == 5 && words[1] == "values" && words[2] == "hashing" && words[3] == "to" &&
      ParseCount(words[0], count) && words[4].size() == 32) {
    aRecord.HashCount = count;
    aRecord.Hash = words[4];
    aRecord.Expected.clear();
  }
}

// One record from its command line on; false with aError when malformed.
bool ParseRecord(const std::vector<std::string>& aLines, size_t& aLine, TRecord& aRecord, std::string& aError) {
  const std::vector<std::string> words = Words(aLines[aLine]);
  aRecord.Line = static_cast<int>(aLine) + 1;
  // Moves to the body before the command is examined; the error text below therefore looks back at
  // aLine - 1.
  ++aLine;
  if (words[0] == "statement") {
    if (words.size() < 2 || (words[1] != "ok" && words[1] != "error") || (words[1] == "ok" && words.size() > 2)) {
      aError = "expected \"statement ok\" or \"statement error [text]\"";
      return false;
    }
    aRecord.Kind = TRecordKind::Statement;
    aRecord.ExpectError = words[1] == "error";
    if (words.size() > 2) {
      const std::string& command = aLines[aLine - 1];
      // Taken from the raw line to keep the spacing inside the message. The 6 covers "error" and
      // one separator: in "statement error No such table" the word starts at 10, the text at 16.
      aRecord.ErrorText = command.substr(command.find("error") + 6);
    }
    aRecord.Sql = TakeText(aLines, aLine, false);
  } else if (words[0] == "query") {
    aRecord.Kind = TRecordKind::Query;
    if (!ParseQueryHead(words, aRecord, aError)) return false;
    aRecord.Sql = TakeText(aLines, aLine, true);
    // The increment steps over "----" and passes the same index on by reference, so the caller's
    // position moves past the result as well.
    if (aLine < aLines.size() && aLines[aLine] == "----") ParseResult(aLines, ++aLine, aRecord);
  } else if (words[0] == "hash-threshold") {
    aRecord.Kind = TRecordKind::HashThreshold;
    if (words.size() != 2 || !ParseCount(words[1], aRecord.HashThreshold)) {
      aError = "expected \"hash-threshold N\"";
      return false;
    }
  } else if (words[0] == "halt") {
    aRecord.Kind = TRecordKind::Halt;
  } else {
    aError = "unknown record \"" + words[0] + "\"";
    return false;
  }
  if ((aRecord.Kind == TRecordKind::Statement || aRecord.Kind == TRecordKind::Query) && aRecord.Sql.empty()) {
    aError = "record without SQL text";
    return false;
  }
  return true;
}

}  // namespace

// Appends to aRecords without clearing it; on failure the records read before the bad line stay
// there.
bool ParseScript(const std::string& aText, std::vector<TRecord>& aRecords, std::string& aError) {
  const std::vector<std::string> lines = SplitLines(aText);
  size_t line = 0;
  bool skipped = false;
  std::vector<TParam> params;
  while (line < lines.size()) {
    // The blank test comes first so that [0] is read from a line that has characters. Blank and
    // comment lines leave pending conditions and bound values in force.
    if (IsBlank(lines[line]) || lines[line][0] == '#') {
      ++line;
      continue;
    }
    std::vector<std::string> words = Words(lines[line]);
    if (words[0] == "skipif" || words[0] == "onlyif") {
      // "skipif <engine> # why" : the comment goes with the line.
      if (words.size() > 2 && words[2][0] == '#') words.resize(2);
      if (words.size() != 2) {
        aError = "line " + std::to_string(line + 1) + ": expected \"" + words[0] + " <engine>\"";
        return false;
      }
      // True for skipif with this engine and for onlyif with another one. With several condition
      // lines, one that asks for skipping is enough.
      skipped = skipped || ((words[0] == "skipif") == (words[1] == kEngineName));
      ++line;
      continue;
    }
    if (words[0] == "bind") {
      if (!ParseBind(words, params, aError)) {
        aError = "line " + std::to_string(line + 1) + ": " + aError;
        return false;
      }
      ++line;
      continue;
    }
    // ParseRecord moves line on, so the command's own position is kept for the messages.
    const size_t start = line;
    TRecord record;
    if (!ParseRecord(lines, line, record, aError)) {
      aError = "line " + std::to_string(start + 1) + ": " + aError;
      return false;
    }
    if (!params.empty() && record.Kind != TRecordKind::Statement && record.Kind != TRecordKind::Query) {
      aError = "line " + std::to_string(start + 1) + ": parameters bound to no statement or query";
      return false;
    }
    // A record without bind lines is not checked, so its text may hold a marker without a value. A
    // skipped record is parsed and checked like the others.
    if (!params.empty() && !CheckParams(record.Sql, params, aError)) {
      aError = "line " + std::to_string(start + 1) + ": " + aError;
      return false;
    }
    record.Skipped = skipped;
    record.Params = std::move(params);
    // A moved-from vector has no specified content; clearing it keeps these values from reaching
    // the next record.
    params.clear();
    skipped = false;
    aRecords.push_back(std::move(record));
  }
  // Bind lines at the end of the script have no record to go with; the message names the script's
  // last line.
  if (!params.empty()) {
    aError = "line " + std::to_string(lines.size()) + ": parameters bound to no statement or query";
    return false;
  }
  return true;
}

// One pass from left to right that jumps over quoted parts and comments whole, so a colon in them
// is not seen. Names come back as spelled, without the colon.
std::vector<std::string> ParamMarkers(const std::string& aSql) {
  std::vector<std::string> names;
  size_t i = 0;
  while (i < aSql.size()) {
    const char c = aSql[i];
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      // Ends on the closing character or at the end of an unclosed text; the increment after the
      // loop then steps past it. In 'it''s :no' the doubled quote does not end the text, so :no
      // stays hidden.
      for (++i; i < aSql.size(); ++i) {
        if (aSql[i] != close) continue;
        // A doubled quote stays inside the text.
        if (close != ']' && i + 1 < aSql.size() && aSql[i + 1] == close) {
          ++i;
          continue;
        }
        break;
      }
      ++i;
    } else if (aSql.compare(i, 2, "--") == 0) {
      i = std::min(aSql.find('\n', i), aSql.size());
    } else if (aSql.compare(i, 2, "/*") == 0) {
      const size_t end = aSql.find("*/", i + 2);
      i = end == std::string::npos ? aSql.size() : end + 2;
    } else if (c == ':' && i + 1 < aSql.size() && IsNameChar(aSql[i + 1]) &&
               (i == 0 || (!IsNameChar(aSql[i - 1]) && aSql[i - 1] != ':'))) {
      size_t end = i + 1;
      while (end < aSql.size() && IsNameChar(aSql[end])) ++end;
      names.push_back(aSql.substr(i + 1, end - i - 1));
      i = end;
    } else {
      ++i;
    }
  }
  return names;
}

// The column type picks the format and the flags tell which field holds the value, so a value may
// be converted: integer -42 prints as "-42.000" under R.
std::string FormatValue(const TValue& aValue, char aType) {
  if (aValue.Null) return "NULL";
  char buffer[64];
  switch (aType) {
    case 'I': {
      int64_t value = aValue.Int;
      // The cast cuts toward zero, so 0.667 prints as 0. A text gives its leading number, or 0 if
      // it has none.
      if (aValue.Real) value = static_cast<int64_t>(aValue.Float);
      if (!aValue.Integer && !aValue.Real) value = std::strtoll(aValue.Text.c_str(), nullptr, 10);
      std::snprintf(buffer, sizeof buffer, "%" PRId64, value);
      return buffer;
    }
    case 'R': {
      double value = aValue.Float;
      if (aValue.Integer) value = static_cast<double>(aValue.Int);
      if (!aValue.Integer && !aValue.Real) value = std::strtod(aValue.Text.c_str(), nullptr);
      std::snprintf(buffer, sizeof buffer, "%.3f", value);
      return buffer;
    }
    default: {
      std::string text = aValue.Text;
      if (aValue.Integer) text = std::to_string(aValue.Int);
      if (aValue.Real) {
        std::snprintf(buffer, sizeof buffer, "%.3f", aValue.Float);
        text = buffer;
      }
      if (text.empty()) return "(empty)";
      // Works byte by byte; the unsigned compare leaves the bytes of UTF-8 letters alone, which a
      // signed char would make negative and so less than ' '.
      for (char& c : text) {
        if (static_cast<unsigned char>(c) < ' ' || c == 0x7F) c = '@';
      }
      return text;
    }
  }
}

// aValues holds the result row after row and should be a multiple of aColumns long, as a shorter
// tail is not kept by RowSort. Values compare as text, so "10" comes before "9".
void SortValues(std::vector<std::string>& aValues, size_t aColumns, TSortMode aSort) {
  if (aSort == TSortMode::ValueSort) {
    std::sort(aValues.begin(), aValues.end());
    return;
  }
  // With zero columns the loop below would never advance.
  if (aSort != TSortMode::RowSort || aColumns == 0) return;
  std::vector<std::vector<std::string>> rows;
  for (size_t i = 0; i + aColumns <= aValues.size(); i += aColumns) {
    rows.emplace_back(aValues.begin() + static_cast<std::ptrdiff_t>(i),
                      aValues.begin() + static_cast<std::ptrdiff_t>(i + aColumns));
  }
  std::sort(rows.begin(), rows.end());
  aValues.clear();
  for (const auto& row : rows) aValues.insert(aValues.end(), row.begin(), row.end());
}

// The line feed after each value, the last included, keeps {"ab"} and {"a", "b"} apart. The order
// counts, so values have to be sorted before they are hashed.
std::string HashValues(const std::vector<std::string>& aValues) {
  std::string bytes;
  for (const std::string& value : aValues) {
    bytes += value;
    bytes += '\n';
  }
  return Md5Hex(bytes);
}

}  // namespace zdslt
