// The caching BLOB handler: changes held back in the cache table until the
// record hooks apply them, the states that refuse an operation, the
// corrupted mark of a failing hook, and the shared cache dictionary.
#include "engine/server/tables/zdsrBlobHandlerCaching.h"

#include <gtest/gtest.h>

#include <latch>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/storage/zdsrTypes.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// Field numbers follow the order of the AddField calls in SetUp: Id is 0, Doc 1, Photo 2.
constexpr int32_t kDoc = 1;
constexpr int32_t kPhoto = 2;
// Used as a length that means up to the end, since a read stops where the BLOB ends.
constexpr uint32_t kAll = 0xFFFFFFFFu;

// One note of the cache table in decoded form: the BLOB it is about, what happened to it, its copy
// and the field it belongs to. CopyNr is a number in the cache table's own BLOB engine, not in
// that of Fiche, and 0 means there is no copy.
struct TEntry {
  TzdBlobNumber BlobNr = 0;
  uint8_t State = 0;
  TzdBlobNumber CopyNr = 0;
  int32_t FieldNo = 0;
};

// A table "Fiche" (Id, Doc, Photo: two BLOB fields), a cursor on it as the
// owner, and the handler under test beside the cursor's own one. Every test
// works inside a transaction of the cursor's context, as a post does.
class CachingBlobHandlerTest : public EmbeddedFixture {
 protected:
  // The file system scope is in place before the engine starts, so that /db is found on Disk. The
  // handler under test shares the cursor's table, BLOB engine and fields, and the transaction is
  // started on the cursor's context because Trans() looks there.
  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    TzdAbstractDatabase* database = nullptr;
    ASSERT_EQ(Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Database = static_cast<TzdServerDatabase*>(database);
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor* fields = dictionary.GetFieldsDescriptor();
    fields->AddField(u"Id", u"", zdtInt32, 0, 0, false);
    fields->AddField(u"Doc", u"", zdtBlob, 0, 0, false);
    fields->AddField(u"Photo", u"", zdtBlob, 0, 0, false);
    ASSERT_EQ(Database->TableBuild(false, u"Fiche", u"", &dictionary, tsPersistent, false), 0u);
    TzdServerBaseTable* table = nullptr;
    bool readOnly = false;
    ASSERT_EQ(Database->sdGetTable(table, u"Fiche", false, readOnly, false, u""), 0u);
    Cursor = zdCreate<TzdServerTableCursor>(Database, table, 0, omReadWrite, smShared, false);
    Blobs = table->GetBlobEngine();
    Fields = table->GetFieldsDescriptor();
    Handler = zdCreate<TzdCachingBlobHandler>(Cursor, Blobs, Database->GetBlobLinkHandler(), Fields);
    ASSERT_EQ(Cursor->GetTransContext()->TransactionStart(false, false), 0u);
  }
  // Tests that commit or roll back leave no active transaction, so the rollback is for the others;
  // the null check covers a SetUp that stopped early. Then each object is freed before the one it
  // was made from: handler, cursor, database, and the file system scope last.
  void TearDown() override {
    if (Cursor != nullptr && Cursor->ActiveTrans() != nullptr) Cursor->GetTransContext()->TransactionRollback();
    zdFree(Handler);
    zdFree(Cursor);
    zdFree(Database);
    EmbeddedFixture::TearDown();
    Scope.reset();
  }

  // Asked for afresh at each call, because a test may end the transaction that SetUp started.
  TzdServerTransaction* Trans() { return Cursor->ActiveTrans(); }
  // A BLOB stored before the edit began.
  TzdBlobNumber Stored(const std::string& aContent) {
    // Goes straight to the engine, past the handler, so no note is made and the handler meets the
    // BLOB as one that was there before the edit.
    TzdBlobNumber blobNr = 0;
    Blobs->AddBlob(Trans(), blobNr);
    Blobs->Write(Trans(), blobNr, 0, uint32_t(aContent.size()), aContent.data());
    return blobNr;
  }
  // What the table's BLOB engine holds, or "<code>".
  // Both tables' BLOBs are read as the running transaction sees them.
  std::string Real(TzdBlobNumber aBlobNr) { return EngineRead(Blobs, aBlobNr); }
  // The engine can fail by returning a code or by raising one, and both end up as text such as
  // "<11896>". That is why the tests can check a deletion with EXPECT_NE against the old content.
  std::string EngineRead(TzdBaseBlobEngine* aEngine, TzdBlobNumber aBlobNr) {
    try {
      TzdAnsiStringStream stream;
      const int32_t code = aEngine->Read(Trans(), aBlobNr, 0, kAll, {}, stream);
      return code == 0 ? stream.GetDataString() : "<" + std::to_string(code) + ">";
    } catch (const EzdBaseException& e) {
      return "<" + std::to_string(e.GetErrorCode()) + ">";
    }
  }
  // What the cursor reads through the handler, or "<code>".
  std::string Read(TzdBlobNumber aBlobNr, bool aReadOld = false, int32_t aField = kDoc) {
    // No exception is caught here, unlike in EngineRead: the handler is expected to report its
    // refusals as returned codes.
    TzdAnsiStringStream stream;
    const uint32_t code = Handler->BlobRead(Trans(), aField, aReadOld, aBlobNr, 0, kAll, stream);
    return code == 0 ? stream.GetDataString() : "<" + std::to_string(code) + ">";
  }
  uint32_t Write(TzdBlobNumber aBlobNr, uint32_t aOffset, const std::string& aBytes, int32_t aField = kDoc) {
    return Handler->BlobWrite(Trans(), aField, aBlobNr, aOffset, uint32_t(aBytes.size()), aBytes.data());
  }
  TzdBlobNumber Create(int32_t aField = kDoc) {
    TzdBlobNumber blobNr = 0;
    // EXPECT rather than ASSERT, since ASSERT returns without a value and cannot be used in a
    // function that has a result.
    EXPECT_EQ(Handler->BlobCreate(Trans(), aField, blobNr), 0u);
    return blobNr;
  }
  // A record whose Doc and Photo hold the BLOBs given (0: NULL).
  std::vector<uint8_t> Record(TzdBlobNumber aDoc, TzdBlobNumber aPhoto = 0) {
    std::vector<uint8_t> record(size_t(Fields->GetRecordLength()));
    // InitRecord leaves the BLOB fields NULL, and a number of 0 is not stored, so such a field
    // stays NULL instead of holding 0.
    Fields->InitRecord(record.data());
    if (aDoc != 0) Fields->SetRecordField(kDoc, record.data(), &aDoc);
    if (aPhoto != 0) Fields->SetRecordField(kPhoto, record.data(), &aPhoto);
    return record;
  }
  TzdBlobNumber FieldOf(const std::vector<uint8_t>& aRecord, int32_t aField) {
    bool isNull = true;
    TzdBlobNumber value = 0;
    Fields->GetRecordField(aField, aRecord.data(), isNull, &value);
    // NULL is given back as 0, the counterpart of Record().
    return isNull ? 0 : value;
  }
  // The notes, read straight from the cache table.
  std::vector<TEntry> Entries() {
    std::vector<TEntry> entries;
    // The handler makes its cache only when a change needs it. Before that the list is empty, just
    // as it is for a cache whose notes are all gone.
    TzdServerTableCursor* cache = Handler->GetCache();
    if (cache == nullptr) return entries;
    const TzdFieldsDescriptor* fields = cache->GetTable()->GetFieldsDescriptor();
    std::vector<uint8_t> record(size_t(fields->GetRecordLength()));
    // The walk moves the cursor that the handler itself uses and leaves it behind the last note.
    EXPECT_EQ(cache->sbcSetToBegin(), 0u);
    while (cache->sbcRecordGetNext(zdltNoLock, record.data()) == 0) {
      TEntry entry;
      bool isNull = false;
      fields->GetRecordField(0, record.data(), isNull, &entry.BlobNr);
      fields->GetRecordField(1, record.data(), isNull, &entry.State);
      fields->GetRecordField(2, record.data(), isNull, &entry.CopyNr);
      // CachedBlob is the one field of the four that may be NULL, so it is the only one whose null
      // flag matters.
      if (isNull) entry.CopyNr = 0;
      fields->GetRecordField(3, record.data(), isNull, &entry.FieldNo);
      entries.push_back(entry);
    }
    return entries;
  }
  // Needs an existing cache, so a change must have gone through the handler first.
  std::string CacheBlob(TzdBlobNumber aCopyNr) { return EngineRead(Handler->GetCache()->GetTable()->GetBlobEngine(), aCopyNr); }

  // Declared before Scope, which refers to it, so that it is destroyed after it.
  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
  TzdServerTableCursor* Cursor = nullptr;
  // Blobs and Fields belong to the table and are only borrowed, while Database, Cursor and Handler
  // are freed in TearDown.
  TzdBaseBlobEngine* Blobs = nullptr;
  TzdFieldsDescriptor* Fields = nullptr;
  TzdCachingBlobHandler* Handler = nullptr;
};

TEST_F(CachingBlobHandlerTest, AWriteStaysInTheCopyUntilThePostCopiesItBack) {
  const TzdBlobNumber blob = Stored("ancien contenu");
  // Reading an untouched BLOB makes no cache.
  EXPECT_EQ(Read(blob), "ancien contenu");
  EXPECT_EQ(Handler->GetCache(), nullptr);
  EXPECT_FALSE(Handler->NeedNested());

  // The first write copies the whole BLOB and changes the copy, so bytes that were not written
  // survive. "RECENT" replaces positions 0 to 5 and "X" the "c" at position 7, which gives "RECENT
  // Xontenu", still 14 bytes long.
  ASSERT_EQ(Write(blob, 0, "RECENT"), 0u);
  ASSERT_EQ(Write(blob, 7, "X"), 0u);
  EXPECT_EQ(Read(blob), "RECENT Xontenu");
  EXPECT_EQ(Read(blob, true), "ancien contenu") << "aReadOld reads the stored BLOB";
  EXPECT_EQ(Real(blob), "ancien contenu");
  uint32_t length = 0;
  EXPECT_EQ(Handler->BlobGetLength(Trans(), kDoc, false, blob, length), 0u);
  EXPECT_EQ(length, 14u);
  bool changed = false;
  EXPECT_EQ(Handler->BlobModified(Trans(), kDoc, blob, changed), 0u);
  EXPECT_TRUE(changed);
  // One note with one copy, taken at the first write only.
  const std::vector<TEntry> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].BlobNr, blob);
  EXPECT_EQ(entries[0].State, cbsChanged);
  EXPECT_EQ(entries[0].FieldNo, kDoc);
  EXPECT_EQ(CacheBlob(entries[0].CopyNr), "RECENT Xontenu");
  EXPECT_TRUE(Handler->NeedNested());

  std::vector<uint8_t> record = Record(blob);
  // A post takes two hooks. BeforeModify may still change the record, but here the copy is not
  // empty and the field keeps its number. AfterModify then writes the copy back under that same
  // number, which is why one record can serve as both the old and the new one.
  ASSERT_EQ(Handler->BeforeModify(Trans(), record.data()), 0u);
  EXPECT_EQ(FieldOf(record, kDoc), blob);
  ASSERT_EQ(Handler->AfterModify(Trans(), record.data(), record.data()), 0u);
  EXPECT_EQ(Real(blob), "RECENT Xontenu");
  EXPECT_TRUE(Entries().empty());
  // The copy's number comes from the list read before the hooks, since the note itself is gone by
  // now.
  EXPECT_NE(CacheBlob(entries[0].CopyNr), "RECENT Xontenu") << "the copy went with its note";
  EXPECT_FALSE(Handler->NeedNested());
  EXPECT_EQ(Cursor->GetTransContext()->TransactionCommit(), 0u);
}

TEST_F(CachingBlobHandlerTest, TruncatingToZeroAndPostingDeletesTheStoredBlob) {
  const TzdBlobNumber blob = Stored("abc");
  // Kept apart because BeforeModify clears the field in the record it is given, and AfterModify
  // needs the old number to find the BLOB to delete.
  const std::vector<uint8_t> old = Record(blob);
  ASSERT_EQ(Handler->BlobTruncate(Trans(), kDoc, blob, 0), 0u);
  EXPECT_EQ(Read(blob), "");
  EXPECT_EQ(Real(blob), "abc");

  std::vector<uint8_t> record = Record(blob);
  // The copy is empty, so the hook sets the field to NULL, drops the copy and turns the note from
  // changed to deleted. The stored BLOB is left for AfterModify.
  ASSERT_EQ(Handler->BeforeModify(Trans(), record.data()), 0u);
  EXPECT_EQ(FieldOf(record, kDoc), 0) << "the field is stored NULL";
  const std::vector<TEntry> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].State, cbsDeleted);
  EXPECT_EQ(entries[0].CopyNr, 0);
  EXPECT_EQ(Real(blob), "abc") << "deleted only once the record is stored";

  ASSERT_EQ(Handler->AfterModify(Trans(), old.data(), record.data()), 0u);
  EXPECT_NE(Real(blob), "abc");
  EXPECT_FALSE(Handler->NeedNested());
}

TEST_F(CachingBlobHandlerTest, TruncatingKeepsOnlyTheBytesItKeepsInTheCopy) {
  const TzdBlobNumber blob = Stored("abcdef");
  // The first truncation makes the copy with "ab", the write appends to "abZ", and the second
  // truncation cuts that same copy to "a". The stored six bytes are never touched.
  ASSERT_EQ(Handler->BlobTruncate(Trans(), kDoc, blob, 2), 0u);
  EXPECT_EQ(Read(blob), "ab");
  ASSERT_EQ(Write(blob, 2, "Z"), 0u);
  ASSERT_EQ(Handler->BlobTruncate(Trans(), kDoc, blob, 1), 0u);
  EXPECT_EQ(Read(blob), "a");
  EXPECT_EQ(Real(blob), "abcdef");
}

TEST_F(CachingBlobHandlerTest, ANewRecordsEmptyBlobIsDroppedAtThePostAndAFilledOneKept) {
  const TzdBlobNumber empty = Create(kDoc);
  const TzdBlobNumber filled = Create(kPhoto);
  ASSERT_EQ(Write(filled, 0, "image", kPhoto), 0u);
  EXPECT_EQ(Real(filled), "image") << "a BLOB made in the edit is written in place";
  EXPECT_EQ(Entries().size(), 2u);

  std::vector<uint8_t> record = Record(empty, filled);
  // For an insert this hook does all the work, with no second call after it: the empty BLOB is
  // deleted and its field set to NULL, the filled one keeps its number, and both notes go.
  ASSERT_EQ(Handler->BeforeInsert(Trans(), record.data()), 0u);
  EXPECT_EQ(FieldOf(record, kDoc), 0);
  EXPECT_EQ(FieldOf(record, kPhoto), filled);
  // An empty BLOB that still existed would read as "", so anything else shows that it was deleted.
  EXPECT_NE(Real(empty), "");
  EXPECT_EQ(Real(filled), "image");
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(Cursor->GetTransContext()->TransactionCommit(), 0u);
}

TEST_F(CachingBlobHandlerTest, DeletingABlobMadeInTheEditDeletesItAtOnce) {
  const TzdBlobNumber blob = Create();
  ASSERT_EQ(Write(blob, 0, "abc"), 0u);
  // Nothing outside the edit knows this BLOB, so its deletion need not wait for a post and leaves
  // no note behind.
  ASSERT_EQ(Handler->BlobDelete(Trans(), kDoc, blob), 0u);
  EXPECT_NE(Real(blob), "abc");
  EXPECT_TRUE(Entries().empty());
  EXPECT_FALSE(Handler->NeedNested());
}

TEST_F(CachingBlobHandlerTest, ADeletedBlobRefusesEveryFurtherUse) {
  const TzdBlobNumber blob = Stored("abc");
  ASSERT_EQ(Handler->BlobDelete(Trans(), kDoc, blob), 0u);
  EXPECT_EQ(Real(blob), "abc") << "the deletion waits for the post";

  EXPECT_EQ(Handler->BlobDelete(Trans(), kDoc, blob), 11896u);
  EXPECT_NE(PendingText(11896).find(u"General BLOB error."), std::u16string::npos);
  uint32_t length = 0;
  TzdAnsiStringStream stream;
  const std::string byte = "x";
  // All four calls run while the array is filled, before any result is compared. The name is there
  // to tell in a failure message which of them it was.
  const struct {
    const char* Operation;
    uint32_t Result;
  } refusals[] = {
      {"BlobGetLength", Handler->BlobGetLength(Trans(), kDoc, false, blob, length)},
      {"BlobRead", Handler->BlobRead(Trans(), kDoc, false, blob, 0, kAll, stream)},
      {"BlobWrite", Write(blob, 0, byte)},
      {"BlobTruncate", Handler->BlobTruncate(Trans(), kDoc, blob, 0)},
  };
  for (const auto& refusal : refusals) EXPECT_EQ(refusal.Result, 11896u) << refusal.Operation;
  std::u16string source;
  TzdBlobNumber sourceNr = 0;
  // The answer is a bool and cannot carry a code, so a deleted BLOB simply counts as no link.
  EXPECT_FALSE(Handler->BlobIsLink(Trans(), kDoc, blob, source, sourceNr));
  EXPECT_EQ(Read(blob, true), "abc") << "the stored BLOB is still readable as it was";
  bool changed = false;
  EXPECT_EQ(Handler->BlobModified(Trans(), kDoc, blob, changed), 0u);
  EXPECT_TRUE(changed);
  EXPECT_EQ(Real(blob), "abc") << "nothing refused changed it";
  EXPECT_EQ(Entries().size(), 1u);
}

TEST_F(CachingBlobHandlerTest, DeletingAChangedBlobDropsItsCopy) {
  const TzdBlobNumber blob = Stored("abc");
  ASSERT_EQ(Write(blob, 0, "xyz"), 0u);
  // The number must be fetched before the deletion, which removes the copy and takes its number
  // out of the note.
  const TzdBlobNumber copy = Entries().at(0).CopyNr;
  ASSERT_EQ(Handler->BlobDelete(Trans(), kDoc, blob), 0u);
  const std::vector<TEntry> entries = Entries();
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].State, cbsDeleted);
  EXPECT_NE(CacheBlob(copy), "xyz");
}

TEST_F(CachingBlobHandlerTest, AReplacedBlobIsDeletedAfterTheRecordIsStored) {
  const TzdBlobNumber old = Stored("ancien");
  const std::vector<uint8_t> before = Record(old);
  ASSERT_EQ(Handler->BlobDelete(Trans(), kDoc, old), 0u);
  const TzdBlobNumber replacement = Create();
  ASSERT_EQ(Write(replacement, 0, "nouveau"), 0u);

  std::vector<uint8_t> after = Record(replacement);
  // The two BLOBs of this one field have a note each. The hook sees only the new record, so it
  // settles the replacement and leaves the old BLOB alone.
  ASSERT_EQ(Handler->BeforeModify(Trans(), after.data()), 0u);
  EXPECT_EQ(FieldOf(after, kDoc), replacement);
  EXPECT_EQ(Real(old), "ancien");
  // Only the old record still names the replaced BLOB, so this is where its noted deletion is
  // carried out.
  ASSERT_EQ(Handler->AfterModify(Trans(), before.data(), after.data()), 0u);
  EXPECT_NE(Real(old), "ancien");
  EXPECT_EQ(Real(replacement), "nouveau");
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(Cursor->GetTransContext()->TransactionCommit(), 0u);
}

TEST_F(CachingBlobHandlerTest, ACancelledEditLeavesNoBlobBehind) {
  const TzdBlobNumber stored = Stored("garde");
  ASSERT_EQ(Write(stored, 0, "perdu"), 0u);
  const TzdBlobNumber copy = Entries().at(0).CopyNr;
  const TzdBlobNumber made = Create(kPhoto);
  ASSERT_EQ(Write(made, 0, "temporaire", kPhoto), 0u);

  // The edit is given up: the client frees what its buffer names.
  bool deleted = true;
  // For a stored BLOB, freeing drops the note and the copy but not the BLOB, hence the answer
  // false. For one made in the edit it removes the BLOB itself.
  EXPECT_EQ(Handler->BlobFree(Trans(), kDoc, stored, deleted), 0u);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(Handler->BlobFree(Trans(), kPhoto, made, deleted), 0u);
  EXPECT_TRUE(deleted) << "the BLOB made in the edit is reported deleted";
  EXPECT_NE(Real(made), "temporaire");
  EXPECT_EQ(Real(stored), "garde");
  EXPECT_EQ(Read(stored), "garde");
  EXPECT_TRUE(Entries().empty());
  EXPECT_NE(CacheBlob(copy), "perdu") << "no copy is left in the cache table";
  EXPECT_FALSE(Handler->NeedNested());
  // A BLOB without a note: nothing to free.
  EXPECT_EQ(Handler->BlobFree(Trans(), kDoc, stored, deleted), 0u);
  EXPECT_FALSE(deleted);
  EXPECT_EQ(Cursor->GetTransContext()->TransactionCommit(), 0u);
}

TEST_F(CachingBlobHandlerTest, AHookMeetingAnUnexpectedStateCorruptsTheTransaction) {
  const TzdBlobNumber blob = Stored("abc");
  ASSERT_EQ(Write(blob, 0, "xyz"), 0u);
  // The field lost its BLOB without a deletion: record and BLOBs disagree.
  const std::vector<uint8_t> old = Record(blob);
  std::vector<uint8_t> record = Record(0);
  // This hook looks at the new record only, where Doc is NULL, and finds nothing to object to.
  // AfterModify also has the old record: it names a BLOB whose note says changed, though only a
  // deleted one may vanish from its field.
  ASSERT_EQ(Handler->BeforeModify(Trans(), record.data()), 0u);
  EXPECT_EQ(Handler->AfterModify(Trans(), old.data(), record.data()), 11896u);
  EXPECT_NE(Cursor->GetTransContext()->TransactionCommit(), 0u) << "the transaction is corrupted";
  // Once the transaction is marked corrupted, commit is refused and rollback is the way out.
  EXPECT_EQ(Cursor->GetTransContext()->TransactionRollback(), 0u);
}

TEST_F(CachingBlobHandlerTest, AHookRefusesABlobDeletedButStillInTheRecord) {
  const TzdBlobNumber blob = Stored("abc");
  ASSERT_EQ(Handler->BlobDelete(Trans(), kDoc, blob), 0u);
  std::vector<uint8_t> record = Record(blob);
  // The note says deleted while the record about to be stored still names the BLOB. Accepting it
  // would store a reference to a BLOB that is due to disappear.
  EXPECT_EQ(Handler->BeforeInsert(Trans(), record.data()), 11896u);
  EXPECT_NE(Cursor->GetTransContext()->TransactionCommit(), 0u);
  EXPECT_EQ(Cursor->GetTransContext()->TransactionRollback(), 0u);
}

TEST_F(CachingBlobHandlerTest, AfterDeleteDropsTheRecordsBlobsAndTheirNotes) {
  const TzdBlobNumber doc = Stored("doc");
  const TzdBlobNumber photo = Stored("photo");
  ASSERT_EQ(Write(doc, 0, "DOC"), 0u);
  const std::vector<uint8_t> record = Record(doc, photo);
  // Doc has a note with a copy and Photo has none; both are deleted because the record names them,
  // and the note for Doc goes too.
  ASSERT_EQ(Handler->AfterDelete(Trans(), record.data()), 0u);
  EXPECT_NE(Real(doc), "doc");
  EXPECT_NE(Real(photo), "photo");
  EXPECT_TRUE(Entries().empty());
  EXPECT_EQ(Cursor->GetTransContext()->TransactionCommit(), 0u);
}

TEST_F(CachingBlobHandlerTest, AnUnchangedRecordWithEmptyNotesLeavesItsBlobsAlone) {
  // No notes: the insert and modify hooks do nothing, not even to an
  // empty BLOB.
  const TzdBlobNumber empty = Stored("");
  std::vector<uint8_t> record = Record(empty);
  EXPECT_EQ(Handler->BeforeInsert(Trans(), record.data()), 0u);
  EXPECT_EQ(Handler->BeforeModify(Trans(), record.data()), 0u);
  // The difference from an empty BLOB made through the handler is the note: with one the field
  // would become NULL, without one it keeps its number.
  EXPECT_EQ(FieldOf(record, kDoc), empty);
  EXPECT_EQ(Real(empty), "");
}

// The dictionary of the cache tables, built by the first of several
// threads that ask at once and the same for all of them.
TEST(CachingBlobDictionaryTest, ConcurrentFirstUsesBuildOneDictionary) {
  // Stopped (also where other units use it) and started again: the next
  // use is the first.
  const int32_t starts = zdUnitStartCount(zdsrBlobHandlerCachingUnit);
  for (int32_t i = 0; i < starts; ++i) zdShutdownUnit(zdsrBlobHandlerCachingUnit);
  EXPECT_EQ(RaisedCode([] { zdsrCachingBlobDictionary(); }), 12289u) << "no dictionary without the unit";
  for (int32_t i = 0; i < starts; ++i) zdStartupUnit(zdsrBlobHandlerCachingUnit);
  constexpr int kThreads = 8;
  std::vector<TzdDataDictionary*> seen(kThreads, nullptr);
  // Holds every thread until all eight have arrived, so that their first calls come as close
  // together as possible.
  std::latch start(kThreads);
  {
    // The inner block ends the life of the threads before seen is read below.
    std::vector<TzdTestThread> threads;
    for (int i = 0; i < kThreads; ++i)
      threads.emplace_back([&, i] {
        start.arrive_and_wait();
        // Each thread has its own slot and its own copy of i, so no lock is needed for the
        // results.
        seen[i] = zdsrCachingBlobDictionary();
      });
  }
  ASSERT_NE(seen[0], nullptr);
  for (TzdDataDictionary* dictionary : seen) EXPECT_EQ(dictionary, seen[0]);

  const TzdDataDictionary& dictionary = *seen[0];
  const TzdFieldsDescriptor* fields = dictionary.GetFieldsDescriptor();
  const struct {
    const char16_t* Name;
    TzdFieldType Type;
    bool Required;
  } expected[] = {{u"BlobNr", zdtInt64, true},
                  {u"BlobStateInfo", zdtByte, true},
                  {u"CachedBlob", zdtBlob, false},
                  {u"FieldNo", zdtInt32, true}};
  // Order matters as well as content, because the fields are read by number, as Entries() does: 0
  // is BlobNr and 3 is FieldNo.
  ASSERT_EQ(fields->GetFieldCount(), 4);
  for (int32_t i = 0; i < 4; ++i) {
    EXPECT_EQ(fields->GetFieldDescriptor(i)->GetName(), expected[i].Name);
    EXPECT_EQ(fields->GetFieldDescriptor(i)->GetFieldType(), expected[i].Type);
    EXPECT_EQ(fields->GetFieldDescriptor(i)->GetRequired(), expected[i].Required);
  }
  const TzdMainIndicesDescriptor* indices = dictionary.GetIndicesDescriptor();
  ASSERT_EQ(indices->GetIndexCount(), 1) << "only the key index, no sequential one";
  const TzdIndexDescriptor* index = indices->GetIndexDescriptor(0);
  EXPECT_EQ(index->GetName(), u"Default");
  const auto& key = dynamic_cast<const TzdCompKeyDescriptor&>(*index->GetKeyDescriptor());
  // The one key field is number 0, BlobNr, so a note is looked up by the number of its BLOB.
  ASSERT_EQ(key.GetKeyFieldCount(), 1);
  EXPECT_EQ(key.ckdGetKeyField(0)->GetFieldNumber(), 0);
  EXPECT_NE(dictionary.GetBlobDescriptor(), nullptr);
}

// A cursor that asks for the BLOB cache, as a client does, beside one that
// does not: the other cursor sees the stored BLOBs until the first posts.
TEST_F(CachingBlobHandlerTest, ACachingCursorPublishesItsBlobChangesWithTheRecord) {
  // Ends the transaction from SetUp; from here to the explicit start near the end, the test begins
  // none itself.
  ASSERT_EQ(Cursor->GetTransContext()->TransactionRollback(), 0u);
  TzdServerBaseTable* table = Cursor->GetTable();
  // The last argument asks for the BLOB cache. The reader gets false there and shows what the
  // table itself holds.
  auto* editor = zdCreate<TzdServerTableCursor>(Database, table, 0, omReadWrite, smShared, true);
  auto* reader = zdCreate<TzdServerTableCursor>(Database, table, 0, omReadWrite, smShared, false);
  ASSERT_NE(dynamic_cast<TzdCachingBlobHandler*>(editor->GetBlobHandler()), nullptr);
  auto read = [](TzdAbstractCursor* aCursor, TzdBlobNumber aBlob) -> std::string {
    uint32_t length = 0;
    // The length is asked for first and then read exactly; if that fails, the read is skipped and
    // the code becomes the result.
    uint32_t code = aCursor->BlobGetLength(kDoc, aBlob, length, false);
    TzdAnsiStringStream stream;
    if (code == 0) code = aCursor->BlobRead(kDoc, aBlob, 0, length, stream, false);
    return code == 0 ? stream.GetDataString() : "<" + std::to_string(code) + ">";
  };
  // The record buffer holds more than the record.
  std::vector<uint8_t> record(size_t(Fields->GetRecordLength()) + 64);
  // Loads the first record into the shared buffer under a write lock. The table has just one
  // record, so this is always the one inserted below.
  auto edit = [&] {
    ASSERT_EQ(editor->SetToBegin(), 0u);
    ASSERT_EQ(editor->RecordGetNext(zdltWriteLock, record.data()), 0u);
  };

  editor->RecordBufferClear(record.data());
  TzdBlobNumber blob = 0;
  // The BLOB is made and filled before its record exists. Its number is put into the buffer
  // afterwards, and the insert then settles its note.
  ASSERT_EQ(editor->BlobCreate(kDoc, blob), 0u);
  ASSERT_EQ(editor->BlobWrite(kDoc, blob, 0, 3, "abc"), 0u);
  Fields->SetRecordField(kDoc, record.data(), &blob);
  ASSERT_EQ(editor->RecordInsert(zdltNoLock, record.data()), 0u);
  EXPECT_EQ(read(reader, blob), "abc");
  EXPECT_FALSE(editor->GetBlobHandler()->NeedNested());

  edit();
  // Until RecordModify the new bytes are only in the editor's cache copy, so the two cursors
  // disagree about the same BLOB number.
  ASSERT_EQ(editor->BlobWrite(kDoc, blob, 0, 3, "xyz"), 0u);
  EXPECT_EQ(read(editor, blob), "xyz");
  EXPECT_EQ(read(reader, blob), "abc");
  ASSERT_EQ(editor->RecordModify(record.data(), true), 0u);
  EXPECT_EQ(read(reader, blob), "xyz");

  // A BLOB made and given up: freeing it deletes it (13058 tells so).
  TzdBlobNumber dropped = 0;
  ASSERT_EQ(editor->BlobCreate(kDoc, dropped), 0u);
  ASSERT_EQ(editor->BlobWrite(kDoc, dropped, 0, 3, "tmp"), 0u);
  EXPECT_EQ(editor->BlobFree(kDoc, dropped), 13058u);
  EXPECT_NE(read(reader, dropped), "tmp");

  // Emptied and posted: the field is stored NULL and the BLOB deleted.
  edit();
  ASSERT_EQ(editor->BlobTruncate(kDoc, blob, 0), 0u);
  ASSERT_EQ(editor->RecordModify(record.data(), true), 0u);
  // The field is cleared in the caller's own buffer, not just in the stored record.
  EXPECT_TRUE(Fields->IsRecordFieldNull(kDoc, record.data()));
  EXPECT_NE(read(reader, blob), "xyz");

  // A rolled-back transaction takes the notes of its post with it.
  ASSERT_EQ(editor->GetTransContext()->TransactionStart(false, false), 0u);
  TzdBlobNumber later = 0;
  ASSERT_EQ(editor->BlobCreate(kDoc, later), 0u);
  ASSERT_EQ(editor->BlobWrite(kDoc, later, 0, 3, "mmm"), 0u);
  edit();
  // Must follow edit(), which reloads the whole buffer and would overwrite the new number with the
  // stored NULL.
  Fields->SetRecordField(kDoc, record.data(), &later);
  ASSERT_EQ(editor->RecordModify(record.data(), true), 0u);
  ASSERT_EQ(editor->GetTransContext()->TransactionRollback(), 0u);
  EXPECT_FALSE(editor->GetBlobHandler()->NeedNested());
  // Both cursors were made on Database, so they are freed here, before TearDown frees it.
  editor->Free();
  reader->Free();
}

}  // namespace
