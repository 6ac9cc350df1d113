// The SQL value module: a golden table of operations on values of every kind,
// and the date and string helpers.
#include "engine/sql/core/zdsqlValue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "engine/base/zdllException.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdFmtBcd.h"

namespace {

// A value written as "kind:text":
//   n  NULL           e  Empty           b:true / b:false
//   i1 i2 i4 i8 u1 u2 u4 u8  integers     r4 r8  floats
//   cy:1.5  Currency from a decimal       cyr:15  Currency by its scaled integer
//   bcd:0.1 exact decimal                 dn:36526.5  a date by its number
//   s:text UString   o:text OleStr   a:text AnsiString (default code page)
//   blob:ABC  the bytes of the text
TzdVariant V(const std::string& aSpec) {
  // NULL and Empty have no colon, so they are matched whole before the split. Past this point a
  // spec without a colon would give find's npos, and npos + 1 wraps to 0, so kind and text would
  // both be the full string.
  if (aSpec == "n") return TzdVariant::Null();
  if (aSpec == "e") return TzdVariant();
  size_t colon = aSpec.find(':');
  // The split is at the first colon only, which lets the text hold more of them: "s:2000-01-01
  // 12:00" gives kind "s" and text "2000-01-01 12:00".
  std::string k = aSpec.substr(0, colon), t = aSpec.substr(colon + 1);
  // Widens char by char without decoding UTF-8, so specs have to stay plain ASCII for the UString,
  // OleStr and decimal kinds to get the text as written.
  std::u16string w(t.begin(), t.end());
  if (k == "b") return TzdVariant::Boolean(t == "true");
  // The cast wraps an out-of-range number silently, so a row must give a value that fits its kind:
  // -128 to 127 here.
  if (k == "i1") return TzdVariant::ShortInt(static_cast<int8_t>(std::stoi(t)));
  if (k == "i2") return TzdVariant::SmallInt(static_cast<int16_t>(std::stoi(t)));
  if (k == "i4") return TzdVariant::Integer(std::stoi(t));
  // The 64-bit parsers take the full range, so both "-9223372036854775808" and, for u8,
  // "18446744073709551615" arrive exactly.
  if (k == "i8") return TzdVariant::Int64(std::stoll(t));
  if (k == "u1") return TzdVariant::Byte(static_cast<uint8_t>(std::stoul(t)));
  if (k == "u2") return TzdVariant::Word(static_cast<uint16_t>(std::stoul(t)));
  if (k == "u4") return TzdVariant::LongWord(static_cast<uint32_t>(std::stoul(t)));
  if (k == "u8") return TzdVariant::UInt64(std::stoull(t));
  if (k == "r4") return TzdVariant::Single(std::stof(t));
  if (k == "r8") return TzdVariant::Double(std::stod(t));
  // Currency is an integer count of ten-thousandths: "cy:1.5" becomes 15000 and "cy:0.0001"
  // becomes 1. Rounding removes the binary error of the double, which truncation could turn into a
  // value one unit too low. A double has 53 bits of precision, so amounts near the Int64 limits
  // need "cyr" instead.
  if (k == "cy") return TzdVariant::Currency(std::llround(std::stod(t) * 10000));
  if (k == "cyr") return TzdVariant::Currency(std::stoll(t));
  // The separator is passed explicitly, so the specs read the same whatever decimal separator the
  // process uses.
  if (k == "bcd") return TzdVariant::FmtBcd(zdStrToBcdWithSeparator(w, u'.'));
  if (k == "dn") return TzdVariant::Date(std::stod(t));
  if (k == "s") return TzdVariant::UString(w);
  if (k == "o") return TzdVariant::OleStr(w);
  if (k == "a") return TzdVariant::AnsiString(t, 0);
  if (k == "blob") return TzdVariant::ByteArray(std::vector<uint8_t>(t.begin(), t.end()));
  // An unknown kind marks the test as failed but does not stop it, so an Empty value is still
  // returned. A malformed number takes another way out: the std::sto functions throw.
  ADD_FAILURE() << "bad value spec " << aSpec;
  return TzdVariant();
}

// The expected value decides how the two are compared. A decimal has to meet a decimal, so a
// Double 0.3 does not pass for "bcd:0.3", and the two are then compared by numeric value through
// zdBcdCompare. Other kinds use the variant's own equality.
bool SameValue(const TzdVariant& aActual, const TzdVariant& aExpected) {
  if (aExpected.IsFmtBcd())
    return aActual.IsFmtBcd() && zdBcdCompare(aActual.GetBcd(), aExpected.GetBcd()) == 0;
  return aActual == aExpected;
}

// Builds the text for failure messages in the same "kind:text" shape as the specs, though with the
// variant's own type names. A byte array is shown by its kind alone.
std::string Show(const TzdVariant& v) {
  std::string kind = zdUtf16ToUtf8(TzdVariant::TypeName(v.GetType()));
  if (v.GetType() == TzdVarType::ByteArray) return kind;
  // A value that cannot be turned into text falls back to its kind. Otherwise the conversion's
  // exception would replace the mismatch that is being reported.
  try {
    return kind + ":" + zdUtf16ToUtf8(zdSqlValueToText(v));
  } catch (...) {
    return kind;
  }
}

// One row is one complete case: V parses the operands and, for a value result, the expectation
// too. Right is "" for "neg" and is not parsed there.
struct TGolden {
  const char* Left;
  const char* Op;  // + - * / neg || bcat cmp hash
  const char* Right;
  // A value spec; "ovf" / "div0" for the arithmetic outcome; "err:text" for
  // an exception whose message contains text; for cmp "<", "=", ">" or "?"
  // (unordered); for hash "same" or "differ".
  const char* Expected;
};

// Rows fix the result's kind as well as its number. Integers combine to Int64, Currency with an
// integer stays Currency, and Currency by Currency division gives a Double. Numeric text counts as
// Int64 if it is written as an integer, otherwise as Double. Currency rounds halves to the even
// neighbour: 5 * 5000 / 10000 = 2.5 gives 2, 15 * 5000 / 10000 = 7.5 gives 8, and 25 * 5000 /
// 10000 = 12.5 gives 12.
const TGolden kGolden[] = {
    // ---- addition: kinds ---------------------------------------------------
    {"i4:1", "+", "i4:2", "i8:3"},
    {"i2:1", "+", "i1:2", "i8:3"},
    {"u1:200", "+", "u1:100", "i8:300"},
    {"u2:65535", "+", "u2:1", "i8:65536"},
    {"u4:4294967295", "+", "i4:1", "i8:4294967296"},
    {"i8:-5", "+", "u4:5", "i8:0"},
    {"i4:1", "+", "r8:0.5", "r8:1.5"},
    {"r8:0.5", "+", "i2:1", "r8:1.5"},
    {"r4:0.5", "+", "r4:0.25", "r8:0.75"},
    {"r4:0.5", "+", "i4:1", "r8:1.5"},
    {"r4:0.5", "+", "r8:0.25", "r8:0.75"},
    {"cy:1.5", "+", "i4:1", "cy:2.5"},
    {"i4:1", "+", "cy:1.5", "cy:2.5"},
    {"u1:1", "+", "cy:0.0001", "cyr:10001"},
    {"cy:1.5", "+", "cy:0.25", "cy:1.75"},
    {"cy:1.5", "+", "r8:0.25", "r8:1.75"},
    {"r4:0.5", "+", "cy:1", "r8:1.5"},
    {"bcd:0.1", "+", "bcd:0.2", "bcd:0.3"},
    {"bcd:0.1", "+", "i4:1", "bcd:1.1"},
    {"i8:9223372036854775807", "+", "bcd:1", "bcd:9223372036854775808"},
    {"bcd:0.1", "+", "cy:0.0001", "bcd:0.1001"},
    {"bcd:0.5", "+", "r8:0.25", "r8:0.75"},
    {"bcd:-0.5", "+", "bcd:0.5", "bcd:0"},
    {"bcd:99999999999999999999999999999999", "+", "bcd:1", "bcd:100000000000000000000000000000000"},
    {"dn:36526", "+", "i4:1", "dn:36527"},
    {"dn:36526", "+", "r8:0.5", "dn:36526.5"},
    {"i4:1", "+", "dn:36526", "dn:36527"},
    {"b:true", "+", "i4:1", "i8:2"},
    {"b:false", "+", "i4:1", "i8:1"},
    // ---- addition: strings ----------------------------------------------------
    {"s:a", "+", "s:b", "s:ab"},
    {"o:a", "+", "s:b", "s:ab"},
    {"a:a", "+", "o:b", "s:ab"},
    {"s:", "+", "s:", "s:"},
    {"s:1.5", "+", "i4:1", "r8:2.5"},
    {"s:2", "+", "i4:1", "i8:3"},
    {"i4:1", "+", "s: 7 ", "i8:8"},
    {"s:-2", "+", "i4:1", "i8:-1"},
    {"s:1e3", "+", "i4:1", "r8:1001"},
    {"s:1,5", "+", "i4:1", "err:Could not convert '1,5' to a number"},
    {"s:abc", "+", "i4:1", "err:Could not convert 'abc' to a number"},
    {"s:", "+", "i4:1", "err:Could not convert '' to a number"},
    {"s:1.5", "+", "cy:1", "r8:2.5"},
    {"s:2000-01-01", "+", "dn:1", "dn:36527"},
    {"s:2000-13-01", "+", "dn:1", "err:Could not convert '2000-13-01' to a date"},
    {"blob:AB", "+", "i4:1", "err:Incompatible types"},
    // ---- addition: NULL, Empty, overflow ---------------------------------------
    {"s:a", "+", "n", "n"},
    {"n", "+", "i4:1", "n"},
    {"i4:1", "+", "n", "n"},
    {"n", "+", "n", "n"},
    {"n", "+", "blob:A", "n"},
    {"e", "+", "i4:1", "err:Operand is empty."},
    {"i8:9223372036854775807", "+", "i4:1", "ovf"},
    {"i8:-9223372036854775808", "+", "i4:-1", "ovf"},
    {"i8:9223372036854775807", "+", "i4:-1", "i8:9223372036854775806"},
    {"u8:18446744073709551615", "+", "i4:0", "ovf"},
    {"u8:9223372036854775807", "+", "i4:0", "i8:9223372036854775807"},
    {"cyr:9223372036854775807", "+", "cyr:1", "ovf"},
    {"cyr:-9223372036854775808", "+", "i4:-1", "ovf"},
    {"cyr:9223372036854775807", "+", "i8:1", "ovf"},
    // ---- subtraction -----------------------------------------------------------
    {"i4:5", "-", "i4:7", "i8:-2"},
    {"u1:0", "-", "u1:1", "i8:-1"},
    {"i8:-9223372036854775808", "-", "i4:1", "ovf"},
    {"i8:0", "-", "i8:-9223372036854775808", "ovf"},
    {"i8:-1", "-", "i8:-9223372036854775808", "i8:9223372036854775807"},
    {"cy:1", "-", "cy:0.0001", "cy:0.9999"},
    {"cy:1", "-", "i4:2", "cy:-1"},
    {"i4:1", "-", "cy:0.5", "cy:0.5"},
    {"bcd:0.3", "-", "bcd:0.1", "bcd:0.2"},
    {"bcd:0.1", "-", "bcd:0.3", "bcd:-0.2"},
    {"bcd:1", "-", "i4:3", "bcd:-2"},
    {"dn:36527", "-", "dn:36526", "r8:1"},
    {"dn:36527", "-", "i4:1", "dn:36526"},
    {"dn:36527", "-", "r8:0.25", "dn:36526.75"},
    {"i4:1", "-", "dn:0.5", "r8:0.5"},
    {"s:a", "-", "s:b", "err:Could not convert 'a' to a number"},
    {"s:10", "-", "s:4", "i8:6"},
    {"s:10", "-", "i4:4", "i8:6"},
    {"r8:0.3", "-", "r8:0.1", "r8:0.19999999999999998"},
    {"r4:1.5", "-", "i4:1", "r8:0.5"},
    {"n", "-", "i4:1", "n"},
    {"i4:1", "-", "n", "n"},
    // ---- multiplication --------------------------------------------------------
    {"i4:6", "*", "i4:7", "i8:42"},
    {"i2:-6", "*", "u1:7", "i8:-42"},
    {"i8:4611686018427387904", "*", "i4:2", "ovf"},
    {"i8:-4611686018427387904", "*", "i4:2", "i8:-9223372036854775808"},
    {"i8:-9223372036854775808", "*", "i4:-1", "ovf"},
    {"i8:3037000500", "*", "i8:3037000500", "ovf"},
    {"cy:1.5", "*", "i4:3", "cy:4.5"},
    {"i4:3", "*", "cy:1.5", "cy:4.5"},
    {"cy:1.5", "*", "cy:1.5", "cy:2.25"},
    {"cyr:5", "*", "cyr:5000", "cyr:2"},
    {"cyr:15", "*", "cyr:5000", "cyr:8"},
    {"cyr:-5", "*", "cyr:5000", "cyr:-2"},
    {"cyr:-15", "*", "cyr:5000", "cyr:-8"},
    {"cyr:25", "*", "cyr:5000", "cyr:12"},
    {"cyr:9223372036854775807", "*", "i4:2", "ovf"},
    {"cy:922337203685477", "*", "cy:10", "ovf"},
    {"cy:2", "*", "r8:0.5", "r8:1"},
    {"bcd:0.1", "*", "bcd:0.2", "bcd:0.02"},
    {"bcd:1.5", "*", "i4:2", "bcd:3"},
    {"bcd:1.5", "*", "cy:2", "bcd:3"},
    {"bcd:-1.5", "*", "bcd:1.5", "bcd:-2.25"},
    {"bcd:0.5", "*", "r8:0.5", "r8:0.25"},
    {"r4:1.5", "*", "r4:2", "r8:3"},
    {"r8:1.5", "*", "i4:-2", "r8:-3"},
    {"s:3", "*", "i4:2", "i8:6"},
    {"s:1.5", "*", "s:2", "r8:3"},
    {"b:true", "*", "i4:5", "i8:5"},
    {"dn:2", "*", "i4:2", "r8:4"},
    {"n", "*", "i4:2", "n"},
    {"i4:2", "*", "n", "n"},
    {"blob:A", "*", "i4:2", "err:Incompatible types"},
    {"s:x", "*", "i4:2", "err:Could not convert 'x' to a number"},
    // ---- division --------------------------------------------------------------
    {"i4:7", "/", "i4:2", "i8:3"},
    {"i4:-7", "/", "i4:2", "i8:-3"},
    {"i4:7", "/", "i4:-2", "i8:-3"},
    {"i4:-7", "/", "i4:-2", "i8:3"},
    {"u1:255", "/", "i1:-1", "i8:-255"},
    {"r8:7", "/", "i4:2", "r8:3.5"},
    {"i4:7", "/", "r8:2", "r8:3.5"},
    {"r4:7", "/", "r4:2", "r8:3.5"},
    {"i4:5", "/", "i4:0", "div0"},
    {"i4:5", "/", "r8:0", "div0"},
    {"i4:5", "/", "r8:-0", "div0"},
    {"i4:5", "/", "cy:0", "div0"},
    {"i4:5", "/", "bcd:0", "div0"},
    {"cy:5", "/", "i2:0", "div0"},
    {"i4:5", "/", "s:0", "div0"},
    {"i4:0", "/", "i4:5", "i8:0"},
    {"i8:-9223372036854775808", "/", "i4:-1", "ovf"},
    {"i8:-9223372036854775808", "/", "i4:1", "i8:-9223372036854775808"},
    {"cy:1", "/", "cy:4", "r8:0.25"},
    {"cy:1", "/", "i4:3", "cyr:3333"},
    {"cy:2", "/", "i4:3", "cyr:6667"},
    {"cyr:5", "/", "i4:2", "cyr:2"},
    {"cyr:15", "/", "i4:2", "cyr:8"},
    {"cyr:-15", "/", "i4:2", "cyr:-8"},
    {"i4:1", "/", "cy:4", "cy:0.25"},
    {"i4:1", "/", "cy:3", "cyr:3333"},
    {"cy:1", "/", "r8:4", "r8:0.25"},
    {"bcd:1", "/", "bcd:4", "r8:0.25"},
    {"bcd:1", "/", "i4:4", "r8:0.25"},
    {"i4:1", "/", "bcd:4", "r8:0.25"},
    {"s:9", "/", "s:3", "i8:3"},
    {"s:9.0", "/", "i4:2", "r8:4.5"},
    {"n", "/", "i4:0", "n"},
    {"i4:1", "/", "n", "n"},
    {"dn:1", "/", "i4:2", "r8:0.5"},
    {"b:true", "/", "i4:1", "i8:1"},
    {"b:true", "/", "b:false", "div0"},
    // ---- negation --------------------------------------------------------------
    {"i4:5", "neg", "", "i8:-5"},
    {"i1:-128", "neg", "", "i8:128"},
    {"u4:4294967295", "neg", "", "i8:-4294967295"},
    {"i8:9223372036854775807", "neg", "", "i8:-9223372036854775807"},
    {"i8:-9223372036854775808", "neg", "", "ovf"},
    {"u8:18446744073709551615", "neg", "", "ovf"},
    {"r8:1.5", "neg", "", "r8:-1.5"},
    {"r4:1.5", "neg", "", "r4:-1.5"},
    {"cy:1.5", "neg", "", "cy:-1.5"},
    {"cyr:-9223372036854775808", "neg", "", "ovf"},
    {"bcd:1.5", "neg", "", "bcd:-1.5"},
    {"bcd:-0.25", "neg", "", "bcd:0.25"},
    {"dn:2", "neg", "", "dn:-2"},
    {"n", "neg", "", "n"},
    {"s:3", "neg", "", "i8:-3"},
    {"s:x", "neg", "", "err:Could not convert 'x' to a number"},
    // ---- concatenation ---------------------------------------------------------
    {"s:a", "||", "s:b", "s:ab"},
    {"s:a", "||", "i4:1", "s:a1"},
    {"i4:1", "||", "r8:1.5", "s:11.5"},
    {"cy:1.5", "||", "s:x", "s:1.5x"},
    {"bcd:-0.25", "||", "s:x", "s:-0.25x"},
    {"a:x", "||", "o:y", "s:xy"},
    {"s:x", "||", "a:y", "s:xy"},
    {"s:", "||", "s:", "s:"},
    {"n", "||", "s:a", "n"},
    {"s:a", "||", "n", "n"},
    {"blob:AB", "bcat", "blob:C", "blob:ABC"},
    {"blob:AB", "bcat", "s:C", "blob:ABC"},
    {"s:A", "bcat", "blob:BC", "blob:ABC"},
    {"blob:", "bcat", "blob:", "blob:"},
    {"n", "bcat", "blob:A", "n"},
    // ---- generic order ---------------------------------------------------------
    {"i4:1", "cmp", "r8:1", "="},
    {"i4:1", "cmp", "r8:1.5", "<"},
    {"i4:2", "cmp", "r4:1.5", ">"},
    {"u4:4294967295", "cmp", "i4:-1", ">"},
    {"i1:-1", "cmp", "u1:255", "<"},
    {"u8:18446744073709551615", "cmp", "i8:-1", ">"},
    {"u8:18446744073709551615", "cmp", "i8:9223372036854775807", ">"},
    {"i8:9007199254740993", "cmp", "r8:9007199254740992", ">"},
    {"i2:-3", "cmp", "i8:-3", "="},
    {"cy:1", "cmp", "i4:1", "="},
    {"cy:1.5", "cmp", "i4:1", ">"},
    {"cy:1.5", "cmp", "r8:1.5", "="},
    {"cy:1.5", "cmp", "cy:1.5001", "<"},
    {"bcd:1.5", "cmp", "cy:1.5", "="},
    {"bcd:1", "cmp", "i4:1", "="},
    {"bcd:9223372036854775808", "cmp", "i8:9223372036854775807", ">"},
    {"bcd:0.1", "cmp", "r8:0.1", "="},
    {"bcd:-2", "cmp", "bcd:1", "<"},
    {"dn:36526", "cmp", "dn:36526.5", "<"},
    {"dn:36526", "cmp", "i4:36526", "="},
    {"dn:36526", "cmp", "s:2000-01-01", "="},
    {"s:2000-01-01 12:00", "cmp", "dn:36526.5", "="},
    {"s:2000-01-01 12:00:00.000", "cmp", "dn:36526.5", "="},
    {"s:1899-12-30", "cmp", "dn:0", "="},
    {"s:12:00", "cmp", "dn:0.5", "="},
    {"s:1899-12-29 06:00", "cmp", "dn:-1.25", "="},
    {"s:x", "cmp", "dn:1", "err:Could not convert 'x' to a date"},
    {"s:01/02/2000", "cmp", "dn:1", "err:Could not convert '01/02/2000' to a date"},
    {"s:B", "cmp", "s:a", "<"},
    {"s:", "cmp", "s:a", "<"},
    {"s:a", "cmp", "s:ab", "<"},
    {"s:ab", "cmp", "s:a", ">"},
    {"s:abc", "cmp", "s:abc", "="},
    {"s:abc ", "cmp", "s:abc", ">"},
    {"a:abc", "cmp", "s:abc", "="},
    {"o:abc", "cmp", "s:abc", "="},
    {"a:B", "cmp", "o:a", "<"},
    {"s:10", "cmp", "i4:9", ">"},
    {"i4:9", "cmp", "s:10", "<"},
    {"s:1.0", "cmp", "i4:1", "="},
    {"s:abc", "cmp", "i4:1", "err:Could not convert 'abc' to a number"},
    {"n", "cmp", "n", "?"},
    {"n", "cmp", "i4:1", "?"},
    {"s:a", "cmp", "n", "?"},
    {"e", "cmp", "i4:1", "?"},
    {"b:false", "cmp", "b:true", "<"},
    {"b:true", "cmp", "b:true", "="},
    {"b:true", "cmp", "i4:1", "="},
    {"blob:ABC", "cmp", "s:ABC", "="},
    {"blob:ABC", "cmp", "blob:ABD", "<"},
    {"blob:AB", "cmp", "blob:ABC", "<"},
    {"blob:", "cmp", "blob:A", "<"},
    {"blob:A", "cmp", "i4:1", "err:Incompatible types"},
    {"r8:-0", "cmp", "r8:0", "="},
    {"r8:1", "cmp", "r8:1.00000000005", "<"},
    // ---- hash ------------------------------------------------------------------
    {"i4:1", "hash", "r8:1", "same"},
    {"i4:1", "hash", "i8:1", "same"},
    {"i4:1", "hash", "u1:1", "same"},
    {"i4:1", "hash", "cy:1", "same"},
    {"i4:1", "hash", "bcd:1", "same"},
    {"i4:-7", "hash", "bcd:-7", "same"},
    {"r8:1.5", "hash", "cy:1.5", "same"},
    {"r8:1.5", "hash", "bcd:1.5", "same"},
    {"r8:1.5", "hash", "r4:1.5", "same"},
    {"r8:-0", "hash", "r8:0", "same"},
    {"r8:-0", "hash", "i4:0", "same"},
    {"dn:1", "hash", "i4:1", "same"},
    {"s:abc", "hash", "o:abc", "same"},
    {"s:abc", "hash", "a:abc", "same"},
    {"s:abc", "hash", "s:abd", "differ"},
    {"s:abc", "hash", "s:ABC", "differ"},
    {"i4:1", "hash", "i4:2", "differ"},
    {"r8:1.5", "hash", "r8:2.5", "differ"},
    {"n", "hash", "e", "same"},
};

TEST(SqlValue, GoldenTable) {
  // Counts rows from 0 in table order, so "#0" in a failure trace is the first row of kGolden.
  // Inserting a row shifts the numbers after it.
  int index = 0;
  for (const TGolden& g : kGolden) {
    // The trace is attached to each failure raised in this iteration, including those after a
    // continue was not taken, so the checks below need not repeat the operands.
    SCOPED_TRACE(testing::Message() << "#" << index++ << ": " << g.Left << " " << g.Op << " " << g.Right);
    std::string op = g.Op, expected = g.Expected;
    // The operands are parsed outside the try block, so an exception from a malformed spec cannot
    // be mistaken for the one an "err:" row waits for.
    TzdVariant left = V(g.Left);
    // For "neg" the Right text is "", which V would report as a bad spec, so an Empty value fills
    // the place.
    TzdVariant right = op == "neg" ? TzdVariant() : V(g.Right);
    try {
      if (op == "cmp") {
        // An order that throws, such as text against a date it cannot be read as, goes straight to
        // the catch block, where the "err:" text is matched.
        int c = zdSqlValueOrder(left, right);
        // kzdSqlUnordered is an int like the other results, so it has to be tested before the sign
        // is looked at.
        const char* shown = c == kzdSqlUnordered ? "?" : c < 0 ? "<" : c > 0 ? ">" : "=";
        // An "err:" row that returns normally fails here, because its expected text equals none of
        // the four signs.
        EXPECT_EQ(expected, shown);
        // The order is antisymmetric.
        int back = zdSqlValueOrder(right, left);
        // Swapping the operands must give exactly the negated number, not just the opposite sign.
        // An unordered pair is the exception: it stays unordered both ways.
        EXPECT_EQ(c == kzdSqlUnordered ? kzdSqlUnordered : -c, back);
        continue;
      }
      if (op == "hash") {
        // Values that compare equal across kinds need equal hashes, or a hashed lookup would miss
        // them: Integer 1, Double 1, Currency 1 and decimal 1 all have to meet.
        bool same = zdSqlValueHash(left) == zdSqlValueHash(right);
        // Any expected text other than "same" counts as "differ". A "differ" row fails if the two
        // hashes happen to collide, so it pins these particular pairs and is no general promise of
        // the hash.
        EXPECT_EQ(expected == "same", same);
        // Values that hash as equal numbers or texts also compare equal.
        if (expected == "same" && !left.IsNull() && !left.IsEmpty()) {
          // NULL and Empty are left out by the condition above: they hash alike, yet the order
          // calls pairs with either of them unordered.
          EXPECT_TRUE(zdSqlValueEquals(left, right));
        }
        continue;
      }
      TzdVariant result;
      // The two concatenations return their value directly and report no outcome, so the preset Ok
      // is what the final check sees for them.
      TzdSqlArithResult outcome = kzdSqlArithOk;
      if (op == "+") outcome = zdSqlValueAdd(left, right, result);
      else if (op == "-") outcome = zdSqlValueSubtract(left, right, result);
      else if (op == "*") outcome = zdSqlValueMultiply(left, right, result);
      else if (op == "/") outcome = zdSqlValueDivide(left, right, result);
      else if (op == "neg") outcome = zdSqlValueNegate(left, result);
      else if (op == "||") result = zdSqlValueConcat(left, right);
      else if (op == "bcat") result = zdSqlValueConcatBytes(left, right);
      else ADD_FAILURE() << "bad op";
      // For a failed calculation just the outcome counts; what the operation left in the result is
      // not examined.
      if (expected == "ovf") {
        EXPECT_EQ(kzdSqlArithOverflow, outcome);
      } else if (expected == "div0") {
        // A zero divisor of any numeric kind ends here, negative float zero and the text "0"
        // included. NULL takes precedence over it: NULL / 0 is expected to be NULL, not a division
        // by zero.
        EXPECT_EQ(kzdSqlArithDivByZero, outcome);
      } else if (expected.rfind("err:", 0) == 0) {
        // Reaching this point means the operation returned, while an "err:" row can pass only
        // through the catch block below.
        ADD_FAILURE() << "no exception, got " << Show(result);
      } else {
        // The outcome is checked before the value, so a row that unexpectedly overflows shows both
        // the wrong outcome and whatever value came with it.
        EXPECT_EQ(kzdSqlArithOk, outcome);
        TzdVariant want = V(expected);
        EXPECT_TRUE(SameValue(result, want)) << "got " << Show(result) << ", want " << Show(want);
      }
    } catch (const EzdBaseException& e) {
      // Dropping the four characters of "err:" leaves the text to look for. It may stand anywhere
      // in the message, so a row need not repeat the whole wording. An exception in a row without
      // "err:" is a failure.
      std::string message = zdUtf16ToUtf8(e.Message());
      if (expected.rfind("err:", 0) == 0)
        EXPECT_NE(std::string::npos, message.find(expected.substr(4))) << message;
      else
        ADD_FAILURE() << "unexpected exception: " << message;
    }
  }
}

// Every pair of integer kinds (Boolean included) combines into Int64.
TEST(SqlValue, IntegerKindsCombineIntoInt64) {
  // Every kind holds the same 6, so one set of expected results (12, 0, 36 and 1) serves all 64
  // ordered pairs of the eight kinds.
  const TzdVariant kinds[] = {TzdVariant::ShortInt(6),  TzdVariant::SmallInt(6), TzdVariant::Integer(6),
                              TzdVariant::Int64(6),     TzdVariant::Byte(6),     TzdVariant::Word(6),
                              TzdVariant::LongWord(6),  TzdVariant::UInt64(6)};
  for (const TzdVariant& a : kinds) {
    for (const TzdVariant& b : kinds) {
      TzdVariant r;
      // The outcome is asserted before the result is read. The same variable is reused, so after
      // an unnoticed failure the next line could be looking at the previous operation's value.
      ASSERT_EQ(kzdSqlArithOk, zdSqlValueAdd(a, b, r));
      EXPECT_EQ(TzdVariant::Int64(12), r);
      ASSERT_EQ(kzdSqlArithOk, zdSqlValueSubtract(a, b, r));
      EXPECT_EQ(TzdVariant::Int64(0), r);
      ASSERT_EQ(kzdSqlArithOk, zdSqlValueMultiply(a, b, r));
      EXPECT_EQ(TzdVariant::Int64(36), r);
      ASSERT_EQ(kzdSqlArithOk, zdSqlValueDivide(a, b, r));
      EXPECT_EQ(TzdVariant::Int64(1), r);
      // Equal order and equal hash are checked together: a pair that orders as 0 must also share
      // its hash.
      EXPECT_EQ(0, zdSqlValueOrder(a, b));
      EXPECT_EQ(zdSqlValueHash(a), zdSqlValueHash(b));
    }
  }
}

TEST(SqlValue, KindCodes) {
  EXPECT_EQ(kzdVtEmpty, zdSqlVarType(TzdVariant()));
  EXPECT_EQ(kzdVtNull, zdSqlVarType(TzdVariant::Null()));
  EXPECT_EQ(kzdVtI8, zdSqlVarType(TzdVariant::Int64(1)));
  // The three string kinds keep separate codes, although values with the same text compare and
  // hash as equal across them in the golden table.
  EXPECT_EQ(kzdVtBStr, zdSqlVarType(TzdVariant::OleStr(u"x")));
  EXPECT_EQ(kzdVtUString, zdSqlVarType(TzdVariant::UString(u"x")));
  EXPECT_EQ(kzdVtAnsiString, zdSqlVarType(TzdVariant::AnsiString("x")));
  EXPECT_EQ(kzdVtBlob, zdSqlVarType(TzdVariant::ByteArray({1})));
  EXPECT_EQ(kzdVtDecimal, zdSqlVarType(V("bcd:1.5")));
}

// A negated zero stays a float zero; numbers read from text ignore the
// process's decimal separator.
TEST(SqlValue, Conversions) {
  TzdVariant r;
  // An ordinary comparison cannot see the sign of a zero, as -0.0 == 0.0 is true, so the sign bit
  // is examined. A negation computed as 0 - x would give +0.0 and fail here.
  ASSERT_EQ(kzdSqlArithOk, zdSqlValueNegate(TzdVariant::Double(0), r));
  EXPECT_TRUE(std::signbit(r.GetFloat()));
  EXPECT_EQ(u"1.5", zdSqlValueToText(TzdVariant::Double(1.5)));
  // The scaled integer -1 is -1 / 10000, so the text needs its leading zero and all four decimals.
  // In the next check 120000 / 10000 is a whole 12 and shows no decimals.
  EXPECT_EQ(u"-0.0001", zdSqlValueToText(TzdVariant::Currency(-1)));
  EXPECT_EQ(u"12", zdSqlValueToText(TzdVariant::Currency(120000)));
  int64_t i = 0;
  // Converting a float that does not fit into an Int64 is undefined in C++, so the helper has to
  // refuse such input rather than cast it.
  EXPECT_FALSE(zdSqlTryFloatToInt64(std::nan(""), i));
  EXPECT_FALSE(zdSqlTryFloatToInt64(INFINITY, i));
  // The range is uneven: 2^63 is one more than the largest Int64 and is refused, while -2^63 is
  // exactly the smallest one and is accepted.
  EXPECT_FALSE(zdSqlTryFloatToInt64(9223372036854775808.0, i));
  EXPECT_TRUE(zdSqlTryFloatToInt64(-9223372036854775808.0, i));
  EXPECT_EQ(INT64_MIN, i);
  // The fraction is cut towards zero, so -2.9 gives -2; rounding or flooring would give -3.
  EXPECT_TRUE(zdSqlTryFloatToInt64(-2.9, i));
  EXPECT_EQ(-2, i);
}

TEST(SqlValue, AddTimeParts) {
  double d2000;
  ASSERT_TRUE(zdSqlTryEncodeDate(2000, 1, 1, d2000));
  // Days are counted from 1899-12-30 as day 0, which puts 2000-01-01 at 36526.
  EXPECT_EQ(36526, d2000);
  // The time of day is a fraction of 24 hours, so 23:30 is 23.5 / 24 added to the day number.
  const double at2330 = d2000 + 23.5 / 24;
  // Results are compared in whole milliseconds because the fractions of a day are not exact in
  // binary. 23:30 plus 45 minutes crosses midnight to 00:15 on the next day, which is 0.25 / 24
  // past day d2000 + 1.
  EXPECT_EQ(zdSqlDateTimeToMs(d2000 + 1 + 0.25 / 24), zdSqlDateTimeToMs(zdSqlAddTimeParts(at2330, 0, 45, 0, 0)));
  // A negative part counts backwards: 23:30 less 45 minutes is 22:45, or 22.75 hours, on the same
  // day.
  EXPECT_EQ(zdSqlDateTimeToMs(d2000 + 22.75 / 24), zdSqlDateTimeToMs(zdSqlAddTimeParts(at2330, 0, -45, 0, 0)));
  // The last argument is milliseconds, and it may exceed a full second: 1500 is carried into the
  // seconds.
  EXPECT_EQ(zdSqlDateTimeToMs(at2330) + 1500, zdSqlDateTimeToMs(zdSqlAddTimeParts(at2330, 0, 0, 0, 1500)));
  // Before 1899-12-30 the days count backwards while the time runs forwards:
  // -1.25 is 29 Dec 06:00; twelve hours later it is 29 Dec 18:00 (-1.75),
  // and a day later 30 Dec 06:00 (0.25).
  EXPECT_DOUBLE_EQ(-1.75, zdSqlAddTimeParts(-1.25, 12, 0, 0, 0));
  EXPECT_DOUBLE_EQ(0.25, zdSqlAddTimeParts(-1.25, 24, 0, 0, 0));
  // Twelve hours before 29 Dec 06:00 is 28 Dec 18:00. That is day -2 with a time of 0.75, written
  // -2.75, where plain subtraction would give -1.75.
  EXPECT_DOUBLE_EQ(-2.75, zdSqlAddTimeParts(-1.25, -12, 0, 0, 0));
  // From day 0 at midnight back to 29 Dec at midnight: a zero time leaves the whole number -1.
  EXPECT_DOUBLE_EQ(-1.0, zdSqlAddTimeParts(0.0, -24, 0, 0, 0));
  // Times decode rounding to the millisecond.
  EXPECT_EQ(1, zdSqlDateTimeToMs(1.4 / 86400000.0));
  EXPECT_EQ(2, zdSqlDateTimeToMs(1.6 / 86400000.0));
}

TEST(SqlValue, SortAndSearch) {
  std::vector<double> values;
  // The pattern repeats every 21 elements, so the range to sort holds many duplicates. The values
  // run from -1 (i = 14 gives 0 - 1) up to 6.
  for (int i = 0; i < 1000; ++i) values.push_back(static_cast<double>(i % 7) - 0.5 * (i % 3));
  std::vector<double> sorted = values;
  // std::sort takes an end one past the last element, while zdSqlSortDoubles takes the last index
  // itself, so 10 to 900 here and 10 to 899 below cover the same elements.
  std::sort(sorted.begin() + 10, sorted.begin() + 900);
  zdSqlSortDoubles(values, 10, 899);
  // Comparing the entire vectors also proves that the elements before index 10 and after 899 were
  // left alone.
  EXPECT_EQ(sorted, values);
  // Positions count from 1 and 0 means not found. The text sought comes first, and an empty one is
  // found at position 1 even in an empty text.
  EXPECT_EQ(1, zdSqlWidePos(u"", u"abc"));
  EXPECT_EQ(1, zdSqlWidePos(u"", u""));
  // A sought text longer than the one searched gives 0; the search must not read past the end to
  // find that out.
  EXPECT_EQ(0, zdSqlWidePos(u"abcd", u"abc"));
  // "bc" stands at positions 2 and 4 of "abcbc", and the first of them is the answer.
  EXPECT_EQ(2, zdSqlWidePos(u"bc", u"abcbc"));
  EXPECT_EQ(0, zdSqlWidePos(u"x", u"abc"));
  EXPECT_EQ(3, zdSqlWideCharPos(u'c', u"abc"));
  EXPECT_EQ(0, zdSqlWideCharPos(u'x', u"abc"));
}

}  // namespace
