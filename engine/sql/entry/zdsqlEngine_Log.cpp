// The statement log of TzdSqlEngine: one row per executed statement while
// StmtLogging is on, written through the cursor wrapper under the
// statements padlock. What the log keeps true is stated at the head of
// zdsqlEngine.h.
#include "engine/base/zdllComponent.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/cursors/zdsrServerCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/sql/entry/zdsqlEngine_Internal.h"
#include "engine/sql/entry/zdsrSystemStorage.h"

namespace {

// The ten fields of the log table.
void DefineLogTable(TzdDataDictionary& aDictionary) {
  // StmtLogBegin and StmtLogEnd set these fields by name, so a field renamed here must be renamed
  // there too. Neither sets LogID, the auto-increment field.
  TzdFieldsDescriptor& fields = *aDictionary.GetFieldsDescriptor();
  fields.AddField(u"LogID", u"", zdtAutoInc, 10, 0, true);
  fields.AddField(u"Finished", u"", zdtBoolean, 0, 0, true);
  fields.AddField(u"StartTime", u"", zdtDateTime, 0, 0, true);
  fields.AddField(u"EndTime", u"", zdtDateTime, 0, 0, false);
  fields.AddField(u"AliasName", u"", zdtWideString, 100, 0, true);
  fields.AddField(u"UserName", u"", zdtWideString, 100, 0, false);
  fields.AddField(u"Timeout", u"", zdtWord32, 10, 0, false);
  fields.AddField(u"ErrorCode", u"", zdtInt32, 0, 0, false);
  fields.AddField(u"ErrorString", u"", zdtBlobMemo, 0, 0, false);
  fields.AddField(u"Query", u"", zdtBlobMemo, 0, 0, false);
}

// Rethrows the exception being handled to sort it by type, so it may only be called inside a
// handler: a bare throw with no active exception ends the process. An exception not derived from
// std::exception gives an empty text.
std::u16string CurrentFailureText() {
  try {
    throw;
  } catch (std::exception& e) {
    if (IzdException* engine = zdAsEngineException(e)) return engine->GetErrorString();
    return zdUtf8ToUtf16(e.what());
  } catch (...) {
  }
  return std::u16string();
}

// Has the same handler-only rule as CurrentFailureText. 0 stands for a failure that carries no
// engine code.
uint32_t CurrentFailureCode() {
  try {
    throw;
  } catch (std::exception& e) {
    if (IzdException* engine = zdAsEngineException(e)) return engine->GetErrorCode();
  } catch (...) {
  }
  return 0;
}

}  // namespace

// Called inside a handler: the failure goes to the event log, the log
// table is let go (the next row opens it again).
void TzdSqlEngine::StmtLogFailure(const char16_t* aStep) {
  const std::u16string text = CurrentFailureText();
  const uint32_t code = CurrentFailureCode();
  // An error while reporting is swallowed, because the callers are themselves handlers that must
  // go on to return normally.
  try {
    lcLog(u"The statement log could not " + std::u16string(aStep) + u" a row: " + text, code, lpError, u"default", 0,
          kzdLogNoBias);
  } catch (...) {
  }
  // The member is cleared before the wrapper is freed, so it never names a freed table. Session
  // and database stay open, and StmtLogOpen then only has to open the cursor again.
  if (sqeStmtLogTable != nullptr) {
    TzdsdCursorWrapper* table = sqeStmtLogTable;
    sqeStmtLogTable = nullptr;
    table->Free();
  }
}

// Opens session, database and table in that order, each only when its member is null, so a call
// with everything open falls through to the last line. The caller must hold the statements
// padlock.
bool TzdSqlEngine::StmtLogOpen(TzdSqlStatement* aStatement) {
  if (sqeStmtLogSession == nullptr) {
    FreeStmtLog();
    TzdAbstractSession* own = aStatement->GetDatabase()->GetSession();
    TzdAbstractSession* session = nullptr;
    // Sessions do not keep passwords: the log session is opened under the
    // statement's user name alone.
    (void)own->GetServerEngine()->SessionOpenEx(session, own->GetUserName(), u"", u"", kLogTimeout,
                                                kLogClientVersion);
    sqeStmtLogSession = session;
    if (session == nullptr) return false;
  }
  if (sqeStmtLogDatabase == nullptr && !StmtLogOpenDatabase()) return false;
  if (sqeStmtLogTable == nullptr) {
    TzdAbstractCursor* cursor = nullptr;
    if (sqeStmtLogDatabase->CursorOpen(cursor, sqeStmtLogTableName, u"", omReadWrite, smShared, kLogTimeout, true) !=
        0) {
      zdFree(cursor);
      return false;
    }
    auto* serverCursor = dynamic_cast<TzdServerBaseCursor*>(cursor);
    // A cursor of any other class gives size 0, and the final test then reports the log as not
    // usable, since a row could not be found again.
    sqeStmtBookmarkSize = serverCursor != nullptr ? serverCursor->sbcGetBookmarkSize() : 0;
    sqeStmtLogTable = zdCreate<TzdsdCursorWrapper>(cursor, sqeStmtLogTableName, false);
  }
  return sqeStmtBookmarkSize > 0;
}

bool TzdSqlEngine::StmtLogOpenDatabase() {
  TzdAbstractDatabase* database = nullptr;
  if (sqeStmtLogSession->DatabaseOpen(database, u"Path", sqeStmtLogPathName, nullptr, omReadWrite, smShared,
                                      kLogTimeout) != 0) {
    zdFree(database);
    return false;
  }
  sqeStmtLogDatabase = database;
  bool exists = false;
  if (database->TableExists(sqeStmtLogTableName, u"", exists, true) != 0) return false;
  // An existing table is taken as it stands; its fields are not compared with DefineLogTable.
  if (exists) return true;
  TzdDataDictionary dictionary;
  DefineLogTable(dictionary);
  return database->TableBuild(false, sqeStmtLogTableName, u"", &dictionary, tsPersistent, true) == 0;
}

// Returns the bookmark by which StmtLogEnd finds the row again, empty when no row can be finished.
// Failures of the log's own steps end up in the event log, not with the caller.
std::vector<uint8_t> TzdSqlEngine::StmtLogBegin(TzdSqlStatement* aStatement) {
  TzdPadlockGuard guard(sqeStatementsPadlock.get());
  std::vector<uint8_t> bookmark;
  try {
    if (!StmtLogOpen(aStatement)) return bookmark;
  } catch (...) {
    StmtLogFailure(u"open the table for");
    return bookmark;
  }
  TzdsdCursorWrapper* table = sqeStmtLogTable;
  try {
    // Has its own handler because a failed Insert leaves no new row to cancel, unlike the steps
    // below.
    table->Insert();
  } catch (...) {
    StmtLogFailure(u"begin");
    return bookmark;
  }
  try {
    table->SetFieldByName(u"AliasName", TzdVariant::UString(aStatement->sqsDatabase->GetAlias()));
    table->SetFieldByName(u"UserName", TzdVariant::UString(aStatement->GetDatabase()->GetSession()->GetUserName()));
    // Stays false until StmtLogEnd runs, which marks statements that are still running or were
    // never finished.
    table->SetFieldByName(u"Finished", TzdVariant::Boolean(false));
    table->SetFieldByName(u"StartTime", TzdVariant::Date(zdNow()));
    table->SetFieldByName(u"Timeout", TzdVariant::Integer(zdRemainingTimeout()));
    table->SetBlobValue(u"Query", aStatement->GetSafeSource());
    table->Post();
    bookmark.resize(static_cast<size_t>(sqeStmtBookmarkSize));
    // Read after Post, when the row is stored. StmtLogOpen has made sure that the size is above 0.
    zdRaiseOnError(table->GetCursor()->GetBookmark(bookmark.data(), sqeStmtBookmarkSize));
  } catch (...) {
    bookmark.clear();
    try {
      table->Cancel();
    } catch (...) {
    }
    // The handler around Cancel has ended by now, so the current exception is again the one that
    // broke the row, and that is what gets reported.
    StmtLogFailure(u"begin");
  }
  return bookmark;
}

void TzdSqlEngine::StmtLogEnd(std::vector<uint8_t>& aBookmark, const std::u16string& aMessage, uint32_t aCode) {
  TzdPadlockGuard guard(sqeStatementsPadlock.get());
  TzdsdCursorWrapper* table = sqeStmtLogTable;
  // The cursor is shared, so it may stand on another statement's row and must be moved back first.
  // The size is compared before the bytes are read: with a bookmark size of 24, an empty bookmark
  // gives 0 against 24 and the cursor is not touched.
  const bool found = table != nullptr && static_cast<int32_t>(aBookmark.size()) == sqeStmtBookmarkSize &&
                     table->GetCursor()->SetToBookmark(aBookmark.data(), sqeStmtBookmarkSize) == 0;
  // The bookmark is used up even when the row was not found.
  aBookmark.clear();
  if (!found) return;
  try {
    table->Edit();
  } catch (...) {
    StmtLogFailure(u"finish");
    return;
  }
  try {
    table->SetFieldByName(u"Finished", TzdVariant::Boolean(true));
    table->SetFieldByName(u"EndTime", TzdVariant::Date(zdNow()));
    // The code is stored signed: 4294967295 would appear as -1, while codes up to 2147483647 keep
    // their value.
    table->SetFieldByName(u"ErrorCode", TzdVariant::Integer(static_cast<int32_t>(aCode)));
    table->SetBlobValue(u"ErrorString", aMessage);
    table->Post();
  } catch (...) {
    // Cancel must come before StmtLogFailure, which frees the table.
    try {
      table->Cancel();
    } catch (...) {
    }
    StmtLogFailure(u"finish");
  }
}
