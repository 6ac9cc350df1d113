// Component settings: the description of one configurable value of an
// engine component (name, type, default, range, label), an abstract list of
// them, and the abstract stores from which a component loads its
// configuration and into which it saves it. Concrete lists and stores belong
// to whoever keeps configurations (a settings file, a server's store).
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllSync.h"
#include "engine/base/zdllVariant.h"

class TzdComponent;

enum TzdSettingType : uint8_t {
  zdstString,
  zdstInteger,
  zdstBoolean,
  zdstStream,
  zdstList,
  zdstThreadPriority,
  zdstSingleOption,
  zdstMultiOption,
  zdstAliases,
  zdstUsers,
  zdstExtended,
  zdstPasswordString,
  zdstCaption,
  zdstMemo,
  zdstPasswordMemo,
};

class TzdBaseSetting : public TzdObject {
 public:
  TzdBaseSetting() = default;
  ZD_CLASS_NAME(TzdBaseSetting)

  const std::u16string& GetName() const { return fName; }
  void SetName(std::u16string_view aValue) { fName = aValue; }
  const TzdVariant& GetDefaultValue() const { return fDefaultValue; }
  void SetDefaultValue(const TzdVariant& aValue) { fDefaultValue = aValue; }
  TzdSettingType GetSettingType() const { return fSettingType; }
  void SetSettingType(TzdSettingType aValue) { fSettingType = aValue; }
  const std::u16string& GetValueList() const { return fValueList; }
  void SetValueList(std::u16string_view aValue) { fValueList = aValue; }
  bool GetEnforceValues() const { return fEnforceValues; }
  void SetEnforceValues(bool aValue) { fEnforceValues = aValue; }
  const std::u16string& GetPropertyName() const { return fPropertyName; }
  void SetPropertyName(std::u16string_view aValue) { fPropertyName = aValue; }
  const std::u16string& GetHint() const { return fHint; }
  void SetHint(std::u16string_view aValue) { fHint = aValue; }
  const TzdVariant& GetMin() const { return fMin; }
  void SetMin(const TzdVariant& aValue) { fMin = aValue; }
  const TzdVariant& GetMax() const { return fMax; }
  void SetMax(const TzdVariant& aValue) { fMax = aValue; }
  bool GetHideFromGUI() const { return fHideFromGUI; }
  void SetHideFromGUI(bool aValue) { fHideFromGUI = aValue; }

  // The label set, or one made from the name: its first character, then
  // every further character with a blank before each further upper-case
  // letter A to Z ("EventLogEnabled" reads "Event Log Enabled").
  std::u16string Get_Label() const;
  void Set_Label(std::u16string_view aValue) { fLabel = aValue; }

 protected:
  bool fEnforceValues = false;
  TzdVariant fDefaultValue;
  TzdVariant fMin;
  TzdVariant fMax;
  std::u16string fValueList;
  std::u16string fPropertyName;
  std::u16string fName;
  std::u16string fHint;
  TzdSettingType fSettingType = zdstString;
  std::u16string fLabel;
  bool fHideFromGUI = false;
};

class TzdSetting : public TzdBaseSetting {
 public:
  TzdSetting() = default;
  ZD_CLASS_NAME(TzdSetting)

  // Copies EnforceValues, DefaultValue, ValueList, PropertyName, Name, Hint
  // and SettingType, and takes the source's label (given or made); Min, Max
  // and HideFromGUI are not copied.
  void Assign(const TzdBaseSetting& aSource);
};

// An abstract list of settings.
class TzdBaseSettings : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdBaseSettings)

  virtual TzdBaseSetting* GetSetting(int32_t aIndex) const = 0;
  // The list takes the setting over.
  virtual void SetSetting(int32_t aIndex, std::unique_ptr<TzdBaseSetting, TzdFreeDeleter> aSetting) = 0;
  // The list takes the setting over and answers it.
  virtual TzdBaseSetting* AddSetting(std::unique_ptr<TzdBaseSetting, TzdFreeDeleter> aSetting) = 0;
  virtual void RemoveSetting(int32_t aIndex) = 0;
  virtual int32_t GetCount() const = 0;

  // Adds a TzdSetting with a name, a default, a type and a property name.
  TzdBaseSetting* AddNewSetting(std::u16string_view aName, const TzdVariant& aDefaultValue, TzdSettingType aType,
                                std::u16string_view aPropertyName);
};

class TzdBaseServerConfiguration;

// The configuration of one component; every operation does nothing here
// (GetValue answers aDefault).
class TzdBaseComponentConfiguration : public TzdObject {
 public:
  explicit TzdBaseComponentConfiguration(TzdBaseServerConfiguration* aConfig) : fConfig(aConfig) {}
  ZD_CLASS_NAME(TzdBaseComponentConfiguration)

  TzdBaseServerConfiguration* GetConfig() const { return fConfig; }

  virtual void SetValueStream(std::u16string_view aName, TzdStream& aStream);
  virtual void GetValueStream(std::u16string_view aName, TzdStream& aStream);
  virtual void SetValue(std::u16string_view aName, const TzdVariant& aValue);
  virtual TzdVariant GetValue(std::u16string_view aName, const TzdVariant& aDefault);

 private:
  TzdBaseServerConfiguration* fConfig = nullptr;
};

// A configuration store for all components.
class TzdBaseServerConfiguration : public TzdObject {
 public:
  explicit TzdBaseServerConfiguration(std::u16string_view aFileName) : fFileName(aFileName) {}
  ZD_CLASS_NAME(TzdBaseServerConfiguration)

  const std::u16string& GetFileName() const { return fFileName; }
  bool GetReportErrors() const { return fReportErrors; }
  void SetReportErrors(bool aValue) { fReportErrors = aValue; }
  const std::u16string& GetErrors() const { return fConfigErrors; }
  void SetErrors(std::u16string_view aValue) { fConfigErrors = aValue; }

  virtual void EnsureComponentConfiguration(TzdComponent* aComponent, TzdBaseSettings* aSettings) = 0;
  virtual TzdBaseComponentConfiguration* GetComponentConfiguration(TzdComponent* aComponent) = 0;
  virtual void Save() = 0;

 private:
  bool fReportErrors = false;
  std::u16string fFileName;
  std::u16string fConfigErrors;
};

// ---------------------------------------------------------------------------
// A secret of the engine's configuration: a value with a built-in default
// (a key used when no password is given) that a deployment may replace. The
// default stays in the program's data; who asks gets a copy and wipes it
// after use. A configured value is wiped from memory when it is replaced,
// reset or the setting goes. Any thread may read while another sets.

class TzdSecretSetting {
 public:
  // aDefault must outlive the setting (a constant of the program).
  explicit TzdSecretSetting(std::string_view aDefault) : ssDefault(aDefault) {}
  ~TzdSecretSetting();
  TzdSecretSetting(const TzdSecretSetting&) = delete;
  TzdSecretSetting& operator=(const TzdSecretSetting&) = delete;

  // The configured value, or the default.
  std::string Get() const;
  // Replaces the value (the previous one is wiped).
  void Set(std::string_view aValue);
  // Back to the default; the configured value is wiped.
  void Reset();
  bool IsDefault() const;

 private:
  mutable TzdRankedMutex ssLock{kzdLockRankLeaf};
  std::string_view ssDefault;
  std::string ssValue;
  bool ssConfigured = false;
};
