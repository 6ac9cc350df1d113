/*
 * Builds dictionaries in memory and checks their rules: the defaults of a new one, validation,
 * lookup by name and path, equality, partial copies and the refusal of changes once read-only.
 * Each test makes its own dictionary, so the only state shared between them is the global locale
 * switch, which a scope object turns on and off. Refused calls run through ErrorCodeOf or
 * ErrorTextOf, which turn the error into a value, so a test can go on to look at what the call
 * left behind. Fields and nested tables are added before CheckValid, and MakeReadOnly comes after
 * the definition is complete, since later changes are refused.
 */
#include "engine/dictionary/zdsdDataDictionary_Table.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "zdsdDictionaryTestSupport.h"

namespace {

using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;
using zd_test::TzdTestItem;

// Sets the switch Disable30900LocaleFixes for the scope.
struct TLocaleFixesDisabled {
  TLocaleFixesDisabled() { zdSetDisable30900LocaleFixes(true); }
  ~TLocaleFixesDisabled() { zdSetDisable30900LocaleFixes(false); }
};

// Adds a field with no description, no decimal places and not required. The table's field list
// owns the result, so the pointer is good only as long as the field stays in that list.
TzdFieldDescriptor* AddField(TzdBaseTableDescriptor& aTable, const std::u16string& aName, TzdFieldType aType,
                             int32_t aUnits = 0) {
  return aTable.GetFieldsDescriptor()->AddField(aName, u"", aType, aUnits, 0, false);
}

TEST(DataDictionaryTest, ANewDictionaryHasTheBaseFileTheStorageAndTheSequentialIndex) {
  TzdDataDictionary dictionary;
  // A new dictionary starts at 3; only a building check takes it to 4.
  EXPECT_EQ(dictionary.GetVersion(), 3);
  EXPECT_EQ(dictionary.GetHeaderSignature(), zdHeaderSignature("ZD!2"));
  EXPECT_TRUE(dictionary.GetUseByteOrderForWideString());
  EXPECT_TRUE(dictionary.GetEncryptionEngine().empty());
  ASSERT_EQ(dictionary.GetFilesDescriptor()->GetFileCount(), 1);
  EXPECT_EQ(dictionary.GetFilesDescriptor()->GetFileDescriptor(0)->GetDesc(), u"Data/DataDict File");
  ASSERT_NE(dictionary.GetStreamDescriptor(), nullptr);
  EXPECT_EQ(dictionary.GetStreamDescriptor()->GetStreamEngine(), u"gg8gNhmgvof");
  EXPECT_EQ(dictionary.GetStreamDescriptor()->GetHeaderSection(), "Stream");
  ASSERT_NE(dictionary.GetRecordDescriptor(), nullptr);
  // Comparing the class info objects by address asks for exactly this class. A dynamic_cast would
  // also accept a class derived from it.
  EXPECT_EQ(&dictionary.GetRecordDescriptor()->GetClassInfo(), &TzdBaseRecordDescriptor::ClassInfo());
  EXPECT_EQ(dictionary.GetBlobDescriptor(), nullptr);
  EXPECT_EQ(dictionary.GetAutoIncDescriptor(), nullptr);
  ASSERT_NE(dictionary.GetIndicesDescriptor(), nullptr);
  ASSERT_EQ(dictionary.GetIndicesDescriptor()->GetIndexCount(), 1);
  const TzdIndexDescriptor* sequential = dictionary.GetIndicesDescriptor()->GetIndexDescriptor(0);
  EXPECT_EQ(sequential->GetName(), u"Sequential Access Index");
  EXPECT_EQ(sequential->GetDesc(), u"Sequential Access Index");
  // The sequential index refers to records directly and has no key fields, so its key must not be
  // cast to TzdCompKeyDescriptor as the tests do with indexes they add.
  EXPECT_EQ(&sequential->GetKeyDescriptor()->GetClassInfo(), &TzdRefKeyDescriptor::ClassInfo());
  // The descriptors were made below the dictionary: IDs 1 .. CurrentID.
  EXPECT_EQ(dictionary.GetFieldsDescriptor()->GetID(), 1);
  EXPECT_EQ(dictionary.GetTablesDescriptor()->GetID(), 3);
  EXPECT_GT(dictionary.GetCurrentID(), 8);

  // Clearing keeps the counter and makes the defaults again.
  const int32_t current = dictionary.GetCurrentID();
  AddField(dictionary, u"A", zdtInt32);
  dictionary.GetTablesDescriptor()->AddTable(u"Child");
  dictionary.Clear();
  EXPECT_EQ(dictionary.GetFieldsDescriptor()->GetFieldCount(), 0);
  EXPECT_EQ(dictionary.GetTablesDescriptor()->GetTableCount(), 0);
  EXPECT_EQ(dictionary.GetIndicesDescriptor()->GetIndexCount(), 1);
  EXPECT_GT(dictionary.GetCurrentID(), current);
}

// Follows one dictionary through its states. CheckValid(false) only validates, while
// CheckValid(true) also sets the version and the byte-order flag, to 4 and true normally, and to 3
// and false while the locale fixes are disabled.
TEST(DataDictionaryTest, CheckValidNeedsAFieldAndBuildingMovesTheVersionUp) {
  TzdDataDictionary dictionary;
  EXPECT_EQ(ErrorTextOf([&] { dictionary.CheckValid(false); }), u"FieldsDescriptor requires a minimum of one field");
  AddField(dictionary, u"A", zdtInt32);
  EXPECT_NO_THROW(dictionary.CheckValid(false));
  EXPECT_EQ(dictionary.GetVersion(), 3);
  // Turned off by hand so that the building check has something to turn on again.
  dictionary.SetUseByteOrderForWideString(false);
  dictionary.CheckValid(true);
  EXPECT_EQ(dictionary.GetVersion(), 4);
  EXPECT_TRUE(dictionary.GetUseByteOrderForWideString());

  {
    TLocaleFixesDisabled disabled;
    // The version goes down here, from 4 to 3: a building check sets the version that fits the
    // switch and does not merely raise it.
    dictionary.CheckValid(true);
    EXPECT_EQ(dictionary.GetVersion(), 3);
    EXPECT_FALSE(dictionary.GetUseByteOrderForWideString());
    TzdDataDictionary other;
    EXPECT_FALSE(other.GetUseByteOrderForWideString());
  }

  // A read-only dictionary that needs no upgrade validates; one that does
  // is refused.
  dictionary.MakeReadOnly();
  EXPECT_NO_THROW(dictionary.CheckValid(false));
  // The block above left version 3 with the flag off. With the switch off again, building would
  // have to write version 4, and that is the change a read-only dictionary refuses; the plain
  // check before it had nothing to write.
  EXPECT_EQ(ErrorCodeOf([&] { dictionary.CheckValid(true); }), 15500u);
  // Needed for the steps below, since removing a descriptor from a read-only dictionary is refused
  // with 15500.
  dictionary.ForceOffReadOnly();

  dictionary.RemoveRecordDescriptor();
  EXPECT_EQ(ErrorTextOf([&] { dictionary.CheckValid(false); }), u"A record descriptor is required");
  // Put back so that the next failure can only be about the stream descriptor.
  dictionary.AddRecordDescriptor();
  dictionary.RemoveStreamDescriptor();
  EXPECT_EQ(ErrorTextOf([&] { dictionary.CheckValid(false); }), u"A stream descriptor is required");
}

// Int8 and Int16 give 1 + 2 = 3 bytes in version 1. Building to version 4 aligns the length to 4,
// and with that the need for a pack is gone.
TEST(DataDictionaryTest, VersionOneNeedsAPackAndBuildingAlignsTheNullBitmap) {
  TzdDataDictionary dictionary;
  dictionary.SetVersion(1);
  AddField(dictionary, u"A", zdtInt8);
  AddField(dictionary, u"B", zdtInt16);
  EXPECT_EQ(dictionary.GetFieldsDescriptor()->GetLogicalRecordLength(), 3);
  EXPECT_TRUE(dictionary.RequiresPack());
  // Sets the older signature so that its replacement by the building check can be seen.
  dictionary.SetHeaderSignature(zdHeaderSignature("ZD!1"));
  dictionary.CheckValid(true);
  EXPECT_EQ(dictionary.GetVersion(), 4);
  EXPECT_EQ(dictionary.GetFieldsDescriptor()->GetLogicalRecordLength(), 4);
  EXPECT_EQ(dictionary.GetHeaderSignature(), zdHeaderSignature("ZD!2"));
  EXPECT_FALSE(dictionary.RequiresPack());
}

TEST(DataDictionaryTest, FieldsBringTheStorageTheyNeed) {
  TzdDataDictionary dictionary;
  AddField(dictionary, u"Id", zdtAutoInc);
  AddField(dictionary, u"Notes", zdtBlobMemo);
  // Even the non-building check changes the dictionary: it adds the auto-increment and BLOB
  // descriptors that the two fields call for, in their default classes.
  dictionary.CheckValid(false);
  ASSERT_NE(dictionary.GetAutoIncDescriptor(), nullptr);
  EXPECT_EQ(&dictionary.GetAutoIncDescriptor()->GetClassInfo(), &TzdBaseAutoIncDescriptor::ClassInfo());
  EXPECT_EQ(dictionary.GetAutoIncDescriptor()->GetHeaderSection(), "AutoInc");
  ASSERT_NE(dictionary.GetBlobDescriptor(), nullptr);
  EXPECT_EQ(&dictionary.GetBlobDescriptor()->GetClassInfo(), &TzdHeapBlobDescriptor::ClassInfo());
  // A descriptor already there stays.
  TzdBaseAutoIncDescriptor* autoInc = dictionary.AddAutoIncDescriptor(&TzdAdvAutoIncDescriptor::ClassInfo());
  dictionary.CheckValid(false);
  EXPECT_EQ(dictionary.GetAutoIncDescriptor(), autoInc);
  // Interval fields are refused; a class of another family is no storage.
  EXPECT_THROW(dictionary.AddBlobDescriptor(&TzdBaseRecordDescriptor::ClassInfo()), EzdInvalidCast);
  AddField(dictionary, u"Span", zdtInterval);
  EXPECT_EQ(ErrorCodeOf([&] { dictionary.CheckValid(false); }), 10001u);
}

// A lookup starts at an item and climbs its parents. The nearest table answers for what belongs to
// a table, even when the answer is null, and only lists of the whole dictionary are taken from
// further up.
TEST(DataDictionaryTest, RelatedDescriptorsAreTheTablesOwn) {
  TzdDataDictionary dictionary;
  AddField(dictionary, u"A", zdtInt32);
  TzdNestedTableDescriptor* child = dictionary.GetTablesDescriptor()->AddTable(u"Child");
  AddField(*child, u"C", zdtInt32);
  TzdIndexDescriptor* index = child->EnsureIndicesDescriptor()->AddIndex(u"ByC", 0, idAll, u"");
  // AddIndex gives the new index a composite key, and this unchecked cast relies on it.
  auto* key = static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor());
  TzdKeyFieldDescriptor* keyField = key->Add(u"C");
  // The nested table answers its own lists; files and stream come from the
  // dictionary.
  EXPECT_EQ(keyField->FindRelatedDescriptor<TzdFieldsDescriptor>(), child->GetFieldsDescriptor());
  EXPECT_EQ(keyField->FindRelatedDescriptor<TzdMainIndicesDescriptor>(), child->GetIndicesDescriptor());
  // The child has no record descriptor although the dictionary does. Null is the right answer:
  // climbing on would describe the child's records by those of its parent.
  EXPECT_EQ(keyField->FindRelatedDescriptor<TzdBaseRecordDescriptor>(), nullptr);
  EXPECT_EQ(keyField->FindRelatedDescriptor<TzdFilesDescriptor>(), dictionary.GetFilesDescriptor());
  EXPECT_EQ(keyField->FindRelatedDescriptor<TzdBaseStreamDescriptor>(), dictionary.GetStreamDescriptor());
  EXPECT_EQ(keyField->FindRelatedDescriptor<TzdTablesDescriptor>(), child->GetTablesDescriptor());
  EXPECT_EQ(keyField->GetField()->GetName(), u"C");
  EXPECT_TRUE(child->IsIndexDescValid(index));
  // Add takes a field number without checking it. The child has field 0 only, so number 5 makes
  // the index unusable, which IsIndexDescValid finds.
  key->Add(5);
  EXPECT_FALSE(child->IsIndexDescValid(index));
}

// Path parts are separated by colons: "." is the table itself, ".." its parent, and names match
// without regard to case. An empty path stays at the table.
TEST(DataDictionaryTest, PathsOfNestedTables) {
  TzdDataDictionary dictionary;
  dictionary.SetBaseName(u"Base");
  TzdNestedTableDescriptor* audit = dictionary.GetTablesDescriptor()->AddTable(u"Audit Log");
  TzdNestedTableDescriptor* sibling = dictionary.GetTablesDescriptor()->AddTable(u"Sibling");
  // The tree is now Base with the children "Audit Log" and "Sibling", and "Deep" below "Audit
  // Log".
  TzdNestedTableDescriptor* deep = audit->GetTablesDescriptor()->AddTable(u"Deep");
  EXPECT_EQ(dictionary.GetChild(u""), &dictionary);
  EXPECT_EQ(dictionary.GetChild(u"Audit Log"), audit);
  EXPECT_EQ(dictionary.GetChild(u".:Audit Log"), audit);
  EXPECT_EQ(dictionary.GetChild(u"audit log:deep"), deep);
  // The first ".." leads from Deep to Audit Log, the second to the dictionary, and from there the
  // name finds the other branch.
  EXPECT_EQ(deep->GetChild(u"..:..:Sibling"), sibling);
  EXPECT_EQ(deep->GetChild(u".."), audit);
  // The dictionary has no parent, so this step fails with the same code as an unknown name.
  EXPECT_EQ(ErrorCodeOf([&] { dictionary.GetChild(u".."); }), 10024u);
  EXPECT_EQ(ErrorCodeOf([&] { dictionary.GetChild(u"Nope"); }), 10024u);
  EXPECT_EQ(deep->btdFullName(), u"Base:Audit Log:Deep");
  // A table without a parent is owned by the TzdItemPtr, and its full name has no prefix.
  TzdItemPtr<TzdNestedTableDescriptor> loose(zdCreate<TzdNestedTableDescriptor>(nullptr, u"Loose"));
  EXPECT_EQ(loose->btdFullName(), u"Loose");
  // The name is checked on construction, so a leading space is refused even with no list to join.
  EXPECT_EQ(ErrorCodeOf([&] { zdCreate<TzdNestedTableDescriptor>(nullptr, u" bad"); }), 10039u);
}

TEST(DataDictionaryTest, NestedTableNames) {
  TzdDataDictionary dictionary;
  TzdTablesDescriptor& tables = *dictionary.GetTablesDescriptor();
  tables.AddTable(u"One");
  tables.AddTable(u"Two");
  EXPECT_EQ(ErrorTextOf([&] { tables.AddTable(u"ONE"); }), u"Duplicated table name: ONE");
  // A colon separates the parts of a path, so a name containing one could not be reached through
  // GetChild.
  EXPECT_EQ(ErrorCodeOf([&] { tables.AddTable(u"a:b"); }), 10039u);
  EXPECT_EQ(ErrorCodeOf([&] { tables.AddTable(u""); }), 10039u);
  tables.RenameTable(u"One", u"One");  // the same name: nothing
  // Only an exactly equal name is passed over. A mere change of case finds the table itself under
  // the new name and counts as a duplicate; changing the case takes a detour over another name.
  EXPECT_EQ(ErrorTextOf([&] { tables.RenameTable(u"One", u"ONE"); }), u"Duplicated table name: ONE");
  EXPECT_EQ(ErrorCodeOf([&] { tables.RenameTable(u"One", u"two"); }), 10009u);
  // A missing old name gives the lookup error 10024, while a malformed new name, as in the next
  // call, gives 10039.
  EXPECT_EQ(ErrorCodeOf([&] { tables.RenameTable(u"Three", u"Four"); }), 10024u);
  EXPECT_EQ(ErrorCodeOf([&] { tables.RenameTable(u"One", u"$bad:"); }), 10039u);
  tables.RenameTable(u"one", u"Uno");
  EXPECT_EQ(tables.GetTableIndexFromName(u"UNO"), 0);
  TzdStringList names;
  tables.GetTables(names);
  // Every name ends with a line break, the last one too.
  EXPECT_EQ(names.GetText(), u"Uno\r\nTwo\r\n");
  tables.RemoveTable(u"uno");
  // An index out of range is ignored and raises no error, so "Two" is still there and now has
  // index 0.
  tables.RemoveTable(7);
  EXPECT_EQ(tables.GetTableCount(), 1);
  // Names unique without regard to case: CheckValid finds a stored clash.
  AddField(dictionary, u"A", zdtInt32);
  AddField(*tables.GetTableDescriptor(0), u"A", zdtInt32);
  // A nested table has no record descriptor until one is added, and it gets one here before the
  // dictionary is validated.
  tables.GetTableDescriptor(0)->AddRecordDescriptor();
  EXPECT_NO_THROW(dictionary.CheckValid(false));
}

TEST(DataDictionaryTest, CustomDescriptorNames) {
  TzdDataDictionary dictionary;
  TzdCustomDescsDescriptor& customs = *dictionary.GetCustomDescsDescriptor();
  customs.AddCustom(u"Mine");
  EXPECT_EQ(ErrorTextOf([&] { customs.AddCustom(u"MINE"); }), u"Duplicated custom descriptor name: MINE");
  EXPECT_EQ(ErrorCodeOf([&] { customs.AddCustom(u" x"); }), 10068u);
  EXPECT_EQ(customs.GetCustomDescriptorFromName(u"mine"), 0);
  // A name that is not found gives -1 and no error, unlike GetChild, which throws for an unknown
  // table.
  EXPECT_EQ(customs.GetCustomDescriptorFromName(u"other"), -1);
  // Equal names are compared with their letter case.
  TzdDataDictionary other;
  other.GetCustomDescsDescriptor()->AddCustom(u"MINE");
  // Lookup and the duplicate check ignore case, but equality does not: "Mine" and "MINE" cannot
  // stand in one dictionary, yet they make two dictionaries differ. Names of nested tables are
  // compared without case.
  EXPECT_FALSE(dictionary.IsEqual(&other));
  other.GetCustomDescsDescriptor()->RemoveCustom(u"mine");
  other.GetCustomDescsDescriptor()->AddCustom(u"Mine");
  EXPECT_TRUE(dictionary.IsEqual(&other));
  customs.RemoveCustom(0);
  // Index 3 is out of range by now and is ignored.
  customs.RemoveCustom(3);
  EXPECT_EQ(customs.GetCustomCount(), 0);
}

TEST(DataDictionaryTest, ConstraintNamesAreUniqueInATable) {
  TzdDataDictionary dictionary;
  AddField(dictionary, u"A", zdtInt32);
  TzdFieldDescriptor* b = AddField(dictionary, u"B", zdtInt32);
  TzdFieldDescriptor* a = dictionary.GetFieldsDescriptor()->GetFieldDescriptor(0);
  a->SetConstraintName(u"CK_One");
  b->SetConstraintName(u"CK_Two");
  EXPECT_EQ(ErrorTextOf([&] { b->SetConstraintName(u"ck_one"); }), u"Constraint name already in use: \"ck_one\"");
  // The clash is found before the name is stored, so the field keeps its old one.
  EXPECT_EQ(b->GetConstraintName(), u"CK_Two");
  EXPECT_EQ(dictionary.GetConstraintByName(u"CK_TWO"), b);
  TzdStringList names;
  dictionary.GetConstraints(names);
  EXPECT_EQ(names.GetText(), u"CK_One\r\nCK_Two\r\n");
  // A nested table keeps its own names.
  TzdNestedTableDescriptor* child = dictionary.GetTablesDescriptor()->AddTable(u"Child");
  AddField(*child, u"A", zdtInt32)->SetConstraintName(u"CK_One");
  EXPECT_EQ(child->GetConstraintByName(u"CK_One"), child->GetFieldsDescriptor()->GetFieldDescriptor(0));
  // An index whose constraint name the table has is no index for it.
  TzdItemPtr<TzdIndexDescriptor> free(TzdIndexDescriptor::CreateStandalone(0, u"ByA", 0, nullptr));
  static_cast<TzdCompKeyDescriptor*>(free->GetKeyDescriptor())->Add(0);
  EXPECT_TRUE(dictionary.IsIndexDescValid(free.get()));
  free->SetConstraintName(u"ck_two");
  EXPECT_FALSE(dictionary.IsIndexDescValid(free.get()));
  // Clearing B's name makes "ck_two" free again, so the unchanged index becomes valid and the
  // lookup finds nothing.
  b->SetConstraintName(u"");
  EXPECT_TRUE(dictionary.IsIndexDescValid(free.get()));
  EXPECT_EQ(dictionary.GetConstraintByName(u"CK_Two"), nullptr);
}

// Index 0 is the sequential index with a key of 8 bytes, and index 1 is ByA.
TEST(DataDictionaryTest, KeyLengthsAndBookmarks) {
  TzdDataDictionary dictionary;
  AddField(dictionary, u"A", zdtInt32);
  TzdIndexDescriptor* index = dictionary.GetIndicesDescriptor()->AddIndex(u"ByA", 0, idNone, u"");
  static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(0);
  EXPECT_EQ(dictionary.tdGetKeyLen(0), 8u);
  EXPECT_EQ(dictionary.tdGetKeyLen(1), 5u);  // one NULL byte and the Int32
  // A bookmark takes 24 bytes plus the key of its index: 24 + 5 = 29.
  EXPECT_EQ(dictionary.tdGetBookmarkSize(1), 29u);
  EXPECT_EQ(ErrorTextOf([&] { dictionary.tdGetKeyLen(2); }), u"Index out of bounds: 2");
  EXPECT_EQ(ErrorCodeOf([&] { dictionary.tdGetBookmarkSize(-1); }), 9999u);
  dictionary.RemoveIndicesDescriptor();
  // Without an index list there is no key to add, so the 24 bytes remain whatever index number is
  // passed. The key length has no such fallback, and the next call is refused as out of bounds.
  EXPECT_EQ(dictionary.tdGetBookmarkSize(7), 24u);
  EXPECT_EQ(ErrorCodeOf([&] { dictionary.tdGetKeyLen(0); }), 9999u);
  EXPECT_EQ(dictionary.GetIndexFromName(u"ByA"), -1);
}

// The definition is completed and validated first, then locked. Every entry of the list must fail
// with the read-only code, whether it is aimed at the dictionary, one of its lists or a nested
// table.
TEST(DataDictionaryTest, AReadOnlyDictionaryRefusesEveryChange) {
  TzdDataDictionary dictionary;
  AddField(dictionary, u"A", zdtInt32);
  TzdNestedTableDescriptor* child = dictionary.GetTablesDescriptor()->AddTable(u"Child");
  AddField(*child, u"C", zdtInt32);
  child->AddRecordDescriptor();
  dictionary.GetCustomDescsDescriptor()->AddCustom(u"Mine");
  dictionary.CheckValid(false);
  dictionary.MakeReadOnly();
  // The lambdas hold references and run only in the loop below. The child pointer stays usable
  // throughout because the calls that would delete the table, Clear and RemoveTable among them,
  // are refused.
  const std::vector<std::function<void()>> changes = {
      [&] { dictionary.AddRecordDescriptor(); },
      [&] { dictionary.AddBlobDescriptor(); },
      [&] { dictionary.AddIndicesDescriptor(); },
      [&] { dictionary.AddAutoIncDescriptor(); },
      [&] { dictionary.AddStreamDescriptor(); },
      [&] { dictionary.RemoveRecordDescriptor(); },
      [&] { dictionary.RemoveIndicesDescriptor(); },
      [&] { dictionary.RemoveStreamDescriptor(); },
      [&] { dictionary.AddLocaleDescriptor(); },
      [&] { dictionary.Clear(); },
      [&] { child->Clear(); },
      [&] { dictionary.AssignOnlyFields(child); },
      [&] { dictionary.GetTablesDescriptor()->AddTable(u"More"); },
      [&] { dictionary.GetTablesDescriptor()->RemoveTable(0); },
      [&] { dictionary.GetTablesDescriptor()->RenameTable(u"Child", u"Other"); },
      [&] { dictionary.GetCustomDescsDescriptor()->AddCustom(u"More"); },
      [&] { dictionary.GetCustomDescsDescriptor()->RemoveCustom(0); },
      [&] { dictionary.SetVersion(4); },
      [&] { dictionary.SetEncryptionEngine(u"x"); },
      [&] { AddField(*child, u"B", zdtInt32); },
      [&] {
        TzdMemoryStream stream;
        TzdDataDictionary().WriteToStream(stream, kzdEngineVersion);
        // Writing leaves the position at the end, so the stream is rewound to let the read find a
        // complete dictionary. The refusal is then due to the target and not to the data.
        stream.SetPosition(0);
        dictionary.ReadFromStream(stream, u"X");
      },
  };
  TzdDataDictionary reference;
  // Taken before the attempts, and from a source that is already read-only: copying out of one is
  // allowed.
  reference.Assign(&dictionary);
  for (size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(ErrorCodeOf(changes[i]), 15500u) << i;
  // The error codes alone would not show a change made before the refusal; the comparison with the
  // earlier copy does.
  EXPECT_TRUE(dictionary.IsEqual(&reference));
  EXPECT_EQ(dictionary.GetTablesDescriptor()->GetTableCount(), 1);
  // Assigning into it is a change too.
  EXPECT_EQ(ErrorCodeOf([&] { dictionary.Assign(&reference); }), 15500u);
}

TEST(DataDictionaryTest, EqualityIgnoresTheCountersButNotTheOrderOfNestedTables) {
  TzdDataDictionary a, b;
  for (TzdDataDictionary* d : {&a, &b}) AddField(*d, u"A", zdtInt32);
  // Adding a table and removing it leaves the definition as it was but uses up IDs. The counters
  // differ for that reason, just as version, base name, signature and byte-order flag are made to
  // differ below.
  b.GetTablesDescriptor()->AddTable(u"Unused");
  b.GetTablesDescriptor()->RemoveTable(0);
  b.SetVersion(1);
  b.SetBaseName(u"Other");
  b.SetHeaderSignature(zdHeaderSignature("ZD!1"));
  b.SetUseByteOrderForWideString(false);
  EXPECT_NE(a.GetCurrentID(), b.GetCurrentID());
  EXPECT_TRUE(a.IsEqual(&b));
  EXPECT_TRUE(b.IsEqual(&a));

  a.SetEncryptionEngine(u"gg8gNhmgvof");
  EXPECT_FALSE(a.IsEqual(&b));
  // Engine names are compared without regard to case.
  b.SetEncryptionEngine(u"GG8GNHMGVOF");
  EXPECT_TRUE(a.IsEqual(&b));

  a.GetTablesDescriptor()->AddTable(u"X");
  a.GetTablesDescriptor()->AddTable(u"Y");
  b.GetTablesDescriptor()->AddTable(u"Y");
  b.GetTablesDescriptor()->AddTable(u"X");
  // Both hold X and Y, but in a different order. Removing Y from b and adding it again puts it
  // behind X, which gives the order of a.
  EXPECT_FALSE(a.IsEqual(&b));
  b.GetTablesDescriptor()->RemoveTable(u"Y");
  b.GetTablesDescriptor()->AddTable(u"y");  // names compared without case
  EXPECT_TRUE(a.IsEqual(&b));
  // The comparison goes down into the nested tables: the top levels still match, and one extra
  // field in a child is enough.
  AddField(*b.GetChild(u"X"), u"Extra", zdtInt32);
  EXPECT_FALSE(a.IsEqual(&b));

  // A nested table and a dictionary are different classes.
  EXPECT_FALSE(a.IsEqual(a.GetChild(u"X")));
}

// Copies names, descriptions, types, sizes and locales, for nested tables as well. The required
// flag and the default value are left behind, and the records become compressed variable heap
// records whatever the source used.
TEST(DataDictionaryTest, AssignOnlyFieldsCopiesTheFieldDefinitions) {
  TzdDataDictionary source;
  source.AddLocaleDescriptor()->SetLocale(1033);
  TzdFieldDescriptor* name = source.GetFieldsDescriptor()->AddField(u"Name", u"The name", zdtShortString, 20, 0, true);
  name->AddLocaleDescriptor()->SetLocale(1031);
  // Together with the required flag set above, this gives the copy two properties it must not take
  // over.
  name->AddDefaultValue(&TzdEmptyDefaultValueDescriptor::ClassInfo());
  source.GetFieldsDescriptor()->AddField(u"Amount", u"", zdtFmtBCD, 12, 2, false);
  TzdNestedTableDescriptor* child = source.GetTablesDescriptor()->AddTable(u"Child");
  AddField(*child, u"C", zdtInt64);

  TzdDataDictionary target;
  target.AssignOnlyFields(&source);
  ASSERT_NE(target.GetLocaleDescriptor(), nullptr);
  EXPECT_EQ(target.GetLocaleDescriptor()->GetLocale(), 1033u);
  const TzdFieldsDescriptor& fields = *target.GetFieldsDescriptor();
  ASSERT_EQ(fields.GetFieldCount(), 2);
  const TzdFieldDescriptor* copy = fields.GetFieldDescriptor(0);
  EXPECT_EQ(copy->GetDesc(), u"The name");
  EXPECT_EQ(copy->GetUnits(), 20);
  EXPECT_FALSE(copy->GetRequired());
  EXPECT_EQ(copy->GetDefaultValue(), nullptr);
  ASSERT_NE(copy->GetLocaleDescriptor(), nullptr);
  EXPECT_EQ(copy->GetLocaleDescriptor()->GetLocale(), 1031u);
  EXPECT_EQ(fields.GetFieldDescriptor(1)->GetDecPl(), 2);
  // The target had its sequential index before the call, so null here means that the index list
  // was removed and not merely left unfilled.
  EXPECT_EQ(target.GetIndicesDescriptor(), nullptr);
  // A new dictionary has the base record class, so this cast succeeds only if the call has
  // replaced the record descriptor.
  auto* record = dynamic_cast<TzdHeapRecordDescriptor*>(target.GetRecordDescriptor());
  ASSERT_NE(record, nullptr);
  EXPECT_EQ(record->GetRecordEngine(), u"Variable");
  ASSERT_NE(record->GetRecordCompressionDescriptor(), nullptr);
  EXPECT_EQ(record->GetRecordCompressionDescriptor()->GetRecordCompressionEngine(), u"Smart");
  TzdBaseTableDescriptor* childCopy = target.GetChild(u"Child");
  EXPECT_EQ(childCopy->GetFieldsDescriptor()->GetFieldDescriptor(0)->GetFieldType(), zdtInt64);
  EXPECT_NE(dynamic_cast<TzdHeapRecordDescriptor*>(childCopy->GetRecordDescriptor()), nullptr);
  // The table's own version keeps whatever indexes its clear leaves: none
  // on a nested table.
  EXPECT_EQ(childCopy->GetIndicesDescriptor(), nullptr);
  // Valid without further steps, since the call has given both the dictionary and its nested table
  // a record descriptor.
  EXPECT_NO_THROW(target.CheckValid(false));
}

TEST(DataDictionaryTest, ATreeWithEveryKindOfItemIsTornDownCleanly) {
  // Users of fields, files and indexes go before their lists, whatever
  // holds them.
  auto dictionary = std::make_unique<TzdDataDictionary>();
  AddField(*dictionary, u"A", zdtInt32)->SetConstraintName(u"CK");
  dictionary->AddBlobDescriptor()->SetFileNumber(0);
  dictionary->GetFilesDescriptor()->AddFile(u"IX", zdbs8k, u"");
  // Index ByA here and ByC in the nested table both refer to file 1, the "IX" file, while the BLOB
  // storage uses file 0. The file list thus has users at two levels of the tree when it is torn
  // down.
  TzdIndexDescriptor* index = dictionary->GetIndicesDescriptor()->AddIndex(u"ByA", 1, idAll, u"");
  static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(0);
  TzdNestedTableDescriptor* child = dictionary->GetTablesDescriptor()->AddTable(u"Child");
  AddField(*child, u"C", zdtInt32);
  static_cast<TzdCompKeyDescriptor*>(child->EnsureIndicesDescriptor()->AddIndex(u"ByC", 1, idAll, u"")
                                         ->GetKeyDescriptor())
      ->Add(0);
  // Destruction has to work on a read-only dictionary too, although removing a single file from it
  // is refused.
  dictionary->MakeReadOnly();
  EXPECT_EQ(ErrorCodeOf([&] { dictionary->GetFilesDescriptor()->RemoveFile(1); }), 15500u);
  // There is no expectation after this: the test passes when the destructors finish without an
  // error or a crash.
  dictionary.reset();
}

TEST(DataDictionaryTest, TheFullNameOfTheDictionaryIsItsBaseName) {
  TzdDataDictionary dictionary;
  dictionary.SetBaseName(u"Projet");
  EXPECT_EQ(dictionary.btdFullName(), u"Projet");
  // The item hangs below the nested table, so the nearest table above it is Sub and not the
  // dictionary. It is declared after the dictionary and therefore destroyed first, while its
  // parent still exists.
  TzdItemPtr<TzdTestItem> item(zdCreate<TzdTestItem>(dictionary.GetTablesDescriptor()->AddTable(u"Sub")));
  EXPECT_EQ(item->FindParentOfType<TzdBaseTableDescriptor>()->btdFullName(), u"Projet:Sub");
}

}  // namespace
