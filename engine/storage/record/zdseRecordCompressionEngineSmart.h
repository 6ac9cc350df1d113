// The "Smart" record compression engine: a record image without its NULL
// fields and without the unused tails of its strings.
//
// The record image is the fields packed in field order, each of its field
// length, followed at the logical record length by the NULL bitmap of
// (field count + 7) div 8 bytes (bit i, least significant first, set: field
// i is NULL). The compressed image is the bitmap unchanged, then one item
// for every field whose bit is clear, in field order:
//
//   ShortString  the length byte b and the first b bytes of the characters
//   NullString   the characters up to the first zero byte, and a zero byte
//   WideString   the UTF-16 code units up to the first zero unit, and a zero
//                unit (2 bytes)
//   other types  the field's bytes unchanged
//
// Decompressing first initialises the record (every byte 0, every NULL bit
// set), copies the bitmap, then writes each item at its field's place; the
// bytes of a string field after its terminator stay 0.
//
// Every item is bounded by its field, so that damaged bytes cannot carry a
// read or a write out of place. A length byte above the field's characters
// is cut to them, a string without a terminator inside its field is cut to
// leave room for one; decompressing checks every read against the image
// size and every item against its field, and an image that does not fit
// together (or has bytes left over) raises 8962, never reading outside the
// image nor writing outside the record.
//
// The field layout is taken when the engine is made.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/storage/record/zdsrRecordCompressionEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdSmartRecordCompressionEngineException, EzdBaseRecordCompressionEngineException);

class TzdSmartRecordCompressionEngine : public TzdBaseRecordCompressionEngine {
 public:
  ZD_DECLARE_CLASS(TzdSmartRecordCompressionEngine, TzdBaseRecordCompressionEngine)

  // The fields descriptor of the table above aDescriptor (10004 when there
  // is none).
  TzdSmartRecordCompressionEngine(const TzdBaseRecordCompressionDescriptor* aDescriptor, int32_t aTableVersion);
  // Directly over a fields descriptor.
  explicit TzdSmartRecordCompressionEngine(const TzdFieldsDescriptor* aFields, int32_t aTableVersion = 0);

  uint16_t CompressRecord(const void* aSource, void* aTarget) override;
  void DecompressRecord(const void* aSource, uint16_t aSize, void* aTarget) override;

  uint32_t GetRecordLength() const { return scRecordLength; }

 private:
  struct TField {
    TzdFieldType Type;
    uint32_t Offset;
    uint32_t Length;
  };
  void TakeLayout(const TzdFieldsDescriptor* aFields);
  [[noreturn]] static void RaiseDamaged(const char16_t* aWhat);

  std::vector<TField> scFields;
  uint32_t scBitmapOffset = 0;
  uint32_t scBitmapSize = 0;
  uint32_t scRecordLength = 0;
};

void zdseRecordCompressionEngineSmartStartup();
void zdseRecordCompressionEngineSmartShutdown();
extern const TzdUnit zdseRecordCompressionEngineSmartUnit;
