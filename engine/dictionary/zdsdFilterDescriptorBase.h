// The base of the descriptors of record filters. A filter descriptor travels
// as a self-describing byte stream: a length byte n, the class name in n
// 8-bit characters, then the descriptor's own content. The reader finds the
// class by that name in the filter family's registry and lets it read the
// rest; a key descriptor can carry such a filter.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUnits.h"

ZD_DECLARE_EXCEPTION(EzdBaseFilterDescriptorException, EzdBaseRegisterableDescriptorException);

class TzdBaseFilterDescriptor;

// The class-level operations of the filter family: the stream constructor.
class TzdFilterDescriptorClassInfo : public TzdRegisterableDescriptorClassInfo {
 public:
  using TzdRegisterableDescriptorClassInfo::TzdRegisterableDescriptorClassInfo;
  // A new descriptor that reads its own content from the stream (the class
  // name is already read). A class without a stream constructor raises
  // 12289 "%s can not be created from a stream".
  virtual TzdBaseFilterDescriptor* Create(TzdStream& aStream) const = 0;
};

template <class T>
class TzdFilterDescriptorClassInfoT : public TzdRegisterableDescriptorClassInfoT<T, TzdFilterDescriptorClassInfo> {
 public:
  TzdBaseFilterDescriptor* Create(TzdStream& aStream) const override {
    if constexpr (std::is_constructible_v<T, TzdStream&> && !std::is_abstract_v<T>) {
      return zdCreate<T>(aStream);
    } else {
      throw typename T::TExceptionClass(12289, u"%s can not be created from a stream", {T::StaticClassName()});
    }
  }
};

class TzdBaseFilterDescriptor : public TzdBaseRegisterableDescriptor {
 public:
  template <class T>
  using TClassInfoOf = TzdFilterDescriptorClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseFilterDescriptor, TzdBaseRegisterableDescriptor)
  using TExceptionClass = EzdBaseFilterDescriptorException;

  TzdBaseFilterDescriptor() = default;

  // The filter family's registry variable.
  static TzdStringList** GetList();

  // 0 and the new filter, or an error code (its text the thread's pending
  // message) and nil: 9986 when the class name cannot be read, 12289 "Filter
  // descriptor not supported: %s" when no class of that name (nor of that
  // name followed by "Descriptor") is registered, or the code of the failure
  // of the class's stream constructor.
  static uint32_t CreateFromStream(TzdStream& aStream, TzdBaseFilterDescriptor*& aFilter);

  // Writes the length byte, the class name and the content for a peer of
  // aVersion and answers 0; the base answers 12289 "WriteToStream is not
  // supported by %s".
  virtual uint32_t WriteToStream(TzdStream& aStream, int32_t aVersion);

 protected:
  // The length byte and the class name in 8-bit characters: what every
  // WriteToStream writes first.
  void WriteClassName(TzdStream& aStream) const;
};

// Start-up and shut-down of the unit: shut-down frees the filter family's
// registry when a class left it registered.
void zdsdFilterDescriptorBaseShutdown();
extern const TzdUnit zdsdFilterDescriptorBaseUnit;
