#include "engine/base/zdllConfigSettings.h"

#include <gtest/gtest.h>

namespace {

TEST(SettingTest, LabelsAreMadeFromTheNameUnlessGiven) {
  struct TCase {
    const char16_t* Name;
    const char16_t* Label;
  };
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
  EXPECT_TRUE(copy.GetMin().IsEmpty());
  EXPECT_TRUE(copy.GetMax().IsEmpty());
  EXPECT_FALSE(copy.GetHideFromGUI());
}

TEST(ComponentConfigurationTest, TheBaseStoresNothing) {
  TzdBaseComponentConfiguration config(nullptr);
  config.SetValue(u"Active", TzdVariant::Boolean(true));
  EXPECT_EQ(config.GetValue(u"Active", TzdVariant::Integer(3)), TzdVariant::Integer(3));
}

}  // namespace
