/*
 * Holds the table of which converter class serves which pair of source and target field type, and
 * puts it into the registry at start-up and takes it out at shut-down. Both directions walk the
 * same rows through one helper, so they name the same classes and pairs. No value is converted
 * here: the registry later asks the class in a pair's cell for a routine. A pair without a row,
 * such as FmtBCD to a text type, gets no class from this table.
 */
#include "engine/mapping/zdsdFieldMapper.h"

#include <iterator>

#include "engine/dictionary/zdsdFmtBcd.h"

namespace {

// One row of the converter matrix: a class for a source type and its
// targets.
struct TRow {
  // The registry stores this address and compares it on removal, so it must be the same at
  // start-up and shut-down.
  const TzdFieldMapperClassInfo* Class;
  TzdFieldType Source;
  // An initializer_list only refers to its array. The arrays live as long as the rows because they
  // are built in place in a static table; assigning a temporary list to a row would leave it
  // pointing at dead storage.
  std::initializer_list<TzdFieldType> Targets;
};

// The 21 targets of the number and character sources.
#define ZD_N21                                                                                                    \
  zdtBoolean, zdtChar, zdtWideChar, zdtByte, zdtWord16, zdtWord32, zdtInt8, zdtInt16, zdtInt32, zdtInt64,           \
      zdtAutoInc, zdtSingle, zdtDouble, zdtExtended, zdtCurrency, zdtByteArray, zdtShortString, zdtNullString,      \
      zdtWideString, zdtRecRev, zdtBCD

// The targets of the date and time sources.
#define ZD_DATES zdtDate, zdtTime, zdtDateTime, zdtByteArray, zdtShortString, zdtNullString, zdtWideString

// The targets of the text sources besides the text types.
#define ZD_TEXT22                                                                                                 \
  zdtBoolean, zdtChar, zdtWideChar, zdtByte, zdtWord16, zdtWord32, zdtInt8, zdtInt16, zdtInt32, zdtInt64,           \
      zdtAutoInc, zdtRecRev, zdtSingle, zdtDouble, zdtExtended, zdtCurrency, zdtBCD, zdtDate, zdtTime, zdtDateTime, \
      zdtByteArray, zdtGuid

// The four BLOB types.
#define ZD_BLOBS zdtBlob, zdtBlobMemo, zdtBlobGraphic, zdtBlobWideMemo

// The rows in registration order.
const TRow* Rows(size_t& aCount) {
  // Each source and target pair occurs once, and a source is split over rows where the class
  // changes: BlobMemo uses TzdBlobMapper for Blob and BlobGraphic but other classes for the two
  // memo targets. A repeated pair would still compile and put two classes in one cell, where the
  // later row is asked first and the earlier one only if that declines.
  static const TRow kRows[] = {
      {&TzdBooleanMapper::ClassInfo(), zdtBoolean, {ZD_N21}},
      {&TzdCharMapper::ClassInfo(), zdtChar, {ZD_N21}},
      {&TzdWideCharMapper::ClassInfo(), zdtWideChar, {ZD_N21}},
      {&TzdByte8Mapper::ClassInfo(), zdtByte, {ZD_N21}},
      {&TzdWord16Mapper::ClassInfo(), zdtWord16, {ZD_N21}},
      {&TzdWord32Mapper::ClassInfo(), zdtWord32, {ZD_N21}},
      {&TzdInt8Mapper::ClassInfo(), zdtInt8, {ZD_N21}},
      {&TzdInt16Mapper::ClassInfo(), zdtInt16, {ZD_N21}},
      {&TzdInt32Mapper::ClassInfo(), zdtInt32, {ZD_N21}},
      {&TzdInt64Mapper::ClassInfo(), zdtInt64, {ZD_N21}},
      {&TzdWord32Mapper::ClassInfo(), zdtAutoInc, {ZD_N21}},
      {&TzdSingleMapper::ClassInfo(), zdtSingle, {ZD_N21}},
      {&TzdDoubleMapper::ClassInfo(), zdtDouble, {ZD_N21, zdtDateTime}},
      {&TzdExtendedMapper::ClassInfo(), zdtExtended, {ZD_N21}},
      {&TzdCurrencyMapper::ClassInfo(), zdtCurrency, {ZD_N21}},
      {&TzdDateMapper::ClassInfo(), zdtDate, {ZD_DATES}},
      {&TzdTimeMapper::ClassInfo(), zdtTime, {ZD_DATES}},
      {&TzdDateTimeMapper::ClassInfo(), zdtDateTime, {zdtDouble, ZD_DATES}},
      {&TzdWord32Mapper::ClassInfo(), zdtRecRev, {ZD_N21}},
      {&TzdCurrencyMapper::ClassInfo(), zdtBCD, {ZD_N21}},
      {&TzdByteArrayMapper::ClassInfo(), zdtByteArray,
       {zdtByteArray, zdtShortString, zdtNullString, zdtWideString, zdtGuid}},
      {&TzdShortStringToShortStringMapper::ClassInfo(), zdtShortString, {zdtShortString}},
      {&TzdShortStringToNullStringMapper::ClassInfo(), zdtShortString, {zdtNullString}},
      {&TzdAnsiStringToWideStringMapper::ClassInfo(), zdtShortString, {zdtWideString}},
      {&TzdNullStringToNullStringMapper::ClassInfo(), zdtNullString, {zdtNullString}},
      {&TzdNullStringToShortStringMapper::ClassInfo(), zdtNullString, {zdtShortString}},
      {&TzdAnsiStringToWideStringMapper::ClassInfo(), zdtNullString, {zdtWideString}},
      {&TzdWideStringToAnsiStringMapper::ClassInfo(), zdtWideString, {zdtShortString, zdtNullString}},
      {&TzdWideStringToWideStringMapper::ClassInfo(), zdtWideString, {zdtWideString}},
      {&TzdShortStringMapper::ClassInfo(), zdtShortString, {ZD_TEXT22}},
      {&TzdNullStringMapper::ClassInfo(), zdtNullString, {ZD_TEXT22}},
      {&TzdWideStringMapper::ClassInfo(), zdtWideString, {ZD_TEXT22}},
      {&TzdGuidMapper::ClassInfo(), zdtGuid, {zdtGuid, zdtByteArray, zdtShortString, zdtNullString, zdtWideString}},
      {&TzdFmtBCDMapper::ClassInfo(), zdtFmtBCD, {zdtFmtBCD}},
      {&TzdBlobMapper::ClassInfo(), zdtBlob, {ZD_BLOBS}},
      {&TzdBlobMapper::ClassInfo(), zdtBlobGraphic, {ZD_BLOBS}},
      {&TzdBlobMapper::ClassInfo(), zdtBlobMemo, {zdtBlob, zdtBlobGraphic}},
      {&TzdBlobMapper::ClassInfo(), zdtBlobWideMemo, {zdtBlob, zdtBlobWideMemo, zdtBlobGraphic}},
      {&TzdBlobMemoToBlobMemoMapper::ClassInfo(), zdtBlobMemo, {zdtBlobMemo}},
      {&TzdBlobMemoToBlobWideMemoMapper::ClassInfo(), zdtBlobMemo, {zdtBlobWideMemo}},
      {&TzdBlobWideMemoToBlobMemoMapper::ClassInfo(), zdtBlobWideMemo, {zdtBlobMemo}},
      {&TzdNullStringToBlobMapper::ClassInfo(), zdtNullString, {ZD_BLOBS}},
      {&TzdShortStringToBlobMapper::ClassInfo(), zdtShortString, {ZD_BLOBS}},
      {&TzdWideStringToBlobMapper::ClassInfo(), zdtWideString, {ZD_BLOBS}},
      {&TzdBlobToNullStringMapper::ClassInfo(), zdtBlob, {zdtNullString}},
      {&TzdBlobToNullStringMapper::ClassInfo(), zdtBlobMemo, {zdtNullString}},
      {&TzdBlobToNullStringMapper::ClassInfo(), zdtBlobGraphic, {zdtNullString}},
      {&TzdBlobToShortStringMapper::ClassInfo(), zdtBlob, {zdtShortString}},
      {&TzdBlobToShortStringMapper::ClassInfo(), zdtBlobMemo, {zdtShortString}},
      {&TzdBlobToShortStringMapper::ClassInfo(), zdtBlobGraphic, {zdtShortString}},
      {&TzdBlobToWideStringMapper::ClassInfo(), zdtBlob, {zdtWideString}},
      {&TzdBlobToWideStringMapper::ClassInfo(), zdtBlobMemo, {zdtWideString}},
      {&TzdBlobToWideStringMapper::ClassInfo(), zdtBlobGraphic, {zdtWideString}},
      {&TzdBlobWideMemoToAnsiStringMapper::ClassInfo(), zdtBlobWideMemo, {zdtNullString, zdtShortString}},
      {&TzdBlobWideMemoToWideStringMapper::ClassInfo(), zdtBlobWideMemo, {zdtWideString}},
  };
  aCount = std::size(kRows);
  return kRows;
}

#undef ZD_N21
#undef ZD_DATES
#undef ZD_TEXT22
#undef ZD_BLOBS

// Calls aDo once per target of each row: the DateTime row gives eight calls, Double and then the
// seven of ZD_DATES.
void ForEachCell(void (*aDo)(const TzdFieldMapperClassInfo&, TzdFieldType, TzdFieldType)) {
  size_t count = 0;
  const TRow* rows = Rows(count);
  for (size_t i = 0; i < count; ++i) {
    for (TzdFieldType target : rows[i].Targets) aDo(*rows[i].Class, rows[i].Source, target);
  }
}

}  // namespace

// Adds an entry per pair without testing for one already there: after two calls each listed cell
// holds its class twice, and one shut-down takes out one of the two.
void zdsdFieldMapperStartup() { ForEachCell(&zdRegisterFieldMapperClass); }

// Needs no reversed order, because removal finds the class in its cell by address, not by
// position. Other classes registered for the same cells stay.
void zdsdFieldMapperShutdown() { ForEachCell(&zdUnregisterFieldMapperClass); }

namespace {
// Holds addresses only, so the array is a compile-time constant whatever state the units it points
// to are in.
constexpr const TzdUnit* kFieldMapperUses[] = {&zdllUtilsUnit, &zdllWideStringUnit, &zdsdFmtBcdUnit,
                                               &zdsdFieldMapperDescriptorUnit};
}  // namespace

// constinit stops the build if this object would need run-time initialisation, so code that runs
// during static initialisation can already read it.
constinit const TzdUnit zdsdFieldMapperUnit{u"zdsdFieldMapper", &zdsdFieldMapperStartup, &zdsdFieldMapperShutdown,
                                            kFieldMapperUses};
