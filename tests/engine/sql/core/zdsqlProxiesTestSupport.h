// What the tests of the table and field proxies share: the embedded engine
// with a database on an in-memory folder, a database proxy over it, tables
// built from a list of fields, and table proxies over their cursors (freed
// before the database goes).
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlFilter.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "tests/engine/server/zdsrTableCursorTestSupport.h"
#include "tests/engine/sql/core/zdsqlCoreTestSupport.h"

namespace zdtest {

// One field of a test table.
struct TTestField {
  std::u16string Name;
  TzdFieldType Type = zdtInt32;
  int32_t Units = 0;
  int32_t Decimals = 0;
};

class TableProxyFixture : public ClientCursorFixture {
 protected:
  void SetUp() override {
    ClientCursorFixture::SetUp();
    if (HasFailure()) return;
    Proxy.reset(zdCreate<TzdSqlDatabaseProxy>(u"", nullptr, Database, 0, dmPersistant));
  }
  void TearDown() override {
    for (auto it = Tables.rbegin(); it != Tables.rend(); ++it) zdFree(*it);
    Tables.clear();
    Proxy.reset();
    ClientCursorFixture::TearDown();
  }

  // Builds a persistent table; aIndexes may add indexes to the dictionary
  // before it is built.
  void Build(std::u16string_view aName, const std::vector<TTestField>& aFields,
             const std::function<void(TzdDataDictionary&)>& aIndexes = {}) {
    TzdDataDictionary dictionary;
    for (const TTestField& f : aFields)
      dictionary.GetFieldsDescriptor()->AddField(f.Name, u"", f.Type, f.Units, f.Decimals, false);
    if (aIndexes) aIndexes(dictionary);
    ASSERT_EQ(Database->TableBuild(false, aName, u"", &dictionary, tsPersistent, false), 0u);
  }
  // Adds an index over the fields aFields (by number) to aDictionary; a
  // text field gets a text key field that ignores case when aIgnoreCase.
  static TzdIndexDescriptor* AddIndex(TzdDataDictionary& aDictionary, const std::u16string& aName,
                                      const std::vector<int32_t>& aFields, TzdIndexDups aDups = idAll,
                                      bool aIgnoreCase = false) {
    TzdMainIndicesDescriptor* indices = aDictionary.EnsureIndicesDescriptor();
    TzdIndexDescriptor* index = indices->AddIndex(aName, 0, aDups, u"");
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    for (int32_t field : aFields) {
      const TzdFieldType type = aDictionary.GetFieldsDescriptor()->GetFieldDescriptor(field)->GetFieldType();
      if (zdIsStringType(type)) {
        auto* text = static_cast<TzdTextKeyFieldDescriptor*>(key->Add(field, &TzdTextKeyFieldDescriptor::ClassInfo()));
        text->SetIgnoreCase(aIgnoreCase);
      } else {
        key->Add(field);
      }
    }
    return index;
  }
  // A cursor on the table (not kept by the fixture).
  TzdSqlAbstractCursor* OpenCursor(std::u16string_view aTable, TzdOpenMode aOpenMode = omReadWrite) {
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(Database->CursorOpen(cursor, aTable, u"", aOpenMode, smShared, 0, false), 0u);
    return static_cast<TzdSqlAbstractCursor*>(cursor);
  }
  // A proxy over a new cursor on the table, freed by the fixture.
  TzdSqlTableProxy* OpenTable(std::u16string_view aTable, TzdOpenMode aOpenMode = omReadWrite) {
    TzdSqlAbstractCursor* cursor = OpenCursor(aTable, aOpenMode);
    if (cursor == nullptr) return nullptr;
    return Keep(zdCreate<TzdSqlTableProxy>(nullptr, Proxy.get(), cursor, aTable, u"",
                                           aOpenMode == omReadOnly ? somReadOnly : somWriteShared, false));
  }
  TzdSqlTableProxy* Keep(TzdSqlTableProxy* aTable) {
    Tables.push_back(aTable);
    return aTable;
  }
  // Frees a proxy the fixture keeps.
  void Drop(TzdSqlTableProxy* aTable) {
    std::erase(Tables, aTable);
    zdFree(aTable);
  }
  // Posts one row of values (by field position; Empty leaves a field NULL).
  static uint32_t PostRow(TzdSqlTableProxy* aTable, const std::vector<TzdVariant>& aValues,
                          bool aResultChecked = false) {
    aTable->Insert();
    for (size_t i = 0; i < aValues.size(); ++i) aTable->FieldC(int32_t(i))->SetValue(aValues[i], true, true);
    return aTable->Post(aResultChecked);
  }
  // Field aField of every row the proxy reads from First on, as integers
  // (-1 for NULL).
  static std::vector<int64_t> Column(TzdSqlTableProxy* aTable, int32_t aField = 0) {
    std::vector<int64_t> values;
    for (bool row = aTable->First(); row; row = aTable->Next()) {
      const TzdVariant v = aTable->FieldC(aField)->GetValue(nullptr, false, zdtInt32, true);
      values.push_back(v.IsNull() ? -1 : v.AsInt64());
    }
    return values;
  }
  int32_t CursorCount() { return int32_t(Database->GetCursors().size()); }

  TzdSqlOwned<TzdSqlDatabaseProxy> Proxy;
  std::vector<TzdSqlTableProxy*> Tables;
};

// The SQL units started and record filters made by aFactory, over the
// tables of TableProxyFixture.
class SqlFilterFixture : public TableProxyFixture {
 protected:
  explicit SqlFilterFixture(TzdSqlFilterStatementFactory aFactory) : Factory(aFactory) {}
  void SetUp() override {
    TableProxyFixture::SetUp();
    zdStartupUnits(zdSqlUnits());
    Saved = zdSqlFilterStatementClass();
    zdSetSqlFilterStatementClass(Factory);
  }
  void TearDown() override {
    zdSetSqlFilterStatementClass(Saved);
    zdShutdownUnits(zdSqlUnits());
    TableProxyFixture::TearDown();
  }
  // The first field's values a scan with the active SQL filter aText
  // reads, then the code that ended the scan.
  static std::pair<std::vector<int64_t>, uint32_t> Scan(TzdSqlAbstractCursor* aCursor, const std::u16string& aText) {
    TzdSqlFilterDescriptor descriptor(aText);
    TzdFilterID filter = 0;
    EXPECT_EQ(aCursor->FilterAddCustom(&descriptor, filter), 0u);
    EXPECT_EQ(aCursor->FilterActivate(filter), 0u);
    void* buffer = aCursor->RecordBufferAlloc();
    std::vector<int64_t> values;
    aCursor->SetToBegin();
    uint32_t code = 0;
    while ((code = aCursor->RecordGetNext(zdltNoLock, buffer)) == 0) {
      TzdVariant value;
      aCursor->GetFieldAsVariant(buffer, 0, value);
      values.push_back(value.AsInt64());
    }
    aCursor->RecordBufferFree(buffer);
    EXPECT_EQ(aCursor->FilterRemove(filter), 0u);
    return {values, code};
  }

 private:
  TzdSqlFilterStatementFactory Factory;
  TzdSqlFilterStatementFactory Saved = nullptr;
};

}  // namespace zdtest
