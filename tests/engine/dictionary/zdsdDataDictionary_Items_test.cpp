/*
 * Checks the behaviour that dictionary items share: IDs, parents, the stream prefix, assignment,
 * constraint names, equality, renumbering, references, change counts and the read-only state.
 * Small test items are hung below a dictionary, a test table, another item or nothing, because an
 * item takes its ID, its read-only state and its place for constraint names from what lies above
 * it. Parents are created before their children, so that leaving a test destroys the children
 * first. The renumbering table covers the shared rule by which holders of a position follow
 * insertions, moves and removals.
 */
#include "engine/dictionary/zdsdDataDictionary_Items.h"

#include <gtest/gtest.h>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "zdsdDictionaryTestSupport.h"
#include "zdsdTableTestSupport.h"

namespace {

using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;
using zd_test::TzdOtherTestItem;
using zd_test::TzdTestItem;
using zd_test::TzdTestPositionUser;
using zd_test::TzdTestTable;

// Creates an item and hands it to an owning pointer at once, so that a failing assertion does not
// leak it and reset() can be used to test destruction.
template <class T, class... A>
TzdItemPtr<T> Make(A&&... aArgs) {
  return TzdItemPtr<T>(zdCreate<T>(std::forward<A>(aArgs)...));
}

TEST(DictionaryItemTest, ItemsOutsideADictionaryHaveNoIdAndAreNeverReadOnly) {
  // This parent is an ordinary persistent object and not a dictionary item. The search for a
  // dictionary has to cope with it as well as with a null parent.
  TzdPersistent notAnItem;
  auto loose = Make<TzdTestItem>(&notAnItem);
  auto orphan = Make<TzdTestItem>(nullptr);
  EXPECT_EQ(loose->GetID(), 0);
  EXPECT_EQ(orphan->GetID(), 0);
  EXPECT_EQ(loose->GetParent(), &notAnItem);
  EXPECT_NO_THROW(loose->CheckReadOnly());
  EXPECT_NO_THROW(loose->SetConstraintName(u"Free"));
  // The two lookups differ in how they fail: FindParentOfType returns null, GetParentOfType raises
  // an error that names the missing type.
  EXPECT_EQ(loose->FindParentOfType<TzdDataDictionary>(), nullptr);
  EXPECT_EQ(ErrorTextOf([&] { loose->GetParentOfType<TzdDataDictionary>(); }),
            u"No Parent of type TzdDataDictionary could be found");
  EXPECT_EQ(ErrorTextOf([&] { loose->GetRelatedDescriptorOfType(TzdFieldsDescriptor::ClassInfo()); }),
            u"No related Descriptor of type TzdFieldsDescriptor could be found");
}

TEST(DictionaryItemTest, ItemsBelowADictionaryTakeConsecutiveIdsAndJoinTheirParent) {
  TzdDataDictionary dictionary;
  // GetCurrentID is the last ID given out, not the next one. After the table and two items it has
  // gone up by 3 and equals the ID of the last item.
  const int32_t first = dictionary.GetCurrentID();
  auto table = Make<TzdTestTable>(&dictionary);
  auto a = Make<TzdTestItem>(table.get());
  auto b = Make<TzdTestItem>(table.get());
  EXPECT_EQ(table->GetID(), first + 1);
  EXPECT_EQ(a->GetID(), first + 2);
  EXPECT_EQ(b->GetID(), first + 3);
  EXPECT_EQ(dictionary.GetCurrentID(), first + 3);
  ASSERT_EQ(table->GetChildCount(), 2);
  EXPECT_EQ(a->FindParentOfType<TzdTestTable>(), table.get());
  EXPECT_EQ(a->FindParentOfType<TzdDataDictionary>(), &dictionary);
  // Destroying a child takes it out of its parent's list, and the later child moves up to position
  // 0.
  a.reset();
  EXPECT_EQ(table->GetChildCount(), 1);
  EXPECT_EQ(table->GetChild(0), b.get());
}

TEST(DictionaryItemTest, PrefixForEachPeerVersion) {
  TzdDataDictionary dictionary;
  auto table = Make<TzdTestTable>(&dictionary);
  auto item = Make<TzdTestItem>(table.get());
  item->GetCustomStrings().Add(u"one");
  item->GetCustomStrings().Add(u"two");
  item->SetConstraintName(u"CK_One");
  const int32_t id = item->GetID();

  // Version 41100 gets prefix form 3: the strings, then the ID, then the constraint name. Version
  // 19999 gets form 1, which ends after the strings, so ID and name are dropped without an error.
  EXPECT_EQ(zd_test::Save(*item, 41100), zd_test::Bytes([&](TzdWriter& w) {
              w.WriteInteger(3);
              w.WriteListBegin();
              w.WriteString(u"one");
              w.WriteString(u"two");
              w.WriteListEnd();
              w.WriteInteger(id);
              w.WriteString(u"CK_One");
            }));
  EXPECT_EQ(zd_test::Save(*item, 19999), zd_test::Bytes([&](TzdWriter& w) {
              w.WriteInteger(1);
              w.WriteListBegin();
              w.WriteString(u"one");
              w.WriteString(u"two");
              w.WriteListEnd();
            }));

  // Read back below another table: same strings, ID and constraint name.
  TzdDataDictionary other;
  auto otherTable = Make<TzdTestTable>(&other);
  auto copy = Make<TzdTestItem>(otherTable.get());
  // Loading replaces the ID that the new dictionary had given, whereas Assign keeps the target's.
  // The constraint name is also entered in the new table's list, as it would be by the setter.
  zd_test::Load(*copy, zd_test::Save(*item, 41100));
  EXPECT_EQ(copy->GetCustomStrings().GetText(), u"one\r\ntwo\r\n");
  EXPECT_EQ(copy->GetID(), id);
  EXPECT_EQ(copy->GetConstraintName(), u"CK_One");
  EXPECT_EQ(otherTable->Names.IndexOf(u"CK_One"), 0);

  // Form 1 carries no ID or constraint name, so after loading they are 0 and empty while both
  // strings arrive.
  auto old = Make<TzdTestItem>(nullptr);
  zd_test::Load(*old, zd_test::Save(*item, 19999));
  EXPECT_EQ(old->GetID(), 0);
  EXPECT_EQ(old->GetConstraintName(), u"");
  EXPECT_EQ(old->GetCustomStrings().Count(), 2);

  // 0 and 4 lie just outside the prefix forms 1 and 3 written above. An unknown form is refused at
  // the first integer, before the missing rest could matter.
  for (int32_t version : {0, 4}) {
    auto bad = Make<TzdTestItem>(nullptr);
    EXPECT_EQ(ErrorCodeOf([&] { zd_test::Load(*bad, zd_test::Bytes([&](TzdWriter& w) { w.WriteInteger(version); })); }),
              15498u);
  }
}

TEST(DictionaryItemTest, AssignCopiesEverythingButTheId) {
  TzdDataDictionary dictionary;
  auto source = Make<TzdTestItem>(&dictionary);
  source->GetCustomStrings().Add(u"kept");
  auto target = Make<TzdTestItem>(&dictionary);
  target->GetCustomStrings().Add(u"replaced");
  const int32_t targetId = target->GetID();
  // The target's strings are replaced, not extended: "replaced" is gone and "kept" is the sole
  // line.
  target->Assign(source.get());
  EXPECT_EQ(target->GetID(), targetId);
  EXPECT_EQ(target->GetCustomStrings().GetText(), u"kept\r\n");
  auto other = Make<TzdOtherTestItem>(&dictionary);
  // Assigning from an item of another class or from null raises an exception instead of copying
  // the common part or doing nothing.
  EXPECT_THROW(other->Assign(source.get()), EzdConvertError);
  EXPECT_THROW(target->Assign(nullptr), EzdConvertError);
}

TEST(DictionaryItemTest, ConstraintNames) {
  TzdDataDictionary dictionary;
  auto table = Make<TzdTestTable>(&dictionary);
  auto a = Make<TzdTestItem>(table.get());
  auto b = Make<TzdTestItem>(table.get());
  a->SetConstraintName(u"CK_A");
  a->SetConstraintName(u"CK_A");  // the same name registers nothing
  EXPECT_EQ(table->Names.Count(), 1);
  b->SetConstraintName(u"CK_B");
  // A name in use: refused, the old name stays registered and in place.
  EXPECT_EQ(ErrorCodeOf([&] { b->SetConstraintName(u"ck_a"); }), 10009u);
  EXPECT_EQ(b->GetConstraintName(), u"CK_B");
  EXPECT_EQ(table->Names.GetText(), u"CK_A\r\nCK_B\r\n");
  // A leading space or a slash makes a name malformed, which has its own code, 10068, apart from
  // 10009 for a name that is taken.
  EXPECT_EQ(ErrorCodeOf([&] { b->SetConstraintName(u" CK_C"); }), 10068u);
  EXPECT_EQ(ErrorCodeOf([&] { b->SetConstraintName(u"CK/C"); }), 10068u);
  b->SetConstraintName(u"$CK_C");  // reserved names are allowed
  // An empty name gives up the registration, so the table's list holds just the name of b.
  a->SetConstraintName(u"");
  EXPECT_EQ(table->Names.GetText(), u"$CK_C\r\n");
  b.reset();  // destruction gives the name up
  EXPECT_EQ(table->Names.Count(), 0);
}

TEST(DictionaryItemTest, EqualityNeedsTheSameClass) {
  auto a = Make<TzdTestItem>(nullptr);
  auto b = Make<TzdTestItem>(nullptr);
  auto other = Make<TzdOtherTestItem>(nullptr);
  EXPECT_TRUE(a->IsEqual(b.get()));
  EXPECT_FALSE(a->IsEqual(other.get()));
  // The comparison is made from both sides, so a difference in class has to be noticed whichever
  // object is asked.
  EXPECT_FALSE(other->IsEqual(a.get()));
}

TEST(DictionaryItemTest, RenumberingRule) {
  // Own is the position someone holds. Old is -1 for an insertion, New is -1 for a removal, and
  // with two real positions the entry moves from Old to New.
  struct Case {
    int32_t Own, Old, New, Expected;
  };
  // Take a holder of 3. Moving entry 5 to 2 puts one more entry in front, giving 4; moving entry 1
  // to 4 takes one away from the front, giving 2. Moving 1 to 2 stays in front of it and changes
  // nothing.
  const Case cases[] = {
      {3, 3, 5, 5},   {3, 3, 0, 0},    // the entry itself moves
      {3, 1, -1, 2},  {3, 1, 4, 2},    // an entry before it goes away or behind it
      {3, -1, 3, 4},  {3, -1, 0, 4},   // an entry is inserted at or before it
      {3, 5, 2, 4},                    // an entry behind it moves before it
      {3, -1, 4, 3},  {3, 4, -1, 3},   // changes behind it
      {3, 1, 2, 3},                    // a move before it
  };
  for (const Case& c : cases) {
    EXPECT_EQ(zdRenumberedPosition(c.Own, c.Old, c.New), c.Expected) << c.Own << " " << c.Old << " " << c.New;
  }
}

TEST(DictionaryItemTest, ReferencesAndPackNeedsAreFoundBelow) {
  auto root = Make<TzdTestItem>(nullptr);
  auto target = Make<TzdTestItem>(nullptr);
  auto a = Make<TzdTestItem>(root.get());
  auto inner = Make<TzdTestItem>(a.get());
  // The reference sits two levels below root, and target is outside that tree. A search without
  // the last argument set to true must miss it, and a deep search must pass through a to reach it.
  inner->Target = target.get();
  std::vector<TzdDictionaryItem*> seen;
  auto collect = [&](TzdDictionaryItem* aItem, void*) {
    seen.push_back(aItem);
    return irContinue;
  };
  EXPECT_EQ(root->IterateReferencing(collect, nullptr, target.get(), false), irContinue);
  EXPECT_TRUE(seen.empty());
  EXPECT_EQ(root->IterateReferencing(collect, nullptr, target.get(), true), irContinue);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0], inner.get());
  // The callback's irStop ends the search and is handed back to the caller, which can thus tell an
  // early stop from a complete pass.
  EXPECT_EQ(root->IterateReferencing([](TzdDictionaryItem*, void*) { return irStop; }, nullptr, target.get(), true),
            irStop);
  EXPECT_FALSE(root->RequiresPack());
  inner->Packs = true;
  EXPECT_TRUE(root->RequiresPack());
}

// A dictionary's own change count moves with every change below it (a new
// field, a setter, a locale, a field gone) and with nothing done to another
// dictionary or to an item standing alone.
TEST(DictionaryItemTest, TreeChangeCountFollowsTheItemsBelowOnly) {
  zd_test::TTable table;
  zd_test::TTable other;
  TzdDataDictionary& dictionary = table.Dictionary;
  uint64_t last = dictionary.GetTreeChangeCount();
  EXPECT_NE(last, 0u);
  // Requires a strictly greater count and then takes it as the new base, so one change cannot hide
  // that a later one was not counted.
  auto moved = [&](const char* aWhat) {
    const uint64_t now = dictionary.GetTreeChangeCount();
    EXPECT_GT(now, last) << aWhat;
    last = now;
  };
  TzdFieldDescriptor* field = table.AddField(u"A", zdtInt32);
  moved("field added");
  field->SetDesc(u"a");
  moved("setter");
  TzdLocaleDescriptor* locale = field->AddLocaleDescriptor();
  moved("locale added");
  locale->SetLocale(1049);
  moved("locale changed");
  table.AddField(u"B", zdtInt32);
  moved("second field");
  // The removed field takes its own count with it. The dictionary's count must still rise, so it
  // cannot be just the highest count among the items that remain.
  table.Fields().RemoveField(1);
  moved("field deleted");
  EXPECT_GE(dictionary.GetTreeChangeCount(), field->GetTreeChangeCount());
  EXPECT_GE(table.Table->GetTreeChangeCount(), field->GetTreeChangeCount());

  // Neither the other dictionary nor the free-standing index, including its destruction, may move
  // this dictionary's count. Otherwise whatever is derived from the count would be rebuilt for
  // nothing.
  other.AddField(u"X", zdtInt32)->SetDesc(u"x");
  TzdItemPtr<TzdIndexDescriptor> alone(TzdIndexDescriptor::CreateStandalone(0, u"Alone", 0, nullptr));
  alone->SetDesc(u"alone");
  alone.reset();
  EXPECT_EQ(dictionary.GetTreeChangeCount(), last);
  // The global count moved all along.
  EXPECT_GT(zdDictionaryChangeCount(), last);
}

TEST(DictionaryItemTest, ReadOnlyDictionaryRefusesEveryChange) {
  TzdDataDictionary dictionary;
  auto item = Make<TzdTestItem>(&dictionary);
  dictionary.MakeReadOnly();
  // The cache state goes with the read-only state: on after MakeReadOnly, and off again once
  // ForceOffReadOnly is called at the end.
  EXPECT_TRUE(item->GetCacheActive());
  EXPECT_EQ(ErrorCodeOf([&] { item->CheckReadOnly(); }), 15500u);
  TzdStringList strings;
  strings.Add(u"x");
  EXPECT_EQ(ErrorCodeOf([&] { item->SetCustomStrings(&strings); }), 15500u);
  EXPECT_FALSE(item->HasCustomStrings());
  EXPECT_EQ(ErrorCodeOf([&] { dictionary.SetVersion(1); }), 15500u);
  EXPECT_EQ(dictionary.GetVersion(), kzdDataDictionaryVersion);
  // The dictionary is opened again to add a named item, then locked, because a constraint name
  // cannot be set while it is read-only.
  dictionary.ForceOffReadOnly();
  auto table = Make<TzdTestTable>(&dictionary);
  auto named = Make<TzdTestItem>(table.get());
  named->SetConstraintName(u"CK_A");
  dictionary.MakeReadOnly();
  // A constraint name is part of the definition: neither it nor the table's
  // list of names changes.
  EXPECT_EQ(ErrorCodeOf([&] { named->SetConstraintName(u"CK_B"); }), 15500u);
  EXPECT_EQ(ErrorCodeOf([&] { named->SetConstraintName(u""); }), 15500u);
  EXPECT_EQ(named->GetConstraintName(), u"CK_A");
  EXPECT_EQ(table->Names.GetText(), u"CK_A\r\n");
  // Destruction is no change of the definition: it gives the name up.
  EXPECT_NO_THROW(named.reset());
  EXPECT_EQ(table->Names.Count(), 0);
  dictionary.ForceOffReadOnly();
  EXPECT_FALSE(item->GetCacheActive());
  // The same call that was refused above now succeeds, which shows that the read-only state was
  // the reason for the refusal.
  item->SetCustomStrings(&strings);
  EXPECT_TRUE(item->HasCustomStrings());
}

}  // namespace
