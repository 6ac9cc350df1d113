// Freeing order: a data set may outlive the database, the session and the
// engine it ran on (a data module freed before a form's own query, a
// reader kept by a test driver); nothing may reach freed memory then, and
// what was posted stays.
#include <gtest/gtest.h>

#include <memory>

#include "tests/platform/data/zddataTestSupport.h"

namespace {

using namespace zddatatest;

class LifetimeTest : public DataFixture {
 protected:
  // A database of its own on the fixture's session, so that the test can
  // free it while the fixture's engine goes on.
  std::unique_ptr<TzdDatabase> OwnDatabase() {
    auto db = std::make_unique<TzdDatabase>();
    db->SetSession(&Session);
    db->SetAliasPath(u"/db");
    db->Open();
    return db;
  }
  static void PrepareReader(TzdQuery& aQuery, TzdDatabase& aDb, bool aOpen) {
    aQuery.SetDatabase(&aDb);
    aQuery.GetSQL().SetText(u"Select RE_DESIGNATION From Referentiel");
    if (aOpen) {
      aQuery.Open();
      EXPECT_TRUE(aQuery.GetActive());
    } else {
      aQuery.Prepare();
      EXPECT_TRUE(aQuery.GetPrepared());
    }
  }
};

struct TOrder {
  bool Open;         // the query is open when its database goes
  bool Transaction;  // a transaction is held when its database goes
};

class LifetimeOrderTest : public LifetimeTest, public ::testing::WithParamInterface<TOrder> {};

// The database goes first: the query is closed, unprepared and detached;
// it stays usable once given another database, and a held transaction's
// posts go back rather than half stay.
TEST_P(LifetimeOrderTest, AQueryOutlivesItsDatabase) {
  const TOrder order = GetParam();
  auto query = std::make_unique<TzdQuery>();
  auto db = OwnDatabase();
  {
    TzdTable referentiels;
    referentiels.SetDatabase(db.get());
    referentiels.SetTableName(u"Referentiel");
    referentiels.Open();
    AddRow(referentiels, {{u"RE_DESIGNATION", u"gardé"}});
  }
  PrepareReader(*query, *db, order.Open);
  if (order.Transaction) {
    db->StartTransaction();
    TzdTable referentiels;
    referentiels.SetDatabase(db.get());
    referentiels.SetTableName(u"Referentiel");
    referentiels.Open();
    AddRow(referentiels, {{u"RE_DESIGNATION", u"perdu"}});
  }
  db.reset();
  EXPECT_FALSE(query->GetActive());
  EXPECT_FALSE(query->GetPrepared());
  EXPECT_EQ(query->GetDatabase(), nullptr);
  EXPECT_THROW(query->Open(), EzdDataSetException);

  query->SetDatabase(&Db);
  query->Open();
  EXPECT_EQ(Walk(*query, u"RE_DESIGNATION"), std::vector<std::u16string>{u"gardé"});
  query.reset();
}

INSTANTIATE_TEST_SUITE_P(Orders, LifetimeOrderTest,
                         ::testing::Values(TOrder{false, false}, TOrder{true, false}, TOrder{false, true},
                                           TOrder{true, true}));

// The whole stack goes first (database, session, engine), as a data
// module does at the program's end; the query is freed afterwards.
TEST_F(LifetimeTest, AQueryOutlivesTheEngine) {
  for (const bool open : {false, true}) {
    SCOPED_TRACE(open ? "open" : "prepared");
    auto query = std::make_unique<TzdQuery>();
    auto table = std::make_unique<TzdTable>();
    PrepareReader(*query, Db, open);
    table->SetDatabase(&Db);
    table->SetTableName(u"Referentiel");
    table->Open();
    Db.StartTransaction();
    StopEngine();
    EXPECT_FALSE(query->GetActive());
    EXPECT_FALSE(query->GetPrepared());
    EXPECT_FALSE(table->GetActive());
    query.reset();
    table.reset();
    StartEngine();
  }
}

// The owner stops and frees the engine while the session, the database
// and the data sets on it are still active (no Close first): they are
// closed with it, and freeing them afterwards touches nothing of the
// engine's.
TEST_F(LifetimeTest, TheEngineGoesWhileEverythingOnItIsActive) {
  for (const auto& [open, stopFirst] : {std::pair{false, true}, std::pair{true, true}, std::pair{true, false}}) {
    SCOPED_TRACE(std::string(open ? "open" : "prepared") + (stopFirst ? ", stopped then freed" : ", freed running"));
    auto query = std::make_unique<TzdQuery>();
    auto table = std::make_unique<TzdTable>();
    PrepareReader(*query, Db, open);
    table->SetDatabase(&Db);
    table->SetTableName(u"Referentiel");
    table->Open();
    const int32_t before = table->GetRecordCount();
    AddRow(*table, {{u"RE_DESIGNATION", u"gardé"}});
    Db.StartTransaction();
    AddRow(*table, {{u"RE_DESIGNATION", u"en cours"}});
    if (stopFirst) Engine->SetActive(false);
    zdFree(Sql);
    zdFree(Engine);
    Sql = nullptr;
    Engine = nullptr;
    EXPECT_FALSE(query->GetActive());
    EXPECT_FALSE(query->GetPrepared());
    EXPECT_FALSE(table->GetActive());
    EXPECT_FALSE(Db.GetActive());
    EXPECT_FALSE(Session.GetActive());
    EXPECT_EQ(Session.GetServerEngine(), nullptr);
    query.reset();
    table.reset();
    // What was committed stays; the held transaction went back whole.
    StartEngine();
    EXPECT_EQ(CountRows(u"Referentiel"), before + 1);
  }
}

}  // namespace
