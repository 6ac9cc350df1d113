// Feeds arbitrary bytes to the tagged-value reader and to the exception-data
// decoder. The first byte chooses the path; the rest is the stream. Failures
// must be the engine's orderly errors; anything else (a crash, a sanitizer
// report, a broken invariant) is a finding.
#include <cstddef>
#include <cstdint>
#include <string>

#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllStreams.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

// Reads values of whatever type comes next until the stream ends.
void ReadAll(TzdReader& aReader) {
  while (aReader.BytesLeft() > 0) {
    switch (aReader.NextValue()) {
      case vaList:
        aReader.ReadListBegin();
        break;
      case vaNull:
        aReader.ReadListEnd();
        break;
      case vaIdent:
        aReader.ReadIdent();
        break;
      case vaString:
      case vaLString:
      case vaWString:
      case vaUTF8String:
        aReader.ReadString();
        break;
      case vaBinary:
        aReader.ReadBytes();
        break;
      case vaExtended:
        aReader.ReadFloat().ToDouble();
        break;
      case vaSet:
      case vaCollection:
        aReader.SkipValue();
        break;
      default:
        aReader.ReadVariant();
        break;
    }
  }
}

// A decoded tree written and read again is stable after one round (the
// variant kinds settle on the forms the writer chooses).
void CheckStable(const std::shared_ptr<IzdExceptionDataValue>& aValue) {
  std::shared_ptr<IzdExceptionDataValue> once = zdExceptionDataFromString(aValue->ToStreamString(1));
  std::shared_ptr<IzdExceptionDataValue> twice = zdExceptionDataFromString(once->ToStreamString(1));
  Check(once->ToString() == twice->ToString());
  Check(once->ToStreamString(7) == twice->ToStreamString(7));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  const uint8_t selector = aData[0];
  const uint8_t* data = aData + 1;
  const size_t size = aSize - 1;
  TzdStaticMemoryStream stream(static_cast<const void*>(data), static_cast<int64_t>(size));
  try {
    switch (selector % 4) {
      case 0: {
        TzdReader reader(stream, 16 + selector);
        while (reader.BytesLeft() > 0) reader.SkipValue();
        break;
      }
      case 1: {
        TzdReader reader(stream);
        ReadAll(reader);
        break;
      }
      case 2: {
        TzdReader reader(stream);
        reader.ReadIdent();
        int32_t version = reader.ReadInteger();
        std::shared_ptr<IzdExceptionDataValue> value =
            TzdExceptionDataBaseValue::CreateFromReader(reader, version, nullptr);
        value->ToString();
        CheckStable(value);
        break;
      }
      default: {
        std::u16string text;
        for (size_t i = 0; i < size; ++i) text += static_cast<char16_t>(data[i]);
        std::shared_ptr<IzdExceptionDataValue> value = zdExceptionDataFromString(text);
        value->ToString();
        CheckStable(value);
        break;
      }
    }
  } catch (const EzdRuntimeError&) {
  } catch (const EzdBaseException&) {
  }
  // A reader never leaves the stream outside its bytes.
  const int64_t position = stream.GetPosition();
  Check(position >= 0 && position <= static_cast<int64_t>(size));
  return 0;
}
