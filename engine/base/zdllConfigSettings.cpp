/*
 * Builds labels for setting descriptions and copies them, gives component configurations their
 * do-nothing defaults, and holds one replaceable secret. AddNewSetting fills a setting completely
 * before AddSetting of the concrete list takes it over. The secret's value and its configured flag
 * change together under one lock, so a reader never pairs the flag of one state with the value of
 * another.
 */
#include "engine/base/zdllConfigSettings.h"

#include "engine/base/zdllBlowfishRC4.h"

// Capitals in a row are each split off: "UseSSL" reads "Use S S L". An empty fLabel counts as no
// label.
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
  // A label made from the source's name is stored here as a set one, so a later SetName on the
  // copy no longer changes it.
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

// ---------------------------------------------------------------------------
// TzdSecretSetting

TzdSecretSetting::~TzdSecretSetting() { zdWipeString(ssValue); }

std::string TzdSecretSetting::Get() const {
  std::lock_guard<TzdRankedMutex> guard(ssLock);
  std::string copy;
  // The flag decides, not the length: after Set with an empty value, Get answers an empty string
  // and not the default.
  const std::string_view value = ssConfigured ? std::string_view(ssValue) : ssDefault;
  // Sized once, so that no shorter buffer with part of the secret is left
  // behind by a reallocation.
  copy.reserve(value.size());
  copy.assign(value);
  return copy;
}

void TzdSecretSetting::Set(std::string_view aValue) {
  // The copy is made before the lock is taken and the old value touched, so a failed allocation
  // leaves the setting as it was.
  std::string value;
  value.reserve(aValue.size());
  value.assign(aValue);
  std::lock_guard<TzdRankedMutex> guard(ssLock);
  // The wipe must come before the swap, which hands the old buffer to the local string that is
  // released on return.
  zdWipeString(ssValue);
  ssValue.swap(value);
  ssConfigured = true;
}

void TzdSecretSetting::Reset() {
  std::lock_guard<TzdRankedMutex> guard(ssLock);
  zdWipeString(ssValue);
  ssConfigured = false;
}

bool TzdSecretSetting::IsDefault() const {
  std::lock_guard<TzdRankedMutex> guard(ssLock);
  return !ssConfigured;
}
