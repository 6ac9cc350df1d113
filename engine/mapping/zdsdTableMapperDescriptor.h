// The table mapper descriptor the engine builds and reads: a table level
// that can map two table definitions onto each other by names. Its body is
// the base body followed by its own version (1).
#pragma once

#include <cstdint>

#include "engine/mapping/zdsdRecordMapperDescriptor.h"
#include "engine/mapping/zdsdTableMapperDescriptorBase.h"

class TzdBaseTableDescriptor;

ZD_DECLARE_EXCEPTION(EzdTableMapperDescriptorException, EzdBaseTableMapperDescriptorException);

class TzdTableMapperDescriptor : public TzdBaseTableMapperDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdTableMapperDescriptor, TzdBaseTableMapperDescriptor)
  using TExceptionClass = EzdTableMapperDescriptorException;

  TzdTableMapperDescriptor() = default;

  // Replaces the record mapper by a TzdRecordMapperDescriptor that maps the
  // fields of the two tables by name, then adds a level (with the old name)
  // for each nested table both have, A-Z case ignored, and maps it the same
  // way. A level that already exists raises 10009 after the record mapper
  // was replaced.
  void MapAllTablesAndFieldsByName(const TzdBaseTableDescriptor& aOldTable, const TzdBaseTableDescriptor& aNewTable,
                                   TzdDataLossAction aDataLossAction);

  void WriteData(TzdWriter& aWriter, int32_t aClientVersion) const override;
  void ReadData(TzdReader& aReader) override;
};

void zdsdTableMapperDescriptorStartup();
void zdsdTableMapperDescriptorShutdown();
extern const TzdUnit zdsdTableMapperDescriptorUnit;
