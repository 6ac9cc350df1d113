/*
 * Fills one target field per record: the field's converter or the default writes the value and the
 * NULL flag, a special engine may then work on it, and a remaining failure is described for the
 * thread. The constructor fixes the fields, offsets and helper engines that MapField relies on.
 * Result codes drive the flow: kzdMappingConverted goes on to the special engine, and whatever
 * other code is left ends in AddErrorDetails.
 */
#include "engine/server/mappers/zdsrFieldMapperEngine.h"

#include "engine/server/cursors/zdsrServerCursor.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"

namespace {

// A null cursor gives null fields, which FindField reports as a missing field instead of
// dereferencing them.
TzdFieldsDescriptor* FieldsOf(TzdServerBaseCursor* aCursor) {
  return aCursor != nullptr ? aCursor->GetTableDescriptor()->GetFieldsDescriptor() : nullptr;
}

// The field of that name, or 10038 "<code's text> Field "<name>" not in
// <aSide> dictionary".
TzdFieldDescriptor* FindField(const TzdFieldsDescriptor* aFields, const std::u16string& aName,
                              const char16_t* aSide) {
  const int32_t number = aFields != nullptr ? aFields->GetFieldFromName(aName) : -1;
  if (number < 0) {
    throw EzdFieldMapperEngineException(10038, std::u16string(kzdOrgMarker) + u" Field \"" +
                                                   zdNeutralizeMarkers(aName) + u"\" not in " + aSide +
                                                   u" dictionary");
  }
  return aFields->GetFieldDescriptor(number);
}

std::u16string FieldLines(const TzdFieldDescriptor* aSource, const TzdFieldDescriptor* aTarget) {
  return u"Source Field: " + (aSource != nullptr ? aSource->ToString() : std::u16string()) +
         u"\r\nTarget Field: " + aTarget->ToString();
}

uint8_t* At(void* aRecord, int32_t aOffset) { return static_cast<uint8_t*>(aRecord) + aOffset; }
const uint8_t* At(const void* aRecord, int32_t aOffset) { return static_cast<const uint8_t*>(aRecord) + aOffset; }

}  // namespace

// Reads the field as a variant and turns a failure of either caught type into text, so that
// describing one mapping error does not raise another.
std::u16string zdMappingValueText(const TzdFieldsDescriptor& aFields, const void* aRecord, int32_t aField) {
  TzdVariant value;
  try {
    value = aFields.fsdGetFieldByIndexAsVariant(aRecord, aField);
  } catch (EzdBaseException& e) {
    return u"[Error: " + e.GetProcessedErrorString() + u"]";
  } catch (const EzdRuntimeError& e) {
    return u"[Error: " + e.Message() + u"]";
  }
  return zdNeutralizeMarkers(zdKeyValueText(value));
}

TzdFieldMapperEngine::TzdFieldMapperEngine(const TzdFieldMapperDescriptor& aDescriptor,
                                           TzdServerBaseCursor* aSourceCursor, TzdServerBaseCursor* aTargetCursor)
    : fmeSourceFieldsDescriptor(FieldsOf(aSourceCursor)),
      fmeTargetFieldsDescriptor(FieldsOf(aTargetCursor)),
      fmeDataLossAction(aDescriptor.GetDataLossAction()) {
  fmeTargetFieldDesc = FindField(fmeTargetFieldsDescriptor, aDescriptor.GetTargetName(), u"target");
  fmeTargetFieldNumber = fmeTargetFieldDesc->GetNumber();
  fmeTargetFieldOffset = fmeTargetFieldDesc->GetOffset();
  // An empty source name leaves the source number at -1 and the method unassigned, which is how
  // MapField knows that there is nothing to convert.
  if (!aDescriptor.GetSourceName().empty()) {
    fmeSourceFieldDesc = FindField(fmeSourceFieldsDescriptor, aDescriptor.GetSourceName(), u"source");
    fmeSourceFieldNumber = fmeSourceFieldDesc->GetNumber();
    fmeSourceFieldOffset = fmeSourceFieldDesc->GetOffset();
    fmeFieldMapper = TzdBaseFieldMapper::CreateMapper(*fmeSourceFieldDesc, aSourceCursor, *fmeTargetFieldDesc,
                                                      aTargetCursor, &aDescriptor, fmeFieldMapperMethod);
    if (!fmeFieldMapperMethod.Assigned()) {
      throw EzdFieldMapperEngineException(10002, std::u16string(kzdOrgMarker) +
                                                     u"\r\n\r\nNo valid Field Mapper available.\r\n\r\n" +
                                                     FieldLines(fmeSourceFieldDesc, fmeTargetFieldDesc));
    }
  }
  if (aDescriptor.GetApplyDefault() && fmeTargetFieldDesc->GetDefaultValue() != nullptr) {
    fmeDefaultValueEngine.reset(
        TzdBaseDefaultValueEngine::CreateFor(fmeTargetFieldDesc->GetDefaultValue(), aTargetCursor));
  }
  // The choice depends on the target type alone, so a mapping without a source gets its special
  // engine too.
  if (const TzdFieldMapperEngineClassInfo* special = SpecialMapper(fmeTargetFieldDesc->GetFieldType())) {
    fmeSpecialMapperEngine.reset(special->Create(aDescriptor, aSourceCursor, aTargetCursor));
  }
}

TzdFieldMapperEngine::~TzdFieldMapperEngine() = default;

void TzdFieldMapperEngine::BeforeFirstRecord() {
  if (fmeSpecialMapperEngine != nullptr) fmeSpecialMapperEngine->BeforeFirstRecord();
}

void TzdFieldMapperEngine::BeforeCommit() {
  if (fmeSpecialMapperEngine != nullptr) fmeSpecialMapperEngine->BeforeCommit();
}

// The answer tells whether a default engine exists, not whether it gave a value: when
// SetDefaultValue answers false, the field becomes NULL and this still returns true.
bool TzdFieldMapperEngine::StoreDefault(void* aTarget) const {
  if (fmeDefaultValueEngine == nullptr) return false;
  const bool stored = fmeDefaultValueEngine->SetDefaultValue(At(aTarget, fmeTargetFieldOffset));
  fmeTargetFieldsDescriptor->SetRecordFieldNull(fmeTargetFieldNumber, aTarget, !stored);
  return true;
}

uint32_t TzdFieldMapperEngine::MapField(const void* aSource, void* aTarget) {
  uint32_t result = kzdMappingConverted;
  // Assigned must be tested first: without a source field the number is -1 and the source fields
  // may be null, so the NULL test must not run.
  if (!fmeFieldMapperMethod.Assigned() ||
      fmeSourceFieldsDescriptor->IsRecordFieldNullFast(fmeSourceFieldNumber, aSource)) {
    // Without a default the target keeps what the caller put there.
    StoreDefault(aTarget);
  } else {
    result = fmeFieldMapperMethod(At(aSource, fmeSourceFieldOffset), At(aTarget, fmeTargetFieldOffset));
    if (result == kzdMappingConverted) {
      // The NULL flag is set apart from the value, so a converted value also needs its flag
      // cleared, in case the caller's buffer had it set.
      fmeTargetFieldsDescriptor->SetRecordFieldNull(fmeTargetFieldNumber, aTarget, false);
    } else if (result == kzdMappingNoValue || (result == kzdMappingInvalid && fmeDataLossAction == dlaNull)) {
      // For example, 10002 under dlaNull takes the default if there is one and NULL otherwise,
      // then counts as converted; under dlaFail the 10002 stays and the special engine is skipped.
      if (!StoreDefault(aTarget)) fmeTargetFieldsDescriptor->SetRecordFieldNull(fmeTargetFieldNumber, aTarget, true);
      result = kzdMappingConverted;
    }
  }
  // Runs last because a special engine works on the finished value and NULL flag; the
  // auto-increment engine, for one, reads both from aTarget.
  if (result == kzdMappingConverted && fmeSpecialMapperEngine != nullptr) {
    result = fmeSpecialMapperEngine->MapField(aSource, aTarget);
  }
  return result == kzdMappingConverted ? result : AddErrorDetails(result, aSource);
}

std::u16string TzdFieldMapperEngine::SourceValueText(const void* aSource) const {
  if (fmeSourceFieldDesc == nullptr) return u"NULL";
  return zdMappingValueText(*fmeSourceFieldsDescriptor, aSource, fmeSourceFieldNumber);
}

uint32_t TzdFieldMapperEngine::AddErrorDetails(uint32_t aErrorCode, const void* aSource) {
  if (aErrorCode != kzdMappingInvalid) return aErrorCode;
  uint32_t lastCode = 0;
  std::u16string text;
  EzdBaseException::GetLastConvertedException(lastCode, text);
  // A message left under another code belongs to a different failure; appending to it would mix
  // two errors, so the text restarts from the marker.
  if (lastCode != kzdMappingInvalid || text.empty()) text = kzdOrgMarker;
  text += u"\r\n\r\n" + FieldLines(fmeSourceFieldDesc, fmeTargetFieldDesc) + u"\r\nSource Value: " +
          SourceValueText(aSource);
  // MapField can return only a number, so the text travels through the thread's last exception,
  // where the record engine adds its own lines.
  EzdBaseException::SetLastConvertedException(kzdMappingInvalid, text);
  return kzdMappingInvalid;
}

void zdsrFieldMapperEngineStartup() { TzdFieldMapperEngine::ClassInfo().RegisterEngineClass(); }

void zdsrFieldMapperEngineShutdown() { TzdFieldMapperEngine::ClassInfo().UnregisterEngineClass(); }

namespace {
constexpr const TzdUnit* kFieldMapperEngineUses[] = {&zdsdFieldMapperEngineBaseUnit, &zdsdDefaultValueEngineUnit};
}  // namespace

constinit const TzdUnit zdsrFieldMapperEngineUnit{u"zdsrFieldMapperEngine", &zdsrFieldMapperEngineStartup,
                                                  &zdsrFieldMapperEngineShutdown, kFieldMapperEngineUses};
