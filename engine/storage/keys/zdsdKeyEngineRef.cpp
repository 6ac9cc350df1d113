/*
 * Implements a key that is just the 64-bit record reference, so most methods load that number or
 * compare two of them. The constructor also gives the base class a one-step comparison plan, which
 * must order keys as CompareKey does. The engine has one field and acts as the descriptor of that
 * field itself.
 */
#include "engine/storage/keys/zdsdKeyEngineRef.h"

#include <cstring>

namespace {

// Copies the bytes because a key may lie at an address that is not aligned for an int64_t.
int64_t LoadRef(const void* aKey) {
  int64_t v;
  std::memcpy(&v, aKey, sizeof v);
  return v;
}

// Compares instead of subtracting: a difference could overflow, and cut down to an int a
// difference of 2^32 would become 0, making two references look equal.
int CompareRefs(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

// A string object, not a literal, because GetName returns a reference to it.
const std::u16string kRefNrName = u"RefNr";

constexpr const TzdUnit* kUsesKeyEngineRef[] = {&zdsdKeyEngineBaseUnit};

}  // namespace

TzdRefKeyEngine::TzdRefKeyEngine(TzdBaseKeyDescriptor* aDescriptor) : TzdBaseKeyEngine(aDescriptor) {
  CheckValidDescriptor(aDescriptor);
  // One signed 64-bit part, compared whole whatever the field count and
  // partial length (as CompareKey does): node searches need no call.
  TzdKeyComparePlan plan;
  plan.Steps[0].Kind = kpkInt64;
  plan.Count = 1;
  SetComparePlan(plan);
}

void TzdRefKeyEngine::CheckValidDescriptor(TzdBaseKeyDescriptor* aDescriptor) {
  TzdBaseKeyEngine::CheckValidDescriptor(aDescriptor);
  if (dynamic_cast<TzdRefKeyDescriptor*>(aDescriptor) == nullptr) {
    throw EzdRefKeyEngineException(10004, u"%s requires a %s", {u"TzdRefKeyEngine", u"TzdRefKeyDescriptor"});
  }
}

void TzdRefKeyEngine::ClearKey(void* aKey) const { std::memset(aKey, 0, GetKeyLength()); }

uint32_t TzdRefKeyEngine::BuildKey(const void* aRecord, void* aKey, int64_t aRefNr, bool aIgnoreFilter) const {
  if (aKey == nullptr) return 9986;
  if (!aIgnoreFilter && GetFilter() != nullptr) {
    if (aRecord == nullptr) return 9986;
    if (!PassesFilter(aRecord)) return 1;
  }
  // Fills all 8 bytes, so no ClearKey is needed first. The key is left untouched when the filter
  // leaves the record out.
  std::memcpy(aKey, &aRefNr, sizeof aRefNr);
  return 0;
}

int TzdRefKeyEngine::CompareKey(const void* aKey1, const void* aKey2, int32_t, int32_t) const {
  return CompareRefs(LoadRef(aKey1), LoadRef(aKey2));
}

int TzdRefKeyEngine::CompareKey(const void* aKey1, const void* aKey2) const {
  return CompareRefs(LoadRef(aKey1), LoadRef(aKey2));
}

// The records are not read and may be nil. Using the same CompareRefs as CompareKey keeps the two
// orders alike.
int TzdRefKeyEngine::CompareRecord(const void*, int64_t aRefNr1, const void*, int64_t aRefNr2, int32_t,
                                   int32_t) const {
  return CompareRefs(aRefNr1, aRefNr2);
}

// The field number is checked before the key, so a wrong field raises even when the key is nil.
TzdKeyVariant TzdRefKeyEngine::KeyAsVariant(const void* aKey, int32_t aField) const {
  if (aField != -1 && aField != 0) throw EzdRefKeyEngineException(9999);
  if (aKey == nullptr) return TzdKeyVariant::Single(TzdVariant::Null());
  return TzdKeyVariant::Single(TzdVariant::Int64(LoadRef(aKey)));
}

// A name that is not empty replaces the number, and an unknown one gives -1 and so false. aValue
// points at the key itself, not at a copy.
bool TzdRefKeyEngine::GetFieldForFilter(int32_t aField, std::u16string_view aName, const void* aData,
                                        TzdFieldType& aType, int32_t& aSize, bool& aIsNull, const void*& aValue,
                                        uint32_t& aCodePage) const {
  const int32_t field = aName.empty() ? aField : GetFieldFromName(aName);
  if (field != 0) return false;
  aType = zdtInt64;
  aSize = 0;
  aCodePage = 0;
  aIsNull = aData == nullptr;
  aValue = aData;
  return true;
}

int32_t TzdRefKeyEngine::GetFieldFromName(std::u16string_view aFieldName) const {
  return TzdStringList::CompareOrdinalIgnoreCase(aFieldName, kRefNrName) == 0 ? 0 : -1;
}

// The engine is its own field descriptor. AddRef and Release do not count, so the pointer is valid
// only while the engine lives.
IzdFieldDescriptor* TzdRefKeyEngine::GetFieldDescriptorIntf(int32_t aField) const {
  return aField == 0 ? const_cast<TzdRefKeyEngine*>(this) : nullptr;
}

int32_t TzdRefKeyEngine::QueryInterface(const TzdInterfaceID& aIID, void** aObject) {
  // The cast selects the IzdFieldDescriptor base, whose address can differ from that of the
  // engine; the raw this pointer would be wrong behind a void*.
  if (aIID == IzdFieldDescriptor::IID) {
    *aObject = static_cast<IzdFieldDescriptor*>(this);
    return kzdS_OK;
  }
  return TzdBaseKeyEngine::QueryInterface(aIID, aObject);
}

const std::u16string& TzdRefKeyEngine::GetName() const { return kRefNrName; }

void zdsdKeyEngineRefStartup() { TzdRefKeyEngine::ClassInfo().RegisterEngineClass(); }

void zdsdKeyEngineRefShutdown() { TzdRefKeyEngine::ClassInfo().UnregisterEngineClass(); }

constinit const TzdUnit zdsdKeyEngineRefUnit{u"zdsdKeyEngineRef", &zdsdKeyEngineRefStartup, &zdsdKeyEngineRefShutdown,
                                             kUsesKeyEngineRef};
