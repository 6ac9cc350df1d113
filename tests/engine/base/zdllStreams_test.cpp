/*
 * Checks the tagged binary format from both sides, then the streams beneath it and the helpers
 * around it. Writer tests compare exact bytes, and reader tests feed hand-made bytes and check
 * values, error texts and the position left behind. The memory stream tests follow reservation,
 * page commitment, growth in place and moves, using real mappings and a memory layer that can
 * refuse requests. The rest covers file access, fixed and string streams, request and reply,
 * Base64 and variant conversions. Writers and readers work over a stream that must outlive them,
 * and a writer's bytes are sure to be in the stream only after a flush or its destruction.
 */
#include "engine/base/zdllStreams.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <limits>
#include <memory>
#include <type_traits>
#include <vector>

#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllUtils.h"
#include "platform/os/zdosFileTesting.h"
#include "platform/os/zdosVirtualMemory.h"

namespace {

using Bytes = std::vector<uint8_t>;

// The inner scope matters: destroying the writer flushes its buffer, and only then are the
// stream's memory and size read.
Bytes Written(const std::function<void(TzdWriter&)>& aWrite) {
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    aWrite(writer);
  }
  const auto* p = static_cast<const uint8_t*>(stream.GetMemory());
  return Bytes(p, p + stream.GetSize());
}

Bytes Concat(std::initializer_list<Bytes> aParts) {
  Bytes all;
  for (const Bytes& b : aParts) all.insert(all.end(), b.begin(), b.end());
  return all;
}

// Expects aRead to fail with the read error whose text is aText.
template <class F>
void ExpectReadError(F&& aRead, const char16_t* aText) {
  try {
    aRead();
    // Reached when nothing was thrown. An exception of another type passes through the handler and
    // fails the test by itself.
    ADD_FAILURE() << "no read error";
  } catch (const EzdReadError& e) {
    EXPECT_EQ(e.Message(), aText);
  }
}

// Builds the ten bytes low byte first: eight of significand, then sign and 15-bit exponent
// together. The leading 1 is stored, not implied, so 1.0 is exponent 0x3FFF with significand
// 0x8000000000000000 and ends in the bytes 80 FF 3F.
TzdExtended ExtendedImage(bool aNegative, uint16_t aExponent, uint64_t aSignificand) {
  TzdExtended x;
  for (int i = 0; i < 8; ++i) x.Bytes[i] = static_cast<uint8_t>(aSignificand >> (8 * i));
  uint16_t se = static_cast<uint16_t>((aNegative ? 0x8000 : 0) | aExponent);
  x.Bytes[8] = static_cast<uint8_t>(se);
  x.Bytes[9] = static_cast<uint8_t>(se >> 8);
  return x;
}

// Comparing bits tells -0.0 from 0.0 and lets a NaN equal itself, which comparing doubles cannot
// do.
uint64_t DoubleBits(double d) {
  uint64_t b;
  std::memcpy(&b, &d, 8);
  return b;
}

double BitsDouble(uint64_t b) {
  double d;
  std::memcpy(&d, &b, 8);
  return d;
}

}  // namespace

// ---------------------------------------------------------------------------
// Writer encodings

TEST(TaggedValues, WriterEncodings) {
  // Integers take the narrowest of 1, 2, 4 or 8 bytes that holds the value, low byte first,
  // whatever the argument's type. So -128 fits code 0x02, while -129 needs 0x03 with 7F FF, and an
  // int64 of -5 still takes one byte.
  struct Case {
    const char* Name;
    std::function<void(TzdWriter&)> Write;
    // The whole output, type byte first. ASCII text takes the short form; other text takes the
    // smaller of UTF-16 and UTF-8, and UTF-16 on a tie. One e acute is two bytes either way and
    // goes as 0x12, while with an added a it is 4 bytes against 3 and goes as 0x14. The 0x12
    // length counts UTF-16 units, the 0x14 length counts bytes.
    Bytes Expected;
  } cases[] = {
      {"5", [](TzdWriter& w) { w.WriteInteger(5); }, {0x02, 0x05}},
      {"-200", [](TzdWriter& w) { w.WriteInteger(-200); }, {0x03, 0x38, 0xFF}},
      {"100000", [](TzdWriter& w) { w.WriteInteger(100000); }, {0x04, 0xA0, 0x86, 0x01, 0x00}},
      {"5000000000", [](TzdWriter& w) { w.WriteInteger(int64_t{5000000000}); },
       {0x13, 0x00, 0xF2, 0x05, 0x2A, 0x01, 0x00, 0x00, 0x00}},
      {"-128", [](TzdWriter& w) { w.WriteInteger(-128); }, {0x02, 0x80}},
      {"127", [](TzdWriter& w) { w.WriteInteger(127); }, {0x02, 0x7F}},
      {"128", [](TzdWriter& w) { w.WriteInteger(128); }, {0x03, 0x80, 0x00}},
      {"-129", [](TzdWriter& w) { w.WriteInteger(-129); }, {0x03, 0x7F, 0xFF}},
      {"32768", [](TzdWriter& w) { w.WriteInteger(32768); }, {0x04, 0x00, 0x80, 0x00, 0x00}},
      {"int64 2147483647", [](TzdWriter& w) { w.WriteInteger(int64_t{2147483647}); }, {0x04, 0xFF, 0xFF, 0xFF, 0x7F}},
      {"int64 2147483648", [](TzdWriter& w) { w.WriteInteger(int64_t{2147483648}); },
       {0x13, 0x00, 0x00, 0x00, 0x80, 0x00, 0x00, 0x00, 0x00}},
      {"int64 -5", [](TzdWriter& w) { w.WriteInteger(int64_t{-5}); }, {0x02, 0xFB}},
      {"abc", [](TzdWriter& w) { w.WriteString(u"abc"); }, {0x06, 0x03, 0x61, 0x62, 0x63}},
      {"empty text", [](TzdWriter& w) { w.WriteString(u""); }, {0x12, 0x00, 0x00, 0x00, 0x00}},
      {"e acute", [](TzdWriter& w) { w.WriteString(u"\u00E9"); }, {0x12, 0x01, 0x00, 0x00, 0x00, 0xE9, 0x00}},
      {"e acute a", [](TzdWriter& w) { w.WriteString(u"\u00E9a"); },
       {0x14, 0x03, 0x00, 0x00, 0x00, 0xC3, 0xA9, 0x61}},
      {"lone surrogate", [](TzdWriter& w) { w.WriteString(u"ab\xD800"); },
       {0x12, 0x03, 0x00, 0x00, 0x00, 0x61, 0x00, 0x62, 0x00, 0x00, 0xD8}},
      {"char", [](TzdWriter& w) { w.WriteChar(u'x'); }, {0x06, 0x01, 0x78}},
      {"list 1 2", [](TzdWriter& w) {
         // A list has no count: 0x01 opens it and a 0x00 byte closes it, so a missing end would
         // make a reader run on into the following values.
         w.WriteListBegin();
         w.WriteInteger(1);
         w.WriteInteger(2);
         w.WriteListEnd();
       },
       {0x01, 0x02, 0x01, 0x02, 0x02, 0x00}},
      {"ident Name", [](TzdWriter& w) { w.WriteIdent(u"Name"); }, {0x07, 0x04, 0x4E, 0x61, 0x6D, 0x65}},
      {"ident true", [](TzdWriter& w) { w.WriteIdent(u"true"); }, {0x09}},
      {"ident FALSE", [](TzdWriter& w) { w.WriteIdent(u"FALSE"); }, {0x08}},
      {"ident NULL", [](TzdWriter& w) { w.WriteIdent(u"NULL"); }, {0x00}},
      {"ident Nil", [](TzdWriter& w) { w.WriteIdent(u"Nil"); }, {0x0D}},
      {"booleans", [](TzdWriter& w) {
         // A boolean has no payload; the type byte itself is the value.
         w.WriteBoolean(true);
         w.WriteBoolean(false);
       },
       {0x09, 0x08}},
      {"ansi e acute", [](TzdWriter& w) { w.WriteAnsiString("\xE9"); }, {0x06, 0x01, 0xE9}},
      {"ansi char", [](TzdWriter& w) { w.WriteAnsiChar('Z'); }, {0x06, 0x01, 0x5A}},
      {"wide a", [](TzdWriter& w) { w.WriteWideString(u"a"); }, {0x12, 0x01, 0x00, 0x00, 0x00, 0x61, 0x00}},
      {"binary", [](TzdWriter& w) { w.WriteBinary("\x01\x02", 2); }, {0x0A, 0x02, 0x00, 0x00, 0x00, 0x01, 0x02}},
      {"no bytes", [](TzdWriter& w) { w.WriteBytes({}); }, {0x0A, 0x00, 0x00, 0x00, 0x00}},
      {"guid", [](TzdWriter& w) {
         // The first three fields go low byte first and the last eight bytes in their own order,
         // so 0x7137B921 becomes 21 B9 37 71. The length in front is 0x10, or 16.
         TzdGUID g{0x7137B921, 0x9BBE, 0x4943, {0x90, 0xD7, 0x69, 0xFE, 0x38, 0xDF, 0x79, 0x94}};
         w.WriteGuid(g);
       },
       {0x0A, 0x10, 0x00, 0x00, 0x00, 0x21, 0xB9, 0x37, 0x71, 0xBE, 0x9B, 0x43, 0x49, 0x90, 0xD7, 0x69, 0xFE, 0x38,
        0xDF, 0x79, 0x94}},
      {"single 1", [](TzdWriter& w) { w.WriteSingle(1.0f); }, {0x0F, 0x00, 0x00, 0x80, 0x3F}},
      {"double 1", [](TzdWriter& w) { w.WriteDouble(1.0); }, {0x15, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F}},
      {"float 1", [](TzdWriter& w) { w.WriteFloat(1.0); }, {0x05, 0, 0, 0, 0, 0, 0, 0, 0x80, 0xFF, 0x3F}},
      {"currency 1.5", [](TzdWriter& w) { w.WriteCurrency(15000); }, {0x10, 0x98, 0x3A, 0, 0, 0, 0, 0, 0}},
      {"date 2", [](TzdWriter& w) { w.WriteDate(2.0); }, {0x11, 0, 0, 0, 0, 0, 0, 0, 0x40}},
  };
  // The name is printed on a mismatch, since all the cases share this one expectation.
  for (const Case& c : cases) {
    EXPECT_EQ(Written(c.Write), c.Expected) << c.Name;
  }
}

TEST(TaggedValues, LongTextsUseFourByteLengths) {
  // 300 is 0x12C, hence the length bytes 2C 01 00 00. With the type byte that makes 1 + 4 + 300 =
  // 305.
  Bytes ascii = Written([](TzdWriter& w) { w.WriteString(std::u16string(300, u'a')); });
  ASSERT_EQ(ascii.size(), 305u);
  EXPECT_EQ(Bytes(ascii.begin(), ascii.begin() + 5), (Bytes{0x0C, 0x2C, 0x01, 0x00, 0x00}));
  EXPECT_EQ(ascii.back(), 'a');

  // 255 is the largest length a single byte can hold, so this is the last text to use the short
  // form.
  Bytes short255 = Written([](TzdWriter& w) { w.WriteString(std::u16string(255, u'b')); });
  EXPECT_EQ(short255[0], vaString);
  EXPECT_EQ(short255[1], 255);

  Bytes ansi = Written([](TzdWriter& w) { w.WriteAnsiString(std::string(256, 'c')); });
  EXPECT_EQ(Bytes(ansi.begin(), ansi.begin() + 5), (Bytes{0x0C, 0x00, 0x01, 0x00, 0x00}));

  // An identifier is cut to 255 bytes, never inside a character.
  std::u16string ident = u"x" + std::u16string(200, u'\u00E9');
  // In UTF-8 the name would take 1 + 200 * 2 = 401 bytes. The cut at 255 leaves the x and 127
  // accented letters, since 1 + 127 * 2 = 255.
  Bytes id = Written([&](TzdWriter& w) { w.WriteIdent(ident); });
  EXPECT_EQ(id[0], vaIdent);
  EXPECT_EQ(id[1], 255);
  TzdStaticMemoryStream s(static_cast<const void*>(id.data()), static_cast<int64_t>(id.size()));
  TzdReader r(s);
  EXPECT_EQ(r.ReadIdent(), u"x" + std::u16string(127, u'\u00E9'));
}

TEST(TaggedValues, StringListsAndVariantsRoundTrip) {
  TzdStringList lines;
  lines.Add(u"one");
  lines.Add(u"\u00E9t\u00E9");
  lines.Add(u"");
  // Three lists follow each other in one stream, each written by a different method, and the same
  // ReadStrings has to understand all of them.
  Bytes b = Written([&](TzdWriter& w) {
    w.WriteStrings(lines);
    w.WriteWideStrings(lines);
    w.WriteAnsiStrings(lines);
  });
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 6), (Bytes{0x01, 0x06, 0x03, 'o', 'n', 'e'}));

  TzdStaticMemoryStream s(static_cast<const void*>(b.data()), static_cast<int64_t>(b.size()));
  TzdReader r(s);
  for (int i = 0; i < 3; ++i) {
    TzdStringList read;
    // The old line must be gone afterwards: ReadStrings replaces the content and does not append
    // to it.
    read.Add(u"stale");
    r.ReadStrings(read);
    EXPECT_EQ(read.GetText(), lines.GetText()) << i;
  }
}

TEST(TaggedValues, VariantsRoundTrip) {
  const TzdVariant values[] = {
      TzdVariant(),
      TzdVariant::Null(),
      TzdVariant::ShortInt(-5),
      TzdVariant::SmallInt(-300),
      TzdVariant::Integer(100000),
      TzdVariant::Int64(int64_t{1} << 40),
      TzdVariant::Single(0.5f),
      TzdVariant::Double(0.1),
      TzdVariant::Currency(-12345),
      TzdVariant::Date(45000.25),
      TzdVariant::Boolean(true),
      TzdVariant::OleStr(u"\u00E9t\u00E9"),
      TzdVariant::UString(u"plain"),
      TzdVariant::Custom(u"TzdBcdVariantType", {1, 2, 3}),
  };
  Bytes b = Written([&](TzdWriter& w) {
    for (const TzdVariant& v : values) w.WriteVariant(v);
  });
  TzdStaticMemoryStream s(static_cast<const void*>(b.data()), static_cast<int64_t>(b.size()));
  TzdReader r(s);
  for (const TzdVariant& v : values) {
    TzdVariant got = r.ReadVariant();
    // The type name is part of the message because a printed value alone would not tell which kind
    // failed.
    EXPECT_EQ(got, v) << zdUtf16ToUtf8(TzdVariant::TypeName(v.GetType()));
  }
  // Unsigned integers come back as the integer width of their encoding.
  Bytes u = Written([](TzdWriter& w) { w.WriteVariant(TzdVariant::LongWord(4000000000u)); });
  // 4000000000 is above 2147483647, the largest signed 32-bit value, so the eight-byte form is
  // needed.
  EXPECT_EQ(u[0], vaInt64);
  // A double goes as an extended value.
  EXPECT_EQ(Written([](TzdWriter& w) { w.WriteVariant(TzdVariant::Double(1)); })[0], vaExtended);
  EXPECT_EQ(Written([](TzdWriter& w) { w.WriteVariant(TzdVariant::UString(u"abc")); })[0], vaString);

  TzdMemoryStream ms;
  TzdWriter w(ms);
  // An array variant has no tagged form, so the writer has to raise an error for it.
  try {
    w.WriteVariant(TzdVariant::ByteArray({1, 2}));
    ADD_FAILURE() << "an array was written";
  } catch (const EzdWriteError& e) {
    EXPECT_EQ(e.Message(), kzdWriteErrorText);
  }
}

// ---------------------------------------------------------------------------
// Reader

TEST(TaggedValues, ReaderAcceptsItsForms) {
  // The reads below take these values strictly in order, so a change to the bytes needs the
  // matching change there.
  Bytes b = {0x02, 0xFF,                                      // ReadInt64 of vaInt8 255: -1
             0x06, 0x01, 0xE9,                                // 8-bit text in the default code page
             0x0C, 0x02, 0x00, 0x00, 0x00, 0x41, 0xE9,        // 8-bit long text
             0x14, 0x02, 0x00, 0x00, 0x00, 0xC3, 0xA9,        // UTF-8 text
             0x0D, 0x00, 0x09,                                // idents nil, Null, True
             0x02, 0x03,                                      // ReadDouble of an integer
             0x03, 0x02, 0x00,                                // ReadCurrency of an integer: x10000
             0x13, 0x00, 0xF2, 0x05, 0x2A, 0x01, 0x00, 0x00, 0x00,  // ReadFloat of vaInt64, exact
             0x06, 0x00,                                      // ReadChar of an empty text
             0x06, 0x01, 0xE9};                               // ReadAnsiChar keeps the byte
  TzdStaticMemoryStream s(static_cast<const void*>(b.data()), static_cast<int64_t>(b.size()));
  TzdReader r(s);
  // The single byte 0xFF is sign-extended to 64 bits; read as unsigned it would give 255.
  EXPECT_EQ(r.ReadInt64(), -1);
  EXPECT_EQ(r.ReadString(), u"\u00E9");
  EXPECT_EQ(r.ReadString(), u"A\u00E9");
  EXPECT_EQ(r.ReadWideString(), u"\u00E9");
  EXPECT_EQ(r.ReadIdent(), u"nil");
  EXPECT_EQ(r.ReadIdent(), u"Null");
  EXPECT_EQ(r.ReadIdent(), u"True");
  EXPECT_EQ(r.ReadDouble(), 3.0);
  // Currency is held in ten-thousandths, so the integer 2 becomes 20000.
  EXPECT_EQ(r.ReadCurrency(), 20000);
  EXPECT_EQ(r.ReadFloat().ToLongDouble(), 5000000000.0L);
  EXPECT_EQ(r.ReadChar(), u'\0');
  EXPECT_EQ(r.ReadAnsiChar(), '\xE9');
  // Nothing left over shows that the reads together took exactly the bytes provided.
  EXPECT_EQ(r.BytesLeft(), 0);
}

TEST(TaggedValues, EightBitTextIsInTheDefaultCodePage) {
  // The bytes below hold for code page 1252 only, so the test stops here if the default is another
  // one.
  ASSERT_EQ(zdDefaultCodePage(), 1252u);
  TzdStringList lines;
  lines.Add(u"\u20AC \u00E9");
  lines.Add(u"\u0416");  // not in code page 1252
  Bytes b = Written([&](TzdWriter& w) { w.WriteAnsiStrings(lines); });
  // The euro sign is the single byte 0x80 in this code page. The Cyrillic letter has no place in
  // it and becomes a question mark, which is why it does not come back on reading.
  EXPECT_EQ(b, (Bytes{0x01, 0x06, 0x03, 0x80, 0x20, 0xE9, 0x06, 0x01, '?', 0x00}));
  TzdStaticMemoryStream s(static_cast<const void*>(b.data()), static_cast<int64_t>(b.size()));
  TzdReader r(s);
  r.ReadListBegin();
  EXPECT_EQ(r.ReadString(), u"\u20AC \u00E9");
  EXPECT_EQ(r.ReadString(), u"?");
  r.ReadListEnd();
  EXPECT_EQ(TzdVariant::AnsiString("\x80").AsText(), u"\u20AC");
}

TEST(TaggedValues, WrongTypesRaiseTheInvalidValueError) {
  // The stored value is 1 and would fit an integer, so the refusal below depends on the type code
  // and not on the size of the number.
  Bytes int64 = {0x13, 1, 0, 0, 0, 0, 0, 0, 0};
  {
    TzdStaticMemoryStream s(static_cast<const void*>(int64.data()), 9);
    TzdReader r(s);
    ExpectReadError([&] { r.ReadInteger(); }, kzdInvalidPropertyValueText);
    EXPECT_EQ(r.GetPosition(), 1);  // just after the type byte
  }
  // A GUID is a binary of exactly 16 bytes; this one has 15 and is otherwise well formed.
  Bytes guid15 = Concat({{0x0A, 0x0F, 0x00, 0x00, 0x00}, Bytes(15, 0x11)});
  {
    TzdStaticMemoryStream s(static_cast<const void*>(guid15.data()), static_cast<int64_t>(guid15.size()));
    TzdReader r(s);
    ExpectReadError([&] { r.ReadGuid(); }, kzdInvalidPropertyValueText);
    EXPECT_EQ(r.GetPosition(), 5);  // the type byte and the length were consumed
  }
  // CheckValue skips the whole offending value.
  Bytes text = {0x06, 0x03, 'a', 'b', 'c', 0x02, 0x05};
  {
    TzdStaticMemoryStream s(static_cast<const void*>(text.data()), static_cast<int64_t>(text.size()));
    TzdReader r(s);
    // The text takes 2 + 3 = 5 bytes. Skipping all of them leaves the reader at the next value, so
    // the 5 after it can still be read.
    ExpectReadError([&] { r.ReadListBegin(); }, kzdInvalidPropertyValueText);
    EXPECT_EQ(r.GetPosition(), 5);
    EXPECT_EQ(r.ReadInteger(), 5);
  }
  Bytes others = {0x09, 0x02, 0x01, 0x06, 0x02, 'a', 'b', 0x0B, 0x00};
  {
    TzdStaticMemoryStream s(static_cast<const void*>(others.data()), static_cast<int64_t>(others.size()));
    TzdReader r(s);
    ExpectReadError([&] { r.ReadString(); }, kzdInvalidPropertyValueText);  // vaTrue
    ExpectReadError([&] { r.ReadBoolean(); }, kzdInvalidPropertyValueText);  // vaInt8
    r.Read(nullptr, 0);
    // Offset 3 is the start of the two-character text, after one byte for true and two for the
    // small integer.
    r.SetPosition(3);
    ExpectReadError([&] { r.ReadChar(); }, kzdInvalidPropertyValueText);  // two characters
    ExpectReadError([&] { r.ReadVariant(); }, kzdReadErrorText);  // vaSet has no variant form
    // ReadChar passed the whole text and stopped at 7, and the refused variant then took just its
    // type byte.
    EXPECT_EQ(r.GetPosition(), 8);
  }
}

TEST(TaggedValues, ReaderDestroyedLeavesStreamAfterLastValue) {
  Bytes b = Written([](TzdWriter& w) {
    w.WriteInteger(5);
    w.WriteString(u"abc");
    w.WriteInteger(100000);
  });
  TzdStaticMemoryStream s(static_cast<const void*>(b.data()), static_cast<int64_t>(b.size()));
  {
    TzdReader r(s);
    EXPECT_EQ(r.ReadInteger(), 5);
  }
  // A reader hands the stream back just after the last value it consumed, however much it had
  // fetched, so the next reader can carry on from there.
  EXPECT_EQ(s.GetPosition(), 2);
  {
    TzdReader r(s);
    EXPECT_EQ(r.ReadString(), u"abc");
    // NextValue only looks ahead. The position below is 7, that is 2 for the integer and 5 for the
    // text, and the type byte seen here is not counted.
    EXPECT_EQ(r.NextValue(), vaInt32);
  }
  EXPECT_EQ(s.GetPosition(), 7);
  {
    TzdReader r(s);
    EXPECT_EQ(r.ReadInteger(), 100000);
  }
  EXPECT_EQ(s.GetPosition(), static_cast<int64_t>(b.size()));
}

TEST(TaggedValues, ReadingPastTheEndFails) {
  // The type promises four bytes and two follow.
  Bytes b = {0x04, 0x01, 0x02};
  TzdStaticMemoryStream s(static_cast<const void*>(b.data()), 3);
  TzdReader r(s);
  ExpectReadError([&] { r.ReadInteger(); }, kzdReadErrorText);
}

TEST(TaggedValues, HugeLengthsFailBeforeAllocating) {
  const Bytes cases[] = {
      {0x0A, 0xFF, 0xFF, 0xFF, 0xFF},        // binary
      {0x12, 0xFF, 0xFF, 0xFF, 0xFF, 0x41},  // wide string count
      {0x12, 0x00, 0x00, 0x00, 0x80},        // wide string count whose byte count overflows 32 bits
      {0x0C, 0x00, 0x00, 0x00, 0x10},        // long 8-bit string
      {0x14, 0x10, 0x00, 0x00, 0x00, 0x41},  // UTF-8 string one byte short
  };
  for (const Bytes& b : cases) {
    TzdStaticMemoryStream s(static_cast<const void*>(b.data()), static_cast<int64_t>(b.size()));
    TzdReader r(s);
    // Binary values are read by ReadBytes and ReadVariant, the text forms by ReadString. In the
    // third case 0x80000000 units of two bytes make 0x100000000, which is 0 in 32 bits, so a
    // length check done in 32 bits would let it through.
    if (b[0] == vaBinary) {
      ExpectReadError([&] { r.ReadBytes(); }, kzdReadErrorText);
      // A failed read may already have taken the header, so the position is set back before the
      // same value is tried another way.
      r.SetPosition(0);
      ExpectReadError([&] { r.ReadVariant(); }, kzdReadErrorText);
    } else {
      ExpectReadError([&] { r.ReadString(); }, kzdReadErrorText);
    }
    r.SetPosition(0);
    // Skipping has to check the length against the stream too, although it delivers no data.
    ExpectReadError([&] { r.SkipValue(); }, kzdReadErrorText);
  }
  // A custom variant whose inner count passes its binary.
  Bytes inner = {0x0A, 0x0A, 0x00, 0x00, 0x00, 0x06, 0x01, 'T', 0xFF, 0xFF, 0xFF, 0x7F, 1, 2, 3};
  // The outer length is right: 3 bytes of type name, 4 of count and 3 of data make 10. The inner
  // count is 0x7FFFFFFF with just three bytes behind it, so it has to be checked on its own.
  TzdStaticMemoryStream s(static_cast<const void*>(inner.data()), static_cast<int64_t>(inner.size()));
  TzdReader r(s);
  ExpectReadError([&] { r.ReadVariant(); }, kzdReadErrorText);
}

TEST(TaggedValues, DeepNestingFailsCleanly) {
  Bytes deep(100000, vaList);
  TzdStaticMemoryStream s(static_cast<const void*>(deep.data()), static_cast<int64_t>(deep.size()));
  TzdReader r(s);
  // The input opens 100000 lists and closes none. The skip must end in the ordinary read error
  // instead of following the nesting all the way down.
  ExpectReadError([&] { r.SkipValue(); }, kzdReadErrorText);

  // Nesting within the limit is skipped whole.
  Bytes ok = Concat({Bytes(200, vaList), Bytes(200, vaNull), {0x02, 0x07}});
  TzdStaticMemoryStream s2(static_cast<const void*>(ok.data()), static_cast<int64_t>(ok.size()));
  TzdReader r2(s2);
  // One call passes all 400 bytes: vaNull is also the byte that closes a list, so 200 of them
  // match the 200 openings. The 7 behind them shows that no level was left open.
  r2.SkipValue();
  EXPECT_EQ(r2.ReadInteger(), 7);
}

TEST(TaggedValues, SkipHandlesEveryCode) {
  // One value of every code, then a marker integer.
  Bytes b = Concat({
      {0x00},
      {0x01, 0x02, 0x01, 0x01, 0x00, 0x00},
      {0x02, 0x01},
      {0x03, 0x01, 0x02},
      {0x04, 1, 2, 3, 4},
      {0x05, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
      {0x06, 0x02, 'a', 'b'},
      {0x07, 0x01, 'N'},
      {0x08},
      {0x09},
      {0x0A, 0x02, 0x00, 0x00, 0x00, 7, 7},
      {0x0B, 0x02, 'f', 'a', 0x01, 'b', 0x00},
      {0x0C, 0x01, 0x00, 0x00, 0x00, 'x'},
      {0x0D},
      // A collection of two items, the first with an order value and a
      // property, the second with none.
      {0x0E, 0x02, 0x05, 0x01, 0x01, 'P', 0x02, 0x09, 0x00, 0x01, 0x00, 0x00},
      {0x0F, 1, 2, 3, 4},
      {0x10, 1, 2, 3, 4, 5, 6, 7, 8},
      {0x11, 1, 2, 3, 4, 5, 6, 7, 8},
      {0x12, 0x02, 0x00, 0x00, 0x00, 'a', 0, 'b', 0},
      {0x13, 1, 2, 3, 4, 5, 6, 7, 8},
      {0x14, 0x01, 0x00, 0x00, 0x00, 'u'},
      {0x15, 1, 2, 3, 4, 5, 6, 7, 8},
      {0x82, 0x01},  // the top bit of a type is ignored when skipping
      {0x02, 0x2A},
  });
  TzdStaticMemoryStream s(static_cast<const void*>(b.data()), static_cast<int64_t>(b.size()));
  TzdReader r(s);
  // 22 codes from 0x00 to 0x15 and the one with its top bit set make 23 values. A skip that is off
  // by a byte puts the rest out of step, and the marker 42 is then unlikely to turn up.
  for (int i = 0; i < 23; ++i) r.SkipValue();
  EXPECT_EQ(r.ReadInteger(), 42);

  // 0x16 is the first code after the ones skipped above. Its length cannot be known, so the reader
  // has to refuse it.
  Bytes unknown = {0x16, 0x00};
  TzdStaticMemoryStream s2(static_cast<const void*>(unknown.data()), 2);
  TzdReader r2(s2);
  ExpectReadError([&] { r2.SkipValue(); }, kzdInvalidPropertyValueText);
}

TEST(TaggedValues, BinaryGuidAndBytesRoundTrip) {
  TzdGUID g{0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  uint8_t raw[3] = {1, 2, 3};
  // All three calls produce the same binary type with a four-byte length, so the reader must be
  // asked in the order of writing to give each one its meaning.
  Bytes b = Written([&](TzdWriter& w) {
    w.WriteGuid(g);
    w.WriteBytes({4, 5});
    w.WriteBinary(raw, 3);
  });
  TzdStaticMemoryStream s(static_cast<const void*>(b.data()), static_cast<int64_t>(b.size()));
  TzdReader r(s);
  EXPECT_TRUE(zdIsEqualGUID(r.ReadGuid(), g));
  EXPECT_EQ(r.ReadBytes(), (Bytes{4, 5}));
  uint8_t back[3] = {};
  r.ReadBinary(back, 3);
  EXPECT_EQ(std::memcmp(back, raw, 3), 0);
}

// ---------------------------------------------------------------------------
// Extended values

TEST(ExtendedValues, SpecialImagesRoundTripExactly) {
  const TzdExtended images[] = {
      ExtendedImage(false, 0, 0),                                 // +0
      ExtendedImage(true, 0, 0),                                  // -0
      ExtendedImage(false, 0, 1),                                 // smallest denormal
      ExtendedImage(true, 0, 0x7FFFFFFFFFFFFFFFULL),              // largest negative denormal
      ExtendedImage(false, 0x7FFF, 0x8000000000000000ULL),        // +infinity
      ExtendedImage(true, 0x7FFF, 0x8000000000000000ULL),         // -infinity
      ExtendedImage(false, 0x7FFF, 0xC000000000001234ULL),        // quiet NaN with payload
      ExtendedImage(true, 0x7FFF, 0x8000000000000001ULL),         // signalling NaN
      ExtendedImage(false, 0x7FFE, 0xFFFFFFFFFFFFFFFFULL),        // largest finite
      ExtendedImage(false, 0x3FFF, 0x8000000000000001ULL),        // 1 plus one unit in the last place
  };
  Bytes b = Written([&](TzdWriter& w) {
    for (const TzdExtended& x : images) w.WriteFloat(x);
  });
  // Each value takes one type byte and ten data bytes.
  ASSERT_EQ(b.size(), 11u * std::size(images));
  TzdStaticMemoryStream s(static_cast<const void*>(b.data()), static_cast<int64_t>(b.size()));
  TzdReader r(s);
  // The comparison is on the stored image, since a NaN never equals itself as a number. Passing a
  // signalling NaN through floating-point arithmetic could also change its bits.
  for (const TzdExtended& x : images) EXPECT_EQ(r.ReadFloat(), x);
}

TEST(ExtendedValues, DoublesConvertExactlyBothWays) {
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -2.5,
                           0.1,
                           std::numeric_limits<double>::denorm_min(),
                           -std::numeric_limits<double>::denorm_min() * 12345,
                           DBL_MIN,
                           DBL_MAX,
                           std::numeric_limits<double>::infinity(),
                           -std::numeric_limits<double>::infinity()};
  for (double d : values) {
    TzdExtended x = TzdExtended::FromDouble(d);
    // Compared by bits so that a lost sign on -0.0 would be noticed.
    EXPECT_EQ(DoubleBits(x.ToDouble()), DoubleBits(d)) << d;
    EXPECT_EQ(x.ToLongDouble(), static_cast<long double>(d)) << d;
    EXPECT_EQ(TzdExtended::FromLongDouble(static_cast<long double>(d)), x) << d;
  }
  EXPECT_EQ(TzdExtended::FromDouble(1.0), ExtendedImage(false, 0x3FFF, 0x8000000000000000ULL));
  // The smallest double is 2^-1074. The extended exponent reaches much lower, so the value is
  // stored normalized, with its leading bit set, though it is a denormal as a double.
  EXPECT_EQ(TzdExtended::FromDouble(std::numeric_limits<double>::denorm_min()),
            ExtendedImage(false, 0x3FFF - 1074, 0x8000000000000000ULL));

  // A NaN keeps its sign and payload.
  const double nan = BitsDouble(0xFFF8000000000ABCULL);
  TzdExtended xn = TzdExtended::FromDouble(nan);
  // The sign bit 0x8000 together with the all-ones exponent 0x7FFF gives 0xFFFF.
  EXPECT_EQ(xn.SignExponent(), 0xFFFF);
  EXPECT_EQ(DoubleBits(xn.ToDouble()), 0xFFF8000000000ABCULL);
  // A NaN whose payload sits below what a double holds stays a NaN.
  EXPECT_TRUE(std::isnan(ExtendedImage(false, 0x7FFF, 0x8000000000000001ULL).ToDouble()));
}

TEST(ExtendedValues, IntegersAndRounding) {
  // The two limits matter most: the maximum needs 63 significant bits, which a 64-bit significand
  // holds exactly and a double would round.
  for (int64_t v : {int64_t{0}, int64_t{1}, int64_t{-7}, std::numeric_limits<int64_t>::max(),
                    std::numeric_limits<int64_t>::min()}) {
    EXPECT_EQ(TzdExtended::FromInt64(v).ToLongDouble(), static_cast<long double>(v)) << v;
  }
  // 2^64 - 1 rounds to 2^64 as a double; beyond the double range gives infinity.
  EXPECT_EQ(ExtendedImage(false, 0x3FFF + 63, 0xFFFFFFFFFFFFFFFFULL).ToDouble(), 18446744073709551616.0);
  // This exponent is finite in extended form but far above what a double can reach. The next
  // value, with exponent 1, is about 2^-16382 in size and falls below the smallest double, so it
  // becomes zero.
  EXPECT_EQ(ExtendedImage(false, 0x7FFE, 0x8000000000000000ULL).ToDouble(), std::numeric_limits<double>::infinity());
  EXPECT_EQ(ExtendedImage(true, 1, 0x8000000000000000ULL).ToDouble(), -0.0);
}

// ---------------------------------------------------------------------------
// Memory streams

TEST(MemoryStream, ReservesAheadAndCommitsByPages) {
  // -1 selects a first reservation of 64 KB. 70000 is more than that and gives 131072, while the
  // small value 100 gives 512 KB.
  TzdMemoryStream fromDefault(-1);
  EXPECT_EQ(fromDefault.GetReserveInitial(), 65536);
  EXPECT_EQ(TzdMemoryStream(70000).GetReserveInitial(), 131072);
  EXPECT_EQ(TzdMemoryStream(100).GetReserveInitial(), 524288);

  // Creating the stream takes no memory; the first write reserves 512 KB and commits one page of
  // 4096 bytes for its six bytes.
  TzdMemoryStream ms(0);
  EXPECT_EQ(ms.GetMemory(), nullptr);
  ms.Write("abcdef", 6);
  EXPECT_EQ(ms.GetReserved(), 524288);
  EXPECT_EQ(ms.GetCapacity(), 4096);
  EXPECT_EQ(ms.GetSize(), 6);

  ms.SetCapacity(10);  // lowering keeps what is committed
  EXPECT_EQ(ms.GetCapacity(), 4096);
  // 5000 bytes need a second page, so the capacity becomes 2 * 4096 = 8192.
  ms.SetCapacity(5000);
  EXPECT_EQ(ms.GetCapacity(), 8192);
  ms.Clear();
  EXPECT_EQ(ms.GetCapacity(), 0);
  EXPECT_EQ(ms.GetReserved(), 0);
  EXPECT_EQ(ms.GetMemory(), nullptr);
  EXPECT_EQ(ms.GetReservedRangeCount(), 0u);
}

TEST(MemoryStream, AStreamAfterAFreedOneReadsZerosAndOwnsItsMemory) {
  // Streams of one thread hand their small reservations on to the next
  // ones: what an earlier stream wrote must never show through, whatever
  // size the next one grows to.
  for (int round = 0; round < 3; ++round) {
    std::vector<std::unique_ptr<TzdMemoryStream>> earlier;
    for (int i = 0; i < 6; ++i) {
      // Alternates between the two starting reservations, 64 KB and 512 KB, so that both kinds are
      // left behind for later streams.
      earlier.push_back(std::make_unique<TzdMemoryStream>(i % 2 == 0 ? -1 : 0));
      const std::vector<uint8_t> bytes(size_t(20000 + 30000 * i), uint8_t(0xA5));
      earlier.back()->Write(bytes.data(), int32_t(bytes.size()));
    }
    // Destroying the streams is what makes their reservations available to the next group.
    earlier.clear();
    std::vector<std::unique_ptr<TzdMemoryStream>> later;
    for (int i = 0; i < 6; ++i) {
      later.push_back(std::make_unique<TzdMemoryStream>(i % 2 == 0 ? -1 : 0));
      TzdMemoryStream& ms = *later.back();
      ms.Write("x", 1);
      // One byte was written, so the other 199999 must be zero; an A5 among them would come from
      // an earlier stream.
      ms.SetSize(200000);
      const auto* memory = static_cast<const uint8_t*>(ms.GetMemory());
      EXPECT_EQ(memory[0], 'x');
      EXPECT_EQ(std::count(memory + 1, memory + 200000, 0), 199999) << "stream " << i;
      // Each stream is filled with its own number and checked once all are filled. If two shared
      // memory, the earlier one would show the later one's number.
      std::memset(ms.GetMemory(), i, 200000);
    }
    for (size_t i = 0; i < later.size(); ++i)
      EXPECT_EQ(static_cast<const uint8_t*>(later[i]->GetMemory())[199999], uint8_t(i)) << "streams share memory";
  }
}

TEST(MemoryStream, AStreamGrowingStepByStepOverAKeptReservationReadsZeros) {
  // A kept reservation comes with the pages an earlier stream committed and
  // wrote; the next stream must find zeros in each of them as its capacity
  // reaches them, one page at a time or several at once.
  for (const int32_t initial : {-1, 0}) {
    for (int round = 0; round < 3; ++round) {
      {
        TzdMemoryStream earlier(initial);
        const std::vector<uint8_t> bytes(size_t(60000), uint8_t(0x5A));
        // 60000 bytes fill 14 pages and part of a 15th, which is the stretch the next stream grows
        // across.
        earlier.Write(bytes.data(), int32_t(bytes.size()));
      }
      TzdMemoryStream later(initial);
      later.Write("y", 1);
      // 4097 and 8200 each enter one new page, 8300 stays in the same page and 30000 takes several
      // at once. 70000 goes past 64 KB, so the smaller reservation has to grow as well.
      for (const int64_t size : {int64_t(4097), int64_t(8200), int64_t(8300), int64_t(30000), int64_t(61000),
                                 int64_t(70000)}) {
        const int64_t before = later.GetSize();
        later.SetSize(size);
        // Fetched again after each step because growing may move the memory.
        const auto* memory = static_cast<const uint8_t*>(later.GetMemory());
        EXPECT_EQ(memory[0], 'y');
        // Just the newly added bytes are counted, from the old size to the new one. The first step
        // starts at 1 and so leaves out the y.
        EXPECT_EQ(std::count(memory + before, memory + size, 0), size - before)
            << "initial " << initial << " size " << size;
      }
    }
  }
}

TEST(MemoryStream, GrowsInPlaceWhenTheRangeBehindIsFree) {
  // Leave a 512 KB hole just below 1 MB of our own: the stream's first
  // reservation goes into the highest free hole (mappings are placed
  // top-down), and the range behind it is then freed before the stream
  // grows. Streams that land in higher holes are kept, so that those holes
  // fill up and a later attempt lands in ours.
  const size_t kHole = 524288;
  // Keeping the streams that landed elsewhere keeps their holes occupied; if they were destroyed,
  // the next attempt could land in the same wrong place.
  std::vector<std::unique_ptr<TzdMemoryStream>> fillers;
  std::vector<uint8_t*> areas;
  std::unique_ptr<TzdMemoryStream> stream;
  uint8_t* area = nullptr;
  for (int attempt = 0; attempt < 200 && !stream; ++attempt) {
    area = static_cast<uint8_t*>(
        mmap(nullptr, 3 * kHole, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0));
    ASSERT_NE(area, MAP_FAILED);
    // Opens the lowest third. The two thirds above stay mapped, so for now nothing else can settle
    // right behind the hole.
    munmap(area, kHole);
    auto candidate = std::make_unique<TzdMemoryStream>(0);
    candidate->Write("abc", 3);
    if (candidate->GetMemory() == area) {
      stream = std::move(candidate);
    } else {
      fillers.push_back(std::move(candidate));
      areas.push_back(area);
    }
  }
  // The lowest third was unmapped earlier and may belong to something else by now, so just the
  // upper two thirds are given back.
  for (uint8_t* a : areas) munmap(a + kHole, 2 * kHole);
  // Where a mapping lands is up to the kernel, so missing the hole in 200 attempts says nothing
  // about the stream.
  if (!stream) GTEST_SKIP() << "no stream landed in the prepared hole";
  // The range behind must be free at the moment of growth, so it is released immediately before.
  munmap(area + kHole, 2 * kHole);
  TzdMemoryStream& ms = *stream;
  auto* base = static_cast<uint8_t*>(ms.GetMemory());

  // 600 KB does not fit in 512 KB, so the reservation doubles to 1 MB. With the space behind free,
  // the second half is added in place as a range of its own and the address stays the same.
  ms.SetSize(600 * 1024);
  EXPECT_EQ(ms.GetMemory(), base);
  EXPECT_EQ(ms.GetReserved(), 1048576);
  EXPECT_EQ(ms.GetReservedRangeCount(), 2u);
  EXPECT_EQ(ms.GetCapacity(), 600 * 1024);
  // Every committed byte is usable, across both ranges.
  std::memset(base + 3, 0x5A, 600 * 1024 - 3);
  EXPECT_EQ(std::memcmp(base, "abc", 3), 0);
  EXPECT_EQ(base[600 * 1024 - 1], 0x5A);

  // Moving a reservation made of two ranges keeps every byte.
  void* blocker = mmap(base + 1048576, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // 1.5 MB is more than the 1 MB reserved, and the page mapped right behind rules out growth in
  // place. The stream has to move, and the two ranges become a single one. If that page could not
  // be mapped, something else already occupies the spot, with the same effect.
  ms.SetSize(1536 * 1024);
  EXPECT_NE(ms.GetMemory(), base);
  EXPECT_EQ(ms.GetReservedRangeCount(), 1u);
  auto* moved = static_cast<uint8_t*>(ms.GetMemory());
  EXPECT_EQ(std::memcmp(moved, "abc", 3), 0);
  EXPECT_EQ(moved[600 * 1024 - 1], 0x5A);
  moved[1536 * 1024 - 1] = 1;
  if (blocker != MAP_FAILED) munmap(blocker, 4096);
}

TEST(MemoryStream, MovesWhenTheRangeBehindIsTaken) {
  TzdMemoryStream ms(0);
  std::string data(5000, 'd');  // two committed pages
  ms.Write(data.data(), static_cast<int32_t>(data.size()));
  auto* base = static_cast<uint8_t*>(ms.GetMemory());
  // One inaccessible page directly behind the 512 KB reservation is enough to rule out growth in
  // place.
  void* blocker = mmap(base + 524288, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // MAP_FAILED means that something else is already there. A kernel that does not know
  // MAP_FIXED_NOREPLACE may return another address instead, and that mapping is of no use here and
  // is removed.
  if (blocker != base + 524288) {
    if (blocker != MAP_FAILED) munmap(blocker, 4096);
    blocker = nullptr;  // the range behind is taken already
  }
  ms.SetSize(600 * 1024);
  EXPECT_NE(ms.GetMemory(), base);
  EXPECT_EQ(ms.GetReserved(), 1048576);
  EXPECT_EQ(ms.GetReservedRangeCount(), 1u);
  EXPECT_EQ(std::memcmp(ms.GetMemory(), data.data(), data.size()), 0);
  static_cast<uint8_t*>(ms.GetMemory())[600 * 1024 - 1] = 1;
  if (blocker != nullptr) munmap(blocker, 4096);

  // The old range was given back: it can be reserved again.
  void* again = mmap(base, 524288, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  // The mapping is refused if part of the range is still in use, so getting the same address back
  // shows that all of it was released.
  EXPECT_EQ(again, base);
  if (again != MAP_FAILED) munmap(again, 524288);
}

TEST(MemoryStream, RefusesReservationsBeyondTheLimit) {
  TzdMemoryStream ms(-1);
  EXPECT_THROW(ms.SetSize(int64_t{1} << 30), EzdOutOfMemory);
  EXPECT_EQ(ms.GetMemory(), nullptr);
  // 512 MB is the largest reservation reachable by doubling 64 KB.
  ms.SetCapacity(4096);
  // Doubling 64 KB thirteen times gives 512 MB, and 600 MB would need one step more. The capacity
  // checked next shows that the refusal changed nothing.
  EXPECT_THROW(ms.SetCapacity(600 * 1024 * 1024), EzdOutOfMemory);
  EXPECT_EQ(ms.GetCapacity(), 4096);
}

namespace {

// A virtual-memory layer that refuses on demand.
class TRefusingMemory : public TzdosVirtualMemory {
 public:
  // Each flag refuses one kind of request while the others still work, so a test can stop the
  // growth at a chosen step.
  bool RefuseReserve = false;
  bool RefuseReserveAt = false;
  bool RefuseCommit = false;
  bool RefuseRemap = false;
  int64_t Reserved = 0;  // bytes of address space held

  // Only ranges really obtained are counted, so Reserved returns to zero exactly when the stream
  // has given everything back.
  void* Reserve(size_t aSize, size_t aAlignment) override {
    if (RefuseReserve) return nullptr;
    void* p = TzdosVirtualMemory::Reserve(aSize, aAlignment);
    if (p != nullptr) Reserved += static_cast<int64_t>(aSize);
    return p;
  }
  void* ReserveAt(void* aAddress, size_t aSize) override {
    void* p = RefuseReserveAt ? nullptr : TzdosVirtualMemory::ReserveAt(aAddress, aSize);
    if (p != nullptr) Reserved += static_cast<int64_t>(aSize);
    return p;
  }
  bool Release(void* aAddress, size_t aSize) override {
    Reserved -= static_cast<int64_t>(aSize);
    return TzdosVirtualMemory::Release(aAddress, aSize);
  }
  bool Commit(void* aAddress, size_t aSize) override {
    return !RefuseCommit && TzdosVirtualMemory::Commit(aAddress, aSize);
  }
  // A successful move also takes away the source range, so it is subtracted here and must not be
  // released again. After a refusal the source is still held and still counted.
  bool Remap(void* aFrom, size_t aFromSize, void* aTo, size_t aToSize) override {
    if (RefuseRemap || !TzdosVirtualMemory::Remap(aFrom, aFromSize, aTo, aToSize)) return false;
    Reserved -= static_cast<int64_t>(aFromSize);  // the old pages are gone
    return true;
  }
};

// The error code a boundary reports for a failure.
uint32_t CodeOf(const std::function<void()>& aFail) {
  try {
    aFail();
  } catch (...) {
    return ConvertException(std::current_exception(), nullptr, static_cast<IzdExceptionData*>(nullptr), 0);
  }
  // Zero stands for no exception at all, so a growth that wrongly succeeds does not pass for an
  // out-of-memory code.
  return 0;
}

}  // namespace

// A stream that cannot grow is out of memory (9473), not an operating-system
// error, and stays as it was.
TEST(MemoryStream, GrowthThatCannotBeHadIsOutOfMemory) {
  // Declared outside the block so that it outlives the stream and can be asked for its balance
  // after the stream is destroyed.
  TRefusingMemory vm;
  {
    TzdMemoryStream ms(0, &vm);
    // The reservation succeeds and the commit after it fails, so the stream has something to give
    // back.
    vm.RefuseCommit = true;
    EXPECT_THROW(ms.Write("abc", 3), EzdOutOfMemory);
    EXPECT_EQ(ms.GetMemory(), nullptr);
    EXPECT_EQ(ms.GetReserved(), 0);
    EXPECT_EQ(vm.Reserved, 0);  // the reservation made for it went back
    vm.RefuseCommit = false;

    std::string data(5000, 'd');
    ASSERT_EQ(ms.Write(data.data(), 5000), 5000);
    uint8_t* base = static_cast<uint8_t*>(ms.GetMemory());
    // Commit refused inside the reservation.
    vm.RefuseCommit = true;
    // 20000 bytes lie within the 512 KB already reserved, so this growth needs nothing but a
    // commit.
    EXPECT_EQ(CodeOf([&] { ms.SetSize(20000); }), 9473u);
    vm.RefuseCommit = false;
    // The move to a larger reservation: reservation, commit and move refused.
    vm.RefuseReserveAt = true;
    // Growth in place stays refused until the end of the block, which sends each later growth
    // through a new reservation and a move.
    vm.RefuseRemap = true;
    EXPECT_EQ(CodeOf([&] { ms.SetSize(600 * 1024); }), 9473u);
    vm.RefuseRemap = false;
    vm.RefuseCommit = true;
    EXPECT_EQ(CodeOf([&] { ms.SetSize(600 * 1024); }), 9473u);
    vm.RefuseCommit = false;
    vm.RefuseReserve = true;
    EXPECT_EQ(CodeOf([&] { ms.SetSize(600 * 1024); }), 9473u);
    vm.RefuseReserve = false;
    // A range leaked by one of the failed moves would make the layer's balance larger than what
    // the stream says it holds.
    EXPECT_EQ(vm.Reserved, ms.GetReserved());  // every failed move gave its range back
    EXPECT_EQ(ms.GetMemory(), base);
    EXPECT_EQ(ms.GetSize(), 5000);
    // 5000 bytes took two pages, and none of the refused growths added to them.
    EXPECT_EQ(ms.GetCapacity(), 8192);
    EXPECT_EQ(std::memcmp(base, data.data(), data.size()), 0);

    // Once memory can be had again, the move keeps every byte.
    ms.SetSize(600 * 1024);
    EXPECT_NE(ms.GetMemory(), base);
    EXPECT_EQ(std::memcmp(ms.GetMemory(), data.data(), data.size()), 0);
    EXPECT_EQ(vm.Reserved, ms.GetReserved());
  }
  EXPECT_EQ(vm.Reserved, 0);
}

TEST(MemoryStream, ReadWriteSeekAndSize) {
  TzdMemoryStream ms;
  char buf[8] = {};
  EXPECT_EQ(ms.Read(buf, 4), 0);
  EXPECT_EQ(ms.Write("hello", 5), 5);
  EXPECT_EQ(ms.Write("x", 0), 0);
  EXPECT_EQ(ms.Write("x", -1), 0);
  EXPECT_EQ(ms.Seek(-10, soEnd), -5);  // no clamping
  // The position is now 5 - 10 = -5. Reading and writing there transfer nothing and raise no
  // error.
  EXPECT_EQ(ms.Read(buf, 4), 0);
  EXPECT_EQ(ms.Write("x", 1), 0);
  EXPECT_EQ(ms.Seek(1, soBeginning), 1);
  EXPECT_EQ(ms.Read(buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "ello");
  ms.Seek(8, soBeginning);  // writing past the end grows the stream
  EXPECT_EQ(ms.Write("!", 1), 1);
  // The byte went to offset 8 of a five-byte stream, so the size is now 9.
  EXPECT_EQ(ms.GetSize(), 9);
  ms.SetSize(3);
  // The position was 9 and is pulled back to the new end.
  EXPECT_EQ(ms.GetPosition(), 3);
  EXPECT_EQ(ms.GetSize(), 3);

  TzdMemoryStream copy;
  // The source stands at its end, yet all three bytes arrive, so loading starts from the beginning
  // of the source and not from its position.
  copy.LoadFromStream(ms);
  ASSERT_EQ(copy.GetSize(), 3);
  EXPECT_EQ(std::memcmp(copy.GetMemory(), "hel", 3), 0);
  EXPECT_EQ(&copy.TheStream(), &copy);
}

TEST(MemoryStream, FilesRoundTrip) {
  // Has to be a writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/zdstreamsXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::u16string path = zdUtf8ToUtf16(std::string(dir) + "/data.bin");
  TzdMemoryStream out;
  std::string text(10000, 'q');
  out.Write(text.data(), static_cast<int32_t>(text.size()));
  out.SaveToFile(path);
  TzdMemoryStream in;
  in.LoadFromFile(path);
  ASSERT_EQ(in.GetSize(), 10000);
  EXPECT_EQ(std::memcmp(in.GetMemory(), text.data(), text.size()), 0);
  EXPECT_THROW(in.LoadFromFile(path + u".missing"), EzdFileStreamError);
  // The file goes first, since rmdir removes only an empty directory.
  unlink(zdUtf16ToUtf8(path).c_str());
  rmdir(dir);
}

// Load and save reach files through the engine's file interface, so a test
// file system sees them and can make them fail.
TEST(MemoryStream, FilesGoThroughTheFileInterface) {
  // The order of these declarations matters: the scope uses the faulty file system, which uses the
  // one in memory, and they are destroyed in reverse.
  TzdosPowerCutFileSystem memory;
  memory.AddDirectory("/d");
  TzdosFaultyFileSystem faulty(memory);
  TzdosFileSystemScope scope(faulty);
  TzdMemoryStream out;
  out.Write("abcdef", 6);
  out.SaveToFile(u"/d/s.bin");
  std::vector<uint8_t> stored;
  // Asks the inner file system directly, so the check does not depend on the stream's own loading.
  ASSERT_TRUE(memory.GetContent("/d/s.bin", stored));
  EXPECT_EQ(std::string(stored.begin(), stored.end()), "abcdef");
  TzdMemoryStream in;
  in.LoadFromFile(u"/d/s.bin");
  EXPECT_EQ(in.GetSize(), 6);

  faulty.SetFault({zdosOpWrite, 1, "", ENOSPC, false, false});
  EXPECT_THROW(out.SaveToFile(u"/d/t.bin"), EzdWriteError);
  // Here fewer bytes are written and there is no error code, so the failure shows only in the
  // count; it must raise the same error as a full disk.
  faulty.SetFault({zdosOpWrite, 1, "", 0, true, false});
  EXPECT_THROW(out.SaveToFile(u"/d/t.bin"), EzdWriteError) << "a short write";
  faulty.SetFault({zdosOpRead, 1, "", EIO, false, false});
  EXPECT_THROW(in.LoadFromFile(u"/d/s.bin"), EzdReadError);
  faulty.SetFault({zdosOpOpen, 1, "", EACCES, false, false});
  try {
    in.LoadFromFile(u"/d/s.bin");
    ADD_FAILURE() << "the open was to fail";
  } catch (const EzdFileStreamError& e) {
    // The text names the path and ends with the system's description of the error code.
    EXPECT_EQ(e.Message(), u"Impossible d'ouvrir le fichier \"/d/s.bin\". " + zdUtf8ToUtf16(zdosErrorText(EACCES)));
  }
}

TEST(StaticMemoryStream, NeverGrows) {
  uint8_t buf[10] = {};
  TzdStaticMemoryStream s(buf, 10);
  s.Seek(8, soBeginning);
  // Two bytes are left behind offset 8, so two of the five are written and the count says so
  // without an exception.
  EXPECT_EQ(s.Write("abcde", 5), 2);
  EXPECT_EQ(s.GetPosition(), 10);
  EXPECT_EQ(buf[8], 'a');
  EXPECT_EQ(buf[9], 'b');
  EXPECT_EQ(s.GetSize(), 10);
  s.Seek(-1, soBeginning);
  EXPECT_EQ(s.Write("z", 1), 0);
}

TEST(AnsiStringStream, ClampsAndSeeksFromTheEndBackwards) {
  TzdAnsiStringStream s("hello");
  // An offset from the end is subtracted here: 5 - 2 = 3. The memory stream adds it instead, so
  // the same call means different places in the two.
  EXPECT_EQ(s.Seek(2, soEnd), 3);  // length - offset
  EXPECT_EQ(s.ReadString(10), "lo");
  EXPECT_EQ(s.ReadString(10), "");
  // Positions are kept within 0 and the length: -4 becomes 0, and 99 further on becomes 5.
  EXPECT_EQ(s.Seek(-4, soBeginning), 0);
  EXPECT_EQ(s.Seek(99, soCurrent), 5);
  s.WriteString(" world");
  EXPECT_EQ(s.GetDataString(), "hello world");
  s.SetSize(4);
  // The position was 11, behind the appended text, and moves to the new end.
  EXPECT_EQ(s.GetPosition(), 4);
  EXPECT_EQ(s.GetDataString(), "hell");
  s.Seek(1, soBeginning);
  char c[3] = {};
  EXPECT_EQ(s.Read(c, 3), 3);
  EXPECT_EQ(std::string(c, 3), "ell");
}

// ---------------------------------------------------------------------------
// Writer buffering, request and reply

TEST(Writer, FlushesOnDestructionAndThroughItsBuffer) {
  TzdMemoryStream ms;
  {
    TzdWriter w(ms);
    w.WriteString(std::u16string(5000, u'z'));  // more than one buffer
    w.WriteInteger(1);
    // The position includes bytes still in the buffer: 1 + 4 + 5000 for the text and 2 for the
    // integer.
    EXPECT_EQ(w.GetPosition(), 5005 + 2);
  }
  EXPECT_EQ(ms.GetSize(), 5007);

  // A stream that refuses bytes makes an explicit flush raise.
  uint8_t small[4];
  TzdStaticMemoryStream full(small, 4);
  TzdWriter w(full);
  w.WriteInteger(100000);
  w.WriteInteger(100000);
  // Each integer takes five bytes, so ten bytes meet a stream with room for four.
  EXPECT_THROW(w.FlushBuffer(), EzdWriteError);
}

// A destructor never throws: a writer owned by a unique_ptr whose last flush
// fails would otherwise end the process. The failure is left as the
// thread's last converted exception.
TEST(Writer, DestructionSwallowsAndRecordsAFailedFlush) {
  // The last converted exception is kept per thread, so anything left by an earlier test has to go
  // before this one looks at it.
  EzdBaseException::ClearPendingMessage();
  uint8_t small[4];
  TzdStaticMemoryStream full(small, 4);
  {
    auto w = std::make_unique<TzdWriter>(full);
    w->WriteInteger(100000);
    w->WriteInteger(100000);
  }
  uint32_t code = 0;
  std::u16string text;
  EzdBaseException::GetLastConvertedException(code, text);
  EXPECT_NE(code, 0u);
  EXPECT_NE(text.find(kzdWriteErrorText), std::u16string::npos);
  static_assert(std::is_nothrow_destructible_v<TzdWriter>);
  // Leaves nothing behind for later tests on this thread.
  EzdBaseException::ClearPendingMessage();
}

TEST(RequestWriter, HandsRequestsToTheProcessAndReadsTheReply) {
  std::vector<int32_t> seen;
  // Stands in for the receiving process: it reads one integer, replies with twice that value and
  // returns the value itself. The reply stream is null when the caller wants no reply.
  TzdRequestWriter w([&](int32_t aMsgID, TzdStream& aRequest, TzdStream* aReply) -> uint32_t {
    seen.push_back(aMsgID);
    TzdReader r(aRequest);
    int32_t v = r.ReadInteger();
    if (aReply != nullptr) {
      // Lives in the inner block so that its bytes are flushed to the reply stream before the call
      // returns.
      TzdWriter reply(*aReply);
      reply.WriteInteger(v * 2);
    }
    return static_cast<uint32_t>(v);
  });
  w.WriteInteger(21);
  uint32_t result = 0;
  TzdReplyReader* reply = w.Request(7, result);
  EXPECT_EQ(result, 21u);
  ASSERT_NE(reply, nullptr);
  EXPECT_EQ(reply->ReadInteger(), 42);
  // A second request would put the kept reply in doubt, so it is refused before it reaches the
  // process; 8 is missing from the list checked at the end.
  EXPECT_THROW(w.Request(8, result), EzdAssertionFailed);  // the reply is still kept
  // Ownership passes to the caller and the object stays the same, after which the writer accepts
  // requests again.
  std::unique_ptr<TzdReplyReader> owned = w.ReleaseReply();
  EXPECT_EQ(owned.get(), reply);

  w.WriteInteger(5);
  EXPECT_EQ(w.RequestNoReply(9), 5u);
  TzdMemoryStream into;
  w.WriteInteger(3);
  EXPECT_EQ(w.RequestIntoStream(10, into), 3u);
  // The reply was written into this stream, so it is read from the start.
  into.SetPosition(0);
  TzdReader r(into);
  EXPECT_EQ(r.ReadInteger(), 6);
  EXPECT_EQ(seen, (std::vector<int32_t>{7, 9, 10}));
}

// ---------------------------------------------------------------------------
// Base64

TEST(Base64, EngineForm) {
  EXPECT_EQ(zdStrToBase64("abc"), "YWJj");
  EXPECT_EQ(zdStrToBase64("a"), "YQ==");
  EXPECT_EQ(zdStrToBase64("ab"), "YWI=");
  // Empty text has a form of its own, a single A with three padding signs, and this is also what
  // decodes to empty text. An empty string is not valid input, as the loop below shows.
  EXPECT_EQ(zdStrToBase64(""), "A===");
  EXPECT_EQ(zdBase64ToStr("A==="), "");
  EXPECT_EQ(zdBase64ToStr("YQ=="), "a");
  EXPECT_EQ(zdBase64ToStr("YWJj"), "abc");
  std::string all;
  for (int i = 0; i < 256; ++i) all += static_cast<char>(i);
  // Covers all byte values; 256 leaves a remainder of 1 when divided by 3, so the two-sign padding
  // is exercised too.
  EXPECT_EQ(zdBase64ToStr(zdStrToBase64(all)), all);
  // A character outside the alphabet counts as 61.
  EXPECT_EQ(zdBase64ToStr("YW*j"), zdBase64ToStr("YW9j"));
  // The lengths are 0, 3, 5 and 6. Valid input is a non-empty multiple of four characters.
  for (const char* bad : {"", "YWJ", "YWJjY", "YWJjYW"}) {
    try {
      zdBase64ToStr(bad);
      ADD_FAILURE() << bad;
    } catch (const EzdRuntimeError& e) {
      EXPECT_EQ(e.Message(), kzdBase64LengthText);
      EXPECT_EQ(std::u16string(e.ClassName()), u"Exception");
    }
  }
}

// Text turns into an integer by the engine's one parser: hexadecimal forms
// too, and nothing too large for 64 bits in either base.
TEST(Variant, TextToIntegerFollowsTheEngineParser) {
  EXPECT_EQ(TzdVariant::UString(u" 42 ").AsInt64(), 42);
  EXPECT_EQ(TzdVariant::UString(u"$FF").AsInt64(), 255);
  // The lowest 64-bit value has no positive counterpart, so a parser that reads the digits first
  // and negates them afterwards must take care not to overflow.
  EXPECT_EQ(TzdVariant::AnsiString("-9223372036854775808").AsInt64(), INT64_MIN);
  EXPECT_THROW(TzdVariant::UString(u"9223372036854775808").AsInt64(), EzdVariantError);
  // 17 hexadecimal digits need 65 bits here, so the value must be refused and not cut to its lower
  // 64.
  EXPECT_THROW(TzdVariant::UString(u"$1FFFFFFFFFFFFFFFF").AsInt64(), EzdVariantError);
  // The largest unsigned value does not fit a signed integer and is refused, while its text form
  // below is complete.
  EXPECT_THROW(TzdVariant::UInt64(UINT64_MAX).AsInt64(), EzdVariantError);
  EXPECT_EQ(TzdVariant::UInt64(UINT64_MAX).AsText(), u"18446744073709551615");
  // The text follows single precision; widened to double, the same value would show as about
  // 0.10000000149.
  EXPECT_EQ(TzdVariant::Single(0.1f).AsText(), u"0.1");
  // The one table of kinds names each as the runtime does.
  EXPECT_EQ(std::u16string(TzdVariant::TypeName(TzdVarType::UString)), u"UnicodeString");
  EXPECT_EQ(zdVarKind(TzdVarType::Word).Size, 2);
  EXPECT_FALSE(zdVarKind(TzdVarType::Word).Signed);
  EXPECT_EQ(zdVarKind(TzdVarType::Date).Class, TzdVarClass::Date);
}
