// What UPDATE and DELETE share: the target, the column binding and the two
// passes in the statement's own transaction; see zdsqlDML.h.
//
// The first pass lets the row builder find the qualifying rows (with the
// indexes SELECT would use) and only collects their references; the
// second re-reads each with a write lock and changes or deletes it. So a
// change never moves a row into or out of the rows still to be found, and
// a condition over the target itself ("WHERE x IN (SELECT x FROM t)") sees
// the table as it was.
#include <optional>

#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/statements/zdsqlDDL.h"
#include "engine/sql/statements/zdsqlDML.h"

namespace {

constexpr uint32_t kTableIsReadOnly = 10763;
constexpr uint32_t kRecordDeleted = 8708;

// The second pass reaches each row by its reference. On an index the
// cursor would first rebuild the row's key and search the index for it at
// every row; in record order it stands on the record at once. The index
// the cursor stood on comes back afterwards, on every way out.
class TRecordOrder {
 public:
  explicit TRecordOrder(TzdAbstractCursor* aCursor) : roCursor(dynamic_cast<TzdServerTableCursor*>(aCursor)) {
    if (roCursor == nullptr || roCursor->sbcGetIndexID(roIndex) != 0 || roIndex < 0 ||
        roCursor->sbcSwitchToIndex(u"", -1, false) != 0)
      roCursor = nullptr;
  }
  ~TRecordOrder() {
    if (roCursor == nullptr) return;
    try {
      roCursor->sbcSwitchToIndex(u"", roIndex, false);
    } catch (...) {
      // The next run sets the index it needs by itself.
    }
  }
  TRecordOrder(const TRecordOrder&) = delete;
  TRecordOrder& operator=(const TRecordOrder&) = delete;

 private:
  TzdServerTableCursor* roCursor;
  int32_t roIndex = -1;
};

}  // namespace

TzdSqlSearchedChange::~TzdSqlSearchedChange() {
  FRequestClose.Detach();
  Unbind();
}

void TzdSqlSearchedChange::Clear() {
  zdAssert(!Bound, u"zdsqlDataManip");
  FCondExpWhere.reset();
  FTableRef.reset();
}

uint32_t TzdSqlSearchedChange::ChangeRow(TzdSqlContext*, int64_t, size_t, int64_t) { RaiseAbstract(); }

uint32_t TzdSqlSearchedChange::ChangeRowList(TzdSqlContext*, const std::vector<int64_t>&, int64_t&,
                                             bool& aHandled) {
  aHandled = false;
  return 0;
}

void TzdSqlSearchedChange::CopyCommon(TzdSqlSearchedChange* aSource) {
  if (aSource->FTableRef) FTableRef = zdSqlCloneNode(aSource->FTableRef.get(), this);
  if (aSource->FCondExpWhere) FCondExpWhere = zdSqlCloneNode(aSource->FCondExpWhere.get(), this);
}

bool TzdSqlSearchedChange::EqualsCommon(TzdSqlSearchedChange* aOther) {
  return NodesIdentical(FTableRef.get(), aOther->FTableRef.get()) &&
         NodesIdentical(FCondExpWhere.get(), aOther->FCondExpWhere.get());
}

// ---------------------------------------------------------------------------
// Dependencies

bool TzdSqlSearchedChange::RefersTo(const std::u16string& aTableName) {
  if (FTableRef && FTableRef->RefersTo(aTableName)) return true;
  return FCondExpWhere && FCondExpWhere->RefersTo(aTableName);
}

bool TzdSqlSearchedChange::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  if (FTableRef && FTableRef->RefersTo2(aTableName, aColumnName)) return true;
  if (FTableRef && FTableRef->IsNamed() && zdSqlSameName(FTableRef->GetTablenameStr(), aTableName) &&
      NamesTargetColumn(aColumnName))
    return true;
  return FCondExpWhere && FCondExpWhere->RefersTo2(aTableName, aColumnName);
}

// The column references of this statement's own level (not those of its
// subqueries, which name their own tables) that the target would answer.
// The tree is only read: qualifying the references in place would also
// qualify a subquery's and break its next bind.
bool TzdSqlSearchedChange::NamesTargetColumn(const std::u16string& aColumnName) {
  bool found = false;
  const std::u16string table = FTableRef->GetTablenameStr();
  const std::u16string alias = FTableRef->GetAliasStr();
  Traverse(
      [&](TzdSqlNode* aNode, void*) {
        auto* ref = dynamic_cast<TzdSqlFieldRef*>(aNode);
        if (found || ref == nullptr || ref->GetArgCount() > 0) return;
        const std::u16string qualifier = ref->GetTableNameStr();
        if (!qualifier.empty() && !zdSqlSameName(qualifier, table) &&
            (alias.empty() || !zdSqlSameName(qualifier, alias)))
          return;
        found = zdSqlSameName(zdSqlUnquote(ref->GetFieldNameStr()), aColumnName);
      },
      nullptr, false);
  return found;
}

// ---------------------------------------------------------------------------
// Binding

TzdSqlFieldProxy* TzdSqlSearchedChange::BindColumn(TzdSqlContext* aContext, bool aInAggregate,
                                                   const std::u16string& aDatabaseName,
                                                   const std::u16string& aTableName,
                                                   const std::u16string& aColumnName,
                                                   const std::u16string& aSourceLoc, TzdSqlNode* aBindingNode,
                                                   TzdSqlBindingStyle aBindingStyle, bool& aIsOuterReference,
                                                   bool aMustSucceed) {
  if (GetT() == nullptr && !Binding) Bind(false, aContext);
  TzdSqlTableProxy* table = GetT();
  if (table != nullptr && FTableRef != nullptr &&
      (aTableName.empty() || zdSqlSameName(aTableName, FTableRef->GetTablenameStr()) ||
       zdSqlSameName(aTableName, FTableRef->GetAliasStr()))) {
    if (TzdSqlFieldProxy* field = table->FieldByName(aColumnName)) return field;
  }
  if (TzdSqlNode* parent = GetContextParent()) {
    return parent->BindColumn(aContext, aInAggregate, aDatabaseName, aTableName, aColumnName, aSourceLoc,
                              aBindingNode, aBindingStyle, aIsOuterReference, aMustSucceed);
  }
  if (!aMustSucceed) return nullptr;
  if (aTableName.empty()) RaiseUnknownColumn(aColumnName + aSourceLoc);
  RaiseUnknownColumn(aTableName + u"." + aColumnName + aSourceLoc);
}

void TzdSqlSearchedChange::OpenTarget(TzdSqlContext* aContext) {
  if (!FTableRef) throw EzdInternalSQLException(std::u16string_view(u"Missing target table"));
  TzdSqlTableProxy* table = FTableRef->GetTable(aContext, this, somWriteShared);
  if (table == nullptr) RaiseTableOpenFailed(FTableRef->GetSQLName(), FTableRef->LocationStr());
  SetT(table);
  if (table != FTableRef->GetTableInternal()) return;  // not a base table: Execute refuses it
  // The table asks its users to let go (another statement wants it
  // exclusively): an idle node lets go of the target's cursor at once and
  // unbinds at its next run, a busy one at its end. The unbind waits for
  // this node's own thread: the request comes under the target's cursors
  // padlock, and the tables of the conditions' subqueries are freed under
  // their own (zdsqlBase_CloseRequest.h).
  table->SetCloseNotification(FRequestClose.Handler(this, [this](TzdPersistent*) {
    zdSqlLetGoOfCursor(GetT());
    Bound = false;
    return false;
  }));
}

void TzdSqlSearchedChange::LetGoIfAsked(bool aAfterRun) {
  if (GetLockContainer()->UseCount() != 1 || !FRequestClose.TakePending()) return;
  if (!aAfterRun) return Unbind();
  try {
    Unbind();
  } catch (...) {
    FRequestClose.RestorePending();
  }
}

void TzdSqlSearchedChange::Bind(bool aPrebinding, TzdSqlContext* aContext) {
  if (aPrebinding) return;
  TzdSqlUseGuard use(this);
  if (Binding) return;
  // A target let go of on a request (LetGoIfAsked does not unbind inside
  // an enclosing use): what the node still holds goes before it binds.
  if (FRequestClose.TakePending()) Unbind();
  Binding = true;
  try {
    OpenTarget(aContext);
    BindItems(aContext);
    if (FCondExpWhere) FCondExpWhere->MatchType(aContext, zdtBoolean);
    Bound = true;
  } catch (...) {
    Binding = false;
    throw;
  }
  Binding = false;
}

void TzdSqlSearchedChange::ReleaseTarget() {
  TzdSqlTableProxy* table = GetT();
  SetT(nullptr);
  if (GetColumns() != nullptr) GetColumns()->Clear();
  if (table != nullptr && FTableRef && table == FTableRef->GetTableInternal()) {
    // The handler calls back into this node: the table must not keep it.
    table->SetCloseNotification(TzdInterfaceRef<IzdRequestCloseHandler>());
    if (table->GetOwner() == this) table->SetOwner(FTableRef.get());
  } else if (table != nullptr && !FTableRef && table->GetOwner() == this) {
    zdFree(table);
  }
  if (FTableRef) FTableRef->Unbind();
}

void TzdSqlSearchedChange::Unbind() {
  TzdSqlUseGuard use(this);
  // The builder reads the target's ranges: it goes first.
  RowBuilder.reset();
  FRecList = std::vector<int64_t>();
  ReleaseTarget();
  if (FCondExpWhere) FCondExpWhere->Unbind();
  UnbindItems();
  Bound = false;
}

// ---------------------------------------------------------------------------
// Execution

uint32_t TzdSqlSearchedChange::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t& aRecordsRead,
                                       int64_t& aRowsAffected) {
  if (zdSqlNoProcessingCount() > 0) throw EzdInternalSQLException(std::u16string_view(NoProcessingText()));
  TzdSqlUseGuard use(this);
  LetGoIfAsked(false);
  if (!Bound) Bind(false, aContext);
  aRowsAffected = 0;
  TzdSqlTableProxy* table = GetT();
  // A view, a derived table or a renamed copy is a result, not the stored
  // rows: a change to it would be lost, so it counts as read-only.
  if (table->GetIsReadOnly() || table != FTableRef->GetTableInternal()) return kTableIsReadOnly;
  TzdSqlDatabaseProxy* database = GetDatabase();
  uint32_t result = database->StartTransaction({table}, true, true, false, true);
  if (result != 0) return result;
  int64_t changed = 0;
  try {
    result = RunPasses(aContext, aRecordsRead, changed);
  } catch (...) {
    FRecList = std::vector<int64_t>();
    try {
      database->AbortTransaction();
    } catch (const EzdBaseException&) {
      // The statement's own failure is the one to report.
    }
    throw;
  }
  FRecList = std::vector<int64_t>();
  if (result == 0) {
    database->Commit();
    aRowsAffected = changed;
  } else {
    database->AbortTransaction();
  }
  LetGoIfAsked(true);
  return result;
}

uint32_t TzdSqlSearchedChange::RunPasses(TzdSqlContext* aContext, int64_t& aRecordsRead, int64_t& aRowsAffected) {
  TzdSqlTableProxy* table = GetT();
  BeforeRows(aContext);
  if (!RowBuilder) {
    RowBuilder.reset(zdCreate<TzdSqlRowBuilder>(aContext, nullptr, nullptr, GetDatabase(), GetParentBlock(),
                                                FCondExpWhere.get(), GetCopyBlobs(), false));
    RowBuilder->AddSource(table);
    // An automatic index over the target would go stale as rows change.
    RowBuilder->NoExternalAutoIndexes = true;
  }
  RowBuilder->ClearColumnList();
  RowBuilder->SetTargetTable(nullptr);
  FRecList.clear();
  int32_t read = 0;
  RowBuilder->Execute(
      aContext, GetUseIndexes(),
      [this, table](void*) {
        FRecList.push_back(table->GetCurrentRecordID());
        return true;
      },
      jmNone, nullptr, read);
  aRecordsRead += read;
  table->SetIndex(u"");
  std::optional<TRecordOrder> order;
  if (!FRecList.empty()) order.emplace(table->GetCursor());
  if (!FRecList.empty()) {
    bool handled = false;
    const uint32_t code = ChangeRowList(aContext, FRecList, aRowsAffected, handled);
    if (handled) return code;
  }
  for (size_t i = 0; i < FRecList.size(); ++i) {
    const uint32_t code = ChangeRow(aContext, FRecList[i], i, aRowsAffected);
    // A row another session deleted since it was found is no longer one
    // to change: it is passed over, not counted.
    if (code == kRecordDeleted) continue;
    if (code != 0) return code;
    ++aRowsAffected;
  }
  return 0;
}
