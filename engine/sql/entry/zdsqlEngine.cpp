// The SQL engine component, the redaction of secrets, the reply decoder and
// the unit; what the unit keeps true is stated at the head of zdsqlEngine.h.
#include "engine/sql/entry/zdsqlEngine.h"

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <thread>

#include "engine/base/zdllConfigSettings.h"
#include "engine/base/zdllStreams.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/entry/zdsqlFilterStatement.h"
#include "engine/sql/entry/zdsrSystemStorage.h"

namespace {

// Hands out SQL statements, keeps the linked ones in a list, and closes them when the engine
// stops; it also stores the statement log's settings and holds helpers that mask secrets and
// decode replies. One padlock guards the statement list, the log's objects and the log's names. It
// is taken again by methods called while it is held, so it must be re-entrant. Stopping drops the
// log first, then runs the base class's stop, and empties the statement list last.
constexpr uint32_t kIncompatibleStream = 15498;
constexpr uint32_t kInvalidParameter = 9986;
// How long stopping waits for one statement that another thread is running.
constexpr int kCloseAttempts = 6000;
// With 6000 attempts the pauses add up to 60 seconds for one statement, besides the time spent in
// Close.
constexpr auto kCloseRetryPause = std::chrono::milliseconds(10);

}  // namespace

// ---------------------------------------------------------------------------
// Secrets and replies

std::u16string zdSqlRedactSecrets(const std::u16string& aText, const std::vector<PTokenRecord>& aSecrets) {
  // Tokens are located by address, so they must point into the buffer of this very string, not of
  // an equal copy. Nil tokens and those outside the buffer are passed over.
  std::vector<std::pair<size_t, size_t>> spans;
  const char16_t* begin = aText.data();
  const char16_t* end = begin + aText.size();
  for (PTokenRecord token : aSecrets) {
    if (token == nullptr || token->BufferStart < begin || token->BufferStart + token->Len2 > end) continue;
    spans.emplace_back(static_cast<size_t>(token->BufferStart - begin), token->Len2);
  }
  // The tokens may come in any order, while the copy loop below only moves forward.
  std::sort(spans.begin(), spans.end());
  std::u16string result;
  size_t at = 0;
  for (const auto& [start, length] : spans) {
    if (start < at) continue;
    result.append(aText, at, start - at);
    // The mask has one fixed size, so the result does not show how long the secret was. For a span
    // at 9 of length 5, characters 0 to 8 are copied, the mask is added, and copying resumes at
    // 14.
    result += u"'***'";
    at = start + length;
  }
  // Copies what follows the last span; with no spans this is the whole text.
  result.append(aText, at, std::u16string::npos);
  return result;
}

namespace {

// Puts the four bytes together as little-endian, whatever the byte order of the host.
int32_t ReadInt32(TzdStream& aStream) {
  uint8_t raw[4] = {};
  aStream.ReadBuffer(raw, 4);
  return static_cast<int32_t>(zdLoadLE32(raw));
}

std::string ReadAnsi(TzdStream& aStream) {
  const int32_t length = ReadInt32(aStream);
  // Checked before the string is allocated, so a damaged length cannot claim a huge block. A
  // length of 100 with 40 bytes left raises the error.
  if (length < 0 || length > aStream.GetSize() - aStream.GetPosition()) {
    throw EzdReadError(u"Invalid text length in reply");
  }
  std::string text(static_cast<size_t>(length), '\0');
  if (length > 0) aStream.ReadBuffer(text.data(), length);
  return text;
}

}  // namespace

// The fields carry no tags, so they must be read in exactly this order; one read too many or too
// few shifts everything after it.
TzdSqlExecReply zdSqlReadExecReply(TzdStream& aStream, int32_t aClientVersion) {
  TzdSqlExecReply reply;
  aStream.SetPosition(0);
  reply.CursorID = static_cast<uint32_t>(ReadInt32(aStream));
  // A cursor number other than zero means a result set, described by its dictionary. Zero means
  // there is no cursor, and a count of affected rows follows instead.
  if (reply.CursorID != 0) {
    reply.Dictionary.reset(zdCreate<TzdDataDictionary>());
    reply.Dictionary->ReadFromStream(aStream, u"");
    uint8_t live = 0;
    aStream.ReadBuffer(&live, 1);
    reply.Live = live != 0;
    // The index number is in the stream only for client versions from 20000 on. Reading it for an
    // older one would take the next field, RecordsRead, in its place.
    reply.HasIndexID = aClientVersion >= 20000;
    if (reply.HasIndexID) reply.IndexID = ReadInt32(aStream);
  } else {
    reply.RowsAffected = ReadInt32(aStream);
  }
  reply.RecordsRead = ReadInt32(aStream);
  const int32_t lines = ReadInt32(aStream);
  // Each line needs at least its four-byte length, so the bytes left limit the count: 40 bytes
  // allow at most 10 lines.
  if (lines < 0 || lines > (aStream.GetSize() - aStream.GetPosition()) / 4) {
    throw EzdReadError(u"Invalid line count in reply");
  }
  for (int32_t i = 0; i < lines; ++i) reply.LogLines.push_back(ReadAnsi(aStream));
  return reply;
}

// The stream holds a single text with its length in front, read from the start wherever the
// position was.
std::u16string zdSqlReadErrorStream(TzdStream& aStream) {
  aStream.SetPosition(0);
  return zdStringToWideString(ReadAnsi(aStream), 0);
}

// ---------------------------------------------------------------------------
// TzdSqlEngine

TzdSqlEngine::TzdSqlEngine(TzdCoreComponent* aOwner)
    : TzdBaseSqlEngine(aOwner), sqeStatementsPadlock(zdCreate<TzdPadlock>()) {
  SetDisplayCategory(u"SQL Engine");
}

TzdSqlEngine::~TzdSqlEngine() {
  // A component freed while started has stopped (the state component's
  // destruction); what is left here was never started.
  FreeStmtLog();
  FreeStatements();
}

// The output is cleared first, so a refused call leaves nil and not an old pointer. The new
// statement is not put in the engine's list here; that is LinkStatement's work.
uint32_t TzdSqlEngine::StatementAlloc(TzdSqlAbstractDatabase* aDatabase, TzdAbstractStatement*& aStatement,
                                      uint32_t aTimeout) {
  aStatement = nullptr;
  if (aDatabase == nullptr) return static_cast<uint32_t>(zdSetMessage(kInvalidParameter, u"Invalid parameter."));
  aStatement = zdCreate<TzdSqlStatement>(this, aDatabase, aTimeout);
  return 0;
}

// Only the log's objects go at this point; linked statements stay until FreeStatements runs.
void TzdSqlEngine::PrepareShutdown() { FreeStmtLog(); }

void TzdSqlEngine::FreeStmtLog() {
  TzdPadlockGuard guard(sqeStatementsPadlock.get());
  if (sqeStmtLogTable != nullptr) {
    // The member is nil before Free runs, so code reached from Free finds no table to use or to
    // free twice.
    TzdsdCursorWrapper* table = sqeStmtLogTable;
    sqeStmtLogTable = nullptr;
    table->Free();
  }
  zdFreeAndNil(sqeStmtLogDatabase);
  zdFreeAndNil(sqeStmtLogSession);
}

void TzdSqlEngine::DoStopping() {
  FreeStmtLog();
  TzdBaseSqlEngine::DoStopping();
  FreeStatements();
}

// Each statement goes through its Close, which takes its session's lock at
// once or refuses: the padlock is let go between attempts so that a running
// statement can finish (it may need the padlock for its log row).
void TzdSqlEngine::FreeStatements() {
  // The count belongs to the statement in refused, the last one that would not close; it starts
  // again when another one is at the head.
  int attempts = 0;
  TzdSqlStatement* refused = nullptr;
  for (;;) {
    uint32_t code = 0;
    TzdSqlStatement* head = nullptr;
    {
      TzdPadlockGuard guard(sqeStatementsPadlock.get());
      head = sqeStatementsHead;
      if (head == nullptr) return;
      // The loop moves on only because a successful Close takes the statement off the list; if it
      // stayed, the same head would come round again without a pause. The padlock keeps other
      // threads from unlinking head between the read and this call.
      code = head->Close();
      // The first refusal only records the statement, since head and refused still differ and the
      // count is not touched. The 6000th refusal after that one unlinks it, and the loop goes on
      // with the next head.
      if (code != 0 && head == refused && ++attempts >= kCloseAttempts) {
        // A statement that cannot be had is forgotten, not freed under its
        // user.
        UnlinkStatement(head);
        attempts = 0;
        continue;
      }
    }
    if (code == 0) {
      attempts = 0;
      continue;
    }
    if (head != refused) attempts = 0;
    refused = head;
    std::this_thread::sleep_for(kCloseRetryPause);
  }
}

// Appends at the tail, so the list keeps the order of linking and FreeStatements starts with the
// oldest. A statement already in the list must not be passed again, as its links would be
// overwritten.
void TzdSqlEngine::LinkStatement(TzdSqlStatement* aStatement) {
  TzdPadlockGuard guard(sqeStatementsPadlock.get());
  aStatement->sqsSqlEnginePrev = sqeStatementsTail;
  aStatement->sqsSqlEngineNext = nullptr;
  if (sqeStatementsTail != nullptr) {
    sqeStatementsTail->sqsSqlEngineNext = aStatement;
  } else {
    sqeStatementsHead = aStatement;
  }
  sqeStatementsTail = aStatement;
  aStatement->sqsLinked = true;
}

void TzdSqlEngine::UnlinkStatement(TzdSqlStatement* aStatement) {
  TzdPadlockGuard guard(sqeStatementsPadlock.get());
  // Makes a second call harmless. The flag is needed because the links cannot tell: a statement
  // alone in the list has nil on both sides, just like one that is not linked.
  if (!aStatement->sqsLinked) return;
  if (aStatement->sqsSqlEnginePrev != nullptr) {
    // A missing neighbour means the statement was at that end, so head or tail moves instead.
    // Taking A from A-B makes B the head; taking the only statement leaves both ends nil.
    aStatement->sqsSqlEnginePrev->sqsSqlEngineNext = aStatement->sqsSqlEngineNext;
  } else {
    sqeStatementsHead = aStatement->sqsSqlEngineNext;
  }
  if (aStatement->sqsSqlEngineNext != nullptr) {
    aStatement->sqsSqlEngineNext->sqsSqlEnginePrev = aStatement->sqsSqlEnginePrev;
  } else {
    sqeStatementsTail = aStatement->sqsSqlEnginePrev;
  }
  aStatement->sqsSqlEnginePrev = aStatement->sqsSqlEngineNext = nullptr;
  aStatement->sqsLinked = false;
}

// Counts by walking the list, so there is no separate counter to keep in step with linking and
// unlinking.
int32_t TzdSqlEngine::GetStatementCount() {
  TzdPadlockGuard guard(sqeStatementsPadlock.get());
  int32_t count = 0;
  for (TzdSqlStatement* s = sqeStatementsHead; s != nullptr; s = s->sqsSqlEngineNext) ++count;
  return count;
}

// Returns a copy made under the padlock, so another thread can change the name meanwhile.
std::u16string TzdSqlEngine::GetStmtLogTableName() const {
  TzdPadlockGuard guard(sqeStatementsPadlock.get());
  return sqeStmtLogTableName;
}

// A new name or folder takes effect with the next log row.
void TzdSqlEngine::SetStmtLogTableName(const std::u16string& aValue) {
  TzdPadlockGuard guard(sqeStatementsPadlock.get());
  // An unchanged name leaves the open log table alone.
  if (aValue == sqeStmtLogTableName) return;
  sqeStmtLogTableName = aValue;
  if (sqeStmtLogTable != nullptr) {
    // Only the table is dropped; the log's database and session stay in use, as the folder has not
    // changed.
    TzdsdCursorWrapper* table = sqeStmtLogTable;
    sqeStmtLogTable = nullptr;
    table->Free();
  }
}

std::u16string TzdSqlEngine::GetStmtLogPathName() const {
  TzdPadlockGuard guard(sqeStatementsPadlock.get());
  return sqeStmtLogPathName;
}

void TzdSqlEngine::SetStmtLogPathName(const std::u16string& aValue) {
  TzdPadlockGuard guard(sqeStatementsPadlock.get());
  if (aValue == sqeStmtLogPathName) return;
  sqeStmtLogPathName = aValue;
  // A new folder also makes the database and session outdated, so all three go. The padlock is
  // already held here and FreeStmtLog takes it again.
  FreeStmtLog();
}

void TzdSqlEngine::SetDictionaryMode(TzdSqlPSMDictionaryMode aValue) {
  // Comes before the assignment, so a change that is refused by an exception leaves the old mode
  // in place.
  CheckInactive();
  sqeDictionaryMode = aValue;
}

// ---------------------------------------------------------------------------
// Settings

void TzdSqlEngine::GetConfigSettings(TzdBaseSettings& aSettings) {
  // The names added below must match those used in LoadConfig and SaveConfig, or a setting would
  // be offered but not found again.
  TzdBaseSqlEngine::GetConfigSettings(aSettings);
  aSettings.AddNewSetting(u"StmtLogTableName", TzdVariant::UString(u"QueryLog"), zdstString, u"StmtLogTableName")
      ->Set_Label(u"Statement Log Table Name");
  aSettings.AddNewSetting(u"StmtLogPathName", TzdVariant::UString(u""), zdstString, u"StmtLogPathName")
      ->Set_Label(u"Statement Log Path Name");
  aSettings.AddNewSetting(u"StmtLogging", TzdVariant::Boolean(false), zdstBoolean, u"StmtLogging")
      ->Set_Label(u"Statement Logging");
  aSettings.AddNewSetting(u"UseFieldCache", TzdVariant::Boolean(false), zdstBoolean, u"UseFieldCache");
  aSettings.AddNewSetting(u"SQLScriptFolder", TzdVariant::UString(u"SQLScripts"), zdstString, u"SQLScriptFolder")
      ->Set_Label(u"SQL Script Folder");
}

void TzdSqlEngine::LoadConfig(TzdBaseComponentConfiguration* aConfig) {
  TzdBaseSqlEngine::LoadConfig(aConfig);
  if (aConfig == nullptr) return;
  // The current value is passed as the default, so a missing entry changes nothing.
  SetStmtLogTableName(aConfig->GetValue(u"StmtLogTableName", TzdVariant::UString(GetStmtLogTableName())).AsText());
  const std::u16string path =
      aConfig->GetValue(u"StmtLogPathName", TzdVariant::UString(GetStmtLogPathName())).AsText();
  SetStmtLogPathName(path);
  // An empty path creates no folder. A folder that cannot be made is reported to ignored, so it
  // does not stop the rest of the configuration from loading.
  if (!path.empty()) {
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(zdUtf16ToUtf8(path)), ignored);
  }
  SetStmtLogging(aConfig->GetValue(u"StmtLogging", TzdVariant::Boolean(GetStmtLogging())).AsBoolean());
  (void)aConfig->GetValue(u"UseFieldCache", TzdVariant::Boolean(false));
  // Unlike the log settings, a missing entry here brings back "SQLScripts", not the current
  // folder.
  SetSQLScriptFolder(aConfig->GetValue(u"SQLScriptFolder", TzdVariant::UString(u"SQLScripts")).AsText());
}

void TzdSqlEngine::SaveConfig(TzdBaseComponentConfiguration* aConfig) {
  TzdBaseSqlEngine::SaveConfig(aConfig);
  if (aConfig == nullptr) return;
  aConfig->SetValue(u"StmtLogTableName", TzdVariant::UString(GetStmtLogTableName()));
  aConfig->SetValue(u"StmtLogPathName", TzdVariant::UString(GetStmtLogPathName()));
  aConfig->SetValue(u"StmtLogging", TzdVariant::Boolean(GetStmtLogging()));
  // The engine keeps no value for this setting: loading discards it and saving writes false.
  aConfig->SetValue(u"UseFieldCache", TzdVariant::Boolean(false));
  aConfig->SetValue(u"SQLScriptFolder", TzdVariant::UString(sqeSQLScriptFolder));
}

void TzdSqlEngine::SaveSettingsToStream(TzdWriter& aWriter) {
  TzdBaseSqlEngine::SaveSettingsToStream(aWriter);
  // The number marks the layout of what follows, and LoadSettingsFromStream accepts only 1. The
  // order of the writes must match the order of its reads.
  aWriter.WriteInteger(int32_t{1});
  aWriter.WriteWideString(GetStmtLogTableName());
  aWriter.WriteWideString(GetStmtLogPathName());
  aWriter.WriteBoolean(GetStmtLogging());
  // Holds the place of a value the reader skips; without it the script folder would be read from
  // the wrong position.
  aWriter.WriteBoolean(false);
  aWriter.WriteWideString(sqeSQLScriptFolder);
}

void TzdSqlEngine::LoadSettingsFromStream(TzdReader& aReader) {
  TzdBaseSqlEngine::LoadSettingsFromStream(aReader);
  if (aReader.ReadInteger() != 1) throw EzdComponentException(this, kIncompatibleStream);
  // Everything is read into locals before the first setter runs, so a stream that ends early
  // leaves this class's settings as they were. The base class has already loaded its own part by
  // then.
  std::u16string tableName = aReader.ReadString();
  std::u16string pathName = aReader.ReadString();
  const bool logging = aReader.ReadBoolean();
  (void)aReader.ReadBoolean();
  std::u16string scriptFolder = aReader.ReadString();
  SetStmtLogTableName(tableName);
  SetStmtLogPathName(pathName);
  SetStmtLogging(logging);
  SetSQLScriptFolder(scriptFolder);
}

// Goes from the database through its session and server engine to the SQL engine, and gives nil
// where a link is missing or of another class. A nil server engine needs no test of its own, since
// dynamic_cast of nil is nil.
TzdSqlEngine* zdSqlEngineOf(TzdAbstractDatabase* aDatabase) {
  if (aDatabase == nullptr || aDatabase->GetSession() == nullptr) return nullptr;
  auto* server = dynamic_cast<TzdServerEngine*>(aDatabase->GetSession()->GetServerEngine());
  return server != nullptr ? dynamic_cast<TzdSqlEngine*>(server->GetSqlEngine()) : nullptr;
}

// ---------------------------------------------------------------------------
// The unit

namespace {

void zdsqlEngineStartup() {
  TzdSqlEngine::ClassInfo().RegisterComponentClass();
  // A check statement class that is already set is kept.
  if (zdSqlCheckStatementClass() == nullptr) zdSetSqlCheckStatementClass(&TzdSqlCheckStatement::Make);
}

void zdsqlEngineShutdown() {
  // Withdraws the function only if it is the one set at startup, so another one set in the
  // meantime survives.
  if (zdSqlCheckStatementClass() == &TzdSqlCheckStatement::Make) zdSetSqlCheckStatementClass(nullptr);
  TzdSqlEngine::ClassInfo().UnregisterComponentClass();
}

constexpr const TzdUnit* kUsesEngine[] = {&zdsqlBaseUnit, &zdsqlFilterStatementUnit};

}  // namespace

// Being constinit, the record is filled at compile time and can be used by other static
// initialisers in whatever order they run.
constinit const TzdUnit zdsqlEngineUnit{u"zdsqlEngine", &zdsqlEngineStartup, &zdsqlEngineShutdown, kUsesEngine};
