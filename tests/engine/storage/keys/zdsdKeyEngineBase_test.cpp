/*
 * Checks what the key engines share: finding the engine class for a key descriptor, comparing and
 * building keys, showing keys as text, filtering records and offering a key's fields to filters. A
 * test usually describes fields in a TKeyTable, adds a key over them, gets an engine from
 * MakeEngine and builds keys from records with KeyOf. The engines register through a unit that a
 * global environment starts before the first test and shuts down after the last. Expected failures
 * come either as a raised error or as a returned code, and the tests pin down which of the two a
 * method uses.
 */
#include "engine/storage/keys/zdsdKeyEngineBase.h"

#include <gtest/gtest.h>

#include <utility>
#include <vector>

#include "tests/engine/storage/zdsdKeyEngineTestSupport.h"

namespace {

using zd_keytest::KeyOf;
using zd_keytest::MakeEngine;
using zd_keytest::TEvenFilter;
using zd_keytest::TFilterFactoryScope;
using zd_keytest::TKey;
using zd_keytest::TKeyTable;
using zd_keytest::TRecord;
using zd_keytest::TzdEvenFilterDescriptor;
using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;

// The key engines, with what they need of the foundation and the
// dictionary, for the whole test program.
class TzdKeyEngineUnitsEnvironment : public ::testing::Environment {
 public:
  void SetUp() override { zdStartupUnit(zdsdKeyEnginesUnit); }
  void TearDown() override { zdShutdownUnit(zdsdKeyEnginesUnit); }
};
// Initialised before main, so the environment is registered by the time the tests run. GoogleTest
// takes ownership of the object and deletes it.
const ::testing::Environment* const kEnvironment =
    ::testing::AddGlobalTestEnvironment(new TzdKeyEngineUnitsEnvironment);

// A key descriptor class without an engine.
class TzdOrphanKeyDescriptor : public TzdBaseKeyDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdOrphanKeyDescriptor, TzdBaseKeyDescriptor)
  explicit TzdOrphanKeyDescriptor(TzdPersistent* aParent) : TzdBaseKeyDescriptor(aParent) {}
  int32_t GetKeyLen() const override { return 4; }
};

TEST(KeyEngineBaseTest, EnginesFoundByTheDescriptorsClassName) {
  TKeyTable t;
  t.AddField(u"Id", zdtInt32);
  auto& comp = t.NewKey();
  comp.Add(0);
  auto& noNull = t.NewKey<TzdNoNullCompKeyDescriptor>(&TzdNoNullCompKeyDescriptor::ClassInfo());
  noNull.Add(0);
  auto& ref = t.NewKey<TzdRefKeyDescriptor>(&TzdRefKeyDescriptor::ClassInfo());
  EXPECT_EQ(std::u16string(MakeEngine(comp)->ClassName()), u"TzdCompKeyEngine");
  EXPECT_EQ(std::u16string(MakeEngine(noNull)->ClassName()), u"TzdNoNullCompKeyEngine");
  EXPECT_EQ(std::u16string(MakeEngine(ref)->ClassName()), u"TzdRefKeyEngine");
  // The class name is found by replacing "Descriptor" with "Engine" wherever it occurs and in any
  // case, hence the doubled ending in this example.
  EXPECT_EQ(TzdBaseKeyEngine::EngineClassNameFor(u"TzdFooDESCRIPTORDescriptor"), u"TzdFooEngineEngine");

  // No engine for the class: raised by CreateFor and the check, answered by
  // TryCreateFor.
  TzdItemPtr<TzdOrphanKeyDescriptor> orphan(zdCreate<TzdOrphanKeyDescriptor>(nullptr));
  // zdFree is there for the case that no error is raised, so that an engine created by surprise is
  // not leaked.
  EXPECT_EQ(ErrorTextOf([&] { zdFree(TzdBaseKeyEngine::CreateFor(orphan.get())); }),
            u"Unknown Key engine: \"TzdOrphanKeyEngine\"");
  EXPECT_EQ(ErrorCodeOf([&] { TzdBaseKeyEngine::CheckValidBaseFromDescriptor(orphan.get()); }), 15503u);
  // A non-null start value that is never dereferenced; it proves that TryCreateFor sets the
  // pointer to null when it fails.
  TzdBaseKeyEngine* engine = reinterpret_cast<TzdBaseKeyEngine*>(&t);
  EXPECT_EQ(TzdBaseKeyEngine::TryCreateFor(orphan.get(), engine), 15503u);
  EXPECT_EQ(engine, nullptr);
  uint32_t code = 0;
  std::u16string text;
  // TryCreateFor returns just the code. The text of the error it caught is kept as the last
  // converted exception and fetched here.
  EzdBaseException::GetLastConvertedException(code, text);
  EXPECT_EQ(code, 15503u);
  EXPECT_NE(text.find(u"TzdOrphanKeyEngine"), std::u16string::npos);
  EXPECT_EQ(TzdBaseKeyEngine::TryCreateFor(&comp, engine), 0u);
  ASSERT_NE(engine, nullptr);
  // On success the caller owns the engine and has to free it.
  engine->Free();

  // The class-level checks reach the classes' own: a reference key engine
  // refuses a composite key.
  EXPECT_EQ(ErrorCodeOf([&] { TzdRefKeyEngine::ClassInfo().CheckValidDescriptor(&comp); }), 10004u);
  EXPECT_TRUE(TzdRefKeyEngine::ClassInfo().SupportsReindex());
}

// The reference key's plan orders keys as its CompareKey does (signed,
// whole whatever the field count and partial length asked).
TEST(KeyEngineBaseTest, TheReferenceKeyPlanOrdersAsCompareKey) {
  TKeyTable t;
  t.AddField(u"A", zdtInt32);
  auto& ref = t.NewKey<TzdRefKeyDescriptor>(&TzdRefKeyDescriptor::ClassInfo());
  auto engine = MakeEngine(ref);
  const TzdKeyComparePlan* plan = engine->GetComparePlan();
  ASSERT_NE(plan, nullptr);
  // Negative values catch an unsigned comparison. 255 and 256 catch one that runs over
  // little-endian bytes, where FF 00 would sort after 00 01. The two extremes catch one that
  // subtracts, since the difference would overflow.
  const std::vector<int64_t> refs = {INT64_MIN, -5, -1, 0, 1, 255, 256, int64_t{1} << 40, INT64_MAX};
  for (int64_t a : refs) {
    for (int64_t b : refs) {
      SCOPED_TRACE(testing::Message() << a << " vs " << b);
      const int expected = a < b ? -1 : (a > b ? 1 : 0);
      ASSERT_EQ(engine->CompareKey(&a, &b), expected);
      // A partial length of 3 must not shorten the comparison: 0 and 1 << 40 have the same three
      // low bytes, yet they still have to compare as different.
      for (const auto& [fields, partial] : std::vector<std::pair<int32_t, int32_t>>{{0, 0}, {1, 0}, {0, 3}, {1, 3}}) {
        EXPECT_EQ(engine->CompareKey(&a, &b, fields, partial), expected);
        EXPECT_EQ(plan->Compare(&a, &b, plan->StepsFor(fields, partial)), expected);
      }
    }
  }
}

TEST(KeyEngineBaseTest, KeyLengthsOutsideSixteenBitsAreRefused) {
  TKeyTable t;
  t.AddField(u"Raw", zdtByteArray, 70000);
  t.AddField(u"Small", zdtByteArray, 65534);
  auto& big = t.NewKey();
  big.Add(0);
  EXPECT_EQ(ErrorCodeOf([&] { MakeEngine(big); }), 15494u);
  // Bitmap and part: exactly the largest key.
  auto& largest = t.NewKey();
  largest.Add(1);
  // One bitmap byte and 65534 bytes of data give 65535, the highest value of 16 bits; one byte
  // more would be refused.
  EXPECT_EQ(MakeEngine(largest)->GetKeyLength(), 65535);
}

TEST(KeyEngineBaseTest, KeysComeClearedFromThePool) {
  TKeyTable t;
  t.AddField(u"A", zdtInt32);
  t.AddField(u"B", zdtInt32);
  auto& key = t.NewKey();
  key.Add(0);
  key.Add(1);
  auto engine = MakeEngine(key);
  void* k = engine->AllocKey();
  // A set bit in the leading bitmap marks a field as NULL, so a fresh key is valid without being
  // built.
  EXPECT_EQ(static_cast<uint8_t*>(k)[0], 0xFF);  // every field NULL
  // Filled over its whole length, bitmap included, so that the comparison after CopyKey covers
  // each byte of the key.
  std::memset(k, 0x11, engine->GetKeyLength());
  void* copy = engine->AllocKey();
  engine->CopyKey(k, copy);
  EXPECT_EQ(std::memcmp(k, copy, engine->GetKeyLength()), 0);
  engine->FreeKey(k);
  // FreeKey takes the pointer by reference and sets it to null, so the caller is not left with a
  // dangling one.
  EXPECT_EQ(k, nullptr);
  engine->FreeKey(copy);
}

TEST(KeyEngineBaseTest, KeyAsStringAndExceptionData) {
  TKeyTable t;
  t.AddField(u"Age", zdtInt32);
  t.AddField(u"Name", zdtShortString, 20);
  auto& key = t.NewKey();
  key.Add(0);
  key.Add(1);
  auto engine = MakeEngine(key);
  TRecord r = t.NewRecord();
  // Age is not set, so it stays NULL and the key has one field of each sort.
  t.Set(r, 1, TzdVariant::UString(u"O'Hara"));
  TKey k = KeyOf(*engine, r);
  // Text is put in single quotes with inner quotes doubled, as in SQL; NULL stands without quotes,
  // so it differs from the text 'NULL'.
  EXPECT_EQ(engine->KeyAsString(k.Get()), u"NULL, 'O''Hara'");

  auto container = zdNewExceptionDataContainer(u"Key", nullptr);
  engine->KeyAsExceptionData(k.Get(), *container);
  ASSERT_EQ(container->Count(), 2);
  std::shared_ptr<IzdExceptionDataValue> value;
  container->GetValue(0, value);
  EXPECT_EQ(value->GetName(), u"Age");
  EXPECT_TRUE(value->AsVariant().IsNull());
  container->GetValue(1, value);
  EXPECT_EQ(value->GetName(), u"Name");
  // As exception data the value keeps its plain form, without the quotes and doubling of
  // KeyAsString.
  EXPECT_EQ(value->AsVariant().AsText(), u"O'Hara");

  // The texts of single values.
  EXPECT_EQ(zdKeyValueText(TzdVariant()), u"EMPTY");
  EXPECT_EQ(zdKeyValueText(TzdVariant::Integer(-4)), u"-4");
  EXPECT_EQ(zdKeyValueText(TzdVariant::AnsiString("it's", 1252)), u"'it''s'");
  EXPECT_EQ(zdKeyValueText(TzdVariant::OleStr(u"x")), u"'x'");
  // A byte array has no text form. The problem is reported inside the returned text, not raised,
  // so writing an error message cannot fail because of a key. rfind with position 0 tests how the
  // text begins.
  EXPECT_EQ(zdKeyValueText(TzdVariant::ByteArray({1, 2})).rfind(u"[Error: ", 0), 0u);
}

TEST(KeyEngineBaseTest, FillExceptionDataNamesTheFields) {
  TKeyTable t;
  t.AddField(u"Age", zdtInt32);
  t.AddField(u"Name", zdtWideString, 8);
  auto& key = t.NewKey();
  key.Add(0);
  key.Add(1);
  auto engine = MakeEngine(key);
  auto container = zdNewExceptionDataContainer(u"Engine", nullptr);
  engine->FillExceptionData(*container, false);
  std::u16string dump;
  // Dump hands over one line at a time; they are joined so that the whole text can be searched.
  container->Dump(0, [&](const std::u16string& aLine) { dump += aLine + u"\n"; });
  EXPECT_NE(dump.find(u"KeyLength"), std::u16string::npos);
  EXPECT_NE(dump.find(u"zdtInt32"), std::u16string::npos);
  EXPECT_NE(dump.find(u"zdtWideString"), std::u16string::npos);
}

TEST(KeyEngineBaseTest, CompareRecordRaisesTheBuildCodeAndReturnsTheKeys) {
  // The base comparison builds both keys; a token key builds none.
  using zd_keytest::TzdBitArrayTokenKeyDescriptor;
  TzdItemPtr<TzdBitArrayTokenKeyDescriptor> descriptor(zdCreate<TzdBitArrayTokenKeyDescriptor>(nullptr));
  auto engine = MakeEngine(*descriptor);
  const uint8_t record[4] = {};
  // The return value of CompareRecord is the order of the two records, which leaves no room for an
  // error code, so the code from BuildKey is raised.
  EXPECT_EQ(ErrorCodeOf([&] { engine->CompareRecord(record, record); }), 12289u);
  EXPECT_EQ(ErrorTextOf([&] { engine->CompareRecord(record, record); }),
            u"BuildKey is not supported by TzdBitArrayTokenKeyEngine");
}

TEST(KeyEngineBaseTest, TheKeyFilterIsMadeSwitchedOnAndApplied) {
  TKeyTable t;
  t.AddField(u"N", zdtInt32);
  auto& key = t.NewKey();
  key.Add(0);
  key.SetFilter(zdCreate<TzdEvenFilterDescriptor>());
  // Without the server's filter engines the key cannot be made.
  EXPECT_EQ(ErrorTextOf([&] { MakeEngine(key); }), u"Unknown Filter engine: \"TzdEvenFilterEngine\"");

  TFilterFactoryScope scope;
  // The counter is shared by all filters of the program, so the test compares with its value at
  // the start.
  const int freed = TEvenFilter::Freed;
  {
    // The inner scope ends the engine's life before the counter is read again; the key, declared
    // later, is freed ahead of the engine that allocated it.
    auto engine = MakeEngine(key);
    ASSERT_NE(engine->GetFilter(), nullptr);
    EXPECT_TRUE(engine->GetFilter()->GetActive());
    TKey k(*engine);
    TRecord odd = t.Record(TzdVariant::Integer(3)), even = t.Record(TzdVariant::Integer(4));
    // 1 means that the filter left the record out, which is not an error. With true as the last
    // argument the filter is ignored and the same record gives a key.
    EXPECT_EQ(engine->BuildKey(odd.data(), k.Get(), 0, false), 1u);
    EXPECT_EQ(engine->BuildKey(odd.data(), k.Get(), 0, true), 0u);
    EXPECT_EQ(engine->BuildKey(even.data(), k.Get(), 0, false), 0u);
    EXPECT_EQ(engine->BuildKey(nullptr, k.Get(), 0, false), 9986u);
    // Records compare through their keys with the filter ignored.
    EXPECT_EQ(engine->CompareRecord(odd.data(), even.data()), -1);
  }
  // The engine owns its filter and frees it exactly once.
  EXPECT_EQ(TEvenFilter::Freed, freed + 1);
}

TEST(KeyEngineBaseTest, TheKeyIsAFieldSourceForFilters) {
  TKeyTable t;
  t.AddField(u"Phone", zdtShortString, 20);
  t.AddField(u"Age", zdtInt32);
  auto& key = t.NewKey();
  key.Add(0);
  key.Add(1);
  // The same field a second time, as a part of its own with a field engine. Such a part is named
  // by the field, an underscore and the engine, so it can be told from the plain one.
  key.Add(0)->SetKeyFieldEngine(u"NumbersOnly");
  auto engine = MakeEngine(key);
  IzdFieldsSource& source = *engine;
  EXPECT_EQ(source.GetFieldCount(), 3);
  EXPECT_EQ(source.GetFieldFromName(u"AGE"), 1);
  EXPECT_EQ(source.GetFieldFromName(u"Phone"), 0);
  EXPECT_EQ(source.GetFieldFromName(u"phone_numbersonly"), 2);
  EXPECT_EQ(source.GetFieldFromName(u"Other"), -1);
  // The parts start behind the bitmap, which takes one byte for these three.
  EXPECT_EQ(source.GetFieldsOffset(), 1);
  ASSERT_NE(source.GetFieldDescriptorIntf(1), nullptr);
  EXPECT_EQ(source.GetFieldDescriptorIntf(1)->GetName(), u"Age");
  EXPECT_EQ(source.GetFieldDescriptorIntf(3), nullptr);

  TRecord r = t.NewRecord();
  t.Set(r, 0, TzdVariant::UString(u"+33 1"));
  TKey k = KeyOf(*engine, r);
  TzdFieldType type;
  int32_t size = 0;
  bool isNull = false;
  const void* value = nullptr;
  uint32_t codePage = 1;
  ASSERT_TRUE(source.GetFieldForFilter(0, u"", k.Get(), type, size, isNull, value, codePage));
  EXPECT_EQ(type, zdtShortString);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(size, 5);  // the stored length, the pointer past the length byte
  EXPECT_EQ(std::string(static_cast<const char*>(value), 5), "+33 1");
  // A name, when given, decides over the number: 99 does not exist, but the name leads to part 2.
  // Its value keeps just the digits, so "+33 1" becomes "331".
  ASSERT_TRUE(source.GetFieldForFilter(99, u"phone_NumbersOnly", k.Get(), type, size, isNull, value, codePage));
  EXPECT_EQ(std::string(static_cast<const char*>(value), static_cast<size_t>(size)), "331");
  // A NULL field is still found: the call returns true, sets isNull and gives no value pointer.
  // False is kept for a part that does not exist.
  ASSERT_TRUE(source.GetFieldForFilter(1, u"", k.Get(), type, size, isNull, value, codePage));
  EXPECT_TRUE(isNull);
  EXPECT_EQ(value, nullptr);
  EXPECT_FALSE(source.GetFieldForFilter(3, u"", k.Get(), type, size, isNull, value, codePage));
  // An unknown name is refused even though number 0 would be valid, so there is no falling back to
  // the number.
  EXPECT_FALSE(source.GetFieldForFilter(0, u"Nope", k.Get(), type, size, isNull, value, codePage));

  void* intf = nullptr;
  EXPECT_EQ(engine->QueryInterface(IzdFieldsSource::IID, &intf), kzdS_OK);
  // The interface may lie at another address than the engine object itself, so the expected
  // pointer has to be made with a cast.
  EXPECT_EQ(intf, static_cast<IzdFieldsSource*>(engine.get()));
}

}  // namespace
