#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "tests/engine/dictionary/zdsdDictionaryTestSupport.h"
#include "tests/engine/storage/zdseIndexEngineStaticKeyBstarTreeTestSupport.h"

namespace zdtest {
namespace {

// Key lengths that give leaves of 10 and 11 slots in 4 KB blocks.
constexpr int32_t kTenSlots = 380;
constexpr int32_t kElevenSlots = 340;

class BstarTreeTest : public BstarTreeFixture {
 protected:
  // The children of an internal node.
  std::vector<uint32_t> Children(TzdBaseTransaction* aTrans, uint32_t aBlock) {
    const std::vector<uint8_t> n = Node(aTrans, aBlock);
    std::vector<uint32_t> children;
    for (uint32_t i = 0; i <= zdBtKeyCount(n.data()); ++i) children.push_back(tree->TreePointer(n.data(), i));
    return children;
  }
  // Two leaves under a root, 10 .. 50 and 60 .. 110 (reference A / 10):
  // 100 comes last so that the full leaf splits at its middle (110 last
  // would go alone to a new leaf, as an append does).
  void LoadTwoLeaves(TzdBaseTransaction* aTrans) {
    for (int32_t v : {10, 20, 30, 40, 50, 60, 70, 80, 90, 110, 100}) ASSERT_TRUE(Insert(aTrans, v, v / 10));
  }
  // A of the separators of an internal node.
  std::vector<int32_t> Separators(TzdBaseTransaction* aTrans, uint32_t aBlock) {
    const std::vector<uint8_t> n = Node(aTrans, aBlock);
    std::vector<int32_t> keys;
    for (uint32_t i = 0; i < zdBtKeyCount(n.data()); ++i) keys.push_back(ValueOf(tree->InternalKey(n.data(), i)));
    return keys;
  }
};

TEST(BstarTreeGeometry, FollowsTheKeyAndTheUsableBlockSize) {
  struct TCase {
    uint32_t Usable, KeyLength;
    bool Dups, Refs;
    uint16_t Desc, NodeKey, LeafPair, InternalPair, MaxLeaf, MaxInternal;
  };
  const TCase cases[] = {
      {4092, 5, false, false, 5, 5, 13, 9, 311, 449},
      {4092, 5, true, false, 5, 13, 13, 17, 311, 238},
      {4092, 33, true, false, 36, 44, 44, 48, 92, 84},    // 33 bytes take 36
      {4092, 8, true, true, 8, 8, 8, 12, 506, 337},        // the keys are the references
      {65532, 32, false, false, 32, 32, 40, 36, 1637, 1819},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.KeyLength);
    const TzdBstarTreeGeometry g = zdBstarTreeGeometry(c.Usable, c.KeyLength, c.Dups, c.Refs);
    EXPECT_EQ(g.DescKeyLength, c.Desc);
    EXPECT_EQ(g.NodeKeyLength, c.NodeKey);
    EXPECT_EQ(g.SizeOfLeafNodeKeyPair, c.LeafPair);
    EXPECT_EQ(g.SizeOfInternalNodeKeyPair, c.InternalPair);
    EXPECT_EQ(g.MaxLeafNodeKeyCount, c.MaxLeaf);
    EXPECT_EQ(g.MaxInternalNodeKeyCount, c.MaxInternal);
  }
  // Fewer than three leaf slots or four internal keys: no tree.
  EXPECT_EQ(zdBstarTreeGeometry(4092, 1400, false, false).MaxLeafNodeKeyCount, 0);
  EXPECT_EQ(zdBstarTreeNeededBlockSize(1000, true, false), std::max(44u + 4 * (1008 + 4), 40u + 3 * 1008));
}

TEST_F(BstarTreeTest, NodesUseTheUsableBytesOfTheFileOnly) {
  // The dictionary of the test is a plain one, which answers the whole
  // block size; the file keeps its owner field at the block's end.
  MakeIndex(kTenSlots);
  EXPECT_EQ(tree->GetUsableBlockSize(), file->fiBlockSizeBytes);
  EXPECT_LT(tree->GetUsableBlockSize(), 4096u);
  const uint32_t lastEnd = tree->LeafNodeKeyOffset(tree->GetMaxLeafNodeKeyCount() - 1) + tree->GetSizeOfLeafNodeKeyPair();
  EXPECT_LE(lastEnd, tree->GetUsableBlockSize());
  EXPECT_EQ(tree->GetMaxLeafNodeKeyCount(), 10);
  EXPECT_EQ(tree->GetDescKeyLength(), 380);
  EXPECT_TRUE(tree->GetAddKeyRefsToKeys());
}

TEST_F(BstarTreeTest, TheBlockSizeRuleRaisesTheFileBlockSizeOrRefuses) {
  table.AddField(u"A", zdtInt32);
  table.AddField(u"B", zdtByteArray, 3000);
  table.AddField(u"C", zdtByteArray, 17000);
  TzdIndexDescriptor* big = table.Indices().AddIndex(u"Big", 0, idAll, u"");
  dynamic_cast<TzdCompKeyDescriptor*>(big->GetKeyDescriptor())->Add(0);
  dynamic_cast<TzdCompKeyDescriptor*>(big->GetKeyDescriptor())->Add(1);
  TzdIndexDescriptor* huge = table.Indices().AddIndex(u"Huge", 0, idNone, u"");
  dynamic_cast<TzdCompKeyDescriptor*>(huge->GetKeyDescriptor())->Add(2);
  TzdFileDescriptor* f = table.Files().GetFileDescriptor(0);
  f->SetBlockSize(zdbs4k);
  TzdStaticKeyBstarTreeIndexEngine::CheckValidDescriptor(big);
  // Four internal keys of 3008 + 8 bytes need 16 KB.
  EXPECT_EQ(f->GetBlockSize(), zdbs16k);
  // Four keys of 17001 bytes do not fit 64 KB.
  const std::u16string text =
      zd_test::ErrorTextOf([&] { TzdStaticKeyBstarTreeIndexEngine::CheckValidDescriptor(huge); });
  EXPECT_NE(text.find(u"Maximum key size has been exceeded. Index: #1 Huge"), std::u16string::npos)
      << zdUtf16ToUtf8(text);
  EXPECT_EQ(zd_test::ErrorCodeOf([&] { TzdStaticKeyBstarTreeIndexEngine::CheckValidDescriptor(huge); }), 15494u);
}

TEST_F(BstarTreeTest, TheFirstKeyLandsInTheMiddleSlot) {
  MakeIndex(kTenSlots);
  TTransPtr t = Begin();
  TzdIndexPathPtr path(tree->CreateIndexPath());
  ASSERT_TRUE(Insert(t.get(), 7, 70, path.get()));
  const uint32_t root = Root(t.get());
  EXPECT_EQ(Run(t.get(), root), (std::pair<uint32_t, std::vector<int32_t>>{5, {7}}));
  EXPECT_EQ(PageCount(t.get()), 1u);
  uint32_t keys = 0;
  tree->GetKeyCount(t.get(), keys);
  EXPECT_EQ(keys, 1u);
  EXPECT_TRUE(path->IsOnKey());
  EXPECT_EQ(path->RefNr, 70);
  EXPECT_EQ(PathOf(path).bpipPage, root);
  EXPECT_EQ(PathOf(path).bpipItem, 5u);
  const std::vector<uint8_t> leaf = Node(t.get(), root);
  EXPECT_EQ(PathOf(path).bpipIdentCounter, zdBtChangeCounter(leaf.data()));
  EXPECT_EQ(zdBtChangeCounter(leaf.data()) & 0xFFFFFFFFu, 0u) << "a new node counts from 0";
  EXPECT_EQ(zdBtPrevLeaf(leaf.data()), kzdBtNoBlock);
  EXPECT_EQ(zdBtNextLeaf(leaf.data()), kzdBtNoBlock);
  EXPECT_EQ(leaf[kzdBtNodeKind], kzdBtLeaf);
  t->Rollback();
}

TEST_F(BstarTreeTest, AFullFrontReCentresTheRun) {
  MakeIndex(kTenSlots);
  TTransPtr t = Begin();
  // Each key before the first takes the slot in front of the run: 50 at
  // slot 5, ..., 5 at slot 0.
  for (int32_t v : {50, 40, 30, 20, 10, 5}) ASSERT_TRUE(Insert(t.get(), v, v));
  const uint32_t root = Root(t.get());
  ASSERT_EQ(Run(t.get(), root), (std::pair<uint32_t, std::vector<int32_t>>{0, {5, 10, 20, 30, 40, 50}}));
  // Keys taken from the back move nothing.
  for (int32_t v : {50, 40}) ASSERT_TRUE(Delete(t.get(), v, v));
  ASSERT_EQ(Run(t.get(), root), (std::pair<uint32_t, std::vector<int32_t>>{0, {5, 10, 20, 30}}));
  // 10 slots, 4 keys from slot 0: a key before the first re-centres the
  // run to slots 2 .. 6 with the new key at slot 2.
  TzdIndexPathPtr path(tree->CreateIndexPath());
  ASSERT_TRUE(Insert(t.get(), 1, 1, path.get()));
  EXPECT_EQ(Run(t.get(), root), (std::pair<uint32_t, std::vector<int32_t>>{2, {1, 5, 10, 20, 30}}));
  EXPECT_EQ(PathOf(path).bpipItem, 2u);
  // A run that reaches the end of the slots moves to the front when a key
  // goes behind it: 70 finds no slot after 60 at slot 9.
  for (int32_t v : {40, 50, 60, 70}) ASSERT_TRUE(Insert(t.get(), v, v));
  ASSERT_EQ(Run(t.get(), root).first, 0u);
  ASSERT_TRUE(Insert(t.get(), 65, 65, path.get()));
  EXPECT_EQ(Run(t.get(), root), (std::pair<uint32_t, std::vector<int32_t>>{0, {1, 5, 10, 20, 30, 40, 50, 60, 65, 70}}));
  EXPECT_EQ(PathOf(path).bpipItem, 8u);
  Checked(t.get());
  t->Rollback();
}

struct TSplitCase {
  int32_t KeyLength;
  int32_t NewKey;  // between the keys 10, 20, ... of a full leaf
  uint32_t LeftCount, RightCount, RightFirst;
  bool NewLeft;
};

class BstarTreeSplitTest : public BstarTreeTest, public ::testing::WithParamInterface<TSplitCase> {};

TEST_P(BstarTreeSplitTest, AFullLeafSplitsOnTheSideOfTheNewKey) {
  const TSplitCase& c = GetParam();
  MakeIndex(c.KeyLength);
  const uint32_t m = tree->GetMaxLeafNodeKeyCount();
  TTransPtr t = Begin();
  for (uint32_t i = 1; i <= m; ++i) ASSERT_TRUE(Insert(t.get(), static_cast<int32_t>(10 * i), i));
  ASSERT_EQ(Run(t.get(), Root(t.get())).first, 0u);
  const uint32_t leftBlock = Root(t.get());
  TzdIndexPathPtr path(tree->CreateIndexPath());
  ASSERT_TRUE(Insert(t.get(), c.NewKey, 1000, path.get()));
  const uint32_t root = Root(t.get());
  ASSERT_NE(root, leftBlock);
  const std::vector<uint32_t> children = Children(t.get(), root);
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0], leftBlock);
  const auto left = Run(t.get(), children[0]);
  const auto right = Run(t.get(), children[1]);
  EXPECT_EQ(left.second.size(), c.LeftCount);
  EXPECT_EQ(right.second.size(), c.RightCount);
  EXPECT_EQ(right.first, c.RightFirst);
  EXPECT_EQ(PathOf(path).bpipPage, c.NewLeft ? children[0] : children[1]);
  EXPECT_EQ(ValueOf(static_cast<const uint8_t*>(path->Key)), c.NewKey);
  EXPECT_EQ(Separators(t.get(), root), std::vector<int32_t>{left.second.back()});
  EXPECT_EQ(PageCount(t.get()), 3u);
  Checked(t.get());
  t->Rollback();
}

// M = 10: S = 5 always; M = 11: S = 5, or 6 when the slot is above 5.
INSTANTIATE_TEST_SUITE_P(Sides, BstarTreeSplitTest,
                         ::testing::Values(TSplitCase{kTenSlots, 15, 6, 5, 2, true},      // slot 1 < S
                                           TSplitCase{kTenSlots, 55, 5, 6, 1, false},     // slot S, equal halves
                                           TSplitCase{kTenSlots, 95, 5, 6, 2, false},     // slot 9 > S
                                           TSplitCase{kElevenSlots, 15, 6, 6, 2, true},   // slot 1
                                           TSplitCase{kElevenSlots, 55, 6, 6, 2, true},   // slot S, left smaller
                                           TSplitCase{kElevenSlots, 75, 6, 6, 2, false}));  // slot 7: S = 6

struct TShiftCase {
  const char* Name;
  std::vector<int32_t> Extra;  // added to the two leaves 10 .. 50 and 60 .. 110
  int32_t NewKey;
  std::vector<std::vector<int32_t>> Leaves;
  size_t PathLeaf;  // the leaf the new key's path is on
};

class BstarTreeShiftTest : public BstarTreeTest, public ::testing::WithParamInterface<TShiftCase> {};

// A full leaf first moves keys to a sibling with room under the same
// parent, so that both end about equally full; a split comes only when
// neither sibling has two free slots.
TEST_P(BstarTreeShiftTest, AFullLeafMovesKeysToASiblingWithRoom) {
  const TShiftCase& c = GetParam();
  MakeIndex(kTenSlots);
  TTransPtr t = Begin();
  LoadTwoLeaves(t.get());
  for (int32_t v : c.Extra) ASSERT_TRUE(Insert(t.get(), v, v));
  const uint32_t root = Root(t.get());
  const std::vector<uint32_t> before = Children(t.get(), root);
  ASSERT_EQ(before.size(), 2u);
  TzdIndexPathPtr path(tree->CreateIndexPath());
  // Paths on keys that move, and on the key that takes the moved keys'
  // place, are placed again by their keys.
  TzdIndexPathPtr onFifty(tree->CreateIndexPath());
  TzdIndexPathPtr onSixty(tree->CreateIndexPath());
  ASSERT_TRUE(tree->FindKey(t.get(), Key(50).data(), 0, 0, 0, onFifty.get(), skaEqualFirst, nullptr));
  ASSERT_TRUE(tree->FindKey(t.get(), Key(60).data(), 0, 0, 0, onSixty.get(), skaEqualFirst, nullptr));
  ASSERT_TRUE(Insert(t.get(), c.NewKey, 1000, path.get()));
  const std::vector<uint32_t> children = Children(t.get(), root);
  std::vector<std::vector<int32_t>> leaves;
  std::vector<int32_t> lasts;
  for (uint32_t child : children) {
    leaves.push_back(Run(t.get(), child).second);
    lasts.push_back(leaves.back().back());
  }
  EXPECT_EQ(leaves, c.Leaves);
  lasts.pop_back();
  EXPECT_EQ(Separators(t.get(), root), lasts);
  EXPECT_EQ(PageCount(t.get()), children.size() + 1);
  EXPECT_EQ(children.front(), before[0]) << "the leaves stay";
  EXPECT_EQ(children.back(), before[1]);
  EXPECT_EQ(PathOf(path).bpipPage, children[c.PathLeaf]);
  EXPECT_EQ(ValueOf(static_cast<const uint8_t*>(path->Key)), c.NewKey);
  for (auto* p : {&onFifty, &onSixty}) {
    const int32_t value = ValueOf(static_cast<const uint8_t*>((*p)->Key));
    tree->ValidateIndexPath(t.get(), p->get());
    ASSERT_TRUE((*p)->IsOnKey());
    EXPECT_EQ(ValueOf(static_cast<const uint8_t*>((*p)->Key)), value);
    const auto run = Run(t.get(), PathOf(*p).bpipPage);
    EXPECT_EQ(run.second.at(PathOf(*p).bpipItem - run.first), value);
  }
  Checked(t.get());
  t->Rollback();
}

// The leaves start as 10 .. 50 (5 keys) and 60 .. 110 (6 keys) of 10 slots.
INSTANTIATE_TEST_SUITE_P(
    Cases, BstarTreeShiftTest,
    ::testing::Values(
        // The left leaf full, the right one 4 short: 2 keys go right.
        TShiftCase{"ToTheRightKeyStays", {11, 12, 13, 14, 15}, 16,
                   {{10, 11, 12, 13, 14, 15, 16, 20, 30}, {40, 50, 60, 70, 80, 90, 100, 110}}, 0},
        TShiftCase{"ToTheRightKeyAtTheCut", {11, 12, 13, 14, 15}, 35,
                   {{10, 11, 12, 13, 14, 15, 20, 30}, {35, 40, 50, 60, 70, 80, 90, 100, 110}}, 1},
        TShiftCase{"ToTheRightKeyMoves", {11, 12, 13, 14, 15}, 45,
                   {{10, 11, 12, 13, 14, 15, 20, 30}, {40, 45, 50, 60, 70, 80, 90, 100, 110}}, 1},
        // The right leaf full and last: 2 keys go left.
        TShiftCase{"ToTheLeftKeyStays", {111, 112, 113, 114}, 115,
                   {{10, 20, 30, 40, 50, 60, 70}, {80, 90, 100, 110, 111, 112, 113, 114, 115}}, 1},
        TShiftCase{"ToTheLeftKeyAtTheCut", {111, 112, 113, 114}, 75,
                   {{10, 20, 30, 40, 50, 60, 70}, {75, 80, 90, 100, 110, 111, 112, 113, 114}}, 1},
        TShiftCase{"ToTheLeftKeyMoves", {111, 112, 113, 114}, 65,
                   {{10, 20, 30, 40, 50, 60, 65, 70}, {80, 90, 100, 110, 111, 112, 113, 114}}, 0},
        // The right sibling one short of full: the left leaf splits.
        TShiftCase{"NoRoomSplits", {11, 12, 13, 14, 15, 111, 112, 113}, 16,
                   {{10, 11, 12, 13, 14}, {15, 16, 20, 30, 40, 50}, {60, 70, 80, 90, 100, 110, 111, 112, 113}}, 1}),
    [](const ::testing::TestParamInfo<TShiftCase>& aInfo) { return std::string(aInfo.param.Name); });

struct TAppendCase {
  const char* Name;
  bool OneValue;  // every entry has the key 7 and the references ascend
};

class BstarTreeAppendTest : public BstarTreeTest, public ::testing::WithParamInterface<TAppendCase> {};

// Entries past the last one of the index leave every leaf full but the
// last, and every internal node one key short of full but the last of its
// level: a load in key order makes the densest tree, not one of half-empty
// nodes.
TEST_P(BstarTreeAppendTest, EntriesInOrderFillEveryNodeButTheLast) {
  MakeIndex(kTenSlots, idAll);
  const uint32_t maxLeaf = tree->GetMaxLeafNodeKeyCount();
  const uint32_t maxInternal = tree->GetMaxInternalNodeKeyCount();
  // Enough leaves for internal nodes to split on two levels.
  const int32_t count = static_cast<int32_t>(maxLeaf * (maxInternal + 1) * (maxInternal + 1) + 7);
  TTransPtr t = Begin();
  TzdIndexPathPtr path(tree->CreateIndexPath());
  for (int32_t i = 1; i <= count; ++i) {
    const int32_t value = GetParam().OneValue ? 7 : i;
    ASSERT_TRUE(Insert(t.get(), value, i, path.get()));
    ASSERT_TRUE(path->IsOnKey());
    ASSERT_EQ(ValueOf(static_cast<const uint8_t*>(path->Key)), value);
    ASSERT_EQ(path->RefNr, i);
  }
  const TBtShape shape = Checked(t.get());
  ASSERT_EQ(shape.Entries.size(), static_cast<size_t>(count));
  EXPECT_EQ(shape.Depth, 3);
  EXPECT_EQ(shape.Leaves.size(), (static_cast<size_t>(count) + maxLeaf - 1) / maxLeaf);
  for (size_t i = 0; i + 1 < shape.Leaves.size(); ++i) {
    ASSERT_EQ(Run(t.get(), shape.Leaves[i]).second.size(), maxLeaf) << "leaf " << i;
  }
  EXPECT_EQ(PathOf(path).bpipPage, shape.Leaves.back());
  // Nodes made one after another draw different random high counter bits
  // (a block freed and made again is unlikely to repeat a counter).
  std::set<uint64_t> salts;
  for (uint32_t leaf : shape.Leaves) salts.insert(zdBtChangeCounter(Node(t.get(), leaf).data()) >> 48);
  EXPECT_GT(salts.size(), shape.Leaves.size() / 2);
  // Level by level from the root: all internal nodes but the last of their
  // level hold maxInternal - 1 keys or more.
  std::vector<uint32_t> level{Root(t.get())};
  while (!zdBtIsLeaf(Node(t.get(), level.front()).data())) {
    std::vector<uint32_t> below;
    for (size_t i = 0; i < level.size(); ++i) {
      const std::vector<uint8_t> n = Node(t.get(), level[i]);
      if (i + 1 < level.size()) {
        EXPECT_GE(zdBtKeyCount(n.data()), maxInternal - 1) << "internal node " << level[i];
      }
      for (uint32_t child : Children(t.get(), level[i])) below.push_back(child);
    }
    level = below;
  }
  EXPECT_EQ(level, shape.Leaves);
  // Keys between the loaded ones still go in, and the tree stays sound.
  for (int32_t i = 1; i <= count; i += 97) ASSERT_TRUE(Insert(t.get(), GetParam().OneValue ? 7 : i, count + i));
  Checked(t.get());
  t->Rollback();
}

INSTANTIATE_TEST_SUITE_P(Orders, BstarTreeAppendTest,
                         ::testing::Values(TAppendCase{"AscendingKeys", false}, TAppendCase{"AscendingReferences", true}),
                         [](const ::testing::TestParamInfo<TAppendCase>& aInfo) {
                           return std::string(aInfo.param.Name);
                         });

TEST_F(BstarTreeTest, DuplicatesAreOrderedByReferenceAcrossLeaves) {
  MakeIndex(kTenSlots, idAll);
  TTransPtr t = Begin();
  std::vector<std::pair<int32_t, int64_t>> expected;
  std::mt19937 random(7);
  std::vector<int64_t> refs;
  for (int64_t r = 1; r <= 40; ++r) refs.push_back(r * 3);
  std::shuffle(refs.begin(), refs.end(), random);
  for (int64_t r : refs) ASSERT_TRUE(Insert(t.get(), 5, r));
  ASSERT_TRUE(Insert(t.get(), 4, 500));
  ASSERT_TRUE(Insert(t.get(), 6, 1));
  EXPECT_FALSE(Insert(t.get(), 5, 9)) << "the same pair twice";
  expected.emplace_back(4, 500);
  for (int64_t r = 1; r <= 40; ++r) expected.emplace_back(5, r * 3);
  expected.emplace_back(6, 1);
  const TBtShape shape = Checked(t.get());
  EXPECT_GT(shape.Leaves.size(), 3u);
  EXPECT_EQ(Entries(t.get()), expected);
  t->Rollback();
}

TEST_F(BstarTreeTest, AUniqueIndexRefusesAnEqualKey) {
  MakeIndex(kTenSlots, idNone);
  TTransPtr t = Begin();
  for (int32_t v = 0; v < 30; ++v) ASSERT_TRUE(Insert(t.get(), v, v + 1));
  // A refused change leaves every node as it was, change counters
  // included (the leaf is fetched for change before the search refuses).
  const auto nodes = [&] {
    const uint32_t root = Root(t.get());
    std::vector<std::vector<uint8_t>> images{Node(t.get(), root)};
    for (uint32_t child : Children(t.get(), root)) images.push_back(Node(t.get(), child));
    return images;
  };
  const std::vector<std::vector<uint8_t>> before = nodes();
  ASSERT_GT(before.size(), 2u) << "a tree of two levels";
  EXPECT_FALSE(Insert(t.get(), 17, 99));
  EXPECT_FALSE(Delete(t.get(), 99, 1));
  EXPECT_TRUE(nodes() == before);
  EXPECT_EQ(Checked(t.get()).Entries.size(), 30u);
  EXPECT_FALSE(tree->GetAddKeyRefsToKeys());
  t->Rollback();
}

TEST_F(BstarTreeTest, ANullDistinctIndexRefusesEqualKeysInNeighbouringLeaves) {
  MakeIndex(kTenSlots, idNull);
  ASSERT_TRUE(tree->GetDupsNullOnly());
  TTransPtr t = Begin();
  // Eleven keys split the leaf: 10 .. 50 stay left (the last is 50 #5).
  LoadTwoLeaves(t.get());
  const uint32_t root = Root(t.get());
  ASSERT_EQ(Separators(t.get(), root), std::vector<int32_t>{50});
  // (50, #9) would be the first entry of the right leaf.
  EXPECT_FALSE(Insert(t.get(), 50, 9));
  // (60, #1) would end the left leaf, before (60, #6) on the right.
  EXPECT_FALSE(Insert(t.get(), 60, 1));
  EXPECT_FALSE(Insert(t.get(), 30, 77)) << "within one leaf";
  // Keys with NULLs may repeat.
  for (int64_t r = 100; r < 125; ++r) ASSERT_TRUE(Insert(t.get(), 0, r, nullptr, true));
  EXPECT_FALSE(Insert(t.get(), 0, 110, nullptr, true)) << "but not the same pair";
  EXPECT_EQ(Checked(t.get()).Entries.size(), 36u);
  t->Rollback();
}

TEST_F(BstarTreeTest, DeletingALeafsLastKeyRewritesTheSeparator) {
  MakeIndex(kTenSlots);
  TTransPtr t = Begin();
  LoadTwoLeaves(t.get());
  ASSERT_TRUE(Insert(t.get(), 45, 45));
  const uint32_t root = Root(t.get());
  ASSERT_EQ(Separators(t.get(), root), std::vector<int32_t>{50});
  ASSERT_EQ(Run(t.get(), Children(t.get(), root)[0]).second, (std::vector<int32_t>{10, 20, 30, 40, 45, 50}));
  TzdIndexPathPtr path(tree->CreateIndexPath());
  ASSERT_TRUE(Delete(t.get(), 50, 5, path.get()));
  EXPECT_EQ(Separators(t.get(), root), std::vector<int32_t>{45});
  // The path waits after the left leaf's new last key.
  EXPECT_TRUE(path->IsDeleted());
  EXPECT_EQ(path->CheckCurrentState(), 8708u);
  EXPECT_EQ(path->Position, ippOnCrackAfter);
  EXPECT_EQ(PathOf(path).bpipPage, Children(t.get(), root)[0]);
  Checked(t.get());
  t->Rollback();
}

TEST_F(BstarTreeTest, AnUnderfullLeafBorrowsOrMerges) {
  MakeIndex(kTenSlots);
  TTransPtr t = Begin();
  LoadTwoLeaves(t.get());
  for (int32_t i = 12; i <= 14; ++i) ASSERT_TRUE(Insert(t.get(), 10 * i, i));
  uint32_t root = Root(t.get());
  // Left 10 .. 50 (5 keys, the least a leaf keeps), right 60 .. 140.
  ASSERT_EQ(Run(t.get(), Children(t.get(), root)[1]).second.size(), 9u);
  // Below 5 keys the left leaf borrows (9 + 4) / 2 - 4 = 2 keys.
  ASSERT_TRUE(Delete(t.get(), 20, 2));
  EXPECT_EQ(Run(t.get(), Children(t.get(), root)[0]).second, (std::vector<int32_t>{10, 30, 40, 50, 60, 70}));
  EXPECT_EQ(Run(t.get(), Children(t.get(), root)[1]).second.size(), 7u);
  EXPECT_EQ(Separators(t.get(), root), std::vector<int32_t>{70});
  Checked(t.get());
  // Two leaves of 5: the next delete cannot borrow and merges them; the
  // root, left with one child, gives way to the leaf.
  for (int32_t v : {140, 130, 10}) ASSERT_TRUE(Delete(t.get(), v, v / 10));
  ASSERT_EQ(PageCount(t.get()), 3u);
  ASSERT_TRUE(Delete(t.get(), 30, 3));
  EXPECT_EQ(PageCount(t.get()), 1u);
  root = Root(t.get());
  EXPECT_EQ(Run(t.get(), root).second, (std::vector<int32_t>{40, 50, 60, 70, 80, 90, 100, 110, 120}));
  EXPECT_EQ(Node(t.get(), root)[kzdBtNodeKind], kzdBtLeaf);
  Checked(t.get());
  t->Rollback();
}

TEST_F(BstarTreeTest, TheLastDeleteEmptiesTheIndex) {
  MakeIndex(kTenSlots);
  TTransPtr t = Begin();
  TzdIndexPathPtr path(tree->CreateIndexPath());
  ASSERT_TRUE(Insert(t.get(), 1, 1));
  EXPECT_FALSE(Delete(t.get(), 1, 2)) << "another record";
  EXPECT_FALSE(Delete(t.get(), 2, 1));
  ASSERT_TRUE(Delete(t.get(), 1, 1, path.get()));
  EXPECT_EQ(Root(t.get()), kzdBtNoBlock);
  EXPECT_EQ(PageCount(t.get()), 0u);
  EXPECT_TRUE(path->IsBof());
  EXPECT_FALSE(Delete(t.get(), 1, 1));
  Checked(t.get());
  t->Rollback();
}

TEST_F(BstarTreeTest, DeleteAllKeysFreesEveryNode) {
  MakeIndex(kTenSlots);
  TTransPtr t = Begin();
  for (int32_t i = 0; i < 300; ++i) ASSERT_TRUE(Insert(t.get(), i * 7 % 300, i + 1));
  const TBtShape shape = Checked(t.get());
  ASSERT_GE(shape.Depth, 2);
  t->Commit();
  t = Begin();
  tree->DeleteAllKeys(t.get());
  EXPECT_EQ(Root(t.get()), kzdBtNoBlock);
  EXPECT_EQ(PageCount(t.get()), 0u);
  uint32_t keys = 1;
  tree->GetKeyCount(t.get(), keys);
  EXPECT_EQ(keys, 0u);
  TzdHeaderAccessPtr header(tableFiles[0]->GetMain()->HeaderAccess(t.get(), false));
  const auto free = dynamic_cast<Tzd2xFileHeaderAccess&>(*header).CheckStructure(t.get());
  // Every node is free again, or keeps the free-block map.
  const auto inMap = [&](uint32_t aPage) {
    return std::find(free.MapBlocks.begin(), free.MapBlocks.end(), aPage) != free.MapBlocks.end();
  };
  for (uint32_t page : shape.Pages) EXPECT_TRUE(free.FreeBlocks.contains(page) || inMap(page)) << page;
  t->Commit();
  // The index works again from empty.
  t = Begin();
  ASSERT_TRUE(Insert(t.get(), 3, 3));
  EXPECT_EQ(Checked(t.get()).Entries.size(), 1u);
  t->Rollback();
}

TEST_F(BstarTreeTest, ABlockThatIsNoNodeIsReported) {
  MakeIndex(kTenSlots);
  TTransPtr t = Begin();
  for (int32_t i = 0; i < 12; ++i) ASSERT_TRUE(Insert(t.get(), i, i + 1));
  const uint32_t root = Root(t.get());
  const uint32_t child = Children(t.get(), root)[1];
  {
    TzdIndexHeaderAccessPtr header(tree->CreateHeaderAccess(t.get(), false, false, 0, 0));
    TzdHeldBlock node = tree->ReadNode(t.get(), child, true);
    zdBtSetKeyCount(node.Get(), 60000);
  }
  const std::u16string text = zd_test::ErrorTextOf([&] { Insert(t.get(), 11, 99); });
  EXPECT_NE(text.find(u"leaf run out of the slots"), std::u16string::npos) << zdUtf16ToUtf8(text);
  EXPECT_EQ(zd_test::ErrorCodeOf([&] { Delete(t.get(), 11, 12); }), 8961u);
  {
    TzdIndexHeaderAccessPtr header(tree->CreateHeaderAccess(t.get(), false, true, 0, 0));
    header->SetIndexRoot(9999);
  }
  EXPECT_EQ(zd_test::ErrorCodeOf([&] { Insert(t.get(), 11, 99); }), 15409u);
  t->Rollback();
}

// Inserts, deletes and finds against a sorted set, the tree checked after
// every step; every few steps a random range (empty, inverted, exclusive,
// open or compared on A alone) is iterated both ways and walked by record
// numbers with and without a key filter, and a path left by a delete is
// stepped from after the next change near it. Some records hold several
// keys (a token index's way), so that no walk may stop by reference.
class BstarTreeModelTest : public BstarTreeFixture,
                           public ::testing::WithParamInterface<std::tuple<TzdBlockSize, TzdIndexDups>> {
 protected:
  using TEntry = std::pair<int32_t, int64_t>;
  using TModel = std::set<TEntry>;

  TEntry At(const TzdIndexPathPtr& aPath) const {
    return {ValueOf(static_cast<const uint8_t*>(aPath->Key)), aPath->RefNr};
  }
  // The order of entries in the index: by A, then (with duplicates) by
  // reference.
  bool Before(const TEntry& aLeft, const TEntry& aRight) const {
    return unique ? aLeft.first < aRight.first : aLeft < aRight;
  }

  // One bound of a random range, drawn from aRandom.
  struct TBound {
    bool Valid = false;
    int32_t Value = 0;
    bool Exclusive = false;
    std::vector<uint8_t> Key;
    TzdRangeInfo Info;
  };
  TBound DrawBound(std::mt19937& aRandom) {
    TBound b;
    b.Valid = aRandom() % 6 != 0;
    b.Value = static_cast<int32_t>(aRandom() % 160) - 5;
    b.Exclusive = aRandom() % 3 == 0;
    b.Key = Key(b.Value);
    b.Info.riKey = b.Key.data();
    b.Info.riValid = b.Valid;
    b.Info.riExclusive = b.Exclusive;
    // A alone takes part, or the whole key (B is the same everywhere).
    b.Info.riFieldCount = static_cast<int32_t>(aRandom() % 2);
    return b;
  }

  // Checks one range against the model: both iterations and the record
  // numbers of its first, a middle and its last key.
  void CheckRange(const TModel& aModel, std::mt19937& aRandom) {
    const TBound low = DrawBound(aRandom);
    const TBound high = DrawBound(aRandom);
    const bool filtered = aRandom() % 2 == 0;
    TBtTestFilter notThird([&](const void* aKey) { return ValueOf(static_cast<const uint8_t*>(aKey)) % 3 != 0; });
    IzdFilterEngine* keyFilter = filtered ? &notThird : nullptr;
    SCOPED_TRACE(testing::Message() << "range " << (low.Valid ? low.Value : -99) << (low.Exclusive ? "x" : "") << " .. "
                                    << (high.Valid ? high.Value : 999) << (high.Exclusive ? "x" : "")
                                    << (filtered ? " filtered" : ""));
    std::vector<TEntry> expected;
    for (const TEntry& e : aModel) {
      if (low.Valid && (e.first < low.Value || (e.first == low.Value && low.Exclusive))) continue;
      if (high.Valid && (e.first > high.Value || (e.first == high.Value && high.Exclusive))) continue;
      if (filtered && e.first % 3 == 0) continue;
      expected.push_back(e);
    }
    TzdIndexPathPtr path(tree->CreateIndexPath());
    std::vector<TEntry> seen;
    const TzdKeyIterator collect = [&](void*, int64_t aRef, const void* aKey) {
      seen.emplace_back(ValueOf(static_cast<const uint8_t*>(aKey)), aRef);
      return kirContinue;
    };
    tree->Iterate(nullptr, path.get(), nullptr, collect, nullptr, nullptr, low.Info, high.Info, nullptr, keyFilter);
    ASSERT_EQ(seen, expected);
    EXPECT_TRUE(path->IsEof());
    seen.clear();
    tree->IterateBackward(nullptr, path.get(), nullptr, collect, nullptr, nullptr, low.Info, high.Info, nullptr,
                          keyFilter);
    ASSERT_EQ(seen, std::vector<TEntry>(expected.rbegin(), expected.rend()));
    EXPECT_TRUE(path->IsBof());

    const auto count = static_cast<uint32_t>(expected.size());
    EXPECT_EQ(tree->RecNoSet(nullptr, count + 1, path.get(), low.Info, high.Info, nullptr, keyFilter, false), 8706u);
    EXPECT_TRUE(path->IsEof());
    EXPECT_EQ(tree->RecNoSet(nullptr, count + 1, path.get(), low.Info, high.Info, nullptr, keyFilter, true), 8705u);
    EXPECT_TRUE(path->IsBof());
    if (count == 0) return;
    for (uint32_t n : {1u, count / 2 + 1, count}) {
      SCOPED_TRACE(n);
      for (bool flip : {false, true}) {
        ASSERT_EQ(tree->RecNoSet(nullptr, n, path.get(), low.Info, high.Info, nullptr, keyFilter, flip), 0u);
        ASSERT_EQ(At(path), expected[flip ? count - n : n - 1]);
        uint32_t number = 0;
        ASSERT_EQ(tree->RecNoGet(nullptr, path.get(), low.Info, high.Info, nullptr, keyFilter, number, flip), 0u);
        EXPECT_EQ(number, n);
        ASSERT_EQ(tree->RecNoGet(nullptr, path.get(), low.Info, high.Info, nullptr, keyFilter, number, !flip), 0u);
        EXPECT_EQ(number, count - n + 1);
      }
    }
  }

  // Steps copies of a path left by deleting aDeleted, after later changes,
  // both ways: they land on the entries around the deleted one.
  void CheckDeletedPath(const TModel& aModel, TzdBaseTransaction* aTrans, const TzdIndexPathPtr& aPath,
                        const TEntry& aDeleted) {
    SCOPED_TRACE(testing::Message() << "path of deleted " << aDeleted.first << " #" << aDeleted.second);
    // On the crack before the key, the key itself counts as after the
    // path once it is back; on the crack after it, as before it.
    const bool crackBefore = aPath->Position == ippOnCrackBefore;
    std::optional<TEntry> next;
    std::optional<TEntry> prev;
    for (const TEntry& e : aModel) {
      const bool before = Before(e, aDeleted);
      const bool after = Before(aDeleted, e);
      if (before || (!after && !crackBefore)) prev = e;
      if (!next && (after || (!before && crackBefore))) next = e;
    }
    TzdIndexPathPtr forward(aPath->Duplicate());
    TzdIndexPathPtr backward(aPath->Duplicate());
    ASSERT_EQ(tree->NextKey(aTrans, forward.get(), nullptr), next.has_value());
    if (next) {
      EXPECT_EQ(At(forward), *next);
    }
    ASSERT_EQ(tree->PrevKey(aTrans, backward.get(), nullptr), prev.has_value());
    if (prev) {
      EXPECT_EQ(At(backward), *prev);
    }
  }

  bool unique = false;
};

TEST_P(BstarTreeModelTest, MatchesASortedSet) {
  const auto [size, dups] = GetParam();
  // Small fan-outs so that a few hundred keys make several levels.
  MakeIndex(size == zdbs4k ? 300 : 4000, dups, size, true);
  ASSERT_LT(tree->GetMaxLeafNodeKeyCount(), 20);
  unique = dups == idNone;
  TModel model;
  std::mt19937 random(size * 10 + dups);
  TTransPtr t = Begin();
  int64_t nextRef = 1;
  TzdIndexPathPtr path(tree->CreateIndexPath());
  const auto hasKey = [&](int32_t aValue) {
    auto at = model.lower_bound({aValue, INT64_MIN});
    return at != model.end() && at->first == aValue;
  };
  // A path a delete left, and the entry it deleted.
  TzdIndexPathPtr deletedPath;
  TEntry deleted;
  for (int step = 0; step < 1500; ++step) {
    SCOPED_TRACE(step);
    const int op = static_cast<int>(random() % 10);
    int32_t value = static_cast<int32_t>(random() % 150);
    // After a delete, the next changes are made next to the deleted key,
    // mostly in its leaf.
    if (deletedPath) value = std::max(0, deleted.first + static_cast<int32_t>(random() % 5) - 2);
    if (op < 6 || model.empty()) {
      // One record in four holds several keys.
      const int64_t ref = random() % 4 == 0 ? 1 + static_cast<int64_t>(random() % 5) : 100 + nextRef++;
      const bool expected = unique ? !hasKey(value) : !model.contains({value, ref});
      ASSERT_EQ(Insert(t.get(), value, ref, path.get()), expected);
      if (expected) {
        model.insert({value, ref});
        ASSERT_TRUE(path->IsOnKey());
        ASSERT_EQ(path->RefNr, ref);
      }
    } else if (op < 9) {
      auto at = model.begin();
      std::advance(at, static_cast<long>(random() % model.size()));
      ASSERT_TRUE(Delete(t.get(), at->first, at->second, path.get()));
      const TEntry gone = *at;
      model.erase(at);
      if (!model.empty()) {
        ASSERT_TRUE(path->IsDeleted());
        ASSERT_EQ(At(path), gone) << "the path keeps the deleted entry";
        deletedPath.reset(path->Duplicate());
        deleted = gone;
      }
    } else {
      // An absent entry (in a unique index the key alone names one).
      if (!unique || !hasKey(value)) {
        ASSERT_FALSE(Delete(t.get(), value, nextRef + 500));
      }
      ASSERT_FALSE(Delete(t.get(), 1000 + value, 1));
    }
    const TBtShape shape = CheckBstarTree(*tree, t.get());
    ASSERT_EQ(shape.Error, "");
    ASSERT_EQ(shape.Entries.size(), model.size());
    auto m = model.begin();
    for (const TBtEntry& e : shape.Entries) {
      ASSERT_EQ(ValueOf(e.first.data()), m->first);
      ASSERT_EQ(e.second, m->second);
      ++m;
    }
    if (deletedPath && step % 3 == 0) {
      CheckDeletedPath(model, t.get(), deletedPath, deleted);
      deletedPath.reset();
    }
    if (step == 700) {
      // Halfway: what the transaction did survives its commit.
      t->Commit();
      t = Begin();
    }
    if (step % 20 == 0) {
      t->Commit();
      CheckRange(model, random);
      t = Begin();
    }
  }
  // Emptying the tree leaves no page.
  deletedPath.reset();
  while (!model.empty()) {
    ASSERT_TRUE(Delete(t.get(), model.begin()->first, model.begin()->second));
    model.erase(model.begin());
    ASSERT_EQ(CheckBstarTree(*tree, t.get()).Error, "");
  }
  EXPECT_EQ(PageCount(t.get()), 0u);
  t->Rollback();
}

// An insert whose key begins or ends its leaf's run leads the next insert
// to that leaf without a descent while the leaf is unchanged: appends,
// descending keys, keys between the first and the last of the leaf, keys
// the leaf must not take, an equal key, a nested level rolled back under
// the leaf, deletes that merge and free the last leaves, the tree
// emptied, a commit and a rollback; after every step the tree is sound and
// holds what a sorted set holds, and each insert places its path on its
// entry.
class BstarTreeAppendHintTest : public BstarTreeFixture, public ::testing::WithParamInterface<TzdIndexDups> {};

TEST_P(BstarTreeAppendHintTest, AppendsThroughTheLastLeafKeepTheTreeSound) {
  const TzdIndexDups dups = GetParam();
  const bool unique = dups == idNone;
  MakeIndex(300, dups, zdbs4k, true);
  ASSERT_LT(tree->GetMaxLeafNodeKeyCount(), 20);
  using TEntry = std::pair<int32_t, int64_t>;
  std::set<TEntry> model;
  TTransPtr t = Begin();
  TzdIndexPathPtr path(tree->CreateIndexPath());
  const auto check = [&](const char* aWhat) {
    const TBtShape shape = CheckBstarTree(*tree, t.get());
    ASSERT_EQ(shape.Error, "") << aWhat;
    std::vector<TEntry> entries;
    for (const TBtEntry& e : shape.Entries) entries.emplace_back(ValueOf(e.first.data()), e.second);
    ASSERT_EQ(entries, std::vector<TEntry>(model.begin(), model.end())) << aWhat;
  };
  const auto insert = [&](int32_t aValue, int64_t aRef) {
    const auto at = model.lower_bound({aValue, INT64_MIN});
    const bool expected = unique ? at == model.end() || at->first != aValue : !model.contains({aValue, aRef});
    ASSERT_EQ(Insert(t.get(), aValue, aRef, path.get()), expected) << aValue << " #" << aRef;
    if (!expected) return;
    model.insert({aValue, aRef});
    ASSERT_TRUE(path->IsOnKey());
    ASSERT_EQ(path->RefNr, aRef);
  };
  const auto append = [&](int32_t aFrom, int32_t aTo, int32_t aStep) {
    for (int32_t v = aFrom; v < aTo; v += aStep) insert(v, 1000 + v);
  };
  // Ends the model's entries from the last back while their values are at
  // least aFrom.
  const auto deleteFrom = [&](int32_t aFrom) {
    while (!model.empty() && std::prev(model.end())->first >= aFrom) {
      const TEntry last = *std::prev(model.end());
      ASSERT_TRUE(Delete(t.get(), last.first, last.second));
      model.erase(last);
    }
  };

  // Appends, each key twice (a second entry by reference with duplicates,
  // refused without).
  for (int32_t v = 0; v < 400; v += 4) {
    insert(v, 1000 + v);
    insert(v, 5000 + v);
  }
  check("appended");
  t->Commit();
  const std::set<TEntry> committed = model;
  t = Begin();
  append(400, 600, 4);
  check("appended after a commit");
  // After each key that ends the run, one inside the last leaf.
  for (int32_t v = 600; v < 800; v += 4) {
    insert(v + 2, 1000 + v + 2);
    insert(v + 1, 1000 + v + 1);
    insert(v + 3, 1000 + v + 3);
  }
  check("inside the last leaf");
  // A nested level's appends go back; appends again over what is left.
  const std::set<TEntry> beforeLevel = model;
  t->StartNested(true);
  append(1000, 1400, 2);
  t->Rollback();
  model = beforeLevel;
  check("nested level rolled back");
  append(1000, 1200, 3);
  check("appended after the rollback");
  // The last leaves merged and freed, then appends.
  deleteFrom(700);
  check("last entries deleted");
  append(2000, 2200, 2);
  check("appended after the deletes");
  // After appends, keys that the last leaf does not take.
  insert(1, 1001);
  append(2200, 2210, 2);
  insert(102, 1102);
  append(2210, 2220, 2);
  insert(1999, 2999);
  check("keys before the last leaf");
  // Emptied, then appends into a new root leaf.
  tree->DeleteAllKeys(t.get());
  model.clear();
  check("emptied");
  for (int32_t v = 400; v >= 200; --v) insert(v, 1000 + v);
  check("descending into the emptied tree");
  insert(301, 2301);
  append(401, 420, 1);
  for (int32_t v = 199; v >= 150; --v) insert(v, 1000 + v);
  check("descending after appends");
  // The transaction rolled back: what the commit left, then appends.
  t->Rollback();
  t = Begin();
  model = committed;
  check("rolled back");
  // A key just before a leaf's first key, then one below the separator
  // under that leaf (every key present is tried as a leaf's first key).
  for (int32_t v = 396; v >= 8; v -= 4) {
    insert(v - 1, 1000 + v - 1);
    insert(v - 6, 1000 + v - 6);
  }
  check("keys before the first keys of leaves");
  // Again a key before a leaf's first key, then one past the last key of
  // the tree.
  for (int32_t v = 396; v >= 8; v -= 4) {
    insert(v - 3, 1000 + v - 3);
    insert(3000 + v, 4000 + v);
  }
  check("keys past the last keys of leaves");
  append(400, 700, 1);
  check("appended after the rollback of the transaction");
  t->Commit();
}

INSTANTIATE_TEST_SUITE_P(Dups, BstarTreeAppendHintTest, ::testing::Values(idAll, idNone));

INSTANTIATE_TEST_SUITE_P(Blocks, BstarTreeModelTest,
                         ::testing::Combine(::testing::Values(zdbs4k, zdbs64k), ::testing::Values(idAll, idNone)));

}  // namespace
}  // namespace zdtest
