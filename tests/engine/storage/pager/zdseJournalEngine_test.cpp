#include "engine/storage/pager/zdseJournalEngine.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <condition_variable>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/storage/zdsrCacheTestSupport.h"

namespace {

using zdtest::CacheFixture;
using zdtest::FillBlock;
using zdtest::RaisedCode;

// The recovery of a folder's journal read in chunks: journals built byte by
// byte in the folder "/db" beside two tables of six 4 KB blocks ("a.zd1"
// and "b.zd1", every body 1), recovered as an open of the folder would.
class JournalRecoveryTest : public CacheFixture {
 protected:
  static constexpr uint32_t kBlocks = 6;
  static constexpr uint64_t kSalt = 0x5A17'0000'0000'0042ull;

  struct TRecord {
    std::string Name;
    uint32_t Block;
    uint8_t Body;
    uint8_t Kind = kzdJournalAfterImage;
  };
  // The body of every block of both tables, by "name/block".
  using TBodies = std::map<std::string, uint8_t>;

  void TearDown() override {
    zdSetJournalReadChunkBytes(kzdJournalDefaultReadChunkBytes);
    CacheFixture::TearDown();
  }

  void PutTables() {
    std::vector<uint8_t> table(kBlocks * 4096, 0);
    for (uint32_t n = 1; n < kBlocks; ++n) FillBlock(table.data() + n * 4096, n, 1);
    Put("/db/a.zd1", table);
    Put("/db/b.zd1", table);
  }

  TBodies Bodies() {
    TBodies bodies;
    for (const char* name : {"a.zd1", "b.zd1"}) {
      for (uint32_t n = 1; n < kBlocks; ++n) bodies[std::string(name) + "/" + std::to_string(n)] = BodyOnDisk(std::string("/db/") + name, n);
    }
    return bodies;
  }
  static TBodies Untouched() {
    TBodies bodies;
    for (const char* name : {"a.zd1", "b.zd1"}) {
      for (uint32_t n = 1; n < kBlocks; ++n) bodies[std::string(name) + "/" + std::to_string(n)] = 1;
    }
    return bodies;
  }
  // What replaying the after images of aRecords over aBodies leaves.
  static void Replayed(TBodies& aBodies, const std::vector<TRecord>& aRecords) {
    for (const TRecord& r : aRecords) {
      if (r.Kind == kzdJournalAfterImage) aBodies[r.Name + "/" + std::to_string(r.Block)] = r.Body;
    }
  }

  bool JournalStays() {
    std::vector<std::string> names;
    disk.ListDirectory("/db", names);
    return std::count(names.begin(), names.end(), "1.n$2") == 1;
  }

  static void AddRecords(std::vector<uint8_t>& aBytes, const std::vector<TRecord>& aRecords) {
    for (const TRecord& r : aRecords) {
      const size_t at = aBytes.size();
      aBytes.resize(at + kzdJournalRecordHeaderSize + 4096, 0);
      uint8_t* h = aBytes.data() + at;
      std::memcpy(h, "ZDJR", 4);
      zdStoreLE32(h + 4, r.Block);
      h[9] = r.Kind;
      h[12] = static_cast<uint8_t>(r.Name.size());
      std::memcpy(h + 13, r.Name.data(), r.Name.size());
      FillBlock(h + kzdJournalRecordHeaderSize, r.Block, r.Body);
    }
  }

  static std::vector<uint8_t> Header(uint64_t aSalt, uint32_t aVersion = kzdJournalVersion) {
    std::vector<uint8_t> h(kzdJournalHeaderSize, 0);
    std::memcpy(h.data(), "ZDJH", 4);
    zdStoreLE32(h.data() + 4, 0xFFFFFFFFu);
    zdStoreLE32(h.data() + 8, 1);
    std::memcpy(h.data() + 12, "ZDJL", 4);
    zdStoreLE32(h.data() + 16, aVersion);
    zdStoreLE64(h.data() + 24, aSalt);
    zdStoreLE32(h.data() + 40, zdJournalChecksum(h.data(), 40));
    return h;
  }

  // Stamps a frame's salt, sequence number and checksum, as the writer
  // does.
  static void Seal(std::vector<uint8_t>& aFrame, uint64_t aSalt, uint64_t aSequence) {
    zdStoreLE64(aFrame.data() + 8, aSalt);
    zdStoreLE64(aFrame.data() + 24, aSequence);
    zdStoreLE32(aFrame.data() + 36, 0);
    zdStoreLE32(aFrame.data() + 36, zdJournalChecksum(aFrame.data(), aFrame.size()));
  }
  static void Reseal(std::vector<uint8_t>& aFrame) { Seal(aFrame, zdLoadLE64(aFrame.data() + 8), zdLoadLE64(aFrame.data() + 24)); }

  // Frame number aSequence (from 1) of a journal.
  static std::vector<uint8_t> Frame(uint64_t aSequence, const std::vector<TRecord>& aRecords, uint64_t aSalt = kSalt) {
    std::vector<uint8_t> f(kzdJournalFrameHeaderSize, 0);
    std::memcpy(f.data(), "ZDJF", 4);
    zdStoreLE32(f.data() + 4, static_cast<uint32_t>(aRecords.size()));
    zdStoreLE64(f.data() + 16, aSequence + 4);
    AddRecords(f, aRecords);
    zdStoreLE32(f.data() + 32, static_cast<uint32_t>(f.size() - kzdJournalFrameHeaderSize));
    Seal(f, aSalt, aSequence);
    return f;
  }

  // The header, the frames, and the zeros a journal is extended by.
  static std::vector<uint8_t> Framed(const std::vector<std::vector<uint8_t>>& aFrames) {
    std::vector<uint8_t> bytes = Header(kSalt);
    for (const auto& f : aFrames) bytes.insert(bytes.end(), f.begin(), f.end());
    bytes.resize(bytes.size() + 3000, 0);
    return bytes;
  }

  // Three frames: a small one, one of ten records (ten times the largest
  // chunk of the tests below it), and a small one.
  static const std::vector<TRecord>& FrameRecords(int aFrame) {
    static const std::vector<TRecord> frames[3] = {
        {{"a.zd1", 1, 11}},
        {{"a.zd1", 2, 12}, {"a.zd1", 3, 12}, {"a.zd1", 4, 12}, {"a.zd1", 5, 12}, {"b.zd1", 1, 12},
         {"b.zd1", 2, 12}, {"b.zd1", 3, 12}, {"b.zd1", 4, 12}, {"b.zd1", 5, 12}, {"a.zd1", 1, 12}},
        {{"b.zd1", 1, 13}, {"b.zd1", 2, 99, kzdJournalBeforeImage}},
    };
    return frames[aFrame];
  }

  // Recovers the folder, recording the reads of the journal.
  void Recover() {
    fs.ClearRecords();
    fs.SetRecording(true);
    Tzd1xJournalEngine::Check(u"", u"/db");
    fs.SetRecording(false);
  }
  std::vector<TzdosFileOpRecord> JournalReads() {
    std::vector<TzdosFileOpRecord> reads;
    for (const TzdosFileOpRecord& r : fs.Records()) {
      if (r.Op == zdosOpRead && r.Path.ends_with("1.n$2")) reads.push_back(r);
    }
    return reads;
  }
};

TEST_F(JournalRecoveryTest, SmallChunksReplayWhatOneReadReplays) {
  // A frame far larger than the chunks, overwritten in part by later
  // frames; a before image in the last; a frame of an older salt and zeros
  // behind them.
  std::vector<TRecord> big;
  for (int round = 0; round < 3; ++round) {
    for (uint32_t n = 1; n < kBlocks; ++n) {
      big.push_back({"a.zd1", n, static_cast<uint8_t>(20 + round * 10 + n)});
      big.push_back({"b.zd1", n, static_cast<uint8_t>(21 + round * 10 + n)});
    }
  }
  const std::vector<std::vector<TRecord>> frames = {
      {{"a.zd1", 1, 11}, {"b.zd1", 3, 11}},
      big,
      {{"a.zd1", 2, 40}, {"b.zd1", 5, 40, kzdJournalBeforeImage}, {"b.zd1", 5, 41}},
  };
  std::vector<std::vector<uint8_t>> bytes;
  TBodies framedModel = Untouched();
  for (size_t i = 0; i < frames.size(); ++i) {
    bytes.push_back(Frame(i + 1, frames[i]));
    Replayed(framedModel, frames[i]);
  }
  bytes.push_back(Frame(4, {{"a.zd1", 3, 77}}, kSalt + 1));
  // The plain form: records to the end of the file, after images replayed
  // for a commit journal.
  std::vector<uint8_t> plain(kzdJournalPlainHeaderSize, 0);
  std::memcpy(plain.data(), "ZDJH", 4);
  zdStoreLE32(plain.data() + 4, 0xFFFFFFFFu);
  zdStoreLE32(plain.data() + 8, 1);
  std::vector<TRecord> plainRecords = big;
  plainRecords.push_back({"a.zd1", 4, 50, kzdJournalBeforeImage});
  AddRecords(plain, plainRecords);
  TBodies plainModel = Untouched();
  Replayed(plainModel, plainRecords);

  const struct {
    const char* What;
    std::vector<uint8_t> Journal;
    TBodies Model;
  } journals[] = {{"framed", Framed(bytes), framedModel}, {"plain", plain, plainModel}};
  for (const auto& j : journals) {
    ASSERT_GT(j.Journal.size(), 30u * 4096) << "frames far larger than the chunks";
    TBodies oneRead;
    // One read, chunks a record straddles, smaller than a record header,
    // and a byte at a time.
    for (uint64_t chunk : {kzdJournalDefaultReadChunkBytes, uint64_t{4096}, uint64_t{4365}, uint64_t{100}, uint64_t{1}}) {
      const std::string what = std::string(j.What) + ", chunk " + std::to_string(chunk);
      PutTables();
      Put("/db/1.n$2", j.Journal);
      zdSetJournalReadChunkBytes(chunk);
      Recover();
      EXPECT_EQ(Bodies(), j.Model) << what;
      if (chunk == kzdJournalDefaultReadChunkBytes) oneRead = Bodies();
      EXPECT_EQ(Bodies(), oneRead) << what;
      EXPECT_FALSE(JournalStays()) << what;
      // Memory follows the reads: no read is larger than a chunk or the
      // largest record.
      const std::vector<TzdosFileOpRecord> reads = JournalReads();
      ASSERT_FALSE(reads.empty()) << what;
      for (const TzdosFileOpRecord& r : reads) {
        EXPECT_LE(r.Length, std::max<uint64_t>(chunk, kzdJournalRecordHeaderSize + 4096)) << what;
        EXPECT_LE(r.Offset + r.Length, j.Journal.size()) << what;
      }
    }
  }
}

// Which frames count: the first that fails (its checksum, salt, length or
// sequence number) ends the replay, and nothing after it is applied; a
// valid frame whose records do not parse keeps the whole journal from being
// replayed, even the frames before it.
TEST_F(JournalRecoveryTest, OnlyTheFramesBeforeTheFirstInvalidOneAreReplayed) {
  using TFrames = std::vector<std::vector<uint8_t>>;
  const struct {
    const char* What;
    std::function<void(TFrames&)> Arrange;  // of frames 1, 2 and 3
    int Replayed;                           // frames, from the first
    bool Stays;
  } cases[] = {
      {"intact", {}, 3, false},
      {"a byte of the second's last chunk", [](TFrames& f) { f[1].back() ^= 1; }, 1, false},
      {"a byte of the second's first record", [](TFrames& f) { f[1][kzdJournalFrameHeaderSize + 300] ^= 1; }, 1,
       false},
      {"a byte of the second's header", [](TFrames& f) { f[1][17] ^= 4; }, 1, false},
      {"the second's length past the end of the file", [](TFrames& f) { zdStoreLE32(f[1].data() + 32, 0xFFFFFFFFu); },
       1, false},
      {"the second of an older salt", [](TFrames& f) { Seal(f[1], kSalt - 1, 2); }, 1, false},
      {"the second's header never written",
       [](TFrames& f) { std::fill_n(f[1].begin(), kzdJournalFrameHeaderSize, 0); }, 1, false},
      {"a zeroed sector in the second", [](TFrames& f) { std::fill_n(f[1].begin() + 1024, 512, 0); }, 1, false},
      {"the journal cut at the second's end", [](TFrames& f) { f.pop_back(); }, 2, false},
      {"the journal cut inside the third", [](TFrames& f) { f[2].resize(f[2].size() / 2); }, 2, false},
      // Frames whose checksums hold, out of the order they were committed.
      {"the first copied behind the last", [](TFrames& f) { f.push_back(f[0]); }, 3, false},
      {"the second twice", [](TFrames& f) { f.insert(f.begin() + 2, f[1]); }, 2, false},
      {"the second and third swapped", [](TFrames& f) { std::swap(f[1], f[2]); }, 1, false},
      {"the second numbered as the third", [](TFrames& f) { Seal(f[1], kSalt, 3); }, 1, false},
      {"a bad size index in the valid second",
       [](TFrames& f) {
         f[1][kzdJournalFrameHeaderSize + 8] = 7;
         Reseal(f[1]);
       },
       0, true},
      {"one record more counted in the valid last",
       [](TFrames& f) {
         zdStoreLE32(f[2].data() + 4, zdLoadLE32(f[2].data() + 4) + 1);
         Reseal(f[2]);
       },
       0, true},
  };
  for (uint64_t chunk : {uint64_t{100}, uint64_t{4096}}) {
    zdSetJournalReadChunkBytes(chunk);
    for (const auto& c : cases) {
      const std::string what = std::string(c.What) + ", chunk " + std::to_string(chunk);
      TFrames frames = {Frame(1, FrameRecords(0)), Frame(2, FrameRecords(1)), Frame(3, FrameRecords(2))};
      if (c.Arrange) c.Arrange(frames);
      PutTables();
      Put("/db/1.n$2", Framed(frames));
      Recover();
      TBodies model = Untouched();
      for (int f = 0; f < c.Replayed; ++f) Replayed(model, FrameRecords(f));
      EXPECT_EQ(Bodies(), model) << what;
      EXPECT_EQ(JournalStays(), c.Stays) << what;
      for (const TzdosFileOpRecord& r : JournalReads()) {
        EXPECT_LE(r.Length, std::max<uint64_t>(chunk, kzdJournalRecordHeaderSize + 4096)) << what;
      }
      disk.Unlink("/db/1.n$2");
    }
  }
}

// The header: one that fails its checksum with a valid first frame behind
// it was whole once (frames follow a synced header only), and what it held
// is taken from that frame: every single flipped bit of it replays every
// frame. One torn while the journal started again has zeros behind it and
// is an empty journal. A failing header whose first frame is not frame 1
// is damage no frame explains: refused (9992 naming the journal, which
// stays).
TEST_F(JournalRecoveryTest, AHeaderWithOneFlippedBitIsRebuiltFromItsFirstFrame) {
  const std::vector<uint8_t> frames[] = {Frame(1, FrameRecords(0)), Frame(2, FrameRecords(1)),
                                         Frame(3, FrameRecords(2))};
  TBodies all = Untouched();
  for (int f = 0; f < 3; ++f) Replayed(all, FrameRecords(f));
  for (size_t bit = 0; bit < kzdJournalHeaderSize * 8; ++bit) {
    const std::string what = "bit " + std::to_string(bit);
    std::vector<uint8_t> journal = Framed({frames[0], frames[1], frames[2]});
    journal[bit / 8] ^= static_cast<uint8_t>(1u << (bit % 8));
    PutTables();
    Put("/db/1.n$2", journal);
    EXPECT_EQ(RaisedCode([] { Tzd1xJournalEngine::Check(u"", u"/db"); }), 0u) << what;
    EXPECT_EQ(Bodies(), all) << what;
    EXPECT_FALSE(JournalStays()) << what;
    disk.Unlink("/db/1.n$2");
  }
  // The frames of a rebuilt header still end at the first one that fails.
  std::vector<uint8_t> later = Framed({frames[0], frames[1], frames[2]});
  later[5] ^= 0x20;
  later[kzdJournalHeaderSize + frames[0].size() + 100] ^= 0x01;
  PutTables();
  Put("/db/1.n$2", later);
  Recover();
  TBodies first = Untouched();
  Replayed(first, FrameRecords(0));
  EXPECT_EQ(Bodies(), first);
  // A reset cut short: the first frame's place was zeroed before the
  // header was written; the header is torn.
  std::vector<uint8_t> torn = Framed({frames[0], frames[1]});
  std::fill_n(torn.begin() + kzdJournalHeaderSize, kzdJournalFrameHeaderSize, 0);
  for (size_t i = 20; i < kzdJournalHeaderSize; ++i) torn[i] = 0xA5;
  PutTables();
  Put("/db/1.n$2", torn);
  Tzd1xJournalEngine::Check(u"", u"/db");
  EXPECT_FALSE(JournalStays());
  EXPECT_EQ(Bodies(), Untouched());
  // A failing header whose first frame is numbered 2.
  std::vector<uint8_t> unexplained = Framed({frames[1], frames[2]});
  unexplained[26] ^= 0x08;
  PutTables();
  Put("/db/1.n$2", unexplained);
  uint32_t code = 0;
  std::u16string message;
  try {
    Tzd1xJournalEngine::Check(u"", u"/db");
  } catch (const EzdBaseException& e) {
    code = static_cast<uint32_t>(e.GetErrorCode());
    message = e.Message();
  }
  EXPECT_EQ(code, 9992u);
  EXPECT_NE(message.find(u"1.n$2"), std::u16string::npos) << "the error names the journal";
  EXPECT_TRUE(JournalStays());
  EXPECT_EQ(Bodies(), Untouched());
}

// A journal of version 1 (32-byte frame headers, no sequence numbers), left
// by a crash of an engine that wrote that form, is replayed up to its first
// invalid frame; a version this engine does not know is refused.
TEST_F(JournalRecoveryTest, AJournalOfTheFirstVersionIsReplayedAndAnUnknownOneRefused) {
  auto frame = [](const std::vector<TRecord>& aRecords, uint64_t aSalt) {
    std::vector<uint8_t> f(32, 0);
    std::memcpy(f.data(), "ZDJF", 4);
    zdStoreLE32(f.data() + 4, static_cast<uint32_t>(aRecords.size()));
    zdStoreLE64(f.data() + 8, aSalt);
    zdStoreLE64(f.data() + 16, 7);
    AddRecords(f, aRecords);
    zdStoreLE32(f.data() + 24, static_cast<uint32_t>(f.size() - 32));
    zdStoreLE32(f.data() + 28, zdJournalChecksum(f.data(), f.size()));
    return f;
  };
  auto journal = [&](uint32_t aVersion, uint64_t aSecondSalt) {
    std::vector<uint8_t> bytes = Header(kSalt, aVersion);
    for (const auto& f : {frame(FrameRecords(0), kSalt), frame(FrameRecords(1), aSecondSalt),
                          frame(FrameRecords(2), kSalt)}) {
      bytes.insert(bytes.end(), f.begin(), f.end());
    }
    return bytes;
  };
  zdSetJournalReadChunkBytes(100);
  const struct {
    const char* What;
    uint32_t Version;
    uint64_t SecondSalt;
    int Replayed;
  } cases[] = {{"intact", 1, kSalt, 3}, {"the second of an older salt", 1, kSalt - 1, 1}};
  for (const auto& c : cases) {
    PutTables();
    Put("/db/1.n$2", journal(c.Version, c.SecondSalt));
    Recover();
    TBodies model = Untouched();
    for (int f = 0; f < c.Replayed; ++f) Replayed(model, FrameRecords(f));
    EXPECT_EQ(Bodies(), model) << c.What;
    EXPECT_FALSE(JournalStays()) << c.What;
  }
  PutTables();
  Put("/db/1.n$2", journal(kzdJournalVersion + 1, kSalt));
  EXPECT_EQ(RaisedCode([] { Tzd1xJournalEngine::Check(u"", u"/db"); }), 9992u);
  EXPECT_TRUE(JournalStays());
  EXPECT_EQ(Bodies(), Untouched());
}

// A journal may hold acknowledged commits: whatever read of it fails, in
// the check of the frames or in their replay, the folder does not open and
// the journal stays for the next open, which replays it whole.
TEST_F(JournalRecoveryTest, AFailingReadAnywhereRaisesAndKeepsTheJournal) {
  const std::vector<uint8_t> journal = Framed({Frame(1, FrameRecords(0)), Frame(2, FrameRecords(1)), Frame(3, FrameRecords(2))});
  TBodies model = Untouched();
  for (int f = 0; f < 3; ++f) Replayed(model, FrameRecords(f));
  zdSetJournalReadChunkBytes(100);
  PutTables();
  Put("/db/1.n$2", journal);
  Recover();
  ASSERT_EQ(Bodies(), model);
  // The reads before the first table write check the frames; the others
  // replay them.
  uint64_t reads = 0, checking = 0;
  for (const TzdosFileOpRecord& r : fs.Records()) {
    if (r.Op == zdosOpWrite && checking == 0) checking = reads;
    if (r.Op == zdosOpRead && r.Path.ends_with("1.n$2")) ++reads;
  }
  ASSERT_GT(checking, 3u) << "frames are checked in several reads";
  ASSERT_GT(reads, checking + 3) << "and replayed in several more";
  for (uint64_t nth = 1; nth <= reads; ++nth) {
    const std::string what = "read " + std::to_string(nth) + " of " + std::to_string(reads);
    PutTables();
    Put("/db/1.n$2", journal);
    fs.SetFault({zdosOpRead, nth, "1.n$2", EIO});
    EXPECT_EQ(RaisedCode([] { Tzd1xJournalEngine::Check(u"", u"/db"); }), 9218u) << what;
    fs.ClearFault();
    EXPECT_TRUE(JournalStays()) << what;
    if (nth <= checking) {
      EXPECT_EQ(Bodies(), Untouched()) << what << ": nothing written before the frames are checked";
    }
    Tzd1xJournalEngine::Check(u"", u"/db");
    EXPECT_EQ(Bodies(), model) << what;
    EXPECT_FALSE(JournalStays()) << what;
  }
}


// Passes every call to the fixture's file system; the sync it is armed for
// waits until it is let go.
class TGatedSyncs : public TzdosForwardingFileSystem {
 public:
  explicit TGatedSyncs(TzdosFileSystem& aTarget) : TzdosForwardingFileSystem(aTarget) {}

  void HoldNextSync() {
    std::lock_guard<std::mutex> lock(gsMutex);
    gsArmed = true;
  }
  // Until aCount syncs are held.
  void WaitUntilHeld(int aCount) {
    std::unique_lock<std::mutex> lock(gsMutex);
    gsChanged.wait(lock, [&] { return gsHeld >= aCount; });
  }
  void LetGo() {
    std::lock_guard<std::mutex> lock(gsMutex);
    gsHeld = 0;
    ++gsRound;
    gsChanged.notify_all();
  }
  void Sync() {
    std::unique_lock<std::mutex> lock(gsMutex);
    if (!gsArmed) return;
    gsArmed = false;
    ++gsHeld;
    const int round = gsRound;
    gsChanged.notify_all();
    gsChanged.wait(lock, [&] { return gsRound != round; });
  }

  int Open(const std::string& aPath, const TzdosOpenOptions& aOptions, std::unique_ptr<TzdosFile>& aFile) override {
    const int e = Target().Open(aPath, aOptions, aFile);
    if (e == 0) aFile = std::make_unique<TFile>(std::move(aFile), *this);
    return e;
  }

 private:
  class TFile : public TzdosForwardingFile {
   public:
    TFile(std::unique_ptr<TzdosFile> aFile, TGatedSyncs& aOwner)
        : TzdosForwardingFile(std::move(aFile)), fOwner(aOwner) {}
    int DataSync() override {
      fOwner.Sync();
      return TzdosForwardingFile::DataSync();
    }

   private:
    TGatedSyncs& fOwner;
  };

  std::mutex gsMutex;
  std::condition_variable gsChanged;
  bool gsArmed = false;
  int gsHeld = 0;
  int gsRound = 0;
};

// A frame of no records, as the journal engine hands it over.
std::vector<uint8_t> EmptyFrame() {
  std::vector<uint8_t> frame(kzdJournalFrameHeaderSize, 0);
  std::memcpy(frame.data(), "ZDJF", 4);
  return frame;
}

TEST_F(CacheFixture, ACommitSyncsBesideASyncUnderWayAndWaitsOnlyForOneThatCarriesIt) {
  TGatedSyncs gated(fs);
  TzdosFileSystemScope scope(gated);
  TzdJournalLog log(nullptr, u"/db/", "1.n$2", uint64_t{1} << 20);
  log.Create();
  const uint64_t syncs = log.GetSyncCount();
  uint64_t epoch = 0;
  std::vector<uint8_t> frame = EmptyFrame();
  const uint64_t first = log.Append(frame, epoch);
  gated.HoldNextSync();
  std::future<void> held = std::async(std::launch::async, [&] { log.MakeDurable(epoch, first); });
  gated.WaitUntilHeld(1);

  // A frame written after the held sync began is not carried by it: its
  // commit syncs at once instead of waiting for that sync to end.
  frame = EmptyFrame();
  const uint64_t second = log.Append(frame, epoch);
  log.MakeDurable(epoch, second);
  EXPECT_EQ(log.GetSyncCount(), syncs + 1);
  EXPECT_EQ(held.wait_for(std::chrono::seconds(0)), std::future_status::timeout) << "the first sync is still held";

  // A frame a sync under way carries is waited for, not synced again.
  frame = EmptyFrame();
  const uint64_t third = log.Append(frame, epoch);
  gated.HoldNextSync();
  std::future<void> carrier = std::async(std::launch::async, [&] { log.MakeDurable(epoch, third); });
  gated.WaitUntilHeld(2);
  std::future<void> rider = std::async(std::launch::async, [&] { log.MakeDurable(epoch, third); });
  gated.LetGo();
  held.get();
  carrier.get();
  rider.get();
  EXPECT_EQ(log.GetSyncCount(), syncs + 3) << "the first, the second's own, and one for the third frame";
}

}  // namespace
