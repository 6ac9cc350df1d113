// Record reference sets and their entry pool, and the pool manager.
#include "engine/sql/query/zdsqlRefNrSet.h"

#include <new>

#include "engine/base/zdllRuntime.h"
#include "engine/sql/core/zdsqlBase.h"
#include "platform/os/zdosVirtualMemory.h"

// --- the entry pool ---------------------------------------------------------------

TzdSqlRefNrPool::~TzdSqlRefNrPool() {
  // Next is read before the delete because the link lives inside the page being freed. The entries
  // go with their page, so pointers handed out by Alloc end here.
  while (FirstPage != nullptr) {
    TRefPoolPage* next = FirstPage->Next;
    delete FirstPage;
    FirstPage = next;
  }
}

// SlotPtr starts at the page size, so a new pool counts as full and the first call opens a page.
// Calls 1 to 1024 fill that page and call 1025 opens the second.
TRefPoolEntry* TzdSqlRefNrPool::Alloc() {
  if (SlotPtr == kzdSqlRefPoolPageEntries) {
    auto* page = new (std::nothrow) TRefPoolPage;
    if (page == nullptr) throw EzdOutOfMemory(u"Out of memory");
    page->Next = FirstPage;
    FirstPage = page;
    CurPage = page;
    SlotPtr = 0;
    ++FPageCount;
  }
  return &CurPage->Entries[SlotPtr++];
}

// --- the set ------------------------------------------------------------------------

TzdSqlRefNrSet::TzdSqlRefNrSet(TzdSqlContext* aContext)
    : EntryHash(new TRefPoolEntry*[kzdSqlRefNrHashSize]()),
      EntryPool(zdCreate<TzdSqlRefNrPool>()),
      FContext(aContext) {}

// This only returns the budget; the chains and the pool are freed afterwards by their smart
// pointers.
TzdSqlRefNrSet::~TzdSqlRefNrSet() { ReleasePages(); }

void TzdSqlRefNrSet::Clear() {
  // The old entries die with the old pool, so the chain heads dangle until the fill below; nothing
  // may read the set in between.
  EntryPool.reset(zdCreate<TzdSqlRefNrPool>());
  std::fill_n(EntryHash.get(), kzdSqlRefNrHashSize, nullptr);
  FCount = 0;
  ReleasePages();
}

void TzdSqlRefNrSet::CoverPages() {
  // Only a new page costs: the entries of the current one are paid for.
  if (FContext == nullptr || !EntryPool->Full()) return;
  // The bytes are claimed before Alloc creates the page, and FHeld grows only after the claim
  // succeeds, so ReleasePages gives back exactly what was taken.
  if (!FContext->ReserveWorkMem(int64_t(sizeof(TRefPoolPage))))
    throw EzdInternalSQLException(u"The record reference set exceeds the working memory of the statement");
  FHeld += int64_t(sizeof(TRefPoolPage));
}

void TzdSqlRefNrSet::ReleasePages() {
  if (FContext != nullptr) FContext->ReleaseWorkMem(FHeld);
  FHeld = 0;
}

void TzdSqlRefNrSet::Add(int64_t aRefNr) {
  // A reference to the chain's head, so the assignment below changes the table itself. References
  // 1 and 16382 share chain 1, which is why the full value is compared.
  TRefPoolEntry*& head = EntryHash[ChainOf(aRefNr)];
  for (TRefPoolEntry* e = head; e != nullptr; e = e->Next)
    if (e->Ref == aRefNr) return;
  // This must precede Alloc, because Full turns false once the new page is open. A raise here
  // leaves the chain and the count untouched.
  CoverPages();
  TRefPoolEntry* entry = EntryPool->Alloc();
  entry->Ref = aRefNr;
  entry->Next = head;
  head = entry;
  ++FCount;
}

void TzdSqlRefNrSet::Add(const TzdSqlRefNrSet& aSource) {
  if (&aSource == this) return;
  // Going through the single Add drops duplicates and charges new pages. If a page is refused
  // midway, the references already added stay.
  aSource.Iterate(nullptr, [this](void*, int64_t aRefNr) {
    Add(aRefNr);
    return true;
  });
}

bool TzdSqlRefNrSet::Exists(int64_t aRefNr) const {
  for (const TRefPoolEntry* e = EntryHash[ChainOf(aRefNr)]; e != nullptr; e = e->Next)
    if (e->Ref == aRefNr) return true;
  return false;
}

void TzdSqlRefNrSet::Iterate(void* aUserData, const TzdSqlRefNrSetIterator& aIterator, void* /*aOwner*/) const {
  for (uint32_t chain = 0; chain < kzdSqlRefNrHashSize; ++chain)
    for (const TRefPoolEntry* e = EntryHash[chain]; e != nullptr; e = e->Next)
      if (!aIterator(aUserData, e->Ref)) return;
}

void TzdSqlRefNrSet::Intersect(const TzdSqlRefNrSet& aSource, bool aNegative) {
  // Against itself the result is everything or nothing. Clear also returns the pages to the
  // budget, which the unlinking loop does not.
  if (&aSource == this) {
    if (aNegative) Clear();
    return;
  }
  for (uint32_t chain = 0; chain < kzdSqlRefNrHashSize; ++chain) {
    // The link points at whichever pointer leads to the entry, the head or a Next, so removing the
    // first entry needs no special case.
    TRefPoolEntry** link = &EntryHash[chain];
    while (*link != nullptr) {
      TRefPoolEntry* e = *link;
      // For {1, 2, 3} against {2, 3}, false drops 1 and leaves 2 and 3, while true leaves only 1.
      if (aSource.Exists(e->Ref) == aNegative) {
        *link = e->Next;  // unlinked, never reused
        --FCount;
      } else {
        link = &e->Next;
      }
    }
  }
}

// --- the pool manager ---------------------------------------------------------------

TzdSqlPoolManager::TzdSqlPoolManager(uint32_t aItemSize, uint32_t aMaxItemCount, TzdosVirtualMemory* aMemory)
    : FMemory(aMemory != nullptr ? aMemory : &zdosSystemVirtualMemory()) {
  if (aMaxItemCount == 0) return;
  if (aItemSize == 0) aItemSize = 1;
  // Items of 100 bytes get a page of 4096 and grow to 128, the next size dividing it; items of
  // 5000 get a page of 8192 and fill it.
  PageSize = ((aItemSize + kzdSqlPoolPageSize - 1) / kzdSqlPoolPageSize) * kzdSqlPoolPageSize;
  InternalItemSize = aItemSize;
  while (PageSize % InternalItemSize != 0) ++InternalItemSize;
  // The reservation is whole pages of the pool (themselves whole machine
  // pages where the machine's page divides 4096 or the pool's page).
  const uint64_t itemsPerPage = PageSize / InternalItemSize;
  // 100 items of 128 bytes, 32 to a page, need 4 pages, so the pool can hold 128.
  const uint64_t pages = (uint64_t(aMaxItemCount) + itemsPerPage - 1) / itemsPerPage;
  const size_t machinePage = zdosPageSize();
  uint64_t size = pages * PageSize;
  size = (size + machinePage - 1) / machinePage * machinePage;
  if (size > SIZE_MAX / 2) return;
  Root = static_cast<uint8_t*>(FMemory->Reserve(static_cast<size_t>(size), machinePage));
  if (Root == nullptr) return;
  FReservedSize = static_cast<size_t>(size);
  Next = NextPage = Root;
  Top = Root + FReservedSize;
}

TzdSqlPoolManager::~TzdSqlPoolManager() {
  if (Root != nullptr) FMemory->Release(Root, FReservedSize);
}

void* TzdSqlPoolManager::Alloc() {
  if (Root == nullptr) return nullptr;
  // The item size divides the page size, so Next meets NextPage exactly when a page is used up.
  // Both start at Root, so the first call commits.
  if (Next >= NextPage) {
    if (NextPage >= Top) return nullptr;
    const size_t machinePage = zdosPageSize();
    // Commit in machine pages: a pool page of 4096 bytes on a machine with
    // larger pages commits the machine page that holds it.
    uint8_t* from = Root + (size_t(NextPage - Root) / machinePage) * machinePage;
    uint8_t* to = NextPage + PageSize;
    to = Root + ((size_t(to - Root) + machinePage - 1) / machinePage) * machinePage;
    if (to > Top) to = Top;
    // NextPage moves only after success, so a failed call can be repeated. With larger machine
    // pages the same range is committed again for later pool pages, which Commit has to accept.
    if (!FMemory->Commit(from, size_t(to - from))) return nullptr;
    NextPage += PageSize;
  }
  void* item = Next;
  Next += InternalItemSize;
  return item;
}
