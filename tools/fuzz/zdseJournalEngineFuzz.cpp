// Reads journals made of the input and replays them into a folder, as the
// first open of a folder does after a crash.
//
// Input: one selector byte, then the journal's bytes. With bit 0 of the
// selector set, the checksums of the header and of every frame the lengths
// reach are made right first (and the frames' salts made the header's), so
// that the records of this engine's form are reached too. Bits 1 and 2
// choose the journal class in force (commit, both images, rollback).
//
// What must hold: reading answers or fails with a journal code (9217,
// 8961), every image it hands out lies inside the input and names a plain
// file name; the replay into a folder holding "a.zd1" (two blocks) fails
// only with a journal or replay code, writes nothing outside the folder,
// and grows the table only by the blocks the journal carries.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/storage/zdseJournalEngine.h"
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

  Guarded([&] {
    std::vector<TzdJournalImage> images;
    zdReadJournal(journal, 1, images);
    for (const TzdJournalImage& image : images) {
      Check(image.Image >= journal.data() && image.Image + image.BlockBytes <= journal.data() + journal.size());
      Check(!image.Name.empty() && image.Name.find('/') == std::string::npos && image.Name != "..");
    }
  });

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
    Guarded([&] { Tzd1xJournalEngine::Check(u"", u"/db"); });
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
