// Column and field references: names, the bound column, copies, text and
// stream forms; see zdsqlBase_Columns.h. Resolution, values and the
// questions about a reference are in zdsqlBase_FieldRef.cpp.
#include "engine/sql/core/zdsqlBase_Columns.h"

#include <typeinfo>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/core/zdsqlProxies_Table.h"
#include "engine/sql/expressions/zdsqlCondExp_Values.h"

namespace {

// Keeps what a column reference is made of (names, arguments, bound column) and turns it into
// copies, text and a stream. Binding is lazy: GetField resolves the name when its type is unknown,
// BindField asks the parent node for the column, and SetField caches the proxy together with a
// lifetime monitor of its table. Unbind drops what was derived from the names and leaves names and
// arguments alone. Assign and LoadFromStream call it before they fill the reference anew.
constexpr char16_t kUnit[] = u"zdsqlBase_Columns";

// The result is a view into aText, so the string behind it must outlive the view. Text made only
// of blanks gives an empty view.
std::u16string_view Trimmed(std::u16string_view aText) {
  size_t first = aText.find_first_not_of(u" \t\r\n");
  if (first == std::u16string_view::npos) return {};
  size_t last = aText.find_last_not_of(u" \t\r\n");
  return aText.substr(first, last - first + 1);
}

bool IsNameStart(char16_t c) { return (c >= u'A' && c <= u'Z') || (c >= u'a' && c <= u'z') || c == u'_' || c == u'@'; }

// Wrapped in double quotes when the name needs them or is a reserved word.
std::u16string QuoteName(const std::u16string& aName) {
  if (aName.empty() || !(zdSqlNeedsQuotes(aName) || zdSqlNameIsReserved(aName))) return aName;
  return u"\"" + aName + u"\"";
}

}  // namespace

// Letters, '_' and '@' may stand anywhere, digits only after the first character: "a1" needs no
// quotes, "1a" and "my col" do. An empty name answers false.
bool zdSqlNeedsQuotes(std::u16string_view aName) {
  if (aName.empty()) return false;
  if (!IsNameStart(aName[0])) return true;
  for (size_t i = 1; i < aName.size(); ++i) {
    char16_t c = aName[i];
    if (!IsNameStart(c) && !(c >= u'0' && c <= u'9')) return true;
  }
  return false;
}

bool zdSqlSameName(std::u16string_view a, std::u16string_view b) {
  return TzdStringList::CompareOrdinalIgnoreCase(a, b) == 0;
}

TzdSqlFieldRef::TzdSqlFieldRef(TzdSqlNode* aParent) : TzdSqlNode(aParent) {}

TzdSqlFieldRef::~TzdSqlFieldRef() { ReleaseFunction(); }

void TzdSqlFieldRef::SetFieldNameStr(const std::u16string& aName) {
  if (aName == GetFieldNameStr()) return;
  FFieldName.Set(aName);
  // Leading blanks are skipped before the test, so a name text with blanks before its opening
  // quote still counts as quoted.
  fQuoted = Trimmed(aName).starts_with(u'"');
}

std::u16string TzdSqlFieldRef::GetDatabaseNameStr() const {
  // A name written in the statement wins; otherwise the owner's default database is used, and
  // without an owner or database the result is empty.
  std::u16string name = FDatabaseName.Get();
  if (!name.empty()) return name;
  TzdSqlRootNode* owner = GetOwner();
  TzdSqlDatabaseProxy* database = owner != nullptr ? owner->GetDatabase() : nullptr;
  return database != nullptr ? database->GetDefaultDatabaseStr() : std::u16string();
}

bool TzdSqlFieldRef::GetQuoted() const {
  // A field name token decides when there is one; fQuoted only speaks for names set as plain text.
  if (GetFieldName() != nullptr) return Trimmed(TokenStr(GetFieldName())).starts_with(u'"');
  return fQuoted;
}

TzdSqlSimpleExpression* TzdSqlFieldRef::Arg(size_t aIndex) const {
  // An index past the end throws from at(); an argument that is not a simple expression fails the
  // assertion.
  auto* arg = dynamic_cast<TzdSqlSimpleExpression*>(FArgs.at(aIndex).get());
  zdAssert(arg != nullptr, kUnit);
  return arg;
}

// ---------------------------------------------------------------------------
// The bound column

void TzdSqlFieldRef::SetField(TzdSqlFieldProxy* aField) {
  FField = aField;
  // The monitor belongs to the table that owns the column. GetBoundField asks it before handing
  // out FField, which would otherwise be used after its table proxy has gone.
  FFieldLifetimeMonitor = aField != nullptr ? aField->GetOwnerTable()->GetLifetimeMontior()
                                            : TzdInterfaceRef<IzdLifetimeMonitorRef>();
}

TzdSqlFieldProxy* TzdSqlFieldRef::GetBoundField() {
  if (FField != nullptr && FFieldLifetimeMonitor && !FFieldLifetimeMonitor->IsAlive()) {
    // The table proxy went: the column must be bound again.
    FField = nullptr;
    FFieldLifetimeMonitor = TzdInterfaceRef<IzdLifetimeMonitorRef>();
  }
  return FField;
}

TzdSqlFieldProxy* TzdSqlFieldRef::BindField(TzdSqlContext* aContext) {
  // A live binding is reused, so the parent is asked only for the first bind and after the table
  // proxy has gone.
  if (TzdSqlFieldProxy* field = GetBoundField()) return field;
  TzdSqlNode* parent = GetContextParent();
  if (parent == nullptr) return nullptr;
  bool outer = false;
  // The lookup takes the name without its quotes, and the database name with the owner's default
  // already filled in.
  TzdSqlFieldProxy* field =
      parent->BindColumn(aContext, IsOwnedByAggregate(), GetDatabaseNameStr(), GetTableNameStr(),
                         zdSqlUnquote(GetFieldNameStr()), GetLocationStr(), this, bsNormal, outer, false);
  FIsOuterReference = outer;
  if (field != nullptr) SetField(field);
  return field;
}

// Null does not always mean failure: a reference resolved to a local, an external column or a
// function has no column proxy either.
TzdSqlFieldProxy* TzdSqlFieldRef::GetField(TzdSqlContext* aContext, bool aRaiseExceptions) {
  if (!TypeKnown) Resolve(aContext, aRaiseExceptions);
  if (!TypeKnown || IsLocalVar || ExternalIndex >= 0 || FFunction != nullptr) return nullptr;
  return BindField(aContext);
}

void TzdSqlFieldRef::ReleaseFunction() {
  // An intrinsic function is only let go of, any other instance is freed here. Both members are
  // cleared afterwards, which makes a second call harmless.
  if (FFunction != nullptr && !FFunctionIntrinsic) FFunction->Free();
  FFunction = nullptr;
  FFunctionIntrinsic = false;
}

void TzdSqlFieldRef::Unbind() {
  // Arguments hold bindings of their own, so they are unbound along with the reference.
  for (auto& arg : FArgs)
    if (auto* expr = dynamic_cast<TzdSqlSimpleExpression*>(arg.get())) expr->Unbind();
  FField = nullptr;
  FFieldLifetimeMonitor = TzdInterfaceRef<IzdLifetimeMonitorRef>();
  ReleaseFunction();
  // The argument list was typed for the function let go: a function made
  // again may take other types.
  fFuncArgs = TzdTypedVariantListRef();
  FLocaleDesc = nullptr;
  IsLocalVar = false;
  ExternalIndex = -1;
  // With the type unknown, the next GetField resolves the name from the start.
  TypeKnown = false;
}

// ---------------------------------------------------------------------------
// Copies, text and stream

void TzdSqlFieldRef::Assign(TzdSqlNode* aSource) {
  auto* source = dynamic_cast<TzdSqlFieldRef*>(aSource);
  if (source == nullptr) RaiseNotCompatible(aSource);
  Unbind();
  FArgs.clear();
  // The stored name is copied, not GetDatabaseNameStr: that would write the source's default
  // database into the copy as if it had been named.
  SetDatabaseNameStr(source->FDatabaseName.Get());
  SetTableNameStr(source->GetTableNameStr());
  SetFieldNameStr(source->GetFieldNameStr());
  SetFieldName(source->GetFieldName());
  // SetFieldNameStr derives the flag from the name's text; the source's own flag replaces that
  // result.
  fQuoted = source->fQuoted;
  FWasWildcard = source->FWasWildcard;
  FAddedByWildcard = source->FAddedByWildcard;
  // Each argument is cloned with this reference as its parent, so the two trees share no argument
  // nodes.
  for (auto& arg : source->FArgs) FArgs.push_back(arg->Clone(this));
}

TzdSqlNodePtr TzdSqlFieldRef::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlFieldRef> copy(zdCreate<TzdSqlFieldRef>(aParent));
  copy->Assign(this);
  return copy;
}

// Names compare without regard to case and arguments pairwise in order. The database name is
// compared with its default filled in, so naming the default database or omitting it makes no
// difference.
bool TzdSqlFieldRef::Equals(TzdSqlNode* aNode) {
  auto* other = zdSqlExactCast<TzdSqlFieldRef>(aNode);
  if (other == nullptr || !zdSqlSameName(other->GetTableNameStr(), GetTableNameStr()) ||
      !zdSqlSameName(other->GetDatabaseNameStr(), GetDatabaseNameStr()) || other->FArgs.size() != FArgs.size())
    return false;
  for (size_t i = 0; i < FArgs.size(); ++i)
    if (!FArgs[i]->Equals(other->FArgs[i].get())) return false;
  const std::u16string name = GetFieldNameStr(), otherName = other->GetFieldNameStr();
  // A wildcard reference also equals one with an empty field name, whichever side the wildcard is
  // on.
  return zdSqlSameName(name, otherName) || (other->FWasWildcard && name.empty()) || (FWasWildcard && otherName.empty());
}

// Table T1 and field "my col", both flags set, give T1."my col"; an empty field gives T1.*.
// Without a table name the field stands alone.
std::u16string TzdSqlFieldRef::GetTitle(bool aQualified, bool aQuoted) {
  std::u16string table = GetTableNameStr(), field = GetFieldNameStr();
  if (aQuoted) {
    table = QuoteName(table);
    field = QuoteName(field);
  }
  if (!aQualified || table.empty()) return field;
  return field.empty() ? table + u".*" : table + u"." + field;
}

// The text starts with one blank, so pieces can be joined without running together. Arguments are
// trimmed first: a call prints as " F(a, b)", and a function without arguments as its bare name.
std::u16string TzdSqlFieldRef::ToString() {
  if (FFunction != nullptr || !FArgs.empty()) {
    std::u16string text = u" " + GetFieldNameStr();
    if (FArgs.empty()) return text;
    text += u"(";
    for (size_t i = 0; i < FArgs.size(); ++i) {
      if (i > 0) text += u", ";
      text += Trimmed(FArgs[i]->ToString());
    }
    return text + u")";
  }
  // A wildcard prints as the table and ".*" whatever field name it holds.
  std::u16string text = FWasWildcard ? GetTableNameStr() + u".*" : GetTitle(true, true);
  const std::u16string database = GetDatabaseNameStr();
  if (!database.empty()) text = database + u"." + text;
  return u" " + text;
}

void TzdSqlFieldRef::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  // The reference itself is visited before its arguments.
  aCallback(this, aUserData);
  for (auto& arg : FArgs) arg->Traverse(aCallback, aUserData, aIncludeNested);
}

// LoadFromStream reads in this same order: field name, table name, argument count, arguments. A
// change on one side needs the same change on the other.
void TzdSqlFieldRef::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteLString(GetFieldNameStr());
  aStream.WriteLString(GetTableNameStr());
  aStream.WriteInt(static_cast<int32_t>(FArgs.size()));
  for (auto& arg : FArgs) aStream.WriteNode(arg.get());
}

void TzdSqlFieldRef::LoadFromStream(TzdSqlPSMReader& aStream) {
  // Nothing bound is in the stream, so the loaded reference must be resolved again before use.
  Unbind();
  FArgs.clear();
  SetFieldNameStr(aStream.ReadLString());
  SetTableNameStr(aStream.ReadLString());
  int32_t count = aStream.ReadCount();
  for (int32_t i = 0; i < count; ++i) FArgs.push_back(aStream.ReadNodeAs<TzdSqlSimpleExpression>(this));
}
