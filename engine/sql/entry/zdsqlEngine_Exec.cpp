// TzdSqlStatement::ssExec: running the prepared batch and the reply and
// error streams. What the statement keeps true is stated at the head of
// zdsqlEngine.h.
#include <typeinfo>

#include "engine/base/zdllComponent.h"
#include "engine/base/zdllUtils.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/cursors/zdsrMappingCursor.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlClientTransaction.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/sql/entry/zdsqlEngine_Internal.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlEngine";
constexpr uint32_t kNotApplicable = 10756;
constexpr int32_t kIndexIDVersion = 20000;

void WriteInt32(TzdStream& aStream, int32_t aValue) {
  uint8_t raw[4] = {};
  zdStoreLE32(raw, static_cast<uint32_t>(aValue));
  aStream.WriteBuffer(raw, 4);
}

// The code ConvertException gives for a failure, without converting it (the
// thread's last message stays for the statement's own conversion).
uint32_t FailureCode(const std::exception_ptr& aFailure) {
  try {
    std::rethrow_exception(aFailure);
  } catch (std::exception& e) {
    if (IzdException* engine = zdAsEngineException(e)) {
      return engine->GetErrorCode() != 0 ? engine->GetErrorCode() : 15520u;
    }
  } catch (...) {
  }
  return 15521;
}

void ReplaceAll(std::u16string& aText, const std::u16string& aWhat, const std::u16string& aBy) {
  if (aWhat.empty()) return;
  for (size_t at = aText.find(aWhat); at != std::u16string::npos; at = aText.find(aWhat, at + aBy.size())) {
    aText.replace(at, aWhat.size(), aBy);
  }
}

// Closes the priority-reduction scope on every path.
class TPriorityReduction {
 public:
  explicit TPriorityReduction(uint32_t aDelay) { zdBeginPriorityReduction(aDelay); }
  ~TPriorityReduction() { zdEndPriorityReduction(); }
  TPriorityReduction(const TPriorityReduction&) = delete;
  TPriorityReduction& operator=(const TPriorityReduction&) = delete;
};

// The explicit transaction is the database's, not a statement's: a client
// sends START TRANSACTION, the statements of the transaction and COMMIT as
// statements of their own, each with its own proxy. The database keeps the
// mark under a name SQL switches cannot set; each execution takes it into
// its proxy (as the client's transaction: a failing statement leaves it
// open, see zdsqlClientTransaction.h) and leaves the proxy's word on the
// database on every way out. A transaction ended by other means (a
// client's own commit) leaves no mark.
constexpr char16_t kExplicitTransactionOption[] = u"$SQL$EXPLICIT_TRANSACTION";

// Looked up in the list: a missing option must not leave its code's text as
// the thread's pending message. The answer is kept in aCache while no
// option changes, so a statement of a running transaction neither lists
// the options nor sets the mark again (which would make every kept option
// value be read again).
bool Marked(TzdSqlCachedOption& aCache, TzdSqlAbstractDatabase* aDatabase) {
  std::u16string value;
  aCache.Get(aDatabase, value, [aDatabase](std::u16string& aValue) -> uint32_t {
    TzdStringList options;
    if (aDatabase->OptionList(options) != 0) return 0;
    const int index = options.IndexOfName(kExplicitTransactionOption);
    if (index >= 0) aValue = options.GetValueFromIndex(index);
    return 0;
  });
  return value == u"1";
}

class TExplicitTransactionMark {
 public:
  TExplicitTransactionMark(TzdSqlDatabaseProxy* aProxy, TzdSqlCachedOption& aCache)
      : fcProxy(aProxy), fcCache(aCache) {
    const bool marked = Marked(fcCache, fcProxy->GetServerDatabase());
    const bool open = marked && fcProxy->InTransaction();
    fcProxy->SetExplicitTransInProgress(open);
    fcPrevious = zdSqlSetClientTransaction(open ? fcProxy : nullptr);
  }
  ~TExplicitTransactionMark() {
    zdSqlSetClientTransaction(fcPrevious);
    TzdSqlAbstractDatabase* database = fcProxy->GetServerDatabase();
    if (database == nullptr) return;
    // Read again here: a statement of the batch (another statement object
    // on the same database) may have changed the mark meanwhile.
    const bool marked = Marked(fcCache, database);
    if (fcProxy->GetExplicitTransInProgress()) {
      if (!marked) database->OptionSet(kExplicitTransactionOption, u"1");
    } else if (marked) {
      database->OptionClear(kExplicitTransactionOption);
    }
  }
  TExplicitTransactionMark(const TExplicitTransactionMark&) = delete;
  TExplicitTransactionMark& operator=(const TExplicitTransactionMark&) = delete;

 private:
  TzdSqlDatabaseProxy* fcProxy;
  TzdSqlCachedOption& fcCache;
  TzdSqlDatabaseProxy* fcPrevious = nullptr;
};

}  // namespace

uint32_t TzdSqlStatement::ssExec(TzdAbstractCursor*& aCursor, TzdOpenMode aOpenMode, TzdMemoryStream* aStream) {
  TzdSqlQueryHook hook;
  hook.Set(sqsSafeSource);
  std::vector<uint8_t> bookmark;
  if (sqsSqlEngine->GetStmtLogging()) bookmark = sqsSqlEngine->StmtLogBegin(this);
  const std::initializer_list<TzdNotifyArg> args = {static_cast<const void*>(&aCursor),
                                                     static_cast<const void*>(&aOpenMode),
                                                     static_cast<const void*>(aStream)};
  uint32_t result = NotifyExtenders(eaStatementExec, true, args);
  if (result != 0) {
    if (!bookmark.empty()) sqsSqlEngine->StmtLogEnd(bookmark, std::u16string(), result);
    return result;
  }
  std::u16string message;
  std::exception_ptr raise;
  {
    TzdTimeoutScope scope;
    try {
      result = ExecPrepared(aCursor, aOpenMode, aStream);
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      // A cursor made before the failure is nobody's once the code goes back.
      if (aCursor != nullptr) zdFreeAndNil(aCursor);
      result = asoConvertException(failure);
      message = ExecErrorMessage(failure);
      // The lines went out with the message: the next run's reply carries
      // its own only.
      ClearLog();
      if (aStream == nullptr) {
        raise = failure;
      } else {
        aStream->Clear();
        zdSqlWriteErrorText(*aStream, message);
      }
    }
  }
  if (result == 0) NotifyExtenders(eaStatementExec, false, args);
  if (!bookmark.empty()) sqsSqlEngine->StmtLogEnd(bookmark, message, result);
  if (raise) std::rethrow_exception(raise);
  return result;
}

uint32_t TzdSqlStatement::ExecPrepared(TzdAbstractCursor*& aCursor, TzdOpenMode aOpenMode, TzdMemoryStream* aStream) {
  if (!sqsPriorityOption.IsCurrent(this)) {
    std::u16string option;
    if (sqsPriorityOption.GetEffective(this, u"PRIORITY_REDUCTION_TIMEOUT", option) != 0) option = u"0";
    int64_t delay = 0;
    if (!zdTryStrToInt(option, 32, delay) || delay < 0) delay = 0;
    sqsPriorityDelay = static_cast<uint32_t>(delay);
  }
  TPriorityReduction reduction(sqsPriorityDelay);
  if (!sqsPrepared.Root) return static_cast<uint32_t>(zdSetMessage(kNotApplicable, u"Operation not applicable."));
  aCursor = nullptr;
  const uint32_t result = ExecTree(aCursor, aOpenMode, aStream);
  if (result != 0 && aCursor != nullptr) zdFreeAndNil(aCursor);
  return result;
}

uint32_t TzdSqlStatement::ExecTree(TzdAbstractCursor*& aCursor, TzdOpenMode aOpenMode, TzdMemoryStream* aStream) {
  zdAssert(sqsDatabaseProxy != nullptr && sqsDatabaseProxy->GetServerDatabase() != nullptr &&
               sqsDatabaseProxy->GetServerDatabase()->GetSession() != nullptr,
           kUnit);
  TzdSqlOwned<TzdSqlContext> owned;
  TzdSqlContext* context = ExecContext(owned);
  // The kept context is free again on every way out.
  struct TRelease {
    bool* InUse;
    ~TRelease() {
      if (InUse != nullptr) *InUse = false;
    }
  } release{owned ? nullptr : &sqsContextInUse};
  context->ExecDirect = GetExecDirect();
  bool live = aOpenMode == omReadWrite;
  int64_t recordsRead = 0;
  int64_t rowsAffected = 0;
  uint32_t result = 0;
  TExplicitTransactionMark mark(sqsDatabaseProxy, sqsExplicitMark);
  try {
    result = sqsPrepared.Root->Execute(context, live, aCursor, recordsRead, rowsAffected);
  } catch (...) {
    LogFailedQuery(std::current_exception());
    throw;
  }
  if (result != 0) {
    ClearLog();
  } else if (aStream != nullptr) {
    WriteReply(aCursor, live, recordsRead, rowsAffected, aStream);
  }
  return result;
}

void TzdSqlStatement::ClearLog() {
  if (TzdSqlLogList* log = sqsPrepared.Root ? sqsPrepared.Root->GetLogList() : nullptr) log->Clear();
}

// A statement run many times (one row per run) would otherwise build its
// context, its list of locals and their values at every run. The kept
// context needs no time of its own: no local's default reads it, and the
// batch reads the clock for each statement it runs (the only read of a
// one-statement run).
TzdSqlContext* TzdSqlStatement::ExecContext(TzdSqlOwned<TzdSqlContext>& aOwned) {
  TzdLocaleDescriptor* locale = sqsDatabaseProxy->GetServerDatabase()->GetSession()->GetClientDefaultLocale();
  CollectLocals();
  if (FLocals->Count() > 0 || sqsContextInUse) {
    aOwned.reset(zdCreate<TzdSqlContext>(sqsDatabaseProxy, zdNow(), locale));
    aOwned->DefineLocals(*FLocals);
    return aOwned.get();
  }
  if (!sqsContext) {
    sqsContext.reset(zdCreate<TzdSqlContext>(sqsDatabaseProxy, zdNow(), locale));
    sqsContext->DefineLocals(*FLocals);
  } else {
    // As a new context: a new generation (nothing cached against the last
    // run is taken for this one), no scope, no counters, no memory counted.
    sqsContext->ResetForCall(sqsDatabaseProxy, sqsContext->GetStartDateTime(), locale);
    sqsContext->ReleaseWorkMem(sqsContext->GetWorkMemUsed());
  }
  sqsContextInUse = true;
  return sqsContext.get();
}

void TzdSqlStatement::WriteReply(TzdAbstractCursor* aCursor, bool aLive, int64_t aRecordsRead, int64_t aRowsAffected,
                                 TzdMemoryStream* aStream) {
  TzdStream& s = *aStream;
  int64_t mark = 0;
  if (aCursor != nullptr) {
    // Most results are table cursors or live results: their exact class
    // spares the searches of the class tree.
    const std::type_info& type = typeid(*aCursor);
    const bool table = type == typeid(TzdServerTableCursor);
    auto* mapping = table                                     ? nullptr
                    : type == typeid(TzdServerMappingCursor) ? static_cast<TzdServerMappingCursor*>(aCursor)
                                                             : dynamic_cast<TzdServerMappingCursor*>(aCursor);
    TzdSqlAbstractCursor* sqlCursor = table                ? static_cast<TzdServerTableCursor*>(aCursor)
                                      : mapping != nullptr ? static_cast<TzdSqlAbstractCursor*>(mapping)
                                                           : dynamic_cast<TzdSqlAbstractCursor*>(aCursor);
    const int32_t version = sqsDatabase->GetSession()->GetClientVersion();
    aCursor->IsResultSet = true;
    zdRaiseOnError(sqlCursor != nullptr ? sqlCursor->sbcSetToBegin() : aCursor->SetToBegin());
    WriteInt32(s, static_cast<int32_t>(aCursor->GetRemoteID()));
    // A live result's dictionary is made anew at every run: its layout key
    // says when it is the one written last.
    const std::u16string* key =
        mapping != nullptr && !mapping->GetMappingHandler()->GetLayoutKey().empty()
            ? &mapping->GetMappingHandler()->GetLayoutKey()
            : nullptr;
    WriteReplyDictionary(aCursor->GetDictionary(), key, version, *aStream);
    mark = s.GetPosition();
    if (!aLive && sqlCursor != nullptr) sqlCursor->sbcMarkReadonly();
    const uint8_t live = aLive ? 1 : 0;
    s.WriteBuffer(&live, 1);
    if (version >= kIndexIDVersion) {
      int32_t index = -1;
      if (sqlCursor == nullptr || sqlCursor->sbcGetIndexID(index) != 0) index = -1;
      WriteInt32(s, index);
    }
  } else {
    WriteInt32(s, 0);
    mark = s.GetPosition();
    WriteInt32(s, static_cast<int32_t>(aRowsAffected));
  }
  WriteInt32(s, static_cast<int32_t>(aRecordsRead));
  const std::vector<std::u16string> lines = SafeLogLines();
  WriteInt32(s, static_cast<int32_t>(lines.size()));
  for (const std::u16string& line : lines) zdSqlWriteErrorText(s, line);
  ClearLog();
  s.SetPosition(mark);
}

void TzdSqlStatement::WriteReplyDictionary(TzdDataDictionary* aDictionary, const std::u16string* aLayoutKey,
                                           int32_t aClientVersion, TzdMemoryStream& aStream) {
  // Every change to an item of the dictionary, its creation and destruction
  // included, moves the dictionary's own change count: the same dictionary
  // object under the same count is the same dictionary, and its bytes are
  // those written last (other dictionaries, such as the sort and grouping
  // tables of each run, leave it alone). A dictionary with a layout key has
  // the content of any other with that key, whatever the count did.
  // A kept live result hands back the very dictionary of the last run:
  // its object and count answer without comparing the key's text.
  const uint64_t changes = aDictionary->GetTreeChangeCount();
  const bool sameObject = aDictionary == sqsReplyDictionarySource && changes == sqsReplyDictionaryChangeCount;
  const bool same = aLayoutKey != nullptr
                        ? !sqsReplyLayoutKey.empty() && (sameObject || *aLayoutKey == sqsReplyLayoutKey)
                        : sameObject;
  if (same && aClientVersion == sqsReplyDictionaryVersion && !sqsReplyDictionary.empty()) {
    aStream.WriteBuffer(sqsReplyDictionary.data(), static_cast<int64_t>(sqsReplyDictionary.size()));
    return;
  }
  sqsReplyDictionarySource = nullptr;
  sqsReplyLayoutKey.clear();
  const int64_t start = aStream.GetPosition();
  aDictionary->WriteToStream(aStream, aClientVersion);
  const int64_t end = aStream.GetPosition();
  // Bytes written while the count moved (another thread's change, or
  // the write's own) are not remembered.
  const auto* bytes = static_cast<const uint8_t*>(aStream.GetMemory());
  if (aDictionary->GetTreeChangeCount() != changes || bytes == nullptr || end < start) return;
  sqsReplyDictionary.assign(bytes + start, bytes + end);
  if (aLayoutKey != nullptr) sqsReplyLayoutKey = *aLayoutKey;
  sqsReplyDictionarySource = aDictionary;
  sqsReplyDictionaryChangeCount = changes;
  sqsReplyDictionaryVersion = aClientVersion;
}

std::vector<std::u16string> TzdSqlStatement::SafeLogLines() {
  std::vector<std::u16string> lines;
  TzdSqlLogList* log = sqsPrepared.Root ? sqsPrepared.Root->GetLogList() : nullptr;
  if (log == nullptr) return lines;
  for (int i = 0; i < log->Count(); ++i) lines.push_back(RedactText(log->Get(i)));
  return lines;
}

std::u16string TzdSqlStatement::RedactText(std::u16string aText) const {
  // Quoted and unquoted forms alternate; the quoted one goes first.
  for (size_t i = 0; i + 1 < sqsSecretTexts.size(); i += 2) {
    ReplaceAll(aText, sqsSecretTexts[i], u"'***'");
    ReplaceAll(aText, sqsSecretTexts[i + 1], u"***");
  }
  return aText;
}

std::u16string TzdSqlStatement::ExecErrorMessage(const std::exception_ptr& aFailure) {
  std::u16string message = RedactText(zdSqlFailureText(aFailure));
  const std::vector<std::u16string> lines = SafeLogLines();
  if (lines.empty()) return message;
  std::u16string joined;
  for (size_t i = 0; i < lines.size(); ++i) joined += (i == 0 ? u"" : u",") + lines[i];
  return message + zdCustomInfoTag(u"SqlLog", joined);
}

void TzdSqlStatement::LogFailedQuery(const std::exception_ptr& aFailure) {
  try {
    sqsSqlEngine->lcLog(u"Query that failed:\r\n" + sqsSafeSource, FailureCode(aFailure), lpError, u"default", 0,
                        kzdLogNoBias);
  } catch (...) {
    // The log is a witness; the failure being reported is what counts.
  }
}
