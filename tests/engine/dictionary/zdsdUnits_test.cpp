// Starts the foundation's and the dictionary's units for every test of this
// program, and checks what the dictionary's start-up registers.
#include "engine/dictionary/zdsdUnits.h"

#include <gtest/gtest.h>

#include "engine/dictionary/zdsdDataDictionary.h"

namespace {

class TzdDictionaryUnitsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override {
    zdStartupUnits(zdllBaseUnits());
    zdStartupUnits(zdsdDictionaryUnits());
  }
  void TearDown() override {
    zdShutdownUnits(zdsdDictionaryUnits());
    zdShutdownUnits(zdllBaseUnits());
  }
};

const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TzdDictionaryUnitsEnvironment);

TEST(DictionaryUnitTest, DescriptorClassesAreFoundByNameInTheirOwnFamily) {
  EXPECT_EQ(TzdFieldDescriptor::ClassInfo().FindDescriptorClass(u"tzdfielddescriptor"),
            &TzdFieldDescriptor::ClassInfo());
  EXPECT_EQ(TzdFileDescriptor::ClassInfo().FindDescriptorClass(u"TzdFileDescriptor"), &TzdFileDescriptor::ClassInfo());
  EXPECT_EQ(TzdLocaleDescriptor::ClassInfo().FindDescriptorClass(u"TzdLocaleDescriptor"),
            &TzdLocaleDescriptor::ClassInfo());
  // Families are separate registries.
  EXPECT_EQ(TzdFieldDescriptor::ClassInfo().FindDescriptorClass(u"TzdFileDescriptor"), nullptr);
  EXPECT_EQ(TzdFieldsDescriptor::ClassInfo().FindDescriptorClass(u"TzdFieldDescriptor"), nullptr);
  EXPECT_EQ(TzdFilesDescriptor::ClassInfo().FindDescriptorClass(u"TzdFilesDescriptor"),
            &TzdFilesDescriptor::ClassInfo());
}

TEST(DictionaryUnitTest, ShutDownUnregistersAndStartUpRegistersAgain) {
  zdShutdownUnit(zdsdDataDictionaryUnit);
  EXPECT_EQ(zdUnitStartCount(zdsdDataDictionaryUnit), 0);
  EXPECT_EQ(*TzdFieldDescriptor::GetList(), nullptr);
  EXPECT_EQ(*TzdFilesDescriptor::GetList(), nullptr);
  zdStartupUnit(zdsdDataDictionaryUnit);
  EXPECT_NE(TzdFieldDescriptor::ClassInfo().FindDescriptorClass(u"TzdFieldDescriptor"), nullptr);
}

}  // namespace
