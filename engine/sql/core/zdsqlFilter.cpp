// The SQL record filter's descriptor stream. What it keeps true is stated
// at the head of zdsqlFilter.h.
#include "engine/sql/core/zdsqlFilter.h"

#include <vector>

#include "engine/base/zdllUtils.h"

namespace {

constexpr uint8_t kWrittenVersion = 2;
constexpr uint32_t kIncompatibleStream = 15498;

[[noreturn]] void Incompatible() { throw EzdSqlFilterDescriptorException(kIncompatibleStream); }

void ReadExact(TzdStream& aStream, void* aBuffer, int64_t aCount) {
  if (aCount > 0 && aStream.Read(aBuffer, int32_t(aCount)) != int32_t(aCount)) Incompatible();
}

}  // namespace


TzdSqlFilterDescriptor::TzdSqlFilterDescriptor(TzdStream& aStream) {
  uint8_t version = 0;
  ReadExact(aStream, &version, 1);
  if (version != 1 && version != 2) Incompatible();
  uint8_t countBytes[4];
  ReadExact(aStream, countBytes, 4);
  const int32_t count = int32_t(uint32_t(countBytes[0]) | uint32_t(countBytes[1]) << 8 |
                                uint32_t(countBytes[2]) << 16 | uint32_t(countBytes[3]) << 24);
  if (count <= 0) return;
  const int64_t bytes = int64_t(count) * (version == 2 ? 2 : 1);
  // A peer's count must not make us allocate more than the stream holds.
  const int64_t left = aStream.GetSize() - aStream.GetPosition();
  if (bytes > left) Incompatible();
  if (version == 2) {
    std::u16string text(size_t(count), u'\0');
    std::vector<uint8_t> raw(static_cast<size_t>(bytes));
    ReadExact(aStream, raw.data(), bytes);
    for (size_t i = 0; i < text.size(); ++i) text[i] = char16_t(raw[2 * i] | raw[2 * i + 1] << 8);
    bsfdExpression = std::move(text);
  } else {
    std::string raw(size_t(bytes), '\0');
    ReadExact(aStream, raw.data(), bytes);
    std::u16string text(size_t(count) * 2, u'\0');
    const int written = zdMultiByteToWideChar(zdDefaultCodePage(), raw.data(), int(raw.size()), text.data(),
                                              int(text.size()));
    if (written < 0) Incompatible();
    text.resize(size_t(written));
    bsfdExpression = std::move(text);
  }
}

uint32_t TzdSqlFilterDescriptor::WriteToStream(TzdStream& aStream, int32_t aVersion) {
  (void)aVersion;
  WriteClassName(aStream);
  const uint8_t version = kWrittenVersion;
  aStream.WriteBuffer(&version, 1);
  const uint32_t count = uint32_t(bsfdExpression.size());
  const uint8_t countBytes[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
  aStream.WriteBuffer(countBytes, 4);
  std::vector<uint8_t> raw(bsfdExpression.size() * 2);
  for (size_t i = 0; i < bsfdExpression.size(); ++i) {
    raw[2 * i] = uint8_t(bsfdExpression[i]);
    raw[2 * i + 1] = uint8_t(bsfdExpression[i] >> 8);
  }
  if (!raw.empty()) aStream.WriteBuffer(raw.data(), int32_t(raw.size()));
  return 0;
}
