// The index rebuild, record count and checksum tasks over tables of one
// database, and the unique naming of recover targets.
#include "engine/server/tasks/zdsrServerTasks.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/server/tables/zdsrServerFolder.h"
#include "engine/storage/pager/zdsrBufferManager_Cache.h"
#include "engine/storage/pager/zdsrBufferManager_HeaderAccess.h"
#include "engine/storage/pager/zdsrEncryptionEngineBase.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"
#include "engine/storage/zdsrTypes.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;
using TCursorPtr = std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter>;

// ID (Int32) and Code (Int32), with a unique index on Code.
struct TLayout {
  TLayout() {
    Dict.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
    Dict.GetFieldsDescriptor()->AddField(u"Code", u"", zdtInt32, 0, 0, false);
    TzdIndexDescriptor* index = Dict.EnsureIndicesDescriptor()->AddIndex(u"ByCode", 0, idNone, u"");
    static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(std::u16string_view(u"Code"));
  }
  TzdDataDictionary Dict;
};

class ServerTasksTest : public EmbeddedFixture {
 protected:
  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    Database = OpenDatabase();
    ASSERT_NE(Database, nullptr);
    ASSERT_EQ(Database->TableBuild(false, u"T", u"", &Layout.Dict, tsPersistent, false), 0u);
  }
  void TearDown() override {
    zdFree(Database);
    EmbeddedFixture::TearDown();
    Scope.reset();
  }
  TzdServerDatabase* OpenDatabase() {
    TzdAbstractDatabase* database = nullptr;
    EXPECT_EQ(Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    return static_cast<TzdServerDatabase*>(database);
  }
  TzdServerTableCursor* Open(TzdServerDatabase* aDatabase, const char16_t* aName = u"T") {
    TzdServerBaseTable* table = nullptr;
    bool readOnly = false;
    EXPECT_EQ(aDatabase->sdGetTable(table, aName, false, readOnly, false, u""), 0u);
    return zdCreate<TzdServerTableCursor>(aDatabase, table, 0, omReadWrite, smShared, false);
  }
  void SetRecord(TzdServerTableCursor* aCursor, std::vector<uint8_t>& aRecord, int32_t aID, int32_t aCode) {
    TzdFieldsDescriptor* fields = aCursor->GetTableDescriptor()->GetFieldsDescriptor();
    aRecord.assign(fields->GetRecordLength(), 0);
    fields->InitRecord(aRecord.data());
    fields->fsdSetFieldByNameAsVariant(aRecord.data(), u"ID", TzdVariant::Integer(aID));
    fields->fsdSetFieldByNameAsVariant(aRecord.data(), u"Code", TzdVariant::Integer(aCode));
  }
  // Records through the cursor (keys kept).
  void Insert(const std::vector<int32_t>& aCodes) {
    TCursorPtr cursor(Open(Database));
    std::vector<uint8_t> record;
    int32_t id = 0;
    for (int32_t code : aCodes) {
      SetRecord(cursor.get(), record, ++id, code);
      ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
    }
  }
  // Records stored by the record engine alone, as a damaged table may hold
  // them: the index does not know them, and codes may repeat.
  void StoreWithoutKeys(const std::vector<int32_t>& aCodes) {
    TCursorPtr cursor(Open(Database));
    TzdServerTransContext* context = cursor->GetTransContext();
    ASSERT_EQ(context->stcTransactionStart(false, false, false, false, false), 0u);
    ASSERT_EQ(cursor->sbcBeginContentLock(true, false), 0u);
    std::vector<uint8_t> record;
    int32_t id = 100;
    for (int32_t code : aCodes) {
      SetRecord(cursor.get(), record, ++id, code);
      TzdRecordRef ref = 0;
      cursor->GetTable()->GetRecordEngine()->AddRecord(cursor->ActiveTrans(), ref, record.data());
    }
    ASSERT_EQ(context->stcTransactionCommit(), 0u);
  }
  // The codes read through the index, or the switch's refusal.
  uint32_t CodesByIndex(std::vector<int32_t>& aCodes) {
    TCursorPtr cursor(Open(Database));
    aCodes.clear();
    const uint32_t result = cursor->SwitchToIndex(u"ByCode", 0, false);
    if (result != 0) return result;
    EXPECT_EQ(cursor->SetToBegin(), 0u);
    std::vector<uint8_t> record(cursor->GetTableDescriptor()->GetFieldsDescriptor()->GetRecordLength());
    while (cursor->RecordGetNext(zdltNoLock, record.data()) == 0) {
      aCodes.push_back(int32_t(cursor->GetTableDescriptor()->GetFieldsDescriptor()
                                   ->fsdGetFieldByNameAsVariant(record.data(), u"Code")
                                   .AsInt64()));
    }
    return 0;
  }
  TzdTaskStatus Finished(TzdServerTaskInfo* aTask) {
    bool completed = false;
    TzdTaskStatus status;
    EXPECT_EQ(aTask->GetStatus(completed, status), 0u);
    EXPECT_TRUE(completed);
    return status;
  }
  // The number of "ByCode" among the table's indexes (the table keeps an
  // index of its own before it).
  static int32_t ByCode(TzdServerTableCursor* aCursor) {
    TzdBaseIndicesEngine* indices = aCursor->GetTable()->GetIndicesEngine();
    for (int32_t i = 0; i < indices->GetIndexCount(); ++i) {
      if (indices->biseGetIndex(i)->GetIndexName() == u"ByCode") return i;
    }
    ADD_FAILURE() << "no index ByCode";
    return -1;
  }
  uint32_t Rebuild() {
    TCursorPtr cursor(Open(Database));
    std::unique_ptr<TzdBaseServerRebuildIndexTaskInfo, TzdFreeDeleter> task(
        zdCreate<TzdBaseServerRebuildIndexTaskInfo>(cursor.get(), ByCode(cursor.get())));
    const uint32_t result = task->Execute();
    EXPECT_EQ(Finished(task.get()).tsErrorCode, result);
    return result;
  }

  // The cache's budget, which sets how large a rebuild's portions grow.
  void SetMaxRAM(int32_t aMB) {
    TCursorPtr cursor(Open(Database));
    cursor->GetRootTable()->GetFolder()->GetBufferManager()->SetMaxRAM(aMB);
  }

  TLayout Layout;
  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
};

// ---------------------------------------------------------------------------
// Index rebuild

TEST_F(ServerTasksTest, RebuildRestoresKeysTheIndexLost) {
  Insert({30, 10, 20});
  StoreWithoutKeys({5, 25});
  std::vector<int32_t> codes;
  ASSERT_EQ(CodesByIndex(codes), 0u);
  EXPECT_EQ(codes, (std::vector<int32_t>{10, 20, 30}));

  // Through the owning task on its thread: it frees its database and cursor.
  TzdServerDatabase* database = OpenDatabase();
  TzdServerTableCursor* cursor = Open(database);
  auto* task = zdCreate<TzdServerRebuildIndexTaskInfo>(database, cursor, ByCode(cursor));
  zdsrStartServerTask(task);
  while (task->GetExecuting()) std::this_thread::yield();
  const TzdTaskStatus status = Finished(task);
  zdFree(task);
  EXPECT_EQ(status.tsErrorCode, 0u);
  EXPECT_EQ(status.tsTotalRecs, 5u);
  EXPECT_EQ(status.tsRecsRead, 5u);
  EXPECT_EQ(status.tsRecsWritten, 5u);
  ASSERT_EQ(CodesByIndex(codes), 0u);
  EXPECT_EQ(codes, (std::vector<int32_t>{5, 10, 20, 25, 30}));
}

// Every key its own portion: the duplicate fails the rebuild after earlier
// portions were committed, so the index holds part of its keys and must not
// be used until a rebuild succeeds.
TEST_F(ServerTasksTest, ADuplicateAfterCommittedPortionsLeavesTheIndexUnusable) {
  Insert({10, 20});
  StoreWithoutKeys({30, 40, 20});
  SetMaxRAM(2);
  EXPECT_EQ(Rebuild(), 9729u);
  std::vector<int32_t> codes;
  EXPECT_EQ(CodesByIndex(codes), 8965u);
  // The mark is stored with the index: after a restart it still holds.
  zdFree(Database);
  Database = nullptr;
  Restart([] {});
  Database = OpenDatabase();
  ASSERT_NE(Database, nullptr);
  EXPECT_EQ(CodesByIndex(codes), 8965u);

  // The table stays writable and its writes leave the partial index alone:
  // a code the partial keys already hold goes in and out again.
  {
    TCursorPtr cursor(Open(Database));
    ASSERT_FALSE(cursor->GetIsReadOnly());
    std::vector<uint8_t> record;
    SetRecord(cursor.get(), record, 200, 10);
    ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
    ASSERT_EQ(cursor->RecordDelete(record.data()), 0u);
  }
  // Without the duplicate the next rebuild makes it usable again.
  {
    TCursorPtr cursor(Open(Database));
    TzdServerTransContext* context = cursor->GetTransContext();
    ASSERT_EQ(context->stcTransactionStart(false, false, false, false, false), 0u);
    ASSERT_EQ(cursor->sbcBeginContentLock(true, false), 0u);
    TzdBaseRecordEngine* records = cursor->GetTable()->GetRecordEngine();
    std::vector<uint8_t> record(records->GetRecordLength());
    TzdRecordRef ref = 0;
    TzdRecordRef from = 0;
    for (records->ReadNextRecord(cursor->ActiveTrans(), from, ref, record.data()); ref != 0;
         records->ReadNextRecord(cursor->ActiveTrans(), from, ref, record.data())) {
      from = ref;
      if (cursor->GetTableDescriptor()->GetFieldsDescriptor()->fsdGetFieldByNameAsVariant(record.data(), u"ID")
              .AsInt64() == 103) {
        records->DeleteRecord(cursor->ActiveTrans(), ref);
        break;
      }
    }
    ASSERT_EQ(context->stcTransactionCommit(), 0u);
  }
  SetMaxRAM(16);
  EXPECT_EQ(Rebuild(), 0u);
  ASSERT_EQ(CodesByIndex(codes), 0u);
  EXPECT_EQ(codes, (std::vector<int32_t>{10, 20, 30, 40}));
  // And so it stays after a restart.
  zdFree(Database);
  Database = nullptr;
  Restart([] {});
  Database = OpenDatabase();
  ASSERT_EQ(CodesByIndex(codes), 0u);
  EXPECT_EQ(codes.size(), 4u);
}

// Nothing committed: the rollback gives the index back as it was.
TEST_F(ServerTasksTest, ADuplicateInTheFirstPortionLeavesTheIndexAsItWas) {
  Insert({10, 20});
  StoreWithoutKeys({20});
  EXPECT_EQ(Rebuild(), 9729u);
  std::vector<int32_t> codes;
  ASSERT_EQ(CodesByIndex(codes), 0u);
  EXPECT_EQ(codes, (std::vector<int32_t>{10, 20}));
}

TEST_F(ServerTasksTest, RebuildOfAnIndexTheTableDoesNotHaveFails) {
  TCursorPtr cursor(Open(Database));
  std::unique_ptr<TzdBaseServerRebuildIndexTaskInfo, TzdFreeDeleter> task(
      zdCreate<TzdBaseServerRebuildIndexTaskInfo>(cursor.get(), 7));
  EXPECT_EQ(task->Execute(), 9997u);
  EXPECT_EQ(Finished(task.get()).tsErrorCode, 9997u);
}

TEST_F(ServerTasksTest, ACancelledRebuildEndsWithUpdateAborted) {
  Insert({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
  TCursorPtr cursor(Open(Database));
  std::unique_ptr<TzdBaseServerRebuildIndexTaskInfo, TzdFreeDeleter> task(
      zdCreate<TzdBaseServerRebuildIndexTaskInfo>(cursor.get(), ByCode(cursor.get())));
  ASSERT_EQ(task->Cancel(), 0u);
  EXPECT_EQ(task->Execute(), 13062u);
  cursor.reset();
  // Rolled back before any commit: the index is whole.
  std::vector<int32_t> codes;
  ASSERT_EQ(CodesByIndex(codes), 0u);
  EXPECT_EQ(codes.size(), 12u);
}

// ---------------------------------------------------------------------------
// Record count

bool CodeOver(void* aFields, const void* aRecord) {
  return static_cast<TzdFieldsDescriptor*>(aFields)->fsdGetFieldByNameAsVariant(aRecord, u"Code").AsInt64() > 150;
}

TEST_F(ServerTasksTest, CountsByOptionAndLeavesTheCursorAsItWas) {
  std::vector<int32_t> codes;
  for (int32_t i = 1; i <= 250; ++i) codes.push_back(i);
  Insert(codes);
  TCursorPtr cursor(Open(Database));
  TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
  TzdFilterID filter = 0;
  ASSERT_EQ(cursor->FilterAddCallback(fields, CodeOver, filter), 0u);
  ASSERT_EQ(cursor->FilterActivate(filter), 0u);
  // On the record with code 160 (the tenth the filter passes).
  ASSERT_EQ(cursor->SwitchToIndex(u"ByCode", 0, false), 0u);
  std::vector<uint8_t> record(fields->GetRecordLength());
  for (int i = 0; i < 10; ++i) ASSERT_EQ(cursor->RecordGetNext(zdltNoLock, record.data()), 0u);

  const struct {
    TzdRecordCountOption Option;
    uint32_t Expected;
  } cases[] = {{rcoTotalRecordCount, 250},
               {rcoTotalKeyCount, 250},
               {rcoServerFilteredKeyCount, 100},
               {rcoClientFilteredKeyCount, 100}};
  for (const auto& c : cases) {
    std::unique_ptr<TzdServerGetRecCountTaskInfo, TzdFreeDeleter> task(
        zdCreate<TzdServerGetRecCountTaskInfo>(c.Option, 250, cursor.get()));
    EXPECT_EQ(task->GetSnapshotInterval(), 2u);
    EXPECT_EQ(task->Execute(), 0u);
    const TzdTaskStatus status = Finished(task.get());
    EXPECT_EQ(status.tsErrorCode, 0u) << c.Option;
    EXPECT_EQ(status.tsRecsRead, c.Expected) << c.Option;
    EXPECT_EQ(status.tsRecsWritten, c.Expected) << c.Option;
    // Filter on again, and the position kept.
    EXPECT_TRUE(cursor->GetFilter()->GetActive()) << c.Option;
    ASSERT_EQ(cursor->RecordGet(zdltNoLock, record.data()), 0u);
    EXPECT_EQ(fields->fsdGetFieldByNameAsVariant(record.data(), u"Code").AsInt64(), 160) << c.Option;
  }
}

// Within a range every option counts the range; the filter counts only for
// the filtered ones.
TEST_F(ServerTasksTest, CountsStayInTheCursorsRange) {
  std::vector<int32_t> codes;
  for (int32_t i = 1; i <= 250; ++i) codes.push_back(i);
  Insert(codes);
  TCursorPtr cursor(Open(Database));
  TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
  TzdFilterID filter = 0;
  ASSERT_EQ(cursor->FilterAddCallback(fields, CodeOver, filter), 0u);
  ASSERT_EQ(cursor->FilterActivate(filter), 0u);
  ASSERT_EQ(cursor->SwitchToIndex(u"ByCode", 0, false), 0u);
  std::vector<uint8_t> low, high;
  SetRecord(cursor.get(), low, 0, 101);
  SetRecord(cursor.get(), high, 0, 200);
  ASSERT_EQ(cursor->RangeSet(1, 0, false, low.data(), true, 1, 0, false, high.data(), true), 0u);
  const struct {
    TzdRecordCountOption Option;
    uint32_t Expected;
  } cases[] = {{rcoTotalRecordCount, 100}, {rcoRangedKeyCount, 100}, {rcoServerFilteredKeyCount, 50}};
  for (const auto& c : cases) {
    std::unique_ptr<TzdServerGetRecCountTaskInfo, TzdFreeDeleter> task(
        zdCreate<TzdServerGetRecCountTaskInfo>(c.Option, 100, cursor.get()));
    EXPECT_EQ(task->Execute(), 0u);
    EXPECT_EQ(Finished(task.get()).tsRecsRead, c.Expected) << c.Option;
  }
}

// The session is busy on another thread: the count finishes with 8455
// instead of leaving its pollers waiting.
TEST_F(ServerTasksTest, ACountRefusedTheSessionLockFinishesWith8455) {
  Insert({1, 2, 3});
  TCursorPtr cursor(Open(Database));
  std::unique_ptr<TzdServerGetRecCountTaskInfo, TzdFreeDeleter> task(
      zdCreate<TzdServerGetRecCountTaskInfo>(rcoTotalRecordCount, 3, cursor.get()));
  cursor->GetLock()->Lock();
  {
    TzdTestThread other([&] { EXPECT_EQ(task->Execute(), 8455u); });
  }
  uint32_t unlock = 0;
  cursor->GetLock()->Unlock(unlock);
  const TzdTaskStatus status = Finished(task.get());
  EXPECT_EQ(status.tsErrorCode, 8455u);
  EXPECT_EQ(status.tsRecsRead, 0u);
}

// ---------------------------------------------------------------------------
// Checksum verification (files without a checksum; the verification of a
// file that keeps one is tested with the storage layer's files)

TEST_F(ServerTasksTest, VerifyingFilesWithoutChecksumCountsTheirUsedBlocks) {
  Insert({1, 2, 3});
  TCursorPtr cursor(Open(Database));
  uint32_t used = 0;
  for (TzdBaseFile* file : cursor->GetRootTable()->GetFiles()) used += file->fiUsedBlocks.load();
  ASSERT_GT(used, 0u);
  std::unique_ptr<TzdServerVerifyChecksumTaskInfo, TzdFreeDeleter> task(
      zdCreate<TzdServerVerifyChecksumTaskInfo>(cursor.get(), false, true));
  EXPECT_EQ(task->Execute(), 0u);
  const TzdTaskStatus status = Finished(task.get());
  EXPECT_EQ(status.tsErrorCode, 0u);
  EXPECT_EQ(status.tsTotalRecs, used);
  EXPECT_EQ(status.tsRecsRead, used);
}

// A file that keeps a checksum: a cipher that leaves the bytes as they are
// and sums them into a 4-byte checksum (the raw blocks, or the cookie it
// gives each block: the block's own sum), and a header that keeps the
// stored checksum at 2048.
class TSumCipher : public TzdBaseEncryptionEngine {
 public:
  ZD_DECLARE_CLASS(TSumCipher, TzdBaseEncryptionEngine)
  using TzdBaseEncryptionEngine::TzdBaseEncryptionEngine;
  static uint32_t Sum(const void* aBlock, uint32_t aLen) {
    uint32_t sum = 0;
    for (uint32_t i = 0; i < aLen; ++i) sum += static_cast<const uint8_t*>(aBlock)[i];
    return sum;
  }
  static void Add(std::vector<uint8_t>& aChecksum, uint32_t aValue) {
    aChecksum.resize(4, 0);
    zdStoreLE32(aChecksum.data(), zdLoadLE32(aChecksum.data()) + aValue);
  }
  void CodeBlock(const void* aIn, void* aOut, uint32_t aLen, uint32_t) override {
    std::copy_n(static_cast<const uint8_t*>(aIn), aLen, static_cast<uint8_t*>(aOut));
  }
  void DecodeBlock(void*, uint32_t, uint32_t) override {}
  void DecodeBlockEx(void* aBlock, uint32_t aLen, uint32_t, std::vector<uint8_t>& aCookie) override {
    aCookie.assign(4, 0);
    zdStoreLE32(aCookie.data(), Sum(aBlock, aLen));
  }
  void beeAddChecksumForBlock(const void* aBlock, uint32_t aLen, std::vector<uint8_t>& aChecksum) override {
    Add(aChecksum, Sum(aBlock, aLen));
  }
  void beeAddChecksumForCookie(const std::vector<uint8_t>& aCookie, uint32_t,
                               std::vector<uint8_t>& aChecksum) override {
    Add(aChecksum, zdLoadLE32(aCookie.data()));
  }
};

class TSumHeader : public TzdBaseFileHeaderAccessFactory {
 public:
  ZD_DECLARE_CLASS(TSumHeader, TzdBaseFileHeaderAccessFactory)
  using TzdBaseFileHeaderAccessFactory::TzdBaseFileHeaderAccessFactory;
  uint32_t GetUsedBlocks(const void*) override { return 0; }
  void* GetTableChecksum(void* aHeader) override { return static_cast<uint8_t*>(aHeader) + 2048; }
};

class ChecksumFileTest : public ServerTasksTest {
 protected:
  // Blocks 0 to 3 used, with the checksum of blocks 1 to 3 in block 0;
  // block 4 lies beyond the used blocks and is not part of it.
  void SetUp() override {
    ServerTasksTest::SetUp();
    File = TzdBaseFile::Alloc(false, u"/db/sum.dat", nullptr);
    File->OpenFile(omReadWrite, smExclusive, true, false);
    std::vector<std::vector<uint8_t>> blocks(5, std::vector<uint8_t>(4096, 0));
    uint32_t sum = 0;
    for (uint32_t n = 0; n < 5; ++n) {
      zdSetBlockThisBlock(blocks[n].data(), n);
      for (uint32_t i = 100; i < 200; ++i) blocks[n][i] = uint8_t(n * 7 + i);
      if (n >= 1 && n <= 3) sum += TSumCipher::Sum(blocks[n].data(), 4096);
    }
    zdStoreLE32(blocks[0].data() + 2048, sum);
    for (uint32_t n = 0; n < 5; ++n) File->WriteFileExactAt(4096, blocks[n].data(), int64_t(n) * 4096);
    File->fiUsedBlocks = 4;
    File->fiCheckSumSize = 4;
    File->fiEncryptionEngine = zdCreate<TSumCipher>(u"Sum", true, false, nullptr, TzdPasswords{});
    File->fiHeaderAccessFactory = zdCreate<TSumHeader>(0, File, blocks[0].data());
  }
  void TearDown() override {
    File->CloseFile();
    zdFree(File);
    ServerTasksTest::TearDown();
  }
  void Damage(uint32_t aBlock) {
    std::vector<uint8_t> block(4096);
    File->ReadFileExactAt(4096, block.data(), int64_t(aBlock) * 4096);
    block[150] ^= 0x01;
    File->WriteFileExactAt(4096, block.data(), int64_t(aBlock) * 4096);
  }
  TzdBaseFile* File = nullptr;
};

TEST_F(ChecksumFileTest, AnIntactFilePassesRawAndByCookie) {
  for (bool raw : {true, false}) {
    File->fiCheckSumVerified = false;
    const TzdChecksumVerifyResult outcome = zdsrVerifyFileChecksum(*File, raw, false);
    EXPECT_TRUE(outcome.Verified) << raw;
    EXPECT_EQ(outcome.Error, 0u) << raw;
    EXPECT_TRUE(File->fiCheckSumVerified) << raw;
  }
  // Verified before and no recheck forced: not read again.
  EXPECT_FALSE(zdsrVerifyFileChecksum(*File, true, false).Verified);
}

TEST_F(ChecksumFileTest, ADamagedBlockFailsTheCheckButOneBeyondTheUsedBlocksDoesNot) {
  Damage(4);
  EXPECT_EQ(zdsrVerifyFileChecksum(*File, true, true).Error, 0u);
  Damage(2);
  for (bool raw : {true, false}) {
    File->fiCheckSumVerified = true;
    const TzdChecksumVerifyResult outcome = zdsrVerifyFileChecksum(*File, raw, true);
    EXPECT_EQ(outcome.Error, 8961u) << raw;
    EXPECT_FALSE(File->fiCheckSumVerified) << raw;
  }
}

// ---------------------------------------------------------------------------
// Recover targets

// The codes of every record of a table, in storage order.
std::vector<int32_t> CodesOf(TzdServerTableCursor* aCursor) {
  std::vector<int32_t> codes;
  EXPECT_EQ(aCursor->SwitchToIndex(u"", -1, false), 0u);
  EXPECT_EQ(aCursor->SetToBegin(), 0u);
  TzdFieldsDescriptor* fields = aCursor->GetTableDescriptor()->GetFieldsDescriptor();
  std::vector<uint8_t> record(fields->GetRecordLength());
  while (aCursor->RecordGetNext(zdltNoLock, record.data()) == 0) {
    codes.push_back(int32_t(fields->fsdGetFieldByNameAsVariant(record.data(), u"Code").AsInt64()));
  }
  std::sort(codes.begin(), codes.end());
  return codes;
}

class RecoverTest : public ServerTasksTest {
 protected:
  // Recovers "T" into new tables named after it; answers the task's code.
  uint32_t Recover() {
    RecoveredName = zdsrUniqueTableName(Database, u"T_Recovered");
    FailedName = zdsrUniqueTableName(Database, u"T_Failed");
    EXPECT_EQ(Database->TableBuild(false, RecoveredName, u"", &Layout.Dict, tsPersistent, false), 0u);
    EXPECT_EQ(Database->TableBuild(false, FailedName, u"", &Layout.Dict, tsPersistent, false), 0u);
    auto* container = zdCreate<TzdServerRecoverContainer>(Open(Database), Open(Database, RecoveredName.c_str()),
                                                          Open(Database, FailedName.c_str()));
    auto* task = zdCreate<TzdServerRecoverTaskInfo>(container);
    zdsrStartServerTask(task);
    while (task->GetExecuting()) std::this_thread::yield();
    Status = Finished(task);
    zdFree(task);
    return Status.tsErrorCode;
  }
  std::vector<int32_t> Codes(const std::u16string& aTable) {
    TCursorPtr cursor(Open(Database, aTable.c_str()));
    return CodesOf(cursor.get());
  }
  std::u16string RecoveredName;
  std::u16string FailedName;
  TzdTaskStatus Status;
};

TEST_F(RecoverTest, AnIntactTableIsRecoveredWhole) {
  std::vector<int32_t> codes;
  for (int32_t i = 1; i <= 300; ++i) codes.push_back(i * 3);
  Insert(codes);
  ASSERT_EQ(Recover(), 0u);
  EXPECT_EQ(Codes(RecoveredName), codes);
  EXPECT_TRUE(Codes(FailedName).empty());
  EXPECT_GT(Status.tsTotalRecs, 0u);
  EXPECT_EQ(Status.tsRecsRead, Status.tsTotalRecs);
  EXPECT_EQ(Status.tsRecsWritten, Status.tsTotalRecs);
  // The source is left as it was.
  EXPECT_EQ(Codes(u"T"), codes);
}

// A record the recovered table refuses (its code taken by another one)
// goes to the failed table; an existing table of the target name is not
// touched.
TEST_F(RecoverTest, WhatTheRecoveredTableRefusesGoesToTheFailedOne) {
  ASSERT_EQ(Database->TableBuild(false, u"T_Recovered", u"", &Layout.Dict, tsPersistent, false), 0u);
  {
    TCursorPtr cursor(Open(Database, u"T_Recovered"));
    std::vector<uint8_t> record;
    SetRecord(cursor.get(), record, 1, 777);
    ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
  }
  Insert({10, 20, 30});
  StoreWithoutKeys({20});
  ASSERT_EQ(Recover(), 0u);
  EXPECT_EQ(RecoveredName, u"T_Recovered_2");
  EXPECT_EQ(Codes(RecoveredName), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(Codes(FailedName), (std::vector<int32_t>{20}));
  EXPECT_EQ(Codes(u"T_Recovered"), (std::vector<int32_t>{777}));
}

// A record neither table takes ends the recover with its error; what was
// written before stays.
TEST_F(RecoverTest, AnErrorKeepsWhatWasRecoveredBeforeIt) {
  Insert({10, 20, 30});
  StoreWithoutKeys({20, 20});
  EXPECT_EQ(Recover(), 9729u);
  EXPECT_EQ(Codes(RecoveredName), (std::vector<int32_t>{10, 20, 30}));
  EXPECT_EQ(Codes(FailedName), (std::vector<int32_t>{20}));
}

TEST_F(ServerTasksTest, RecoverTargetNamesNeverMeetAnExistingTable) {
  EXPECT_EQ(zdsrUniqueTableName(Database, u"T_Recovered"), u"T_Recovered");
  ASSERT_EQ(Database->TableBuild(false, u"T_Recovered", u"", &Layout.Dict, tsPersistent, false), 0u);
  EXPECT_EQ(zdsrUniqueTableName(Database, u"T_Recovered"), u"T_Recovered_2");
  ASSERT_EQ(Database->TableBuild(false, u"t_recovered_2", u"", &Layout.Dict, tsPersistent, false), 0u);
  EXPECT_EQ(zdsrUniqueTableName(Database, u"T_Recovered"), u"T_Recovered_3");
}

}  // namespace
