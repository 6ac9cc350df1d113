#include "engine/storage/tablefile/zdseAutoIncEngineSimple.h"

namespace {

constexpr const TzdUnit* kUsesAutoIncEngineSimple[] = {&zdsrAutoIncEngineBaseUnit};

}  // namespace

TzdSimpleAutoIncEngine::TzdSimpleAutoIncEngine(TzdBaseAutoIncDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                                               const TzdBlockAccessList& aFiles)
    : TzdBaseAutoIncEngine(aDescriptor, aTrans, aFiles) {
  if (const auto* advanced = dynamic_cast<const TzdAdvAutoIncDescriptor*>(aDescriptor)) {
    aieInitialValue = advanced->GetInitialValue();
    aieStep = advanced->GetStep();
  }
  // The descriptor refuses a step of 0; a counter must move.
  zdAssert(aieStep != 0, u"zdseAutoIncEngineSimple");
  TzdHeaderAccessPtr header(baieDataFile->HeaderAccess(aTrans, aTrans != nullptr));
  if (aTrans != nullptr) {
    aieHeaderSection =
        header->RegisterHeaderSection(aDescriptor->GetHeaderSection(), kzdAutoIncSectionSize, true, false);
    zdStoreLE32(header->GetHeader() + aieHeaderSection, aieInitialValue - aieStep);
  } else {
    aieHeaderSection =
        header->RegisterHeaderSection(aDescriptor->GetHeaderSection(), kzdAutoIncSectionSize, false, false);
  }
}

uint32_t TzdSimpleAutoIncEngine::NextAutoIncValue(TzdBaseTransaction* aTrans) {
  TzdHeaderAccessPtr header(baieDataFile->HeaderAccess(aTrans, true));
  uint8_t* section = header->GetHeader() + aieHeaderSection;
  const uint32_t last = zdLoadLE32(section);
  // Initial - step (modulo 2^32) stands for a counter never used. When it
  // lies past the top (the initial value is below the step) it is never
  // handed out: with a step that divides 2^32 it is the last value of the
  // range, and stored it would read as unused and start the range again.
  const uint32_t unused = aieInitialValue - aieStep;
  const bool unusedPastTheTop = unused > 0xFFFFFFFFu - aieStep;
  uint32_t next = 0;
  if (last > 0xFFFFFFFFu - aieStep) {
    if (last != unused) RaiseExhausted();
    next = aieInitialValue;
  } else {
    next = last + aieStep;
    if (unusedPastTheTop && next == unused) RaiseExhausted();
  }
  zdStoreLE32(section, next);
  return next;
}

void TzdSimpleAutoIncEngine::RaiseExhausted() {
  throw EzdseAutoIncEngineException(9731, u"Maximum AutoInc value has been reached");
}

uint32_t TzdSimpleAutoIncEngine::ReadAutoIncValue(TzdBaseTransaction* aTrans) {
  TzdHeaderAccessPtr header(baieDataFile->HeaderAccess(aTrans, false));
  return zdLoadLE32(header->GetHeader() + aieHeaderSection);
}

void TzdSimpleAutoIncEngine::SetAutoIncValue(TzdBaseTransaction* aTrans, uint32_t aValue) {
  TzdHeaderAccessPtr header(baieDataFile->HeaderAccess(aTrans, true));
  zdStoreLE32(header->GetHeader() + aieHeaderSection, aValue);
}

void zdseAutoIncEngineSimpleStartup() {
  TzdSimpleAutoIncEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName);
}

void zdseAutoIncEngineSimpleShutdown() { TzdSimpleAutoIncEngine::ClassInfo().UnregisterEngineClass(); }

constinit const TzdUnit zdseAutoIncEngineSimpleUnit{u"zdseAutoIncEngineSimple", &zdseAutoIncEngineSimpleStartup,
                                                    &zdseAutoIncEngineSimpleShutdown, kUsesAutoIncEngineSimple};
