// The walk of a key range through a B*-tree: partial bounds on text under a
// locale (Czech, whose "ch" sorts after "h", and English, without
// contractions) find every key they hold equal, by the walk's bounds and
// its key filter, both in one iteration and stepping from a positioned
// path as a cursor does.
#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "engine/storage/keys/zdsdKeyFieldEngineBase.h"
#include "engine/storage/index/zdsrIndexEngineBase.h"
#include "tests/engine/storage/zdseIndexEngineStaticKeyBstarTreeTestSupport.h"

namespace zdtest {
namespace {

// Counts the keys a walk hands to its filter.
class TCountingWalk : public TzdKeyRangeWalk {
 public:
  using TzdKeyRangeWalk::TzdKeyRangeWalk;
  bool MatchesBuffer(const void* aBuffer) override {
    ++Seen;
    return TzdKeyRangeWalk::MatchesBuffer(aBuffer);
  }
  int Seen = 0;
};

class KeyRangeWalkTest : public BstarTreeFixture {
 protected:
  // An index on (A Int32, B text of 12 characters under aLocale).
  void MakeTextIndex(TzdFieldType aType, uint32_t aLocale, bool aAscend) {
    table.AddField(u"A", zdtInt32);
    table.AddField(u"B", aType, 12);
    TzdIndexDescriptor* index = table.Indices().AddIndex(u"ByAB", 0, idAll, u"");
    auto* key = dynamic_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
    key->Add(0);
    TzdKeyFieldDescriptor* text = key->Add(1);
    text->SetAscend(aAscend);
    if (aLocale != 0) text->AddLocaleDescriptor()->SetLocale(aLocale);
    // Iterating needs a record engine, though the walks read no record.
    BuildEngines(zdbs4k, true);
  }

  std::vector<uint8_t> TextKey(int32_t aA, const std::u16string& aB) {
    std::vector<uint8_t> record(static_cast<size_t>(table.Fields().GetRecordLength()));
    table.Fields().InitRecord(record.data());
    table.Fields().fsdSetFieldByIndexAsVariant(record.data(), 0, TzdVariant::Integer(aA));
    table.Fields().fsdSetFieldByIndexAsVariant(record.data(), 1, TzdVariant::UString(aB));
    std::vector<uint8_t> key(tree->GetKeyEngine()->GetKeyLength());
    EXPECT_EQ(tree->GetKeyEngine()->BuildKey(record.data(), key.data(), 0, true), 0u);
    return key;
  }

  // Every text of one to three letters of aAlphabet, under A = 1 and 2
  // (reference: A × 10000 + the text's number).
  void Fill(const std::u16string& aAlphabet) {
    words.clear();
    for (char16_t a : aAlphabet) {
      words.push_back(std::u16string(1, a));
      for (char16_t b : aAlphabet) {
        words.push_back(std::u16string{a, b});
        for (char16_t c : aAlphabet) words.push_back(std::u16string{a, b, c});
      }
    }
    TTransPtr t = Begin();
    for (int32_t a : {1, 2}) {
      for (size_t i = 0; i < words.size(); ++i) {
        ASSERT_TRUE(tree->InsertKey(t.get(), TextKey(a, words[i]).data(), a * 10000 + static_cast<int64_t>(i), nullptr));
      }
    }
    t->Commit();
  }

  // The references of the keys equal to (1, aPrefix) over the prefix's
  // length, found by looking at every key.
  std::set<int64_t> Expected(const std::vector<uint8_t>& aBound) {
    std::set<int64_t> expected;
    for (const TBtEntry& e : Checked(nullptr).Entries) {
      if (tree->GetKeyEngine()->CompareKey(aBound.data(), e.first.data(), 1, kzdPartialLenOfFirst) == 0) {
        expected.insert(e.second);
      }
    }
    return expected;
  }

  // The references a cursor reads: positioned on the walk's start, then
  // step by step until a key lies past the walk's end.
  std::set<int64_t> Stepped(TzdKeyRangeWalk& aWalk, bool aBackward) {
    std::set<int64_t> found;
    TzdIndexPathPtr path(tree->CreateIndexPath());
    const TzdRangeInfo& from = aBackward ? aWalk.GetWalkEnd() : aWalk.GetWalkStart();
    const TzdRangeInfo& to = aBackward ? aWalk.GetWalkStart() : aWalk.GetWalkEnd();
    IzdFilterEngine* filter = aWalk.KeyFilter(nullptr);
    bool on = false;
    if (from.riValid) {
      const TzdSearchKeyAction action = aBackward ? (from.riExclusive ? skaSmaller : skaSmallerEqual)
                                                  : (from.riExclusive ? skaGreater : skaGreaterEqual);
      on = tree->FindKey(nullptr, from.riKey, from.riFieldCount, from.riPartitial, 0, path.get(), action, filter) &&
           path->KeyValid;
    } else {
      if (aBackward) {
        path->SetToEof();
      } else {
        path->SetToBof();
      }
      on = aBackward ? tree->PrevKey(nullptr, path.get(), filter) : tree->NextKey(nullptr, path.get(), filter);
    }
    while (on) {
      if (to.riValid) {
        const int c = tree->GetKeyEngine()->CompareKey(to.riKey, path->Key, to.riFieldCount, to.riPartitial);
        if ((aBackward ? c > 0 : c < 0) || (c == 0 && to.riExclusive)) break;
      }
      if (aWalk.Check(path->Key) == 0) found.insert(path->RefNr);
      on = aBackward ? tree->PrevKey(nullptr, path.get(), filter) : tree->NextKey(nullptr, path.get(), filter);
    }
    return found;
  }

  std::vector<std::u16string> words;
};

struct TPrefixCase {
  const char* Name;
  TzdFieldType Type;
  uint32_t Locale;
  bool Ascend;
  std::u16string Alphabet;
  std::vector<std::u16string> Prefixes;
  bool Exact;  // the range is a run of the index
};

const TPrefixCase kPrefixCases[] = {
    {"CzechUtf16", zdtWideString, 1029, true, u"acChHz\u010D-", {u"c", u"ch", u"C", u"ca", u"cha", u"h", u"\u010D"},
     false},
    {"CzechCodePage1250Descending", zdtShortString, 1029, false, u"acChHz\u010D-", {u"c", u"ch", u"Ch", u"ca"}, false},
    {"EnglishUtf16", zdtWideString, 1033, true, u"abBcz\u00E1-", {u"b", u"B", u"ba", u"\u00E1", u"a"}, false},
    {"EnglishCodePage1252", zdtNullString, 1033, true, u"abBcz\u00E1-", {u"b", u"B", u"ab"}, false},
    {"CodeUnits", zdtWideString, 0, true, u"abBcz\u00E1-", {u"b", u"ab"}, true},
};

class PrefixWalkTest : public KeyRangeWalkTest, public ::testing::WithParamInterface<TPrefixCase> {};

TEST_P(PrefixWalkTest, APrefixRangeReturnsEveryKeyItHoldsEqual) {
  const TPrefixCase& c = GetParam();
  MakeTextIndex(c.Type, c.Locale, c.Ascend);
  Fill(c.Alphabet);
  const size_t total = 2 * words.size();
  for (const std::u16string& prefix : c.Prefixes) {
    SCOPED_TRACE(zdUtf16ToUtf8(prefix));
    const std::vector<uint8_t> bound = TextKey(1, prefix);
    const std::set<int64_t> expected = Expected(bound);
    ASSERT_FALSE(expected.empty());
    TCountingWalk walk(tree->GetKeyEngine());
    const TzdRangeInfo range{bound.data(), 1, kzdPartialLenOfFirst, false, true};
    walk.Set(range, range);
    EXPECT_EQ(walk.IsExact(), c.Exact);

    // One iteration over the walk's bounds with its filter.
    std::set<int64_t> iterated;
    TzdIndexPathPtr path(tree->CreateIndexPath());
    const TzdKeyIterator collect = [&](void*, int64_t aRef, const void*) {
      iterated.insert(aRef);
      return kirSkipKey;
    };
    tree->Iterate(nullptr, path.get(), nullptr, collect, nullptr, nullptr, walk.GetWalkStart(), walk.GetWalkEnd(),
                  nullptr, walk.KeyFilter(nullptr));
    EXPECT_EQ(iterated, expected);
    // Only the other values of A lie outside the run of a cut that may end
    // in half of "ch"; any other run holds the texts that begin with the
    // prefix's letters, a small part of the index.
    if (c.Locale != 0 && !(c.Locale == 1029 && (prefix == u"c" || prefix == u"C"))) {
      EXPECT_LT(static_cast<size_t>(walk.Seen), total / 4) << "a run of " << walk.Seen << " keys in " << total;
    }
    EXPECT_EQ(Stepped(walk, false), expected);
    EXPECT_EQ(Stepped(walk, true), expected);
  }
}

INSTANTIATE_TEST_SUITE_P(Locales, PrefixWalkTest, ::testing::ValuesIn(kPrefixCases),
                         [](const ::testing::TestParamInfo<TPrefixCase>& aInfo) { return aInfo.param.Name; });

// Bounds that differ, or are left out, are widened to the whole fields
// before their partial one; each key still gets the range's own test.
TEST_F(KeyRangeWalkTest, RangesBetweenTwoPartialBoundsKeepTheirTest) {
  MakeTextIndex(zdtWideString, 1029, true);
  Fill(u"acChHz-");
  const std::vector<uint8_t> low = TextKey(1, u"c");
  const std::vector<uint8_t> high = TextKey(1, u"h");
  const TzdRangeInfo start{low.data(), 1, kzdPartialLenOfFirst, false, true};
  const TzdRangeInfo end{high.data(), 1, kzdPartialLenOfFirst, true, true};
  TzdKeyRangeWalk walk(tree->GetKeyEngine());
  walk.Set(start, end);
  EXPECT_FALSE(walk.IsExact());
  std::set<int64_t> expected;
  for (const TBtEntry& e : Checked(nullptr).Entries) {
    if (walk.Check(e.first.data()) == 0) expected.insert(e.second);
  }
  // "cha" lies in [c, h) by its cut "c", but after "h" in the index.
  EXPECT_TRUE(expected.count(10000 + static_cast<int64_t>(std::find(words.begin(), words.end(), u"cha") - words.begin())));
  EXPECT_EQ(Stepped(walk, false), expected);
  EXPECT_EQ(Stepped(walk, true), expected);

  // Only a start: every key of A = 2, and those of A = 1 whose first
  // letter is not below "c".
  walk.Set(start, TzdRangeInfo{});
  expected.clear();
  for (const TBtEntry& e : Checked(nullptr).Entries) {
    if (walk.Check(e.first.data()) == 0) expected.insert(e.second);
  }
  const auto below = std::count_if(words.begin(), words.end(), [](const std::u16string& w) {
    return zdLocaleCompareString(1029, 0, w.substr(0, 1), u"c") < 0;
  });
  EXPECT_EQ(expected.size(), 2 * words.size() - static_cast<size_t>(below));
  EXPECT_EQ(Stepped(walk, false), expected);
  EXPECT_EQ(Stepped(walk, true), expected);
}

}  // namespace
}  // namespace zdtest
