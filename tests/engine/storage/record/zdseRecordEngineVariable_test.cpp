/*
 * Tests how variable-length records are stored in heap segments of a table file, read back, moved
 * and deleted. The fixture prepares a record descriptor; a test adds its fields and then calls
 * MakeTable, which creates the file and the engine from the dictionary, so fields added later
 * would come too late. Helpers then compare what single reads, callback walks, cursor steps and
 * the structure check report with a map from record reference to record bytes. Some tests look at
 * the stored segment itself, whose first byte tells plain records, forwards and moved bodies
 * apart.
 */
#include "engine/storage/record/zdseRecordEngineVariable.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "engine/storage/keys/zdsdKeyEngineBase.h"
#include "engine/storage/record/zdseBlockHeapEngineNonfragmenting.h"
#include "engine/storage/record/zdseHeapEngineCached.h"
#include "engine/storage/record/zdseRecordCompressionEngineSmart.h"
#include "engine/storage/record/zdseRecordEngineStatic.h"
#include "tests/engine/storage/zdseHeaderAccessTestSupport.h"

namespace {

using namespace zdtest;

constexpr char16_t kName[] = u"/db/v.zd1";

// Passes the records whose key (first field) is even; may be switched off.
class TEvenFilter final : public IzdFilterEngine {
 public:
  // The four bytes at offset 0 are taken as the key, so a table walked with this filter needs an
  // Int32 as its first field, which AddFields arranges.
  bool MatchesBuffer(const void* aBuffer) override { return zdLoadLE32(aBuffer) % 2 == 0; }
  bool GetActive() const override { return Active; }
  uint32_t ActivateFilter(uint32_t) override { return 0; }
  void FreeFilter() override {}
  bool Active = true;
};

class VariableRecordTest : public TableFileFixture {
 protected:
  using TEnginePtr = std::unique_ptr<TzdVariableRecordEngine, TzdFreeDeleter>;

  void SetUp() override {
    TableFileFixture::SetUp();
    // The units have to be started before an engine is created, because the descriptors refer to
    // engines by name only: "Variable" just below and "Smart" in MakeTable.
    zdStartupUnit(zdseRecordEngineVariableUnit);
    zdStartupUnit(zdseRecordCompressionEngineSmartUnit);
    record =
        static_cast<TzdHeapRecordDescriptor*>(dictionary.AddRecordDescriptor(&TzdHeapRecordDescriptor::ClassInfo()));
    record->SetRecordEngine(u"Variable");
    record->AddHeapDescriptor()->AddBlockHeapDescriptor();
  }
  void TearDown() override {
    // The switch is static and outlives the test. A failed ASSERT leaves a test body early,
    // possibly with relocation still on, so it is cleared here before the next test runs.
    TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(false);
    // The engine was created over the base fixture's data access, so it is freed before that
    // fixture is torn down and before its own unit is shut down.
    engine.reset();
    TableFileFixture::TearDown();
    zdShutdownUnit(zdseRecordCompressionEngineSmartUnit);
    zdShutdownUnit(zdseRecordEngineVariableUnit);
  }

  // The usual table: a key, a short string, a long null string (so that
  // records can outgrow a 4 KB block's free space) and a wide string.
  void AddFields() {
    TzdFieldsDescriptor* f = dictionary.GetFieldsDescriptor();
    // Key has to stay the first field: TEvenFilter and the recovery test read it straight from the
    // start of the record buffer.
    f->AddField(u"Key", u"", zdtInt32, 0, 0, false);
    f->AddField(u"Name", u"", zdtShortString, 20, 0, false);
    f->AddField(u"Memo", u"", zdtNullString, 3000, 0, false);
    f->AddField(u"Wide", u"", zdtWideString, 8, 0, false);
  }
  // "Smart" compression, "Null", or none (also raw).
  void MakeTable(const char16_t* aCompression = u"Smart", TzdBlockSize aSize = zdbs4k) {
    if (aCompression != nullptr) record->AddRecordCompressionDescriptor()->SetRecordCompressionEngine(aCompression);
    NewTableFile(kName, record->GetID(), aSize);
    TTransPtr t = Begin();
    // The class is chosen by the engine name in the descriptor, and the cast gives null if another
    // class comes back, which the next check reports. Creation runs in a transaction of its own
    // that is committed, so each test starts from a committed table.
    engine.reset(dynamic_cast<TzdVariableRecordEngine*>(TzdBaseRecordEngine::CreateEngine(&dictionary, {data},
                                                                                            t.get())));
    ASSERT_NE(engine, nullptr);
    t->Commit();
  }

  uint32_t Length() const { return engine->GetRecordLength(); }
  TzdFieldsDescriptor* Fields() { return dictionary.GetFieldsDescriptor(); }
  // A record of the usual table: its key, a memo of aMemo characters.
  std::vector<uint8_t> Rec(uint32_t aKey, uint32_t aMemo = 5) {
    std::vector<uint8_t> r(Length());
    // After InitRecord a field counts as null until its null state is cleared, so put stores the
    // value and clears that state together. Fields that are not put stay null.
    Fields()->InitRecord(r.data());
    auto put = [&](int32_t aField, const std::vector<uint8_t>& aBytes) {
      std::memcpy(r.data() + Fields()->GetFieldDescriptor(aField)->GetOffset(), aBytes.data(), aBytes.size());
      Fields()->SetRecordFieldNull(aField, r.data(), false);
    };
    std::vector<uint8_t> key(4);
    zdStoreLE32(key.data(), aKey);
    put(0, key);
    // A short string begins with its length, here 3, and the middle character is the last digit of
    // the key: key 14 gives "k4z".
    put(1, {3, 'k', static_cast<uint8_t>('0' + aKey % 10), 'z'});
    std::vector<uint8_t> memo(aMemo + 1, 0);
    // The letters start at a position that depends on the key, so a mix-up of two records shows in
    // the memo as well. Rec(1, 10) holds "bcdefghijk"; the extra byte of the vector stays 0 and
    // ends the string.
    for (uint32_t i = 0; i < aMemo; ++i) memo[i] = static_cast<uint8_t>('a' + (aKey + i) % 26);
    put(2, memo);
    // Wide is set only for keys divisible by 3 and is null otherwise, so the records of one table
    // differ in their null bitmaps too.
    if (aKey % 3 == 0) put(3, {'w', 0, 0, 0});
    return r;
  }
  TzdRecordRef Add(TzdBaseTransaction* aTrans, const std::vector<uint8_t>& aRecord) {
    TzdRecordRef ref = 0;
    engine->AddRecord(aTrans, ref, aRecord.data());
    return ref;
  }
  std::vector<uint8_t> Read(TzdBaseTransaction* aTrans, TzdRecordRef aRef) {
    std::vector<uint8_t> r(Length());
    engine->ReadRecord(aTrans, aRef, r.data());
    return r;
  }
  // The stored segment of a reference: its bytes.
  std::vector<uint8_t> Segment(TzdBaseTransaction* aTrans, TzdRecordRef aRef) {
    uint16_t size = 0;
    void* block = nullptr;
    TzdReleaseMethod release;
    const uint8_t* p = engine->GetHeapEngine()->GetSegment(aTrans, aRef, false, size, block, release);
    // The bytes are copied while the block is still held, because p points into that block and
    // must not be used after release.
    std::vector<uint8_t> bytes(p, p + size);
    release(block);
    return bytes;
  }
  uint32_t Count(TzdBaseTransaction* aTrans) {
    uint32_t count = 0;
    engine->GetRecordCount(aTrans, count);
    return count;
  }
  // The references an iteration visits, its records checked against the
  // model.
  std::vector<TzdRecordRef> Walk(TzdBaseTransaction* aTrans, bool aBackward,
                                 const std::map<TzdRecordRef, std::vector<uint8_t>>& aModel,
                                 IzdFilterEngine* aFilter = nullptr) {
    std::vector<TzdRecordRef> refs;
    // The start value differs from the 0 expected after the walk, so the check below shows that
    // the engine itself resets the variable.
    TzdRecordRef at = -1;
    void* record = nullptr;
    auto collect = [&](void*, TzdRecordRef aRef, const void* aRecord) {
      EXPECT_EQ(aRecord, record) << "the record is the engine's buffer the caller's variable points at";
      auto it = aModel.find(aRef);
      EXPECT_TRUE(it != aModel.end() && std::memcmp(aRecord, it->second.data(), Length()) == 0) << aRef;
      refs.push_back(aRef);
      return rirContinue;
    };
    if (aBackward) {
      engine->IterateBackward(aTrans, at, &record, collect, nullptr, aFilter);
    } else {
      engine->Iterate(aTrans, at, &record, collect, nullptr, aFilter);
    }
    EXPECT_EQ(at, 0);
    EXPECT_EQ(record, nullptr) << "the variable is nil again after the call";
    return refs;
  }
  std::vector<TzdRecordRef> Step(TzdBaseTransaction* aTrans, bool aBackward) {
    // Each record that the cursor delivers is compared with a direct read of the same reference,
    // so stepping and ReadRecord have to agree byte for byte.
    return StepRecords(*engine, aTrans, aBackward, [&](TzdRecordRef aRef, const std::vector<uint8_t>& aRecord) {
      EXPECT_EQ(aRecord, Read(aTrans, aRef));
    });
  }
  // Compares every way of reaching the records with the model. The structure check and the record
  // count must both give the model's size, backward results are reversed before they are compared
  // with forward ones, and finally each reference is read alone. A null transaction is accepted as
  // well and is used to look at the committed state.
  void CheckAll(TzdBaseTransaction* aTrans, const std::map<TzdRecordRef, std::vector<uint8_t>>& aModel) {
    const TzdVariableRecordStructure s = engine->CheckStructure(aTrans);
    EXPECT_EQ(s.Records, aModel.size());
    EXPECT_EQ(Count(aTrans), aModel.size());
    const std::vector<TzdRecordRef> forward = Walk(aTrans, false, aModel);
    std::vector<TzdRecordRef> backward = Walk(aTrans, true, aModel);
    std::reverse(backward.begin(), backward.end());
    EXPECT_EQ(forward, backward);
    EXPECT_EQ(forward.size(), aModel.size()) << "each record once";
    EXPECT_EQ(Step(aTrans, false), forward);
    std::vector<TzdRecordRef> stepBack = Step(aTrans, true);
    std::reverse(stepBack.begin(), stepBack.end());
    EXPECT_EQ(stepBack, forward);
    for (const auto& [ref, bytes] : aModel) EXPECT_EQ(Read(aTrans, ref), bytes) << ref;
  }

  TzdHeapRecordDescriptor* record = nullptr;
  TEnginePtr engine;
};

// A raw record has a known length, so its padding needs no count: the record bytes are followed by
// a single zero, and a read takes back only the first 8 payload bytes.
TEST_F(VariableRecordTest, RawRecordsArePaddedToNineBytes) {
  // One boolean field: its record buffer is 8 bytes, below the 9 of a
  // payload.
  Fields()->AddField(u"B", u"", zdtBoolean, 0, 0, false);
  MakeTable(u"Null");
  ASSERT_EQ(Length(), 8u);
  TTransPtr t = Begin();
  std::vector<uint8_t> r(Length());
  Fields()->InitRecord(r.data());
  r[0] = 1;
  Fields()->SetRecordFieldNull(0, r.data(), false);
  const TzdRecordRef ref = Add(t.get(), r);
  const std::vector<uint8_t> stored = Segment(t.get(), ref);
  ASSERT_EQ(stored.size(), 10u) << "flag, the 8 record bytes, 1 padding byte";
  EXPECT_EQ(stored[0], 10) << "raw and padded";
  EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 1, stored.begin() + 9), r);
  EXPECT_EQ(stored[9], 0) << "the padding carries no stale memory";
  EXPECT_EQ(Read(t.get(), ref), r);
  EXPECT_EQ(Count(t.get()), 1u);
  EXPECT_EQ(engine->GetRecoverID(), engine->GetHeapEngine()->GetID());
  CheckAll(t.get(), {{ref, r}});
  // One buffer for the new and the old record.
  std::vector<uint8_t> both = r;
  // The buffer goes in with the value 0 and must come back with the old value 1. The engine
  // therefore has to take in the new record completely before it writes the old one to the same
  // memory.
  both[0] = 0;
  engine->UpdateRecord(t.get(), ref, both.data(), both.data());
  EXPECT_EQ(both, r);
  EXPECT_EQ(Read(t.get(), ref)[0], 0);
}

TEST_F(VariableRecordTest, ShortCompressedImagesArePaddedWithTheirPadCount) {
  // An Int8 and an Int16: the Smart image is the bitmap and 3 bytes.
  Fields()->AddField(u"A", u"", zdtInt8, 0, 0, false);
  Fields()->AddField(u"B", u"", zdtInt16, 0, 0, false);
  MakeTable(u"Smart");
  TTransPtr t = Begin();
  std::vector<uint8_t> r(Length());
  Fields()->InitRecord(r.data());
  r[0] = 7;
  zdStoreLE16(r.data() + Fields()->GetFieldDescriptor(1)->GetOffset(), 0x1234);
  Fields()->SetRecordFieldNull(0, r.data(), false);
  Fields()->SetRecordFieldNull(1, r.data(), false);
  const TzdRecordRef ref = Add(t.get(), r);
  const std::vector<uint8_t> stored = Segment(t.get(), ref);
  ASSERT_EQ(stored.size(), 10u);
  EXPECT_EQ(stored[0], 8) << "compressed and padded";
  EXPECT_EQ(stored[9], 5) << "9 - 4 padding bytes";
  // The compressed image is 4 bytes long: the null bitmap 0xFC with the bits of both fields
  // cleared, the Int8, and the Int16 with its low byte first.
  EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 1, stored.begin() + 5), (std::vector<uint8_t>{0xFC, 7, 0x34, 0x12}));
  // The count in the last byte includes itself: 5 padding bytes are these 4 zeros and the count.
  // Reading subtracts it from the 9 payload bytes to get back the image length of 4.
  EXPECT_EQ(std::vector<uint8_t>(stored.begin() + 5, stored.begin() + 9), std::vector<uint8_t>(4, 0))
      << "no stale bytes before the pad count";
  EXPECT_EQ(Read(t.get(), ref), r);
}

TEST_F(VariableRecordTest, AGrowingRecordMovesBehindAForwardAndComesBack) {
  AddFields();
  MakeTable();
  TTransPtr t = Begin();
  std::map<TzdRecordRef, std::vector<uint8_t>> model;
  // Two records share a block; the first then grows past its free space.
  const TzdRecordRef a = Add(t.get(), model[0] = Rec(1, 10));
  model.erase(0);
  model[a] = Rec(1, 10);
  const TzdRecordRef b = Add(t.get(), Rec(2, 2500));
  model[b] = Rec(2, 2500);
  // The rest of the test depends on this: only when both records share a block does the growth of
  // the first one run out of room.
  ASSERT_EQ(zdRecordRefBlock(a), zdRecordRefBlock(b));
  TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(true);
  std::vector<uint8_t> old(Length());
  // Memos of 2000 and 2500 characters add up to 4500 bytes, more than the 4092 usable bytes of a 4
  // KB block, so the new image has to go to another block while the reference a stays valid.
  engine->UpdateRecord(t.get(), a, Rec(1, 2000).data(), old.data());
  TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(false);
  EXPECT_EQ(old, Rec(1, 10)) << "the old record comes back";
  model[a] = Rec(1, 2000);
  const std::vector<uint8_t> head = Segment(t.get(), a);
  // A forward is the flag byte and the 8-byte reference of the body, stored with its low byte
  // first. That is less than the 10 bytes of a padded record, so it fits where even a very short
  // record stood.
  ASSERT_EQ(head.size(), 9u);
  EXPECT_EQ(head[0], 4) << "the head is a forward";
  const auto body = static_cast<TzdRecordRef>(zdLoadLE64(head.data() + 1));
  EXPECT_NE(zdRecordRefBlock(body), zdRecordRefBlock(a));
  EXPECT_EQ(Segment(t.get(), body)[0], 1) << "the body is flagged as moved (compressed)";
  EXPECT_EQ(Read(t.get(), a), Rec(1, 2000));
  // The heap now holds three segments, but a head and its body count as one record.
  EXPECT_EQ(Count(t.get()), 2u);
  CheckAll(t.get(), model);

  // One buffer for the new and the old record: the new one is stored, the
  // old one comes back in it.
  std::vector<uint8_t> both = Rec(1, 2000);
  engine->UpdateRecord(t.get(), b, both.data(), both.data());
  EXPECT_EQ(both, Rec(2, 2500));
  EXPECT_EQ(Read(t.get(), b), Rec(1, 2000));
  // Puts the earlier contents of b back, so that the model is right again for the checks that
  // follow. A null pointer for the old record means that the caller does not want it.
  engine->UpdateRecord(t.get(), b, Rec(2, 2500).data(), nullptr);

  // A moved body is no record reference.
  for (const auto& call : std::vector<std::function<void()>>{
           [&] { engine->UpdateRecord(t.get(), body, Rec(1).data(), nullptr); },
           [&] { Read(t.get(), body); }, [&] { engine->DeleteRecord(t.get(), body); }}) {
    TRaised r = Raised(call);
    EXPECT_EQ(r.Code, 15412u);
    EXPECT_EQ(r.Class, u"EzdVariableRecordEngineException");
  }

  // Growing again while moved: a new body replaces the old one.
  engine->UpdateRecord(t.get(), a, Rec(1, 2900).data(), nullptr);
  model[a] = Rec(1, 2900);
  // Head a must now point at a new body. If the old one were still there, nothing would refer to
  // it and its space would be lost.
  EXPECT_EQ(Raised([&] { Segment(t.get(), body); }).Code != 0, true) << "the old body is gone";
  CheckAll(t.get(), model);

  // Shrinking until it fits again frees the body: the head is a record.
  engine->DeleteRecord(t.get(), b);
  model.erase(b);
  engine->UpdateRecord(t.get(), a, Rec(1, 10).data(), old.data());
  EXPECT_EQ(old, Rec(1, 2900));
  model[a] = Rec(1, 10);
  // Flag 0 marks an ordinary compressed record, neither moved nor padded, so the forward has been
  // overwritten in place.
  EXPECT_EQ(Segment(t.get(), a)[0], 0);
  const TzdVariableRecordStructure s = engine->CheckStructure(t.get());
  EXPECT_EQ(s.Forwards, 0u);
  EXPECT_EQ(s.DataBlocks, 1u) << "the body's block went with its last segment";
  CheckAll(t.get(), model);

  // Deleting a forwarded record frees both segments and their blocks.
  engine->UpdateRecord(t.get(), a, Rec(1, 2900).data(), nullptr);
  // Two records with memos of 2900 characters cannot share a block, so c goes to a different one
  // than a, and the deletions below have more than one block to free.
  const TzdRecordRef c = Add(t.get(), Rec(3, 2900));
  model[c] = Rec(3, 2900);
  model[a] = Rec(1, 2900);
  CheckAll(t.get(), model);
  engine->DeleteRecord(t.get(), a);
  engine->DeleteRecord(t.get(), c);
  model.clear();
  EXPECT_EQ(engine->CheckStructure(t.get()).DataBlocks, 0u);
  CheckAll(t.get(), model);
  t->Commit();
  // Looks at the emptied table once more from a new transaction, so that the committed state is
  // checked and not just the view of the transaction that made the changes.
  TTransPtr r = Begin();
  CheckAll(r.get(), model);
}

TEST_F(VariableRecordTest, RecordNumbersCountPassingRecordsInBothDirections) {
  AddFields();
  MakeTable();
  TTransPtr t = Begin();
  std::map<TzdRecordRef, std::vector<uint8_t>> model;
  std::vector<TzdRecordRef> refs;
  for (uint32_t k = 1; k <= 30; ++k) {
    refs.push_back(Add(t.get(), Rec(k, 200)));
    model[refs.back()] = Rec(k, 200);
  }
  // One of them moves, so that its body is passed over in every count.
  engine->UpdateRecord(t.get(), refs[3], Rec(4, 2900).data(), nullptr);
  model[refs[3]] = Rec(4, 2900);
  const std::vector<TzdRecordRef> order = Walk(t.get(), false, model);
  ASSERT_EQ(order.size(), 30u);
  TEvenFilter even;
  const std::vector<TzdRecordRef> evens = Walk(t.get(), false, model, &even);
  ASSERT_EQ(evens.size(), 15u);
  for (bool flip : {false, true}) {
    SCOPED_TRACE(flip);
    for (size_t i = 0; i < order.size(); ++i) {
      // Record numbers start at 1, and flip counts from the end: with 30 records, i = 0 stands for
      // order[29], which then has number 1. RecNoGet and RecNoSet have to be inverse to each other
      // in both directions.
      const TzdRecordRef ref = flip ? order[order.size() - 1 - i] : order[i];
      uint32_t recNo = 0;
      EXPECT_EQ(engine->RecNoGet(t.get(), ref, nullptr, recNo, flip), 0);
      EXPECT_EQ(recNo, i + 1);
      TzdRecordRef found = 0;
      EXPECT_EQ(engine->RecNoSet(t.get(), static_cast<uint32_t>(i + 1), found, nullptr, flip), 0);
      EXPECT_EQ(found, ref);
    }
    for (size_t i = 0; i < evens.size(); ++i) {
      const TzdRecordRef ref = flip ? evens[evens.size() - 1 - i] : evens[i];
      uint32_t recNo = 0;
      EXPECT_EQ(engine->RecNoGet(t.get(), ref, &even, recNo, flip), 0);
      EXPECT_EQ(recNo, i + 1);
      TzdRecordRef found = 0;
      EXPECT_EQ(engine->RecNoSet(t.get(), static_cast<uint32_t>(i + 1), found, &even, flip), 0);
      EXPECT_EQ(found, ref);
    }
    uint32_t recNo = 0;
    EXPECT_EQ(engine->RecNoGet(t.get(), refs[0], &even, recNo, flip), 8709) << "key 1 is filtered out";
    // The variable starts at 1 so that the 0 expected after the failed call must have been written
    // by the engine.
    TzdRecordRef found = 1;
    // Only 15 records pass the filter, so 16 lies just past the end. Number 0 lies just before the
    // start and gives the same result code.
    EXPECT_EQ(engine->RecNoSet(t.get(), 16, found, &even, flip), 8706);
    EXPECT_EQ(found, 0);
    EXPECT_EQ(engine->RecNoSet(t.get(), 0, found, nullptr, flip), 8706);
  }
  // An inactive filter counts as none.
  even.Active = false;
  EXPECT_EQ(Walk(t.get(), false, model, &even), order);

  // ReadRecordForIterate: the caller's variable points at the record during
  // the call, the filter decides, the reference passes through.
  even.Active = true;
  void* at = nullptr;
  int calls = 0;
  auto iterator = [&](void*, TzdRecordRef aRef, const void* aRecord) {
    ++calls;
    EXPECT_EQ(aRecord, at);
    EXPECT_EQ(aRef, refs[3]);
    EXPECT_EQ(std::memcmp(aRecord, model[refs[3]].data(), Length()), 0);
    return rirStop;
  };
  EXPECT_EQ(engine->ReadRecordForIterate(t.get(), refs[3], &at, iterator, nullptr, &even), rirStop);
  // refs[2] has key 3, which the filter rejects. The iterator is not called, so the counter stays
  // at 1 and the result is rirContinue instead of the iterator's rirStop.
  EXPECT_EQ(engine->ReadRecordForIterate(t.get(), refs[2], &at, iterator, nullptr, &even), rirContinue);
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(at, nullptr);
}

TEST_F(VariableRecordTest, AnIteratorMayEmptyTheBlockItWalks) {
  AddFields();
  MakeTable();
  TTransPtr t = Begin();
  std::vector<TzdRecordRef> refs;
  for (uint32_t k = 1; k <= 12; ++k) refs.push_back(Add(t.get(), Rec(k, 1000)));
  // Every record of a block is deleted while the walk stands on it; the
  // walk goes on with the next block.
  std::vector<TzdRecordRef> seen;
  TzdRecordRef at = 0;
  // With neither a variable for the record nor a filter, the iterator gets a null record and has
  // to work with the reference alone.
  engine->Iterate(
      t.get(), at, nullptr,
      [&](void*, TzdRecordRef aRef, const void* aRecord) {
        EXPECT_EQ(aRecord, nullptr) << "no record asked for, no filter";
        seen.push_back(aRef);
        // The first visit to the block of refs[4] deletes everything in it, including the record
        // the walk stands on. The engine must therefore know the next block before it calls the
        // iterator, or find its way on without the emptied one.
        if (zdRecordRefBlock(aRef) == zdRecordRefBlock(refs[4])) {
          for (TzdRecordRef r : refs) {
            if (zdRecordRefBlock(r) == zdRecordRefBlock(aRef)) {
              // Needed only if the walk wrongly came back to the emptied block. The error is
              // swallowed so that the test goes on to compare seen with expected and fails there
              // with a readable list.
              try {
                engine->DeleteRecord(t.get(), r);
              } catch (const EzdBaseException&) {
                // deleted already
              }
            }
          }
        }
        return rirContinue;
      },
      nullptr, nullptr);
  std::vector<TzdRecordRef> expected;
  bool removed = false;
  // From the emptied block only the first reference is expected, because the others were gone
  // before the walk could reach them. All other blocks must be visited in full.
  for (TzdRecordRef r : refs) {
    if (zdRecordRefBlock(r) == zdRecordRefBlock(refs[4])) {
      if (removed) continue;
      removed = true;
    }
    expected.push_back(r);
  }
  EXPECT_EQ(seen, expected);
  engine->CheckStructure(t.get());
}

TEST_F(VariableRecordTest, RecoveryReadsRecordsAndBodiesFromRawBlocks) {
  AddFields();
  MakeTable(u"Null");
  TTransPtr t = Begin();
  const TzdRecordRef a = Add(t.get(), Rec(1, 10));
  const TzdRecordRef b = Add(t.get(), Rec(2, 2500));
  engine->UpdateRecord(t.get(), a, Rec(1, 2000).data(), nullptr);
  // Recovery works on committed block images, so the records have to be committed before the
  // images are taken.
  t->Commit();

  std::vector<uint32_t> keys;
  std::vector<uint8_t> buffer(Length());
  void* target = buffer.data();
  auto collect = [&](void*, TzdRecordRef aRef, const void* aRecord) {
    // Here the record goes into the buffer supplied by the caller, unlike in Iterate, and the
    // reference is 0 for every record.
    EXPECT_EQ(aRef, 0);
    EXPECT_EQ(aRecord, buffer.data());
    keys.push_back(zdLoadLE32(aRecord));
    return rirContinue;
  };
  for (TzdBlockNumber n = 1; n < file->fiUsedBlocks; ++n) {
    const std::vector<uint8_t> image = Committed(file, n);
    EXPECT_EQ(engine->RecoverIterate(image.data(), n, &target, collect, nullptr), rirContinue);
    // The wrong number or a damaged directory: nothing, and no fault.
    EXPECT_EQ(engine->RecoverIterate(image.data(), n + 1, &target, collect, nullptr), rirContinue);
    std::vector<uint8_t> damaged = image;
    // The first 24 bytes of the image stay as they are, and after them every seventh byte is
    // altered, so the damage hits records and directory alike. What is returned for such a block
    // is left open; the call only has to come back.
    for (size_t i = 24; i < damaged.size(); i += 7) damaged[i] ^= 0x5A;
    engine->RecoverIterate(damaged.data(), n, &target, collect, nullptr);
  }
  std::sort(keys.begin(), keys.end());
  // The damaged images may deliver keys too, so the number is only a lower bound. After sorting, 1
  // and 2 must come first; a second visit to key 1 would put another 1 at position 1 and fail the
  // test.
  ASSERT_GE(keys.size(), 2u);
  EXPECT_EQ(keys[0], 1u) << "the moved body is visited, its forward is not";
  EXPECT_EQ(keys[1], 2u);
  (void)b;
}

TEST_F(VariableRecordTest, RefusalsAndTheDescriptorCheck) {
  AddFields();
  MakeTable();
  TTransPtr t = Begin();
  TRaised replace = Raised([&] { engine->ReplaceAllRecords(t.get(), [](void*) { return 0; }); });
  EXPECT_EQ(replace.Code, 12289u);
  EXPECT_EQ(replace.Text, u"ReplaceAllRecords is not supported by TzdVariableRecordEngine");
  EXPECT_EQ(Raised([&] { Read(t.get(), zdMakeRecordRef(9999, 1)); }).Code, 15409u);
  const TzdRecordRef ref = Add(t.get(), Rec(1));
  // Adding 1 changes only the segment number, so the block exists but the segment does not, and
  // the code differs from that of the missing block 9999.
  EXPECT_EQ(Raised([&] { Read(t.get(), ref + 1); }).Code, 15492u);
  engine->DeleteRecord(t.get(), ref);
  // The code is left open because the block may go together with its last segment, and then the
  // block is missing and not just the segment.
  EXPECT_EQ(Raised([&] { Read(t.get(), ref); }).Code != 0, true) << "a deleted record's reference is refused";
  t->Commit();

  // The static record descriptor is refused by the engine and its check.
  TzdDataDictionary plain;
  plain.GetFieldsDescriptor()->AddField(u"A", u"", zdtInt32, 0, 0, false);
  TRaised check = Raised([&] { TzdVariableRecordEngine::CheckValidDescriptor(&plain); });
  EXPECT_EQ(check.Code, 10004u);
  EXPECT_EQ(check.Text, u"Record descriptor must be a TzdHeapRecordDescriptor is required");
  TRaised create = Raised([&] {
    TTransPtr c = Begin();
    // Creates the engine directly, without CheckValidDescriptor, to show that the constructor
    // refuses a wrong record descriptor by itself.
    zdCreate<TzdVariableRecordEngine>(plain.GetRecordDescriptor(), c.get(), TzdBlockAccessList{data});
  });
  EXPECT_EQ(create.Code, 10004u);
  EXPECT_EQ(create.Text, u"TzdHeapRecordDescriptor is required");

  struct TCase {
    int32_t Units;
    TzdBlockSize Before, After;
  };
  // A plain dictionary counts whole blocks: a record of L bytes needs
  // L + 41 (a ByteArray of u units gives L = u + 4 with its bitmap). A
  // record of 4056 bytes would leave 25 bytes but no room for its segment.
  for (const TCase& c : {TCase{4048, zdbs4k, zdbs4k}, TCase{4052, zdbs4k, zdbs8k}, TCase{40000, zdbs16k, zdbs64k},
                         TCase{100, zdbs32k, zdbs32k}}) {
    SCOPED_TRACE(c.Units);
    TzdDataDictionary d;
    d.GetFieldsDescriptor()->AddField(u"A", u"", zdtByteArray, c.Units, 0, false);
    auto* heap = static_cast<TzdHeapRecordDescriptor*>(d.AddRecordDescriptor(&TzdHeapRecordDescriptor::ClassInfo()));
    heap->AddHeapDescriptor()->AddBlockHeapDescriptor();
    d.GetFilesDescriptor()->GetFileDescriptor(0)->SetBlockSize(c.Before);
    // The check repairs as well as refuses: a block size that is too small is raised in the
    // dictionary. 4048 units give 4052 + 41 = 4093, which fits 4096; 4052 units give 4097 and need
    // 8 KB; 40000 units give 40045, too much for 32 KB, so 64 KB is set. A size larger than needed
    // is kept.
    TzdVariableRecordEngine::CheckValidDescriptor(&d);
    EXPECT_EQ(d.GetFilesDescriptor()->GetFileDescriptor(0)->GetBlockSize(), c.After);
    if (c.Units == 4052) {
      heap->RemoveHeapDescriptor();
      TRaised none = Raised([&] { TzdVariableRecordEngine::CheckValidDescriptor(&d); });
      EXPECT_EQ(none.Code, 10004u);
      EXPECT_EQ(none.Text, u"A HeapDescriptor is required");
    }
  }
  TzdDataDictionary tooLong;
  tooLong.GetFieldsDescriptor()->AddField(u"A", u"", zdtByteArray, 65490, 0, false);
  static_cast<TzdHeapRecordDescriptor*>(tooLong.AddRecordDescriptor(&TzdHeapRecordDescriptor::ClassInfo()))
      ->AddHeapDescriptor()
      ->AddBlockHeapDescriptor();
  EXPECT_EQ(Raised([&] { TzdVariableRecordEngine::CheckValidDescriptor(&tooLong); }).Code, 15495u);
  // Through the record kind, by its name.
  TzdDataDictionary named;
  named.GetFieldsDescriptor()->AddField(u"A", u"", zdtByteArray, 4056, 0, false);
  auto* heap = static_cast<TzdHeapRecordDescriptor*>(named.AddRecordDescriptor(&TzdHeapRecordDescriptor::ClassInfo()));
  heap->AddHeapDescriptor()->AddBlockHeapDescriptor();
  // Written in lower case, while the fixture uses "Variable": engine names are found regardless of
  // case. The call then reaches the same block size rule, where 4060 + 41 = 4101 no longer fits 4
  // KB.
  heap->SetRecordEngine(u"variable");
  TzdBaseRecordEngine::CheckValidTable(&named);
  EXPECT_EQ(named.GetFilesDescriptor()->GetFileDescriptor(0)->GetBlockSize(), zdbs8k);
}

TEST_F(VariableRecordTest, ARecordTooLargeForAnyBlockIsRefusedNotLost) {
  // 4092 usable bytes hold a segment of at most 4052: a raw record of 4060
  // bytes cannot be stored.
  dictionary.GetFieldsDescriptor()->AddField(u"A", u"", zdtByteArray, 4056, 0, false);
  // The table is made with 4 KB blocks although the descriptor check would have raised the size to
  // 8 KB, so the engine really meets a record that it cannot place.
  MakeTable(u"Null");
  TTransPtr t = Begin();
  std::vector<uint8_t> r(Length(), 0x42);
  TzdRecordRef ref = 0;
  TRaised refused = Raised([&] { engine->AddRecord(t.get(), ref, r.data()); });
  EXPECT_EQ(refused.Code, 15495u);
  EXPECT_EQ(ref, 0);
  EXPECT_EQ(Count(t.get()), 0u) << "nothing is counted";
}

TEST_F(VariableRecordTest, RollbackLeavesTheHeapAsCommitted) {
  AddFields();
  MakeTable();
  std::map<TzdRecordRef, std::vector<uint8_t>> model;
  TTransPtr t = Begin();
  for (uint32_t k = 1; k <= 6; ++k) model[Add(t.get(), Rec(k, 900))] = Rec(k, 900);
  t->Commit();
  t = Begin();
  for (uint32_t k = 7; k <= 12; ++k) Add(t.get(), Rec(k, 1500));
  engine->DeleteRecord(t.get(), model.begin()->first);
  t->Rollback();
  t = Begin();
  // Makes the heap allocate again right after the rollback. Anything it still remembered about the
  // undone blocks or their free space would lead this record astray, and the full comparison would
  // show it.
  model[Add(t.get(), Rec(13, 700))] = Rec(13, 700);
  CheckAll(t.get(), model);
  t->Commit();
}

TEST_F(VariableRecordTest, WalksInATransactionThatGrewTheFileAreNoLoop) {
  // Walks start from the file's committed length and look up their own
  // transaction's only when they pass it: the blocks appended in the
  // transaction must be walked, not taken for a loop.
  AddFields();
  MakeTable();
  std::map<TzdRecordRef, std::vector<uint8_t>> model;
  TTransPtr t = Begin();
  model[Add(t.get(), Rec(1, 100))] = Rec(1, 100);
  t->Commit();
  t = Begin();
  for (uint32_t k = 2; k <= 30; ++k) model[Add(t.get(), Rec(k, 1500))] = Rec(k, 1500);
  // The member holds the committed number of blocks, while the header read through the transaction
  // includes its own appended ones. The gap of more than 5 makes sure that the walks really pass
  // the committed end.
  const uint32_t committed = file->fiUsedBlocks.load();
  EXPECT_GT(TzdHeaderAccessPtr(data->HeaderAccess(t.get(), false))->GetUsedBlocks(), committed + 5);
  CheckAll(t.get(), model);
  t->Commit();
  CheckAll(nullptr, model);
}

TEST_F(VariableRecordTest, ACursorOverADamagedChainEnds) {
  AddFields();
  MakeTable(u"Null");
  TTransPtr t = Begin();
  for (uint32_t k = 1; k <= 8; ++k) Add(t.get(), Rec(k, 1500));
  t->Commit();
  const std::vector<TzdRecordRef> order = Step(nullptr, false);
  ASSERT_EQ(order.size(), 8u);
  // The damage needs a chain of several blocks. With raw storage each record takes its full length
  // of over 3000 bytes, so no two of them share a 4 KB block.
  ASSERT_NE(zdRecordRefBlock(order.front()), zdRecordRefBlock(order.back()));
  ExpectScansEndOnLoops(*engine, zdRecordRefBlock(order.front()), zdRecordRefBlock(order.back()), kzdVdbNextBlock,
                        kzdVdbPrevBlock, 8);
}

// A random walk of adds, updates (growing, shrinking, moving) and deletes
// against a reference map, with commits and rollbacks; everything is
// checked after every step.
struct TModelCase {
  TzdBlockSize Size;
  const char16_t* Compression;
};

class VariableRecordModel : public VariableRecordTest, public ::testing::WithParamInterface<TModelCase> {};

TEST_P(VariableRecordModel, AgainstAReferenceMap) {
  AddFields();
  MakeTable(GetParam().Compression, GetParam().Size);
  // The seed depends only on the parameters, so each case repeats the same steps on every run and
  // a failing step can be found again by its number. The first letter of the compression name is
  // read here, so a case cannot use a null name.
  std::mt19937 random(static_cast<uint32_t>(GetParam().Size) * 31u + (GetParam().Compression[0] == u'S' ? 1u : 2u));
  zdtest::TLevelledModel<std::map<TzdRecordRef, std::vector<uint8_t>>> levels;
  auto& model = levels.Current;
  TTransPtr t = Begin();
  levels.Started();
  uint32_t key = 0;
  // About one memo in four may have up to 2999 characters and the others stay below 300, so short
  // records often share a block with long ones and updates force moves.
  auto memo = [&] { return random() % 4 == 0 ? random() % 3000 : random() % 300; };
  for (int step = 0; step < 400; ++step) {
    SCOPED_TRACE(step);
    TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(step % 4 == 1);
    const uint32_t op = random() % 100;
    // Of 100 values, 40 add, 30 update, 22 delete and 8 change the transaction level. An empty
    // model leaves nothing to update or delete, so it always adds.
    if (op < 40 || model.empty()) {
      const std::vector<uint8_t> r = Rec(++key, memo());
      const TzdRecordRef ref = Add(t.get(), r);
      // A new reference must not be one that is still in use; taking the reference of a deleted
      // record again is allowed.
      ASSERT_EQ(model.count(ref), 0u);
      model[ref] = r;
    } else if (op < 92) {
      auto it = model.begin();
      std::advance(it, random() % model.size());
      if (op < 70) {
        // Adding 1000 changes the remainder by 3, so Wide can turn from null to set or back: key 3
        // has it, key 1003 does not. The update thus changes the bitmap as well as the length.
        const std::vector<uint8_t> r = Rec(zdLoadLE32(it->second.data()) + 1000, memo());
        std::vector<uint8_t> old(Length());
        engine->UpdateRecord(t.get(), it->first, r.data(), old.data());
        EXPECT_EQ(old, it->second);
        it->second = r;
      } else {
        engine->DeleteRecord(t.get(), it->first);
        model.erase(it);
      }
    } else {
      // Nested levels too; nothing is said to the engine.
      const zdtest::TLevelStep level = op < 95 && levels.Levels() < 4 ? zdtest::TLevelStep::Start
                                       : op < 97                      ? zdtest::TLevelStep::Commit
                                                                      : zdtest::TLevelStep::Rollback;
      zdtest::StepLevels(t, levels, level, [&] { return Begin(); });
    }
    TzdNonfragmentingBlockHeap::SetRelocateOnAllocate(false);
    CheckAll(t.get(), model);
    // Stops at the first step that fails, since later steps would build on a state that already
    // differs from the model.
    if (HasFailure()) return;
  }
  while (!t->Finished()) t->Commit();
  TTransPtr r = Begin();
  CheckAll(r.get(), model);
}

INSTANTIATE_TEST_SUITE_P(Cases, VariableRecordModel,
                         ::testing::Values(TModelCase{zdbs4k, u"Smart"}, TModelCase{zdbs4k, u"Null"},
                                           TModelCase{zdbs64k, u"Smart"}));

}  // namespace
