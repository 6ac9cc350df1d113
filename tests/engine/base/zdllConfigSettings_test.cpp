/*
 * Checks how a setting derives its label and what a copy takes over, that the base component
 * configuration returns the caller's default, and how a secret setting moves between its built-in
 * and configured values. The tests build their own local objects and share nothing. Only the last
 * one adds a second thread, which reads the secret while the main thread keeps changing it.
 */
#include "engine/base/zdllConfigSettings.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "tests/engine/base/zdllTestThread.h"

namespace {

TEST(SettingTest, LabelsAreMadeFromTheNameUnlessGiven) {
  struct TCase {
    const char16_t* Name;
    const char16_t* Label;
  };
  // A capital A to Z after the first character starts a new word, so "MaxRAM" falls apart into
  // single letters. The accented capital in the last case does not split.
  for (const TCase& c : {TCase{u"EventLogEnabled", u"Event Log Enabled"}, TCase{u"active", u"active"},
                         TCase{u"Active", u"Active"}, TCase{u"MaxRAM", u"Max R A M"}, TCase{u"", u""},
                         TCase{u"x\u00C9y", u"x\u00C9y"}}) {
    TzdSetting setting;
    setting.SetName(c.Name);
    EXPECT_EQ(setting.Get_Label(), c.Label);
  }
  TzdSetting setting;
  setting.SetName(u"EventLogEnabled");
  setting.Set_Label(u"Journal");
  EXPECT_EQ(setting.Get_Label(), u"Journal");
}

TEST(SettingTest, AssignCopiesAllButRangeAndVisibility) {
  TzdSetting source;
  source.SetName(u"TempStoreSize");
  source.SetEnforceValues(true);
  source.SetDefaultValue(TzdVariant::Integer(5));
  source.SetValueList(u"1,2");
  source.SetPropertyName(u"TempStoreSize");
  source.SetHint(u"MB");
  source.SetSettingType(zdstInteger);
  source.SetMin(TzdVariant::Integer(0));
  source.SetMax(TzdVariant::Integer(9));
  source.SetHideFromGUI(true);
  TzdSetting copy;
  copy.Assign(source);
  EXPECT_EQ(copy.GetName(), u"TempStoreSize");
  EXPECT_TRUE(copy.GetEnforceValues());
  EXPECT_EQ(copy.GetDefaultValue(), TzdVariant::Integer(5));
  EXPECT_EQ(copy.GetValueList(), u"1,2");
  EXPECT_EQ(copy.GetPropertyName(), u"TempStoreSize");
  EXPECT_EQ(copy.GetHint(), u"MB");
  EXPECT_EQ(copy.GetSettingType(), zdstInteger);
  // The derived label is copied as an explicit one.
  EXPECT_EQ(copy.Get_Label(), u"Temp Store Size");
  copy.SetName(u"Other");
  EXPECT_EQ(copy.Get_Label(), u"Temp Store Size");
  // The source had these three set, so empty and false here mean they were left out of the copy.
  EXPECT_TRUE(copy.GetMin().IsEmpty());
  EXPECT_TRUE(copy.GetMax().IsEmpty());
  EXPECT_FALSE(copy.GetHideFromGUI());
}

TEST(ComponentConfigurationTest, TheBaseStoresNothing) {
  TzdBaseComponentConfiguration config(nullptr);
  config.SetValue(u"Active", TzdVariant::Boolean(true));
  // The value set and the default differ in type, so 3 can only come from the default argument.
  EXPECT_EQ(config.GetValue(u"Active", TzdVariant::Integer(3)), TzdVariant::Integer(3));
}

TEST(SecretSettingTest, DefaultConfiguredAndResetValuesAcrossThreads) {
  static constexpr char kBuiltIn[] = "built-in key";
  TzdSecretSetting setting{kBuiltIn};
  EXPECT_TRUE(setting.IsDefault());
  EXPECT_EQ(setting.Get(), kBuiltIn);
  setting.Set("configured");
  EXPECT_FALSE(setting.IsDefault());
  EXPECT_EQ(setting.Get(), "configured");
  setting.Reset();
  EXPECT_EQ(setting.Get(), kBuiltIn);

  // Readers always see one whole value, never a mix.
  std::atomic<bool> stop{false};
  std::atomic<int> torn{0};
  {
    TzdTestThread reader([&] {
      while (!stop.load()) {
        const std::string v = setting.Get();
        if (v != kBuiltIn && v != std::string(40, 'x')) ++torn;
      }
    });
    for (int i = 0; i < 200; ++i) {
      setting.Set(std::string(40, 'x'));
      setting.Reset();
    }
    // Set while the reader still exists; its loop has no other way to end.
    stop = true;
  }
  EXPECT_EQ(torn.load(), 0);
}

}  // namespace
