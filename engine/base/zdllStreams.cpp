#include "engine/base/zdllStreams.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstring>
#include <limits>

#include "engine/base/zdllException.h"
#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"

namespace {

constexpr int64_t kAllocationGranularity = 65536;
constexpr int64_t kPageSize = 4096;
constexpr int64_t kSmallInitialReserve = 524288;
constexpr int64_t kMaxReservation = 1073741822;
constexpr char16_t kUnit[] = u"zdllStreams";

// Address space is reserved inaccessible and committed by making pages
// readable and writable; the kernel supplies zeroed pages on first touch.
void* ReserveAnywhere(size_t aSize) {
  void* p = mmap(nullptr, aSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Reserves exactly at aAddress, or fails when anything is mapped there.
void* ReserveAt(void* aAddress, size_t aSize) {
  void* p = mmap(aAddress, aSize, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  if (p != aAddress) {  // a kernel that takes the address as a hint only
    munmap(p, aSize);
    errno = EEXIST;
    return nullptr;
  }
  return p;
}

bool Commit(void* aAddress, size_t aSize) {
  return aSize == 0 || mprotect(aAddress, aSize, PROT_READ | PROT_WRITE) == 0;
}

void Release(void* aAddress, size_t aSize) {
  if (aAddress != nullptr) munmap(aAddress, aSize);
}

[[noreturn]] void RaiseLastOSError(int aErrno) {
  errno = aErrno;
  zdRaiseLastOSError(u"TzdMemoryStream", 0);
}

[[noreturn]] void OutOfMemory() { throw EzdOutOfMemory(u"M\u00E9moire insuffisante"); }

int64_t RoundUp(int64_t aValue, int64_t aUnit) { return (aValue + aUnit - 1) / aUnit * aUnit; }

std::u16string SystemMessage(int aErrno) {
  char buf[256];
  const char* msg = strerror_r(aErrno, buf, sizeof buf);
  return zdUtf8ToUtf16(msg ? msg : "");
}

// A file opened for the load and save operations, closed on scope exit.
class TFile {
 public:
  TFile(const std::u16string& aFileName, bool aCreate) {
    std::string path = zdUtf16ToUtf8(aFileName);
    fHandle = aCreate ? open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644)
                      : open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fHandle < 0) {
      int e = errno;
      throw EzdFileStreamError(zdFormat(aCreate ? u"Impossible de cr\u00E9er le fichier \"%s\". %s"
                                                : u"Impossible d'ouvrir le fichier \"%s\". %s",
                                        {aFileName, SystemMessage(e)}));
    }
  }
  TFile(const TFile&) = delete;
  TFile& operator=(const TFile&) = delete;
  ~TFile() {
    if (fHandle >= 0) close(fHandle);
  }
  int64_t Size() const {
    off_t end = lseek(fHandle, 0, SEEK_END);
    lseek(fHandle, 0, SEEK_SET);
    if (end < 0) throw EzdReadError(kzdReadErrorText);
    return end;
  }
  void ReadAll(void* aBuffer, int64_t aCount) {
    auto* p = static_cast<uint8_t*>(aBuffer);
    while (aCount > 0) {
      ssize_t n = read(fHandle, p, static_cast<size_t>(std::min<int64_t>(aCount, 1 << 30)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EzdReadError(kzdReadErrorText);
      p += n;
      aCount -= n;
    }
  }
  void WriteAll(const void* aBuffer, int64_t aCount) {
    auto* p = static_cast<const uint8_t*>(aBuffer);
    while (aCount > 0) {
      ssize_t n = write(fHandle, p, static_cast<size_t>(std::min<int64_t>(aCount, 1 << 30)));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) throw EzdWriteError(kzdWriteErrorText);
      p += n;
      aCount -= n;
    }
  }
  void Close() {
    int h = fHandle;
    fHandle = -1;
    if (close(h) != 0) throw EzdWriteError(kzdWriteErrorText);
  }

 private:
  int fHandle = -1;
};

}  // namespace

// ---------------------------------------------------------------------------
// TzdStream

int64_t TzdStream::GetSize() {
  int64_t pos = Seek(0, soCurrent);
  int64_t size = Seek(0, soEnd);
  Seek(pos, soBeginning);
  return size;
}

void TzdStream::SetSize(int64_t) {}

void TzdStream::ReadBuffer(void* aBuffer, int32_t aCount) {
  if (aCount != 0 && Read(aBuffer, aCount) != aCount) throw EzdReadError(kzdReadErrorText);
}

void TzdStream::WriteBuffer(const void* aBuffer, int32_t aCount) {
  if (aCount != 0 && Write(aBuffer, aCount) != aCount) throw EzdWriteError(kzdWriteErrorText);
}

int64_t TzdStream::CopyFrom(TzdStream& aSource, int64_t aCount) {
  if (aCount == 0) {
    aSource.SetPosition(0);
    aCount = aSource.GetSize();
  }
  const int64_t result = aCount;
  constexpr int32_t kChunk = 61440;
  std::vector<uint8_t> buffer(static_cast<size_t>(std::min<int64_t>(std::max<int64_t>(aCount, 0), kChunk)));
  while (aCount > 0) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(aCount, kChunk));
    aSource.ReadBuffer(buffer.data(), n);
    WriteBuffer(buffer.data(), n);
    aCount -= n;
  }
  return result;
}

// ---------------------------------------------------------------------------
// TzdCustomMemoryStream

void TzdCustomMemoryStream::SetPointer(void* aMemory, int64_t aSize) {
  cmsMemory = static_cast<uint8_t*>(aMemory);
  cmsSize = aSize;
}

int32_t TzdCustomMemoryStream::Read(void* aBuffer, int32_t aCount) {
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
  int64_t done = 0;
  while (done < cmsSize) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(cmsSize - done, INT32_MAX));
    aStream.WriteBuffer(cmsMemory + done, n);
    done += n;
  }
}

void TzdCustomMemoryStream::SaveToFile(const std::u16string& aFileName) {
  TFile file(aFileName, true);
  if (cmsSize > 0) file.WriteAll(cmsMemory, cmsSize);
  file.Close();
}

// ---------------------------------------------------------------------------
// TzdMemoryStream

TzdMemoryStream::TzdMemoryStream(int32_t aInitial) {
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
  return msReservedBases.empty() ? 1 : msReservedBases.size();
}

void TzdMemoryStream::ReleaseAll() {
  if (!msReservedBases.empty()) {
    for (const TRange& r : msReservedBases) Release(r.Base, r.Size);
  } else {
    Release(cmsMemory, static_cast<size_t>(msReserved));
  }
  msReservedBases.clear();
  msReservedBases.shrink_to_fit();
}

void* TzdMemoryStream::Realloc(int64_t& aNewCapacity) {
  zdAssert((cmsMemory == nullptr) == (msReserved == 0), kUnit);
  zdAssert(cmsMemory != nullptr || msCommited == 0, kUnit);

  if (aNewCapacity <= 0) {
    ReleaseAll();
    cmsMemory = nullptr;
    msReserved = 0;
    msCommited = 0;
    aNewCapacity = 0;
    return nullptr;
  }
  if (aNewCapacity > kMaxReservation) OutOfMemory();
  int64_t c = RoundUp(aNewCapacity, kPageSize);
  if (c == msCommited) {
    aNewCapacity = c;
    return cmsMemory;
  }

  uint8_t* memory = cmsMemory;
  if (c > msReserved) {
    int64_t newReserved = msReserved != 0 ? msReserved : msReserveInitial;
    while (newReserved < c) newReserved *= 2;
    if (newReserved > kMaxReservation) OutOfMemory();

    if (memory != nullptr) {
      void* tail = ReserveAt(memory + msReserved, static_cast<size_t>(newReserved - msReserved));
      if (tail != nullptr) {
        if (!Commit(memory + msCommited, static_cast<size_t>(c - msCommited))) {
          int e = errno;
          Release(tail, static_cast<size_t>(newReserved - msReserved));
          RaiseLastOSError(e);
        }
        if (msReservedBases.empty()) {
          msReservedBases.reserve(8);
          msReservedBases.push_back({memory, static_cast<size_t>(msReserved)});
        }
        msReservedBases.push_back({tail, static_cast<size_t>(newReserved - msReserved)});
      } else {
        memory = MoveTo(newReserved, c);
      }
    } else {
      memory = static_cast<uint8_t*>(ReserveAnywhere(static_cast<size_t>(newReserved)));
      if (memory == nullptr) RaiseLastOSError(errno);
      if (!Commit(memory, static_cast<size_t>(c))) {
        int e = errno;
        Release(memory, static_cast<size_t>(newReserved));
        RaiseLastOSError(e);
      }
    }
    msReserved = newReserved;
  } else if (c > msCommited) {
    if (!Commit(memory + msCommited, static_cast<size_t>(c - msCommited))) RaiseLastOSError(errno);
  } else {
    c = msCommited;  // nothing is decommitted before Clear
  }
  msCommited = c;
  aNewCapacity = c;
  return memory;
}

uint8_t* TzdMemoryStream::MoveTo(int64_t aReserved, int64_t aCapacity) {
  auto* fresh = static_cast<uint8_t*>(ReserveAnywhere(static_cast<size_t>(aReserved)));
  if (fresh == nullptr) RaiseLastOSError(errno);
  const size_t committed = static_cast<size_t>(msCommited);
  if (!Commit(fresh + committed, static_cast<size_t>(aCapacity) - committed)) {
    int e = errno;
    Release(fresh, static_cast<size_t>(aReserved));
    RaiseLastOSError(e);
  }
  // The committed pages move over without copying their bytes; where the
  // system cannot remap them (they span several mappings) they are copied.
  size_t moved = 0;
  if (committed > 0 &&
      mremap(cmsMemory, committed, committed, MREMAP_MAYMOVE | MREMAP_FIXED, fresh) != MAP_FAILED) {
    moved = committed;
  } else if (committed > 0) {
    if (!Commit(fresh, committed)) {
      int e = errno;
      Release(fresh, static_cast<size_t>(aReserved));
      RaiseLastOSError(e);
    }
    if (cmsSize > 0) std::memcpy(fresh, cmsMemory, static_cast<size_t>(cmsSize));
  }
  // The old range was one contiguous reservation; what was remapped is no
  // longer ours and must not be unmapped again.
  Release(cmsMemory + moved, static_cast<size_t>(msReserved) - moved);
  msReservedBases.clear();
  msReservedBases.shrink_to_fit();
  return fresh;
}

void TzdMemoryStream::SetCapacity(int64_t aNewCapacity) {
  int64_t c = aNewCapacity;
  void* memory = Realloc(c);
  SetPointer(memory, cmsSize);
}

void TzdMemoryStream::SetSize(int64_t aNewSize) {
  if (aNewSize < 0) aNewSize = 0;
  if (msCommited < aNewSize) SetCapacity(aNewSize);
  cmsSize = aNewSize;
  if (cmsPosition > aNewSize) cmsPosition = aNewSize;
}

void TzdMemoryStream::Clear() {
  SetCapacity(0);
  cmsSize = 0;
  cmsPosition = 0;
}

int32_t TzdMemoryStream::Write(const void* aBuffer, int32_t aCount) {
  if (cmsPosition < 0 || aCount < 0) return 0;
  const int64_t end = cmsPosition + aCount;
  if (end <= 0) return 0;
  if (end > cmsSize) {
    if (end > msCommited) SetCapacity(end);
    cmsSize = end;
  }
  std::memcpy(cmsMemory + cmsPosition, aBuffer, static_cast<size_t>(aCount));
  cmsPosition = end;
  return aCount;
}

void TzdMemoryStream::LoadFromStream(TzdStream& aStream) {
  aStream.SetPosition(0);
  int64_t count = aStream.GetSize();
  SetSize(count);
  int64_t done = 0;
  while (done < count) {
    int32_t n = static_cast<int32_t>(std::min<int64_t>(count - done, INT32_MAX));
    aStream.ReadBuffer(cmsMemory + done, n);
    done += n;
  }
}

void TzdMemoryStream::LoadFromFile(const std::u16string& aFileName) {
  TFile file(aFileName, false);
  int64_t count = file.Size();
  if (count > kMaxReservation) OutOfMemory();
  SetSize(count);
  if (count > 0) file.ReadAll(cmsMemory, count);
}

// ---------------------------------------------------------------------------
// TzdStaticMemoryStream

TzdStaticMemoryStream::TzdStaticMemoryStream(void* aMemory, int64_t aSize) {
  SetPointer(aMemory, aMemory != nullptr && aSize > 0 ? aSize : 0);
}

TzdStaticMemoryStream::TzdStaticMemoryStream(const void* aMemory, int64_t aSize)
    : TzdStaticMemoryStream(const_cast<void*>(aMemory), aSize) {
  smReadOnly = true;
}

int32_t TzdStaticMemoryStream::Write(const void* aBuffer, int32_t aCount) {
  if (smReadOnly || cmsPosition < 0 || aCount <= 0) return 0;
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
      assPosition = GetSize() - aOffset;
      break;
  }
  assPosition = std::clamp<int64_t>(assPosition, 0, GetSize());
  return assPosition;
}

void TzdAnsiStringStream::SetSize(int64_t aNewSize) {
  assDataString.resize(static_cast<size_t>(std::max<int64_t>(aNewSize, 0)));
  if (assPosition > GetSize()) assPosition = GetSize();
}

std::string TzdAnsiStringStream::ReadString(int32_t aCount) {
  int64_t n = std::min<int64_t>(aCount, GetSize() - assPosition);
  if (n <= 0) return std::string();
  std::string s = assDataString.substr(static_cast<size_t>(assPosition), static_cast<size_t>(n));
  assPosition += n;
  return s;
}

void TzdAnsiStringStream::WriteString(std::string_view aString) {
  size_t done = 0;
  while (done < aString.size()) {
    int32_t n = static_cast<int32_t>(std::min<size_t>(aString.size() - done, INT32_MAX));
    Write(aString.data() + done, n);
    done += n;
  }
}

// ---------------------------------------------------------------------------
// TzdExtended

namespace {

constexpr int kExtBias = 16383;
constexpr uint64_t kExtIntegerBit = 0x8000000000000000ULL;

TzdExtended MakeExtended(bool aNegative, uint16_t aExponent, uint64_t aSignificand) {
  TzdExtended x;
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
    uint64_t significand = fraction << shift;
    int e = -1022 - (shift - 11);
    return MakeExtended(negative, static_cast<uint16_t>(e + kExtBias), significand);
  }
  return MakeExtended(negative, static_cast<uint16_t>(exponent - 1023 + kExtBias), kExtIntegerBit | (fraction << 11));
}

TzdExtended TzdExtended::FromInt64(int64_t aValue) {
  if (aValue == 0) return MakeExtended(false, 0, 0);
  const bool negative = aValue < 0;
  uint64_t a = negative ? 0 - static_cast<uint64_t>(aValue) : static_cast<uint64_t>(aValue);
  int shift = __builtin_clzll(a);
  return MakeExtended(negative, static_cast<uint16_t>(63 - shift + kExtBias), a << shift);
}

TzdExtended TzdExtended::FromLongDouble(long double aValue) {
#if LDBL_MANT_DIG == 64 && LDBL_MAX_EXP == 16384
  TzdExtended x;
  std::memcpy(x.Bytes, &aValue, 10);
  return x;
#else
  if (std::isnan(aValue)) return MakeExtended(std::signbit(aValue), 0x7FFF, 0xC000000000000000ULL);
  if (std::isinf(aValue)) return MakeExtended(std::signbit(aValue), 0x7FFF, kExtIntegerBit);
  if (aValue == 0) return MakeExtended(std::signbit(aValue), 0, 0);
  int e = 0;
  long double m = std::frexp(std::fabs(aValue), &e);  // m in [0.5, 1)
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
    v = (significand << 1) == 0 ? std::numeric_limits<long double>::infinity()
                                : std::numeric_limits<long double>::quiet_NaN();
  } else {
    v = std::ldexp(static_cast<long double>(significand), (exponent == 0 ? 1 : exponent) - kExtBias - 63);
  }
  return negative ? -v : v;
#endif
}

double TzdExtended::ToDouble() const {
  const uint16_t se = SignExponent();
  const bool negative = (se & 0x8000) != 0;
  const uint64_t significand = Significand();
  if ((se & 0x7FFF) == 0x7FFF && (significand << 1) != 0) {
    // Keep the NaN's sign and the top of its payload, and keep it a NaN.
    uint64_t fraction = (significand & ~kExtIntegerBit) >> 11;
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
  return 61;  // "=" and anything else
}
}  // namespace

std::string zdStrToBase64(std::string_view aInput) {
  std::string input(aInput);
  size_t padding = 0;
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
  for (size_t i = 0; i < padding; ++i) out[out.size() - 1 - i] = '=';
  return out;
}

std::string zdBase64ToStr(std::string_view aInput) {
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
  out.resize(out.size() - std::min(padding, out.size()));
  return out;
}
