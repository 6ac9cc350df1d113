/*
 * Checks two BLOB handlers that hold nothing back: one that refuses BLOB operations with code
 * 12289, and one that passes them to a storage engine or, for links, to a link handler. The
 * fixture builds a table with two BLOB fields and one record buffer, which tests fill with BLOB
 * numbers before they call AfterDelete. Failures come in two forms, as returned codes and as
 * exceptions whose code RaisedCode picks up, and the tests pin down which form each case takes.
 * The last tests follow a failing delete into the state of its transaction.
 */
#include "engine/server/tables/zdsrBlobHandlerBase.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/server/tables/zdsrBlobHandlerPassthrough.h"
#include "engine/storage/blob/zdseBlobEngineSimple.h"
#include "tests/engine/storage/zdsrBlobTestSupport.h"

namespace {

using zdtest::RaisedCode;
using zdtest::TTransPtr;

// The thread's pending message for aCode.
std::u16string Pending(uint32_t aCode) { return EzdBaseException(static_cast<int64_t>(aCode)).Message(); }

TEST(NullBlobHandlerTest, EveryBlobOperationAnswers12289) {
  TzdNullBlobHandler handler(nullptr);
  TzdBlobNumber blob = 5;
  bool flag = true;
  uint32_t length = 0;
  TzdAnsiStringStream stream;
  // Braced initializers run left to right, so every call is finished before the first check, and
  // the message looked up afterwards is the one pending at the end.
  const uint32_t codes[] = {
      handler.BlobCreate(nullptr, 0, blob),
      handler.BlobCreateFile(nullptr, 0, u"x", blob),
      handler.BlobCreateLink(nullptr, 0, u"T", 1, blob),
      handler.BlobDelete(nullptr, 0, 1),
      handler.BlobFree(nullptr, 0, 1, flag),
      handler.BlobTruncate(nullptr, 0, 1, 0),
      handler.BlobWrite(nullptr, 0, 1, 0, 1, "x"),
      handler.BlobGetLength(nullptr, 0, false, 1, length),
      handler.BlobRead(nullptr, 0, false, 1, 0, 1, stream),
      handler.BlobModified(nullptr, 0, 1, flag),
  };
  for (uint32_t code : codes) EXPECT_EQ(code, 12289u);
  EXPECT_NE(Pending(12289).find(u"Operation not supported by TzdNullBlobHandler"), std::u16string::npos);
  // Both outputs start with other values to show that a false answer clears them.
  std::u16string table = u"left";
  TzdBlobNumber source = 9;
  EXPECT_FALSE(handler.BlobIsLink(nullptr, 0, 1, table, source));
  EXPECT_EQ(table, u"");
  EXPECT_EQ(source, 0);
  char record[8] = {};
  // The record hooks answer 0 even though the operations refuse, so storing a record does not fail
  // on this handler.
  EXPECT_EQ(handler.AfterDelete(nullptr, record), 0u);
  EXPECT_EQ(handler.BeforeInsert(nullptr, record), 0u);
  EXPECT_EQ(handler.BeforeModify(nullptr, record), 0u);
  EXPECT_EQ(handler.AfterModify(nullptr, record, record), 0u);
  EXPECT_FALSE(handler.NeedNested());
}

// Answers links with the table name and number it was asked for.
class TEchoLinks : public TzdBaseBlobLinkHandler {
 public:
  int32_t BlobLinkRead(const std::u16string& aTableName, TzdBlobNumber aBlobNr, uint32_t, uint32_t,
                       TzdStream& aStream) override {
    // Joining name and number shows that both arrived: table Other and BLOB 77 give "Other#77".
    // Offset and length are ignored.
    const std::string text = zdUtf16ToUtf8(aTableName) + "#" + std::to_string(aBlobNr);
    aStream.WriteBuffer(text.data(), static_cast<int32_t>(text.size()));
    return 0;
  }
  int32_t BlobLinkGetLength(const std::u16string&, TzdBlobNumber aBlobNr, uint32_t& aLength) override {
    // The length is set even when Code reports a failure, and it is the BLOB number, not the size
    // of the text above.
    aLength = static_cast<uint32_t>(aBlobNr);
    return Code;
  }
  // Only BlobLinkGetLength returns this; BlobLinkRead keeps answering 0, so a test can make one
  // fail without the other.
  int32_t Code = 0;
};

class PassthroughBlobHandlerTest : public zdtest::BlobFixture {
 protected:
  // The engine's unit is started before NewTable asks for that engine by name. The handler comes
  // after NewTable because it takes the engine and the finished field list as plain pointers.
  void SetUp() override {
    BlobFixture::SetUp();
    zdStartupUnit(zdseBlobEngineSimpleUnit);
    table.AddField(u"Id", zdtInt32);
    table.AddField(u"Picture", zdtBlob);
    table.AddField(u"Notes", zdtBlobMemo);
    NewTable(u"zd1xSimple");
    handler = std::make_unique<TzdPassthroughBlobHandler>(nullptr, engine.get(), &links, &table.Fields());
    record.assign(table.Fields().GetRecordLength(), 0);
    table.Fields().InitRecord(record.data());
  }
  // The handler holds a plain pointer to the engine, so it goes before the fixture's parts do; the
  // unit is shut down last.
  void TearDown() override {
    handler.reset();
    BlobFixture::TearDown();
    zdShutdownUnit(zdseBlobEngineSimpleUnit);
  }
  // Stores the number as eight little-endian bytes. Storing 0 gives a field that is not NULL but
  // holds 0, a different case from a field left as InitRecord made it.
  void SetBlobField(int32_t aField, TzdBlobNumber aBlob) {
    uint8_t value[8];
    zdStoreLE64(value, static_cast<uint64_t>(aBlob));
    table.Fields().SetRecordField(aField, record.data(), value);
  }

  TEchoLinks links;
  std::unique_ptr<TzdPassthroughBlobHandler> handler;
  std::vector<uint8_t> record;
};

TEST_F(PassthroughBlobHandlerTest, OperationsGoStraightToTheEngine) {
  EXPECT_EQ(handler->GetBlobFields(), (std::vector<int32_t>{1, 2}));
  TTransPtr t = Begin();
  TzdBlobNumber blob = 0;
  ASSERT_EQ(handler->BlobCreate(t.get(), 1, blob), 0u);
  EXPECT_EQ(handler->BlobWrite(t.get(), 1, blob, 0, 5, "hello"), 0u);
  EXPECT_EQ(handler->BlobTruncate(t.get(), 1, blob, 4), 0u);
  uint32_t length = 0;
  EXPECT_EQ(handler->BlobGetLength(t.get(), 1, false, blob, length), 0u);
  EXPECT_EQ(length, 4u);
  TzdAnsiStringStream stream;
  // Offset 1 of "hell" with 10 bytes asked for: the read stops at the end of the BLOB and gives
  // "ell".
  EXPECT_EQ(handler->BlobRead(t.get(), 1, false, blob, 1, 10, stream), 0u);
  EXPECT_EQ(stream.GetDataString(), "ell");
  // Engine refusals reach the caller as exceptions.
  EXPECT_EQ(RaisedCode([&] { handler->BlobWrite(t.get(), 1, blob, 9, 1, "x"); }), 9998u);

  // Nothing is pending in the handler: aReadOld reads what the engine
  // stores. BlobModified is not supported.
  length = 0;
  EXPECT_EQ(handler->BlobGetLength(t.get(), 1, true, blob, length), 0u);
  EXPECT_EQ(length, 4u);
  TzdAnsiStringStream stored;
  EXPECT_EQ(handler->BlobRead(t.get(), 1, true, blob, 0, 10, stored), 0u);
  EXPECT_EQ(stored.GetDataString(), "hell");
  bool changed = true;
  EXPECT_EQ(handler->BlobModified(t.get(), 1, blob, changed), 12289u);
  EXPECT_NE(Pending(12289).find(u"BlobModified not supported by TzdPassthroughBlobHandler"), std::u16string::npos);

  // Free deletes only empty BLOBs.
  bool deleted = true;
  EXPECT_EQ(handler->BlobFree(t.get(), 1, blob, deleted), 0u);
  EXPECT_FALSE(deleted);
  TzdBlobNumber empty = 0;
  handler->BlobCreate(t.get(), 1, empty);
  EXPECT_EQ(handler->BlobFree(t.get(), 1, empty, deleted), 0u);
  EXPECT_TRUE(deleted);

  // Links resolve through the link handler.
  TzdBlobNumber link = 0;
  EXPECT_EQ(handler->BlobCreateLink(t.get(), 2, u"Other", 77, link), 0u);
  std::u16string source;
  TzdBlobNumber sourceBlob = 0;
  EXPECT_TRUE(handler->BlobIsLink(t.get(), 2, link, source, sourceBlob));
  EXPECT_EQ(source, u"Other");
  EXPECT_EQ(handler->BlobGetLength(t.get(), 2, false, link, length), 0u);
  EXPECT_EQ(length, 77u);
  // A code from the link handler is returned unchanged, whereas the engine's refusal above was
  // raised.
  links.Code = 10024;
  EXPECT_EQ(handler->BlobGetLength(t.get(), 2, false, link, length), 10024u);
  TzdAnsiStringStream linked;
  EXPECT_EQ(handler->BlobRead(t.get(), 2, false, link, 0, 10, linked), 0u);
  EXPECT_EQ(linked.GetDataString(), "Other#77");
  EXPECT_FALSE(handler->NeedNested());
  t->Commit();
}

TEST_F(PassthroughBlobHandlerTest, AfterDeleteDeletesTheRecordsBlobs) {
  TzdBlobNumber picture = Add();
  Write(picture, 0, "picture");
  // Notes is NULL; a 0 BLOB number deletes nothing either.
  SetBlobField(1, picture);
  TTransPtr t = Begin();
  EXPECT_EQ(handler->AfterDelete(t.get(), record.data()), 0u);
  t->Commit();
  EXPECT_EQ(RaisedCode([&] { Read(picture); }), 11896u);

  SetBlobField(1, 0);
  SetBlobField(2, 0);
  t = Begin();
  EXPECT_EQ(handler->AfterDelete(t.get(), record.data()), 0u);
  EXPECT_EQ(t->CheckState(), 0);
  t->Commit();
}

TEST_F(PassthroughBlobHandlerTest, AFailingDeleteMarksTheTransactionCorrupted) {
  const TzdBlobNumber notes = Add();
  SetBlobField(1, 100000);  // beyond the file
  SetBlobField(2, notes);
  TTransPtr t = Begin();
  // Fields are handled in order, so field 1 fails before Notes in field 2 is reached. The code is
  // returned, and the transaction carries the mark.
  EXPECT_EQ(handler->AfterDelete(t.get(), record.data()), 15409u);
  EXPECT_EQ(t->CheckState(), 15443);
  t->Rollback();
  // An empty result means the BLOB still exists; reading a deleted one raises 11896.
  EXPECT_EQ(Read(notes), "") << "the loop stopped at the failure";
}

TEST_F(PassthroughBlobHandlerTest, AForeignNumberInARecordLeavesTheOtherBlobAlone) {
  // The record names the second block of another BLOB's chain.
  const TzdBlobNumber other = Add();
  // One block size plus 100 bytes cannot fit in one block, which gives the chain its second block.
  const std::string content = zdtest::BlobContent(file->fiBlockSizeBytes + 100, 3);
  Write(other, 0, content);
  const std::vector<TzdBlockNumber> blocks =
      dynamic_cast<TzdSimpleBlobEngine&>(*engine).CheckBlob(nullptr, other);
  ASSERT_EQ(blocks.size(), 2u);
  SetBlobField(1, blocks[1]);
  TTransPtr t = Begin();
  EXPECT_EQ(handler->AfterDelete(t.get(), record.data()), 10030u);
  EXPECT_EQ(t->CheckState(), 15443);
  // Read inside the open transaction, because a rollback would bring back a freed block and hide
  // the damage.
  EXPECT_EQ(Read(other, 0, 0xFFFFFFFFu, t.get()), content) << "nothing of it was given back";
  t->Rollback();
}

}  // namespace
