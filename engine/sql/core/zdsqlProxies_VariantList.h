// The value lists of the SQL engine: statement parameters, routine
// arguments and local values, each slot a value with its locale (and, in
// the typed list, its field type and size). Part of the unit zdsqlProxies.
//
// What the lists keep true, and why: each filled slot points to an entry of
// its own, allocated once and freed with the list, so the address of a
// value (GetValuePtr) stays valid through every later SetValue of any slot;
// expression nodes keep such addresses. An index must be below the count,
// except for GetValuePtr and the locale-and-value GetValue, which answer
// nil / NULL for any other index.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdTypes.h"

class TzdLocaleDescriptor;

class IzdVariantListSimple : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {0x6A1F0C3E, 0x72D4, 0x4E19, {0xB8, 0x05, 0x3D, 0x9C, 0x41, 0xE2, 0x7A, 0x60}};
  // 0, or the code of what was raised (nothing leaves the call).
  virtual uint32_t GetValue(int32_t aIndex, TzdVariant& aValue) = 0;

 protected:
  ~IzdVariantListSimple() = default;
};

class IzdVariantList : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {0x1D84B2A9, 0x5E07, 0x4C3B, {0x96, 0x2F, 0x80, 0x1A, 0xC5, 0x3E, 0xD4, 0x77}};
  virtual int32_t GetCount() = 0;
  // A copy of a filled slot's value, unchecked.
  virtual TzdVariant GetValueFast(int32_t aIndex) = 0;
  // Clears aValue, then copies a filled slot's value: 0, or the code of
  // what was raised (an empty slot is an assertion).
  virtual uint32_t GetValue(int32_t aIndex, TzdVariant& aValue) = 0;
  // NULL and nil for an index outside the list or an empty slot.
  virtual uint32_t GetValue(int32_t aIndex, TzdLocaleDescriptor*& aLocale, TzdVariant& aValue) = 0;
  // Nil for an index outside the list or an empty slot.
  virtual TzdVariant* GetValuePtr(int32_t aIndex) = 0;
  virtual TzdLocaleDescriptor* GetLocale(int32_t aIndex) = 0;
  virtual void SetValue(int32_t aIndex, const TzdVariant& aValue, TzdLocaleDescriptor* aLocaleDesc) = 0;
  // Leaves the slot's locale as it is.
  virtual void SetValue(int32_t aIndex, const TzdVariant& aValue) = 0;

 protected:
  ~IzdVariantList() = default;
};

class IzdTypedVariantList : public virtual IzdVariantList {
 public:
  static constexpr TzdInterfaceID IID = {0xC47E2A15, 0x9B63, 0x4F08, {0xA1, 0x7D, 0x52, 0x0E, 0x6B, 0x94, 0x2C, 0x3F}};
  using IzdVariantList::SetValue;
  virtual void SetValue(int32_t aIndex, const TzdVariant& aValue, TzdLocaleDescriptor* aLocaleDesc,
                        TzdFieldType aFieldType, int32_t aSize) = 0;
  virtual TzdFieldType GetType(int32_t aIndex) = 0;
  // Replaces only the value of a filled slot.
  virtual void SetValueOnly(int32_t aIndex, const TzdVariant& aValue) = 0;

 protected:
  ~IzdTypedVariantList() = default;
};

using TzdVariantListRef = TzdInterfaceRef<IzdVariantList>;
using TzdTypedVariantListRef = TzdInterfaceRef<IzdTypedVariantList>;

// One slot's entry.
struct TVariantListEntry {
  TzdVariant V;
  TzdLocaleDescriptor* LocaleDesc = nullptr;  // not owned
  TzdFieldType ValueType = zdtBoolean;
  int32_t ValueSize = 0;
};

class TzdVariantList : public TzdInterfacedObject, public IzdVariantListSimple, public virtual IzdVariantList {
 public:
  ZD_CLASS_NAME(TzdVariantList)
  // aCapacity empty slots.
  explicit TzdVariantList(int32_t aCapacity);

  int32_t GetCount() override { return static_cast<int32_t>(List.size()); }
  TzdVariant GetValueFast(int32_t aIndex) override;
  uint32_t GetValue(int32_t aIndex, TzdVariant& aValue) override;
  uint32_t GetValue(int32_t aIndex, TzdLocaleDescriptor*& aLocale, TzdVariant& aValue) override;
  TzdVariant* GetValuePtr(int32_t aIndex) override;
  TzdLocaleDescriptor* GetLocale(int32_t aIndex) override;
  void SetValue(int32_t aIndex, const TzdVariant& aValue, TzdLocaleDescriptor* aLocaleDesc) override;
  void SetValue(int32_t aIndex, const TzdVariant& aValue) override;

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;
  // The slot's entry, made zeroed when empty (index checked).
  TVariantListEntry& Fill(int32_t aIndex);
  // The filled slot's entry (assertion otherwise).
  TVariantListEntry& Filled(int32_t aIndex);

  std::vector<std::unique_ptr<TVariantListEntry>> List;
};

class TzdTypedVariantList : public TzdVariantList, public IzdTypedVariantList {
 public:
  ZD_CLASS_NAME(TzdTypedVariantList)
  using TzdVariantList::TzdVariantList;

  using TzdVariantList::SetValue;
  void SetValue(int32_t aIndex, const TzdVariant& aValue, TzdLocaleDescriptor* aLocaleDesc, TzdFieldType aFieldType,
                int32_t aSize) override;
  TzdFieldType GetType(int32_t aIndex) override;
  void SetValueOnly(int32_t aIndex, const TzdVariant& aValue) override;

 protected:
  IzdInterface* FindInterface(const TzdInterfaceID& aIID, void** aObject) override;
};

TzdVariantListRef zdCreateVariantList(int32_t aCapacity);
TzdTypedVariantListRef zdCreateTypedVariantList(int32_t aCapacity);
