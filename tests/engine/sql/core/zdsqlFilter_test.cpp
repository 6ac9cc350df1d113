// The SQL record filter: the descriptor's stream, the stand-alone
// condition parse, the filter statement base and the engine.
#include "engine/sql/core/zdsqlFilter.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/base/zdllUtils.h"
#include "engine/server/objects/zdsrTimeoutHandling.h"
#include "engine/sql/core/zdSQLParse_Prepare.h"
#include "engine/sql/entry/zdsqlFilterStatement.h"
#include "engine/sql/query/zdsqlTableExp_Select.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

// The stream a peer would send after the class name.
std::unique_ptr<TzdMemoryStream> Body(uint8_t aVersion, int32_t aCount, const std::vector<uint8_t>& aText) {
  auto stream = std::make_unique<TzdMemoryStream>();
  stream->WriteBuffer(&aVersion, 1);
  const uint32_t count = uint32_t(aCount);
  const uint8_t bytes[4] = {uint8_t(count), uint8_t(count >> 8), uint8_t(count >> 16), uint8_t(count >> 24)};
  stream->WriteBuffer(bytes, 4);
  if (!aText.empty()) stream->WriteBuffer(aText.data(), int32_t(aText.size()));
  stream->Seek(0, soBeginning);
  return stream;
}

uint32_t ReadCode(TzdMemoryStream& aStream) {
  try {
    zdFree(zdCreate<TzdSqlFilterDescriptor>(aStream));
  } catch (EzdBaseException& e) {
    return e.GetErrorCode();
  }
  return 0;
}

TEST(SqlFilterDescriptor, RoundTripKeepsTextOutsideEightBitPages) {
  const std::u16string text = u"NAME = '\u041C\u043E\u0441\u043A\u0432\u0430 \u6771\u4EAC' AND X > 1";
  TzdSqlFilterDescriptor* written = zdCreate<TzdSqlFilterDescriptor>(text);
  TzdMemoryStream stream;
  EXPECT_EQ(written->WriteToStream(stream, 0), 0u);
  zdFree(written);
  stream.Seek(0, soBeginning);
  // The registry finds the class by the name the stream carries.
  TzdSqlFilterDescriptor::ClassInfo().RegisterDescriptorClass();
  TzdBaseFilterDescriptor* read = nullptr;
  const uint32_t code = TzdBaseFilterDescriptor::CreateFromStream(stream, read);
  TzdSqlFilterDescriptor::ClassInfo().UnregisterDescriptorClass();
  ASSERT_EQ(code, 0u);
  auto* sql = dynamic_cast<TzdSqlFilterDescriptor*>(read);
  ASSERT_NE(sql, nullptr);
  EXPECT_EQ(sql->GetExpression(), text);
  zdFree(read);
}

TEST(SqlFilterDescriptor, VersionOneTextAndEmptyText) {
  auto one = Body(1, 5, {'A', ' ', '>', ' ', '1'});
  TzdSqlFilterDescriptor* descriptor = zdCreate<TzdSqlFilterDescriptor>(*one);
  EXPECT_EQ(descriptor->GetExpression(), u"A > 1");
  zdFree(descriptor);
  auto empty = Body(2, 0, {});
  descriptor = zdCreate<TzdSqlFilterDescriptor>(*empty);
  EXPECT_TRUE(descriptor->GetExpression().empty());
  zdFree(descriptor);
}

TEST(SqlFilterDescriptor, DamagedStreamsAreRefusedBeforeAllocating) {
  struct TCase {
    uint8_t Version;
    int32_t Count;
    size_t TextBytes;
  };
  const TCase cases[] = {
      {0, 1, 2},    {3, 1, 2},    {0xFD, 1, 2}, {0xFE, 1, 2},
      {2, 0x7FFFFFFF, 10},  // far more than is left: no 4 GiB allocation
      {1, 0x7FFFFFFF, 10},  {2, 6, 10},  // one unit short
      {1, 11, 10},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.Version) << "/" << c.Count);
    auto stream = Body(c.Version, c.Count, std::vector<uint8_t>(c.TextBytes, 'a'));
    EXPECT_EQ(ReadCode(*stream), 15498u);
  }
  TzdMemoryStream shortCount;
  const uint8_t head[3] = {2, 1, 0};
  shortCount.WriteBuffer(head, 3);
  shortCount.Seek(0, soBeginning);
  EXPECT_EQ(ReadCode(shortCount), 15498u);
}

// ---------------------------------------------------------------------------
// The stand-alone condition

class ConditionParseTest : public ::testing::Test {
 protected:
  void SetUp() override { zdStartupUnits(zdSqlUnits()); }
  void TearDown() override { zdShutdownUnits(zdSqlUnits()); }
  // The message aText is refused with, empty when it prepares.
  static std::u16string Refusal(const std::u16string& aText) {
    try {
      TzdSqlPreparedText prepared = zdSqlPrepareCondition(aText, TzdSqlPrepareSite::SqlFilter);
      EXPECT_NE(zdSqlConditionWhere(prepared), nullptr);
    } catch (const EzdBaseException& e) {
      return e.GetErrorString();
    }
    return {};
  }
};

TEST_F(ConditionParseTest, OnlyOneConditionRunningToTheAppendedSemicolonIsAccepted) {
  EXPECT_EQ(Refusal(u"A > 0"), u"");
  EXPECT_EQ(Refusal(u"A = 'x;y' AND (B IS NULL OR C < 3)"), u"");
  // A second statement, a set term, a clause after WHERE, or a 0 unit
  // that ends the text before the closing ";".
  for (const std::u16string& text :
       {std::u16string(u"A > 0; DELETE FROM t"), std::u16string(u"A > 0 UNION SELECT * FROM t"),
        std::u16string(u"A > 0 INTERSECT SELECT * FROM t"), std::u16string(u"A > 0 EXCEPT SELECT * FROM t"),
        std::u16string(u"A > 0 ORDER BY A"), std::u16string(u"A > 0 GROUP BY A"),
        std::u16string(u"A > 0\0 OR 1 = 1", 15)}) {
    EXPECT_EQ(Refusal(text), u"The statement \"" + text + u"\" cannot be used as a stand-alone SQL filter statement")
        << zdUtf16ToUtf8(text);
  }
  // Syntax errors keep their own message; a line comment needs its line
  // end, so "--" at the end is two minus signs, not a comment.
  EXPECT_TRUE(Refusal(u"A >").starts_with(u"Syntax error at line 1 pos "));
  EXPECT_TRUE(Refusal(u"A > 0 --").starts_with(u"Syntax error at line 1 pos "));
  EXPECT_EQ(Refusal(u"A > 0 -- the rate\n"), u"");
}

// ---------------------------------------------------------------------------
// The filter statement base and the engine

// 10 / A > 1 over the field "a": a record with A = 0 fails to evaluate;
// A = 99 is reached only after the thread was cancelled.
class TDivideFilter : public TzdBaseSqlFilterStatement {
 public:
  using TzdBaseSqlFilterStatement::TzdBaseSqlFilterStatement;
  static inline int32_t Evaluations = 0;
  static TzdBaseSqlFilterStatement* Make(IzdFieldsSource* aFieldsSource, const std::u16string& aSqlText) {
    return zdCreate<TDivideFilter>(aFieldsSource, aSqlText);
  }

 protected:
  bool Evaluate() override {
    ++Evaluations;
    TzdFieldType type = zdtInt32;
    int32_t size = 0;
    int32_t decimals = 0;
    TzdLocaleDescriptor* locale = nullptr;
    const int32_t field = LookupField(u"a", type, size, decimals, locale);
    if (field < 0) throw EzdInternalSQLException(u"Unknown column a");
    const TzdVariant value = ReadField(field);
    if (value.IsNull()) return false;
    const int64_t a = value.AsInt64();
    if (a == 99) {
      // The thread is cancelled while the condition runs; the flag is taken
      // back once the cancel is on its way, so the test goes on.
      zdThreadCancelFlag()->store(true);
      try {
        zdCheckTimeout();
      } catch (...) {
        zdThreadCancelFlag()->store(false);
        throw;
      }
    }
    if (a == 0) throw EzdInternalSQLException(u"Division by 0.");
    return 10 / a > 1;
  }
};

class SqlFilterTest : public zdtest::SqlFilterFixture {
 protected:
  SqlFilterTest() : SqlFilterFixture(&TDivideFilter::Make) {}
  void SetUp() override {
    SqlFilterFixture::SetUp();
    TDivideFilter::Evaluations = 0;
  }
  void TearDown() override {
    zdThreadCancelFlag()->store(false);
    SqlFilterFixture::TearDown();
  }
  // Table "f" (A Int32, B BLOB) holding aValues in A.
  TzdSqlAbstractCursor* Table(const std::vector<int32_t>& aValues) {
    Build(u"f", {{u"A", zdtInt32}, {u"B", zdtBlob}});
    TzdSqlTableProxy* table = OpenTable(u"f");
    for (int32_t v : aValues) EXPECT_EQ(PostRow(table, {TzdVariant::Integer(v)}), 0u);
    return OpenCursor(u"f");
  }
};

TEST_F(SqlFilterTest, AnEvaluationErrorFailsOneRecordAndACancelReachesTheCaller) {
  TzdSqlAbstractCursor* cursor = Table({5, 0, 20, 2});
  const auto [values, end] = Scan(cursor, u"10 / A > 1");
  EXPECT_EQ(values, (std::vector<int64_t>{5, 2}));  // 0 divides by zero, 20 is false
  EXPECT_NE(end, 15461u);
  TzdSqlTableProxy* table = OpenTable(u"f");
  ASSERT_EQ(PostRow(table, {TzdVariant::Integer(99)}), 0u);
  EXPECT_EQ(Scan(cursor, u"10 / A > 1").second, 15461u);
  zdFree(cursor);
}

TEST_F(SqlFilterTest, EngineMatchesEverythingWhileInactiveAndNeedsAStatementClass) {
  TzdSqlAbstractCursor* cursor = Table({0});
  TzdSqlFilterDescriptor descriptor(u"A > 1");
  TzdBaseFilterEngine* engine = TzdBaseFilterEngine::CreateFor(&descriptor, cursor);
  ASSERT_NE(dynamic_cast<TzdSqlFilterEngine*>(engine), nullptr);
  const uint8_t record[64] = {};
  EXPECT_TRUE(engine->MatchesBuffer(record));
  EXPECT_EQ(TDivideFilter::Evaluations, 0);
  ASSERT_EQ(engine->ActivateFilter(kzdAllFilters), 0u);
  EXPECT_TRUE(engine->MatchesBuffer(nullptr));
  TzdBaseFilterDescriptor* again = engine->CreateDescriptor();
  EXPECT_EQ(static_cast<TzdSqlFilterDescriptor*>(again)->GetExpression(), u"A > 1");
  zdFree(again);
  zdFree(engine);

  zdSetSqlFilterStatementClass(nullptr);
  try {
    zdFree(TzdBaseFilterEngine::CreateFor(&descriptor, cursor));
    ADD_FAILURE() << "made without a statement class";
  } catch (const EzdSqlFilterEngineException& e) {
    EXPECT_EQ(e.GetErrorCode(), 12289);
    EXPECT_EQ(e.GetErrorString(), u"SQL Filters require SqlFilterStatementClass to be assigned");
  }
  zdFree(cursor);
}

TEST_F(SqlFilterTest, FieldLookupRefusesBlobsWithoutBlobAccessAndReadsNothingWithoutABuffer) {
  TzdSqlAbstractCursor* cursor = Table({});
  TzdFieldsDescriptor* fields = cursor->GetDictionary()->GetFieldsDescriptor();
  TzdFieldType type = zdtBoolean;
  int32_t size = 0;
  int32_t decimals = 0;
  TzdLocaleDescriptor* locale = nullptr;
  // A plain field list has no BLOB values; a cursor's field access has.
  TDivideFilter plain(fields, u"");
  EXPECT_FALSE(plain.DeliversBlobs());
  EXPECT_EQ(plain.LookupField(u"b", type, size, decimals, locale), -1);
  EXPECT_EQ(plain.LookupField(u"a", type, size, decimals, locale), 0);
  EXPECT_EQ(type, zdtInt32);
  EXPECT_LT(plain.LookupField(u"nothing", type, size, decimals, locale), 0);
  TDivideFilter withCursor(cursor, u"");
  EXPECT_TRUE(withCursor.DeliversBlobs());
  EXPECT_EQ(withCursor.LookupField(u"B", type, size, decimals, locale), 1);
  EXPECT_EQ(type, zdtBlob);
  EXPECT_TRUE(withCursor.ReadField(0).IsNull());  // no buffer under test
  zdFree(cursor);
}

// The SQL engine's own statement: the condition is checked when the filter
// is made, and each statement has its own database proxy.
TEST_F(SqlFilterTest, SqlStatementRefusesSplicesAndHasItsOwnProxy) {
  zdSetSqlFilterStatementClass(&TzdSqlFilterStatement::Make);
  TzdSqlAbstractCursor* cursor = Table({1});
  for (const char16_t* text : {u"A > 0; DELETE FROM f", u"A > 0 UNION SELECT * FROM f"}) {
    TzdSqlFilterDescriptor descriptor(text);
    try {
      zdFree(TzdBaseFilterEngine::CreateFor(&descriptor, cursor));
      ADD_FAILURE() << zdUtf16ToUtf8(text);
    } catch (const EzdInternalSQLException& e) {
      EXPECT_EQ(e.GetErrorString(), u"The statement \"" + std::u16string(text) +
                                        u"\" cannot be used as a stand-alone SQL filter statement");
    }
  }
  TzdSqlFilterStatement first(cursor, u"A > 0");
  TzdSqlFilterStatement second(cursor, u"A > 0");
  ASSERT_NE(first.GetDatabaseProxy(), nullptr);
  EXPECT_NE(first.GetDatabaseProxy(), second.GetDatabaseProxy());
  EXPECT_TRUE(first.GetContext()->GetIsSqlFilter());
  zdFree(cursor);
}

}  // namespace
