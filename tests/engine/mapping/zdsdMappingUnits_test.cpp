// Starts the units of the foundation, the dictionary, the storage engine and
// the mapping layer for every test of this program, and checks what the
// mapping layer's start-up registers.
#include "engine/mapping/zdsdMappingUnits.h"

#include <gtest/gtest.h>

#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "engine/storage/zdsrUnits.h"

namespace {

class TzdMappingUnitsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    zdStartupUnits(zdllBaseUnits());
    zdStartupUnits(zdsdDictionaryUnits());
    zdStartupUnits(zdsrStorageUnits());
    zdStartupUnits(zdsdMappingUnits());
  }
  void TearDown() override {
    zdShutdownUnits(zdsdMappingUnits());
    zdShutdownUnits(zdsrStorageUnits());
    zdShutdownUnits(zdsdDictionaryUnits());
    zdShutdownUnits(zdllBaseUnits());
  }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TzdMappingUnitsEnvironment);

TEST(MappingUnitTest, EachLevelFindsOnlyItsOwnRegisteredClasses) {
  EXPECT_EQ(TzdFieldMapperDescriptor::ClassInfo().FindDescriptorClass(u"tzdfieldmapperdescriptor"),
            &TzdFieldMapperDescriptor::ClassInfo());
  EXPECT_EQ(TzdBaseRecordMapperDescriptor::ClassInfo().FindDescriptorClass(u"TzdRecordMapperDescriptor"),
            &TzdRecordMapperDescriptor::ClassInfo());
  // The record base is not registered: a stream naming it cannot be read.
  EXPECT_EQ(TzdBaseRecordMapperDescriptor::ClassInfo().FindDescriptorClass(u"TzdBaseRecordMapperDescriptor"), nullptr);
  EXPECT_NE(TzdBaseTableMapperDescriptor::ClassInfo().FindDescriptorClass(u"TzdBaseTableMapperDescriptor"), nullptr);
  EXPECT_NE(TzdBaseTableMapperDescriptor::ClassInfo().FindDescriptorClass(u"TzdTableMapperDescriptor"), nullptr);
  EXPECT_EQ(TzdBaseTableMapperDescriptor::ClassInfo().FindDescriptorClass(u"TzdRecordMapperDescriptor"), nullptr);

  zdShutdownUnits(zdsdMappingUnits());
  EXPECT_EQ(*TzdFieldMapperDescriptor::GetList(), nullptr);
  EXPECT_EQ(*TzdBaseRecordMapperDescriptor::GetList(), nullptr);
  EXPECT_EQ(*TzdBaseTableMapperDescriptor::GetList(), nullptr);
  zdStartupUnits(zdsdMappingUnits());
  EXPECT_NE(TzdFieldMapperDescriptor::ClassInfo().FindDescriptorClass(u"TzdFieldMapperDescriptor"), nullptr);
}

}  // namespace
