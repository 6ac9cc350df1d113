// Factors; see zdsqlCondExp_Factors.h.
#include "engine/sql/expressions/zdsqlCondExp.h"

#include <cstring>
#include <typeinfo>

#include "engine/base/zdllException.h"
#include "engine/base/zdllStreams.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlBase_Context.h"

namespace {

constexpr char16_t kUnit[] = u"zdsqlCondExp_Factors";

template <class T>
T* SameClass(TzdSqlNode* aThis, TzdSqlNode* aNode) {
  if (aNode == nullptr || typeid(*aNode) != typeid(*aThis)) return nullptr;
  return static_cast<T*>(aNode);
}

template <class T>
TzdSqlOwned<T> CloneOperand(T* aOperand, TzdSqlNode* aParent) {
  if (aOperand == nullptr) return TzdSqlOwned<T>();
  TzdSqlNodePtr copy = aOperand->Clone(aParent);
  return TzdSqlOwned<T>(static_cast<T*>(copy.release()));
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlFac

TzdFieldType TzdSqlFac::GetType(TzdSqlContext* aContext) {
  if (!TypeKnown) CheckType(aContext);
  return FType;
}

void TzdSqlFac::CheckType(TzdSqlContext*) { RaiseAbstract(); }

void TzdSqlFac::SetCheckedType(TzdFieldType aType) {
  FType = aType;
  if (FUnaryMinus && !zdSqlIsNumericType(FType)) RaiseOperatorMismatch(nullptr, ToString());
  TypeKnown = true;
}

double TzdSqlFac::AddIntervalTo(TzdSqlContext*, double) {
  zdAssert(false, kUnit);
  return 0;
}

double TzdSqlFac::SubtractIntervalFrom(TzdSqlContext*, double) {
  zdAssert(false, kUnit);
  return 0;
}

std::u16string TzdSqlFac::ToString() { return FUnaryMinus ? u" - " : u""; }

void TzdSqlFac::AssignBase(TzdSqlFac* aSource) {
  FMulOp = aSource->FMulOp;
  FMulOpTok = aSource->FMulOpTok;
  FUnaryMinus = aSource->FUnaryMinus;
  TypeKnown = false;
  ResetStaticCheck();
}

bool TzdSqlFac::EqualsBase(TzdSqlNode* aNode) const {
  auto* other = static_cast<TzdSqlFac*>(aNode);
  return other->FMulOp == FMulOp && other->FUnaryMinus == FUnaryMinus;
}

void TzdSqlFac::SaveBase(TzdSqlPSMWriter& aStream) {
  aStream.WriteInt(FMulOp);
  aStream.WriteBool(FUnaryMinus);
}

void TzdSqlFac::LoadBase(TzdSqlPSMReader& aStream) {
  int32_t op = aStream.ReadInt();
  if (op < moMul || op > moDiv) throw EzdReadError(kzdReadErrorText);
  FMulOp = static_cast<TzdSqlMulOp>(op);
  FUnaryMinus = aStream.ReadBool();
}

void TzdSqlFac::ApplySign(TzdVariant& aResult) {
  if (!FUnaryMinus || aResult.IsNull()) return;
  TzdVariant negated;
  TzdSqlArithResult outcome = zdSqlValueNegate(aResult, negated);
  if (outcome != kzdSqlArithOk) RaiseArithmetic(outcome, ToString());
  aResult = std::move(negated);
}

void TzdSqlFac::Fold(TzdSqlContext* aContext, bool aPartsStatic) {
  FCheckedIfStatic = true;
  FHasStaticValue = false;
  if (!aPartsStatic) return;
  ConstantValue = TzdVariant();
  TzdVariant value;
  GetValue(aContext, value);
  ConstantValue = std::move(value);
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
void TzdSqlFacLit::SetLiteral(TzdSqlLiteral* aLiteral) { FLiteral.reset(aLiteral); }

ZD_SQL_FAC_COMMON(TzdSqlFacLit, GetLiteral, FLiteral, TzdSqlLiteral)

void TzdSqlFacLit::CheckType(TzdSqlContext* aContext) { SetCheckedType(FLiteral->GetType(aContext)); }

void TzdSqlFacLit::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (HasStaticValue(aContext)) {
    aResult = ConstantValue;
    return;
  }
  aResult = FLiteral->GetValue(aContext);
  ApplySign(aResult);
}

void TzdSqlFacLit::CheckIfStatic(TzdSqlContext* aContext) {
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

void TzdSqlFacColumn::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  zdAssert(FFieldRef != nullptr, kUnit);
  aResult = FFieldRef->GetValue(aContext);
  ApplySign(aResult);
}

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
void TzdSqlFacAgg::GetValue(TzdSqlContext*, TzdVariant&) { RaiseAbstract(); }
void TzdSqlFacAgg::CheckIfStatic(TzdSqlContext* aContext) { Fold(aContext, false); }
TzdLocaleDescriptor* TzdSqlFacAgg::GetLocaleDesc(TzdSqlContext*) { RaiseAbstract(); }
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

void TzdSqlFacCond::CheckIfStatic(TzdSqlContext* aContext) { Fold(aContext, FCondExp->HasStaticValue(aContext)); }

TzdLocaleDescriptor* TzdSqlFacCond::GetLocaleDesc(TzdSqlContext* aContext) { return FCondExp->GetLocaleDesc(aContext); }

std::u16string TzdSqlFacCond::ToString() { return TzdSqlFac::ToString() + u" (" + FCondExp->ToString() + u")"; }

// ---------------------------------------------------------------------------
// Scalar subquery: its value is the query evaluator's work.

ZD_SQL_FAC_COMMON(TzdSqlFacSub, GetSubQuery, FSubQuery, TzdSqlNode)

void TzdSqlFacSub::CheckType(TzdSqlContext* aContext) { SetCheckedType(FSubQuery->GetType(aContext)); }
void TzdSqlFacSub::GetValue(TzdSqlContext*, TzdVariant&) { RaiseAbstract(); }
void TzdSqlFacSub::CheckIfStatic(TzdSqlContext* aContext) { Fold(aContext, false); }
TzdLocaleDescriptor* TzdSqlFacSub::GetLocaleDesc(TzdSqlContext*) { RaiseAbstract(); }
std::u16string TzdSqlFacSub::ToString() { return TzdSqlFac::ToString() + u" (" + FSubQuery->ToString() + u")"; }

// ---------------------------------------------------------------------------
// Parameter

TzdSqlFacParm::TzdSqlFacParm(TzdSqlNode* aParent) : TzdSqlFac(aParent) {
  if (TzdSqlRootNode* owner = GetOwner()) {
    FParmIndex = owner->GetParameters();
    owner->IncParmCount();
  }
}

TzdSqlFacParm::TzdSqlFacParm(TzdSqlNode* aParent, TNoNumber) : TzdSqlFac(aParent) {}

TzdFieldType TzdSqlFacParm::GetType(TzdSqlContext*) {
  if (TypeKnown) return FType;
  TzdSqlRootNode* owner = GetOwner();
  if (owner == nullptr || owner->GetParameters() == 0)
    throw EzdInternalSQLException(
        u"No parameter values specified for query. Verify that the parameters listed in the TzdQuery.Params "
        u"property matches the parameters specified in the TzdQuery.SQL  property.");
  FValuePtr = owner->GetParmPtr(FParmIndex);
  // Without a value slot nothing is remembered: the next call looks again.
  if (FValuePtr == nullptr) return zdtInterval;
  FType = owner->GetParameterFieldType(FParmIndex);
  if (FType == zdtBlob) ReadEnvelope();
  TypeKnown = true;
  return FType;
}

// A BLOB value may be an envelope: the tagged string "zdenv", the integer of
// the type it carries and, for a short string, a count and that many bytes.
// The envelope is client data: a count that is negative or larger than the
// bytes left fails with the reader's error.
void TzdSqlFacParm::ReadEnvelope() {
  if (FValuePtr->GetType() != TzdVarType::ByteArray) {
    FType = zdtInterval;
    return;
  }
  std::vector<uint8_t> bytes = FValuePtr->GetBytes();
  static constexpr char kSignature[] = "zdenv";
  if (bytes.size() < 7 || std::memcmp(bytes.data() + 2, kSignature, 5) != 0) return;
  TzdMemoryStream stream;
  stream.WriteBuffer(bytes.data(), static_cast<int32_t>(bytes.size()));
  stream.SetPosition(0);
  TzdReader reader(stream);
  reader.ReadString();
  int32_t type = reader.ReadInteger();
  if (type < 0 || type > kzdLastFieldType) throw EzdReadError(kzdReadErrorText);
  FType = static_cast<TzdFieldType>(type);
  if (FType != zdtShortString) return;
  int32_t count = reader.ReadInteger();
  if (count < 0 || static_cast<size_t>(count) > bytes.size()) throw EzdReadError(kzdReadErrorText);
  std::string text(static_cast<size_t>(count), '\0');
  if (count > 0) reader.Read(text.data(), count);
  *FValuePtr = count > 0 ? TzdVariant::AnsiString(std::move(text), 0) : TzdVariant();
}

void TzdSqlFacParm::GetValue(TzdSqlContext* aContext, TzdVariant& aResult) {
  if (FValuePtr == nullptr) GetType(aContext);
  if (FValuePtr == nullptr) {
    aResult = TzdVariant();
    return;
  }
  aResult = *FValuePtr;
  ApplySign(aResult);
}

TzdLocaleDescriptor* TzdSqlFacParm::GetLocaleDesc(TzdSqlContext* aContext) {
  TzdSqlRootNode* owner = GetOwner();
  if (TzdLocaleDescriptor* locale = owner != nullptr ? owner->GetParameterLocale(FParmIndex) : nullptr) return locale;
  return aContext != nullptr ? aContext->GetDefaultStringLiteralLocale() : nullptr;
}

int32_t TzdSqlFacParm::GetSize(TzdSqlContext* aContext) {
  TzdFieldType type = GetType(aContext);
  if (FValuePtr == nullptr || FValuePtr->IsNull()) return 0;
  if (type == zdtBlob) return FValuePtr->GetType() == TzdVarType::ByteArray ? static_cast<int32_t>(FValuePtr->GetBytes().size()) : 0;
  if (type == zdtNullString || type == zdtWideString) return static_cast<int32_t>(zdSqlValueToText(*FValuePtr).size());
  return 0;
}

void TzdSqlFacParm::Unbind() {
  TypeKnown = false;
  FValuePtr = nullptr;
}

void TzdSqlFacParm::Assign(TzdSqlNode* aSource) {
  CheckSameClass(aSource);
  auto* source = static_cast<TzdSqlFacParm*>(aSource);
  AssignBase(source);
  FParmIndex = source->FParmIndex;
  FValuePtr = nullptr;
}

TzdSqlNodePtr TzdSqlFacParm::Clone(TzdSqlNode* aParent) {
  TzdSqlOwned<TzdSqlFacParm> copy(zdCreate<TzdSqlFacParm>(aParent, TNoNumber{}));
  copy->Assign(this);
  return copy;
}

bool TzdSqlFacParm::Equals(TzdSqlNode* aNode) {
  TzdSqlFacParm* other = SameClass<TzdSqlFacParm>(this, aNode);
  return other != nullptr && EqualsBase(other) && other->FParmIndex == FParmIndex;
}

namespace {

std::u16string Quoted(std::u16string_view aText) {
  std::u16string r = u"'";
  for (char16_t c : aText) {
    r += c;
    if (c == u'\'') r += c;
  }
  return r + u"'";
}

std::u16string TwoDigits(int64_t v) {
  std::u16string r;
  r += static_cast<char16_t>(u'0' + v / 10 % 10);
  r += static_cast<char16_t>(u'0' + v % 10);
  return r;
}

// "yyyy-mm-dd", "hh:nn:ss.zzz" of a date-time.
std::u16string DateText(double aValue) {
  int64_t days = zdSqlDateTimeToMs(aValue);
  days = days >= 0 ? days / 86400000 : -((-days + 86399999) / 86400000);
  // Civil from days (relative to 1970-01-01).
  int64_t z = days - 25569 + 719468;
  int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  int64_t doe = z - era * 146097;
  int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  int64_t y = yoe + era * 400, doy = doe - (365 * yoe + yoe / 4 - yoe / 100), mp = (5 * doy + 2) / 153;
  int64_t d = doy - (153 * mp + 2) / 5 + 1, m = mp < 10 ? mp + 3 : mp - 9;
  if (m <= 2) ++y;
  std::u16string year;
  for (int64_t v = y, i = 0; i < 4; ++i, v /= 10) year.insert(year.begin(), static_cast<char16_t>(u'0' + v % 10));
  return year + u"-" + TwoDigits(m) + u"-" + TwoDigits(d);
}

std::u16string TimeText(double aValue) {
  int64_t ms = zdSqlDateTimeToMs(aValue) % 86400000;
  if (ms < 0) ms += 86400000;
  std::u16string r = TwoDigits(ms / 3600000) + u":" + TwoDigits(ms / 60000 % 60) + u":" + TwoDigits(ms / 1000 % 60) +
                     u".";
  r += static_cast<char16_t>(u'0' + ms % 1000 / 100);
  r += TwoDigits(ms % 100);
  return r;
}

}  // namespace

std::u16string TzdSqlFacParm::ToString() {
  // Node texts begin with a blank.
  std::u16string base = GetUnaryMinus() ? u" - " : u" ";
  if (FValuePtr == nullptr) {
    TzdSqlRootNode* owner = GetOwner();
    if (owner != nullptr) FValuePtr = owner->GetParmPtr(FParmIndex);
  }
  if (FValuePtr == nullptr) return u" ? /* " + zdIntToStr(FParmIndex) + u" */";
  if (FValuePtr->IsNull() || FValuePtr->IsEmpty()) return base + u"NULL";
  TzdSqlRootNode* owner = GetOwner();
  TzdFieldType type = TypeKnown ? FType : owner->GetParameterFieldType(FParmIndex);
  switch (type) {
    case zdtChar: case zdtWideChar: case zdtShortString: case zdtNullString: case zdtWideString:
      return base + Quoted(zdSqlValueToText(*FValuePtr));
    case zdtDate:
      return base + u" DATE " + Quoted(DateText(FValuePtr->AsDouble()));
    case zdtTime:
      return base + u" TIME " + Quoted(TimeText(FValuePtr->AsDouble()));
    case zdtDateTime:
      return base + u" TIMESTAMP " + Quoted(DateText(FValuePtr->AsDouble()) + u" " + TimeText(FValuePtr->AsDouble()));
    case zdtGuid:
      return base + u" GUID " + Quoted(zdSqlValueToText(*FValuePtr));
    default:
      return base + zdSqlValueToText(*FValuePtr);
  }
}

void TzdSqlFacParm::Traverse(const TzdSqlCallback& aCallback, void* aUserData, bool) { aCallback(this, aUserData); }

void TzdSqlFacParm::LoadFromStream(TzdSqlPSMReader&) {
  throw EzdInternalSQLException(u":-style parameter references cannot be streamed");
}

void TzdSqlFacParm::SaveToStream(TzdSqlPSMWriter&) {
  throw EzdInternalSQLException(u":-style parameter references cannot be streamed");
}
