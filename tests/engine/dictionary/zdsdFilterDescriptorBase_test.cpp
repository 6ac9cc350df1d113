/*
 * Checks that a filter descriptor written to a stream can be created again from it, and that
 * failures come back as codes with a pending message instead of exceptions. A stream starts with a
 * length-prefixed class name; CreateFromStream looks the name up among the registered classes and
 * lets the class found read what follows. Three small classes cover a full round trip, a bare name
 * and a class that cannot be read. The registry is shared between the tests, so a class has to be
 * registered before a read and the list has to be empty again at the end of a test.
 */
#include "engine/dictionary/zdsdFilterDescriptorBase.h"

#include <gtest/gtest.h>

#include <string>

#include "engine/base/zdllStreams.h"

namespace {

// A filter that keeps two bounds.
class TzdTestRangeFilterDescriptor : public TzdBaseFilterDescriptor {
  ZD_DECLARE_CLASS(TzdTestRangeFilterDescriptor, TzdBaseFilterDescriptor)

 public:
  TzdTestRangeFilterDescriptor(int32_t aLow, int32_t aHigh) : Low(aLow), High(aHigh) {}
  // Starts at the version byte, because the class name in front of it has been consumed in order
  // to pick this class. The reads must mirror WriteToStream in order and size.
  explicit TzdTestRangeFilterDescriptor(TzdStream& aStream) {
    uint8_t version = 0;
    aStream.ReadBuffer(&version, 1);
    // Checked before the bounds are read. The code raised here is the one CreateFromStream
    // answers, as the test with version byte 2 shows.
    if (version != 1) throw EzdBaseFilterDescriptorException(15498);
    aStream.ReadBuffer(&Low, 4);
    aStream.ReadBuffer(&High, 4);
  }

  uint32_t WriteToStream(TzdStream& aStream, int32_t) override {
    // The name must come first, since it is what a reader uses to find the class. The payload
    // after it is 1 + 4 + 4 = 9 bytes.
    WriteClassName(aStream);
    const uint8_t version = 1;
    aStream.WriteBuffer(&version, 1);
    aStream.WriteBuffer(&Low, 4);
    aStream.WriteBuffer(&High, 4);
    return 0;
  }

  int32_t Low = 0;
  int32_t High = 0;
};

// Registered only under its full name; streams may name it without the
// suffix.
class TzdTestBareFilterDescriptor : public TzdBaseFilterDescriptor {
  ZD_DECLARE_CLASS(TzdTestBareFilterDescriptor, TzdBaseFilterDescriptor)

 public:
  // Consumes nothing, so a stream that holds only a class name is enough to create this filter.
  explicit TzdTestBareFilterDescriptor(TzdStream&) {}
};

// No stream constructor.
class TzdTestPlainFilterDescriptor : public TzdBaseFilterDescriptor {
  ZD_DECLARE_CLASS(TzdTestPlainFilterDescriptor, TzdBaseFilterDescriptor)
};

std::string Stream(TzdMemoryStream& aStream) {
  return std::string(static_cast<const char*>(aStream.GetMemory()), static_cast<size_t>(aStream.GetSize()));
}

uint32_t Read(const std::string& aBytes, TzdBaseFilterDescriptor*& aFilter) {
  TzdStaticMemoryStream stream(aBytes.data(), static_cast<int64_t>(aBytes.size()));
  return TzdBaseFilterDescriptor::CreateFromStream(stream, aFilter);
}

// Fetches the message kept when an exception was turned into a code. A different code is reported
// as a failure, but the text is still returned for the caller's own comparison.
std::u16string PendingText(uint32_t aCode) {
  uint32_t code = 0;
  std::u16string text;
  EzdBaseException::GetLastConvertedException(code, text);
  EXPECT_EQ(code, aCode);
  return text;
}

class FilterDescriptorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    TzdTestRangeFilterDescriptor::ClassInfo().RegisterDescriptorClass();
    TzdTestBareFilterDescriptor::ClassInfo().RegisterDescriptorClass();
    TzdTestPlainFilterDescriptor::ClassInfo().RegisterDescriptorClass();
  }
  void TearDown() override {
    TzdTestPlainFilterDescriptor::ClassInfo().UnregisterDescriptorClass();
    TzdTestBareFilterDescriptor::ClassInfo().UnregisterDescriptorClass();
    TzdTestRangeFilterDescriptor::ClassInfo().UnregisterDescriptorClass();
    EXPECT_EQ(*TzdBaseFilterDescriptor::GetList(), nullptr);  // the last class took the registry with it
  }
};

TEST_F(FilterDescriptorTest, WrittenFilterIsCreatedAgainFromItsStream) {
  TzdTestRangeFilterDescriptor* filter = zdCreate<TzdTestRangeFilterDescriptor>(-5, 70000);
  TzdMemoryStream stream;
  EXPECT_EQ(filter->WriteToStream(stream, 41100), 0u);
  filter->Free();
  const std::string bytes = Stream(stream);
  // The length prefix 0x1C is 28, the number of letters in the class name, so name and prefix take
  // 29 bytes.
  EXPECT_EQ(bytes.substr(0, 29), std::string("\x1C" "TzdTestRangeFilterDescriptor"));
  EXPECT_EQ(bytes.size(), 29u + 9u);

  TzdBaseFilterDescriptor* read = nullptr;
  ASSERT_EQ(Read(bytes, read), 0u);
  auto* range = dynamic_cast<TzdTestRangeFilterDescriptor*>(read);
  ASSERT_NE(range, nullptr);
  EXPECT_EQ(range->Low, -5);
  EXPECT_EQ(range->High, 70000);
  read->Free();
}

TEST_F(FilterDescriptorTest, NameWithoutTheDescriptorSuffix) {
  TzdBaseFilterDescriptor* read = nullptr;
  ASSERT_EQ(Read(std::string("\x11" "TzdTestBareFilter"), read), 0u);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(std::u16string(read->ClassName()), u"TzdTestBareFilterDescriptor");
  read->Free();
  ASSERT_EQ(Read(std::string("\x1B" "tzdtestbarefilterdescriptor"), read), 0u);  // letter case ignored
  read->Free();
}

TEST_F(FilterDescriptorTest, FailuresAnswerCodes) {
  // Starts as a non-null pointer that is no filter, so the null checks below prove that a failed
  // read clears the caller's variable.
  TzdBaseFilterDescriptor* read = reinterpret_cast<TzdBaseFilterDescriptor*>(this);
  EXPECT_EQ(Read(std::string(), read), 9986u);  // empty stream
  EXPECT_EQ(read, nullptr);
  // The prefix promises 16 characters and only 7 follow.
  EXPECT_EQ(Read(std::string("\x10" "TzdTest"), read), 9986u);  // the name is cut short

  EXPECT_EQ(Read(std::string("\x07" "Unknown"), read), 12289u);
  EXPECT_EQ(read, nullptr);
  EXPECT_EQ(PendingText(12289), u"Filter descriptor not supported: Unknown");

  // A class without a stream constructor.
  EXPECT_EQ(Read(std::string("\x1C" "TzdTestPlainFilterDescriptor"), read), 12289u);
  EXPECT_NE(PendingText(12289).find(u"TzdTestPlainFilterDescriptor can not be created from a stream"),
            std::u16string::npos);

  // The class's own failure, converted into its code.
  EXPECT_EQ(Read(std::string("\x1C" "TzdTestRangeFilterDescriptor\x02", 30), read), 15498u);
  EXPECT_EQ(read, nullptr);
  // The explicit length 31 covers the prefix, 28 letters, version 1 and a single byte of Low, so
  // the version passes and the bounds run out. Only a nonzero code is required here.
  EXPECT_NE(Read(std::string("\x1C" "TzdTestRangeFilterDescriptor\x01\x01", 31), read), 0u);  // truncated
  EXPECT_EQ(read, nullptr);

  // The base writes nothing and answers 12289.
  TzdTestPlainFilterDescriptor* plain = zdCreate<TzdTestPlainFilterDescriptor>();
  TzdMemoryStream stream;
  EXPECT_EQ(plain->WriteToStream(stream, 41100), 12289u);
  EXPECT_EQ(stream.GetSize(), 0);
  EXPECT_EQ(PendingText(12289), u"WriteToStream is not supported by TzdTestPlainFilterDescriptor");
  plain->Free();
}

TEST(FilterDescriptorFamily, OwnRegistry) {
  // Filter descriptors are looked up in their own family only.
  TzdTestRangeFilterDescriptor::ClassInfo().RegisterDescriptorClass(u"Alias");
  // Registered as "Alias" and found as "ALIAS": an alias ignores letter case just as a class name
  // does.
  EXPECT_EQ(TzdBaseFilterDescriptor::ClassInfo().FindDescriptorClass(u"ALIAS"),
            &TzdTestRangeFilterDescriptor::ClassInfo());
  TzdBaseFilterDescriptor* read = nullptr;
  // The length 15 is given because the payload holds zero bytes, at which a plain literal would
  // end: 1 prefix, 5 letters, 9 payload bytes. The literal is split after \x05 because the "a" of
  // "alias" would otherwise be read as another hex digit.
  ASSERT_EQ(Read(std::string("\x05" "alias\x01\x00\x00\x00\x00\x00\x00\x00\x00", 15), read), 0u);
  read->Free();
  // Called without the alias, yet it must remove that entry too, or the list would not be null
  // below.
  TzdTestRangeFilterDescriptor::ClassInfo().UnregisterDescriptorClass();
  EXPECT_EQ(*TzdBaseFilterDescriptor::GetList(), nullptr);

  // A class left registered is freed with the unit.
  TzdTestBareFilterDescriptor::ClassInfo().RegisterDescriptorClass();
  zdsdFilterDescriptorBaseShutdown();
  EXPECT_EQ(*TzdBaseFilterDescriptor::GetList(), nullptr);
}

}  // namespace
