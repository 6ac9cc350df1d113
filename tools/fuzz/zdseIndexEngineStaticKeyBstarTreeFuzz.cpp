// Opens a table whose B*-tree index finds damaged nodes and a damaged index
// header in its file, and works on it.
//
// The table is made first: a "ZD!2" file of 4 KB blocks with the fields A
// (Int32) and B (a byte array), one index on (A, B) kept by the simple
// indices engine, and keys inserted (some deleted again), committed. Input:
// one selector byte, then bytes laid over the whole blocks from block 2 on
// (the index header block and the nodes) as the file holds them: XOR-ed
// into them (so an empty input is the sound tree and a few bytes change a
// few fields), or written over them when the selector's high bit is set.
// The selector's low bits choose the key length, the duplicate rule and how
// many keys the tree holds.
//
// The file is opened again and its indices engine made in open mode; then
// the index is read (steps both ways, every search action, path checks,
// record numbers, estimates, the key count) and changed in a transaction
// that is rolled back (inserts, deletes, clearing the index).
//
// What must hold: every failure is an engine exception with one of the
// codes of a damaged index (never an assertion, a crash, a hang or a
// sanitizer report).
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/storage/tablefile/zdseHeaderAccess.h"
#include "engine/storage/index/zdseIndexEngineStaticKeyBstarTree.h"
#include "engine/storage/index/zdseIndicesEngineSimple.h"
#include "engine/storage/zdsrUnits.h"
#include "tools/fuzz/zdFuzzStorageSupport.h"

namespace {

using namespace zdfuzz;

// What a damaged index may answer.
bool Expected(uint32_t aCode) {
  switch (aCode) {
    case 8961:   // a damaged node, link, count or header
    case 8962:   // a block of another number or owner
    case 9217:   // a block beyond the end of the file
    case 15409:  // a pointer or link outside the file
    case 15424:  // a pointer to a block that is no index block
      return true;
    default:
      return false;
  }
}

constexpr TGuarded<&Expected> Guarded{};

// Passes keys whose first data byte is even.
class TFuzzFilter final : public IzdFilterEngine {
 public:
  bool MatchesBuffer(const void* aBuffer) override { return (static_cast<const uint8_t*>(aBuffer)[1] & 1) == 0; }
  bool GetActive() const override { return true; }
  uint32_t ActivateFilter(uint32_t) override { return 0; }
  void FreeFilter() override {}
};

constexpr char16_t kName[] = u"/db/t.zd1";
constexpr uint32_t kBlock = 4096;
constexpr uint32_t kMaxBlocks = 12;
// Key lengths: A's 4 bytes, B's bytes and one byte of NULL flags.
constexpr int32_t kKeyLengths[] = {8, 40, 300, 900};
constexpr TzdIndexDups kDups[] = {idNone, idAll, idNull, idAll};

struct TTable {
  explicit TTable(uint8_t aSelector) {
    TzdFieldsDescriptor* fields = Dictionary.GetFieldsDescriptor();
    fields->AddField(u"A", u"", zdtInt32, 0, 0, false);
    fields->AddField(u"B", u"", zdtByteArray, kKeyLengths[aSelector & 3] - 5, 0, false);
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(
        Dictionary.EnsureIndicesDescriptor()->AddIndex(u"ByAB", 0, kDups[(aSelector >> 2) & 3], u"")->GetKeyDescriptor());
    key->Add(0);
    key->Add(1);
    Record.resize(static_cast<size_t>(fields->GetRecordLength()));
  }
  // The key of A = aValue (NULL when negative), B's bytes from aValue;
  // each value's key is built once (a record and a variant for each), and
  // the keys come from a few dozen values.
  const void* Key(TzdBaseKeyEngine& aKeys, int32_t aValue) {
    auto [known, added] = Keys.try_emplace(aValue);
    if (added) {
      BuildKey(aKeys, aValue);
      known->second = KeyBytes;
    } else {
      KeyBytes = known->second;
    }
    return KeyBytes.data();
  }
  void BuildKey(TzdBaseKeyEngine& aKeys, int32_t aValue) {
    const TzdFieldsDescriptor* fields = Dictionary.GetFieldsDescriptor();
    fields->InitRecord(Record.data());
    if (aValue >= 0) fields->fsdSetFieldByIndexAsVariant(Record.data(), 0, TzdVariant::Integer(aValue));
    const auto bytes = static_cast<size_t>(fields->GetFieldDescriptor(1)->GetLength());
    fields->fsdSetFieldByIndexAsVariant(Record.data(), 1,
                                        TzdVariant::ByteArray(std::vector<uint8_t>(bytes, static_cast<uint8_t>(aValue))));
    KeyBytes.assign(aKeys.GetKeyLength(), 0);
    aKeys.BuildKey(Record.data(), KeyBytes.data(), 1, true);
  }
  TzdDataDictionary Dictionary;
  std::vector<uint8_t> Record;
  std::vector<uint8_t> KeyBytes;
  std::map<int32_t, std::vector<uint8_t>> Keys;
};

// With aWhole false (the tree read again after a rolled-back change) only
// the steps forward, one search of each action and the key count: the same
// paths as the first read, at a fraction of its cost per input.
void Read(TzdStaticKeyBstarTreeIndexEngine& aTree, TTable& aTable, bool aWhole = true) {
  TzdIndexPathPtr path(aTree.CreateIndexPath());
  TFuzzFilter filter;
  if (!aWhole) {
    TzdBaseKeyEngine& keys = *aTree.GetKeyEngine();
    Guarded([&] {
      path->Clear();
      for (int steps = 0; steps < 600 && aTree.NextKey(nullptr, path.get(), nullptr); ++steps) {
      }
    });
    for (int action = skaEqualFirst; action <= skaAnySmaller; ++action) {
      Guarded([&] {
        aTree.FindKey(nullptr, aTable.Key(keys, 40), 0, 0, 0, path.get(), static_cast<TzdSearchKeyAction>(action),
                      nullptr);
      });
    }
    uint32_t count = 0;
    Guarded([&] { aTree.GetKeyCount(nullptr, count); });
    return;
  }
  for (IzdFilterEngine* f : {static_cast<IzdFilterEngine*>(nullptr), static_cast<IzdFilterEngine*>(&filter)}) {
    Guarded([&] {
      path->Clear();
      for (int steps = 0; steps < 600 && aTree.NextKey(nullptr, path.get(), f); ++steps) {
      }
    });
    Guarded([&] {
      path->Clear();
      for (int steps = 0; steps < 600 && aTree.PrevKey(nullptr, path.get(), f); ++steps) {
      }
    });
  }
  TzdBaseKeyEngine& keys = *aTree.GetKeyEngine();
  const TzdRangeInfo none;
  for (int32_t value : {-1, 0, 7, 40, 41, 500}) {
    for (int action = skaEqualFirst; action <= skaAnySmaller; ++action) {
      Guarded([&] {
        aTree.FindKey(nullptr, aTable.Key(keys, value), 0, 0, action % 2 == 0 ? 0 : value + 1, path.get(),
                      static_cast<TzdSearchKeyAction>(action), action % 3 == 0 ? &filter : nullptr);
        aTree.ValidateIndexPath(nullptr, path.get());
        aTree.NextKey(nullptr, path.get(), nullptr);
      });
    }
    Guarded([&] {
      std::vector<uint8_t> low(aTable.KeyBytes);
      TzdRangeInfo start;
      start.riKey = low.data();
      start.riValid = true;
      uint32_t number = 0;
      for (bool flip : {false, true}) {
        aTree.RecNoSet(nullptr, static_cast<uint32_t>(value + 1), path.get(), start, none, nullptr, &filter, flip);
        aTree.RecNoGet(nullptr, path.get(), start, none, nullptr, nullptr, number, flip);
        aTree.RecNoSet(nullptr, static_cast<uint32_t>(value + 3), path.get(), none, none, nullptr, nullptr, flip);
        aTree.EstimateRecordCount(nullptr, start, none, number, flip);
      }
    });
  }
  uint32_t count = 0;
  Guarded([&] { aTree.GetKeyCount(nullptr, count); });
}

void Change(TzdBufferManager& aBM, TzdStaticKeyBstarTreeIndexEngine& aTree, TTable& aTable, uint8_t aSelector) {
  TTransPtr trans(zdCreate<TFuzzTransaction>(&aBM));
  TzdBaseKeyEngine& keys = *aTree.GetKeyEngine();
  TzdIndexPathPtr path(aTree.CreateIndexPath());
  for (int32_t i = 0; i < 40; ++i) {
    const int32_t value = (i * 13 + aSelector) % 90 - 5;
    Guarded([&] { aTree.InsertKey(trans.get(), aTable.Key(keys, value), 1000 + i, path.get()); });
    Guarded([&] { aTree.DeleteKey(trans.get(), aTable.Key(keys, (i * 7) % 60), 1 + (i * 7) % 60, path.get()); });
  }
  Guarded([&] { aTree.DeleteAllKeys(trans.get()); });
  trans->Rollback();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* aArgc, char*** aArgv) {
  zdfuzz::DefaultFuzzerFlags(aArgc, aArgv);
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdsrStorageUnits());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize < 1 || aSize > 1 + kMaxBlocks * kBlock) return 0;
  const uint8_t selector = aData[0];
  const bool overwrite = (selector & 0x80) != 0;

  // The dictionary and the keys depend on the selector's low four bits
  // only, and the engines only read them: each table is made once per
  // process (its dictionary and key building were some 6 % of each input).
  static std::map<uint8_t, std::unique_ptr<TTable>> tables;
  std::unique_ptr<TTable>& kept = tables[selector & 0x0F];
  if (!kept) kept = std::make_unique<TTable>(selector);
  TTable& table = *kept;
  const int32_t id = table.Dictionary.GetIndicesDescriptor()->GetID();

  // The sound table, made once per value of the selector's low seven bits.
  struct TNone {};
  const TSoundImage<TNone>& image = SoundImage<TNone>(selector & 0x7F, [&](TFuzzStore& aStore, TNone&) {
    TzdBufferManager& bm = *aStore.BM;
    TFilePtr file = CreateTable(bm, kName);
    TAccessPtr main(zdCreate<TzdBlockAccess>(file.get(), 0, u"t", nullptr));
    TAccessPtr indices(zdCreate<TzdBlockAccess>(file.get(), id, u"t", main.get()));
    TTransPtr t(zdCreate<TFuzzTransaction>(&bm));
    TzdIndicesEnginePtr engine(
        TzdBaseIndicesEngine::CreateEngine(table.Dictionary.GetIndicesDescriptor(), {indices.get()}, nullptr, t.get(), false));
    auto& tree = static_cast<TzdStaticKeyBstarTreeIndexEngine&>(*engine->biseGetIndex(0));
    const int32_t keys = 1 + ((selector >> 4) & 7) * 12;
    for (int32_t k = 0; k < keys; ++k) tree.InsertKey(t.get(), table.Key(*tree.GetKeyEngine(), k), 1 + k, nullptr);
    t->Commit();
    t.reset(zdCreate<TFuzzTransaction>(&bm));
    for (int32_t k = 1; k < keys; k += 3) tree.DeleteKey(t.get(), table.Key(*tree.GetKeyEngine(), k), 1 + k, nullptr);
    t->Commit();
    t.reset();
    engine.reset();
    indices.reset();
    main.reset();
    CloseTable(bm, file);
  });
  TFuzzStore& store = Restore(image);
  TzdBufferManager& bm = *store.BM;

  // The damage: over the blocks from 2 on.
  {
    TFilePtr raw = OpenRaw(bm, kName);
    const uint8_t* input = aData + 1;
    const size_t size = std::min<size_t>(aSize - 1, static_cast<size_t>(std::max<int64_t>(raw->FileSize() - 2 * kBlock, 0)));
    LayOver(*raw, 2 * static_cast<int64_t>(kBlock), input, size, overwrite);
    raw->CloseFile();
  }

  // The damaged table.
  TFilePtr file = OpenTable(bm, kName);
  {
    TAccessPtr main(zdCreate<TzdBlockAccess>(file.get(), 0, u"t", nullptr));
    TAccessPtr indices(zdCreate<TzdBlockAccess>(file.get(), id, u"t", main.get()));
    TzdIndicesEnginePtr engine;
    Guarded([&] {
      engine.reset(TzdBaseIndicesEngine::CreateEngine(table.Dictionary.GetIndicesDescriptor(), {indices.get()}, nullptr,
                                                      nullptr, false));
    });
    if (engine) {
      auto& tree = static_cast<TzdStaticKeyBstarTreeIndexEngine&>(*engine->biseGetIndex(0));
      Read(tree, table);
      Change(bm, tree, table, selector);
      Read(tree, table, false);
    }
  }
  CloseTable(bm, file);
  return 0;
}
