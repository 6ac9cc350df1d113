// Column and field references and the result-column list: the names of the
// parser, and the reference that resolves a name to a column, a function,
// an external field or a local variable and answers its type and value.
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

#include "engine/sql/core/zdsqlBase_FunctionLookup.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/core/zdsqlProxies_VariantList.h"

class TzdSqlSimpleExpression;
class TzdSqlTableProxy;
class TzdStringList;

// A name needs double quotes unless it is empty, or begins with a letter
// (A to Z, a to z), "_" or "@" and goes on with those or digits.
bool zdSqlNeedsQuotes(std::u16string_view aName);
// Two names are the same regardless of letter case.
bool zdSqlSameName(std::u16string_view a, std::u16string_view b);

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

// A column reference or a function reference: a column, a qualified
// column, a local variable, a field of the record an SQL filter or CHECK
// constraint looks at, or a call of a function. On first use it resolves
// what the name denotes, in this order: a stored, script or external
// function; a column; an external field; a built-in function; a local
// variable. Unbind forgets the resolution and everything derived from it.
class TzdSqlFieldRef final : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlFieldRef, TzdSqlNode)
  explicit TzdSqlFieldRef(TzdSqlNode* aParent);
  ~TzdSqlFieldRef() override;

  // The stored string, else the token's unquoted text.
  std::u16string GetFieldNameStr() const { return FFieldName.Get(); }
  // A new name that (trimmed) begins with a double quote is a quoted one.
  void SetFieldNameStr(const std::u16string& aName);
  PTokenRecord GetFieldName() const { return FFieldName.GetToken(); }
  void SetFieldName(PTokenRecord aToken) { FFieldName.SetToken(aToken); }
  std::u16string GetTableNameStr() const { return FTableName.Get(); }
  void SetTableNameStr(const std::u16string& aName) { FTableName.Set(aName); }
  PTokenRecord GetTableName() const { return FTableName.GetToken(); }
  void SetTableName(PTokenRecord aToken) { FTableName.SetToken(aToken); }
  // The written database name, else the default database of the owner
  // statement's proxy.
  std::u16string GetDatabaseNameStr() const;
  void SetDatabaseNameStr(const std::u16string& aName) { FDatabaseName.Set(aName); }
  PTokenRecord GetDatabaseName() const { return FDatabaseName.GetToken(); }
  void SetDatabaseName(PTokenRecord aToken) { FDatabaseName.SetToken(aToken); }
  // The name was written in double quotes (a quoted name is never a
  // function).
  bool GetQuoted() const;
  // " at line %d, pos %d" of the name, empty without a token.
  std::u16string GetLocationStr() const { return TokenPosStr(GetFieldName()); }
  // The reference stands for "table.*".
  bool GetWasWildcard() const { return FWasWildcard; }
  void SetWasWildcard(bool aValue) { FWasWildcard = aValue; }
  // The reference was made by expanding "*" (never a function).
  bool GetAddedByWildcard() const { return FAddedByWildcard; }
  void SetAddedByWildcard(bool aValue) { FAddedByWildcard = aValue; }

  // The arguments of a function reference (value expressions, owned), in
  // order.
  void AddArg(TzdSqlNode* aArg) { FArgs.emplace_back(aArg); }
  int32_t GetArgCount() const { return static_cast<int32_t>(FArgs.size()); }
  TzdSqlNode* GetArg(int32_t aIndex) const { return FArgs.at(static_cast<size_t>(aIndex)).get(); }

  // Binds the column directly (statements that bind references themselves).
  // The column is watched through its table proxy's lifetime token: once
  // the proxy is freed the reference no longer answers with it.
  void SetField(TzdSqlFieldProxy* aField);
  // The bound column while its table proxy lives, else nil.
  TzdSqlFieldProxy* GetBoundField();
  // Resolves when needed; nil for a local variable, an external field or a
  // function; binds the column again when its table proxy went.
  TzdSqlFieldProxy* GetField(TzdSqlContext* aContext, bool aRaiseExceptions);
  // The resolved function, nil for none.
  TzdSqlCallable* GetFunctionRef() const { return FFunction; }

  TzdFieldType GetType(TzdSqlContext* aContext) override;
  int32_t GetSize(TzdSqlContext* aContext) override;
  int32_t GetDecimals(TzdSqlContext* aContext) override;
  // The value: a local's (a fixed-length text local padded to its size), an
  // external field's, a function's or the column's; "Invalid field"
  // (EzdInternalSQLException) without any.
  TzdVariant GetValue(TzdSqlContext* aContext);
  bool IsNull(TzdSqlContext* aContext);
  // The locale of a text value, else nil.
  TzdLocaleDescriptor* GetLocaleDesc(TzdSqlContext* aContext);
  // Raises a type mismatch when the type cannot stand for aExpectedType.
  void MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType);
  // The value as text padded on the right to at least aLength characters.
  TzdVariant GetValueAsLenString(const TzdVariant& aValue, int32_t aLength);

  // --- questions about the reference ----------------------------------------
  bool IsAggregate(bool aStrict);
  bool IsDeterministic(TzdSqlContext* aContext, bool aWithinRow);
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
  bool IsFieldFrom(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                   bool& aSameCase, bool aUpperLowerAccepted, bool aRaiseExceptions);
  // UPPER(x): aArgument := x ("UPPER expression is empty: %s" without an
  // argument list).
  bool IsUpperExpr(TzdSqlNode*& aArgument);
  bool IsColumnRef();
  bool IsLocalVariable(TzdSqlContext* aContext, std::u16string& aLocalNameStr);
  bool RefersToContextVar(TzdSqlContext* aContext);
  bool IsOuterReference(TzdSqlContext* aContext);
  // An ancestor is an aggregate; with aWithin, only one below aWithin
  // counts (an aggregate of an enclosing query is not this query's).
  bool IsOwnedByAggregate(const TzdSqlNode* aWithin = nullptr);
  // Unquoted, unqualified and known to a function resolver.
  bool IsUnqualifiedFunction();
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList);
  // The names, qualified and quoted on demand: t."my col".
  std::u16string GetTitle(bool aQualified, bool aQuoted);

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  std::u16string ToString() override;
  // The reference, then each argument.
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  // Unbinds every argument, forgets the column, the function, the argument
  // values typed for it and the resolved type.
  void Unbind();

 private:
  // Done once until Unbind (see the head of the class).
  void Resolve(TzdSqlContext* aContext, bool aRaiseExceptions);
  void EnsureResolved(TzdSqlContext* aContext) {
    if (!TypeKnown) Resolve(aContext, true);
  }
  // Step by step: the function checks, the column or external field.
  void ResolveFunction(TzdSqlContext* aContext, const TzdSqlFunctionFound& aFound);
  void CheckArgumentTypes(TzdSqlContext* aContext);
  bool ResolveColumn(TzdSqlContext* aContext, bool aRaiseExceptions, bool aWasLocal);
  TzdSqlFieldProxy* BindField(TzdSqlContext* aContext);
  TzdSqlDatabaseProxy* ReferenceDatabase();
  TzdVariant EvaluateFunction(TzdSqlContext* aContext);
  TzdVariant LocalValue(TzdSqlContext* aContext);
  void ReleaseFunction();
  TzdSqlSimpleExpression* Arg(size_t aIndex) const;
  // The name and its location, for messages.
  std::u16string NameAndLocation() const { return GetFieldNameStr() + GetLocationStr(); }

  TzdSqlNameHolder FFieldName;
  TzdSqlNameHolder FTableName;
  TzdSqlNameHolder FDatabaseName;
  std::vector<TzdSqlNodePtr> FArgs;
  bool TypeKnown = false;
  TzdFieldType FType = zdtBoolean;
  int32_t FSize = 0;
  int32_t FDecimals = 0;
  TzdSqlFieldProxy* FField = nullptr;
  TzdInterfaceRef<IzdLifetimeMonitorRef> FFieldLifetimeMonitor;
  TzdSqlCallable* FFunction = nullptr;
  bool FFunctionIntrinsic = false;
  bool fFunctionInternal = true;
  bool FWasWildcard = false;
  int32_t ExternalIndex = -1;
  TzdLocaleDescriptor* FLocaleDesc = nullptr;
  bool IsLocalVar = false;
  bool FIsOuterReference = false;
  bool FAddedByWildcard = false;
  bool fQuoted = false;
  TzdTypedVariantListRef fFuncArgs;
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

  // The column name is all there is to copy, compare (letter case
  // ignored), store and show.
  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override { return GetColumnNameStr(); }
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) override { aCallback(this, aUserData); }

 private:
  TzdSqlNameHolder FColumnName;
};
