// The SQL filter descriptor's stream.
#include "engine/sql/core/zdsqlFilter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace {

// The stream a peer would send after the class name.
std::unique_ptr<TzdMemoryStream> Body(uint8_t aVersion, int32_t aCount, const std::vector<uint8_t>& aText) {
  auto stream = std::make_unique<TzdMemoryStream>();
  stream->WriteBuffer(&aVersion, 1);
  const uint32_t count = uint32_t(aCount);
  const uint8_t bytes[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
  stream->WriteBuffer(bytes, 4);
  if (!aText.empty()) stream->WriteBuffer(aText.data(), int32_t(aText.size()));
  stream->Seek(0, soBeginning);
  return stream;
}

uint32_t ReadCode(TzdMemoryStream& aStream) {
  try {
    zdFree(zdCreate<TzdSqlFilterDescriptor>(aStream));
  } catch (EzdBaseException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

TEST(SqlFilterDescriptor, RoundTripKeepsTextOutsideEightBitPages) {
  const std::u16string text = u"NAME = '\u041C\u043E\u0441\u043A\u0432\u0430 \u6771\u4EAC' AND X > 1";
  TzdSqlFilterDescriptor* written = zdCreate<TzdSqlFilterDescriptor>(text);
  TzdMemoryStream stream;
  EXPECT_EQ(written->WriteToStream(stream, 0), 0u);
  zdFree(written);
  stream.Seek(0, soBeginning);
  // The registry finds the class by the name the stream carries.
  TzdSqlFilterDescriptor::ClassInfo().RegisterDescriptorClass();
  TzdBaseFilterDescriptor* read = nullptr;
  const uint32_t code = TzdBaseFilterDescriptor::CreateFromStream(stream, read);
  TzdSqlFilterDescriptor::ClassInfo().UnregisterDescriptorClass();
  ASSERT_EQ(code, 0u);
  auto* sql = dynamic_cast<TzdSqlFilterDescriptor*>(read);
  ASSERT_NE(sql, nullptr);
  EXPECT_EQ(sql->GetExpression(), text);
  zdFree(read);
}

TEST(SqlFilterDescriptor, VersionOneTextAndEmptyText) {
  auto one = Body(1, 5, {'A', ' ', '>', ' ', '1'});
  TzdSqlFilterDescriptor* descriptor = zdCreate<TzdSqlFilterDescriptor>(*one);
  EXPECT_EQ(descriptor->GetExpression(), u"A > 1");
  zdFree(descriptor);
  auto empty = Body(2, 0, {});
  descriptor = zdCreate<TzdSqlFilterDescriptor>(*empty);
  EXPECT_TRUE(descriptor->GetExpression().empty());
  zdFree(descriptor);
}

TEST(SqlFilterDescriptor, DamagedStreamsAreRefusedBeforeAllocating) {
  struct TCase {
    uint8_t Version;
    int32_t Count;
    size_t TextBytes;
  };
  const TCase cases[] = {
      {0, 1, 2},    {3, 1, 2},    {0xFD, 1, 2}, {0xFE, 1, 2},
      {2, 0x7FFFFFFF, 10},  // far more than is left: no 4 GiB allocation
      {1, 0x7FFFFFFF, 10},  {2, 6, 10},  // one unit short
      {1, 11, 10},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Version) << "/" << c.Count);
    auto stream = Body(c.Version, c.Count, std::vector<uint8_t>(c.TextBytes, 'a'));
    EXPECT_EQ(ReadCode(*stream), 15498u);
  }
  TzdMemoryStream shortCount;
  const uint8_t head[3] = {2, 1, 0};
  shortCount.WriteBuffer(head, 3);
  shortCount.Seek(0, soBeginning);
  EXPECT_EQ(ReadCode(shortCount), 15498u);
}

}  // namespace
