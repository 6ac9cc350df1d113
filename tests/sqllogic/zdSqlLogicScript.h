// Scripts in the line-oriented test format that SQL engines commonly share:
// records separated by blank lines, each a statement that must succeed or
// fail, or a query with its expected values. This unit only reads scripts
// and formats and compares values; running them is zdSqlLogicRunner's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace zdslt {

// The engine's own name in skipif / onlyif lines.
inline constexpr const char* kEngineName = "dorixdeze";

enum class TRecordKind { Statement, Query, HashThreshold, Halt };

// "bind <name> <integer>" before a statement or query: the value of the
// text's ":<name>" markers. The runner passes one value per marker, in
// the order of the markers, as the application's query component does.
struct TParam {
  std::string Name;
  int64_t Value = 0;
};
enum class TSortMode { NoSort, RowSort, ValueSort };

struct TRecord {
  TRecordKind Kind = TRecordKind::Statement;
  int Line = 0;  // of the command line, 1-based
  bool ExpectError = false;
  // "statement error <text>": the error message must contain the text.
  std::string ErrorText;
  std::string Sql;
  std::string Types;  // one letter per column: I, R or T
  TSortMode Sort = TSortMode::NoSort;
  std::string Label;
  // The expected values one per entry, or, when HashCount >= 0, the count
  // and the hash of "N values hashing to H".
  std::vector<std::string> Expected;
  int64_t HashCount = -1;
  std::string Hash;
  bool HasResult = false;  // a "----" line was given
  int64_t HashThreshold = 0;
  bool Skipped = false;  // skipif this engine, or onlyif another
  std::vector<TParam> Params;
};

// Reads aText; on a malformed record returns false with aError naming the
// line.
bool ParseScript(const std::string& aText, std::vector<TRecord>& aRecords, std::string& aError);

// A value as the format prints it for the column type aType: NULL,
// "(empty)" for an empty text, integers in decimal, reals with three
// decimals; control characters in texts become '@'.
struct TValue {
  bool Null = false;
  bool Integer = false;  // else Real or Text as the source gave it
  bool Real = false;
  int64_t Int = 0;
  double Float = 0;
  std::string Text;  // UTF-8
};
std::string FormatValue(const TValue& aValue, char aType);

// The names of the ":name" markers of aSql in order, one per marker (a
// name may come more than once); markers in quotes, brackets and comments
// do not count.
std::vector<std::string> ParamMarkers(const std::string& aSql);

// Sorts as the record's mode asks (rows of aColumns values, or all values).
void SortValues(std::vector<std::string>& aValues, size_t aColumns, TSortMode aSort);

// The lower-case hex MD5 of the values, each followed by a line feed.
std::string HashValues(const std::vector<std::string>& aValues);
std::string Md5Hex(const std::string& aBytes);

}  // namespace zdslt
