// A transaction of one level, committed and rolled back as the server's
// level-0 transaction is: a commit hands the changed blocks to a flush list,
// writes them (synced to the device when fail-safe) and frees the level.
// Shared by the fuzz targets and the benchmarks, which need no nesting; the
// tests' own transaction (zdsrCacheTestSupport.h) adds nested levels.
#pragma once

#include <memory>

#include "engine/storage/pager/zdsrBufferManager_Transaction.h"

class TzdLevelZeroTransaction : public TzdBaseTransaction {
 public:
  explicit TzdLevelZeroTransaction(TzdBufferManager* aBufferManager, bool aFailSafe = false)
      : TzdBaseTransaction(aBufferManager, nullptr, false), lztFailSafe(aFailSafe) {}

  void Commit() override {
    TzdBaseTransactionLevel* level = btTransLevelsTail;
    std::unique_ptr<TzdFlushList, TzdFreeDeleter> list(zdCreate<TzdFlushList>());
    btBufferManager->CommitTransaction(this, list.get(), false);
    list->Flush(lztFailSafe);
    list.reset();
    level->Free();
  }
  void Rollback() override {
    TzdBaseTransactionLevel* level = btTransLevelsTail;
    btBufferManager->RollbackTransaction(this);
    level->Free();
  }

 private:
  bool lztFailSafe;
};
