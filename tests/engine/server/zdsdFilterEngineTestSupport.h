// Expression blocks written from a small tree (TExpr), and a table with one
// field of each kind the filters compare, for the tests of the filter
// engines.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "engine/server/rules/zdsdFilterEngineSimpleExpression.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"

namespace zdtest {

// One node of an expression tree; Build lays it out root first.
struct TExpr {
  int32_t Class = 0;
  int32_t Op = 0;
  uint16_t W8 = 0;   // field number, value type, case flag or continue value
  uint16_t W10 = 0;  // constant size or partial length
  std::vector<uint8_t> Literal;  // constant value or field name (with its zero)
  std::vector<TExpr> Kids;
};

inline TExpr Field(uint16_t aNumber, const std::string& aName = "F") {
  TExpr e{kzdCanField, 0, aNumber, 0, std::vector<uint8_t>(aName.begin(), aName.end()), {}};
  e.Literal.push_back(0);
  return e;
}
inline TExpr Raw(uint16_t aType, std::vector<uint8_t> aBytes) {
  const auto size = static_cast<uint16_t>(aBytes.size());
  return TExpr{kzdCanConst, 0, aType, size, std::move(aBytes), {}};
}
template <class T>
TExpr Value(uint16_t aType, T aValue) {
  std::vector<uint8_t> bytes(sizeof(T));
  std::memcpy(bytes.data(), &aValue, sizeof(T));
  return Raw(aType, bytes);
}
inline TExpr Text(const std::string& aText) {
  std::vector<uint8_t> bytes(aText.begin(), aText.end());
  bytes.push_back(0);
  return Raw(kzdCanText, bytes);
}
inline TExpr Wide(const std::u16string& aText) {
  std::vector<uint8_t> bytes(2 + aText.size() * 2);
  const auto length = static_cast<uint16_t>(aText.size() * 2);
  std::memcpy(bytes.data(), &length, 2);
  std::memcpy(bytes.data() + 2, aText.data(), aText.size() * 2);
  return Raw(kzdCanWideText, bytes);
}
inline TExpr Int32(int32_t aValue) { return Value(kzdCanInt32, aValue); }
inline TExpr Compare(int32_t aOp, TExpr aLeft, TExpr aRight, bool aIgnoreCase = false, uint16_t aPartial = 0) {
  return TExpr{kzdCanCompare, aOp, uint16_t(aIgnoreCase ? 1 : 0), aPartial, {}, {std::move(aLeft), std::move(aRight)}};
}
inline TExpr Binary(int32_t aOp, TExpr aLeft, TExpr aRight) {
  return TExpr{kzdCanBinary, aOp, 0, 0, {}, {std::move(aLeft), std::move(aRight)}};
}
inline TExpr Unary(int32_t aOp, TExpr aOperand) { return TExpr{kzdCanUnary, aOp, 0, 0, {}, {std::move(aOperand)}}; }
inline TExpr Continue(uint16_t aValue) { return TExpr{kzdCanContinue, 0, aValue, 0, {}, {}}; }

namespace detail {
inline void Put16(std::vector<uint8_t>& aTo, size_t aAt, uint16_t aValue) {
  aTo[aAt] = static_cast<uint8_t>(aValue);
  aTo[aAt + 1] = static_cast<uint8_t>(aValue >> 8);
}
inline void Put32(std::vector<uint8_t>& aTo, size_t aAt, int32_t aValue) {
  Put16(aTo, aAt, static_cast<uint16_t>(aValue));
  Put16(aTo, aAt + 2, static_cast<uint16_t>(static_cast<uint32_t>(aValue) >> 16));
}
// Writes aExpr at the end of aNodes (its children after it); its offset.
inline uint16_t Lay(const TExpr& aExpr, std::vector<uint8_t>& aNodes, std::vector<uint8_t>& aLiterals) {
  const size_t at = aNodes.size();
  aNodes.resize(at + zdCANNodeBytes(aExpr.Class));
  Put32(aNodes, at, aExpr.Class);
  Put32(aNodes, at + 4, aExpr.Op);
  const auto literal = static_cast<uint16_t>(aLiterals.size());
  aLiterals.insert(aLiterals.end(), aExpr.Literal.begin(), aExpr.Literal.end());
  switch (aExpr.Class) {
    case kzdCanUnary:
      Put16(aNodes, at + 8, Lay(aExpr.Kids[0], aNodes, aLiterals));
      break;
    case kzdCanBinary:
      Put16(aNodes, at + 8, Lay(aExpr.Kids[0], aNodes, aLiterals));
      Put16(aNodes, at + 10, Lay(aExpr.Kids[1], aNodes, aLiterals));
      break;
    case kzdCanCompare:
      Put16(aNodes, at + 8, aExpr.W8);
      Put16(aNodes, at + 10, aExpr.W10);
      Put16(aNodes, at + 12, Lay(aExpr.Kids[0], aNodes, aLiterals));
      Put16(aNodes, at + 14, Lay(aExpr.Kids[1], aNodes, aLiterals));
      break;
    case kzdCanField:
      Put16(aNodes, at + 8, aExpr.W8);
      Put16(aNodes, at + 10, literal);
      break;
    case kzdCanConst:
      Put16(aNodes, at + 8, aExpr.W8);
      Put16(aNodes, at + 10, aExpr.W10);
      Put16(aNodes, at + 12, literal);
      break;
    case kzdCanContinue:
      Put16(aNodes, at + 8, aExpr.W8);
      break;
    default:  // a class the evaluation does not know: its head only
      break;
  }
  return static_cast<uint16_t>(at);
}
}  // namespace detail

// The block of a tree: header, nodes (root at 0), literals.
inline TzdCANExpr Build(const TExpr& aRoot) {
  std::vector<uint8_t> nodes, literals;
  detail::Lay(aRoot, nodes, literals);
  TzdCANExpr block(10);
  const auto total = static_cast<uint16_t>(10 + nodes.size() + literals.size());
  detail::Put16(block, 0, 1);
  detail::Put16(block, 2, total);
  detail::Put16(block, 4, 1);
  detail::Put16(block, 6, 10);
  detail::Put16(block, 8, static_cast<uint16_t>(10 + nodes.size()));
  block.insert(block.end(), nodes.begin(), nodes.end());
  block.insert(block.end(), literals.begin(), literals.end());
  return block;
}

// Field numbers (1-based, as blocks name them) of TFilterTable.
enum : uint16_t {
  kId = 1, kName, kNote, kWide, kPrice, kAmount, kBorn, kAt, kFlag, kBytes, kGuid, kSmall, kBig, kCount, kLetter,
  kExact, kClock, kFieldCount = kClock
};

// A table with a field of each compared kind, and records for it.
struct TFilterTable : zd_test::TTable {
  TFilterTable() {
    AddField(u"Id", zdtInt32);
    AddField(u"Name", zdtShortString, 10);
    AddField(u"Note", zdtNullString, 10);
    AddField(u"Wide", zdtWideString, 10);
    AddField(u"Price", zdtDouble);
    AddField(u"Amount", zdtCurrency);
    AddField(u"Born", zdtDate);
    AddField(u"At", zdtDateTime);
    AddField(u"Flag", zdtBoolean);
    AddField(u"Bytes", zdtByteArray, 4);
    AddField(u"Guid", zdtGuid);
    AddField(u"Small", zdtInt16);
    AddField(u"Big", zdtInt64);
    AddField(u"Count", zdtWord32);
    AddField(u"Letter", zdtChar);
    Fields().AddField(u"Exact", u"", zdtFmtBCD, 10, 2, false);
    AddField(u"Clock", zdtTime);
  }
  // A record with every field NULL.
  std::vector<uint8_t> NewRecord() {
    std::vector<uint8_t> record(static_cast<size_t>(Fields().GetRecordLength()));
    Fields().InitRecord(record.data());
    return record;
  }
  // Sets field aNumber (1-based) of aRecord.
  void Set(std::vector<uint8_t>& aRecord, uint16_t aNumber, const TzdVariant& aValue) {
    Fields().fsdSetFieldByIndexAsVariant(aRecord.data(), aNumber - 1, aValue);
  }
};

// The simple-expression engine of a block over the table's fields,
// switched on.
inline std::unique_ptr<TzdBaseFilterEngine, TzdFreeDeleter> ExpressionFilter(const TzdCANExpr& aBlock,
                                                                             IzdFieldsSource* aSource,
                                                                             int32_t aCodePage = 1252) {
  std::unique_ptr<TzdBaseFilterDescriptor, TzdFreeDeleter> descriptor(
      zdCreate<TzdSimpleExpressionFilterDescriptor>(aBlock, aCodePage));
  std::unique_ptr<TzdBaseFilterEngine, TzdFreeDeleter> engine(
      TzdBaseFilterEngine::CreateFor(descriptor.get(), aSource));
  EXPECT_EQ(engine->ActivateFilter(kzdAllFilters), 0u);
  return engine;
}

}  // namespace zdtest
