// Record reference sets, memory pools and the full-text source (part of
// the query unit zdsqlTableExp).
//
// TzdSqlRefNrSet is a hash set of 64-bit record references with union and
// intersection; TzdSqlRefNrPool hands out its entries from pages;
// TzdSqlPoolManager hands out fixed-size items from one reserved stretch of
// address space, committing it page by page (the hash join keeps its
// entries in such pools). The full-text source reads a table through the
// rows a CONTAINS search finds.
//
// What they keep true, and why:
// - A reference r lives in chain r mod 16381 computed unsigned, so a
//   negative reference lands in a valid chain; it occurs at most once.
// - Entries and items are never freed one by one and never move: callers
//   keep pointers to them for the life of the set or the manager.
// - Pool items are laid out on 4096-byte pages whatever the machine's page
//   size, and no item crosses a page; a pool whose reservation failed, or
//   that is full, answers nil and the caller decides.
// - With a context, a set reserves its entries' bytes from the statement's
//   working-memory budget and gives them back when it goes; past the
//   budget it raises rather than grow unbounded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>

#include "engine/base/zdllMemoryManager.h"
#include "engine/sql/expressions/zdsqlCondExp_AggregatesSpill.h"

class TzdosVirtualMemory;
class TzdSqlContext;
class TzdSqlCPContains;
class TzdSqlTableProxy;

struct TRefPoolEntry {
  int64_t Ref = 0;
  TRefPoolEntry* Next = nullptr;
};

inline constexpr int32_t kzdSqlRefPoolPageEntries = 1024;
inline constexpr uint32_t kzdSqlRefNrHashSize = 16381;

struct TRefPoolPage {
  TRefPoolPage* Next = nullptr;
  TRefPoolEntry Entries[kzdSqlRefPoolPageEntries];
};

class TzdSqlRefNrPool : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlRefNrPool)
  TzdSqlRefNrPool() = default;
  ~TzdSqlRefNrPool() override;

  // One entry (a new page when the current one is full).
  TRefPoolEntry* Alloc();
  // Pages allocated so far.
  int32_t PageCount() const { return FPageCount; }
  // The next Alloc takes a new page.
  bool Full() const { return SlotPtr == kzdSqlRefPoolPageEntries; }

 private:
  TRefPoolPage* FirstPage = nullptr;
  TRefPoolPage* CurPage = nullptr;
  int32_t SlotPtr = kzdSqlRefPoolPageEntries;
  int32_t FPageCount = 0;
};

// Receives the user data and one reference: true goes on.
using TzdSqlRefNrSetIterator = std::function<bool(void* aUserData, int64_t aRefNr)>;

class TzdSqlRefNrSet : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlRefNrSet)
  // aContext (may be nil): the statement whose working-memory budget the
  // entries count against.
  explicit TzdSqlRefNrSet(TzdSqlContext* aContext = nullptr);
  ~TzdSqlRefNrSet() override;
  TzdSqlRefNrSet(const TzdSqlRefNrSet&) = delete;
  TzdSqlRefNrSet& operator=(const TzdSqlRefNrSet&) = delete;

  // Replaces the pool by a new one and empties every chain.
  void Clear();
  // Adds the reference unless present.
  void Add(int64_t aRefNr);
  // Adds every reference of aSource.
  void Add(const TzdSqlRefNrSet& aSource);
  bool Exists(int64_t aRefNr) const;
  // Every reference: chains 0 .. 16380, each newest first, while aIterator
  // answers true. aOwner is accepted for the callers' binding and unused.
  void Iterate(void* aUserData, const TzdSqlRefNrSetIterator& aIterator, void* aOwner = nullptr) const;
  // aNegative false keeps only the references aSource holds; true removes
  // them. Removed entries are unlinked and not reused.
  void Intersect(const TzdSqlRefNrSet& aSource, bool aNegative);
  // References held.
  int64_t Count() const { return FCount; }

  static uint32_t ChainOf(int64_t aRefNr) { return static_cast<uint32_t>(static_cast<uint64_t>(aRefNr) % kzdSqlRefNrHashSize); }

 private:
  // Reserves the page the next entry needs, when it needs one (raises
  // past the budget). Pages are reserved one by one, exactly: they are
  // large enough not to need the chunks other structures reserve in.
  void CoverPages();
  void ReleasePages();

  std::unique_ptr<TRefPoolEntry*[]> EntryHash;
  std::unique_ptr<TzdSqlRefNrPool, TzdFreeDeleter> EntryPool;
  int64_t FCount = 0;
  TzdSqlContext* FContext = nullptr;
  int64_t FHeld = 0;  // bytes reserved from FContext's budget
};

// The page size of pool managers, whatever the machine's.
inline constexpr uint32_t kzdSqlPoolPageSize = 4096;

class TzdSqlPoolManager : public TzdObject {
 public:
  ZD_CLASS_NAME(TzdSqlPoolManager)
  // Reserves room for aMaxItemCount items of at least aItemSize bytes
  // (aMaxItemCount 0: nothing). aMemory nil: the system's layer.
  TzdSqlPoolManager(uint32_t aItemSize, uint32_t aMaxItemCount, TzdosVirtualMemory* aMemory = nullptr);
  ~TzdSqlPoolManager() override;
  TzdSqlPoolManager(const TzdSqlPoolManager&) = delete;
  TzdSqlPoolManager& operator=(const TzdSqlPoolManager&) = delete;

  // One item, or nil (reservation failed, full, or commit failed).
  void* Alloc();
  uint32_t GetInternalItemSize() const { return InternalItemSize; }
  uint32_t GetPageSize() const { return PageSize; }
  bool Reserved() const { return Root != nullptr; }
  // Bytes committed so far.
  size_t CommittedBytes() const { return static_cast<size_t>(NextPage - Root); }

 private:
  TzdosVirtualMemory* FMemory = nullptr;
  uint32_t InternalItemSize = 0;
  uint32_t PageSize = 0;
  uint8_t* Root = nullptr;
  uint8_t* NextPage = nullptr;
  uint8_t* Next = nullptr;
  uint8_t* Top = nullptr;
  size_t FReservedSize = 0;
};

// Called for each row the full-text source yields (the table positioned on
// it): true goes on.
using TzdSqlFullTextRowHandler = std::function<bool()>;

// Reads aTable through the rows aSearch finds, in the reference set's
// order, handing each to aNextLevelRow. The search's index must be a
// full-text index of aTable (EzdSqlException otherwise, before anything
// is read); the search is the thread's current one meanwhile.
void zdSqlIterateFullTextSource(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlCPContains* aSearch,
                                const TzdSqlFullTextRowHandler& aNextLevelRow);
// The reference set of one search (the union of its terms); the caller
// frees it. aTable's current index must be the search's full-text index.
TzdSqlRefNrSet* zdSqlFullTextSearchSet(TzdSqlContext* aContext, TzdSqlTableProxy* aTable, TzdSqlCPContains* aSearch);
