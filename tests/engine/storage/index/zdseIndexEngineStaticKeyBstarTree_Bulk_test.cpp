#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree_Bulk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"
#include "engine/storage/index/zdseIndicesEngineSimple.h"
#include "tests/engine/dictionary/zdsdDictionaryTestSupport.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"
#include "tests/engine/storage/zdseHeaderAccessTestSupport.h"
#include "tests/engine/storage/zdseIndexEngineStaticKeyBstarTreeTestSupport.h"

namespace zdtest {
namespace {

using TRecord = std::vector<uint8_t>;
using TBuilderPtr = std::unique_ptr<TzdStaticKeyBstarTreeIndexBulkBuilder, TzdFreeDeleter>;

// ---------------------------------------------------------------------------
// The plan, in the count domain

// Runs the closing rules of the tree builder over aTotal keys and checks
// that every level ends with the planned nodes and keys, no node over its
// fill, no internal node without a key.
::testing::AssertionResult PlanHolds(uint32_t aTotal, uint16_t aLeafFill, uint16_t aInternalFill) {
  const TzdBulkTreePlan plan(aTotal, aLeafFill, aInternalFill);
  struct TLevel {
    bool Open = false;
    uint32_t Count = 0, Keys = 0, Nodes = 0;
  };
  std::vector<TLevel> levels(plan.Levels.size());
  std::function<void(size_t)> pass = [&](size_t aLevel) {
    if (aLevel >= levels.size()) throw std::string("a separator above the root");
    TLevel& level = levels[aLevel];
    bool closed = false;
    if (level.Open && plan.NodeDone(aLevel, level.Count, level.Keys, level.Nodes)) closed = true;
    if (!level.Open || closed) {
      level.Open = true;
      level.Count = 0;
      ++level.Nodes;
    }
    if (closed) {
      pass(aLevel + 1);
      return;
    }
    if (++level.Count > aInternalFill) throw std::string("an internal node over its fill");
    ++level.Keys;
  };
  uint32_t leafCount = 0, leaves = 0, keys = 0;
  try {
    for (uint32_t n = 0; n < aTotal; ++n) {
      const bool close = leaves > 0 && plan.LeafDone(leafCount, keys, leaves);
      if (leaves == 0 || close) {
        ++leaves;
        leafCount = 0;
      }
      if (++leafCount > aLeafFill) return ::testing::AssertionFailure() << "a leaf over its fill";
      ++keys;
      if (close) pass(0);
    }
  } catch (const std::string& e) {
    return ::testing::AssertionFailure() << e << " at total " << aTotal;
  }
  if (leaves != plan.LeafNodes) return ::testing::AssertionFailure() << aTotal << ": " << leaves << " leaves";
  for (size_t n = 0; n < levels.size(); ++n) {
    if (levels[n].Nodes != plan.Levels[n].Nodes || levels[n].Keys != plan.Levels[n].Keys) {
      return ::testing::AssertionFailure() << aTotal << ": level " << n << " has " << levels[n].Nodes << " nodes";
    }
  }
  if (!levels.empty() && plan.Levels.back().Nodes != 1) return ::testing::AssertionFailure() << "no single root";
  return ::testing::AssertionSuccess();
}

TEST(BulkTreePlan, FillsFollowTheMaxima) {
  EXPECT_EQ(TzdBulkTreePlan::LeafFill(100), 80);
  EXPECT_EQ(TzdBulkTreePlan::InternalFill(100), 80);
  // At least one slot stays free; a fill at or below half is raised (the
  // internal one also when it is exactly half).
  EXPECT_EQ(TzdBulkTreePlan::LeafFill(3), 2);
  EXPECT_EQ(TzdBulkTreePlan::InternalFill(4), 3);
  EXPECT_EQ(TzdBulkTreePlan::LeafFill(5), 4);
  EXPECT_EQ(TzdBulkTreePlan::InternalFill(5), 4);
  EXPECT_EQ(TzdBulkTreePlan::LeafFill(10), 8);
  EXPECT_EQ(TzdBulkTreePlan::LeafFill(65535), 52428);

  const TzdBulkTreePlan plan(170, 80, 80);
  EXPECT_EQ(plan.LeafNodes, 3u);
  ASSERT_EQ(plan.Levels.size(), 1u);
  EXPECT_EQ(plan.Levels[0].Nodes, 1u);
  EXPECT_EQ(plan.Levels[0].Keys, 2u);
}

TEST(BulkTreePlan, EveryTotalMeetsItsPlan) {
  for (uint16_t leafFill : {2, 3, 7, 80}) {
    for (uint16_t internalFill : {3, 4, 5, 80}) {
      for (uint32_t total = 1; total <= 700; ++total) {
        ASSERT_TRUE(PlanHolds(total, leafFill, internalFill)) << leafFill << "/" << internalFill;
      }
      // Totals at and around the points where a level is added.
      for (uint64_t full = leafFill; full < 1000000; full *= internalFill + 1u) {
        for (uint64_t total : {full - 1, full, full + 1, full * 2 - 1, full * 2 + 1}) {
          if (total == 0) continue;
          ASSERT_TRUE(PlanHolds(static_cast<uint32_t>(total), leafFill, internalFill));
        }
      }
    }
  }
}

TEST(BulkTreePlan, ClosingIsDecidedExactlyForHugeTotals) {
  // Keys written over leaves made, against total over planned leaves: one
  // key short of the planned share, although the two quotients round to the
  // same double. A leaf closed here would leave the last leaf one key more
  // than planned.
  const TzdBulkTreePlan leaves(3378817702u, 4, 5);
  ASSERT_EQ(leaves.LeafNodes, 844704426u);
  EXPECT_FALSE(leaves.LeafDone(3, 3378817522u, 844704381u));
  EXPECT_TRUE(leaves.LeafDone(3, 3378817523u, 844704381u));
  // A level whose keys per node just exceed the planned share by less than
  // a double can tell.
  const TzdBulkTreePlan nodes(3386221040u, 2, 5);
  ASSERT_EQ(nodes.LeafNodes, 1693110520u);
  ASSERT_EQ(nodes.Levels[0].Nodes, 282185087u);
  EXPECT_TRUE(nodes.NodeDone(0, 4, 705462764u, 141092553u));
  EXPECT_FALSE(nodes.NodeDone(0, 4, 705462763u, 141092553u));
}

// ---------------------------------------------------------------------------
// Trees

// What a tree holds, in leaf-chain order: the keys back to back, their
// record references, and each leaf's key count and first slot.
struct TTreeShape {
  size_t KeyLength = 0;
  std::vector<uint8_t> Keys;
  std::vector<int64_t> Refs;
  std::vector<uint32_t> LeafCounts;
  std::vector<uint32_t> LeafFirstSlots;
  int32_t Height = 0;

  size_t Size() const { return Refs.size(); }
  const uint8_t* Key(size_t aEntry) const { return Keys.data() + aEntry * KeyLength; }
  bool operator==(const TTreeShape& aOther) const { return Keys == aOther.Keys && Refs == aOther.Refs; }
};

// A table "T" over one "ZD!2" file whose indexes are B*-trees of the simple
// indices engine; fields are added by each test.
class BulkBuildTest : public HeaderFixture {
 protected:
  void SetUp() override {
    HeaderFixture::SetUp();
    zdStartupUnit(zdseIndicesEngineSimpleUnit);
    zdStartupUnit(zdseIndexEngineStaticKeyBstarTreeUnit);
  }
  void TearDown() override {
    engine.reset();
    zdShutdownUnit(zdseIndexEngineStaticKeyBstarTreeUnit);
    zdShutdownUnit(zdseIndicesEngineSimpleUnit);
    HeaderFixture::TearDown();
  }

  TzdMainIndicesDescriptor& Indices() { return table.Indices(); }

  // An index on the given fields.
  TzdIndexDescriptor* AddIndex(const std::u16string& aName, std::initializer_list<int32_t> aFields,
                               TzdIndexDups aDups = idNone) {
    TzdIndexDescriptor* index = Indices().AddIndex(aName, 0, aDups, u"");
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    for (int32_t field : aFields) key->Add(field);
    return index;
  }
  TzdKeyFieldDescriptor* KeyField(int32_t aIndex, int32_t aPart) {
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(Indices().GetIndexDescriptor(aIndex)->GetKeyDescriptor());
    return key->ckdGetKeyField(aPart);
  }

  // The table's file and the indices engine built in aTrans.
  void Build(TzdBaseTransaction* aTrans) {
    TzdBaseIndicesEngine::CheckValidTable(table.Table);
    fileObject = NewFile(u"/db/t.zd1", table.Files().GetFileDescriptor(0)->GetBlockSize());
    tableFiles.clear();
    tableFiles.push_back(Access(fileObject, Indices().GetID(), Access(fileObject)));
    engine.reset(TzdBaseIndicesEngine::CreateEngine(&Indices(), tableFiles, nullptr, aTrans, false));
  }

  TzdStaticKeyBstarTreeIndexEngine& Tree(int32_t aIndex) {
    return *dynamic_cast<TzdStaticKeyBstarTreeIndexEngine*>(engine->biseGetIndex(aIndex));
  }
  TBuilderPtr Builder(TzdBaseTransaction* aTrans, int32_t aIndex) {
    return TBuilderPtr(zdCreate<TzdStaticKeyBstarTreeIndexBulkBuilder>(aTrans, &Tree(aIndex)));
  }

  TRecord NewRecord() {
    TRecord record(static_cast<size_t>(table.Fields().GetRecordLength()));
    table.Fields().InitRecord(record.data());
    return record;
  }
  void Set(TRecord& aRecord, int32_t aField, const TzdVariant& aValue) {
    table.Fields().fsdSetFieldByIndexAsVariant(aRecord.data(), aField, aValue);
  }

  enum THeaderValue { kRoot, kPages, kKeys };
  uint32_t HeaderValue(TzdBaseTransaction* aTrans, int32_t aIndex, THeaderValue aWhich) {
    TzdIndexHeaderAccessPtr header(Tree(aIndex).CreateHeaderAccess(aTrans, false, false, 0, 0));
    if (aWhich == kRoot) return header->GetIndexRoot();
    return aWhich == kPages ? header->GetIndexPageCount() : header->GetIndexKeyCount();
  }

  // Checks index aIndex with the tree's structure checker, then walks it
  // for its shape, checking on the way what a built tree keeps beyond any
  // tree: each separator the exact bytes of its subtree's greatest leaf
  // slot.
  ::testing::AssertionResult CheckTree(TzdBaseTransaction* aTrans, int32_t aIndex, TTreeShape& aShape) {
    aShape = TTreeShape();
    TzdStaticKeyBstarTreeIndexEngine& tree = Tree(aIndex);
    {
      const TBtShape checked = TBstarTreeChecker(tree, aTrans).Check();
      if (!checked.Error.empty()) return ::testing::AssertionFailure() << checked.Error;
    }
    const TzdBaseKeyEngine& keys = *tree.GetKeyEngine();
    const TzdBstarTreeGeometry& g = tree.GetGeometry();
    aShape.KeyLength = g.KeyLength;
    TzdIndexHeaderAccessPtr header(tree.CreateHeaderAccess(aTrans, false, false, 0, 0));
    const uint32_t root = header->GetIndexRoot();
    if (root == kzdEmptyIndexRoot) {
      if (header->GetIndexPageCount() != 0 || header->GetIndexKeyCount() != 0) {
        return ::testing::AssertionFailure() << "an empty tree with pages or keys";
      }
      return ::testing::AssertionSuccess();
    }
    std::vector<uint32_t> leaves;
    std::vector<std::pair<uint32_t, uint32_t>> links;  // prev, next of each leaf
    uint32_t pages = 0;
    int32_t leafDepth = -1;
    std::string failure;
    // Visits a subtree; answers the internal-key bytes of its greatest key.
    std::function<std::vector<uint8_t>(uint32_t, int32_t)> visit = [&](uint32_t aBlock, int32_t aDepth) {
      if (aDepth > kzdBtMaxLevels) throw std::string("too deep");
      ++pages;
      TzdHeldBlock held = tree.ReadNode(aTrans, aBlock, false);
      const uint8_t* node = held.Get();
      const uint32_t count = zdBtKeyCount(node);
      if (count == 0) throw std::string("an empty node");
      if (zdBtIsLeaf(node)) {
        if (leafDepth == -1) leafDepth = aDepth;
        if (leafDepth != aDepth) throw std::string("leaves on two levels");
        const uint32_t first = zdBtFirstSlot(node);
        if (first + count > g.MaxLeafNodeKeyCount) throw std::string("a run past the slots");
        leaves.push_back(aBlock);
        links.emplace_back(zdBtPrevLeaf(node), zdBtNextLeaf(node));
        aShape.LeafCounts.push_back(count);
        aShape.LeafFirstSlots.push_back(first);
        for (uint32_t s = first; s < first + count; ++s) {
          const uint8_t* k = tree.LeafKey(node, s);
          aShape.Keys.insert(aShape.Keys.end(), k, k + g.KeyLength);
          aShape.Refs.push_back(tree.LeafRef(node, s));
        }
        const uint8_t* last = tree.LeafKey(node, first + count - 1);
        return std::vector<uint8_t>(last, last + g.NodeKeyLength);
      }
      if (zdBtNodeKind(node) != kzdBtInternal || zdBtFirstSlot(node) != 0) throw std::string("a bad internal node");
      if (count > g.MaxInternalNodeKeyCount) throw std::string("an internal node over its maximum");
      std::vector<uint8_t> greatest;
      for (uint32_t i = 0; i <= count; ++i) {
        greatest = visit(tree.TreePointer(node, i), aDepth + 1);
        if (i < count && std::memcmp(greatest.data(), tree.InternalKey(node, i), g.NodeKeyLength) != 0) {
          throw std::string("a separator that is not its subtree's greatest key");
        }
      }
      aShape.Height = std::max(aShape.Height, aDepth + 1);
      return greatest;
    };
    try {
      visit(root, 0);
    } catch (const std::string& e) {
      return ::testing::AssertionFailure() << e;
    }
    aShape.Height = leafDepth + 1;
    for (size_t n = 0; n < leaves.size(); ++n) {
      const uint32_t prev = n == 0 ? kzdBtNoBlock : leaves[n - 1];
      const uint32_t next = n + 1 == leaves.size() ? kzdBtNoBlock : leaves[n + 1];
      if (links[n].first != prev || links[n].second != next) {
        return ::testing::AssertionFailure() << "leaf " << n << " is not chained to its neighbours";
      }
    }
    for (size_t n = 1; n < aShape.Size(); ++n) {
      const int c = keys.CompareKey(aShape.Key(n - 1), aShape.Key(n));
      if (c > 0 || (c == 0 && (!tree.GetDups() || aShape.Refs[n - 1] >= aShape.Refs[n]))) {
        return ::testing::AssertionFailure() << "entries " << n - 1 << " and " << n << " out of order";
      }
    }
    if (header->GetIndexPageCount() != pages) {
      return ::testing::AssertionFailure() << pages << " nodes, header counts " << header->GetIndexPageCount();
    }
    if (header->GetIndexKeyCount() != aShape.Size()) {
      return ::testing::AssertionFailure() << aShape.Size() << " keys, header counts "
                                           << header->GetIndexKeyCount();
    }
    return ::testing::AssertionSuccess();
  }

  zd_test::TTable table;
  TzdBaseFile* fileObject = nullptr;
  TzdBlockAccessList tableFiles;
  TzdIndicesEnginePtr engine;
};

// The Int32 value of a key whose first field is an Int32 (its engine's key
// as variant).
int32_t FirstValue(const TzdBaseKeyEngine& aKeys, const TTreeShape& aShape, size_t aEntry) {
  return static_cast<int32_t>(aKeys.KeyAsVariant(aShape.Key(aEntry), 0).Value.AsInt64());
}

TEST_F(BulkBuildTest, NoKeysLeaveTheIndexUntouched) {
  table.AddField(u"A", zdtInt32);
  AddIndex(u"I0", {0});
  KeyField(0, 0)->SetNullBehaviour(nbFilterNull);
  TTransPtr t = Begin();
  Build(t.get());
  {
    TBuilderPtr builder = Builder(t.get(), 0);
    EXPECT_EQ(builder->Finalize(t.get()), 0u);
  }
  {
    // Only records the key leaves out (A is NULL).
    TBuilderPtr builder = Builder(t.get(), 0);
    for (int64_t ref = 1; ref <= 3; ++ref) EXPECT_EQ(builder->InsertKey(ref, NewRecord().data(), t.get()), 0u);
    EXPECT_EQ(builder->GetTotalKeyCount(), 0u);
    EXPECT_EQ(builder->Finalize(t.get()), 0u);
    EXPECT_EQ(builder->GetContainerCount(), 0);
  }
  EXPECT_EQ(HeaderValue(t.get(), 0, kRoot), kzdEmptyIndexRoot);
  EXPECT_EQ(HeaderValue(t.get(), 0, kPages), 0u);
  EXPECT_EQ(HeaderValue(t.get(), 0, kKeys), 0u);
  t->Commit();
}

// A composite key (A, Pad) whose filler makes a leaf hold aMaxLeaf slots on
// the file's block size.
class PaddedKeyTest : public BulkBuildTest {
 protected:
  void MakeTable(int32_t aPad, TzdIndexDups aDups = idNone) {
    table.AddField(u"A", zdtInt32);
    table.AddField(u"Pad", zdtByteArray, aPad);
    AddIndex(u"I0", {0, 1}, aDups);
  }
  TRecord Record(int32_t aA) {
    TRecord record = NewRecord();
    Set(record, 0, TzdVariant::Integer(aA));
    return record;
  }
};

TEST_F(PaddedKeyTest, DescendingKeysGiveEvenLeavesChainedBothWays) {
  MakeTable(27);
  TTransPtr t = Begin();
  Build(t.get());
  const TzdBstarTreeGeometry& g = Tree(0).GetGeometry();
  ASSERT_EQ(TzdBulkTreePlan::LeafFill(g.MaxLeafNodeKeyCount), 80) << "leaf slots " << g.MaxLeafNodeKeyCount;
  TBuilderPtr builder = Builder(t.get(), 0);
  for (int32_t a = 170; a >= 1; --a) ASSERT_EQ(builder->InsertKey(1000 + a, Record(a).data(), t.get()), 0u);
  EXPECT_EQ(builder->Finalize(t.get()), 0u);
  EXPECT_EQ(builder->GetRunCount(), 1);
  TTreeShape shape;
  ASSERT_TRUE(CheckTree(t.get(), 0, shape));
  EXPECT_EQ(shape.LeafCounts, (std::vector<uint32_t>{57, 57, 56}));
  const uint32_t first = (g.MaxLeafNodeKeyCount - 80u) / 2u;
  EXPECT_EQ(shape.LeafFirstSlots, (std::vector<uint32_t>{first, first, first}));
  EXPECT_EQ(shape.Height, 2);
  ASSERT_EQ(shape.Size(), 170u);
  for (int32_t n = 0; n < 170; ++n) {
    EXPECT_EQ(FirstValue(*Tree(0).GetKeyEngine(), shape, n), n + 1);
    EXPECT_EQ(shape.Refs[n], 1001 + n);
  }
  t->Commit();
}

TEST_F(PaddedKeyTest, AFewKeysMakeARootLeaf) {
  MakeTable(27);
  TTransPtr t = Begin();
  Build(t.get());
  TBuilderPtr builder = Builder(t.get(), 0);
  for (int32_t a : {5, 3, 9}) ASSERT_EQ(builder->InsertKey(a, Record(a).data(), t.get()), 0u);
  EXPECT_EQ(builder->Finalize(t.get()), 0u);
  TTreeShape shape;
  ASSERT_TRUE(CheckTree(t.get(), 0, shape));
  EXPECT_EQ(shape.Height, 1);
  EXPECT_EQ(shape.LeafCounts, std::vector<uint32_t>{3});
  EXPECT_EQ(HeaderValue(t.get(), 0, kPages), 1u);
  // The tree takes single inserts and deletes as any other.
  TRecord r = Record(4);
  void* key = Tree(0).GetKeyEngine()->AllocKey();
  ASSERT_EQ(Tree(0).GetKeyEngine()->BuildKey(r.data(), key, 4, false), 0u);
  EXPECT_TRUE(Tree(0).InsertKey(t.get(), key, 4, nullptr));
  EXPECT_FALSE(Tree(0).InsertKey(t.get(), key, 4, nullptr));
  Tree(0).GetKeyEngine()->FreeKey(key);
  ASSERT_TRUE(CheckTree(t.get(), 0, shape));
  EXPECT_EQ(shape.Size(), 4u);
  t->Commit();
}

TEST_F(PaddedKeyTest, EqualKeysOnAUniqueIndexAreAKeyViolation) {
  MakeTable(27);
  TTransPtr t = Begin();
  Build(t.get());
  {
    TBuilderPtr builder = Builder(t.get(), 0);
    for (int32_t a : {1, 5, 2, 5, 3}) ASSERT_EQ(builder->InsertKey(100 + a, Record(a).data(), t.get()), 0u);
    const std::u16string text = zd_test::ErrorTextOf([&] { builder->Finalize(t.get()); });
    EXPECT_NE(text.find(u"Key violation."), std::u16string::npos) << zdUtf16ToUtf8(text);
    EXPECT_NE(text.find(u"Operation: BulkCreate"), std::u16string::npos);
    EXPECT_NE(text.find(u"Index: \"I0\""), std::u16string::npos);
    EXPECT_NE(text.find(u"Key: 5, "), std::u16string::npos) << zdUtf16ToUtf8(text);
    EXPECT_NE(text.find(u"RefNr: 105"), std::u16string::npos);
    EXPECT_EQ(builder->GetContainerCount(), 0);
  }
  // Found before the tree was begun: nothing written, the transaction sound.
  EXPECT_EQ(HeaderValue(t.get(), 0, kRoot), kzdEmptyIndexRoot);
  EXPECT_EQ(HeaderValue(t.get(), 0, kPages), 0u);
  EXPECT_EQ(t->CheckState(), 0);
  t->Commit();
}

TEST_F(PaddedKeyTest, EqualKeysWithDuplicatesGoByReference) {
  MakeTable(27, idAll);
  TTransPtr t = Begin();
  Build(t.get());
  TBuilderPtr builder = Builder(t.get(), 0);
  const std::vector<std::pair<int32_t, int64_t>> rows = {{5, 9}, {5, -3}, {2, 7}, {5, 4}, {2, 1}};
  for (const auto& [a, ref] : rows) ASSERT_EQ(builder->InsertKey(ref, Record(a).data(), t.get()), 0u);
  EXPECT_EQ(builder->Finalize(t.get()), 0u);
  TTreeShape shape;
  ASSERT_TRUE(CheckTree(t.get(), 0, shape));
  std::vector<std::pair<int32_t, int64_t>> got;
  for (size_t n = 0; n < shape.Size(); ++n) {
    got.emplace_back(FirstValue(*Tree(0).GetKeyEngine(), shape, n), shape.Refs[n]);
  }
  EXPECT_EQ(got, (std::vector<std::pair<int32_t, int64_t>>{{2, 1}, {2, 7}, {5, -3}, {5, 4}, {5, 9}}));
  t->Commit();
}

TEST_F(PaddedKeyTest, AwkwardTotalsBuildTheirPlannedTrees) {
  // A wide key: a few slots per node, so that small totals need several
  // levels. Duplicates allowed: separators carry record references.
  MakeTable(400, idAll);
  TTransPtr t = Begin();
  Build(t.get());
  const TzdBstarTreeGeometry& g = Tree(0).GetGeometry();
  ASSERT_TRUE(g.AddKeyRefsToKeys);
  const uint16_t l = TzdBulkTreePlan::LeafFill(g.MaxLeafNodeKeyCount);
  const uint16_t k = TzdBulkTreePlan::InternalFill(g.MaxInternalNodeKeyCount);
  ASSERT_LT(l, 10);
  ASSERT_LT(k, 10);
  const uint32_t level2 = l * (k + 1u), level3 = level2 * (k + 1u);
  std::mt19937 random(5);
  for (uint32_t total : {1u, l - 1u, uint32_t{l}, l + 1u, level2 - 1, level2, level2 + 1, level3 - 1, level3 + 1,
                         2 * level3 + 3}) {
    SCOPED_TRACE(total);
    std::vector<int32_t> order(total);
    for (uint32_t n = 0; n < total; ++n) order[n] = static_cast<int32_t>(n);
    std::shuffle(order.begin(), order.end(), random);
    {
      TBuilderPtr builder = Builder(t.get(), 0);
      for (int32_t n : order) ASSERT_EQ(builder->InsertKey(1000 - n, Record(n / 3).data(), t.get()), 0u);
      ASSERT_EQ(builder->Finalize(t.get()), 0u);
    }
    TTreeShape shape;
    ASSERT_TRUE(CheckTree(t.get(), 0, shape));
    const TzdBulkTreePlan plan(total, l, k);
    EXPECT_EQ(shape.LeafCounts.size(), plan.LeafNodes);
    EXPECT_EQ(shape.Height, static_cast<int32_t>(plan.Levels.size()) + 1);
    uint32_t pages = plan.LeafNodes;
    for (const TzdBulkTreePlan::TLevel& level : plan.Levels) pages += level.Nodes;
    EXPECT_EQ(HeaderValue(t.get(), 0, kPages), pages);
    ASSERT_EQ(shape.Size(), total);
    // By key, then by reference: n / 3 ascending, and within one key the
    // references 1000 - n ascending.
    for (uint32_t n = 0; n < total; ++n) {
      const int32_t value = FirstValue(*Tree(0).GetKeyEngine(), shape, n);
      ASSERT_EQ(value, static_cast<int32_t>(n / 3));
      const uint32_t last = std::min(total - 1, 3u * value + 2u);
      ASSERT_EQ(shape.Refs[n], 1000 - static_cast<int64_t>(last - (n - 3u * value)));
    }
    Tree(0).DeleteAllKeys(t.get());
  }
  t->Commit();
}

TEST_F(BulkBuildTest, KeysThatAreReferences) {
  // The key is the record reference itself: leaf slots hold it once.
  table.AddField(u"A", zdtInt32);
  Indices().AddIndex(u"Refs", 0, idAll, u"", &TzdRefKeyDescriptor::ClassInfo());
  TTransPtr t = Begin();
  Build(t.get());
  ASSERT_TRUE(Tree(0).GetKeysAreRefs());
  ASSERT_EQ(Tree(0).GetSizeOfLeafNodeKeyPair(), 8);
  std::vector<int64_t> refs;
  for (int64_t n = 1; n <= 3000; ++n) refs.push_back(n * 7919 % 3001 - 1500);
  TBuilderPtr builder = Builder(t.get(), 0);
  TRecord record = NewRecord();
  for (int64_t ref : refs) ASSERT_EQ(builder->InsertKey(ref, record.data(), t.get()), 0u);
  EXPECT_EQ(builder->Finalize(t.get()), 0u);
  TTreeShape shape;
  ASSERT_TRUE(CheckTree(t.get(), 0, shape));
  EXPECT_GT(shape.Height, 1);
  std::sort(refs.begin(), refs.end());
  EXPECT_EQ(shape.Refs, refs);
  for (size_t n = 0; n < shape.Size(); ++n) {
    ASSERT_EQ(static_cast<int64_t>(zdLoadLE64(shape.Key(n))), refs[n]);
  }
  t->Commit();
}

TEST_F(BulkBuildTest, DuplicatesOnlyWithNulls) {
  table.AddField(u"A", zdtInt32);
  AddIndex(u"I0", {0}, idNull);
  TTransPtr t = Begin();
  Build(t.get());
  auto record = [&](bool aNull, int32_t aA) {
    TRecord r = NewRecord();
    if (!aNull) Set(r, 0, TzdVariant::Integer(aA));
    return r;
  };
  {
    // Two NULL keys are allowed and ordered by reference.
    TBuilderPtr builder = Builder(t.get(), 0);
    ASSERT_EQ(builder->InsertKey(8, record(true, 0).data(), t.get()), 0u);
    ASSERT_EQ(builder->InsertKey(2, record(false, 4).data(), t.get()), 0u);
    ASSERT_EQ(builder->InsertKey(3, record(true, 0).data(), t.get()), 0u);
    EXPECT_EQ(builder->Finalize(t.get()), 0u);
    TTreeShape shape;
    ASSERT_TRUE(CheckTree(t.get(), 0, shape));
    EXPECT_EQ(shape.Refs, (std::vector<int64_t>{3, 8, 2}));
  }
  Tree(0).DeleteAllKeys(t.get());
  {
    // Two equal keys without NULLs are not.
    TBuilderPtr builder = Builder(t.get(), 0);
    ASSERT_EQ(builder->InsertKey(8, record(false, 4).data(), t.get()), 0u);
    ASSERT_EQ(builder->InsertKey(2, record(false, 4).data(), t.get()), 0u);
    EXPECT_EQ(RaisedCode([&] { builder->Finalize(t.get()); }), 9729u);
  }
  t->Rollback();
}

// ---------------------------------------------------------------------------
// Many containers

// A wide key (A Int32, 400 filler bytes): a container holds about ten
// thousand keys, so that a few tens of thousands of records fill several.
class WideContainerTest : public PaddedKeyTest {
 protected:
  void SetUp() override {
    PaddedKeyTest::SetUp();
    MakeTable(400);
  }
  TRecord Record(int32_t aA, bool aNull = false) {
    TRecord record = NewRecord();
    if (!aNull) Set(record, 0, TzdVariant::Integer(aA));
    return record;
  }
  // The A values of index 0 in order.
  std::vector<int32_t> Values(TzdBaseTransaction* aTrans) {
    TTreeShape shape;
    EXPECT_TRUE(CheckTree(aTrans, 0, shape));
    std::vector<int32_t> values;
    values.reserve(shape.Size());
    for (size_t n = 0; n < shape.Size(); ++n) values.push_back(FirstValue(*Tree(0).GetKeyEngine(), shape, n));
    return values;
  }
};

TEST_F(WideContainerTest, OrderedInputFillsContainersThatNeedNoMerge) {
  KeyField(0, 0)->SetNullBehaviour(nbFilterNull);
  TTransPtr t = Begin();
  Build(t.get());
  TBuilderPtr builder = Builder(t.get(), 0);
  const int32_t perContainer = builder->GetKeysPerContainer();
  ASSERT_EQ(builder->GetKeyLength() % 16, 0u);
  ASSERT_EQ(perContainer, static_cast<int32_t>(4194304 / builder->GetKeyLength()));
  const int32_t total = 2 * perContainer;
  for (int32_t a = 0; a < total; ++a) ASSERT_EQ(builder->InsertKey(a + 1, Record(a).data(), t.get()), 0u);
  EXPECT_EQ(builder->GetContainerCount(), 2);
  // A record left out right after a container filled up, as the last one.
  ASSERT_EQ(builder->InsertKey(0, Record(0, true).data(), t.get()), 0u);
  EXPECT_EQ(builder->GetContainerCount(), 3);
  EXPECT_EQ(builder->Finalize(t.get()), 0u);
  EXPECT_EQ(builder->GetContainerCount(), 0);
  EXPECT_EQ(builder->GetRunCount(), 1);
  EXPECT_EQ(builder->GetMergeCount(), 0);
  const std::vector<int32_t> values = Values(t.get());
  ASSERT_EQ(values.size(), static_cast<size_t>(total));
  for (int32_t a = 0; a < total; ++a) ASSERT_EQ(values[a], a);
  t->Commit();
}

TEST_F(WideContainerTest, KeyErrorsAreAnsweredAndAnAbandonedBuilderLeavesNothing) {
  TTransPtr t = Begin();
  Build(t.get());
  {
    TBuilderPtr builder = Builder(t.get(), 0);
    const int32_t total = builder->GetKeysPerContainer() + 10;
    for (int32_t a = total; a > 0; --a) ASSERT_EQ(builder->InsertKey(a, Record(a).data(), t.get()), 0u);
    // The key engine's error (no record) is the answer; nothing is stored.
    EXPECT_EQ(builder->InsertKey(99, nullptr, t.get()), 9986u);
    EXPECT_EQ(builder->GetTotalKeyCount(), static_cast<uint32_t>(total));
    EXPECT_EQ(builder->GetContainerCount(), 2);
    // Freed without Finalize: its containers go with it.
  }
  EXPECT_EQ(HeaderValue(t.get(), 0, kRoot), kzdEmptyIndexRoot);
  TBuilderPtr builder = Builder(t.get(), 0);
  ASSERT_EQ(builder->InsertKey(1, Record(1).data(), t.get()), 0u);
  EXPECT_EQ(builder->Finalize(t.get()), 0u);
  EXPECT_EQ(Values(t.get()), std::vector<int32_t>{1});
  t->Commit();
}

TEST_F(WideContainerTest, ADuplicateInTheLastMergeFlagsTheTransaction) {
  TTransPtr t = Begin();
  Build(t.get());
  TBuilderPtr builder = Builder(t.get(), 0);
  const int32_t perContainer = builder->GetKeysPerContainer();
  // Two overlapping containers: even values, then odd values and one even
  // one again. The two runs meet only in the merge that writes the tree.
  for (int32_t n = 0; n < perContainer; ++n) ASSERT_EQ(builder->InsertKey(n + 1, Record(2 * n).data(), t.get()), 0u);
  for (int32_t n = 0; n < 100; ++n) ASSERT_EQ(builder->InsertKey(-n - 1, Record(2 * n + 1).data(), t.get()), 0u);
  ASSERT_EQ(builder->InsertKey(-1000, Record(150).data(), t.get()), 0u);
  const std::u16string text = zd_test::ErrorTextOf([&] { builder->Finalize(t.get()); });
  EXPECT_NE(text.find(u"Key: 150, "), std::u16string::npos) << zdUtf16ToUtf8(text);
  EXPECT_EQ(builder->GetRunCount(), 2);
  EXPECT_EQ(builder->GetContainerCount(), 0);
  // The index may hold part of a tree now: the transaction can only go back.
  EXPECT_EQ(t->CheckState(), 15443);
  builder.reset();
  t->Rollback();
}

TEST_F(WideContainerTest, RunsAreMergedShortestFirst) {
  TTransPtr t = Begin();
  Build(t.get());
  TBuilderPtr builder = Builder(t.get(), 0);
  const int32_t perContainer = builder->GetKeysPerContainer();
  // Five containers: two ascending stretches that follow each other (one
  // run), then three that interleave with everything (three runs).
  std::vector<int32_t> values;
  for (int32_t n = 0; n < 2 * perContainer; ++n) values.push_back(4 * n);
  std::mt19937 random(7);
  std::vector<int32_t> mixed;
  for (int32_t n = 0; n < 2 * perContainer + 1000; ++n) mixed.push_back(4 * n + 1 + static_cast<int32_t>(random() % 3));
  std::shuffle(mixed.begin(), mixed.end(), random);
  values.insert(values.end(), mixed.begin(), mixed.end());
  for (size_t n = 0; n < values.size(); ++n) {
    ASSERT_EQ(builder->InsertKey(static_cast<int64_t>(n), Record(values[n]).data(), t.get()), 0u);
  }
  EXPECT_EQ(builder->GetContainerCount(), 5);
  EXPECT_EQ(builder->Finalize(t.get()), 0u);
  EXPECT_EQ(builder->GetRunCount(), 4);
  EXPECT_EQ(builder->GetMergeCount(), 2);
  std::sort(values.begin(), values.end());
  EXPECT_EQ(Values(t.get()), values);
  t->Commit();
}

// ---------------------------------------------------------------------------
// Against single inserts

// A 40-byte composite key (A Int32, B 35 bytes): a unique index built in
// bulk and one built key by key from the same records.
class WideKeyTest : public BulkBuildTest {
 protected:
  void SetUp() override {
    BulkBuildTest::SetUp();
    table.AddField(u"A", zdtInt32);
    table.AddField(u"B", zdtByteArray, kBytes);
    AddIndex(u"Bulk", {0, 1});
    AddIndex(u"Single", {0, 1});
  }
  static constexpr int32_t kBytes = 35;
};

TEST_F(WideKeyTest, ManyKeysEqualAnIndexBuiltKeyByKey) {
  // Key-by-key inserts under a sanitizer take minutes for three million
  // keys: there the test keeps three containers (one merge before the last).
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int32_t kRecords = 200000;
#else
  constexpr int32_t kRecords = 3000000;
#endif
  TTransPtr t = Begin();
  Build(t.get());
  ASSERT_EQ(Tree(0).GetKeyEngine()->GetKeyLength(), 40);
  TBuilderPtr builder = Builder(t.get(), 0);
  TzdStaticKeyBstarTreeIndexEngine& single = Tree(1);
  void* key = single.GetKeyEngine()->AllocKey();
  std::mt19937_64 random(11);
  TRecord record = NewRecord();
  // B is set once (not NULL), then its bytes are written in place.
  Set(record, 1, TzdVariant::ByteArray(std::vector<uint8_t>(kBytes, 0)));
  for (int32_t n = 0; n < kRecords; ++n) {
    // A in a narrow range, so that many keys differ only in B.
    Set(record, 0, TzdVariant::Integer(static_cast<int32_t>(random() % 1000)));
    uint8_t* b = record.data() + 4;
    for (int32_t i = 0; i < kBytes; i += 8) {
      const uint64_t v = random();
      std::memcpy(b + i, &v, std::min<int32_t>(8, kBytes - i));
    }
    ASSERT_EQ(builder->InsertKey(n + 1, record.data(), t.get()), 0u);
    ASSERT_EQ(single.GetKeyEngine()->BuildKey(record.data(), key, n + 1, false), 0u);
    ASSERT_TRUE(single.InsertKey(t.get(), key, n + 1, nullptr));
  }
  single.GetKeyEngine()->FreeKey(key);
  const int32_t containers = (kRecords + builder->GetKeysPerContainer() - 1) / builder->GetKeysPerContainer();
  ASSERT_GE(containers, 3);
  EXPECT_EQ(builder->GetContainerCount(), containers);
  EXPECT_EQ(builder->Finalize(t.get()), 0u);
  // Random keys: every container is a run of its own, and all but the last
  // two runs are merged before the tree is written.
  EXPECT_EQ(builder->GetRunCount(), containers);
  EXPECT_EQ(builder->GetMergeCount(), containers - 2);
  TTreeShape bulk;
  TTreeShape byKey;
  ASSERT_TRUE(CheckTree(t.get(), 0, bulk));
  ASSERT_TRUE(CheckTree(t.get(), 1, byKey));
  EXPECT_EQ(bulk.Size(), static_cast<size_t>(kRecords));
  EXPECT_TRUE(bulk == byKey);
  // The planned fill (four fifths, room for later inserts), whatever fill
  // the single inserts reached by moving keys to siblings.
  const uint16_t fill = TzdBulkTreePlan::LeafFill(Tree(0).GetMaxLeafNodeKeyCount());
  EXPECT_EQ(bulk.LeafCounts.size(), (static_cast<size_t>(kRecords) + fill - 1) / fill);
  t->Commit();
}

TEST_F(BulkBuildTest, TheEnginesBuilderAndAHubOfTwo) {
  table.AddField(u"A", zdtInt32);
  table.AddField(u"B", zdtInt32);
  AddIndex(u"ByA", {0});
  AddIndex(u"ByB", {1}, idAll);
  TTransPtr t = Begin();
  Build(t.get());
  TzdBulkBuilderPtr hub(engine->CreateBulkBuilder(t.get()));
  ASSERT_EQ(std::u16string(hub->ClassName()), u"TzdBulkBuilderHub");
  EXPECT_EQ(std::u16string(static_cast<TzdBulkBuilderHub*>(hub.get())->GetBuilder(0)->ClassName()),
            u"TzdStaticKeyBstarTreeIndexBulkBuilder");
  for (int32_t n = 0; n < 500; ++n) {
    TRecord record = NewRecord();
    Set(record, 0, TzdVariant::Integer(500 - n));
    Set(record, 1, TzdVariant::Integer(n % 7));
    ASSERT_EQ(hub->InsertKey(n + 1, record.data(), t.get()), 0u);
  }
  EXPECT_EQ(hub->Finalize(t.get()), 0u);
  hub.reset();
  for (int32_t index : {0, 1}) {
    TTreeShape shape;
    ASSERT_TRUE(CheckTree(t.get(), index, shape));
    EXPECT_EQ(shape.Size(), 500u);
  }
  t->Commit();
}

}  // namespace
}  // namespace zdtest

