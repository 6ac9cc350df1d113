// Starts the foundation's and the dictionary's units for every test of this
// program, and checks what the dictionary's start-up registers.
#include "engine/dictionary/zdsdUnits.h"

#include <gtest/gtest.h>

#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdDataDictionaryAudit.h"
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"

namespace {

// Brackets the whole run: the base units start before the dictionary's and stop after them, since
// the dictionary rests on the foundation. Google Test calls SetUp before the first test and
// TearDown after the last.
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

// Google Test takes ownership of the object and deletes it, so nothing here frees it. Initialising
// this namespace-scope constant is what registers the environment before the tests run.
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TzdDictionaryUnitsEnvironment);

TEST(DictionaryUnitTest, DescriptorClassesAreFoundByNameInTheirOwnFamily) {
  // The lower-case name still finds the class, so the lookup ignores case.
  EXPECT_EQ(TzdFieldDescriptor::ClassInfo().FindDescriptorClass(u"tzdfielddescriptor"),
            &TzdFieldDescriptor::ClassInfo());
  EXPECT_EQ(TzdFileDescriptor::ClassInfo().FindDescriptorClass(u"TzdFileDescriptor"), &TzdFileDescriptor::ClassInfo());
  EXPECT_EQ(TzdLocaleDescriptor::ClassInfo().FindDescriptorClass(u"TzdLocaleDescriptor"),
            &TzdLocaleDescriptor::ClassInfo());
  // Families are separate registries.
  EXPECT_EQ(TzdFieldDescriptor::ClassInfo().FindDescriptorClass(u"TzdFileDescriptor"), nullptr);
  // The two names differ by one letter, yet the fields family does not hold the single field's
  // class.
  EXPECT_EQ(TzdFieldsDescriptor::ClassInfo().FindDescriptorClass(u"TzdFieldDescriptor"), nullptr);
  EXPECT_EQ(TzdFilesDescriptor::ClassInfo().FindDescriptorClass(u"TzdFilesDescriptor"),
            &TzdFilesDescriptor::ClassInfo());
}

TEST(DictionaryUnitTest, ShutDownUnregistersAndStartUpRegistersAgain) {
  // The referential-integrity and audit units use the dictionary unit: it
  // stops with the last of them.
  zdShutdownUnits(zdsdDictionaryUnits());
  // The count reaches zero only when the units that use this one have released it too. After that
  // the list pointer of each family checked below must be null.
  EXPECT_EQ(zdUnitStartCount(zdsdDataDictionaryUnit), 0);
  EXPECT_EQ(*TzdFieldDescriptor::GetList(), nullptr);
  EXPECT_EQ(*TzdFilesDescriptor::GetList(), nullptr);
  EXPECT_EQ(*TzdBaseCustomDescriptor::GetList(), nullptr);
  EXPECT_EQ(*TzdReferenceDescriptor::GetList(), nullptr);
  EXPECT_EQ(*TzdBaseActionDescriptor::GetList(), nullptr);
  // This balances the shutdown above: later tests need the registrations, and TearDown stops the
  // units once more.
  zdStartupUnits(zdsdDictionaryUnits());
  EXPECT_NE(TzdFieldDescriptor::ClassInfo().FindDescriptorClass(u"TzdFieldDescriptor"), nullptr);
  // The custom family holds the base and the two units' descriptors.
  for (const char16_t* name : {u"TzdBaseCustomDescriptor", u"TzdRefIntegrityDescriptor", u"TzdAuditDescriptor"}) {
    EXPECT_NE(TzdBaseCustomDescriptor::ClassInfo().FindDescriptorClass(name), nullptr) << zdUtf16ToUtf8(name);
  }
  // A derived class is found through the base whose family it joined.
  EXPECT_EQ(TzdBaseTargetCursorDescriptor::ClassInfo().FindDescriptorClass(u"TzdRelativeTargetCursorDescriptor"),
            &TzdRelativeTargetCursorDescriptor::ClassInfo());
  EXPECT_EQ(TzdNestedTableDescriptor::ClassInfo().FindDescriptorClass(u"TzdNestedTableDescriptor"),
            &TzdNestedTableDescriptor::ClassInfo());
}

}  // namespace
