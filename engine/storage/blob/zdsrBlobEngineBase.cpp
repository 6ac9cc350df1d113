/*
 * Finds the registered engine class that a BLOB descriptor names, lets that class check the
 * descriptor or create an engine over the table's files, and reads the external files behind file
 * BLOBs. CheckValidFromDescriptor and CreateEngine both go through FindClass, so checking and
 * opening resolve a descriptor by the same lookup in the gBlobEngines registry. The file BLOB
 * calls share one path: OpenFileBlob, then the size or the reads, then CloseFileBlob, which
 * receives the result so far. External file failures come back as result codes with a message set,
 * while the name checks throw.
 */
#include "engine/storage/blob/zdsrBlobEngineBase.h"

#include <algorithm>

#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/storage/pager/zdsrBufferManager.h"
#include "platform/os/zdosFileInFolder.h"

namespace {

constexpr char16_t kKind[] = u"BLOB";

// The registry of BLOB engine classes.
TzdStringList* gBlobEngines = nullptr;

// Bytes of an external file moved per read.
constexpr uint32_t kFileBlobChunk = 64 * 1024;

// Runs in the base-class initialiser, before the constructor body has checked anything, so an
// empty list or a null first entry must give 0 here instead of being dereferenced. The version
// comes from the first file even when the BLOBs live in another one.
int32_t TableVersionOf(const TzdBlockAccessList& aFiles) {
  return !aFiles.empty() && aFiles[0] != nullptr ? aFiles[0]->GetFile()->fiKavroVersion : 0;
}

// Dereferences the descriptor, so callers rule out null first.
const TzdBlobEngineClassInfo& FindClass(const TzdBaseBlobDescriptor* aDescriptor) {
  return zdFindSubEngineClass<TzdBlobEngineClassInfo, EzdBaseBlobEngineException>(TzdBaseBlobEngine::ClassInfo(), kKind,
                                                                                   aDescriptor->GetBlobEngine());
}

// Whether the UTF-16 text holds a lone surrogate (which no file name can
// carry exactly).
bool HasLoneSurrogate(std::u16string_view aText) {
  for (size_t i = 0; i < aText.size(); ++i) {
    const char16_t c = aText[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      // The bound is tested before the next unit is read, so a high surrogate in last place counts
      // as lone. D83D DE00 is a pair and passes; D83D followed by 0041 does not.
      if (i + 1 >= aText.size() || aText[i + 1] < 0xDC00 || aText[i + 1] > 0xDFFF) return true;
      // Steps over the low half, which the next round would otherwise report as lone.
      ++i;
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return true;
    }
  }
  return false;
}

// Stream writes take 32-bit counts: a buffer of at most 64 KB always fits.
void WriteChunk(TzdStream& aStream, const void* aBuffer, uint32_t aCount) {
  aStream.WriteBuffer(aBuffer, static_cast<int32_t>(aCount));
}

constexpr const TzdUnit* kUsesBlobEngineBase[] = {&zdsrSubEngineBaseUnit, &zdsrBufferManagerUnit};

}  // namespace

TzdBaseBlobEngine::TzdBaseBlobEngine(TzdBaseBlobDescriptor* aDescriptor, TzdBaseTransaction*,
                                     const TzdBlockAccessList& aFiles)
    : TzdBaseSubEngine(aDescriptor != nullptr ? aDescriptor->GetID() : 0, TableVersionOf(aFiles)) {
  zdAssert(aDescriptor != nullptr, u"zdsrBlobEngineBase");
  const int32_t number = aDescriptor->GetFileNumber();
  // The sign is tested before the cast to size_t. With three files, numbers 0 to 2 are accepted,
  // and a null entry is refused like a number out of range, so bbeBlobFile is not null once the
  // constructor returns.
  if (number < 0 || static_cast<size_t>(number) >= aFiles.size() || aFiles[number] == nullptr) {
    throw EzdBaseBlobEngineException(9999, u"Invalid file number: %d", {number});
  }
  bbeBlobFile = aFiles[number];
}

// Gives the address of the pointer, not the list: gBlobEngines starts as null and nothing in this
// unit allocates it, so the registry code sets it through this address.
TzdStringList** TzdBaseBlobEngine::GetList() { return &gBlobEngines; }

// Unlike CreateEngine, this needs a table that is not null; a table without a BLOB descriptor
// passes.
void TzdBaseBlobEngine::CheckValidTable(TzdBaseTableDescriptor* aTable) {
  CheckValidFromDescriptor(aTable->GetBlobDescriptor());
}

void TzdBaseBlobEngine::CheckValidDescriptor(TzdBaseBlobDescriptor*) {}

void TzdBaseBlobEngine::CheckValidFromDescriptor(TzdBaseBlobDescriptor* aDescriptor) {
  if (aDescriptor == nullptr) return;
  FindClass(aDescriptor).CheckValidDescriptor(aDescriptor);
}

TzdBaseBlobEngine* TzdBaseBlobEngine::CreateEngine(TzdBaseTableDescriptor* aDataDict, const TzdBlockAccessList& aFiles,
                                                   TzdBaseTransaction* aTrans) {
  // A null table description and a table without a BLOB descriptor both end as a null engine, so
  // callers must be ready for null.
  return CreateEngine(aDataDict != nullptr ? aDataDict->GetBlobDescriptor() : nullptr, aFiles, aTrans);
}

TzdBaseBlobEngine* TzdBaseBlobEngine::CreateEngine(TzdBaseBlobDescriptor* aDescriptor,
                                                   const TzdBlockAccessList& aFiles, TzdBaseTransaction* aTrans) {
  if (aDescriptor == nullptr) return nullptr;
  // Create takes the transaction before the files, the reverse of this function's own order.
  return FindClass(aDescriptor).Create(aDescriptor, aTrans, aFiles);
}

void TzdBaseBlobEngine::Rollback(TzdBaseTransaction*) {}

// ---------------------------------------------------------------------------
// Names

void TzdBaseBlobEngine::CheckFileBlobName(const std::u16string& aFileName) {
  // The name as it is opened: without blanks and control characters around.
  const std::u16string name = zdTrim(aFileName);
  std::string relative;
  // The surrogate test comes first because a lone surrogate has no exact UTF-8 form, so the
  // converted name would no longer be the one given. Only the error code is used; the resolved
  // name is dropped.
  const int e = HasLoneSurrogate(name) ? EINVAL : zdosRelativeNameInFolder(FileNameToBytes(name), relative);
  if (e != 0) {
    throw EzdBaseBlobEngineException(
        9986, u"A file BLOB must name a file inside the table's folder by a relative name: \"%s\"", {aFileName});
  }
}

void TzdBaseBlobEngine::CheckLinkTableName(const std::u16string& aTableName) {
  if (const int32_t code = zdCheckTableName(aTableName, false, false); code != 0) {
    throw EzdBaseBlobEngineException(code);
  }
}

std::string TzdBaseBlobEngine::FileNameToBytes(const std::u16string& aFileName) { return zdUtf16ToUtf8(aFileName); }

// Recognises UTF-8 by a round trip: if the decoded text encodes to the same bytes, they were
// UTF-8. A single byte E9 does not survive that and is read in the default code page. Code-page
// bytes that happen to form valid UTF-8 are taken as UTF-8.
std::u16string TzdBaseBlobEngine::FileNameFromBytes(std::string_view aBytes) {
  std::u16string name = zdUtf8ToUtf16(aBytes);
  if (zdUtf16ToUtf8(name) == aBytes) return name;
  return zdStringToWideString(aBytes, 0);
}

// ---------------------------------------------------------------------------
// File BLOBs

int32_t TzdBaseBlobEngine::OpenFileBlob(const std::u16string& aFileName, std::unique_ptr<TzdosFile>& aFile) {
  // The folder is what the BLOB file makes of an empty relative name. The file name is trimmed as
  // in CheckFileBlobName, so the name that was checked is the name that is opened.
  const std::u16string folder = bbeBlobFile->GetFile()->ExpandRelativeFileName(u"");
  const int e = zdosOpenInFolder(zdUtf16ToUtf8(folder), FileNameToBytes(zdTrim(aFileName)), aFile);
  if (e == 0) return 0;
  // These two errors get a text of their own; the code is 15440 either way, so only the message
  // tells them from other open failures.
  if (e == EACCES || e == EINVAL) {
    return static_cast<int32_t>(zdSetMessage(
        15440, u"<[!\u00FEOrg\u00FE!> The file BLOB \"%s\" does not name a file inside the table's folder", {aFileName}));
  }
  return static_cast<int32_t>(zdSetMessage(15440, u"<[!\u00FEOrg\u00FE!> \"%s\": %s",
                                           {aFileName, zdUtf8ToUtf16(zdosErrorText(e))}));
}

int32_t TzdBaseBlobEngine::CloseFileBlob(const std::u16string& aFileName, std::unique_ptr<TzdosFile>& aFile,
                                         int32_t aResult) {
  const int e = aFile->Close();
  aFile.reset();
  // An earlier failure wins over a failed close: a read that ended with 15441 keeps that code and
  // its message, and 15442 is reported only after success.
  if (aResult != 0 || e == 0) return aResult;
  return static_cast<int32_t>(zdSetMessage(15442, u"<[!\u00FEOrg\u00FE!> \"%s\": %s",
                                           {aFileName, zdUtf8ToUtf16(zdosErrorText(e))}));
}

int32_t TzdBaseBlobEngine::ReadFileBlob(const std::u16string& aFileName, uint32_t aOffset, TzdStream& aStream,
                                        uint32_t aLen) {
  std::unique_ptr<TzdosFile> file;
  if (const int32_t code = OpenFileBlob(aFileName, file); code != 0) return code;
  int32_t result = 0;
  uint64_t size = 0;
  int e = file->GetSize(size);
  // The offset test keeps size - aOffset from wrapping round and makes left at least 1, so the
  // buffer is not empty. An offset at or past the end writes nothing and still succeeds.
  if (e == 0 && aLen > 0 && aOffset < size) {
    // Sized by what the file holds and moved in chunks, never by the
    // length the caller asked for.
    uint64_t left = std::min<uint64_t>(aLen, size - aOffset);
    // A file of 200000 bytes read from 0 with a huge aLen gives left = 200000 and a buffer of
    // 65536: three full reads, then one of 3392. A shorter range gets a buffer of just its own
    // size.
    const auto bufferSize = static_cast<uint32_t>(std::min<uint64_t>(left, kFileBlobChunk));
    auto* buffer = static_cast<uint8_t*>(zdGetMem(bufferSize));
    try {
      uint64_t at = aOffset;
      while (left > 0 && e == 0) {
        size_t done = 0;
        e = file->ReadAt(buffer, static_cast<size_t>(std::min<uint64_t>(left, bufferSize)), at, done);
        // Bytes that arrive together with an error are still written, so the stream can hold part
        // of the content when the result is 15441.
        if (done > 0) WriteChunk(aStream, buffer, static_cast<uint32_t>(done));
        if (done == 0) break;  // the file became shorter meanwhile
        at += done;
        left -= done;
      }
    } catch (...) {
      // Writing to the stream may throw, and the buffer is a plain allocation that no destructor
      // frees. The result of closing is dropped, as the exception already reports the failure.
      zdFreeMem(buffer);
      file->Close();
      throw;
    }
    zdFreeMem(buffer);
  }
  if (e != 0) {
    result = static_cast<int32_t>(zdSetMessage(15441, u"<[!\u00FEOrg\u00FE!> \"%s\": %s",
                                               {aFileName, zdUtf8ToUtf16(zdosErrorText(e))}));
  }
  return CloseFileBlob(aFileName, file, result);
}

int32_t TzdBaseBlobEngine::GetFileBlobLength(const std::u16string& aFileName, uint32_t& aLength) {
  aLength = 0;
  std::unique_ptr<TzdosFile> file;
  if (const int32_t code = OpenFileBlob(aFileName, file); code != 0) return code;
  int32_t result = 0;
  uint64_t size = 0;
  if (const int e = file->GetSize(size); e != 0) {
    result = static_cast<int32_t>(zdSetMessage(15441, u"<[!\u00FEOrg\u00FE!> \"%s\": %s",
                                               {aFileName, zdUtf8ToUtf16(zdosErrorText(e))}));
  } else if (size > 0xFFFFFFFFu) {
    // The length is a 32-bit value: 4294967295 bytes still fit, while one byte more would be cut
    // to 0 by the cast. aLength stays 0 in this case.
    result = static_cast<int32_t>(zdSetMessage(15490, u"<[!\u00FEOrg\u00FE!> \"%s\"", {aFileName}));
  } else {
    aLength = static_cast<uint32_t>(size);
  }
  return CloseFileBlob(aFileName, file, result);
}

void zdsrBlobEngineBaseStartup() { TzdBaseSubEngine::RegisterBaseClass(TzdBaseBlobEngine::ClassInfo()); }

void zdsrBlobEngineBaseShutdown() {
  // The class leaves the registry while the list still exists; only then is the list deleted.
  // Setting the pointer back to null lets a later startup begin with a new list.
  TzdBaseSubEngine::UnregisterBaseClass(TzdBaseBlobEngine::ClassInfo());
  delete gBlobEngines;
  gBlobEngines = nullptr;
}

// constinit makes this a compile-time constant, so other units can list its address without
// depending on the order of static initialisation.
constinit const TzdUnit zdsrBlobEngineBaseUnit{u"zdsrBlobEngineBase", &zdsrBlobEngineBaseStartup,
                                               &zdsrBlobEngineBaseShutdown, kUsesBlobEngineBase};
