// What the tests of transactions and table locks share: a root table as
// the transactions see it (its key, scope, lock container and content
// locks), and a fixture with sessions of one engine and a buffer manager
// without files, in which transactions hold content locks.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "engine/storage/zdsrUnits.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"

namespace zdtest {

// The part of a root table that transactions and cursors lock.
class TTestLockedTable : public IzdContentLockedTable {
 public:
  explicit TTestLockedTable(std::u16string aName, TzdTableScope aScope = tsPersistent)
      : Name(std::move(aName)), Scope(aScope), Key(u"/db\\" + Name) {}
  const std::u16string& cltLinkKey() override { return Key; }
  TzdTableScope cltTableScope() override { return Scope; }
  void cltEndTransaction(TzdBaseTransaction* aTrans) override { Locks.EndTransaction(aTrans); }

  std::u16string Name;
  TzdTableScope Scope;
  std::u16string Key;
  TzdTableLockContainer Locks;
  TzdServerTableContentLocks ContentLocks{this};
};

// A cursor's hold on one table's content, with its conflict description.
struct THolder {
  TzdContentLockHolder Holder;
  TzdLockFailureReason Reason;
  // Begin as a shared cursor would.
  uint32_t Lock(TzdServerTransaction* aTrans, TTestLockedTable& aTable, bool aExclusive, bool aConditional = false) {
    return Holder.Begin(aTrans, aTable.ContentLocks, smShared, aExclusive, aConditional, &Reason);
  }
  bool Says(std::u16string_view aPart) const { return Reason.GetText().find(aPart) != std::u16string::npos; }
};

// Sessions of one engine and a buffer manager for their transactions.
class LockFixture : public EngineFixture {
 protected:
  void SetUp() override {
    zdStartupUnits(zdsrStorageUnits());
    EngineFixture::SetUp();
    bm.reset(zdCreate<TzdBufferManager>(u"/tmp"));
  }
  void TearDown() override {
    for (TzdServerTransaction* trans : open) zdFree(trans);
    open.clear();
    bm.reset();
    for (TzdAbstractSession* session : others) zdFree(session);
    others.clear();
    EngineFixture::TearDown();
    zdShutdownUnits(zdsrStorageUnits());
  }

  TzdAbstractSession* NewSession(const std::u16string& aUser) {
    TzdAbstractSession* session = nullptr;
    EXPECT_EQ(Engine->SessionOpen(session, aUser, u"", u"", 0), 0u);
    others.push_back(session);
    return session;
  }
  // A transaction of aSession that the fixture frees if the test leaves it
  // open (Forget it once it has ended by itself).
  TzdServerTransaction* Begin(TzdAbstractSession* aSession, bool aSnapshot = false) {
    open.push_back(zdCreate<TzdServerTransaction>(bm.get(), aSession, false, aSnapshot));
    return open.back();
  }
  void Ended(TzdServerTransaction* aTrans) { std::erase(open, aTrans); }
  void Commit(TzdServerTransaction* aTrans) {
    const bool last = aTrans->GetTransLevel()->GetLevel() == 0;
    aTrans->Commit();
    if (last) Ended(aTrans);
  }
  void Rollback(TzdServerTransaction* aTrans) {
    const bool last = aTrans->GetTransLevel()->GetLevel() == 0;
    aTrans->Rollback();
    if (last) Ended(aTrans);
  }

  // Two tables (they outlive the transactions the fixture frees).
  TTestLockedTable Table{u"T"};
  TTestLockedTable Other{u"U"};
  std::unique_ptr<TzdBufferManager, TzdFreeDeleter> bm;
  std::vector<TzdServerTransaction*> open;
  std::vector<TzdAbstractSession*> others;
};

}  // namespace zdtest
