/*
 * Checks the default values a field can carry: how a constant keeps its bytes in the field's
 * format, which field types a kind accepts, and how defaults are streamed, compared and owned.
 * Most tests build fields in a small fixture and create defaults below them, held by the fixture;
 * two tests let the field own its default through AddDefaultValue. Bodies are compared with bytes
 * written by hand or read back with Load, and errors are compared by code or text. A constant
 * adapts to a changed field when its value is next read or when the dictionary is made read-only.
 * The last test leaves defaults aside and converts values in a record buffer.
 */
#include "engine/dictionary/zdsdDataDictionary_Defaults.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "zdsdDictionaryTestSupport.h"

namespace {

using zd_test::Bytes;
using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;
using zd_test::Load;
using zd_test::Save;

// A field whose units a test can force, so that its definition changes
// under a default.
class TzdTestResizableField : public TzdFieldDescriptor {
 public:
  // Gives the class its own ClassInfo, which ResizableField passes to AddField to get a descriptor
  // of this type.
  ZD_DECLARE_CLASS(TzdTestResizableField, TzdFieldDescriptor)
  using TzdFieldDescriptor::TzdFieldDescriptor;
  // Zero leaves the units as they were asked for. A new value takes effect when the test calls
  // UpdateSetup.
  int32_t ForcedUnits = 0;
  // The units are replaced before the base method runs, so that it works out the length from the
  // forced value.
  void SetupField(TzdFieldType aType, int32_t& aUnits, int32_t& aDecPl, bool& aRequired,
                  int32_t& aLength) const override {
    if (ForcedUnits > 0) aUnits = ForcedUnits;
    TzdFieldDescriptor::SetupField(aType, aUnits, aDecPl, aRequired, aLength);
  }
};

// A dictionary with fields, and defaults below them (freed before them).
struct TDefaults {
  TDefaults() { Fields.reset(zdCreate<TzdFieldsDescriptor>(&Dictionary)); }
  TzdFieldDescriptor* Field(TzdFieldType aType, int32_t aUnits = 0) {
    // Names follow the number of fields so far, F0, F1 and so on, which later lookups by name
    // depend on.
    return Fields->AddField(u"F" + zdIntToStr(Fields->GetFieldCount()), u"", aType, aUnits, 0, false);
  }
  TzdTestResizableField* ResizableField(TzdFieldType aType, int32_t aUnits) {
    // The cast is valid because the class to create is passed along.
    return static_cast<TzdTestResizableField*>(Fields->AddField(u"R" + zdIntToStr(Fields->GetFieldCount()), u"",
                                                                aType, aUnits, 0, false,
                                                                &TzdTestResizableField::ClassInfo()));
  }
  // Creates the default below the field but does not attach it: the fixture's list owns it, not
  // the field. If creation throws, as it does for a BLOB field, the list stays unchanged.
  template <class T>
  T* Default(TzdFieldDescriptor* aField) {
    T* item = zdCreate<T>(aField);
    Items.emplace_back(item);
    return item;
  }
  TzdConstDefaultValueDescriptor* Const(TzdFieldDescriptor* aField) {
    return Default<TzdConstDefaultValueDescriptor>(aField);
  }
  // The order of these members matters. They are destroyed from last to first: defaults, then
  // fields, then the dictionary they hang below.
  TzdDataDictionary Dictionary;
  TzdItemPtr<TzdFieldsDescriptor> Fields;
  std::vector<TzdItemPtr<TzdBaseDefaultValueDescriptor>> Items;
};

TEST(DefaultValueTest, ConstantBooleanBodyForTheCurrentPeer) {
  TDefaults t;
  TzdConstDefaultValueDescriptor* d = t.Const(t.Field(zdtBoolean));
  d->SetAsVariant(TzdVariant::Boolean(false));
  EXPECT_EQ(d->GetAsVariant(), TzdVariant::Boolean(false));
  // False is stored as one zero byte, the same byte that closes the expected body.
  EXPECT_EQ(d->GetDefaultValue(), std::vector<uint8_t>{0});
  const std::vector<uint8_t> expected = Bytes([&](TzdWriter& w) {
    // The qualified call writes the base class's part alone, so the test need not know its layout.
    d->TzdDictionaryItem::SaveToWriter(w, 41100);
    w.WriteIdent(u"BDVD");
    w.WriteInteger(1);
    // Five booleans carry the settings as they are after creation. The version of the value part
    // and the value byte follow.
    w.WriteBoolean(true);
    w.WriteBoolean(false);
    w.WriteBoolean(false);
    w.WriteBoolean(true);
    w.WriteBoolean(true);
    w.WriteInteger(1);
    const uint8_t zero = 0;
    w.Write(&zero, 1);
  });
  EXPECT_EQ(Save(*d, 41100), expected);

  // Read back below another field: the same default.
  d->SetAsVariant(TzdVariant::Boolean(true));
  // The value and two settings are moved away from their creation state, so that a Load which
  // skipped them would be noticed.
  d->SetApplyAt(zdApplyAtSet(aaServer));
  d->SetOverwriteNonNull(true);
  TzdConstDefaultValueDescriptor* back = t.Const(t.Field(zdtBoolean));
  // Makes sure that the two differ beforehand, so that the equality below is the work of Load.
  EXPECT_FALSE(back->IsEqual(d));
  Load(*back, Save(*d, 41100));
  EXPECT_TRUE(back->IsEqual(d));
  EXPECT_EQ(back->GetApplyAt(), zdApplyAtSet(aaServer));
  EXPECT_EQ(back->GetAsVariant(), TzdVariant::Boolean(true));
}

TEST(DefaultValueTest, OldPeersGetNoSettings) {
  TDefaults t;
  TzdConstDefaultValueDescriptor* d = t.Const(t.Field(zdtInt32));
  d->SetAsVariant(TzdVariant::Integer(7));
  // The creation settings are what an old body stands for.
  const std::vector<uint8_t> old = Save(*d, 19999);
  EXPECT_EQ(old, Bytes([&](TzdWriter& w) {
              d->TzdDictionaryItem::SaveToWriter(w, 19999);
              w.WriteInteger(1);
              w.Write(d->GetDefaultValue().data(), 4);
            }));
  // This no longer matches the creation settings, and the old layout cannot say so; saving fails
  // with 12039.
  d->SetApplyOnModify(true);
  EXPECT_EQ(ErrorCodeOf([&] { Save(*d, 19999); }), 12039u);
  // Loading the old body puts the settings back to their creation state. The true set just before
  // does not survive.
  Load(*d, old);
  EXPECT_FALSE(d->GetApplyOnModify());
  EXPECT_EQ(d->GetAsVariant(), TzdVariant::Integer(7));

  TzdAutoGuidDefaultValueDescriptor* guid = t.Default<TzdAutoGuidDefaultValueDescriptor>(t.Field(zdtGuid));
  // This kind has no constant to store and its settings are untouched, so an old body consists of
  // the base part alone.
  EXPECT_EQ(Save(*guid, 19999), Bytes([&](TzdWriter& w) { guid->TzdDictionaryItem::SaveToWriter(w, 19999); }));
}

TEST(DefaultValueTest, MalformedBodiesAreRefused) {
  TDefaults t;
  TzdConstDefaultValueDescriptor* d = t.Const(t.Field(zdtInt32));
  // A well-formed start, so that the bodies below fail at the spot that was altered and not
  // earlier.
  const auto prefix = [&](TzdWriter& w) { d->TzdDictionaryItem::SaveToWriter(w, 41100); };
  const auto settings = [](TzdWriter& w) {
    for (int i = 0; i < 5; ++i) w.WriteBoolean(true);
  };
  // Four bodies with one fault each: a wrong marker, a wrong version after the marker, a wrong
  // version of the value part, and 2 value bytes where an Int32 needs 4.
  const std::vector<std::vector<uint8_t>> bodies = {
      Bytes([&](TzdWriter& w) { prefix(w), w.WriteIdent(u"BDVX"), w.WriteInteger(1), settings(w); }),
      Bytes([&](TzdWriter& w) { prefix(w), w.WriteIdent(u"BDVD"), w.WriteInteger(2), settings(w); }),
      Bytes([&](TzdWriter& w) { prefix(w), w.WriteIdent(u"BDVD"), w.WriteInteger(1), settings(w), w.WriteInteger(2); }),
      // Fewer value bytes than the field's length.
      Bytes([&](TzdWriter& w) {
        prefix(w), w.WriteIdent(u"BDVD"), w.WriteInteger(1), settings(w), w.WriteInteger(1), w.Write("ab", 2);
      }),
  };
  for (const auto& body : bodies) {
    EXPECT_EQ(ErrorCodeOf([&] { Load(*d, body); }), 15498u);
  }
  // A body cut short inside the settings is the stream's read error.
  std::vector<uint8_t> cut = Bytes([&](TzdWriter& w) { prefix(w), w.WriteIdent(u"BDVD"), w.WriteInteger(1), settings(w); });
  // The five settings were written last, so dropping three bytes ends the stream among them.
  cut.resize(cut.size() - 3);
  EXPECT_THROW(Load(*d, cut), EzdReadError);
}

TEST(DefaultValueTest, ConstantFollowsTheFieldsDefinition) {
  TDefaults t;
  TzdTestResizableField* field = t.ResizableField(zdtNullString, 10);
  TzdConstDefaultValueDescriptor* d = t.Const(field);
  d->SetAsVariant(TzdVariant::UString(u"hello"));
  // The constant is not told of the change. Reading it converts the stored bytes from 10 to 20
  // units, and the size becomes 20 plus a terminator, 21.
  field->ForcedUnits = 20;
  field->UpdateSetup();
  EXPECT_EQ(d->GetAsVariant(), TzdVariant::UString(u"hello"));
  EXPECT_EQ(d->GetDefaultValue().size(), 21u);
  EXPECT_EQ(d->GetFieldUnits(), 20);
  // Made read-only, the dictionary holds the bytes in the field's format.
  field->ForcedUnits = 12;
  field->UpdateSetup();
  // No value is read between the change to 12 units and this call, so the conversion to 13 bytes
  // is not owed to GetAsVariant.
  t.Dictionary.MakeReadOnly();
  EXPECT_EQ(d->GetDefaultValue().size(), 13u);
  EXPECT_EQ(d->GetDefaultValue()[4], 'o');
  t.Dictionary.ForceOffReadOnly();
  // Five characters do not fit into 3 units, so the first read throws. The second read does not
  // throw again, because the constant has already moved to the new format: 3 + 1 zero bytes.
  field->ForcedUnits = 3;
  field->UpdateSetup();
  EXPECT_EQ(ErrorTextOf([&] { d->GetAsVariant(); }), u"Invalid field transformation.");
  // The field's format is taken all the same: the value is now empty.
  EXPECT_EQ(d->GetAsVariant(), TzdVariant::UString(u""));
  EXPECT_EQ(d->GetDefaultValue(), (std::vector<uint8_t>{0, 0, 0, 0}));
}

TEST(DefaultValueTest, ConstantFollowsTheFieldsCodePage) {
  TDefaults t;
  // Six units are just enough for the three letters below in either code page.
  TzdFieldDescriptor* field = t.Field(zdtNullString, 6);
  TzdLocaleDescriptor* locale = field->AddLocaleDescriptor();
  locale->SetLocale(1049);  // Russian: code page 1251
  TzdConstDefaultValueDescriptor* d = t.Const(field);
  const TzdVariant beetle = TzdVariant::UString(u"\u0416\u0443\u043a");
  d->SetAsVariant(beetle);
  // In code page 1251 a letter takes one byte: three bytes of text, then zeros up to 6 + 1.
  EXPECT_EQ(d->GetDefaultValue(), (std::vector<uint8_t>{0xC6, 0xF3, 0xEA, 0, 0, 0, 0}));
  locale->SetOverrideStorageCodepage(65001);
  EXPECT_EQ(d->GetAsVariant(), beetle);
  // In UTF-8 the letters take two bytes each, so the text fills the 6 units and leaves one byte
  // for the terminator.
  EXPECT_EQ(d->GetDefaultValue(), (std::vector<uint8_t>{0xD0, 0x96, 0xD1, 0x83, 0xD0, 0xBA, 0}));

  // Bytes read from a stream are in the format the field has once its whole
  // body is read (its locale comes after its default): no conversion then.
  const std::vector<uint8_t> body = Save(*d, 41100);
  TzdFieldDescriptor* loaded = t.Field(zdtNullString, 6);
  TzdConstDefaultValueDescriptor* copy = t.Const(loaded);
  // The new field has no locale yet, while the bytes are UTF-8. Converting them once the locale
  // arrives would garble the text, so they have to be kept as read.
  Load(*copy, body);
  TzdLocaleDescriptor* loadedLocale = loaded->AddLocaleDescriptor();
  loadedLocale->SetLocale(1049);
  loadedLocale->SetOverrideStorageCodepage(65001);
  EXPECT_EQ(copy->GetAsVariant(), beetle);
}

TEST(DefaultValueTest, KindsRefuseTheTypesTheyCannotFill) {
  TDefaults t;
  // No kind can be made for a BLOB field.
  for (TzdFieldType blob : {zdtBlob, zdtBlobMemo, zdtBlobGraphic, zdtBlobWideMemo}) {
    TzdFieldDescriptor* field = t.Field(blob);
    // For BLOB types the creation itself throws. Other unsuitable types, further down, let the
    // default be created and are reported by CheckValid.
    EXPECT_EQ(ErrorCodeOf([&] { t.Const(field); }), 10001u);
    EXPECT_EQ(ErrorCodeOf([&] { t.Default<TzdAutoGuidDefaultValueDescriptor>(field); }), 10001u);
    EXPECT_EQ(ErrorCodeOf([&] { t.Default<TzdEmptyDefaultValueDescriptor>(field); }), 10001u);
  }
  EXPECT_EQ(ErrorTextOf([&] { t.Default<TzdCurrentUserDefaultValueDescriptor>(t.Field(zdtBlob)); }),
            u"\"TzdCurrentUserDefaultValueDescriptor\" is not supported for field type \"zdtBlob\"");
  EXPECT_THROW(t.Const(t.Field(zdtBlobWideMemo)), EzdConstDefaultValueDescriptorException);

  struct TCase {
    // Wrapping creation in a function lets one table hold kinds that are made from different
    // template arguments.
    std::function<TzdBaseDefaultValueDescriptor*(TzdFieldDescriptor*)> Make;
    std::vector<TzdFieldType> Accepted;
    std::vector<TzdFieldType> Refused;
  };
  const TCase cases[] = {
      {[&](TzdFieldDescriptor* f) { return t.Default<TzdCurrentDateTimeDefaultValueDescriptor>(f); },
       {zdtDate, zdtTime, zdtDateTime},
       {zdtInt32, zdtShortString, zdtCurrency}},
      {[&](TzdFieldDescriptor* f) { return t.Default<TzdCurrentUserDefaultValueDescriptor>(f); },
       {zdtShortString, zdtNullString, zdtWideString},
       {zdtInt32, zdtChar, zdtGuid}},
      {[&](TzdFieldDescriptor* f) { return t.Default<TzdAutoGuidDefaultValueDescriptor>(f); },
       {zdtGuid},
       {zdtByteArray, zdtWideString}},
      {[&](TzdFieldDescriptor* f) { return t.Default<TzdEmptyDefaultValueDescriptor>(f); },
       {zdtInt32, zdtNullString, zdtGuid, zdtFmtBCD},
       {zdtDate, zdtTime, zdtDateTime}},
      {[&](TzdFieldDescriptor* f) { return t.Const(f); }, {zdtInt32, zdtDate, zdtFmtBCD, zdtByteArray}, {}},
  };
  for (const TCase& c : cases) {
    for (TzdFieldType type : c.Accepted) {
      // Four units are passed for all the types alike, so the table needs no sizes of its own.
      TzdBaseDefaultValueDescriptor* d = c.Make(t.Field(type, 4));
      // ErrorCodeOf gives 0 when nothing was thrown, which is how an accepted type shows.
      EXPECT_EQ(ErrorCodeOf([&] { d->CheckValid(true); }), 0u) << zdUtf16ToUtf8(d->ClassName()) << " " << static_cast<int>(type);
    }
    for (TzdFieldType type : c.Refused) {
      TzdBaseDefaultValueDescriptor* d = c.Make(t.Field(type, 4));
      EXPECT_EQ(ErrorCodeOf([&] { d->CheckValid(true); }), 10001u) << zdUtf16ToUtf8(d->ClassName()) << " " << static_cast<int>(type);
    }
  }
  TzdCurrentUserDefaultValueDescriptor* user = t.Default<TzdCurrentUserDefaultValueDescriptor>(t.Field(zdtInt32));
  EXPECT_EQ(ErrorTextOf([&] { user->CheckValid(false); }),
            u"\"TzdCurrentUserDefaultValueDescriptor\" is not supported for field type \"zdtInt32\"");
  // The empty default refuses every BLOB type, the wide memo too.
  const TzdFieldTypeSet empty = t.Default<TzdEmptyDefaultValueDescriptor>(t.Field(zdtInt8))->UnsupportedFieldTypes();
  // Comparing the intersection with the whole mask demands that all BLOB bits are set, not just
  // one of them.
  EXPECT_EQ(empty & kzdBlobFieldTypes, kzdBlobFieldTypes);
  EXPECT_NE(empty & zdFieldTypeBit(zdtInterval), 0u);
}

TEST(DefaultValueTest, NeedsAField) {
  TzdDataDictionary dictionary;
  // A default takes its type and length from its field, so a dictionary or null as parent is
  // refused with 8712. zdFree would release the object if creation did succeed.
  EXPECT_EQ(ErrorCodeOf([&] { zdFree(zdCreate<TzdConstDefaultValueDescriptor>(&dictionary)); }), 8712u);
  EXPECT_EQ(ErrorCodeOf([] { zdFree(zdCreate<TzdEmptyDefaultValueDescriptor>(nullptr)); }), 8712u);
}

TEST(DefaultValueTest, SettingsValuesAndEquality) {
  TDefaults t;
  TzdFieldDescriptor* field = t.Field(zdtInt16);
  TzdConstDefaultValueDescriptor* a = t.Const(field);
  TzdConstDefaultValueDescriptor* b = t.Const(t.Field(zdtInt16));
  // Two fresh constants below different fields are equal: the field they hang below is not
  // compared.
  EXPECT_TRUE(a->IsEqual(b));
  a->SetAsVariant(TzdVariant::Integer(300));
  EXPECT_FALSE(a->IsEqual(b));
  // The text is converted to the field's type before it is stored, so "300" and the integer 300
  // leave the same bytes.
  b->SetAsVariant(TzdVariant::UString(u"300"));
  EXPECT_TRUE(a->IsEqual(b));
  b->SetApplyOnModify(true);
  EXPECT_FALSE(a->IsEqual(b));
  // Even below the same field, a default of another class is not equal.
  EXPECT_FALSE(a->IsEqual(t.Default<TzdEmptyDefaultValueDescriptor>(field)));
  // A failed conversion leaves zeros and is passed on; Null clears.
  EXPECT_THROW(a->SetAsVariant(TzdVariant::Integer(70000)), EzdRuntimeError);
  EXPECT_EQ(a->GetDefaultValue(), (std::vector<uint8_t>{0, 0}));
  b->SetAsVariant(TzdVariant::Null());
  // A cleared constant reads as 0, not as Null: it holds bytes in the field's format and no null
  // state.
  EXPECT_EQ(b->GetAsVariant(), TzdVariant::SmallInt(0));
  // A read-only dictionary refuses every change.
  t.Dictionary.MakeReadOnly();
  EXPECT_EQ(ErrorCodeOf([&] { a->SetApplyOnInsert(false); }), 15500u);
  EXPECT_EQ(ErrorCodeOf([&] { a->SetAsVariant(TzdVariant::Integer(1)); }), 15500u);
  EXPECT_EQ(a->GetAsVariant(), TzdVariant::SmallInt(0));
  // The engine class is kept for the server once found.
  a->SetCachedEngineClass(&TzdEmptyDefaultValueDescriptor::ClassInfo());
  EXPECT_EQ(a->GetCachedEngineClass(), &TzdEmptyDefaultValueDescriptor::ClassInfo());
  t.Dictionary.ForceOffReadOnly();
}

TEST(DefaultValueTest, FieldsOwnAndStreamTheirDefault) {
  TDefaults t;
  TzdFieldDescriptor* flag = t.Field(zdtBoolean);
  // Without an argument AddDefaultValue makes a constant, which the cast relies on. The field owns
  // it, so it is not put into the fixture's list.
  auto* d = static_cast<TzdConstDefaultValueDescriptor*>(flag->AddDefaultValue());
  ASSERT_EQ(flag->GetDefaultValue(), d);
  EXPECT_EQ(flag->FindRelatedDescriptor<TzdBaseDefaultValueDescriptor>(), d);
  d->SetAsVariant(TzdVariant::Boolean(false));
  TzdFieldDescriptor* user = t.Field(zdtWideString, 20);
  user->AddDefaultValue(&TzdCurrentUserDefaultValueDescriptor::ClassInfo())->SetApplyOnModify(true);
  // A field without a default, to check that its absence survives the stream too.
  t.Field(zdtInt32);

  // The fields read back from their stream carry equal defaults.
  TDefaults copy;
  Load(*copy.Fields, Save(*t.Fields, 41100));
  EXPECT_TRUE(copy.Fields->IsEqual(t.Fields.get()));
  // The dynamic cast proves that the stream brought back the right class and not just some
  // default.
  auto* loaded = dynamic_cast<TzdConstDefaultValueDescriptor*>(copy.Fields->GetFieldDescriptor(0)->GetDefaultValue());
  ASSERT_NE(loaded, nullptr);
  EXPECT_EQ(loaded->GetAsVariant(), TzdVariant::Boolean(false));
  EXPECT_TRUE(copy.Fields->GetFieldDescriptor(1)->GetDefaultValue()->GetApplyOnModify());
  EXPECT_EQ(copy.Fields->GetFieldDescriptor(2)->GetDefaultValue(), nullptr);
  // Losing one default makes the whole field lists unequal, so defaults are part of how fields
  // compare.
  copy.Fields->GetFieldDescriptor(1)->RemoveDefaultValue();
  EXPECT_FALSE(copy.Fields->IsEqual(t.Fields.get()));

  // A kind the family does not know is refused by name.
  std::vector<uint8_t> bytes = Save(*t.Fields, 41100);
  const std::string text(bytes.begin(), bytes.end());
  const size_t at = text.find("TzdConstDefaultValueDescriptor");
  ASSERT_NE(at, std::string::npos);
  // Overwrites the letter after the three-letter prefix. The name keeps its length, so the stream
  // stays readable up to the class lookup, which then fails.
  bytes[at + 3] = 'X';
  TDefaults bad;
  EXPECT_EQ(ErrorTextOf([&] { Load(*bad.Fields, bytes); }),
            u"DefaultValueDescriptor class is not supported: TzdXonstDefaultValueDescriptor");
}

TEST(DefaultValueTest, FieldsCheckAndRefuseTheirDefault) {
  TDefaults t;
  TzdFieldDescriptor* number = t.Field(zdtInt32);
  // The field accepts a kind that does not suit its type; the mismatch comes out when CheckValid
  // on the field reaches its default.
  number->AddDefaultValue(&TzdCurrentUserDefaultValueDescriptor::ClassInfo());
  EXPECT_EQ(ErrorCodeOf([&] { number->CheckValid(false); }), 10001u);
  TzdFieldDescriptor* memo = t.Field(zdtBlobMemo);
  EXPECT_EQ(ErrorCodeOf([&] { memo->AddDefaultValue(); }), 10001u);
  // The refused creation leaves the field without a default, not with a half-made one.
  EXPECT_EQ(memo->GetDefaultValue(), nullptr);
  // The locale class is no default class, so the call throws. The field's earlier default is gone
  // afterwards, as the next line shows: a failed add does not keep the old one.
  EXPECT_THROW(number->AddDefaultValue(&TzdLocaleDescriptor::ClassInfo()), EzdInvalidCast);
  EXPECT_EQ(number->GetDefaultValue(), nullptr);
}

TEST(DefaultValueTest, RecordValuesThroughTheConverter) {
  TDefaults t;
  t.Field(zdtInt16);
  t.Field(zdtShortString, 5);
  t.Field(zdtByteArray, 2);
  std::vector<uint8_t> record(static_cast<size_t>(t.Fields->GetRecordLength()));
  // Puts the record into its starting state. The third field is not set afterwards and therefore
  // reads as Null.
  t.Fields->InitRecord(record.data());
  TzdFieldsDescriptor& fields = *t.Fields;
  fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TzdVariant::Integer(-7));
  // The name is given in lower case and the field is called F1: lookup by name ignores case.
  fields.fsdSetFieldByNameAsVariant(record.data(), u"f1", TzdVariant::UString(u"abc"));
  EXPECT_EQ(fields.fsdGetFieldByIndexAsVariant(record.data(), 0), TzdVariant::SmallInt(-7));
  EXPECT_EQ(fields.fsdGetFieldByNameAsVariant(record.data(), u"F1"), TzdVariant::UString(u"abc"));
  EXPECT_EQ(fields.fsdGetFieldByIndexAsVariant(record.data(), 2), TzdVariant::Null());
  // One line for each of the three fields, with <?> standing for a NULL value.
  EXPECT_EQ(fields.RecordBufferToString(record.data()), u"F0: -7\r\nF1: abc\r\nF2: <?>\r\n");
  // A failed conversion leaves the field's bytes zero; Null makes it NULL.
  EXPECT_THROW(fields.fsdSetFieldByIndexAsVariant(record.data(), 1, TzdVariant::UString(u"abcdef")), EzdRuntimeError);
  EXPECT_EQ(fields.fsdGetFieldByIndexAsVariant(record.data(), 1), TzdVariant::UString(u""));
  fields.fsdSetFieldByIndexAsVariant(record.data(), 0, TzdVariant::Null());
  EXPECT_TRUE(fields.IsRecordFieldNull(0, record.data()));
  // An unknown name raises error 9999 and does not read as Null.
  EXPECT_EQ(ErrorCodeOf([&] { fields.fsdGetFieldByNameAsVariant(record.data(), u"nope"); }), 9999u);
  // With no buffer to read from, the field's value is Null and nothing is thrown.
  EXPECT_EQ(fields.GetFieldDescriptor(0)->fdGetBufferAsVariant(nullptr), TzdVariant::Null());
}

}  // namespace
