// The execution context: locals with their defaults, and the scopes that
// BREAK, CONTINUE and RETURN walk.
#include <gtest/gtest.h>

#include "engine/sql/core/zdsqlBase.h"
#include "engine/sql/expressions/zdsqlCondExp_Literals.h"
#include "engine/sql/expressions/zdsqlFunctions.h"
#include "engine/sql/expressions/zdsqlPSM_ParmDef.h"
#include "tests/engine/sql/core/zdsqlCoreTestSupport.h"

namespace {

using namespace zdtest;

// A literal of a fixed value.
class TFixedLiteral : public TzdSqlLiteral {
 public:
  ZD_DECLARE_CLASS(TFixedLiteral, TzdSqlLiteral)
  using TzdSqlLiteral::TzdSqlLiteral;
  TzdVariant GetValue(TzdSqlContext*) override { return Value; }
  TzdVariant Value;
};

TzdSqlParmDef* Local(const std::u16string& aName, TzdSqlDefaultType aDefault, TzdSqlLiteral* aLiteral = nullptr) {
  return zdCreate<TzdSqlParmDef>(aName, zdtInt32, 0, 0, u"", 0, u"", 0, pmInOut, aDefault, aLiteral);
}

TEST(SqlContext, LocalsStartWithTheirDefaults) {
  auto* literal = zdCreate<TFixedLiteral>(nullptr);
  literal->Value = TzdVariant::Integer(42);
  std::vector<TzdSqlOwned<TzdSqlParmDef>> defs;
  defs.emplace_back(Local(u"Count", dtLiteral, literal));
  defs.emplace_back(Local(u"Day", dtDate));
  defs.emplace_back(Local(u"Moment", dtTime));
  defs.emplace_back(Local(u"Id", dtNewGuid));
  defs.emplace_back(Local(u"Who", dtCurrentUser));
  defs.emplace_back(Local(u"Nothing", dtNull));
  TzdFastStringListIC list;
  for (auto& def : defs) list.AddObject(def->GetNameStr(), def.get());

  TzdSqlOwned<TzdSqlContext> context(zdCreate<TzdSqlContext>(nullptr, 45000.75, nullptr));
  context->DefineLocals(list);
  EXPECT_EQ(context->GetValue(u"count").GetInt(), 42);  // names regardless of case
  EXPECT_EQ(context->GetValue(u"Day").GetFloat(), 45000.0);
  EXPECT_EQ(context->GetValue(u"Moment").GetFloat(), 0.75);
  const std::u16string guid = context->GetValue(u"Id").GetText();
  EXPECT_EQ(guid.size(), 38u);
  EXPECT_EQ(guid.front(), u'{');
  EXPECT_NE(guid, zdSqlNewGuidText());
  EXPECT_TRUE(context->GetValue(u"Who").IsEmpty());
  EXPECT_TRUE(context->GetValue(u"Nothing").IsNull());
  EXPECT_TRUE(context->GetValue(kzdSqlNoHashJoinLocal).IsNull());
  EXPECT_TRUE(context->GetValue(u"$sql$no_merge_join").IsNull());

  TzdSqlParmDef* def = nullptr;
  TzdVariant* value = context->LookUpLocal(u"COUNT", def);
  ASSERT_NE(value, nullptr);
  EXPECT_EQ(def, defs[0].get());
  context->SetValue(u"Count", TzdVariant::Integer(7), nullptr);
  EXPECT_EQ(value->GetInt(), 7);  // the address stays the value's
  context->SetToDefault(u"Count");
  EXPECT_EQ(value->GetInt(), 42);
  EXPECT_EQ(context->LookUpLocal(u"Missing", def), nullptr);
  EXPECT_TRUE(context->TryGetValue(u"Missing").IsNull());

  std::u16string message;
  SqlRaised([&] { context->GetValue(u"Missing"); }, &message);
  EXPECT_EQ(message, u"Error in TzdSqlContext.GetValue - local variable Missing not found");
  SqlRaised([&] { context->SetValue(u"Missing", TzdVariant::Null(), nullptr); }, &message);
  EXPECT_EQ(message, u"Error in TzdSqlContext.SetValue - local variable Missing not found");
  SqlRaised([&] { context->SetToDefault(u"Missing"); }, &message);
  EXPECT_EQ(message, u"Error in TzdSqlContext.SetValue - local variable Missing not found");
}

// A context made ready for another run starts as a new one would: the
// new start time in the defaults, no scope, no state of the last run.
TEST(SqlContext, AResetContextStartsAsANewOne) {
  std::vector<TzdSqlOwned<TzdSqlParmDef>> defs;
  defs.emplace_back(Local(u"Day", dtDate));
  defs.emplace_back(Local(u"Nothing", dtNull));
  TzdFastStringListIC list;
  for (auto& def : defs) list.AddObject(def->GetNameStr(), def.get());
  TzdSqlOwned<TzdSqlContext> context(zdCreate<TzdSqlContext>(nullptr, 45000.75, nullptr));
  context->DefineLocals(list);
  context->SetValue(u"Nothing", TzdVariant::Integer(3), nullptr);
  context->PushExecScope(zdCreate<TzdSqlExecScope>(estLoop));
  context->SetRowsAffected(4);
  context->SetExceptionErrorCode(5);
  context->RecordsRead = 6;
  const uint32_t generation = context->Generation;

  context->ResetForCall(nullptr, 46000.25, nullptr);
  EXPECT_EQ(context->GetValue(u"Day").GetFloat(), 46000.0);
  EXPECT_TRUE(context->GetValue(u"Nothing").IsNull());
  EXPECT_TRUE(context->GetValue(kzdSqlNoHashJoinLocal).IsNull());
  EXPECT_EQ(context->GetScopeCount(), 0);
  EXPECT_EQ(context->GetRowsAffected(), 0);
  EXPECT_EQ(context->GetExceptionErrorCode(), 0u);
  EXPECT_EQ(context->RecordsRead, 0);
  EXPECT_NE(context->Generation, generation);
}

// A context with the given scopes, innermost last, each with three
// statements and at its first.
TzdSqlOwned<TzdSqlContext> WithScopes(std::initializer_list<TzdSqlExecScopeType> aTypes) {
  TzdSqlOwned<TzdSqlContext> context(zdCreate<TzdSqlContext>(nullptr, 0.0, nullptr));
  for (TzdSqlExecScopeType type : aTypes) {
    context->PushExecScope(zdCreate<TzdSqlExecScope>(type));
    context->SetEndPC(3);
    context->Next();
  }
  return context;
}

TEST(SqlContext, BreakContinueAndReturnWalkTheScopes) {
  // BREAK in a block inside a loop ends the block and the loop only.
  auto context = WithScopes({estMainBlock, estLoop, estBlock});
  context->Break();
  EXPECT_TRUE(context->GetScope(2)->Done());
  EXPECT_TRUE(context->GetScope(1)->GetBreakCalled());
  EXPECT_FALSE(context->GetScope(0)->Done());

  // Outside any loop every scope is broken, then the error is raised.
  context = WithScopes({estMainBlock, estBlock});
  std::u16string message;
  SqlRaised([&] { context->Break(); }, &message);
  EXPECT_EQ(message, u"BREAK may not appear outside loops");
  EXPECT_TRUE(context->GetScope(0)->GetBreakCalled());
  EXPECT_TRUE(context->GetScope(1)->GetBreakCalled());

  // CONTINUE ends the loop's round without breaking it.
  context = WithScopes({estMainBlock, estLoop, estBlock});
  context->Continue();
  EXPECT_TRUE(context->GetScope(2)->GetBreakCalled());
  EXPECT_TRUE(context->GetScope(1)->Done());
  EXPECT_FALSE(context->GetScope(1)->GetBreakCalled());
  context = WithScopes({estBlock});
  SqlRaised([&] { context->Continue(); }, &message);
  EXPECT_EQ(message, u"CONTINUE may not appear outside loops");
  EXPECT_TRUE(context->GetScope(0)->Done());
  SqlRaised([&] { context->GetScope(0)->Continue(); }, &message);
  EXPECT_EQ(message, u"Continue is not allowed here");

  // RETURN ends everything up to the routine's main block.
  context = WithScopes({estMainBlock, estMainBlock, estLoop});
  context->Return();
  EXPECT_TRUE(context->GetScope(2)->Done());
  EXPECT_TRUE(context->GetScope(1)->Done());
  EXPECT_FALSE(context->GetScope(0)->Done());
  context = WithScopes({estLoop});
  SqlRaised([&] { context->Return(); }, &message);
  EXPECT_EQ(message, u"RETURN may not appear outside loops");

  // Every move advances the generation; without a scope the moves assert.
  context = WithScopes({estBlock});
  const uint32_t before = context->Generation;
  context->Next();
  EXPECT_NE(context->Generation, before);
  context->PopExecScope();
  EXPECT_THROW(context->Next(), EzdAssertionFailed);
}

TEST(SqlContext, WorkingMemoryBudgetHasAFloorAndRefusesWhatDoesNotFit) {
  // Without a server database the budget is the floor.
  TzdSqlContext context(nullptr, 0, nullptr);
  EXPECT_EQ(context.GetWorkMemBudget(), kzdSqlMinWorkMemBudget);
  context.SetWorkMemBudget(1000);
  EXPECT_TRUE(context.ReserveWorkMem(600));
  EXPECT_FALSE(context.ReserveWorkMem(401));  // refused whole
  EXPECT_EQ(context.GetWorkMemUsed(), 600);
  EXPECT_TRUE(context.ReserveWorkMem(400));
  context.ReleaseWorkMem(1000);
  EXPECT_EQ(context.GetWorkMemUsed(), 0);
  EXPECT_TRUE(context.ReserveWorkMem(1000));
}

// The available memory is read again only when the sample is too old, the
// clock went back, or another buffer manager asks; each read's own value
// is what the callers get until the next read.
TEST(SqlContext, AvailableMemoryIsSampledPerSourceAndAge) {
  int reads = 0;
  const auto read = [&reads] { return int64_t(1000) * ++reads; };
  const int sourceA = 0, sourceB = 0;
  // Far from any time a real context uses, so its samples do not interfere.
  const uint64_t t0 = uint64_t(1) << 60;
  struct TStep {
    const void* Source;
    uint64_t Now;
    int64_t Expected;
    int Reads;
  };
  const TStep steps[] = {
      {&sourceA, t0, 1000, 1},                              // first: read
      {&sourceA, t0 + kzdSqlRamSampleMs - 1, 1000, 1},      // young: kept
      {&sourceA, t0 + kzdSqlRamSampleMs, 2000, 2},          // old: read again
      {&sourceB, t0 + kzdSqlRamSampleMs, 3000, 3},          // another source
      {&sourceA, t0 + kzdSqlRamSampleMs + 1, 4000, 4},      // back to A: read
      {&sourceA, t0, 5000, 5},                              // clock went back
  };
  for (const TStep& step : steps) {
    EXPECT_EQ(zdSqlAvailableRamSample(step.Source, step.Now, read), step.Expected) << step.Now - t0;
    EXPECT_EQ(reads, step.Reads) << step.Now - t0;
  }
}

}  // namespace
