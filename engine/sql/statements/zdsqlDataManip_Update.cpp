// UPDATE: the SET list's bind and type check, the change of one collected
// row, copies, texts and the stored form; see zdsqlDML.h.
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/statements/zdsqlDDL.h"
#include "engine/sql/statements/zdsqlDML.h"

namespace {

bool HoldsSubquery(TzdSqlNode* aExpression) {
  bool found = false;
  aExpression->Traverse(
      [&found](TzdSqlNode* aNode, void*) {
        if (aNode->AsRootNode() != nullptr) found = true;
      },
      nullptr, true);
  return found;
}

}  // namespace

TzdSqlUPDATE::~TzdSqlUPDATE() {
  Unbind();
  Clear();
}

void TzdSqlUPDATE::Clear() {
  TzdSqlSearchedChange::Clear();
  FUpdateList.reset();
}

// ---------------------------------------------------------------------------
// Binding and execution

void TzdSqlUPDATE::BindItems(TzdSqlContext* aContext) {
  if (!FUpdateList) throw EzdInternalSQLException(std::u16string_view(u"UPDATE without SET items"));
  // References bound to an earlier target would point at a freed table.
  FUpdateList->Traverse(
      [](TzdSqlNode* aNode, void*) {
        if (auto* ref = dynamic_cast<TzdSqlFieldRef*>(aNode)) ref->Unbind();
      },
      nullptr, false);
  TzdSqlTableProxy* table = GetT();
  TzdColumnList* columns = GetColumns();
  columns->Clear();
  for (int32_t i = 0; i < FUpdateList->GetCount(); ++i) FUpdateList->GetItem(i)->AddColumnDef(this);
  for (int32_t i = 0; i < columns->Count(); ++i) {
    auto* item = static_cast<TzdSqlUpdateItem*>(columns->GetColumn(i)->GetInfo());
    TzdSqlFieldProxy* field = table->FieldByName(item->ColumnNameStr());
    if (field == nullptr) {
      if (item->FColumnName != nullptr) RaiseUnknownColumnToken(item->FColumnName);
      RaiseUnknownQualifiedColumn(FTableRef->GetSQLName(), item->ColumnNameStr());
    }
    item->F = field;
    // A value of the column's own family is matched to it now; any other
    // is left to the assignment rule checked before the rows are read,
    // which gives the user its message and lets the session's non-strict
    // option pass it. A parameter's type is known only once it is set, and
    // a subquery's result is checked by that rule alone.
    TzdSqlSimpleExpression* value = item->FSimplex.get();
    if (value != nullptr && !value->IsParameter() && !HoldsSubquery(value) &&
        zdSqlSameAssignmentFamily(value->GetType(aContext), field->GetType()))
      value->MatchType(aContext, field->GetType());
  }
}

void TzdSqlUPDATE::UnbindItems() {
  if (FUpdateList) FUpdateList->Unbind();
}

void TzdSqlUPDATE::BeforeRows(TzdSqlContext* aContext) {
  // The session's rule as it stands now: the option may have changed
  // since the statement was prepared.
  bool nonStrict = false;
  if (GetDatabase() != nullptr && GetDatabase()->GetServerDatabase() != nullptr) {
    std::u16string value;
    nonStrict = GetDatabase()->GetServerDatabase()->OptionGetEffective(u"NONSTRICTASSIGNMENT", value) == 0 &&
                value == u"1";
  }
  FUpdateList->CheckTypes(aContext, nonStrict);
}

uint32_t TzdSqlUPDATE::ChangeRow(TzdSqlContext* aContext, int64_t aRecordID, size_t aIndex, int64_t) {
  if (aIndex % 128 == 0) zdCheckTimeout();
  TzdSqlTableProxy* table = GetT();
  if (const uint32_t code = table->GetRecordByID(aRecordID, zdltWriteLock); code != 0) return code;
  return FUpdateList->Update(aContext, table);
}

uint32_t TzdSqlUPDATE::Execute(TzdSqlContext* aContext, bool& aLiveResult, TzdAbstractCursor*& aCursor,
                               int64_t& aRecordsRead, int64_t& aRowsAffected) {
  if (aCursor != nullptr) {
    aCursor->Free();
    aCursor = nullptr;
  }
  return TzdSqlSearchedChange::Execute(aContext, aLiveResult, aCursor, aRecordsRead, aRowsAffected);
}

// ---------------------------------------------------------------------------
// Dependencies, simplification

bool TzdSqlUPDATE::RefersTo(const std::u16string& aTableName) {
  if (FTableRef && FTableRef->RefersTo(aTableName)) return true;
  if (FUpdateList && FUpdateList->RefersTo(aTableName)) return true;
  return FCondExpWhere && FCondExpWhere->RefersTo(aTableName);
}

bool TzdSqlUPDATE::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  // The columns the statement writes depend on the table as much as those
  // it reads.
  if (FTableRef && FTableRef->IsNamed() && zdSqlSameName(FTableRef->GetTablenameStr(), aTableName) && FUpdateList) {
    for (int32_t i = 0; i < FUpdateList->GetCount(); ++i) {
      if (zdSqlSameName(FUpdateList->GetItem(i)->ColumnNameStr(), aColumnName)) return true;
    }
  }
  if (FUpdateList && FUpdateList->RefersTo2(aTableName, aColumnName)) return true;
  return TzdSqlSearchedChange::RefersTo2(aTableName, aColumnName);
}

bool TzdSqlUPDATE::Simplify() {
  if (FTableRef && FTableRef->Simplify()) return true;
  if (FCondExpWhere && FCondExpWhere->Simplify()) return true;
  return FUpdateList && FUpdateList->Simplify();
}

// ---------------------------------------------------------------------------
// Copies, comparison, stream, text

void TzdSqlUPDATE::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlUPDATE*>(aSource);
  Clear();
  CopyCommon(source);
  if (source->FUpdateList) FUpdateList = zdSqlCloneNode(source->FUpdateList.get(), this);
}

TzdSqlNodePtr TzdSqlUPDATE::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlUPDATE>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlUPDATE::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlUPDATE*>(aNode);
  if (other == nullptr || &other->GetClassInfo() != &GetClassInfo() || !EqualsCommon(other)) return false;
  if (!FUpdateList || !other->FUpdateList) return !FUpdateList && !other->FUpdateList;
  return TzdSqlNodeList::Identical(FUpdateList.get(), other->FUpdateList.get());
}

void TzdSqlUPDATE::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNode(FTableRef.get());
  aStream.WriteNode(FUpdateList.get());
  aStream.WriteNodeOpt(FCondExpWhere.get());
}

void TzdSqlUPDATE::LoadFromStream(TzdSqlPSMReader& aStream) {
  Clear();
  FTableRef = aStream.ReadNodeAs<TzdSqlTableRef>(this);
  FUpdateList = aStream.ReadNodeAs<TzdSqlUpdateList>(this);
  TzdSqlNodePtr where = aStream.ReadNodeOpt(this);
  if (where != nullptr && dynamic_cast<TzdSqlCondExp*>(where.get()) == nullptr) zdRaiseInvalidCast();
  FCondExpWhere.reset(static_cast<TzdSqlCondExp*>(where.release()));
}

std::u16string TzdSqlUPDATE::ToString() {
  std::u16string text = u"UPDATE " + (FTableRef ? FTableRef->ToString() : u"") + u" SET " +
                        (FUpdateList ? FUpdateList->ToString() : u"");
  if (FCondExpWhere) text += u" WHERE " + FCondExpWhere->ToString();
  return text;
}

void TzdSqlUPDATE::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FTableRef) FTableRef->Traverse(aCallback, aUserData, aIncludeNested);
  if (FUpdateList) FUpdateList->Traverse(aCallback, aUserData, aIncludeNested);
  if (FCondExpWhere) FCondExpWhere->Traverse(aCallback, aUserData, aIncludeNested);
}
