// Factors; see zdsqlCondExp_Factors.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

#include <cstring>
#include <string>
#include <typeinfo>

#include "engine/base/zdllException.h"
#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllStrings.h"
#include "engine/base/zdllStreams.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/expressions/zdsqlCondExp_Predicates.h"

namespace {

// Implements the factor kinds of an expression: literal, column or function reference, special
// function, aggregate, parenthesised condition, scalar subquery and parameter. Each kind but the
// parameter wraps one operand node, while TzdSqlFac holds the multiply operator, the unary minus,
// the remembered type and the folded constant. GetType remembers the operand's type on first
// demand, and GetValue fetches the operand's value and passes it through ApplySign. Where Fold
// found the parts static, GetValue returns ConstantValue instead. Questions about tables, columns
// and determinism go to the operand or get a fixed answer. Unbind drops the remembered type so
// that binding can start again.
constexpr char16_t kUnit[] = u"zdsqlCondExp_Factors";

// Compares the dynamic classes exactly, so a descendant does not count as the same kind and the
// downcast is valid. A null node gives null, which the Equals methods read as unequal.
template <class T>
T* SameClass(TzdSqlNode* aThis, TzdSqlNode* aNode) {
  if (aNode == nullptr || typeid(*aNode) != typeid(*aThis)) return nullptr;
  return static_cast<T*>(aNode);
}

// A missing operand gives an empty owner. Clone returns an owner of the base node type, so the
// pointer is released from it and taken over by the typed owner; nothing may raise between the
// two.
template <class T>
TzdSqlOwned<T> CloneOperand(T* aOperand, TzdSqlNode* aParent) {
  if (aOperand == nullptr) return TzdSqlOwned<T>();
  TzdSqlNodePtr copy = aOperand->Clone(aParent);
  return TzdSqlOwned<T>(static_cast<T*>(copy.release()));
}

[[noreturn]] void RaiseUnanswered() { throw EzdAbstractError(u"Abstract Error"); }

// The query node of a subquery factor (a statement node).
TzdSqlRootNode* SubQuery(TzdSqlNode* aNode) {
  // A null node is turned into a null root, so a missing node and a node that is no root meet the
  // same assertion.
  TzdSqlRootNode* root = aNode != nullptr ? aNode->AsRootNode() : nullptr;
  zdAssert(root != nullptr, kUnit);
  return root;
}

// The condition, aggregate and subquery kinds are defined by other units:
// a question an operand's class does not answer raises the abstract error,
// as any operation a class does not have does.
#define ZD_SQL_FORWARD(Operand, Call)                      \
  if constexpr (requires { (Operand)->Call; }) {           \
    return (Operand)->Call;                                \
  } else {                                                 \
    RaiseUnanswered();                                     \
  }

// The choice is made at compile time from the static type T. A method that only the operand's
// dynamic class has is not found, and the call then raises the abstract error.
template <class T>
bool OpRefersTo(T* aOp, const std::u16string& aTable) { ZD_SQL_FORWARD(aOp, RefersTo(aTable)) }
template <class T>
bool OpRefersTo2(T* aOp, const std::u16string& aTable, const std::u16string& aColumn) {
  ZD_SQL_FORWARD(aOp, RefersTo2(aTable, aColumn))
}
template <class T>
bool OpRefersToContextVars(T* aOp, TzdSqlContext* aContext) { ZD_SQL_FORWARD(aOp, RefersToContextVars(aContext)) }
template <class T>
bool OpDependsOn(T* aOp, TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  ZD_SQL_FORWARD(aOp, DependsOn(aContext, aTable))
}
template <class T>
bool OpIsDeterministic(T* aOp, TzdSqlContext* aContext, bool aWithinRow) {
  ZD_SQL_FORWARD(aOp, IsDeterministic(aContext, aWithinRow))
}
// For a subquery factor T is TzdSqlNode itself, so only a method declared on that base class would
// be reached.
template <class T>
bool OpIsCorrelated(T* aOp, TzdSqlContext* aContext) { ZD_SQL_FORWARD(aOp, IsCorrelatedSubquery(aContext)) }
template <class T>
bool OpAllQualified(T* aOp, const std::u16string& aAlias, TzdStringList& aList) {
  ZD_SQL_FORWARD(aOp, AllColumnReferencesQualified(aAlias, aList))
}
template <class T>
std::u16string OpTitle(T* aOp, bool aQualified) { ZD_SQL_FORWARD(aOp, GetTitle(aQualified)) }
// The same compile-time choice as ZD_SQL_FORWARD, for a call that yields nothing.
template <class T>
void OpMatchType(T* aOp, TzdSqlContext* aContext, TzdFieldType aType) {
  if constexpr (requires { aOp->MatchType(aContext, aType); })
    aOp->MatchType(aContext, aType);
  else
    RaiseUnanswered();
}
}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlFac

TzdFieldType TzdSqlFac::GetType(TzdSqlContext* aContext) {
  // Only SetCheckedType sets TypeKnown for the kinds that come through here, so a check that
  // raises is made again on the next call.
  if (!TypeKnown) CheckType(aContext);
  return FType;
}

void TzdSqlFac::CheckType(TzdSqlContext*) { RaiseAbstract(); }

void TzdSqlFac::SetCheckedType(TzdFieldType aType) {
  FType = aType;
  // Tested before TypeKnown is set, so a minus before a text operand raises each time the type is
  // asked for. There is no token at hand, so the message carries no position.
  if (FUnaryMinus && !zdSqlIsNumericType(FType)) RaiseOperatorMismatch(nullptr, ToString());
  TypeKnown = true;
}

// A kind that can stand for an interval has to override this and SubtractIntervalFrom, as the
// literal does; for any other kind the call is a programming error.
double TzdSqlFac::AddIntervalTo(TzdSqlContext*, double) {
  zdAssert(false, kUnit);
  return 0;
}

double TzdSqlFac::SubtractIntervalFrom(TzdSqlContext*, double) {
  zdAssert(false, kUnit);
  return 0;
}

// Gives only the sign. Each operand-holding kind appends its own text, so the minus stands before
// the parentheses of a condition or a subquery.
std::u16string TzdSqlFac::ToString() { return FUnaryMinus ? u" - " : u""; }

void TzdSqlFac::AssignBase(TzdSqlFac* aSource) {
  FMulOp = aSource->FMulOp;
  FMulOpTok = aSource->FMulOpTok;
  FUnaryMinus = aSource->FUnaryMinus;
  // Type and constant are not taken from the source: the copy may be bound in another context and
  // has to decide both for itself.
  TypeKnown = false;
  ResetStaticCheck();
}

// The cast is unchecked, so callers first establish the class with SameClass. FMulOpTok is left
// out, so it does not affect equality.
bool TzdSqlFac::EqualsBase(TzdSqlNode* aNode) const {
  auto* other = static_cast<TzdSqlFac*>(aNode);
  return other->FMulOp == FMulOp && other->FUnaryMinus == FUnaryMinus;
}

// LoadBase reads the two values in this order. The type and the constant are not written, as they
// are worked out again on demand.
void TzdSqlFac::SaveBase(TzdSqlPSMWriter& aStream) {
  aStream.WriteInt(FMulOp);
  aStream.WriteBool(FUnaryMinus);
}

void TzdSqlFac::LoadBase(TzdSqlPSMReader& aStream) {
  int32_t op = aStream.ReadInt();
  // Checked before the cast, so a damaged stream cannot produce an operator outside moMul to
  // moDiv.
  if (op < moMul || op > moDiv) throw EzdReadError(kzdReadErrorText);
  FMulOp = static_cast<TzdSqlMulOp>(op);
  FUnaryMinus = aStream.ReadBool();
}

void TzdSqlFac::ApplySign(TzdVariant& aResult) {
  // NULL stays NULL under a minus, which lets the IsNull overrides below ignore the sign.
  if (!FUnaryMinus || aResult.IsNull()) return;
  // Negates into a separate variable, so aResult keeps its old value when the negation fails. The
  // error names the text of the whole factor.
  TzdVariant negated;
  TzdSqlArithResult outcome = zdSqlValueNegate(aResult, negated);
  if (outcome != kzdSqlArithOk) RaiseArithmetic(outcome, ToString());
  aResult = std::move(negated);
}

void TzdSqlFac::Fold(TzdSqlContext* aContext, bool aPartsStatic) {
  // Both flags are set before GetValue is called, because the foldable kinds ask HasStaticValue
  // there. With the check marked done and the answer still false, GetValue takes the computing
  // path instead of coming back here or returning an unset constant.
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!aPartsStatic) return;
  // Lets go of an earlier constant before the new evaluation, which may raise.
  ConstantValue = TzdVariant();
  TzdVariant value;
  GetValue(aContext, value);
  // The value has already been through ApplySign, so GetValue must return it without applying the
  // sign again: a factor of 5 with a minus is stored as -5.
  ConstantValue = std::move(value);
  // Set only after the value is stored. If the evaluation raises, the factor counts as checked and
  // not static, and later GetValue calls compute it afresh.
  FHasStaticValue = true;
}

// The operations every operand-holding kind shares, over its operand getter
// and field.
#define ZD_SQL_FAC_COMMON(Class, Getter, Field, OperandType)                              \
  void Class::Assign(TzdSqlNode* aSource) {                                               \
    CheckSameClass(aSource);                                                              \
    auto* source = static_cast<Class*>(aSource);                                          \
    AssignBase(source);                                                                   \
    Field = CloneOperand<OperandType>(source->Getter(), this);                            \
  }                                                                                       \
  TzdSqlNodePtr Class::Clone(TzdSqlNode* aParent) {                                       \
    TzdSqlOwned<Class> copy(zdCreate<Class>(aParent));                                    \
    copy->Assign(this);                                                                   \
    return copy;                                                                          \
  }                                                                                       \
  bool Class::Equals(TzdSqlNode* aNode) {                                                 \
    Class* other = SameClass<Class>(this, aNode);                                         \
    return other != nullptr && EqualsBase(other) && NodesIdentical(Getter(), other->Getter()); \
  }                                                                                       \
  void Class::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool aIncludeNested) { \
    aCallback(this, aUserData);                                                           \
    if (Getter() != nullptr) Getter()->Traverse(aCallback, aUserData, aIncludeNested);    \
  }                                                                                       \
  void Class::SaveToStream(TzdSqlPSMWriter& aStream) {                                    \
    SaveBase(aStream);                                                                    \
    aStream.WriteNode(Getter());                                                          \
  }                                                                                       \
  void Class::LoadFromStream(TzdSqlPSMReader& aStream) {                                  \
    LoadBase(aStream);                                                                    \
    Field = aStream.ReadNodeAs<OperandType>(this);                                        \
  }                                                                                       \
  int32_t Class::GetDecimals(TzdSqlContext* aContext) { return Getter()->GetDecimals(aContext); } \
  int32_t Class::GetSize(TzdSqlContext* aContext) { return Getter()->GetSize(aContext); }

// ---------------------------------------------------------------------------
// Literal

TzdSqlFacLit::TzdSqlFacLit(TzdSqlNode* aParent) : TzdSqlFac(aParent) {}
TzdSqlFacLit::~TzdSqlFacLit() = default;
// Takes ownership of the literal. A remembered type or constant is not dropped here, so the
// literal belongs in place before either is asked for.
void TzdSqlFacLit::SetLiteral(TzdSqlLiteral* aLiteral) { FLiteral.reset(aLiteral); }

// Generates the copying, comparing, visiting and streaming methods along with GetDecimals and
// GetSize. Traverse calls back for the factor before its operand and accepts a missing operand,
// whereas GetDecimals and GetSize need one. Saving and loading both handle the base part first and
// the operand second.
ZD_SQL_FAC_COMMON(TzdSqlFacLit, GetLiteral, FLiteral, TzdSqlLiteral)

void TzdSqlFacLit::CheckType(TzdSqlContext* aContext) { SetCheckedType(FLiteral->GetType(aContext)); }

void TzdSqlFacLit::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  // The constant already carries the sign, hence the return ahead of ApplySign.
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  aResult = FLiteral->GetValue(aContext);
  ApplySign(aResult);
}

void TzdSqlFacLit::CheckIfStatic(TzdSqlContext* aContext) {
  // An interval literal is kept out of folding; it takes effect through AddIntervalTo and
  // SubtractIntervalFrom, which need a target date. Every other literal is folded on first demand.
  Fold(aContext, dynamic_cast<TzdSqlIntervalLiteral*>(FLiteral.get()) == nullptr);
}

TzdLocaleDescriptor* TzdSqlFacLit::GetLocaleDesc(TzdSqlContext* aContext) { return FLiteral->GetLocaleDesc(aContext); }

std::u16string TzdSqlFacLit::ToString() { return TzdSqlFac::ToString() + FLiteral->ToString(); }

double TzdSqlFacLit::AddIntervalTo(TzdSqlContext* aContext, double aTarget) {
  return FLiteral->AddIntervalTo(aContext, aTarget);
}

double TzdSqlFacLit::SubtractIntervalFrom(TzdSqlContext* aContext, double aTarget) {
  return FLiteral->SubtractIntervalFrom(aContext, aTarget);
}

// ---------------------------------------------------------------------------
// Column or function reference

ZD_SQL_FAC_COMMON(TzdSqlFacColumn, GetFieldRef, FFieldRef, TzdSqlFieldRef)

void TzdSqlFacColumn::CheckType(TzdSqlContext* aContext) { SetCheckedType(FFieldRef->GetType(aContext)); }

// Has no constant shortcut, since CheckIfStatic never lets this kind fold; the reference is read
// on each call.
void TzdSqlFacColumn::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  zdAssert(FFieldRef != nullptr, kUnit);
  aResult = FFieldRef->GetValue(aContext);
  ApplySign(aResult);
}

// A column's value can differ from row to row. A reference that names a function is not folded
// here either, whatever its arguments are.
void TzdSqlFacColumn::CheckIfStatic(TzdSqlContext* aContext) { Fold(aContext, false); }

TzdLocaleDescriptor* TzdSqlFacColumn::GetLocaleDesc(TzdSqlContext* aContext) {
  return FFieldRef->GetLocaleDesc(aContext);
}

std::u16string TzdSqlFacColumn::ToString() { return TzdSqlFac::ToString() + FFieldRef->ToString(); }

// ---------------------------------------------------------------------------
// Built-in function with its own syntax

ZD_SQL_FAC_COMMON(TzdSqlFacFunc, GetScalarFunc, FScalarFunc, TzdSqlSimpleFunc)

void TzdSqlFacFunc::CheckType(TzdSqlContext* aContext) { SetCheckedType(FScalarFunc->GetType(aContext)); }

void TzdSqlFacFunc::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  FScalarFunc->GetValue(aContext, aResult);
  ApplySign(aResult);
}

// Asking the function lets it decide on its own constant first. Fold then stores a second one in
// the factor, with the sign applied.
void TzdSqlFacFunc::CheckIfStatic(TzdSqlContext* aContext) { Fold(aContext, FScalarFunc->HasStaticValue(aContext)); }

TzdLocaleDescriptor* TzdSqlFacFunc::GetLocaleDesc(TzdSqlContext* aContext) {
  return FScalarFunc->GetLocaleDesc(aContext);
}

std::u16string TzdSqlFacFunc::ToString() { return TzdSqlFac::ToString() + FScalarFunc->ToString(); }

// ---------------------------------------------------------------------------
// Aggregate: its value is the aggregate unit's work.

TzdSqlFacAgg::TzdSqlFacAgg(TzdSqlNode* aParent) : TzdSqlFac(aParent) {}
TzdSqlFacAgg::~TzdSqlFacAgg() = default;
void TzdSqlFacAgg::SetAggregate(TzdSqlAggregate* aValue) { FAggregate.reset(aValue); }

ZD_SQL_FAC_COMMON(TzdSqlFacAgg, GetAggregate, FAggregate, TzdSqlAggregate)

void TzdSqlFacAgg::CheckType(TzdSqlContext* aContext) { SetCheckedType(FAggregate->GetType(aContext)); }
// The aggregate's current value (the group's result), with the sign.
void TzdSqlFacAgg::GetValue(TzdSqlContext*, TzdVariant& aResult) {
  // The value is read, not computed, so the rows of the group must have been accumulated before
  // this call.
  aResult = FAggregate->GetAggregateValue();
  ApplySign(aResult);
}
// The result changes from group to group, so it is never kept as a constant.
void TzdSqlFacAgg::CheckIfStatic(TzdSqlContext* aContext) { Fold(aContext, false); }
TzdLocaleDescriptor* TzdSqlFacAgg::GetLocaleDesc(TzdSqlContext* aContext) {
  return FAggregate->GetLocaleDesc(aContext);
}
std::u16string TzdSqlFacAgg::ToString() { return TzdSqlFac::ToString() + FAggregate->ToString(); }

// ---------------------------------------------------------------------------
// Parenthesised condition

TzdSqlFacCond::TzdSqlFacCond(TzdSqlNode* aParent) : TzdSqlFac(aParent) {}
TzdSqlFacCond::~TzdSqlFacCond() = default;
void TzdSqlFacCond::SetCondExp(TzdSqlCondExp* aValue) { FCondExp.reset(aValue); }

ZD_SQL_FAC_COMMON(TzdSqlFacCond, GetCondExp, FCondExp, TzdSqlCondExp)

void TzdSqlFacCond::CheckType(TzdSqlContext* aContext) { SetCheckedType(FCondExp->GetType(aContext)); }

void TzdSqlFacCond::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  FCondExp->GetValue(aContext, aResult);
  ApplySign(aResult);
}

// When the condition is static its value is computed once for this factor. A condition that yields
// 6 under a minus is kept as -6.
void TzdSqlFacCond::CheckIfStatic(TzdSqlContext* aContext) { Fold(aContext, FCondExp->HasStaticValue(aContext)); }

TzdLocaleDescriptor* TzdSqlFacCond::GetLocaleDesc(TzdSqlContext* aContext) { return FCondExp->GetLocaleDesc(aContext); }

// The parentheses keep the grouping when the text is placed inside a larger expression, with the
// sign outside them.
std::u16string TzdSqlFacCond::ToString() { return TzdSqlFac::ToString() + u" (" + FCondExp->ToString() + u")"; }

// ---------------------------------------------------------------------------
// Scalar subquery: its value is the query evaluator's work.

ZD_SQL_FAC_COMMON(TzdSqlFacSub, GetSubQuery, FSubQuery, TzdSqlNode)

void TzdSqlFacSub::CheckType(TzdSqlContext* aContext) { SetCheckedType(FSubQuery->GetType(aContext)); }
// The query's scalar value: the first column of its first row, NULL for no
// row.
// A query that answers the subquery services gives its scalar value; any
// other statement its first value.
void TzdSqlFacSub::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (auto* query = dynamic_cast<IzdSqlSubQuery*>(FSubQuery.get())) {
    query->GetScalarValue(aContext, aResult);
  } else {
    aResult = SubQuery(FSubQuery.get())->EvaluateFirst(aContext);
  }
  // The sign applies to the value from either branch.
  ApplySign(aResult);
}
// Not folded even when the query reads nothing from outside it; the value is fetched again on each
// GetValue.
void TzdSqlFacSub::CheckIfStatic(TzdSqlContext* aContext) { Fold(aContext, false); }
TzdLocaleDescriptor* TzdSqlFacSub::GetLocaleDesc(TzdSqlContext* aContext) {
  auto* query = dynamic_cast<IzdSqlSubQuery*>(FSubQuery.get());
  // A statement that does not offer the subquery services has no locale to report.
  return query != nullptr ? query->GetResultLocaleDesc(aContext) : nullptr;
}
std::u16string TzdSqlFacSub::ToString() { return TzdSqlFac::ToString() + u" (" + FSubQuery->ToString() + u")"; }

// ---------------------------------------------------------------------------
// Parameter

TzdSqlFacParm::TzdSqlFacParm(TzdSqlNode* aParent) : TzdSqlFac(aParent) {
  // Parameters are numbered from 0 in the order in which they are created: the count before the
  // increment is the index. The first factor takes 0 and leaves the count at 1. A factor without a
  // root node keeps its initial index and is not counted.
  if (TzdSqlRootNode* owner = GetOwner()) {
    FParmIndex = owner->GetParameters();
    owner->IncParmCount();
  }
}

// Leaves the count of the root node alone. Clone uses it, since a copy stands for the same
// parameter and takes its index from Assign.
TzdSqlFacParm::TzdSqlFacParm(TzdSqlNode* aParent, TNoNumber) : TzdSqlFac(aParent) {}

TzdFieldType TzdSqlFacParm::GetType(TzdSqlContext*) {
  // This override goes past CheckType and SetCheckedType. A minus before a value that is no number
  // is therefore met only when ApplySign tries to negate it.
  if (TypeKnown) return FType;
  TzdSqlRootNode* owner = GetOwner();
  if (owner == nullptr || owner->GetParameters() == 0)
    throw EzdInternalSQLException(
        u"No parameter values specified for query. Verify that the parameters listed in the TzdQuery.Params "
        u"property matches the parameters specified in the TzdQuery.SQL  property.");
  // Points at the value slot held by the root node and does not own it. GetValue reads through the
  // pointer each time, so a new value put into the same slot is seen without another lookup.
  FValuePtr = owner->GetParmPtr(FParmIndex);
  // Without a value slot nothing is remembered: the next call looks again.
  if (FValuePtr == nullptr) return zdtInterval;
  FType = owner->GetParameterFieldType(FParmIndex);
  // May replace both FType and the slot's value, so it runs before the type is marked as known.
  if (FType == zdtBlob) ReadEnvelope();
  TypeKnown = true;
  return FType;
}

// A BLOB value may be an envelope: the tagged string "zdenv", the integer of
// the type it carries and, for a short string, a count and that many bytes.
// The envelope is client data: a count that is negative or larger than the
// bytes left fails with the reader's error.
void TzdSqlFacParm::ReadEnvelope() {
  // A BLOB parameter whose value is not a byte array, NULL included, gets the same type as a
  // parameter without a value slot.
  if (FValuePtr->GetType() != TzdVarType::ByteArray) {
    FType = zdtInterval;
    return;
  }
  // Works on its own copy of the bytes, because the slot may be overwritten at the end.
  std::vector<uint8_t> bytes = FValuePtr->GetBytes();
  static constexpr char kSignature[] = "zdenv";
  // Seven is the two leading bytes that are skipped plus the five characters compared. A shorter
  // value, or one without the signature, stays an ordinary BLOB.
  if (bytes.size() < 7 || std::memcmp(bytes.data() + 2, kSignature, 5) != 0) return;
  TzdMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  // Writing moved the position to the end, so the stream is rewound before reading.
  stream.SetPosition(0);
  TzdReader reader(stream);
  // Steps over the signature, which has been compared already.
  reader.ReadString();
  int32_t type = reader.ReadInteger();
  // Checked before the cast, so FType cannot receive a number beyond the last field type.
  if (type < 0 || type > kzdLastFieldType) throw EzdReadError(kzdReadErrorText);
  FType = static_cast<TzdFieldType>(type);
  // For any other carried type only FType changes; the slot keeps the bytes as they were.
  if (FType != zdtShortString) return;
  int32_t count = reader.ReadInteger();
  // Limits the allocation below to the size of the whole envelope. The string and the type before
  // it take up some of those bytes, so a count can pass here and still exceed what is left; that
  // case falls to the reader.
  if (count < 0 || static_cast<size_t>(count) > bytes.size()) throw EzdReadError(kzdReadErrorText);
  // The decoded text then replaces the envelope in the root node's slot, so every factor pointing
  // at that slot sees the text. A count of 0 leaves an empty variant there instead of an empty
  // string.
  std::string text(static_cast<size_t>(count), '\0');
  if (count > 0) reader.Read(text.data(), count);
  *FValuePtr = count > 0 ? TzdVariant::AnsiString(std::move(text), 0) : TzdVariant();
}

void TzdSqlFacParm::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  // TypeKnown is never set while the pointer is null, so GetType does make the lookup here. It
  // also raises when the root node has no parameters at all.
  if (FValuePtr == nullptr) GetType(aContext);
  // The root node answered but has no slot for this index: the result is an empty variant, and the
  // next call looks again.
  if (FValuePtr == nullptr) {
    aResult = TzdVariant();
    return;
  }
  // Copies the value first, so the sign changes the result and not the slot.
  aResult = *FValuePtr;
  ApplySign(aResult);
}

TzdLocaleDescriptor* TzdSqlFacParm::GetLocaleDesc(TzdSqlContext* aContext) {
  TzdSqlRootNode* owner = GetOwner();
  // The parameter's own locale comes first, then the context's default for string literals;
  // without a context there is none.
  if (TzdLocaleDescriptor* locale = owner != nullptr ? owner->GetParameterLocale(FParmIndex) : nullptr) return locale;
  return aContext != nullptr ? aContext->GetDefaultStringLiteralLocale() : nullptr;
}

int32_t TzdSqlFacParm::GetSize(TzdSqlContext* aContext) {
  TzdFieldType type = GetType(aContext);
  // GetType has tried to find the slot, but the pointer can still be null.
  if (FValuePtr == nullptr || FValuePtr->IsNull()) return 0;
  if (type == zdtBlob) return FValuePtr->GetType() == TzdVarType::ByteArray ? static_cast<int32_t>(FValuePtr->GetBytes().size()) : 0;
  // The length of the value's text form. Types other than these two and zdtBlob report 0.
  if (type == zdtNullString || type == zdtWideString) return static_cast<int32_t>(zdSqlValueToText(*FValuePtr).size());
  return 0;
}

// Type and pointer go together: the next GetType fetches the slot again and takes the type that
// the parameter has by then.
void TzdSqlFacParm::Unbind() {
  TypeKnown = false;
  FValuePtr = nullptr;
}

void TzdSqlFacParm::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlFacParm*>(aSource);
  AssignBase(source);
  FParmIndex = source->FParmIndex;
  // The source's pointer leads into the slots of its own root node, while this factor may hang
  // under another, so it looks up its own.
  FValuePtr = nullptr;
}

TzdSqlNodePtr TzdSqlFacParm::Clone(TzdSqlNode* aParent) {
  // The numbering constructor would count the copy as a further parameter: in a query with two, it
  // would raise the count to 3.
  TzdSqlOwned<TzdSqlFacParm> copy(zdCreate<TzdSqlFacParm>(aParent, TNoNumber{}));
  copy->Assign(this);
  return copy;
}

bool TzdSqlFacParm::Equals(TzdSqlNode* aNode) {
  TzdSqlFacParm* other = SameClass<TzdSqlFacParm>(this, aNode);
  // Two factors are equal when they name the same parameter with the same sign and operator; the
  // current values play no part.
  return other != nullptr && EqualsBase(other) && other->FParmIndex == FParmIndex;
}

// Finds the slot without going through GetType, so a missing root node or slot gives an empty
// variant instead of an error. The sign is applied to a copy.
TzdVariant TzdSqlFacParm::GetSignedValue() {
  if (FValuePtr == nullptr) {
    TzdSqlRootNode* owner = GetOwner();
    if (owner != nullptr) FValuePtr = owner->GetParmPtr(FParmIndex);
  }
  if (FValuePtr == nullptr) return TzdVariant();
  TzdVariant value = *FValuePtr;
  ApplySign(value);
  return value;
}

bool TzdSqlFacParm::GetLiteralText(std::u16string& aText) {
  aText.clear();
  TzdVariant value;
  try {
    value = GetSignedValue();
  } catch (const EzdBaseException&) {
    return false;  // a sign on a value that is no number
  }
  // Tells a parameter without a slot from one whose value is NULL, since GetSignedValue returns a
  // variant in both cases.
  if (FValuePtr == nullptr) return false;
  TzdSqlRootNode* owner = GetOwner();
  // The root node cannot be null here: the slot pointer was obtained from it. The declared type
  // serves until GetType has settled one.
  const TzdFieldType type = TypeKnown ? FType : owner->GetParameterFieldType(FParmIndex);
  return zdSqlLiteralText(value, type, aText);
}

std::u16string TzdSqlFacParm::ToString() {
  // Node texts begin with a blank.
  std::u16string text;
  if (GetLiteralText(text)) return u" " + text;
  return u" ? /* " + zdIntToStr(FParmIndex) + u" */";
}

// A parameter has no operand node, so the visit ends with the factor itself.
void TzdSqlFacParm::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) { aCallback(this, aUserData); }

void TzdSqlFacParm::LoadFromStream(TzdSqlPSMReader&) {
  throw EzdInternalSQLException(u":-style parameter references cannot be streamed");
}

void TzdSqlFacParm::SaveToStream(TzdSqlPSMWriter&) {
  throw EzdInternalSQLException(u":-style parameter references cannot be streamed");
}

namespace {

// Unlike ZD_SQL_FORWARD, a question the aggregate class does not answer goes to its argument
// instead of raising. Fallback is expanded where the local variable arg is in scope, and it must
// allow for null.
#define ZD_SQL_AGG_FORWARD(Call, Fallback)                 \
  if constexpr (requires { aAgg->Call; }) {                \
    return aAgg->Call;                                     \
  } else {                                                 \
    TzdSqlSimpleExpression* arg = aAgg->GetSimpleExpression(); \
    return Fallback;                                       \
  }

template <class T>
bool AggSimplify(T* aAgg) { ZD_SQL_AGG_FORWARD(Simplify(), arg != nullptr && arg->Simplify()) }
// Without an argument there is no column reference that could lack a qualifier, so the fallback is
// true. The neighbouring questions answer false in that case.
template <class T>
bool AggAllQualified(T* aAgg, const std::u16string& aAlias, TzdStringList& aList) {
  ZD_SQL_AGG_FORWARD(AllColumnReferencesQualified(aAlias, aList),
                     arg == nullptr || arg->AllColumnReferencesQualified(aAlias, aList))
}
template <class T>
bool AggDependsOn(T* aAgg, TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  ZD_SQL_AGG_FORWARD(DependsOn(aContext, aTable), arg != nullptr && arg->DependsOn(aContext, aTable))
}
template <class T>
bool AggRefersTo(T* aAgg, const std::u16string& aTable) {
  ZD_SQL_AGG_FORWARD(RefersTo(aTable), arg != nullptr && arg->RefersTo(aTable))
}
template <class T>
bool AggRefersTo2(T* aAgg, const std::u16string& aTable, const std::u16string& aColumn) {
  ZD_SQL_AGG_FORWARD(RefersTo2(aTable, aColumn), arg != nullptr && arg->RefersTo2(aTable, aColumn))
}
// The aggregate is asked RefersToContextVar and its argument RefersToContextVars. A misspelt name
// in the first would still compile, and the question would silently go to the argument.
template <class T>
bool AggRefersToContextVars(T* aAgg, TzdSqlContext* aContext) {
  ZD_SQL_AGG_FORWARD(RefersToContextVar(aContext), arg != nullptr && arg->RefersToContextVars(aContext))
}

}  // namespace

// ---------------------------------------------------------------------------
// Questions: the base answers, then each kind's forwarding to its operand.

bool TzdSqlFac::IsNull(TzdSqlContext* aContext) {
  TzdVariant value;
  GetValue(aContext, value);
  return value.IsNull();
}

// From here to RefersToContextVars the base has no answer of its own: a kind that does not
// override one of these raises as soon as it is asked.
bool TzdSqlFac::AllColumnReferencesQualified(const std::u16string&, TzdStringList&) { RaiseAbstract(); }
std::u16string TzdSqlFac::GetTitle(bool) { RaiseAbstract(); }
bool TzdSqlFac::IsCorrelatedSubquery(TzdSqlContext*) { RaiseAbstract(); }
bool TzdSqlFac::IsDeterministic(TzdSqlContext*, bool) { RaiseAbstract(); }
bool TzdSqlFac::RefersTo(const std::u16string&) { RaiseAbstract(); }
bool TzdSqlFac::RefersTo2(const std::u16string&, const std::u16string&) { RaiseAbstract(); }
bool TzdSqlFac::RefersToContextVars(TzdSqlContext*) { RaiseAbstract(); }

// Literal: constant answers.
void TzdSqlFacLit::Unbind() { TypeKnown = false; }
void TzdSqlFacLit::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  FLiteral->MatchType(aContext, aExpectedType);
}
bool TzdSqlFacLit::Simplify() { return false; }
// A literal holds no column reference, so none lacks a qualifier, and aQualRefList is left
// unchanged.
bool TzdSqlFacLit::AllColumnReferencesQualified(const std::u16string&, TzdStringList&) { return true; }
bool TzdSqlFacLit::DependsOn(TzdSqlContext*, TzdSqlTableProxy*) { return false; }
std::u16string TzdSqlFacLit::GetTitle(bool) { return u"LIT"; }
bool TzdSqlFacLit::IsCorrelatedSubquery(TzdSqlContext*) { return false; }
bool TzdSqlFacLit::IsDeterministic(TzdSqlContext*, bool) { return true; }
bool TzdSqlFacLit::RefersTo(const std::u16string&) { return false; }
bool TzdSqlFacLit::RefersTo2(const std::u16string&, const std::u16string&) { return false; }
bool TzdSqlFacLit::RefersToContextVars(TzdSqlContext*) { return false; }
// A literal is the same for every row of a group, so it passes the lax question; the strict one
// asks for a real aggregate.
bool TzdSqlFacLit::IsAggregate(bool aStrict) { return !aStrict; }
bool TzdSqlFacLit::IsNullLiteral() { return dynamic_cast<TzdSqlNullLiteral*>(FLiteral.get()) != nullptr; }
// Needs no evaluation, and the sign can be ignored because ApplySign leaves NULL alone.
bool TzdSqlFacLit::IsNull(TzdSqlContext*) { return IsNullLiteral(); }

// Column or function reference.
void TzdSqlFacColumn::Unbind() {
  // Tolerates a missing reference, so a factor that is not fully built can be unbound.
  if (FFieldRef != nullptr) FFieldRef->Unbind();
  TypeKnown = false;
}
void TzdSqlFacColumn::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  FFieldRef->MatchType(aContext, aExpectedType);
}
bool TzdSqlFacColumn::Simplify() { return false; }
bool TzdSqlFacColumn::AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) {
  return FFieldRef->AllColumnReferencesQualified(aAliasName, aQualRefList);
}
bool TzdSqlFacColumn::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return FFieldRef->DependsOn(aContext, aTable);
}
std::u16string TzdSqlFacColumn::GetTitle(bool aQualified) { return FFieldRef->GetTitle(aQualified, false); }
bool TzdSqlFacColumn::IsCorrelatedSubquery(TzdSqlContext*) { return false; }
bool TzdSqlFacColumn::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  return FFieldRef->IsDeterministic(aContext, aWithinRow);
}
bool TzdSqlFacColumn::RefersTo(const std::u16string& aTableName) { return FFieldRef->RefersTo(aTableName); }
bool TzdSqlFacColumn::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return FFieldRef->RefersTo2(aTableName, aColumnName);
}
// The reference's method is RefersToContextVar, without the plural ending used by the factors.
bool TzdSqlFacColumn::RefersToContextVars(TzdSqlContext* aContext) { return FFieldRef->RefersToContextVar(aContext); }
bool TzdSqlFacColumn::IsAggregate(bool aStrict) { return FFieldRef->IsAggregate(aStrict); }
bool TzdSqlFacColumn::IsColumnRefExpr() { return FFieldRef->IsColumnRef(); }

bool TzdSqlFacColumn::IsColumn(std::u16string& aTableName, std::u16string& aColumnName) {
  // A reference that carries a function is no column. The output strings are then left untouched,
  // so callers may read them only after true.
  if (FFieldRef == nullptr || FFieldRef->GetFunctionRef() != nullptr) return false;
  aTableName = FFieldRef->GetTableNameStr();
  aColumnName = FFieldRef->GetFieldNameStr();
  return true;
}

bool TzdSqlFacColumn::IsColumn(std::u16string& aDatabaseName, std::u16string& aTableName,
                               std::u16string& aColumnName) {
  // The database name is filled in only once the other two are known to be valid.
  if (!IsColumn(aTableName, aColumnName)) return false;
  aDatabaseName = FFieldRef->GetDatabaseNameStr();
  return true;
}

bool TzdSqlFacColumn::AlterTableRef(const std::u16string& aNewTableName, const std::u16string& aNewColumnName) {
  // Only a column reference is renamed; one that carries a function is left as it is and reported
  // with false.
  if (FFieldRef == nullptr || FFieldRef->GetFunctionRef() != nullptr) return false;
  FFieldRef->SetTableNameStr(aNewTableName);
  FFieldRef->SetFieldNameStr(aNewColumnName);
  return true;
}

bool TzdSqlFacColumn::IsField(TzdSqlContext* aContext, TzdSqlFieldProxy*& aFieldReferenced) {
  // A minus disqualifies the factor: with 5 in the field its value is -5, so the field could not
  // stand in for it. IsColumn makes no such test and accepts a signed column.
  if (FFieldRef == nullptr || FFieldRef->GetFunctionRef() != nullptr || GetUnaryMinus()) return false;
  aFieldReferenced = FFieldRef->GetField(aContext, true);
  // A reference that cannot be resolved to a field gives false, with the output set to null.
  return aFieldReferenced != nullptr;
}

bool TzdSqlFacColumn::IsFieldFrom(TzdSqlContext* aContext, TzdSqlTableProxy* aTable,
                                  TzdSqlFieldProxy*& aFieldReferenced, bool& aSameCase, bool aUpperLowerAccepted,
                                  bool aRaiseExceptions) {
  if (FFieldRef == nullptr) return false;
  return FFieldRef->IsFieldFrom(aContext, aTable, aFieldReferenced, aSameCase, aUpperLowerAccepted, aRaiseExceptions);
}

bool TzdSqlFacColumn::IsLocalVariable(TzdSqlContext* aContext, std::u16string& aLocalNameStr) {
  return FFieldRef->IsLocalVariable(aContext, aLocalNameStr);
}

bool TzdSqlFacColumn::IsUpperExpr(TzdSqlSimpleExpression*& aArgument) {
  TzdSqlNode* argument = nullptr;
  if (!FFieldRef->IsUpperExpr(argument)) return false;
  // The reference hands back a plain node, so its class is tested here. When it is no simple
  // expression the output becomes null and the answer is false.
  aArgument = dynamic_cast<TzdSqlSimpleExpression*>(argument);
  return aArgument != nullptr;
}

bool TzdSqlFacColumn::ContainsOuterReference(TzdSqlContext* aContext) {
  return FFieldRef->IsOuterReference(aContext);
}

// Asks the reference directly instead of computing a signed value; the sign cannot change whether
// the value is NULL.
bool TzdSqlFacColumn::IsNull(TzdSqlContext* aContext) { return FFieldRef->IsNull(aContext); }

// Built-in function with its own syntax.
void TzdSqlFacFunc::Unbind() {
  FScalarFunc->Unbind();
  TypeKnown = false;
}
void TzdSqlFacFunc::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  FScalarFunc->MatchType(aContext, aExpectedType);
}
bool TzdSqlFacFunc::Simplify() { return FScalarFunc->Simplify(); }
// Answers without asking the function: a factor of this kind counts as not fully qualified
// whatever its arguments are, and aQualRefList is left unchanged.
bool TzdSqlFacFunc::AllColumnReferencesQualified(const std::u16string&, TzdStringList&) { return false; }
bool TzdSqlFacFunc::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return FScalarFunc->DependsOn(aContext, aTable);
}
std::u16string TzdSqlFacFunc::GetTitle(bool aQualified) { return FScalarFunc->GetTitle(aQualified); }
bool TzdSqlFacFunc::IsCorrelatedSubquery(TzdSqlContext*) { return false; }
bool TzdSqlFacFunc::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  return FScalarFunc->IsDeterministic(aContext, aWithinRow);
}
bool TzdSqlFacFunc::RefersTo(const std::u16string& aTableName) { return FScalarFunc->RefersTo(aTableName); }
bool TzdSqlFacFunc::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return FScalarFunc->RefersTo2(aTableName, aColumnName);
}
bool TzdSqlFacFunc::RefersToContextVars(TzdSqlContext* aContext) {
  return FScalarFunc->RefersToContextVars(aContext);
}
bool TzdSqlFacFunc::IsAggregate(bool aStrict) { return FScalarFunc->IsAggregate(aStrict); }
// Hands out the factor, not the function inside it, so the caller can still see the sign.
bool TzdSqlFacFunc::IsFunction(TzdSqlContext*, TzdSqlFac*& aFuncFac) {
  aFuncFac = this;
  return true;
}
bool TzdSqlFacFunc::IsIndependent() { return FScalarFunc->IsIndependent(); }

// Parenthesised condition.
void TzdSqlFacCond::Unbind() {
  // The condition is unbound as well, so that the next GetType works out the type from a freshly
  // bound operand.
  FCondExp->Unbind();
  TypeKnown = false;
}
void TzdSqlFacCond::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  OpMatchType(FCondExp.get(), aContext, aExpectedType);
}
bool TzdSqlFacCond::Simplify() { return FCondExp->Simplify(); }
bool TzdSqlFacCond::AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) {
  return OpAllQualified(FCondExp.get(), aAliasName, aQualRefList);
}
bool TzdSqlFacCond::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return OpDependsOn(FCondExp.get(), aContext, aTable);
}
std::u16string TzdSqlFacCond::GetTitle(bool aQualified) { return OpTitle(FCondExp.get(), aQualified); }
bool TzdSqlFacCond::IsCorrelatedSubquery(TzdSqlContext* aContext) { return OpIsCorrelated(FCondExp.get(), aContext); }
bool TzdSqlFacCond::IsDeterministic(TzdSqlContext* aContext, bool aWithinRow) {
  return OpIsDeterministic(FCondExp.get(), aContext, aWithinRow);
}
bool TzdSqlFacCond::RefersTo(const std::u16string& aTableName) { return OpRefersTo(FCondExp.get(), aTableName); }
bool TzdSqlFacCond::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return OpRefersTo2(FCondExp.get(), aTableName, aColumnName);
}
bool TzdSqlFacCond::RefersToContextVars(TzdSqlContext* aContext) {
  return OpRefersToContextVars(FCondExp.get(), aContext);
}
// Parentheses do not change the answer; it is the condition's own, with the strictness passed on.
bool TzdSqlFacCond::IsAggregate(bool aStrict) { return FCondExp->IsAggregate(aStrict); }

// Aggregate: the aggregate's own answers, else its argument's (none for
// COUNT(*)).

void TzdSqlFacAgg::Unbind() {
  FAggregate->Unbind();
  TypeKnown = false;
}
void TzdSqlFacAgg::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  OpMatchType(FAggregate.get(), aContext, aExpectedType);
}
bool TzdSqlFacAgg::Simplify() { return AggSimplify(FAggregate.get()); }
bool TzdSqlFacAgg::AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) {
  return AggAllQualified(FAggregate.get(), aAliasName, aQualRefList);
}
bool TzdSqlFacAgg::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  return AggDependsOn(FAggregate.get(), aContext, aTable);
}
std::u16string TzdSqlFacAgg::GetTitle(bool aQualified) { return OpTitle(FAggregate.get(), aQualified); }
bool TzdSqlFacAgg::IsCorrelatedSubquery(TzdSqlContext*) { return false; }
// The value depends on the rows gathered for a group, not on the current row alone.
bool TzdSqlFacAgg::IsDeterministic(TzdSqlContext*, bool) { return false; }
bool TzdSqlFacAgg::RefersTo(const std::u16string& aTableName) { return AggRefersTo(FAggregate.get(), aTableName); }
bool TzdSqlFacAgg::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return AggRefersTo2(FAggregate.get(), aTableName, aColumnName);
}
bool TzdSqlFacAgg::RefersToContextVars(TzdSqlContext* aContext) {
  return AggRefersToContextVars(FAggregate.get(), aContext);
}
// True for the strict and the lax question alike; only this kind answers so without asking its
// operand.
bool TzdSqlFacAgg::IsAggregate(bool) { return true; }

// Scalar subquery: the query statement's answers.
void TzdSqlFacSub::Unbind() {
  SubQuery(FSubQuery.get())->Unbind();
  TypeKnown = false;
}
void TzdSqlFacSub::MatchType(TzdSqlContext* aContext, TzdFieldType aExpectedType) {
  // A scalar subquery gives one column: its type must stand for the one
  // expected.
  zdSqlSubQueryOf(FSubQuery.get())->MatchType(aContext, aExpectedType, false);
}
bool TzdSqlFacSub::Simplify() { return SubQuery(FSubQuery.get())->Simplify(); }
bool TzdSqlFacSub::AllColumnReferencesQualified(const std::u16string& aAliasName, TzdStringList& aQualRefList) {
  return zdSqlSubQueryOf(FSubQuery.get())->AllColumnReferencesQualified(aAliasName, aQualRefList);
}
// A query answers through the subquery services; any other statement is
// taken to depend on the table, so that the planner never uses it as a
// constant ("t.k = (SELECT SUM(x) FROM u)" as a key range of t is fine, one
// that reads t per row is not).
bool TzdSqlFacSub::DependsOn(TzdSqlContext* aContext, TzdSqlTableProxy* aTable) {
  // The same services that GetValue looks for are tried first, so a query can say exactly whether
  // it depends on this table.
  if (auto* query = dynamic_cast<IzdSqlSubQuery*>(FSubQuery.get())) return query->DependsOn(aContext, aTable);
  return true;
}
std::u16string TzdSqlFacSub::GetTitle(bool) { return u"SUB"; }
bool TzdSqlFacSub::IsCorrelatedSubquery(TzdSqlContext* aContext) {
  // A query reports whether it depends on its surroundings. Any other statement goes to
  // OpIsCorrelated, which raises if the node base class does not declare the question.
  if (auto* query = dynamic_cast<IzdSqlSubQuery*>(FSubQuery.get())) return query->IsDependent();
  return OpIsCorrelated(FSubQuery.get(), aContext);
}
// Fixed at false, even for a query that reads nothing from the outer row.
bool TzdSqlFacSub::IsDeterministic(TzdSqlContext*, bool) { return false; }
bool TzdSqlFacSub::RefersTo(const std::u16string& aTableName) { return SubQuery(FSubQuery.get())->RefersTo(aTableName); }
bool TzdSqlFacSub::RefersTo2(const std::u16string& aTableName, const std::u16string& aColumnName) {
  return SubQuery(FSubQuery.get())->RefersTo2(aTableName, aColumnName);
}
bool TzdSqlFacSub::RefersToContextVars(TzdSqlContext* aContext) {
  return SubQuery(FSubQuery.get())->RefersToContextVars(aContext);
}
// Aggregates inside the subquery belong to that query, so they do not make the enclosing
// expression an aggregate one.
bool TzdSqlFacSub::IsAggregate(bool) { return false; }
