// Dropping the first of three indexes through a table cursor: the later
// indexes take new numbers, in memory and in every node of their trees, as
// the table read back from its files shows.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"
#include "tests/engine/server/zdsrTableCursorTestSupport.h"
#include "tests/engine/storage/zdseIndexEngineStaticKeyBstarTreeTestSupport.h"

namespace {

using namespace zdtest;

// Enough records for trees of more than one level.
constexpr int32_t kRecords = 1000;

class DropIndexTest : public ClientCursorFixture {
 protected:
  void SetUp() override {
    ClientCursorFixture::SetUp();
    TzdDataDictionary dictionary;
    TzdFieldsDescriptor& fields = *dictionary.GetFieldsDescriptor();
    fields.AddField(u"A", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"B", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"C", u"", zdtInt32, 0, 0, false);
    TzdMainIndicesDescriptor* indices = dictionary.EnsureIndicesDescriptor();
    for (int32_t field = 0; field < 3; ++field) {
      TzdIndexDescriptor* index = indices->AddIndex(std::u16string(u"By") + char16_t(u'A' + field), 0, idAll, u"");
      dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(field);
    }
    ASSERT_EQ(Database->TableBuild(false, u"T", u"", &dictionary, tsPersistent, false), 0u);
    TzdServerTableCursor* cursor = Open(u"T");
    std::vector<uint8_t> record(cursor->GetTableDescriptor()->GetFieldsDescriptor()->GetRecordLength() + 4);
    ASSERT_EQ(Database->TransactionStart(false, false), 0u);
    for (int32_t i = 0; i < kRecords; ++i) {
      cursor->RecordBufferClear(record.data());
      // Three orders: A ascending, B and C scattered differently.
      const int32_t values[3] = {i, (i * 7919) % kRecords, kRecords - i};
      for (int32_t f = 0; f < 3; ++f) {
        cursor->GetTableDescriptor()->GetFieldsDescriptor()->SetRecordField(f, record.data(), &values[f]);
      }
      ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u) << i;
    }
    ASSERT_EQ(Database->TransactionCommit(), 0u);
  }
  void Reopen() {
    for (auto it = Cursors.rbegin(); it != Cursors.rend(); ++it) (*it)->Free();
    Cursors.clear();
    for (TzdServerDatabase* database : Databases) zdFree(database);
    Databases.clear();
    Restart([] {});
    Database = OpenDatabase(Session);
  }
  // Every index of the table checked from its header down (the number in
  // each node among the checks); answers how many there are.
  int32_t ExpectSoundTrees(TzdServerTableCursor* aCursor, const std::string& aWhen) {
    TzdBaseIndicesEngine* indices = aCursor->GetRootTable()->GetIndicesEngine();
    EXPECT_NE(indices, nullptr) << aWhen;
    if (indices == nullptr) return 0;
    for (int32_t i = 0; i < indices->GetIndexCount(); ++i) {
      auto* tree = dynamic_cast<TzdStaticKeyBstarTreeIndexEngine*>(indices->biseGetIndex(i));
      EXPECT_NE(tree, nullptr) << aWhen << ", index " << i;
      if (tree == nullptr) continue;
      EXPECT_EQ(tree->GetIndexNumber(), i) << aWhen;
      const TBtShape shape = CheckBstarTree(*tree, nullptr);
      EXPECT_EQ(shape.Error, "") << aWhen << ", index " << i;
      EXPECT_EQ(shape.Entries.size(), static_cast<size_t>(kRecords)) << aWhen << ", index " << i;
      EXPECT_GT(shape.Depth, 0) << aWhen << ", index " << i;
    }
    return indices->GetIndexCount();
  }
  // The first values of field aField read in the order of index aIndex.
  std::vector<int32_t> FirstInOrder(TzdServerTableCursor* aCursor, const char16_t* aIndex, int32_t aField) {
    std::vector<int32_t> values;
    EXPECT_EQ(aCursor->SwitchToIndex(aIndex, 0, false), 0u);
    aCursor->SetToBegin();
    std::vector<uint8_t> record(aCursor->GetTableDescriptor()->GetFieldsDescriptor()->GetRecordLength() + 4);
    while (values.size() < 3 && aCursor->RecordGetNext(zdltNoLock, record.data()) == 0) {
      values.push_back(static_cast<int32_t>(
          aCursor->GetTableDescriptor()->GetFieldsDescriptor()->fsdGetFieldByIndexAsVariant(record.data(), aField)
              .AsInt64()));
    }
    return values;
  }
};

TEST_F(DropIndexTest, TheIndexesAfterADroppedOneAreRenumberedOnDisk) {
  TzdServerTableCursor* cursor = Open(u"T");
  const int32_t before = ExpectSoundTrees(cursor, "before");
  ASSERT_GE(before, 3);
  ASSERT_EQ(cursor->stcDropIndex(u"ByA", 0), 0u);
  EXPECT_EQ(ExpectSoundTrees(cursor, "after the drop"), before - 1);
  Reopen();
  cursor = Open(u"T");
  EXPECT_EQ(ExpectSoundTrees(cursor, "read back"), before - 1);
  EXPECT_EQ(cursor->SwitchToIndex(u"ByA", 0, false), 9997u);
  EXPECT_EQ(FirstInOrder(cursor, u"ByB", 1), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_EQ(FirstInOrder(cursor, u"ByC", 2), (std::vector<int32_t>{1, 2, 3}));
}

}  // namespace
