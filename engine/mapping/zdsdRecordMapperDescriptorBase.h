// The base of the record mapper descriptors: the field mappings of one table
// level. It holds nothing itself and is not registered, so that a stream
// naming it cannot be read back (15499), although such a descriptor can be
// written. Descendants register in the record level's registry and are
// re-created from the class name a stream carries.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/mapping/zdsdFieldMapperDescriptor.h"

ZD_DECLARE_EXCEPTION(EzdBaseRecordMapperDescriptorException, EzdBaseRegisterableDescriptorException);

class TzdBaseRecordMapperDescriptor;
using TzdBaseRecordMapperDescriptorPtr = std::unique_ptr<TzdBaseRecordMapperDescriptor, TzdFreeDeleter>;
using TzdRecordMapperDescriptorClassInfo = TzdMapperDescriptorClassInfo<TzdBaseRecordMapperDescriptor>;

class TzdBaseRecordMapperDescriptor : public TzdBaseRegisterableDescriptor {
 public:
  template <class T>
  using TClassInfoOf = TzdMapperDescriptorClassInfoT<T, TzdBaseRecordMapperDescriptor>;
  ZD_DECLARE_CLASS(TzdBaseRecordMapperDescriptor, TzdBaseRegisterableDescriptor)
  using TExceptionClass = EzdBaseRecordMapperDescriptorException;
  // The record level's registry.
  static TzdStringList** GetList();

  TzdBaseRecordMapperDescriptor() = default;

  // The class name (Ident), then the body.
  void WriteToWriter(TzdWriter& aWriter, int32_t aClientVersion) const;
  // A descriptor of the registered class the stream names, with its body.
  static TzdBaseRecordMapperDescriptorPtr CreateFromReader(TzdReader& aReader);
  // A copy of the same class made through the stream.
  TzdBaseRecordMapperDescriptorPtr Duplicate() const;

  // Version 1.
  virtual void WriteData(TzdWriter& aWriter, int32_t aClientVersion) const;
  virtual void ReadData(TzdReader& aReader);
};

// A copy of aSource: its body written with the engine's version, read into
// a new instance of its class made by the class's parameterless virtual
// constructor. A failure frees the copy and passes on.
template <class TBase>
std::unique_ptr<TBase, TzdFreeDeleter> zdDuplicateMapperDescriptor(const TBase& aSource) {
  TzdMemoryStream stream;
  {
    TzdWriter writer(stream);
    aSource.WriteData(writer, kzdEngineVersion);
    writer.FlushBuffer();
  }
  const auto& copyClass = dynamic_cast<const TzdMapperDescriptorClassInfo<TBase>&>(aSource.GetClassInfo());
  std::unique_ptr<TBase, TzdFreeDeleter> copy(copyClass.CreateDescriptor());
  stream.SetPosition(0);
  TzdReader reader(stream);
  copy->ReadData(reader);
  return copy;
}
