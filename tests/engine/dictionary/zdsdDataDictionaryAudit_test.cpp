/*
 * Checks that a build of a dictionary with auditing switched on creates a nested table called
 * Audit Log, which copies the fields and adds four of its own, and keeps it in step later. The
 * tests change fields, call CheckValid(true) and compare the table names, the fields and the
 * recorded events. An audit table that no longer covers the fields is renamed with a rising
 * number, or dropped if a callback allows it, and a new one takes its place. Two helpers that
 * compare fields and choose the next name are also called directly, and the descriptor's stored
 * form and equality are covered at the end.
 */
#include "engine/dictionary/zdsdDataDictionaryAudit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "zdsdDictionaryTestSupport.h"

namespace {

using zd_test::Bytes;
using zd_test::ErrorCodeOf;
using zd_test::Load;
using zd_test::Save;

// A table with fields A and B and an audit descriptor that records the
// events it raises.
struct TAudited {
  // The callbacks capture this, so a TAudited has to stay where it was built; in a copy they would
  // still write to the first object's Events.
  TAudited() {
    AddField(u"A", zdtInt32);
    AddField(u"B", zdtShortString, 20);
    Audit = static_cast<TzdAuditDescriptor*>(
        Dictionary.GetCustomDescsDescriptor()->AddCustom(u"Audit", &TzdAuditDescriptor::ClassInfo()));
    Audit->SetUseAudit(true);
    Audit->OnChildtableCreated = [this](const std::u16string& aName) { Events.push_back(u"created " + aName); };
    Audit->OnChildtableRenamed = [this](const std::u16string& aOld, const std::u16string& aNew) {
      Events.push_back(u"renamed " + aOld + u" to " + aNew);
    };
  }
  TzdFieldDescriptor* AddField(const std::u16string& aName, TzdFieldType aType, int32_t aUnits = 0) {
    return Dictionary.GetFieldsDescriptor()->AddField(aName, u"", aType, aUnits, 0, false);
  }
  std::vector<std::u16string> TableNames() {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < Tables().GetTableCount(); ++i) names.push_back(Tables().GetTableDescriptor(i)->GetName());
    return names;
  }
  TzdTablesDescriptor& Tables() { return *Dictionary.GetTablesDescriptor(); }
  // The result of GetChild is dereferenced at once, so call this only after a build has made the
  // audit table.
  TzdFieldsDescriptor& AuditFields() { return *Dictionary.GetChild(u"Audit Log")->GetFieldsDescriptor(); }

  TzdDataDictionary Dictionary;
  TzdAuditDescriptor* Audit = nullptr;
  std::vector<std::u16string> Events;
};

std::vector<std::u16string> FieldNames(const TzdFieldsDescriptor& aFields) {
  std::vector<std::u16string> names;
  for (int32_t i = 0; i < aFields.GetFieldCount(); ++i) names.push_back(aFields.GetFieldDescriptor(i)->GetName());
  return names;
}

TEST(AuditDescriptorTest, OnlyABuildWithAuditingMakesTheAuditTable) {
  TAudited t;
  // Two conditions must meet. Here auditing is on but the argument says this is no build; below it
  // is a build but auditing is off. Neither makes a table, and no event is raised.
  t.Dictionary.CheckValid(false);
  EXPECT_EQ(t.Tables().GetTableCount(), 0);
  t.Audit->SetUseAudit(false);
  t.Dictionary.CheckValid(true);
  EXPECT_EQ(t.Tables().GetTableCount(), 0);
  EXPECT_TRUE(t.Events.empty());
}

TEST(AuditDescriptorTest, TheAuditTableCopiesTheFieldsAndAddsItsOwn) {
  TAudited t;
  // Field B gets a locale and field A a default value to tell the two apart in the copy: the
  // checks below expect the locale to be carried over and the default to be left behind.
  t.Dictionary.GetFieldsDescriptor()->GetFieldDescriptor(1)->AddLocaleDescriptor()->SetLocale(1031);
  t.Dictionary.GetFieldsDescriptor()->GetFieldDescriptor(0)->AddDefaultValue(
      &TzdEmptyDefaultValueDescriptor::ClassInfo());
  t.Dictionary.CheckValid(true);
  EXPECT_EQ(t.Events, std::vector<std::u16string>{u"created Audit Log"});
  TzdBaseTableDescriptor* audit = t.Dictionary.GetChild(u"Audit Log");
  const TzdFieldsDescriptor& fields = t.AuditFields();
  // The copied fields come first in their own order, so with two fields the audit fields have
  // numbers 2 to 5. The bare numbers used below rely on this.
  EXPECT_EQ(FieldNames(fields), (std::vector<std::u16string>{u"A", u"B", u"Audit Changed At", u"Audit User ID",
                                                               u"Audit Custom Data", u"Audit Update Type"}));
  EXPECT_EQ(fields.GetFieldDescriptor(0)->GetDefaultValue(), nullptr);
  ASSERT_NE(fields.GetFieldDescriptor(1)->GetLocaleDescriptor(), nullptr);
  EXPECT_EQ(fields.GetFieldDescriptor(1)->GetLocaleDescriptor()->GetLocale(), 1031u);
  const TzdFieldDescriptor* changedAt = fields.GetFieldDescriptor(2);
  EXPECT_EQ(changedAt->GetDesc(), u"Audit Timestamp");
  EXPECT_EQ(changedAt->GetFieldType(), zdtDateTime);
  ASSERT_NE(changedAt->GetDefaultValue(), nullptr);
  EXPECT_EQ(&changedAt->GetDefaultValue()->GetClassInfo(), &TzdCurrentDateTimeDefaultValueDescriptor::ClassInfo());
  EXPECT_EQ(fields.GetFieldDescriptor(3)->GetUnits(), 50);
  EXPECT_EQ(fields.GetFieldDescriptor(5)->GetFieldType(), zdtWideChar);
  const TzdMainIndicesDescriptor* indices = audit->GetIndicesDescriptor();
  ASSERT_EQ(indices->GetIndexCount(), 2);
  const TzdIndexDescriptor* first = indices->GetIndexDescriptor(0);
  EXPECT_EQ(first->GetName(), u"By Changed At and User ID");
  EXPECT_EQ(first->GetDups(), idAll);
  const auto* key = static_cast<const TzdCompKeyDescriptor*>(first->GetKeyDescriptor());
  ASSERT_EQ(key->GetKeyFieldCount(), 2);
  // Fields 2 and 3 are the change time and the user, right after the two copied fields.
  EXPECT_EQ(key->ckdGetKeyField(0)->GetFieldNumber(), 2);
  EXPECT_EQ(key->ckdGetKeyField(1)->GetFieldNumber(), 3);
  EXPECT_EQ(indices->GetIndexDescriptor(1)->GetName(), u"By User ID and Changed At");
  // dynamic_cast gives null for any other record class, and the fatal check then stops the test
  // before the pointer is used.
  const auto* record = dynamic_cast<const TzdHeapRecordDescriptor*>(audit->GetRecordDescriptor());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetRecordEngine(), u"Variable");
  EXPECT_EQ(record->GetRecordCompressionDescriptor()->GetRecordCompressionEngine(), u"Smart");
  EXPECT_EQ(audit->GetBlobDescriptor(), nullptr);
  EXPECT_EQ(audit->GetAutoIncDescriptor(), nullptr);

  // A second build changes nothing.
  TzdDataDictionary before;
  // A snapshot taken before the second build. Comparing with it finds any change, and the event
  // count of one shows the table was not set aside and made anew.
  before.Assign(&t.Dictionary);
  t.Dictionary.CheckValid(true);
  EXPECT_TRUE(t.Dictionary.IsEqual(&before));
  EXPECT_EQ(t.Events.size(), 1u);
}

TEST(AuditDescriptorTest, AnAuditTableThatNoLongerMatchesIsSetAside) {
  TAudited t;
  t.Dictionary.CheckValid(true);
  // The audit table was built for A and B, so a third field makes it fall short at the next build.
  t.AddField(u"C", zdtInt32);
  t.Dictionary.CheckValid(true);
  // The renamed table keeps its place at the front and the new one is added behind it.
  EXPECT_EQ(t.TableNames(), (std::vector<std::u16string>{u"Audit Log Old_1", u"Audit Log"}));
  EXPECT_EQ(FieldNames(t.AuditFields())[2], u"C");
  EXPECT_EQ(t.Events, (std::vector<std::u16string>{u"created Audit Log", u"renamed Audit Log to Audit Log Old_1",
                                                   u"created Audit Log"}));
  // The table set aside keeps copies only: the default of its first fields
  // (here its change time) is gone.
  const TzdFieldsDescriptor& old = *t.Dictionary.GetChild(u"Audit Log Old_1")->GetFieldsDescriptor();
  EXPECT_EQ(old.GetFieldDescriptor(2)->GetName(), u"Audit Changed At");
  EXPECT_EQ(old.GetFieldDescriptor(2)->GetDefaultValue(), nullptr);
  EXPECT_NE(t.AuditFields().GetFieldDescriptor(3)->GetDefaultValue(), nullptr);

  // The table grows past its audit table's width: the one set aside has
  // fewer fields than the table, and only those are stripped.
  for (const char16_t* name : {u"D", u"E", u"F", u"G", u"H"}) t.AddField(name, zdtInt32);
  t.Dictionary.CheckValid(true);
  EXPECT_EQ(t.TableNames(),
            (std::vector<std::u16string>{u"Audit Log Old_1", u"Audit Log Old_2", u"Audit Log"}));
  const TzdFieldsDescriptor& second = *t.Dictionary.GetChild(u"Audit Log Old_2")->GetFieldsDescriptor();
  // This table was made for A, B and C, so it has 3 + 4 = 7 fields, while the main table has 8 by
  // now. The new audit table has 8 + 4 = 12.
  EXPECT_EQ(second.GetFieldCount(), 7);
  EXPECT_EQ(second.GetFieldDescriptor(3)->GetDefaultValue(), nullptr);
  EXPECT_EQ(t.AuditFields().GetFieldCount(), 12);
}

TEST(AuditDescriptorTest, AnAuditTableMayBeDroppedInstead) {
  TAudited t;
  t.Dictionary.CheckValid(true);
  // The callback answers through its reference argument. With true the old table goes without
  // being renamed, so no numbered table is left.
  t.Audit->OnCanDiscardAuditTable = [](bool& aCanDiscard) { aCanDiscard = true; };
  t.AddField(u"C", zdtInt32);
  t.Dictionary.CheckValid(true);
  EXPECT_EQ(t.TableNames(), std::vector<std::u16string>{u"Audit Log"});
  EXPECT_EQ(t.AuditFields().GetFieldCount(), 7);
}

TEST(AuditDescriptorTest, CompatibleTypeChangesKeepTheAuditTable) {
  TAudited t;
  t.AddField(u"Counter", zdtWord32);
  t.Dictionary.CheckValid(true);
  // The changes are made to a copy, so the audit fields of t stay as the build left them and serve
  // as the fixed side of the comparison.
  TzdDataDictionary changed;
  changed.Assign(&t.Dictionary);
  // Word32 and AutoInc hold the same values; Int32 and Int64 do not.
  changed.GetFieldsDescriptor()->RemoveField(2);
  changed.GetFieldsDescriptor()->AddField(u"Counter", u"", zdtAutoInc, 0, 0, false);
  EXPECT_TRUE(TzdAuditDescriptor::FieldsDescriptorContainsAllFields(&t.AuditFields(), changed.GetFieldsDescriptor()));
  // Field A is put back at its old place under its old name, so its type is the only thing that
  // differs.
  changed.GetFieldsDescriptor()->RemoveField(0);
  changed.GetFieldsDescriptor()->InsertFieldAt(0, u"A", u"", zdtInt64, 0, 0, false);
  EXPECT_FALSE(TzdAuditDescriptor::FieldsDescriptorContainsAllFields(&t.AuditFields(), changed.GetFieldsDescriptor()));
  // Without all four audit fields the table is no audit table.
  t.AuditFields().RemoveField(5);
  EXPECT_FALSE(
      TzdAuditDescriptor::FieldsDescriptorContainsAllFields(&t.AuditFields(), t.Dictionary.GetFieldsDescriptor()));
}

TEST(AuditDescriptorTest, OldTableNumbersNeedNoMoreThanTheirDigits) {
  TzdDataDictionary dictionary;
  TzdTablesDescriptor& tables = *dictionary.GetTablesDescriptor();
  EXPECT_EQ(TzdAuditDescriptor::NextOldAuditTableName(&tables), u"Audit Log Old_1");
  // This name has no digits after the prefix and the next has the prefix in lower case, so neither
  // counts and the number is still 1.
  tables.AddTable(u"Audit Log Old_x");
  tables.AddTable(u"audit log old_7");  // the prefix is compared with its case
  EXPECT_EQ(TzdAuditDescriptor::NextOldAuditTableName(&tables), u"Audit Log Old_1");
  // Ten nines exceed a 32-bit integer, so the next number has to be computed in a wider type to
  // give 10000000000.
  tables.AddTable(u"Audit Log Old_9999999999");
  EXPECT_EQ(TzdAuditDescriptor::NextOldAuditTableName(&tables), u"Audit Log Old_10000000000");
  // Only ten characters after the prefix count.
  tables.AddTable(u"Audit Log Old_99999999999");
  // Eleven nines are cut to ten and read as 9999999999, the number already present, so the next
  // name stays the same.
  EXPECT_EQ(TzdAuditDescriptor::NextOldAuditTableName(&tables), u"Audit Log Old_10000000000");
}

TEST(AuditDescriptorTest, BodyAndEquality) {
  TAudited t;
  t.Audit->SetIncludeBlobFields(true);
  TAudited copy;
  // The copy starts with auditing on but without the BLOB switch, so that switch can only have
  // come from the stream.
  Load(*copy.Audit, Save(*t.Audit, kzdEngineVersion));
  EXPECT_TRUE(copy.Audit->GetUseAudit());
  EXPECT_TRUE(copy.Audit->GetIncludeBlobFields());
  EXPECT_TRUE(copy.Audit->IsEqual(t.Audit));
  copy.Audit->SetIncludeBlobFields(false);
  EXPECT_FALSE(copy.Audit->IsEqual(t.Audit));
  // Version 1 holds only the switch.
  const std::vector<uint8_t> prefix = Save(TzdDictionaryItem(nullptr), kzdEngineVersion);
  // Builds a body by hand: the bytes of the plain base item, then this class's version number and
  // a list with one or two switches. This gives versions that Save itself does not write here.
  auto body = [&](int32_t aVersion, bool aWithBlob) {
    std::vector<uint8_t> bytes = prefix;
    const std::vector<uint8_t> own = Bytes([&](TzdWriter& w) {
      w.WriteInteger(aVersion);
      w.WriteListBegin();
      w.WriteBoolean(true);
      if (aWithBlob) w.WriteBoolean(true);
      w.WriteListEnd();
    });
    bytes.insert(bytes.end(), own.begin(), own.end());
    return bytes;
  };
  TzdAuditDescriptor loaded(nullptr, u"Audit");
  Load(loaded, body(1, false));
  EXPECT_TRUE(loaded.GetUseAudit());
  EXPECT_FALSE(loaded.GetIncludeBlobFields());
  // The list has the same two switches as a current body, so it is the version number 3 alone that
  // is refused.
  EXPECT_EQ(ErrorCodeOf([&] { Load(loaded, body(3, true)); }), 15498u);
  // Names are compared with their case.
  TzdAuditDescriptor other(nullptr, u"AUDIT");
  // Auditing is switched on to match the loaded item, which leaves the name as the one difference.
  other.SetUseAudit(true);
  EXPECT_FALSE(loaded.IsEqual(&other));
}

}  // namespace
