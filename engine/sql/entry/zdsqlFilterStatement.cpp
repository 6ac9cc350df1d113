// The SQL engine's filter statement. What it keeps true is stated at the
// head of zdsqlFilterStatement.h.
#include "engine/sql/entry/zdsqlFilterStatement.h"

#include "engine/base/zdllComponent.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Session.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp_Conditions.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"

namespace {

// A condition answers three-valued (AsBoolean); where its class offers only
// its value, that value is read as one: NULL unknown, else its truth.
template <class TCondition>
TzdSqlTriStateBool ConditionTruth(TCondition* aCondition, TzdSqlContext* aContext) {
  // The choice is made at compile time for each condition class, so a class without AsBoolean
  // still compiles and goes through GetValue instead.
  if constexpr (requires { aCondition->AsBoolean(aContext); }) {
    return aCondition->AsBoolean(aContext);
  } else {
    TzdVariant value;
    aCondition->GetValue(aContext, value);
    // An empty variant counts as unknown just like NULL, and so never reaches AsBoolean.
    if (value.IsNull() || value.IsEmpty()) return tsbUnknown;
    return value.AsBoolean() ? tsbTrue : tsbFalse;
  }
}

}  // namespace

TzdSqlFilterStatement::TzdSqlFilterStatement(IzdFieldsSource* aFieldsSource, const std::u16string& aSqlText)
    : TzdBaseSqlFilterStatement(aFieldsSource, aSqlText),
      sfsPrepared(zdSqlPrepareCondition(aSqlText, TzdSqlPrepareSite::SqlFilter)) {
  // A failure here skips the destructor: the proxy goes on every path.
  try {
    Prepare();
  } catch (...) {
    FreeTree();
    throw;
  }
}

// The order matters: the tree gets its database first, the context is then made from that proxy
// and the session's locale, and binding comes last. Without a cursor over an SQL database the
// proxy and the locale both stay null, and the context is made with those nulls.
void TzdSqlFilterStatement::Prepare() {
  TzdLocaleDescriptor* locale = nullptr;
  if (TzdAbstractCursor* cursor = GetFieldsCursor()) {
    if (auto* database = dynamic_cast<TzdSqlAbstractDatabase*>(cursor->GetDatabase())) {
      sfsDatabase = GetSqlDatabaseProxy(database, 0, dmPersistant);
      sfsPrepared.Root->SetDatabase(sfsDatabase);
      zdAssert(database->GetSession() != nullptr, u"zdsqlFilterStatement");
      locale = database->GetSession()->GetClientDefaultLocale();
    }
  }
  sfsLocalContext.reset(zdCreate<TzdSqlContext>(sfsDatabase, zdNow(), locale));
  // Both callbacks capture this, so the context must not be used after the statement is gone; the
  // statement owns it and frees it in FreeTree.
  sfsLocalContext->SetExternalColumnResolver(
      [this](const std::u16string& aName, TzdFieldType& aType, int32_t& aSize, int32_t& aDecimals,
             TzdLocaleDescriptor*& aLocale) { return LookupField(aName, aType, aSize, aDecimals, aLocale); });
  sfsLocalContext->SetExternalColumnGetter([this](int32_t aField) { return ReadField(aField); });
  sfsLocalContext->SetIsSqlFilter(true);
  // Binding resolves the column names of the condition, so the resolver, the getter and the filter
  // flag have to be in place before it.
  sfsPrepared.Root->BindWhere(sfsLocalContext.get());
}

// Runs from the destructor and from the constructor's failure path, so it has to cope with a
// half-made statement: the context may not exist yet and sfsDatabase may still be null.
void TzdSqlFilterStatement::FreeTree() {
  // The tree goes before the proxy it was given.
  sfsPrepared.Root.reset();
  sfsPrepared.Tokens.reset();
  sfsLocalContext.reset();
  ReleaseSqlDatabaseProxy(sfsDatabase);
}

TzdSqlFilterStatement::~TzdSqlFilterStatement() { FreeTree(); }

TzdBaseSqlFilterStatement* TzdSqlFilterStatement::Make(IzdFieldsSource* aFieldsSource,
                                                       const std::u16string& aSqlText) {
  return zdCreate<TzdSqlFilterStatement>(aFieldsSource, aSqlText);
}

// Folds three answers into two: with a NULL field, a condition such as Price > 10 is unknown, and
// the record is left out just as when it is false.
bool TzdSqlFilterStatement::Evaluate() { return WhereTruth() == tsbTrue; }

TzdSqlTriStateBool TzdSqlFilterStatement::WhereTruth() {
  TzdSqlSELECT* query = zdSqlConditionQuery(sfsPrepared);
  // The guard stays in force until the condition's answer has been computed, as it is destroyed
  // only after the return expression.
  TzdSqlUseGuard use(query);
  return ConditionTruth(query->GetCondExpWhere(), sfsLocalContext.get());
}

namespace {

void zdsqlFilterStatementStartup() {
  // A class that is already installed is kept, so start-up does not replace another factory.
  if (zdSqlFilterStatementClass() == nullptr) zdSetSqlFilterStatementClass(&TzdSqlFilterStatement::Make);
}

void zdsqlFilterStatementShutdown() {
  // The comparison keeps shut-down from removing a factory that some other code installed in the
  // meantime.
  if (zdSqlFilterStatementClass() == &TzdSqlFilterStatement::Make) zdSetSqlFilterStatementClass(nullptr);
}

constexpr const TzdUnit* kUsesFilterStatement[] = {&zdsqlFilterUnit};

}  // namespace

// Constant initialisation makes the unit record usable from other static initialisers, whatever
// order they run in; its last member names the filter unit as the one this unit uses.
constinit const TzdUnit zdsqlFilterStatementUnit{u"zdsqlFilterStatement", &zdsqlFilterStatementStartup,
                                                 &zdsqlFilterStatementShutdown, kUsesFilterStatement};
