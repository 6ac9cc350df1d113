// What the tests of the B*-tree share: a structure checker that walks a
// whole tree and a fixture with a table "T" whose indexes are B*-trees kept
// by the simple indices engine in a "ZD!2" file.
//
// The checker verifies, from the index header down: every node read and
// owned once, its kind and run within the slots, all leaves on one level,
// keys in ascending order in every node, each separator equal to the
// greatest key of the subtree before it and below every key after it, the
// leaf chain visiting the leaves in order both ways, and the header's page
// and key counts.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"
#include "engine/storage/index/zdseIndicesEngineSimple.h"
#include "engine/storage/record/zdseRecordEngineStatic.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"
#include "tests/engine/storage/zdseHeaderAccessTestSupport.h"

namespace zdtest {

// One leaf entry: the key's bytes and the record reference.
using TBtEntry = std::pair<std::vector<uint8_t>, int64_t>;

struct TBtShape {
  std::vector<TBtEntry> Entries;        // in leaf-chain order
  std::set<uint32_t> Pages;             // every node block
  std::vector<uint32_t> Leaves;         // in key order
  int32_t Depth = 0;                    // internal levels
  std::string Error;                    // empty: sound
};

class TBstarTreeChecker {
 public:
  TBstarTreeChecker(TzdStaticKeyBstarTreeIndexEngine& aEngine, TzdBaseTransaction* aTrans)
      : cEngine(aEngine), cTrans(aTrans) {}

  TBtShape Check() {
    TBtShape shape;
    TzdIndexHeaderAccessPtr header(cEngine.CreateHeaderAccess(cTrans, false, false, 0, 0));
    cHeader = header.get();
    cShape = &shape;
    try {
      const uint32_t root = header->GetIndexRoot();
      if (root == kzdBtNoBlock) {
        Expect(header->GetIndexPageCount() == 0, "empty index with pages");
        Expect(header->GetIndexKeyCount() == 0, "empty index with keys");
        return shape;
      }
      cLeafLevel = -1;
      std::vector<uint8_t> low;
      std::vector<uint8_t> high;
      Walk(root, 0, true, low, high);
      // The leaf chain, both ways.
      for (size_t i = 0; i < shape.Leaves.size() && shape.Error.empty(); ++i) {
        TzdHeldBlock leaf = cEngine.ReadNode(cTrans, shape.Leaves[i], false);
        const uint32_t prev = i == 0 ? kzdBtNoBlock : shape.Leaves[i - 1];
        const uint32_t next = i + 1 == shape.Leaves.size() ? kzdBtNoBlock : shape.Leaves[i + 1];
        Expect(zdBtPrevLeaf(leaf.Get()) == prev, "previous-leaf link of " + std::to_string(shape.Leaves[i]));
        Expect(zdBtNextLeaf(leaf.Get()) == next, "next-leaf link of " + std::to_string(shape.Leaves[i]));
      }
      Expect(header->GetIndexPageCount() == shape.Pages.size(),
             "page count " + std::to_string(header->GetIndexPageCount()) + " for " +
                 std::to_string(shape.Pages.size()) + " nodes");
      Expect(header->GetIndexKeyCount() == shape.Entries.size(),
             "key count " + std::to_string(header->GetIndexKeyCount()) + " for " +
                 std::to_string(shape.Entries.size()) + " keys");
      shape.Depth = cLeafLevel;
    } catch (const EzdBaseException& e) {
      shape.Error = "raised " + std::to_string(e.GetErrorCode()) + ": " + zdUtf16ToUtf8(e.GetErrorString());
    }
    return shape;
  }

 private:
  void Expect(bool aCondition, const std::string& aWhat) {
    if (!aCondition && cShape->Error.empty()) cShape->Error = aWhat;
  }
  // The order of two node keys (key, then the reference when the tree
  // keeps one in internal nodes, or when aLeafRefs for leaf entries).
  int Compare(const uint8_t* aLeft, int64_t aLeftRef, const uint8_t* aRight, int64_t aRightRef, bool aRefs) const {
    const int c = cEngine.GetKeyEngine()->CompareKey(aLeft, aRight);
    if (c != 0 || !aRefs) return c;
    return aLeftRef < aRightRef ? -1 : (aLeftRef > aRightRef ? 1 : 0);
  }
  bool EntryRefs() const { return cEngine.GetDups(); }

  // Walks the subtree of aBlock at aLevel; aLow / aHigh receive the node
  // key (NodeKeyLength bytes) of its smallest and greatest entry.
  void Walk(uint32_t aBlock, int32_t aLevel, bool aRoot, std::vector<uint8_t>& aLow, std::vector<uint8_t>& aHigh) {
    if (!cShape->Error.empty()) return;
    const std::string where = "node " + std::to_string(aBlock) + ": ";
    Expect(cShape->Pages.insert(aBlock).second, where + "reached twice");
    Expect(aLevel < kzdBtMaxLevels, where + "too deep");
    if (!cShape->Error.empty()) return;
    TzdHeldBlock held = cEngine.ReadNode(cTrans, aBlock, false);
    const uint8_t* n = held.Get();
    const uint32_t count = zdBtKeyCount(n);
    const uint32_t nodeKey = cEngine.GetNodeKeyLength();
    const uint32_t desc = cEngine.GetDescKeyLength();
    const bool refs = cEngine.GetAddKeyRefsToKeys();
    Expect(zdBtIndexNumber(n) == static_cast<uint8_t>(cEngine.GetIndexNumber()), where + "index number");
    if (zdBtIsLeaf(n)) {
      if (cLeafLevel < 0) cLeafLevel = aLevel;
      Expect(cLeafLevel == aLevel, where + "leaf on another level");
      Expect(count > 0, where + "empty leaf");
      if (!aRoot) Expect(zdBtIsLeaf(n), where);
      const uint32_t first = zdBtFirstSlot(n);
      for (uint32_t s = first; s < first + count; ++s) {
        const uint8_t* key = cEngine.LeafKey(n, s);
        const int64_t ref = cEngine.LeafRef(n, s);
        if (s > first) {
          Expect(Compare(cEngine.LeafKey(n, s - 1), cEngine.LeafRef(n, s - 1), key, ref, EntryRefs()) < 0,
                 where + "keys out of order at slot " + std::to_string(s));
        }
        cShape->Entries.emplace_back(std::vector<uint8_t>(key, key + cEngine.GetKeyEngine()->GetKeyLength()), ref);
      }
      Expect(cEngine.LeafNodeKeyOffset(first + count - 1) + cEngine.GetSizeOfLeafNodeKeyPair() <=
                 cEngine.GetUsableBlockSize(),
             where + "run past the usable bytes");
      cShape->Leaves.push_back(aBlock);
      aLow.assign(cEngine.LeafKey(n, first), cEngine.LeafKey(n, first) + nodeKey);
      aHigh.assign(cEngine.LeafKey(n, first + count - 1), cEngine.LeafKey(n, first + count - 1) + nodeKey);
      return;
    }
    Expect(count > 0, where + "internal node without keys");
    Expect(zdBtFirstSlot(n) == 0, where + "first slot of an internal node");
    Expect(zdBtPrevLeaf(n) == kzdBtNoBlock && zdBtNextLeaf(n) == kzdBtNoBlock, where + "links of an internal node");
    const auto refOf = [&](const uint8_t* aKey) -> int64_t {
      return refs ? static_cast<int64_t>(zdLoadLE64(aKey + desc)) : 0;
    };
    // Copies: the node is released while its children are walked.
    std::vector<std::vector<uint8_t>> keys;
    std::vector<uint32_t> children;
    for (uint32_t i = 0; i < count; ++i) {
      keys.emplace_back(cEngine.InternalKey(n, i), cEngine.InternalKey(n, i) + nodeKey);
    }
    for (uint32_t i = 0; i <= count; ++i) children.push_back(cEngine.TreePointer(n, i));
    held.Release();
    for (uint32_t i = 0; i + 1 < count; ++i) {
      Expect(Compare(keys[i].data(), refOf(keys[i].data()), keys[i + 1].data(), refOf(keys[i + 1].data()), refs) < 0,
             where + "separators out of order at " + std::to_string(i));
    }
    for (uint32_t i = 0; i <= count && cShape->Error.empty(); ++i) {
      std::vector<uint8_t> low;
      std::vector<uint8_t> high;
      Walk(children[i], aLevel + 1, false, low, high);
      if (!cShape->Error.empty()) return;
      if (i < count) {
        Expect(Compare(high.data(), refOf(high.data()), keys[i].data(), refOf(keys[i].data()), refs) == 0,
               where + "separator " + std::to_string(i) + " is not the greatest key before it");
      }
      if (i > 0) {
        Expect(Compare(keys[i - 1].data(), refOf(keys[i - 1].data()), low.data(), refOf(low.data()), refs) < 0,
               where + "separator " + std::to_string(i - 1) + " not below the keys after it");
      }
      if (i == 0) aLow = low;
      if (i == count) aHigh = high;
    }
  }

  TzdStaticKeyBstarTreeIndexEngine& cEngine;
  TzdBaseTransaction* cTrans;
  TzdBaseIndexHeaderAccess* cHeader = nullptr;
  TBtShape* cShape = nullptr;
  int32_t cLeafLevel = -1;
};

inline TBtShape CheckBstarTree(TzdStaticKeyBstarTreeIndexEngine& aEngine, TzdBaseTransaction* aTrans) {
  return TBstarTreeChecker(aEngine, aTrans).Check();
}

// A filter (of keys or records) deciding by a test of the buffer.
class TBtTestFilter final : public IzdFilterEngine {
 public:
  explicit TBtTestFilter(std::function<bool(const void*)> aTest) : Test(std::move(aTest)) {}
  bool MatchesBuffer(const void* aBuffer) override { return Test(aBuffer); }
  bool GetActive() const override { return Active; }
  uint32_t ActivateFilter(uint32_t) override {
    Active = true;
    return 0;
  }
  void FreeFilter() override {}
  std::function<bool(const void*)> Test;
  bool Active = true;
};

// A table "T" with an Int32 field A and a byte-array field B of a chosen
// length, in one "ZD!2" file of a chosen block size; its indexes are keyed
// on (A, B), so that B's length sets the key length (A's 4 bytes, B's
// bytes and one byte of NULL flags), and kept as B*-trees by the simple
// indices engine.
class BstarTreeFixture : public HeaderFixture {
 protected:
  void SetUp() override {
    HeaderFixture::SetUp();
    // The tables keep their records with the static record engine.
    zdStartupUnit(zdseRecordEngineStaticUnit);
    zdStartupUnit(zdseIndicesEngineSimpleUnit);
    zdStartupUnit(zdseIndexEngineStaticKeyBstarTreeUnit);
  }
  void TearDown() override {
    engine.reset();
    records.reset();
    zdShutdownUnit(zdseIndexEngineStaticKeyBstarTreeUnit);
    zdShutdownUnit(zdseIndicesEngineSimpleUnit);
    zdShutdownUnit(zdseRecordEngineStaticUnit);
    HeaderFixture::TearDown();
  }

  // The table with a key of aKeyLength bytes (at least 6), one index with
  // aDups, in a file of aSize blocks; the engine built in a committed
  // transaction.
  void MakeIndex(int32_t aKeyLength, TzdIndexDups aDups = idAll, TzdBlockSize aSize = zdbs4k,
                 bool aWithRecords = false) {
    table.AddField(u"A", zdtInt32);
    table.AddField(u"B", zdtByteArray, aKeyLength - 5);
    TzdIndexDescriptor* index = table.Indices().AddIndex(u"ByAB", 0, aDups, u"");
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    key->Add(0);
    key->Add(1);
    table.Files().GetFileDescriptor(0)->SetBlockSize(aSize);
    BuildEngines(aSize, aWithRecords);
  }

  // The file of the table's indexes, the indices engine (with a record
  // engine when asked) and index 0's tree, in a committed transaction.
  void BuildEngines(TzdBlockSize aSize, bool aWithRecords) {
    file = NewFile(u"/db/t.zd1", aSize);
    TzdBlockAccess* main = Access(file);
    tableFiles = {Access(file, table.Indices().GetID(), main)};
    TTransPtr t = Begin();
    if (aWithRecords) {
      TzdBaseRecordDescriptor* record = table.Table->AddRecordDescriptor();
      records.reset(TzdBaseRecordEngine::CreateEngine(record, {Access(file, record->GetID(), main)}, t.get()));
    }
    engine.reset(TzdBaseIndicesEngine::CreateEngine(&table.Indices(), tableFiles, records.get(), t.get(), false));
    t->Commit();
    tree = dynamic_cast<TzdStaticKeyBstarTreeIndexEngine*>(engine->biseGetIndex(0));
    ASSERT_NE(tree, nullptr);
  }

  // Drops the index's file from the cache and opens the index again (no
  // record engine), so that every node a later call reads comes from the
  // file system, whose reads are counted.
  void ReopenCold() {
    engine.reset();
    records.reset();
    ASSERT_EQ(Reopen(file), 0);
    TzdBlockAccess* main = Access(file);
    tableFiles = {Access(file, table.Indices().GetID(), main)};
    engine.reset(TzdBaseIndicesEngine::CreateEngine(&table.Indices(), tableFiles, nullptr, nullptr, false));
    tree = dynamic_cast<TzdStaticKeyBstarTreeIndexEngine*>(engine->biseGetIndex(0));
    ASSERT_NE(tree, nullptr);
  }
  uint64_t FileReads() const { return fs.Count(zdosOpRead); }

  // A record with A = aValue (NULL with aNull), B all zero.
  std::vector<uint8_t> Record(int32_t aValue, bool aNull = false) {
    std::vector<uint8_t> record(static_cast<size_t>(table.Fields().GetRecordLength()));
    table.Fields().InitRecord(record.data());
    if (!aNull) table.Fields().fsdSetFieldByIndexAsVariant(record.data(), 0, TzdVariant::Integer(aValue));
    const auto bytes = static_cast<size_t>(table.Fields().GetFieldDescriptor(1)->GetLength());
    table.Fields().fsdSetFieldByIndexAsVariant(record.data(), 1, TzdVariant::ByteArray(std::vector<uint8_t>(bytes, 0)));
    return record;
  }
  // Its key.
  std::vector<uint8_t> Key(int32_t aValue, bool aNull = false) {
    const std::vector<uint8_t> record = Record(aValue, aNull);
    std::vector<uint8_t> key(tree->GetKeyEngine()->GetKeyLength());
    EXPECT_EQ(tree->GetKeyEngine()->BuildKey(record.data(), key.data(), 1, true), 0u);
    return key;
  }
  // A of a key (-1 for NULL).
  int32_t ValueOf(const uint8_t* aKey) const {
    const TzdKeyVariant v = tree->GetKeyEngine()->KeyAsVariant(aKey, 0);
    return v.Value.IsNull() ? -1 : static_cast<int32_t>(v.Value.AsInt64());
  }

  bool Insert(TzdBaseTransaction* aTrans, int32_t aValue, int64_t aRef, TzdBaseIndexPath* aPath = nullptr,
              bool aNull = false) {
    return tree->InsertKey(aTrans, Key(aValue, aNull).data(), aRef, aPath);
  }
  bool Delete(TzdBaseTransaction* aTrans, int32_t aValue, int64_t aRef, TzdBaseIndexPath* aPath = nullptr,
              bool aNull = false) {
    return tree->DeleteKey(aTrans, Key(aValue, aNull).data(), aRef, aPath);
  }

  // The tree checked, the test failing with the checker's finding.
  TBtShape Checked(TzdBaseTransaction* aTrans) {
    TBtShape shape = CheckBstarTree(*tree, aTrans);
    EXPECT_EQ(shape.Error, "");
    return shape;
  }
  // (A, ref) of every entry, in order.
  std::vector<std::pair<int32_t, int64_t>> Entries(TzdBaseTransaction* aTrans) {
    std::vector<std::pair<int32_t, int64_t>> entries;
    for (const TBtEntry& e : Checked(aTrans).Entries) entries.emplace_back(ValueOf(e.first.data()), e.second);
    return entries;
  }

  // A node as aTrans sees it, copied.
  std::vector<uint8_t> Node(TzdBaseTransaction* aTrans, uint32_t aBlock) {
    TzdIndexHeaderAccessPtr header(tree->CreateHeaderAccess(aTrans, false, false, 0, 0));
    TzdHeldBlock node = tree->ReadNode(aTrans, aBlock, false);
    return std::vector<uint8_t>(node.Get(), node.Get() + tree->GetUsableBlockSize());
  }
  uint32_t Root(TzdBaseTransaction* aTrans) {
    TzdIndexHeaderAccessPtr header(tree->CreateHeaderAccess(aTrans, false, false, 0, 0));
    return header->GetIndexRoot();
  }
  uint32_t PageCount(TzdBaseTransaction* aTrans) {
    TzdIndexHeaderAccessPtr header(tree->CreateHeaderAccess(aTrans, false, false, 0, 0));
    return header->GetIndexPageCount();
  }
  // A of the keys of a leaf's run, with the run's first slot.
  std::pair<uint32_t, std::vector<int32_t>> Run(TzdBaseTransaction* aTrans, uint32_t aLeaf) {
    const std::vector<uint8_t> n = Node(aTrans, aLeaf);
    std::vector<int32_t> values;
    const uint32_t first = zdBtFirstSlot(n.data());
    for (uint32_t s = first; s < first + zdBtKeyCount(n.data()); ++s) values.push_back(ValueOf(tree->LeafKey(n.data(), s)));
    return {first, values};
  }

  TzdStaticKeyBstarTreeIndexPath& PathOf(TzdIndexPathPtr& aPath) {
    return *static_cast<TzdStaticKeyBstarTreeIndexPath*>(aPath.get());
  }

  zd_test::TTable table;
  TzdBaseFile* file = nullptr;
  TzdBlockAccessList tableFiles;
  std::unique_ptr<TzdBaseRecordEngine, TzdFreeDeleter> records;
  TzdIndicesEnginePtr engine;
  TzdStaticKeyBstarTreeIndexEngine* tree = nullptr;
};

}  // namespace zdtest
