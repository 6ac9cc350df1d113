// Routines, triggers and the procedural statements (unit zdsqlStatements):
// CREATE FUNCTION, PROCEDURE and TRIGGER, CALL and routine invocations,
// DECLARE, SET, IF, WHILE, REPEAT, LEAVE, ITERATE, RETURN, TRY ... CATCH,
// SIGNAL, LOGMESSAGE, EXECUTE IMMEDIATE and the cursor statements.
//
// The compile pass fills the fields; binding, execution, copies, text and
// stream forms are in zdsqlPSM_*.cpp. An operation a statement does not
// have raises the abstract error of the node base.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/statements/zdsqlDDL.h"

class TzdSqlAbstractCursor;
class TzdLocaleDescriptor;
enum TzdEngineAction : uint8_t;

// The copy, compare, text and stream operations of the procedural
// statements.
#define ZD_SQL_PSM_NODE_OPERATIONS                                                                          \
  void Assign(TzdSqlNode* aSource) override;                                                               \
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;                                                       \
  bool Equals(TzdSqlNode* aNode) override;                                                                 \
  void LoadFromStream(TzdSqlPSMReader& aStream) override;                                                  \
  void SaveToStream(TzdSqlPSMWriter& aStream) override;                                                    \
  std::u16string ToString() override;                                                                      \
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;

// The statement operations the procedural statements define.
#define ZD_SQL_PSM_STATEMENT_OPERATIONS                                                                     \
  void Bind(bool aPrebinding, TzdSqlContext* aContext) override;                                           \
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,                \
                   int64_t& aRecordsRead, int64_t& aRowsAffected) override;                                \
  bool Simplify() override;                                                                                \
  bool RefersTo(const std::u16string& aTableName) override;                                                \
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;            \
  void Unbind() override;

enum TzdSqlRoutineNullBehavior : uint8_t { nbNone, nbNullOnNull, nbCalledWithNulls };
enum TzdSqlRoutineSqlAccess : uint8_t { saNoSQL, saContainsSQL, saReadsData, saModifiesData };

// The characteristics of a routine.
struct TzdSqlRoutineCharacteristics {
  TzdSqlRoutineNullBehavior NullBehavior = nbNone;
  TzdSqlRoutineSqlAccess SqlAccess = saContainsSQL;
  bool IsCLR = false;
  bool IsDeterministic = false;
};

// A typed value description of a parameter, a return type or a local.
struct TzdSqlTypeDescription {
  TzdFieldType DataType = zdtInterval;
  int32_t DecimalPlaces = 0;
  int32_t Size = 0;
  std::u16string CharacterSet;
  int32_t CodePage = 0;
  std::u16string CollationName;
  int32_t Locale = 0;
};

// A parameter of a function or procedure.
struct TzdSqlRoutineParam {
  std::u16string Name;
  TzdSqlTypeDescription Type;
  TzdSqlParmMode Mode = pmIn;
  TzdSqlDefaultType DefaultType = dtNull;
};

// "Duplicate name in parameter list:"%s" %s" (the name, then the position
// text of the routine's name) when aName is listed in aParams.
void zdSqlCheckParamName(const std::vector<TzdSqlRoutineParam>& aParams, const std::u16string& aName,
                         PTokenRecord aRoutineName);

// The locals of a routine: the list a context defines, and the definitions
// it names (owned here).
struct TzdSqlRoutineLocals {
  TzdFastStringListIC List;
  std::vector<std::unique_ptr<TzdSqlParmDef, TzdFreeDeleter>> Defs;
  // What the calls reuse (zdsqlPSM_Routine.cpp), so that a call makes
  // nothing but its arguments: the context with these locals defined
  // (busy while a call runs in it), each parameter's index among its
  // locals, and each parameter's own locale (nil when it declares none).
  // Declared last: the context goes first.
  std::vector<int32_t> ParamSlots;
  std::vector<std::unique_ptr<TzdLocaleDescriptor, TzdFreeDeleter>> ParamLocales;
  TzdSqlOwned<TzdSqlContext> CallContext;
  bool CallContextBusy = false;
};

class TzdSqlCREATEFUNC : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlCREATEFUNC, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;
  bool IsRoutineDefinition() const override { return true; }

  // EzdInternalSQLException "Duplicate name in parameter list:..." for a
  // name already listed (letter case ignored).
  void AddParam(const std::u16string& aParamName, const TzdSqlTypeDescription& aType) {
    zdSqlCheckParamName(FParams, aParamName, FFuncName);
    FParams.push_back({aParamName, aType, pmIn, dtNull});
  }
  void SetReturnType(const TzdSqlTypeDescription& aType) { FReturnType = aType; }

  // --- the stored function (zdsqlPSM_Routine*.cpp) ---------------------------
  ~TzdSqlCREATEFUNC() override;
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
  void Unbind() override;
  std::u16string FuncNameStr() const { return zdSqlDDLName(FFuncName, FFuncNameStr); }
  void SetFuncNameStr(const std::u16string& aValue) { zdSqlDDLSetName(FFuncName, FFuncNameStr, aValue); }
  std::u16string DescriptionStr() const { return zdSqlDDLName(FDescription, FDescriptionStr); }
  void SetDescriptionStr(const std::u16string& aValue) { zdSqlDDLSetName(FDescription, FDescriptionStr, aValue); }
  // The written qualifier, else the default database USE set.
  std::u16string DatabaseNameStr() const;
  void SetDatabaseNameStr(const std::u16string& aValue) {
    zdSqlDDLSetName(FDatabaseName, FDatabaseNameStr, aValue);
  }
  // Every RETURN of the block returns a query (a query body without one).
  bool ReturnsTable();
  // An EXTERNAL body: no block, value or query.
  bool IsExternal() const { return !FBlock && !FSelect && !FValueExp; }
  // Empties the function (parameters, body, source, characteristics).
  void Clear();
  // Runs the function for aArgs (the parameters' values in order, nil for
  // none) in a context of its own: its scalar result.
  TzdVariant CallScalar(TzdSqlContext* aCaller, IzdVariantList* aArgs);
  // The CALL form: the body's result code, a result set through aCursor.
  uint32_t ExecuteBody(TzdSqlContext* aCaller, IzdVariantList* aArgs, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                       int64_t& aRecordsRead, int64_t& aRowsAffected);
  // The table form: the body's cursor as a table owned by aOwner
  // (EzdInternalSQLException "Invalid function call" for a value body).
  TzdSqlTableProxy* GetResultTable(TzdSqlContext* aCaller, IzdVariantList* aArgs, TzdObject* aOwner);

  std::u16string FFuncNameStr;
  std::u16string FDatabaseNameStr;
  std::u16string FDescriptionStr;
  // The engine build number the stored tree began with.
  int32_t StreamVersion = 0;
  // Made by the compile pass (false when read from a stream).
  bool FIntrinsic = true;
  // The locals (parameters, DECLAREs, "$$RESULT$$"), built on first call.
  std::unique_ptr<TzdSqlRoutineLocals> FLocals;

  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FFuncName = nullptr;
  std::vector<TzdSqlRoutineParam> FParams;
  TzdSqlTypeDescription FReturnType;
  bool FIsTableFunction = false;
  TzdSqlRoutineCharacteristics FCharacteristics;
  PTokenRecord FDescription = nullptr;
  TzdSqlOwned<TzdSqlStatementBlock> FBlock;
  TzdSqlOwned<TzdSqlSELECT> FSelect;
  TzdSqlOwned<TzdSqlCondExp> FValueExp;
  std::u16string FSource;
};

class TzdSqlCREATEPROC : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlCREATEPROC, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;
  bool IsRoutineDefinition() const override { return true; }

  void AddParam(const std::u16string& aParamName, const TzdSqlTypeDescription& aType, TzdSqlParmMode aMode) {
    zdSqlCheckParamName(FParams, aParamName, FProcName);
    FParams.push_back({aParamName, aType, aMode, dtNull});
  }

  // --- the stored procedure (zdsqlPSM_Routine*.cpp) --------------------------
  ~TzdSqlCREATEPROC() override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  // 2: the locale of the body's string literals follows the build number.
  int32_t GetStreamVersion() const override { return 2; }
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  bool Simplify() override;
  void Unbind() override;
  std::u16string ProcNameStr() const { return zdSqlDDLName(FProcName, FProcNameStr); }
  void SetProcNameStr(const std::u16string& aValue) { zdSqlDDLSetName(FProcName, FProcNameStr, aValue); }
  std::u16string DescriptionStr() const { return zdSqlDDLName(FDescription, FDescriptionStr); }
  void SetDescriptionStr(const std::u16string& aValue) { zdSqlDDLSetName(FDescription, FDescriptionStr, aValue); }
  std::u16string DatabaseNameStr() const;
  void SetDatabaseNameStr(const std::u16string& aValue) {
    zdSqlDDLSetName(FDatabaseName, FDatabaseNameStr, aValue);
  }
  int32_t ProcParmCount() const { return int32_t(FParams.size()); }
  // Runs the body in a context of its own with aArgs as the parameters'
  // values; the final values of OUT and INOUT parameters go back into aArgs.
  uint32_t ExecuteBody(TzdSqlContext* aCaller, IzdVariantList* aArgs, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                       int64_t& aRecordsRead, int64_t& aRowsAffected);

  std::u16string FProcNameStr;
  std::u16string FDatabaseNameStr;
  std::u16string FDescriptionStr;
  int32_t StreamVersion = 0;
  // The locale of the body's string literals (the creating context's), an
  // own copy; nil for the engine default.
  std::unique_ptr<TzdLocaleDescriptor, TzdFreeDeleter> FDefaultStringLocale;
  std::unique_ptr<TzdSqlRoutineLocals> FLocals;

  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FProcName = nullptr;
  std::vector<TzdSqlRoutineParam> FParams;
  TzdSqlRoutineCharacteristics FCharacteristics;
  PTokenRecord FDescription = nullptr;
  TzdSqlOwned<TzdSqlStatementBlock> FBlock;
  std::u16string FSource;
};

enum TzdSqlTriggerType : uint8_t { ttBefore, ttAfter };
enum TzdSqlTriggerIntercept : uint8_t { tiInsert = 1, tiUpdate = 2, tiDelete = 4 };

class TzdSqlCREATETRIGGER : public TzdSqlDDLStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlCREATETRIGGER, TzdSqlDDLStatement)
  using TzdSqlDDLStatement::TzdSqlDDLStatement;
  bool IsRoutineDefinition() const override { return true; }
  bool IsTriggerDefinition() const override { return true; }

  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FTriggerName = nullptr;
  TzdSqlTriggerType FTriggerType = ttBefore;
  // A set of TzdSqlTriggerIntercept bits.
  uint8_t FTriggerIntercept = 0;
  TzdSqlOwned<TzdSqlNodeList> FUpdateColumnList;
  PTokenRecord FTargetTable = nullptr;
  PTokenRecord FOldAlias = nullptr;
  PTokenRecord FNewAlias = nullptr;
  PTokenRecord FDescription = nullptr;
  TzdSqlOwned<TzdSqlCondExp> FTriggerCond;
  TzdSqlOwned<TzdSqlStatementBlock> FBlock;
  std::u16string FSource;
  ZD_SQL_PSM_NODE_OPERATIONS
  // 2: the default string-literal locale follows the build number.
  int32_t GetStreamVersion() const override { return 2; }
  bool IsContextBoundary() override { return true; }
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  bool Simplify() override { return FBlock && FBlock->Simplify(); }
  void Unbind() override {
    if (FBlock) FBlock->Unbind();
  }
  // A table reference in the body (nested ones too); the target table and
  // routine calls do not count.
  bool RefersTo(const std::u16string& aTableName) override;
  // The body's answer, else an UPDATE OF column of the target table.
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  // The OLD and NEW rows for the statements of the body.
  TzdSqlFieldProxy* BindColumn(TzdSqlContext* aContext, bool aInAggregate, const std::u16string& aDatabaseName,
                               const std::u16string& aTableName, const std::u16string& aColumnName,
                               const std::u16string& aSourceLoc, TzdSqlNode* aBindingNode,
                               TzdSqlBindingStyle aBindingStyle, bool& aIsOuterReference, bool aMustSucceed) override;
  std::u16string TriggerNameStr() const { return zdSqlDDLName(FTriggerName, FTriggerNameStr); }
  std::u16string DatabaseNameStr() const { return zdSqlDDLName(FDatabaseName, FDatabaseNameStr); }
  std::u16string TargetTableStr() const { return zdSqlDDLName(FTargetTable, FTargetTableStr); }
  std::u16string OldAliasStr() const { return zdSqlDDLName(FOldAlias, FOldAliasStr); }
  std::u16string NewAliasStr() const { return zdSqlDDLName(FNewAlias, FNewAliasStr); }
  std::u16string DescriptionStr() const;
  std::u16string TableNameLocationStr() const { return FTargetTable ? TokenPosStr(FTargetTable) : std::u16string(); }

  std::u16string FTriggerNameStr;
  std::u16string FDatabaseNameStr;
  std::u16string FTargetTableStr;
  std::u16string FOldAliasStr;
  std::u16string FNewAliasStr;
  std::u16string FDescriptionStr;
  int32_t StreamVersion = 0;
  // The locale identifier of the creating context's string literals.
  uint32_t FDefaultStringLocale = 0;
  // The OLD and NEW rows while a body runs; nil otherwise.
  TzdSqlTableProxy* FNewProxy = nullptr;
  TzdSqlTableProxy* FOldProxy = nullptr;
  // Runs the body for one changed row of aCursor's table: aNewRecord and
  // aOldRecord (each optional) are record images of the table; a BEFORE
  // trigger may change the new one through SET NEW.column. The body runs
  // only when an UPDATE OF column changed and the WHEN condition is True;
  // its result (0 when it did not run). aDefaultStringLiteralLocale is not
  // used: the trigger's own serves. Nothing in the system calls it.
  uint32_t ExecuteBody(TzdSqlAbstractCursor* aCursor, uint8_t* aNewRecord, uint8_t* aOldRecord,
                       TzdEngineAction aAction, TzdLocaleDescriptor* aDefaultStringLiteralLocale);

 private:
  // The UPDATE OF list names a column whose OLD and NEW values differ.
  bool UpdateColumnChanged(TzdSqlContext* aContext);
  uint32_t RunBody(TzdSqlContext* aContext);
};

// CALL p ( ... ) (FFunctionCall false) and a routine invocation as a
// statement or inside TABLE ( ... ) of a query (FFunctionCall true).
class TzdSqlExecStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlExecStatement, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;
  bool IsRoutineCall() const override { return true; }
  TzdSqlTableProxy* CallResultTable(TzdSqlContext* aContext) override { return GetResultTable(aContext); }

  void AddParm(TzdSqlOwned<TzdSqlSimpleExpression> aParm) { FParms.push_back(std::move(aParm)); }

  // --- the call (zdsqlPSM_Call*.cpp) -------------------------------------------
  ~TzdSqlExecStatement() override;
  void LoadFromStream(TzdSqlPSMReader& aStream) override;
  void SaveToStream(TzdSqlPSMWriter& aStream) override;
  std::u16string ToString() override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) override;
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  void Bind(bool /*aPrebinding*/, TzdSqlContext* /*aContext*/) override {}
  bool Simplify() override { return false; }
  // Unbinds the arguments and lets the loaded routine go: the next run
  // reads it from the dictionary again.
  void Unbind() override;
  bool RefersTo(const std::u16string& aTableName) override;
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) override;
  std::u16string ProcNameStr() const { return zdSqlDDLName(FProcName, FProcNameStr); }
  void SetProcNameStr(const std::u16string& aValue) { zdSqlDDLSetName(FProcName, FProcNameStr, aValue); }
  std::u16string DatabaseNameStr() const;
  void SetDatabaseNameStr(const std::u16string& aValue) {
    zdSqlDDLSetName(FDatabaseName, FDatabaseNameStr, aValue);
  }
  int32_t ExecParmCount() const { return int32_t(FParms.size()); }
  // The loaded procedure ("Only proper stored procedures may be invoked
  // using the CALL construct" for a function).
  TzdSqlCREATEPROC* TargetProc();
  // The loaded table function ("Unknown function:"%s"", "Only functions
  // returning cursors may be called this way").
  TzdSqlCREATEFUNC* TargetFunc();
  // The call's result as a table owned by the call, made once (TABLE (
  // routine ) of a query).
  TzdSqlTableProxy* GetResultTable(TzdSqlContext* aContext);

  std::u16string FProcNameStr;
  std::u16string FDatabaseNameStr;
  TzdSqlOwned<TzdSqlCREATEPROC> FTargetProc;
  TzdSqlOwned<TzdSqlCREATEFUNC> FTargetFunc;
  // Freed with the call while the call owns it.
  TzdSqlTableProxy* FResultTable = nullptr;

  PTokenRecord FDatabaseName = nullptr;
  PTokenRecord FProcName = nullptr;
  bool FFunctionCall = false;
  std::vector<TzdSqlOwned<TzdSqlSimpleExpression>> FParms;

 private:
  // The arguments' values by the type rule, in order.
  TzdVariantListRef PassArguments(TzdSqlContext* aContext, const std::vector<TzdSqlRoutineParam>& aParams);
  void CopyBack(TzdSqlContext* aContext, IzdVariantList* aValues);
};

// A local variable or cursor of DECLARE.
struct TzdSqlLocalDef {
  std::u16string Name;
  TzdSqlTypeDescription Type;
  TzdSqlDefaultType DefaultType = dtNull;
  TzdSqlLiteral* DefaultValue = nullptr;  // the statement's FDefaultValue
  TzdSqlSELECT* CursorSelect = nullptr;   // the statement's FCursorSelect
};

class TzdSqlDECLAREStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlDECLAREStatement, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;
  bool IsVariableDeclaration() const override { return true; }

  // One local per name, each of the type and default given.
  void AddLocals(const std::vector<PTokenRecord>& aNames, const TzdSqlTypeDescription& aType,
                 TzdSqlDefaultType aDefaultType, TzdSqlOwned<TzdSqlLiteral> aDefaultValue);
  void AddLocal(const std::u16string& aParamName, TzdSqlSELECT* aCursorSelect);

  std::vector<TzdSqlLocalDef> FLocals;
  TzdSqlOwned<TzdSqlLiteral> FDefaultValue;
  TzdSqlOwned<TzdSqlSELECT> FCursorSelect;

  // The locals' definitions: one line each in the formats below; the
  // stored form keeps the older forms readable (tag -2, no tag).
  ZD_SQL_PSM_NODE_OPERATIONS
  ZD_SQL_PSM_STATEMENT_OPERATIONS
  // Frees the locals, the default literals and the cursor SELECT.
  void Clear();
  int32_t GetLocalCount() const { return static_cast<int32_t>(FLocals.size()); }
  const TzdSqlLocalDef& GetLocal(int32_t aIndex) const { return FLocals.at(static_cast<size_t>(aIndex)); }
  // One local of a type with its own default literal (taken over).
  void AddLocal(const std::u16string& aParamName, const TzdSqlTypeDescription& aType,
                TzdSqlDefaultType aDefaultType, TzdSqlOwned<TzdSqlLiteral> aDefaultValue);
  // Default literals of locals read from a stream or copied, one per local.
  std::vector<TzdSqlOwned<TzdSqlLiteral>> FOwnDefaults;
};

enum TzdSqlValueSourceType : uint8_t { vstNull, vstDefault, vstExpression };

class TzdSqlSETStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlSETStatement, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;
  bool IsVariableAssignment() const override { return true; }

  PTokenRecord FTarget = nullptr;
  bool FIsNew = false;
  PTokenRecord FTargetAlias = nullptr;
  TzdSqlValueSourceType FValueSourceType = vstNull;
  TzdSqlOwned<TzdSqlCondExp> FSource;

  ZD_SQL_PSM_NODE_OPERATIONS
  ZD_SQL_PSM_STATEMENT_OPERATIONS
  std::u16string TargetStr() const { return FTarget ? TokenUnquotedStr(FTarget) : FTargetStr; }
  std::u16string TargetAliasStr() const { return FTargetAlias ? TokenUnquotedStr(FTargetAlias) : FTargetAliasStr; }
  std::u16string TargetLoc() const { return FTarget ? TokenPosStr(FTarget) : std::u16string(); }
  // The column of a qualified target, through the parent chain ("Cannot
  // bind field in %s" when none answers).
  TzdSqlFieldProxy* BindTarget(TzdSqlContext* aContext);
  std::u16string FTargetStr;
  std::u16string FTargetAliasStr;
};

class TzdSqlIfStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlIfStatement, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  struct TElseIf {
    TzdSqlOwned<TzdSqlCondExp> Cond;
    TzdSqlOwned<TzdSqlStatementBlock> Block;
  };
  void AddElseIfBlock(TzdSqlOwned<TzdSqlCondExp> aCond, TzdSqlOwned<TzdSqlStatementBlock> aBlock) {
    FElseIfs.push_back({std::move(aCond), std::move(aBlock)});
  }

  TzdSqlOwned<TzdSqlCondExp> FCondition;
  TzdSqlOwned<TzdSqlStatementBlock> FBlock1;
  std::vector<TElseIf> FElseIfs;
  TzdSqlOwned<TzdSqlStatementBlock> FBlock2;
  ZD_SQL_PSM_NODE_OPERATIONS
  ZD_SQL_PSM_STATEMENT_OPERATIONS
};

class TzdSqlWHILE : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlWHILE, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;
  bool IsLoop() const override { return true; }

  TzdSqlOwned<TzdSqlCondExp> FCond;
  TzdSqlOwned<TzdSqlStatementBlock> FBlock;
  ZD_SQL_PSM_NODE_OPERATIONS
  ZD_SQL_PSM_STATEMENT_OPERATIONS
};

class TzdSqlREPEAT : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlREPEAT, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;
  bool IsLoop() const override { return true; }

  TzdSqlOwned<TzdSqlStatementBlock> FBlock;
  TzdSqlOwned<TzdSqlCondExp> FCond;
  ZD_SQL_PSM_NODE_OPERATIONS
  ZD_SQL_PSM_STATEMENT_OPERATIONS
};

// LEAVE.
class TzdSqlBreakStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlBreakStatement, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  void Assign(TzdSqlNode* aSource) override { CheckSameClass(aSource); }
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool /*aIncludeNested*/) override {
    aCallback(this, aUserData);
  }
  void LoadFromStream(TzdSqlPSMReader& /*aStream*/) override {}
  void SaveToStream(TzdSqlPSMWriter& /*aStream*/) override {}
  std::u16string ToString() override;
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  void Bind(bool /*aPrebinding*/, TzdSqlContext* /*aContext*/) override {}
  void Unbind() override {}
  bool Simplify() override { return false; }
  bool RefersTo(const std::u16string& /*aTableName*/) override { return false; }
  bool RefersTo2(const std::u16string& /*aTableName*/, const std::u16string& /*aColumnName*/) override {
    return false;
  }
};

// ITERATE.
class TzdSqlContinueStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlContinueStatement, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  void Assign(TzdSqlNode* aSource) override { CheckSameClass(aSource); }
  TzdSqlNodePtr Clone(TzdSqlNode* aParent) override;
  bool Equals(TzdSqlNode* aNode) override;
  void Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool /*aIncludeNested*/) override {
    aCallback(this, aUserData);
  }
  void LoadFromStream(TzdSqlPSMReader& /*aStream*/) override {}
  void SaveToStream(TzdSqlPSMWriter& /*aStream*/) override {}
  std::u16string ToString() override;
  uint32_t Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
                   int64_t& aRowsAffected) override;
  void Bind(bool /*aPrebinding*/, TzdSqlContext* /*aContext*/) override {}
  void Unbind() override {}
  bool Simplify() override { return false; }
  bool RefersTo(const std::u16string& /*aTableName*/) override { return false; }
  bool RefersTo2(const std::u16string& /*aTableName*/, const std::u16string& /*aColumnName*/) override {
    return false;
  }
};

class TzdSqlRETURN : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlRETURN, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  TzdSqlOwned<TzdSqlCondExp> FCondExp;
  TzdSqlOwned<TzdSqlSELECT> FSelect;
  ZD_SQL_PSM_NODE_OPERATIONS
  ZD_SQL_PSM_STATEMENT_OPERATIONS
};

class TzdSqlCatchBlock : public TzdSqlNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlCatchBlock, TzdSqlNode)
  using TzdSqlNode::TzdSqlNode;

  TzdSqlOwned<TzdSqlCondExp> FCatchPhrase;
  TzdSqlOwned<TzdSqlStatementBlock> FHandler;  // nil without statements

  // --- see zdsqlPSM_Try.cpp ---------------------------------------------------
  ZD_SQL_PSM_NODE_OPERATIONS
  bool RefersTo(const std::u16string& aTableName);
  bool RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName);
  bool Simplify();
  void Unbind();
};

class TzdSqlTRY : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlTRY, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  void AddCatchBlock(TzdSqlOwned<TzdSqlCatchBlock> aBlock) { FCatchBlocks.push_back(std::move(aBlock)); }

  TzdSqlOwned<TzdSqlStatementBlock> FProtectedBlock;
  std::vector<TzdSqlOwned<TzdSqlCatchBlock>> FCatchBlocks;

  // --- see zdsqlPSM_Try.cpp ---------------------------------------------------
  ZD_SQL_PSM_NODE_OPERATIONS
  ZD_SQL_PSM_STATEMENT_OPERATIONS
  int32_t CatchBlockCount() const { return static_cast<int32_t>(FCatchBlocks.size()); }
  TzdSqlCatchBlock* GetCatchBlock(int32_t aIndex) const { return FCatchBlocks.at(static_cast<size_t>(aIndex)).get(); }

 private:
  // EzdSqlTestException "CATCH phrases must be Boolean expressions".
  void CheckCatchPhrases(TzdSqlContext* aContext);
  uint32_t Run(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor, int64_t& aRecordsRead,
               int64_t& aRowsAffected);
};

// SIGNAL.
class TzdSqlTHROW : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlTHROW, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  TzdSqlOwned<TzdSqlSimpleExpression> FExceptionTextExp;

  // --- see zdsqlPSM_Try.cpp ---------------------------------------------------
  ZD_SQL_PSM_NODE_OPERATIONS
  ZD_SQL_PSM_STATEMENT_OPERATIONS
};

// Raised by SIGNAL, always with the code 15507.
ZD_DECLARE_EXCEPTION(EzdSqlSignalException, EzdBaseException);
inline constexpr uint32_t kzdSqlSignalCode = 15507;

// LOGMESSAGE.
class TzdSqlLogStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlLogStatement, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  void AddParm(TzdSqlOwned<TzdSqlSimpleExpression> aParm) { FParms.push_back(std::move(aParm)); }

  std::vector<TzdSqlOwned<TzdSqlSimpleExpression>> FParms;
  ZD_SQL_PSM_NODE_OPERATIONS
  ZD_SQL_PSM_STATEMENT_OPERATIONS
};

// EXECUTE IMMEDIATE.
class TzdSqlExecuteStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlExecuteStatement, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  TzdSqlOwned<TzdSqlSimpleExpression> FSimplex;

  // --- see zdsqlPSM_Execute.cpp -----------------------------------------------
  ZD_SQL_PSM_NODE_OPERATIONS
  ZD_SQL_PSM_STATEMENT_OPERATIONS
};

// The SQL-data access an executed text may use on this thread: that of the
// routine around the innermost EXECUTE IMMEDIATE running, MODIFIES SQL DATA
// outside any. A text's tree has no routine above it, so the routines'
// access rules take this ceiling as well.
TzdSqlRoutineSqlAccess zdSqlDynamicAccessCeiling();

// The cursor statements' shared part: the cursor's name and its look-up
// (see zdsqlPSM_Cursor.cpp).
#define ZD_SQL_CURSOR_NAME                                                                                   \
  std::u16string CursorNameStr() const { return FCursorName ? TokenUnquotedStr(FCursorName) : FCursorNameStr; } \
  void SetCursorNameStr(const std::u16string& aValue) {                                                     \
    if (aValue == CursorNameStr()) return;                                                                  \
    FCursorNameStr = aValue;                                                                                \
    FCursorName = nullptr;                                                                                  \
  }                                                                                                         \
  std::u16string FCursorNameStr;

class TzdSqlOpenStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlOpenStatement, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  PTokenRecord FCursorName = nullptr;

  ZD_SQL_CURSOR_NAME
  ZD_SQL_PSM_NODE_OPERATIONS
  ZD_SQL_PSM_STATEMENT_OPERATIONS
};

class TzdSqlCloseStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlCloseStatement, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  PTokenRecord FCursorName = nullptr;

  ZD_SQL_CURSOR_NAME
  ZD_SQL_PSM_NODE_OPERATIONS
  ZD_SQL_PSM_STATEMENT_OPERATIONS
};

enum TzdSqlFetchPosition : uint8_t { fpCurrent, fpNext, fpPrior, fpFirst, fpLast, fpAbsolute, fpRelative };

class TzdSqlFetchStatement : public TzdSqlRootNode {
 public:
  ZD_DECLARE_CLASS(TzdSqlFetchStatement, TzdSqlRootNode)
  using TzdSqlRootNode::TzdSqlRootNode;

  void AddTargets(const std::vector<PTokenRecord>& aTargets) {
    FTargets.insert(FTargets.end(), aTargets.begin(), aTargets.end());
  }

  TzdSqlFetchPosition FPosition = fpCurrent;
  TzdSqlOwned<TzdSqlSimpleExpression> FPosExpr;
  PTokenRecord FCursorName = nullptr;
  std::vector<PTokenRecord> FTargets;

  ZD_SQL_CURSOR_NAME
  ZD_SQL_PSM_NODE_OPERATIONS
  ZD_SQL_PSM_STATEMENT_OPERATIONS
  // The INTO names in order: the tokens' texts, else those read or copied.
  std::vector<std::u16string> TargetNames() const;
  std::vector<std::u16string> FTargetStrs;

 private:
  // The position's move on aTable: 0 on a row, 1 on none.
  int32_t Move(TzdSqlContext* aContext, TzdSqlTableProxy* aTable);
};

#undef ZD_SQL_CURSOR_NAME
#undef ZD_SQL_PSM_NODE_OPERATIONS
#undef ZD_SQL_PSM_STATEMENT_OPERATIONS
