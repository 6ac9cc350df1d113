// An equality carried through a join is added to the WHERE as an implied
// comparison, except onto a table reference the engine added itself as an
// automatic filter: the flag is set on the tree before its first bind,
// where the rewrites run.
#include <gtest/gtest.h>

#include <string>

#include "engine/sql/query/zdsqlTableExp_Select.h"
#include "engine/sql/query/zdsqlTableExp_TableRef.h"
#include "tests/engine/sql/statements/zdsqlStatementTestSupport.h"

namespace {

class SelectAutoFilterTest : public zdtest::SqlStatementFixture {};

TEST_F(SelectAutoFilterTest, ImpliedComparisonsLeaveAnAutomaticFilterAlone) {
  ASSERT_EQ(Run(u"CREATE TABLE A (Id INTEGER, X INTEGER)"), u"");
  ASSERT_EQ(Run(u"CREATE TABLE B (Id INTEGER)"), u"");
  for (const bool autoFilter : {false, true}) {
    TzdSqlPreparedText prepared =
        zdSqlPrepareText(u"SELECT a.X FROM A a, B b WHERE b.Id = a.Id AND a.Id = 1", TzdSqlPrepareSite::Statement);
    prepared.Root->SetDatabase(Proxy.get());
    TzdSqlSELECT* select = nullptr;
    prepared.Root->Traverse(
        [&](TzdSqlNode* aNode, void*) {
          if (select == nullptr) select = dynamic_cast<TzdSqlSELECT*>(aNode);
        },
        nullptr, true);
    ASSERT_NE(select, nullptr);
    select->GetTableRefList()->GetTableRef(1)->FIsAutoFilter = autoFilter;
    bool live = false;
    TzdAbstractCursor* cursor = nullptr;
    int64_t read = 0;
    int64_t affected = 0;
    ASSERT_EQ(prepared.Root->Execute(Context.get(), live, cursor, read, affected), 0u);
    if (cursor != nullptr) cursor->Free();
    const std::string text = zdUtf16ToUtf8(select->ToString());
    EXPECT_EQ(text.find("b.Id = 1") != std::string::npos, !autoFilter) << text;
  }
}

}  // namespace
