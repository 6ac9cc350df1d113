// Table references: names, copies, comparison, text and the node stream;
// see zdsqlTableExp_TableRef.h. Resolution to tables is in
// zdsqlTableExp_TableRefResolve.cpp, the registry of referenced tables in
// zdsqlTableExp_TableRefRegistry.cpp, the FROM list in
// zdsqlTableExp_TableRefList.cpp.
#include "engine/sql/query/zdsqlTableExp_TableRef.h"

#include <utility>

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/query/zdsqlTableExp.h"

// ---------------------------------------------------------------------------
// TzdSqlExecParm

std::u16string TzdSqlExecParm::ToString() const { return FValueExp ? FValueExp->ToString() : std::u16string(); }

// An argument without a value expression refers to nothing, so the null test answers false before
// the expression is asked.
bool TzdSqlExecParm::RefersTo(const std::u16string& aTableName) const {
  return FValueExp && FValueExp->RefersTo(aTableName);
}

bool TzdSqlExecParm::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) const {
  return FValueExp && FValueExp->RefersTo2(aTableName, aColumnName);
}

void TzdSqlExecParm::Unbind() {
  if (FValueExp) FValueExp->Unbind();
}

// ---------------------------------------------------------------------------
// TzdSqlWatchedTable

TzdSqlWatchedTable::~TzdSqlWatchedTable() {
  // Only the notification is withdrawn here, because its callback captures this object. The proxy
  // itself is not freed: a holder that may own it has to call Drop first, as ~TzdSqlTableRef does.
  if (wtTable != nullptr) wtTable->RemoveDestroyNotifification(wtToken);
}

// Switches in a fixed order: unhook the old proxy, store and watch the new one, and only then free
// the old one. Freeing last means that code run by the free already finds the new state in this
// holder.
void TzdSqlWatchedTable::Set(TzdSqlTableProxy* aTable, bool aFreeOld, const TzdObject* aOwner) {
  // Setting the held proxy again keeps its token and frees nothing, even with aFreeOld; otherwise
  // the proxy just passed in could be destroyed.
  if (aTable == wtTable) return;
  TzdSqlTableProxy* old = wtTable;
  if (old != nullptr) old->RemoveDestroyNotifification(wtToken);
  wtTable = aTable;
  wtToken = 0;
  if (aTable != nullptr) {
    // The token is kept so that this callback can be removed later. The lambda holds the holder's
    // address, which is why the class cannot be copied.
    wtToken = aTable->AddDestroyNotifification([this](TzdSqlTableProxy* aSender) {
      if (aSender == wtTable) {
        wtTable = nullptr;
        wtToken = 0;
      }
    });
  }
  // A proxy with another owner, or a call without aOwner, is merely forgotten; freeing it here
  // would leave its real owner with a dangling pointer.
  if (old != nullptr && aFreeOld && aOwner != nullptr && old->GetOwner() == aOwner) zdFree(old);
}

// ---------------------------------------------------------------------------
// TzdSqlTableRef: construction and names

TzdSqlTableRef::TzdSqlTableRef(TzdSqlNode* aParent) : TzdSqlLockNode(aParent) {}

// The watched tables are dropped explicitly because their own destructors only unhook. Passing
// this as owner frees the proxies this reference owns and leaves the others alone.
TzdSqlTableRef::~TzdSqlTableRef() {
  ClearRenamed();
  FuncTable.Drop(this);
  FTableInternal.Drop(this);
  ReleaseTargetFunc();
}

// The expression stays guarded by value until the argument object exists, so it is not leaked if
// creating that object throws.
void TzdSqlTableRef::AddParm(TzdSqlSimpleExpression* aValueExp) {
  TzdSqlOwned<TzdSqlSimpleExpression> value(aValueExp);
  std::unique_ptr<TzdSqlExecParm, TzdFreeDeleter> parm(zdCreate<TzdSqlExecParm>(value.get()));
  value.release();  // the argument holds it now
  FParmList.push_back(std::move(parm));
}

// Takes aValue over and frees the previous query expression; null leaves the reference without
// one, which changes its kind when it has no table name.
void TzdSqlTableRef::SetTableExp(TzdSqlTableExp* aValue) { FTableExp.reset(aValue); }

// The result can change with the owner statement while no qualifier is stored. Assign, MoveTo and
// SaveToStream therefore write the result down as an explicit name.
std::u16string TzdSqlTableRef::GetDatabaseNameStr() const {
  std::u16string name = FDatabaseName.Get();
  if (!name.empty()) return name;
  TzdSqlRootNode* owner = GetOwner();
  TzdSqlDatabaseProxy* database = owner != nullptr ? owner->GetDatabase() : nullptr;
  return database != nullptr ? database->GetDefaultDatabaseStr() : std::u16string();
}

// For Orders AS o the answer is "o", for plain Orders it is "Orders", and for a derived table
// without alias it is "UNNAMED".
std::u16string TzdSqlTableRef::GetSQLName() const {
  std::u16string name = GetAliasStr();
  if (name.empty()) name = GetTablenameStr();
  return name.empty() ? std::u16string(u"UNNAMED") : name;
}

std::u16string TzdSqlTableRef::LocationStr() const { return TokenPosStr(GetTablename()); }

std::u16string TzdSqlTableRef::AliasLocationStr() const { return TokenPosStr(GetAlias()); }

std::vector<std::u16string> TzdSqlTableRef::ColumnNames() const {
  std::vector<std::u16string> names;
  if (!FColumnList) return names;
  for (int32_t i = 0; i < FColumnList->GetCount(); ++i) {
    auto* item = dynamic_cast<TzdSqlInsertItem*>(FColumnList->GetItem(i));
    if (item != nullptr) names.push_back(item->GetColumnNameStr());
  }
  return names;
}

// ---------------------------------------------------------------------------
// Copy, comparison, text, traversal and stream

namespace {

// A copy of a column-name list (TzdSqlInsertItem names) under aParent.
TzdSqlOwned<TzdSqlNodeList> CloneColumnNames(TzdSqlNodeList* aSource, TzdSqlNode* aParent) {
  // No list stays null instead of becoming an empty list, since SameColumnNames and ToString treat
  // the two differently.
  if (aSource == nullptr) return nullptr;
  TzdSqlOwned<TzdSqlNodeList> copy(zdCreate<TzdSqlNodeList>(aParent));
  for (int32_t i = 0; i < aSource->GetCount(); ++i) {
    auto* item = dynamic_cast<TzdSqlInsertItem*>(aSource->GetItem(i));
    zdAssert(item != nullptr, u"zdsqlTableExp");
    TzdSqlOwned<TzdSqlInsertItem> name(zdCreate<TzdSqlInsertItem>(aParent));
    name->SetColumnNameStr(item->GetColumnNameStr());
    copy->Add(name.release());
  }
  return copy;
}

// Two column-name lists name the same columns in the same order.
bool SameColumnNames(TzdSqlNodeList* a, TzdSqlNodeList* b) {
  // A missing list equals only another missing list, not an empty one.
  if (a == nullptr || b == nullptr) return a == b;
  if (a->GetCount() != b->GetCount()) return false;
  for (int32_t i = 0; i < a->GetCount(); ++i) {
    auto* x = dynamic_cast<TzdSqlInsertItem*>(a->GetItem(i));
    auto* y = dynamic_cast<TzdSqlInsertItem*>(b->GetItem(i));
    if (x == nullptr || y == nullptr || !zdSqlSameName(x->GetColumnNameStr(), y->GetColumnNameStr())) return false;
  }
  return true;
}

// The list must not be null; ToString tests for that before calling.
std::u16string ColumnNamesText(TzdSqlNodeList* aList) {
  std::u16string text;
  for (int32_t i = 0; i < aList->GetCount(); ++i) {
    auto* item = dynamic_cast<TzdSqlInsertItem*>(aList->GetItem(i));
    if (i > 0) text += u", ";
    if (item != nullptr) text += item->GetColumnNameStr();
  }
  return text;
}

}  // namespace

// Copies the definition only: names, query expression, column names and arguments. Opened tables
// and the resolved function stay behind. The database is the source's effective one, so an
// unqualified source with default database Sales gives a copy qualified with Sales.
void TzdSqlTableRef::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlTableRef*>(aSource);
  SetTablenameStr(source->GetTablenameStr());
  SetDatabaseNameStr(source->GetDatabaseNameStr());
  AssignedLocation = source->LocationStr();
  SetAliasStr(source->GetAliasStr());
  FTableExp.reset();
  if (source->FTableExp) {
    // The clone gets this reference as parent, not the source, so the copied tree hangs under its
    // new holder.
    TzdSqlNodePtr copy = source->FTableExp->Clone(this);
    FTableExp.reset(static_cast<TzdSqlTableExp*>(copy.release()));
  }
  FColumnList = CloneColumnNames(source->FColumnList.get(), this);
  SetFuncNameStr(source->GetFuncNameStr());
  FParmList.clear();
  for (const auto& parm : source->FParmList) {
    // An argument is not a node and has no Clone, so its value expression is cloned and wrapped
    // anew by AddParm. Each source argument must have an expression.
    TzdSqlNodePtr copy = parm->GetValueExp()->Clone(this);
    AddParm(static_cast<TzdSqlSimpleExpression*>(copy.release()));
  }
}

void TzdSqlTableRef::MoveTo(TzdSqlNode* aParent) {
  zdAssert(CanMove(), u"zdsqlTableExp");
  // What Assign would have written, taken while the old owner still gives
  // the default database.
  SetTablenameStr(GetTablenameStr());
  // The getter's fallback goes through the owner, which is replaced at the end. Storing its answer
  // now keeps an unqualified name on the same database after the move.
  SetDatabaseNameStr(GetDatabaseNameStr());
  AssignedLocation = LocationStr();
  SetAliasStr(GetAliasStr());
  SetFuncNameStr(GetFuncNameStr());
  IsView = false;
  FIsAutoFilter = false;
  IsStandalone = false;
  TzdSqlRootNode* root = aParent->AsRootNode();
  // A root node is itself the owner of what stands directly under it; for any other parent the
  // owner is taken from that parent.
  TzdSqlRootNode* owner = root != nullptr ? root : aParent->GetOwner();
  SetParent(aParent);
  SetOwner(owner);
}

TzdSqlNodePtr TzdSqlTableRef::Clone(TzdSqlNode* aParent) {
  // Creating through the class info yields the same runtime class, which the CheckSameClass in
  // Assign demands.
  TzdSqlNodePtr copy(ClassInfo().Create(aParent));
  copy->Assign(this);
  return copy;
}

// Database names are compared in their effective form, so Orders and Sales.Orders match when Sales
// is the default database of the first.
bool TzdSqlTableRef::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlTableRef*>(aNode);
  if (other == nullptr) return false;
  return zdSqlSameName(GetTablenameStr(), other->GetTablenameStr()) &&
         zdSqlSameName(GetDatabaseNameStr(), other->GetDatabaseNameStr()) &&
         zdSqlSameName(GetAliasStr(), other->GetAliasStr()) && NodesIdentical(FTableExp.get(), other->FTableExp.get()) &&
         SameColumnNames(FColumnList.get(), other->FColumnList.get());
}

// Each form starts with a blank. With database Sales, table Orders and alias o the text is "
// Sales.Orders AS o".
std::u16string TzdSqlTableRef::ToString() {
  const std::u16string database = GetDatabaseNameStr();
  const std::u16string alias = GetAliasStr();
  const std::u16string aliasText = alias.empty() ? std::u16string() : u" AS " + alias;
  if (IsNamed()) {
    return u" " + (database.empty() ? std::u16string() : database + u".") + GetTablenameStr() + aliasText;
  }
  if (IsDerived()) {
    std::u16string text = u" (" + FTableExp->ToString() + u")" + aliasText;
    if (FColumnList) text += u" (" + ColumnNamesText(FColumnList.get()) + u")";
    return text;
  }
  // What is neither named nor derived is a table function: Split in Sales with arguments 1 and 2
  // gives " TABLE(Sales.Split(1, 2) )", followed by the alias if there is one.
  std::u16string text = u" TABLE(" + (database.empty() ? std::u16string() : database + u".") + GetFuncNameStr() + u"(";
  for (size_t i = 0; i < FParmList.size(); ++i) {
    if (i > 0) text += u", ";
    text += FParmList[i]->ToString();
  }
  return text + u") )" + aliasText;
}

// The reference is visited before its parts. aIncludeNested decides whether the query expression
// is entered, while the column list is walked either way.
void TzdSqlTableRef::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FTableExp && aIncludeNested) FTableExp->Traverse(aCallback, aUserData, aIncludeNested);
  if (FColumnList) FColumnList->Traverse(aCallback, aUserData, aIncludeNested);
}

// The order of the writes is the stream format, and LoadFromStream reads in exactly this order; a
// field added or moved here must be changed there too.
void TzdSqlTableRef::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(GetTablenameStr());
  // The effective name: a stored reference keeps the database it was bound
  // to.
  aStream.WriteLString(GetDatabaseNameStr());
  aStream.WriteNodeOpt(FTableExp.get());
  aStream.WriteNodeOpt(FColumnList.get());
  aStream.WriteLString(GetAliasStr());
  aStream.WriteLString(GetFuncNameStr());
  // The count goes first because the reader needs it to know how many argument nodes follow.
  aStream.WriteInt(GetParmCount());
  for (const auto& parm : FParmList) aStream.WriteNode(parm->GetValueExp());
}

void TzdSqlTableRef::LoadFromStream(TzdSqlPSMReader& aStream) {
  SetTablenameStr(aStream.ReadLString());
  SetDatabaseNameStr(aStream.ReadLString());
  // Cleared before the presence flag is read, so a stream without a query expression leaves null
  // and not the earlier one. The column list below follows the same pattern.
  FTableExp.reset();
  if (aStream.ReadBool()) FTableExp = aStream.ReadNodeAs<TzdSqlTableExp>(this);
  FColumnList.reset();
  if (aStream.ReadBool()) FColumnList = aStream.ReadNodeAs<TzdSqlNodeList>(this);
  SetAliasStr(aStream.ReadLString());
  SetFuncNameStr(aStream.ReadLString());
  // AddParm appends, so without this a second load would keep the old arguments in front of the
  // new ones.
  FParmList.clear();
  const int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) AddParm(aStream.ReadNodeAs<TzdSqlSimpleExpression>(this).release());
}
