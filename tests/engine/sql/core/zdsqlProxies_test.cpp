// The value lists and the database proxy's transactions.
#include "engine/sql/core/zdsqlProxies.h"

#include <gtest/gtest.h>

#include "engine/server/sessions/zdsrServerEngine_Transaction.h"
#include "tests/engine/server/zdsrServerEngineEmbeddedTestSupport.h"
#include "tests/engine/sql/core/zdsqlCoreTestSupport.h"

namespace {

using namespace zdtest;

// A pointer from GetValuePtr stays usable while the list changes: the test takes slot 0's address,
// fills the other slots, then overwrites slot 0 and finds the new value 2 at the same address.
TEST(SqlVariantList, AddressesSurviveLaterSetsAndOutOfRangeReadsGiveNull) {
  TzdTypedVariantListRef list = zdCreateTypedVariantList(3);
  EXPECT_EQ(list->GetCount(), 3);
  EXPECT_EQ(list->GetValuePtr(0), nullptr);  // empty slot
  list->SetValue(0, TzdVariant::Integer(1), nullptr, zdtInt32, 4);
  TzdVariant* first = list->GetValuePtr(0);
  ASSERT_NE(first, nullptr);
  for (int32_t i = 1; i < 3; ++i) list->SetValue(i, TzdVariant::UString(u"x"));
  list->SetValue(0, TzdVariant::Integer(2));
  EXPECT_EQ(list->GetValuePtr(0), first);
  EXPECT_EQ(first->GetInt(), 2);
  EXPECT_EQ(list->GetType(0), zdtInt32);  // untouched by the untyped set
  list->SetValueOnly(1, TzdVariant::Integer(5));
  EXPECT_EQ(list->GetValueFast(1).GetInt(), 5);

  TzdLocaleDescriptor* locale = reinterpret_cast<TzdLocaleDescriptor*>(&locale);  // only compared
  TzdVariant value = TzdVariant::Integer(9);
  // Both outputs start out filled, locale non-null and value 9, so the read must clear them
  // itself. Index 3 is one past the last of three slots.
  EXPECT_EQ(list->GetValue(3, locale, value), 0u);
  EXPECT_TRUE(value.IsNull());
  EXPECT_EQ(locale, nullptr);
  EXPECT_EQ(list->GetValue(-1, locale, value), 0u);
  EXPECT_TRUE(value.IsNull());
  EXPECT_EQ(list->GetValuePtr(3), nullptr);

  // The plain GetValue reports an empty slot by its code and raises nothing.
  TzdVariantListRef plain = zdCreateVariantList(2);
  value = TzdVariant::Integer(9);
  // Slot 1 was never set. The output comes back Empty here, whereas the typed list's out-of-range
  // read gives Null.
  EXPECT_NE(plain->GetValue(1, value), 0u);
  EXPECT_TRUE(value.IsEmpty());
  EXPECT_THROW(plain->SetValue(2, TzdVariant::Null()), EzdAssertionFailed);
  EXPECT_TRUE(plain.Query<IzdVariantListSimple>());
  EXPECT_FALSE(plain.Query<IzdTypedVariantList>());
}

class ProxyTest : public EmbeddedFixture {
 protected:
  void SetUp() override {
    EmbeddedFixture::SetUp();
    TzdAbstractDatabase* database = nullptr;
    ASSERT_EQ(Session->DatabaseOpen(database, u"Path", u"#h68proxy", nullptr, omReadWrite, smShared, 0), 0u);
    Database = static_cast<TzdSqlAbstractDatabase*>(database);
    Proxy.reset(zdCreate<TzdSqlDatabaseProxy>(u"", nullptr, Database, 0, dmPersistant));
  }
  void TearDown() override {
    // The proxy works on Database, so it goes before the base fixture takes the engine down.
    Proxy.reset();
    EmbeddedFixture::TearDown();
  }
  // Gives -1 when the query fails, because 0 is a real answer: the level of the outermost
  // transaction.
  int32_t Level() {
    int32_t level = -1;
    return Database->TransactionGetLevel(level) == 0 ? level : -1;
  }
  TzdSqlAbstractDatabase* Database = nullptr;
  TzdSqlOwned<TzdSqlDatabaseProxy> Proxy;
};

TEST_F(ProxyTest, TransactionsNestAndRefusalsRaise) {
  EXPECT_FALSE(Proxy->InTransaction());
  Proxy->AbortTransaction();  // nothing without a transaction
  EXPECT_EQ(SqlRaised([&] { Proxy->Commit(); }), 10257u);
  EXPECT_THROW(Proxy->Commit(), EzdSqlDatabaseProxyException);

  // The first start opens level 0 and the second level 1. One Commit ends only the inner
  // transaction, and the abort then ends the outer one.
  EXPECT_EQ(Proxy->StartTransaction(false, false, false), 0u);
  EXPECT_EQ(Proxy->StartTransaction(false, false, false), 0u);
  EXPECT_EQ(Level(), 1);
  Proxy->Commit();
  EXPECT_EQ(Level(), 0);
  Proxy->AbortTransaction();
  EXPECT_FALSE(Proxy->InTransaction());

  Proxy->SetExplicitTransInProgress(true);
  Proxy->CleanUp();
  EXPECT_FALSE(Proxy->GetExplicitTransInProgress());

  // Once the context is marked failed, the next start is refused through its return value, while
  // Commit without a transaction raises.
  static_cast<TzdServerTransContext*>(Database->GetTransContext())->Failed();
  EXPECT_EQ(Proxy->StartTransaction(false, false, false), 15443u);  // answered, not raised
}

}  // namespace
