// TzdSqlEngine::LoadTriggersForTable over triggers stored through SQL.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/sql/entry/zdsrSystemStorage.h"
#include "engine/sql/statements/zdsqlPSM.h"
#include "tests/engine/sql/statements/zdsqlStatementTestSupport.h"

namespace {

using namespace zdtest;

// Every test starts from the same catalogue: t carries Ajout and Suivi, u carries Retrait, and w
// carries none. Names reduces a loaded list to its trigger names in list order, so one comparison
// checks both which triggers came back and their order.
class LoadTriggersTest : public SqlStatementFixture {
 protected:
  void SetUp() override {
    SqlStatementFixture::SetUp();
    // A failed ASSERT in the base SetUp only leaves that function, so the failure is looked for
    // here before any SQL runs. The tables come first in the list because each trigger names one
    // of them.
    if (HasFailure()) return;
    for (const char16_t* text : {u"CREATE TABLE t (a INTEGER, b INTEGER)", u"CREATE TABLE u (a INTEGER)",
                                 u"CREATE TABLE w (a INTEGER)",
                                 u"CREATE TRIGGER Ajout AFTER INSERT ON t BEGIN SET x = 1; END",
                                 u"CREATE TRIGGER Retrait BEFORE DELETE ON u BEGIN SET x = 1; END",
                                 u"CREATE TRIGGER Suivi BEFORE UPDATE OF b ON t BEGIN SET x = 1; END"})
      ASSERT_EQ(Run(text), u"") << std::string(zdUtf16ToUtf8(text));
  }
  static std::vector<std::u16string> Names(const TzdSqlTriggerList& aList) {
    std::vector<std::u16string> names;
    for (const auto& trigger : aList) names.push_back(trigger->TriggerNameStr());
    return names;
  }
};

TEST_F(LoadTriggersTest, LoadsEveryTriggerOfTheTableAndOnlyThose) {
  // A list from an earlier call is replaced, not added to.
  std::unique_ptr<TzdSqlTriggerList> list = std::make_unique<TzdSqlTriggerList>();
  // The table was created as t and is asked for as T, so the lookup must ignore case. Retrait, on
  // u, must not appear.
  ASSERT_TRUE(TzdSqlEngine::LoadTriggersForTable(Proxy.get(), u"T", list));
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(Names(*list), (std::vector<std::u16string>{u"Ajout", u"Suivi"}));
  EXPECT_EQ((*list)[0]->TargetTableStr(), u"t");
  EXPECT_EQ((*list)[0]->FTriggerIntercept, uint8_t(tiInsert));
  EXPECT_EQ((*list)[1]->FTriggerType, ttBefore);

  ASSERT_TRUE(TzdSqlEngine::LoadTriggersForTable(Proxy.get(), u"u", list));
  EXPECT_EQ(Names(*list), (std::vector<std::u16string>{u"Retrait"}));

  // No trigger: false, and no list left over.
  EXPECT_FALSE(TzdSqlEngine::LoadTriggersForTable(Proxy.get(), u"w", list));
  EXPECT_EQ(list, nullptr);
}

TEST_F(LoadTriggersTest, ScratchTablesHaveNoneAndKeepTheCallersList) {
  ASSERT_EQ(Run(u"CREATE TABLE UnnamedTable7 (a INTEGER)"), u"");
  ASSERT_EQ(Run(u"CREATE TRIGGER Scratch AFTER INSERT ON UnnamedTable7 BEGIN SET x = 1; END"), u"");
  // Leading blanks and another case still count as the scratch prefix. The call returns false
  // before touching the list, unlike for w, where false comes with a list reset to null.
  for (const char16_t* name : {u"UnnamedTable7", u"  UnnamedTable7", u"unnamedtable7"}) {
    std::unique_ptr<TzdSqlTriggerList> list = std::make_unique<TzdSqlTriggerList>();
    TzdSqlTriggerList* kept = list.get();
    EXPECT_FALSE(TzdSqlEngine::LoadTriggersForTable(Proxy.get(), name, list));
    EXPECT_EQ(list.get(), kept);
  }
  // Only the prefix counts: a shorter name is an ordinary table.
  std::unique_ptr<TzdSqlTriggerList> list;
  EXPECT_FALSE(TzdSqlEngine::LoadTriggersForTable(Proxy.get(), u"Unnamed", list));
  EXPECT_EQ(list, nullptr);
}

}  // namespace
