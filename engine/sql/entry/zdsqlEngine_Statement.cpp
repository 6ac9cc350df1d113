// TzdSqlStatement: life cycle, prepare and parameters (ssExec is in
// zdsqlEngine_Exec.cpp). What the statement keeps true is stated at the
// head of zdsqlEngine.h.
#include "engine/base/zdllFormat.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdVariantConverter.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/sql/entry/zdsqlEngine_Internal.h"
#include "engine/sql/expressions/zdsqlCondExp_Literals.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"
#include "engine/sql/statements/zdsqlDML.h"
#include "engine/sql/statements/zdsqlPSM.h"
#include "engine/sql/statements/zdsqlPSM_Routine.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlEngine";
constexpr uint32_t kInvalidParameter = 9986;
constexpr uint32_t kNotSupported = 12289;
constexpr uint32_t kUtf8CodePage = 65001;

bool IsOutput(TzdParamType aType) { return aType == zdptOutput || aType == zdptInputOutput || aType == zdptResult; }

// An 8-bit text type's bytes are UTF-8; the wide types keep their UTF-16
// layout.
uint32_t ParamCodePage(TzdFieldType) { return kUtf8CodePage; }

// A parameter's value from its bytes. A text of plain ASCII (the usual
// key or code) is the same in UTF-8 and UTF-16: it is widened in one pass
// instead of measured and converted, which a one-row statement run many
// times pays at every run. Anything else takes the general conversion.
void ParamValue(const TzdSqlParamDesc& aEntry, TzdVariant& aValue) {
  if (aEntry.piDataType == zdtNullString) {
    const std::vector<uint8_t>& bytes = aEntry.piData;
    size_t length = 0;
    bool ascii = true;
    while (length < bytes.size() && bytes[length] != 0) {
      if (bytes[length] >= 0x80) {
        ascii = false;
        break;
      }
      ++length;
    }
    if (ascii) {
      aValue = TzdVariant::UString(std::u16string(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(length)));
      return;
    }
  }
  zdFieldBufferToVariant(aEntry.piDataType, ParamCodePage(aEntry.piDataType), 0, aValue,
                         static_cast<int32_t>(aEntry.piData.size()), aEntry.piData.data(), 0);
}

// Whether a statement of aRoot may keep something derived from the
// parameters' values (a query's result), which it must let go when they
// change. A batch of INSERT ... VALUES statements with no statement nested
// in them keeps nothing of the kind, and their binding adds none: for them
// SetParams can spare the walk over the whole tree at every call.
bool ParamsReachKeptResults(TzdSqlBlock* aRoot) {
  bool reach = false;
  aRoot->Traverse(
      [aRoot, &reach](TzdSqlNode* aNode, void*) {
        if (reach || aNode == aRoot) return;
        TzdSqlRootNode* statement = aNode->AsRootNode();
        if (statement == nullptr) return;
        auto* insert = dynamic_cast<TzdSqlINSERT*>(statement);
        reach = insert == nullptr || insert->FTableExp != nullptr || insert->GetParent() != aRoot;
      },
      nullptr, true);
  return reach;
}

// ":1", ":2" ... for a parameter without a name; a caller that sets its
// values at every run gets the first names without building them again.
std::u16string PositionalName(size_t aIndex) {
  static const std::vector<std::u16string> kNames = [] {
    std::vector<std::u16string> names;
    for (int32_t i = 1; i <= 64; ++i) names.push_back(u":" + zdIntToStr(i));
    return names;
  }();
  if (aIndex < kNames.size()) return kNames[aIndex];
  return u":" + zdIntToStr(static_cast<int32_t>(aIndex + 1));
}

}  // namespace

// ---------------------------------------------------------------------------
// Helpers shared by the statement's files

// Only the query changes: the rest of the thread's context (user, client)
// is not copied at every run.
TzdSqlQueryHook::TzdSqlQueryHook() { qhSet = zdHasThreadExceptionHookInfo(); }

void TzdSqlQueryHook::Set(const std::u16string& aQuery) {
  if (qhSet) zdSetThreadExceptionHookQuery(aQuery);
}

TzdSqlQueryHook::~TzdSqlQueryHook() {
  if (qhSet) zdSetThreadExceptionHookQuery(std::u16string());
}

void zdSqlWriteErrorText(TzdStream& aStream, const std::u16string& aMessage) {
  const std::string bytes = zdWideStringToString(aMessage, 0);
  uint8_t raw[4] = {};
  zdStoreLE32(raw, static_cast<uint32_t>(bytes.size()));
  aStream.WriteBuffer(raw, 4);
  if (!bytes.empty()) aStream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
}

std::u16string zdSqlFailureText(const std::exception_ptr& aFailure) {
  uint32_t code = 0;
  std::u16string message;
  EzdBaseException::GetLastConvertedException(code, message);
  if (!message.empty()) return message;
  try {
    std::rethrow_exception(aFailure);
  } catch (std::exception& e) {
    if (IzdException* engine = zdAsEngineException(e)) return engine->GetErrorString();
    return zdUtf8ToUtf16(e.what());
  } catch (...) {
  }
  return std::u16string();
}

// ---------------------------------------------------------------------------
// Life cycle

TzdSqlStatement::TzdSqlStatement(TzdSqlEngine* aSqlEngine, TzdSqlAbstractDatabase* aDatabase, uint32_t aTimeout)
    : TzdServerStatement(aDatabase, aTimeout), sqsSqlEngine(aSqlEngine), sqsDatabase(aDatabase) {
  sqsSqlEngine->LinkStatement(this);
}

TzdSqlStatement::~TzdSqlStatement() {
  sqsSqlEngine->UnlinkStatement(this);
  FreePrepared();
  ReleaseSqlDatabaseProxy(sqsDatabaseProxy);
}

void TzdSqlStatement::PrepareDestroy() {
  TzdServerStatement::PrepareDestroy();
  if (sqsPrepared.Root) sqsPrepared.Root->PrepareDestroy();
}

void TzdSqlStatement::FillExceptionData(IzdExceptionDataContainer& aContainer, bool aFlag) {
  TzdServerStatement::FillExceptionData(aContainer, aFlag);
  aContainer.AddString(u"Source", sqsSafeSource);
  if (sqsPrepared.Root && sqsPrepared.Root->GetParmCount() > 0) {
    aContainer.AddInt64(u"ParamCount", sqsPrepared.Root->GetParmCount());
  }
}

int32_t TzdSqlStatement::GetLocalCount() const { return FLocals ? FLocals->Count() : 0; }

void TzdSqlStatement::FreePrepared() {
  // The context lists the locals, the locals point into the tree and the
  // tree into the tokens: they go first, in that order.
  sqsContext.reset();
  sqsParamsNotify = true;
  sqsParamsNotifiedKept = false;
  sqsParamsNotified.clear();
  FLocals.reset();
  sqsLocalDefs.clear();
  sqsPrepared = TzdSqlPreparedText();
  for (std::u16string& secret : sqsSecretTexts) zdSqlWipe(secret);
  sqsSecretTexts.clear();
  sqsSource.clear();
  sqsSafeSource.clear();
}

// ---------------------------------------------------------------------------
// Prepare

TzdSqlPreparedText TzdSqlStatement::ParseText(const std::u16string& aText) {
  return zdSqlPrepareText(aText, TzdSqlPrepareSite::Statement);
}

uint32_t TzdSqlStatement::ssPrepare(TzdStatementType aStatementType, std::u16string_view aQueryText,
                                    TzdMemoryStream* aStream) {
  TzdSqlQueryHook hook;
  const std::u16string text(aQueryText);
  const std::initializer_list<TzdNotifyArg> args = {static_cast<const void*>(&aStatementType), text,
                                                     static_cast<const void*>(aStream)};
  uint32_t result = NotifyExtenders(eaStatementPrepare, true, args);
  if (result != 0) return result;
  {
    TzdTimeoutScope scope;
    try {
      if (aStatementType == stStoredProcedure) {
        PrepareStoredProc(text);
      } else {
        PrepareQuery(text);
      }
      hook.Set(sqsSafeSource);
      if (const uint32_t code = RunLeadingSetPasswords(); code != 0) throw EzdSqlException(code);
      EnsureDatabaseProxy();
      BindRoot();
    } catch (...) {
      const std::exception_ptr failure = std::current_exception();
      result = asoConvertException(failure);
      if (aStream != nullptr) zdSqlWriteErrorText(*aStream, RedactText(zdSqlFailureText(failure)));
    }
  }
  if (result == 0) NotifyExtenders(eaStatementPrepare, false, args);
  return result;
}

void TzdSqlStatement::PrepareQuery(const std::u16string& aText) {
  sqsWideQuery = aText;
  FreePrepared();
  TzdSqlPreparedText prepared = ParseText(aText);
  zdAssert(prepared.Root != nullptr && prepared.Text != nullptr, kUnit);
  sqsPrepared = std::move(prepared);
  sqsSource = *sqsPrepared.Text;
  // The secret tokens point into the prepared text itself.
  sqsSafeSource = zdSqlRedactSecrets(*sqsPrepared.Text, sqsPrepared.SecretTokens);
  for (PTokenRecord token : sqsPrepared.SecretTokens) {
    sqsSecretTexts.push_back(TokenStr(token));
    sqsSecretTexts.push_back(TokenUnquotedStr(token));
  }
  sqsPrepared.Root->SetOwnerStatement(this);
  while (sqsPrepared.Root->Simplify()) {
  }
  sqsParamsNotify = ParamsReachKeptResults(sqsPrepared.Root.get());
}

void TzdSqlStatement::PrepareStoredProc(const std::u16string& aName) {
  EnsureDatabaseProxy();
  FreePrepared();
  // The name becomes one quoted identifier of a CALL: a quote in it could
  // end the identifier and add text of its own.
  if (aName.empty() || aName.find(u'"') != std::u16string::npos) {
    throw EzdSqlException(kNotSupported, u"Stored procedure \"%s\" cannot be run: invalid name", {aName});
  }
  // The procedure's parameters become the statement's parameters, in
  // order; OUT and INOUT values come back through them.
  const int32_t count = zdSqlStoredProcedureParamCount(sqsDatabaseProxy, aName);
  std::u16string text = u"CALL \"" + aName + u"\"(";
  for (int32_t i = 0; i < count; ++i) text += i > 0 ? u", ?" : u"?";
  PrepareQuery(text + u")");
}

uint32_t TzdSqlStatement::RunLeadingSetPasswords() {
  TzdSqlBlock* root = sqsPrepared.Root.get();
  if (root == nullptr) return 0;
  for (int32_t i = 0; i < root->GetStatementCount(); ++i) {
    auto* passwords = dynamic_cast<TzdSqlSetPasswords*>(root->GetStatement(i));
    if (passwords == nullptr) break;
    if (const uint32_t code = passwords->ExecuteDirect(sqsDatabase); code != 0) return code;
  }
  return 0;
}

void TzdSqlStatement::EnsureDatabaseProxy() {
  if (sqsDatabaseProxy != nullptr) return;
  sqsDatabaseProxy = GetSqlDatabaseProxy(sqsDatabase, sqsSqlEngine->GetLCID(), sqsSqlEngine->GetDictionaryMode());
}

void TzdSqlStatement::BindRoot() {
  if (!sqsPrepared.Root) return;
  zdAssert(sqsDatabaseProxy != nullptr && sqsDatabaseProxy->GetServerDatabase() != nullptr &&
               sqsDatabaseProxy->GetServerDatabase()->GetSession() != nullptr,
           kUnit);
  sqsPrepared.Root->BindDatabase(sqsDatabaseProxy,
                                 sqsDatabaseProxy->GetServerDatabase()->GetSession()->GetClientDefaultLocale());
}

// ---------------------------------------------------------------------------
// Locals

void TzdSqlStatement::CollectLocals() {
  if (FLocals || !sqsPrepared.Root) return;
  auto locals = std::make_unique<TzdFastStringListIC>();
  std::vector<std::unique_ptr<TzdSqlParmDef, TzdFreeDeleter>> defs;
  sqsPrepared.Root->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        auto* declare = dynamic_cast<TzdSqlDECLAREStatement*>(aNode);
        if (declare == nullptr) return;
        for (const TzdSqlLocalDef& local : declare->FLocals) {
          // The first definition of a name wins, whatever the letter case.
          if (locals->IndexOf(local.Name) >= 0) continue;
          TzdSqlParmDef* def = nullptr;
          if (local.CursorSelect != nullptr) {
            def = zdCreate<TzdSqlParmDef>(local.Name, local.CursorSelect);
          } else {
            TzdSqlLiteral* value = nullptr;
            if (local.DefaultValue != nullptr) {
              value = static_cast<TzdSqlLiteral*>(local.DefaultValue->Clone(nullptr).release());
            }
            const TzdSqlTypeDescription& t = local.Type;
            def = zdCreate<TzdSqlParmDef>(local.Name, t.DataType, t.DecimalPlaces, t.Size, t.CharacterSet,
                                          t.CodePage, t.CollationName, t.Locale, pmIn, local.DefaultType, value);
          }
          defs.emplace_back(def);
          locals->AddObject(local.Name, def);
        }
      },
      nullptr, false);
  sqsLocalDefs = std::move(defs);
  FLocals = std::move(locals);
}

// ---------------------------------------------------------------------------
// Parameters

void TzdSqlStatement::CheckParams(const TzdSqlParamList& aParams) const {
  const int32_t markers = sqsPrepared.Root ? sqsPrepared.Root->GetParmCount() : 0;
  auto refuse = [] { throw EzdSqlException(kInvalidParameter, u"Invalid parameter."); };
  if (static_cast<int64_t>(aParams.size()) > markers) refuse();
  for (const TzdSqlParamDesc& entry : aParams) {
    if (entry.piDataType > kzdLastFieldType || entry.piDataType == zdtInterval) refuse();
    if (entry.piParamType > zdptResult) refuse();
    if (IsOutput(entry.piParamType) && entry.piParamType != zdptInputOutput) continue;
    if (entry.piData.empty() || zdIsBlobType(entry.piDataType)) continue;
    if (entry.piData.size() < static_cast<size_t>(zdFixedFieldTypeLength(entry.piDataType))) refuse();
  }
}

uint32_t TzdSqlStatement::ssSetParams(TzdSqlParamList* aParams, TzdMemoryStream* aStream) {
  const std::initializer_list<TzdNotifyArg> args = {static_cast<const void*>(aParams),
                                                     static_cast<const void*>(aStream)};
  uint32_t result = NotifyExtenders(eaStatementSetParams, true, args);
  if (result != 0) return result;
  try {
    TzdSqlBlock* root = sqsPrepared.Root.get();
    if (aParams != nullptr && !aParams->empty()) {
      if (root == nullptr) throw EzdSqlException(10756, u"Operation not applicable.");
      CheckParams(*aParams);
      for (size_t i = 0; i < aParams->size(); ++i) {
        TzdSqlParamDesc& entry = (*aParams)[i];
        if (entry.piParamName.empty()) entry.piParamName = PositionalName(i);
        TzdVariant value = TzdVariant::Null();
        if (!IsOutput(entry.piParamType) || entry.piParamType == zdptInputOutput) {
          if (!entry.piData.empty()) ParamValue(entry, value);
        }
        root->SetParameter(static_cast<int32_t>(i), value, entry.piParamType, nullptr, entry.piDataType);
      }
    }
    if (root != nullptr && sqsParamsNotify) NotifyParametersChanged(root);
  } catch (...) {
    result = asoConvertCurrentException();
  }
  if (result == 0) NotifyExtenders(eaStatementSetParams, false, args);
  return result;
}

void TzdSqlStatement::NotifyParametersChanged(TzdSqlBlock* aRoot) {
  const uint64_t generation = zdSqlNodeTreeGeneration();
  if (!sqsParamsNotifiedKept || generation != sqsParamsNotifiedGeneration) {
    sqsParamsNotifiedKept = false;
    sqsParamsNotified.clear();
    aRoot->Traverse(
        [this](TzdSqlNode* aNode, void*) {
          TzdSqlRootNode* statement = aNode->AsRootNode();
          if (statement != nullptr && statement->GetParameters() > 0) sqsParamsNotified.push_back(statement);
        },
        nullptr, true);
    sqsParamsNotifiedGeneration = generation;
    sqsParamsNotifiedKept = true;
  }
  for (TzdSqlRootNode* statement : sqsParamsNotified) statement->ParametersChanged();
  // A statement that made or freed nodes while it was told leaves a list
  // that may name a node no longer in the tree.
  if (zdSqlNodeTreeGeneration() != generation) sqsParamsNotifiedKept = false;
}

uint32_t TzdSqlStatement::ssGetParams(TzdSqlParamList* aParams, TzdMemoryStream* aStream) {
  const std::initializer_list<TzdNotifyArg> args = {static_cast<const void*>(aParams),
                                                     static_cast<const void*>(aStream)};
  uint32_t result = NotifyExtenders(eaStatementGetParams, true, args);
  if (result != 0) return result;
  try {
    TzdSqlBlock* root = sqsPrepared.Root.get();
    TzdSqlParamList empty;
    TzdSqlParamList& params = aParams != nullptr ? *aParams : empty;
    const int32_t markers = root != nullptr ? root->GetParmCount() : 0;
    for (size_t i = 0; i < params.size(); ++i) {
      TzdSqlParamDesc& entry = params[i];
      if (!IsOutput(entry.piParamType)) continue;
      if (static_cast<int64_t>(i) >= markers || entry.piDataType > kzdLastFieldType ||
          entry.piDataType == zdtInterval || entry.piDataType == zdtBlobGraphic) {
        throw EzdSqlException(kInvalidParameter, u"Invalid parameter.");
      }
      const TzdVariant value = root->GetParameter(static_cast<int32_t>(i), entry.piParamType);
      entry.piData.clear();
      zdVariantToBytesFmt(sqsDatabaseProxy != nullptr ? sqsDatabaseProxy->GetFormatSettings() : TzdFormatSettings(),
                          entry.piDataType, ParamCodePage(entry.piDataType), entry.piData, value, 0, 0);
    }
    if (aStream != nullptr) {
      TzdWriter writer(*aStream);
      writer.WriteInteger(static_cast<int32_t>(params.size()));
      for (const TzdSqlParamDesc& entry : params) {
        writer.WriteInteger(static_cast<int32_t>(entry.piDataType));
        const int32_t length = IsOutput(entry.piParamType) ? static_cast<int32_t>(entry.piData.size()) : 0;
        writer.WriteInteger(length);
        if (length <= 0) continue;
        writer.WriteListBegin();
        writer.Write(entry.piData.data(), length);
        writer.WriteListEnd();
      }
      writer.FlushBuffer();
    }
  } catch (...) {
    result = asoConvertCurrentException();
  }
  if (result == 0) NotifyExtenders(eaStatementGetParams, false, args);
  return result;
}
