// The record copier over the embedded engine (whole-record moves, each
// kind of field copier, NULLs, refused pairs and values, a swapped target
// buffer) and the record hash (keys, growth).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/mapping/zdsdFieldMapperBase.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/sql/core/zdsqlRecordCopier.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

class RecordCopierTest : public TableProxyFixture {
 protected:
  // The converters are registered by the mapping units.
  void SetUp() override {
    // The converters must be registered before a test pairs fields. TearDown runs in the reverse
    // order, so they stay registered until the base fixture has finished with its tables.
    zdStartupUnits(zdsdMappingUnits());
    TableProxyFixture::SetUp();
  }
  void TearDown() override {
    TableProxyFixture::TearDown();
    zdShutdownUnits(zdsdMappingUnits());
  }
  // A new row in aTable's buffer with the given values (Empty: NULL).
  static void Row(TzdSqlTableProxy* aTable, const std::vector<TzdVariant>& aValues) {
    // Fills fields by position and posts nothing. A list shorter than the table leaves the
    // remaining fields as Insert set them, and the row exists only in the buffer until the caller
    // posts it.
    aTable->Insert();
    for (size_t i = 0; i < aValues.size(); ++i) aTable->FieldC(int32_t(i))->SetValue(aValues[i], true, true);
  }
  static std::u16string Text(TzdSqlFieldProxy* aField) {
    // NULL becomes the word NULL so that a whole row can be compared as a list of strings. A text
    // field that really held this word would look the same.
    if (aField->IsNull()) return u"NULL";
    return aField->GetValue(nullptr, false, aField->GetType(), false).AsText();
  }
  static std::vector<std::u16string> Texts(TzdSqlTableProxy* aTable) {
    std::vector<std::u16string> texts;
    for (int32_t i = 0; i < aTable->FieldCount(); ++i) texts.push_back(Text(aTable->FieldC(i)));
    return texts;
  }
};

TEST_F(RecordCopierTest, IdenticalLayoutsMoveTheWholeRecordNullBitmapIncluded) {
  const std::vector<TTestField> fields = {{u"Id"}, {u"Nom", zdtShortString, 20}, {u"Prix", zdtDouble}};
  Build(u"Src", fields);
  Build(u"Dst", fields);
  TzdSqlTableProxy* source = OpenTable(u"Src");
  TzdSqlTableProxy* target = OpenTable(u"Dst");
  TzdSqlRecordCopier copier(false, false);
  // Every field is paired with the one at its own position, and both tables are built from the
  // same list. This is the case where one move of the whole buffer can replace the field copies.
  for (int32_t i = 0; i < 3; ++i) copier.Add(source->FieldC(i), target->FieldC(i));

  Row(source, {TzdVariant::Integer(7), TzdVariant(), TzdVariant::Double(1.5)});
  // The NULLs are placed opposite to the source's: Nom holds a value where the source has none,
  // and Prix is NULL where the source has 1.5. Both NULL bits must therefore change, which a move
  // without the bitmap would miss.
  Row(target, {TzdVariant::Integer(1), TzdVariant::UString(u"old"), TzdVariant()});
  copier.Execute();
  EXPECT_TRUE(copier.GetCanBlit());
  // Compares the full record length, so bytes outside the field values must match as well.
  EXPECT_EQ(std::memcmp(source->GetRecordBuffer(), target->GetRecordBuffer(), size_t(source->GetRecordLen())), 0);
  EXPECT_EQ(Texts(target), (std::vector<std::u16string>{u"7", u"NULL", u"1.5"}));
  ASSERT_EQ(target->Post(false), 0u);

  // The same copier runs again without a new Insert on the target. The NULLs are now reversed, and
  // the post must add a second record rather than change the first, hence the count of 2 below.
  Row(source, {TzdVariant(), TzdVariant::UString(u"neuf"), TzdVariant()});
  copier.Execute();
  EXPECT_EQ(Texts(target), (std::vector<std::u16string>{u"NULL", u"neuf", u"NULL"}));
  ASSERT_EQ(target->Post(false), 0u);
  EXPECT_EQ(target->GetRecordCount(), 2u);
}

// Each layout copies field by field: the values arrive, and a target field
// no pair names keeps its value.
TEST_F(RecordCopierTest, OtherPairingsCopyFieldByField) {
  Build(u"Two", {{u"A"}, {u"B"}});
  Build(u"TwoToo", {{u"A"}, {u"B"}});
  // Two bytes longer, the same padded record length: one whole-record move
  // would give the source's padding as the third field's NULL bit.
  Build(u"Src", {{u"Id"}, {u"Flag", zdtBoolean}});
  Build(u"Wider", {{u"Id"}, {u"Flag", zdtBoolean}, {u"Extra", zdtBoolean}});
  Build(u"Other", {{u"Id", zdtInt64}, {u"Flag", zdtBoolean}});
  Build(u"Latin", {{u"Id"}, {u"Nom", zdtNullString, 10}});
  Build(u"Cyrillic", {{u"Id"}, {u"Nom", zdtNullString, 10}}, [](TzdDataDictionary& d) {
    d.GetFieldsDescriptor()->GetFieldDescriptor(1)->AddLocaleDescriptor()->SetOverrideStorageCodepage(1251);
  });

  {  // field 0 with 1 and 1 with 0, every type alike
    TzdSqlTableProxy* source = OpenTable(u"Two");
    TzdSqlTableProxy* target = OpenTable(u"TwoToo");
    TzdSqlRecordCopier copier(false, false);
    copier.Add(source->FieldC(0), target->FieldC(1));
    copier.Add(source->FieldC(1), target->FieldC(0));
    Row(source, {TzdVariant::Integer(1), TzdVariant::Integer(2)});
    copier.Execute();
    EXPECT_FALSE(copier.GetCanBlit());
    // The layouts are alike but the pairs are crossed, so a whole-record move would give 1, 2
    // instead of 2, 1.
    EXPECT_EQ(Texts(target), (std::vector<std::u16string>{u"2", u"1"}));
  }
  {  // a target with a trailing field of its own
    TzdSqlTableProxy* source = OpenTable(u"Src");
    TzdSqlTableProxy* target = OpenTable(u"Wider");
    // Keeps the case meaningful: with equal record lengths, comparing lengths alone would wrongly
    // allow the whole-record move.
    ASSERT_EQ(source->GetRecordLen(), target->GetRecordLen());
    TzdSqlRecordCopier copier(false, false);
    for (int32_t i = 0; i < 2; ++i) copier.Add(source->FieldC(i), target->FieldC(i));
    Row(source, {TzdVariant::Integer(5), TzdVariant::Boolean(true)});
    // Only Extra gets a value. No pair names it, so its True after the copy shows that neither its
    // byte nor its NULL bit was touched.
    Row(target, {TzdVariant(), TzdVariant(), TzdVariant::Boolean(true)});
    copier.Execute();
    EXPECT_FALSE(copier.GetCanBlit());
    EXPECT_EQ(Texts(target), (std::vector<std::u16string>{u"5", u"True", u"True"}));
  }
  {  // another type on one side converts
    TzdSqlTableProxy* source = OpenTable(u"Src");
    TzdSqlTableProxy* target = OpenTable(u"Other");
    TzdSqlRecordCopier copier(false, false);
    for (int32_t i = 0; i < 2; ++i) copier.Add(source->FieldC(i), target->FieldC(i));
    // The negative number checks that the sign survives the widening to 64 bits, and the empty
    // Flag that a NULL is carried over next to a converted field.
    Row(source, {TzdVariant::Integer(-3), TzdVariant()});
    copier.Execute();
    EXPECT_FALSE(copier.GetCanBlit());
    EXPECT_EQ(Texts(target), (std::vector<std::u16string>{u"-3", u"NULL"}));
  }
  {  // the same layout, text stored in another code page
    TzdSqlTableProxy* source = OpenTable(u"Latin");
    TzdSqlTableProxy* target = OpenTable(u"Cyrillic");
    TzdSqlRecordCopier copier(false, false);
    for (int32_t i = 0; i < 2; ++i) copier.Add(source->FieldC(i), target->FieldC(i));
    // The euro sign lies outside ASCII, so its stored byte depends on the code page. Moving raw
    // bytes between the two tables could turn it into another character; the copy has to go
    // through a conversion.
    Row(source, {TzdVariant::Integer(1), TzdVariant::UString(u"\u20AC5")});
    copier.Execute();
    EXPECT_FALSE(copier.GetCanBlit());
    EXPECT_EQ(Texts(target), (std::vector<std::u16string>{u"1", u"\u20AC5"}));
  }
}

// Every kind of field copier: a value, then NULL, then a value again, each
// row posted, so that a later row never writes over an earlier one.
TEST_F(RecordCopierTest, EachCopierKindCopiesValuesAndNulls) {
  // One case of the table below. The two types, CatalogSource (passed to SetIsMetaTable) and
  // CopyBlobs (passed to the copier) select the field copier; Kind only labels failures.
  struct TCase {
    const char* Kind;
    TzdFieldType SourceType, TargetType;
    bool CatalogSource, CopyBlobs;
    TzdVariant First, Second;
    std::u16string FirstText, SecondText;
  };
  // The blit case pairs equal types in equal layouts, so the catalog flag is what keeps it from a
  // whole-record move. The BLOB link case sets neither flag and is still expected to copy field by
  // field. Its texts stay blank because it is compared by bytes.
  const TCase cases[] = {
      {"map", zdtInt32, zdtInt64, false, false, TzdVariant::Integer(42), TzdVariant::Integer(-7), u"42", u"-7"},
      {"map of BLOBs", zdtBlobMemo, zdtBlobMemo, false, true, TzdVariant::UString(u"un"),
       TzdVariant::UString(u"deux"), u"un", u"deux"},
      {"blit", zdtInt32, zdtInt32, true, false, TzdVariant::Integer(42), TzdVariant::Integer(-7), u"42", u"-7"},
      {"calculated", zdtInt32, zdtDouble, true, false, TzdVariant::Integer(42), TzdVariant::Integer(-7), u"42",
       u"-7"},
      {"BLOB", zdtBlobMemo, zdtBlobMemo, true, false, TzdVariant::UString(u"un"), TzdVariant::UString(u"deux"),
       u"un", u"deux"},
      {"BLOB link", zdtBlob, zdtBlob, false, false, TzdVariant::ByteArray({1, 2}), TzdVariant::ByteArray({3}),
       u"", u""},
  };
  int32_t n = 0;
  for (const TCase& c : cases) {
    SCOPED_TRACE(c.Kind);
    // The increment sits in the second name, so both names of a case share one number, such as S0
    // and T0, and the next case gets fresh tables.
    const std::u16string sourceName = u"S" + zdIntToStr(n), targetName = u"T" + zdIntToStr(n++);
    Build(sourceName, {{u"Id"}, {u"V", c.SourceType}});
    Build(targetName, {{u"Id"}, {u"V", c.TargetType}});
    TzdSqlTableProxy* source = OpenTable(sourceName);
    TzdSqlTableProxy* target = OpenTable(targetName);
    // Flagged before the pairs are added, so that the flag is in place whenever the copier looks
    // at the source.
    source->SetIsMetaTable(c.CatalogSource);
    TzdSqlRecordCopier copier(c.CopyBlobs, false);
    copier.Add(source->FieldC(0), target->FieldC(0));
    copier.Add(source->FieldC(1), target->FieldC(1));
    // The last two rows follow each other without a NULL between them.
    const std::vector<TzdVariant> values = {c.First, TzdVariant(), c.Second, c.First};
    // The text for the NULL row is a filler that keeps the indexes aligned; that row is checked
    // with IsNull instead.
    const std::vector<std::u16string> texts = {c.FirstText, u"", c.SecondText, c.FirstText};
    for (size_t i = 0; i < values.size(); ++i) {
      Row(source, {TzdVariant::Integer(int32_t(i)), values[i]});
      // After a post the buffer still holds the previous row. The copier itself must clear the old
      // NULL bit when a value follows a NULL, and replace the old content when a value follows a
      // value.
      if (i == 0) target->Insert();  // later rows reuse the buffer as it is
      copier.Execute();
      EXPECT_EQ(target->FieldC(1)->IsNull(), values[i].IsEmpty()) << i;
      ASSERT_EQ(target->Post(false), 0u);
    }
    EXPECT_FALSE(copier.GetCanBlit());
    // The rows as stored.
    std::vector<TzdVariant> stored;
    // Reading back from the table catches what the buffer check cannot, such as a later row
    // damaging the BLOB of an earlier one.
    for (bool row = target->First(); row; row = target->Next())
      stored.push_back(target->FieldC(1)->GetValue(nullptr, false, c.TargetType, false));
    // Must stop the test on a mismatch, since the loop below indexes both vectors with the same i.
    ASSERT_EQ(stored.size(), values.size());
    for (size_t i = 0; i < values.size(); ++i) {
      if (values[i].IsEmpty()) {
        EXPECT_TRUE(stored[i].IsNull()) << i;
      } else if (c.TargetType == zdtBlob) {
        EXPECT_EQ(stored[i].GetBytes(), values[i].GetBytes()) << i;
      } else {
        EXPECT_EQ(stored[i].AsText(), texts[i]) << i;
      }
    }
  }
}

TEST_F(RecordCopierTest, ATemporaryTargetSharesTheSourceBlobByLink) {
  Build(u"Docs", {{u"Data", zdtBlob}});
  Build(u"Result", {{u"Data", zdtBlob}});
  TzdSqlTableProxy* source = OpenTable(u"Docs");
  TzdSqlTableProxy* target = OpenTable(u"Result");
  // The temporary flag is what this test varies: with it, the target is expected to hold a
  // reference to the source's BLOB.
  target->SetIsTemp(true);
  ASSERT_EQ(Proxy->StartTransaction(false, false, false), 0u);
  Row(source, {TzdVariant::ByteArray({9, 8, 7})});
  ASSERT_EQ(source->Post(false), 0u);
  // Moves from the freshly posted buffer to the stored row, so the link is made to a BLOB that the
  // table already holds.
  ASSERT_TRUE(source->First());
  TzdSqlRecordCopier copier(false, false);
  copier.Add(source->FieldC(0), target->FieldC(0));
  target->Insert();
  copier.Execute();
  EXPECT_TRUE(target->FieldC(0)->IsBlobRef());
  // Reading through the reference must give the source's bytes. The target row is never posted,
  // and the abort below also drops the source row.
  EXPECT_EQ(target->FieldC(0)->GetBlobValue().GetBytes(), (std::vector<uint8_t>{9, 8, 7}));
  Proxy->AbortTransaction();
}

TEST_F(RecordCopierTest, APairWithoutConverterIsRefusedWhenAdded) {
  // Guards the premise: if a converter for this pair were ever registered, the test would stop
  // here instead of failing on the message.
  ASSERT_TRUE(zdFieldMapperClasses(zdtGuid, zdtDate).empty());
  Build(u"A", {{u"G", zdtGuid}});
  Build(u"B", {{u"D", zdtDate}});
  TzdSqlTableProxy* source = OpenTable(u"A");
  TzdSqlTableProxy* target = OpenTable(u"B");
  TzdSqlRecordCopier copier(false, false);
  std::u16string message;
  // The refusal comes from Add, before any row is copied, and the copier count of 0 shows that the
  // refused pair leaves nothing behind.
  EXPECT_EQ(SqlRaised([&] { copier.Add(source->FieldC(0), target->FieldC(0)); }, &message), 10002u);
  EXPECT_EQ(message, u"No conversion from GUID to DATE: columns \"A.G\" / \"B.D\"");
  EXPECT_EQ(copier.GetFieldCopierCount(), 0);
}

TEST_F(RecordCopierTest, AValueTheConverterRefusesRaisesItsCode) {
  Build(u"Big", {{u"V", zdtInt64}});
  Build(u"Small", {{u"V", zdtInt16}});
  TzdSqlTableProxy* source = OpenTable(u"Big");
  TzdSqlTableProxy* target = OpenTable(u"Small");
  TzdSqlRecordCopier copier(false, false);
  copier.Add(source->FieldC(0), target->FieldC(0));
  // The pair is accepted because a converter from Int64 to Int16 exists. Only the value fails, and
  // only in Execute: 100000 is above the Int16 maximum of 32767.
  Row(source, {TzdVariant::Int64(100000)});
  target->Insert();
  try {
    copier.Execute();
    // Without this line the test would pass when Execute raises nothing. The catch names the exact
    // exception class, and any other class fails the test.
    ADD_FAILURE() << "no exception";
  } catch (const EzdSqlMapFieldCopierException& e) {
    EXPECT_EQ(e.GetErrorCode(), 10002u);
  }
  // The failed run must not spoil the copier: the same object copies -5, which fits, into the same
  // target buffer.
  Row(source, {TzdVariant::Int64(-5)});
  copier.Execute();
  EXPECT_EQ(Text(target->FieldC(0)), u"-5");
}

TEST_F(RecordCopierTest, ASwappedTargetBufferIsRefused) {
  Build(u"A", {{u"V"}});
  Build(u"B", {{u"V"}});
  TzdSqlTableProxy* source = OpenTable(u"A");
  TzdSqlTableProxy* target = OpenTable(u"B");
  TzdSqlRecordCopier copier(false, false);
  copier.Add(source->FieldC(0), target->FieldC(0));
  Row(source, {TzdVariant::Integer(3)});
  std::vector<uint8_t> other(size_t(target->GetRecordLen()) + 4);
  // The swap returns the table's own buffer, which must be put back before the local vector goes
  // out of scope, or the table would keep a dangling pointer.
  uint8_t* own = target->SwapRecordBuffer(other.data());
  std::u16string message;
  // The replacement is noticed in Execute, not at the swap. The copier refuses to run rather than
  // write a row where the table no longer looks for it.
  EXPECT_NE(SqlRaised([&] { copier.Execute(); }, &message), 0u);
  EXPECT_EQ(message, u"The record buffer of table \"B\" was replaced while a record copier writes into it");
  target->SwapRecordBuffer(own);
  // With the original buffer back, the same copier works again without its pairs being added anew.
  copier.Execute();
  EXPECT_EQ(Text(target->FieldC(0)), u"3");
}

// ---------------------------------------------------------------------------
// The record hash

class RecordHashTest : public RecordCopierTest {
 protected:
  void SetUp() override {
    RecordCopierTest::SetUp();
    // A fatal assertion in the base SetUp returns only from that function, so without this check
    // the tables would be built on a half-made fixture.
    if (HasFailure()) return;
    Build(u"L", {{u"V"}});
    Build(u"R", {{u"V"}});
  }
};

TEST_F(RecordHashTest, KeysAreOrderedTuplesOfRecordIDs) {
  TzdNRecordHash hash;
  hash.AddTable(OpenTable(u"L"));
  hash.AddTable(OpenTable(u"R"));
  const int64_t oneTwo[] = {1, 2}, twoOne[] = {2, 1};
  hash.AddKey(oneTwo);
  // Adding the same key twice is allowed and leaves the count at 1. The key is passed without a
  // length; it has one identifier for each added table, here two.
  hash.AddKey(oneTwo);
  EXPECT_EQ(hash.GetCount(), 1u);
  EXPECT_TRUE(hash.ExistsKey(oneTwo));
  EXPECT_FALSE(hash.ExistsKey(twoOne));
  // Low and high words folded, then rotated into the next identifier.
  const int64_t wide[] = {int64_t(0x0000000100000002), 3};
  // In the first identifier, low word 2 xor high word 1 gives 3, and shifting it left by one gives
  // 6. The second identifier folds to 3, and 6 xor 3 gives 5.
  EXPECT_EQ(TzdNRecordHash::KeyHash(wide, 2), ((3u << 1) ^ 3u));
}

TEST_F(RecordHashTest, CurrentRecordsMakeTheKey) {
  TzdSqlTableProxy* left = OpenTable(u"L");
  TzdSqlTableProxy* right = OpenTable(u"R");
  // Two rows in each table, so that one side can move on while the other stays.
  for (int32_t i = 0; i < 2; ++i) {
    ASSERT_EQ(PostRow(left, {TzdVariant::Integer(i)}), 0u);
    ASSERT_EQ(PostRow(right, {TzdVariant::Integer(i)}), 0u);
  }
  TzdNRecordHash hash;
  hash.AddTable(left);
  hash.AddTable(right);
  ASSERT_TRUE(left->First());
  ASSERT_TRUE(right->First());
  // Add and Exists without arguments take the key from the rows the tables stand on. Moving only
  // the right table changes the second half of the key, so the pair is no longer found.
  EXPECT_FALSE(hash.Exists());
  hash.Add();
  EXPECT_TRUE(hash.Exists());
  ASSERT_TRUE(right->Next());
  EXPECT_FALSE(hash.Exists());
}

TEST_F(RecordHashTest, GrowsPastFourKeysABucketAndFindsEveryKey) {
  TzdNRecordHash hash;
  hash.AddTable(OpenTable(u"L"));
  EXPECT_EQ(hash.GetBucketCount(), 16843u);
  // Four keys for each of the 16,843 buckets make 67,372, and one more crosses the limit. The loop
  // below stops just before that last key, so the bucket count must still be unchanged after it.
  constexpr int64_t kKeys = 4 * 16843 + 1;  // 67,373
  for (int64_t key = 1; key < kKeys; ++key) hash.AddKey(&key);
  EXPECT_EQ(hash.GetBucketCount(), 16843u);
  // This key is number 67,373, and adding it makes the table grow to 33,703 buckets.
  hash.AddKey(&kKeys);
  EXPECT_EQ(hash.GetBucketCount(), 33703u);
  EXPECT_EQ(hash.GetCount(), uint32_t(kKeys));
  // Growth changes which bucket a key belongs to, so every key is looked up again. The fatal
  // assertion stops at the first lost key instead of reporting thousands.
  for (int64_t key = 1; key <= kKeys; ++key) ASSERT_TRUE(hash.ExistsKey(&key)) << key;
  const int64_t absent = kKeys + 1;
  EXPECT_FALSE(hash.ExistsKey(&absent));
}

}  // namespace
