/*
 * Stores a record mapper descriptor as class name plus body and rebuilds it from the registry that
 * GetList exposes. WriteData and ReadData are virtual and handle the body alone, with the name
 * outside them.
 */
#include "engine/mapping/zdsdRecordMapperDescriptorBase.h"

namespace {
TzdStringList* gRecordMapperDescriptors = nullptr;
}  // namespace

TzdStringList** TzdBaseRecordMapperDescriptor::GetList() { return &gRecordMapperDescriptors; }

void TzdBaseRecordMapperDescriptor::WriteToWriter(TzdWriter& aWriter, int32_t aClientVersion) const {
  aWriter.WriteIdent(ClassName());
  WriteData(aWriter, aClientVersion);
}

TzdBaseRecordMapperDescriptorPtr TzdBaseRecordMapperDescriptor::CreateFromReader(TzdReader& aReader) {
  return zdReadMapperDescriptor<TzdBaseRecordMapperDescriptor, EzdBaseRecordMapperDescriptorException>(
      aReader, u"RecordMapperDescriptor");
}

TzdBaseRecordMapperDescriptorPtr TzdBaseRecordMapperDescriptor::Duplicate() const {
  // The copy's class comes from the object itself and no name is written, so this class need not
  // be registered to be duplicated.
  return zdDuplicateMapperDescriptor<TzdBaseRecordMapperDescriptor>(*this);
}

void TzdBaseRecordMapperDescriptor::WriteData(TzdWriter& aWriter, int32_t /*aClientVersion*/) const {
  aWriter.WriteInteger(int32_t{1});
}

void TzdBaseRecordMapperDescriptor::ReadData(TzdReader& aReader) {
  zdReadMapperBodyVersion<EzdBaseRecordMapperDescriptorException>(aReader);
}
