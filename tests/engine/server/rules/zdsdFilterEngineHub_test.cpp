/*
 * Exercises how several record filters are joined behind one pointer, as a cursor would hold them.
 * Combining and removing both take that pointer by reference and may replace what it points to: a
 * single engine, a hub over several, or null. Callback filters over overlapping Id ranges make it
 * visible which members took part in a decision. Other tests cover the lookup of engines by
 * descriptor class and the way from a descriptor hub to an engine hub and back.
 */
#include "engine/server/rules/zdsdFilterEngineHub.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "engine/server/rules/zdsdFilterEngineCallback.h"
#include "tests/engine/server/zdsdFilterEngineTestSupport.h"
#include "tests/engine/server/zdsdServerEngineTestSupport.h"

namespace {

using namespace zdtest;

// A callback filter that passes the records whose Id is in [aLow, aHigh]
// and counts its calls.
struct TRangeFilter {
  // The address of this struct is the callback's cookie, so it has to outlive every engine made
  // from it. The fixture keeps its ranges as members for that reason.
  TFilterTable* Table = nullptr;
  int32_t Low = 0, High = 0;
  int Calls = 0;
};

TzdBaseFilterEngine* RangeFilter(TRangeFilter& aRange) {
  TzdCallbackFilterDescriptor descriptor(&aRange, [](void* aCookie, const void* aRecord) {
    auto& range = *static_cast<TRangeFilter*>(aCookie);
    ++range.Calls;
    const TzdVariant id = range.Table->Fields().fsdGetFieldByIndexAsVariant(aRecord, 0);
    // A NULL Id is refused whatever the range.
    return !id.IsNull() && id.AsInt64() >= range.Low && id.AsInt64() <= range.High;
  });
  TzdBaseFilterEngine* engine = TzdBaseFilterEngine::CreateFor(&descriptor, &aRange.Table->Fields());
  // Engines are made inactive and would pass every record, so the new one is switched on by its
  // own ID.
  EXPECT_EQ(engine->ActivateFilter(engine->GetFilterID()), 0u);
  return engine;
}

class FilterHubTest : public ::testing::Test {
 protected:
  // Runs before the fixture's members are destroyed, so the filter goes while the table and the
  // ranges it refers to still exist.
  void TearDown() override { zdFree(Filter); }
  std::vector<uint8_t> Record(int32_t aId) {
    std::vector<uint8_t> r = Table.NewRecord();
    Table.Set(r, kId, TzdVariant::Integer(aId));
    return r;
  }
  // No filter at all passes every record, the same as an inactive one.
  bool Passes(int32_t aId) { return Filter == nullptr || Filter->MatchesBuffer(Record(aId).data()); }

  TFilterTable Table;
  // The owner's reference to its top filter, as a cursor keeps it.
  TzdBaseFilterEngine* Filter = nullptr;
  // The ranges overlap in 8 to 10 only, so 9 passes all three, 4 passes Low alone and 12 passes
  // Mid and High but not Low.
  TRangeFilter Low{&Table, 0, 10}, Mid{&Table, 5, 20}, High{&Table, 8, 30};
};

class TzdUnheardOfFilterDescriptor : public TzdBaseFilterDescriptor {
  ZD_CLASS_NAME(TzdUnheardOfFilterDescriptor)
};

TEST_F(FilterHubTest, EnginesAreFoundByTheirDescriptorsClassName) {
  TzdUnheardOfFilterDescriptor unknown;
  const TRaised raised = Raised([&] { TzdBaseFilterEngine::CreateFor(&unknown, nullptr); });
  EXPECT_EQ(raised.Code, 15503u);
  EXPECT_TRUE(raised.Says(u"Unknown Filter engine: \"TzdUnheardOfFilterEngine\""));

  // The storage layer's factory is ours once the server units run.
  ASSERT_EQ(zdGetFilterEngineFactory(), &zdCreateFilterEngine);
  // This callback refuses every record, so a record that passes shows that the callback did not
  // decide.
  TzdCallbackFilterDescriptor callback(nullptr, [](void*, const void*) { return false; });
  IzdFilterEngine* made = zdGetFilterEngineFactory()(&callback, &Table.Fields());
  EXPECT_FALSE(made->GetActive()) << "made inactive";
  EXPECT_TRUE(made->MatchesBuffer(Record(1).data())) << "an inactive filter passes everything";
  EXPECT_EQ(made->ActivateFilter(kzdAllFilters), 0u);
  EXPECT_FALSE(made->MatchesBuffer(Record(1).data()));
  made->FreeFilter();

  // An engine handed a descriptor of another family's class refuses it.
  EXPECT_THROW(zdCreate<TzdFilterEngineHub>(&callback, &Table.Fields()), EzdInvalidCast);
}

TEST_F(FilterHubTest, AHubCombinesItsMembersAndIsAPlainEngineAgainWithOneLeft) {
  // Filter is null here, so the first Combine simply stores the engine in it. The second call puts
  // a hub in its place and the third adds to that hub instead of nesting another one.
  TzdFilterEngineHub::Combine(Filter, RangeFilter(Low));
  const uint32_t low = Filter->GetFilterID();
  EXPECT_EQ(dynamic_cast<TzdFilterEngineHub*>(Filter), nullptr) << "one filter needs no hub";
  TzdFilterEngineHub::Combine(Filter, RangeFilter(Mid));
  // Members keep the order in which they were combined, so index 1 is Mid. The IDs are noted now
  // because switching and removing go by ID.
  const uint32_t mid = static_cast<TzdFilterEngineHub*>(Filter)->fehGetFilter(1)->GetFilterID();
  TzdFilterEngineHub::Combine(Filter, RangeFilter(High));
  auto* hub = dynamic_cast<TzdFilterEngineHub*>(Filter);
  ASSERT_NE(hub, nullptr);
  EXPECT_EQ(hub->FilterCount(), 3);
  const uint32_t high = hub->fehGetFilter(2)->GetFilterID();
  EXPECT_TRUE(Passes(9));
  EXPECT_FALSE(Passes(4));
  // The members are asked in order, up to the first refusal.
  Low.Calls = Mid.Calls = High.Calls = 0;
  // Low is asked first and refuses 12, so Mid and High are not called and the sum is 1.
  EXPECT_FALSE(Passes(12));
  EXPECT_EQ(Low.Calls + Mid.Calls + High.Calls, 1);

  // A member's ID switches that member only, no ID every member.
  EXPECT_EQ(Filter->DeactivateFilter(low), 0u);
  // Without Low the common range is 8 to 20.
  EXPECT_TRUE(Passes(12));
  // The hub counts as active as long as some members still are.
  EXPECT_TRUE(Filter->GetActive());
  EXPECT_EQ(Filter->DeactivateFilter(kzdAllFilters), 0u);
  EXPECT_FALSE(Filter->GetActive());
  EXPECT_TRUE(Filter->IsEvalRemote());
  EXPECT_TRUE(Passes(100));
  EXPECT_EQ(Filter->ActivateFilter(kzdAllFilters), 0u);
  EXPECT_FALSE(Passes(4));
  // An ID that belongs to no member gives error 10050.
  EXPECT_EQ(Filter->ActivateFilter(high + 1000), 10050u);

  // A duplicate filters alike, independent of the original.
  std::unique_ptr<TzdBaseFilterEngine, TzdFreeDeleter> copy(Filter->Duplicate(&Table.Fields()));
  ASSERT_NE(dynamic_cast<TzdFilterEngineHub*>(copy.get()), nullptr);
  // The copy is switched on explicitly, so the checks do not depend on the state in which it was
  // made.
  EXPECT_EQ(copy->ActivateFilter(kzdAllFilters), 0u);
  EXPECT_TRUE(copy->MatchesBuffer(Record(9).data()));
  EXPECT_FALSE(copy->MatchesBuffer(Record(12).data()));
  copy.reset();

  // Removing: an unknown ID changes nothing; down to one member the hub
  // hands it back and goes.
  EXPECT_EQ(Filter->RemoveFilter(high + 1000, Filter), 10050u);
  // The call may destroy the very object it is made on, so afterwards only the updated Filter may
  // be used, not the earlier hub pointer.
  EXPECT_EQ(Filter->RemoveFilter(mid, Filter), 0u);
  ASSERT_NE(dynamic_cast<TzdFilterEngineHub*>(Filter), nullptr);
  EXPECT_EQ(static_cast<TzdFilterEngineHub*>(Filter)->FilterCount(), 2);
  EXPECT_EQ(Filter->RemoveFilter(high, Filter), 0u);
  ASSERT_NE(Filter, nullptr);
  EXPECT_EQ(dynamic_cast<TzdFilterEngineHub*>(Filter), nullptr);
  // The surviving engine is Low itself, still under its old ID. Its range of 0 to 10 now decides
  // alone, so 3 passes although Mid and High would have refused it.
  EXPECT_EQ(Filter->GetFilterID(), low);
  EXPECT_TRUE(Passes(3));
  EXPECT_FALSE(Passes(11));
  EXPECT_EQ(Filter->RemoveFilter(low, Filter), 0u);
  // Taking out the last filter leaves the owner with null, which means no filtering.
  EXPECT_EQ(Filter, nullptr);
}

TEST_F(FilterHubTest, AHubIsMadeFromAndDescribedByADescriptorHub) {
  TzdFilterDescriptorHub descriptor;
  descriptor.AddFilter(zdCreate<TzdSimpleExpressionFilterDescriptor>(
      Build(Compare(kzdCanGe, Field(kId), Int32(5))), -1));
  // Accepts any record that is not null, so the expression Id >= 5 alone decides the results
  // below.
  descriptor.AddFilter(zdCreate<TzdCallbackFilterDescriptor>(
      nullptr, [](void*, const void* aRecord) { return aRecord != nullptr; }));
  Filter = TzdBaseFilterEngine::CreateFor(&descriptor, &Table.Fields());
  ASSERT_EQ(static_cast<TzdFilterEngineHub*>(Filter)->FilterCount(), 2);
  EXPECT_EQ(Filter->ActivateFilter(kzdAllFilters), 0u);
  EXPECT_TRUE(Passes(5));
  EXPECT_FALSE(Passes(4));

  std::unique_ptr<TzdBaseFilterDescriptor, TzdFreeDeleter> again(Filter->CreateDescriptor());
  auto* hub = dynamic_cast<TzdFilterDescriptorHub*>(again.get());
  ASSERT_NE(hub, nullptr);
  ASSERT_EQ(hub->FilterCount(), 2);
  // The description keeps the order of the members and returns the expression block byte for byte.
  EXPECT_EQ(static_cast<TzdSimpleExpressionFilterDescriptor*>(hub->fdhGetFilter(0))->GetExpression(),
            Build(Compare(kzdCanGe, Field(kId), Int32(5))));
  hub->RemoveFilter(hub->fdhGetFilter(0));
  EXPECT_EQ(hub->FilterCount(), 1);
  // The callback descriptor has moved up from index 1 to 0.
  EXPECT_NE(dynamic_cast<TzdCallbackFilterDescriptor*>(hub->fdhGetFilter(0)), nullptr);
}

}  // namespace
