// The auto-increment engine: the sub-engine kind that numbers the
// auto-increment field of a table. It keeps the last value handed out in a
// header section of the table file, so the counter takes part in the
// table's transactions like any other change of a block. The engine
// registered as "gg8gNhmgvof" is in zdseAutoIncEngineSimple.h.
#pragma once

#include <cstdint>
#include <type_traits>

#include "engine/storage/pager/zdsrBufferManager_BlockAccess.h"
#include "engine/storage/tablefile/zdsrSubEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdBaseAutoIncEngineException, EzdBaseSubEngineException);

class TzdBaseAutoIncEngine;

class TzdAutoIncEngineClassInfo : public TzdSubEngineClassInfo {
 public:
  using TzdSubEngineClassInfo::TzdSubEngineClassInfo;
  // The virtual constructor.
  virtual TzdBaseAutoIncEngine* Create(TzdBaseAutoIncDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                                       const TzdBlockAccessList& aFiles) const = 0;
  // The class's check of an auto-increment descriptor that names it.
  virtual void CheckValidDescriptor(TzdBaseAutoIncDescriptor* aDescriptor) const = 0;
};

template <class T>
class TzdAutoIncEngineClassInfoT : public TzdSubEngineClassInfoT<T, TzdAutoIncEngineClassInfo> {
 public:
  TzdBaseAutoIncEngine* Create(TzdBaseAutoIncDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                               const TzdBlockAccessList& aFiles) const override {
    if constexpr (std::is_abstract_v<T>) {
      zdAssertionFailure(u"abstract auto-increment engine", u"zdsrAutoIncEngineBase", __LINE__);
    } else {
      return zdCreate<T>(aDescriptor, aTrans, aFiles);
    }
  }
  void CheckValidDescriptor(TzdBaseAutoIncDescriptor* aDescriptor) const override {
    T::CheckValidDescriptor(aDescriptor);
  }
};

class TzdBaseAutoIncEngine : public TzdBaseSubEngine {
 public:
  template <class T>
  using TClassInfoOf = TzdAutoIncEngineClassInfoT<T>;
  ZD_DECLARE_CLASS(TzdBaseAutoIncEngine, TzdBaseSubEngine)

  // ID: the descriptor's item ID; table version: that of aFiles[0]'s file;
  // data file: aFiles at the descriptor's file number (9999 outside it).
  // aTrans is given when the table is being created.
  TzdBaseAutoIncEngine(TzdBaseAutoIncDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                       const TzdBlockAccessList& aFiles);

  // --- the kind ---
  static TzdStringList** GetList();
  // CheckValidFromDescriptor of the table's auto-increment descriptor.
  static void CheckValidTable(TzdBaseTableDescriptor* aTable);
  // Nothing here.
  static void CheckValidDescriptor(TzdBaseAutoIncDescriptor* aDescriptor);
  // nil is accepted; else the class named by the descriptor must be
  // registered (15503 "Unknown autoinc engine: ...") and accept it.
  static void CheckValidFromDescriptor(TzdBaseAutoIncDescriptor* aDescriptor);
  // The engine of the table's auto-increment descriptor; nil without one.
  static TzdBaseAutoIncEngine* CreateEngine(TzdBaseTableDescriptor* aDataDict, const TzdBlockAccessList& aFiles,
                                            TzdBaseTransaction* aTrans);
  static TzdBaseAutoIncEngine* CreateEngine(TzdBaseAutoIncDescriptor* aDescriptor, const TzdBlockAccessList& aFiles,
                                            TzdBaseTransaction* aTrans);

  TzdBlockAccess* GetDataFile() const { return baieDataFile; }

  // Hands out the next value (stored as the last one handed out).
  virtual uint32_t NextAutoIncValue(TzdBaseTransaction* aTrans) = 0;
  // The last value handed out.
  virtual uint32_t ReadAutoIncValue(TzdBaseTransaction* aTrans) = 0;
  // Stores aValue as the last value handed out.
  virtual void SetAutoIncValue(TzdBaseTransaction* aTrans, uint32_t aValue) = 0;

 protected:
  TzdBlockAccess* baieDataFile = nullptr;
};

void zdsrAutoIncEngineBaseStartup();
void zdsrAutoIncEngineBaseShutdown();
extern const TzdUnit zdsrAutoIncEngineBaseUnit;
