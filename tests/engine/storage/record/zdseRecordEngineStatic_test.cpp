#include "engine/storage/record/zdseRecordEngineStatic.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <numeric>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/storage/keys/zdsdKeyEngineBase.h"
#include "engine/storage/tablefile/zdsrDataDictionary.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/storage/zdseHeaderAccessTestSupport.h"

namespace {

using namespace zdtest;

constexpr char kPath[] = "/db/t.zd1";
constexpr char16_t kName[] = u"/db/t.zd1";

// The key of a test record: its first four bytes.
uint32_t KeyOf(const void* aRecord) { return zdLoadLE32(aRecord); }

// Passes the records whose key is even (or odd); may be switched off.
class TKeyFilter final : public IzdFilterEngine {
 public:
  explicit TKeyFilter(uint32_t aRemainder = 0) : Remainder(aRemainder) {}
  bool MatchesBuffer(const void* aBuffer) override {
    ++Calls;
    return KeyOf(aBuffer) % 2 == Remainder;
  }
  bool GetActive() const override { return Active; }
  uint32_t ActivateFilter(uint32_t) override {
    Active = true;
    return 0;
  }
  void FreeFilter() override {}

  uint32_t Remainder;
  bool Active = true;
  int Calls = 0;
};

class StaticRecordTest : public TableFileFixture {
 protected:
  using TEnginePtr = std::unique_ptr<TzdStaticRecordEngine, TzdFreeDeleter>;

  void SetUp() override {
    TableFileFixture::SetUp();
    zdsrRecordEngineBaseStartup();
    zdseRecordEngineStaticStartup();
  }
  void TearDown() override {
    engine.reset();
    zdSetStorageCheckTimeout(nullptr);
    TableFileFixture::TearDown();
    zdseRecordEngineStaticShutdown();
    zdsrRecordEngineBaseShutdown();
  }

  TzdBaseRecordDescriptor* Record() { return dictionary.GetRecordDescriptor(); }

  // A table of records of aLength bytes (a multiple of 4, at least 8) in a
  // new "ZD!2" file with blocks of aSize; its engine made in a committed
  // transaction, through the sub-engine's own block access.
  void MakeTable(uint32_t aLength, TzdBlockSize aSize = zdbs4k) {
    dictionary.GetFieldsDescriptor()->AddField(u"A", u"", zdtByteArray, static_cast<int32_t>(aLength - 4), 0, false);
    ASSERT_EQ(dictionary.GetFieldsDescriptor()->GetRecordLength(), static_cast<int32_t>(aLength));
    NewTableFile(kName, Record()->GetID(), aSize);
    TTransPtr t = Begin();
    engine.reset(Create(t.get()));
    t->Commit();
  }
  TzdStaticRecordEngine* Create(TzdBaseTransaction* aTrans) {
    TzdBaseRecordEngine* made = TzdBaseRecordEngine::CreateEngine(&dictionary, {data}, aTrans);
    auto* engine = dynamic_cast<TzdStaticRecordEngine*>(made);
    EXPECT_NE(engine, nullptr);
    return engine;
  }

  uint32_t Length() const { return engine->GetRecordLength(); }
  // A record whose key is aKey and whose other bytes follow from it.
  std::vector<uint8_t> Rec(uint32_t aKey) const {
    std::vector<uint8_t> r(Length());
    zdStoreLE32(r.data(), aKey);
    for (size_t i = 4; i < r.size(); ++i) r[i] = static_cast<uint8_t>(aKey * 31 + i);
    return r;
  }
  TzdRecordRef Add(TzdBaseTransaction* aTrans, uint32_t aKey) {
    TzdRecordRef ref = 0;
    engine->AddRecord(aTrans, ref, Rec(aKey).data());
    return ref;
  }
  // Adds records with the keys 1 to aCount in a committed transaction.
  std::vector<TzdRecordRef> AddCommitted(uint32_t aCount, uint32_t aFirstKey = 1) {
    TTransPtr t = Begin();
    std::vector<TzdRecordRef> refs;
    for (uint32_t k = 0; k < aCount; ++k) refs.push_back(Add(t.get(), aFirstKey + k));
    t->Commit();
    return refs;
  }
  uint32_t ReadKey(TzdBaseTransaction* aTrans, TzdRecordRef aRef) {
    std::vector<uint8_t> r(Length());
    engine->ReadRecord(aTrans, aRef, r.data());
    return KeyOf(r.data());
  }

  // The references an iteration visits (and the keys it hands over).
  std::vector<TzdRecordRef> Walk(TzdBaseTransaction* aTrans, bool aBackward, IzdFilterEngine* aFilter = nullptr) {
    std::vector<TzdRecordRef> refs;
    TzdRecordRef at = -1;
    auto collect = [&](void*, TzdRecordRef aRef, const void* aRecord) {
      EXPECT_EQ(KeyOf(aRecord), ExpectedKey(aRef));
      refs.push_back(aRef);
      return rirContinue;
    };
    if (aBackward) {
      engine->IterateBackward(aTrans, at, nullptr, collect, nullptr, aFilter);
    } else {
      engine->Iterate(aTrans, at, nullptr, collect, nullptr, aFilter);
    }
    EXPECT_EQ(at, 0) << "an iteration that ran out ends on no record";
    return refs;
  }
  // The references ReadNextRecord (ReadPrevRecord) steps through.
  std::vector<TzdRecordRef> Step(TzdBaseTransaction* aTrans, bool aBackward) {
    return StepRecords(*engine, aTrans, aBackward, [&](TzdRecordRef aRef, const std::vector<uint8_t>& aRecord) {
      EXPECT_EQ(KeyOf(aRecord.data()), ExpectedKey(aRef));
    });
  }
  // Keys the tests expect at references (none: not checked).
  uint32_t ExpectedKey(TzdRecordRef aRef) {
    auto it = keys.find(aRef);
    return it != keys.end() ? it->second : 0;
  }

  // Overwrites a 32-bit (16-bit) value of a committed block.
  void Poke(TzdBlockNumber aBlock, uint32_t aOffset, uint32_t aValue, bool aWide = true) {
    TTransPtr t = Begin();
    TzdReleaseMethod release;
    auto* b = static_cast<uint8_t*>(bm->GetBlock(file, t.get(), aBlock, true, release));
    if (aWide) {
      zdStoreLE32(b + aOffset, aValue);
    } else {
      zdStoreLE16(b + aOffset, static_cast<uint16_t>(aValue));
    }
    void* p = b;
    release(p);
    t->Commit();
  }
  // The block that holds the engine's header section (its child header).
  TzdBlockNumber HeaderBlock() {
    return TzdHeaderAccessPtr(data->HeaderAccess(nullptr, false))->GetHeaderBlockNumber();
  }
  // The engine's header section as committed.
  uint32_t Section(uint32_t aField) {
    return zdLoadLE32(Committed(file, HeaderBlock()).data() + engine->GetHeaderSection() + aField);
  }

  TEnginePtr engine;
  std::map<TzdRecordRef, uint32_t> keys;
};

// ---------------------------------------------------------------------------
// Geometry

TEST(zdseRecordEngineStatic, GeometryFillsTheBlockDownToItsLastByte) {
  struct TCase {
    uint32_t Usable, Length;
    uint16_t Recs, InUse, Slot, First;
  };
  for (const TCase& c :
       {TCase{4092, 100, 40, 5, 100, 92}, TCase{4092, 37, 109, 14, 37, 59}, TCase{4092, 2000, 2, 1, 2016, 60},
        TCase{8188, 300, 27, 4, 300, 88}, TCase{65532, 5, 12780, 1598, 5, 1632}, TCase{4092, 4059, 1, 1, 4059, 33},
        TCase{4096, 4, 985, 124, 4, 156}}) {
    SCOPED_TRACE(testing::Message() << c.Usable << "/" << c.Length);
    const TzdStaticRecordGeometry g = zdStaticRecordGeometry(c.Usable, c.Length);
    EXPECT_EQ(g.RecsPerBlock, c.Recs);
    EXPECT_EQ(g.InUseArraySize, c.InUse);
    EXPECT_EQ(g.RecordLength, c.Slot);
    EXPECT_EQ(g.FirstRecordOffset, c.First);
    EXPECT_EQ(g.FirstRecordOffset + g.RecordLength * g.RecsPerBlock, c.Usable) << "the last slot ends at U";
  }
  // Too short for a free slot's link, or no room for one record.
  for (uint32_t length : {0u, 3u}) EXPECT_EQ(Raised([&] { zdStaticRecordGeometry(4092, length); }).Code, 10004u);
  TRaised tooLong = Raised([&] { zdStaticRecordGeometry(4092, 4060); });
  EXPECT_EQ(tooLong.Code, 15495u);
  EXPECT_EQ(tooLong.Class, u"EzdStaticRecordEngineException");
}

TEST_F(StaticRecordTest, TheDescriptorCheckRaisesTheBlockSizeToTheSmallestThatHoldsARecord) {
  struct TCase {
    int32_t Units;
    TzdBlockSize Before, After;
  };
  // The plain dictionary counts whole blocks; a record needs 33 more bytes.
  for (const TCase& c : {TCase{4000, zdbs4k, zdbs4k}, TCase{5000, zdbs4k, zdbs8k}, TCase{5000, zdbs16k, zdbs16k},
                         TCase{40000, zdbs8k, zdbs64k}, TCase{65496, zdbs4k, zdbs64k}}) {
    SCOPED_TRACE(c.Units);
    TzdDataDictionary d;
    d.GetFieldsDescriptor()->AddField(u"A", u"", zdtByteArray, c.Units, 0, false);
    d.GetFilesDescriptor()->GetFileDescriptor(0)->SetBlockSize(c.Before);
    TzdStaticRecordEngine::CheckValidDescriptor(&d);
    EXPECT_EQ(d.GetFilesDescriptor()->GetFileDescriptor(0)->GetBlockSize(), c.After);
  }
  TzdDataDictionary tooLong;
  tooLong.GetFieldsDescriptor()->AddField(u"A", u"", zdtByteArray, 65500, 0, false);
  EXPECT_EQ(Raised([&] { TzdStaticRecordEngine::CheckValidDescriptor(&tooLong); }).Code, 15495u);
  TzdDataDictionary noFields;
  TRaised empty = Raised([&] { TzdStaticRecordEngine::CheckValidDescriptor(&noFields); });
  EXPECT_EQ(empty.Code, 10004u);
  EXPECT_EQ(empty.Text, u"A record of 0 bytes is shorter than the 4 bytes of a free slot");

  // A server dictionary counts what its header format keeps in every block
  // (4 bytes of "ZD!2"): 4060 + 33 bytes no longer fit into 4 KB.
  TzdServerDataDict server;
  server.GetFieldsDescriptor()->AddField(u"A", u"", zdtByteArray, 4056, 0, false);
  TzdStaticRecordEngine::CheckValidDescriptor(&server);
  EXPECT_EQ(server.GetFilesDescriptor()->GetFileDescriptor(0)->GetBlockSize(), zdbs8k);

  // Through the record engine kind, under both names.
  for (const char16_t* name : {u"Static", u"gg8gNhmgvof"}) {
    TzdDataDictionary d;
    d.GetFieldsDescriptor()->AddField(u"A", u"", zdtByteArray, 5000, 0, false);
    d.GetRecordDescriptor()->SetRecordEngine(name);
    TzdBaseRecordEngine::CheckValidTable(&d);
    EXPECT_EQ(d.GetFilesDescriptor()->GetFileDescriptor(0)->GetBlockSize(), zdbs8k) << zdUtf16ToUtf8(name);
  }
}

// ---------------------------------------------------------------------------
// Blocks

TEST_F(StaticRecordTest, ADataBlockIsByteExact) {
  MakeTable(100);
  EXPECT_EQ(engine->GetRecsPerBlock(), 40u);
  EXPECT_EQ(engine->GetFirstRecordOffset(), 92u);
  EXPECT_EQ(engine->GetRecoverID(), Record()->GetID());
  std::vector<TzdRecordRef> refs = AddCommitted(3);
  TTransPtr t = Begin();
  engine->DeleteRecord(t.get(), refs[0]);
  t->Commit();

  const TzdBlockNumber block = zdRecordRefBlock(refs[0]);
  ASSERT_EQ(block, 2u) << "block 1 is the engine's child header";
  std::vector<uint8_t> golden =
      Image(4096, {{0, "5A444448 02000000"}, {16, LE32Run({0, 0, 0}).c_str()}, {28, "0100 0200 06"}});
  // Slot 1 is free and links to slot 4 (the rest of it is stale), slots 2
  // and 3 hold the records, slots 4 to 39 link to their successors, slot 40
  // ends the chain.
  for (uint32_t key : {1u, 2u, 3u}) {
    const std::vector<uint8_t> r = Rec(key);
    std::copy(r.begin(), r.end(), golden.begin() + 92 + (key - 1) * 100);
  }
  zdStoreLE32(golden.data() + 92, 4);
  for (uint32_t slot = 4; slot <= 40; ++slot) {
    zdStoreLE32(golden.data() + 92 + (slot - 1) * 100, slot < 40 ? slot + 1 : 0);
  }
  zdStoreLE32(golden.data() + 4092, static_cast<uint32_t>(Record()->GetID()));
  EXPECT_TRUE(SameImage(DiskBlock(kPath, block).data(), golden));

  // The header section: records, first and last block, free slots, first
  // block of the free-slot chain.
  const std::vector<uint8_t> header = DiskBlock(kPath, HeaderBlock());
  EXPECT_EQ(LE32Run({zdLoadLE32(header.data() + engine->GetHeaderSection()),
                     zdLoadLE32(header.data() + engine->GetHeaderSection() + 4),
                     zdLoadLE32(header.data() + engine->GetHeaderSection() + 8),
                     zdLoadLE32(header.data() + engine->GetHeaderSection() + 12),
                     zdLoadLE32(header.data() + engine->GetHeaderSection() + 16)}),
            LE32Run({2, 2, 2, 38, 2}));

  // A new engine over the file finds the section again.
  TEnginePtr reopened(Create(nullptr));
  EXPECT_EQ(reopened->GetHeaderSection(), engine->GetHeaderSection());
  uint32_t count = 0;
  reopened->GetRecordCount(nullptr, count);
  EXPECT_EQ(count, 2u);
}

TEST_F(StaticRecordTest, TheFortyFirstRecordLinksASecondBlockBothWays) {
  MakeTable(100);
  std::vector<TzdRecordRef> refs = AddCommitted(41);
  const TzdBlockNumber first = zdRecordRefBlock(refs[0]);
  const TzdBlockNumber second = zdRecordRefBlock(refs[40]);
  EXPECT_EQ(zdRecordRefBlock(refs[39]), first);
  EXPECT_EQ(zdRecordRefSlot(refs[39]), 40u);
  EXPECT_NE(second, first);
  EXPECT_EQ(zdRecordRefSlot(refs[40]), 1u);
  const std::vector<uint8_t> a = Committed(file, first);
  const std::vector<uint8_t> b = Committed(file, second);
  EXPECT_EQ(zdLoadLE32(a.data() + kzdSdbNextBlock), second);
  EXPECT_EQ(zdLoadLE32(b.data() + kzdSdbPrevBlock), first);
  EXPECT_EQ(zdLoadLE32(b.data() + kzdSdbNextBlock), 0u);
  EXPECT_EQ(zdLoadLE16(a.data() + kzdSdbFirstFreeSlot), 0u) << "full";
  EXPECT_EQ(Section(kzdSrhFirstBlock), first);
  EXPECT_EQ(Section(kzdSrhLastBlock), second);
  EXPECT_EQ(Section(kzdSrhFirstFreeBlock), second);
  EXPECT_EQ(Section(kzdSrhFreeSlots), 39u);
  TzdStaticRecordStructure s = engine->CheckStructure(nullptr);
  EXPECT_EQ(s.DataBlocks, 2u);
  EXPECT_EQ(s.Records, 41u);

  // A record deleted from the full block puts it at the head of the
  // free-slot chain: its slot is the next one used.
  TTransPtr t = Begin();
  engine->DeleteRecord(t.get(), refs[7]);
  EXPECT_EQ(Add(t.get(), 100), refs[7]);
  EXPECT_EQ(zdRecordRefBlock(Add(t.get(), 101)), second);
  t->Commit();
  s = engine->CheckStructure(nullptr);
  EXPECT_EQ(s.FreeChainBlocks, 1u);
  EXPECT_EQ(s.Records, 42u);
}

TEST_F(StaticRecordTest, TheLastFreedSlotIsReusedFirst) {
  MakeTable(8);
  std::vector<TzdRecordRef> refs = AddCommitted(5);
  TTransPtr t = Begin();
  engine->DeleteRecord(t.get(), refs[1]);
  engine->DeleteRecord(t.get(), refs[3]);
  EXPECT_EQ(Add(t.get(), 10), refs[3]);
  EXPECT_EQ(Add(t.get(), 11), refs[1]);
  EXPECT_EQ(zdRecordRefSlot(Add(t.get(), 12)), 6u);
  EXPECT_EQ(ReadKey(t.get(), refs[3]), 10u);
  t->Commit();

  // Deleting every record leaves the blocks where they are.
  refs = AddCommitted(600, 20);
  t = Begin();
  TzdRecordRef at = 0;
  for (engine->ReadNextRecord(t.get(), 0, at, nullptr); at != 0; engine->ReadNextRecord(t.get(), 0, at, nullptr)) {
    engine->DeleteRecord(t.get(), at);
  }
  t->Commit();
  const TzdStaticRecordStructure s = engine->CheckStructure(nullptr);
  EXPECT_EQ(s.DataBlocks, 2u);
  EXPECT_EQ(s.Records, 0u);
  EXPECT_EQ(s.FreeSlots, 2u * engine->GetRecsPerBlock());
  uint32_t count = 1;
  engine->GetRecordCount(nullptr, count);
  EXPECT_EQ(count, 0u);
}

TEST_F(StaticRecordTest, AListOfDeletesLeavesWhatSingleDeletesLeave) {
  // Three full blocks of 40; the list runs within a block, on to the next
  // and back to one it left.
  MakeTable(100);
  const std::vector<TzdRecordRef> refs = AddCommitted(120);
  std::vector<TzdRecordRef> gone;
  for (size_t i : {3, 4, 5, 39, 40, 41, 79, 6, 80, 119, 0}) gone.push_back(refs[i]);
  // The data blocks past their block header and the engine's header
  // section, as aTrans sees them.
  const auto image = [&](TzdBaseTransaction* aTrans) {
    std::vector<std::vector<uint8_t>> images;
    const auto take = [&](TzdBlockNumber aBlock, uint32_t aFrom, uint32_t aBytes) {
      TzdReleaseMethod release;
      auto* p = static_cast<uint8_t*>(bm->GetBlock(file, aTrans, aBlock, false, release));
      images.emplace_back(p + aFrom, p + aFrom + aBytes);
      void* v = p;
      release(v);
    };
    for (size_t i : {0, 40, 80}) take(zdRecordRefBlock(refs[i]), kzdSdbNextBlock, file->BlockBytes() - kzdSdbNextBlock);
    take(HeaderBlock(), engine->GetHeaderSection(), kzdSrhSize);
    return images;
  };
  const auto before = image(nullptr);
  TTransPtr t = Begin();
  for (TzdRecordRef r : gone) engine->DeleteRecord(t.get(), r);
  const auto single = image(t.get());
  t->Rollback();
  ASSERT_EQ(image(nullptr), before);

  t = Begin();
  engine->DeleteRecords(t.get(), gone.data(), gone.size());
  EXPECT_EQ(image(t.get()), single);
  t->Commit();
  EXPECT_EQ(image(nullptr), single);
  const TzdStaticRecordStructure s = engine->CheckStructure(nullptr);
  EXPECT_EQ(s.Records, 120u - gone.size());
  EXPECT_EQ(s.FreeChainBlocks, 3u);
  for (size_t i = 0; i < refs.size(); ++i) {
    if (std::find(gone.begin(), gone.end(), refs[i]) != gone.end()) {
      EXPECT_EQ(RaisedCode([&] { engine->ReadRecord(nullptr, refs[i], nullptr); }), 8708u) << i;
    } else {
      EXPECT_EQ(ReadKey(nullptr, refs[i]), i + 1) << i;
    }
  }

  // A reference twice in a list: the ones before it are gone, the list
  // stops there and the transaction can still be taken back whole.
  t = Begin();
  const std::vector<TzdRecordRef> twice = {refs[10], refs[11], refs[10], refs[12]};
  EXPECT_EQ(RaisedCode([&] { engine->DeleteRecords(t.get(), twice.data(), twice.size()); }), 8708u);
  EXPECT_EQ(RaisedCode([&] { engine->ReadRecord(t.get(), refs[11], nullptr); }), 8708u);
  EXPECT_EQ(ReadKey(t.get(), refs[12]), 13u);
  t->Rollback();
  EXPECT_EQ(ReadKey(nullptr, refs[11]), 12u);
  EXPECT_EQ(engine->CheckStructure(nullptr).Records, 120u - gone.size());
}

// ---------------------------------------------------------------------------
// References

TEST_F(StaticRecordTest, ReferencesAreCheckedForBlockSlotOwnerAndUse) {
  MakeTable(100);
  std::vector<TzdRecordRef> refs = AddCommitted(3);
  const TzdBlockNumber block = zdRecordRefBlock(refs[0]);
  TTransPtr t = Begin();
  engine->DeleteRecord(t.get(), refs[1]);
  // A block of another owner, and one that owner gave back to the file.
  TzdHeaderAccessPtr h(main->HeaderAccess(t.get(), true));
  const TzdBlockNumber foreign = NewBlock(*h, t.get(), Record()->GetID() + 1);
  const TzdBlockNumber freed = NewBlock(*h, t.get(), Record()->GetID() + 1);
  // The last block of the file, given back in the transaction that made it:
  // never written, yet counted among the file's blocks.
  const TzdBlockNumber freedAtOnce = NewBlock(*h, t.get(), Record()->GetID() + 1);
  h->DeleteBlock(t.get(), freedAtOnce);
  h.reset();
  t->Commit();
  t = Begin();
  TzdHeaderAccessPtr(main->HeaderAccess(t.get(), true))->DeleteBlock(t.get(), freed);
  t->Commit();

  std::vector<uint8_t> buffer(Length());
  TzdRecordRef out = 0;
  const std::vector<std::function<void(TzdRecordRef)>> uses = {
      [&](TzdRecordRef r) { engine->ReadRecord(nullptr, r, buffer.data()); },
      [&](TzdRecordRef r) { engine->ReadRecord(nullptr, r, nullptr); },
      [&](TzdRecordRef r) {
        TTransPtr u = Begin();
        engine->UpdateRecord(u.get(), r, buffer.data(), nullptr);
      },
      [&](TzdRecordRef r) {
        TTransPtr u = Begin();
        engine->DeleteRecord(u.get(), r);
      },
      [&](TzdRecordRef r) {
        engine->ReadRecordForIterate(
            nullptr, r, nullptr, [](void*, TzdRecordRef, const void*) { return rirStop; }, nullptr, nullptr);
      },
  };
  struct TCase {
    TzdRecordRef Ref;
    uint32_t Code;
    const char16_t* Text;
  };
  const TzdRecordRef slot0 = zdMakeRecordRef(block, 0);
  const TzdRecordRef slot41 = zdMakeRecordRef(block, 41);
  const std::u16string slot41Text = u"Number is not a valid KavroDB record reference number [/db/t.zd1, ref " +
                                    zdUtf8ToUtf16(std::to_string(slot41)) + u"]";
  const std::u16string deletedText = u"Record has been deleted, cannot read/delete/update it [/db/t.zd1, ref " +
                                     zdUtf8ToUtf16(std::to_string(refs[1])) + u"]";
  for (const TCase& c : {TCase{slot0, 15412, nullptr}, TCase{slot41, 15412, slot41Text.c_str()},
                         TCase{refs[1], 8708, deletedText.c_str()}, TCase{zdMakeRecordRef(0, 1), 15409, nullptr},
                         TCase{zdMakeRecordRef(99, 1), 15409,
                               u"Block number is either < 0, or >= number of blocks in file [/db/t.zd1, block 99]"},
                         TCase{-1, 15409, nullptr}, TCase{zdMakeRecordRef(foreign, 1), 8962, nullptr},
                         TCase{zdMakeRecordRef(freed, 1), 8962, nullptr},
                         TCase{zdMakeRecordRef(freedAtOnce, 1), 8962, nullptr}}) {
    SCOPED_TRACE(c.Ref);
    for (size_t i = 0; i < uses.size(); ++i) {
      SCOPED_TRACE(i);
      TRaised r = Raised([&] { uses[i](c.Ref); });
      EXPECT_EQ(r.Code, c.Code);
      if (c.Text != nullptr) {
        EXPECT_EQ(r.Text, c.Text);
      }
    }
    if (c.Code != 8708) {
      EXPECT_EQ(Raised([&] { engine->ReadNextRecord(nullptr, c.Ref, out, nullptr); }).Code, c.Code);
      EXPECT_EQ(Raised([&] { engine->ReadPrevRecord(nullptr, c.Ref, out, nullptr); }).Code, c.Code);
    }
  }
  // A freed slot may be the start of a step.
  engine->ReadNextRecord(nullptr, refs[1], out, nullptr);
  EXPECT_EQ(out, refs[2]);
  engine->ReadPrevRecord(nullptr, refs[1], out, nullptr);
  EXPECT_EQ(out, refs[0]);
  // Nothing stays held, and the records are as they were.
  EXPECT_EQ(bm->FindEntry(file, block)->GetRefCount(), 0);
  EXPECT_EQ(engine->CheckStructure(nullptr).Records, 2u);
  EXPECT_EQ(ReadKey(nullptr, refs[2]), 3u);
}

TEST_F(StaticRecordTest, AnUpdateHandsBackThePreviousImage) {
  MakeTable(12);
  std::vector<TzdRecordRef> refs = AddCommitted(2);
  TTransPtr t = Begin();
  std::vector<uint8_t> old(Length());
  engine->UpdateRecord(t.get(), refs[0], Rec(77).data(), old.data());
  EXPECT_EQ(old, Rec(1));
  engine->UpdateRecord(t.get(), refs[1], Rec(78).data(), nullptr);
  EXPECT_EQ(ReadKey(t.get(), refs[0]), 77u);
  EXPECT_EQ(ReadKey(nullptr, refs[0]), 1u) << "others read the committed record";
  t->Commit();
  EXPECT_EQ(ReadKey(nullptr, refs[0]), 77u);
  EXPECT_EQ(ReadKey(nullptr, refs[1]), 78u);
  EXPECT_EQ(engine->CheckStructure(nullptr).Records, 2u);
}

// ---------------------------------------------------------------------------
// Walks

TEST_F(StaticRecordTest, AnEmptyTableHasNothingToVisit) {
  MakeTable(8);
  int calls = 0;
  auto count = [&](void*, TzdRecordRef, const void*) {
    ++calls;
    return rirContinue;
  };
  TzdRecordRef at = -1;
  engine->Iterate(nullptr, at, nullptr, count, nullptr, nullptr);
  EXPECT_EQ(at, 0);
  engine->IterateBackward(nullptr, at, nullptr, count, nullptr, nullptr);
  EXPECT_EQ(calls, 0);
  at = -1;
  engine->ReadNextRecord(nullptr, 0, at, nullptr);
  EXPECT_EQ(at, 0);
  at = -1;
  engine->ReadPrevRecord(nullptr, 0, at, nullptr);
  EXPECT_EQ(at, 0);
  for (bool flip : {false, true}) {
    EXPECT_EQ(engine->RecNoSet(nullptr, 1, at, nullptr, flip), 8706);
    uint32_t recNo = 5;
    EXPECT_EQ(engine->RecNoGet(nullptr, zdMakeRecordRef(2, 1), nullptr, recNo, flip), 8706);
  }
  int replaced = 0;
  engine->ReplaceAllRecords(nullptr, [&](void*) { return ++replaced, 0; });
  EXPECT_EQ(replaced, 0);
}

TEST_F(StaticRecordTest, WalksFollowTheChainAndAgreeWithEachOther) {
  MakeTable(300);  // 13 slots per block
  std::vector<TzdRecordRef> refs = AddCommitted(40);
  TTransPtr t = Begin();
  for (size_t i : {0u, 5u, 12u, 13u, 14u, 25u, 39u}) engine->DeleteRecord(t.get(), refs[i]);
  // The second block holds no records at all.
  for (size_t i = 26; i < 39; ++i) engine->DeleteRecord(t.get(), refs[i]);
  t->Commit();
  std::vector<TzdRecordRef> live;
  for (size_t i = 0; i < refs.size(); ++i) {
    if (i == 0 || i == 5 || (i >= 12 && i <= 14) || i >= 25) continue;
    live.push_back(refs[i]);
    keys[refs[i]] = static_cast<uint32_t>(i + 1);
  }
  std::vector<TzdRecordRef> reversed(live.rbegin(), live.rend());
  EXPECT_EQ(Walk(nullptr, false), live);
  EXPECT_EQ(Walk(nullptr, true), reversed);
  EXPECT_EQ(Step(nullptr, false), live);
  EXPECT_EQ(Step(nullptr, true), reversed);

  // A filter passes the even keys; an inactive one counts as absent.
  TKeyFilter even;
  std::vector<TzdRecordRef> passing;
  for (TzdRecordRef r : live) {
    if (keys[r] % 2 == 0) passing.push_back(r);
  }
  EXPECT_EQ(Walk(nullptr, false, &even), passing);
  EXPECT_EQ(Walk(nullptr, true, &even), std::vector<TzdRecordRef>(passing.rbegin(), passing.rend()));
  even.Active = false;
  EXPECT_EQ(Walk(nullptr, false, &even), live);
  even.Active = true;

  // Record numbers: forward and backward, with and without the filter, go
  // round trip and count from the two ends.
  for (IzdFilterEngine* filter : {static_cast<IzdFilterEngine*>(nullptr), static_cast<IzdFilterEngine*>(&even)}) {
    const std::vector<TzdRecordRef>& order = filter == nullptr ? live : passing;
    const uint32_t n = static_cast<uint32_t>(order.size());
    for (uint32_t i = 0; i < n; ++i) {
      SCOPED_TRACE(testing::Message() << (filter != nullptr) << " " << i);
      uint32_t forward = 0, backward = 0;
      ASSERT_EQ(engine->RecNoGet(nullptr, order[i], filter, forward, false), 0);
      ASSERT_EQ(engine->RecNoGet(nullptr, order[i], filter, backward, true), 0);
      EXPECT_EQ(forward, i + 1);
      EXPECT_EQ(backward, n - i);
      TzdRecordRef found = 0;
      ASSERT_EQ(engine->RecNoSet(nullptr, forward, found, filter, false), 0);
      EXPECT_EQ(found, order[i]);
      ASSERT_EQ(engine->RecNoSet(nullptr, backward, found, filter, true), 0);
      EXPECT_EQ(found, order[i]);
    }
    TzdRecordRef found = -1;
    EXPECT_EQ(engine->RecNoSet(nullptr, n + 1, found, filter, false), 8706);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(engine->RecNoSet(nullptr, n + 1, found, filter, true), 8706);
    EXPECT_EQ(engine->RecNoSet(nullptr, 0, found, filter, false), 8706);
  }
  // A record the filter refuses has no number; neither has a free slot
  // (forward it is no current record, backward the walk runs to the end).
  uint32_t recNo = 0;
  const TzdRecordRef odd = live[0];
  ASSERT_EQ(keys[odd] % 2, 0u) << "key 2";
  EXPECT_EQ(engine->RecNoGet(nullptr, live[1], &even, recNo, false), 8709);
  EXPECT_EQ(engine->RecNoGet(nullptr, live[1], &even, recNo, true), 8709);
  EXPECT_EQ(engine->RecNoGet(nullptr, refs[5], nullptr, recNo, false), 8709);
  EXPECT_EQ(engine->RecNoGet(nullptr, refs[5], nullptr, recNo, true), 8706);
  EXPECT_EQ(engine->RecNoGet(nullptr, refs[30], nullptr, recNo, false), 8709) << "in the emptied block";
}

TEST_F(StaticRecordTest, IterationsCopyOrPointAndStopOnTheRecord) {
  MakeTable(16);
  std::vector<TzdRecordRef> refs = AddCommitted(6);
  // A buffer given on entry receives a copy of every record.
  std::vector<uint8_t> buffer(Length(), 0);
  void* target = buffer.data();
  std::vector<uint32_t> copied;
  TzdRecordRef at = 0;
  engine->Iterate(
      nullptr, at, &target,
      [&](void*, TzdRecordRef, const void* aRecord) {
        EXPECT_NE(aRecord, buffer.data()) << "the iterator sees the image in the block";
        copied.push_back(KeyOf(buffer.data()));
        return KeyOf(aRecord) == 4 ? rirStop : rirContinue;
      },
      nullptr, nullptr);
  EXPECT_EQ(copied, (std::vector<uint32_t>{1, 2, 3, 4}));
  EXPECT_EQ(at, refs[3]) << "stopped on the record";
  EXPECT_EQ(target, buffer.data());

  // A nil pointer is pointed at the image while the iterator runs, and is
  // nil again afterwards (the block is no longer held).
  void* pointer = nullptr;
  int cookie = 0;
  std::vector<uint32_t> pointed;
  engine->IterateBackward(
      nullptr, at, &pointer,
      [&](void* aCookie, TzdRecordRef, const void* aRecord) {
        EXPECT_EQ(aCookie, &cookie);
        EXPECT_EQ(pointer, aRecord);
        pointed.push_back(KeyOf(pointer));
        return rirContinue;
      },
      &cookie, nullptr);
  EXPECT_EQ(pointed, (std::vector<uint32_t>{6, 5, 4, 3, 2, 1}));
  EXPECT_EQ(pointer, nullptr);

  // One record through a filter.
  TKeyFilter even;
  int calls = 0;
  auto count = [&](void*, TzdRecordRef aRef, const void* aRecord) {
    ++calls;
    EXPECT_EQ(aRef, refs[1]);
    EXPECT_EQ(pointer, aRecord);
    return rirStop;
  };
  EXPECT_EQ(engine->ReadRecordForIterate(nullptr, refs[0], &pointer, count, nullptr, &even), rirContinue);
  EXPECT_EQ(engine->ReadRecordForIterate(nullptr, refs[1], &pointer, count, nullptr, &even), rirStop);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(pointer, nullptr);
}

TEST_F(StaticRecordTest, AnIterationFollowsBlocksItsIteratorAppends) {
  MakeTable(300);  // 13 slots per block
  AddCommitted(1);
  TTransPtr t = Begin();
  int calls = 0;
  TzdRecordRef at = 0;
  engine->Iterate(
      t.get(), at, nullptr,
      [&](void*, TzdRecordRef, const void*) {
        if (++calls == 1) {
          for (uint32_t k = 0; k < 40; ++k) Add(t.get(), 100 + k);
        }
        return rirContinue;
      },
      nullptr, nullptr);
  // The walk goes on in the blocks as the transaction now sees them: the
  // 12 records added after the first in its block and the 28 of the three
  // blocks appended meanwhile are seen, and the file's growth is no loop.
  EXPECT_EQ(calls, 41);
  t->Commit();
}

TEST_F(StaticRecordTest, WalksInATransactionThatGrewTheFileAreNoLoop) {
  // Walks start from the file's committed length and look up their own
  // transaction's only when they pass it: the blocks appended in the
  // transaction must be walked, not taken for a loop.
  MakeTable(300);  // 13 slots per block
  keys[AddCommitted(1)[0]] = 1;
  TTransPtr t = Begin();
  std::vector<TzdRecordRef> refs;
  for (uint32_t k = 0; k < 130; ++k) {
    refs.push_back(Add(t.get(), 100 + k));
    keys[refs.back()] = 100 + k;
  }
  const uint32_t committed = file->fiUsedBlocks.load();
  EXPECT_GT(TzdHeaderAccessPtr(data->HeaderAccess(t.get(), false))->GetUsedBlocks(), committed + 5);
  const std::vector<TzdRecordRef> forward = Walk(t.get(), false);
  EXPECT_EQ(forward.size(), 131u);
  std::vector<TzdRecordRef> backward = Walk(t.get(), true);
  std::reverse(backward.begin(), backward.end());
  EXPECT_EQ(backward, forward);
  EXPECT_EQ(Step(t.get(), false), forward);
  uint32_t recNo = 0;
  EXPECT_EQ(engine->RecNoGet(t.get(), refs.back(), nullptr, recNo, false), 0);
  EXPECT_EQ(recNo, 131u);
  EXPECT_EQ(engine->CheckStructure(t.get()).Records, 131u);
  t->Commit();
}

TEST_F(StaticRecordTest, ARecordDeletedDuringTheWalkIsNotHandedOver) {
  MakeTable(300);  // 13 slots per block
  const std::vector<TzdRecordRef> refs = AddCommitted(20);
  struct TCase {
    bool Backward;
    bool Changed;  // the block was changed in the transaction before the walk
  };
  for (const TCase c : {TCase{false, false}, TCase{false, true}, TCase{true, false}, TCase{true, true}}) {
    SCOPED_TRACE(testing::Message() << (c.Backward ? "backward" : "forward") << (c.Changed ? ", changed" : ""));
    TTransPtr t = Begin();
    std::vector<TzdRecordRef> order = refs;
    if (c.Backward) std::reverse(order.begin(), order.end());
    if (c.Changed) engine->UpdateRecord(t.get(), order[0], Rec(1000).data(), nullptr);
    // On the first record: one three ahead in its block and one in the
    // other block go.
    const std::set<TzdRecordRef> deleted = {order[3], order[16]};
    std::vector<TzdRecordRef> handed;
    TzdRecordRef at = 0;
    auto iterator = [&](void*, TzdRecordRef aRef, const void*) {
      if (handed.empty()) {
        for (TzdRecordRef d : deleted) engine->DeleteRecord(t.get(), d);
      }
      handed.push_back(aRef);
      return rirContinue;
    };
    if (c.Backward) {
      engine->IterateBackward(t.get(), at, nullptr, iterator, nullptr, nullptr);
    } else {
      engine->Iterate(t.get(), at, nullptr, iterator, nullptr, nullptr);
    }
    std::vector<TzdRecordRef> expected;
    for (TzdRecordRef r : order) {
      if (deleted.count(r) == 0) expected.push_back(r);
    }
    EXPECT_EQ(handed, expected);
    t->Rollback();
  }
}

// A walk whose transaction does not write the table keeps the block it came
// to while its iterator runs: a change another transaction commits
// meanwhile shows in the blocks the walk reaches afterwards, and in every
// record read after the commit, never as a record half of one and half of
// the other.
TEST_F(StaticRecordTest, AWalkKeepsItsBlockWhileAnotherTransactionCommits) {
  MakeTable(300);  // 13 slots per block: records 0-12 in one, 13-19 in the next
  const std::vector<TzdRecordRef> refs = AddCommitted(20);
  for (const bool withTrans : {true, false}) {
    SCOPED_TRACE(withTrans ? "a reading transaction" : "no transaction");
    TTransPtr reader = withTrans ? Begin() : nullptr;
    const uint32_t base = withTrans ? 1000 : 2000;
    std::map<TzdRecordRef, uint32_t> handed;
    std::vector<uint8_t> buffer(Length());
    void* into = buffer.data();
    TzdRecordRef at = 0;
    engine->Iterate(
        reader.get(), at, &into,
        [&](void*, TzdRecordRef aRef, const void* aRecord) {
          const uint32_t key = KeyOf(aRecord);
          EXPECT_EQ(std::memcmp(aRecord, Rec(key).data(), Length()), 0) << "a whole record";
          EXPECT_EQ(buffer, Rec(key)) << "the copy handed over";
          handed[aRef] = key;
          if (handed.size() == 1) {
            TTransPtr writer = Begin();
            engine->UpdateRecord(writer.get(), refs[1], Rec(base + 1).data(), nullptr);
            engine->UpdateRecord(writer.get(), refs[15], Rec(base + 15).data(), nullptr);
            engine->DeleteRecord(writer.get(), refs[2]);
            writer->Commit();
            EXPECT_EQ(ReadKey(reader.get(), refs[1]), base + 1) << "a read after the commit is current";
            EXPECT_EQ(Raised([&] { ReadKey(reader.get(), refs[2]); }).Code, 8708u);
          }
          return rirContinue;
        },
        nullptr, nullptr);
    ASSERT_EQ(handed.size(), 20u) << "the block the walk holds still has the deleted record";
    EXPECT_EQ(handed[refs[1]], withTrans ? 2u : 1001u) << "as the block was when the walk came to it";
    EXPECT_EQ(handed[refs[15]], base + 15) << "a block reached after the commit";
    if (reader) reader->Commit();
    // Put back for the next round.
    TTransPtr t = Begin();
    engine->UpdateRecord(t.get(), refs[15], Rec(16).data(), nullptr);
    TzdRecordRef back = 0;
    engine->AddRecord(t.get(), back, Rec(3).data());
    EXPECT_EQ(back, refs[2]) << "the freed slot is reused first";
    t->Commit();
  }
  EXPECT_EQ(engine->CheckStructure(nullptr).Records, 20u);
}

// A temporary table changes only through its engine: a walk over one keeps
// its block while its iterator writes nothing, and fetches it again after an
// iterator that inserted, deleted or updated, in the walk's transaction or,
// without one, in place. Every record handed over is then the record as it
// is stored at that moment, whether copied or pointed to.
TEST_F(StaticRecordTest, AWalkOverATemporaryTableSeesItsOwnInsertsAndDeletes) {
  dictionary.GetFieldsDescriptor()->AddField(u"A", u"", zdtByteArray, 296, 0, false);
  file = TzdBaseFile::Alloc(false, u"/db/temporary", bm.get());
  files.emplace_back(file);
  file->fiKavroVersion = 30000;
  file->fiBlockSize = zdbs4k;
  file->fiStreamEngineName = kzdDefaultEngineName;
  file->fiAttributes = {zdfaTemporary};
  file->OpenFile(omReadWrite, smExclusive, true, false);
  {
    TTransPtr t = Begin();
    ASSERT_EQ(file->AddHeader(t.get(), {}, kzdHeaderSignature2x), 0);
    t->Commit();
  }
  main = Access(file);
  data = Access(file, Record()->GetID(), main);
  {
    TTransPtr t = Begin();
    engine.reset(Create(t.get()));
    t->Commit();
  }
  ASSERT_TRUE(engine != nullptr);
  const std::vector<TzdRecordRef> refs = AddCommitted(20);  // 13 slots per block: two blocks
  struct TCase {
    bool WithTrans;
    bool Pointed;  // records pointed to in the block rather than copied
    bool Backward;
  };
  uint32_t nextKey = 1000;
  for (const TCase c : {TCase{true, false, false}, TCase{true, true, false}, TCase{true, true, true},
                        TCase{false, false, false}, TCase{false, true, true}}) {
    SCOPED_TRACE(testing::Message() << (c.WithTrans ? "in a transaction" : "in place")
                                    << (c.Pointed ? ", pointed" : ", copied") << (c.Backward ? ", backward" : ""));
    TTransPtr t = c.WithTrans ? Begin() : nullptr;
    std::vector<TzdRecordRef> order;
    TzdRecordRef at = 0;
    engine->Iterate(t.get(), at, nullptr, [&](void*, TzdRecordRef aRef, const void*) {
      order.push_back(aRef);
      return rirContinue;
    }, nullptr, nullptr);
    ASSERT_GE(order.size(), 20u);
    if (c.Backward) std::reverse(order.begin(), order.end());
    // Ahead of the walk in the first block: one record goes, one changes.
    const TzdRecordRef gone = order[4];
    const TzdRecordRef changed = order[6];
    const uint32_t changedKey = nextKey++;
    std::set<TzdRecordRef> handed;
    std::set<TzdRecordRef> added;
    int calls = 0;
    std::vector<uint8_t> buffer(Length());
    void* into = c.Pointed ? nullptr : buffer.data();
    auto iterator = [&](void*, TzdRecordRef aRef, const void* aRecord) {
      ++calls;
      EXPECT_TRUE(handed.insert(aRef).second) << "handed over once";
      std::vector<uint8_t> stored(Length());
      engine->ReadRecord(t.get(), aRef, stored.data());
      EXPECT_EQ(std::memcmp(aRecord, stored.data(), Length()), 0) << "the record as it is stored now";
      if (!c.Pointed) EXPECT_EQ(buffer, stored) << "the copy handed over";
      if (calls == 2) {
        engine->DeleteRecord(t.get(), gone);
        engine->UpdateRecord(t.get(), changed, Rec(changedKey).data(), nullptr);
      }
      if (calls == 5) {
        // Fills the freed slot first, then appends a block.
        for (uint32_t k = 0; k < 12; ++k) added.insert(Add(t.get(), nextKey++));
      }
      return rirContinue;
    };
    at = 0;
    if (c.Backward) {
      engine->IterateBackward(t.get(), at, &into, iterator, nullptr, nullptr);
    } else {
      engine->Iterate(t.get(), at, &into, iterator, nullptr, nullptr);
    }
    EXPECT_EQ(handed.count(gone), 0u) << "deleted before the walk came to it";
    EXPECT_EQ(handed.count(changed), 1u);
    EXPECT_EQ(ReadKey(t.get(), changed), changedKey);
    EXPECT_EQ(added.size(), 12u);
    EXPECT_EQ(added.count(gone), 1u) << "the freed slot is reused first";
    if (!c.Backward) {
      // Forward, the slots filled ahead of the walk and the appended block
      // are reached (the freed slot, refilled first, lies behind it).
      for (TzdRecordRef r : added) EXPECT_EQ(handed.count(r), r == gone ? 0u : 1u) << r;
    }
    EXPECT_EQ(engine->CheckStructure(t.get()).Records, order.size() - 1 + 12);
    // Put the table back to 20 records for the next round.
    std::vector<TzdRecordRef> all;
    engine->Iterate(t.get(), at, nullptr, [&](void*, TzdRecordRef aRef, const void*) {
      all.push_back(aRef);
      return rirContinue;
    }, nullptr, nullptr);
    for (size_t i = 20; i < all.size(); ++i) engine->DeleteRecord(t.get(), all[i]);
    if (t) t->Commit();
    EXPECT_EQ(engine->CheckStructure(nullptr).Records, 20u);
  }
}

TEST_F(StaticRecordTest, ReplaceAllRecordsRewritesInPlaceAndRaisesARefusal) {
  MakeTable(300);
  std::vector<TzdRecordRef> refs = AddCommitted(30);
  TTransPtr t = Begin();
  engine->DeleteRecord(t.get(), refs[3]);
  engine->ReplaceAllRecords(t.get(), [](void* aRecord) {
    zdStoreLE32(aRecord, KeyOf(aRecord) + 1000);
    return 0;
  });
  t->Commit();
  for (size_t i = 0; i < refs.size(); ++i) {
    if (i != 3) {
      EXPECT_EQ(ReadKey(nullptr, refs[i]), i + 1001);
    }
  }
  t = Begin();
  int seen = 0;
  TRaised refused = Raised([&] { engine->ReplaceAllRecords(t.get(), [&](void*) { return ++seen == 5 ? 9729 : 0; }); });
  EXPECT_EQ(refused.Code, 9729u);
  EXPECT_EQ(refused.Class, u"EzdStaticRecordEngineException");
  EXPECT_EQ(seen, 5);
  t->Rollback();
  EXPECT_EQ(engine->CheckStructure(nullptr).Records, 29u);
}

TEST_F(StaticRecordTest, RecoveryReadsRawBlockImages) {
  MakeTable(100);
  std::vector<TzdRecordRef> refs = AddCommitted(4);
  TTransPtr t = Begin();
  engine->DeleteRecord(t.get(), refs[1]);
  t->Commit();
  const TzdBlockNumber block = zdRecordRefBlock(refs[0]);
  const std::vector<uint8_t> image = DiskBlock(kPath, block);
  std::vector<uint32_t> found;
  auto collect = [&](void*, TzdRecordRef aRef, const void* aRecord) {
    EXPECT_EQ(aRef, 0);
    found.push_back(KeyOf(aRecord));
    return KeyOf(aRecord) == 3 ? rirStop : rirContinue;
  };
  EXPECT_EQ(engine->RecoverIterate(image.data(), block, nullptr, collect, nullptr), rirStop);
  EXPECT_EQ(found, (std::vector<uint32_t>{1, 3}));
  found.clear();
  EXPECT_EQ(engine->RecoverIterate(image.data(), block + 1, nullptr, collect, nullptr), rirContinue);
  EXPECT_EQ(engine->RecoverIterate(DiskBlock(kPath, 0).data(), 0, nullptr, collect, nullptr), rirContinue);
  EXPECT_EQ(engine->RecoverIterate(nullptr, block, nullptr, collect, nullptr), rirContinue) << "an unreadable block";
  EXPECT_TRUE(found.empty());
}

// ---------------------------------------------------------------------------
// Transactions

TEST_F(StaticRecordTest, ARollbackTakesBackInsertsAndTheirBlocks) {
  MakeTable(100);
  std::vector<TzdRecordRef> kept = AddCommitted(10);
  const uint32_t used = file->fiUsedBlocks;
  TTransPtr t = Begin();
  for (uint32_t k = 0; k < 100; ++k) Add(t.get(), 100 + k);
  EXPECT_EQ(engine->CheckStructure(t.get()).Records, 110u);
  EXPECT_EQ(engine->CheckStructure(nullptr).Records, 10u) << "others see the committed table";
  t->Rollback();
  const TzdStaticRecordStructure s = engine->CheckStructure(nullptr);
  EXPECT_EQ(s.Records, 10u);
  EXPECT_EQ(s.DataBlocks, 1u);
  EXPECT_EQ(file->fiUsedBlocks, used);
  t = Begin();
  EXPECT_EQ(zdRecordRefSlot(Add(t.get(), 1000)), 11u);
  t->Commit();
  EXPECT_EQ(ReadKey(nullptr, kept[9]), 10u);

  // The engine's creation itself rolls back with its transaction.
  TzdDataDictionary other;
  other.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, false);
  t = Begin();
  // Its section in block 0 this time.
  TzdBlockAccess* access = main;
  std::unique_ptr<TzdBaseRecordEngine, TzdFreeDeleter> made(
      TzdBaseRecordEngine::CreateEngine(&other, {access}, t.get()));
  TzdRecordRef ref = 0;
  made->AddRecord(t.get(), ref, Rec(1).data());
  t->Rollback();
  made.reset();
  EXPECT_EQ(Raised([&] { TzdBaseRecordEngine::CreateEngine(&other, {access}, nullptr); }).Code, 8712u);
}

TEST_F(StaticRecordTest, SnapshotReadersSeeWholeCommitsWhileAWriterAddsBlocks) {
  MakeTable(300);  // 13 slots per block: the writer keeps appending blocks
  std::atomic<bool> done{false};
  std::atomic<int> bad{0};
  std::atomic<int> reads{0};
  {
    std::vector<TzdTestThread> threads;
    for (int r = 0; r < 3; ++r) {
      threads.emplace_back([&] {
        while (!done.load()) {
          TTransPtr snapshot = Begin(true);
          uint32_t count = 0;
          engine->GetRecordCount(snapshot.get(), count);
          uint32_t seen = 0;
          TzdRecordRef at = 0;
          engine->Iterate(
              snapshot.get(), at, nullptr,
              [&](void*, TzdRecordRef, const void* aRecord) {
                ++seen;
                if (std::memcmp(aRecord, Rec(KeyOf(aRecord)).data(), Length()) != 0) ++bad;
                return rirContinue;
              },
              nullptr, nullptr);
          if (seen != count || count % 7 != 0) ++bad;
          ++reads;
        }
      });
    }
    threads.emplace_back([&] {
      for (uint32_t i = 0; i < 30; ++i) {
        TTransPtr t = Begin();
        for (uint32_t k = 0; k < 7; ++k) Add(t.get(), i * 7 + k);
        t->Commit();
      }
      done = true;
    });
  }
  EXPECT_EQ(bad.load(), 0);
  EXPECT_GT(reads.load(), 0);
  EXPECT_EQ(engine->CheckStructure(nullptr).Records, 210u);
}

// ---------------------------------------------------------------------------
// Kept fields

// Reads aRefs as an index walk does, in place, with aRequest armed (nil: none);
// answers the keys handed over and checks the requested bytes past the key
// against the key (the rest of a served row is not the record's).
std::vector<uint32_t> WalkFields(TzdStaticRecordEngine& aEngine, TzdBaseTransaction* aTrans,
                                 const std::vector<TzdRecordRef>& aRefs, TzdRecordFieldRequest* aRequest,
                                 IzdFilterEngine* aFilter = nullptr, std::vector<uint8_t>* aCopy = nullptr) {
  std::vector<uint32_t> keys;
  TzdRecordFieldRequestScope armed(aRequest);
  TzdRecordWalkBlock held;
  for (const TzdRecordRef ref : aRefs) {
    void* data = aCopy != nullptr ? aCopy->data() : nullptr;
    aEngine.ReadRecordForWalk(
        aTrans, ref, &data,
        [&](void*, TzdRecordRef, const void* aRecord) {
          const auto* r = static_cast<const uint8_t*>(aRecord);
          const uint32_t key = KeyOf(r);
          keys.push_back(key);
          for (uint32_t i = 100; i < 108; ++i) EXPECT_EQ(r[i], static_cast<uint8_t>(key * 31 + i)) << i;
          return rirContinue;
        },
        nullptr, aFilter, held);
    EXPECT_EQ(data, aCopy != nullptr ? aCopy->data() : nullptr) << "the caller's variable is put back";
  }
  held.Release();
  return keys;
}

// A second walk is served from the kept bytes; a committed write, a write
// in progress (seen by its own transaction only), its rollback, a snapshot,
// a filter, a copying read, another record length and another engine's
// request each read the records as they are.
TEST_F(StaticRecordTest, KeptFieldsServeOnlyWhatAFreshReadWouldGive) {
  MakeTable(300);
  std::vector<TzdRecordRef> refs = AddCommitted(20);
  std::vector<uint32_t> expected;
  for (uint32_t k = 1; k <= 20; ++k) expected.push_back(k);
  TzdRecordFieldRequest request;
  request.Set(Length(), {{0, 4}, {100, 8}});
  EXPECT_EQ(WalkFields(*engine, nullptr, refs, &request), expected);
  EXPECT_EQ(request.Served, 0u);
  EXPECT_EQ(request.Kept, 20u);
  EXPECT_EQ(WalkFields(*engine, nullptr, refs, &request), expected);
  EXPECT_EQ(request.Served, 20u) << "the second walk reads no block";

  const auto servedBy = [&](TzdBaseTransaction* aTrans, IzdFilterEngine* aFilter = nullptr,
                            std::vector<uint8_t>* aCopy = nullptr) {
    const uint64_t before = request.Served;
    EXPECT_EQ(WalkFields(*engine, aTrans, refs, &request, aFilter, aCopy), expected);
    return request.Served - before;
  };
  // A committed update.
  {
    TTransPtr t = Begin();
    engine->UpdateRecord(t.get(), refs[3], Rec(104).data(), nullptr);
    t->Commit();
    expected[3] = 104;
  }
  EXPECT_EQ(servedBy(nullptr), 0u);
  EXPECT_EQ(servedBy(nullptr), 20u);
  // A write in progress: the writer sees its copy, others the committed
  // record, and nothing is kept or served until it ends.
  {
    TTransPtr writer = Begin();
    engine->UpdateRecord(writer.get(), refs[5], Rec(106).data(), nullptr);
    std::vector<uint32_t> mine = expected;
    mine[5] = 106;
    EXPECT_EQ(WalkFields(*engine, writer.get(), refs, &request), mine);
    EXPECT_EQ(servedBy(nullptr), 0u);
    TTransPtr reader = Begin();
    EXPECT_EQ(servedBy(reader.get()), 0u);
    reader->Commit();
    writer->Rollback();
  }
  EXPECT_EQ(servedBy(nullptr), 0u) << "the write counted";
  EXPECT_EQ(servedBy(nullptr), 20u);
  // A snapshot neither reads nor keeps.
  {
    TTransPtr snapshot = Begin(true);
    EXPECT_EQ(servedBy(snapshot.get()), 0u);
    snapshot->Commit();
  }
  // A filter or a copying read takes whole records.
  TKeyFilter all(0);
  all.Active = false;
  EXPECT_EQ(servedBy(nullptr, &all), 20u) << "an inactive filter is no filter";
  TKeyFilter even(0);
  {
    std::vector<uint32_t> evens;
    for (uint32_t k : expected)
      if (k % 2 == 0) evens.push_back(k);
    const uint64_t before = request.Served;
    EXPECT_EQ(WalkFields(*engine, nullptr, refs, &request, &even), evens);
    EXPECT_EQ(request.Served, before);
  }
  std::vector<uint8_t> copy(Length());
  EXPECT_EQ(servedBy(nullptr, nullptr, &copy), 0u);
  // Another record length, or a request bound to another engine.
  TzdRecordFieldRequest other;
  other.Set(Length() + 4, {{0, 4}, {100, 8}});
  EXPECT_EQ(WalkFields(*engine, nullptr, refs, &other), expected);
  EXPECT_EQ(other.Served + other.Kept, 0u);
  request.Engine = &other;
  const uint64_t before = request.Served;
  {
    TzdRecordFieldRequestScope armed(&request);
    TzdRecordWalkBlock held;
    void* data = nullptr;
    engine->ReadRecordForWalk(nullptr, refs[0], &data, [](void*, TzdRecordRef, const void*) { return rirContinue; },
                              nullptr, nullptr, held);
  }
  EXPECT_EQ(request.Served, before);
  request.Engine = nullptr;
  // A delete, and an insert that takes the freed slot: a kept value under
  // the reference would be the deleted record's.
  {
    TTransPtr t = Begin();
    engine->DeleteRecord(t.get(), refs[7]);
    TzdRecordRef again = 0;
    engine->AddRecord(t.get(), again, Rec(500).data());
    EXPECT_EQ(again, refs[7]);
    t->Commit();
    expected[7] = 500;
  }
  EXPECT_EQ(servedBy(nullptr), 0u);
  // A nested level's write, then its rollback: the writer's reads are its
  // own, and after the whole rollback the committed records serve again.
  {
    TTransPtr t = Begin();
    engine->UpdateRecord(t.get(), refs[9], Rec(610).data(), nullptr);
    t->StartNested(false);
    engine->UpdateRecord(t.get(), refs[9], Rec(620).data(), nullptr);
    std::vector<uint32_t> mine = expected;
    mine[9] = 620;
    EXPECT_EQ(WalkFields(*engine, t.get(), refs, &request), mine);
    t->Rollback();
    mine[9] = 610;
    EXPECT_EQ(WalkFields(*engine, t.get(), refs, &request), mine);
    EXPECT_EQ(servedBy(nullptr), 0u);
    t->Rollback();
  }
  EXPECT_EQ(servedBy(nullptr), 0u);
  EXPECT_EQ(servedBy(nullptr), 20u);
}

// Readers keep and serve fields while a writer commits and rolls back
// updates: every row served is one record's, and after the last commit
// every walk gives the committed keys.
TEST_F(StaticRecordTest, KeptFieldsFollowCommitsOfAConcurrentWriter) {
  MakeTable(300);
  const std::vector<TzdRecordRef> refs = AddCommitted(40);
  std::vector<uint32_t> committed;
  for (uint32_t k = 1; k <= 40; ++k) committed.push_back(k);
  std::atomic<bool> done{false};
  std::atomic<uint64_t> served{0};
  {
    std::vector<TzdTestThread> threads;
    for (int r = 0; r < 2; ++r) {
      threads.emplace_back([&] {
        TzdRecordFieldRequest request;
        request.Set(Length(), {{0, 4}, {100, 8}});
        while (!done.load()) (void)WalkFields(*engine, nullptr, refs, &request);
        served += request.Served;
      });
    }
    threads.emplace_back([&] {
      std::mt19937 random(7);
      for (uint32_t round = 0; round < 60; ++round) {
        TTransPtr t = Begin();
        const size_t at = random() % refs.size();
        const uint32_t key = 1000 + round;
        engine->UpdateRecord(t.get(), refs[at], Rec(key).data(), nullptr);
        if (round % 3 == 2) {
          t->Rollback();
        } else {
          t->Commit();
          committed[at] = key;
        }
      }
      done = true;
    });
  }
  TzdRecordFieldRequest request;
  request.Set(Length(), {{0, 4}, {100, 8}});
  EXPECT_EQ(WalkFields(*engine, nullptr, refs, &request), committed);
  const uint64_t before = request.Served;
  EXPECT_EQ(WalkFields(*engine, nullptr, refs, &request), committed);
  EXPECT_EQ(request.Served - before, refs.size());
  EXPECT_GT(served.load(), 0u);
}

// Kept bytes sit at a place per record number: records over many blocks,
// kept in one order and served in others (the places grow as higher
// numbers come), give each record's own bytes, and a reference to no
// record is refused as a plain read refuses it, kept neighbours or not.
TEST_F(StaticRecordTest, KeptFieldsServeEveryRecordOfAWideTableAtItsOwnPlace) {
  MakeTable(300);
  const std::vector<TzdRecordRef> refs = AddCommitted(1200);
  ASSERT_GT(zdRecordRefBlock(refs.back()) * engine->GetRecsPerBlock(), 1024u) << "past the first places";
  std::vector<uint32_t> expected;
  for (uint32_t k = 1; k <= refs.size(); ++k) expected.push_back(k);
  TzdRecordFieldRequest request;
  request.Set(Length(), {{0, 4}, {100, 8}});
  EXPECT_EQ(WalkFields(*engine, nullptr, refs, &request), expected);
  EXPECT_EQ(request.Kept, refs.size());
  std::vector<size_t> order(refs.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::shuffle(order.begin(), order.end(), std::mt19937(11));
  std::vector<TzdRecordRef> shuffled;
  std::vector<uint32_t> shuffledKeys;
  for (const size_t i : order) {
    shuffled.push_back(refs[i]);
    shuffledKeys.push_back(expected[i]);
  }
  EXPECT_EQ(WalkFields(*engine, nullptr, shuffled, &request), shuffledKeys);
  EXPECT_EQ(request.Served, refs.size());
  const std::vector<TzdRecordRef> backward(refs.rbegin(), refs.rend());
  EXPECT_EQ(WalkFields(*engine, nullptr, backward, &request), std::vector<uint32_t>(expected.rbegin(), expected.rend()));
  EXPECT_EQ(request.Served, 2 * refs.size());

  const TzdBlockNumber block = zdRecordRefBlock(refs[40]);
  for (const auto& refused : std::vector<std::pair<TzdRecordRef, uint32_t>>{
           {zdMakeRecordRef(block, 0), 15412},
           {zdMakeRecordRef(block, engine->GetRecsPerBlock() + 1u), 15412},
           {zdMakeRecordRef(zdRecordRefBlock(refs.back()) + 1000, 1), 15409}}) {
    const TzdRecordRef ref = refused.first;
    EXPECT_EQ(Raised([&] { (void)WalkFields(*engine, nullptr, {ref}, &request); }).Code, refused.second) << ref;
  }
  EXPECT_EQ(request.Served, 2 * refs.size());
}

TEST_F(StaticRecordTest, ALongScanChecksTheDeadline) {
  MakeTable(300);
  AddCommitted(40);
  static int checks;
  checks = 0;
  zdSetStorageCheckTimeout([] { ++checks; });
  TzdRecordRef at = 0;
  engine->Iterate(
      nullptr, at, nullptr, [](void*, TzdRecordRef, const void*) { return rirContinue; }, nullptr, nullptr);
  EXPECT_GE(checks, 4) << "before each move to another block";
  zdSetStorageCheckTimeout([] {
    if (++checks > 2) throw EzdServerException(15461);
  });
  checks = 0;
  EXPECT_EQ(Raised([&] {
              engine->Iterate(
                  nullptr, at, nullptr, [](void*, TzdRecordRef, const void*) { return rirContinue; }, nullptr, nullptr);
            }).Code,
            15461u);
  for (TzdBlockNumber n = 2; n < file->fiUsedBlocks; ++n) EXPECT_EQ(bm->FindEntry(file, n)->GetRefCount(), 0);
}

// ---------------------------------------------------------------------------
// The kept header block number

// The engine keeps its header block's number once an access has found it:
// a level that made the block and goes without a commit takes the number
// back with it. Here the block that number named is then taken by a
// decoy that passes for the engine's header (its owner, "ZD!2" and a
// record count of 77), and the header is made again elsewhere.
TEST_F(StaticRecordTest, AKeptHeaderBlockNumberGoesWithTheLevelThatMadeTheHeader) {
  dictionary.GetFieldsDescriptor()->AddField(u"A", u"", zdtByteArray, 96, 0, false);
  NewTableFile(kName, Record()->GetID(), zdbs4k);
  const auto headerIn = [&](TzdBaseTransaction* aTrans) {
    return TzdHeaderAccessPtr(data->HeaderAccess(aTrans, false))->GetHeaderBlockNumber();
  };
  const auto countOf = [](TzdBaseRecordEngine& aEngine, TzdBaseTransaction* aTrans) {
    uint32_t n = 0;
    aEngine.GetRecordCount(aTrans, n);
    return n;
  };

  TTransPtr t = Begin();
  t->StartNested(true);
  TEnginePtr first(Create(t.get()));
  TzdRecordRef ref = 0;
  first->AddRecord(t.get(), ref, std::vector<uint8_t>(100, 1).data());
  const TzdBlockNumber made = headerIn(t.get());
  EXPECT_EQ(countOf(*first, t.get()), 1u);
  t->Rollback();

  {
    TzdHeaderAccessPtr header(main->HeaderAccess(t.get(), true));
    bool taken = false;
    for (int i = 0; i < 4 && !taken; ++i) {
      TzdReleaseMethod release;
      TzdHeldBlock block(header->GetNewBlock(t.get(), Record()->GetID(), release), release);
      if (zdBlockThisBlock(block.Get()) != made) continue;
      zdSetBlockSignature(block.Get(), kzdHeaderSignature2x);
      zdStoreLE32(block.Get() + first->GetHeaderSection() + kzdSrhRecordCount, 77);
      taken = true;
    }
    ASSERT_TRUE(taken);
  }
  engine.reset(Create(t.get()));
  ASSERT_NE(headerIn(t.get()), made);
  EXPECT_EQ(countOf(*first, t.get()), 0u) << "the header made again, not the decoy";
  Add(t.get(), 2);
  EXPECT_EQ(countOf(*first, t.get()), 1u);
  t->Rollback();
}

// The kept number is shared; what each reads of the block is its own.
TEST_F(StaticRecordTest, EachTransactionReadsItsOwnViewOfTheHeader) {
  MakeTable(100);
  AddCommitted(3);
  const auto countIn = [&](TzdBaseTransaction* aTrans) {
    uint32_t n = 0;
    engine->GetRecordCount(aTrans, n);
    return n;
  };
  TTransPtr snapshot = Begin(true);
  TTransPtr t = Begin();
  Add(t.get(), 4);
  Add(t.get(), 5);
  EXPECT_EQ(countIn(t.get()), 5u);
  EXPECT_EQ(countIn(nullptr), 3u);
  EXPECT_EQ(countIn(snapshot.get()), 3u);
  t->StartNested(true);
  Add(t.get(), 6);
  EXPECT_EQ(countIn(t.get()), 6u);
  t->Rollback();
  EXPECT_EQ(countIn(t.get()), 5u);
  t->Commit();
  EXPECT_EQ(countIn(nullptr), 5u);
  EXPECT_EQ(countIn(snapshot.get()), 3u);
  snapshot->Rollback();
  EXPECT_EQ(engine->CheckStructure(nullptr).Records, 5u);
}

// A header block damaged after its number was kept is refused as the file
// header access refuses it, by every operation that reads it.
TEST_F(StaticRecordTest, ADamagedHeaderBlockIsRefusedWithTheAccessCode) {
  MakeTable(100);
  const std::vector<TzdRecordRef> refs = AddCommitted(3);
  const TzdBlockNumber header = HeaderBlock();
  const uint32_t owner = data->GetBlockSizeBytes();
  struct TCase {
    const char* What;
    uint32_t Offset, Value, Code;
  };
  const TCase cases[] = {
      {"signature", 0, zdSignature("ZD!X"), 8961},
      {"owner", owner, static_cast<uint32_t>(Record()->GetID() + 1), 8962},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::vector<uint8_t> before = Committed(file, header);
    Poke(header, c.Offset, c.Value);
    EXPECT_EQ(RaisedCode([&] {
                uint32_t n = 0;
                engine->GetRecordCount(nullptr, n);
              }),
              c.Code);
    EXPECT_EQ(RaisedCode([&] {
                TTransPtr t = Begin();
                Add(t.get(), 9);
              }),
              c.Code);
    EXPECT_EQ(RaisedCode([&] {
                TTransPtr t = Begin();
                engine->DeleteRecord(t.get(), refs[0]);
              }),
              c.Code);
    TTransPtr t = Begin();
    TzdReleaseMethod release;
    void* b = bm->GetBlock(file, t.get(), header, true, release);
    std::copy(before.begin(), before.end(), static_cast<uint8_t*>(b));
    release(b);
    t->Commit();
    EXPECT_EQ(engine->CheckStructure(nullptr).Records, 3u);
  }
}

// ---------------------------------------------------------------------------
// Damaged tables

TEST_F(StaticRecordTest, ADamagedChainOrCountRaisesCorruption) {
  MakeTable(300);  // 13 slots per block
  std::vector<TzdRecordRef> refs = AddCommitted(30);
  const TzdBlockNumber b1 = zdRecordRefBlock(refs[0]);
  const TzdBlockNumber b2 = zdRecordRefBlock(refs[13]);
  const TzdBlockNumber b3 = zdRecordRefBlock(refs[29]);
  const TzdBlockNumber header = HeaderBlock();
  const uint32_t section = engine->GetHeaderSection();
  auto iterate = [&] {
    TzdRecordRef at = 0;
    engine->Iterate(
        nullptr, at, nullptr, [](void*, TzdRecordRef, const void*) { return rirContinue; }, nullptr, nullptr);
  };
  auto add = [&] {
    TTransPtr t = Begin();
    Add(t.get(), 1);
  };
  auto remove = [&] {
    TTransPtr t = Begin();
    engine->DeleteRecord(t.get(), refs[2]);
  };
  auto backward = [&] {
    TzdRecordRef at = 0;
    engine->IterateBackward(
        nullptr, at, nullptr, [](void*, TzdRecordRef, const void*) { return rirContinue; }, nullptr, nullptr);
  };
  struct TCase {
    const char* What;
    TzdBlockNumber Block;
    uint32_t Offset, Value;
    bool Wide;
    std::function<void()> Use;
    uint32_t Code;
  };
  const std::vector<TCase> cases = {
      {"free count without chain", header, section + kzdSrhFreeSlots, 0, true, add, 8961},
      {"chain without free count", header, section + kzdSrhFirstFreeBlock, 0, true, remove, 8961},
      {"a loop forward", b3, kzdSdbNextBlock, b1, true, iterate, 8961},
      {"a loop backward", b1, kzdSdbPrevBlock, b3, true, backward, 8961},
      {"a link outside the file", b2, kzdSdbNextBlock, 999, true, iterate, 15409},
      {"a link to the header", b2, kzdSdbNextBlock, header, true, iterate, 15413},
      {"first free slot in use", b3, kzdSdbFirstFreeSlot, 1, false, add, 8961},
      {"a free link out of range", b3, engine->GetFirstRecordOffset() + 4u * engine->GetSlotLength(), 60, false, add,
       8961},
      {"no free slot on the chain", b3, kzdSdbFirstFreeSlot, 0, false, add, 8961},
      {"in-use count above the slots", b2, kzdSdbInUseCount, 14, false, iterate, 8961},
      {"full block linked in the free chain", b1, kzdSdbNextFreeBlock, b3, true, remove, 8961},
      {"last block with a successor", b3, kzdSdbNextBlock, b1, true,
       [&] {
         TTransPtr t = Begin();
         for (int i = 0; i < 10; ++i) Add(t.get(), 1);
       },
       8961},
      {"signature", b2, 0, zdSignature("ZDDX"), true, iterate, 15413},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    const std::vector<uint8_t> before = Committed(file, c.Block);
    Poke(c.Block, c.Offset, c.Value, c.Wide);
    TRaised r = Raised(c.Use);
    EXPECT_EQ(r.Code, c.Code) << zdUtf16ToUtf8(r.Text);
    EXPECT_NE(RaisedCode([&] { engine->CheckStructure(nullptr); }), 0u) << "the check sees it too";
    // Put the block back.
    TTransPtr t = Begin();
    TzdReleaseMethod release;
    void* b = bm->GetBlock(file, t.get(), c.Block, true, release);
    std::copy(before.begin(), before.end(), static_cast<uint8_t*>(b));
    release(b);
    t->Commit();
    ASSERT_EQ(engine->CheckStructure(nullptr).Records, 30u);
  }
  // The text names the file and the block.
  Poke(b3, kzdSdbNextBlock, b1);
  EXPECT_EQ(Raised(iterate).Text, u"Corrupt record structure in block " + zdUtf8ToUtf16(std::to_string(header)) +
                                      u" of file \"/db/t.zd1\": the chain of data blocks loops");
}

TEST_F(StaticRecordTest, ACursorOverADamagedChainEnds) {
  MakeTable(300);  // 13 slots per block
  std::vector<TzdRecordRef> refs = AddCommitted(30);
  ExpectScansEndOnLoops(*engine, zdRecordRefBlock(refs[0]), zdRecordRefBlock(refs[29]), kzdSdbNextBlock,
                        kzdSdbPrevBlock, 30);
}

// ---------------------------------------------------------------------------
// "ZD!1" files

TEST_F(StaticRecordTest, AVersion1FileKeepsRecordsAndRecoversWithoutOwner) {
  // A "ZD!1" file of one block, written byte by byte.
  std::vector<uint8_t> content = Image(4096, {{0, "5A442131"},
                                              {16, "00 000000 00100000 FFFFFFFF 00000000 01000000 30750000"},
                                              {72, "0B 6767 3867 4E68 6D67 766F 66"}});
  {
    std::unique_ptr<TzdBaseFile, TzdFreeDeleter> raw(TzdBaseFile::Alloc(true, kName, bm.get()));
    raw->OpenFile(omReadWrite, smExclusive, true, false);
    raw->WriteFileExactAt(4096, content.data(), 0);
    raw->CloseFile();
  }
  file = TzdBaseFile::Alloc(true, kName, bm.get());
  files.emplace_back(file);
  file->OpenFile(omReadWrite, smExclusive, false, false);
  bool readOnly = false;
  void* header = nullptr;
  TzdReleaseMethod release;
  ASSERT_EQ(bm->AddFile(file, nullptr, readOnly, header, release, false, {}), 0);
  release(header);
  dictionary.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, false);
  data = Access(file);
  TTransPtr t = Begin();
  engine.reset(Create(t.get()));
  EXPECT_TRUE(engine->GetFileIsV1());
  EXPECT_EQ(engine->GetHeaderSection(), 1024u) << "the fixed section";
  EXPECT_EQ(engine->GetRecsPerBlock(), 500u) << "4096 usable bytes";
  std::vector<TzdRecordRef> refs;
  for (uint32_t k = 1; k <= 3; ++k) refs.push_back(Add(t.get(), k));
  t->Commit();
  EXPECT_EQ(engine->GetRecoverID(), 0);
  EXPECT_EQ(ReadKey(nullptr, refs[2]), 3u);
  EXPECT_EQ(zdRecordRefBlock(refs[0]), 1u);
  EXPECT_EQ(engine->CheckStructure(nullptr).Records, 3u);
}

// ---------------------------------------------------------------------------
// A model: random inserts, updates and deletes in transactions that commit
// or roll back, against a map of references to keys, with the structure
// checked after every step.

struct TModelCase {
  TzdBlockSize Size;
  uint32_t Length;
};
void PrintTo(const TModelCase& aCase, std::ostream* aOut) {
  *aOut << zdBlockSizeBytes(aCase.Size) / 1024 << " KB, " << aCase.Length << "-byte records";
}

class StaticRecordModelTest : public StaticRecordTest, public testing::WithParamInterface<TModelCase> {};

TEST_P(StaticRecordModelTest, RandomWorkKeepsTheModel) {
  MakeTable(GetParam().Length, GetParam().Size);
  std::mt19937 random(GetParam().Length * 7919u + GetParam().Size);
  zdtest::TLevelledModel<std::map<TzdRecordRef, uint32_t>> levels;
  std::map<TzdRecordRef, uint32_t>& model = levels.Current;
  uint32_t nextKey = 1;
  TTransPtr t = Begin();
  levels.Started();
  auto pick = [&] {
    auto it = model.begin();
    std::advance(it, random() % model.size());
    return it->first;
  };
  const int steps = 1500;
  for (int step = 0; step < steps; ++step) {
    const uint32_t op = random() % 100;
    if (op < 55 || model.empty()) {
      const TzdRecordRef ref = Add(t.get(), nextKey);
      ASSERT_EQ(model.count(ref), 0u) << "a reference in use was handed out again";
      model[ref] = nextKey++;
    } else if (op < 70) {
      const TzdRecordRef ref = pick();
      std::vector<uint8_t> old(Length());
      engine->UpdateRecord(t.get(), ref, Rec(nextKey).data(), old.data());
      ASSERT_EQ(KeyOf(old.data()), model[ref]);
      model[ref] = nextKey++;
    } else if (op < 95) {
      const TzdRecordRef ref = pick();
      engine->DeleteRecord(t.get(), ref);
      model.erase(ref);
      ASSERT_EQ(RaisedCode([&] { engine->ReadRecord(t.get(), ref, nullptr); }), 8708u);
    } else {
      const zdtest::TLevelStep level = op < 96 && levels.Levels() < 4 ? zdtest::TLevelStep::Start
                                       : op < 98                      ? zdtest::TLevelStep::Commit
                                                                      : zdtest::TLevelStep::Rollback;
      zdtest::StepLevels(t, levels, level, [&] { return Begin(); });
    }
    keys = model;
    const TzdStaticRecordStructure s = engine->CheckStructure(t.get());
    ASSERT_EQ(s.Records, model.size()) << "step " << step;
    ASSERT_EQ(s.Records + s.FreeSlots, s.DataBlocks * engine->GetRecsPerBlock());
    if (step % 100 == 99 || step == steps - 1) {
      // Every record in storage order: the map's order, as blocks are
      // appended in ascending numbers in a new file.
      std::vector<TzdRecordRef> expected;
      for (const auto& [ref, key] : model) expected.push_back(ref);
      ASSERT_EQ(Walk(t.get(), false), expected);
      ASSERT_EQ(Step(t.get(), true), std::vector<TzdRecordRef>(expected.rbegin(), expected.rend()));
      if (!expected.empty()) {
        const TzdRecordRef ref = pick();
        TKeyFilter filter(model[ref] % 2);
        for (bool flip : {false, true}) {
          uint32_t recNo = 0;
          TzdRecordRef back = 0;
          ASSERT_EQ(engine->RecNoGet(t.get(), ref, &filter, recNo, flip), 0);
          ASSERT_EQ(engine->RecNoSet(t.get(), recNo, back, &filter, flip), 0);
          ASSERT_EQ(back, ref);
        }
      }
    }
  }
  while (!t->Finished()) t->Commit();
  uint32_t count = 0;
  engine->GetRecordCount(nullptr, count);
  EXPECT_EQ(count, model.size());
  for (const auto& [ref, key] : model) ASSERT_EQ(ReadKey(nullptr, ref), key);
}

INSTANTIATE_TEST_SUITE_P(BlockSizes, StaticRecordModelTest,
                         testing::Values(TModelCase{zdbs4k, 8}, TModelCase{zdbs4k, 300}, TModelCase{zdbs64k, 8},
                                         TModelCase{zdbs64k, 4000}),
                         [](const testing::TestParamInfo<TModelCase>& aInfo) {
                           return std::to_string(zdBlockSizeBytes(aInfo.param.Size) / 1024) + "K_L" +
                                  std::to_string(aInfo.param.Length);
                         });

}  // namespace
