// Column and field references: resolution of a name, values, and the
// questions about a reference; see zdsqlBase_Columns.h.
#include <algorithm>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/core/zdsqlValue.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"
#include "engine/server/objects/zdsdServerEngine_Objects.h"

namespace {

// Decides what a written name stands for and answers questions about type, value and dependence
// from that decision. Resolve tries functions that are not internal first, then columns, external
// columns, internal functions and last locals. The outcome is kept in FFunction, ExternalIndex,
// IsLocalVar and the type members, with TypeKnown saying that it holds; the value and question
// methods branch on these. Functions come from a lookup installed through
// zdSqlSetRefFunctionLookup, and without one no name is found as a function.
constexpr char16_t kUnit[] = u"zdsqlBase_FieldRef";

TzdSqlFunctionLookup& InstalledLookup() {
  // A static inside the function is built at first use, so a lookup can be installed even while
  // other units are still initialising their statics.
  static TzdSqlFunctionLookup lookup;
  return lookup;
}

// This is a range test: it relies on the integer types lying together, from zdtByte to zdtInt64,
// in the enumeration.
bool IsIntegerFieldType(TzdFieldType aType) { return aType >= zdtByte && aType <= zdtInt64; }

// A user function's declared parameter type accepts the actual type.
bool ParameterAccepts(TzdFieldType aDeclared, TzdFieldType aActual) {
  if (aDeclared == aActual) return true;
  switch (aDeclared) {
    case zdtByte: case zdtWord16: case zdtWord32: case zdtInt8: case zdtInt16: case zdtInt32: case zdtAutoInc:
    case zdtRecRev:
      return true;
    case zdtInt64:
      return IsIntegerFieldType(aActual);
    case zdtSingle: case zdtDouble: case zdtExtended: case zdtCurrency: case zdtBCD: case zdtFmtBCD:
      return (aActual >= zdtInt8 && aActual <= zdtInt64) || (aActual >= zdtSingle && aActual <= zdtCurrency) ||
             aActual == zdtBCD || aActual == zdtFmtBCD;
    case zdtBlob: case zdtBlobGraphic: case zdtByteArray:
      // The blob and byte array types stand in for each other; other types are refused for them.
      return aActual == zdtBlob || aActual == zdtBlobGraphic || aActual == zdtByteArray;
    default:
      // Text types accept one another, and lengths play no part. A type not listed above, such as
      // a date, accepts only itself, through the equality test at the top.
      return zdIsTextType(aDeclared) && zdIsTextType(aActual);
  }
}

// zdtByte to zdtCurrency (zdtAutoInc included, zdtRecRev not), and the
// decimals.
bool IsNumberOrInteger(TzdFieldType aType) {
  return (aType >= zdtByte && aType <= zdtCurrency) || aType == zdtBCD || aType == zdtFmtBCD;
}

// The reference lies below a select list of its statement.
bool InSelectionList(TzdSqlNode* aNode) {
  // The walk ends at the nearest root node, so a select list outside that root does not count.
  for (TzdSqlNode* node = aNode->GetParent(); node != nullptr && node->AsRootNode() == nullptr;
       node = node->GetParent())
    if (std::u16string_view(node->ClassName()) == u"TzdSqlSelectionList") return true;
  return false;
}

}  // namespace

TzdSqlFunctionLookup zdSqlSetRefFunctionLookup(TzdSqlFunctionLookup aLookup) {
  // The previous lookup is handed back, so a caller can install one for a while and restore the
  // old one afterwards.
  TzdSqlFunctionLookup previous = std::move(InstalledLookup());
  InstalledLookup() = std::move(aLookup);
  return previous;
}

TzdSqlFunctionFound zdSqlRefLookupFunction(TzdSqlDatabaseProxy* aDatabase, const std::u16string& aName,
                                        TzdSqlFieldRef* aParent) {
  const TzdSqlFunctionLookup& lookup = InstalledLookup();
  // Without an installed lookup the result is empty, which callers treat as no such function.
  return lookup ? lookup(aDatabase, aName, aParent) : TzdSqlFunctionFound();
}

// ---------------------------------------------------------------------------
// Resolution

TzdSqlDatabaseProxy* TzdSqlFieldRef::ReferenceDatabase() {
  TzdSqlRootNode* owner = GetOwner();
  if (owner == nullptr) return nullptr;
  // The owner's own database comes first, its binding database only as a substitute. A database
  // name in the reference is then looked up from whichever was found.
  TzdSqlDatabaseProxy* database = owner->GetDatabase() != nullptr ? owner->GetDatabase() : owner->BindingDatabase();
  const std::u16string name = FDatabaseName.Get();
  if (database == nullptr || name.empty()) return database;
  return database->GetDatabase(name);
}

void TzdSqlFieldRef::Resolve(TzdSqlContext* aContext, bool aRaiseExceptions) {
  // Results of an earlier resolution go first, since the same name may now stand for something of
  // another kind.
  FIsOuterReference = false;
  ExternalIndex = -1;
  IsLocalVar = false;
  ReleaseFunction();
  fFuncArgs = TzdTypedVariantListRef();
  const std::u16string name = GetFieldNameStr();
  // Only a bare name can be a function: a table name, quotes or an origin in a wildcard rule it
  // out.
  if (GetTableNameStr().empty() && !GetQuoted() && !FAddedByWildcard) {
    TzdSqlFunctionFound found = zdSqlRefLookupFunction(ReferenceDatabase(), name, this);
    if (found.Function != nullptr) {
      ResolveFunction(aContext, found);
      // Stored, script and external functions come before everything else.
      if (!fFunctionInternal) return;
    }
  }
  bool wasLocal = false;
  if (aContext != nullptr && std::u16string_view(GetTableNameStr()).find_first_not_of(u' ') == std::u16string::npos) {
    TzdSqlParmDef* def = nullptr;
    // A local's type is noted here, but the local is only a candidate. ResolveColumn overwrites
    // the type when a column or an external column takes the name.
    if (aContext->LookUpLocal(name, def) != nullptr && def != nullptr) {
      FType = def->GetDataType();
      FSize = def->GetSize();
      FDecimals = def->GetDecimals();
      wasLocal = true;
    }
  }
  // Set before the lookup, so that a GetField on this reference during binding does not start
  // Resolve again. A failed lookup sets it back to false, and a later call tries again.
  TypeKnown = true;
  try {
    if (!ResolveColumn(aContext, aRaiseExceptions, wasLocal)) TypeKnown = false;
  } catch (...) {
    TypeKnown = false;
    if (aRaiseExceptions) throw;
  }
}


// The checks every found function passes (built-ins included), before any
// column is looked at.
void TzdSqlFieldRef::ResolveFunction(TzdSqlContext* aContext, const TzdSqlFunctionFound& aFound) {
  // The function is stored before the checks. When one of them throws, the instance is still held
  // here, and ReleaseFunction frees it on the next Resolve, on Unbind or in the destructor.
  FFunction = aFound.Function;
  FFunctionIntrinsic = aFound.Intrinsic;
  if (!FFunction->IsCallableFunction()) throw EzdInternalSQLException(u"Stored procedures can not be called this way");
  // These two limits concern user functions below a select list; built-ins and other places in the
  // statement pass.
  if (FFunction->IsUserFunction() && InSelectionList(this)) {
    if (FFunction->ModifiesData())
      throw EzdInternalSQLException(u"Functions that modify data may not be called in this context:%s",
                                    {NameAndLocation()});
    if (FFunction->ReturnsTable())
      throw EzdInternalSQLException(u"Functions that return a table as result may not be called in this context:%s",
                                    {NameAndLocation()});
  }
  FLocaleDesc = FFunction->GetLocaleDesc(aContext);
  // The count must match exactly. CheckArgumentTypes relies on this when it pairs each argument
  // with the parameter at the same position.
  if (FFunction->GetArgCount() != GetArgCount())
    throw EzdInternalSQLException(u"Incorrect number of arguments between declaration and use:%s",
                                  {NameAndLocation()});
  if (FFunction->IsUserFunction()) CheckArgumentTypes(aContext);
  switch (FFunction->GetReturnTypeKind()) {
    case crExplicit:
      FType = FFunction->GetReturnType();
      FSize = FFunction->GetReturnSize();
      FDecimals = FFunction->GetReturnDecimals();
      break;
    case crAsArg1:
    case crAsArg2: {
      // The result takes type, size and decimals from an argument: crAsArg1 reads the argument at
      // index 0, crAsArg2 the one at index 1.
      const size_t index = FFunction->GetReturnTypeKind() == crAsArg1 ? 0 : 1;
      zdAssert(FArgs.size() > index, kUnit);
      // ABS(NULL), UPPER(NULL): a bare NULL argument types the result as
      // it types the argument at evaluation.
      TzdSqlAllowNullScope allowNull(aContext);
      FType = Arg(index)->GetType(aContext);
      FSize = Arg(index)->GetSize(aContext);
      FDecimals = Arg(index)->GetDecimals(aContext);
      break;
    }
    default:
      throw EzdInternalSQLException(u"not impl");
  }
  TypeKnown = true;
  // Tells Resolve whether to go on: an internal function may still give way to a column of the
  // same name.
  fFunctionInternal = aFound.Internal;
}

void TzdSqlFieldRef::CheckArgumentTypes(TzdSqlContext* aContext) {
  for (size_t i = 0; i < FArgs.size(); ++i) {
    // The first argument that does not fit raises, with its own text in the message.
    if (ParameterAccepts(FFunction->GetParamType(static_cast<int32_t>(i)), Arg(i)->GetType(aContext))) continue;
    throw EzdInternalSQLException(u"Type mismatch between formal and actual argument%s (expression: \"%s\")",
                                  {GetLocationStr(), Arg(i)->ToString()});
  }
}

// False when the name stays unresolved (without raising).
bool TzdSqlFieldRef::ResolveColumn(TzdSqlContext* aContext, bool aRaiseExceptions, bool aWasLocal) {
  TzdSqlFieldProxy* field = nullptr;
  try {
    field = BindField(aContext);
  } catch (...) {
    // When binding throws but a local has the name, the local is taken at once, ahead of external
    // columns and functions. Without a local and without raising, the search goes on below.
    if (aWasLocal) {
      IsLocalVar = true;
      return true;
    }
    if (aRaiseExceptions) throw;
  }
  if (field != nullptr) {
    // A column wins over a built-in function of the same name.
    ReleaseFunction();
    // The column's type replaces that of a local of the same name, so a name that is both reads
    // the column.
    FType = field->GetType();
    FSize = field->GetSize();
    FDecimals = field->GetDecimals();
    return true;
  }
  // The resolver gets the field name alone, without its table, and reports an unknown name with a
  // negative index.
  if (aContext != nullptr && aContext->GetExternalColumnResolver()) {
    TzdFieldType type = zdtBoolean;
    int32_t size = 0, decimals = 0;
    TzdLocaleDescriptor* locale = nullptr;
    const int32_t index = aContext->GetExternalColumnResolver()(GetFieldNameStr(), type, size, decimals, locale);
    if (index >= 0) {
      ReleaseFunction();
      ExternalIndex = index;
      FType = type;
      FSize = size;
      FDecimals = decimals;
      FLocaleDesc = locale;
      return true;
    }
  }
  // Reached by an internal function that neither a column nor an external column has displaced;
  // its type was already set by ResolveFunction.
  if (FFunction != nullptr) return true;
  if (aWasLocal) {
    IsLocalVar = true;
    return true;
  }
  if (aRaiseExceptions) RaiseUnresolvedIdentifier(GetTableNameStr(), GetFieldNameStr(), GetLocationStr());
  return false;
}

// ---------------------------------------------------------------------------
// Types and values

TzdFieldType TzdSqlFieldRef::GetType(TzdSqlContext* aContext) {
  EnsureResolved(aContext);
  return FType;
}

int32_t TzdSqlFieldRef::GetSize(TzdSqlContext* aContext) {
  EnsureResolved(aContext);
  if (FFunction == nullptr) return FSize;
  // A function's size is worked out at each call, with this reference passed in for its arguments.
  // The calculation must come before GetReturnSize, and FSize is not used for functions.
  FFunction->CalcReturnSize(aContext, this);
  return FFunction->GetReturnSize();
}

int32_t TzdSqlFieldRef::GetDecimals(TzdSqlContext* aContext) {
  EnsureResolved(aContext);
  return FDecimals;
}

TzdVariant TzdSqlFieldRef::GetValue(TzdSqlContext* aContext) {
  EnsureResolved(aContext);
  if (IsLocalVar) return LocalValue(aContext);
  // Evaluation needs a context whose getter fits the resolver that gave the index; neither the
  // context nor the getter is checked here.
  if (ExternalIndex >= 0) return aContext->GetExternalColumnGetter()(ExternalIndex);
  if (FFunction != nullptr) return EvaluateFunction(aContext);
  // The column is fetched through BindField and not kept in a variable of its own, so a table
  // proxy that has gone leads to a new binding.
  TzdSqlFieldProxy* field = BindField(aContext);
  // A client must see an SQL error here, not a bare failure.
  if (field == nullptr) throw EzdInternalSQLException(u"Invalid field");
  return field->GetValue(aContext, false, field->GetType(), false);
}

// A fixed-length text local (declared as a null-terminated string with
// decimals) reads padded with blanks to its declared length.
TzdVariant TzdSqlFieldRef::LocalValue(TzdSqlContext* aContext) {
  TzdSqlParmDef* def = nullptr;
  TzdVariant* value = aContext != nullptr ? aContext->LookUpLocal(GetFieldNameStr(), def) : nullptr;
  if (value == nullptr) throw EzdInternalSQLException(u"Invalid field");
  // Null stays Null and is not turned into blanks.
  if (def != nullptr && def->GetDataType() == zdtNullString && def->GetDecimals() > 0 && !value->IsNull())
    return GetValueAsLenString(*value, def->GetSize());
  return *value;
}

TzdVariant TzdSqlFieldRef::GetValueAsLenString(const TzdVariant& aValue, int32_t aLength) {
  std::u16string text = zdSqlValueToText(aValue);
  // With a length of 10, "abc" gets seven blanks appended. Text already as long or longer is
  // returned as it is, never cut.
  if (aLength > 0 && text.size() < static_cast<size_t>(aLength)) text.append(static_cast<size_t>(aLength) - text.size(), u' ');
  return zdSqlWideValue(std::move(text));
}

// The argument list is typed once per binding; the values are read at every
// evaluation.
TzdVariant TzdSqlFieldRef::EvaluateFunction(TzdSqlContext* aContext) {
  if (FArgs.empty()) {
    fFuncArgs = TzdTypedVariantListRef();
  } else {
    // Unbind and Resolve clear the list, so it is typed again for a newly found function. Until
    // then only the values inside it change.
    if (!fFuncArgs) {
      TzdTypedVariantListRef args = zdCreateTypedVariantList(GetArgCount());
      for (size_t i = 0; i < FArgs.size(); ++i) {
        TzdFieldType type;
        {
          // The scope covers just the type question, matching ResolveFunction: a bare NULL
          // argument gets a type here instead of being refused.
          TzdSqlAllowNullScope allowNull(aContext);
          type = Arg(i)->GetType(aContext);
        }
        // Null only holds the place; what matters here are the locale, type and size that the
        // later values are read with.
        args->SetValue(static_cast<int32_t>(i), TzdVariant::Null(), Arg(i)->GetLocaleDesc(aContext), type,
                       Arg(i)->GetSize(aContext));
      }
      fFuncArgs = args;
    }
    TzdVariant value;
    for (size_t i = 0; i < FArgs.size(); ++i) {
      Arg(i)->GetValue(aContext, value);
      // Replaces the value and leaves the argument's type, size and locale from the first
      // evaluation in place.
      fFuncArgs->SetValueOnly(static_cast<int32_t>(i), value);
    }
  }
  // A user function is given the owner's current database before every call, not just when it is
  // resolved.
  if (FFunction->IsUserFunction() && GetOwner() != nullptr) FFunction->SetDatabase(GetOwner()->GetDatabase());
  return FFunction->GetValue(fFuncArgs.Get(), this, aContext);
}

bool TzdSqlFieldRef::IsNull(TzdSqlContext* aContext) {
  EnsureResolved(aContext);
  // Locals, external columns and functions must be evaluated to find out; a column's proxy answers
  // without its value being fetched.
  if (IsLocalVar || ExternalIndex >= 0 || FFunction != nullptr) return GetValue(aContext).IsNull();
  TzdSqlFieldProxy* field = BindField(aContext);
  if (field == nullptr) throw EzdInternalSQLException(u"Invalid field");
  return field->IsNull();
}

TzdLocaleDescriptor* TzdSqlFieldRef::GetLocaleDesc(TzdSqlContext* aContext) {
  EnsureResolved(aContext);
  // Single characters too: they compare under the locale ORDER BY and
  // their index keys collate them with.
  if (!zdIsTextType(FType)) return nullptr;
  // The locale is read from the context each time, because SetValue can store a local's value
  // under another locale.
  if (IsLocalVar) return aContext != nullptr ? aContext->LookUpLocalLocaleDesc(GetFieldNameStr()) : nullptr;
  if (ExternalIndex >= 0 || FFunction != nullptr) return FLocaleDesc;
  TzdSqlFieldProxy* field = BindField(aContext);
  return field != nullptr ? field->GetLocaleDesc() : nullptr;
}

// Compares by families of types, not exactly: an integer reference fits an expected decimal, and a
// date fits a time. Whatever matches no family raises with the reference's location.
void TzdSqlFieldRef::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  const TzdFieldType type = GetType(aContext);
  if (type == aExpectedType) return;
  bool fits = false;
  if (type == zdtBoolean) {
    TzdSqlRootNode* owner = GetOwner();
    TzdSqlDatabaseProxy* database = owner != nullptr ? owner->GetDatabase() : nullptr;
    std::u16string value;
    // A Boolean fits any other type, but only when the database option reads "1"; without a server
    // database it fits none.
    fits = database != nullptr && database->GetServerDatabase() != nullptr &&
           database->GetServerDatabase()->OptionGetEffective(u"NONSTRICTASSIGNMENT", value) == 0 && value == u"1";
  } else if (zdIsTextType(type)) {
    fits = zdIsTextType(aExpectedType);
  } else if (IsNumberOrInteger(type)) {
    fits = IsNumberOrInteger(aExpectedType);
  } else if (zdSqlIsDateTimeType(type)) {
    fits = zdSqlIsDateTimeType(aExpectedType);
  } else if (type == zdtBlob || type == zdtBlobGraphic) {
    // Blobs also fit inline text types, besides the two blob types themselves.
    fits = zdIsInlineTextType(aExpectedType) || aExpectedType == zdtBlob || aExpectedType == zdtBlobGraphic;
  }
  if (!fits) RaiseTypeMismatch(GetLocationStr());
}

// ---------------------------------------------------------------------------
// Questions

bool TzdSqlFieldRef::IsAggregate(bool aStrict) {
  // The test for no arguments is needed because the loop would answer true for an empty list.
  // F(SUM(a), MAX(b)) is an aggregate, F(SUM(a), b) is not.
  if (FFunction == nullptr || FArgs.empty()) return false;
  for (size_t i = 0; i < FArgs.size(); ++i)
    if (!Arg(i)->IsAggregate(aStrict)) return false;
  return true;
}

bool TzdSqlFieldRef::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  // Without a context an unresolved name cannot be looked up, so the careful answer is false. A
  // failed resolution gives false too and does not raise.
  if (!TypeKnown) {
    if (aContext == nullptr) return false;
    Resolve(aContext, false);
    if (!TypeKnown) return false;
  }
  if (IsLocalVar) return true;
  if (ExternalIndex >= 0) return false;
  // A column is fixed only while the row stays the same, so the caller's aWithinRow is the answer.
  // For a deterministic function of one column the same answer comes back through the argument.
  if (FFunction == nullptr) return aWithinRow;
  if (!FFunction->IsDeterministic()) return false;
  for (size_t i = 0; i < FArgs.size(); ++i)
    if (!Arg(i)->IsDeterministic(aContext, aWithinRow)) return false;
  return true;
}

bool TzdSqlFieldRef::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  EnsureResolved(aContext);
  if (FFunction != nullptr) {
    // A function depends on the table as soon as one of its arguments does.
    for (size_t i = 0; i < FArgs.size(); ++i)
      if (Arg(i)->DependsOn(aContext, aTable)) return true;
    return false;
  }
  TzdSqlFieldProxy* field = GetField(aContext, true);
  // Locals and external columns give no proxy and so depend on no table. Tables are compared by
  // proxy, not by name: two proxies of one table are different here.
  return field != nullptr && field->GetOwnerTable() == aTable;
}

bool TzdSqlFieldRef::IsFieldFrom(TzdSqlContext* aContext, TzdSqlTableProxy* aTable,
                                 TzdSqlFieldProxy*& aFieldReferenced, bool& aSameCase, bool aUpperLowerAccepted,
                                 bool aRaiseExceptions) {
  // aFieldReferenced is set even when the column belongs to another table and the answer is false.
  aFieldReferenced = GetField(aContext, aRaiseExceptions);
  if (aFieldReferenced != nullptr) {
    aSameCase = true;
    return aFieldReferenced->GetOwnerTable() == aTable;
  }
  if (FFunction == nullptr || !aUpperLowerAccepted || !FFunction->CanOptimizeOn() || FArgs.empty()) return false;
  bool sameCase = false;
  // Only the first argument is followed, through nested functions if need be. aSameCase turns
  // false as soon as one function lies around the column, whatever the inner call reported.
  if (!Arg(0)->IsFieldFrom(aContext, aTable, aFieldReferenced, sameCase, true, aRaiseExceptions)) return false;
  aSameCase = false;
  return true;
}

// Goes by the name alone and resolves nothing, so it can be asked before binding. aArgument still
// belongs to this reference and is set only when the answer is true.
bool TzdSqlFieldRef::IsUpperExpr(TzdSqlNode*& aArgument) {
  if (!zdSqlSameName(GetFieldNameStr(), u"UPPER")) return false;
  if (FArgs.empty()) throw EzdInternalSQLException(u"UPPER expression is empty: %s", {GetLocationStr()});
  if (FArgs.size() != 1) return false;
  aArgument = FArgs[0].get();
  return true;
}

bool TzdSqlFieldRef::IsColumnRef() {
  // There is no context to resolve with, so a reference not yet resolved answers false.
  if (!TypeKnown || IsLocalVar || ExternalIndex >= 0) return false;
  if (FFunction == nullptr) return true;
  // A function counts as a column reference when at least one argument is one.
  for (size_t i = 0; i < FArgs.size(); ++i)
    if (Arg(i)->IsColumnRefExpr()) return true;
  return false;
}

bool TzdSqlFieldRef::IsLocalVariable(TzdSqlContext* aContext, std::u16string& aLocalNameStr) {
  EnsureResolved(aContext);
  // The caller's string is left as it was when the reference is not a local.
  if (IsLocalVar) aLocalNameStr = GetFieldNameStr();
  return IsLocalVar;
}

bool TzdSqlFieldRef::RefersToContextVar(TzdSqlContext* aContext) {
  zdAssert(aContext != nullptr, kUnit);
  EnsureResolved(aContext);
  return IsLocalVar || ExternalIndex >= 0;
}

bool TzdSqlFieldRef::IsOuterReference(TzdSqlContext* aContext) {
  // GetType is called for the resolution it brings about, since binding the column is what sets
  // FIsOuterReference.
  GetType(aContext);
  return FIsOuterReference;
}

bool TzdSqlFieldRef::IsOwnedByAggregate(const TzdSqlNode* aWithin) {
  // The search goes upwards and stops before aWithin, so an aggregate that is aWithin itself is
  // not counted; a null aWithin searches up to the top.
  for (TzdSqlNode* node = GetParent(); node != nullptr && node != aWithin; node = node->GetParent())
    if (zdSqlExactCast<TzdSqlAggregate>(node) != nullptr) return true;
  return false;
}

bool TzdSqlFieldRef::IsUnqualifiedFunction() {
  // The same conditions as in Resolve; the two must agree, or a name would be called a function
  // here and resolved as a column there.
  if (GetQuoted() || FAddedByWildcard || !GetTableNameStr().empty()) return false;
  TzdSqlFunctionFound found = zdSqlRefLookupFunction(ReferenceDatabase(), GetFieldNameStr(), this);
  if (found.Function == nullptr) return false;
  // An instance made only for this question goes again.
  if (!found.Intrinsic) found.Function->Free();
  return true;
}

bool TzdSqlFieldRef::RefersTo(const std::u16string& aTableName) {
  if (zdSqlSameName(GetTableNameStr(), aTableName)) return true;
  for (size_t i = 0; i < FArgs.size(); ++i)
    if (Arg(i)->RefersTo(aTableName)) return true;
  // A call written without a table name also counts when the function's own name is the one asked
  // for: F(x) refers to F.
  return !FArgs.empty() && GetTableNameStr().empty() && zdSqlSameName(GetFieldNameStr(), aTableName);
}

bool TzdSqlFieldRef::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  if (zdSqlSameName(GetTableNameStr(), aTableName) && zdSqlSameName(GetFieldNameStr(), aColumnName)) return true;
  for (size_t i = 0; i < FArgs.size(); ++i)
    if (Arg(i)->RefersTo2(aTableName, aColumnName)) return true;
  // An unqualified column of a SELECT that reads the table.
  TzdSqlRootNode* owner = GetOwner();
  // No binding is made, so this can also be true for a column that comes from another table of the
  // same SELECT.
  return zdSqlSameName(GetFieldNameStr(), aColumnName) && GetTableNameStr().empty() && owner != nullptr &&
         owner->IsSqlSelect() && owner->RefersTo(aTableName);
}

bool TzdSqlFieldRef::AllColumnReferencesQualified(const std::u16string& aAliasName,
                                                  TzdStringList& aQualRefList) {
  // One reference without a table name is enough for false. A reference qualified with some other
  // name still answers true but adds nothing to the list.
  if (GetTableNameStr().empty()) return false;
  if (zdSqlSameName(GetTableNameStr(), aAliasName)) aQualRefList.Add(GetFieldNameStr());
  return true;
}
