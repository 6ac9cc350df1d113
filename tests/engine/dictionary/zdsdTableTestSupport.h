// A stand-in for the table descriptor in the tests of the descriptors that
// hang below a table: it holds a fields descriptor, an indices descriptor
// and the storage descriptors, answers them as related descriptors and keeps
// the constraint names the way a table does, below a data dictionary that
// holds the files.
#pragma once

#include <string>

#include "engine/dictionary/zdsdDataDictionary.h"

namespace zd_test {

class TzdTestTableDescriptor : public TzdLocalizedDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdTestTableDescriptor, TzdLocalizedDictionaryItem)

  explicit TzdTestTableDescriptor(TzdPersistent* aParent) : TzdLocalizedDictionaryItem(aParent) {
    Fields.reset(zdCreate<TzdFieldsDescriptor>(this));
    Constraints.SetCaseSensitive(false);
    Constraints.SetSorted(true);
    Constraints.SetDuplicates(TzdDuplicates::dupError);
  }
  ~TzdTestTableDescriptor() override {
    // The users of fields and files go first.
    Indices.reset();
    Record.reset();
    Blob.reset();
    AutoInc.reset();
    Fields.reset();
  }

  TzdMainIndicesDescriptor* EnsureIndices() {
    if (!Indices) Indices.reset(zdCreate<TzdMainIndicesDescriptor>(this, std::string("Indices")));
    return Indices.get();
  }

  bool FindRelatedDescriptorOfType(const TzdClassInfo& aType, TzdDictionaryItem*& aDescriptor,
                                   TzdDictionaryItem* aFrom) override {
    if (aType.InheritsFrom(&TzdFieldsDescriptor::ClassInfo())) return Answer(Fields.get(), aDescriptor);
    if (aType.InheritsFrom(&TzdMainIndicesDescriptor::ClassInfo())) return Answer(Indices.get(), aDescriptor);
    if (aType.InheritsFrom(&TzdBaseBlobDescriptor::ClassInfo())) return Answer(Blob.get(), aDescriptor);
    if (aType.InheritsFrom(&TzdBaseRecordDescriptor::ClassInfo())) return Answer(Record.get(), aDescriptor);
    if (aType.InheritsFrom(&TzdBaseAutoIncDescriptor::ClassInfo())) return Answer(AutoInc.get(), aDescriptor);
    return TzdLocalizedDictionaryItem::FindRelatedDescriptorOfType(aType, aDescriptor, aFrom);
  }

  // Constraint names are unique inside a table.
  void RegisterConstraintName(TzdDictionaryItem* aItem, const std::u16string& aName) override {
    int index = 0;
    if (Constraints.Find(aName, index)) {
      throw EzdDictionaryItemException(10009, u"Constraint name already in use: \"%s\"", {aName});
    }
    Constraints.AddObject(aName, aItem);
  }
  void UnregisterConstraintName(TzdDictionaryItem*, const std::u16string& aName) override {
    int index = 0;
    if (Constraints.Find(aName, index)) Constraints.Delete(index);
  }

  TzdStringList Constraints;
  TzdItemPtr<TzdFieldsDescriptor> Fields;
  TzdItemPtr<TzdMainIndicesDescriptor> Indices;
  TzdItemPtr<TzdBaseRecordDescriptor> Record;
  TzdItemPtr<TzdBaseBlobDescriptor> Blob;
  TzdItemPtr<TzdBaseAutoIncDescriptor> AutoInc;

 private:
  static bool Answer(TzdDictionaryItem* aHeld, TzdDictionaryItem*& aDescriptor) {
    aDescriptor = aHeld;
    return true;
  }
};

// A data dictionary with the base file and a table below it.
struct TTable {
  TTable() {
    Dictionary.GetFilesDescriptor()->AddFile(u"", zdbs4k, u"Data");
    Table.reset(zdCreate<TzdTestTableDescriptor>(&Dictionary));
  }
  TzdFilesDescriptor& Files() { return *Dictionary.GetFilesDescriptor(); }
  TzdFieldsDescriptor& Fields() { return *Table->Fields; }
  TzdMainIndicesDescriptor& Indices() { return *Table->EnsureIndices(); }
  TzdFieldDescriptor* AddField(const std::u16string& aName, TzdFieldType aType, int32_t aUnits = 0,
                               bool aRequired = false) {
    return Fields().AddField(aName, u"", aType, aUnits, 0, aRequired);
  }

  TzdDataDictionary Dictionary;
  TzdItemPtr<TzdTestTableDescriptor> Table;
};

}  // namespace zd_test
