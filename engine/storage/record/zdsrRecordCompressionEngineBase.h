// The record compression engine: the sub-engine kind that turns a record
// image into the payload a variable record engine stores, and back. The
// table's heap record descriptor names the engine in its compression
// descriptor; without one the "Null" engine (here) stores records raw. The
// "Smart" engine is zdseRecordCompressionEngineSmart.h.
//
// CompressRecord answers the compressed length (at most the record length
// plus 4 bytes are written), 0 meaning "store the record raw".
// DecompressRecord rebuilds a record of the table's record length from a
// compressed image of the given size; an image that does not fit together
// raises 8962 and nothing is read outside the image or written outside the
// record.
//
// Engines keep no state between calls but what their constructor computed,
// and take no locks.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/base/zdllUnits.h"
#include "engine/storage/tablefile/zdsrSubEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdBaseRecordCompressionEngineException, EzdBaseSubEngineException);
ZD_DECLARE_EXCEPTION(EzdNullRecordCompressionEngineException, EzdBaseRecordCompressionEngineException);

class TzdBaseRecordCompressionEngine;

class TzdRecordCompressionEngineClassInfo : public TzdSubEngineClassInfo {
 public:
  using TzdSubEngineClassInfo::TzdSubEngineClassInfo;
  // The virtual constructor.
  virtual TzdBaseRecordCompressionEngine* Create(const TzdBaseRecordCompressionDescriptor* aDescriptor,
                                                 int32_t aTableVersion) const = 0;
  // The class's check of a compression descriptor that names it.
  virtual void CheckValidDescriptor(const TzdBaseRecordCompressionDescriptor* aDescriptor) const = 0;
};

template <class T>
class TzdRecordCompressionEngineClassInfoT : public TzdSubEngineClassInfoT<T, TzdRecordCompressionEngineClassInfo> {
 public:
  TzdBaseRecordCompressionEngine* Create(const TzdBaseRecordCompressionDescriptor* aDescriptor,
                                         int32_t aTableVersion) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract record compression engine", u"zdsrRecordCompressionEngineBase", __LINE__);
    } else {
      return zdCreate<T>(aDescriptor, aTableVersion);
    }
  }
  void CheckValidDescriptor(const TzdBaseRecordCompressionDescriptor* aDescriptor) const override {
    T::CheckValidDescriptor(aDescriptor);
  }
};

class TzdBaseRecordCompressionEngine : public TzdBaseSubEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdRecordCompressionEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseRecordCompressionEngine, TzdBaseSubEngine)

  // ID: the descriptor's item ID (0 without one).
  TzdBaseRecordCompressionEngine(const TzdBaseRecordCompressionDescriptor* aDescriptor, int32_t aTableVersion);

  // --- the kind ---
  static TzdStringList** GetList();
  // Nothing: compression is checked through the record descriptor.
  static void CheckValidTable(TzdBaseTableDescriptor* aTable);
  // Nothing here.
  static void CheckValidDescriptor(const TzdBaseRecordCompressionDescriptor* aDescriptor);
  // nil is accepted; else the class named by the descriptor must be
  // registered (15503 "Unknown RecordCompression engine: ...") and accept
  // it.
  static void CheckValidBaseFromDescriptor(const TzdBaseRecordCompressionDescriptor* aDescriptor);
  // The "Null" engine for a nil descriptor, else the class it names (15503
  // for an unknown name).
  static TzdBaseRecordCompressionEngine* CreateEngine(const TzdBaseRecordCompressionDescriptor* aDescriptor,
                                                      int32_t aTableVersion);

  const TzdBaseRecordCompressionDescriptor* GetDescriptor() const { return brceDescriptor; }

  // Compresses the record aSource into aTarget (room for the record length
  // plus 4 bytes): its length, 0 for "store it raw".
  virtual uint16_t CompressRecord(const void* aSource, void* aTarget) = 0;
  // Rebuilds the record aTarget from aSize bytes at aSource.
  virtual void DecompressRecord(const void* aSource, uint16_t aSize, void* aTarget) = 0;

 protected:
  const TzdBaseRecordCompressionDescriptor* brceDescriptor = nullptr;
};

// "Null": records are stored raw.
class TzdNullRecordCompressionEngine : public TzdBaseRecordCompressionEngine {
 public:
  ZD_DECLARE_CLASS(TzdNullRecordCompressionEngine, TzdBaseRecordCompressionEngine)
  using TzdBaseRecordCompressionEngine::TzdBaseRecordCompressionEngine;

  // 0: store raw.
  uint16_t CompressRecord(const void* aSource, void* aTarget) override;
  // Raw records never come here: 12289 "DecompressRecord is not supported
  // by TzdNullRecordCompressionEngine".
  void DecompressRecord(const void* aSource, uint16_t aSize, void* aTarget) override;
};

void zdsrRecordCompressionEngineBaseStartup();
void zdsrRecordCompressionEngineBaseShutdown();
extern const TzdUnit zdsrRecordCompressionEngineBaseUnit;
