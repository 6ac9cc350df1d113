// The record mapper descriptor: the field mappings of one table level, kept
// sorted by target name. Target names compare without regard to case by the
// collation of the locale that was the thread's when the descriptor was
// made (so "Élan" and "élan" are one name, "elan" another); a second mapping
// for a name is refused with the list's duplicate error and leaves the list
// as it was. The descriptor owns its field mapper descriptors.
//
// The stream body replaces the base's: version 1, the field mapper
// descriptors in list order inside a list, then ApplyDefaultForUnmapped.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "engine/dictionary/zdsdDataDictionary_Fields.h"
#include "engine/mapping/zdsdRecordMapperDescriptorBase.h"

ZD_DECLARE_EXCEPTION(EzdRecordMapperDescriptorException, EzdBaseRecordMapperDescriptorException);

class TzdRecordMapperDescriptor : public TzdBaseRecordMapperDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdRecordMapperDescriptor, TzdBaseRecordMapperDescriptor)
  using TExceptionClass = EzdRecordMapperDescriptorException;

  // No mappings; ApplyDefaultForUnmapped true.
  TzdRecordMapperDescriptor();
  // Frees the mappings, last first.
  ~TzdRecordMapperDescriptor() override;

  // Makes a mapping of aDescriptorClass (nil: TzdFieldMapperDescriptor) and
  // adds it under its target name; a name already mapped frees the new
  // mapping and raises the list's duplicate error (EzdListError).
  TzdFieldMapperDescriptor* AddMapping(const std::u16string& aSourceName, const std::u16string& aTargetName,
                                       TzdDataLossAction aDataLossAction,
                                       const TzdFieldMapperDescriptorClassInfo* aDescriptorClass = nullptr);
  // Removes and frees the mapping of that target; nothing without one.
  void DeleteMapping(std::u16string_view aTargetName);
  // The mapping's position in the sorted list, or -1.
  int32_t FieldMapperIndexOf(std::u16string_view aTargetName) const;
  // The mapping at a position (the list's index error outside).
  TzdFieldMapperDescriptor* rmdGetMapper(int32_t aIndex) const;
  int32_t GetFieldMapperCount() const;
  // Sets the source name of the mapping of aTargetName and answers it; nil
  // (and nothing changed) without such a mapping.
  TzdFieldMapperDescriptor* UpdateSourceName(std::u16string_view aTargetName, const std::u16string& aNewSourceName);
  // Renames the target of a mapping and keeps the list sorted; a change of
  // letter case only renames in place. A new name another mapping has is
  // the list's duplicate error, with nothing changed; nil without a mapping
  // of aOldTargetName.
  TzdFieldMapperDescriptor* UpdateTargetName(std::u16string_view aOldTargetName, const std::u16string& aNewTargetName);

  // Maps each old field to the new field of the same name (ASCII letter
  // case ignored); fields on one side only get no mapping.
  void MapAllFieldsByName(const TzdFieldsDescriptor& aOldFields, const TzdFieldsDescriptor& aNewFields,
                          TzdDataLossAction aDataLossAction);
  // Maps old field i to new field i while both have one.
  void MapAllFieldsByPosition(const TzdFieldsDescriptor& aOldFields, const TzdFieldsDescriptor& aNewFields,
                              TzdDataLossAction aDataLossAction);

  // Target fields no mapping names get their default, and NULL
  // auto-increment values new numbers.
  bool GetApplyDefaultForUnmapped() const { return rmdApplyDefaultForUnmapped; }
  void SetApplyDefaultForUnmapped(bool aValue) { rmdApplyDefaultForUnmapped = aValue; }

  void WriteData(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void ReadData(TzdReader& aReader) override;

 private:
  class TTargetNames;

  // Adds an owned mapping under its target name; frees it when refused.
  TzdFieldMapperDescriptor* AddOwned(TzdFieldMapperDescriptorPtr aDescriptor);

  std::unique_ptr<TTargetNames> rmdFieldMapperDescriptors;
  bool rmdApplyDefaultForUnmapped = true;
};

void zdsdRecordMapperDescriptorStartup();
void zdsdRecordMapperDescriptorShutdown();
extern const TzdUnit zdsdRecordMapperDescriptorUnit;

// ---------------------------------------------------------------------------
// Shared with the table level's merges

// The names of two lists walked in the order that folds a to z onto A to Z
// (and nothing else): aOnBoth is called for each name present in both, with
// the entry of each side, and aOnNewOnly (when given) for each name of aNew
// that aOld lacks, all in name order.
void zdMergeNamesAsciiCase(TzdStringList& aOld, TzdStringList& aNew,
                           const std::function<void(int32_t aOldIndex, int32_t aNewIndex)>& aOnBoth,
                           const std::function<void(int32_t aNewIndex)>& aOnNewOnly = {});
