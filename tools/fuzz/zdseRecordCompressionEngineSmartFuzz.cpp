// Feeds arbitrary bytes to the "Smart" record compression engine, both as a
// compressed image read from a table file and as a record image to
// compress, over one of four field layouts.
//
// Input: a selector byte (low two bits: the layout), then the bytes.
//
// What must hold: nothing reads or writes outside the image or the record.
// Decompressing either succeeds or raises the engine's exception with 8962;
// an image it accepts compresses back to exactly itself. Compressing any
// record gives at most the record length, and that image decompresses and
// compresses again to the same bytes. Anything else, a crash or a sanitizer
// report, is a finding.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/storage/record/zdseRecordCompressionEngineSmart.h"
#include "engine/storage/zdsrUnits.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

struct TLayout {
  std::unique_ptr<TzdDataDictionary> Dictionary;
  std::unique_ptr<TzdSmartRecordCompressionEngine, TzdFreeDeleter> Engine;
  uint32_t Length = 0;
};

TLayout gLayouts[4];

void Build(TLayout& aLayout, void (*aFields)(TzdFieldsDescriptor&)) {
  aLayout.Dictionary = std::make_unique<TzdDataDictionary>();
  aFields(*aLayout.Dictionary->GetFieldsDescriptor());
  aLayout.Engine.reset(zdCreate<TzdSmartRecordCompressionEngine>(aLayout.Dictionary->GetFieldsDescriptor()));
  aLayout.Length = aLayout.Engine->GetRecordLength();
}

// Decompresses; false when the image was refused (as it may be).
bool Decompress(TLayout& aLayout, const uint8_t* aImage, size_t aSize, std::vector<uint8_t>& aRecord) {
  aRecord.assign(aLayout.Length, 0xA5);
  try {
    aLayout.Engine->DecompressRecord(aImage, static_cast<uint16_t>(aSize), aRecord.data());
  } catch (const EzdSmartRecordCompressionEngineException& e) {
    Check(e.GetErrorCode() == 8962);
    return false;
  }
  return true;
}

std::vector<uint8_t> Compress(TLayout& aLayout, const std::vector<uint8_t>& aRecord) {
  std::vector<uint8_t> image(aLayout.Length + 4, 0x5A);
  const uint16_t n = aLayout.Engine->CompressRecord(aRecord.data(), image.data());
  Check(n <= aLayout.Length);
  image.resize(n);
  return image;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsrStorageUnits());
  Build(gLayouts[0], [](TzdFieldsDescriptor& f) {
    f.AddField(u"Id", u"", zdtInt32, 0, 0, false);
    f.AddField(u"Name", u"", zdtShortString, 10, 0, false);
    f.AddField(u"Memo", u"", zdtNullString, 8, 0, false);
    f.AddField(u"Wide", u"", zdtWideString, 4, 0, false);
    f.AddField(u"Flag", u"", zdtBoolean, 0, 0, false);
  });
  Build(gLayouts[1], [](TzdFieldsDescriptor& f) {
    f.AddField(u"S", u"", zdtShortString, 1, 0, false);
    f.AddField(u"N", u"", zdtNullString, 1, 0, false);
    f.AddField(u"W", u"", zdtWideString, 1, 0, false);
  });
  Build(gLayouts[2], [](TzdFieldsDescriptor& f) {
    f.AddField(u"A", u"", zdtInt8, 0, 0, false);
    f.AddField(u"B", u"", zdtShortString, 255, 0, false);
    f.AddField(u"C", u"", zdtNullString, 40, 0, false);
    f.AddField(u"D", u"", zdtWideString, 20, 0, false);
    f.AddField(u"E", u"", zdtInt64, 0, 0, false);
    f.AddField(u"F", u"", zdtDouble, 0, 0, false);
    f.AddField(u"G", u"", zdtGuid, 0, 0, false);
    f.AddField(u"H", u"", zdtByteArray, 7, 0, false);
    f.AddField(u"I", u"", zdtWord16, 0, 0, false);
  });
  Build(gLayouts[3], [](TzdFieldsDescriptor& f) { f.AddField(u"X", u"", zdtInt16, 0, 0, false); });
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1 || aSize > 4096) return 0;
  TLayout& layout = gLayouts[aData[0] & 3];
  const std::vector<uint8_t> bytes(aData + 1, aData + aSize);

  // As a stored image: an accepted one is exactly what its record
  // compresses to.
  std::vector<uint8_t> record;
  if (Decompress(layout, bytes.data(), bytes.size(), record)) Check(Compress(layout, record) == bytes);

  // As a record (cut or padded with zeros to the record length).
  std::vector<uint8_t> source(bytes);
  source.resize(layout.Length, 0);
  const std::vector<uint8_t> image = Compress(layout, source);
  std::vector<uint8_t> back;
  Check(Decompress(layout, image.data(), image.size(), back));
  Check(Compress(layout, back) == image);
  return 0;
}
