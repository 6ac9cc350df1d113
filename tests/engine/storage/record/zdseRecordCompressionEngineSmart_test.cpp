/*
 * Round-trips records through the Smart compression engine and pins its image byte for byte. An
 * image is the record's NULL bitmap followed by the fields that are not NULL, in field order, with
 * strings cut to their used part. The fixture builds one five-field dictionary and an engine over
 * it; tests fill a raw record, compress it, and compare the image or the record that comes back.
 * Hand-made damaged images must raise an error with a fixed code, class and text. The last test
 * leaves the images and checks how a descriptor's engine name selects the engine class.
 */
#include "engine/storage/record/zdseRecordCompressionEngineSmart.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/record/zdsrRecordCompressionEngineBase.h"
#include "tests/engine/storage/zdsrStorageTestSupport.h"

namespace {

using zdtest::Raised;
using zdtest::TRaised;

using TEnginePtr = std::unique_ptr<TzdBaseRecordCompressionEngine, TzdFreeDeleter>;

class SmartCompressionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    zdStartupUnit(zdseRecordCompressionEngineSmartUnit);
    TzdFieldsDescriptor* f = dictionary.GetFieldsDescriptor();
    // Declared lengths count characters, while the stored size adds what each kind needs: a length
    // byte for Name (1 + 10), a zero byte for Memo (8 + 1), and a two-byte zero unit for Wide ((4
    // + 1) * 2). The numbers 0 to 4 are both the field index and the bit in the NULL bitmap.
    f->AddField(u"Id", u"", zdtInt32, 0, 0, false);         // 0
    f->AddField(u"Name", u"", zdtShortString, 10, 0, false);  // 1: 11 bytes
    f->AddField(u"Memo", u"", zdtNullString, 8, 0, false);    // 2: 9 bytes
    f->AddField(u"Wide", u"", zdtWideString, 4, 0, false);    // 3: 10 bytes
    f->AddField(u"Flag", u"", zdtBoolean, 0, 0, false);       // 4
    engine.reset(zdCreate<TzdSmartRecordCompressionEngine>(f));
  }
  // The engine goes before its unit is shut down, the reverse of SetUp.
  void TearDown() override {
    engine.reset();
    zdShutdownUnit(zdseRecordCompressionEngineSmartUnit);
  }

  TzdFieldsDescriptor* Fields() { return dictionary.GetFieldsDescriptor(); }
  uint8_t* At(std::vector<uint8_t>& aRecord, int32_t aField) {
    return aRecord.data() + Fields()->GetFieldDescriptor(aField)->GetOffset();
  }
  // A record with every field NULL.
  std::vector<uint8_t> Empty() {
    std::vector<uint8_t> r(Fields()->GetRecordLength());
    Fields()->InitRecord(r.data());
    return r;
  }
  // Copies without a bounds check, so aBytes must not exceed the field's stored size. Clearing the
  // NULL bit is what makes the compressor look at the field at all.
  void Set(std::vector<uint8_t>& aRecord, int32_t aField, const std::vector<uint8_t>& aBytes) {
    std::memcpy(At(aRecord, aField), aBytes.data(), aBytes.size());
    Fields()->SetRecordFieldNull(aField, aRecord.data(), false);
  }
  // The 0xEE filler is cut off by the returned length, so comparing the result checks the image's
  // size as well as its bytes.
  std::vector<uint8_t> Compress(const std::vector<uint8_t>& aRecord) {
    std::vector<uint8_t> out(aRecord.size() + 4, 0xEE);
    out.resize(engine->CompressRecord(aRecord.data(), out.data()));
    return out;
  }
  // The target starts as 0xEE rather than zero, so a byte the engine failed to write, in a NULL
  // field or behind a string's end, would show up when whole records are compared.
  std::vector<uint8_t> Decompress(const std::vector<uint8_t>& aImage) {
    std::vector<uint8_t> r(Fields()->GetRecordLength(), 0xEE);
    engine->DecompressRecord(aImage.data(), static_cast<uint16_t>(aImage.size()), r.data());
    return r;
  }

  TzdDataDictionary dictionary;
  TEnginePtr engine;
};

TEST_F(SmartCompressionTest, NullFieldsAndStringTailsAreLeftOut) {
  // All NULL: the bitmap alone (its unused bits as the record has them).
  std::vector<uint8_t> record = Empty();
  // Five fields use bits 0 to 4; bits 5 to 7 are set in the record too, hence 0xFF and not 0x1F.
  EXPECT_EQ(Compress(record), std::vector<uint8_t>{0xFF});
  EXPECT_EQ(Decompress({0xFF}), record);

  // Each kind of item.
  Set(record, 0, {1, 2, 3, 4});
  Set(record, 1, {3, 'a', 'b', 'c'});
  Set(record, 2, {'x', 'y', 0});
  Set(record, 3, {'W', 0, 'i', 0, 0, 0});
  // Clearing bits 0 to 3 turns 0xFF into 0xF0; Flag stays NULL and adds nothing. The image takes 1
  // + 4 + 4 + 3 + 6 = 18 bytes, terminators included.
  EXPECT_EQ(Compress(record), (std::vector<uint8_t>{0xF0, 1, 2, 3, 4, 3, 'a', 'b', 'c', 'x', 'y', 0, 'W', 0, 'i', 0,
                                                    0, 0}));
  EXPECT_EQ(Decompress(Compress(record)), record);

  // A short string keeps only its b characters; bytes after a terminator
  // come back as 0.
  std::vector<uint8_t> stale = record;
  // Name has length 3, so its text ends at index 3 and index 5 is stale; Memo's terminator is at
  // index 2, so index 6 is stale.
  At(stale, 1)[5] = 'Z';
  At(stale, 2)[6] = 'Q';
  EXPECT_EQ(Decompress(Compress(stale)), record);
}

TEST_F(SmartCompressionTest, ItemsAreBoundedByTheirFields) {
  // A length byte above the field and strings without a terminator are cut
  // to their fields.
  std::vector<uint8_t> record = Empty();
  Set(record, 1, std::vector<uint8_t>(11, 0xFF));
  Set(record, 2, std::vector<uint8_t>(9, 'n'));
  Set(record, 3, std::vector<uint8_t>(10, 'w'));
  const std::vector<uint8_t> image = Compress(record);
  // Each string takes its whole field and no more, 31 bytes in all; Id and Flag are NULL.
  EXPECT_EQ(image.size(), 1u + 11 + 9 + 10);
  const std::vector<uint8_t> back = Decompress(image);
  // The length byte 255 comes back as 10, the field's capacity.
  EXPECT_EQ(At(const_cast<std::vector<uint8_t>&>(back), 1)[0], 10);
  EXPECT_EQ(At(const_cast<std::vector<uint8_t>&>(back), 2)[8], 0) << "a terminator where there was none";
  EXPECT_EQ(zdLoadLE16(At(const_cast<std::vector<uint8_t>&>(back), 3) + 8), 0);
}

TEST_F(SmartCompressionTest, DamagedImagesAreRefused) {
  struct TCase {
    // The bytes are handed over with their exact count. For example, {0x1D, 5, 'a'} promises five
    // characters and holds one, while in the ten-byte Memo case the zero is the tenth byte, one
    // past the nine-byte field.
    std::vector<uint8_t> Image;
    const char16_t* What;
  };
  // Bitmap 0x1D: Name (bit 1) present only; 0x1B: Memo only; 0x17: Wide
  // only; 0x1E: Id only.
  for (const TCase& c : {TCase{{}, u"shorter than its NULL bitmap"},
                         TCase{{0x1D}, u"a string's length byte is missing"},
                         TCase{{0x1D, 11}, u"a string longer than its field"},
                         TCase{{0x1D, 5, 'a'}, u"a field runs past the end"},
                         TCase{{0x1B, 'a', 'b'}, u"a string without its end inside its field"},
                         TCase{{0x1B, 1, 2, 3, 4, 5, 6, 7, 8, 9, 0}, u"a string without its end inside its field"},
                         TCase{{0x17, 'a', 0, 'b'}, u"a string without its end inside its field"},
                         TCase{{0x1E, 1, 2, 3}, u"a field runs past the end"},
                         TCase{{0x1F, 0}, u"bytes left after the last field"}}) {
    SCOPED_TRACE(zdUtf16ToUtf8(c.What));
    TRaised r = Raised([&] { Decompress(c.Image); });
    EXPECT_EQ(r.Code, 8962u);
    EXPECT_EQ(r.Class, u"EzdSmartRecordCompressionEngineException");
    EXPECT_EQ(r.Text, std::u16string(u"Compressed record is damaged: ") + c.What);
  }
}

TEST_F(SmartCompressionTest, TheKindFindsItsEnginesByName) {
  // Without a descriptor: "Null", which stores raw and never decompresses.
  TEnginePtr null(TzdBaseRecordCompressionEngine::CreateEngine(nullptr, 30000));
  ASSERT_NE(dynamic_cast<TzdNullRecordCompressionEngine*>(null.get()), nullptr);
  uint8_t buffer[8] = {};
  EXPECT_EQ(null->CompressRecord(buffer, buffer), 0);
  TRaised refused = Raised([&] { null->DecompressRecord(buffer, 8, buffer); });
  EXPECT_EQ(refused.Code, 12289u);
  EXPECT_EQ(refused.Class, u"EzdNullRecordCompressionEngineException");
  EXPECT_EQ(refused.Text, u"DecompressRecord is not supported by TzdNullRecordCompressionEngine");

  // "Smart" over the fields of the table the descriptor belongs to.
  auto* record =
      static_cast<TzdHeapRecordDescriptor*>(dictionary.AddRecordDescriptor(&TzdHeapRecordDescriptor::ClassInfo()));
  // No engine name is set before the first CreateEngine call, so the cast below also shows that a
  // new descriptor selects "Smart".
  TzdBaseRecordCompressionDescriptor* descriptor = record->AddRecordCompressionDescriptor();
  EXPECT_NO_THROW(TzdBaseRecordCompressionEngine::CheckValidBaseFromDescriptor(descriptor));
  TEnginePtr smart(TzdBaseRecordCompressionEngine::CreateEngine(descriptor, 30000));
  auto* made = dynamic_cast<TzdSmartRecordCompressionEngine*>(smart.get());
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->GetRecordLength(), static_cast<uint32_t>(Fields()->GetRecordLength()));
  EXPECT_EQ(made->GetID(), descriptor->GetID());

  // An unregistered name is accepted here and refused only when the descriptor is checked or an
  // engine is created from it, with the same code both times.
  descriptor->SetRecordCompressionEngine(u"Zip");
  TRaised unknown = Raised([&] { TzdBaseRecordCompressionEngine::CreateEngine(descriptor, 30000); });
  EXPECT_EQ(unknown.Code, 15503u);
  EXPECT_EQ(unknown.Class, u"EzdBaseRecordCompressionEngineException");
  EXPECT_EQ(unknown.Text, u"Unknown RecordCompression engine: \"Zip\"");
  EXPECT_EQ(Raised([&] { TzdBaseRecordCompressionEngine::CheckValidBaseFromDescriptor(descriptor); }).Code, 15503u);
  descriptor->SetRecordCompressionEngine(u"null");
  TEnginePtr byName(TzdBaseRecordCompressionEngine::CreateEngine(descriptor, 30000));
  EXPECT_NE(dynamic_cast<TzdNullRecordCompressionEngine*>(byName.get()), nullptr) << "names ignore letter case";
}

}  // namespace
