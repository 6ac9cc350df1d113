// INSERT, UPDATE, DELETE and ASSERT TABLE with their row and item nodes
// (unit zdsqlStatements). The compile pass fills the fields; binding,
// execution, copies, text and stream forms are in zdsqlDataManip_*.cpp and
// zdsqlPSM_Assert.cpp. An operation a statement does not have raises the
// abstract error of the node base.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/sql/core/zdsqlBase_CloseRequest.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/query/zdsqlTableExp_TableRef.h"

class TzdSqlRowBuilder;

// One value of a VALUES row: DEFAULT, NULL (nothing set) or an expression.
class TzdSqlValueItem : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlValueItem, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  // The expression's; "undefined" for NULL and DEFAULT, whose size is 1
  // and decimals 0.
  TzdFieldType GetType(TzdSqlContext* aContext) override;
  int32_t GetSize(TzdSqlContext* aContext) override;
  int32_t GetDecimals(TzdSqlContext* aContext) override;
  bool IsNull() const { return FSimplex == nullptr; }
  bool IsDeterministic(bool aWithinRow);
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  void Unbind();

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

  bool FDefault = false;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimplex;
};

// One parenthesised row of VALUES; deterministic while every item is.
class TzdSqlValueList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlValueList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;

  // The item must be a value item.
  TzdSqlNode* Add(TzdSqlNode* aItem) override;
  void Add(TzdSqlOwned<TzdSqlValueItem> aItem) { Add(static_cast<TzdSqlNode*>(aItem.release())); }
  TzdSqlValueItem* GetItem(int32_t aIndex) const {
    return static_cast<TzdSqlValueItem*>(TzdSqlNodeList::GetItem(aIndex));
  }
  bool IsDeterministic() const { return FIsDeterministic; }
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  void Unbind();
  std::u16string ToString() override;

 private:
  bool FIsDeterministic = true;
};

// The rows of VALUES; deterministic while every row is.
class TzdSqlValueListList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlValueListList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;

  // The item must be a value row.
  TzdSqlNode* Add(TzdSqlNode* aItem) override;
  void Add(TzdSqlOwned<TzdSqlValueList> aRow) { Add(static_cast<TzdSqlNode*>(aRow.release())); }
  TzdSqlValueList* GetRow(int32_t aIndex) const {
    return static_cast<TzdSqlValueList*>(TzdSqlNodeList::GetItem(aIndex));
  }
  bool IsDeterministic() const { return FIsDeterministic; }
  // Moves every row of aOther, in order, to the end of this list and
  // leaves aOther empty; the determinism flag stays as it was (the parser
  // merges only rows it found deterministic).
  void Merge(TzdSqlValueListList* aOther);
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  void Unbind();
  std::u16string ToString() override;

 private:
  bool FIsDeterministic = true;
};

// INSERT INTO with DEFAULT VALUES, VALUES rows or a query. The target
// table is the column-list owner's table (GetT), owned while its proxy
// names the node as owner; the columns' infos are the target fields.
class TzdSqlINSERT : public TzdSqlColumnListOwner {
 public:
  ZD_DECLARE_CLASS(TzdSqlINSERT, TzdSqlColumnListOwner)
  using TzdSqlColumnListOwner::TzdSqlColumnListOwner;
  bool IsDataChange() const override { return true; }
  ~TzdSqlINSERT() override;

  int32_t GetStreamVersion() const override { return 2; }
  std::u16string TableNameStr() const;
  void SetTableNameStr(const std::u16string& aValue);
  // The default database of the statement's database proxy when none is
  // named.
  std::u16string DatabaseNameStr() const;
  void SetDatabaseNameStr(const std::u16string& aValue);
  // Frees the column list, the query and the VALUES rows (never while
  // bound).
  void Clear();

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void Bind(bool aPrebinding, TzdSqlContext* aContext) override;
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool Simplify() override;
  void Unbind() override;

  PTokenRecord FDatabaseName = nullptr;
  std::u16string FDatabaseNameStr;
  PTokenRecord FTableName = nullptr;
  std::u16string FTableNameStr;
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

 private:
  void OpenTarget();
  void ReleaseTarget();
  // Acts on a close request that came while the statement was in use, once
  // no enclosing use is left (zdsqlBase_CloseRequest.h). aAfterRun: the
  // changes are committed, so a failing release is not raised (the mark
  // stays for the next execution).
  void LetGoIfAsked(bool aAfterRun);
  uint32_t InsertFromQuery(TzdSqlContext* aContext, int64_t& aRowsAffected);
  uint32_t InsertFromValues(TzdSqlContext* aContext, int64_t& aRowsAffected);

  bool Bound = false;
  bool Binding = false;
  TzdSqlCloseRequest siRequestClose;
};

// Whether a value of type aSource may be assigned to a column of type
// aTarget: the strict families, or with aNonStrict the rule that only
// keeps binary and memo values out of the wrong columns. A parameter also
// passes as a DateTime for a date or time column, as a character value for
// a GUID, and whenever its value is NULL (aParameterNull).
bool zdSqlAssignmentCompatible(TzdFieldType aSource, TzdFieldType aTarget, bool aNonStrict, bool aParameter,
                               bool aParameterNull);
// The two types lie in one family of the strict rule.
bool zdSqlSameAssignmentFamily(TzdFieldType aSource, TzdFieldType aTarget);
// The SQL name of a type: the varying form when aDecimals is 0.
std::u16string zdSqlTypeName(TzdFieldType aType, int32_t aDecimals);

// One "column = value" of UPDATE's SET clause. The value is computed for
// the current row first (CalcNewValue) and assigned afterwards
// (AssignNewValue), so that every item of a row sees the row as read.
class TzdSqlUpdateItem : public TzdSqlColumnDefiner {
 public:
  ZD_DECLARE_CLASS(TzdSqlUpdateItem, TzdSqlColumnDefiner)
  using TzdSqlColumnDefiner::TzdSqlColumnDefiner;

  // The token's unquoted text while it is set, else the string.
  std::u16string ColumnNameStr() const;
  void SetColumnNameStr(const std::u16string& aValue);

  // A column of the target statement's list, named by the item, whose
  // info is the item itself.
  void AddColumnDef(TzdSqlColumnListOwner* aTarget) override;
  // Refuses a value the field cannot take (the assignment rule of INSERT).
  void CheckTypes(TzdSqlContext* aContext, bool aNonStrict);
  void CalcNewValue(TzdSqlContext* aContext);
  // DEFAULT gives the field's default; NULL and values are stored.
  void AssignNewValue();
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool Simplify();
  void Unbind();

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

  PTokenRecord FColumnName = nullptr;
  std::u16string FColumnNameStr;
  TzdSqlOwned<TzdSqlSimpleExpression> FSimplex;  // nil for NULL and DEFAULT
  bool FDefault = false;
  TzdSqlFieldProxy* F = nullptr;  // the target field, set by the bind
  TzdVariant FNewValue;
};

// The SET items in the order written.
class TzdSqlUpdateList : public TzdSqlNodeList {
 public:
  ZD_DECLARE_CLASS(TzdSqlUpdateList, TzdSqlNodeList)
  using TzdSqlNodeList::TzdSqlNodeList;

  // The item must be an update item.
  TzdSqlNode* Add(TzdSqlNode* aItem) override;
  void Add(TzdSqlOwned<TzdSqlUpdateItem> aItem) { Add(static_cast<TzdSqlNode*>(aItem.release())); }
  TzdSqlUpdateItem* GetItem(int32_t aIndex) const {
    return static_cast<TzdSqlUpdateItem*>(TzdSqlNodeList::GetItem(aIndex));
  }
  void CheckTypes(TzdSqlContext* aContext, bool aNonStrict);
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool Simplify();
  void Unbind();
  // Computes every new value, then assigns them all, then writes the
  // current row of aTarget: the write's code.
  uint32_t Update(TzdSqlContext* aContext, TzdSqlTableProxy* aTarget);
};

// What UPDATE and DELETE share: the target table reference, the WHERE
// condition, the target opened for writing, the column binding, the row
// builder that finds the rows and the statement's own transaction around
// the collect-then-change passes.
class TzdSqlSearchedChange : public TzdSqlColumnListOwner {
 public:
  ZD_DECLARE_CLASS(TzdSqlSearchedChange, TzdSqlColumnListOwner)
  using TzdSqlColumnListOwner::TzdSqlColumnListOwner;
  ~TzdSqlSearchedChange() override;

  TzdSqlTableRef* GetTableRef() const { return FTableRef.get(); }
  // Frees the previous table reference.
  void SetTableRef(TzdSqlTableRef* aValue) { FTableRef.reset(aValue); }
  // Frees the children (never while bound).
  virtual void Clear();

  // The target's field when the qualifier is empty or names the target,
  // else the enclosing statement's answer.
  TzdSqlFieldProxy* BindColumn(TzdSqlContext* aContext, bool aInAggregate, const std::u16string& aDatabaseName,
                               const std::u16string& aTableName, const std::u16string& aColumnName,
                               const std::u16string& aSourceLoc, TzdSqlNode* aBindingNode,
                               TzdSqlBindingStyle aBindingStyle, bool& aIsOuterReference, bool aMustSucceed) override;
  void Bind(bool aPrebinding, TzdSqlContext* aContext) override;
  void Unbind() override;
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;

  TzdSqlOwned<TzdSqlCondExp> FCondExpWhere;

 protected:
  // The statement's text for no-processing mode.
  virtual const char16_t* NoProcessingText() const { return u""; }
  // The bind steps of the SET list (nothing for DELETE).
  virtual void BindItems(TzdSqlContext*) {}
  virtual void UnbindItems() {}
  // Before the first row is read (UPDATE checks its types).
  virtual void BeforeRows(TzdSqlContext*) {}
  // Re-reads the collected row aIndex (aDone rows changed so far) and
  // changes it: 0, 8708 for a row gone meanwhile (passed over), or the
  // code that ends the statement.
  virtual uint32_t ChangeRow(TzdSqlContext* aContext, int64_t aRecordID, size_t aIndex, int64_t aDone);
  // Changes every collected row at once where the statement can
  // (aHandled): 0 or the code that ends the statement, aChanged the rows
  // changed. Here: not handled, the rows go one by one.
  virtual uint32_t ChangeRowList(TzdSqlContext* aContext, const std::vector<int64_t>& aRecordIDs, int64_t& aChanged,
                                 bool& aHandled);
  // A column of the target is named by the WHERE condition or the SET
  // values (unqualified or qualified with the target), outside nested
  // statements.
  bool NamesTargetColumn(const std::u16string& aColumnName);
  void CopyCommon(TzdSqlSearchedChange* aSource);
  bool EqualsCommon(TzdSqlSearchedChange* aOther);

  TzdSqlOwned<TzdSqlTableRef> FTableRef;
  bool Bound = false;
  bool Binding = false;

 private:
  void OpenTarget(TzdSqlContext* aContext);
  void ReleaseTarget();
  // As INSERT's.
  void LetGoIfAsked(bool aAfterRun);
  uint32_t RunPasses(TzdSqlContext* aContext, int64_t& aRecordsRead, int64_t& aRowsAffected);

  TzdSqlCloseRequest FRequestClose;
  TzdSqlOwned<TzdSqlRowBuilder> RowBuilder;
  // The collected references, one 64-bit entry per row.
  std::vector<int64_t> FRecList;
};

// UPDATE table SET ... [ WHERE ... ].
class TzdSqlUPDATE : public TzdSqlSearchedChange {
 public:
  ZD_DECLARE_CLASS(TzdSqlUPDATE, TzdSqlSearchedChange)
  using TzdSqlSearchedChange::TzdSqlSearchedChange;
  bool IsDataChange() const override { return true; }
  ~TzdSqlUPDATE() override;

  void Clear() override;
  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool Simplify() override;

  TzdSqlOwned<TzdSqlUpdateList> FUpdateList;

 protected:
  const char16_t* NoProcessingText() const override { return u"UPDATE not supported in no processing mode"; }
  void BindItems(TzdSqlContext* aContext) override;
  void UnbindItems() override;
  void BeforeRows(TzdSqlContext* aContext) override;
  uint32_t ChangeRow(TzdSqlContext* aContext, int64_t aRecordID, size_t aIndex, int64_t aDone) override;
};

// DELETE FROM table [ WHERE ... ].
class TzdSqlDELETE : public TzdSqlSearchedChange {
 public:
  ZD_DECLARE_CLASS(TzdSqlDELETE, TzdSqlSearchedChange)
  using TzdSqlSearchedChange::TzdSqlSearchedChange;
  bool IsDataChange() const override { return true; }
  ~TzdSqlDELETE() override;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  bool Simplify() override;

 protected:
  const char16_t* NoProcessingText() const override { return u"DELETE FROM not supported in no processing mode"; }
  uint32_t ChangeRow(TzdSqlContext* aContext, int64_t aRecordID, size_t aIndex, int64_t aDone) override;
  uint32_t ChangeRowList(TzdSqlContext* aContext, const std::vector<int64_t>& aRecordIDs, int64_t& aChanged,
                         bool& aHandled) override;
};

// ASSERT TABLE a = TABLE b [ IGNORE ORDER ].
class TzdSqlAssertion : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlAssertion, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  PTokenRecord FTableName1 = nullptr;
  PTokenRecord FTableName2 = nullptr;
  bool FIgnoreOrder = false;

  // --- see zdsqlPSM_Assert.cpp ------------------------------------------------
  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void Bind(bool /*aPrebinding*/, TzdSqlContext* /*aContext*/) override {}
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& /*aTableName*/, const std::u16string& /*aColumnName*/) override {
    return false;
  }
  bool Simplify() override { return false; }
  void Unbind() override {}
  std::u16string TableName1Str() const { return FTableName1 ? TokenUnquotedStr(FTableName1) : FTableName1Str; }
  std::u16string TableName2Str() const { return FTableName2 ? TokenUnquotedStr(FTableName2) : FTableName2Str; }
  void SetTableName1Str(const std::u16string& aValue);
  void SetTableName2Str(const std::u16string& aValue);

  std::u16string FTableName1Str;
  std::u16string FTableName2Str;
};

// Raised by ASSERT TABLE at the first difference, and by TRY for a block
// that answered a non-zero code.
ZD_DECLARE_EXCEPTION(EzdSqlTestException, EzdBaseException);
