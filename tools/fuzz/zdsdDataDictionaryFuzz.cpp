// Feeds arbitrary bytes to the readers of the dictionary descriptors (fields
// with their default values and validations, files, locale, indexes and
// keys, storage, rule lists, full-text definitions) below a fresh data
// dictionary, to the reader of a whole dictionary stream, and to the
// converter of field images. The low four bits of the first byte choose the
// path (8: a whole dictionary, 9: a full-text descriptor); the rest is the
// stored body (storage: a byte choosing the kind, then the body), or for a
// field image its format (type, units, decimals, code page) and its bytes.
// A body that loads must describe a record layout that the record operations
// can use without leaving the buffer, must write back to the same bytes'
// meaning, and must find its fields by name through the hash as through the
// scan; key fields must keep naming their field when fields are inserted,
// and full-text indexes their location index, extractors their field and
// main-index token indexes their index.
// Failures must be the engine's orderly errors.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionaryFulltext.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/dictionary/zdsdVariantConverter.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"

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

// The same for items made with a header section.
template <class T>
void RoundTripSectioned(const T& aItem, TzdPersistent* aParent) {
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    aItem.SaveToWriter(writer, kzdEngineVersion);
  }
  stream.SetPosition(0);
  TzdItemPtr<T> copy(zdCreate<T>(aParent, aItem.GetHeaderSection()));
  TzdReader reader(stream);
  copy->LoadFromReader(reader);
  Check(copy->IsEqual(&aItem));
}

// A table with one field of each kind a key length treats apart.
struct TFuzzTable : zd_test::TTable {
  TFuzzTable() {
    AddField(u"Count", zdtInt32);
    AddField(u"Name", zdtNullString, 20);
    AddField(u"Wide", zdtWideString, 10);
    AddField(u"Raw", zdtByteArray, 16);
    AddField(u"Flag", zdtBoolean, 0, true);
    Files().AddFile(u"IX", zdbs8k, u"");
  }
};

void ExerciseIndices(TFuzzTable& aTable) {
  TzdMainIndicesDescriptor& indices = aTable.Indices();
  RoundTripSectioned(indices, aTable.Table);
  std::vector<const TzdFieldDescriptor*> named;
  for (int32_t i = 0; i < indices.GetIndexCount(); ++i) {
    TzdIndexDescriptor* index = indices.GetIndexDescriptor(i);
    Check(index->GetNumber() == i);
    Check(index->GetKeyDescriptor()->GetKeyLen() >= 0);
    index->IsValidForTable(aTable.Table);
    index->GetKeyDescriptor()->CanContainNulls();
    if (auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())) {
      for (int32_t k = 0; k < key->GetKeyFieldCount(); ++k) {
        Check(key->ckdGetKeyField(k)->GetKeyLength() >= 0);
        named.push_back(key->ckdGetKeyField(k)->GetField());
      }
    }
  }
  aTable.Table->RequiresPack();
  // Key fields follow their fields when one is inserted before them.
  aTable.Fields().InsertFieldAt(0, u"Inserted", u"", zdtInt16, 0, 0, false);
  size_t next = 0;
  for (int32_t i = 0; i < indices.GetIndexCount(); ++i) {
    if (auto* key = dynamic_cast<TzdCompKeyDescriptor*>(indices.GetIndexDescriptor(i)->GetKeyDescriptor())) {
      for (int32_t k = 0; k < key->GetKeyFieldCount(); ++k) Check(key->ckdGetKeyField(k)->GetField() == named[next++]);
    }
  }
  indices.CheckValid(false);
}

// Storage descriptors: the next byte chooses the kind.
void ExerciseStorage(TFuzzTable& aTable, uint8_t aKind, TzdReader& aReader) {
  TzdDictionaryItem* parent = aTable.Table;
  switch (aKind % 4) {
    case 0: {
      TzdItemPtr<TzdHeapRecordDescriptor> record(zdCreate<TzdHeapRecordDescriptor>(parent, std::string("Record")));
      record->LoadFromReader(aReader);
      RoundTripSectioned(*record, parent);
      record->CheckValid(false);
      break;
    }
    case 1: {
      TzdItemPtr<TzdHeapBlobDescriptor> blob(zdCreate<TzdHeapBlobDescriptor>(parent, std::string("Blob")));
      blob->LoadFromReader(aReader);
      RoundTripSectioned(*blob, parent);
      blob->CheckValid(false);
      break;
    }
    case 2: {
      TzdItemPtr<TzdAdvAutoIncDescriptor> autoInc(zdCreate<TzdAdvAutoIncDescriptor>(parent, std::string("AutoInc")));
      autoInc->LoadFromReader(aReader);
      Check(autoInc->GetInitialValue() > 0 && autoInc->GetStep() > 0);
      RoundTripSectioned(*autoInc, parent);
      autoInc->CheckValid(false);
      break;
    }
    default: {
      TzdItemPtr<TzdBaseStreamDescriptor> stream(zdCreate<TzdBaseStreamDescriptor>(parent, std::string("Stream")));
      stream->LoadFromReader(aReader);
      RoundTripSectioned(*stream, parent);
      break;
    }
  }
}

// Rule lists: below the Int32 field, or the table's below the fields.
void ExerciseValidations(TFuzzTable& aTable, bool aTableRules, TzdReader& aReader) {
  TzdFieldValidationsDescriptor* list = aTableRules
                                            ? static_cast<TzdFieldValidationsDescriptor*>(aTable.Fields().EnsureValidations())
                                            : aTable.Fields().GetFieldDescriptor(0)->EnsureValidations();
  list->LoadFromReader(aReader);
  for (int32_t i = 0; i < list->GetValidationCount(); ++i) {
    TzdBaseFieldValidationDescriptor* rule = list->GetValidationDescriptor(i);
    // A list holds only rules of its kind.
    Check(rule->GetClassInfo().InheritsFrom(&list->AcceptedValidationClass()));
    if (auto* range = dynamic_cast<TzdMinMaxValidationDescriptor*>(rule)) {
      Check(range->GetMin().empty() || range->GetMin().size() == 4);
      range->GetMinAsVariant();
      range->GetMaxAsVariant();
    }
  }
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    aTable.Fields().SaveToWriter(writer, kzdEngineVersion);
  }
  stream.SetPosition(0);
  zd_test::TTable copy;
  TzdReader reader(stream);
  copy.Fields().LoadFromReader(reader);
  Check(copy.Fields().IsEqual(&aTable.Fields()));
  aTable.Fields().CheckValid(false);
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

// A whole dictionary stream: once read (and so checked), the definition
// must write back and read again into an equal one, answer its lookups the
// same while read-only, survive a copy and a build, and go down cleanly.
void WholeDictionary(TzdStream& aStream) {
  TzdDataDictionary dictionary;
  dictionary.ReadFromStream(aStream, u"Fuzz");
  TzdMemoryStream again;
  dictionary.WriteToStream(again, kzdEngineVersion);
  again.SetPosition(0);
  TzdDataDictionary copy;
  copy.ReadFromStream(again, u"Fuzz");
  Check(copy.IsEqual(&dictionary) && dictionary.IsEqual(&copy));
  for (int32_t peer : {30000, 19999}) {
    try {
      TzdMemoryStream older;
      dictionary.WriteToStream(older, peer);
      older.SetPosition(0);
      TzdDataDictionary fromOlder;
      fromOlder.ReadFromStream(older, u"Fuzz");
    } catch (const EzdBaseException&) {
    }
  }
  dictionary.RequiresPack();
  TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
  std::vector<int32_t> scanned;
  for (int32_t i = 0; i < fields.GetFieldCount(); ++i) {
    scanned.push_back(fields.GetFieldFromName(fields.GetFieldDescriptor(i)->GetName()));
  }
  dictionary.MakeReadOnly();
  for (int32_t i = 0; i < fields.GetFieldCount(); ++i) {
    Check(fields.GetFieldFromName(fields.GetFieldDescriptor(i)->GetName()) == scanned[static_cast<size_t>(i)]);
  }
  const TzdMainIndicesDescriptor* indices = dictionary.GetIndicesDescriptor();
  for (int32_t i = 0; indices != nullptr && i < indices->GetIndexCount(); ++i) {
    dictionary.tdGetBookmarkSize(i);
    dictionary.IterateReferencing([](TzdDictionaryItem*, void*) { return irContinue; }, nullptr,
                                  indices->GetIndexDescriptor(i), true);
  }
  dictionary.ForceOffReadOnly();
  try {
    copy.CheckValid(true);
  } catch (const EzdBaseException&) {
  }
}

// A full-text descriptor below a data dictionary with a field of each kind
// an extractor or a location index looks at, the unique indexes ById (1)
// and ByCode (2) and the token index Tokens (3); a second file for token
// indexes.
struct TFuzzFulltextTable {
  TFuzzFulltextTable() {
    TzdFieldsDescriptor* fields = Dictionary.GetFieldsDescriptor();
    fields->AddField(u"Id", u"", zdtAutoInc, 0, 0, false);
    fields->AddField(u"Title", u"", zdtWideString, 30, 0, false);
    fields->AddField(u"Code", u"", zdtWord32, 0, 0, false);
    fields->AddField(u"Count", u"", zdtInt32, 0, 0, false);
    Dictionary.GetFilesDescriptor()->AddFile(u"FTX", zdbs8k, u"");
    TzdMainIndicesDescriptor* indices = Dictionary.EnsureIndicesDescriptor();
    static_cast<TzdCompKeyDescriptor*>(indices->AddIndex(u"ById", 0, idNone, u"")->GetKeyDescriptor())->Add(u"Id");
    static_cast<TzdCompKeyDescriptor*>(indices->AddIndex(u"ByCode", 0, idNull, u"")->GetKeyDescriptor())
        ->Add(u"Code");
    indices->AddIndex(u"Tokens", 0, idAll, u"", &TzdMainIndexTokenKeyDescriptor::ClassInfo());
    Fulltext = static_cast<TzdFulltextDescriptor*>(
        Dictionary.GetCustomDescsDescriptor()->AddCustom(kzdFulltextName, &TzdFulltextDescriptor::ClassInfo()));
  }
  TzdDataDictionary Dictionary;
  TzdFulltextDescriptor* Fulltext = nullptr;
};

// The field extractors of a hub and of the hubs below it.
void CollectExtractors(const TzdTokenExtractorHubDescriptor& aHub, std::vector<TzdFieldTokenExtractorDescriptor*>& aList) {
  for (int32_t i = 0; i < aHub.GetTokenExtractorCount(); ++i) {
    TzdBaseTokenExtractorDescriptor* extractor = aHub.tehdGetTokenExtractor(i);
    Check(extractor->GetNumber() == i && aHub.tehdGetTokenExtractorName(i) == extractor->GetName());
    if (auto* field = dynamic_cast<TzdFieldTokenExtractorDescriptor*>(extractor)) aList.push_back(field);
    if (auto* nested = dynamic_cast<TzdTokenExtractorHubDescriptor*>(extractor)) CollectExtractors(*nested, aList);
  }
}

void CollectMainTokenIndexes(const TzdTokenIndexHubDescriptor& aHub,
                             std::vector<TzdMainIndexTokenIndexDescriptor*>& aList) {
  for (int32_t i = 0; i < aHub.GetTokenIndexCount(); ++i) {
    TzdBaseTokenIndexDescriptor* tokenIndex = aHub.tihdGetTokenIndex(i);
    Check(tokenIndex->GetNumber() == i);
    if (auto* main = dynamic_cast<TzdMainIndexTokenIndexDescriptor*>(tokenIndex)) aList.push_back(main);
    if (auto* nested = dynamic_cast<TzdTokenIndexHubDescriptor*>(tokenIndex)) CollectMainTokenIndexes(*nested, aList);
    if (auto* bitArray = dynamic_cast<TzdBitArrayTokenIndexDescriptor*>(tokenIndex)) {
      Check(bitArray->GetMaxTokenSize() >= kzdMinTokenSize && bitArray->GetMaxTokenSize() <= kzdMaxTokenSize);
      bitArray->GetIndexDescriptor();
      bitArray->GetReverseIndexDescriptor();
    }
  }
}

// A full-text body read below the table: it must write back to an equal
// descriptor, its numbers must follow an inserted field and index, and it
// must survive a check and its removal.
void ExerciseFulltext(TFuzzFulltextTable& aTable, TzdReader& aReader) {
  TzdFulltextDescriptor& fulltext = *aTable.Fulltext;
  fulltext.LoadFromReader(aReader);
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    fulltext.SaveToWriter(writer, kzdEngineVersion);
  }
  stream.SetPosition(0);
  {
    TzdItemPtr<TzdFulltextDescriptor> copy(zdCreate<TzdFulltextDescriptor>(&aTable.Dictionary, fulltext.GetName()));
    TzdReader reader(stream);
    copy->LoadFromReader(reader);
    Check(copy->IsEqual(&fulltext) && fulltext.IsEqual(copy.get()));
  }
  for (int32_t peer : {30000, 20000, 19999}) {
    try {
      TzdMemoryStream older;
      TzdWriter writer(older);
      fulltext.SaveToWriter(writer, peer);
    } catch (const EzdBaseException&) {
    }
  }
  std::vector<TzdIndexDescriptor*> locations;
  std::vector<TzdFieldTokenExtractorDescriptor*> extractors;
  std::vector<TzdFieldDescriptor*> fields;
  std::vector<TzdMainIndexTokenIndexDescriptor*> mainTokens;
  std::vector<int32_t> mainNumbers;
  for (int32_t i = 0; i < fulltext.GetFulltextIndexCount(); ++i) {
    TzdFulltextIndexDescriptor* index = fulltext.GetFulltextIndex(i);
    locations.push_back(index->GetLocationIndex());
    CollectExtractors(*index->GetTokenExtractorHub(), extractors);
    CollectMainTokenIndexes(*index->GetTokenIndexHub(), mainTokens);
  }
  for (auto* extractor : extractors) fields.push_back(extractor->GetField());
  for (auto* main : mainTokens) mainNumbers.push_back(main->GetMainIndexNumber());
  const int32_t indexCount = aTable.Dictionary.GetIndicesDescriptor()->GetIndexCount();
  aTable.Dictionary.GetFieldsDescriptor()->InsertFieldAt(0, u"Inserted", u"", zdtInt16, 0, 0, false);
  aTable.Dictionary.GetIndicesDescriptor()->InsertIndexAt(0, u"Inserted", 0, idAll, u"",
                                                          &TzdRefKeyDescriptor::ClassInfo());
  for (int32_t i = 0; i < fulltext.GetFulltextIndexCount(); ++i) {
    Check(fulltext.GetFulltextIndex(i)->GetLocationIndex() == locations[static_cast<size_t>(i)]);
  }
  for (size_t i = 0; i < extractors.size(); ++i) Check(extractors[i]->GetField() == fields[i]);
  for (size_t i = 0; i < mainTokens.size(); ++i) {
    // An insertion is told as an append, then as the move to its place: a
    // number past the end (a damaged definition's) moves with both, and
    // INT32_MAX stays where it is.
    const int32_t before = mainNumbers[i];
    int32_t after = before;
    if (before >= 0 && before < INT32_MAX) after = before < indexCount || before == INT32_MAX - 1 ? before + 1 : before + 2;
    Check(mainTokens[i]->GetMainIndexNumber() == after);
  }
  try {
    aTable.Dictionary.CheckValid(false);
  } catch (const EzdBaseException&) {
  }
  while (fulltext.GetFulltextIndexCount() > 0) fulltext.RemoveFulltextIndex(0);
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
    if ((selector & 0x0F) == 8) {
      WholeDictionary(stream);
      return 0;
    }
    TzdReader reader(stream);
    if ((selector & 0x0F) == 9) {
      TFuzzFulltextTable table;
      ExerciseFulltext(table, reader);
      return 0;
    }
    switch (selector % 8) {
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
      case 4: {
        TFuzzTable table;
        table.Indices().LoadFromReader(reader);
        ExerciseIndices(table);
        break;
      }
      case 5: {
        if (aSize < 2) break;
        TzdStaticMemoryStream body(static_cast<const void*>(aData + 2), static_cast<int64_t>(aSize - 2));
        TzdReader bodyReader(body);
        TFuzzTable table;
        ExerciseStorage(table, aData[1], bodyReader);
        break;
      }
      case 6: {
        TFuzzTable table;
        ExerciseValidations(table, (selector & 0x80) != 0, reader);
        break;
      }
      case 7: {
        TzdItemPtr<TzdIndexDescriptor> index(TzdIndexDescriptor::CreateStandaloneFromReader(reader));
        index->GetKeyDescriptor()->GetKeyLen();
        TzdMemoryStream again;
        {
          TzdWriter writer(again);
          index->SaveStandalone(writer, kzdEngineVersion);
        }
        again.SetPosition(0);
        TzdReader againReader(again);
        TzdItemPtr<TzdIndexDescriptor> copy(TzdIndexDescriptor::CreateStandaloneFromReader(againReader));
        Check(copy->IsEqual(index.get()) && copy->GetNumber() == index->GetNumber());
        break;
      }
      case 2: {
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
