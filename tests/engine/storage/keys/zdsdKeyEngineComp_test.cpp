/*
 * Tests for the composite-key and record-reference key engines. A test describes a small table and
 * a key in memory, has the engine made from the key descriptor, turns records into keys and
 * compares the results with hand-worked or independently computed answers. Keys are checked as raw
 * bytes, through CompareKey and against CompareRecord, which has to give the same sign without
 * building a key. Partial comparisons share one convention: a count of whole fields, then a length
 * that cuts the field after them. The random tests use fixed seeds, and the last test shares one
 * engine among threads.
 */
#include "engine/storage/keys/zdsdKeyEngineComp.h"

#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>

#include "engine/storage/keys/zdsdKeyEngineRef.h"
#include "tests/engine/storage/zdsdKeyEngineTestSupport.h"

namespace {

using zd_keytest::KeyOf;
using zd_keytest::MakeEngine;
using zd_keytest::TKey;
using zd_keytest::TKeyTable;
using zd_keytest::TRecord;
using zd_test::ErrorCodeOf;

// One NULL bit per field, rounded up to whole bytes: nine fields need two bytes, so the parts
// start at offset 2. Nine Int16 parts then make a key of 2 + 9 * 2 = 20 bytes.
TEST(CompKeyEngineTest, NineFieldsTakeTwoBitmapBytes) {
  TKeyTable t;
  for (int i = 0; i < 9; ++i) t.AddField(u"F" + zdIntToStr(i), zdtInt16);
  auto& key = t.NewKey();
  for (int i = 0; i < 9; ++i) key.Add(i);
  auto engine = MakeEngine(key);
  EXPECT_EQ(engine->GetKeyLength(), 2 + 9 * 2);
  EXPECT_EQ(engine->GetFieldsOffset(), 2);
  EXPECT_EQ(engine->GetMaxFieldCount(), 9);
  TKey k(*engine);
  // The buffer starts full of 0x5A, so a byte that ClearKey failed to write would show in the
  // checks below.
  std::memset(k.Get(), 0x5A, engine->GetKeyLength());
  engine->ClearKey(k.Get());
  EXPECT_EQ(k.Bytes()[0], 0xFF);
  // A set bit means NULL. The second byte has one field bit and seven unused ones, and clearing
  // sets those as well, hence 0xFF and not 0x01.
  EXPECT_EQ(k.Bytes()[1], 0xFF);
  for (int i = 2; i < engine->GetKeyLength(); ++i) EXPECT_EQ(k.Bytes()[i], 0) << i;
  EXPECT_TRUE(engine->KeyContainsNulls(k.Get()));

  // Field 8 set: its bit (byte 1, bit 0) cleared, its part in place.
  TRecord r = t.NewRecord();
  t.Set(r, 8, TzdVariant::Integer(0x1234));
  TKey built = KeyOf(*engine, r);
  EXPECT_EQ(built.Bytes()[0], 0xFF);
  EXPECT_EQ(built.Bytes()[1], 0xFE);
  // Part 8 starts at 2 + 8 * 2 = 18 and is stored low byte first, so 0x1234 appears as 0x34, 0x12.
  EXPECT_EQ(built.Bytes()[2 + 16], 0x34);
  EXPECT_EQ(built.Bytes()[2 + 17], 0x12);
  // The 0xFE above shows that the unused bits of the second byte stay set in a built key. With all
  // nine fields filled, KeyContainsNulls must therefore look at the field bits alone.
  for (int i = 0; i < 9; ++i) t.Set(r, i, TzdVariant::Integer(i));
  EXPECT_FALSE(engine->KeyContainsNulls(KeyOf(*engine, r).Get()));
}

// The sign of CompareKey(NULL in field 1, a value in field 1), field 0
// equal, for each rule and direction.
TEST(CompKeyEngineTest, NullOrderUnderEachRule) {
  struct TCase {
    TzdNullBehaviour Rule;
    bool Ascend;
    // The expected sign with the NULL key on the left; the swapped call must give its negation.
    int NullAgainstValue;
  };
  // nbTop puts NULL first and nbBottom puts it last in both directions, while nbAsAscend lets the
  // direction turn the NULL round: -1 ascending, 1 descending. The two filtering rules are tried
  // in one direction each.
  for (TCase c : {TCase{nbTop, true, -1}, TCase{nbTop, false, -1}, TCase{nbBottom, true, 1},
                  TCase{nbBottom, false, 1}, TCase{nbAsAscend, true, -1}, TCase{nbAsAscend, false, 1},
                  TCase{nbFilterNull, true, -1}, TCase{nbFilterNonNull, false, -1}}) {
    SCOPED_TRACE(zdUtf16ToUtf8(zdNullBehaviourName(c.Rule)) + (c.Ascend ? " ascending" : " descending"));
    TKeyTable t;
    t.AddField(u"A", zdtInt32);
    t.AddField(u"B", zdtInt32);
    auto& key = t.NewKey();
    key.Add(0);
    TzdKeyFieldDescriptor* b = key.Add(1);
    b->SetNullBehaviour(c.Rule);
    b->SetAscend(c.Ascend);
    auto engine = MakeEngine(key);
    // Field B of withNull is never set and so stays NULL. Field A is 7 in all three records, which
    // leaves the decision to B.
    TRecord withNull = t.NewRecord(), withValue = t.NewRecord(), withOther = t.NewRecord();
    t.Set(withNull, 0, TzdVariant::Integer(7));
    t.Set(withValue, 0, TzdVariant::Integer(7));
    t.Set(withValue, 1, TzdVariant::Integer(1));
    t.Set(withOther, 0, TzdVariant::Integer(7));
    t.Set(withOther, 1, TzdVariant::Integer(2));
    TKey kNull = KeyOf(*engine, withNull), kValue = KeyOf(*engine, withValue), kOther = KeyOf(*engine, withOther);
    EXPECT_EQ(engine->CompareKey(kNull.Get(), kValue.Get()), c.NullAgainstValue);
    EXPECT_EQ(engine->CompareKey(kValue.Get(), kNull.Get()), -c.NullAgainstValue);
    EXPECT_EQ(engine->CompareKey(kNull.Get(), kNull.Get()), 0);
    EXPECT_EQ(engine->CompareRecord(withNull.data(), withValue.data()), c.NullAgainstValue);
    // Two real values, 1 against 2, follow the direction alone; the NULL rule must not disturb
    // them.
    EXPECT_EQ(engine->CompareKey(kValue.Get(), kOther.Get()), c.Ascend ? -1 : 1);
    // The filtering rules leave records out unless filters are ignored.
    TKey k(*engine);
    // BuildKey returns 1 for a record that the rule leaves out and 0 for a key that was built. The
    // last argument set to true ignores the filters, so the NULL record then gets its key even
    // under nbFilterNull.
    EXPECT_EQ(engine->BuildKey(withNull.data(), k.Get(), 0, false), c.Rule == nbFilterNull ? 1u : 0u);
    EXPECT_EQ(engine->BuildKey(withValue.data(), k.Get(), 0, false), c.Rule == nbFilterNonNull ? 1u : 0u);
    EXPECT_EQ(engine->BuildKey(withNull.data(), k.Get(), 0, true), 0u);
    EXPECT_TRUE(engine->KeyContainsNulls(k.Get()));
  }
}

TEST(CompKeyEngineTest, FieldCountsAndPartialLengths) {
  TKeyTable t;
  t.AddField(u"A", zdtInt32);
  t.AddField(u"Name", zdtNullString, 10);
  t.AddField(u"C", zdtInt32);
  auto& key = t.NewKey();
  for (int i = 0; i < 3; ++i) key.Add(i);
  auto engine = MakeEngine(key);
  auto record = [&](int32_t a, const char16_t* name, int32_t c) {
    TRecord r = t.NewRecord();
    t.Set(r, 0, TzdVariant::Integer(a));
    t.Set(r, 1, TzdVariant::UString(name));
    t.Set(r, 2, TzdVariant::Integer(c));
    return r;
  };
  // x and y first differ at the fourth character of Name, x and z only in C, so the count of
  // fields and the partial length decide whether a difference is seen.
  TRecord x = record(1, u"abcdef", 5), y = record(1, u"abcxyz", 9), z = record(1, u"abcdef", 9);
  TKey kx = KeyOf(*engine, x), ky = KeyOf(*engine, y), kz = KeyOf(*engine, z);
  struct TCase {
    const TKey& A;
    const TKey& B;
    const TRecord& RA;
    const TRecord& RB;
    // FieldCount fields are compared whole and a positive PartialLen then compares that many
    // characters of the next field. A FieldCount of 0 with no PartialLen compares the whole key.
    int32_t FieldCount, PartialLen, Expected;
  };
  // Traced for x and y: 1/3 compares A and then "abc" with "abc", giving 0; 1/4 reaches 'd'
  // against 'x', giving -1. With 0/3 the cut falls on A, which is equal, and Name is not reached.
  // For x and z, 3/-1 gives 0 although C differs, and a count of 9 acts like all three fields.
  for (TCase c : {TCase{kx, ky, x, y, 0, 0, -1}, TCase{kx, ky, x, y, 1, 0, 0}, TCase{kx, ky, x, y, 1, 3, 0},
                  TCase{kx, ky, x, y, 1, 4, -1}, TCase{kx, ky, x, y, 2, 0, -1}, TCase{kx, kz, x, z, 2, 0, 0},
                  TCase{kx, kz, x, z, 3, 0, -1}, TCase{kx, kz, x, z, 3, -1, 0}, TCase{kx, kz, x, z, 9, 0, -1},
                  TCase{kx, ky, x, y, 0, 3, 0}}) {
    SCOPED_TRACE(std::to_string(c.FieldCount) + "/" + std::to_string(c.PartialLen));
    EXPECT_EQ(engine->CompareKey(c.A.Get(), c.B.Get(), c.FieldCount, c.PartialLen), c.Expected);
    EXPECT_EQ(engine->CompareKey(c.B.Get(), c.A.Get(), c.FieldCount, c.PartialLen), -c.Expected);
    EXPECT_EQ(engine->CompareRecord(c.RA.data(), 0, c.RB.data(), 0, c.FieldCount, c.PartialLen), c.Expected);
  }
  // A missing record is refused with an error code and does not count as a record full of NULLs.
  EXPECT_EQ(ErrorCodeOf([&] { engine->CompareRecord(nullptr, x.data()); }), 9986u);
}

// Records compare in place exactly as their keys do, whatever the types,
// lengths, engines and NULLs.
TEST(CompKeyEngineTest, RecordsCompareAsTheirKeys) {
  TKeyTable t;
  t.AddField(u"I", zdtInt16);
  t.AddField(u"S", zdtShortString, 6);
  t.AddField(u"W", zdtWideString, 6);
  t.AddField(u"N", zdtNullString, 6);
  t.AddField(u"D", zdtDouble);
  auto& key = t.NewKey();
  // Each part takes a different path through the engine: NULLs last, a part shorter than its
  // field, a descending part, a named field engine and a plain double. A change to one of these
  // paths has to be made for keys and for records in place alike.
  key.Add(0)->SetNullBehaviour(nbBottom);
  // The field holds six characters but the part is set to three, so comparing records in place has
  // to respect the part's length and not the field's.
  key.Add(1)->SetOverrideLengthChars(3);
  key.Add(2)->SetAscend(false);
  key.Add(3)->SetKeyFieldEngine(u"NumbersOnly");
  key.Add(4);
  auto engine = MakeEngine(key);
  // The fixed seed gives the same sequence on each run, so the round printed by a failure can be
  // reached again.
  std::mt19937 random(7);
  const char16_t* texts[] = {u"", u"a1", u"A2b", u"ab9", u"abc", u"abcd", u"9z"};
  auto randomRecord = [&] {
    TRecord r = t.NewRecord();
    // A skipped Set leaves the field NULL: about one record in four here, one in five for the
    // other fields. The few distinct values make ties frequent, so later parts get to decide.
    if (random() % 4 != 0) t.Set(r, 0, TzdVariant::Integer(static_cast<int32_t>(random() % 3)));
    for (int f = 1; f <= 3; ++f) {
      if (random() % 5 != 0) t.Set(r, f, TzdVariant::UString(texts[random() % 7]));
    }
    if (random() % 5 != 0) t.Set(r, 4, TzdVariant::Double(static_cast<double>(random() % 3) - 1));
    return r;
  };
  for (int round = 0; round < 400; ++round) {
    TRecord a = randomRecord(), b = randomRecord();
    TKey ka = KeyOf(*engine, a), kb = KeyOf(*engine, b);
    // The count runs from 0 to 5 and the partial length from -1 to 2, which includes the whole
    // key, all five parts counted out and cuts on parts that are not text.
    const int32_t fieldCount = static_cast<int32_t>(random() % 6), partial = static_cast<int32_t>(random() % 4) - 1;
    ASSERT_EQ(engine->CompareRecord(a.data(), 0, b.data(), 0, fieldCount, partial),
              engine->CompareKey(ka.Get(), kb.Get(), fieldCount, partial))
        << round;
    // Swapping the keys must turn the sign round; an order without this property could not be
    // searched reliably.
    ASSERT_EQ(engine->CompareKey(ka.Get(), kb.Get()), -engine->CompareKey(kb.Get(), ka.Get()));
  }
}

// Keys made only of integer parts compare through the engine's plan: in
// both forms of CompareKey and through the plan itself (as a B*-tree node
// search uses it), exactly as the records compare field by field, whatever
// the widths, signs, directions, NULL rules, field counts and partial
// lengths. A text part or too many parts leave the key without a plan.
TEST(CompKeyEngineTest, IntegerKeysCompareThroughTheirPlanAsTheirRecords) {
  TKeyTable t;
  t.AddField(u"I8", zdtInt8);
  t.AddField(u"U16", zdtWord16);
  t.AddField(u"I64", zdtInt64);
  t.AddField(u"U32", zdtWord32);
  t.AddField(u"I32", zdtInt32);
  t.AddField(u"U8", zdtByte);
  t.AddField(u"I16", zdtInt16);
  t.AddField(u"S", zdtNullString, 6);
  // Each value set: the extremes of the type and values around 0.
  const auto value = [](int32_t aField, uint32_t aPick) {
    switch (aField) {
      case 0: return TzdVariant::ShortInt(static_cast<int8_t>(aPick % 2 ? -128 + aPick % 3 : 127 - aPick % 3));
      case 1: return TzdVariant::Word(static_cast<uint16_t>(aPick % 2 ? aPick % 3 : 65535 - aPick % 3));
      case 2: return TzdVariant::Int64(aPick % 2 ? INT64_MIN + aPick % 3 : static_cast<int64_t>(aPick % 5) - 2);
      case 3: return TzdVariant::LongWord(aPick % 2 ? aPick % 3 : 0xFFFFFFFFu - aPick % 3);
      case 4: return TzdVariant::Integer(aPick % 2 ? INT32_MIN + static_cast<int32_t>(aPick % 3)
                                                   : static_cast<int32_t>(aPick % 5) - 2);
      case 5: return TzdVariant::Byte(static_cast<uint8_t>(aPick % 2 ? aPick % 3 : 255 - aPick % 3));
      default: return TzdVariant::SmallInt(static_cast<int16_t>(aPick % 2 ? -32768 : static_cast<int>(aPick % 5) - 2));
    }
  };
  struct TCase {
    std::vector<int32_t> Fields;
    // Chooses the key kind without a NULL bitmap; the records for such a key then get a value in
    // each key field.
    bool NoNull;
  };
  std::mt19937 random(11);
  // The numbers are field indexes of the table above. The lists mix widths and signs in one key,
  // so parts start at offsets that are not multiples of their size, as with the two-byte field
  // after the one-byte field in {0, 1, 2, 3}.
  for (const TCase& c : {TCase{{4}, false}, TCase{{4}, true}, TCase{{0, 1, 2, 3}, false}, TCase{{5, 6, 2}, true},
                         TCase{{3, 4}, false}}) {
    SCOPED_TRACE(testing::PrintToString(c.Fields) + (c.NoNull ? " no NULL" : ""));
    TzdCompKeyDescriptor& key =
        c.NoNull ? t.NewKey<TzdNoNullCompKeyDescriptor>(&TzdNoNullCompKeyDescriptor::ClassInfo()) : t.NewKey();
    for (size_t i = 0; i < c.Fields.size(); ++i) {
      TzdKeyFieldDescriptor* part = key.Add(c.Fields[i]);
      // Directions come from the same generator as the records, so adding or moving a case changes
      // the data of the cases after it.
      part->SetAscend(random() % 2 == 0);
      part->SetNullBehaviour(i % 2 == 0 ? nbBottom : nbAsAscend);
    }
    auto engine = MakeEngine(key);
    const TzdKeyComparePlan* plan = engine->GetComparePlan();
    ASSERT_NE(plan, nullptr);
    // The plan holds one step for each part of the key.
    ASSERT_EQ(plan->Count, static_cast<int32_t>(c.Fields.size()));
    const auto randomRecord = [&] {
      TRecord r = t.NewRecord();
      for (int32_t f : c.Fields) {
        // A key without a NULL bitmap takes the stored bytes as they are, so a field left unset
        // would not be told apart from a value. That is why NoNull cases set each field.
        if (c.NoNull || random() % 5 != 0) t.Set(r, f, value(f, static_cast<uint32_t>(random() % 6)));
      }
      return r;
    };
    for (int round = 0; round < 300; ++round) {
      // Every seventh round compares a record with its own copy, so that equal keys are certain to
      // occur even among wide random values.
      TRecord a = randomRecord(), b = round % 7 == 0 ? a : randomRecord();
      TKey ka = KeyOf(*engine, a), kb = KeyOf(*engine, b);
      // From -1 to 4, so the count may be below zero or above the number of parts; the three ways
      // of comparing have to treat such counts alike.
      const int32_t fieldCount = static_cast<int32_t>(random() % 6) - 1;
      const int32_t partial = static_cast<int32_t>(random() % 4) - 1;
      const int expected = engine->CompareRecord(a.data(), 0, b.data(), 0, fieldCount, partial);
      ASSERT_EQ(engine->CompareKey(ka.Get(), kb.Get(), fieldCount, partial), expected) << round;
      // StepsFor turns the field count and the partial length into the steps argument of Compare,
      // which a caller can work out once and use for many keys.
      ASSERT_EQ(plan->Compare(ka.Get(), kb.Get(), plan->StepsFor(fieldCount, partial)), expected) << round;
      ASSERT_EQ(engine->CompareKey(ka.Get(), kb.Get()), engine->CompareRecord(a.data(), b.data())) << round;
    }
  }
  auto& withText = t.NewKey();
  // One text part is enough to lose the plan, even though the Int32 part before it could have had
  // a step. Callers must be ready for a null plan.
  withText.Add(4);
  withText.Add(7);
  EXPECT_EQ(MakeEngine(withText)->GetComparePlan(), nullptr);
  auto& wide = t.NewKey();
  // The bound is inclusive and so adds kMaxSteps + 1 parts, one more than a plan can take. The
  // loop variable is also the field index, so the table needs more than kMaxSteps fields.
  for (int32_t f = 0; f <= TzdKeyComparePlan::kMaxSteps; ++f) wide.Add(f);
  EXPECT_EQ(MakeEngine(wide)->GetComparePlan(), nullptr);
}

TEST(CompKeyEngineTest, KeyAsVariant) {
  TKeyTable t;
  t.AddField(u"A", zdtInt32);
  t.AddField(u"B", zdtWideString, 5);
  auto& key = t.NewKey();
  key.Add(0);
  key.Add(1);
  auto engine = MakeEngine(key);
  TRecord r = t.NewRecord();
  t.Set(r, 0, TzdVariant::Integer(42));
  TKey k = KeyOf(*engine, r);
  // Index -1 asks for the whole key, which comes as an array because there are two fields. B was
  // never set and comes out as a NULL item, not as an empty text.
  TzdKeyVariant all = engine->KeyAsVariant(k.Get(), -1);
  ASSERT_TRUE(all.IsArray);
  ASSERT_EQ(all.Items.size(), 2u);
  EXPECT_EQ(all.Items[0].AsInt64(), 42);
  EXPECT_TRUE(all.Items[1].IsNull());
  EXPECT_EQ(engine->KeyAsVariant(k.Get(), 0).Value.AsInt64(), 42);
  // Valid indexes here are -1, 0 and 1; the nearest value on either side raises 9999.
  EXPECT_EQ(ErrorCodeOf([&] { engine->KeyAsVariant(k.Get(), 2); }), 9999u);
  EXPECT_EQ(ErrorCodeOf([&] { engine->KeyAsVariant(k.Get(), -2); }), 9999u);
  // One field: the value itself.
  auto& single = t.NewKey();
  single.Add(0);
  auto one = MakeEngine(single);
  TzdKeyVariant value = one->KeyAsVariant(KeyOf(*one, r).Get(), -1);
  EXPECT_FALSE(value.IsArray);
  EXPECT_EQ(value.Value.AsInt64(), 42);
}

TEST(CompKeyEngineTest, NoNullKeysStartTheirPartsAtZero) {
  TKeyTable t;
  t.AddField(u"A", zdtInt32, 0, true);
  t.AddField(u"B", zdtInt16, 0, true);
  auto& key = t.NewKey<TzdNoNullCompKeyDescriptor>(&TzdNoNullCompKeyDescriptor::ClassInfo());
  key.Add(0);
  key.Add(1);
  auto engine = MakeEngine(key);
  // No bitmap is stored, so the length is just 4 + 2.
  EXPECT_EQ(engine->GetKeyLength(), 6);
  EXPECT_EQ(engine->GetFieldsOffset(), 0);  // where the parts really are
  TKey k(*engine);
  std::memset(k.Get(), 0x77, 6);
  engine->ClearKey(k.Get());
  for (int i = 0; i < 6; ++i) EXPECT_EQ(k.Bytes()[i], 0);
  // The NULL bitmap of the record is not read: the stored bytes go in.
  TRecord r = t.NewRecord();
  t.Set(r, 0, TzdVariant::Integer(0x01020304));
  // B lies behind the four bytes of A. Writing its bytes directly leaves the record's NULL flag
  // standing, and the key must still hold 0x0809, stored low byte first.
  std::memcpy(r.data() + 4, "\x09\x08", 2);  // field B still flagged NULL
  TKey built = KeyOf(*engine, r);
  EXPECT_EQ(built.Bytes()[0], 0x04);
  EXPECT_EQ(built.Bytes()[4], 0x09);
  EXPECT_FALSE(engine->KeyContainsNulls(built.Get()));
  // A filter reading the key finds the parts at their place.
  TzdFieldType type;
  int32_t size = 0;
  // Starts as true, so the false checked below has to come from the call.
  bool isNull = true;
  const void* value = nullptr;
  uint32_t codePage = 0;
  ASSERT_TRUE(engine->GetFieldForFilter(1, u"", built.Get(), type, size, isNull, value, codePage));
  EXPECT_FALSE(isNull);
  // The filter gets a pointer into the key itself, not a copy, so the value is usable only while
  // the key buffer lives unchanged.
  EXPECT_EQ(value, built.Bytes() + engine->GetFieldsOffset() + 4);
  EXPECT_EQ(engine->KeyAsVariant(built.Get(), 1).Value.AsInt64(), 0x0809);
}

TEST(RefKeyEngineTest, TheRecordReferenceIsTheKey) {
  TKeyTable t;
  t.AddField(u"A", zdtInt32);
  auto& key = t.NewKey<TzdRefKeyDescriptor>(&TzdRefKeyDescriptor::ClassInfo());
  auto engine = MakeEngine(key);
  EXPECT_EQ(engine->GetKeyLength(), 8);
  TKey a(*engine), b(*engine);
  // The third argument, the record reference, is the whole content of the key, which is why a null
  // record is accepted here.
  EXPECT_EQ(engine->BuildKey(nullptr, a.Get(), -5, false), 0u);  // no record needed
  EXPECT_EQ(engine->BuildKey(nullptr, b.Get(), 3, false), 0u);
  // Read as unsigned, -5 would be a huge number and come after 3.
  EXPECT_EQ(engine->CompareKey(a.Get(), b.Get()), -1);  // signed
  // A field count and a partial length make no difference to a key that is a single number.
  EXPECT_EQ(engine->CompareKey(b.Get(), a.Get(), 1, 3), 1);
  EXPECT_EQ(engine->CompareRecord(nullptr, 9, nullptr, 9), 0);
  // INT64_MIN minus 9 does not fit in 64 bits, so the sign has to come from comparing, not from
  // subtracting.
  EXPECT_EQ(engine->CompareRecord(nullptr, INT64_MIN, nullptr, 9), -1);
  TzdKeyVariant value = engine->KeyAsVariant(a.Get(), -1);
  EXPECT_EQ(value.Value.GetType(), TzdVarType::Int64);
  EXPECT_EQ(value.Value.AsInt64(), -5);
  EXPECT_EQ(ErrorCodeOf([&] { engine->KeyAsVariant(a.Get(), 1); }), 9999u);
  EXPECT_EQ(engine->KeyAsString(a.Get()), u"-5");
  // Field names are found without regard to letter case.
  EXPECT_EQ(engine->GetFieldFromName(u"refnr"), 0);
  ASSERT_NE(engine->GetFieldDescriptorIntf(0), nullptr);
  EXPECT_EQ(engine->GetFieldDescriptorIntf(0)->GetName(), u"RefNr");
  EXPECT_EQ(engine->GetFieldDescriptorIntf(0)->GetFieldType(), zdtInt64);
  TzdFieldType type;
  int32_t size = 0;
  bool isNull = false;
  const void* v = nullptr;
  uint32_t codePage = 0;
  // With no key the field is still found and its value is reported as NULL. isNull starts as
  // false, so the call must have set it.
  ASSERT_TRUE(engine->GetFieldForFilter(0, u"RefNr", nullptr, type, size, isNull, v, codePage));
  EXPECT_TRUE(isNull);
  // A name that does not match is refused even though index 0 exists.
  EXPECT_FALSE(engine->GetFieldForFilter(0, u"Other", a.Get(), type, size, isNull, v, codePage));
}

// One engine, its collators included, compares for several threads at
// once; every thread gets the single-threaded answers.
// Words whose cuts collate apart from where the words themselves sort:
// Czech "ch" is one letter after "h", letter case and accents weigh after
// all the letters, hyphens weigh nothing when symbols are ignored.
const std::vector<std::u16string>& PrefixWords() {
  static const std::vector<std::u16string> words = {
      u"a",     u"ca",     u"cz",      u"ha",    u"cha",       u"Cha",        u"CHA",  u"cH",     u"c",
      u"C",     u"ch",     u"Ch",      u"ia",    u"\u010Daj",  u"\u0107h",    u"b",    u"B",      u"Banana",
      u"berry", u"bz",     u"d",       u"chata", u"Chrudim",   u"hrad",       u"i",    u"co-op",  u"c-h",
      u"cesta", u"\u00E1", u"h",       u"cx",    u"\u00E1ch",  u"Ba\u0301",   u"bA",   u"cHa",    u"coop"};
  return words;
}

// A key (A Int32, B text) of a record.
TRecord PrefixRecord(TKeyTable& t, int32_t aA, const std::u16string& aB) {
  TRecord r = t.NewRecord();
  t.Set(r, 0, TzdVariant::Integer(aA));
  t.Set(r, 1, TzdVariant::UString(aB));
  return r;
}

// Whether aKey lies inside the run between the ends.
bool InRun(const TzdBaseKeyEngine& aEngine, const void* aKey, const void* aFirstKey, const TzdKeyRunEnd& aFirst,
           const void* aLastKey, const TzdKeyRunEnd& aLast) {
  // The end key is the left operand, so a positive result means aKey lies before the first end. An
  // end that is not Valid is open and rules nothing out. Each end brings its own field count and
  // partial length, and Exclusive also drops the keys that compare equal to it.
  if (aFirst.Valid) {
    const int c = aEngine.CompareKey(aFirstKey, aKey, aFirst.FieldCount, aFirst.PartialLen);
    if (c > 0 || (c == 0 && aFirst.Exclusive)) return false;
  }
  if (aLast.Valid) {
    const int c = aEngine.CompareKey(aLastKey, aKey, aLast.FieldCount, aLast.PartialLen);
    if (c < 0 || (c == 0 && aLast.Exclusive)) return false;
  }
  return true;
}

// The run of a partial bound on text under a locale holds every key the
// bound finds equal, whatever the locale, the text type, the direction and
// the letter case: keys with the other values of the whole field before it
// lie outside. Where the cut cannot join a contraction the run is tight.
TEST(CompKeyEngineTest, TheRunOfAPartialBoundHoldsEveryKeyItFindsEqual) {
  struct TCase {
    const char* Name;
    uint32_t Locale;
    TzdFieldType Type;
    bool Ascend;
    bool IgnoreCase;
    bool IgnoreSymbols;
  };
  const TCase cases[] = {
      {"Czech, UTF-16", 1029, zdtWideString, true, false, false},
      {"Czech, code page 1250", 1029, zdtShortString, true, false, false},
      {"Czech, without case, descending", 1029, zdtNullString, false, true, false},
      {"English, UTF-16, descending", 1033, zdtWideString, false, false, false},
      {"English, code page 1252, without symbols", 1033, zdtShortString, true, false, true},
  };
  const std::u16string prefixes[] = {u"c",  u"C", u"ch", u"cha", u"ca", u"b",        u"B",
                                     u"Ba", u"h", u"co", u"cH",  u"a",  u"\u010D", u"\u00E1c"};
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Name);
    TKeyTable t;
    t.AddField(u"A", zdtInt32);
    t.AddField(u"B", c.Type, 12);
    auto& key = t.NewKey();
    key.Add(0);
    // The cast relies on the class info passed to Add, which makes this part a text descriptor.
    auto* text = static_cast<TzdTextKeyFieldDescriptor*>(key.Add(1, &TzdTextKeyFieldDescriptor::ClassInfo()));
    text->SetAscend(c.Ascend);
    text->SetIgnoreCase(c.IgnoreCase);
    TzdLocaleDescriptor* locale = text->AddLocaleDescriptor();
    locale->SetLocale(c.Locale);
    locale->SetIgnoreSymbols(c.IgnoreSymbols);
    auto engine = MakeEngine(key);
    std::vector<TKey> keys;
    std::vector<std::u16string> names;
    // The bounds below use A = 1, so the keys with 0 and 2 are neighbours on both sides that a run
    // must not reach.
    for (int32_t a : {0, 1, 2}) {
      for (const std::u16string& w : PrefixWords()) {
        keys.push_back(KeyOf(*engine, PrefixRecord(t, a, w)));
        names.push_back(zdIntToStr(a) + u" " + w);
      }
    }
    for (const std::u16string& prefix : prefixes) {
      // Each bound is tried with the kzdPartialLenOfFirst constant and with the prefix's own
      // length in UTF-16 units.
      for (const int32_t partial : {kzdPartialLenOfFirst, static_cast<int32_t>(prefix.size())}) {
        SCOPED_TRACE(zdUtf16ToUtf8(prefix) + " over " + std::to_string(partial));
        TKey bound = KeyOf(*engine, PrefixRecord(t, 1, prefix));
        // Keys equal to such a bound need not be neighbours in the index. In Czech, "ha" sorts
        // between "ca" and "cha", yet both of the outer words equal the bound "c" when cut to one
        // unit. A search that stopped at the first unequal key would miss "cha".
        EXPECT_FALSE(engine->PartialBoundKeepsOrder(bound.Get(), 1, partial));
        TKey firstKey(*engine), lastKey(*engine);
        TzdKeyRunEnd first, last;
        engine->GetEqualKeysRun(bound.Get(), 1, partial, true, firstKey.Get(), first, lastKey.Get(), last);
        for (size_t i = 0; i < keys.size(); ++i) {
          const bool equal = engine->CompareKey(bound.Get(), keys[i].Get(), 1, partial) == 0;
          const bool inRun = InRun(*engine, keys[i].Get(), firstKey.Get(), first, lastKey.Get(), last);
          // The check goes one way: an equal key must be inside, but the run may hold unequal keys
          // too. Whoever reads a run still has to compare each key with the bound.
          EXPECT_TRUE(inRun || !equal) << zdUtf16ToUtf8(names[i]) << " is equal but outside the run";
          // A name starts with the digit of A, so its first character tells which A the key has;
          // this needs A to stay a single digit.
          EXPECT_TRUE(!inRun || names[i][0] == u'1') << zdUtf16ToUtf8(names[i]) << ": another A";
        }
      }
    }
  }
}

// Where no contraction can join the cut, the run holds only the texts that
// begin with the prefix's letters; a cut that may end in half a contraction
// falls back on the letters before it (none left: the whole fields).
TEST(CompKeyEngineTest, TheRunIsTightWhereNoContractionCanJoinTheCut) {
  struct TCase {
    uint32_t Locale;
    TzdFieldType Type;
    std::u16string Prefix;
    // Inside and Outside are not full lists of what the run holds; they name the words near its
    // edges. An empty Outside means that nothing is required to be left out.
    std::vector<std::u16string> Inside;
    std::vector<std::u16string> Outside;
  };
  const TCase cases[] = {
      {1033, zdtWideString, u"b", {u"b", u"B", u"Banana", u"berry", u"bz"}, {u"a", u"\u00E1", u"ca", u"c", u"d"}},
      {1033, zdtShortString, u"b", {u"b", u"B", u"Banana", u"berry", u"bz"}, {u"a", u"\u00E1", u"ca", u"c", u"d"}},
      {1029, zdtWideString, u"ca", {u"ca", u"cab", u"Ca"}, {u"cz", u"ha", u"cha", u"c", u"b", u"ia"}},
      {1029, zdtShortString, u"ca", {u"ca", u"cab", u"Ca"}, {u"cz", u"ha", u"cha", u"c", u"b", u"ia"}},
      {1029, zdtWideString, u"ch", {u"ch", u"cha", u"Chrudim", u"chata"}, {u"ca", u"cz", u"ha", u"h", u"i", u"ia"}},
      // "c" may be half of "ch": the run is the whole index.
      {1029, zdtWideString, u"c", {u"a", u"ca", u"cha", u"ia", u"\u010Daj"}, {}},
  };
  for (const TCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.Locale) + " " + zdUtf16ToUtf8(c.Prefix));
    TKeyTable t;
    t.AddField(u"B", c.Type, 12);
    auto& key = t.NewKey();
    key.Add(0)->AddLocaleDescriptor()->SetLocale(c.Locale);
    auto engine = MakeEngine(key);
    TKey bound = KeyOf(*engine, t.Record(TzdVariant::UString(c.Prefix)));
    TKey firstKey(*engine), lastKey(*engine);
    TzdKeyRunEnd first, last;
    // A count of 0 means that no whole field stands before the text, so the cut falls on the first
    // field.
    engine->GetEqualKeysRun(bound.Get(), 0, kzdPartialLenOfFirst, true, firstKey.Get(), first, lastKey.Get(), last);
    auto inRun = [&](const std::u16string& aWord) {
      TKey k = KeyOf(*engine, t.Record(TzdVariant::UString(aWord)));
      return InRun(*engine, k.Get(), firstKey.Get(), first, lastKey.Get(), last);
    };
    for (const std::u16string& w : c.Inside) EXPECT_TRUE(inRun(w)) << zdUtf16ToUtf8(w);
    for (const std::u16string& w : c.Outside) EXPECT_FALSE(inRun(w)) << zdUtf16ToUtf8(w);
  }

  // Byte order keeps the order: the run is the bound itself.
  TKeyTable t;
  t.AddField(u"B", zdtWideString, 12);
  auto& key = t.NewKey();
  key.Add(0);
  auto engine = MakeEngine(key);
  TKey bound = KeyOf(*engine, t.Record(TzdVariant::UString(u"c")));
  // Without a locale, texts that share a prefix are neighbours in the index, so the bound can
  // serve as both ends of its own run.
  EXPECT_TRUE(engine->PartialBoundKeepsOrder(bound.Get(), 0, 1));
  TKey firstKey(*engine), lastKey(*engine);
  TzdKeyRunEnd first, last;
  engine->GetEqualKeysRun(bound.Get(), 0, 1, true, firstKey.Get(), first, lastKey.Get(), last);
  EXPECT_TRUE(first.Valid && last.Valid && !first.Exclusive && !last.Exclusive);
  EXPECT_EQ(first.PartialLen, 1);
  // The first end is the bound byte for byte; the shortening lies only in PartialLen.
  EXPECT_EQ(std::memcmp(firstKey.Get(), bound.Get(), engine->GetKeyLength()), 0);
}

TEST(CompKeyEngineTest, ThreadsShareOneEngine) {
  TKeyTable t;
  t.AddField(u"Name", zdtNullString, 12);
  t.AddField(u"N", zdtInt32);
  t.AddField(u"W", zdtWideString, 8);
  auto& key = t.NewKey();
  TzdKeyFieldDescriptor* name = key.Add(0, &TzdTextKeyFieldDescriptor::ClassInfo());
  name->AddLocaleDescriptor()->SetLocale(1036);
  static_cast<TzdTextKeyFieldDescriptor*>(name)->SetIgnoreCase(true);
  key.Add(1)->SetAscend(false);
  key.Add(2)->AddLocaleDescriptor()->SetLocale(1031);
  t.Dictionary.MakeReadOnly();
  auto engine = MakeEngine(key);
  const char16_t* names[] = {u"\u00E9t\u00E9", u"ete", u"Zoe", u"zo\u00EB", u"apple", u"\u00C5ngstr\u00F6m"};
  std::vector<TRecord> records;
  // Names repeat after 6 records, numbers after 4 and the third field after 36, so records 36
  // apart are identical. Results of 0 therefore also occur between different records.
  for (int i = 0; i < 60; ++i) {
    TRecord r = t.NewRecord();
    t.Fields().fsdSetFieldByIndexAsVariant(r.data(), 0, TzdVariant::UString(names[i % 6]));
    t.Fields().fsdSetFieldByIndexAsVariant(r.data(), 1, TzdVariant::Integer(i % 4));
    t.Fields().fsdSetFieldByIndexAsVariant(r.data(), 2, TzdVariant::UString(names[(i / 6) % 6]));
    records.push_back(r);
  }
  std::vector<TKey> keys;
  for (const TRecord& r : records) keys.push_back(KeyOf(*engine, r));
  std::vector<int> expected;
  // The answers are stored row by row, the left key outside and the right key inside. The threads
  // walk the pairs in the same order and count along with at.
  for (size_t i = 0; i < keys.size(); ++i) {
    for (size_t j = 0; j < keys.size(); ++j) expected.push_back(engine->CompareKey(keys[i].Get(), keys[j].Get()));
  }
  // The only variable that several threads write, hence atomic. The keys, records and expected
  // answers are only read once the threads run.
  std::atomic<int> mismatches{0};
  std::vector<std::thread> threads;
  for (int n = 0; n < 4; ++n) {
    threads.emplace_back([&] {
      for (int round = 0; round < 5; ++round) {
        size_t at = 0;
        for (size_t i = 0; i < keys.size(); ++i) {
          for (size_t j = 0; j < keys.size(); ++j, ++at) {
            if (engine->CompareKey(keys[i].Get(), keys[j].Get()) != expected[at]) ++mismatches;
            if (engine->CompareRecord(records[i].data(), records[j].data()) != expected[at]) ++mismatches;
          }
        }
      }
    });
  }
  // The threads hold references to locals of this test, so all must have ended before the count is
  // read and the locals go away.
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches.load(), 0);
  // The collation decided: "Zoe" (record 2) after "apple" (record 4),
  // where code units would put it first.
  EXPECT_EQ(expected[2 * 60 + 4], 1);
}

}  // namespace
