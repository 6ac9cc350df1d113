// The IS, EXISTS and UNIQUE predicates; see zdsqlCondExp_Predicates.h.
#include <typeinfo>

#include "engine/base/zdllComponent.h"
#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp.h"
#include "engine/sql/expressions/zdsqlCondExp_Operands.h"

namespace {

// Evaluates the SQL tests IS [NOT] NULL, TRUE, FALSE and UNKNOWN on an expression, and EXISTS and
// UNIQUE on a subquery. Each predicate node owns its operand, and Clone creates an empty node that
// Assign fills with deep copies. For IS and EXISTS, GetValue runs a pending type check before it
// asks the operand, and Unbind drops that check so that the next evaluation repeats it. IS can
// also fold to a constant and describe itself as a relation on a field. LoadFromStream reads the
// parts in the order SaveToStream writes them.
constexpr char16_t kUnit[] = u"zdsqlCondExp_PredicatesIs";
// Indexed by FIsOp in ToString, so the order has to follow the TzdSqlIsOp values, from ioNull to
// ioUnknown.
constexpr const char16_t* kIsWords[] = {u"NULL", u"TRUE", u"FALSE", u"UNKNOWN"};

// typeid compares the dynamic classes exactly, so a node of a derived class does not match. The
// cast holds as long as aThis is itself a T. A null node gives null, which the Equals methods read
// as "not equal".
template <class T>
T* SameClass(TzdSqlNode* aThis, TzdSqlNode* aNode) {
  if (aNode == nullptr || typeid(*aNode) != typeid(*aThis)) return nullptr;
  return static_cast<T*>(aNode);
}

// A missing child stays missing, so Assign can copy a node whose operand has not been set.
TzdSqlNodePtr CloneOf(TzdSqlNode* aNode, TzdSqlNode* aParent) {
  return aNode != nullptr ? aNode->Clone(aParent) : TzdSqlNodePtr();
}

// Null in, null out: the Unbind methods rely on this for a node without a subquery. RefersTo and
// Simplify dereference the result at once and need the subquery in place.
TzdSqlRootNode* RootOf(TzdSqlNode* aNode) { return aNode != nullptr ? aNode->AsRootNode() : nullptr; }

// The two node kinds UNIQUE accepts. The node is dereferenced, so callers test for null first.
bool IsQueryExpression(TzdSqlNode* aNode) { return aNode->IsSqlSelect() || aNode->IsSqlTableExp(); }

}  // namespace

// ---------------------------------------------------------------------------
// IS

TzdSqlCPIs::TzdSqlCPIs(TzdSqlNode* aParent) : TzdSqlCP(aParent) {}
TzdSqlCPIs::~TzdSqlCPIs() = default;

// Only IS UNKNOWN is refused here for a non-Boolean operand. IS NULL takes any type, and for TRUE
// and FALSE the operand is matched to Boolean later, in GetValue.
void TzdSqlCPIs::TypeCheck(TzdSqlContext* aContext) {
  if (FIsOp == ioUnknown && FSimpleExp->GetType(aContext) != zdtBoolean)
    throw EzdInternalSQLException(u"Type mismatch. IS UNKNOWN may only be used in connection with Boolean expression");
  TypeChecked = true;
}

// Holds for IS NULL and IS NOT NULL alike, since FUnaryNot is not consulted.
bool TzdSqlCPIs::IsNullFilterOnField(TzdSqlContext*) {
  return FIsOp == ioNull && zdSqlOperandField(FSimpleExp.get()) != nullptr;
}

// Fetches the field for the FFieldBound path of GetValue, which reads nothing but that field; an
// operand that yields none is therefore an error. Unbind and Clear forget the pointer, so it is
// looked up again after rebinding.
void TzdSqlCPIs::Setup(TzdSqlContext*) {
  CheckedField = zdSqlOperandField(FSimpleExp.get());
  if (CheckedField == nullptr) throw EzdInternalSQLException(u"Internal error");
}

// Never NULL: every form answers True or False.
void TzdSqlCPIs::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  // Reads the null state straight from the field without evaluating the expression. FIsOp is not
  // consulted, so the flag suits only the NULL forms. For a NULL field, IS NOT NULL gives true !=
  // true, which is False.
  if (FFieldBound) {
    if (CheckedField == nullptr) Setup(aContext);
    aResult = TzdVariant::Boolean(CheckedField->IsNull() != FUnaryNot);
    return;
  }
  if (!TypeChecked) TypeCheck(aContext);
  // Done once per binding. IS NULL is left out because it must not force a type on its operand.
  if (FIsOp != ioNull && !FValueTypeMatched) {
    zdSqlOperandMatchType(FSimpleExp.get(), aContext, zdtBoolean);
    FValueTypeMatched = true;
  }
  TzdVariant value;
  FSimpleExp->GetValue(aContext, value);
  bool null = value.IsNull() || value.IsEmpty();
  bool result = false;
  switch (FIsOp) {
    case ioNull:
    case ioUnknown:
      // For a Boolean operand NULL and UNKNOWN are the same question. The != applies the NOT: a
      // NULL operand under IS NOT UNKNOWN gives true != true, hence False.
      result = null != FUnaryNot;
      break;
    case ioTrue:
    case ioFalse: {
      bool wanted = FIsOp == ioTrue;
      // A NULL operand matches neither word, and the NOT is applied afterwards: NULL IS TRUE gives
      // false != false, so False, while NULL IS NOT TRUE gives false != true, so True.
      bool matches = !null && zdSqlValueToTriState(value, false) == (wanted ? tsbTrue : tsbFalse);
      result = matches != FUnaryNot;
      break;
    }
  }
  aResult = TzdVariant::Boolean(result);
}

void TzdSqlCPIs::CheckIfStatic(TzdSqlContext* aContext) {
  // Both flags are set before the evaluation because GetValue starts by asking HasStaticValue. It
  // must find the check done and no constant yet, so that it computes the value instead of
  // returning an unset ConstantValue.
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!FSimpleExp->HasStaticValue(aContext)) return;
  TzdVariant value;
  GetValue(aContext, value);
  ConstantValue = std::move(value);
  // Raised last: if GetValue throws, the node does not claim a constant it never stored.
  FHasStaticValue = true;
}

// A CONTAINS may pass only through the forms that keep its sense, IS TRUE and IS NOT FALSE. The
// other forms raise when the operand holds one; without one, null is returned for any form.
TzdSqlCPContains* TzdSqlCPIs::GetContainsPrimary() {
  TzdSqlCPContains* contains = FSimpleExp->GetContainsPrimary();
  bool keeps = (FIsOp == ioTrue && !FUnaryNot) || (FIsOp == ioFalse && FUnaryNot);
  if (contains != nullptr && !keeps)
    throw EzdInternalSQLException(u"Negating the result of a CONTAINS phrases is currently not supported");
  return contains;
}

// Supplies the right-hand side for IsRelationTo as an expression of one term with one literal
// factor. This node keeps ownership and hands out the same object on each call, so a later call
// changes what an earlier caller still points to.
TzdSqlSimpleExpression* TzdSqlCPIs::ScratchArg(bool aNull, bool aValue) {
  // Built on first request; its literal is refreshed for the form asked.
  if (!ScratchArgExp) {
    ScratchArgExp.reset(zdCreate<TzdSqlSimpleExpression>(this));
    TzdSqlTerm* term = ScratchArgExp->AddTerm(zdCreate<TzdSqlTerm>(ScratchArgExp.get()));
    term->AddFactor(zdCreate<TzdSqlFacLit>(term));
  }
  auto* factor = static_cast<TzdSqlFacLit*>(ScratchArgExp->GetTerm(0)->GetFactor(0));
  if (aNull) {
    if (dynamic_cast<TzdSqlNullLiteral*>(factor->GetLiteral()) == nullptr)
      factor->SetLiteral(zdCreate<TzdSqlNullLiteral>(factor));
  } else {
    auto* literal = dynamic_cast<TzdSqlBooleanLiteral*>(factor->GetLiteral());
    if (literal == nullptr) {
      literal = zdCreate<TzdSqlBooleanLiteral>(factor);
      factor->SetLiteral(literal);
    }
    literal->SetValue(TzdVariant::Boolean(aValue));
  }
  // The factor, the term and the expression may each have cached a constant from the previous
  // literal. Without these resets a literal changed from TRUE to FALSE could still be read as
  // TRUE.
  factor->ResetStaticCheck();
  ScratchArgExp->ResetStaticCheck();
  ScratchArgExp->GetTerm(0)->ResetStaticCheck();
  return ScratchArgExp.get();
}

// IS [NOT] TRUE and IS [NOT] FALSE report an equality only without the
// NOT: the NOT forms accept NULL too, which no range on one value reads.
bool TzdSqlCPIs::IsRelationTo(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                              TzdSqlRelOp& aOperator, TzdSqlNode*& aArgExpression, bool& aSameCase,
                              bool& aIsNullTest, bool) {
  aIsNullTest = false;
  if (!zdSqlOperandIsFieldFrom(FSimpleExp.get(), aContext, aTable, aFieldReferenced, aSameCase)) return false;
  switch (FIsOp) {
    // The NULL test is reported as roEQ or roNE against a NULL literal. aIsNullTest tells the
    // caller not to treat it as an ordinary comparison, which SQL would answer with Unknown.
    case ioNull:
      aOperator = FUnaryNot ? roNE : roEQ;
      aIsNullTest = true;
      aArgExpression = ScratchArg(true, false);
      return true;
    case ioTrue:
    case ioFalse:
      if (FUnaryNot) return false;
      aOperator = roEQ;
      aArgExpression = ScratchArg(false, FIsOp == ioTrue);
      return true;
    // IS UNKNOWN offers no relation, with or without the NOT.
    default:
      return false;
  }
}

// Any IS form on a field of the table qualifies, because the predicate itself fixes what the field
// is tested against. The two locals only receive output that is not needed here.
bool TzdSqlCPIs::IsConstantFilterOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable1) {
  TzdSqlFieldProxy* field = nullptr;
  bool sameCase = false;
  return zdSqlOperandIsFieldFrom(FSimpleExp.get(), aContext, aTable1, field, sameCase);
}

bool TzdSqlCPIs::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return zdSqlOperandDependsOn(FSimpleExp.get(), aContext, aTable);
}
// The null column pointer asks about the table alone; RefersTo2 passes a column to narrow the
// search.
bool TzdSqlCPIs::RefersTo(const std::u16string& aTableName) {
  return zdSqlOperandRefersTo(FSimpleExp.get(), aTableName, nullptr);
}
bool TzdSqlCPIs::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return zdSqlOperandRefersTo(FSimpleExp.get(), aTableName, &aColumnName);
}
bool TzdSqlCPIs::RefersToContextVars(TzdSqlContext* aContext) {
  return zdSqlOperandRefersToContextVars(FSimpleExp.get(), aContext);
}
bool TzdSqlCPIs::IsCorrelatedSubquery(TzdSqlContext* aContext) {
  return zdSqlOperandIsCorrelated(FSimpleExp.get(), aContext);
}
bool TzdSqlCPIs::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  return zdSqlOperandIsDeterministic(FSimpleExp.get(), aContext, aWithinRow);
}

// The type check in a context of its own; an engine exception means the
// test cannot serve a record filter.
bool TzdSqlCPIs::IsValidFilterStatement() {
  TzdSqlDatabaseProxy* database = GetOwner() != nullptr ? GetOwner()->GetDatabase() : nullptr;
  std::unique_ptr<TzdSqlContext, TzdFreeDeleter> context(zdCreate<TzdSqlContext>(database, zdNow(), nullptr));
  // TypeCheck sets TypeChecked on success, but here it runs against a temporary context. The old
  // state is put back on both paths, so a later GetValue still checks with its own context.
  bool checked = TypeChecked;
  try {
    TypeCheck(context.get());
  } catch (const EzdBaseException&) {
    TypeChecked = checked;
    return false;
  }
  TypeChecked = checked;
  return true;
}

bool TzdSqlCPIs::Simplify() { return FSimpleExp->Simplify(); }
void TzdSqlCPIs::Validate(TzdSqlContext* aContext) { FSimpleExp->Validate(aContext); }

// The null test matters because Assign and LoadFromStream call Clear first, so the operand is
// already gone when they get here.
void TzdSqlCPIs::Unbind() {
  if (FSimpleExp) FSimpleExp->Unbind();
  TypeChecked = false;
  FValueTypeMatched = false;
  CheckedField = nullptr;
}

// The cached field was derived from the operand being released, so it must go too. ScratchArg
// rebuilds its expression on demand.
void TzdSqlCPIs::Clear() {
  FSimpleExp.reset();
  ScratchArgExp.reset();
  CheckedField = nullptr;
}

// Only the operator, the NOT and the operand are copied. The node starts unchecked, and
// ResetStaticCheck discards a constant folded from the former operand.
void TzdSqlCPIs::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCPIs*>(aSource);
  Clear();
  Unbind();
  FIsOp = source->FIsOp;
  FUnaryNot = source->FUnaryNot;
  TzdSqlNodePtr copy = CloneOf(source->FSimpleExp.get(), this);
  FSimpleExp.reset(static_cast<TzdSqlSimpleExpression*>(copy.release()));
  ResetStaticCheck();
}

TzdSqlNodePtr TzdSqlCPIs::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCPIs> copy(zdCreate<TzdSqlCPIs>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlCPIs::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlCPIs>(this, aNode);
  return other != nullptr && other->FIsOp == FIsOp && other->FUnaryNot == FUnaryNot &&
         NodesIdentical(FSimpleExp.get(), other->FSimpleExp.get());
}

std::u16string TzdSqlCPIs::ToString() {
  return FSimpleExp->ToString() + u" IS" + (FUnaryNot ? u" NOT" : u"") + u" " + kIsWords[FIsOp];
}

void TzdSqlCPIs::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  FSimpleExp->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlCPIs::LoadFromStream(TzdSqlPSMReader& aStream) {
  Clear();
  Unbind();
  int32_t op = aStream.ReadInt();
  // Tested before the cast, since a value outside the range would match no case in GetValue and
  // index past the end of kIsWords in ToString.
  if (op < ioNull || op > ioUnknown) throw EzdReadError(kzdReadErrorText);
  FIsOp = static_cast<TzdSqlIsOp>(op);
  FSimpleExp = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
  FUnaryNot = aStream.ReadBool();
}

void TzdSqlCPIs::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteInt(FIsOp);
  aStream.WriteNode(FSimpleExp.get());
  aStream.WriteBool(FUnaryNot);
}

// ---------------------------------------------------------------------------
// EXISTS

TzdSqlCPExists::TzdSqlCPExists(TzdSqlNode* aParent) : TzdSqlCP(aParent) {}
TzdSqlCPExists::~TzdSqlCPExists() = default;

// True or False, never NULL.
void TzdSqlCPExists::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  // The check and the assertion run once per binding; later evaluations go straight to the
  // subquery.
  if (!TypeChecked) {
    TypeCheck(aContext);
    zdAssert(FSubQuery != nullptr && FSubQuery->IsSqlSelect(), kUnit);
  }
  aResult = TzdVariant::Boolean(zdSqlSubQueryOf(FSubQuery.get())->CheckNonEmpty(aContext));
}

bool TzdSqlCPExists::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return zdSqlSubQueryOf(FSubQuery.get())->DependsOn(aContext, aTable);
}
// Name searches, binding and simplification go through the root node, whereas row tests and the
// dependence test go through the subquery interface.
bool TzdSqlCPExists::RefersTo(const std::u16string& aTableName) {
  return RootOf(FSubQuery.get())->RefersTo(aTableName);
}
bool TzdSqlCPExists::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return RootOf(FSubQuery.get())->RefersTo2(aTableName, aColumnName);
}
bool TzdSqlCPExists::RefersToContextVars(TzdSqlContext* aContext) {
  return RootOf(FSubQuery.get())->RefersToContextVars(aContext);
}
bool TzdSqlCPExists::RequiresTableScan() { return zdSqlSubQueryOf(FSubQuery.get())->IsDependent(); }
bool TzdSqlCPExists::IsCorrelatedSubquery(TzdSqlContext*) { return zdSqlSubQueryOf(FSubQuery.get())->IsDependent(); }
bool TzdSqlCPExists::AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) {
  return zdSqlSubQueryOf(FSubQuery.get())->AllColumnReferencesQualified(aAliasName, aQualRefList);
}

// Only an uncorrelated subquery that binds on its own serves a record
// filter or a CHECK condition; an engine exception while binding answers
// False, anything else passes through.
bool TzdSqlCPExists::IsValidFilterStatement() {
  TzdSqlRootNode* root = RootOf(FSubQuery.get());
  zdAssert(root != nullptr, kUnit);
  // Declared ahead of the try, so the guard also covers a failed bind. The return value below is
  // computed before its destructor runs, while the binding is still in place.
  TzdSqlUnbindGuard unbind(root);
  try {
    root->Bind(true, nullptr);
  } catch (const EzdBaseException&) {
    return false;
  }
  return !zdSqlSubQueryOf(FSubQuery.get())->IsDependent();
}

bool TzdSqlCPExists::Simplify() { return RootOf(FSubQuery.get())->Simplify(); }

void TzdSqlCPExists::Unbind() {
  if (TzdSqlRootNode* root = RootOf(FSubQuery.get())) root->Unbind();
  TypeChecked = false;
}

void TzdSqlCPExists::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCPExists*>(aSource);
  FSubQuery.reset();
  FSubQuery = CloneOf(source->FSubQuery.get(), this);
  // An empty subquery is accepted, since a node that has not been filled may be cloned.
  zdAssert(FSubQuery == nullptr || FSubQuery->IsSqlSelect(), kUnit);
  TypeChecked = false;
}

TzdSqlNodePtr TzdSqlCPExists::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCPExists> copy(zdCreate<TzdSqlCPExists>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlCPExists::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlCPExists>(this, aNode);
  return other != nullptr && NodesIdentical(FSubQuery.get(), other->FSubQuery.get());
}

std::u16string TzdSqlCPExists::ToString() { return u" EXISTS (" + FSubQuery->ToString() + u")"; }

void TzdSqlCPExists::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  FSubQuery->Traverse(aCallback, aUserData, aIncludeNested);
}

// ReadNode does not restrict the node kind, so it is checked here, before GetValue can use the
// subquery. A table expression is refused, although UNIQUE takes one.
void TzdSqlCPExists::LoadFromStream(TzdSqlPSMReader& aStream) {
  FSubQuery = aStream.ReadNode(this);
  if (FSubQuery == nullptr || !FSubQuery->IsSqlSelect()) throw EzdReadError(kzdReadErrorText);
  TypeChecked = false;
}

void TzdSqlCPExists::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteNode(FSubQuery.get()); }

// ---------------------------------------------------------------------------
// UNIQUE

TzdSqlCPUnique::TzdSqlCPUnique(TzdSqlNode* aParent) : TzdSqlCP(aParent) {}
TzdSqlCPUnique::~TzdSqlCPUnique() = default;

// True or False, never NULL.
void TzdSqlCPUnique::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  // A node that offers IzdSqlQueryRows itself answers directly; otherwise the subquery interface
  // is asked. DependsOn makes the same choice, and the two must stay in step.
  if (auto* rows = dynamic_cast<IzdSqlQueryRows*>(FSubQuery.get())) {
    aResult = TzdVariant::Boolean(rows->CheckNoDups(aContext));
  } else {
    aResult = TzdVariant::Boolean(zdSqlSubQueryOf(FSubQuery.get())->CheckNoDups(aContext));
  }
}

bool TzdSqlCPUnique::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  if (auto* rows = dynamic_cast<IzdSqlQueryRows*>(FSubQuery.get())) return rows->DependsOn(aContext, aTable);
  return zdSqlSubQueryOf(FSubQuery.get())->DependsOn(aContext, aTable);
}
bool TzdSqlCPUnique::RefersTo(const std::u16string& aTableName) {
  return RootOf(FSubQuery.get())->RefersTo(aTableName);
}
bool TzdSqlCPUnique::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return RootOf(FSubQuery.get())->RefersTo2(aTableName, aColumnName);
}
bool TzdSqlCPUnique::RefersToContextVars(TzdSqlContext* aContext) {
  return RootOf(FSubQuery.get())->RefersToContextVars(aContext);
}
// For a table expression the answer is False, and the subquery interface is not requested.
bool TzdSqlCPUnique::AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) {
  return FSubQuery->IsSqlSelect() &&
         zdSqlSubQueryOf(FSubQuery.get())->AllColumnReferencesQualified(aAliasName, aQualRefList);
}
bool TzdSqlCPUnique::Simplify() { return RootOf(FSubQuery.get())->Simplify(); }

// Unlike EXISTS, this predicate keeps no type check of its own that would have to be dropped.
void TzdSqlCPUnique::Unbind() {
  if (TzdSqlRootNode* root = RootOf(FSubQuery.get())) root->Unbind();
}

void TzdSqlCPUnique::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCPUnique*>(aSource);
  FSubQuery.reset();
  FSubQuery = CloneOf(source->FSubQuery.get(), this);
  zdAssert(FSubQuery == nullptr || IsQueryExpression(FSubQuery.get()), kUnit);
}

TzdSqlNodePtr TzdSqlCPUnique::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCPUnique> copy(zdCreate<TzdSqlCPUnique>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlCPUnique::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlCPUnique>(this, aNode);
  return other != nullptr && NodesIdentical(FSubQuery.get(), other->FSubQuery.get());
}

std::u16string TzdSqlCPUnique::ToString() { return u" UNIQUE (" + FSubQuery->ToString() + u")"; }

void TzdSqlCPUnique::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  FSubQuery->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlCPUnique::LoadFromStream(TzdSqlPSMReader& aStream) {
  FSubQuery = aStream.ReadNode(this);
  // The null test comes first because IsQueryExpression dereferences the node.
  if (FSubQuery == nullptr || !IsQueryExpression(FSubQuery.get())) throw EzdReadError(kzdReadErrorText);
}

void TzdSqlCPUnique::SaveToStream(TzdSqlPSMWriter& aStream) { aStream.WriteNode(FSubQuery.get()); }
