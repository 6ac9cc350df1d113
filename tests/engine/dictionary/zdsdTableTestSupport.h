// A table for the tests of the descriptors that hang below one: a nested
// table "T" of a new data dictionary, which holds the files (file 0 and the
// dictionary's own descriptors). A fresh nested table has fields but no
// record, BLOB, auto-increment or indices descriptor, so the tests add what
// they need.
#pragma once

#include <string>

#include "engine/dictionary/zdsdDataDictionary.h"

namespace zd_test {

struct TTable {
  TTable() { Table = Dictionary.GetTablesDescriptor()->AddTable(u"T"); }
  TzdFilesDescriptor& Files() { return *Dictionary.GetFilesDescriptor(); }
  TzdFieldsDescriptor& Fields() { return *Table->GetFieldsDescriptor(); }
  TzdMainIndicesDescriptor& Indices() { return *Table->EnsureIndicesDescriptor(); }
  TzdFieldDescriptor* AddField(const std::u16string& aName, TzdFieldType aType, int32_t aUnits = 0,
                               bool aRequired = false) {
    return Fields().AddField(aName, u"", aType, aUnits, 0, aRequired);
  }

  TzdDataDictionary Dictionary;
  // Owned by the dictionary's tables descriptor.
  TzdNestedTableDescriptor* Table = nullptr;
};

}  // namespace zd_test
