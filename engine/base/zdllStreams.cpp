/*
 * Implements the engine's streams, the 80-bit float conversions and Base64. The memory streams
 * share one pointer, size and position; the growing one reserves address space, commits pages as
 * its size needs them and extends or moves the reservation when it runs out. Its growth goes
 * through SetCapacity, which calls Realloc and stores the possibly moved pointer. Freed small
 * reservations wait in a per-thread cache for the next stream. Copies longer than a 32-bit count
 * are cut into pieces by one shared loop, and file access goes through a small wrapper that turns
 * errors into stream exceptions.
 */
#include "engine/base/zdllStreams.h"

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/base/zdllException.h"
#include "engine/base/zdllFormat.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllUtils.h"
#include "platform/os/zdosFile.h"
#include "platform/os/zdosVirtualMemory.h"

namespace {

constexpr int64_t kAllocationGranularity = 65536;
constexpr int64_t kPageSize = 4096;
constexpr int64_t kSmallInitialReserve = 524288;
constexpr int64_t kMaxReservation = 1073741822;

// Streams come and go by the thousand (a statement writes its reply and its
// table descriptions to fresh streams), and giving a reservation back to the
// system costs an unmap with a flush of every CPU's address cache. A few
// small reservations of the system's memory layer are therefore kept per
// thread for the next stream, their committed pages with them.
constexpr int64_t kCachedReserveMax = kSmallInitialReserve;
// With four entries, a thread keeps at most 1 MB committed (4 x 262144) in at most 2 MB of address
// space.
constexpr int64_t kCachedCommitMax = 262144;
constexpr int kCachedReserves = 4;

struct TReserveCache {
  struct TEntry {
    uint8_t* Base = nullptr;
    int64_t Reserved = 0;
    int64_t Committed = 0;
  };
  TEntry Entries[kCachedReserves];
  int Count = 0;
  bool Closed = false;  // the thread is ending: streams freed later release

  ~TReserveCache() {
    for (int i = 0; i < Count; ++i)
      zdosSystemVirtualMemory().Release(Entries[i].Base, static_cast<size_t>(Entries[i].Reserved));
    Count = 0;
    Closed = true;
  }
  // On true the cache owns the reservation; on false it stays the caller's to release. aCommitted
  // must cover each byte that may have been written, because the next stream zeroes only that far.
  bool Put(uint8_t* aBase, int64_t aReserved, int64_t aCommitted) {
    if (Closed || Count == kCachedReserves || aReserved > kCachedReserveMax || aCommitted > kCachedCommitMax) return false;
    Entries[Count++] = {aBase, aReserved, aCommitted};
    return true;
  }
  // A kept reservation of exactly aReserved bytes, its committed bytes in
  // aCommitted; nil when none.
  uint8_t* Take(int64_t aReserved, int64_t& aCommitted) {
    // The search runs from the newest entry, and the last entry fills the hole left by the one
    // taken. The size must match exactly, since the caller records its own figure as the reserved
    // size and releases by it later.
    for (int i = Count - 1; i >= 0; --i) {
      if (Entries[i].Reserved != aReserved) continue;
      uint8_t* base = Entries[i].Base;
      aCommitted = Entries[i].Committed;
      Entries[i] = Entries[--Count];
      return base;
    }
    return nullptr;
  }
};

thread_local TReserveCache tReserveCache;
constexpr char16_t kUnit[] = u"zdllStreams";

// For values of 0 or more: 5000 with a unit of 4096 gives 8192, and 8192 stays 8192.
int64_t RoundUp(int64_t aValue, int64_t aUnit) { return (aValue + aUnit - 1) / aUnit * aUnit; }

// Calls aStep(offset, count) over [0, aTotal) in pieces of at most aChunk
// bytes: the one loop behind every copy that the 32-bit counts of Read and
// Write cannot do in one go.
template <class F>
void zdForEachChunk(int64_t aTotal, int64_t aChunk, F&& aStep) {
  // A total of 100000 in pieces of 61440 gives the steps (0, 61440) and (61440, 38560). A total of
  // zero or less makes no step.
  for (int64_t done = 0; done < aTotal;) {
    const int32_t n = static_cast<int32_t>(std::min(aTotal - done, aChunk));
    aStep(done, n);
    done += n;
  }
}

std::u16string SystemMessage(int aError) {
  char buf[256];
  // This form of strerror_r returns the text, which need not have been written to buf, so the
  // returned pointer is the one to use.
  const char* msg = strerror_r(aError, buf, sizeof buf);
  return zdUtf8ToUtf16(msg ? msg : "");
}

// The memory streams' file input and output: the only place where they
// touch files, through the engine's file interface (so that tests can make
// them fail). LoadFileBytes reads a whole file, asking aPlace for the memory
// of its size; SaveFileBytes creates or overwrites a file with the bytes
// given.
class TFile {
 public:
  TFile(const std::u16string& aFileName, bool aCreate) {
    TzdosOpenOptions options;
    options.Access = aCreate ? TzdosFileAccess::Write : TzdosFileAccess::Read;
    options.Creation = aCreate ? TzdosFileCreation::CreateAlways : TzdosFileCreation::OpenExisting;
    if (const int error = zdosFileSystem().Open(zdUtf16ToUtf8(aFileName), options, fFile); error != 0) {
      throw EzdFileStreamError(zdFormat(aCreate ? u"Impossible de cr\u00E9er le fichier \"%s\". %s"
                                                : u"Impossible d'ouvrir le fichier \"%s\". %s",
                                        {aFileName, SystemMessage(error)}));
    }
  }
  TzdosFile& Get() const { return *fFile; }
  // Closes; a failure (data not written out) raises the write error.
  void Close() {
    // Closing explicitly is what lets a late write failure be reported; a file merely dropped with
    // the object would lose it.
    if (fFile->Close() != 0) throw EzdWriteError(kzdWriteErrorText);
  }

 private:
  std::unique_ptr<TzdosFile> fFile;
};

template <class TPlace>
void LoadFileBytes(const std::u16string& aFileName, TPlace&& aPlace) {
  TFile file(aFileName, false);
  uint64_t size = 0;
  if (file.Get().GetSize(size) != 0 || size > static_cast<uint64_t>(INT64_MAX)) throw EzdReadError(kzdReadErrorText);
  // Called once, after the size is known and before the first read. For an empty file the result
  // may be nil, as no piece is then read.
  uint8_t* target = aPlace(static_cast<int64_t>(size));
  zdForEachChunk(static_cast<int64_t>(size), int64_t(1) << 30, [&](int64_t aAt, int32_t aCount) {
    // A read that succeeds but comes up short, for instance because the file shrank meanwhile,
    // counts as a read error.
    size_t done = 0;
    if (file.Get().ReadAt(target + aAt, static_cast<size_t>(aCount), static_cast<uint64_t>(aAt), done) != 0 ||
        done != static_cast<size_t>(aCount))
      throw EzdReadError(kzdReadErrorText);
  });
}

void SaveFileBytes(const std::u16string& aFileName, const uint8_t* aData, int64_t aSize) {
  TFile file(aFileName, true);
  zdForEachChunk(aSize, int64_t(1) << 30, [&](int64_t aAt, int32_t aCount) {
    size_t done = 0;
    if (file.Get().WriteAt(aData + aAt, static_cast<size_t>(aCount), static_cast<uint64_t>(aAt), done) != 0 ||
        done != static_cast<size_t>(aCount))
      throw EzdWriteError(kzdWriteErrorText);
  });
  // Reached only when every piece was written; after an exception the file is let go by its owner
  // pointer instead.
  file.Close();
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdStream

int64_t TzdStream::GetSize() {
  // Finds the size by seeking to the end and back, so it relies on Seek returning the new
  // position. The position is disturbed in between, which matters to other users of the same
  // stream.
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

// A stream that does not override this ignores a resize silently instead of raising.
void TzdStream::SetSize(int64_t) {}

void TzdStream::ReadBuffer(void* aBuffer, int32_t aCount) {
  // All or nothing: a short read raises, though part of the buffer may be filled by then. With a
  // count of 0 Read is not called, so the buffer may be nil.
  if (aCount != 0 && Read(aBuffer, aCount) != aCount) throw EzdReadError(kzdReadErrorText);
}

void TzdStream::WriteBuffer(const void* aBuffer, int32_t aCount) {
  if (aCount != 0 && Write(aBuffer, aCount) != aCount) throw EzdWriteError(kzdWriteErrorText);
}

int64_t TzdStream::CopyFrom(TzdStream& aSource, int64_t aCount) {
  // A count of 0 means the whole source from its start, whatever its position was; any other count
  // copies from the current position. A negative count copies nothing and is returned as it came.
  if (aCount == 0) {
    aSource.SetPosition(0);
    aCount = aSource.GetSize();
  }
  constexpr int32_t kChunk = 61440;
  // Sized to the smaller of the count and one piece, so a copy of 100 bytes allocates 100, not
  // 61440.
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(aCount, 0), kChunk)));
  zdForEachChunk(aCount, kChunk, [&](int64_t, int32_t aPiece) {
    aSource.ReadBuffer(buffer.data(), aPiece);
    WriteBuffer(buffer.data(), aPiece);
  });
  return aCount;
}

// ---------------------------------------------------------------------------
// TzdCustomMemoryStream

void TzdCustomMemoryStream::SetPointer(void* aMemory, int64_t aSize) {
  // Neither frees the former memory nor moves the position; both are up to the caller.
  cmsMemory = static_cast<uint8_t*>(aMemory);
  cmsSize = aSize;
}

int32_t TzdCustomMemoryStream::Read(void* aBuffer, int32_t aCount) {
  // Seek does not limit the position, so it can be negative or past the end here; both read as
  // nothing.
  if (cmsPosition < 0 || aCount < 0) return 0;
  int64_t available = cmsSize - cmsPosition;
  if (available <= 0) return 0;
  int32_t n = static_cast<int32_t>(std::min<int64_t>(available, aCount));
  std::memcpy(aBuffer, cmsMemory + cmsPosition, static_cast<size_t>(n));
  cmsPosition += n;
  return n;
}

int64_t TzdCustomMemoryStream::Seek(int64_t aOffset, TzdSeekOrigin aOrigin) {
  switch (aOrigin) {
    case soBeginning:
      // No origin clamps the result. A position past the end is legal, and a later write to a
      // growing stream extends the size to reach it.
      cmsPosition = aOffset;
      break;
    case soCurrent:
      cmsPosition += aOffset;
      break;
    case soEnd:
      cmsPosition = cmsSize + aOffset;
      break;
  }
  return cmsPosition;
}

void TzdCustomMemoryStream::SaveToStream(TzdStream& aStream) {
  zdForEachChunk(cmsSize, INT32_MAX,
                 [&](int64_t aAt, int32_t aCount) { aStream.WriteBuffer(cmsMemory + aAt, aCount); });
}

void TzdCustomMemoryStream::SaveToFile(const std::u16string& aFileName) {
  SaveFileBytes(aFileName, cmsMemory, cmsSize);
}

// ---------------------------------------------------------------------------
// TzdMemoryStream

TzdMemoryStream::TzdMemoryStream(int32_t aInitial, TzdosVirtualMemory* aMemory)
    : msMemory(aMemory != nullptr ? aMemory : &zdosSystemVirtualMemory()) {
  // -1 asks for the smallest reservation, 64 KB. Other values below 64 KB get 512 KB, the size the
  // thread's cache can serve again, and larger ones are rounded up: 100000 becomes 131072.
  if (aInitial == -1) {
    msReserveInitial = kAllocationGranularity;
  } else {
    int64_t initial = aInitial < kAllocationGranularity ? kSmallInitialReserve : aInitial;
    msReserveInitial = RoundUp(initial, kAllocationGranularity);
  }
}

TzdMemoryStream::~TzdMemoryStream() { ReleaseAll(); }

size_t TzdMemoryStream::GetReservedRangeCount() const {
  if (cmsMemory == nullptr) return 0;
  // The list stays empty while the reservation is a single range, so memory with an empty list
  // counts as one.
  return msReservedBases.empty() ? 1 : msReservedBases.size();
}

// Gives the memory back but leaves the pointer and the reserved and committed sizes as they are. A
// caller that lives on must reset them, as Realloc does, or the same range would be released
// again.
void TzdMemoryStream::ReleaseAll() {
  // Only a single range of the system's layer can be kept. The larger of the two sizes is handed
  // on: a stream that took over 131072 committed bytes and used 8192 must still report 131072, or
  // the next one would see leftovers where it expects zeros.
  if (msReservedBases.empty() && cmsMemory != nullptr && msMemory == &zdosSystemVirtualMemory() &&
      tReserveCache.Put(cmsMemory, msReserved, std::max(msTouched, msCommited))) {
    // kept for the next stream of this thread
  } else if (!msReservedBases.empty()) {
    for (const TRange& r : msReservedBases) msMemory->Release(r.Base, r.Size);
  } else if (cmsMemory != nullptr) {
    msMemory->Release(cmsMemory, static_cast<size_t>(msReserved));
  }
  msReservedBases.clear();
  msReservedBases.shrink_to_fit();
  msTouched = 0;
}

// Memory that cannot be had is the out-of-memory failure, whatever the
// system call that refused it.
void* TzdMemoryStream::Realloc(int64_t& aNewCapacity) {
  // Memory and reservation exist together or not at all, and nothing is committed without memory.
  // The branches below rely on it to tell a first allocation from growth.
  zdAssert((cmsMemory == nullptr) == (msReserved == 0), kUnit);
  zdAssert(cmsMemory != nullptr || msCommited == 0, kUnit);
  TzdosVirtualMemory& vm = *msMemory;

  // The only path that gives memory back; a smaller capacity above zero leaves everything
  // committed.
  if (aNewCapacity <= 0) {
    ReleaseAll();
    cmsMemory = nullptr;
    msReserved = 0;
    msCommited = 0;
    aNewCapacity = 0;
    return nullptr;
  }
  if (aNewCapacity > kMaxReservation) zdRaiseOutOfMemory();
  int64_t c = RoundUp(aNewCapacity, kPageSize);
  if (c == msCommited) {
    aNewCapacity = c;
    return cmsMemory;
  }

  uint8_t* memory = cmsMemory;
  if (c > msReserved) {
    // Doubles from the current reservation so that repeated growth rarely needs the system: with
    // 524288 reserved, a capacity of 602112 reserves 1048576. From that start the largest
    // reservation is 536870912, because the next doubling passes the limit.
    int64_t newReserved = msReserved != 0 ? msReserved : msReserveInitial;
    while (newReserved < c) newReserved *= 2;
    if (newReserved > kMaxReservation) zdRaiseOutOfMemory();

    if (memory != nullptr) {
      const size_t tailSize = static_cast<size_t>(newReserved - msReserved);
      // Tries for the address space directly behind the reservation first. If it is free the
      // stream grows in place and pointers into it stay valid.
      void* tail = vm.ReserveAt(memory + msReserved, tailSize);
      if (tail != nullptr) {
        // Old and new ranges adjoin, so one call commits the rest of the old one and the start of
        // the new. On failure only the tail is released and the stream is as before.
        if (!vm.Commit(memory + msCommited, static_cast<size_t>(c - msCommited))) {
          vm.Release(tail, tailSize);
          zdRaiseOutOfMemory();
        }
        ZeroKeptUpTo(c);
        // Ranges are released the way they were reserved. The first extension therefore records
        // the original range as well, and from then on the list describes the whole reservation.
        if (msReservedBases.empty()) {
          msReservedBases.reserve(8);
          msReservedBases.push_back({memory, static_cast<size_t>(msReserved)});
        }
        msReservedBases.push_back({tail, tailSize});
      } else {
        // The space behind is taken, so the contents go to a larger reservation elsewhere and the
        // old address becomes invalid.
        memory = MoveTo(newReserved, c);
      }
    } else if (int64_t kept = 0; &vm == &zdosSystemVirtualMemory() &&
                                 (memory = tReserveCache.Take(newReserved, kept)) != nullptr) {
      // A kept reservation reads as a fresh one would: zeros up to the
      // capacity. Its pages beyond that are zeroed when the capacity reaches
      // them (below), not now: an earlier stream may have left many.
      if (c > kept && !vm.Commit(memory + kept, static_cast<size_t>(c - kept))) {
        vm.Release(memory, static_cast<size_t>(newReserved));
        zdRaiseOutOfMemory();
      }
      std::memset(memory, 0, static_cast<size_t>(std::min(c, kept)));
      // Remembers how far an earlier stream's bytes may reach. With 131072 kept and a capacity of
      // 8192, the first 8192 bytes are zeroed now and growth to 16384 zeroes the next 8192.
      msTouched = kept;
    } else {
      memory = static_cast<uint8_t*>(vm.Reserve(static_cast<size_t>(newReserved), zdosPageSize()));
      if (memory == nullptr) zdRaiseOutOfMemory();
      if (!vm.Commit(memory, static_cast<size_t>(c))) {
        vm.Release(memory, static_cast<size_t>(newReserved));
        zdRaiseOutOfMemory();
      }
    }
    msReserved = newReserved;
  } else if (c > msCommited) {
    if (!vm.Commit(memory + msCommited, static_cast<size_t>(c - msCommited))) zdRaiseOutOfMemory();
    ZeroKeptUpTo(c);
  } else {
    c = msCommited;  // nothing is decommitted before Clear
  }
  // Set only after everything that can fail, and after ZeroKeptUpTo, which needs the old value as
  // its starting point.
  msCommited = c;
  aNewCapacity = c;
  return memory;
}

void TzdMemoryStream::ZeroKeptUpTo(int64_t aCapacity) {
  // Clears from the old capacity to the new one, but not beyond what the earlier stream touched;
  // later pages are fresh and already zero. The new capacity must be above msCommited, as it is in
  // both calls.
  if (msTouched > msCommited)
    std::memset(cmsMemory + msCommited, 0, static_cast<size_t>(std::min(aCapacity, msTouched) - msCommited));
}

// Returns the new address but leaves cmsMemory, msReserved and msCommited to Realloc and
// SetCapacity. aCapacity is above the committed size here, because Realloc calls this only when
// the capacity exceeds the whole reservation.
uint8_t* TzdMemoryStream::MoveTo(int64_t aReserved, int64_t aCapacity) {
  TzdosVirtualMemory& vm = *msMemory;
  auto* fresh = static_cast<uint8_t*>(vm.Reserve(static_cast<size_t>(aReserved), zdosPageSize()));
  if (fresh == nullptr) zdRaiseOutOfMemory();
  const size_t committed = static_cast<size_t>(msCommited);
  // The new part first, so that a failure leaves the stream as it was; the
  // committed pages then move over without their bytes being copied where
  // the system can.
  if (!vm.Commit(fresh + committed, static_cast<size_t>(aCapacity) - committed) ||
      (committed > 0 && !vm.Remap(cmsMemory, committed, fresh, committed))) {
    vm.Release(fresh, static_cast<size_t>(aReserved));
    zdRaiseOutOfMemory();
  }
  // The old reservation was one contiguous range; its first pages went with
  // the move.
  if (static_cast<size_t>(msReserved) > committed)
    vm.Release(cmsMemory + committed, static_cast<size_t>(msReserved) - committed);
  // The new reservation is one range without an earlier stream's bytes, so both the range list and
  // the touched mark start over.
  msReservedBases.clear();
  msReservedBases.shrink_to_fit();
  msTouched = 0;
  return fresh;
}

void TzdMemoryStream::SetCapacity(int64_t aNewCapacity) {
  int64_t c = aNewCapacity;
  // Realloc rounds c up and may move the memory, so the pointer is stored anew each time. If it
  // raises, the stream keeps its old pointer and size.
  void* memory = Realloc(c);
  SetPointer(memory, cmsSize);
}

void TzdMemoryStream::SetSize(int64_t aNewSize) {
  if (aNewSize < 0) aNewSize = 0;
  // Shrinking keeps the committed memory, so growing again up to that capacity costs no system
  // call. A position beyond the new end is pulled back to it.
  if (msCommited < aNewSize) SetCapacity(aNewSize);
  cmsSize = aNewSize;
  if (cmsPosition > aNewSize) cmsPosition = aNewSize;
}

void TzdMemoryStream::Clear() {
  SetCapacity(0);
  // SetCapacity carries the old size over, so it has to be zeroed here once the memory is gone.
  cmsSize = 0;
  cmsPosition = 0;
}

int32_t TzdMemoryStream::Write(const void* aBuffer, int32_t aCount) {
  if (cmsPosition < 0 || aCount < 0) return 0;
  const int64_t end = cmsPosition + aCount;
  if (end <= 0) return 0;
  if (end > cmsSize) {
    // Must come before the copy, as it may replace cmsMemory. With size 10 and position 100,
    // writing 4 bytes makes the size 104.
    if (end > msCommited) SetCapacity(end);
    cmsSize = end;
  }
  std::memcpy(cmsMemory + cmsPosition, aBuffer, static_cast<size_t>(aCount));
  cmsPosition = end;
  return aCount;
}

void TzdMemoryStream::LoadFromStream(TzdStream& aStream) {
  aStream.SetPosition(0);
  const int64_t count = aStream.GetSize();
  // Sized first, so that the pieces go straight into the final memory; the lambda reads cmsMemory
  // only after any move. The stream's own position stays, unless it lay beyond the new size.
  SetSize(count);
  zdForEachChunk(count, INT32_MAX, [&](int64_t aAt, int32_t aCount) { aStream.ReadBuffer(cmsMemory + aAt, aCount); });
}

void TzdMemoryStream::LoadFromFile(const std::u16string& aFileName) {
  LoadFileBytes(aFileName, [this](int64_t aSize) {
    // Refuses an oversized file before anything is changed, so the former contents survive.
    if (aSize > kMaxReservation) zdRaiseOutOfMemory();
    SetSize(aSize);
    return cmsMemory;
  });
}

// ---------------------------------------------------------------------------
// TzdStaticMemoryStream

TzdStaticMemoryStream::TzdStaticMemoryStream(void* aMemory, int64_t aSize) {
  // A nil pointer or a size that is not positive gives an empty stream, so no later copy touches
  // the memory.
  SetPointer(aMemory, aMemory != nullptr && aSize > 0 ? aSize : 0);
}

TzdStaticMemoryStream::TzdStaticMemoryStream(const void* aMemory, int64_t aSize)
    : TzdStaticMemoryStream(const_cast<void*>(aMemory), aSize) {
  // The const was cast away only to share the other constructor; this flag makes Write refuse, so
  // the memory is never written through the stream.
  smReadOnly = true;
}

int32_t TzdStaticMemoryStream::Write(const void* aBuffer, int32_t aCount) {
  if (smReadOnly || cmsPosition < 0 || aCount <= 0) return 0;
  // The memory cannot grow, so a write is cut at the end: size 10, position 8 and 5 bytes copy 2,
  // return 2 and leave the position at 10. From a position past the end nothing is copied and the
  // position comes back to the end.
  int64_t n = std::max<int64_t>(0, std::min<int64_t>(aCount, cmsSize - cmsPosition));
  if (n > 0) std::memcpy(cmsMemory + cmsPosition, aBuffer, static_cast<size_t>(n));
  cmsPosition = std::min<int64_t>(cmsSize, cmsPosition + aCount);
  return static_cast<int32_t>(n);
}

// ---------------------------------------------------------------------------
// TzdAnsiStringStream

TzdAnsiStringStream::TzdAnsiStringStream(std::string aString) : assDataString(std::move(aString)) {}

int32_t TzdAnsiStringStream::Read(void* aBuffer, int32_t aCount) {
  if (aCount <= 0) return 0;
  int64_t n = std::min<int64_t>(aCount, GetSize() - assPosition);
  if (n <= 0) return 0;
  std::memcpy(aBuffer, assDataString.data() + assPosition, static_cast<size_t>(n));
  assPosition += n;
  return static_cast<int32_t>(n);
}

int32_t TzdAnsiStringStream::Write(const void* aBuffer, int32_t aCount) {
  if (aCount <= 0) return 0;
  // The casts rely on the position never being negative, which Seek and SetSize ensure. Writing
  // inside the string overwrites: "XY" at position 2 of "abcdef" gives "abXYef".
  const size_t end = static_cast<size_t>(assPosition) + static_cast<size_t>(aCount);
  if (end > assDataString.size()) assDataString.resize(end);
  std::memcpy(assDataString.data() + assPosition, aBuffer, static_cast<size_t>(aCount));
  assPosition = static_cast<int64_t>(end);
  return aCount;
}

int64_t TzdAnsiStringStream::Seek(int64_t aOffset, TzdSeekOrigin aOrigin) {
  switch (aOrigin) {
    case soBeginning:
      assPosition = aOffset;
      break;
    case soCurrent:
      assPosition += aOffset;
      break;
    case soEnd:
      // From the end the offset counts backwards: with 10 bytes, an offset of 3 gives position 7.
      // The memory streams add it instead.
      assPosition = GetSize() - aOffset;
      break;
  }
  // Unlike in the memory streams, the position always stays between 0 and the size, so reads and
  // writes need no check for a negative one.
  assPosition = std::clamp<int64_t>(assPosition, 0, GetSize());
  return assPosition;
}

void TzdAnsiStringStream::SetSize(int64_t aNewSize) {
  assDataString.resize(static_cast<size_t>(std::max<int64_t>(aNewSize, 0)));
  if (assPosition > GetSize()) assPosition = GetSize();
}

std::string TzdAnsiStringStream::ReadString(int32_t aCount) {
  // Returns what is left when fewer bytes remain than asked for, and an empty string for a count
  // of zero or less.
  int64_t n = std::min<int64_t>(aCount, GetSize() - assPosition);
  if (n <= 0) return std::string();
  std::string s = assDataString.substr(static_cast<size_t>(assPosition), static_cast<size_t>(n));
  assPosition += n;
  return s;
}

void TzdAnsiStringStream::WriteString(std::string_view aString) {
  zdForEachChunk(static_cast<int64_t>(aString.size()), INT32_MAX,
                 [&](int64_t aAt, int32_t aCount) { Write(aString.data() + aAt, aCount); });
}

// ---------------------------------------------------------------------------
// TzdExtended

namespace {

constexpr int kExtBias = 16383;
constexpr uint64_t kExtIntegerBit = 0x8000000000000000ULL;

TzdExtended MakeExtended(bool aNegative, uint16_t aExponent, uint64_t aSignificand) {
  TzdExtended x;
  // Bytes are stored low first whatever the machine's order: the significand with its explicit
  // integer bit, then the exponent with the sign on top. 1.0 has exponent 0x3FFF and significand
  // 0x8000000000000000, so bytes 7 to 9 are 80 FF 3F.
  for (int i = 0; i < 8; ++i) x.Bytes[i] = static_cast<uint8_t>(aSignificand >> (8 * i));
  uint16_t se = static_cast<uint16_t>((aNegative ? 0x8000 : 0) | (aExponent & 0x7FFF));
  x.Bytes[8] = static_cast<uint8_t>(se);
  x.Bytes[9] = static_cast<uint8_t>(se >> 8);
  return x;
}

}  // namespace

uint64_t TzdExtended::Significand() const {
  uint64_t v = 0;
  for (int i = 7; i >= 0; --i) v = (v << 8) | Bytes[i];
  return v;
}

uint16_t TzdExtended::SignExponent() const { return static_cast<uint16_t>(Bytes[8] | (Bytes[9] << 8)); }

// Compares bits, not numbers: +0 and -0 differ, and a NaN equals one with the same bits.
bool operator==(const TzdExtended& a, const TzdExtended& b) { return std::memcmp(a.Bytes, b.Bytes, 10) == 0; }

TzdExtended TzdExtended::FromDouble(double aValue) {
  uint64_t bits;
  std::memcpy(&bits, &aValue, 8);
  const bool negative = (bits >> 63) != 0;
  const int exponent = static_cast<int>((bits >> 52) & 0x7FF);
  const uint64_t fraction = bits & 0x000FFFFFFFFFFFFFULL;
  if (exponent == 0x7FF) {
    // Infinity, or NaN with its payload (the quiet bit lands on bit 62).
    return MakeExtended(negative, 0x7FFF, kExtIntegerBit | (fraction << 11));
  }
  if (exponent == 0) {
    if (fraction == 0) return MakeExtended(negative, 0, 0);
    // A subnormal double is a normal extended.
    int shift = __builtin_clzll(fraction);  // fraction < 2^52, so shift >= 12
    // Moves the highest set bit to the integer bit and lowers the exponent to match. The smallest
    // double, 2^-1074, has fraction 1, so shift is 63 and e is -1022 - 52 = -1074.
    uint64_t significand = fraction << shift;
    int e = -1022 - (shift - 11);
    return MakeExtended(negative, static_cast<uint16_t>(e + kExtBias), significand);
  }
  // Exact: the 52 fraction bits land just below the integer bit and the exponent changes its bias.
  // 1.5 becomes exponent 16383 with significand 0xC000000000000000.
  return MakeExtended(negative, static_cast<uint16_t>(exponent - 1023 + kExtBias), kExtIntegerBit | (fraction << 11));
}

TzdExtended TzdExtended::FromInt64(int64_t aValue) {
  if (aValue == 0) return MakeExtended(false, 0, 0);
  const bool negative = aValue < 0;
  // Negated as unsigned, because the smallest int64 has no positive counterpart: it gives 2^63
  // here.
  uint64_t a = negative ? 0 - static_cast<uint64_t>(aValue) : static_cast<uint64_t>(aValue);
  int shift = __builtin_clzll(a);
  // For 10, shift is 60, so the exponent is 3 + 16383 and the significand 0xA000000000000000.
  return MakeExtended(negative, static_cast<uint16_t>(63 - shift + kExtBias), a << shift);
}

TzdExtended TzdExtended::FromLongDouble(long double aValue) {
#if LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384
  TzdExtended x;
  // Here long double already has this layout. Only its first 10 bytes carry the value; the rest is
  // padding.
  std::memcpy(x.Bytes, &aValue, 10);
  return x;
#else
  if (std::isnan(aValue)) return MakeExtended(std::signbit(aValue), 0x7FFF, 0xC000000000000000ULL);
  if (std::isinf(aValue)) return MakeExtended(std::signbit(aValue), 0x7FFF, kExtIntegerBit);
  if (aValue == 0) return MakeExtended(std::signbit(aValue), 0, 0);
  int e = 0;
  long double m = std::frexp(std::fabs(aValue), &e);  // m in [0.5, 1)
  // m is at least 0.5, so scaling by 2^64 sets the top bit. That makes it the integer bit of a
  // number in [1, 2), which is why the exponent below is e - 1.
  uint64_t significand = static_cast<uint64_t>(std::ldexp(m, 64));
  int biased = e - 1 + kExtBias;
  if (biased <= 0) {
    significand >>= (1 - biased);
    biased = 0;
  }
  return MakeExtended(std::signbit(aValue), static_cast<uint16_t>(biased), significand);
#endif
}

long double TzdExtended::ToLongDouble() const {
#if LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384
  long double v = 0;
  std::memcpy(&v, Bytes, 10);
  return v;
#else
  const uint16_t se = SignExponent();
  const bool negative = (se & 0x8000) != 0;
  const int exponent = se & 0x7FFF;
  const uint64_t significand = Significand();
  long double v;
  if (exponent == 0x7FFF) {
    // The shift drops the integer bit; infinity has nothing else set, a NaN does.
    v = (significand << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                : std::numeric_limits<long double>::quiet_NaN();
  } else {
    // The significand is read as an integer, hence the extra -63: for 1.0 it is 2^63 times 2^-63.
    // Exponent field 0 has the same scale as field 1.
    v = std::ldexp(static_cast<long double>(significand), (exponent == 0 ? 1 : exponent) - kExtBias - 63);
  }
  return negative ? -v : v;
#endif
}

double TzdExtended::ToDouble() const {
  const uint16_t se = SignExponent();
  const bool negative = (se & 0x8000) != 0;
  const uint64_t significand = Significand();
  // NaNs are built from bits because the portable ToLongDouble returns a plain NaN without the
  // payload.
  if ((se & 0x7FFF) == 0x7FFF && (significand << 1) != 0) {
    // Keep the NaN's sign and the top of its payload, and keep it a NaN.
    uint64_t fraction = (significand & ~kExtIntegerBit) >> 11;
    // A payload with bits only in the lowest 11 is shifted out entirely, and a zero fraction would
    // mean infinity.
    if (fraction == 0) fraction = 0x0008000000000000ULL;
    uint64_t bits = (negative ? 0x8000000000000000ULL : 0) | (0x7FFULL << 52) | fraction;
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  return static_cast<double>(ToLongDouble());
}

// ---------------------------------------------------------------------------
// Base64

namespace {
constexpr char kBase64Alphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == '+') return 62;
  if (c == '/') return 63;
  // No character is refused. The bits that trailing "=" signs put in end up in the bytes
  // zdBase64ToStr cuts off.
  return 61;  // "=" and anything else
}
}  // namespace

std::string zdStrToBase64(std::string_view aInput) {
  std::string input(aInput);
  size_t padding = 0;
  // The first test matters for empty input, whose size is already a multiple of 3: it too becomes
  // one group of zeros and encodes as "A===".
  while (input.size() < 3 || input.size() % 3 != 0) {
    input += '\0';
    ++padding;
  }
  std::string out;
  out.reserve(input.size() / 3 * 4);
  for (size_t i = 0; i < input.size(); i += 3) {
    uint32_t v = (static_cast<uint8_t>(input[i]) << 16) | (static_cast<uint8_t>(input[i + 1]) << 8) |
                 static_cast<uint8_t>(input[i + 2]);
    out += kBase64Alphabet[(v >> 18) & 63];
    out += kBase64Alphabet[(v >> 12) & 63];
    out += kBase64Alphabet[(v >> 6) & 63];
    out += kBase64Alphabet[v & 63];
  }
  // The characters produced by the added zeros are overwritten from the end: "A" encodes to "QQAA"
  // first and then becomes "QQ==".
  for (size_t i = 0; i < padding; ++i) out[out.size() - 1 - i] = '=';
  return out;
}

std::string zdBase64ToStr(std::string_view aInput) {
  // Empty input is refused as well, since the encoder never produces less than one group of four.
  if (aInput.size() <= 3 || aInput.size() % 4 != 0) throw EzdRuntimeError(kzdBase64LengthText);
  size_t padding = 0;
  while (padding < aInput.size() && aInput[aInput.size() - 1 - padding] == '=') ++padding;
  std::string out;
  out.reserve(aInput.size() / 4 * 3);
  for (size_t i = 0; i < aInput.size(); i += 4) {
    uint32_t v = (Base64Value(aInput[i]) << 18) | (Base64Value(aInput[i + 1]) << 12) |
                 (Base64Value(aInput[i + 2]) << 6) | Base64Value(aInput[i + 3]);
    out += static_cast<char>((v >> 16) & 0xFF);
    out += static_cast<char>((v >> 8) & 0xFF);
    out += static_cast<char>(v & 0xFF);
  }
  // Each "=" at the end stands for one byte to drop: "QQ==" decodes to 3 bytes and keeps 1, and
  // "A===" gives the empty string back. The minimum guards against input with more "=" signs than
  // decoded bytes.
  out.resize(out.size() - std::min(padding, out.size()));
  return out;
}
