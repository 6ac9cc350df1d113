/*
 * Builds, compares and reads keys made of several record fields, working from a table of parts
 * that is filled once from the descriptor. Each part holds the offsets, NULL bit and field engine
 * that building, comparing and reading share, so they agree on one layout. When every part has a
 * plan kind and there are few enough of them, the base class also gets a comparison plan, which
 * both key comparisons then use instead of the parts. A field count and partial length are first
 * turned into whole fields plus an optional partial one. The no-null engine runs the same code
 * with a bitmap of zero bytes.
 */
#include "engine/storage/keys/zdsdKeyEngineComp.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

namespace {

constexpr char16_t kUnit[] = u"zdsdKeyEngineComp";

const uint8_t* Bytes(const void* p) { return static_cast<const uint8_t*>(p); }
uint8_t* Bytes(void* p) { return static_cast<uint8_t*>(p); }

// Has to be a constant expression, because the constinit unit record at the end of the file refers
// to it.
constexpr const TzdUnit* kUsesKeyEngineComp[] = {&zdsdKeyEngineBaseUnit, &zdsdKeyFieldEngineBaseUnit};

}  // namespace

TzdCompKeyEngine::TzdCompKeyEngine(TzdBaseKeyDescriptor* aDescriptor) : TzdCompKeyEngine(aDescriptor, true) {}

// ckeWithNulls is set before Build runs, since Build sizes the bitmap from it. The name list gets
// its settings before Build adds the first name. If Build throws, the field engines created so far
// are released with ckeKeyFieldEngines.
TzdCompKeyEngine::TzdCompKeyEngine(TzdBaseKeyDescriptor* aDescriptor, bool aWithNulls)
    : TzdBaseKeyEngine(aDescriptor), ckeWithNulls(aWithNulls) {
  ckeKeyFieldNames.SetCaseSensitive(false);
  ckeKeyFieldNames.SetSorted(true);
  ckeKeyFieldNames.SetDuplicates(TzdDuplicates::dupIgnore);
  Build(aDescriptor);
}

TzdCompKeyEngine::~TzdCompKeyEngine() = default;

// Lays the parts out back to back after the bitmap. With 9 key fields and NULL handling the bitmap
// takes (9 + 7) / 8 = 2 bytes, so the first part starts at offset 2, and key field 8 has its bit
// in byte 1 with mask 0x01. Without NULL handling the first part starts at offset 0.
void TzdCompKeyEngine::Build(TzdBaseKeyDescriptor* aDescriptor) {
  auto* descriptor = dynamic_cast<TzdCompKeyDescriptor*>(aDescriptor);
  if (descriptor == nullptr) {
    throw EzdCompKeyEngineException(10004, u"%s requires a %s",
                                    {ckeWithNulls ? u"TzdCompKeyEngine" : u"TzdNoNullCompKeyEngine",
                                     u"TzdCompKeyDescriptor"});
  }
  ckeFieldsDescriptor = descriptor->FindRelatedDescriptor<TzdFieldsDescriptor>();
  ckeKeyFieldCount = descriptor->GetKeyFieldCount();
  ckeKeyOffset = ckeWithNulls ? (ckeKeyFieldCount + 7) / 8 : 0;
  int32_t offset = ckeKeyOffset;
  for (int32_t i = 0; i < ckeKeyFieldCount; ++i) {
    TzdKeyFieldDescriptor* keyField = descriptor->ckdGetKeyField(i);
    ckeKeyFieldEngines.emplace_back(TzdCompositeKeyFieldEngine::CreateEngine(keyField));
    // The vector owns the engine and the part keeps this plain pointer. Growth of the vector moves
    // only the owning pointers, not the engines, so the pointer stays valid as long as
    // ckeKeyFieldEngines does.
    const TzdCompositeKeyFieldEngine* engine = ckeKeyFieldEngines.back().get();
    if (engine->GetNLSVersionChanged()) SetNLSVersionChanged();
    if (engine->GetFieldType() == zdtExtended) SetContainsExtended();
    std::u16string name = engine->GetFieldName();
    if (!keyField->GetKeyFieldEngine().empty()) name += u"_" + keyField->GetKeyFieldEngine();
    // The key field number travels as the object of the name, because the list is sorted and a
    // position in it says nothing about the position in the key. GetFieldFromName casts it back.
    ckeKeyFieldNames.AddObject(name, reinterpret_cast<void*>(static_cast<intptr_t>(i)));
    TPart part;
    part.Engine = engine;
    part.KeyOffset = offset;
    part.RecordOffset = engine->GetFieldOffset();
    part.FieldNumber = engine->GetFieldNumber();
    part.InvertNull = engine->GetInvertNull() ? -1 : 1;
    part.NullByte = i / 8;
    part.NullMask = static_cast<uint8_t>(1u << (i % 8));
    ckeParts.push_back(part);
    offset += engine->GetKeyLength();
  }
  // The parts fill the key the descriptor sized: no part reaches past it.
  zdAssert(offset == GetKeyLength(), kUnit);
  BuildComparePlan();
}

// Leaves the engine without a plan as soon as one part has no plan kind, or when the field count
// is outside 1 .. kMaxSteps; the comparisons then go part by part. The plan is handed over only
// after the loop has covered every part, so a half-filled one is dropped.
void TzdCompKeyEngine::BuildComparePlan() {
  if (ckeKeyFieldCount < 1 || ckeKeyFieldCount > TzdKeyComparePlan::kMaxSteps) return;
  TzdKeyComparePlan plan;
  for (int32_t i = 0; i < ckeKeyFieldCount; ++i) {
    const TPart& part = ckeParts[static_cast<size_t>(i)];
    const TzdKeyPlanKind kind = part.Engine->GetPlanKind();
    if (kind == kpkNone) return;
    TzdKeyComparePlan::TStep& step = plan.Steps[i];
    step.Offset = static_cast<uint16_t>(part.KeyOffset);
    step.Kind = kind;
    step.Direction = part.Engine->GetAscend() ? 1 : -1;
    step.Nullable = ckeWithNulls;
    step.NullByte = static_cast<uint16_t>(part.NullByte);
    step.NullMask = part.NullMask;
    // A negative side puts NULL first: InvertNull 1 gives -1, and InvertNull -1 gives 1. This has
    // to match the signs CompareParts returns, or the order would depend on whether a plan exists.
    // Direction is kept apart from it, as a descending field does not move its NULLs.
    step.NullSide = static_cast<int8_t>(-part.InvertNull);
  }
  plan.Count = ckeKeyFieldCount;
  SetComparePlan(plan);
}

// Runs the checks without creating an engine: first the base class's, then the descriptor's type,
// then each key field's own. The cast must come before the loop, which needs the composite
// descriptor to reach the key fields.
void TzdCompKeyEngine::CheckValidDescriptor(TzdBaseKeyDescriptor* aDescriptor) {
  TzdBaseKeyEngine::CheckValidDescriptor(aDescriptor);
  auto* descriptor = dynamic_cast<TzdCompKeyDescriptor*>(aDescriptor);
  if (descriptor == nullptr) {
    throw EzdCompKeyEngineException(10004, u"%s requires a %s", {u"TzdCompKeyEngine", u"TzdCompKeyDescriptor"});
  }
  for (int32_t i = 0; i < descriptor->GetKeyFieldCount(); ++i) {
    TzdCompositeKeyFieldEngine::CheckValidBase(descriptor->ckdGetKeyField(i));
  }
}

const TzdCompositeKeyFieldEngine* TzdCompKeyEngine::GetKeyFieldEngine(int32_t aIndex) const {
  return aIndex >= 0 && aIndex < ckeKeyFieldCount ? ckeParts[static_cast<size_t>(aIndex)].Engine : nullptr;
}

// Meaningful only for keys with a bitmap: in a no-null key byte 0 belongs to the first part, so
// callers test ckeWithNulls first. Index 10 reads byte 1 with mask 0x04.
bool TzdCompKeyEngine::KeyFieldIsNull(const void* aKey, int32_t aIndex) const {
  return (Bytes(aKey)[aIndex / 8] & (1u << (aIndex % 8))) != 0;
}

// The order matters, as the first fill also covers the bitmap. Bits beyond the last key field are
// set too and stay set, since BuildKey clears only the bits of real fields: a key of 3 fields
// without NULLs has the bitmap byte 0xF8.
void TzdCompKeyEngine::ClearKey(void* aKey) const {
  std::memset(aKey, 0, GetKeyLength());
  std::memset(aKey, 0xFF, static_cast<size_t>(ckeKeyOffset));
}

// Returns 0 for a finished key, 1 when a filter leaves the record out and 9986 for a nil record or
// key. Besides the key filter, a key field can reject NULL or non-NULL values; aIgnoreFilter
// switches off all of these. A field can reject the record halfway through the loop, so after a
// result of 1 the key buffer may hold a partly built key and must not be used.
uint32_t TzdCompKeyEngine::BuildKey(const void* aRecord, void* aKey, int64_t, bool aIgnoreFilter) const {
  if (aRecord == nullptr || aKey == nullptr) return 9986;
  if (!aIgnoreFilter && !PassesFilter(aRecord)) return 1;
  // BuildKey depends on this starting state: a NULL field is simply skipped, and its set bit and
  // zero part come from here.
  ClearKey(aKey);
  for (int32_t i = 0; i < ckeKeyFieldCount; ++i) {
    const TPart& part = ckeParts[static_cast<size_t>(i)];
    if (ckeWithNulls) {
      if (ckeFieldsDescriptor->IsRecordFieldNullFast(part.FieldNumber, aRecord)) {
        if (part.Engine->GetFilterNull() && !aIgnoreFilter) return 1;
        continue;  // the bit stays set, the part zero
      }
      if (part.Engine->GetFilterNonNull() && !aIgnoreFilter) return 1;
    }
    part.Engine->BuildKey(Bytes(aRecord) + part.RecordOffset, Bytes(aKey) + part.KeyOffset);
    if (ckeWithNulls) Bytes(aKey)[i / 8] &= static_cast<uint8_t>(~(1u << (i % 8)));
  }
  return 0;
}

// With 3 key fields, count 0 and length 0 give 3 whole fields; count 0 and length 5 give none and
// a partial field 0; count 7 and length 5 give 2 whole fields and a partial field 2. When aPartial
// is true, aWhole is below the field count, so callers may use it as the index of the partial
// part.
void TzdCompKeyEngine::CountFields(int32_t aFieldCount, int32_t aPartialLen, int32_t& aWhole, bool& aPartial) const {
  const int32_t n = ckeKeyFieldCount;
  if (aFieldCount <= 0) {
    aWhole = aPartialLen == 0 ? n : 0;
  } else {
    aWhole = aPartialLen == 0 ? std::min(aFieldCount, n) : std::min(aFieldCount, std::max(n - 1, 0));
  }
  aPartial = aPartialLen > 0 && aWhole < n;
}

// Inlined into both comparisons: the common key is a field or two, and a
// call per part costs as much as comparing an integer.
inline int TzdCompKeyEngine::CompareParts(const TPart& aPart, const void* aKey1, const void* aKey2, bool aPartial,
                                          int32_t aPartialLen) const {
  if (ckeWithNulls) {
    const uint8_t null1 = Bytes(aKey1)[aPart.NullByte] & aPart.NullMask;
    const uint8_t null2 = Bytes(aKey2)[aPart.NullByte] & aPart.NullMask;
    // One test covers the usual case of two present values. Two NULLs are equal and their parts
    // are not read. If only the first key is NULL, the result is -1 with InvertNull 1 (NULL first)
    // and 1 with InvertNull -1 (NULL last).
    if ((null1 | null2) != 0) {
      if (null1 != 0 && null2 != 0) return 0;
      return null1 != 0 ? -aPart.InvertNull : aPart.InvertNull;
    }
  }
  const void* a = Bytes(aKey1) + aPart.KeyOffset;
  const void* b = Bytes(aKey2) + aPart.KeyOffset;
  return aPartial ? aPart.Engine->PartialCompareKey(a, b, aPartialLen) : aPart.Engine->CompareKey(a, b);
}

int TzdCompKeyEngine::CompareKey(const void* aKey1, const void* aKey2, int32_t aFieldCount,
                                 int32_t aPartialLen) const {
  int32_t whole = 0;
  bool partial = false;
  CountFields(aFieldCount, aPartialLen, whole, partial);
  // A plan's parts have no partial comparison: the partial one compares whole.
  if (const TzdKeyComparePlan* plan = GetComparePlan()) return plan->Compare(aKey1, aKey2, partial ? whole + 1 : whole);
  const TPart* parts = ckeParts.data();
  for (int32_t i = 0; i < whole; ++i) {
    if (const int r = CompareParts(parts[i], aKey1, aKey2, false, 0); r != 0) return r;
  }
  if (partial) return CompareParts(parts[whole], aKey1, aKey2, true, aPartialLen);
  return 0;
}

// Covers all fields, so it needs no CountFields, and it must give the same order as the other
// overload called with field count 0 and partial length 0.
int TzdCompKeyEngine::CompareKey(const void* aKey1, const void* aKey2) const {
  if (const TzdKeyComparePlan* plan = GetComparePlan()) return plan->Compare(aKey1, aKey2, plan->Count);
  const TPart* parts = ckeParts.data();
  for (int32_t i = 0; i < ckeKeyFieldCount; ++i) {
    if (const int r = CompareParts(parts[i], aKey1, aKey2, false, 0); r != 0) return r;
  }
  return 0;
}

// Without a partial field the order holds. With one, the answer depends on the part at index
// whole, and on the key itself, because a NULL there is settled by its bit before any text is
// compared.
bool TzdCompKeyEngine::PartialBoundKeepsOrder(const void* aKey, int32_t aFieldCount, int32_t aPartialLen) const {
  int32_t whole = 0;
  bool partial = false;
  CountFields(aFieldCount, aPartialLen, whole, partial);
  if (!partial) return true;
  const TPart& part = ckeParts[static_cast<size_t>(whole)];
  // NULL against a value compares by the NULL rule alone, which keeps the
  // order.
  return (ckeWithNulls && KeyFieldIsNull(aKey, whole)) || part.Engine->GetPartialKeepsOrder();
}

// The base class handles bounds that keep the index order. For the others, both ends start as
// copies of aKey, so the whole fields before the partial one stay as they are, and only the
// partial field's part is replaced by the bounds its engine supplies. Without aTight no bounds are
// asked for, and both ends use the whole fields alone.
void TzdCompKeyEngine::GetEqualKeysRun(const void* aKey, int32_t aFieldCount, int32_t aPartialLen, bool aTight,
                                       void* aFirstKey, TzdKeyRunEnd& aFirst, void* aLastKey,
                                       TzdKeyRunEnd& aLast) const {
  if (PartialBoundKeepsOrder(aKey, aFieldCount, aPartialLen)) {
    TzdBaseKeyEngine::GetEqualKeysRun(aKey, aFieldCount, aPartialLen, aTight, aFirstKey, aFirst, aLastKey, aLast);
    return;
  }
  int32_t whole = 0;
  bool partial = false;
  CountFields(aFieldCount, aPartialLen, whole, partial);
  const TPart& part = ckeParts[static_cast<size_t>(whole)];
  CopyKey(aKey, aFirstKey);
  CopyKey(aKey, aLastKey);
  TzdPartBound low = zdpbNone;
  TzdPartBound high = zdpbNone;
  if (aTight) {
    part.Engine->GetPartialBounds(Bytes(aKey) + part.KeyOffset, aPartialLen, Bytes(aFirstKey) + part.KeyOffset, low,
                                  Bytes(aLastKey) + part.KeyOffset, high);
  }
  // The bounds are in ascending collation: a descending field meets the
  // high one first.
  if (!part.Engine->GetAscend()) {
    // The kinds and the bytes of the two bounds have to change places together, or an exclusive
    // mark would end up on the wrong value. The temporary copy is needed because the first memcpy
    // overwrites the low part.
    std::swap(low, high);
    const std::vector<uint8_t> lowPart(Bytes(aFirstKey) + part.KeyOffset,
                                       Bytes(aFirstKey) + part.KeyOffset + part.Engine->GetKeyLength());
    std::memcpy(Bytes(aFirstKey) + part.KeyOffset, Bytes(aLastKey) + part.KeyOffset, lowPart.size());
    std::memcpy(Bytes(aLastKey) + part.KeyOffset, lowPart.data(), lowPart.size());
  }
  // An open side falls back on the whole fields before the partial one (no
  // bound at all without any).
  auto end = [whole](TzdPartBound aBound) {
    if (aBound != zdpbNone) return TzdKeyRunEnd{true, whole + 1, 0, aBound == zdpbExclusive};
    return TzdKeyRunEnd{whole > 0, whole, 0, false};
  };
  aFirst = end(low);
  aLast = end(high);
}

// Reads the values at their record offsets and takes NULL from the record, so no key has to be
// built. The NULL signs are those of CompareParts, which keeps records and keys in the same order.
int TzdCompKeyEngine::CompareRecord(const void* aRecord1, int64_t, const void* aRecord2, int64_t,
                                    int32_t aFieldCount, int32_t aPartialLen) const {
  if (aRecord1 == nullptr || aRecord2 == nullptr) throw EzdCompKeyEngineException(9986);
  int32_t whole = 0;
  bool partial = false;
  CountFields(aFieldCount, aPartialLen, whole, partial);
  const int32_t last = partial ? whole + 1 : whole;
  for (int32_t i = 0; i < last; ++i) {
    const TPart& part = ckeParts[static_cast<size_t>(i)];
    int r = 0;
    // Kept apart from r because two NULL fields leave r at 0, and their values must still not be
    // compared.
    bool bothPresent = true;
    if (ckeWithNulls) {
      const bool null1 = ckeFieldsDescriptor->IsRecordFieldNullFast(part.FieldNumber, aRecord1);
      const bool null2 = ckeFieldsDescriptor->IsRecordFieldNullFast(part.FieldNumber, aRecord2);
      if (null1 || null2) {
        bothPresent = false;
        if (!(null1 && null2)) r = null1 ? -part.InvertNull : part.InvertNull;
      }
    }
    if (bothPresent) {
      const void* a = Bytes(aRecord1) + part.RecordOffset;
      const void* b = Bytes(aRecord2) + part.RecordOffset;
      // The index reaches whole only when a partial field follows, since last equals whole
      // otherwise.
      r = i == whole ? part.Engine->PartialCompareFieldDirect(a, b, aPartialLen) : part.Engine->CompareFieldDirect(a, b);
    }
    if (r != 0) return r;
  }
  return 0;
}

// Field -1 returns the whole key: a single value for a key of one field, an array in key field
// order for more. A nil key gives Null for each requested field, but a field number out of range
// raises even then.
TzdKeyVariant TzdCompKeyEngine::KeyAsVariant(const void* aKey, int32_t aField) const {
  auto value = [&](int32_t i) {
    const TPart& part = ckeParts[static_cast<size_t>(i)];
    if (aKey == nullptr || (ckeWithNulls && KeyFieldIsNull(aKey, i))) return TzdVariant::Null();
    return part.Engine->KeyAsVariant(Bytes(aKey) + part.KeyOffset);
  };
  if (aField == -1) {
    if (ckeKeyFieldCount == 1) return TzdKeyVariant::Single(value(0));
    std::vector<TzdVariant> items;
    items.reserve(static_cast<size_t>(ckeKeyFieldCount));
    for (int32_t i = 0; i < ckeKeyFieldCount; ++i) items.push_back(value(i));
    return TzdKeyVariant::Array(std::move(items));
  }
  if (aField < 0 || aField >= ckeKeyFieldCount) throw EzdCompKeyEngineException(9999);
  return TzdKeyVariant::Single(value(aField));
}

// Tests the bits one by one, because the unused high bits of the last bitmap byte are set as well:
// looking for a nonzero byte would report NULLs in a key that has none.
bool TzdCompKeyEngine::KeyContainsNulls(const void* aKey) const {
  if (!ckeWithNulls) return false;
  for (int32_t i = 0; i < ckeKeyFieldCount; ++i) {
    if (KeyFieldIsNull(aKey, i)) return true;
  }
  return false;
}

// An unknown name becomes -1 and ends in false, with the output parameters untouched. aValue
// points into aData and is valid only as long as that key buffer is.
bool TzdCompKeyEngine::GetFieldForFilter(int32_t aField, std::u16string_view aName, const void* aData,
                                         TzdFieldType& aType, int32_t& aSize, bool& aIsNull, const void*& aValue,
                                         uint32_t& aCodePage) const {
  int32_t field = aField;
  if (!aName.empty()) field = GetFieldFromName(aName);
  if (field < 0 || field >= ckeKeyFieldCount) return false;
  const TPart& part = ckeParts[static_cast<size_t>(field)];
  aType = part.Engine->GetFieldType();
  aSize = part.Engine->GetKeyUnits();
  aCodePage = part.Engine->GetCompareCodepage();
  aIsNull = aData == nullptr || (ckeWithNulls && KeyFieldIsNull(aData, field));
  aValue = aIsNull ? nullptr : Bytes(aData) + part.KeyOffset;
  if (aValue != nullptr && aType == zdtShortString) {
    // A short string starts with its length byte, so the value begins one byte later. The length
    // is capped by the part: in a part of 11 bytes a length byte of 200 gives 10.
    aSize = std::min<int32_t>(*Bytes(aValue), part.Engine->GetKeyLength() - 1);
    aValue = Bytes(aValue) + 1;
  }
  return true;
}

int32_t TzdCompKeyEngine::GetFieldFromName(std::u16string_view aFieldName) const {
  int index = 0;
  if (!ckeKeyFieldNames.Find(aFieldName, index)) return -1;
  return static_cast<int32_t>(reinterpret_cast<intptr_t>(ckeKeyFieldNames.GetObject(index)));
}

// The interface pointer is not const, hence the cast. The engine still owns the object, so the
// pointer must not outlive it.
IzdFieldDescriptor* TzdCompKeyEngine::GetFieldDescriptorIntf(int32_t aField) const {
  const TzdCompositeKeyFieldEngine* engine = GetKeyFieldEngine(aField);
  return const_cast<TzdCompositeKeyFieldEngine*>(engine);
}

// ---------------------------------------------------------------------------

TzdNoNullCompKeyEngine::TzdNoNullCompKeyEngine(TzdBaseKeyDescriptor* aDescriptor)
    : TzdCompKeyEngine(aDescriptor, false) {}

void TzdNoNullCompKeyEngine::ClearKey(void* aKey) const { std::memset(aKey, 0, GetKeyLength()); }

// ---------------------------------------------------------------------------

void zdsdKeyEngineCompStartup() {
  TzdCompKeyEngine::ClassInfo().RegisterEngineClass();
  TzdNoNullCompKeyEngine::ClassInfo().RegisterEngineClass();
}

// Unregisters in the reverse order of registration, the derived class before its base.
void zdsdKeyEngineCompShutdown() {
  TzdNoNullCompKeyEngine::ClassInfo().UnregisterEngineClass();
  TzdCompKeyEngine::ClassInfo().UnregisterEngineClass();
}

constinit const TzdUnit zdsdKeyEngineCompUnit{u"zdsdKeyEngineComp", &zdsdKeyEngineCompStartup,
                                              &zdsdKeyEngineCompShutdown, kUsesKeyEngineComp};
