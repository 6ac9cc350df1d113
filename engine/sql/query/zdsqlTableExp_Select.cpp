// The SELECT query and its select list: the node, its copies, text, stream
// form and tree questions; see zdsqlTableExp_Select.h.
#include "engine/sql/query/zdsqlTableExp_Select.h"

#include <algorithm>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideString.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/query/zdsqlRowBuilder.h"
#include "engine/sql/query/zdsqlTableExp.h"
#include "engine/sql/query/zdsqlTableExp_SelectGroup.h"

namespace {

// The stored format value in the place of the old fixed limit: a TOP
// factor, the fixed limit and a TOP expression follow ORDER BY.
constexpr int32_t kLimitFormat = -102;

// A copy of a column name (token and text).
TzdSqlColumn* CopyColumn(TzdSqlColumn* aSource, TzdSqlNode* aParent) {
  // A null source gives null, so a select item without an alias is copied without a special case.
  if (aSource == nullptr) return nullptr;
  auto* column = zdCreate<TzdSqlColumn>(aParent);
  column->SetColumnName(aSource->GetColumnName());
  // A name is held either through a token or as plain text. The text is copied just when there is
  // no token, since the token already carries the name.
  if (aSource->GetColumnName() == nullptr) column->SetColumnNameStr(aSource->GetColumnNameStr());
  return column;
}

// Puts the name in double quotes when zdSqlNeedsQuotes asks for it, so that the text can be read
// again as one name. A plain name such as Total is returned unchanged.
std::u16string ColumnText(TzdSqlColumn* aColumn) {
  const std::u16string name = aColumn->GetColumnNameStr();
  return zdSqlNeedsQuotes(name) ? u"\"" + name + u"\"" : name;
}

// Cloning returns a general node pointer; the copy is passed on under the type of the source. Null
// gives an empty owner, which is how Assign carries over absent clauses.
template <class T>
TzdSqlOwned<T> CloneAs(T* aNode, TzdSqlNode* aParent) {
  if (aNode == nullptr) return TzdSqlOwned<T>();
  TzdSqlNodePtr copy = aNode->Clone(aParent);
  return TzdSqlOwned<T>(static_cast<T*>(copy.release()));
}

// An absent node is accepted and gives null. A node of another class raises an invalid cast, and
// as it is still owned by the local pointer at that moment it is freed on the way out.
template <class T>
TzdSqlOwned<T> ReadOptAs(TzdSqlPSMReader& aStream, TzdSqlNode* aOwner) {
  TzdSqlNodePtr node = aStream.ReadNodeOpt(aOwner);
  if (node != nullptr && dynamic_cast<T*>(node.get()) == nullptr) zdRaiseInvalidCast();
  return TzdSqlOwned<T>(static_cast<T*>(node.release()));
}

// Every column reference inside aNode is qualified by aAlias.
bool AllQualified(TzdSqlNode* aNode, const std::u16string& aAlias, TzdStringList& aQualRefList) {
  // An absent clause contains no references and therefore cannot break the rule.
  if (aNode == nullptr) return true;
  bool all = true;
  // The walk does not stop at the first failure: later references are still asked with the same
  // list. The final true takes it into nested SELECTs as well.
  aNode->Traverse(
      [&](TzdSqlNode* aItem, void*) {
        if (auto* ref = dynamic_cast<TzdSqlFieldRef*>(aItem)) {
          if (!ref->AllColumnReferencesQualified(aAlias, aQualRefList)) all = false;
        }
      },
      nullptr, true);
  return all;
}

std::u16string zdUpperCase(std::u16string_view aText) { return zdWideLCMapString(aText, 0, kzdLcmapUpperCase); }

// Prepares text for the prefix tests below, which must not depend on case or on leading blanks.
std::u16string UpperTrim(const std::u16string& aText) { return zdUpperCase(zdTrim(aText)); }

}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlSelection

int32_t TzdSqlSelection::GetIndex() const {
  // The parent of an item may be the list or the SELECT that owns the list, as AddSelectAll shows,
  // so both are tried. An item with neither kind of parent has the index -1.
  if (auto* list = dynamic_cast<TzdSqlNodeList*>(GetParent())) return list->IndexOf(this);
  if (auto* select = dynamic_cast<TzdSqlSELECT*>(GetParent())) {
    if (select->GetSelectionList() != nullptr) return select->GetSelectionList()->IndexOf(this);
  }
  return -1;
}

// The expression and the alias are copied with this item as their parent. An alias missing in the
// source clears the one here.
void TzdSqlSelection::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlSelection*>(aSource);
  FSimpleExpression = CloneAs(source->FSimpleExpression.get(), this);
  FColumn.reset(CopyColumn(source->FColumn.get(), this));
  fNotQualifiable = source->fNotQualifiable;
}

TzdSqlNodePtr TzdSqlSelection::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlSelection>(aParent));
  copy->Assign(this);
  return copy;
}

// A null or foreign node fails the dynamic cast and is not equal. The alias takes part in the
// comparison, fNotQualifiable does not.
bool TzdSqlSelection::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlSelection*>(aNode);
  if (other == nullptr || !NodesIdentical(FSimpleExpression.get(), other->FSimpleExpression.get())) return false;
  // Sorts out the case where just one side has an alias, so "a AS x" differs from "a". After this
  // line both columns are null or both are present, which the next line relies on.
  if ((FColumn == nullptr) != (other->FColumn == nullptr)) return false;
  return FColumn == nullptr || FColumn->GetColumnNameStr() == other->FColumn->GetColumnNameStr();
}

// Needs an expression, as there is no type to fall back on; the other questions of this class
// accept an item without one.
TzdFieldType TzdSqlSelection::GetType(TzdSqlContext* aContext) { return FSimpleExpression->GetType(aContext); }

// The column is stored as its name (a presence flag, then the text): a
// column name node has no stream form of its own.
void TzdSqlSelection::LoadFromStream(TzdSqlPSMReader& aStream) {
  FSimpleExpression = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
  // Clears an alias left from earlier use, because the stream may say that there is none.
  FColumn.reset();
  if (aStream.ReadBool()) {
    FColumn.reset(zdCreate<TzdSqlColumn>(this));
    FColumn->SetColumnNameStr(aStream.ReadLString());
  }
}

// Writes the expression, the presence flag and, if there is an alias, its text. The alias token is
// not stored, so a loaded column has its name as plain text.
void TzdSqlSelection::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNode(FSimpleExpression.get());
  aStream.WriteBool(FColumn != nullptr);
  if (FColumn != nullptr) aStream.WriteLString(FColumn->GetColumnNameStr());
}

// The alias is appended with AS and quoted where needed, for example Price * 2 AS Total. An item
// without expression and alias gives an empty text, which IsStarSelection depends on.
std::u16string TzdSqlSelection::ToString() {
  std::u16string text = FSimpleExpression != nullptr ? FSimpleExpression->ToString() : std::u16string();
  if (FColumn != nullptr) text += u" AS " + ColumnText(FColumn.get());
  return text;
}

// The order is item, expression, alias. The alias column is handed to the callback directly and
// not traversed, and this happens whatever aIncludeNested says.
void TzdSqlSelection::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSimpleExpression != nullptr) FSimpleExpression->Traverse(aCallback, aUserData, aIncludeNested);
  if (FColumn != nullptr) aCallback(FColumn.get(), aUserData);
}

// Without an expression there is nothing unqualified, so the answer is true, whereas the reference
// questions below answer false in that case.
bool TzdSqlSelection::AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) {
  return FSimpleExpression == nullptr || FSimpleExpression->AllColumnReferencesQualified(aAliasName, aQualRefList);
}

bool TzdSqlSelection::IsAggregateExpression(bool aStrict) {
  return FSimpleExpression != nullptr && FSimpleExpression->IsAggregateExpression(aStrict);
}

bool TzdSqlSelection::IsColumnRefExpr() { return FSimpleExpression != nullptr && FSimpleExpression->IsColumnRefExpr(); }

bool TzdSqlSelection::RefersTo(const std::u16string& aTableName) {
  return FSimpleExpression != nullptr && FSimpleExpression->RefersTo(aTableName);
}

// This overload with a column name corresponds to RefersTo2 of the other nodes, and
// TzdSqlSelectionList::RefersTo2 calls it.
bool TzdSqlSelection::RefersTo(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return FSimpleExpression != nullptr && FSimpleExpression->RefersTo2(aTableName, aColumnName);
}

bool TzdSqlSelection::RefersToContextVars(TzdSqlContext* aContext) {
  return FSimpleExpression != nullptr && FSimpleExpression->RefersToContextVars(aContext);
}

bool TzdSqlSelection::Simplify() { return FSimpleExpression != nullptr && FSimpleExpression->Simplify(); }

// ---------------------------------------------------------------------------
// TzdSqlSelectionList

TzdSqlSelectionList::TzdSqlSelectionList(TzdSqlNode* aOwner) : TzdSqlNodeList(aOwner) { SetOwnsItems(false); }

// The base list is told not to own its items, so they are freed here. The same item may stand in
// the list more than once; collecting distinct pointers first frees it once. For the items p, q, p
// the vector holds p and q.
TzdSqlSelectionList::~TzdSqlSelectionList() {
  std::vector<TzdSqlNode*> items;
  for (int32_t i = 0; i < GetCount(); ++i) {
    TzdSqlNode* item = GetItem(i);
    if (std::find(items.begin(), items.end(), item) == items.end()) items.push_back(item);
  }
  // The list is emptied before the items are freed, so it holds no pointers to destroyed nodes
  // when the base destructor runs.
  Clear();
  for (TzdSqlNode* item : items) zdFree(item);
}

// The cast is unchecked: the list must hold nothing but select items, and the code that adds nodes
// has to see to that.
TzdSqlSelection* TzdSqlSelectionList::GetSelection(int32_t aIndex) const {
  return static_cast<TzdSqlSelection*>(GetItem(aIndex));
}

// Returns the item to the caller, who becomes responsible for freeing it, as the destructor no
// longer finds it in the list. The remaining items keep their order: removing index 1 from three
// items leaves the former 0 and 2.
TzdSqlSelection* TzdSqlSelectionList::Remove(int32_t aIndex) {
  TzdSqlSelection* item = GetSelection(aIndex);
  // Rebuild without the item: the base list offers no removal.
  std::vector<TzdSqlNode*> rest;
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (i != aIndex) rest.push_back(GetItem(i));
  }
  // Clearing does not destroy the items, because the list does not own them; the saved pointers
  // can be added again.
  Clear();
  for (TzdSqlNode* node : rest) Add(node);
  return item;
}

// One step for every item in the same call: the items do not touch each
// other, and a statement pass per item of a long list is the costly part.
bool TzdSqlSelectionList::Simplify() {
  bool changed = false;
  // The call stands to the left of the or on purpose. With changed on the left, the first success
  // would keep the remaining items from being simplified in this pass.
  for (int32_t i = 0; i < GetCount(); ++i) changed = GetSelection(i)->Simplify() || changed;
  return changed;
}

bool TzdSqlSelectionList::RefersTo(const std::u16string& aTableName) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetSelection(i)->RefersTo(aTableName)) return true;
  }
  return false;
}

bool TzdSqlSelectionList::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetSelection(i)->RefersTo(aTableName, aColumnName)) return true;
  }
  return false;
}

bool TzdSqlSelectionList::RefersToContextVars(TzdSqlContext* aContext) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (GetSelection(i)->RefersToContextVars(aContext)) return true;
  }
  return false;
}

// Stops at the first item that fails, so the items after it are not asked and do not see
// aQualRefList.
bool TzdSqlSelectionList::AllColumnReferencesQualified(const std::u16string& aAliasName,
                                                       TzdStringList& aQualRefList) {
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (!GetSelection(i)->AllColumnReferencesQualified(aAliasName, aQualRefList)) return false;
  }
  return true;
}

// A test on the text, not on the tree. With the alias t the prefix is "T.", and an item printed as
// t.Price passes after conversion to upper case. Just the beginning of each item is examined, so
// t.a + b passes too. An empty list gives true, an empty alias false.
bool TzdSqlSelectionList::IsQualifiedColumnList(const std::u16string& aAlias) {
  if (aAlias.empty()) return false;
  const std::u16string prefix = zdUpperCase(aAlias) + u".";
  for (int32_t i = 0; i < GetCount(); ++i) {
    if (UpperTrim(GetSelection(i)->ToString()).rfind(prefix, 0) != 0) return false;
  }
  return true;
}

// A star is stored as one item whose text is empty, which is the form AddSelectAll builds.
// ToString of the SELECT turns the empty text back into an asterisk.
bool TzdSqlSelectionList::IsStarSelection() {
  return GetCount() == 1 && zdTrim(GetSelection(0)->ToString()).empty();
}

void TzdSqlSelectionList::QualifyColumns(const std::u16string& aTableName) {
  const std::u16string prefix = zdUpperCase(aTableName) + u".";
  for (int32_t i = 0; i < GetCount(); ++i) {
    TzdSqlSelection* item = GetSelection(i);
    // An item whose text already begins with the qualifier is skipped as a whole, including
    // further references inside it.
    if (UpperTrim(item->ToString()).rfind(prefix, 0) == 0) continue;
    // Sets the table name on bare references and leaves qualified ones alone: with t, the item a +
    // u.b becomes t.a + u.b. The walk runs without nested queries, so the columns of a subquery
    // keep their names and are resolved against its own tables.
    item->Traverse(
        [&](TzdSqlNode* aNode, void*) {
          auto* ref = dynamic_cast<TzdSqlFieldRef*>(aNode);
          if (ref == nullptr || !ref->GetTableNameStr().empty()) return;
          // A call keeps its bare name (the qualifier would make "t.ABS" a
          // column); the columns of its arguments are visited on their own.
          if (ref->GetArgCount() > 0 || ref->IsUnqualifiedFunction()) return;
          ref->SetTableNameStr(aTableName);
        },
        nullptr, false);
  }
}

// Builds the smallest complete expression tree, with one term and one column factor, around a
// field reference that has no name. The empty name is what marks the star.
void TzdSqlSelectionList::AddSelectAll() {
  // The item gets the owner of the list as its parent if there is one, otherwise the list.
  // GetIndex of the item handles both cases.
  TzdSqlNode* owner = GetListOwner() != nullptr ? GetListOwner() : this;
  TzdSqlOwned<TzdSqlSelection> item(zdCreate<TzdSqlSelection>(owner));
  auto* expression = zdCreate<TzdSqlSimpleExpression>(item.get());
  item->SetSimpleExpression(expression);
  TzdSqlTerm* term = expression->AddTerm(zdCreate<TzdSqlTerm>(expression));
  auto* factor = static_cast<TzdSqlFacColumn*>(term->AddFactor(zdCreate<TzdSqlFacColumn>(term)));
  factor->SetFieldRef(zdCreate<TzdSqlFieldRef>(factor));
  // Ownership passes from the local pointer to the list, whose destructor frees the item.
  Add(item.release());
}

TzdSqlNodePtr TzdSqlSelectionList::Clone(TzdSqlNode* aParent) { return TzdSqlNodeList::Clone(aParent); }

// ---------------------------------------------------------------------------
// TzdSqlSELECT: construction and clauses

TzdSqlSELECT::TzdSqlSELECT(TzdSqlNode* aParent)
    : TzdSqlColumnListOwner(aParent),
      TablesReferencedByOrder(zdCreate<TzdInternalTableRefList>()),
      TableAliases(TzdFastStringListIC::CreateSorted(TzdDuplicates::dupError)),
      FOrderByScope(zdCreate<TzdSqlOrderByScope>()) {}

void TzdSqlSELECT::BeforeDestruction() {
  // Detached ahead of the rest, so that the cleanup below runs without this link.
  ssRequestClose.Detach();
  // Nothing may raise here: a failing unbind leaves the tables to their
  // owners' destruction.
  try {
    Unbind();
  } catch (...) {
  }
  // Stands outside the try block and so runs even when Unbind has stopped halfway. The results are
  // freed before the base class takes its turn.
  FreeOwnedResult();
  FreeKeptResult();
  fKeptGrouping.reset();
  TzdSqlColumnListOwner::BeforeDestruction();
}

TzdSqlSELECT::~TzdSqlSELECT() = default;

// This setter and the ones below take ownership of the node and destroy the one set before. Null
// removes the clause.
void TzdSqlSELECT::SetLimitIntFactor(TzdSqlFacParm* aValue) { fLimitIntFactor.reset(aValue); }
void TzdSqlSELECT::SetLimitStartFactor(TzdSqlFacParm* aValue) { fLimitStartFactor.reset(aValue); }
void TzdSqlSELECT::SetSelectionList(TzdSqlSelectionList* aValue) { FSelectionList.reset(aValue); }
void TzdSqlSELECT::SetTableRefList(TzdSqlTableRefList* aValue) { FTableRefList.reset(aValue); }
void TzdSqlSELECT::SetGroupColumnList(TzdSqlGroupColumnList* aValue) { FGroupColumnList.reset(aValue); }
void TzdSqlSELECT::SetCondExpWhere(TzdSqlCondExp* aValue) { FCondExpWhere.reset(aValue); }
void TzdSqlSELECT::SetCondExpHaving(TzdSqlCondExp* aValue) { FCondExpHaving.reset(aValue); }
void TzdSqlSELECT::SetOrderList(TzdSqlOrderList* aValue) { FOrderList.reset(aValue); }

// Both members are cleared before the table is freed, so code that runs during the destruction
// finds no result instead of a dying one. A table with another owner is merely forgotten, since
// freeing it is that owner's task.
void TzdSqlSELECT::FreeOwnedResult() {
  TzdSqlTableProxy* result = FResultTable;
  FResultTable = nullptr;
  HaveData = false;
  if (result != nullptr && result->GetOwner() == this) zdFree(result);
}

// ---------------------------------------------------------------------------
// Copies, comparison, text

void TzdSqlSELECT::Assign(TzdSqlNode* aSource) {
  // A source that is not a SELECT is left to the base class. The copy below covers the syntax of
  // the query; FResultTable and HaveData are not touched.
  auto* source = dynamic_cast<TzdSqlSELECT*>(aSource);
  if (source == nullptr) {
    TzdSqlColumnListOwner::Assign(aSource);
    return;
  }
  TzdSqlLockNode::Assign(aSource);
  FDistinct = source->FDistinct;
  // Taken through the getter, unlike the fields around it, so the copy receives the limit as the
  // source reports it. The factors and expressions behind the limits are cloned further down.
  FLimitInt = source->GetLimitInt();
  FLimitStart = source->FLimitStart;
  FLimitPercent = source->FLimitPercent;
  FFixedLimitInt = source->FFixedLimitInt;
  FFixedLimitStart = source->FFixedLimitStart;
  fLimitIntFactor = CloneAs(source->fLimitIntFactor.get(), this);
  fLimitStartFactor = CloneAs(source->fLimitStartFactor.get(), this);
  fLimitIntExp = CloneAs(source->fLimitIntExp.get(), this);
  fLimitStartExp = CloneAs(source->fLimitStartExp.get(), this);
  FSelectionList = CloneAs(source->FSelectionList.get(), this);
  // The table list is built here and filled through Assign instead of being cloned. The old list
  // is dropped first, so a source without FROM leaves none behind.
  FTableRefList.reset();
  if (source->FTableRefList != nullptr) {
    FTableRefList.reset(zdCreate<TzdSqlTableRefList>(this));
    FTableRefList->Assign(source->FTableRefList.get());
  }
  FCondExpWhere = CloneAs(source->FCondExpWhere.get(), this);
  FGroupColumnList = CloneAs(source->FGroupColumnList.get(), this);
  FCondExpHaving = CloneAs(source->FCondExpHaving.get(), this);
  FOrderList = CloneAs(source->FOrderList.get(), this);
  // Same rule as in CopyColumn: the token is taken over, and the text is set separately just when
  // the source has no token. The database name follows the same pattern.
  FTargetTable.SetToken(source->FTargetTable.GetToken());
  if (source->FTargetTable.GetToken() == nullptr) FTargetTable.Set(source->GetTargetTablestr());
  FTargetDatabase.SetToken(source->FTargetDatabase.GetToken());
  if (source->FTargetDatabase.GetToken() == nullptr) FTargetDatabase.Set(source->GetTargetDatabasestr());
}

TzdSqlNodePtr TzdSqlSELECT::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlSELECT>(aParent));
  copy->Assign(this);
  return copy;
}

// Both conditions must hold for the same table reference: it is marked as an auto filter and its
// alias matches. A SELECT without a FROM list has no such alias, which the loop condition covers.
bool TzdSqlSELECT::IsAutoFilterAlias(const std::u16string& aAlias) {
  for (int32_t i = 0; FTableRefList != nullptr && i < FTableRefList->GetCount(); ++i) {
    const TzdSqlTableRef* reference = FTableRefList->GetTableRef(i);
    if (reference->FIsAutoFilter && zdSqlSameName(reference->GetAliasStr(), aAlias)) return true;
  }
  return false;
}

// The flag and the target names are compared before the clauses, as they cost less. Target names
// go through zdSqlSameName, the clauses through NodesIdentical.
bool TzdSqlSELECT::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlSELECT*>(aNode);
  if (other == nullptr || other->FDistinct != FDistinct) return false;
  if (!zdSqlSameName(GetTargetTablestr(), other->GetTargetTablestr())) return false;
  if (!zdSqlSameName(GetTargetDatabasestr(), other->GetTargetDatabasestr())) return false;
  return NodesIdentical(FSelectionList.get(), other->FSelectionList.get()) &&
         NodesIdentical(FTableRefList.get(), other->FTableRefList.get()) &&
         NodesIdentical(FCondExpWhere.get(), other->FCondExpWhere.get()) &&
         NodesIdentical(FGroupColumnList.get(), other->FGroupColumnList.get()) &&
         NodesIdentical(FCondExpHaving.get(), other->FCondExpHaving.get()) &&
         NodesIdentical(FOrderList.get(), other->FOrderList.get());
}

std::u16string TzdSqlSELECT::ToString() {
  std::u16string text = u"SELECT";
  if (FDistinct) text += u" DISTINCT";
  // A negative limit means that there is none, while TOP 0 is a real limit and is printed. With
  // limit 10, the percent flag and start 5 the text reads TOP 10 PERCENT, 5; a start of -1 is left
  // out.
  if (GetLimitInt() >= 0) text += u" TOP " + zdIntToStr(GetLimitInt());
  if (FLimitPercent) text += u" PERCENT";
  if (FLimitStart != -1) text += u", " + zdIntToStr(FLimitStart);
  const std::u16string list = FSelectionList != nullptr ? FSelectionList->ToString() : std::u16string();
  // An empty list text stands for all columns and is printed as an asterisk, whether the list is
  // missing or holds the star item.
  text += zdTrim(list).empty() ? u" *" : u" " + list;
  if (!GetTargetTablestr().empty()) {
    text += u" INTO ";
    if (!GetTargetDatabasestr().empty()) text += GetTargetDatabasestr() + u".";
    text += GetTargetTablestr();
  }
  // No blank follows FROM here; the text of the table list has to bring its own.
  if (FTableRefList != nullptr) text += u" FROM" + FTableRefList->ToString();
  if (FCondExpWhere != nullptr) text += u" WHERE " + FCondExpWhere->ToString();
  if (FGroupColumnList != nullptr) text += u" GROUP BY " + FGroupColumnList->ToString();
  if (FCondExpHaving != nullptr) text += u" HAVING " + FCondExpHaving->ToString();
  if (FOrderList != nullptr) text += u" ORDER BY " + FOrderList->ToString();
  return text;
}

void TzdSqlSELECT::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  // Without aIncludeNested a SELECT hides itself and all its clauses from the walk. QualifyColumns
  // and RefersTo2 rely on this to stay out of subqueries.
  if (!aIncludeNested) return;
  aCallback(this, aUserData);
  // The clauses are visited in the order in which they are written in SQL, and absent ones are
  // skipped.
  TzdSqlNode* parts[] = {FSelectionList.get(), FTableRefList.get(), FCondExpWhere.get(),
                         FGroupColumnList.get(), FCondExpHaving.get(), FOrderList.get()};
  for (TzdSqlNode* part : parts) {
    if (part != nullptr) part->Traverse(aCallback, aUserData, aIncludeNested);
  }
}

// ---------------------------------------------------------------------------
// The node stream

void TzdSqlSELECT::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteBool(FDistinct);
  // The marker takes the position where a plain limit may stand, so the reader can tell both forms
  // apart. The limit itself follows at the end.
  aStream.WriteInt(kLimitFormat);
  aStream.WriteInt(FLimitStart);
  aStream.WriteBool(FLimitPercent);
  aStream.WriteNodeOpt(FSelectionList.get());
  aStream.WriteLString(GetTargetTablestr());
  aStream.WriteLString(GetTargetDatabasestr());
  // The table list is written as a mandatory node and read back the same way, while the other
  // clauses carry a mark for their absence.
  aStream.WriteNode(FTableRefList.get());
  aStream.WriteNodeOpt(FCondExpWhere.get());
  aStream.WriteNodeOpt(FGroupColumnList.get());
  aStream.WriteNodeOpt(FCondExpHaving.get());
  aStream.WriteNodeOpt(FOrderList.get());
  // These three values form the tail that the marker announces. Their order must match the two
  // format tests in LoadFromStream.
  aStream.WriteNodeOpt(fLimitIntFactor.get());
  aStream.WriteInt(FFixedLimitInt);
  aStream.WriteNodeOpt(fLimitIntExp.get());
}

void TzdSqlSELECT::LoadFromStream(TzdSqlPSMReader& aStream) {
  FDistinct = aStream.ReadBool();
  // This number is either the limit itself or a format marker. A value of 25 is a limit and no
  // tail is read; -101 announces a factor and the fixed limit; -102 announces the expression as
  // well.
  const int32_t format = aStream.ReadInt();
  // Right when the number is a plain limit. If it is a marker, the value read from the tail
  // replaces it below.
  FFixedLimitInt = format;
  FLimitStart = aStream.ReadInt();
  FLimitPercent = aStream.ReadBool();
  FSelectionList = ReadOptAs<TzdSqlSelectionList>(aStream, this);
  FTargetTable.Set(aStream.ReadLString());
  FTargetDatabase.Set(aStream.ReadLString());
  FTableRefList = aStream.ReadNodeAs<TzdSqlTableRefList>(this);
  FCondExpWhere = ReadOptAs<TzdSqlCondExp>(aStream, this);
  FGroupColumnList = ReadOptAs<TzdSqlGroupColumnList>(aStream, this);
  FCondExpHaving = ReadOptAs<TzdSqlCondExp>(aStream, this);
  FOrderList = ReadOptAs<TzdSqlOrderList>(aStream, this);
  if (format < -100) {
    // The stored parameter keeps its own index: loading must not renumber
    // the parameters of the routine or view it belongs to.
    fLimitIntFactor = ReadOptAs<TzdSqlFacParm>(aStream, this);
    FFixedLimitInt = aStream.ReadInt();
  }
  if (format < -101) {
    // Read as a general node and kept just when it is a simple expression. A node of another class
    // is freed without an error, unlike in ReadOptAs, but it has still been consumed from the
    // stream.
    TzdSqlNodePtr expression = aStream.ReadNodeOpt(this);
    if (dynamic_cast<TzdSqlSimpleExpression*>(expression.get()) != nullptr) {
      fLimitIntExp.reset(static_cast<TzdSqlSimpleExpression*>(expression.release()));
    }
  }
}

// ---------------------------------------------------------------------------
// Questions about the tree

void TzdSqlSELECT::ParametersChanged() {
  TzdSqlColumnListOwner::ParametersChanged();
  // The rows were selected with the former parameter values, so the result is dropped and HaveData
  // reset.
  FreeOwnedResult();
}

bool TzdSqlSELECT::RefersTo(const std::u16string& aTableName) {
  // An alias hides a table of the same name. With FROM Orders Customers the name Customers means
  // Orders, so the question about a table Customers is answered with false before the clauses are
  // asked.
  if (FTableRefList != nullptr && FTableRefList->HasSuchAlias(aTableName)) return false;
  // The INTO target counts as a reference too, although the query writes to it and does not read
  // it.
  if (!GetTargetTablestr().empty() && zdSqlSameName(GetTargetTablestr(), aTableName)) return true;
  return (FSelectionList != nullptr && FSelectionList->RefersTo(aTableName)) ||
         (FTableRefList != nullptr && FTableRefList->RefersTo(aTableName)) ||
         (FCondExpWhere != nullptr && FCondExpWhere->RefersTo(aTableName)) ||
         (FCondExpHaving != nullptr && FCondExpHaving->RefersTo(aTableName));
}

bool TzdSqlSELECT::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  if (FSelectionList != nullptr && FSelectionList->RefersTo2(aTableName, aColumnName)) return true;
  // ORDER BY and GROUP BY name columns directly.
  bool found = false;
  auto byName = [&](TzdSqlNode* aNode, void*) {
    auto* column = dynamic_cast<TzdSqlBaseColumn*>(aNode);
    // A column without a table name may belong to the table in question, so it counts as a
    // reference. ORDER BY Name is a hit for Name in Orders; ORDER BY Customers.Name is not.
    if (column == nullptr || !zdSqlSameName(column->GetFieldNameStr(), aColumnName)) return;
    if (column->GetTableNameStr().empty() || zdSqlSameName(column->GetTableNameStr(), aTableName)) found = true;
  };
  // Both walks exclude nested queries and share one flag. They run to the end even after a hit,
  // because the callback cannot stop them.
  if (FOrderList != nullptr) FOrderList->Traverse(byName, nullptr, false);
  if (FGroupColumnList != nullptr) FGroupColumnList->Traverse(byName, nullptr, false);
  if (found) return true;
  return (FTableRefList != nullptr && FTableRefList->RefersTo2(aTableName, aColumnName)) ||
         (FCondExpWhere != nullptr && FCondExpWhere->RefersTo2(aTableName, aColumnName)) ||
         (FCondExpHaving != nullptr && FCondExpHaving->RefersTo2(aTableName, aColumnName));
}

bool TzdSqlSELECT::RefersToContextVars(TzdSqlContext* aContext) {
  // The answer is worked out once and then returned for later calls, whatever context they pass.
  if (FContextVarsChecked) return FRefersToContextVars;
  // The clauses are asked in bound form, so an unbound query is bound first. If that raises, the
  // checked flag stays unset and the next call tries again.
  if (!Bound) Bind(true, aContext);
  FRefersToContextVars = (FSelectionList != nullptr && FSelectionList->RefersToContextVars(aContext)) ||
                         (FCondExpWhere != nullptr && FCondExpWhere->RefersToContextVars(aContext)) ||
                         (FTableRefList != nullptr && FTableRefList->RefersToContextVars(aContext));
  FContextVarsChecked = true;
  return FRefersToContextVars;
}

// The FROM list decides alone; a query without one does not refer to temporary tables.
bool TzdSqlSELECT::RefersToTemp() { return FTableRefList != nullptr && FTableRefList->RefersToTemp(); }

// The null test keeps a null argument from matching when there is no result yet. Tables that
// belong to results further down are found through the FROM list.
bool TzdSqlSELECT::IsResultTable(TzdSqlTableProxy* aTable) {
  if (aTable != nullptr && aTable == FResultTable) return true;
  return FTableRefList != nullptr && FTableRefList->IsResultTable(aTable);
}

// Clauses after the first failure are not asked, so aQualRefList is complete only when the answer
// is true. An absent clause counts as qualified.
bool TzdSqlSELECT::AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) {
  return (FSelectionList == nullptr || FSelectionList->AllColumnReferencesQualified(aAliasName, aQualRefList)) &&
         AllQualified(FCondExpWhere.get(), aAliasName, aQualRefList) &&
         AllQualified(FCondExpHaving.get(), aAliasName, aQualRefList) &&
         AllQualified(FOrderList.get(), aAliasName, aQualRefList);
}

// Tells from the class of the parent whether this query serves as an operand inside an expression,
// as with EXISTS or IN. A SELECT without a parent fails all the casts and gives false.
bool TzdSqlSELECT::IsSelection() {
  TzdSqlNode* parent = GetParent();
  return dynamic_cast<TzdSqlFacSub*>(parent) != nullptr || dynamic_cast<TzdSqlAllOrAnyClause*>(parent) != nullptr ||
         dynamic_cast<TzdSqlCPExists*>(parent) != nullptr || dynamic_cast<TzdSqlCPMatch*>(parent) != nullptr ||
         dynamic_cast<TzdSqlInSub*>(parent) != nullptr;
}

bool TzdSqlSELECT::WhereIsValidFilterStatement() {
  return FCondExpWhere != nullptr && FCondExpWhere->IsValidFilterStatement();
}

// A query without WHERE has nothing to validate and is accepted silently, whereas the two
// evaluating methods below raise in that case.
void TzdSqlSELECT::BindWhere(TzdSqlContext* aContext) {
  if (FCondExpWhere != nullptr) FCondExpWhere->Validate(aContext);
}

TzdSqlTriStateBool TzdSqlSELECT::EvaluateWhere(TzdSqlContext* aContext) {
  // Without a condition there is no meaningful result, so the call raises instead of treating the
  // row as accepted.
  if (FCondExpWhere == nullptr) throw EzdInternalSQLException(u"No WHERE clause in SQL expression");
  // The value has three states, so the caller can tell an unknown condition from a false one.
  const TzdSqlTriStateBool value = FCondExpWhere->AsBoolean(aContext);
  // The filter's result table is the caller's: dropped, not freed.
  FResultTable = nullptr;
  return value;
}

// Uses the WHERE slot as a holder for an expression and returns its value as a variant, without
// turning it into a truth value. Unlike EvaluateWhere it leaves FResultTable as it is.
TzdVariant TzdSqlSELECT::EvaluateFirst(TzdSqlContext* aContext) {
  if (FCondExpWhere == nullptr) throw EzdInternalSQLException(u"No WHERE clause in SQL expression");
  TzdVariant value;
  FCondExpWhere->GetValue(aContext, value);
  return value;
}
