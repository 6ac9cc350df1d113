// The small list nodes of a query (part of the query unit zdsqlTableExp):
// the columns of USING, the columns of GROUP BY, the items of ORDER BY, the
// aggregates of a query and the ORDER BY scope that maps output column
// names to their positions.
//
// What the classes keep true, and why:
// - A COLLATE name is resolved to its locale when the locale is first asked
//   (an unknown name fails then, not when it is parsed), and a copy keeps the
//   name, so a copy made before that first question still resolves it.
// - Names compare regardless of letter case.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/zdllList.h"
#include "engine/dictionary/zdsdDataDictionary_Keys.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/expressions/zdsqlCondExp_Compare.h"

class TzdStringList;

class TzdSqlUsingItem : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlUsingItem, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  std::u16string GetColumnNameStr() const { return FColumnName.Get(); }
  void SetColumnNameStr(const std::u16string& aName) { FColumnName.Set(aName); }
  PTokenRecord GetColumnName() const { return FColumnName.GetToken(); }
  void SetColumnName(PTokenRecord aToken) { FColumnName.SetToken(aToken); }

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  // " " + the column name.
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

 private:
  TzdSqlNameHolder FColumnName;
};

class TzdSqlUsingList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlUsingList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;

  TzdSqlUsingItem* GetUsingItem(int32_t aIndex) const { return static_cast<TzdSqlUsingItem*>(GetItem(aIndex)); }
  // Some item names aName (letter case ignored).
  bool ReferencesFieldName(const std::u16string& aName) const;
  // The same on aColumnName; aTableName is not consulted.
  bool ReferencesColumn(const std::u16string& aTableName, const std::u16string& aColumnName) const;
};

// A GROUP BY column with its collation.
class TzdSqlGroupColumn : public TzdSqlBaseColumn {
 public:
  ZD_DECLARE_CLASS(TzdSqlGroupColumn, TzdSqlBaseColumn)
  using TzdSqlBaseColumn::TzdSqlBaseColumn;

  TzdSqlCompareFlags* GetCompareFlags() const { return FCompareFlags.get(); }
  void SetCompareFlags(TzdSqlCompareFlags* aValue) { FCompareFlags.reset(aValue); }
  // 0: none given or not yet resolved.
  int32_t GetLocaleInt() const { return FLocaleInt; }
  void SetLocaleInt(int32_t aValue) { FLocaleInt = aValue; }
  std::u16string GetCollationNameStr() const { return FCollationName.Get(); }
  void SetCollationNameStr(const std::u16string& aValue) { FCollationName.Set(aValue); }
  PTokenRecord GetCollationName() const { return FCollationName.GetToken(); }
  void SetCollationName(PTokenRecord aToken) { FCollationName.SetToken(aToken); }
  // FLocaleInt, else the locale of the collation name (stored; an unknown
  // name raises "Unknown collation:%s"), else 0.
  int32_t GetLocale();
  // "table.field", or the field alone.
  std::u16string QualifiedName(TzdSqlContext* aContext) const;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  // " " + [table + "."] + field.
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

 private:
  TzdSqlOwned<TzdSqlCompareFlags> FCompareFlags;
  int32_t FLocaleInt = 0;
  TzdSqlNameHolder FCollationName;
};

class TzdSqlGroupColumnList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlGroupColumnList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;

  TzdSqlGroupColumn* GetGroupColumn(int32_t aIndex) const { return static_cast<TzdSqlGroupColumn*>(GetItem(aIndex)); }
  // True for "*"; else some item's field name is aColName (letter case
  // ignored).
  bool Contains(TzdSqlContext* aContext, const std::u16string& aColName) const;
  // Some item whose qualifier, when it has one, is aTableName and whose
  // field is aColumnName.
  bool ReferencesColumn(const std::u16string& aTableName, const std::u16string& aColumnName) const;
};

class TzdSqlOrderColumn : public TzdSqlBaseColumn {
 public:
  ZD_DECLARE_CLASS(TzdSqlOrderColumn, TzdSqlBaseColumn)
  using TzdSqlBaseColumn::TzdSqlBaseColumn;

  // "table." + field, or the field alone; the field in double quotes when
  // it holds a blank or is a reserved word.
  std::u16string QualifiedName() const;
  // True when qualified; a qualifier equal to aAliasName adds the field to
  // aQualRefList.
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) const;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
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
  void SetCollationNameStr(const std::u16string& aValue) { FCollationName.Set(aValue); }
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
  // As TzdSqlGroupColumn::GetLocale.
  int32_t GetLocale();
  // The column's answer (true for an item given by position).
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) const;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  // The column's text trimmed, or " " + position, then the options.
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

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

  TzdSqlOrderItem* GetOrderItem(int32_t aIndex) const { return static_cast<TzdSqlOrderItem*>(GetItem(aIndex)); }
  // Every item's answer is true.
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) const;
  // Some item whose column has no qualifier or the qualifier aTableName,
  // and the field aColumnName (items given by position never).
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) const;
};

// The aggregates of one query (TzdSqlAggregate). Not registered: it is never
// stored.
class TzdSqlAggregateList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlAggregateList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;

  // False only when every aggregate is a COUNT that needs no record: COUNT
  // without argument, or COUNT of the plain field that the owning query's
  // first GROUP BY column names.
  bool NeedToReadRecords(TzdSqlContext* aContext);
};

// The output column names of a query with their positions (not a node).
class TzdSqlOrderByScope : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlOrderByScope)
  TzdSqlOrderByScope();

  void Clear() { FUnqualColumnList.Clear(); }
  // Adds aColumnName with the number of names held before as its position.
  void AddColumn(const std::u16string& aColumnName);
  // The position, -1 when absent; absent with aMustExist raises
  // "Unknown column in ORDER BY clause:%s".
  int32_t FindColumn(const std::u16string& aColumnName, bool aMustExist) const;
  int32_t Count() const { return FUnqualColumnList.Count(); }

 private:
  TzdFastStringListIC FUnqualColumnList;
};
