// Journals of the folders: the invariants are at the top of
// zdseJournalEngine.h.
#include "engine/storage/pager/zdseJournalEngine.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <iterator>
#include <map>
#include <memory>

#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUtils.h"
#include "engine/storage/pager/zdsrBufferManager_Internal.h"
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"
#include "engine/storage/pager/zdsrFileImplPosix.h"
#include "platform/os/zdosFile.h"
#include "platform/os/zdosRandom.h"

namespace {

constexpr char kHeaderSignature[4] = {'Z', 'D', 'J', 'H'};
constexpr char kLogSignature[4] = {'Z', 'D', 'J', 'L'};
constexpr char kFrameSignature[4] = {'Z', 'D', 'J', 'F'};
constexpr char kRecordSignature[4] = {'Z', 'D', 'J', 'R'};
constexpr uint32_t kComplete = 0xFFFFFFFFu;
constexpr uint8_t kNoImage = 1;
// Header offsets.
constexpr size_t kHeaderComplete = 4, kHeaderType = 8, kHeaderLog = 12, kHeaderVersion = 16, kHeaderSalt = 24,
                 kHeaderChecksum = 40, kHeaderChecked = 40;
// Frame header offsets.
constexpr size_t kFrameCount = 4, kFrameSalt = 8, kFrameLSN = 16, kFrameSequence = 24, kFrameLength = 32,
                 kFrameChecksum = 36;
// The frame headers a recovery reads: this version's, and those of
// version 1, which had no sequence number (a folder may hold such a
// journal, left by a crash, with commits its tables lack).
constexpr TzdJournalReader::TFrameForm kNumberedFrames{kzdJournalFrameHeaderSize, kFrameLength, kFrameChecksum,
                                                       true};
constexpr uint32_t kVersion1 = 1;
constexpr TzdJournalReader::TFrameForm kVersion1Frames{32, 24, 28, false};
// Record header offsets.
constexpr size_t kRecordBlock = 4, kRecordSize = 8, kRecordKind = 9, kRecordFlags = 10, kRecordName = 12;
constexpr uint32_t kMaxNameBytes = 255;
// A checkpoint reads over gaps between the images of one window (see
// CopyImages) up to this many bytes: a read call costs about what copying
// that much does, and the bytes between are mostly other windows' images.
constexpr uint64_t kWindowGapBytes = uint64_t{8} << 10;

const std::array<uint32_t, 256>& CrcTable() {
  static const std::array<uint32_t, 256> table = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) != 0 ? (c >> 1) ^ 0x82F63B78u : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  return table;
}

#if defined(__x86_64__)
__attribute__((target("sse4.2"))) uint32_t CrcHardware(const uint8_t* p, size_t n, uint32_t c) {
  uint64_t c64 = c;
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c64 = __builtin_ia32_crc32di(c64, v);
    p += 8;
    n -= 8;
  }
  c = static_cast<uint32_t>(c64);
  while (n-- > 0) c = __builtin_ia32_crc32qi(c, *p++);
  return c;
}
bool HasHardwareCrc() {
  static const bool has = __builtin_cpu_supports("sse4.2");
  return has;
}
#endif

// Products modulo the checksum's polynomial (bit-reflected), for combining
// checksums: aA times aB.
uint32_t MultiplyModP(uint32_t aA, uint32_t aB) {
  uint32_t m = uint32_t{1} << 31;
  uint32_t p = 0;
  for (;;) {
    if ((aA & m) != 0) {
      p ^= aB;
      if ((aA & (m - 1)) == 0) break;
    }
    m >>= 1;
    aB = (aB & 1) != 0 ? (aB >> 1) ^ 0x82F63B78u : aB >> 1;
  }
  return p;
}

// x to the power 8 * aBytes modulo the polynomial: what shifting a
// checksum over aBytes zero bytes multiplies it by.
uint32_t ShiftFor(uint64_t aBytes) {
  static const std::array<uint32_t, 32> powers = [] {
    std::array<uint32_t, 32> t{};
    uint32_t p = uint32_t{1} << 30;  // x^1
    t[0] = p;
    for (size_t n = 1; n < t.size(); ++n) t[n] = p = MultiplyModP(p, p);
    return t;
  }();
  uint32_t p = uint32_t{1} << 31;  // x^0
  for (unsigned k = 3; aBytes != 0; aBytes >>= 1, ++k) {
    if ((aBytes & 1) != 0) p = MultiplyModP(powers[k & 31], p);
  }
  return p;
}

[[noreturn]] void RaiseCorrupt(const std::u16string& aWhat) {
  throw Ezd1xJournalEngineException(8961, u"Journal record corrupt: %s", {aWhat});
}

bool IsPlainFileName(const std::string& aName) {
  if (aName.empty() || aName == "." || aName == "..") return false;
  return aName.find_first_of(std::string("/\\\0", 3)) == std::string::npos;
}

// The fields of a record header (kzdJournalRecordHeaderSize bytes at
// aRecord): whether an image follows, or the first field out of its range
// (aWhat).
bool ParseRecordHeader(const uint8_t* aRecord, TzdJournalImage& aImage, uint8_t& aKind, const char16_t*& aWhat) {
  aWhat = nullptr;
  if (std::memcmp(aRecord, kRecordSignature, 4) != 0) {
    aWhat = u"signature";
    return false;
  }
  const uint8_t sizeIndex = aRecord[kRecordSize];
  aKind = aRecord[kRecordKind];
  const uint8_t flags = aRecord[kRecordFlags];
  if (!zdIsFileBlockSize(sizeIndex)) {
    aWhat = u"block size";
  } else if (aKind != kzdJournalAfterImage && aKind != kzdJournalBeforeImage) {
    aWhat = u"image kind";
  } else if (flags > kNoImage || (flags == kNoImage && aKind != kzdJournalBeforeImage)) {
    aWhat = u"flags";
  }
  if (aWhat != nullptr) return false;
  aImage.Name.assign(reinterpret_cast<const char*>(aRecord + kRecordName + 1), aRecord[kRecordName]);
  if (!IsPlainFileName(aImage.Name)) {
    aWhat = u"table name";
    return false;
  }
  aImage.BlockNumber = zdLoadLE32(aRecord + kRecordBlock);
  aImage.BlockBytes = zdBlockBytes(static_cast<TzdBlockSizeAll>(sizeIndex));
  return flags != kNoImage;
}

std::string Utf8Folder(const std::u16string& aPath) {
  std::string folder = zdUtf16ToUtf8(aPath);
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

std::string BaseName(const std::u16string& aName) {
  std::string name = zdUtf16ToUtf8(aName);
  const size_t slash = name.find_last_of('/');
  return slash == std::string::npos ? name : name.substr(slash + 1);
}

bool EndsWithJournalExtension(const std::string& aName) {
  const size_t n = sizeof kzdJournalExtension - 1;
  return aName.size() > n && zdosSameNameIgnoringCase(aName.substr(aName.size() - n), kzdJournalExtension);
}

// Journals in the order they were made: by the number their name starts
// with, then by name.
bool JournalOrder(const std::string& a, const std::string& b) {
  auto number = [](const std::string& s) {
    uint64_t v = 0;
    size_t i = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9' && i < 19; ++i) v = v * 10 + static_cast<uint64_t>(s[i] - '0');
    return i == 0 ? UINT64_MAX : v;
  };
  const uint64_t na = number(a), nb = number(b);
  return na != nb ? na < nb : a < b;
}

[[noreturn]] void RaiseReplayFailure(const std::string& aJournal, const std::string& aTable, int aError) {
  Ezd1xJournalEngineException e(9218, u"The journal \"%s\" could not be replayed into \"%s\": %s",
                                {zdUtf8ToUtf16(aJournal), zdUtf8ToUtf16(aTable), zdUtf8ToUtf16(zdosErrorText(aError))});
  e.SetOSError(static_cast<uint32_t>(aError));
  throw e;
}

// Writes the images a scanned journal hands out into the table files of
// aFolder and syncs them. Every table is opened, and the place of every
// image checked, before the first image is written.
void ApplyImages(TzdosFileSystem& aFs, const std::string& aFolder, const std::string& aJournal,
                 TzdJournalReader& aReader) {
  struct TTable {
    std::string Found;
    std::unique_ptr<TzdosFile> File;
  };
  std::map<std::string, TTable> tables;
  for (const auto& [name, bytes] : aReader.GetImageBytes()) {
    TTable& table = tables[name];
    TzdosFileInfo info;
    // A table dropped after its commit takes its images with it.
    if (aFs.FindName(aFolder, name, table.Found) != 0 || aFs.GetInfo(aFolder + table.Found, info) != 0 ||
        info.IsDirectory) {
      continue;
    }
    TzdosOpenOptions o;
    o.Access = TzdosFileAccess::ReadWrite;
    if (int e = aFs.Open(aFolder + table.Found, o, table.File); e != 0) RaiseReplayFailure(aJournal, table.Found, e);
    uint64_t size = 0;
    if (int e = table.File->GetSize(size); e != 0) RaiseReplayFailure(aJournal, table.Found, e);
    // A table grows only by the blocks the journal holds for it: a record
    // whose block lies further out is damage, and would make a huge file.
    const auto& [reach, block] = aReader.GetReach().at(name);
    if (reach > size + bytes) {
      throw Ezd1xJournalEngineException(8961, u"The journal \"%s\" writes block %d of \"%s\" beyond the table's end",
                                        {zdUtf8ToUtf16(aJournal), static_cast<int64_t>(block), zdUtf8ToUtf16(name)});
    }
  }
  TzdJournalImage image;
  while (aReader.Next(image)) {
    TzdosFile* file = tables.at(image.Name).File.get();
    if (file == nullptr) continue;
    size_t done = 0;
    int e = file->WriteAt(image.Image, image.BlockBytes, uint64_t{image.BlockNumber} * image.BlockBytes, done);
    if (e == 0 && done != image.BlockBytes) e = ENOSPC;
    if (e != 0) RaiseReplayFailure(aJournal, image.Name, e);
  }
  for (auto& [name, table] : tables) {
    if (table.File == nullptr) continue;
    if (int e = table.File->DataSync(); e != 0) RaiseReplayFailure(aJournal, name, e);
    if (int e = table.File->Close(); e != 0) RaiseReplayFailure(aJournal, name, e);
  }
}

// Reads, replays and deletes one journal; a file that is no journal stays.
void ReplayJournal(TzdosFileSystem& aFs, const std::string& aFolder, const std::string& aName, int32_t aType) {
  const std::string path = aFolder + aName;
  std::unique_ptr<TzdosFile> file;
  TzdosOpenOptions o;
  o.Share = TzdosFileShare::None;
  uint64_t size = 0;
  // Past this point the file may hold commits that were acknowledged: a
  // folder opened without them would miss them, so what keeps the journal
  // from being read stops the opening instead. Only a journal another
  // opener holds (the journal of an engine at work on the folder) is
  // passed over.
  if (int e = aFs.Open(path, o, file); e != 0) {
    if (e == EBUSY) return;
    RaiseReplayFailure(path, aName, e);
  }
  if (int e = file->GetSize(size); e != 0) RaiseReplayFailure(path, aName, e);
  bool readFailed = false;
  TzdJournalReader reader(
      size,
      [&](uint64_t aOffset, uint8_t* aBuffer, size_t aCount) {
        size_t got = 0;
        int e = file->ReadAt(aBuffer, aCount, aOffset, got);
        if (e == 0 && got != aCount) e = EIO;
        if (e != 0) {
          readFailed = true;
          RaiseReplayFailure(path, aName, e);
        }
      },
      zdGetJournalReadChunkBytes());
  TzdJournalState state = TzdJournalState::NotAJournal;
  try {
    state = reader.Scan(aType);
  } catch (const EzdBaseException&) {
    if (readFailed) throw;
    // A journal whose valid frame cannot be parsed is left for a person to
    // look at.
    return;
  }
  if (state == TzdJournalState::NotAJournal) return;
  if (state == TzdJournalState::Damaged) {
    // Frames lie behind a header that fails: they may hold acknowledged
    // commits, which must not be dropped, nor replayed on a guess.
    throw Ezd1xJournalEngineException(
        9992, u"\"%s\" is not a KavroDB formatted file, or its file header is corrupt", {zdUtf8ToUtf16(path)});
  }
  if (state == TzdJournalState::Complete) ApplyImages(aFs, aFolder, path, reader);
  file->Close();
  file.reset();
  if (int e = aFs.Unlink(path); e != 0) RaiseReplayFailure(path, aName, e);
  if (int e = aFs.SyncDirectory(aFolder); e != 0) RaiseReplayFailure(path, aFolder, e);
}

std::atomic<uint64_t> gReadChunkBytes{kzdJournalDefaultReadChunkBytes};

std::atomic<const TzdJournalEngineClassInfo*> gJournalClass{&Tzd1xCommitJournalEngine::ClassInfo()};

struct TRoutes {
  TzdRankedMutex Lock{kzdsrLockRankJournalFolders};
  std::map<std::u16string, TzdFolderJournalFactory> ByFolder;
};
TzdRankedMutex gRoutesLock{kzdsrLockRankJournalRoutes};
std::map<TzdBufferManager*, std::shared_ptr<TRoutes>> gRoutes;

TzdBaseJournalEngine* RouteCommit(TRoutes& aRoutes, TzdBaseTransaction* aTrans) {
  std::lock_guard<TzdRankedMutex> guard(aRoutes.Lock);
  const TzdFolderJournalFactory* chosen = nullptr;
  const std::u16string* folder = nullptr;
  for (TzdBaseFile* f = aTrans->btTransFileListHead; f != nullptr; f = f->fiTransNext) {
    if (f->IsTemporary() || f->fiAttributes.Has(zdfaBuilding)) continue;
    auto at = aRoutes.ByFolder.find(f->fiPath);
    if (at == aRoutes.ByFolder.end()) continue;
    if (chosen != nullptr && *folder != at->first) {
      throw Ezd1xJournalEngineException(15443, u"A transaction may change the tables of one folder only (\"%s\", \"%s\")",
                                        {*folder, at->first});
    }
    chosen = &at->second;
    folder = &at->first;
  }
  return chosen != nullptr ? (*chosen)(aTrans) : nullptr;
}

uint64_t MicrosecondsSince(std::chrono::steady_clock::time_point aStart) {
  return static_cast<uint64_t>(
      std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - aStart).count());
}

}  // namespace

// ---------------------------------------------------------------------------
// Byte forms

uint32_t zdJournalChecksum(const void* aBytes, size_t aCount, uint32_t aSeed) {
  const auto* p = static_cast<const uint8_t*>(aBytes);
  uint32_t c = ~aSeed;
#if defined(__x86_64__)
  if (HasHardwareCrc()) return ~CrcHardware(p, aCount, c);
#endif
  const auto& table = CrcTable();
  for (size_t i = 0; i < aCount; ++i) c = table[(c ^ p[i]) & 0xFF] ^ (c >> 8);
  return ~c;
}

uint32_t zdJournalChecksumCombine(uint32_t aFirst, uint32_t aSecond, uint64_t aSecondBytes) {
  return MultiplyModP(ShiftFor(aSecondBytes), aFirst) ^ aSecond;
}

// ---------------------------------------------------------------------------
// TzdJournalReader

TzdJournalReader::TzdJournalReader(uint64_t aSize, TReadAt aReadAt, uint64_t aChunkBytes)
    : jrSize(aSize), jrReadAt(std::move(aReadAt)), jrChunkBytes(std::max<uint64_t>(aChunkBytes, 1)) {}

void TzdJournalReader::Raise(const TDamage& aDamage) {
  if (aDamage.Code == 9217) {
    throw Ezd1xJournalEngineException(9217, u"INTERNAL: Could not read exact number of bytes from file [%s, %d bytes]",
                                      {u"journal", static_cast<int32_t>(aDamage.Bytes)});
  }
  RaiseCorrupt(aDamage.What);
}

void TzdJournalReader::Seek(uint64_t aFrom, uint64_t aTo) {
  jrHead = jrTail = 0;
  jrAt = aFrom;
  jrTo = std::max(aFrom, aTo);
}

const uint8_t* TzdJournalReader::Take(size_t aCount) {
  zdAssert(aCount <= jrTo - jrAt, u"zdseJournalEngine");
  if (jrTail - jrHead < aCount) {
    const size_t kept = jrTail - jrHead;
    if (kept > 0) std::memmove(jrBuffer.data(), jrBuffer.data() + jrHead, kept);
    jrHead = 0;
    jrTail = kept;
    // One chunk at a time, or the one piece asked for when it is larger;
    // never more than the range holds.
    const uint64_t want = std::max<uint64_t>(aCount, std::min(jrChunkBytes, jrTo - jrAt));
    if (jrBuffer.size() < want) jrBuffer.resize(static_cast<size_t>(want));
    const uint64_t from = jrAt + kept;
    const size_t count = static_cast<size_t>(std::min<uint64_t>(jrBuffer.size() - kept, jrTo - from));
    jrReadAt(from, jrBuffer.data() + kept, count);
    jrTail += count;
  }
  const uint8_t* p = jrBuffer.data() + jrHead;
  jrHead += aCount;
  jrAt += aCount;
  return p;
}

TzdJournalReader::TDamage TzdJournalReader::TakeRecord(uint64_t aEnd, TzdJournalImage& aImage, uint8_t& aKind,
                                                       uint32_t* aChecksum) {
  if (aEnd - jrAt < kzdJournalRecordHeaderSize) return {9217, nullptr, kzdJournalRecordHeaderSize};
  const uint8_t* r = Take(kzdJournalRecordHeaderSize);
  if (aChecksum != nullptr) *aChecksum = zdJournalChecksum(r, kzdJournalRecordHeaderSize, *aChecksum);
  const char16_t* what = nullptr;
  const bool hasImage = ParseRecordHeader(r, aImage, aKind, what);
  if (what != nullptr) return {8961, what, 0};
  aImage.Image = nullptr;
  aImage.Offset = jrAt;
  if (!hasImage) return {};
  if (aEnd - jrAt < aImage.BlockBytes) return {9217, nullptr, aImage.BlockBytes};
  aImage.Image = Take(aImage.BlockBytes);
  if (aChecksum != nullptr) *aChecksum = zdJournalChecksum(aImage.Image, aImage.BlockBytes, *aChecksum);
  return {};
}

TzdJournalState TzdJournalReader::Scan(int32_t aConfiguredType) {
  jrImageBytes.clear();
  jrReach.clear();
  jrFramed = false;
  jrForm = &kNumberedFrames;
  Seek(0, 0);
  jrFrameEnd = 0;
  uint8_t h[kzdJournalHeaderSize] = {};
  const size_t headBytes = static_cast<size_t>(std::min<uint64_t>(jrSize, kzdJournalHeaderSize));
  if (headBytes > 0) {
    Seek(0, headBytes);
    std::memcpy(h, Take(headBytes), headBytes);
    Seek(0, 0);
  }
  const bool signed_ = headBytes >= 4 && std::memcmp(h, kHeaderSignature, 4) == 0;
  const bool extended = headBytes == kzdJournalHeaderSize && std::memcmp(h + kHeaderLog, kLogSignature, 4) == 0;
  if (signed_ && extended && zdJournalChecksum(h, kHeaderChecked) == zdLoadLE32(h + kHeaderChecksum)) {
    // A header of a version this engine does not know: refused rather
    // than skipped, since it may hold commits.
    const uint32_t version = zdLoadLE32(h + kHeaderVersion);
    if (version != kzdJournalVersion && version != kVersion1) return TzdJournalState::Damaged;
    jrForm = version == kVersion1 ? &kVersion1Frames : &kNumberedFrames;
    if (zdLoadLE32(h + kHeaderComplete) != kComplete) return TzdJournalState::Incomplete;
    jrKind = kzdJournalAfterImage;
    ScanFrames(zdLoadLE64(h + kHeaderSalt));
    jrFramed = true;
    return TzdJournalState::Complete;
  }
  // A header that fails (damaged, or torn while the journal started
  // again): a valid frame behind it means commits that must not be lost.
  // A reset zeroes the first frame's place on the device before it writes
  // a header, and frames are written only behind a synced header: a valid
  // first frame therefore proves a header that was whole, with the
  // frame's salt and form, marked complete. What the header held is taken
  // from that frame, and the frames are checked against it as ever. A
  // numbered first frame that is not the first of its journal is damage
  // no frame explains.
  uint64_t firstSalt = 0, firstSequence = 0;
  if (const TFrameForm* form = FirstValidFrame(firstSalt, firstSequence); form != nullptr) {
    if (form->Numbered && firstSequence != 1) return TzdJournalState::Damaged;
    jrForm = form;
    jrKind = kzdJournalAfterImage;
    ScanFrames(firstSalt);
    jrFramed = true;
    return TzdJournalState::Complete;
  }
  if (extended) return TzdJournalState::Incomplete;
  if (!signed_ || jrSize < kzdJournalPlainHeaderSize) return TzdJournalState::NotAJournal;
  // Only a journal marked complete as a whole was finished: a flag torn
  // to anything else counts as never finished.
  if (zdLoadLE32(h + kHeaderComplete) != kComplete) return TzdJournalState::Incomplete;
  // The plain form has records straight after its header: anything else
  // there is a framed header torn before its extension.
  if (jrSize > kzdJournalPlainHeaderSize &&
      (headBytes < kzdJournalPlainHeaderSize + 4 ||
       std::memcmp(h + kzdJournalPlainHeaderSize, kRecordSignature, 4) != 0)) {
    return TzdJournalState::Incomplete;
  }
  const int32_t type = static_cast<int32_t>(zdLoadLE32(h + kHeaderType));
  const bool before = type == 2 || (type == 0 && aConfiguredType == 2);
  jrKind = before ? kzdJournalBeforeImage : kzdJournalAfterImage;
  // The plain form has no checksum: its records run to the end of the file
  // and every one must parse.
  Seek(kzdJournalPlainHeaderSize, jrSize);
  std::map<std::string, uint64_t> bytes;
  std::map<std::string, std::pair<uint64_t, uint32_t>> reach;
  while (jrAt < jrTo) {
    TzdJournalImage image;
    uint8_t kind = 0;
    if (TDamage d = TakeRecord(jrTo, image, kind, nullptr); d.Code != 0) Raise(d);
    if (kind == jrKind && image.Image != nullptr) {
      bytes[image.Name] += image.BlockBytes;
      const uint64_t end = (uint64_t{image.BlockNumber} + 1) * image.BlockBytes;
      auto& r = reach[image.Name];
      if (end > r.first) r = {end, image.BlockNumber};
    }
  }
  jrImageBytes = std::move(bytes);
  jrReach = std::move(reach);
  Seek(kzdJournalPlainHeaderSize, jrSize);
  jrFrameEnd = jrSize;
  return TzdJournalState::Complete;
}

bool TzdJournalReader::TakeFrame(const uint64_t* aSalt, uint64_t aSequence, TDamage& aDamage,
                                 std::map<std::string, uint64_t>& aBytes,
                                 std::map<std::string, std::pair<uint64_t, uint32_t>>& aReach) {
  aDamage = {};
  const TFrameForm& form = *jrForm;
  if (jrTo - jrAt < form.HeaderBytes) return false;
  uint8_t f[kzdJournalFrameHeaderSize];
  std::memcpy(f, Take(form.HeaderBytes), form.HeaderBytes);
  if (std::memcmp(f, kFrameSignature, 4) != 0) return false;
  if (aSalt != nullptr && (zdLoadLE64(f + kFrameSalt) != *aSalt ||
                           (form.Numbered && zdLoadLE64(f + kFrameSequence) != aSequence))) {
    return false;
  }
  // A length past the end of the file is a torn or stale header: it is
  // never read, let alone held.
  const uint64_t length = zdLoadLE32(f + form.Length);
  if (length > jrTo - jrAt) return false;
  const uint64_t end = jrAt + length;
  const uint32_t count = zdLoadLE32(f + kFrameCount);
  const uint32_t stored = zdLoadLE32(f + form.Checksum);
  zdStoreLE32(f + form.Checksum, 0);
  uint32_t sum = zdJournalChecksum(f, form.HeaderBytes);
  // Records are parsed as the bytes stream past, but a damaged one
  // counts only once the checksum holds: a torn frame is the end of the
  // frames, not damage.
  for (uint32_t seen = 0; aDamage.Code == 0;) {
    if (jrAt == end || seen == count) {
      if (jrAt != end || seen != count) aDamage = {8961, u"record count", 0};
      break;
    }
    TzdJournalImage image;
    uint8_t kind = 0;
    aDamage = TakeRecord(end, image, kind, &sum);
    ++seen;
    if (aDamage.Code == 0 && kind == jrKind && image.Image != nullptr) {
      aBytes[image.Name] += image.BlockBytes;
      const uint64_t reach = (uint64_t{image.BlockNumber} + 1) * image.BlockBytes;
      auto& r = aReach[image.Name];
      if (reach > r.first) r = {reach, image.BlockNumber};
    }
  }
  while (jrAt < end) {
    const size_t n = static_cast<size_t>(std::min(jrChunkBytes, end - jrAt));
    sum = zdJournalChecksum(Take(n), n, sum);
  }
  return sum == stored;
}

const TzdJournalReader::TFrameForm* TzdJournalReader::FirstValidFrame(uint64_t& aSalt, uint64_t& aSequence) {
  aSalt = 0;
  aSequence = 0;
  if (jrSize <= kzdJournalHeaderSize) return nullptr;
  // The header's version cannot be trusted: a frame of either form counts,
  // the current form first.
  const TFrameForm* valid = nullptr;
  for (const TFrameForm* form : {&kNumberedFrames, &kVersion1Frames}) {
    jrForm = form;
    Seek(kzdJournalHeaderSize, jrSize);
    TDamage damage;
    std::map<std::string, uint64_t> bytes;
    std::map<std::string, std::pair<uint64_t, uint32_t>> reach;
    if (TakeFrame(nullptr, 0, damage, bytes, reach)) {
      valid = form;
      break;
    }
  }
  if (valid != nullptr) {
    Seek(kzdJournalHeaderSize, kzdJournalHeaderSize + valid->HeaderBytes);
    const uint8_t* f = Take(valid->HeaderBytes);
    aSalt = zdLoadLE64(f + kFrameSalt);
    if (valid->Numbered) aSequence = zdLoadLE64(f + kFrameSequence);
  }
  jrForm = &kNumberedFrames;
  Seek(0, 0);
  return valid;
}

void TzdJournalReader::ScanFrames(uint64_t aSalt) {
  Seek(kzdJournalHeaderSize, jrSize);
  uint64_t validEnd = kzdJournalHeaderSize;
  // Frames count from 1 after the header: an older frame copied behind the
  // last, a frame twice, or two swapped end the frames there (in a journal
  // of version 1, which has no numbers, the salt and the checksum only).
  for (uint64_t sequence = 1;; ++sequence) {
    TDamage damage;
    std::map<std::string, uint64_t> bytes;
    std::map<std::string, std::pair<uint64_t, uint32_t>> reach;
    if (!TakeFrame(&aSalt, sequence, damage, bytes, reach)) break;
    // A frame that passed its checksum was written whole by this engine:
    // records that do not parse in it are damage, not a torn write.
    if (damage.Code != 0) Raise(damage);
    for (const auto& [name, n] : bytes) jrImageBytes[name] += n;
    for (const auto& [name, r] : reach) {
      auto& mine = jrReach[name];
      if (r.first > mine.first) mine = r;
    }
    validEnd = jrAt;
  }
  // The replay reads the valid frames again, from the first.
  Seek(kzdJournalHeaderSize, validEnd);
  jrFrameEnd = kzdJournalHeaderSize;
}

bool TzdJournalReader::Next(TzdJournalImage& aImage) {
  for (;;) {
    if (jrAt >= jrFrameEnd) {
      if (!jrFramed || jrTo - jrAt < jrForm->HeaderBytes) return false;
      const uint8_t* f = Take(jrForm->HeaderBytes);
      jrLSN = static_cast<int64_t>(zdLoadLE64(f + kFrameLSN));
      jrFrameEnd = jrAt + zdLoadLE32(f + jrForm->Length);
      continue;
    }
    uint8_t kind = 0;
    if (TDamage d = TakeRecord(jrFrameEnd, aImage, kind, nullptr); d.Code != 0) Raise(d);
    if (kind == jrKind && aImage.Image != nullptr) {
      aImage.LSN = jrFramed ? jrLSN : 0;
      return true;
    }
  }
}

void zdSetJournalReadChunkBytes(uint64_t aBytes) { gReadChunkBytes.store(std::max<uint64_t>(aBytes, 1)); }

uint64_t zdGetJournalReadChunkBytes() { return gReadChunkBytes.load(); }

// ---------------------------------------------------------------------------
// TzdJournalIndex

TzdJournalIndex::TzdJournalIndex(TzdJournalLog* aLog, std::shared_ptr<TzdosFile> aJournal)
    : jiLog(aLog), jiJournal(std::move(aJournal)) {}

int TzdJournalIndex::Read(TzdPosixFile* aFile, void* aBuffer, size_t aCount, uint64_t aOffset,
                          const TReadFile& aReadFile, size_t& aDone) {
  struct TPart {
    uint64_t From = 0;  // in the journal
    size_t At = 0;      // in the buffer
    size_t Count = 0;
  };
  auto* buffer = static_cast<uint8_t*>(aBuffer);
  std::vector<TPart> parts;
  for (;;) {
    parts.clear();
    uint64_t generation = 0;
    std::shared_ptr<TzdosFile> journal;
    bool held = false;
    {
      std::lock_guard<TzdRankedMutex> guard(jiLock);
      auto table = jiTables.find(aFile);
      held = table != jiTables.end() && !table->second.Images.empty() && aCount > 0;
      if (held) {
        generation = jiGeneration;
        journal = jiJournal;
        const uint64_t bytes = table->second.BlockBytes;
        const uint64_t end = aOffset + aCount;
        for (uint64_t block = aOffset / bytes; block * bytes < end && block <= UINT32_MAX; ++block) {
          auto image = table->second.Images.find(static_cast<TzdBlockNumber>(block));
          if (image == table->second.Images.end()) continue;
          const uint64_t from = std::max(aOffset, block * bytes);
          const uint64_t to = std::min(end, (block + 1) * bytes);
          parts.push_back({image->second + (from - block * bytes), static_cast<size_t>(from - aOffset),
                           static_cast<size_t>(to - from)});
        }
      }
    }
    // Nothing of these bytes waits in the journal: a checkpoint, which
    // writes only what the index holds, cannot change them.
    size_t done = aReadFile();
    if (parts.empty()) {
      aDone = done;
      return 0;
    }
    int failure = 0;
    for (const TPart& part : parts) {
      size_t got = 0;
      int e = journal != nullptr ? journal->ReadAt(buffer + part.At, part.Count, part.From, got) : EBADF;
      if (e == 0 && got != part.Count) e = EIO;
      if (e != 0) {
        failure = e;
        break;
      }
      done = std::max(done, part.At + part.Count);
    }
    // What was read from the journal stands only when no image left the
    // index meanwhile (the journal may have been written over since, or
    // let go of: the file then holds the blocks, and the reading starts
    // again).
    std::lock_guard<TzdRankedMutex> guard(jiLock);
    if (jiGeneration != generation) continue;
    if (failure != 0) return failure;
    aDone = done;
    return 0;
  }
}

void TzdJournalIndex::Publish(const std::vector<TImage>& aImages) {
  std::lock_guard<TzdRankedMutex> guard(jiLock);
  for (const TImage& image : aImages) {
    TTable& table = jiTables[image.File];
    table.BlockBytes = image.Bytes;
    table.Images[image.Block] = image.Offset;
  }
}

std::vector<TzdJournalIndex::TImage> TzdJournalIndex::Images(TzdPosixFile* aOnly) const {
  std::vector<TImage> images;
  {
    std::lock_guard<TzdRankedMutex> guard(jiLock);
    for (const auto& [file, table] : jiTables) {
      if (aOnly != nullptr && file != aOnly) continue;
      for (const auto& [block, offset] : table.Images) images.push_back({file, block, table.BlockBytes, offset});
    }
  }
  // In file order and block order: the files are written front to back.
  std::sort(images.begin(), images.end(), [](const TImage& a, const TImage& b) {
    return a.File != b.File ? std::less<TzdPosixFile*>()(a.File, b.File) : a.Block < b.Block;
  });
  return images;
}

bool TzdJournalIndex::Holds(TzdPosixFile* aFile) const {
  std::lock_guard<TzdRankedMutex> guard(jiLock);
  auto table = jiTables.find(aFile);
  return table != jiTables.end() && !table->second.Images.empty();
}

bool TzdJournalIndex::IsEmpty() const {
  std::lock_guard<TzdRankedMutex> guard(jiLock);
  for (const auto& [file, table] : jiTables) {
    if (!table.Images.empty()) return false;
  }
  return true;
}

void TzdJournalIndex::Forget(TzdPosixFile* aOnly) {
  std::lock_guard<TzdRankedMutex> guard(jiLock);
  if (aOnly == nullptr) {
    jiTables.clear();
  } else if (jiTables.erase(aOnly) == 0) {
    return;
  }
  ++jiGeneration;
}

void TzdJournalIndex::Detach() {
  std::lock_guard<TzdRankedMutex> guard(jiLock);
  jiTables.clear();
  jiLog = nullptr;
  jiJournal.reset();
  ++jiGeneration;
}

void TzdJournalIndex::FileClosing(TzdPosixFile* aFile) {
  TzdJournalLog* log = nullptr;
  {
    std::lock_guard<TzdRankedMutex> guard(jiLock);
    if (jiTables.find(aFile) == jiTables.end()) return;
    log = jiLog;
  }
  // The journal outlives the files it holds blocks of (its folder closes
  // its tables first); once it is gone the index holds nothing.
  if (log != nullptr) {
    log->WriteBack(aFile);
  } else {
    Forget(aFile);
  }
}

// ---------------------------------------------------------------------------
// TzdJournalLog

TzdJournalLog::TzdJournalLog(TzdBufferManager* aBufferManager, const std::u16string& aFolder,
                             const std::string& aName, uint64_t aCheckpointBytes)
    : jlBufferManager(aBufferManager),
      jlFolderName(aFolder),
      jlFolder(Utf8Folder(aFolder)),
      jlPath(jlFolder + aName),
      jlCheckpointBytes(aCheckpointBytes) {}

TzdJournalLog::~TzdJournalLog() {
  bool empty = false;
  try {
    empty = jlFile != nullptr && Checkpoint(true);
  } catch (...) {
    // The fatal state is set: the journal stays for the next open.
  }
  if (jlIndex != nullptr) jlIndex->Detach();
  if (jlFile != nullptr) jlFile->Close();
  if (empty) {
    TzdosFileSystem& fs = zdosFileSystem();
    if (fs.Unlink(jlPath) == 0) fs.SyncDirectory(jlFolder);
  }
}

void TzdJournalLog::Fail(int32_t aCode, int aError, const char16_t* aWhat) {
  jlFailed = true;
  zdSetFatalError(true);
  Ezd1xJournalEngineException e(aCode, u"The journal \"%s\" could not be %s: %s",
                                {zdUtf8ToUtf16(jlPath), std::u16string(aWhat), zdUtf8ToUtf16(zdosErrorText(aError))});
  e.SetOSError(static_cast<uint32_t>(aError));
  throw e;
}

void TzdJournalLog::Failed() {
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  jlFailed = true;
  zdSetFatalError(true);
}

bool TzdJournalLog::IsFailed() const {
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  return jlFailed || jlFile == nullptr || zdGetFatalError();
}

void TzdJournalLog::WriteHeader() {
  zdAssertLockHeld(jlLock.HeldByThisThread(), u"zdseJournalEngine");
  uint8_t h[kzdJournalHeaderSize] = {};
  std::memcpy(h, kHeaderSignature, 4);
  zdStoreLE32(h + kHeaderComplete, kComplete);
  zdStoreLE32(h + kHeaderType, 1);
  std::memcpy(h + kHeaderLog, kLogSignature, 4);
  zdStoreLE32(h + kHeaderVersion, kzdJournalVersion);
  zdStoreLE64(h + kHeaderSalt, jlSalt);
  zdStoreLE32(h + kHeaderChecksum, zdJournalChecksum(h, kHeaderChecked));
  size_t done = 0;
  int e = jlFile->WriteAt(h, sizeof h, 0, done);
  if (e == 0 && done != sizeof h) e = ENOSPC;
  if (e != 0) Fail(9218, e, u"written");
}

void TzdJournalLog::NewSalt() {
  zdAssertLockHeld(jlLock.HeldByThisThread(), u"zdseJournalEngine");
  uint64_t salt = 0;
  if (!zdosRandomBytes(&salt, sizeof salt)) salt = jlSalt * 6364136223846793005ull + 1442695040888963407ull;
  // Each salt differs from the one before, whatever the source gave.
  jlSalt = salt != jlSalt ? salt : salt + 1;
}

void TzdJournalLog::Create() {
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  TzdosFileSystem& fs = zdosFileSystem();
  TzdosOpenOptions o;
  o.Access = TzdosFileAccess::ReadWrite;
  o.Share = TzdosFileShare::None;
  o.Creation = TzdosFileCreation::CreateAlways;
  std::unique_ptr<TzdosFile> file;
  if (int e = fs.Open(jlPath, o, file); e != 0) Fail(9218, e, u"made");
  jlFile = std::move(file);
  jlIndex = std::make_shared<TzdJournalIndex>(this, jlFile);
  NewSalt();
  WriteHeader();
  // The file grows by its frames, and no further: room reserved ahead
  // would be written (and synced) for commits that may never come.
  if (int e = jlFile->DataSync(); e != 0) Fail(9218, e, u"synced");
  if (int e = fs.SyncDirectory(jlFolder); e != 0) Fail(9218, e, u"entered in its folder");
  jlEnd = jlDurable = kzdJournalHeaderSize;
  jlSequence = 1;
}

void TzdJournalLog::Seal(uint8_t* aHeader, uint32_t aRecordsChecksum, uint64_t aRecordsBytes) {
  zdAssertLockHeld(jlLock.HeldByThisThread(), u"zdseJournalEngine");
  zdStoreLE64(aHeader + kFrameSalt, jlSalt);
  zdStoreLE64(aHeader + kFrameSequence, jlSequence);
  zdStoreLE32(aHeader + kFrameChecksum, 0);
  const uint32_t headSum = zdJournalChecksum(aHeader, kzdJournalFrameHeaderSize);
  zdStoreLE32(aHeader + kFrameChecksum, zdJournalChecksumCombine(headSum, aRecordsChecksum, aRecordsBytes));
}

uint64_t TzdJournalLog::Append(std::vector<uint8_t>& aFrame, uint64_t& aEpoch) {
  zdAssertLockHeld(jlBufferManager == nullptr || jlBufferManager->HeldByThisThread(), u"zdseJournalEngine");
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  if (jlFailed || jlFile == nullptr || zdGetFatalError()) zdRaiseFatalError();
  const std::span<const uint8_t> records(aFrame.data() + kzdJournalFrameHeaderSize,
                                         aFrame.size() - kzdJournalFrameHeaderSize);
  Seal(aFrame.data(), zdJournalChecksum(records.data(), records.size()), records.size());
  size_t done = 0;
  int e = jlFile->WriteAt(aFrame.data(), aFrame.size(), jlEnd, done);
  if (e == 0 && done != aFrame.size()) e = ENOSPC;
  // A torn frame would hide every frame after it: no frame may follow.
  if (e != 0) Fail(9218, e, u"written");
  jlEnd += aFrame.size();
  ++jlSequence;
  ++jlFrames;
  aEpoch = jlEpoch;
  return jlEnd;
}

void TzdJournalLog::WriteFrameBytes(uint64_t aAt, std::span<const uint8_t> aBytes) {
  zdAssertLockHeld(jlLock.HeldByThisThread(), u"zdseJournalEngine");
  size_t done = 0;
  int e = jlFile->WriteAt(aBytes.data(), aBytes.size(), aAt, done);
  if (e == 0 && done != aBytes.size()) e = ENOSPC;
  // A torn frame would hide every frame after it: no frame may follow.
  if (e != 0) Fail(9218, e, u"written");
}

uint64_t TzdJournalLog::BeginFrame() {
  zdAssertLockHeld(jlBufferManager == nullptr || jlBufferManager->HeldByThisThread(), u"zdseJournalEngine");
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  if (jlFailed || jlFile == nullptr || zdGetFatalError()) zdRaiseFatalError();
  // Frames are built under the buffer manager's padlock, one at a time: a
  // second one would be written over this one.
  if (jlStreaming) zdAssertionFailure(u"two journal frames streamed at once", u"zdseJournalEngine", __LINE__);
  jlStreaming = true;
  return jlEnd;
}

void TzdJournalLog::WriteFramePart(uint64_t aAt, std::span<const uint8_t> aBytes) {
  zdAssertLockHeld(jlBufferManager == nullptr || jlBufferManager->HeldByThisThread(), u"zdseJournalEngine");
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  zdAssert(jlStreaming && aAt >= jlEnd + kzdJournalFrameHeaderSize, u"zdseJournalEngine");
  if (jlFailed) zdRaiseFatalError();
  WriteFrameBytes(aAt, aBytes);
}

uint64_t TzdJournalLog::EndFrame(uint64_t aStart, std::span<uint8_t> aHeader, std::span<const uint8_t> aTail,
                                 uint32_t aRecordsChecksum, uint64_t& aEpoch) {
  zdAssertLockHeld(jlBufferManager == nullptr || jlBufferManager->HeldByThisThread(), u"zdseJournalEngine");
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  zdAssert(jlStreaming && aStart == jlEnd && aHeader.size() == kzdJournalFrameHeaderSize, u"zdseJournalEngine");
  if (jlFailed) zdRaiseFatalError();
  uint8_t* h = aHeader.data();
  const uint64_t length = zdLoadLE32(h + kFrameLength);
  const uint64_t end = aStart + kzdJournalFrameHeaderSize + length;
  Seal(h, aRecordsChecksum, length);
  WriteFrameBytes(end - aTail.size(), aTail);
  // The header last: until it is written the frame reads as the end.
  WriteFrameBytes(aStart, aHeader);
  jlEnd = end;
  jlStreaming = false;
  ++jlSequence;
  ++jlFrames;
  aEpoch = jlEpoch;
  return jlEnd;
}

void TzdJournalLog::AbandonFrame() {
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  jlStreaming = false;
}

void TzdJournalLog::MakeDurable(uint64_t aEpoch, uint64_t aEnd) {
  std::unique_lock<TzdRankedMutex> lock(jlLock);
  // A checkpoint that ended the epoch made everything of it durable first.
  while (jlEpoch == aEpoch && jlDurable < aEnd) {
    if (jlFailed) zdRaiseFatalError();
    // A sync that began once the frame was written carries it: wait for
    // it. Otherwise this thread syncs at once, beside the syncs under way,
    // rather than wait for them to end only to sync again: the device
    // takes the syncs of several commits together.
    if (jlSyncsInFlight > 0 && (jlSyncingTo >= aEnd || jlSyncsInFlight >= kMaxSyncsInFlight)) {
      jlSynced.wait(lock);
      continue;
    }
    // This thread syncs every frame written so far, for every waiter.
    const uint64_t target = jlEnd;
    const uint64_t epoch = jlEpoch;
    ++jlSyncsInFlight;
    jlSyncingTo = std::max(jlSyncingTo, target);
    lock.unlock();
    const int e = jlFile->DataSync();
    lock.lock();
    --jlSyncsInFlight;
    jlSynced.notify_all();
    if (e != 0) Fail(9218, e, u"synced");
    if (jlEpoch == epoch) jlDurable = std::max(jlDurable, target);
    ++jlSyncs;
  }
}

void TzdJournalLog::Publish(const std::vector<TzdJournalIndex::TImage>& aImages) {
  zdAssertLockHeld(jlBufferManager == nullptr || jlBufferManager->HeldByThisThread(), u"zdseJournalEngine");
  // Each file reads through the index from now on; it is attached before
  // its blocks' entries may leave the cache.
  TzdPosixFile* last = nullptr;
  for (const TzdJournalIndex::TImage& image : aImages) {
    if (image.File != last) image.File->AttachJournal(jlIndex);
    last = image.File;
  }
  jlIndex->Publish(aImages);
}

bool TzdJournalLog::Withdraw(uint64_t aEpoch, uint64_t aStart, uint64_t aEnd) {
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  if (jlFailed || jlEpoch != aEpoch || jlEnd != aEnd || jlSyncsInFlight > 0 || jlStreaming) return false;
  uint8_t zeros[kzdJournalFrameHeaderSize] = {};
  size_t done = 0;
  int e = jlFile->WriteAt(zeros, sizeof zeros, aStart, done);
  if (e == 0 && done != sizeof zeros) e = ENOSPC;
  if (e == 0 && jlDurable > aStart) e = jlFile->DataSync();
  if (e != 0) {
    jlFailed = true;
    zdSetFatalError(true);
    return true;
  }
  jlEnd = aStart;
  jlDurable = std::min(jlDurable, aStart);
  // The next frame takes the place and the number.
  --jlSequence;
  return true;
}

bool TzdJournalLog::Retire(bool aDurable) {
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  if (!aDurable) {
    jlFailed = true;
    zdSetFatalError(true);
  }
  return !jlFailed && jlEnd > jlCheckpointBytes;
}

namespace {

// File, then block order.
bool FileBlockLess(TzdPosixFile* aFile, TzdBlockNumber aBlock, TzdPosixFile* bFile, TzdBlockNumber bBlock) {
  return aFile != bFile ? std::less<TzdPosixFile*>()(aFile, bFile) : aBlock < bBlock;
}

}  // namespace

std::vector<const TzdJournalIndex::TImage*> TzdJournalLog::DueImages(
    const std::vector<TzdJournalIndex::TImage>& aImages, uint64_t aLimit, const TCopied& aCopied) {
  using TImage = TzdJournalIndex::TImage;
  std::vector<const TImage*> due;
  due.reserve(aImages.size());
  for (const TImage& i : aImages) {
    // An image not yet on the device may belong to a commit that is never
    // acknowledged: it waits for the next round.
    if (i.Offset + i.Bytes > aLimit) continue;
    auto copied = std::lower_bound(aCopied.begin(), aCopied.end(), i, [](const TCopiedImage& c, const TImage& x) {
      return FileBlockLess(c.File, c.Block, x.File, x.Block);
    });
    if (copied != aCopied.end() && copied->File == i.File && copied->Block == i.Block && copied->Offset == i.Offset)
      continue;
    due.push_back(&i);
  }
  // The images are written in file and block order over the whole round, a
  // run of consecutive blocks in one write: a large commit's blocks lie
  // scattered in the journal (in the order the commit touched them) but
  // cover much of a table, and a write call per block made most of its
  // checkpoint. Of two images of one block the later one (sorted first) is
  // written.
  const auto dueOrder = [](const TImage* a, const TImage* b) {
    if (a->File != b->File) return std::less<TzdPosixFile*>()(a->File, b->File);
    return a->Block != b->Block ? a->Block < b->Block : a->Offset > b->Offset;
  };
  // The index hands its images over in that order already.
  if (!std::is_sorted(due.begin(), due.end(), dueOrder)) std::sort(due.begin(), due.end(), dueOrder);
  due.erase(std::unique(due.begin(), due.end(),
                        [](const TImage* a, const TImage* b) { return a->File == b->File && a->Block == b->Block; }),
            due.end());
  return due;
}

void TzdJournalLog::ReadWindow(std::vector<TWindowSlot> aWindow, uint8_t* aRoom) {
  // Read in journal order; images close together in one read.
  std::sort(aWindow.begin(), aWindow.end(),
            [](const TWindowSlot& a, const TWindowSlot& b) { return a.Image->Offset < b.Image->Offset; });
  for (size_t k = 0; k < aWindow.size();) {
    const uint64_t from = aWindow[k].Image->Offset;
    uint64_t to = from + aWindow[k].Image->Bytes;
    size_t end = k + 1;
    while (end < aWindow.size() && aWindow[end].Image->Offset <= to + kWindowGapBytes &&
           aWindow[end].Image->Offset + aWindow[end].Image->Bytes - from <= jlCopyStretchBytes) {
      to = std::max(to, aWindow[end].Image->Offset + aWindow[end].Image->Bytes);
      ++end;
    }
    const size_t length = to - from;
    uint8_t* const target = end - k == 1 ? aRoom + aWindow[k].At : jlSpanBuffer.Room(length);
    size_t done = 0;
    int e = jlFile->ReadAt(target, length, from, done);
    if (e == 0 && done != length) e = EIO;
    if (e != 0) Fail(9218, e, u"read");
    if (end - k > 1) {
      for (size_t j = k; j < end; ++j) {
        std::memcpy(aRoom + aWindow[j].At, target + (aWindow[j].Image->Offset - from), aWindow[j].Image->Bytes);
      }
    }
    k = end;
  }
}

void TzdJournalLog::WriteWindow(const std::vector<TWindowSlot>& aWindow, const uint8_t* aRoom, TCopied& aWrittenNow,
                                std::vector<TzdPosixFile*>& aWritten) {
  for (size_t k = 0; k < aWindow.size();) {
    const TzdJournalIndex::TImage& first = *aWindow[k].Image;
    size_t end = k + 1;
    while (end < aWindow.size() && aWindow[end].Image->File == first.File && aWindow[end].Image->Bytes == first.Bytes &&
           aWindow[end].Image->Block == first.Block + (end - k)) {
      ++end;
    }
    first.File->WriteCheckpointImages(aRoom + aWindow[k].At, first.Bytes, first.Block, static_cast<uint32_t>(end - k));
    for (size_t j = k; j < end; ++j)
      aWrittenNow.push_back({aWindow[j].Image->File, aWindow[j].Image->Block, aWindow[j].Image->Offset});
    if (aWritten.empty() || aWritten.back() != first.File) aWritten.push_back(first.File);
    k = end;
  }
}

void TzdJournalLog::CopyImages(const std::vector<TzdJournalIndex::TImage>& aImages, uint64_t aLimit,
                               TCopied& aCopied, std::vector<TzdPosixFile*>& aWritten) {
  const std::vector<const TzdJournalIndex::TImage*> due = DueImages(aImages, aLimit, aCopied);
  std::vector<TWindowSlot> window;
  // What this call writes, in block order (the windows follow it).
  TCopied written;
  written.reserve(due.size());
  size_t next = 0;
  while (next < due.size()) {
    // A window of images in block order, each at its place in the window
    // buffer: a run of blocks lies there as the file will hold it. A
    // window is read in journal order; one that holds most of what is due
    // finds its images side by side in the journal and reads it in a few
    // long reads, where a window of a few MB out of a commit of tens took
    // a read call per image or two.
    window.clear();
    size_t bytes = 0;
    while (next < due.size() && (window.empty() || bytes + due[next]->Bytes <= jlCopyWindowBytes)) {
      window.push_back({due[next], bytes});
      bytes += due[next++]->Bytes;
    }
    uint8_t* const room = jlWindowBuffer.Room(bytes);
    ReadWindow(window, room);
    WriteWindow(window, room, written, aWritten);
  }
  // Both lists in block order, one entry per block: merged, a block
  // written now keeps the place this call wrote it from (a union takes an
  // entry of both lists from the first).
  TCopied merged;
  merged.reserve(aCopied.size() + written.size());
  std::set_union(written.begin(), written.end(), aCopied.begin(), aCopied.end(), std::back_inserter(merged),
                 [](const TCopiedImage& a, const TCopiedImage& b) { return FileBlockLess(a.File, a.Block, b.File, b.Block); });
  aCopied = std::move(merged);
}

void TzdJournalLog::SyncFiles(std::vector<TzdPosixFile*>& aFiles) {
  std::sort(aFiles.begin(), aFiles.end());
  aFiles.erase(std::unique(aFiles.begin(), aFiles.end()), aFiles.end());
  for (TzdPosixFile* f : aFiles) f->SyncCheckpoint();
  aFiles.clear();
}

void TzdJournalLog::Reset() {
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  // The first frame's place is zeroed and synced before the header
  // changes: a header torn by a cut now is then followed by no frame, and
  // is taken for an empty journal.
  uint8_t zeros[kzdJournalFrameHeaderSize] = {};
  size_t done = 0;
  int e = jlFile->WriteAt(zeros, sizeof zeros, kzdJournalHeaderSize, done);
  if (e == 0 && done != sizeof zeros) e = ENOSPC;
  if (e != 0) Fail(9218, e, u"written");
  if (int s = jlFile->DataSync(); s != 0) Fail(9218, s, u"synced");
  // The frames behind the new header keep the old salt: they are stale,
  // and the file keeps its size for the frames to come.
  NewSalt();
  WriteHeader();
  if (int s = jlFile->DataSync(); s != 0) Fail(9218, s, u"synced");
  ++jlEpoch;
  jlSequence = 1;
  jlEnd = jlDurable = kzdJournalHeaderSize;
  // Syncs still under way belong to the epoch that ended.
  jlSyncingTo = 0;
}

bool TzdJournalLog::Checkpoint(bool aWait) {
  std::unique_lock<TzdRankedMutex> turn(jlCheckpointLock, std::defer_lock);
  if (aWait) {
    turn.lock();
  } else if (!turn.try_lock()) {
    return false;
  }
  // In the fatal state some file may lack what it was written: the
  // journal is all that holds it.
  if (IsFailed()) return false;
  const auto start = std::chrono::steady_clock::now();
  struct TTrim {
    TzdJournalLog& Log;
    ~TTrim() { Log.TrimCopyBuffers(); }
  } trim{*this};
  uint64_t epoch = 0, end = 0;
  {
    std::lock_guard<TzdRankedMutex> guard(jlLock);
    epoch = jlEpoch;
    end = jlEnd;
  }
  try {
    TCopied copied;
    std::vector<TzdPosixFile*> written;
    // Most images are written while commits go on: those durable now.
    if (end > kzdJournalHeaderSize) {
      MakeDurable(epoch, end);
      CopyImages(jlIndex->Images(), end, copied, written);
      SyncFiles(written);
    }
    // The rest with the commits held: what they published meanwhile.
    TzdBufferManagerGuard outer(jlBufferManager);
    const auto hold = std::chrono::steady_clock::now();
    {
      std::lock_guard<TzdRankedMutex> guard(jlLock);
      end = jlEnd;
    }
    if (end == kzdJournalHeaderSize && jlIndex->IsEmpty()) return true;
    MakeDurable(epoch, end);
    CopyImages(jlIndex->Images(), end, copied, written);
    SyncFiles(written);
    // The files hold everything: the index lets go of its images before
    // the journal may be written over.
    jlIndex->Forget(nullptr);
    Reset();
    std::lock_guard<TzdRankedMutex> guard(jlLock);
    ++jlCheckpoints;
    jlCheckpointHoldMicros += MicrosecondsSince(hold);
    jlCheckpointMicros += MicrosecondsSince(start);
  } catch (...) {
    Failed();
    throw;
  }
  return true;
}

void TzdJournalLog::WriteBack(TzdPosixFile* aFile) {
  std::lock_guard<TzdRankedMutex> turn(jlCheckpointLock);
  // Failed, the journal keeps the blocks for the next open.
  if (IsFailed()) {
    jlIndex->Forget(aFile);
    return;
  }
  struct TTrim {
    TzdJournalLog& Log;
    ~TTrim() { Log.TrimCopyBuffers(); }
  } trim{*this};
  uint64_t epoch = 0, end = 0;
  {
    std::lock_guard<TzdRankedMutex> guard(jlLock);
    epoch = jlEpoch;
    end = jlEnd;
  }
  try {
    MakeDurable(epoch, end);
    TCopied copied;
    std::vector<TzdPosixFile*> written;
    CopyImages(jlIndex->Images(aFile), UINT64_MAX, copied, written);
    SyncFiles(written);
  } catch (...) {
    Failed();
    jlIndex->Forget(aFile);
    throw;
  }
  jlIndex->Forget(aFile);
}

uint64_t TzdJournalLog::GetSyncCount() const {
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  return jlSyncs;
}

uint64_t TzdJournalLog::GetFrameCount() const {
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  return jlFrames;
}

uint64_t TzdJournalLog::GetCheckpointCount() const {
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  return jlCheckpoints;
}

uint64_t TzdJournalLog::GetEnd() const {
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  return jlEnd;
}

uint64_t TzdJournalLog::GetCheckpointMicroseconds() const {
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  return jlCheckpointMicros;
}

uint64_t TzdJournalLog::GetCheckpointHoldMicroseconds() const {
  std::lock_guard<TzdRankedMutex> guard(jlLock);
  return jlCheckpointHoldMicros;
}

// ---------------------------------------------------------------------------
// Tzd1xJournalEngine

Tzd1xJournalEngine::Tzd1xJournalEngine(const std::u16string& aFileName) : TzdBaseJournalEngine(aFileName) {}

void Tzd1xJournalEngine::BeforeDestruction() {
  AbandonStream();
  if (jeInFlight) {
    jeInFlight = false;
    try {
      // A frame whose commit never reached its commit point may yet be
      // on the device, while the cache went back: only a restart, with
      // its recovery, may decide. A checkpoint that falls due runs now,
      // unless another one is under way.
      if (jeLog->Retire(jeCommitted && !GetKeepForRecovery())) jeLog->Checkpoint(false);
    } catch (...) {
      // The fatal state is set; the commit stands in the journal.
    }
  }
  TzdBaseJournalEngine::BeforeDestruction();
}

void Tzd1xJournalEngine::PrepareJournal() {
  if (jeLog == nullptr) {
    throw Ezd1xJournalEngineException(9218, u"The journal \"%s\" has no folder journal to write to", {bjeFileName});
  }
  AbandonStream();
  jeFrame.assign(kzdJournalFrameHeaderSize, 0);
  jeRecords = 0;
  jeStreamed = 0;
  jeStreamedChecksum = 0;
  jeNoted.clear();
  jeCookies.clear();
  jeChecksums.clear();
}

void Tzd1xJournalEngine::AbandonStream() {
  if (!jeStreaming) return;
  jeStreaming = false;
  jeLog->AbandonFrame();
}

uint64_t Tzd1xJournalEngine::FramePosition() const {
  return jeStreaming ? kzdJournalFrameHeaderSize + jeStreamed + jeFrame.size() : jeFrame.size();
}

void Tzd1xJournalEngine::RoomFor(size_t aBytes) {
  const size_t held = jeStreaming ? jeFrame.size() : jeFrame.size() - kzdJournalFrameHeaderSize;
  if (jeStreamed + held + aBytes > UINT32_MAX) {
    throw Ezd1xJournalEngineException(9218, u"The commit is too large for the journal \"%s\"", {bjeFileName});
  }
  if (held == 0 || jeFrame.size() + aBytes <= jeLog->GetChunkBytes()) return;
  std::span<const uint8_t> part(jeFrame);
  if (!jeStreaming) {
    jeStart = jeLog->BeginFrame();
    jeStreaming = true;
    // The header's place stays empty until the frame ends.
    part = part.subspan(kzdJournalFrameHeaderSize);
  }
  jeLog->WriteFramePart(jeStart + kzdJournalFrameHeaderSize + jeStreamed, part);
  jeStreamedChecksum = zdJournalChecksum(part.data(), part.size(), jeStreamedChecksum);
  jeStreamed += part.size();
  jeFrame.clear();
}

void Tzd1xJournalEngine::AddRecord(TzdBaseFile* aFile, TzdBlockNumber aBlock, uint8_t aKind, const void* aImage) {
  const std::string name = BaseName(aFile->fiName);
  if (name.size() > kMaxNameBytes || !IsPlainFileName(name)) {
    throw Ezd1xJournalEngineException(9218, u"The table file \"%s\" has a name a journal cannot hold", {aFile->fiName});
  }
  const uint32_t bytes = aFile->BlockBytes();
  const size_t size = kzdJournalRecordHeaderSize + (aImage != nullptr ? bytes : 0);
  RoomFor(size);
  // The header is made apart and both parts appended as they are: filling
  // the frame with zeros first would write every block image twice.
  uint8_t r[kzdJournalRecordHeaderSize] = {};
  std::memcpy(r, kRecordSignature, 4);
  zdStoreLE32(r + kRecordBlock, aBlock);
  r[kRecordSize] = static_cast<uint8_t>(aFile->fiBlockSize);
  r[kRecordKind] = aKind;
  r[kRecordFlags] = aImage == nullptr ? kNoImage : 0;
  r[kRecordName] = static_cast<uint8_t>(name.size());
  std::memcpy(r + kRecordName + 1, name.data(), name.size());
  jeFrame.insert(jeFrame.end(), r, r + kzdJournalRecordHeaderSize);
  if (aImage != nullptr) {
    // The latest image of the block, for the index once the commit stands.
    if (aKind == kzdJournalAfterImage && KeepsBlocksOf(aFile)) {
      jeNoted.push_back({static_cast<TzdPosixFile*>(aFile), aBlock, bytes, FramePosition()});
    }
    const auto* image = static_cast<const uint8_t*>(aImage);
    jeFrame.insert(jeFrame.end(), image, image + bytes);
  }
  ++jeRecords;
}

const void* Tzd1xJournalEngine::StoredForm(TzdBaseFile* aFile, TzdBlockNumber aBlockNumber,
                                           const std::vector<uint8_t>* aCookie, const void* aContent, bool aAfter,
                                           TzdReadOnlyBlock* aEntry) {
  TzdBaseEncryptionEngine* cipher = aFile->fiEncryptionEngine;
  if (cipher == nullptr) return aContent;
  const uint32_t bytes = aFile->BlockBytes();
  const TzdBlockNumber n = aBlockNumber;
  jeCoded.resize(bytes);
  // The table checksum runs over the blocks as they are enciphered, block
  // 0 last (it carries the sum): a copy runs alongside, which the file
  // takes once the commit stands.
  auto sum = jeChecksums.try_emplace(aFile, aFile->fiChecksum).first;
  std::vector<uint8_t> ignored = aFile->fiChecksum;
  std::vector<uint8_t>& checksum = aAfter ? sum->second : ignored;
  if (n != 0) {
    std::vector<uint8_t> cookie = aCookie != nullptr ? *aCookie : std::vector<uint8_t>{};
    cipher->CodeBlockEx(aContent, jeCoded.data(), bytes, n, cookie, checksum);
    // What the cipher answered for the image the file will hold is the
    // entry's from then on.
    if (aAfter && aEntry != nullptr && (!cookie.empty() || (aCookie != nullptr && !aCookie->empty()))) {
      jeCookies.emplace_back(aEntry, std::move(cookie));
    }
  } else {
    std::memcpy(jeCoded.data(), aContent, bytes);
    if (aAfter && !checksum.empty()) {
      std::vector<uint8_t> kept = aFile->fiChecksum;
      aFile->fiChecksum = checksum;
      aFile->fiUpdateTableChecksum(jeCoded.data());
      aFile->fiChecksum = std::move(kept);
    }
    cipher->UpdateHeaderChecksum(jeCoded.data(), bytes);
  }
  return jeCoded.data();
}

void Tzd1xJournalEngine::AddBlock(TzdBaseTransaction* aTrans, TzdReadOnlyBlock* aBlock) {
  TzdBaseFile* file = aBlock->FileObject();
  // Records name a table by its base name inside the journal's folder.
  if (file->fiPath != jeLog->GetFolderName()) return;
  jeLSN = aTrans->GetLSN();
  // Block 0 of an enciphered file carries the sum of the others: it waits
  // for them.
  if (aBlock->BlockNumber() == 0 && file->fiEncryptionEngine != nullptr) {
    jeLastBlocks.push_back(aBlock);
    jeTrans = aTrans;
    return;
  }
  AddImages(aTrans, aBlock);
}

void Tzd1xJournalEngine::AddImages(TzdBaseTransaction* aTrans, TzdReadOnlyBlock* aBlock) {
  TzdBaseFile* file = aBlock->FileObject();
  const TzdBlockNumber n = aBlock->BlockNumber();
  const std::vector<uint8_t>* cookie = aBlock->FindEncryptionCookie();
  if (JournalType() != 1) {
    AddRecord(file, n, kzdJournalBeforeImage,
              aBlock->GetNew() ? nullptr : StoredForm(file, n, cookie, aBlock->GetCommittedContent(), false, nullptr));
  }
  // A discarded block is never written: the file keeps its bytes.
  TzdModifiedBlock* copy = aBlock->GetNewestCopy();
  if (copy != nullptr && copy->mbDiscarded) return;
  AddRecord(file, n, kzdJournalAfterImage, StoredForm(file, n, cookie, aBlock->GetTransContent(aTrans), true, aBlock));
}

void Tzd1xJournalEngine::AddNewBlock(TzdBaseTransaction* aTrans, TzdBaseFile* aFile, TzdBlockNumber aBlockNumber,
                                     const void* aContent) {
  zdAssert(aBlockNumber != 0, u"zdseJournalEngine");
  if (aFile->fiPath != jeLog->GetFolderName()) return;
  jeLSN = aTrans->GetLSN();
  // A new block has no before image, and no cookie: it was never read.
  if (JournalType() != 1) AddRecord(aFile, aBlockNumber, kzdJournalBeforeImage, nullptr);
  AddRecord(aFile, aBlockNumber, kzdJournalAfterImage,
            StoredForm(aFile, aBlockNumber, nullptr, aContent, true, nullptr));
}

void Tzd1xJournalEngine::FinalizeJournal() {
  for (TzdReadOnlyBlock* block : jeLastBlocks) AddImages(jeTrans, block);
  jeLastBlocks.clear();
  uint8_t header[kzdJournalFrameHeaderSize] = {};
  uint8_t* h = jeStreaming ? header : jeFrame.data();
  std::memcpy(h, kFrameSignature, 4);
  zdStoreLE32(h + kFrameCount, jeRecords);
  zdStoreLE64(h + kFrameLSN, static_cast<uint64_t>(jeLSN));
  const uint64_t length = jeStreaming ? jeStreamed + jeFrame.size() : jeFrame.size() - kzdJournalFrameHeaderSize;
  if (length > UINT32_MAX) {
    throw Ezd1xJournalEngineException(9218, u"The commit is too large for the journal \"%s\"", {bjeFileName});
  }
  zdStoreLE32(h + kFrameLength, static_cast<uint32_t>(length));
  if (jeStreaming) {
    const uint32_t records = zdJournalChecksum(jeFrame.data(), jeFrame.size(), jeStreamedChecksum);
    jeEnd = jeLog->EndFrame(jeStart, header, jeFrame, records, jeEpoch);
    jeStreaming = false;
  } else {
    jeEnd = jeLog->Append(jeFrame, jeEpoch);
    jeStart = jeEnd - jeFrame.size();
  }
  jeInFlight = true;
  std::vector<uint8_t>().swap(jeFrame);
}

bool Tzd1xJournalEngine::KeepsBlocksOf(TzdBaseFile* aFile) const {
  return jeLog != nullptr && !aFile->IsTemporary() && !aFile->fiAttributes.Has(zdfaBuilding) &&
         aFile->fiPath == jeLog->GetFolderName() && dynamic_cast<TzdPosixFile*>(aFile) != nullptr;
}

void Tzd1xJournalEngine::Publish() {
  if (!jeInFlight) return;
  std::vector<TzdJournalIndex::TImage> images;
  images.reserve(jeNoted.size());
  for (const TNoted& n : jeNoted) images.push_back({n.File, n.Block, n.Bytes, jeStart + n.Position});
  jeLog->Publish(images);
  std::vector<TNoted>().swap(jeNoted);
  // The files hold, once the checkpoint wrote them, what the journal holds.
  for (auto& [file, sum] : jeChecksums) {
    if (KeepsBlocksOf(file)) file->fiChecksum = std::move(sum);
  }
  jeChecksums.clear();
  for (auto& [entry, cookie] : jeCookies) entry->EncryptionCookie() = std::move(cookie);
  jeCookies.clear();
}

void Tzd1xJournalEngine::Withdraw() {
  if (!jeInFlight || jeCommitted) return;
  if (jeLog->Withdraw(jeEpoch, jeStart, jeEnd)) jeInFlight = false;
}

void Tzd1xJournalEngine::CommitPoint() {
  if (!jeInFlight) return;
  jeLog->MakeDurable(jeEpoch, jeEnd);
  jeCommitted = true;
}

void Tzd1xJournalEngine::Check(const std::u16string&, const std::u16string& aPath) {
  TzdosFileSystem& fs = zdosFileSystem();
  const std::string folder = Utf8Folder(aPath);
  TzdosFileInfo info;
  if (folder.empty() || fs.GetInfo(folder, info) != 0 || !info.IsDirectory) {
    throw Ezd1xJournalEngineException(10018, u"The alias references a directory that does not exist.");
  }
  std::vector<std::string> names;
  if (int e = fs.ListDirectory(folder, names); e != 0) RaiseReplayFailure(folder, folder, e);
  std::erase_if(names, [](const std::string& n) { return !EndsWithJournalExtension(n); });
  std::sort(names.begin(), names.end(), JournalOrder);
  const TzdJournalEngineClassInfo* configured = zdGetJournalEngineClass();
  int32_t type = 1;
  if (configured == &Tzd1xRollbackJournalEngine::ClassInfo()) type = 2;
  if (configured == &Tzd1xJournalEngine::ClassInfo()) type = 0;
  for (const std::string& name : names) {
    TzdosFileInfo entry;
    if (fs.GetInfo(folder + name, entry) != 0 || entry.IsDirectory) continue;
    ReplayJournal(fs, folder, name, type);
  }
}

// ---------------------------------------------------------------------------
// Classes and routes

const TzdJournalEngineClassInfo* zdGetJournalEngineClass() { return gJournalClass.load(); }

void zdSetJournalEngineClass(const TzdJournalEngineClassInfo* aClass) { gJournalClass.store(aClass); }

const TzdJournalEngineClassInfo* zdFindJournalEngineClass(const std::u16string& aName) {
  const TzdJournalEngineClassInfo* classes[] = {&Tzd1xJournalEngine::ClassInfo(),
                                                &Tzd1xCommitJournalEngine::ClassInfo(),
                                                &Tzd1xRollbackJournalEngine::ClassInfo()};
  for (const TzdJournalEngineClassInfo* c : classes) {
    if (TzdStringList::CompareOrdinalIgnoreCase(c->GetClassName(), aName) == 0) return c;
  }
  return nullptr;
}

void zdSetFolderJournal(TzdBufferManager* aBufferManager, const std::u16string& aFolder,
                        TzdFolderJournalFactory aCreate) {
  std::shared_ptr<TRoutes> routes;
  bool install = false;
  bool remove = false;
  {
    std::lock_guard<TzdRankedMutex> guard(gRoutesLock);
    std::shared_ptr<TRoutes>& slot = gRoutes[aBufferManager];
    if (slot == nullptr) {
      slot = std::make_shared<TRoutes>();
      install = true;
    }
    routes = slot;
    {
      std::lock_guard<TzdRankedMutex> inner(routes->Lock);
      if (aCreate) {
        routes->ByFolder[aFolder] = std::move(aCreate);
      } else {
        routes->ByFolder.erase(aFolder);
      }
      remove = routes->ByFolder.empty();
    }
    if (remove) gRoutes.erase(aBufferManager);
  }
  // The buffer manager's padlock lies above the routes' locks (a commit
  // asks for its journal under it): it is taken with none held.
  if (remove) {
    if (!install) aBufferManager->SetJournalFactory({});
  } else if (install) {
    aBufferManager->SetJournalFactory(
        [routes](TzdBaseTransaction* aTrans) { return RouteCommit(*routes, aTrans); });
  }
}
