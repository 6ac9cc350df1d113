/*
 * Picks the format class that interprets a file's block 0 by looking its signature up in a shared
 * list, and holds a header block from the cache on behalf of a transaction. Formats enter and
 * leave the list through Register and UnRegister; CreateFactory turns a signature into a factory,
 * whose CreateFileHeaderAccess makes the header access. Changes to the list take FormatsLock
 * exclusively and lookups take it shared. A null gFormats means that no format is registered,
 * which is reported differently from an unknown signature.
 */
#include "engine/storage/pager/zdsrBufferManager_HeaderAccess.h"

#include <shared_mutex>

#include "engine/dictionary/zdsdDataDictionary_Dictionary.h"
#include "engine/storage/pager/zdsrBufferManager_BlockAccess.h"
#include "engine/storage/pager/zdsrBufferManager_File.h"
#include "engine/storage/pager/zdsrBufferManager_Internal.h"

namespace {

// Signature text -> format class; signatures are compared byte for byte.
TzdStringList* gFormats = nullptr;

// The lock is built on the first call, so a static initializer in another unit can already
// register a format.
std::shared_mutex& FormatsLock() {
  static std::shared_mutex lock;
  return lock;
}

// The caller holds FormatsLock, shared or exclusive. Null covers both a missing list and an
// unknown signature; callers that must tell them apart test gFormats first.
const TzdFileHeaderAccessFactoryClassInfo* FindLocked(TzdBlockSignature aSignature) {
  int index = 0;
  if (gFormats == nullptr || !gFormats->Find(zdSignatureText(aSignature), index)) return nullptr;
  return static_cast<const TzdFileHeaderAccessFactoryClassInfo*>(gFormats->GetObject(index));
}

[[noreturn]] void RaiseNoFormats() { throw EzdFileHeaderAccessException(15414); }

std::u16string FileNameOf(const TzdBaseFile* aFile) { return aFile != nullptr ? aFile->FileName() : u""; }

}  // namespace

EzdFileHeaderAccessException zdsrWrongBlockNumber(TzdBlockNumber aBlockNumber, TzdBlockNumber aStored,
                                                  const TzdBaseFile* aFile) {
  return EzdFileHeaderAccessException(8962, kzdsrWrongBlockNumberFormat, {aBlockNumber, aStored, FileNameOf(aFile)});
}

void zdsrRaiseWrongBlockNumber(TzdBlockNumber aBlockNumber, TzdBlockNumber aStored, const TzdBaseFile* aFile) {
  throw zdsrWrongBlockNumber(aBlockNumber, aStored, aFile);
}

// ---------------------------------------------------------------------------
// TzdBaseFileHeaderAccess

TzdBaseFileHeaderAccess::TzdBaseFileHeaderAccess(TzdBaseTransaction* aTrans, bool aDirty,
                                                 TzdBlockAccess* aBlockAccess)
    : bfhaHeaderFile(aBlockAccess != nullptr ? aBlockAccess->GetFile() : nullptr),
      bfhaIsDirty(aDirty),
      bfhaBlockAccess(aBlockAccess),
      bfhaTrans(aTrans) {
  // Runs after the initializers, which is why bfhaHeaderFile tests aBlockAccess for null itself.
  zdAssert(aBlockAccess != nullptr, kzdsrBufferManagerUnit);
}

// Runs once the object is complete: GetClassInfo and FetchHeader are virtual and would resolve to
// this base class inside its constructor. Creating the main header comes back here for the main
// access; the recursion ends where GetMain answers null.
void TzdBaseFileHeaderAccess::AfterConstruction() {
  TzdObject::AfterConstruction();
  if (TzdBlockAccess* main = bfhaBlockAccess->GetMain()) {
    const auto& cls = static_cast<const TzdFileHeaderAccessClassInfo&>(GetClassInfo());
    bfhaMainHeader = cls.Create(bfhaTrans, bfhaIsDirty, main);
  }
  FetchHeader(bfhaTrans);
}

TzdBaseFileHeaderAccess::~TzdBaseFileHeaderAccess() {
  ReleaseHeader();
  zdFreeAndNil(bfhaMainHeader);
}

void TzdBaseFileHeaderAccess::ReleaseHeader() { zdsrReleaseHeld(Header, bfhaRelease); }

// The fields are set after GetBlock has returned. If it throws, Header is still null from
// ReleaseHeader, so the destructor has nothing to give back.
void TzdBaseFileHeaderAccess::FetchHeader(TzdBaseTransaction* aTrans) {
  ReleaseHeader();
  TzdReleaseMethod release;
  const TzdBlockNumber number = bfhaBlockAccess->GetHeaderBlock();
  void* header = bfhaBlockAccess->GetBlock(aTrans, number, release, bfhaIsDirty, bfhaBlockAccess->GetID());
  Header = static_cast<uint8_t*>(header);
  bfhaRelease = release;
  bfhaHeaderBlockNumber = number;
}

void TzdBaseFileHeaderAccess::MarkDirty(TzdBaseTransaction* aTrans) {
  if (bfhaIsDirty) return;
  ReleaseHeader();
  // Set before the fetch, because FetchHeader passes this flag to GetBlock.
  bfhaIsDirty = true;
  if (aTrans != nullptr) bfhaTrans = aTrans;
  FetchHeader(aTrans);
}

TzdLSN TzdBaseFileHeaderAccess::GetCurrentLSN() const {
  zdAssert(Header != nullptr, kzdsrBufferManagerUnit);
  return zdBlockLSN(Header);
}

void TzdBaseFileHeaderAccess::ChangePassword(const std::u16string&) {
  throw EzdFileHeaderAccessException(12289, u"%s not supported by %s",
                                     {std::u16string(u"ChangePassword"), std::u16string(ClassName())});
}

// ---------------------------------------------------------------------------
// Header formats

void TzdFileHeaderAccessFactoryClassInfo::Register(TzdBlockSignature aSignature) const {
  std::unique_lock<std::shared_mutex> guard(FormatsLock());
  bool created = gFormats == nullptr;
  if (created) {
    gFormats = new TzdStringList();
    gFormats->SetCaseSensitive(true);
    gFormats->SetDuplicates(TzdDuplicates::dupError);
    gFormats->SetSorted(true);
  }
  try {
    gFormats->AddObject(zdSignatureText(aSignature), const_cast<TzdFileHeaderAccessFactoryClassInfo*>(this));
  } catch (...) {
    // Undoes a list made by this call. Left behind empty, it would turn the "no formats" error
    // 15414 into an unknown-signature error.
    if (created) {
      delete gFormats;
      gFormats = nullptr;
    }
    throw;
  }
}

void TzdFileHeaderAccessFactoryClassInfo::UnRegister() const {
  std::unique_lock<std::shared_mutex> guard(FormatsLock());
  if (gFormats == nullptr) return;
  // Walks backwards because Delete moves the later entries down: going up, deleting entry 1 would
  // put entry 2 in its place and skip it.
  for (int i = gFormats->Count() - 1; i >= 0; --i) {
    if (gFormats->GetObject(i) == this) gFormats->Delete(i);
  }
  if (gFormats->Count() == 0) {
    delete gFormats;
    gFormats = nullptr;
  }
}

void zdsrFreeHeaderFormatRegistry() {
  std::unique_lock<std::shared_mutex> guard(FormatsLock());
  delete gFormats;
  gFormats = nullptr;
}

TzdBaseFileHeaderAccessFactory::TzdBaseFileHeaderAccessFactory(TzdBlockSignature, TzdBaseFile* aFile, void*)
    : bfhafFile(aFile) {}

void TzdBaseFileHeaderAccessFactory::AttachEncryptionEngine(void*, bool) {}

// For block 7, a stored 7 passes with any aID; a stored 0 passes when aID is 0 but fails when aID
// is 3; a stored 5 fails either way.
bool TzdBaseFileHeaderAccessFactory::NamesItsPlace(const void* aBlock, TzdBlockNumber aBlockNumber, int32_t aID,
                                                   TzdBlockNumber& aStored) {
  aStored = zdBlockThisBlock(aBlock);
  return aStored == aBlockNumber || (aID == 0 && aStored == 0);
}

void TzdBaseFileHeaderAccessFactory::VerifyID(const void* aBlock, TzdBlockNumber aBlockNumber, int32_t aID) {
  TzdBlockNumber stored = 0;
  if (!NamesItsPlace(aBlock, aBlockNumber, aID, stored)) zdsrRaiseWrongBlockNumber(aBlockNumber, stored, bfhafFile);
}

// Stricter than VerifyID: block 7 with a stored 0 is refused here, whatever its owner.
void TzdBaseFileHeaderAccessFactory::ValidateBlock(const void* aBlock, TzdBlockNumber aBlockNumber) {
  TzdBlockNumber stored = zdBlockThisBlock(aBlock);
  if (stored != aBlockNumber) zdsrRaiseWrongBlockNumber(aBlockNumber, stored, bfhafFile);
}

int32_t TzdBaseFileHeaderAccessFactory::GetID(const void*) { return 0; }

void TzdBaseFileHeaderAccessFactory::CheckValidDictionary(TzdDataDictionary*, bool) {}

TzdBaseFileHeaderAccess* TzdBaseFileHeaderAccessFactory::CreateFileHeaderAccess(TzdBaseTransaction* aTrans,
                                                                                bool aDirty,
                                                                                TzdBlockAccess* aBlockAccess) {
  zdAssert(aBlockAccess != nullptr && aBlockAccess->GetFile() == bfhafFile, kzdsrBufferManagerUnit);
  // Asks the runtime class, since GetFileHeaderAccessClass is static in the formats. A format that
  // keeps the base version answers null and fails the assertion below.
  const TzdFileHeaderAccessClassInfo* cls =
      static_cast<const TzdFileHeaderAccessFactoryClassInfo&>(GetClassInfo()).GetFileHeaderAccessClass();
  zdAssert(cls != nullptr, kzdsrBufferManagerUnit);
  return cls->Create(aTrans, aDirty, aBlockAccess);
}
void* TzdBaseFileHeaderAccessFactory::GetEncryptionEngineHeader(void*) { return nullptr; }
void* TzdBaseFileHeaderAccessFactory::GetTableChecksum(void*) { return nullptr; }

const TzdFileHeaderAccessFactoryClassInfo* TzdBaseFileHeaderAccessFactory::FindFormat(TzdBlockSignature aSignature) {
  std::shared_lock<std::shared_mutex> guard(FormatsLock());
  return FindLocked(aSignature);
}

TzdBaseFileHeaderAccessFactory* TzdBaseFileHeaderAccessFactory::CreateFactory(TzdBlockSignature aSignature,
                                                                              void* aHeader, TzdBaseFile* aFile) {
  const TzdFileHeaderAccessFactoryClassInfo* cls = nullptr;
  {
    // The lock covers the lookup and is released before Create. std::shared_mutex is not
    // recursive, so a format constructor that used the registry must not run under it.
    std::shared_lock<std::shared_mutex> guard(FormatsLock());
    if (gFormats == nullptr) RaiseNoFormats();
    cls = FindLocked(aSignature != 0 ? aSignature : zdBlockSignature(aHeader));
  }
  if (cls == nullptr) {
    throw EzdFileHeaderAccessException(9992, u"\"%s\" is not a KavroDB formatted file, or its file header is corrupt",
                                       {FileNameOf(aFile)});
  }
  // Passes the caller's aSignature, not the one found in the header: 0 tells the format to read
  // the existing header, while any other value would make it build a new one.
  return cls->Create(aSignature, aFile, aHeader);
}

namespace {

// The format registered under aSignature: 15414 without formats, 15504 for
// an unknown signature.
const TzdFileHeaderAccessFactoryClassInfo& FormatOrRaise(TzdBlockSignature aSignature) {
  const TzdFileHeaderAccessFactoryClassInfo* cls = nullptr;
  {
    std::shared_lock<std::shared_mutex> guard(FormatsLock());
    // Tested under the same lock as the lookup, so the list cannot disappear in between; the throw
    // releases the lock.
    if (gFormats == nullptr) RaiseNoFormats();
    cls = FindLocked(aSignature);
  }
  if (cls == nullptr) throw EzdFileHeaderAccessException(15504);
  return *cls;
}

}  // namespace

uint32_t TzdBaseFileHeaderAccessFactory::GetAdditionalReservedSpace(TzdBlockSignature aSignature) {
  return FormatOrRaise(aSignature).GetAdditionalReservedSpace();
}

void TzdBaseFileHeaderAccessFactory::CheckValid(TzdDataDictionary* aDictionary, bool aForBuild) {
  zdAssert(aDictionary != nullptr, kzdsrBufferManagerUnit);
  // Works on the class alone, so a dictionary can be checked before any file or factory exists.
  FormatOrRaise(aDictionary->GetHeaderSignature()).CheckValidDictionary(aDictionary, aForBuild);
}
