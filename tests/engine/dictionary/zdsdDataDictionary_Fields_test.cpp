/*
 * Checks how field types, field descriptors and lists of fields behave, from looking up a type by
 * name to saving a list and loading it back. Tests build a TFields, add fields, then read offsets
 * and lengths or work on a plain byte buffer of GetRecordLength bytes. A record is the fields
 * packed without gaps, followed by a null bitmap of 32-bit words with one bit per field; the
 * dictionary version decides whether that bitmap starts on a multiple of four. The stream tests
 * compare saved bytes with reloaded lists and also load bodies built by FieldsBody, where the
 * error code tells which check stopped the load.
 */
#include "engine/dictionary/zdsdDataDictionary_Fields.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdTypes.h"
#include "zdsdDictionaryTestSupport.h"

namespace {

using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;
using zd_test::TzdTestPositionUser;

// A dictionary with a fields descriptor below it.
struct TFields {
  // The version is set before a field is added because it decides where the null bitmap starts:
  // with 18 bytes of fields, version 1 puts it at 18 and the default version at 20.
  explicit TFields(int32_t aVersion = kzdDataDictionaryVersion) {
    Dictionary.SetVersion(aVersion);
    Fields.reset(zdCreate<TzdFieldsDescriptor>(&Dictionary));
  }
  // Adds with an empty description and the default field class; tests that need either call
  // AddField on the list directly.
  TzdFieldDescriptor* Add(const std::u16string& aName, TzdFieldType aType, int32_t aUnits = 0, int32_t aDecPl = 0,
                          bool aRequired = false) {
    return Fields->AddField(aName, u"", aType, aUnits, aDecPl, aRequired);
  }
  // Reads the offsets in field order, so one comparison shows the whole layout after an insert, a
  // move or a removal.
  std::vector<int32_t> Offsets() const {
    std::vector<int32_t> offsets;
    for (int32_t i = 0; i < Fields->GetFieldCount(); ++i) offsets.push_back(Fields->GetFieldDescriptor(i)->GetOffset());
    return offsets;
  }
  TzdDataDictionary Dictionary;
  // Declared after Dictionary so that it is destroyed first, because the descriptor was created
  // with a pointer to that dictionary.
  TzdItemPtr<TzdFieldsDescriptor> Fields;
};

TEST(FieldTypeTest, NamesAndLookups) {
  EXPECT_EQ(zdFieldTypeFromName(u"national character varying"), zdtWideString);
  EXPECT_EQ(zdFieldTypeFromName(u"DECIMAL"), zdtBCD);
  EXPECT_EQ(zdFieldTypeFromName(u"Character"), zdtNullString);
  EXPECT_EQ(zdFieldTypeFromName(u"IMAGE"), zdtBlobGraphic);
  // The lookup ignores letter case but does not trim, so a trailing blank makes the name unknown
  // and raises an error.
  EXPECT_EQ(ErrorCodeOf([] { zdFieldTypeFromName(u"MONEY "); }), 8712u);
  EXPECT_EQ(ErrorCodeOf([] { zdFieldTypeFromName(u""); }), 8712u);
  EXPECT_EQ(std::u16string(zdFieldTypeNames(zdtBlobWideMemo).TypeName), u"zdtBLOBWideMemo");
  EXPECT_EQ(std::u16string(zdFieldTypeNames(zdtWideChar).DisplayName), u"Wide Char");
  TzdFieldType type = zdtBoolean;
  EXPECT_TRUE(zdFieldTypeFromEnumName(u"ZDTFMTBCD", type));
  EXPECT_EQ(type, zdtFmtBCD);
  // Enum names are a separate set from the type names above: DECIMAL is known there, but
  // zdtDecimal is not an enum name. This lookup reports failure by its result and does not raise.
  EXPECT_FALSE(zdFieldTypeFromEnumName(u"zdtDecimal", type));
  EXPECT_EQ(zdParamDirectionFromName(u"inout"), zdptInputOutput);
  EXPECT_EQ(zdParamDirectionFromName(u"Result"), zdptResult);
  // An unknown direction gives zdptUnknown where an unknown type name raises an error.
  EXPECT_EQ(zdParamDirectionFromName(u"IN "), zdptUnknown);
}

// Compatibility follows how a value is stored, and it is narrower than equal size: zdtInt32 and
// zdtWord32 do not match, and neither do zdtDate and zdtDateTime, while zdtInterval and
// zdtDateTime do.
TEST(FieldTypeTest, StorageCompatibility) {
  EXPECT_TRUE(zdFieldTypesCompatible(zdtWord32, zdtRecRev));
  EXPECT_TRUE(zdFieldTypesCompatible(zdtFmtBCD, zdtCurrency));
  EXPECT_TRUE(zdFieldTypesCompatible(zdtInterval, zdtDateTime));
  EXPECT_TRUE(zdFieldTypesCompatible(zdtBlobWideMemo, zdtBlob));
  EXPECT_FALSE(zdFieldTypesCompatible(zdtInt32, zdtWord32));
  EXPECT_FALSE(zdFieldTypesCompatible(zdtDate, zdtDateTime));
  EXPECT_FALSE(zdFieldTypesCompatible(zdtNullString, zdtWideString));
}

TEST(FieldTypeTest, SetupFieldNormalises) {
  // One request to zdSetupFieldType and the values it must leave behind. Units, DecPl and Required
  // go in and may be changed; the length is purely a result.
  struct Case {
    TzdFieldType Type;
    int32_t Units, DecPl;
    bool Required;
    int32_t WantUnits, WantDecPl, WantLength;
    bool WantRequired;
  };
  // Some rows traced: FmtBCD 10,12 needs more digits than decimals, so units become 13, and the
  // length is 13 halved and rounded up, plus 2, which is 9. WideString 20 takes 21 two-byte
  // characters with its terminator, so 42. ShortString 300 is cut to 255 and gets a length byte,
  // so 256. A ShortString with non-zero decimals gets them set to its units, so 10,1 becomes
  // 10,10. AutoInc and RecRev lose the required flag.
  const Case cases[] = {
      {zdtCurrency, 0, 7, false, 20, 4, 8, false},
      {zdtCurrency, 3, 3, false, 4, 3, 8, false},
      {zdtBCD, 30, 2, false, 18, 2, 8, false},
      {zdtFmtBCD, 10, 12, false, 13, 12, 9, false},
      {zdtFmtBCD, 80, -1, false, 64, 0, 34, false},
      {zdtShortString, 300, 0, false, 255, 0, 256, false},
      {zdtShortString, 10, 1, false, 10, 10, 11, false},
      {zdtWideString, 20, 0, false, 20, 0, 42, false},
      {zdtNullString, 5, 0, true, 5, 0, 6, true},
      {zdtAutoInc, 3, 2, true, 10, 0, 4, false},
      {zdtRecRev, 0, 0, true, 10, 0, 4, false},
      {zdtInt16, 9, 2, false, 5, 0, 2, false},
      {zdtByte, 2, 0, false, 2, 0, 1, false},
      {zdtDouble, 7, 3, false, 7, 3, 8, false},
      {zdtExtended, 0, 0, false, 0, 0, 10, false},
      {zdtGuid, 5, 5, false, 0, 0, 16, false},
      {zdtByteArray, 12, 4, false, 12, 0, 12, false},
  };
  for (const Case& c : cases) {
    // The length starts at -7, which no row expects, so a type that left it unset would fail the
    // comparison.
    int32_t units = c.Units, decPl = c.DecPl, length = -7;
    bool required = c.Required;
    zdSetupFieldType(c.Type, units, decPl, required, length);
    EXPECT_EQ(units, c.WantUnits) << int(c.Type);
    EXPECT_EQ(decPl, c.WantDecPl) << int(c.Type);
    EXPECT_EQ(length, c.WantLength) << int(c.Type);
    EXPECT_EQ(required, c.WantRequired) << int(c.Type);
  }
}

TEST(FieldsTest, RecordLayout) {
  TFields f;
  f.Add(u"Flag", zdtBoolean);
  f.Add(u"Count", zdtInt32);
  f.Add(u"Code", zdtShortString, 10);
  // Offsets are running sums of the lengths 1, 4 and 11, with no padding before the four-byte
  // Count.
  EXPECT_EQ(f.Offsets(), (std::vector<int32_t>{0, 1, 5}));
  EXPECT_EQ(f.Fields->GetLogRecLen(), 16);
  EXPECT_EQ(f.Fields->GetLogicalRecordLength(), 16);
  // Three fields need one 4-byte bitmap word, so the record is 16 + 4 = 20 bytes.
  EXPECT_EQ(f.Fields->GetRecordLength(), 20);
  f.Add(u"Small", zdtInt16);
  EXPECT_EQ(f.Fields->GetLogRecLen(), 18);
  // The fields now end at 18, and the bitmap moves up to the next multiple of four, 20; its word
  // makes the record 24.
  EXPECT_EQ(f.Fields->GetLogicalRecordLength(), 20);
  EXPECT_EQ(f.Fields->GetRecordLength(), 24);

  TFields v1(1);
  v1.Add(u"Flag", zdtBoolean);
  v1.Add(u"Count", zdtInt32);
  v1.Add(u"Code", zdtShortString, 10);
  EXPECT_EQ(v1.Fields->GetLogicalRecordLength(), 16);
  v1.Add(u"Small", zdtInt16);
  EXPECT_EQ(v1.Fields->GetLogicalRecordLength(), 18);  // the bitmap right after the last field
  // The bitmap ends at 18 + 4 = 22, and the total is still rounded up to 24. The record length
  // alone therefore cannot tell the two layouts apart.
  EXPECT_EQ(v1.Fields->GetRecordLength(), 24);
  v1.Fields->UpdateLogRecLenAlign();  // the upgrade step aligns it
  EXPECT_EQ(v1.Fields->GetLogicalRecordLength(), 20);
}

// Each change recomputes the offsets, and the recomputation must keep the version 1 rule. If a
// step aligned the bitmap, it would be looked for at a different place in the record.
TEST(FieldsTest, VersionOneBitmapStaysUnalignedThroughEveryChange) {
  TFields v1(1);
  v1.Add(u"A", zdtInt32);
  v1.Add(u"B", zdtInt16);
  EXPECT_EQ(v1.Fields->GetLogicalRecordLength(), 6);
  v1.Fields->InsertFieldAt(0, u"C", u"", zdtBoolean, 0, 0, false);
  EXPECT_EQ(v1.Fields->GetLogicalRecordLength(), 7);
  v1.Fields->MoveField(0, 2);
  // The order is now A, B, C with lengths 4, 2 and 1, which gives 0, 4 and 6.
  EXPECT_EQ(v1.Offsets(), (std::vector<int32_t>{0, 4, 6}));
  EXPECT_EQ(v1.Fields->GetLogicalRecordLength(), 7);
  v1.Fields->RemoveField(1);
  EXPECT_EQ(v1.Fields->GetLogicalRecordLength(), 5);
  v1.Fields->UpdateSetupAndOffsets();
  EXPECT_EQ(v1.Fields->GetLogicalRecordLength(), 5);
  // A and C take 5 bytes and the bitmap word ends at 9, which is rounded up to 12.
  EXPECT_EQ(v1.Fields->GetRecordLength(), 12);
}

TEST(FieldsTest, ThirtyThreeFieldsNeedTwoBitmapWords) {
  TFields f;
  for (int i = 0; i < 33; ++i) f.Add(u"F" + zdIntToStr(i), zdtBoolean);
  // The 33 one-byte fields are aligned to 36, and 33 bits need two words, so the record is 36 + 8
  // = 44 bytes.
  EXPECT_EQ(f.Fields->GetLogicalRecordLength(), 36);
  EXPECT_EQ(f.Fields->GetRecordLength(), 44);
  // The buffer is filled with 0xAB so that a byte InitRecord fails to write shows up in the checks
  // below.
  std::vector<uint8_t> record(44, 0xAB);
  f.Fields->InitRecord(record.data());
  for (int i = 0; i < 36; ++i) EXPECT_EQ(record[i], 0) << i;
  // Null bits are set in whole bytes: 33 fields need five bytes, 36 to 40, although just bit 0 of
  // byte 40 belongs to a field. The three bytes left in the second word are zero.
  for (int i = 36; i < 41; ++i) EXPECT_EQ(record[i], 0xFF) << i;
  for (int i = 41; i < 44; ++i) EXPECT_EQ(record[i], 0) << i;
  for (int i = 0; i < 33; ++i) EXPECT_TRUE(f.Fields->IsRecordFieldNull(i, record.data()));
  // Field 32 is bit 0 of the second little-endian word.
  f.Fields->SetRecordFieldNull(32, record.data(), false);
  EXPECT_EQ(record[40], 0xFE);
  // Field 31 is the top bit of byte 39, the last of the first word, and must not be touched when
  // its neighbour in the next word changes.
  EXPECT_TRUE(f.Fields->IsRecordFieldNull(31, record.data()));
}

TEST(FieldsTest, RecordFieldAccess) {
  TFields f;
  f.Add(u"Id", zdtInt32);
  f.Add(u"Name", zdtShortString, 4);
  std::vector<uint8_t> record(static_cast<size_t>(f.Fields->GetRecordLength()));
  f.Fields->InitRecord(record.data());
  const int32_t id = 0x01020304;
  // Storing a value also clears the null bit that InitRecord had set, so the caller needs no
  // separate call.
  f.Fields->SetRecordField(0, record.data(), &id);
  EXPECT_FALSE(f.Fields->IsRecordFieldNull(0, record.data()));
  EXPECT_EQ(std::memcmp(record.data(), "\x04\x03\x02\x01", 4), 0);
  int32_t read = 0;
  bool isNull = true;
  f.Fields->GetRecordField(0, record.data(), isNull, &read);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(read, id);
  // A missing record reads as a null field and does not raise.
  f.Fields->GetRecordField(0, nullptr, isNull, &read);
  EXPECT_TRUE(isNull);
  // A null value pointer sets the null bit and also zeroes the field's bytes, so no old value
  // remains in the record.
  f.Fields->SetRecordField(0, record.data(), nullptr);
  EXPECT_TRUE(f.Fields->IsRecordFieldNull(0, record.data()));
  EXPECT_EQ(std::memcmp(record.data(), "\0\0\0\0", 4), 0);
  EXPECT_EQ(f.Fields->GetRecordFieldForFilter(0, record.data()), nullptr);
  EXPECT_EQ(ErrorTextOf([&] { f.Fields->IsRecordFieldNull(2, record.data()); }), u"Index out of bounds: 2");
  EXPECT_EQ(ErrorCodeOf([&] { f.Fields->SetRecordFieldNull(-1, record.data(), true); }), 9999u);

  // The filter view of a ShortString: its length byte, never past the field.
  const uint8_t text[5] = {200, 'a', 'b', 'c', 'd'};
  // The length byte claims 200 characters, but the field holds 4, so the filter view must report a
  // size of 4.
  f.Fields->SetRecordField(1, record.data(), text);
  TzdFieldType type = zdtBoolean;
  int32_t size = 0;
  const void* value = nullptr;
  uint32_t codePage = 0;
  ASSERT_TRUE(f.Fields->GetFieldForFilter(1, u"", record.data(), type, size, isNull, value, codePage));
  EXPECT_EQ(type, zdtShortString);
  EXPECT_FALSE(isNull);
  EXPECT_EQ(size, 4);
  // Name starts at offset 4, after the four-byte Id, and the view skips its length byte, which
  // gives 5.
  EXPECT_EQ(value, record.data() + 5);
  EXPECT_EQ(codePage, 0u);  // no locale anywhere
  // An index past the end gives false here, unlike IsRecordFieldNull above, which raises for the
  // same index.
  EXPECT_FALSE(f.Fields->GetFieldForFilter(2, u"", record.data(), type, size, isNull, value, codePage));
  ASSERT_TRUE(f.Fields->GetRecordFieldForFilter(1, record.data(), type, size, value));
  // This overload returns the stored field as it is, length byte included, so the size is 5 where
  // the view above gave 4.
  EXPECT_EQ(size, 5);
  f.Fields->SetRecordFieldNull(1, record.data(), true);
  EXPECT_FALSE(f.Fields->GetRecordFieldForFilter(1, record.data(), type, size, value));
  EXPECT_EQ(value, nullptr);
}

TEST(FieldsTest, NamesAreUniqueIgnoringCase) {
  TFields f;
  TzdFieldDescriptor* price = f.Add(u"Price", zdtInt32);
  f.Add(u"Qty", zdtInt32);
  EXPECT_EQ(ErrorTextOf([&] { f.Add(u"PRICE", zdtInt32); }), u"Duplicated field name: PRICE");
  // A field's own current name counts as taken too, so renaming to the same name is refused.
  EXPECT_EQ(ErrorCodeOf([&] { price->ChangeName(u"Price"); }), 10009u);
  EXPECT_EQ(ErrorCodeOf([&] { price->ChangeName(u"qty"); }), 10009u);
  EXPECT_EQ(ErrorCodeOf([&] { f.Add(u"", zdtInt32); }), 10038u);
  EXPECT_EQ(ErrorCodeOf([&] { f.Add(u"a:b", zdtInt32); }), 10038u);
  // A trailing blank breaks the naming rule, and it gets that error and not the duplicate one.
  EXPECT_EQ(ErrorCodeOf([&] { price->ChangeName(u"Price "); }), 10038u);
  price->ChangeName(u"Cost");
  EXPECT_EQ(f.Fields->GetFieldFromName(u"COST"), 0);
  EXPECT_EQ(f.Fields->GetFieldFromName(u"Price"), -1);
  EXPECT_EQ(f.Fields->GetFieldCount(), 2);
  // Without a dictionary above, the layout cannot be decided.
  TzdItemPtr<TzdFieldsDescriptor> loose(zdCreate<TzdFieldsDescriptor>(nullptr));
  EXPECT_EQ(ErrorCodeOf([&] { loose->AddField(u"A", u"", zdtInt32, 0, 0, false); }), 8712u);
  // The refused field must not stay in the list, or the count would disagree with the layout.
  EXPECT_EQ(loose->GetFieldCount(), 0);
}

// AddField passes its arguments through the same normalisation as zdSetupFieldType, so the
// descriptor holds the adjusted values and not those asked for.
TEST(FieldsTest, AddedFieldsAreNormalised) {
  TFields f;
  TzdFieldDescriptor* id = f.Add(u"Id", zdtAutoInc, 0, 0, true);
  EXPECT_FALSE(id->GetRequired());
  TzdFieldDescriptor* amount = f.Add(u"Amount", zdtCurrency, 0, 7);
  EXPECT_EQ(amount->GetUnits(), 20);
  EXPECT_EQ(amount->GetDecPl(), 4);
  EXPECT_EQ(amount->GetLength(), 8);
  TzdFieldDescriptor* exact = f.Add(u"Exact", zdtFmtBCD, 10, 12);
  EXPECT_EQ(exact->GetUnits(), 13);
  EXPECT_EQ(exact->GetLength(), 9);
  EXPECT_EQ(f.Add(u"Code", zdtShortString, 300)->GetLength(), 256);
  EXPECT_EQ(f.Add(u"Label", zdtWideString, 20)->GetLength(), 42);
  EXPECT_EQ(ErrorTextOf([&] { f.Add(u"Bad", zdtByteArray, -1); }), u"Units must be > 0");
  // The five accepted fields remain; the one with negative units left no trace.
  EXPECT_EQ(f.Fields->GetFieldCount(), 5);
}

// The text shows the number, the name and the type, with units and decimals just where the type
// uses them: both for FmtBCD, units alone for WideString, neither for Int32 or Blob.
TEST(FieldsTest, ToStringOfAField) {
  TFields f;
  f.Add(u"A", zdtInt32);
  f.Add(u"B", zdtWideString, 20);
  f.Add(u"C", zdtBlob);
  TzdFieldDescriptor* price = f.Add(u"Price", zdtFmtBCD, 12, 2);
  EXPECT_EQ(price->ToString(), u"[3] Price - FmtBCD(12,2)");
  EXPECT_EQ(f.Fields->GetFieldDescriptor(0)->ToString(), u"[0] A - Int32");
  EXPECT_EQ(f.Fields->GetFieldDescriptor(1)->ToString(), u"[1] B - WideString(20)");
  EXPECT_EQ(f.Fields->GetFieldDescriptor(2)->ToString(), u"[2] C - Blob");
}

TEST(FieldsTest, EqualityUsesStorageCompatibleTypes) {
  TFields a, b, c;
  a.Fields->AddField(u"Id", u"Key", zdtWord32, 10, 0, false);
  // AutoInc asks for 0 units but is given 10, which matches the Word32 field of the first list.
  b.Fields->AddField(u"Id", u"Key", zdtAutoInc, 0, 0, false);
  // The units differ, 9 against 10, while type and length agree. IsEqual sees that difference and
  // HasSameFields ignores it.
  c.Fields->AddField(u"Id", u"Key", zdtWord32, 9, 0, false);
  EXPECT_TRUE(a.Fields->GetFieldDescriptor(0)->IsEqual(b.Fields->GetFieldDescriptor(0)));
  EXPECT_TRUE(a.Fields->IsEqual(b.Fields.get()));
  EXPECT_FALSE(a.Fields->GetFieldDescriptor(0)->IsEqual(c.Fields->GetFieldDescriptor(0)));
  b.Fields->GetFieldDescriptor(0)->SetDesc(u"Other");
  EXPECT_FALSE(a.Fields->IsEqual(b.Fields.get()));
  b.Fields->GetFieldDescriptor(0)->SetDesc(u"Key");
  b.Fields->GetFieldDescriptor(0)->AddLocaleDescriptor();
  EXPECT_FALSE(a.Fields->IsEqual(b.Fields.get()));
  // Same lengths and compatible types are the same fields for a restructure.
  c.Fields->AddField(u"Memo", u"", zdtBlobMemo, 0, 0, false);
  a.Fields->AddField(u"Data", u"", zdtBlob, 0, 0, false);
  // The 7 is there to show that HasSameFields replaces the contents of the vector; the result
  // holds index 1, the Memo and Data pair.
  std::vector<int32_t> blobs{7};
  EXPECT_TRUE(a.Fields->HasSameFields(c.Fields.get(), &blobs));
  EXPECT_EQ(blobs, (std::vector<int32_t>{1}));
  EXPECT_TRUE(a.Fields->HasBlobFields(nullptr));
  // One field against two can never be the same set.
  EXPECT_FALSE(b.Fields->HasSameFields(a.Fields.get(), nullptr));
}

TEST(FieldsTest, StructuralChangesNotifyAndRenumber) {
  TFields f;
  f.Add(u"A", zdtInt32);
  f.Add(u"B", zdtInt32);
  f.Add(u"C", zdtInt16);
  // The user watches index 1, where B stands, and its Number must follow B through the changes
  // below.
  TzdItemPtr<TzdTestPositionUser> onB(zdCreate<TzdTestPositionUser>(nullptr, 1));
  f.Fields->AddFieldChangeNotify(onB.get());

  f.Fields->InsertFieldAt(1, u"X", u"", zdtBoolean, 0, 0, false);
  EXPECT_EQ(onB->Number, 2);
  // X takes one byte at 4, so B moves from 4 to 5 and C from 8 to 9.
  EXPECT_EQ(f.Offsets(), (std::vector<int32_t>{0, 4, 5, 9}));
  EXPECT_EQ(f.Fields->GetFieldDescriptor(2)->GetNumber(), 2);
  EXPECT_EQ(f.Fields->GetLogRecLen(), 11);

  f.Fields->MoveField(2, 0);
  EXPECT_EQ(onB->Number, 0);
  EXPECT_EQ(f.Fields->GetFieldDescriptor(0)->GetName(), u"B");
  // The order is now B, A, X, C with lengths 4, 4, 1 and 2.
  EXPECT_EQ(f.Offsets(), (std::vector<int32_t>{0, 4, 8, 9}));

  // The user of B refuses its removal: nothing changes.
  onB->RefuseRemoval = true;
  // The users are asked before anything is removed, so a refusal leaves the list, the numbers and
  // the offsets as they were.
  EXPECT_EQ(ErrorCodeOf([&] { f.Fields->RemoveField(0); }), 15502u);
  EXPECT_EQ(f.Fields->GetFieldCount(), 4);
  EXPECT_EQ(f.Fields->GetFieldDescriptor(0)->GetName(), u"B");
  EXPECT_EQ(onB->Number, 0);

  f.Fields->RemoveField(1);  // A
  EXPECT_EQ(onB->Number, 0);
  EXPECT_EQ(f.Offsets(), (std::vector<int32_t>{0, 4, 5}));
  f.Fields->RemoveField(9);  // outside: nothing

  // The log is emptied so that the check after the three refused calls proves that arguments are
  // tested before users are notified.
  onB->Calls.clear();
  EXPECT_EQ(ErrorCodeOf([&] { f.Fields->InsertFieldAt(4, u"Y", u"", zdtBoolean, 0, 0, false); }), 9999u);
  EXPECT_EQ(ErrorTextOf([&] { f.Fields->MoveField(0, 3); }), u"Index out of bounds: 3");
  EXPECT_EQ(ErrorCodeOf([&] { f.Fields->InsertFieldAt(0, u"b", u"", zdtBoolean, 0, 0, false); }), 10009u);
  EXPECT_TRUE(onB->Calls.empty());

  onB->RefuseRemoval = false;
  f.Fields->Clear(true);
  // Clear goes from the last field to the first and finishes the round of before calls ahead of
  // the first after call, so a refusal can come while the list is still whole. The -1 stands for a
  // field that has no new position.
  EXPECT_EQ(onB->Calls, (std::vector<std::string>{"before 2 -1", "before 1 -1", "before 0 -1", "after 2 -1",
                                                  "after 1 -1", "after 0 -1"}));
  EXPECT_EQ(f.Fields->GetFieldCount(), 0);
  EXPECT_EQ(f.Fields->GetRecordLength(), 0);
  f.Fields->RemoveFieldChangeNotify(onB.get());
}

TEST(FieldsTest, CheckValid) {
  TFields f;
  EXPECT_EQ(ErrorTextOf([&] { f.Fields->CheckValid(false); }), u"FieldsDescriptor requires a minimum of one field");
  TzdFieldDescriptor* id = f.Add(u"Id", zdtAutoInc);
  f.Add(u"Name", zdtNullString, 10);
  EXPECT_NO_THROW(f.Fields->CheckValid(true));
  // The setter stores the flag without normalising it, which is how an AutoInc field can end up in
  // a state that CheckValid rejects.
  id->SetRequired(true);
  EXPECT_EQ(ErrorTextOf([&] { f.Fields->CheckValid(false); }),
            u"fdRequired is wrong for field 0 (Id). Expected False found True.");
  id->SetRequired(false);
  f.Add(u"Id2", zdtAutoInc);
  EXPECT_EQ(ErrorCodeOf([&] { f.Fields->CheckValid(false); }), 15501u);
  // The second AutoInc has to go first, or its error would hide the one for two RecRev fields.
  f.Fields->RemoveField(2);
  f.Add(u"Rev", zdtRecRev);
  f.Add(u"Rev2", zdtRecRev);
  EXPECT_EQ(ErrorCodeOf([&] { f.Fields->CheckValid(false); }), 15506u);

  TFields g;
  g.Add(u"When", zdtInterval);
  EXPECT_EQ(ErrorTextOf([&] { g.Fields->CheckValid(false); }), u"Interval is not supported as a field type");
  TFields h;
  // Zero units pass AddField and are caught by CheckValid, whereas negative units are refused on
  // adding.
  h.Add(u"Empty", zdtNullString, 0);
  EXPECT_EQ(ErrorTextOf([&] { h.Fields->CheckValid(false); }), u"Units must be > 0");
}

TEST(FieldsTest, NameHashWhileReadOnly) {
  TFields f;
  for (int i = 0; i < 40; ++i) f.Add(u"Field" + zdIntToStr(i), zdtInt32);
  f.Dictionary.MakeReadOnly();
  // The fields are looked up in other letters than they were added with, so a hash used here has
  // to ignore case as the plain search does.
  for (int i = 0; i < 40; ++i) EXPECT_EQ(f.Fields->GetFieldFromName(u"FIELD" + zdIntToStr(i)), i);
  EXPECT_EQ(f.Fields->GetFieldFromName(u"Field40"), -1);
  // Forty fields of 4 bytes end at 160, and 40 bits need two words, so the record is 168 bytes.
  EXPECT_EQ(f.Fields->GetRecordLength(), 168);
  EXPECT_EQ(ErrorCodeOf([&] { f.Add(u"More", zdtInt32); }), 15500u);
  EXPECT_EQ(ErrorCodeOf([&] { f.Fields->GetFieldDescriptor(0)->ChangeName(u"Other"); }), 15500u);
  EXPECT_EQ(ErrorCodeOf([&] { f.Fields->RemoveField(0); }), 15500u);
  EXPECT_EQ(f.Fields->GetFieldCount(), 40);
  f.Dictionary.ForceOffReadOnly();
  f.Fields->RemoveField(0);
  // Field1 has moved to index 0; a lookup table kept from the read-only phase would still answer
  // 1.
  EXPECT_EQ(f.Fields->GetFieldFromName(u"Field1"), 0);
}

TEST(FieldsTest, FieldsSourceInterface) {
  TFields f;
  f.Add(u"Id", zdtInt32);
  TzdInterfaceRef<IzdFieldsSource> source(static_cast<IzdFieldsSource*>(f.Fields.get()));
  EXPECT_EQ(source->GetFieldCount(), 1);
  EXPECT_EQ(source->GetFieldFromName(u"ID"), 0);
  // An index outside the list gives a null interface and no error.
  EXPECT_EQ(source->GetFieldDescriptorIntf(1), nullptr);
  TzdInterfaceRef<IzdFieldDescriptor> field = source.Query<IzdFieldsSource>()->GetFieldDescriptorIntf(0);
  EXPECT_EQ(field->GetName(), u"Id");
  EXPECT_EQ(field->GetFieldType(), zdtInt32);
  EXPECT_EQ(field->GetUnits(), 10);
  // The list is a source of fields and not a field itself, so this query comes back empty.
  EXPECT_FALSE(source.Query<IzdFieldDescriptor>());
  // Through the root interface and back.
  TzdInterfaceRef<IzdInterface> root = field.Query<IzdInterface>();
  ASSERT_TRUE(root);
  EXPECT_EQ(root.Query<IzdFieldDescriptor>().Get(), field.Get());
  EXPECT_EQ(source.Query<IzdInterface>().Query<IzdFieldsSource>().Get(), source.Get());
}

TEST(FieldsStreamTest, RoundTrip) {
  TFields f;
  f.Fields->AddField(u"Id", u"Key", zdtAutoInc, 0, 0, false);
  TzdFieldDescriptor* name = f.Fields->AddField(u"Name", u"", zdtWideString, 30, 30, true);
  name->AddLocaleDescriptor()->SetIgnoreNonSpace(true);
  name->SetNoClientAccess(true);
  f.Fields->AddField(u"Price", u"", zdtFmtBCD, 12, 2, false);
  const std::vector<uint8_t> bytes = zd_test::Save(*f.Fields, 41100);

  TFields g;
  // Loading must replace this field and not add to it, which the count of 3 below confirms.
  g.Add(u"Stale", zdtInt32);
  zd_test::Load(*g.Fields, bytes);
  EXPECT_TRUE(g.Fields->IsEqual(f.Fields.get()));
  EXPECT_EQ(g.Fields->GetFieldCount(), 3);
  EXPECT_TRUE(g.Fields->GetFieldDescriptor(1)->GetNoClientAccess());
  EXPECT_TRUE(g.Fields->GetFieldDescriptor(1)->GetLocaleDescriptor()->GetIgnoreNonSpace());
  EXPECT_EQ(g.Fields->GetRecordLength(), f.Fields->GetRecordLength());
  // Saving the loaded list again must give the same bytes, which also catches a difference that
  // IsEqual does not look at.
  EXPECT_EQ(zd_test::Save(*g.Fields, 41100), bytes);

  // Assign goes through the same form.
  TzdDataDictionary other;
  // Created ahead of the copy so that the copy's ID differs from the source's; with equal IDs, the
  // check that Assign keeps the target's ID would prove nothing.
  TzdItemPtr<TzdFieldsDescriptor> spare(zdCreate<TzdFieldsDescriptor>(&other));
  TzdItemPtr<TzdFieldsDescriptor> copy(zdCreate<TzdFieldsDescriptor>(&other));
  const int32_t copyId = copy->GetID();
  ASSERT_NE(copyId, f.Fields->GetID());
  copy->Assign(f.Fields.get());
  EXPECT_TRUE(copy->IsEqual(f.Fields.get()));
  EXPECT_EQ(copy->GetID(), copyId);

  // Version 19999 is too old for this form, both for the whole list and for a single field, and
  // saving is refused.
  EXPECT_EQ(ErrorCodeOf([&] { zd_test::Save(*f.Fields, 19999); }), 12039u);
  EXPECT_EQ(ErrorCodeOf([&] { zd_test::Save(*name, 19999); }), 12039u);
}

// A field class of its own: text fields of at most 8 characters.
class TzdTestShortTextField : public TzdFieldDescriptor {
 public:
  ZD_DECLARE_CLASS(TzdTestShortTextField, TzdFieldDescriptor)
  using TzdFieldDescriptor::TzdFieldDescriptor;
  void SetupField(TzdFieldType aType, int32_t& aUnits, int32_t& aDecPl, bool& aRequired,
                  int32_t& aLength) const override {
    // The cap comes before the base call because the base derives the length from the units: 20
    // becomes 8, and the length is then 9.
    if (aType == zdtNullString && aUnits > 8) aUnits = 8;
    TzdFieldDescriptor::SetupField(aType, aUnits, aDecPl, aRequired, aLength);
  }
};

TEST(FieldsStreamTest, FieldClassesAreRecreatedFromTheirRegisteredNames) {
  TFields f;
  f.Fields->AddField(u"Code", u"", zdtNullString, 20, 0, false, &TzdTestShortTextField::ClassInfo());
  TzdFieldDescriptor* code = f.Fields->GetFieldDescriptor(0);
  EXPECT_EQ(std::u16string(code->ClassName()), u"TzdTestShortTextField");
  EXPECT_EQ(code->GetUnits(), 8);
  EXPECT_EQ(code->GetLength(), 9);
  const std::vector<uint8_t> bytes = zd_test::Save(*f.Fields, 41100);
  TFields g;
  // The stream holds the class by name, and a list can rebuild such a field just while that name
  // is registered.
  EXPECT_EQ(ErrorTextOf([&] { zd_test::Load(*g.Fields, bytes); }),
            u"FieldDescriptor class is not supported: TzdTestShortTextField");
  TzdTestShortTextField::ClassInfo().RegisterDescriptorClass();
  TFields h;
  zd_test::Load(*h.Fields, bytes);
  // The registration is needed during the load alone; the loaded field keeps its class afterwards.
  TzdTestShortTextField::ClassInfo().UnregisterDescriptorClass();
  EXPECT_EQ(std::u16string(h.Fields->GetFieldDescriptor(0)->ClassName()), u"TzdTestShortTextField");
  EXPECT_TRUE(h.Fields->IsEqual(f.Fields.get()));
  // Another class is another field, whatever its data.
  TFields plain;
  plain.Fields->AddField(u"Code", u"", zdtNullString, 8, 0, false);
  EXPECT_FALSE(plain.Fields->IsEqual(f.Fields.get()));
}

// A fields body written by hand, with the stored layout given.
std::vector<uint8_t> FieldsBody(const std::u16string& aClass, const std::u16string& aType, int32_t aUnits,
                                int32_t aOffset, int32_t aLength, int32_t aLogRecLen, int32_t aAlign,
                                bool aDefault = false) {
  // The values must be written in the order the loader reads them. Offset, length, record length
  // and bitmap position are taken as given and not computed, so that a test can make them
  // contradict each other.
  return zd_test::Bytes([&](TzdWriter& w) {
    w.WriteInteger(3);
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(1);
    w.WriteString(u"");
    w.WriteInteger(2);  // fields body
    w.WriteInteger(1);
    w.WriteString(aClass);
    w.WriteString(u"A");
    w.WriteString(u"");
    w.WriteString(aType);
    w.WriteInteger(aUnits);
    w.WriteInteger(0);
    w.WriteBoolean(false);
    w.WriteInteger(3);  // field body after its prefix
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(2);
    w.WriteString(u"");
    w.WriteInteger(3);
    w.WriteInteger(aOffset);
    w.WriteInteger(aLength);
    w.WriteBoolean(aDefault);
    if (aDefault) w.WriteString(u"TzdNoSuchDefaultValueDescriptor");
    w.WriteBoolean(false);
    w.WriteInteger(1);  // locale block
    w.WriteBoolean(false);
    w.WriteBoolean(false);  // validations
    w.WriteInteger(aLogRecLen);
    w.WriteInteger(aAlign);
    w.WriteBoolean(false);
  });
}

TEST(FieldsStreamTest, HostileBodiesAreRefused) {
  TFields f;
  // The unaltered body must load, with 4 bytes of data and one bitmap word; otherwise the refusals
  // below might come from a mistake in FieldsBody.
  zd_test::Load(*f.Fields, FieldsBody(u"TzdFieldDescriptor", u"zdtInt32", 10, 0, 4, 4, 4));
  EXPECT_EQ(f.Fields->GetRecordLength(), 8);
  struct Case {
    std::vector<uint8_t> Body;
    uint32_t Code;
  };
  // Rows change related numbers together where they can, so that one particular check has to catch
  // them: a length of 400 agrees with its record length and bitmap position and fails just against
  // the 4 bytes of zdtInt32. The row with length -8 also names an unknown default class, yet
  // expects 15498, so the length is tested before the default is created.
  const Case cases[] = {
      {FieldsBody(u"TzdFieldDescriptor", u"zdtInt32", 10, 0, 400, 400, 400), 15498},     // length not the type's
      {FieldsBody(u"TzdFieldDescriptor", u"zdtInt32", 10, 8, 4, 12, 12), 15498},         // offset past the start
      {FieldsBody(u"TzdFieldDescriptor", u"zdtInt32", 10, 0, 4, 2, 4), 15498},           // record shorter
      {FieldsBody(u"TzdFieldDescriptor", u"zdtInt32", 10, 0, 4, 4, 64), 15498},          // bitmap elsewhere
      {FieldsBody(u"TzdFieldDescriptor", u"zdtDecimal", 10, 0, 4, 4, 4), 15498},         // unknown type
      {FieldsBody(u"TzdNoSuchField", u"zdtInt32", 10, 0, 4, 4, 4), 15499},               // unknown class
      {FieldsBody(u"TzdFieldDescriptor", u"zdtInt32", 10, 0, 4, 4, 4, true), 15499},     // unknown default kind
      {FieldsBody(u"TzdFieldDescriptor", u"zdtInt32", 10, 0, -8, 4, 4, true), 15498},    // default of a bad length
      {FieldsBody(u"TzdFieldDescriptor", u"zdtByteArray", -5, 0, -5, -5, -5), 10001},    // negative units
  };
  for (const Case& c : cases) {
    TFields g;
    EXPECT_EQ(ErrorCodeOf([&] { zd_test::Load(*g.Fields, c.Body); }), c.Code);
  }
  // This list is loaded into several times below, so a refused load must leave it fit for another
  // attempt.
  TFields g;
  EXPECT_EQ(ErrorTextOf([&] { zd_test::Load(*g.Fields, FieldsBody(u"TzdNoSuchField", u"zdtInt32", 10, 0, 4, 4, 4)); }),
            u"FieldDescriptor class is not supported: TzdNoSuchField");
  // Names that differ only in letter case: lookups would depend on caching.
  TFields two;
  two.Add(u"A", zdtInt32);
  two.Add(u"B", zdtInt32);
  std::vector<uint8_t> duplicated = zd_test::Save(*two.Fields, 41100);
  // The pattern is the type tag, the length and the letter, which finds the stored name and not a
  // stray byte of the same value.
  const uint8_t nameB[] = {vaString, 1, 'B'};
  auto at = std::search(duplicated.begin(), duplicated.end(), std::begin(nameB), std::end(nameB));
  ASSERT_NE(at, duplicated.end());
  // Changing one letter in place keeps the lengths valid, so the names A and a are the sole reason
  // for the refusal.
  at[2] = 'a';
  EXPECT_EQ(ErrorCodeOf([&] { zd_test::Load(*g.Fields, duplicated); }), 15498u);
  // A count larger than the stream can hold.
  std::vector<uint8_t> body = zd_test::Bytes([](TzdWriter& w) {
    w.WriteInteger(1);
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(2);
    // The stream ends right after this count, so the loader has to compare it with what is left to
    // read before it acts on it.
    w.WriteInteger(1000000);
  });
  EXPECT_EQ(ErrorCodeOf([&] { zd_test::Load(*g.Fields, body); }), 15498u);
}

}  // namespace
