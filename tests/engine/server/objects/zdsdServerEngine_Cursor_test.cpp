// The abstract cursor: its place in the object tree, record buffers, fields
// to and from variants (BLOB fields through the cursor's BLOBs), filters
// made for the implementation, the request-close handler.
#include "engine/server/objects/zdsdServerEngine_Cursor.h"

#include <gtest/gtest.h>

#include "engine/dictionary/zdsdFilterDescriptorBase.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"

namespace {

using namespace zdtest;

// Each test starts with a fresh database, a cursor on it and one record buffer, and works on that
// buffer through the small helpers below rather than on stored rows.
class CursorTest : public EngineFixture {
 protected:
  void SetUp() override {
    EngineFixture::SetUp();
    Database = OpenDatabase();
    TzdFieldsDescriptor* fields = Database->Table.GetFieldsDescriptor();
    // The order of these calls fixes the field numbers the tests use: 0 is Id, 1 Notes, 2 Wide and
    // 3 Picture. The fields are added before the cursor is opened, so its record buffer is laid
    // out with them.
    fields->AddField(u"Id", u"", zdtInt32, 0, 0, false);
    fields->AddField(u"Notes", u"", zdtBlobMemo, 0, 0, false);
    fields->AddField(u"Wide", u"", zdtBlobWideMemo, 0, 0, false);
    fields->AddField(u"Picture", u"", zdtBlob, 0, 0, false);
    Cursor = OpenCursor(Database);
    Record = Cursor->RecordBufferAlloc();
  }
  void TearDown() override {
    // The buffer goes back through the cursor, so it must be freed before the base fixture takes
    // the engine objects down. A test that frees Cursor itself has to leave another one in its
    // place.
    Cursor->RecordBufferFree(Record);
    EngineFixture::TearDown();
  }
  TzdVariant Get(int32_t aField) {
    TzdVariant value;
    Cursor->acGetFieldAsVariant(Record, aField, value);
    return value;
  }
  void Set(int32_t aField, const TzdVariant& aValue) { Cursor->acSetFieldFromVariant(Record, aField, aValue); }
  // Reads the BLOB number straight from the record, without going through the cursor's BLOB
  // access. The answer -1 stands for a NULL field, which keeps it apart from a field that is not
  // NULL but holds the number 0.
  TzdBlobNumber BlobOf(int32_t aField) {
    bool isNull = true;
    uint8_t raw[8] = {};
    Cursor->GetTableDescriptor()->GetFieldsDescriptor()->GetRecordField(aField, Record, isNull, raw);
    // The number is stored as eight bytes, lowest byte first, whatever the byte order of the
    // machine.
    return isNull ? -1 : static_cast<TzdBlobNumber>(zdLoadLE64(raw));
  }

  TTestDatabase* Database = nullptr;
  TTestCursor* Cursor = nullptr;
  void* Record = nullptr;
};

TEST_F(CursorTest, ANewRecordBufferHasEveryFieldNull) {
  TzdFieldsDescriptor* fields = Cursor->GetTableDescriptor()->GetFieldsDescriptor();
  for (int32_t field = 0; field < fields->GetFieldCount(); ++field)
    EXPECT_TRUE(fields->IsRecordFieldNull(field, Record));
  Set(0, TzdVariant::Integer(42));
  EXPECT_EQ(Get(0).AsInt64(), 42);
  // Clearing must undo the 42 written above, so the NULL on the next line comes from the clear and
  // not from the allocation.
  Cursor->RecordBufferClear(Record);
  EXPECT_TRUE(Get(0).IsNull());
  // A null buffer is accepted; the call has nothing to clear and must simply return.
  Cursor->RecordBufferClear(nullptr);
}

TEST_F(CursorTest, WritingContentIntoANullBlobFieldCreatesWritesAndCuts) {
  Set(3, TzdVariant::ByteArray({1, 2, 3, 4}));
  // The number is kept to show later that a second write goes to the same BLOB and that an empty
  // array removes exactly this one.
  const TzdBlobNumber blob = BlobOf(3);
  ASSERT_GT(blob, 0);
  EXPECT_EQ(Cursor->Created, 1);
  EXPECT_EQ(Cursor->Blobs[blob], (std::vector<uint8_t>{1, 2, 3, 4}));
  // Shorter content into the same BLOB: written, then cut to its length.
  Set(3, TzdVariant::ByteArray({9}));
  EXPECT_EQ(BlobOf(3), blob);
  EXPECT_EQ(Cursor->Created, 1);
  EXPECT_EQ(Cursor->Blobs[blob], (std::vector<uint8_t>{9}));
  // Two writes have given two cuts, so the cut to length also runs for the first write, where the
  // new BLOB held nothing beyond the content.
  EXPECT_EQ(Cursor->Truncated, 2);
  EXPECT_EQ(Get(3).GetBytes(), (std::vector<uint8_t>{9}));
  // An empty array deletes the BLOB and makes the field NULL.
  Set(3, TzdVariant::ByteArray({}));
  EXPECT_EQ(BlobOf(3), -1);
  // The BLOB itself must go as well as the number in the record, or it would stay in the store
  // with nothing naming it.
  EXPECT_EQ(Cursor->Blobs.count(blob), 0u);
  EXPECT_TRUE(Get(3).IsNull());
  Set(3, TzdVariant::Null());
  // The one deletion is that of the empty array above. Writing NULL over a field that is already
  // NULL must not ask for another.
  EXPECT_EQ(Cursor->Deleted, 1) << "nothing left to delete";
  EXPECT_THROW(Set(3, TzdVariant::Integer(5)), EzdVariantError) << "a number is no BLOB content";
  // A field that is not NULL but names BLOB 0 has no BLOB either.
  uint8_t zero[8] = {};
  Cursor->GetTableDescriptor()->GetFieldsDescriptor()->SetRecordField(3, Record, zero);
  Set(3, TzdVariant::ByteArray({7}));
  // A number above 0 and a creation count that goes from 1 to 2 show that new content did not go
  // to BLOB 0.
  EXPECT_GT(BlobOf(3), 0);
  EXPECT_EQ(Cursor->Created, 2);
}

TEST_F(CursorTest, AMemoOfLengthZeroReadsAsNullAndAnEmptyTextDeletesIt) {
  Set(1, TzdVariant::UString(u"caf\u00e9"));
  const TzdBlobNumber blob = BlobOf(1);
  // Stored in the field's code page (the engine's default, 1252).
  EXPECT_EQ(Cursor->Blobs[blob], (std::vector<uint8_t>{'c', 'a', 'f', 0xE9}));
  EXPECT_EQ(Get(1).AsText(), u"caf\u00e9");
  // The store is emptied behind the cursor's back, so the record still holds the BLOB's number.
  // The NULL read next therefore comes from the length of zero and not from the field's own NULL
  // flag.
  Cursor->Blobs[blob].clear();
  EXPECT_TRUE(Get(1).IsNull());
  Set(1, TzdVariant::UString(u""));
  // The empty text takes the number out of the record and the BLOB out of the store, although that
  // BLOB already had no content.
  EXPECT_EQ(BlobOf(1), -1);
  EXPECT_EQ(Cursor->Blobs.count(blob), 0u);
}

TEST_F(CursorTest, AWideMemoReadsWholeCharactersOnly) {
  Set(2, TzdVariant::UString(u"hello"));
  const TzdBlobNumber blob = BlobOf(2);
  // Five characters of two bytes each make 10 bytes; the text is stored without a terminator.
  ASSERT_EQ(Cursor->Blobs[blob].size(), 10u);
  EXPECT_EQ(Get(2).AsText(), u"hello");
  // An odd stored length: the last byte is no character and is not read.
  Cursor->Blobs[blob].push_back(0x41);
  // Of the 11 bytes now stored, 11 / 2 = 5 whole characters are read and the byte 0x41 is left
  // over.
  EXPECT_EQ(Get(2).AsText(), u"hello");
  // A BLOB engine that answers more than it gives: the text ends where the
  // bytes do.
  Cursor->Blobs[blob].pop_back();
  // The reported length now exceeds the 10 bytes there are. Sizing the text by the report alone
  // would add characters that were never read.
  Cursor->ExtraLength = 6;
  EXPECT_EQ(Get(2).AsText(), u"hello");
}

TEST_F(CursorTest, AFailingBlobOperationRaisesItsCode) {
  Set(3, TzdVariant::ByteArray({1}));
  // The record keeps its BLOB number while the store forgets the BLOB, so the read and the write
  // below both address something that no longer exists.
  Cursor->Blobs.clear();
  EXPECT_EQ(RaisedCode([&] { Get(3); }), 11896u);
  EXPECT_EQ(RaisedCode([&] { Set(3, TzdVariant::ByteArray({2})); }), 11896u);
}

TEST_F(CursorTest, FilterEnginesReadTheRecordThroughTheCursor) {
  TzdInterfaceRef<IzdFieldsSource> source(static_cast<IzdFieldsSource*>(Cursor));
  // The second interface is asked for from the first, as a filter engine would do that was handed
  // only the fields source.
  TzdInterfaceRef<IzdFieldsAccess> access = source.Query<IzdFieldsAccess>();
  ASSERT_TRUE(access);
  EXPECT_EQ(access->GetFieldCount(), 4);
  // The field was added as "Picture", so the lookup by name ignores letter case.
  EXPECT_EQ(access->GetFieldFromName(u"PICTURE"), 3);
  // A field number outside 0 to 3 gives a null descriptor here, while GetFieldForFilter reports it
  // by returning false.
  EXPECT_EQ(access->GetFieldDescriptor(9), nullptr);
  Set(0, TzdVariant::Integer(7));
  // The outputs start with values that differ from the expected ones (Boolean, NULL), so the
  // checks below pass only if the call has written them.
  TzdFieldType type = zdtBoolean;
  int32_t size = 0;
  bool isNull = true;
  const void* value = nullptr;
  uint32_t codePage = 0;
  ASSERT_TRUE(source->GetFieldForFilter(0, u"", Record, type, size, isNull, value, codePage));
  EXPECT_EQ(type, zdtInt32);
  EXPECT_FALSE(isNull);
  // The value comes back as a pointer to the raw field data, to be read according to the type
  // returned with it.
  EXPECT_EQ(*static_cast<const int32_t*>(value), 7);
  // Field 4 is the first number past the end, since the four fields run from 0 to 3.
  EXPECT_FALSE(source->GetFieldForFilter(4, u"", Record, type, size, isNull, value, codePage));
}

// A filter descriptor that tells when it goes.
class TTestFilter : public TzdBaseFilterDescriptor {
 public:
  ZD_CLASS_NAME(TTestFilter)
  explicit TTestFilter(bool* aGone) : tfGone(aGone) {}
  ~TTestFilter() override { *tfGone = true; }
  // The maker lambdas store here what they were handed.
  const void* Expression = nullptr;
  uint32_t CodePage = 0;
  void* Cookie = nullptr;

 private:
  // Points to a flag outside the descriptor, which must outlive it because the destructor writes
  // to it.
  bool* tfGone;
};

// Lives at namespace scope so that the maker lambdas can use it without capturing anything.
bool gFilterGone = false;

TEST_F(CursorTest, FiltersFromExpressionsAndCallbacksAreMadeAndHandedOn) {
  // The makers are set for the whole process and not for one cursor, so the installed ones are
  // taken first and put back in the last line.
  const TzdCursorFilterMakers installed = zdGetCursorFilterMakers();
  zdSetCursorFilterMakers(TzdCursorFilterMakers{});
  // Starts at 9 so that the 0 expected after the failed call proves that the output was reset.
  TzdFilterID id = 9;
  EXPECT_EQ(Cursor->FilterAddExpression("block", id), 15503u);
  EXPECT_EQ(id, 0u);
  EXPECT_NE(PendingText(15503).find(u"Unknown Filter engine: \"TzdSimpleExpressionFilterDescriptor\""),
            std::u16string::npos);

  TzdCursorFilterMakers makers;
  makers.Expression = [](const void* aExpression, uint32_t aCodePage) -> TzdBaseFilterDescriptor* {
    auto* filter = zdCreate<TTestFilter>(&gFilterGone);
    filter->Expression = aExpression;
    filter->CodePage = aCodePage;
    return filter;
  };
  makers.Callback = [](void* aCookie, const TzdFilterCallback&) -> TzdBaseFilterDescriptor* {
    auto* filter = zdCreate<TTestFilter>(&gFilterGone);
    filter->Cookie = aCookie;
    return filter;
  };
  zdSetCursorFilterMakers(makers);
  static const char kBlock[] = "block";
  // Reset just before the call, so that a true value afterwards can only come from the descriptor
  // made by this call.
  gFilterGone = false;
  EXPECT_EQ(Cursor->FilterAddExpression(kBlock, id), 0u);
  // The first filter that is really added gets 1, which leaves 0 free as the answer of a failed
  // call.
  EXPECT_EQ(id, 1u);
  EXPECT_TRUE(gFilterGone) << "the descriptor goes once the cursor has what it needs";
  ASSERT_EQ(Cursor->FiltersAdded.size(), 1u);
  int cookie = 0;
  // This goes through the callback maker, while the call above used the expression maker.
  EXPECT_EQ(Cursor->KeyFilterAddCallback(&cookie, [](void*, const void*) { return true; }, id), 0u);
  ASSERT_EQ(Cursor->KeyFiltersAdded.size(), 1u);
  EXPECT_EQ(Cursor->FiltersAdded.size(), 1u) << "key filters go to their own list";
  zdSetCursorFilterMakers(installed);
}

TEST_F(CursorTest, NestedTransactionsAreTheImplementationsToOffer) {
  // The base class refuses by raising an error. Its text names the actual class, TTestCursor, so a
  // log shows which implementation lacks the operation.
  const TRaised raised = Raised([&] { Cursor->RequestNestedTransactions(); });
  EXPECT_EQ(raised.Code, 12289u);
  EXPECT_TRUE(raised.Says(u"RequestNestedTransactions is not supported by TTestCursor"));
}

TEST_F(CursorTest, ADatabaseOpenedForItsCursorsGoesWithTheLast) {
  TTestDatabase* database = OpenDatabase();
  database->SetCursorAutoFree(true);
  TTestCursor* first = OpenCursor(database);
  TTestCursor* second = OpenCursor(database);
  // The flag is set when the database is destroyed, so the test can tell that it went without
  // touching the freed object.
  std::atomic<bool> gone{false};
  database->SetDestroyFlag(&gone);
  first->Free();
  EXPECT_FALSE(gone.load());
  // The first cursor left through Free and the last leaves through Close; the database must go in
  // either case when no cursor remains.
  EXPECT_EQ(second->Close(), 0u);
  EXPECT_TRUE(gone.load());
  // Only the fixture's own database is left in the session's list.
  EXPECT_EQ(Session->GetDatabases(), (std::vector<TzdAbstractDatabase*>{Database}));

  // Freed with its database: the database is not freed twice.
  TTestDatabase* other = OpenDatabase();
  other->SetCursorAutoFree(true);
  OpenCursor(other);
  // Freeing the database takes its last cursor along, and that cursor's leaving would normally
  // free the database.
  other->Free();
  EXPECT_EQ(Session->GetDatabases(), (std::vector<TzdAbstractDatabase*>{Database}));
}

TEST_F(CursorTest, TheRequestCloseHandlerIsKeptUnderItsLock) {
  EXPECT_FALSE(Cursor->sbcGetOnRequestClose());
  int calls = 0;
  TzdPersistent* sender = nullptr;
  Cursor->sbcSetOnRequestClose(zdCreateRequestCloseHandler([&](TzdPersistent* aSender) {
    ++calls;
    sender = aSender;
  }));
  TzdInterfaceRef<IzdRequestCloseHandler> handler = Cursor->sbcGetOnRequestClose();
  ASSERT_TRUE(handler);
  handler->RequestClose(Cursor);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(sender, Cursor);
  // Disconnecting cuts the handler off from its function but leaves the object valid, so the next
  // request is accepted and the count stays at 1.
  handler.Query<IzdRequestCloseHandlerEvent>()->Disconnect();
  handler->RequestClose(Cursor);
  EXPECT_EQ(calls, 1);
  // A handler made from an empty function must accept a request and do nothing, rather than call
  // the empty function.
  auto silent = zdCreateRequestCloseHandler({});
  EXPECT_TRUE(silent.Query<IzdRequestCloseHandlerEvent>());
  silent->RequestClose(Cursor);
  // A handler taken out stays usable after its cursor went.
  Cursor->Free();
  // Gives TearDown a cursor through which the record buffer can be returned.
  Cursor = OpenCursor(Database);
  handler->RequestClose(nullptr);
  EXPECT_EQ(calls, 1);
}

}  // namespace
