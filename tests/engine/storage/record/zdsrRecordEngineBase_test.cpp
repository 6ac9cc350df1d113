/*
 * Exercises the common part of record engines through a probe class whose storage operations
 * throw, so that name lookup, table checks and construction can be tested alone. The fixture
 * registers the probe under three names and builds two files with their block accesses. The tests
 * put an engine name into a table's record descriptor, then call CheckValidAll or CreateEngine and
 * look at the outcome. The probe's static list shows which tables the class check reached, and it
 * must be emptied before a test counts its entries. The last test covers the packing of record
 * references and needs no fixture.
 */
#include "engine/storage/record/zdsrRecordEngineBase.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "engine/storage/pager/zdsrFileImplPosix.h"
#include "tests/engine/dictionary/zdsdTableTestSupport.h"
#include "tests/engine/storage/zdsrStorageTestSupport.h"

namespace {

using zdtest::Raised;
using zdtest::TRaised;

// A record engine that stores nothing; it remembers the tables its class
// check saw and refuses those whose record engine is named "Refuse".
class TProbeRecordEngine : public TzdBaseRecordEngine {
 public:
  ZD_DECLARE_CLASS(TProbeRecordEngine, TzdBaseRecordEngine)
  using TzdBaseRecordEngine::TzdBaseRecordEngine;

  // The table is noted before it is judged, so a refused table stands in the list as well. The
  // record descriptor is used without a null check: a table that has none must not get this far,
  // which the first test proves by finding the list empty.
  static void CheckValidDescriptor(TzdBaseTableDescriptor* aTable) {
    Checked.push_back(aTable);
    if (aTable->GetRecordDescriptor()->GetRecordEngine() == u"Refuse") {
      throw EzdBaseRecordEngineException(10003, u"Refused by the engine");
    }
  }
  // Shared by all tests of the process and holding plain pointers to tables that die with their
  // test, so SetUp clears it before the next one looks.
  static inline std::vector<TzdBaseTableDescriptor*> Checked;

  void AddRecord(TzdBaseTransaction*, TzdRecordRef&, const void*) override { Unused(); }
  void DeleteRecord(TzdBaseTransaction*, TzdRecordRef) override { Unused(); }
  void ReadNextRecord(TzdBaseTransaction*, TzdRecordRef, TzdRecordRef&, void*) override { Unused(); }
  void ReadPrevRecord(TzdBaseTransaction*, TzdRecordRef, TzdRecordRef&, void*) override { Unused(); }
  void ReadRecord(TzdBaseTransaction*, TzdRecordRef, void*) override { Unused(); }
  void UpdateRecord(TzdBaseTransaction*, TzdRecordRef, const void*, void*) override { Unused(); }
  void GetRecordCount(TzdBaseTransaction*, uint32_t&) override { Unused(); }
  void Iterate(TzdBaseTransaction*, TzdRecordRef&, void**, const TzdRecordIterator&, void*,
               IzdFilterEngine*) override {
    Unused();
  }
  void IterateBackward(TzdBaseTransaction*, TzdRecordRef&, void**, const TzdRecordIterator&, void*,
                       IzdFilterEngine*) override {
    Unused();
  }
  int32_t RecNoGet(TzdBaseTransaction*, TzdRecordRef, IzdFilterEngine*, uint32_t&, bool) override { Unused(); }
  int32_t RecNoSet(TzdBaseTransaction*, uint32_t, TzdRecordRef&, IzdFilterEngine*, bool) override { Unused(); }
  int32_t GetRecoverID() override { return GetID(); }
  TzdRecordIteratorResult RecoverIterate(const void*, TzdBlockNumber, void**, const TzdRecordIterator&,
                                         void*) override {
    Unused();
  }
  TzdRecordIteratorResult ReadRecordForIterate(TzdBaseTransaction*, TzdRecordRef, void**, const TzdRecordIterator&,
                                               void*, IzdFilterEngine*) override {
    Unused();
  }
  void ReplaceAllRecords(TzdBaseTransaction*, const TzdGetRecordCallback&) override { Unused(); }

 private:
  // Being noreturn, it lets the overrides with a result type end in this call without a return
  // statement.
  [[noreturn]] static void Unused() { throw EzdBaseRecordEngineException(12289, u"not used by these tests"); }
};

class RecordEngineBaseTest : public ::testing::Test {
 protected:
  using TFilePtr = std::unique_ptr<TzdBaseFile, TzdFreeDeleter>;
  using TAccessPtr = std::unique_ptr<TzdBlockAccess, TzdFreeDeleter>;

  void SetUp() override {
    zdStartupUnit(zdsrRecordEngineBaseUnit);
    TProbeRecordEngine::ClassInfo().RegisterEngineClass(kzdDefaultEngineName);
    TProbeRecordEngine::ClassInfo().RegisterEngineClass(u"Probe");
    // Three names lead to the same class. The default one is what the upper-case name in the
    // second test finds, and "Refuse" makes the class check throw.
    TProbeRecordEngine::ClassInfo().RegisterEngineClass(u"Refuse");
    // The files are t.zd1 with version 30000 and t.zd2 with version 30001. The versions differ so
    // that a test can tell which of the two an engine read.
    for (int i = 0; i < 2; ++i) {
      files.emplace_back(zdCreate<TzdPosixFile>());
      files.back()->fiName = u"/data/t.zd" + std::u16string(1, char16_t(u'1' + i));
      files.back()->fiKavroVersion = 30000 + i;
      accesses.emplace_back(zdCreate<TzdBlockAccess>(files.back().get(), 0, u"t", nullptr));
      list.push_back(accesses.back().get());
    }
    TProbeRecordEngine::Checked.clear();
  }
  void TearDown() override {
    // The names are taken back while the unit that was started first in SetUp is still running.
    TProbeRecordEngine::ClassInfo().UnregisterEngineClass();
    zdShutdownUnit(zdsrRecordEngineBaseUnit);
  }

  // Declared before the accesses, which were made from plain pointers to these files. Members are
  // destroyed in reverse order, so the accesses go first.
  std::vector<TFilePtr> files;
  std::vector<TAccessPtr> accesses;
  TzdBlockAccessList list;
};

TEST_F(RecordEngineBaseTest, ATableWithoutRecordDescriptorHasNoRecordEngine) {
  zd_test::TTable table;
  table.AddField(u"A", zdtInt32);
  EXPECT_EQ(table.Table->GetRecordDescriptor(), nullptr);
  EXPECT_NO_THROW(TzdBaseRecordEngine::CheckValidTable(table.Table));
  EXPECT_TRUE(TProbeRecordEngine::Checked.empty());
  // No descriptor and no table both give a null engine and no exception, so callers have to test
  // the result.
  EXPECT_EQ(TzdBaseRecordEngine::CreateEngine(table.Table, list, nullptr), nullptr);
  EXPECT_EQ(TzdBaseRecordEngine::CreateEngine(static_cast<TzdBaseTableDescriptor*>(nullptr), list, nullptr), nullptr);
}

TEST_F(RecordEngineBaseTest, TheNamedClassChecksTheWholeTable) {
  zd_test::TTable table;
  TzdBaseRecordDescriptor* record = table.Table->AddRecordDescriptor();
  record->SetRecordEngine(u"Refuse");
  // The engine's own refusal passes on, from a nested table too.
  EXPECT_EQ(Raised([&] { TzdBaseSubEngine::CheckValidAll(&table.Dictionary); }).Code, 10003u);
  record->SetRecordEngine(u"GG8GNHMGVOF");
  // The refused run above left its tables in the list. Without this the count of two below would
  // be wrong.
  TProbeRecordEngine::Checked.clear();
  EXPECT_NO_THROW(TzdBaseSubEngine::CheckValidAll(&table.Dictionary)) << "names ignore letter case";
  // The class check sees the tables, not their record descriptors.
  ASSERT_EQ(TProbeRecordEngine::Checked.size(), 2u);
  EXPECT_EQ(TProbeRecordEngine::Checked[0], &table.Dictionary);
  EXPECT_EQ(TProbeRecordEngine::Checked[1], table.Table);

  // Nothing is registered under this name. The check and the creation both fail with 15503, so an
  // unchecked table still cannot get an engine.
  record->SetRecordEngine(u"Static");
  TRaised unknown = Raised([&] { TzdBaseSubEngine::CheckValidAll(&table.Dictionary); });
  EXPECT_EQ(unknown.Code, 15503u);
  EXPECT_EQ(unknown.Class, u"EzdBaseRecordEngineException");
  EXPECT_EQ(unknown.Text, u"Unknown Record engine: \"Static\"");
  EXPECT_EQ(Raised([&] { TzdBaseRecordEngine::CreateEngine(table.Table, list, nullptr); }).Code, 15503u);
}

TEST_F(RecordEngineBaseTest, AnEngineTakesItsFileRecordLengthAndScratchBuffer) {
  zd_test::TTable table;
  table.AddField(u"A", zdtInt32);
  table.AddField(u"B", zdtNullString, 21);
  table.Files().AddFile(u"zd2", zdbs8k, u"");
  TzdBaseRecordDescriptor* record = table.Table->AddRecordDescriptor();
  record->SetRecordEngine(u"Probe");
  // File numbers count from 0, so 1 is the file added above, and it selects list[1] as the data
  // file.
  record->SetFileNumber(1);

  std::unique_ptr<TzdBaseRecordEngine, TzdFreeDeleter> engine(
      TzdBaseRecordEngine::CreateEngine(table.Table, list, nullptr));
  ASSERT_NE(engine, nullptr);
  EXPECT_EQ(std::u16string(engine->ClassName()), u"TProbeRecordEngine");
  EXPECT_EQ(engine->GetID(), record->GetID());
  // Version and data file come from different places: 30000 belongs to list[0], although the
  // records go to list[1], whose version is 30001.
  EXPECT_EQ(engine->GetTableVersion(), 30000) << "the version of the table's first file";
  EXPECT_EQ(engine->GetDataFile(), list[1]) << "the file at the descriptor's number";
  const int32_t length = table.Fields().GetRecordLength();
  EXPECT_EQ(engine->GetRecordLength(), length);
  ASSERT_NE(engine->GetTempRecBuf(), nullptr);
  std::memset(engine->GetTempRecBuf(), 0xAB, engine->GetRecordLength());  // the sanitizer checks the size
  engine->Rollback(nullptr);

  // A descriptor whose file the table was not opened with.
  list.pop_back();
  TRaised noFile = Raised([&] { TzdBaseRecordEngine::CreateEngine(table.Table, list, nullptr); });
  EXPECT_EQ(noFile.Code, 9999u);
  EXPECT_EQ(noFile.Text, u"Invalid file number: 1");
}

TEST_F(RecordEngineBaseTest, ARecordLongerThanSixteenBitsIsRefused) {
  zd_test::TTable table;
  table.AddField(u"A", zdtByteArray, 40000);
  table.AddField(u"B", zdtByteArray, 40000);
  // Either field alone would fit in 16 bits, but together they need at least 80000 bytes. The
  // assertion makes sure that the refusal below is about the sum.
  ASSERT_GT(table.Fields().GetRecordLength(), 65535);
  table.Table->AddRecordDescriptor();
  TRaised tooLong = Raised([&] { TzdBaseRecordEngine::CreateEngine(table.Table, list, nullptr); });
  EXPECT_EQ(tooLong.Code, 15495u);
  EXPECT_EQ(tooLong.Class, u"EzdBaseRecordEngineException");
}

TEST(zdsrRecordEngineBase, ReferencesPackTheBlockAboveTheSlot) {
  const TzdRecordRef ref = zdMakeRecordRef(0xFFFFFFFEu, 7);
  // The block is shifted up by 32 bits and the slot fills the low half. The comparison is made
  // unsigned because this block number sets the top bit.
  EXPECT_EQ(static_cast<uint64_t>(ref), 0xFFFFFFFE00000007ull);
  EXPECT_EQ(zdRecordRefBlock(ref), 0xFFFFFFFEu);
  EXPECT_EQ(zdRecordRefSlot(ref), 7u);
  // The largest slot must stay in its half: block 1 remains 1 and is not disturbed by a slot of
  // all ones.
  EXPECT_EQ(zdMakeRecordRef(1, 0xFFFFFFFFu), 0x1FFFFFFFFll);
}

}  // namespace
