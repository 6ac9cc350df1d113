/*
 * Moves a table's data dictionary between memory and a named stream in the table's data file, and
 * adds storage checks to the inherited ones. Reading parses the stream, then takes the header
 * signature from the file and marks the dictionary as describing stored records. Writing validates
 * first, then sets the base name from the file and serializes. The mark makes CheckValid refuse a
 * build on a version 1 dictionary until Assign clears it.
 */
#include "engine/storage/zdsrDataDictionary.h"

#include "engine/base/zdllClasses.h"
#include "engine/storage/zdsrBufferManager_File.h"
#include "engine/storage/zdsrBufferManager_HeaderAccess.h"
#include "engine/storage/zdsrEncryptionEngineBase.h"
#include "engine/storage/zdsrSubEngineBase.h"

namespace {

std::u16string FileNameOf(const TzdBaseFile* aFile) { return aFile != nullptr ? aFile->FileName() : std::u16string(); }

const TzdBaseFile* DataFileOf(const TzdBaseStreamEngine& aStreamEngine) {
  const TzdBlockAccess* access = aStreamEngine.GetDataFile();
  return access != nullptr ? access->GetFile() : nullptr;
}

}  // namespace

TzdServerDataDict::TzdServerDataDict() = default;

// Directories go before the extension, so a dot in a folder name does no harm: "a.b/orders" gives
// "orders", and "data/orders.v2.dat" gives "orders.v2". A null file gives an empty name.
std::u16string TzdServerDataDict::DataFileBaseName(const TzdBaseFile* aFile) {
  if (aFile == nullptr) return std::u16string();
  std::u16string name = aFile->fiName;
  const size_t slash = name.rfind(u'/');
  if (slash != std::u16string::npos) name.erase(0, slash + 1);
  const size_t dot = name.rfind(u'.');
  if (dot != std::u16string::npos) name.erase(dot);
  return name;
}

void TzdServerDataDict::ReadFromFile(TzdBaseStreamEngine& aStreamEngine, TzdBaseTransaction* aTrans) {
  const TzdBaseFile* file = DataFileOf(aStreamEngine);
  TzdMemoryStream stream;
  if (aStreamEngine.ReadNamedStream(aTrans, kzdDictionaryStreamName, stream) != 0) {
    throw EzdServerDataDictException(9992, u"The data dictionary is missing (%s)", {FileNameOf(file)});
  }
  stream.SetPosition(0);
  // The stored signature gives way to the file's: the storage checks wait
  // for it.
  sddReadingFile = true;
  try {
    ReadFromStream(stream, DataFileBaseName(file));
  } catch (...) {
    // Cleared on failure too, or later CheckValid calls on this object would skip the header
    // format and engine checks.
    sddReadingFile = false;
    throw;
  }
  sddReadingFile = false;
  if (file != nullptr) SetHeaderSignature(file->fiHeaderSignature);
  sddHoldsStoredRecords = true;
  ForceOnReadOnly();
}

void TzdServerDataDict::WriteToFile(TzdBaseStreamEngine& aStreamEngine, TzdBaseTransaction* aTrans,
                                    int32_t aVersion) {
  CheckValid(false);
  SetBaseName(DataFileBaseName(DataFileOf(aStreamEngine)));
  TzdMemoryStream stream;
  WriteToStream(stream, aVersion);
  stream.SetPosition(0);
  const int32_t code = aStreamEngine.WriteNamedStream(aTrans, kzdDictionaryStreamName, stream);
  // A nonzero code becomes an exception, so the read-only step below runs only after a successful
  // write.
  if (code != 0) zdThrowEngineError<EzdServerDataDictException>(code, nullptr);
  ForceOnReadOnly();
}

// A plain TzdDataDictionary also matches, but only when this object is exactly a
// TzdServerDataDict; a descendant keeps the inherited answer.
bool TzdServerDataDict::IsSameClass(const TzdDictionaryItem* aItem) const {
  if (TzdDataDictionary::IsSameClass(aItem)) return true;
  return aItem != nullptr && &GetClassInfo() == &TzdServerDataDict::ClassInfo() &&
         &aItem->GetClassInfo() == &TzdDataDictionary::ClassInfo();
}

void TzdServerDataDict::CheckValid(bool aForBuild) {
  if (aForBuild && sddHoldsStoredRecords && GetVersion() == 1) {
    throw EzdServerDataDictException(
        12040, u"The records of the table must be packed before its dictionary can be upgraded");
  }
  TzdDataDictionary::CheckValid(aForBuild);
  if (sddReadingFile) return;
  // The header format must be one the engine knows (15414 without formats,
  // 15504 for an unknown signature) and accept the dictionary; then every
  // engine the descriptors name must be registered and accept them.
  TzdBaseFileHeaderAccessFactory::CheckValid(this, aForBuild);
  TzdBaseSubEngine::CheckValidAll(this);
}

// The encryption reserve comes off only when an engine is named, the format's reserve in either
// case. If the inherited size is 4000, the engine takes 16 and the format 8, 3976 remain.
uint32_t TzdServerDataDict::UsableBlockSize(TzdBlockSize aBlockSize) const {
  uint32_t usable = TzdDataDictionary::UsableBlockSize(aBlockSize);
  if (!GetEncryptionEngine().empty()) {
    usable -= TzdBaseEncryptionEngine::ReservedSpacePerBlock(GetEncryptionEngine(), true, aBlockSize);
  }
  usable -= TzdBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(GetHeaderSignature());
  return usable;
}

void TzdServerDataDict::Assign(const TzdPersistent* aSource) {
  TzdDataDictionary::Assign(aSource);
  sddHoldsStoredRecords = false;
}
