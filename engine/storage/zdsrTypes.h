// Types shared by the storage and server engines: block sizes and the
// common block header, open and share modes, the lock-failure description,
// the answer of block iterators and the engine's fatal-error state.
//
// The storage and server exception roots (EzdServerException,
// EzdServerOSException) are part of the foundation's exception tree
// (engine/base/zdllException.h).
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

#include "engine/base/zdllException.h"
#include "engine/base/zdllMemoryBackend.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdDataDictionary_Files.h"

// ---------------------------------------------------------------------------
// Blocks

// A file's block size is a TzdBlockSize (zdbs4k to zdbs64k, from the file
// descriptors); sizes here take every class of TzdBlockSizeAll (4 MB serves
// the cache's scratch blocks only).
inline constexpr bool zdIsFileBlockSize(uint32_t aCode) { return aCode <= kzdLastFileBlockSize; }
inline constexpr uint32_t zdBlockShift(TzdBlockSizeAll aSize) { return kzdBlockClassShift[aSize]; }
inline constexpr uint32_t zdBlockBytes(TzdBlockSizeAll aSize) { return 1u << kzdBlockClassShift[aSize]; }
// The size in 4 KB pages, as the cache counts it.
inline constexpr uint32_t zdBlockPages(TzdBlockSizeAll aSize) { return 1u << (kzdBlockClassShift[aSize] - 12); }

using TzdBlockNumber = uint32_t;
using TzdLSN = int64_t;
// A slot of the temporary storage.
using TzdBlockTmpNum = uint32_t;
inline constexpr TzdBlockTmpNum kzdNoTempBlock = 0xFFFFFFFFu;

// The 4-character signature of a block, as the 32-bit little-endian value
// of its bytes; 0 = none.
using TzdBlockSignature = uint32_t;
constexpr TzdBlockSignature zdSignature(const char (&aText)[5]) {
  return static_cast<uint32_t>(static_cast<uint8_t>(aText[0])) |
         static_cast<uint32_t>(static_cast<uint8_t>(aText[1])) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(aText[2])) << 16 |
         static_cast<uint32_t>(static_cast<uint8_t>(aText[3])) << 24;
}
// The four characters (bytes taken as Latin-1).
std::u16string zdSignatureText(TzdBlockSignature aSignature);

// Little-endian loads and stores on block bytes.
inline uint16_t zdLoadLE16(const void* aAt) {
  uint8_t b[2];
  std::memcpy(b, aAt, 2);
  return static_cast<uint16_t>(b[0] | b[1] << 8);
}
inline void zdStoreLE16(void* aAt, uint16_t aValue) {
  uint8_t b[2] = {static_cast<uint8_t>(aValue), static_cast<uint8_t>(aValue >> 8)};
  std::memcpy(aAt, b, 2);
}
inline uint32_t zdLoadLE32(const void* aAt) {
  uint8_t b[4];
  std::memcpy(b, aAt, 4);
  return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 | static_cast<uint32_t>(b[2]) << 16 |
         static_cast<uint32_t>(b[3]) << 24;
}
inline void zdStoreLE32(void* aAt, uint32_t aValue) {
  uint8_t b[4] = {static_cast<uint8_t>(aValue), static_cast<uint8_t>(aValue >> 8), static_cast<uint8_t>(aValue >> 16),
                  static_cast<uint8_t>(aValue >> 24)};
  std::memcpy(aAt, b, 4);
}
inline uint64_t zdLoadLE64(const void* aAt) {
  const uint8_t* p = static_cast<const uint8_t*>(aAt);
  return static_cast<uint64_t>(zdLoadLE32(p)) | static_cast<uint64_t>(zdLoadLE32(p + 4)) << 32;
}
inline void zdStoreLE64(void* aAt, uint64_t aValue) {
  uint8_t* p = static_cast<uint8_t*>(aAt);
  zdStoreLE32(p, static_cast<uint32_t>(aValue));
  zdStoreLE32(p + 4, static_cast<uint32_t>(aValue >> 32));
}

// The common header of every block (TzdBlockCommonHeader): signature, the
// block's own number, the LSN of the transaction that last changed it.
inline constexpr uint32_t kzdBlockSignatureOffset = 0;
inline constexpr uint32_t kzdBlockThisBlockOffset = 4;
inline constexpr uint32_t kzdBlockLSNOffset = 8;
inline constexpr uint32_t kzdBlockCommonHeaderSize = 16;

inline TzdBlockSignature zdBlockSignature(const void* aBlock) {
  return zdLoadLE32(static_cast<const uint8_t*>(aBlock) + kzdBlockSignatureOffset);
}
inline void zdSetBlockSignature(void* aBlock, TzdBlockSignature aSignature) {
  zdStoreLE32(static_cast<uint8_t*>(aBlock) + kzdBlockSignatureOffset, aSignature);
}
inline TzdBlockNumber zdBlockThisBlock(const void* aBlock) {
  return zdLoadLE32(static_cast<const uint8_t*>(aBlock) + kzdBlockThisBlockOffset);
}
inline void zdSetBlockThisBlock(void* aBlock, TzdBlockNumber aNumber) {
  zdStoreLE32(static_cast<uint8_t*>(aBlock) + kzdBlockThisBlockOffset, aNumber);
}
inline TzdLSN zdBlockLSN(const void* aBlock) {
  return static_cast<TzdLSN>(zdLoadLE64(static_cast<const uint8_t*>(aBlock) + kzdBlockLSNOffset));
}
inline void zdSetBlockLSN(void* aBlock, TzdLSN aLSN) {
  zdStoreLE64(static_cast<uint8_t*>(aBlock) + kzdBlockLSNOffset, static_cast<uint64_t>(aLSN));
}

// ---------------------------------------------------------------------------
// Opening files and tables

enum TzdOpenMode : uint8_t { omReadOnly, omWriteOnly, omReadWrite };
enum TzdShareMode : uint8_t { smExclusive, smShared, smShareRead };

// The answer of a block iterator.
enum TzdBlockIteratorResult : uint8_t { birContinue, birStop };

// ---------------------------------------------------------------------------
// Why a lock request failed: name=value lines filled by the server's lock
// manager ("LockError.Type", "LockError.Request", ...), and whether the lock
// in the way belongs to the requesting session.

class TzdLockFailureReason : public TzdStringList {
 public:
  void Clear() override;
  bool GetSameSession() const { return lfrSameSession; }
  void SetSameSession(bool aSameSession) { lfrSameSession = aSameSession; }

 private:
  bool lfrSameSession = false;
};

// ---------------------------------------------------------------------------
// The engine's fatal-error state. Set once a write or a sync of a table file
// failed (the files may then be partly written, so only a restart with the
// journal's recovery may touch them again) and by the server engine; while
// it is set every flush raises 15443. The server engine clears it when it
// restarts.

bool zdGetFatalError();
void zdSetFatalError(bool aFatalError);
// Raises EzdServerException 15443 with the text of the fatal-error state.
[[noreturn]] void zdRaiseFatalError();

// ---------------------------------------------------------------------------
// The deadline check of long scans (record walks, index iterations)

// The server installs its time-out check (raising 15461 when the request was
// cancelled or its time ran out); none is installed by default.
using TzdCheckTimeoutProc = void (*)();
// Installs aProc (nil takes it out) and answers the one it replaces.
TzdCheckTimeoutProc zdSetStorageCheckTimeout(TzdCheckTimeoutProc aProc);
// Calls the installed check, if any.
void zdStorageCheckTimeout();

extern const TzdUnit zdsrTypesUnit;
