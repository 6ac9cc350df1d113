// The steps the table proxy's structure changes share (the columns and
// CHECK constraints in zdsqlProxies_TableAlter.cpp, the foreign keys in
// zdsqlProxies_TableKeys.cpp). Part of the unit zdsqlProxies.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllMemoryManager.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdFieldMapperDescriptor.h"

class TzdSqlTableProxy;
class TzdSqlForeignKeyConstraint;
enum TzdSqlReferenceAction : uint8_t;

using TzdSqlDictionaryCopy = std::unique_ptr<TzdDataDictionary, TzdFreeDeleter>;

// A writable copy of the open table's dictionary, named after the table
// (references to the table itself resolve by that name). No cursor raises
// 12289.
TzdSqlDictionaryCopy zdSqlCopyDictionary(TzdSqlTableProxy& aTable);
// Maps the old fields to aNew's of the same name (and aOldName to aNewName
// when given), closes aTable's cursor and has the server restructure the
// table into aNew; waits for the task. The code: the request's, else the
// task's (0: done).
uint32_t zdSqlRestructure(TzdSqlTableProxy& aTable, TzdDataDictionary& aNew, TzdDataLossAction aDataLossAction,
                          const std::u16string& aOldName = std::u16string(),
                          const std::u16string& aNewName = std::u16string());
// Whether a literal DEFAULT value's kind suits the field type (types not
// named are not tested): Boolean for Boolean, text for the character
// types, a date for the date types, a number for the numeric ones.
bool zdSqlDefaultSuits(TzdFieldType aType, const TzdVariant& aValue);
// A constant default aValue; one of an unsuitable kind raises
// EzdSqlDatabaseProxyException "Type mismatch in DEFAULT expression for
// field "%s"".
void zdSqlSetConstDefault(TzdFieldDescriptor* aField, const TzdVariant& aValue);
// Field aField of aDictionary gets type aType: units, decimals, required
// and length set up for the type from aSize and aDecimals, its own locale
// replaced by a copy of aLocale (none for nil); its name, description,
// default and rules stay, and what refers to it (keys, sources, rules)
// follows it. Offsets are laid out again.
void zdSqlChangeFieldType(TzdDataDictionary& aDictionary, int32_t aField, TzdFieldType aType, int32_t aSize,
                          int32_t aDecimals, const TzdLocaleDescriptor* aLocale);

// Foreign keys (zdsqlProxies_TableKeys.cpp), shared by ALTER TABLE and
// CREATE TABLE.
//
// The detail side of aConstraint in aDictionary, a dictionary of the table
// aOwnName: a reference to the master's index (a field source per column
// and a "target required" action, each skipped on NULL) and the detail
// index aIndexName over the constraint's columns (duplicates allowed). A
// constraint name the table already has raises "Duplicate constraint
// name:%s"; a large-object column cannot be a key field.
void zdSqlAddDetailSide(TzdDataDictionary& aDictionary, const std::u16string& aOwnName,
                        const TzdSqlForeignKeyConstraint& aConstraint, const std::u16string& aIndexName);
// The column list the master side is given: the constraint's master
// columns when it names them (aNamesMaster set), else the names of its own
// columns in aDetail.
std::vector<std::u16string> zdSqlMasterColumnList(const TzdDataDictionary& aDetail,
                                                  const TzdSqlForeignKeyConstraint& aConstraint, bool& aNamesMaster);
// The master side into aDictionary, a new dictionary of the master table
// aMasterName whose keys are aKeys: a reference to aDetailTableName's
// index aDetailIndexName over the master columns (aFieldList when it names
// them or all its names are columns of the master, else the columns of
// the first unfiltered key, unique but for NULLs, of that width), with the
// update and delete actions. No restructure.
void zdSqlAddMasterSide(TzdDataDictionary& aDictionary, const std::u16string& aMasterName,
                        const std::vector<TzdIndexDescriptor*>& aKeys, const std::u16string& aDetailTableName,
                        const std::u16string& aDetailIndexName, const std::vector<std::u16string>& aFieldList,
                        bool aListHasMasterFields, TzdSqlReferenceAction aUpdateAction,
                        TzdSqlReferenceAction aDeleteAction);
