// The proxies' support objects: the field list of a table proxy.
#include "engine/sql/core/zdsqlProxies.h"

TzdSQLFieldList::~TzdSQLFieldList() { Clear(); }

int32_t TzdSQLFieldList::AddField(TzdSqlFieldProxy* aItem) {
  std::unique_ptr<TzdSqlFieldProxy, TzdFreeDeleter> item(aItem);
  fItems.push_back({aItem->Name(), std::move(item)});
  return Count() - 1;
}

void TzdSQLFieldList::Clear() {
  // Last first, as they were made.
  while (!fItems.empty()) fItems.pop_back();
}

TzdSqlFieldProxy* TzdSQLFieldList::FieldByName(std::u16string_view aName) const {
  for (const TEntry& entry : fItems) {
    if (TzdStringList::CompareOrdinalIgnoreCase(entry.Name, aName) == 0) return entry.Proxy.get();
  }
  return nullptr;
}
