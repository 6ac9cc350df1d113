// A restructure whose converters meet values that do not fit the new field:
// a Double column holding NaN, 1E300 and -1E6 turned into a DateTime. Under
// dlaNull those records get NULL and the copy completes; under best fit
// they get the nearest date of the years 1 to 9999; under dlaFail the
// copy is undone with "Invalid field transformation.".
#include <gtest/gtest.h>

#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/sessions/zdsrServerEngine_Database.h"
#include "engine/server/tasks/zdsrServerRestructureTask.h"
#include "platform/os/zdosFileTesting.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"

namespace {

using namespace zdtest;

// Days since 1899-12-30 in the old column; the values of the new one.
const double kValues[] = {std::numeric_limits<double>::quiet_NaN(), 1E300, 0.0, -1E6, 43832.5};

class RestructureConversionTest : public EmbeddedFixture {
 protected:
  void SetUp() override {
    Disk.AddDirectory("/db");
    Scope = std::make_unique<TzdosFileSystemScope>(Disk);
    EmbeddedFixture::SetUp();
    zdStartupUnits(zdsdMappingUnits());
    zdStartupUnit(zdsrTableCursorUnit);
    Old.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
    Old.GetFieldsDescriptor()->AddField(u"At", u"", zdtDouble, 0, 0, false);
    New.GetFieldsDescriptor()->AddField(u"ID", u"", zdtInt32, 0, 0, true);
    New.GetFieldsDescriptor()->AddField(u"At", u"", zdtDateTime, 0, 0, false);
    TzdAbstractDatabase* database = nullptr;
    ASSERT_EQ(Session->DatabaseOpen(database, u"Path", u"/db", nullptr, omReadWrite, smShared, 0), 0u);
    Database = static_cast<TzdServerDatabase*>(database);
    ASSERT_EQ(Database->TableBuild(false, u"Old", u"", &Old, tsPersistent, false), 0u);
    ASSERT_EQ(Database->TableBuild(false, u"New", u"", &New, tsPersistent, false), 0u);
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(Open(u"Old"));
    TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
    std::vector<uint8_t> record(fields->GetRecordLength());
    int32_t id = 0;
    for (double value : kValues) {
      fields->InitRecord(record.data());
      fields->fsdSetFieldByNameAsVariant(record.data(), u"ID", TzdVariant::Integer(++id));
      fields->fsdSetFieldByNameAsVariant(record.data(), u"At", TzdVariant::Double(value));
      ASSERT_EQ(cursor->RecordInsert(zdltNoLock, record.data()), 0u);
    }
  }
  void TearDown() override {
    zdFree(Database);
    zdShutdownUnit(zdsrTableCursorUnit);
    zdShutdownUnits(zdsdMappingUnits());
    EmbeddedFixture::TearDown();
    Scope.reset();
  }
  TzdServerTableCursor* Open(const char16_t* aName) {
    TzdServerBaseTable* table = nullptr;
    bool readOnly = false;
    EXPECT_EQ(Database->sdGetTable(table, aName, false, readOnly, false, u""), 0u);
    return zdCreate<TzdServerTableCursor>(Database, table, 0, omReadWrite, smExclusive, false);
  }
  // Runs the restructure with the action; its result code.
  uint32_t Restructure(TzdDataLossAction aAction) {
    TzdTableMapperDescriptor mapper;
    mapper.MapAllTablesAndFieldsByName(Old, New, aAction);
    auto* container = zdCreate<TzdServerRestructureContainer>(Open(u"Old"), Open(u"New"), mapper);
    auto* task = zdCreate<TzdServerRestructureTaskInfo>(container);
    const uint32_t result = task->Execute();
    zdFree(task);
    return result;
  }
  // The new records' At values in record order (a date-time as days since
  // 1899-12-30).
  std::vector<TzdVariant> Values() {
    std::unique_ptr<TzdServerTableCursor, TzdFreeDeleter> cursor(Open(u"New"));
    EXPECT_EQ(cursor->SetToBegin(), 0u);
    TzdFieldsDescriptor* fields = cursor->GetTableDescriptor()->GetFieldsDescriptor();
    std::vector<uint8_t> record(fields->GetRecordLength());
    std::vector<TzdVariant> values;
    while (cursor->RecordGetNext(zdltNoLock, record.data()) == 0) {
      values.push_back(fields->fsdGetFieldByNameAsVariant(record.data(), u"At"));
    }
    return values;
  }

  TzdDataDictionary Old, New;
  TzdosPowerCutFileSystem Disk;
  std::unique_ptr<TzdosFileSystemScope> Scope;
  TzdServerDatabase* Database = nullptr;
};

// The first and the last millisecond of the years 1 to 9999.
constexpr double kFirst = -693593.0;
constexpr double kLast = 2958465.0 + 86399999.0 / 86400000.0;

TEST_F(RestructureConversionTest, UnderDlaNullValuesThatAreNoDateBecomeNull) {
  EXPECT_EQ(Restructure(dlaNull), 0u);
  const std::vector<TzdVariant> values = Values();
  ASSERT_EQ(values.size(), 5u);
  EXPECT_TRUE(values[0].IsNull());
  EXPECT_TRUE(values[1].IsNull());
  ASSERT_FALSE(values[2].IsNull());
  EXPECT_EQ(values[2].AsDouble(), 0.0);
  EXPECT_TRUE(values[3].IsNull());
  ASSERT_FALSE(values[4].IsNull());
  EXPECT_EQ(values[4].AsDouble(), 43832.5);
}

TEST_F(RestructureConversionTest, UnderBestFitTheyBecomeTheNearestDate) {
  EXPECT_EQ(Restructure(dlaBestFit), 0u);
  const std::vector<TzdVariant> values = Values();
  ASSERT_EQ(values.size(), 5u);
  for (const TzdVariant& value : values) ASSERT_FALSE(value.IsNull());
  EXPECT_EQ(values[0].AsDouble(), kFirst);  // NaN: the least
  EXPECT_NEAR(values[1].AsDouble(), kLast, 1E-9);
  EXPECT_EQ(values[3].AsDouble(), kFirst);
  EXPECT_EQ(values[4].AsDouble(), 43832.5);
}

TEST_F(RestructureConversionTest, UnderDlaFailTheCopyIsUndone) {
  EXPECT_EQ(Restructure(dlaFail), 10002u);
  EXPECT_TRUE(Values().empty());
}

}  // namespace
