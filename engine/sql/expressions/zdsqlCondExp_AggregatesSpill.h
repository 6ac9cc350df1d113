// The working-memory structures of the aggregates (part of the expression
// unit zdsqlCondExp): the DISTINCT set, the values of MED and STD and the
// texts of LIST. Each keeps its contents in memory while the statement's
// budget (zdsqlBase_Context.h) grants its bytes, and appends to a
// temporary table of the statement's database once a reservation is
// refused; the answers are the same either way. Without a context or a
// database proxy nothing spills.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "engine/base/zdllStrings.h"
#include "engine/base/zdllVariant.h"
#include "engine/dictionary/zdsdTypes.h"

class TzdLocaleDescriptor;
class TzdSqlContext;
class TzdSqlTableProxy;

// The bytes reserved at once (numbers are not counted one by one).
inline constexpr int64_t kzdSqlWorkMemChunk = 64 * 1024;

// Reservations of one structure against its context's budget.
class TzdSqlWorkMemAccount {
 public:
  ~TzdSqlWorkMemAccount() { ReleaseAll(); }
  // Reserves so that at least aBytes are held: false when refused.
  bool Cover(TzdSqlContext* aContext, int64_t aBytes);
  void ReleaseAll();
  int64_t GetHeld() const { return FHeld; }

 private:
  TzdSqlContext* FContext = nullptr;
  int64_t FHeld = 0;
};

// A temporary table that rows are appended to in batches and read back.
class TzdSqlSpillTable {
 public:
  ~TzdSqlSpillTable();
  bool Active() const { return FTable != nullptr; }
  // Makes the table: aTypes' fields "F0", "F1" ..., indexed on field
  // aIndexField (-1: none). Nothing without a database proxy (false).
  bool Open(TzdSqlContext* aContext, const std::vector<TzdFieldType>& aTypes, const std::vector<int32_t>& aSizes,
            const std::vector<int32_t>& aDecimals, TzdLocaleDescriptor* aLocale, int32_t aIndexField);
  void Append(const std::vector<TzdVariant>& aValues);
  // Every row, in index order when there is an index; aRow answers false
  // to stop.
  void ForEach(const std::function<bool(TzdSqlTableProxy* aTable)>& aRow);
  int64_t GetRows() const { return FRows; }
  void Close();

 private:
  TzdSqlTableProxy* FTable = nullptr;
  bool FIndexed = false;
  int64_t FRows = 0;
};

// The set of values DISTINCT has seen: open addressing over the value
// module's hash and equality, growing with its contents.
class TzdSqlValueSet {
 public:
  TzdSqlValueSet(TzdFieldType aType, int32_t aSize, int32_t aDecimals, TzdLocaleDescriptor* aLocale);
  ~TzdSqlValueSet();

  enum TAddResult : uint8_t { arNew, arSeen, arDeferred };
  // arNew: not seen before; arSeen: a duplicate; arDeferred: the set has
  // spilled and the value went to its table, to be judged by TakeDeferred.
  TAddResult AddValue(TzdSqlContext* aContext, const TzdVariant& aValue);
  // The deferred values that are neither in memory nor repeated among
  // themselves, each given once to aNew; the table is emptied.
  void TakeDeferred(const std::function<void(const TzdVariant&)>& aNew);
  void Clear();
  int64_t GetCount() const { return int64_t(FEntries.size()); }
  bool GetSpilled() const { return FSpill.Active(); }

 private:
  struct TEntry {
    TzdVariant Value;
    uint32_t Hash;
  };
  bool Contains(const TzdVariant& aValue, uint32_t aHash) const;
  void Insert(TzdVariant aValue, uint32_t aHash);
  void Grow();
  bool Spill(TzdSqlContext* aContext);

  TzdFieldType FType;
  int32_t FSize;
  int32_t FDecimals;
  TzdLocaleDescriptor* FLocale;
  uint32_t FLcid = 0;
  uint32_t FFlags = 0;
  std::vector<TEntry> FEntries;
  std::vector<int32_t> FSlots;  // -1: empty, else an index into FEntries
  int64_t FBytes = 0;
  TzdSqlWorkMemAccount FAccount;
  TzdSqlSpillTable FSpill;
};

// The doubles of MED and STD.
class TzdSqlSpillDoubles {
 public:
  void Add(TzdSqlContext* aContext, double aValue);
  int64_t Count() const { return int64_t(FMemory.size()) + FSpill.GetRows(); }
  // Every value (in no particular order).
  void ForEach(const std::function<void(double)>& aValue);
  // The median of the values (NaN without one).
  double Median();
  void Clear();
  bool GetSpilled() const { return FSpill.Active(); }

 private:
  std::vector<double> FMemory;
  TzdSqlWorkMemAccount FAccount;
  TzdSqlSpillTable FSpill;
};

// The texts of LIST: in arrival order, or (distinct) in the list's
// case-insensitive order without repeats.
class TzdSqlSpillTexts {
 public:
  explicit TzdSqlSpillTexts(bool aDistinct) : FDistinct(aDistinct) {}
  void Add(TzdSqlContext* aContext, const std::u16string& aText);
  bool Empty() const { return FOrdered.empty() && FSorted.empty() && FSpill.GetRows() == 0; }
  // Every text in the list's order.
  void ForEach(const std::function<void(const std::u16string&)>& aText);
  void Clear();
  bool GetSpilled() const { return FSpill.Active(); }

 private:
  struct TLess {
    bool operator()(const std::u16string& a, const std::u16string& b) const {
      return TzdStringList::CompareOrdinalIgnoreCase(a, b) < 0;
    }
  };
  bool FDistinct;
  std::vector<std::u16string> FOrdered;
  std::set<std::u16string, TLess> FSorted;
  TzdSqlWorkMemAccount FAccount;
  int64_t FBytes = 0;
  TzdSqlSpillTable FSpill;
};
