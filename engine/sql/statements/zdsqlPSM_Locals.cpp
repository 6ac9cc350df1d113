// DECLARE and SET; see zdsqlPSM.h.
//
// The locals of a routine or batch are one flat set collected from every
// DECLARE of the body before the first statement runs, so DECLARE itself
// does nothing at run time except hand a cursor its query. SET writes a
// character local through the native field image of the local's type, so
// that a value takes the form (and the length) the local can hold, as a
// column of that type would.
#include <vector>

#include "engine/base/zdllFormat.h"
#include "engine/dictionary/zdsdVariantConverter.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlPSMDictionary.h"
#include "engine/sql/core/zdsqlProxies_Field.h"
#include "engine/sql/statements/zdsqlPSM.h"

namespace {

// Gives routine bodies their named values. A DECLARE node keeps a list of local definitions, which
// the code that builds a routine's locals reads, and owns the default literals and the one cursor
// query those entries point to. A SET node evaluates its source and writes it to a local of the
// context or, when FIsNew is set, to a column bound through its parents. Some checks are made at
// bind time and repeated when the statement runs. The loaders depend on the exact field order of
// the matching savers.
constexpr char16_t kUnit[] = u"zdsqlPSM";
// The stored form of DECLARE: a negative first Int is a format tag.
constexpr int32_t kDeclareTagCursorPerLocal = -3;
// In this form a single optional query follows the whole list. A first Int of zero or more is no
// tag but the count itself: 3 means three locals and no cursor query at all.
constexpr int32_t kDeclareTagCursorAfterList = -2;

// aValue as a character local of aDef's type holds it: its text, cut to
// the local's size as CAST cuts strings, and refused as the field image of
// that type would refuse it.
TzdVariant AsCharacterLocal(const TzdSqlParmDef& aDef, const TzdVariant& aValue) {
  const TzdFieldType type = aDef.GetDataType();
  // A type without a size is treated as holding one character.
  const int32_t size = aDef.GetSize() > 0 ? aDef.GetSize() : 1;
  const bool wide = zdIsWideTextType(type);
  std::u16string text = aValue.AsText();
  // Text is cut without an error: for size 3, abcdef becomes abc.
  if (text.size() > static_cast<size_t>(size)) text.resize(static_cast<size_t>(size));
  const TzdVariant result = TzdVariant::UString(text);
  // Bytes for the text and a terminator of one character. Size 10 gives 11 bytes for a narrow type
  // and (10 + 1) * 2 = 22 for a wide one.
  const int32_t length = wide ? (size + 1) * 2 : size + 1;
  std::vector<uint8_t> buffer(static_cast<size_t>(length), 0);
  // The buffer is thrown away afterwards. The conversion is run only so that it can raise for a
  // value the type does not take, and the cut text is what the caller gets.
  zdVariantToFieldBufferFmt(zdFormatSettingsForLocale(zdGetThreadLocale()), type,
                            static_cast<uint32_t>(aDef.GetCodePage()), true, length, buffer.data(), result,
                            aDef.GetDecimals(), size);
  return result;
}

}  // namespace

// ---------------------------------------------------------------------------
// DECLARE

void TzdSqlDECLAREStatement::AddLocal(const std::u16string& aParamName, const TzdSqlTypeDescription& aType,
                                      TzdSqlDefaultType aDefaultType, TzdSqlOwned<TzdSqlLiteral> aDefaultValue) {
  // The pointer has to be read before the move empties aDefaultValue. FOwnDefaults owns the
  // literal and the entry in FLocals only borrows it, so both lists must be cleared together.
  TzdSqlLiteral* value = aDefaultValue.get();
  if (aDefaultValue) FOwnDefaults.push_back(std::move(aDefaultValue));
  FLocals.push_back({aParamName, aType, aDefaultType, value, nullptr});
}

void TzdSqlDECLAREStatement::Clear() {
  // The entries go first because they point at the literals and the query released below.
  FLocals.clear();
  FOwnDefaults.clear();
  FDefaultValue.reset();
  FCursorSelect.reset();
}

void TzdSqlDECLAREStatement::Bind(bool aPrebinding, TzdSqlContext* aContext) {
  if (!aPrebinding && FCursorSelect) FCursorSelect->Bind(aPrebinding, aContext);
}

uint32_t TzdSqlDECLAREStatement::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  if (!FCursorSelect) return 0;
  // Only a DECLARE with a cursor query gets this far, and such a node needs a context and at least
  // one local to attach the query to.
  zdAssert(aContext != nullptr && !FLocals.empty(), kUnit);
  TzdSqlParmDef* def = nullptr;
  TzdVariant* value = aContext->LookUpLocal(FLocals.front().Name, def);
  zdAssert(value != nullptr && def != nullptr, kUnit);
  // Each run starts the cursor's query afresh.
  FCursorSelect->Unbind();
  // The definition gets a plain pointer while this node keeps the ownership, so the node has to
  // live as long as the cursor is in use.
  def->SetCursorSelect(FCursorSelect.get());
  return 0;
}

bool TzdSqlDECLAREStatement::Simplify() { return FCursorSelect && FCursorSelect->Simplify(); }

bool TzdSqlDECLAREStatement::RefersTo(const std::u16string& aTableName) {
  return FCursorSelect && FCursorSelect->RefersTo(aTableName);
}

bool TzdSqlDECLAREStatement::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return FCursorSelect && FCursorSelect->RefersTo2(aTableName, aColumnName);
}

void TzdSqlDECLAREStatement::Unbind() {
  if (FCursorSelect) FCursorSelect->Unbind();
}

void TzdSqlDECLAREStatement::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FCursorSelect) FCursorSelect->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlDECLAREStatement::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlDECLAREStatement*>(aSource);
  Clear();
  // The query is cloned before the locals, since the cursor entry added in the loop must point at
  // this node's own copy.
  if (source->FCursorSelect) {
    FCursorSelect.reset(static_cast<TzdSqlSELECT*>(source->FCursorSelect->Clone(this).release()));
  }
  for (const TzdSqlLocalDef& local : source->FLocals) {
    // Taking over the source's pointer would leave this entry dangling once the source is freed.
    if (local.CursorSelect != nullptr) {
      AddLocal(local.Name, FCursorSelect.get());
      continue;
    }
    TzdSqlOwned<TzdSqlLiteral> value;
    if (local.DefaultValue != nullptr) {
      // Each literal belongs to its DECLARE node, so the copy needs one of its own.
      value.reset(static_cast<TzdSqlLiteral*>(local.DefaultValue->Clone(this).release()));
    }
    AddLocal(local.Name, local.Type, local.DefaultType, std::move(value));
  }
}

TzdSqlNodePtr TzdSqlDECLAREStatement::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlDECLAREStatement>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlDECLAREStatement::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlDECLAREStatement*>(aNode);
  if (other == nullptr || other->FLocals.size() != FLocals.size()) return false;
  for (size_t i = 0; i < FLocals.size(); ++i) {
    const TzdSqlLocalDef& a = FLocals[i];
    const TzdSqlLocalDef& b = other->FLocals[i];
    // Names match regardless of case, so Total equals TOTAL. For cursors only the presence of a
    // query is compared here; the queries themselves are compared once, after the loop.
    if (TzdStringList::CompareOrdinalIgnoreCase(a.Name, b.Name) != 0 || a.Type.DataType != b.Type.DataType ||
        a.Type.Size != b.Type.Size || a.Type.DecimalPlaces != b.Type.DecimalPlaces ||
        a.DefaultType != b.DefaultType || (a.CursorSelect == nullptr) != (b.CursorSelect == nullptr) ||
        !NodesIdentical(a.DefaultValue, b.DefaultValue)) {
      return false;
    }
  }
  return NodesIdentical(FCursorSelect.get(), other->FCursorSelect.get());
}

std::u16string TzdSqlDECLAREStatement::ToString() {
  std::u16string text = u"DECLARE ";
  // Prints names only, so two DECLAREs that differ in types or defaults can give the same text.
  for (size_t i = 0; i < FLocals.size(); ++i) text += (i > 0 ? u", " : u"") + FLocals[i].Name;
  return text;
}

void TzdSqlDECLAREStatement::SaveToStream(TzdSqlPSMWriter& aStream) {
  // This is the only form written here, though the loader accepts the other two as well.
  aStream.WriteInt(kDeclareTagCursorPerLocal);
  aStream.WriteInt(static_cast<int32_t>(FLocals.size()));
  for (const TzdSqlLocalDef& local : FLocals) {
    // The order and number of these fields are the storage format. A change here needs the same
    // change in LoadFromStream and a new tag, or routines already stored are misread.
    aStream.WriteLString(local.Name);
    aStream.WriteInt(static_cast<int32_t>(local.Type.DataType));
    aStream.WriteInt(local.Type.DecimalPlaces);
    aStream.WriteInt(local.Type.Size);
    aStream.WriteLString(local.Type.CharacterSet);
    aStream.WriteLString(local.Type.CollationName);
    aStream.WriteInt(local.Type.Locale);
    aStream.WriteInt(local.Type.CodePage);
    aStream.WriteInt(static_cast<int32_t>(local.DefaultType));
    aStream.WriteNodeOpt(local.DefaultValue);
    aStream.WriteNodeOpt(local.CursorSelect);
  }
}

void TzdSqlDECLAREStatement::LoadFromStream(TzdSqlPSMReader& aStream) {
  Clear();
  int32_t tag = aStream.ReadInt();
  // Assumes the untagged form at first. A first Int of 2 is the count; a first Int of -3 is a tag,
  // and the count is read after it.
  int32_t count = tag;
  if (tag < 0) {
    if (tag != kDeclareTagCursorPerLocal && tag != kDeclareTagCursorAfterList) throw EzdReadError(kzdReadErrorText);
    count = aStream.ReadCount();
  } else {
    tag = 0;
  }
  std::u16string lastName;
  for (int32_t i = 0; i < count; ++i) {
    TzdSqlTypeDescription type;
    const std::u16string name = aStream.ReadLString();
    const int32_t dataType = aStream.ReadInt();
    // Tested before the cast, so a damaged stream fails here as a read error and not later through
    // an unknown field type.
    if (dataType < 0 || dataType > kzdLastFieldType) throw EzdReadError(kzdReadErrorText);
    type.DataType = static_cast<TzdFieldType>(dataType);
    type.DecimalPlaces = aStream.ReadInt();
    type.Size = aStream.ReadInt();
    type.CharacterSet = aStream.ReadLString();
    type.CollationName = aStream.ReadLString();
    type.Locale = aStream.ReadInt();
    type.CodePage = aStream.ReadInt();
    const int32_t defaultType = aStream.ReadInt();
    if (defaultType < dtNull || defaultType > dtCurrentUser) throw EzdReadError(kzdReadErrorText);
    TzdSqlNodePtr value = aStream.ReadNodeOpt(this);
    // The class is verified at this point because the static cast further down does no check of
    // its own.
    if (value && dynamic_cast<TzdSqlLiteral*>(value.get()) == nullptr) zdRaiseInvalidCast();
    TzdSqlNodePtr select;
    // Only this form has a query slot after each local. Reading one in another form would eat into
    // the data of the next local.
    if (tag == kDeclareTagCursorPerLocal) select = aStream.ReadNodeOpt(this);
    if (select) {
      // The node has room for one query, so a second one in the same DECLARE is refused along with
      // a node of the wrong class.
      if (dynamic_cast<TzdSqlSELECT*>(select.get()) == nullptr || FCursorSelect) zdRaiseInvalidCast();
      FCursorSelect.reset(static_cast<TzdSqlSELECT*>(select.release()));
      // A cursor local uses neither the type nor the default read above, but both had to be read
      // to bring the stream to the query.
      AddLocal(name, FCursorSelect.get());
    } else {
      AddLocal(name, type, static_cast<TzdSqlDefaultType>(defaultType),
               TzdSqlOwned<TzdSqlLiteral>(static_cast<TzdSqlLiteral*>(value.release())));
    }
    lastName = name;
  }
  // Here the query belongs to the last name read, which is why the loop keeps lastName.
  if (tag == kDeclareTagCursorAfterList) {
    TzdSqlNodePtr select = aStream.ReadNodeOpt(this);
    if (select) {
      if (dynamic_cast<TzdSqlSELECT*>(select.get()) == nullptr || FCursorSelect) zdRaiseInvalidCast();
      FCursorSelect.reset(static_cast<TzdSqlSELECT*>(select.release()));
      AddLocal(lastName, FCursorSelect.get());
    }
  }
}

// ---------------------------------------------------------------------------
// SET

void TzdSqlSETStatement::Bind(bool aPrebinding, TzdSqlContext* aContext) {
  // Binding does nothing but an early type check, so it is skipped for NULL and DEFAULT, which
  // have no source to ask for a type.
  if (aPrebinding || FValueSourceType != vstExpression || !FSource || aContext == nullptr) return;
  TzdSqlParmDef* def = nullptr;
  // A column target is no local, and a name that cannot be resolved is passed over without an
  // error; Execute raises for it.
  if (FIsNew || aContext->LookUpLocal(TargetStr(), def) == nullptr || def == nullptr) return;
  if (FSource->GetType(aContext) == zdtTime && def->GetDataType() == zdtDateTime) {
    throw EzdSqlPSMException(
        std::u16string_view(u"You cannot directly assign an expression of type TIME to a variable of type TIMESTAMP"));
  }
}

uint32_t TzdSqlSETStatement::Execute(TzdSqlContext* aContext, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  if (aContext == nullptr) throw EzdSqlPSMException(std::u16string_view(u"SET may not appear in a non-function block"));
  const std::u16string target = TargetStr();
  switch (FValueSourceType) {
    case vstNull:
      if (FIsNew) {
        (void)BindTarget(aContext)->SetValue(TzdVariant::Null(), false, false);
      } else {
        aContext->SetValue(target, TzdVariant::Null(), nullptr);
      }
      return 0;
    case vstDefault:
      // Only a local has a declared default that the context can restore, so a column target is
      // refused before anything is written.
      if (FIsNew) throw EzdSqlPSMException(std::u16string_view(u"DEFAULT cannot be used in this context"));
      aContext->SetToDefault(target);
      return 0;
    case vstExpression:
      break;
  }
  zdAssert(FSource != nullptr, kUnit);
  // A column target is bound once before the source is evaluated, so that a target that cannot be
  // bound raises before the source runs. It is then bound again for the write, and no field
  // pointer is held across the evaluation.
  if (FIsNew) {
    (void)BindTarget(aContext);
    TzdVariant value;
    FSource->GetValue(aContext, value);
    (void)BindTarget(aContext)->SetValue(value, false, false);
    return 0;
  }
  TzdSqlParmDef* def = nullptr;
  // The lookup comes before the evaluation, so an unknown target fails without running the source.
  if (aContext->LookUpLocal(target, def) == nullptr) {
    throw EzdSqlPSMException(u"Could not resolve \"%s\"", {target});
  }
  // The lookup can succeed without giving a definition. The integer type is then a mere filler: it
  // keeps the TIME test from firing, and the two steps that need the definition are skipped.
  const TzdFieldType type = def != nullptr ? def->GetDataType() : zdtInt32;
  // Bind makes the same test but leaves early without a context or a resolved local, so it is
  // repeated before the value is taken.
  if (type == zdtDateTime && FSource->GetType(aContext) == zdtTime) {
    throw EzdSqlPSMException(
        std::u16string_view(u"You cannot directly assign an expression of type TIME to a variable of type TIMESTAMP"));
  }
  // Must come before GetValue, so that the source knows the wanted type when it is evaluated.
  if (def != nullptr) FSource->MatchType(aContext, type);
  TzdVariant value;
  FSource->GetValue(aContext, value);
  // Null has to stay null and not become text. Otherwise the value takes the local's form: 12345
  // set into a character local of size 3 is stored as 123.
  if (def != nullptr && zdIsInlineTextType(type) && !value.IsNull()) value = AsCharacterLocal(*def, value);
  aContext->SetValue(target, value, FSource->GetLocaleDesc(aContext));
  return 0;
}

// Resolves the column anew on each call. A missing parent and an unknown column end in the same
// error, so the caller need not test the result for null.
TzdSqlFieldProxy* TzdSqlSETStatement::BindTarget(TzdSqlContext* aContext) {
  bool outer = false;
  TzdSqlNode* parent = GetContextParent();
  TzdSqlFieldProxy* field = nullptr;
  if (parent != nullptr) {
    field = parent->BindColumn(aContext, false, u"", TargetAliasStr(), TargetStr(), TargetLoc(), this, bsNormal,
                               outer, true);
  }
  if (field == nullptr) throw EzdSqlPSMException(u"Cannot bind field in %s", {ToString()});
  return field;
}

bool TzdSqlSETStatement::Simplify() { return FSource && FSource->Simplify(); }

bool TzdSqlSETStatement::RefersTo(const std::u16string& aTableName) { return FSource && FSource->RefersTo(aTableName); }

bool TzdSqlSETStatement::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return FSource && FSource->RefersTo2(aTableName, aColumnName);
}

void TzdSqlSETStatement::Unbind() {
  if (FSource) FSource->Unbind();
}

void TzdSqlSETStatement::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSource) FSource->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlSETStatement::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlSETStatement*>(aSource);
  FTarget = nullptr;
  // The name is taken over as text, so the copy keeps no pointer into the source's tree.
  FTargetStr = source->TargetStr();
  FValueSourceType = source->FValueSourceType;
  FSource.reset();
  if (source->FSource) FSource.reset(static_cast<TzdSqlCondExp*>(source->FSource->Clone(this).release()));
  FIsNew = source->FIsNew;
  // The qualifier is not copied: a copy's qualified target binds through
  // its own parent chain.
  FTargetAlias = nullptr;
  FTargetAliasStr.clear();
}

TzdSqlNodePtr TzdSqlSETStatement::Clone(TzdSqlNode* aParent) {
  TzdSqlNodePtr copy(zdCreate<TzdSqlSETStatement>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlSETStatement::Equals(TzdSqlNode* aNode) {
  auto* other = dynamic_cast<TzdSqlSETStatement*>(aNode);
  // The qualifier takes no part in the comparison, so a clone, which loses it in Assign, still
  // equals its source.
  return other != nullptr && TzdStringList::CompareOrdinalIgnoreCase(TargetStr(), other->TargetStr()) == 0 &&
         FIsNew == other->FIsNew && FValueSourceType == other->FValueSourceType &&
         NodesIdentical(FSource.get(), other->FSource.get());
}

std::u16string TzdSqlSETStatement::ToString() {
  std::u16string text = u"SET ";
  const std::u16string alias = TargetAliasStr();
  if (!alias.empty()) text += alias + u".";
  text += TargetStr() + u" = ";
  text += FSource ? FSource->ToString() : std::u16string(u" NULL");
  return text;
}

void TzdSqlSETStatement::SaveToStream(TzdSqlPSMWriter& aStream) {
  // The kind is stored apart from the optional source, because NULL and DEFAULT both come without
  // one and could not be told apart by its absence.
  aStream.WriteLString(TargetStr());
  aStream.WriteInt(static_cast<int32_t>(FValueSourceType));
  aStream.WriteNodeOpt(FSource.get());
  aStream.WriteBool(FIsNew);
  aStream.WriteLString(TargetAliasStr());
}

void TzdSqlSETStatement::LoadFromStream(TzdSqlPSMReader& aStream) {
  FTarget = nullptr;
  FTargetStr = aStream.ReadLString();
  const int32_t kind = aStream.ReadInt();
  // The range test relies on the kinds being numbered without gaps from vstNull to vstExpression.
  if (kind < vstNull || kind > vstExpression) throw EzdReadError(kzdReadErrorText);
  FValueSourceType = static_cast<TzdSqlValueSourceType>(kind);
  TzdSqlNodePtr source = aStream.ReadNodeOpt(this);
  if (source && dynamic_cast<TzdSqlCondExp*>(source.get()) == nullptr) zdRaiseInvalidCast();
  FSource.reset(static_cast<TzdSqlCondExp*>(source.release()));
  // Execute asserts that an expression SET has a source, so a stream without one is refused on
  // loading.
  if (FValueSourceType == vstExpression && !FSource) throw EzdReadError(kzdReadErrorText);
  FIsNew = aStream.ReadBool();
  FTargetAlias = nullptr;
  FTargetAliasStr = aStream.ReadLString();
}
