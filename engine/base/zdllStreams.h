// In-memory streams and the reader and writer of tagged values.
//
// The tagged-value stream is the byte format of every stored descriptor, of
// the data dictionary kept in each table file and of exchanged records: a
// sequence of values, each a one-byte TzdValueType followed by its bytes,
// numbers little-endian. Its encoding is part of the stored table format.
//
// TzdStream stands for the platform's stream class, TzdReader and TzdWriter
// for its streaming reader and writer together with the engine's additions.
// None of these classes is thread-safe.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllVariant.h"

// ---------------------------------------------------------------------------
// Errors of streams, readers and writers

ZD_DECLARE_RUNTIME_ERROR(EzdStreamError, EzdRuntimeError);
ZD_DECLARE_RUNTIME_ERROR(EzdFilerError, EzdStreamError);
ZD_DECLARE_RUNTIME_ERROR(EzdReadError, EzdFilerError);
ZD_DECLARE_RUNTIME_ERROR(EzdWriteError, EzdFilerError);
ZD_DECLARE_RUNTIME_ERROR(EzdFileStreamError, EzdStreamError);

// A stream that cannot supply the bytes asked for, or a malformed stream.
inline constexpr char16_t kzdReadErrorText[] = u"Erreur de lecture du flux";
// A value that cannot be written, or a stream that cannot take the bytes.
inline constexpr char16_t kzdWriteErrorText[] = u"Erreur d'\u00E9criture dans le flux";
// A value of another type than the one asked for.
inline constexpr char16_t kzdInvalidPropertyValueText[] = u"Valeur de propri\u00E9t\u00E9 incorrecte";
inline constexpr char16_t kzdBase64LengthText[] = u"Base64ToStr: illegal input length!";

// ---------------------------------------------------------------------------
// Streams

enum TzdSeekOrigin : uint16_t { soBeginning = 0, soCurrent = 1, soEnd = 2 };

// A byte stream with a read/write position and a size.
class TzdStream {
 public:
  TzdStream() = default;
  TzdStream(const TzdStream&) = delete;
  TzdStream& operator=(const TzdStream&) = delete;
  virtual ~TzdStream() = default;

  // Copy up to aCount bytes and answer how many were copied.
  virtual int32_t Read(void* aBuffer, int32_t aCount) = 0;
  virtual int32_t Write(const void* aBuffer, int32_t aCount) = 0;
  // Moves the position and answers it.
  virtual int64_t Seek(int64_t aOffset, TzdSeekOrigin aOrigin) = 0;
  virtual int64_t GetSize();
  // Does nothing in streams that cannot change their size.
  virtual void SetSize(int64_t aNewSize);

  int64_t GetPosition() { return Seek(0, soCurrent); }
  void SetPosition(int64_t aPosition) { Seek(aPosition, soBeginning); }
  // Exactly aCount bytes, or EzdReadError / EzdWriteError.
  void ReadBuffer(void* aBuffer, int32_t aCount);
  void WriteBuffer(const void* aBuffer, int32_t aCount);
  // Copies aCount bytes from aSource at its position; 0 copies the whole of
  // aSource from its beginning. Answers the bytes copied.
  int64_t CopyFrom(TzdStream& aSource, int64_t aCount);
};

// A stream over a block of memory.
class TzdCustomMemoryStream : public TzdStream {
 public:
  int32_t Read(void* aBuffer, int32_t aCount) override;
  // Sets the position from the origin without any clamping.
  int64_t Seek(int64_t aOffset, TzdSeekOrigin aOrigin) override;
  int64_t GetSize() override { return cmsSize; }

  void SaveToStream(TzdStream& aStream);
  void SaveToFile(const std::u16string& aFileName);
  void* GetMemory() const { return cmsMemory; }
  TzdCustomMemoryStream& TheStream() { return *this; }

 protected:
  void SetPointer(void* aMemory, int64_t aSize);

  uint8_t* cmsMemory = nullptr;
  int64_t cmsSize = 0;
  int64_t cmsPosition = 0;
};

class TzdosVirtualMemory;

// A growing stream whose memory comes straight from the system's virtual
// memory: address space is reserved ahead (doubling) and committed 4 KB at a
// time; a reservation is first extended in place, and otherwise its pages are
// remapped into a larger one, so that growing rarely copies. Memory is
// returned only by Clear (or SetCapacity(0)). Memory that cannot be had
// (address space or pages refused) raises EzdOutOfMemory, and the stream
// stays as it was.
class TzdMemoryStream : public TzdCustomMemoryStream {
 public:
  // aInitial: the bytes reserved at the first growth; -1 gives 64 KB, other
  // values below 64 KB give 512 KB, and all are rounded up to 64 KB.
  // aMemory: the virtual-memory layer (nil: the system's; tests hand one
  // that fails on purpose).
  explicit TzdMemoryStream(int32_t aInitial = -1, TzdosVirtualMemory* aMemory = nullptr);
  ~TzdMemoryStream() override;

  int32_t Write(const void* aBuffer, int32_t aCount) override;
  void SetSize(int64_t aNewSize) override;
  void Clear();
  void LoadFromStream(TzdStream& aStream);
  void LoadFromFile(const std::u16string& aFileName);

  int64_t GetCapacity() const { return msCommited; }
  void SetCapacity(int64_t aNewCapacity);

  int64_t GetReserveInitial() const { return msReserveInitial; }
  int64_t GetReserved() const { return msReserved; }
  // The address ranges the reservation is made of (1 when it never grew in
  // place, 0 when nothing is reserved).
  size_t GetReservedRangeCount() const;

 protected:
  // Brings the memory to a new capacity; answers the memory (nil for 0).
  virtual void* Realloc(int64_t& aNewCapacity);

 private:
  struct TRange {
    void* Base = nullptr;
    size_t Size = 0;
  };
  void ReleaseAll();
  // Moves the memory to a new reservation of aReserved bytes with aCapacity
  // committed; answers the new memory.
  uint8_t* MoveTo(int64_t aReserved, int64_t aCapacity);
  // Zeroes the kept bytes an earlier stream left between the capacity and
  // aCapacity, before the capacity grows to aCapacity in place.
  void ZeroKeptUpTo(int64_t aCapacity);

  TzdosVirtualMemory* msMemory = nullptr;
  int64_t msReserveInitial = 0;
  int64_t msReserved = 0;
  std::vector<TRange> msReservedBases;  // filled once the reservation grew in place
  int64_t msCommited = 0;
  // The bytes of a reservation kept from an earlier stream that are readable
  // and writable already; those beyond the capacity still hold what the
  // earlier stream left there.
  int64_t msTouched = 0;
};

// A stream over a buffer the caller owns; it never grows.
class TzdStaticMemoryStream : public TzdCustomMemoryStream {
 public:
  TzdStaticMemoryStream(void* aMemory, int64_t aSize);
  TzdStaticMemoryStream(const void* aMemory, int64_t aSize);
  // Copies at most up to the end of the buffer.
  int32_t Write(const void* aBuffer, int32_t aCount) override;

 private:
  bool smReadOnly = false;
};

// A stream over an 8-bit string.
class TzdAnsiStringStream : public TzdStream {
 public:
  explicit TzdAnsiStringStream(std::string aString = std::string());

  int32_t Read(void* aBuffer, int32_t aCount) override;
  int32_t Write(const void* aBuffer, int32_t aCount) override;
  // Clamps the position to 0 .. length; from the end it is length - offset.
  int64_t Seek(int64_t aOffset, TzdSeekOrigin aOrigin) override;
  int64_t GetSize() override { return static_cast<int64_t>(assDataString.size()); }
  void SetSize(int64_t aNewSize) override;

  // Up to aCount characters from the position.
  std::string ReadString(int32_t aCount);
  void WriteString(std::string_view aString);
  const std::string& GetDataString() const { return assDataString; }

 private:
  std::string assDataString;
  int64_t assPosition = 0;
};

// ---------------------------------------------------------------------------
// Tagged values

enum TzdValueType : uint8_t {
  vaNull = 0,
  vaList = 1,
  vaInt8 = 2,
  vaInt16 = 3,
  vaInt32 = 4,
  vaExtended = 5,
  vaString = 6,
  vaIdent = 7,
  vaFalse = 8,
  vaTrue = 9,
  vaBinary = 10,
  vaSet = 11,
  vaLString = 12,
  vaNil = 13,
  vaCollection = 14,
  vaSingle = 15,
  vaCurrency = 16,
  vaDate = 17,
  vaWString = 18,
  vaInt64 = 19,
  vaUTF8String = 20,
  vaDouble = 21,
};

// Lists and collections nested deeper than this are refused when read.
inline constexpr int kzdMaxValueNesting = 256;

// An 80-bit extended floating-point value, kept as its 10-byte image
// (64-bit significand with explicit integer bit, then sign and 15-bit
// exponent, little-endian), so that it survives unchanged on any CPU.
struct TzdExtended {
  uint8_t Bytes[10] = {};

  // Exact: every double, every 64-bit integer.
  static TzdExtended FromDouble(double aValue);
  static TzdExtended FromInt64(int64_t aValue);
  static TzdExtended FromLongDouble(long double aValue);
  // Rounded to nearest; NaN stays NaN with the top of its payload.
  double ToDouble() const;
  long double ToLongDouble() const;

  uint64_t Significand() const;
  uint16_t SignExponent() const;

  friend bool operator==(const TzdExtended& a, const TzdExtended& b);
};

// Reads tagged values through a 4096-byte buffer. Destroying a reader moves
// the stream back over the bytes it buffered but did not consume, so the
// stream stands right after the last value read. Every length and count read
// is checked against the bytes left before anything is allocated.
class TzdReader {
 public:
  explicit TzdReader(TzdStream& aStream, int32_t aBufSize = 4096);
  TzdReader(const TzdReader&) = delete;
  TzdReader& operator=(const TzdReader&) = delete;
  virtual ~TzdReader();

  TzdReader& TheReader() { return *this; }
  TzdStream& GetStream() const { return *rdStream; }
  // The position of the next byte to be read.
  int64_t GetPosition() const;
  void SetPosition(int64_t aPosition);
  // Bytes between the reading position and the end of the stream.
  int64_t BytesLeft() const;

  // Raw bytes, whatever they are; EzdReadError when the stream runs out.
  void Read(void* aBuffer, int32_t aCount);

  TzdValueType ReadValue();
  TzdValueType NextValue();  // not consumed
  // Reads the type; when it is not aExpected, skips the whole value and
  // raises the invalid-value error.
  void CheckValue(TzdValueType aExpected);
  void SkipValue();

  int32_t ReadInteger();
  int64_t ReadInt64();
  bool ReadBoolean();
  std::u16string ReadIdent();
  TzdExtended ReadFloat();
  double ReadDouble();
  float ReadSingle();
  double ReadDate();
  int64_t ReadCurrency();  // ten-thousandths
  TzdVariant ReadVariant();
  // vaWString and vaUTF8String as text; vaString and vaLString decoded in the
  // default code page.
  std::u16string ReadString();
  std::u16string ReadWideString() { return ReadString(); }
  char16_t ReadChar();
  char ReadAnsiChar();
  // A 1-byte length and that many bytes (names inside values).
  std::string ReadStr();

  void ReadListBegin() { CheckValue(vaList); }
  void ReadListEnd() { CheckValue(vaNull); }
  bool EndOfList() { return NextValue() == vaNull; }

  // vaBinary whose length equals aSize.
  void ReadBinary(void* aBuffer, int32_t aSize);
  std::vector<uint8_t> ReadBytes();
  TzdGUID ReadGuid();
  // Clears the list, then a list of strings.
  void ReadStrings(TzdStringList& aList);

 protected:
  [[noreturn]] static void ReadError();
  [[noreturn]] static void PropValueError();
  uint8_t ReadByte();
  uint32_t ReadUInt32();
  uint64_t ReadUInt64();
  // An 8-byte float of the given type, or an integer value converted.
  double ReadDoubleTagged(TzdValueType aType);
  // A 4-byte length checked against the bytes left (times aUnit).
  uint32_t ReadLength(uint32_t aUnit = 1);
  void SkipBytes(uint64_t aCount);

 private:
  void FillBuffer();
  void SkipValueAt(int aDepth);
  std::string ReadAnsiBody(TzdValueType aType);

  TzdStream* rdStream = nullptr;
  std::vector<uint8_t> rdBuffer;
  int32_t rdBufPos = 0;
  int32_t rdBufEnd = 0;
};

// Writes tagged values through a 4096-byte buffer. FlushBuffer writes the
// buffer out and reports failures; call it before the bytes are used.
// Destroying a writer also writes out its buffer, but never raises: a
// failure there is swallowed and left as the thread's last converted
// exception (EzdBaseException::GetLastConvertedException).
class TzdWriter {
 public:
  explicit TzdWriter(TzdStream& aStream, int32_t aBufSize = 4096);
  TzdWriter(const TzdWriter&) = delete;
  TzdWriter& operator=(const TzdWriter&) = delete;
  // Flushes; never raises (see above).
  virtual ~TzdWriter();

  TzdWriter& TheWriter() { return *this; }
  TzdStream& GetStream() const { return *wrStream; }
  void FlushBuffer();
  // The position at which the next byte goes.
  int64_t GetPosition() const;

  // Raw bytes with no type byte.
  void Write(const void* aBuffer, int32_t aCount);
  void WriteValue(TzdValueType aValue);

  // The smallest of vaInt8, vaInt16, vaInt32 (and vaInt64 for the 64-bit form).
  void WriteInteger(int32_t aValue);
  void WriteInteger(int64_t aValue);
  void WriteBoolean(bool aValue);
  void WriteListBegin() { WriteValue(vaList); }
  void WriteListEnd() { WriteValue(vaNull); }
  void WriteIdent(std::u16string_view aIdent);
  // The shortest of vaString, vaLString, vaUTF8String and vaWString.
  void WriteString(std::u16string_view aText);
  void WriteChar(char16_t aChar);
  void WriteFloat(const TzdExtended& aValue);
  void WriteFloat(double aValue) { WriteFloat(TzdExtended::FromDouble(aValue)); }
  void WriteSingle(float aValue);
  void WriteDouble(double aValue);
  void WriteCurrency(int64_t aScaled);
  void WriteDate(double aDateTime);
  void WriteVariant(const TzdVariant& aValue);
  // A 1-byte length (at most 255) and the bytes.
  void WriteStr(std::string_view aBytes);

  // 8-bit text as it is: vaString below 256 bytes, else vaLString.
  void WriteAnsiString(std::string_view aBytes);
  void WriteAnsiChar(char aChar);
  // Always vaWString.
  void WriteWideString(std::u16string_view aText);
  void WriteBinary(const void* aBuffer, int32_t aSize);
  void WriteBytes(const std::vector<uint8_t>& aBytes);
  void WriteGuid(const TzdGUID& aGuid);
  void WriteStrings(const TzdStringList& aList);
  void WriteWideStrings(const TzdStringList& aList);
  // Each line converted to 8-bit text in the default code page.
  void WriteAnsiStrings(const TzdStringList& aList);

 protected:
  void WriteUInt32(uint32_t aValue);
  void WriteLength(size_t aLength);

 private:
  TzdStream* wrStream = nullptr;
  std::vector<uint8_t> wrBuffer;
  int32_t wrBufPos = 0;
};

// ---------------------------------------------------------------------------
// Request and reply streams of the remote driver

namespace zd_detail {
struct TzdOwnedStream {
  std::unique_ptr<TzdStream> rrStream;
};
struct TzdOwnedRequestStream {
  std::unique_ptr<TzdMemoryStream> rwRequestStream;
};
}  // namespace zd_detail

// A reader over a stream it owns.
class TzdReplyReader : private zd_detail::TzdOwnedStream, public TzdReader {
 public:
  explicit TzdReplyReader(std::unique_ptr<TzdStream> aStream);
};

// Processes a request: message id, the request stream (positioned at 0), the
// stream to write the reply into (nil when no reply is wanted); answers the
// result code.
using TzdProcessStreamedRequest = std::function<uint32_t(int32_t aMsgID, TzdStream& aRequest, TzdStream* aReply)>;

// A writer into a request stream of its own that hands the request to a
// processing method and reads its reply.
class TzdRequestWriter : private zd_detail::TzdOwnedRequestStream, public TzdWriter {
 public:
  explicit TzdRequestWriter(TzdProcessStreamedRequest aProcessStreamedRequest);

  // Writes out the buffer, processes the request into a new reply stream and
  // answers a reader over the reply (kept by the writer until ReleaseReply).
  // A second Request while a reply is kept fails an assertion.
  TzdReplyReader* Request(int32_t aMsgID, uint32_t& aResult);
  std::unique_ptr<TzdReplyReader> ReleaseReply();
  uint32_t RequestNoReply(int32_t aMsgID);
  uint32_t RequestIntoStream(int32_t aMsgID, TzdStream& aStream);

 private:
  uint32_t Process(int32_t aMsgID, TzdStream* aReply);

  TzdProcessStreamedRequest rwProcessStreamedRequest;
  std::unique_ptr<TzdReplyReader> rwReplyReader;
};

// ---------------------------------------------------------------------------
// Base64 of 8-bit strings, in the engine's own form: the input is padded with
// zero bytes to a non-zero multiple of 3 (so the empty input gives "A==="),
// and decoding counts any character outside the alphabet as 61.

std::string zdStrToBase64(std::string_view aInput);
// Raises EzdRuntimeError "Base64ToStr: illegal input length!" unless the
// input is longer than 3 characters and a multiple of 4 long.
std::string zdBase64ToStr(std::string_view aInput);
