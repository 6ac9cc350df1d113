// The full-text cursor engines: token extraction and filters, and the upkeep
// of the token indexes over a real table file, against a model.
#include "engine/storage/fulltext/zdseFulltextEngineCursor.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/engine/storage/fulltext/zdseFulltextEngineTestSupport.h"

namespace {

using zdfttest::ClassOf;
using zdfttest::FulltextFixture;
using zdfttest::kBodyField;
using zdfttest::kNoteField;
using zdfttest::kTitleField;
using zdfttest::TDoc;
using zdfttest::TOptions;
using zdtest::Raised;

// A token as the tests read it.
struct TTok {
  std::u16string Text;
  // The step from the token before it: plain words separated by one space are 1 apart, and the
  // first token of a field has 0.
  int32_t Distance = 0;
  // The field's position in the extractor hub, not its number in the table.
  int16_t Field = 0;
  friend bool operator==(const TTok&, const TTok&) = default;
};
// Lets a failed comparison of token lists print readable tokens.
std::ostream& operator<<(std::ostream& aStream, const TTok& aToken) {
  return aStream << "(" << zdUtf16ToUtf8(aToken.Text) << ", " << aToken.Distance << ", " << aToken.Field << ")";
}

// A source that answers the tokens it was given.
class TTokenList : public TzdBaseTokenSourceCursorEngine {
 public:
  ZD_DECLARE_CLASS(TTokenList, TzdBaseTokenSourceCursorEngine)
  TTokenList(TzdFulltextIndexCursorEngine* aParent, std::vector<TzdTokenRef> aTokens)
      : TzdBaseTokenSourceCursorEngine(aParent), Tokens(std::move(aTokens)) {}
  // A null reference marks the end, and further calls keep giving null until Reset.
  TzdTokenRef NextToken() override { return Next < Tokens.size() ? Tokens[Next++] : nullptr; }
  void Reset() override { Next = 0; }
  std::vector<TzdTokenRef> Tokens;
  size_t Next = 0;
};

// Resets the source first, so the list starts at its first token even if something has read from
// it before.
std::vector<TTok> ReadAll(TzdBaseTokenSourceCursorEngine& aSource) {
  std::vector<TTok> tokens;
  aSource.Reset();
  while (TzdTokenRef t = aSource.NextToken()) tokens.push_back({t->GetToken(), t->GetDistance(), t->GetField()});
  return tokens;
}

// Runs extractors and filters without storing a record: TokensOf sends a record through the whole
// chain, and Filtered feeds chosen tokens to a single filter.
class ExtractionTest : public FulltextFixture {
 protected:
  TzdFulltextIndexCursorEngine& Fti() const {
    return *static_cast<TzdFulltextCursorEngine*>(cursorEngine.get())->GetFulltextIndex(0);
  }
  // The tokens of the full-text index's filter hub for a record of aDoc
  // (its memo a new BLOB, or aBody).
  std::vector<TTok> TokensOf(const TDoc& aDoc, TzdBlobNumber aBody = 0) {
    // The memo BLOB made for the record lives in this transaction, which is rolled back at the
    // end, so a call leaves nothing in the table.
    zdtest::TTransPtr t = Begin();
    trans = t.get();
    // With an empty body the record gets aBody, whose default 0 stands for a NULL memo; another
    // number lets a test pass a BLOB of its own.
    const std::vector<uint8_t> record = NewRecord(aDoc, aDoc.Body.empty() ? aBody : NewBody(aDoc.Body));
    // The extractor hub gets the record, and the tokens are then pulled from the filter hub, which
    // reads from the extractors.
    Fti().GetTokenExtractorHub(false)->Initialize(record.data(), 1, false);
    std::vector<TTok> tokens = ReadAll(*Fti().GetTokenFilterHub(false));
    // Takes the record away from the hub again, since its bytes belong to a local vector that ends
    // with this call.
    Fti().GetTokenExtractorHub(false)->Initialize(nullptr, 0, false);
    trans = nullptr;
    t->Rollback();
    return tokens;
  }
  // Filter aFilter of the full-text index over the tokens aInput.
  std::vector<TTok> Filtered(int32_t aFilter, const std::vector<TTok>& aInput) {
    std::vector<TzdTokenRef> input;
    for (const TTok& t : aInput) input.push_back(zdNewToken(t.Text, t.Distance, t.Field));
    // Declared before the filter that reads from it, so it is destroyed after the filter.
    TPtrList source(zdCreate<TTokenList>(&Fti(), input));
    TzdFulltextEnginePtr<TzdBaseTokenFilterCursorEngine> filter(TzdBaseTokenFilterCursorEngine::CreateFor(
        &Fti(), nullptr, Table().GetFulltextIndex(0)->GetTokenFilter(aFilter), source.get()));
    return ReadAll(*filter);
  }
  using TPtrList = TzdFulltextEnginePtr<TTokenList>;
};

TEST_F(ExtractionTest, FieldsGiveOneTokenEachWithTheirPositionInTheHub) {
  // Without the space and lowercase filters a field's text arrives whole, as one token in its
  // original case.
  Define({.BitArray = false, .MainIndex = false, .Space = false, .Lowercase = false});
  Create();
  EXPECT_EQ(TokensOf({1, u"Title text", u"", u"Note"}),
            (std::vector<TTok>{{u"Title text", 0, kTitleField}, {u"Note", 0, kNoteField}}));
  EXPECT_EQ(TokensOf({1, u"", u"A memo", u""}), (std::vector<TTok>{{u"A memo", 0, kBodyField}}));
  // A NULL memo and an empty one give nothing.
  EXPECT_EQ(TokensOf({1, u"", u"", u""}), std::vector<TTok>{});
  zdtest::TTransPtr t = Begin();
  trans = t.get();
  TzdBlobNumber empty = 0;
  // Makes a BLOB that exists but has no content, to be told apart from the number 0 of a NULL
  // memo.
  blobs->AddBlob(trans, empty);
  t->Commit();
  trans = nullptr;
  EXPECT_EQ(TokensOf({1, u"", u"", u""}, empty), std::vector<TTok>{});
}

TEST_F(ExtractionTest, EightBitTextIsReadInTheFieldsCodePage) {
  Define({.BitArray = false, .MainIndex = false, .Space = false, .Lowercase = false}, [&] {
    // The locale belongs to the title field alone, so the memo in the same record is still read
    // without a code page.
    dictionary.GetFieldsDescriptor()->GetFieldDescriptor(zdfttest::kTitle)->AddLocaleDescriptor()->SetLocale(1049);
  });
  Create();
  EXPECT_EQ(TokensOf({1, u"\u043F\u0440\u0438\u0432\u0435\u0442", u"", u""}),
            (std::vector<TTok>{{u"\u043F\u0440\u0438\u0432\u0435\u0442", 0, kTitleField}}));
  // Without a locale the bytes widen one by one: the memo holds UTF-8.
  EXPECT_EQ(TokensOf({1, u"", u"\u00E9", u""}), (std::vector<TTok>{{u"\u00C3\u00A9", 0, kBodyField}}));
}

// A separator filter cuts tokens and sets the distance of the part after a separator. The index
// has four filters here, numbered in the order in which they were added: space, Stop, Wide and
// Categories.
TEST_F(ExtractionTest, SeparatorsSplitTokensWithTheirDistances) {
  TzdWideCharSeparatorTokenFilterDescriptor* stop = nullptr;
  TzdWideCharSeparatorTokenFilterDescriptor* wide = nullptr;
  Define({.BitArray = false, .MainIndex = false, .Lowercase = false}, [&] {
    stop = static_cast<TzdWideCharSeparatorTokenFilterDescriptor*>(index->AddTokenFilter(u"Stop"));
    stop->SetSeparatorChar(u'.');
    stop->SetSeparatorDistance(10);
    wide = static_cast<TzdWideCharSeparatorTokenFilterDescriptor*>(index->AddTokenFilter(u"Wide"));
    // The separator character stays at its default, and the cases below use it as a space. A
    // distance of 5 makes this filter's work distinguishable from that of the space filter.
    wide->SetSeparatorDistance(5);
    index->AddTokenFilter(u"Categories", &TzdCategorySeparatorTokenFilterDescriptor::ClassInfo());
  });
  Create();
  EXPECT_EQ(TokensOf({1, u"one two three", u"", u""}),
            (std::vector<TTok>{{u"one", 0, 0}, {u"two", 1, 0}, {u"three", 1, 0}}));
  // The full stop and the next word in one token, then in two.
  EXPECT_EQ(TokensOf({1, u"end.Next", u"", u""}), (std::vector<TTok>{{u"end", 0, 0}, {u"Next", 10, 0}}));
  // The space filter cuts first and gives "end." and "Next" with distance 1. Stop then finds
  // nothing after the full stop in "end.", so its 10 is not carried over to the next token.
  EXPECT_EQ(TokensOf({1, u"end. Next", u"", u""}), (std::vector<TTok>{{u"end", 0, 0}, {u"Next", 1, 0}}));

  struct TCase {
    const char* What;
    int32_t Filter;
    std::vector<TTok> Input;
    std::vector<TTok> Output;
  };
  // The resulting distance is the larger of the token's own and the separator's: 0 becomes 5,
  // while 7 stays 7. Two separators in a row still count once, giving 5 and not 10, and a token
  // made of separators alone leaves the next one's distance at 4.
  const TCase cases[] = {
      {"leading separators raise the distance", 2, {{u"  lead word", 0, 3}}, {{u"lead", 5, 3}, {u"word", 5, 3}}},
      {"a distance above the separator's stays", 2, {{u" far", 7, 1}}, {{u"far", 7, 1}}},
      {"trailing separators give no empty token", 2, {{u"tail  ", 2, 0}}, {{u"tail", 2, 0}}},
      {"separators alone give nothing", 2, {{u"   ", 0, 0}, {u"next", 4, 0}}, {{u"next", 4, 0}}},
      {"categories: punctuation and spaces",
       3,
       {{u"a,b (c)\u2028d", 0, 0}},
       {{u"a", 0, 0}, {u"b", 1, 0}, {u"c", 1, 0}, {u"d", 1, 0}}},
  };
  for (const TCase& c : cases) EXPECT_EQ(Filtered(c.Filter, c.Input), c.Output) << c.What;

  // A token without separators goes on as the same object.
  TzdTokenRef whole = zdNewToken(u"whole", 3, 1);
  TPtrList source(zdCreate<TTokenList>(&Fti(), std::vector<TzdTokenRef>{whole}));
  TzdFulltextEnginePtr<TzdBaseTokenFilterCursorEngine> filter(TzdBaseTokenFilterCursorEngine::CreateFor(
      &Fti(), nullptr, Table().GetFulltextIndex(0)->GetTokenFilter(0), source.get()));
  // Compares the objects and not their texts: a token that needs no cut is handed on without a
  // copy.
  EXPECT_EQ(filter->NextToken().Get(), whole.Get());
  EXPECT_EQ(filter->NextToken().Get(), nullptr);
}

// Each filter runs alone on a token with distance 4 and field 2, and both values must come out
// unchanged whatever happens to the text.
TEST_F(ExtractionTest, TransformersChangeTheTextAndKeepTheRest) {
  Define({.BitArray = false, .MainIndex = false, .Space = false, .Lowercase = false}, [&] {
    index->AddTokenFilter(u"Lower", &TzdLowercaseLocaleMappingTokenFilterDescriptor::ClassInfo())
        ->AddLocaleDescriptor()
        ->SetLocale(1036);
    index->AddTokenFilter(u"Upper", &TzdUppercaseLocaleMappingTokenFilterDescriptor::ClassInfo())
        ->AddLocaleDescriptor()
        ->SetLocale(1055);
    index->AddTokenFilter(u"Compose", &TzdPreComposeFoldStringTokenFilterDescriptor::ClassInfo());
    index->AddTokenFilter(u"Decompose", &TzdDecomposeFoldStringTokenFilterDescriptor::ClassInfo());
    static_cast<TzdCustomFoldStringTokenFilterDescriptor*>(
        index->AddTokenFilter(u"Digits", &TzdCustomFoldStringTokenFilterDescriptor::ClassInfo()))
        ->SetFlags(kzdMapFoldDigits);
  });
  Create();
  struct TCase {
    int32_t Filter;
    std::u16string In;
    std::u16string Out;
  };
  const TCase cases[] = {
      {0, u"\u00C9COLE", u"\u00E9cole"}, {1, u"istanbul", u"ISTANBUL"}, {2, u"e\u0301t\u00E9", u"\u00E9t\u00E9"},
      {3, u"\u00E9", u"e\u0301"},        {4, u"\u0661\u0662x", u"12x"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Filtered(c.Filter, {{c.In, 4, 2}}), (std::vector<TTok>{{c.Out, 4, 2}})) << c.Filter;
  }
}

TEST_F(ExtractionTest, ReplaceItemsApplyInOrder) {
  Define({.BitArray = false, .MainIndex = false, .Space = false, .Lowercase = false}, [&] {
    auto* whole = static_cast<TzdStringReplaceTokenFilterDescriptor*>(
        index->AddTokenFilter(u"Whole", &TzdStringReplaceTokenFilterDescriptor::ClassInfo()));
    // A whole match needs the complete token, so "there" stays, and with the last argument false
    // "The" is not matched either.
    whole->AddItem(u"the", u"", srkWhole, false);
    auto* parts = static_cast<TzdStringReplaceTokenFilterDescriptor*>(
        index->AddTokenFilter(u"Parts", &TzdStringReplaceTokenFilterDescriptor::ClassInfo()));
    // Later items work on the result of earlier ones: "axbXc" becomes "a-b-c" because this item
    // ignores case, and the next item changes the first hyphen to give "a+b-c". The item with an
    // empty search text changes nothing.
    parts->AddItem(u"X", u"-", srkAll, true);
    parts->AddItem(u"-", u"+", srkOne, false);
    parts->AddItem(u"", u"never", srkAll, false);
  });
  Create();
  // The token replaced by an empty text stays in the stream with its distance.
  EXPECT_EQ(Filtered(0, {{u"the", 1, 0}, {u"there", 1, 0}, {u"The", 1, 0}}),
            (std::vector<TTok>{{u"", 1, 0}, {u"there", 1, 0}, {u"The", 1, 0}}));
  EXPECT_EQ(Filtered(1, {{u"axbXc", 0, 1}, {u"abc", 2, 1}}), (std::vector<TTok>{{u"a+b-c", 0, 1}, {u"abc", 2, 1}}));
}

// An update helper that counts its destructions.
class THelper : public TzdObject {
 public:
  ZD_CLASS_NAME(THelper)
  ~THelper() override { ++Freed; }
  // Static, because the helpers are gone by the time their destruction is counted; the test sets
  // it to 0 before use.
  static inline int Freed = 0;
};

// The cursor engine owns the objects set as helpers: it frees one when another object or null
// takes its name, and frees what is left when an update ends.
TEST_F(ExtractionTest, UpdateHelpersLiveForOneUpdate) {
  Define({.BitArray = false, .MainIndex = false});
  Create();
  int& freed = THelper::Freed;
  auto& engine = *static_cast<TzdFulltextCursorEngine*>(cursorEngine.get());
  freed = 0;
  // Setting null under an unknown name is allowed and leaves nothing there.
  engine.ftceSetTempUpdateHelper(u"none", nullptr);
  EXPECT_EQ(engine.ftceGetTempUpdateHelper(u"none"), nullptr);
  THelper* first = zdCreate<THelper>();
  engine.ftceSetTempUpdateHelper(u"a", first);
  EXPECT_EQ(engine.ftceGetTempUpdateHelper(u"a"), first);
  engine.ftceSetTempUpdateHelper(u"a", zdCreate<THelper>());
  EXPECT_EQ(freed, 1) << "the object replaced";
  engine.ftceSetTempUpdateHelper(u"b", zdCreate<THelper>());
  // Setting null removes the helper and frees it, which brings the count to 2.
  engine.ftceSetTempUpdateHelper(u"b", nullptr);
  EXPECT_EQ(freed, 2);
  EXPECT_EQ(engine.ftceGetTempUpdateHelper(u"b"), nullptr);
  int64_t ref = 0;
  // The helper still held under "a" is freed by this insert, the third destruction.
  EXPECT_EQ(Insert({1, u"x", u"", u""}, ref), 0u);
  EXPECT_EQ(freed, 3) << "freed with the update";
  EXPECT_EQ(engine.ftceGetTempUpdateHelper(u"a"), nullptr);
}

// ---------------------------------------------------------------------------
// Token index upkeep

// Records the tokens the bit-array index is asked to change.
class TSpyBitArrayTokenIndexCursorEngine : public TzdBitArrayTokenIndexCursorEngine {
 public:
  ZD_DECLARE_CLASS(TSpyBitArrayTokenIndexCursorEngine, TzdBitArrayTokenIndexCursorEngine)
  using TzdBitArrayTokenIndexCursorEngine::TzdBitArrayTokenIndexCursorEngine;
  // Notes the call before passing it on, so the index is changed just as it would be without the
  // spy.
  void ApplyToken(TzdBaseTransaction* aTrans, const TzdWideString& aToken, bool aAdd, const TzdTokenState& aState,
                  int16_t aField) override {
    // Written as sign, token and field: "+blue/-1" adds "blue" to the entry for the fields
    // together, and "-red/0" takes "red" out of field 0.
    Calls.push_back((aAdd ? u"+" : u"-") + aToken + u"/" + zdIntToStr(aField));
    TzdBitArrayTokenIndexCursorEngine::ApplyToken(aTrans, aToken, aAdd, aState, aField);
  }
  // Static, because the cursor engine makes the index objects itself and the test holds none of
  // them.
  static inline std::vector<std::u16string> Calls;
};

// Keeps `docs` in step with the records through Add, Change and Remove, so that ExpectIndexes can
// compare the stored indexes with what the documents call for.
class TokenIndexTest : public FulltextFixture {
 protected:
  // Class registration outlasts a test, so the normal class is put back here; otherwise later
  // tests would get the spy.
  void TearDown() override {
    if (spying) {
      TSpyBitArrayTokenIndexCursorEngine::ClassInfo().UnregisterEngineClass();
      TzdBitArrayTokenIndexCursorEngine::ClassInfo().RegisterEngineClass();
    }
    FulltextFixture::TearDown();
  }
  // Registers the spy under the normal class's name, so that creation by name finds it. The cursor
  // engine must be made again, since the present one already has its index objects; call this
  // after Create.
  void Spy() {
    spying = true;
    TzdBitArrayTokenIndexCursorEngine::ClassInfo().UnregisterEngineClass();
    TSpyBitArrayTokenIndexCursorEngine::ClassInfo().RegisterEngineClass(u"TzdBitArrayTokenIndexCursorEngine");
    cursorEngine.reset(TzdBaseFulltextCursorEngine::CreateFor(tableEngine.get(), this));
    TSpyBitArrayTokenIndexCursorEngine::Calls.clear();
  }
  int64_t Add(const TDoc& aDoc) {
    int64_t ref = 0;
    EXPECT_EQ(Insert(aDoc, ref), 0u) << zdUtf16ToUtf8(lastError);
    // The record's reference is known only after the insert, and it is the key of the model.
    docs[ref] = aDoc;
    return ref;
  }
  void Change(int64_t aRef, const TDoc& aDoc) {
    EXPECT_EQ(Modify(aRef, aDoc), 0u) << zdUtf16ToUtf8(lastError);
    docs[aRef] = aDoc;
  }
  void Remove(int64_t aRef) {
    EXPECT_EQ(Delete(aRef), 0u) << zdUtf16ToUtf8(lastError);
    docs.erase(aRef);
  }
  // The bit-array entries of the model, as (token, field, segment, bits).
  std::vector<zdfttest::TBitEntry> Entries() { return ActualBits(); }

  bool spying = false;
  // The expected document of each record, by record reference.
  std::map<int64_t, TDoc> docs;
};

// Tokens found both before and after a change need no write as long as the location stays. A
// location is the bit's position, so a new one means clearing the old bit of every token and
// setting another.
TEST_F(TokenIndexTest, AModifiedRecordChangesOnlyTheTokensThatDiffer) {
  Define({.Segments = false});
  Create();
  const int64_t ref = Add({7, u"red green", u"", u""});
  Add({8, u"green", u"", u""});
  Spy();
  // "green" is in both texts and must not appear among the calls.
  Change(ref, {7, u"green blue", u"", u""});
  EXPECT_EQ(TSpyBitArrayTokenIndexCursorEngine::Calls,
            (std::vector<std::u16string>{u"+blue/-1", u"-red/-1", u"+blue/0", u"-red/0"}));
  ExpectIndexes(docs);

  // Another location: every token moves, the unchanged text too.
  TSpyBitArrayTokenIndexCursorEngine::Calls.clear();
  // The expected calls take out the tokens at location 7 first and then add them at location 9.
  Change(ref, {9, u"green blue", u"", u""});
  EXPECT_EQ(TSpyBitArrayTokenIndexCursorEngine::Calls,
            (std::vector<std::u16string>{u"-blue/-1", u"-green/-1", u"-blue/0", u"-green/0", u"+blue/-1", u"+green/-1",
                                         u"+blue/0", u"+green/0"}));
  ExpectIndexes(docs);
}

// A segment covers 524288 locations. Location 524287 is the last bit of segment 0, and 524288 is
// bit 0 of segment 1.
TEST_F(TokenIndexTest, LocationsGoToSegmentsAndBits) {
  Define({.PerField = false, .Segments = false, .Reverse = false});
  Create();
  Add({524288, u"a", u"", u""});
  Add({524287, u"a b b b", u"", u""});
  const std::vector<zdfttest::TBitEntry> expected = {
      {u"a", -1, 0, {524287}}, {u"a", -1, 1, {0}}, {u"b", -1, 0, {524287}}};
  EXPECT_EQ(Entries(), expected) << "a token three times is one bit";
}

// The directory of a token is itself a bitmap, with one bit for each segment in which the token
// has an entry.
TEST_F(TokenIndexTest, TheSegmentDirectoryFollowsTheFirstAndLastRecordOfASegment) {
  Define({.PerField = false, .Reverse = false});
  Create();
  const int64_t first = Add({3 * 524288 + 5, u"w", u"", u""});
  const int64_t second = Add({3 * 524288 + 6, u"w", u"", u""});
  const int64_t other = Add({17, u"w", u"", u""});
  // Looks for the entry with the special segment number and gives its bits, or an empty set if
  // there is none.
  const auto directory = [&]() -> std::set<uint32_t> {
    for (const auto& [token, field, segment, bits] : Entries()) {
      if (segment == kzdSegmentDirectory) return bits;
    }
    return {};
  };
  EXPECT_EQ(directory(), (std::set<uint32_t>{0, 3}));
  // The second record still has a bit in segment 3, so the directory must keep that segment until
  // it goes too.
  Remove(first);
  EXPECT_EQ(directory(), (std::set<uint32_t>{0, 3}));
  Remove(second);
  EXPECT_EQ(directory(), (std::set<uint32_t>{0}));
  Remove(other);
  EXPECT_EQ(Entries(), std::vector<zdfttest::TBitEntry>{}) << "the directory entry goes with the last segment";
}

// "x" is in the title and in the note: it gets one entry for the fields together, under -1, and
// one for each of the two fields, each with the single bit 4.
TEST_F(TokenIndexTest, PerFieldAndPerLocationEntries) {
  Define({.Segments = false});
  Create();
  Add({4, u"x", u"", u"x y"});
  const std::vector<zdfttest::TBitEntry> expected = {{u"x", -1, 0, {4}},
                                                     {u"x", kTitleField, 0, {4}},
                                                     {u"x", kNoteField, 0, {4}},
                                                     {u"y", -1, 0, {4}},
                                                     {u"y", kNoteField, 0, {4}}};
  EXPECT_EQ(Entries(), expected);
}

// The location is the number of the bit, so a record without one cannot be in the bitmaps. Gaining
// a location must add its tokens, and losing it must take them out again, even though the text
// stays the same.
TEST_F(TokenIndexTest, ANullLocationHasNoBits) {
  Define();
  Create();
  const int64_t ref = Add({std::nullopt, u"lost", u"", u""});
  EXPECT_EQ(Entries(), std::vector<zdfttest::TBitEntry>{});
  Change(ref, {12, u"found", u"", u""});
  EXPECT_FALSE(Entries().empty());
  Change(ref, {std::nullopt, u"found", u"", u""});
  EXPECT_EQ(Entries(), std::vector<zdfttest::TBitEntry>{});
  ExpectIndexes(docs);
}

TEST_F(TokenIndexTest, AMemoChangedInPlaceIsReadAsItWasForTheOldRecord) {
  Define();
  Create();
  const int64_t ref = Add({1, u"", u"before words", u""});
  // Forgets the reads made by the insert, so the check below sees those of the change alone.
  blobReads.clear();
  Change(ref, {1, u"", u"after words", u""});
  // The memo has been overwritten by the time the old tokens are worked out. Reading its present
  // content would give "after" for the old record, and the entry of "before" would stay in the
  // index.
  EXPECT_TRUE(std::find(blobReads.begin(), blobReads.end(), true) != blobReads.end()) << "the old memo as stored";
  ExpectIndexes(docs);
  Remove(ref);
  ExpectIndexes(docs);
}

// With a locale the main index compares ignoring case, and so do the
// token lists; without one the flag changes nothing.
TEST_F(TokenIndexTest, IgnoringCaseMergesTokensUnderALocale) {
  // The lowercase filter is off, so the two spellings reach the index as different tokens, and
  // merging them is left to the comparison under the locale.
  Define({.BitArray = false, .MainIndexLocale = 1033, .Lowercase = false});
  Create();
  const int64_t ref = Add({1, u"Word word", u"", u""});
  EXPECT_EQ(ActualWords().size(), 1u);
  // The delete has to merge the spellings in the same way, or it would try to take the one entry
  // out twice.
  Remove(ref);
  EXPECT_TRUE(ActualWords().empty());
}

TEST_F(TokenIndexTest, WithoutALocaleCaseIsKept) {
  Define({.BitArray = false, .Lowercase = false});
  Create();
  const int64_t ref = Add({1, u"Word word", u"", u""});
  ExpectIndexes(docs);
  // Without a locale "Word" and "word" stay two entries.
  EXPECT_EQ(ActualWords().size(), 2u);
  Remove(ref);
  EXPECT_TRUE(ActualWords().empty());
}

// Taking a token out requires its bit to be set. If the bit is missing, the change fails with 9729
// as a whole and does not pass over the difference.
TEST_F(TokenIndexTest, AnEntryThatDisagreesWithTheRecordIsAKeyViolation) {
  Define();
  Create();
  const int64_t ref = Add({5, u"alpha beta", u"", u""});
  // Damage: the bitmap of "beta" loses its bit.
  TzdBlobNumber beta = 0;
  for (const auto& [key, blob] : BitKeys(BitsTable().GetIndexEngine(), false)) {
    // Picks the entry for the fields together in segment 0, which holds bit 5 of the record at
    // location 5.
    if (std::get<0>(key) == u"beta" && std::get<1>(key) == -1 && std::get<2>(key) == 0) beta = blob;
  }
  ASSERT_NE(beta, 0);
  zdtest::TTransPtr t = Begin();
  const uint8_t cleared = 0;
  // Goes past the index and writes to the bitmap's BLOB directly. Bit 5 lies in the first byte of
  // bits, which is at offset 4, and zeroing that byte clears it.
  Table().GetBlobEngine()->Write(t.get(), beta, 4, 1, &cleared);
  t->Commit();

  EXPECT_EQ(Delete(ref), 9729u);
  // The transaction rolled back: the record and its tokens stay.
  std::vector<uint8_t> record(records->GetRecordLength());
  EXPECT_EQ(Raised([&] { records->ReadRecord(nullptr, ref, record.data()); }).Code, 0u);
  // The word list must be back to what the document calls for, although "alpha" could have been
  // taken out without trouble.
  EXPECT_EQ(ActualWords(), zdfttest::ExpectedWords(docs, options));
  EXPECT_EQ(Modify(ref, {5, u"alpha", u"", u""}), 9729u) << "beta cannot be taken out either";
}

TEST_F(TokenIndexTest, TheBaseTokenIndexDoesNotUpdate) {
  Define({.BitArray = false, .MainIndex = false});
  Create();
  auto& fti = *static_cast<TzdFulltextCursorEngine*>(cursorEngine.get())->GetFulltextIndex(0);
  TzdFulltextEnginePtr<TzdBaseTokenIndexCursorEngine> base(zdCreate<TzdBaseTokenIndexCursorEngine>(
      &fti, nullptr, Table().GetFulltextIndex(0)->GetTokenIndexHub(), nullptr, nullptr));
  // The base class gives its refusal as a returned code and does not raise it.
  EXPECT_EQ(base->Update(nullptr, nullptr, 0, nullptr, 0), 12289u);
  EXPECT_EQ(Raised([] { throw EzdBaseException(12289); }).Text,
            u"bticeUpdateIndex is not supported by TzdBaseTokenIndexCursorEngine");
}

// Documents inserted, modified and deleted at random (some in transactions
// rolled back) against a model; every token index is read back after every
// step and after the table is opened again.
TEST_F(TokenIndexTest, RandomChangesKeepEveryIndexEqualToTheModel) {
  Define();
  Create();
  const std::u16string vocabulary[] = {u"red", u"Green", u"blue", u"alpha", u"BETA", u"gamma", u"x",
                                       u"yy",  u"zzz",   u"on",   u"off",   u"Up",   u"down",  u"the"};
  // Several segments up to the last one; one location (at most one record)
  // has the highest bit of its segment, whose bitmaps are the longest.
  const uint32_t locations[] = {0, 1, 2, 77, 524287, 524288, 524289, 3 * 524288 + 1, 8191u * 524288 + 3};
  std::mt19937 random(20240611);
  // Draws between 0 and aMaxWords words, so empty fields are part of the mix, and a word may come
  // up twice.
  const auto text = [&](size_t aMaxWords) {
    std::u16string s;
    const size_t n = random() % (aMaxWords + 1);
    for (size_t i = 0; i < n; ++i) s += (i > 0 ? u" " : u"") + vocabulary[random() % std::size(vocabulary)];
    return s;
  };
  // Gives a location that no document of the model has, because a bit can stand for one record
  // only. About one call in six gives none on purpose, and so does a search that finds nothing
  // free in 20 tries.
  const auto freeLocation = [&]() -> std::optional<uint32_t> {
    if (random() % 6 == 0) return std::nullopt;
    for (int tries = 0; tries < 20; ++tries) {
      const uint32_t l = locations[random() % std::size(locations)] + (random() % 3 == 0 ? random() % 40 : 0);
      const bool taken = std::any_of(docs.begin(), docs.end(), [&](const auto& d) { return d.second.Location == l; });
      if (!taken) return l;
    }
    return std::nullopt;
  };
  const auto doc = [&] { return TDoc{freeLocation(), text(4), text(6), text(3)}; };
#if defined(__SANITIZE_ADDRESS__)
  const int steps = 90;
#else
  const int steps = 400;
#endif
  for (int step = 0; step < steps; ++step) {
    SCOPED_TRACE(step);
    // Of ten values, five insert, three modify and two delete. An empty model forces an insert,
    // which also keeps pick from dividing by 0.
    const int what = static_cast<int>(random() % 10);
    const bool rollback = random() % 8 == 0;
    auto pick = [&] { return std::next(docs.begin(), static_cast<long>(random() % docs.size()))->first; };
    if (docs.empty() || what < 5) {
      int64_t ref = 0;
      const TDoc d = doc();
      // With the last argument false the change is made and then rolled back, so the indexes must
      // still match the model as it was.
      ASSERT_EQ(Insert(d, ref, !rollback), 0u) << zdUtf16ToUtf8(lastError);
      if (!rollback) docs[ref] = d;
    } else if (what < 8) {
      const int64_t ref = pick();
      // A copy, so that a modification that is rolled back leaves the model's document alone.
      TDoc d = docs[ref];
      // Three of the four cases change a single part, which tests that tokens of the untouched
      // fields stay where they are.
      switch (random() % 4) {
        case 0: d.Title = text(4); break;
        case 1: d.Body = text(6); break;
        case 2: d.Location = freeLocation(); break;
        default: d = doc(); break;
      }
      ASSERT_EQ(Modify(ref, d, !rollback), 0u) << zdUtf16ToUtf8(lastError);
      if (!rollback) docs[ref] = d;
    } else {
      const int64_t ref = pick();
      ASSERT_EQ(Delete(ref, !rollback), 0u) << zdUtf16ToUtf8(lastError);
      if (!rollback) docs.erase(ref);
    }
    ExpectIndexes(docs);
    if (step % 30 == 29) {
      // Opening the table again shows that the indexes match from what is stored, without state
      // kept in the engines.
      ReopenTable();
      ExpectIndexes(docs);
    }
    if (HasFailure()) break;
  }
}

// Deferred bitmap writes: the documents of one transaction change the
// bitmaps only when the pending changes are written, each bitmap once; the
// changes of nested levels follow their commits and rollbacks, and a
// rolled-back transaction leaves nothing behind. Writes at each change keep
// the same through the same levels.
TEST_F(TokenIndexTest, DeferredWritesFollowTheLevelsOfTheirTransaction) {
  Define();
  Create();
  Table().SetDeferBitmapWrites(true);
  const std::u16string vocabulary[] = {u"red", u"Green", u"blue", u"alpha", u"BETA", u"x", u"yy", u"the"};
  const uint32_t locations[] = {0, 1, 2, 9, 524287, 524288, 524290, 3 * 524288 + 1};
  std::mt19937 random(7031);
  const auto text = [&](size_t aMaxWords) {
    std::u16string s;
    const size_t n = random() % (aMaxWords + 1);
    for (size_t i = 0; i < n; ++i) s += (i > 0 ? u" " : u"") + vocabulary[random() % std::size(vocabulary)];
    return s;
  };
  // Holds what is committed. The documents of a running batch are kept in a copy, which replaces
  // this one if the batch commits.
  std::map<int64_t, TDoc> model = docs;
  // Searches the documents of the running batch, since those are the ones whose bits are in use. A
  // modified record's own location counts as taken, so it moves to another one.
  const auto freeLocation = [&](const std::map<int64_t, TDoc>& aDocs) -> std::optional<uint32_t> {
    for (int tries = 0; tries < 20; ++tries) {
      const uint32_t l = locations[random() % std::size(locations)] + random() % 5;
      const bool taken = std::any_of(aDocs.begin(), aDocs.end(), [&](const auto& d) { return d.second.Location == l; });
      if (!taken) return l;
    }
    return std::nullopt;
  };
  const int batches = 12;
  for (int batch = 0; batch < batches && !HasFailure(); ++batch) {
    SCOPED_TRACE(batch);
    // The last batches write at each change, inside the same nested levels.
    Table().SetDeferBitmapWrites(batch < 8);
    zdtest::TTransPtr t = Begin();
    // From here on the fixture's record changes run as nested levels of this transaction and not
    // in transactions of their own.
    outer = t.get();
    std::map<int64_t, TDoc> inBatch = model;
    for (int step = 0; step < 12; ++step) {
      // About one change in five is rolled back in its own level, and its pending bits must go
      // with it.
      const bool commit = random() % 5 != 0;
      const TDoc d{freeLocation(inBatch), text(4), text(5), text(2)};
      const int what = static_cast<int>(random() % 3);
      if (inBatch.empty() || what == 0) {
        int64_t ref = 0;
        ASSERT_EQ(Insert(d, ref, commit), 0u) << zdUtf16ToUtf8(lastError);
        if (commit) inBatch[ref] = d;
      } else {
        const int64_t ref = std::next(inBatch.begin(), static_cast<long>(random() % inBatch.size()))->first;
        if (what == 1) {
          ASSERT_EQ(Modify(ref, d, commit), 0u) << zdUtf16ToUtf8(lastError);
          if (commit) inBatch[ref] = d;
        } else {
          ASSERT_EQ(Delete(ref, commit), 0u) << zdUtf16ToUtf8(lastError);
          if (commit) inBatch.erase(ref);
        }
      }
    }
    outer = nullptr;
    // Batches 3, 7 and 11 roll back without writing what is pending; the last of them runs with
    // writes at each change.
    if (batch % 4 == 3) {
      t->Rollback();
    } else {
      // Pending bits have to be written before the commit, while there is a transaction to write
      // them in.
      Table().WritePendingBitmaps(t.get());
      EXPECT_FALSE(BitsTable().GetPendingBitmaps()->HasPending(t.get()));
      t->Commit();
      model = inBatch;
    }
    // After a rollback the model is still that of the batch before, so bits left pending from this
    // batch would show here or in a later round.
    ExpectIndexes(model);
  }
  docs = model;
  ReopenTable();
  ExpectIndexes(docs);
}

// A bit set twice among the pending changes refuses the record change in
// whole (nothing of it stays pending); the bitmaps on disk are checked when
// the changes are written.
TEST_F(TokenIndexTest, DeferredChangesAreCheckedWhenMadeAndWhenWritten) {
  Define({.Segments = false});
  Create();
  Table().SetDeferBitmapWrites(true);
  TzdPendingBitmaps& bits = *BitsTable().GetPendingBitmaps();
  zdtest::TTransPtr t = Begin();
  // The values are token, segment, field, bit and whether to set it. These two set bit 5 of "one"
  // and "two" in segment 0, for the fields together.
  bits.Add(t.get(), {{u"one", 0, -1, 5, true}, {u"two", 0, -1, 5, true}}, true);
  // "three" comes before the duplicate "one" in the list, so refusing the list in whole means that
  // "three" must not stay pending. The entries read after the commit show that it did not.
  EXPECT_EQ(
      Raised([&] { bits.Add(t.get(), {{u"three", 0, -1, 6, true}, {u"one", 0, -1, 5, true}}, true); }).Code,
      9729u);
  // Cleared again before anything was written: nothing of "one" is left.
  bits.Add(t.get(), {{u"one", 0, -1, 5, false}}, true);
  Table().WritePendingBitmaps(t.get());
  t->Commit();
  EXPECT_EQ(Entries(), (std::vector<zdfttest::TBitEntry>{{u"two", -1, 0, {5}}}));

  // A bit to clear that the bitmap does not have.
  t = Begin();
  // Accepted at this point, because nothing pending contradicts it; that "two" has no bit 6 comes
  // out when the stored bitmap is read for the write.
  bits.Add(t.get(), {{u"two", 0, -1, 6, false}}, true);
  EXPECT_EQ(Raised([&] { Table().WritePendingBitmaps(t.get()); }).Code, 9729u);
  // Brings the table back to its last committed state, with "two" still holding bit 5.
  t->Rollback();
  EXPECT_EQ(Entries(), (std::vector<zdfttest::TBitEntry>{{u"two", -1, 0, {5}}}));
}

// Pending changes written inside a nested level carry those of the levels
// below: rolling that level back could not give them back, so the
// transaction is marked to roll back as a whole.
TEST_F(TokenIndexTest, ARollbackUnderWrittenChangesOfLowerLevelsFailsTheTransaction) {
  Define({.Segments = false});
  Create();
  Table().SetDeferBitmapWrites(true);
  zdtest::TTransPtr t = Begin();
  outer = t.get();
  int64_t ref = 0;
  // The insert's own level is committed into the transaction, so its bits are now pending at the
  // outermost level.
  ASSERT_EQ(Insert({5, u"alpha", u"", u""}, ref), 0u);
  t->StartNested(true);
  // Writes the bits of the outer level inside the nested one, after which they are no longer
  // pending. That is sound as long as the nested level commits.
  Table().WritePendingBitmaps(t.get());
  EXPECT_EQ(t->CheckState(), 0);
  // Undoes the bitmaps on disk, while the record that needs them stays in the outer level. The
  // state checked next must therefore refuse a commit of the rest.
  t->Rollback();
  EXPECT_EQ(t->CheckState(), 15443);
  outer = nullptr;
  t->Rollback();
  EXPECT_TRUE(Entries().empty());
}

// A transaction whose pending changes grow past a quarter of the cache
// budget writes them at once, inside the level of the record change that
// made them grow, changes of the levels below included. Once that level is
// committed, they are the transaction's like any other change: a later
// record change rolled back on its own takes back only itself.
TEST_F(TokenIndexTest, ChangesPastTheirShareOfTheCacheAreWrittenAndLaterRollbacksStayLocal) {
  Define({.Segments = false});
  Create();
  Table().SetDeferBitmapWrites(true);
  // Makes the budget so small that a few documents of 200 words are enough to pass the share
  // allowed for pending changes.
  bm->SetMaxRAM(1);
  TzdPendingBitmaps& pending = *BitsTable().GetPendingBitmaps();
  // Gives 200 different words numbered from aFrom. The loop below steps by 200 for each location,
  // so its documents share no word and the pending changes keep growing.
  const auto words = [](int aFrom) {
    std::u16string s;
    for (int i = aFrom; i < aFrom + 200; ++i) s += u"w" + zdIntToStr(i) + u" ";
    return s;
  };
  zdtest::TTransPtr t = Begin();
  outer = t.get();
  Add({1, u"", words(0), u""});
  EXPECT_TRUE(pending.HasPending(t.get())) << "within the budget, the changes wait";
  uint32_t location = 2;
  // Ends as soon as an insert has caused the engine to write by itself. The limit of 60 keeps the
  // loop finite if that does not happen, and the assertion after it then fails.
  while (pending.HasPending(t.get()) && location < 60) {
    Add({location, u"", words(static_cast<int>(location) * 200), u""});
    ++location;
  }
  ASSERT_FALSE(pending.HasPending(t.get())) << "past the budget, the changes are written";
  int64_t ref = 0;
  // Uses words that are already in the written bitmaps and rolls the insert back. Its own bits
  // must go, while those written earlier, now part of the outer level, must stay.
  ASSERT_EQ(Insert({location, u"", words(0), u""}, ref, false), 0u) << zdUtf16ToUtf8(lastError);
  EXPECT_EQ(t->CheckState(), 0) << "a record change rolled back alone leaves the transaction sound";
  // Adds to a bitmap that has been written already and starts a new one for "tail", so the
  // transaction is shown to work on after the rollback.
  Add({location + 1, u"w0 tail", u"", u""});
  outer = nullptr;
  Table().WritePendingBitmaps(t.get());
  t->Commit();
  // The rolled-back insert did not go through Add and so is not in `docs`; a bit left over from it
  // would make this comparison fail.
  ExpectIndexes(docs);
}

}  // namespace
