// Full-text bitmaps under the server's transactions: the changes of a
// transaction wait in memory, each changed bitmap is written once at the
// outermost commit, a reader inside the transaction sees them, nested
// rollbacks take theirs back and a failed write leaves nothing behind.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionaryFulltext.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/server/tables/zdsrRootTable.h"
#include "engine/storage/fulltext/zdseFulltextEngineTable.h"
#include "engine/storage/fulltext/zdseFulltextPendingBitmaps.h"
#include "tests/engine/server/zdsrTableCursorTestSupport.h"
#include "tests/engine/storage/fulltext/zdseFulltextBitmapSpy.h"

namespace {

using namespace zdtest;
using zdfttest::TSpyBitmapHandler;
using Bits = std::vector<uint32_t>;

class FulltextTransactionTest : public ClientCursorFixture {
 protected:
  void SetUp() override {
    ClientCursorFixture::SetUp();
    // Before the table opens: its handler is the spy.
    Spy = std::make_unique<zdfttest::TSpyBitmapScope>();
    // Loc (the location: the unique index ByLoc) and Nom, whose words go
    // into a bit-array token index with a reverse index.
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"Loc", u"", zdtWord32, 0, 0, false);
    fields.AddField(u"Nom", u"", zdtWideString, 40, 0, false);
    TzdIndexDescriptor* byLoc = dictionary.EnsureIndicesDescriptor()->AddIndex(u"ByLoc", 0, idNone, u"");
    dynamic_cast<TzdCompKeyDescriptor*>(byLoc->GetKeyDescriptor())->Add(0);
    auto* fulltext = static_cast<TzdFulltextDescriptor*>(
        dictionary.GetCustomDescsDescriptor()->AddCustom(kzdFulltextName, &TzdFulltextDescriptor::ClassInfo()));
    TzdFulltextIndexDescriptor* index =
        fulltext->AddFulltextIndex(u"FT", nullptr, dictionary.GetIndicesDescriptor()->GetIndexFromName(u"ByLoc"));
    index->AddFieldTokenExtractor(1);
    index->AddTokenFilter(u"Space");
    auto* bits = static_cast<TzdBitArrayTokenIndexDescriptor*>(index->AddTokenIndex(u"Bits"));
    bits->AddIndex(0);
    bits->AddReverseIndex(0);
    ASSERT_EQ(Database->TableBuild(false, u"Doc", u"", &dictionary, tsPersistent, false), 0u);
    Cursor = Open(u"Doc");
    ASSERT_NE(Cursor, nullptr);
    auto* engine = dynamic_cast<TzdFulltextTableEngine*>(Cursor->GetTable()->GetFulltextEngine());
    ASSERT_NE(engine, nullptr);
    ASSERT_TRUE(engine->GetDeferBitmapWrites()) << "the root table defers the bitmap writes";
    Index = dynamic_cast<TzdBitArrayTokenIndexTableEngine*>(engine->GetFulltextIndex(0)->GetTokenIndex(0));
    ASSERT_NE(Index, nullptr);
    zdfttest::TSpyBitmapScope::Reset();
  }
  void TearDown() override {
    Spy.reset();
    ClientCursorFixture::TearDown();
  }
  uint32_t Insert(uint32_t aLoc, std::u16string aNom) {
    TzdFieldsDescriptor* fields = Cursor->GetTableDescriptor()->GetFieldsDescriptor();
    std::vector<uint8_t> record(fields->GetRecordLength() + 4);
    Cursor->RecordBufferClear(record.data());
    fields->SetRecordField(0, record.data(), &aLoc);
    fields->fsdSetFieldByNameAsVariant(record.data(), u"Nom", TzdVariant::UString(aNom));
    return Cursor->RecordInsert(zdltNoLock, record.data());
  }
  TzdServerTransaction* Trans() { return Cursor->GetTransContext()->GetTransaction(); }
  // The locations of a word as the running transaction sees them (outside
  // one: as committed).
  Bits Read(std::u16string_view aWord) { return Index->ReadBitmap(Trans(), 0, aWord, -1); }
  Bits Committed(std::u16string_view aWord) { return Index->ReadBitmap(nullptr, 0, aWord, -1); }
  bool Pending() { return Trans() != nullptr && Index->GetPendingBitmaps()->HasPending(Trans()); }
  uint32_t RecordCount() {
    uint32_t count = 0;
    Cursor->GetTable()->GetRecordEngine()->GetRecordCount(nullptr, count);
    return count;
  }

  std::unique_ptr<zdfttest::TSpyBitmapScope> Spy;
  TzdServerTableCursor* Cursor = nullptr;
  TzdBitArrayTokenIndexTableEngine* Index = nullptr;
};

TEST_F(FulltextTransactionTest, AReaderInTheTransactionSeesItsOwnChanges) {
  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  ASSERT_EQ(Insert(1, u"red green"), 0u);
  ASSERT_EQ(Insert(2, u"green blue"), 0u);
  EXPECT_TRUE(Pending());
  EXPECT_EQ(TSpyBitmapHandler::Calls, 0) << "nothing written before it is needed";
  EXPECT_EQ(Read(u"green"), (Bits{1, 2}));
  EXPECT_EQ(Read(u"red"), (Bits{1}));
  EXPECT_FALSE(Pending());
  EXPECT_EQ(Committed(u"green"), Bits{}) << "others see nothing before the commit";
  // Changes after the read join what it wrote.
  ASSERT_EQ(Insert(3, u"red"), 0u);
  EXPECT_EQ(Read(u"red"), (Bits{1, 3}));
  ASSERT_EQ(Database->TransactionCommit(), 0u);
  EXPECT_EQ(Committed(u"green"), (Bits{1, 2}));
  EXPECT_EQ(Committed(u"red"), (Bits{1, 3}));
  EXPECT_EQ(Committed(u"blue"), (Bits{2}));
}

TEST_F(FulltextTransactionTest, RollbacksTakeTheirLevelsChangesBack) {
  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  ASSERT_EQ(Insert(1, u"red"), 0u);
  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  ASSERT_EQ(Insert(2, u"red blue"), 0u);
  ASSERT_EQ(Database->TransactionRollback(), 0u);
  ASSERT_EQ(Insert(3, u"blue"), 0u);
  // A nested level that commits hands its changes down.
  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  ASSERT_EQ(Insert(4, u"green"), 0u);
  ASSERT_EQ(Database->TransactionCommit(), 0u);
  ASSERT_EQ(Database->TransactionCommit(), 0u);
  EXPECT_EQ(Committed(u"red"), (Bits{1}));
  EXPECT_EQ(Committed(u"blue"), (Bits{3}));
  EXPECT_EQ(Committed(u"green"), (Bits{4}));

  // The whole transaction rolled back leaves nothing pending or written.
  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  ASSERT_EQ(Insert(5, u"red violet"), 0u);
  ASSERT_EQ(Database->TransactionRollback(), 0u);
  EXPECT_EQ(Committed(u"red"), (Bits{1}));
  EXPECT_EQ(Committed(u"violet"), Bits{});
  ASSERT_EQ(Insert(5, u"violet"), 0u) << "the location is free again";
  EXPECT_EQ(Committed(u"violet"), (Bits{5}));
}

TEST_F(FulltextTransactionTest, ACommitWritesEachChangedBitmapOnce) {
  const std::u16string words[] = {u"alpha", u"beta", u"gamma", u"delta", u"epsilon"};
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    zdfttest::TSpyBitmapScope::Reset();
    ASSERT_EQ(Database->TransactionStart(false, false), 0u);
    for (uint32_t i = 0; i < 40; ++i) {
      const uint32_t loc = round * 100 + i;
      ASSERT_EQ(Insert(loc, words[i % 5] + u" " + words[(i + 2) % 5]), 0u);
    }
    EXPECT_EQ(TSpyBitmapHandler::Calls, 0);
    ASSERT_EQ(Database->TransactionCommit(), 0u);
    // Made in the first round, changed in the second: once each.
    EXPECT_EQ(TSpyBitmapHandler::Writes.size(), std::size(words));
    for (const auto& [blob, writes] : TSpyBitmapHandler::Writes) EXPECT_EQ(writes, 1) << "bitmap " << blob;
    EXPECT_EQ(Committed(u"alpha").size(), 16u * (round + 1));
  }
  // One record outside a transaction: its own transaction writes its two
  // bitmaps at its commit.
  zdfttest::TSpyBitmapScope::Reset();
  ASSERT_EQ(Insert(500, u"alpha beta"), 0u);
  EXPECT_EQ(TSpyBitmapHandler::Calls, 2);
  EXPECT_EQ(Committed(u"beta").back(), 500u);
}

TEST_F(FulltextTransactionTest, AFailedBitmapWriteAtTheCommitLeavesTheTableAsItWas) {
  ASSERT_EQ(Insert(1, u"red green"), 0u);
  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  ASSERT_EQ(Insert(2, u"red blue"), 0u);
  ASSERT_EQ(Insert(3, u"green blue yellow"), 0u);
  // The second bitmap fails, after the first was written.
  TSpyBitmapHandler::FailAt = TSpyBitmapHandler::Calls + 2;
  EXPECT_EQ(Database->TransactionCommit(), 9729u);
  EXPECT_NE(Database->TransactionCommit(), 0u) << "only a rollback may follow";
  ASSERT_EQ(Database->TransactionRollback(), 0u);
  EXPECT_EQ(Trans(), nullptr);
  EXPECT_EQ(RecordCount(), 1u);
  EXPECT_EQ(Committed(u"red"), (Bits{1}));
  EXPECT_EQ(Committed(u"green"), (Bits{1}));
  EXPECT_EQ(Committed(u"blue"), Bits{});
  EXPECT_EQ(Committed(u"yellow"), Bits{});

  // A record's own transaction: the insert fails whole.
  TSpyBitmapHandler::FailAt = TSpyBitmapHandler::Calls + 1;
  EXPECT_NE(Insert(4, u"red"), 0u);
  EXPECT_EQ(Trans(), nullptr);
  EXPECT_EQ(RecordCount(), 1u);
  EXPECT_EQ(Committed(u"red"), (Bits{1}));

  // The table goes on as before.
  TSpyBitmapHandler::FailAt = 0;
  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  ASSERT_EQ(Insert(2, u"red blue"), 0u);
  ASSERT_EQ(Insert(4, u"red"), 0u);
  ASSERT_EQ(Database->TransactionCommit(), 0u);
  EXPECT_EQ(RecordCount(), 3u);
  EXPECT_EQ(Committed(u"red"), (Bits{1, 2, 4}));
  EXPECT_EQ(Committed(u"blue"), (Bits{2}));
}

}  // namespace
