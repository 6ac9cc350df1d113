/*
 * Lays out, checks and changes block 0 and the child header blocks of a table file, in a v1 and a
 * v2 format. The factories work on the raw block 0 when a file is created or opened and carry its
 * fixed fields between the block and the TzdBaseFile. The access classes then register named
 * sections and hand out or take back blocks; a child header passes block requests to the main
 * header, because the free lists and the used-block count live in block 0. Those changes need a
 * header held as dirty (9218 otherwise). The v2 format keeps free blocks in an array backed by a
 * chain of map blocks, and child headers in sorted pairs backed by overflow blocks.
 */
#include "engine/storage/tablefile/zdseHeaderAccess.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "engine/base/zdllBlowfishRC4.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary_Dictionary.h"
#include "engine/storage/pager/zdsrBufferManager_Internal.h"
#include "engine/storage/pager/zdsrBufferManager_Transaction.h"
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"

namespace {

constexpr char16_t kUnit[] = u"zdseHeaderAccess";

// The smallest usable block a header is accepted with: room for the
// sections of either format.
constexpr uint32_t kMinUsable = 2048;

// A null file gives an empty name, so an error message can still be built.
std::u16string FileNameOf(const TzdBaseFile* aFile) { return aFile != nullptr ? aFile->FileName() : u""; }

// The exception class is a template argument because the shared checks and the v2 checks raise the
// same 8961 text under different types.
template <class E>
[[noreturn]] void RaiseCorruptIn(const TzdBaseFile* aFile, TzdBlockNumber aBlock, std::u16string_view aWhat) {
  throw E(8961, u"Corrupt header structure in block %d of file \"%s\": %s",
          {aBlock, FileNameOf(aFile), std::u16string(aWhat)});
}

// The owner ID is the little-endian word directly behind the usable bytes: with a usable size of
// 4076 it fills bytes 4076 to 4079. The usable size must therefore stay at least 4 below the block
// size.
int32_t OwnerAt(const void* aBlock, uint32_t aUsable) {
  return static_cast<int32_t>(zdLoadLE32(static_cast<const uint8_t*>(aBlock) + aUsable));
}
void SetOwnerAt(void* aBlock, uint32_t aUsable, int32_t aOwner) {
  zdStoreLE32(static_cast<uint8_t*>(aBlock) + aUsable, static_cast<uint32_t>(aOwner));
}

// Engine names: a length byte and up to 31 bytes in the default code page.
void PutName(uint8_t* aAt, const std::u16string& aName) {
  // The limit counts converted bytes, not characters. Bytes behind the name are left as they are,
  // which is why the length byte alone decides where the name ends.
  std::string bytes = zdWideStringToString(aName, 0);
  if (bytes.size() > kzdfhMaxEngineNameLength) bytes.resize(kzdfhMaxEngineNameLength);
  aAt[0] = static_cast<uint8_t>(bytes.size());
  std::memcpy(aAt + 1, bytes.data(), bytes.size());
}

// Reads as many bytes as the length byte says. The caller must have checked that byte against
// kzdfhMaxEngineNameLength first, as the opening constructor does.
std::u16string GetName(const uint8_t* aAt) {
  return zdStringToWideString(std::string_view(reinterpret_cast<const char*>(aAt + 1), aAt[0]), 0);
}

// Letter case ignored, as names of sections are compared.
bool SameName(const uint8_t* aStored, uint32_t aLength, const std::string& aName) {
  // The lengths are compared first, so the loop below stays inside both names and a mere prefix is
  // no match.
  if (aLength != aName.size()) return false;
  for (uint32_t i = 0; i < aLength; ++i) {
    // Only a to z are folded ('a', 97, becomes 65); all other bytes, those above 127 included,
    // must be equal.
    auto fold = [](uint8_t c) { return static_cast<uint8_t>(c >= 'a' && c <= 'z' ? c - 32 : c); };
    if (fold(aStored[i]) != fold(static_cast<uint8_t>(aName[i]))) return false;
  }
  return true;
}

// (ID, block number) pairs of "SubHeaders" and "CHOF" blocks.
struct TPair {
  int32_t ID = 0;
  TzdBlockNumber Block = 0;
};
// A pair takes 8 bytes, the ID first: the pair with index 3 has its ID at byte 24 and its block
// number at byte 28.
TPair PairAt(const uint8_t* aPairs, uint32_t aIndex) {
  return {static_cast<int32_t>(zdLoadLE32(aPairs + 8 * aIndex)), zdLoadLE32(aPairs + 8 * aIndex + 4)};
}
void SetPairAt(uint8_t* aPairs, uint32_t aIndex, const TPair& aPair) {
  zdStoreLE32(aPairs + 8 * aIndex, static_cast<uint32_t>(aPair.ID));
  zdStoreLE32(aPairs + 8 * aIndex + 4, aPair.Block);
}
// Binary search of sorted pairs.
bool SearchPairs(const uint8_t* aPairs, uint32_t aCount, int32_t aID, TzdBlockNumber& aBlock) {
  // Searches the half-open range lo to hi and needs strictly ascending IDs, which CheckSubHeaders
  // and CheckOverflow establish beforehand. With the IDs 2, 5, 9 and a search for 7, mid 1 moves
  // lo to 2, mid 2 moves hi to 2, and the search ends. aBlock is written only on a hit.
  uint32_t lo = 0;
  uint32_t hi = aCount;
  while (lo < hi) {
    const uint32_t mid = lo + (hi - lo) / 2;
    const TPair p = PairAt(aPairs, mid);
    if (p.ID == aID) {
      aBlock = p.Block;
      return true;
    }
    if (p.ID < aID) {
      lo = mid + 1;
    } else {
      hi = mid;
    }
  }
  return false;
}
// Inserts aPair at its sorted place among aCount pairs (room for one more
// is there). False, with nothing changed, when its ID is there already: the
// caller looked the ID up first, so a damaged header lists it where the
// look-up did not see it.
[[nodiscard]] bool InsertPair(uint8_t* aPairs, uint32_t aCount, const TPair& aPair) {
  // Finds the first pair whose ID is not below the new one. With the IDs 2, 5, 9 and a new 7 this
  // is index 2, so one pair moves from byte 16 to byte 24 and the new one takes its place.
  uint32_t at = 0;
  while (at < aCount && PairAt(aPairs, at).ID < aPair.ID) ++at;
  if (at < aCount && PairAt(aPairs, at).ID == aPair.ID) return false;
  // The source and the target overlap by all but one pair, so memmove is required. The pair slot
  // behind aCount is overwritten; a caller with a full list passes count - 1 and saves the last
  // pair first.
  std::memmove(aPairs + 8 * (at + 1), aPairs + 8 * at, 8 * (aCount - at));
  SetPairAt(aPairs, at, aPair);
  return true;
}

// Entries may only fill the usable part of a block. Counting up to the full block size would let
// the last entries overwrite the owner ID behind it.
uint32_t MapCapacityFor(uint32_t aUsable) { return (aUsable - kzdFbmEntries) / 4; }
uint32_t OverflowCapacityFor(uint32_t aUsable) { return (aUsable - kzdChofPairs) / 8; }

// Makes aPassword the one the engine checks openings against and hands out,
// leaving every header alone: the engine's rewrap goes into a scratch area
// of aAreaBytes, wiped afterwards.
void AdoptPassword(TzdBaseEncryptionEngine* aEngine, uint32_t aAreaBytes, const std::u16string& aPassword) {
  // Only the change inside the engine matters here; the wrapped result in the scratch area is
  // thrown away. ChangePassword may have written there before it throws, so the failure path wipes
  // the area too.
  std::vector<uint8_t> scratch(aAreaBytes, 0);
  try {
    aEngine->ChangePassword(scratch.data(), aPassword);
  } catch (...) {
    zdSecureZero(scratch.data(), scratch.size());
    throw;
  }
  zdSecureZero(scratch.data(), scratch.size());
}

// A password held until a commit decides on it, wiped when it goes.
struct TPendingPassword {
  std::u16string Text;
  explicit TPendingPassword(std::u16string aText) : Text(std::move(aText)) {}
  // The size is given in bytes: a password of 10 characters wipes 20.
  ~TPendingPassword() { zdSecureZero(Text.data(), Text.size() * sizeof(char16_t)); }
  // Without copies there is one text for the destructor to wipe. The commit action shares the
  // object through a shared_ptr instead.
  TPendingPassword(const TPendingPassword&) = delete;
  TPendingPassword& operator=(const TPendingPassword&) = delete;
};

// Whether aTrans is the transaction that is changing aFile (what it reads
// of the file may still be rolled back).
bool ChangedBy(TzdBaseFile* aFile, TzdBaseTransaction* aTrans) {
  // Without a transaction nothing can be rolled back, so what is read may be kept.
  if (aTrans == nullptr) return false;
  // fiTrans belongs to the state shared through the buffer manager and is compared under its
  // guard.
  TzdBufferManagerGuard guard(aFile->fiBufMgr);
  return aFile->fiTrans == aTrans;
}

}  // namespace

// ---------------------------------------------------------------------------
// Factories

TzdCommonFileHeaderAccessFactory::TzdCommonFileHeaderAccessFactory(TzdBlockSignature aSignature, TzdBaseFile* aFile,
                                                                   void* aHeader)
    : TzdCommonFileHeaderAccessFactory(aSignature, aFile, aHeader, 0) {}

// The signature chooses the direction. A non-zero one lays out a new block 0 from the settings
// already in aFile; zero checks an existing block 0 and fills aFile from it. aFormatReserve is the
// number of bytes per block that the format keeps for itself behind the usable part.
TzdCommonFileHeaderAccessFactory::TzdCommonFileHeaderAccessFactory(TzdBlockSignature aSignature, TzdBaseFile* aFile,
                                                                   void* aHeader, uint32_t aFormatReserve)
    : TzdBaseFileHeaderAccessFactory(aSignature, aFile, aHeader) {
  zdAssert(aFile != nullptr && aHeader != nullptr, kUnit);
  auto* h = static_cast<uint8_t*>(aHeader);
  TzdBaseFile* f = aFile;
  if (aSignature != 0) {
    zdAssert(zdIsFileBlockSize(f->fiBlockSize), kUnit);
    // Clearing the whole block gives the fields not set below, and the free space for later
    // sections, a known zero state.
    std::memset(h, 0, f->BlockBytes());
    zdSetBlockSignature(h, aSignature);
    zdSetBlockThisBlock(h, 0);
    zdSetBlockLSN(h, 0);
    h[kzdfhBlockSizeCode] = static_cast<uint8_t>(f->fiBlockSize);
    // The usable size is the block size less what the encryption engine and the format reserve in
    // a block. A block of 4096 bytes with reserves of 16 and 4 leaves 4076. It is stored, so that
    // opening the file does not have to work it out again.
    uint32_t usable = f->BlockBytes();
    if (!f->fiEncryptionEngineName.empty()) {
      usable -= TzdBaseEncryptionEngine::ReservedSpacePerBlock(f->fiEncryptionEngineName, f->fiForServer,
                                                               f->fiBlockSize);
    }
    usable -= aFormatReserve;
    zdStoreLE32(h + kzdfhUsableSize, usable);
    f->fiBlockSizeBytes = usable;
    PutName(h + kzdfhEncryptionEngineName, f->fiEncryptionEngineName);
    PutName(h + kzdfhStreamEngineName, f->fiStreamEngineName);
    // Block 0 counts as used, so the count is also the number of the next block to append: the
    // first one becomes block 1. The committed count and the transaction's count start out equal.
    zdStoreLE32(h + kzdfhUsedBlocks, 1);
    f->fiUsedBlocks = 1;
    f->fiTransUsedBlocks = 1;
    zdStoreLE32(h + kzdfhFreeCount, 0);
    // An empty list is marked by kzdNoBlock, not by 0. The child header overflow chain of the v2
    // format ends with 0 instead.
    zdStoreLE32(h + kzdfhFirstFree, kzdNoBlock);
    zdStoreLE32(h + kzdfhWriterVersion, static_cast<uint32_t>(f->fiKavroVersion));
    return;
  }
  // Only the first 4096 bytes are read yet.
  const uint8_t code = h[kzdfhBlockSizeCode];
  // The code must be known to be valid before it is turned into a block size below.
  if (!zdIsFileBlockSize(code)) RaiseCorruptIn<EzdFileHeaderAccessException>(f, 0, u"block size code");
  const uint32_t usable = zdLoadLE32(h + kzdfhUsableSize);
  if (usable < kMinUsable || usable + aFormatReserve > zdBlockBytes(static_cast<TzdBlockSizeAll>(code))) {
    RaiseCorruptIn<EzdFileHeaderAccessException>(f, 0, u"usable block size");
  }
  const uint32_t used = zdLoadLE32(h + kzdfhUsedBlocks);
  // Even an empty file uses block 0, so a count of 0 cannot come from a header laid out here.
  if (used == 0) RaiseCorruptIn<EzdFileHeaderAccessException>(f, 0, u"used-block count");
  // GetName copies as many bytes as the length byte says, so both length bytes are checked before
  // the names are read.
  if (h[kzdfhEncryptionEngineName] > kzdfhMaxEngineNameLength ||
      h[kzdfhStreamEngineName] > kzdfhMaxEngineNameLength) {
    RaiseCorruptIn<EzdFileHeaderAccessException>(f, 0, u"engine name");
  }
  // The file object is filled only after the checks of this constructor have passed; a header
  // refused above leaves these fields as they were.
  f->fiBlockSize = static_cast<TzdBlockSize>(code);
  f->fiBlockSizeBytes = usable;
  f->fiUsedBlocks = used;
  f->fiEncryptionEngineName = GetName(h + kzdfhEncryptionEngineName);
  f->fiStreamEngineName = GetName(h + kzdfhStreamEngineName);
  f->fiKavroVersion = static_cast<int32_t>(zdLoadLE32(h + kzdfhWriterVersion));
}

uint32_t TzdCommonFileHeaderAccessFactory::GetUsedBlocks(const void* aHeader) {
  return zdLoadLE32(static_cast<const uint8_t*>(aHeader) + kzdfhUsedBlocks);
}

const TzdFileHeaderAccessClassInfo* TzdCommonFileHeaderAccessFactory::GetFileHeaderAccessClass() {
  return &TzdCommonFileHeaderAccess::ClassInfo();
}

namespace {

// Called while the argument for the base constructor is evaluated, so a new v1 file is refused
// before the base constructor clears the header block or touches the file object.
TzdBlockSignature RefuseNewV1(TzdBlockSignature aSignature) {
  if (aSignature != 0) throw Ezd1xFileHeaderAccessException(12289, u"Can't create new files with v1 header");
  return aSignature;
}

}  // namespace

Tzd1xFileHeaderAccessFactory::Tzd1xFileHeaderAccessFactory(TzdBlockSignature aSignature, TzdBaseFile* aFile,
                                                           void* aHeader)
    : TzdCommonFileHeaderAccessFactory(RefuseNewV1(aSignature), aFile, aHeader, 0) {}

const TzdFileHeaderAccessClassInfo* Tzd1xFileHeaderAccessFactory::GetFileHeaderAccessClass() {
  return &Tzd1xFileHeaderAccess::ClassInfo();
}

// An existing v1 file puts no condition on the dictionary here; only a build is refused, with the
// same 12289 as a new header.
void Tzd1xFileHeaderAccessFactory::CheckValidDictionary(TzdDataDictionary*, bool aForBuild) {
  if (aForBuild) throw Ezd1xFileHeaderAccessException(12289, u"Can't create new files with v1 header");
}

Tzd2xFileHeaderAccessFactory::Tzd2xFileHeaderAccessFactory(TzdBlockSignature aSignature, TzdBaseFile* aFile,
                                                           void* aHeader)
    : TzdCommonFileHeaderAccessFactory(aSignature, aFile, aHeader, GetAdditionalReservedSpace()) {
  // The base constructor has already run and stored the usable size with the format's reserve
  // taken off; all positions below are derived from that size.
  auto* h = static_cast<uint8_t*>(aHeader);
  const uint32_t usable = aFile->fiBlockSizeBytes;
  if (aSignature != 0) {
    const uint32_t reserve = TzdBaseEncryptionEngine::ReservedHeaderSpace(aFile->fiEncryptionEngineName,
                                                                          aFile->fiForServer);
    // The limit leaves the section top at least one byte above the start of the directory, enough
    // for the terminator of an empty directory.
    if (reserve > usable - kzdfhDirectory - 2) {
      throw Ezd2xFileHeaderAccessException(9986, u"The encryption engine's header area does not fit into block 0");
    }
    zdStoreLE16(h + kzdfhEngineAreaSize, static_cast<uint16_t>(reserve));
    // Block 0 is filled from both ends: the directory grows upwards and the sections grow down
    // from this top, with the engine's area above it. With 4076 usable bytes and an area of 100,
    // the top is 3975 and the area fills bytes 3975 to 4074.
    zdStoreLE16(h + kzdfhSectionTop, static_cast<uint16_t>(usable - reserve - 1));
    // A name length of 0 ends the directory, so this is a directory without entries.
    h[kzdfhDirectory] = 0;
    return;
  }
  const uint32_t reserve = zdLoadLE16(h + kzdfhEngineAreaSize);
  // Checked before the section top, whose upper bound is computed from this size; a larger value
  // would make that subtraction wrap round.
  if (reserve > usable - kzdfhDirectory - 2) {
    RaiseCorruptIn<Ezd2xFileHeaderAccessException>(aFile, 0, u"encryption area size");
  }
  const uint32_t top = zdLoadLE16(h + kzdfhSectionTop);
  // The top must leave room for a directory below it and must not reach into the encryption area.
  if (top <= kzdfhDirectory || top > usable - reserve - 1) {
    RaiseCorruptIn<Ezd2xFileHeaderAccessException>(aFile, 0, u"section top");
  }
}

// Sets the size of the table checksum in the file object and either clears the stored checksum (a
// new header) or loads it into fiChecksum. Without an engine the size is 0 and the header is left
// alone.
void Tzd2xFileHeaderAccessFactory::AttachEncryptionEngine(void* aHeader, bool aNewHeader) {
  TzdBaseFile* f = bfhafFile;
  if (f->fiEncryptionEngine == nullptr) {
    f->fiCheckSumSize = 0;
    return;
  }
  const uint32_t size =
      static_cast<const TzdEncryptionEngineClassInfo&>(f->fiEncryptionEngine->GetClassInfo()).ChecksumSize();
  if (size > zdLoadLE16(static_cast<const uint8_t*>(aHeader) + kzdfhEngineAreaSize)) {
    // A new header has its area sized by this program, so too small an area is a programming
    // error; in a header read from disk the same finding means damage.
    if (aNewHeader) zdAssertionFailure(u"table checksum beyond the encryption area", kUnit, __LINE__);
    RaiseCorruptIn<Ezd2xFileHeaderAccessException>(f, 0, u"encryption area size");
  }
  // Must be set before GetTableChecksum is called: that method places the checksum by this size
  // and returns null while it is 0.
  f->fiCheckSumSize = size;
  if (size == 0) return;
  auto* area = static_cast<uint8_t*>(GetTableChecksum(aHeader));
  if (aNewHeader) {
    std::memset(area, 0, size);
  } else {
    f->fiChecksum.assign(area, area + size);
  }
}

void Tzd2xFileHeaderAccessFactory::VerifyID(const void* aBlock, TzdBlockNumber aBlockNumber, int32_t aID) {
  TzdBaseFileHeaderAccessFactory::VerifyID(aBlock, aBlockNumber, aID);
  const int32_t owner = GetID(aBlock);
  // An aID of 0 stands for a caller that has no expectation about the owner; the two Fetch calls
  // in GetNewBlock and DeleteBlock pass 0 in that sense.
  if (aID != 0 && aID != owner) {
    throw Ezd2xFileHeaderAccessException(8962, u"Expected BlockOwnerID %d but found %d in file \"%s\" for block %d",
                                         {aID, owner, FileNameOf(bfhafFile), aBlockNumber});
  }
}

void Tzd2xFileHeaderAccessFactory::ValidateBlock(const void* aBlock, TzdBlockNumber aBlockNumber) {
  TzdBaseFileHeaderAccessFactory::ValidateBlock(aBlock, aBlockNumber);
  const TzdBlockSignature signature = zdBlockSignature(aBlock);
  // Block 0 is recognised by its signature alone; the owner ID is not examined for it.
  if (aBlockNumber == 0) {
    if (signature != kzdHeaderSignature2x) {
      throw Ezd2xFileHeaderAccessException(8962, u"Block 0 has not the correct signature");
    }
    return;
  }
  // The owner ID decides what the block must be. The two reserved IDs each demand their own
  // signature; any other ID has to lie between 0 and the highest ID of the file.
  const int32_t owner = GetID(aBlock);
  if (owner == kzdOwnerChildHeaderOverflow) {
    if (signature != kzdChildHeaderOverflowSignature) {
      throw Ezd2xFileHeaderAccessException(
          8962,
          u"Block %d in file \"%s\" has the BlockOwnerID of a child header overflow block but has a signature of "
          u"\"%s\"",
          {aBlockNumber, FileNameOf(bfhafFile), zdSignatureText(signature)});
    }
  } else if (owner == kzdOwnerFreeBlockMap) {
    if (signature != kzdFreeBlockMapSignature) {
      throw Ezd2xFileHeaderAccessException(
          8962, u"Block %d in file \"%s\" has the BlockOwnerID of the free block map but has a signature of \"%s\"",
          {aBlockNumber, FileNameOf(bfhafFile), zdSignatureText(signature)});
    }
  } else if (const int32_t maxID = bfhafFile->fiMaxID.load(std::memory_order_relaxed); owner < 0 || owner > maxID) {
    // The highest ID was read once into maxID, so the comparison and the message use the same
    // value. With a highest ID of 5, the owners 0 to 5 pass and -1 and 6 do not. Owner 0 is
    // allowed because DeleteBlock leaves it in a freed block.
    throw Ezd2xFileHeaderAccessException(
        8962,
        u"Expected BlockOwnerID smaller or equal to %d but found %d in file \"%s\" for block %d. The header "
        u"signature is \"%s\"",
        {maxID, owner, FileNameOf(bfhafFile), aBlockNumber, zdSignatureText(signature)});
  }
}

int32_t Tzd2xFileHeaderAccessFactory::GetID(const void* aBlock) { return OwnerAt(aBlock, bfhafFile->fiBlockSizeBytes); }

void* Tzd2xFileHeaderAccessFactory::GetEncryptionEngineHeader(void* aHeader) {
  auto* h = static_cast<uint8_t*>(aHeader);
  const uint32_t reserve = zdLoadLE16(h + kzdfhEngineAreaSize);
  // A header without an area gives null, not an error; callers have to expect this.
  if (reserve == 0) return nullptr;
  const TzdBaseFile* f = bfhafFile;
  const uint32_t usable = f->fiBlockSizeBytes;
  // The size comes from the block, so it is checked before it is used to form a pointer.
  if (reserve > usable - kzdfhDirectory - 2) RaiseCorruptIn<Ezd2xFileHeaderAccessException>(f, 0, u"encryption area");
  // The engine named must find its whole area there.
  if (!f->fiEncryptionEngineName.empty()) {
    const TzdEncryptionEngineClassInfo* engine =
        TzdBaseEncryptionEngine::FindEngineClass(f->fiEncryptionEngineName, f->fiForServer);
    // The engine's header lies at the start of the area and the table checksum at its end.
    // Requiring room for the sum of both keeps them from overlapping. An engine name that is not
    // registered skips this test.
    if (engine != nullptr && engine->ReservedHeaderSpace() + engine->ChecksumSize() > reserve) {
      RaiseCorruptIn<Ezd2xFileHeaderAccessException>(f, 0, u"encryption area size");
    }
  }
  // This is also the section top of a new header: 4076 usable bytes and an area of 100 give byte
  // 3975.
  return h + usable - reserve - 1;
}

void* Tzd2xFileHeaderAccessFactory::GetTableChecksum(void* aHeader) {
  const TzdBaseFile* f = bfhafFile;
  if (f->fiCheckSumSize == 0) return nullptr;
  auto* h = static_cast<uint8_t*>(aHeader);
  zdAssert(f->fiCheckSumSize <= zdLoadLE16(h + kzdfhEngineAreaSize), kUnit);
  // Counted back from the same end as the area: a checksum of 16 bytes with 4076 usable bytes
  // starts at byte 4059 and ends at 4074, the last byte of the area.
  return h + f->fiBlockSizeBytes - f->fiCheckSumSize - 1;
}

const TzdFileHeaderAccessClassInfo* Tzd2xFileHeaderAccessFactory::GetFileHeaderAccessClass() {
  return &Tzd2xFileHeaderAccess::ClassInfo();
}

// ---------------------------------------------------------------------------
// TzdCommonFileHeaderAccess

TzdBaseFileHeaderAccess& TzdCommonFileHeaderAccess::Root() {
  // A main header has no bfhaMainHeader and is its own root; for a child header the root is the
  // access to block 0.
  return bfhaMainHeader != nullptr ? *bfhaMainHeader : *this;
}

uint32_t TzdCommonFileHeaderAccess::GetUsedBlocks() {
  // The count is kept in block 0 only. The bytes at this offset in a child header do not hold it.
  if (bfhaMainHeader != nullptr) return bfhaMainHeader->GetUsedBlocks();
  return zdLoadLE32(Header + kzdfhUsedBlocks);
}

uint32_t TzdCommonFileHeaderAccess::GetAvailableBlocks() {
  if (bfhaMainHeader != nullptr) return bfhaMainHeader->GetAvailableBlocks();
  return zdLoadLE32(Header + kzdfhFreeCount);
}

// Writes to this access's own header without passing the call on, so it must run on the main
// header. GetNewBlock, which calls it, has left for the main header before that point.
void TzdCommonFileHeaderAccess::SetUsedBlocks(TzdBaseTransaction* aTrans, uint32_t aCount) {
  zdStoreLE32(Header + kzdfhUsedBlocks, aCount);
  TzdBaseFile* f = bfhaHeaderFile;
  // The counts in the file object are shared with other users of the file and change under the
  // guard. Within a transaction only fiTransUsedBlocks moves here; the committed fiUsedBlocks
  // stays.
  TzdBufferManagerGuard guard(f->fiBufMgr);
  f->fiTransUsedBlocks = aCount;
  // A temporary file changed outside a transaction has no commit that
  // would publish the count.
  if (aTrans == nullptr) f->fiUsedBlocks = aCount;
}

TzdBlockNumber TzdCommonFileHeaderAccess::NextAppendedBlock() {
  // Blocks are numbered from 0, so the used count is the next free number: with 10 used blocks, 0
  // to 9 exist and 10 is appended.
  const TzdBlockNumber next = zdLoadLE32(Header + kzdfhUsedBlocks);
  // A maximum of 0 means that the file has no limit of its own. kzdNoBlock then serves as the
  // limit, so that the end mark of the lists cannot become the number of a real block.
  const uint32_t limit = bfhaHeaderFile->fiMaxBlocks != 0 ? bfhaHeaderFile->fiMaxBlocks : kzdNoBlock;
  if (next >= limit) RaiseError(9479);
  return next;
}

void TzdCommonFileHeaderAccess::CheckBlockNumber(TzdBlockNumber aNumber, TzdBlockNumber aWhere,
                                                 std::u16string_view aWhat) {
  // Valid numbers run from 1 to used - 1; block 0 is the header and cannot be on a list. aWhere is
  // the block in which the number was found, and it is the one the message names.
  if (aNumber == 0 || aNumber >= zdLoadLE32(Root().GetHeader() + kzdfhUsedBlocks)) RaiseCorrupt(aWhere, aWhat);
}

void TzdCommonFileHeaderAccess::RaiseError(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const {
  ThrowError(aCode, aFormat, aArgs);
  // Reached only when a ThrowError returns instead of throwing.
  zdAssertionFailure(u"ThrowError returned", kUnit, __LINE__);
}

void TzdCommonFileHeaderAccess::ThrowError(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const {
  // An empty format means that the exception is built from the code alone.
  if (aFormat.empty()) throw EzdFileHeaderAccessException(aCode);
  throw EzdFileHeaderAccessException(aCode, aFormat, aArgs);
}

void TzdCommonFileHeaderAccess::RaiseCorrupt(TzdBlockNumber aBlock, std::u16string_view aWhat) const {
  RaiseError(8961, u"Corrupt header structure in block %d of file \"%s\": %s",
             {aBlock, FileNameOf(bfhaHeaderFile), std::u16string(aWhat)});
}

// ---------------------------------------------------------------------------
// Tzd1xFileHeaderAccess

namespace {

struct T1xSection {
  const char* Name;
  uint16_t Offset;
};
// A v1 header has no directory: the section names are fixed and so are their offsets, 256 bytes
// apart. The last one starts at 1536, below the 2048 usable bytes a header must have.
constexpr T1xSection k1xSections[] = {{"Encryption", 256}, {"Stream", 512}, {"AutoInc", 768},
                                      {"Record", 1024},    {"Blob", 1280},   {"Indices", 1536}};

}  // namespace

// The same codes are raised as in the base class, but as the v1 exception type, so that a handler
// can tell the formats apart.
void Tzd1xFileHeaderAccess::ThrowError(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const {
  if (aFormat.empty()) throw Ezd1xFileHeaderAccessException(aCode);
  throw Ezd1xFileHeaderAccessException(aCode, aFormat, aArgs);
}

// Nothing is created in this format. The size and the overwrite flag are ignored, and aCreate only
// demands a dirty header. "autoinc" gives 768 whether the table is new or old, and the content of
// the section stays as it is.
uint16_t Tzd1xFileHeaderAccess::RegisterHeaderSection(const std::string& aName, uint32_t, bool aCreate, bool) {
  if (aCreate && !bfhaIsDirty) RaiseError(9218);
  for (const T1xSection& s : k1xSections) {
    if (SameName(reinterpret_cast<const uint8_t*>(s.Name), static_cast<uint32_t>(std::strlen(s.Name)), aName)) {
      return s.Offset;
    }
  }
  RaiseError(12289, u"Custom HeaderSections are not supported in a v1 header");
}

void* Tzd1xFileHeaderAccess::GetNewBlock(TzdBaseTransaction* aTrans, int32_t aID, TzdReleaseMethod& aReleaseMethod) {
  if (bfhaMainHeader != nullptr) return bfhaMainHeader->GetNewBlock(aTrans, aID, aReleaseMethod);
  if (!bfhaIsDirty) RaiseError(9218);
  uint8_t* h = Header;
  // Free blocks form a linked list with its head in block 0 and the next number in each block
  // behind the common header. The count, not the head, tells whether there is one.
  const uint32_t count = zdLoadLE32(h + kzdfhFreeCount);
  if (count != 0) {
    const TzdBlockNumber head = zdLoadLE32(h + kzdfhFirstFree);
    CheckBlockNumber(head, 0, u"head of the deleted blocks");
    TzdHeldBlock block = TzdHeldBlock::Fetch(*bfhaBlockAccess, aTrans, head, true, 0);
    // A block without the deleted signature may still be in use, so it must not be handed out.
    if (zdBlockSignature(block.Get()) != kzdDeletedBlockSignature) RaiseCorrupt(head, u"not a deleted block");
    const TzdBlockNumber next = zdLoadLE32(block.Get() + kzdBlockCommonHeaderSize);
    // The next number matters only while more blocks follow; the last block of the list may hold
    // the end mark, which would fail this check.
    if (count > 1) CheckBlockNumber(next, head, u"next deleted block");
    // The list in block 0 changes only after all checks have passed. With head 7, count 3 and
    // block 7 pointing to 4, the head becomes 4, the count 2, and block 7 is handed out.
    zdStoreLE32(h + kzdfhFirstFree, next);
    zdStoreLE32(h + kzdfhFreeCount, count - 1);
    // Removes the link and whatever the former owner left, up to the usable size. The common
    // header is not part of the cleared range.
    std::memset(block.Get() + kzdBlockCommonHeaderSize, 0, bfhaHeaderFile->fiBlockSizeBytes - kzdBlockCommonHeaderSize);
    zdSetBlockThisBlock(block.Get(), head);
    return block.Detach(aReleaseMethod);
  }
  const TzdBlockNumber n = NextAppendedBlock();
  auto* bm = bfhaBlockAccess->GetBufferManager();
  TzdReleaseMethod release;
  // The block is added before the used count is raised, so a failure in AddBlock leaves the count
  // without a block that does not exist.
  TzdHeldBlock block(bm->AddBlock(bfhaHeaderFile, aTrans, n, release), release);
  SetUsedBlocks(aTrans, n + 1);
  zdSetBlockThisBlock(block.Get(), n);
  // The hold passes to the caller, who has to release the block with aReleaseMethod.
  return block.Detach(aReleaseMethod);
}

void Tzd1xFileHeaderAccess::DeleteBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock) {
  if (bfhaMainHeader != nullptr) {
    bfhaMainHeader->DeleteBlock(aTrans, aBlock);
    return;
  }
  if (!bfhaIsDirty) RaiseError(9218);
  CheckBlockNumber(aBlock, aBlock, u"not a data block of the file");
  uint8_t* h = Header;
  TzdHeldBlock block = TzdHeldBlock::Fetch(*bfhaBlockAccess, aTrans, aBlock, true, 0);
  // The signature is the only mark of a free block in this format. Linking a block a second time
  // would make the list loop and hand the block out twice.
  if (zdBlockSignature(block.Get()) == kzdDeletedBlockSignature) RaiseCorrupt(aBlock, u"the block is deleted twice");
  zdSetBlockSignature(block.Get(), kzdDeletedBlockSignature);
  // The block goes to the front of the list, and its link must be stored before the head is
  // replaced. With head 7 and count 2, deleting block 9 stores 7 in block 9 and sets the head to 9
  // and the count to 3.
  zdStoreLE32(block.Get() + kzdBlockCommonHeaderSize, zdLoadLE32(h + kzdfhFirstFree));
  zdStoreLE32(h + kzdfhFirstFree, aBlock);
  zdStoreLE32(h + kzdfhFreeCount, zdLoadLE32(h + kzdfhFreeCount) + 1);
}

// ---------------------------------------------------------------------------
// Tzd2xFileHeaderAccess

void Tzd2xFileHeaderAccess::ThrowError(int32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) const {
  if (aFormat.empty()) throw Ezd2xFileHeaderAccessException(aCode);
  throw Ezd2xFileHeaderAccessException(aCode, aFormat, aArgs);
}

void Tzd2xFileHeaderAccess::FetchHeader(TzdBaseTransaction* aTrans) {
  TzdBlockAccess* access = bfhaBlockAccess;
  TzdBlockNumber number = access->GetHeaderBlock();
  // A header block number of 0 together with a non-zero ID means that the child header has not
  // been looked up yet; ID 0 belongs to the main header in block 0.
  if (access->GetID() != 0 && number == 0) {
    zdAssert(bfhaMainHeader != nullptr, kUnit);
    // This look-up also creates the child header when it is missing and the transaction may change
    // the file.
    number = static_cast<Tzd2xFileHeaderAccess*>(bfhaMainHeader)->GetHeaderBlockForID(aTrans, access->GetID());
    // A number the transaction may still roll back is looked up again next
    // time.
    if (!ChangedBy(bfhaHeaderFile, aTrans)) access->SetHeaderBlock(number);
  }
  // The header held so far is given up before the new one is fetched; its release method would
  // otherwise be overwritten below.
  ReleaseHeader();
  TzdHeldBlock header = TzdHeldBlock::Fetch(*access, aTrans, number, bfhaIsDirty, access->GetID());
  if (zdBlockSignature(header.Get()) != kzdHeaderSignature2x) RaiseCorrupt(number, u"not a header block");
  // The number and the pointer are taken over only once the block has proved to be a header.
  // Header points into the held block and is valid until that block is released.
  bfhaHeaderBlockNumber = number;
  Header = static_cast<uint8_t*>(header.Detach(bfhaRelease));
}

// Gives the first byte above the area where sections may lie. Only block 0 has an encryption area:
// with 4076 usable bytes and an area of 100 the limit is 3975 there and 4075 in a child header.
uint32_t Tzd2xFileHeaderAccess::SectionLimit() const {
  const uint32_t usable = bfhaHeaderFile->fiBlockSizeBytes;
  if (bfhaHeaderBlockNumber != 0) return usable - 1;
  const uint32_t reserve = zdLoadLE16(Header + kzdfhEngineAreaSize);
  if (reserve > usable - kzdfhDirectory - 2) RaiseCorrupt(0, u"encryption area size");
  return usable - reserve - 1;
}

// Walks the directory for a name. An entry is a length byte, the name and a 2-byte offset, 3 + n
// bytes together. Sizes are not stored: sections lie downwards from the top in directory order, so
// a size is the distance to the section before. With top 3975, a first offset of 3971 means 4
// bytes and a second of 3871 means 100. When nothing is found, aEnd is the terminator and aLow the
// lowest section byte, which RegisterHeaderSection needs to add an entry.
bool Tzd2xFileHeaderAccess::FindSection(const std::string& aName, uint32_t& aOffset, uint32_t& aSize, uint32_t& aEnd,
                                        uint32_t& aLow) const {
  const uint8_t* h = Header;
  const TzdBlockNumber block = bfhaHeaderBlockNumber;
  const uint32_t top = zdLoadLE16(h + kzdfhSectionTop);
  if (top <= kzdfhDirectory || top > SectionLimit()) RaiseCorrupt(block, u"section top");
  uint32_t pos = kzdfhDirectory;
  uint32_t low = top;
  for (;;) {
    // Checked before the length byte is read, so that a directory without a terminator cannot lead
    // the walk into the sections.
    if (pos >= low) RaiseCorrupt(block, u"the section directory runs into the sections");
    const uint32_t n = h[pos];
    if (n == 0) break;
    if (pos + 3 + n > low) RaiseCorrupt(block, u"the section directory runs into the sections");
    const uint32_t offset = zdLoadLE16(h + pos + 1 + n);
    // Each section must lie below the one before, hold 1 to 255 bytes and start behind its own
    // directory entry. The first test also keeps the subtraction in the second from wrapping.
    if (offset >= low || low - offset > 255 || offset < pos + 3 + n) RaiseCorrupt(block, u"section offset");
    if (SameName(h + pos + 1, n, aName)) {
      aOffset = offset;
      aSize = low - offset;
      aEnd = pos;
      aLow = low;
      return true;
    }
    // The start of this section is the upper end of the next one.
    low = offset;
    pos += 3 + n;
  }
  aEnd = pos;
  aLow = low;
  return false;
}

uint16_t Tzd2xFileHeaderAccess::RegisterHeaderSection(const std::string& aName, uint32_t aSize, bool aCreate,
                                                      bool aOverwrite) {
  // The name length must fit into its single byte, and 0 is taken as the terminator. The size
  // limit is the one FindSection accepts when it reads the directory back.
  if (aName.empty() || aName.size() > 255 || aSize == 0 || aSize > 255) RaiseError(9986);
  if (aCreate && !bfhaIsDirty) RaiseError(9218);
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t end = 0;
  uint32_t low = 0;
  const std::u16string name = zdStringToWideString(aName, 0);
  if (FindSection(aName, offset, size, end, low)) {
    if (aCreate) {
      // Overwriting keeps the section in its place. The second call only finds it, so the size
      // still has to match, and the old content is not cleared.
      if (aOverwrite) return RegisterHeaderSection(aName, aSize, false, false);
      RaiseError(10009);
    }
    // A section cannot grow or shrink, because its neighbours lie directly against it.
    if (size != aSize) {
      RaiseError(8961, u"Header section \"%s\" in block %d of file \"%s\" has %d bytes, not %d",
                 {name, bfhaHeaderBlockNumber, FileNameOf(bfhaHeaderFile), size, aSize});
    }
    return static_cast<uint16_t>(offset);
  }
  if (!aCreate) {
    RaiseError(8712, u"Header section \"%s\" not found in block %d of file \"%s\"",
               {name, bfhaHeaderBlockNumber, FileNameOf(bfhaHeaderFile)});
  }
  const uint32_t length = static_cast<uint32_t>(aName.size());
  // The entry, its offset word and a new terminator below the new section.
  if (low - end < length + aSize + 4) RaiseError(9473, u"File header is full");
  // The new entry starts on the old terminator and the new section ends where the lowest one
  // starts. With end 300, low 3975, a name of 7 bytes and a size of 4, the entry fills bytes 300
  // to 309, the new terminator is byte 310 and the section starts at 3971. This takes 7 + 4 + 4 =
  // 15 bytes of the gap.
  uint8_t* h = Header;
  h[end] = static_cast<uint8_t>(length);
  std::memcpy(h + end + 1, aName.data(), length);
  const uint32_t result = low - aSize;
  zdStoreLE16(h + end + 1 + length, static_cast<uint16_t>(result));
  h[end + 3 + length] = 0;
  // The bytes of the section are not set here; filling them is left to the caller.
  return static_cast<uint16_t>(result);
}

void Tzd2xFileHeaderAccess::ChangePassword(const std::u16string& aNewPassword) {
  if (bfhaMainHeader != nullptr) RaiseError(12289, u"ChangePassword is only allowed for the root table");
  if (!bfhaIsDirty) RaiseError(9218);
  TzdBaseFile* f = bfhaHeaderFile;
  if (f->fiEncryptionEngine == nullptr) {
    RaiseError(12289, u"ChangePassword is only supported for tables with an encryption engine");
  }
  TzdBaseEncryptionEngine* engine = f->fiEncryptionEngine;
  // The header's new wrap commits or rolls back with the transaction; the
  // password the engine checks openings against follows the committed
  // header, so the old one stands until the commit. No other thread sees
  // the engine between the two changes.
  TzdBufferManagerGuard guard(f->fiBufMgr);
  // Must be read before the next line, which replaces the password inside the engine.
  auto previous = std::make_shared<TPendingPassword>(engine->ExtractPassword());
  // Rewrites the encryption area of the held block 0 in place, and the engine now checks against
  // the new password.
  engine->ChangePassword(f->fiHeaderAccessFactory->GetEncryptionEngineHeader(Header), aNewPassword);
  TzdBaseTransaction* trans = GetTrans();
  if (trans == nullptr) return;  // nothing to commit or roll back
  // The whole usable size is more than any encryption area in block 0, so the scratch area is
  // large enough without knowing the engine's own size.
  const uint32_t areaBytes = f->fiBlockSizeBytes;
  // Puts the old password back into the engine; the header keeps the new wrap.
  AdoptPassword(engine, areaBytes, previous->Text);
  auto next = std::make_shared<TPendingPassword>(aNewPassword);
  // The action runs only at the commit. After a rollback it does not run and the engine keeps the
  // old password, which fits the restored header. The shared_ptr keeps the text alive until then.
  trans->AddCommitAction(f, [engine, areaBytes, next] { AdoptPassword(engine, areaBytes, next->Text); });
}

// Has to pass before a map is used: it bounds the capacity by the block and the count by the
// capacity, so that reading the entries stays inside the usable bytes.
void Tzd2xFileHeaderAccess::CheckMap(const uint8_t* aMap, TzdBlockNumber aNumber, uint32_t aUsed) const {
  if (zdBlockSignature(aMap) != kzdFreeBlockMapSignature) RaiseCorrupt(aNumber, u"not a free-block map");
  const uint32_t capacity = zdLoadLE32(aMap + kzdFbmCapacity);
  if (capacity == 0 || capacity > MapCapacityFor(bfhaHeaderFile->fiBlockSizeBytes)) {
    RaiseCorrupt(aNumber, u"free-block map capacity");
  }
  if (zdLoadLE32(aMap + kzdFbmCount) > capacity) RaiseCorrupt(aNumber, u"free-block map count");
  const TzdBlockNumber next = zdLoadLE32(aMap + kzdFbmNext);
  // The chain ends with kzdNoBlock. Any other link must name a used block, neither block 0 nor the
  // map itself.
  if (next != kzdNoBlock && (next == 0 || next >= aUsed || next == aNumber)) {
    RaiseCorrupt(aNumber, u"next free-block map");
  }
}

// Moves free numbers from the first map into the array of block 0. If that empties the map, it is
// unlinked and returned, since it is then a free block itself. An empty result means there was no
// chain or the map still has entries.
TzdHeldBlock Tzd2xFileHeaderAccess::Refill(TzdBaseTransaction* aTrans) {
  uint8_t* h = Header;
  const uint32_t used = zdLoadLE32(h + kzdfhUsedBlocks);
  uint32_t count = zdLoadLE32(h + kzdfhFreeCount);
  TzdHeldBlock taken;
  // The body runs at most once: either the array reaches kzdfhRefillUpTo, or the map is used up
  // and becomes the taken block. A second emptied map would have no place to go.
  while (count < kzdfhRefillUpTo && zdLoadLE32(h + kzdfhFirstFree) != kzdNoBlock && !taken) {
    const TzdBlockNumber head = zdLoadLE32(h + kzdfhFirstFree);
    CheckBlockNumber(head, 0, u"first free-block map");
    TzdHeldBlock map = TzdHeldBlock::Fetch(*bfhaBlockAccess, aTrans, head, true, kzdOwnerFreeBlockMap);
    CheckMap(map.Get(), head, used);
    uint32_t mapCount = zdLoadLE32(map.Get() + kzdFbmCount);
    const uint32_t moved = std::min(kzdfhRefillUpTo - count, mapCount);
    for (uint32_t i = 0; i < moved; ++i) {
      // Entries are taken from the end of the map, so the rest stays gapless from index 0. With 10
      // entries and 4 to move, those with index 6 to 9 go and 0 to 5 remain.
      const TzdBlockNumber free = zdLoadLE32(map.Get() + kzdFbmEntries + 4 * (mapCount - moved + i));
      // The map may be returned as a free block itself; listed among its own entries it would be
      // handed out twice.
      if (free == head) RaiseCorrupt(head, u"the map lists itself");
      CheckBlockNumber(free, head, u"free block number");
      zdStoreLE32(h + kzdfhFreeArray + 4 * (count + i), free);
    }
    mapCount -= moved;
    count += moved;
    zdStoreLE32(map.Get() + kzdFbmCount, mapCount);
    zdStoreLE32(h + kzdfhFreeCount, count);
    // This also holds for a map that was empty from the start: nothing moved, and the map itself
    // is the block gained.
    if (mapCount == 0) {
      zdStoreLE32(h + kzdfhFirstFree, zdLoadLE32(map.Get() + kzdFbmNext));
      taken = std::move(map);
    }
  }
  return taken;
}

// Makes room in the array by moving numbers to the first map of the chain. If that map is missing
// or too full, the block being deleted is turned into a new first map. The result is true in that
// case, and the caller must not list the block as free as well.
bool Tzd2xFileHeaderAccess::Spill(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, uint8_t* aContent) {
  uint8_t* h = Header;
  const uint32_t usable = bfhaHeaderFile->fiBlockSizeBytes;
  const uint32_t used = zdLoadLE32(h + kzdfhUsedBlocks);
  TzdBlockNumber current = zdLoadLE32(h + kzdfhFirstFree);
  uint32_t count = zdLoadLE32(h + kzdfhFreeCount);
  bool becameMap = false;
  while (count > kzdfhSpillDownTo) {
    TzdHeldBlock held;
    uint8_t* map = nullptr;
    if (current == kzdNoBlock) {
      // One deleted block can become one map only. If its capacity is not enough, the rest stays
      // in the array.
      if (becameMap) break;
      // The deleted block becomes the new head of the chain.
      map = aContent;
      zdSetBlockSignature(map, kzdFreeBlockMapSignature);
      // The old head is stored in the new map before block 0 is pointed at it; the other way round
      // the rest of the chain would be lost.
      zdStoreLE32(map + kzdFbmNext, zdLoadLE32(h + kzdfhFirstFree));
      zdStoreLE32(h + kzdfhFirstFree, aBlock);
      zdStoreLE32(map + kzdFbmCapacity, MapCapacityFor(usable));
      zdStoreLE32(map + kzdFbmCount, 0);
      becameMap = true;
    } else {
      CheckBlockNumber(current, 0, u"first free-block map");
      held = TzdHeldBlock::Fetch(*bfhaBlockAccess, aTrans, current, true, kzdOwnerFreeBlockMap);
      map = held.Get();
      CheckMap(map, current, used);
    }
    SetOwnerAt(map, usable, kzdOwnerFreeBlockMap);
    // Only the first map of the chain is tried. If numbers are left over, the next round finds no
    // block here and turns the deleted block into a map.
    current = kzdNoBlock;
    const uint32_t mapCount = zdLoadLE32(map + kzdFbmCount);
    // A full map gives 0 here and the next round goes on with a new one. If 40 numbers must go and
    // the first map has room for 30, it takes 30 and the new map takes the other 10.
    const uint32_t moved = std::min(count - kzdfhSpillDownTo, zdLoadLE32(map + kzdFbmCapacity) - mapCount);
    for (uint32_t i = 0; i < moved; ++i) {
      // Taken from the end of the array, which keeps the remaining numbers gapless: with a count
      // of 100 and 30 to move, the indexes 70 to 99 go.
      const TzdBlockNumber free = zdLoadLE32(h + kzdfhFreeArray + 4 * (count - moved + i));
      CheckBlockNumber(free, 0, u"free block number");
      zdStoreLE32(map + kzdFbmEntries + 4 * (mapCount + i), free);
    }
    zdStoreLE32(map + kzdFbmCount, mapCount + moved);
    count -= moved;
    zdStoreLE32(h + kzdfhFreeCount, count);
  }
  return becameMap;
}

// A new block comes cleared from the end of the common header to the
// usable size, whichever list it comes from: the sub-engines write only the
// fields their formats set.
void* Tzd2xFileHeaderAccess::GetNewBlock(TzdBaseTransaction* aTrans, int32_t aID, TzdReleaseMethod& aReleaseMethod) {
  if (bfhaMainHeader != nullptr) return bfhaMainHeader->GetNewBlock(aTrans, aID, aReleaseMethod);
  if (!bfhaIsDirty) RaiseError(9218);
  uint8_t* h = Header;
  const uint32_t usable = bfhaHeaderFile->fiBlockSizeBytes;
  uint32_t count = zdLoadLE32(h + kzdfhFreeCount);
  // The count is used as an index into the array, so it is checked before any entry is touched.
  if (count > kzdfhFreeArrayCapacity) RaiseCorrupt(0, u"free block count");
  if (count == 0) {
    // The array is refilled only when it is empty. If a map is used up in doing so, that block is
    // returned at once and the numbers just moved wait for the next calls.
    TzdHeldBlock taken = Refill(aTrans);
    if (taken) {
      // The emptied map is the new block, cleared like any other.
      std::memset(taken.Get() + kzdBlockCommonHeaderSize, 0, usable - kzdBlockCommonHeaderSize);
      SetOwnerAt(taken.Get(), usable, aID);
      return taken.Detach(aReleaseMethod);
    }
    count = zdLoadLE32(h + kzdfhFreeCount);
  }
  TzdBlockNumber number = 0;
  if (count != 0) {
    // The last number is taken, so removing it is a matter of lowering the count.
    number = zdLoadLE32(h + kzdfhFreeArray + 4 * (count - 1));
    CheckBlockNumber(number, 0, u"free block number");
  } else {
    number = NextAppendedBlock();
  }
  TzdReleaseMethod release;
  TzdHeldBlock block(bfhaBlockAccess->GetBufferManager()->AddBlock(bfhaHeaderFile, aTrans, number, release),
                     release);
  // Block 0 is changed only after AddBlock has succeeded. If it throws, the number is still listed
  // as free, or the used count has not grown.
  if (count != 0) {
    zdStoreLE32(h + kzdfhFreeCount, count - 1);
  } else {
    SetUsedBlocks(aTrans, number + 1);
  }
  zdSetBlockThisBlock(block.Get(), number);
  SetOwnerAt(block.Get(), usable, aID);
  return block.Detach(aReleaseMethod);
}

void Tzd2xFileHeaderAccess::DeleteBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock) {
  if (bfhaMainHeader != nullptr) {
    bfhaMainHeader->DeleteBlock(aTrans, aBlock);
    return;
  }
  if (!bfhaIsDirty) RaiseError(9218);
  uint8_t* h = Header;
  const uint32_t usable = bfhaHeaderFile->fiBlockSizeBytes;
  uint32_t count = zdLoadLE32(h + kzdfhFreeCount);
  if (count > kzdfhFreeArrayCapacity) RaiseCorrupt(0, u"free block count");
  CheckBlockNumber(aBlock, aBlock, u"not a data block of the file");
  // A number listed twice would later be given to two owners. The search covers the array, where
  // the most recently freed blocks are.
  for (uint32_t i = 0; i < count; ++i) {
    if (zdLoadLE32(h + kzdfhFreeArray + 4 * i) == aBlock) RaiseCorrupt(aBlock, u"the block is freed twice");
  }
  TzdHeldBlock block = TzdHeldBlock::Fetch(*bfhaBlockAccess, aTrans, aBlock, true, 0);
  const int32_t owner = OwnerAt(block.Get(), usable);
  // Map and overflow blocks are still linked from the header's chains, so reusing one would break
  // the chain.
  if (owner == kzdOwnerFreeBlockMap || owner == kzdOwnerChildHeaderOverflow) {
    RaiseCorrupt(aBlock, u"a block of the header's own lists is given back");
  }
  // Owner 0 means that no sub-engine owns the block; ValidateBlock accepts this value.
  SetOwnerAt(block.Get(), usable, 0);
  // Spilling starts above kzdfhSpillAbove but goes down to kzdfhSpillDownTo. If the block became a
  // map, it is already linked into the chain and must not get into the array as well.
  if (count > kzdfhSpillAbove) {
    if (Spill(aTrans, aBlock, block.Get())) return;
    count = zdLoadLE32(h + kzdfhFreeCount);
  }
  zdSetBlockSignature(block.Get(), kzdDeletedBlockSignature);
  zdStoreLE32(h + kzdfhFreeArray + 4 * count, aBlock);
  // The hold is given up before the block is discarded below.
  block.Release();
  // The free array tells that the block is free: its content is dropped
  // and never written.
  if (aTrans != nullptr) bfhaBlockAccess->GetBufferManager()->DiscardBlock(bfhaHeaderFile, aBlock, aTrans);
  zdStoreLE32(h + kzdfhFreeCount, count + 1);
}

// --- child headers -----------------------------------------------------------

uint32_t Tzd2xFileHeaderAccess::CheckSubHeaders(const uint8_t* aSection, uint32_t aUsed) const {
  // Checks the "SubHeaders" section and gives its number of pairs. IDs must rise strictly, because
  // SearchPairs relies on the order and a repeated ID would name two headers.
  const uint32_t count = aSection[kzdSubHeadersCount];
  if (count > kzdSubHeadersCapacity) RaiseCorrupt(0, u"child header count");
  for (uint32_t i = 1; i < count; ++i) {
    if (PairAt(aSection, i - 1).ID >= PairAt(aSection, i).ID) RaiseCorrupt(0, u"child headers out of order");
  }
  const TzdBlockNumber overflow = zdLoadLE32(aSection + kzdSubHeadersOverflow);
  // 0 means no overflow. A chain is allowed only behind a full section, since InsertChildHeader
  // starts one only when the section has no room.
  if (overflow != 0 && (overflow >= aUsed || count < kzdSubHeadersCapacity)) {
    RaiseCorrupt(0, u"first child header overflow block");
  }
  return count;
}

// aHighest is the last ID of the section or node before, so the order is checked across block
// borders too. It has 64 bits so that a value below every 32-bit ID can stand for "nothing
// before".
uint32_t Tzd2xFileHeaderAccess::CheckOverflow(const uint8_t* aNode, TzdBlockNumber aNumber, int64_t aHighest,
                                              uint32_t aUsed) const {
  if (zdBlockSignature(aNode) != kzdChildHeaderOverflowSignature) {
    RaiseCorrupt(aNumber, u"not a child header overflow block");
  }
  const uint32_t capacity = zdLoadLE16(aNode + kzdChofCapacity);
  if (capacity == 0 || capacity > OverflowCapacityFor(bfhaHeaderFile->fiBlockSizeBytes)) {
    RaiseCorrupt(aNumber, u"child header overflow capacity");
  }
  const uint32_t count = zdLoadLE16(aNode + kzdChofCount);
  // An overflow block is created with one pair in it, so a count of 0 is damage. The callers also
  // rely on it when they read the pair at count - 1.
  if (count == 0 || count > capacity) RaiseCorrupt(aNumber, u"child header overflow count");
  const uint8_t* pairs = aNode + kzdChofPairs;
  if (PairAt(pairs, 0).ID <= aHighest) RaiseCorrupt(aNumber, u"child headers out of order");
  for (uint32_t i = 1; i < count; ++i) {
    if (PairAt(pairs, i - 1).ID >= PairAt(pairs, i).ID) RaiseCorrupt(aNumber, u"child headers out of order");
  }
  const TzdBlockNumber next = zdLoadLE32(aNode + kzdChofNext);
  if (next != 0 && (next >= aUsed || next == aNumber)) RaiseCorrupt(aNumber, u"next child header overflow block");
  return count;
}

// The section holds the lowest IDs and each overflow block continues with higher ones. If the
// section ends at 40 and the first node at 90, ID 57 is skipped in the section and searched in
// that node only. aBlock is set and checked only on a hit.
bool Tzd2xFileHeaderAccess::FindChildHeader(TzdBaseTransaction* aTrans, const uint8_t* aSection, int32_t aID,
                                            TzdBlockNumber& aBlock) {
  const uint32_t used = zdLoadLE32(Header + kzdfhUsedBlocks);
  const uint32_t count = CheckSubHeaders(aSection, used);
  int64_t highest = std::numeric_limits<int64_t>::min();
  if (count > 0) {
    const int32_t last = PairAt(aSection, count - 1).ID;
    // All IDs up to the last one of the section must be in it, so a miss here is final and the
    // chain need not be read.
    if (aID <= last) {
      if (!SearchPairs(aSection, count, aID, aBlock)) return false;
      CheckBlockNumber(aBlock, 0, u"child header block");
      return true;
    }
    highest = last;
  }
  TzdBlockNumber node = zdLoadLE32(aSection + kzdSubHeadersOverflow);
  uint32_t visited = 0;
  while (node != 0) {
    // A chain cannot have more nodes than the file has blocks, so a higher count reveals a loop.
    if (node >= used || ++visited > used) RaiseCorrupt(0, u"child header overflow chain");
    TzdHeldBlock held = TzdHeldBlock::Fetch(*bfhaBlockAccess, aTrans, node, false, kzdOwnerChildHeaderOverflow);
    const uint32_t nodeCount = CheckOverflow(held.Get(), node, highest, used);
    const uint8_t* pairs = held.Get() + kzdChofPairs;
    const int32_t last = PairAt(pairs, nodeCount - 1).ID;
    if (aID < highest) return false;
    if (aID <= last) {
      if (!SearchPairs(pairs, nodeCount, aID, aBlock)) return false;
      CheckBlockNumber(aBlock, node, u"child header block");
      return true;
    }
    highest = last;
    node = zdLoadLE32(held.Get() + kzdChofNext);
  }
  return false;
}

// Creates an overflow block that holds a single pair and ends the chain, and returns its number.
// Linking it is up to the caller.
TzdBlockNumber Tzd2xFileHeaderAccess::NewOverflowBlock(TzdBaseTransaction* aTrans, int32_t aID,
                                                       TzdBlockNumber aBlock) {
  const uint32_t usable = bfhaHeaderFile->fiBlockSizeBytes;
  TzdReleaseMethod release;
  TzdHeldBlock block(GetNewBlock(aTrans, kzdOwnerChildHeaderOverflow, release), release);
  uint8_t* b = block.Get();
  zdSetBlockSignature(b, kzdChildHeaderOverflowSignature);
  zdStoreLE32(b + kzdChofNext, 0);
  zdStoreLE16(b + kzdChofCapacity, static_cast<uint16_t>(OverflowCapacityFor(usable)));
  zdStoreLE16(b + kzdChofCount, 1);
  SetPairAt(b + kzdChofPairs, 0, {aID, aBlock});
  // GetNewBlock returns only the content, so the number is read from the block, while it is still
  // held.
  return zdBlockThisBlock(b);
}

// Inserts a pair in ascending order over the section and its chain. Where the right place is in a
// full list, the last pair is pushed out and carried on to the next one, so that full lists stay
// full and the order holds throughout.
void Tzd2xFileHeaderAccess::InsertChildHeader(TzdBaseTransaction* aTrans, uint8_t* aSection, int32_t aID,
                                              TzdBlockNumber aBlock) {
  const uint32_t used = zdLoadLE32(Header + kzdfhUsedBlocks);
  const uint32_t count = CheckSubHeaders(aSection, used);
  TPair carried{aID, aBlock};
  if (count == 0) {
    SetPairAt(aSection, 0, carried);
    aSection[kzdSubHeadersCount] = 1;
    return;
  }
  int64_t highest = 0;
  const int32_t last = PairAt(aSection, count - 1).ID;
  if (aID < last || count < kzdSubHeadersCapacity) {
    if (count == kzdSubHeadersCapacity) {
      // The full section gives up its last pair to the chain.
      const TPair out = PairAt(aSection, count - 1);
      // The last pair has been saved, so its slot may be overwritten. With a capacity of 3, the
      // IDs 2, 5, 9 and a new 7, the section becomes 2, 5, 7, and 9 is carried into the chain.
      if (!InsertPair(aSection, count - 1, carried)) RaiseCorrupt(0, u"a child header listed twice");
      carried = out;
    } else {
      if (!InsertPair(aSection, count, carried)) RaiseCorrupt(0, u"a child header listed twice");
      aSection[kzdSubHeadersCount] = static_cast<uint8_t>(count + 1);
      return;
    }
  }
  // The section is full at this point. Its last ID may just have become lower, so it is read again
  // as the lower bound for the first node.
  highest = PairAt(aSection, kzdSubHeadersCapacity - 1).ID;
  TzdBlockNumber node = zdLoadLE32(aSection + kzdSubHeadersOverflow);
  if (node == 0) {
    zdStoreLE32(aSection + kzdSubHeadersOverflow, NewOverflowBlock(aTrans, carried.ID, carried.Block));
    return;
  }
  uint32_t visited = 0;
  for (;;) {
    if (node >= used || ++visited > used) RaiseCorrupt(0, u"child header overflow chain");
    // Nodes are fetched for reading while the place is searched, so nodes that are only passed do
    // not get changed.
    TzdHeldBlock held = TzdHeldBlock::Fetch(*bfhaBlockAccess, aTrans, node, false, kzdOwnerChildHeaderOverflow);
    const uint32_t nodeCount = CheckOverflow(held.Get(), node, highest, used);
    const uint32_t capacity = zdLoadLE16(held.Get() + kzdChofCapacity);
    const TzdBlockNumber next = zdLoadLE32(held.Get() + kzdChofNext);
    const int32_t nodeLast = PairAt(held.Get() + kzdChofPairs, nodeCount - 1).ID;
    // Only the last node takes a pair above its last one: a pair above a
    // node's range belongs further down the chain.
    if (carried.ID <= nodeLast || (nodeCount < capacity && next == 0)) {
      // This node will change and is fetched again for writing. Pointers into the earlier hold
      // must not be used any more, so the pairs are located anew.
      held = TzdHeldBlock::Fetch(*bfhaBlockAccess, aTrans, node, true, kzdOwnerChildHeaderOverflow);
      uint8_t* pairs = held.Get() + kzdChofPairs;
      if (nodeCount < capacity) {
        if (!InsertPair(pairs, nodeCount, carried)) RaiseCorrupt(node, u"a child header listed twice");
        zdStoreLE16(held.Get() + kzdChofCount, static_cast<uint16_t>(nodeCount + 1));
        return;
      }
      // A full node also passes on its last pair: at a capacity of 3, inserting 25 into 20, 30, 40
      // leaves 20, 25, 30 and carries 40 to the next node.
      const TPair out = PairAt(pairs, nodeCount - 1);
      if (!InsertPair(pairs, nodeCount - 1, carried)) RaiseCorrupt(node, u"a child header listed twice");
      carried = out;
    }
    // This is the last ID before the insertion. The pair pushed out has just this ID, and the IDs
    // of the next node must lie above it.
    highest = nodeLast;
    if (next == 0) {
      // The new block is complete before the link to it is stored. The node may be held for
      // reading only, so it is fetched for writing before the link is set.
      const TzdBlockNumber added = NewOverflowBlock(aTrans, carried.ID, carried.Block);
      held = TzdHeldBlock::Fetch(*bfhaBlockAccess, aTrans, node, true, kzdOwnerChildHeaderOverflow);
      zdStoreLE32(held.Get() + kzdChofNext, added);
      return;
    }
    node = next;
  }
}

// Finds the header block of a sub-engine or creates it. The order matters on creation: the section
// is made sure of, the child block is laid out and released, and its pair is inserted last.
TzdBlockNumber Tzd2xFileHeaderAccess::GetHeaderBlockForID(TzdBaseTransaction* aTrans, int32_t aID) {
  zdAssert(bfhaMainHeader == nullptr, kUnit);
  // Sub-engine IDs start at 1 and must stay below the reserved owner IDs; a block owned by a
  // higher ID would be taken for a map or an overflow block.
  if (aID <= 0 || aID > bfhaHeaderFile->fiMaxID || aID >= kzdOwnerChildHeaderOverflow) RaiseError(9986);
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t end = 0;
  uint32_t low = 0;
  TzdBlockNumber block = 0;
  if (FindSection(kzdSubHeadersSection, offset, size, end, low)) {
    if (size != kzdSubHeadersSize) RaiseCorrupt(0, u"size of the section \"SubHeaders\"");
    if (FindChildHeader(aTrans, Header + offset, aID, block)) return block;
  }
  // Only a transaction that may change the file makes one.
  if (aTrans == nullptr || aTrans->IsSnapshot()) {
    // A caller without a transaction, or with a snapshot, gets an error for a missing child
    // header, because it must not create one.
    RaiseError(8961, u"No header block for the sub-engine %d in file \"%s\"", {aID, FileNameOf(bfhaHeaderFile)});
  }
  // Only a header that is made changes block 0: a reader's transaction
  // leaves it alone.
  MarkDirty(aTrans);
  // An existing section is kept and found again. A new one lies in space that was zeroed when
  // block 0 was laid out, so it starts with a count of 0 and no overflow block.
  offset = RegisterHeaderSection(kzdSubHeadersSection, kzdSubHeadersSize, true, true);
  const uint32_t usable = bfhaHeaderFile->fiBlockSizeBytes;
  TzdReleaseMethod release;
  TzdHeldBlock child(GetNewBlock(aTrans, aID, release), release);
  uint8_t* b = child.Get();
  zdSetBlockSignature(b, kzdHeaderSignature2x);
  // An empty child header has its section top at the limit that SectionLimit gives for it. The
  // directory terminator is already 0, because a new block comes cleared.
  zdStoreLE16(b + kzdfhSectionTop, static_cast<uint16_t>(usable - 1));
  // The number is needed after the release, so it is read while the block is held.
  block = zdBlockThisBlock(b);
  child.Release();
  InsertChildHeader(aTrans, Header + offset, aID, block);
  return block;
}

// --- the structure check -------------------------------------------------------

Tzd2xFileHeaderAccess::TzdFreeStructure Tzd2xFileHeaderAccess::CheckStructure(TzdBaseTransaction* aTrans) {
  // Follows all lists from block 0, fetching blocks for reading only, and raises 8961 at the first
  // contradiction; otherwise it returns the blocks by role. Child headers have their own
  // directories, so this must run on the main header.
  zdAssert(bfhaMainHeader == nullptr, kUnit);
  TzdFreeStructure result;
  const uint8_t* h = Header;
  const uint32_t usable = bfhaHeaderFile->fiBlockSizeBytes;
  const uint32_t used = zdLoadLE32(h + kzdfhUsedBlocks);
  if (used == 0) RaiseCorrupt(0, u"used-block count");
  std::set<TzdBlockNumber> taken;  // every block a list names
  // One set serves all lists, so a block may appear only once in the whole structure: a block 12
  // that is both in the free array and a map is reported. It also ends looping chains, because the
  // second visit to a node fails.
  auto claim = [&](TzdBlockNumber aNumber, TzdBlockNumber aWhere, std::u16string_view aWhat) {
    CheckBlockNumber(aNumber, aWhere, aWhat);
    if (!taken.insert(aNumber).second) RaiseCorrupt(aWhere, u"a block is listed twice");
  };

  const uint32_t count = zdLoadLE32(h + kzdfhFreeCount);
  if (count > kzdfhFreeArrayCapacity) RaiseCorrupt(0, u"free block count");
  for (uint32_t i = 0; i < count; ++i) {
    const TzdBlockNumber free = zdLoadLE32(h + kzdfhFreeArray + 4 * i);
    claim(free, 0, u"free block number");
    result.FreeBlocks.insert(free);
  }
  for (TzdBlockNumber map = zdLoadLE32(h + kzdfhFirstFree); map != kzdNoBlock;) {
    // Claimed before it is fetched, so that a number outside the file or a loop is found without
    // reading the block.
    claim(map, 0, u"free-block map chain");
    TzdHeldBlock held = TzdHeldBlock::Fetch(*bfhaBlockAccess, aTrans, map, false, kzdOwnerFreeBlockMap);
    CheckMap(held.Get(), map, used);
    result.MapBlocks.push_back(map);
    const uint32_t mapCount = zdLoadLE32(held.Get() + kzdFbmCount);
    for (uint32_t i = 0; i < mapCount; ++i) {
      const TzdBlockNumber free = zdLoadLE32(held.Get() + kzdFbmEntries + 4 * i);
      claim(free, map, u"free block number");
      result.FreeBlocks.insert(free);
    }
    map = zdLoadLE32(held.Get() + kzdFbmNext);
  }

  // The sections of block 0 (the walk checks the whole directory).
  uint32_t offset = 0;
  uint32_t size = 0;
  uint32_t end = 0;
  uint32_t low = 0;
  // Without a "SubHeaders" section no child header has been made, and the free lists checked above
  // are the whole result.
  if (!FindSection(kzdSubHeadersSection, offset, size, end, low)) return result;
  if (size != kzdSubHeadersSize) RaiseCorrupt(0, u"size of the section \"SubHeaders\"");
  const uint8_t* section = h + offset;
  const uint32_t pairs = CheckSubHeaders(section, used);
  for (uint32_t i = 0; i < pairs; ++i) result.ChildHeaders.emplace_back(PairAt(section, i).ID, PairAt(section, i).Block);
  int64_t highest = pairs > 0 ? PairAt(section, pairs - 1).ID : std::numeric_limits<int64_t>::min();
  for (TzdBlockNumber node = zdLoadLE32(section + kzdSubHeadersOverflow); node != 0;) {
    claim(node, 0, u"child header overflow chain");
    TzdHeldBlock held = TzdHeldBlock::Fetch(*bfhaBlockAccess, aTrans, node, false, kzdOwnerChildHeaderOverflow);
    const uint32_t nodeCount = CheckOverflow(held.Get(), node, highest, used);
    const TzdBlockNumber next = zdLoadLE32(held.Get() + kzdChofNext);
    // Insertion starts a new node only behind a full one and pushes pairs out of full nodes only,
    // so just the last node may have room.
    if (next != 0 && nodeCount != zdLoadLE16(held.Get() + kzdChofCapacity)) {
      RaiseCorrupt(node, u"an overflow block before the last is not full");
    }
    result.OverflowBlocks.push_back(node);
    for (uint32_t i = 0; i < nodeCount; ++i) {
      const TPair p = PairAt(held.Get() + kzdChofPairs, i);
      result.ChildHeaders.emplace_back(p.ID, p.Block);
    }
    highest = PairAt(held.Get() + kzdChofPairs, nodeCount - 1).ID;
    node = next;
  }
  // Every child header: owned by its sub-engine, a header with a sound
  // directory.
  for (const auto& [id, block] : result.ChildHeaders) {
    if (id <= 0 || id > bfhaHeaderFile->fiMaxID || id >= kzdOwnerChildHeaderOverflow) {
      RaiseCorrupt(0, u"child header of an invalid sub-engine");
    }
    claim(block, 0, u"child header block");
    // Fetching with the ID as the expected owner ties the block to the sub-engine that lists it.
    TzdHeldBlock held = TzdHeldBlock::Fetch(*bfhaBlockAccess, aTrans, block, false, id);
    if (zdBlockSignature(held.Get()) != kzdHeaderSignature2x) RaiseCorrupt(block, u"not a header block");
    const uint32_t top = zdLoadLE16(held.Get() + kzdfhSectionTop);
    // A child header has no encryption area, so its sections may reach up to usable - 1.
    if (top <= kzdfhDirectory || top > usable - 1) RaiseCorrupt(block, u"section top");
  }
  return result;
}

// ---------------------------------------------------------------------------
// Unit

namespace {
constexpr const TzdUnit* kUsesHeaderAccess[] = {&zdsrBufferManagerUnit, &zdsrEncryptionEngineBaseUnit};
}  // namespace

void zdseHeaderAccessStartup() {
  Tzd1xFileHeaderAccessFactory::ClassInfo().Register(kzdHeaderSignature1x);
  try {
    Tzd2xFileHeaderAccessFactory::ClassInfo().Register(kzdHeaderSignature2x);
  } catch (...) {
    // If the second registration fails, the first is taken back, so a failed start leaves neither
    // format registered.
    Tzd1xFileHeaderAccessFactory::ClassInfo().UnRegister();
    throw;
  }
}

// Undoes the registrations in the reverse order of the startup.
void zdseHeaderAccessShutdown() {
  Tzd2xFileHeaderAccessFactory::ClassInfo().UnRegister();
  Tzd1xFileHeaderAccessFactory::ClassInfo().UnRegister();
}

constinit const TzdUnit zdseHeaderAccessUnit{u"zdseHeaderAccess", &zdseHeaderAccessStartup,
                                             &zdseHeaderAccessShutdown, kUsesHeaderAccess};
