/*
 * Resolves the engine name in a table's auto-increment descriptor to a registered class, for
 * checking and for creation. Both paths go through FindClass; one then runs the class's descriptor
 * check, the other its virtual constructor. A table without such a descriptor passes the check and
 * gets no engine. CheckValidAll covers this kind only between its start-up and shut-down.
 */
#include "engine/storage/tablefile/zdsrAutoIncEngineBase.h"

#include "engine/storage/pager/zdsrBufferManager.h"

namespace {

constexpr char16_t kKind[] = u"autoinc";

// The registry of auto-increment engine classes.
TzdStringList* gAutoIncEngines = nullptr;

// Reads the first file even when the descriptor's file number selects another; an empty list or a
// null first entry gives 0.
int32_t TableVersionOf(const TzdBlockAccessList& aFiles) {
  return !aFiles.empty() && aFiles[0] != nullptr ? aFiles[0]->GetFile()->fiKavroVersion : 0;
}

const TzdAutoIncEngineClassInfo& FindClass(const TzdBaseAutoIncDescriptor* aDescriptor) {
  return zdFindSubEngineClass<TzdAutoIncEngineClassInfo, EzdBaseAutoIncEngineException>(
      TzdBaseAutoIncEngine::ClassInfo(), kKind, aDescriptor->GetAutoIncEngine());
}

constexpr const TzdUnit* kUsesAutoIncEngineBase[] = {&zdsrSubEngineBaseUnit, &zdsrBufferManagerUnit};

}  // namespace

TzdBaseAutoIncEngine::TzdBaseAutoIncEngine(TzdBaseAutoIncDescriptor* aDescriptor, TzdBaseTransaction*,
                                           const TzdBlockAccessList& aFiles)
    : TzdBaseSubEngine(aDescriptor != nullptr ? aDescriptor->GetID() : 0, TableVersionOf(aFiles)) {
  // The initializer list tolerates a null descriptor, so it is refused here, ahead of the first
  // dereference.
  zdAssert(aDescriptor != nullptr, u"zdsrAutoIncEngineBase");
  const int32_t number = aDescriptor->GetFileNumber();
  // With two non-null entries, numbers 0 and 1 pass, while -1 and 2 raise 9999.
  if (number < 0 || static_cast<size_t>(number) >= aFiles.size() || aFiles[number] == nullptr) {
    throw EzdBaseAutoIncEngineException(9999, u"Invalid file number: %d", {number});
  }
  // Only the pointer is kept, so the block access must outlive the engine's use of it.
  baieDataFile = aFiles[number];
}

TzdStringList** TzdBaseAutoIncEngine::GetList() { return &gAutoIncEngines; }

void TzdBaseAutoIncEngine::CheckValidTable(TzdBaseTableDescriptor* aTable) {
  CheckValidFromDescriptor(aTable->GetAutoIncDescriptor());
}

void TzdBaseAutoIncEngine::CheckValidDescriptor(TzdBaseAutoIncDescriptor*) {}

void TzdBaseAutoIncEngine::CheckValidFromDescriptor(TzdBaseAutoIncDescriptor* aDescriptor) {
  if (aDescriptor == nullptr) return;
  FindClass(aDescriptor).CheckValidDescriptor(aDescriptor);
}

TzdBaseAutoIncEngine* TzdBaseAutoIncEngine::CreateEngine(TzdBaseTableDescriptor* aDataDict,
                                                         const TzdBlockAccessList& aFiles,
                                                         TzdBaseTransaction* aTrans) {
  return CreateEngine(aDataDict != nullptr ? aDataDict->GetAutoIncDescriptor() : nullptr, aFiles, aTrans);
}

TzdBaseAutoIncEngine* TzdBaseAutoIncEngine::CreateEngine(TzdBaseAutoIncDescriptor* aDescriptor,
                                                         const TzdBlockAccessList& aFiles,
                                                         TzdBaseTransaction* aTrans) {
  if (aDescriptor == nullptr) return nullptr;
  // Create takes the transaction before the files, the reverse of CreateEngine.
  return FindClass(aDescriptor).Create(aDescriptor, aTrans, aFiles);
}

void zdsrAutoIncEngineBaseStartup() { TzdBaseSubEngine::RegisterBaseClass(TzdBaseAutoIncEngine::ClassInfo()); }

void zdsrAutoIncEngineBaseShutdown() {
  // The kind leaves the shared list before its registry is freed, so a CheckValidAll started
  // afterwards does not look names up in it.
  TzdBaseSubEngine::UnregisterBaseClass(TzdBaseAutoIncEngine::ClassInfo());
  delete gAutoIncEngines;
  gAutoIncEngines = nullptr;
}

constinit const TzdUnit zdsrAutoIncEngineBaseUnit{u"zdsrAutoIncEngineBase", &zdsrAutoIncEngineBaseStartup,
                                                  &zdsrAutoIncEngineBaseShutdown, kUsesAutoIncEngineBase};
