// Posting a pending edit and moving an item of an ordered list, on a
// crossing table of the application's schema (ordered by projet, then
// order), through the data-access layer.
#include <gtest/gtest.h>

#include "app/G_CodeSaisie.h"
#include "tests/platform/data/zddataTestSupport.h"

namespace {

using namespace zddatatest;

// Each test starts with three rows of project 1, A, B and C with orders 1, 2 and 3, and moves or
// edits them through Croisement.
class SaisieTest : public DataFixture {
 protected:
  void SetUp() override {
    DataFixture::SetUp();
    Croisement.SetDatabase(&Db);
    Croisement.SetTableName(u"Projet_Sw_FF");
    // Rows are walked by project, then order, so the list Noms returns shows the effect of a move.
    Croisement.SetIndexFieldNames(u"ST_PROJET;ST_ORDRE");
    Croisement.Open();
    for (int i = 1; i <= 3; ++i) {
      Croisement.Append();
      Croisement.FieldByName(u"ST_PROJET").SetAsInteger(1);
      Croisement.FieldByName(u"ST_ORDRE").SetAsInteger(i);
      // i = 1 gives A, 2 gives B, 3 gives C.
      Croisement.FieldByName(u"ST_NOM").SetAsString(std::u16string(1, char16_t(u'A' + i - 1)));
      Croisement.Post();
    }
  }
  void TearDown() override {
    Croisement.Close();
    DataFixture::TearDown();
  }
  void VaSur(const char16_t* aNom) {
    // ASSERT_TRUE leaves only this helper; a calling test goes on after the failure.
    ASSERT_TRUE(Croisement.Locate(u"ST_NOM", TzdVariant::UString(aNom), 0));
  }
  std::vector<std::u16string> Noms() { return Walk(Croisement, u"ST_NOM"); }
  std::u16string Courant() { return Croisement.FieldByName(u"ST_NOM").GetAsString(); }

  TzdTable Croisement;
};

TEST_F(SaisieTest, MovingExchangesOrderWithTheNeighbourAndKeepsTheItemCurrent) {
  VaSur(u"B");
  // B goes from order 2 to 1 and A takes 2.
  AvanceElement(Croisement, u"ST_COMPTEUR", u"ST_ORDRE");
  EXPECT_EQ(Courant(), u"B");
  EXPECT_EQ(Croisement.FieldByName(u"ST_ORDRE").GetAsInteger(), 1);
  EXPECT_EQ(Noms(), (std::vector<std::u16string>{u"B", u"A", u"C"}));

  VaSur(u"A");
  // A, now at order 2, changes places with C at 3.
  ReculeElement(Croisement, u"ST_COMPTEUR", u"ST_ORDRE");
  EXPECT_EQ(Courant(), u"A");
  EXPECT_EQ(Noms(), (std::vector<std::u16string>{u"B", u"C", u"A"}));
}

TEST_F(SaisieTest, MovingPastEitherEndChangesNothing) {
  VaSur(u"A");
  AvanceElement(Croisement, u"ST_COMPTEUR", u"ST_ORDRE");
  EXPECT_EQ(Courant(), u"A");
  VaSur(u"C");
  ReculeElement(Croisement, u"ST_COMPTEUR", u"ST_ORDRE");
  EXPECT_EQ(Courant(), u"C");
  EXPECT_EQ(Noms(), (std::vector<std::u16string>{u"A", u"B", u"C"}));
  Croisement.First();
  // Names in the right order could still hide gaps or equal orders, so the numbers are checked as
  // exactly 1, 2, 3.
  for (int i = 1; !Croisement.GetEof(); Croisement.Next(), ++i) {
    EXPECT_EQ(Croisement.FieldByName(u"ST_ORDRE").GetAsInteger(), i);
  }
}

TEST_F(SaisieTest, ValideSaisiePostsOnlyAPendingEdit) {
  VaSur(u"B");
  Croisement.Edit();
  Croisement.FieldByName(u"ST_NOM").SetAsString(u"B2");
  ValideSaisie(Croisement);
  EXPECT_EQ(Croisement.GetState(), dsBrowse);
  Croisement.Refresh();
  EXPECT_EQ(Croisement.Locate(u"ST_NOM", TzdVariant::UString(u"B2"), 0), true);
  ValideSaisie(Croisement);  // browse state: nothing to do, nothing raised
  // The edit changed a row in place and added none.
  EXPECT_EQ(CountRows(u"Projet_Sw_FF"), 3);
}

TEST_F(SaisieTest, AMovePostsAPendingEditFirst) {
  VaSur(u"C");
  Croisement.Edit();
  Croisement.FieldByName(u"ST_NOM").SetAsString(u"C2");
  // The new name is still unposted here; the move must save it and then take C2 from order 3 to 2,
  // ahead of B.
  AvanceElement(Croisement, u"ST_COMPTEUR", u"ST_ORDRE");
  EXPECT_EQ(Noms(), (std::vector<std::u16string>{u"A", u"C2", u"B"}));
}

}  // namespace
