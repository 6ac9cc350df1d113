#include "engine/storage/tablefile/zdsrDataDictionary.h"

#include "engine/base/zdllClasses.h"
#include "engine/base/zdllStreams.h"
#include "engine/storage/pager/zdsrBufferManager_File.h"
#include "engine/storage/pager/zdsrBufferManager_HeaderAccess.h"
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"
#include "engine/storage/tablefile/zdsrSubEngineBase.h"

namespace {

std::u16string FileNameOf(const TzdBaseFile* aFile) { return aFile != nullptr ? aFile->FileName() : std::u16string(); }

// What the stream reader and the setters it feeds raise for bytes that do
// not make a dictionary (not a shortage of memory or an internal error).
bool IsStreamDamage(const EzdRuntimeError& aError) {
  return dynamic_cast<const EzdStreamError*>(&aError) != nullptr ||
         dynamic_cast<const EzdConvertError*>(&aError) != nullptr ||
         dynamic_cast<const EzdRangeError*>(&aError) != nullptr ||
         dynamic_cast<const EzdListError*>(&aError) != nullptr;
}

const TzdBaseFile* DataFileOf(const TzdBaseStreamEngine& aStreamEngine) {
  const TzdBlockAccess* access = aStreamEngine.GetDataFile();
  return access != nullptr ? access->GetFile() : nullptr;
}

}  // namespace

TzdServerDataDict::TzdServerDataDict() = default;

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
  // for it, and run once it is set.
  sddReadingFile = true;
  try {
    ReadFromStream(stream, DataFileBaseName(file));
  } catch (const EzdBaseException&) {
    sddReadingFile = false;
    throw;
  } catch (const EzdRuntimeError& e) {
    sddReadingFile = false;
    if (!IsStreamDamage(e)) throw;
    // The reader's own failures carry no engine code: a damaged dictionary.
    throw EzdServerDataDictException(15498, u"The data dictionary of %s is damaged: %s",
                                     {FileNameOf(file), e.Message()});
  } catch (...) {
    sddReadingFile = false;
    throw;
  }
  sddReadingFile = false;
  try {
    if (file != nullptr) SetHeaderSignature(file->fiHeaderSignature);
    TzdBaseFileHeaderAccessFactory::CheckValid(this, false);
    TzdBaseSubEngine::CheckValidAll(this);
  } catch (...) {
    btdClear(false);
    throw;
  }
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
  if (code != 0) zdThrowEngineError<EzdServerDataDictException>(code, nullptr);
  ForceOnReadOnly();
}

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

uint32_t TzdServerDataDict::UsableBlockSize(TzdBlockSize aBlockSize) const {
  const uint32_t block = TzdDataDictionary::UsableBlockSize(aBlockSize);
  uint64_t reserved = TzdBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(GetHeaderSignature());
  if (!GetEncryptionEngine().empty()) {
    reserved += TzdBaseEncryptionEngine::ReservedSpacePerBlock(GetEncryptionEngine(), true, aBlockSize);
  }
  // Reserves that leave nothing of the block are refused, not wrapped.
  if (reserved >= block) {
    throw EzdServerDataDictException(
        10004, u"The reserves of the encryption engine \"%s\" and the header format leave nothing of a %d-byte block",
        {GetEncryptionEngine(), block});
  }
  return block - static_cast<uint32_t>(reserved);
}

void TzdServerDataDict::Assign(const TzdPersistent* aSource) {
  TzdDataDictionary::Assign(aSource);
  sddHoldsStoredRecords = false;
}
