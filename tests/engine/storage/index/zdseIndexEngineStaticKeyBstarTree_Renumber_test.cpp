// Removing an index before others: the later indexes take new numbers, and
// their nodes on disk carry them (every node passes the tree checker, and a
// path on an untouched leaf is kept by the quick check, not placed again).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"
#include "tests/engine/dictionary/zdsdDictionaryTestSupport.h"
#include "tests/engine/storage/zdseIndexEngineStaticKeyBstarTreeTestSupport.h"

namespace zdtest {
namespace {

// Ten leaf slots per 4 KB node: 60 keys make a tree of several levels.
constexpr int32_t kTenSlots = 380;
constexpr int32_t kKeys = 60;

class BstarTreeRenumberTest : public BstarTreeFixture {
 protected:
  // Three indexes on (A, B), filled with 1 .. kKeys (ref = value).
  void MakeThree() {
    table.AddField(u"A", zdtInt32);
    table.AddField(u"B", zdtByteArray, kTenSlots - 5);
    for (const char16_t* name : {u"First", u"Second", u"Third"}) {
      TzdIndexDescriptor* index = table.Indices().AddIndex(name, 0, idAll, u"");
      auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
      key->Add(0);
      key->Add(1);
    }
    table.Files().GetFileDescriptor(0)->SetBlockSize(zdbs4k);
    BuildEngines(zdbs4k, false);
    TTransPtr t = Begin();
    for (int32_t i = 0; i < engine->GetIndexCount(); ++i) {
      tree = Tree(i);
      for (int32_t v = 1; v <= kKeys; ++v) ASSERT_TRUE(Insert(t.get(), (v * 37) % kKeys + 1, (v * 37) % kKeys + 1));
    }
    t->Commit();
  }
  TzdStaticKeyBstarTreeIndexEngine* Tree(int32_t aIndex) {
    return dynamic_cast<TzdStaticKeyBstarTreeIndexEngine*>(engine->biseGetIndex(aIndex));
  }
  void Reopen() {
    engine.reset();
    ASSERT_EQ(BstarTreeFixture::Reopen(file), 0);
    TzdBlockAccess* main = Access(file);
    tableFiles = {Access(file, table.Indices().GetID(), main)};
    engine.reset(TzdBaseIndicesEngine::CreateEngine(&table.Indices(), tableFiles, nullptr, nullptr, false));
  }
  // Every index passes the checker (its nodes' numbers among the checks)
  // and holds every key.
  void ExpectSound(const std::string& aWhen) {
    for (int32_t i = 0; i < engine->GetIndexCount(); ++i) {
      tree = Tree(i);
      ASSERT_NE(tree, nullptr);
      EXPECT_EQ(tree->GetIndexNumber(), i);
      const TBtShape shape = CheckBstarTree(*tree, nullptr);
      EXPECT_EQ(shape.Error, "") << aWhen << ", index " << i;
      EXPECT_EQ(shape.Entries.size(), static_cast<size_t>(kKeys)) << aWhen << ", index " << i;
      EXPECT_GT(shape.Depth, 0) << aWhen << ", index " << i;
    }
  }
  // A path on key 20 whose key is then swapped for 50's: the quick check
  // keeps it where it stands (its leaf is untouched), the full check would
  // place it again by the swapped key.
  bool KeptByTheQuickCheck() {
    TzdIndexPathPtr path(tree->CreateIndexPath());
    EXPECT_TRUE(tree->FindKey(nullptr, Key(20).data(), 0, 0, 0, path.get(), skaEqualFirst, nullptr));
    auto& p = PathOf(path);
    const uint32_t page = p.bpipPage, item = p.bpipItem;
    p.Place(page, item, ippOnKey, Key(50).data(), 50, false, p.bpipIdentCounter, p.bpipLSN);
    tree->ValidateIndexPath(nullptr, path.get());
    return p.bpipPage == page && p.bpipItem == item;
  }
};

TEST_F(BstarTreeRenumberTest, TheIndexesAfterARemovedOneCarryTheirNewNumbersOnDisk) {
  MakeThree();
  ExpectSound("before");
  for (int32_t i = 0; i < 3; ++i) {
    tree = Tree(i);
    EXPECT_TRUE(KeptByTheQuickCheck()) << "before, index " << i;
  }
  TTransPtr t = Begin();
  table.Indices().RemoveIndex(0);
  engine->RemoveIndex(t.get(), 0);
  t->Commit();
  ExpectSound("after the removal");
  for (int32_t i = 0; i < 2; ++i) {
    tree = Tree(i);
    EXPECT_TRUE(KeptByTheQuickCheck()) << "after the removal, index " << i;
  }
  Reopen();
  ExpectSound("read back");
  for (int32_t i = 0; i < 2; ++i) {
    tree = Tree(i);
    EXPECT_TRUE(KeptByTheQuickCheck()) << "read back, index " << i;
  }
}

// A removal rolled back leaves every node with its old number, and the
// engines (put back by RestoreIndex) agree.
TEST_F(BstarTreeRenumberTest, ARolledBackRemovalKeepsTheOldNumbers) {
  MakeThree();
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < 3; ++i) names.push_back(table.Indices().GetIndexDescriptor(i)->GetName());
  TTransPtr t = Begin();
  TzdMemoryStream body;
  TzdIndexDescriptor* first = table.Indices().GetIndexDescriptor(0);
  {
    TzdWriter writer(body);
    first->SaveToWriter(writer, kzdEngineVersion);
    writer.FlushBuffer();
  }
  const auto* keyClass = &dynamic_cast<const TzdDictionaryItemClassInfo&>(first->GetKeyDescriptor()->GetClassInfo());
  const auto* indexClass = &dynamic_cast<const TzdIndexDescriptorClassInfo&>(first->GetClassInfo());
  table.Indices().RemoveIndex(0);
  engine->RemoveIndex(t.get(), 0);
  t->Rollback();
  TzdIndexDescriptor* back = table.Indices().InsertIndexAt(0, names[0], 0, idAll, u"", keyClass, indexClass);
  body.SetPosition(0);
  TzdReader reader(body);
  back->LoadFromReader(reader);
  engine->RestoreIndex(0);
  ExpectSound("rolled back");
  Reopen();
  ExpectSound("read back");
}

}  // namespace
}  // namespace zdtest
