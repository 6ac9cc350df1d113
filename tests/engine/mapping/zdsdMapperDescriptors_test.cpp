// Field, record and table mapper descriptors: mapping by name and by
// position, the sorted target names, the nested table levels and the stream.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/base/zdllStreams.h"
#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/mapping/zdsdTableMapperDescriptor.h"
#include "tests/engine/dictionary/zdsdDictionaryTestSupport.h"

namespace {

using zd_test::Bytes;
using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;

// Gives the bytes a descriptor writes at the current engine version. Tests compare these bytes
// because equal streams mean equal content for the whole tree at once, nested levels included.
template <class T>
std::vector<uint8_t> Streamed(const T& aDescriptor) {
  return Bytes([&](TzdWriter& w) { aDescriptor.WriteToWriter(w, kzdEngineVersion); });
}

// Reads one descriptor from the start of the bytes. T selects which CreateFromReader runs, and the
// return type is auto because each descriptor class hands back its own pointer type. aBytes has to
// outlive the call, as the stream is built on its data.
template <class T>
auto ReadBack(const std::vector<uint8_t>& aBytes) {
  TzdStaticMemoryStream stream(static_cast<const void*>(aBytes.data()), static_cast<int64_t>(aBytes.size()));
  TzdReader reader(stream);
  return T::CreateFromReader(reader);
}

void AddFields(TzdFieldsDescriptor& aFields, std::initializer_list<const char16_t*> aNames) {
  // The fields share one type and size, so in these tests a mapping can depend on nothing but the
  // names and their order.
  for (const char16_t* name : aNames) aFields.AddField(name, u"", zdtInt32, 0, 0, false);
}

// "source>target" for each mapping in list order.
std::vector<std::u16string> Mappings(const TzdRecordMapperDescriptor& aMapper) {
  std::vector<std::u16string> result;
  // Index order is the order of the target names, not of the AddMapping calls, so the expected
  // lists below are sorted by what follows the ">".
  for (int32_t i = 0; i < aMapper.GetFieldMapperCount(); ++i) {
    result.push_back(aMapper.rmdGetMapper(i)->GetSourceName() + u">" + aMapper.rmdGetMapper(i)->GetTargetName());
  }
  return result;
}

TEST(RecordMapperDescriptorTest, MapsFieldsByNameIgnoringAsciiCaseAndByPosition) {
  TzdDataDictionary oldTable, newTable;
  AddFields(*oldTable.GetFieldsDescriptor(), {u"ID", u"Name", u"Price"});
  AddFields(*newTable.GetFieldsDescriptor(), {u"id", u"Price", u"Stock"});

  TzdRecordMapperDescriptor byName;
  // Name has no partner in the new table and Stock none in the old one. Both are passed over
  // without an error, which leaves two mappings out of three fields on each side. A mapping keeps
  // the spelling of each side, hence "ID>id".
  byName.MapAllFieldsByName(*oldTable.GetFieldsDescriptor(), *newTable.GetFieldsDescriptor(), dlaNull);
  EXPECT_EQ(Mappings(byName), (std::vector<std::u16string>{u"ID>id", u"Price>Price"}));
  // The action passed to the call ends up in the mappings it creates. Defaults are off for a
  // single mapping, while the record mapper starts with defaults on for target fields that have no
  // mapping.
  EXPECT_EQ(byName.rmdGetMapper(0)->GetDataLossAction(), dlaNull);
  EXPECT_FALSE(byName.rmdGetMapper(0)->GetApplyDefault());
  EXPECT_TRUE(byName.GetApplyDefaultForUnmapped());

  // By position: ID>id, Name>Price, Stock has no old field; sorted by target.
  TzdRecordMapperDescriptor byPosition;
  // Index 2 is Stock, so the new table is left with id and Price against three old fields.
  // Positions 0 and 1 pair up whatever the names are, and the old Price at position 2 stays
  // unmapped.
  newTable.GetFieldsDescriptor()->RemoveField(2);
  byPosition.MapAllFieldsByPosition(*oldTable.GetFieldsDescriptor(), *newTable.GetFieldsDescriptor(), dlaFail);
  EXPECT_EQ(Mappings(byPosition), (std::vector<std::u16string>{u"ID>id", u"Name>Price"}));

  // A second run finds every target taken: the list's duplicate error.
  EXPECT_THROW(byName.MapAllFieldsByName(*oldTable.GetFieldsDescriptor(), *newTable.GetFieldsDescriptor(), dlaFail),
               EzdListError);
}

TEST(RecordMapperDescriptorTest, TargetNamesAreUniqueWithoutRegardToCaseBeyondAscii) {
  TzdRecordMapperDescriptor mapper;
  mapper.AddMapping(u"a", u"\u00C9lan", dlaFail);
  // The same name in another case, also for letters outside A-Z, is refused
  // and leaves the list as it was; an unaccented name is another name.
  EXPECT_THROW(mapper.AddMapping(u"b", u"\u00E9LAN", dlaFail), EzdListError);
  // The count shows that the refused entry was not left behind in the list.
  EXPECT_EQ(mapper.GetFieldMapperCount(), 1);
  mapper.AddMapping(u"c", u"elan", dlaFail);
  EXPECT_EQ(mapper.GetFieldMapperCount(), 2);
  // Lookup has to fold case the same way as the duplicate check, or a name refused as taken could
  // not be found.
  EXPECT_EQ(mapper.FieldMapperIndexOf(u"\u00E9lan"), mapper.FieldMapperIndexOf(u"\u00C9LAN"));
  // Both names are in the list at this point, so this compares two real positions and not a
  // position with -1.
  EXPECT_NE(mapper.FieldMapperIndexOf(u"ELAN"), mapper.FieldMapperIndexOf(u"\u00C9LAN"));
  EXPECT_EQ(mapper.FieldMapperIndexOf(u"Other"), -1);
}

TEST(RecordMapperDescriptorTest, UpdateTargetNameReKeysTheSortedList) {
  // After is the complete list in "source>target" form, so a case also catches an entry that was
  // lost, doubled or left at its old place.
  struct TCase {
    const char16_t* Old;
    const char16_t* New;
    std::vector<std::u16string> After;
  };
  const TCase cases[] = {
      {u"M", u"A", {u"m>A", u"b>B", u"z>Z"}},     // moves before its place
      {u"B", u"Y", {u"m>M", u"b>Y", u"z>Z"}},     // moves after its place
      {u"M", u"m", {u"b>B", u"m>m", u"z>Z"}},     // letter case only: renamed in place
  };
  for (const TCase& c : cases) {
    TzdRecordMapperDescriptor mapper;
    for (const char16_t* name : {u"B", u"M", u"Z"}) {
      // Adding 32 turns an ASCII capital into its small letter: 'B' (66) gives the source "b"
      // (98). The source name stays with its entry through the rename and shows which one moved.
      mapper.AddMapping(std::u16string(1, static_cast<char16_t>(name[0] + 32)), name, dlaFail);
    }
    TzdFieldMapperDescriptor* renamed = mapper.UpdateTargetName(c.Old, c.New);
    ASSERT_NE(renamed, nullptr);
    EXPECT_EQ(renamed->GetTargetName(), c.New);
    EXPECT_EQ(Mappings(mapper), c.After) << zdUtf16ToUtf8(c.Old) << " -> " << zdUtf16ToUtf8(c.New);
    // The old name may still be found just when it equals the new one apart from case. After M to
    // m it is found; after M to A a hit would mean the list still holds the old key.
    EXPECT_EQ(mapper.FieldMapperIndexOf(c.Old) >= 0, TzdStringList::CompareOrdinalIgnoreCase(c.Old, c.New) == 0);
  }
  TzdRecordMapperDescriptor mapper;
  mapper.AddMapping(u"a", u"A", dlaFail);
  mapper.AddMapping(u"b", u"B", dlaFail);
  // A name another mapping has: refused, nothing changed.
  EXPECT_THROW(mapper.UpdateTargetName(u"A", u"b"), EzdListError);
  EXPECT_EQ(Mappings(mapper), (std::vector<std::u16string>{u"a>A", u"b>B"}));
  // Renaming a target that is not in the list is no error; the null result is how a caller learns
  // of it.
  EXPECT_EQ(mapper.UpdateTargetName(u"Q", u"R"), nullptr);
  EXPECT_EQ(mapper.UpdateSourceName(u"b", u"s")->GetSourceName(), u"s");
  mapper.DeleteMapping(u"a");
  // Deleting a name that no mapping has is ignored, so s>B is still there afterwards.
  mapper.DeleteMapping(u"absent");
  EXPECT_EQ(Mappings(mapper), (std::vector<std::u16string>{u"s>B"}));
}

// A dictionary with fields and nested tables, nested tables with fields.
TzdNestedTableDescriptor* AddNested(TzdBaseTableDescriptor& aTable, const char16_t* aName,
                                    std::initializer_list<const char16_t*> aFields) {
  // The table is created inside aTable's own list first and filled afterwards. The pointer to it
  // is returned so that a caller can add a deeper level, as is done with Deep below B.
  TzdNestedTableDescriptor* nested = aTable.GetTablesDescriptor()->AddTable(aName);
  AddFields(*nested->GetFieldsDescriptor(), aFields);
  return nested;
}

TEST(TableMapperDescriptorTest, MapsNestedTablesPresentOnBothSidesByTheirOldName) {
  TzdDataDictionary oldTable, newTable;
  AddFields(*oldTable.GetFieldsDescriptor(), {u"K"});
  AddFields(*newTable.GetFieldsDescriptor(), {u"K"});
  // A exists just in the old table and C just in the new one, so neither gets a level. B and b
  // match without regard to case, and so do Deep and DEEP one level further down.
  AddNested(oldTable, u"A", {u"X"});
  TzdNestedTableDescriptor* oldB = AddNested(oldTable, u"B", {u"X", u"Y"});
  AddNested(*oldB, u"Deep", {u"D"});
  TzdNestedTableDescriptor* newB = AddNested(newTable, u"b", {u"y", u"Z"});
  AddNested(*newB, u"DEEP", {u"d"});
  AddNested(newTable, u"C", {u"X"});

  TzdTableMapperDescriptor mapper;
  mapper.MapAllTablesAndFieldsByName(oldTable, newTable, dlaBestFit);
  EXPECT_EQ(Mappings(static_cast<TzdRecordMapperDescriptor&>(*mapper.GetRecordMapper())),
            (std::vector<std::u16string>{u"K>K"}));
  ASSERT_EQ(mapper.GetTableCount(), 1);
  TzdBaseTableMapperDescriptor* b = mapper.GetTableDescriptor(0);
  // The level takes the old table's spelling, "B" and not "b". MapTo keeps "." even though the new
  // table spells its name differently.
  EXPECT_EQ(b->GetName(), u"B");
  EXPECT_EQ(b->GetMapTo(), u".");
  EXPECT_EQ(b->GetParent(), &mapper);
  EXPECT_EQ(b->GetClassInfo().GetClassName(), std::u16string_view(u"TzdTableMapperDescriptor"));
  // Fields of a nested table are matched by the same rule as those of the top: X is missing on the
  // new side and Z on the old side, so Y>y is the one pair left.
  EXPECT_EQ(Mappings(static_cast<TzdRecordMapperDescriptor&>(*b->GetRecordMapper())),
            (std::vector<std::u16string>{u"Y>y"}));
  EXPECT_EQ(b->GetTableDescriptorFromName(u"deep")->GetName(), u"Deep");

  // Twice: the record mapper is replaced (a mapping added by hand goes with
  // the old one), then the existing level refuses.
  static_cast<TzdRecordMapperDescriptor&>(*mapper.GetRecordMapper()).AddMapping(u"K", u"Extra", dlaFail);
  // The second run is not undone when it fails. The top record mapper has already been rebuilt by
  // the time the existing level B raises the error.
  EXPECT_EQ(ErrorTextOf([&] { mapper.MapAllTablesAndFieldsByName(oldTable, newTable, dlaFail); }),
            u"Duplicated table name: B");
  EXPECT_EQ(Mappings(static_cast<TzdRecordMapperDescriptor&>(*mapper.GetRecordMapper())),
            (std::vector<std::u16string>{u"K>K"}));
}

TEST(TableMapperDescriptorTest, LevelsAreAddedFoundAndRemovedByName) {
  TzdBaseTableMapperDescriptor top;
  EXPECT_EQ(top.GetName(), u".");
  top.AddTable(u"One");
  top.AddTable(u"Two", &TzdTableMapperDescriptor::ClassInfo());
  // Level names are compared without regard to case, so ONE collides with One. Adding a taken name
  // and asking for a missing one raise different codes.
  EXPECT_EQ(ErrorCodeOf([&] { top.AddTable(u"ONE"); }), 10009u);
  EXPECT_EQ(ErrorCodeOf([&] { top.GetTableDescriptorFromName(u"Three"); }), 10024u);
  // Removal is lenient where lookup is strict: an index past the end and an unknown name both
  // leave the two levels alone.
  top.RemoveTable(5);
  top.RemoveTable(u"absent");
  EXPECT_EQ(top.GetTableCount(), 2);
  top.RemoveTable(u"one");
  ASSERT_EQ(top.GetTableCount(), 1);
  EXPECT_EQ(top.GetTableDescriptor(0)->GetName(), u"Two");
  EXPECT_NE(top.AddRecordMapper(&TzdRecordMapperDescriptor::ClassInfo()), nullptr);
  // Clear drops the record mapper along with the nested levels, so code that held a pointer to
  // either must fetch it again.
  top.Clear();
  EXPECT_EQ(top.GetTableCount(), 0);
  EXPECT_EQ(top.GetRecordMapper(), nullptr);
}

// ---------------------------------------------------------------------------
// The stream

TEST(MapperDescriptorStreamTest, FieldMapperBytesAndRoundTrip) {
  TzdFieldMapperDescriptor field(u"Src", u"Tgt", dlaBestFit);
  field.SetApplyDefault(true);
  // A name or string is a tag byte, a length byte and then one byte per character here: 7, 24 and
  // the 24 letters of the class name. Written out by hand, the bytes pin the format itself; a
  // round trip alone would not notice a change made to writer and reader together.
  const std::vector<uint8_t> expected = {
      7,  24, 'T', 'z', 'd', 'F', 'i', 'e', 'l', 'd', 'M', 'a', 'p', 'p', 'e', 'r', 'D', 'e', 's', 'c', 'r',
      'i', 'p', 't', 'o', 'r',                                    // Ident class name
      6,  3,  'S', 'r', 'c', 6, 3, 'T', 'g', 't',                 // String SourceName, TargetName
      6,  10, 'd', 'l', 'a', 'B', 'e', 's', 't', 'F', 'i', 't',  // String action name
      2,  1,                                                      // Integer 1
      9,                                                          // True
  };
  EXPECT_EQ(Streamed(field), expected);
  const TzdFieldMapperDescriptorPtr back = ReadBack<TzdFieldMapperDescriptor>(expected);
  EXPECT_EQ(back->GetSourceName(), u"Src");
  EXPECT_EQ(back->GetTargetName(), u"Tgt");
  EXPECT_EQ(back->GetDataLossAction(), dlaBestFit);
  EXPECT_TRUE(back->GetApplyDefault());

  // An action name the engine does not know reads as dlaFail.
  std::vector<uint8_t> unknown = expected;
  // The class name takes 26 bytes and the two field names 5 each, so the action's tag is at 36,
  // its length at 37 and its text starts at 38. Index 41 is the 'B' of dlaBestFit. Replacing a
  // letter keeps the length, so the values after it are still read in step.
  unknown[41] = 'X';
  EXPECT_EQ(ReadBack<TzdFieldMapperDescriptor>(unknown)->GetDataLossAction(), dlaFail);
}

// The tree the golden stream below describes: a table level with a record
// mapper of two mappings and one nested base level, which has a nested
// table level without a record mapper.
TzdTableMapperDescriptor* BuildThreeLevels(TzdTableMapperDescriptor& aTop) {
  // The cast relies on the class info passed in the same call, which decides the class of the
  // record mapper that is created.
  auto& mapper = static_cast<TzdRecordMapperDescriptor&>(*aTop.AddRecordMapper(&TzdRecordMapperDescriptor::ClassInfo()));
  // B is added before A on purpose: the golden stream has A first, which holds only if the list
  // sorts by target name.
  mapper.AddMapping(u"b", u"B", dlaNull)->SetApplyDefault(true);
  mapper.AddMapping(u"", u"A", dlaFail);
  mapper.SetApplyDefaultForUnmapped(false);
  // Without a class argument the new level is a TzdBaseTableMapperDescriptor, which is the class
  // name the golden stream has for Mid.
  TzdBaseTableMapperDescriptor* middle = aTop.AddTable(u"Mid");
  middle->SetMapTo(u"New");
  middle->AddRecordMapper(&TzdRecordMapperDescriptor::ClassInfo());
  return static_cast<TzdTableMapperDescriptor*>(middle->AddTable(u"Leaf", &TzdTableMapperDescriptor::ClassInfo()));
}

void WriteField(TzdWriter& w, const char16_t* aSource, const char16_t* aTarget, const char16_t* aAction, bool aApply) {
  // Spells out the field mapper layout value by value instead of calling the descriptor's own
  // writer, so the expected bytes do not depend on the code being tested. The action is stored by
  // name, and the integer 1 is the version.
  w.WriteIdent(u"TzdFieldMapperDescriptor");
  w.WriteString(aSource);
  w.WriteString(aTarget);
  w.WriteString(aAction);
  w.WriteInteger(int32_t{1});
  w.WriteBoolean(aApply);
}

// The body of a table level up to its record mapper flag.
void WriteLevelHead(TzdWriter& w, const char16_t* aClass, const char16_t* aName, const char16_t* aMapTo,
                    bool aHasRecordMapper) {
  // The caller has to go on in a fixed order: the record mapper if the flag is true, the number of
  // nested levels, those levels, and for a TzdTableMapperDescriptor one more version at the very
  // end.
  w.WriteIdent(aClass);
  w.WriteInteger(int32_t{1});
  w.WriteString(aName);
  w.WriteString(aMapTo);
  w.WriteBoolean(aHasRecordMapper);
}

// Built on the first call and shared by the tests after that. It is handed out as const, so a test
// that needs damaged bytes works on its own copy.
const std::vector<uint8_t>& ThreeLevelsStream() {
  static const std::vector<uint8_t> bytes = Bytes([](TzdWriter& w) {
    WriteLevelHead(w, u"TzdTableMapperDescriptor", u".", u".", true);
    w.WriteIdent(u"TzdRecordMapperDescriptor");
    w.WriteInteger(int32_t{1});
    w.WriteListBegin();
    WriteField(w, u"", u"A", u"dlaFail", false);  // sorted by target name
    WriteField(w, u"b", u"B", u"dlaNull", true);
    w.WriteListEnd();
    w.WriteBoolean(false);
    w.WriteInteger(int32_t{1});  // one nested level
    WriteLevelHead(w, u"TzdBaseTableMapperDescriptor", u"Mid", u"New", true);
    w.WriteIdent(u"TzdRecordMapperDescriptor");
    w.WriteInteger(int32_t{1});
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteBoolean(true);
    w.WriteInteger(int32_t{1});
    WriteLevelHead(w, u"TzdTableMapperDescriptor", u"Leaf", u".", false);
    w.WriteInteger(int32_t{0});
    // The version of the derived class comes after the nested levels, so these versions close from
    // the inside out: first Leaf, then the top. Mid is a base level and has none.
    w.WriteInteger(int32_t{1});  // the leaf's own trailing version
    w.WriteInteger(int32_t{1});  // the top's own trailing version
  });
  return bytes;
}

TEST(MapperDescriptorStreamTest, ThreeLevelTreeWritesItsGoldenBytesAndReadsBack) {
  TzdTableMapperDescriptor top;
  BuildThreeLevels(top);
  EXPECT_EQ(Streamed(top), ThreeLevelsStream());

  // Reading starts from the base class, and the class name in the stream decides what is created.
  // That is why the result reports TzdTableMapperDescriptor.
  const TzdBaseTableMapperDescriptorPtr back = ReadBack<TzdBaseTableMapperDescriptor>(ThreeLevelsStream());
  EXPECT_EQ(back->GetClassInfo().GetClassName(), std::u16string_view(u"TzdTableMapperDescriptor"));
  EXPECT_EQ(Streamed(*back), ThreeLevelsStream());
  const TzdBaseTableMapperDescriptor* leaf = back->GetTableDescriptor(0)->GetTableDescriptor(0);
  // Parent links are not in the stream; the reader has to set them while it attaches each level.
  EXPECT_EQ(leaf->GetParent(), back->GetTableDescriptor(0));
  EXPECT_EQ(leaf->GetName(), u"Leaf");
  const auto& mapper = static_cast<const TzdRecordMapperDescriptor&>(*back->GetRecordMapper());
  // Index 1 is B, because A sorts before it although it was added later.
  EXPECT_EQ(mapper.rmdGetMapper(1)->GetDataLossAction(), dlaNull);
  EXPECT_TRUE(mapper.rmdGetMapper(1)->GetApplyDefault());

  // Duplicate copies the whole tree through the stream.
  const TzdBaseTableMapperDescriptorPtr copy = top.GetTableDescriptor(0)->Duplicate();
  EXPECT_EQ(copy->GetParent(), nullptr);
  EXPECT_EQ(copy->GetMapTo(), u"New");
  EXPECT_EQ(copy->GetTableCount(), 1);
  EXPECT_EQ(Streamed(*top.GetRecordMapper()->Duplicate()), Streamed(*top.GetRecordMapper()));
}

TEST(MapperDescriptorStreamTest, EveryTruncationOfTheGoldenStreamRaisesAndFreesWhatWasRead) {
  const std::vector<uint8_t>& whole = ThreeLevelsStream();
  // The cuts run from an empty stream to one that lacks just its last byte, the value of the top's
  // trailing version. The kind of exception is left open, since it depends on where the cut falls.
  for (size_t n = 0; n < whole.size(); ++n) {
    const std::vector<uint8_t> part(whole.begin(), whole.begin() + static_cast<ptrdiff_t>(n));
    EXPECT_ANY_THROW(ReadBack<TzdBaseTableMapperDescriptor>(part)) << n;
  }
}

TEST(MapperDescriptorStreamTest, UnknownClassesVersionsAndCountsAreRefused) {
  // A record mapper of the (unregistered) base class can be written only.
  TzdBaseTableMapperDescriptor top;
  // Without a class argument the record mapper is of the base class. It writes its class name like
  // the others, and it is this name that the reader turns down.
  top.AddRecordMapper();
  EXPECT_EQ(ErrorTextOf([&] { ReadBack<TzdBaseTableMapperDescriptor>(Streamed(top)); }),
            u"RecordMapperDescriptor class is not supported: TzdBaseRecordMapperDescriptor");
  EXPECT_EQ(ErrorCodeOf([&] { ReadBack<TzdBaseTableMapperDescriptor>(Streamed(top)); }), 15499u);
  EXPECT_EQ(ErrorCodeOf([] {
              ReadBack<TzdFieldMapperDescriptor>(Bytes([](TzdWriter& w) { w.WriteIdent(u"TzdOther"); }));
            }),
            15499u);

  struct TCase {
    size_t VersionAt;  // which Integer 1 of the golden stream to change
    const char16_t* ExceptionClass;
  };
  // The positions of the version integers, in the order they are read.
  std::vector<size_t> versions;
  const std::vector<uint8_t>& golden = ThreeLevelsStream();
  for (size_t i = 0; i + 1 < golden.size(); ++i) {
    // A nested count of 1 has the same two bytes as a version of 1, so the scan collects both.
    // Entries 4 and 7 are such counts and are not used in the cases; Leaf's count of 0 does not
    // match.
    if (golden[i] == vaInt8 && golden[i + 1] == 1) versions.push_back(i + 1);
  }
  // Top table, top record mapper, field A, field B, (count), mid table,
  // mid record mapper, (count), leaf table, leaf trailing, top trailing.
  ASSERT_EQ(versions.size(), 11u);
  // The exception class tells which part of the object refused its version. Entry 0 names the base
  // table class although the top is a TzdTableMapperDescriptor, because the base part is read
  // first; the derived part is reached at entries 9 and 10.
  const TCase cases[] = {
      {0, u"EzdBaseTableMapperDescriptorException"}, {1, u"EzdRecordMapperDescriptorException"},
      {2, u"EzdFieldMapperDescriptorException"},     {9, u"EzdTableMapperDescriptorException"},
      {10, u"EzdTableMapperDescriptorException"},
  };
  for (const TCase& c : cases) {
    std::vector<uint8_t> bytes = golden;
    // One byte is replaced by another of the same width, so everything up to the changed version
    // still reads normally.
    bytes[versions[c.VersionAt]] = 2;
    try {
      ReadBack<TzdBaseTableMapperDescriptor>(bytes);
      ADD_FAILURE() << c.VersionAt;
    } catch (const EzdBaseException& e) {
      EXPECT_EQ(e.GetErrorCode(), 15498u) << c.VersionAt;
      EXPECT_EQ(std::u16string_view(e.ClassName()), c.ExceptionClass) << c.VersionAt;
    }
  }
  // A nested count larger than the bytes left, or negative, sizes nothing.
  for (int32_t count : {100000000, -1}) {
    EXPECT_EQ(ErrorCodeOf([&] {
                ReadBack<TzdBaseTableMapperDescriptor>(Bytes([&](TzdWriter& w) {
                  WriteLevelHead(w, u"TzdBaseTableMapperDescriptor", u".", u".", false);
                  // The stream ends right after the count, so no nested level follows that could
                  // be read. The count has to be refused before memory is set aside for it.
                  w.WriteInteger(count);
                }));
              }),
              15498u);
  }
}

TEST(MapperDescriptorStreamTest, NestingDeeperThanTheLimitIsRefused) {
  // Writes a chain with one level inside the other: the count after a head is 1, except for the
  // last level, where it is 0. Two levels give the counts 1 and 0. Base levels have no trailing
  // version, so nothing needs to be closed afterwards.
  const auto nested = [](int32_t aLevels) {
    return Bytes([&](TzdWriter& w) {
      for (int32_t i = 0; i < aLevels; ++i) {
        WriteLevelHead(w, u"TzdBaseTableMapperDescriptor", u"L", u".", false);
        w.WriteInteger(int32_t{i + 1 < aLevels ? 1 : 0});
      }
    });
  };
  // The limit itself is still accepted and one level more is refused, which fixes the boundary
  // from both sides.
  EXPECT_NO_THROW(ReadBack<TzdBaseTableMapperDescriptor>(nested(kzdMaxTableNesting)));
  EXPECT_EQ(ErrorCodeOf([&] { ReadBack<TzdBaseTableMapperDescriptor>(nested(kzdMaxTableNesting + 1)); }), 15498u);
}

TEST(MapperDescriptorStreamTest, ADuplicateTargetInAStreamIsRefusedAfterFreeingTheEntry) {
  const std::vector<uint8_t> bytes = Bytes([](TzdWriter& w) {
    w.WriteIdent(u"TzdRecordMapperDescriptor");
    w.WriteInteger(int32_t{1});
    w.WriteListBegin();
    WriteField(w, u"x", u"Name", u"dlaFail", false);
    // NAME equals Name apart from case, so the entry is read in full before the list refuses it.
    WriteField(w, u"y", u"NAME", u"dlaFail", false);
    w.WriteListEnd();
    w.WriteBoolean(true);
  });
  // The list's own error comes through the reader unchanged, the same type that AddMapping raises
  // for a target that is taken.
  EXPECT_THROW(ReadBack<TzdBaseRecordMapperDescriptor>(bytes), EzdListError);
}

}  // namespace
