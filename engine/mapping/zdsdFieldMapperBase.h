// The field converter contract and the registry of converter classes.
//
// A converter turns the stored bytes of one field (the source) into the
// stored bytes of another (the target). It reads only the source field's
// bytes and writes only the target field's bytes: NULL flags and other
// fields are its caller's. A converter is a TzdMappingMethod, a routine
// bound to a mapper object that holds what the routine needs of the target
// (length, code pages, number format ...), or to no object. Every choice is
// made when the converter is made, so that a call per record does only the
// conversion.
//
// The registry has one cell per (source type, target type) pair, each a list
// of converter classes in registration order. CreateMapper offers the pair
// to the classes of its cell from the last registered to the first; the
// first class that assigns a routine serves it, so a later registration
// overrides an earlier one and a class that declines leaves the pair to the
// classes before it. The registry is filled by the converter units at
// start-up and only read afterwards, without locks.
//
// Routine results: 0 converted; 1 (kzdMappingNoValue) the value maps to no
// value, and the caller stores the target's default or NULL; 10002
// "Invalid field transformation." the value does not fit (the target bytes
// are then unspecified); any other code is passed on from a BLOB operation.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdDataDictionary_Fields.h"
#include "engine/mapping/zdsdFieldMapperDescriptor.h"

class TzdStream;

// The BLOBs of a table as the BLOB converters reach them: they read the
// source table's BLOBs and write the target table's through these calls,
// and every other converter passes the cursors on untouched. The server's
// cursors implement it (with their own signatures, so that one definition
// serves both), which keeps this layer below the server. Each call answers
// 0 or an engine error code, in the transaction the caller holds. BLOB
// numbers are the storage layer's TzdBlobNumber.
class IzdMappingBlobCursor {
 public:
  virtual uint32_t sbcBlobGetLength(int32_t aFieldNo, int64_t aBlobNr, uint32_t& aLength, bool aReadOrg) = 0;
  // Appends up to aLen bytes from aOffset to aStream.
  virtual uint32_t sbcBlobRead(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                               TzdStream& aStream, bool aReadOrg) = 0;
  virtual uint32_t sbcBlobCreate(int32_t aFieldNo, int64_t& aBlobNr) = 0;
  virtual uint32_t sbcBlobWrite(int32_t aFieldNo, int64_t aBlobNr, uint32_t aOffset, uint32_t aLen,
                                const void* aBlob) = 0;
  virtual uint32_t sbcBlobDelete(int32_t aFieldNo, int64_t aBlobNr) = 0;

 protected:
  ~IzdMappingBlobCursor() = default;
};

ZD_DECLARE_EXCEPTION(EzdBaseFieldMapperException, EzdBaseException);

inline constexpr uint32_t kzdMappingConverted = 0;
inline constexpr uint32_t kzdMappingNoValue = 1;
inline constexpr uint32_t kzdMappingInvalid = 10002;

class TzdBaseFieldMapper;
using TzdFieldMapperPtr = std::unique_ptr<TzdBaseFieldMapper, TzdFreeDeleter>;

// A converter routine: the bound mapper object (nil for routines that need
// none), the source field's bytes, the target field's bytes; answers a
// result code.
using TzdMappingRoutine = uint32_t (*)(const TzdBaseFieldMapper* aMapper, const void* aSource, void* aTarget);

struct TzdMappingMethod {
  TzdMappingRoutine Code = nullptr;
  const TzdBaseFieldMapper* Data = nullptr;

  // Unassigned: there is no converter for the pair.
  bool Assigned() const { return Code != nullptr; }
  void Clear() { *this = TzdMappingMethod(); }
  uint32_t operator()(const void* aSource, void* aTarget) const { return Code(Data, aSource, aTarget); }
};

// What the registry offers a converter class: the two field descriptors,
// the cursors of their tables and the field mapping (nil: choose as for
// dlaFail).
struct TzdFieldMapperRequest {
  const TzdFieldDescriptor& SourceField;
  IzdMappingBlobCursor* SourceCursor;
  const TzdFieldDescriptor& TargetField;
  IzdMappingBlobCursor* TargetCursor;
  const TzdFieldMapperDescriptor* MapperDesc;

  // Only dlaBestFit changes which routine is chosen.
  bool BestFit() const { return MapperDesc != nullptr && MapperDesc->GetDataLossAction() == dlaBestFit; }
  TzdFieldType SourceType() const { return SourceField.GetFieldType(); }
  TzdFieldType TargetType() const { return TargetField.GetFieldType(); }
};

// The class function of the converter family.
class TzdFieldMapperClassInfo : public TzdClassInfo {
 public:
  using TzdClassInfo::TzdClassInfo;
  // Assigns a routine to aMapper, or leaves it unassigned (the class
  // declines); answers the mapper object made for the routine, or nil.
  virtual TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest,
                                             TzdMappingMethod& aMapper) const = 0;
};

template <class T>
class TzdFieldMapperClassInfoT : public TzdClassInfoT<T, TzdFieldMapperClassInfo> {
 public:
  TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper) const override {
    return T::GetMappingMethod(aRequest, aMapper);
  }
};

class TzdBaseFieldMapper : public TzdObject {
 public:
  template <class T>
  using TClassInfoOf = TzdFieldMapperClassInfoT<T>;
  ZD_DECLARE_ROOT_CLASS(TzdBaseFieldMapper)

  TzdBaseFieldMapper() = default;

  // Declines every pair.
  static TzdFieldMapperPtr GetMappingMethod(const TzdFieldMapperRequest& aRequest, TzdMappingMethod& aMapper);

  // The converter for a pair of fields: aMapper assigned or not, and the
  // mapper object the caller owns as long as it calls the routine (nil for
  // routines without one, and when there is no converter).
  static TzdFieldMapperPtr CreateMapper(const TzdFieldDescriptor& aSourceField, IzdMappingBlobCursor* aSourceCursor,
                                        const TzdFieldDescriptor& aTargetField, IzdMappingBlobCursor* aTargetCursor,
                                        const TzdFieldMapperDescriptor* aMapperDesc, TzdMappingMethod& aMapper);
  // The same for the fields a mapping names in two field lists (those of
  // the source and the target cursor's tables); a name that is not a field
  // raises EzdBaseFieldMapperException 10038.
  static TzdFieldMapperPtr CreateMapper(const TzdFieldsDescriptor& aSourceFields, IzdMappingBlobCursor* aSourceCursor,
                                        const TzdFieldsDescriptor& aTargetFields, IzdMappingBlobCursor* aTargetCursor,
                                        const TzdFieldMapperDescriptor& aMapperDesc, TzdMappingMethod& aMapper);
};

// Appends a converter class to the cell of a pair (duplicates are not
// checked); only while the converter units start.
void zdRegisterFieldMapperClass(const TzdFieldMapperClassInfo& aClass, TzdFieldType aSourceType,
                                TzdFieldType aTargetType);
// Removes the last registration of the class in the cell, if any.
void zdUnregisterFieldMapperClass(const TzdFieldMapperClassInfo& aClass, TzdFieldType aSourceType,
                                  TzdFieldType aTargetType);
// The classes of a cell in registration order.
std::vector<const TzdFieldMapperClassInfo*> zdFieldMapperClasses(TzdFieldType aSourceType, TzdFieldType aTargetType);
