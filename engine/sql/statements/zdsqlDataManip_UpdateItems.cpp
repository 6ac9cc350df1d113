// UPDATE's SET clause: its items and their list, the type check, the
// two-step computation of a row's new values and the write; see zdsqlDML.h.
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/statements/zdsqlDDL.h"
#include "engine/sql/statements/zdsqlDML.h"

namespace {

// Carries a SET clause from column names to stored values. Binding registers each item in the
// statement's column list, and UPDATE's BindItems then puts the target field into F, which the
// type check and the write both depend on. For each row the list's Update computes the new values,
// assigns them to the fields and posts the row. The DEFAULT mark wins over an expression, and an
// item with neither writes NULL. Unbind drops F and the computed value, so the item has to be
// bound again before its next use.
constexpr char16_t kUnit[] = u"zdsqlDataManip";

}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlUpdateItem

std::u16string TzdSqlUpdateItem::ColumnNameStr() const {
  // The token, while there is one, takes precedence over the stored string.
  return FColumnName != nullptr ? TokenUnquotedStr(FColumnName) : FColumnNameStr;
}

void TzdSqlUpdateItem::SetColumnNameStr(const std::u16string& aValue) {
  // An equal name keeps the token. A different one must clear it, because ColumnNameStr would
  // otherwise go on returning the token's text. The test is exact, so a change of case alone
  // counts as a new name.
  if (aValue == ColumnNameStr()) return;
  FColumnNameStr = aValue;
  FColumnName = nullptr;
}

void TzdSqlUpdateItem::AddColumnDef(TzdSqlColumnListOwner* aTarget) {
  // The item passes itself as the column's info, which is how BindItems gets from a column back to
  // its item to set F.
  TzdColumn* column = aTarget->GetColumns()->AddColumn(ColumnNameStr(), this);
  if (FColumnName != nullptr) column->SetToken(FColumnName);
}

void TzdSqlUpdateItem::CheckTypes(TzdSqlContext* aContext, bool aNonStrict) {
  // Without an expression there is no source type to compare: the item writes the default or NULL.
  if (!FSimplex) return;
  zdAssert(F != nullptr, kUnit);
  const TzdFieldType source = FSimplex->GetType(aContext);
  const bool parameter = FSimplex->IsParameter();
  // IsNull is asked only of a parameter; for any other expression the last argument is false
  // without a look at its value.
  if (zdSqlAssignmentCompatible(source, F->GetType(), aNonStrict, parameter, parameter && FSimplex->IsNull(aContext)))
    return;
  throw EzdInternalSQLException(
      u"Type mismatch: The source value type (%s) and the target site type (column: %s, [%s]) are not "
      u"assignment compatible",
      {zdSqlTypeName(source, FSimplex->GetDecimals(aContext)), F->Name(),
       zdSqlTypeName(F->GetType(), F->GetDecimals())});
}

void TzdSqlUpdateItem::CalcNewValue(TzdSqlContext* aContext) {
  // Preset so that an item without an expression stores NULL, not the unassigned value that Unbind
  // leaves behind.
  FNewValue = TzdVariant::Null();
  if (FSimplex) FSimplex->GetValue(aContext, FNewValue);
}

void TzdSqlUpdateItem::AssignNewValue() {
  // DEFAULT means the column's default, as INSERT gives it, not NULL.
  if (FDefault) {
    F->SetDefault();
    return;
  }
  F->SetValue(FNewValue, false, false);
}

bool TzdSqlUpdateItem::RefersTo(const std::u16string& aTableName) { return FSimplex && FSimplex->RefersTo(aTableName); }

bool TzdSqlUpdateItem::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return FSimplex && FSimplex->RefersTo2(aTableName, aColumnName);
}

bool TzdSqlUpdateItem::Simplify() { return FSimplex && FSimplex->Simplify(); }

void TzdSqlUpdateItem::Unbind() {
  if (FSimplex) FSimplex->Unbind();
  // The field belongs to the target's table proxy, which can be freed once the statement lets go
  // of it, so the pointer must not outlive the binding.
  F = nullptr;
  FNewValue = TzdVariant();
}

void TzdSqlUpdateItem::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlUpdateItem*>(aSource);
  // The name is taken over as text. F and FNewValue are not copied, so a clone has to be bound to
  // its own target.
  SetColumnNameStr(source->ColumnNameStr());
  FDefault = source->FDefault;
  FSimplex = source->FSimplex ? zdSqlCloneNode(source->FSimplex.get(), this) : nullptr;
}

TzdSqlNodePtr TzdSqlUpdateItem::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlUpdateItem>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlUpdateItem::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlUpdateItem*>(aNode);
  return other != nullptr && &other->GetClassInfo() == &GetClassInfo() &&
         zdSqlSameName(ColumnNameStr(), other->ColumnNameStr()) && FDefault == other->FDefault &&
         NodesIdentical(FSimplex.get(), other->FSimplex.get());
}

void TzdSqlUpdateItem::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetColumnNameStr(aStream.ReadLString());
  FDefault = aStream.ReadBool();
  TzdSqlNodePtr node = aStream.ReadNodeOpt(this);
  // The class is checked while node still owns the object, so a wrong one is freed when the error
  // is raised. A null node passes and leaves the item without an expression.
  if (node != nullptr && dynamic_cast<TzdSqlSimpleExpression*>(node.get()) == nullptr) zdRaiseInvalidCast();
  FSimplex.reset(static_cast<TzdSqlSimpleExpression*>(node.release()));
}

void TzdSqlUpdateItem::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(ColumnNameStr());
  aStream.WriteBool(FDefault);
  aStream.WriteNodeOpt(FSimplex.get());
}

std::u16string TzdSqlUpdateItem::ToString() {
  std::u16string text = ColumnNameStr() + u" = ";
  if (FDefault) return text + u"DEFAULT ";
  return text + (FSimplex ? FSimplex->ToString() : u"NULL ");
}

void TzdSqlUpdateItem::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSimplex) FSimplex->Traverse(aCallback, aUserData, aIncludeNested);
}

// ---------------------------------------------------------------------------
// TzdSqlUpdateList

TzdSqlNode* TzdSqlUpdateList::Add(TzdSqlNode* aItem) {
  zdAssert(dynamic_cast<TzdSqlUpdateItem*>(aItem) != nullptr, kUnit);
  return TzdSqlNodeList::Add(aItem);
}

void TzdSqlUpdateList::CheckTypes(TzdSqlContext* aContext, bool aNonStrict) {
  for (int32_t i = 0; i < GetCount(); ++i) GetItem(i)->CheckTypes(aContext, aNonStrict);
}

bool TzdSqlUpdateList::RefersTo(const std::u16string& aTableName) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetItem(i)->RefersTo(aTableName)) return true;
  }
  return false;
}

bool TzdSqlUpdateList::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetItem(i)->RefersTo2(aTableName, aColumnName)) return true;
  }
  return false;
}

bool TzdSqlUpdateList::Simplify() {
  for (int32_t i = 0; i < GetCount(); ++i) {
    // Stops at the first item that reports true; the items after it are not visited in this call.
    if (GetItem(i)->Simplify()) return true;
  }
  return false;
}

void TzdSqlUpdateList::Unbind() {
  for (int32_t i = 0; i < GetCount(); ++i) GetItem(i)->Unbind();
}

uint32_t TzdSqlUpdateList::Update(TzdSqlContext* aContext, TzdSqlTableProxy* aTarget) {
  // Every value from the row as it was read ("SET a = b, b = a" swaps).
  for (int32_t i = 0; i < GetCount(); ++i) GetItem(i)->CalcNewValue(aContext);
  // Starts only when each item has its value. With a = 1 and b = 2 the swap computes 2 and 1
  // first; assigning within the first loop would set a to 2 and then read that 2 back for b.
  for (int32_t i = 0; i < GetCount(); ++i) GetItem(i)->AssignNewValue();
  return aTarget->Update();
}
