// The stream engine of every table file, registered as "gg8gNhmgvof": byte
// streams of any length (below 4 GB) in chains of blocks, the table's own
// dictionary among them.
//
// Header section (8 bytes, named by the stream descriptor, "Stream" when
// the engine is made without one; little-endian):
//
//   offset  size  content
//        0     4  stream number of the dictionary stream "DICT"; 0 = none
//        4     4  stream number of the stream map; 0 = no named streams
//
// A stream's number is the number of its first block. Stream block
// (signature "ZDSH", owner the engine's ID):
//
//   offset  size  content
//        0    16  common block header
//       16     4  next block of the stream; 0xFFFFFFFF = last block
//       20     4  kind: "DICT", "USER" (a named stream), "SMAP" (the map), or
//                 the signature given to WriteStream
//       24     4  first block: the stream's length in bytes; else 0
//       28     4  the stream number, in every block
//       32     -  data up to the usable end; every block but the last full
//
// Stream map (the content of the "SMAP" stream): a 32-bit count, then per
// named stream in sorted order its name length n (1 byte), the n bytes of
// its name in the engine's code page and its stream number (32-bit). Names
// are unique with letter case ignored (a to z); "DICT" (in any case) is the
// dictionary and never in the map.
//
// What is checked and refused, and why:
// - Every block read is checked before it is used: its number against the
//   file (15409), its signature and stream number (15421), its owner
//   (8962). A chain that runs in a cycle, ends before or goes on past its
//   length, or claims more blocks than the file holds, a stream of another
//   kind than its name says, and a map whose counts, lengths or names do
//   not fit together, raise 8962 naming file and block: nothing is followed
//   forever and nothing is read outside a block.
// - A chain is walked and checked completely before any of its blocks is
//   given back, so a damaged link never frees a block of someone else.
// - A map name the code page cannot hold exactly, and a name of more than
//   255 bytes, is refused (10068): it is never stored mangled.
//
// Operations keep no state between calls: the map is read for every named
// operation, so that each transaction and snapshot sees its own.
#pragma once

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/storage/tablefile/zdsrStreamEngineBase.h"

ZD_DECLARE_EXCEPTION(EzdseStreamEngineExcpetion, EzdStreamEngineException);

// ---------------------------------------------------------------------------
// Layout

inline constexpr TzdBlockSignature kzdStreamBlockSignature = zdSignature("ZDSH");
inline constexpr TzdBlockSignature kzdStreamKindDictionary = zdSignature("DICT");
inline constexpr TzdBlockSignature kzdStreamKindUser = zdSignature("USER");
inline constexpr TzdBlockSignature kzdStreamKindMap = zdSignature("SMAP");

inline constexpr uint32_t kzdStreamNext = 16;
inline constexpr uint32_t kzdStreamKind = 20;
inline constexpr uint32_t kzdStreamLength = 24;
inline constexpr uint32_t kzdStreamNumber = 28;
inline constexpr uint32_t kzdStreamData = 32;
inline constexpr TzdBlockNumber kzdStreamLastBlock = 0xFFFFFFFFu;

inline constexpr char kzdStreamDefaultSection[] = "Stream";
inline constexpr uint32_t kzdStreamSectionSize = 8;
inline constexpr uint32_t kzdStreamSectionDictionary = 0;
inline constexpr uint32_t kzdStreamSectionMap = 4;

// The longest map name, in bytes of the code page.
inline constexpr uint32_t kzdMaxStreamNameBytes = 255;

// ---------------------------------------------------------------------------
// The map

// Reads a stream map image into aNames (cleared first; sorted, letter case
// ignored, the stream number as each name's object). A count, length or
// name that does not fit raises EzdseStreamEngineExcpetion 8962 naming
// aFileName and aStreamNr.
void zdReadStreamMap(const uint8_t* aData, size_t aSize, TzdStringList& aNames, std::u16string_view aFileName,
                     uint32_t aStreamNr);
// The image of a map (sorted as aNames is). Every name must be storable
// (zdStreamNameBytes).
std::string zdWriteStreamMap(const TzdStringList& aNames);
// The bytes a map stores for aName: false when the engine's code page
// cannot hold it exactly or it is empty or longer than 255 bytes.
bool zdStreamNameBytes(std::u16string_view aName, std::string& aBytes);

// ---------------------------------------------------------------------------
// The engine

class TzdSimpleStreamEngine : public TzdBaseStreamEngine {
 public:
  ZD_DECLARE_CLASS(TzdSimpleStreamEngine, TzdBaseStreamEngine)

  // With aTrans (a new table) the header section is created and zeroed;
  // without, the existing one is found (8712 when the file has none).
  TzdSimpleStreamEngine(TzdBaseStreamDescriptor* aDescriptor, TzdBaseTransaction* aTrans, TzdBlockAccess* aDataFile);

  void DeleteStream(TzdBaseTransaction* aTrans, uint32_t aStreamNr) override;
  void ReadStream(TzdBaseTransaction* aTrans, uint32_t aStreamNr, TzdStream& aStream) override;
  void WriteStream(TzdBaseTransaction* aTrans, uint32_t& aStreamNr, TzdStream& aStream, bool aCreateNew,
                   TzdBlockSignature aStreamSig) override;

  int32_t GetNamedStreamList(TzdBaseTransaction* aTrans, TzdStringList& aStreams) override;
  int32_t GetNamedStreamCount(TzdBaseTransaction* aTrans, uint32_t& aCount) override;
  int32_t DeleteNamedStream(TzdBaseTransaction* aTrans, std::u16string_view aName) override;
  int32_t ReadNamedStream(TzdBaseTransaction* aTrans, std::u16string_view aName, TzdStream& aStream) override;
  // 10068 for a name the map cannot store.
  int32_t WriteNamedStream(TzdBaseTransaction* aTrans, std::u16string_view aName, TzdStream& aStream) override;

  // The offset of the header section.
  uint16_t GetHeaderSection() const { return seHeaderSection; }

  // Walks the dictionary stream, the map, every named stream and the
  // streams kept by number in aStreams as aTrans sees them, checking each
  // chain completely (kinds, numbers, lengths against block counts, no
  // block in two chains, the map itself); raises on the first fault and
  // answers the blocks the streams hold.
  std::set<TzdBlockNumber> CheckStructure(TzdBaseTransaction* aTrans, const std::vector<uint32_t>& aStreams = {});

 private:
  uint8_t* Section(TzdBaseFileHeaderAccess& aHeader) const;
  uint32_t BytesPerBlock() const;
  TzdHeldBlock ReadStreamBlock(TzdBaseTransaction* aTrans, TzdBlockNumber aBlock, uint32_t aStreamNr, bool aDirty);
  TzdHeldBlock NewStreamBlock(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess& aHeader, uint8_t* aPrevious);
  // The blocks a stream of aLength bytes takes (8962 when the file cannot
  // hold them).
  uint32_t BlocksOfLength(uint32_t aLength, uint32_t aUsedBlocks, TzdBlockNumber aFirst) const;
  // The blocks of stream aStreamNr from its first, each checked, as many as
  // its length takes; aKind 0 takes any kind.
  std::vector<TzdBlockNumber> CollectChain(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess& aHeader,
                                           uint32_t aStreamNr, TzdBlockSignature aKind);
  void ReadChain(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess& aHeader, uint32_t aStreamNr,
                 TzdStream& aStream, TzdBlockSignature aKind);
  // Over an existing stream, aOverKind (0: any) is checked first.
  void WriteChain(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess& aHeader, uint32_t& aStreamNr,
                  TzdStream& aStream, bool aCreateNew, TzdBlockSignature aKind, TzdBlockSignature aOverKind);
  void FreeChain(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess& aHeader, uint32_t aStreamNr, bool aKeepFirst,
                 TzdBlockSignature aKind);
  void LoadMap(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess& aHeader, TzdStringList& aNames);
  void SaveMap(TzdBaseTransaction* aTrans, TzdBaseFileHeaderAccess& aHeader, const TzdStringList& aNames);
  [[noreturn]] void RaiseCorrupt(TzdBlockNumber aBlock, std::u16string_view aWhat) const;

  uint16_t seHeaderSection = 0;
};

void zdseStreamEngineSimpleStartup();
void zdseStreamEngineSimpleShutdown();
extern const TzdUnit zdseStreamEngineSimpleUnit;
