/*
 * Tracks the highest auto-increment number of a run in fmeaHighAutoInc and pushes it into the
 * target cursor's counter before the first record, whenever it rises, and before the commit.
 * MapField looks at the target buffer only, so the field's converter must already have written the
 * value and the NULL flag. A counter the cursor refuses raises in the two Before calls and comes
 * back as a code from MapField.
 */
#include "engine/server/mappers/zdsrFieldMapperEngineAutoInc.h"

#include <algorithm>
#include <limits>

#include "engine/server/cursors/zdsrServerCursor.h"
#include "engine/storage/zdsrTypes.h"

namespace {
// The code and text the table's counter gives when it is exhausted.
constexpr uint32_t kAutoIncExhausted = 9731;
}  // namespace

TzdFieldMapperEngineAutoInc::TzdFieldMapperEngineAutoInc(const TzdFieldMapperDescriptor& aDescriptor,
                                                         TzdServerBaseCursor* aSourceCursor,
                                                         TzdServerBaseCursor* aTargetCursor)
    : fmeaSourceCursor(aDescriptor.GetSourceName().empty() ? nullptr : aSourceCursor),
      fmeaTargetCursor(aTargetCursor),
      fmeaTargetFieldsDescriptor(aTargetCursor->GetTableDescriptor()->GetFieldsDescriptor()),
      fmeaApplyToNull(aDescriptor.GetApplyDefault()) {
  fmeaTargetFieldNumber = fmeaTargetFieldsDescriptor->GetFieldFromName(aDescriptor.GetTargetName());
  if (fmeaTargetFieldNumber < 0) throw EzdFieldMapperEngineException(10038);
  const TzdFieldDescriptor* field = fmeaTargetFieldsDescriptor->GetFieldDescriptor(fmeaTargetFieldNumber);
  // Registered for auto-increment fields only, which hold 4 bytes.
  zdAssert(field->GetLength() == 4, u"zdsrFieldMapperEngineAutoInc");
  fmeaTargetFieldOffset = field->GetOffset();
}

void TzdFieldMapperEngineAutoInc::SetTargetCounter(uint32_t aValue) {
  const uint32_t result = fmeaTargetCursor->sbcAutoIncSetDirect(aValue);
  if (result != 0) throw EzdFieldMapperEngineException(result);
}

void TzdFieldMapperEngineAutoInc::BeforeFirstRecord() {
  if (fmeaSourceCursor != nullptr) fmeaHighAutoInc = fmeaSourceCursor->sbcAutoIncGet();
  SetTargetCounter(fmeaHighAutoInc);
}

void TzdFieldMapperEngineAutoInc::BeforeCommit() {
  // The source's counter may lie above the highest number copied, or new numbers may have passed
  // it: a mark of 120 against 150 gives 150, while a mark of 160 stays.
  if (fmeaSourceCursor != nullptr) fmeaHighAutoInc = std::max(fmeaHighAutoInc, fmeaSourceCursor->sbcAutoIncGet());
  SetTargetCounter(fmeaHighAutoInc);
}

uint32_t TzdFieldMapperEngineAutoInc::MapField(const void* /*aSource*/, void* aTarget) {
  uint8_t* field = static_cast<uint8_t*>(aTarget) + fmeaTargetFieldOffset;
  if (!fmeaTargetFieldsDescriptor->IsRecordFieldNullFast(fmeaTargetFieldNumber, aTarget)) {
    const uint32_t value = zdLoadLE32(field);
    // With the mark at 100, a copied 70 returns here and leaves the counter alone, while 130
    // raises the mark, so that the next NULL to be numbered gets 131.
    if (value <= fmeaHighAutoInc) return 0;
    fmeaHighAutoInc = value;
  } else if (fmeaApplyToNull) {
    // Tested before the increment, so that on exhaustion the mark and the field stay unchanged.
    if (fmeaHighAutoInc == std::numeric_limits<uint32_t>::max()) {
      return static_cast<uint32_t>(zdSetMessage(kAutoIncExhausted, u"Maximum AutoInc value has been reached"));
    }
    ++fmeaHighAutoInc;
    zdStoreLE32(field, fmeaHighAutoInc);
    fmeaTargetFieldsDescriptor->SetRecordFieldNull(fmeaTargetFieldNumber, aTarget, false);
  } else {
    return 0;
  }
  // Reached only when the mark rose; the cursor's code becomes the result for the field.
  return fmeaTargetCursor->sbcAutoIncSetDirect(fmeaHighAutoInc);
}

void zdsrFieldMapperEngineAutoIncStartup() {
  // Filed under zdtAutoInc, the target field type for which the field mapper engine then finds it.
  zdRegisterSpecialFieldMapperEngine(TzdFieldMapperEngineAutoInc::ClassInfo(), zdtAutoInc);
}

void zdsrFieldMapperEngineAutoIncShutdown() {
  zdUnregisterSpecialFieldMapperEngine(TzdFieldMapperEngineAutoInc::ClassInfo(), zdtAutoInc);
}

namespace {
constexpr const TzdUnit* kFieldMapperEngineAutoIncUses[] = {&zdsrFieldMapperEngineUnit};
}  // namespace

constinit const TzdUnit zdsrFieldMapperEngineAutoIncUnit{u"zdsrFieldMapperEngineAutoInc",
                                                         &zdsrFieldMapperEngineAutoIncStartup,
                                                         &zdsrFieldMapperEngineAutoIncShutdown,
                                                         kFieldMapperEngineAutoIncUses};
