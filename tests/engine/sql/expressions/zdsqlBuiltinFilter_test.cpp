// Built-in functions named in SQL text: a record filter's condition, parsed
// and bound as the engine does it, finds them through its references.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/core/zdsqlFilter.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/entry/zdsqlFilterStatement.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

class SqlBuiltinFilterTest : public zdtest::SqlFilterFixture {
 protected:
  SqlBuiltinFilterTest() : SqlFilterFixture(&TzdSqlFilterStatement::Make) {}
  // Table "f" (A Int32, N WideString(10)) holding aRows, and a cursor on it.
  TzdSqlAbstractCursor* Table(const std::vector<std::pair<int32_t, const char16_t*>>& aRows) {
    Build(u"f", {{u"A", zdtInt32}, {u"N", zdtWideString, 10}});
    TzdSqlTableProxy* table = OpenTable(u"f");
    for (auto& [a, n] : aRows)
      EXPECT_EQ(PostRow(table, {TzdVariant::Integer(a), TzdVariant::UString(n)}), 0u);
    return OpenCursor(u"f");
  }
  // The A values of the records that pass the filter aText.
  static std::vector<int64_t> Passing(TzdSqlAbstractCursor* aCursor, const std::u16string& aText) {
    auto [values, end] = Scan(aCursor, aText);
    return values;
  }
};

TEST_F(SqlBuiltinFilterTest, ConditionsCallBuiltins) {
  TzdSqlAbstractCursor* cursor = Table({{-2, u"ab"}, {1, u"Ab"}, {2, u"x"}, {-3, u"AB"}});
  EXPECT_EQ(Passing(cursor, u"ABS(A) = 2"), (std::vector<int64_t>{-2, 2}));
  EXPECT_EQ(Passing(cursor, u"upper(N) = 'AB'"), (std::vector<int64_t>{-2, 1, -3}));
  EXPECT_EQ(Passing(cursor, u"MOD(A, 2) = 0 AND PI > 3"), (std::vector<int64_t>{-2, 2}));
  zdFree(cursor);
}

}  // namespace
