// The table cursor's BLOBs, table streams, table locks, auto-increment
// counter, password and duplicates, through cursors a client opens.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/zdsrServerEngine_Database.h"
#include "engine/server/zdsrTableCursor.h"
#include "engine/storage/zdsrBlobEngineBase.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// ---------------------------------------------------------------------------
// The chunked copy on its own

struct TChunkRead {
  uint32_t Offset;
  uint32_t Len;
  // Lets a test compare a whole list of reads with one EXPECT_EQ.
  bool operator==(const TChunkRead&) const = default;
};

// A source of aLength bytes (byte i is i mod 251) that records the reads
// asked of it; aExtra bytes more than asked come back when set.
struct TChunkSource {
  uint32_t Length;
  // Reads are counted from 0, so the default of -1 matches none and no read fails.
  int32_t FailAt = -1;  // the read (by count) that fails with 15441
  uint32_t Extra = 0;
  std::vector<TChunkRead> Reads;
  int32_t operator()(uint32_t aOffset, uint32_t aLen, TzdStream& aStream) {
    // Recorded ahead of the failure check, so a failing read also appears in the list.
    Reads.push_back({aOffset, aLen});
    if (int32_t(Reads.size()) - 1 == FailAt) return 15441;
    // The sum is taken in 64 bits so that a large offset plus length cannot wrap before it is
    // limited to Length. A read that starts at Length writes nothing and still answers 0, which is
    // how the copier learns that the source is exhausted.
    const uint32_t end = std::min<uint64_t>(uint64_t(aOffset) + aLen + Extra, Length);
    std::string bytes;
    // 251 does not divide the chunk size: byte 0x100000 is 149, not 0, so a chunk copied to the
    // wrong place shows up in the content.
    for (uint32_t i = aOffset; i < end; ++i) bytes += char(i % 251);
    aStream.Write(bytes.data(), int32_t(bytes.size()));
    return 0;
  }
};

TEST(BlobCopyChunks, MovesTheBlobInPiecesOfOneMegabyteAtMost) {
  constexpr uint32_t kMB = 0x100000;
  struct Case {
    const char* Name;
    uint32_t Length, MaxLength;
    std::vector<TChunkRead> Reads;
    uint32_t Copied;
  };
  // Each read asks for the least of one megabyte, the BLOB's length and what is left of the limit,
  // and the copy goes on until a read brings nothing. With length 300 and limit 1000 the second
  // read asks for 300 again at offset 300 and gets no bytes. With limit 100 the second read asks
  // for 0. Even a limit of 0 costs one read.
  const Case cases[] = {
      {"3 MB, all of it", 3 * kMB, 0xFFFFFFFF, {{0, kMB}, {kMB, kMB}, {2 * kMB, kMB}, {3 * kMB, kMB}}, 3 * kMB},
      {"3 MB, 1.5 MB of it", 3 * kMB, kMB + kMB / 2, {{0, kMB}, {kMB, kMB / 2}, {kMB + kMB / 2, 0}}, kMB + kMB / 2},
      {"small, a limit above it", 300, 1000, {{0, 300}, {300, 300}}, 300},
      {"small, cut to 100", 300, 100, {{0, 100}, {100, 0}}, 100},
      {"nothing asked", 300, 0, {{0, 0}}, 0},
  };
  for (const Case& c : cases) {
    TChunkSource source{c.Length};
    std::string copy;
    uint32_t copied = 0;
    // std::ref passes the source itself; a copy would keep the list of reads to itself and leave
    // source.Reads empty.
    EXPECT_EQ(zdsrCopyBlobChunks(c.Length, c.MaxLength, std::ref(source),
                                 [&](uint32_t aOffset, uint32_t aLen, const void* aBytes) {
                                   // Pieces must arrive in order and without gaps: each starts
                                   // where the bytes so far end.
                                   EXPECT_EQ(aOffset, copy.size());
                                   copy.append(static_cast<const char*>(aBytes), aLen);
                                 },
                                 copied),
              0u)
        << c.Name;
    EXPECT_EQ(source.Reads, c.Reads) << c.Name;
    EXPECT_EQ(copied, c.Copied) << c.Name;
    ASSERT_EQ(copy.size(), c.Copied) << c.Name;
    // Checks a sample to stay quick, about 769 positions for 3 MB. The step is no multiple of 251
    // (4093 mod 251 is 77), so the expected value changes from one sample to the next.
    for (uint32_t i = 0; i < copy.size(); i += 4093) ASSERT_EQ(uint8_t(copy[i]), i % 251) << c.Name << " at " << i;
  }
}

TEST(BlobCopyChunks, AFailedReadEndsTheCopyAndAGenerousSourceIsCut) {
  // Read 1 is the second one, so exactly one chunk gets through before the failure.
  TChunkSource failing{3 * kzdBlobCopyChunk, 1};
  uint32_t written = 0, copied = 0;
  auto count = [&](uint32_t, uint32_t aLen, const void*) { written += aLen; };
  // The source's own code comes back unchanged, and the copied count still reports the chunk
  // written before it.
  EXPECT_EQ(zdsrCopyBlobChunks(failing.Length, 0xFFFFFFFF, std::ref(failing), count, copied), 15441u);
  EXPECT_EQ(written, kzdBlobCopyChunk);
  EXPECT_EQ(copied, kzdBlobCopyChunk);
  // A source that answers more than asked never runs past the limit.
  TChunkSource generous{1000, -1, 50};
  // The lambda adds up across calls, so its total starts again at 0; copied needs no reset, since
  // the copier sets it. The first read asks for 120 bytes and gets 170, of which 120 may be
  // written.
  written = 0;
  EXPECT_EQ(zdsrCopyBlobChunks(generous.Length, 120, std::ref(generous), count, copied), 0u);
  EXPECT_EQ(written, 120u);
  EXPECT_EQ(copied, 120u);
}

// ---------------------------------------------------------------------------
// Cursors over tables with BLOBs

// "Source" and "Copie" each have Id and a BLOB "Doc" (field 1); "Plain"
// has no BLOBs but an auto-increment field.
class BlobCursorTest : public EmbeddedFixture {
 protected:
  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    // FileBlobs has to be settled by now: the option takes a restart of the engine, done before
    // any database is open.
    if (FileBlobs) Restart([&] { Engine->SetOptions(zdServerEngineOptionSet(seoAllowFileBlobs)); });
    zdStartupUnit(zdsrTableCursorUnit);
    Database = OpenDatabase(Session);
    for (const char16_t* name : {u"Source", u"Copie"}) {
      TzdDataDictionary dictionary;
      dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
      // Field numbers start at 0, so Doc is the field 1 that the helpers and tests pass to the
      // BLOB calls.
      dictionary.GetFieldsDescriptor()->AddField(u"Doc", u"", zdtBlob, 0, 0, false);
      ASSERT_EQ(Database->TableBuild(false, name, u"", &dictionary, tsPersistent, false), 0u);
    }
    TzdDataDictionary plain;
    plain.GetFieldsDescriptor()->AddField(u"Numero", u"", zdtAutoInc, 0, 0, false);
    ASSERT_EQ(Database->TableBuild(false, u"Plain", u"", &plain, tsPersistent, false), 0u);
  }
  void TearDown() override {
    // Cursors go before their databases, the databases before the second session, and all of them
    // before the engine.
    for (auto it = Cursors.rbegin(); it != Cursors.rend(); ++it) (*it)->Free();
    for (TzdServerDatabase* database : Databases) zdFree(database);
    if (Other != nullptr) zdFree(Other);
    EmbeddedFixture::TearDown();
    zdShutdownUnit(zdsrTableCursorUnit);
    Scope.reset();
  }
  TzdServerDatabase* OpenDatabase(TzdServerSession* aSession) {
    TzdAbstractDatabase* database = nullptr;
    EXPECT_EQ(aSession->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Databases.push_back(static_cast<TzdServerDatabase*>(database));
    return Databases.back();
  }
  TzdServerDatabase* OtherDatabase() {
    TzdAbstractSession* session = nullptr;
    EXPECT_EQ(Engine->SessionOpen(session, u"", u"", u"", 0), 0u);
    // Only one second session is kept for TearDown to free, so call this at most once in a test.
    Other = static_cast<TzdServerSession*>(session);
    return OpenDatabase(Other);
  }
  TzdServerTableCursor* Open(std::u16string_view aTable, TzdServerDatabase* aDatabase = nullptr,
                             TzdOpenMode aOpenMode = omReadWrite) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ((aDatabase != nullptr ? aDatabase : Database)
                  ->CursorOpen(cursor, aTable, u"", aOpenMode, smShared, 0, false),
              0u);
    // Recorded before the cast, so that the cursor is freed even if it is not of the expected
    // class.
    if (cursor != nullptr) Cursors.push_back(cursor);
    return dynamic_cast<TzdServerTableCursor*>(cursor);
  }
  // Bytes whose every position tells where it is.
  static std::string Pattern(size_t aSize, int aSeed = 0) {
    std::string bytes(aSize, '\0');
    // The period of 253 does not divide the chunk size, so misplaced chunks are noticed. Seeds
    // that differ by less than 253 give different bytes at every position: seeds 1 and 7 start
    // with 1 and 7 and stay 6 apart modulo 253.
    for (size_t i = 0; i < aSize; ++i) bytes[i] = char((i + aSeed) % 253);
    return bytes;
  }
  TzdBlobNumber MakeBlob(TzdServerTableCursor* aCursor, const std::string& aBytes) {
    TzdBlobNumber blob = 0;
    EXPECT_EQ(aCursor->BlobCreate(1, blob), 0u);
    // With no bytes the write is left out and the BLOB stays as created.
    if (!aBytes.empty()) EXPECT_EQ(aCursor->BlobWrite(1, blob, 0, uint32_t(aBytes.size()), aBytes.data()), 0u);
    return blob;
  }
  std::string ReadBlob(TzdServerTableCursor* aCursor, TzdBlobNumber aBlob) {
    uint32_t length = 0;
    // The length is asked first, so the read covers exactly what the BLOB holds, and a test
    // comparing the result also checks the length.
    EXPECT_EQ(aCursor->BlobGetLength(1, aBlob, length, false), 0u);
    TzdMemoryStream stream;
    EXPECT_EQ(aCursor->BlobRead(1, aBlob, 0, length, stream, false), 0u);
    return std::string(static_cast<const char*>(stream.GetMemory()), size_t(stream.GetSize()));
  }
  // Runs aWork in a transaction of the database, under aCursor's exclusive
  // content lock, as a caller of the copy routines does; commits.
  template <class F>
  void InTransaction(TzdServerTableCursor* aCursor, F&& aWork) {
    // The transaction comes first because the content lock is taken on its behalf. An exception
    // leaving aWork would skip the commit, so work that is expected to raise is wrapped in
    // RaisedCode inside it.
    ASSERT_EQ(aCursor->GetTransContext()->TransactionStart(false, false), 0u);
    ASSERT_EQ(aCursor->sbcBeginContentLock(true, false), 0u);
    aWork();
    ASSERT_EQ(aCursor->GetTransContext()->TransactionCommit(), 0u);
  }
  static void PutFile(const std::string& aPath, const std::string& aContent) {
    std::unique_ptr<TzdosFile> f;
    TzdosOpenOptions options;
    options.Access = TzdosFileAccess::ReadWrite;
    options.Creation = TzdosFileCreation::CreateAlways;
    ASSERT_EQ(zdosFileSystem().Open(aPath, options, f), 0);
    size_t done = 0;
    ASSERT_EQ(f->WriteAt(aContent.data(), aContent.size(), 0, done), 0);
    ASSERT_EQ(f->Close(), 0);
  }
  // 0 means that nothing was raised. An error code that aWork merely returns is not seen here.
  static uint32_t RaisedCode(const std::function<void()>& aWork) {
    try {
      aWork();
    } catch (const EzdBaseException& e) {
      return e.GetErrorCode();
    }
    return 0;
  }

  bool FileBlobs = false;
  // Declared before Scope so that it outlives the scope that refers to it.
  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
  TzdServerSession* Other = nullptr;
  std::vector<TzdAbstractCursor*> Cursors;
  std::vector<TzdServerDatabase*> Databases;
};

TEST_F(BlobCursorTest, ABlobCopiedIntoANewBlobOfAnotherTable) {
  TzdServerTableCursor* source = Open(u"Source");
  TzdServerTableCursor* dest = Open(u"Copie");
  // Three full chunks and 17 bytes, so the copy has to cross chunk borders and end on a short
  // piece.
  const std::string big = Pattern(3 * kzdBlobCopyChunk + 17);
  const TzdBlobNumber original = MakeBlob(source, big);
  TzdBlobNumber whole = 0, part = 0;
  InTransaction(dest, [&] {
    // The last BLOB number is an output: the routine creates a new BLOB in the destination and
    // returns its number there.
    EXPECT_EQ(dest->sbcBlobCopyPrim(source, 1, original, 1, whole, 0xFFFFFFFF), 0u);
    EXPECT_EQ(dest->sbcBlobCopyPrim(source, 1, original, 1, part, 1000), 0u);
  });
  EXPECT_EQ(ReadBlob(dest, whole), big);
  EXPECT_EQ(ReadBlob(dest, part), big.substr(0, 1000));
  // The source is untouched.
  EXPECT_EQ(ReadBlob(source, original), big);
}

TEST_F(BlobCursorTest, ACopyOverAnExistingBlobCutsWhatItHeldBeyond) {
  TzdServerTableCursor* source = Open(u"Source");
  TzdServerTableCursor* dest = Open(u"Copie");
  const TzdBlobNumber from = MakeBlob(source, Pattern(5000, 1));
  // The first destination is longer than the source, so 4000 of its 9000 bytes must go; the second
  // is shorter and must grow from 10 to 200. Different seeds make any byte left from the old
  // content visible.
  const TzdBlobNumber longer = MakeBlob(dest, Pattern(9000, 7));
  const TzdBlobNumber shorter = MakeBlob(dest, Pattern(10, 3));
  InTransaction(dest, [&] {
    // Unlike sbcBlobCopyPrim, this one fills a BLOB that already exists, so the number is passed
    // in and stays the same.
    EXPECT_EQ(dest->sbcBlobCopyContentPrim(source, 1, from, 1, longer, 0xFFFFFFFF), 0u);
    EXPECT_EQ(dest->sbcBlobCopyContentPrim(source, 1, from, 1, shorter, 200), 0u);
  });
  EXPECT_EQ(ReadBlob(dest, longer), Pattern(5000, 1));
  // A byte depends only on its position and the seed, so Pattern(200, 1) is the same as the first
  // 200 bytes of the source.
  EXPECT_EQ(ReadBlob(dest, shorter), Pattern(200, 1));
}

TEST_F(BlobCursorTest, ACopyNeedsATableCursorAsItsSource) {
  TzdServerTableCursor* dest = Open(u"Copie");
  TzdServerTableCursor* plain = Open(u"Plain");
  TzdBlobNumber blob = 0;
  InTransaction(dest, [&] {
    // An unusable source is answered with a code, not raised, so the transaction goes on and
    // commits.
    EXPECT_EQ(dest->sbcBlobCopyPrim(nullptr, 1, 1, 1, blob, 10), 9990u);
    // A table without BLOBs has none to give.
    EXPECT_EQ(dest->sbcBlobCopyPrim(plain, 1, 1, 1, blob, 10), 9990u);
  });
  // Neither refused call may create a BLOB, so the number keeps its initial 0.
  EXPECT_EQ(blob, 0);
}

class FileBlobCursorTest : public BlobCursorTest {
 protected:
  // The test framework calls SetUp after construction, so the flag set here is seen in time.
  FileBlobCursorTest() { FileBlobs = true; }
};

TEST_F(FileBlobCursorTest, AFileBlobIsCopiedWholeAsAReferenceOrEmpty) {
  // The file lies in the database's folder, and the BLOB names it relative to that folder.
  PutFile("/db/photo.bin", "0123456789");
  TzdServerTableCursor* source = Open(u"Source");
  TzdServerTableCursor* dest = Open(u"Copie");
  TzdBlobNumber file = 0;
  ASSERT_EQ(source->BlobCreateFile(1, u"photo.bin", file), 0u);
  TzdBlobNumber whole = 0, empty = 0, part = 0;
  InTransaction(dest, [&] {
    // With a limit of 0 there is nothing to refer to, so the result is an ordinary empty BLOB;
    // IsFileBlob denies it below.
    EXPECT_EQ(dest->sbcBlobCopyPrim(source, 1, file, 1, empty, 0), 0u);
    EXPECT_EQ(dest->sbcBlobCopyPrim(source, 1, file, 1, whole, 0xFFFFFFFF), 0u);
    // A part of a file cannot be referenced.
    EXPECT_EQ(RaisedCode([&] { dest->sbcBlobCopyPrim(source, 1, file, 1, part, 100); }), 10502u);
  });
  EXPECT_EQ(part, 0);
  TzdBaseBlobEngine* engine = dest->GetTable()->GetBlobEngine();
  std::u16string name;
  // The copy holds the file's name and not its bytes, yet reading it gives the content of the
  // file.
  EXPECT_TRUE(engine->IsFileBlob(nullptr, whole, name));
  EXPECT_EQ(name, u"photo.bin");
  EXPECT_EQ(ReadBlob(dest, whole), "0123456789");
  EXPECT_FALSE(engine->IsFileBlob(nullptr, empty, name));
  EXPECT_EQ(ReadBlob(dest, empty), "");
}

}  // namespace
