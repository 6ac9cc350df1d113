// CREATE TRIGGER; see zdsqlPSM.h.
//
// A trigger is stored for its table and listed; nothing runs a stored
// trigger. CREATE TRIGGER holds the table exclusively while it stores, so
// that no cursor is open on the table meanwhile, and takes the routine
// dictionary's lock second; DROP TRIGGER takes them the other way round.
// That cannot deadlock because an exclusive table open fails at once
// instead of waiting for the table.
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/query/zdsqlTableExp_TableRef.h"
#include "engine/sql/statements/zdsqlPSM.h"

namespace {

using TTablePtr = std::unique_ptr<TzdSqlTableProxy, TzdFreeDeleter>;

class TDictionaryLock {
 public:
  explicit TDictionaryLock(TzdSqlPSMDictionary& aDictionary) : dlDictionary(aDictionary) { dlDictionary.Lock(); }
  ~TDictionaryLock() { dlDictionary.Unlock(); }
  TDictionaryLock(const TDictionaryLock&) = delete;
  TDictionaryLock& operator=(const TDictionaryLock&) = delete;

 private:
  TzdSqlPSMDictionary& dlDictionary;
};

bool SameName(const std::u16string& a, const std::u16string& b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

}  // namespace

std::u16string TzdSqlCREATETRIGGER::DescriptionStr() const {
  return FDescription != nullptr ? TokenUnquotedStr(FDescription) : FDescriptionStr;
}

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
  TTablePtr shared(database->TableByName(nullptr, u"", target, u"", somWriteShared, false, u""));
  if (!shared) RaiseTableOpenFailed(target, u"");
  shared.reset();
  TTablePtr exclusive(database->TableByName(nullptr, u"", target, u"", somWriteExclusive, false, u""));
  if (!exclusive) {
    RaiseStatementError(u"Unable to obtain exclusive access to table: \"" + target + u"\"" + TableNameLocationStr());
  }
  if (exclusive->GetIsTemp()) {
    throw EzdInternalSQLException(std::u16string_view(u"Triggers on temporary tables are not supported"));
  }
  if (aContext != nullptr && aContext->GetDefaultStringLiteralLocale() != nullptr) {
    FDefaultStringLocale = aContext->GetDefaultStringLiteralLocale()->GetLocale();
  }
  TzdSqlPSMDictionary* dictionary = database->GetPsmDictionary();
  if (dictionary == nullptr) throw EzdInternalSQLException(std::u16string_view(u"Database is nil!!"));
  const std::u16string name = TriggerNameStr();
  TDictionaryLock lock(*dictionary);
  // Two triggers of one name would leave DROP TRIGGER unable to tell them
  // apart.
  if (dictionary->TriggerExists(name)) {
    throw EzdSqlPSMException(u"A trigger with the name %s already exists", {name});
  }
  dictionary->Store(pkTrigger, name, target, DescriptionStr(), FSource, this);
  return 0;
}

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

bool TzdSqlCREATETRIGGER::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  if (FBlock && FBlock->RefersTo2(aTableName, aColumnName)) return true;
  if (!FUpdateColumnList || !SameName(aTableName, TargetTableStr())) return false;
  for (int32_t i = 0; i < FUpdateColumnList->GetCount(); ++i) {
    auto* item = dynamic_cast<TzdSqlInsertItem*>(FUpdateColumnList->GetItem(i));
    if (item != nullptr && SameName(item->GetColumnNameStr(), aColumnName)) return true;
  }
  return false;
}

TzdSqlFieldProxy* TzdSqlCREATETRIGGER::BindColumn(TzdSqlContext*, bool, const std::u16string&,
                                                  const std::u16string& aTableName, const std::u16string& aColumnName,
                                                  const std::u16string& aSourceLoc, TzdSqlNode*, TzdSqlBindingStyle,
                                                  bool&, bool aMustSucceed) {
  const std::u16string oldAlias = OldAliasStr();
  const std::u16string newAlias = NewAliasStr();
  if ((!oldAlias.empty() && SameName(aTableName, oldAlias)) || SameName(aTableName, u"OLD")) {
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
  if (!aMustSucceed) return nullptr;
  if (aTableName.empty()) throw EzdSqlPSMException(u"Unknown column %s", {aColumnName + aSourceLoc});
  throw EzdInternalSQLException(u"No node could resolve the column name %s.%s %s",
                                {aTableName, aColumnName, aSourceLoc});
}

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
  if (FTriggerIntercept & tiInsert) text += u" INSERT ";
  if (FTriggerIntercept & tiUpdate) text += u" UPDATE ";
  if (FTriggerIntercept & tiDelete) text += u" DELETE ";
  text += u" ON " + TargetTableStr() + u" ";
  if (FTriggerCond) text += u" WHEN (" + FTriggerCond->ToString() + u") ";
  if (FBlock) text += FBlock->ToString();
  return text;
}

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
  aStream.WriteNodeOpt(FUpdateColumnList.get());
  aStream.WriteLString(OldAliasStr());
  aStream.WriteLString(NewAliasStr());
  aStream.WriteNodeOpt(FTriggerCond.get());
}

void TzdSqlCREATETRIGGER::LoadFromStream(TzdSqlPSMReader& aStream) {
  StreamVersion = aStream.ReadInt();
  FDefaultStringLocale = aStream.GetVersion() > 1 ? static_cast<uint32_t>(aStream.ReadInt()) : 0;
  FTriggerName = FDatabaseName = FTargetTable = FDescription = FOldAlias = FNewAlias = nullptr;
  FTriggerNameStr = aStream.ReadLString();
  FDatabaseNameStr = aStream.ReadLString();
  FTargetTableStr = aStream.ReadLString();
  FDescriptionStr = aStream.ReadWString();
  const int32_t events = aStream.ReadInt();
  if (events < 0 || events > (tiInsert | tiUpdate | tiDelete)) throw EzdReadError(kzdReadErrorText);
  FTriggerIntercept = static_cast<uint8_t>(events);
  FTriggerType = static_cast<TzdSqlTriggerType>(zdSqlReadEnum(aStream, 2));
  FBlock = aStream.ReadNodeAs<TzdSqlStatementBlock>(this);
  FSource = aStream.ReadWString();
  TzdSqlNodePtr columns = aStream.ReadNodeOpt(this);
  if (columns && dynamic_cast<TzdSqlNodeList*>(columns.get()) == nullptr) zdRaiseInvalidCast();
  FUpdateColumnList.reset(static_cast<TzdSqlNodeList*>(columns.release()));
  FOldAliasStr = aStream.ReadLString();
  FNewAliasStr = aStream.ReadLString();
  TzdSqlNodePtr condition = aStream.ReadNodeOpt(this);
  if (condition && dynamic_cast<TzdSqlCondExp*>(condition.get()) == nullptr) zdRaiseInvalidCast();
  FTriggerCond.reset(static_cast<TzdSqlCondExp*>(condition.release()));
}
