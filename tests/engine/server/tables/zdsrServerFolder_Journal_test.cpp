// A folder's journal as the only copy of the commits since its last
// checkpoint: the power goes after a run of acknowledged commits, the
// journal is damaged as a device or a careless copy damages it, and the
// folder is opened again as after a restart.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "engine/server/tables/zdsrServerTransactionMgr.h"
#include "engine/storage/pager/zdseJournalEngine.h"
#include "tests/engine/server/zdsrServerFolderTestSupport.h"

namespace {

using namespace zdtest;

class FolderJournalTest : public FolderFixture {
 protected:
  static constexpr int kCommits = 6;
  static constexpr const char16_t* kTables[2] = {u"T", u"U"};

  // Where each frame of a journal lies: [start, end).
  using TFrames = std::vector<std::pair<size_t, size_t>>;

  void Restart() {
    while (!Host->Folders.empty()) zdFree(Host->Folders.back());
    Host.reset();
    BufferManager.reset();
    if (!Disk.PowerIsOn()) Disk.PowerOn();
    zdSetFatalError(false);
    BufferManager.reset(zdCreate<TzdBufferManager>(u"/db"));
    Host = std::make_unique<TTestFolderEngine>(Engine.get(), BufferManager.get());
  }
  void Wipe() {
    std::vector<std::string> names;
    Disk.ListDirectory("/db", names);
    for (const std::string& name : names) Disk.Unlink("/db/" + name);
    Disk.SyncDirectory("/db");
  }

  // Builds both tables, then commits kCommits times a record into each;
  // the power goes once the last commit is acknowledged. Answers the name
  // of the journal left.
  std::string CommitAndCut(uint64_t aCheckpointBytes = 0) {
    Restart();
    Wipe();
    Host->Settings.JournalCheckpointBytes = aCheckpointBytes;
    TzdServerFolder* folder = NewFolder();
    TzdServerRootTable* tables[2] = {nullptr, nullptr};
    for (int t = 0; t < 2; ++t) {
      EXPECT_EQ(Build(folder, kTables[t]), 0u);
      uint32_t code = 0;
      tables[t] = Open(folder, kTables[t], code);
      EXPECT_EQ(code, 0u);
    }
    for (int c = 0; c < kCommits; ++c) {
      TzdServerTransaction* trans = zdCreate<TzdServerTransaction>(BufferManager.get(), nullptr, false, false);
      for (TzdServerRootTable* table : tables) {
        AddBlankRecord(table, trans);
      }
      trans->Commit();
    }
    const std::string journal = folder->GetTransManager()->GetJournalLog()->GetPath();
    Disk.CutPower(7);
    for (TzdServerRootTable* table : tables) {
      try {
        zdFree(table);
      } catch (...) {
        // The device is gone.
      }
    }
    Restart();
    return journal;
  }

  TFrames Frames(const std::vector<uint8_t>& aJournal) {
    TFrames frames;
    size_t at = kzdJournalHeaderSize;
    while (at + kzdJournalFrameHeaderSize <= aJournal.size() && std::memcmp(aJournal.data() + at, "ZDJF", 4) == 0 &&
           zdLoadLE64(aJournal.data() + at + 24) == frames.size() + 1) {
      const size_t end = at + kzdJournalFrameHeaderSize + zdLoadLE32(aJournal.data() + at + 32);
      frames.emplace_back(at, end);
      at = end;
    }
    return frames;
  }
  void Replace(const std::string& aPath, const std::vector<uint8_t>& aBytes) {
    std::unique_ptr<TzdosFile> file;
    TzdosOpenOptions o;
    o.Access = TzdosFileAccess::ReadWrite;
    o.Creation = TzdosFileCreation::CreateAlways;
    ASSERT_EQ(Disk.Open(aPath, o, file), 0);
    size_t done = 0;
    ASSERT_EQ(file->WriteAt(aBytes.data(), aBytes.size(), 0, done), 0);
    ASSERT_EQ(file->DataSync(), 0);
    file->Close();
  }

  // The records of each table, or -1 when it does not open.
  std::vector<int64_t> Counts(TzdServerFolder* aFolder) {
    std::vector<int64_t> counts;
    for (const char16_t* name : kTables) {
      uint32_t code = 0;
      TzdServerRootTable* table = Open(aFolder, name, code);
      if (table == nullptr) {
        counts.push_back(-1);
        continue;
      }
      uint32_t count = 0;
      table->GetRecordEngine()->GetRecordCount(nullptr, count);
      counts.push_back(count);
      zdFree(table);
    }
    return counts;
  }
};

// Damage that ends the frames early leaves both tables as of one commit,
// the same for both; frames out of their order are not replayed; frames
// intact before the damage are.
TEST_F(FolderJournalTest, EveryDamagedJournalLeavesTheTablesAsOfAnAcknowledgedCommit) {
  using TDamage = std::function<void(std::vector<uint8_t>&, const TFrames&)>;
  const struct {
    const char* What;
    TDamage Damage;
    int AtLeast;  // commits kept, at least
    int AtMost;
  } cases[] = {
      {"intact", {}, kCommits, kCommits},
      {"a bit of the third frame", [](auto& j, const TFrames& f) { j[f[2].first + 500] ^= 0x10; }, 0, 2},
      {"a bit of the last frame's header", [](auto& j, const TFrames& f) { j[f.back().first + 18] ^= 1; }, 0,
       kCommits - 1},
      {"cut after the fourth frame", [](auto& j, const TFrames& f) { j.resize(f[3].second); }, 0, 4},
      {"cut inside the second frame", [](auto& j, const TFrames& f) { j.resize(f[1].first + 700); }, 0, 1},
      {"a zeroed sector in the fourth frame",
       [](auto& j, const TFrames& f) { std::fill_n(j.begin() + static_cast<long>((f[3].first + 511) / 512 * 512), 512, 0); },
       0, 3},
      {"the first frame copied behind the last",
       [](auto& j, const TFrames& f) {
         std::vector<uint8_t> first(j.begin() + static_cast<long>(f[0].first), j.begin() + static_cast<long>(f[0].second));
         j.resize(f.back().second);
         j.insert(j.end(), first.begin(), first.end());
       },
       kCommits, kCommits},
      {"the third frame twice",
       [](auto& j, const TFrames& f) {
         std::vector<uint8_t> third(j.begin() + static_cast<long>(f[2].first), j.begin() + static_cast<long>(f[2].second));
         j.insert(j.begin() + static_cast<long>(f[2].second), third.begin(), third.end());
       },
       0, 3},
      {"the second and third frames swapped",
       [](auto& j, const TFrames& f) {
         std::vector<uint8_t> second(j.begin() + static_cast<long>(f[1].first), j.begin() + static_cast<long>(f[1].second));
         std::vector<uint8_t> third(j.begin() + static_cast<long>(f[2].first), j.begin() + static_cast<long>(f[2].second));
         std::vector<uint8_t> both = third;
         both.insert(both.end(), second.begin(), second.end());
         std::copy(both.begin(), both.end(), j.begin() + static_cast<long>(f[1].first));
       },
       0, 1},
  };
  for (const auto& c : cases) {
    const std::string journal = CommitAndCut();
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(Disk.GetContent(journal, bytes)) << c.What;
    const TFrames frames = Frames(bytes);
    ASSERT_GE(frames.size(), static_cast<size_t>(kCommits)) << c.What << ": a frame for each commit";
    if (c.Damage) {
      c.Damage(bytes, frames);
      Replace(journal, bytes);
    }
    Restart();
    TzdServerFolder* folder = nullptr;
    try {
      folder = NewFolder();
    } catch (const EzdBaseException& e) {
      ADD_FAILURE() << c.What << ": the folder opens with " << e.GetErrorCode();
      continue;
    }
    const std::vector<int64_t> counts = Counts(folder);
    EXPECT_EQ(counts[0], counts[1]) << c.What << ": both tables as of the same commit";
    EXPECT_GE(counts[0], c.AtLeast) << c.What;
    EXPECT_LE(counts[0], c.AtMost) << c.What;
  }
}

// A header with one flipped bit, in each of its bytes in turn (every bit
// of it is flipped in the journal's own tests), over frames that are
// whole: the folder opens with every acknowledged commit (what the header
// held is proved by its first frame) and lets the journal go.
TEST_F(FolderJournalTest, AHeaderWithOneBitFlippedOpensWithEveryCommit) {
  const std::string journal = CommitAndCut();
  // What the cut left, put back before each flip.
  std::vector<std::string> names;
  Disk.ListDirectory("/db", names);
  std::vector<std::pair<std::string, std::vector<uint8_t>>> files;
  for (const std::string& name : names) {
    files.emplace_back("/db/" + name, std::vector<uint8_t>());
    ASSERT_TRUE(Disk.GetContent(files.back().first, files.back().second));
  }
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Disk.GetContent(journal, bytes));
  ASSERT_GE(Frames(bytes).size(), static_cast<size_t>(kCommits));
  for (size_t bit = 0; bit < kzdJournalHeaderSize * 8; bit += 9) {
    const std::string what = "bit " + std::to_string(bit);
    Wipe();
    for (const auto& [path, content] : files) {
      if (path != journal) Replace(path, content);
    }
    std::vector<uint8_t> flipped = bytes;
    flipped[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    Replace(journal, flipped);
    Disk.SyncDirectory("/db");
    Restart();
    TzdServerFolder* folder = nullptr;
    try {
      folder = NewFolder();
    } catch (const EzdBaseException& e) {
      ADD_FAILURE() << what << ": the folder opens with " << e.GetErrorCode();
      continue;
    }
    EXPECT_EQ(Counts(folder), (std::vector<int64_t>{kCommits, kCommits})) << what;
    std::vector<uint8_t> left;
    EXPECT_FALSE(Disk.GetContent(journal, left)) << what << ": the replayed journal goes";
    zdFree(folder);
  }
}

// Under unbroken commits the journal is checkpointed on the way (it starts
// again, so it holds fewer frames than there were commits), and what the
// checkpoints wrote plus the frames since give every commit back.
TEST_F(FolderJournalTest, CheckpointsComeDuringTheCommits) {
  const std::string journal = CommitAndCut(20000);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Disk.GetContent(journal, bytes));
  EXPECT_LT(Frames(bytes).size(), static_cast<size_t>(kCommits)) << "the journal started again on the way";
  TzdServerFolder* folder = NewFolder();
  EXPECT_EQ(Counts(folder), (std::vector<int64_t>{kCommits, kCommits}));
}

// A checkpoint takes the images in block order a window at a time, reads
// a window's images from wherever they lie in the journal and writes runs
// of consecutive blocks at once: with windows of one image, of a few and
// of the whole journal, read an image, a few or all at a time, over images
// written in block order, in reverse order and superseded by later
// commits, the files hold every record as the last commit left it once
// the journal has started again; the power then goes and nothing is left
// to replay. A checkpoint after the first commit leaves its buffers, with
// its bytes, to the last one.
TEST_F(FolderJournalTest, ACheckpointWritesTheLatestImageOfEveryBlock) {
  constexpr int32_t kRecords = 2000;
  struct TCase {
    uint64_t Stretch, Window;
    bool Between;  // a checkpoint after the first commit too
  };
  constexpr uint64_t kAll = uint64_t{64} << 20;
  for (const TCase c : {TCase{1, 1, false}, TCase{20000, 20000, false}, TCase{kAll, kAll, false},
                        TCase{20000, kAll, false}, TCase{1, kAll, true}, TCase{20000, 20000, true}}) {
    const std::string what = "stretch of " + std::to_string(c.Stretch) + " bytes, window of " +
                             std::to_string(c.Window) + (c.Between ? ", a checkpoint between" : "");
    Restart();
    Wipe();
    Host->Settings.JournalCheckpointBytes = uint64_t{1} << 30;
    TzdServerFolder* folder = NewFolder();
    TzdServerRootTable* table = Opened(folder, kTables[0]);
    ASSERT_NE(table, nullptr);
    TzdFieldsDescriptor* fields = table->GetFieldsDescriptor();
    std::vector<uint8_t> record(table->GetRecordEngine()->GetRecordLength());
    std::vector<TzdRecordRef> refs(kRecords);
    std::vector<std::u16string> names(kRecords);
    const auto store = [&](TzdServerTransaction* aTrans, int32_t aId, const std::u16string& aName) {
      fields->InitRecord(record.data());
      fields->fsdSetFieldByIndexAsVariant(record.data(), 0, TzdVariant::Integer(aId));
      fields->fsdSetFieldByIndexAsVariant(record.data(), 1, TzdVariant::UString(aName));
      if (refs[aId] == 0) {
        table->GetRecordEngine()->AddRecord(aTrans, refs[aId], record.data());
      } else {
        table->GetRecordEngine()->UpdateRecord(aTrans, refs[aId], record.data(), nullptr);
      }
      names[aId] = aName;
    };
    // The first half in block order; the second, the first half changed
    // from the last record back (every third one), then the second half.
    auto* trans = zdCreate<TzdServerTransaction>(BufferManager.get(), nullptr, false, false);
    for (int32_t id = 0; id < kRecords / 2; ++id) store(trans, id, u"a" + zdIntToStr(id));
    trans->Commit();
    TzdJournalLog* log = folder->GetTransManager()->GetJournalLog();
    ASSERT_NE(log, nullptr) << what;
    log->SetCopyStretchBytes(c.Stretch);
    log->SetCopyWindowBytes(c.Window);
    if (c.Between) ASSERT_TRUE(log->Checkpoint(true)) << what;
    trans = zdCreate<TzdServerTransaction>(BufferManager.get(), nullptr, false, false);
    for (int32_t id = kRecords / 2 - 1; id >= 0; id -= 3) store(trans, id, u"b" + zdIntToStr(id));
    trans->Commit();
    trans = zdCreate<TzdServerTransaction>(BufferManager.get(), nullptr, false, false);
    for (int32_t id = kRecords / 2; id < kRecords; ++id) store(trans, id, u"c" + zdIntToStr(id));
    trans->Commit();

    const std::string journal = log->GetPath();
    ASSERT_TRUE(log->Checkpoint(true)) << what;
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(Disk.GetContent(journal, bytes));
    EXPECT_TRUE(Frames(bytes).empty()) << what << ": the journal started again";
    Disk.CutPower(7);
    try {
      zdFree(table);
    } catch (...) {
      // The device is gone.
    }
    Restart();

    folder = NewFolder();
    uint32_t code = 0;
    table = Open(folder, kTables[0], code);
    ASSERT_NE(table, nullptr) << what << ": opens with " << code;
    fields = table->GetFieldsDescriptor();
    int32_t found = 0;
    TzdRecordRef ref = 0;
    for (;;) {
      table->GetRecordEngine()->ReadNextRecord(nullptr, ref, ref, record.data());
      if (ref == 0) break;
      const int64_t id = fields->fsdGetFieldByIndexAsVariant(record.data(), 0).AsInt64();
      ASSERT_TRUE(id >= 0 && id < kRecords) << what;
      EXPECT_EQ(ref, refs[id]) << what << ": record " << id;
      EXPECT_EQ(fields->fsdGetFieldByIndexAsVariant(record.data(), 1).AsText(), names[id]) << what << ": record " << id;
      ++found;
    }
    EXPECT_EQ(found, kRecords) << what;
    zdFree(table);
  }
}

// A folder opened again to read its tables, in a read-write session or a
// read-only one, changes nothing on the device: no write, no sync, and no
// journal, which waits for a first commit; that commit then makes it.
TEST_F(FolderJournalTest, ReadingAFolderChangesNothingUntilItsFirstCommit) {
  CommitAndCut();
  for (bool readOnly : {false, true}) {
    const std::string what = readOnly ? "read-only" : "read-write";
    Restart();
    zdFree(NewFolder());  // the recovery of the cut, which writes
    std::vector<std::string> names;
    Disk.ListDirectory("/db", names);
    Host->Settings.ReadOnly = readOnly;
    const uint64_t before = Disk.ChangeCount();
    TzdServerFolder* folder = NewFolder();
    EXPECT_EQ(Counts(folder), (std::vector<int64_t>{kCommits, kCommits})) << what;
    EXPECT_EQ(folder->GetTransManager()->GetJournalLog(), nullptr) << what;
    zdFree(folder);
    EXPECT_EQ(Disk.ChangeCount(), before) << what;
    std::vector<std::string> after;
    Disk.ListDirectory("/db", after);
    EXPECT_EQ(after, names) << what;
  }
  Restart();
  Host->Settings.ReadOnly = false;
  TzdServerFolder* folder = NewFolder();
  uint32_t code = 0;
  TzdServerRootTable* table = Open(folder, kTables[0], code);
  ASSERT_NE(table, nullptr);
  TzdServerTransaction* trans = zdCreate<TzdServerTransaction>(BufferManager.get(), nullptr, false, false);
  AddBlankRecord(table, trans);
  trans->Commit();
  TzdJournalLog* log = folder->GetTransManager()->GetJournalLog();
  ASSERT_NE(log, nullptr);
  std::vector<uint8_t> bytes;
  ASSERT_TRUE(Disk.GetContent(log->GetPath(), bytes));
  EXPECT_EQ(bytes.size(), log->GetEnd()) << "nothing written ahead of the frames";
  zdFree(table);
}

}  // namespace
