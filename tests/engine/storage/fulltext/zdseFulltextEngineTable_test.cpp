// The full-text table engines: the tree made through the registries over a
// real table file, and the bitmap BLOBs of the simple storage handler.
#include "engine/storage/fulltext/zdseFulltextEngineTable.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "tests/engine/storage/fulltext/zdseFulltextEngineTestSupport.h"

namespace {

using zdfttest::ClassOf;
using zdfttest::FulltextFixture;
using zdtest::Raised;

// Each test here calls Define and Create itself, because some change the descriptors or the class
// registry before the engines are made.
class TableEngineTest : public FulltextFixture {};

TEST_F(TableEngineTest, TheTreeMirrorsTheDescriptors) {
  TzdFieldTokenExtractorDescriptor* note = nullptr;
  Define({}, [&] {
    // Token extractor 2 gets a filter of its own while the descriptors are still being defined.
    // Create builds the engines from them afterwards, so a filter added later would be missing
    // from the tree.
    note = static_cast<TzdFieldTokenExtractorDescriptor*>(index->fidGetTokenExtractor(2));
    note->GetTokenFilterHub()->AddTokenFilter(u"Comma");
  });
  Create();
  TzdFulltextTableEngine& table = Table();
  ASSERT_EQ(table.GetFulltextIndexCount(), 1);
  EXPECT_EQ(table.GetIndicesEngine()->GetIndexCount(), 2) << "the index and the reverse index of Bits";
  EXPECT_NE(table.GetBlobEngine(), nullptr);
  EXPECT_EQ(table.GetIndicesEngine()->GetDescriptor()->GetHeaderSection(), kzdFulltextIndicesSection);

  TzdFulltextIndexTableEngine* fti = table.GetFulltextIndex(0);
  EXPECT_EQ(fti->GetFulltextIndexDescriptor(), index);
  ASSERT_EQ(fti->GetTokenExtractorCount(), 3);
  // Index -1 stands for the hub itself, not a child. GetTokenFilter(-1) follows the same
  // convention below, but yields null when the extractor has no filter hub.
  EXPECT_EQ(fti->GetTokenExtractor(-1), fti->GetTokenExtractorHub());
  for (int32_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ClassOf(fti->GetTokenExtractor(i)), u"TzdFieldTokenExtractorTableEngine");
    EXPECT_EQ(fti->GetTokenExtractor(i)->GetParentHub(), fti->GetTokenExtractorHub());
    EXPECT_EQ(fti->GetTokenExtractor(i)->GetFulltextIndexTableEngine(), fti);
  }
  // Only the extractor whose own hub has a filter gets a filter hub.
  EXPECT_EQ(fti->GetTokenExtractor(0)->GetTokenFilter(-1), nullptr);
  // The count must work without a hub and give 0, so a loop over the filters needs no null check
  // first.
  EXPECT_EQ(fti->GetTokenExtractor(0)->GetTokenFilterCount(), 0);
  ASSERT_NE(fti->GetTokenExtractor(2)->GetTokenFilter(-1), nullptr);
  EXPECT_EQ(ClassOf(fti->GetTokenExtractor(2)->GetTokenFilter(0)), u"TzdWideCharSeparatorTokenFilterTableEngine");

  ASSERT_EQ(fti->GetTokenFilterCount(), 2);
  EXPECT_EQ(ClassOf(fti->GetTokenFilter(0)), u"TzdWideCharSeparatorTokenFilterTableEngine");
  EXPECT_EQ(ClassOf(fti->GetTokenFilter(1)), u"TzdLowercaseLocaleMappingTokenFilterTableEngine");
  // With two filters the valid indexes are 0 and 1, so 2 is the first one past the end and must
  // raise instead of returning null.
  EXPECT_EQ(Raised([&] { fti->GetTokenFilter(2); }).Code, 9999u);

  ASSERT_EQ(fti->GetTokenIndexCount(), 2);
  auto* bits = dynamic_cast<TzdBitArrayTokenIndexTableEngine*>(fti->GetTokenIndex(0));
  ASSERT_NE(bits, nullptr);
  EXPECT_EQ(ClassOf(bits->GetStorageHandler()), u"TzdSimpleBitArrayStorageHandlerTableEngine");
  EXPECT_EQ(Handler().GetBlobEngine(), table.GetBlobEngine());
  // Both engines of the bit array index come from the full-text indices engine, at positions 0 and
  // 1. The main index token index below uses an index of the table itself, looked up by the name
  // Words.
  EXPECT_EQ(bits->GetIndexEngine(), table.GetIndicesEngine()->biseGetIndex(0));
  EXPECT_EQ(bits->GetReverseIndexEngine(), table.GetIndicesEngine()->biseGetIndex(1));
  auto* words = dynamic_cast<TzdMainIndexTokenIndexTableEngine*>(fti->GetTokenIndex(1));
  ASSERT_NE(words, nullptr);
  EXPECT_EQ(words->GetMainIndexEngine(),
            indices->biseGetIndex(dictionary.GetIndicesDescriptor()->GetIndexFromName(u"Words")));

  // The cursor's tree, made by name from the table engines.
  auto& cursor = *static_cast<TzdFulltextCursorEngine*>(cursorEngine.get());
  ASSERT_EQ(cursor.GetFulltextIndexCount(), 1);
  TzdFulltextIndexCursorEngine* ftc = cursor.GetFulltextIndex(0);
  // The cursor keeps two separate token chains, picked by the bool argument, so work on one does
  // not run through the hub of the other.
  EXPECT_NE(ftc->GetTokenExtractorHub(true), ftc->GetTokenExtractorHub(false));
  EXPECT_EQ(ClassOf(ftc->GetTokenFilter(true, 1)), u"TzdLowercaseLocaleMappingTokenFilterCursorEngine");
  // Tokens are pulled backwards through the chain: filter 1 reads from filter 0, which reads from
  // the extractor hub. The token index takes its tokens from the filter hub, and so gets them
  // filtered.
  EXPECT_EQ(ftc->GetTokenFilter(false, 0)->GetTokenSource(), ftc->GetTokenExtractorHub(false));
  EXPECT_EQ(ftc->GetTokenFilter(false, 1)->GetTokenSource(), ftc->GetTokenFilter(false, 0));
  EXPECT_EQ(ClassOf(ftc->GetTokenIndex(0)), u"TzdBitArrayTokenIndexCursorEngine");
  EXPECT_EQ(ftc->GetTokenIndex(0)->GetTokenSource(true), ftc->GetTokenFilterHub(true));
  EXPECT_EQ(ftc->GetTokenExtractor(false, 2)->GetTokenFilterCount(), 1);
}

TEST_F(TableEngineTest, ATableWithoutFulltextHasNoEngine) {
  TzdDataDictionary plain;
  // Having no full-text index is not an error: CreateFor returns null, and so does the cursor's
  // CreateFor when its table engine is null. Callers must test the result.
  EXPECT_EQ(TzdBaseFulltextTableEngine::CreateFor(&plain, {}, nullptr, nullptr), nullptr);
  EXPECT_EQ(TzdBaseFulltextCursorEngine::CreateFor(nullptr, this), nullptr);
}

TEST_F(TableEngineTest, ClassesAreFoundByNameOrRefused) {
  Define();
  Create();
  TzdFulltextIndexTableEngine* fti = Table().GetFulltextIndex(0);

  // An engine class that is not registered.
  TzdFieldTokenExtractorTableEngine::ClassInfo().UnregisterEngineClass();
  // Raised catches the exception, so the class can be registered again before anything is checked.
  // If it escaped, the class would stay unregistered for later tests in the same process.
  const zdtest::TRaised unknown = Raised([&] {
    TzdFulltextEnginePtr<TzdBaseTokenExtractorTableEngine>(
        TzdBaseTokenExtractorTableEngine::CreateFor(fti, nullptr, index->fidGetTokenExtractor(0)));
  });
  TzdFieldTokenExtractorTableEngine::ClassInfo().RegisterEngineClass();
  EXPECT_EQ(unknown.Code, 15503u);
  EXPECT_EQ(unknown.Text, u"Unknown TokenExtractor engine: \"TzdFieldTokenExtractorTableEngine\"");
  EXPECT_EQ(unknown.Class, u"EzdBaseTokenExtractorTableEngineException");

  TzdLowercaseLocaleMappingTokenFilterCursorEngine::ClassInfo().UnregisterEngineClass();
  // The table tree already exists, so only the cursor tree fails. The missing class belongs to a
  // nested filter, yet its error must reach the caller that asked for the whole tree.
  const zdtest::TRaised cursor = Raised([&] {
    TzdFulltextEnginePtr<TzdBaseFulltextCursorEngine>(TzdBaseFulltextCursorEngine::CreateFor(tableEngine.get(), this));
  });
  TzdLowercaseLocaleMappingTokenFilterCursorEngine::ClassInfo().RegisterEngineClass();
  EXPECT_EQ(cursor.Text, u"Unknown TokenFilter engine: \"TzdLowercaseLocaleMappingTokenFilterCursorEngine\"");

  // A descriptor of the wrong kind for the engine.
  EXPECT_THROW(TzdTokenExtractorHubTableEngine::ClassInfo().Create(fti, nullptr, index->fidGetTokenExtractor(0)),
               EzdInvalidCast);
  // Filter 1 is the lowercase mapping, so the uppercase engine must reject its descriptor. Calling
  // ClassInfo().Create directly skips the lookup by name and leaves the cast as the only check.
  EXPECT_THROW(
      TzdUppercaseLocaleMappingTokenFilterTableEngine::ClassInfo().Create(fti, nullptr, index->fidGetTokenFilter(1)),
      EzdInvalidCast);
}

// ---------------------------------------------------------------------------
// Bitmaps

class BitmapTest : public FulltextFixture {
 protected:
  void SetUp() override {
    FulltextFixture::SetUp();
    Define();
    Create();
    t = Begin();
  }
  // The transaction is rolled back and released before the base fixture tears down what it runs
  // on, and the bitmaps of each test go with it.
  void TearDown() override {
    t->Rollback();
    t.reset();
    FulltextFixture::TearDown();
  }
  // The bitmap's bytes as the transaction sees them.
  std::vector<uint8_t> Bytes(TzdBlobNumber aBlob) {
    TzdAnsiStringStream stream;
    // The limit of 1,048,576 bytes is far above the largest bitmap of 65,540, so a read returns
    // the whole BLOB.
    EXPECT_EQ(Handler().GetBlobEngine()->Read(t.get(), aBlob, 0, 1 << 20, {}, stream), 0);
    const std::string& s = stream.GetDataString();
    return std::vector<uint8_t>(s.begin(), s.end());
  }
  // The first four bytes hold the number of set bits, little-endian. The BLOB must have at least
  // those four bytes.
  uint32_t Count(TzdBlobNumber aBlob) { return zdLoadLE32(Bytes(aBlob).data()); }
  // Writes raw bytes past the storage handler, so a test can store states that SetBit and ClearBit
  // would not produce.
  void Overwrite(TzdBlobNumber aBlob, uint32_t aOffset, std::vector<uint8_t> aBytes) {
    Handler().GetBlobEngine()->Write(t.get(), aBlob, aOffset, static_cast<uint32_t>(aBytes.size()), aBytes.data());
  }

  zdtest::TTransPtr t;
};

TEST_F(BitmapTest, ANewBitmapHoldsTheCountAndItsBit) {
  EXPECT_EQ(Bytes(Handler().CreateNew(t.get(), 0)), (std::vector<uint8_t>{1, 0, 0, 0, 1}));
  // Bit n lies in byte 4 + n / 8 under the mask 1 << (n % 8). For 20 that is byte 6 and 0x10, and
  // the bitmap ends there.
  EXPECT_EQ(Bytes(Handler().CreateNew(t.get(), 20)), (std::vector<uint8_t>{1, 0, 0, 0, 0, 0, 0x10}));
  // 524287 is 65536 * 8 - 1, the highest bit of a segment: the top bit of the last of 65,536
  // bitmap bytes, plus four for the count.
  const std::vector<uint8_t> last = Bytes(Handler().CreateNew(t.get(), 524287));
  ASSERT_EQ(last.size(), 65540u);
  EXPECT_EQ(last.back(), 0x80);
  EXPECT_EQ(std::count(last.begin() + 4, last.end(), 0), 65535);
  EXPECT_EQ(Raised([&] { Handler().CreateNew(t.get(), 524288); }).Code, 9729u);
}

TEST_F(BitmapTest, SettingABitGrowsTheBitmapOnlyAsFarAsItsByte) {
  const TzdBlobNumber blob = Handler().CreateNew(t.get(), 0);
  // The bitmap grows from 5 to 7 bytes, and the skipped byte in between must read as zero.
  Handler().SetBit(t.get(), 20, blob);
  EXPECT_EQ(Bytes(blob), (std::vector<uint8_t>{2, 0, 0, 0, 1, 0, 0x10}));
  // Bit 9 falls in that existing gap byte with mask 2, so the length stays at 7 and only the count
  // and one byte change.
  Handler().SetBit(t.get(), 9, blob);
  EXPECT_EQ(Bytes(blob), (std::vector<uint8_t>{3, 0, 0, 0, 1, 2, 0x10}));
}

TEST_F(BitmapTest, ClearingTheLastBitDeletesTheBitmap) {
  const TzdBlobNumber blob = Handler().CreateNew(t.get(), 7);
  Handler().SetBit(t.get(), 100, blob);
  // ClearBit returns true only when it removed the last bit and deleted the BLOB. After true the
  // caller must drop its reference to the blob number.
  EXPECT_FALSE(Handler().ClearBit(t.get(), 7, blob));
  EXPECT_EQ(Count(blob), 1u);
  EXPECT_TRUE(Handler().ClearBit(t.get(), 100, blob));
  // Asking for the length of a deleted BLOB may either raise or return a nonzero code, and either
  // one counts as proof.
  int32_t code = 0;
  const zdtest::TRaised gone = Raised([&] {
    uint32_t length = 0;
    code = Handler().GetBlobEngine()->GetBlobLength(t.get(), blob, {}, length);
  });
  EXPECT_TRUE(gone.Code != 0 || code != 0) << "the BLOB is gone";
}

// Every refusal is 9729 and leaves the bitmap as it was.
TEST_F(BitmapTest, WhatDoesNotFitIsRefusedAndChangesNothing) {
  struct TCase {
    const char* What;
    std::vector<uint8_t> Stored;  // the bitmap's bytes before
    bool Set;
    uint32_t Bit;
  };
  // 0x21 holds bits 0 and 5, so setting 5 repeats a bit and clearing 3 finds none. In the byte 3,
  // bits 0 and 1 are set: trusting the count of 1 would delete the bitmap while bit 1 is still in
  // it. The count bytes 0, 0, 8, 0 make 524288, a full segment, so no further bit can be set even
  // though bit 1 is clear.
  const TCase cases[] = {
      {"a bit set twice", {2, 0, 0, 0, 0x21}, true, 5},
      {"a bit cleared twice", {2, 0, 0, 0, 0x21}, false, 3},
      {"a bit to clear beyond the bitmap", {1, 0, 0, 0, 1}, false, 8},
      {"a bit outside a segment", {1, 0, 0, 0, 1}, true, 524288},
      // The count alone must not decide: the bit asked for is not set.
      {"another bit of a one-bit bitmap", {1, 0, 0, 0, 8}, false, 0},
      {"a count of 1 beside another bit", {1, 0, 0, 0, 3}, false, 0},
      {"a count of 0", {0, 0, 0, 0, 1}, false, 0},
      {"a count that counts every bit", {0, 0, 8, 0, 1}, true, 1},
      {"no room for the count", {1, 0}, true, 1},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.What);
    TzdBlobNumber blob = 0;
    Handler().GetBlobEngine()->AddBlob(t.get(), blob);
    Overwrite(blob, 0, c.Stored);
    const zdtest::TRaised raised = Raised([&] {
      if (c.Set) {
        Handler().SetBit(t.get(), c.Bit, blob);
      } else {
        Handler().ClearBit(t.get(), c.Bit, blob);
      }
    });
    EXPECT_EQ(raised.Code, 9729u);
    EXPECT_EQ(raised.Class, u"EzdSimpleBitArrayStorageHandlerTableEngineException");
    // Comparing every byte also catches a count or length that was changed before the refusal was
    // raised.
    EXPECT_EQ(Bytes(blob), c.Stored);
  }
}

}  // namespace
