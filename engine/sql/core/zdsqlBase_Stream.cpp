// The node-tree stream's writer and reader; the format and what they keep
// true are stated at the head of zdsqlBase_Stream.h.
#include "engine/sql/core/zdsqlBase_Stream.h"

#include <algorithm>
#include <climits>

#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"

namespace {

constexpr char16_t kStoreAction[] = u"TzdSqlPSMWriter.WriteLString";
constexpr char16_t kLoadAction[] = u"TzdSqlPSMReader.ReadLString";
// The count in front of a PString is a single byte, so 255 is the longest text it can announce.
constexpr size_t kMaxPString = 255;

// Counts a level of nesting for a scope.
class TDepth {
 public:
  // Holds the counter by reference and lowers it in the destructor, so the depth is right again
  // even when saving a child throws halfway.
  explicit TDepth(int32_t& aDepth) : dDepth(aDepth) { ++dDepth; }
  ~TDepth() { --dDepth; }
  TDepth(const TDepth&) = delete;
  TDepth& operator=(const TDepth&) = delete;

 private:
  int32_t& dDepth;
};

// Byte i is the value shifted right by 8 * i, so 0x01020304 goes out as 04 03 02 01 whatever the
// byte order of the host. GetLittleEndian is the exact inverse.
template <class T>
void PutLittleEndian(TzdStream& aStream, T aValue) {
  uint8_t bytes[sizeof(T)];
  for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(static_cast<uint64_t>(aValue) >> (8 * i));
  aStream.WriteBuffer(bytes, static_cast<int32_t>(sizeof(T)));
}

template <class T>
T GetLittleEndian(const uint8_t* aBytes) {
  // Gathered in 64 bits because a byte would otherwise be promoted to int, and the shifts of up to
  // 56 bits needed for an Int64 would be undefined there.
  uint64_t value = 0;
  for (size_t i = 0; i < sizeof(T); ++i) value |= static_cast<uint64_t>(aBytes[i]) << (8 * i);
  return static_cast<T>(value);
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlPSMWriter

void TzdSqlPSMWriter::WriteBool(bool aValue) { WriteByte(aValue ? 1 : 0); }

void TzdSqlPSMWriter::WriteByte(uint8_t aValue) { FTargetStream.WriteBuffer(&aValue, 1); }

void TzdSqlPSMWriter::WriteInt(int32_t aValue) { PutLittleEndian(FTargetStream, static_cast<uint32_t>(aValue)); }

void TzdSqlPSMWriter::WriteInt64(int64_t aValue) { PutLittleEndian(FTargetStream, static_cast<uint64_t>(aValue)); }

void TzdSqlPSMWriter::WriteLString(std::u16string_view aText) {
  std::string bytes;
  // Encoding comes before any output, so a refused text leaves neither a count nor part of its
  // bytes in the stream.
  if (!zdTryEncodeExact(aText, 0, bytes, kStoreAction)) {
    throw EzdInternalSQLException(u"The text \"%s\" cannot be stored in code page %d",
                                  {aText, static_cast<int64_t>(zdDefaultCodePage())});
  }
  // The count is stored as a signed Int; a larger size would turn negative in the cast and the
  // reader would refuse it.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) throw EzdWriteError(kzdWriteErrorText);
  WriteInt(static_cast<int32_t>(bytes.size()));
  if (!bytes.empty()) FTargetStream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

void TzdSqlPSMWriter::WritePString(std::string_view aBytes) {
  const size_t count = std::min(aBytes.size(), kMaxPString);
  WriteByte(static_cast<uint8_t>(count));
  if (count > 0) FTargetStream.WriteBuffer(aBytes.data(), static_cast<int32_t>(count));
}

void TzdSqlPSMWriter::WriteWString(std::u16string_view aText) {
  // The count is in UTF-16 units, but the limit is half of INT32_MAX so that the byte length,
  // twice the count, still fits an Int.
  if (aText.size() > static_cast<size_t>(INT32_MAX / 2)) throw EzdWriteError(kzdWriteErrorText);
  WriteInt(static_cast<int32_t>(aText.size()));
  for (char16_t unit : aText) PutLittleEndian(FTargetStream, static_cast<uint16_t>(unit));
}

void TzdSqlPSMWriter::WriteNode(TzdSqlNode* aNode) {
  zdAssert(aNode != nullptr, u"zdsqlBase");
  // Tested before the guard raises the depth, with the same limit as ReadNode: 16384 nested nodes
  // pass in both directions and the next one is refused. Nothing of the refused node has been
  // written yet, though its ancestors have been in part.
  if (FDepth >= kzdSqlMaxNodeNesting) TzdSqlNode::RaiseStatementError(u"Statement nested too deeply to be stored");
  TDepth depth(FDepth);
  WriteByte(kzdSqlNodeMarker);
  WriteInt(aNode->GetStreamVersion());
  // Class names are the engine's own (plain letters and digits).
  const std::u16string_view name(aNode->ClassName());
  // The name is cut before the conversion and WritePString caps the resulting bytes again, so the
  // count byte cannot wrap.
  WritePString(zdWideStringToString(name.substr(0, std::min(name.size(), kMaxPString)), 0));
  aNode->SaveToStream(*this);
}

void TzdSqlPSMWriter::WriteNodeOpt(TzdSqlNode* aNode) {
  WriteBool(aNode != nullptr);
  if (aNode != nullptr) WriteNode(aNode);
}

// ---------------------------------------------------------------------------
// TzdSqlPSMReader

void TzdSqlPSMReader::Corrupt() { throw EzdReadError(kzdReadErrorText); }

int64_t TzdSqlPSMReader::Left() {
  // A position beyond the end would give a negative difference; it counts as nothing left.
  const int64_t left = FSourceStream.GetSize() - FSourceStream.GetPosition();
  return left > 0 ? left : 0;
}

void TzdSqlPSMReader::Need(int64_t aCount) {
  if (aCount < 0 || aCount > Left()) Corrupt();
}

bool TzdSqlPSMReader::ReadBool() { return ReadByte() != 0; }

uint8_t TzdSqlPSMReader::ReadByte() {
  uint8_t value = 0;
  FSourceStream.ReadBuffer(&value, 1);
  return value;
}

int32_t TzdSqlPSMReader::ReadInt() {
  uint8_t bytes[4];
  FSourceStream.ReadBuffer(bytes, 4);
  return static_cast<int32_t>(GetLittleEndian<uint32_t>(bytes));
}

int64_t TzdSqlPSMReader::ReadInt64() {
  uint8_t bytes[8];
  FSourceStream.ReadBuffer(bytes, 8);
  return static_cast<int64_t>(GetLittleEndian<uint64_t>(bytes));
}

std::u16string TzdSqlPSMReader::ReadLString() {
  const int32_t count = ReadInt();
  // Must precede the allocation: a damaged count of 2,000,000,000 in a stream with 20 bytes left
  // fails here instead of reserving two gigabytes.
  Need(count);
  if (count == 0) return std::u16string();
  std::string bytes(static_cast<size_t>(count), '\0');
  FSourceStream.ReadBuffer(bytes.data(), count);
  return zdDecodeText(bytes, 0, kLoadAction);
}

std::string TzdSqlPSMReader::ReadPString() {
  const uint8_t count = ReadByte();
  Need(count);
  std::string bytes(count, '\0');
  if (count > 0) FSourceStream.ReadBuffer(bytes.data(), count);
  return bytes;
}

std::u16string TzdSqlPSMReader::ReadWString() {
  const int32_t count = ReadInt();
  if (count < 0) Corrupt();
  // Widened to 64 bits before doubling, since a count of 1,500,000,000 would overflow an Int when
  // multiplied by 2.
  Need(static_cast<int64_t>(count) * 2);
  std::u16string text(static_cast<size_t>(count), u'\0');
  for (char16_t& unit : text) {
    uint8_t bytes[2];
    FSourceStream.ReadBuffer(bytes, 2);
    unit = static_cast<char16_t>(bytes[0] | (bytes[1] << 8));
  }
  return text;
}

// The bound is only a ceiling for the caller's loop, as one byte per element is the least
// possible; elements that need more are caught by their own reads.
int32_t TzdSqlPSMReader::ReadCount() {
  const int32_t count = ReadInt();
  Need(count);
  return count;
}

// The marker, the version and the class name, and the node made; kept out
// of ReadNode so that its temporaries do not stay on the stack while the
// node's children load (every nesting level costs ReadNode's frame).
[[gnu::noinline]] TzdSqlNodePtr TzdSqlPSMReader::ReadNodeHead(TzdSqlNode* aOwner, int32_t& aVersion) {
  // A node without the marker carries no version and counts as version 1. Its first byte is
  // already the length of its class name, which therefore cannot be 255 in that form.
  aVersion = 1;
  if (ReadByte() == kzdSqlNodeMarker) {
    aVersion = ReadInt();
  } else {
    FSourceStream.Seek(-1, soCurrent);  // the byte is the class name's length
  }
  std::string name = ReadPString();
  // An empty first name means that the real one follows as a second PString: the bytes 00 03 and
  // three letters give a three-letter name.
  if (name.empty()) name = ReadPString();
  if (name.empty()) Corrupt();
  return CreateSqlNodeByClassName(zdStringToWideString(name, 0), aOwner);
}

// Works recursively: LoadFromStream of a node calls back into this reader for its children. Depth
// and version are therefore put back on both exits, and a parent that reads further fields after a
// child again gets its own version from GetVersion.
TzdSqlNodePtr TzdSqlPSMReader::ReadNode(TzdSqlNode* aOwner) {
  if (FDepth >= kzdSqlMaxNodeNesting) Corrupt();
  const int32_t savedVersion = FVersion;
  ++FDepth;
  try {
    // The head stores the version straight into FVersion, because LoadFromStream may ask for it to
    // decide which fields to expect. If loading throws, the node pointer frees the half-loaded
    // node while the stack unwinds.
    TzdSqlNodePtr node = ReadNodeHead(aOwner, FVersion);
    node->LoadFromStream(*this);
    --FDepth;
    FVersion = savedVersion;
    return node;
  } catch (...) {
    --FDepth;
    FVersion = savedVersion;
    throw;
  }
}

TzdSqlNodePtr TzdSqlPSMReader::ReadNodeOpt(TzdSqlNode* aOwner) {
  if (!ReadBool()) return nullptr;
  return ReadNode(aOwner);
}
