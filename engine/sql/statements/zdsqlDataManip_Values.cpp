// The rows of a VALUES clause: items, rows and the list of rows, with their
// determinism, copies, texts and streams; see zdsqlDML.h.
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/statements/zdsqlDDL.h"
#include "engine/sql/statements/zdsqlDML.h"

namespace {

// Holds the rows a VALUES clause supplies, as a list of rows of items, and the items that name an
// INSERT's columns. A value item wraps an optional expression and a DEFAULT mark, and passes type,
// dependency and unbind requests on to the expression. Rows and the outer list keep a determinism
// flag that is worked out in Add, so the tree has to be built from the inside out: an item is
// complete before its row takes it, and a row is filled before the list takes it.
constexpr char16_t kUnit[] = u"zdsqlDataManip";

}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlValueItem

TzdFieldType TzdSqlValueItem::GetType(TzdSqlContext* aContext) {
  // An item without an expression has no type of its own, so asking for one is an error, while
  // GetSize and GetDecimals answer such an item with 1 and 0.
  if (!FSimplex) throw EzdInternalSQLException(std::u16string_view(u"undefined"));
  return FSimplex->GetType(aContext);
}

int32_t TzdSqlValueItem::GetSize(TzdSqlContext* aContext) { return FSimplex ? FSimplex->GetSize(aContext) : 1; }

int32_t TzdSqlValueItem::GetDecimals(TzdSqlContext* aContext) {
  return FSimplex ? FSimplex->GetDecimals(aContext) : 0;
}

bool TzdSqlValueItem::IsDeterministic(bool aWithinRow) {
  // The expression is asked only when there is one and the item is not marked DEFAULT; otherwise
  // the item counts as deterministic.
  return FDefault || !FSimplex || FSimplex->IsDeterministic(nullptr, aWithinRow);
}

bool TzdSqlValueItem::RefersTo(const std::u16string& aTableName) {
  return FSimplex && FSimplex->RefersTo(aTableName);
}

bool TzdSqlValueItem::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return FSimplex && FSimplex->RefersTo2(aTableName, aColumnName);
}

void TzdSqlValueItem::Unbind() {
  if (FSimplex) FSimplex->Unbind();
}

void TzdSqlValueItem::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlValueItem*>(aSource);
  FDefault = source->FDefault;
  // The clone gets this item as its parent, so the two items share no expression. A source without
  // one clears whatever this item held.
  FSimplex = source->FSimplex ? zdSqlCloneNode(source->FSimplex.get(), this) : nullptr;
}

TzdSqlNodePtr TzdSqlValueItem::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlValueItem>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlValueItem::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlValueItem*>(aNode);
  return other != nullptr && &other->GetClassInfo() == &GetClassInfo() && FDefault == other->FDefault &&
         NodesIdentical(FSimplex.get(), other->FSimplex.get());
}

void TzdSqlValueItem::LoadFromStream(TzdSqlPSMReader& aStream) {
  // The flag comes before the optional expression, in the order SaveToStream writes them; a change
  // to one method needs the same change in the other.
  FDefault = aStream.ReadBool();
  TzdSqlNodePtr node = aStream.ReadNodeOpt(this);
  // Checked before release, so that node still frees an object of the wrong class when the error
  // is raised.
  if (node != nullptr && dynamic_cast<TzdSqlSimpleExpression*>(node.get()) == nullptr) zdRaiseInvalidCast();
  FSimplex.reset(static_cast<TzdSqlSimpleExpression*>(node.release()));
}

void TzdSqlValueItem::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteBool(FDefault);
  aStream.WriteNodeOpt(FSimplex.get());
}

std::u16string TzdSqlValueItem::ToString() {
  // The mark is tested first, so an item that also holds an expression still prints as DEFAULT.
  if (FDefault) return u"DEFAULT ";
  return FSimplex ? FSimplex->ToString() : u"NULL ";
}

void TzdSqlValueItem::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  // The item is reported before its expression, so a callback sees a parent ahead of its children.
  aCallback(this, aUserData);
  if (FSimplex) FSimplex->Traverse(aCallback, aUserData, aIncludeNested);
}

// ---------------------------------------------------------------------------
// TzdSqlValueList

TzdSqlNode* TzdSqlValueList::Add(TzdSqlNode* aItem) {
  auto* item = dynamic_cast<TzdSqlValueItem*>(aItem);
  zdAssert(item != nullptr, kUnit);
  // Once false, the flag stays false for later items: answers of true, false, true leave it true,
  // false, false. The item is asked only here, so a change made to it afterwards does not reach
  // the flag.
  FIsDeterministic = FIsDeterministic && item->IsDeterministic(false);
  return TzdSqlNodeList::Add(aItem);
}

bool TzdSqlValueList::RefersTo(const std::u16string& aTableName) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetItem(i)->RefersTo(aTableName)) return true;
  }
  return false;
}

bool TzdSqlValueList::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetItem(i)->RefersTo2(aTableName, aColumnName)) return true;
  }
  return false;
}

void TzdSqlValueList::Unbind() {
  for (int32_t i = 0; i < GetCount(); ++i) GetItem(i)->Unbind();
}

std::u16string TzdSqlValueList::ToString() { return u"(" + TzdSqlNodeList::ToString() + u")"; }

// ---------------------------------------------------------------------------
// TzdSqlValueListList

TzdSqlNode* TzdSqlValueListList::Add(TzdSqlNode* aItem) {
  auto* row = dynamic_cast<TzdSqlValueList*>(aItem);
  zdAssert(row != nullptr, kUnit);
  // Reads the flag the row has gathered so far. An item added to the row after this point would
  // not be counted here.
  FIsDeterministic = FIsDeterministic && row->IsDeterministic();
  return TzdSqlNodeList::Add(aItem);
}

void TzdSqlValueListList::Merge(TzdSqlValueListList* aOther) {
  const bool deterministic = FIsDeterministic;
  // The rows go behind those already here, in their own order: 2 rows merged with 3 give 5, and
  // aOther ends up empty. It must be a different list, since its count is read again on each turn
  // while this one grows.
  for (int32_t i = 0; i < aOther->GetCount(); ++i) {
    TzdSqlNode* row = aOther->TzdSqlNodeList::GetItem(i);
    // Without this the moved row would still name the emptied list as its parent.
    row->SetParent(this);
    TzdSqlNodeList::Add(row);
  }
  // The rows now belong here: empty the source without freeing them.
  aOther->SetOwnsItems(false);
  aOther->Clear();
  // Ownership is switched back on so that rows added to aOther later are freed by it as usual.
  aOther->SetOwnsItems(true);
  FIsDeterministic = deterministic;
}

bool TzdSqlValueListList::RefersTo(const std::u16string& aTableName) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetRow(i)->RefersTo(aTableName)) return true;
  }
  return false;
}

bool TzdSqlValueListList::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetRow(i)->RefersTo2(aTableName, aColumnName)) return true;
  }
  return false;
}

void TzdSqlValueListList::Unbind() {
  for (int32_t i = 0; i < GetCount(); ++i) GetRow(i)->Unbind();
}

std::u16string TzdSqlValueListList::ToString() {
  std::u16string text = u"VALUES ";
  // The separator goes in front of each row but the first, so 3 rows get 2 separators and none
  // trails. The parentheses come from the row's own ToString.
  for (int32_t i = 0; i < GetCount(); ++i) text += (i > 0 ? u",\r\n" : u"") + GetRow(i)->ToString();
  return text;
}

// ---------------------------------------------------------------------------
// TzdSqlInsertItem

void TzdSqlInsertItem::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  // The column name is what a copy, a comparison and the stream carry for this item.
  SetColumnNameStr(static_cast<TzdSqlInsertItem*>(aSource)->GetColumnNameStr());
}

TzdSqlNodePtr TzdSqlInsertItem::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlInsertItem>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlInsertItem::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlInsertItem*>(aNode);
  return other != nullptr && &other->GetClassInfo() == &GetClassInfo() &&
         zdSqlSameName(GetColumnNameStr(), other->GetColumnNameStr());
}

void TzdSqlInsertItem::LoadFromStream(TzdSqlPSMReader& aStream) { SetColumnNameStr(aStream.ReadLString()); }

void TzdSqlInsertItem::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteLString(GetColumnNameStr()); }
