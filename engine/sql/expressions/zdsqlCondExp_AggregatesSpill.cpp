// The working-memory structures of the aggregates; see
// zdsqlCondExp_AggregatesSpill.h.
#include "engine/sql/expressions/zdsqlCondExp_AggregatesSpill.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "engine/base/zdllMemoryManager.h"
#include "engine/dictionary/zdsdDataDictionary_Locale.h"
#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/core/zdsqlFieldDefList.h"
#include "engine/sql/core/zdsqlProxies.h"
#include "engine/sql/core/zdsqlValue.h"

namespace {

// What one kept value costs beyond its fixed part: the text or bytes it
// holds.
int64_t PayloadBytes(const TzdVariant& aValue) {
  // Text is counted at two bytes per UTF-16 unit, so "abc" costs 6. Types not listed add nothing,
  // as the caller counts the entry itself.
  switch (aValue.GetType()) {
    case TzdVarType::OleStr:
    case TzdVarType::UString: return int64_t(aValue.GetText().size()) * 2;
    case TzdVarType::AnsiString: return int64_t(aValue.GetAnsi().size());
    case TzdVarType::ByteArray:
    case TzdVarType::Custom: return int64_t(aValue.GetBytes().size());
    default: return 0;
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// TzdSqlWorkMemAccount

bool TzdSqlWorkMemAccount::Cover(TzdSqlContext* aContext, int64_t aBytes) {
  // Without a context there is no budget to ask, so the answer is yes and nothing is recorded as
  // held.
  if (aContext == nullptr || aBytes <= FHeld) return true;
  // A reservation belongs to one context. Before another is charged, the old one gets its bytes
  // back, and FHeld becomes 0 so that the full amount is reserved anew.
  if (FContext != nullptr && FContext != aContext) ReleaseAll();
  // At least a whole chunk is asked for, which keeps calls to the context rare: with 65536 held
  // and 65544 needed, another 65536 are reserved, not 8.
  const int64_t more = std::max(aBytes - FHeld, kzdSqlWorkMemChunk);
  if (!aContext->ReserveWorkMem(more)) return false;
  FContext = aContext;
  FHeld += more;
  return true;
}

void TzdSqlWorkMemAccount::ReleaseAll() {
  // The release must go to the context that granted the bytes, before it is forgotten. A second
  // call finds no context and does nothing, so the destructor may follow an explicit release.
  if (FContext != nullptr) FContext->ReleaseWorkMem(FHeld);
  FContext = nullptr;
  FHeld = 0;
}

// ---------------------------------------------------------------------------
// TzdSqlSpillTable

TzdSqlSpillTable::~TzdSqlSpillTable() { Close(); }

bool TzdSqlSpillTable::Open(TzdSqlContext* aContext, const std::vector<TzdFieldType>& aTypes,
                            const std::vector<int32_t>& aSizes, const std::vector<int32_t>& aDecimals,
                            TzdLocaleDescriptor* aLocale, int32_t aIndexField) {
  TzdSqlDatabaseProxy* proxy = aContext != nullptr ? aContext->GetDatabaseProxy() : nullptr;
  // False tells the caller that it cannot spill; the structures below then keep their values in
  // memory, beyond the budget.
  if (proxy == nullptr || proxy->GetServerDatabase() == nullptr) return false;
  TzdSqlFieldDefList defs;
  for (size_t i = 0; i < aTypes.size(); ++i) {
    // The three vectors are read in parallel, so aSizes and aDecimals need an entry for each type.
    defs.AddField(u"F" + zdIntToStr(int32_t(i)), u"", aTypes[i], aSizes[i], aDecimals[i], 0, 0, false, dtNull,
                  TzdVariant(), false, static_cast<const TzdLocaleDescriptor*>(aLocale), nullptr);
  }
  if (aIndexField >= 0) {
    TzdSqlSortArray columns{};
    columns[0] = aIndexField;
    // ForEach selects the index by this same name; the two have to change together.
    FTable = proxy->CreateTemporaryTableWithIndex(nullptr, defs, 1, columns, u"IX");
  } else {
    FTable = proxy->CreateTemporaryTableWithoutIndex(nullptr, defs);
  }
  FIndexed = aIndexField >= 0;
  FRows = 0;
  // If no table was made, Active stays false and the caller can carry on in memory.
  return FTable != nullptr;
}

void TzdSqlSpillTable::Append(const std::vector<TzdVariant>& aValues) {
  // Batch mode is entered on demand, because ForEach ends it before reading; rows appended after a
  // read start a new batch. The table has to be open, as FTable is not tested.
  if (!FTable->GetBatchPostMode()) FTable->BeginBatchPostMode();
  FTable->Insert();
  for (size_t i = 0; i < aValues.size(); ++i) FTable->FieldC(int32_t(i))->SetValue(aValues[i], true, false);
  FTable->Post(false);
  ++FRows;
}

void TzdSqlSpillTable::ForEach(const std::function<bool(TzdSqlTableProxy* aTable)>& aRow) {
  // A table that was never opened simply has no rows, so callers need not test Active first.
  if (FTable == nullptr) return;
  // The pending batch is ended before the first row is read.
  if (FTable->GetBatchPostMode()) FTable->EndBatchPostMode(false);
  if (FIndexed) FTable->SetIndex(u"IX");
  for (bool row = FTable->First(); row; row = FTable->Next())
    if (!aRow(FTable)) break;
}

void TzdSqlSpillTable::Close() {
  if (FTable == nullptr) return;
  if (FTable->GetBatchPostMode()) FTable->EndBatchPostMode(true);
  zdFree(FTable);
  FTable = nullptr;
  // The row count has to go back to 0 with the table, since Count and Empty of the structures
  // below add it in without asking whether a table is open.
  FRows = 0;
}

// ---------------------------------------------------------------------------
// TzdSqlValueSet

TzdSqlValueSet::TzdSqlValueSet(TzdFieldType aType, int32_t aSize, int32_t aDecimals, TzdLocaleDescriptor* aLocale)
    : FType(aType), FSize(aSize), FDecimals(aDecimals), FLocale(aLocale) {
  // Without a locale both values stay 0. Hashing and comparing use the same pair, as values that
  // compare equal must also have equal hashes to be found.
  if (aLocale != nullptr) {
    FLcid = aLocale->GetLocale();
    FFlags = aLocale->GetFlags();
  }
}

TzdSqlValueSet::~TzdSqlValueSet() = default;

bool TzdSqlValueSet::Contains(const TzdVariant& aValue, uint32_t aHash) const {
  if (FSlots.empty()) return false;
  const size_t mask = FSlots.size() - 1;
  // Linear probing: an empty slot proves the value absent, as Insert would have used it. The loop
  // ends because Insert keeps at least half of the slots empty. The mask replaces a modulo and
  // needs a power of two as size.
  for (size_t i = aHash & mask;; i = (i + 1) & mask) {
    const int32_t slot = FSlots[i];
    if (slot < 0) return false;
    const TEntry& entry = FEntries[size_t(slot)];
    // The stored hash is compared first, which spares the costlier value comparison for most
    // neighbours in a probe run.
    if (entry.Hash == aHash && zdSqlValueEquals(entry.Value, aValue, FLcid, FFlags)) return true;
  }
}

void TzdSqlValueSet::Grow() {
  // The size starts at 64 and doubles, so it stays a power of two. Entries keep their place in
  // FEntries; only the slots are rebuilt, from the stored hashes and without comparing values, as
  // the entries are known to differ.
  std::vector<int32_t> slots(std::max<size_t>(FSlots.size() * 2, 64), -1);
  const size_t mask = slots.size() - 1;
  for (size_t e = 0; e < FEntries.size(); ++e) {
    size_t i = FEntries[e].Hash & mask;
    while (slots[i] >= 0) i = (i + 1) & mask;
    slots[i] = int32_t(e);
  }
  FSlots.swap(slots);
}

void TzdSqlValueSet::Insert(TzdVariant aValue, uint32_t aHash) {
  // Growing comes before the probe and keeps the slots at most half full: 32 entries fit into 64
  // slots, and the next one gives 33 * 2 = 66 > 64 and doubles them to 128. The caller must have
  // found the value absent.
  if ((FEntries.size() + 1) * 2 > FSlots.size()) Grow();
  const size_t mask = FSlots.size() - 1;
  size_t i = aHash & mask;
  while (FSlots[i] >= 0) i = (i + 1) & mask;
  FSlots[i] = int32_t(FEntries.size());
  FEntries.push_back(TEntry{std::move(aValue), aHash});
}

// The memory part stays as it is (values found there are still known);
// later values that it does not hold go to the table.
bool TzdSqlValueSet::Spill(TzdSqlContext* aContext) {
  TzdFieldType type = FType;
  int32_t size = FSize;
  if (zdIsInlineTextType(type) && size <= 0) type = zdtBlobWideMemo;  // a text of unknown length
  if (zdIsInlineTextType(type)) {
    type = zdtWideString;
    size = std::max(size, 1);
  }
  // Field 0 takes the hash and carries the index, so rows of equal hash come back next to each
  // other, which TakeDeferred relies on.
  return FSpill.Open(aContext, {zdtInt32, type}, {0, size}, {0, FDecimals}, FLocale, 0);
}

TzdSqlValueSet::TAddResult TzdSqlValueSet::AddValue(TzdSqlContext* aContext, const TzdVariant& aValue) {
  const uint32_t hash = zdSqlValueHash(aValue, FLcid, FFlags);
  // The memory part is searched even after spilling, so a repeat of a value held there is settled
  // at once and never reaches the table.
  if (Contains(aValue, hash)) return arSeen;
  if (!FSpill.Active()) {
    // Each entry costs itself, its share of the slots (at most four per
    // entry) and its payload.
    const int64_t bytes = FBytes + int64_t(sizeof(TEntry) + 4 * sizeof(int32_t)) + PayloadBytes(aValue);
    // Spilling is tried when the budget refuses. If no table can be made either, the value is kept
    // in memory all the same, so a result is not lost for want of budget.
    if (FAccount.Cover(aContext, bytes) || !Spill(aContext)) {
      FBytes = bytes;
      Insert(aValue, hash);
      return arNew;
    }
  }
  // The hash is stored as a signed number and cast back on reading: 0xFFFFFFFF is written as -1
  // and read as 0xFFFFFFFF again.
  FSpill.Append({TzdVariant::Integer(int32_t(hash)), aValue});
  return arDeferred;
}

void TzdSqlValueSet::TakeDeferred(const std::function<void(const TzdVariant&)>& aNew) {
  // Call this after the last AddValue: the values handed to aNew are not entered into the set, so
  // one of them added later would not be recognised as seen.
  if (!FSpill.Active()) return;
  std::vector<TzdVariant> group;  // the new values of the current hash
  // Wider than the hash, so that -1 matches no 32-bit hash and the first row always starts a
  // group.
  int64_t groupHash = -1;
  FSpill.ForEach([&](TzdSqlTableProxy* aTable) {
    const TzdVariant hashValue = aTable->FieldC(0)->GetValue(nullptr, false, zdtInt32, false);
    const TzdVariant value = aTable->FieldC(1)->GetValue(nullptr, false, aTable->FieldC(1)->GetType(), false);
    const auto hash = uint32_t(hashValue.AsInt64());
    if (int64_t(hash) != groupHash) {
      // Equal values have equal hashes and the rows come in hash order, so repeats can be found
      // within one group. Just the distinct values of one hash are held at a time.
      group.clear();
      groupHash = hash;
    }
    if (Contains(value, hash)) return true;
    for (const TzdVariant& known : group)
      if (zdSqlValueEquals(known, value, FLcid, FFlags)) return true;
    group.push_back(value);
    aNew(value);
    return true;
  });
  FSpill.Close();
}

void TzdSqlValueSet::Clear() {
  FEntries.clear();
  FEntries.shrink_to_fit();
  FSlots.clear();
  FSlots.shrink_to_fit();
  FBytes = 0;
  // The reservation is returned after the memory it covers has been emptied.
  FAccount.ReleaseAll();
  FSpill.Close();
}

// ---------------------------------------------------------------------------
// TzdSqlSpillDoubles

void TzdSqlSpillDoubles::Add(TzdSqlContext* aContext, double aValue) {
  if (!FSpill.Active()) {
    // The bytes are those of the values including the new one: 8192 doubles fill the first chunk
    // of 65536, and the next one asks for more.
    if (FAccount.Cover(aContext, int64_t(FMemory.size() + 1) * int64_t(sizeof(double)))) {
      FMemory.push_back(aValue);
      return;
    }
    if (!FSpill.Open(aContext, {zdtDouble}, {0}, {0}, nullptr, 0)) {
      // Without a table the value stays in memory beyond the budget; the next refusal tries to
      // open one again.
      FMemory.push_back(aValue);
      return;
    }
    // Unlike TzdSqlValueSet, the values in memory move to the table too, so that its index orders
    // all of them for Median. They are appended before the memory is cleared.
    for (double value : FMemory) FSpill.Append({TzdVariant::Double(value)});
    FMemory.clear();
    FMemory.shrink_to_fit();
    FAccount.ReleaseAll();
  }
  FSpill.Append({TzdVariant::Double(aValue)});
}

void TzdSqlSpillDoubles::ForEach(const std::function<void(double)>& aValue) {
  // The values are either all in memory or all in the table, so one of the two loops finds
  // nothing.
  for (double value : FMemory) aValue(value);
  FSpill.ForEach([&](TzdSqlTableProxy* aTable) {
    aValue(aTable->FieldC(0)->GetValue(nullptr, false, zdtDouble, false).AsDouble());
    return true;
  });
}

double TzdSqlSpillDoubles::Median() {
  const int64_t n = Count();
  if (n == 0) return std::numeric_limits<double>::quiet_NaN();
  if (!FSpill.Active()) {
    // Sorting in place changes the order of FMemory, which is harmless because ForEach promises
    // none. The last index is inclusive. For 1, 2, 3 and 10 the middle pair is 2 and 3, giving
    // 2.5.
    zdSqlSortDoubles(FMemory, 0, int32_t(n - 1));
    return n % 2 == 1 ? FMemory[size_t(n / 2)] : (FMemory[size_t(n / 2 - 1)] + FMemory[size_t(n / 2)]) / 2;
  }
  // The table's index gives the values in order: read up to the middle.
  int64_t at = 0;
  double low = 0, high = 0;
  FSpill.ForEach([&](TzdSqlTableProxy* aTable) {
    const double value = aTable->FieldC(0)->GetValue(nullptr, false, zdtDouble, false).AsDouble();
    // With n = 4, rows 1 and 2 become low and high and reading stops after row 2. With n = 5, high
    // is row 2 and low is not used. With n = 1, n / 2 - 1 is -1 and matches no row.
    if (at == n / 2 - 1) low = value;
    if (at == n / 2) high = value;
    return ++at <= n / 2;
  });
  return n % 2 == 1 ? high : (low + high) / 2;
}

void TzdSqlSpillDoubles::Clear() {
  FMemory.clear();
  FMemory.shrink_to_fit();
  FAccount.ReleaseAll();
  FSpill.Close();
}

// ---------------------------------------------------------------------------
// TzdSqlSpillTexts

void TzdSqlSpillTexts::Add(TzdSqlContext* aContext, const std::u16string& aText) {
  // The comparison ignores case, so after "Abc" the text "abc" is dropped and the first spelling
  // stays. Repeats among spilled texts are not caught here but when ForEach merges them.
  if (FDistinct && FSorted.contains(aText)) return;
  if (!FSpill.Active()) {
    // Two bytes per UTF-16 unit plus a flat 64 for each text: "abc" counts as 70.
    const int64_t bytes = FBytes + int64_t(aText.size()) * 2 + 64;
    if (FAccount.Cover(aContext, bytes) ||
        !FSpill.Open(aContext, {zdtInt32, zdtBlobWideMemo}, {0, 0}, {0, 0}, nullptr, 0)) {
      FBytes = bytes;
      if (FDistinct) {
        FSorted.insert(aText);
      } else {
        FOrdered.push_back(aText);
      }
      return;
    }
  }
  // The row count before the append serves as a running number, 0, 1, 2 and so on. It is the
  // indexed field, so reading returns the texts in order of arrival.
  FSpill.Append({TzdVariant::Integer(int32_t(FSpill.GetRows())), TzdVariant::OleStr(aText)});
}

// The spilled texts follow the memory ones in arrival order; a distinct
// list merges them into its order, each text once.
void TzdSqlSpillTexts::ForEach(const std::function<void(const std::u16string&)>& aText) {
  if (!FDistinct) {
    for (const std::u16string& text : FOrdered) aText(text);
    FSpill.ForEach([&](TzdSqlTableProxy* aTable) {
      aText(aTable->FieldC(1)->GetValue(nullptr, false, zdtBlobWideMemo, false).AsText());
      return true;
    });
    return;
  }
  // The merge works on a copy, so FSorted stays as it was and the list can be read again. An
  // insert ignores a text already present, so the spelling in memory wins over a spilled one. The
  // whole distinct list is in memory while this runs.
  std::set<std::u16string, TLess> all = FSorted;
  FSpill.ForEach([&](TzdSqlTableProxy* aTable) {
    all.insert(aTable->FieldC(1)->GetValue(nullptr, false, zdtBlobWideMemo, false).AsText());
    return true;
  });
  for (const std::u16string& text : all) aText(text);
}

void TzdSqlSpillTexts::Clear() {
  FOrdered.clear();
  FSorted.clear();
  // FBytes is the running total that Add extends; left standing, it would charge the next texts
  // for those just dropped.
  FBytes = 0;
  FAccount.ReleaseAll();
  FSpill.Close();
}
