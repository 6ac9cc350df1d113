// The base server cursor: the boundary of its public operations (read-only
// refusals before the lock, content locks around reads, conversion of
// failures), its filters, insert options and the batch read.
#include "engine/server/cursors/zdsrServerCursor.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdFilterDescriptorBase.h"
#include "engine/server/rules/zdsdFilterEngineCallback.h"
#include "engine/server/rules/zdsdFilterEngineHub.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// A cursor over records kept in a vector: the base cursor sees it as any
// descendant; the BLOBs of field 1 live in a map.
class TMemoryCursor : public TzdServerBaseCursor {
 public:
  ZD_CLASS_NAME(TMemoryCursor)
  TMemoryCursor(TzdServerDatabase* aDatabase, TzdOpenMode aOpenMode, TzdDataDictionary* aTable)
      : TzdServerBaseCursor(aDatabase, 0, aOpenMode), mcTable(aTable) {}

  TzdDataDictionary* GetDictionary() override { return mcTable; }
  TzdBaseTableDescriptor* GetTableDescriptor() const override { return mcTable; }
  std::u16string GetFullName() override { return u"Mem"; }
  uint32_t GetRecordCountExAsync(TzdRecordCountOption, TzdAbstractTaskInfo*&) override { return 12289; }

  // The attempt is counted before the refusal is returned, so a refused lock raises Begun but must
  // leave Ended alone. The content lock test tells the two cases apart by this.
  uint32_t sbcBeginContentLock(bool, bool) override {
    ++Begun;
    return RefuseContent;
  }
  void sbcEndContentLock() override { ++Ended; }
  // Position -1 means before the first record, so the next sbcRecordGetNext lands on index 0.
  uint32_t sbcSetToBegin() override {
    Position = -1;
    return 0;
  }
  // At the end Position stays on the last record and 8706 comes back, so asking again gives the
  // same answer. aData must have room for a whole record.
  uint32_t sbcRecordGetNext(TzdLockType, void* aData) override {
    if (Position + 1 >= int32_t(Records.size())) return 8706;
    ++Position;
    std::memcpy(aData, Records[Position].data(), Records[Position].size());
    return 0;
  }
  uint32_t sbcRecordGetPrior(TzdLockType, void*) override { return 8705; }
  int32_t sbcGetBookmarkSize() override { return 4; }
  // The bookmark is the record's index in Records, stored little-endian in the 4 bytes that
  // sbcGetBookmarkSize announces.
  uint32_t sbcGetBookmark(void* aBookmark, int32_t) override {
    zdStoreLE32(aBookmark, uint32_t(Position));
    return 0;
  }
  uint32_t sbcBlobGetLength(int32_t, TzdBlobNumber aBlobNr, uint32_t& aLength, bool) override {
    auto it = Blobs.find(aBlobNr);
    if (it == Blobs.end()) return 11896;
    aLength = uint32_t(it->second.size());
    return 0;
  }
  // For ShortBlob only half of the bytes are written, yet the result is still 0: a caller can
  // notice the short read only by how much arrived. With the 4-byte BLOB 13 that is 2 bytes. The
  // offset is ignored, and aLen must not exceed the stored length.
  uint32_t sbcBlobRead(int32_t, TzdBlobNumber aBlobNr, uint32_t, uint32_t aLen, TzdStream& aStream, bool) override {
    if (aBlobNr == ShortBlob) aLen /= 2;
    aStream.WriteBuffer(Blobs[aBlobNr].data(), int32_t(aLen));
    return 0;
  }
  // Keeps the options the base class handed down, so that a test can compare what really reaches a
  // descendant.
  uint32_t sbcRecordInsert(TzdLockType, TzdInsertOptions aInsertOptions, void*) override {
    InsertOptions = aInsertOptions;
    return 0;
  }
  // Throws instead of returning a code, so the public RangeSet has to turn the exception into its
  // result, 9999.
  uint32_t sbcRangeSet(int32_t, int32_t, bool, const void*, bool, int32_t, int32_t, bool, const void*,
                       bool) override {
    throw EzdServerException(9999, u"bad key");
  }
  uint32_t sbcRangeReset() override {
    ++RangeResets;
    return 0;
  }
  IzdFieldsSource* sbcGetKeyFieldsSource() override { return this; }

  std::vector<std::vector<uint8_t>> Records;
  std::map<TzdBlobNumber, std::vector<uint8_t>> Blobs;
  TzdBlobNumber ShortBlob = -1;
  int32_t Position = -1;
  int32_t Begun = 0;
  int32_t Ended = 0;
  uint32_t RefuseContent = 0;
  int32_t RangeResets = 0;
  TzdInsertOptions InsertOptions = 0;

 private:
  TzdDataDictionary* mcTable = nullptr;
};

class ServerCursorTest : public EmbeddedFixture {
 protected:
  // The directory is added to Disk first because the open of /db below needs it, and the session
  // used for that open comes from the base fixture's SetUp.
  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    TzdAbstractDatabase* database = nullptr;
    ASSERT_EQ(Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Database = static_cast<TzdServerDatabase*>(database);
    TzdFieldsDescriptor& fields = *Table.GetFieldsDescriptor();
    // The order of these calls fixes the field numbers used below: Id is field 0 and Notes is
    // field 1.
    fields.AddField(u"Id", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"Notes", u"", zdtBlob, 0, 0, false);
  }
  // Cursors go first, since each was created on Database and Table. The file system scope goes
  // last, after everything that was opened under it.
  void TearDown() override {
    for (TMemoryCursor* cursor : Cursors) cursor->Free();
    // Freed before its session: a session freed with open databases takes
    // the engine's folders padlock under its own list padlock.
    zdFree(Database);
    EmbeddedFixture::TearDown();
    Scope.reset();
  }
  // The fixture keeps each cursor in Cursors and frees it in TearDown, so a test must not free the
  // one it gets.
  TMemoryCursor* Open(TzdOpenMode aOpenMode = omReadWrite) {
    Cursors.push_back(zdCreate<TMemoryCursor>(Database, aOpenMode, &Table));
    return Cursors.back();
  }
  // A record with Id and, when aBlob is not 0, the BLOB number in Notes.
  std::vector<uint8_t> Record(TMemoryCursor* aCursor, int32_t aId, TzdBlobNumber aBlob) {
    TzdFieldsDescriptor& fields = *Table.GetFieldsDescriptor();
    std::vector<uint8_t> record(fields.GetRecordLength());
    fields.InitRecord(record.data());
    fields.SetRecordField(0, record.data(), &aId);
    // Without a BLOB the field stays as InitRecord left it, so the number 0 is not stored as if it
    // were a BLOB.
    if (aBlob != 0) fields.SetRecordField(1, record.data(), &aBlob);
    (void)aCursor;
    return record;
  }
  static uint32_t U32(const TzdMemoryStream& aStream, int64_t aAt) {
    return zdLoadLE32(static_cast<const uint8_t*>(aStream.GetMemory()) + aAt);
  }

  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
  TzdDataDictionary Table;
  std::vector<TMemoryCursor*> Cursors;
};

TEST_F(ServerCursorTest, ReadOnlyWritesAreRefusedBeforeTheLock) {
  TMemoryCursor* reader = Open(omReadOnly);
  EXPECT_TRUE(reader->GetIsReadOnly());
  // Refused without reaching the descendant (whose insert would succeed).
  EXPECT_EQ(reader->RecordInsert(zdltNoLock, nullptr), 10763u);
  EXPECT_EQ(reader->AutoIncSet(5), 10763u);

  // The version is changed before the cursor is created. This one is opened for writing, yet its
  // insert is refused too, with 12040 instead of the 10763 of a read-only open.
  Table.SetVersion(1);
  TMemoryCursor* outdated = Open();
  EXPECT_EQ(outdated->RecordInsert(zdltNoLock, nullptr), 12040u);
  // The first reason stays.
  outdated->sbcMarkReadonlyWith(10763, u"");
  EXPECT_EQ(outdated->RecordInsert(zdltNoLock, nullptr), 12040u);
}

TEST_F(ServerCursorTest, AbstractOperationsAndFailuresBecomeCodes) {
  TMemoryCursor* cursor = Open();
  // Not implemented by the descendant: a code, never a silent success.
  EXPECT_NE(cursor->SetToEnd(), 0u);
  // TMemoryCursor overrides nothing for this call, but setting a cursor to its own position
  // succeeds all the same.
  EXPECT_EQ(cursor->SetToCursor(cursor), 0u);
  // A failed range set also resets the range.
  EXPECT_EQ(cursor->RangeSet(1, 0, true, nullptr, true, 1, 0, true, nullptr, true), 9999u);
  EXPECT_EQ(cursor->RangeResets, 1);
}

TEST_F(ServerCursorTest, ContentOperationsHoldTheContentLockForTheCallOnly) {
  TMemoryCursor* cursor = Open();
  uint32_t value = 0;
  // The descendant's auto-increment read is abstract: the lock still ends.
  EXPECT_NE(cursor->AutoIncGet(value), 0u);
  EXPECT_EQ(cursor->Begun, 1);
  EXPECT_EQ(cursor->Ended, 1);
  // A refused lock is the result, and nothing runs or ends.
  cursor->RefuseContent = 10249;
  TzdMemoryStream stream;
  EXPECT_EQ(cursor->RecordGetBatch(1000, 0, &stream, 0, true), 10249u);
  EXPECT_EQ(cursor->Begun, 2);
  EXPECT_EQ(cursor->Ended, 1);
}

TEST_F(ServerCursorTest, InsertOptionsFollowTheOptions) {
  TMemoryCursor* cursor = Open();
  EXPECT_EQ(cursor->GetInsertOptions(), kzdAllInsertOptions);
  EXPECT_EQ(cursor->OptionSet(u"insert_options_validate", u"false"), 0u);
  EXPECT_EQ(cursor->RecordInsert(zdltNoLock, nullptr), 0u);
  EXPECT_EQ(cursor->InsertOptions, kzdAllInsertOptions & ~zdInsertOptionSet(ioValidate));
  // The name and the value are accepted in capitals too, and "no" below counts as false like
  // "false" above. Validation is switched on again here, so the last insert lacks ioSetAutoInc
  // alone.
  EXPECT_EQ(cursor->OptionSet(u"INSERT_OPTIONS_VALIDATE", u"TRUE"), 0u);
  EXPECT_EQ(cursor->OptionSet(u"INSERT_OPTIONS_SETAUTOINC", u"no"), 0u);
  EXPECT_EQ(cursor->RecordInsert(zdltNoLock, nullptr), 0u);
  EXPECT_EQ(cursor->InsertOptions, kzdAllInsertOptions & ~zdInsertOptionSet(ioSetAutoInc));
}

TEST_F(ServerCursorTest, FiltersAreOneEngineOrAHub) {
  TMemoryCursor* cursor = Open();
  // Removing with ID 0 succeeds even when there is no filter. At the end of the test the same call
  // drops the one that is left, after which GetFilter is null.
  EXPECT_EQ(cursor->FilterRemove(0), 0u);
  EXPECT_EQ(cursor->FilterActivate(7), 10050u);
  EXPECT_EQ(cursor->KeyFilterDeactivate(7), 10050u);
  auto passAll = [](void*, const void*) { return true; };
  TzdFilterID first = 0;
  TzdFilterID second = 0;
  ASSERT_EQ(cursor->FilterAddCallback(nullptr, passAll, first), 0u);
  // A single filter is held directly, so GetFilter answers that very engine. The second one brings
  // in the hub, and both IDs must stay valid through the change.
  EXPECT_EQ(cursor->GetFilter()->GetFilterID(), first);
  ASSERT_EQ(cursor->FilterAddCallback(nullptr, passAll, second), 0u);
  EXPECT_NE(first, second);
  EXPECT_NE(dynamic_cast<TzdFilterEngineHub*>(cursor->GetFilter()), nullptr);
  EXPECT_EQ(cursor->FilterActivate(second), 0u);
  EXPECT_EQ(cursor->FilterRemove(first), 0u);
  EXPECT_EQ(cursor->FilterActivate(first), 10050u);
  EXPECT_EQ(cursor->FilterActivate(second), 0u);
  EXPECT_EQ(cursor->FilterRemove(0), 0u);
  EXPECT_EQ(cursor->GetFilter(), nullptr);
}

TEST_F(ServerCursorTest, FilterTimeoutEndsAScanOnlyWhileEnabled) {
  TMemoryCursor* cursor = Open();
  uint32_t result = 0;
  // A timeout of 0 means no limit: the check right after the begin does not end the scan.
  EXPECT_EQ(cursor->FilterSetTimeout(0), 0u);
  cursor->sbcFilterBeginTimeout();
  EXPECT_FALSE(cursor->sbcFilterCheckTimeout(result));
  EXPECT_EQ(cursor->FilterSetTimeout(1), 0u);
  cursor->sbcFilterBeginTimeout();
  const uint64_t start = zdTimeoutTickCount();
  // Waits until the clock is 3 ticks past start, which is beyond the timeout of 1 set above.
  // Disabling then only hides the expiry: once enabled again, the check reports it without a new
  // begin.
  while (zdTimeoutTickCount() < start + 3) {
  }
  cursor->sbcDisableFilterTimeout();
  EXPECT_FALSE(cursor->sbcFilterCheckTimeout(result));
  cursor->sbcEnableFilterTimeout();
  EXPECT_TRUE(cursor->sbcFilterCheckTimeout(result));
  EXPECT_EQ(result, 15444u);
}

TEST_F(ServerCursorTest, LockFailureResultNamesASameSessionConflict) {
  TMemoryCursor* cursor = Open();
  EXPECT_EQ(cursor->sbcLockFailureResult(10245), 10245u);
  // A reason that is not marked as the same session keeps the code 10245, but the call empties the
  // list. The table reason added next therefore stands alone, and its same-session mark turns
  // 10245 into 10254.
  cursor->GetLockFailureReason().Add(u"LockError.Type=Record");
  EXPECT_EQ(cursor->sbcLockFailureResult(10245), 10245u);
  EXPECT_EQ(cursor->GetLockFailureReason().Count(), 0);
  cursor->GetLockFailureReason().Add(u"LockError.Type=Table");
  cursor->GetLockFailureReason().SetSameSession(true);
  EXPECT_EQ(cursor->sbcLockFailureResult(10245), 10254u);
}

TEST_F(ServerCursorTest, BatchOfAnEmptyTableAndOfATinyCutoff) {
  TMemoryCursor* cursor = Open();
  TzdMemoryStream stream;
  ASSERT_EQ(cursor->RecordGetBatch(std::numeric_limits<int32_t>::max(), 0, &stream, 0, true), 0u);
  // The call itself succeeds; the end of the table is told inside the stream. Bytes 0 to 3 hold
  // the code that ended the batch, bytes 4 to 7 the number of records, and entries start at byte
  // 8.
  EXPECT_EQ(U32(stream, 0), 8706u);
  EXPECT_EQ(U32(stream, 4), 0u);
  cursor->Records.push_back(Record(cursor, 1, 0));
  // A cutoff of 8 is used up by the header alone, so not even the first record goes in. That is no
  // error: code 0 and count 0, written over the previous batch in the same stream.
  ASSERT_EQ(cursor->RecordGetBatch(8, 0, &stream, 0, true), 0u);
  EXPECT_EQ(U32(stream, 0), 0u);
  EXPECT_EQ(U32(stream, 4), 0u);
}

TEST_F(ServerCursorTest, BatchCarriesBookmarksAndInlinesBlobs) {
  TMemoryCursor* cursor = Open();
  cursor->Blobs[11] = {1, 2, 3};
  cursor->Blobs[12] = {};
  cursor->Blobs[13] = {9, 9, 9, 9};
  cursor->ShortBlob = 13;
  // One record for each case: a normal BLOB, an empty one, one that reads short, and none at all.
  // The fourth lies beyond the requested count of 3, so the batch ends with 0 and not with 8706.
  cursor->Records = {Record(cursor, 1, 11), Record(cursor, 2, 12), Record(cursor, 3, 13), Record(cursor, 4, 0)};
  TzdMemoryStream stream;
  const TzdGetBatchOptions options = zdGetBatchOptionSet(gboBlobs) | zdGetBatchOptionSet(gboBookmarks);
  ASSERT_EQ(cursor->RecordGetBatch(std::numeric_limits<int32_t>::max(), options, &stream, 3, true), 0u);
  EXPECT_EQ(U32(stream, 0), 0u);  // stopped on the count
  ASSERT_EQ(U32(stream, 4), 3u);
  TzdFieldsDescriptor& fields = *Table.GetFieldsDescriptor();
  const int32_t length = fields.GetRecordLength();
  const auto* bytes = static_cast<const uint8_t*>(stream.GetMemory());

  // Entry 1: the BLOB inlined behind the bookmark, its offset in the field.
  int64_t at = 8;
  // An entry's length leaves out its own 4 bytes. It covers the record, the 4-byte bookmark, the
  // 4-byte BLOB length and the 3 BLOB bytes.
  EXPECT_EQ(U32(stream, at), uint32_t(length + 4 + 4 + 3));
  const uint8_t* record = bytes + at + 4;
  EXPECT_EQ(zdLoadLE32(record + length), 0u);  // the bookmark
  ASSERT_FALSE(fields.IsRecordFieldNull(1, record));
  int64_t blobAt = 0;
  bool isNull = true;
  fields.GetRecordField(1, record, isNull, &blobAt);
  // The offset counts from the start of the stream, not of the entry: with at = 8 it is 8 + 4 +
  // length + 4, so length + 16.
  EXPECT_EQ(blobAt, at + 4 + length + 4);
  EXPECT_EQ(U32(stream, blobAt), 3u);
  EXPECT_EQ(bytes[blobAt + 4 + 2], 3);

  // Entry 2: an empty BLOB comes back NULL; entry 3: a short read too.
  for (int entry = 2; entry <= 3; ++entry) {
    // Steps over the length prefix and the entry it describes. From 8 the second entry is at 8 + 4
    // + (length + 11), so length + 23.
    at += 4 + U32(stream, at);
    EXPECT_EQ(U32(stream, at), uint32_t(length + 4));
    EXPECT_TRUE(fields.IsRecordFieldNull(1, bytes + at + 4));
  }
  // The stream ends right behind the third bookmark, so neither the half-read BLOB nor the fourth
  // record has left bytes in it.
  EXPECT_EQ(at + 4 + length + 4, stream.GetSize());
}

}  // namespace
