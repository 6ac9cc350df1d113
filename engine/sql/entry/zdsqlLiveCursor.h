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
// - A result field of the base field's stored type, length and storage
//   code page (not a BLOB) is read out as the base record's bytes and NULL
//   bit, as a copied result moves such a field: no value is built per row.
//   The plan is made from the two layouts at the first record read out.
// - The two proxies (each with a database proxy of its own) are made the
//   first time a value goes through them: a client that only reads fields
//   moved as bytes never pays for them.
// - A computed column is evaluated from the base record by a column
//   calculator (entry/zdsqlColumnCalculator.h) compiled from the column's
//   SQL text; it maps to no base field in either direction, even when a
//   base field has its name.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/dictionary/zdsdTypes.h"

#include "engine/server/cursors/zdsrMappingCursor.h"
#include "engine/sql/core/zdsqlProxies.h"        // TzdSqlPSMDictionaryMode
#include "engine/sql/core/zdsqlProxies_Table.h"  // TzdSqlLiveColumn

class TzdFieldsDescriptor;
class TzdSqlColumnCalculator;
class TzdSqlNode;
class TzdSqlTableProxy;

class TzdSqlLiveCursorMappingHandler : public TzdBaseMappingHandler {
 public:
  ZD_CLASS_NAME(TzdSqlLiveCursorMappingHandler)
  // aDictionary: the result dictionary of an earlier live result of the
  // same layout, shared (nil: a new one, described by the caller).
  explicit TzdSqlLiveCursorMappingHandler(TDictionaryRef aDictionary = nullptr)
      : TzdBaseMappingHandler(std::move(aDictionary)) {}
  // Both proxies go (detached from their owner, cursors left open).
  void BeforeDestruction() override;

  int32_t MapFieldNoIn(int32_t aFieldNo) override;
  int32_t MapFieldNoOut(int32_t aFieldNo) override;
  uint32_t MapRecordIn(const void* aSource, void* aTarget) override;
  uint32_t MapRecordOut(const void* aSource, void* aTarget) override;

  // Fills both maps by field name (letter case ignored); computed columns
  // map to nothing.
  void BuildMaps();
  // Field aResultField of the result is computed by aCalculator (taken
  // over) from the base record.
  void AddComputedColumn(int32_t aResultField, TzdSqlColumnCalculator* aCalculator);

  // What the proxies are made from: the base cursor, its table's name and
  // the database proxy's locale and dictionary mode.
  void SetProxySource(TzdSqlAbstractCursor* aBaseCursor, const std::u16string& aTableName, int32_t aLCID,
                      TzdSqlPSMDictionaryMode aMode);
  // Over the base cursor and over the mapping cursor (owned), made on
  // first use.
  TzdSqlTableProxy* InternalCursorProxy();
  TzdSqlTableProxy* ExternalCursorProxy();
  // The mapping cursor goes, the handler stays for the next one (a kept
  // live result): the proxy over it goes too.
  void Unlend();
  // Whether Unlend frees anything (the proxy over the mapping cursor).
  bool UnlendFrees() const { return fExternalProxy != nullptr; }

  // Per base field: the result field of the same name, or -1.
  std::vector<int32_t> InternalToExternalMap;
  // Per result field: the base field of the same name, or -1.
  std::vector<int32_t> ExternalToInternalMap;
  // The base table's layout.
  TzdFieldsDescriptor* InternalFieldsDescriptor = nullptr;

  struct TComputed {
    int32_t ResultField = -1;
    TzdSqlColumnCalculator* Calculator = nullptr;  // owned
  };
  std::vector<TComputed> Computed;

 private:
  // A base field read out as its bytes: offsets, length and NULL bit
  // positions in the two records.
  struct TDirectField {
    int32_t InOffset = 0;
    int32_t OutOffset = 0;
    int32_t Length = 0;
    int32_t InNullByte = 0;
    int32_t OutNullByte = 0;
    uint8_t InNullMask = 0;
    uint8_t OutNullMask = 0;
  };
  // Splits the mapped fields between fDirect and fConverted.
  void PlanMapOut();
  TzdSqlTableProxy* MakeProxy(TzdSqlAbstractCursor* aCursor);
  TzdSqlTableProxy* fInternalProxy = nullptr;
  TzdSqlTableProxy* fExternalProxy = nullptr;
  TzdSqlAbstractCursor* fBaseCursor = nullptr;
  std::u16string fTableName;
  int32_t fLCID = 0;
  TzdSqlPSMDictionaryMode fMode{};
  std::vector<TDirectField> fDirect;
  // Pairs (base field, result field) read out through the field proxies.
  std::vector<std::pair<int32_t, int32_t>> fConverted;
  bool fPlanned = false;

  // aCopy between the two proxies with their buffers on aInner / aOuter.
  template <class F>
  uint32_t WithBuffers(const void* aInner, const void* aOuter, F&& aCopy);
};
