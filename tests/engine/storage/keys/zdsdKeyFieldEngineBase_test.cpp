/*
 * Checks how one field of a record becomes part of a key and how such parts compare, over numbers,
 * floats, decimals, GUIDs, byte arrays and texts. Most tests follow one path: a one-field table
 * gets its locale, case or length settings, an engine is made from the key descriptor, values
 * become records, records become keys, and keys and records must give the same order. Settings go
 * in before the engine is made. Later tests cover code pages, engine registration, null rules and
 * sort versions, and the last one compares collated 8-bit keys with ICU itself.
 */
#include "engine/storage/keys/zdsdKeyFieldEngineBase.h"

#include <gtest/gtest.h>

#include <unicode/ucol.h>

#include <cmath>
#include <limits>
#include <random>
#include <string>

#include "engine/base/zdllWideString.h"
#include "engine/dictionary/zdsdFmtBcd.h"
#include "tests/engine/storage/zdsdKeyEngineTestSupport.h"

namespace {

using zd_keytest::KeyOf;
using zd_keytest::MakeEngine;
using zd_keytest::TKey;
using zd_keytest::TKeyEnginePtr;
using zd_keytest::TKeyTable;
using zd_keytest::TRecord;
using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;

// Keys of field 0 of records made from the values; aOrder[i] is the rank of
// value i (equal ranks: equal keys). Every pair must compare by rank, both
// ways, as keys and as records.
void ExpectRanks(TKeyTable& t, const TzdBaseKeyEngine& aEngine, const std::vector<TRecord>& aRecords,
                 const std::vector<int>& aRanks) {
  // aRanks must have one entry per record, since both loops index it by the key count. The keys
  // are made once and then compared in all ordered pairs.
  std::vector<TKey> keys;
  for (const TRecord& r : aRecords) keys.push_back(KeyOf(aEngine, r));
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = 0; j < keys.size(); ++j) {
      // The result must be exactly -1, 0 or 1, not just have the right sign. With ranks {0, 2, 1},
      // values 1 and 2 give 1, and the swapped pair gives -1. The case i == j is included, so each
      // value must also equal itself.
      const int expected = aRanks[i] < aRanks[j] ? -1 : (aRanks[i] > aRanks[j] ? 1 : 0);
      EXPECT_EQ(aEngine.CompareKey(keys[i].Get(), keys[j].Get()), expected) << "values " << i << " and " << j;
      EXPECT_EQ(aEngine.CompareRecord(aRecords[i].data(), aRecords[j].data()), expected)
          << "records " << i << " and " << j;
    }
  }
  (void)t;
}

std::vector<TRecord> RecordsOf(TKeyTable& t, const std::vector<TzdVariant>& aValues) {
  std::vector<TRecord> records;
  for (const TzdVariant& v : aValues) records.push_back(t.Record(v));
  return records;
}

// A table with one field and a key over it.
struct TOneField {
  // The field has to exist before the key refers to it by index 0. aKeyFieldClass picks the class
  // of the key field descriptor; null leaves the choice to Add.
  TOneField(TzdFieldType aType, int32_t aUnits = 0, bool aAscend = true,
            const TzdKeyFieldDescriptorClassInfo* aKeyFieldClass = nullptr, int32_t aDecPl = 0) {
    Field = t.Fields().AddField(u"F", u"", aType, aUnits, aDecPl, false);
    KeyField = t.NewKey().Add(0, aKeyFieldClass);
    KeyField->SetAscend(aAscend);
  }
  // Each call makes another engine from the key descriptor, so a test changes the descriptor first
  // and asks for the engine afterwards.
  TKeyEnginePtr Engine() { return MakeEngine(*static_cast<TzdCompKeyDescriptor*>(KeyField->GetParent())); }
  // The returned reference points into aEngine, so the caller has to keep that engine alive while
  // using it.
  const TzdCompositeKeyFieldEngine& FieldEngine(const TKeyEnginePtr& aEngine) {
    return *static_cast<const TzdCompKeyEngine&>(*aEngine).GetKeyFieldEngine(0);
  }
  // The cast is unchecked. Tests that call this construct the fixture with kText, so that the key
  // field really is a text descriptor.
  TzdTextKeyFieldDescriptor* Text() { return static_cast<TzdTextKeyFieldDescriptor*>(KeyField); }
  // Makes its own engine at the moment of the call, so settings changed since an earlier Engine()
  // call are meant to be seen here. Records, keys and comparisons all use the table t of this
  // fixture.
  void Ranks(const std::vector<TzdVariant>& aValues, const std::vector<int>& aRanks) {
    auto engine = Engine();
    ExpectRanks(t, *engine, RecordsOf(t, aValues), aRanks);
  }

  // Field and KeyField are plain pointers to descriptors made through t; the fixture does not
  // delete them itself.
  TKeyTable t;
  TzdFieldDescriptor* Field = nullptr;
  TzdKeyFieldDescriptor* KeyField = nullptr;
};

const TzdKeyFieldDescriptorClassInfo* kText = &TzdTextKeyFieldDescriptor::ClassInfo();

// For a descending key the ranks follow the key order, so 5 gets rank 0 and -1 gets rank 2. The
// ends of the ranges catch a wrong width or sign: 4294967295 read as signed 32-bit would be -1 and
// sort below 3, and subtracting INT64_MIN from INT64_MAX would overflow instead of giving a sign.
TEST(KeyFieldEngineTest, NumbersInEachDirection) {
  TOneField(zdtInt32, 0, false).Ranks({TzdVariant::Integer(5), TzdVariant::Integer(3), TzdVariant::Integer(-1)},
                                      {0, 1, 2});
  TOneField(zdtInt32).Ranks({TzdVariant::Integer(-1), TzdVariant::Integer(3), TzdVariant::Integer(5)}, {0, 1, 2});
  TOneField(zdtWord32).Ranks({TzdVariant::Integer(3), TzdVariant::Integer(5), TzdVariant::LongWord(4294967295u)},
                             {0, 1, 2});
  TOneField(zdtInt64).Ranks({TzdVariant::Int64(INT64_MIN), TzdVariant::Int64(-1), TzdVariant::Int64(INT64_MAX)},
                            {0, 1, 2});
  TOneField(zdtInt8).Ranks({TzdVariant::Integer(-128), TzdVariant::Integer(0), TzdVariant::Integer(127)}, {0, 1, 2});
  TOneField(zdtInt16, 0, false).Ranks({TzdVariant::Integer(300), TzdVariant::Integer(-300)}, {0, 1});
  TOneField(zdtByte).Ranks({TzdVariant::Integer(1), TzdVariant::Integer(255)}, {0, 1});
  TOneField(zdtWord16).Ranks({TzdVariant::Integer(255), TzdVariant::Integer(65535)}, {0, 1});
  TOneField(zdtBoolean).Ranks({TzdVariant::Boolean(false), TzdVariant::Boolean(true)}, {0, 1});
  TOneField(zdtCurrency).Ranks({TzdVariant::Currency(-5), TzdVariant::Currency(0), TzdVariant::Currency(70000)},
                               {0, 1, 2});
  TOneField(zdtDate).Ranks({TzdVariant::Date(-700), TzdVariant::Date(3), TzdVariant::Date(45000)}, {0, 1, 2});
}

TEST(KeyFieldEngineTest, FloatingPointKeysAreTotallyOrdered) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // A NaN of either sign shares rank 0 below minus infinity, and both zeros share rank 3. Plain <
  // and == could not give this, since a NaN is neither less than, equal to nor greater than
  // anything.
  const double values[] = {nan, -inf, -1.5, -0.0, 0.0, 2, inf, -nan};
  const int ranks[] = {0, 1, 2, 3, 3, 4, 5, 0};
  for (TzdFieldType type : {zdtDouble, zdtSingle, zdtDateTime}) {
    SCOPED_TRACE(zdUtf16ToUtf8(zdFieldTypeNames(type).EnumName));
    for (bool ascend : {true, false}) {
      TOneField f(type, 0, ascend);
      std::vector<TRecord> records;
      for (double v : values) {
        TRecord r = f.t.NewRecord();
        const float single = static_cast<float>(v);
        // SetRecordField gets a pointer to the raw image, so the value must already have the width
        // of the field: a float for zdtSingle, a double for the other two types. The finite values
        // used are exact in both widths, so the ranks hold for each type.
        f.t.Fields().SetRecordField(0, r.data(), type == zdtSingle ? static_cast<const void*>(&single) : &v);
        records.push_back(r);
      }
      std::vector<int> expected(std::begin(ranks), std::end(ranks));
      if (!ascend) {
        // Negating the ranks reverses the order and keeps the ties: 0, 1, 2, 3, 3 becomes 0, -1,
        // -2, -3, -3. Only the relation between ranks matters to ExpectRanks, so negative ones are
        // fine.
        for (int& rank : expected) rank = -rank;
      }
      auto engine = f.Engine();
      ExpectRanks(f.t, *engine, records, expected);
    }
  }
}

TEST(KeyFieldEngineTest, ExtendedKeysKeepTheirWholeRange) {
  TOneField f(zdtExtended);
  auto engine = f.Engine();
  EXPECT_TRUE(engine->GetContainsExtended());
  // 1e4000 is beyond the range of a double and 1e-4000 would become zero in one, so a key that
  // passed through double would tie 1e-4000 with 0.0. The literals need a long double of wider
  // range than double.
  const long double values[] = {std::numeric_limits<long double>::quiet_NaN(), -1e4000L, -1.0L, -0.0L, 0.0L,
                                1e-4000L, 1.0L + 1e-18L, 1e4000L};
  const int ranks[] = {0, 1, 2, 3, 3, 4, 5, 6};
  std::vector<TRecord> records;
  for (long double v : values) {
    TRecord r = f.t.NewRecord();
    const TzdExtended image = TzdExtended::FromLongDouble(v);
    f.t.Fields().SetRecordField(0, r.data(), image.Bytes);
    records.push_back(r);
  }
  ExpectRanks(f.t, *engine, records, std::vector<int>(std::begin(ranks), std::end(ranks)));
  // 1 + 1e-18 is not a double: the key keeps all 64 bits of the significand.
  TOneField g(zdtExtended);
  // Near 1 the spacing of doubles is about 2.2e-16, while a 64-bit significand has a step of about
  // 1.1e-19, so an added 1e-18 survives only in the wider format.
  auto one = g.Engine();
  TRecord a = g.t.NewRecord(), b = g.t.NewRecord();
  g.t.Fields().SetRecordField(0, a.data(), TzdExtended::FromLongDouble(1.0L).Bytes);
  g.t.Fields().SetRecordField(0, b.data(), TzdExtended::FromLongDouble(1.0L + 1e-18L).Bytes);
  EXPECT_EQ(one->CompareRecord(a.data(), b.data()), -1);
}

TEST(KeyFieldEngineTest, FmtBcdComparesTheDecimals) {
  // The field holds 10 digits with 3 decimals. 1.1 and 1.100 share rank 4, so trailing zeros must
  // not count, and -12.5 below -1.25 shows that the order of magnitudes turns round for negative
  // numbers.
  TOneField f(zdtFmtBCD, 10, true, nullptr, 3);
  std::vector<TRecord> records;
  for (const char16_t* text : {u"-12.5", u"-1.25", u"0", u"0.001", u"1.1", u"1.100", u"10", u"99999.999"}) {
    records.push_back(f.t.Record(TzdVariant::FmtBcd(zdStrToBcd(text))));
  }
  // A negative zero as a stored image: equal to zero.
  TRecord negativeZero = f.t.NewRecord();
  // Two header bytes and ten digits packed two to a byte make 7 bytes. The second byte joins the
  // sign bit 0x80 with the 3 decimals, and the initializer leaves the digit bytes zero. The
  // expected rank is 2, the same as for "0".
  uint8_t image[7] = {10, 0x80 | 3};
  f.t.Fields().SetRecordField(0, negativeZero.data(), image);
  records.push_back(negativeZero);
  auto engine = f.Engine();
  ExpectRanks(f.t, *engine, records, {0, 1, 2, 3, 4, 4, 5, 6, 2});
}

TEST(KeyFieldEngineTest, GuidsByTextFormOrByBytes) {
  // {00000100-...} is above {000000FF-...} as text, below as stored bytes
  // (00 01 00 00 against FF 00 00 00).
  const std::vector<TzdVariant> guids = {TzdVariant::UString(u"{00000100-0000-0000-0000-000000000000}"),
                                         TzdVariant::UString(u"{000000FF-0000-0000-0000-000000000000}"),
                                         TzdVariant::UString(u"{000000FF-0000-0000-0000-0000000000AB}")};
  // The key field class decides the form: kText compares the text, the default class compares the
  // stored bytes. The last two GUIDs differ only in their final byte, so under both rules the
  // comparison has to run to the end.
  TOneField(zdtGuid, 0, true, kText).Ranks(guids, {2, 0, 1});
  TOneField(zdtGuid).Ranks(guids, {0, 1, 2});
}

TEST(KeyFieldEngineTest, ByteOrderTextWithAndWithoutCase) {
  // No locale anywhere: code units, ASCII letters folded with ignore case.
  for (TzdFieldType type : {zdtWideString, zdtShortString, zdtNullString}) {
    SCOPED_TRACE(zdUtf16ToUtf8(zdFieldTypeNames(type).EnumName));
    TOneField f(type, 10, true, kText);
    f.Text()->SetIgnoreCase(true);
    // With folding, "abc" and "ABC" tie at 2, a prefix such as "ab" sorts below the longer text,
    // and the empty text comes first. The exact field below puts "abc" last, because lower-case
    // ASCII letters have higher codes than capitals.
    f.Ranks({TzdVariant::UString(u"abc"), TzdVariant::UString(u"ABC"), TzdVariant::UString(u"ABD"),
             TzdVariant::UString(u"ab"), TzdVariant::UString(u"")},
            {2, 2, 3, 1, 0});
    TOneField exact(type, 10, true, kText);
    exact.Ranks({TzdVariant::UString(u"ABC"), TzdVariant::UString(u"abc"), TzdVariant::UString(u"ABD")}, {0, 2, 1});
  }
  TOneField wide(zdtWideString, 4);
  // In little-endian memory these are the bytes FF 00 and 00 01, so a bytewise comparison would
  // reverse them. The order has to come from whole 16-bit units.
  wide.Ranks({TzdVariant::UString(u"\u00FF"), TzdVariant::UString(u"\u0100")}, {0, 1});
  TOneField c(zdtChar, 0, true, kText);
  c.Text()->SetIgnoreCase(true);
  c.Ranks({TzdVariant::UString(u"a"), TzdVariant::UString(u"A"), TzdVariant::UString(u"b")}, {0, 0, 1});
  TOneField w(zdtWideChar, 0, true, kText);
  w.Text()->SetIgnoreCase(true);
  w.Ranks({TzdVariant::UString(u"z"), TzdVariant::UString(u"Z"), TzdVariant::UString(u"\u00E9")}, {0, 0, 1});
}

TEST(KeyFieldEngineTest, TheDictionaryDecidesHowWideTextWithoutALocaleCompares) {
  for (bool byteOrder : {true, false}) {
    TOneField f(zdtWideString, 4);
    // Set before Engine() is called, so that the engine made next takes its choice from the
    // dictionary. The key field has no locale of its own that could decide instead.
    f.t.Dictionary.SetUseByteOrderForWideString(byteOrder);
    auto engine = f.Engine();
    EXPECT_EQ(f.FieldEngine(engine).GetUseByteOrder(), byteOrder);
    // Code units put "Z" before "a"; the collation of the default locale
    // the other way round.
    f.Ranks({TzdVariant::UString(u"Z"), TzdVariant::UString(u"a")}, byteOrder ? std::vector<int>{0, 1}
                                                                                : std::vector<int>{1, 0});
  }
  // 8-bit text without a locale always compares by code units.
  TOneField s(zdtNullString, 4);
  s.t.Dictionary.SetUseByteOrderForWideString(false);
  auto engine = s.Engine();
  EXPECT_TRUE(s.FieldEngine(engine).GetUseByteOrder());
}

TEST(KeyFieldEngineTest, AShortenedShortStringKeepsItsFirstCharacters) {
  TOneField f(zdtShortString, 20);
  // Ten characters and the length byte give the key length of 11. Since the key part is now
  // shorter than the stored field, it can no longer have the record format.
  f.KeyField->SetOverrideLengthChars(10);
  auto engine = f.Engine();
  const TzdCompositeKeyFieldEngine& fe = f.FieldEngine(engine);
  EXPECT_EQ(fe.GetKeyLength(), 11);
  EXPECT_FALSE(fe.GetKeySameAsRecordFormat());
  // The texts agree in their first ten characters and differ only from the eleventh, K against X.
  // Both keys hold "abcdefghij" and compare equal, and CompareRecord must respect the same cut, or
  // records and keys would order differently.
  TRecord a = f.t.Record(TzdVariant::UString(u"abcdefghijKL")), b = f.t.Record(TzdVariant::UString(u"abcdefghijXY"));
  TKey k = KeyOf(*engine, a);
  EXPECT_EQ(k.Bytes()[1], 10);  // the length byte after the bitmap
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.Bytes() + 2), 10), "abcdefghij");
  EXPECT_EQ(engine->KeyAsString(k.Get()), u"'abcdefghij'");
  EXPECT_EQ(engine->CompareKey(k.Get(), KeyOf(*engine, b).Get()), 0);
  EXPECT_EQ(engine->CompareRecord(a.data(), b.data()), 0);
  // Unshortened: the whole text, compared in place.
  TOneField whole(zdtShortString, 20);
  auto wholeEngine = whole.Engine();
  EXPECT_TRUE(whole.FieldEngine(wholeEngine).GetKeySameAsRecordFormat());
  EXPECT_EQ(wholeEngine->CompareRecord(whole.t.Record(TzdVariant::UString(u"abcdefghijKL")).data(),
                                       whole.t.Record(TzdVariant::UString(u"abcdefghijXY")).data()),
            -1);
}

TEST(KeyFieldEngineTest, PartialComparisonsWithBothSentinels) {
  struct TCase {
    TzdFieldType Type;
    uint32_t Locale;
  };
  // Locale 0 means that no locale descriptor is added, so those cases compare code units. The
  // other cases go through a collation, where a partial length cannot be handled by a plain
  // comparison of bytes.
  for (TCase c : {TCase{zdtShortString, 0}, TCase{zdtNullString, 0}, TCase{zdtWideString, 0},
                  TCase{zdtShortString, 1036}, TCase{zdtNullString, 1036}, TCase{zdtWideString, 1036},
                  TCase{zdtNullString, 1041}, TCase{zdtShortString, 1041}}) {
    SCOPED_TRACE(zdUtf16ToUtf8(zdFieldTypeNames(c.Type).EnumName) + " " + std::to_string(c.Locale));
    TOneField f(c.Type, 12, true, kText);
    if (c.Locale != 0) f.KeyField->AddLocaleDescriptor()->SetLocale(c.Locale);
    auto engine = f.Engine();
    TKey abcdef = KeyOf(*engine, f.t.Record(TzdVariant::UString(u"abcdef")));
    TKey abcxyz = KeyOf(*engine, f.t.Record(TzdVariant::UString(u"abcxyz")));
    TKey abc = KeyOf(*engine, f.t.Record(TzdVariant::UString(u"abc")));
    EXPECT_EQ(engine->CompareKey(abcdef.Get(), abcxyz.Get(), 0, 3), 0);
    // The texts agree in "abc" and part at the fourth character, d against x. A partial length of
    // 3 therefore gives 0 and a length of 4 gives -1, or 1 with the sides swapped.
    EXPECT_EQ(engine->CompareKey(abcdef.Get(), abcxyz.Get(), 0, 4), -1);
    EXPECT_EQ(engine->CompareKey(abcxyz.Get(), abcdef.Get(), 0, 4), 1);
    // The length of the second (a search value): a prefix matches.
    EXPECT_EQ(engine->CompareKey(abcdef.Get(), abc.Get(), 0, kzdPartialLenOfSecond), 0);
    // The length of the first: the longer second value is above.
    EXPECT_EQ(engine->CompareKey(abc.Get(), abcdef.Get(), 0, kzdPartialLenOfFirst), 0);
    // Here the first value sets a length of six, and "abc" ends after three, so "abcdef" is above.
    // In the call before, "abc" came first, three characters were compared and the keys matched.
    EXPECT_EQ(engine->CompareKey(abcdef.Get(), abc.Get(), 0, kzdPartialLenOfFirst), 1);
    EXPECT_EQ(engine->CompareKey(abcdef.Get(), abc.Get()), 1);
  }
  // A byte array takes the partial length as it comes: a sentinel compares
  // the whole part.
  TOneField bytes(zdtByteArray, 4);
  auto engine = bytes.Engine();
  TKey a = KeyOf(*engine, bytes.t.Record(TzdVariant::ByteArray({1, 2, 3, 4})));
  TKey b = KeyOf(*engine, bytes.t.Record(TzdVariant::ByteArray({1, 2, 9, 9})));
  // The arrays agree in two bytes and differ in the third, 3 against 9.
  EXPECT_EQ(engine->CompareKey(a.Get(), b.Get(), 0, 2), 0);
  EXPECT_EQ(engine->CompareKey(a.Get(), b.Get(), 0, 3), -1);
  EXPECT_EQ(engine->CompareKey(a.Get(), b.Get(), 0, kzdPartialLenOfSecond), -1);
}

// Partial lengths count characters: a surrogate pair is one, so two texts
// that differ in the second half of their second character differ over two
// characters, in code-unit order and under a locale alike.
TEST(KeyFieldEngineTest, PartialLengthsCountCharactersNotHalvesOfSurrogatePairs) {
  for (const uint32_t locale : {0u, 1036u}) {
    SCOPED_TRACE(locale);
    TOneField f(zdtWideString, 12, true, kText);
    if (locale != 0) f.KeyField->AddLocaleDescriptor()->SetLocale(locale);
    auto engine = f.Engine();
    EXPECT_EQ(f.FieldEngine(engine).GetUseByteOrder(), locale == 0);
    // In UTF-16 these are x D840 DC00 and x D840 DC01. Two code units would cover only x and the
    // shared first half and give 0; two characters reach the second half and give -1.
    const TRecord r0 = f.t.Record(TzdVariant::UString(u"x\U00020000"));
    const TRecord r1 = f.t.Record(TzdVariant::UString(u"x\U00020001"));
    const TRecord longer = f.t.Record(TzdVariant::UString(u"x\U00020000yz"));
    TKey k0 = KeyOf(*engine, r0), k1 = KeyOf(*engine, r1), kLonger = KeyOf(*engine, longer);
    EXPECT_EQ(engine->CompareKey(k0.Get(), k1.Get(), 0, 1), 0);
    EXPECT_EQ(engine->CompareKey(k0.Get(), k1.Get(), 0, 2), -1);
    EXPECT_EQ(engine->CompareKey(k1.Get(), k0.Get(), 0, 2), 1);
    EXPECT_EQ(engine->CompareRecord(r0.data(), 0, r1.data(), 0, 0, 2), -1) << "records in place";
    // A sentinel takes the characters of its side: two, not three units.
    EXPECT_EQ(engine->CompareKey(kLonger.Get(), k0.Get(), 0, kzdPartialLenOfSecond), 0);
    EXPECT_EQ(engine->CompareKey(k0.Get(), kLonger.Get(), 0, kzdPartialLenOfFirst), 0);
    EXPECT_EQ(engine->CompareKey(kLonger.Get(), k1.Get(), 0, kzdPartialLenOfSecond), -1);
    // The third character is y on one side and absent on the other, so the longer text is above
    // once the length goes past the shared two characters.
    EXPECT_EQ(engine->CompareKey(kLonger.Get(), k0.Get(), 0, 3), 1);
  }
}

TEST(KeyFieldEngineTest, FrenchAccentsIgnoringNonSpacingMarks) {
  for (TzdFieldType type : {zdtNullString, zdtShortString, zdtWideString}) {
    SCOPED_TRACE(zdUtf16ToUtf8(zdFieldTypeNames(type).EnumName));
    TOneField f(type, 10, true, kText);
    TzdLocaleDescriptor* locale = f.KeyField->AddLocaleDescriptor();
    locale->SetLocale(1036);
    locale->SetIgnoreNonSpace(true);
    // Letter case still counts, below the letters themselves.
    f.Ranks({TzdVariant::UString(u"\u00E9"), TzdVariant::UString(u"e"), TzdVariant::UString(u"f"),
             TzdVariant::UString(u"E"), TzdVariant::UString(u"\u00C9")},
            {0, 0, 2, 1, 1});
    // With the marks: e < é < f; without case insensitivity e < E.
    TOneField marks(type, 10, true, kText);
    marks.KeyField->AddLocaleDescriptor()->SetLocale(1036);
    // An accent weighs more than letter case, so E comes directly after e and é comes after both.
    // The collator looks at case only when letters and accents are equal.
    marks.Ranks({TzdVariant::UString(u"e"), TzdVariant::UString(u"\u00E9"), TzdVariant::UString(u"f"),
                 TzdVariant::UString(u"E")},
                {0, 2, 3, 1});
    auto engine = marks.Engine();
    EXPECT_FALSE(marks.FieldEngine(engine).GetUseByteOrder());
    EXPECT_EQ(marks.FieldEngine(engine).GetLocale(), 1036u);
  }
}

// Collated 8-bit texts are decoded on the stack up to a length and into
// scratch beyond it: both give the collator's order, and equal texts are
// equal either way.
TEST(KeyFieldEngineTest, LongCollatedTextsKeepTheOrderOfShortOnes) {
  // The lengths lie closely around 256 and well beyond it, and all fit the field of 600. Length 1
  // leaves the shared prefix p empty.
  for (int32_t length : {1, 255, 256, 257, 400}) {
    SCOPED_TRACE(length);
    TOneField f(zdtNullString, 600, true, kText);
    f.KeyField->AddLocaleDescriptor()->SetLocale(1036);
    const std::u16string p(static_cast<size_t>(length - 1), u'a');
    f.Ranks({TzdVariant::UString(p + u"e"), TzdVariant::UString(p + u"\u00E9"), TzdVariant::UString(p + u"f"),
             TzdVariant::UString(p + u"E"), TzdVariant::UString(p + u"e"), TzdVariant::UString(u"e")},
            {0, 2, 3, 1, 0, length == 1 ? 0 : 4});
  }
}

TEST(KeyFieldEngineTest, CodePage932TruncationNeverSplitsACharacter) {
  TOneField f(zdtShortString, 20);
  f.Field->AddLocaleDescriptor()->SetLocale(1041);  // stored in code page 932
  // The four key bytes include the length byte, so three remain for text, while a kanji takes two
  // bytes in this code page.
  f.KeyField->SetOverrideLengthChars(3);            // three characters in four bytes
  auto engine = f.Engine();
  const TzdCompositeKeyFieldEngine& fe = f.FieldEngine(engine);
  EXPECT_EQ(fe.GetStorageCodepage(), 932);
  EXPECT_EQ(fe.GetKeyLength(), 4);
  struct TCase {
    const char16_t* Stored;
    const char16_t* Kept;
  };
  // With three bytes of room, the first text needs six, and a second kanji would end at byte four,
  // so one is kept. "a" and a kanji fill exactly three. "ab" and a kanji would need four, so the
  // kanji goes as a whole and the key is one byte short of full.
  for (TCase c : {TCase{u"\u65E5\u672C\u8A9E", u"\u65E5"}, TCase{u"a\u65E5b", u"a\u65E5"},
                  TCase{u"ab\u65E5", u"ab"}, TCase{u"abcd", u"abc"}}) {
    TKey k = KeyOf(*engine, f.t.Record(TzdVariant::UString(c.Stored)));
    EXPECT_EQ(engine->KeyAsVariant(k.Get(), 0).Value.AsText(), c.Kept);
    EXPECT_LE(k.Bytes()[1], 3);
  }
  // The same for a null-terminated string.
  TOneField n(zdtNullString, 20);
  n.Field->AddLocaleDescriptor()->SetLocale(1041);
  n.KeyField->SetOverrideLengthChars(3);
  auto nullEngine = n.Engine();
  // The same limit without a length byte: one byte and two bytes fit, and the second kanji would
  // be split, so it is left out.
  TKey k = KeyOf(*nullEngine, n.t.Record(TzdVariant::UString(u"a\u65E5\u672C")));
  EXPECT_EQ(nullEngine->KeyAsVariant(k.Get(), 0).Value.AsText(), u"a\u65E5");
}

TEST(KeyFieldEngineTest, KeyPartsAreReencodedIntoTheCompareCodePage) {
  // Stored as UTF-8, compared under French (code page 1252).
  TOneField f(zdtNullString, 10, true, kText);
  // The storage code page is overridden on the field, while the compare code page comes from the
  // locale of the key field. The two differ, so the stored bytes cannot be copied into the key as
  // they are.
  f.Field->AddLocaleDescriptor()->SetOverrideStorageCodepage(65001);
  f.Field->GetLocaleDescriptor()->SetLocale(1036);
  f.KeyField->AddLocaleDescriptor()->SetLocale(1036);
  auto engine = f.Engine();
  const TzdCompositeKeyFieldEngine& fe = f.FieldEngine(engine);
  EXPECT_EQ(fe.GetStorageCodepage(), 65001);
  EXPECT_EQ(fe.GetCompareCodepage(), 1252);
  EXPECT_FALSE(fe.GetKeySameAsRecordFormat());
  TRecord cafe = f.t.Record(TzdVariant::UString(u"caf\u00E9"));
  TKey k = KeyOf(*engine, cafe);
  // In UTF-8 é is the two bytes C3 A9, in code page 1252 the single byte E9. The text starts at
  // offset 1, after the null bitmap, and ends at its terminating zero.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(k.Bytes() + 1)), "caf\xE9");
  EXPECT_EQ(engine->KeyAsString(k.Get()), u"'caf\u00E9'");
  EXPECT_EQ(engine->CompareRecord(cafe.data(), f.t.Record(TzdVariant::UString(u"cafe")).data()), 1);
}

TEST(KeyFieldEngineTest, NumbersOnlyKeepsTheDigits) {
  for (TzdFieldType type : {zdtShortString, zdtNullString, zdtWideString}) {
    SCOPED_TRACE(zdUtf16ToUtf8(zdFieldTypeNames(type).EnumName));
    TOneField f(type, 20);
    f.KeyField->SetKeyFieldEngine(u"NumbersOnly");
    auto engine = f.Engine();
    EXPECT_EQ(std::u16string(f.FieldEngine(engine).ClassName()), u"TzdNumbersOnlyCKFE");
    EXPECT_FALSE(f.FieldEngine(engine).GetKeySameAsRecordFormat());
    TRecord phone = f.t.Record(TzdVariant::UString(u"+33 (0)1-23"));
    TKey k = KeyOf(*engine, phone);
    // Dropping the plus sign, blanks, brackets and hyphen from "+33 (0)1-23" leaves 3, 3, 0, 1, 2,
    // 3. The differently spaced number below gives the same digits, so the two records are equal.
    EXPECT_EQ(engine->KeyAsVariant(k.Get(), 0).Value.AsText(), u"330123");
    TRecord same = f.t.Record(TzdVariant::UString(u"33 0 1 23"));
    EXPECT_EQ(engine->CompareRecord(phone.data(), same.data()), 0);
    EXPECT_EQ(engine->CompareRecord(phone.data(), f.t.Record(TzdVariant::UString(u"330124")).data()), -1);
  }
  TOneField number(zdtInt32);
  number.KeyField->SetKeyFieldEngine(u"numbersonly");  // names ignore case
  number.Ranks({TzdVariant::Integer(-2), TzdVariant::Integer(7)}, {0, 1});
}

TEST(KeyFieldEngineTest, RegistryAndRefusedTypes) {
  TOneField memo(zdtBlobMemo);
  // Each lambda makes the engine anew, because the error is raised while it is being built.
  // CheckValidBase below reports the same problems from the key field alone: 12289 for a refused
  // field type, 15503 for an unregistered engine name.
  EXPECT_EQ(ErrorCodeOf([&] { memo.Engine(); }), 12289u);
  EXPECT_EQ(ErrorTextOf([&] { memo.Engine(); }),
            u"FieldType \"" + std::u16string(zdFieldTypeNames(zdtBlobMemo).DisplayName) +
                u"\" not supported by TzdCompositeKeyFieldEngine");
  TOneField unknown(zdtInt32);
  unknown.KeyField->SetKeyFieldEngine(u"Soundex");
  EXPECT_EQ(ErrorTextOf([&] { unknown.Engine(); }), u"CompositeKeyFieldEngine \"Soundex\" is not registered");
  EXPECT_EQ(ErrorCodeOf([&] { TzdCompositeKeyFieldEngine::CheckValidBase(unknown.KeyField); }), 15503u);
  EXPECT_EQ(ErrorCodeOf([&] { TzdCompositeKeyFieldEngine::CheckValidBase(memo.KeyField); }), 12289u);
  // A second class under a taken name is refused by the list.
  EXPECT_ANY_THROW(TzdCompositeKeyFieldEngine::Register(TzdNumbersOnlyCKFE::ClassInfo(), u"NUMBERSONLY"));
}

TEST(KeyFieldEngineTest, TheNullRulesOfTheKeyField) {
  struct TCase {
    TzdNullBehaviour Rule;
    bool Ascend;
    bool InvertNull, FilterNull, FilterNonNull;
  };
  // nbTop does not invert in either direction and nbBottom does, while nbAsAscend inverts only for
  // a descending key. The two filter rules leave the inversion off and set one filter flag each.
  for (TCase c : {TCase{nbTop, true, false, false, false}, TCase{nbTop, false, false, false, false},
                  TCase{nbBottom, true, true, false, false}, TCase{nbAsAscend, true, false, false, false},
                  TCase{nbAsAscend, false, true, false, false}, TCase{nbFilterNull, true, false, true, false},
                  TCase{nbFilterNonNull, true, false, false, true}}) {
    TOneField f(zdtInt32, 0, c.Ascend);
    f.KeyField->SetNullBehaviour(c.Rule);
    auto engine = f.Engine();
    const TzdCompositeKeyFieldEngine& fe = f.FieldEngine(engine);
    EXPECT_EQ(fe.GetInvertNull(), c.InvertNull) << c.Rule << c.Ascend;
    EXPECT_EQ(fe.GetFilterNull(), c.FilterNull) << c.Rule << c.Ascend;
    EXPECT_EQ(fe.GetFilterNonNull(), c.FilterNonNull) << c.Rule << c.Ascend;
  }
}

// The stored body of a locale descriptor for aLocale whose recorded sort
// version is aNLSVersion.
std::vector<uint8_t> LocaleBody(uint32_t aLocale, uint32_t aNLSVersion, const TzdNLSVersionInfo& aCurrent) {
  return zd_test::Bytes([&](TzdWriter& w) {
    w.WriteInteger(3);
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(0);
    w.WriteString(u"");
    w.WriteInteger(2);
    w.WriteInteger(static_cast<int32_t>(aLocale));
    for (int i = 0; i < 5; ++i) w.WriteBoolean(false);
    w.WriteInteger(0);
    w.WriteBoolean(true);
    w.WriteInteger(static_cast<int32_t>(aNLSVersion));
    w.WriteInteger(static_cast<int32_t>(aCurrent.DefinedVersion));
    w.WriteInteger(static_cast<int32_t>(aCurrent.EffectiveId));
    w.WriteGuid(aCurrent.CustomVersion);
  });
}

TEST(KeyFieldEngineTest, AnotherSortVersionMarksTheIndexForRebuild) {
  TzdNLSVersionInfo current;
  zdGetNLSVersion(1036, current);
  // One pass records the version now in force and must report no change; the other records a
  // version one higher and must report one.
  for (uint32_t recorded : {current.NLSVersion, current.NLSVersion + 1}) {
    TKeyTable t;
    t.AddField(u"Name", zdtWideString, 10);
    t.AddField(u"Count", zdtInt32);
    // Both fields get the same descriptor, so the integer key also has a differing version on its
    // field. It must still report no change, which shows that the type of the key field is taken
    // into account.
    for (int32_t field : {0, 1}) zd_test::Load(*t.Fields().GetFieldDescriptor(field)->AddLocaleDescriptor(),
                                                LocaleBody(1036, recorded, current));
    auto& text = t.NewKey();
    text.Add(0);
    auto& number = t.NewKey();
    number.Add(1);
    const bool changed = recorded != current.NLSVersion;
    EXPECT_EQ(MakeEngine(text)->GetNLSVersionChanged(), changed);
    EXPECT_FALSE(MakeEngine(number)->GetNLSVersionChanged());  // numbers sort the same under any rules
  }
}

// 8-bit collated text is often decided by the first byte that differs; that
// shortcut must give exactly the collator's order, also where accents
// weigh from the back, letters expand or contract, characters are ignorable
// or symbols are shifted. Each engine is checked against plain ucol_strcoll
// on the decoded texts: a table of tricky pairs, then random texts that
// share a beginning and differ in bytes from all over the code page.
struct TCollatedField {
  // All options are set before the engine is made. The reference collator is then opened with the
  // compare flags and the texts decoded with the code page that the engine reports, so both sides
  // work under the same rules and only the comparison itself can differ.
  TCollatedField(TzdFieldType aType, uint32_t aLocale, bool aIgnoreCase, bool aIgnoreNonSpace, bool aIgnoreSymbols)
      : f(aType, 40, true, kText), Type(aType) {
    f.Text()->SetIgnoreCase(aIgnoreCase);
    TzdLocaleDescriptor* locale = f.KeyField->AddLocaleDescriptor();
    locale->SetLocale(aLocale);
    locale->SetIgnoreNonSpace(aIgnoreNonSpace);
    locale->SetIgnoreSymbols(aIgnoreSymbols);
    Engine = f.Engine();
    const TzdCompositeKeyFieldEngine& field = f.FieldEngine(Engine);
    CodePage = field.GetCompareCodepage();
    Collator = zdOpenLocaleCollator(aLocale, field.GetCompareFlags());
  }
  // The fixture owns the collator and closes it here, so it has to be used in place and not
  // copied; a copy would close the same collator again.
  ~TCollatedField() { ucol_close(Collator); }
  // The key of the bytes, written straight into the key part.
  TKey Key(const std::string& aBytes) const {
    // Writing bytes directly avoids a conversion from Unicode, so any byte value reaches the key
    // unchanged. Clearing the key first also supplies the zero that ends a null-terminated text.
    // aBytes must be shorter than the field of 40 characters and must not contain a zero byte.
    TKey key(*Engine);
    std::memset(key.Bytes(), 0, Engine->GetKeyLength());
    uint8_t* part = key.Bytes() + Engine->GetFieldsOffset();
    if (Type == zdtShortString) *part++ = static_cast<uint8_t>(aBytes.size());
    std::memcpy(part, aBytes.data(), aBytes.size());
    return key;
  }
  // Decodes both byte strings, asks ICU for their order and expects the engine to give the same
  // answer, and the negated one with the sides swapped. The expected order is not written down
  // because it depends on the locale and flags of the fixture.
  void ExpectCollatorOrder(const std::string& a, const std::string& b) const {
    const std::u16string x = zdStringToWideString(a, CodePage), y = zdStringToWideString(b, CodePage);
    const UCollationResult r = ucol_strcoll(Collator, reinterpret_cast<const UChar*>(x.data()),
                                            static_cast<int32_t>(x.size()), reinterpret_cast<const UChar*>(y.data()),
                                            static_cast<int32_t>(y.size()));
    const int expected = r == UCOL_LESS ? -1 : (r == UCOL_GREATER ? 1 : 0);
    const TKey ka = Key(a), kb = Key(b);
    EXPECT_EQ(Engine->CompareKey(ka.Get(), kb.Get()), expected) << zdUtf16ToUtf8(x) << " | " << zdUtf16ToUtf8(y);
    EXPECT_EQ(Engine->CompareKey(kb.Get(), ka.Get()), -expected) << zdUtf16ToUtf8(y) << " | " << zdUtf16ToUtf8(x);
  }

  TOneField f;
  TzdFieldType Type;
  TKeyEnginePtr Engine;
  uint32_t CodePage = 0;
  UCollator* Collator = nullptr;
};

TEST(KeyFieldEngineTest, CollatedBytesOrderAsTheCollatorOrdersTheirText) {
  // In code page 1252 (1250 for Czech and Hungarian).
  const std::vector<std::pair<const char*, const char*>> kPairs = {
      {"cote", "c\xF4te"}, {"cot\xE9", "c\xF4te"}, {"cot\xE9", "c\xF4t\xE9"}, {"c\xF4te", "cotf"},
      {"ab", "Ab"}, {"Ab", "ac"}, {"a", "A"}, {"e", "\xC9"}, {"\xE9t\xE9", "etf"}, {"", "a"}, {"", "\xAD"},
      {"co\xADop", "coop"}, {"coop", "co-op"}, {"co-op", "cop"}, {"a b", "ab"}, {"a b", "a-c"}, {"a\tb", "ab"},
      {"\x9C" "uf", "oeuf"}, {"\x9C" "uf", "of"}, {"\x9C", "o"}, {"\xE6", "ae"}, {"\xE6", "af"}, {"\xE6" "b", "a"},
      {"\xDF", "ss"}, {"\xDF", "st"}, {"stra\xDF" "e", "strasse"}, {"\xBD", "1/2"}, {"a10", "a9"}, {"a", "a\x01"},
      {"\x85", "..."}, {"Zo\xE9", "zoe"}, {"cha", "ha"}, {"ch", "ci"}, {"aa", "\xE5"}, {"aa", "ab"}, {"\xE5", "z"},
      {"llama", "luz"}, {"cs", "cz"}, {"dzs", "dz"}, {"l\xB7l", "ll"}, {"l\xB7", "lz"}, {"L\xB7" "a", "La"},
      {"\x8A", "S"}, {"\x8A" "a", "Sb"}, {"\xFF", "y"}};
  struct TSetup {
    uint32_t Locale;
    bool IgnoreCase, IgnoreNonSpace, IgnoreSymbols;
  };
  for (const TSetup s : {TSetup{1036, false, false, false}, TSetup{1036, true, false, false},
                         TSetup{1036, false, true, false}, TSetup{1036, false, false, true},
                         TSetup{3084, false, false, false}, TSetup{1029, false, false, false},
                         TSetup{1038, false, false, false}, TSetup{1030, false, false, false},
                         TSetup{1034, false, false, true}}) {
    for (TzdFieldType type : {zdtNullString, zdtShortString}) {
      SCOPED_TRACE(std::to_string(s.Locale) + (s.IgnoreCase ? " case" : "") + (s.IgnoreNonSpace ? " marks" : "") +
                   (s.IgnoreSymbols ? " symbols" : "") + (type == zdtShortString ? " short" : " null"));
      const TCollatedField c(type, s.Locale, s.IgnoreCase, s.IgnoreNonSpace, s.IgnoreSymbols);
      for (const auto& [a, b] : kPairs) c.ExpectCollatorOrder(a, b);
      // The seed depends on the locale and the flags but not on the field type, so both string
      // types are tested with the same texts and a failure can be repeated. The generator's output
      // is used directly with %, since the results of the standard distributions differ between
      // libraries.
      std::mt19937 random(s.Locale + (s.IgnoreCase ? 1 : 0) + (s.IgnoreNonSpace ? 2 : 0) + (s.IgnoreSymbols ? 4 : 0));
      // Half of the characters from the whole page, half from those that
      // contract, expand, carry marks or weigh nothing.
      const std::string kTricky = "aAlLcChHdDsSzZeE\xE9\xC9\xE8\xE5\xC5\xB7\xAD\xE6\x9C\xDF\x8A\x9A\xB4\xA8- '.19";
      // The length runs from 0 to aMax, so empty texts occur. 1 + random() % 255 gives 1 to 255
      // and leaves out zero, which would end a null-terminated text early.
      auto text = [&](size_t aMax) {
        std::string t;
        const size_t n = random() % (aMax + 1);
        for (size_t i = 0; i < n; ++i) {
          t += random() % 2 == 0 ? static_cast<char>(1 + random() % 255) : kTricky[random() % kTricky.size()];
        }
        return t;
      };
      for (int i = 0; i < 3000; ++i) {
        const std::string head = text(12);
        // The shared head moves the first difference into the text, where the letters before it
        // can change its weight, as in a contraction. At most 12 + 3 = 15 bytes are used, well
        // within the field. The order in which the two tails are made is up to the compiler, which
        // does no harm because both directions are checked.
        c.ExpectCollatorOrder(head + text(3), head + text(3));
      }
      // Stops after the first setup with a failure, since one fault could otherwise produce
      // thousands of messages.
      if (testing::Test::HasFailure()) return;
    }
  }
}

}  // namespace
