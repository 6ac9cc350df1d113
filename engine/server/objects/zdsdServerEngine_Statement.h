// The engine interface, fourth part: statements and task infos.
//
// A statement belongs to a database (its option parent) and shares the
// session's lock; a task info is the handle of a background task, a child
// of the session, cancelled when it prepares its destruction so that a
// session's clean-up stops its running tasks.
#pragma once

#include <cstdint>
#include <string_view>

#include "engine/server/objects/zdsdServerEngine_Database.h"

class TzdSqlParamList;

class TzdAbstractStatement : public TzdAbstractTimeoutObject {
 public:
  ZD_DECLARE_CLASS(TzdAbstractStatement, TzdAbstractTimeoutObject)

  // Shares the database's lock and joins its statement list; the database
  // is the option parent.
  TzdAbstractStatement(TzdAbstractDatabase* aDatabase, uint32_t aTimeout);
  ~TzdAbstractStatement() override;

  // The inherited values, then "Database".
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;

  TzdAbstractDatabase* GetDatabase() const { return asDatabase; }
  TzdAbstractStatement* GetDatabaseNext() const { return asDatabaseNext; }
  // The statement runs as a step of the database's StatementExecDirect.
  bool GetExecDirect() const { return asExecDirect; }
  void SetExecDirect(bool aValue) { asExecDirect = aValue; }

  // The four statement operations (result codes): prepare a query or a
  // stored procedure's name (aStream receives the prepare output), run it
  // (aCursor: its result set or nil; aStream: rows affected and the like),
  // pass parameter values in, read them back.
  virtual uint32_t Prepare(TzdStatementType aStatementType, std::u16string_view aQueryText,
                           TzdMemoryStream* aStream) = 0;
  virtual uint32_t Exec(TzdAbstractCursor*& aCursor, TzdOpenMode aOpenMode, TzdMemoryStream* aStream) = 0;
  virtual uint32_t SetParams(TzdSqlParamList* aParams, TzdMemoryStream* aStream) = 0;
  virtual uint32_t GetParams(TzdSqlParamList* aParams, TzdMemoryStream* aStream) = 0;

 protected:
  // "<Statement>" on the statement, "<Database>" on its database.
  int32_t ResolveInstanceFor(const TzdInstanceRequest& aRequest) override;
  // Leaves the database's list.
  void Destroy() override;

 private:
  friend class TzdAbstractDatabase;

  void LeaveDatabase();

  TzdAbstractDatabase* asDatabase = nullptr;
  bool asInDatabase = false;
  TzdAbstractStatement* asDatabasePrev = nullptr;
  TzdAbstractStatement* asDatabaseNext = nullptr;
  bool asExecDirect = false;
};

class TzdAbstractTaskInfo : public TzdExtendableServerObject {
 public:
  ZD_DECLARE_CLASS(TzdAbstractTaskInfo, TzdExtendableServerObject)

  // Joins the session's task list; the session is the parent.
  explicit TzdAbstractTaskInfo(TzdAbstractSession* aSession);
  ~TzdAbstractTaskInfo() override;

  // The inherited values, then "Session".
  void FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) override;
  // Cancels the task first, then the inherited step.
  void PrepareDestroy() override;

  TzdAbstractSession* GetSession() const { return atiSession; }
  TzdAbstractTaskInfo* GetSessionNext() const { return atiSessionNext; }

  // aCompleted: the task has ended; aStatus: a copy of its progress.
  virtual uint32_t GetStatus(bool& aCompleted, TzdTaskStatus& aStatus) = 0;
  virtual uint32_t Cancel() = 0;

 protected:
  // "<TaskInfo>".
  int32_t ResolveInstanceFor(const TzdInstanceRequest& aRequest) override;
  // Leaves the session's list.
  void Destroy() override;

 private:
  friend class TzdAbstractSession;

  void LeaveSession();

  TzdAbstractSession* atiSession = nullptr;
  bool atiInSession = false;
  TzdAbstractTaskInfo* atiSessionPrev = nullptr;
  TzdAbstractTaskInfo* atiSessionNext = nullptr;
};

// A task the SQL engine starts itself.
class TzdSqlAbstractTaskInfo : public TzdAbstractTaskInfo {
 public:
  ZD_DECLARE_CLASS(TzdSqlAbstractTaskInfo, TzdAbstractTaskInfo)
  using TzdAbstractTaskInfo::TzdAbstractTaskInfo;

  virtual uint32_t Execute() = 0;
};
