// The table cursor's BLOBs, table streams, table locks, auto-increment
// counter, password and duplicates, through cursors a client opens.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "engine/server/tables/zdsrBlobHandlerPassthrough.h"
#include "engine/storage/blob/zdsrBlobEngineBase.h"
#include "tests/engine/server/zdsrTableCursorTestSupport.h"

namespace {

using namespace zdtest;

// ---------------------------------------------------------------------------
// The chunked copy on its own

struct TChunkRead {
  // Offset and length just as the copy passed them, so a whole plan of reads can be compared as
  // one vector.
  uint32_t Offset;
  uint32_t Len;
  // Lets EXPECT_EQ compare two vectors of reads, in order and in number.
  bool operator==(const TChunkRead&) const = default;
};

// A source of aLength bytes (byte i is i mod 251) that records the reads
// asked of it; aExtra bytes more than asked come back when set.
struct TChunkSource {
  uint32_t Length;
  // Counted from 0, so 1 fails the second read; -1 matches no count and lets them all succeed.
  int32_t FailAt = -1;  // the read (by count) that fails with 15441
  uint32_t Extra = 0;
  std::vector<TChunkRead> Reads;
  int32_t operator()(uint32_t aOffset, uint32_t aLen, TzdStream& aStream) {
    // Recorded before the failure check, so a read that fails is in the list too.
    Reads.push_back({aOffset, aLen});
    if (int32_t(Reads.size()) - 1 == FailAt) return 15441;
    // The sum is taken in 64 bits so that an offset near the top of the 32-bit range cannot wrap.
    // Cut to Length, a read at or past the end writes nothing and still answers 0, which is how
    // the end of the BLOB shows.
    const uint32_t end = std::min<uint64_t>(uint64_t(aOffset) + aLen + Extra, Length);
    std::string bytes;
    // 251 does not divide the chunk size: the byte at 0x100000 is 149, not 0, so a chunk put in
    // the wrong place changes the content found there.
    for (uint32_t i = aOffset; i < end; ++i) bytes += char(i % 251);
    aStream.Write(bytes.data(), int32_t(bytes.size()));
    return 0;
  }
};

// Compares the exact reads the copy asks for, then the bytes and the count it hands on.
TEST(BlobCopyChunks, MovesTheBlobInChunksOfOneMegabyteAtMost) {
  constexpr uint32_t kMB = 0x100000;
  struct Case {
    const char* Name;
    uint32_t Length, MaxLength;
    std::vector<TChunkRead> Reads;
    uint32_t Copied;
  };
  // Each plan ends with a read that brings nothing. A read is at most one chunk, at most the
  // BLOB's length and at most what the limit leaves. With length 300 and limit 1000 that gives 300
  // at 0 and 300 again at 300, since 700 are still allowed; with limit 100 it gives 100 at 0, then
  // 0 at 100. With a limit of 0 the single read of length 0 is still made.
  const Case cases[] = {
      {"3 MB, all of it", 3 * kMB, 0xFFFFFFFF, {{0, kMB}, {kMB, kMB}, {2 * kMB, kMB}, {3 * kMB, kMB}}, 3 * kMB},
      {"3 MB, 1.5 MB of it", 3 * kMB, kMB + kMB / 2, {{0, kMB}, {kMB, kMB / 2}, {kMB + kMB / 2, 0}}, kMB + kMB / 2},
      {"small, a limit above it", 300, 1000, {{0, 300}, {300, 300}}, 300},
      {"small, cut to 100", 300, 100, {{0, 100}, {100, 0}}, 100},
      {"nothing asked", 300, 0, {{0, 0}}, 0},
  };
  for (const Case& c : cases) {
    TChunkSource source{c.Length, -1, 0, {}};
    std::string copy;
    uint32_t copied = 0;
    // Passed by reference so that the reads are recorded in this source and not in a copy of it.
    EXPECT_EQ(zdsrCopyBlobChunks(c.Length, c.MaxLength, std::ref(source),
                                 [&](uint32_t aOffset, uint32_t aLen, const void* aBytes) {
                                   // Each chunk has to start where the last one ended, so the
                                   // chunks come in order, without gap or overlap.
                                   EXPECT_EQ(aOffset, copy.size());
                                   copy.append(static_cast<const char*>(aBytes), aLen);
                                 },
                                 copied),
              0u)
        << c.Name;
    EXPECT_EQ(source.Reads, c.Reads) << c.Name;
    EXPECT_EQ(copied, c.Copied) << c.Name;
    ASSERT_EQ(copy.size(), c.Copied) << c.Name;
    // Samples the copy instead of comparing each of up to 3 MB. The step of 4093 is no multiple of
    // 251, so the samples meet different byte values.
    for (uint32_t i = 0; i < copy.size(); i += 4093) ASSERT_EQ(uint8_t(copy[i]), i % 251) << c.Name << " at " << i;
  }
}

// The second read fails: its code 15441 comes back unchanged, and the one chunk moved before it
// stays written and counted.
TEST(BlobCopyChunks, AFailedReadEndsTheCopyAndAGenerousSourceIsCut) {
  TChunkSource failing{3 * kzdBlobCopyChunk, 1, 0, {}};
  uint32_t written = 0, copied = 0;
  // Adds up the lengths handed to the writer, to be held against the count the copy reports.
  auto count = [&](uint32_t, uint32_t aLen, const void*) { written += aLen; };
  EXPECT_EQ(zdsrCopyBlobChunks(failing.Length, 0xFFFFFFFF, std::ref(failing), count, copied), 15441u);
  EXPECT_EQ(written, kzdBlobCopyChunk);
  EXPECT_EQ(copied, kzdBlobCopyChunk);
  // A source that answers more than asked never runs past the limit.
  TChunkSource generous{1000, -1, 50, {}};
  // The writer adds to this total, so it starts afresh. The count in copied still holds a full
  // chunk from the failed copy, and the 120 expected below shows that the function sets it anew
  // rather than adding to it.
  written = 0;
  // The first read asks for 120 bytes and gets 170 (0 + 120 + 50, below the length of 1000); 50 of
  // them must be dropped.
  EXPECT_EQ(zdsrCopyBlobChunks(generous.Length, 120, std::ref(generous), count, copied), 0u);
  EXPECT_EQ(written, 120u);
  EXPECT_EQ(copied, 120u);
}

// ---------------------------------------------------------------------------
// Cursors over tables with BLOBs

// "Source" and "Copie" each have Id and a BLOB "Doc" (field 1); "Plain"
// has no BLOBs but an auto-increment field.
class BlobCursorTest : public ClientCursorFixture {
 protected:
  void SetUp() override {
    // Comes first because the tables below are built in the fixture's Database.
    ClientCursorFixture::SetUp();
    for (const char16_t* name : {u"Source", u"Copie"}) {
      TzdDataDictionary dictionary;
      dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
      // Added second, so its field number is 1, the number the tests pass to the BLOB calls.
      dictionary.GetFieldsDescriptor()->AddField(u"Doc", u"", zdtBlob, 0, 0, false);
      // A fatal failure in SetUp makes gtest skip the test body, so no test runs on tables that
      // were not built.
      ASSERT_EQ(Database->TableBuild(false, name, u"", &dictionary, tsPersistent, false), 0u);
    }
    TzdDataDictionary plain;
    plain.GetFieldsDescriptor()->AddField(u"Numero", u"", zdtAutoInc, 0, 0, false);
    ASSERT_EQ(Database->TableBuild(false, u"Plain", u"", &plain, tsPersistent, false), 0u);
  }
  // Bytes whose every position tells where it is.
  static std::string Pattern(size_t aSize, int aSeed = 0) {
    // The seed shifts the sequence, so two patterns with different seeds differ at the same
    // position: byte 0 is 1 with seed 1 and 7 with seed 7. Bytes left over from older content
    // therefore show.
    std::string bytes(aSize, '\0');
    for (size_t i = 0; i < aSize; ++i) bytes[i] = char((i + aSeed) % 253);
    return bytes;
  }
  // Creates a BLOB in field 1 and fills it from offset 0. It uses EXPECT because gtest's ASSERT
  // macros return without a value and so cannot stand in a function that returns one; after a
  // failure the number may still be 0.
  TzdBlobNumber MakeBlob(TzdServerTableCursor* aCursor, const std::string& aBytes) {
    TzdBlobNumber blob = 0;
    EXPECT_EQ(aCursor->BlobCreate(1, blob), 0u);
    // With no bytes the write is left out, and the BLOB exists with length 0.
    if (!aBytes.empty()) {
      EXPECT_EQ(aCursor->BlobWrite(1, blob, 0, uint32_t(aBytes.size()), aBytes.data()), 0u);
    }
    return blob;
  }
  // Asks for the length first and then reads that many bytes from offset 0, so the result is the
  // BLOB's whole content as this cursor sees it.
  std::string ReadBlob(TzdServerTableCursor* aCursor, TzdBlobNumber aBlob) {
    uint32_t length = 0;
    EXPECT_EQ(aCursor->BlobGetLength(1, aBlob, length, false), 0u) << zdUtf16ToUtf8(LastMessage());
    TzdMemoryStream stream;
    EXPECT_EQ(aCursor->BlobRead(1, aBlob, 0, length, stream, false), 0u);
    return std::string(static_cast<const char*>(stream.GetMemory()), size_t(stream.GetSize()));
  }
  // Runs aWork in a transaction of the database, under aCursor's exclusive
  // content lock, as a caller of the copy routines does; commits.
  template <class F>
  void InTransaction(TzdServerTableCursor* aCursor, F&& aWork) {
    // The cursor is the destination's, since that is where the copies write. A failed ASSERT here
    // leaves only this helper: the work is then not run, but the calling test goes on.
    ASSERT_EQ(aCursor->GetTransContext()->TransactionStart(false, false), 0u);
    ASSERT_EQ(aCursor->sbcBeginContentLock(true, false), 0u);
    aWork();
    ASSERT_EQ(aCursor->GetTransContext()->TransactionCommit(), 0u);
  }
};

// Two copies of one BLOB are made in a single transaction, one whole and one cut at 1000 bytes.
// Each makes a new BLOB in the destination and gives back its number.
TEST_F(BlobCursorTest, ABlobCopiedIntoANewBlobOfAnotherTable) {
  TzdServerTableCursor* source = Open(u"Source");
  TzdServerTableCursor* dest = Open(u"Copie");
  // Three full chunks and 17 bytes more, so the copy has to join several chunks and end on a short
  // one.
  const std::string big = Pattern(3 * kzdBlobCopyChunk + 17);
  const TzdBlobNumber original = MakeBlob(source, big);
  TzdBlobNumber whole = 0, part = 0;
  InTransaction(dest, [&] {
    EXPECT_EQ(dest->sbcBlobCopyPrim(source, 1, original, 1, whole, 0xFFFFFFFF), 0u);
    EXPECT_EQ(dest->sbcBlobCopyPrim(source, 1, original, 1, part, 1000), 0u);
  });
  EXPECT_EQ(ReadBlob(dest, whole), big);
  EXPECT_EQ(ReadBlob(dest, part), big.substr(0, 1000));
  // The source is untouched.
  EXPECT_EQ(ReadBlob(source, original), big);
}

// The target keeps its number and takes the source's content. The one of 9000 bytes must shrink to
// 5000, and the one of 10 must grow to the limit of 200. The seeds 1, 7 and 3 tell source bytes
// from old ones.
TEST_F(BlobCursorTest, ACopyOverAnExistingBlobCutsWhatItHeldBeyond) {
  TzdServerTableCursor* source = Open(u"Source");
  TzdServerTableCursor* dest = Open(u"Copie");
  const TzdBlobNumber from = MakeBlob(source, Pattern(5000, 1));
  const TzdBlobNumber longer = MakeBlob(dest, Pattern(9000, 7));
  const TzdBlobNumber shorter = MakeBlob(dest, Pattern(10, 3));
  InTransaction(dest, [&] {
    EXPECT_EQ(dest->sbcBlobCopyContentPrim(source, 1, from, 1, longer, 0xFFFFFFFF), 0u);
    EXPECT_EQ(dest->sbcBlobCopyContentPrim(source, 1, from, 1, shorter, 200), 0u);
  });
  EXPECT_EQ(ReadBlob(dest, longer), Pattern(5000, 1));
  // The first 200 bytes of the source, as a pattern's bytes depend on position and seed and not on
  // its size.
  EXPECT_EQ(ReadBlob(dest, shorter), Pattern(200, 1));
}

// A missing source and a source without BLOBs get the same answer, 9990, and neither touches the
// number passed in.
TEST_F(BlobCursorTest, ACopyNeedsATableCursorAsItsSource) {
  TzdServerTableCursor* dest = Open(u"Copie");
  TzdServerTableCursor* plain = Open(u"Plain");
  TzdBlobNumber blob = 0;
  InTransaction(dest, [&] {
    EXPECT_EQ(dest->sbcBlobCopyPrim(nullptr, 1, 1, 1, blob, 10), 9990u);
    // A table without BLOBs has none to give.
    EXPECT_EQ(dest->sbcBlobCopyPrim(plain, 1, 1, 1, blob, 10), 9990u);
  });
  EXPECT_EQ(blob, 0);
}

class FileBlobCursorTest : public BlobCursorTest {
 protected:
  // Set in the constructor, which gtest runs before SetUp, so the flag already stands when the
  // inherited SetUp does its work.
  FileBlobCursorTest() { AllowFileBlobs = true; }
};

// The limit decides what a copied file BLOB becomes: 0 gives an ordinary empty BLOB, no limit
// gives a BLOB that names the same file, and anything between, here 100, is refused.
TEST_F(FileBlobCursorTest, AFileBlobIsCopiedWholeAsAReferenceOrEmpty) {
  PutFile("/db/photo.bin", "0123456789");
  TzdServerTableCursor* source = Open(u"Source");
  TzdServerTableCursor* dest = Open(u"Copie");
  TzdBlobNumber file = 0;
  ASSERT_EQ(source->BlobCreateFile(1, u"photo.bin", file), 0u);
  TzdBlobNumber whole = 0, empty = 0, part = 0;
  InTransaction(dest, [&] {
    EXPECT_EQ(dest->sbcBlobCopyPrim(source, 1, file, 1, empty, 0), 0u);
    EXPECT_EQ(dest->sbcBlobCopyPrim(source, 1, file, 1, whole, 0xFFFFFFFF), 0u);
    // A part of a file cannot be referenced.
    EXPECT_EQ(RaisedCode([&] { dest->sbcBlobCopyPrim(source, 1, file, 1, part, 100); }), 10502u);
  });
  EXPECT_EQ(part, 0);
  TzdBaseBlobEngine* engine = dest->GetTable()->GetBlobEngine();
  std::u16string name;
  // The copy holds the file's name, not its bytes; that reading it gives the file's content is
  // checked below.
  EXPECT_TRUE(engine->IsFileBlob(nullptr, whole, name));
  EXPECT_EQ(name, u"photo.bin");
  EXPECT_EQ(ReadBlob(dest, whole), "0123456789");
  // A copy of length 0 carries no file name along, so it counts as an ordinary BLOB.
  EXPECT_FALSE(engine->IsFileBlob(nullptr, empty, name));
  EXPECT_EQ(ReadBlob(dest, empty), "");
}

// Follows one BLOB through its life. Two bytes written at offset 8, its end, make \"abcdefghij\";
// cutting it to 9 drops the \"j\"; 3 bytes read from offset 2 are \"cde\".
TEST_F(BlobCursorTest, BlobsAreWrittenAndReadThroughTheHandler) {
  TzdServerTableCursor* cursor = Open(u"Source");
  const TzdBlobNumber blob = MakeBlob(cursor, "abcdefgh");
  EXPECT_EQ(ReadBlob(cursor, blob), "abcdefgh");
  ASSERT_EQ(cursor->BlobWrite(1, blob, 8, 2, "ij"), 0u);
  ASSERT_EQ(cursor->BlobTruncate(1, blob, 9), 0u);
  EXPECT_EQ(ReadBlob(cursor, blob), "abcdefghi");
  TzdMemoryStream middle;
  ASSERT_EQ(cursor->BlobRead(1, blob, 2, 3, middle, false), 0u);
  EXPECT_EQ(std::string(static_cast<const char*>(middle.GetMemory()), size_t(middle.GetSize())), "cde");
  std::u16string table;
  // Starts at -1 so that the 0 expected below proves the call sets it even when the BLOB is no
  // link.
  TzdBlobNumber linked = -1;
  EXPECT_FALSE(cursor->sbcBlobIsLink(1, blob, table, linked));
  EXPECT_EQ(linked, 0);
  // Every write ran in a transaction of its own: none is left open.
  EXPECT_EQ(cursor->ActiveTrans(), nullptr);
  ASSERT_EQ(cursor->BlobDelete(1, blob), 0u);
  uint32_t length = 0;
  // The number of a deleted BLOB is no longer valid. The test asks for some failure and does not
  // fix the code.
  EXPECT_NE(cursor->BlobGetLength(1, blob, length, false), 0u);
  // A read-only cursor writes nothing; a table without BLOBs has no
  // BLOBs to write.
  TzdServerTableCursor* reader = Open(u"Source", nullptr, omReadOnly);
  TzdBlobNumber none = 0;
  // The open mode gives 10763 here, while on a table without BLOBs a writable cursor gets 12289.
  // Both leave the number at 0.
  EXPECT_EQ(reader->BlobCreate(1, none), 10763u);
  EXPECT_EQ(Open(u"Plain")->BlobCreate(1, none), 12289u);
  EXPECT_EQ(none, 0);
}

// BlobFree has three outcomes for its caller: 13058 when the BLOB was empty and is now gone, 0
// when it had content and stays, and another code when the call itself failed.
TEST_F(BlobCursorTest, FreeingSaysWhenItDeletedTheBlob) {
  TzdServerTableCursor* cursor = Open(u"Source");
  const TzdBlobNumber empty = MakeBlob(cursor, "");
  const TzdBlobNumber full = MakeBlob(cursor, "kept");
  // An empty BLOB goes: the caller's number is stale.
  EXPECT_EQ(cursor->BlobFree(1, empty), 13058u);
  uint32_t length = 0;
  EXPECT_NE(cursor->BlobGetLength(1, empty, length, false), 0u);
  // One with content stays.
  EXPECT_EQ(cursor->BlobFree(1, full), 0u);
  EXPECT_EQ(ReadBlob(cursor, full), "kept");
  // The handler's failure is the answer, not 13058.
  const uint32_t again = cursor->BlobFree(1, empty);
  EXPECT_NE(again, 0u);
  EXPECT_NE(again, 13058u);
}

// A BLOB or stream write changes the table without going through a record, and must still respect
// a table lock held in another session. The writes are tried under the lock, where each is
// refused, and some again after its release.
TEST_F(BlobCursorTest, WritesBesideRecordsMeetOtherCursorsTableLocks) {
  TzdServerTableCursor* cursor = Open(u"Source");
  TzdServerTableCursor* counter = Open(u"Plain");
  // Made before the lock is taken, since creating it under the lock would be refused as well.
  const TzdBlobNumber blob = MakeBlob(cursor, "0123");
  TzdMemoryStream stream;
  stream.Write("x", 1);
  TzdBlobNumber made = 0;
  struct Write {
    const char* Name;
    // The actions capture by reference and can be run more than once, first under the lock and
    // then without it.
    std::function<uint32_t()> Run;
  };
  // The order matters: entries 1 (BlobWrite) and 5 (TableStreamWrite) are run again by position at
  // the end of the test. A new entry belongs after them, or those two numbers must change.
  const Write writes[] = {
      {"BlobCreate", [&] { return cursor->BlobCreate(1, made); }},
      {"BlobWrite", [&] { return cursor->BlobWrite(1, blob, 0, 1, "z"); }},
      {"BlobTruncate", [&] { return cursor->BlobTruncate(1, blob, 1); }},
      {"BlobDelete", [&] { return cursor->BlobDelete(1, blob); }},
      {"BlobFree", [&] { return cursor->BlobFree(1, blob); }},
      {"TableStreamWrite", [&] { return cursor->TableStreamWrite(u"Notes", stream); }},
      {"TableStreamDelete", [&] { return cursor->TableStreamDelete(u"Notes"); }},
      {"ChangePassword", [&] { return cursor->ChangePassword(u"neuf"); }},
  };
  TzdServerTableCursor* other = Open(u"Source", OtherDatabase());
  ASSERT_EQ(other->TableLockAcquire(zdltWriteLock), 0u);
  for (const Write& w : writes) EXPECT_EQ(w.Run(), 10245u) << w.Name;
  TzdServerTableCursor* otherCounter = Open(u"Plain", Databases.back());
  // A read lock is enough to stop the counter from being set: it guards against any change, not
  // just against other writers' locks.
  ASSERT_EQ(otherCounter->TableLockAcquire(zdltReadLock), 0u);
  EXPECT_EQ(counter->AutoIncSet(5), 10245u);
  EXPECT_EQ(made, 0);
  // Still the old content, so the refused write, truncation and deletion left nothing behind.
  EXPECT_EQ(ReadBlob(cursor, blob), "0123");
  // Once the lock goes, the writes go through.
  ASSERT_EQ(other->TableLockRelease(zdltWriteLock, false), 0u);
  ASSERT_EQ(otherCounter->TableLockRelease(zdltReadLock, false), 0u);
  EXPECT_EQ(writes[1].Run(), 0u);
  EXPECT_EQ(writes[5].Run(), 0u);
  EXPECT_EQ(counter->AutoIncSet(5), 0u);
  // The \"z\" replaces the byte at offset 0 and nothing else.
  EXPECT_EQ(ReadBlob(cursor, blob), "z123");
}

// Unlike the plain BLOB writes, which open a transaction of their own, making a link answers 10257
// when the caller has none open.
TEST_F(BlobCursorTest, ALinkIsMadeOnlyInsideTheCallersTransaction) {
  TzdServerTableCursor* source = Open(u"Source");
  TzdServerTableCursor* dest = Open(u"Copie");
  const TzdBlobNumber original = MakeBlob(source, "lien");
  TzdBlobNumber link = 0;
  EXPECT_EQ(dest->sbcBlobCreateLink(1, u"Source", original, link), 10257u);
  // No transaction is open here either, yet the answer is 10763: the open mode is checked before
  // the transaction.
  EXPECT_EQ(Open(u"Copie", nullptr, omReadOnly)->sbcBlobCreateLink(1, u"Source", original, link), 10763u);
  EXPECT_EQ(link, 0);
  ASSERT_EQ(dest->GetTransContext()->TransactionStart(false, false), 0u);
  EXPECT_EQ(dest->sbcBlobCreateLink(1, u"Source", original, link), 0u);
  ASSERT_EQ(dest->GetTransContext()->TransactionCommit(), 0u);
  std::u16string table;
  TzdBlobNumber target = 0;
  // For a link the call gives back the table and the BLOB number it points to.
  EXPECT_TRUE(dest->sbcBlobIsLink(1, link, table, target));
  EXPECT_EQ(table, u"Source");
  EXPECT_EQ(target, original);
  // Read through the destination cursor, the link gives the content of the BLOB in the other
  // table.
  EXPECT_EQ(ReadBlob(dest, link), "lien");
}

TEST_F(BlobCursorTest, AClientMakesNoFileBlobUnlessTheEngineAllowsThem) {
  // The file is there, so the refusal below comes from the engine's setting and not from a missing
  // file.
  PutFile("/db/photo.bin", "0123456789");
  TzdServerTableCursor* cursor = Open(u"Source");
  TzdBlobNumber blob = 0;
  EXPECT_EQ(cursor->BlobCreateFile(1, u"photo.bin", blob), 12289u);
  EXPECT_EQ(blob, 0);
}

TEST_F(FileBlobCursorTest, FileBlobsNameOnlyFilesInsideTheTablesFolder) {
  PutFile("/db/photo.bin", "0123456789");
  // This file exists outside the folder, so the names that lead to it are refused for where they
  // point and not because nothing is found.
  PutFile("/secret", "secret");
  TzdServerTableCursor* cursor = Open(u"Source");
  // A step up, an absolute path, a path that goes down one folder and up two, a backslash as
  // separator, and an empty name: each must answer 9986 and leave the number at 0.
  for (const char16_t* bad : {u"../secret", u"/secret", u"sub/../../secret", u"..\\secret", u""}) {
    TzdBlobNumber refused = 0;
    EXPECT_EQ(cursor->BlobCreateFile(1, bad, refused), 9986u) << zdUtf16ToUtf8(bad);
    EXPECT_EQ(refused, 0);
  }
  TzdBlobNumber blob = 0;
  // The plain name is taken as relative to the table's folder, here \"/db\".
  ASSERT_EQ(cursor->BlobCreateFile(1, u"photo.bin", blob), 0u);
  EXPECT_EQ(ReadBlob(cursor, blob), "0123456789");
  // A file BLOB is read only.
  EXPECT_EQ(cursor->BlobWrite(1, blob, 0, 1, "x"), 10502u);
}

// ---------------------------------------------------------------------------
// Table streams

std::string Bytes(TzdMemoryStream& aStream) {
  // Built from pointer and size, so zero bytes in the stream do not cut the string short.
  return std::string(static_cast<const char*>(aStream.GetMemory()), size_t(aStream.GetSize()));
}

TEST_F(BlobCursorTest, TableStreamsAreWrittenReadListedAndDeleted) {
  TzdServerTableCursor* cursor = Open(u"Source");
  TzdMemoryStream notes;
  notes.Write("des notes", 9);
  ASSERT_EQ(cursor->TableStreamWrite(u"Notes", notes), 0u);
  // The engine's own streams are written only from inside.
  ASSERT_EQ(cursor->sbcTableStreamWrite(u"$Interne", notes, true), 0u);
  TzdMemoryStream back;
  // A second cursor on the table finds the stream under another spelling, so names are matched
  // without regard to case.
  ASSERT_EQ(Open(u"Source")->TableStreamRead(u"notes", back), 0u);
  EXPECT_EQ(Bytes(back), "des notes");
  TzdStringList visible, all;
  ASSERT_EQ(cursor->TableStreamGetList(visible), 0u);
  ASSERT_EQ(cursor->sbcTableStreamGetList(all, true), 0u);
  // IndexOf gives a negative number for a name that is not in the list, so 0 or more means found.
  EXPECT_GE(visible.IndexOf(u"Notes"), 0);
  EXPECT_LT(visible.IndexOf(u"$Interne"), 0);
  EXPECT_GE(all.IndexOf(u"$Interne"), 0);
  // Checks the whole list and not just the one name, so reserved streams that the table itself may
  // hold are covered too.
  for (int i = 0; i < visible.Count(); ++i) EXPECT_NE(visible.Get(i).substr(0, 1), u"$");

  ASSERT_EQ(cursor->TableStreamDelete(u"Notes"), 0u);
  // 8712 is the answer for a stream that is not there, the same for reading and for deleting.
  EXPECT_EQ(cursor->TableStreamRead(u"Notes", back), 8712u);
  EXPECT_EQ(cursor->TableStreamDelete(u"Notes"), 8712u);
  // A stream written in a transaction that is rolled back is not there.
  ASSERT_EQ(cursor->GetTransContext()->TransactionStart(false, false), 0u);
  ASSERT_EQ(cursor->TableStreamWrite(u"Brouillon", notes), 0u);
  ASSERT_EQ(cursor->GetTransContext()->TransactionRollback(), 0u);
  EXPECT_EQ(cursor->TableStreamRead(u"Brouillon", back), 8712u);
}

TEST_F(BlobCursorTest, StreamNamesFollowTheNameRule) {
  TzdServerTableCursor* cursor = Open(u"Source");
  TzdMemoryStream stream;
  stream.Write("x", 1);
  // Exactly the greatest length allowed: 128 is accepted, and the same name with one letter more
  // is the first bad case.
  const std::u16string longest(128, u'n');
  EXPECT_EQ(cursor->TableStreamWrite(longest, stream), 0u);
  struct Case {
    std::u16string Name;
    // A part of the expected message, which is searched for inside the full text.
    std::u16string_view Reason;
  };
  const Case cases[] = {
      {longest + u"n", u"Maximum length of 128 characters has been exceeded."},
      {u"$x", u"Reserved Identifier not allowed."},
      {u"", u"Empty string is not allowed."},
      {u" x", u"Leading/trailing spaces are not allowed."},
      {u"a/b", u"is not a valid character."},
  };
  for (const Case& c : cases) {
    TzdMemoryStream back;
    // The name is checked before the stream is looked up: a read or delete answers 10068 and not
    // the 8712 of a missing stream.
    EXPECT_EQ(cursor->TableStreamRead(c.Name, back), 10068u) << zdUtf16ToUtf8(c.Name);
    EXPECT_EQ(cursor->TableStreamDelete(c.Name), 10068u) << zdUtf16ToUtf8(c.Name);
    EXPECT_EQ(cursor->TableStreamWrite(c.Name, stream), 10068u) << zdUtf16ToUtf8(c.Name);
    // Read right after the write, so it is the message of that last refused call.
    const std::u16string message = LastMessage();
    EXPECT_NE(message.find(c.Reason), std::u16string::npos) << zdUtf16ToUtf8(message);
  }
}

// ---------------------------------------------------------------------------
// Table locks

TEST_F(BlobCursorTest, TableLocksAreTakenTestedAndReleased) {
  // Two cursors share a session and a third has its own, because the answer to a conflict depends
  // on who holds the lock.
  TzdServerTableCursor* cursor = Open(u"Source");
  TzdServerTableCursor* sameSession = Open(u"Source");
  TzdServerTableCursor* otherSession = Open(u"Source", OtherDatabase());
  auto present = [](TzdServerTableCursor* aCursor, TzdLockType aType) {
    // Starts with a value that no check below expects, so a call that does not set it makes the
    // check fail.
    TzdLockPresent lock = lpYesByAnother;
    EXPECT_EQ(aCursor->TableIsLocked(aType, lock), 0u);
    return lock;
  };
  // No lock takes nothing: others still lock the table.
  EXPECT_EQ(cursor->TableLockAcquire(zdltNoLock), 0u);
  EXPECT_EQ(present(cursor, zdltReadLock), lpNotAtAll);
  EXPECT_EQ(present(cursor, zdltWriteLock), lpNotAtAll);
  EXPECT_EQ(present(cursor, zdltNoLock), lpNotAtAll);
  // Released again at once, otherwise the read lock taken next would be refused.
  ASSERT_EQ(otherSession->TableLockAcquire(zdltWriteLock), 0u);
  ASSERT_EQ(otherSession->TableLockRelease(zdltWriteLock, false), 0u);

  ASSERT_EQ(cursor->TableLockAcquire(zdltReadLock), 0u);
  EXPECT_EQ(present(cursor, zdltReadLock), lpYesByUs);
  // The code tells the two conflicts apart: 10245 when the lock belongs to another session, 10254
  // when it belongs to another cursor of the same one.
  EXPECT_EQ(otherSession->TableLockAcquire(zdltWriteLock), 10245u);
  EXPECT_EQ(sameSession->TableLockAcquire(zdltWriteLock), 10254u);
  // Readers share.
  EXPECT_EQ(otherSession->TableLockAcquire(zdltReadLock), 0u);
  // With true as the last argument all of the cursor's locks go, whatever type is named: here it
  // names no lock while a read lock is held. With false the named type is released.
  ASSERT_EQ(otherSession->TableLockRelease(zdltNoLock, true), 0u);
  ASSERT_EQ(cursor->TableLockRelease(zdltReadLock, false), 0u);
  EXPECT_EQ(present(cursor, zdltReadLock), lpNotAtAll);

  ASSERT_EQ(cursor->TableLockAcquire(zdltWriteLock), 0u);
  EXPECT_EQ(present(cursor, zdltWriteLock), lpYesByUs);
  EXPECT_EQ(otherSession->TableLockAcquire(zdltReadLock), 10245u);
  // All of them at once.
  ASSERT_EQ(cursor->TableLockRelease(zdltReadLock, true), 0u);
  EXPECT_EQ(present(cursor, zdltWriteLock), lpNotAtAll);
  EXPECT_EQ(otherSession->TableLockAcquire(zdltReadLock), 0u);
}

// ---------------------------------------------------------------------------
// Auto-increment and password

TEST_F(BlobCursorTest, TheAutoIncrementCounterIsReadAndSet) {
  TzdServerTableCursor* counter = Open(u"Plain");
  // Starts at 99 so that the 0 below can only come from the call. The same variable is used again
  // for the table without a counter, where it holds 42 before the call.
  uint32_t value = 99;
  ASSERT_EQ(counter->AutoIncGet(value), 0u);
  EXPECT_EQ(value, 0u);
  ASSERT_EQ(counter->AutoIncSet(41), 0u);
  // Read through another cursor, so the value belongs to the table and not to the cursor that set
  // it.
  ASSERT_EQ(Open(u"Plain")->AutoIncGet(value), 0u);
  EXPECT_EQ(value, 41u);
  // The next insert goes on from the value set.
  TzdFieldsDescriptor* fields = counter->GetTableDescriptor()->GetFieldsDescriptor();
  std::vector<uint8_t> record(fields->GetRecordLength() + 4);
  // Clearing the buffer leaves Numero without a value, and the insert then supplies one.
  counter->RecordBufferClear(record.data());
  ASSERT_EQ(counter->RecordInsert(zdltNoLock, record.data()), 0u);
  // The insert puts the new number into the caller's buffer: one more than the 41 set before.
  EXPECT_EQ(fields->fsdGetFieldByNameAsVariant(record.data(), u"Numero").AsInt64(), 42);
  // Directly, inside the caller's transaction, and gone with it.
  ASSERT_EQ(counter->GetTransContext()->TransactionStart(false, false), 0u);
  // The direct form is called with the content lock already held and inside a transaction, both
  // provided by the caller.
  ASSERT_EQ(counter->sbcBeginContentLock(true, false), 0u);
  EXPECT_EQ(counter->sbcAutoIncSetDirect(500), 0u);
  EXPECT_EQ(counter->sbcAutoIncGet(), 500u);
  ASSERT_EQ(counter->GetTransContext()->TransactionRollback(), 0u);
  ASSERT_EQ(counter->AutoIncGet(value), 0u);
  // The rollback brings back 42, the number the insert used, and neither the 500 set in the
  // transaction nor the earlier 41.
  EXPECT_EQ(value, 42u);

  // A table without a counter answers 0 and refuses to set one.
  TzdServerTableCursor* none = Open(u"Source");
  ASSERT_EQ(none->AutoIncGet(value), 0u);
  EXPECT_EQ(value, 0u);
  EXPECT_EQ(none->AutoIncSet(7), 12289u);
  const std::u16string message = LastMessage();
  EXPECT_NE(message.find(u"AutoIncSet is only supported for tables with autoinc engines"), std::u16string::npos)
      << zdUtf16ToUtf8(message);
  // The direct form treats a table without a counter as nothing to do and answers 0, where
  // AutoIncSet refuses.
  EXPECT_EQ(none->sbcAutoIncSetDirect(7), 0u);
}

// The change applies to later openings; cursors already open, the read-only one included, go on
// working and can be duplicated.
TEST_F(BlobCursorTest, ThePasswordChangesForEveryLaterOpening) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
  ASSERT_EQ(Database->TableBuild(false, u"Coffre", u"ancien", &dictionary, tsPersistent, false), 0u);
  auto open = [&](TzdServerDatabase* aDatabase, std::u16string_view aPassword, TzdOpenMode aMode,
                  TzdServerTableCursor*& aCursor) {
    TzdAbstractCursor* cursor = nullptr;
    const uint32_t result = aDatabase->CursorOpen(cursor, u"Coffre", aPassword, aMode, smShared, 0, false);
    // Whatever was opened goes on the fixture's list before the cast, so it is recorded even if it
    // turns out to be another kind of cursor.
    if (cursor != nullptr) Cursors.push_back(cursor);
    // The cast of a null pointer is null, so a refused opening leaves the caller with nullptr.
    aCursor = dynamic_cast<TzdServerTableCursor*>(cursor);
    return result;
  };
  TzdServerTableCursor* reader = nullptr;
  TzdServerTableCursor* cursor = nullptr;
  // Opened under the old password and kept open across the change, to be duplicated later.
  ASSERT_EQ(open(Database, u"ancien", omReadOnly, reader), 0u);
  EXPECT_EQ(reader->ChangePassword(u"secret"), 10763u);
  ASSERT_EQ(open(Database, u"ancien", omReadWrite, cursor), 0u);
  ASSERT_EQ(cursor->ChangePassword(u"secret"), 0u);
  EXPECT_EQ(cursor->sbcExtractPassword(), u"secret");
  TzdServerDatabase* other = OtherDatabase();
  TzdServerTableCursor* later = nullptr;
  // Tried from another session, so that the old password meets the changed table in a fresh
  // opening.
  EXPECT_NE(open(other, u"ancien", omReadWrite, later), 0u);
  EXPECT_EQ(later, nullptr);
  EXPECT_EQ(open(other, u"secret", omReadWrite, later), 0u);
  // A copy of a cursor needs no password of its own, the new one included:
  // it writes where its cursor writes and reads where its cursor reads.
  for (TzdServerTableCursor* source : {cursor, reader, later}) {
    TzdAbstractCursor* copy = nullptr;
    ASSERT_EQ(source->Duplicate(omReadWrite, copy), 0u);
    Cursors.push_back(copy);
    auto* table = dynamic_cast<TzdServerTableCursor*>(copy);
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table->GetRootTable(), source->GetRootTable());
    // Writing is asked for each copy, yet the read-only cursor's copy stays read-only; this is why
    // its insert below answers 10763.
    EXPECT_EQ(table->GetOpenMode(), source->GetOpenMode());
    std::vector<uint8_t> record(table->GetTableDescriptor()->GetFieldsDescriptor()->GetRecordLength() + 4);
    table->RecordBufferClear(record.data());
    EXPECT_EQ(table->RecordInsert(zdltNoLock, record.data()), source == reader ? 10763u : 0u);
  }
}

// ---------------------------------------------------------------------------
// Duplicates

// "Fiche": Id with the default index ById, records 10 to 50.
class DuplicateCursorTest : public BlobCursorTest {
 protected:
  void SetUp() override {
    // The tables of the base fixture are built as well, since one of the tests here uses
    // \"Source\".
    BlobCursorTest::SetUp();
    TzdDataDictionary dictionary;
    dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
    TzdMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
    TzdIndexDescriptor* index = indices->AddIndex(u"ById", 0, idNone, u"");
    // Field 0, the Id, is the whole key, so the index gives the records in the order of their Ids.
    dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(0);
    indices->SetDefaultIndex(1);
    ASSERT_EQ(Database->TableBuild(false, u"Fiche", u"", &dictionary, tsPersistent, false), 0u);
    TzdServerTableCursor* cursor = Open(u"Fiche");
    // Inserted out of order, so that a walk from 10 to 50 can only come from the index and not
    // from the order of insertion.
    for (int32_t id : {30, 10, 50, 20, 40}) {
      std::vector<uint8_t> record = Record(cursor, id);
      ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
    }
  }
  std::vector<uint8_t> Record(TzdServerTableCursor* aCursor, int32_t aId) {
    // Taken from the cursor's own descriptor, so the helper serves any table with an Id field.
    TzdFieldsDescriptor* fields = aCursor->GetTableDescriptor()->GetFieldsDescriptor();
    std::vector<uint8_t> record(fields->GetRecordLength() + 4);
    aCursor->RecordBufferClear(record.data());
    fields->fsdSetFieldByNameAsVariant(record.data(), u"Id", TzdVariant::Integer(aId));
    return record;
  }
  // The Id of the record a step (or a read) gives, or -code.
  int64_t Id(TzdServerTableCursor* aCursor, int aStep) {
    std::vector<uint8_t> record = Record(aCursor, 0);
    // The sign of the step picks the call: above 0 the next record, below 0 the one before, and 0
    // reads the current record without moving.
    const uint32_t result = aStep > 0   ? aCursor->RecordGetNext(zdltNoLock, record.data())
                            : aStep < 0 ? aCursor->RecordGetPrior(zdltNoLock, record.data())
                                        : aCursor->RecordGet(zdltNoLock, record.data());
    // A failure comes back negative, so one comparison covers both outcomes: 30 is a record, -8706
    // the end and -8705 the beginning. This works because the Ids in use are positive. The cast
    // comes before the minus, as an unsigned value would wrap.
    if (result != 0) return -int64_t(result);
    return aCursor->GetTableDescriptor()->GetFieldsDescriptor()->fsdGetFieldByNameAsVariant(record.data(), u"Id")
        .AsInt64();
  }
  TzdServerTableCursor* Duplicate(TzdServerTableCursor* aCursor, TzdOpenMode aMode, bool aForceWrite = false) {
    TzdAbstractCursor* copy = nullptr;
    // The forced way goes through sbcDuplicate, whose last argument asks for writing even when the
    // source cursor is read-only.
    const uint32_t result = aForceWrite ? aCursor->sbcDuplicate(aMode, copy, true) : aCursor->Duplicate(aMode, copy);
    EXPECT_EQ(result, 0u);
    if (copy != nullptr) Cursors.push_back(copy);
    return dynamic_cast<TzdServerTableCursor*>(copy);
  }
};

TEST_F(DuplicateCursorTest, ADuplicateStandsOnTheSameRecordWithTheSameRangeAndFilter) {
  TzdServerTableCursor* cursor = Open(u"Fiche");
  std::vector<uint8_t> from = Record(cursor, 20), to = Record(cursor, 40);
  // The flag after each record includes that end, so the range holds 20, 30 and 40.
  ASSERT_EQ(cursor->RangeSet(1, 0, false, from.data(), true, 1, 0, false, to.data(), true), 0u);
  auto notForty = [](void* aCookie, const void* aRecord) {
    // The cookie is the descriptor handed over when the filter is added; the callback needs it to
    // find the Id in the raw record.
    auto* fields = static_cast<TzdFieldsDescriptor*>(aCookie);
    return fields->fsdGetFieldByNameAsVariant(aRecord, u"Id").AsInt64() != 40;
  };
  TzdFilterID filter = 0;
  ASSERT_EQ(cursor->FilterAddCallback(cursor->GetTableDescriptor()->GetFieldsDescriptor(), notForty, filter), 0u);
  // Adding the filter is not enough; it takes part in the walk once it is activated.
  ASSERT_EQ(cursor->FilterActivate(filter), 0u);
  ASSERT_EQ(Id(cursor, 1), 20);
  ASSERT_EQ(Id(cursor, 1), 30);

  TzdServerTableCursor* copy = Duplicate(cursor, omReadWrite);
  ASSERT_NE(copy, nullptr);
  ASSERT_NE(copy, cursor);
  EXPECT_EQ(copy->GetShareMode(), smShared);
  // Starts at -2, since -1 and 1 are both answers these tests expect.
  int32_t index = -2;
  ASSERT_EQ(copy->GetIndexID(index), 0u);
  EXPECT_EQ(index, 1);
  EXPECT_EQ(Id(copy, 0), 30);
  // The filter came along (no 40) and so did the range (nothing past 40,
  // nothing before 20).
  EXPECT_EQ(Id(copy, 1), -8706);
  // Having run off the end, the copy stands behind the last record it may see, so one step back
  // gives 30 again.
  EXPECT_EQ(Id(copy, -1), 30);
  EXPECT_EQ(Id(copy, -1), 20);
  EXPECT_EQ(Id(copy, -1), -8705);
  EXPECT_TRUE(copy->GetRangeStart().riValid && copy->GetRangeEnd().riValid);
  // Each goes its own way from there; the original stays where it was.
  EXPECT_EQ(Id(cursor, 0), 30);
  // A filter of the copy's own is the copy's.
  ASSERT_NE(copy->GetFilter(), nullptr);
  EXPECT_NE(copy->GetFilter(), cursor->GetFilter());
}

TEST_F(DuplicateCursorTest, TwoLiveDuplicatesKeepAnExclusiveRangeAndWalkOnTheirOwn) {
  // On the default index already, so the copies take the path and range
  // without switching index.
  TzdServerTableCursor* cursor = Open(u"Fiche");
  std::vector<uint8_t> from = Record(cursor, 20), to = Record(cursor, 40);
  // The false after the first record leaves 20 itself out, so the range holds 30 and 40.
  ASSERT_EQ(cursor->RangeSet(1, 0, false, from.data(), false, 1, 0, false, to.data(), true), 0u);
  TzdServerTableCursor* first = Duplicate(cursor, omReadOnly);
  TzdServerTableCursor* second = Duplicate(cursor, omReadOnly);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // The cursor was copied before its first step, so each copy begins in front of the range.
  EXPECT_EQ(Id(first, 1), 30);
  EXPECT_EQ(Id(second, 1), 30);
  EXPECT_EQ(Id(first, 1), 40);
  EXPECT_EQ(Id(first, 1), -8706);
  // 20 is outside the copied range: its start is exclusive.
  EXPECT_EQ(Id(second, -1), -8705);
  EXPECT_TRUE(second->GetRangeStart().riExclusive);
  // One copy gone, the other still walks.
  std::erase(Cursors, static_cast<TzdAbstractCursor*>(first));
  first->Free();
  // The failed step back left this copy in front of the range, so the next record is 30 once more.
  EXPECT_EQ(Id(second, 1), 30);
  EXPECT_EQ(Id(second, 1), 40);
  // Its first step: neither copy's walk moved the cursor they came from.
  EXPECT_EQ(Id(cursor, 1), 30);
}

TEST_F(DuplicateCursorTest, SwitchingToTheIndexItIsOnDropsTheRange) {
  TzdServerTableCursor* cursor = Open(u"Fiche");
  std::vector<uint8_t> from = Record(cursor, 20), to = Record(cursor, 40);
  ASSERT_EQ(cursor->RangeSet(1, 0, false, from.data(), true, 1, 0, false, to.data(), true), 0u);
  ASSERT_EQ(Id(cursor, 1), 20);
  ASSERT_EQ(Id(cursor, 1), 30);
  // Staying on the record, then from the start: the range is gone both
  // ways and the keys of the index serve as before.
  for (const bool stay : {true, false}) {
    ASSERT_EQ(cursor->SwitchToIndex(u"", 1, stay), 0u) << stay;
    EXPECT_FALSE(cursor->GetRangeStart().riValid || cursor->GetRangeEnd().riValid) << stay;
    // When the cursor stays, it goes on from 30 to 40; otherwise it starts over and gives 10,
    // which lay outside the range.
    EXPECT_EQ(Id(cursor, 1), stay ? 40 : 10) << stay;
    cursor->SetToEnd();
    // 50 lies past the old upper end and is reached again.
    EXPECT_EQ(Id(cursor, -1), 50) << stay;
    EXPECT_EQ(Id(cursor, -1), 40) << stay;
    // Setting the range again shows that the keys still work after the switch. It also gives the
    // second round a range to drop and, with the walk back to 30, a place to leave.
    ASSERT_EQ(cursor->RangeSet(1, 0, false, from.data(), true, 1, 0, false, to.data(), true), 0u);
    cursor->SetToEnd();
    EXPECT_EQ(Id(cursor, -1), 40) << stay;
    EXPECT_EQ(Id(cursor, -1), 30) << stay;
  }
}

TEST_F(DuplicateCursorTest, ADuplicateReadsBlobsAndATableWithoutBlobsStillWrites) {
  TzdServerTableCursor* source = Open(u"Source");
  const TzdBlobNumber blob = MakeBlob(source, Pattern(3000, 5));
  TzdServerTableCursor* copy = Duplicate(source, omReadWrite);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(ReadBlob(copy, blob), Pattern(3000, 5));
  // A table with BLOB storage gives the copy a real handler, in contrast to the null handler
  // checked at the end.
  EXPECT_NE(dynamic_cast<TzdPassthroughBlobHandler*>(copy->GetBlobHandler()), nullptr);

  // Without BLOB storage a copy inserts, changes and deletes with no BLOB
  // handler made for it, and a BLOB call still answers 12289.
  TzdServerTableCursor* plain = Duplicate(Open(u"Fiche"), omReadWrite);
  ASSERT_NE(plain, nullptr);
  std::vector<uint8_t> record = Record(plain, 60);
  ASSERT_EQ(plain->RecordInsert(zdltNoLock, record.data()), 0u);
  // From behind the last record one step back reaches the highest Id, which places the cursor on
  // the record just inserted.
  plain->SetToEnd();
  ASSERT_EQ(Id(plain, -1), 60);
  record = Record(plain, 61);
  // Changes the record the cursor stands on, so it depends on the step back before it; the read
  // after it finds 61 in the same place.
  ASSERT_EQ(plain->RecordModify(record.data(), true), 0u);
  EXPECT_EQ(Id(plain, 0), 61);
  ASSERT_EQ(plain->RecordDelete(nullptr), 0u);
  plain->SetToEnd();
  // 60 became 61 and is now deleted, so the last record is one from SetUp again.
  EXPECT_EQ(Id(plain, -1), 50);
  TzdBlobNumber none = 0;
  EXPECT_EQ(plain->BlobCreate(1, none), 12289u);
  // Checked after the inserts, the change, the deletion and the refused BLOB call: none of them
  // replaced the null handler.
  EXPECT_NE(dynamic_cast<TzdNullBlobHandler*>(plain->GetBlobHandler()), nullptr);
}

TEST_F(DuplicateCursorTest, ADuplicateOfAReadOnlyCursorStaysReadOnlyUnlessForced) {
  TzdServerTableCursor* reader = Open(u"Fiche", nullptr, omReadOnly);
  // Leaves the default index for record order, so the copy's index number shows that it took over
  // the current order and not the table's default.
  ASSERT_EQ(reader->SwitchToIndex(u"", -1, false), 0u);
  TzdServerTableCursor* copy = Duplicate(reader, omReadWrite);
  ASSERT_NE(copy, nullptr);
  // Writing was asked for, but an ordinary duplicate gets no more rights than its source has.
  EXPECT_EQ(copy->GetOpenMode(), omReadOnly);
  std::vector<uint8_t> record = Record(copy, 60);
  EXPECT_EQ(copy->RecordInsert(zdltNoLock, record.data()), 10763u);
  // Record order is carried over too.
  int32_t index = -2;
  ASSERT_EQ(copy->GetIndexID(index), 0u);
  EXPECT_EQ(index, -1);
  TzdServerTableCursor* forced = Duplicate(reader, omReadWrite, true);
  ASSERT_NE(forced, nullptr);
  EXPECT_EQ(forced->GetOpenMode(), omReadWrite);
  // The buffer refused above is used again; both cursors are on the same table, so its layout
  // fits.
  EXPECT_EQ(forced->RecordInsert(zdltNoLock, record.data()), 0u);
  // A writable cursor's duplicate may be asked to read only.
  EXPECT_EQ(Duplicate(forced, omReadOnly)->GetOpenMode(), omReadOnly);
}

TEST_F(DuplicateCursorTest, ADuplicateKeepsAResultSetAlive) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtInt32, 0, 0, false);
  // Not put on the fixture's list, because the test frees this cursor itself.
  auto* first = TzdServerTableCursor::CreateResultSet<TzdServerTableCursor>(Database, &dictionary, 0);
  std::vector<uint8_t> record = Record(first, 7);
  ASSERT_EQ(first->RecordInsert(zdltNoLock, record.data()), 0u);
  TzdAbstractCursor* copy = nullptr;
  ASSERT_EQ(first->Duplicate(omReadWrite, copy), 0u);
  Cursors.push_back(copy);
  // The original goes first. The copy must keep the result set alive on its own, so that the
  // record with Id 7 can still be read below.
  first->Free();
  auto* second = dynamic_cast<TzdServerTableCursor*>(copy);
  ASSERT_NE(second, nullptr);
  second->SetToBegin();
  EXPECT_EQ(Id(second, 1), 7);
}

}  // namespace
