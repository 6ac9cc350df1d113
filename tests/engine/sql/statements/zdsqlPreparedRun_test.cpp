// What a prepared statement keeps from one run to the next (its execution
// context, whether a parameter change must reach the statement's kept
// results) must never carry one run's values, time or state into the next;
// a DELETE that deletes its rows without reading each one a second time
// must still pass over a row gone meanwhile and stay atomic.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/server/cursors/zdsrTableCursor.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "tests/engine/sql/query/zdsqlTableExp_SelectTestSupport.h"

namespace {

using namespace zdtest;

class PreparedRunTest : public PreparedChangeFixture {
 protected:
  // aValues as parameters, each an Int32 or NULL (nullptr).
  std::u16string ExecNullable(TzdAbstractStatement* aStatement, const std::vector<const int32_t*>& aValues) {
    TzdSqlParamList params;
    for (const int32_t* value : aValues) {
      std::vector<uint8_t> bytes;
      if (value != nullptr) {
        const auto v = uint32_t(*value);
        bytes = {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)};
      }
      params.push_back({u"", zdptInput, zdtInt32, std::move(bytes)});
    }
    EXPECT_EQ(aStatement->SetParams(&params, nullptr), 0u);
    return Exec(aStatement);
  }
  // Fills S with K = 0 .. aCount - 1, V = K * 2.
  void FillSource(int32_t aCount) {
    ASSERT_EQ(Run(u"CREATE TABLE S (K INTEGER, V INTEGER)"), u"");
    TzdAbstractStatement* insert = Prepare(u"INSERT INTO S VALUES (:k, :v)");
    ASSERT_EQ(Run(u"START TRANSACTION"), u"");
    for (int32_t k = 0; k < aCount; ++k) ASSERT_EQ(Exec(insert, {k, k * 2}), u"");
    ASSERT_EQ(Run(u"COMMIT"), u"");
  }
  static void Pause() { std::this_thread::sleep_for(std::chrono::milliseconds(25)); }
};

// Every row of one statement gets one CURRENT_TIMESTAMP, whatever the
// number of rows; the next run of the same statement gets a later one
// (a context kept between runs must not keep its time).
TEST_F(PreparedRunTest, CurrentTimestampIsOneTimePerRunAndNewAtEachRun) {
  FillSource(3000);
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, D DOUBLE PRECISION)"), u"");
  TzdAbstractStatement* copy =
      Prepare(u"INSERT INTO T SELECT K + :base, CAST(CURRENT_TIMESTAMP AS DOUBLE PRECISION) FROM S");
  TzdAbstractStatement* one = Prepare(u"INSERT INTO T VALUES (:k, CAST(CURRENT_TIMESTAMP AS DOUBLE PRECISION))");
  TzdAbstractStatement* touch =
      Prepare(u"UPDATE T SET D = CAST(CURRENT_TIMESTAMP AS DOUBLE PRECISION) WHERE K >= :lo AND K < :hi");
  ASSERT_EQ(Exec(copy, {0}), u"");
  ASSERT_EQ(Affected, 3000);
  Pause();
  ASSERT_EQ(Exec(copy, {10000}), u"");
  Pause();
  ASSERT_EQ(Exec(one, {20000}), u"");
  Pause();
  ASSERT_EQ(Exec(one, {20001}), u"");
  const auto distinct = [&](const std::u16string& aWhere) {
    return Rows(u"SELECT COUNT(DISTINCT D) FROM T WHERE " + aWhere);
  };
  const std::vector<std::u16string> single{u"1"};
  EXPECT_EQ(distinct(u"K < 10000"), single);
  EXPECT_EQ(distinct(u"K >= 10000 AND K < 20000"), single);
  EXPECT_EQ(distinct(u"K >= 0"), std::vector<std::u16string>{u"4"});
  // Each run is later than the one before.
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM T A, T B WHERE A.K = 20000 AND B.K = 20001 AND B.D > A.D"), single);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM T A WHERE A.K = 20000 AND A.D > (SELECT MAX(D) FROM T WHERE K < 20000)"),
            single);
  // An UPDATE over many rows, run twice: one time each run, a new one.
  ASSERT_EQ(Exec(touch, {0, 20000}), u"");
  ASSERT_EQ(Affected, 6000);
  EXPECT_EQ(distinct(u"K < 20000"), single);
  Pause();
  ASSERT_EQ(Exec(touch, {10000, 20000}), u"");
  EXPECT_EQ(distinct(u"K < 10000"), single);
  EXPECT_EQ(distinct(u"K < 20000"), std::vector<std::u16string>{u"2"});
}

// NULL parameters, set between non-NULL ones on the same statement: each
// run stores what it was given, a NOT NULL column refuses a NULL without
// harming the next run.
TEST_F(PreparedRunTest, NullParametersBetweenValues) {
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, V INTEGER, W INTEGER NOT NULL)"), u"");
  TzdAbstractStatement* insert = Prepare(u"INSERT INTO T VALUES (:k, :v, :w)");
  TzdAbstractStatement* update = Prepare(u"UPDATE T SET V = :v WHERE K = :k");
  const int32_t one = 1, two = 2, three = 3, four = 4, five = 5, seven = 7;
  ASSERT_EQ(ExecNullable(insert, {&one, nullptr, &seven}), u"");
  ASSERT_EQ(ExecNullable(insert, {&two, &five, &seven}), u"");
  EXPECT_NE(ExecNullable(insert, {&three, &five, nullptr}), u"") << "NULL into a NOT NULL column";
  ASSERT_EQ(ExecNullable(insert, {&three, nullptr, &five}), u"");
  ASSERT_EQ(ExecNullable(insert, {nullptr, &four, &four}), u"");
  // A NULL key matches no row; a NULL value clears one.
  ASSERT_EQ(ExecNullable(update, {&seven, nullptr}), u"");
  EXPECT_EQ(Affected, 0);
  ASSERT_EQ(ExecNullable(update, {nullptr, &two}), u"");
  EXPECT_EQ(Affected, 1);
  ASSERT_EQ(ExecNullable(update, {&one, &one}), u"");
  EXPECT_EQ(Affected, 1);
  EXPECT_EQ(Rows(u"SELECT K, V, W FROM T"),
            (std::vector<std::u16string>{u"1|1|7", u"2|NULL|7", u"3|NULL|5", u"NULL|4|4"}));
}

// A statement that reads the table or the parameters through a query of
// its own (a subquery in VALUES, INSERT ... SELECT) sees, at each run, the
// rows as they are now and the parameters just set.
TEST_F(PreparedRunTest, QueriesInsideAnInsertSeeEachRunsParametersAndRows) {
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, V INTEGER)"), u"");
  TzdAbstractStatement* counted = Prepare(u"INSERT INTO T VALUES (:k, (SELECT COUNT(*) FROM T WHERE K < :m))");
  TzdAbstractStatement* copy = Prepare(u"INSERT INTO T SELECT K + 100, V FROM T WHERE K = :k");
  for (int32_t k = 1; k <= 5; ++k) ASSERT_EQ(Exec(counted, {k, 1000}), u"") << k;
  ASSERT_EQ(Exec(counted, {6, 3}), u"");
  ASSERT_EQ(Exec(copy, {2}), u"");
  EXPECT_EQ(Affected, 1);
  ASSERT_EQ(Exec(copy, {4}), u"");
  EXPECT_EQ(Affected, 1);
  EXPECT_EQ(Rows(u"SELECT K, V FROM T"), (std::vector<std::u16string>{u"102|1", u"104|3", u"1|0", u"2|1", u"3|2",
                                                                     u"4|3", u"5|4", u"6|2"}));
}

// A batch that fails in its second statement leaves nothing of its state
// for the next run; a batch with locals (a context of its own each run)
// takes each run's parameters.
TEST_F(PreparedRunTest, ABatchThatFailedRunsCleanlyNextTime) {
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, V INTEGER)"), u"");
  ASSERT_EQ(Run(u"CREATE UNIQUE INDEX TK ON T (K)"), u"");
  TzdAbstractStatement* pair = Prepare(u"INSERT INTO T VALUES (:a, 1); INSERT INTO T VALUES (:b, 2)");
  TzdAbstractStatement* local = Prepare(u"DECLARE x INTEGER; SET x = :k * 10; INSERT INTO T VALUES (x, :v)");
  ASSERT_EQ(Exec(pair, {1, 2}), u"");
  EXPECT_NE(Exec(pair, {3, 1}), u"");
  ASSERT_EQ(Exec(pair, {4, 5}), u"");
  ASSERT_EQ(Exec(local, {7, 7}), u"");
  ASSERT_EQ(Exec(local, {8, 8}), u"");
  EXPECT_EQ(Rows(u"SELECT K, V FROM T"),
            (std::vector<std::u16string>{u"1|1", u"2|2", u"3|1", u"4|1", u"5|2", u"70|7", u"80|8"}));
}

// The table cursor's delete reads the record itself: one gone since the
// caller found it answers 8708, as the read before the delete answered,
// and does not mark the transaction corrupted.
TEST_F(PreparedRunTest, ADeleteOfARecordGoneMeanwhileAnswersAsTheReadDid) {
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, V INTEGER)"), u"");
  for (int32_t k = 1; k <= 3; ++k) ASSERT_EQ(Run(u"INSERT INTO T VALUES (" + zdIntToStr(k) + u", 0)"), u"");
  TzdServerTableCursor* first = Open(u"T");
  TzdServerTableCursor* second = Open(u"T");
  ASSERT_TRUE(first != nullptr && second != nullptr);
  ASSERT_EQ(first->SwitchToIndex(u"", -1, false), 0u);
  ASSERT_EQ(first->SetToBegin(), 0u);
  std::vector<int64_t> refs;
  while (first->RecordGetNext(zdltNoLock, nullptr) == 0) refs.push_back(first->sacGetRefNr());
  ASSERT_EQ(refs.size(), 3u);
  ASSERT_EQ(Database->TransactionStart(false, false), 0u);
  first->sacSetRefNr(refs[1]);
  ASSERT_EQ(first->RecordDelete(nullptr), 0u);
  second->sacSetRefNr(refs[1]);
  EXPECT_EQ(second->RecordDelete(nullptr), 8708u);
  EXPECT_EQ(Database->TransactionCorrupted(), 0u);
  Database->TransactionRollback();
}

// A row of the range that another session holds locked stops the DELETE:
// none of its rows goes, the next run with the lock gone deletes them all.
TEST_F(PreparedRunTest, ADeleteStoppedByALockedRowTakesNothing) {
  ASSERT_EQ(Run(u"CREATE TABLE T (K INTEGER, V INTEGER)"), u"");
  ASSERT_EQ(Run(u"CREATE UNIQUE INDEX TK ON T (K)"), u"");
  TzdAbstractStatement* insert = Prepare(u"INSERT INTO T VALUES (:k, :v)");
  for (int32_t k = 1; k <= 20; ++k) ASSERT_EQ(Exec(insert, {k, k}), u"");
  TzdAbstractStatement* remove = Prepare(u"DELETE FROM T WHERE K BETWEEN :lo AND :hi");
  TzdServerTableCursor* holder = Open(u"T", OtherDatabase());
  ASSERT_NE(holder, nullptr);
  ASSERT_EQ(holder->SwitchToIndex(u"", -1, false), 0u);
  ASSERT_EQ(holder->SetToBegin(), 0u);
  // The tenth record in record order is K = 10.
  for (int32_t i = 0; i < 10; ++i) ASSERT_EQ(holder->RecordGetNext(zdltNoLock, nullptr), 0u);
  ASSERT_EQ(holder->RecordGet(zdltWriteLock, nullptr), 0u);
  EXPECT_NE(Exec(remove, {5, 15}), u"");
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM T"), std::vector<std::u16string>{u"20"});
  ASSERT_EQ(holder->RecordLockRelease(false), 0u);
  ASSERT_EQ(Exec(remove, {5, 15}), u"");
  EXPECT_EQ(Affected, 11);
  ASSERT_EQ(Exec(remove, {1, 100}), u"");
  EXPECT_EQ(Affected, 9);
  EXPECT_EQ(Rows(u"SELECT COUNT(*) FROM T"), std::vector<std::u16string>{u"0"});
}

}  // namespace
