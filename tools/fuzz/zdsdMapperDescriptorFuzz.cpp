// Feeds arbitrary bytes to the readers of mapper descriptors, which clients
// hand to the server with a restructure: the first byte chooses the level
// (field, record or table), the rest is the stream. A descriptor that reads
// must write the same bytes again after a round trip; anything but the
// engine's orderly errors (read errors, 15498, 15499, a duplicate target
// name) is a finding.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "tools/fuzz/zdFuzzMappingSupport.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

template <class T>
std::vector<uint8_t> Written(const T& aDescriptor) {
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    aDescriptor.WriteToWriter(writer, kzdEngineVersion);
    writer.FlushBuffer();
  }
  const auto* bytes = static_cast<const uint8_t*>(stream.GetMemory());
  return std::vector<uint8_t>(bytes, bytes + stream.GetSize());
}

// Reads a descriptor of level T; when it reads, writing it, reading that
// and writing again gives the same bytes.
template <class T>
void ReadLevel(const uint8_t* aData, size_t aSize) {
  try {
    TzdStaticMemoryStream stream(aData, static_cast<int64_t>(aSize));
    TzdReader reader(stream);
    const auto descriptor = T::CreateFromReader(reader);
    const std::vector<uint8_t> once = Written(*descriptor);
    TzdStaticMemoryStream again(once.data(), static_cast<int64_t>(once.size()));
    TzdReader againReader(again);
    Check(Written(*T::CreateFromReader(againReader)) == once);
  } catch (const EzdBaseException& e) {
    const uint32_t code = e.GetErrorCode();
    Check(code == 15498 || code == 15499);
  } catch (const EzdReadError&) {
  } catch (const EzdListError&) {
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdfuzz::StartMappingUnits();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize == 0) return 0;
  switch (aData[0] % 3) {
    case 0:
      ReadLevel<TzdFieldMapperDescriptor>(aData + 1, aSize - 1);
      break;
    case 1:
      ReadLevel<TzdBaseRecordMapperDescriptor>(aData + 1, aSize - 1);
      break;
    default:
      ReadLevel<TzdBaseTableMapperDescriptor>(aData + 1, aSize - 1);
      break;
  }
  return 0;
}
