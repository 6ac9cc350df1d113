// The live result's mapping handler (see the header for what it keeps
// true).
#include "engine/sql/entry/zdsqlLiveCursor.h"

#include <cstring>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/entry/zdsqlColumnCalculator.h"

namespace {

// Takes the pointer by reference and clears it, so the accessors can make a new proxy later and a
// second call does nothing. The owner is detached before the proxy is freed.
void FreeProxy(TzdSqlTableProxy*& aProxy) {
  if (aProxy == nullptr) return;
  aProxy->SetOwner(nullptr);
  zdFree(aProxy);
  aProxy = nullptr;
}

// One field's value from aFrom's current record into aTo's: the BLOB
// number for BLOB fields (the result refers to the same BLOB).
void CopyField(TzdSqlFieldProxy* aFrom, TzdSqlFieldProxy* aTo) {
  // Both sides must be BLOB fields for the number to be passed on; a NULL source gives number 0.
  // When only one side is a BLOB, the value goes through the general path below.
  if (aTo->GetIsBlob() && aFrom->GetIsBlob()) {
    aTo->SetBLOBNo(aFrom->IsNull() ? 0 : aFrom->GetBLOBNo());
    return;
  }
  if (aFrom->IsNull()) {
    aTo->SetFieldToNull();
    return;
  }
  aTo->SetValue(aFrom->GetValue(nullptr, false, aFrom->GetType(), true), false, true);
}

}  // namespace

// The calculators go first, since they were compiled over the base cursor, then the proxies, and
// the base class last. Either proxy may be null if no value ever went through it.
void TzdSqlLiveCursorMappingHandler::BeforeDestruction() {
  for (TComputed& column : Computed) zdFreeAndNil(column.Calculator);
  Computed.clear();
  FreeProxy(fExternalProxy);
  FreeProxy(fInternalProxy);
  TzdBaseMappingHandler::BeforeDestruction();
}

void TzdSqlLiveCursorMappingHandler::SetProxySource(TzdSqlAbstractCursor* aBaseCursor, const std::u16string& aTableName,
                                                    int32_t aLCID, TzdSqlPSMDictionaryMode aMode) {
  fBaseCursor = aBaseCursor;
  fTableName = aTableName;
  fLCID = aLCID;
  fMode = aMode;
}

// The proxy over aCursor with a database proxy of its own; it leaves the
// cursor open (the mapping cursor owns both cursors). It has no owner: the
// proxy that set the live result goes when the statement hands it out.
TzdSqlTableProxy* TzdSqlLiveCursorMappingHandler::MakeProxy(TzdSqlAbstractCursor* aCursor) {
  // Reached with null when the outer proxy is asked for while no mapping cursor is set, as after
  // Unlend.
  if (aCursor == nullptr) throw EzdInternalSQLException(u"The live result has no cursor");
  TzdSqlTableProxy* proxy = zdCreate<TzdSqlTableProxy>(nullptr, GetSqlDatabaseProxy(aCursor, fLCID, fMode), aCursor,
                                                       fTableName, u"", somWriteShared, true);
  proxy->SetLeaveCursorOpen(true);
  return proxy;
}

// Only what depends on the departing mapping cursor is dropped. The inner proxy, the maps, the
// read-out plan and the calculators stay for the next loan, and ExternalCursorProxy makes a new
// proxy once another mapping cursor is set.
void TzdSqlLiveCursorMappingHandler::Unlend() {
  FreeProxy(fExternalProxy);
  bmhMappingCursor = nullptr;
}

TzdSqlTableProxy* TzdSqlLiveCursorMappingHandler::InternalCursorProxy() {
  if (fInternalProxy == nullptr) fInternalProxy = MakeProxy(fBaseCursor);
  return fInternalProxy;
}

TzdSqlTableProxy* TzdSqlLiveCursorMappingHandler::ExternalCursorProxy() {
  if (fExternalProxy == nullptr) fExternalProxy = MakeProxy(bmhMappingCursor);
  return fExternalProxy;
}

// Takes a result field number and gives the base field number. A number outside the map gives -1,
// the same answer as for a field without a counterpart; the sign is tested before the cast to
// size_t.
int32_t TzdSqlLiveCursorMappingHandler::MapFieldNoIn(int32_t aFieldNo) {
  if (aFieldNo < 0 || size_t(aFieldNo) >= ExternalToInternalMap.size()) return -1;
  return ExternalToInternalMap[size_t(aFieldNo)];
}

int32_t TzdSqlLiveCursorMappingHandler::MapFieldNoOut(int32_t aFieldNo) {
  if (aFieldNo < 0 || size_t(aFieldNo) >= InternalToExternalMap.size()) return -1;
  return InternalToExternalMap[size_t(aFieldNo)];
}

// Needs the base layout set, the result layout described and the computed columns added
// beforehand, as it reads all three. Clearing fPlanned makes the next MapRecordOut plan again from
// the new maps.
void TzdSqlLiveCursorMappingHandler::BuildMaps() {
  fPlanned = false;
  TzdFieldsDescriptor* outer = bmhDictionary->GetFieldsDescriptor();
  InternalToExternalMap.assign(size_t(InternalFieldsDescriptor->GetFieldCount()), -1);
  ExternalToInternalMap.assign(size_t(outer->GetFieldCount()), -1);
  for (int32_t i = 0; i < InternalFieldsDescriptor->GetFieldCount(); ++i)
    InternalToExternalMap[size_t(i)] = outer->GetFieldFromName(InternalFieldsDescriptor->GetFieldDescriptor(i)->GetName());
  for (int32_t j = 0; j < outer->GetFieldCount(); ++j)
    ExternalToInternalMap[size_t(j)] = InternalFieldsDescriptor->GetFieldFromName(outer->GetFieldDescriptor(j)->GetName());
  // A computed column is never a base field's place, in or out.
  for (const TComputed& column : Computed) {
    // If result field 2 is computed and base field 5 has the same name, the name match has set the
    // entries to 5 and 2. Both become -1 here, so neither direction copies one into the other.
    if (column.ResultField < 0 || size_t(column.ResultField) >= ExternalToInternalMap.size()) continue;
    ExternalToInternalMap[size_t(column.ResultField)] = -1;
    for (int32_t& target : InternalToExternalMap)
      if (target == column.ResultField) target = -1;
  }
}

void TzdSqlLiveCursorMappingHandler::AddComputedColumn(int32_t aResultField, TzdSqlColumnCalculator* aCalculator) {
  Computed.push_back({aResultField, aCalculator});
}

// Makes both proxies if needed, points them at the two records, runs aCopy and returns 0 for
// success; errors leave as exceptions. The casts drop const because the proxies take writable
// buffers, so aCopy must write only to the side that is its caller's target.
template <class F>
uint32_t TzdSqlLiveCursorMappingHandler::WithBuffers(const void* aInner, const void* aOuter, F&& aCopy) {
  TzdSqlTableProxy* innerProxy = InternalCursorProxy();
  TzdSqlTableProxy* outerProxy = ExternalCursorProxy();
  uint8_t* inner = innerProxy->SwapRecordBuffer(static_cast<uint8_t*>(const_cast<void*>(aInner)));
  uint8_t* outer = outerProxy->SwapRecordBuffer(static_cast<uint8_t*>(const_cast<void*>(aOuter)));
  // The destructor puts the former buffers back even when aCopy throws; otherwise the proxies
  // would keep pointing at records that belong to the caller.
  struct TRestore {
    TzdSqlTableProxy* Inner;
    TzdSqlTableProxy* Outer;
    uint8_t* InnerBuffer;
    uint8_t* OuterBuffer;
    ~TRestore() {
      Inner->SwapRecordBuffer(InnerBuffer);
      Outer->SwapRecordBuffer(OuterBuffer);
    }
  } restore{innerProxy, outerProxy, inner, outer};
  aCopy();
  return 0;
}

// Expects BuildMaps to have run. Base fields without a result field are skipped, and the rest fall
// into exactly one of the two lists.
void TzdSqlLiveCursorMappingHandler::PlanMapOut() {
  fDirect.clear();
  fConverted.clear();
  const TzdFieldsDescriptor* outer = bmhDictionary->GetFieldsDescriptor();
  const int32_t inBitmap = InternalFieldsDescriptor->GetLogicalRecordLength();
  const int32_t outBitmap = outer->GetLogicalRecordLength();
  for (size_t i = 0; i < InternalToExternalMap.size(); ++i) {
    const int32_t j = InternalToExternalMap[i];
    if (j < 0) continue;
    const TzdFieldDescriptor* from = InternalFieldsDescriptor->GetFieldDescriptor(int32_t(i));
    const TzdFieldDescriptor* to = outer->GetFieldDescriptor(j);
    const TzdFieldType type = from->GetFieldType();
    // A plain byte copy is right only if type, length and storage code page all agree. Text of
    // equal length in another code page, for instance, has to be converted.
    const bool same = !zdIsBlobType(type) && type == to->GetFieldType() && from->GetLength() == to->GetLength() &&
                      from->GetUsedStorageCodePage() == to->GetUsedStorageCodePage();
    if (!same) {
      fConverted.emplace_back(int32_t(i), j);
      continue;
    }
    // The NULL bits follow the record data, one bit per field. With a base data length of 200,
    // base field 10 has its bit in byte 200 + 10 / 8 = 201 under mask 1 << 2 = 4; with a result
    // length of 64, result field 3 has byte 64 and mask 8.
    fDirect.push_back({from->GetOffset(), to->GetOffset(), from->GetLength(), inBitmap + int32_t(i) / 8,
                       outBitmap + j / 8, uint8_t(1u << (i % 8)), uint8_t(1u << (j % 8))});
  }
  fPlanned = true;
}

uint32_t TzdSqlLiveCursorMappingHandler::MapRecordOut(const void* aSource, void* aTarget) {
  try {
    if (!fPlanned) PlanMapOut();
    const auto* in = static_cast<const uint8_t*>(aSource);
    auto* out = static_cast<uint8_t*>(aTarget);
    for (const TDirectField& field : fDirect) {
      if ((in[field.InNullByte] & field.InNullMask) != 0) {
        out[field.OutNullByte] |= field.OutNullMask;
        // The bytes of a NULL field are zeroed, so nothing of an earlier record stays in a reused
        // target buffer.
        std::memset(out + field.OutOffset, 0, size_t(field.Length));
      } else {
        out[field.OutNullByte] &= uint8_t(~field.OutNullMask);
        std::memcpy(out + field.OutOffset, in + field.InOffset, size_t(field.Length));
      }
    }
    // Leaving here avoids WithBuffers, and with it the making of the two proxies.
    if (fConverted.empty() && Computed.empty()) return 0;
    return WithBuffers(aSource, aTarget, [&] {
      // The proxy members can be used directly, because WithBuffers has created both before it
      // calls this.
      for (const auto& [i, j] : fConverted) CopyField(fInternalProxy->FieldNC(i), fExternalProxy->FieldNC(j));
      for (const TComputed& column : Computed) {
        TzdVariant value;
        column.Calculator->GetValue(aSource, value);
        TzdSqlFieldProxy* field = fExternalProxy->FieldNC(column.ResultField);
        if (value.IsNull() || value.IsEmpty()) {
          field->SetFieldToNull();
        } else {
          field->SetValue(value, false, true);
        }
      }
    });
  } catch (...) {
    // The mapping cursor turns the exception into an error code for the caller; without one there
    // is nothing to convert it, so it goes on.
    if (bmhMappingCursor == nullptr) throw;
    return bmhMappingCursor->asoConvertCurrentException();
  }
}

// The base record is now the target, so it goes in as the inner buffer and the result record as
// the outer one. The loop runs over result fields, so base fields that no result field maps to
// keep what aTarget already holds.
uint32_t TzdSqlLiveCursorMappingHandler::MapRecordIn(const void* aSource, void* aTarget) {
  try {
    return WithBuffers(aTarget, aSource, [&] {
      for (size_t j = 0; j < ExternalToInternalMap.size(); ++j) {
        const int32_t i = ExternalToInternalMap[j];
        if (i >= 0) CopyField(fExternalProxy->FieldNC(int32_t(j)), fInternalProxy->FieldNC(i));
      }
    });
  } catch (...) {
    if (bmhMappingCursor == nullptr) throw;
    return bmhMappingCursor->asoConvertCurrentException();
  }
}
