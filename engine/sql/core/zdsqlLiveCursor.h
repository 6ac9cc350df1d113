// Live results of the SQL engine: a SELECT over one base table whose rows
// the client reads (and changes) through a mapping cursor
// (engine/server/cursors/zdsrMappingCursor.h) instead of a copy. The
// table proxy's SetMappingCursor (zdsqlProxies_TableLive.cpp) builds the
// result layout and the handler here, which maps records between the base
// layout and the result layout by field name through two table proxies.
//
// What the handler keeps true, and why:
// - Only base fields that a result field of the same name maps to are
//   written back; computed columns are never written back.
// - A BLOB field of the result refers to the base record's BLOB (the same
//   number): no BLOB is copied.
// - The two proxies' record buffers are pointed at the records of one
//   mapping and put back on every path.
// - Computed columns need the column calculator of query evaluation;
//   until it is installed a live result with one is refused (12289) and
//   the SELECT copies its rows instead.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/server/cursors/zdsrMappingCursor.h"

class TzdFieldsDescriptor;
class TzdSqlNode;
class TzdSqlTableProxy;

// One output column of a live result: a base column of that name, or
// (Expression set) a computed column.
struct TzdSqlLiveColumn {
  std::u16string Name;
  TzdSqlNode* Expression = nullptr;
};

class TzdSqlLiveCursorMappingHandler : public TzdBaseMappingHandler {
 public:
  ZD_CLASS_NAME(TzdSqlLiveCursorMappingHandler)
  TzdSqlLiveCursorMappingHandler() = default;
  // Both proxies go (detached from their owner, cursors left open).
  void BeforeDestruction() override;

  int32_t MapFieldNoIn(int32_t aFieldNo) override;
  int32_t MapFieldNoOut(int32_t aFieldNo) override;
  uint32_t MapRecordIn(const void* aSource, void* aTarget) override;
  uint32_t MapRecordOut(const void* aSource, void* aTarget) override;

  // Fills both maps by field name (letter case ignored).
  void BuildMaps();

  // Per base field: the result field of the same name, or -1.
  std::vector<int32_t> InternalToExternalMap;
  // Per result field: the base field of the same name, or -1.
  std::vector<int32_t> ExternalToInternalMap;
  // Over the base cursor and over the mapping cursor (owned).
  TzdSqlTableProxy* InternalCursorProxy = nullptr;
  TzdSqlTableProxy* ExternalCursorProxy = nullptr;
  // The base table's layout.
  TzdFieldsDescriptor* InternalFieldsDescriptor = nullptr;

 private:
  // aCopy between the two proxies with their buffers on aInner / aOuter.
  template <class F>
  uint32_t WithBuffers(const void* aInner, const void* aOuter, F&& aCopy);
};
