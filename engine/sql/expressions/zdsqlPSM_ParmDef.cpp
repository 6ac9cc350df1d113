// Parameter and local-variable definitions; see zdsqlPSM_ParmDef.h.
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"

#include "engine/sql/expressions/zdsqlCondExp_Literals.h"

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
