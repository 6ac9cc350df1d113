// Feeds arbitrary bytes to the filter expression block: as a block handed
// to the descriptor (first byte even) or as the descriptor's stream form
// (first byte odd). A block the descriptor accepts is evaluated over a
// record of NULLs and a record of values of every compared kind, and must
// survive the stream form unchanged. Refusals must be the engine's orderly
// errors; a crash, a sanitizer report or a broken invariant is a finding.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/server/zdServerUnits.h"
#include "engine/server/rules/zdsdFilterEngineSimpleExpression.h"

namespace {

void Check(bool aCondition) {
  if (!aCondition) __builtin_trap();
}

// A table with a field of each kind the filters compare, and two records.
struct TTable {
  TTable() {
    Fields = Dictionary.GetTablesDescriptor()->AddTable(u"T")->GetFieldsDescriptor();
    const struct {
      const char16_t* Name;
      TzdFieldType Type;
      int32_t Units;
      TzdVariant Value;
    } fields[] = {
        {u"I", zdtInt32, 0, TzdVariant::Integer(-7)},
        {u"S", zdtShortString, 6, TzdVariant::UString(u"abc")},
        {u"N", zdtNullString, 6, TzdVariant::UString(u"Zebra")},
        {u"W", zdtWideString, 6, TzdVariant::UString(u"wide")},
        {u"D", zdtDouble, 0, TzdVariant::Double(1.5)},
        {u"C", zdtCurrency, 0, TzdVariant::Currency(15000)},
        {u"Dt", zdtDate, 0, TzdVariant::Date(2.0)},
        {u"Ts", zdtDateTime, 0, TzdVariant::Date(2.5)},
        {u"B", zdtBoolean, 0, TzdVariant::Boolean(true)},
        {u"A", zdtByteArray, 3, TzdVariant::ByteArray({1, 2, 3})},
        {u"G", zdtGuid, 0, TzdVariant::UString(u"{01234567-89AB-CDEF-0123-456789ABCDEF}")},
        {u"Ch", zdtChar, 0, TzdVariant::UString(u"q")},
        {u"Wc", zdtWideChar, 0, TzdVariant::UString(u"w")},
        {u"F", zdtFmtBCD, 10, TzdVariant::Double(12.25)},
        {u"X", zdtExtended, 0, TzdVariant::Double(-2.0)},
        {u"Tm", zdtTime, 0, TzdVariant::Date(0.5)},
        {u"L", zdtBlob, 0, TzdVariant::Null()},
    };
    for (const auto& f : fields) Fields->AddField(f.Name, u"", f.Type, f.Units, f.Type == zdtFmtBCD ? 2 : 0, false);
    Nulls.assign(static_cast<size_t>(Fields->GetRecordLength()), 0);
    Fields->InitRecord(Nulls.data());
    Values = Nulls;
    for (int32_t i = 0; i < Fields->GetFieldCount(); ++i) {
      if (!fields[i].Value.IsNull()) Fields->fsdSetFieldByIndexAsVariant(Values.data(), i, fields[i].Value);
    }
  }
  TzdDataDictionary Dictionary;
  TzdFieldsDescriptor* Fields = nullptr;
  std::vector<uint8_t> Nulls, Values;
};

void Evaluate(TzdSimpleExpressionFilterDescriptor& aDescriptor) {
  static TTable table;
  std::unique_ptr<TzdBaseFilterEngine, TzdFreeDeleter> engine;
  try {
    engine.reset(TzdBaseFilterEngine::CreateFor(&aDescriptor, table.Fields));
  } catch (const EzdBaseException&) {
    // Field names in a code page the engine cannot convert.
  }
  if (engine) Check(engine->ActivateFilter(kzdAllFilters) == 0);
  for (const std::vector<uint8_t>* record : {&table.Nulls, &table.Values}) {
    if (!engine) break;
    try {
      engine->MatchesBuffer(record->data());
    } catch (const EzdBaseException&) {
      // An 8-bit text in a code page the engine cannot convert.
    }
  }
  // The stream form gives the same descriptor back.
  TzdMemoryStream stream;
  Check(aDescriptor.WriteToStream(stream, 41100) == 0);
  stream.SetPosition(0);
  TzdBaseFilterDescriptor* read = nullptr;
  Check(TzdBaseFilterDescriptor::CreateFromStream(stream, read) == 0);
  auto* again = dynamic_cast<TzdSimpleExpressionFilterDescriptor*>(read);
  Check(again != nullptr && again->GetExpression() == aDescriptor.GetExpression() &&
        again->GetCodePage() == aDescriptor.GetCodePage());
  zdFree(read);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  zdStartupUnits(zdllBaseUnits());
  zdStartupUnits(zdsdDictionaryUnits());
  zdStartupUnits(zdServerUnits());
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* aData, size_t aSize) {
  if (aSize == 0) return 0;
  const uint8_t options = aData[0];
  static const int32_t kCodePages[] = {-1, 1252, 932, 65001};
  TzdSimpleExpressionFilterDescriptor* descriptor = nullptr;
  if ((options & 1) == 0) {
    try {
      descriptor = zdCreate<TzdSimpleExpressionFilterDescriptor>(TzdCANExpr(aData + 1, aData + aSize),
                                                                 kCodePages[(options >> 1) & 3]);
    } catch (const EzdBaseException& e) {
      Check(e.GetErrorCode() == 15498);
      return 0;
    }
  } else {
    TzdStaticMemoryStream stream(aData + 1, static_cast<int64_t>(aSize - 1));
    TzdBaseFilterDescriptor* read = nullptr;
    const uint32_t code = TzdBaseFilterDescriptor::CreateFromStream(stream, read);
    Check((code == 0) == (read != nullptr));
    descriptor = dynamic_cast<TzdSimpleExpressionFilterDescriptor*>(read);
    if (descriptor == nullptr) {
      zdFree(read);
      return 0;
    }
  }
  Evaluate(*descriptor);
  zdFree(descriptor);
  return 0;
}
