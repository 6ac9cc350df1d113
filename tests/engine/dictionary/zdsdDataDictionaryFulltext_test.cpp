/*
 * Checks the full-text part of a data dictionary: full-text indexes, their trees of token
 * extractors, filters and token indexes, the keys these use, and the stored form. TFulltextTable
 * builds a dictionary ready for full-text indexes; TBitArrayTable and FillFulltext add to it.
 * CheckValid not only rejects invalid definitions but also adds missing parts and brings keys in
 * line, so the order of change, check and comparison matters. Single items travel through Save and
 * Load, whole dictionaries through Read, and the version of the receiving peer decides what may be
 * written.
 */
#include "engine/dictionary/zdsdDataDictionaryFulltext.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdUnits.h"
#include "zdsdDictionaryTestSupport.h"

namespace {

using zd_test::Bytes;
using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;
using zd_test::Load;
using zd_test::Save;

// Classes the unit does not register: streams naming them cannot be read.
class TzdUnregisteredFulltextIndexDescriptor : public TzdFulltextIndexDescriptor {
 public:
  // This gives the class a name of its own. The stream carries that name, and the lookup when
  // reading cannot find it because nothing registers the class.
  ZD_DECLARE_CLASS(TzdUnregisteredFulltextIndexDescriptor, TzdFulltextIndexDescriptor)
  using TzdFulltextIndexDescriptor::TzdFulltextIndexDescriptor;
};
class TzdUnregisteredTokenFilterDescriptor : public TzdWideCharSeparatorTokenFilterDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdUnregisteredTokenFilterDescriptor, TzdWideCharSeparatorTokenFilterDescriptor)
  using TzdWideCharSeparatorTokenFilterDescriptor::TzdWideCharSeparatorTokenFilterDescriptor;
};

// A key filter: an index with one says nothing of the records it leaves out.
class TzdLeavesOutFilterDescriptor : public TzdBaseFilterDescriptor {
  ZD_DECLARE_CLASS(TzdLeavesOutFilterDescriptor, TzdBaseFilterDescriptor)

 public:
  TzdLeavesOutFilterDescriptor() = default;
  explicit TzdLeavesOutFilterDescriptor(TzdStream&) {}
  // The filter has no settings: only its class name is written, and the constructor that takes a
  // stream reads nothing further, so the two sides agree.
  uint32_t WriteToStream(TzdStream& aStream, int32_t) override {
    WriteClassName(aStream);
    return 0;
  }
};

// A data dictionary with fields Id (auto-increment), Title, Count and Code,
// the unique index ById over Id (index 1, after the sequential index) and
// an empty full-text descriptor.
struct TFulltextTable {
  // The order of these calls fixes the field numbers that the tests use bare: Id 0, Title 1, Count
  // 2, Code 3. The fields must exist before AddKeyIndex names one of them. Id and Code have types
  // that can serve a location index; Count, an Int32, does not.
  TFulltextTable() {
    Fields().AddField(u"Id", u"", zdtAutoInc, 0, 0, false);
    Fields().AddField(u"Title", u"", zdtWideString, 40, 0, false);
    Fields().AddField(u"Count", u"", zdtInt32, 0, 0, false);
    Fields().AddField(u"Code", u"", zdtWord32, 0, 0, false);
    ById = AddKeyIndex(u"ById", u"Id", idNone);
    Fulltext = static_cast<TzdFulltextDescriptor*>(
        Dictionary.GetCustomDescsDescriptor()->AddCustom(kzdFulltextName, &TzdFulltextDescriptor::ClassInfo()));
  }
  TzdFieldsDescriptor& Fields() { return *Dictionary.GetFieldsDescriptor(); }
  TzdMainIndicesDescriptor& Indices() { return *Dictionary.EnsureIndicesDescriptor(); }
  // A composite index over one field; answers its number.
  int32_t AddKeyIndex(const std::u16string& aName, const std::u16string& aField, TzdIndexDups aDups) {
    // No key class is passed, and the cast on the next line relies on such an index getting a
    // composite key.
    TzdIndexDescriptor* index = Indices().AddIndex(aName, 0, aDups, u"");
    static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(aField);
    // The number is the index's place at this moment. Inserting, moving or removing an index later
    // can change it, so do not keep it across such a step.
    return index->GetNumber();
  }
  // An index whose key holds tokens, for main-index token indexes.
  int32_t AddTokenKeyIndex(const std::u16string& aName) {
    // Equal keys are allowed here, since one token may occur in many records.
    return Indices()
        .AddIndex(aName, 0, idAll, u"", &TzdMainIndexTokenKeyDescriptor::ClassInfo())
        ->GetNumber();
  }

  TzdDataDictionary Dictionary;
  int32_t ById = -1;
  TzdFulltextDescriptor* Fulltext = nullptr;
};

// Writes the source as a peer of the given version would receive it and reads that into the
// target, replacing what it held. The source is written completely before the target is touched,
// so both may be the same dictionary. The stream is rewound in between because writing leaves it
// at its end.
TzdDataDictionary& Read(TzdDataDictionary& aTarget, const TzdDataDictionary& aSource, int32_t aClientVersion) {
  TzdMemoryStream stream;
  aSource.WriteToStream(stream, aClientVersion);
  stream.SetPosition(0);
  aTarget.ReadFromStream(stream, u"Copy");
  return aTarget;
}

// The ends of a byte image.
std::vector<uint8_t> Tail(const std::vector<uint8_t>& aBytes, size_t aCount) {
  // aCount must not exceed the size of the image, or the range would begin before its first byte.
  return std::vector<uint8_t>(aBytes.end() - static_cast<std::ptrdiff_t>(aCount), aBytes.end());
}

// ---------------------------------------------------------------------------
// Registration

TEST(FulltextUnitTest, StartUpRegistersEachClassInItsFamily) {
  struct TCase {
    const TzdRegisterableDescriptorClassInfo& Family;
    const TzdRegisterableDescriptorClassInfo& Class;
  };
  // Each row pairs a family with a class that must be found in it by name. The full-text index
  // class appears as its own family, because it is registered in the list that it heads itself.
  const TCase cases[] = {
      {TzdBaseCustomDescriptor::ClassInfo(), TzdFulltextDescriptor::ClassInfo()},
      {TzdBaseIndicesDescriptor::ClassInfo(), TzdTokenIndicesDescriptor::ClassInfo()},
      {TzdFulltextIndexDescriptor::ClassInfo(), TzdFulltextIndexDescriptor::ClassInfo()},
      {TzdBaseTokenExtractorDescriptor::ClassInfo(), TzdTokenExtractorHubDescriptor::ClassInfo()},
      {TzdBaseTokenExtractorDescriptor::ClassInfo(), TzdFieldTokenExtractorDescriptor::ClassInfo()},
      {TzdBaseTokenFilterDescriptor::ClassInfo(), TzdTokenFilterHubDescriptor::ClassInfo()},
      {TzdBaseTokenFilterDescriptor::ClassInfo(), TzdCategorySeparatorTokenFilterDescriptor::ClassInfo()},
      {TzdBaseTokenFilterDescriptor::ClassInfo(), TzdStringReplaceTokenFilterDescriptor::ClassInfo()},
      {TzdBaseTokenIndexDescriptor::ClassInfo(), TzdTokenIndexHubDescriptor::ClassInfo()},
      {TzdBaseTokenIndexDescriptor::ClassInfo(), TzdMainIndexTokenIndexDescriptor::ClassInfo()},
      {TzdBaseKeyDescriptor::ClassInfo(), TzdBitArrayTokenKeyDescriptor::ClassInfo()},
      {TzdBaseKeyDescriptor::ClassInfo(), TzdMainIndexTokenKeyDescriptor::ClassInfo()},
      {TzdBaseBitArrayStorageHandlerDescriptor::ClassInfo(), TzdSimpleBitArrayStorageHandlerDescriptor::ClassInfo()},
  };
  for (const TCase& c : cases) {
    // The lookup must return the very class info object of the class, so addresses are compared
    // and not names.
    EXPECT_EQ(c.Family.FindDescriptorClass(c.Class.GetClassName()), &c.Class) << zdUtf16ToUtf8(c.Class.GetClassName());
  }
  // Filters are not token indexes, and the main indices family keeps out
  // the token indices.
  EXPECT_EQ(TzdBaseTokenIndexDescriptor::ClassInfo().FindDescriptorClass(u"TzdTokenFilterHubDescriptor"), nullptr);
  EXPECT_EQ(TzdMainIndicesDescriptor::ClassInfo().FindDescriptorClass(u"TzdTokenIndicesDescriptor"), nullptr);
}

TEST(FulltextUnitTest, ADictionaryWithAFulltextIndexNeedsTheUnit) {
  TFulltextTable t;
  t.Fulltext->AddFulltextIndex(u"FT");
  // Written while the unit is running, then read twice: once with the unit shut down and once
  // after it has started again.
  TzdMemoryStream stream;
  t.Dictionary.WriteToStream(stream, kzdEngineVersion);

  // The class lists belong to the whole process, so the unit must be started again before this
  // test ends or later tests would find no full-text classes. The checks in between are all
  // EXPECT, which do not leave the function, so the start-up call is reached even when one fails.
  zdShutdownUnit(zdsdDataDictionaryFulltextUnit);
  EXPECT_EQ(*TzdFulltextIndexDescriptor::GetList(), nullptr);
  EXPECT_EQ(*TzdBaseTokenFilterDescriptor::GetList(), nullptr);
  TzdDataDictionary copy;
  stream.SetPosition(0);
  EXPECT_EQ(ErrorTextOf([&] { copy.ReadFromStream(stream, u"Copy"); }),
            u"CustomDescriptor class is not supported: TzdFulltextDescriptor");
  zdStartupUnit(zdsdDataDictionaryFulltextUnit);

  // The failed read stopped somewhere inside the stream, so it has to be rewound. The same copy is
  // used again, which shows that a refused read leaves the dictionary able to take the definition.
  stream.SetPosition(0);
  copy.ReadFromStream(stream, u"Copy");
  ASSERT_NE(zdFindFulltextDescriptor(&copy), nullptr);
  EXPECT_EQ(zdFindFulltextDescriptor(&copy)->GetFulltextIndex(0)->GetName(), u"FT");
}

TEST(FulltextUnitTest, FindFulltextDescriptorWantsItsClass) {
  TzdDataDictionary dictionary;
  EXPECT_EQ(zdFindFulltextDescriptor(&dictionary), nullptr);
  // A custom descriptor of the default class stands under the full-text name. The search finds it
  // by name and then fails on its class, rather than answering null as if there were none.
  dictionary.GetCustomDescsDescriptor()->AddCustom(u"FULLTEXT");
  EXPECT_THROW(zdFindFulltextDescriptor(&dictionary), EzdInvalidCast);
  TFulltextTable t;
  EXPECT_EQ(zdFindFulltextDescriptor(&t.Dictionary), t.Fulltext);
}

// ---------------------------------------------------------------------------
// Names, location indexes and the hubs

TEST(FulltextIndexTest, NamesAreUniqueWithoutRegardToCase) {
  TFulltextTable t;
  TzdFulltextIndexDescriptor* main = t.Fulltext->AddFulltextIndex(u"Main");
  EXPECT_EQ(ErrorCodeOf([&] { t.Fulltext->AddFulltextIndex(u"MAIN"); }), 10009u);
  // An empty name turns into Default, while a name with a leading blank is refused below. The
  // count of two then shows that neither refused name left an index behind.
  EXPECT_EQ(t.Fulltext->AddFulltextIndex(u"")->GetName(), u"Default");
  EXPECT_EQ(ErrorCodeOf([&] { t.Fulltext->AddFulltextIndex(u" Lead"); }), 10068u);
  EXPECT_EQ(t.Fulltext->GetFulltextIndexCount(), 2);
  EXPECT_EQ(t.Fulltext->IndexOfFulltextIndex(u"default"), 1);
  t.Fulltext->RemoveFulltextIndex(u"mAIN");
  // Removing by a number that does not exist is silently ignored, unlike fetching by one, which
  // fails with 9999 at the end of this test.
  t.Fulltext->RemoveFulltextIndex(7);
  t.Fulltext->RemoveFulltextIndex(main);  // gone already: nothing
  ASSERT_EQ(t.Fulltext->GetFulltextIndexCount(), 1);
  EXPECT_EQ(t.Fulltext->GetFulltextIndex(0)->GetName(), u"Default");
  EXPECT_EQ(ErrorCodeOf([&] { t.Fulltext->GetFulltextIndex(1); }), 9999u);
}

TEST(FulltextIndexTest, MembersAreNamedByTheirHub) {
  TFulltextTable t;
  TzdFulltextIndexDescriptor* index = t.Fulltext->AddFulltextIndex(u"FT");
  // Extractors need a name, unless they take their field's.
  EXPECT_EQ(ErrorCodeOf([&] { index->AddTokenExtractor(u""); }), 10068u);
  TzdFieldTokenExtractorDescriptor* title = index->AddFieldTokenExtractor(1);
  EXPECT_EQ(title->GetName(), u"Title");
  EXPECT_EQ(title->GetFieldNumber(), 1);
  EXPECT_EQ(title->GetField(), t.Fields().GetFieldDescriptor(1));
  // The blanks around a given name are cut off before it is stored.
  EXPECT_EQ(index->AddFieldTokenExtractor(2, u"  Counted ")->GetName(), u"Counted");
  // Without a name the extractor needs its field's name, so the number 9 is already looked up for
  // that and refused.
  EXPECT_EQ(ErrorTextOf([&] { index->AddFieldTokenExtractor(9); }), u"Invalid field number: 9");
  // A refused field number takes the new extractor away again.
  EXPECT_EQ(ErrorCodeOf([&] { index->AddFieldTokenExtractor(9, u"Nine"); }), 9999u);
  EXPECT_EQ(index->GetTokenExtractorCount(), 2);
  // Field 3 exists, so what is refused is the name, which differs from Title by case alone.
  EXPECT_EQ(ErrorCodeOf([&] { index->AddFieldTokenExtractor(3, u"TITLE"); }), 10009u);
}

TEST(FulltextIndexTest, FiltersAndTokenIndexesAreDefaultWithoutAName) {
  TFulltextTable t;
  TzdFulltextIndexDescriptor* index = t.Fulltext->AddFulltextIndex(u"FT");
  // With no name and no class given, a filter becomes the wide-character separator called Default.
  // A token index added the same way becomes a bit-array one, also called Default; the two do not
  // clash because they live in different hubs.
  TzdBaseTokenFilterDescriptor* filter = index->AddTokenFilter(u"");
  EXPECT_EQ(filter->GetName(), u"Default");
  EXPECT_EQ(&filter->GetClassInfo(), &TzdWideCharSeparatorTokenFilterDescriptor::ClassInfo());
  EXPECT_EQ(ErrorCodeOf([&] { index->AddTokenFilter(u"DEFAULT"); }), 10009u);
  TzdBaseTokenIndexDescriptor* tokens = index->AddTokenIndex(u"");
  EXPECT_EQ(tokens->GetName(), u"Default");
  EXPECT_EQ(&tokens->GetClassInfo(), &TzdBitArrayTokenIndexDescriptor::ClassInfo());
  EXPECT_EQ(index->fidGetTokenIndexName(0), u"Default");
  // -1 stands for the hub, which has no name of its own.
  EXPECT_EQ(index->fidGetTokenIndex(-1), index->GetTokenIndexHub());
  EXPECT_EQ(index->fidGetTokenFilterName(-1), u"");
  // No extractor was added to this index, so even number 0 is out of range.
  EXPECT_EQ(ErrorCodeOf([&] { index->fidGetTokenExtractor(0); }), 9999u);
  // A member of the wrong family is refused.
  EXPECT_THROW(index->AddTokenIndex(u"X", &TzdLowercaseLocaleMappingTokenFilterDescriptor::ClassInfo()),
               EzdInvalidCast);
  EXPECT_THROW(index->AddFieldTokenExtractor(0, u"X", &TzdTokenExtractorHubDescriptor::ClassInfo()), EzdInvalidCast);
}

TEST(FulltextIndexTest, ANegativeLocationIndexChoosesOne) {
  TFulltextTable t;
  // The default index (the sequential one) does not qualify: the first
  // qualifying index is taken.
  EXPECT_EQ(t.Fulltext->AddFulltextIndex(u"A")->GetLocationIndexNumber(), t.ById);
  // ByCode comes after ById, so the first qualifying index would still be ById. Once ByCode is the
  // default index it is preferred, although it lets NULLs repeat.
  const int32_t byCode = t.AddKeyIndex(u"ByCode", u"Code", idNull);
  t.Indices().SetDefaultIndex(byCode);
  EXPECT_EQ(t.Fulltext->AddFulltextIndex(u"B")->GetLocationIndexNumber(), byCode);
  // A number given by the caller is used as it is, even though another index is the default by
  // now.
  EXPECT_EQ(t.Fulltext->AddFulltextIndex(u"C", nullptr, t.ById)->GetLocationIndexNumber(), t.ById);
}

TEST(FulltextIndexTest, OnlyAUniqueNumericSingleFieldIndexQualifies) {
  TFulltextTable t;
  // Add makes an index and answers its number. It is a function so that the indexes are made one
  // at a time in the loop, just before each is tested.
  struct TCase {
    const char16_t* Name;
    std::function<int32_t()> Add;
    bool Qualifies;
  };
  // The indexes of all rows pile up in the same table, so each row that adds one uses its own
  // name. The rows that must fail differ from a qualifying index in one respect, which makes that
  // respect the reason for the refusal.
  const TCase cases[] = {
      {u"Word32 without duplicates", [&] { return t.AddKeyIndex(u"W", u"Code", idNone); }, true},
      {u"duplicates allowed", [&] { return t.AddKeyIndex(u"D", u"Id", idAll); }, false},
      {u"an Int32 field", [&] { return t.AddKeyIndex(u"I", u"Count", idNone); }, false},
      {u"two key fields",
       [&] {
         // Both fields would qualify alone and duplicates are excluded; the second key field is
         // what rules this index out.
         TzdIndexDescriptor* index = t.Indices().AddIndex(u"Two", 0, idNone, u"");
         auto* key = static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
         key->Add(u"Id");
         key->Add(u"Code");
         return index->GetNumber();
       },
       false},
      {u"NULLs may repeat", [&] { return t.AddKeyIndex(u"N", u"Code", idNull); }, true},
      // Two records the index leaves out could share a location.
      {u"a key filter",
       [&] {
         // Code without duplicates qualifies in the first row, so the filter alone makes the
         // difference here.
         const int32_t number = t.AddKeyIndex(u"F", u"Code", idNone);
         static_cast<TzdCompKeyDescriptor*>(t.Indices().GetIndexDescriptor(number)->GetKeyDescriptor())
             ->SetFilter(zdCreate<TzdLeavesOutFilterDescriptor>());
         return number;
       },
       false},
      {u"a key field that keeps only NULLs",
       [&] {
         // Again the index of the first row, now with a key field set to leave out the records
         // that have a value.
         const int32_t number = t.AddKeyIndex(u"O", u"Code", idNone);
         static_cast<TzdCompKeyDescriptor*>(t.Indices().GetIndexDescriptor(number)->GetKeyDescriptor())
             ->ckdGetKeyField(0)
             ->SetNullBehaviour(nbFilterNonNull);
         return number;
       },
       false},
      {u"the record reference", [] { return 0; }, false},
      {u"no such index", [] { return 42; }, false},
  };
  for (const TCase& c : cases) {
    const int32_t number = c.Add();
    // The rule is asked directly and then through the creation of a full-text index, which has to
    // refuse the same numbers with 10004. A row that qualifies creates nothing.
    EXPECT_EQ(zdIsValidLocationIndex(&t.Indices(), number), c.Qualifies) << zdUtf16ToUtf8(c.Name);
    if (!c.Qualifies) {
      EXPECT_EQ(ErrorCodeOf([&] { t.Fulltext->AddFulltextIndex(u"X", nullptr, number); }), 10004u)
          << zdUtf16ToUtf8(c.Name);
    }
  }
}

TEST(FulltextIndexTest, ALocationIndexThatStopsQualifyingFailsTheCheck) {
  TFulltextTable t;
  // The location index qualifies when the full-text index is created, and the first check passes.
  // The filter is then set on the key directly, past the full-text descriptor, so it is the next
  // check that has to notice.
  t.Fulltext->AddFulltextIndex(u"FT", nullptr, t.ById);
  t.Dictionary.CheckValid(false);
  static_cast<TzdCompKeyDescriptor*>(t.Indices().GetIndexDescriptor(t.ById)->GetKeyDescriptor())
      ->SetFilter(zdCreate<TzdLeavesOutFilterDescriptor>());
  EXPECT_EQ(ErrorTextOf([&] { t.Dictionary.CheckValid(false); }),
            u"Invalid location index (" + zdIntToStr(t.ById) + u")");
}

TEST(FulltextIndexTest, WithoutAQualifyingIndexCreationFails) {
  TzdDataDictionary dictionary;
  dictionary.GetFieldsDescriptor()->AddField(u"Name", u"", zdtWideString, 20, 0, false);
  auto* fulltext = static_cast<TzdFulltextDescriptor*>(
      dictionary.GetCustomDescsDescriptor()->AddCustom(kzdFulltextName, &TzdFulltextDescriptor::ClassInfo()));
  // The dictionary has no index over a numeric field, so nothing can be chosen and the error names
  // the -1 that was asked for. The count below shows that the half-made index was taken away
  // again.
  EXPECT_EQ(ErrorTextOf([&] { fulltext->AddFulltextIndex(u"FT"); }), u"Invalid location index (-1)");
  EXPECT_EQ(fulltext->GetFulltextIndexCount(), 0);
}

TEST(FulltextIndexTest, RemovingTheFirstOfThreeFiltersRenumbersTheOthers) {
  TFulltextTable t;
  TzdFulltextIndexDescriptor* index = t.Fulltext->AddFulltextIndex(u"FT");
  index->AddTokenFilter(u"A");
  TzdBaseTokenFilterDescriptor* b = index->AddTokenFilter(u"B", &TzdCategorySeparatorTokenFilterDescriptor::ClassInfo());
  TzdBaseTokenFilterDescriptor* c = index->AddTokenFilter(u"C", &TzdPreComposeFoldStringTokenFilterDescriptor::ClassInfo());
  // A, B and C have the numbers 0, 1 and 2. Removing the first moves B to 0 and C to 1, so a
  // member's number stays equal to its place in the hub.
  index->RemoveTokenFilter(u"a");
  ASSERT_EQ(index->GetTokenFilterCount(), 2);
  EXPECT_EQ(b->GetNumber(), 0);
  EXPECT_EQ(c->GetNumber(), 1);
  EXPECT_EQ(c->GetName(), u"C");

  // Written afterwards, the hub reads back with the same numbers.
  TzdFulltextIndexDescriptor* copy = t.Fulltext->AddFulltextIndex(u"Copy");
  // The numbers are stored with the members and compared with their places on loading, so a hub
  // that had not renumbered would write a stream it could not read back.
  Load(*copy, Save(*index, kzdEngineVersion));
  ASSERT_EQ(copy->GetTokenFilterCount(), 2);
  EXPECT_EQ(copy->fidGetTokenFilterName(1), u"C");
  EXPECT_EQ(copy->fidGetTokenFilter(1)->GetNumber(), 1);
  EXPECT_TRUE(copy->IsEqual(index));

  // A member whose stored number is not its place is refused.
  TzdItemPtr<TzdPreComposeFoldStringTokenFilterDescriptor> alone(
      zdCreate<TzdPreComposeFoldStringTokenFilterDescriptor>(&t.Dictionary));
  // C was stored with number 1, a place that an item standing outside a hub does not have.
  EXPECT_EQ(ErrorCodeOf([&] { Load(*alone, Save(*c, kzdEngineVersion)); }), 15498u);
}

// ---------------------------------------------------------------------------
// Following the fields and indexes

TEST(FulltextIndexTest, AFieldExtractorFollowsItsFieldAndKeepsItFromRemoval) {
  TFulltextTable t;
  TzdFulltextIndexDescriptor* index = t.Fulltext->AddFulltextIndex(u"FT");
  TzdFieldTokenExtractorDescriptor* title = index->AddFieldTokenExtractor(1);
  // The refusal comes before anything changes: the field count below is still 4, and the extractor
  // still points at Title.
  EXPECT_EQ(ErrorTextOf([&] { t.Fields().RemoveField(1); }),
            u"Cannot remove field Title because it is still referenced by an index");
  EXPECT_EQ(ErrorCodeOf([&] { t.Fields().RemoveField(1); }), 15502u);
  EXPECT_EQ(t.Fields().GetFieldCount(), 4);
  // Inserting in front moves Title from 1 to 2. The move below then takes it from there to the
  // last of the five places, 4, and the extractor's number follows both times.
  t.Fields().InsertFieldAt(0, u"First", u"", zdtInt16, 0, 0, false);
  EXPECT_EQ(title->GetFieldNumber(), 2);
  t.Fields().MoveField(2, 4);
  EXPECT_EQ(title->GetFieldNumber(), 4);
  EXPECT_EQ(title->GetField()->GetName(), u"Title");
  // An unset number follows nothing.
  auto* unset = static_cast<TzdFieldTokenExtractorDescriptor*>(index->AddTokenExtractor(u"Unset"));
  t.Fields().InsertFieldAt(0, u"Zero", u"", zdtInt16, 0, 0, false);
  EXPECT_EQ(unset->GetFieldNumber(), -1);
  EXPECT_EQ(ErrorCodeOf([&] { t.Dictionary.CheckValid(false); }), 9999u);
  index->RemoveTokenExtractor(unset);
  t.Dictionary.CheckValid(false);
}

TEST(FulltextIndexTest, TheLocationIndexFollowsTheIndexesAndKeepsItsIndex) {
  TFulltextTable t;
  TzdFulltextIndexDescriptor* index = t.Fulltext->AddFulltextIndex(u"FT");
  // The index is held by its use as location index, whether it is removed by number or by name.
  // The count of two below is the sequential index and ById, both still there.
  EXPECT_EQ(ErrorTextOf([&] { t.Indices().RemoveIndex(t.ById); }),
            u"Cannot remove index ById because it is still referenced by a fulltext index");
  EXPECT_EQ(ErrorCodeOf([&] { t.Indices().RemoveIndex(u"byid"); }), 15502u);
  EXPECT_EQ(t.Indices().GetIndexCount(), 2);
  // The new first index pushes the sequential index to 1 and ById to 2, and the location index
  // number follows. The new index gets a key field on the next line.
  t.Indices().InsertIndexAt(0, u"Before", 0, idAll, u"");
  static_cast<TzdCompKeyDescriptor*>(t.Indices().GetIndexDescriptor(0)->GetKeyDescriptor())->Add(u"Count");
  EXPECT_EQ(index->GetLocationIndexNumber(), 2);
  EXPECT_EQ(index->GetLocationIndex()->GetName(), u"ById");
  // A location index of the wrong kind is refused; a negative one chooses.
  EXPECT_EQ(ErrorCodeOf([&] { index->SetLocationIndexNumber(0); }), 10004u);
  // This index is added last, at 3, after Before, the sequential index and ById.
  const int32_t byCode = t.AddKeyIndex(u"ByCode", u"Code", idNone);
  index->SetLocationIndexNumber(byCode);
  // ById may go now because the full-text index no longer uses it. ByCode slides down from 3 to 2,
  // and the stored number goes with it.
  t.Indices().RemoveIndex(u"ById");
  EXPECT_EQ(index->GetLocationIndexNumber(), byCode - 1);
  // With ById gone, ByCode is the one index left that qualifies: Before lies over an Int32 field
  // and allows duplicates.
  index->SetLocationIndexNumber(-1);
  EXPECT_EQ(index->GetLocationIndex()->GetName(), u"ByCode");
}

TEST(FulltextIndexTest, AMainIndexTokenIndexFollowsItsIndex) {
  TFulltextTable t;
  // The sequential index is 0 and ById is 1, so Tokens gets number 2.
  const int32_t tokens = t.AddTokenKeyIndex(u"Tokens");
  auto* tokenIndex = static_cast<TzdMainIndexTokenIndexDescriptor*>(t.Fulltext->AddFulltextIndex(u"FT")->AddTokenIndex(
      u"Main", &TzdMainIndexTokenIndexDescriptor::ClassInfo()));
  EXPECT_EQ(tokenIndex->GetMainIndexNumber(), -1);
  // The number is checked for an existing index first and for the kind of its key second, so 17
  // and ById fail with different messages. Neither refused number is kept.
  EXPECT_EQ(ErrorTextOf([&] { tokenIndex->SetMainIndexNumber(17); }), u"Index does not exist.");
  EXPECT_EQ(ErrorTextOf([&] { tokenIndex->SetMainIndexNumber(t.ById); }),
            u"Index must use a TzdMainIndexTokenIndexKeyDescriptor");
  tokenIndex->SetMainIndexNumber(tokens);
  EXPECT_EQ(ErrorTextOf([&] { t.Indices().RemoveIndex(u"Tokens"); }),
            u"Cannot remove index Tokens because it is still referenced by a fulltext index");
  // The index moves from 2 to 0 and the token index keeps pointing at it by changing its own
  // number.
  t.Indices().MoveIndex(tokens, 0);
  EXPECT_EQ(tokenIndex->GetMainIndexNumber(), 0);
  EXPECT_EQ(tokenIndex->GetMainIndex()->GetName(), u"Tokens");
}

// ---------------------------------------------------------------------------
// Filters, keys and token indexes

TEST(TokenFilterTest, SeparatorsWriteTheirParametersAsStored) {
  TzdDataDictionary dictionary;
  TzdItemPtr<TzdCategorySeparatorTokenFilterDescriptor> categories(
      zdCreate<TzdCategorySeparatorTokenFilterDescriptor>(&dictionary));
  // The expected bytes are spelled out, so a change to the stored form shows here even if writing
  // and reading still agree with each other.
  EXPECT_EQ(Tail(Save(*categories, kzdEngineVersion), 7),
            (std::vector<uint8_t>{0x00, 0x0E, 0xE0, 0x03, 0x00, 0x30, 0x20}));
  TzdItemPtr<TzdWideCharSeparatorTokenFilterDescriptor> space(
      zdCreate<TzdWideCharSeparatorTokenFilterDescriptor>(&dictionary));
  // The separator is stored last, as an integer. 32 is the space, U+0020, which is what this
  // filter separates by until it is told otherwise.
  const std::vector<uint8_t> integer32 = Bytes([](TzdWriter& w) { w.WriteInteger(32); });
  EXPECT_EQ(Tail(Save(*space, kzdEngineVersion), integer32.size()), integer32);

  // What is written reads back: a changed set, a changed character.
  TzdCharacterCategories digits{ccNumberDecimalDigit, ccAssigned};
  categories->SetSeparatorCategories(digits);
  categories->SetSeparatorDistance(10);
  TzdItemPtr<TzdCategorySeparatorTokenFilterDescriptor> copy(
      zdCreate<TzdCategorySeparatorTokenFilterDescriptor>(&dictionary));
  Load(*copy, Save(*categories, kzdEngineVersion));
  EXPECT_EQ(copy->GetSeparatorCategories(), digits);
  EXPECT_EQ(copy->GetSeparatorDistance(), 10);
  // This separator does not fit in one byte, so reading it back also shows that its upper half is
  // stored.
  space->SetSeparatorChar(u'\u2028');
  TzdItemPtr<TzdWideCharSeparatorTokenFilterDescriptor> spaceCopy(
      zdCreate<TzdWideCharSeparatorTokenFilterDescriptor>(&dictionary));
  Load(*spaceCopy, Save(*space, kzdEngineVersion));
  EXPECT_EQ(spaceCopy->GetSeparatorChar(), u'\u2028');
}

// Custom flags are checked: the engines apply only mappings from text to
// text and the folds they know.
TEST(TokenFilterTest, CustomFlagsMustBeOnesTheEnginesApply) {
  TFulltextTable t;
  TzdFulltextIndexDescriptor* index = t.Fulltext->AddFulltextIndex(u"FT");
  auto* map = static_cast<TzdCustomLocaleMappingTokenFilterDescriptor*>(
      index->AddTokenFilter(u"Map", &TzdCustomLocaleMappingTokenFilterDescriptor::ClassInfo()));
  auto* fold = static_cast<TzdCustomFoldStringTokenFilterDescriptor*>(
      index->AddTokenFilter(u"Fold", &TzdCustomFoldStringTokenFilterDescriptor::ClassInfo()));
  struct TCase {
    uint32_t Map;
    uint32_t Fold;
    bool Valid;
  };
  // Zero means no mapping or no folding and is accepted, so a row that must fail can put one bad
  // value on one filter and leave the other at zero.
  const TCase cases[] = {
      {kzdLcmapLowerCase, kzdMapPrecomposed, true},
      {kzdLcmapUpperCase | kzdLcmapLinguisticCasing | kzdLcmapFullWidth, kzdMapFoldDigits | kzdMapFoldCZone, true},
      {kzdLcmapHiragana, kzdMapExpandLigatures, true},
      {kzdLcmapSortKey, 0, false},
      {kzdLcmapByteRev, 0, false},
      {kzdLcmapLowerCase | kzdLcmapUpperCase, 0, false},
      {kzdLcmapHiragana | kzdLcmapKatakana, 0, false},
      {kzdNormIgnoreCase, 0, false},
      {0, kzdMapPrecomposed | kzdMapComposite, false},
      {0, kzdMapExpandLigatures | kzdMapComposite, false},
      {0, 0x1, false},
  };
  // Both filters belong to the same index, so one check of the dictionary covers both. The flags
  // are set without complaint; it is the check that refuses them.
  for (const TCase& c : cases) {
    map->SetFlags(c.Map);
    fold->SetFlags(c.Fold);
    EXPECT_EQ(ErrorCodeOf([&] { t.Dictionary.CheckValid(false); }), c.Valid ? 0u : 10004u) << c.Map << " " << c.Fold;
  }
  // The message gives the flags in hexadecimal after a dollar sign, and the sort key flag is
  // 0x400.
  map->SetFlags(kzdLcmapSortKey);
  fold->SetFlags(0);
  EXPECT_EQ(ErrorTextOf([&] { t.Dictionary.CheckValid(false); }), u"Unsupported locale mapping flags ($400)");
}

TEST(TokenFilterTest, ParametersTakePartInEquality) {
  // A filter or key that differs in a parameter tokenises or orders
  // differently: the definitions must not compare equal.
  TzdDataDictionary dictionary;
  struct TCase {
    const char* Name;
    const TzdDictionaryItemClassInfo& Class;
    std::function<void(TzdDictionaryItem&)> Change;
  };
  // Each change must set a value other than the default, since a and b start out equal and have to
  // differ afterwards. A new parameter of a filter or key belongs in this table, which tests its
  // equality and its storage together.
  const TCase cases[] = {
      {"separator distance", TzdWideCharSeparatorTokenFilterDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) { static_cast<TzdBaseSeparatorTokenFilterDescriptor&>(i).SetSeparatorDistance(5); }},
      {"separator character", TzdWideCharSeparatorTokenFilterDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) { static_cast<TzdWideCharSeparatorTokenFilterDescriptor&>(i).SetSeparatorChar(u'.'); }},
      {"categories", TzdCategorySeparatorTokenFilterDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) {
         static_cast<TzdCategorySeparatorTokenFilterDescriptor&>(i).SetSeparatorCategories({ccSeparatorSpace});
       }},
      {"mapping flags", TzdCustomLocaleMappingTokenFilterDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) { static_cast<TzdCustomLocaleMappingTokenFilterDescriptor&>(i).SetFlags(0x100); }},
      {"fold flags", TzdCustomFoldStringTokenFilterDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) { static_cast<TzdCustomFoldStringTokenFilterDescriptor&>(i).SetFlags(0x80); }},
      {"replace items", TzdStringReplaceTokenFilterDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) {
         static_cast<TzdStringReplaceTokenFilterDescriptor&>(i).AddItem(u"the", u"", srkWhole, true);
       }},
      {"bit-array token size", TzdBitArrayTokenKeyDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) { static_cast<TzdBitArrayTokenKeyDescriptor&>(i).SetMaxTokenSize(30); }},
      {"bit-array per field", TzdBitArrayTokenKeyDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) { static_cast<TzdBitArrayTokenKeyDescriptor&>(i).SetPerFieldIndex(true); }},
      {"bit-array reverse", TzdBitArrayTokenKeyDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) { static_cast<TzdBitArrayTokenKeyDescriptor&>(i).SetReverse(true); }},
      {"bit-array locale", TzdBitArrayTokenKeyDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) { static_cast<TzdBitArrayTokenKeyDescriptor&>(i).SetLocale(1031); }},
      {"bit-array flags", TzdBitArrayTokenKeyDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) { static_cast<TzdBitArrayTokenKeyDescriptor&>(i).SetFlags(1); }},
      {"main-index token size", TzdMainIndexTokenKeyDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) { static_cast<TzdMainIndexTokenKeyDescriptor&>(i).SetMaxTokenSize(10); }},
      {"main-index locations", TzdMainIndexTokenKeyDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) { static_cast<TzdMainIndexTokenKeyDescriptor&>(i).SetIncludeLocation(true); }},
      {"main-index locale", TzdMainIndexTokenKeyDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) { static_cast<TzdMainIndexTokenKeyDescriptor&>(i).SetLocale(1033); }},
      {"main-index flags", TzdMainIndexTokenKeyDescriptor::ClassInfo(),
       [](TzdDictionaryItem& i) { static_cast<TzdMainIndexTokenKeyDescriptor&>(i).SetFlags(3); }},
  };
  for (const TCase& c : cases) {
    TzdItemPtr<TzdDictionaryItem> a(c.Class.CreateItem(&dictionary));
    TzdItemPtr<TzdDictionaryItem> b(c.Class.CreateItem(&dictionary));
    EXPECT_TRUE(a->IsEqual(b.get())) << c.Name;
    c.Change(*b);
    // Equality is asked from both sides because each side runs its own IsEqual, and one that
    // skipped a parameter could answer differently.
    EXPECT_FALSE(a->IsEqual(b.get())) << c.Name;
    EXPECT_FALSE(b->IsEqual(a.get())) << c.Name;
    // And the changed value travels.
    TzdItemPtr<TzdDictionaryItem> copy(c.Class.CreateItem(&dictionary));
    // The copy starts with the default values, so it can equal b only if the changed value came
    // through the stream.
    Load(*copy, Save(*b, kzdEngineVersion));
    EXPECT_TRUE(copy->IsEqual(b.get())) << c.Name;
  }
  // The fixed kinds differ by class.
  TzdItemPtr<TzdDictionaryItem> lower(TzdLowercaseLocaleMappingTokenFilterDescriptor::ClassInfo().CreateItem(&dictionary));
  TzdItemPtr<TzdDictionaryItem> upper(TzdUppercaseLocaleMappingTokenFilterDescriptor::ClassInfo().CreateItem(&dictionary));
  EXPECT_FALSE(lower->IsEqual(upper.get()));
  // The fixed kinds have no flags to set: the upper-case mapping 0x200 comes from the class
  // itself.
  EXPECT_EQ(static_cast<TzdBaseLocaleMappingTokenFilterDescriptor&>(*upper).GetFlags(), 0x200u);
}

TEST(TokenFilterTest, ReplaceItemsMoveByExchangeAndRespectReadOnly) {
  TzdDataDictionary dictionary;
  TzdItemPtr<TzdStringReplaceTokenFilterDescriptor> filter(
      zdCreate<TzdStringReplaceTokenFilterDescriptor>(&dictionary));
  EXPECT_EQ(filter->AddItem(u"a", u"A", srkWhole, false), 0);
  EXPECT_EQ(filter->AddItem(u"b", u"B", srkOne, true), 1);
  EXPECT_EQ(filter->AddItem(u"c", u"C", srkAll, false), 2);
  // The two items change places, so a, b, c becomes c, b, a. Shifting the items between them
  // instead would give b, c, a.
  filter->MoveItem(0, 2);
  EXPECT_EQ(filter->srtfdGetOldPattern(0), u"c");
  EXPECT_EQ(filter->srtfdGetOldPattern(1), u"b");
  EXPECT_EQ(filter->srtfdGetOldPattern(2), u"a");
  EXPECT_EQ(ErrorTextOf([&] { filter->srtfdGetNewPattern(3); }), u"Index out of bounds: 3");
  EXPECT_EQ(ErrorCodeOf([&] { filter->MoveItem(-1, 0); }), 9999u);
  // Removing b leaves c at 0 and a at 1. The next two lines change one item each, and the loaded
  // copy is then expected to show those changes at the same places.
  filter->RemoveItem(1);
  filter->srtfdSetIgnoreCase(1, true);
  filter->srtfdSetReplaceKind(0, srkOne);

  TzdItemPtr<TzdStringReplaceTokenFilterDescriptor> copy(zdCreate<TzdStringReplaceTokenFilterDescriptor>(&dictionary));
  Load(*copy, Save(*filter, kzdEngineVersion));
  ASSERT_EQ(copy->GetItemCount(), 2);
  EXPECT_EQ(copy->srtfdGetReplaceKind(0), srkOne);
  EXPECT_TRUE(copy->srtfdGetIgnoreCase(1));
  EXPECT_EQ(copy->srtfdGetNewPattern(1), u"A");

  // The item operations change the definition: a read-only dictionary
  // refuses them and keeps the items.
  dictionary.MakeReadOnly();
  // Each call would change the list if it were let through: the indexes are valid for the two
  // items left, and the new values differ from the present ones or touch the order.
  const std::function<void()> changes[] = {
      [&] { filter->AddItem(u"d", u"D", srkAll, false); },
      [&] { filter->MoveItem(0, 1); },
      [&] { filter->RemoveItem(0); },
      [&] { filter->srtfdSetOldPattern(0, u"x"); },
      [&] { filter->srtfdSetNewPattern(0, u"x"); },
      [&] { filter->srtfdSetReplaceKind(0, srkWhole); },
      [&] { filter->srtfdSetIgnoreCase(0, false); },
  };
  for (const auto& change : changes) EXPECT_EQ(ErrorCodeOf(change), 15500u);
  dictionary.ForceOffReadOnly();
  // The copy was loaded before the dictionary became read-only, so it still shows the items as
  // they were before the refused calls.
  EXPECT_TRUE(copy->IsEqual(filter.get()));
}

TEST(TokenFilterTest, AReplaceListMustHoldWhatItCounts) {
  TzdDataDictionary dictionary;
  TzdItemPtr<TzdStringReplaceTokenFilterDescriptor> filter(
      zdCreate<TzdStringReplaceTokenFilterDescriptor>(&dictionary));
  filter->AddItem(u"a", u"b", srkAll, false);
  std::vector<uint8_t> bytes = Save(*filter, kzdEngineVersion);
  TzdItemPtr<TzdStringReplaceTokenFilterDescriptor> copy(zdCreate<TzdStringReplaceTokenFilterDescriptor>(&dictionary));
  // The kind is the Integer before the last Boolean and the list end.
  const std::vector<uint8_t> kindAll = Bytes([](TzdWriter& w) { w.WriteInteger(2); });
  // Stops the test if the layout has changed, because the line below would then alter some other
  // byte.
  ASSERT_EQ(std::vector<uint8_t>(bytes.end() - 4, bytes.end() - 2), kindAll);
  // The second byte of the kind holds its value. 3 stands for no kind, so loading has to refuse it
  // instead of storing it in the enumeration.
  bytes[bytes.size() - 3] = 3;
  EXPECT_EQ(ErrorCodeOf([&] { Load(*copy, bytes); }), 15498u);
  // A count of one over an empty list.
  filter->RemoveItem(0);
  std::vector<uint8_t> counted = Save(*filter, kzdEngineVersion);
  // The image of an empty filter ends with a count of 0 and an empty list. These bytes are
  // checked, cut off and replaced by a count of 1 over the same empty list, while everything
  // before them stays valid.
  const std::vector<uint8_t> emptyList = Bytes([](TzdWriter& w) {
    w.WriteInteger(0);
    w.WriteListBegin();
    w.WriteListEnd();
  });
  ASSERT_EQ(Tail(counted, emptyList.size()), emptyList);
  counted.resize(counted.size() - emptyList.size());
  const std::vector<uint8_t> oneCounted = Bytes([](TzdWriter& w) {
    w.WriteInteger(1);
    w.WriteListBegin();
    w.WriteListEnd();
  });
  counted.insert(counted.end(), oneCounted.begin(), oneCounted.end());
  // The count is compared with what the list holds, so loading fails instead of inventing an item
  // or reading beyond the end of the list.
  EXPECT_EQ(ErrorCodeOf([&] { Load(*copy, counted); }), 15498u);
}

TEST(TokenKeyTest, KeyLengthsAndTokenSizes) {
  TzdDataDictionary dictionary;
  TzdItemPtr<TzdBitArrayTokenKeyDescriptor> bitArray(zdCreate<TzdBitArrayTokenKeyDescriptor>(&dictionary));
  // A token takes two bytes per UTF-16 unit: 20 units make 40, and 4 bytes are added. An index per
  // field adds 2 more, which gives 46.
  EXPECT_EQ(bitArray->GetKeyLen(), 44);
  bitArray->SetPerFieldIndex(true);
  EXPECT_EQ(bitArray->GetKeyLen(), 46);
  TzdItemPtr<TzdMainIndexTokenKeyDescriptor> mainIndex(zdCreate<TzdMainIndexTokenKeyDescriptor>(&dictionary));
  // The same 40 bytes of text with 2 added; including the location adds another 4.
  EXPECT_EQ(mainIndex->GetKeyLen(), 42);
  mainIndex->SetIncludeLocation(true);
  EXPECT_EQ(mainIndex->GetKeyLen(), 46);
  EXPECT_FALSE(bitArray->CanContainNulls());
  EXPECT_FALSE(mainIndex->CanContainNulls());
  // The keys take sizes as given; a key length never leaves 32 bits.
  bitArray->SetMaxTokenSize(5000);
  EXPECT_EQ(bitArray->GetMaxTokenSize(), 5000);
  // Twice this size does not fit in 32 bits, so the length stops at the largest value instead of
  // wrapping to a small or negative one.
  bitArray->SetMaxTokenSize(INT32_MAX);
  EXPECT_EQ(bitArray->GetKeyLen(), INT32_MAX);
  // A negative size counts as no text at all, which leaves the fixed 4 + 2 = 6 bytes of a key per
  // field. Taken as it stands, -3 would give -6 + 6 = 0.
  bitArray->SetMaxTokenSize(-3);
  EXPECT_EQ(bitArray->GetKeyLen(), 6);

  // The bit-array token index keeps its size within 1 .. 1024, also when
  // read.
  TFulltextTable t;
  auto* tokens = static_cast<TzdBitArrayTokenIndexDescriptor*>(t.Fulltext->AddFulltextIndex(u"FT")->AddTokenIndex(u""));
  EXPECT_EQ(tokens->GetMaxTokenSize(), 20);
  // Unlike the key above, which takes 5000 as given, the token index corrects the size as it is
  // set: 0 becomes 1 and 5000 becomes 1024.
  tokens->SetMaxTokenSize(0);
  EXPECT_EQ(tokens->GetMaxTokenSize(), 1);
  tokens->SetMaxTokenSize(5000);
  EXPECT_EQ(tokens->GetMaxTokenSize(), 1024);
}

TEST(TokenKeyTest, LocationsInAMainIndexKeyNeedPeer20700) {
  TzdDataDictionary dictionary;
  TzdItemPtr<TzdMainIndexTokenKeyDescriptor> key(zdCreate<TzdMainIndexTokenKeyDescriptor>(&dictionary));
  key->SetMaxTokenSize(12);
  key->SetLocale(1036);
  // Without locations: version 1, readable by any peer.
  const std::vector<uint8_t> plain = Save(*key, 20699);
  TzdItemPtr<TzdMainIndexTokenKeyDescriptor> copy(zdCreate<TzdMainIndexTokenKeyDescriptor>(&dictionary));
  // Set beforehand so that the older form has something to reset: a body without locations must
  // switch them off, not leave the value as it was.
  copy->SetIncludeLocation(true);
  Load(*copy, plain);
  EXPECT_FALSE(copy->GetIncludeLocation());
  EXPECT_EQ(copy->GetMaxTokenSize(), 12);
  key->SetIncludeLocation(true);
  TzdMemoryStream stream;
  {
    // The writer lives in its own block so that it is gone before the size is read. Anything it
    // still held would be in the stream by then, and the size of 0 shows that the refusal came
    // before the first byte.
    TzdWriter writer(stream);
    EXPECT_EQ(ErrorCodeOf([&] { key->SaveToWriter(writer, 20699); }), 12039u);
  }
  EXPECT_EQ(stream.GetSize(), 0);
  // One version higher, the peer accepts locations and the same key is written without complaint.
  Load(*copy, Save(*key, 20700));
  EXPECT_TRUE(copy->GetIncludeLocation());
  EXPECT_TRUE(copy->IsEqual(key.get()));
}

struct TBitArrayTable : TFulltextTable {
  // The base constructor has already run, so the fields and the full-text descriptor exist. The
  // added file becomes number 1, the dictionary's locale is 1036, and the token index, made
  // without a class, is a bit-array one as the cast expects. It has no indexes yet; the tests add
  // them where they need them.
  TBitArrayTable() {
    Dictionary.GetFilesDescriptor()->AddFile(u"FTX", zdbs8k, u"");
    Dictionary.AddLocaleDescriptor()->SetLocale(1036);
    Index = Fulltext->AddFulltextIndex(u"FT");
    Index->AddFieldTokenExtractor(1);
    Tokens = static_cast<TzdBitArrayTokenIndexDescriptor*>(Index->AddTokenIndex(u"Words"));
  }
  TzdFulltextIndexDescriptor* Index = nullptr;
  TzdBitArrayTokenIndexDescriptor* Tokens = nullptr;
};

TEST(BitArrayTokenIndexTest, IndexesAreNamedAfterTheFulltextIndexAndTakeItsSettings) {
  TBitArrayTable t;
  t.Tokens->SetPerFieldIndex(true);
  t.Tokens->SetMaxTokenSize(32);
  // The settings above are copied into the new key at this point, together with the dictionary's
  // locale, since the full-text index has none of its own. The name joins those of the full-text
  // index and the token index with a dollar sign. The argument is the number of the file that
  // holds the index.
  TzdIndexDescriptor* index = t.Tokens->AddIndex(1);
  EXPECT_EQ(index->GetName(), u"FT$Words");
  ASSERT_NE(t.Fulltext->GetIndicesDescriptor(), nullptr);
  EXPECT_EQ(t.Fulltext->GetIndicesDescriptor()->GetHeaderSection(), kzdFulltextIndicesSection);
  EXPECT_EQ(index->GetFileNumber(), 1);
  auto* key = static_cast<TzdBitArrayTokenKeyDescriptor*>(index->GetKeyDescriptor());
  EXPECT_TRUE(key->GetPerFieldIndex());
  EXPECT_EQ(key->GetMaxTokenSize(), 32);
  EXPECT_EQ(key->GetLocale(), 1036u);
  EXPECT_FALSE(key->GetReverse());
  // The reverse index is made the same way, with Reverse added to its name and the mark set in its
  // key. The names have to stay distinct, because both indexes stand in the same list.
  TzdIndexDescriptor* reverse = t.Tokens->AddReverseIndex(1);
  EXPECT_EQ(reverse->GetName(), u"FT$Words$Reverse");
  EXPECT_TRUE(static_cast<TzdBitArrayTokenKeyDescriptor*>(reverse->GetKeyDescriptor())->GetReverse());
  EXPECT_EQ(t.Tokens->GetIndexDescriptor(), index);
  EXPECT_EQ(t.Tokens->GetReverseIndexDescriptor(), reverse);
  // Adding again replaces; a key of another kind is refused.
  t.Tokens->AddIndex(0);
  // The count is still the forward and the reverse index, so the second AddIndex took the place of
  // the first. Do not use the pointers index and key from above after this.
  EXPECT_EQ(t.Fulltext->GetIndicesDescriptor()->GetIndexCount(), 2);
  // The key class is tested before the present index is given up, so after the refusal there is
  // still an index.
  EXPECT_EQ(ErrorCodeOf([&] { t.Tokens->AddIndex(0, &TzdCompKeyDescriptor::ClassInfo()); }), 10004u);
  EXPECT_NE(t.Tokens->GetIndexDescriptor(), nullptr);
  // Removing the token index removes both; the emptied token indices then
  // go at the next check instead of failing it.
  t.Index->RemoveTokenIndex(u"words");
  // The descriptor of the token indices is still there but empty. It is the following check that
  // removes it, after which the getter answers null.
  EXPECT_EQ(t.Fulltext->GetIndicesDescriptor()->GetIndexCount(), 0);
  t.Dictionary.CheckValid(false);
  EXPECT_EQ(t.Fulltext->GetIndicesDescriptor(), nullptr);
  TzdDataDictionary copy;
  // The stream of a dictionary whose token indices are gone must read back as valid and equal,
  // with no trace of the emptied list.
  Read(copy, t.Dictionary, kzdEngineVersion).CheckValid(false);
  EXPECT_TRUE(copy.IsEqual(&t.Dictionary));
}

TEST(BitArrayTokenIndexTest, TheCheckAddsAHandlerAndTheBlobAndBringsTheKeysInLine) {
  TBitArrayTable t;
  // Both indexes are made first and the settings changed afterwards, so that the keys lag behind
  // and the check has something to bring in line.
  t.Tokens->AddIndex(1);
  t.Tokens->AddReverseIndex(1);
  EXPECT_EQ(t.Tokens->GetBitArrayStorageHandler(), nullptr);
  EXPECT_EQ(t.Fulltext->GetBlobDescriptor(), nullptr);
  t.Tokens->SetMaxTokenSize(40);
  auto* key = static_cast<TzdBitArrayTokenKeyDescriptor*>(t.Tokens->GetIndexDescriptor()->GetKeyDescriptor());
  auto* reverseKey =
      static_cast<TzdBitArrayTokenKeyDescriptor*>(t.Tokens->GetReverseIndexDescriptor()->GetKeyDescriptor());
  // Set against its role on purpose: the check has to restore the mark from the place the index
  // has, as reverse index of its token index.
  reverseKey->SetReverse(false);
  // The full-text index gets a locale of its own, 1031, which must win over the dictionary's 1036
  // when the check fills in the keys.
  t.Index->AddLocaleDescriptor()->SetLocale(1031);
  t.Index->GetLocaleDescriptor()->SetIgnoreNonSpace(true);

  t.Dictionary.CheckValid(false);
  // The check has added the storage handler, since the token index has indexes, and below it the
  // BLOB descriptor of the full-text part. Both were null before.
  ASSERT_NE(t.Tokens->GetBitArrayStorageHandler(), nullptr);
  EXPECT_EQ(&t.Tokens->GetBitArrayStorageHandler()->GetClassInfo(),
            &TzdSimpleBitArrayStorageHandlerDescriptor::ClassInfo());
  ASSERT_NE(t.Fulltext->GetBlobDescriptor(), nullptr);
  EXPECT_EQ(t.Fulltext->GetBlobDescriptor()->GetHeaderSection(), kzdFulltextBlobSection);
  EXPECT_EQ(key->GetMaxTokenSize(), 40);
  EXPECT_EQ(key->GetLocale(), 1031u);
  EXPECT_EQ(key->GetFlags(), t.Index->GetLocaleDescriptor()->GetFlags());
  EXPECT_TRUE(reverseKey->GetReverse());
  EXPECT_FALSE(key->GetReverse());

  // Items below the full-text descriptor find its BLOB and token indices,
  // not the table's.
  t.Dictionary.AddBlobDescriptor();
  t.Dictionary.CheckValid(false);
  // The table has a BLOB descriptor of its own by now. A search that went past the full-text
  // descriptor would find that one, so the comparison shows where it stops. For the main indices
  // it has to go on up to the table.
  EXPECT_EQ(t.Tokens->FindRelatedDescriptor<TzdBaseBlobDescriptor>(), t.Fulltext->GetBlobDescriptor());
  EXPECT_EQ(t.Tokens->FindRelatedDescriptor<TzdTokenIndicesDescriptor>(), t.Fulltext->GetIndicesDescriptor());
  EXPECT_EQ(t.Tokens->FindRelatedDescriptor<TzdMainIndicesDescriptor>(), &t.Indices());

  // A checked dictionary is left alone by the next check, even read-only.
  t.Dictionary.MakeReadOnly();
  // A read-only dictionary refuses changes with an exception, so a check that tried to set even an
  // equal value through a guarded setter would fail here.
  t.Dictionary.CheckValid(false);
  t.Dictionary.ForceOffReadOnly();
  // A token index without indexes needs no handler.
  auto* bare = static_cast<TzdBitArrayTokenIndexDescriptor*>(t.Index->AddTokenIndex(u"Bare"));
  t.Dictionary.CheckValid(false);
  EXPECT_EQ(bare->GetBitArrayStorageHandler(), nullptr);
}

TEST(BitArrayTokenIndexTest, AnIndexWithAForeignKeyFailsTheCheck) {
  TBitArrayTable t;
  // The index is added to the list directly, under the name the token index Words looks for. This
  // goes round the key test in the token index's own AddIndex, so the check is what has to find
  // the unsuitable key.
  t.Fulltext->ForceIndicesDescriptor()->AddIndex(u"FT$Words", 0, idNone, u"", &TzdRefKeyDescriptor::ClassInfo());
  EXPECT_EQ(ErrorCodeOf([&] { t.Dictionary.CheckValid(false); }), 10004u);
}

TEST(MainIndexTokenIndexTest, TheCheckGivesTheKeyTheLocaleAndCase) {
  TFulltextTable t;
  t.Dictionary.AddLocaleDescriptor()->SetLocale(1036);
  t.Dictionary.GetLocaleDescriptor()->SetIgnoreWidth(true);
  const int32_t tokens = t.AddTokenKeyIndex(u"Tokens");
  TzdFulltextIndexDescriptor* index = t.Fulltext->AddFulltextIndex(u"FT");
  index->AddFieldTokenExtractor(1);
  auto* tokenIndex = static_cast<TzdMainIndexTokenIndexDescriptor*>(
      index->AddTokenIndex(u"Main", &TzdMainIndexTokenIndexDescriptor::ClassInfo()));
  // The token index uses an index of the table, whose key was made without any locale. Linking the
  // two does not change the key yet; the check below does.
  tokenIndex->SetMainIndexNumber(tokens);
  t.Dictionary.CheckValid(false);
  auto* key = static_cast<TzdMainIndexTokenKeyDescriptor*>(t.Indices().GetIndexDescriptor(tokens)->GetKeyDescriptor());
  EXPECT_EQ(key->GetLocale(), 1036u);
  // The lowest flag bit means that case is ignored. It comes from the token index, where ignoring
  // case is on by default, and is added to the flags of the dictionary's locale.
  EXPECT_EQ(key->GetFlags(), t.Dictionary.GetLocaleDescriptor()->GetFlags() | 1u);
  tokenIndex->SetIgnoreCase(false);
  // The check sets the flags anew from both sources, so switching the option off takes the bit out
  // of the key again.
  t.Dictionary.CheckValid(false);
  EXPECT_EQ(key->GetFlags(), t.Dictionary.GetLocaleDescriptor()->GetFlags());
  // IgnoreCase alone does not make token indexes differ (the key's flags
  // do); the number does.
  TzdItemPtr<TzdMainIndexTokenIndexDescriptor> other(zdCreate<TzdMainIndexTokenIndexDescriptor>(&t.Dictionary));
  other->SetMainIndexNumber(tokens);
  EXPECT_TRUE(other->GetIgnoreCase());
  EXPECT_TRUE(other->IsEqual(tokenIndex));
  other->SetMainIndexNumber(-1);
  EXPECT_FALSE(other->IsEqual(tokenIndex));
}

// ---------------------------------------------------------------------------
// Equality, read-only and streams

TEST(FulltextDescriptorTest, IndexNamesTakeNoPartInEquality) {
  TFulltextTable a;
  TFulltextTable b;
  // The two definitions have the same structure, but the full-text indexes and the extractors have
  // different names: the first extractor takes the name Title from its field.
  a.Fulltext->AddFulltextIndex(u"One")->AddFieldTokenExtractor(1);
  b.Fulltext->AddFulltextIndex(u"Other")->AddFieldTokenExtractor(1, u"Differently named");
  EXPECT_TRUE(a.Fulltext->IsEqual(b.Fulltext));
  // A filter on one side breaks the equality and the same filter on the other restores it, so
  // members count although their names do not. A BLOB descriptor counts as well.
  b.Fulltext->GetFulltextIndex(0)->AddTokenFilter(u"");
  EXPECT_FALSE(a.Fulltext->IsEqual(b.Fulltext));
  a.Fulltext->GetFulltextIndex(0)->AddTokenFilter(u"");
  EXPECT_TRUE(a.Fulltext->IsEqual(b.Fulltext));
  b.Fulltext->AddBlobDescriptor();
  EXPECT_FALSE(a.Fulltext->IsEqual(b.Fulltext));
}

TEST(FulltextDescriptorTest, AReadOnlyDictionaryRefusesEveryChange) {
  TBitArrayTable t;
  auto* filter = static_cast<TzdCustomFoldStringTokenFilterDescriptor*>(
      t.Index->AddTokenFilter(u"Fold", &TzdCustomFoldStringTokenFilterDescriptor::ClassInfo()));
  // The stored bytes are kept for the comparison at the end. The definition holds one extractor,
  // one filter and one token index, so each call below has something to work on.
  const std::vector<uint8_t> before = Save(*t.Fulltext, kzdEngineVersion);
  t.Dictionary.MakeReadOnly();
  // These calls cover each level, from the full-text descriptor through the hubs and the extractor
  // to the token index. A new operation that changes the definition should be added here.
  const std::function<void()> changes[] = {
      [&] { t.Fulltext->AddFulltextIndex(u"X"); },
      [&] { t.Fulltext->RemoveFulltextIndex(0); },
      [&] { t.Fulltext->AddBlobDescriptor(); },
      [&] { t.Fulltext->AddIndicesDescriptor(); },
      [&] { t.Fulltext->RemoveIndicesDescriptor(); },
      [&] { t.Index->AddTokenFilter(u"F"); },
      [&] { t.Index->RemoveTokenExtractor(0); },
      [&] { t.Index->ClearTokenIndex(); },
      [&] { t.Index->SetLocationIndexNumber(-1); },
      [&] { t.Index->GetTokenExtractorHub()->AddTokenExtractorHub(u"Hub"); },
      [&] { static_cast<TzdFieldTokenExtractorDescriptor*>(t.Index->fidGetTokenExtractor(0))->SetFieldNumber(3); },
      [&] { filter->SetFlags(0x20); },
      [&] { t.Tokens->SetMaxTokenSize(8); },
      [&] { t.Tokens->AddIndex(0); },
      [&] { t.Tokens->AddBitArrayStorageHandler(); },
  };
  for (const auto& change : changes) EXPECT_EQ(ErrorCodeOf(change), 15500u);
  t.Dictionary.ForceOffReadOnly();
  // Bytes are compared and not IsEqual, because equality leaves out the names and would miss a
  // change to one.
  EXPECT_EQ(Save(*t.Fulltext, kzdEngineVersion), before);
}

TEST(FulltextDescriptorTest, UnregisteredClassesAreNamedWhenRead) {
  TFulltextTable t;
  // An unregistered class can be created and written, since its class info is passed in directly.
  // Reading has nothing but the name in the stream and has to look it up.
  TzdFulltextIndexDescriptor* index =
      t.Fulltext->AddFulltextIndex(u"FT", &TzdUnregisteredFulltextIndexDescriptor::ClassInfo());
  TzdItemPtr<TzdFulltextDescriptor> copy(zdCreate<TzdFulltextDescriptor>(&t.Dictionary, std::u16string(u"Copy")));
  EXPECT_EQ(ErrorTextOf([&] { Load(*copy, Save(*t.Fulltext, kzdEngineVersion)); }),
            u"FulltextIndexDescriptor class is not supported: TzdUnregisteredFulltextIndexDescriptor");
  // The first index has to go, or reading would stop at its class again and would not get as far
  // as the filter.
  t.Fulltext->RemoveFulltextIndex(index);
  t.Fulltext->AddFulltextIndex(u"FT")->AddTokenFilter(u"F", &TzdUnregisteredTokenFilterDescriptor::ClassInfo());
  EXPECT_EQ(ErrorTextOf([&] { Load(*copy, Save(*t.Fulltext, kzdEngineVersion)); }),
            u"TokenFilterDescriptor class is not supported: TzdUnregisteredTokenFilterDescriptor");
}

TEST(FulltextDescriptorTest, HubsNestOnlySoDeepInAStream) {
  TFulltextTable t;
  TzdFulltextIndexDescriptor* index = t.Fulltext->AddFulltextIndex(u"FT");
  TzdTokenFilterHubDescriptor* hub = index->GetTokenFilterHub();
  // Puts the permitted number of hubs inside one another below the hub the index already has,
  // which makes one level too many. Building this in memory is allowed; the limit applies when a
  // stream is read. At the end, hub is the innermost one.
  for (int i = 0; i < kzdMaxFulltextHubNesting; ++i) {
    hub = static_cast<TzdTokenFilterHubDescriptor*>(
        hub->AddTokenFilter(u"Hub", &TzdTokenFilterHubDescriptor::ClassInfo()));
  }
  TzdFulltextIndexDescriptor* copy = t.Fulltext->AddFulltextIndex(u"Copy");
  EXPECT_EQ(ErrorCodeOf([&] { Load(*copy, Save(*index, kzdEngineVersion)); }), 15498u);
  // Clearing the parent removes the innermost hub, and with one level fewer the stream can be
  // read. The variable hub must not be used after this line.
  hub->GetParentOfType<TzdTokenFilterHubDescriptor>()->Clear();
  Load(*copy, Save(*index, kzdEngineVersion));
  EXPECT_TRUE(copy->IsEqual(index));
}

TEST(FulltextDescriptorTest, AnItemsOwnLocaleIsKept) {
  TFulltextTable t;
  TzdFulltextIndexDescriptor* index = t.Fulltext->AddFulltextIndex(u"FT");
  // Saved before the locale is added, so this image has the form without one and serves below to
  // show that loading it takes a locale away.
  const std::vector<uint8_t> plain = Save(*index, kzdEngineVersion);
  index->AddLocaleDescriptor()->SetLocale(1031);
  TzdFulltextIndexDescriptor* copy = t.Fulltext->AddFulltextIndex(u"Copy");
  Load(*copy, Save(*index, kzdEngineVersion));
  ASSERT_NE(copy->GetLocaleDescriptor(), nullptr);
  EXPECT_EQ(copy->GetLocaleDescriptor()->GetLocale(), 1031u);
  EXPECT_TRUE(copy->IsEqual(index));
  // Without a locale the older form is written, and reading it drops one.
  Load(*copy, plain);
  EXPECT_EQ(copy->GetLocaleDescriptor(), nullptr);
  // A peer this old cannot receive an item's own locale. The save is refused, as leaving the
  // locale out would hand over a different definition without notice.
  EXPECT_EQ(ErrorCodeOf([&] { Save(*index, 19999); }), 12039u);
}

// A dictionary with a full-text index of each kind of member that a peer of
// aClientVersion can receive.
void FillFulltext(TFulltextTable& aTable, int32_t aClientVersion) {
  // The token key index is made first because the main-index token index below refers to it by
  // number.
  const int32_t tokens = aTable.AddTokenKeyIndex(u"Tokens");
  TzdFulltextIndexDescriptor* index = aTable.Fulltext->AddFulltextIndex(u"FT");
  index->AddFieldTokenExtractor(1);
  TzdTokenExtractorHubDescriptor* nested = index->AddTokenExtractorHub(u"Nested");
  // This filter hangs on one extractor inside a nested hub and not on the whole index, so the
  // stream has to carry hubs within hubs and the filters of a single member.
  nested->AddFieldTokenExtractor(2, u"Count")->GetTokenFilterHub()->AddTokenFilter(
      u"Upper", &TzdUppercaseLocaleMappingTokenFilterDescriptor::ClassInfo());
  // The order of these calls gives the filters their numbers, Space 0, Punctuation 1 and Replace
  // 2; the stream test reads the name of number 2.
  index->AddTokenFilter(u"Space");
  index->AddTokenFilter(u"Punctuation", &TzdCategorySeparatorTokenFilterDescriptor::ClassInfo());
  auto* replace = static_cast<TzdStringReplaceTokenFilterDescriptor*>(
      index->AddTokenFilter(u"Replace", &TzdStringReplaceTokenFilterDescriptor::ClassInfo()));
  replace->AddItem(u"œ", u"oe", srkAll, true);
  index->AddTokenFilter(u"Compose", &TzdPreComposeFoldStringTokenFilterDescriptor::ClassInfo());
  auto* mainTokens = static_cast<TzdMainIndexTokenIndexDescriptor*>(
      index->AddTokenIndex(u"Main", &TzdMainIndexTokenIndexDescriptor::ClassInfo()));
  mainTokens->SetMainIndexNumber(tokens);
  mainTokens->GetTokenFilterHub()->AddTokenFilter(u"Lower",
                                                  &TzdLowercaseLocaleMappingTokenFilterDescriptor::ClassInfo());
  // Bit-array indexes need a peer of 20000 and locations in the key one of 20700, but both are
  // added from 20000 on. To get a definition that the given peer can receive, pass a version below
  // 20000 or one of at least 20700.
  if (aClientVersion >= 20000) {
    auto* bitArray = static_cast<TzdBitArrayTokenIndexDescriptor*>(index->AddTokenIndex(u"Bits"));
    bitArray->SetSegmentIndex(true);
    bitArray->AddIndex(0);
    bitArray->AddReverseIndex(0);
    static_cast<TzdMainIndexTokenKeyDescriptor*>(aTable.Indices().GetIndexDescriptor(tokens)->GetKeyDescriptor())
        ->SetIncludeLocation(true);
  }
}

TEST(FulltextDescriptorTest, TheDictionaryStreamCarriesTheFulltextDefinitionToEachPeer) {
  for (int32_t peer : {kzdEngineVersion, 30000, 19999}) {
    TFulltextTable t;
    // The definition is filled for the peer that will receive it, so that writing is not refused:
    // for 19999 it has no bit-array index and no locations.
    FillFulltext(t, peer);
    // The check comes before the writing because it adds the storage handler and the BLOB
    // descriptor and sets the keys. The original then holds what the stream carries.
    t.Dictionary.CheckValid(false);
    TzdDataDictionary copy;
    Read(copy, t.Dictionary, peer);
    const TzdFulltextDescriptor* fulltext = zdFindFulltextDescriptor(&copy);
    ASSERT_NE(fulltext, nullptr) << peer;
    EXPECT_TRUE(fulltext->IsEqual(t.Fulltext)) << peer;
    EXPECT_TRUE(t.Fulltext->IsEqual(fulltext)) << peer;
    const TzdFulltextIndexDescriptor* index = fulltext->GetFulltextIndex(0);
    EXPECT_EQ(index->GetName(), u"FT") << peer;
    EXPECT_EQ(index->fidGetTokenFilterName(2), u"Replace") << peer;
    EXPECT_EQ(index->fidGetTokenIndexName(0), u"Main") << peer;
    // For the oldest peer just the full-text part is compared. From 20000 on the whole dictionary
    // must be equal, and the two token indices are the forward and the reverse index.
    if (peer >= 20000) {
      EXPECT_TRUE(copy.IsEqual(&t.Dictionary)) << peer;
      ASSERT_NE(fulltext->GetIndicesDescriptor(), nullptr) << peer;
      EXPECT_EQ(fulltext->GetIndicesDescriptor()->GetIndexCount(), 2) << peer;
    }
  }
}

TEST(FulltextDescriptorTest, WhatAnOlderPeerCannotReadIsRefused) {
  TFulltextTable t;
  FillFulltext(t, kzdEngineVersion);
  TzdMemoryStream stream;
  // Locations in the token key need 20700, token indices 20000.
  EXPECT_EQ(ErrorCodeOf([&] { t.Dictionary.WriteToStream(stream, 20699); }), 12039u);
  auto* key = static_cast<TzdMainIndexTokenKeyDescriptor*>(
      t.Indices().GetDescriptorFromName(u"Tokens")->GetKeyDescriptor());
  // Without locations the same dictionary can be written for 20699, so they were the one obstacle.
  // The bit-array indexes remain, and they are what the peer 19999 is refused for.
  key->SetIncludeLocation(false);
  t.Dictionary.WriteToStream(stream, 20699);
  TzdMemoryStream legacy;
  EXPECT_EQ(ErrorCodeOf([&] { t.Dictionary.WriteToStream(legacy, 19999); }), 12039u);
  // A fresh stream was used for the last attempt, so its size of 0 shows that nothing was written
  // before the refusal.
  EXPECT_EQ(legacy.GetSize(), 0);
}

}  // namespace

// Editing a table step by step is refused where a field or index is still in use by the full-text
// definition. Reading and assigning replace the fields, the indexes and the definition together
// and must not be stopped by such references.
TEST(FulltextDescriptorTest, ATableWithAFulltextDefinitionTakesAnotherDefinitionWhole) {
  TFulltextTable source;
  FillFulltext(source, kzdEngineVersion);
  source.Dictionary.CheckValid(false);
  // Read over itself, read over another full-text table, and assigned: the
  // old definition names fields and indexes that the new one replaces.
  TFulltextTable target;
  FillFulltext(target, kzdEngineVersion);
  Read(target.Dictionary, source.Dictionary, kzdEngineVersion);
  EXPECT_TRUE(target.Dictionary.IsEqual(&source.Dictionary));
  // Source and target are the same object here, which works because Read finishes writing before
  // it starts to read.
  Read(target.Dictionary, target.Dictionary, kzdEngineVersion);
  EXPECT_TRUE(target.Dictionary.IsEqual(&source.Dictionary));
  TFulltextTable assigned;
  // The target of the assignment is given a full-text definition first; assigning to an empty
  // table would not meet the old references.
  FillFulltext(assigned, kzdEngineVersion);
  assigned.Dictionary.Assign(&source.Dictionary);
  EXPECT_TRUE(assigned.Dictionary.IsEqual(&source.Dictionary));
}

TEST(FulltextDescriptorTest, ANestedTableWithAFulltextDefinitionIsReadAndAssignedOver) {
  // Builds a table with a nested table Notes that has its own full-text index. The title differs
  // between source and target, so the extractor in the target holds on to a field that the new
  // definition does not have.
  auto fill = [](TzdDataDictionary& aDictionary, const std::u16string& aTitle) {
    aDictionary.GetFieldsDescriptor()->AddField(u"Key", u"", zdtInt32, 0, 0, false);
    TzdNestedTableDescriptor* nested = aDictionary.GetTablesDescriptor()->AddTable(u"Notes");
    nested->AddRecordDescriptor();
    nested->GetFieldsDescriptor()->AddField(u"Id", u"", zdtAutoInc, 0, 0, false);
    nested->GetFieldsDescriptor()->AddField(aTitle, u"", zdtWideString, 40, 0, false);
    // The unique index over Id must exist before the full-text index is created, because creation
    // chooses a location index from those present and fails without one.
    TzdIndexDescriptor* byId = nested->EnsureIndicesDescriptor()->AddIndex(u"ById", 0, idNone, u"");
    static_cast<TzdCompKeyDescriptor*>(byId->GetKeyDescriptor())->Add(u"Id");
    auto* fulltext = static_cast<TzdFulltextDescriptor*>(
        nested->GetCustomDescsDescriptor()->AddCustom(kzdFulltextName, &TzdFulltextDescriptor::ClassInfo()));
    fulltext->AddFulltextIndex(u"FT")->AddFieldTokenExtractor(1);
    aDictionary.CheckValid(false);
  };
  TzdDataDictionary source;
  fill(source, u"Text");
  TzdDataDictionary target;
  fill(target, u"Title");
  // The target already has a Notes table, so the nested full-text definition is replaced as well.
  // Equality with the source then shows that the old title field is gone.
  Read(target, source, kzdEngineVersion);
  EXPECT_TRUE(target.IsEqual(&source));
  TzdDataDictionary assigned;
  // The same starting point for Assign, which takes the definition over directly and not through a
  // stream.
  fill(assigned, u"Title");
  assigned.Assign(&source);
  EXPECT_TRUE(assigned.IsEqual(&source));
}
