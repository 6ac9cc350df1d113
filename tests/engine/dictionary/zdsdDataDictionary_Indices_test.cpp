/*
 * Exercises a table's ordered list of indices: position numbers, the default index, change
 * notifications, error codes, streams and copies. TIndicesTable starts the tests that use it with
 * three indices numbered 0 to 2, and the tests then insert, move and remove entries and compare
 * the names and numbers left behind. TzdTestIndexUser stands for an item elsewhere in the
 * dictionary that stores an index number and must keep it correct while the list changes. It is
 * registered with the list, gets paired before and after calls, and is unregistered again before
 * it goes out of scope. Some bodies are written by hand to reach states that AddIndex refuses.
 */
#include "engine/dictionary/zdsdDataDictionary_Indices.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "engine/dictionary/zdsdDataDictionary.h"
#include "zdsdDictionaryTestSupport.h"
#include "zdsdTableTestSupport.h"

namespace {

using zd_test::Bytes;
using zd_test::ErrorCodeOf;
using zd_test::ErrorTextOf;
using zd_test::Load;
using zd_test::Save;
using zd_test::TTable;

// Holds an index number, as full-text items do, and records what it is told.
class TzdTestIndexUser : public TzdDictionaryItem {
 public:
  ZD_DECLARE_CLASS(TzdTestIndexUser, TzdDictionaryItem)
  TzdTestIndexUser(TzdPersistent* aParent, int32_t aNumber) : TzdDictionaryItem(aParent), Number(aNumber) {}
  // The call text keeps old and new number, with -1 as old for an insertion and -1 as new for a
  // removal, so "before 2 0" is a move from 2 to 0.
  void IndexChangeNotification(bool aBefore, int32_t aOld, int32_t aNew) override {
    Calls.push_back((aBefore ? "before " : "after ") + std::to_string(aOld) + " " + std::to_string(aNew));
    // The number changes on the after call, when the list has its new order. Applying the rule on
    // both calls would shift it twice: a holder of 1 would reach 3 instead of 2 when an index is
    // inserted at 0.
    if (!aBefore) Number = zdRenumberedPosition(Number, aOld, aNew);
  }
  int32_t Number = 0;
  std::vector<std::string> Calls;
};

// A table whose indices hold the sequential-access index and "A", "B".
struct TIndicesTable : TTable {
  // The order matters to the tests: the sequential-access index comes first and so becomes 0 and
  // the default, "A" becomes 1 and "B" 2. Field "Code" is number 0, which the composite keys made
  // in Add refer to.
  TIndicesTable() {
    AddField(u"Code", zdtInt32);
    Indices().AddIndex(u"Sequential Access Index", 0, idNone, u"Sequential Access Index",
                       &TzdRefKeyDescriptor::ClassInfo());
    Add(u"A");
    Add(u"B");
  }
  TzdIndexDescriptor* Add(const std::u16string& aName) {
    TzdIndexDescriptor* index = Indices().AddIndex(aName, 0, false, u"");
    // The cast is unchecked and relies on AddIndex creating a composite key when it is given no
    // key class, unlike the reference key requested in the constructor.
    static_cast<TzdCompKeyDescriptor*>(index->GetKeyDescriptor())->Add(0);
    return index;
  }
  // Besides collecting the names it checks that the number stored in each descriptor equals its
  // position, so a comparison of names also tests the renumbering.
  std::vector<std::u16string> Names() {
    std::vector<std::u16string> names;
    for (int32_t i = 0; i < Indices().GetIndexCount(); ++i) {
      EXPECT_EQ(Indices().GetIndexDescriptor(i)->GetNumber(), i);
      names.push_back(Indices().GetIndexDescriptor(i)->GetName());
    }
    return names;
  }
};

TEST(IndicesDescriptorTest, TheDefaultIndexFollowsTheList) {
  TIndicesTable t;
  TzdMainIndicesDescriptor& indices = t.Indices();
  EXPECT_EQ(indices.GetDefaultIndex(), 0);
  EXPECT_EQ(indices.GetIndexFromName(u"b"), 2);
  EXPECT_EQ(indices.GetDescriptorFromName(u"SEQUENTIAL ACCESS INDEX")->GetNumber(), 0);

  // The default is a position that stays with its index. It is set to "A" at 1, the insertion of
  // "C" at 1 pushes it to 2, the move takes it to 3, and removing "C" brings it back to 2.
  indices.SetDefaultIndex(1);
  indices.InsertIndexAt(1, u"C", 0, true, u"");
  EXPECT_EQ(indices.GetDefaultIndex(), 2);
  EXPECT_EQ(t.Names(), (std::vector<std::u16string>{u"Sequential Access Index", u"C", u"A", u"B"}));
  indices.MoveIndex(2, 3);
  EXPECT_EQ(indices.GetDefaultIndex(), 3);
  EXPECT_EQ(indices.GetDescriptorFromName(u"A")->GetNumber(), 3);
  // Lookup by name ignores case, so "c" removes "C". The list is now the sequential-access index,
  // "B", "A".
  indices.RemoveIndex(u"c");
  EXPECT_EQ(indices.GetDefaultIndex(), 2);

  // Removing the default makes index 0 the default; removing the last gives
  // -1, and the next index added becomes the default.
  indices.RemoveIndex(2);
  EXPECT_EQ(indices.GetDefaultIndex(), 0);
  indices.SetDefaultIndex(1);
  indices.RemoveIndex(0);
  indices.RemoveIndex(0);
  EXPECT_EQ(indices.GetIndexCount(), 0);
  EXPECT_EQ(indices.GetDefaultIndex(), -1);
  // With an empty list a default of 5 raises no error and the value stays -1. Once an index
  // exists, the same kind of number is refused, as the check for 1 below shows.
  indices.SetDefaultIndex(5);
  EXPECT_EQ(indices.GetDefaultIndex(), -1);
  t.Add(u"Again");
  EXPECT_EQ(indices.GetDefaultIndex(), 0);

  // A negative number is brought to 0 rather than refused, while a number past the end is an
  // error.
  indices.SetDefaultIndex(-3);
  EXPECT_EQ(indices.GetDefaultIndex(), 0);
  EXPECT_EQ(ErrorTextOf([&] { indices.SetDefaultIndex(1); }), u"Invalid default index number: 1");
  // Removing a number or a name that is not in the list does nothing and raises no error.
  indices.RemoveIndex(7);
  indices.RemoveIndex(u"Nothing");
  EXPECT_EQ(indices.GetIndexCount(), 1);
  indices.Clear(true);
  EXPECT_EQ(indices.GetDefaultIndex(), -1);
}

TEST(IndicesDescriptorTest, RegisteredItemsAreToldAroundEachChange) {
  TIndicesTable t;
  TzdMainIndicesDescriptor& indices = t.Indices();
  // Without "B" the list is the sequential-access index and "A", so the user's number 1 stands for
  // "A".
  indices.RemoveIndex(2);
  TzdTestIndexUser user(t.Table, 1);
  indices.AddIndexChangeNotify(&user);

  indices.InsertIndexAt(0, u"First", 0, idAll, u"");
  // One insertion gives two after calls. The first, for position 2, lies behind the user's 1 and
  // leaves it alone; the second, for position 0, raises it to 2. An item that counted calls
  // instead of applying the rule would end up wrong.
  EXPECT_EQ(user.Calls, (std::vector<std::string>{"before -1 0", "after -1 2", "after -1 0"}));
  EXPECT_EQ(user.Number, 2);
  EXPECT_EQ(indices.GetDefaultIndex(), 1);

  user.Calls.clear();
  // The move takes "A" from 2 to 0 and the user follows it. Removing 1 afterwards is a change
  // behind the user, so its number stays 0.
  indices.MoveIndex(2, 0);
  indices.RemoveIndex(1);
  EXPECT_EQ(user.Calls, (std::vector<std::string>{"before 2 0", "after 2 0", "before 1 -1", "after 1 -1"}));
  EXPECT_EQ(user.Number, 0);
  EXPECT_EQ(indices.GetDescriptorFromName(u"A")->GetNumber(), 0);

  user.Calls.clear();
  indices.Clear(true);
  // Clear announces the indices from the back, first with the before calls for 1 and 0 and then
  // with the after calls in the same order. A listener therefore cannot count on a before call
  // being followed at once by its after call.
  EXPECT_EQ(user.Calls, (std::vector<std::string>{"before 1 -1", "before 0 -1", "after 1 -1", "after 0 -1"}));
  EXPECT_EQ(indices.GetIndicesEngine(), u"gg8gNhmgvof");
  indices.RemoveIndexChangeNotify(&user);
}

TEST(IndicesDescriptorTest, RefusedChangesLeaveTheListAsItWas) {
  TIndicesTable t;
  TzdMainIndicesDescriptor& indices = t.Indices();
  TzdTestIndexUser user(t.Table, 1);
  indices.AddIndexChangeNotify(&user);
  // "a" clashes with the existing "A" because names are compared without regard to case. The
  // message quotes the name as it was passed in.
  EXPECT_EQ(ErrorTextOf([&] { indices.AddIndex(u"a", 0, idNone, u""); }), u"Duplicated index name: a");
  EXPECT_EQ(ErrorCodeOf([&] { indices.AddIndex(u"a", 0, idNone, u""); }), 10027u);
  EXPECT_EQ(ErrorCodeOf([&] { indices.AddIndex(u"", 0, idNone, u""); }), 10022u);
  EXPECT_EQ(ErrorCodeOf([&] { indices.InsertIndexAt(0, u"Bad:Name", 0, idNone, u""); }), 10022u);
  EXPECT_EQ(ErrorTextOf([&] { indices.AddIndex(u"D", 1, idNone, u""); }), u"Invalid file number: 1");
  EXPECT_EQ(ErrorTextOf([&] { indices.InsertIndexAt(4, u"D", 0, idNone, u""); }), u"Index out of bounds: 4");
  EXPECT_EQ(ErrorTextOf([&] { indices.InsertIndexAt(1, u"B", 0, idNone, u""); }), u"Duplicated index name: B");
  EXPECT_EQ(ErrorTextOf([&] { indices.MoveIndex(0, 5); }), u"Index out of bounds: 5");
  // Both positions are out of range here and the message names -1, so the source position is
  // checked ahead of the target.
  EXPECT_EQ(ErrorTextOf([&] { indices.MoveIndex(-1, 5); }), u"Index out of bounds: -1");
  EXPECT_EQ(t.Names(), (std::vector<std::u16string>{u"Sequential Access Index", u"A", u"B"}));
  // A refused change makes no calls, not even a before call. Arguments have to be checked ahead of
  // the notifications, or listeners would prepare for a change that does not follow.
  EXPECT_TRUE(user.Calls.empty());
  indices.RemoveIndexChangeNotify(&user);

  // These arguments would be acceptable in a writable dictionary, so code 15500 comes from the
  // read-only state. The count of 3 afterwards shows that nothing was changed before the refusal.
  t.Dictionary.MakeReadOnly();
  EXPECT_EQ(ErrorCodeOf([&] { indices.AddIndex(u"D", 0, idNone, u""); }), 15500u);
  EXPECT_EQ(ErrorCodeOf([&] { indices.RemoveIndex(1); }), 15500u);
  EXPECT_EQ(ErrorCodeOf([&] { indices.SetDefaultIndex(1); }), 15500u);
  EXPECT_EQ(ErrorCodeOf([&] { indices.SetIndicesEngine(u"x"); }), 15500u);
  EXPECT_EQ(ErrorCodeOf([&] { indices.Clear(false); }), 15500u);
  EXPECT_EQ(indices.GetIndexCount(), 3);
  t.Dictionary.ForceOffReadOnly();
}

TEST(IndicesDescriptorTest, CheckValidCountsAndNames) {
  TTable t;
  TzdMainIndicesDescriptor& indices = t.Indices();
  EXPECT_EQ(ErrorTextOf([&] { indices.CheckValid(false); }), u"IndicesDescriptor requires a minimum of one index");
  for (int i = 0; i < kzdMaxIndexCount; ++i) {
    indices.AddIndex(u"I" + zdIntToStr(i), 0, idNone, u"", &TzdRefKeyDescriptor::ClassInfo());
  }
  indices.CheckValid(false);
  EXPECT_EQ(indices.GetDefaultIndex(), 0);
  // AddIndex itself does not enforce the maximum. A list of kzdMaxIndexCount passes CheckValid,
  // and the one index more is accepted here and reported by CheckValid.
  indices.AddIndex(u"One too many", 0, idNone, u"", &TzdRefKeyDescriptor::ClassInfo());
  EXPECT_EQ(ErrorCodeOf([&] { indices.CheckValid(false); }), 9487u);

  // A stream may hold what AddIndex refuses: names equal but for case.
  TTable other;
  const std::vector<uint8_t> body = Bytes([](TzdWriter& w) {
    w.WriteInteger(3);
    w.WriteListBegin();
    w.WriteListEnd();
    w.WriteInteger(0);
    w.WriteString(u"");
    w.WriteInteger(1);
    w.WriteString(u"gg8gNhmgvof");
    w.WriteInteger(2);
    for (const char16_t* name : {u"Same", u"SAME"}) {
      w.WriteString(u"TzdIndexDescriptor");
      w.WriteString(u"TzdRefKeyDescriptor");
      w.WriteString(name);
      w.WriteInteger(0);
      w.WriteInteger(1);  // item prefix, old form
      w.WriteListBegin();
      w.WriteListEnd();
      w.WriteInteger(1);  // index body
      w.WriteString(u"gg8gNhmgvof");
      w.WriteString(u"");
      // In this older index body the duplicates rule is a Boolean; newer bodies write an ordinal
      // instead.
      w.WriteBoolean(false);
      w.WriteInteger(1);  // reference key, old form
      w.WriteListBegin();
      w.WriteListEnd();
      w.WriteInteger(1);
    }
    w.WriteInteger(1);
    w.WriteInteger(-1);
  });
  // Loading accepts the clash and leaves it to CheckValid, so a list that came from a stream needs
  // that check before its names can be taken as unique.
  Load(other.Indices(), body);
  EXPECT_EQ(other.Indices().GetIndexCount(), 2);
  EXPECT_EQ(other.Indices().GetDefaultIndex(), 0);
  EXPECT_EQ(ErrorTextOf([&] { other.Indices().CheckValid(false); }), u"Duplicated index name: SAME");
}

TEST(IndicesDescriptorTest, StreamAndCopies) {
  TIndicesTable t;
  TzdMainIndicesDescriptor& indices = t.Indices();
  indices.SetDefaultIndex(2);
  indices.SetIndicesEngine(u"Custom");
  indices.GetDescriptorFromName(u"A")->SetDups(idNull);
  EXPECT_EQ(ErrorCodeOf([&] { Save(indices, 19999); }), 12039u);

  TIndicesTable copy;
  // The copy already holds three indices of its own. Equal names after loading show that the
  // stream replaces the list instead of adding to it.
  Load(copy.Indices(), Save(indices, kzdEngineVersion));
  EXPECT_TRUE(copy.Indices().IsEqual(&indices));
  EXPECT_EQ(copy.Indices().GetDefaultIndex(), 2);
  EXPECT_EQ(copy.Names(), t.Names());
  copy.Indices().SetDefaultIndex(1);
  EXPECT_FALSE(copy.Indices().IsEqual(&indices));
  copy.Indices().SetDefaultIndex(2);
  // The engine name is compared without regard to case, so "CUSTOM" equals "Custom".
  copy.Indices().SetIndicesEngine(u"CUSTOM");
  EXPECT_TRUE(copy.Indices().IsEqual(&indices));
  // This swaps "A" and "B", and the default goes from 2 to 1 with "B". Equality covers the order
  // of the list as well as its content.
  copy.Indices().MoveIndex(1, 2);
  EXPECT_FALSE(copy.Indices().IsEqual(&indices));

  // A free-standing definition is added as a copy with an ID of its own.
  TzdItemPtr<TzdIndexDescriptor> alone(TzdIndexDescriptor::CreateStandalone(9, u"Alone", 0, nullptr));
  static_cast<TzdCompKeyDescriptor*>(alone->GetKeyDescriptor())->Add(0)->SetAscend(false);
  alone->SetDesc(u"from a client");
  // The number 9 given to the free-standing definition is dropped: the copy is appended behind
  // three indices and gets number 3. IsEqual still holds, so it looks at neither number nor ID.
  TzdIndexDescriptor* added = indices.AddIndex(*alone);
  EXPECT_NE(added->GetID(), 0);
  EXPECT_EQ(added->GetNumber(), 3);
  EXPECT_TRUE(added->IsEqual(alone.get()));
  EXPECT_EQ(added->GetDesc(), u"from a client");

  // A copy that fails (its constraint name is taken) is removed again.
  indices.GetDescriptorFromName(u"A")->SetConstraintName(u"PK");
  TzdItemPtr<TzdIndexDescriptor> clash(TzdIndexDescriptor::CreateStandalone(0, u"Clash", 0, nullptr));
  static_cast<TzdCompKeyDescriptor*>(clash->GetKeyDescriptor())->Add(0);
  clash->SetConstraintName(u"pk");
  EXPECT_EQ(ErrorCodeOf([&] { indices.AddIndex(*clash); }), 10009u);
  EXPECT_EQ(indices.GetIndexFromName(u"Clash"), -1);
  EXPECT_EQ(indices.GetIndexCount(), 4);

  // Unknown classes in the stream.
  auto withClasses = [](const char16_t* aIndexClass, const char16_t* aKeyClass) {
    return Bytes([&](TzdWriter& w) {
      w.WriteInteger(1);
      w.WriteListBegin();
      w.WriteListEnd();
      w.WriteInteger(1);
      w.WriteString(u"gg8gNhmgvof");
      w.WriteInteger(1);
      w.WriteString(aIndexClass);
      w.WriteString(aKeyClass);
    });
  };
  EXPECT_EQ(ErrorTextOf([&] { Load(copy.Indices(), withClasses(u"TzdNoIndex", u"TzdRefKeyDescriptor")); }),
            u"IndexDescriptor class is not supported: TzdNoIndex");
  // TzdKeyFieldDescriptor exists but describes a part of a key, not a key. A known class name is
  // not enough; it has to belong to the family expected at this place.
  EXPECT_EQ(ErrorTextOf([&] { Load(copy.Indices(), withClasses(u"TzdIndexDescriptor", u"TzdKeyFieldDescriptor")); }),
            u"KeyDescriptor class is not supported: TzdKeyFieldDescriptor");
}

}  // namespace
