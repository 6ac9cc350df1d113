// Reads journals made of the input and replays them into a folder, as the
// first open of a folder does after a crash.
//
// Input: one selector byte, then the journal's bytes. With bit 0 of the
// selector set, the checksums of the header and of every frame the lengths
// reach are made right first (and the frames' salts made the header's), so
// that the records of this engine's form are reached too. Bits 1 and 2
// choose the journal class in force (commit, both images, rollback); bits
// 3 to 5 the chunk the journal is read in (frames and records straddle the
// small ones).
//
// What must hold: reading in that chunk answers exactly what reading in
// one piece does (the same state or the same journal code, 9217 or 8961,
// the same images in the same order, the same bytes per table), reads
// nothing outside the input, and hands out images that are the input's
// bytes at their offset and name a plain file name; the replay into a
// folder holding "a.zd1" (two blocks), in that chunk, fails only with a
// journal or replay code (9992 exactly when the reading found the journal
// damaged), writes nothing outside the folder, and grows the table only by
// the blocks the journal carries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/storage/pager/zdseJournalEngine.h"
#include "engine/storage/zdsrUnits.h"
#include "tools/fuzz/zdFuzzStorageSupport.h"

namespace {

using namespace zdfuzz;

bool Expected(uint32_t aCode) { return aCode == 9217 || aCode == 8961 || aCode == 9218; }
constexpr TGuarded<&Expected> Guarded{};

void FixChecksums(std::vector<uint8_t>& aBytes) {
  if (aBytes.size() < kzdJournalHeaderSize || std::memcmp(aBytes.data() + 12, "ZDJL", 4) != 0) return;
  zdStoreLE32(aBytes.data() + 16, 1);
  zdStoreLE32(aBytes.data() + 40, zdJournalChecksum(aBytes.data(), 40));
  const uint64_t salt = zdLoadLE64(aBytes.data() + 24);
  size_t at = kzdJournalHeaderSize;
  while (aBytes.size() - at >= kzdJournalFrameHeaderSize) {
    uint8_t* f = aBytes.data() + at;
    const uint64_t length = zdLoadLE32(f + 24);
    if (length > aBytes.size() - at - kzdJournalFrameHeaderSize) return;
    std::memcpy(f, "ZDJF", 4);
    zdStoreLE64(f + 8, salt);
    zdStoreLE32(f + 28, 0);
    uint32_t c = zdJournalChecksum(f, kzdJournalFrameHeaderSize);
    c = zdJournalChecksum(f + kzdJournalFrameHeaderSize, length, c);
    zdStoreLE32(f + 28, c);
    at += kzdJournalFrameHeaderSize + length;
  }
}

bool gStarted = false;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (!gStarted) {
    zdStartupUnits(zdllBaseUnits());
    zdStartupUnits(zdsrStorageUnits());
    gStarted = true;
  }
  if (aSize < 1) return 0;
  const uint8_t selector = aData[0];
  std::vector<uint8_t> journal(aData + 1, aData + aSize);
  if ((selector & 1) != 0) FixChecksums(journal);
  const TzdJournalEngineClassInfo* classes[] = {&Tzd1xCommitJournalEngine::ClassInfo(),
                                                &Tzd1xJournalEngine::ClassInfo(),
                                                &Tzd1xRollbackJournalEngine::ClassInfo(),
                                                &Tzd1xCommitJournalEngine::ClassInfo()};
  zdSetJournalEngineClass(classes[(selector >> 1) & 3]);

  constexpr uint64_t kChunks[] = {kzdJournalDefaultReadChunkBytes, 1, 31, 100, 268, 301, 4096, 4365};
  const uint64_t chunk = kChunks[(selector >> 3) & 7];
  const int32_t configured = (selector & 6) == 4 ? 2 : 1;

  // One reading of the journal: its state or its code, and what it hands
  // out.
  struct TRead {
    TzdJournalState State = TzdJournalState::NotAJournal;
    uint32_t Code = 0;
    std::vector<TzdJournalImage> Images;
    std::map<std::string, uint64_t> Bytes;
  };
  auto read = [&](uint64_t aChunk) {
    TRead r;
    TzdJournalReader reader(
        journal.size(),
        [&](uint64_t aOffset, uint8_t* aBuffer, size_t aCount) {
          Check(aOffset <= journal.size() && aCount <= journal.size() - aOffset);
          std::memcpy(aBuffer, journal.data() + aOffset, aCount);
        },
        aChunk);
    try {
      r.State = reader.Scan(configured);
      r.Bytes = reader.GetImageBytes();
      TzdJournalImage image;
      while (r.State == TzdJournalState::Complete && reader.Next(image)) {
        Check(image.Offset <= journal.size() && image.BlockBytes <= journal.size() - image.Offset);
        Check(std::memcmp(image.Image, journal.data() + image.Offset, image.BlockBytes) == 0);
        Check(!image.Name.empty() && image.Name.find('/') == std::string::npos && image.Name != "..");
        image.Image = nullptr;
        r.Images.push_back(image);
      }
    } catch (const EzdBaseException& e) {
      Check(e.GetErrorCode() == 9217 || e.GetErrorCode() == 8961);
      Check(r.Images.empty());
      r.Code = e.GetErrorCode();
    }
    return r;
  };
  const TRead whole = read(journal.size() + 1);
  const TRead parts = read(chunk);
  Check(whole.State == parts.State && whole.Code == parts.Code && whole.Bytes == parts.Bytes);
  Check(whole.Images.size() == parts.Images.size());
  std::map<std::string, uint64_t> handedOut;
  for (size_t i = 0; i < whole.Images.size(); ++i) {
    const TzdJournalImage& a = whole.Images[i];
    const TzdJournalImage& b = parts.Images[i];
    Check(a.Name == b.Name && a.BlockNumber == b.BlockNumber && a.BlockBytes == b.BlockBytes && a.Offset == b.Offset &&
          a.LSN == b.LSN);
    handedOut[a.Name] += a.BlockBytes;
  }
  if (whole.Code == 0) Check(handedOut == whole.Bytes);

  TzdosPowerCutFileSystem disk;
  disk.AddDirectory("/db");
  disk.AddDirectory("/db/sub");
  {
    TzdosFileSystemScope scope(disk);
    std::unique_ptr<TzdosFile> file;
    TzdosOpenOptions o;
    o.Access = TzdosFileAccess::ReadWrite;
    o.Creation = TzdosFileCreation::CreateAlways;
    size_t done = 0;
    std::vector<uint8_t> table(2 * 4096, 0x11);
    disk.Open("/db/a.zd1", o, file);
    file->WriteAt(table.data(), table.size(), 0, done);
    file->Close();
    disk.Open("/db/1.n$2", o, file);
    file->WriteAt(journal.data(), journal.size(), 0, done);
    file->Close();
    zdSetJournalReadChunkBytes(chunk);
    // A damaged journal is refused naming it (9992), as the reading decided.
    uint32_t replayCode = 0;
    try {
      Tzd1xJournalEngine::Check(u"", u"/db");
    } catch (const EzdBaseException& e) {
      replayCode = e.GetErrorCode();
      if (replayCode != 9992) Guarded.Accept(e);
    }
    zdSetJournalReadChunkBytes(kzdJournalDefaultReadChunkBytes);
    Check((replayCode == 9992) == (whole.State == TzdJournalState::Damaged));
    std::vector<uint8_t> content;
    Check(disk.GetContent("/db/a.zd1", content));
    Check(content.size() <= table.size() + journal.size());
    std::vector<std::string> names;
    disk.ListDirectory("/db/sub", names);
    Check(names.empty());
    disk.ListDirectory("/", names);
    Check(names.size() == 1);
  }
  zdSetJournalEngineClass(&Tzd1xCommitJournalEngine::ClassInfo());
  return 0;
}
