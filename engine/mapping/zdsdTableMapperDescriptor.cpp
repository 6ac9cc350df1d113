/*
 * Builds a tree of table levels from two table definitions by matching names, recursing into each
 * nested table found on both sides. Every level gets a record mapper for its fields before its
 * nested tables are handled. In the stream, this class adds its own version behind the base body.
 */
#include "engine/mapping/zdsdTableMapperDescriptor.h"

#include "engine/dictionary/zdsdDataDictionary_Table.h"

void TzdTableMapperDescriptor::MapAllTablesAndFieldsByName(const TzdBaseTableDescriptor& aOldTable,
                                                           const TzdBaseTableDescriptor& aNewTable,
                                                           TzdDataLossAction aDataLossAction) {
  // The class is passed explicitly, which is what makes the cast valid; without it AddRecordMapper
  // would create the base class.
  auto& recordMapper = static_cast<TzdRecordMapperDescriptor&>(*AddRecordMapper(&TzdRecordMapperDescriptor::ClassInfo()));
  recordMapper.MapAllFieldsByName(*aOldTable.GetFieldsDescriptor(), *aNewTable.GetFieldsDescriptor(), aDataLossAction);

  TzdStringList oldTables, newTables;
  aOldTable.GetTablesDescriptor()->GetTables(oldTables);
  aNewTable.GetTablesDescriptor()->GetTables(newTables);
  // No callback is given for new-only names, so a nested table found on one side only gets no
  // level.
  zdMergeNamesAsciiCase(oldTables, newTables, [&](int32_t aOld, int32_t aNew) {
    // The level takes the old table's spelling: old "Items" and new "ITEMS" give a level named
    // "Items".
    auto* level = static_cast<TzdTableMapperDescriptor*>(AddTable(oldTables.Get(aOld), &ClassInfo()));
    level->MapAllTablesAndFieldsByName(*static_cast<const TzdBaseTableDescriptor*>(oldTables.GetObject(aOld)),
                                       *static_cast<const TzdBaseTableDescriptor*>(newTables.GetObject(aNew)),
                                       aDataLossAction);
  });
}

void TzdTableMapperDescriptor::WriteData(TzdWriter& aWriter, int32_t aClientVersion) const {
  TzdBaseTableMapperDescriptor::WriteData(aWriter, aClientVersion);
  aWriter.WriteInteger(int32_t{1});
}

void TzdTableMapperDescriptor::ReadData(TzdReader& aReader) {
  TzdBaseTableMapperDescriptor::ReadData(aReader);
  // This version lies behind the whole base body, nested levels included, so the base must have
  // read all of that first.
  zdReadMapperBodyVersion<EzdTableMapperDescriptorException>(aReader);
}

void zdsdTableMapperDescriptorStartup() { TzdTableMapperDescriptor::ClassInfo().RegisterDescriptorClass(); }

void zdsdTableMapperDescriptorShutdown() { TzdTableMapperDescriptor::ClassInfo().UnregisterDescriptorClass(); }

namespace {
constexpr const TzdUnit* kTableMapperDescriptorUses[] = {&zdsdRecordMapperDescriptorUnit,
                                                         &zdsdTableMapperDescriptorBaseUnit};
}  // namespace

constinit const TzdUnit zdsdTableMapperDescriptorUnit{u"zdsdTableMapperDescriptor", &zdsdTableMapperDescriptorStartup,
                                                      &zdsdTableMapperDescriptorShutdown, kTableMapperDescriptorUses};
