#include "engine/dictionary/zdsdDataDictionary_Dictionary.h"

TzdDataDictionary::TzdDataDictionary() : TzdLocalizedDictionaryItem(nullptr) {
  ddFilesDescriptor.reset(zdCreate<TzdFilesDescriptor>(this));
}

TzdDataDictionary::~TzdDataDictionary() {
  // Freeing the tree is no change of the definition.
  ddReadOnly = false;
  ddFilesDescriptor.reset();
}

void TzdDataDictionary::SetVersion(int32_t aVersion) {
  CheckReadOnly();
  if (aVersion < 1 || aVersion > 4) throw EzdDataDictionaryException(9986);
  ddVersion = aVersion;
}

void TzdDataDictionary::CheckReadOnly() {
  if (ddReadOnly) throw EzdDataDictionaryException(15500);
}

void TzdDataDictionary::MakeReadOnly() {
  ddReadOnly = true;
  ActivateCache();
}

void TzdDataDictionary::ForceOffReadOnly() {
  ddReadOnly = false;
  DeactivateCache();
}

int32_t TzdDataDictionary::GetFileFromExt(std::u16string_view aFileExt) const {
  return ddFilesDescriptor ? ddFilesDescriptor->GetFileFromExt(aFileExt) : -1;
}

uint32_t TzdDataDictionary::UsableBlockSize(TzdBlockSize aBlockSize) const { return zdBlockSizeBytes(aBlockSize); }

bool TzdDataDictionary::FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                                    TzdDictionaryItem* aFrom) {
  if (aType.InheritsFrom(&TzdFilesDescriptor::ClassInfo())) {
    aDescriptor = ddFilesDescriptor.get();
    return true;
  }
  return TzdLocalizedDictionaryItem::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
}
