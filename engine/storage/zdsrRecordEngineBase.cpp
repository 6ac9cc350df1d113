/*
 * Finds the record engine class that a table's record descriptor asks for and creates engines from
 * it. The validity check and the creation both go through FindClass, so a table is checked by the
 * same class that will later serve it. The constructor gives an engine its data file, its record
 * length and a scratch buffer of one record. Startup registers the base class, and shutdown
 * unregisters it before freeing the list of engine classes.
 */
#include "engine/storage/zdsrRecordEngineBase.h"

#include "engine/storage/zdsrBufferManager.h"

namespace {

constexpr char16_t kUnit[] = u"zdsrRecordEngineBase";
constexpr char16_t kKind[] = u"Record";

// The registry of record engine classes.
TzdStringList* gRecordEngines = nullptr;

// An empty list or a null first file gives version 0 instead of a dereference.
int32_t TableVersionOf(const TzdBlockAccessList& aFiles) {
  return !aFiles.empty() && aFiles[0] != nullptr ? aFiles[0]->GetFile()->fiKavroVersion : 0;
}

// The file number is an index into aFiles: with two files, 0 and 1 are accepted, while -1, 2 or a
// null entry raises 9999.
TzdBlockAccess* DataFileOf(const TzdBaseRecordDescriptor* aDescriptor, const TzdBlockAccessList& aFiles) {
  const int32_t number = aDescriptor->GetFileNumber();
  if (number < 0 || static_cast<size_t>(number) >= aFiles.size() || aFiles[number] == nullptr) {
    throw EzdBaseRecordEngineException(9999, u"Invalid file number: %d", {number});
  }
  return aFiles[number];
}

uint16_t RecordLengthOf(const TzdBaseRecordDescriptor* aDescriptor) {
  const auto* table = aDescriptor->FindParentOfType<TzdBaseTableDescriptor>();
  zdAssert(table != nullptr && table->GetFieldsDescriptor() != nullptr, kUnit);
  const int32_t length = table->GetFieldsDescriptor()->GetRecordLength();
  // The record buffer length is kept in 16 bits everywhere below (slots,
  // segments, keys); a longer record cannot be stored.
  if (length < 0 || length > 65535) throw EzdBaseRecordEngineException(15495);
  return static_cast<uint16_t>(length);
}

const TzdRecordEngineClassInfo& FindClass(const TzdBaseRecordDescriptor* aDescriptor) {
  return zdFindSubEngineClass<TzdRecordEngineClassInfo, EzdBaseRecordEngineException>(
      TzdBaseRecordEngine::ClassInfo(), kKind, aDescriptor->GetRecordEngine());
}

constexpr const TzdUnit* kUsesRecordEngineBase[] = {&zdsrSubEngineBaseUnit, &zdsrBufferManagerUnit};

}  // namespace

TzdBaseRecordEngine::TzdBaseRecordEngine(TzdBaseRecordDescriptor* aDescriptor, TzdBaseTransaction*,
                                         const TzdBlockAccessList& aFiles)
    : TzdBaseSubEngine(aDescriptor != nullptr ? aDescriptor->GetID() : 0, TableVersionOf(aFiles)) {
  // The base class is built before this assertion runs, which is why the initializer above tests
  // aDescriptor for null itself.
  zdAssert(aDescriptor != nullptr, kUnit);
  breDataFile = DataFileOf(aDescriptor, aFiles);
  breRecordLength = RecordLengthOf(aDescriptor);
  // Allocated last: the two calls above may throw, and the destructor does not run for an object
  // whose constructor threw. A zero-length record still gets one byte.
  TempRecBuf = static_cast<uint8_t*>(zdGetMem(breRecordLength != 0 ? breRecordLength : 1));
}

TzdBaseRecordEngine::~TzdBaseRecordEngine() {
  uint8_t* buffer = TempRecBuf;
  TempRecBuf = nullptr;
  zdFreeMem(buffer);
}

TzdStringList** TzdBaseRecordEngine::GetList() { return &gRecordEngines; }

void TzdBaseRecordEngine::CheckValidTable(TzdBaseTableDescriptor* aTable) {
  TzdBaseRecordDescriptor* descriptor = aTable->GetRecordDescriptor();
  if (descriptor == nullptr) return;
  FindClass(descriptor).CheckValidDescriptor(aTable);
}

void TzdBaseRecordEngine::CheckValidDescriptor(TzdBaseTableDescriptor*) {}

TzdBaseRecordEngine* TzdBaseRecordEngine::CreateEngine(TzdBaseTableDescriptor* aDataDict,
                                                       const TzdBlockAccessList& aFiles, TzdBaseTransaction* aTrans) {
  return CreateEngine(aDataDict != nullptr ? aDataDict->GetRecordDescriptor() : nullptr, aFiles, aTrans);
}

// A null descriptor gives a null engine, not an exception, so the caller has to test the result.
TzdBaseRecordEngine* TzdBaseRecordEngine::CreateEngine(TzdBaseRecordDescriptor* aDescriptor,
                                                       const TzdBlockAccessList& aFiles, TzdBaseTransaction* aTrans) {
  if (aDescriptor == nullptr) return nullptr;
  return FindClass(aDescriptor).Create(aDescriptor, aTrans, aFiles);
}

void TzdBaseRecordEngine::Rollback(TzdBaseTransaction*) {}

void zdsrRecordEngineBaseStartup() { TzdBaseSubEngine::RegisterBaseClass(TzdBaseRecordEngine::ClassInfo()); }

void zdsrRecordEngineBaseShutdown() {
  TzdBaseSubEngine::UnregisterBaseClass(TzdBaseRecordEngine::ClassInfo());
  delete gRecordEngines;
  // Reset so that a later registration does not find a dangling list.
  gRecordEngines = nullptr;
}

constinit const TzdUnit zdsrRecordEngineBaseUnit{u"zdsrRecordEngineBase", &zdsrRecordEngineBaseStartup,
                                                 &zdsrRecordEngineBaseShutdown, kUsesRecordEngineBase};
