// The reference key: the key of the sequential-access index every table
// has (index 0 of a new dictionary), which reads a table in record-reference
// order. The key is the 64-bit record reference itself, 8 bytes in memory
// order, compared as a signed number; it has one field, "RefNr", and is never
// NULL.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/zdllUnits.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdRefKeyEngineException, EzdBaseKeyEngineException);

class TzdRefKeyEngine : public TzdBaseKeyEngine, public IzdFieldDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdRefKeyEngine, TzdBaseKeyEngine)
  using TExceptionClass = EzdRefKeyEngineException;

  // The descriptor must be a reference key (10004).
  explicit TzdRefKeyEngine(TzdBaseKeyDescriptor* aDescriptor);

  static void CheckValidDescriptor(TzdBaseKeyDescriptor* aDescriptor);

  int32_t GetMaxFieldCount() const override { return 1; }
  int32_t GetFieldsOffset() const override { return 0; }

  void ClearKey(void* aKey) const override;
  // The key is aRefNr (the record is read only by the key filter); 1 when
  // the filter leaves the record out, 9986 when there is a filter to pass
  // and no record or no key.
  uint32_t BuildKey(const void* aRecord, void* aKey, int64_t aRefNr, bool aIgnoreFilter) const override;
  using TzdBaseKeyEngine::CompareKey;
  int CompareKey(const void* aKey1, const void* aKey2, int32_t aFieldCount, int32_t aPartialLen) const override;
  int CompareKey(const void* aKey1, const void* aKey2) const override;
  using TzdBaseKeyEngine::CompareRecord;
  // The two references.
  int CompareRecord(const void* aRecord1, int64_t aRefNr1, const void* aRecord2, int64_t aRefNr2,
                    int32_t aFieldCount, int32_t aPartialLen) const override;
  // The reference as Int64 for field -1 or 0; any other field raises 9999.
  TzdKeyVariant KeyAsVariant(const void* aKey, int32_t aField) const override;

  bool GetFieldForFilter(int32_t aField, std::u16string_view aName, const void* aData, TzdFieldType& aType,
                         int32_t& aSize, bool& aIsNull, const void*& aValue, uint32_t& aCodePage) const override;
  // 0 for "RefNr" (letter case ignored), else -1.
  int32_t GetFieldFromName(std::u16string_view aFieldName) const override;
  IzdFieldDescriptor* GetFieldDescriptorIntf(int32_t aField) const override;

  // The key field: "RefNr", Int64, units 0, decimals 0, no locale, code page
  // 0.
  int32_t QueryInterface(const TzdInterfaceID& aIID, void** aObject) override;
  int32_t AddRef() override { return -1; }
  int32_t Release() override { return -1; }
  const std::u16string& GetName() const override;
  TzdFieldType GetFieldType() const override { return zdtInt64; }
  int32_t GetUnits() const override { return 0; }
  int32_t GetDecPl() const override { return 0; }
  TzdLocaleDescriptor* GetUsedLocaleDescriptor() const override { return nullptr; }
  uint32_t GetUsedStorageCodePage() const override { return 0; }
};

void zdsdKeyEngineRefStartup();
void zdsdKeyEngineRefShutdown();
extern const TzdUnit zdsdKeyEngineRefUnit;
