#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"
#include "tests/engine/dictionary/zdsdDictionaryTestSupport.h"
#include "tests/engine/storage/zdseIndexEngineStaticKeyBstarTreeTestSupport.h"

namespace zdtest {
namespace {

constexpr int32_t kTenSlots = 380;

using TKeyTest = TBtTestFilter;

class BstarTreePositionTest : public BstarTreeFixture {
 protected:
  // (A, ref) under the path.
  std::pair<int32_t, int64_t> At(TzdIndexPathPtr& aPath) {
    return {ValueOf(static_cast<const uint8_t*>(aPath->Key)), aPath->RefNr};
  }
  bool Find(TzdBaseTransaction* aTrans, int32_t aValue, TzdSearchKeyAction aAction, TzdIndexPathPtr& aPath,
            IzdFilterEngine* aFilter = nullptr) {
    return tree->FindKey(aTrans, Key(aValue).data(), 0, 0, 0, aPath.get(), aAction, aFilter);
  }
  TzdRangeInfo Bound(const std::vector<uint8_t>& aKey, bool aExclusive = false) {
    TzdRangeInfo r;
    r.riKey = aKey.data();
    r.riExclusive = aExclusive;
    r.riValid = true;
    return r;
  }
  // Values 1 .. aCount (ref = value) in a committed transaction, inserted
  // in a scattered order.
  void Fill(int32_t aCount) {
    TTransPtr t = Begin();
    for (int32_t i = 0; i < aCount; ++i) {
      const int32_t v = (i * 37) % aCount + 1;
      ASSERT_TRUE(Insert(t.get(), v, v));
    }
    t->Commit();
  }
  TzdIndexPathPtr NewPath() { return TzdIndexPathPtr(tree->CreateIndexPath()); }
};

TEST_F(BstarTreePositionTest, SearchActionsOnDuplicates) {
  MakeIndex(kTenSlots, idAll);
  TTransPtr t = Begin();
  // 10 with 25 references spans several leaves.
  for (int64_t r = 1; r <= 25; ++r) ASSERT_TRUE(Insert(t.get(), 10, 100 + (r * 7) % 25));
  ASSERT_TRUE(Insert(t.get(), 5, 1006));
  ASSERT_TRUE(Insert(t.get(), 20, 1021));
  ASSERT_TRUE(Insert(t.get(), 20, 1022));
  ASSERT_TRUE(Insert(t.get(), 30, 1031));
  ASSERT_TRUE(Insert(t.get(), 20, 7));
  ASSERT_GT(Checked(t.get()).Leaves.size(), 2u);
  TzdIndexPathPtr path = NewPath();
  struct TCase {
    int32_t Value;
    TzdSearchKeyAction Action;
    bool Result;
    TzdIndexPathPosition Position;
    std::pair<int32_t, int64_t> Entry;  // when on a key
  };
  const TCase cases[] = {
      {10, skaEqualFirst, true, ippOnKey, {10, 100}},
      {10, skaEqualLast, true, ippOnKey, {10, 124}},
      {10, skaGreater, true, ippOnKey, {20, 7}},
      {10, skaSmaller, true, ippOnKey, {5, 1006}},
      {10, skaGreaterEqual, true, ippOnKey, {10, 100}},
      {10, skaSmallerEqual, true, ippOnKey, {10, 124}},
      {15, skaGreaterEqual, true, ippOnKey, {20, 7}},
      {15, skaSmallerEqual, true, ippOnKey, {10, 124}},
      {15, skaEqualFirst, false, ippUnknown, {}},  // on a crack
      {99, skaGreaterEqual, true, ippEof, {}},
      {1, skaSmaller, true, ippBof, {}},
      {20, skaEqualFirst, true, ippOnKey, {20, 7}},
      {20, skaEqualLast, true, ippOnKey, {20, 1022}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Value) + " action " + std::to_string(c.Action));
    EXPECT_EQ(Find(t.get(), c.Value, c.Action, path), c.Result);
    if (c.Position == ippUnknown) {
      EXPECT_TRUE(path->IsOnCrack());
    } else {
      EXPECT_EQ(path->Position, c.Position);
    }
    if (c.Position == ippOnKey) {
      EXPECT_EQ(At(path), c.Entry);
    }
  }
  // Any equal key will do for skaAnyEqual.
  EXPECT_TRUE(Find(t.get(), 10, skaAnyEqual, path));
  EXPECT_EQ(At(path).first, 10);
  // The exact entry by key and reference.
  EXPECT_TRUE(tree->FindKey(t.get(), Key(10).data(), 0, 0, 117, path.get(), skaEqualFirst, nullptr));
  EXPECT_EQ(At(path), (std::pair<int32_t, int64_t>{10, 117}));
  // A key filter applies to the step that follows the walk.
  TKeyTest odd([&](const void* aKey) { return ValueOf(static_cast<const uint8_t*>(aKey)) % 2 == 1; });
  EXPECT_TRUE(Find(t.get(), 6, skaGreaterEqual, path, &odd));
  EXPECT_TRUE(path->IsEof()) << "no odd key from 6 on";
  // It applies as well to the searches that step past equal keys.
  EXPECT_TRUE(Find(t.get(), 10, skaGreater, path, &odd));
  EXPECT_TRUE(path->IsEof());
  EXPECT_TRUE(Find(t.get(), 20, skaSmaller, path, &odd));
  EXPECT_EQ(At(path), (std::pair<int32_t, int64_t>{5, 1006}));
  t->Rollback();
}

// A key of integer parts (A ascending, C descending with NULL last) is
// searched through the key engine's comparison plan: every action, over
// the whole key and over its first field, lands where the records' own
// order (the key fields compared in place) says, NULLs and duplicates
// included.
TEST_F(BstarTreePositionTest, AKeyOfIntegersSearchesAsItsRecordsOrder) {
  table.AddField(u"A", zdtInt32);
  table.AddField(u"C", zdtInt16);
  TzdIndexDescriptor* index = table.Indices().AddIndex(u"ByAC", 0, idAll, u"");
  auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
  key->Add(0);
  TzdKeyFieldDescriptor* c = key->Add(1);
  c->SetAscend(false);
  c->SetNullBehaviour(nbBottom);
  BuildEngines(zdbs4k, false);
  const TzdBaseKeyEngine& keys = *tree->GetKeyEngine();
  ASSERT_NE(keys.GetComparePlan(), nullptr);
  std::mt19937 random(3);
  // A record with A in -150 .. 149 and C in -3 .. 3, either sometimes NULL.
  const auto record = [&] {
    const TzdFieldsDescriptor& fields = table.Fields();
    std::vector<uint8_t> r(static_cast<size_t>(fields.GetRecordLength()));
    fields.InitRecord(r.data());
    const auto a = static_cast<int32_t>(random() % 300) - 150;
    const auto c = static_cast<int16_t>(static_cast<int>(random() % 7) - 3);
    if (random() % 10 != 0) fields.fsdSetFieldByIndexAsVariant(r.data(), 0, TzdVariant::Integer(a));
    if (random() % 8 != 0) fields.fsdSetFieldByIndexAsVariant(r.data(), 1, TzdVariant::SmallInt(c));
    return r;
  };
  const auto keyOf = [&](const std::vector<uint8_t>& aRecord) {
    std::vector<uint8_t> k(keys.GetKeyLength());
    EXPECT_EQ(keys.BuildKey(aRecord.data(), k.data(), 0, true), 0u);
    return k;
  };
  // The entries in the records' order (references ascending among equal
  // keys).
  std::vector<std::pair<std::vector<uint8_t>, int64_t>> model;
  TTransPtr t = Begin();
  for (int64_t ref = 1; ref <= 6000; ++ref) {
    model.emplace_back(record(), ref);
    ASSERT_TRUE(tree->InsertKey(t.get(), keyOf(model.back().first).data(), ref, nullptr));
  }
  std::stable_sort(model.begin(), model.end(), [&](const auto& aLeft, const auto& aRight) {
    return keys.CompareRecord(aLeft.first.data(), aRight.first.data()) < 0;
  });
  ASSERT_GT(Checked(t.get()).Leaves.size(), 10u);
  TzdIndexPathPtr path = NewPath();
  for (int probe = 0; probe < 150; ++probe) {
    const std::vector<uint8_t> searched = record();
    const std::vector<uint8_t> searchKey = keyOf(searched);
    for (int32_t fields : {0, 1}) {
      // The first entry not below the searched record, and the first above
      // it, over the compared fields.
      const auto order = [&](size_t aAt) {
        return keys.CompareRecord(model[aAt].first.data(), 0, searched.data(), 0, fields, 0);
      };
      size_t low = 0;
      while (low < model.size() && order(low) < 0) ++low;
      size_t high = low;
      while (high < model.size() && order(high) == 0) ++high;
      const bool equal = high > low;
      struct TCase {
        TzdSearchKeyAction Action;
        int64_t At;  // the index of the entry in the model: -1 before the first, model.size() past the last
      };
      const int64_t lo = static_cast<int64_t>(low), hi = static_cast<int64_t>(high);
      for (TCase c : {TCase{skaGreaterEqual, lo}, TCase{skaGreater, hi}, TCase{skaSmallerEqual, hi - 1},
                      TCase{skaSmaller, lo - 1}, TCase{skaEqualFirst, equal ? lo : -2},
                      TCase{skaEqualLast, equal ? hi - 1 : -2}}) {
        SCOPED_TRACE("probe " + std::to_string(probe) + " fields " + std::to_string(fields) + " action " +
                     std::to_string(c.Action));
        const bool found = tree->FindKey(t.get(), searchKey.data(), fields, 0, 0, path.get(), c.Action, nullptr);
        if (c.At == -2) {
          EXPECT_FALSE(found);
        } else if (c.At == -1) {
          EXPECT_TRUE(path->IsBof());
        } else if (c.At == static_cast<int64_t>(model.size())) {
          EXPECT_TRUE(path->IsEof());
        } else {
          ASSERT_EQ(path->Position, ippOnKey);
          EXPECT_EQ(path->RefNr, model[static_cast<size_t>(c.At)].second);
        }
      }
    }
  }
  t->Rollback();
}

TEST_F(BstarTreePositionTest, AnEmptyIndex) {
  MakeIndex(kTenSlots, idAll);
  TzdIndexPathPtr path = NewPath();
  EXPECT_TRUE(Find(nullptr, 3, skaSmaller, path));
  EXPECT_TRUE(path->IsBof());
  EXPECT_TRUE(Find(nullptr, 3, skaAnyGreater, path));
  EXPECT_TRUE(path->IsEof());
  EXPECT_FALSE(Find(nullptr, 3, skaEqualFirst, path));
  EXPECT_FALSE(tree->NextKey(nullptr, path.get(), nullptr));
  EXPECT_TRUE(path->IsEof());
  path->Clear();
  EXPECT_FALSE(tree->PrevKey(nullptr, path.get(), nullptr));
  EXPECT_TRUE(path->IsBof());
}

// Only the engine's own kind of path is taken: a plain path, even one
// that names this engine, is refused before any of its fields is read.
TEST_F(BstarTreePositionTest, OnlyAPathOfTheEnginesKindIsTaken) {
  MakeIndex(kTenSlots, idAll);
  Fill(30);
  TzdIndexPathPtr own = NewPath();
  EXPECT_TRUE(tree->NextKey(nullptr, own.get(), nullptr));
  EXPECT_EQ(At(own), std::make_pair(1, int64_t{1}));
  TzdIndexPathPtr plain(zdCreate<TzdBaseIndexPath>(tree));
  plain->SetToBof();
  EXPECT_THROW(tree->NextKey(nullptr, plain.get(), nullptr), EzdAssertionFailed);
  TzdIndexPathPtr standalone(TzdBaseIndexPath::CreateStandalone());
  EXPECT_THROW(tree->NextKey(nullptr, standalone.get(), nullptr), EzdAssertionFailed);
  EXPECT_THROW(tree->ValidateIndexPath(nullptr, plain.get()), EzdAssertionFailed);
}

TEST_F(BstarTreePositionTest, StepsWalkTheLeafChainBothWays) {
  MakeIndex(kTenSlots, idNone);
  Fill(120);
  TzdIndexPathPtr path = NewPath();
  std::vector<int32_t> forward;
  EXPECT_EQ(Checked(nullptr).Entries.size(), 120u);
  while (tree->NextKey(nullptr, path.get(), nullptr)) forward.push_back(At(path).first);
  ASSERT_EQ(forward.size(), 120u);
  for (int32_t i = 0; i < 120; ++i) ASSERT_EQ(forward[i], i + 1);
  EXPECT_TRUE(path->IsEof());
  std::vector<int32_t> backward;
  while (tree->PrevKey(nullptr, path.get(), nullptr)) backward.push_back(At(path).first);
  ASSERT_EQ(backward.size(), 120u);
  EXPECT_EQ(backward.front(), 120);
  EXPECT_TRUE(path->IsBof());
  // With a key filter.
  TKeyTest seventh([&](const void* aKey) { return ValueOf(static_cast<const uint8_t*>(aKey)) % 7 == 0; });
  std::vector<int32_t> filtered;
  path->Clear();
  while (tree->NextKey(nullptr, path.get(), &seventh)) filtered.push_back(At(path).first);
  EXPECT_EQ(filtered.size(), 17u);
  EXPECT_EQ(filtered.back(), 119);
  // Stepping from a crack lands on the key after (before) it.
  EXPECT_FALSE(Find(nullptr, 0, skaEqualFirst, path));
  ASSERT_EQ(path->Position, ippOnCrackBefore);
  EXPECT_TRUE(tree->NextKey(nullptr, path.get(), nullptr));
  EXPECT_EQ(At(path).first, 1);
}

// Steps in both ways, with and without a key filter, between inserts and
// deletes of the walk's own transaction (in the path's leaf too, and of
// the path's own entry), land where the entries in order say: the step
// within an unchanged leaf answers as the full check and step do.
TEST_F(BstarTreePositionTest, StepsBetweenChangesFollowTheEntriesInOrder) {
  MakeIndex(kTenSlots, idAll);
  Fill(200);
  using TEntry = std::pair<int32_t, int64_t>;
  std::set<TEntry> model;
  for (int32_t v = 1; v <= 200; ++v) model.insert({v, v});
  TKeyTest noThirds([&](const void* aKey) { return ValueOf(static_cast<const uint8_t*>(aKey)) % 3 != 0; });
  std::mt19937 random(11);
  TzdIndexPathPtr path = NewPath();
  path->SetToBof();
  // Where the path is: on (or where it left) an entry, or at an end.
  enum { kBof, kOn, kEof } at = kBof;
  TEntry current{0, 0};
  int64_t nextRef = 1000;
  TTransPtr t = Begin();
  const auto step = [&](TzdBaseTransaction* aTrans, bool aForward, bool aFiltered) {
    const auto passes = [&](const TEntry& aEntry) { return !aFiltered || aEntry.first % 3 != 0; };
    std::optional<TEntry> expected;
    if (aForward && at != kEof) {
      auto it = at == kBof ? model.begin() : model.upper_bound(current);
      while (it != model.end() && !passes(*it)) ++it;
      if (it != model.end()) expected = *it;
    } else if (!aForward && at != kBof) {
      auto it = at == kEof ? model.end() : model.lower_bound(current);
      while (it != model.begin()) {
        --it;
        if (passes(*it)) {
          expected = *it;
          break;
        }
      }
    }
    IzdFilterEngine* filter = aFiltered ? &noThirds : nullptr;
    const bool found = aForward ? tree->NextKey(aTrans, path.get(), filter) : tree->PrevKey(aTrans, path.get(), filter);
    ASSERT_EQ(found, expected.has_value());
    if (found) {
      ASSERT_TRUE(path->IsOnKey());
      ASSERT_EQ(At(path), *expected);
      at = kOn;
      current = *expected;
    } else {
      ASSERT_TRUE(aForward ? path->IsEof() : path->IsBof());
      at = aForward ? kEof : kBof;
    }
  };
  for (int round = 0; round < 3000; ++round) {
    const uint32_t what = random() % 10;
    if (what == 0) {
      const auto v = static_cast<int32_t>(random() % 220);
      ASSERT_TRUE(Insert(t.get(), v, nextRef));
      model.insert({v, nextRef++});
    } else if (what == 1 && !model.empty()) {
      // Mostly the entry under the path or its neighbour.
      auto it = at == kOn ? model.lower_bound(current) : model.begin();
      if (it == model.end() || random() % 2 == 0) it = std::next(model.begin(), random() % model.size());
      ASSERT_TRUE(Delete(t.get(), it->first, it->second));
      model.erase(it);
    } else {
      ASSERT_NO_FATAL_FAILURE(step(t.get(), random() % 3 != 0, random() % 4 == 0)) << "round " << round;
    }
  }
  t->Commit();
  // The committed tree, read outside a transaction.
  for (int round = 0; round < 400; ++round) {
    ASSERT_NO_FATAL_FAILURE(step(nullptr, random() % 3 != 0, random() % 4 == 0)) << "round " << round;
  }
}

TEST_F(BstarTreePositionTest, APathValidatesAfterChanges) {
  MakeIndex(kTenSlots, idNone);
  TTransPtr t = Begin();
  for (int32_t i = 0; i < 60; ++i) {
    const int32_t v = ((i * 37) % 60 + 1) * 10;
    ASSERT_TRUE(Insert(t.get(), v, v));
  }
  t->Commit();
  TzdIndexPathPtr path = NewPath();
  ASSERT_TRUE(Find(nullptr, 300, skaEqualFirst, path));
  auto& p = PathOf(path);
  const uint32_t page = p.bpipPage;
  const uint32_t item = p.bpipItem;
  // Untouched: the path stays as it is.
  tree->ValidateIndexPath(nullptr, path.get());
  EXPECT_EQ(p.bpipPage, page);
  EXPECT_EQ(p.bpipItem, item);
  EXPECT_TRUE(path->IsOnKey());

  // Its leaf takes a key before it: the path is repaired within the leaf.
  t = Begin();
  ASSERT_LT(zdBtKeyCount(Node(t.get(), page).data()), 10u);
  ASSERT_TRUE(Insert(t.get(), 299, 299));
  tree->ValidateIndexPath(t.get(), path.get());
  EXPECT_TRUE(path->IsOnKey());
  EXPECT_EQ(At(path), (std::pair<int32_t, int64_t>{300, 300}));
  EXPECT_EQ(p.bpipPage, page);
  EXPECT_EQ(p.bpipIdentCounter, zdBtChangeCounter(Node(t.get(), page).data()));
  const std::vector<uint8_t> leaf = Node(t.get(), page);
  EXPECT_EQ(ValueOf(tree->LeafKey(leaf.data(), p.bpipItem)), 300);

  // Its own key goes: the path comes back on its crack, deleted.
  ASSERT_TRUE(Delete(t.get(), 300, 300));
  tree->ValidateIndexPath(t.get(), path.get());
  EXPECT_TRUE(path->IsDeleted());
  EXPECT_EQ(path->CheckCurrentState(), 8708u);
  EXPECT_TRUE(path->IsOnCrack());
  EXPECT_TRUE(tree->NextKey(t.get(), path.get(), nullptr));
  EXPECT_EQ(At(path).first, 310);
  EXPECT_TRUE(tree->PrevKey(t.get(), path.get(), nullptr));
  EXPECT_EQ(At(path).first, 299);

  // Many changes split and merge leaves: the full check finds the key.
  ASSERT_TRUE(Find(t.get(), 400, skaEqualFirst, path));
  for (int32_t v = 1000; v < 1100; ++v) ASSERT_TRUE(Insert(t.get(), v, v));
  for (int32_t v = 410; v < 600; v += 10) ASSERT_TRUE(Delete(t.get(), v, v));
  tree->ValidateIndexPath(t.get(), path.get());
  EXPECT_TRUE(path->IsOnKey());
  EXPECT_FALSE(path->IsDeleted());
  EXPECT_EQ(At(path).first, 400);
  EXPECT_TRUE(tree->NextKey(t.get(), path.get(), nullptr));
  EXPECT_EQ(At(path).first, 600);
  t->Rollback();
}

TEST_F(BstarTreePositionTest, APageFreedAndReusedSendsThePathToTheFullCheck) {
  MakeIndex(kTenSlots, idNone);
  Fill(5);
  TzdIndexPathPtr path = NewPath();
  ASSERT_TRUE(Find(nullptr, 3, skaEqualFirst, path));
  const uint32_t page = PathOf(path).bpipPage;
  TTransPtr t = Begin();
  tree->DeleteAllKeys(t.get());
  TzdBlockNumber reused = 0;
  {
    TzdHeaderAccessPtr header(tableFiles[0]->HeaderAccess(t.get(), true));
    reused = NewBlock(*header, t.get(), tree->GetID() + 100);
  }
  ASSERT_EQ(reused, page);
  EXPECT_NO_THROW(tree->ValidateIndexPath(t.get(), path.get()));
  EXPECT_TRUE(path->IsBof());
  t->Rollback();
}

// A path left on a leaf whose entries a merge moved into its left
// neighbour (the leaf freed, its bytes as they were) steps to the entries
// in order both ways.
TEST_F(BstarTreePositionTest, APathOnALeafMergedAwayStepsInOrder) {
  MakeIndex(kTenSlots, idNone);
  Fill(60);
  // The first key of the third leaf.
  TzdIndexPathPtr probe = NewPath();
  int32_t first = 0;
  int leaves = 1;
  uint32_t page = 0;
  for (int32_t v = 1; v <= 60 && first == 0; ++v) {
    ASSERT_TRUE(Find(nullptr, v, skaEqualFirst, probe));
    if (page != 0 && PathOf(probe).bpipPage != page && ++leaves == 3) first = v;
    page = PathOf(probe).bpipPage;
  }
  ASSERT_NE(first, 0);
  int merged = 0;
  // The leaf is thinned first (it then cannot lend), by more each time.
  for (int32_t thin = 0; thin < 8; ++thin) {
    for (const bool forward : {false, true}) {
      TTransPtr t = Begin();
      std::set<int32_t> model;
      for (int32_t v = 1; v <= 60; ++v) model.insert(v);
      for (int32_t v = first + 1; v <= first + thin; ++v) {
        ASSERT_TRUE(Delete(t.get(), v, v));
        model.erase(v);
      }
      TzdIndexPathPtr path = NewPath();
      ASSERT_TRUE(Find(t.get(), first, skaEqualFirst, path));
      const uint32_t leaf = PathOf(path).bpipPage;
      // Delete below the path until its leaf is merged away.
      bool gone = false;
      for (int32_t v = first - 1; v > 0 && !gone; --v) {
        ASSERT_TRUE(Delete(t.get(), v, v));
        model.erase(v);
        ASSERT_TRUE(Find(t.get(), first, skaEqualFirst, probe));
        gone = PathOf(probe).bpipPage != leaf;
      }
      if (gone) ++merged;
      // From the path's entry, each step lands on the next entry of the model.
      auto it = model.find(first);
      for (int i = 0; i < 12; ++i) {
        const bool found =
            forward ? tree->NextKey(t.get(), path.get(), nullptr) : tree->PrevKey(t.get(), path.get(), nullptr);
        if (forward ? std::next(it) == model.end() : it == model.begin()) {
          ASSERT_FALSE(found) << "thin " << thin;
          break;
        }
        it = forward ? std::next(it) : std::prev(it);
        ASSERT_TRUE(found) << "thin " << thin << " step " << i;
        ASSERT_EQ(At(path).first, *it) << "thin " << thin << " step " << i;
      }
      t->Rollback();
    }
  }
  EXPECT_GT(merged, 0);
}

TEST_F(BstarTreePositionTest, ACursorOverADamagedLeafChainEnds) {
  MakeIndex(kTenSlots, idNone);
  Fill(60);
  const std::vector<uint32_t> leaves = Checked(nullptr).Leaves;
  ASSERT_GE(leaves.size(), 4u);
  const uint32_t first = leaves.front();
  const uint32_t last = leaves.back();
  struct TLink {
    uint32_t Block, Offset, Value;
  };
  struct TCase {
    const char* What;
    std::vector<TLink> Links;
    bool Forward;
    const char16_t* Finding;
  };
  const TCase cases[] = {
      {"the last leaf leads back to the first", {{last, kzdBtNextLeaf, first}}, true, u"does not link back"},
      {"the first leaf leads back to the last", {{first, kzdBtPrevLeaf, last}}, false, u"does not link back"},
      // Both links agree: only the order of the keys shows the loop.
      {"a loop linked both ways", {{last, kzdBtNextLeaf, first}, {first, kzdBtPrevLeaf, last}}, true,
       u"keys out of order"},
      {"a loop linked both ways, backward", {{last, kzdBtNextLeaf, first}, {first, kzdBtPrevLeaf, last}}, false,
       u"keys out of order"},
      {"a leaf skipped", {{first, kzdBtNextLeaf, leaves[2]}}, true, u"does not link back"},
  };
  TzdIndexPathPtr path = NewPath();
  TKeyTest none([](const void*) { return false; });
  const TzdRangeInfo all;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTransPtr t = Begin();
    {
      TzdIndexHeaderAccessPtr header(tree->CreateHeaderAccess(t.get(), false, false, 0, 0));
      for (const TLink& l : c.Links) {
        TzdHeldBlock node = tree->ReadNode(t.get(), l.Block, true);
        zdStoreLE32(node.Get() + l.Offset, l.Value);
      }
    }
    // A cursor that steps once per call: the scan ends with the damage
    // found, long before it could have gone round twice.
    path->Clear();
    int steps = 0;
    const std::u16string text = zd_test::ErrorTextOf([&] {
      while (steps < 200 && (c.Forward ? tree->NextKey(t.get(), path.get(), nullptr)
                                       : tree->PrevKey(t.get(), path.get(), nullptr))) {
        ++steps;
      }
    });
    EXPECT_NE(text.find(c.Finding), std::u16string::npos) << zdUtf16ToUtf8(text);
    EXPECT_LT(steps, 120);
    EXPECT_TRUE(c.Forward ? path->IsEof() : path->IsBof());
    // One call that walks the chain meets it too.
    path->Clear();
    EXPECT_EQ(zd_test::ErrorCodeOf([&] {
                c.Forward ? tree->NextKey(t.get(), path.get(), &none) : tree->PrevKey(t.get(), path.get(), &none);
              }),
              8961u);
    EXPECT_EQ(zd_test::ErrorCodeOf([&] { tree->RecNoSet(t.get(), 1000, path.get(), all, all, nullptr, nullptr, !c.Forward); }),
              8961u);
    EXPECT_TRUE(path->IsBof());
    t->Rollback();
  }
}

TEST_F(BstarTreePositionTest, AnEmptyOrInvertedRangeIsEmptyEverywhere) {
  MakeIndex(kTenSlots, idNone, zdbs4k, true);
  TTransPtr t = Begin();
  for (int32_t i = 0; i < 60; ++i) {
    const int32_t v = ((i * 37) % 60 + 1) * 10;
    TzdRecordRef ref = 0;
    records->AddRecord(t.get(), ref, Record(v).data());
    ASSERT_EQ(engine->InsertKeys(t.get(), ref, Record(v).data(), nullptr), 0u);
  }
  t->Commit();
  const std::vector<uint32_t> leaves = Checked(nullptr).Leaves;
  ASSERT_GE(leaves.size(), 3u);
  // v ends the first leaf, v + 10 begins the second; w and w + 10 are in
  // the middle of the second.
  const int32_t v = Run(nullptr, leaves[0]).second.back();
  const std::vector<int32_t> second = Run(nullptr, leaves[1]).second;
  ASSERT_GE(second.size(), 4u);
  const int32_t w = second[1];
  struct TCase {
    const char* What;
    int32_t Low;
    bool LowExclusive;
    int32_t High;
    bool HighExclusive;
  };
  const TCase cases[] = {
      {"no key, between two leaves", v + 5, false, v + 5, false},
      {"no key, inside a leaf", w + 5, false, w + 5, false},
      {"inverted across leaves", v + 30, false, v - 20, false},
      {"inverted inside a leaf", w + 10, false, w, false},
      {"exclusive bounds around one gap", w, true, w + 10, true},
      {"a bound that excludes itself", w, false, w, true},
  };
  TKeyTest allKeys([](const void*) { return true; });
  TKeyTest allRecords([](const void*) { return true; });
  struct TFilters {
    IzdFilterEngine* Records;
    IzdFilterEngine* Keys;
  };
  TzdIndexPathPtr path = NewPath();
  int visited = 0;
  const TzdKeyIterator count = [&](void*, int64_t, const void*) {
    ++visited;
    return kirContinue;
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::vector<uint8_t> low = Key(c.Low);
    const std::vector<uint8_t> high = Key(c.High);
    const TzdRangeInfo start = Bound(low, c.LowExclusive);
    const TzdRangeInfo end = Bound(high, c.HighExclusive);
    for (const TFilters& f : {TFilters{nullptr, nullptr}, TFilters{nullptr, &allKeys}, TFilters{&allRecords, nullptr}}) {
      SCOPED_TRACE(std::string(f.Keys != nullptr ? "key filter" : f.Records != nullptr ? "record filter" : "no filter"));
      EXPECT_EQ(tree->RecNoSet(nullptr, 1, path.get(), start, end, f.Records, f.Keys, false), 8706u);
      EXPECT_TRUE(path->IsEof());
      EXPECT_EQ(tree->RecNoSet(nullptr, 1, path.get(), start, end, f.Records, f.Keys, true), 8705u);
      EXPECT_TRUE(path->IsBof());
      visited = 0;
      tree->Iterate(nullptr, path.get(), nullptr, count, nullptr, nullptr, start, end, f.Records, f.Keys);
      EXPECT_TRUE(path->IsEof());
      tree->IterateBackward(nullptr, path.get(), nullptr, count, nullptr, nullptr, start, end, f.Records, f.Keys);
      EXPECT_TRUE(path->IsBof());
      EXPECT_EQ(visited, 0);
    }
    uint32_t estimate = 99;
    EXPECT_EQ(tree->EstimateRecordCount(nullptr, start, end, estimate, false), 0u);
    EXPECT_EQ(estimate, 0u);
  }
}

// A range whose bounds are one key (a lookup by key) gives that key's
// entries and no other, forward and backward: a single key at either end of
// a leaf, one with duplicates over several leaves, the first and last key
// of the index, and keys that are not there (before, between, after).
TEST_F(BstarTreePositionTest, ARangeOfOneKeyGivesExactlyItsEntries) {
  MakeIndex(kTenSlots, idAll, zdbs4k, true);
  TTransPtr t = Begin();
  std::vector<std::pair<int32_t, int64_t>> entries;
  const auto add = [&](int32_t aValue) {
    TzdRecordRef ref = 0;
    records->AddRecord(t.get(), ref, Record(aValue).data());
    ASSERT_EQ(engine->InsertKeys(t.get(), ref, Record(aValue).data(), nullptr), 0u);
    entries.emplace_back(aValue, ref);
  };
  for (int32_t i = 0; i < 60; ++i) add(((i * 37) % 60 + 1) * 10);
  for (int32_t i = 0; i < 25; ++i) add(300);
  t->Commit();
  std::sort(entries.begin(), entries.end());
  const std::vector<uint32_t> leaves = Checked(nullptr).Leaves;
  ASSERT_GE(leaves.size(), 3u);
  std::vector<int32_t> probes = {5, 10, 15, 300, 305, 600, 605};
  for (const uint32_t leaf : leaves) {
    const std::vector<int32_t> run = Run(nullptr, leaf).second;
    ASSERT_FALSE(run.empty());
    for (const int32_t v : {run.front(), run.back()}) probes.insert(probes.end(), {v - 5, v, v + 5});
  }
  std::vector<std::pair<int32_t, int64_t>> seen;
  const TzdKeyIterator collect = [&](void*, int64_t aRefNr, const void* aKey) {
    seen.emplace_back(ValueOf(static_cast<const uint8_t*>(aKey)), aRefNr);
    return kirContinue;
  };
  TzdIndexPathPtr path = NewPath();
  for (const int32_t probe : probes) {
    SCOPED_TRACE(probe);
    std::vector<std::pair<int32_t, int64_t>> expected;
    for (const auto& e : entries) {
      if (e.first == probe) expected.push_back(e);
    }
    const std::vector<uint8_t> key = Key(probe);
    seen.clear();
    tree->Iterate(nullptr, path.get(), nullptr, collect, nullptr, nullptr, Bound(key), Bound(key), nullptr, nullptr);
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(path->IsEof());
    seen.clear();
    tree->IterateBackward(nullptr, path.get(), nullptr, collect, nullptr, nullptr, Bound(key), Bound(key), nullptr,
                          nullptr);
    std::reverse(seen.begin(), seen.end());
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(path->IsBof());
  }
}

// In an index without duplicates a search by all the key's fields that
// finds its key stays on it (as a search by the whole key does) instead of
// searching again for the bound of the equal keys. Every action, with and
// without a key filter, and point ranges by all fields must land where the
// sorted keys say, at the ends of leaves too.
TEST_F(BstarTreePositionTest, AUniqueIndexSearchedByAllFieldsLandsWhereTheKeysSay) {
  // (A record engine for Iterate, which reads no record here.)
  MakeIndex(kTenSlots, idNone, zdbs4k, true);
  // Multiples of 3 from 3 to 300 (ref = value).
  std::vector<int32_t> values;
  {
    TTransPtr t = Begin();
    for (int32_t i = 0; i < 100; ++i) {
      const int32_t v = ((i * 37) % 100 + 1) * 3;
      ASSERT_TRUE(Insert(t.get(), v, v));
    }
    t->Commit();
  }
  for (int32_t v = 3; v <= 300; v += 3) values.push_back(v);
  const std::vector<uint32_t> leaves = Checked(nullptr).Leaves;
  ASSERT_GE(leaves.size(), 3u);
  std::vector<int32_t> probes = {1, 3, 150, 151, 300, 302};
  for (const uint32_t leaf : leaves) {
    const std::vector<int32_t> run = Run(nullptr, leaf).second;
    for (const int32_t v : {run.front(), run.back()}) probes.insert(probes.end(), {v - 1, v, v + 1});
  }
  const int32_t fields = tree->GetMaxFieldCount();
  ASSERT_GT(fields, 1);
  TKeyTest notEven([&](const void* aKey) { return ValueOf(static_cast<const uint8_t*>(aKey)) % 2 != 0; });
  TzdIndexPathPtr path = NewPath();
  for (IzdFilterEngine* filter : {static_cast<IzdFilterEngine*>(nullptr), static_cast<IzdFilterEngine*>(&notEven)}) {
    const auto passes = [&](int32_t aValue) { return filter == nullptr || aValue % 2 != 0; };
    for (const int32_t probe : probes) {
      for (const TzdSearchKeyAction action : {skaEqualFirst, skaEqualLast, skaGreaterEqual, skaSmallerEqual,
                                              skaGreater, skaSmaller}) {
        SCOPED_TRACE(std::to_string(probe) + " action " + std::to_string(action) + (filter ? " filtered" : ""));
        const bool present = std::binary_search(values.begin(), values.end(), probe);
        // The model: the key the action ends on (0: an end or a crack).
        int32_t want = 0;
        if (action == skaGreaterEqual || action == skaGreater) {
          for (const int32_t v : values) {
            if ((action == skaGreater ? v > probe : v >= probe) && ((v == probe && action != skaGreater) || passes(v))) {
              want = v;
              break;
            }
          }
        } else if (action == skaSmallerEqual || action == skaSmaller) {
          for (auto it = values.rbegin(); it != values.rend(); ++it) {
            if ((action == skaSmaller ? *it < probe : *it <= probe) && ((*it == probe && action != skaSmaller) || passes(*it))) {
              want = *it;
              break;
            }
          }
        } else if (present) {
          want = probe;
        }
        // An equal key a key filter refuses is stepped over.
        if (want == probe && filter != nullptr && !passes(probe)) {
          want = 0;
          if (action == skaGreaterEqual) {
            for (const int32_t v : values) {
              if (v > probe && passes(v)) {
                want = v;
                break;
              }
            }
          } else if (action == skaSmallerEqual) {
            for (auto it = values.rbegin(); it != values.rend(); ++it) {
              if (*it < probe && passes(*it)) {
                want = *it;
                break;
              }
            }
          } else {
            continue;  // an equality search's step past a refused key is not asked here
          }
        }
        tree->FindKey(nullptr, Key(probe).data(), fields, 0, 0, path.get(), action, filter);
        if (want != 0) {
          ASSERT_TRUE(path->IsOnKey());
          EXPECT_EQ(At(path), (std::pair<int32_t, int64_t>{want, want}));
        } else {
          EXPECT_FALSE(path->IsOnKey());
        }
      }
      // A point range by all fields: the key alone, or nothing.
      if (filter != nullptr) continue;
      std::vector<int32_t> seen;
      const TzdKeyIterator collect = [&](void*, int64_t, const void* aKey) {
        seen.push_back(ValueOf(static_cast<const uint8_t*>(aKey)));
        return kirContinue;
      };
      const std::vector<uint8_t> key = Key(probe);
      TzdRangeInfo bound = Bound(key);
      bound.riFieldCount = fields;
      tree->Iterate(nullptr, path.get(), nullptr, collect, nullptr, nullptr, bound, bound, nullptr, nullptr);
      EXPECT_EQ(seen, std::binary_search(values.begin(), values.end(), probe) ? std::vector<int32_t>{probe}
                                                                                : std::vector<int32_t>{})
          << probe;
    }
  }
}

TEST_F(BstarTreePositionTest, IterationStopsByPositionNotByReference) {
  // A token index keeps one record under many keys.
  MakeIndex(kTenSlots, idAll, zdbs4k, true);
  TTransPtr t = Begin();
  for (const auto& [v, r] : std::vector<std::pair<int32_t, int64_t>>{{10, 1}, {20, 2}, {30, 1}, {40, 3}}) {
    ASSERT_TRUE(Insert(t.get(), v, r));
  }
  // Over several leaves: 100 .. 160, every key on one of two records.
  for (int32_t v = 100; v <= 160; ++v) ASSERT_TRUE(Insert(t.get(), v, v % 2 + 1));
  t->Commit();
  TzdIndexPathPtr path = NewPath();
  std::vector<int32_t> seen;
  const TzdKeyIterator collect = [&](void*, int64_t, const void* aKey) {
    seen.push_back(ValueOf(static_cast<const uint8_t*>(aKey)));
    return kirContinue;
  };
  const auto expected = [](int32_t aLow, int32_t aHigh, int32_t aStep) {
    std::vector<int32_t> values;
    for (int32_t v = aHigh; v >= aLow; v -= aStep) values.push_back(v);
    return values;
  };
  struct TCase {
    int32_t Low, High, Step;
  };
  for (const TCase& c : {TCase{10, 40, 10}, TCase{101, 159, 1}}) {
    SCOPED_TRACE(c.Low);
    const std::vector<uint8_t> low = Key(c.Low);
    const std::vector<uint8_t> high = Key(c.High);
    seen.clear();
    tree->IterateBackward(nullptr, path.get(), nullptr, collect, nullptr, nullptr, Bound(low), Bound(high), nullptr,
                          nullptr);
    EXPECT_EQ(seen, expected(c.Low, c.High, c.Step));
    EXPECT_TRUE(path->IsBof());
    seen.clear();
    tree->Iterate(nullptr, path.get(), nullptr, collect, nullptr, nullptr, Bound(low), Bound(high), nullptr, nullptr);
    std::vector<int32_t> forward = expected(c.Low, c.High, c.Step);
    std::reverse(forward.begin(), forward.end());
    EXPECT_EQ(seen, forward);
  }
}

TEST_F(BstarTreePositionTest, ADeletedKeyStaysInThePathAcrossChangesOfItsLeaf) {
  MakeIndex(kTenSlots, idNone);
  struct TCase {
    const char* What;
    bool FreshPath;
    std::vector<int32_t> Inserts;  // after the delete
    int32_t Next, Prev;
  };
  const TCase cases[] = {
      {"a fresh path, a key inserted in front", true, {5}, 50, 30},
      {"a path that stood elsewhere", false, {5}, 50, 30},
      {"keys inserted next to it", false, {41, 39}, 41, 39},
      {"the leaf split", true, {41, 42, 43, 44, 45, 46, 47}, 41, 30},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TTransPtr t = Begin();
    for (int32_t v : {10, 20, 30, 40, 50, 60}) ASSERT_TRUE(Insert(t.get(), v, v));
    TzdIndexPathPtr path = NewPath();
    if (!c.FreshPath) {
      ASSERT_TRUE(Find(t.get(), 10, skaEqualFirst, path));
    }
    ASSERT_TRUE(Delete(t.get(), 40, 40, path.get()));
    // The path holds the key it stood on, on that key's crack.
    EXPECT_TRUE(path->IsOnCrack());
    EXPECT_TRUE(path->KeyValid);
    EXPECT_EQ(At(path), (std::pair<int32_t, int64_t>{40, 40}));
    EXPECT_EQ(path->CheckCurrentState(), 8708u);
    for (int32_t v : c.Inserts) ASSERT_TRUE(Insert(t.get(), v, v));
    TzdIndexPathPtr back(path->Duplicate());
    ASSERT_TRUE(tree->NextKey(t.get(), path.get(), nullptr));
    EXPECT_EQ(At(path).first, c.Next);
    ASSERT_TRUE(tree->PrevKey(t.get(), back.get(), nullptr));
    EXPECT_EQ(At(back).first, c.Prev);
    t->Rollback();
  }
}

TEST_F(BstarTreePositionTest, ASearchPastManyDuplicatesReadsFewBlocks) {
  // The smallest key: a few hundred entries per leaf, the duplicates over
  // hundreds of leaves (scaled down under a sanitizer, where the inserts
  // are slow, to some tens).
  MakeIndex(6, idAll);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  constexpr int64_t kDuplicates = 20000;
#else
  constexpr int64_t kDuplicates = 80000;
#endif
  {
    TTransPtr t = Begin();
    ASSERT_TRUE(Insert(t.get(), 5, 1));
    ASSERT_TRUE(Insert(t.get(), 20, 1));
    for (int64_t r = 1; r <= kDuplicates; ++r) ASSERT_TRUE(Insert(t.get(), 10, r));
    t->Commit();
  }
  const TBtShape shape = Checked(nullptr);
  ASSERT_GT(shape.Leaves.size(), 50u);
  // The nodes of one descent, a neighbouring leaf and the index header.
  const uint64_t bound = static_cast<uint64_t>(shape.Depth) + 5;
  TzdIndexPathPtr path;
  struct TCase {
    TzdSearchKeyAction Action;
    std::pair<int32_t, int64_t> Entry;
  };
  const TCase cases[] = {
      {skaGreater, {20, 1}},        {skaAnyGreater, {20, 1}},          {skaSmaller, {5, 1}},
      {skaAnySmaller, {5, 1}},      {skaEqualFirst, {10, 1}},          {skaGreaterEqual, {10, 1}},
      {skaEqualLast, {10, kDuplicates}}, {skaSmallerEqual, {10, kDuplicates}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.Action));
    path.reset();
    ReopenCold();
    path = NewPath();
    const uint64_t before = FileReads();
    ASSERT_TRUE(Find(nullptr, 10, c.Action, path));
    EXPECT_LE(FileReads() - before, bound);
    EXPECT_EQ(At(path), c.Entry);
  }
  // Exclusive bounds and the estimate search the same way.
  const std::vector<uint8_t> ten = Key(10);
  const TzdRangeInfo none;
  path.reset();
  ReopenCold();
  path = NewPath();
  uint64_t before = FileReads();
  ASSERT_EQ(tree->RecNoSet(nullptr, 1, path.get(), Bound(ten, true), none, nullptr, nullptr, false), 0u);
  EXPECT_EQ(At(path), (std::pair<int32_t, int64_t>{20, 1}));
  ASSERT_EQ(tree->RecNoSet(nullptr, 1, path.get(), none, Bound(ten, true), nullptr, nullptr, true), 0u);
  EXPECT_EQ(At(path), (std::pair<int32_t, int64_t>{5, 1}));
  EXPECT_LE(FileReads() - before, 2 * bound);
  path.reset();
  ReopenCold();
  before = FileReads();
  uint32_t estimate = 0;
  EXPECT_EQ(tree->EstimateRecordCount(nullptr, Bound(ten, true), none, estimate, false), 0u);
  EXPECT_LE(FileReads() - before, 2 * bound);
}

TEST_F(BstarTreePositionTest, RecordNumbersWithinRanges) {
  MakeIndex(kTenSlots, idNone);
  Fill(90);
  TzdIndexPathPtr path = NewPath();
  const TzdRangeInfo none;
  uint32_t recNo = 0;
  EXPECT_EQ(tree->RecNoSet(nullptr, 0, path.get(), none, none, nullptr, nullptr, false), 8705u);
  EXPECT_TRUE(path->IsBof());
  EXPECT_EQ(tree->RecNoSet(nullptr, 91, path.get(), none, none, nullptr, nullptr, false), 8706u);
  EXPECT_TRUE(path->IsEof());
  EXPECT_EQ(tree->RecNoSet(nullptr, 0, path.get(), none, none, nullptr, nullptr, true), 8706u);
  EXPECT_TRUE(path->IsEof());
  for (uint32_t n : {1u, 2u, 13u, 45u, 89u, 90u}) {
    SCOPED_TRACE(n);
    ASSERT_EQ(tree->RecNoSet(nullptr, n, path.get(), none, none, nullptr, nullptr, false), 0u);
    EXPECT_EQ(At(path).first, static_cast<int32_t>(n));
    ASSERT_EQ(tree->RecNoGet(nullptr, path.get(), none, none, nullptr, nullptr, recNo, false), 0u);
    EXPECT_EQ(recNo, n);
    ASSERT_EQ(tree->RecNoGet(nullptr, path.get(), none, none, nullptr, nullptr, recNo, true), 0u);
    EXPECT_EQ(recNo, 91 - n);
    ASSERT_EQ(tree->RecNoSet(nullptr, n, path.get(), none, none, nullptr, nullptr, true), 0u);
    EXPECT_EQ(At(path).first, static_cast<int32_t>(91 - n));
  }
  // Within 20 < A <= 60, counting only even keys.
  const std::vector<uint8_t> low = Key(20);
  const std::vector<uint8_t> high = Key(60);
  const TzdRangeInfo start = Bound(low, true);
  const TzdRangeInfo end = Bound(high);
  TKeyTest even([&](const void* aKey) { return ValueOf(static_cast<const uint8_t*>(aKey)) % 2 == 0; });
  ASSERT_EQ(tree->RecNoSet(nullptr, 1, path.get(), start, end, nullptr, nullptr, false), 0u);
  EXPECT_EQ(At(path).first, 21);
  ASSERT_EQ(tree->RecNoGet(nullptr, path.get(), start, end, nullptr, nullptr, recNo, false), 0u);
  EXPECT_EQ(recNo, 1u) << "the first key of a range is number 1";
  ASSERT_EQ(tree->RecNoSet(nullptr, 5, path.get(), start, end, nullptr, &even, false), 0u);
  EXPECT_EQ(At(path).first, 30);
  ASSERT_EQ(tree->RecNoGet(nullptr, path.get(), start, end, nullptr, &even, recNo, false), 0u);
  EXPECT_EQ(recNo, 5u);
  // A path on a key the filter rejects counts the passing keys up to it,
  // none when it lies before the first of them.
  ASSERT_TRUE(Find(nullptr, 21, skaEqualFirst, path));
  ASSERT_EQ(tree->RecNoGet(nullptr, path.get(), start, end, nullptr, &even, recNo, false), 0u);
  EXPECT_EQ(recNo, 0u);
  ASSERT_TRUE(Find(nullptr, 25, skaEqualFirst, path));
  ASSERT_EQ(tree->RecNoGet(nullptr, path.get(), start, end, nullptr, &even, recNo, false), 0u);
  EXPECT_EQ(recNo, 2u);
  ASSERT_EQ(tree->RecNoGet(nullptr, path.get(), start, end, nullptr, &even, recNo, true), 0u);
  EXPECT_EQ(recNo, 18u) << "26 .. 60 from the end";
  EXPECT_EQ(tree->RecNoSet(nullptr, 21, path.get(), start, end, nullptr, &even, false), 8706u);
  EXPECT_TRUE(path->IsEof());
  EXPECT_EQ(tree->RecNoSet(nullptr, 41, path.get(), start, end, nullptr, nullptr, false), 8706u);
  ASSERT_EQ(tree->RecNoSet(nullptr, 40, path.get(), start, end, nullptr, nullptr, false), 0u);
  EXPECT_EQ(At(path).first, 60);
  // A path outside the range.
  ASSERT_TRUE(Find(nullptr, 70, skaEqualFirst, path));
  EXPECT_EQ(tree->RecNoGet(nullptr, path.get(), start, end, nullptr, nullptr, recNo, false), 8706u);
  ASSERT_TRUE(Find(nullptr, 20, skaEqualFirst, path));
  EXPECT_EQ(tree->RecNoGet(nullptr, path.get(), start, end, nullptr, nullptr, recNo, false), 8705u);
}

TEST_F(BstarTreePositionTest, EstimatesOfRangeSizes) {
  MakeIndex(kTenSlots, idNone);
  Fill(200);
  uint32_t count = 99;
  const auto estimate = [&](int32_t aLow, int32_t aHigh) {
    const std::vector<uint8_t> low = Key(aLow);
    const std::vector<uint8_t> high = Key(aHigh);
    EXPECT_EQ(tree->EstimateRecordCount(nullptr, Bound(low), Bound(high), count, false), 0u);
    return count;
  };
  EXPECT_EQ(estimate(50, 50), 0u);
  EXPECT_EQ(estimate(50, 51), 0u);
  // Keys within one leaf: their number less 2.
  TzdIndexPathPtr path = NewPath();
  ASSERT_TRUE(Find(nullptr, 100, skaEqualFirst, path));
  const std::vector<uint8_t> leaf = Node(nullptr, PathOf(path).bpipPage);
  const uint32_t first = zdBtFirstSlot(leaf.data());
  const int32_t lowest = ValueOf(tree->LeafKey(leaf.data(), first));
  const int32_t highest = ValueOf(tree->LeafKey(leaf.data(), first + zdBtKeyCount(leaf.data()) - 1));
  EXPECT_EQ(estimate(lowest, highest), static_cast<uint32_t>(highest - lowest + 1 - 2));
  // Across leaves: about the number of keys.
  const uint32_t wide = estimate(20, 180);
  EXPECT_GT(wide, 100u);
  EXPECT_LE(wide, 200u);
  EXPECT_EQ(estimate(150, 20), 0u);
  const TzdRangeInfo none;
  EXPECT_EQ(tree->EstimateRecordCount(nullptr, none, none, count, true), 0u);
  EXPECT_GT(count, 100u);
  EXPECT_LE(count, 200u);
}

TEST_F(BstarTreePositionTest, AnEstimateOnAFourLevelTreeEnds) {
  // Keys of 1000 bytes: four internal keys and four leaf slots per 4 KB
  // node make a tree of four levels from a few hundred keys.
  MakeIndex(1000, idNone);
  ASSERT_EQ(tree->GetMaxInternalNodeKeyCount(), 4);
  TTransPtr t = Begin();
  for (int32_t i = 0; i < 400; ++i) ASSERT_TRUE(Insert(t.get(), (i * 37) % 400 + 1, i + 1));
  t->Commit();
  const TBtShape shape = Checked(nullptr);
  ASSERT_GE(shape.Depth, 3);
  const std::vector<uint8_t> low = Key(2);
  const std::vector<uint8_t> high = Key(399);
  uint32_t count = 0;
  EXPECT_EQ(tree->EstimateRecordCount(nullptr, Bound(low), Bound(high), count, false), 0u);
  EXPECT_LE(count, 400u);
  EXPECT_GT(count, 100u);
}

int gTimeoutChecks = 0;

TEST_F(BstarTreePositionTest, IterationOverRanges) {
  MakeIndex(kTenSlots, idAll, zdbs4k, true);
  TTransPtr t = Begin();
  std::map<int64_t, int32_t> values;
  for (int32_t i = 0; i < 80; ++i) {
    const int32_t v = (i * 37) % 80 + 1;
    TzdRecordRef ref = 0;
    records->AddRecord(t.get(), ref, Record(v).data());
    ASSERT_EQ(engine->InsertKeys(t.get(), ref, Record(v).data(), nullptr), 0u);
    values[ref] = v;
  }
  t->Commit();
  gTimeoutChecks = 0;
  zdSetStorageCheckTimeout([] { ++gTimeoutChecks; });
  TzdIndexPathPtr path = NewPath();
  const std::vector<uint8_t> low = Key(10);
  const std::vector<uint8_t> high = Key(70);
  std::vector<int32_t> keys;
  std::vector<int32_t> recs;
  const TzdKeyIterator keyIterator = [&](void*, int64_t, const void* aKey) {
    keys.push_back(ValueOf(static_cast<const uint8_t*>(aKey)));
    return keys.back() % 5 == 0 ? kirSkipKey : kirContinue;
  };
  const TzdRecordIterator recIterator = [&](void*, TzdRecordRef aRef, const void* aRecord) {
    recs.push_back(static_cast<int32_t>(zdLoadLE32(aRecord)));
    EXPECT_EQ(values.at(aRef), recs.back());
    return rirContinue;
  };
  // [10, 70): the key iterator sees every key, the record iterator those
  // it did not skip.
  tree->Iterate(nullptr, path.get(), nullptr, keyIterator, recIterator, nullptr, Bound(low), Bound(high, true), nullptr,
                nullptr);
  ASSERT_EQ(keys.size(), 60u);
  EXPECT_EQ(keys.front(), 10);
  EXPECT_EQ(keys.back(), 69);
  EXPECT_EQ(recs.size(), 48u);
  EXPECT_TRUE(path->IsEof());
  EXPECT_GT(gTimeoutChecks, 3) << "once at every move to another leaf";

  // Backward into a caller's buffer, a key filter passing odd keys, the
  // record iterator stopping at 31.
  keys.clear();
  recs.clear();
  std::vector<uint8_t> buffer(records->GetRecordLength());
  void* data = buffer.data();
  TKeyTest odd([&](const void* aKey) { return ValueOf(static_cast<const uint8_t*>(aKey)) % 2 == 1; });
  const TzdRecordIterator stopAt31 = [&](void*, TzdRecordRef, const void* aRecord) {
    EXPECT_EQ(aRecord, buffer.data());
    recs.push_back(static_cast<int32_t>(zdLoadLE32(aRecord)));
    return recs.back() == 31 ? rirStop : rirContinue;
  };
  tree->IterateBackward(nullptr, path.get(), &data, nullptr, stopAt31, nullptr, Bound(low), Bound(high), nullptr,
                        &odd);
  EXPECT_EQ(recs, (std::vector<int32_t>{69, 67, 65, 63, 61, 59, 57, 55, 53, 51, 49, 47, 45, 43, 41, 39, 37, 35, 33,
                                        31}));
  EXPECT_TRUE(path->IsOnKey());
  EXPECT_EQ(At(path).first, 31);

  // A key iterator's stop leaves the path on its key; an empty range calls
  // nothing and ends at EOF.
  keys.clear();
  const TzdKeyIterator stopAt3 = [&](void*, int64_t, const void* aKey) {
    keys.push_back(ValueOf(static_cast<const uint8_t*>(aKey)));
    return keys.back() == 3 ? kirStop : kirContinue;
  };
  const TzdRangeInfo none;
  tree->Iterate(nullptr, path.get(), nullptr, stopAt3, nullptr, nullptr, none, none, nullptr, nullptr);
  EXPECT_EQ(keys, (std::vector<int32_t>{1, 2, 3}));
  EXPECT_EQ(At(path).first, 3);
  keys.clear();
  const std::vector<uint8_t> gapLow = Key(40);
  tree->Iterate(nullptr, path.get(), nullptr, stopAt3, nullptr, nullptr, Bound(gapLow, true), Bound(gapLow), nullptr,
                nullptr);
  EXPECT_TRUE(keys.empty());
  EXPECT_TRUE(path->IsEof());

  // A path without a valid key gets it from its record.
  const int64_t ref = values.begin()->first;
  ASSERT_EQ(path->SetToRecord(nullptr, ref), 0u);
  EXPECT_FALSE(path->KeyValid);
  PathOf(path).bpipPage = 0;
  tree->ValidateIndexPath(nullptr, path.get());
  EXPECT_TRUE(path->IsOnKey());
  EXPECT_EQ(At(path), (std::pair<int32_t, int64_t>{values.begin()->second, ref}));
  zdSetStorageCheckTimeout(nullptr);
}

// Every pair of bounds, each inclusive or exclusive, on the whole key or on
// its first field alone, gives the entries between them: bounds that fall
// inside one leaf (whose low bound is then found in the leaf of the last
// key), at a leaf's first key, inside a run of duplicates over several
// leaves, in gaps and past either end. The key filter, which takes the
// search from the root for both bounds, must agree, and so must the walks
// backward and the record numbers.
TEST_F(BstarTreePositionTest, EveryPairOfBoundsGivesTheEntriesBetweenThem) {
  MakeIndex(kTenSlots, idAll, zdbs4k, true);
  TTransPtr t = Begin();
  std::vector<std::pair<int32_t, int64_t>> entries;
  for (int32_t k = 1; k <= 12; ++k) {
    const int32_t copies = k == 5 ? 23 : k % 3 + 1;
    for (int32_t i = 0; i < copies; ++i) {
      TzdRecordRef ref = 0;
      records->AddRecord(t.get(), ref, Record(2 * k).data());
      ASSERT_EQ(engine->InsertKeys(t.get(), ref, Record(2 * k).data(), nullptr), 0u);
      entries.emplace_back(2 * k, ref);
    }
  }
  t->Commit();
  std::sort(entries.begin(), entries.end());
  ASSERT_GE(Checked(nullptr).Leaves.size(), 5u);
  std::vector<std::pair<int32_t, int64_t>> seen;
  const TzdKeyIterator collect = [&](void*, int64_t aRefNr, const void* aKey) {
    seen.emplace_back(ValueOf(static_cast<const uint8_t*>(aKey)), aRefNr);
    return kirContinue;
  };
  TKeyTest allKeys([](const void*) { return true; });
  TzdIndexPathPtr path = NewPath();
  struct TEnd {
    int32_t Value;  // 0: no bound
    bool Exclusive;
  };
  std::vector<TEnd> ends{{0, false}};
  for (int32_t v = 1; v <= 25; ++v) ends.insert(ends.end(), {{v, false}, {v, true}});
  for (const int32_t fields : {0, 1}) {
    for (const TEnd& lo : ends) {
      for (const TEnd& hi : ends) {
        SCOPED_TRACE(testing::Message() << "fields " << fields << ", [" << lo.Value << (lo.Exclusive ? " excl" : "")
                                        << ", " << hi.Value << (hi.Exclusive ? " excl" : "") << "]");
        std::vector<std::pair<int32_t, int64_t>> expected;
        for (const auto& e : entries) {
          const bool above = lo.Value == 0 || (lo.Exclusive ? e.first > lo.Value : e.first >= lo.Value);
          const bool below = hi.Value == 0 || (hi.Exclusive ? e.first < hi.Value : e.first <= hi.Value);
          if (above && below) expected.push_back(e);
        }
        const std::vector<uint8_t> lowKey = Key(lo.Value);
        const std::vector<uint8_t> highKey = Key(hi.Value);
        TzdRangeInfo start;
        TzdRangeInfo end;
        if (lo.Value != 0) start = Bound(lowKey, lo.Exclusive);
        if (hi.Value != 0) end = Bound(highKey, hi.Exclusive);
        start.riFieldCount = end.riFieldCount = fields;
        for (IzdFilterEngine* keyFilter : {static_cast<IzdFilterEngine*>(nullptr), static_cast<IzdFilterEngine*>(&allKeys)}) {
          SCOPED_TRACE(keyFilter != nullptr ? "key filter" : "no filter");
          seen.clear();
          tree->Iterate(nullptr, path.get(), nullptr, collect, nullptr, nullptr, start, end, nullptr, keyFilter);
          ASSERT_EQ(seen, expected);
          seen.clear();
          tree->IterateBackward(nullptr, path.get(), nullptr, collect, nullptr, nullptr, start, end, nullptr,
                                keyFilter);
          std::reverse(seen.begin(), seen.end());
          ASSERT_EQ(seen, expected);
          // The last entry by record number, and none past it.
          const auto count = static_cast<uint32_t>(expected.size());
          if (count > 0) {
            ASSERT_EQ(tree->RecNoSet(nullptr, count, path.get(), start, end, nullptr, keyFilter, false), 0u);
            EXPECT_EQ(At(path), expected.back());
            uint32_t recNo = 0;
            ASSERT_EQ(tree->RecNoGet(nullptr, path.get(), start, end, nullptr, keyFilter, recNo, false), 0u);
            EXPECT_EQ(recNo, count);
            ASSERT_EQ(tree->RecNoSet(nullptr, count, path.get(), start, end, nullptr, keyFilter, true), 0u);
            EXPECT_EQ(At(path), expected.front());
          }
          EXPECT_EQ(tree->RecNoSet(nullptr, count + 1, path.get(), start, end, nullptr, keyFilter, false), 8706u);
        }
      }
    }
  }
}

// A visit that changes the leaf the walk is in, in the walk's transaction
// or in another one that commits, is seen by the next step: a key put just
// ahead is visited, a key taken away ahead is not, and keys that split the
// leaf come in order; nothing is visited twice. A walk keeps its leaf
// across visits that change no index block: changes in a nested level
// that the visit rolls back leave the walk where it was, and a walk
// without a transaction sees commits made during its visits.
TEST_F(BstarTreePositionTest, AWalkSeesTheTreeAsItIsAtEachStep) {
  MakeIndex(kTenSlots, idNone, zdbs4k, true);
  struct TCase {
    const char* What;
    int32_t At;  // the key whose visit makes the changes
    std::vector<int32_t> Inserts;
    std::vector<int32_t> Deletes;
    bool OtherTransaction;
    // The walk's transaction changes the index before the walk.
    bool WroteBefore = false;
    // The visit's changes are made in a nested level it rolls back.
    bool RolledBack = false;
    // The walk runs without a transaction (the changes in another one).
    bool NoWalkTransaction = false;
    // The other transaction makes its changes before the walk starts and
    // commits them in the visit.
    bool OtherBeforeWalk = false;
  };
  const TCase cases[] = {
      {"the walk's transaction, next to the walk", 100, {105}, {110}, false},
      {"another transaction, committed", 100, {105}, {110}, true},
      {"the leaf split ahead of the walk", 100, {101, 102, 103, 104, 105, 106, 107, 108, 109}, {}, false},
      {"the key the walk stands on taken away", 100, {95, 115}, {100, 120}, false},
      {"the last key of the range taken away", 250, {}, {300}, true},
      {"the walk's transaction wrote before the walk", 100, {105}, {110}, false, true},
      {"a nested level rolled back in the visit", 100, {105}, {110}, false, false, true},
      {"a nested level rolled back after a write", 100, {105, 106}, {110, 120}, false, true, true},
      {"no walk transaction, another one committed", 100, {105}, {110}, true, false, false, true},
      {"no walk transaction, the leaf split ahead", 100, {101, 102, 103, 104, 105, 106, 107, 108, 109}, {}, true,
       false, false, true},
      {"changes made before the walk, committed in a visit", 100, {105}, {110}, true, false, false, false, true},
      {"the same, further into a leaf", 60, {65}, {70}, true, false, false, false, true},
      {"the same, in another leaf", 130, {135}, {140}, true, false, false, false, true},
      {"the same, past the middle of a leaf", 80, {85}, {90}, true, false, false, false, true},
      {"the same without a walk transaction", 100, {101, 102, 103, 104, 105, 106, 107, 108, 109}, {110}, true,
       false, false, true, true},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    std::set<int32_t> model;
    {
      TTransPtr t = Begin();
      for (int32_t v = 10; v <= 310; v += 10) {
        ASSERT_TRUE(Insert(t.get(), v, v));
        model.insert(v);
      }
      t->Commit();
    }
    TTransPtr walkTrans = c.NoWalkTransaction ? nullptr : Begin();
    if (c.WroteBefore) {
      // A key far behind the walk's range, so that the transaction holds
      // its own copies of the index's blocks.
      ASSERT_TRUE(Insert(walkTrans.get(), 5, 5));
      model.insert(5);
    }
    std::vector<int32_t> seen;
    std::vector<int32_t> expected;
    bool changed = false;
    TTransPtr early;
    if (c.OtherBeforeWalk) {
      early = Begin();
      for (const int32_t i : c.Inserts) ASSERT_TRUE(Insert(early.get(), i, i));
      for (const int32_t d : c.Deletes) ASSERT_TRUE(Delete(early.get(), d, d));
    }
    const TzdKeyIterator visit = [&](void*, int64_t, const void* aKey) {
      const int32_t v = ValueOf(static_cast<const uint8_t*>(aKey));
      seen.push_back(v);
      if (v != c.At || changed) return kirContinue;
      changed = true;
      if (early != nullptr) {
        early->Commit();
        for (const int32_t i : c.Inserts) model.insert(i);
        for (const int32_t d : c.Deletes) model.erase(d);
        return kirContinue;
      }
      TTransPtr other = c.OtherTransaction ? Begin() : nullptr;
      TzdBaseTransaction* writer = c.OtherTransaction ? other.get() : walkTrans.get();
      if (c.RolledBack) writer->StartNested(false);
      for (const int32_t i : c.Inserts) {
        EXPECT_TRUE(Insert(writer, i, i));
        if (!c.RolledBack) model.insert(i);
      }
      for (const int32_t d : c.Deletes) {
        EXPECT_TRUE(Delete(writer, d, d));
        if (!c.RolledBack) model.erase(d);
      }
      if (c.RolledBack) writer->Rollback();
      if (other != nullptr) other->Commit();
      return kirContinue;
    };
    const std::vector<uint8_t> low = Key(50);
    const std::vector<uint8_t> high = Key(300);
    TzdIndexPathPtr path = NewPath();
    // The walk reads what its transaction sees: the committed tree with its
    // own changes.
    tree->Iterate(walkTrans.get(), path.get(), nullptr, visit, nullptr, nullptr, Bound(low), Bound(high), nullptr,
                  nullptr);
    ASSERT_TRUE(changed);
    for (const int32_t v : seen) {
      if (v <= c.At) expected.push_back(v);
    }
    for (const int32_t v : model) {
      if (v > c.At && v <= 300) expected.push_back(v);
    }
    EXPECT_EQ(seen, expected);
    EXPECT_TRUE(path->IsEof());
    Checked(walkTrans.get());
    if (walkTrans != nullptr) walkTrans->Rollback();
    // An empty index for the next case.
    TTransPtr t = Begin();
    for (const auto& [v, ref] : Entries(nullptr)) ASSERT_TRUE(Delete(t.get(), v, ref)) << v;
    t->Commit();
    ASSERT_TRUE(Entries(nullptr).empty());
  }
}

TEST_F(BstarTreePositionTest, IterationNeedsARecordEngine) {
  MakeIndex(kTenSlots, idNone);
  Fill(3);
  TzdIndexPathPtr path = NewPath();
  const TzdRangeInfo none;
  const std::u16string text = zd_test::ErrorTextOf([&] {
    tree->Iterate(nullptr, path.get(), nullptr, nullptr, nullptr, nullptr, none, none, nullptr, nullptr);
  });
  EXPECT_NE(text.find(u"Iterate requires a RecordEngine"), std::u16string::npos) << zdUtf16ToUtf8(text);
  TKeyTest all([](const void*) { return true; });
  EXPECT_EQ(zd_test::ErrorCodeOf([&] {
              uint32_t recNo = 0;
              tree->RecNoGet(nullptr, path.get(), none, none, &all, nullptr, recNo, false);
            }),
            12289u);
}

}  // namespace
}  // namespace zdtest
