// The table lock container: what each request answers, counts and clears,
// the binding to a transaction, the conflict descriptions and the waits.
#include "engine/server/tables/zdsrTableLockContainer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "tests/engine/base/zdllTestThread.h"
#include "tests/engine/server/zdsrServerTransactionTestSupport.h"

namespace {

using namespace zdtest;

// The three cursors belong to one session, so conflicts among them are answered at once. Tests
// that need a real wait, or a description of another session, make a cursor of a second session.
// The containers are local to the tests, so no lock is carried from one to the next.
class LockContainerTest : public LockFixture {
 protected:
  void SetUp() override {
    LockFixture::SetUp();
    A = CursorOf(Session);
    B = CursorOf(Session);
    C = CursorOf(Session);
  }
  void TearDown() override {
    // The deadline belongs to the thread and not to a container. Some tests leave one set, and it
    // would otherwise apply to the next test run on this thread.
    zdSetThreadTimeout(0, true);
    LockFixture::TearDown();
  }
  // A new cursor of aSession.
  TzdAbstractCursor* CursorOf(TzdAbstractSession* aSession) {
    // Each call opens the database anew on the given session, so two cursors of one session still
    // count as two separate holders of locks.
    TzdAbstractDatabase* database = nullptr;
    EXPECT_EQ(aSession->DatabaseOpen(database, u"Path", u"#memory", nullptr, omReadWrite, smShared, 0), 0u);
    TzdAbstractCursor* cursor = nullptr;
    EXPECT_EQ(database->CursorOpen(cursor, u"T", u"", omReadWrite, smShared, 0, false), 0u);
    return cursor;
  }
  // The expected texts are the plain message followed by such tags, and the comparison is exact,
  // so the order of the tags matters.
  static std::u16string Info(const char16_t* aName, const std::u16string& aValue) {
    return zdCustomInfoTag(aName, aValue);
  }

  TzdAbstractCursor* A = nullptr;
  TzdAbstractCursor* B = nullptr;
  TzdAbstractCursor* C = nullptr;
};

// Every case sets up a new container, lets cursor A make one conditional request and compares the
// answer. What stands in the way is either a lock of some cursor or a transaction that has
// reserved the table.
TEST_F(LockContainerTest, EachRequestAnswersWhatStandsInItsWay) {
  TzdServerTransaction* bound = Begin(Session);
  struct TCase {
    const char* What;
    std::function<void(TzdTableLockContainer&)> Setup;
    TzdLockRequestType Request;
    TzdLockResult Expected;
  };
  const auto record = [&](TzdAbstractCursor* aCursor, TzdRecordRef aRef) {
    // The inner lambda copies the cursor and the record number, because the parameters are gone by
    // the time a case runs its setup.
    return [=](TzdTableLockContainer& c) { EXPECT_EQ(c.GetRecordLock(nullptr, aCursor, nullptr, true, aRef), lrGrantedNew); };
  };
  const auto read = [](TzdAbstractCursor* aCursor) {
    return [=](TzdTableLockContainer& c) { EXPECT_EQ(c.GetReadLock(nullptr, aCursor, nullptr, true), lrGrantedNew); };
  };
  const auto write = [](TzdAbstractCursor* aCursor) {
    return [=](TzdTableLockContainer& c) { EXPECT_EQ(c.GetWriteLock(nullptr, aCursor, nullptr, true), lrGrantedNew); };
  };
  const auto both = [](std::function<void(TzdTableLockContainer&)> aFirst,
                       std::function<void(TzdTableLockContainer&)> aSecond) {
    return [=](TzdTableLockContainer& c) {
      aFirst(c);
      aSecond(c);
    };
  };
  // Another transaction changed a record of the table.
  const auto boundElsewhere = [&](TzdTableLockContainer& c) {
    // Cursor C and record 77 appear in no request under test, and the lock is released again. What
    // remains is the reservation that the release makes for the transaction, so the conflict can
    // come from nothing else.
    EXPECT_EQ(c.GetRecordLock(bound, C, nullptr, true, 77), lrGrantedNew);
    EXPECT_TRUE(c.ReleaseRecordLock(C, bound, 77));
  };
  const auto nothing = [](TzdTableLockContainer&) {};
  // A cursor's own locks do not count alike. A write request passes over its own read and record
  // locks, while a read request is stopped by its own record lock and a record request by its own
  // read lock. For a read request, one own and one foreign record lock therefore add up to the
  // multiple conflict.
  const TCase cases[] = {
      {"record: free", nothing, lrtRecordLock, lrGrantedNew},
      {"record: another cursor writes", write(B), lrtRecordLock, lrConflictCursorWriteLock},
      {"record: the cursor writes itself", write(A), lrtRecordLock, lrGrantedNew},
      {"record: its own read lock", read(A), lrtRecordLock, lrConflictCursorReadLockSingle},
      {"record: two read locks", both(read(A), read(B)), lrtRecordLock, lrConflictCursorReadLockMultiple},
      {"record: held by the cursor", record(A, 5), lrtRecordLock, lrGrantedExisting},
      {"record: held by another cursor", record(B, 5), lrtRecordLock, lrConflictCursorRecordLockSingle},
      {"record: another record held", record(B, 6), lrtRecordLock, lrGrantedNew},
      {"record: bound elsewhere", boundElsewhere, lrtRecordLock, lrConflictTransaction},
      {"read: bound elsewhere", boundElsewhere, lrtReadLock, lrConflictTransaction},
      {"read: a record lock", record(B, 6), lrtReadLock, lrConflictCursorRecordLockSingle},
      {"read: its own and another record lock", both(record(A, 6), record(B, 7)), lrtReadLock,
       lrConflictCursorRecordLockMultiple},
      {"read: another cursor writes", write(B), lrtReadLock, lrConflictCursorWriteLock},
      {"read: the cursor writes itself", write(A), lrtReadLock, lrGrantedNew},
      {"read: again", read(A), lrtReadLock, lrGrantedExisting},
      {"read: beside another reader", read(B), lrtReadLock, lrGrantedNew},
      {"write: bound elsewhere", boundElsewhere, lrtWriteLock, lrConflictTransaction},
      {"write: again", write(A), lrtWriteLock, lrGrantedExisting},
      {"write: another cursor writes", write(B), lrtWriteLock, lrConflictCursorWriteLock},
      {"write: a reader", read(B), lrtWriteLock, lrConflictCursorReadLockSingle},
      {"write: two readers", both(read(B), read(C)), lrtWriteLock, lrConflictCursorReadLockMultiple},
      {"write: its own read lock", read(A), lrtWriteLock, lrGrantedNew},
      {"write: a record lock", record(B, 6), lrtWriteLock, lrConflictCursorRecordLockSingle},
      {"write: two record locks", both(record(B, 6), record(C, 7)), lrtWriteLock, lrConflictCursorRecordLockMultiple},
      {"write: its own record lock", both(record(A, 6), record(A, 9)), lrtWriteLock, lrGrantedNew},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TzdTableLockContainer container;
    c.Setup(container);
    // No case expects this value, so a request that the switch failed to make would show up as a
    // mismatch.
    TzdLockResult result = lrConflictUnknown;
    switch (c.Request) {
      case lrtRecordLock:
        // The record asked for is always 5: a setup that holds 5 is in the way or already granted,
        // one that holds 6 is not.
        result = container.GetRecordLock(nullptr, A, nullptr, true, 5);
        break;
      case lrtReadLock:
        result = container.GetReadLock(nullptr, A, nullptr, true);
        break;
      case lrtWriteLock:
        result = container.GetWriteLock(nullptr, A, nullptr, true);
        break;
    }
    // The names are compared instead of the numbers so that a failure can be read without looking
    // up the enumeration.
    EXPECT_EQ(zdLockResultName(result), zdLockResultName(c.Expected));
    EXPECT_EQ(container.GetWaitingCount(), 0) << "a conditional request never queues";
  }
}

TEST_F(LockContainerTest, CountsReleasesAndClears) {
  TzdTableLockContainer c;
  // Each grant to the same cursor counts, the repeated one too, so it takes two releases to free
  // the lock and a third finds nothing.
  ASSERT_EQ(c.GetReadLock(nullptr, A, nullptr, true), lrGrantedNew);
  ASSERT_EQ(c.GetReadLock(nullptr, A, nullptr, true), lrGrantedExisting);
  EXPECT_EQ(c.IsReadLocked(B), lpYesByAnother);
  EXPECT_TRUE(c.ReleaseReadLock(A));
  EXPECT_EQ(c.IsReadLocked(A), lpYesByUs) << "taken twice, released once";
  EXPECT_TRUE(c.ReleaseReadLock(A));
  EXPECT_EQ(c.IsReadLocked(A), lpNotAtAll);
  EXPECT_FALSE(c.ReleaseReadLock(A));

  // Read and write lock are both taken twice, so clearing has to drop counts of two and not merely
  // take one off.
  ASSERT_EQ(c.GetReadLock(nullptr, A, nullptr, true), lrGrantedNew);
  ASSERT_EQ(c.GetReadLock(nullptr, A, nullptr, true), lrGrantedExisting);
  ASSERT_EQ(c.GetWriteLock(nullptr, A, nullptr, true), lrGrantedNew);
  ASSERT_EQ(c.GetWriteLock(nullptr, A, nullptr, true), lrGrantedExisting);
  EXPECT_EQ(c.IsWriteLocked(B), lpYesByAnother);
  // A release by a cursor that does not hold the lock answers false and leaves the holder's lock
  // alone.
  EXPECT_FALSE(c.ReleaseWriteLock(B));
  c.ClearCursorLocks(A);
  EXPECT_EQ(c.IsReadLocked(A), lpNotAtAll) << "whatever the counts";
  EXPECT_EQ(c.IsWriteLocked(A), lpNotAtAll);

  // Record locks in any order are found again.
  for (TzdRecordRef ref : {9, 3, 7, 1, 5}) ASSERT_EQ(c.GetRecordLock(nullptr, A, nullptr, true, ref), lrGrantedNew);
  ASSERT_EQ(c.GetRecordLock(nullptr, B, nullptr, true, 4), lrGrantedNew);
  EXPECT_EQ(c.IsRecordLocked(B, 7), lpYesByAnother);
  EXPECT_EQ(c.IsRecordLocked(A, 7), lpYesByUs);
  // Record 8 falls between the held 7 and 9, so a search that stops at a neighbour would answer
  // wrongly here.
  EXPECT_EQ(c.IsRecordLocked(A, 8), lpNotAtAll);
  EXPECT_FALSE(c.ReleaseRecordLock(B, nullptr, 7)) << "not B's";
  EXPECT_TRUE(c.ReleaseRecordLock(A, nullptr, 7));
  EXPECT_EQ(c.IsRecordLocked(A, 7), lpNotAtAll);
  // Four of A's record locks (1, 3, 5 and 9) and B's 4 are left, so the read request meets
  // several.
  ASSERT_EQ(c.GetReadLock(nullptr, A, nullptr, true), lrConflictCursorRecordLockMultiple);
  c.ClearAllLocks(A);
  EXPECT_EQ(c.IsRecordLocked(A, 1), lpNotAtAll);
  EXPECT_EQ(c.IsRecordLocked(B, 4), lpYesByUs) << "B's lock stays";
  // B's lock on record 4 is the last one left, so the read lock refused above can now be granted.
  c.ClearRecordLocks(B);
  EXPECT_EQ(c.GetReadLock(nullptr, A, nullptr, true), lrGrantedNew);
}

TEST_F(LockContainerTest, ARecordChangedInATransactionReservesTheTableUntilItEnds) {
  TzdServerTransaction* first = Begin(Session);
  TzdServerTransaction* second = Begin(Session);
  TzdTableLockContainer c;
  ASSERT_EQ(c.GetRecordLock(first, A, nullptr, true, 1), lrGrantedNew);
  // The release under a transaction is what binds the table to it: the record lock is gone, yet
  // the table stays reserved until the transaction ends.
  EXPECT_TRUE(c.ReleaseRecordLock(A, first, 1));
  EXPECT_EQ(c.GetTransaction(), first);
  // Record 2 is free and the lock on record 1 is released, so only the reservation can refuse
  // this.
  EXPECT_EQ(c.GetRecordLock(second, B, nullptr, true, 2), lrConflictTransaction);
  EXPECT_EQ(c.GetRecordLock(nullptr, B, nullptr, true, 2), lrConflictTransaction) << "work outside transactions too";
  EXPECT_EQ(c.GetRecordLock(first, B, nullptr, true, 2), lrGrantedNew) << "the transaction's own cursors go on";
  EXPECT_TRUE(c.ReleaseRecordLock(B, second, 2)) << "a second transaction does not take the table over";
  EXPECT_EQ(c.GetTransaction(), first);
  // Ending a transaction the table is not bound to must leave the reservation of the other one
  // standing.
  c.EndTransaction(second);
  EXPECT_EQ(c.GetTransaction(), first);
  c.EndTransaction(first);
  EXPECT_EQ(c.GetRecordLock(second, B, nullptr, true, 2), lrGrantedNew);

  // A level that is to be rolled back reserves nothing.
  second->MarkCorrupted();
  // The lock was granted before the mark was set, so it is at the release that the mark keeps the
  // table from being bound.
  EXPECT_TRUE(c.ReleaseRecordLock(B, second, 2));
  EXPECT_EQ(c.GetTransaction(), nullptr);
}

TEST_F(LockContainerTest, ConflictsAreDescribedWithTheOtherSide) {
  // A second session is needed here, as the description of the other side differs for a conflict
  // within one's own session.
  TzdAbstractSession* bob = NewSession(u"bob");
  TzdAbstractCursor* bobsFirst = CursorOf(bob);
  TzdAbstractCursor* bobsSecond = CursorOf(bob);
  TzdTableLockContainer c;
  TzdLockFailureReason reason;
  ASSERT_EQ(c.GetReadLock(nullptr, bobsFirst, nullptr, true), lrGrantedNew);
  ASSERT_EQ(c.GetReadLock(nullptr, bobsSecond, nullptr, true), lrGrantedNew);
  ASSERT_EQ(c.GetWriteLock(nullptr, A, &reason, true), lrConflictCursorReadLockMultiple);
  // Asserted before the lines are read by index below; at least four are expected for a conflict
  // with another session.
  ASSERT_GE(reason.Count(), 4);
  EXPECT_EQ(reason.Get(0), u"The requested content write lock could not be granted due to multiple read lock conflicts." +
                               Info(u"LockError.Type", u"content") + Info(u"LockError.Request", u"lrtWriteLock") +
                               Info(u"LockError.Result", u"lrConflictCursorReadLockMultiple"));
  EXPECT_EQ(reason.Get(1), u"");
  EXPECT_EQ(reason.Get(2), u"The conflict occurred with the following session:");
  EXPECT_NE(reason.GetText().find(u"Username: bob"), std::u16string::npos);
  EXPECT_FALSE(reason.GetSameSession());

  // Within the session: no wait, even with a deadline to wait for.
  c.ClearCursorLocks(bobsFirst);
  c.ClearCursorLocks(bobsSecond);
  // B belongs to the same session as A, unlike the two cursors used so far.
  ASSERT_EQ(c.GetRecordLock(nullptr, B, nullptr, true, 3), lrGrantedNew);
  // With 20 seconds left and a request that is not conditional, nothing but the shared session can
  // keep it from waiting. An answer within 10 seconds shows that it did not.
  zdSetThreadTimeout(20000, true);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(c.GetRecordLock(nullptr, A, &reason, false, 3), lrConflictCursorRecordLockSingle);
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
  EXPECT_TRUE(reason.GetSameSession());
  // The same reason object is used again: its first line now describes this conflict and nothing
  // is left of the one before.
  EXPECT_EQ(reason.Get(0), u"The requested content record lock could not be granted due to a record lock conflict." +
                               Info(u"LockError.Type", u"content") + Info(u"LockError.Request", u"lrtRecordLock") +
                               Info(u"LockError.Result", u"lrConflictCursorRecordLockSingle"));
  EXPECT_EQ(reason.Get(2), Info(u"LockError.SameSession", u"1"));

  // A transaction nobody owns.
  TzdServerTransaction* orphan = Begin(nullptr);
  c.ClearRecordLocks(B);
  // Locking and releasing leaves no record lock behind, only the reservation by the transaction
  // without a session, so that is all the description can refer to.
  ASSERT_EQ(c.GetRecordLock(orphan, B, nullptr, true, 4), lrGrantedNew);
  ASSERT_TRUE(c.ReleaseRecordLock(B, orphan, 4));
  EXPECT_EQ(c.GetReadLock(nullptr, A, &reason, true), lrConflictTransaction);
  EXPECT_EQ(reason.Get(0), u"The requested content read lock could not be granted due to a transaction conflict." +
                               Info(u"LockError.Type", u"content") + Info(u"LockError.Request", u"lrtReadLock") +
                               Info(u"LockError.Result", u"lrConflictTransaction"));
  EXPECT_EQ(reason.Get(2), u"The conflict occurred with an unknown session." + Info(u"LockError.UnknownSession", u"1"));
  // The conflict before this one had set the flag, so this also shows that it is reset for each
  // description.
  EXPECT_FALSE(reason.GetSameSession());
  c.EndTransaction(orphan);
}

TEST_F(LockContainerTest, ARequestWaitsWithinItsDeadline) {
  // The holder must be of another session, since a conflict within the session is answered without
  // waiting.
  TzdAbstractCursor* other = CursorOf(NewSession(u"bob"));
  TzdTableLockContainer c;
  ASSERT_EQ(c.GetWriteLock(nullptr, other, nullptr, true), lrGrantedNew);

  // Without a deadline, or with 5 ms or less left, nothing waits.
  EXPECT_EQ(c.GetReadLock(nullptr, A, nullptr, false), lrConflictCursorWriteLock);
  zdSetThreadTimeout(5, true);
  EXPECT_EQ(c.GetReadLock(nullptr, A, nullptr, false), lrConflictCursorWriteLock);
  // A short deadline waits, then gives up and leaves the queue.
  zdSetThreadTimeout(60, true);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_EQ(c.GetReadLock(nullptr, A, nullptr, false), lrConflictCursorWriteLock);
  // Only 40 of the 60 milliseconds are required, because the deadline was already running when the
  // clock was read and a request may give up shortly before it.
  EXPECT_GE(std::chrono::steady_clock::now() - started, std::chrono::milliseconds(40));
  EXPECT_EQ(c.GetWaitingCount(), 0);

  // A release wakes the waiter.
  std::atomic<TzdLockResult> result{lrConflictUnknown};
  {
    TzdTestThread waiter([&] {
      // The deadline is set inside the thread because it is kept per thread; the 60 milliseconds
      // of the main thread do not apply here.
      zdSetThreadTimeout(20000, true);
      result = c.GetReadLock(nullptr, A, nullptr, false);
      zdSetThreadTimeout(0, true);
    });
    while (c.GetWaitingCount() == 0) std::this_thread::yield();
    // The count has shown the waiter in the queue, so it has not been answered yet and the release
    // below is what lets it go on.
    EXPECT_EQ(result.load(), lrConflictUnknown);
    EXPECT_TRUE(c.ReleaseWriteLock(other));
  }
  // This relies on the thread having ended with the block above; otherwise the result might not be
  // stored yet.
  EXPECT_EQ(result.load(), lrGrantedNew);
  EXPECT_EQ(c.GetWaitingCount(), 0);
}

TEST_F(LockContainerTest, AWakingRequestThatCannotProceedPassesTheSignalOn) {
  TzdAbstractSession* bob = NewSession(u"bob");
  TzdAbstractCursor* holder = CursorOf(bob);
  TzdAbstractCursor* writer = CursorOf(NewSession(u"carol"));
  // Declared before the threads, as are the results, so that these outlive them when the test
  // returns early.
  TzdTableLockContainer c;
  // Two records are held so that letting go of one is enough for the record request but not for
  // the writer.
  ASSERT_EQ(c.GetRecordLock(nullptr, holder, nullptr, true, 1), lrGrantedNew);
  ASSERT_EQ(c.GetRecordLock(nullptr, holder, nullptr, true, 2), lrGrantedNew);
  // The unknown result serves as the sign that a request is still waiting, since it is overwritten
  // only when the call returns.
  std::atomic<TzdLockResult> written{lrConflictUnknown};
  std::atomic<TzdLockResult> recorded{lrConflictUnknown};
  // The writer waits first (for both records), the record lock behind it
  // (for record 1 only).
  TzdTestThread first([&] {
    zdSetThreadTimeout(20000, true);
    written = c.GetWriteLock(nullptr, writer, nullptr, false);
  });
  while (c.GetWaitingCount() < 1) std::this_thread::yield();
  TzdTestThread second([&] {
    // Eight seconds are twice the limit of the polling loop below. A request that got its lock
    // only by looking again at its deadline would come too late to pass.
    zdSetThreadTimeout(8000, true);
    recorded = c.GetRecordLock(nullptr, A, nullptr, false, 1);
  });
  while (c.GetWaitingCount() < 2) std::this_thread::yield();
  // Record 1 is let go: the writer wakes first, still finds record 2 in its
  // way, and hands the wake-up on; the record lock does not wait for its
  // deadline.
  EXPECT_TRUE(c.ReleaseRecordLock(holder, nullptr, 1));
  const auto released = std::chrono::steady_clock::now();
  // Polling with a limit, where a join would wait out the full deadline and hide that the wake-up
  // was lost.
  while (recorded.load() == lrConflictUnknown && std::chrono::steady_clock::now() - released < std::chrono::seconds(4)) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(recorded.load(), lrGrantedNew) << "granted long before its deadline";
  second.join();
  EXPECT_EQ(written.load(), lrConflictUnknown) << "the writer still waits";
  // Two locks now stand in the writer's way: record 2 of the holder and record 1, which the second
  // thread has just gained for A. Both have to go, and this thread may clear A's because a lock
  // belongs to the cursor and not to the thread that asked.
  c.ClearRecordLocks(holder);
  c.ClearRecordLocks(A);
  // The join comes before the last check, so that the writer's result is certain to be stored.
  first.join();
  EXPECT_EQ(written.load(), lrGrantedNew);
}

}  // namespace
