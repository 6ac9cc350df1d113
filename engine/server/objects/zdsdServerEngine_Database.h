// The engine interface, second part: transaction contexts and databases.
//
// A database is its own transaction context: its six transaction
// operations forward to the context in force, which the database made for
// itself (owned) or was given, so that two databases opened with one
// context share their transactions. What they keep true:
// - A database always has a context in force. When a context it was given
//   goes, each database still attached makes a fresh context of its own.
// - Options are looked up database -> transaction context -> session.
// - A database owns its cursors, its statements and the context it made;
//   a context does not own the databases attached to it.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "engine/server/objects/zdsdServerEngine_Session.h"

class TzdDataDictionary;
class TzdIndexDescriptor;
class TzdTableMapperDescriptor;
class TzdMemoryStream;
class TzdSqlAbstractCursor;
class TzdSqlParamList;

// ---------------------------------------------------------------------------
// Transaction contexts

class TzdBaseTransContext : public TzdAbstractTimeoutObject {
 public:
  ZD_DECLARE_CLASS(TzdBaseTransContext, TzdAbstractTimeoutObject)
  using TzdAbstractTimeoutObject::TzdAbstractTimeoutObject;

  // The transaction operations (result codes). TransactionStartWith names
  // up front the cursors whose tables the transaction covers.
  virtual uint32_t TransactionStart(bool aFailSafe, bool aSnapShot) = 0;
  virtual uint32_t TransactionStartWith(bool aFailSafe, bool aSnapShot, std::span<TzdAbstractCursor* const> aCursors) = 0;
  virtual uint32_t TransactionCommit() = 0;
  virtual uint32_t TransactionRollback() = 0;
  virtual uint32_t TransactionCorrupted() = 0;
  // The level of the transaction in progress (0: the outermost).
  virtual uint32_t TransactionGetLevel(int32_t& aTransLevel) = 0;
};

class TzdAbstractTransContext : public TzdBaseTransContext {
 public:
  ZD_DECLARE_CLASS(TzdAbstractTransContext, TzdBaseTransContext)

  // Shares the session's lock and joins its list; the session is the
  // parent.
  TzdAbstractTransContext(TzdAbstractSession* aSession, uint32_t aTimeout);
  ~TzdAbstractTransContext() override;

  // "Session", "AttachedDatabases" ("None", "One" or "Multiple"), with
  // detail "Databases".
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;
  // Fails the context (see Failed), then the inherited step.
  void PrepareDestroy() override;

  TzdAbstractSession* GetSession() const { return atcSession; }
  TzdAbstractTransContext* GetSessionPrev() const { return atcSessionPrev; }
  TzdAbstractTransContext* GetSessionNext() const { return atcSessionNext; }
  bool GetFailed() const { return atcFailed; }
  // Marks the context failed and rolls back what is open.
  virtual void Failed();
  // The databases attached (a snapshot).
  std::vector<TzdAbstractDatabase*> GetDatabases();

 protected:
  // Rolls back whatever is in progress; empty here.
  virtual void atcForceRollback() {}
  // "<TransContext>".
  int32_t ResolveInstanceFor(const TzdInstanceRequest& aRequest) override;
  // Rolls back, leaves the session, and gives every database still
  // attached a context of its own.
  void Destroy() override;

 private:
  friend class TzdAbstractSession;
  friend class TzdAbstractDatabase;

  void LeaveSession();
  // Links a database into the list (under its padlock).
  void AttachDatabase(TzdAbstractDatabase* aDatabase);
  void DetachDatabase(TzdAbstractDatabase* aDatabase);

  TzdAbstractSession* atcSession = nullptr;
  bool atcFailed = false;
  bool atcInSession = false;
  TzdAbstractTransContext* atcSessionPrev = nullptr;
  TzdAbstractTransContext* atcSessionNext = nullptr;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> atcDatabasesPadlock;
  TzdAbstractDatabase* atcDatabasesHead = nullptr;
  TzdAbstractDatabase* atcDatabasesTail = nullptr;
};

// ---------------------------------------------------------------------------
// Databases

// What a registered cursor source offers: a cursor for a table name (nil
// when it has none).
class IzdDatabaseCursorSource : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x3A0F5D62, 0x9E14, 0x4C27, {0x8B, 0x71, 0x26, 0xD3, 0x40, 0xAF, 0x15, 0x9C}};
  virtual TzdAbstractCursor* GetCursor(std::u16string_view aTableName) = 0;

 protected:
  ~IzdDatabaseCursorSource() = default;
};

class IzdDatabaseCursorSourceControl : public virtual IzdInterface {
 public:
  static constexpr TzdInterfaceID IID = {
      0x7C2B94E1, 0x05D8, 0x4F3A, {0xA6, 0x1C, 0x93, 0x5E, 0x0B, 0x27, 0xD4, 0x68}};
  virtual void Unregister() = 0;

 protected:
  ~IzdDatabaseCursorSourceControl() = default;
};

class TzdAbstractDatabase : public TzdBaseTransContext {
 public:
  ZD_DECLARE_CLASS(TzdAbstractDatabase, TzdBaseTransContext)

  // Shares the session's lock and joins its list; without aTransContext it
  // makes an owned one through the session's TransContextCreate (a failure
  // raises with its code). The session is the parent.
  TzdAbstractDatabase(TzdAbstractSession* aSession, TzdAbstractTransContext* aTransContext, uint32_t aTimeout);
  ~TzdAbstractDatabase() override;

  // "TransContext", with detail "Cursors" and "Statements".
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;
  // The inherited step, then the owned context's, every cursor's and every
  // statement's.
  void PrepareDestroy() override;
  // The option parent is the context in force.
  TzdExtendableServerObject* esoGetParent() override;
  // Also the owned context's.
  void SetTimeout(uint32_t aTimeout) override;

  TzdAbstractSession* GetSession() const { return adSession; }
  TzdAbstractTransContext* GetTransContext() const { return adTransContext; }
  TzdAbstractTransContext* GetOwnedTransContext() const { return adOwnedTransContext; }
  TzdAbstractDatabase* GetSessionNext() const { return adSessionNext; }
  // Free the database when its last cursor goes.
  bool GetCursorAutoFree() const { return adCursorAutoFree; }
  void SetCursorAutoFree(bool aValue) { adCursorAutoFree = aValue; }
  // The database's own option "ALLOWSYSTEMTABLEACCESS" is "1".
  bool GetExplicitAllowSystem();
  // The children, in list order (snapshots).
  std::vector<TzdAbstractCursor*> GetCursors();
  std::vector<TzdAbstractStatement*> GetStatements();

  // --- transactions: forwarded to the context in force ------------------
  uint32_t TransactionStart(bool aFailSafe, bool aSnapShot) override;
  uint32_t TransactionStartWith(bool aFailSafe, bool aSnapShot, std::span<TzdAbstractCursor* const> aCursors) override;
  uint32_t TransactionCommit() override;
  uint32_t TransactionRollback() override;
  uint32_t TransactionCorrupted() override;
  uint32_t TransactionGetLevel(int32_t& aTransLevel) override;

  // --- the database's operations (result codes) ----------------------------
  // 12289 "%s does not support RegisterCursorSource" here.
  virtual uint32_t RegisterCursorSource(IzdDatabaseCursorSource* aSource,
                                        TzdInterfaceRef<IzdDatabaseCursorSourceControl>& aControl);
  virtual uint32_t TableBuild(bool aOverWrite, std::u16string_view aTableName, std::u16string_view aPassword,
                              TzdDataDictionary* aDictionary, TzdTableScope aTableScope, bool aAllowSystem) = 0;
  virtual uint32_t TablePack(std::u16string_view aTableName, std::u16string_view aPassword,
                             TzdAbstractTaskInfo*& aTaskInfo) = 0;
  virtual uint32_t TableBackup(std::u16string_view aTableName, std::u16string_view aPassword,
                               TzdAbstractDatabase* aTargetDatabase, TzdAbstractTaskInfo*& aTaskInfo) = 0;
  virtual uint32_t TableRebuildIndex(std::u16string_view aTableName, std::u16string_view aPassword,
                                     std::u16string_view aIndexName, int32_t aIndexID,
                                     TzdAbstractTaskInfo*& aTaskInfo) = 0;
  virtual uint32_t TableRestructure(std::u16string_view aTableName, std::u16string_view aPassword,
                                    TzdDataDictionary* aDictionary, TzdTableMapperDescriptor* aMapperDesc,
                                    bool aAllowSystem, TzdAbstractTaskInfo*& aTaskInfo) = 0;
  virtual uint32_t TableAddIndex(std::u16string_view aTableName, std::u16string_view aPassword,
                                 TzdIndexDescriptor* aIndexDesc, bool aNewDefault) = 0;
  virtual uint32_t TableDropIndex(std::u16string_view aTableName, std::u16string_view aPassword,
                                  std::u16string_view aIndexName, int32_t aIndexID) = 0;
  virtual uint32_t TableRename(std::u16string_view aOldName, std::u16string_view aNewName,
                               std::u16string_view aPassword) = 0;
  virtual uint32_t TableRecover(std::u16string_view aTableName, std::u16string_view aPassword,
                                TzdAbstractTaskInfo*& aTaskInfo) = 0;
  virtual uint32_t TableVerifyChecksum(std::u16string_view aTableName, std::u16string_view aPassword, bool aRaw,
                                       bool aForceRecheck, TzdAbstractTaskInfo*& aTaskInfo) = 0;
  virtual uint32_t TableDelete(std::u16string_view aTableName, std::u16string_view aPassword) = 0;
  virtual uint32_t TableEmpty(std::u16string_view aTableName, std::u16string_view aPassword) = 0;
  virtual uint32_t TableChangePassword(std::u16string_view aTableName, std::u16string_view aOldPassword,
                                       std::u16string_view aNewPassword) = 0;
  virtual uint32_t TableExists(std::u16string_view aTableName, std::u16string_view aPassword, bool& aExists,
                               bool aAllowSystem) = 0;
  // Fills aDictionary.
  virtual uint32_t TableGetDictionary(std::u16string_view aTableName, std::u16string_view aPassword,
                                      TzdDataDictionary* aDictionary) = 0;
  virtual uint32_t TableGetList(TzdStringList& aList) = 0;
  virtual uint32_t TableAutoIncGet(std::u16string_view aTableName, std::u16string_view aPassword,
                                   uint32_t& aValue) = 0;
  virtual uint32_t GetChangedTables(TzdStringList& aTables) = 0;
  virtual uint32_t CursorOpen(TzdAbstractCursor*& aCursor, std::u16string_view aTableName,
                              std::u16string_view aPassword, TzdOpenMode aOpenMode, TzdShareMode aShareMode,
                              uint32_t aTimeout, bool aAllowSystem) = 0;
  virtual uint32_t StatementAlloc(TzdAbstractStatement*& aStatement, uint32_t aTimeout) = 0;
  // Allocates, prepares, sets the parameters of, executes, reads the
  // parameters of and frees one statement; aPhase tells the step reached.
  virtual uint32_t StatementExecDirect(uint32_t aTimeout, TzdStatementType aStatementType,
                                       std::u16string_view aQueryText, TzdMemoryStream* aPrepareStream,
                                       TzdSqlParamList* aParams, TzdMemoryStream* aSetParamsStream,
                                       TzdAbstractCursor*& aCursor, TzdOpenMode aOpenMode,
                                       TzdMemoryStream* aExecStream, TzdMemoryStream* aGetParamsStream,
                                       TzdStatementExecDirectPhase& aPhase) = 0;
  // Bytes.
  virtual uint32_t GetFreespace(int64_t& aFreeSpace) = 0;
  virtual uint32_t GetPath(std::u16string& aPath) = 0;

 protected:
  // "<Database>" on the database itself, exactly "<TransContext>" on its
  // context.
  int32_t ResolveInstanceFor(const TzdInstanceRequest& aRequest) override;
  // Leaves its context and its session, frees its statements, cursors and
  // owned context.
  void Destroy() override;

 private:
  friend class TzdAbstractTransContext;
  friend class TzdAbstractSession;
  friend class TzdAbstractCursor;
  friend class TzdAbstractStatement;

  // aCall on the context in force (9990 when the database has none).
  template <class F>
  uint32_t ForwardToContext(F&& aCall);
  // Joins aContext (as the context in force).
  void JoinContext(TzdAbstractTransContext* aContext);
  // Leaves the session's list.
  void LeaveSession();

  TzdAbstractSession* adSession = nullptr;
  bool adInSession = false;
  TzdAbstractDatabase* adSessionPrev = nullptr;
  TzdAbstractDatabase* adSessionNext = nullptr;
  TzdAbstractTransContext* adTransContext = nullptr;
  TzdAbstractTransContext* adOwnedTransContext = nullptr;
  bool adInTransContext = false;
  TzdAbstractDatabase* adTransContextPrev = nullptr;
  TzdAbstractDatabase* adTransContextNext = nullptr;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> adCursorsPadlock;
  TzdAbstractCursor* adCursorsHead = nullptr;
  TzdAbstractCursor* adCursorsTail = nullptr;
  bool adCursorAutoFree = false;
  std::unique_ptr<TzdPadlock, TzdFreeDeleter> adStatementsPadlock;
  TzdAbstractStatement* adStatementsHead = nullptr;
  TzdAbstractStatement* adStatementsTail = nullptr;
};

// The database as the SQL engine needs it.
class TzdSqlAbstractDatabase : public TzdAbstractDatabase {
 public:
  ZD_DECLARE_CLASS(TzdSqlAbstractDatabase, TzdAbstractDatabase)

  TzdSqlAbstractDatabase(TzdAbstractSession* aSession, TzdAbstractTransContext* aTransContext, uint32_t aTimeout,
                         TzdOpenMode aOpenMode, TzdShareMode aShareMode);

  uint32_t GetLastAutoInc() const { return sadLastAutoInc; }
  void SetLastAutoInc(uint32_t aValue) { sadLastAutoInc = aValue; }
  TzdOpenMode GetOpenMode() const { return sdOpenMode; }
  TzdShareMode GetShareMode() const { return sdShareMode; }
  // The database an SQL proxy opened this one for, or nil.
  TzdSqlAbstractDatabase* sadMasterDatabase = nullptr;

  // The alias the database was opened under; empty here.
  virtual std::u16string GetAlias() { return std::u16string(); }
  // The unlocked forms the SQL engine calls while it holds the session.
  virtual uint32_t sdTableRebuildIndex(std::u16string_view aTableName, std::u16string_view aPassword,
                                       std::u16string_view aIndexName, int32_t aIndexID,
                                       TzdAbstractTaskInfo*& aTaskInfo) = 0;
  virtual uint32_t sdTableRestructure(std::u16string_view aTableName, std::u16string_view aPassword,
                                      TzdDataDictionary* aDictionary, TzdTableMapperDescriptor* aMapperDesc,
                                      TzdAbstractTaskInfo*& aTaskInfo) = 0;
  // A new cursor over a temporary result table of that layout.
  virtual TzdSqlAbstractCursor* sadCreateResultSet(TzdDataDictionary* aDictionary, uint32_t aTimeout) = 0;
  // Calls aIterator for each table's dictionary; the iterator's last
  // answer.
  virtual TzdIteratorResult sdIterateDictionaries(const TzdDictionaryIterator& aIterator, bool aAllowSystem,
                                                 bool aIgnoreError, void* aCookie) = 0;
  virtual void sadLockTables() = 0;
  virtual void sadUnlockTables() = 0;

 protected:
  uint32_t sadLastAutoInc = 0;
  TzdOpenMode sdOpenMode = omReadWrite;
  TzdShareMode sdShareMode = smShared;
};
