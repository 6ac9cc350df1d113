// Feeds arbitrary bytes to the readers of the dictionary descriptors (fields,
// files, locale) below a fresh data dictionary. The first byte chooses the
// descriptor; the rest is its stored body. A body that loads must describe a
// record layout that the record operations can use without leaving the
// buffer, must write back to the same bytes' meaning, and must find its
// fields by name through the hash as through the scan. Failures must be the
// engine's orderly errors.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

template <class T>
void RoundTrip(const T& aItem, TzdPersistent* aParent) {
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    aItem.SaveToWriter(writer, kzdEngineVersion);
  }
  stream.SetPosition(0);
  TzdItemPtr<T> copy(zdCreate<T>(aParent));
  TzdReader reader(stream);
  copy->LoadFromReader(reader);
  Check(copy->IsEqual(&aItem));
}

void ExerciseRecords(TzdDataDictionary& aDictionary, TzdFieldsDescriptor& aFields) {
  std::vector<uint8_t> record(static_cast<size_t>(aFields.GetRecordLength()));
  aFields.InitRecord(record.data());
  std::vector<uint8_t> value(static_cast<size_t>(aFields.GetLogRecLen()) + 1, 0x5A);
  for (int32_t i = 0; i < aFields.GetFieldCount(); ++i) {
    Check(aFields.IsRecordFieldNull(i, record.data()));
    aFields.SetRecordField(i, record.data(), value.data());
    bool isNull = true;
    aFields.GetRecordField(i, record.data(), isNull, value.data());
    Check(!isNull);
    TzdFieldType type;
    int32_t size = 0;
    const void* data = nullptr;
    uint32_t codePage = 0;
    Check(aFields.GetFieldForFilter(i, u"", record.data(), type, size, isNull, data, codePage));
    aFields.GetFieldDescriptor(i)->ToString();
  }
  std::vector<int32_t> scanned;
  for (int32_t i = 0; i < aFields.GetFieldCount(); ++i) {
    scanned.push_back(aFields.GetFieldFromName(aFields.GetFieldDescriptor(i)->GetName()));
  }
  aDictionary.MakeReadOnly();
  for (int32_t i = 0; i < aFields.GetFieldCount(); ++i) {
    Check(aFields.GetFieldFromName(aFields.GetFieldDescriptor(i)->GetName()) == scanned[static_cast<size_t>(i)]);
  }
  aDictionary.ForceOffReadOnly();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1) return 0;
  const uint8_t selector = aData[0];
  TzdStaticMemoryStream stream(static_cast<const void*>(aData + 1), static_cast<int64_t>(aSize - 1));
  TzdDataDictionary dictionary;
  try {
    TzdReader reader(stream);
    switch (selector % 3) {
      case 0: {
        TzdItemPtr<TzdFieldsDescriptor> fields(zdCreate<TzdFieldsDescriptor>(&dictionary));
        fields->LoadFromReader(reader);
        RoundTrip(*fields, &dictionary);
        ExerciseRecords(dictionary, *fields);
        fields->CheckValid(false);
        break;
      }
      case 1: {
        TzdFilesDescriptor& files = *dictionary.GetFilesDescriptor();
        files.LoadFromReader(reader);
        RoundTrip(files, &dictionary);
        for (int32_t i = 0; i < files.GetFileCount(); ++i) files.GetFileDescriptor(i)->GetUsableBlockSize();
        files.CheckValid(false);
        break;
      }
      default: {
        TzdItemPtr<TzdLocaleDescriptor> locale(zdCreate<TzdLocaleDescriptor>(&dictionary));
        locale->LoadFromReader(reader);
        RoundTrip(*locale, &dictionary);
        locale->CurrentLocaleVersionEqualToBuildVersion();
        locale->CheckValid(false);
        locale->GetStorageCodepage();
        break;
      }
    }
  } catch (const EzdRuntimeError&) {
  } catch (const EzdBaseException&) {
  }
  return 0;
}
