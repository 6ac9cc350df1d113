// The routine base; see zdsqlPSM_AbstractFunc.h.
#include "engine/sql/expressions/zdsqlPSM_AbstractFunc.h"

// Supplies the fallback behaviour of callable functions. The argument count, determinism and value
// calls raise until a subclass overrides them, while the size and release calls have working
// defaults. The built-in layer answers the count and determinism itself but not the value, so each
// concrete built-in still has to supply GetValue.
TzdSqlAbstractFunc::TzdSqlAbstractFunc(TzdSqlNode* aParent) : TzdSqlRootNode(aParent) {}

TzdSqlAbstractFunc::~TzdSqlAbstractFunc() = default;

int32_t TzdSqlAbstractFunc::GetArgCount() const { RaiseAbstract(); }

bool TzdSqlAbstractFunc::IsDeterministic() const { RaiseAbstract(); }

// Goes through the virtual GetReturnSize rather than the field, so a subclass that overrides only
// that getter is honoured here too.
int32_t TzdSqlAbstractFunc::CalcReturnSize(std::span<TzdSqlNode* const>, TzdSqlContext*) const {
  return GetReturnSize();
}

void TzdSqlAbstractFunc::GetValue(IzdTypedVariantList*, TzdSqlNode*, TzdVariant&, TzdSqlContext*) const {
  RaiseAbstract();
}

// Frees at once, without counting holders; TzdSqlBuiltinFunc overrides this with its reference
// count.
void TzdSqlAbstractFunc::InternalRelease() { Free(); }

// Leaves FReturnTypeType alone, so a kind other than rttExplicit survives this call. Decimals come
// before size, and both are int32_t, so swapped arguments would still compile.
void TzdSqlAbstractFunc::SetReturnType(TzdFieldType aDataType, int32_t aDecimalPlaces, int32_t aSize,
                                       const std::u16string& aCharacterSet, int32_t aCodePage,
                                       const std::u16string& aCollationName, int32_t aLocale) {
  FReturnType = aDataType;
  FReturnDecimals = aDecimalPlaces;
  FReturnSize = aSize;
  FReturnCharacterSet = aCharacterSet;
  FReturnCodePage = aCodePage;
  FReturnCollationName = aCollationName;
  FReturnLocale = aLocale;
}

// ---------------------------------------------------------------------------
// TzdSqlBuiltinFunc

void TzdSqlBuiltinFunc::Assign(TzdSqlNode*) { RaiseNotImplemented(u""); }
void TzdSqlBuiltinFunc::Bind(bool, TzdSqlContext*) { RaiseNotImplemented(u""); }
TzdSqlNodePtr TzdSqlBuiltinFunc::Clone(TzdSqlNode*) { RaiseNotImplemented(u""); }
bool TzdSqlBuiltinFunc::Equals(TzdSqlNode*) { RaiseNotImplemented(u""); }
uint32_t TzdSqlBuiltinFunc::Execute(TzdSqlContext*, bool&, TzdAbstractCursor*&, int64_t&, int64_t&) {
  RaiseNotImplemented(u"");
}
void TzdSqlBuiltinFunc::LoadFromStream(TzdSqlPSMReader&) { RaiseNotImplemented(u""); }
void TzdSqlBuiltinFunc::SaveToStream(TzdSqlPSMWriter&) { RaiseNotImplemented(u""); }
bool TzdSqlBuiltinFunc::Simplify() { RaiseNotImplemented(u""); }
std::u16string TzdSqlBuiltinFunc::ToString() { RaiseNotImplemented(u""); }
void TzdSqlBuiltinFunc::Traverse(const TzdSqlCallback&, void*, bool) { RaiseNotImplemented(u""); }
