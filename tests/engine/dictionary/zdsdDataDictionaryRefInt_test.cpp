/*
 * Checks how a dictionary keeps references between tables: their target cursors, field sources and
 * actions, and the table-name rules their paths must obey. Seven of the tests start from one
 * fixture, a master with a nested child and a reference to it, then change fields, paths or
 * settings and look at what the descriptors report. Failures arrive as exceptions, which
 * ErrorCodeOf and ErrorTextOf turn into a code or a text to compare. Streaming is checked by
 * passing Save output, or a hand-written body, to Load for a given peer version. The fixture
 * leaves its field source unchosen, so a test that expects CheckValid to pass must call
 * SetFieldNumber first.
 */
#include "engine/dictionary/zdsdDataDictionaryRefInt.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "zdsdDictionaryTestSupport.h"
#include "zdsdRichDictionary.h"

namespace {

using zd_test::Bytes;
using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;
using zd_test::Load;
using zd_test::Save;

// A master table with a key and a nested child table, and one reference
// from the master to the child.
struct TMaster {
  // Works from the inside out: the Parent field exists before the index key names it, and the
  // child and its index exist before the reference names them by path and index name.
  TMaster() {
    Dictionary.GetFieldsDescriptor()->AddField(u"Id", u"", zdtAutoInc, 0, 0, false);
    Dictionary.GetFieldsDescriptor()->AddField(u"Name", u"", zdtShortString, 20, 0, false);
    Child = Dictionary.GetTablesDescriptor()->AddTable(u"Child");
    Child->GetFieldsDescriptor()->AddField(u"Parent", u"", zdtInt32, 0, 0, false);
    Child->AddRecordDescriptor();
    ChildIndex = Child->EnsureIndicesDescriptor()->AddIndex(u"IDX_PARENT", 0, idAll, u"");
    static_cast<TzdCompKeyDescriptor*>(ChildIndex->GetKeyDescriptor())->Add(u"Parent");
    RefInt = zdEnsureRefIntegrityDescriptor(&Dictionary);
    // The class has to be given here. AddReference without arguments makes a
    // TzdTableTargetCursorDescriptor, and the cast in Target() would then be wrong.
    Reference = RefInt->AddReference(nullptr, &TzdRelativeTargetCursorDescriptor::ClassInfo());
    Target()->SetTableName(u"Child");
    // Written in lower case although the index is IDX_PARENT, so the lookups by index further down
    // also show that case does not matter.
    Reference->SetTargetIndex(u"idx_parent");
    Source = static_cast<TzdFieldSourceDescriptor*>(Reference->AddSource());
  }
  // The cast is unchecked and holds because the constructor asked for a relative target cursor.
  TzdRelativeTargetCursorDescriptor* Target() {
    return static_cast<TzdRelativeTargetCursorDescriptor*>(Reference->GetTargetCursor());
  }

  TzdDataDictionary Dictionary;
  // Shortcuts into the tree below Dictionary. The struct deletes none of them, and they are of use
  // only while Dictionary lives and the item has not been removed.
  TzdNestedTableDescriptor* Child = nullptr;
  TzdIndexDescriptor* ChildIndex = nullptr;
  TzdRefIntegrityDescriptor* RefInt = nullptr;
  TzdReferenceDescriptor* Reference = nullptr;
  TzdFieldSourceDescriptor* Source = nullptr;
};

TEST(RefIntegrityTest, DefaultClassesAndLookups) {
  TMaster m;
  // A second call to the ensure function hands back the existing descriptor, while the find
  // function creates nothing and answers null for the child, which has none yet.
  EXPECT_EQ(zdEnsureRefIntegrityDescriptor(&m.Dictionary), m.RefInt);
  EXPECT_EQ(zdFindRefIntegrityDescriptor(&m.Dictionary), m.RefInt);
  EXPECT_EQ(zdFindRefIntegrityDescriptor(m.Child), nullptr);
  EXPECT_EQ(m.RefInt->GetName(), u"RefIntegrity");
  // A custom descriptor of that name but another class is no referential
  // integrity.
  m.Child->GetCustomDescsDescriptor()->AddCustom(u"refintegrity");
  // The name clash is found although the case differs. Ensure must return a descriptor of its own
  // class and so throws, where Find answers null.
  EXPECT_THROW(zdEnsureRefIntegrityDescriptor(m.Child), EzdInvalidCast);
  EXPECT_EQ(zdFindRefIntegrityDescriptor(m.Child), nullptr);

  TzdReferenceDescriptor* plain = m.RefInt->AddReference();
  EXPECT_EQ(&plain->GetTargetCursor()->GetClassInfo(), &TzdTableTargetCursorDescriptor::ClassInfo());
  EXPECT_EQ(plain->GetActionCount(), 0);
  EXPECT_EQ(&plain->AddAction()->GetClassInfo(), &TzdBlockDeleteActionDescriptor::ClassInfo());
  EXPECT_EQ(&plain->AddSource()->GetClassInfo(), &TzdFieldSourceDescriptor::ClassInfo());
  // A source class is no action class, so the add is refused. The count of 0 after one removal
  // below shows that the refused add left no entry behind.
  EXPECT_THROW(plain->AddAction(&TzdFieldSourceDescriptor::ClassInfo()), EzdInvalidCast);
  plain->RemoveAction(plain->GetAction(0));
  // No action is left at this point, so index 9 is out of range; removing it does nothing and does
  // not throw.
  plain->RemoveAction(9);
  plain->RemoveSource(0);
  EXPECT_EQ(plain->GetActionCount(), 0);
  EXPECT_EQ(plain->GetSourceCount(), 0);
  m.RefInt->RemoveReference(plain);
  m.RefInt->RemoveReference(plain);  // gone already: nothing
  EXPECT_EQ(m.RefInt->GetReferenceCount(), 1);
}

TEST(RefIntegrityTest, AFieldSourceFollowsItsField) {
  TMaster m;
  // -1 means that no field is chosen. Setting up the reference does not fail on it; CheckValid
  // does.
  EXPECT_EQ(m.Source->GetFieldNumber(), -1);
  EXPECT_EQ(ErrorTextOf([&] { m.Dictionary.CheckValid(false); }), u"Invalid field number: -1");
  // Unchosen, it takes over no inserted field.
  m.Dictionary.GetFieldsDescriptor()->InsertFieldAt(0, u"First", u"", zdtInt32, 0, 0, false);
  EXPECT_EQ(m.Source->GetFieldNumber(), -1);
  // The fields are now First, Id, Name, so 1 is Id. From here on the number has to change whenever
  // Id changes its place.
  m.Source->SetFieldNumber(1);
  EXPECT_EQ(m.Source->GetField()->GetName(), u"Id");
  // Zero goes in front, giving Zero, First, Id, Name, and the source moves from 1 to 2 by itself.
  m.Dictionary.GetFieldsDescriptor()->InsertFieldAt(0, u"Zero", u"", zdtInt32, 0, 0, false);
  EXPECT_EQ(m.Source->GetFieldNumber(), 2);
  // The order becomes Zero, First, Name, Id. Removing field 0 below then leaves First, Name, Id,
  // with Id at 2.
  m.Dictionary.GetFieldsDescriptor()->MoveField(2, 3);
  EXPECT_EQ(m.Source->GetField()->GetName(), u"Id");
  m.Dictionary.GetFieldsDescriptor()->RemoveField(0);
  EXPECT_EQ(m.Source->GetField()->GetName(), u"Id");
  // Id is still the source's field, so its removal is refused and the three fields stay as they
  // are.
  EXPECT_EQ(ErrorTextOf([&] { m.Dictionary.GetFieldsDescriptor()->RemoveField(2); }),
            u"Cannot remove field Id because it is still referenced by an index");
  EXPECT_EQ(m.Dictionary.GetFieldsDescriptor()->GetFieldCount(), 3);
  EXPECT_NO_THROW(m.Dictionary.CheckValid(false));
  // The setter takes a number beyond the last field without complaint; the range is tested in
  // CheckValid.
  m.Source->SetFieldNumber(9);
  EXPECT_EQ(ErrorTextOf([&] { m.Dictionary.CheckValid(false); }), u"Invalid field number: 9");
}

TEST(RefIntegrityTest, TargetNamesAndPaths) {
  TMaster m;
  // Without a chosen field the CheckValid calls below would fail on field number -1 and say
  // nothing about the target names.
  m.Source->SetFieldNumber(0);
  TzdNestedTableDescriptor* sibling = m.Dictionary.GetTablesDescriptor()->AddTable(u"Sibling");
  sibling->GetFieldsDescriptor()->AddField(u"S", u"", zdtInt32, 0, 0, false);
  sibling->AddRecordDescriptor();
  // The base name is the root of the resolved names: Master plus the path Child gives
  // Master:Child.
  m.Dictionary.SetBaseName(u"Master");
  EXPECT_EQ(m.Target()->ReferencedTableName(), u"Master:Child");
  EXPECT_NO_THROW(m.Dictionary.CheckValid(false));

  // A relative path: from the owning table when it begins with ".", else
  // from the dictionary.
  TzdRefIntegrityDescriptor* childRefInt = zdEnsureRefIntegrityDescriptor(m.Child);
  TzdReferenceDescriptor* fromChild =
      childRefInt->AddReference(nullptr, &TzdRelativeTargetCursorDescriptor::ClassInfo());
  auto* path = static_cast<TzdRelativeTargetCursorDescriptor*>(fromChild->GetTargetCursor());
  // Resolved from the child, the two dots climb to Master and Sibling goes down again, giving
  // Master:Sibling.
  path->SetTableName(u"..:Sibling");
  EXPECT_EQ(path->ReferencedTableName(), u"Master:Sibling");
  // The same path set on the master's own reference has no parent to climb to. The setter accepts
  // it, as its form is valid; resolving it fails with 10024, and so does CheckValid.
  m.Target()->SetTableName(u"..:Sibling");
  EXPECT_EQ(ErrorCodeOf([&] { m.Target()->ReferencedTableName(); }), 10024u);
  EXPECT_EQ(ErrorCodeOf([&] { m.Dictionary.CheckValid(false); }), 10024u);
  // Bad characters are caught by the setter itself, which keeps the former path. Just the first 19
  // characters, the opening sentence of the message, are compared.
  EXPECT_EQ(ErrorTextOf([&] { m.Target()->SetTableName(u"a/b"); }).substr(0, 19), u"Invalid table name.");
  EXPECT_EQ(m.Target()->GetTableName(), u"..:Sibling");
  childRefInt->RemoveReference(0);
  // A single dot is the owning table, so this leads to the child again and the dictionary can pass
  // the check further down.
  m.Target()->SetTableName(u".:Child");

  // A table of the database: the engine's table-name check.
  TzdReferenceDescriptor* toTable = m.RefInt->AddReference();
  auto* table = static_cast<TzdTableTargetCursorDescriptor*>(toTable->GetTargetCursor());
  // An empty name counts as missing, 10024, and a malformed one as invalid, 10039. In the third
  // name the root Other is fine, as the next accepted name shows, so the path behind it is checked
  // as well.
  EXPECT_EQ(ErrorCodeOf([&] { table->SetTableName(u""); }), 10024u);
  EXPECT_EQ(ErrorCodeOf([&] { table->SetTableName(u"$System"); }), 10039u);
  EXPECT_EQ(ErrorCodeOf([&] { table->SetTableName(u"Other:a b:..:bad "); }), 10039u);
  table->SetTableName(u"Other:Child:..");
  table->SetTableName(u"<Memory>");
  EXPECT_EQ(ErrorCodeOf([&] { m.Dictionary.CheckValid(false); }), 0u);
  // A table target with no name yet fails the check as a missing table.
  TzdReferenceDescriptor* unnamed = m.RefInt->AddReference();
  unnamed->AddSource();
  // Asked of this reference alone, so that the error can come from no other reference of the
  // dictionary.
  EXPECT_EQ(ErrorCodeOf([&] { unnamed->CheckValid(false); }), 10024u);

  // The clone target is the owning table.
  TzdReferenceDescriptor* self = m.RefInt->AddReference(nullptr, &TzdCloneTargetCursorDescriptor::ClassInfo());
  EXPECT_EQ(self->GetTargetCursor()->ReferencedTableName(), u"Master");
}

TEST(RefIntegrityTest, ReferencesAreFoundByTheTableAndIndexTheyName) {
  TMaster m;
  std::vector<TzdDictionaryItem*> found;
  // Returning irContinue lets the walk run to its end, so an extra or repeated hit would show up
  // in the vector.
  auto collect = [&](TzdDictionaryItem* aItem, void*) {
    found.push_back(aItem);
    return irContinue;
  };
  // Searching for an index yields the reference, which holds the index name. Searching for the
  // table, below, yields the target cursor, which holds the path.
  m.Dictionary.IterateReferencing(collect, nullptr, m.ChildIndex, true);
  EXPECT_EQ(found, std::vector<TzdDictionaryItem*>{m.Reference});
  found.clear();
  m.Dictionary.IterateReferencing(collect, nullptr, m.Child, true);
  EXPECT_EQ(found, std::vector<TzdDictionaryItem*>{m.Reference->GetTargetCursor()});
  found.clear();
  // Another index of the child, or the same name in another table, is not
  // referred to.
  TzdIndexDescriptor* other = m.Child->GetIndicesDescriptor()->AddIndex(u"IDX_OTHER", 0, idAll, u"");
  m.Dictionary.IterateReferencing(collect, nullptr, other, true);
  EXPECT_TRUE(found.empty());
  // This index sits on the master. Its name matches the reference, but the target path leads to
  // the child, so the name alone is not enough.
  TzdIndexDescriptor* sameName = m.Dictionary.GetIndicesDescriptor()->AddIndex(u"IDX_PARENT", 0, idAll, u"");
  m.Dictionary.IterateReferencing(collect, nullptr, sameName, true);
  EXPECT_TRUE(found.empty());
  // A path that leads nowhere refers to nothing.
  m.Target()->SetTableName(u"Gone");
  // This same index was found at the start, so a changed path takes effect in the next walk.
  m.Dictionary.IterateReferencing(collect, nullptr, m.ChildIndex, true);
  EXPECT_TRUE(found.empty());
}

TEST(RefIntegrityTest, ThePasswordOfATargetNeverTravels) {
  TzdDataDictionary rich;
  zd_test::FillRichDictionary(rich);
  const auto* target = static_cast<TzdTableTargetCursorDescriptor*>(
      zdFindRefIntegrityDescriptor(&rich)->GetReference(0)->GetTargetCursor());
  EXPECT_EQ(target->GetPassword(), u"secret-password");
  // The two peers get different body layouts, and the password has to be absent from both.
  for (int32_t peer : {kzdEngineVersion, 19999}) {
    const std::vector<uint8_t> body = Save(*target, peer);
    // Neither as 8-bit nor as UTF-16 text.
    const std::string narrow = "secret-password";
    const std::u16string wide = u"secret-password";
    // The wide text is searched as raw bytes: 15 code units of 2 bytes make 30.
    const auto* wideBytes = reinterpret_cast<const uint8_t*>(wide.data());
    EXPECT_EQ(std::search(body.begin(), body.end(), narrow.begin(), narrow.end()), body.end());
    EXPECT_EQ(std::search(body.begin(), body.end(), wideBytes, wideBytes + wide.size() * 2), body.end());
  }
  // Old peers get body version 1, newer ones version 2 with an empty
  // password; both read back, and a stored password is dropped.
  const std::vector<uint8_t> withPassword = Bytes([](TzdWriter& w) {
    w.WriteInteger(3);
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(0);
    w.WriteString(u"");
    w.WriteInteger(1);
    w.WriteInteger(2);
    w.WriteString(u"Other");
    w.WriteWideString(u"stored");
  });
  TzdTableTargetCursorDescriptor loaded(nullptr);
  Load(loaded, withPassword);
  EXPECT_EQ(loaded.GetTableName(), u"Other");
  EXPECT_TRUE(loaded.GetPassword().empty());
  // The target still has its password and the loaded cursor has none, yet they are equal: the
  // password takes no part in the comparison.
  EXPECT_TRUE(loaded.IsEqual(target));
  TzdTableTargetCursorDescriptor old(nullptr);
  Load(old, Save(*target, 19999));
  EXPECT_EQ(old.GetTableName(), u"Other");
}

TEST(RefIntegrityTest, BodiesForEachPeerAndWhatOldPeersAreRefused) {
  TMaster m;
  m.Source->SetFieldNumber(0);
  m.Reference->AddAction(&TzdCascadeDeleteActionDescriptor::ClassInfo());
  TzdBaseActionDescriptor* modify = m.Reference->AddAction(&TzdCascadeModifyActionDescriptor::ClassInfo());
  for (int32_t peer : {kzdEngineVersion, 19999}) {
    // The copy already has a reference of its own before loading. A count of 1 afterwards shows
    // that Load replaces the content and does not add to it.
    TMaster copy;
    Load(*copy.RefInt, Save(*m.RefInt, peer));
    EXPECT_TRUE(copy.RefInt->IsEqual(m.RefInt)) << peer;
    ASSERT_EQ(copy.RefInt->GetReferenceCount(), 1);
    EXPECT_EQ(copy.RefInt->GetReference(0)->GetActionCount(), 2);
  }
  // The old layout has no place for this setting, so saving for peer 19999 fails with 12039 and
  // does not drop the setting silently. The same holds for the field source below.
  modify->SetSkipOnNull(true);
  EXPECT_EQ(ErrorCodeOf([&] { Save(*modify, 19999); }), 12039u);
  m.Source->SetSkipOnNull(true);
  EXPECT_EQ(ErrorCodeOf([&] { Save(*m.Source, 19999); }), 12039u);
  TMaster copy;
  Load(*copy.RefInt, Save(*m.RefInt, kzdEngineVersion));
  EXPECT_TRUE(copy.RefInt->GetReference(0)->GetAction(1)->GetSkipOnNull());
  EXPECT_TRUE(copy.RefInt->GetReference(0)->GetSource(0)->GetSkipOnNull());

  // A class the family does not know, a version it does not know.
  std::vector<uint8_t> body = Save(*m.RefInt, kzdEngineVersion);
  const std::vector<uint8_t> name = Bytes([](TzdWriter& w) { w.WriteString(u"TzdCascadeDeleteActionDescriptor"); });
  // Both names have 32 characters, so the replacement fits in place and the rest of the body keeps
  // its position. The delete action added above is what puts the name into the body.
  const std::vector<uint8_t> other = Bytes([](TzdWriter& w) { w.WriteString(u"TzdCascadeDeleteXxxxxxDescriptor"); });
  std::copy(other.begin(), other.end(), std::search(body.begin(), body.end(), name.begin(), name.end()));
  EXPECT_EQ(ErrorTextOf([&] { Load(*copy.RefInt, body); }),
            u"ActionDescriptor class is not supported: TzdCascadeDeleteXxxxxxDescriptor");
  TzdCascadeDeleteActionDescriptor action(nullptr);
  // The last integer is the version. With 3 there the load is refused with 15498.
  const std::vector<uint8_t> newer = Bytes([](TzdWriter& w) {
    w.WriteInteger(1);
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(3);
  });
  EXPECT_EQ(ErrorCodeOf([&] { Load(action, newer); }), 15498u);
}

TEST(RefIntegrityTest, EqualityComparesWhatTheEnginesUse) {
  TMaster a, b;
  for (TMaster* m : {&a, &b}) {
    m->Source->SetFieldNumber(0);
    m->Reference->AddAction(&TzdCascadeDeleteActionDescriptor::ClassInfo());
    m->Reference->AddAction(&TzdCascadeModifyActionDescriptor::ClassInfo());
  }
  EXPECT_TRUE(a.RefInt->IsEqual(b.RefInt));
  // These three changes must not count: the case of the index name, the case of the table name,
  // and skip-on-null on a delete action.
  b.Reference->SetTargetIndex(u"IDX_Parent");
  b.Reference->GetAction(0)->SetSkipOnNull(true);
  b.Target()->SetTableName(u"CHILD");
  EXPECT_TRUE(a.RefInt->IsEqual(b.RefInt));
  // The field number of a source does count, so the two differ until it is set back to 0.
  b.Source->SetFieldNumber(1);
  EXPECT_FALSE(a.RefInt->IsEqual(b.RefInt));
  b.Source->SetFieldNumber(0);
  // The order of the actions counts.
  b.Reference->RemoveAction(0);
  b.Reference->AddAction(&TzdCascadeDeleteActionDescriptor::ClassInfo());
  EXPECT_FALSE(a.RefInt->IsEqual(b.RefInt));
}

TEST(RefIntegrityTest, AReadOnlyDictionaryRefusesChangesOfItsReferences) {
  TMaster m;
  // The field is chosen first because CheckValid on the next line would otherwise throw before the
  // dictionary is made read-only.
  m.Source->SetFieldNumber(0);
  m.Dictionary.CheckValid(false);
  m.Dictionary.MakeReadOnly();
  // The calls are wrapped so that ErrorCodeOf can run them one by one. The last one sets the name
  // the target already has: even a change without effect is refused.
  const std::vector<std::function<void()>> changes = {
      [&] { m.RefInt->AddReference(); },
      [&] { m.RefInt->RemoveReference(0); },
      [&] { m.Reference->AddSource(); },
      [&] { m.Reference->AddAction(); },
      [&] { m.Reference->RemoveSource(0); },
      [&] { m.Reference->SetTargetIndex(u"x"); },
      [&] { m.Source->SetFieldNumber(1); },
      [&] { m.Source->SetSkipOnNull(true); },
      [&] { m.Target()->SetTableName(u"Child"); },
  };
  for (size_t i = 0; i < changes.size(); ++i) EXPECT_EQ(ErrorCodeOf(changes[i]), 15500u) << i;
  // The refusals must come before any work is done, so the counts and the field number are as they
  // were.
  EXPECT_EQ(m.RefInt->GetReferenceCount(), 1);
  EXPECT_EQ(m.Reference->GetSourceCount(), 1);
  EXPECT_EQ(m.Source->GetFieldNumber(), 0);
}

TEST(RefIntegrityTest, TableNameChecks) {
  // These functions return a code, 0 for a good name, and do not throw. The first flag decides how
  // an empty name is reported: 10024 when true, 10039 when false.
  EXPECT_EQ(zdCheckTableName(u"Table", false, false), 0);
  EXPECT_EQ(zdCheckTableName(u"Table:.:..:Child", false, false), 0);
  EXPECT_EQ(zdCheckTableName(u"", true, false), 10024);
  EXPECT_EQ(zdCheckTableName(u"", false, false), 10039);
  EXPECT_EQ(zdCheckTableName(u"Table: Child", false, false), 10039);
  // The second flag admits a leading dollar sign. Without it the sign is refused in the root name
  // but still accepted in a child part, as Table:$Child shows.
  EXPECT_EQ(zdCheckTableName(u"$Sys", false, true), 0);
  EXPECT_EQ(zdCheckTableName(u"$Sys", false, false), 10039);
  EXPECT_EQ(zdCheckTableName(u"Table:$Child", false, false), 0);
  // A root name is a single part, so a colon is refused. Angle brackets are accepted when there is
  // something between them.
  EXPECT_EQ(zdCheckRootTableName(u"a:b", false, false), 10039);
  EXPECT_EQ(zdCheckRootTableName(u"<mem>", false, false), 0);
  EXPECT_EQ(zdCheckRootTableName(u"<>", false, false), 10039);
  // One and two dots are valid parts of a path, but an empty part between two colons is not.
  EXPECT_EQ(zdCheckChildTablePath(u".:..:x"), 0);
  EXPECT_EQ(zdCheckChildTablePath(u"x::y"), 10039);
}

}  // namespace
