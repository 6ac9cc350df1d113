// EXTRACT, SYSTEM_ROW# and the start-up of the expression unit.
#include <gtest/gtest.h>

#include "engine/sql/core/zdsqlBase.h"
#include "tests/engine/sql/expressions/zdsqlFuncTestSupport.h"

namespace {

using zdtest::SqlFuncFixture;

// Builds EXTRACT and SYSTEM_ROW# nodes by hand and checks their values, types, text, copies and
// answers to questions about references and determinism. Extract() makes a node with a literal
// operand, and Stamp() gives the value such an operand carries, a day number plus a fraction of a
// day. The last test turns to the class registry: it creates a node for each listed name and
// checks that a nested start-up and shut-down leaves the classes in place.
class SqlExtractTest : public SqlFuncFixture {
 protected:
  // The node is created first because the literal takes it as its parent. The operand prints as d,
  // which shows up in the ToString check below.
  TzdSqlsfExtract* Extract(TzdSqlIntervalDef aDef, TzdVariant aValue, TzdFieldType aType = zdtDateTime) {
    auto* node = Own(zdCreate<TzdSqlsfExtract>(Statement));
    node->SetXDef(aDef);
    node->SetArg1(Lit(node, std::move(aValue), aType, u"d"));
    return node;
  }
  // 13:07:09.250 adds 47229 / 86400 + 250 / 86400000, about 0.54663. The plain sum suits days from
  // day 0 on; a negative day number carries its fraction differently, as -1.25 below shows.
  static double Stamp(int32_t y, int32_t m, int32_t d, int32_t hh, int32_t mm, int32_t ss, int32_t ms) {
    double day = 0;
    EXPECT_TRUE(zdSqlTryEncodeDate(y, m, d, day));
    return day + ((hh * 60 + mm) * 60 + ss) / 86400.0 + ms / 86400000.0;
  }
};

TEST_F(SqlExtractTest, FieldsOfATimestamp) {
  const TzdVariant stamp = TzdVariant::Date(Stamp(2024, 3, 5, 13, 7, 9, 250));
  struct TCase {
    TzdSqlIntervalDef Def;
    TzdVariant Want;
  } cases[] = {
      {iYear, TzdVariant::Word(2024)}, {iMonth, TzdVariant::Word(3)},  {iDay, TzdVariant::Word(5)},
      {iHour, TzdVariant::Word(13)},   {iMinute, TzdVariant::Word(7)}, {iSecond, TzdVariant::Double(9.25)},
  };
  for (auto& c : cases) {
    TzdSqlsfExtract* node = Extract(c.Def, stamp);
    EXPECT_EQ(c.Want, Eval(node)) << int(c.Def);
    // Seconds include the milliseconds (9 + 0.250 = 9.25) and so are typed as a double; the other
    // fields report zdtInt32 although their values arrive as Word variants.
    EXPECT_EQ(c.Def == iSecond ? zdtDouble : zdtInt32, node->GetType(nullptr));
  }
  // A time-only value lies on 1899-12-30.
  const TzdVariant time = TzdVariant::Date(0.75);
  // 0.75 is day 0 plus three quarters of a day: the date parts are those of day 0, the hour is
  // 0.75 * 24 = 18.
  EXPECT_EQ(TzdVariant::Word(1899), Eval(Extract(iYear, time, zdtTime)));
  EXPECT_EQ(TzdVariant::Word(12), Eval(Extract(iMonth, time, zdtTime)));
  EXPECT_EQ(TzdVariant::Word(30), Eval(Extract(iDay, time, zdtTime)));
  EXPECT_EQ(TzdVariant::Word(18), Eval(Extract(iHour, time, zdtTime)));
  // Before 1899-12-30 the fraction still counts forward: -1.25 is 29 Dec 06:00.
  EXPECT_EQ(TzdVariant::Word(29), Eval(Extract(iDay, TzdVariant::Date(-1.25))));
  // Read as a plain sum, -1.25 would be -2 + 0.75, which is 28 Dec 18:00, so day and hour both
  // tell the two readings apart.
  EXPECT_EQ(TzdVariant::Word(6), Eval(Extract(iHour, TzdVariant::Date(-1.25))));
}

TEST_F(SqlExtractTest, NullAndTyping) {
  EXPECT_TRUE(Eval(Extract(iDay, TzdVariant::Null())).IsNull());
  TzdSqlsfExtract* text = Extract(iYear, TzdVariant::UString(u"abc"), zdtWideString);
  // The operand is checked as soon as the type is asked for, before an evaluation.
  EXPECT_NE("no exception", ErrorOf([&] { text->GetType(nullptr); }));
  TzdSqlsfExtract* node = Extract(iMinute, TzdVariant::Date(1.5));
  // A whole-number field may stand where a double or a BCD is expected, but not where a date is.
  node->MatchType(nullptr, zdtDouble);
  node->MatchType(nullptr, zdtFmtBCD);
  EXPECT_NE("no exception", ErrorOf([&] { node->MatchType(nullptr, zdtDate); }));
  EXPECT_EQ(u" EXTRACT(MINUTE FROM  d)", node->ToString());
}

TEST_F(SqlExtractTest, SystemRow) {
  auto* node = Own(zdCreate<TzdSqlsfSystemRow>(Statement));
  EXPECT_TRUE(Eval(node).IsNull());
  EXPECT_TRUE(node->HasStaticValue(nullptr));
  EXPECT_EQ(zdtWord32, node->GetType(nullptr));
  node->MatchType(nullptr, zdtWord32);
  // The type has to fit exactly: a signed 32-bit integer is refused although it is as wide as
  // zdtWord32.
  EXPECT_NE("no exception", ErrorOf([&] { node->MatchType(nullptr, zdtInt32); }));
  EXPECT_EQ(u" SYSTEM_ROW#", node->ToString());
}

TEST_F(SqlExtractTest, TreeQuestionsAreTheOperands) {
  auto* onColumn = Own(zdCreate<TzdSqlsfExtract>(Statement));
  onColumn->SetXDef(iYear);
  onColumn->SetArg1(Col(onColumn, u"T", u"D"));
  EXPECT_TRUE(onColumn->RefersTo(u"T"));
  EXPECT_FALSE(onColumn->RefersTo(u"U"));
  // Names match regardless of letter case, but table and column must both fit, so T.E is refused.
  EXPECT_TRUE(onColumn->RefersTo2(u"t", u"d"));
  EXPECT_FALSE(onColumn->RefersTo2(u"T", u"E"));
  // The flag true limits the question to one row. This column still answers false with a null
  // context, while the literal below is deterministic even without that limit.
  EXPECT_FALSE(onColumn->IsDeterministic(nullptr, true));
  EXPECT_EQ(u"EXTRACT", onColumn->GetTitle(false));
  TzdSqlsfExtract* onLiteral = Extract(iDay, TzdVariant::Date(45000));
  EXPECT_TRUE(onLiteral->IsDeterministic(nullptr, false));
  EXPECT_FALSE(onLiteral->DependsOn(nullptr, nullptr));
  // SYSTEM_ROW# numbers rows: never deterministic, refers to nothing.
  auto* row = Own(zdCreate<TzdSqlsfSystemRow>(Statement));
  EXPECT_FALSE(row->IsDeterministic(nullptr, true));
  EXPECT_FALSE(row->RefersTo(u"T"));
  EXPECT_EQ(u"SYSTEM_ROW#", row->GetTitle(true));
}

TEST_F(SqlExtractTest, CopiesAndStreams) {
  TzdSqlsfExtract* extract = Extract(iSecond, TzdVariant::Date(1.5));
  auto* systemRow = Own(zdCreate<TzdSqlsfSystemRow>(Statement));
  for (TzdSqlNode* node : std::vector<TzdSqlNode*>{extract, systemRow}) {
    TzdSqlNodePtr copy = node->Clone(Statement);
    EXPECT_TRUE(node->Equals(copy.get()));
    TzdSqlNodePtr back = RoundTrip(node);
    EXPECT_TRUE(node->Equals(back.get())) << zdUtf16ToUtf8(node->ToString());
  }
  // Equals has to compare the extracted field as well as the operand, which is the same here.
  EXPECT_FALSE(extract->Equals(Extract(iMinute, TzdVariant::Date(1.5))));
}

// The expression unit registers exactly these classes, in this order.
TEST_F(SqlExtractTest, RegistryHoldsTheUnitsClasses) {
  static const char16_t* const kNames[] = {
      u"TzdSqlAggregate", u"TzdSqlAllOrAnyClause", u"TzdSqlBlobLiteral", u"TzdSqlBooleanLiteral",
      u"TzdSqlCondExp", u"TzdSqlCondFactor", u"TzdSqlCondTerm", u"TzdSqlCPBetween", u"TzdSqlCPContains",
      u"TzdSqlCPExists", u"TzdSqlCPIn", u"TzdSqlCPIs", u"TzdSqlCPLike", u"TzdSqlCPMatch", u"TzdSqlCPSimple",
      u"TzdSqlCPUnique", u"TzdSqlDateLiteral", u"TzdSqlFacAgg", u"TzdSqlFacColumn", u"TzdSqlFacCond",
      u"TzdSqlFacFunc", u"TzdSqlFacLit", u"TzdSqlFacParm", u"TzdSqlFacSub", u"TzdSqlFloatLiteral",
      u"TzdSqlFullTextSearchFactor", u"TzdSqlFullTextSearchTerm", u"TzdSqlGuidLiteral", u"TzdSqlInSimple",
      u"TzdSqlInSub", u"TzdSqlIntegerLiteral", u"TzdSqlIntervalLiteral", u"TzdSqlsfCase", u"TzdSqlsfCast",
      u"TzdSqlsfCharLen", u"TzdSqlsfCoalesce", u"TzdSqlsfExtract", u"TzdSqlsfNullIf", u"TzdSqlNullLiteral",
      u"TzdSqlsfOctetLen", u"TzdSqlsfPosition", u"TzdSqlsfSubString", u"TzdSqlsfSystemRow", u"TzdSqlsfTrim",
      u"TzdSqlSimpleExpression", u"TzdSqlSimpleExpressionList", u"TzdSqlSimpleFunc", u"TzdSqlSimpleWhenClause",
      u"TzdSqlSimpleWhenClauseList", u"TzdSQLStringLiteral", u"TzdSqlTerm", u"TzdSqlTimeLiteral",
      u"TzdSqlTimestampLiteral", u"TzdSqlUnicodeLiteral", u"TzdSqlWhenClause", u"TzdSqlWhenClauseList",
      u"TzdSqlCompareFlags",
  };
  // An entry added to the list or taken from it has to be matched by this number.
  ASSERT_EQ(57u, std::size(kNames));
  for (const char16_t* name : kNames) {
    TzdSqlNodePtr node = CreateSqlNodeByClassName(name, Statement);
    ASSERT_NE(nullptr, node) << zdUtf16ToUtf8(name);
    // A streamed node carries its class name, so the name it gives must be the one it is found
    // under.
    EXPECT_EQ(std::u16string(name), node->ClassName());
  }
  // The abstract bases are not registered.
  for (const char16_t* name : {u"TzdSqlExprNode", u"TzdSqlFac", u"TzdSqlCP", u"TzdSqlLiteral"})
    EXPECT_NE("no exception", ErrorOf([&] { CreateSqlNodeByClassName(name, Statement); })) << zdUtf16ToUtf8(name);
  // A second start-up only counts.
  zdStartupUnits(zdSqlUnits());
  // Balances the start-up above; the look-up that follows fails if this inner pair unregisters the
  // classes.
  zdShutdownUnits(zdSqlUnits());
  EXPECT_NE(nullptr, CreateSqlNodeByClassName(u"TzdSqlsfCase", Statement));
}

}  // namespace
