// The check and the evaluation of expression blocks.
//
// The check walks the tree from the root once, bounding every read the
// evaluation will make: each node's head and fields, each literal with the
// bytes its type reads, each text up to its terminating zero. What it
// accepts, the evaluation reads without going outside the block; the
// evaluation still goes through the same bounded accessors, so that a
// block that was not checked fails with 15498 instead of reading outside.
//
// Evaluation of a node gives a truth value and, when the caller asks for
// one, a value record (filled only by field and constant nodes; zero for
// the others). Node rules:
// - unary: the operand evaluated with a value record; when true, operator 1
//   answers its is-NULL, 2 the negation, others false; when false, only
//   operator 9 (not) answers true;
// - binary: 10 and, 11 or (short-circuit, operands without value records);
//   any other operator compares the operands (no partial length,
//   case-sensitive);
// - compare: compares the operands with the node's partial length and case
//   flag;
// - field: with a value record, what the fields source reads (false for an
//   unknown field); without one, whether the field number is within the
//   source's fields;
// - constant: fills the record from the literal (the engine's code page);
//   true;
// - continue: its value is not zero; any other class: false.
// A comparison is false when either operand is false or yields no value;
// otherwise c is 0 for two NULLs, -1 for a NULL left, 1 for a NULL right,
// else the comparison of the values in the left operand's kind, and the
// operator decides (3 and 30: c = 0, 4: c != 0, 5: c > 0, 6: c < 0, 7:
// c >= 0, 8: c <= 0, others false). Numbers compare by value whatever the
// kinds of field and constant (integers exactly with each other, otherwise
// as extended values within the float tolerance); any other right operand
// with no reading in the left one's kind (text against a number) makes the
// comparison false.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <span>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/server/rules/zdsdFilterEngineSimpleExpression_Internal.h"
#include "engine/storage/zdsrTypes.h"

namespace {

constexpr size_t kHeaderSize = 10;
constexpr long double kFloatTolerance = 1e-16L;
constexpr double kTimestampTolerance = 1e-12;
constexpr double kMsPerDay = 86400000.0;
// A time of day counts from 1899-12-30 (day 693594) in timestamp terms.
constexpr double kTimeBase = 59926521600000.0;
constexpr size_t kMaxBcdBytes = 34;

// --- loads (the storage layer's little-endian codec) ---------------------------

uint16_t LoadWord(const uint8_t* p) { return zdLoadLE16(p); }
uint32_t LoadUInt32(const uint8_t* p) { return zdLoadLE32(p); }
int32_t LoadInt32(const uint8_t* p) { return static_cast<int32_t>(zdLoadLE32(p)); }
uint64_t LoadUInt64(const uint8_t* p) { return zdLoadLE64(p); }
double LoadDouble(const uint8_t* p) {
  const uint64_t bits = zdLoadLE64(p);
  double d = 0;
  std::memcpy(&d, &bits, 8);
  return d;
}
float LoadSingle(const uint8_t* p) {
  const uint32_t bits = zdLoadLE32(p);
  float f = 0;
  std::memcpy(&f, &bits, 4);
  return f;
}
long double LoadExtended(const uint8_t* p) {
  TzdExtended e;
  std::memcpy(e.Bytes, p, sizeof e.Bytes);
  return e.ToLongDouble();
}

[[noreturn]] void Refuse(std::u16string_view aWhat) {
  throw EzdSimpleExpressionFilterDescriptorException(15498, u"Invalid filter expression: %s", {aWhat});
}

// --- the block ----------------------------------------------------------------

}  // namespace

size_t zdCANNodeBytes(int32_t aClass) {
  switch (aClass) {
    case kzdCanUnary:
    case kzdCanContinue:
      return 10;
    case kzdCanBinary:
    case kzdCanField:
      return 12;
    case kzdCanConst:
      return 14;
    case kzdCanCompare:
      return 16;
    default:
      return 8;
  }
}

namespace {

// Bytes a constant of the type is read for, whatever its declared size.
size_t ConstantReadBytes(uint16_t aType) {
  switch (aType) {
    case kzdCanBoolean:
    case kzdCanInt16:
    case kzdCanWord:
    case kzdCanWideText:
      return 2;
    case kzdCanDate:
    case kzdCanInt32:
    case kzdCanTime:
    case kzdCanCardinal:
    case kzdCanSingle:
      return 4;
    case kzdCanDouble:
    case kzdCanTimeStamp:
    case kzdCanInt64:
      return 8;
    case kzdCanExtended:
      return 10;
    default:
      return 0;
  }
}

// A block with bounded access to its nodes and literals.
class TBlock {
 public:
  explicit TBlock(std::span<const uint8_t> aBlock) : bData(aBlock.data()), bSize(aBlock.size()) {
    if (bSize < kHeaderSize) Refuse(u"header");
    bNodeStart = LoadWord(bData + 6);
    bLiteralStart = LoadWord(bData + 8);
    if (LoadWord(bData + 2) != bSize || bNodeStart < kHeaderSize || bNodeStart > bSize || bLiteralStart > bSize) {
      Refuse(u"header");
    }
  }

  // aBytes of node aOffset, or nil when they are not all in the block.
  const uint8_t* Node(uint16_t aOffset, size_t aBytes) const { return Within(bNodeStart, aOffset, aBytes); }
  const uint8_t* Literal(uint16_t aOffset, size_t aBytes) const { return Within(bLiteralStart, aOffset, aBytes); }
  // The node's head and fields (15498 outside the block).
  const uint8_t* CheckedNode(uint16_t aOffset) const {
    const uint8_t* head = Node(aOffset, 8);
    if (head == nullptr) Refuse(u"node outside the block");
    const uint8_t* node = Node(aOffset, zdCANNodeBytes(LoadInt32(head)));
    if (node == nullptr) Refuse(u"node outside the block");
    return node;
  }
  // Bytes from aAt to the end of the block.
  size_t Rest(const uint8_t* aAt) const { return static_cast<size_t>(bData + bSize - aAt); }
  // Whether a zero byte ends the text at aAt inside the block.
  bool TextEnds(const uint8_t* aAt) const { return std::memchr(aAt, 0, Rest(aAt)) != nullptr; }
  size_t NodeAreaSize() const { return bSize - bNodeStart; }

 private:
  const uint8_t* Within(size_t aStart, uint16_t aOffset, size_t aBytes) const {
    const size_t at = aStart + aOffset;
    if (at > bSize || aBytes > bSize - at) return nullptr;
    return bData + at;
  }

  const uint8_t* bData = nullptr;
  size_t bSize = 0;
  size_t bNodeStart = 0;
  size_t bLiteralStart = 0;
};

// The operand references of a node (up to two), by class.
int OperandsOf(const uint8_t* aNode, uint16_t aOperands[2]) {
  switch (LoadInt32(aNode)) {
    case kzdCanUnary:
      aOperands[0] = LoadWord(aNode + 8);
      return 1;
    case kzdCanBinary:
      aOperands[0] = LoadWord(aNode + 8);
      aOperands[1] = LoadWord(aNode + 10);
      return 2;
    case kzdCanCompare:
      aOperands[0] = LoadWord(aNode + 12);
      aOperands[1] = LoadWord(aNode + 14);
      return 2;
    default:
      return 0;
  }
}

// --- the check ----------------------------------------------------------------

class TChecker {
 public:
  explicit TChecker(const TBlock& aBlock)
      : cBlock(aBlock), cState(aBlock.NodeAreaSize(), kNew), cVisits(aBlock.NodeAreaSize(), 0) {}

  // The visits an evaluation of the node makes, its subtree included.
  uint32_t Check(uint16_t aOffset, int32_t aDepth) {
    if (aDepth > kzdMaxExpressionDepth) Refuse(u"nested too deep");
    const uint8_t* node = cBlock.CheckedNode(aOffset);
    if (cState[aOffset] == kOnPath) Refuse(u"a node refers back to itself");
    if (cState[aOffset] == kDone) return cVisits[aOffset];
    cState[aOffset] = kOnPath;
    uint32_t visits = 1;
    uint16_t operands[2] = {};
    const int count = OperandsOf(node, operands);
    for (int i = 0; i < count; ++i) visits += Check(operands[i], aDepth + 1);
    if (LoadInt32(node) == kzdCanField) CheckFieldName(LoadWord(node + 10));
    if (LoadInt32(node) == kzdCanConst) CheckConstant(LoadWord(node + 8), LoadWord(node + 10), LoadWord(node + 12));
    if (visits > static_cast<uint32_t>(kzdMaxExpressionVisits)) Refuse(u"too many nodes");
    cState[aOffset] = kDone;
    cVisits[aOffset] = visits;
    return visits;
  }

 private:
  enum : uint8_t { kNew, kOnPath, kDone };

  void CheckFieldName(uint16_t aName) const {
    const uint8_t* name = cBlock.Literal(aName, 0);
    if (name == nullptr || !cBlock.TextEnds(name)) Refuse(u"field name outside the block");
  }

  void CheckConstant(uint16_t aType, uint16_t aSize, uint16_t aValue) const {
    const uint8_t* value = cBlock.Literal(aValue, std::max<size_t>(aSize, ConstantReadBytes(aType)));
    if (value == nullptr) Refuse(u"constant outside the block");
    if (aType == kzdCanText && !cBlock.TextEnds(value)) Refuse(u"text without its end");
    if (aType == kzdCanWideText && cBlock.Literal(aValue, 2 + size_t(LoadWord(value))) == nullptr) {
      Refuse(u"text outside the block");
    }
  }

  const TBlock& cBlock;
  std::vector<uint8_t> cState;
  std::vector<uint32_t> cVisits;
};

// --- values -----------------------------------------------------------------

// What a field or constant node gives a comparison.
struct TValue {
  bool Filled = false;
  bool FromConstant = false;
  bool IsNull = false;
  uint16_t Type = 0;  // a constant value type, or a TzdFieldType
  int32_t Size = 0;
  uint32_t CodePage = 0;
  const uint8_t* Data = nullptr;
  size_t Available = 0;  // bytes readable at Data
};

enum class TKind { Text, Timestamp, Boolean, Integer, Float, Bytes };

TKind KindOf(const TValue& aValue) {
  if (aValue.FromConstant) {
    switch (aValue.Type) {
      case kzdCanText:
      case kzdCanWideText:
        return TKind::Text;
      case kzdCanDate:
      case kzdCanTime:
      case kzdCanTimeStamp:
        return TKind::Timestamp;
      case kzdCanBoolean:
        return TKind::Boolean;
      case kzdCanInt16:
      case kzdCanInt32:
      case kzdCanWord:
      case kzdCanCardinal:
      case kzdCanInt64:
        return TKind::Integer;
      case kzdCanDouble:
      case kzdCanExtended:
      case kzdCanSingle:
      case kzdCanBcd:
        return TKind::Float;
      default:
        return TKind::Bytes;
    }
  }
  switch (aValue.Type) {
    case zdtChar:
    case zdtWideChar:
    case zdtShortString:
    case zdtNullString:
    case zdtWideString:
    case zdtGuid:
      return TKind::Text;
    case zdtDate:
    case zdtTime:
    case zdtDateTime:
    case zdtInterval:
      return TKind::Timestamp;
    case zdtBoolean:
      return TKind::Boolean;
    case zdtByte:
    case zdtWord16:
    case zdtWord32:
    case zdtInt8:
    case zdtInt16:
    case zdtInt32:
    case zdtInt64:
    case zdtAutoInc:
    case zdtRecRev:
      return TKind::Integer;
    case zdtSingle:
    case zdtDouble:
    case zdtExtended:
    case zdtCurrency:
    case zdtBCD:
    case zdtFmtBCD:
      return TKind::Float;
    default:
      return TKind::Bytes;
  }
}

// The bytes of a field's image, from its type and the size the fields
// source reports (the units; for a ShortString the stored length).
size_t FieldBytes(uint16_t aType, int32_t aSize) {
  const size_t size = aSize > 0 ? static_cast<size_t>(aSize) : 0;
  switch (aType) {
    case zdtByteArray:
    case zdtShortString:
      return size;
    case zdtNullString:
      return size + 1;
    case zdtWideString:
      return (size + 1) * 2;
    case zdtFmtBCD:
      return (std::min<size_t>(size, 64) + 1) / 2 + 2;
    default: {  // every other type has one size (an unknown one: 8)
      const int32_t fixed = aType <= kzdLastFieldType ? zdFixedFieldTypeLength(static_cast<TzdFieldType>(aType)) : 0;
      return fixed > 0 ? static_cast<size_t>(fixed) : 8;
    }
  }
}

// The number in a packed decimal of aBytes bytes (precision, sign and
// scale, then two digits a byte); false when it holds no header.
bool BcdValue(const uint8_t* aData, size_t aBytes, long double& aValue) {
  if (aBytes < 2) return false;
  aBytes = std::min(aBytes, kMaxBcdBytes);
  const size_t digits = std::min<size_t>(aData[0], (aBytes - 2) * 2);
  long double value = 0;
  for (size_t i = 0; i < digits; ++i) {
    const uint8_t pair = aData[2 + i / 2];
    value = value * 10 + ((i & 1) == 0 ? pair >> 4 : pair & 0x0F);
  }
  value /= std::pow(10.0L, static_cast<long double>(aData[1] & 0x3F));
  aValue = (aData[1] & 0x80) != 0 ? -value : value;
  return true;
}

bool Has(const TValue& aValue, size_t aBytes) { return aValue.Data != nullptr && aValue.Available >= aBytes; }

bool ReadInteger(const TValue& v, int64_t& aResult) {
  const uint8_t* p = v.Data;
  if (v.FromConstant) {
    switch (v.Type) {
      case kzdCanInt16:
        return Has(v, 2) && (aResult = static_cast<int16_t>(LoadWord(p)), true);
      case kzdCanInt32:
        return Has(v, 4) && (aResult = LoadInt32(p), true);
      case kzdCanInt64:
        return Has(v, 8) && (aResult = static_cast<int64_t>(LoadUInt64(p)), true);
      case kzdCanWord:
        return Has(v, 2) && (aResult = LoadWord(p), true);
      case kzdCanCardinal:
        return Has(v, 4) && (aResult = LoadUInt32(p), true);
      default:
        return false;
    }
  }
  switch (v.Type) {
    case zdtInt8:
      return Has(v, 1) && (aResult = static_cast<int8_t>(p[0]), true);
    case zdtInt16:
      return Has(v, 2) && (aResult = static_cast<int16_t>(LoadWord(p)), true);
    case zdtInt32:
      return Has(v, 4) && (aResult = LoadInt32(p), true);
    case zdtInt64:
      return Has(v, 8) && (aResult = static_cast<int64_t>(LoadUInt64(p)), true);
    case zdtByte:
      return Has(v, 1) && (aResult = p[0], true);
    case zdtWord16:
      return Has(v, 2) && (aResult = LoadWord(p), true);
    case zdtWord32:
    case zdtAutoInc:
    case zdtRecRev:
      return Has(v, 4) && (aResult = LoadUInt32(p), true);
    default:
      return false;
  }
}

bool ReadFloat(const TValue& v, long double& aResult) {
  const uint8_t* p = v.Data;
  if (v.FromConstant) {
    switch (v.Type) {
      case kzdCanDouble:
        return Has(v, 8) && (aResult = LoadDouble(p), true);
      case kzdCanExtended:
        return Has(v, 10) && (aResult = LoadExtended(p), true);
      case kzdCanSingle:
        return Has(v, 4) && (aResult = LoadSingle(p), true);
      case kzdCanBcd:
        return p != nullptr && BcdValue(p, std::min<size_t>(static_cast<size_t>(v.Size), v.Available), aResult);
      default:
        return false;
    }
  }
  switch (v.Type) {
    case zdtSingle:
      return Has(v, 4) && (aResult = LoadSingle(p), true);
    case zdtDouble:
      return Has(v, 8) && (aResult = LoadDouble(p), true);
    case zdtExtended:
      return Has(v, 10) && (aResult = LoadExtended(p), true);
    case zdtCurrency:
    case zdtBCD:
      return Has(v, 8) && (aResult = static_cast<long double>(static_cast<int64_t>(LoadUInt64(p))) / 10000, true);
    case zdtFmtBCD:
      return p != nullptr && BcdValue(p, v.Available, aResult);
    default:
      return false;
  }
}

bool ReadTimestamp(const TValue& v, double& aResult) {
  const uint8_t* p = v.Data;
  const bool date = v.FromConstant ? v.Type == kzdCanDate : v.Type == zdtDate;
  const bool time = v.FromConstant ? v.Type == kzdCanTime : v.Type == zdtTime;
  const bool stamp = v.FromConstant ? v.Type == kzdCanTimeStamp : (v.Type == zdtDateTime || v.Type == zdtInterval);
  if (date) return Has(v, 4) && (aResult = LoadInt32(p) * kMsPerDay, true);
  if (time) return Has(v, 4) && (aResult = kTimeBase + LoadInt32(p), true);
  if (stamp) return Has(v, 8) && (aResult = LoadDouble(p), true);
  return false;
}

bool ReadBoolean(const TValue& v, bool& aResult) {
  if (v.FromConstant) return v.Type == kzdCanBoolean && Has(v, 2) && (aResult = LoadWord(v.Data) != 0, true);
  return v.Type == zdtBoolean && Has(v, 1) && (aResult = v.Data[0] != 0, true);
}

std::span<const uint8_t> ReadBytes(const TValue& v) {
  if (v.Data == nullptr) return {};
  const size_t bytes = v.FromConstant ? static_cast<size_t>(v.Size) : FieldBytes(v.Type, v.Size);
  return {v.Data, std::min(bytes, v.Available)};
}

// 8-bit text of a code page as UTF-16; a code page the engine cannot
// convert raises the system error naming the conversion.
std::u16string Decode(const uint8_t* aText, size_t aLength, uint32_t aCodePage) {
  try {
    return zdStringToWideString(std::string_view(reinterpret_cast<const char*>(aText), aLength), aCodePage);
  } catch (const EzdBaseException&) {
    zdRaiseOSError(EINVAL, u"ConvertStringValue", 0);
  }
}

std::u16string WideUnits(const uint8_t* aData, size_t aMaxUnits, bool aToZero) {
  std::u16string text;
  for (size_t i = 0; i < aMaxUnits; ++i) {
    const char16_t unit = static_cast<char16_t>(LoadWord(aData + 2 * i));
    if (aToZero && unit == 0) break;
    text.push_back(unit);
  }
  return text;
}

bool ReadText(const TValue& v, std::u16string& aResult) {
  const uint8_t* p = v.Data;
  if (p == nullptr) return false;
  const size_t size = v.Size > 0 ? static_cast<size_t>(v.Size) : 0;
  if (v.FromConstant) {
    if (v.Type == kzdCanText) {
      aResult = Decode(p, strnlen(reinterpret_cast<const char*>(p), v.Available), v.CodePage);
      return true;
    }
    if (v.Type != kzdCanWideText || !Has(v, 2)) return false;
    aResult = WideUnits(p + 2, std::min<size_t>(LoadWord(p) / 2, (v.Available - 2) / 2), false);
    return true;
  }
  switch (v.Type) {
    case zdtChar:
    case zdtShortString:
      aResult = Decode(p, std::min(size, v.Available), v.CodePage);
      return true;
    case zdtNullString:
      aResult = Decode(p, strnlen(reinterpret_cast<const char*>(p), std::min(size, v.Available)), v.CodePage);
      return true;
    case zdtWideChar:
      return Has(v, 2) && (aResult = WideUnits(p, 1, false), true);
    case zdtWideString:
      aResult = WideUnits(p, std::min(size, v.Available / 2), true);
      return true;
    case zdtGuid: {
      if (!Has(v, 16)) return false;
      TzdGUID guid;
      guid.D1 = LoadUInt32(p);
      guid.D2 = LoadWord(p + 4);
      guid.D3 = LoadWord(p + 6);
      std::memcpy(guid.D4, p + 8, 8);
      aResult = zdGUIDToStr(guid);
      return true;
    }
    default:
      return false;
  }
}

// A number of either kind: an integer (exact) or an extended value.
bool ReadNumber(const TValue& v, bool& aInteger, int64_t& aWhole, long double& aValue) {
  aInteger = ReadInteger(v, aWhole);
  if (aInteger) {
    aValue = static_cast<long double>(aWhole);  // 64 bits of mantissa: exact
    return true;
  }
  return ReadFloat(v, aValue);
}

template <class T>
int Sign(T a, T b) {
  return a < b ? -1 : (b < a ? 1 : 0);
}

// Equal within aTolerance times the smaller magnitude (at least aTolerance),
// else ordered.
template <class T>
int CompareNear(T a, T b, T aTolerance) {
  if (a == b) return 0;
  const T limit = std::max(aTolerance, aTolerance * std::min(std::fabs(a), std::fabs(b)));
  if (std::fabs(a - b) <= limit) return 0;
  return a < b ? -1 : 1;
}

int CompareText(int32_t aOperator, std::u16string a, std::u16string b, int32_t aPartial, bool aIgnoreCase) {
  if (aPartial > 0) {
    if (a.size() > static_cast<size_t>(aPartial)) a.resize(static_cast<size_t>(aPartial));
    if (b.size() > static_cast<size_t>(aPartial)) b.resize(static_cast<size_t>(aPartial));
  }
  if (aOperator == kzdCanLike) {
    // A substring test: no wildcards; an empty pattern never matches.
    if (aIgnoreCase) {
      a = zdWideLCMapString(a, kzdLocaleSystemDefault, kzdLcmapLowerCase);
      b = zdWideLCMapString(b, kzdLocaleSystemDefault, kzdLcmapLowerCase);
    }
    return !b.empty() && a.find(b) != std::u16string::npos ? 0 : 1;
  }
  if (aIgnoreCase) return zdLocaleCompareString(kzdLocaleSystemDefault, kzdNormIgnoreCase, a, b);
  if (aOperator == kzdCanEq || aOperator == kzdCanNe) {
    if (a.size() != b.size()) return Sign(a.size(), b.size());
    return Sign(a.compare(b), 0);
  }
  return zdLocaleCompareString(kzdLocaleSystemDefault, 0, a, b);
}

// The three-way comparison of two non-NULL values in the left one's kind;
// false when either has no reading in it.
bool CompareValues(int32_t aOperator, const TValue& l, const TValue& r, int32_t aPartial, bool aIgnoreCase, int& c) {
  switch (KindOf(l)) {
    case TKind::Integer:
    case TKind::Float: {
      bool leftInteger = false, rightInteger = false;
      int64_t a = 0, b = 0;
      long double x = 0, y = 0;
      if (!ReadNumber(l, leftInteger, a, x) || !ReadNumber(r, rightInteger, b, y)) return false;
      c = leftInteger && rightInteger ? Sign(a, b) : CompareNear(x, y, kFloatTolerance);
      return true;
    }
    case TKind::Timestamp: {
      double a = 0, b = 0;
      if (!ReadTimestamp(l, a) || !ReadTimestamp(r, b)) return false;
      c = CompareNear(a, b, kTimestampTolerance);
      return true;
    }
    case TKind::Boolean: {
      bool a = false, b = false;
      if (!ReadBoolean(l, a) || !ReadBoolean(r, b)) return false;
      c = Sign(a, b);
      return true;
    }
    case TKind::Text: {
      std::u16string a, b;
      if (!ReadText(l, a) || !ReadText(r, b)) return false;
      c = CompareText(aOperator, std::move(a), std::move(b), aPartial, aIgnoreCase);
      return true;
    }
    case TKind::Bytes: {
      const std::span<const uint8_t> a = ReadBytes(l), b = ReadBytes(r);
      const size_t common = std::min(a.size(), b.size());
      c = common == 0 ? 0 : std::memcmp(a.data(), b.data(), common);
      c = Sign(c, 0);
      return true;
    }
  }
  return false;
}

bool Decide(int32_t aOperator, int c) {
  switch (aOperator) {
    case kzdCanEq:
    case kzdCanLike:
      return c == 0;
    case kzdCanNe:
      return c != 0;
    case kzdCanGt:
      return c > 0;
    case kzdCanLt:
      return c < 0;
    case kzdCanGe:
      return c >= 0;
    case kzdCanLe:
      return c <= 0;
    default:
      return false;
  }
}

// --- the evaluation -----------------------------------------------------------

class TEvaluator {
 public:
  TEvaluator(const TBlock& aBlock, IzdFieldsSource* aSource, const void* aRecord, uint32_t aCodePage,
             const zd_canexpr::TFieldNames& aNames)
      : eBlock(aBlock), eSource(aSource), eRecord(aRecord), eCodePage(aCodePage), eNames(aNames) {}

  bool Node(uint16_t aOffset, TValue* aValue) const {
    const uint8_t* node = eBlock.CheckedNode(aOffset);
    const int32_t op = LoadInt32(node + 4);
    switch (LoadInt32(node)) {
      case kzdCanUnary:
        return Unary(op, LoadWord(node + 8));
      case kzdCanBinary:
        if (op == kzdCanAnd) return Node(LoadWord(node + 8), nullptr) && Node(LoadWord(node + 10), nullptr);
        if (op == kzdCanOr) return Node(LoadWord(node + 8), nullptr) || Node(LoadWord(node + 10), nullptr);
        return Compare(op, LoadWord(node + 8), LoadWord(node + 10), 0, false);
      case kzdCanCompare:
        return Compare(op, LoadWord(node + 12), LoadWord(node + 14), LoadWord(node + 10), LoadWord(node + 8) != 0);
      case kzdCanField:
        return Field(aOffset, LoadWord(node + 8), aValue);
      case kzdCanConst:
        return Constant(LoadWord(node + 8), LoadWord(node + 10), LoadWord(node + 12), aValue);
      case kzdCanContinue:
        return LoadWord(node + 8) != 0;
      default:
        return false;
    }
  }

 private:
  bool Unary(int32_t aOperator, uint16_t aOperand) const {
    TValue value;
    if (!Node(aOperand, &value)) return aOperator == kzdCanNot;
    if (aOperator == kzdCanIsBlank) return value.IsNull;
    if (aOperator == kzdCanNotBlank) return !value.IsNull;
    return false;
  }

  bool Compare(int32_t aOperator, uint16_t aLeft, uint16_t aRight, int32_t aPartial, bool aIgnoreCase) const {
    TValue l, r;
    if (!Node(aLeft, &l) || !Node(aRight, &r)) return false;
    if (!l.Filled || !r.Filled) return false;
    int c = 0;
    if (l.IsNull || r.IsNull) {
      c = l.IsNull && r.IsNull ? 0 : (l.IsNull ? -1 : 1);
    } else if (!CompareValues(aOperator, l, r, aPartial, aIgnoreCase, c)) {
      return false;
    }
    return Decide(aOperator, c);
  }

  bool Field(uint16_t aNode, uint16_t aNumber, TValue* aValue) const {
    if (eSource == nullptr) return false;
    if (aValue == nullptr) return aNumber != 0 && aNumber <= eSource->GetFieldCount();
    TzdFieldType type = zdtBoolean;
    int32_t size = 0;
    bool isNull = true;
    const void* data = nullptr;
    uint32_t codePage = 0;
    if (!eSource->GetFieldForFilter(static_cast<int32_t>(aNumber) - 1, NameOf(aNode), eRecord, type, size, isNull,
                                    data, codePage)) {
      return false;
    }
    aValue->Filled = true;
    aValue->Type = type;
    aValue->Size = size;
    aValue->CodePage = codePage;
    aValue->IsNull = isNull || data == nullptr;
    if (!aValue->IsNull) {
      aValue->Data = static_cast<const uint8_t*>(data);
      aValue->Available = FieldBytes(type, size);
    }
    return true;
  }

  bool Constant(uint16_t aType, uint16_t aSize, uint16_t aLiteral, TValue* aValue) const {
    if (aValue == nullptr) return true;
    const uint8_t* data = eBlock.Literal(aLiteral, 0);
    if (data == nullptr) Refuse(u"constant outside the block");
    aValue->Filled = true;
    aValue->FromConstant = true;
    aValue->Type = aType;
    aValue->Size = aSize;
    aValue->CodePage = eCodePage;
    aValue->Data = data;
    aValue->Available = eBlock.Rest(data);
    return true;
  }

  std::u16string_view NameOf(uint16_t aNode) const {
    auto it = std::lower_bound(eNames.begin(), eNames.end(), aNode,
                               [](const auto& aEntry, uint16_t aOffset) { return aEntry.first < aOffset; });
    return it != eNames.end() && it->first == aNode ? std::u16string_view(it->second) : std::u16string_view();
  }

  const TBlock& eBlock;
  IzdFieldsSource* eSource;
  const void* eRecord;
  uint32_t eCodePage;
  const zd_canexpr::TFieldNames& eNames;
};

}  // namespace

void zdCheckCANExpression(std::span<const uint8_t> aBlock) {
  if (aBlock.empty()) return;
  const TBlock block(aBlock);
  TChecker(block).Check(0, 0);
}

namespace zd_canexpr {

bool Evaluate(const TzdCANExpr& aBlock, IzdFieldsSource* aSource, const void* aRecord, uint32_t aCodePage,
              const TFieldNames& aNames) {
  const TBlock block(aBlock);
  return TEvaluator(block, aSource, aRecord, aCodePage, aNames).Node(0, nullptr);
}

TFieldNames FieldNames(const TzdCANExpr& aBlock, uint32_t aCodePage) {
  TFieldNames names;
  if (aBlock.empty()) return names;
  const TBlock block(aBlock);
  std::vector<uint8_t> seen(block.NodeAreaSize(), 0);
  std::vector<uint16_t> pending{0};
  while (!pending.empty()) {
    const uint16_t offset = pending.back();
    pending.pop_back();
    if (offset >= seen.size() || seen[offset] != 0) continue;
    seen[offset] = 1;
    const uint8_t* node = block.CheckedNode(offset);
    uint16_t operands[2] = {};
    const int count = OperandsOf(node, operands);
    for (int i = 0; i < count; ++i) pending.push_back(operands[i]);
    if (LoadInt32(node) != kzdCanField) continue;
    const uint8_t* name = block.Literal(LoadWord(node + 10), 0);
    if (name == nullptr || !block.TextEnds(name)) Refuse(u"field name outside the block");
    std::u16string text = Decode(name, std::strlen(reinterpret_cast<const char*>(name)), aCodePage);
    if (!text.empty()) names.emplace_back(offset, std::move(text));
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace zd_canexpr
