// The merge sort: the buffer sort, runs written to result-set tables,
// intermediate merges five at a time, iteration by key groups, and that no
// run table outlives the sort.
#include "engine/server/cursors/zdsrSortEngine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <map>
#include <memory>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

using TSortPtr = std::unique_ptr<TzdMergeSortEngine, TzdFreeDeleter>;

class SortEngineTest : public EmbeddedFixture {
 protected:
  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    TzdAbstractDatabase* database = nullptr;
    ASSERT_EQ(Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Database = static_cast<TzdServerDatabase*>(database);
  }
  void TearDown() override {
    Sort.reset();
    zdThreadCancelFlag()->store(false);
    if (InTransaction) Database->TransactionRollback();
    zdFree(Database);
    EmbeddedFixture::TearDown();
    Scope.reset();
  }

  // A sort by Key over records of Seq (which record this is), Key and
  // aPadBytes bytes that set the record length (and a field Extra of
  // aExtra when it is not zdtInterval), through the default class, inside
  // a transaction as the table cursor's sort runs.
  void MakeSort(int32_t aPadBytes = 0, TzdFieldType aExtra = zdtInterval) {
    TzdFieldsDescriptor& fields = *Dictionary.GetFieldsDescriptor();
    fields.AddField(u"Seq", u"", zdtInt32, 0, 0, false);
    fields.AddField(u"Key", u"", zdtInt32, 0, 0, false);
    if (aPadBytes > 0) fields.AddField(u"Pad", u"", zdtByteArray, aPadBytes, 0, false);
    if (aExtra != zdtInterval) fields.AddField(u"Extra", u"", aExtra, 0, 0, false);
    // An index of the caller's own, which the sort must not carry along.
    TzdIndexDescriptor* bySeq = Dictionary.EnsureIndicesDescriptor()->AddIndex(u"BySeq", 0, idNone, u"");
    dynamic_cast<TzdCompKeyDescriptor*>(bySeq->GetKeyDescriptor())->Add(0);
    std::unique_ptr<TzdIndexDescriptor, TzdFreeDeleter> byKey(
        TzdIndexDescriptor::CreateStandalone(0, u"ByKey", 0, nullptr));
    dynamic_cast<TzdCompKeyDescriptor*>(byKey->GetKeyDescriptor())->Add(1);
    if (UseTransaction) {
      ASSERT_EQ(Database->TransactionStart(false, false), 0u);
      InTransaction = true;
    }
    Sort.reset(static_cast<TzdMergeSortEngine*>(zdCreateDefaultSortEngine(Database, &Dictionary, byKey.get())));
    Record.assign(Sort->GetRecLen(), 0);
  }
  uint32_t Put(int32_t aSeq, int32_t aKey) {
    std::memcpy(Record.data(), &aSeq, 4);
    std::memcpy(Record.data() + 4, &aKey, 4);
    return Sort->Put(Record.data());
  }
  // Puts aCount records with keys aSeq * 7919 mod aKeys (every key aCount
  // / aKeys times, in scattered order); answers the expected key counts.
  std::map<int32_t, int32_t> PutMany(int32_t aCount, int32_t aKeys) {
    std::map<int32_t, int32_t> expected;
    for (int32_t seq = 0; seq < aCount; ++seq) {
      const int32_t key = int32_t((int64_t(seq) * 7919) % aKeys);
      EXPECT_EQ(Put(seq, key), 0u);
      ++expected[key];
    }
    return expected;
  }
  static int32_t KeyOf(const void* aRecord) {
    int32_t key = 0;
    std::memcpy(&key, static_cast<const uint8_t*>(aRecord) + 4, 4);
    return key;
  }
  static int32_t SeqOf(const void* aRecord) {
    int32_t seq = 0;
    std::memcpy(&seq, aRecord, 4);
    return seq;
  }
  // Gets every record: they must come in key order, each Seq once.
  std::map<int32_t, int32_t> GetAll() {
    std::map<int32_t, int32_t> counts;
    std::vector<bool> seen;
    int32_t last = INT32_MIN;
    while (Sort->Get(Record.data()) == 0) {
      EXPECT_LE(last, KeyOf(Record.data()));
      last = KeyOf(Record.data());
      ++counts[last];
      const size_t seq = size_t(SeqOf(Record.data()));
      if (seq >= seen.size()) seen.resize(seq + 1);
      EXPECT_FALSE(seen[seq]) << "record " << seq << " twice";
      seen[seq] = true;
    }
    return counts;
  }
  // The folder's open result-set tables: runs of the sort.
  int32_t RunTables() {
    TzdServerFolder* folder = Database->GetFolder();
    TzdPadlockGuard guard(folder->GetTablesPadlock());
    const std::vector<TzdServerRootTable*> tables = folder->sfGetTables();
    return int32_t(std::count_if(tables.begin(), tables.end(), [](TzdServerRootTable* aTable) {
      return aTable->GetTableScope() == tsTempUnnamed;
    }));
  }

  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
  bool UseTransaction = true;
  bool InTransaction = false;
  TzdDataDictionary Dictionary;
  TSortPtr Sort;
  std::vector<uint8_t> Record;
};

TEST_F(SortEngineTest, TheDefaultClassIsTheMergeSortWhileItsUnitRuns) {
  EXPECT_EQ(zdDefaultSortEngineClass(), &TzdMergeSortEngine::ClassInfo());
  zdShutdownUnit(zdsrSortEngineUnit);
  EXPECT_EQ(zdDefaultSortEngineClass(), nullptr);
  try {
    zdCreateDefaultSortEngine(Database, &Dictionary, nullptr);
    ADD_FAILURE() << "no exception";
  } catch (const EzdServerEngineException& e) {
    EXPECT_EQ(e.GetErrorCode(), 12289u);
  }
  // A class installed by someone else is neither replaced nor taken out.
  zdSetDefaultSortEngineClass(&TzdBaseSortEngine::ClassInfo());
  zdStartupUnit(zdsrSortEngineUnit);
  zdShutdownUnit(zdsrSortEngineUnit);
  EXPECT_EQ(zdDefaultSortEngineClass(), &TzdBaseSortEngine::ClassInfo());
  zdSetDefaultSortEngineClass(nullptr);
  zdStartupUnit(zdsrSortEngineUnit);
}

TEST_F(SortEngineTest, TheEngineSortsByItsOwnIndexOnly) {
  MakeSort();
  EXPECT_EQ(Sort->GetRecLen(), 12u);  // two fields and the NULL bitmap
  EXPECT_EQ(Sort->GetRecLenBuf(), 16u);
  TzdMainIndicesDescriptor* indices = Sort->GetDictionary()->GetIndicesDescriptor();
  ASSERT_EQ(indices->GetIndexCount(), 1);
  EXPECT_EQ(indices->GetIndexDescriptor(0)->GetName(), u"ByKey");
  EXPECT_EQ(Sort->GetDictionaryNoIndex()->GetIndicesDescriptor(), nullptr);
  // The caller's dictionary is left as it was.
  EXPECT_EQ(Dictionary.GetIndicesDescriptor()->GetIndexCount(), 2);
}

TEST_F(SortEngineTest, RecordsThatFitComeBackInKeyOrderWithoutARun) {
  MakeSort();
  // Enough to take the median-of-three path and many deadline checks.
  const std::map<int32_t, int32_t> expected = PutMany(5000, 37);
  EXPECT_EQ(Sort->GetState(), zdspPutting);
  EXPECT_EQ(GetAll(), expected);
  EXPECT_EQ(Sort->Get(Record.data()), 8706u);
  EXPECT_EQ(Sort->GetRunCount(), 0u);
  EXPECT_EQ(RunTables(), 0);
  // One set of records per engine.
  EXPECT_THROW(Put(0, 0), EzdAssertionFailed);
}

TEST_F(SortEngineTest, AnEmptySortIsAtItsEnd) {
  MakeSort();
  EXPECT_EQ(Sort->Get(Record.data()), 8706u);
  EXPECT_EQ(Sort->Get(nullptr), 8706u);
  EXPECT_FALSE(Sort->Iterate(nullptr, nullptr, [](void*, TzdRecordRef, const void*) { return rirContinue; }, nullptr));
}

TEST_F(SortEngineTest, ANilRecordSkipsOne) {
  MakeSort();
  for (int32_t key : {3, 1, 2}) ASSERT_EQ(Put(key, key), 0u);
  ASSERT_EQ(Sort->Get(nullptr), 0u);
  ASSERT_EQ(Sort->Get(Record.data()), 0u);
  EXPECT_EQ(KeyOf(Record.data()), 2);
}

TEST_F(SortEngineTest, HundredByteRecordsFillABufferAndTheNextPutMakesARun) {
  MakeSort(88);  // 4 + 4 + 88 bytes and the NULL bitmap
  ASSERT_EQ(Sort->GetRecLen(), 100u);
  EXPECT_EQ(Sort->GetRecLenBuf(), 112u);
  ASSERT_EQ(Sort->GetMaxRecCount(), 9362u);
  std::map<int32_t, int32_t> expected = PutMany(9362, 101);
  EXPECT_EQ(Sort->GetRunCount(), 0u);
  EXPECT_EQ(RunTables(), 0);
  ASSERT_EQ(Put(9362, -1), 0u);
  ++expected[-1];
  EXPECT_EQ(Sort->GetRunCount(), 1u);
  EXPECT_EQ(RunTables(), 1);
  EXPECT_EQ(Sort->GetTotalCount(), 9363u);
  // The last record waits in the buffer and comes first.
  EXPECT_EQ(GetAll(), expected);
  EXPECT_EQ(RunTables(), 0);
}

TEST_F(SortEngineTest, SixRunsMergeOnceThenTwice) {
  MakeSort(996);
  const int32_t perBuffer = int32_t(Sort->GetMaxRecCount());
  ASSERT_EQ(perBuffer, 1040);  // 1 MB / 1008-byte slots
  // Five full buffers go to runs as they fill; the sixth run is the rest,
  // written when getting starts.
  const std::map<int32_t, int32_t> expected = PutMany(5 * perBuffer + 10, 97);
  EXPECT_EQ(Sort->GetRunCount(), 5u);
  ASSERT_EQ(Sort->Get(Record.data()), 0u);
  const int32_t firstKey = KeyOf(Record.data());
  EXPECT_EQ(firstKey, expected.begin()->first);
  // Five runs merged into a sixth at the end, which is merged with the one
  // left: two runs from which the records are served.
  EXPECT_EQ(Sort->GetRunCount(), 2u);
  EXPECT_EQ(RunTables(), 2);
  std::map<int32_t, int32_t> got = GetAll();
  ++got[firstKey];
  EXPECT_EQ(got, expected);
  EXPECT_EQ(Sort->GetRunCount(), 0u);
  EXPECT_EQ(RunTables(), 0);
}

TEST_F(SortEngineTest, ACancelledLargeSortLeavesNoRunTables) {
  MakeSort(996);
  const int32_t perBuffer = int32_t(Sort->GetMaxRecCount());
  PutMany(6 * perBuffer, 50);
  ASSERT_EQ(Sort->GetRunCount(), 5u);
  // Cancelled while the buffer is sorted for the sixth run.
  zdThreadCancelFlag()->store(true);
  try {
    Put(0, 0);
    ADD_FAILURE() << "no exception";
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15461u);
  }
  zdThreadCancelFlag()->store(false);
  EXPECT_EQ(RunTables(), 5);
  // Cancelled again while getting starts (the last run, the merge of five
  // into one): the failure stays for every later Get.
  ASSERT_EQ(Put(0, 0), 0u);
  zdThreadCancelFlag()->store(true);
  EXPECT_THROW(Sort->Get(Record.data()), EzdBaseException);
  zdThreadCancelFlag()->store(false);
  EXPECT_EQ(Sort->Get(Record.data()), 15461u);
  Sort.reset();
  EXPECT_EQ(RunTables(), 0);
}

TEST_F(SortEngineTest, RunsWorkOutsideATransaction) {
  // Each record of a run then goes in with a transaction of its own.
  UseTransaction = false;
  MakeSort(20000);
  const int32_t count = int32_t(Sort->GetMaxRecCount()) * 6 + 1;
  const std::map<int32_t, int32_t> expected = PutMany(count, 9);
  EXPECT_EQ(Sort->GetRunCount(), 6u);
  EXPECT_EQ(GetAll(), expected);
  EXPECT_EQ(RunTables(), 0);
}

// Equal keys come out grouped, from memory and over runs alike.
class SortGroupTest : public SortEngineTest, public ::testing::WithParamInterface<bool> {};

TEST_P(SortGroupTest, EqualKeysComeOutGrouped) {
  const bool overRuns = GetParam();
  MakeSort(overRuns ? 996 : 0);
  const int32_t count = overRuns ? int32_t(Sort->GetMaxRecCount()) * 2 + 5 : 500;
  const std::map<int32_t, int32_t> expected = PutMany(count, 13);
  // Iterate over the first key group with aKeyChanged, handing out copies.
  struct TSeen {
    std::vector<int32_t> Keys;
    std::vector<bool> Changed;
    bool KeyChanged = false;
  } seen;
  std::vector<uint8_t> copy(Sort->GetRecLen());
  void* data = copy.data();
  int32_t stopAfter = expected.begin()->second + 1;
  auto collect = [&](void* aCookie, TzdRecordRef aRefNr, const void* aRecord) {
    auto& s = *static_cast<TSeen*>(aCookie);
    EXPECT_EQ(aRefNr, 0);
    EXPECT_EQ(aRecord, copy.data());
    s.Keys.push_back(KeyOf(aRecord));
    s.Changed.push_back(s.KeyChanged);
    return --stopAfter == 0 ? rirStop : rirContinue;
  };
  // Stops on the first record of the second group, which is consumed.
  EXPECT_FALSE(Sort->Iterate(&data, &seen.KeyChanged, collect, &seen));
  ASSERT_EQ(seen.Keys.size(), size_t(expected.begin()->second + 1));
  EXPECT_TRUE(seen.Changed.front());
  EXPECT_TRUE(seen.Changed.back());
  EXPECT_EQ(std::count(seen.Changed.begin(), seen.Changed.end(), true), 2);
  // The rest of the second group, then one group per call; the engine's
  // own record is handed over when no buffer is given.
  std::map<int32_t, int32_t> groups;
  groups[seen.Keys.front()] = expected.begin()->second;
  groups[seen.Keys.back()] = 1;
  for (;;) {
    std::vector<int32_t> keys;
    void* inside = nullptr;
    const bool any = Sort->IterateSameKey(
        &inside,
        [&](void*, TzdRecordRef, const void* aRecord) {
          EXPECT_EQ(aRecord, inside);
          keys.push_back(KeyOf(aRecord));
          return rirContinue;
        },
        nullptr);
    if (!any) break;
    ASSERT_FALSE(keys.empty());
    EXPECT_TRUE(std::all_of(keys.begin(), keys.end(), [&](int32_t k) { return k == keys.front(); }));
    groups[keys.front()] += int32_t(keys.size());
  }
  EXPECT_EQ(groups, expected);
  EXPECT_EQ(Sort->Get(Record.data()), 8706u);
}

INSTANTIATE_TEST_SUITE_P(FromMemoryAndRuns, SortGroupTest, ::testing::Bool());

TEST_F(SortEngineTest, ARecordLongerThanTheBufferStillSorts) {
  MakeSort(int32_t(kzdMergeSortBufferSize) + 100);
  EXPECT_EQ(Sort->GetMaxRecCount(), 1u);
  std::memset(Record.data() + 8, 0x5A, Record.size() - 8);
  ASSERT_EQ(Put(1, 5), 0u);
  std::fill(Record.begin(), Record.end(), 0);
  ASSERT_EQ(Sort->Get(Record.data()), 0u);
  EXPECT_EQ(KeyOf(Record.data()), 5);
  EXPECT_EQ(Record[8], 0x5A);
  EXPECT_EQ(Record[Sort->GetRecLen() - 5], 0x5A);  // the last byte before the NULL bitmap
  EXPECT_EQ(Sort->Get(Record.data()), 8706u);
}

TEST_F(SortEngineTest, ARecordNoTableCanHoldFailsItsRunCleanly) {
  // Tables keep records of at most 64 KB: the second record cannot go to
  // a run, and the failed run leaves no table.
  MakeSort(int32_t(kzdMergeSortBufferSize) + 100);
  ASSERT_EQ(Put(1, 5), 0u);
  try {
    Put(2, 3);
    ADD_FAILURE() << "no exception";
  } catch (const EzdBaseException& e) {
    EXPECT_EQ(e.GetErrorCode(), 15495u);
  }
  EXPECT_EQ(Sort->GetRunCount(), 0u);
  EXPECT_EQ(RunTables(), 0);
}

// A table's physical sort writes the sorted records back over its own:
// values the engine would set on an insert (auto-increment numbers, BLOB
// numbers), and their absence (0), must come out of the runs as they went
// in.
class SortValueTest : public SortEngineTest, public ::testing::WithParamInterface<TzdFieldType> {};

TEST_P(SortValueTest, EngineSetValuesGoThroughRunsUnchanged) {
  MakeSort(996, GetParam());
  const int32_t count = int32_t(Sort->GetMaxRecCount()) + 3;
  TzdFieldsDescriptor& fields = *Dictionary.GetFieldsDescriptor();
  TzdFieldDescriptor* extra = fields.GetFieldDescriptor(fields.GetFieldFromName(u"Extra"));
  const int32_t offset = extra->GetOffset();
  const size_t size = size_t(extra->GetLength());
  ASSERT_LE(size, sizeof(int64_t));
  auto valueOf = [](int32_t aSeq) -> int64_t { return aSeq % 3 == 0 ? 0 : 1000 + aSeq; };
  for (int32_t seq = 0; seq < count; ++seq) {
    const int64_t value = valueOf(seq);
    std::memcpy(Record.data() + offset, &value, size);
    ASSERT_EQ(Put(seq, count - seq), 0u);
  }
  ASSERT_EQ(Sort->GetRunCount(), 1u);
  int32_t got = 0;
  while (Sort->Get(Record.data()) == 0) {
    int64_t value = 0;
    std::memcpy(&value, Record.data() + offset, size);
    EXPECT_EQ(value, valueOf(SeqOf(Record.data())));
    ++got;
  }
  EXPECT_EQ(got, count);
}

INSTANTIATE_TEST_SUITE_P(AutoIncAndBlob, SortValueTest, ::testing::Values(zdtAutoInc, zdtBlob));

}  // namespace
