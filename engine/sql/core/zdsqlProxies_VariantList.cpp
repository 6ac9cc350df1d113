// The value lists; what they keep true is stated at the head of
// zdsqlProxies_VariantList.h.
#include "engine/sql/core/zdsqlProxies_VariantList.h"

#include <exception>

#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllRuntime.h"

namespace {

// Holds a fixed number of slots that start empty and get an entry on their first write. The
// setters go through Fill, which creates the entry, while the checked reads go through Filled,
// which asserts that it exists. Both GetValue calls turn an exception into a returned code; the
// other methods let an assertion reach the caller. The typed list adds a field type and size to
// the same entries.
constexpr const char16_t* kUnit = u"zdsqlProxies";

// The code of the exception being handled (never raises).
uint32_t CaughtCode() {
  // Call it only inside a catch block; elsewhere std::current_exception is null.
  return ConvertException(std::current_exception(), nullptr, static_cast<IzdExceptionData*>(nullptr), 0);
}

}  // namespace

// A negative capacity counts as 0: with -3, GetCount is 0 and every index fails the checks.
TzdVariantList::TzdVariantList(int32_t aCapacity) : List(static_cast<size_t>(aCapacity > 0 ? aCapacity : 0)) {}

IzdInterface* TzdVariantList::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdVariantList::IID) return zdOfferInterface<IzdVariantList>(this, aObject);
  if (aIID == IzdVariantListSimple::IID) return zdOfferInterface<IzdVariantListSimple>(this, aObject);
  return TzdInterfacedObject::FindInterface(aIID, aObject);
}

TVariantListEntry& TzdVariantList::Fill(int32_t aIndex) {
  zdAssert(aIndex >= 0 && aIndex < GetCount(), kUnit);
  // Bound by reference so that a new entry lands in the list itself.
  std::unique_ptr<TVariantListEntry>& slot = List[static_cast<size_t>(aIndex)];
  if (!slot) slot = std::make_unique<TVariantListEntry>();
  return *slot;
}

TVariantListEntry& TzdVariantList::Filled(int32_t aIndex) {
  // The range test must come first, since the slot is indexed by the last condition.
  zdAssert(aIndex >= 0 && aIndex < GetCount() && List[static_cast<size_t>(aIndex)], kUnit);
  return *List[static_cast<size_t>(aIndex)];
}

// The caller must know that the slot is filled, as an empty one holds a null pointer.
TzdVariant TzdVariantList::GetValueFast(int32_t aIndex) { return List[static_cast<size_t>(aIndex)]->V; }

uint32_t TzdVariantList::GetValue(int32_t aIndex, TzdVariant& aValue) {
  try {
    // Cleared first, so a failed read leaves an empty value instead of the caller's old one.
    aValue = TzdVariant();
    aValue = Filled(aIndex).V;
    return 0;
  } catch (...) {
    return CaughtCode();
  }
}

uint32_t TzdVariantList::GetValue(int32_t aIndex, TzdLocaleDescriptor*& aLocale, TzdVariant& aValue) {
  try {
    // This one test covers both range and emptiness, so the slot can be indexed directly below.
    if (GetValuePtr(aIndex) == nullptr) {
      aValue = TzdVariant::Null();
      aLocale = nullptr;
      return 0;
    }
    const TVariantListEntry& entry = *List[static_cast<size_t>(aIndex)];
    aValue = entry.V;
    aLocale = entry.LocaleDesc;
    return 0;
  } catch (...) {
    return CaughtCode();
  }
}

TzdVariant* TzdVariantList::GetValuePtr(int32_t aIndex) {
  if (aIndex < 0 || aIndex >= GetCount() || !List[static_cast<size_t>(aIndex)]) return nullptr;
  return &List[static_cast<size_t>(aIndex)]->V;
}

TzdLocaleDescriptor* TzdVariantList::GetLocale(int32_t aIndex) { return Filled(aIndex).LocaleDesc; }

void TzdVariantList::SetValue(int32_t aIndex, const TzdVariant& aValue, TzdLocaleDescriptor* aLocaleDesc) {
  TVariantListEntry& entry = Fill(aIndex);
  entry.V = aValue;
  entry.LocaleDesc = aLocaleDesc;
}

// A slot first filled here has a null locale.
void TzdVariantList::SetValue(int32_t aIndex, const TzdVariant& aValue) { Fill(aIndex).V = aValue; }

// ---------------------------------------------------------------------------
// TzdTypedVariantList

IzdInterface* TzdTypedVariantList::FindInterface(const TzdInterfaceID& aIID, void** aObject) {
  if (aIID == IzdTypedVariantList::IID) return zdOfferInterface<IzdTypedVariantList>(this, aObject);
  return TzdVariantList::FindInterface(aIID, aObject);
}

void TzdTypedVariantList::SetValue(int32_t aIndex, const TzdVariant& aValue, TzdLocaleDescriptor* aLocaleDesc,
                                   TzdFieldType aFieldType, int32_t aSize) {
  // Plain SetValue calls leave type and size alone; a slot they create reports zdtBoolean and size
  // 0.
  TVariantListEntry& entry = Fill(aIndex);
  entry.V = aValue;
  entry.LocaleDesc = aLocaleDesc;
  entry.ValueType = aFieldType;
  entry.ValueSize = aSize;
}

TzdFieldType TzdTypedVariantList::GetType(int32_t aIndex) { return Filled(aIndex).ValueType; }

// Going through Filled means this asserts on an empty slot instead of creating an entry without a
// chosen type.
void TzdTypedVariantList::SetValueOnly(int32_t aIndex, const TzdVariant& aValue) { Filled(aIndex).V = aValue; }

// ---------------------------------------------------------------------------

TzdVariantListRef zdCreateVariantList(int32_t aCapacity) {
  return zdCreateInterfaced<IzdVariantList, TzdVariantList>(aCapacity);
}

TzdTypedVariantListRef zdCreateTypedVariantList(int32_t aCapacity) {
  return zdCreateInterfaced<IzdTypedVariantList, TzdTypedVariantList>(aCapacity);
}
