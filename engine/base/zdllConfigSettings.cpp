#include "engine/base/zdllConfigSettings.h"

std::u16string TzdBaseSetting::Get_Label() const {
  if (!fLabel.empty()) return fLabel;
  std::u16string label;
  for (size_t i = 0; i < fName.size(); ++i) {
    const char16_t c = fName[i];
    if (i > 0 && c >= u'A' && c <= u'Z') label += u' ';
    label += c;
  }
  return label;
}

void TzdSetting::Assign(const TzdBaseSetting& aSource) {
  fEnforceValues = aSource.GetEnforceValues();
  fDefaultValue = aSource.GetDefaultValue();
  fValueList = aSource.GetValueList();
  fPropertyName = aSource.GetPropertyName();
  fName = aSource.GetName();
  fHint = aSource.GetHint();
  fSettingType = aSource.GetSettingType();
  fLabel = aSource.Get_Label();
}

TzdBaseSetting* TzdBaseSettings::AddNewSetting(std::u16string_view aName, const TzdVariant& aDefaultValue,
                                               TzdSettingType aType, std::u16string_view aPropertyName) {
  std::unique_ptr<TzdBaseSetting, TzdFreeDeleter> setting(zdCreate<TzdSetting>());
  setting->SetName(aName);
  setting->SetDefaultValue(aDefaultValue);
  setting->SetSettingType(aType);
  setting->SetPropertyName(aPropertyName);
  return AddSetting(std::move(setting));
}

void TzdBaseComponentConfiguration::SetValueStream(std::u16string_view, TzdStream&) {}

void TzdBaseComponentConfiguration::GetValueStream(std::u16string_view, TzdStream&) {}

void TzdBaseComponentConfiguration::SetValue(std::u16string_view, const TzdVariant&) {}

TzdVariant TzdBaseComponentConfiguration::GetValue(std::u16string_view, const TzdVariant& aDefault) {
  return aDefault;
}
