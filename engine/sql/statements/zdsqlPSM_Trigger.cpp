// CREATE TRIGGER; see zdsqlPSM.h.
//
// A trigger is stored for its table and listed; nothing runs a stored
// trigger. CREATE TRIGGER holds the table exclusively while it stores, so
// that no cursor is open on the table meanwhile, and takes the routine
// dictionary's lock second; DROP TRIGGER takes them the other way round.
// That cannot deadlock because an exclusive table open fails at once
// instead of waiting for the table.
#include <cstring>

#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/base/zdllComponent.h"
#include "engine/server/objects/zdsdServerEngine_Objects.h"
#include "engine/sql/core/zdsqlProxies_SupportObjects.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/query/zdsqlTableExp_TableRef.h"
#include "engine/sql/statements/zdsqlPSM.h"

namespace {

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

// Keeps the dictionary locked for one C++ scope, so that the throw for a duplicate trigger name
// unlocks it just as a normal return does. It cannot be copied, since a second destructor would
// unlock twice. It holds a reference, so the dictionary must outlive it.
class TDictionaryLock {
 public:
  explicit TDictionaryLock(TzdSqlPSMDictionary& aDictionary) : dlDictionary(aDictionary) { dlDictionary.Lock(); }
  ~TDictionaryLock() { dlDictionary.Unlock(); }
  TDictionaryLock(const TDictionaryLock&) = delete;
  TDictionaryLock& operator=(const TDictionaryLock&) = delete;

 private:
  TzdSqlPSMDictionary& dlDictionary;
};

// Ordinal comparison without regard to case: "Orders" and "ORDERS" are the same name. Tables,
// columns and the OLD and NEW prefixes are all matched this way.
bool SameName(const std::u16string& a, const std::u16string& b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

}  // namespace

// The parsed token comes first and is unquoted here. A node read from a stream has no token, so
// its loaded string is used.
std::u16string TzdSqlCREATETRIGGER::DescriptionStr() const {
  return FDescription != nullptr ? TokenUnquotedStr(FDescription) : FDescriptionStr;
}

// Refusals that need no open come first, then the table, then the dictionary. The locals are
// destroyed in reverse order, so the dictionary is unlocked before the exclusive hold on the table
// ends.
uint32_t TzdSqlCREATETRIGGER::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  if (zdSqlNoProcessingCount() > 0) {
    throw EzdInternalSQLException(std::u16string_view(u"CREATE TRIGGER not supported in no processing mode"));
  }
  TzdSqlDatabaseProxy* database = DatabaseNamed(DatabaseNameStr());
  const std::u16string target = TargetTableStr();
  // A "#" name is a temporary or meta table whichever way it opens (or
  // does not): refused before any open.
  if (target.starts_with(u"#")) {
    throw EzdInternalSQLException(std::u16string_view(u"Triggers on temporary tables are not supported"));
  }
  // The shared open is a test: when it fails, the table cannot be opened at all. If only the
  // exclusive open below fails, the table exists but is in use, and the user gets a different
  // message.
  TTablePtr shared(database->TableByName(nullptr, u"", target, u"", somWriteShared, false, u""));
  if (!shared) RaiseTableOpenFailed(target, u"");
  // Closed before the exclusive open, which this statement's own shared hold would otherwise stand
  // in the way of.
  shared.reset();
  TTablePtr exclusive(database->TableByName(nullptr, u"", target, u"", somWriteExclusive, false, u""));
  if (!exclusive) {
    RaiseStatementError(u"Unable to obtain exclusive access to table: \"" + target + u"\"" + TableNameLocationStr());
  }
  // Catches a temporary table whose name does not start with "#", which shows only once the table
  // is open.
  if (exclusive->GetIsTemp()) {
    throw EzdInternalSQLException(std::u16string_view(u"Triggers on temporary tables are not supported"));
  }
  if (aContext != nullptr && aContext->GetDefaultStringLiteralLocale() != nullptr) {
    FDefaultStringLocale = aContext->GetDefaultStringLiteralLocale()->GetLocale();
  }
  TzdSqlPSMDictionary* dictionary = database->GetPsmDictionary();
  if (dictionary == nullptr) throw EzdInternalSQLException(std::u16string_view(u"Database is nil!!"));
  const std::u16string name = TriggerNameStr();
  // Locked before the name is looked up, so that the lookup and the store act as one step. The
  // exclusive hold on the table is still in place.
  TDictionaryLock lock(*dictionary);
  // Two triggers of one name would leave DROP TRIGGER unable to tell them
  // apart.
  if (dictionary->TriggerExists(name)) {
    throw EzdSqlPSMException(u"A trigger with the name %s already exists", {name});
  }
  dictionary->Store(pkTrigger, name, target, DescriptionStr(), FSource, this);
  return 0;
}

// Searches the body, nested statements included, for references to the table. The trigger's own
// table counts only if the body names it. The callback cannot stop the walk, so it just sets a
// flag and the walk goes on to its end.
bool TzdSqlCREATETRIGGER::RefersTo(const std::u16string& aTableName) {
  bool referenced = false;
  if (FBlock) {
    FBlock->Traverse(
        [&](TzdSqlNode* aNode, void*) {
          auto* reference = dynamic_cast<TzdSqlTableRef*>(aNode);
          if (reference != nullptr && SameName(reference->GetTablenameStr(), aTableName)) referenced = true;
        },
        nullptr, true);
  }
  return referenced;
}

// Besides the body, the column list of an UPDATE trigger counts as a reference to the trigger's
// own table. For a trigger on Orders with Price in the list, ("orders", "PRICE") gives true even
// when the body does not mention that column.
bool TzdSqlCREATETRIGGER::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  if (FBlock && FBlock->RefersTo2(aTableName, aColumnName)) return true;
  if (!FUpdateColumnList || !SameName(aTableName, TargetTableStr())) return false;
  for (int32_t i = 0; i < FUpdateColumnList->GetCount(); ++i) {
    auto* item = dynamic_cast<TzdSqlInsertItem*>(FUpdateColumnList->GetItem(i));
    if (item != nullptr && SameName(item->GetColumnNameStr(), aColumnName)) return true;
  }
  return false;
}

// Resolves a column prefixed with OLD or NEW to a field of the row being processed. An alias adds
// a name and does not replace the standard one: with the old alias Prior, both Prior.Qty and
// OLD.Qty lead to FOldProxy. Any other prefix is unknown here.
TzdSqlFieldProxy* TzdSqlCREATETRIGGER::BindColumn(TzdSqlContext*, bool, const std::u16string&,
                                                  const std::u16string& aTableName, const std::u16string& aColumnName,
                                                  const std::u16string& aSourceLoc, TzdSqlNode*, TzdSqlBindingStyle,
                                                  bool&, bool aMustSucceed) {
  const std::u16string oldAlias = OldAliasStr();
  const std::u16string newAlias = NewAliasStr();
  // The test for an empty alias matters: a column without a prefix arrives with an empty table
  // name, which would otherwise match an alias that was not given.
  if ((!oldAlias.empty() && SameName(aTableName, oldAlias)) || SameName(aTableName, u"OLD")) {
    // The row pointers are set only while ExecuteBody runs. Outside a run the prefix is an error
    // even when aMustSucceed is false.
    if (FOldProxy == nullptr) {
      throw EzdSqlPSMException(std::u16string_view(u"Invalid use of OLD. pseudo-table prefix."));
    }
    return FOldProxy->FieldByName(aColumnName);
  }
  if ((!newAlias.empty() && SameName(aTableName, newAlias)) || SameName(aTableName, u"NEW")) {
    if (FNewProxy == nullptr) {
      throw EzdSqlPSMException(std::u16string_view(u"Invalid use of trigger pseudo-table prefix."));
    }
    return FNewProxy->FieldByName(aColumnName);
  }
  // A caller that does not insist on success gets null for a column without a known prefix; the
  // two errors below are for callers that do.
  if (!aMustSucceed) return nullptr;
  if (aTableName.empty()) throw EzdSqlPSMException(u"Unknown column %s", {aColumnName + aSourceLoc});
  throw EzdInternalSQLException(u"No node could resolve the column name %s.%s %s",
                                {aTableName, aColumnName, aSourceLoc});
}

// A trigger node as a whole cannot be copied or compared: Assign, Clone and Equals all raise.
void TzdSqlCREATETRIGGER::Assign(TzdSqlNode*) { RaiseNotImplemented(u""); }

TzdSqlNodePtr TzdSqlCREATETRIGGER::Clone(TzdSqlNode*) { RaiseNotImplemented(u""); }

bool TzdSqlCREATETRIGGER::Equals(TzdSqlNode*) { RaiseNotImplemented(u""); }

void TzdSqlCREATETRIGGER::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FBlock) FBlock->Traverse(aCallback, aUserData, aIncludeNested);
}

std::u16string TzdSqlCREATETRIGGER::ToString() {
  std::u16string text = u"CREATE TRIGGER ";
  if (!DatabaseNameStr().empty()) text += DatabaseNameStr() + u".";
  text += TriggerNameStr();
  text += FTriggerType == ttAfter ? u" AFTER " : u" BEFORE";
  // The events are bits of one value, so several of them can appear in the text.
  if (FTriggerIntercept & tiInsert) text += u" INSERT ";
  if (FTriggerIntercept & tiUpdate) text += u" UPDATE ";
  if (FTriggerIntercept & tiDelete) text += u" DELETE ";
  text += u" ON " + TargetTableStr() + u" ";
  if (FTriggerCond) text += u" WHEN (" + FTriggerCond->ToString() + u") ";
  if (FBlock) text += FBlock->ToString();
  return text;
}

// LoadFromStream must read these fields in the same order.
void TzdSqlCREATETRIGGER::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteInt(kzdEngineVersion);
  aStream.WriteInt(static_cast<int32_t>(FDefaultStringLocale));
  aStream.WriteLString(TriggerNameStr());
  aStream.WriteLString(DatabaseNameStr());
  aStream.WriteLString(TargetTableStr());
  aStream.WriteWString(DescriptionStr());
  aStream.WriteInt(FTriggerIntercept);
  aStream.WriteInt(static_cast<int32_t>(FTriggerType));
  aStream.WriteNode(FBlock.get());
  aStream.WriteWString(FSource);
  // The column list and the WHEN condition may be missing and are written as optional nodes,
  // whereas the body is written as a required one.
  aStream.WriteNodeOpt(FUpdateColumnList.get());
  aStream.WriteLString(OldAliasStr());
  aStream.WriteLString(NewAliasStr());
  aStream.WriteNodeOpt(FTriggerCond.get());
}

void TzdSqlCREATETRIGGER::LoadFromStream(TzdSqlPSMReader& aStream) {
  StreamVersion = aStream.ReadInt();
  // Version 1 streams lack the locale, so nothing may be read for it there, or the trigger name
  // would start at the wrong place.
  FDefaultStringLocale = aStream.GetVersion() > 1 ? static_cast<uint32_t>(aStream.ReadInt()) : 0;
  // The parsed tokens must go, because an accessor such as DescriptionStr prefers the token and
  // would hide the string loaded below.
  FTriggerName = FDatabaseName = FTargetTable = FDescription = FOldAlias = FNewAlias = nullptr;
  FTriggerNameStr = aStream.ReadLString();
  FDatabaseNameStr = aStream.ReadLString();
  FTargetTableStr = aStream.ReadLString();
  FDescriptionStr = aStream.ReadWString();
  const int32_t events = aStream.ReadInt();
  // Checked before the cast to 8 bits, which would turn 257 into 1 and so make a damaged value
  // look like a proper event. Each combination of the three bits passes, and so does 0.
  if (events < 0 || events > (tiInsert | tiUpdate | tiDelete)) throw EzdReadError(kzdReadErrorText);
  FTriggerIntercept = static_cast<uint8_t>(events);
  FTriggerType = static_cast<TzdSqlTriggerType>(zdSqlReadEnum(aStream, 2));
  FBlock = aStream.ReadNodeAs<TzdSqlStatementBlock>(this);
  FSource = aStream.ReadWString();
  TzdSqlNodePtr columns = aStream.ReadNodeOpt(this);
  // The type is checked while columns still owns the node, so a wrong node is freed when the
  // exception leaves. Only then does ownership move to the field. The condition below is handled
  // in the same way.
  if (columns && dynamic_cast<TzdSqlNodeList*>(columns.get()) == nullptr) zdRaiseInvalidCast();
  FUpdateColumnList.reset(static_cast<TzdSqlNodeList*>(columns.release()));
  FOldAliasStr = aStream.ReadLString();
  FNewAliasStr = aStream.ReadLString();
  TzdSqlNodePtr condition = aStream.ReadNodeOpt(this);
  if (condition && dynamic_cast<TzdSqlCondExp*>(condition.get()) == nullptr) zdRaiseInvalidCast();
  FTriggerCond.reset(static_cast<TzdSqlCondExp*>(condition.release()));
}

// ---------------------------------------------------------------------------
// Running the body for one row

namespace {

using TTriggerRow = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

// A row of the trigger's table over aCursor holding aRecord (when given);
// Done puts the proxy's own buffer back and forgets the cursor, which stays
// the caller's.
class TRow {
 public:
  TRow(TzdSqlDatabaseProxy* aDatabase, TzdSqlAbstractCursor* aCursor, const std::u16string& aTable,
       const std::u16string& aAlias, uint8_t* aRecord, bool aReadOnly)
      : rwProxy(zdCreate<TzdSqlTableProxyForTriggers>(nullptr, aDatabase, aCursor, aTable, aAlias, somReadOnly,
                                                     false)) {
    // The proxy is created in read-only mode in both cases; this flag is what decides whether the
    // row's fields may be written.
    rwProxy->SetIsReadOnly(aReadOnly);
    if (aRecord == nullptr) return;
    // A read-only row holds a copy in the proxy's own buffer, where writes
    // are refused; a writable one works on the caller's image itself.
    if (aReadOnly) {
      const TzdFieldsDescriptor* fields = rwProxy->GetFieldsDescriptor();
      zdAssert(fields != nullptr, u"zdsqlPSM");
      // Copies the record length plus 4 bytes, so aRecord must hold at least that many: 104 for a
      // record length of 100.
      std::memcpy(rwProxy->GetRecordBufferOrg(), aRecord, static_cast<size_t>(fields->GetRecordLength()) + 4);
    } else {
      // Assignments to the row now land directly in the caller's record. The proxy's own buffer is
      // remembered for the destructor.
      rwOwn = rwProxy->SwapRecordBuffer(aRecord);
    }
  }
  ~TRow() {
    // rwOwn is null when nothing was swapped, as for a read-only row or one without a record. The
    // swap back comes before the release, so that the proxy does not end its life holding the
    // caller's memory.
    if (rwOwn != nullptr) (void)rwProxy->SwapRecordBuffer(rwOwn);
    rwProxy->ReleaseCursor();
  }
  TRow(const TRow&) = delete;
  TRow& operator=(const TRow&) = delete;
  TzdSqlTableProxy* Get() const { return rwProxy.get(); }

 private:
  TTriggerRow rwProxy;
  uint8_t* rwOwn = nullptr;
};

// Gives the context the action that started the trigger; anything other than insert, modify or
// delete becomes taNone.
TzdSqlTriggerAction ActionOf(TzdEngineAction aAction) {
  switch (aAction) {
    case eaRecordInsert:
      return taInserting;
    case eaRecordModify:
      return taUpdating;
    case eaRecordDelete:
      return taDeleting;
    default:
      return taNone;
  }
}

// Clears the trigger's row pointers on every path.
class TRowsInUse {
 public:
  // Works on references to the node's own fields, so clearing them in the destructor makes
  // BindColumn refuse OLD and NEW again. It puts null back, not the earlier values, so runs of one
  // trigger node must not overlap.
  TRowsInUse(TzdSqlTableProxy*& aOld, TzdSqlTableProxy*& aNew, TzdSqlTableProxy* aOldRow, TzdSqlTableProxy* aNewRow)
      : riOld(aOld), riNew(aNew) {
    riOld = aOldRow;
    riNew = aNewRow;
  }
  ~TRowsInUse() { riOld = riNew = nullptr; }
  TRowsInUse(const TRowsInUse&) = delete;
  TRowsInUse& operator=(const TRowsInUse&) = delete;

 private:
  TzdSqlTableProxy*& riOld;
  TzdSqlTableProxy*& riNew;
};

}  // namespace

// True as soon as one listed column differs between the old and the new row. The caller must have
// set both row pointers and made sure that there is a column list.
bool TzdSqlCREATETRIGGER::UpdateColumnChanged(TzdSqlContext* aContext) {
  for (int32_t i = 0; i < FUpdateColumnList->GetCount(); ++i) {
    auto* item = dynamic_cast<TzdSqlInsertItem*>(FUpdateColumnList->GetItem(i));
    if (item == nullptr) continue;
    TzdSqlFieldProxy* oldField = FOldProxy->FieldByName(item->GetColumnNameStr());
    TzdSqlFieldProxy* newField = FNewProxy->FieldByName(item->GetColumnNameStr());
    // A listed column that either row does not know is passed over and cannot start the trigger.
    if (oldField == nullptr || newField == nullptr) continue;
    const TzdVariant before = oldField->GetValue(aContext, false, zdtInterval, false);
    const TzdVariant after = newField->GetValue(aContext, false, zdtInterval, false);
    // Null needs its own rules: null to null is no change, null to 5 or 5 to null is one, and only
    // two real values are compared with each other.
    if (before.IsNull() && after.IsNull()) continue;
    if (before.IsNull() != after.IsNull() || !(before == after)) return true;
  }
  return false;
}

// Collects the body's DECLAREd locals, makes them known to the context and then executes the
// block. Only the block's code is passed on; its cursor and row counts are dropped.
uint32_t TzdSqlCREATETRIGGER::RunBody(TzdSqlContext* aContext) {
  TzdFastStringListIC locals;
  std::vector<std::unique_ptr<TzdSqlParmDef, TzdFreeDeleter>> defs;
  FBlock->Traverse(
      [&](TzdSqlNode* aNode, void*) {
        auto* declare = dynamic_cast<TzdSqlDECLAREStatement*>(aNode);
        if (declare == nullptr) return;
        for (const TzdSqlLocalDef& local : declare->FLocals) {
          // The first declaration of a name wins; later ones are ignored.
          if (locals.IndexOf(local.Name) >= 0) continue;
          TzdSqlParmDef* def = nullptr;
          if (local.CursorSelect != nullptr) {
            // A cursor's definition refers to the SELECT of the DECLARE statement itself, without
            // a copy.
            def = zdCreate<TzdSqlParmDef>(local.Name, local.CursorSelect);
          } else {
            TzdSqlLiteral* value = nullptr;
            // The default is cloned, so that the definition does not share a node with the DECLARE
            // statement, which is used again on the next run.
            if (local.DefaultValue != nullptr)
              value = static_cast<TzdSqlLiteral*>(local.DefaultValue->Clone(nullptr).release());
            const TzdSqlTypeDescription& t = local.Type;
            def = zdCreate<TzdSqlParmDef>(local.Name, t.DataType, t.DecimalPlaces, t.Size, t.CharacterSet, t.CodePage,
                                          t.CollationName, t.Locale, pmInOut, local.DefaultType, value);
          }
          // defs owns the definitions, while locals and the context only refer to them. It must
          // therefore live until the block has finished.
          defs.emplace_back(def);
          locals.AddObject(local.Name, def);
        }
      },
      nullptr, false);
  // Has to come before Execute, as the body's statements look their locals up in the context.
  aContext->DefineLocals(locals);
  bool live = false;
  TzdAbstractCursor* cursor = nullptr;
  int64_t read = 0;
  int64_t affected = 0;
  return FBlock->Execute(aContext, live, cursor, read, affected);
}

// Runs the trigger for one row, given as old and new record images; either may be null. The
// objects below are declared in the order they depend on each other, so that on return or throw
// the bindings go first, then the scope, the row pointers, the rows and last the context.
uint32_t TzdSqlCREATETRIGGER::ExecuteBody(TzdSqlAbstractCursor* aCursor, uint8_t* aNewRecord, uint8_t* aOldRecord,
                                          TzdEngineAction aAction, TzdLocaleDescriptor*) {
  zdAssert(aCursor != nullptr && FBlock != nullptr, u"zdsqlPSM");
  TzdSqlDatabaseProxy* database = GetDatabase();
  TzdSqlOwned<TzdSqlContext> context(zdCreate<TzdSqlContext>(database, zdNow(), nullptr));
  context->SetTriggerAction(ActionOf(aAction));
  const std::u16string oldAlias = OldAliasStr().empty() ? std::u16string(u"OLD") : OldAliasStr();
  const std::u16string newAlias = NewAliasStr().empty() ? std::u16string(u"NEW") : NewAliasStr();
  TRow oldRow(database, aCursor, TargetTableStr(), oldAlias, aOldRecord, true);
  // NEW can be changed only in a BEFORE trigger, where the changes go straight into aNewRecord. In
  // an AFTER trigger it is a read-only copy, as OLD is in both.
  TRow newRow(database, aCursor, TargetTableStr(), newAlias, aNewRecord, FTriggerType == ttAfter);
  TRowsInUse rows(FOldProxy, FNewProxy, oldRow.Get(), newRow.Get());
  TzdSqlExecScopeGuard scope(context.get(), estMainBlock);
  // Declared last and so destroyed first: the body lets go of the rows' fields while the rows
  // still exist.
  struct TUnbind {
    TzdSqlCREATETRIGGER* Trigger;
    ~TUnbind() { Trigger->FBlock->Unbind(); }
  } unbind{this};
  // Bindings left from an earlier run would point to rows that are gone. The body and the
  // condition are both unbound, so that their names are resolved against the rows made above.
  FBlock->Unbind();
  if (FTriggerCond) FTriggerCond->Unbind();
  // The column list matters only for an update. When none of its columns changed, 0 is returned as
  // success and the WHEN condition is not evaluated.
  if (aAction == eaRecordModify && FUpdateColumnList && !UpdateColumnChanged(context.get())) return 0;
  // Unknown counts as not met: a condition like NEW.Qty > 5 skips the body when Qty is null.
  if (FTriggerCond && FTriggerCond->AsBoolean(context.get()) != tsbTrue) return 0;
  return RunBody(context.get());
}
