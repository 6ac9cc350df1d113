// The SELECT node on its own: copies, text, the node stream (the current
// and the older form) and the per-thread nesting guard.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "engine/base/zdllStreams.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/core/zdsqlBase_Stream.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/query/zdsqlNestingGuard.h"
#include "engine/sql/query/zdsqlTableExp.h"

namespace {

class SelectNodeTest : public ::testing::Test {
 protected:
  void SetUp() override { zdStartupUnits(zdSqlUnits()); }
  void TearDown() override { zdShutdownUnits(zdSqlUnits()); }

  // The first SELECT of a parsed text.
  TzdSqlSELECT* Parse(const std::u16string& aText) {
    Prepared = zdSqlPrepareText(aText, TzdSqlPrepareSite::Statement);
    TzdSqlSELECT* found = nullptr;
    Prepared.Root->Traverse(
        [&](TzdSqlNode* aNode, void*) {
          if (found == nullptr && aNode->IsSqlSelect()) found = static_cast<TzdSqlSELECT*>(aNode);
        },
        nullptr, true);
    return found;
  }

  TzdSqlPreparedText Prepared;
};

TEST_F(SelectNodeTest, StreamRoundTripKeepsTheClauses) {
  TzdSqlSELECT* select = Parse(u"SELECT DISTINCT TOP 7 A, B AS Bee INTO \"#x\" FROM T WHERE A > 1");
  ASSERT_NE(select, nullptr);
  TzdMemoryStream stream;
  TzdSqlPSMWriter writer(stream);
  writer.WriteNode(select);
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  TzdSqlOwned<TzdSqlSELECT> copy = reader.ReadNodeAs<TzdSqlSELECT>(nullptr);
  EXPECT_EQ(copy->GetFixedLimitInt(), 7);
  EXPECT_EQ(copy->GetLimitInt(), 7);
  EXPECT_TRUE(copy->GetDistinct());
  EXPECT_EQ(zdUtf16ToUtf8(copy->ToString()), zdUtf16ToUtf8(select->ToString()));
  EXPECT_TRUE(copy->Equals(select));
}

// A stream of the older form holds the fixed limit itself where the
// format value stands now, and nothing after ORDER BY.
TEST_F(SelectNodeTest, OlderStreamFormLoadsItsFixedLimit) {
  TzdSqlSELECT* select = Parse(u"SELECT A FROM T");
  ASSERT_NE(select, nullptr);
  TzdMemoryStream stream;
  TzdSqlPSMWriter writer(stream);
  writer.WriteByte(kzdSqlNodeMarker);
  writer.WriteInt(1);
  writer.WritePString("TzdSqlSELECT");
  writer.WriteBool(false);
  writer.WriteInt(12);  // the old fixed limit
  writer.WriteInt(-1);
  writer.WriteBool(false);
  writer.WriteNodeOpt(select->GetSelectionList());
  writer.WriteLString(u"");
  writer.WriteLString(u"");
  writer.WriteNode(select->GetTableRefList());
  for (int i = 0; i < 4; ++i) writer.WriteNodeOpt(nullptr);
  stream.SetPosition(0);
  TzdSqlPSMReader reader(stream);
  TzdSqlOwned<TzdSqlSELECT> copy = reader.ReadNodeAs<TzdSqlSELECT>(nullptr);
  EXPECT_EQ(copy->GetLimitInt(), 12);
  EXPECT_EQ(stream.GetPosition(), stream.GetSize());
}

TEST_F(SelectNodeTest, CopiesCompareAndPrint) {
  TzdSqlSELECT* select = Parse(u"SELECT A INTO Copie FROM T");
  ASSERT_NE(select, nullptr);
  TzdSqlNodePtr copy = select->Clone(nullptr);
  auto* other = static_cast<TzdSqlSELECT*>(copy.get());
  other->SetTargetTablestr(u"COPIE");
  EXPECT_TRUE(other->Equals(select));
  other->SetDistinct(true);
  EXPECT_FALSE(other->Equals(select));
  // An empty select list prints as "*".
  TzdSqlOwned<TzdSqlSELECT> empty(zdCreate<TzdSqlSELECT>(nullptr));
  EXPECT_EQ(zdUtf16ToUtf8(empty->ToString()), "SELECT *");
}

// Each level takes stack; the guard refuses a level while the thread's
// reserve is all that is left, so the refusal comes long before the stack
// runs out, and the count is back to 0 once the levels unwind.
int32_t EnterLevels(int32_t aLevel) {
  TzdSqlNestingGuard guard;
  volatile char frame[512] = {};
  frame[0] = static_cast<char>(aLevel);
  return EnterLevels(aLevel + 1) + frame[0];
}

TEST(SqlNestingGuardTest, DeepNestingFailsWithTheMessageInsteadOfCrashing) {
  EXPECT_EQ(TzdSqlNestingGuard::Depth(), 0);
  try {
    EnterLevels(0);
    FAIL() << "no refusal";
  } catch (const EzdInternalSQLException& e) {
    EXPECT_EQ(zdUtf16ToUtf8(e.GetErrorString()), "Statement is nested too deeply");
  }
  EXPECT_EQ(TzdSqlNestingGuard::Depth(), 0);
  EXPECT_GE(TzdSqlNestingGuard::Reserve(), size_t(256) << 10);
}

// The count is the thread's own: another thread starts from 0.
TEST(SqlNestingGuardTest, EachThreadHasItsOwnCount) {
  int32_t depthSeen = -1;
  bool refused = false;
  std::thread worker([&] {
    TzdSqlNestingGuard outer;
    depthSeen = TzdSqlNestingGuard::Depth();
    try {
      EnterLevels(0);
    } catch (const EzdInternalSQLException&) {
      refused = true;
    }
  });
  worker.join();
  EXPECT_EQ(depthSeen, 1);
  EXPECT_TRUE(refused);
  EXPECT_EQ(TzdSqlNestingGuard::Depth(), 0);
}

}  // namespace
