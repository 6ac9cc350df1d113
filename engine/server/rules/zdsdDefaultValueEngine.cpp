/*
 * Computes field defaults and writes them into record buffers. CreateFor on the handler walks the
 * fields once, makes an engine for each default that applies on the requested side, and sorts
 * those engines into insert and modify lists. Applying a list then only runs engines against the
 * record and sets each field's NULL flag from the answer. Engine classes are looked up by
 * descriptor class name in a registry that start-up fills, so start-up must run before the first
 * handler is made.
 */
#include "engine/server/rules/zdsdDefaultValueEngine.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>

#include "engine/base/zdllComponent.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdVariantConverter.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/storage/zdsrTypes.h"
#include "platform/os/zdosRandom.h"

namespace {

// Nothing here allocates the list: GetList gives out the address of this pointer, and shut-down
// deletes what it points to.
TzdStringList* gDefaultValueEngines = nullptr;

constexpr int64_t kMsPerDay = 86400000;
// The day number of 1899-12-30, day 0 of a date-time value.
constexpr int64_t kDateDelta = 693594;

}  // namespace

TzdStringList** TzdBaseDefaultValueEngine::GetList() { return &gDefaultValueEngines; }

// A nil descriptor and a descriptor without a field both end in 9986, so later code uses the field
// without checking it.
TzdBaseDefaultValueEngine::TzdBaseDefaultValueEngine(TzdBaseDefaultValueDescriptor* aDescriptor, TzdAbstractCursor*)
    : bdceDescriptor(aDescriptor), bdceFieldDescriptor(aDescriptor != nullptr ? aDescriptor->GetField() : nullptr) {
  if (bdceFieldDescriptor == nullptr) throw EzdBaseDefaultValueEngineException(9986);
}

TzdBaseDefaultValueEngine* TzdBaseDefaultValueEngine::CreateFor(TzdBaseDefaultValueDescriptor* aDescriptor,
                                                                TzdAbstractCursor* aCursor) {
  if (aDescriptor == nullptr) throw EzdBaseDefaultValueEngineException(9986);
  // The cast gives nil both for an empty cache and for a cached class of another kind; either way
  // the registry is searched and the result cached, so later cursors on the same descriptor skip
  // the search by name.
  const auto* found = dynamic_cast<const TzdDefaultValueEngineClassInfo*>(aDescriptor->GetCachedEngineClass());
  if (found == nullptr) {
    found = &zdFindEngineClassFor<TzdDefaultValueEngineClassInfo, EzdBaseDefaultValueEngineException>(
        ClassInfo(), aDescriptor->ClassName(), u"DefaultValue");
    aDescriptor->SetCachedEngineClass(found);
  }
  return found->Create(aDescriptor, aCursor);
}

// ---------------------------------------------------------------------------
// The engines

bool TzdConstDefaultValueEngine::SetDefaultValue(void* aFieldValue) {
  const auto* descriptor = static_cast<const TzdConstDefaultValueDescriptor*>(GetDescriptor());
  const std::vector<uint8_t>& value = descriptor->GetDefaultValue();
  const size_t copied = std::min(value.size(), FieldLength());
  // An empty constant may have a nil data pointer, which memcpy must not be given even for zero
  // bytes.
  if (copied > 0) std::memcpy(aFieldValue, value.data(), copied);
  // A 4-byte constant in a 10-byte field copies 4 bytes and clears the other 6, so nothing of the
  // buffer's earlier content shows through.
  std::memset(static_cast<uint8_t*>(aFieldValue) + copied, 0, FieldLength() - copied);
  return true;
}

// The clock is read once, so the date and time parts belong to the same instant. A reading of
// 45000.75 gives day 45000 and 64800000 ms; the day number becomes 45000 + 693594 = 738594.
bool TzdCurrentDateTimeDefaultValueEngine::SetDefaultValue(void* aFieldValue) {
  const double now = zdNow();
  double day = std::floor(now);
  int64_t ms = std::llround((now - day) * static_cast<double>(kMsPerDay));
  // Rounding can reach a full day: a fraction of 0.999999999 gives 86399999.91, rounded to
  // 86400000. That is carried into the next day at 0 ms, so a time stays below 86400000.
  if (ms >= kMsPerDay) {
    ms -= kMsPerDay;
    day += 1;
  }
  const int64_t dayNumber = static_cast<int64_t>(day) + kDateDelta;
  switch (GetFieldDescriptor()->GetFieldType()) {
    case zdtDate:
      zdStoreLE32(aFieldValue, static_cast<uint32_t>(dayNumber));
      break;
    case zdtTime:
      zdStoreLE32(aFieldValue, static_cast<uint32_t>(ms));
      break;
    case zdtDateTime: {
      // Milliseconds counted on the day-number scale, held as a double: 738594 * 86400000 +
      // 64800000 = 63814586400000, far below 2^53 and therefore exact.
      const double stamp = static_cast<double>(dayNumber * kMsPerDay + ms);
      uint64_t bits = 0;
      std::memcpy(&bits, &stamp, 8);
      zdStoreLE64(aFieldValue, bits);
      break;
    }
    default:
      break;
  }
  return true;
}

// The base class is constructed first, so FieldLength already works when the buffer is sized. The
// buffer starts zeroed and has exactly the field's length, which lets SetDefaultValue copy it
// whole. The name stays an empty string when the cursor, its database or the session is nil.
TzdCurrentUserDefaultValueEngine::TzdCurrentUserDefaultValueEngine(TzdBaseDefaultValueDescriptor* aDescriptor,
                                                                   TzdAbstractCursor* aCursor)
    : TzdBaseDefaultValueEngine(aDescriptor, aCursor), cudveUserName(FieldLength(), 0) {
  std::u16string user;
  if (aCursor != nullptr && aCursor->GetDatabase() != nullptr && aCursor->GetDatabase()->GetSession() != nullptr) {
    user = aCursor->GetDatabase()->GetSession()->GetUserName();
  }
  // A name longer than the field keeps what fits.
  const TzdFieldDescriptor* field = GetFieldDescriptor();
  zdVariantToFieldBufferFmt(zdDefaultFormatSettings(), field->GetFieldType(), field->GetUsedStorageCodePage(), true,
                            field->GetLength(), cudveUserName.data(), TzdVariant::UString(user), field->GetDecPl(),
                            field->GetUnits());
}

bool TzdCurrentUserDefaultValueEngine::SetDefaultValue(void* aFieldValue) {
  std::memcpy(aFieldValue, cudveUserName.data(), cudveUserName.size());
  return true;
}

bool TzdAutoGuidDefaultValueEngine::SetDefaultValue(void* aFieldValue) {
  uint8_t guid[16] = {};
  // The length is tested first, so a field under 16 bytes is refused before random bytes are drawn
  // or the record is touched.
  if (FieldLength() < sizeof guid || !zdosRandomBytes(guid, sizeof guid)) return false;
  // Version 4 (random) in the high nibble of D3, variant 10 in D4[0].
  guid[7] = static_cast<uint8_t>((guid[7] & 0x0F) | 0x40);
  // Only the marker bits are forced and the rest stay random: 0xB3 in byte 7 becomes 0x43, and
  // 0xF5 in byte 8 becomes 0xB5.
  guid[8] = static_cast<uint8_t>((guid[8] & 0x3F) | 0x80);
  std::memcpy(aFieldValue, guid, sizeof guid);
  return true;
}

bool TzdEmptyDefaultValueEngine::SetDefaultValue(void* aFieldValue) {
  std::memset(aFieldValue, 0, FieldLength());
  return true;
}

// ---------------------------------------------------------------------------
// TzdDefaultValueHandler

TzdDefaultValueHandler* TzdDefaultValueHandler::CreateFor(TzdFieldsDescriptor* aFieldsDescriptor, TzdApplyAt aApplyAt,
                                                          TzdAbstractCursor* aCursor) {
  const int32_t count = aFieldsDescriptor->GetFieldCount();
  // The descriptor's sides are a bit set, so one default may apply on both the server and the
  // client.
  auto applies = [&](int32_t aField) {
    TzdBaseDefaultValueDescriptor* descriptor = aFieldsDescriptor->GetFieldDescriptor(aField)->GetDefaultValue();
    return descriptor != nullptr && (descriptor->GetApplyAt() & zdApplyAtSet(aApplyAt)) != 0;
  };
  // Every cursor asks; most tables have no default values at all.
  int32_t first = 0;
  while (first < count && !applies(first)) ++first;
  if (first == count) return nullptr;
  // Held by a smart pointer because making an engine can throw; the handler and the engines made
  // so far are then freed.
  std::unique_ptr<TzdDefaultValueHandler, TzdFreeDeleter> handler(zdCreate<TzdDefaultValueHandler>(aFieldsDescriptor));
  // One slot per field, nil where no default applies, so a field number indexes it directly.
  handler->dvhEnginesByIndex.assign(static_cast<size_t>(count), nullptr);
  for (int32_t i = first; i < count; ++i) {
    if (!applies(i)) continue;
    TzdBaseDefaultValueDescriptor* descriptor = aFieldsDescriptor->GetFieldDescriptor(i)->GetDefaultValue();
    handler->dvhEngines.emplace_back(TzdBaseDefaultValueEngine::CreateFor(descriptor, aCursor));
    TzdBaseDefaultValueEngine* engine = handler->dvhEngines.back().get();
    handler->dvhEnginesByIndex[static_cast<size_t>(i)] = engine;
    const size_t overwrite = descriptor->GetOverwriteNonNull() ? 1 : 0;
    // dvhEngines owns the engines and the lists only borrow them. An engine may stand in the
    // insert list, the modify list, both or neither; with neither it is still reachable through
    // its field number.
    if (descriptor->GetApplyOnInsert()) handler->dvhEnginesInsert[overwrite].push_back(engine);
    if (descriptor->GetApplyOnModify()) handler->dvhEnginesModify[overwrite].push_back(engine);
  }
  if (handler->dvhEngines.empty()) return nullptr;
  return handler.release();
}

// The NULL flag is written after the engine has run because it depends on the answer. An engine
// that fails turns even a field that held a value into NULL.
bool TzdDefaultValueHandler::ApplyOne(TzdBaseDefaultValueEngine& aEngine, void* aRecord) const {
  const TzdFieldDescriptor* field = aEngine.GetFieldDescriptor();
  const bool stored = aEngine.SetDefaultValue(static_cast<uint8_t*>(aRecord) + field->GetOffset());
  dvhFieldsDescriptor->SetRecordFieldNull(field->GetNumber(), aRecord, !stored);
  return stored;
}

// A field has one default and so stands in just one of the two lists. With a value of 5 in the
// record, a default in list 0 leaves the 5 and one in list 1 replaces it.
void TzdDefaultValueHandler::Apply(const TEngineLists& aLists, void* aRecord) const {
  for (TzdBaseDefaultValueEngine* engine : aLists[0]) {
    if (dvhFieldsDescriptor->IsRecordFieldNull(engine->GetFieldDescriptor()->GetNumber(), aRecord)) {
      ApplyOne(*engine, aRecord);
    }
  }
  for (TzdBaseDefaultValueEngine* engine : aLists[1]) ApplyOne(*engine, aRecord);
}

// False has a second meaning besides a missing default or a field number out of range: the engine
// ran but could not supply a value, and the field is now NULL.
bool TzdDefaultValueHandler::SetDefaultValue(void* aRecord, int32_t aField) {
  if (aField < 0 || static_cast<size_t>(aField) >= dvhEnginesByIndex.size()) return false;
  TzdBaseDefaultValueEngine* engine = dvhEnginesByIndex[static_cast<size_t>(aField)];
  return engine != nullptr && ApplyOne(*engine, aRecord);
}

// ---------------------------------------------------------------------------

namespace {

// Start-up and shut-down both walk this list, so a new engine class added here is registered and
// unregistered alike.
std::vector<const TzdRegisterableEngineClassInfo*> DefaultValueEngines() {
  return {&TzdConstDefaultValueEngine::ClassInfo(), &TzdCurrentDateTimeDefaultValueEngine::ClassInfo(),
          &TzdCurrentUserDefaultValueEngine::ClassInfo(), &TzdAutoGuidDefaultValueEngine::ClassInfo(),
          &TzdEmptyDefaultValueEngine::ClassInfo()};
}

void zdsdDefaultValueEngineStartup() {
  for (const TzdRegisterableEngineClassInfo* engine : DefaultValueEngines()) engine->RegisterEngineClass();
}

// The classes are unregistered while the list still exists; only then is it deleted and the
// pointer cleared.
void zdsdDefaultValueEngineShutdown() {
  for (const TzdRegisterableEngineClassInfo* engine : DefaultValueEngines()) engine->UnregisterEngineClass();
  delete gDefaultValueEngines;
  gDefaultValueEngines = nullptr;
}

constexpr const TzdUnit* kUsesDefaultValueEngine[] = {&zdllClassesUnit, &zdsdDataDictionaryUnit};

}  // namespace

// constinit guarantees initialization at compile time, so other static initializers can refer to
// this unit whatever order they run in.
constinit const TzdUnit zdsdDefaultValueEngineUnit{u"zdsdDefaultValueEngine", &zdsdDefaultValueEngineStartup,
                                                   &zdsdDefaultValueEngineShutdown, kUsesDefaultValueEngine};
