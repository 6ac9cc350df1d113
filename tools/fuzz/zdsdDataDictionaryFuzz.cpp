// Feeds arbitrary bytes to the readers of the dictionary descriptors (fields
// with their default values, files, locale) below a fresh data dictionary,
// and to the converter of field images. The first byte chooses the path;
// the rest is the stored body, or for a field image its format (type, units,
// decimals, code page) and its bytes. A body that loads must describe a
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
#include "engine/dictionary/zdsdVariantConverter.h"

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
    // The value through the converter, written back where it came from.
    try {
      const TzdVariant v = aFields.fsdGetFieldByIndexAsVariant(record.data(), i);
      aFields.fsdSetFieldByIndexAsVariant(record.data(), i, v);
    } catch (const EzdRuntimeError&) {
    } catch (const EzdBaseException&) {
    }
    if (auto* constant = dynamic_cast<TzdConstDefaultValueDescriptor*>(aFields.GetFieldDescriptor(i)->GetDefaultValue())) {
      Check(constant->GetDefaultValue().size() == static_cast<size_t>(aFields.GetFieldDescriptor(i)->GetLength()));
      try {
        constant->GetAsVariant();
      } catch (const EzdRuntimeError&) {
      } catch (const EzdBaseException&) {
      }
    }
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

// A field image of a format chosen by the first bytes: read into a variant,
// written back into an image of the same format, read again.
void FieldImage(const uint8_t* aData, size_t aSize) {
  static const uint32_t kCodePages[] = {0, 1252, 1251, 932, 65001};
  if (aSize < 4) return;
  const auto type = static_cast<TzdFieldType>(aData[0] % kzdFieldTypeCount);
  if (type == zdtInterval) return;
  int32_t units = aData[1], decPl = aData[2] % 8, length = 0;
  bool required = false;
  zdSetupFieldType(type, units, decPl, required, length);
  const uint32_t codePage = kCodePages[aData[3] % 5];
  const bool blob = zdIsBlobType(type);
  // A BLOB's image is its whole content; a field's image has its length.
  std::vector<uint8_t> image(aData + 4, aData + aSize);
  if (!blob) image.resize(static_cast<size_t>(length));
  TzdVariant value;
  try {
    zdFieldBufferToVariant(type, codePage, units, value, static_cast<int32_t>(image.size()), image.data(), decPl);
  } catch (const EzdRuntimeError&) {
    return;
  } catch (const EzdBaseException&) {
    return;
  }
  if (blob && type != zdtBlobMemo && type != zdtBlobWideMemo) return;
  try {
    std::vector<uint8_t> bytes;
    zdVariantToBytesFmt(zdDefaultFormatSettings(), type, codePage, bytes, value, decPl, units);
    if (blob) return;
    std::vector<uint8_t> back(image.size(), 0);
    zdVariantToFieldBufferFmt(zdDefaultFormatSettings(), type, codePage, true, static_cast<int32_t>(back.size()),
                              back.data(), value, decPl, units);
    TzdVariant again;
    zdFieldBufferToVariant(type, codePage, units, again, static_cast<int32_t>(back.size()), back.data(), decPl);
  } catch (const EzdRuntimeError&) {
  } catch (const EzdBaseException&) {
  }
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
    switch (selector % 4) {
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
      case 3:
        FieldImage(aData + 1, aSize - 1);
        break;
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
