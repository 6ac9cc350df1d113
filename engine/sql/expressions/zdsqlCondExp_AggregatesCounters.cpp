// The aggregate counters; what they keep true is stated at the head of
// zdsqlCondExp_Aggregates.h.
#include <cmath>

#include "engine/base/zdllException.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlCondExp_AggregatesSpill.h"

namespace {

constexpr __int128 kInt64Min = INT64_MIN;
constexpr __int128 kInt64Max = INT64_MAX;

// Marked as never returning, so the TAggCounter methods below can have a result type and no return
// statement.
[[noreturn]] void RaiseNotImplemented() { throw EzdInternalSQLException(u"Not implemented"); }

// Sums are built in 128 bits; this tells whether a cast to int64_t keeps the value.
bool FitsInt64(__int128 aValue) { return aValue >= kInt64Min && aValue <= kInt64Max; }

// aValue / aCount rounded half to even.
__int128 DivideHalfEven(__int128 aValue, __int128 aCount) {
  __int128 quotient = aValue / aCount;
  const __int128 remainder = aValue % aCount;
  // Doubling the remainder finds the half without fractions; aCount has to be positive. 25 / 10
  // leaves 5, doubled 10, a tie, and the even quotient 2 stays; 35 / 10 is a tie with the odd
  // quotient 3 and becomes 4.
  const __int128 twice = (remainder < 0 ? -remainder : remainder) * 2;
  // The direction is taken from aValue because a quotient of 0 has no sign: -7 / 10 gives quotient
  // 0 and remainder -7, and as 14 > 10 the result is -1.
  if (twice > aCount || (twice == aCount && quotient % 2 != 0)) quotient += aValue < 0 ? -1 : 1;
  return quotient;
}

// Blanks and controls are trimmed, carriage returns and line feeds kept.
bool IsTrimmed(char16_t c) { return c <= 0x20 && c != u'\r' && c != u'\n'; }

// The placeholder of a carriage-return line-feed pair inside one item.
constexpr char16_t kLineBreak = 0x000E;

}  // namespace

// ---------------------------------------------------------------------------
// TAggCounter

TAggCounter::~TAggCounter() = default;
// The base methods from here to Reset raise, so asking a counter for something it does not define
// ends in an exception and not in an empty value that could pass for a result.
TzdVariant TAggCounter::GetMax() { RaiseNotImplemented(); }
TzdVariant TAggCounter::GetMin() { RaiseNotImplemented(); }
TzdVariant TAggCounter::GetSum() { RaiseNotImplemented(); }
TzdVariant TAggCounter::GetAvg() { RaiseNotImplemented(); }
TzdVariant TAggCounter::GetMed() { RaiseNotImplemented(); }
TzdVariant TAggCounter::GetSTD() { RaiseNotImplemented(); }
std::u16string TAggCounter::GetList() { RaiseNotImplemented(); }
void TAggCounter::Add(const TzdVariant&) { RaiseNotImplemented(); }
void TAggCounter::Increment() { RaiseNotImplemented(); }
void TAggCounter::Reset() { RaiseNotImplemented(); }

// The value is not looked at: whatever is passed counts, so nulls that must not count have to be
// kept out before the call.
void TAggCounterCount::Add(const TzdVariant&) { ++FCount; }
void TAggCounterCount::Increment() { ++FCount; }
void TAggCounterCount::Reset() { FCount = 0; }

// ---------------------------------------------------------------------------
// MIN and MAX

TzdVariant TAggCounterMin::GetMin() { return FCount == 0 ? TzdVariant::Null() : FKept; }

void TAggCounterMin::Add(const TzdVariant& aValue) {
  // The first value is taken without a comparison, as FKept holds nothing yet. Later ones replace
  // it when their order against it is FWanted, which is what sets the direction of the search.
  if (FCount++ == 0 || zdSqlValueOrder(aValue, FKept) == FWanted) FKept = aValue;
}

void TAggCounterMin::Reset() {
  FCount = 0;
  FKept = TzdVariant();
}

// ---------------------------------------------------------------------------
// The exact sum

bool TzdSqlExactSum::Add(const TzdVariant& aValue) {
  // False has two meanings: not a number, or a decimal addition that failed. A caller that must
  // tell them apart tests the value again, as TAggCounterSum::Add does.
  if (!zdSqlIsNumberValue(aValue)) return false;
  switch (aValue.GetType()) {
    // The cast to unsigned comes before the widening; otherwise a value with its top bit set would
    // be added as a negative number.
    case TzdVarType::UInt64: Integers += __int128(static_cast<uint64_t>(aValue.GetInt())); break;
    case TzdVarType::Currency:
      // Currency is summed as its scaled integer, 10000 to the unit, so 1.5 adds 15000 and no
      // fraction is rounded.
      Cents += aValue.GetInt();
      HasCurrency = true;
      break;
    case TzdVarType::Single:
    case TzdVarType::Double:
      Floats += aValue.GetFloat();
      HasFloat = true;
      break;
    default:
      if (aValue.IsFmtBcd()) {
        if (Decimal.IsEmpty()) {
          Decimal = aValue;
        } else {
          // The sum goes to a variable of its own, so Decimal keeps its former total when the
          // addition fails.
          TzdVariant sum;
          if (zdSqlValueAdd(Decimal, aValue, sum) != kzdSqlArithOk) return false;
          Decimal = sum;
        }
      } else {
        Integers += aValue.GetInt();
      }
      break;
  }
  HasValue = true;
  return true;
}

double TzdSqlExactSum::AsDouble() const {
  // Each kind of number has its own partial sum; here they meet as doubles, with Cents brought
  // back to units by the division.
  return Floats + double(Integers) + double(Cents) / 10000.0 + (Decimal.IsEmpty() ? 0.0 : Decimal.AsDouble());
}

bool TzdSqlExactSum::Total(TzdVariant& aResult) const {
  // One float among the values makes the whole total a double. Without one the result is decimal,
  // currency or integer, tested in that order.
  if (HasFloat) {
    aResult = TzdVariant::Double(AsDouble());
    return true;
  }
  if (!Decimal.IsEmpty()) {
    TzdVariant sum = Decimal;
    // An empty variant stands for a part that has nothing to add and is skipped in the loop.
    for (const TzdVariant& part : {Integers != 0 ? TzdVariant::Int64(int64_t(Integers)) : TzdVariant(),
                                   HasCurrency ? TzdVariant::Currency(int64_t(Cents)) : TzdVariant()}) {
      if (part.IsEmpty()) continue;
      TzdVariant next;
      if (zdSqlValueAdd(sum, part, next) != kzdSqlArithOk) return false;
      sum = next;
    }
    // The casts in the loop may have cut off high bits, so the range is tested before aResult is
    // set; on failure the caller's variant is left alone.
    if (!FitsInt64(Integers) || !FitsInt64(Cents)) return false;
    aResult = sum;
    return true;
  }
  if (HasCurrency) {
    // Integers are raised to the currency scale before adding: 1.5 and 2 give 15000 + 20000 =
    // 35000, which is 3.5.
    const __int128 total = Cents + Integers * 10000;
    if (!FitsInt64(total)) return false;
    aResult = TzdVariant::Currency(int64_t(total));
    return true;
  }
  if (!FitsInt64(Integers)) return false;
  aResult = TzdVariant::Int64(int64_t(Integers));
  return true;
}

// ---------------------------------------------------------------------------
// SUM and AVG

void TAggCounterSum::Add(const TzdVariant& aValue) {
  ++FCount;
  // A false from FSum.Add raises only if the value is a number, which means overflow. Other values
  // are passed over, yet FCount has already counted them.
  if (!FSum.Add(aValue) && zdSqlIsNumberValue(aValue)) {
    TzdSqlExprNode::RaiseArithmetic(kzdSqlArithOverflow, SourceText());
  }
}

TzdVariant TAggCounterSum::GetSum() {
  // Null depends on FCount and not on HasValue: after a single value that is no number, the result
  // is the integer 0.
  if (FCount == 0) return TzdVariant::Null();
  TzdVariant total;
  if (!FSum.Total(total)) TzdSqlExprNode::RaiseArithmetic(kzdSqlArithOverflow, SourceText());
  return total;
}

void TAggCounterSum::Reset() {
  FCount = 0;
  FSum.Clear();
}

TzdVariant TAggCounterAvg::GetAvg() {
  if (FCount == 0) return TzdVariant::Null();
  if (FSum.HasFloat || !FSum.Decimal.IsEmpty()) {
    // Floats are divided as doubles; a total with a decimal part but no float goes through the
    // value module's division instead.
    if (FSum.HasFloat) return TzdVariant::Double(FSum.AsDouble() / double(FCount));
    TzdVariant total, average;
    if (!FSum.Total(total)) TzdSqlExprNode::RaiseArithmetic(kzdSqlArithOverflow, SourceText());
    zdSqlValueDivide(total, TzdVariant::Int64(FCount), average);
    return average;
  }
  if (FSum.HasCurrency) {
    // The average stays in the currency scale and is rounded there: 0.0001 and 0.0002 sum to 3,
    // and 3 / 2 is a tie with the odd quotient 1, so the result is 2, or 0.0002.
    return TzdVariant::Currency(int64_t(DivideHalfEven(FSum.Cents + FSum.Integers * 10000, FCount)));
  }
  // An average of integers is not an integer: 1 and 2 give 1.5. The
  // integer-typed AVG truncates it itself (GetTruncatedIntegerAvg).
  if (FSum.Integers % FCount == 0) return TzdVariant::Int64(int64_t(FSum.Integers / FCount));
  return TzdVariant::Double(double(static_cast<long double>(FSum.Integers) / static_cast<long double>(FCount)));
}

TzdVariant TAggCounterAvg::GetTruncatedIntegerAvg() const {
  // Null here also means that the values were not all integers, not just that there were none. For
  // integers, -3 and -4 give -7 / 2 = -3.
  if (FCount == 0 || FSum.HasFloat || !FSum.Decimal.IsEmpty() || FSum.HasCurrency) return TzdVariant::Null();
  // Truncated toward zero, as the division of 128-bit integers does.
  return TzdVariant::Int64(int64_t(FSum.Integers / FCount));
}

// ---------------------------------------------------------------------------
// MED and STD

TAggCounterMed::TAggCounterMed() : Values(std::make_unique<TzdSqlSpillDoubles>()) {}
TAggCounterMed::~TAggCounterMed() = default;
bool TAggCounterMed::GetSpilled() const { return Values->GetSpilled(); }

void TAggCounterMed::Add(const TzdVariant& aValue) {
  ++FCount;
  // FCount counts each value, Values just the numbers. GetMed asks Values, so input without a
  // number gives null.
  if (zdSqlIsNumberValue(aValue)) Values->Add(FContext, aValue.AsDouble());
}

TzdVariant TAggCounterMed::GetMed() {
  if (Values->Count() == 0) return TzdVariant::Null();
  return TzdVariant::Double(Values->Median());
}

void TAggCounterMed::Reset() {
  FCount = 0;
  Values->Clear();
}

void TAggCounterStd::Add(const TzdVariant& aValue) {
  ++FCount;
  if (!zdSqlIsNumberValue(aValue)) return;
  const double value = aValue.AsDouble();
  // The sum is kept while adding, so GetSTD knows the mean before its single pass over the values.
  FSum += value;
  Values->Add(FContext, value);
}

// The sample standard deviation (divisor n - 1) around the mean of the
// numeric values.
TzdVariant TAggCounterStd::GetSTD() {
  const int64_t n = Values->Count();
  if (n == 0) return TzdVariant::Null();
  // One value has no spread, and the divisor n - 1 below would be 0.
  if (n == 1) return TzdVariant::Integer(0);
  const double mean = FSum / double(n);
  double squares = 0;
  // The pass works the same for values in memory or in the table, as their order does not matter.
  // For 1, 2 and 3 the mean is 2, the squares add up to 2, and the root of 2 / 2 is 1.
  Values->ForEach([&](double aValue) { squares += (aValue - mean) * (aValue - mean); });
  return TzdVariant::Double(std::sqrt(squares / double(n - 1)));
}

void TAggCounterStd::Reset() {
  TAggCounterMed::Reset();
  FSum = 0;
}

// ---------------------------------------------------------------------------
// LIST

TAggCounterList::TAggCounterList() = default;
TAggCounterList::~TAggCounterList() = default;
// StringValues does not exist until the first string arrives, hence the test for null.
bool TAggCounterList::GetSpilled() const { return StringValues != nullptr && StringValues->GetSpilled(); }

void TAggCounterList::Add(const TzdVariant& aValue) {
  ++FCount;
  if (!zdSqlIsStringValue(aValue)) return;
  // fDistinct is read at this moment, so it has to be set before the first string. A change
  // afterwards has no effect until Reset has dropped the object.
  if (!StringValues) StringValues = std::make_unique<TzdSqlSpillTexts>(fDistinct);
  const std::u16string value = zdSqlValueToText(aValue);
  // The range from first up to, but not including, last is what remains after trimming. A text of
  // blanks ends with both equal and is still added, as an empty item.
  size_t first = 0, last = value.size();
  while (first < last && IsTrimmed(value[first])) ++first;
  while (last > first && IsTrimmed(value[last - 1])) --last;
  std::u16string text;
  text.reserve(last - first);
  for (size_t i = first; i < last; ++i) {
    // The pair is folded into one character because GetList turns a lone line feed into a blank
    // and a lone carriage return into a comma, which would destroy it.
    if (value[i] == u'\r' && i + 1 < last && value[i + 1] == u'\n') {
      text += kLineBreak;
      ++i;
    } else {
      text += value[i];
    }
  }
  StringValues->Add(FContext, text);
}

// The items separated by ", "; the blanks and commas that end the text go.
std::u16string TAggCounterList::GetList() {
  if (!StringValues || StringValues->Empty()) return u"";
  std::u16string text;
  StringValues->ForEach([&](const std::u16string& aItem) {
    for (char16_t c : aItem) text += c == u'\n' ? u' ' : c == u'\r' ? u',' : c;
    // The separator also follows the last item; the loop below removes it together with blanks and
    // commas of the item itself, so "a" and "b," give "a, b".
    text += u", ";
  });
  while (!text.empty() && (text.back() == u' ' || text.back() == u',')) text.pop_back();
  // The placeholders are expanded last, so the replacements and the trimming above cannot touch
  // the line breaks they stand for.
  std::u16string result;
  result.reserve(text.size());
  for (char16_t c : text) {
    if (c == kLineBreak) {
      result += u"\r\n";
    } else {
      result += c;
    }
  }
  return result;
}

void TAggCounterList::Reset() {
  FCount = 0;
  // Destroying the object also gives back its reserved bytes and closes its table, through the
  // destructors of its members.
  StringValues.reset();
}
