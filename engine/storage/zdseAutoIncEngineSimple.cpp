/*
 * Keeps a 32-bit auto-increment counter in a section of the data file's header. The constructor
 * registers the section and, given a transaction, stores a start value; without one it opens what
 * is already there. The stored number is the last value handed out, so NextAutoIncValue adds the
 * step, writes the sum back and returns it. The startup function registers the class under the
 * default engine name and the shutdown function removes it.
 */
#include "engine/storage/zdseAutoIncEngineSimple.h"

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
    // One step below the initial value, so that the first NextAutoIncValue yields the initial
    // value itself: initial 10 and step 5 store 5, then give 10.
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
  uint32_t next = 0;
  if (last > 0xFFFFFFFFu - aieStep) {
    // Past the top, unless the counter was never used and the initial
    // value lies below the step.
    if (last != aieInitialValue - aieStep) {
      throw EzdseAutoIncEngineException(9731, u"Maximum AutoInc value has been reached");
    }
    // The subtraction in the constructor wrapped round: initial 1 and step 5 stored 0xFFFFFFFC, to
    // which the step cannot be added without overflow, so the first value is given directly.
    next = aieInitialValue;
  } else {
    next = last + aieStep;
  }
  zdStoreLE32(section, next);
  return next;
}

uint32_t TzdSimpleAutoIncEngine::ReadAutoIncValue(TzdBaseTransaction* aTrans) {
  TzdHeaderAccessPtr header(baieDataFile->HeaderAccess(aTrans, false));
  return zdLoadLE32(header->GetHeader() + aieHeaderSection);
}

void TzdSimpleAutoIncEngine::SetAutoIncValue(TzdBaseTransaction* aTrans, uint32_t aValue) {
  TzdHeaderAccessPtr header(baieDataFile->HeaderAccess(aTrans, true));
  // The next value handed out is aValue plus the step, not aValue.
  zdStoreLE32(header->GetHeader() + aieHeaderSection, aValue);
}

void zdseAutoIncEngineSimpleStartup() {
  TzdSimpleAutoIncEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName);
}

void zdseAutoIncEngineSimpleShutdown() { TzdSimpleAutoIncEngine::ClassInfo().UnregisterEngineClass(); }

constinit const TzdUnit zdseAutoIncEngineSimpleUnit{u"zdseAutoIncEngineSimple", &zdseAutoIncEngineSimpleStartup,
                                                    &zdseAutoIncEngineSimpleShutdown, kUsesAutoIncEngineSimple};
