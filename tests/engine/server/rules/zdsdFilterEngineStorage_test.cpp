// The filter engines inside the storage engines: a key filter and a record
// filter on a B*-tree walk, a record filter on a record engine's walk, and
// an index key whose descriptor carries a filter.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "engine/server/rules/zdsdFilterEngineCallback.h"
#include "engine/server/rules/zdsdFilterEngineHub.h"
#include "engine/storage/keys/zdsdKeyEngines.h"
#include "tests/engine/server/zdsdFilterEngineTestSupport.h"
#include "tests/engine/storage/zdseIndexEngineStaticKeyBstarTreeTestSupport.h"

namespace {

using zdtest::Binary;
using zdtest::Build;
using zdtest::Compare;
using zdtest::Field;
using zdtest::Int32;

// Shares one B*-tree, one record engine and one table between the tests. The tests read field A
// back through AOf, so the expected lists hold plain numbers.
class FilteredWalkTest : public zdtest::BstarTreeFixture {
 protected:
  void SetUp() override {
    // The key engines unit starts before the base fixture and, in TearDown, shuts down after it,
    // so it is up for as long as the tree and its key engine exist.
    zdStartupUnit(zdsdKeyEnginesUnit);
    BstarTreeFixture::SetUp();
  }
  void TearDown() override {
    BstarTreeFixture::TearDown();
    zdShutdownUnit(zdsdKeyEnginesUnit);
  }

  // Records A = 1 .. 60 (A NULL for the multiples of 7), each with its key,
  // over several levels of 10-slot leaves.
  void Fill() {
    MakeIndex(380, idAll, zdbs4k, true);
    zdtest::TTransPtr t = Begin();
    for (int32_t v = 1; v <= 60; ++v) {
      // Eight of the 60 records have a NULL A: 7, 14, 21, 28, 35, 42, 49 and 56. The expected
      // lists below skip these numbers.
      const bool null = v % 7 == 0;
      const std::vector<uint8_t> record = Record(v, null);
      TzdRecordRef ref = 0;
      records->AddRecord(t.get(), ref, record.data());
      ASSERT_TRUE(Insert(t.get(), v, ref, nullptr, null));
    }
    t->Commit();
  }

 public:
  // NULL becomes -1, which no stored value can equal. The method is public because the callback in
  // a test calls it through a FilteredWalkTest pointer, and the test class, being derived, could
  // not reach a protected member that way.
  int32_t AOf(const void* aRecord) {
    const TzdVariant a = table.Fields().fsdGetFieldByIndexAsVariant(aRecord, 0);
    return a.IsNull() ? -1 : static_cast<int32_t>(a.AsInt64());
  }
};

TEST_F(FilteredWalkTest, KeyAndRecordFiltersOfATreeWalk) {
  Fill();
  // The key filter reads the key's fields (by name), the record filter
  // the record's.
  auto keyFilter = zdtest::ExpressionFilter(
      Build(Binary(kzdCanAnd, Compare(kzdCanGe, Field(1, "A"), Int32(20)), Compare(kzdCanLt, Field(1, "A"), Int32(30)))),
      tree->GetKeyEngine());
  // The key filter leaves 20 to 29 without the NULLs at 21 and 28, since a comparison with NULL
  // does not hold. This filter then takes out 25, so seven values remain.
  auto recordFilter = zdtest::ExpressionFilter(Build(Compare(kzdCanNe, Field(1, "A"), Int32(25))), &table.Fields());
  TzdIndexPathPtr path(tree->CreateIndexPath());
  std::vector<int32_t> seen;
  const TzdRecordIterator collect = [&](void*, TzdRecordRef, const void* aRecord) {
    seen.push_back(AOf(aRecord));
    return rirContinue;
  };
  // The key callback lets the walk go on at each key, so the two filters alone decide which
  // records reach collect.
  const TzdKeyIterator keys = [](void*, int64_t, const void*) { return kirContinue; };
  // One default range serves as both ends, which leaves the walk unbounded.
  const TzdRangeInfo whole;
  tree->Iterate(nullptr, path.get(), nullptr, keys, collect, nullptr, whole, whole, recordFilter.get(),
                keyFilter.get());
  EXPECT_EQ(seen, (std::vector<int32_t>{20, 22, 23, 24, 26, 27, 29}));
  seen.clear();
  // The tree hands out keys in order, so the backward walk must give exactly the reverse list.
  tree->IterateBackward(nullptr, path.get(), nullptr, keys, collect, nullptr, whole, whole, recordFilter.get(),
                        keyFilter.get());
  EXPECT_EQ(seen, (std::vector<int32_t>{29, 27, 26, 24, 23, 22, 20}));

  // Switched off, the filters let every key through.
  EXPECT_EQ(keyFilter->DeactivateFilter(kzdAllFilters), 0u);
  EXPECT_EQ(recordFilter->DeactivateFilter(kzdAllFilters), 0u);
  seen.clear();
  tree->Iterate(nullptr, path.get(), nullptr, keys, collect, nullptr, whole, whole, recordFilter.get(),
                keyFilter.get());
  // All 60 come back, the eight NULL keys among them.
  EXPECT_EQ(seen.size(), 60u);
}

TEST_F(FilteredWalkTest, ARecordFilterOfARecordWalk) {
  Fill();
  // A hub: A > 50 and a callback that refuses 53.
  TzdBaseFilterEngine* filter = nullptr;
  // Combine takes the filter pointer by reference and builds on what is there, starting from null.
  // The released engine passes to it, and the one zdFree at the end frees the result.
  TzdFilterEngineHub::Combine(
      filter, zdtest::ExpressionFilter(Build(Compare(kzdCanGt, Field(1, "A"), Int32(50))), &table.Fields()).release());
  // The lambda captures nothing. The test object travels as the first argument and comes back as
  // aSelf.
  TzdCallbackFilterDescriptor callback(this, [](void* aSelf, const void* aRecord) {
    return static_cast<FilteredWalkTest*>(aSelf)->AOf(aRecord) != 53;
  });
  TzdFilterEngineHub::Combine(filter, TzdBaseFilterEngine::CreateFor(&callback, &table.Fields()));
  EXPECT_EQ(filter->ActivateFilter(kzdAllFilters), 0u);
  for (bool backward : {false, true}) {
    std::vector<int32_t> seen;
    TzdRecordRef at = -1;
    const TzdRecordIterator collect = [&](void*, TzdRecordRef, const void* aRecord) {
      seen.push_back(AOf(aRecord));
      return rirContinue;
    };
    if (backward) {
      records->IterateBackward(nullptr, at, nullptr, collect, nullptr, filter);
    } else {
      records->Iterate(nullptr, at, nullptr, collect, nullptr, filter);
    }
    // A record walk follows the records' places and not the key, and its two directions differ, so
    // the values are sorted before the comparison. Of 51 to 60, the NULL at 56 and the refused 53
    // are missing.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<int32_t>{51, 52, 54, 55, 57, 58, 59, 60}));
  }
  zdFree(filter);
}

TEST_F(FilteredWalkTest, AKeyWhoseDescriptorCarriesAFilter) {
  MakeIndex(16);
  auto* key = dynamic_cast<TzdCompKeyDescriptor*>(table.Indices().GetIndexDescriptor(0)->GetKeyDescriptor());
  ASSERT_NE(key, nullptr);
  // The filter must be on the descriptor before the key engine is created from it below. It
  // accepts a non-NULL A under 10.
  key->SetFilter(zdCreate<TzdSimpleExpressionFilterDescriptor>(
      Build(Binary(kzdCanAnd, zdtest::Unary(kzdCanNotBlank, Field(1)), Compare(kzdCanLt, Field(1), Int32(10)))), -1));
  TzdKeyEnginePtr engine(TzdBaseKeyEngine::CreateFor(key));
  std::vector<uint8_t> built(engine->GetKeyLength());
  // BuildKey returns 0 for a key that was built and 1 for a record the filter leaves out: 3
  // passes, 12 is not under 10, and NULL fails the not-blank test.
  EXPECT_EQ(engine->BuildKey(Record(3).data(), built.data(), 1, false), 0u);
  EXPECT_EQ(engine->BuildKey(Record(12).data(), built.data(), 1, false), 1u) << "left out by the filter";
  EXPECT_EQ(engine->BuildKey(Record(0, true).data(), built.data(), 1, false), 1u);
  EXPECT_EQ(engine->BuildKey(Record(12).data(), built.data(), 1, true), 0u) << "unless filters are ignored";
}

}  // namespace
