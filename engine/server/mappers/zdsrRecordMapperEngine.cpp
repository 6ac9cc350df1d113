/*
 * Maps a whole record by running a list of field engines over the same two buffers. The
 * constructor fills the list from the descriptor's mappings and lets AddUnmappedEngines append the
 * rest; BeforeFirstRecord, MapRecord and BeforeCommit then walk it in that order. When a field
 * fails, AddErrorDetails extends the message the field engine left for the thread, using
 * SourceKeyLine to name the record.
 */
#include "engine/server/mappers/zdsrRecordMapperEngine.h"

#include "engine/dictionary/zdsdDataDictionary_Table.h"
#include "engine/mapping/zdsdRecordMapperDescriptor.h"
#include "engine/server/cursors/zdsrServerCursor.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"

namespace {

const TzdRecordMapperDescriptor& RecordMapperOf(const TzdBaseRecordMapperDescriptor& aDescriptor) {
  const auto* descriptor = dynamic_cast<const TzdRecordMapperDescriptor*>(&aDescriptor);
  // The pointer form of the cast gives null on a wrong type; the call must not return, as the next
  // line dereferences the pointer.
  if (descriptor == nullptr) zdRaiseInvalidCast();
  return *descriptor;
}

// Whether the key of an index names at most one record and every record
// has one.
bool IdentifiesRecords(const TzdIndexDescriptor& aIndex) {
  if (aIndex.GetDups() == idAll) return false;
  const auto* key = dynamic_cast<const TzdCompKeyDescriptor*>(aIndex.GetKeyDescriptor());
  // A filter can leave records out of the index, and such a record would have no key to show.
  if (key == nullptr || key->GetFilter() != nullptr) return false;
  bool allRequired = true;
  for (int32_t i = 0; i < key->GetKeyFieldCount(); ++i) {
    const TzdKeyFieldDescriptor* keyField = key->ckdGetKeyField(i);
    if (keyField->GetNullBehaviour() == nbFilterNull || keyField->GetNullBehaviour() == nbFilterNonNull) return false;
    const TzdFieldDescriptor* field = keyField->GetField();
    allRequired = allRequired && field != nullptr && field->GetRequired();
  }
  // With idNone no key repeats; otherwise keys containing NULL might, so an index on a required A
  // and an optional B passes only with idNone.
  return aIndex.GetDups() == idNone || allRequired;
}

}  // namespace

TzdIndexDescriptor* zdRecordIdentifyingIndex(const TzdBaseTableDescriptor& aTable) {
  const TzdMainIndicesDescriptor* indices = aTable.GetIndicesDescriptor();
  if (indices == nullptr) return nullptr;
  for (int32_t i = 0; i < indices->GetIndexCount(); ++i) {
    TzdIndexDescriptor* index = indices->GetIndexDescriptor(i);
    if (IdentifiesRecords(*index)) return index;
  }
  return nullptr;
}

TzdRecordMapperEngine::TzdRecordMapperEngine(const TzdBaseRecordMapperDescriptor& aDescriptor,
                                             TzdServerBaseCursor* aSourceCursor, TzdServerBaseCursor* aTargetCursor)
    : rmeSourceCursor(aSourceCursor) {
  const TzdRecordMapperDescriptor& descriptor = RecordMapperOf(aDescriptor);
  rmeFieldMapper.reserve(static_cast<size_t>(descriptor.GetFieldMapperCount()));
  TzdStringList mappedNames;
  for (int32_t i = 0; i < descriptor.GetFieldMapperCount(); ++i) {
    const TzdFieldMapperDescriptor& mapping = *descriptor.rmdGetMapper(i);
    // An engine that cannot be made raises here, and the ones already in the vector are freed with
    // it.
    rmeFieldMapper.push_back(TzdBaseFieldMapperEngine::CreateFor(mapping, aSourceCursor, aTargetCursor));
    if (!mapping.GetTargetName().empty()) mappedNames.Add(mapping.GetTargetName());
  }
  AddUnmappedEngines(descriptor, mappedNames, aSourceCursor, aTargetCursor);
}

TzdRecordMapperEngine::~TzdRecordMapperEngine() = default;

void TzdRecordMapperEngine::AddUnmappedEngines(const TzdRecordMapperDescriptor& aDescriptor,
                                               const TzdStringList& aMappedNames, TzdServerBaseCursor* aSourceCursor,
                                               TzdServerBaseCursor* aTargetCursor) {
  TzdStringList mapped, targetFields;
  mapped.Assign(aMappedNames);
  aTargetCursor->GetTableDescriptor()->GetFieldsDescriptor()->GetFields(targetFields);
  const bool applyDefault = aDescriptor.GetApplyDefaultForUnmapped();
  zdMergeNamesAsciiCase(
      mapped, targetFields, [](int32_t, int32_t) {},
      [&](int32_t aUnmapped) {
        const auto* field = static_cast<const TzdFieldDescriptor*>(targetFields.GetObject(aUnmapped));
        // With applyDefault off, a field that merely has a default is passed over, but one whose
        // type has a special engine still gets its engine.
        if (!(applyDefault && field->GetDefaultValue() != nullptr) && !TzdBaseFieldMapperEngine::HasSpecialMapper(field->GetFieldType())) return;
        // The empty source name leads the engine straight to the default. The descriptor is kept
        // in a member because the engine is given a reference to it; the vector holds pointers, so
        // its growth does not move the descriptor.
        rmeFieldMapperDescriptors.emplace_back(zdCreate<TzdFieldMapperDescriptor>(u"", field->GetName(), dlaFail));
        // Must precede CreateFor, as the field engine reads the flag while it is constructed.
        rmeFieldMapperDescriptors.back()->SetApplyDefault(applyDefault);
        rmeFieldMapper.push_back(
            TzdBaseFieldMapperEngine::CreateFor(*rmeFieldMapperDescriptors.back(), aSourceCursor, aTargetCursor));
      });
}

void TzdRecordMapperEngine::BeforeFirstRecord() {
  for (const TzdFieldMapperEnginePtr& engine : rmeFieldMapper) engine->BeforeFirstRecord();
}

void TzdRecordMapperEngine::BeforeCommit() {
  for (const TzdFieldMapperEnginePtr& engine : rmeFieldMapper) engine->BeforeCommit();
}

uint32_t TzdRecordMapperEngine::MapRecord(const void* aSource, void* aTarget) {
  for (const TzdFieldMapperEnginePtr& engine : rmeFieldMapper) {
    const uint32_t result = engine->MapField(aSource, aTarget);
    if (result != 0) return AddErrorDetails(result, aSource);
  }
  return 0;
}

std::u16string TzdRecordMapperEngine::SourceKeyLine(const void* aSource) const {
  try {
    const TzdIndexDescriptor* index = zdRecordIdentifyingIndex(*rmeSourceCursor->GetTableDescriptor());
    if (index == nullptr) return std::u16string();
    const std::unique_ptr<TzdBaseKeyEngine, TzdFreeDeleter> keyEngine(
        TzdBaseKeyEngine::CreateFor(index->GetKeyDescriptor()));
    void* key = keyEngine->AllocKey();
    // Frees the key on the early return and on an exception as well as at the normal end. Being
    // declared after keyEngine, it is destroyed first, while the engine is still there to free the
    // key.
    struct TKeyHolder {
      const TzdBaseKeyEngine& Engine;
      void*& Key;
      ~TKeyHolder() { Engine.FreeKey(Key); }
    } holder{*keyEngine, key};
    // A key that cannot be built drops the line; its code is not passed on, so the mapping's error
    // stays the one reported.
    if (keyEngine->BuildKey(aSource, key, 0, true) != 0) return std::u16string();
    return u"\r\nSource Key (Index: " + zdNeutralizeMarkers(index->GetName()) +
           u"): " + zdNeutralizeMarkers(keyEngine->KeyAsString(key));
  } catch (...) {
    // The key line is a courtesy of the message: a key that cannot be
    // shown leaves it out rather than hide the mapping's own failure.
    return std::u16string();
  }
}

uint32_t TzdRecordMapperEngine::AddErrorDetails(uint32_t aErrorCode, const void* aSource) {
  uint32_t lastCode = 0;
  std::u16string text;
  EzdBaseException::GetLastConvertedException(lastCode, text);
  // A matching code keeps the field engine's text, so a 10002 reads fields, source value, source
  // table, then key; on a mismatch the text belongs to another failure, and the marker starts a
  // new one.
  if (lastCode != aErrorCode || text.empty()) text = kzdOrgMarker;
  text += u"\r\n\r\nSource Table: " + zdNeutralizeMarkers(rmeSourceCursor->GetFullName());
  text += SourceKeyLine(aSource);
  EzdBaseException::SetLastConvertedException(aErrorCode, text);
  return aErrorCode;
}

void zdsrRecordMapperEngineStartup() { TzdRecordMapperEngine::ClassInfo().RegisterEngineClass(); }

void zdsrRecordMapperEngineShutdown() { TzdRecordMapperEngine::ClassInfo().UnregisterEngineClass(); }

namespace {
constexpr const TzdUnit* kRecordMapperEngineUses[] = {&zdsdRecordMapperEngineBaseUnit, &zdsrFieldMapperEngineUnit,
                                                      &zdsdRecordMapperDescriptorUnit};
}  // namespace

// Constant initialisation makes the unit usable before dynamic initialisers run, whatever the
// order of the source files.
constinit const TzdUnit zdsrRecordMapperEngineUnit{u"zdsrRecordMapperEngine", &zdsrRecordMapperEngineStartup,
                                                   &zdsrRecordMapperEngineShutdown, kRecordMapperEngineUses};
