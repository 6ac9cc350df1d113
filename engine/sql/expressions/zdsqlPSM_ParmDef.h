// The definition of a routine parameter, a local variable of DECLARE or a
// cursor variable (part of the procedural unit zdsqlPSM; here because the
// execution context and the expressions read it): its fields,
// constructors, ownership, copies and comparison; the cursor statements'
// use is the work of their unit.
//
// What it keeps true: the default literal belongs to the definition; the
// cursor select does not.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/zdllMemoryManager.h"
#include "engine/dictionary/zdsdTypes.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/core/zdsqlFieldDefList.h"  // TzdSqlDefaultType

class TzdSqlLiteral;

enum TzdSqlParmMode : uint8_t { pmIn, pmOut, pmInOut };

class TzdSqlParmDef : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlParmDef)
  // aDefaultValue is taken over.
  TzdSqlParmDef(const std::u16string& aName, TzdFieldType aDataType, int32_t aDecimals, int32_t aSize,
                const std::u16string& aCharacterSet, int32_t aCodePage, const std::u16string& aCollationName,
                int32_t aLocale, TzdSqlParmMode aMode, TzdSqlDefaultType aDefaultType, TzdSqlLiteral* aDefaultValue);
  // A cursor variable over aCursorSelect (a SELECT node, not owned).
  TzdSqlParmDef(const std::u16string& aName, TzdSqlColumnListOwner* aCursorSelect);
  ~TzdSqlParmDef() override;

  const std::u16string& GetNameStr() const { return FNameStr; }
  TzdFieldType GetDataType() const { return FDataType; }
  int32_t GetDecimals() const { return FDecimals; }
  int32_t GetSize() const { return FSize; }
  TzdSqlParmMode GetMode() const { return FMode; }
  const std::u16string& GetCharacterSet() const { return FCharacterSet; }
  int32_t GetCodePage() const { return FCodePage; }
  const std::u16string& GetCollationName() const { return FCollationName; }
  int32_t GetLocale() const { return FLocale; }
  TzdSqlDefaultType GetDefaultType() const { return FDefaultType; }
  TzdSqlLiteral* GetDefaultValue() const { return FDefaultValue; }
  TzdSqlColumnListOwner* GetCursorSelect() const { return FCursorSelect; }
  // DECLARE ... CURSOR hands the cursor its query each time it runs; a
  // cursor an earlier run left open is closed (its result went with the
  // query's unbinding) and lets its query go.
  void SetCursorSelect(TzdSqlColumnListOwner* aSelect);

  // The cursor statements' state: the open result (owned by the query,
  // nil while closed) and whether OPEN holds the query in use.
  TzdSqlTableProxy* CursorTable = nullptr;
  bool FCursorSelectLocked = false;

  // A new definition with the same name, type, mode and default (the
  // literal cloned without parent); the cursor select is not copied.
  TzdSqlParmDef* Clone() const;
  // The same name (letter case ignored) and an identical cursor select;
  // otherwise identical cursor selects (both nil counts) and equal type,
  // decimals, size, default type, mode and default literal, whatever the
  // names.
  bool Equals(const TzdSqlParmDef* aOther) const;
  // What the cursor select's Simplify answers; false without one.
  bool Simplify();
  // The name alone.
  std::u16string ToString() const { return FNameStr; }

 private:
  int32_t FDecimals = 0;
  int32_t FSize = 0;
  std::u16string FNameStr;
  TzdFieldType FDataType = zdtBoolean;
  TzdSqlParmMode FMode = pmIn;
  std::u16string FCharacterSet;
  int32_t FCodePage = 0;
  std::u16string FCollationName;
  int32_t FLocale = 0;
  TzdSqlDefaultType FDefaultType = dtNull;
  TzdSqlLiteral* FDefaultValue = nullptr;          // owned
  TzdSqlColumnListOwner* FCursorSelect = nullptr;  // not owned
};
