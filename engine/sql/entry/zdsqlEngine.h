// The SQL engine component and its statements: the door through which the
// server engine reaches SQL (unit zdsqlEngine).
//
// - TzdSqlEngine: the component the embedded server engine holds as its SQL
//   engine. It makes a TzdSqlStatement for each statement a database
//   allocates, keeps the live statements in a list, owns the SQL side's
//   settings and writes the statement log.
// - TzdSqlStatement: the server statement of the SQL engine. The server's
//   wrappers call ssPrepare, ssSetParams, ssExec and ssGetParams under the
//   statement's lock; they prepare SQL text into a batch, pass parameter
//   values in, run the batch and give results and the reply stream back.
// - TzdSqlCheckStatement: a CHECK constraint's condition, evaluated for the
//   record under test (the server's CHECK validation).
// - TzdSqlSetPasswords: zdsqlEngine_SetPasswords.h.
// The filter statement of SQL record filters is TzdSqlFilterStatement
// (engine/sql/entry/zdsqlFilterStatement.h); its unit installs it.
//
// What these classes keep true, and why:
// - Secrets: the compile pass records the literals that carry a secret
//   (SET PASSWORDS, ALTER SYSTEMPASSWORD, ENCRYPT WITH); one routine
//   (zdSqlRedactSecrets) gives the statement's text with each of them
//   replaced by '***', and only that text reaches the statement log, the
//   event log, the crash context of the thread, the exception data, the
//   error stream and the log lines handed back. Exception data carry the
//   number of parameters, never their values.
// - A stored-procedure statement is prepared as a CALL of that procedure
//   with one parameter marker per procedure parameter; a name holding a
//   double quote is refused (12289) before it reaches any SQL text.
// - Preparing again replaces the tokens, the tree and the locals taken from
//   its DECLARE statements together: nothing keeps pointing into a freed
//   tree.
// - ssSetParams checks the whole list before it sets anything: an entry
//   beyond the batch's markers, a type that is no field type, or a value
//   shorter than its type's fixed size gives 9986 "Invalid parameter.".
// - The reply's first four bytes are the result cursor's server-object
//   identifier (GetRemoteID), never an address; a failure after the cursor
//   was made frees it. "ANSI" texts are in the engine's default code page.
// - The statement log is best effort: a log session, database or table that
//   cannot be opened or made skips logging; a row that cannot be begun or
//   finished is reported to the component's event log; the statement runs
//   in every case. A row begun for an execution that an extender refuses
//   is finished with the refusal's code.
// - Stopping the component frees the statements still listed through their
//   Close, which takes the lock their operations take: a statement that is
//   running finishes first.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdTypes.h"
#include "engine/server/rules/zdsdValidationEngine.h"
#include "engine/server/sessions/zdsrServerEngine_Session.h"
#include "engine/server/zdsrSqlEngineBase.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/statements/zdsqlEngine_SetPasswords.h"

class TzdDataDictionary;
class TzdSqlStatement;
class TzdsdCursorWrapper;
class TzdSqlParmDef;
class TzdSqlCREATETRIGGER;

// The stored triggers of one table, as LoadTriggersForTable reads them.
using TzdSqlTriggerList = std::vector<TzdSqlOwned<TzdSqlCREATETRIGGER>>;

ZD_DECLARE_EXCEPTION(EzdSqlEngineException, EzdStateComponentException);
ZD_DECLARE_EXCEPTION(EzdSqlCheckStatementException, EzdSqlException);

// ---------------------------------------------------------------------------
// Parameters as the server and the data-access layer pass them

// One parameter: its name (":1", ":2" ... is given to an unnamed one of a
// query), direction, field type and value in the native layout of the type
// (strings in UTF-8; empty: NULL or no value).
struct TzdSqlParamDesc {
  std::u16string piParamName;
  TzdParamType piParamType = zdptUnknown;
  TzdFieldType piDataType = zdtInt32;
  std::vector<uint8_t> piData;
};

class TzdSqlParamList : public std::vector<TzdSqlParamDesc> {
 public:
  using std::vector<TzdSqlParamDesc>::vector;
};

// The statement text with every secret token (tokens of aText, as the
// prepare recorded them) replaced by '***'.
std::u16string zdSqlRedactSecrets(const std::u16string& aText, const std::vector<PTokenRecord>& aSecrets);

// The reply stream of ssExec, decoded (for in-process callers and tests).
struct TzdSqlExecReply {
  uint32_t CursorID = 0;  // 0: no result cursor
  std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> Dictionary;
  bool Live = false;
  bool HasIndexID = false;
  int32_t IndexID = -1;
  int32_t RowsAffected = 0;
  int32_t RecordsRead = 0;
  std::vector<std::string> LogLines;  // as sent (default code page)
};
// Reads a whole reply from the start of aStream; aClientVersion: the
// version the reply was written for. A short or inconsistent stream raises
// EzdReadError.
TzdSqlExecReply zdSqlReadExecReply(TzdStream& aStream, int32_t aClientVersion);
// The message of an error stream (Int32 length and the bytes), decoded
// from the default code page.
std::u16string zdSqlReadErrorStream(TzdStream& aStream);

// ---------------------------------------------------------------------------
// TzdSqlEngine

class TzdSqlEngine : public TzdBaseSqlEngine {
 public:
  using TExceptionClass = EzdSqlEngineException;
  ZD_DECLARE_CLASS(TzdSqlEngine, TzdBaseSqlEngine)

  static constexpr int32_t kDefaultLCID = 2048;
  // The client version the log session announces.
  static constexpr int32_t kLogClientVersion = 41100;
  static constexpr uint32_t kLogTimeout = 10000;

  explicit TzdSqlEngine(TzdCoreComponent* aOwner);
  ~TzdSqlEngine() override;

  // A TzdSqlStatement for aDatabase; 9986 for no database.
  uint32_t StatementAlloc(TzdSqlAbstractDatabase* aDatabase, TzdAbstractStatement*& aStatement,
                          uint32_t aTimeout) override;
  // Frees the log table, database and session, in that order.
  void PrepareShutdown() override;

  bool GetStmtLogging() const { return sqeStmtLogging.load(std::memory_order_acquire); }
  void SetStmtLogging(bool aValue) { sqeStmtLogging.store(aValue, std::memory_order_release); }
  std::u16string GetStmtLogTableName() const;
  void SetStmtLogTableName(const std::u16string& aValue);
  std::u16string GetStmtLogPathName() const;
  void SetStmtLogPathName(const std::u16string& aValue);
  const std::u16string& GetSQLScriptFolder() const { return sqeSQLScriptFolder; }
  void SetSQLScriptFolder(const std::u16string& aValue) { sqeSQLScriptFolder = aValue; }
  TzdSqlPSMDictionaryMode GetDictionaryMode() const { return sqeDictionaryMode; }
  // Only while inactive.
  void SetDictionaryMode(TzdSqlPSMDictionaryMode aValue);
  int32_t GetLCID() const { return FLCID; }
  void SetLCID(int32_t aValue) { FLCID = aValue; }
  // Kept for old settings: always false, writing does nothing.
  bool GetUseFieldCache() const { return false; }
  void SetUseFieldCache(bool) {}
  // The live statements (a snapshot count).
  int32_t GetStatementCount();
  // The stored triggers of aTableName, each read from aDatabase's routine
  // dictionary under its lock (zdsqlEngine_Triggers.cpp): true when at
  // least one was loaded into a new aTriggerList, whose old list goes
  // first. A statement's scratch table (a name beginning with
  // "UnnamedTable") has none: false, aTriggerList left as it was.
  static bool LoadTriggersForTable(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aTableName,
                                   std::unique_ptr<TzdSqlTriggerList>& aTriggerList);

  void GetConfigSettings(TzdBaseSettings& aSettings) override;
  void LoadConfig(TzdBaseComponentConfiguration* aConfig) override;
  void SaveConfig(TzdBaseComponentConfiguration* aConfig) override;
  // After the state component's: Integer 1, StmtLogTableName,
  // StmtLogPathName (wide strings), StmtLogging, UseFieldCache (false),
  // SQLScriptFolder. Another version raises 15498.
  void SaveSettingsToStream(TzdWriter& aWriter) override;
  void LoadSettingsFromStream(TzdReader& aReader) override;

 protected:
  // The log goes, then every statement still listed (see the unit's head).
  void DoStopping() override;

 private:
  friend class TzdSqlStatement;

  void LinkStatement(TzdSqlStatement* aStatement);
  void UnlinkStatement(TzdSqlStatement* aStatement);
  void FreeStatements();
  void FreeStmtLog();

  // The statement log (zdsqlEngine_Log.cpp). Begin answers the new row's
  // bookmark, empty when nothing was logged.
  std::vector<uint8_t> StmtLogBegin(TzdSqlStatement* aStatement);
  void StmtLogEnd(std::vector<uint8_t>& aBookmark, const std::u16string& aMessage, uint32_t aCode);
  bool StmtLogOpen(TzdSqlStatement* aStatement);
  bool StmtLogOpenDatabase();
  void StmtLogFailure(const char16_t* aStep);

  std::atomic<bool> sqeStmtLogging{false};
  TzdAbstractDatabase* sqeStmtLogDatabase = nullptr;
  TzdAbstractSession* sqeStmtLogSession = nullptr;
  TzdsdCursorWrapper* sqeStmtLogTable = nullptr;
  int32_t sqeStmtBookmarkSize = 0;
  std::u16string sqeStmtLogTableName = u"QueryLog";
  std::u16string sqeStmtLogPathName;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> sqeStatementsPadlock;
  TzdSqlStatement* sqeStatementsHead = nullptr;
  TzdSqlStatement* sqeStatementsTail = nullptr;
  std::u16string sqeSQLScriptFolder;
  TzdSqlPSMDictionaryMode sqeDictionaryMode = dmPersistant;
  int32_t FLCID = kDefaultLCID;
};

// The SQL engine of aDatabase's server engine when it is a TzdSqlEngine,
// else nil.
TzdSqlEngine* zdSqlEngineOf(TzdAbstractDatabase* aDatabase);

// ---------------------------------------------------------------------------
// TzdSqlStatement

class TzdSqlStatement : public TzdServerStatement, public IzdSqlOwnerStatement {
 public:
  ZD_DECLARE_CLASS(TzdSqlStatement, TzdServerStatement)

  // Links itself at the tail of aSqlEngine's list.
  TzdSqlStatement(TzdSqlEngine* aSqlEngine, TzdSqlAbstractDatabase* aDatabase, uint32_t aTimeout);
  ~TzdSqlStatement() override;
  void PrepareDestroy() override;
  // The inherited values, then "Source" (the text with its secrets hidden)
  // and "ParamCount"; "StoredProc" for a procedure's name.
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  uint32_t ssPrepare(TzdStatementType aStatementType, std::u16string_view aQueryText,
                     TzdMemoryStream* aStream) override;
  uint32_t ssExec(TzdAbstractCursor*& aCursor, TzdOpenMode aOpenMode, TzdMemoryStream* aStream) override;
  uint32_t ssSetParams(TzdSqlParamList* aParams, TzdMemoryStream* aStream) override;
  uint32_t ssGetParams(TzdSqlParamList* aParams, TzdMemoryStream* aStream) override;

  TzdSqlDatabaseProxy* GetStatementDatabaseProxy() override { return sqsDatabaseProxy; }
  TzdSqlDatabaseProxy* GetDatabaseProxy() const { return sqsDatabaseProxy; }
  TzdSqlEngine* GetSqlEngine() const { return sqsSqlEngine; }
  TzdSqlBlock* GetRootNode() const { return sqsPrepared.Root.get(); }
  // The prepared text as given, and with its secrets hidden.
  const std::u16string& GetSource() const { return sqsSource; }
  const std::u16string& GetSafeSource() const { return sqsSafeSource; }
  int32_t GetLocalCount() const;

 protected:
  // The tree of a text (zdSqlPrepareText as a statement); a seam for tests
  // that run statements the grammar does not make.
  virtual TzdSqlPreparedText ParseText(const std::u16string& aText);

 private:
  friend class TzdSqlEngine;

  void PrepareQuery(const std::u16string& aText);
  void PrepareStoredProc(const std::u16string& aName);
  void FreePrepared();
  uint32_t RunLeadingSetPasswords();
  void EnsureDatabaseProxy();
  void BindRoot();
  void CollectLocals();
  void CheckParams(const TzdSqlParamList& aParams) const;
  // Tells the statements of the tree that use parameters that the values
  // changed (see sqsParamsNotified).
  void NotifyParametersChanged(TzdSqlBlock* aRoot);
  // ssExec's parts (zdsqlEngine_Exec.cpp).
  uint32_t ExecPrepared(TzdAbstractCursor*& aCursor, TzdOpenMode aOpenMode, TzdMemoryStream* aStream);
  uint32_t ExecTree(TzdAbstractCursor*& aCursor, TzdOpenMode aOpenMode, TzdMemoryStream* aStream);
  // The context of one run: the kept one reset, or (a batch with locals, a
  // run inside a run) a new one left in aOwned.
  TzdSqlContext* ExecContext(TzdSqlOwned<TzdSqlContext>& aOwned);
  void WriteReply(TzdAbstractCursor* aCursor, bool aLive, int64_t aRecordsRead, int64_t aRowsAffected,
                  TzdMemoryStream* aStream);
  std::u16string ExecErrorMessage(const std::exception_ptr& aFailure);
  void LogFailedQuery(const std::exception_ptr& aFailure);
  // The batch's log lines with the statement's secrets hidden.
  std::vector<std::u16string> SafeLogLines();
  // Forgets the batch's log lines once they went out (in a reply or an
  // error's message) or the run failed: the next run hands over its own. A
  // run without a reply stream leaves them for its caller to read.
  void ClearLog();
  // aText with every secret of the prepared text hidden.
  std::u16string RedactText(std::u16string aText) const;

  TzdSqlEngine* sqsSqlEngine = nullptr;
  TzdSqlAbstractDatabase* sqsDatabase = nullptr;
  TzdSqlStatement* sqsSqlEnginePrev = nullptr;
  TzdSqlStatement* sqsSqlEngineNext = nullptr;
  bool sqsLinked = false;
  TzdSqlPreparedText sqsPrepared;  // text, tokens and batch
  std::u16string sqsSource;
  std::u16string sqsSafeSource;
  std::vector<std::u16string> sqsSecretTexts;  // the secret tokens' texts
  TzdSqlDatabaseProxy* sqsDatabaseProxy = nullptr;  // owned
  std::u16string sqsWideQuery;
  // DECLAREd locals (name -> owned TzdSqlParmDef), built on the first
  // execution after a prepare.
  std::unique_ptr<TzdFastStringListIC> FLocals;
  std::vector<std::unique_ptr<TzdSqlParmDef, TzdFreeDeleter>> sqsLocalDefs;
  // The execution context, made on the first run after a prepare and reset
  // for each further one (see ExecContext); nil while the batch declares
  // locals, whose values could hold on to tables between runs.
  std::unique_ptr<TzdSqlContext, TzdFreeDeleter> sqsContext;
  bool sqsContextInUse = false;
  // Whether SetParams must tell the batch's statements that the values
  // changed: false for a batch of INSERT ... VALUES statements with no
  // statement nested in them, which keep nothing derived from a value.
  bool sqsParamsNotify = true;
  // The statements of the tree SetParams tells, gathered by a walk over
  // the whole tree while zdSqlNodeTreeGeneration showed
  // sqsParamsNotifiedGeneration: a statement run again with new values
  // walks the tree again only when some node was made, freed or moved
  // since (sqsParamsNotifiedKept false: no list kept).
  std::vector<TzdSqlRootNode*> sqsParamsNotified;
  uint64_t sqsParamsNotifiedGeneration = 0;
  bool sqsParamsNotifiedKept = false;
  // Looked up at every execution; kept while no option changes.
  TzdSqlCachedOption sqsPriorityOption;
  uint32_t sqsPriorityDelay = 0;  // read from sqsPriorityOption's value
  TzdSqlCachedOption sqsExplicitMark;
  // The dictionary bytes of the last reply and what they were written from:
  // a statement run again mostly hands back the same result table, whose
  // dictionary is then written once (see WriteReplyDictionary).
  std::vector<uint8_t> sqsReplyDictionary;
  const TzdDataDictionary* sqsReplyDictionarySource = nullptr;
  uint64_t sqsReplyDictionaryChangeCount = 0;
  int32_t sqsReplyDictionaryVersion = 0;
  // Or the layout key of the live result they were written from.
  std::u16string sqsReplyLayoutKey;
  void WriteReplyDictionary(TzdDataDictionary* aDictionary, const std::u16string* aLayoutKey, int32_t aClientVersion,
                            TzdMemoryStream& aStream);
};

// ---------------------------------------------------------------------------
// TzdSqlCheckStatement

class TzdSqlCheckStatement : public TzdBaseSqlCheckStatement {
 public:
  ZD_CLASS_NAME(TzdSqlCheckStatement)
  // Prepares aSqlText as one condition (its errors raise), gives it a
  // database proxy over the cursor's database and makes the context.
  TzdSqlCheckStatement(TzdFieldsDescriptor* aFieldsDescriptor, TzdFieldDescriptor* aFieldDescriptor,
                       TzdAbstractCursor* aCursor, const std::u16string& aSqlText);
  ~TzdSqlCheckStatement() override;

  // The factory installed as the CHECK statement class.
  static TzdBaseSqlCheckStatement* Make(TzdFieldsDescriptor* aFields, TzdFieldDescriptor* aField,
                                        TzdAbstractCursor* aCursor, const std::u16string& aSqlText);

  TzdSqlContext* GetContext() const { return scsLocalContext.get(); }
  // The condition's three-valued answer for the records under test.
  TzdSqlTriStateBool Truth();

 protected:
  // BLOB fields can be read when there is a cursor.
  bool AllowBlobs() const override;
  // The BLOB's content: wide memos as text, memos as text of the field's
  // code page, other BLOBs as bytes; NULL for an empty BLOB. A failed read
  // raises EzdSqlCheckStatementException with its code.
  TzdVariant BlobValue(int32_t aField, const void* aRecord) override;
  // Passes unless the condition is false.
  bool Evaluate() override;

 private:
  void Prepare();
  void FreeTree();
  // The field a column reference of the base reads.
  TzdFieldDescriptor* ReferencedField(int32_t aReference) const;

  TzdSqlAbstractCursor* scsServerCursor = nullptr;
  TzdSqlPreparedText scsPrepared;
  TzdSqlDatabaseProxy* scsDatabase = nullptr;  // owned
  TzdSqlOwned<TzdSqlContext> scsLocalContext;
};

// Registers TzdSqlEngine and installs the CHECK statement class when none
// is installed; shut-down undoes both (the class only while it is this
// one).
extern const TzdUnit zdsqlEngineUnit;
