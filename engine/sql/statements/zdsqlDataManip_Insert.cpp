// INSERT INTO: binding to the target, the three sources, the statement's
// own transaction and the assignment rules; see zdsqlDML.h.
#include <cmath>

#include "engine/dictionary/zdsdFmtBcd.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/statements/zdsqlDDL.h"
#include "engine/sql/statements/zdsqlDML.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlDataManip";
// Execute returns this as a result code instead of throwing it, and does so before any transaction
// is started.
constexpr uint32_t kTableIsReadOnly = 10763;
// DoubleForBcd raises "BCD overflow" under this code as well, so only the text tells an overflow
// from a column count mismatch.
constexpr int32_t kColumnCountCode = 9985;
constexpr char16_t kColumnCountText[] =
    u"Error in INSERT statement:Source table expression's column count does not match target table";

// None is not a family to be matched: a type that falls there is assignable under the family rule
// only to the very same type.
enum class TFamily { None, Numeric, Raw, Character };

// Types outside the two lists are Character when zdIsTextType accepts them and None otherwise. A
// new field type that is not added here therefore gets the strict treatment of None unless it
// counts as text.
TFamily FamilyOf(TzdFieldType aType) {
  switch (aType) {
    case zdtByte: case zdtWord16: case zdtWord32: case zdtInt8: case zdtInt16: case zdtInt32: case zdtInt64:
    case zdtAutoInc: case zdtSingle: case zdtDouble: case zdtExtended: case zdtCurrency: case zdtRecRev:
    case zdtBCD: case zdtFmtBCD:
      return TFamily::Numeric;
    case zdtBlob: case zdtBlobGraphic: case zdtByteArray:
      return TFamily::Raw;
    default:
      return zdIsTextType(aType) ? TFamily::Character : TFamily::None;
  }
}

// Only raw and memo sources are restricted here; a source of another type passes, and its
// conversion is left to the field when the value is set. The rule is not symmetrical: a raw source
// may go into inline text, but a memo source is refused by a raw target.
bool NonStrictCompatible(TzdFieldType aSource, TzdFieldType aTarget) {
  switch (aSource) {
    case zdtBlob: case zdtBlobGraphic: case zdtByteArray:
      return FamilyOf(aTarget) == TFamily::Raw || zdIsInlineTextType(aTarget) || aTarget == zdtBlobMemo;
    case zdtBlobMemo: case zdtBlobWideMemo:
      return FamilyOf(aTarget) == TFamily::Character;
    default:
      return true;
  }
}

// A Double for a BCD column: as currency, packed into the column's form
// (trailing digits may go, leading ones raise "BCD overflow") and read
// back, so that the value assigned is the one stored.
TzdVariant DoubleForBcd(double aValue, int32_t aPrecision, int32_t aScale) {
  // Currency is an integer count of ten-thousandths, so at most four decimals survive. For
  // example, 12.34567 becomes 123456.7, rounds to 123457 and goes on as 12.3457; the column's
  // scale may then drop further digits.
  const double scaled = std::round(aValue * 10000.0);
  // The test is negated so that NaN, for which each comparison is false, is refused too. The limit
  // keeps the cast below within the range of int64_t and allows magnitudes up to about 9.2e14.
  if (!(std::fabs(scaled) < 9.2e18)) throw EzdInternalSQLException(kColumnCountCode, u"BCD overflow");
  TzdBcd stored;
  zdCurrencyToStoredBcdChecked(static_cast<int64_t>(scaled), stored, aPrecision, aScale, kzdBcdLossRight);
  int64_t currency = 0;
  if (!zdBcdToCurr(zdVarToBcd(zdStoredBcdToVariant(stored)), currency))
    throw EzdInternalSQLException(kColumnCountCode, u"BCD overflow");
  return TzdVariant::Currency(currency);
}

// One row written by a table cursor inside a running transaction needs no
// level of its own to stay atomic: the cursor takes back its own record and
// keys when an index refuses the row, and refuses it before writing
// anything when a check fails. A level would copy every block the row
// touches and merge it back at the commit, for each statement.
// The level stays wherever the cursor cannot undo alone: a snapshot or a
// forced nested transaction, BLOBs (written before the record), an
// auto-increment counter (moved before the record), a full-text index or
// referential integrity (their part of a refused row is not taken back),
// and extenders that listen to inserts (nor is theirs).
bool RowNeedsNoLevel(TzdSqlDatabaseProxy* aDatabase, TzdSqlTableProxy* aTable) {
  // A link missing from this chain (no server database, another kind of context, no running
  // transaction) answers false, which is the cautious result: Execute then opens a level of its
  // own. Without a running transaction there is nothing that could enclose the row.
  TzdSqlAbstractDatabase* server = aDatabase->GetServerDatabase();
  auto* context = server != nullptr ? dynamic_cast<TzdServerTransContext*>(server->GetTransContext()) : nullptr;
  TzdServerTransaction* running = context != nullptr ? context->GetTransaction() : nullptr;
  if (running == nullptr || running->stForceNested > 0 || running->GetState().Has(tsSnapshot)) return false;
  auto* cursor = dynamic_cast<TzdServerTableCursor*>(aTable->GetCursor());
  if (cursor == nullptr || cursor->sbcUseNestedTransaction || cursor->GetFulltextEngine() != nullptr ||
      cursor->GetRefIntEngine() != nullptr)
    return false;
  if ((cursor->GetExtendersActions() & zdEngineActionSet(eaRecordInsert)) != 0) return false;
  // Without a field description neither BLOBs nor a counter can be ruled out, so the level is
  // kept. autoInc only receives the output of the call; its value is not used.
  const TzdFieldsDescriptor* fields = aTable->GetFieldsDescriptor();
  TzdFieldDescriptor* autoInc = nullptr;
  return fields != nullptr && !fields->HasBlobFields(nullptr) && !fields->HasAutoIncField(autoInc);
}

// The cast relies on Bind, which stores a field proxy of the target as the info of each column.
// The index is not checked here, so the caller has to compare its value count with the column
// count first.
TzdSqlFieldProxy* TargetField(TzdColumnList* aColumns, int32_t aIndex) {
  return static_cast<TzdSqlFieldProxy*>(aColumns->GetColumn(aIndex)->GetInfo());
}

}  // namespace

bool zdSqlSameAssignmentFamily(TzdFieldType aSource, TzdFieldType aTarget) {
  // Equal types pass before the families are looked at, because a type of family None would
  // otherwise not even match itself.
  if (aSource == aTarget) return true;
  const TFamily family = FamilyOf(aSource);
  return family != TFamily::None && family == FamilyOf(aTarget);
}

bool zdSqlAssignmentCompatible(TzdFieldType aSource, TzdFieldType aTarget, bool aNonStrict, bool aParameter,
                               bool aParameterNull) {
  // Non-strict mode decides alone: the parameter allowances below are not consulted, so a null
  // BLOB parameter is judged by its type like any other value.
  if (aNonStrict) return NonStrictCompatible(aSource, aTarget);
  if (zdSqlSameAssignmentFamily(aSource, aTarget)) return true;
  // From here on only parameters get more room, since their type comes from the caller and not
  // from the statement's text. A DateTime parameter fits a Date or Time column, while a DateTime
  // expression in the statement is refused in strict mode.
  if (!aParameter) return false;
  if (aSource == zdtDateTime && (aTarget == zdtDate || aTarget == zdtTime)) return true;
  if (aTarget == zdtGuid && FamilyOf(aSource) == TFamily::Character) return true;
  // A null parameter carries no value that would need converting, so its declared type does not
  // matter.
  return aParameterNull;
}

std::u16string zdSqlTypeName(TzdFieldType aType, int32_t aDecimals) {
  const TzdFieldTypeNames& names = zdFieldTypeNames(aType);
  return aDecimals == 0 ? names.SqlVaryingName : names.SqlName;
}

// ---------------------------------------------------------------------------
// Names, ownership

TzdSqlINSERT::~TzdSqlINSERT() {
  // The close handler holds a pointer to this node, so it is detached before anything is torn
  // down. Unbind has to come before Clear, which asserts that the node is no longer bound.
  siRequestClose.Detach();
  Unbind();
  Clear();
}

std::u16string TzdSqlINSERT::TableNameStr() const {
  return FTableName != nullptr ? TokenUnquotedStr(FTableName) : FTableNameStr;
}

void TzdSqlINSERT::SetTableNameStr(const std::u16string& aValue) {
  // The comparison is with the name in effect, whether it comes from the token or the string.
  // Setting the same name keeps the token, which OpenTarget uses for its error; a different name
  // drops it, as the token would otherwise still win.
  if (aValue == TableNameStr()) return;
  FTableNameStr = aValue;
  FTableName = nullptr;
}

std::u16string TzdSqlINSERT::DatabaseNameStr() const {
  std::u16string name = FDatabaseName != nullptr ? TokenUnquotedStr(FDatabaseName) : FDatabaseNameStr;
  // The default database fills in only when the table name is held as a string. With a table
  // token, an empty database name stays empty.
  if (name.empty() && FTableName == nullptr && GetDatabase() != nullptr) name = GetDatabase()->GetDefaultDatabaseStr();
  return name;
}

void TzdSqlINSERT::SetDatabaseNameStr(const std::u16string& aValue) {
  if (aValue == DatabaseNameStr()) return;
  FDatabaseNameStr = aValue;
  FDatabaseName = nullptr;
}

void TzdSqlINSERT::Clear() {
  // Only the child nodes go; the names and FDefaultValues stay for the caller to overwrite. Assign
  // and LoadFromStream both start with this call, so neither may be used on a bound node.
  zdAssert(!Bound, kUnit);
  FInsertColumnList.reset();
  FTableExp.reset();
  FValueListList.reset();
}

// ---------------------------------------------------------------------------
// Copies, comparison, stream, text

void TzdSqlINSERT::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlINSERT*>(aSource);
  Clear();
  FDefaultValues = source->FDefaultValues;
  // The names are passed on as text, so a fresh copy holds no tokens and reports a missing table
  // by its name.
  SetTableNameStr(source->TableNameStr());
  SetDatabaseNameStr(source->DatabaseNameStr());
  if (source->FInsertColumnList) FInsertColumnList = zdSqlCloneNode(source->FInsertColumnList.get(), this);
  if (source->FTableExp) FTableExp = zdSqlCloneNode(source->FTableExp.get(), this);
  if (source->FValueListList) FValueListList = zdSqlCloneNode(source->FValueListList.get(), this);
  FRowsMergeable = source->FRowsMergeable;
}

TzdSqlNodePtr TzdSqlINSERT::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlINSERT>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlINSERT::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlINSERT*>(aNode);
  // The dynamic_cast would let a derived class through; comparing the class infos demands exactly
  // the same class.
  if (other == nullptr || &other->GetClassInfo() != &GetClassInfo()) return false;
  // A missing list equals only a missing list. A statement that names all the columns in table
  // order is still different from one without a list.
  const bool sameColumns = FInsertColumnList && other->FInsertColumnList
                               ? TzdSqlNodeList::Identical(FInsertColumnList.get(), other->FInsertColumnList.get())
                               : !FInsertColumnList && !other->FInsertColumnList;
  return FDefaultValues == other->FDefaultValues && zdSqlSameName(TableNameStr(), other->TableNameStr()) &&
         zdSqlSameName(DatabaseNameStr(), other->DatabaseNameStr()) && sameColumns &&
         NodesIdentical(FTableExp.get(), other->FTableExp.get()) &&
         NodesIdentical(FValueListList.get(), other->FValueListList.get());
}

void TzdSqlINSERT::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(DatabaseNameStr());
  aStream.WriteLString(TableNameStr());
  aStream.WriteBool(FDefaultValues);
  // A DEFAULT VALUES statement ends here in the stream. LoadFromStream stops after the same flag,
  // and the order of all the fields must stay the same in both methods.
  if (FDefaultValues) return;
  aStream.WriteBool(FInsertColumnList != nullptr);
  if (FInsertColumnList) aStream.WriteNode(FInsertColumnList.get());
  aStream.WriteNodeOpt(FTableExp.get());
  aStream.WriteNodeOpt(FValueListList.get());
}

void TzdSqlINSERT::LoadFromStream(TzdSqlPSMReader& aStream) {
  Clear();
  // Streams before version 2 begin with the table name; reading a database name from them would
  // swallow it and shift everything after it.
  if (aStream.GetVersion() >= 2) SetDatabaseNameStr(aStream.ReadLString());
  SetTableNameStr(aStream.ReadLString());
  FDefaultValues = aStream.ReadBool();
  if (FDefaultValues) return;
  if (aStream.ReadBool()) FInsertColumnList = aStream.ReadNodeAs<TzdSqlNodeList>(this);
  TzdSqlNodePtr query = aStream.ReadNodeOpt(this);
  // The class is checked while the local pointer still owns the node, so a node of the wrong class
  // is freed when the cast error is raised. Only a checked node is released into the static_cast.
  if (query != nullptr && dynamic_cast<TzdSqlTableExp*>(query.get()) == nullptr) zdRaiseInvalidCast();
  FTableExp.reset(static_cast<TzdSqlTableExp*>(query.release()));
  TzdSqlNodePtr rows = aStream.ReadNodeOpt(this);
  if (rows != nullptr && dynamic_cast<TzdSqlValueListList*>(rows.get()) == nullptr) zdRaiseInvalidCast();
  FValueListList.reset(static_cast<TzdSqlValueListList*>(rows.release()));
}

std::u16string TzdSqlINSERT::ToString() {
  const std::u16string database = DatabaseNameStr();
  std::u16string text = u"INSERT INTO " + (database.empty() ? u"" : database + u".") + TableNameStr();
  if (FDefaultValues) return text + u" DEFAULT VALUES ";
  if (FInsertColumnList) text += u"(" + FInsertColumnList->ToString() + u") ";
  if (FValueListList) text += FValueListList->ToString();
  if (FTableExp) text += FTableExp->ToString();
  return text;
}

void TzdSqlINSERT::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FInsertColumnList) FInsertColumnList->Traverse(aCallback, aUserData, aIncludeNested);
  if (FTableExp) FTableExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FValueListList) FValueListList->Traverse(aCallback, aUserData, aIncludeNested);
}

bool TzdSqlINSERT::RefersTo(const std::u16string& aTableName) {
  // Only table names are compared: a target of the same name in another database counts as a
  // reference too.
  if (zdSqlSameName(TableNameStr(), aTableName)) return true;
  if (FTableExp && FTableExp->RefersTo(aTableName)) return true;
  return FValueListList && FValueListList->RefersTo(aTableName);
}

bool TzdSqlINSERT::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  // The target's columns count: all of them without a list.
  if (zdSqlSameName(TableNameStr(), aTableName)) {
    if (!FInsertColumnList) return true;
    for (int32_t i = 0; i < FInsertColumnList->GetCount(); ++i) {
      auto* item = static_cast<TzdSqlInsertItem*>(FInsertColumnList->GetItem(i));
      if (zdSqlSameName(item->GetColumnNameStr(), aColumnName)) return true;
    }
  }
  // A target column that is not in the list does not settle the question, since the query or the
  // values may still read that column.
  if (FTableExp && FTableExp->RefersTo2(aTableName, aColumnName)) return true;
  return FValueListList && FValueListList->RefersTo2(aTableName, aColumnName);
}

bool TzdSqlINSERT::Simplify() { return FTableExp && FTableExp->Simplify(); }

// ---------------------------------------------------------------------------
// Binding

void TzdSqlINSERT::OpenTarget() {
  TzdSqlDatabaseProxy* database = GetDatabase();
  if (database == nullptr) throw EzdInternalSQLException(std::u16string_view(u"Database is nil!!"));
  TzdSqlTableProxy* table =
      database->TableByName(this, DatabaseNameStr(), TableNameStr(), u"", somWriteShared, false, u"");
  if (table == nullptr) {
    // Neither call may return, as the code below uses the table without another check. The token
    // variant is taken when the name came with one.
    if (FTableName != nullptr) RaiseTableOpenFailedToken(FTableName);
    RaiseTableOpenFailed(TableNameStr(), u"");
  }
  SetT(table);
  // The table asks its users to let go (another statement wants it
  // exclusively): an idle node lets go of the target's cursor at once and
  // unbinds at its next run, a busy one at its end. The unbind waits for
  // this node's own thread: the request comes under the target's cursors
  // padlock, and the tables of the source's and values' subqueries are
  // freed under their own (zdsqlBase_CloseRequest.h).
  table->SetCloseNotification(siRequestClose.Handler(this, [this](TzdPersistent*) {
    zdSqlLetGoOfCursor(GetT());
    // With Bound cleared, the next Execute goes through Bind, which releases the table proxy this
    // node still holds and opens the target anew.
    Bound = false;
    return false;
  }));
}

void TzdSqlINSERT::LetGoIfAsked(bool aAfterRun) {
  // A use count of 1 is the caller's own guard. With a higher count an enclosing use is still
  // working with the target, and the request is left pending because TakePending is not reached.
  if (GetLockContainer()->UseCount() != 1 || !siRequestClose.TakePending()) return;
  if (!aAfterRun) return Unbind();
  try {
    Unbind();
  } catch (...) {
    // After the run the statement's result already stands, so a failing unbind must not replace
    // it. The request is marked pending again and the next run takes it up. Before a run, a
    // failure goes out to the caller.
    siRequestClose.RestorePending();
  }
}

void TzdSqlINSERT::Bind(bool aPrebinding, TzdSqlContext*) {
  // Nothing is opened ahead of time; the target is bound when Execute finds the node unbound.
  if (aPrebinding) return;
  TzdSqlUseGuard use(this);
  if (Binding) {
    Binding = false;
    return;
  }
  // A target let go of on a request (LetGoIfAsked does not unbind inside
  // an enclosing use): what the node still holds goes before it binds.
  if (siRequestClose.TakePending()) Unbind();
  Binding = true;
  try {
    // A target left over from an earlier bind, or from one that failed halfway, is released here
    // so that it is not leaked when OpenTarget sets the new one.
    ReleaseTarget();
    OpenTarget();
    TzdSqlTableProxy* table = GetT();
    TzdColumnList* columns = GetColumns();
    columns->Clear();
    // The position in this list decides which value a column gets. For INSERT INTO T (B, A) VALUES
    // (1, 2), column 0 is B and receives 1; without a list the order is that of the table's
    // fields.
    if (FInsertColumnList) {
      for (int32_t i = 0; i < FInsertColumnList->GetCount(); ++i) {
        auto* item = static_cast<TzdSqlInsertItem*>(FInsertColumnList->GetItem(i));
        const std::u16string name = item->GetColumnNameStr();
        TzdSqlFieldProxy* field = table->FieldByName(name);
        if (field == nullptr) {
          if (item->GetColumnName() != nullptr) RaiseUnknownColumnToken(item->GetColumnName());
          RaiseUnknownQualifiedColumn(TableNameStr(), name);
        }
        columns->AddColumn(name, field);
      }
    } else {
      for (int32_t i = 0; i < table->FieldCount(); ++i) {
        TzdSqlFieldProxy* field = table->FieldC(i);
        columns->AddColumn(field->Name(), field);
      }
    }
    Bound = true;
  } catch (...) {
    // The target opened so far stays with the node until the next Bind or Unbind releases it.
    Binding = false;
    throw;
  }
  Binding = false;
}

void TzdSqlINSERT::ReleaseTarget() {
  TzdSqlTableProxy* table = GetT();
  if (table == nullptr) return;
  SetT(nullptr);
  // The columns point to the table's field proxies, so they are emptied before the table can be
  // freed.
  if (GetColumns() != nullptr) GetColumns()->Clear();
  // The handler calls back into this node: the table must not keep it.
  table->SetCloseNotification(TzdInterfaceRef<IzdRequestCloseHandler>());
  // Only a table owned by this node is freed; another one is merely let go of.
  if (table->GetOwner() == this) {
    table->SetOwner(nullptr);
    zdFree(table);
  }
}

void TzdSqlINSERT::Unbind() {
  TzdSqlUseGuard use(this);
  ReleaseTarget();
  if (FTableExp) {
    TzdSqlTableProxy* result = FTableExp->GetResultTable();
    // The query's result table can be owned by this node for a while. Ownership goes back to the
    // query first, so that its Unbind finds the table as its own.
    if (result != nullptr && result->GetOwner() == this) result->SetOwner(FTableExp.get());
    FTableExp->Unbind();
  }
  if (FValueListList) FValueListList->Unbind();
  Bound = false;
}

// ---------------------------------------------------------------------------
// Execution

uint32_t TzdSqlINSERT::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*& aCursor, int64_t&,
                               int64_t& aRowsAffected) {
  if (zdSqlNoProcessingCount() > 0)
    throw EzdInternalSQLException(std::u16string_view(u"INSERT INTO not supported in no processing mode"));
  TzdSqlUseGuard use(this);
  // INSERT yields no rows: a cursor handed in by the caller is freed, and the caller gets null
  // back.
  if (aCursor != nullptr) {
    aCursor->Free();
    aCursor = nullptr;
  }
  // The order matters: a pending request unbinds the node and clears Bound, and the next line then
  // binds afresh. The other way round, the run would use a target whose cursor has been let go.
  LetGoIfAsked(false);
  if (!Bound) Bind(false, aContext);
  TzdSqlTableProxy* table = GetT();
  aRowsAffected = 0;
  if (table->GetIsReadOnly()) return kTableIsReadOnly;
  TzdSqlDatabaseProxy* database = GetDatabase();
  // Only a single row qualifies. With three rows of which the third is refused, the first two
  // would already be in the table, and only a level of the statement's own can take them out
  // again. Exceptions on this path leave without an abort, as no level was opened.
  if (!FDefaultValues && !FTableExp && FValueListList && FValueListList->GetCount() == 1 &&
      RowNeedsNoLevel(database, table)) {
    // A failure leaves the table as it was (see RowNeedsNoLevel) and the
    // running transaction open, as a failing statement must.
    const uint32_t result = InsertFromValues(aContext, aRowsAffected);
    if (result != 0) aRowsAffected = 0;
    LetGoIfAsked(true);
    return result;
  }
  uint32_t result = database->StartTransaction({table}, true, true, false, true);
  // No level was opened when the start fails, so there is nothing to abort.
  if (result != 0) return result;
  try {
    if (FDefaultValues) {
      table->Insert();
      table->SetDefaults();
      result = table->Post(true);
      if (result == 0) aRowsAffected = 1;
    } else if (FTableExp) {
      result = InsertFromQuery(aContext, aRowsAffected);
    } else {
      result = InsertFromValues(aContext, aRowsAffected);
    }
  } catch (...) {
    aRowsAffected = 0;
    try {
      database->AbortTransaction();
    } catch (const EzdBaseException&) {
      // The statement's own failure is the one to report.
    }
    // The query is unbound after each run on this path, while the target stays bound for the next
    // run unless its table has asked for it.
    if (FTableExp) FTableExp->Unbind();
    throw;
  }
  if (result == 0) {
    database->Commit();
  } else {
    // The abort takes back the rows already written, so a partial count must not be reported: if
    // the third of five rows is refused, the count stood at 2 and the caller sees 0.
    aRowsAffected = 0;
    database->AbortTransaction();
  }
  if (FTableExp) FTableExp->Unbind();
  LetGoIfAsked(true);
  return result;
}

uint32_t TzdSqlINSERT::InsertFromValues(TzdSqlContext* aContext, int64_t& aRowsAffected) {
  TzdSqlTableProxy* table = GetT();
  TzdColumnList* columns = GetColumns();
  const int32_t targets = columns->Count();
  const bool nonStrict = table->UseNonStrictAssignment();
  for (int32_t r = 0; r < FValueListList->GetCount(); ++r) {
    TzdSqlValueList* row = FValueListList->GetRow(r);
    table->Insert();
    // Defaults go in before the values. Columns missing from the list, columns without a value and
    // items marked DEFAULT simply keep what is set here.
    table->SetDefaults();
    const int32_t count = row->GetCount();
    // Too many values are refused with or without a column list, and this check also keeps the
    // index passed to TargetField within range.
    if (count > targets) {
      throw EzdInternalSQLException(kColumnCountCode,
                                    u"Column number mismatch. Source has more columns than target (%d vs %d)",
                                    {count, targets});
    }
    // Fewer values are accepted only with a column list: for (A, B, C) VALUES (1, 2) count is 2
    // and targets is 3, and C keeps its default. Without a list the same row is an error.
    if (!FInsertColumnList && count != targets)
      throw EzdInternalSQLException(kColumnCountCode, std::u16string_view(kColumnCountText));
    for (int32_t i = 0; i < count; ++i) {
      TzdSqlValueItem* item = row->GetItem(i);
      TzdSqlFieldProxy* field = TargetField(columns, i);
      if (item->FDefault) continue;
      // An item that has no expression and is not marked DEFAULT stands for NULL, and it
      // overwrites the default set above.
      if (!item->FSimplex) {
        field->SetFieldToNull();
        continue;
      }
      TzdSqlSimpleExpression* value = item->FSimplex.get();
      const TzdFieldType source = value->GetType(aContext);
      const bool parameter = value->IsParameter();
      // The null test runs only for parameters, so other expressions are not evaluated before
      // their type has been accepted.
      if (!zdSqlAssignmentCompatible(source, field->GetType(), nonStrict, parameter,
                                     parameter && value->IsNull(aContext))) {
        throw EzdInternalSQLException(
            u"Type mismatch: The source value type (%s) and the target site type (column: %s, [%s]) are not "
            u"assignment compatible",
            {zdSqlTypeName(source, value->GetDecimals(aContext)), field->Name(),
             zdSqlTypeName(field->GetType(), field->GetDecimals())});
      }
      TzdVariant data;
      value->GetValue(aContext, data);
      // Only a Double bound for a BCD column takes this detour. Null and empty values skip it,
      // since they hold no number to pack, and reach the field unchanged.
      if (source == zdtDouble && field->GetType() == zdtBCD && !data.IsNull() && !data.IsEmpty())
        data = DoubleForBcd(data.AsDouble(), field->GetSize(), field->GetDecimals());
      field->SetValue(data, false, false);
    }
    // The first refused row ends the statement with its code. Rows posted before it stay written
    // until Execute aborts the level, so a caller without one may pass only a single row.
    if (const uint32_t code = table->PostNoDefaults(); code != 0) return code;
    ++aRowsAffected;
  }
  return 0;
}
