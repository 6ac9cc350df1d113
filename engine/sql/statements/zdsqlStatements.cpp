// The statement classes' registration and the little they do so far; see
// zdsqlStatements.h.
#include "engine/sql/statements/zdsqlStatements.h"

#include <utility>

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/statements/zdsqlPSM_Routine.h"

// Checks temporary table names, fills in DECLARE statements, and registers the SQL statement node
// classes with the engine. The two name checks look at the unquoted text, so a quoted name is
// judged by what stands inside the quotes. A DECLARE statement collects one entry in FLocals for
// each variable or cursor it is given. The unit at the end ties startup and shutdown together:
// both work from the one class table, and shutdown undoes the startup steps in reverse order.
void zdSqlCheckLocalTempTableName(PTokenRecord aName) {
  if (!TokenUnquotedStr(aName).starts_with(u"#")) {
    throw EzdInternalSQLException(
        std::u16string_view(u"The name of a local temporary table must start with either a # or a ## prefix"));
  }
}

void zdSqlCheckGlobalTempTableName(PTokenRecord aName) {
  // Two # are not enough here: ##Totals is refused, ###Totals passes.
  if (!TokenUnquotedStr(aName).starts_with(u"###")) {
    throw EzdInternalSQLException(
        std::u16string_view(u"The name of a global temporary table must start with a ### prefix"));
  }
}

// The names of one call share one type and one default literal. The statement owns the literal
// through FDefaultValue, and the locals hold plain pointers to it.
void TzdSqlDECLAREStatement::AddLocals(const std::vector<PTokenRecord>& aNames, const TzdSqlTypeDescription& aType,
                                       TzdSqlDefaultType aDefaultType, TzdSqlOwned<TzdSqlLiteral> aDefaultValue) {
  FDefaultValue = std::move(aDefaultValue);
  for (const PTokenRecord name : aNames) {
    FLocals.push_back({TokenUnquotedStr(name), aType, aDefaultType, FDefaultValue.get(), nullptr});
  }
}

// A cursor has no type or default value of its own: the entry gets an empty type, dtNull and the
// SELECT's pointer.
void TzdSqlDECLAREStatement::AddLocal(const std::u16string& aParamName, TzdSqlSELECT* aCursorSelect) {
  FLocals.push_back({aParamName, {}, dtNull, nullptr, aCursorSelect});
}

namespace {

// Registration and unregistration both read this table, so a new statement class needs just one
// entry here.
const TzdSqlNodeClassInfo* const kClasses[] = {
    // Data definition.
    &TzdSqlTableElement::ClassInfo(),
    &TzdSqlTableConstraint::ClassInfo(),
    &TzdSqlIndexElement::ClassInfo(),
    &TzdSqlDDLStatement::ClassInfo(),
    &TzdSqlCREATETABLE::ClassInfo(),
    &TzdSqlCREATEINDEX::ClassInfo(),
    &TzdSqlCREATEVIEW::ClassInfo(),
    &TzdSqlCREATEALIAS::ClassInfo(),
    &TzdsqlCREATEASSEMBLY::ClassInfo(),
    &TzdSqlALTERTABLE::ClassInfo(),
    &TzdSqlALTERALIAS::ClassInfo(),
    &TzdSqlAlterSystemPassword::ClassInfo(),
    &TzdSqlDROPTABLE::ClassInfo(),
    &TzdSqlDROPINDEX::ClassInfo(),
    &TzdSqlDROPROUTINE::ClassInfo(),
    &TzdSqlDROPTRIGGER::ClassInfo(),
    &TzdSqlDROPVIEW::ClassInfo(),
    &TzdsqlDROPASSEMBLY::ClassInfo(),
    &TzdSqlDROPALIAS::ClassInfo(),
    &TzdSqlUseAlias::ClassInfo(),
    &TzdSqlSetPasswords::ClassInfo(),
    // Data manipulation.
    &TzdSqlValueItem::ClassInfo(),
    &TzdSqlValueList::ClassInfo(),
    &TzdSqlValueListList::ClassInfo(),
    &TzdSqlINSERT::ClassInfo(),
    &TzdSqlUpdateItem::ClassInfo(),
    &TzdSqlUpdateList::ClassInfo(),
    &TzdSqlUPDATE::ClassInfo(),
    &TzdSqlDELETE::ClassInfo(),
    &TzdSqlAssertion::ClassInfo(),
    // Routines and procedural statements.
    &TzdSqlCREATEFUNC::ClassInfo(),
    &TzdSqlCREATEPROC::ClassInfo(),
    &TzdSqlCREATETRIGGER::ClassInfo(),
    &TzdSqlExecStatement::ClassInfo(),
    &TzdSqlDECLAREStatement::ClassInfo(),
    &TzdSqlSETStatement::ClassInfo(),
    &TzdSqlIfStatement::ClassInfo(),
    &TzdSqlWHILE::ClassInfo(),
    &TzdSqlREPEAT::ClassInfo(),
    &TzdSqlBreakStatement::ClassInfo(),
    &TzdSqlContinueStatement::ClassInfo(),
    &TzdSqlRETURN::ClassInfo(),
    &TzdSqlCatchBlock::ClassInfo(),
    &TzdSqlTRY::ClassInfo(),
    &TzdSqlTHROW::ClassInfo(),
    &TzdSqlLogStatement::ClassInfo(),
    &TzdSqlExecuteStatement::ClassInfo(),
    &TzdSqlOpenStatement::ClassInfo(),
    &TzdSqlCloseStatement::ClassInfo(),
    &TzdSqlFetchStatement::ClassInfo(),
};

void StatementsStartup() {
  zdRegisterSqlNodeClasses(kClasses);
  zdSqlInstallViewOpener(true);
  zdSqlRoutinesStartup();
}

// Mirrors StatementsStartup backwards, so the routines and the view opener are gone before the
// node classes are.
void StatementsShutdown() {
  zdSqlRoutinesShutdown();
  zdSqlInstallViewOpener(false);
  zdUnregisterSqlNodeClasses(kClasses);
}

// The units that this one names as its dependencies.
constexpr const TzdUnit* kUses[] = {&zdsqlBaseUnit, &zdsqlCondExpUnit, &zdsqlTableExpUnit};

}  // namespace

constinit const TzdUnit zdsqlStatementsUnit{u"zdsqlStatements", &StatementsStartup, &StatementsShutdown, kUses};
