// The live-result kit of a prepared SELECT: what a live result over one
// base table is made of (the duplicated table proxy with its base cursor,
// index and filter, and the mapping handler with its result dictionary,
// maps and column calculators), kept between executions and lent to one
// client cursor at a time. Declared here for the query layer; defined with
// the live cursor (entry/zdsqlLiveKit.cpp).
//
// What it keeps true, and why:
// - A kit serves only the key it was made for: the database, its
//   structure generation, the base cursor's open mode, the index and
//   every output column (name, kind, computed text,
//   type, size, decimals). Anything else gives a live result made as
//   before, which then becomes the kit.
// - Lent, the kit's base cursor and handler belong to the mapping cursor
//   the client holds. When that cursor goes, it offers them back through a
//   token that knows only a weak reference to the kit: a kit gone, or
//   lent again since, declines, and the cursor frees them as before. A
//   cursor that locked, wrote or renamed anything through the result is
//   never taken back (zdsrMappingCursor.h).
// - A second execution while the kit is lent makes a live result of its
//   own, as before; the kit stays with the first.
// - An idle kit holds a cursor open on its table: a request to close that
//   table (DROP, ALTER, an exclusive open) frees the kit's cursor and
//   handler at once, on the requesting thread. A lent kit leaves the
//   request to the client's cursor, as a live result always did.
// - The kit's state is read and changed under its own mutex; nothing is
//   freed under it (freeing a cursor takes its table's padlock, which a
//   close request already holds when it takes the mutex).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "engine/server/cursors/zdsrMappingCursor.h"
#include "engine/server/objects/zdsdServerEngine_Cursor.h"
#include "engine/sql/core/zdsqlProxies.h"

class TzdBaseMappingHandler;
class TzdMappingFilterEngine;
class TzdServerBaseCursor;
class TzdSqlTableProxy;

struct TzdSqlLiveKitKey {
  const void* Database = nullptr;  // the server database
  int32_t Generation = -1;         // its structure generation
  int32_t OpenMode = -1;           // the base table cursor's
  std::u16string Index;
  std::vector<TzdSqlLiveColumn> Columns;  // Expression only tells computed from base

  bool operator==(const TzdSqlLiveKitKey& aOther) const;
};

class TzdSqlLiveKit final : public std::enable_shared_from_this<TzdSqlLiveKit>, public TzdMappingHandBackReceiver {
 public:
  TzdSqlLiveKit() = default;
  // Frees what an idle kit holds; a lent one's cursor declines to come
  // back (Discard first where the statement's objects must outlive it).
  ~TzdSqlLiveKit();
  TzdSqlLiveKit(const TzdSqlLiveKit&) = delete;
  TzdSqlLiveKit& operator=(const TzdSqlLiveKit&) = delete;

  // The kept proxy with a new mapping cursor over its base cursor
  // (GetMappingCursor) lent, when the kit is idle and made for aKey; nil
  // otherwise (an idle kit of another key is freed first).
  TzdSqlTableProxy* Lend(const TzdSqlLiveKitKey& aKey);
  // Lend without the key: for a kit adopted with aSource (the bound table
  // proxy its key follows from alone, see Adopt), idle and made for the
  // same database, structure generation and open mode. Nil otherwise,
  // the kit left as it is (the caller goes on with Lend).
  TzdSqlTableProxy* LendFor(const void* aDatabase, int32_t aGeneration, int32_t aOpenMode, const void* aSource);
  // aResult (a live result just made, with its mapping cursor) becomes the
  // kit, lent to that cursor, unless the kit is lent: false then, and
  // aResult stays as it was. On true aResult has no owner any more.
  // aSource, when given, is the bound table proxy the whole key follows
  // from while the binding lasts (no filter, no order, no computed
  // column: nothing a parameter or the run's log can change), so that
  // LendFor serves later runs of that binding.
  bool Adopt(TzdSqlTableProxy* aResult, const TzdSqlLiveKitKey& aKey, const void* aSource = nullptr);
  // Frees what the kit holds now (idle) or forgets it (lent).
  void Discard();

 private:
  struct TParts {
    TzdSqlTableProxy* Proxy = nullptr;
    TzdBaseMappingHandler* Handler = nullptr;
  };
  // What an idle kit holds, taken out of it (nil parts when lent).
  TParts TakeIdle();
  // A loan claimed under the mutex, then armed outside it with a new
  // mapping cursor (nil on failure, the kit then gone).
  struct TLoan {
    TzdSqlTableProxy* Proxy = nullptr;
    TzdBaseMappingHandler* Handler = nullptr;
    TzdMappingFilterEngine* Engine = nullptr;
    uint64_t Serial = 0;
  };
  TLoan ClaimLocked();
  TzdSqlTableProxy* Arm(const TLoan& aLoan);
  static void FreeParts(TParts& aParts);
  // What a lent mapping cursor offers when it goes: the kit, if it still
  // exists, takes back what it lent as aSerial.
  TzdMappingHandBack HandBack(uint64_t aSerial);
  bool TakeBack(uint64_t aSerial, TzdServerBaseCursor* aCursor, TzdBaseMappingHandler* aHandler) override;
  void ReleaseOnRequest(TzdPersistent* aSender);
  // A loan taken back: the kit idle again (under fMutex).
  void Settle();

  std::mutex fMutex;
  TzdSqlTableProxy* fProxy = nullptr;  // no owner; its cursor is the base cursor
  TzdBaseMappingHandler* fHandler = nullptr;
  TzdMappingFilterEngine* fEngine = nullptr;  // filed on the base cursor
  TzdInterfaceRef<IzdRequestCloseHandler> fCloseHandler;
  TzdSqlLiveKitKey fKey;
  const void* fSource = nullptr;  // see Adopt; compared, never used
  bool fLent = false;
  uint64_t fSerial = 0;
};

// The kit of aKit discarded and let go (Unbind, the statement's end).
void zdSqlDiscardLiveKit(std::shared_ptr<TzdSqlLiveKit>& aKit);
