/*
 * Keeps BLOB values in linked blocks of the BLOB file and serves creation, reading, writing,
 * truncation and deletion on them. An operation on an existing BLOB enters through FetchFirst,
 * which turns the client's number into a checked first block, and then branches on the kind byte.
 * File BLOBs and links are resolved to a stored name and handed on, while ordinary BLOBs go
 * through Seek to the block that holds the offset and continue with NextOf and FetchChained.
 * Concurrent calls share sbeLast, a position hint under its own lock that counts only while the
 * first block's LSN matches. DeleteBlob and Truncate collect the chain first, let go of their held
 * blocks, and only then give blocks back through DeleteBlocks.
 */
#include "engine/storage/blob/zdseBlobEngineSimple.h"

#include <algorithm>
#include <cstring>

#include "engine/base/zdllWideString.h"

namespace {

constexpr char16_t kUnit[] = u"zdseBlobEngineSimple";

// The base engine's unit is named here as the one this unit uses; the list is passed on in the
// unit record at the end.
constexpr const TzdUnit* kUsesBlobEngineSimple[] = {&zdsrBlobEngineBaseUnit};

}  // namespace

// The rollback callback ignores which transaction it is given and drops the remembered position
// whatever BLOB it belongs to. Losing it costs only a longer walk; keeping it could point into a
// chain that the rollback has undone.
TzdSimpleBlobEngine::TzdSimpleBlobEngine(TzdBaseBlobDescriptor* aDescriptor, TzdBaseTransaction* aTrans,
                                         const TzdBlockAccessList& aFiles)
    : TzdBaseBlobEngine(aDescriptor, aTrans, aFiles), sbeRollbackListener([this](TzdBaseTransaction*) { Forget(0); }) {}

// With a block size of 4096 bytes this gives 4096 - 27 = 4069 data bytes.
uint32_t TzdSimpleBlobEngine::GetBlockCapacity() const { return bbeBlobFile->GetBlockSizeBytes() - kzdSimpleBlobData; }

// ---------------------------------------------------------------------------
// Blocks

void TzdSimpleBlobEngine::RaiseDamaged(TzdBlockNumber aBlock, const char16_t* aWhat) const {
  throw EzdSimpleBlobEngineException(8961, u"BLOB block is damaged (%s) [%s, block %d]",
                                     {std::u16string(aWhat), bbeBlobFile->GetFileName(), aBlock});
}

// Callers pass a kind that FetchFirst has accepted and that is not ordinary, so whatever is not a
// file BLOB here is a link.
void TzdSimpleBlobEngine::RaiseReadOnly(uint8_t aKind, TzdBlobNumber aBlobNr) const {
  if (aKind == kzdSimpleBlobFile) {
    throw EzdSimpleBlobEngineException(10502, u"Cannot write to a file BLOB [%s, (%d)]",
                                       {bbeBlobFile->GetFileName(), aBlobNr});
  }
  throw EzdSimpleBlobEngineException(10502, u"Cannot write to a BLOB link [%s, (%d)]",
                                     {bbeBlobFile->GetFileName(), aBlobNr});
}

void TzdSimpleBlobEngine::RaiseNotABlob(TzdBlobNumber aBlobNr) const {
  throw EzdSimpleBlobEngineException(10030, u"Number is not a valid KavroDB BLOB number [%s, (%d)]",
                                     {bbeBlobFile->GetFileName(), aBlobNr});
}

// The checks run from cheap to costly, and each relies on the one before: range of the number,
// block within the file, signature and own number, owner, kind, count, and last whether the block
// really starts a BLOB. The fields at the kind, count and length offsets mean nothing until
// signature and owner have been confirmed.
TzdHeldBlock TzdSimpleBlobEngine::FetchFirst(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, bool aDirty) {
  // Only the low half names a block: a number from a record that has more
  // is no BLOB of this engine.
  if (aBlobNr <= 0 || aBlobNr > 0xFFFFFFFFll) RaiseNotABlob(aBlobNr);
  const auto number = static_cast<TzdBlockNumber>(aBlobNr);
  if (!bbeBlobFile->ValidBlock(number, aTrans)) {
    throw EzdSimpleBlobEngineException(15409,
                                       u"Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                       {bbeBlobFile->GetFileName(), number});
  }
  // Read and checked before it is taken for change. Fetched without the
  // owner check first: a block given back no longer carries the engine's
  // owner, and that is a deleted BLOB, not damage.
  TzdHeldBlock block = TzdHeldBlock::Fetch(*bbeBlobFile, aTrans, number, false, 0);
  const uint8_t* b = block.Get();
  if (zdBlockSignature(b) != kzdSimpleBlobSignature || zdBlockThisBlock(b) != number) {
    throw EzdSimpleBlobEngineException(11896, u"BLOB has been deleted, cannot read/delete it [%s, (%d)]",
                                       {bbeBlobFile->GetFileName(), aBlobNr});
  }
  bbeBlobFile->GetFile()->fiHeaderAccessFactory->VerifyID(b, number, bseID);
  const uint8_t kind = b[kzdSimpleBlobKind];
  // The kinds are 0, 1 and 2, so one comparison covers all unknown values.
  if (kind > kzdSimpleBlobLink) RaiseDamaged(number, u"unknown kind");
  const uint16_t held = HeldOf(b, number);
  bool emptied = false;
  // Example: a chain holds 100 and 50 bytes. Its first block has length 150, not below 100, and
  // passes; its second has length 0, below 50, and is stopped here.
  if (kind == kzdSimpleBlobOrdinary && zdLoadLE32(b + kzdSimpleBlobLength) < held) {
    // The first block's length counts every block's bytes; a later block
    // of a chain has length 0. An older engine left a BLOB truncated to 0
    // with its count and no successor: that one is taken, for a change
    // only when no block links to it.
    emptied = zdLoadLE32(b + kzdSimpleBlobLength) == 0 && zdLoadLE32(b + kzdSimpleBlobNext) == kzdSimpleBlobLast;
    // The scan of the file is paid for only when the block is to be changed. A caller that only
    // reads skips it, so the last block of a chain also passes and shows as an empty BLOB, whereas
    // a change to it is refused.
    if (!emptied || (aDirty && LinkedFrom(aTrans, number))) RaiseNotABlob(aBlobNr);
  }
  if (aDirty) {
    // The read hold is dropped before the same block is requested for change. The pointer b
    // belongs to the released hold and must not be used from here on.
    block.Release();
    block = TzdHeldBlock::Fetch(*bbeBlobFile, aTrans, number, true, bseID);
    // Changed, the count says what the length says.
    if (emptied) zdStoreLE16(block.Get() + kzdSimpleBlobHeld, 0);
  }
  return block;
}

// Finding one predecessor is enough to show that aBlock lies inside a chain, so the scan stops at
// the first match. Without a match it reads the used blocks from 1 up, which makes it the
// costliest check in the engine.
bool TzdSimpleBlobEngine::LinkedFrom(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock) {
  TzdHeaderAccessPtr header(bbeBlobFile->HeaderAccess(aTrans, false));
  const TzdBlockNumber used = header->GetUsedBlocks();
  for (TzdBlockNumber n = 1; n < used; ++n) {
    if (n == aBlock) continue;
    TzdHeldBlock block = TzdHeldBlock::Fetch(*bbeBlobFile, aTrans, n, false, 0);
    const uint8_t* b = block.Get();
    // The signature is compared before the next field is read, because in a block of another type
    // those four bytes mean something else.
    if (zdBlockSignature(b) != kzdSimpleBlobSignature || zdBlockThisBlock(b) != n ||
        zdLoadLE32(b + kzdSimpleBlobNext) != aBlock) {
      continue;
    }
    // A matching signature does not prove ownership. VerifyID raises when the owner differs, and
    // here that only means the block's link does not count, so the exception ends this candidate
    // and not the scan.
    try {
      bbeBlobFile->GetFile()->fiHeaderAccessFactory->VerifyID(b, n, bseID);
    } catch (const EzdBaseException&) {
      continue;  // another engine's block
    }
    return true;
  }
  return false;
}

// The BLOB number is not used: the checks show that the block is a BLOB block of this engine, not
// that it belongs to a particular BLOB. That follows only from having reached it through the
// chain. Unlike FetchFirst, it takes the block for change at once when aDirty is set and checks it
// afterwards.
TzdHeldBlock TzdSimpleBlobEngine::FetchChained(TzdBaseTransaction* aTrans, TzdBlobNumber, TzdBlockNumber aBlock,
                                               bool aDirty) {
  if (!bbeBlobFile->ValidBlock(aBlock, aTrans)) {
    throw EzdSimpleBlobEngineException(15409,
                                       u"Block number is either < 0, or >= number of blocks in file [%s, block %d]",
                                       {bbeBlobFile->GetFileName(), aBlock});
  }
  TzdHeldBlock block = TzdHeldBlock::Fetch(*bbeBlobFile, aTrans, aBlock, aDirty, 0);
  if (zdBlockSignature(block.Get()) != kzdSimpleBlobSignature || zdBlockThisBlock(block.Get()) != aBlock) {
    throw EzdSimpleBlobEngineException(11896, u"Block just read from file is not a valid BLOB data block [%s, %d]",
                                       {bbeBlobFile->GetFileName(), aBlock});
  }
  bbeBlobFile->GetFile()->fiHeaderAccessFactory->VerifyID(block.Get(), aBlock, bseID);
  // Called for its check alone; a count beyond the block raises here, before a caller copies by
  // it.
  HeldOf(block.Get(), aBlock);
  return block;
}

// Copies and offsets inside a block are bounded by this count, so it must be read through here and
// not straight from the block. A count equal to the capacity is a full block and is valid.
uint16_t TzdSimpleBlobEngine::HeldOf(const uint8_t* aBlock, TzdBlockNumber aNumber) const {
  const uint16_t held = zdLoadLE16(aBlock + kzdSimpleBlobHeld);
  if (held > GetBlockCapacity()) RaiseDamaged(aNumber, u"count beyond the block");
  return held;
}

// The caller keeps aSteps for the whole walk, and it must not be reset between blocks or the loop
// check loses its effect. The end marker is returned without counting a step.
TzdBlockNumber TzdSimpleBlobEngine::NextOf(TzdBaseTransaction* aTrans, const uint8_t* aBlock, TzdBlockNumber aNumber,
                                           uint32_t& aSteps) {
  const TzdBlockNumber next = zdLoadLE32(aBlock + kzdSimpleBlobNext);
  if (next == kzdSimpleBlobLast) return next;
  // A chain has fewer links than the file has blocks; more is a loop.
  if (++aSteps >= bbeBlobFile->GetFile()->fiUsedBlocks + 1) {
    TzdHeaderAccessPtr header(bbeBlobFile->HeaderAccess(aTrans, false));
    if (aSteps >= header->GetUsedBlocks()) RaiseDamaged(aNumber, u"the chain runs in a loop");
  }
  return next;
}

// The caller supplies the header access, so Write can add several blocks under one access.
TzdHeldBlock TzdSimpleBlobEngine::NewBlock(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess* aHeader) {
  TzdReleaseMethod release;
  void* raw = aHeader->GetNewBlock(aTrans, bseID, release);
  TzdHeldBlock block(raw, release);
  uint8_t* b = block.Get();
  zdSetBlockSignature(b, kzdSimpleBlobSignature);
  // Clears kind, next, length and count but not the data area. Old bytes may remain there; they
  // are never read as data, since the count starts at 0.
  std::memset(b + kzdBlockCommonHeaderSize, 0, kzdSimpleBlobData - kzdBlockCommonHeaderSize);
  b[kzdSimpleBlobKind] = kzdSimpleBlobOrdinary;
  // The cleared field would otherwise name block 0 as the successor.
  zdStoreLE32(b + kzdSimpleBlobNext, kzdSimpleBlobLast);
  return block;
}

// Walks with spot.Before never above aOffset, so the subtraction below cannot wrap. Example with
// blocks of 100 and 50 bytes and offset 100: without aInclusive the answer is the second block at
// position 0; with it, the first block at position 100. Read and Write want the former, Truncate
// the latter.
TzdSimpleBlobEngine::TSpot TzdSimpleBlobEngine::Seek(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr,
                                                     const uint8_t* aFirst, uint64_t aOffset, bool aInclusive,
                                                     TzdHeldBlock& aHeld) {
  const auto first = static_cast<TzdBlockNumber>(aBlobNr);
  TSpot spot{first, 0, 0};
  {
    std::lock_guard<TzdRankedMutex> guard(sbeLastLock);
    const TSpot& last = sbeLast.Spot;
    // With aInclusive, a remembered block that begins exactly at aOffset is rejected, because the
    // block before it is the answer and a chain cannot be walked backwards. An empty memory has
    // BLOB number 0, which FetchFirst refuses, so it never matches.
    if (sbeLast.Blob == aBlobNr && sbeLast.FirstLSN == zdBlockLSN(aFirst) &&
        (last.Before < aOffset || (!aInclusive && last.Before == aOffset))) {
      spot = last;
    }
  }
  // Callers test aHeld to learn whether the answer is the first block, so nothing from earlier may
  // stay in it.
  aHeld.Release();
  for (;;) {
    if (spot.Block != first) aHeld = FetchChained(aTrans, aBlobNr, spot.Block, false);
    const uint8_t* b = spot.Block == first ? aFirst : aHeld.Get();
    const uint16_t held = HeldOf(b, spot.Block);
    const uint64_t at = aOffset - spot.Before;
    if (at < held || (aInclusive && at == held)) return spot;
    const TzdBlockNumber next = NextOf(aTrans, b, spot.Block, spot.Steps);
    // Reaching the end with at equal to the count is the append position of a write. Anything
    // beyond means the blocks hold less than the length the caller checked aOffset against.
    if (next == kzdSimpleBlobLast) {
      if (at > held) RaiseDamaged(spot.Block, u"the chain ends before the length");
      return spot;
    }
    spot.Before += held;
    spot.Block = next;
  }
}

// There is a single slot per engine, so work on another BLOB replaces the position. The caller
// must still hold the first block, as its LSN is read here. The spot carries its step count along,
// so a resumed walk keeps its loop bound.
void TzdSimpleBlobEngine::Remember(TzdBlobNumber aBlobNr, const uint8_t* aFirst, const TSpot& aSpot) {
  std::lock_guard<TzdRankedMutex> guard(sbeLastLock);
  sbeLast = TRemembered{aBlobNr, zdBlockLSN(aFirst), aSpot};
}

void TzdSimpleBlobEngine::Forget(TzdBlobNumber aBlobNr) {
  std::lock_guard<TzdRankedMutex> guard(sbeLastLock);
  if (aBlobNr == 0 || sbeLast.Blob == aBlobNr) sbeLast = TRemembered{};
}

// aFrom itself is not in the result. The list holds numbers only; each block is released as the
// walk moves on, which leaves the caller free to delete them.
std::vector<TzdBlockNumber> TzdSimpleBlobEngine::ChainAfter(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr,
                                                            const uint8_t* aFrom, TzdBlockNumber aFromNumber) {
  std::vector<TzdBlockNumber> chain;
  uint32_t steps = 0;
  TzdBlockNumber next = NextOf(aTrans, aFrom, aFromNumber, steps);
  while (next != kzdSimpleBlobLast) {
    TzdHeldBlock block = FetchChained(aTrans, aBlobNr, next, false);
    chain.push_back(next);
    next = NextOf(aTrans, block.Get(), next, steps);
  }
  return chain;
}

void TzdSimpleBlobEngine::DeleteBlocks(TzdBaseTransaction* aTrans, const std::vector<TzdBlockNumber>& aBlocks) {
  // Returns before the header is taken for change when there is nothing to give back, as after a
  // truncation inside the last block.
  if (aBlocks.empty()) return;
  TzdHeaderAccessPtr header(bbeBlobFile->HeaderAccess(aTrans, true));
  for (TzdBlockNumber b : aBlocks) header->DeleteBlock(aTrans, b);
}

void TzdSimpleBlobEngine::CheckFileName(const uint8_t* aBlock, TzdBlockNumber aNumber) const {
  // The 2 bytes are the length field in front of the name. The length has 16 bits, so the sum
  // cannot wrap.
  if (2u + zdLoadLE16(aBlock + kzdSimpleBlobData) > GetBlockCapacity()) {
    RaiseDamaged(aNumber, u"file name beyond the block");
  }
}

void TzdSimpleBlobEngine::CheckLinkName(const uint8_t* aBlock, TzdBlockNumber aNumber) const {
  const uint32_t length = zdLoadLE32(aBlock + kzdSimpleBlobData);
  // The first comparison keeps the sum from wrapping in 32 bits: a length of 0xFFFFFFFC would give
  // 4 + length + 8 = 8 and pass the second one alone.
  if (length > GetBlockCapacity() || 4u + length + 8u > GetBlockCapacity()) {
    RaiseDamaged(aNumber, u"table name beyond the block");
  }
}

std::u16string TzdSimpleBlobEngine::StoredFileName(const uint8_t* aBlock, TzdBlockNumber aNumber) const {
  CheckFileName(aBlock, aNumber);
  const uint16_t length = zdLoadLE16(aBlock + kzdSimpleBlobData);
  return FileNameFromBytes(
      std::string_view(reinterpret_cast<const char*>(aBlock + kzdSimpleBlobData + 2), length));
}

// The source number has no fixed offset; it follows the last byte of the name, so the length must
// be checked before it is loaded.
std::u16string TzdSimpleBlobEngine::StoredLinkName(const uint8_t* aBlock, TzdBlockNumber aNumber,
                                                   TzdBlobNumber& aSource) const {
  CheckLinkName(aBlock, aNumber);
  const uint32_t length = zdLoadLE32(aBlock + kzdSimpleBlobData);
  const uint8_t* name = aBlock + kzdSimpleBlobData + 4;
  aSource = static_cast<TzdBlobNumber>(zdLoadLE64(name + length));
  return zdStringToWideString(std::string_view(reinterpret_cast<const char*>(name), length), 0);
}

// File BLOBs and links must fit one block, so a successor there is damage. For an ordinary BLOB,
// ChainAfter walks the chain first, and the blocks are then fetched a second time for their
// counts.
std::vector<TzdBlockNumber> TzdSimpleBlobEngine::CheckBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr) {
  TzdHeldBlock first = FetchFirst(aTrans, aBlobNr, false);
  const auto number = static_cast<TzdBlockNumber>(aBlobNr);
  std::vector<TzdBlockNumber> blocks{number};
  const uint8_t kind = first.Get()[kzdSimpleBlobKind];
  const uint32_t length = zdLoadLE32(first.Get() + kzdSimpleBlobLength);
  if (kind == kzdSimpleBlobFile) {
    CheckFileName(first.Get(), number);
    if (zdLoadLE32(first.Get() + kzdSimpleBlobNext) != kzdSimpleBlobLast) RaiseDamaged(number, u"file BLOB chained");
    return blocks;
  }
  if (kind == kzdSimpleBlobLink) {
    CheckLinkName(first.Get(), number);
    if (zdLoadLE32(first.Get() + kzdSimpleBlobNext) != kzdSimpleBlobLast) RaiseDamaged(number, u"link chained");
    return blocks;
  }
  // Summed in 64 bits, so that large counts cannot wrap round to a matching length.
  uint64_t sum = HeldOf(first.Get(), number);
  for (TzdBlockNumber b : ChainAfter(aTrans, aBlobNr, first.Get(), number)) {
    TzdHeldBlock block = FetchChained(aTrans, aBlobNr, b, false);
    sum += HeldOf(block.Get(), b);
    blocks.push_back(b);
  }
  if (sum != length) RaiseDamaged(number, u"counts do not add up to the length");
  return blocks;
}

// ---------------------------------------------------------------------------
// BLOBs

void TzdSimpleBlobEngine::AddBlob(TzdBaseTransaction* aTrans, TzdBlobNumber& aBlobNr) {
  TzdHeaderAccessPtr header(bbeBlobFile->HeaderAccess(aTrans, true));
  TzdHeldBlock block = NewBlock(aTrans, header.get());
  // The block number becomes the BLOB number, and it stays valid because later growth only appends
  // blocks and truncation keeps the first one.
  aBlobNr = zdBlockThisBlock(block.Get());
}

void TzdSimpleBlobEngine::AddFileBlob(TzdBaseTransaction* aTrans, const std::u16string& aFileName,
                                      TzdBlobNumber& aBlobNr) {
  CheckFileBlobName(aFileName);
  const std::string name = FileNameToBytes(aFileName);
  // Two limits apply: the 16-bit length field and the space in one block. Both are tested before
  // the header is taken, so a refused name uses up no block.
  if (name.size() > 0xFFFFu || 2 + name.size() > GetBlockCapacity()) {
    throw EzdSimpleBlobEngineException(9986, u"The file BLOB name is too long for a block: \"%s\"", {aFileName});
  }
  TzdHeaderAccessPtr header(bbeBlobFile->HeaderAccess(aTrans, true));
  TzdHeldBlock block = NewBlock(aTrans, header.get());
  uint8_t* b = block.Get();
  b[kzdSimpleBlobKind] = kzdSimpleBlobFile;
  zdStoreLE16(b + kzdSimpleBlobData, static_cast<uint16_t>(name.size()));
  std::memcpy(b + kzdSimpleBlobData + 2, name.data(), name.size());
  // Example: a name of 9 bytes stores 9 at offset 27, the name from offset 29, and 10 as the
  // length. The count of held bytes stays 0 for this kind.
  zdStoreLE32(b + kzdSimpleBlobLength, static_cast<uint32_t>(name.size() + 1));
  aBlobNr = zdBlockThisBlock(b);
}

void TzdSimpleBlobEngine::AddBlobLink(TzdBaseTransaction* aTrans, const std::u16string& aTableName,
                                      TzdBlobNumber aTableBlobNr, TzdBlobNumber& aBlobNr) {
  CheckLinkTableName(aTableName);
  const std::string name = zdWideStringToString(aTableName, 0);
  // Converts there and back, because a character missing from the code page would change the name
  // and the link would then refer to another table.
  if (zdStringToWideString(name, 0) != aTableName) {
    throw EzdSimpleBlobEngineException(9986, u"The table name cannot be stored in the engine's code page: \"%s\"",
                                       {aTableName});
  }
  if (4 + name.size() + 8 > GetBlockCapacity()) {
    throw EzdSimpleBlobEngineException(9986, u"The table name is too long for a block: \"%s\"", {aTableName});
  }
  TzdHeaderAccessPtr header(bbeBlobFile->HeaderAccess(aTrans, true));
  TzdHeldBlock block = NewBlock(aTrans, header.get());
  uint8_t* b = block.Get();
  b[kzdSimpleBlobKind] = kzdSimpleBlobLink;
  zdStoreLE32(b + kzdSimpleBlobData, static_cast<uint32_t>(name.size()));
  std::memcpy(b + kzdSimpleBlobData + 4, name.data(), name.size());
  zdStoreLE64(b + kzdSimpleBlobData + 4 + name.size(), static_cast<uint64_t>(aTableBlobNr));
  // Example: a name of 6 bytes has its length at offsets 27 to 30, the name at 31 to 36, the
  // source number at 37 to 44, and a length field of 4 + 6 + 8 = 18.
  zdStoreLE32(b + kzdSimpleBlobLength, static_cast<uint32_t>(name.size() + 12));
  aBlobNr = zdBlockThisBlock(b);
}

void TzdSimpleBlobEngine::DeleteBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr) {
  TzdHeldBlock first = FetchFirst(aTrans, aBlobNr, true);
  // Joined before anything is given back, so that a rollback also clears a position remembered
  // after this point.
  sbeRollbackListener.Join(aTrans);
  Forget(aBlobNr);
  const auto number = static_cast<TzdBlockNumber>(aBlobNr);
  std::vector<TzdBlockNumber> blocks{number};
  // The whole chain is read before the first deletion, since a block given back no longer carries
  // its owner and its link could not be followed.
  const std::vector<TzdBlockNumber> rest = ChainAfter(aTrans, aBlobNr, first.Get(), number);
  blocks.insert(blocks.end(), rest.begin(), rest.end());
  first.Release();
  DeleteBlocks(aTrans, blocks);
}

// Deletes only an ordinary BLOB of length 0, and answers false for other kinds, for a BLOB with
// data and for a null transaction. An invalid number still raises. DeleteBlob repeats the checks
// for a change, so the last block of a chain, which looks empty here, is refused there.
bool TzdSimpleBlobEngine::FreeBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr) {
  if (aTrans == nullptr) return false;
  TzdHeldBlock first = FetchFirst(aTrans, aBlobNr, false);
  if (first.Get()[kzdSimpleBlobKind] != kzdSimpleBlobOrdinary || zdLoadLE32(first.Get() + kzdSimpleBlobLength) != 0) {
    return false;
  }
  first.Release();
  DeleteBlob(aTrans, aBlobNr);
  return true;
}

int32_t TzdSimpleBlobEngine::GetBlobLength(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr,
                                           const TzdBlobLinkGetLength& aLengthMethod, uint32_t& aLength) {
  // Set before the checks, so the caller finds 0 if one of them raises.
  aLength = 0;
  TzdHeldBlock first = FetchFirst(aTrans, aBlobNr, false);
  const auto number = static_cast<TzdBlockNumber>(aBlobNr);
  switch (first.Get()[kzdSimpleBlobKind]) {
    case kzdSimpleBlobFile: {
      const std::u16string name = StoredFileName(first.Get(), number);
      // The name is a copy by now, so the block need not stay held while the file is opened. The
      // link case below does the same before it calls back.
      first.Release();
      return GetFileBlobLength(name, aLength);
    }
    case kzdSimpleBlobLink: {
      TzdBlobNumber source = 0;
      const std::u16string table = StoredLinkName(first.Get(), number, source);
      first.Release();
      zdAssert(static_cast<bool>(aLengthMethod), kUnit);
      return aLengthMethod(table, source, aLength);
    }
    default:
      aLength = zdLoadLE32(first.Get() + kzdSimpleBlobLength);
      return 0;
  }
}

bool TzdSimpleBlobEngine::IsFileBlob(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, std::u16string& aFileName) {
  aFileName.clear();
  TzdHeldBlock first = FetchFirst(aTrans, aBlobNr, false);
  if (first.Get()[kzdSimpleBlobKind] != kzdSimpleBlobFile) return false;
  aFileName = StoredFileName(first.Get(), static_cast<TzdBlockNumber>(aBlobNr));
  return true;
}

// Both outputs are reset first, so an answer of false comes with an empty name and source number
// 0.
bool TzdSimpleBlobEngine::IsBlobLink(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, std::u16string& aSrcTableName,
                                     TzdBlobNumber& aSrcTableBlobNr) {
  aSrcTableName.clear();
  aSrcTableBlobNr = 0;
  TzdHeldBlock first = FetchFirst(aTrans, aBlobNr, false);
  if (first.Get()[kzdSimpleBlobKind] != kzdSimpleBlobLink) return false;
  aSrcTableName = StoredLinkName(first.Get(), static_cast<TzdBlockNumber>(aBlobNr), aSrcTableBlobNr);
  return true;
}

int32_t TzdSimpleBlobEngine::Read(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                                  const TzdBlobLinkRead& aReadMethod, TzdStream& aStream) {
  // A read of nothing succeeds without looking at the BLOB number, so it does not show that the
  // BLOB exists.
  if (aLen == 0) return 0;
  TzdHeldBlock block = FetchFirst(aTrans, aBlobNr, false);
  auto number = static_cast<TzdBlockNumber>(aBlobNr);
  const uint8_t kind = block.Get()[kzdSimpleBlobKind];
  if (kind == kzdSimpleBlobFile) {
    const std::u16string name = StoredFileName(block.Get(), number);
    block.Release();
    return ReadFileBlob(name, aOffset, aStream, aLen);
  }
  if (kind == kzdSimpleBlobLink) {
    TzdBlobNumber source = 0;
    const std::u16string table = StoredLinkName(block.Get(), number, source);
    block.Release();
    zdAssert(static_cast<bool>(aReadMethod), kUnit);
    return aReadMethod(table, source, aOffset, aLen, aStream);
  }
  const uint32_t length = zdLoadLE32(block.Get() + kzdSimpleBlobLength);
  if (aOffset >= length) return 0;
  // Subtracting from length cannot wrap after the test above. Example: length 150, offset 120 and
  // aLen 100 give 30 bytes.
  uint32_t left = std::min(aLen, length - aOffset);
  TzdHeldBlock chained;
  // The first block stays held in block for the whole read, while later ones pass through chained.
  // Its LSN is needed again for Remember.
  TSpot spot = Seek(aTrans, aBlobNr, block.Get(), aOffset, false, chained);
  uint64_t at = aOffset - spot.Before;  // offset inside the current block
  for (;;) {
    const uint8_t* b = chained ? chained.Get() : block.Get();
    const uint16_t held = HeldOf(b, spot.Block);
    if (at < held) {
      // Example with blocks of 100 and 50 bytes: reading 30 bytes at offset 90 takes 10 from the
      // first block and, with at back at 0, 20 from the second.
      const uint32_t n = std::min<uint32_t>(left, static_cast<uint32_t>(held - at));
      aStream.WriteBuffer(b + kzdSimpleBlobData + at, static_cast<int32_t>(n));
      left -= n;
      if (left == 0) {
        // The spot names the block of the last byte delivered, so a following read at the next
        // offset starts there and not at the first block.
        Remember(aBlobNr, block.Get(), spot);
        return 0;
      }
    }
    const TzdBlockNumber next = NextOf(aTrans, b, spot.Block, spot.Steps);
    if (next == kzdSimpleBlobLast) RaiseDamaged(spot.Block, u"the chain ends before the length");
    // Replaces the block b points into; next and held were taken from it beforehand.
    chained = FetchChained(aTrans, aBlobNr, next, false);
    spot.Before += held;
    spot.Block = next;
    at = 0;
  }
}

void TzdSimpleBlobEngine::Truncate(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aLen) {
  TzdHeldBlock first = FetchFirst(aTrans, aBlobNr, true);
  const uint8_t kind = first.Get()[kzdSimpleBlobKind];
  if (kind != kzdSimpleBlobOrdinary) RaiseReadOnly(kind, aBlobNr);
  const uint32_t length = zdLoadLE32(first.Get() + kzdSimpleBlobLength);
  if (aLen > length) {
    throw EzdSimpleBlobEngineException(10029,
                                       u"Truncate length is greater than length of BLOB [%s, (%d), offset %d, "
                                       u"length %d]",
                                       {bbeBlobFile->GetFileName(), aBlobNr, aLen, length});
  }
  if (aLen == length) return;
  sbeRollbackListener.Join(aTrans);
  // The block in which aLen falls (the first for 0), then taken for change.
  TzdHeldBlock block;
  // With aInclusive, a cut at a block boundary keeps the earlier block full and leaves no empty
  // block behind. For blocks of 100 and 50 bytes, truncating to 100 keeps only the first;
  // truncating to 120 keeps both, the second with 20 bytes.
  const TSpot spot = Seek(aTrans, aBlobNr, first.Get(), aLen, true, block);
  if (block) block = FetchChained(aTrans, aBlobNr, spot.Block, true);
  uint8_t* cut = block ? block.Get() : first.Get();
  // Must come before the next field is overwritten, as that link is the only way to the blocks to
  // be given back.
  const std::vector<TzdBlockNumber> rest = ChainAfter(aTrans, aBlobNr, cut, spot.Block);
  zdStoreLE16(cut + kzdSimpleBlobHeld, static_cast<uint16_t>(aLen - spot.Before));
  zdStoreLE32(cut + kzdSimpleBlobNext, kzdSimpleBlobLast);
  zdStoreLE32(first.Get() + kzdSimpleBlobLength, aLen);
  // The first block must still be held here, and the position lies in a block that the truncation
  // keeps.
  Remember(aBlobNr, first.Get(), spot);
  block.Release();
  first.Release();
  DeleteBlocks(aTrans, rest);
}

void TzdSimpleBlobEngine::Write(TzdBaseTransaction* aTrans, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                                const void* aBlob) {
  TzdHeldBlock first = FetchFirst(aTrans, aBlobNr, true);
  const uint8_t kind = first.Get()[kzdSimpleBlobKind];
  if (kind != kzdSimpleBlobOrdinary) RaiseReadOnly(kind, aBlobNr);
  const uint32_t length = zdLoadLE32(first.Get() + kzdSimpleBlobLength);
  // In 64 bits: offset + length must not wrap past the checks.
  const uint64_t end = static_cast<uint64_t>(aOffset) + aLen;
  // Writing inside the stored data never shortens the BLOB: the old length stays when the write
  // ends before it.
  const uint64_t newLength = std::max<uint64_t>(end, length);
  if (newLength > kzdSimpleBlobMaxLength) throw EzdSimpleBlobEngineException(15490);
  // A gap would leave bytes nobody wrote, so the offset may at most equal the length, which
  // appends.
  if (aOffset > length) {
    throw EzdSimpleBlobEngineException(9998,
                                       u"Offset value is greater than the length of the BLOB [%s, (%d), offset %d, "
                                       u"length %d]",
                                       {bbeBlobFile->GetFileName(), aBlobNr, aOffset, length});
  }
  if (aLen == 0) return;
  sbeRollbackListener.Join(aTrans);
  const uint32_t capacity = GetBlockCapacity();
  const auto* source = static_cast<const uint8_t*>(aBlob);
  uint32_t left = aLen;
  // The block that holds aOffset, read on the way and taken for change
  // there: a block followed by another spans exactly what it holds; the
  // last one may grow to its capacity.
  TzdHeldBlock block;
  // At the end of the BLOB this gives the last block with at equal to its count, so appending
  // needs no separate path.
  TSpot spot = Seek(aTrans, aBlobNr, first.Get(), aOffset, false, block);
  if (block) block = FetchChained(aTrans, aBlobNr, spot.Block, true);
  auto at = static_cast<uint32_t>(aOffset - spot.Before);
  TzdHeaderAccessPtr header;
  // Example with capacity 100 and blocks holding 100 and 50: writing 90 bytes at offset 120 starts
  // at position 20 of the second block, which takes 80 and now holds 100. A new block takes the
  // last 10, and the length becomes 210.
  for (;;) {
    uint8_t* b = block ? block.Get() : first.Get();
    uint16_t held = HeldOf(b, spot.Block);
    const bool last = zdLoadLE32(b + kzdSimpleBlobNext) == kzdSimpleBlobLast;
    const uint32_t room = last ? capacity : held;
    // Fails when the last block is already full; the loop then goes straight on to adding a block.
    if (at < room) {
      const uint32_t n = std::min(left, room - at);
      std::memcpy(b + kzdSimpleBlobData + at, source, n);
      source += n;
      left -= n;
      at += n;
      if (at > held) {
        held = static_cast<uint16_t>(at);
        zdStoreLE16(b + kzdSimpleBlobHeld, held);
      }
    }
    if (left == 0) break;
    if (last) {
      // Taken for change only once the chain has to grow, and then kept for further blocks; a
      // write that fits the existing blocks leaves the header alone.
      if (!header) header.reset(bbeBlobFile->HeaderAccess(aTrans, true));
      TzdHeldBlock added = NewBlock(aTrans, header.get());
      const TzdBlockNumber addedNumber = zdBlockThisBlock(added.Get());
      // The link goes into the old block while it is still held; the move on the next line lets go
      // of it, unless it is the first block, and b is then no longer valid.
      zdStoreLE32(b + kzdSimpleBlobNext, addedNumber);
      block = std::move(added);
      spot.Block = addedNumber;
      // Counted by hand, since this link was made here and not followed through NextOf.
      ++spot.Steps;
    } else {
      const TzdBlockNumber next = NextOf(aTrans, b, spot.Block, spot.Steps);
      block = FetchChained(aTrans, aBlobNr, next, true);
      spot.Block = next;
    }
    // Uses the count after any growth in this pass, so Before stays the sum of the blocks behind
    // the new position.
    spot.Before += held;
    at = 0;
  }
  // The length changes only after all bytes are in place. It fits 32 bits because of the limit
  // checked at the start.
  if (newLength > length) zdStoreLE32(first.Get() + kzdSimpleBlobLength, static_cast<uint32_t>(newLength));
  Remember(aBlobNr, first.Get(), spot);
}

// Makes the engine class available under its registered name; the shutdown function takes the
// registration back.
void zdseBlobEngineSimpleStartup() { TzdSimpleBlobEngine::ClassInfo().RegisterEngineClass(u"zd1xSimple"); }

void zdseBlobEngineSimpleShutdown() { TzdSimpleBlobEngine::ClassInfo().UnregisterEngineClass(); }

constinit const TzdUnit zdseBlobEngineSimpleUnit{u"zdseBlobEngineSimple", &zdseBlobEngineSimpleStartup,
                                                 &zdseBlobEngineSimpleShutdown, kUsesBlobEngineSimple};
