// Bookmarks: the positions cursors hand to their clients and take back. A
// bookmark belongs to one index of a table (or to the table's reference
// order) and holds where a cursor stood: before the first key, on a key,
// between two keys, after the last key, with the key and the record
// reference of that place.
//
// Layout (size 24 + key length; no key in reference order), little-endian:
//   0   4  check value: the ELF hash of bytes 4 .. 24 + key length
//   4   4  index number (signed; -1 for reference order)
//   8   1  position (TzdIndexPathPosition)
//   9   1  key valid (0 or 1)
//  10   1  deleted (0 or 1)
//  11   1  0
//  12   8  record reference (signed)
//  20   4  key length
//  24   -  the key
//
// A bookmark is client data. The check value is no protection against a
// forged one (the hash has no secret): it only catches bookmarks damaged or
// meant for another index. Whatever a bookmark names, the record engines
// check every record reference against their own blocks before reading, so
// a forged bookmark can point a cursor at a record of the same table and no
// further. Every mismatch, malformed or foreign bookmark answers 10021
// ("Bookmarks do not match table."); nothing here raises.
#pragma once

#include <cstdint>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllUnits.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"

// Where an index path stands.
enum TzdIndexPathPosition : uint8_t {
  ippUnknown,
  ippBof,
  ippOnCrackBefore,
  ippOnCrackAfter,
  ippOnKey,
  ippEof,
};

// "ippUnknown" ... "ippEof"; "" for a value outside the enumeration.
const char16_t* zdIndexPathPositionName(TzdIndexPathPosition aPosition);

inline constexpr uint32_t kzdBookmarkHeaderSize = 24;

// What a bookmark holds besides its check value, index number and key
// length.
struct TzdBookmarkState {
  TzdIndexPathPosition Position = ippUnknown;
  bool KeyValid = false;
  bool Deleted = false;
  int64_t RefNr = 0;
  const void* Key = nullptr;  // KeyLength bytes; read only when KeyValid
};

class TzdBookmarkHandler : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdBookmarkHandler)

  // aKeyEngine (not owned) nil: bookmarks in reference order.
  TzdBookmarkHandler(int32_t aIndexID, const TzdBaseKeyEngine* aKeyEngine);

  int32_t GetIndexID() const { return bmhIndexID; }
  // The index number follows the index when an index before it is removed.
  void SetIndexID(int32_t aIndexID) { bmhIndexID = aIndexID; }
  const TzdBaseKeyEngine* GetKeyEngine() const { return bmhKeyEngine; }
  // 24 + the key length (24 without a key engine).
  uint32_t GetBookmarkSize() const { return kzdBookmarkHeaderSize + KeyLength(); }

  // Writes a bookmark of the state into aBookmark: 9986 when aSize is below
  // BookmarkSize. The key is copied when valid and cleared otherwise.
  uint32_t WriteBookmark(void* aBookmark, uint32_t aSize, const TzdBookmarkState& aState) const;
  // 0, or 10021 for a bookmark too short, of another index, with another key
  // length, a check value that does not match, or a position or flag byte
  // outside its values.
  uint32_t CheckBookmark(const void* aBookmark, uint32_t aSize) const;
  // CheckBookmark, then the state (Key points into the bookmark).
  uint32_t ReadBookmark(const void* aBookmark, uint32_t aSize, TzdBookmarkState& aState) const;
  // Orders two bookmarks: by position at the ends, then by key, record
  // reference and crack.
  uint32_t CompareBookmarks(const void* aBookmark1, const void* aBookmark2, uint32_t aSize, int& aCompResult) const;
  // aVariant cleared first; Null at BOF and EOF; the record reference (Int64)
  // in reference order; otherwise the key's KeyAsVariant (-1).
  uint32_t BookmarkAsVariant(const void* aBookmark, uint32_t aSize, TzdKeyVariant& aVariant) const;

 private:
  uint32_t KeyLength() const { return bmhKeyEngine != nullptr ? bmhKeyEngine->GetKeyLength() : 0; }

  int32_t bmhIndexID = -1;
  const TzdBaseKeyEngine* bmhKeyEngine = nullptr;
};

// The handler of index paths without an index (index number -1, no key
// engine), made at the unit's start-up; nil while the unit is stopped.
TzdBookmarkHandler* zdDefaultBookmarkHandler();

void zdsdBookmarkHandlingStartup();
void zdsdBookmarkHandlingShutdown();
extern const TzdUnit zdsdBookmarkHandlingUnit;
