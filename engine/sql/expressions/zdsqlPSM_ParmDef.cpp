// Parameter and local-variable definitions; see zdsqlPSM_ParmDef.h.
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"

#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/expressions/zdsqlCondExp_Literals.h"

// Holds the definition of one parameter or variable, either a typed value with an optional default
// literal or a cursor described by its select. The definition owns the default literal from
// construction until its destructor frees it, so a caller must not free or share that literal. The
// select is only pointed to, and replacing it first ends any use still locked on the old one.
TzdSqlParmDef::TzdSqlParmDef(const std::u16string& aName, TzdFieldType aDataType, int32_t aDecimals, int32_t aSize,
                             const std::u16string& aCharacterSet, int32_t aCodePage,
                             const std::u16string& aCollationName, int32_t aLocale, TzdSqlParmMode aMode,
                             TzdSqlDefaultType aDefaultType, TzdSqlLiteral* aDefaultValue)
    : FDecimals(aDecimals),
      FSize(aSize),
      FNameStr(aName),
      FDataType(aDataType),
      FMode(aMode),
      FCharacterSet(aCharacterSet),
      FCodePage(aCodePage),
      FCollationName(aCollationName),
      FLocale(aLocale),
      FDefaultType(aDefaultType),
      FDefaultValue(aDefaultValue) {}

TzdSqlParmDef::TzdSqlParmDef(const std::u16string& aName, TzdSqlColumnListOwner* aCursorSelect)
    : FNameStr(aName), FCursorSelect(aCursorSelect) {}

TzdSqlParmDef::~TzdSqlParmDef() { zdFree(FDefaultValue); }

TzdSqlParmDef* TzdSqlParmDef::Clone() const {
  TzdSqlLiteral* value = nullptr;
  // The copy needs a literal of its own, since both destructors free theirs; release() passes
  // ownership from the smart pointer to the new definition.
  if (FDefaultValue != nullptr) value = static_cast<TzdSqlLiteral*>(FDefaultValue->Clone(nullptr).release());
  return zdCreate<TzdSqlParmDef>(FNameStr, FDataType, FDecimals, FSize, FCharacterSet, FCodePage, FCollationName,
                                 FLocale, FMode, FDefaultType, value);
}

bool TzdSqlParmDef::Equals(const TzdSqlParmDef* aOther) const {
  if (aOther == nullptr) return false;
  // For cursors, the same name and an identical select settle the matter, and the typed fields are
  // not consulted.
  if (zdSqlSameName(FNameStr, aOther->FNameStr) && FCursorSelect != nullptr &&
      TzdSqlNode::NodesIdentical(FCursorSelect, aOther->FCursorSelect))
    return true;
  if (!TzdSqlNode::NodesIdentical(FCursorSelect, aOther->FCursorSelect)) return false;
  if (FDataType != aOther->FDataType || FDecimals != aOther->FDecimals || FSize != aOther->FSize ||
      FDefaultType != aOther->FDefaultType || FMode != aOther->FMode)
    return false;
  // Once exactly one missing default is ruled out, testing this side's pointer is enough before
  // both are used.
  if ((FDefaultValue == nullptr) != (aOther->FDefaultValue == nullptr)) return false;
  return FDefaultValue == nullptr || FDefaultValue->Equals(aOther->FDefaultValue);
}

bool TzdSqlParmDef::Simplify() { return FCursorSelect != nullptr && FCursorSelect->Simplify(); }

// The old select's use must end before the pointer is overwritten, or the lock could no longer be
// released. Clearing the flag keeps a later call from ending a use that was never begun on the new
// select.
void TzdSqlParmDef::SetCursorSelect(TzdSqlColumnListOwner* aSelect) {
  CursorTable = nullptr;
  if (FCursorSelectLocked && FCursorSelect != nullptr) FCursorSelect->snEndUse();
  FCursorSelectLocked = false;
  FCursorSelect = aSelect;
}
