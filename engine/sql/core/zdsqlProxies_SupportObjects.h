// Support objects of the database proxy. Part of the unit zdsqlProxies.
// Here: the dictionary cache, the record of a secondary database, the
// description of a FOREIGN KEY under construction and the table proxy of a
// trigger's rows.
//
// What they keep true, and why:
// - The dictionary cache keeps only dictionaries the server answered: a
//   table that does not exist (or cannot be read) is asked for again next
//   time, so a table made later is found.
// - A secondary database's proxy shares the primary's transaction context,
//   so one transaction covers both; it goes with its record.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllList.h"
#include "engine/base/zdllMemoryManager.h"
#include "engine/dictionary/zdsdTypes.h"
#include "engine/sql/core/zdsqlProxies_Table.h"

class TzdDataDictionary;
class TzdSqlAbstractDatabase;
class TzdSqlDatabaseProxy;

class TzdSqlDictionaryCache : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlDictionaryCache)
  explicit TzdSqlDictionaryCache(TzdSqlAbstractDatabase* aDatabase);
  ~TzdSqlDictionaryCache() override;

  // The cached dictionary of aTableName (letter case ignored), else the
  // server's, cached; nil (nothing cached) when the server refuses.
  TzdDataDictionary* GetDictionary(std::u16string_view aTableName);
  int32_t Count() const { return FDictionaryList.Count(); }

 private:
  TzdSqlAbstractDatabase* FDatabase = nullptr;
  TzdFastStringListIC FDictionaryList;  // name -> TzdDataDictionary (owned)
};

class TzdSqlSecondaryDatabase : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlSecondaryDatabase)
  // Takes aDatabase over.
  TzdSqlSecondaryDatabase(TzdSqlDatabaseProxy* aDatabase, std::u16string_view aAlias);
  ~TzdSqlSecondaryDatabase() override;
  TzdSqlDatabaseProxy* GetDatabase() const { return FDatabase; }
  const std::u16string& GetAlias() const { return FAlias; }

 private:
  TzdSqlDatabaseProxy* FDatabase = nullptr;
  std::u16string FAlias;
};

enum TzdSqlReferenceAction : uint8_t;

// One FOREIGN KEY as CREATE TABLE and ALTER TABLE collect it.
class TzdSqlForeignKeyConstraint : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlForeignKeyConstraint)
  TzdSqlForeignKeyConstraint();

  void AddColumn(int32_t aColumn, TzdFieldType aFieldType);
  void AddForeignColumnName(const std::u16string& aName);
  int32_t GetColumn(int32_t aIndex) const { return FColumns.at(size_t(aIndex)); }
  TzdFieldType GetColumnType(int32_t aIndex) const { return FColumnTypes.at(size_t(aIndex)); }
  int32_t ColumnCount() const { return int32_t(FColumns.size()); }
  const std::vector<std::u16string>& GetForeignColumns() const { return FForeignColumns; }

  std::u16string Name;
  std::u16string TableName;
  std::u16string IndexName;
  TzdSqlReferenceAction UpdateAction;
  TzdSqlReferenceAction DeleteAction;

 private:
  std::vector<int32_t> FColumns;
  std::vector<TzdFieldType> FColumnTypes;
  std::vector<std::u16string> FForeignColumns;
};

// The table proxy through which a trigger body reads its table's old and
// new rows. Close requests of the server engine are not forwarded for it.
class TzdSqlTableProxyForTriggers : public TzdSqlTableProxy {
 public:
  ZD_CLASS_NAME(TzdSqlTableProxyForTriggers)
  using TzdSqlTableProxy::TzdSqlTableProxy;
  void SetCloseNotification(TzdInterfaceRef<IzdRequestCloseHandler> aRequestCloseHandler) override;
};
