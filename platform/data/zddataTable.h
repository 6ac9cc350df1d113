// The table and memory-table components of the data-access layer.
//
// A table shows the rows of one engine table through one cursor, in the
// order of its current index. With a master source and master fields it is
// a detail: it shows only the rows whose index fields equal the master's
// current values, in the order of the index whose leading fields the index
// field names name; a new row gets its link fields from the master; when
// the master moves (or its key changes by a post), a pending edit of the
// detail is posted first, then the detail takes its new range and its
// first record, and its own details follow in turn.
//
// A memory table declares its fields and indexes in code and lives in an
// in-memory database (alias path "#..."): opening creates its table,
// closing drops it with its rows.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "platform/data/zddataDataSet.h"

class TzdDataDictionary;

// ---------------------------------------------------------------------------
// TzdTable

class TzdTable : public TzdDataSet {
 public:
  TzdTable();
  ~TzdTable() override;

  // Raise while active.
  void SetTableName(std::u16string_view aName);
  const std::u16string& GetTableName() const { return tTableName; }
  void SetPassword(std::u16string_view aPassword);
  void SetReadOnly(bool aReadOnly);
  bool GetReadOnly() const { return tReadOnly; }
  bool GetCanModify() const override { return !tReadOnly; }

  // The current index by its name ("" : the table's default order) / by
  // the fields it leads with ("A;B"; the first index whose first fields
  // they are). Setting one clears the other; on an open table the index
  // changes at once and the first record becomes current.
  void SetIndexName(std::u16string_view aName);
  const std::u16string& GetIndexName() const { return tIndexName; }
  void SetIndexFieldNames(std::u16string_view aFieldNames);
  const std::u16string& GetIndexFieldNames() const { return tIndexFieldNames; }

  // Master/detail link: the master's data source and its fields ("A;B"),
  // matched in order with the index field names.
  void SetMasterSource(TzdDataSource* aSource);
  TzdDataSource* GetMasterSource() const { return tMasterSource; }
  void SetMasterFields(std::u16string_view aFieldNames);
  const std::u16string& GetMasterFields() const { return tMasterFields; }

  // A range on the current index: the rows whose leading index fields lie
  // between aLow and aHigh (inclusive), one value per field. A detail's
  // range comes from its master instead.
  void SetRange(const std::vector<TzdVariant>& aLow, const std::vector<TzdVariant>& aHigh);
  void CancelRange();

 protected:
  TzdAbstractCursor* OpenCursor() override;
  void AfterCursorOpen() override;
  void BeforeCursorClose() override;
  void InitNewRecord() override;
  bool GetRangeEmpty() const override { return tRangeEmpty; }
  // The dictionary of a table the component creates before its cursor
  // opens (the memory table); nil: the table must exist.
  virtual void BeforeOpenCursor() {}

 private:
  class TMasterLink;

  // The index chosen by name or leading fields, switched on the cursor.
  void ApplyIndex();
  // The master's current values (false: the master has no current record)
  // into the range of the cursor.
  void ApplyRange();
  // The master moved or changed: post, re-range, first record.
  void MasterChanged();
  std::vector<int32_t> FieldNumbers(std::u16string_view aNames, bool aOnMaster) const;
  bool MasterValues(std::vector<TzdVariant>& aValues) const;

  std::u16string tTableName;
  std::u16string tPassword;
  bool tReadOnly = false;
  std::u16string tIndexName;
  std::u16string tIndexFieldNames;
  TzdDataSource* tMasterSource = nullptr;
  std::u16string tMasterFields;
  std::unique_ptr<TMasterLink> tMasterLink;
  // The values of the range in force (master values or SetRange).
  bool tHasRange = false;
  std::vector<TzdVariant> tRangeLow;
  std::vector<TzdVariant> tRangeHigh;
  bool tRangeEmpty = false;
  // Set while the master's values are applied (so that a re-range of the
  // same values does nothing).
  bool tHasMasterValues = false;
  std::vector<TzdVariant> tMasterValues;
};

// ---------------------------------------------------------------------------
// TzdMemTable

// Index options of a declared index (a set: bit i = option i).
enum TzdMemIndexOption : uint8_t { mioPrimary, mioUnique, mioDescending, mioCaseInsensitive };
using TzdMemIndexOptions = uint8_t;
inline constexpr TzdMemIndexOptions kzdMemIndexPrimary = 1u << mioPrimary;
inline constexpr TzdMemIndexOptions kzdMemIndexUnique = 1u << mioUnique;
inline constexpr TzdMemIndexOptions kzdMemIndexDescending = 1u << mioDescending;
inline constexpr TzdMemIndexOptions kzdMemIndexCaseInsensitive = 1u << mioCaseInsensitive;

class TzdMemTable : public TzdTable {
 public:
  TzdMemTable();
  ~TzdMemTable() override;

  // Declarations (raise while active). aSize: characters of a text, 0 for
  // a memo or a number.
  void AddFieldDef(std::u16string_view aName, TzdFieldType aType, int32_t aSize = 0, bool aRequired = false);
  // aFields: "A;B". An index named "Sequential Access Index" stands for
  // the table's own record order, which every table has: declaring it
  // adds nothing.
  void AddIndexDef(std::u16string_view aName, std::u16string_view aFields, TzdMemIndexOptions aOptions);
  void ClearDefs();
  // The dictionary the declarations make (owned by the caller).
  TzdDataDictionary* BuildDictionary() const;

 protected:
  void BeforeOpenCursor() override;
  void BeforeCursorClose() override;
  void AfterCursorClose() override;

 private:
  struct TFieldDef {
    std::u16string Name;
    TzdFieldType Type;
    int32_t Size;
    bool Required;
  };
  struct TIndexDef {
    std::u16string Name;
    std::u16string Fields;
    TzdMemIndexOptions Options;
  };
  std::vector<TFieldDef> mFieldDefs;
  std::vector<TIndexDef> mIndexDefs;
  bool mCreated = false;
};
