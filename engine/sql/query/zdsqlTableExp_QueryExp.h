// Query expressions and set operations (part of the query unit
// zdsqlTableExp): a first operand (a joined table, a chain of query terms
// or a parenthesised query expression) followed by UNION and EXCEPT terms;
// a term is a first primary followed by INTERSECT primaries; a primary is a
// SELECT, a parenthesised chain or a routine's table.
//
// What the classes keep true, and why:
// - UNION and EXCEPT run strictly left to right over everything gathered so
//   far; INTERSECT binds tighter (a term's primaries are combined first).
// - Rows are compared by position; two NULLs are equal.
// - FResultTable stays the same proxy between evaluations (it takes over
//   the new result's cursor) so that holders of the proxy see new rows. A
//   node frees a result only while it is the result's owner and clears the
//   owner of a result it hands on.
// - Combining runs in a transaction level of its own (nested under the
//   user's explicit transaction): a failure rolls back that level only.
// - EXCEPT and INTERSECT find equal rows through an index over all columns
//   of the right-hand table, confirming with the row equality, so that
//   large operands stay linear-logarithmic; rows are taken out in the same
//   order as a pairwise scan would, so results and their order are those
//   of the plain definition.
//
// The node base recognises a query expression through IsSqlTableExp:
// statements owned by one share its lock container.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/expressions/zdsqlCondExp_Predicates.h"

class TzdSqlDatabaseProxy;

class TzdSqlContext;
class TzdSqlFieldProxy;
class TzdSqlJoinTableExp;
class TzdSqlNonJoinTableExp;
class TzdSqlNonJoinTablePrimary;
class TzdSqlNonJoinTableTerm;
class TzdSqlSELECT;
class TzdSqlTableProxy;

enum TzdSqlSetOp : uint8_t { soUnion, soExcept };

// Rebuilds a derived table's rows when the context's Generation or
// RecordsRead has moved on; empty when the rows never need rebuilding.
using TzdSqlTableRefresher = std::function<void(TzdSqlContext* aContext)>;

// The field list "t.*" expands to.
using TzdSqlFieldProxyList = std::vector<TzdSqlFieldProxy*>;

// Final, as are the non-join nodes below it: the walk from a SELECT up to
// its batch, at every execution, knows them by class info (zdSqlExactCast).
class TzdSqlTableExp final : public TzdSqlRootNode, public IzdSqlQueryRows {
 public:
  ZD_DECLARE_CLASS(TzdSqlTableExp, TzdSqlRootNode)
  explicit TzdSqlTableExp(TzdSqlNode* aParent);
  ~TzdSqlTableExp() override;
  // Clears the owner of FResultTable before freeing it.
  void BeforeDestruction() override;

  bool IsSqlTableExp() const override { return true; }

  // Exactly one of the three first operands is set.
  TzdSqlJoinTableExp* GetJoinTableExp() const { return FJoinTableExp.get(); }
  void SetJoinTableExp(TzdSqlJoinTableExp* aValue);
  // Gives the joined table up without freeing it (the parser moves a join
  // chain's earlier joins under the next).
  TzdSqlJoinTableExp* TakeJoinTableExp() { return FJoinTableExp.release(); }
  TzdSqlNonJoinTableExp* GetNonJoinTableExp() const { return FNonJoinTableExp.get(); }
  void SetNonJoinTableExp(TzdSqlNonJoinTableExp* aValue);
  TzdSqlTableExp* GetNestedTableExp() const { return FNestedTableExp.get(); }
  void SetNestedTableExp(TzdSqlTableExp* aValue);

  // Stores aSetOp and aAll in the term, then appends it (taken over).
  void AddSetTerm(TzdSqlNonJoinTableTerm* aSetTerm, TzdSqlSetOp aSetOp, bool aAll);
  // Appends only (the term carries its operation and flag).
  void AddSetTerm(TzdSqlNonJoinTableTerm* aSetTerm);
  int32_t GetSetTermCount() const { return static_cast<int32_t>(FSetTerms.size()); }
  TzdSqlNonJoinTableTerm* GetSetTerm(int32_t aIndex) const { return FSetTerms.at(static_cast<size_t>(aIndex)).get(); }
  // The last combined result (nil before the first with set terms).
  TzdSqlTableProxy* GetResultTable() const { return FResultTable; }

  // --- evaluation ---------------------------------------------------------------
  // The rows of the expression: the first operand's result without set
  // terms, else the combined result (always with data).
  TzdSqlTableProxy* GetResultTable(TzdSqlContext* aContext, bool aNeedData);
  // Makes every operand, term and primary build its result.
  void EnsureResultTable(TzdSqlContext* aContext, bool aNeedData);
  // No two rows of the full result are equal in every column (a row with a
  // NULL never counts as a duplicate).
  bool CheckNoDups(TzdSqlContext* aContext) override;
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) override;
  // Look-ups of an enclosing table reference. LookupTable asks the set
  // terms first, then the first operand; LookupField and MapToResultField
  // ask the first operand only.
  TzdSqlFieldProxy* LookupField(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                const std::u16string& aFieldName, const std::u16string& aTableName);
  TzdSqlTableProxy* LookupTable(TzdSqlContext* aContext, TzdSqlNode* aOwner, const std::u16string& aTableName,
                                const std::u16string& aDatabaseName);
  TzdSqlFieldProxy* MapToResultField(TzdSqlContext* aContext, TzdSqlFieldProxy* aField);
  // The fields of one table of a joined first operand for "t.*" (appended
  // to aList); the table, or nil.
  TzdSqlTableProxy* GetFieldsFromTable(TzdSqlContext* aContext, const std::u16string& aTableName,
                                       TzdSqlFieldProxyList& aList);
  bool RefersToTemp();
  bool IsResultTable(TzdSqlTableProxy* aTable);
  // An ancestor is a CREATE VIEW.
  bool IsView();
  // The first operand is a single SELECT with INTO.
  bool IsSelectInto();
  bool IsFullJoin(TzdSqlJoinTableExp*& aJoinTableExp);
  bool IsLeftOrRightJoin(TzdSqlJoinTableExp*& aJoinTableExp);
  bool IsAmbiguousColumn(const std::u16string& aColumnName);
  // Empty with set terms or INTERSECT primaries; else the first operand's.
  TzdSqlTableRefresher GetRefresh();

  // --- node operations ------------------------------------------------------------
  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void Bind(bool aPrebinding, TzdSqlContext* aContext) override;
  bool WhereIsValidFilterStatement() override;
  void BindWhere(TzdSqlContext* aContext) override;
  TzdSqlTriStateBool EvaluateWhere(TzdSqlContext* aContext) override;
  TzdVariant EvaluateFirst(TzdSqlContext* aContext) override;
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool RefersToContextVars(TzdSqlContext* aContext) override;
  bool Simplify() override;
  void Unbind() override;

 private:
  // The first operand's result (no first operand: an assertion).
  TzdSqlTableProxy* FirstOperandResult(TzdSqlContext* aContext, bool aNeedData);
  // UNION and EXCEPT over the first operand and the terms: a new result
  // owned by this node.
  TzdSqlTableProxy* CombineSetTerms(TzdSqlContext* aContext);
  // The single SELECT of filter use, with the filter errors.
  TzdSqlSELECT* FilterSelect();
  void ClearChildren();

  TzdSqlOwned<TzdSqlJoinTableExp> FJoinTableExp;
  TzdSqlOwned<TzdSqlNonJoinTableExp> FNonJoinTableExp;
  TzdSqlOwned<TzdSqlTableExp> FNestedTableExp;
  std::vector<TzdSqlOwned<TzdSqlNonJoinTableTerm>> FSetTerms;
  TzdSqlTableProxy* FResultTable = nullptr;
};

// A chain of query terms used as a first operand or a parenthesised
// primary: every operation goes to its term.
class TzdSqlNonJoinTableExp final : public TzdSqlLockNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlNonJoinTableExp, TzdSqlLockNode)
  explicit TzdSqlNonJoinTableExp(TzdSqlNode* aParent);
  ~TzdSqlNonJoinTableExp() override;

  TzdSqlNonJoinTableTerm* GetNonJoinTableTerm() const { return FNonJoinTableTerm.get(); }
  void SetNonJoinTableTerm(TzdSqlNonJoinTableTerm* aValue);
  // The term's last INTERSECT result.
  TzdSqlTableProxy* GetResultTable() const;

  TzdSqlTableProxy* GetResultTable(TzdSqlContext* aContext, bool aNeedData);
  void EnsureResultTable(TzdSqlContext* aContext, bool aNeedData);
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected);
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
  TzdSqlFieldProxy* LookupField(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                const std::u16string& aFieldName, const std::u16string& aTableName);
  TzdSqlTableProxy* LookupTable(TzdSqlContext* aContext, TzdSqlNode* aOwner, const std::u16string& aTableName,
                                const std::u16string& aDatabaseName);
  TzdSqlFieldProxy* MapToResultField(TzdSqlContext* aContext, TzdSqlFieldProxy* aField);
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool RefersToContextVars(TzdSqlContext* aContext);
  bool RefersToTemp();
  bool IsResultTable(TzdSqlTableProxy* aTable);
  bool IsSelectInto();
  TzdSqlTableRefresher GetRefresh();
  bool Simplify();
  void Unbind();

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

 private:
  TzdSqlNonJoinTableTerm* Term() const;

  TzdSqlOwned<TzdSqlNonJoinTableTerm> FNonJoinTableTerm;
};

class TzdSqlNonJoinTableTerm final : public TzdSqlLockNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlNonJoinTableTerm, TzdSqlLockNode)
  explicit TzdSqlNonJoinTableTerm(TzdSqlNode* aParent);
  ~TzdSqlNonJoinTableTerm() override;
  // Clears the owner of FResultTable before freeing it.
  void BeforeDestruction() override;

  TzdSqlNonJoinTablePrimary* GetNonJoinTablePrimary() const { return FNonJoinTablePrimary.get(); }
  void SetNonJoinTablePrimary(TzdSqlNonJoinTablePrimary* aValue);
  // The ALL flag and the set operation of the term's place in the UNION and
  // EXCEPT chain.
  bool GetAll() const { return FAll; }
  void SetAll(bool aValue) { FAll = aValue; }
  TzdSqlSetOp GetSetOp() const { return FSetOp; }
  void SetSetOp(TzdSqlSetOp aValue) { FSetOp = aValue; }
  // Sets the primary's ALL flag, then appends it (taken over).
  void AddSetPrimary(TzdSqlNonJoinTablePrimary* aSetPrimary, bool aAll);
  // Appends only (the primary carries its flag).
  void AddSetPrimary(TzdSqlNonJoinTablePrimary* aSetPrimary);
  int32_t GetSetPrimariesCount() const { return static_cast<int32_t>(FSetPrimaries.size()); }
  TzdSqlNonJoinTablePrimary* GetSetPrimary(int32_t aIndex) const {
    return FSetPrimaries.at(static_cast<size_t>(aIndex)).get();
  }
  // The last INTERSECT result.
  TzdSqlTableProxy* GetResultTable() const { return FResultTable; }

  // Without INTERSECT primaries the first primary's result, else the
  // INTERSECT result (always with data).
  TzdSqlTableProxy* GetResultTable(TzdSqlContext* aContext, bool aNeedData);
  void EnsureResultTable(TzdSqlContext* aContext, bool aNeedData);
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected);
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
  TzdSqlFieldProxy* LookupField(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                const std::u16string& aFieldName, const std::u16string& aTableName);
  TzdSqlTableProxy* LookupTable(TzdSqlContext* aContext, TzdSqlNode* aOwner, const std::u16string& aTableName,
                                const std::u16string& aDatabaseName);
  TzdSqlFieldProxy* MapToResultField(TzdSqlContext* aContext, TzdSqlFieldProxy* aField);
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool RefersToContextVars(TzdSqlContext* aContext);
  bool RefersToTemp();
  bool IsResultTable(TzdSqlTableProxy* aTable);
  bool IsSelectInto();
  TzdSqlTableRefresher GetRefresh();
  bool Simplify();
  void Unbind();

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

 private:
  TzdSqlNonJoinTablePrimary* Primary() const;
  // INTERSECT over the primaries: a new result owned by this term.
  TzdSqlTableProxy* IntersectSetPrimaries(TzdSqlContext* aContext);
  void FreeOwnedResult();

  TzdSqlOwned<TzdSqlNonJoinTablePrimary> FNonJoinTablePrimary;
  bool FAll = false;
  TzdSqlSetOp FSetOp = soUnion;
  std::vector<TzdSqlOwned<TzdSqlNonJoinTablePrimary>> FSetPrimaries;
  TzdSqlTableProxy* FResultTable = nullptr;
};

class TzdSqlNonJoinTablePrimary final : public TzdSqlLockNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlNonJoinTablePrimary, TzdSqlLockNode)
  explicit TzdSqlNonJoinTablePrimary(TzdSqlNode* aParent);
  ~TzdSqlNonJoinTablePrimary() override;

  // The routine invocation of TABLE ( ... ).
  TzdSqlRootNode* GetExecStatement() const { return FExecStatement.get(); }
  void SetExecStatement(TzdSqlRootNode* aValue) { FExecStatement.reset(aValue); }
  TzdSqlSELECT* GetSelectSt() const { return FSelectSt.get(); }
  void SetSelectSt(TzdSqlSELECT* aValue);
  TzdSqlNonJoinTableExp* GetNonJoinTableExp() const { return FNonJoinTableExp.get(); }
  void SetNonJoinTableExp(TzdSqlNonJoinTableExp* aValue);
  // The ALL flag when the primary follows INTERSECT.
  bool GetAll() const { return FAll; }
  void SetAll(bool aValue) { FAll = aValue; }

  // The routine invocation's, else the SELECT's, else the parenthesised
  // operand's result.
  TzdSqlTableProxy* GetResultTable(TzdSqlContext* aContext, bool aNeedData);
  void EnsureResultTable(TzdSqlContext* aContext, bool aNeedData);
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected);
  bool DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
  TzdSqlFieldProxy* LookupField(TzdSqlContext* aContext, const std::u16string& aDatabaseName,
                                const std::u16string& aFieldName, const std::u16string& aTableName);
  TzdSqlTableProxy* LookupTable(TzdSqlContext* aContext, TzdSqlNode* aOwner, const std::u16string& aTableName,
                                const std::u16string& aDatabaseName);
  TzdSqlFieldProxy* MapToResultField(TzdSqlContext* aContext, TzdSqlFieldProxy* aField);
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool RefersToContextVars(TzdSqlContext* aContext);
  // A routine invocation always refers to temporary data.
  bool RefersToTemp();
  bool IsResultTable(TzdSqlTableProxy* aTable);
  bool IsSelectInto();
  TzdSqlTableRefresher GetRefresh();
  bool Simplify();
  void Unbind();

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

 private:
  TzdSqlOwned<TzdSqlRootNode> FExecStatement;
  TzdSqlOwned<TzdSqlSELECT> FSelectSt;
  TzdSqlOwned<TzdSqlNonJoinTableExp> FNonJoinTableExp;
  bool FAll = false;
};

// --- the combining steps, exposed for direct tests on result tables --------

// Two rows (the current records of aLeft and aRight) are equal: at every
// column position both NULL, or neither NULL and the values equal. Columns
// past the shorter table take no part.
bool zdSqlRowsEqual(TzdSqlTableProxy* aLeft, TzdSqlTableProxy* aRight);
// Takes out of aTarget every row equal to a row of aTerm (with aAll, one
// row of aTarget per row of aTerm: the multiset difference). aTerm keeps
// its rows. Raises "All columns participating in an
// EXCEPT statement must be sortable (%s)" for a BLOB column of aTarget.
void zdSqlExceptRows(TzdSqlContext* aContext, TzdSqlTableProxy* aTarget, TzdSqlTableProxy* aTerm, bool aAll);
// Keeps in aTarget only the rows that match a row of aOther, each row of
// aOther matching at most one row of aTarget.
void zdSqlIntersectRows(TzdSqlContext* aContext, TzdSqlTableProxy* aTarget, TzdSqlTableProxy* aOther);
// Copies every row of aSource into aTarget (same column count), BLOBs
// copied, in batch-post mode.
void zdSqlCopyAllRows(TzdSqlTableProxy* aSource, TzdSqlTableProxy* aTarget, bool aIsView);
// Frees aTable when aOwner owns it (its owner cleared first); aTable
// becomes nil either way.
void zdSqlFreeOwnedTable(TzdSqlTableProxy*& aTable, TzdObject* aOwner);
// aTable keeps one row of each group of equal rows (it keeps its identity).
void zdSqlMakeUnique(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdObject* aOwner, bool aIsView);
// Runs aWork in a transaction level of its own on aDatabase (nested in an
// explicit one): committed at the end, only that level rolled back on a
// failure, which is passed on.
void zdSqlInCombineLevel(TzdSqlDatabaseProxy* aDatabase, const std::function<void()>& aWork);
