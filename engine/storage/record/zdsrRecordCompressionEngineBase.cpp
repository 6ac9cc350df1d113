/*
 * Selects the record compression engine a descriptor names, and falls back to the Null engine when
 * there is no descriptor. Checks and creation share FindClass, but they treat null differently:
 * the check accepts it, while creation still returns an engine. The Null engine is also registered
 * by name, so startup and shutdown handle that class as well as the base class.
 */
#include "engine/storage/record/zdsrRecordCompressionEngineBase.h"

namespace {

constexpr char16_t kKind[] = u"RecordCompression";

// The registry of record compression engine classes.
TzdStringList* gRecordCompressionEngines = nullptr;

const TzdRecordCompressionEngineClassInfo& FindClass(const TzdBaseRecordCompressionDescriptor* aDescriptor) {
  return zdFindSubEngineClass<TzdRecordCompressionEngineClassInfo, EzdBaseRecordCompressionEngineException>(
      TzdBaseRecordCompressionEngine::ClassInfo(), kKind, aDescriptor->GetRecordCompressionEngine());
}

constexpr const TzdUnit* kUsesRecordCompressionEngineBase[] = {&zdsrSubEngineBaseUnit};

}  // namespace

TzdBaseRecordCompressionEngine::TzdBaseRecordCompressionEngine(const TzdBaseRecordCompressionDescriptor* aDescriptor,
                                                               int32_t aTableVersion)
    : TzdBaseSubEngine(aDescriptor != nullptr ? aDescriptor->GetID() : 0, aTableVersion),
      brceDescriptor(aDescriptor) {}

TzdStringList** TzdBaseRecordCompressionEngine::GetList() { return &gRecordCompressionEngines; }

void TzdBaseRecordCompressionEngine::CheckValidTable(TzdBaseTableDescriptor*) {}

// Accepts whatever it is given, as the descriptor is not read.
void TzdBaseRecordCompressionEngine::CheckValidDescriptor(const TzdBaseRecordCompressionDescriptor*) {}

void TzdBaseRecordCompressionEngine::CheckValidBaseFromDescriptor(
    const TzdBaseRecordCompressionDescriptor* aDescriptor) {
  if (aDescriptor == nullptr) return;
  FindClass(aDescriptor).CheckValidDescriptor(aDescriptor);
}

TzdBaseRecordCompressionEngine* TzdBaseRecordCompressionEngine::CreateEngine(
    const TzdBaseRecordCompressionDescriptor* aDescriptor, int32_t aTableVersion) {
  // Unlike the heap kinds, which answer null here, this gives callers an object they can call
  // without a null test. Its ID is 0, as there is no descriptor to take one from.
  if (aDescriptor == nullptr) return zdCreate<TzdNullRecordCompressionEngine>(nullptr, aTableVersion);
  return FindClass(aDescriptor).Create(aDescriptor, aTableVersion);
}

// Answers 0 and touches neither buffer, so the caller must not expect any output in the target.
uint16_t TzdNullRecordCompressionEngine::CompressRecord(const void*, void*) { return 0; }

// CompressRecord above produces no data, so there is nothing this engine could restore; a call
// raises 12289 before either buffer is used.
void TzdNullRecordCompressionEngine::DecompressRecord(const void*, uint16_t, void*) {
  throw EzdNullRecordCompressionEngineException(12289,
                                                u"DecompressRecord is not supported by TzdNullRecordCompressionEngine");
}

void zdsrRecordCompressionEngineBaseStartup() {
  TzdBaseSubEngine::RegisterBaseClass(TzdBaseRecordCompressionEngine::ClassInfo());
  TzdNullRecordCompressionEngine::ClassInfo().RegisterEngineClass(u"Null");
}

void zdsrRecordCompressionEngineBaseShutdown() {
  // Undoes startup in reverse: the Null class leaves first, then the base class, and the list is
  // deleted only after both.
  TzdNullRecordCompressionEngine::ClassInfo().UnregisterEngineClass();
  TzdBaseSubEngine::UnregisterBaseClass(TzdBaseRecordCompressionEngine::ClassInfo());
  delete gRecordCompressionEngines;
  gRecordCompressionEngines = nullptr;
}

constinit const TzdUnit zdsrRecordCompressionEngineBaseUnit{
    u"zdsrRecordCompressionEngineBase", &zdsrRecordCompressionEngineBaseStartup,
    &zdsrRecordCompressionEngineBaseShutdown, kUsesRecordCompressionEngineBase};
