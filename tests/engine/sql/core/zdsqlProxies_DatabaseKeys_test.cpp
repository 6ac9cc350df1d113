// The database proxy's key questions and index rebuilds: the referenced
// key of a foreign key found by its columns, the refusals that name what
// is missing, and rebuilds of server and private temporary tables.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/sql/core/zdsqlProxies_SupportObjects.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

class DatabaseKeysTest : public TableProxyFixture {
 protected:
  void SetUp() override {
    TableProxyFixture::SetUp();
    if (HasFailure()) return;
    zdStartupUnits(zdSqlUnits());  // the type-union tables that keys are matched by
    Build(u"Master", {{u"Id", zdtInt32}, {u"Code", zdtInt32}},
          [](TzdDataDictionary& aDictionary) { AddIndex(aDictionary, u"ById", {0}, idNone); });
  }
  void TearDown() override {
    zdShutdownUnits(zdSqlUnits());
    TableProxyFixture::TearDown();
  }
  // The message IndexNameFromColumnList raises for aColumns, or the index
  // it finds.
  std::string KeyFor(std::vector<std::u16string> aColumns) {
    std::unique_ptr<TzdSqlForeignKeyConstraint, TzdFreeDeleter> fc(zdCreate<TzdSqlForeignKeyConstraint>());
    fc->Name = u"FK";
    fc->AddColumn(0, zdtInt32);
    try {
      return zdUtf16ToUtf8(
          Proxy->IndexNameFromColumnList(u"Master", u"Detail", aColumns, 1, nullptr, *fc, u"MId", u""));
    } catch (const EzdBaseException& e) {
      return zdUtf16ToUtf8(e.GetErrorString());
    }
  }
  std::string RebuildError(const std::u16string& aTable, const std::u16string& aIndex) {
    try {
      Proxy->RebuildIndex(aTable, aIndex);
    } catch (const EzdBaseException& e) {
      return zdUtf16ToUtf8(e.GetErrorString());
    }
    return "";
  }
};

TEST_F(DatabaseKeysTest, AReferencedKeyIsFoundByItsColumnsOrTheRefusalSaysWhatIsMissing) {
  EXPECT_EQ(KeyFor({u"id"}), "ById");
  EXPECT_EQ(KeyFor({u"Nope"}), "Error: Table \"Master\" does not contain a column named \"Nope\"");
  EXPECT_EQ(KeyFor({u"Code"}),
            "Table \"Master\" does not have a unique key, which matches the constraint column list. Referring "
            "table:Detail. Column(s):MId. Constraint name:FK");
}

TEST_F(DatabaseKeysTest, RebuildsOfServerAndPrivateTables) {
  TzdSqlTableProxy* table = OpenTable(u"Master");
  for (int32_t id : {3, 1, 2}) ASSERT_EQ(PostRow(table, {TzdVariant::Integer(id), TzdVariant::Integer(0)}), 0u);
  zdFree(table);
  Tables.erase(std::find(Tables.begin(), Tables.end(), table));
  EXPECT_EQ(RebuildError(u"Master", u"ById"), "");
  table = OpenTable(u"Master");
  table->SetIndex(u"ById");
  EXPECT_EQ(Column(table), (std::vector<int64_t>{1, 2, 3}));
  EXPECT_NE(RebuildError(u"Master", u"Absent"), "");
  EXPECT_EQ(RebuildError(u"#nowhere", u"ById"), "Can't open temporary table \"#nowhere\"");
}

}  // namespace
