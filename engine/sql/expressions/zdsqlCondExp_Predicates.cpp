// The comparison predicate, the quantified comparison and the operand type
// rule; see zdsqlCondExp_Predicates.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

#include <typeinfo>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/server/objects/zdsdServerEngine_Database.h"
#include "engine/server/objects/zdsdServerEngine_Objects.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/expressions/zdsqlCondExp_Operands.h"

namespace {

// Implements comparisons between SQL operands: the operator table, the rule for which types may
// meet, the ALL/ANY clause over a subquery, and the predicate node that joins them. TzdSqlCPSimple
// holds a left operand and, unless its operator is roNone, either a right operand or an ALL/ANY
// clause. TypeCheck must run before evaluation, and GetValue calls it when needed; it fills the
// locales, pad flags and native comparer that ResetBinding drops again. GetValue then takes the
// cheapest way open: the constant, the native comparer, or the operands' values. The planner's
// questions read the same operands without evaluating the predicate.
constexpr char16_t kUnit[] = u"zdsqlCondExp_Predicates";

// What each operator turns into. For a < b the negation is a >= b, while the mirror, with the
// operands swapped, is b > a. A mirror of roNone means that the operands cannot be swapped.
struct TRelOpInfo {
  TzdSqlRelOp Negation;
  TzdSqlRelOp Mirror;
  const char16_t* Text;
};

// Indexed by the numeric value of TzdSqlRelOp, so the rows must stay in the order of the enum; a
// new operator needs its row at the same position.
constexpr TRelOpInfo kRelOps[] = {
    {roNone, roNone, u""},
    {roNE, roEQ, u"="},
    {roG, roGE, u"<="},
    {roGE, roG, u"<"},
    {roLE, roL, u">"},
    {roL, roLE, u">="},
    {roEQ, roNE, u"<>"},
    {roDoesNotBeginWith, roNone, u"%"},
    {roBeginsWith, roNone, u"%%"},
    {roNotInList, roNone, u"IN"},
    {roInList, roNone, u"NOTIN"},
};

const TRelOpInfo& Info(TzdSqlRelOp aOp) {
  zdAssert(aOp <= roNotInList, kUnit);
  return kRelOps[aOp];
}

// Asks for exactly the same class, not a derived one, which is what makes the cast below valid. A
// null node gives null.
template <class T>
T* SameClass(TzdSqlNode* aThis, TzdSqlNode* aNode) {
  if (aNode == nullptr || typeid(*aNode) != typeid(*aThis)) return nullptr;
  return static_cast<T*>(aNode);
}

// A missing child stays missing in the copy. The clone has the class of its source, so the cast
// holds, and release passes its ownership to the typed pointer.
template <class T>
TzdSqlOwned<T> CloneOf(T* aNode, TzdSqlNode* aParent) {
  if (aNode == nullptr) return TzdSqlOwned<T>();
  TzdSqlNodePtr copy = aNode->Clone(aParent);
  return TzdSqlOwned<T>(static_cast<T*>(copy.release()));
}

// The effective session option aName of aNode's statement reads exactly
// "1"; off without a database.
bool SessionOptionOn(TzdSqlNode* aNode, TzdSqlContext* aContext, const char16_t* aName) {
  TzdSqlDatabaseProxy* proxy = aNode->GetOwner() != nullptr ? aNode->GetOwner()->GetDatabase() : nullptr;
  // The database of the node's own statement comes first; the context's is used only when the
  // statement names none.
  if (proxy == nullptr && aContext != nullptr) proxy = aContext->GetDatabaseProxy();
  if (proxy == nullptr || proxy->GetServerDatabase() == nullptr) return false;
  std::u16string value;
  return proxy->GetServerDatabase()->OptionGetEffective(aName, value) == 0 && value == u"1";
}

bool IsListedNumericType(TzdFieldType aType) {
  // The first test relies on the enum order from zdtByte to zdtCurrency, so a type inserted
  // between them becomes numeric here.
  return (aType >= zdtByte && aType <= zdtCurrency) || aType == zdtRecRev || aType == zdtBCD || aType == zdtFmtBCD;
}

bool IsBlobKindType(TzdFieldType aType) { return aType == zdtBlob || aType == zdtBlobGraphic || aType == zdtByteArray; }

bool IsIntegerForBoolean(TzdFieldType aType) {
  switch (aType) {
    case zdtByte: case zdtWord16: case zdtWord32: case zdtInt8: case zdtInt16: case zdtInt32: case zdtInt64:
      return true;
    default:
      return false;
  }
}

}  // namespace

TzdSqlRelOp zdSqlNegateRelOp(TzdSqlRelOp aOp) { return Info(aOp).Negation; }
TzdSqlRelOp zdSqlMirrorRelOp(TzdSqlRelOp aOp) { return Info(aOp).Mirror; }
const char16_t* zdSqlRelOpText(TzdSqlRelOp aOp) { return Info(aOp).Text; }

// The default for subqueries that yield no single value; a scalar one has to override it.
void IzdSqlSubQuery::GetScalarValue(TzdSqlContext*, TzdVariant&) {
  throw EzdInternalSQLException(u"Scalar sub-query expected");
}

// The clause stores its subquery as a plain node, so the interface is found by a cast at run time.
// A node without it fails the assertion.
IzdSqlSubQuery* zdSqlSubQueryOf(TzdSqlNode* aNode) {
  auto* query = dynamic_cast<IzdSqlSubQuery*>(aNode);
  zdAssert(query != nullptr, kUnit);
  return query;
}

// The rule is not symmetric, so the order of the operands matters. An integer on the left may meet
// a Boolean on the right, but a Boolean on the left meets a number only under NONSTRICTASSIGNMENT.
// Equal types pass at once, and a right type that no branch names is refused for every other left
// type.
void zdSqlCheckComparable(TzdSqlNode* aNode, TzdSqlContext* aContext, TzdFieldType aLeft, TzdFieldType aRight,
                          const std::u16string& aText) {
  if (aLeft == aRight) return;
  bool accepted = false;
  if (aRight == zdtBoolean)
    accepted = IsIntegerForBoolean(aLeft);
  else if (IsListedNumericType(aRight))
    accepted = IsListedNumericType(aLeft) ||
               (aLeft == zdtBoolean && SessionOptionOn(aNode, aContext, u"NONSTRICTASSIGNMENT"));
  else if (zdSqlIsDateTimeType(aRight))
    accepted = zdSqlIsDateTimeType(aLeft) && SessionOptionOn(aNode, aContext, u"EXTENDED_DATETIME_COMPATIBLE");
  else if (IsBlobKindType(aRight))
    accepted = IsBlobKindType(aLeft);
  else if (zdIsTextType(aRight))
    accepted = zdIsTextType(aLeft);
  if (accepted) return;
  throw EzdInternalSQLException(u"Type mismatch (%s <> %s) when comparing %s",
                                {zdFieldTypeNames(aLeft).EnumName, zdFieldTypeNames(aRight).EnumName, aText});
}

// ---------------------------------------------------------------------------
// TzdSqlAllOrAnyClause

void TzdSqlAllOrAnyClause::CheckValue(TzdSqlContext* aContext, TzdSqlRelOp aRelOp, const TzdVariant& aValue,
                                      TzdVariant& aResult) {
  IzdSqlSubQuery* query = zdSqlSubQueryOf(FSubQuery.get());
  // Starts from an empty value so that a subquery that assigns nothing can be told apart below.
  // This also means that aValue must not be the same object as aResult.
  aResult = TzdVariant();
  if (FAll)
    query->CheckAllValues(aContext, aRelOp, aValue, aResult);
  else
    query->CheckAnyValue(aContext, aRelOp, aValue, aResult);
  // An unassigned answer (a NULL value compared) is Unknown.
  if (aResult.IsEmpty()) aResult = TzdVariant::Null();
}

void TzdSqlAllOrAnyClause::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  zdSqlSubQueryOf(FSubQuery.get())->MatchType(aContext, aExpectedType, true);
}

bool TzdSqlAllOrAnyClause::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return zdSqlSubQueryOf(FSubQuery.get())->DependsOn(aContext, aTable);
}

bool TzdSqlAllOrAnyClause::Simplify() {
  TzdSqlRootNode* root = FSubQuery ? FSubQuery->AsRootNode() : nullptr;
  // A missing subquery or a node that is not a root counts as nothing to simplify.
  return root != nullptr && root->Simplify();
}

void TzdSqlAllOrAnyClause::Unbind() {
  if (TzdSqlRootNode* root = FSubQuery ? FSubQuery->AsRootNode() : nullptr) root->Unbind();
}

void TzdSqlAllOrAnyClause::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlAllOrAnyClause*>(aSource);
  FAll = source->FAll;
  FSubQuery = CloneOf(source->FSubQuery.get(), this);
}

TzdSqlNodePtr TzdSqlAllOrAnyClause::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlAllOrAnyClause> copy(zdCreate<TzdSqlAllOrAnyClause>(aParent));
  copy->Assign(this);
  return copy;
}

bool TzdSqlAllOrAnyClause::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlAllOrAnyClause>(this, aNode);
  return other != nullptr && other->FAll == FAll && NodesIdentical(FSubQuery.get(), other->FSubQuery.get());
}

std::u16string TzdSqlAllOrAnyClause::ToString() {
  return std::u16string(FAll ? u" ALL " : u" ANY ") + u"(" + FSubQuery->ToString() + u")";
}

void TzdSqlAllOrAnyClause::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  if (FSubQuery) FSubQuery->Traverse(aCallback, aUserData, aIncludeNested);
}

// Reads in the order SaveToStream writes: the ALL flag, then the subquery with this clause as its
// parent.
void TzdSqlAllOrAnyClause::LoadFromStream(TzdSqlPSMReader& aStream) {
  FAll = aStream.ReadBool();
  FSubQuery = aStream.ReadNode(this);
}

void TzdSqlAllOrAnyClause::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteBool(FAll);
  aStream.WriteNode(FSubQuery.get());
}

// ---------------------------------------------------------------------------
// TzdSqlCPSimple: typing and evaluation

TzdSqlCPSimple::TzdSqlCPSimple(TzdSqlNode* aParent) : TzdSqlCP(aParent) {}
TzdSqlCPSimple::~TzdSqlCPSimple() = default;

// Finds the source position for error texts on first use and keeps the token. The enclosing
// condition factor is asked first, then the term around it; with neither, the position is empty.
std::u16string TzdSqlCPSimple::RelopLoc() {
  if (FRelOpTok == nullptr) {
    if (auto* factor = dynamic_cast<TzdSqlCondFactor*>(GetParent())) {
      FRelOpTok = factor->GetLocation();
      if (FRelOpTok == nullptr)
        if (auto* term = dynamic_cast<TzdSqlCondTerm*>(factor->GetParent())) FRelOpTok = term->GetLocation();
    }
  }
  return FRelOpTok != nullptr ? TokenPosStr(FRelOpTok) : std::u16string();
}

// Drops what TypeCheck worked out from the bound operands. With TypeChecked false the next
// GetValue works it out again. The static value is not touched here, so a change of operands also
// needs ResetStaticCheck.
void TzdSqlCPSimple::ResetBinding() {
  NativeComparer.reset();
  FLocale1 = nullptr;
  FLocale2 = nullptr;
  FPad1 = false;
  FPad2 = false;
  TypeChecked = false;
}

void TzdSqlCPSimple::TypeCheck(TzdSqlContext* aContext) {
  TzdFieldType left = FSimpleExp1->GetType(aContext);
  // Literals on the right take the left operand's type before the types are compared, so that a
  // text literal standing against a date is judged as a date. The order of this step and the check
  // below must stay.
  if (FRelOp != roNone) {
    if (FAllOrAnyClause)
      FAllOrAnyClause->MatchType(aContext, left);
    else if (FSimpleExp2)
      zdSqlOperandMatchType(FSimpleExp2.get(), aContext, left);
  }
  if (FSimpleExp2)
    zdSqlCheckComparable(this, aContext, left, FSimpleExp2->GetType(aContext),
                         RelopLoc() + u" [" + ToString() + u"]");
  FLocale1 = FSimpleExp1->GetLocaleDesc(aContext);
  FLocale2 = FSimpleExp2 ? FSimpleExp2->GetLocaleDesc(aContext) : nullptr;
  if (!zdSqlLocalesCompatible(FLocale1, FLocale2)) throw EzdInternalSQLException(u"Incompatible locales");
  // The flags must be ready before ChooseNativeComparer runs, because it passes them on to the
  // comparer.
  zdSqlOperandPadFlags(FSimpleExp1.get(), FSimpleExp2.get(), aContext, FPad1, FPad2);
  // Set before HasStaticValue is asked: finding a static value can run GetValue, which would
  // otherwise start this check again.
  TypeChecked = true;
  if (!HasStaticValue(aContext)) ChooseNativeComparer(aContext);
}

// Only = and <> of two plain fields of one type, neither of a catalog
// table (a catalog row is not a record the comparer can read).
void TzdSqlCPSimple::ChooseNativeComparer(TzdSqlContext*) {
  NativeComparer.reset();
  if ((FRelOp != roEQ && FRelOp != roNE) || FAllOrAnyClause || !FSimpleExp2) return;
  TzdSqlFieldProxy* f1 = zdSqlOperandField(FSimpleExp1.get());
  TzdSqlFieldProxy* f2 = zdSqlOperandField(FSimpleExp2.get());
  if (f1 == nullptr || f2 == nullptr || f1->GetType() != f2->GetType()) return;
  if (f1->GetOwnerTable()->GetIsMetaTable() || f2->GetOwnerTable()->GetIsMetaTable()) return;
  // The comparer takes a single flag for both sides, so padding on either one turns it on.
  NativeComparer = zdSqlCreateNativeComparer(f1, f2, FPad1 || FPad2);
}

void TzdSqlCPSimple::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  // The check comes first because the steps below use the comparer, locales and pad flags it sets.
  if (!TypeChecked) TypeCheck(aContext);
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  if (NativeComparer) {
    TzdSqlTriStateBool same = NativeComparer->Compare();
    // One test serves both operators: equal fields give true == true for = and true == false for
    // <>, and unequal fields give the reverse. An unknown comparison stays NULL.
    aResult = same == tsbUnknown ? TzdVariant::Null() : TzdVariant::Boolean((same == tsbTrue) == (FRelOp == roEQ));
    return;
  }
  FSimpleExp1->GetValue(aContext, aResult);
  if (FRelOp == roNone) return;
  if (aResult.IsNull()) {
    // x op NULL with x NULL: the literal NULL asks for NULL itself.
    if (FSimpleExp2 && zdSqlOperandIsNullLiteral(FSimpleExp2.get())) aResult = TzdVariant::Boolean(true);
    return;
  }
  if (FSimpleExp2) {
    TzdVariant right;
    FSimpleExp2->GetValue(aContext, right);
    // The left value is not NULL at this point, so a NULL on the right alone makes the answer
    // Unknown.
    if (right.IsNull()) {
      aResult = TzdVariant::Null();
      return;
    }
    aResult = TzdVariant::Boolean(zdSqlEvalRelOp(FRelOp, aResult, right, FLocale1, FLocale2, FPad1, FPad2, true));
    return;
  }
  // CheckValue clears its result before it reads the value to compare, so the left value has to
  // move out of aResult first.
  TzdVariant left = std::move(aResult);
  FAllOrAnyClause->CheckValue(aContext, FRelOp, left, aResult);
}

// Works out the value once when all operands are static. A bare expression needs only the left
// one, and a comparison with an ALL/ANY clause is never static.
void TzdSqlCPSimple::CheckIfStatic(TzdSqlContext* aContext) {
  FCheckedIfStatic = true;
  // Cleared before GetValue runs below, since GetValue asks HasStaticValue first and would hand
  // back the still empty ConstantValue if the answer were already yes.
  FHasStaticValue = false;
  if (!FSimpleExp1->HasStaticValue(aContext)) return;
  if (FRelOp != roNone && (FAllOrAnyClause || !FSimpleExp2 || !FSimpleExp2->HasStaticValue(aContext))) return;
  ConstantValue = TzdVariant();
  TzdVariant value;
  GetValue(aContext, value);
  ConstantValue = std::move(value);
  FHasStaticValue = true;
}

bool TzdSqlCPSimple::IsBoolean(TzdSqlContext* aContext) {
  if (FRelOp != roNone) return true;
  // The NULL literal is excluded even when its type reads as Boolean, because it is no condition
  // by itself.
  return FSimpleExp1->GetType(aContext) == zdtBoolean && !zdSqlOperandIsNullLiteral(FSimpleExp1.get());
}

// Asking for the type has an effect: literals in the right operand are matched to the left
// operand's type on the way.
TzdFieldType TzdSqlCPSimple::GetType(TzdSqlContext* aContext) {
  if (!FSimpleExp2) return FAllOrAnyClause ? zdtBoolean : FSimpleExp1->GetType(aContext);
  zdSqlOperandMatchType(FSimpleExp2.get(), aContext, FSimpleExp1->GetType(aContext));
  return zdtBoolean;
}

int32_t TzdSqlCPSimple::GetSize(TzdSqlContext* aContext) {
  // A comparison yields a Boolean of size 1; a bare expression keeps its own size.
  return FRelOp != roNone ? 1 : FSimpleExp1->GetSize(aContext);
}

int32_t TzdSqlCPSimple::GetDecimals(TzdSqlContext* aContext) { return FSimpleExp1->GetDecimals(aContext); }

// Gives "COND" for a comparison, the name for a lone column and "EXPR" for any other expression. A
// qualified title falls back to the plain name when the column has no table.
std::u16string TzdSqlCPSimple::GetTitle(bool aQualified) {
  if (FRelOp != roNone) return u"COND";
  // A lone column is titled by its name (qualified on request).
  std::u16string table, column;
  if (!zdSqlOperandIsColumn(FSimpleExp1.get(), table, column)) return u"EXPR";
  return aQualified && !table.empty() ? table + u"." + column : column;
}

TzdLocaleDescriptor* TzdSqlCPSimple::GetLocaleDesc(TzdSqlContext* aContext) {
  if (FRelOp != roNone || FAllOrAnyClause) return nullptr;
  return FSimpleExp1->GetLocaleDesc(aContext);
}

// A bare expression passes the expected type down to its literals. In a comparison the right side
// follows the left operand instead, and only Boolean can be expected of the result.
void TzdSqlCPSimple::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  if (FRelOp == roNone) {
    zdSqlOperandMatchType(FSimpleExp1.get(), aContext, aExpectedType);
    return;
  }
  if (!FSimpleExp2) return;
  zdSqlOperandMatchType(FSimpleExp2.get(), aContext, FSimpleExp1->GetType(aContext));
  if (aExpectedType != zdtBoolean) RaiseTypeMismatch(u"");
}

bool TzdSqlCPSimple::IsAggregate(bool aStrict) { return FRelOp == roNone && FSimpleExp1->IsAggregate(aStrict); }

TzdSqlCPContains* TzdSqlCPSimple::GetContainsPrimary() { return FSimpleExp1->GetContainsPrimary(); }

void TzdSqlCPSimple::Validate(TzdSqlContext* aContext) {
  FSimpleExp1->Validate(aContext);
  if (FSimpleExp2) FSimpleExp2->Validate(aContext);
  if (FRelOp != roNone && FSimpleExp2 &&
      !zdSqlLocalesCompatible(FSimpleExp1->GetLocaleDesc(aContext), FSimpleExp2->GetLocaleDesc(aContext)))
    throw EzdInternalSQLException(u"Incompatible locales");
  TypeCheck(aContext);
}

// The operands are unbound first and the state derived from them goes with it, so no comparer
// outlives the binding of its fields.
void TzdSqlCPSimple::Unbind() {
  FSimpleExp1->Unbind();
  if (FSimpleExp2) FSimpleExp2->Unbind();
  if (FAllOrAnyClause) FAllOrAnyClause->Unbind();
  ResetBinding();
}

void TzdSqlCPSimple::Clear() {
  FSimpleExp1.reset();
  FAllOrAnyClause.reset();
  FSimpleExp2.reset();
  NativeComparer.reset();
}

// One change: the left operand, else the right one; else NOT e of a bare
// expression becomes e = FALSE, so that a NULL e stays Unknown and the
// planner sees a comparison.
bool TzdSqlCPSimple::Simplify() {
  // Stops at the first operand that changed and returns true, so a caller repeats the call until
  // it gets false. The cached check and static value belong to the old form and are dropped.
  if (FSimpleExp1->Simplify() || (FSimpleExp2 && FSimpleExp2->Simplify())) {
    ResetBinding();
    ResetStaticCheck();
    return true;
  }
  auto* factor = dynamic_cast<TzdSqlCondFactor*>(GetParent());
  if (FRelOp == roNone && factor != nullptr && factor->GetUnaryNot()) {
    TzdSqlOwned<TzdSqlSimpleExpression> right(zdCreate<TzdSqlSimpleExpression>(this));
    TzdSqlTerm* term = right->AddTerm(zdCreate<TzdSqlTerm>(right.get()));
    auto* literalFactor = static_cast<TzdSqlFacLit*>(term->AddFactor(zdCreate<TzdSqlFacLit>(term)));
    auto* literal = zdCreate<TzdSqlBooleanLiteral>(literalFactor);
    literal->SetValue(TzdVariant::Boolean(false));
    literalFactor->SetLiteral(literal);
    FSimpleExp2 = std::move(right);
    FRelOp = roEQ;
    // The NOT must go in the same step as the new comparison; left in place, it would negate e =
    // FALSE back into e.
    factor->SetUnaryNot(false);
    ResetBinding();
    ResetStaticCheck();
    return true;
  }
  return FAllOrAnyClause && FAllOrAnyClause->Simplify();
}

// ---------------------------------------------------------------------------
// TzdSqlCPSimple: the planner's questions

bool TzdSqlCPSimple::IsRelationTo(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                                  TzdSqlRelOp& aOperator, TzdSqlNode*& aArgExpression, bool& aSameCase,
                                  bool& aIsNullTest, bool) {
  aIsNullTest = false;
  aArgExpression = nullptr;
  if (FAllOrAnyClause || FRelOp == roNone || !FSimpleExp2) return false;
  if (zdSqlOperandIsFieldFrom(FSimpleExp1.get(), aContext, aTable, aFieldReferenced, aSameCase)) {
    aArgExpression = FSimpleExp2.get();
    aOperator = FRelOp;
    return true;
  }
  if (!zdSqlOperandIsFieldFrom(FSimpleExp2.get(), aContext, aTable, aFieldReferenced, aSameCase)) return false;
  aArgExpression = FSimpleExp1.get();
  // With the column on the right the operator is mirrored, so that it reads from the column's
  // side: 5 < t.a is reported as t.a > 5. An operator without a mirror gives false, although the
  // output arguments are already filled, so they count only after a true result.
  aOperator = zdSqlMirrorRelOp(FRelOp);
  return aOperator != roNone;
}

bool TzdSqlCPSimple::IsRelationOnlyTo(const std::u16string& aTableName) {
  std::u16string table, column, table2, column2;
  // A column on the left decides alone: it must belong to the table, and the right side must not
  // be a lone column as well. Only without one is the right side asked.
  if (zdSqlOperandIsColumn(FSimpleExp1.get(), table, column))
    return zdSqlSameIdentifier(table, aTableName) &&
           (!FSimpleExp2 || !zdSqlOperandIsColumn(FSimpleExp2.get(), table2, column2));
  return FSimpleExp2 && zdSqlOperandIsColumn(FSimpleExp2.get(), table2, column2) &&
         zdSqlSameIdentifier(table2, aTableName);
}

// Accepts the equality in either order, t1.a = t2.b or t2.b = t1.a; aT1Col belongs to aTable1 both
// times. Other operators do not qualify.
bool TzdSqlCPSimple::IsSimpleRelationBetween(TzdSqlContext* aContext, TzdSqlTableProxy* aTable1, TzdSqlTableProxy* aTable2,
                                             TzdSqlFieldProxy*& aT1Col, TzdSqlFieldProxy*& aT2Col, bool) {
  if (FRelOp != roEQ || FAllOrAnyClause || !FSimpleExp2) return false;
  bool sameCase = false;
  if (zdSqlOperandIsFieldFrom(FSimpleExp1.get(), aContext, aTable1, aT1Col, sameCase) &&
      zdSqlOperandIsFieldFrom(FSimpleExp2.get(), aContext, aTable2, aT2Col, sameCase))
    return true;
  return zdSqlOperandIsFieldFrom(FSimpleExp2.get(), aContext, aTable1, aT1Col, sameCase) &&
         zdSqlOperandIsFieldFrom(FSimpleExp1.get(), aContext, aTable2, aT2Col, sameCase);
}

// Works on names alone and needs no context. The other side has to be a lone literal or parameter,
// so t.a = 5 qualifies and t.a = 5 + 1 does not.
bool TzdSqlCPSimple::IsConstantFilterOnName(const std::u16string& aTableName) {
  if (FAllOrAnyClause || FRelOp == roNone || !FSimpleExp2) return false;
  auto constant = [](TzdSqlSimpleExpression* e) { return zdSqlOperandIsLiteral(e) || zdSqlOperandIsParameter(e); };
  std::u16string table, column;
  if (zdSqlOperandIsColumn(FSimpleExp1.get(), table, column) && zdSqlSameIdentifier(table, aTableName) &&
      constant(FSimpleExp2.get()))
    return true;
  return zdSqlOperandIsColumn(FSimpleExp2.get(), table, column) && zdSqlSameIdentifier(table, aTableName) &&
         constant(FSimpleExp1.get());
}

// Wider than the test by name: the column is found by its bound field, and the other side may be
// any expression that is deterministic outside a row. Passing false makes a column there fail the
// test, so t.a = u.b is no constant filter.
bool TzdSqlCPSimple::IsConstantFilterOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable1) {
  if (FAllOrAnyClause || FRelOp == roNone || !FSimpleExp2) return false;
  TzdSqlFieldProxy* field = nullptr;
  bool sameCase = false;
  if (zdSqlOperandIsFieldFrom(FSimpleExp1.get(), aContext, aTable1, field, sameCase) &&
      zdSqlOperandIsDeterministic(FSimpleExp2.get(), aContext, false))
    return true;
  return zdSqlOperandIsFieldFrom(FSimpleExp2.get(), aContext, aTable1, field, sameCase) &&
         zdSqlOperandIsDeterministic(FSimpleExp1.get(), aContext, false);
}

bool TzdSqlCPSimple::IsNonNullFilterOn(const std::u16string& aTableName) {
  if (FAllOrAnyClause || FRelOp == roNone || !FSimpleExp2) return false;
  std::u16string table, column;
  if (zdSqlOperandIsColumn(FSimpleExp1.get(), table, column) && zdSqlSameIdentifier(table, aTableName)) return true;
  return zdSqlOperandIsColumn(FSimpleExp2.get(), table, column) && zdSqlSameIdentifier(table, aTableName);
}

bool TzdSqlCPSimple::IsFieldFrom(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlFieldProxy*& aFieldReferenced,
                                 bool& aSameCase) {
  // Only a bare expression can be a field; once there is an operator the node stands for a
  // Boolean.
  if (FRelOp != roNone || FAllOrAnyClause) return false;
  return zdSqlOperandIsFieldFrom(FSimpleExp1.get(), aContext, aTable, aFieldReferenced, aSameCase);
}

bool TzdSqlCPSimple::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  if (zdSqlOperandDependsOn(FSimpleExp1.get(), aContext, aTable)) return true;
  if (FRelOp == roNone) return false;
  if (FSimpleExp2) return zdSqlOperandDependsOn(FSimpleExp2.get(), aContext, aTable);
  // The clause is asked directly, because its subquery has to look for correlated columns that
  // name aTable.
  return FAllOrAnyClause && FAllOrAnyClause->DependsOn(aContext, aTable);
}

bool TzdSqlCPSimple::RefersTo(const std::u16string& aTableName) {
  return zdSqlOperandRefersTo(FSimpleExp1.get(), aTableName, nullptr) ||
         zdSqlOperandRefersTo(FSimpleExp2.get(), aTableName, nullptr);
}

bool TzdSqlCPSimple::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return zdSqlOperandRefersTo(FSimpleExp1.get(), aTableName, &aColumnName) ||
         zdSqlOperandRefersTo(FSimpleExp2.get(), aTableName, &aColumnName);
}

bool TzdSqlCPSimple::RefersToContextVars(TzdSqlContext* aContext) {
  return zdSqlOperandRefersToContextVars(FSimpleExp1.get(), aContext) ||
         zdSqlOperandRefersToContextVars(FSimpleExp2.get(), aContext);
}

bool TzdSqlCPSimple::IsCorrelatedSubquery(TzdSqlContext* aContext) {
  return zdSqlOperandIsCorrelated(FSimpleExp1.get(), aContext) || zdSqlOperandIsCorrelated(FSimpleExp2.get(), aContext);
}

bool TzdSqlCPSimple::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  return zdSqlOperandIsDeterministic(FSimpleExp1.get(), aContext, aWithinRow) &&
         (!FSimpleExp2 || zdSqlOperandIsDeterministic(FSimpleExp2.get(), aContext, aWithinRow));
}

// ---------------------------------------------------------------------------
// TzdSqlCPSimple: node operations

void TzdSqlCPSimple::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlCPSimple*>(aSource);
  // The old children go before the new ones arrive, and every clone gets this node as its parent.
  Clear();
  FSimpleExp1 = CloneOf(source->FSimpleExp1.get(), this);
  FRelOp = source->FRelOp;
  // The token is taken over as it is; RelopLoc searches the parents only when it is null.
  FRelOpTok = source->FRelOpTok;
  FSimpleExp2 = CloneOf(source->FSimpleExp2.get(), this);
  FAllOrAnyClause = CloneOf(source->FAllOrAnyClause.get(), this);
  ResetBinding();
  ResetStaticCheck();
}

TzdSqlNodePtr TzdSqlCPSimple::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlCPSimple> copy(zdCreate<TzdSqlCPSimple>(aParent));
  copy->Assign(this);
  return copy;
}

// Compares structure only: the operator and the three children. Types, locales and cached values
// play no part.
bool TzdSqlCPSimple::Equals(TzdSqlNode* aNode) {
  auto* other = SameClass<TzdSqlCPSimple>(this, aNode);
  return other != nullptr && other->FRelOp == FRelOp && NodesIdentical(FSimpleExp1.get(), other->FSimpleExp1.get()) &&
         NodesIdentical(FSimpleExp2.get(), other->FSimpleExp2.get()) &&
         NodesIdentical(FAllOrAnyClause.get(), other->FAllOrAnyClause.get());
}

std::u16string TzdSqlCPSimple::ToString() {
  std::u16string text = FSimpleExp1->ToString();
  if (FRelOp == roNone) return text;
  text += u" ";
  text += zdSqlRelOpText(FRelOp);
  if (FAllOrAnyClause)
    text += FAllOrAnyClause->ToString();
  else if (FSimpleExp2)
    text += FSimpleExp2->ToString();
  return text;
}

// Visits this node first, then the left operand, then whichever right side exists. The operand
// questions rely on this walk to find columns inside nested conditions.
void TzdSqlCPSimple::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) {
  aCallback(this, aUserData);
  FSimpleExp1->Traverse(aCallback, aUserData, aIncludeNested);
  if (FRelOp == roNone) return;
  if (FSimpleExp2)
    FSimpleExp2->Traverse(aCallback, aUserData, aIncludeNested);
  else if (FAllOrAnyClause)
    FAllOrAnyClause->Traverse(aCallback, aUserData, aIncludeNested);
}

void TzdSqlCPSimple::LoadFromStream(TzdSqlPSMReader& aStream) {
  Clear();
  ResetBinding();
  FSimpleExp1 = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
  int32_t op = aStream.ReadInt();
  // The range is checked before the cast because the operator later serves as an index into
  // kRelOps.
  if (op < roNone || op > roNotInList) throw EzdReadError(kzdReadErrorText);
  FRelOp = static_cast<TzdSqlRelOp>(op);
  // Each optional child follows a flag, and only 1 means that it is present. These reads must stay
  // in step with SaveToStream.
  if (aStream.ReadInt() == 1) FSimpleExp2 = aStream.ReadNodeAs<TzdSqlSimpleExpression>(this);
  if (aStream.ReadInt() == 1) FAllOrAnyClause = aStream.ReadNodeAs<TzdSqlAllOrAnyClause>(this);
}

void TzdSqlCPSimple::SaveToStream(TzdSqlPSMWriter& aStream) {
  aStream.WriteNode(FSimpleExp1.get());
  // The operator is stored as its number, so renumbering TzdSqlRelOp would change the meaning of
  // streams already written.
  aStream.WriteInt(FRelOp);
  aStream.WriteInt(FSimpleExp2 ? 1 : 0);
  if (FSimpleExp2) aStream.WriteNode(FSimpleExp2.get());
  aStream.WriteInt(FAllOrAnyClause ? 1 : 0);
  if (FAllOrAnyClause) aStream.WriteNode(FAllOrAnyClause.get());
}
