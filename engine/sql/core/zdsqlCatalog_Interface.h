// What the layers below the catalogs know of them (part of the unit
// zdsqlCatalog, defined in entry/zdsqlCatalog*.cpp): the database proxy
// makes a catalog table by its registry position, the routine unit
// installs the reader of its argument rows and names types as the catalogs
// do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdTypes.h"

class TzdObject;
class TzdSqlDatabaseProxy;
class TzdSqlTableProxy;

// The catalog table of registry position aIndex for aDataBase, owned by
// aOwner (which must be given); IsMetaTable is set.
TzdSqlTableProxy* zdSqlCreateCatalogTable(int32_t aIndex, TzdObject* aOwner, TzdSqlDatabaseProxy* aDataBase);

// The SQL name of a type: the varying form for the three string types with
// 0 decimals.
std::u16string zdSqlCatalogTypeName(TzdFieldType aType, int32_t aDecimals);

// One row of an argument catalog: a routine's parameter, or a function's
// result (Index -1).
struct TzdSqlRoutineArgumentRow {
  int32_t Index = -1;
  std::u16string Name;
  std::u16string Type;
  std::u16string Kind;
  int32_t Units = 0;
  int32_t Decimals = 0;
};
// Reads the rows of the stored routine aName (aKind: pkProcedure or
// pkFunction) of aDatabase from its node. The routine unit installs it at
// start-up; until then the argument catalogs raise 12289 when routines are
// listed. Answers the previous one.
using TzdSqlRoutineArgumentReader = std::vector<TzdSqlRoutineArgumentRow> (*)(TzdSqlDatabaseProxy* aDatabase,
                                                                            uint8_t aKind,
                                                                            const std::u16string& aName);
TzdSqlRoutineArgumentReader zdSqlSetRoutineArgumentReader(TzdSqlRoutineArgumentReader aReader);
