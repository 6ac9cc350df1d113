// The small list nodes of a query (part of the query unit zdsqlTableExp):
// the columns of USING, the columns of GROUP BY and the items of ORDER BY.
// Here: the fields the parser fills, construction and ownership; their
// copies, text and stream forms are the work of the unit that completes
// them.
#pragma once

#include <cstdint>

#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/expressions/zdsqlCondExp_Compare.h"

class TzdSqlUsingItem : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlUsingItem, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  std::u16string GetColumnNameStr() const { return FColumnName.Get(); }
  void SetColumnNameStr(const std::u16string& aName) { FColumnName.Set(aName); }
  PTokenRecord GetColumnName() const { return FColumnName.GetToken(); }
  void SetColumnName(PTokenRecord aToken) { FColumnName.SetToken(aToken); }

 private:
  TzdSqlNameHolder FColumnName;
};

class TzdSqlUsingList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlUsingList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;
};

// A GROUP BY column with its collation.
class TzdSqlGroupColumn : public TzdSqlBaseColumn {
 public:
  ZD_DECLARE_CLASS(TzdSqlGroupColumn, TzdSqlBaseColumn)
  using TzdSqlBaseColumn::TzdSqlBaseColumn;

  TzdSqlCompareFlags* GetCompareFlags() const { return FCompareFlags.get(); }
  void SetCompareFlags(TzdSqlCompareFlags* aValue) { FCompareFlags.reset(aValue); }
  // 0: none given.
  int32_t GetLocaleInt() const { return FLocaleInt; }
  void SetLocaleInt(int32_t aValue) { FLocaleInt = aValue; }
  std::u16string GetCollationNameStr() const { return FCollationName.Get(); }
  PTokenRecord GetCollationName() const { return FCollationName.GetToken(); }
  void SetCollationName(PTokenRecord aToken) { FCollationName.SetToken(aToken); }

 private:
  TzdSqlOwned<TzdSqlCompareFlags> FCompareFlags;
  int32_t FLocaleInt = 0;
  TzdSqlNameHolder FCollationName;
};

class TzdSqlGroupColumnList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlGroupColumnList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;
};

class TzdSqlOrderColumn : public TzdSqlBaseColumn {
 public:
  ZD_DECLARE_CLASS(TzdSqlOrderColumn, TzdSqlBaseColumn)
  using TzdSqlBaseColumn::TzdSqlBaseColumn;
};

// An ORDER BY item: a column, or a position in the select list.
class TzdSqlOrderItem : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlOrderItem, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  // Nil when the item names a position.
  TzdSqlOrderColumn* GetColumn() const { return FColumn.get(); }
  void SetColumn(TzdSqlOrderColumn* aValue) { FColumn.reset(aValue); }
  std::u16string GetCollationNameStr() const { return FCollationName.Get(); }
  PTokenRecord GetCollationName() const { return FCollationName.GetToken(); }
  void SetCollationName(PTokenRecord aToken) { FCollationName.SetToken(aToken); }
  int32_t GetIndex() const { return FIndex; }
  void SetIndex(int32_t aValue) { FIndex = aValue; }
  bool GetDescending() const { return FDescending; }
  void SetDescending(bool aValue) { FDescending = aValue; }
  TzdSqlCompareFlags* GetCompareFlags() const { return FCompareFlags.get(); }
  void SetCompareFlags(TzdSqlCompareFlags* aValue) { FCompareFlags.reset(aValue); }
  bool GetIgnoreCase() const { return FIgnoreCase; }
  void SetIgnoreCase(bool aValue) { FIgnoreCase = aValue; }
  int32_t GetLocaleInt() const { return FLocaleInt; }
  void SetLocaleInt(int32_t aValue) { FLocaleInt = aValue; }
  TzdNullBehaviour GetNullBehaviour() const { return FNullBehaviour; }
  void SetNullBehaviour(TzdNullBehaviour aValue) { FNullBehaviour = aValue; }

 private:
  TzdSqlOwned<TzdSqlOrderColumn> FColumn;
  TzdSqlNameHolder FCollationName;
  int32_t FIndex = 0;
  bool FDescending = false;
  TzdSqlOwned<TzdSqlCompareFlags> FCompareFlags;
  bool FIgnoreCase = false;
  int32_t FLocaleInt = 0;
  TzdNullBehaviour FNullBehaviour = nbTop;
};

class TzdSqlOrderList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlOrderList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;
};
