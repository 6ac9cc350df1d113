/*
 * Exercises the filter that evaluates a compact binary expression block against a record buffer.
 * Tests describe an expression as a tree, Build turns it into a block, and an engine made from the
 * block answers whether a record matches. Tables of cases fix the comparison rules, including
 * NULLs, mixed number kinds, text and logic. Further tests cover damaged blocks, which have to be
 * refused before evaluation since operands are plain offsets, and the stream format in which
 * descriptors travel between peers of different versions. Sharing one engine among threads is
 * covered too.
 */
#include "engine/server/rules/zdsdFilterEngineSimpleExpression.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/server/zdsdFilterEngineTestSupport.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"

namespace {

using namespace zdtest;

class SimpleExpressionTest : public ::testing::Test {
 protected:
  // Makes a fresh filter for every call, so no case can depend on what an earlier one left behind.
  // The temporary lives until the match is done.
  bool Matches(const TzdCANExpr& aBlock, const std::vector<uint8_t>& aRecord) {
    return ExpressionFilter(aBlock, &Table.Fields())->MatchesBuffer(aRecord.data());
  }
  TFilterTable Table;
};

// A fixed value with different digits in each group, so a swapped group or byte would show up in
// the text comparison.
TzdGUID Guid() {
  TzdGUID g;
  g.D1 = 0x01234567;
  g.D2 = 0x89AB;
  g.D3 = 0xCDEF;
  for (uint8_t i = 0; i < 8; ++i) g.D4[i] = i;
  return g;
}

TEST_F(SimpleExpressionTest, ComparisonsFollowTheLeftOperandsKind) {
  // The fields kId and kAt are not set below, so they stay NULL for the cases that need one.
  std::vector<uint8_t> r = Table.NewRecord();
  Table.Set(r, kName, TzdVariant::UString(u"abc"));
  Table.Set(r, kNote, TzdVariant::UString(u"Zebra"));
  Table.Set(r, kWide, TzdVariant::UString(u"wide"));
  Table.Set(r, kPrice, TzdVariant::Double(12.5));
  // Currency is an integer count of ten-thousandths: 125000 stands for 12.5.
  Table.Set(r, kAmount, TzdVariant::Currency(125000));
  Table.Set(r, kBorn, TzdVariant::Date(2.0));  // 1900-01-01: day 693596
  Table.Set(r, kFlag, TzdVariant::Boolean(true));
  Table.Set(r, kBytes, TzdVariant::ByteArray({1, 2, 3, 4}));
  Table.Set(r, kGuid, TzdVariant::UString(zdGUIDToStr(Guid())));
  // A negative value checks that the 16-bit field is read with its sign: -3 must be below 0 and
  // above -4.
  Table.Set(r, kSmall, TzdVariant::SmallInt(-3));
  // This value needs more than 32 bits, so a comparison that cut it to 32 would see 0.
  Table.Set(r, kBig, TzdVariant::Int64(int64_t(1) << 40));
  // Above the signed 32-bit maximum. Read as signed it would be -294967296, and the comparison
  // with -1 would turn out false.
  Table.Set(r, kCount, TzdVariant::LongWord(4000000000u));
  Table.Set(r, kLetter, TzdVariant::UString(u"q"));
  Table.Set(r, kExact, TzdVariant::Double(12.5));
  // Half a day is 0.5 * 86400000 = 43200000 milliseconds, the time constant used below.
  Table.Set(r, kClock, TzdVariant::Date(0.5));  // noon

  struct TCase {
    const char* What;
    TExpr Expr;
    bool Expected;
  };
  // Some rows look odd but are the rules. Byte fields compare over the shorter length, so {1, 2,
  // 3, 4} equals {1, 2}, while {1, 3} is greater at the second byte. A partial length of 2 reduces
  // "abc" and "abd" to "ab". Text against an integer is false for both = and <>, so <> is not the
  // negation of =. An unknown field gives false even for <>, where a NULL field gives true.
  const TCase cases[] = {
      // NULL is lower than every value; two NULLs are equal.
      {"NULL = constant", Compare(kzdCanEq, Field(kId), Int32(5)), false},
      {"NULL <> constant", Compare(kzdCanNe, Field(kId), Int32(5)), true},
      {"NULL < constant", Compare(kzdCanLt, Field(kId), Int32(5)), true},
      {"NULL > constant", Compare(kzdCanGt, Field(kId), Int32(5)), false},
      {"constant > NULL", Compare(kzdCanGt, Int32(5), Field(kId)), true},
      {"NULL = NULL", Compare(kzdCanEq, Field(kId), Field(kAt)), true},
      // Integers of every width and sign.
      {"Int16 < 0", Compare(kzdCanLt, Field(kSmall), Int32(0)), true},
      {"Word32 read unsigned", Compare(kzdCanGt, Field(kCount), Int32(-1)), true},
      {"Int64 field", Compare(kzdCanEq, Field(kBig), Value(kzdCanInt64, int64_t(1) << 40)), true},
      {"Cardinal constant", Compare(kzdCanEq, Field(kCount), Value(kzdCanCardinal, 4000000000u)), true},
      {"Int16 constant left", Compare(kzdCanLt, Value(kzdCanInt16, int16_t(-4)), Field(kSmall)), true},
      // Floating point, currency and exact decimals.
      {"Double", Compare(kzdCanEq, Field(kPrice), Value(kzdCanDouble, 12.5)), true},
      {"Currency", Compare(kzdCanEq, Field(kAmount), Value(kzdCanDouble, 12.5)), true},
      {"FmtBCD", Compare(kzdCanEq, Field(kExact), Field(kPrice)), true},
      {"Double against Currency", Compare(kzdCanGe, Value(kzdCanDouble, 12.5), Field(kAmount)), true},
      {"Single constant", Compare(kzdCanLt, Field(kPrice), Value(kzdCanSingle, 13.0f)), true},
      // Dates and times in milliseconds.
      {"Date", Compare(kzdCanEq, Field(kBorn), Value(kzdCanDate, int32_t(693596))), true},
      {"Date against time stamp", Compare(kzdCanEq, Field(kBorn), Value(kzdCanTimeStamp, 693596.0 * 86400000)), true},
      {"Time", Compare(kzdCanEq, Field(kClock), Value(kzdCanTime, int32_t(43200000))), true},
      {"Time later than a date", Compare(kzdCanGt, Field(kClock), Value(kzdCanDate, int32_t(693594))), true},
      // Booleans and bytes.
      {"True > False", Compare(kzdCanGt, Field(kFlag), Value(kzdCanBoolean, uint16_t(0))), true},
      {"common prefix of bytes", Compare(kzdCanEq, Field(kBytes), Raw(99, {1, 2})), true},
      {"bytes differ", Compare(kzdCanLt, Field(kBytes), Raw(99, {1, 3})), true},
      // Text of every storage.
      {"ShortString", Compare(kzdCanEq, Field(kName), Text("abc")), true},
      {"NullString", Compare(kzdCanEq, Field(kNote), Text("Zebra")), true},
      {"WideString", Compare(kzdCanEq, Field(kWide), Wide(u"wide")), true},
      {"Char", Compare(kzdCanEq, Field(kLetter), Text("q")), true},
      {"GUID as braced text", Compare(kzdCanEq, Field(kGuid), Wide(zdGUIDToStr(Guid()))), true},
      {"locale order", Compare(kzdCanLt, Field(kName), Text("abd")), true},
      {"equality is exact", Compare(kzdCanEq, Field(kName), Text("ABC")), false},
      {"case ignored on request", Compare(kzdCanEq, Field(kName), Text("ABC"), true), true},
      {"partial length 2", Compare(kzdCanEq, Field(kName), Text("abd"), false, 2), true},
      {"no partial length", Compare(kzdCanEq, Field(kName), Text("abd")), false},
      // LIKE is a substring test.
      {"like a substring", Compare(kzdCanLike, Field(kName), Text("b")), true},
      {"like an empty pattern", Compare(kzdCanLike, Field(kName), Text("")), false},
      {"like no wildcards", Compare(kzdCanLike, Field(kName), Text("a%")), false},
      {"like with case", Compare(kzdCanLike, Text("ABC"), Field(kName), false), false},
      {"like without case", Compare(kzdCanLike, Text("xABCx"), Field(kName), true), true},
      // Operands without a reading in the left one's kind.
      {"text against integer =", Compare(kzdCanEq, Field(kSmall), Text("-3")), false},
      {"text against integer <>", Compare(kzdCanNe, Field(kSmall), Text("-3")), false},
      {"text against float", Compare(kzdCanNe, Field(kPrice), Text("1")), false},
      {"a comparison as operand", Compare(kzdCanEq, Compare(kzdCanEq, Int32(1), Int32(1)), Int32(1)), false},
      {"unknown operator", Compare(42, Int32(1), Int32(1)), false},
      // Logic, blanks and the other nodes.
      {"and", Binary(kzdCanAnd, Compare(kzdCanEq, Field(kName), Text("abc")), Continue(1)), true},
      {"and stops at false", Binary(kzdCanAnd, Continue(0), Continue(1)), false},
      {"or", Binary(kzdCanOr, Continue(0), Compare(kzdCanGt, Field(kPrice), Value(kzdCanDouble, 1.0))), true},
      {"binary compares other operators", Binary(kzdCanGe, Field(kPrice), Value(kzdCanDouble, 12.5)), true},
      {"not", Unary(kzdCanNot, Compare(kzdCanEq, Field(kName), Text("x"))), true},
      {"not of true", Unary(kzdCanNot, Continue(1)), false},
      {"is blank", Unary(kzdCanIsBlank, Field(kId)), true},
      {"not blank", Unary(kzdCanNotBlank, Field(kId)), false},
      {"is blank of a value", Unary(kzdCanIsBlank, Field(kName)), false},
      {"a field as the root", Field(kName), true},
      {"an unknown field as the root", Field(kFieldCount + 1), false},
      {"field 0 as the root", Field(0), false},
      {"an unknown field compared", Compare(kzdCanNe, Field(kFieldCount + 1), Int32(1)), false},
      {"an unknown node class", TExpr{6, 0, 0, 0, {}, {}}, false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Matches(Build(c.Expr), r), c.Expected);
  }
}

// Numbers compare by value whatever the kinds of field and constant:
// integers exactly with each other, any other pair within the float
// tolerance; text against a number stays false.
TEST_F(SimpleExpressionTest, NumbersOfEveryKindCompareByValue) {
  std::vector<uint8_t> r = Table.NewRecord();
  Table.Set(r, kId, TzdVariant::Integer(2));
  Table.Set(r, kPrice, TzdVariant::Double(1.5));
  Table.Set(r, kAmount, TzdVariant::Currency(125000));  // 12.5
  Table.Set(r, kSmall, TzdVariant::SmallInt(-3));
  Table.Set(r, kBig, TzdVariant::Int64(int64_t(1) << 40));
  Table.Set(r, kCount, TzdVariant::LongWord(4000000000u));
  // The same number as in kId but stored as a decimal, so the two fields can be compared in both
  // directions.
  Table.Set(r, kExact, TzdVariant::Double(2));

  struct TCase {
    const char* What;
    TExpr Expr;
    bool Expected;
  };
  // The NOT row matters most: 1.5 < 5 is true, so NOT gives false. If mixed kinds compared as
  // false, as text against a number does, NOT would let the record through. The Int16 row shows
  // that 1.5 is not cut to 1. For two integers no tolerance applies, so 2^40 differs from 2^40 +
  // 1, while the Double constant 1099511627776.0 is exactly 2^40 and matches.
  const TCase cases[] = {
      {"Double > Int32 constant", Compare(kzdCanGt, Field(kPrice), Int32(1)), true},
      {"NOT (Double < Int32 constant)", Unary(kzdCanNot, Compare(kzdCanLt, Field(kPrice), Int32(5))), false},
      {"Double <> Int32 constant", Compare(kzdCanNe, Field(kPrice), Int32(1)), true},
      {"Double = Int16 constant", Compare(kzdCanEq, Field(kPrice), Value(kzdCanInt16, int16_t(1))), false},
      {"Int32 = Double constant", Compare(kzdCanEq, Field(kId), Value(kzdCanDouble, 2.0)), true},
      {"Int32 < Double constant", Compare(kzdCanLt, Field(kId), Value(kzdCanDouble, 2.5)), true},
      {"Int32 = Double constant with a fraction", Compare(kzdCanEq, Field(kId), Value(kzdCanDouble, 2.5)), false},
      {"Int16 = Single constant", Compare(kzdCanEq, Field(kSmall), Value(kzdCanSingle, -3.0f)), true},
      {"Word32 > Double constant", Compare(kzdCanGt, Field(kCount), Value(kzdCanDouble, 3.9e9)), true},
      {"Int64 = Double constant", Compare(kzdCanEq, Field(kBig), Value(kzdCanDouble, 1099511627776.0)), true},
      {"Int64 against Int64 exactly", Compare(kzdCanEq, Field(kBig), Value(kzdCanInt64, (int64_t(1) << 40) + 1)),
       false},
      {"Currency > Int32 constant", Compare(kzdCanGt, Field(kAmount), Int32(12)), true},
      {"Int32 constant < Currency", Compare(kzdCanLt, Int32(12), Field(kAmount)), true},
      {"FmtBCD = Int32 field", Compare(kzdCanEq, Field(kExact), Field(kId)), true},
      {"Int32 field = FmtBCD", Compare(kzdCanEq, Field(kId), Field(kExact)), true},
      {"Single constant left", Compare(kzdCanEq, Value(kzdCanSingle, 1.5f), Field(kPrice)), true},
      {"Double constant left", Compare(kzdCanGt, Value(kzdCanDouble, 2.5), Field(kId)), true},
      {"text against a number", Compare(kzdCanEq, Field(kId), Text("2")), false},
      {"a number against text", Compare(kzdCanEq, Text("2"), Field(kId)), false},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(Matches(Build(c.Expr), r), c.Expected);
  }
}

TEST_F(SimpleExpressionTest, InactiveOrEmptyFiltersPassEverything) {
  const std::vector<uint8_t> r = Table.NewRecord();
  // The expression is a constant false, so a record can pass only if the expression is not
  // consulted.
  auto never = ExpressionFilter(Build(Continue(0)), &Table.Fields());
  EXPECT_FALSE(never->MatchesBuffer(r.data()));
  EXPECT_EQ(never->DeactivateFilter(never->GetFilterID()), 0u);
  EXPECT_TRUE(never->MatchesBuffer(r.data()));
  // A single engine answers to its own ID and reports 10050 for a foreign one.
  EXPECT_EQ(never->DeactivateFilter(never->GetFilterID() + 1), 10050u);
  EXPECT_TRUE(ExpressionFilter(TzdCANExpr{}, &Table.Fields())->MatchesBuffer(r.data()));
  // A caller's block with a total size of 0 is no expression either.
  const uint8_t empty[10] = {};
  // The cast picks the constructor that takes a raw pointer. It is given no length, so the size
  // has to come from the block's own header, here ten zero bytes.
  std::unique_ptr<TzdBaseFilterDescriptor, TzdFreeDeleter> d(zdCreate<TzdSimpleExpressionFilterDescriptor>(
      static_cast<const void*>(empty), -1));
  EXPECT_TRUE(static_cast<TzdSimpleExpressionFilterDescriptor*>(d.get())->GetExpression().empty());
}

// A key filter is shared by the cursors of a table: one engine evaluates on
// several threads at once.
TEST_F(SimpleExpressionTest, OneEngineServesSeveralThreadsAtOnce) {
  // The first record passes both halves: "abc" contains "B" when case is ignored, and "m" sorts
  // before "n". The second fails only the second half, because "o" sorts after "n". Both halves
  // work on text, so working storage shared between calls would let one thread disturb the other's
  // result.
  auto filter = ExpressionFilter(
      Build(Binary(kzdCanAnd, Compare(kzdCanLike, Field(kName), Text("B"), true), Compare(kzdCanLt, Field(kNote), Text("n")))),
      &Table.Fields());
  std::vector<uint8_t> yes = Table.NewRecord(), no = Table.NewRecord();
  Table.Set(yes, kName, TzdVariant::UString(u"abc"));
  Table.Set(yes, kNote, TzdVariant::UString(u"m"));
  Table.Set(no, kName, TzdVariant::UString(u"abc"));
  Table.Set(no, kNote, TzdVariant::UString(u"o"));
  // Atomic because four threads may count at the same time.
  std::atomic<int> wrong{0};
  std::vector<TzdTestThread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 500; ++i) {
        if (!filter->MatchesBuffer(yes.data()) || filter->MatchesBuffer(no.data())) ++wrong;
      }
    });
  }
  // Destroying the thread objects has to end the threads before the counter is read. Their lambda
  // refers to the filter, the records and the counter by reference, so none of these may go first.
  threads.clear();
  EXPECT_EQ(wrong.load(), 0);
}

// Block damage the descriptor refuses before any evaluation reads it.
TEST(SimpleExpressionBlockTest, BlocksThatCannotBeReadSafelyAreRefused) {
  // The block is a 10-byte header, the nodes and the literals. Bytes 2 and 3 of the header hold
  // the total size, 6 and 7 the start of the nodes, 8 and 9 the start of the literals, low byte
  // first. Operand offsets count from the start of the nodes. Here the comparison takes 16 bytes,
  // the field node follows at 16 and the constant node at 28.
  const TzdCANExpr good = Build(Compare(kzdCanEq, Field(kName, "Name"), Text("abc")));
  ASSERT_EQ(RaisedCode([&] { zdCheckCANExpression(good); }), 0u);
  // One byte is enough because the block is short. The patches below also write a size as one byte
  // and a zero, which holds only while the block stays under 255 bytes.
  const size_t literals = good[8];  // the literal area's start
  // Patches a copy, so each case differs from the valid block in one place only and a refusal can
  // be traced to it.
  auto with = [&](size_t aAt, std::vector<uint8_t> aBytes) {
    TzdCANExpr b = good;
    for (size_t i = 0; i < aBytes.size(); ++i) b[aAt + i] = aBytes[i];
    return b;
  };
  TzdCANExpr unterminated = good;
  // The last byte is the terminator of the literal "abc".
  unterminated.back() = 'x';
  // A chain of NOT nodes deeper than the limit.
  TExpr deep = Continue(1);
  // The loop wraps the leaf once more than kzdMaxExpressionDepth, so the chain is just over the
  // limit.
  for (int i = 0; i <= kzdMaxExpressionDepth; ++i) deep = Unary(kzdCanNot, deep);
  // Shared subtrees: each AND refers twice to the next one, 2^20 visits.
  TzdCANExpr shared = Build(Continue(1));
  {
    std::vector<uint8_t> nodes;
    for (uint16_t i = 0; i < 20; ++i) {
      // Each node takes 12 bytes, so node 0 refers to offset 12 and node 19 to offset 240, where
      // the leaf follows. Both operands get the same offset. There is no cycle and the depth is
      // only 21, so neither of those checks alone would stop the doubling at each level.
      const uint16_t next = static_cast<uint16_t>((i + 1) * 12);
      const uint8_t n[12] = {kzdCanBinary, 0, 0, 0, kzdCanAnd, 0, 0, 0, uint8_t(next), uint8_t(next >> 8),
                             uint8_t(next), uint8_t(next >> 8)};
      nodes.insert(nodes.end(), n, n + 12);
    }
    const uint8_t leaf[10] = {kzdCanContinue, 0, 0, 0, 0, 0, 0, 0, 1, 0};
    nodes.insert(nodes.end(), leaf, leaf + 10);
    // Keeps the header of the small block and replaces everything after it.
    shared.resize(10);
    shared.insert(shared.end(), nodes.begin(), nodes.end());
    const auto total = static_cast<uint16_t>(shared.size());
    // There are no literals, so their start equals the total size. That is 10 + 20 * 12 + 10 = 260
    // bytes, which no longer fits one byte: the low byte is 4 and the high byte 1.
    shared[2] = uint8_t(total), shared[3] = uint8_t(total >> 8), shared[8] = uint8_t(total), shared[9] = uint8_t(total >> 8);
  }
  struct TCase {
    const char* What;
    TzdCANExpr Block;
  };
  // In the comparison node the operand offsets stand at 12 and 14. Writing 0 at 12 makes the node
  // its own left operand. The field node has its name offset at 10, and the constant node its
  // length at 10 and its literal offset at 12. The value 0xF0 is 240, well past the end of this
  // block.
  const TCase cases[] = {
      {"shorter than its header", TzdCANExpr(good.begin(), good.begin() + 6)},
      {"total size beyond the bytes", with(2, {uint8_t(good.size() + 1), 0})},
      {"node area beyond the block", with(6, {uint8_t(good.size() + 1), 0})},
      {"node area inside the header", with(6, {4, 0})},
      {"operand outside the block", with(10 + 14, {0xF0, 0})},
      {"a node that is its own operand", with(10 + 12, {0, 0})},
      {"field name outside the block", with(10 + 16 + 10, {0xF0, 0})},
      {"constant outside the block", with(10 + 28 + 12, {0xF0, 0})},
      {"constant longer than the block", with(10 + 28 + 10, {0xF0, 0})},
      {"text without its end", unterminated},
      {"wide text longer than the block", Build(Compare(kzdCanEq, Field(kWide), Raw(kzdCanWideText, {0xFF, 0})))},
      {"Int64 constant cut short", Build(Compare(kzdCanEq, Field(kBig), Raw(kzdCanInt64, {1, 2})))},
      {"nested too deep", Build(deep)},
      {"too many visits", shared},
  };
  EXPECT_LT(literals, good.size());
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    EXPECT_EQ(RaisedCode([&] { zdCheckCANExpression(c.Block); }), 15498u);
    // The constructor has to refuse the same blocks with the same code, so that a damaged one
    // cannot get into a descriptor. Should one be accepted, zdFree releases it and the code no
    // longer matches.
    EXPECT_EQ(RaisedCode([&] { zdFree(zdCreate<TzdSimpleExpressionFilterDescriptor>(c.Block, -1)); }), 15498u);
  }
  // Within the limits a deep chain still evaluates.
  TExpr fine = Continue(1);
  // Each round adds two NOT nodes, so the chain stays within the limit, and their even number
  // leaves the constant true unchanged.
  for (int i = 0; i < kzdMaxExpressionDepth / 2; ++i) fine = Unary(kzdCanNot, Unary(kzdCanNot, fine));
  TFilterTable table;
  EXPECT_TRUE(ExpressionFilter(Build(fine), &table.Fields())->MatchesBuffer(table.NewRecord().data()));
}

TEST(SimpleExpressionBlockTest, ANameOrTextThatNoCodePageReadsRaisesTheConversionError) {
  TFilterTable table;
  std::vector<uint8_t> r = table.NewRecord();
  table.Set(r, kName, TzdVariant::UString(u"abc"));
  // The filter is made outside the checked call: an unusable code page is not noticed at creation
  // but only when a match has to convert text.
  auto filter = ExpressionFilter(Build(Compare(kzdCanEq, Field(kName, ""), Text("abc"))), &table.Fields(), 12345);
  const TRaised raised = Raised([&] { filter->MatchesBuffer(r.data()); });
  // The exact code is left open. The message has to name the conversion instead.
  EXPECT_NE(raised.Code, 0u);
  EXPECT_TRUE(raised.Says(u"ConvertStringValue"));
}

// --- the descriptor stream -------------------------------------------------------

TzdBaseFilterDescriptor* Read(TzdMemoryStream& aStream, uint32_t& aCode) {
  // Writing leaves the position at the end of the stream, so reading has to start over.
  aStream.SetPosition(0);
  // Starts as null, so a read that fails before making a descriptor gives the caller something it
  // can still pass to zdFree.
  TzdBaseFilterDescriptor* read = nullptr;
  aCode = TzdBaseFilterDescriptor::CreateFromStream(aStream, read);
  return read;
}

TEST(SimpleExpressionStreamTest, TheFormatFollowsThePeerAndTheReaderChecksIt) {
  const TzdCANExpr block = Build(Compare(kzdCanGt, Field(kId), Int32(3)));
  struct TCase {
    int32_t CodePage;
    std::u16string Text;
    int32_t Version;
    uint8_t Format;
    int32_t ReadCodePage;
  };
  // The format grows with the content: 1 has neither text nor code page, 3 adds the text and 4
  // both. For the peer of version 30001 the code page is left out, so 1252 and 1251 come back as
  // -1, while the filter text still travels.
  const TCase cases[] = {
      {-1, u"", 41100, 1, -1},
      {-1, u"Id > 3", 41100, 3, -1},
      {1252, u"Id > 3", 41100, 4, 1252},
      {1252, u"", 30001, 1, -1},
      {1251, u"Id > 3", 30001, 3, -1},
  };
  for (const TCase& c : cases) {
    // Gives each row its own number, for example 41100 * 10 + 3 = 411003.
    SCOPED_TRACE(c.Version * 10 + c.Format);
    TzdSimpleExpressionFilterDescriptor written(block, c.CodePage, c.Text);
    TzdMemoryStream stream;
    ASSERT_EQ(written.WriteToStream(stream, c.Version), 0u);
    // The stream opens with a length byte and the 35 characters of the class name, so the format
    // byte stands at offset 36.
    EXPECT_EQ(static_cast<const uint8_t*>(stream.GetMemory())[1 + 35], c.Format);
    uint32_t code = 0;
    std::unique_ptr<TzdBaseFilterDescriptor, TzdFreeDeleter> read(Read(stream, code));
    ASSERT_EQ(code, 0u);
    auto* expression = dynamic_cast<TzdSimpleExpressionFilterDescriptor*>(read.get());
    ASSERT_NE(expression, nullptr);
    EXPECT_EQ(expression->GetExpression(), block);
    EXPECT_EQ(expression->GetFilterText(), c.Text);
    EXPECT_EQ(expression->GetCodePage(), c.ReadCodePage);
  }

  // Format 2 carries the text as 8-bit bytes; formats 0 and 5, short texts
  // and damaged blocks are refused.
  auto stream = [&](uint8_t aFormat, std::vector<uint8_t> aTail, const TzdCANExpr& aBlock) {
    auto* s = new TzdMemoryStream;
    const std::string name = "TzdSimpleExpressionFilterDescriptor";
    const auto length = static_cast<uint8_t>(name.size());
    s->WriteBuffer(&length, 1);
    s->WriteBuffer(name.data(), length);
    s->WriteBuffer(&aFormat, 1);
    const auto size = static_cast<uint16_t>(aBlock.size());
    s->WriteBuffer(&size, 2);
    s->WriteBuffer(aBlock.data(), static_cast<int32_t>(aBlock.size()));
    if (!aTail.empty()) s->WriteBuffer(aTail.data(), static_cast<int32_t>(aTail.size()));
    return std::unique_ptr<TzdMemoryStream>(s);
  };
  uint32_t code = 0;
  {
    // The tail is a 16-bit length of 3, low byte first, and then the three characters.
    auto s = stream(2, {3, 0, 'a', 'b', 'c'}, block);
    std::unique_ptr<TzdBaseFilterDescriptor, TzdFreeDeleter> read(Read(*s, code));
    ASSERT_EQ(code, 0u);
    EXPECT_EQ(static_cast<TzdSimpleExpressionFilterDescriptor*>(read.get())->GetFilterText(), u"abc");
  }
  TzdCANExpr cycle = block;
  // Sets the comparison's left operand to offset 0, the comparison itself, as in the block test
  // above.
  cycle[10 + 12] = 0;
  // In format 3 the text claims a length of 4 but only two bytes follow, and in format 2 it claims
  // 9 with one byte there. The last stream is well formed, and only the check of the block inside
  // it can refuse it.
  for (auto& s : {stream(0, {}, block), stream(5, {}, block), stream(3, {4, 0, 'a', 0}, block),
                  stream(2, {9, 0, 'a'}, block), stream(1, {}, cycle)}) {
    zdFree(Read(*s, code));
    EXPECT_EQ(code, 15498u);
  }
}

}  // namespace
