// The unit zdsqlBase: the SQL node base (zdsqlBase_Nodes.h), column and
// field references (zdsqlBase_Columns.h), the node-tree stream
// (zdsqlBase_Stream.h), statement blocks and the batch (zdsqlBase_Batch.h)
// and the execution context (zdsqlBase_Context.h), with the unit's text
// routines and its start-up, which registers the unit's node classes.
//
// The text routines keep SQL names as the engine stores and compares them:
// names that would be stored as table names keep only the characters a
// table name may hold, and a reserved word is quoted wherever the engine
// writes a name back into SQL text.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdTypes.h"
#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/core/zdsqlBase_Columns.h"
#include "engine/sql/core/zdsqlBase_Context.h"
#include "engine/sql/core/zdsqlBase_Nodes.h"
#include "engine/sql/core/zdsqlBase_Stream.h"

// The SQL keyword of a field type with a leading blank, then "(d)" for the
// floating and money types when aDecimals is not 0, "(size)" for the three
// string types, "(size, decimals)" for the two BCD types; empty for a value
// outside the enumeration.
std::u16string SqlTypeName(TzdFieldType aType, int32_t aDecimals, int32_t aSize);
// A copy with every character outside the table-name set replaced by "_".
std::u16string zdSqlToValidTableName(std::u16string_view aName);
// A reserved SQL word (which must be quoted).
bool zdSqlNameIsReserved(std::u16string_view aName);
// 1-based position of aCh in aText, 0 when absent.
int32_t zdSqlCharPos(char16_t aCh, std::u16string_view aText);
// The parts of aText after and before the first aCh (without aCh: aBefore
// empty, aAfter the whole text).
void zdSqlSplitAtChar(char16_t aCh, std::u16string_view aText, std::u16string& aAfter, std::u16string& aBefore);
// aText without one pair of enclosing double or single quotes (the first
// and the last character the same quote); doubled quotes inside stay.
std::u16string zdSqlUnquote(std::u16string_view aText);

// Registers a unit's node classes in order; when one fails, those
// registered by the call are taken out again and the failure passes on.
void zdRegisterSqlNodeClasses(std::span<const TzdSqlNodeClassInfo* const> aClasses);
void zdUnregisterSqlNodeClasses(std::span<const TzdSqlNodeClassInfo* const> aClasses);

// Registers TzdSqlBlock, TzdSqlColumn, TzdSqlFieldRef, TzdSqlInsertItem,
// TzdSqlNodeList and TzdSqlStatementBlock.
extern const TzdUnit zdsqlBaseUnit;
