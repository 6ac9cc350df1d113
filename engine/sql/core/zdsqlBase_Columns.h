// Column and field references and the result-column list, as far as the
// node base needs them: their fields, constructors, name properties and
// registration. Resolution, values, copies and the stream form of these
// nodes are the work of the column-reference unit that completes them.
//
// Name nodes hold a name as a token of the parsed text or as a string: the
// getter answers the token's unquoted text when there is a token, else the
// stored string; the setter stores a new value only when it differs from
// what the getter answers, and then drops the token.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase_Nodes.h"

// A token-or-string name (see the head of the file).
class TzdSqlNameHolder {
 public:
  std::u16string Get() const { return nhToken != nullptr ? TokenUnquotedStr(nhToken) : nhText; }
  void Set(const std::u16string& aValue) {
    if (aValue == Get()) return;
    nhText = aValue;
    nhToken = nullptr;
  }
  PTokenRecord GetToken() const { return nhToken; }
  void SetToken(PTokenRecord aToken) { nhToken = aToken; }

 private:
  PTokenRecord nhToken = nullptr;
  std::u16string nhText;
};

// One result column of a SELECT-like statement.
class TzdColumn {
 public:
  std::u16string GetName() const { return cName.Get(); }
  void SetName(const std::u16string& aName) { cName.Set(aName); }
  PTokenRecord GetToken() const { return cName.GetToken(); }
  void SetToken(PTokenRecord aToken) { cName.SetToken(aToken); }
  // The column's expression or other owner data (owned by the list only
  // for hidden columns).
  TzdObject* GetInfo() const { return FInfo; }
  void SetInfo(TzdObject* aInfo) { FInfo = aInfo; }
  bool GetHidden() const { return FHidden; }
  void SetHidden(bool aHidden) { FHidden = aHidden; }

 private:
  TzdSqlNameHolder cName;
  TzdObject* FInfo = nullptr;
  bool FHidden = false;
};

// The output columns of a SELECT-like statement, in order.
class TzdColumnList {
 public:
  TzdColumnList() = default;
  TzdColumnList(const TzdColumnList&) = delete;
  TzdColumnList& operator=(const TzdColumnList&) = delete;
  ~TzdColumnList();

  int32_t Count() const { return static_cast<int32_t>(clItems.size()); }
  TzdColumn* GetColumn(int32_t aIndex) const;
  TzdColumn* AddColumn(const std::u16string& aName, TzdObject* aInfo, bool aHidden = false);
  void Clear();

 private:
  std::vector<std::unique_ptr<TzdColumn>> clItems;
};

// A column reference or a function reference.
class TzdSqlFieldRef : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlFieldRef, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  std::u16string GetFieldNameStr() const { return FFieldName.Get(); }
  void SetFieldNameStr(const std::u16string& aName) { FFieldName.Set(aName); }
  PTokenRecord GetFieldName() const { return FFieldName.GetToken(); }
  void SetFieldName(PTokenRecord aToken) { FFieldName.SetToken(aToken); }
  std::u16string GetTableNameStr() const { return FTableName.Get(); }
  void SetTableNameStr(const std::u16string& aName) { FTableName.Set(aName); }
  PTokenRecord GetTableName() const { return FTableName.GetToken(); }
  void SetTableName(PTokenRecord aToken) { FTableName.SetToken(aToken); }
  std::u16string GetDatabaseNameStr() const { return FDatabaseName.Get(); }
  void SetDatabaseNameStr(const std::u16string& aName) { FDatabaseName.Set(aName); }
  PTokenRecord GetDatabaseName() const { return FDatabaseName.GetToken(); }
  void SetDatabaseName(PTokenRecord aToken) { FDatabaseName.SetToken(aToken); }

  // The arguments of a function reference (value expressions, owned), in
  // order; a reference with an argument list, even an empty one, is a call.
  void AddArg(TzdSqlNode* aArg) { FArgs.emplace_back(aArg); }
  int32_t GetArgCount() const { return static_cast<int32_t>(FArgs.size()); }
  TzdSqlNode* GetArg(int32_t aIndex) const { return FArgs.at(static_cast<size_t>(aIndex)).get(); }

  // A column reference reports itself only (its arguments belong to the
  // work that completes it).
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool /*aIncludeNested*/) override {
    aCallback(this, aUserData);
  }

  // Binds the column directly (statements that bind references themselves).
  // The column is watched through its table proxy's lifetime token: once
  // the proxy is freed the reference no longer answers with it.
  void SetField(TzdSqlFieldProxy* aField);
  // The bound column while its table proxy lives, else nil.
  TzdSqlFieldProxy* GetBoundField();
  // The bound column's type; EzdInternalSQLException "Invalid field" without
  // one.
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  int32_t GetSize(TzdSqlContext* aContext) override;
  int32_t GetDecimals(TzdSqlContext* aContext) override;
  // The bound column's value; EzdInternalSQLException "Invalid field"
  // without one.
  TzdVariant GetValue(TzdSqlContext* aContext);
  // The column's locale for text types, else nil.
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext);
  // Forgets the bound column.
  void Unbind();
  std::u16string ToString() override;

 private:
  TzdSqlFieldProxy* RequireField();

  TzdSqlNameHolder FFieldName;
  TzdSqlNameHolder FTableName;
  TzdSqlNameHolder FDatabaseName;
  std::vector<TzdSqlNodePtr> FArgs;
  TzdSqlFieldProxy* FField = nullptr;
  TzdInterfaceRef<IzdLifetimeMonitorRef> FFieldLifetimeMonitor;
};

// A column name of the parser.
class TzdSqlColumn : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlColumn, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  std::u16string GetColumnNameStr() const { return FColumnName.Get(); }
  void SetColumnNameStr(const std::u16string& aName) { FColumnName.Set(aName); }
  PTokenRecord GetColumnName() const { return FColumnName.GetToken(); }
  void SetColumnName(PTokenRecord aToken) { FColumnName.SetToken(aToken); }

 private:
  TzdSqlNameHolder FColumnName;
};

// A column named with an optional table qualifier (the base of the GROUP BY
// and ORDER BY columns).
class TzdSqlBaseColumn : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlBaseColumn, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  std::u16string GetFieldNameStr() const { return FFieldName.Get(); }
  void SetFieldNameStr(const std::u16string& aName) { FFieldName.Set(aName); }
  PTokenRecord GetFieldName() const { return FFieldName.GetToken(); }
  void SetFieldName(PTokenRecord aToken) { FFieldName.SetToken(aToken); }
  std::u16string GetTableNameStr() const { return FTableName.Get(); }
  void SetTableNameStr(const std::u16string& aName) { FTableName.Set(aName); }
  PTokenRecord GetTableName() const { return FTableName.GetToken(); }
  void SetTableName(PTokenRecord aToken) { FTableName.SetToken(aToken); }

 private:
  TzdSqlNameHolder FFieldName;
  TzdSqlNameHolder FTableName;
};

// An item that defines a result or target column.
class TzdSqlColumnDefiner : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlColumnDefiner, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  // Adds the item's column to aTarget's column list.
  virtual void AddColumnDef(TzdSqlColumnListOwner* aTarget);
};

// A target column of INSERT.
class TzdSqlInsertItem : public TzdSqlColumnDefiner {
 public:
  ZD_DECLARE_CLASS(TzdSqlInsertItem, TzdSqlColumnDefiner)
  using TzdSqlColumnDefiner::TzdSqlColumnDefiner;

  std::u16string GetColumnNameStr() const { return FColumnName.Get(); }
  void SetColumnNameStr(const std::u16string& aName) { FColumnName.Set(aName); }
  PTokenRecord GetColumnName() const { return FColumnName.GetToken(); }
  void SetColumnName(PTokenRecord aToken) { FColumnName.SetToken(aToken); }

 private:
  TzdSqlNameHolder FColumnName;
};
