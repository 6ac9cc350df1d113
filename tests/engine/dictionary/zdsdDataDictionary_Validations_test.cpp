/*
 * Attaches min/max, no-change and SQL-check rules to fields and to a table's field list, then
 * checks what the rules accept, refuse and store. Tests start from a TRules table, create rules
 * from a class info pointer, and look at them through their accessors, CheckValid, a Save and Load
 * round trip, or the error code of a refused call. Streams that the engine would not write itself
 * are put together by hand with Prefix and ListBody. Stream values carry no labels, so those
 * helpers must write them in the exact order in which the loaders read them.
 */
#include "engine/dictionary/zdsdDataDictionary_Validations.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "engine/dictionary/zdsdUnits.h"
#include "zdsdDictionaryTestSupport.h"
#include "zdsdTableTestSupport.h"

namespace {

using zd_test::Bytes;
using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;
using zd_test::Load;
using zd_test::Save;
using zd_test::TTable;

// A rule list creates a rule from the class info it is given, so passing one of these pointers
// picks the kind of rule.
const TzdValidationClassInfo* const kMinMax = &TzdMinMaxValidationDescriptor::ClassInfo();
const TzdValidationClassInfo* const kNoChange = &TzdNoChangeValidationDescriptor::ClassInfo();
const TzdValidationClassInfo* const kSqlCheck = &TzdSqlCheckValidationDescriptor::ClassInfo();

// A table with an Int32 field "Amount" and a BLOB memo "Notes".
struct TRules : TTable {
  // The order matters: Amount becomes field 0 and Notes field 1, and later tests move or fetch
  // fields by these indexes.
  TRules() {
    Amount = AddField(u"Amount", zdtInt32);
    Notes = AddField(u"Notes", zdtBlobMemo);
  }
  // The cast is unchecked and holds because the class asked for is kMinMax. EnsureValidations
  // supplies the field's rule list, so callers need not create one first.
  TzdMinMaxValidationDescriptor* AddMinMax(TzdFieldDescriptor* aField, const std::u16string& aName) {
    return static_cast<TzdMinMaxValidationDescriptor*>(aField->EnsureValidations()->AddValidation(aName, kMinMax));
  }
  TzdFieldDescriptor* Amount = nullptr;
  TzdFieldDescriptor* Notes = nullptr;
};

// The item prefix of a new body.
void Prefix(TzdWriter& aWriter) {
  // The bounds test below skips the same sequence when it reads a saved rule: integer, empty list,
  // integer, string. A change to the item prefix has to be made in both places.
  aWriter.WriteInteger(3);
  aWriter.WriteListBegin();
  aWriter.WriteListEnd();
  aWriter.WriteInteger(0);
  aWriter.WriteString(u"");
}

TEST(ValidationDescriptorTest, MinMaxBoundsInTheFieldsForm) {
  TRules t;
  TzdMinMaxValidationDescriptor* range = t.AddMinMax(t.Amount, u"Range");
  // Before anything is set, a rule applies at the server and an unset bound reads as Null.
  EXPECT_EQ(range->GetApplyAt(), zdApplyAtSet(aaServer));
  EXPECT_TRUE(range->GetMinAsVariant().IsNull());
  range->SetMinAsVariant(TzdVariant::Integer(-5));
  range->SetMaxAsVariant(TzdVariant::Integer(1000));
  // Bounds are kept as the field's own bytes, lowest first: -5 as an Int32 is 0xFFFFFFFB, hence FB
  // FF FF FF.
  EXPECT_EQ(range->GetMin(), (std::vector<uint8_t>{0xFB, 0xFF, 0xFF, 0xFF}));
  EXPECT_EQ(range->GetMinAsVariant().AsInt64(), -5);
  EXPECT_EQ(range->GetMaxAsVariant().AsInt64(), 1000);

  // Null empties a bound, which is then written as absent.
  range->SetMinAsVariant(TzdVariant::Null());
  EXPECT_TRUE(range->GetMin().empty());
  const std::vector<uint8_t> body = Save(*range, kzdEngineVersion);
  {
    TzdStaticMemoryStream stream(static_cast<const void*>(body.data()), static_cast<int64_t>(body.size()));
    TzdReader reader(stream);
    // These five reads step over the item prefix, and leaving one out would shift every later
    // value.
    reader.ReadInteger();
    reader.ReadListBegin();
    reader.ReadListEnd();
    reader.ReadInteger();
    reader.ReadString();
    // One integer stands before the two apply-at flags and another before the bounds, so the two
    // parts of the body are numbered separately.
    EXPECT_EQ(reader.ReadInteger(), 1);
    EXPECT_TRUE(reader.ReadBoolean());    // aaServer
    EXPECT_FALSE(reader.ReadBoolean());   // aaClient
    EXPECT_EQ(reader.ReadInteger(), 1);
    EXPECT_FALSE(reader.ReadBoolean());   // no Min
    EXPECT_TRUE(reader.ReadBoolean());    // Max, raw
    // No length is stored with a bound. The flag is followed directly by as many bytes as the
    // field type takes, four for an Int32.
    int32_t max = 0;
    reader.Read(&max, 4);
    EXPECT_EQ(max, 1000);
  }
  // A value the field cannot take leaves the bound empty.
  EXPECT_THROW(range->SetMaxAsVariant(TzdVariant::UString(u"not a number")), EzdConvertError);
  // Max held 1000 until the failed call, so a failed conversion clears the bound instead of
  // keeping the old value.
  EXPECT_TRUE(range->GetMax().empty());
}

TEST(ValidationDescriptorTest, CheckValidOfFieldRules) {
  TRules t;
  TzdMinMaxValidationDescriptor* onNotes = t.AddMinMax(t.Notes, u"Length");
  // Checking the field also checks its rules, so the same fault can be reached from the field or,
  // as in the next statement, from the rule itself.
  EXPECT_EQ(ErrorCodeOf([&] { t.Notes->CheckValid(false); }), 10001u);
  EXPECT_EQ(ErrorTextOf([&] { onNotes->CheckValid(false); }),
            u"\"TzdMinMaxValidationDescriptor\" is not supported for field type \"zdtBlobMemo\"");
  auto* frozen = static_cast<TzdNoChangeValidationDescriptor*>(t.Notes->GetValidations()->AddValidation(u"Frozen", kNoChange));
  // Removal by name ignores case: "length" removes the rule added as "Length" and leaves Frozen in
  // the list.
  t.Notes->GetValidations()->RemoveValidation(u"length");
  EXPECT_EQ(ErrorCodeOf([&] { frozen->CheckValid(false); }), 10001u);
  // The rules on Notes must go before the whole field list is checked below, or the unsupported
  // field type would raise 10001 there.
  t.Notes->RemoveValidations();

  // On an Int32 field the rule passes and gains a key field that stands for
  // the field.
  TzdMinMaxValidationDescriptor* range = t.AddMinMax(t.Amount, u"Range");
  EXPECT_EQ(range->GetKeyField(), nullptr);
  t.Fields().CheckValid(false);
  ASSERT_NE(range->GetKeyField(), nullptr);
  // The key field holds a special number instead of the field's position, and GetField resolves it
  // to the field that owns the rule. This is why the move below does not affect it.
  EXPECT_EQ(range->GetKeyField()->GetFieldNumber(), kzdOwnerFieldNumber);
  EXPECT_EQ(range->GetKeyField()->GetField(), t.Amount);
  EXPECT_EQ(range->GetKeyField()->GetKeyLength(), 4);
  TzdDictionaryItem* related = nullptr;
  // Starting from the key field, the search finds the rule list that contains its rule, not just
  // any list of that class.
  EXPECT_TRUE(range->GetKeyField()->FindRelatedDescriptorOfType(TzdFieldValidationsDescriptor::ClassInfo(), related,
                                                                nullptr));
  EXPECT_EQ(related, t.Amount->GetValidations());
  // A key field of a rule follows no field list: moving fields leaves it.
  t.Fields().MoveField(0, 1);
  EXPECT_EQ(range->GetKeyField()->GetField(), t.Amount);

  // With the key field gone, the next check would have to add it again. That is a change, so on a
  // read-only dictionary CheckValid fails with 15500.
  range->RemoveKeyField();
  t.Dictionary.MakeReadOnly();
  EXPECT_EQ(ErrorCodeOf([&] { t.Fields().CheckValid(false); }), 15500u);
  t.Dictionary.ForceOffReadOnly();
}

TEST(ValidationDescriptorTest, ListsTakeTheirOwnKindOfRule) {
  TRules t;
  TzdFieldsValidationsDescriptor* table = t.Fields().EnsureValidations();
  // The table's list refuses a class that is not derived from its own rule base class, before any
  // rule is created.
  EXPECT_EQ(ErrorCodeOf([&] { table->AddValidation(u"Range", kMinMax); }), 9986u);
  EXPECT_EQ(ErrorTextOf([&] { table->AddValidation(u"Range", kMinMax); }),
            u"TzdFieldsValidationsDescriptor.AddValidation: aClass must be of type TzdBaseFieldsValidationDescriptor "
            u"but is of type TzdMinMaxValidationDescriptor");
  // A SQL check is accepted by the table's list as well as by a field's list, unlike the min/max
  // rule above.
  table->AddValidation(u"Positive", kSqlCheck);
  t.Amount->EnsureValidations()->AddValidation(u"Check", kSqlCheck);
  t.Amount->GetValidations()->AddValidation(u"Frozen", kNoChange);
  // Check was added first and has index 0, so Frozen is at 1. The lookup ignores case, and so does
  // the duplicate test below, whose message repeats the name as the caller wrote it.
  EXPECT_EQ(t.Amount->GetValidations()->GetValidationDescriptorFromName(u"FROZEN"), 1);
  EXPECT_EQ(ErrorTextOf([&] { t.Amount->GetValidations()->AddValidation(u"frozen", kNoChange); }),
            u"Duplicated validation descriptor name: frozen");
  EXPECT_EQ(ErrorCodeOf([&] { table->AddValidation(u"", kSqlCheck); }), 10068u);
  // The refused additions left nothing behind: Positive is still the single rule.
  EXPECT_EQ(table->GetValidationCount(), 1);
  // The list class itself must also fit its owner. A field's list class is refused for the table,
  // and the existing list stays in place.
  EXPECT_THROW(t.Fields().AddValidations(&TzdFieldValidationsDescriptor::ClassInfo()), EzdInvalidCast);
  EXPECT_EQ(t.Fields().GetValidations(), table);
}

TEST(ValidationDescriptorTest, ApplyAtOfSqlChecksIsTheServer) {
  TRules t;
  auto* check = static_cast<TzdSqlCheckValidationDescriptor*>(
      t.Fields().EnsureValidations()->AddValidation(u"Positive", kSqlCheck));
  // Asking for both sides raises no error here: the client side is silently dropped. The min/max
  // rule below keeps whatever it is given, even the client alone.
  check->SetApplyAt(kzdApplyAtBoth);
  EXPECT_EQ(check->GetApplyAt(), zdApplyAtSet(aaServer));
  check->SetConstraint(u"Amount > 0");
  check->SetErrorMessage(u"Amount must be positive");
  TzdMinMaxValidationDescriptor* range = t.AddMinMax(t.Amount, u"Range");
  range->SetApplyAt(kzdApplyAtBoth);
  EXPECT_EQ(range->GetApplyAt(), kzdApplyAtBoth);
  range->SetApplyAt(zdApplyAtSet(aaClient));
  EXPECT_EQ(range->GetApplyAt(), zdApplyAtSet(aaClient));

  // A client side stored for a check is dropped when read.
  TzdSqlCheckValidationDescriptor copy(nullptr, u"Other");
  // After the prefix come the server flag and the client flag, both set, then the constraint as a
  // wide string and the message as a plain string.
  Load(copy, Bytes([](TzdWriter& w) {
         Prefix(w);
         w.WriteInteger(1);
         w.WriteBoolean(true);
         w.WriteBoolean(true);
         w.WriteInteger(1);
         w.WriteWideString(u"Amount > 0");
         w.WriteString(u"another message");
       }));
  EXPECT_EQ(copy.GetApplyAt(), zdApplyAtSet(aaServer));
  EXPECT_TRUE(copy.IsEqual(check));  // neither the name nor the message counts
  copy.SetConstraint(u"Amount >= 0");
  EXPECT_FALSE(copy.IsEqual(check));
}

TEST(ValidationDescriptorTest, FieldsCarryTheirRulesThroughTheStream) {
  TRules t;
  TzdMinMaxValidationDescriptor* range = t.AddMinMax(t.Amount, u"Range");
  range->SetMinAsVariant(TzdVariant::Integer(1));
  range->SetMaxAsVariant(TzdVariant::Integer(99));
  // The key field is added by hand and set to descending, so the copy can show that this setting
  // survives both CheckValid and the stream.
  range->AddKeyField(&TzdKeyFieldDescriptor::ClassInfo())->SetAscend(false);
  t.Amount->GetValidations()->AddValidation(u"Frozen", kNoChange);
  auto* check = static_cast<TzdSqlCheckValidationDescriptor*>(
      t.Fields().EnsureValidations()->AddValidation(u"Positive", kSqlCheck));
  check->SetConstraint(u"Amount > 0 AND Amount < 100");
  t.Fields().CheckValid(false);

  // Version 19999 is refused at three levels: the field list, a single field and the table's rule
  // list.
  EXPECT_EQ(ErrorCodeOf([&] { Save(t.Fields(), 19999); }), 12039u);
  EXPECT_EQ(ErrorCodeOf([&] { Save(*t.Amount, 19999); }), 12039u);
  EXPECT_EQ(ErrorCodeOf([&] { Save(*t.Fields().GetValidations(), 19999); }), 12039u);
  TTable copy;
  Load(copy.Fields(), Save(t.Fields(), kzdEngineVersion));
  EXPECT_TRUE(copy.Fields().IsEqual(&t.Fields()));
  // The loader picks the class of a rule from the name in the stream, so the type is verified here
  // before the bounds are read.
  const auto* copiedRange =
      dynamic_cast<TzdMinMaxValidationDescriptor*>(copy.Fields().GetFieldDescriptor(0)->GetValidations()->GetValidationDescriptor(0));
  ASSERT_NE(copiedRange, nullptr);
  EXPECT_EQ(copiedRange->GetMaxAsVariant().AsInt64(), 99);
  EXPECT_FALSE(copiedRange->GetKeyField()->GetAscend());
  EXPECT_EQ(copy.Fields().GetValidations()->GetValidationCount(), 1);

  // Fields and tables differ with their rules.
  range->SetMaxAsVariant(TzdVariant::Integer(98));
  EXPECT_FALSE(copy.Fields().GetFieldDescriptor(0)->IsEqual(t.Amount));
  range->SetMaxAsVariant(TzdVariant::Integer(99));
  EXPECT_TRUE(copy.Fields().GetFieldDescriptor(0)->IsEqual(t.Amount));
  t.Fields().RemoveValidations();
  EXPECT_FALSE(copy.Fields().IsEqual(&t.Fields()));

  // Streams may name the field list "TzdValidationsDescriptor".
  const std::vector<uint8_t> list = Save(*t.Amount->GetValidations(), kzdEngineVersion);
  const auto* alias = TzdFieldValidationsDescriptor::ClassInfo().FindDescriptorClass(u"TzdValidationsDescriptor");
  EXPECT_EQ(alias, &TzdFieldValidationsDescriptor::ClassInfo());
  TzdFieldDescriptor* field = copy.AddField(u"Other", zdtInt32);
  // The body ends with a flag saying that a rule list follows and the name of its class. The saved
  // list body is then appended directly behind that name.
  std::vector<uint8_t> fieldBody = Bytes([&](TzdWriter& w) {
    Prefix(w);
    w.WriteInteger(3);
    w.WriteInteger(field->GetOffset());
    w.WriteInteger(4);
    w.WriteBoolean(false);
    w.WriteBoolean(false);
    w.WriteInteger(1);
    w.WriteBoolean(false);
    w.WriteBoolean(true);
    w.WriteString(u"TzdValidationsDescriptor");
  });
  fieldBody.insert(fieldBody.end(), list.begin(), list.end());
  Load(*field, fieldBody);
  ASSERT_NE(field->GetValidations(), nullptr);
  // The alias serves for lookup when reading. The list that results reports its real class name.
  EXPECT_EQ(field->GetValidations()->ClassName(), std::u16string(u"TzdFieldValidationsDescriptor"));
  EXPECT_EQ(field->GetValidations()->GetValidationCount(), 2);
}

// A rule list body holding one rule of aClass, then aRest.
std::vector<uint8_t> ListBody(const char16_t* aClass, const std::u16string& aName,
                              const std::function<void(TzdWriter&)>& aRest) {
  return Bytes([&](TzdWriter& w) {
    // The list has a prefix of its own, then an integer and the rule count. A rule follows as
    // class name, name, its own prefix and the apply-at part, here server without client. aRest
    // starts at the part that belongs to the rule's class.
    Prefix(w);
    w.WriteInteger(1);
    w.WriteInteger(1);
    w.WriteString(aClass);
    w.WriteString(aName);
    Prefix(w);
    w.WriteInteger(1);
    w.WriteBoolean(true);
    w.WriteBoolean(false);
    aRest(w);
  });
}

TEST(ValidationDescriptorTest, CraftedStreamsAreRefused) {
  TRules t;
  // Min is present with four raw bytes and Max is absent. The size of the bytes is not in the
  // stream, so the loader needs the owning field's type to read them.
  auto minMaxRest = [](TzdWriter& w) {
    w.WriteInteger(1);
    w.WriteBoolean(true);
    const int32_t five = 5;
    w.Write(&five, 4);  // the raw bytes of an Int32
    w.WriteBoolean(false);
    w.WriteBoolean(false);
  };
  // A field rule in the table's list: no field owns it.
  TzdFieldsValidationsDescriptor* table = t.Fields().EnsureValidations();
  EXPECT_EQ(ErrorCodeOf([&] { Load(*table, ListBody(u"TzdMinMaxValidationDescriptor", u"Range", minMaxRest)); }),
            15498u);
  EXPECT_EQ(ErrorCodeOf([&] { Load(*table, ListBody(u"TzdNoChangeValidationDescriptor", u"Frozen", [](TzdWriter& w) {
                                     w.WriteInteger(1);
                                     w.WriteBoolean(false);
                                   })); }),
            15498u);
  // A failed load leaves no half-read rule in the list.
  EXPECT_EQ(table->GetValidationCount(), 0);
  // In the field's list it loads.
  TzdFieldValidationsDescriptor* own = t.Amount->EnsureValidations();
  Load(*own, ListBody(u"TzdMinMaxValidationDescriptor", u"Range", minMaxRest));
  EXPECT_EQ(static_cast<TzdMinMaxValidationDescriptor*>(own->GetValidationDescriptor(0))->GetMinAsVariant().AsInt64(),
            5);
  // A bound past the end of the stream, names equal but for case, unknown
  // classes and versions.
  EXPECT_EQ(ErrorCodeOf([&] {
              // Min is announced as present, but one byte follows where an Int32 needs four.
              Load(*own, ListBody(u"TzdMinMaxValidationDescriptor", u"Range", [](TzdWriter& w) {
                     w.WriteInteger(1);
                     w.WriteBoolean(true);
                     w.Write("\x01", 1);
                   }));
            }),
            15498u);
  // Loading accepts two names that differ in case alone. The clash is reported later by
  // CheckValid, with the spelling of the second rule.
  std::vector<uint8_t> twice = Bytes([](TzdWriter& w) {
    Prefix(w);
    w.WriteInteger(1);
    w.WriteInteger(2);
    for (const char16_t* name : {u"Frozen", u"FROZEN"}) {
      w.WriteString(u"TzdNoChangeValidationDescriptor");
      w.WriteString(name);
      Prefix(w);
      w.WriteInteger(1);
      w.WriteBoolean(true);
      w.WriteBoolean(false);
      w.WriteInteger(1);
      w.WriteBoolean(false);
    }
  });
  Load(*own, twice);
  EXPECT_EQ(ErrorTextOf([&] { own->CheckValid(false); }), u"Duplicated validation descriptor name: FROZEN");
  // The class named here exists, but it is not a rule class, so the lookup among rule classes
  // fails.
  EXPECT_EQ(ErrorTextOf([&] { Load(*own, ListBody(u"TzdFieldDescriptor", u"X", [](TzdWriter&) {})); }),
            u"ValidationDescriptor class is not supported: TzdFieldDescriptor");
  EXPECT_EQ(ErrorCodeOf([&] { Load(*own, ListBody(u"TzdNoChangeValidationDescriptor", u"X", [](TzdWriter& w) {
                                   // Here 2 takes the place of the 1 that accepted streams have
                                   // before the class's own data.
                                   w.WriteInteger(2);
                                 })); }),
            15498u);
  // The body is complete except for the name: a leading blank gives the same error as the empty
  // name in AddValidation.
  EXPECT_EQ(ErrorCodeOf([&] { Load(*own, ListBody(u"TzdNoChangeValidationDescriptor", u" X", [](TzdWriter& w) {
                                   w.WriteInteger(1);
                                   w.WriteBoolean(false);
                                 })); }),
            10068u);
  // The fields body names a field-rule list for the table.
  TRules plain;
  std::vector<uint8_t> fields = Save(plain.Fields(), kzdEngineVersion);
  // The flag takes one byte, so cutting the last byte makes room for a flag that announces a list,
  // followed by its class name and body.
  fields.resize(fields.size() - 1);  // the final "no table rules"
  const std::vector<uint8_t> fieldList = Bytes([&](TzdWriter& w) {
    w.WriteBoolean(true);
    w.WriteString(u"TzdFieldValidationsDescriptor");
  });
  fields.insert(fields.end(), fieldList.begin(), fieldList.end());
  const std::vector<uint8_t> listBody = Save(*own, kzdEngineVersion);
  fields.insert(fields.end(), listBody.begin(), listBody.end());
  TTable other;
  // The list class that AddValidations refuses with EzdInvalidCast is reported as a stream error
  // when it comes from a stream.
  EXPECT_EQ(ErrorCodeOf([&] { Load(other.Fields(), fields); }), 15498u);
}

TEST(ValidationDescriptorTest, TheAliasComesAndGoesWithTheUnit) {
  // Shutdown empties the class lists for the whole process, so the units must be started again
  // before other tests look up a class.
  zdShutdownUnits(zdsdDictionaryUnits());
  EXPECT_EQ(*TzdFieldValidationsDescriptor::GetList(), nullptr);
  EXPECT_EQ(*TzdBaseKeyDescriptor::GetList(), nullptr);
  zdStartupUnits(zdsdDictionaryUnits());
  EXPECT_EQ(TzdFieldValidationsDescriptor::ClassInfo().FindDescriptorClass(u"tzdvalidationsdescriptor"),
            &TzdFieldValidationsDescriptor::ClassInfo());
  // A lookup stays within its own family: the name of a list class is not found among the rule
  // classes.
  EXPECT_EQ(TzdBaseFieldValidationDescriptor::ClassInfo().FindDescriptorClass(u"TzdFieldValidationsDescriptor"),
            nullptr);
}

TEST(ValidationDescriptorTest, ChangesOfAReadOnlyDictionaryAreRefused) {
  TRules t;
  TzdMinMaxValidationDescriptor* range = t.AddMinMax(t.Amount, u"Range");
  range->SetMinAsVariant(TzdVariant::Integer(1));
  auto* check = static_cast<TzdSqlCheckValidationDescriptor*>(
      t.Fields().EnsureValidations()->AddValidation(u"Positive", kSqlCheck));
  t.Dictionary.MakeReadOnly();
  // Rules and lists are created before MakeReadOnly because adding them is itself a change, as the
  // last entries show. The lambdas run later, in the loop, when the dictionary is already
  // read-only.
  const std::vector<std::function<void()>> changes = {
      [&] { range->SetMinAsVariant(TzdVariant::Integer(2)); },
      [&] { range->SetMaxAsVariant(TzdVariant::Null()); },
      [&] { range->SetApplyAt(kzdApplyAtBoth); },
      [&] { range->AddKeyField(); },
      [&] { check->SetConstraint(u"1 = 1"); },
      [&] { check->SetErrorMessage(u"x"); },
      [&] { t.Amount->GetValidations()->AddValidation(u"More", kNoChange); },
      [&] { t.Amount->GetValidations()->RemoveValidation(0); },
      [&] { t.Amount->RemoveValidations(); },
      [&] { t.Fields().AddValidations(); },
  };
  for (const auto& change : changes) EXPECT_EQ(ErrorCodeOf(change), 15500u);
  // The refused setter must leave the old bound, so Min is still 1 and not 2.
  EXPECT_EQ(range->GetMinAsVariant().AsInt64(), 1);
  t.Dictionary.ForceOffReadOnly();
}

}  // namespace
