/*
 * Checks a list of UTF-16 strings together with the comparers, transformers and character
 * categories used beside it. A string given to a list first passes through the list's transformer;
 * a sorted list then uses its comparer to place it, and lookups transform the sought text in the
 * same way. The tests drive text into lists from strings, streams, files and other lists, and
 * compare the resulting lines through small helpers. Comparers and transformers are also tested
 * alone, including when a bad argument raises: at construction or only at first use. The category
 * table is shared by the whole process, so the last test drops it before starting its threads.
 */
#include "engine/base/zdllWideStringList.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cerrno>
#include <cstring>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "engine/base/zdllRuntime.h"
#include "engine/base/zdllUtils.h"
#include "engine/base/zdllWideStringList_CategoryData.h"

namespace {

// A list made with zdCreate and freed with Free.
struct TList {
  explicit TList(TzdWideStringComparerRef aComparer = nullptr, TzdWideStringTransformerRef aTransformer = nullptr)
      : List(zdCreate<TzdWideStringList>(std::move(aComparer), std::move(aTransformer))) {}
  // A TList must not be copied: both copies would call Free on the same list.
  ~TList() { List->Free(); }
  TzdWideStringList* operator->() const { return List; }
  TzdWideStringList& operator*() const { return *List; }
  TzdWideStringList* List;
};

std::vector<std::u16string> Lines(const TzdWideStrings& aList) {
  std::vector<std::u16string> lines;
  for (int32_t i = 0; i < aList.GetCount(); ++i) lines.push_back(aList.GetString(i));
  return lines;
}

std::u16string Transformed(const TzdWideStringTransformerRef& aTransformer, std::u16string_view aText) {
  // The result starts with old text, so a transformer that appends to it or leaves it untouched,
  // even for an empty source, makes the comparison fail.
  TzdWideString result = u"stale";
  aTransformer->Transform(aText, result);
  return result;
}

std::string Bytes(TzdMemoryStream& aStream) {
  // Takes the stream's whole content whatever its position; the explicit size keeps the zero bytes
  // of UTF-16 text.
  return std::string(static_cast<const char*>(aStream.GetMemory()), static_cast<size_t>(aStream.GetSize()));
}

TEST(TzdWideStrings, SetTextBreaksLines) {
  TList list;
  // Two breaks in a row enclose an empty line, but the break at the very end does not open a fifth
  // one.
  list->SetText(u"a\r\nb\u2028\u2028c\n");
  EXPECT_EQ(Lines(*list), (std::vector<std::u16string>{u"a", u"b", u"", u"c"}));
  // Every break character; CR LF is one break, LF CR two; text after the
  // last break is a line; U+0000 breaks too.
  list->SetText(std::u16string(u"1\n2\v3\f4\r5\u20296\n\r7") + u'\0' + u"8");
  EXPECT_EQ(Lines(*list), (std::vector<std::u16string>{u"1", u"2", u"3", u"4", u"5", u"6", u"", u"7", u"8"}));
  list->SetText(u"");
  EXPECT_EQ(list->GetCount(), 0);
  // A lone break ends one empty line, whereas empty text holds no line.
  list->SetText(u"\r\n");
  EXPECT_EQ(Lines(*list), (std::vector<std::u16string>{u""}));

  list->SetText(u"a\nb");
  // U+2028 stands between the lines only; nothing follows the last one.
  EXPECT_EQ(list->GetText(), u"a\u2028b");
  EXPECT_EQ(list->GetSeparatedText(u", "), u"a, b");
  EXPECT_EQ(list->GetSeparatedText(u';'), u"a;b");
}

TEST(TzdWideStrings, SaveToStreamWithAndWithoutByteOrderMark) {
  TList list;
  list->SetText(u"a\nb");
  TzdMemoryStream withBom, withoutBom, ansi;
  list->SaveToStream(withBom, true, true);
  // The length is given because the text contains zero bytes, and the literal is split so that the
  // b is not read as part of the hex escape before it. The mark FF FE comes first, then
  // little-endian units: U+2028 is written 28 20.
  EXPECT_EQ(Bytes(withBom), std::string("\xFF\xFE" "a\0\x28\x20" "b\0", 8));
  list->SaveToStream(withoutBom, true, false);
  EXPECT_EQ(Bytes(withoutBom), std::string("a\0\x28\x20" "b\0", 6));
  // 8-bit text: lines joined by CR LF, which a load splits again.
  list->SetText(u"\u00E9t\u00E9\nb");
  list->SaveToStream(ansi, false, false, 1252);
  // Code page 1252 stores U+00E9 as the single byte E9.
  EXPECT_EQ(Bytes(ansi), "\xE9t\xE9\r\nb");
}

TEST(TzdWideStrings, LoadFromStreamByByteOrderMark) {
  struct TCase {
    std::string Bytes;
    bool ForceUnicode;
    std::vector<std::u16string> Lines;
  };
  // A byte order mark decides the encoding even when Unicode is not forced. Without a mark, forced
  // text is read as little-endian units and other text through the code page. The mark itself does
  // not become part of the first line, and the explicit lengths keep the zero bytes.
  const TCase cases[] = {
      {std::string("\xFE\xFF\x00\x61", 4), false, {u"a"}},                       // big-endian
      {std::string("\xFE\xFF\x00\x61\x20\x28\x00\x62", 8), false, {u"a", u"b"}},
      {std::string("\xFF\xFE\x61\x00\x0A\x00\x62\x00", 8), false, {u"a", u"b"}},  // little-endian
      {std::string("\x61\x00\x0D\x00\xE9\x00", 6), true, {u"a", u"\u00E9"}},      // forced, no mark
      {std::string("a\r\n\xE9t\xE9", 6), false, {u"a", u"\u00E9t\u00E9"}},       // 8-bit, code page 1252
      {std::string("\xFF\xFE\x61\x00\x62", 5), false, {u"a"}},                    // an odd last byte is dropped
      {std::string(), false, {}},
  };
  for (const TCase& c : cases) {
    TzdStaticMemoryStream stream(c.Bytes.data(), static_cast<int64_t>(c.Bytes.size()));
    TList list;
    list->LoadFromStream(stream, c.ForceUnicode, 1252);
    EXPECT_EQ(Lines(*list), c.Lines);
  }
  // From the current position to the end.
  const std::string bytes("skip\xFF\xFE\x78\x00", 8);
  TzdStaticMemoryStream stream(bytes.data(), static_cast<int64_t>(bytes.size()));
  // Position 4 is just after "skip", so the mark must be recognised where the load begins and not
  // only at the start of the stream.
  stream.SetPosition(4);
  TList list;
  list->LoadFromStream(stream);
  EXPECT_EQ(Lines(*list), (std::vector<std::u16string>{u"x"}));
}

TEST(TzdWideStrings, SaveAndLoadFiles) {
  // mkdtemp writes the final name over the six X characters, so this must be a writable array and
  // not a pointer to a literal.
  char dir[] = "/tmp/zdWideStringListXXXXXX";
  // Fatal on failure, because the remaining steps need the directory.
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string path = std::string(dir) + "/lines.txt";
  const std::u16string file = zdUtf8ToUtf16(path);
  TList list, back;
  list->SetText(u"premi\u00E8re\n\U0001F600");
  list->SaveToFile(file);
  back->LoadFromFile(file);
  EXPECT_TRUE(back->Equals(*list));
  // Code page 1252 has no U+1F600: the whole surrogate pair comes back as one question mark, while
  // U+00E8 survives.
  list->SaveToFile(file, false, false, 1252);
  back->LoadFromFile(file, false, 1252);
  EXPECT_EQ(Lines(*back), (std::vector<std::u16string>{u"premi\u00E8re", u"?"}));
  // The file goes first, since rmdir removes only an empty directory. The load that follows then
  // has no file to open and must raise.
  unlink(path.c_str());
  rmdir(dir);
  EXPECT_THROW(back->LoadFromFile(file), EzdFileStreamError);
}

TEST(TzdWideStringList, SortedListWithLowerCaseTransformer) {
  // The null comparer leaves the list with its default order, by bytes.
  TList list(nullptr, zdNewWideStringTransformer<TzdWideStringLowerCaseTransformer>(1033));
  list->SetSorted(true);
  EXPECT_EQ(list->Add(u"ABC"), 0);
  EXPECT_EQ(list->GetString(0), u"abc");
  // The sought text is lowered too; compared as given, "Abc" would not match the stored "abc".
  EXPECT_EQ(list->IndexOf(u"Abc"), 0);
  EXPECT_EQ(list->IndexOf(u"abd"), -1);
  EXPECT_EQ(list->Add(u"Zed"), 1);
  // "mid" is placed between "abc" and "zed", so Add returns 1 and "zed" moves to 2.
  EXPECT_EQ(list->Add(u"MID"), 1);
  EXPECT_EQ(Lines(*list), (std::vector<std::u16string>{u"abc", u"mid", u"zed"}));
  int32_t index = -1;
  // "N" is looked up as "n", which falls after "mid" and before "zed". On a miss Find still sets
  // the index, here to 2.
  EXPECT_FALSE(list->Find(u"N", index));
  EXPECT_EQ(index, 2);  // where it would go

  // Duplicates: ignored (the existing position), refused, or accepted.
  EXPECT_EQ(list->Add(u"aBc"), 0);
  EXPECT_EQ(list->GetCount(), 3);
  // The setting governs later additions; the three strings already stored stay.
  list->SetDuplicates(TzdDuplicates::dupError);
  try {
    list->Add(u"ABC");
    // Reached only if Add did not raise, so a missing exception fails the test as well as a wrong
    // message.
    ADD_FAILURE();
  } catch (const EzdListError& e) {
    EXPECT_EQ(e.Message(), u"La liste de cha\u00EEnes n'autorise pas les doublons");
  }
  list->SetDuplicates(TzdDuplicates::dupAccept);
  list->Add(u"ABC");
  EXPECT_EQ(Lines(*list), (std::vector<std::u16string>{u"abc", u"abc", u"mid", u"zed"}));

  // Positions are kept by the order: no insert or replace.
  try {
    list->Insert(0, u"x");
    ADD_FAILURE();
  } catch (const EzdListError& e) {
    EXPECT_EQ(e.Message(), u"Op\u00E9ration non autoris\u00E9e dans une liste ordonn\u00E9e");
  }
  EXPECT_THROW(list->PutString(0, u"x"), EzdListError);
  try {
    // The accepted duplicate made four strings, so 4 is the first index past the end.
    list->GetString(4);
    ADD_FAILURE();
  } catch (const EzdListError& e) {
    EXPECT_EQ(e.Message(), u"Index de liste hors limites (4)");
  }
  EXPECT_THROW(list->Delete(-1), EzdListError);
}

TEST(TzdWideStringList, UnsortedOperations) {
  TList list;
  int tag1 = 1, tag2 = 2;
  list->Add(u"b");
  list->AddObject(u"a", &tag1);
  list->Insert(0, u"c");
  // An insert position equal to the count appends: 3 is valid with three strings, while 5 is
  // refused with four.
  list->InsertObject(3, u"d", &tag2);
  EXPECT_THROW(list->Insert(5, u"x"), EzdListError);
  EXPECT_EQ(Lines(*list), (std::vector<std::u16string>{u"c", u"b", u"a", u"d"}));
  // The object travels with its string: "a" and tag1 come to the front together, giving a, b, c,
  // d.
  list->Exchange(0, 2);
  EXPECT_EQ(list->GetObject(0), &tag1);
  // Moves "d" from 3 to 1, so "b" and "c" each shift one place towards the end.
  list->Move(3, 1);
  EXPECT_EQ(Lines(*list), (std::vector<std::u16string>{u"a", u"d", u"b", u"c"}));
  EXPECT_EQ(list->GetObject(1), &tag2);
  EXPECT_EQ(list->IndexOfObject(&tag2), 1);
  EXPECT_EQ(list->IndexOf(u"c"), 3);
  // 8-bit text in a code page; -1 is the system's (here 1252).
  EXPECT_EQ(list->Add("\xE9", 1252), 4);
  EXPECT_EQ(list->Add("\xE9", kzdSystemCodePage), 5);
  EXPECT_EQ(list->GetString(4), u"\u00E9");
  EXPECT_EQ(list->GetString(5), u"\u00E9");

  // Sorting with the byte comparer: the low byte of a unit counts first.
  list->Clear();
  for (const char16_t* s : {u"\u0100", u"b", u"\u00FF", u"a", u"ab"}) list->Add(s);
  // As bytes, U+0100 is 00 01, "a" is 61 00, "b" is 62 00 and U+00FF is FF 00, which puts U+0100
  // first although its code is the highest. "ab" begins with the bytes of "a" and follows it
  // because it is longer.
  list->Sort();
  EXPECT_EQ(Lines(*list), (std::vector<std::u16string>{u"\u0100", u"a", u"ab", u"b", u"\u00FF"}));
  list->SetSorted(true);
  // The lookup in the now sorted list must agree with the order that Sort left.
  EXPECT_EQ(list->IndexOf(u"b"), 3);
}

TEST(TzdWideStringList, NamesAndValues) {
  TList list(nullptr, zdNewWideStringTransformer<TzdWideStringUpperCaseTransformer>(1036));
  list->Add(u"Nom=valeur");
  list->Add(u"sans signe");
  list->Add(u"=vide");
  EXPECT_EQ(list->GetName(0), u"NOM");
  // A string without an equals sign has an empty name.
  EXPECT_EQ(list->GetName(1), u"");
  // The stored name is "NOM", so the match depends on the sought name being raised as well.
  EXPECT_EQ(list->IndexOfName(u"nom"), 0);
  EXPECT_EQ(list->GetValue(u"nom"), u"VALEUR");
  EXPECT_EQ(list->GetValue(u"absent"), u"");
  // An existing name keeps its position, and the new value goes through the transformer too.
  list->SetValue(u"nom", u"autre");
  EXPECT_EQ(list->GetString(0), u"NOM=AUTRE");
  // An unknown name is appended as a new "name=value" string, here the fourth.
  list->SetValue(u"neuf", u"1");
  EXPECT_EQ(list->GetString(3), u"NEUF=1");
  // Setting an empty value removes the string, taking the count from four back to three.
  list->SetValue(u"nom", u"");
  EXPECT_EQ(list->IndexOfName(u"nom"), -1);
  EXPECT_EQ(list->GetCount(), 3);
}

TEST(TzdWideStringList, ChangeEventsAndUpdates) {
  TList list;
  std::vector<std::string> events;
  list->SetOnChanging([&](TzdObject* aSender) {
    EXPECT_EQ(aSender, list.List);
    events.push_back("changing");
  });
  list->SetOnChange([&](TzdObject*) { events.push_back("changed"); });
  list->Add(u"a");
  EXPECT_EQ(events, (std::vector<std::string>{"changing", "changed"}));
  events.clear();
  // Three lines are added, yet one pair of events is raised rather than one pair for each line.
  list->SetText(u"x\ny\nz");  // one update around the whole
  EXPECT_EQ(events, (std::vector<std::string>{"changing", "changed"}));
  events.clear();
  list->BeginUpdate();
  // Updates nest. After the inner EndUpdate the delete has still not raised "changed"; that waits
  // for the outer one.
  list->BeginUpdate();
  list->Delete(0);
  list->EndUpdate();
  EXPECT_EQ(events, (std::vector<std::string>{"changing"}));
  list->EndUpdate();
  EXPECT_EQ(events, (std::vector<std::string>{"changing", "changed"}));
}

TEST(TzdWideStringList, CapacityGrowsAndCuts) {
  TList list;
  std::vector<int32_t> capacities;
  for (int i = 0; i < 96; ++i) {
    list->Add(u"x");
    // Records a capacity only when it differs from the last one seen, which leaves the sequence of
    // growth steps.
    if (capacities.empty() || capacities.back() != list->GetCapacity()) capacities.push_back(list->GetCapacity());
  }
  // Capacity grows by 4 up to 12, then by 16 up to 76, then by a quarter rounded down: 76 + 19 =
  // 95 and 95 + 23 = 118. The 96th string is the one that forces the last step.
  EXPECT_EQ(capacities, (std::vector<int32_t>{4, 8, 12, 28, 44, 60, 76, 95, 118}));
  // A capacity below the count cuts the list, here from 96 strings to 10.
  list->SetCapacity(10);
  EXPECT_EQ(list->GetCount(), 10);
  EXPECT_THROW(list->SetCapacity(-1), EzdListError);
}

TEST(TzdWideStringList, AssignEqualsAndPlatformLists) {
  TList a, b(nullptr, zdNewWideStringTransformer<TzdWideStringLowerCaseTransformer>(1033));
  int tag = 7;
  a->AddObject(u"Un", &tag);
  a->Add(u"Deux");
  b->Assign(a.List);
  EXPECT_EQ(Lines(*b), (std::vector<std::u16string>{u"un", u"deux"}));  // stored through b's transformer
  EXPECT_EQ(b->GetObject(0), &tag);
  // The texts differ in case after b's transformer, although the objects came across.
  EXPECT_FALSE(a->Equals(*b));
  TList c;
  c->Assign(a.List);
  EXPECT_TRUE(a->Equals(*c));
  // A plain persistent object is no source of strings, so assigning it must raise a conversion
  // error.
  TzdPersistent* other = zdCreate<TzdPersistent>();
  EXPECT_THROW(c->Assign(other), EzdConvertError);
  other->Free();

  TzdStringList platform;
  a->AssignTo(platform);
  ASSERT_EQ(platform.Count(), 2);
  EXPECT_EQ(platform.Get(1), u"Deux");
  EXPECT_EQ(platform.GetObject(0), &tag);
  platform.Add(u"Trois");
  // Assign replaces the old content: c held two strings and now holds three, not five.
  c->Assign(platform);
  EXPECT_EQ(Lines(*c), (std::vector<std::u16string>{u"Un", u"Deux", u"Trois"}));

  // The list grows while it is its own source, so an end read again after each addition would
  // never be reached.
  c->AddStrings(*c);  // a list added to itself
  EXPECT_EQ(c->GetCount(), 6);
}

TEST(TzdWideStringComparers, ByteAndLocaleOrders) {
  TzdWideStringComparerRef bytes = zdNewWideStringComparer<TzdWideStringByteComparer>();
  EXPECT_EQ(bytes->Compare(u"\u0100", u"\u00FF"), -1);  // bytes 00 01 against FF 00
  EXPECT_EQ(bytes->Compare(u"ab", u"a"), 1);
  EXPECT_EQ(bytes->Compare(u"", u""), 0);

  TzdWideStringComparerRef french = zdNewWideStringComparer<TzdWideStringCompareStringWComparer>(1036u, 0u);
  // An accent counts for less than the letter: U+00E9 sorts after e but still before f.
  EXPECT_EQ(french->Compare(u"e", u"\u00E9"), -1);
  EXPECT_EQ(french->Compare(u"\u00E9", u"f"), -1);
  EXPECT_EQ(french->Compare(u"", u"a"), -1);  // an empty side orders by length
  EXPECT_EQ(french->Compare(u"", u""), 0);
  TzdWideStringComparerRef noCase =
      zdNewWideStringComparer<TzdWideStringCompareStringWComparer>(1036u, uint32_t(kzdNormIgnoreCase));
  EXPECT_EQ(noCase->Compare(u"A", u"a"), 0);

  // A sorted list under the locale.
  TList list(french);
  list->SetSorted(true);
  for (const char16_t* s : {u"f\u00EAte", u"fete", u"ferme", u"Fa"}) list->Add(s);
  // "Fa" leads because a sorts before e, whatever its case; "fete" and its accented form differ
  // only by the accent, so the plain one comes first.
  EXPECT_EQ(Lines(*list), (std::vector<std::u16string>{u"Fa", u"ferme", u"fete", u"f\u00EAte"}));
}

TEST(TzdWideStringComparers, ComparisonThatCannotBeMadeRaises) {
  // The first pair has a locale that is refused, the second a valid locale with a flag that is
  // refused.
  for (auto [locale, flags] : {std::pair<uint32_t, uint32_t>{0x7C7C, 0}, {1036, 0x40000000}}) {
    // Built outside the try block: bad arguments are accepted here and raise only when Compare is
    // called.
    TzdWideStringComparerRef c = zdNewWideStringComparer<TzdWideStringCompareStringWComparer>(locale, flags);
    try {
      c->Compare(u"a", u"b");
      ADD_FAILURE() << locale;
    } catch (const EzdBaseException& e) {
      EXPECT_EQ(e.GetOSError(), uint32_t(EINVAL));
      EXPECT_NE(e.GetErrorString().find(u"TzdWideStringCompareStringWComparer.Compare/CompareStringW"),
                std::u16string::npos);
    }
  }
  // The invariant and the default locale compare.
  EXPECT_EQ(zdNewWideStringComparer<TzdWideStringCompareStringWComparer>(kzdLocaleInvariant, 0u)->Compare(u"a", u"b"),
            -1);
  EXPECT_EQ(zdNewWideStringComparer<TzdWideStringCompareStringWComparer>(0u, 0u)->Compare(u"b", u"a"), 1);
}

TEST(TzdWideStringTransformers, CaseKeepsTheLength) {
  TzdWideStringTransformerRef upper = zdNewWideStringTransformer<TzdWideStringUpperCaseTransformer>(1031u);
  EXPECT_EQ(Transformed(upper, u"stra\u00DFe"), u"STRA\u00DFE");  // no expansion to SS
  EXPECT_EQ(Transformed(upper, u""), u"");
  TzdWideStringTransformerRef turkishUpper = zdNewWideStringTransformer<TzdWideStringUpperCaseTransformer>(1055u);
  // Without the linguistic flag even the Turkish locale maps both i and dotless i to a plain I.
  EXPECT_EQ(Transformed(turkishUpper, u"i\u0131"), u"II");
  TzdWideStringTransformerRef linguistic = zdNewWideStringTransformer<TzdWideStringLocaleMappingTransformer>(
      1055u, kzdLcmapUpperCase | kzdLcmapLinguisticCasing);
  EXPECT_EQ(Transformed(linguistic, u"i"), u"\u0130");  // dotted capital I, still one unit
  TzdWideStringTransformerRef lower = zdNewWideStringTransformer<TzdWideStringLowerCaseTransformer>(1055u);
  // U+0130 becomes one plain i without a combining dot, which keeps the length, and the surrogate
  // pair of U+10400 is mapped as one character.
  EXPECT_EQ(Transformed(lower, u"\u0130X\U00010400"), u"ix\U00010428");
  EXPECT_EQ(Transformed(lower, u"\u0130").size(), 1u);

  try {
    // Here the constructor itself raises; no Transform call is needed.
    zdNewWideStringTransformer<TzdWideStringLocaleMappingTransformer>(1033u, kzdLcmapSortKey);
    ADD_FAILURE();
  } catch (const EzdWideStringLocaleMappingTransformerException& e) {
    EXPECT_EQ(e.GetErrorCode(), 12289u);
    EXPECT_EQ(e.GetErrorString(), u"LCMAP_SORTKEY is not supported by TzdWideStringLocaleMappingTransformer");
  }
}

TEST(TzdWideStringTransformers, TruncateNeverSplitsASurrogatePair) {
  const std::u16string text = u"ab\U0001F600";  // a, b, D83D, DE00
  struct TCase {
    int32_t Max;
    std::u16string Result;
  };
  // A maximum of 3 would end between D83D and DE00, so the cut moves back to 2. A maximum at or
  // above the four units keeps the text whole, and zero or a negative one gives empty text.
  for (const TCase& c : {TCase{3, u"ab"}, TCase{4, text}, TCase{9, text}, TCase{2, u"ab"}, TCase{1, u"a"},
                         TCase{0, u""}, TCase{-1, u""}}) {
    EXPECT_EQ(Transformed(zdNewWideStringTransformer<TzdWideStringTruncateTransformer>(c.Max), text), c.Result)
        << c.Max;
  }
  // The pair comes first and does not fit in one unit, so nothing is kept rather than half a
  // character.
  EXPECT_EQ(Transformed(zdNewWideStringTransformer<TzdWideStringTruncateTransformer>(1), u"\U0001F600x"), u"");
}

TEST(TzdWideStringTransformers, HubAppliesInOrder) {
  // The initializer_list type is spelled out because a function template cannot deduce an argument
  // type from bare braces. Each transformer works on the result of the one before: "ABC" becomes
  // "abc", then "ab".
  TzdWideStringTransformerRef hub = zdNewWideStringTransformer<TzdWideStringTransformerHub>(
      std::initializer_list<TzdWideStringTransformerRef>{
          zdNewWideStringTransformer<TzdWideStringLowerCaseTransformer>(1033u),
          zdNewWideStringTransformer<TzdWideStringTruncateTransformer>(2)});
  EXPECT_EQ(Transformed(hub, u"ABC"), u"ab");
  EXPECT_EQ(Transformed(zdNewWideStringTransformer<TzdWideStringNullTransformer>(), u"Abc"), u"Abc");
}

TEST(TzdWideStringTransformers, Folding) {
  struct TCase {
    uint32_t Flags;
    std::u16string In;
    std::u16string Out;
  };
  // Unlike the case mappings, folding may change the length: composing shortens the text, while
  // decomposing and expanding ligatures lengthen it. Characters already in the wanted form stay as
  // they are, flags can be combined, and no flags at all leave the text unchanged.
  const TCase cases[] = {
      {kzdMapPrecomposed, u"e\u0301t\u00E9", u"\u00E9t\u00E9"},
      {kzdMapComposite, u"\u00E9", u"e\u0301"},
      {kzdMapFoldDigits, u"\u0663\u096A\u00B2x", u"342x"},  // Arabic-Indic 3, Devanagari 4, superscript 2
      {kzdMapExpandLigatures, u"\uFB01n \u00E6 \u0152", u"fin ae OE"},
      {kzdMapFoldCZone, u"\uFF21\uFF42\uFF8A\uF900a", u"Ab\u30CF\u8C48a"},
      {kzdMapFoldCZone | kzdMapFoldDigits, u"\uFF13", u"3"},
      {0, u"\u00E9", u"\u00E9"},
  };
  for (const TCase& c : cases) {
    EXPECT_EQ(Transformed(zdNewWideStringTransformer<TzdWideStringFoldStringTransformer>(c.Flags), c.In), c.Out)
        << c.Flags;
  }
  EXPECT_EQ(Transformed(zdNewWideStringTransformer<TzdWideStringPreComposeTransformer>(), u"A\u030A"), u"\u00C5");

  // Two pairs of flags that exclude each other, and one bit that is not accepted. As with the
  // comparer, construction succeeds and the error comes with the first source that is not empty.
  for (uint32_t bad : {kzdMapPrecomposed | kzdMapComposite, kzdMapExpandLigatures | kzdMapPrecomposed, 0x1u}) {
    TzdWideStringTransformerRef t = zdNewWideStringTransformer<TzdWideStringFoldStringTransformer>(bad);
    EXPECT_EQ(Transformed(t, u""), u"");  // an empty source is not folded
    try {
      Transformed(t, u"x");
      ADD_FAILURE() << bad;
    } catch (const EzdBaseException& e) {
      EXPECT_EQ(e.GetOSError(), uint32_t(EINVAL));
      EXPECT_NE(e.GetErrorString().find(u"TzdWideStringFoldStringTransformer.Transform/FoldStringW/1"),
                std::u16string::npos);
    }
  }
}

TEST(zdWideCharHasCategory, CategoriesOfCharacters) {
  EXPECT_TRUE(zdWideCharHasCategory(u'A', {ccLetterUppercase}));
  EXPECT_FALSE(zdWideCharHasCategory(u'A', {ccNumberDecimalDigit}));
  struct TCase {
    char16_t Char;
    TzdCharacterCategory Category;
  };
  // A character can belong to several categories at once: a is a lowercase letter, runs left to
  // right, is a hex digit and is assigned. Single UTF-16 units are classified, so D800 alone
  // counts as a surrogate.
  const TCase has[] = {
      {u'a', ccLetterLowercase},      {u'a', ccLeftToRight},      {u'a', ccHexDigit},
      {u'a', ccAssigned},             {u'5', ccNumberDecimalDigit}, {u'5', ccEuropeanNumber},
      {u' ', ccSeparatorSpace},       {u' ', ccWhiteSpace},       {u' ', ccSpaceOther},
      {u'\t', ccSegmentSeparator},    {u'\t', ccOtherControl},    {u'(', ccPunctuationOpen},
      {u'(', ccSymmetric},            {u'(', ccMirroring},        {u'"', ccQuotationMark},
      {0x00E9, ccComposed},           {0x00A0, ccNonBreaking},    {0x05D0, ccRightToLeft},
      {0x0627, ccRightToLeftArabic},  {0x0660, ccArabicNumber},   {0x2028, ccSeparatorLine},
      {0x2029, ccSeparatorParagraph}, {0x00AB, ccPunctuationInitialQuote}, {0xD800, ccOtherSurrogate},
      {0xE000, ccOtherPrivate},       {0x0378, ccOtherUnassigned}, {0x20AC, ccSymbolCurrency},
      {0x200B, ccBoundaryNeutral},    {0x0301, ccMarkNonSpacing},
  };
  for (const TCase& c : has) EXPECT_TRUE(zdWideCharHasCategory(c.Char, {c.Category})) << int(c.Char);
  EXPECT_FALSE(zdWideCharHasCategory(0x0378, {ccAssigned}));
  // One matching category in the set is enough: g is no hex digit, so the answer turns on the
  // letter case. An empty set matches nothing.
  EXPECT_FALSE(zdWideCharHasCategory(u'g', {ccHexDigit, ccLetterUppercase}));
  EXPECT_TRUE(zdWideCharHasCategory(u'g', {ccHexDigit, ccLetterLowercase}));
  EXPECT_FALSE(zdWideCharHasCategory(u'a', {}));
}

TEST(zdWideCharHasCategory, SetLayoutAndDataVersion) {
  // The default separator set of the full-text filters, as stored.
  const TzdCharacterCategories separators{ccSeparatorSpace,          ccSeparatorLine,          ccSeparatorParagraph,
                                          ccPunctuationOpen,         ccPunctuationClose,       ccPunctuationInitialQuote,
                                          ccPunctuationFinalQuote,   ccPunctuationOther,       ccSegmentSeparator,
                                          ccWhiteSpace,              ccSpaceOther};
  const uint8_t stored[7] = {0x00, 0x0E, 0xE0, 0x03, 0x00, 0x30, 0x20};
  // Compared as raw bytes because sets are stored in this form; renumbering a category would
  // change the meaning of sets already saved.
  EXPECT_EQ(std::memcmp(separators.Bytes, stored, 7), 0);
  // ccAssigned must stay the last category, or the count must follow the new last one.
  EXPECT_EQ(int(ccAssigned) + 1, kzdCharacterCategoryCount);
  // The category data is pinned to one Unicode version: a new one changes
  // which characters separate tokens, and so what full-text indexes hold.
  EXPECT_STREQ(kzdCharacterCategoryUnicodeVersion, "15.0");
}

// The table is built once even when several threads ask first at the same
// moment, and read by all of them afterwards.
TEST(zdWideCharHasCategory, ThreadsAskingFirst) {
  zdllWideStringListShutdown();  // start without a table
  // The threads only count errors; the expectation is checked once, on the main thread.
  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop goes on changing it; wrong is shared by reference
    // and outlives the threads, which are joined below.
    threads.emplace_back([&wrong, t] {
      // The step is t + 1, so the threads walk the range at different strides while the table may
      // still be being built. The bound keeps c far from the end of char16_t, where it would wrap
      // and loop forever.
      for (char16_t c = 0; c < 0x3000; c = static_cast<char16_t>(c + 1 + t)) {
        const bool digit = zdWideCharHasCategory(c, {ccNumberDecimalDigit});
        // The thread with step 1 meets the ten ASCII digits and the capitals, so a lookup in a
        // half-filled table could show as a missed digit or a false one.
        if (c >= u'0' && c <= u'9' && !digit) ++wrong;
        if (c >= u'A' && c <= u'Z' && digit) ++wrong;
      }
    });
  }
  // Joined before wrong is read; destroying a thread that is still joinable would end the program.
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
