/*
 * Packs fixed-length records into shorter images and unpacks them again, driven by a field table
 * that both constructors fill through TakeLayout and that the two conversions only read.
 * Compressing and decompressing walk that table in the same order with matching switches, so a
 * change to one item's form must be made in both. Compressing cuts an overlong string silently,
 * while decompressing raises 8962 for one.
 */
#include "engine/storage/record/zdseRecordCompressionEngineSmart.h"

#include <algorithm>
#include <cstring>

namespace {

constexpr char16_t kUnit[] = u"zdseRecordCompressionEngineSmart";

constexpr const TzdUnit* kUsesRecordCompressionEngineSmart[] = {&zdsrRecordCompressionEngineBaseUnit};

// The first zero UTF-16 unit among the first aUnits units at aAt, or aUnits.
uint32_t WideLength(const uint8_t* aAt, uint32_t aUnits) {
  // Whole units are tested: the bytes 41 00 00 42 hold two zeros side by side, but in different
  // units, so they do not end a string.
  for (uint32_t i = 0; i < aUnits; ++i) {
    if (aAt[2 * i] == 0 && aAt[2 * i + 1] == 0) return i;
  }
  return aUnits;
}

}  // namespace

TzdSmartRecordCompressionEngine::TzdSmartRecordCompressionEngine(const TzdBaseRecordCompressionDescriptor* aDescriptor,
                                                                 int32_t aTableVersion)
    : TzdBaseRecordCompressionEngine(aDescriptor, aTableVersion) {
  const TzdBaseTableDescriptor* table =
      aDescriptor != nullptr ? aDescriptor->FindParentOfType<TzdBaseTableDescriptor>() : nullptr;
  if (table == nullptr || table->GetFieldsDescriptor() == nullptr) {
    throw EzdSmartRecordCompressionEngineException(10004, u"Smart record compression needs the table's fields");
  }
  TakeLayout(table->GetFieldsDescriptor());
}

TzdSmartRecordCompressionEngine::TzdSmartRecordCompressionEngine(const TzdFieldsDescriptor* aFields,
                                                                 int32_t aTableVersion)
    : TzdBaseRecordCompressionEngine(nullptr, aTableVersion) {
  zdAssert(aFields != nullptr, kUnit);
  TakeLayout(aFields);
}

void TzdSmartRecordCompressionEngine::TakeLayout(const TzdFieldsDescriptor* aFields) {
  const int32_t count = aFields->GetFieldCount();
  scRecordLength = static_cast<uint32_t>(aFields->GetRecordLength());
  scBitmapOffset = static_cast<uint32_t>(aFields->GetLogicalRecordLength());
  scBitmapSize = static_cast<uint32_t>((count + 7) / 8);
  // With the fields packed side by side, no item is longer than its field, so the 65535 limit also
  // keeps the compressed size within the uint16_t that CompressRecord returns.
  zdAssert(scBitmapOffset + scBitmapSize <= scRecordLength && scRecordLength <= 65535, kUnit);
  scFields.reserve(static_cast<size_t>(count));
  for (int32_t i = 0; i < count; ++i) {
    const TzdFieldDescriptor* f = aFields->GetFieldDescriptor(i);
    TField field{f->GetFieldType(), static_cast<uint32_t>(f->GetOffset()), static_cast<uint32_t>(f->GetLength())};
    // DecompressRecord reads the NULL bits from the target while it fills in fields, so a field
    // reaching into the bitmap would change which later fields are skipped.
    zdAssert(field.Offset + field.Length <= scBitmapOffset, kUnit);
    // Every string field has room for its terminator or length byte.
    const bool text =
        field.Type == zdtShortString || field.Type == zdtNullString || field.Type == zdtWideString;
    // A length of 0 would make the unsigned Length - 1 wrap to 4294967295 and lift the bound on
    // the string copies.
    zdAssert(!text || field.Length >= (field.Type == zdtWideString ? 2u : 1u), kUnit);
    scFields.push_back(field);
  }
}

void TzdSmartRecordCompressionEngine::RaiseDamaged(const char16_t* aWhat) {
  throw EzdSmartRecordCompressionEngineException(8962, u"Compressed record is damaged: %s", {std::u16string(aWhat)});
}

uint16_t TzdSmartRecordCompressionEngine::CompressRecord(const void* aSource, void* aTarget) {
  const auto* in = static_cast<const uint8_t*>(aSource);
  auto* out = static_cast<uint8_t*>(aTarget);
  const uint8_t* bitmap = in + scBitmapOffset;
  std::memcpy(out, bitmap, scBitmapSize);
  uint32_t at = scBitmapSize;
  for (size_t i = 0; i < scFields.size(); ++i) {
    // Field 10 is tested at byte 1, bit 2. Whatever bytes a NULL field held are dropped and come
    // back as zeros.
    if ((bitmap[i / 8] >> (i % 8) & 1) != 0) continue;
    const TField& f = scFields[i];
    const uint8_t* field = in + f.Offset;
    switch (f.Type) {
      case zdtShortString: {
        const uint32_t b = std::min<uint32_t>(field[0], f.Length - 1);
        out[at] = static_cast<uint8_t>(b);
        std::memcpy(out + at + 1, field + 1, b);
        at += b + 1;
        break;
      }
      case zdtNullString: {
        // The last byte is left out of the search: a 10-byte field with no zero gives 9 characters
        // and the added terminator, again 10 bytes.
        const auto* zero = static_cast<const uint8_t*>(std::memchr(field, 0, f.Length - 1));
        const uint32_t n = zero != nullptr ? static_cast<uint32_t>(zero - field) : f.Length - 1;
        std::memcpy(out + at, field, n);
        out[at + n] = 0;
        at += n + 1;
        break;
      }
      case zdtWideString: {
        const uint32_t n = WideLength(field, f.Length / 2 - 1);
        std::memcpy(out + at, field, 2 * n);
        out[at + 2 * n] = 0;
        out[at + 2 * n + 1] = 0;
        at += 2 * n + 2;
        break;
      }
      default:
        std::memcpy(out + at, field, f.Length);
        at += f.Length;
        break;
    }
  }
  return static_cast<uint16_t>(at);
}

// aTarget needs the full record length. It is cleared before the first check, so an exception
// leaves it partly filled, not with its former contents.
void TzdSmartRecordCompressionEngine::DecompressRecord(const void* aSource, uint16_t aSize, void* aTarget) {
  const auto* in = static_cast<const uint8_t*>(aSource);
  auto* out = static_cast<uint8_t*>(aTarget);
  const uint32_t size = aSize;
  std::memset(out, 0, scRecordLength);
  if (size < scBitmapSize) RaiseDamaged(u"shorter than its NULL bitmap");
  uint8_t* bitmap = out + scBitmapOffset;
  std::memcpy(bitmap, in, scBitmapSize);
  uint32_t at = scBitmapSize;
  for (size_t i = 0; i < scFields.size(); ++i) {
    if ((bitmap[i / 8] >> (i % 8) & 1) != 0) continue;
    const TField& f = scFields[i];
    uint8_t* field = out + f.Offset;
    // This cannot wrap: at starts no higher than size, and an item longer than left raises before
    // at moves.
    const uint32_t left = size - at;
    uint32_t n = 0;
    switch (f.Type) {
      case zdtShortString:
        if (left < 1) RaiseDamaged(u"a string's length byte is missing");
        if (in[at] > f.Length - 1) RaiseDamaged(u"a string longer than its field");
        n = in[at] + 1u;
        break;
      case zdtNullString: {
        const auto* zero = static_cast<const uint8_t*>(std::memchr(in + at, 0, std::min(left, f.Length)));
        if (zero == nullptr) RaiseDamaged(u"a string without its end inside its field");
        n = static_cast<uint32_t>(zero - (in + at)) + 1;
        break;
      }
      case zdtWideString: {
        // With 5 bytes left in a 10-byte field, 2 units are searched and the odd byte is not read;
        // with 0 or 1 left, units is 0 and the check below raises.
        const uint32_t units = std::min(left, f.Length) / 2;
        const uint32_t k = WideLength(in + at, units);
        if (k == units) RaiseDamaged(u"a string without its end inside its field");
        n = 2 * k + 2;
        break;
      }
      default:
        n = f.Length;
        break;
    }
    // For fixed-size fields this is the only length check, and for a ShortString it catches
    // characters missing after a valid length byte.
    if (n > left) RaiseDamaged(u"a field runs past the end");
    std::memcpy(field, in + at, n);
    at += n;
  }
  if (at != size) RaiseDamaged(u"bytes left after the last field");
}

void zdseRecordCompressionEngineSmartStartup() {
  TzdSmartRecordCompressionEngine::ClassInfo().RegisterEngineClass(u"Smart");
}

void zdseRecordCompressionEngineSmartShutdown() {
  TzdSmartRecordCompressionEngine::ClassInfo().UnregisterEngineClass();
}

// Constant initialisation lets static initialisers elsewhere refer to this unit whatever order
// they run in.
constinit const TzdUnit zdseRecordCompressionEngineSmartUnit{
    u"zdseRecordCompressionEngineSmart", &zdseRecordCompressionEngineSmartStartup,
    &zdseRecordCompressionEngineSmartShutdown, kUsesRecordCompressionEngineSmart};
