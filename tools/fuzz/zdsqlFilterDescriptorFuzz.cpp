// Feeds arbitrary bytes to the SQL filter descriptor's stream reader, as a
// filter sent by a peer would arrive: through the descriptor registry's
// CreateFromStream. First byte even: the bytes are the whole stream (class
// name included); odd: the rest follows a correct class name, so that the
// version, the count and the text are reached at once. A refusal must be a
// result code (15498 for a damaged body), never a crash, a sanitizer
// report, an allocation beyond the input or a leak; a descriptor that reads
// must write back and read again with the same text.
//   build/fuzz/tools/fuzz/zdsqlFilterDescriptorFuzz -max_total_time=60 <scratch> tools/fuzz/corpus/zdsqlFilterDescriptorFuzz
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUnits.h"
#include "engine/sql/core/zdsqlFilter.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

struct TSetUp {
  TSetUp() {
    zdStartupUnits(zdllBaseUnits());
    zdStartupUnit(zdsqlFilterUnit);
  }
};

// The descriptor read from aStream, or nil with its refusal's code.
TzdSqlFilterDescriptor* Read(TzdStream& aStream, uint32_t& aCode) {
  TzdBaseFilterDescriptor* read = nullptr;
  aCode = TzdBaseFilterDescriptor::CreateFromStream(aStream, read);
  if (aCode != 0) {
    Check(read == nullptr);
    return nullptr;
  }
  auto* sql = dynamic_cast<TzdSqlFilterDescriptor*>(read);
  Check(sql != nullptr);
  return sql;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  static TSetUp setUp;
  if (aSize == 0) return 0;
  TzdMemoryStream input;
  if ((aData[0] & 1) != 0) {
    static constexpr char kName[] = "TzdSqlFilterDescriptor";
    const uint8_t length = sizeof(kName) - 1;
    input.WriteBuffer(&length, 1);
    input.WriteBuffer(kName, length);
  }
  if (aSize > 1) input.WriteBuffer(aData + 1, static_cast<int32_t>(aSize - 1));
  input.Seek(0, soBeginning);
  uint32_t code = 0;
  TzdSqlFilterDescriptor* descriptor = Read(input, code);
  if (descriptor == nullptr) return 0;
  // The text cannot hold more units than the input had bytes.
  Check(descriptor->GetExpression().size() <= aSize);
  TzdMemoryStream written;
  Check(descriptor->WriteToStream(written, 2) == 0);
  written.Seek(0, soBeginning);
  TzdSqlFilterDescriptor* again = Read(written, code);
  Check(again != nullptr && again->GetExpression() == descriptor->GetExpression());
  zdFree(again);
  zdFree(descriptor);
  return 0;
}
