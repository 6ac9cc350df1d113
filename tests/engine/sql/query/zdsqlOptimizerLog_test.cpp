// The optimizer log: the shared texts, "%.0n" numbers, the two levels, the
// indentation, suppression, the lazy forms that format nothing for a
// level that is off, and the key relation forms and reason line.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/sql/core/zdsqlBase_Batch.h"
#include "engine/sql/query/zdsqlOptimizerLog.h"
#include "engine/sql/query/zdsqlRowRange.h"
#include "tests/engine/sql/expressions/zdsqlCondExp_ConditionsTestSupport.h"

namespace {

using namespace zdtest;

// Pins the exact wording of the optimizer log, from the small text helpers up to whole key
// relation entries. The fixture owns a block that stores the lines and a log object that writes to
// it, so a test switches the block's levels and reads back what arrived. Calling TurnOn also moves
// the starting point for Lines, which lets one test check several stretches of output separately.
// The reason tests need no block, since they compare two hand-built key relations directly.
template <class T>
using TPtr = std::unique_ptr<T, TzdFreeDeleter>;

TEST(OptimizerLogTextTest, SharedTexts) {
  const std::pair<TzdSqlRelOp, const char16_t*> ops[] = {
      {roNone, u""},   {roEQ, u"="},           {roLE, u"<="},        {roL, u"<"},        {roG, u">"},      {roGE, u">="},
      {roNE, u"<>"}, {roBeginsWith, u"%"}, {roDoesNotBeginWith, u"%%"}, {roInList, u"IN"}, {roNotInList, u"NOTIN"}};
  for (const auto& [op, text] : ops) EXPECT_EQ(zdSqlLogRelOpText(op), text);
  EXPECT_EQ(zdSqlLogDupsText(idNone), u"Unique");
  EXPECT_EQ(zdSqlLogDupsText(idNull), u"Unique (ignore nulls)");
  EXPECT_EQ(zdSqlLogDupsText(idAll), u"Allow Dups");
  EXPECT_EQ(zdSqlLogNullBehaviourText(nbTop), u"nulls at top");
  EXPECT_EQ(zdSqlLogNullBehaviourText(nbBottom), u"nulls at bottom");
  EXPECT_EQ(zdSqlLogNullBehaviourText(nbAsAscend), u"nulls as ascend");
  EXPECT_EQ(zdSqlLogNullBehaviourText(nbFilterNull), u"no nulls");
  EXPECT_EQ(zdSqlLogNullBehaviourText(nbFilterNonNull), u"nulls only");
  // Joining both results checks two values in one comparison; the order of the calls decides the
  // order in the expected text.
  EXPECT_EQ(zdSqlLogFilterText(true) + zdSqlLogFilterText(false), u"FilteredUnfiltered");
  EXPECT_EQ(zdSqlLogDirectionText(false) + zdSqlLogDirectionText(true), u"descendingascending");
  EXPECT_EQ(zdSqlLogCaseText(false) + zdSqlLogCaseText(true), u"case-sensitivecase-insensitive");
  EXPECT_EQ(zdSqlLogFlagText(true) + zdSqlLogFlagText(false), u"TRUEFALSE");
  EXPECT_EQ(zdSqlLogYesNoText(true) + zdSqlLogYesNoText(false), u"YesNo");
}

TEST(OptimizerLogTextTest, NumbersUseCommasBetweenThousandsAndNoDecimals) {
  EXPECT_EQ(zdSqlLogNumber(0), u"0");
  EXPECT_EQ(zdSqlLogNumber(999), u"999");
  EXPECT_EQ(zdSqlLogNumber(1234567), u"1,234,567");
  // Rounding comes before grouping: 999.5 becomes 1000 and so gains a comma, while 999 above has
  // none.
  EXPECT_EQ(zdSqlLogNumber(999.5), u"1,000");
  EXPECT_EQ(zdSqlLogNumber(-1234), u"-1,234");
  EXPECT_EQ(zdSqlLogFormatNumber(u"Rows written: %.0n", 1000002), u"Rows written: 1,000,002");
}

class OptimizerLogTest : public ::testing::Test, public CondTestBase {
 protected:
  void SetUp() override {
    // The condition support is started first and stopped last, so the block lives entirely inside
    // it.
    StartCond();
    Block.reset(zdCreate<TzdSqlBlock>(nullptr));
    Log.SetBlock(Block.get());
  }
  void TearDown() override {
    Block.reset();
    StopCond();
  }
  // The lines written since the batch's own header, without the time.
  std::vector<std::u16string> Lines() {
    std::vector<std::u16string> lines;
    // The list can be null while logging has not been switched on, and that counts as no lines.
    const TzdSqlLogList* list = Block->GetLogList();
    if (list == nullptr) return lines;
    // Cuts each line just after the first "] ", so every stored line must contain that mark.
    // Indentation comes after it and survives, which is why "  built" can be expected below.
    for (int i = Skip; i < list->Count(); ++i) lines.push_back(list->Get(i).substr(list->Get(i).find(u"] ") + 2));
    return lines;
  }
  void TurnOn(bool aVerbose) {
    // Logging goes on before the count is read, because GetLogList may give null until then. Lines
    // already present, such as the header or an earlier stretch of the test, fall below Skip.
    Block->SetLogging(true);
    Block->SetVerboseLogging(aVerbose);
    Skip = Block->GetLogList()->Count();
  }

  TzdSqlOwned<TzdSqlBlock> Block;
  TzdSqlOptimizerLog Log;
  int Skip = 0;
};

TEST_F(OptimizerLogTest, LevelsIndentationAndSuppression) {
  // Counts how often the lazy text is really built, which shows whether a call that wrote nothing
  // also did no formatting.
  int built = 0;
  auto build = [&] {
    ++built;
    return std::u16string(u"built");
  };
  // Off: nothing written and nothing formatted.
  Log.LogNormalF(build);
  Log.LogVerboseF(build);
  Log.LogFlag(u"flag", true);
  EXPECT_EQ(built, 0);
  EXPECT_FALSE(Log.NormalOn());
  // At the normal level LogVerbose, LogVerboseF and LogNumber leave no line, and the lazy form
  // does not call build.
  TurnOn(false);
  Log.LogNormal(u"normal");
  Log.LogVerbose(u"verbose");
  Log.LogVerboseF(build);
  Log.LogNumber(u"n", 3);
  EXPECT_EQ(built, 0);
  {
    // The indent lasts as long as this object, so the closing brace ends it and "back" starts at
    // the margin again.
    TzdSqlLogIndent indent(Log);
    Log.LogNormalF(build);
  }
  Log.LogNormal(u"back");
  EXPECT_EQ(Lines(), (std::vector<std::u16string>{u"normal", u"  built", u"back"}));
  TurnOn(true);
  Log.LogVerbose(u"verbose");
  Log.LogFlag(u"New key is unique", true);
  Log.LogNumber(u"Columns", 12);
  EXPECT_EQ(Lines(), (std::vector<std::u16string>{u"verbose", u"New key is unique TRUE", u"Columns 12"}));
  // Suppression wins even with both levels on: no line is added, and built keeps the 1 from the
  // indented call.
  Log.SetSuppressed(true);
  const size_t before = Lines().size();
  Log.LogNormalF(build);
  Log.LogNormal(u"x");
  EXPECT_EQ(Lines().size(), before);
  EXPECT_EQ(built, 1);
  // A log that was given no block drops its lines, accepts an indent and reports the verbose level
  // as off.
  TzdSqlOptimizerLog none;
  none.LogNormal(u"nowhere");
  none.Indent();
  EXPECT_FALSE(none.VerboseOn());
}

TEST_F(OptimizerLogTest, KeyRelationForms) {
  // One OR term with two AND factors, 1 > 5 and 1 < 9. Their truth does not matter here; they
  // supply the operands and the factor text.
  TzdSqlCondExp* cond = Cond({{{Cmp(Int(1), roG, Int(5))}, {Cmp(Int(1), roL, Int(9))}}});
  TzdSqlCondTerm* term = cond->GetCondTerm(0);
  // Fetches the right operand of factor i, 5 for 0 and 9 for 1. The cast is unchecked and relies
  // on the factors being simple comparisons.
  auto arg = [&](int i) {
    return static_cast<TzdSqlCPSimple*>(term->GetCondFactor(i)->GetCondPrimary())->GetSimpleExp2();
  };
  TPtr<TzdSqlKeyRelation> relation(zdCreate<TzdSqlKeyRelation>());
  relation->SetIndexName(u"ByX");
  // The key has two columns but one segment is added below, so the verbose form must show 2 and 1
  // as separate counts.
  relation->SetRelationKeyFieldCount(2);
  relation->SetCondFactor(term->GetCondFactor(0));
  TzdSqlKeyRelationSegmentData* s = relation->AddSegment();
  s->RelationOperator = roG;
  s->ArgExpression = arg(0);
  s->RelationOperatorB = roL;
  s->ArgExpressionB = arg(1);
  // The operands' own text is used in the expectation, so the test does not depend on how a
  // literal is rendered.
  const std::u16string five = arg(0)->ToString(), nine = arg(1)->ToString();
  TurnOn(true);
  // The short form gives the first four expected lines, ending in dashes; the verbose form gives
  // the other seven, ending in equals signs.
  zdSqlLogKeyRelation(Log, relation.get());
  zdSqlLogKeyRelationVerbose(Log, relation.get());
  const std::vector<std::u16string> expected = {u"Index name:ByX",
                                                u"Primary relation: > " + five,
                                                u"Secondary relation: < " + nine,
                                                u"---------------",
                                                u"Conditional factor:" + term->GetCondFactor(0)->ToString(),
                                                u"Index name:ByX",
                                                u"Columns in the key:2",
                                                u"Columns in the relation:1",
                                                u"Primary relation: > " + five,
                                                u"Secondary relation: < " + nine,
                                                u"==============="};
  EXPECT_EQ(Lines(), expected);
}

TEST(OptimizerLogReasonTest, WhyTheNewKeyRelationWon) {
  // Adds one segment per operator, then puts aB on the bottom segment as the second bound that
  // closes the interval. The cases pass at least one operator, so there is a bottom segment to
  // set.
  auto make = [](std::vector<TzdSqlRelOp> aOps, bool aUnique, TzdSqlRelOp aB = roNone) {
    TPtr<TzdSqlKeyRelation> r(zdCreate<TzdSqlKeyRelation>());
    for (TzdSqlRelOp op : aOps) r->AddSegment()->RelationOperator = op;
    r->GetBottomSegment()->RelationOperatorB = aB;
    r->SetRelationKeyIsUnique(aUnique);
    return r;
  };
  struct TCase {
    TPtr<TzdSqlKeyRelation> New, Old;
    const char16_t* Reason;
  };
  // Two cases differ from what the arguments suggest. The first passes aUnique as false for both
  // keys, yet an equality against an open range is reported as unique. The fourth has one equality
  // against an IN list, and the reason is the segment count, 2 against 1, not more equal segments.
  // Two equal relations give an empty reason.
  TCase cases[] = {
      {make({roEQ}, false), make({roG}, false), u"New key is unique"},
      {make({roG}, false, roL), make({roG}, false), u"New key is a closed interval"},
      {make({roEQ, roEQ, roG}, false, roL), make({roEQ, roG}, false, roL), u"New key has more equal segments"},
      {make({roEQ, roG}, false, roL), make({roInList}, false), u"New key has more segments"},
      {make({roG}, true), make({roG}, false), u"New key is unique"},
      {make({roG}, false), make({roG}, false), u""},
  };
  for (const TCase& c : cases) EXPECT_EQ(zdSqlBetterReasonText(c.New.get(), c.Old.get()), c.Reason);
}

}  // namespace
