/*
 * Builds, checks, copies and streams the root table of a definition together with its files, its
 * stream descriptor and its item-ID counter. btdClear sets the common starting state: the
 * constructor uses it with the default items, ReadFromStream and the destructor without them.
 * WriteToWriter lowers the version to suit the peer and writes either the sectioned form or,
 * through WriteLegacy, the older one. ReadFromReader takes the matching branch by the version it
 * reads, so the two sides must keep the same order of values. Assign copies a dictionary by
 * sending it through this same pair in memory. The setters here call CheckReadOnly before they
 * change a field.
 */
#include "engine/dictionary/zdsdDataDictionary_Dictionary.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <set>

#include "engine/base/zdllUtils.h"

namespace {

constexpr char16_t kStreamIdent[] = u"KavroDB";
// Peers below this version get format version 2 at most, which means the legacy form.
constexpr int32_t kPeerWithSections = 20000;
// Peers below this version get format version 3 at most, which has no byte-order flag.
constexpr int32_t kPeerWithByteOrder = 30900;
constexpr char16_t kHigherVersionRequired[] = u"Higher dictionary version required";

// File kinds of the legacy form.
constexpr int32_t kLegacyBaseFile = 0;
constexpr int32_t kLegacyOtherFile = 1;
constexpr int32_t kLegacyBlobFile = 2;

bool SameText(std::u16string_view a, std::u16string_view b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

bool SameItems(const TzdDictionaryItem* a, const TzdDictionaryItem* b) {
  // Two absent items count as equal; an absent and a present one do not.
  if (a == nullptr || b == nullptr) return a == b;
  return a->IsEqual(b);
}

void WriteSignature(TzdWriter& aWriter, TzdHeaderSignature aSignature) {
  // The low byte goes first whatever the byte order of the machine, so "ZD!2" stands in the stream
  // as those four characters in reading order.
  const uint8_t bytes[4] = {static_cast<uint8_t>(aSignature), static_cast<uint8_t>(aSignature >> 8),
                            static_cast<uint8_t>(aSignature >> 16), static_cast<uint8_t>(aSignature >> 24)};
  aWriter.Write(bytes, 4);
}

TzdHeaderSignature ReadSignature(TzdReader& aReader) {
  uint8_t bytes[4] = {};
  aReader.Read(bytes, 4);
  return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
         static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// The engine name of a legacy header value: the descriptor's or the default.
template <class T, class TGet>
std::u16string EngineOf(const T* aDescriptor, TGet aGet) {
  // A missing descriptor is written as the default engine name, because the legacy header has no
  // way to say that there is none.
  return aDescriptor != nullptr ? std::u16string((aDescriptor->*aGet)()) : std::u16string(kzdDefaultEngineName);
}

}  // namespace

// ---------------------------------------------------------------------------
// Life cycle

TzdDataDictionary::TzdDataDictionary() : TzdBaseTableDescriptor(nullptr) {
  // The order matters: btdClear(false) adds file 0 to the files descriptor and index 0 to the
  // table, so both sets of descriptors must exist before it runs.
  btdCreateDescriptors();
  ddFilesDescriptor.reset(zdCreate<TzdFilesDescriptor>(this));
  btdClear(false);
}

TzdDataDictionary::~TzdDataDictionary() {
  // Freeing the tree is no change of the definition. The tree goes while
  // the dictionary still answers its files and its descriptors, so that
  // every user leaves the lists it registered with.
  ddReadOnly = false;
  btdClear(true);
  btdFreeDescriptors();
  ddFilesDescriptor.reset();
}

void TzdDataDictionary::Raise(int32_t aCode) const { throw EzdDataDictionaryException(aCode); }
void TzdDataDictionary::Raise(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const {
  throw EzdDataDictionaryException(aCode, aFormat, aArgs);
}

void TzdDataDictionary::btdClear(bool aDestroying) {
  ddUseByteOrderForWideString = !zdDisable30900LocaleFixes();
  // Must come before the default items are added below, since AddStreamDescriptor calls
  // CheckReadOnly and would raise on a read-only dictionary.
  ddReadOnly = false;
  ddBaseName.clear();
  TzdBaseTableDescriptor::btdClear(aDestroying);
  DeactivateCache();
  if (ddFilesDescriptor) ddFilesDescriptor->Clear(false);
  ddVersion = kzdDataDictionaryVersion;
  ddStreamDescriptor.reset();
  ddHeaderSignature = kzdHeaderSignatureV2;
  ddEncryptionEngine.clear();
  // With aDestroying the dictionary is left without a stream descriptor and without the default
  // file and index. ReadFromStream relies on this, so that stored items are not added behind
  // default ones.
  if (aDestroying) return;
  AddStreamDescriptor(nullptr);
  AddRecordDescriptor(nullptr);
  // The first file added becomes file 0, the base file, which has no extension. ReadLegacy insists
  // on the same position for it.
  ddFilesDescriptor->AddFile(u"", zdbs4k, u"")->SetDesc(u"Data/DataDict File");
  // The second argument places this index in file 0, the one added just above.
  EnsureIndicesDescriptor()->AddIndex(u"Sequential Access Index", 0, idNone, u"Sequential Access Index",
                                      &TzdRefKeyDescriptor::ClassInfo(), nullptr);
}

void TzdDataDictionary::AssignOnlyFields(const TzdBaseTableDescriptor* aSource) {
  TzdBaseTableDescriptor::AssignOnlyFields(aSource);
  RemoveIndicesDescriptor();
}

// ---------------------------------------------------------------------------
// Properties

void TzdDataDictionary::SetVersion(int32_t aVersion) {
  // The read-only test precedes the range test, so a read-only dictionary answers 15500 even when
  // the version is out of range too.
  CheckReadOnly();
  if (aVersion < 1 || aVersion > kzdDataDictionaryLatestVersion) throw EzdDataDictionaryException(9986);
  ddVersion = aVersion;
}

void TzdDataDictionary::SetUseByteOrderForWideString(bool aValue) {
  CheckReadOnly();
  ddUseByteOrderForWideString = aValue;
}

void TzdDataDictionary::SetHeaderSignature(TzdHeaderSignature aValue) {
  CheckReadOnly();
  ddHeaderSignature = aValue;
}

void TzdDataDictionary::SetEncryptionEngine(const std::u16string& aValue) {
  CheckReadOnly();
  ddEncryptionEngine = aValue;
}

void TzdDataDictionary::CheckReadOnly() {
  // Methods that are about to change the definition call this first, so the change is noted here
  // and not in each of them. SetBaseName does not come through here, as the base name is no part
  // of the definition.
  NoteChange();
  if (ddReadOnly) throw EzdDataDictionaryException(15500);
}

void TzdDataDictionary::MakeReadOnly() {
  ddReadOnly = true;
  // Caching follows the read-only switch: it goes on here, while ForceOffReadOnly and btdClear
  // switch it off again together with the flag.
  ActivateCache();
}

void TzdDataDictionary::ForceOffReadOnly() {
  ddReadOnly = false;
  DeactivateCache();
}

TzdBaseStreamDescriptor* TzdDataDictionary::AddStreamDescriptor(const TzdSectionedItemClassInfo* aStreamClass) {
  CheckReadOnly();
  const auto& streamClass = aStreamClass != nullptr ? *aStreamClass : TzdBaseStreamDescriptor::ClassInfo();
  // Tested before the old descriptor is released, so a class of the wrong kind leaves the present
  // descriptor in place.
  if (!streamClass.InheritsFrom(&TzdBaseStreamDescriptor::ClassInfo())) zdRaiseInvalidCast();
  // The old descriptor is destroyed before its successor is created, so the two do not exist side
  // by side under this dictionary.
  ddStreamDescriptor.reset();
  ddStreamDescriptor.reset(zdCreateSectioned<TzdBaseStreamDescriptor>(streamClass, this, "Stream"));
  return ddStreamDescriptor.get();
}

void TzdDataDictionary::RemoveStreamDescriptor() {
  CheckReadOnly();
  ddStreamDescriptor.reset();
}

int32_t TzdDataDictionary::GetFileFromExt(std::u16string_view aFileExt) const {
  return ddFilesDescriptor ? ddFilesDescriptor->GetFileFromExt(aFileExt) : -1;
}

uint32_t TzdDataDictionary::UsableBlockSize(TzdBlockSize aBlockSize) const { return zdBlockSizeBytes(aBlockSize); }

bool TzdDataDictionary::NeedsPack() const { return ddVersion < 2; }

// True means that the type is answered here, not that a descriptor exists: after
// RemoveStreamDescriptor the stream branch returns true with a null aDescriptor. Callers must test
// the pointer as well.
bool TzdDataDictionary::FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                                    TzdDictionaryItem* aFrom) {
  if (aType.InheritsFrom(&TzdFilesDescriptor::ClassInfo())) {
    aDescriptor = ddFilesDescriptor.get();
    return true;
  }
  if (aType.InheritsFrom(&TzdBaseStreamDescriptor::ClassInfo())) {
    aDescriptor = ddStreamDescriptor.get();
    return true;
  }
  return TzdBaseTableDescriptor::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
}

// ---------------------------------------------------------------------------
// Validity, equality, copies

void TzdDataDictionary::CheckValid(bool aForBuild) {
  // The steps are chained, so one call can climb several versions. Without the locale switch
  // version 1 becomes 2, then 3, then 4; with it, version 1 stops at 3 and version 4 returns to 3.
  // Without aForBuild nothing is converted here.
  if (aForBuild) {
    if (ddVersion == 1) {
      // CheckReadOnly is called inside each branch, only when something really changes. A
      // read-only dictionary that is already at the wanted version and signature therefore passes
      // a build check without 15500.
      CheckReadOnly();
      ddVersion = 2;
      // Version 1 keeps the NULL bitmap unaligned, so the aligned record length has to be worked
      // out again once the version is 2.
      GetFieldsDescriptor()->UpdateLogRecLenAlign();
    }
    if (ddVersion == 2) {
      CheckReadOnly();
      ddVersion = 3;
    }
    // The two directions exclude each other through the else; as separate tests, a version just
    // lowered from 4 to 3 would be raised again. The byte-order flag changes along with the
    // version.
    if (zdDisable30900LocaleFixes()) {
      if (ddVersion == 4) {
        CheckReadOnly();
        ddVersion = 3;
        ddUseByteOrderForWideString = false;
      }
    } else if (ddVersion == 3) {
      CheckReadOnly();
      ddVersion = 4;
      ddUseByteOrderForWideString = true;
    }
    if (ddHeaderSignature == kzdHeaderSignatureV1) {
      CheckReadOnly();
      ddHeaderSignature = kzdHeaderSignatureV2;
    }
  }
  if (!ddStreamDescriptor) Raise(10004, u"A stream descriptor is required", {});
  ddStreamDescriptor->CheckValid(aForBuild);
  ddFilesDescriptor->CheckValid(aForBuild);
  TzdBaseTableDescriptor::CheckValid(aForBuild);
}

bool TzdDataDictionary::IsEqual(const TzdDictionaryItem* aItem) const {
  if (!TzdBaseTableDescriptor::IsEqual(aItem)) return false;
  // A plain table can pass the table test above and still be unequal, because it is no dictionary.
  const auto* other = dynamic_cast<const TzdDataDictionary*>(aItem);
  return other != nullptr && SameText(ddEncryptionEngine, other->ddEncryptionEngine) &&
         SameItems(ddStreamDescriptor.get(), other->ddStreamDescriptor.get()) &&
         SameItems(ddFilesDescriptor.get(), other->ddFilesDescriptor.get());
}

void TzdDataDictionary::Assign(const TzdPersistent* aSource) {
  CheckReadOnly();
  const auto* source = dynamic_cast<const TzdDataDictionary*>(aSource);
  // Only another dictionary has the stream form; other sources are left to the inherited copy.
  if (source == nullptr) {
    TzdBaseTableDescriptor::Assign(aSource);
    return;
  }
  if (source == this) return;
  TzdMemoryStream stream;
  // Written before this dictionary is touched, so a refusal leaves the target as it was. A source
  // at version 1 or 2 goes through the legacy form even here, and CheckLegacyWritable can then
  // raise 15498, for example for a table with a locale.
  source->WriteToStream(stream, kzdEngineVersion);
  // Writing left the position at the end; reading has to start at 0. The base name is not in the
  // stream, so it is handed over separately.
  stream.SetPosition(0);
  ReadFromStream(stream, source->ddBaseName);
}

// ---------------------------------------------------------------------------
// The dictionary stream

void TzdDataDictionary::WriteToStream(TzdStream& aStream, int32_t aClientVersion) const {
  // The whole form first, so that a refusal leaves the stream untouched.
  TzdMemoryStream buffer;
  {
    TzdWriter writer(buffer);
    WriteToWriter(writer, aClientVersion);
    // The writer may still hold bytes of its own, so it is flushed before the memory is taken from
    // the buffer.
    writer.FlushBuffer();
  }
  aStream.WriteBuffer(buffer.GetMemory(), buffer.GetSize());
}

void TzdDataDictionary::WriteToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  int32_t version = ddVersion;
  // The version is only ever lowered. A version 4 dictionary goes to a peer of 25000 as 3 and to a
  // peer of 19000 as 2; a version 1 dictionary stays at 1 for both.
  if (aClientVersion < kPeerWithSections) version = std::min(version, 2);
  if (aClientVersion < kPeerWithByteOrder) version = std::min(version, 3);
  // Written apart and handed on whole: a refusal anywhere in the bodies
  // leaves aWriter as it was.
  TzdMemoryStream buffer;
  {
    TzdWriter writer(buffer);
    writer.WriteIdent(kStreamIdent);
    writer.WriteInteger(version);
    WriteSignature(writer, ddHeaderSignature);
    writer.WriteString(ddEncryptionEngine);
    if (version >= 3) {
      // A version 3 stream has no such flag, and ReadFromReader then leaves it at false.
      if (version >= 4) writer.WriteBoolean(ddUseByteOrderForWideString);
      writer.WriteIdent(u"StreamDescriptor");
      // Presence flag, class name, body: the reader needs the class name to create the right
      // object before it can load the body.
      writer.WriteBoolean(ddStreamDescriptor != nullptr);
      if (ddStreamDescriptor) {
        writer.WriteString(ddStreamDescriptor->ClassName());
        ddStreamDescriptor->SaveToWriter(writer, aClientVersion);
      }
      writer.WriteIdent(u"FilesDescriptor");
      // A files descriptor is always present, so the flag is constant; the reader refuses a stream
      // where it is false.
      writer.WriteBoolean(true);
      writer.WriteString(ddFilesDescriptor->ClassName());
      ddFilesDescriptor->SaveToWriter(writer, aClientVersion);
      TzdBaseTableDescriptor::SaveToWriter(writer, aClientVersion);
      // The counter follows all the items, so that the reader can check their IDs against it with
      // the whole tree in place.
      writer.WriteIdent(u"CurrentID");
      writer.WriteInteger(ddCurrentID);
    } else {
      WriteLegacy(writer, version, aClientVersion);
    }
    // The closing ident shows the reader that it consumed exactly what was written; a body read
    // too short or too long fails here.
    writer.WriteIdent(kStreamIdent);
    writer.FlushBuffer();
  }
  aWriter.Write(buffer.GetMemory(), static_cast<int32_t>(buffer.GetSize()));
}

void TzdDataDictionary::CheckLegacyWritable() const {
  // The legacy form has no place for the table's locale, nested tables or
  // table-level rules: a peer that got the definition without them could
  // write it back and lose them.
  if (GetLocaleDescriptor() != nullptr || GetTablesDescriptor()->GetTableCount() > 0 ||
      GetFieldsDescriptor()->GetValidations() != nullptr) {
    Raise(15498, kHigherVersionRequired, {});
  }
  const TzdFieldsDescriptor* fields = GetFieldsDescriptor();
  // These field types are refused as well. The test depends on the form and not on the peer, so it
  // also stops a dictionary whose own version is 1 or 2.
  for (int32_t i = 0; i < fields->GetFieldCount(); ++i) {
    const TzdFieldType type = fields->GetFieldDescriptor(i)->GetFieldType();
    if (type == zdtGuid || type == zdtBCD || type == zdtFmtBCD) Raise(15498, kHigherVersionRequired, {});
  }
}

void TzdDataDictionary::WriteLegacy(TzdWriter& aWriter, int32_t aVersion, int32_t aClientVersion) const {
  CheckLegacyWritable();
  // ReadLegacy creates a stream, an auto-increment and an indices descriptor from these three
  // names, in this order. A table without an auto-increment descriptor therefore comes back with
  // one that has the default engine.
  aWriter.WriteString(EngineOf(ddStreamDescriptor.get(), &TzdBaseStreamDescriptor::GetStreamEngine));
  aWriter.WriteString(EngineOf(GetAutoIncDescriptor(), &TzdBaseAutoIncDescriptor::GetAutoIncEngine));
  aWriter.WriteString(EngineOf(GetIndicesDescriptor(), &TzdMainIndicesDescriptor::GetIndicesEngine));

  auto section = [&](const char16_t* aIdent, const TzdDictionaryItem* aItem) {
    aWriter.WriteIdent(aIdent);
    // For false nothing more follows, and the reader puts a default descriptor in place of the
    // missing one.
    aWriter.WriteBoolean(aItem != nullptr);
    if (aItem != nullptr) {
      aWriter.WriteString(aItem->ClassName());
      aItem->SaveToWriter(aWriter, aClientVersion);
    }
  };
  section(u"RecordDescriptor", GetRecordDescriptor());
  section(u"BlobDescriptor", GetBlobDescriptor());

  aWriter.WriteIdent(u"FileDescriptor");
  aWriter.WriteInteger(ddFilesDescriptor->GetFileCount());
  // Without a BLOB descriptor the value -1 matches no file number, so no file is marked as the
  // BLOB file.
  const int32_t blobFile = GetBlobDescriptor() != nullptr ? GetBlobDescriptor()->GetFileNumber() : -1;
  for (int32_t i = 0; i < ddFilesDescriptor->GetFileCount(); ++i) {
    const TzdFileDescriptor* file = ddFilesDescriptor->GetFileDescriptor(i);
    aWriter.WriteString(file->ClassName());
    aWriter.WriteString(file->GetExtension());
    // With three files and BLOBs in file 2 the kinds are 0, 1, 2. The test for file 0 comes first,
    // so when BLOBs live in the base file no file gets the BLOB kind.
    aWriter.WriteInteger(i == 0 ? kLegacyBaseFile : i == blobFile ? kLegacyBlobFile : kLegacyOtherFile);
    file->SaveToWriter(aWriter, aClientVersion);
  }

  const TzdFieldsDescriptor* fields = GetFieldsDescriptor();
  aWriter.WriteIdent(u"FieldDescriptor");
  aWriter.WriteInteger(fields->GetFieldCount());
  for (int32_t i = 0; i < fields->GetFieldCount(); ++i) {
    const TzdFieldDescriptor* field = fields->GetFieldDescriptor(i);
    aWriter.WriteString(field->ClassName());
    aWriter.WriteString(field->GetName());
    aWriter.WriteString(field->GetDesc());
    // The type travels as its enum name, not as a number; the reader raises 15498 for a name it
    // does not know.
    aWriter.WriteString(zdFieldTypeNames(field->GetFieldType()).EnumName);
    aWriter.WriteInteger(field->GetUnits());
    aWriter.WriteInteger(field->GetDecPl());
    aWriter.WriteBoolean(field->GetRequired());
    field->SaveToWriter(aWriter, aClientVersion);
  }

  aWriter.WriteIdent(u"IndexDescriptor");
  if (const TzdMainIndicesDescriptor* indices = GetIndicesDescriptor()) {
    // Both branches write a count first and a default index last, so the reader can go the same
    // way for either. A count of 0 with -1 stands for no indexes.
    aWriter.WriteInteger(indices->GetIndexCount());
    for (int32_t i = 0; i < indices->GetIndexCount(); ++i) {
      const TzdIndexDescriptor* index = indices->GetIndexDescriptor(i);
      aWriter.WriteString(index->ClassName());
      aWriter.WriteString(index->GetKeyDescriptor()->ClassName());
      aWriter.WriteString(index->GetName());
      aWriter.WriteInteger(index->GetFileNumber());
      index->SaveToWriter(aWriter, aClientVersion);
    }
    aWriter.WriteInteger(indices->GetDefaultIndex());
  } else {
    aWriter.WriteInteger(0);
    aWriter.WriteInteger(-1);
  }

  aWriter.WriteInteger(fields->GetLogRecLen());
  // Version 1 has only one record length, because its records are not aligned; the reader uses
  // that one for both values.
  if (aVersion > 1) aWriter.WriteInteger(fields->GetLogicalRecordLength());

  const TzdCustomDescsDescriptor* customs = GetCustomDescsDescriptor();
  aWriter.WriteIdent(u"CustomDescriptor");
  aWriter.WriteInteger(customs->GetCustomCount());
  for (int32_t i = 0; i < customs->GetCustomCount(); ++i) {
    const TzdBaseCustomDescriptor* custom = customs->GetCustomDescriptor(i);
    // Class and name stand before the body because AppendStored needs both to create the item.
    aWriter.WriteString(custom->ClassName());
    aWriter.WriteString(custom->GetName());
    custom->SaveToWriter(aWriter, aClientVersion);
  }
}

void TzdDataDictionary::ReadFromStream(TzdStream& aStream, const std::u16string& aBaseName) {
  // Outside the try block, so that a read-only dictionary is refused with its content intact and
  // not reset by the handler below.
  CheckReadOnly();
  // The counter a failed stream brought goes with it: the new default
  // items count on from where this dictionary stood.
  const int32_t counter = ddCurrentID;
  try {
    // Also empties the base name, which is why that is set only afterwards.
    btdClear(true);
    ddBaseName = aBaseName;
    TzdReader reader(aStream);
    ReadFromReader(reader);
    // A stream can be well formed and still describe an invalid dictionary, for example one
    // without a stream descriptor (10004). Such a failure is handled like a read error.
    CheckValid(false);
  } catch (...) {
    ddCurrentID = counter;
    btdClear(false);
    throw;
  }
}

int32_t TzdDataDictionary::NextItemID() {
  // Tested before the increment, which would overflow at the largest value. The counter starts at
  // 0, so the first ID is 1.
  if (ddCurrentID == std::numeric_limits<int32_t>::max()) {
    Raise(9985, u"The dictionary has no item IDs left", {});
  }
  return ++ddCurrentID;
}

void TzdDataDictionary::CheckItemIDs() const {
  // Descriptor IDs become the owner IDs of the engines' blocks: each is
  // given once, by the counter.
  if (ddCurrentID < 0) Raise(15498, u"Item counter below 0: %d", {ddCurrentID});
  // One set serves the whole tree, so an ID used in two different branches is found as well.
  std::set<int32_t> seen;
  // Held in a std::function so that the lambda can call itself for the children of each child.
  std::function<void(const TzdDictionaryItem*)> visit = [&](const TzdDictionaryItem* aItem) {
    for (int32_t i = 0; i < aItem->GetChildCount(); ++i) {
      const TzdDictionaryItem* child = aItem->GetChild(i);
      const int32_t id = child->GetID();
      // With a counter of 12 an item with ID 13 is refused: NextItemID would hand out 13 next and
      // give it a second time.
      if (id < 1 || id > ddCurrentID) {
        Raise(15498, u"Item ID %d of a %s is outside 1 .. %d", {id, child->ClassName(), ddCurrentID});
      }
      if (!seen.insert(id).second) Raise(15498, u"Item ID %d is given twice", {id});
      visit(child);
    }
  };
  // The visit starts with the children, so the dictionary's own ID is not tested.
  visit(this);
}

void TzdDataDictionary::ReadFromReader(TzdReader& aReader) {
  // This neither clears the old definition nor repairs anything after a failure; ReadFromStream
  // does both around it.
  CheckReadOnly();
  if (aReader.ReadIdent() != kStreamIdent) Raise(15498);
  const int32_t version = aReader.ReadInteger();
  if (version < 1 || version > kzdDataDictionaryLatestVersion) Raise(15498);
  // Set before the body is read, because ReadLegacy uses it to decide how many record lengths
  // follow.
  ddVersion = version;
  ddHeaderSignature = ReadSignature(aReader);
  ddEncryptionEngine = aReader.ReadString();
  // The stream may say that there is no stream descriptor; one left from before must not survive
  // that.
  RemoveStreamDescriptor();
  ddUseByteOrderForWideString = false;
  if (version >= 3) {
    if (version == 4) ddUseByteOrderForWideString = aReader.ReadBoolean();
    if (aReader.ReadIdent() != u"StreamDescriptor") Raise(15498);
    if (aReader.ReadBoolean()) {
      const auto& streamClass = FindClassOrFail<TzdSectionedItemClassInfo, EzdDataDictionaryException>(
          TzdBaseStreamDescriptor::ClassInfo(), aReader.ReadString(), u"StreamDescriptor");
      AddStreamDescriptor(&streamClass)->LoadFromReader(aReader);
    }
    if (aReader.ReadIdent() != u"FilesDescriptor" || !aReader.ReadBoolean()) Raise(15498);
    const auto& filesClass = FindClassOrFail<TzdRegisterableDescriptorClassInfo, EzdDataDictionaryException>(
        TzdFilesDescriptor::ClassInfo(), aReader.ReadString(), u"FilesDescriptor");
    // The files descriptor is loaded in place, not replaced, so the stored class must be exactly
    // the present one; even a descendant is refused.
    if (&filesClass != &ddFilesDescriptor->GetClassInfo()) Raise(15498);
    ddFilesDescriptor->LoadFromReader(aReader);
    TzdBaseTableDescriptor::LoadFromReader(aReader);
    if (aReader.ReadIdent() != u"CurrentID") Raise(15498);
    // Replaces whatever the counter stood at while the items were being created. The legacy form
    // stores no counter, so the check of the IDs belongs to this branch alone.
    ddCurrentID = aReader.ReadInteger();
    CheckItemIDs();
  } else {
    ReadLegacy(aReader);
  }
  if (aReader.ReadIdent() != kStreamIdent) Raise(15498);
}

void TzdDataDictionary::ReadLegacy(TzdReader& aReader) {
  AddStreamDescriptor(nullptr)->SetStreamEngine(aReader.ReadString());
  AddAutoIncDescriptor(nullptr)->SetAutoIncEngine(aReader.ReadString());
  // Created even before it is known whether any index follows, since the engine name has to be
  // kept; it is removed below when the count is 0.
  AddIndicesDescriptor(nullptr)->SetIndicesEngine(aReader.ReadString());

  // Record and BLOB storage: the stored class, or the default one.
  if (aReader.ReadIdent() != u"RecordDescriptor") Raise(15498);
  if (aReader.ReadBoolean()) {
    const auto& recordClass = FindClassOrFail<TzdSectionedItemClassInfo, EzdDataDictionaryException>(
        TzdBaseRecordDescriptor::ClassInfo(), aReader.ReadString(), u"RecordDescriptor");
    AddRecordDescriptor(&recordClass)->LoadFromReader(aReader);
  } else {
    AddRecordDescriptor(nullptr);
  }
  if (aReader.ReadIdent() != u"BlobDescriptor") Raise(15498);
  if (aReader.ReadBoolean()) {
    const auto& blobClass = FindClassOrFail<TzdSectionedItemClassInfo, EzdDataDictionaryException>(
        TzdBaseBlobDescriptor::ClassInfo(), aReader.ReadString(), u"BlobDescriptor");
    AddBlobDescriptor(&blobClass)->LoadFromReader(aReader);
  } else {
    // A BLOB descriptor exists after this in both cases, and the file loop below depends on it
    // when it meets a BLOB file.
    AddBlobDescriptor(&TzdHeapBlobDescriptor::ClassInfo());
  }

  if (aReader.ReadIdent() != u"FileDescriptor") Raise(15498);
  const int32_t fileCount = aReader.ReadInteger();
  // The count comes from the stream, so it is checked before it controls a loop; the other stored
  // counts are treated alike.
  zdCheckStoredCount<EzdDataDictionaryException>(fileCount, aReader);
  for (int32_t i = 0; i < fileCount; ++i) {
    const auto& fileClass = FindClassOrFail<TzdFileDescriptorClassInfo, EzdDataDictionaryException>(
        TzdFileDescriptor::ClassInfo(), aReader.ReadString(), u"FileDescriptor");
    std::u16string extension = aReader.ReadString();
    const int32_t kind = aReader.ReadInteger();
    // The base file comes first and only there; it has no extension.
    if ((kind == kLegacyBaseFile) != (i == 0)) Raise(15498);
    if (kind == kLegacyBaseFile) extension.clear();
    if (kind != kLegacyBaseFile && kind != kLegacyOtherFile && kind != kLegacyBlobFile) Raise(15498);
    TzdFileDescriptor* file = ddFilesDescriptor->AddFile(extension, zdbs4k, u"", &fileClass);
    if (kind == kLegacyBlobFile) {
      // The BLOB descriptor may already carry a file number from its own body. A 0 is replaced by
      // this file's number and an equal number is accepted; a stored 2 with file 1 marked raises
      // 10004.
      const int32_t blobFile = GetBlobDescriptor()->GetFileNumber();
      if (blobFile != 0 && blobFile != i) Raise(10004, u"A BLOB file has already been defined", {});
      GetBlobDescriptor()->SetFileNumber(i);
    }
    file->LoadFromReader(aReader);
  }

  TzdFieldsDescriptor* fields = GetFieldsDescriptor();
  if (aReader.ReadIdent() != u"FieldDescriptor") Raise(15498);
  const int32_t fieldCount = aReader.ReadInteger();
  zdCheckStoredCount<EzdDataDictionaryException>(fieldCount, aReader);
  for (int32_t i = 0; i < fieldCount; ++i) {
    const auto& fieldClass = FindClassOrFail<TzdFieldDescriptorClassInfo, EzdDataDictionaryException>(
        TzdFieldDescriptor::ClassInfo(), aReader.ReadString(), u"FieldDescriptor");
    // The values are read into locals one by one because C++ does not fix the order in which call
    // arguments are evaluated; reads placed inside the AddField call could take the stream's
    // values in the wrong order.
    const std::u16string name = aReader.ReadString();
    const std::u16string desc = aReader.ReadString();
    TzdFieldType type = zdtBoolean;
    if (!zdFieldTypeFromEnumName(aReader.ReadString(), type)) Raise(15498);
    const int32_t units = aReader.ReadInteger();
    const int32_t decPl = aReader.ReadInteger();
    const bool required = aReader.ReadBoolean();
    fields->AddField(name, desc, type, units, decPl, required, &fieldClass)->LoadFromReader(aReader);
  }

  TzdMainIndicesDescriptor* indices = GetIndicesDescriptor();
  if (aReader.ReadIdent() != u"IndexDescriptor") Raise(15498);
  const int32_t indexCount = aReader.ReadInteger();
  zdCheckStoredCount<EzdDataDictionaryException>(indexCount, aReader);
  if (indexCount > kzdMaxIndexCount) Raise(15498);
  for (int32_t i = 0; i < indexCount; ++i) {
    const auto& indexClass = FindClassOrFail<TzdIndexDescriptorClassInfo, EzdDataDictionaryException>(
        TzdIndexDescriptor::ClassInfo(), aReader.ReadString(), u"IndexDescriptor");
    // The key class is stored ahead of the name because AddIndex takes it when it creates the
    // index.
    const auto& keyClass = FindClassOrFail<TzdDictionaryItemClassInfo, EzdDataDictionaryException>(
        TzdBaseKeyDescriptor::ClassInfo(), aReader.ReadString(), u"KeyDescriptor");
    const std::u16string name = aReader.ReadString();
    const int32_t fileNumber = aReader.ReadInteger();
    indices->AddIndex(name, fileNumber, idNone, u"", &keyClass, &indexClass)->LoadFromReader(aReader);
  }
  // Read even when there are no indexes, because the writer puts a value here in that case too;
  // skipping it would shift everything that follows.
  const int32_t defaultIndex = aReader.ReadInteger();
  if (indexCount == 0) {
    RemoveIndicesDescriptor();
  } else {
    indices->SetDefaultIndex(defaultIndex);
  }

  const int32_t logRecLen = aReader.ReadInteger();
  // A version 1 stream with a record length of 57 gives 57 for both values; from version 2 on the
  // second length is read on its own.
  const int32_t logRecLenAlign = ddVersion == 1 ? logRecLen : aReader.ReadInteger();
  fields->LoadLegacyLayout(logRecLen, logRecLenAlign);

  if (aReader.ReadIdent() != u"CustomDescriptor") Raise(15498);
  const int32_t customCount = aReader.ReadInteger();
  zdCheckStoredCount<EzdDataDictionaryException>(customCount, aReader);
  for (int32_t i = 0; i < customCount; ++i) {
    const auto& customClass = FindClassOrFail<TzdNamedItemClassInfo, EzdDataDictionaryException>(
        TzdBaseCustomDescriptor::ClassInfo(), aReader.ReadString(), u"CustomDescriptor");
    GetCustomDescsDescriptor()->AppendStored(customClass, aReader.ReadString())->LoadFromReader(aReader);
  }
}
