// INSERT, UPDATE, DELETE and ASSERT TABLE with their row and item nodes
// (unit zdsqlStatements). Here so far: the fields the compile pass fills,
// the constructors and the registration; binding, execution, copies, text
// and stream forms are the work of the data manipulation units, and until
// then raise the abstract error of the node base.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlTableExp.h"

// One value of a VALUES row: DEFAULT, NULL (nothing set) or an expression.
class TzdSqlValueItem : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlValueItem, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  bool FDefault = false;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimplex;
};

// One parenthesised row of VALUES.
class TzdSqlValueList : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlValueList, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  void Add(TzdSqlOwned<TzdSqlValueItem> aItem) { FItems.push_back(std::move(aItem)); }
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  TzdSqlValueItem* GetItem(int32_t aIndex) const { return FItems.at(static_cast<size_t>(aIndex)).get(); }

 private:
  std::vector<TzdSqlOwned<TzdSqlValueItem>> FItems;
};

// The rows of VALUES.
class TzdSqlValueListList : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlValueListList, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  void Add(TzdSqlOwned<TzdSqlValueList> aRow) { FRows.push_back(std::move(aRow)); }
  int32_t GetCount() const { return static_cast<int32_t>(FRows.size()); }
  TzdSqlValueList* GetRow(int32_t aIndex) const { return FRows.at(static_cast<size_t>(aIndex)).get(); }
  // Moves every row of aOther to the end of this list, which becomes their
  // parent (the caller gives the nodes below them their new owner).
  void Merge(TzdSqlValueListList* aOther);

 private:
  std::vector<TzdSqlOwned<TzdSqlValueList>> FRows;
};

class TzdSqlINSERT : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlINSERT, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FTableName = nullptr;
  bool FDefaultValues = false;
  // A list of TzdSqlInsertItem.
  TzdSqlOwned<TzdSqlNodeList> FInsertColumnList;
  TzdSqlOwned<TzdSqlTableExp> FTableExp;
  TzdSqlOwned<TzdSqlValueListList> FValueListList;
  // The VALUES rows take no parameter and give the same values whenever
  // they are evaluated (literals and operators only): the condition for
  // merging further rows into this statement, kept so that it is not asked
  // again of every row merged so far.
  bool FRowsMergeable = false;
};

class TzdSqlUpdateItem : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlUpdateItem, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  PTokenRecord FColumnName = nullptr;
  bool FDefault = false;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimplex;  // nil for NULL and DEFAULT
};

class TzdSqlUpdateList : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlUpdateList, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  void Add(TzdSqlOwned<TzdSqlUpdateItem> aItem) { FItems.push_back(std::move(aItem)); }
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  TzdSqlUpdateItem* GetItem(int32_t aIndex) const { return FItems.at(static_cast<size_t>(aIndex)).get(); }

 private:
  std::vector<TzdSqlOwned<TzdSqlUpdateItem>> FItems;
};

class TzdSqlUPDATE : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlUPDATE, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  TzdSqlTableRef* GetTableRef() const { return FTableRef.get(); }
  void SetTableRef(TzdSqlTableRef* aValue) { FTableRef.reset(aValue); }

  TzdSqlOwned<TzdSqlUpdateList> FUpdateList;
  TzdSqlOwned<TzdSqlCondExp> FCondExpWhere;

 private:
  TzdSqlOwned<TzdSqlTableRef> FTableRef;
};

class TzdSqlDELETE : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlDELETE, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  TzdSqlTableRef* GetTableRef() const { return FTableRef.get(); }
  void SetTableRef(TzdSqlTableRef* aValue) { FTableRef.reset(aValue); }

  TzdSqlOwned<TzdSqlCondExp> FCondExpWhere;

 private:
  TzdSqlOwned<TzdSqlTableRef> FTableRef;
};

// ASSERT TABLE a = TABLE b [ IGNORE ORDER ].
class TzdSqlAssertion : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlAssertion, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  PTokenRecord FTableName1 = nullptr;
  PTokenRecord FTableName2 = nullptr;
  bool FIgnoreOrder = false;
};
