/*
 * Keeps the installed factory in one atomic pointer, null until set; the release store pairs with
 * the acquire load, so readers need no lock.
 */
#include "engine/server/zdsrSqlEngineBase.h"

#include <atomic>

namespace {
std::atomic<TzdSqlCheckStatementFactory> gSqlCheckStatementClass{nullptr};
}  // namespace

void zdSetSqlCheckStatementClass(TzdSqlCheckStatementFactory aFactory) {
  gSqlCheckStatementClass.store(aFactory, std::memory_order_release);
}

TzdSqlCheckStatementFactory zdSqlCheckStatementClass() {
  return gSqlCheckStatementClass.load(std::memory_order_acquire);
}
