/*
 * Packs a cursor's position into one flat little-endian block of bytes and checks, unpacks, orders
 * and converts such blocks. WriteBookmark fills the fields and the key first and stores the hash
 * over them last; ReadBookmark, CompareBookmarks and BookmarkAsVariant run CheckBookmark before
 * they use a field. Outcomes travel as return codes, 0 for success. One shared handler without a
 * key engine lives in an atomic pointer between the unit's start-up and shutdown.
 */
#include "engine/storage/index/zdsdBookmarkHandling.h"

#include <atomic>
#include <cstring>

#include "engine/base/zdllUtils.h"
#include "engine/storage/zdsrTypes.h"

namespace {

// Offsets in a bookmark.
constexpr uint32_t kCheckValueOffset = 0;
constexpr uint32_t kIndexOffset = 4;
constexpr uint32_t kPositionOffset = 8;
constexpr uint32_t kKeyValidOffset = 9;
constexpr uint32_t kDeletedOffset = 10;
constexpr uint32_t kReservedOffset = 11;
constexpr uint32_t kRefNrOffset = 12;
constexpr uint32_t kKeyLengthOffset = 20;
constexpr uint32_t kKeyOffset = kzdBookmarkHeaderSize;

constexpr uint32_t kMismatch = 10021;

std::atomic<TzdBookmarkHandler*> gDefaultHandler{nullptr};

const uint8_t* Bytes(const void* aBookmark) { return static_cast<const uint8_t*>(aBookmark); }

TzdIndexPathPosition PositionOf(const void* aBookmark) {
  return static_cast<TzdIndexPathPosition>(Bytes(aBookmark)[kPositionOffset]);
}

int64_t RefNrOf(const void* aBookmark) { return static_cast<int64_t>(zdLoadLE64(Bytes(aBookmark) + kRefNrOffset)); }

// Compares rather than subtracts, since the difference of two 64-bit references can overflow and
// turn the sign round.
int CompareSigned(int64_t a, int64_t b) { return a < b ? -1 : (a > b ? 1 : 0); }

constexpr const TzdUnit* kUsesBookmarkHandling[] = {&zdsdKeyEngineBaseUnit};

}  // namespace

const char16_t* zdIndexPathPositionName(TzdIndexPathPosition aPosition) {
  switch (aPosition) {
    case ippUnknown: return u"ippUnknown";
    case ippBof: return u"ippBof";
    case ippOnCrackBefore: return u"ippOnCrackBefore";
    case ippOnCrackAfter: return u"ippOnCrackAfter";
    case ippOnKey: return u"ippOnKey";
    case ippEof: return u"ippEof";
  }
  return u"";
}

TzdBookmarkHandler::TzdBookmarkHandler(int32_t aIndexID, const TzdBaseKeyEngine* aKeyEngine)
    : bmhIndexID(aIndexID), bmhKeyEngine(aKeyEngine) {}

uint32_t TzdBookmarkHandler::WriteBookmark(void* aBookmark, uint32_t aSize, const TzdBookmarkState& aState) const {
  if (aBookmark == nullptr || aSize < GetBookmarkSize()) return 9986;
  auto* b = static_cast<uint8_t*>(aBookmark);
  const uint32_t keyLength = KeyLength();
  // Also leaves the reserved byte at 0, which CheckBookmark insists on. The key area is not
  // covered and gets its bytes from the key engine below.
  std::memset(b, 0, kzdBookmarkHeaderSize);
  // Without a key engine -1 is stored whatever bmhIndexID holds; CheckBookmark makes the same
  // substitution, so the two must change together.
  zdStoreLE32(b + kIndexOffset, static_cast<uint32_t>(bmhKeyEngine != nullptr ? bmhIndexID : -1));
  b[kPositionOffset] = aState.Position;
  b[kKeyValidOffset] = aState.KeyValid ? 1 : 0;
  b[kDeletedOffset] = aState.Deleted ? 1 : 0;
  zdStoreLE64(b + kRefNrOffset, static_cast<uint64_t>(aState.RefNr));
  zdStoreLE32(b + kKeyLengthOffset, keyLength);
  if (bmhKeyEngine != nullptr) {
    if (aState.KeyValid && aState.Key != nullptr) {
      bmhKeyEngine->CopyKey(aState.Key, b + kKeyOffset);
    } else {
      bmhKeyEngine->ClearKey(b + kKeyOffset);
    }
  }
  // Has to come last, because the hash covers the index number, the flags and the key bytes, valid
  // or not. With a key of 8 bytes it runs over 24 - 4 + 8 = 28 bytes, from offset 4 to 31, and so
  // leaves out the check value itself.
  zdStoreLE32(b + kCheckValueOffset, zdHashELF(b + kIndexOffset, kzdBookmarkHeaderSize - kIndexOffset + keyLength));
  return 0;
}

uint32_t TzdBookmarkHandler::CheckBookmark(const void* aBookmark, uint32_t aSize) const {
  // Comes before the first load, so that the fields and the key read below lie within aSize. A
  // larger buffer is accepted and the bytes past the bookmark are ignored.
  if (aBookmark == nullptr || aSize < GetBookmarkSize()) return kMismatch;
  const uint8_t* b = Bytes(aBookmark);
  const int32_t index = static_cast<int32_t>(zdLoadLE32(b + kIndexOffset));
  if (index != (bmhKeyEngine != nullptr ? bmhIndexID : -1)) return kMismatch;
  const uint32_t keyLength = KeyLength();
  // The stored length is compared but not used: the hash below runs over this handler's own key
  // length, so a damaged length field cannot lead it past the buffer.
  if (zdLoadLE32(b + kKeyLengthOffset) != keyLength) return kMismatch;
  if (zdLoadLE32(b + kCheckValueOffset) != zdHashELF(b + kIndexOffset, kzdBookmarkHeaderSize - kIndexOffset + keyLength)) {
    return kMismatch;
  }
  // Malformed: bytes that no path writes.
  if (b[kPositionOffset] > ippEof || b[kKeyValidOffset] > 1 || b[kDeletedOffset] > 1 || b[kReservedOffset] != 0) {
    return kMismatch;
  }
  return 0;
}

uint32_t TzdBookmarkHandler::ReadBookmark(const void* aBookmark, uint32_t aSize, TzdBookmarkState& aState) const {
  if (const uint32_t result = CheckBookmark(aBookmark, aSize); result != 0) return result;
  const uint8_t* b = Bytes(aBookmark);
  aState.Position = PositionOf(aBookmark);
  aState.KeyValid = b[kKeyValidOffset] != 0;
  aState.Deleted = b[kDeletedOffset] != 0;
  aState.RefNr = RefNrOf(aBookmark);
  // Set even when KeyValid is false, so KeyValid has to be tested before the key is used. The
  // pointer is good for as long as the caller's bookmark buffer.
  aState.Key = bmhKeyEngine != nullptr ? b + kKeyOffset : nullptr;
  return 0;
}

uint32_t TzdBookmarkHandler::CompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize,
                                              int& aCompResult) const {
  aCompResult = 0;
  if (const uint32_t result = CheckBookmark(aBookmark1, aSize); result != 0) return result;
  if (const uint32_t result = CheckBookmark(aBookmark2, aSize); result != 0) return result;
  const TzdIndexPathPosition p1 = PositionOf(aBookmark1), p2 = PositionOf(aBookmark2);
  // The ends first.
  if (p1 == ippUnknown) return kMismatch;
  if (p1 == ippBof) {
    aCompResult = p2 == ippBof ? 0 : -1;
    return 0;
  }
  if (p1 == ippEof) {
    aCompResult = p2 == ippEof ? 0 : 1;
    return 0;
  }
  if (p2 == ippUnknown) return kMismatch;
  if (p2 == ippBof) {
    aCompResult = 1;
    return 0;
  }
  if (p2 == ippEof) {
    aCompResult = -1;
    return 0;
  }
  int result = 0;
  if (bmhKeyEngine != nullptr) {
    // Between the ends the key decides the order, so a bookmark written without a valid key cannot
    // be placed.
    if (Bytes(aBookmark1)[kKeyValidOffset] == 0 || Bytes(aBookmark2)[kKeyValidOffset] == 0) return kMismatch;
    result = bmhKeyEngine->CompareKey(Bytes(aBookmark1) + kKeyOffset, Bytes(aBookmark2) + kKeyOffset);
  }
  // Orders duplicates of one key. In reference order no key was compared and result is still 0, so
  // this is then the main comparison.
  if (result == 0) result = CompareSigned(RefNrOf(aBookmark1), RefNrOf(aBookmark2));
  if (result == 0) {
    // The same key and record: a crack before it comes first, a crack after
    // it last.
    if (p1 == ippOnCrackBefore) {
      result = p2 == ippOnCrackBefore ? 0 : -1;
    } else if (p1 == ippOnCrackAfter) {
      result = p2 == ippOnCrackAfter ? 0 : 1;
    } else if (p2 == ippOnCrackBefore) {
      result = 1;
    } else if (p2 == ippOnCrackAfter) {
      result = -1;
    }
  }
  aCompResult = result;
  return 0;
}

uint32_t TzdBookmarkHandler::BookmarkAsVariant(const void* aBookmark, uint32_t aSize, TzdKeyVariant& aVariant) const {
  aVariant = TzdKeyVariant();
  if (const uint32_t result = CheckBookmark(aBookmark, aSize); result != 0) return result;
  switch (PositionOf(aBookmark)) {
    case ippBof:
    case ippEof:
      aVariant.Value = TzdVariant::Null();
      return 0;
    case ippUnknown:
      return kMismatch;
    default:
      break;
  }
  if (bmhKeyEngine == nullptr) {
    aVariant.Value = TzdVariant::Int64(RefNrOf(aBookmark));
    return 0;
  }
  if (Bytes(aBookmark)[kKeyValidOffset] == 0) return kMismatch;
  try {
    aVariant = bmhKeyEngine->KeyAsVariant(Bytes(aBookmark) + kKeyOffset, -1);
  } catch (...) {
    // Drops whatever the failed conversion may have left; the exception goes back to the caller as
    // a code.
    aVariant = TzdKeyVariant();
    return ConvertException(std::current_exception(), nullptr, static_cast<IzdExceptionData*>(nullptr), 0);
  }
  return 0;
}

TzdBookmarkHandler* zdDefaultBookmarkHandler() { return gDefaultHandler.load(std::memory_order_acquire); }

void zdsdBookmarkHandlingStartup() {
  auto* handler = zdCreate<TzdBookmarkHandler>(-1, nullptr);
  TzdBookmarkHandler* expected = nullptr;
  // Installs the handler only where none is set. A second start-up keeps the first handler, to
  // which callers may hold pointers, and frees its own.
  if (!gDefaultHandler.compare_exchange_strong(expected, handler, std::memory_order_acq_rel)) handler->Free();
}

void zdsdBookmarkHandlingShutdown() {
  // The exchange takes the pointer out in one step, so a repeated shutdown finds nil and frees
  // nothing twice.
  if (TzdBookmarkHandler* handler = gDefaultHandler.exchange(nullptr, std::memory_order_acq_rel)) handler->Free();
}

constinit const TzdUnit zdsdBookmarkHandlingUnit{u"zdsdBookmarkHandling", &zdsdBookmarkHandlingStartup,
                                                 &zdsdBookmarkHandlingShutdown, kUsesBookmarkHandling};
