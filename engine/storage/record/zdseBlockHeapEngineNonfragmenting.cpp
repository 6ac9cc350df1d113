/*
 * Keeps variable-length segments inside one fixed-size block and finds them by a number that stays
 * the same while their bytes move. Segments, each a length word and its data padded to 4 bytes,
 * fill the block from the header upwards; the directory grows down from the tail, and at most one
 * free chunk lies between them. Operations on an existing block first pass it through Load, which
 * checks the header and tail words. AllocSegment cuts from the chunk, while freeing and shrinking
 * only count bytes as recoverable until Rebuild turns them into chunk space again. The engine
 * class at the end wraps one heap and receives its change reports.
 */
#include "engine/storage/record/zdseBlockHeapEngineNonfragmenting.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "engine/base/zdllRuntime.h"
#include "engine/dictionary/zdsdDataDictionary_Storage.h"

namespace {

constexpr char16_t kUnit[] = u"zdseBlockHeapEngineNonfragmenting";

// Directory words are 16-bit little-endian.
inline uint32_t Word(const uint8_t* aBlock, uint32_t aOffset) {
  // Read byte by byte, so neither the alignment of the offset nor the byte order of the machine
  // matters.
  return static_cast<uint32_t>(aBlock[aOffset]) | static_cast<uint32_t>(aBlock[aOffset + 1]) << 8;
}
inline void SetWord(uint8_t* aBlock, uint32_t aOffset, uint32_t aValue) {
  aBlock[aOffset] = static_cast<uint8_t>(aValue);
  aBlock[aOffset + 1] = static_cast<uint8_t>(aValue >> 8);
}

// The bytes a segment of aLength occupies.
inline uint32_t Occupied(uint32_t aLength) { return (aLength + 2 + 3) & ~3u; }

// Holds back 8 bytes, because making a chunk out of scattered gaps costs some of them (its
// capacity is 4 less than its span). R = 20 reports 12; R = 5 reports 0, since the minimum keeps
// the unsigned subtraction from wrapping.
inline uint32_t Reclaimable(uint32_t aRecoverable) { return aRecoverable - std::min<uint32_t>(8, aRecoverable); }

// Fills unused bytes instead of zero while relocation is switched on, so that reading through an
// outdated pointer shows up.
constexpr uint8_t kPoison = 0xDD;

// The exceptions of the heap, their texts formatted at the first read.
[[noreturn]] void RaiseSegment(uint32_t aCode, std::u16string_view aFormat, TzdFormatArgs aArgs) {
  throw EzdNonfragmentingBlockHeapEngineException(aCode, aFormat, aArgs);
}

[[noreturn]] void RaiseCorrupt(uint32_t aCode, std::u16string_view aWhat, TzdFormatArgs aArgs) {
  // What was wrong holds numbers only: nothing to neutralise.
  throw EzdNonfragmentingBlockHeapEngineException(aCode, std::u16string(u"Corrupt heap block: ").append(aWhat), aArgs);
}

[[noreturn]] void Corrupt(std::u16string_view aWhat, TzdFormatArgs aArgs) { RaiseCorrupt(8962, aWhat, aArgs); }

// The answers of the code-answering checks: the fault set, and the value
// that says "failed".
bool Corrupt(TzdHeapFault& aFault, std::u16string_view aWhat, TzdFormatArgs aArgs) {
  // Hands the thrower over with the code, text and arguments, so that a caller wanting an
  // exception can raise the same error later, while FindSegment can return without one.
  aFault.Set(&RaiseCorrupt, 8962, aWhat, aArgs);
  return false;
}

uint32_t InvalidSegment(TzdHeapFault& aFault, uint32_t aSegment) {
  aFault.Set(&RaiseSegment, 15492, u"invalid segment number (%d)", {aSegment});
  return 0;
}

}  // namespace

// One switch for all heaps of the process. Relaxed access is enough, because no other data is
// published through it.
std::atomic<bool> TzdNonfragmentingBlockHeap::nbhRelocateOnAllocate{false};

// What the block's tail and header say, checked.
struct TzdNonfragmentingBlockHeap::TState {
  uint32_t N = 0;     // directory entries
  uint32_t D = 0;     // the directory's lowest word (the free chunk slot)
  uint32_t Head = 0;  // first free entry
  uint32_t R = 0;     // recoverable space
  uint32_t F = 0;     // free chunk offset, 0 = none
  uint32_t K = 0;     // its capacity
  uint32_t Live = 0;  // live segment count
  // Where live segments must end: the chunk, or the directory.
  uint32_t Top() const { return F != 0 ? F : D; }
};

// One live segment during Rebuild: its directory number, where its bytes are now and where they
// go. Both lengths count the data only, without the length word or padding.
struct TzdNonfragmentingBlockHeap::TLive {
  uint32_t Index = 0;
  uint32_t Offset = 0;
  uint32_t Length = 0;
  uint32_t NewLength = 0;
  uint32_t NewOffset = 0;
};

TzdNonfragmentingBlockHeap::TzdNonfragmentingBlockHeap(uint32_t aBlockSize, uint16_t aOwnerHeaderSize)
    : nbhBlockSize(aBlockSize), nbhOwnerHeaderSize(aOwnerHeaderSize) {
  // Room for the heap's two header words behind the owner's header, rounded up to a multiple of 4.
  // An owner header of 24 bytes gives (24 + 7) & ~3 = 28, so the live count sits at 24 and
  // segments start at 28.
  const uint32_t h = (static_cast<uint32_t>(aOwnerHeaderSize) + 7) & ~3u;
  zdAssert(aBlockSize % 2 == 0 && aBlockSize <= kMaxBlockSize && aBlockSize >= h + 16, kUnit);
  nbhHeaderSize = static_cast<uint16_t>(h);
  // The chunk capacity of an empty block, as InitBlock writes it: a 4096-byte block with a header
  // of 28 takes a segment of at most 4056 bytes.
  nbhMaxSegmentSize = static_cast<uint16_t>(aBlockSize - h - 12);
  // At 2 bytes an entry the directory can take at most half of the area, here (4096 - 8 - 28) / 4
  // = 1015 entries.
  nbhMaxEntries = (aBlockSize - 8 - h) / 4;
}

TzdNonfragmentingBlockHeap::~TzdNonfragmentingBlockHeap() = default;

void TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(bool aOn) {
  nbhRelocateOnAllocate.store(aOn, std::memory_order_relaxed);
}

bool TzdNonfragmentingBlockHeap::GetRelocateOnAllocate() {
  return nbhRelocateOnAllocate.load(std::memory_order_relaxed);
}

uint8_t* TzdNonfragmentingBlockHeap::Scratch() const {
  // One per thread, grown to the largest block it served: a heap object
  // lives as long as its table and there are many, while a rebuild holds
  // the scratch only between here and its last copy, calling nothing that
  // could rebuild another block meanwhile.
  thread_local std::vector<uint8_t> scratch;
  // Only ever grows, so heaps of different block sizes can share it. Its old contents stay, which
  // is why Rebuild fills it before use.
  if (scratch.size() < nbhBlockSize) scratch.resize(nbhBlockSize);
  return scratch.data();
}

bool TzdNonfragmentingBlockHeap::Load(const uint8_t* aBlock, TState& aState, TzdHeapFault& aFault) const {
  const uint32_t b = nbhBlockSize;
  const uint32_t h = nbhHeaderSize;
  TState& s = aState;
  s = TState();
  s.N = Word(aBlock, b - 2);
  // The bound keeps the directory above H and every chain link in 14 bits.
  if (s.N > nbhMaxEntries) return Corrupt(aFault, u"a directory of %d entries does not fit the block", {s.N});
  // Entry i lies at b - 6 - 2 * i, so D is the word just below entry N. With b = 4096 and 3
  // entries, the last entry is at 4084 and D is 4082.
  s.D = b - 8 - 2 * s.N;
  s.Head = Word(aBlock, b - 4);
  if (s.Head > s.N) return Corrupt(aFault, u"the free-entry chain starts at entry %d of %d", {s.Head, s.N});
  s.R = Word(aBlock, b - 6);
  s.Live = Word(aBlock, h - 4);
  if (s.Live > s.N) return Corrupt(aFault, u"a live segment count of %d for %d directory entries", {s.Live, s.N});
  s.F = Word(aBlock, s.D);
  if (s.F != 0) {
    // Must come before the capacity is read: it proves that the word at F lies inside the segment
    // area.
    if (s.F % 4 != 0 || s.F < h || s.F + 4 > s.D)
      return Corrupt(aFault, u"the free chunk offset %d lies outside the segment area", {s.F});
    s.K = Word(aBlock, s.F);
    // The capacity leaves out the chunk's own length word and 2 more bytes, into which the
    // directory can grow by one entry. A segment that uses the full capacity therefore still fits
    // together with a new entry.
    if (s.K != s.D - s.F - 4)
      return Corrupt(aFault, u"the free chunk at %d has capacity %d instead of %d", {s.F, s.K, s.D - s.F - 4});
  }
  const uint32_t chunk = s.F != 0 ? s.D - s.F : 0;
  // Recoverable bytes and the chunk are separate parts of the same area, so their sum cannot
  // exceed it. Later subtractions from D rely on this.
  if (s.R + chunk > s.D - h) return Corrupt(aFault, u"the recoverable space %d exceeds the segment area", {s.R});
  return true;
}

TzdNonfragmentingBlockHeap::TState TzdNonfragmentingBlockHeap::Load(const uint8_t* aBlock) const {
  TState s;
  TzdHeapFault fault;
  if (!Load(aBlock, s, fault)) fault.Raise();
  return s;
}

// The offset of live entry aSegment, its segment checked to lie below the
// chunk (or the directory); 0 (never a segment's offset) with the fault.
uint32_t TzdNonfragmentingBlockHeap::LiveOffset(const uint8_t* aBlock, const TState& aState, uint32_t aSegment,
                                                TzdHeapFault& aFault) const {
  // The caller must already know that the entry is live (low two bits 0); the word is then the
  // offset itself, a multiple of 4.
  const uint32_t offset = Word(aBlock, nbhBlockSize - 6 - 2 * aSegment);
  const uint32_t top = aState.Top();
  // The length word must lie inside the area before it is read; only then can the length be
  // checked in turn.
  if (offset < nbhHeaderSize || offset + 2 > top) {
    Corrupt(aFault, u"segment %d lies at offset %d outside the segment area", {aSegment, offset});
    return 0;
  }
  const uint32_t length = Word(aBlock, offset);
  if (offset + 2 + length > top) {
    Corrupt(aFault, u"segment %d at offset %d has a length of %d reaching past the segment area",
            {aSegment, offset, length});
    return 0;
  }
  return offset;
}

uint32_t TzdNonfragmentingBlockHeap::LiveOffset(const uint8_t* aBlock, const TState& aState, uint32_t aSegment) const {
  TzdHeapFault fault;
  const uint32_t offset = LiveOffset(aBlock, aState, aSegment, fault);
  if (offset == 0) fault.Raise();
  return offset;
}

uint32_t TzdNonfragmentingBlockHeap::CheckedSegment(const uint8_t* aBlock, const TState& aState, uint32_t aSegment,
                                                    bool aForFree, TzdHeapFault& aFault) const {
  // Entry numbers start at 1. Returning 0 for a failure is unambiguous, because a segment never
  // starts below the header size.
  if (aSegment == 0 || aSegment > aState.N) return InvalidSegment(aFault, aSegment);
  const uint32_t entry = Word(aBlock, nbhBlockSize - 6 - 2 * aSegment);
  // The low two bits give the state of an entry: 0 live, 1 deleted, 2 free for reuse, 3 never
  // valid. A deleted segment is reported as deleted only until a rebuild; its entry is then free
  // or dropped, and the same number is reported as invalid.
  if ((entry & 3) == 1) {
    aFault.Set(&RaiseSegment, 15493, aForFree ? u"segment already deleted (%d)" : u"segment deleted (%d)",
               {aSegment});
    return 0;
  }
  if ((entry & 2) != 0) return InvalidSegment(aFault, aSegment);
  return LiveOffset(aBlock, aState, aSegment, aFault);
}

uint32_t TzdNonfragmentingBlockHeap::CheckedSegment(const uint8_t* aBlock, const TState& aState, uint32_t aSegment,
                                                    bool aForFree) const {
  TzdHeapFault fault;
  const uint32_t offset = CheckedSegment(aBlock, aState, aSegment, aForFree, fault);
  if (offset == 0) fault.Raise();
  return offset;
}

void TzdNonfragmentingBlockHeap::Notify(uint8_t* aBlock) {
  if (!nbhOnChanged) return;
  // Reads the block again, so the figures reported are those actually stored, and a block left
  // inconsistent raises here. Must therefore be called only after the last word of a change is
  // written.
  const TState s = Load(aBlock);
  nbhOnChanged(aBlock, static_cast<uint16_t>(s.Live), static_cast<uint16_t>(Reclaimable(s.R)),
               static_cast<uint16_t>(s.F != 0 ? s.K : 0));
}

void TzdNonfragmentingBlockHeap::InitBlock(void* aBlock) {
  uint8_t* p = static_cast<uint8_t*>(aBlock);
  const uint32_t b = nbhBlockSize;
  const uint32_t h = nbhHeaderSize;
  // The owner's header in front is left untouched. The change callback is not called.
  std::memset(p + nbhOwnerHeaderSize, GetRelocateOnAllocate() ? kPoison : 0, b - nbhOwnerHeaderSize);
  SetWord(p, h - 4, 0);
  SetWord(p, h - 2, 0);
  SetWord(p, b - 2, 0);
  SetWord(p, b - 4, 0);
  SetWord(p, b - 6, 0);
  // With no entries the chunk slot is the word at b - 8; it names a chunk that starts at the
  // header's end and covers the whole area.
  SetWord(p, b - 8, h);
  SetWord(p, h, b - h - 12);
}

// ---------------------------------------------------------------------------
// Compaction

bool TzdNonfragmentingBlockHeap::Rebuild(uint8_t* aBlock, uint32_t aResizeSegment, uint16_t aNewSize,
                                         bool aRelocate) {
  const uint32_t b = nbhBlockSize;
  const uint32_t h = nbhHeaderSize;
  const TState s = Load(aBlock);

  // The live segments in directory order; trailing entries that are not
  // live are dropped.
  std::vector<TLive> live;
  uint32_t lastLive = 0;
  for (uint32_t i = 1; i <= s.N; ++i) {
    const uint32_t entry = Word(aBlock, b - 6 - 2 * i);
    // All checks of the old block happen while it is still unchanged, so an error raised here
    // leaves it as it was.
    if ((entry & 3) == 3) Corrupt(u"directory entry %d is invalid (%d)", {i, entry});
    if ((entry & 3) != 0) continue;
    TLive segment;
    segment.Index = i;
    segment.Offset = LiveOffset(aBlock, s, i);
    segment.Length = Word(aBlock, segment.Offset);
    segment.NewLength = i == aResizeSegment ? aNewSize : segment.Length;
    live.push_back(segment);
    lastLive = i;
  }
  if (live.size() != s.Live)
    Corrupt(u"a live segment count of %d where the directory holds %d", {s.Live, static_cast<uint32_t>(live.size())});
  // Without live segments the whole directory can go, so numbering starts again at 1.
  if (live.empty()) {
    InitBlock(aBlock);
    return true;
  }

  // Relocation moves every segment: placed by offset with the lowest last,
  // every other one lands below where it was; the lowest moves up unless it
  // would land where it is, in which case everything starts 4 bytes higher.
  uint32_t gap = 0;
  if (aRelocate) {
    std::sort(live.begin(), live.end(), [](const TLive& x, const TLive& y) { return x.Offset < y.Offset; });
    // Moving the lowest segment to the end frees its place, so each of the others slides down by
    // at least 4 bytes.
    std::rotate(live.begin(), live.begin() + 1, live.end());
    uint32_t lowest = h;
    for (size_t i = 0; i + 1 < live.size(); ++i) lowest += Occupied(live[i].NewLength);
    // A single segment already at the header's end is the simplest case: it would land where it
    // is, so it goes 4 bytes higher.
    if (lowest == live.back().Offset) gap = 4;
  }

  // Everything must fit below the new directory before a byte is written.
  const uint32_t n = lastLive;
  const uint32_t d = b - 8 - 2 * n;
  uint32_t pos = h + gap;
  for (TLive& segment : live) {
    // Only the length word and data must fit; the padding of the last segment may run into the
    // directory. The block is still untouched when this returns false.
    if (pos + 2 + segment.NewLength > d) return false;
    segment.NewOffset = pos;
    pos += Occupied(segment.NewLength);
  }
  // Written as a sum because pos can end up 2 above d, where a subtraction would wrap. With 8
  // bytes left the chunk gets a capacity of 4; with 6 or fewer left there is no chunk.
  const bool chunk = pos + 6 < d;
  const uint32_t capacity = chunk ? d - pos - 4 : 0;
  // A plain compaction never lowers the free space (a chunk of 2 bytes or
  // less may vanish); if it would, the recoverable space was not there.
  const uint32_t freeBefore = (s.F != 0 ? s.K : 0) + Reclaimable(s.R);
  if (aResizeSegment == 0 && !aRelocate && capacity < freeBefore && (chunk || freeBefore > 2))
    Corrupt(u"the recoverable space %d is more than a compaction reclaims", {s.R});

  // Built in a separate buffer, because the new places can overlap segments that have not been
  // copied yet.
  uint8_t* t = Scratch();
  std::memset(t, GetRelocateOnAllocate() ? kPoison : 0, b);
  std::memcpy(t, aBlock, h);
  SetWord(t, b - 2, n);
  // The gap left by relocation is the only space still recoverable; a plain compaction leaves 0.
  SetWord(t, b - 6, gap);
  // Every entry starts out as free. Live ones are overwritten with offsets that are multiples of
  // 4, so the value 2 still marks exactly the unused ones below.
  for (uint32_t i = 1; i <= n; ++i) SetWord(t, b - 6 - 2 * i, 2);
  for (const TLive& segment : live) {
    SetWord(t, b - 6 - 2 * segment.Index, segment.NewOffset);
    SetWord(t, segment.NewOffset, segment.NewLength);
    // A shrinking segment loses its tail; a growing one gets the fill bytes behind its old data.
    std::memcpy(t + segment.NewOffset + 2, aBlock + segment.Offset + 2,
                std::min(segment.Length, segment.NewLength));
  }
  if (chunk) {
    SetWord(t, pos, capacity);
    SetWord(t, d, pos);
  } else {
    SetWord(t, d, 0);
  }
  // Chain the free entries so that the lowest number is handed out first.
  uint32_t head = 0;
  for (uint32_t i = n; i >= 1; --i) {
    if (Word(t, b - 6 - 2 * i) != 2) continue;
    // The upper 14 bits hold the next free entry, 0 ending the chain. With entries 1, 3 and 5 live
    // out of 5, entry 4 becomes 2, entry 2 becomes 4 * 4 + 2 = 18, and the head is 2.
    SetWord(t, b - 6 - 2 * i, head * 4 + 2);
    head = i;
  }
  SetWord(t, b - 4, head);
  // The header is not copied back: the number of live segments is the same before and after.
  std::memcpy(aBlock + h, t + h, b - h);
  return true;
}

bool TzdNonfragmentingBlockHeap::CompactBlock(void* aBlock, uint32_t aResizeSegment, uint16_t aNewSize) {
  uint8_t* p = static_cast<uint8_t*>(aBlock);
  // An invalid or deleted number raises here; Rebuild itself would ignore it and compact without
  // resizing.
  if (aResizeSegment != 0) CheckedSegment(p, Load(p), aResizeSegment, false);
  return Rebuild(p, aResizeSegment, aNewSize, false);
}

// ---------------------------------------------------------------------------
// Allocation

uint8_t* TzdNonfragmentingBlockHeap::AllocSegment(void* aBlock, uint16_t aSize, uint32_t& aSegment) {
  uint8_t* p = static_cast<uint8_t*>(aBlock);
  const uint32_t b = nbhBlockSize;
  const uint32_t n = aSize;
  aSegment = 0;
  bool compacted = false;
  // Moves all segments on each allocation while the switch is on, so pointers obtained earlier no
  // longer point at their data. When the moved layout does not fit, the block stays as it is and
  // allocation goes on normally.
  if (GetRelocateOnAllocate()) compacted = Rebuild(p, 0, 0, true);
  auto none = [&]() -> uint8_t* {
    // A rebuild has changed the free space even though nothing was allocated, so the change still
    // has to be reported.
    if (compacted) Notify(p);
    return nullptr;
  };

  TState s = Load(p);
  const uint32_t c = Occupied(n);
  if (s.F == 0) {
    // Without a chunk the recoverable bytes must cover the length word and padding too, so the
    // test uses c: 20 bytes of data need 24.
    if (s.R < c || !Rebuild(p, 0, 0, false)) return none();
    compacted = true;
    s = Load(p);
    // A compaction of a block with next to nothing to reclaim may leave no
    // chunk at all.
    if (s.F == 0) return none();
  }
  if (s.K < n) {
    // When a chunk exists its overhead is already paid, so the plain size is compared. After a
    // compaction above, the recoverable space is 0 and a chunk that is too small ends here with
    // nil.
    if (s.K + s.R < n || !Rebuild(p, 0, 0, false)) return none();
    compacted = true;
    s = Load(p);
    if (s.F == 0 || s.K < n) Corrupt(u"the recoverable space was more than a compaction reclaimed", {});
  }

  const uint32_t at = s.F;
  const uint32_t e = s.K;
  // What is left stays a chunk only if it has some capacity; otherwise the last bytes belong to no
  // chunk and are not counted as recoverable.
  const bool remainder = c < e;
  const uint32_t rest = at + c;
  const uint32_t restCapacity = remainder ? e - c : 0;
  uint32_t number;
  if (s.Head != 0) {
    const uint32_t entry = Word(p, b - 6 - 2 * s.Head);
    // The entry and its link are checked before the first write of the allocation, so a broken
    // chain does not leave a half-made segment.
    if ((entry & 3) != 2) Corrupt(u"the free-entry chain names entry %d, which is not free", {s.Head});
    const uint32_t next = entry >> 2;
    if (next > s.N) Corrupt(u"free entry %d links to entry %d past the directory", {s.Head, next});
    if (s.Live >= s.N) Corrupt(u"a live segment count of %d for %d directory entries", {s.Live, s.N});
    number = s.Head;
    SetWord(p, at, n);
    // Takes the lowest free number off the chain. The directory keeps its size, so the chunk loses
    // only c: from 100, a 20-byte segment leaves 76.
    SetWord(p, b - 4, next);
    SetWord(p, b - 6 - 2 * number, at);
    if (remainder) SetWord(p, rest, restCapacity);
    SetWord(p, s.D, remainder ? rest : 0);
  } else {
    if (s.N + 1 > nbhMaxEntries) Corrupt(u"a directory of %d entries does not fit the block", {s.N + 1});
    number = s.N + 1;
    SetWord(p, at, n);
    SetWord(p, b - 2, number);
    // The old chunk slot is entry N + 1 and already holds the offset; the
    // word below it becomes the chunk slot.
    const uint32_t slot = s.D - 2;
    // The directory grows by 2 bytes, which come off the chunk: from a capacity of 100, a 20-byte
    // segment leaves 100 - 24 - 2 = 74. With 2 or less left, no chunk remains.
    if (restCapacity > 2) {
      SetWord(p, rest, restCapacity - 2);
      SetWord(p, slot, rest);
    } else {
      if (remainder) SetWord(p, rest, 0);
      SetWord(p, slot, 0);
    }
  }
  SetWord(p, nbhHeaderSize - 4, s.Live + 1);
  aSegment = number;
  Notify(p);
  // Points at the data behind the length word. The pointer holds only until the next operation
  // that may rebuild the block; the number in aSegment stays valid.
  return p + at + 2;
}

// Resizes in place if possible, then into the following chunk, then by a move to the chunk or a
// rebuild. The number stays, but the address can change, so callers must use the returned pointer.
// On nil the segment keeps its size and data, though relocation may have moved it. Bytes gained by
// growing have no defined contents.
uint8_t* TzdNonfragmentingBlockHeap::ReAllocSegment(void* aBlock, uint16_t aNewSize, uint32_t aSegment) {
  uint8_t* p = static_cast<uint8_t*>(aBlock);
  const uint32_t b = nbhBlockSize;
  const uint32_t n = aNewSize;
  TState s = Load(p);
  uint32_t at = CheckedSegment(p, s, aSegment, false);
  const uint32_t f = Word(p, at);
  bool compacted = false;
  if (n > f && GetRelocateOnAllocate() && Rebuild(p, 0, 0, true)) {
    compacted = true;
    s = Load(p);
    // The earlier offset is outdated after the relocation and has to be read again from the
    // directory.
    at = LiveOffset(p, s, aSegment);
  }
  const uint32_t g = Occupied(f);
  // The last segment may lack part of its padding where the directory begins, so its real span can
  // be less than its rounded size.
  const uint32_t span = std::min(g, s.D - at);
  const uint32_t l = Occupied(n);

  if (n < f) {
    const uint32_t whole = span & ~3u;
    if (l < whole) {
      // Going from 30 to 10 bytes reduces the space from 32 to 12 and adds 20 to the recoverable
      // space. The chunk does not grow, even when it follows directly.
      const uint32_t r = s.R + whole - l;
      if (r > s.D - nbhHeaderSize) Corrupt(u"the recoverable space %d exceeds the segment area", {r});
      SetWord(p, b - 6, r);
    }
    SetWord(p, at, n);
  } else if (n > f) {
    const bool cut = g > s.D - at;
    // The new length fits into the existing padding, or up to the directory for a segment that
    // reaches it: 9 bytes can become 10 without moving anything.
    if (l == span || (cut && at + 2 + n <= s.D)) {
      SetWord(p, at, n);
    } else {
      const uint32_t k = s.F != 0 ? s.K : 0;
      // A quick estimate that rules out hopeless requests; a rebuild further down can still find
      // that the new size does not fit.
      const bool room = s.F != 0 ? s.R + k + span + 2 >= l : span + s.R >= l;
      if (!room) {
        if (compacted) Notify(p);
        return nullptr;
      }
      if (s.F != 0 && s.F == at + span && span + 2 + k >= l) {
        // The chunk follows the segment: grow into it.
        SetWord(p, at, n);
        if (l - span < k) {
          const uint32_t chunk = s.F + (l - span);
          // The chunk's start moves up and its capacity drops by the same amount. Growing from 10
          // to 30 bytes (12 to 32 with padding) takes 20, so a capacity of 100 becomes 80.
          SetWord(p, chunk, k + span - l);
          SetWord(p, s.D, chunk);
        } else {
          SetWord(p, s.D, 0);
        }
      } else if (s.F == 0 || k < l) {
        // The chunk alone is too small, so all segments are packed again with this one already at
        // its new size.
        if (!Rebuild(p, aSegment, aNewSize, false)) {
          if (compacted) Notify(p);
          return nullptr;
        }
        s = Load(p);
        at = LiveOffset(p, s, aSegment);
      } else {
        // Move the segment to the chunk; its old place is recoverable.
        const uint32_t r = s.R + span;
        if (r > s.D - nbhHeaderSize) Corrupt(u"the recoverable space %d exceeds the segment area", {r});
        const uint32_t to = s.F;
        // Only the old data is copied. The old length word stays behind in the abandoned place,
        // which no directory entry names any more.
        std::memmove(p + to + 2, p + at + 2, f);
        SetWord(p, to, n);
        SetWord(p, b - 6 - 2 * aSegment, to);
        // The rest of the chunk follows the moved segment. With a capacity of 100 and 32 bytes
        // taken, 68 remain; even a rest of 0 is a valid chunk.
        SetWord(p, to + l, k - l);
        SetWord(p, s.D, to + l);
        SetWord(p, b - 6, r);
        at = to;
      }
    }
  }
  Notify(p);
  return p + at + 2;
}

void TzdNonfragmentingBlockHeap::FreeSegment(void* aBlock, uint32_t aSegment) {
  uint8_t* p = static_cast<uint8_t*>(aBlock);
  const uint32_t b = nbhBlockSize;
  const TState s = Load(p);
  const uint32_t at = CheckedSegment(p, s, aSegment, true);
  const uint32_t occupied = Occupied(Word(p, at));
  // A segment cut by the directory gives back less than its rounded size.
  const uint32_t r = s.R + (at + occupied > s.D ? occupied - 4 : occupied);
  if (r > s.D - nbhHeaderSize) Corrupt(u"the recoverable space %d exceeds the segment area", {r});
  if (s.Live == 0) Corrupt(u"a live segment count of 0 with segment %d live", {aSegment});
  SetWord(p, b - 6, r);
  // The offset's low bits are 0, so adding 1 marks the entry as deleted. It is not put on the free
  // chain, so the number cannot be handed out again before a rebuild.
  SetWord(p, b - 6 - 2 * aSegment, at | 1);
  SetWord(p, nbhHeaderSize - 4, s.Live - 1);
  Notify(p);
}

// ---------------------------------------------------------------------------
// Reading

const uint8_t* TzdNonfragmentingBlockHeap::FindSegment(const void* aBlock, uint32_t aSegment, uint16_t& aSize,
                                                       TzdHeapFault& aFault) const {
  const uint8_t* p = static_cast<const uint8_t*>(aBlock);
  aFault.Clear();
  aSize = 0;
  TState s;
  if (!Load(p, s, aFault)) return nullptr;
  const uint32_t at = CheckedSegment(p, s, aSegment, false, aFault);
  if (at == 0) return nullptr;
  aSize = static_cast<uint16_t>(Word(p, at));
  return p + at + 2;
}

uint8_t* TzdNonfragmentingBlockHeap::FindSegment(void* aBlock, uint32_t aSegment, uint16_t& aSize,
                                                 TzdHeapFault& aFault) const {
  return const_cast<uint8_t*>(FindSegment(static_cast<const void*>(aBlock), aSegment, aSize, aFault));
}

const uint8_t* TzdNonfragmentingBlockHeap::GetSegment(const void* aBlock, uint32_t aSegment, uint16_t& aSize) const {
  TzdHeapFault fault;
  const uint8_t* p = FindSegment(aBlock, aSegment, aSize, fault);
  if (p == nullptr) fault.Raise();
  return p;
}

uint8_t* TzdNonfragmentingBlockHeap::GetSegment(void* aBlock, uint32_t aSegment, uint16_t& aSize) const {
  return const_cast<uint8_t*>(GetSegment(static_cast<const void*>(aBlock), aSegment, aSize));
}

const uint8_t* TzdNonfragmentingBlockHeap::Step(const uint8_t* aBlock, uint32_t& aSegment, uint16_t& aSize,
                                                bool aForward) const {
  const TState s = Load(aBlock);
  uint64_t i = aSegment;
  // Any number past the directory counts as one past the end, so a backward walk can start from a
  // very large number.
  if (!aForward && i > s.N) i = s.N + 1;
  for (;;) {
    if (aForward) {
      if (i >= s.N) break;
      ++i;
    } else {
      if (i <= 1) break;
      --i;
    }
    const uint32_t number = static_cast<uint32_t>(i);
    const uint32_t entry = Word(aBlock, nbhBlockSize - 6 - 2 * number);
    if ((entry & 3) == 3) Corrupt(u"directory entry %d is invalid (%d)", {number, entry});
    // Deleted and free entries are skipped, so the starting number itself need not be live. A walk
    // therefore survives freeing the segment it stands on.
    if ((entry & 3) != 0) continue;
    const uint32_t at = LiveOffset(aBlock, s, number);
    aSegment = number;
    aSize = static_cast<uint16_t>(Word(aBlock, at));
    return aBlock + at + 2;
  }
  // The end values let a walk turn round: after the last segment GetPrevSegment starts again at
  // the last entry, and after the first GetNextSegment starts at entry 1.
  aSegment = aForward ? s.N + 1 : 0;
  aSize = 0;
  return nullptr;
}

const uint8_t* TzdNonfragmentingBlockHeap::GetNextSegment(const void* aBlock, uint32_t& aSegment,
                                                          uint16_t& aSize) const {
  return Step(static_cast<const uint8_t*>(aBlock), aSegment, aSize, true);
}

uint8_t* TzdNonfragmentingBlockHeap::GetNextSegment(void* aBlock, uint32_t& aSegment, uint16_t& aSize) const {
  return const_cast<uint8_t*>(Step(static_cast<const uint8_t*>(aBlock), aSegment, aSize, true));
}

const uint8_t* TzdNonfragmentingBlockHeap::GetPrevSegment(const void* aBlock, uint32_t& aSegment,
                                                          uint16_t& aSize) const {
  return Step(static_cast<const uint8_t*>(aBlock), aSegment, aSize, false);
}

uint8_t* TzdNonfragmentingBlockHeap::GetPrevSegment(void* aBlock, uint32_t& aSegment, uint16_t& aSize) const {
  return const_cast<uint8_t*>(Step(static_cast<const uint8_t*>(aBlock), aSegment, aSize, false));
}

uint16_t TzdNonfragmentingBlockHeap::GetFreespace(const void* aBlock) const {
  const TState s = Load(static_cast<const uint8_t*>(aBlock));
  // The sum of the two space figures that Notify reports separately. Rebuild raises if a plain
  // compaction would leave less than this, apart from a rest of 2 bytes or less.
  return static_cast<uint16_t>((s.F != 0 ? s.K : 0) + Reclaimable(s.R));
}

// ---------------------------------------------------------------------------
// The structure checker

void TzdNonfragmentingBlockHeap::CheckStructure(const void* aBlock) const {
  const uint8_t* p = static_cast<const uint8_t*>(aBlock);
  const uint32_t b = nbhBlockSize;
  const TState s = Load(p);

  struct TRegion {
    uint32_t Offset;
    uint32_t End;
    uint32_t Occupied;
  };
  std::vector<TRegion> regions;
  std::vector<bool> free(s.N + 1, false);
  uint32_t freeCount = 0;
  for (uint32_t i = 1; i <= s.N; ++i) {
    const uint32_t entry = Word(p, b - 6 - 2 * i);
    switch (entry & 3) {
      case 0: {
        const uint32_t at = LiveOffset(p, s, i);
        const uint32_t length = Word(p, at);
        regions.push_back({at, at + 2 + length, Occupied(length)});
        break;
      }
      case 2:
        free[i] = true;
        ++freeCount;
        break;
      case 3:
        Corrupt(u"directory entry %d is invalid (%d)", {i, entry});
      default:
        break;
    }
  }
  if (regions.size() != s.Live)
    Corrupt(u"a live segment count of %d where the directory holds %d",
            {s.Live, static_cast<uint32_t>(regions.size())});

  // Sorted by offset, each segment needs comparing only with the next one to find an overlap.
  std::sort(regions.begin(), regions.end(), [](const TRegion& x, const TRegion& y) { return x.Offset < y.Offset; });
  const uint32_t top = s.Top();
  uint32_t used = 0;
  for (size_t i = 0; i < regions.size(); ++i) {
    if (i + 1 < regions.size() && regions[i].End > regions[i + 1].Offset)
      Corrupt(u"the segments at %d and %d overlap", {regions[i].Offset, regions[i + 1].Offset});
    // Padding counts as used, cut off where the area ends. Offsets are multiples of 4, so the
    // padding cannot reach into the next segment once the overlap check has passed.
    used += std::min(regions[i].Occupied, top - regions[i].Offset);
  }
  const uint32_t reclaimable = top - nbhHeaderSize - used;
  // Less than the full gap is allowed, because small leftovers of a vanished chunk are not counted
  // as recoverable.
  if (s.R > reclaimable)
    Corrupt(u"the recoverable space %d is more than the %d bytes between the segments", {s.R, reclaimable});

  uint32_t chained = 0;
  uint32_t previous = 0;
  for (uint32_t i = s.Head; i != 0;) {
    // The chain must rise strictly, as Rebuild makes it and taking from its head keeps it. This
    // also ends the walk when the links form a loop.
    if (i <= previous || !free[i]) Corrupt(u"the free-entry chain reaches entry %d out of order", {i});
    ++chained;
    previous = i;
    i = Word(p, b - 6 - 2 * i) >> 2;
    if (i > s.N) Corrupt(u"free entry %d links to entry %d past the directory", {previous, i});
  }
  // A free entry that is not on the chain could not be handed out before the next rebuild.
  if (chained != freeCount) Corrupt(u"%d free entries of which %d on the chain", {freeCount, chained});
}

// ---------------------------------------------------------------------------
// TzdNonfragmentingBlockHeapEngine

TzdNonfragmentingBlockHeapEngine::TzdNonfragmentingBlockHeapEngine(const TzdBaseBlockHeapDescriptor* aDescriptor,
                                                                   int32_t aTableVersion, uint16_t aHeaderSize,
                                                                   uint32_t aBlockSize)
    : TzdBaseBlockHeapEngine(aDescriptor, aTableVersion, aHeaderSize, aBlockSize), bheHeap(aBlockSize, aHeaderSize) {
  // Taken from the heap, not from aHeaderSize, because the heap adds its own words and rounds up.
  bheHeaderSize = bheHeap.GetHeaderSize();
  bbheMaxSegmentSize = bheHeap.GetMaxSegmentSize();
  // The callback holds this engine's address and lives in its member heap, so the engine must not
  // be copied or moved while that heap is in use.
  bheHeap.SetOnChanged([this](void* aBlock, uint16_t aSegmentCount, uint16_t aReclaimable, uint16_t aChunkCapacity) {
    DoChanged(aBlock, aSegmentCount, aReclaimable, aChunkCapacity);
  });
}

void TzdNonfragmentingBlockHeapEngine::InitBlock(void* aBlock) { bheHeap.InitBlock(aBlock); }

uint8_t* TzdNonfragmentingBlockHeapEngine::AllocSegment(void* aBlock, uint16_t aSegmentSize, uint32_t& aSegment) {
  return bheHeap.AllocSegment(aBlock, aSegmentSize, aSegment);
}

uint8_t* TzdNonfragmentingBlockHeapEngine::ReAllocSegment(void* aBlock, uint16_t aNewSegmentSize, uint32_t aSegment) {
  return bheHeap.ReAllocSegment(aBlock, aNewSegmentSize, aSegment);
}

void TzdNonfragmentingBlockHeapEngine::FreeSegment(void* aBlock, uint32_t aSegment) {
  bheHeap.FreeSegment(aBlock, aSegment);
}

uint8_t* TzdNonfragmentingBlockHeapEngine::GetSegment(void* aBlock, uint32_t aSegment, uint16_t& aSegmentSize) {
  return bheHeap.GetSegment(aBlock, aSegment, aSegmentSize);
}

uint8_t* TzdNonfragmentingBlockHeapEngine::FindSegment(void* aBlock, uint32_t aSegment, uint16_t& aSegmentSize,
                                                       TzdHeapFault& aFault) {
  return bheHeap.FindSegment(aBlock, aSegment, aSegmentSize, aFault);
}

uint8_t* TzdNonfragmentingBlockHeapEngine::GetNextSegment(void* aBlock, uint32_t& aSegment, uint16_t& aSegmentSize) {
  return bheHeap.GetNextSegment(aBlock, aSegment, aSegmentSize);
}

uint8_t* TzdNonfragmentingBlockHeapEngine::GetPrevSegment(void* aBlock, uint32_t& aSegment, uint16_t& aSegmentSize) {
  return bheHeap.GetPrevSegment(aBlock, aSegment, aSegmentSize);
}

uint16_t TzdNonfragmentingBlockHeapEngine::GetFreespace(void* aBlock) { return bheHeap.GetFreespace(aBlock); }

bool TzdNonfragmentingBlockHeapEngine::CompactBlock(void* aBlock, uint32_t aResizeSegment, uint16_t aNewSegmentSize) {
  return bheHeap.CompactBlock(aBlock, aResizeSegment, aNewSegmentSize);
}

// ---------------------------------------------------------------------------
// Unit

namespace {
constexpr const TzdUnit* kUsesBlockHeapEngineNonfragmenting[] = {&zdsrBlockHeapEngineBaseUnit};
}  // namespace

void zdseBlockHeapEngineNonfragmentingStartup() {
  // Registered under the default engine name; the shut-down function takes the same class out
  // again.
  TzdNonfragmentingBlockHeapEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName);
}

void zdseBlockHeapEngineNonfragmentingShutdown() { TzdNonfragmentingBlockHeapEngine::ClassInfo().UnregisterEngineClass(); }

constinit const TzdUnit zdseBlockHeapEngineNonfragmentingUnit{
    u"zdseBlockHeapEngineNonfragmenting", &zdseBlockHeapEngineNonfragmentingStartup,
    &zdseBlockHeapEngineNonfragmentingShutdown, kUsesBlockHeapEngineNonfragmenting};
