/*
 * Keeps field mappings in a sorted list whose text is the target name and whose object is the
 * mapping. Single additions, the two bulk mappers and the stream reader all pass through AddOwned,
 * so one place decides on duplicates and ownership. The target name exists twice, as list text and
 * inside the mapping, and a rename has to change both. The merge of two name lists at file level
 * feeds the by-name mapping here and at the table level.
 */
#include "engine/mapping/zdsdRecordMapperDescriptor.h"

#include <utility>

// The sorted target names, each with its mapping as object.
class TzdRecordMapperDescriptor::TTargetNames : public TzdStringList {
 public:
  // The locale is taken once, because the order of the entries depends on it. A later change of
  // the thread's locale would otherwise make searches disagree with the order already built.
  TTargetNames() : tnLocale(zdGetThreadLocale()) {
    SetSorted(true);
    SetDuplicates(TzdDuplicates::dupError);
  }
  int CompareStrings(std::u16string_view a, std::u16string_view b) const override {
    return zdLocaleCompareString(tnLocale, kzdNormIgnoreCase, a, b);
  }
  TzdFieldMapperDescriptor* Mapper(int aIndex) const { return static_cast<TzdFieldMapperDescriptor*>(GetObject(aIndex)); }
  // A new text for an entry that sorts the same (another letter case).
  void Rename(int aIndex, const std::u16string& aText) {
    // Sorting is off while the text is replaced and on again afterwards. As the new text compares
    // equal to the old one and no other entry does, the entry keeps its index.
    SetSorted(false);
    Put(aIndex, aText);
    SetSorted(true);
  }

 private:
  uint32_t tnLocale;
};

TzdRecordMapperDescriptor::TzdRecordMapperDescriptor() : rmdFieldMapperDescriptors(std::make_unique<TTargetNames>()) {}

TzdRecordMapperDescriptor::~TzdRecordMapperDescriptor() {
  // The list holds the mappings as plain object pointers, so they are freed here, while the list
  // member still exists to be walked.
  for (int i = rmdFieldMapperDescriptors->Count() - 1; i >= 0; --i) zdFree(rmdFieldMapperDescriptors->Mapper(i));
}

TzdFieldMapperDescriptor* TzdRecordMapperDescriptor::AddOwned(TzdFieldMapperDescriptorPtr aDescriptor) {
  // The smart pointer keeps the mapping until the list has accepted it. If AddObject raises,
  // release() is not reached and the mapping is freed on the way out.
  rmdFieldMapperDescriptors->AddObject(aDescriptor->GetTargetName(), aDescriptor.get());
  return aDescriptor.release();
}

TzdFieldMapperDescriptor* TzdRecordMapperDescriptor::AddMapping(
    const std::u16string& aSourceName, const std::u16string& aTargetName, TzdDataLossAction aDataLossAction,
    const TzdFieldMapperDescriptorClassInfo* aDescriptorClass) {
  const TzdFieldMapperDescriptorClassInfo& descriptorClass =
      aDescriptorClass != nullptr ? *aDescriptorClass : TzdFieldMapperDescriptor::ClassInfo();
  return AddOwned(
      TzdFieldMapperDescriptorPtr(descriptorClass.CreateDescriptor(aSourceName, aTargetName, aDataLossAction)));
}

void TzdRecordMapperDescriptor::DeleteMapping(std::u16string_view aTargetName) {
  const int32_t index = FieldMapperIndexOf(aTargetName);
  if (index < 0) return;
  // The pointer is fetched before the entry is deleted, since afterwards the index would name the
  // following entry.
  TzdFieldMapperDescriptor* mapper = rmdFieldMapperDescriptors->Mapper(index);
  rmdFieldMapperDescriptors->Delete(index);
  zdFree(mapper);
}

int32_t TzdRecordMapperDescriptor::FieldMapperIndexOf(std::u16string_view aTargetName) const {
  int index = 0;
  return rmdFieldMapperDescriptors->Find(aTargetName, index) ? index : -1;
}

TzdFieldMapperDescriptor* TzdRecordMapperDescriptor::rmdGetMapper(int32_t aIndex) const {
  return static_cast<TzdFieldMapperDescriptor*>(rmdFieldMapperDescriptors->GetObject(aIndex));
}

int32_t TzdRecordMapperDescriptor::GetFieldMapperCount() const { return rmdFieldMapperDescriptors->Count(); }

TzdFieldMapperDescriptor* TzdRecordMapperDescriptor::UpdateSourceName(std::u16string_view aTargetName,
                                                                      const std::u16string& aNewSourceName) {
  const int32_t index = FieldMapperIndexOf(aTargetName);
  if (index < 0) return nullptr;
  TzdFieldMapperDescriptor* mapper = rmdFieldMapperDescriptors->Mapper(index);
  mapper->SetSourceName(aNewSourceName);
  return mapper;
}

TzdFieldMapperDescriptor* TzdRecordMapperDescriptor::UpdateTargetName(std::u16string_view aOldTargetName,
                                                                      const std::u16string& aNewTargetName) {
  const int32_t p = FieldMapperIndexOf(aOldTargetName);
  if (p < 0) return nullptr;
  TzdFieldMapperDescriptor* mapper = rmdFieldMapperDescriptors->Mapper(p);
  // The comparison is the list's own, so a new name that differs only in letter case takes the
  // other branch. Adding it here would collide with the mapping's own entry.
  if (rmdFieldMapperDescriptors->CompareStrings(aOldTargetName, aNewTargetName) != 0) {
    // The new entry goes in before the old one is removed, so a duplicate error leaves the list
    // unchanged. Until the delete, the mapping is listed twice.
    const int q = rmdFieldMapperDescriptors->AddObject(aNewTargetName, mapper);
    // An insertion at or before p pushes the old entry up by one. With A, C, E, renaming E (p = 2)
    // to B gives q = 1 and the old entry is at 3; renaming A (p = 0) to D gives q = 2 and it is
    // still at 0.
    rmdFieldMapperDescriptors->Delete(q <= p ? p + 1 : p);
  } else {
    rmdFieldMapperDescriptors->Rename(p, aNewTargetName);
  }
  // The mapping's own copy of the name changes last, once the list has taken the new one.
  mapper->bfcdTargetName = aNewTargetName;
  return mapper;
}

// Both lists are changed: they end up sorted, and the indexes passed on refer to that order. Old
// names B, a and new names C, A, b become a, B and A, b, C, giving aOnBoth(0, 0), aOnBoth(1, 1)
// and aOnNewOnly(2). The callbacks must not add or remove entries, as the walk goes on with the
// same indexes.
void zdMergeNamesAsciiCase(TzdStringList& aOld, TzdStringList& aNew,
                           const std::function<void(int32_t aOldIndex, int32_t aNewIndex)>& aOnBoth,
                           const std::function<void(int32_t aNewIndex)>& aOnNewOnly) {
  // A case-insensitive string list compares by TzdStringList::CompareOrdinalIgnoreCase.
  aOld.SetCaseSensitive(false);
  aNew.SetCaseSensitive(false);
  aOld.SetDuplicates(TzdDuplicates::dupAccept);
  aNew.SetDuplicates(TzdDuplicates::dupAccept);
  // The walk only moves forward, so it finds the pairs only if both lists follow the same order as
  // the comparison in the loop.
  aOld.SetSorted(true);
  aNew.SetSorted(true);
  int i = 0, j = 0;
  while (i < aOld.Count() && j < aNew.Count()) {
    const int c = TzdStringList::CompareOrdinalIgnoreCase(aOld.Get(i), aNew.Get(j));
    if (c < 0) {
      ++i;
    } else if (c > 0) {
      if (aOnNewOnly) aOnNewOnly(j);
      ++j;
    } else {
      // Both sides advance, so repeated names pair off one to one. aOnBoth is called without a
      // test and must hold a function.
      aOnBoth(i++, j++);
    }
  }
  // What remains of aNew has no partner. Old names left over are passed by in silence, as no
  // callback exists for them.
  for (; j < aNew.Count() && aOnNewOnly; ++j) aOnNewOnly(j);
}

// The pairs are added to the mappings already present. A target name already mapped raises the
// duplicate error, and the pairs added before it stay.
void TzdRecordMapperDescriptor::MapAllFieldsByName(const TzdFieldsDescriptor& aOldFields,
                                                   const TzdFieldsDescriptor& aNewFields,
                                                   TzdDataLossAction aDataLossAction) {
  TzdStringList oldNames, newNames;
  aOldFields.GetFields(oldNames);
  aNewFields.GetFields(newNames);
  zdMergeNamesAsciiCase(oldNames, newNames, [&](int32_t aOld, int32_t aNew) {
    AddMapping(oldNames.Get(aOld), newNames.Get(aNew), aDataLossAction);
  });
}

void TzdRecordMapperDescriptor::MapAllFieldsByPosition(const TzdFieldsDescriptor& aOldFields,
                                                       const TzdFieldsDescriptor& aNewFields,
                                                       TzdDataLossAction aDataLossAction) {
  // The shorter side ends the loop: three old and five new fields give mappings for positions 0 to
  // 2.
  for (int32_t i = 0; i < aOldFields.GetFieldCount() && i < aNewFields.GetFieldCount(); ++i) {
    AddMapping(aOldFields.GetFieldDescriptor(i)->GetName(), aNewFields.GetFieldDescriptor(i)->GetName(),
               aDataLossAction);
  }
}

void TzdRecordMapperDescriptor::WriteData(TzdWriter& aWriter, int32_t aClientVersion) const {
  aWriter.WriteInteger(int32_t{1});
  aWriter.WriteListBegin();
  // No count is written; the list end mark tells ReadData where the mappings stop.
  for (int i = 0; i < rmdFieldMapperDescriptors->Count(); ++i) {
    rmdFieldMapperDescriptors->Mapper(i)->WriteToWriter(aWriter, aClientVersion);
  }
  aWriter.WriteListEnd();
  aWriter.WriteBoolean(rmdApplyDefaultForUnmapped);
}

// Reads in the order WriteData wrote and adds to what the list holds, so it expects a descriptor
// without mappings. Each one is sorted in again by this object's locale, and a repeated target
// name raises the duplicate error.
void TzdRecordMapperDescriptor::ReadData(TzdReader& aReader) {
  zdReadMapperBodyVersion<EzdRecordMapperDescriptorException>(aReader);
  aReader.ReadListBegin();
  while (!aReader.EndOfList()) AddOwned(TzdFieldMapperDescriptor::CreateFromReader(aReader));
  aReader.ReadListEnd();
  rmdApplyDefaultForUnmapped = aReader.ReadBoolean();
}

void zdsdRecordMapperDescriptorStartup() { TzdRecordMapperDescriptor::ClassInfo().RegisterDescriptorClass(); }

void zdsdRecordMapperDescriptorShutdown() { TzdRecordMapperDescriptor::ClassInfo().UnregisterDescriptorClass(); }

namespace {
constexpr const TzdUnit* kRecordMapperDescriptorUses[] = {&zdllUtilsUnit, &zdsdFieldMapperDescriptorUnit};
}  // namespace

constinit const TzdUnit zdsdRecordMapperDescriptorUnit{u"zdsdRecordMapperDescriptor",
                                                       &zdsdRecordMapperDescriptorStartup,
                                                       &zdsdRecordMapperDescriptorShutdown, kRecordMapperDescriptorUses};
