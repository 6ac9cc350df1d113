// What the routines share; see zdsqlPSM_Routine.h.
#include "engine/sql/statements/zdsqlPSM_Routine.h"

#include <algorithm>
#include <cmath>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlCatalog_Interface.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp_Literals.h"
#include "engine/sql/expressions/zdsqlFunctionOrganizer.h"
#include "engine/sql/statements/zdsqlDML.h"

namespace {

// Supplies the steps that calls to procedures and functions share: limiting nesting, checking SQL
// access, testing that a body can be stored, matching arguments, building locals and loading
// routines. For a call, zdSqlBuildRoutineLocals first turns parameters and DECLAREs into one set
// of definitions. TzdSqlRoutineCallContext then leases the context kept with that set, or makes a
// separate one while it is in use, and parameters are stored by slot. The set is held by
// reference, so it must outlive the call contexts made from it. The nesting count is kept per
// thread.
thread_local int32_t tRoutineDepth = 0;

}  // namespace

// ---------------------------------------------------------------------------
// Guards

TzdSqlRoutineDepthGuard::TzdSqlRoutineDepthGuard() {
  // Tested before counting up: a constructor that throws gets no destructor call, so an increment
  // made first would never be taken back.
  if (tRoutineDepth >= kzdSqlMaxRoutineDepth) {
    throw EzdSqlPSMException(std::u16string_view(u"Routine calls are nested too deeply (more than 64 levels)"));
  }
  ++tRoutineDepth;
}

TzdSqlRoutineDepthGuard::~TzdSqlRoutineDepthGuard() { --tRoutineDepth; }

int32_t TzdSqlRoutineDepthGuard::Depth() { return tRoutineDepth; }

// Remembers the default database on entry and puts it back on destruction, also when an exception
// leaves the scope. A null database turns both steps into nothing, but a given one must outlive
// the keeper.
TzdSqlDefaultDatabaseKeeper::TzdSqlDefaultDatabaseKeeper(TzdSqlDatabaseProxy* aDatabase) : FDatabase(aDatabase) {
  if (FDatabase != nullptr) FName = FDatabase->GetDefaultDatabaseStr();
}

TzdSqlDefaultDatabaseKeeper::~TzdSqlDefaultDatabaseKeeper() {
  if (FDatabase != nullptr) FDatabase->SetDefaultDatabaseStr(FName);
}

// No database and a database without a dictionary raise the same error, so the pointer returned is
// never null.
TzdSqlPSMDictionary* zdSqlRoutineDictionary(TzdSqlDatabaseProxy* aDatabase) {
  TzdSqlPSMDictionary* dictionary = aDatabase != nullptr ? aDatabase->GetPsmDictionary() : nullptr;
  if (dictionary == nullptr) throw EzdInternalSQLException(std::u16string_view(u"The database keeps no routines"));
  return dictionary;
}

// ---------------------------------------------------------------------------
// Access levels

// Never above the ceiling of a text EXECUTE IMMEDIATE runs.
TzdSqlRoutineSqlAccess zdSqlCallingScopeAccess(TzdSqlNode* aNode) {
  // Code outside any routine keeps this highest level and is limited by the ceiling alone.
  TzdSqlRoutineSqlAccess access = saModifiesData;
  for (TzdSqlNode* node = aNode; node != nullptr; node = node->GetParent()) {
    if (auto* function = dynamic_cast<TzdSqlCREATEFUNC*>(node)) {
      access = function->FCharacteristics.SqlAccess;
      break;
    }
    if (auto* procedure = dynamic_cast<TzdSqlCREATEPROC*>(node)) {
      access = procedure->FCharacteristics.SqlAccess;
      break;
    }
  }
  // Taking the minimum, like the comparison in zdSqlCheckCallAccess, relies on the access levels
  // being numbered from least to most.
  return std::min(access, zdSqlDynamicAccessCeiling());
}

void zdSqlCheckCallAccess(TzdSqlNode* aCaller, TzdSqlRoutineSqlAccess aCalled) {
  // An equal level passes. A scope limited to saReadsData may call a routine with saReadsData, but
  // not one with saModifiesData.
  if (aCalled > zdSqlCallingScopeAccess(aCaller)) {
    throw EzdInternalSQLException(std::u16string_view(
        u"You only call procedures and functions with SQL Data access lower or equal to that of the calling scope"));
  }
}

void zdSqlCheckDataAccess(TzdSqlNode* aRoutine, const TzdSqlRoutineCharacteristics& aCharacteristics) {
  if (aCharacteristics.SqlAccess == saNoSQL && !aCharacteristics.IsCLR) {
    throw EzdInternalSQLException(
        std::u16string_view(u"Only CLR routines may specify NO SQL as SQL-data access indication"));
  }
  // The whole routine is scanned before anything is judged, so the outcome does not depend on the
  // order of its statements.
  bool reads = false;
  bool modifies = false;
  aRoutine->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        if (dynamic_cast<TzdSqlExecuteStatement*>(aNode) != nullptr) {
          reads = true;  // the text is not known here; it is scanned again when it runs
        } else if (auto* select = dynamic_cast<TzdSqlSELECT*>(aNode)) {
          reads = true;
          // SELECT INTO counts as both reading and modifying.
          if (!select->GetTargetTablestr().empty()) modifies = true;
        } else if (dynamic_cast<TzdSqlINSERT*>(aNode) != nullptr || dynamic_cast<TzdSqlUPDATE*>(aNode) != nullptr ||
                   dynamic_cast<TzdSqlDELETE*>(aNode) != nullptr) {
          modifies = true;
        }
      },
      nullptr, true);
  // Comes before the test for reading, so a body that does both without the right is told about
  // the modification.
  if (modifies && aCharacteristics.SqlAccess != saModifiesData) {
    throw EzdInternalSQLException(
        std::u16string_view(u"Only routines with MODIFIES SQL DATA in their SQL-data access indicator may invoke "
                            u"INSERT, UPDATE, DELETE or SELECT INTO"));
  }
  // Reading is allowed at either of two levels, since a routine that may modify data may also read
  // it.
  if (reads && aCharacteristics.SqlAccess != saReadsData && aCharacteristics.SqlAccess != saModifiesData) {
    throw EzdInternalSQLException(std::u16string_view(
        u"Only routines with READS or MODIFIES SQL DATA in their SQL-data access indicator may invoke SELECT"));
  }
}

// ---------------------------------------------------------------------------
// Storing

namespace {

std::string StreamBytes(TzdMemoryStream& aStream) {
  // The string serves as a byte container: comparing two of them covers length and content, zero
  // bytes included.
  std::string bytes(static_cast<size_t>(aStream.GetSize()), '\0');
  aStream.SetPosition(0);
  if (!bytes.empty()) aStream.ReadBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  return bytes;
}

}  // namespace

// Proves by a round trip that the node survives storage: it is written, read back and written
// again, and the two byte images must agree. This catches a node that cannot be streamed as well
// as one whose reader and writer do not match.
void zdSqlCheckStorable(TzdSqlNode* aNode) {
  bool same = false;
  try {
    TzdMemoryStream first;
    TzdSqlPSMWriter(first).WriteNode(aNode);
    const std::string written = StreamBytes(first);
    // StreamBytes leaves the position at the end, so the stream must be rewound before reading.
    first.SetPosition(0);
    TzdSqlPSMReader reader(first);
    TzdSqlNodePtr copy = reader.ReadNode(nullptr);
    TzdMemoryStream second;
    TzdSqlPSMWriter(second).WriteNode(copy.get());
    same = StreamBytes(second) == written;
  } catch (const EzdBaseException&) {
    same = false;
  }
  // Differing bytes and an engine exception caught above end in this one message; the text of the
  // exception is dropped.
  if (!same) throw EzdSqlPSMException(std::u16string_view(u"Routine body holds a statement that cannot be stored"));
}

// ---------------------------------------------------------------------------
// Arguments

namespace {

bool InRange(const TzdVariant& aValue, double aLow, double aHigh) {
  // Null fits every numeric type that is checked by range.
  if (aValue.IsNull()) return true;
  try {
    // A double holds every 32-bit integer exactly, so the limits passed in are sharp. Fractions
    // inside the limits pass: for 0 to 255, 12.5 is accepted and 255.5 is not.
    const double v = aValue.AsDouble();
    return !std::isnan(v) && v >= aLow && v <= aHigh;
  } catch (...) {
    // A value that is no number is out of every range.
    return false;
  }
}

bool OneOf(TzdFieldType aType, std::initializer_list<TzdFieldType> aTypes) {
  for (TzdFieldType t : aTypes)
    if (t == aType) return true;
  return false;
}

}  // namespace

bool zdSqlArgumentAccepted(TzdFieldType aFormal, TzdFieldType aActual, const TzdVariant& aValue) {
  // Equal types pass without a look at the value.
  if (aFormal == aActual) return true;
  switch (aFormal) {
    // The small integer types go by the value and not by the actual type: an Int32 of 200 fits a
    // Byte, 300 does not.
    case zdtByte: return InRange(aValue, 0, 255);
    case zdtWord16: return InRange(aValue, 0, 65535);
    case zdtWord32:
    case zdtAutoInc:
    case zdtRecRev: return InRange(aValue, 0, 4294967295.0);
    case zdtInt8: return InRange(aValue, -128, 127);
    case zdtInt16: return InRange(aValue, -32768, 32767);
    case zdtInt32: return InRange(aValue, -2147483648.0, 2147483647.0);
    // Goes by type alone, as a double cannot hold every 64-bit integer exactly. The test needs the
    // integer types to stay together in the enumeration.
    case zdtInt64: return aActual >= zdtByte && aActual <= zdtInt64;
    case zdtSingle:
    case zdtDouble:
    case zdtExtended:
    case zdtCurrency:
    case zdtBCD:
    case zdtFmtBCD:
      return OneOf(aActual, {zdtInt8, zdtInt16, zdtInt32, zdtInt64, zdtSingle, zdtDouble, zdtExtended, zdtCurrency,
                             zdtBCD, zdtFmtBCD});
    case zdtBlob:
    case zdtBlobGraphic:
    case zdtByteArray: return OneOf(aActual, {zdtBlob, zdtBlobGraphic, zdtByteArray});
    default: return zdIsTextType(aFormal) && zdIsTextType(aActual);
  }
}

// ---------------------------------------------------------------------------
// Locals and contexts

namespace {

TzdSqlParmDef* NewDef(const std::u16string& aName, const TzdSqlTypeDescription& aType, TzdSqlParmMode aMode,
                      TzdSqlDefaultType aDefault, TzdSqlLiteral* aValue) {
  return zdCreate<TzdSqlParmDef>(aName, aType.DataType, aType.DecimalPlaces, aType.Size, aType.CharacterSet,
                                 aType.CodePage, aType.CollationName, aType.Locale, aMode, aDefault, aValue);
}

void AddLocal(TzdSqlRoutineLocals& aLocals, TzdSqlParmDef* aDef) {
  // The definition is kept even when its name is already taken, so that position i of Defs stays
  // parameter i.
  aLocals.Defs.emplace_back(aDef);
  int32_t index = 0;
  if (aLocals.List.Find(aDef->GetNameStr(), index)) return;  // the first definition wins
  aLocals.List.AddObject(aDef->GetNameStr(), aDef);
}

}  // namespace

std::unique_ptr<TzdSqlRoutineLocals> zdSqlBuildRoutineLocals(const std::vector<TzdSqlRoutineParam>& aParams,
                                                            TzdSqlNode* aBody, const TzdSqlTypeDescription* aResult) {
  auto locals = std::make_unique<TzdSqlRoutineLocals>();
  // Parameters come first for two reasons: a parameter wins over a DECLARE of the same name, and
  // zdSqlRoutineContext expects them at the front of Defs.
  for (const TzdSqlRoutineParam& param : aParams) {
    AddLocal(*locals, NewDef(param.Name, param.Type, param.Mode, dtNull, nullptr));
    std::unique_ptr<TzdLocaleDescriptor, TzdFreeDeleter> locale;
    if (param.Type.Locale != 0) {
      locale.reset(zdCreate<TzdLocaleDescriptor>(nullptr));
      locale->SetLocale(uint32_t(param.Type.Locale));
    }
    // Pushed even when empty, because the size of ParamLocales serves as the number of parameters.
    locals->ParamLocales.push_back(std::move(locale));
  }
  if (aBody != nullptr) {
    aBody->Traverse(
        [&](TzdSqlNode* aNode, void*) {
          auto* declare = dynamic_cast<TzdSqlDECLAREStatement*>(aNode);
          if (declare == nullptr) return;
          for (const TzdSqlLocalDef& local : declare->FLocals) {
            if (local.CursorSelect != nullptr) {
              AddLocal(*locals, zdCreate<TzdSqlParmDef>(local.Name, local.CursorSelect));
              continue;
            }
            TzdSqlLiteral* value = nullptr;
            // The definition gets its own copy of the literal, without a parent, so it does not
            // depend on the body's DECLARE node.
            if (local.DefaultValue != nullptr)
              value = static_cast<TzdSqlLiteral*>(local.DefaultValue->Clone(nullptr).release());
            AddLocal(*locals, NewDef(local.Name, local.Type, pmInOut, local.DefaultType, value));
          }
        },
        nullptr, true);
  }
  // Only a routine with a result type gets this local. Being added last, it does not shift the
  // positions of the parameters.
  if (aResult != nullptr) AddLocal(*locals, NewDef(kzdSqlResultLocal, *aResult, pmOut, dtNull, nullptr));
  return locals;
}

namespace {

// A routine without a locale of its own takes the caller's default for string literals; with no
// caller either, the result is null.
TzdLocaleDescriptor* LiteralLocale(TzdSqlContext* aCaller, TzdLocaleDescriptor* aLocale) {
  if (aLocale == nullptr && aCaller != nullptr) return aCaller->GetDefaultStringLiteralLocale();
  return aLocale;
}

// The caller's start time is passed down, so a nested call works with the same moment as the
// statement that began it.
double StartTime(TzdSqlContext* aCaller) { return aCaller != nullptr ? aCaller->GetStartDateTime() : 0.0; }

}  // namespace

TzdSqlOwned<TzdSqlContext> zdSqlRoutineContext(TzdSqlContext* aCaller, TzdSqlDatabaseProxy* aDatabase,
                                              TzdLocaleDescriptor* aLocale, TzdSqlRoutineLocals& aLocals) {
  TzdSqlOwned<TzdSqlContext> context(
      zdCreate<TzdSqlContext>(aDatabase, StartTime(aCaller), LiteralLocale(aCaller, aLocale)));
  context->DefineLocals(aLocals.List);
  // Every context defined from one list orders its locals alike.
  if (aLocals.ParamSlots.size() != aLocals.ParamLocales.size()) {
    // Worked out once per set of locals, as the slot of a parameter need not equal its position.
    // ParamSlots[i] then leads straight to parameter i without a lookup by name. A routine without
    // parameters has two empty lists and skips this.
    aLocals.ParamSlots.clear();
    for (size_t i = 0; i < aLocals.ParamLocales.size(); ++i)
      aLocals.ParamSlots.push_back(context->LookUpLocalIndex(aLocals.Defs[i]->GetNameStr()));
  }
  return context;
}

TzdSqlRoutineCallContext::TzdSqlRoutineCallContext(TzdSqlContext* aCaller, TzdSqlDatabaseProxy* aDatabase,
                                                   TzdLocaleDescriptor* aLocale, TzdSqlRoutineLocals& aLocals)
    : FLocals(aLocals) {
  // A routine that calls itself, directly or through others, finds the shared context in use.
  // Sharing it would overwrite the locals of the outer call, so the inner one gets a context of
  // its own.
  if (aLocals.CallContextBusy) {
    FOwn = zdSqlRoutineContext(aCaller, aDatabase, aLocale, aLocals);
    FContext = FOwn.get();
    return;
  }
  if (!aLocals.CallContext) {
    aLocals.CallContext = zdSqlRoutineContext(aCaller, aDatabase, aLocale, aLocals);
  } else {
    // The kept context still belongs to the previous call, so it is reset with this caller's
    // database, start time and locale.
    aLocals.CallContext->ResetForCall(aDatabase, StartTime(aCaller), LiteralLocale(aCaller, aLocale));
  }
  // Marked only after creating or resetting has succeeded. If either threw with the mark already
  // set, no destructor would run to clear it.
  aLocals.CallContextBusy = true;
  FLeased = true;
  FContext = aLocals.CallContext.get();
}

TzdSqlRoutineCallContext::~TzdSqlRoutineCallContext() {
  // Only the call that took the lease ends it; an inner call with its own context must leave the
  // outer call's mark alone.
  if (FLeased) FLocals.CallContextBusy = false;
}

int32_t TzdSqlRoutineCallContext::ParamCount() const { return int32_t(FLocals.ParamSlots.size()); }

void TzdSqlRoutineCallContext::StoreParam(int32_t aIndex, const TzdVariant& aValue, TzdLocaleDescriptor* aLocale) {
  // A locale given by the caller wins over the one declared with the parameter, and the result may
  // still be null. aIndex must lie between 0 and ParamCount() - 1.
  if (aLocale == nullptr) aLocale = FLocals.ParamLocales[size_t(aIndex)].get();
  FContext->SetValueAt(FLocals.ParamSlots[size_t(aIndex)], aValue, aLocale);
}

TzdVariant TzdSqlRoutineCallContext::ParamValue(int32_t aIndex) const {
  return FContext->GetValueAt(FLocals.ParamSlots[size_t(aIndex)]);
}

// ---------------------------------------------------------------------------
// Loading

TzdSqlNodePtr zdSqlLoadRoutine(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName, TzdSqlNode* aOwner,
                               bool aSilent) {
  TzdSqlPSMDictionary* dictionary = aDatabase != nullptr ? aDatabase->GetPsmDictionary() : nullptr;
  if (dictionary != nullptr) {
    // Held over both the existence test and the load, so that the two act as one step towards
    // others who take this lock.
    TzdSqlPSMLockGuard lock(dictionary);
    // Procedures are tried first, so a procedure hides a function of the same name.
    if (dictionary->ProcedureExists(aName)) {
      TzdSqlNodePtr node = dictionary->Load(pkProcedure, aName, aOwner);
      if (dynamic_cast<TzdSqlCREATEPROC*>(node.get()) == nullptr) zdRaiseInvalidCast();
      return node;
    }
    if (dictionary->FunctionExists(aName)) {
      TzdSqlNodePtr node = dictionary->Load(pkFunction, aName, aOwner);
      if (dynamic_cast<TzdSqlCREATEFUNC*>(node.get()) == nullptr) zdRaiseInvalidCast();
      return node;
    }
  }
  // Silence covers only a routine that is not found, which includes a database without a
  // dictionary. A stored node of the wrong class raises in either case.
  if (aSilent) return nullptr;
  throw EzdInternalSQLException(u"A stored procedure with the name %s does not exist", {aName});
}

int32_t zdSqlStoredProcedureParamCount(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName) {
  TzdSqlNodePtr node = zdSqlLoadRoutine(aDatabase, aName, nullptr, false);
  auto* procedure = dynamic_cast<TzdSqlCREATEPROC*>(node.get());
  // A missing name has already raised in the load, so this is reached with a null procedure when
  // the name belongs to a function.
  if (procedure == nullptr) {
    throw EzdInternalSQLException(
        std::u16string_view(u"Only proper stored procedures may be invoked using the CALL construct"));
  }
  return procedure->ProcParmCount();
}

// ---------------------------------------------------------------------------
// The argument catalogs' rows

namespace {

const char16_t* ModeText(TzdSqlParmMode aMode) {
  switch (aMode) {
    case pmOut: return u"OUT";
    case pmInOut: return u"INOUT";
    default: return u"IN";
  }
}

void AddParams(std::vector<TzdSqlRoutineArgumentRow>& aRows, const std::vector<TzdSqlRoutineParam>& aParams) {
  for (size_t i = 0; i < aParams.size(); ++i) {
    const TzdSqlRoutineParam& p = aParams[i];
    aRows.push_back({int32_t(i), p.Name, zdSqlCatalogTypeName(p.Type.DataType, p.Type.DecimalPlaces),
                     ModeText(p.Mode), p.Type.Size, p.Type.DecimalPlaces});
  }
}

}  // namespace

std::vector<TzdSqlRoutineArgumentRow> zdSqlReadRoutineArguments(TzdSqlDatabaseProxy* aDatabase, uint8_t aKind,
                                                                const std::u16string& aName) {
  std::vector<TzdSqlRoutineArgumentRow> rows;
  TzdSqlPSMDictionary* dictionary = aDatabase != nullptr ? aDatabase->GetPsmDictionary() : nullptr;
  // No dictionary means no rows here, not an error as in zdSqlRoutineDictionary.
  if (dictionary == nullptr) return rows;
  TzdSqlPSMLockGuard lock(dictionary);
  // A routine dropped since the list was read has no rows.
  if (!dictionary->Exists(TzdSqlPSMKind(aKind), aName)) return rows;
  TzdSqlNodePtr node = dictionary->Load(TzdSqlPSMKind(aKind), aName, nullptr);
  // A node that is neither a procedure nor a function yields an empty list.
  if (auto* procedure = dynamic_cast<TzdSqlCREATEPROC*>(node.get())) {
    AddParams(rows, procedure->FParams);
  } else if (auto* function = dynamic_cast<TzdSqlCREATEFUNC*>(node.get())) {
    const TzdSqlTypeDescription& r = function->FReturnType;
    const std::u16string type =
        function->FIsTableFunction ? u"<TABLE>" : zdSqlCatalogTypeName(r.DataType, r.DecimalPlaces);
    // The result row takes position -1 because parameters count from 0: a function with two
    // parameters gives rows -1, 0 and 1.
    rows.push_back({-1, u"", type, u"RESULT", r.Size, r.DecimalPlaces});
    AddParams(rows, function->FParams);
  }
  return rows;
}
