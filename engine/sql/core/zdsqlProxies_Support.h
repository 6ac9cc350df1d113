// Small objects the database and table proxies need. Part of the unit
// zdsqlProxies. Here: the field list of a table proxy.
//
// The field list owns its field proxies and keeps them in field order
// under the names they had when added; a name is found regardless of
// letter case, the first match from the first field on winning.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine/base/zdllMemoryManager.h"

class TzdSqlFieldProxy;
class TzdSqlTableProxy;

class TzdSQLFieldList {
 public:
  explicit TzdSQLFieldList(TzdSqlTableProxy* aOwnerTable) : fOwnerTable(aOwnerTable) {}
  ~TzdSQLFieldList();
  TzdSQLFieldList(const TzdSQLFieldList&) = delete;
  TzdSQLFieldList& operator=(const TzdSQLFieldList&) = delete;

  // Takes aItem over under its Name; answers its position.
  int32_t AddField(TzdSqlFieldProxy* aItem);
  // Frees every field proxy.
  void Clear();
  // The first field proxy of that name (letter case ignored), or nil.
  TzdSqlFieldProxy* FieldByName(std::u16string_view aName) const;
  // Unchecked: aIndex must be in 0 .. Count - 1.
  TzdSqlFieldProxy* GetItem(int32_t aIndex) const { return fItems[size_t(aIndex)].Proxy.get(); }
  const std::u16string& GetName(int32_t aIndex) const { return fItems[size_t(aIndex)].Name; }
  int32_t Count() const { return int32_t(fItems.size()); }
  TzdSqlTableProxy* GetOwnerTable() const { return fOwnerTable; }

 private:
  struct TEntry {
    std::u16string Name;
    std::unique_ptr<TzdSqlFieldProxy, TzdFreeDeleter> Proxy;
  };
  std::vector<TEntry> fItems;
  TzdSqlTableProxy* fOwnerTable = nullptr;
};
