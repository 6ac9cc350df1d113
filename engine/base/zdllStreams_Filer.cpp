// TzdReader, TzdWriter and the request/reply pair of the remote driver.
#include <algorithm>
#include <cstring>
#include <exception>
#include <limits>

#include "engine/base/zdllConvertException.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"

namespace {

constexpr char16_t kUnit[] = u"zdllStreams";

// The two bytes combine as an int and the cast then restores the sign: FF FF becomes 65535, which
// turns into -1. Unsigned fields such as D2 of a GUID cast the result back to uint16_t.
int16_t LoadInt16(const uint8_t* p) { return static_cast<int16_t>(p[0] | (p[1] << 8)); }

// Bytes are assembled low byte first, so the stored format does not depend on the byte order of
// the machine. Each byte is widened before its shift, because a promoted int shifted by 24 could
// run into the sign bit.
uint32_t LoadUInt32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

uint64_t LoadUInt64(const uint8_t* p) {
  return static_cast<uint64_t>(LoadUInt32(p)) | (static_cast<uint64_t>(LoadUInt32(p + 4)) << 32);
}

void StoreUInt16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}

void StoreUInt32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

void StoreUInt64(uint8_t* p, uint64_t v) {
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// Returns true when a surrogate stands without its partner. A high unit followed by a low one
// counts as one character and both are stepped over; a high unit at the very end, or a low unit
// met on its own, is lone.
bool HasLoneSurrogate(std::u16string_view s) {
  for (size_t i = 0; i < s.size(); ++i) {
    char16_t c = s[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
        ++i;
        continue;
      }
      return true;
    }
    if (c >= 0xDC00 && c <= 0xDFFF) return true;
  }
  return false;
}

// Expects an even number of bytes; the division drops an odd last byte.
std::u16string FromUtf16LE(const std::vector<uint8_t>& aBytes) {
  std::u16string s(aBytes.size() / 2, u'\0');
  for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char16_t>(aBytes[2 * i] | (aBytes[2 * i + 1] << 8));
  return s;
}

// Only ASCII letters are folded here, which is enough for the fixed words WriteIdent compares
// with.
bool EqualsIgnoreCase(std::u16string_view a, std::u16string_view b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdReader

TzdReader::TzdReader(TzdStream& aStream, int32_t aBufSize)
    : rdStream(&aStream), rdBuffer(static_cast<size_t>(std::max<int32_t>(aBufSize, 16))) {}

// Read-ahead bytes that nobody consumed are handed back, so the next user of the stream continues
// right after the last value read. With 4096 bytes buffered and 10 consumed, the stream moves by
// -4086. The stream must therefore outlive the reader.
TzdReader::~TzdReader() {
  if (rdBufEnd > rdBufPos) {
    try {
      rdStream->Seek(static_cast<int64_t>(rdBufPos) - rdBufEnd, soCurrent);
    } catch (...) {
      // A stream that cannot move back keeps its position.
    }
  }
}

// Raised for data that ends early, lengths that do not fit and nesting that is too deep.
// PropValueError covers a readable value of an unsuitable type or range.
void TzdReader::ReadError() { throw EzdReadError(kzdReadErrorText); }

void TzdReader::PropValueError() { throw EzdReadError(kzdInvalidPropertyValueText); }

// The stream itself stands at the end of the buffered block, so the unread part is subtracted:
// stream at 4096 with 4000 bytes unread gives 96.
int64_t TzdReader::GetPosition() const { return rdStream->GetPosition() - (rdBufEnd - rdBufPos); }

// The buffer holds bytes from the old place and must be dropped, or the next read would return
// them.
void TzdReader::SetPosition(int64_t aPosition) {
  rdStream->SetPosition(aPosition);
  rdBufPos = 0;
  rdBufEnd = 0;
}

// Counts the unread buffer as well as the rest of the stream. ReadLength and SkipBytes depend on
// it, so the stream has to report a usable size.
int64_t TzdReader::BytesLeft() const {
  int64_t rest = rdStream->GetSize() - rdStream->GetPosition();
  return std::max<int64_t>(rest, 0) + (rdBufEnd - rdBufPos);
}

// Call it when the buffer is used up, since any unread bytes are discarded. Both indexes are
// cleared before the read, so a failure leaves an empty buffer rather than stale data. A short
// read is accepted; zero bytes count as an error.
void TzdReader::FillBuffer() {
  rdBufPos = 0;
  rdBufEnd = 0;
  int32_t n = rdStream->Read(rdBuffer.data(), static_cast<int32_t>(rdBuffer.size()));
  if (n <= 0) ReadError();
  rdBufEnd = n;
}

// Copies across as many refills as needed. If the data runs out midway, the target is already
// partly filled when the exception leaves.
void TzdReader::Read(void* aBuffer, int32_t aCount) {
  auto* p = static_cast<uint8_t*>(aBuffer);
  while (aCount > 0) {
    if (rdBufPos == rdBufEnd) FillBuffer();
    int32_t n = std::min(aCount, rdBufEnd - rdBufPos);
    std::memcpy(p, rdBuffer.data() + rdBufPos, static_cast<size_t>(n));
    rdBufPos += n;
    p += n;
    aCount -= n;
  }
}

uint8_t TzdReader::ReadByte() {
  if (rdBufPos == rdBufEnd) FillBuffer();
  return rdBuffer[rdBufPos++];
}

uint32_t TzdReader::ReadUInt32() {
  uint8_t b[4];
  Read(b, 4);
  return LoadUInt32(b);
}

uint64_t TzdReader::ReadUInt64() {
  uint8_t b[8];
  Read(b, 8);
  return LoadUInt64(b);
}

// Reads an element count and checks its size in bytes before the caller allocates anything for it.
// The product is taken in 64 bits: 0x80000000 elements of 2 bytes would wrap to 0 in 32 bits and
// pass. The int32_t limit keeps the later casts for Read in range.
uint32_t TzdReader::ReadLength(uint32_t aUnit) {
  uint32_t n = ReadUInt32();
  const uint64_t bytes = static_cast<uint64_t>(n) * aUnit;
  if (bytes > static_cast<uint64_t>(std::numeric_limits<int32_t>::max()) ||
      bytes > static_cast<uint64_t>(BytesLeft())) {
    ReadError();
  }
  return n;
}

// Uses up the buffer first and seeks over the remainder: with 10 bytes buffered, skipping 25 takes
// those 10 and moves the stream by 15. The buffer is then empty, so the next read refills from the
// new place.
void TzdReader::SkipBytes(uint64_t aCount) {
  if (aCount > static_cast<uint64_t>(BytesLeft())) ReadError();
  int64_t fromBuffer = std::min<int64_t>(static_cast<int64_t>(aCount), rdBufEnd - rdBufPos);
  rdBufPos += static_cast<int32_t>(fromBuffer);
  int64_t rest = static_cast<int64_t>(aCount) - fromBuffer;
  if (rest > 0) rdStream->Seek(rest, soCurrent);
}

TzdValueType TzdReader::ReadValue() { return static_cast<TzdValueType>(ReadByte()); }

// Peeks at the type byte. Stepping back by one works even right after a refill, because ReadByte
// has just advanced the index within the current buffer.
TzdValueType TzdReader::NextValue() {
  TzdValueType v = ReadValue();
  --rdBufPos;
  return v;
}

// On a mismatch the type byte is put back and the entire value skipped before the exception, so a
// caller that catches it finds the reader at the following value.
void TzdReader::CheckValue(TzdValueType aExpected) {
  if (ReadValue() != aExpected) {
    --rdBufPos;
    SkipValue();
    PropValueError();
  }
}

void TzdReader::SkipValue() { SkipValueAt(0); }

// Skips one value of any known type without decoding it. Lists and collections recurse, and aDepth
// bounds that recursion so that deeply nested data ends in ReadError instead of exhausting the
// stack.
void TzdReader::SkipValueAt(int aDepth) {
  if (aDepth > kzdMaxValueNesting) ReadError();
  // The top bit of the type byte is ignored while skipping, although ReadValue keeps it.
  const uint8_t type = ReadByte() & 0x7F;
  switch (type) {
    case vaNull:
    case vaFalse:
    case vaTrue:
    case vaNil:
      return;
    case vaInt8:
      SkipBytes(1);
      return;
    case vaInt16:
      SkipBytes(2);
      return;
    case vaInt32:
    case vaSingle:
      SkipBytes(4);
      return;
    case vaExtended:
      SkipBytes(10);
      return;
    case vaCurrency:
    case vaDate:
    case vaInt64:
    case vaDouble:
      SkipBytes(8);
      return;
    case vaString:
    case vaIdent:
      SkipBytes(ReadByte());
      return;
    case vaBinary:
    case vaLString:
    case vaUTF8String:
      SkipBytes(ReadUInt32());
      return;
    case vaWString:
      // The stored count is in UTF-16 units, so it is doubled, in 64 bits because twice a large
      // count exceeds 32 bits.
      SkipBytes(2 * static_cast<uint64_t>(ReadUInt32()));
      return;
    case vaSet:
      // A set is a run of length-prefixed names closed by an empty one, so a zero length is the
      // end mark.
      for (;;) {
        uint8_t n = ReadByte();
        if (n == 0) return;
        SkipBytes(n);
      }
    case vaList:
      while (!EndOfList()) SkipValueAt(aDepth + 1);
      // EndOfList leaves the end mark in place; this consumes it. Without it the enclosing level
      // would take the mark for its own end.
      ReadByte();
      return;
    case vaCollection:
      while (!EndOfList()) {
        // An item may start with an integer value ahead of its list-start byte. Other types are
        // left alone, so the byte skipped next is the list start in both cases.
        TzdValueType order = NextValue();
        if (order == vaInt8 || order == vaInt16 || order == vaInt32) SkipValueAt(aDepth + 1);
        SkipBytes(1);  // the list-start byte of the item
        while (!EndOfList()) {
          SkipBytes(ReadByte());  // property name
          SkipValueAt(aDepth + 1);
        }
        ReadByte();
      }
      ReadByte();
      return;
    default:
      PropValueError();
  }
}

// Accepts the three narrow widths and sign-extends them, so an Int8 byte FF gives -1. A vaInt64
// value is refused even when its number would fit; ReadInt64 takes all four.
int32_t TzdReader::ReadInteger() {
  switch (ReadValue()) {
    case vaInt8:
      return static_cast<int8_t>(ReadByte());
    case vaInt16: {
      uint8_t b[2];
      Read(b, 2);
      return LoadInt16(b);
    }
    case vaInt32:
      return static_cast<int32_t>(ReadUInt32());
    default:
      PropValueError();
  }
}

int64_t TzdReader::ReadInt64() {
  // Peeking keeps the type byte in place for ReadInteger, which needs to read it itself.
  if (NextValue() == vaInt64) {
    ReadValue();
    return static_cast<int64_t>(ReadUInt64());
  }
  return ReadInteger();
}

bool TzdReader::ReadBoolean() {
  switch (ReadValue()) {
    case vaTrue:
      return true;
    case vaFalse:
      return false;
    default:
      PropValueError();
  }
}

// Reads a one-byte length and raw bytes, with no type byte. Callers such as ReadIdent have
// consumed the type already and do the decoding.
std::string TzdReader::ReadStr() {
  uint8_t n = ReadByte();
  std::string s(n, '\0');
  Read(s.data(), n);
  return s;
}

std::u16string TzdReader::ReadIdent() {
  // The four reserved words are stored as a bare type byte without text, the counterpart of
  // WriteIdent. They come back in this fixed spelling whatever case was written.
  switch (ReadValue()) {
    case vaIdent:
      return zdUtf8ToUtf16(ReadStr());
    case vaFalse:
      return u"False";
    case vaTrue:
      return u"True";
    case vaNil:
      return u"nil";
    case vaNull:
      return u"Null";
    default:
      PropValueError();
  }
}

TzdExtended TzdReader::ReadFloat() {
  switch (NextValue()) {
    case vaExtended: {
      ReadValue();
      TzdExtended x;
      Read(x.Bytes, 10);
      return x;
    }
    case vaDouble:
      // The type byte has only been peeked at, so ReadDouble finds it and takes its direct path.
      return TzdExtended::FromDouble(ReadDouble());
    default:
      // Integers convert exactly.
      return TzdExtended::FromInt64(ReadInt64());
  }
}

// Shared by doubles and dates, which have the same 8-byte layout under different types. Anything
// else must be an integer, so a whole-number value stored in compact form is still accepted;
// beyond 2^53 the conversion may round.
double TzdReader::ReadDoubleTagged(TzdValueType aType) {
  if (NextValue() == aType) {
    ReadValue();
    uint64_t bits = ReadUInt64();
    double d;
    std::memcpy(&d, &bits, 8);
    return d;
  }
  return static_cast<double>(ReadInt64());
}

double TzdReader::ReadDouble() { return ReadDoubleTagged(vaDouble); }

float TzdReader::ReadSingle() {
  if (NextValue() == vaSingle) {
    ReadValue();
    uint32_t bits = ReadUInt32();
    float f;
    std::memcpy(&f, &bits, 4);
    return f;
  }
  return static_cast<float>(ReadInt64());
}

double TzdReader::ReadDate() { return ReadDoubleTagged(vaDate); }

// The result is scaled by 10000. A stored vaCurrency is already scaled, while a plain integer is
// multiplied here, so 5 becomes 50000. The limit of 922337203685477 in either direction is tested
// first, because the multiplication could overflow.
int64_t TzdReader::ReadCurrency() {
  if (NextValue() == vaCurrency) {
    ReadValue();
    return static_cast<int64_t>(ReadUInt64());
  }
  int64_t v = ReadInt64();
  constexpr int64_t kLimit = std::numeric_limits<int64_t>::max() / 10000;
  if (v > kLimit || v < -kLimit) PropValueError();
  return v * 10000;
}

// The type byte must already be consumed, as it decides the width of the length: one byte for
// vaString, four for vaLString. The bytes are returned undecoded.
std::string TzdReader::ReadAnsiBody(TzdValueType aType) {
  uint32_t n = aType == vaString ? ReadByte() : ReadLength();
  std::string s(n, '\0');
  Read(s.data(), static_cast<int32_t>(n));
  return s;
}

std::u16string TzdReader::ReadString() {
  TzdValueType type = ReadValue();
  switch (type) {
    case vaWString: {
      uint32_t n = ReadLength(2);
      // ReadLength has verified twice the count, so this size fits the int32_t passed to Read.
      std::vector<uint8_t> bytes(2 * static_cast<size_t>(n));
      Read(bytes.data(), static_cast<int32_t>(bytes.size()));
      return FromUtf16LE(bytes);
    }
    case vaUTF8String: {
      uint32_t n = ReadLength();
      std::string s(n, '\0');
      Read(s.data(), static_cast<int32_t>(n));
      return zdUtf8ToUtf16(s);
    }
    case vaString:
    case vaLString:
      // Both byte-string forms are decoded with the code page kzdCpAcp. WriteString uses them for
      // pure ASCII text, while WriteAnsiString passes its bytes through as given.
      return zdStringToWideString(ReadAnsiBody(type), kzdCpAcp);
    default:
      PropValueError();
  }
}

// An empty string gives the zero character. A character outside the basic plane takes two UTF-16
// units and is refused.
char16_t TzdReader::ReadChar() {
  std::u16string s = ReadString();
  if (s.size() > 1) PropValueError();
  return s.empty() ? u'\0' : s[0];
}

char TzdReader::ReadAnsiChar() {
  TzdValueType type = NextValue();
  std::string s;
  // Byte strings are taken raw, sparing a round trip through UTF-16. Other strings are converted,
  // and the size check after this covers the case where one character becomes several bytes.
  if (type == vaString || type == vaLString) {
    ReadValue();
    s = ReadAnsiBody(type);
  } else {
    std::u16string text = ReadString();
    if (text.size() > 1) PropValueError();
    s = zdWideStringToString(text, kzdCpAcp);
  }
  if (s.size() > 1) PropValueError();
  return s.empty() ? '\0' : s[0];
}

TzdVariant TzdReader::ReadVariant() {
  switch (NextValue()) {
    case vaNil:
      ReadValue();
      return TzdVariant();
    case vaNull:
      ReadValue();
      return TzdVariant::Null();
    case vaInt8:
      // The type byte is still in place, so ReadInteger returns a value of exactly this width and
      // the cast loses nothing. The variant keeps the stored width, not the one it had before
      // writing.
      return TzdVariant::ShortInt(static_cast<int8_t>(ReadInteger()));
    case vaInt16:
      return TzdVariant::SmallInt(static_cast<int16_t>(ReadInteger()));
    case vaInt32:
      return TzdVariant::Integer(ReadInteger());
    case vaExtended:
      return TzdVariant::Double(ReadFloat().ToDouble());
    case vaSingle:
      return TzdVariant::Single(ReadSingle());
    case vaDouble:
      return TzdVariant::Double(ReadDouble());
    case vaString:
    case vaLString:
      return TzdVariant::UString(ReadString());
    case vaFalse:
    case vaTrue:
      return TzdVariant::Boolean(ReadBoolean());
    case vaCurrency:
      return TzdVariant::Currency(ReadCurrency());
    case vaDate:
      return TzdVariant::Date(ReadDate());
    case vaWString:
    case vaUTF8String:
      return TzdVariant::OleStr(ReadString());
    case vaInt64:
      return TzdVariant::Int64(ReadInt64());
    case vaBinary: {
      // A custom value: its class name, a 4-byte count and its own bytes,
      // nested inside the binary.
      ReadValue();
      // The bytes are copied out first so that the inner reader is confined to this value: a wrong
      // inner length fails against the inner stream instead of running into the data that follows.
      uint32_t n = ReadLength();
      std::vector<uint8_t> outer(n);
      Read(outer.data(), static_cast<int32_t>(n));
      TzdStaticMemoryStream stream(static_cast<const void*>(outer.data()), n);
      TzdReader inner(stream);
      std::u16string className = inner.ReadString();
      uint32_t count = inner.ReadLength();
      std::vector<uint8_t> bytes(count);
      inner.Read(bytes.data(), static_cast<int32_t>(count));
      return TzdVariant::Custom(std::move(className), std::move(bytes));
    }
    default:
      // The type byte is consumed before the error. Lists, sets, identifiers and collections end
      // up here, as they have no variant form.
      ReadValue();
      ReadError();
  }
}

// The caller fixes the size, and a stored size that differs is an error, so nothing is written
// past aBuffer. The size is compared before the bytes are read.
void TzdReader::ReadBinary(void* aBuffer, int32_t aSize) {
  CheckValue(vaBinary);
  uint32_t n = ReadUInt32();
  if (aSize < 0 || n != static_cast<uint32_t>(aSize)) PropValueError();
  Read(aBuffer, aSize);
}

std::vector<uint8_t> TzdReader::ReadBytes() {
  CheckValue(vaBinary);
  uint32_t n = ReadLength();
  std::vector<uint8_t> bytes(n);
  Read(bytes.data(), static_cast<int32_t>(n));
  return bytes;
}

TzdGUID TzdReader::ReadGuid() {
  uint8_t b[16];
  ReadBinary(b, 16);
  TzdGUID g;
  // The first three fields are stored low byte first and the last eight bytes as they stand,
  // matching WriteGuid.
  g.D1 = LoadUInt32(b);
  g.D2 = static_cast<uint16_t>(LoadInt16(b + 4));
  g.D3 = static_cast<uint16_t>(LoadInt16(b + 6));
  std::memcpy(g.D4, b + 8, 8);
  return g;
}

// The old content is dropped before reading, so a failure midway leaves the strings read so far. A
// sorted list puts them in its own order and applies its duplicate rule.
void TzdReader::ReadStrings(TzdStringList& aList) {
  aList.Clear();
  ReadListBegin();
  while (!EndOfList()) aList.Add(ReadString());
  ReadListEnd();
}

// ---------------------------------------------------------------------------
// TzdWriter

TzdWriter::TzdWriter(TzdStream& aStream, int32_t aBufSize)
    : wrStream(&aStream),
      wrBuffer(static_cast<size_t>(std::max<int32_t>(aBufSize, 16))) {}

TzdWriter::~TzdWriter() {
  // A destructor never throws (a writer held by a unique_ptr or a member
  // would end the process): whoever needs the bytes flushes first. A failure
  // here is swallowed and left as the thread's last converted exception.
  try {
    FlushBuffer();
  } catch (...) {
    ConvertException(std::current_exception(), nullptr, static_cast<IzdExceptionData*>(nullptr), 0);
  }
}

void TzdWriter::FlushBuffer() {
  // The count is reset before the write. If the stream throws, the destructor then has nothing
  // pending and does not send the same bytes again.
  if (wrBufPos > 0) {
    int32_t n = wrBufPos;
    wrBufPos = 0;
    wrStream->WriteBuffer(wrBuffer.data(), n);
  }
}

// Pending bytes are counted, so the position is the one the next byte will have once everything is
// flushed.
int64_t TzdWriter::GetPosition() const { return wrStream->GetPosition() + wrBufPos; }

// The buffer is flushed only when it is full and more bytes arrive. With 16 bytes of room and 10
// pending, writing 20 copies 6, flushes 16 and leaves 14 pending.
void TzdWriter::Write(const void* aBuffer, int32_t aCount) {
  auto* p = static_cast<const uint8_t*>(aBuffer);
  while (aCount > 0) {
    if (wrBufPos == static_cast<int32_t>(wrBuffer.size())) FlushBuffer();
    int32_t n = std::min(aCount, static_cast<int32_t>(wrBuffer.size()) - wrBufPos);
    std::memcpy(wrBuffer.data() + wrBufPos, p, static_cast<size_t>(n));
    wrBufPos += n;
    p += n;
    aCount -= n;
  }
}

void TzdWriter::WriteValue(TzdValueType aValue) {
  uint8_t b = aValue;
  Write(&b, 1);
}

void TzdWriter::WriteUInt32(uint32_t aValue) {
  uint8_t b[4];
  StoreUInt32(b, aValue);
  Write(b, 4);
}

// Lengths stop at the int32_t maximum, the same bound ReadLength enforces.
void TzdWriter::WriteLength(size_t aLength) {
  if (aLength > static_cast<size_t>(std::numeric_limits<int32_t>::max())) throw EzdWriteError(kzdWriteErrorText);
  WriteUInt32(static_cast<uint32_t>(aLength));
}

// Picks the narrowest form that holds the value: -1 takes the type and FF, 200 takes vaInt16 with
// C8 00. The reader accepts each width, so callers need not know which was chosen.
void TzdWriter::WriteInteger(int32_t aValue) {
  if (aValue >= -128 && aValue <= 127) {
    WriteValue(vaInt8);
    uint8_t b = static_cast<uint8_t>(aValue);
    Write(&b, 1);
  } else if (aValue >= -32768 && aValue <= 32767) {
    WriteValue(vaInt16);
    uint8_t b[2];
    StoreUInt16(b, static_cast<uint16_t>(aValue));
    Write(b, 2);
  } else {
    WriteValue(vaInt32);
    WriteUInt32(static_cast<uint32_t>(aValue));
  }
}

void TzdWriter::WriteInteger(int64_t aValue) {
  if (aValue >= std::numeric_limits<int32_t>::min() && aValue <= std::numeric_limits<int32_t>::max()) {
    WriteInteger(static_cast<int32_t>(aValue));
    return;
  }
  WriteValue(vaInt64);
  uint8_t b[8];
  StoreUInt64(b, static_cast<uint64_t>(aValue));
  Write(b, 8);
}

void TzdWriter::WriteBoolean(bool aValue) { WriteValue(aValue ? vaTrue : vaFalse); }

// Writes no type byte and cuts at 255 bytes without regard to characters. WriteIdent therefore
// shortens its text beforehand.
void TzdWriter::WriteStr(std::string_view aBytes) {
  uint8_t n = static_cast<uint8_t>(std::min<size_t>(aBytes.size(), 255));
  Write(&n, 1);
  Write(aBytes.data(), n);
}

void TzdWriter::WriteIdent(std::u16string_view aIdent) {
  if (EqualsIgnoreCase(aIdent, u"False")) {
    WriteValue(vaFalse);
  } else if (EqualsIgnoreCase(aIdent, u"True")) {
    WriteValue(vaTrue);
  } else if (EqualsIgnoreCase(aIdent, u"Null")) {
    WriteValue(vaNull);
  } else if (EqualsIgnoreCase(aIdent, u"nil")) {
    WriteValue(vaNil);
  } else {
    std::string u = zdUtf16ToUtf8(aIdent);
    // u[n] is the first byte to be dropped; while it continues a character, the cut moves back. If
    // a two-byte character occupies bytes 254 and 255, the cut falls from 255 to 254 and the whole
    // character goes.
    if (u.size() > 255) {
      // Cut to 255 bytes, not inside a character.
      size_t n = 255;
      while (n > 0 && (static_cast<uint8_t>(u[n]) & 0xC0) == 0x80) --n;
      u.resize(n);
    }
    WriteValue(vaIdent);
    WriteStr(u);
  }
}

// UTF-8 is used only when strictly shorter than UTF-16. "abc" goes as vaString, 300 ASCII letters
// as vaLString, "aé" (3 bytes against 4) as vaUTF8String. A lone "é" needs 2 bytes either way and
// goes as vaWString, as does an empty text.
void TzdWriter::WriteString(std::u16string_view aText) {
  const std::string u = zdUtf16ToUtf8(aText);
  // A text with a lone surrogate has no exact UTF-8 form: it goes as UTF-16.
  if (u.size() < 2 * aText.size() && !HasLoneSurrogate(aText)) {
    // The byte-string types are decoded with a code page on reading, so they may carry ASCII only;
    // any byte from 128 up needs the UTF-8 type.
    const bool wide = std::any_of(u.begin(), u.end(), [](char c) { return static_cast<uint8_t>(c) >= 128; });
    if (wide) {
      WriteValue(vaUTF8String);
      WriteLength(u.size());
    } else if (u.size() > 255) {
      WriteValue(vaLString);
      WriteLength(u.size());
    } else {
      WriteValue(vaString);
      uint8_t n = static_cast<uint8_t>(u.size());
      Write(&n, 1);
    }
    Write(u.data(), static_cast<int32_t>(u.size()));
    return;
  }
  WriteWideString(aText);
}

void TzdWriter::WriteChar(char16_t aChar) { WriteString(std::u16string_view(&aChar, 1)); }

void TzdWriter::WriteFloat(const TzdExtended& aValue) {
  WriteValue(vaExtended);
  Write(aValue.Bytes, 10);
}

void TzdWriter::WriteSingle(float aValue) {
  WriteValue(vaSingle);
  uint32_t bits;
  std::memcpy(&bits, &aValue, 4);
  WriteUInt32(bits);
}

void TzdWriter::WriteDouble(double aValue) {
  WriteValue(vaDouble);
  uint8_t b[8];
  uint64_t bits;
  std::memcpy(&bits, &aValue, 8);
  StoreUInt64(b, bits);
  Write(b, 8);
}

void TzdWriter::WriteCurrency(int64_t aScaled) {
  WriteValue(vaCurrency);
  uint8_t b[8];
  StoreUInt64(b, static_cast<uint64_t>(aScaled));
  Write(b, 8);
}

void TzdWriter::WriteDate(double aDateTime) {
  WriteValue(vaDate);
  uint8_t b[8];
  uint64_t bits;
  std::memcpy(&bits, &aDateTime, 8);
  StoreUInt64(b, bits);
  Write(b, 8);
}

void TzdWriter::WriteVariant(const TzdVariant& aValue) {
  // The storage class picks the form, not the exact variant type. ReadVariant can therefore return
  // another type than was written: an 8-byte float goes as vaExtended and comes back as a Double.
  const TzdVarKind& kind = zdVarKind(aValue.GetType());
  switch (kind.Class) {
    case TzdVarClass::Empty:
      WriteValue(vaNil);
      return;
    case TzdVarClass::Null:
      WriteValue(vaNull);
      return;
    case TzdVarClass::Integer:
      // An unsigned 64-bit value beyond the signed range goes as its text.
      if (kind.Signed || kind.Size < 8)
        WriteInteger(aValue.GetInt());
      else
        WriteString(aValue.AsText());
      return;
    case TzdVarClass::Float:
      if (kind.Size == 4)
        WriteSingle(static_cast<float>(aValue.GetFloat()));
      else
        WriteFloat(TzdExtended::FromDouble(aValue.GetFloat()));
      return;
    case TzdVarClass::Currency:
      WriteCurrency(aValue.GetInt());
      return;
    case TzdVarClass::Date:
      WriteDate(aValue.GetFloat());
      return;
    case TzdVarClass::Boolean:
      WriteBoolean(aValue.GetInt() != 0);
      return;
    case TzdVarClass::Text:
      WriteString(aValue.GetText());
      return;
    case TzdVarClass::AnsiText:
      WriteString(aValue.AsText());
      return;
    case TzdVarClass::Bytes:
      // A byte array has no form here, so it is refused before anything is written.
      throw EzdWriteError(kzdWriteErrorText);
    case TzdVarClass::Custom: {
      // The total length precedes the content, so the name, count and bytes are first assembled in
      // a stream of their own.
      TzdMemoryStream outer;
      {
        TzdWriter inner(outer, 1024);
        inner.WriteString(aValue.GetText());
        std::vector<uint8_t> bytes = aValue.GetBytes();
        inner.WriteLength(bytes.size());
        inner.Write(bytes.data(), static_cast<int32_t>(bytes.size()));
        // Flushed explicitly because the destructor swallows errors, and outer must be complete
        // before its size is taken.
        inner.FlushBuffer();
      }
      WriteValue(vaBinary);
      WriteLength(static_cast<size_t>(outer.GetSize()));
      Write(outer.GetMemory(), static_cast<int32_t>(outer.GetSize()));
      return;
    }
  }
}

void TzdWriter::WriteAnsiString(std::string_view aBytes) {
  if (aBytes.size() < 256) {
    WriteValue(vaString);
    uint8_t n = static_cast<uint8_t>(aBytes.size());
    Write(&n, 1);
  } else {
    WriteValue(vaLString);
    WriteLength(aBytes.size());
  }
  Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
}

void TzdWriter::WriteAnsiChar(char aChar) { WriteAnsiString(std::string_view(&aChar, 1)); }

void TzdWriter::WriteWideString(std::u16string_view aText) {
  WriteValue(vaWString);
  // The length counts UTF-16 units, not bytes, as ReadString expects.
  WriteLength(aText.size());
  uint8_t b[512];
  size_t i = 0;
  while (i < aText.size()) {
    // Converts at most 256 units at a time, so the stack buffer suffices for any length: 300 units
    // go out as 256 and 44.
    size_t n = std::min<size_t>(aText.size() - i, sizeof b / 2);
    for (size_t k = 0; k < n; ++k) StoreUInt16(b + 2 * k, aText[i + k]);
    Write(b, static_cast<int32_t>(2 * n));
    i += n;
  }
}

void TzdWriter::WriteBinary(const void* aBuffer, int32_t aSize) {
  // Checked before the type byte, so a negative size leaves the output untouched.
  if (aSize < 0) throw EzdWriteError(kzdWriteErrorText);
  WriteValue(vaBinary);
  WriteUInt32(static_cast<uint32_t>(aSize));
  Write(aBuffer, aSize);
}

void TzdWriter::WriteBytes(const std::vector<uint8_t>& aBytes) {
  WriteValue(vaBinary);
  WriteLength(aBytes.size());
  if (!aBytes.empty()) Write(aBytes.data(), static_cast<int32_t>(aBytes.size()));
}

void TzdWriter::WriteGuid(const TzdGUID& aGuid) {
  uint8_t b[16];
  StoreUInt32(b, aGuid.D1);
  StoreUInt16(b + 4, aGuid.D2);
  StoreUInt16(b + 6, aGuid.D3);
  std::memcpy(b + 8, aGuid.D4, 8);
  WriteBinary(b, 16);
}

void TzdWriter::WriteStrings(const TzdStringList& aList) {
  WriteListBegin();
  for (int i = 0; i < aList.Count(); ++i) WriteString(aList.Get(i));
  WriteListEnd();
}

void TzdWriter::WriteWideStrings(const TzdStringList& aList) {
  WriteListBegin();
  for (int i = 0; i < aList.Count(); ++i) WriteWideString(aList.Get(i));
  WriteListEnd();
}

void TzdWriter::WriteAnsiStrings(const TzdStringList& aList) {
  WriteListBegin();
  // The strings pass through the code page kzdCpAcp here, unlike WriteStrings and
  // WriteWideStrings, which keep the full UTF-16 text. ReadStrings reads all three forms.
  for (int i = 0; i < aList.Count(); ++i) WriteAnsiString(zdWideStringToString(aList.Get(i), kzdCpAcp));
  WriteListEnd();
}

// ---------------------------------------------------------------------------
// TzdReplyReader and TzdRequestWriter

namespace {
// Lets the check run inside the initializer list, before the reader base takes a reference to the
// stream.
TzdStream& CheckedStream(const std::unique_ptr<TzdStream>& aStream) {
  zdAssert(aStream != nullptr, kUnit);
  return *aStream;
}
}  // namespace

// The stream is moved into the owning base, and the reader base then refers to it there. This
// relies on the owner being constructed first and destroyed last, since the destructor of
// TzdReader may still seek.
TzdReplyReader::TzdReplyReader(std::unique_ptr<TzdStream> aStream)
    : zd_detail::TzdOwnedStream{std::move(aStream)}, TzdReader(CheckedStream(rrStream)) {}

TzdRequestWriter::TzdRequestWriter(TzdProcessStreamedRequest aProcessStreamedRequest)
    : zd_detail::TzdOwnedRequestStream{std::make_unique<TzdMemoryStream>(-1)},
      TzdWriter(*rwRequestStream),
      rwProcessStreamedRequest(std::move(aProcessStreamedRequest)) {}

// The last bytes may still sit in the writer's buffer, so they are flushed before the rewind;
// otherwise the callback would see a truncated request. aReply is null when no reply is wanted.
uint32_t TzdRequestWriter::Process(int32_t aMsgID, TzdStream* aReply) {
  zdAssert(static_cast<bool>(rwProcessStreamedRequest), kUnit);
  FlushBuffer();
  rwRequestStream->SetPosition(0);
  uint32_t result = rwProcessStreamedRequest(aMsgID, *rwRequestStream, aReply);
  // The next request starts from an empty stream.
  rwRequestStream->Clear();
  return result;
}

// The writer keeps ownership of the reply reader and returns a plain pointer. ReleaseReply must
// take it before the next Request, as the assertion demands an empty slot. The reply is rewound
// because the callback leaves it positioned after what it wrote.
TzdReplyReader* TzdRequestWriter::Request(int32_t aMsgID, uint32_t& aResult) {
  zdAssert(rwReplyReader == nullptr, kUnit);
  auto reply = std::make_unique<TzdMemoryStream>(-1);
  aResult = Process(aMsgID, reply.get());
  reply->SetPosition(0);
  rwReplyReader = std::make_unique<TzdReplyReader>(std::move(reply));
  return rwReplyReader.get();
}

std::unique_ptr<TzdReplyReader> TzdRequestWriter::ReleaseReply() { return std::move(rwReplyReader); }

uint32_t TzdRequestWriter::RequestNoReply(int32_t aMsgID) { return Process(aMsgID, nullptr); }

uint32_t TzdRequestWriter::RequestIntoStream(int32_t aMsgID, TzdStream& aStream) { return Process(aMsgID, &aStream); }
