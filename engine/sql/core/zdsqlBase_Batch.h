// Statement blocks and the batch: BEGIN ... END blocks of procedural SQL
// (with BEGIN ATOMIC) and the batch the parser makes of one SQL text, with
// its parameters, switches, options and execution log. Part of the unit
// zdsqlBase.
//
// What the batch keeps true, and why:
// - Nothing runs until the whole batch has passed its checks: the switches
//   (their owners and their names, see below) and, without the option
//   AUTOCOMMITONDDL, the rule that no DDL statement may run inside a
//   transaction.
// - SQL text may set or clear only the options SQL is meant to steer
//   (kzdSqlSwitchableOptions); any other name (ALLOWSYSTEMTABLEACCESS, the
//   cursors' insert options, ...) is refused with 10498, because a switch
//   reaches the statement's database, transaction context and session.
// - The batch's time-out (#T) may bring the thread's deadline forward,
//   never push one in force back, so that a script cannot extend the
//   time-out its client set.
// - The no-processing count of the thread is raised by a guard and lowered
//   on every path.
// - An exception in a statement clears the statement's temporary tables,
//   aborts an explicit transaction and clears its flag before it passes on;
//   a transaction AUTOCOMMITONDDL committed for a DDL statement is started
//   again whatever the statement answered, so the explicit flag never
//   outlives its transaction.
// - A BEGIN ATOMIC block whose transaction cannot start answers that code
//   at once: its statements never run unprotected.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllList.h"
#include "engine/sql/core/zdsqlCachedOption.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/core/zdsqlProxies_VariantList.h"

class TzdAbstractStatement;

// The options a batch's switches may set or clear.
inline constexpr const char16_t* kzdSqlSwitchableOptions[] = {u"AUTOCOMMITONDDL", u"NO_PROCESSING",
                                                              u"PRIORITY_REDUCTION_TIMEOUT", u"NONSTRICTASSIGNMENT",
                                                              u"EXTENDED_DATETIME_COMPATIBLE"};

// The thread's no-processing count: data-changing and DDL statements refuse
// to run while it is above 0.
int32_t zdSqlNoProcessingCount();
// Raises the count for a scope and lowers it on every path.
class TzdSqlNoProcessingScope {
 public:
  TzdSqlNoProcessingScope();
  ~TzdSqlNoProcessingScope();
  TzdSqlNoProcessingScope(const TzdSqlNoProcessingScope&) = delete;
  TzdSqlNoProcessingScope& operator=(const TzdSqlNoProcessingScope&) = delete;
};

// The execution log of one batch: each line starts with "[" + the
// milliseconds since the previous line (0 for the first), at least six
// digits, + "] ". Time is the 64-bit monotonic deadline tick, so a gap is
// never negative and never wraps.
class TzdSqlLogList : public TzdFastStringListIC {
 public:
  int Add(const std::u16string& aText) override;

 private:
  bool llHasLast = false;
  uint64_t LastLog = 0;
};

// One option setting of a batch: group (the option's owner), name and
// value tokens (the value may be nil: the option is cleared).
class TzdSqlCustomSwitch {
 public:
  TzdSqlCustomSwitch(PTokenRecord aGroup, PTokenRecord aItem, PTokenRecord aValue)
      : FSwitchGroup(aGroup), FSwitchName(aItem), FSwitchValue(aValue) {}
  PTokenRecord GetSwitchGroup() const { return FSwitchGroup; }
  PTokenRecord GetSwitchName() const { return FSwitchName; }
  PTokenRecord GetSwitchValue() const { return FSwitchValue; }

 private:
  PTokenRecord FSwitchGroup = nullptr;
  PTokenRecord FSwitchName = nullptr;
  PTokenRecord FSwitchValue = nullptr;
};

// ---------------------------------------------------------------------------
// TzdSqlStatementBlock: BEGIN ... END

class TzdSqlStatementBlock : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlStatementBlock, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;
  ~TzdSqlStatementBlock() override;

  bool GetAtomic() const { return FAtomic; }
  void SetAtomic(bool aValue) { FAtomic = aValue; }
  // Set by statements that bound a view while binding.
  bool AnyViewsBound = false;

  // Appends (taken over); nil is ignored.
  void AddStatement(TzdSqlRootNode* aStatement);
  void AddStatement(TzdSqlOwned<TzdSqlRootNode> aStatement) { AddStatement(aStatement.release()); }
  // Frees every statement.
  void Clear();
  int32_t GetStatementCount() const { return static_cast<int32_t>(FStatementList.size()); }
  TzdSqlRootNode* GetStatement(int32_t aIndex) const { return FStatementList.at(static_cast<size_t>(aIndex)); }

  virtual bool IsPsmBlock() { return false; }

  void SetDatabase(TzdSqlDatabaseProxy* aValue) override;
  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  // Each statement's text followed by "; ".
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  void Bind(bool aPrebinding, TzdSqlContext* aContext) override;
  void Unbind() override;
  bool Simplify() override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;

 protected:
  // Clears, then appends a clone of each of aSource's statements.
  void CopyStatements(TzdSqlStatementBlock* aSource);
  // The same number of statements, each equal to its counterpart.
  bool SameStatements(TzdSqlStatementBlock* aOther);

 private:
  // The statements from the context's program counter on (Execute's loop).
  uint32_t RunStatements(TzdSqlContext* aContext, bool aOutermost, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                         int64_t& aRecordsRead, int64_t& aRowsAffected);
  // Starts an ATOMIC block's transaction: 0 and aStarted, or the code.
  uint32_t StartAtomic(bool& aStarted);

  bool FAtomic = false;
  std::vector<TzdSqlRootNode*> FStatementList;  // owned
};

// ---------------------------------------------------------------------------
// TzdSqlBlock: the batch

// Final: a node is a batch when its class info is the batch's
// (zdSqlExactCast), which the walks up a tree ask at every level.
class TzdSqlBlock final : public TzdSqlStatementBlock {
 public:
  ZD_DECLARE_CLASS(TzdSqlBlock, TzdSqlStatementBlock)
  // A batch never has a parent: aParent is ignored.
  explicit TzdSqlBlock(TzdSqlNode* aParent = nullptr) : TzdSqlStatementBlock(nullptr) { (void)aParent; }
  ~TzdSqlBlock() override;

  int32_t GetParmCount() const { return ParmCount; }
  void SetParmCount(int32_t aCount) { ParmCount = aCount; }
  const TzdTypedVariantListRef& GetParmList() const { return ParmList; }
  TzdAbstractStatement* GetOwnerStatement() const { return FOwnerStatement; }
  void SetOwnerStatement(TzdAbstractStatement* aStatement) { FOwnerStatement = aStatement; }
  PTokenRecord GetTimeoutStr() const { return FTimeoutStr; }
  void SetTimeoutStr(PTokenRecord aToken) { FTimeoutStr = aToken; }
  double GetStartDate() const { return FStartDate; }
  double GetStartDateTime() const { return FStartDateTime; }
  double GetStartTime() const { return FStartTime; }
  // The last statement, nil when the batch is empty.
  TzdSqlRootNode* LastStatement() const;

  // Logging. Turning logging on makes the log list and logs the engine's
  // version; verbose logging turns logging on first.
  bool GetLogging() const { return FLogging; }
  void SetLogging(bool aValue);
  bool GetVerboseLogging() const { return FVerboseLogging; }
  void SetVerboseLogging(bool aValue);
  TzdSqlLogList* GetLogList() const { return FLogList.get(); }
  void LogNormal(const std::u16string& aText);
  void LogVerbose(const std::u16string& aText);
  void Indent() { ++FIndentation; }
  void Outdent() {
    if (FIndentation > 0) --FIndentation;
  }

  // Feature name -> on (an entry's object is non-nil for on). Nil is
  // ignored; else the batch keeps its own copy.
  void SetFeatureSwitches(const TzdStringList* aValue);
  bool FeatureEnabled(const std::u16string& aFeatureName, bool aDefaultValue);
  // Appends one option setting (see TzdSqlCustomSwitch).
  void AddSwitch(PTokenRecord aGroup, PTokenRecord aItem, PTokenRecord aValue);
  int32_t GetSwitchCount() const { return static_cast<int32_t>(Switches.size()); }

  // Parameters. "Error: Attempt to set parameter on non-parameterized
  // query" / "... get parameter ..." without markers.
  void SetParameter(int32_t aIndex, const TzdVariant& aValue, TzdParamType aParamType, TzdLocaleDescriptor* aLocale,
                    TzdFieldType aFieldType);
  TzdVariant GetParameter(int32_t aIndex, TzdParamType aParamType);

  // Binds every statement to aDatabase at prepare time (see the unit).
  void BindDatabase(TzdSqlDatabaseProxy* aDatabase, TzdLocaleDescriptor* aDefaultStringLiteralLocale);

  // The filter and CHECK uses: "Stand-alone SQL statement expected" unless
  // the batch holds exactly one statement.
  TzdSqlTriStateBool EvaluateWhere(TzdSqlContext* aContext) override;
  TzdVariant EvaluateFirst(TzdSqlContext* aContext) override;
  bool WhereIsValidFilterStatement() override;
  void BindWhere(TzdSqlContext* aContext) override;

  void Assign(TzdSqlNode* aSource) override;
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  // Each statement's text followed by ";".
  std::u16string ToString() override;
  bool Simplify() override;
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;

  // A batch run inside another statement (EXECUTE IMMEDIATE) leaves the
  // clean-up after a failure to the outermost batch: the caller may catch
  // the error and go on with its temporary tables and its transaction.
  bool NestedInStatement = false;

 private:
  // Execute's steps.
  void CheckSwitches();
  void ApplySwitches();
  void ApplyTimeout();
  bool OwnerOptionIs(TzdSqlCachedOption& aCache, const char16_t* aName, bool (*aTest)(const std::u16string&));
  void CheckDDL();
  uint32_t RunBatch(TzdSqlContext* aContext, bool aAutoCommitOnDDL, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                    int64_t& aRecordsRead, int64_t& aRowsAffected);
  uint32_t RunStatement(TzdSqlContext* aContext, int32_t aIndex, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                        int64_t& aRecordsRead, int64_t& aRowsAffected);
  void CleanUpAfterException();
  void UnbindAll();
  // One statement simplified until it answers false; aLoops counts.
  bool SimplifyStatement(TzdSqlRootNode* aStatement, int32_t& aLoops);

  int32_t ParmCount = 0;
  TzdTypedVariantListRef ParmList;
  int32_t FIndentation = 0;
  bool FLogging = false;
  bool FVerboseLogging = false;
  std::unique_ptr<TzdStringList> FFeatureSwitches;
  std::unique_ptr<TzdSqlLogList> FLogList;
  double FStartDate = 0;
  double FStartDateTime = 0;
  double FStartTime = 0;
  PTokenRecord FTimeoutStr = nullptr;
  std::vector<std::unique_ptr<TzdSqlCustomSwitch>> Switches;
  TzdAbstractStatement* FOwnerStatement = nullptr;
  // The owner's switches read at every run, kept between runs.
  TzdSqlCachedOption FAutoCommitOnDDLOption;
  TzdSqlCachedOption FNoProcessingOption;
};
