// Feeds arbitrary bytes to the tagged-value reader, to the exception-data
// decoder and to the parsing of message texts. The first byte chooses the
// path; the rest is the input. Failures must be the engine's orderly errors;
// anything else (a crash, a sanitizer report, a broken invariant) is a
// finding.
//
//   0  skip every value
//   1  read every value by its type
//   2  an exception-data tree from its stream form
//   3  an exception-data tree from its Base64 text
//   4  a message text with in-band markers, as a peer may send it
//   5  every reader operation, in an order the input chooses
#include <cstddef>
#include <cstdint>
#include <exception>
#include <string>

#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllException.h"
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

// A message text: bytes 1 to 6 stand for the markers and the infos the
// engine reads, so that short inputs reach them; other bytes are themselves
// (a byte above 0x7F pairs with the next into one UTF-16 unit).
std::u16string MessageText(const uint8_t* aData, size_t aSize) {
  std::u16string text;
  for (size_t i = 0; i < aSize; ++i) {
    switch (aData[i]) {
      case 1:
        text += kzdInfoOpen;
        break;
      case 2:
        text += kzdInfoClose;
        break;
      case 3:
        text += kzdOrgMarker;
        break;
      case 4:
        text += u"OSError=";
        break;
      case 5:
        text += u"$ExceptionData$=";
        break;
      case 6:
        text += u"Action=";
        break;
      default:
        if (aData[i] >= 0x80 && i + 1 < aSize) {
          text += static_cast<char16_t>((aData[i] << 8) | aData[i + 1]);
          ++i;
        } else {
          text += static_cast<char16_t>(aData[i]);
        }
        break;
    }
  }
  return text;
}

void ParseMessage(const uint8_t* aData, size_t aSize) {
  if (aSize < 2) return;
  const int64_t code = static_cast<int64_t>(aData[0]) << 8 | aData[1];
  const std::u16string text = MessageText(aData + 2, aSize - 2);
  EzdBaseException e(code, text);
  Check(!e.Message().empty());
  Check(e.what() != nullptr);
  e.GetProcessedErrorString();
  e.GetOSError();
  if (e.HasCustomInfos()) e.GetCustomInfos().GetText();
  if (const auto& data = e.PeekExceptionData()) data->ToString();
  // Across a boundary and back, as a peer's reply travels.
  const uint32_t converted =
      ConvertException(std::make_exception_ptr(e), nullptr, static_cast<IzdExceptionData*>(nullptr), 0);
  Check(converted == (code != 0 ? static_cast<uint32_t>(code) : 15520u));
  EzdBaseException again(converted);
  again.Message();
  zdStripCustomInfos(text);
  zdNeutralizeMarkers(text);
}

// Runs the reader operations that the op bytes name, in turn, until the
// stream is used up or an operation fails.
void ReadByOps(const uint8_t* aOps, size_t aOpCount, TzdReader& aReader) {
  if (aOpCount == 0) return;
  uint8_t buffer[64];
  TzdStringList list;
  for (size_t step = 0; step < 4096 && aReader.BytesLeft() > 0; ++step) {
    const uint8_t op = aOps[step % aOpCount];
    switch (op % 26) {
      case 0: aReader.ReadChar(); break;
      case 1: aReader.ReadAnsiChar(); break;
      case 2: aReader.ReadBinary(buffer, op / 26 % 17); break;
      case 3: aReader.ReadBytes(); break;
      case 4: aReader.ReadGuid(); break;
      case 5: aReader.ReadStrings(list); break;
      case 6: aReader.ReadStr(); break;
      case 7: aReader.ReadInteger(); break;
      case 8: aReader.ReadInt64(); break;
      case 9: aReader.ReadBoolean(); break;
      case 10: aReader.ReadIdent(); break;
      case 11: aReader.ReadFloat().ToLongDouble(); break;
      case 12: aReader.ReadDouble(); break;
      case 13: aReader.ReadSingle(); break;
      case 14: aReader.ReadDate(); break;
      case 15: aReader.ReadCurrency(); break;
      case 16: aReader.ReadVariant().AsText(); break;
      case 17: aReader.ReadString(); break;
      case 18: aReader.ReadWideString(); break;
      case 19: aReader.ReadListBegin(); break;
      case 20: aReader.ReadListEnd(); break;
      case 21: aReader.EndOfList(); break;
      case 22: aReader.SkipValue(); break;
      case 23: aReader.CheckValue(static_cast<TzdValueType>(op / 26 % 22)); break;
      case 24: aReader.Read(buffer, op / 26 % 9); break;
      default: aReader.ReadValue(); break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdllConvertExceptionStartup();  // "$ExceptionData$" infos are decoded
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  const uint8_t selector = aData[0];
  const uint8_t* data = aData + 1;
  size_t size = aSize - 1;
  // Path 5: the first byte after the selector counts the op bytes that
  // precede the stream.
  const uint8_t* ops = nullptr;
  size_t opCount = 0;
  if (selector % 6 == 5 && size > 0) {
    opCount = std::min<size_t>(data[0] % 32, size - 1);
    ops = data + 1;
    data += 1 + opCount;
    size -= 1 + opCount;
  }
  TzdStaticMemoryStream stream(static_cast<const void*>(data), static_cast<int64_t>(size));
  try {
    switch (selector % 6) {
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
      case 3: {
        std::u16string text;
        for (size_t i = 0; i < size; ++i) text += static_cast<char16_t>(data[i]);
        std::shared_ptr<IzdExceptionDataValue> value = zdExceptionDataFromString(text);
        value->ToString();
        CheckStable(value);
        break;
      }
      case 4:
        ParseMessage(data, size);
        break;
      default: {
        TzdReader reader(stream, 16 + selector);
        ReadByOps(ops, opCount, reader);
        break;
      }
    }
  } catch (const EzdRuntimeError&) {
  } catch (const EzdBaseException&) {
  }
  EzdBaseException::ClearPendingMessage();
  // A reader never leaves the stream outside its bytes.
  const int64_t position = stream.GetPosition();
  Check(position >= 0 && position <= static_cast<int64_t>(size));
  return 0;
}
