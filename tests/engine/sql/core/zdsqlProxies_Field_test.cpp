// The field proxy over the embedded engine: types as SQL sees them, scalar
// conversion with the pad rule, BLOB columns, grouped reads from index keys
// and the field list.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/storage/keys/zdsdKeyEngineComp.h"
#include "tests/engine/sql/core/zdsqlProxiesTestSupport.h"

namespace {

using namespace zdtest;

// Adds one helper to the table fixture. The tests here build a table, open a proxy on it and take
// fields by position with FieldC. Values are set after Insert and live in the record buffer; where
// a test is about stored rows it posts and moves back to the row.
class FieldProxyTest : public TableProxyFixture {
 protected:
  // The BLOB's length as the cursor reports it, 0xFFFFFFFF for a BLOB
  // that does not exist.
  static uint32_t BlobLength(TzdSqlFieldProxy* aField, int64_t aBlob) {
    // Asks the cursor and not the field proxy, so the answer is the stored byte count, before any
    // text conversion. An error code of any kind becomes 0xFFFFFFFF, which keeps it apart from a
    // BLOB that exists with length 0.
    uint32_t length = 0;
    const uint32_t code = aField->GetCursor()->BlobGetLength(aField->GetIndex(), aBlob, length, false);
    return code == 0 ? length : 0xFFFFFFFF;
  }
};

TEST_F(FieldProxyTest, TypesSizesAndNamesComeFromTheDescriptor) {
  Build(u"Types", {{u"Num", zdtAutoInc},
                   {u"Rev", zdtRecRev},
                   {u"Nom", zdtWideString, 12},
                   {u"Code", zdtGuid},
                   {u"Prix", zdtBCD, 10, 2}});
  TzdSqlTableProxy* table = OpenTable(u"Types");
  // Type is what the field reports to SQL, RealType the type the column was declared with. They
  // differ for the AutoInc and RecRev columns, which both show as Word32.
  struct TCase {
    TzdFieldType Type, RealType;
    int32_t HashSize;
  };
  // In column order, since the loop uses one index for both. The BCD entry's 8 is the physical
  // size checked further down, giving 8 * 4 = 32.
  const TCase cases[] = {
      {zdtWord32, zdtAutoInc, 16}, {zdtWord32, zdtRecRev, 16}, {zdtWideString, zdtWideString, 26 * 8},
      {zdtGuid, zdtGuid, 320},     {zdtBCD, zdtBCD, 8 * 4},
  };
  for (int32_t i = 0; i < 5; ++i) {
    TzdSqlFieldProxy* field = table->FieldC(i);
    EXPECT_EQ(field->GetType(), cases[i].Type) << i;
    EXPECT_EQ(field->GetRealType(), cases[i].RealType) << i;
    EXPECT_EQ(field->GetHashBufferSize(), cases[i].HashSize) << i;
    EXPECT_EQ(field->GetIndex(), i);
    EXPECT_FALSE(field->GetIsBlob());
  }
  TzdSqlFieldProxy* prix = table->FieldC(4);
  EXPECT_EQ(prix->GetSize(), 10);
  EXPECT_EQ(prix->GetDecimals(), 2);
  EXPECT_EQ(prix->GetPhysicalSize(), 8);
  EXPECT_EQ(prix->QualName(), u"Types.Prix");
  EXPECT_FALSE(prix->IsHidden());
  EXPECT_EQ(prix->GetLocaleDesc(), prix->GetDescriptor()->GetUsedLocaleDescriptor());
  EXPECT_EQ(prix->GetCodepage(), 0);  // no locale of its own
}

TEST_F(FieldProxyTest, ScalarsConvertWithThePadRuleAndNameTheFieldOnFailure) {
  Build(u"Valeurs", {{u"N", zdtInt16}, {u"Fixe", zdtShortString, 6, 1}, {u"Quand", zdtDateTime}, {u"D", zdtDouble}});
  TzdSqlTableProxy* table = OpenTable(u"Valeurs");
  // Insert gives a fresh record to set values in. It is not posted in this test, so the values
  // read back come from the record buffer.
  table->Insert();
  TzdSqlFieldProxy* n = table->FieldC(0);
  TzdSqlFieldProxy* fixe = table->FieldC(1);
  EXPECT_TRUE(n->SetValue(TzdVariant::UString(u"42"), true, true));
  EXPECT_EQ(n->GetValue(nullptr, false, zdtInt16, true).AsInt64(), 42);
  // Read as another type when asked.
  EXPECT_EQ(n->GetValue(nullptr, true, zdtInt8, true).GetType(), TzdVarType::ShortInt);

  ASSERT_TRUE(fixe->SetValue(TzdVariant::UString(u"ab"), true, false));
  // The last argument asks for padding: "ab" comes back filled with blanks to the column's six
  // characters, and without it as the two that were set.
  EXPECT_EQ(fixe->GetValue(nullptr, false, zdtShortString, true).AsText(), u"ab    ");
  EXPECT_EQ(fixe->GetValue(nullptr, false, zdtShortString, false).AsText(), u"ab");
  TzdSqlContext context(Proxy.get(), 0, nullptr);
  // The context can veto padding: the call below still passes true for it, yet the value comes
  // back unpadded. With a null context, as above, the argument decides alone.
  context.PadValues = false;
  EXPECT_EQ(fixe->GetValue(&context, false, zdtShortString, true).AsText(), u"ab");

  // The database proxy's format: ISO dates and the point.
  ASSERT_TRUE(table->FieldC(2)->SetValue(TzdVariant::UString(u"2024-02-29 10:30"), true, true));
  // A date reads as a count of days with the time as a fraction: 29 February 2024 is day 45351
  // counted from 30 December 1899, and 10:30 is 10.5 / 24 = 0.4375.
  EXPECT_DOUBLE_EQ(table->FieldC(2)->GetValue(nullptr, false, zdtDateTime, true).AsDouble(), 45351.4375);
  ASSERT_TRUE(table->FieldC(3)->SetValue(TzdVariant::UString(u"1.5"), true, true));
  EXPECT_DOUBLE_EQ(table->FieldC(3)->GetValue(nullptr, false, zdtDouble, true).AsDouble(), 1.5);

  // One value that is no number at all and one that is a number but above the Int16 maximum of
  // 32767. Both must raise, with the field's name added at the end of the message.
  for (const TzdVariant& bad : {TzdVariant::UString(u"abc"), TzdVariant::Integer(70000)}) {
    std::u16string message;
    EXPECT_NE(SqlRaised([&] { n->SetValue(bad, true, true); }, &message), 0u);
    EXPECT_TRUE(message.ends_with(u" [Field: N]")) << zdUtf16ToUtf8(message);
  }
  // Thirteen characters for a column of six: the value is refused, not cut to fit.
  EXPECT_THROW(fixe->SetValue(TzdVariant::UString(u"much too long"), false, true), EzdInternalSQLException);

  // False is no error here: SetValue returns whether the field ended up with a value, and failures
  // raise instead.
  EXPECT_FALSE(n->SetValue(TzdVariant(), true, true));
  EXPECT_TRUE(n->IsNull());
  EXPECT_TRUE(n->GetValue(nullptr, false, zdtInt16, true).IsNull());
}

TEST_F(FieldProxyTest, MemoBlobsAreCreatedTruncatedAndDeleted) {
  Build(u"Notes", {{u"Id"}, {u"Memo", zdtBlobMemo}, {u"Large", zdtBlobWideMemo}, {u"Octets", zdtBlob}});
  TzdSqlTableProxy* table = OpenTable(u"Notes");
  table->Insert();
  TzdSqlFieldProxy* memo = table->FieldC(1);
  EXPECT_TRUE(memo->GetIsBlob());
  EXPECT_TRUE(memo->IsNull());
  ASSERT_TRUE(memo->SetValue(TzdVariant::UString(u"d\u00E9j\u00E0 vu"), true, true));
  // The number is kept to show later that a second write reuses the same BLOB and that an empty
  // text deletes it.
  const int64_t blob = memo->GetBLOBNo();
  ASSERT_NE(blob, 0);
  EXPECT_EQ(BlobLength(memo, blob), 7u);  // one byte a character in the storage code page
  EXPECT_EQ(memo->GetValue(nullptr, false, zdtBlobMemo, true).AsText(), u"d\u00E9j\u00E0 vu");
  EXPECT_FALSE(memo->IsBlobRef());

  ASSERT_TRUE(memo->SetValue(TzdVariant::UString(u"vu"), true, true));  // shorter: cut
  EXPECT_EQ(memo->GetBLOBNo(), blob);
  EXPECT_EQ(BlobLength(memo, blob), 2u);
  EXPECT_EQ(memo->GetBlobValue().AsText(), u"vu");
  ASSERT_TRUE(memo->SetValue(TzdVariant::Integer(12345), true, true));  // its text
  EXPECT_EQ(memo->GetBlobValue().AsText(), u"12345");

  // An empty text counts as NULL for a memo, so the BLOB itself goes as well as the field's
  // reference to it. The number saved above then no longer leads to anything.
  EXPECT_FALSE(memo->SetValue(TzdVariant::UString(u""), true, true));
  EXPECT_TRUE(memo->IsNull());
  EXPECT_EQ(BlobLength(memo, blob), 0xFFFFFFFFu);                      // deleted
  EXPECT_FALSE(memo->SetValue(TzdVariant::UString(u""), true, true));  // nothing to delete

  TzdSqlFieldProxy* wide = table->FieldC(2);
  ASSERT_TRUE(wide->SetValue(TzdVariant::UString(u"\u0416\u6587"), true, true));
  // Two characters of two bytes each, as a wide memo stores UTF-16.
  EXPECT_EQ(BlobLength(wide, wide->GetBLOBNo()), 4u);
  EXPECT_EQ(wide->GetValue(nullptr, false, zdtBlobWideMemo, true).AsText(), u"\u0416\u6587");
  TzdSqlFieldProxy* bytes = table->FieldC(3);
  // The zero in the middle shows that the length comes from the array and that a zero byte does
  // not end the value.
  ASSERT_TRUE(bytes->SetValue(TzdVariant::ByteArray({1, 0, 2}), true, true));
  EXPECT_EQ(bytes->GetValue(nullptr, false, zdtBlob, true).GetBytes(), (std::vector<uint8_t>{1, 0, 2}));
  ASSERT_TRUE(bytes->SetValue(TzdVariant::UString(u"A"), true, true));  // UTF-16 bytes
  // A plain BLOB has no text encoding, so "A" is stored as its UTF-16 unit 0x0041, low byte first.
  // The three bytes from before are cut to these two.
  EXPECT_EQ(bytes->GetBlobValue().GetBytes(), (std::vector<uint8_t>{0x41, 0}));

  // The row keeps its BLOBs once posted.
  table->FieldC(0)->SetValue(TzdVariant::Integer(1), true, true);
  ASSERT_EQ(table->Post(false), 0u);
  ASSERT_TRUE(table->First());
  EXPECT_EQ(table->FieldC(2)->GetBlobValue().AsText(), u"\u0416\u6587");
  EXPECT_TRUE(table->FieldC(1)->GetValue(nullptr, false, zdtBlobMemo, true).IsNull());

  // A BLOB of length 0 reads as NULL; number 0 makes the field NULL.
  TzdBlobNumber empty = 0;
  // Creates a BLOB for field 1, the memo, and writes nothing to it. IsNull then looks at the
  // field's number, which is set, while GetValue looks at the content, which is empty, so the two
  // answers differ.
  ASSERT_EQ(table->GetCursor()->BlobCreate(1, empty), 0u);
  memo->SetBLOBNo(empty);
  EXPECT_FALSE(memo->IsNull());
  EXPECT_TRUE(memo->GetValue(nullptr, false, zdtBlobMemo, true).IsNull());
  memo->SetBLOBNo(0);
  EXPECT_TRUE(memo->IsNull());
  EXPECT_EQ(memo->GetBLOBNo(), 0);
}

TEST_F(FieldProxyTest, AFailingBlobReadRaisesInsteadOfGivingAValue) {
  Build(u"Notes", {{u"Memo", zdtBlobMemo}});
  TzdSqlTableProxy* table = OpenTable(u"Notes");
  table->Insert();
  TzdSqlFieldProxy* memo = table->FieldC(0);
  // The number is stored unchecked, so the error shows up when the BLOB is used. Setting NULL
  // fails too, because it has to delete the BLOB the field refers to.
  memo->SetBLOBNo(0x7FFF0000);  // no such BLOB
  EXPECT_THROW(memo->GetValue(nullptr, false, zdtBlobMemo, true), EzdSqlFieldProxyException);
  EXPECT_THROW(memo->SetValue(TzdVariant::UString(u"x"), true, true), EzdSqlFieldProxyException);
  EXPECT_THROW(memo->SetValue(TzdVariant::Null(), true, true), EzdSqlFieldProxyException);
}

TEST_F(FieldProxyTest, GroupedReadsComeFromTheIteratedKey) {
  Build(u"Groupe", {{u"Ville", zdtShortString, 12}, {u"Rang"}, {u"Hors"}}, [](TzdDataDictionary& d) {
    AddIndex(d, u"VR", {0, 1});
  });
  TzdSqlTableProxy* table = OpenTable(u"Groupe");
  TzdBaseTableDescriptor* descriptor = table->GetCursor()->GetTableDescriptor();
  std::unique_ptr<TzdBaseKeyEngine, TzdFreeDeleter> engine(TzdBaseKeyEngine::CreateFor(
      descriptor->GetIndicesDescriptor()->GetDescriptorFromName(u"VR")->GetKeyDescriptor()));
  table->Insert();
  // Rang is left unset on purpose, so that the key carries a NULL in its second segment.
  table->FieldC(0)->SetValue(TzdVariant::UString(u"Lyon"), true, true);
  table->FieldC(2)->SetValue(TzdVariant::Integer(9), true, true);
  std::vector<uint8_t> key(engine->GetKeyLength());
  ASSERT_EQ(engine->BuildKey(table->GetRecordBuffer(), key.data(), 0, true), 0u);
  // From here a correct value can come from nowhere but the key.
  table->NullRecord();  // the record no longer holds the values

  TzdSqlContext context(Proxy.get(), 0, nullptr);
  // These two members switch GetValue from the record to the key: the engine knows the layout of
  // the segments, the other points at the key's bytes. Both are borrowed, so the engine and the
  // key must outlive the reads.
  context.fIteratorData = static_cast<TzdBaseKeyEngine*>(engine.get());
  context.fIteratorValues = key.data();
  EXPECT_EQ(table->FieldByName(u"VILLE")->GetValue(&context, false, zdtShortString, true).AsText(), u"Lyon");
  EXPECT_TRUE(table->FieldC(1)->GetValue(&context, false, zdtInt32, true).IsNull());
  std::u16string message;
  // Hors is no segment of the index. The read raises and does not fall back to the record, whose
  // value need not belong to the group.
  EXPECT_NE(SqlRaised([&] { table->FieldC(2)->GetValue(&context, false, zdtInt32, true); }, &message), 0u);
  EXPECT_EQ(message, u"Referenced field \"Hors\" must be in the grouping list.");
}

// A table cursor whose BLOB writes fail while Fail is set, as a device
// that refuses them would; it remembers the BLOBs it made.
class TFailingBlobCursor : public TzdServerTableCursor {
 public:
  ZD_CLASS_NAME(TFailingBlobCursor)
  using TzdServerTableCursor::TzdServerTableCursor;
  // The real BLOB is made first, and its number is noted only on success.
  uint32_t sbcBlobCreate(int32_t aFieldNo, TzdBlobNumber& aBlobNr) override {
    const uint32_t code = TzdServerTableCursor::sbcBlobCreate(aFieldNo, aBlobNr);
    if (code == 0) Made.push_back(aBlobNr);
    return code;
  }
  uint32_t sbcBlobWrite(int32_t aFieldNo, TzdBlobNumber aBlobNr, uint32_t aOffset, uint32_t aLen,
                        const void* aBlob) override {
    // Refused before the base class is reached, so no byte is stored. Creation still works, which
    // leaves the field proxy with a new, empty BLOB to clean up.
    if (Fail) return uint32_t(zdSetMessage(9218, u"No space left on device"));
    return TzdServerTableCursor::sbcBlobWrite(aFieldNo, aBlobNr, aOffset, aLen, aBlob);
  }
  bool Fail = false;
  // Numbers stay here after their BLOBs are deleted, so that a test can look them up again.
  std::vector<TzdBlobNumber> Made;
};

TEST_F(FieldProxyTest, AFailedBlobWriteRaisesAndLeavesNoBlobBehind) {
  Build(u"Notes", {{u"Id"}, {u"Memo", zdtBlobMemo}});
  TzdServerBaseTable* stored = nullptr;
  bool readOnly = false;
  ASSERT_EQ(Database->sdGetTable(stored, u"Notes", false, readOnly, false, u""), 0u);
  // Built by hand, where the other tests use OpenTable, so that the proxy's BLOB calls go through
  // the overrides above.
  auto* cursor = zdCreate<TFailingBlobCursor>(Database, stored, 0, omReadWrite, smShared, false);
  TzdSqlTableProxy* table =
      Keep(zdCreate<TzdSqlTableProxy>(nullptr, Proxy.get(), cursor, u"Notes", u"", somWriteShared, false));
  TzdSqlFieldProxy* memo = table->FieldC(1);
  table->Insert();
  cursor->Fail = true;
  // The cursor's own code must reach the caller unchanged. The next line repeats the write to
  // check the exception's type.
  EXPECT_EQ(SqlRaised([&] { memo->SetValue(TzdVariant::UString(u"texte"), true, true); }), 9218u);
  EXPECT_THROW(memo->SetValue(TzdVariant::UString(u"texte"), true, true), EzdSqlFieldProxyException);
  EXPECT_TRUE(memo->IsNull());
  // Two failed writes, two BLOBs: the field was NULL again after the first failure, so the second
  // had to create its own.
  ASSERT_EQ(cursor->Made.size(), 2u);
  for (TzdBlobNumber blob : cursor->Made) {
    uint32_t length = 0;
    EXPECT_EQ(cursor->BlobGetLength(1, blob, length, false), 11896u);  // deleted again
  }

  // A write over an existing BLOB that fails raises too.
  cursor->Fail = false;
  // This time the write succeeds and the field keeps its BLOB, so the failure below hits an
  // overwrite and not a creation.
  ASSERT_TRUE(memo->SetValue(TzdVariant::UString(u"premier"), true, true));
  cursor->Fail = true;
  EXPECT_THROW(memo->SetValue(TzdVariant::UString(u"second"), true, true), EzdSqlFieldProxyException);
  cursor->Fail = false;
  table->FieldC(0)->SetValue(TzdVariant::Integer(1), true, true);
  // The earlier failures must not keep the row from being posted.
  ASSERT_EQ(table->Post(false), 0u);
}

TEST(SqlFieldList, FindsTheFirstFieldOfANameInAnyCase) {
  // The list answers names as given when added; a proxy without a cursor
  // has no descriptor, so the names come from a small descendant.
  class TNamed : public TzdSqlFieldProxy {
   public:
    TNamed(std::u16string aName, int32_t aIndex) : TzdSqlFieldProxy(nullptr, aIndex), fName(std::move(aName)) {}
    std::u16string Name() override { return fName; }

   private:
    std::u16string fName;
  };
  TzdSQLFieldList list(nullptr);
  // AddField returns the position and accepts a name that differs from an earlier one in case
  // alone. The lookup by name then gives the one added first, while the second can still be
  // reached by position.
  EXPECT_EQ(list.AddField(zdCreate<TNamed>(u"NAME", 0)), 0);
  EXPECT_EQ(list.AddField(zdCreate<TNamed>(u"name", 1)), 1);
  EXPECT_EQ(list.Count(), 2);
  EXPECT_EQ(list.FieldByName(u"Name")->GetIndex(), 0);
  EXPECT_EQ(list.GetName(1), u"name");
  // An unknown name gives a null pointer and no exception, so callers have to check the result.
  EXPECT_EQ(list.FieldByName(u"Nom"), nullptr);
  list.Clear();
  EXPECT_EQ(list.Count(), 0);
}

}  // namespace
