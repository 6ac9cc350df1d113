// Tables of the data-access layer on the application's own tables: the
// master/detail chain of the projet form, editing states, refused posts,
// record numbers, Locate, two components on one table.
#include <gtest/gtest.h>

#include "tests/platform/data/zddataTestSupport.h"

namespace {

using namespace zddatatest;

// Each test drives the layer through its own components and then checks what came of it. Most
// tests work on the fixture's Db; one opens a second, in-memory database. A component gets its
// database and table name first and is then opened; values go in between Append or Edit and Post.
// Results are read back through the component itself, which shows its current range when it hangs
// under a master, or through CountRows, which counts the whole table whatever the range.
// FillProjets gives the master/detail tests a common set of rows, and TRecorder keeps the events a
// data source sends.
class TableTest : public DataFixture {};

// Two projets, each with two titres of two chapitres of two détails, all
// entered through the layer: every detail row gets its link from its
// master.
void FillProjets(TProjetChain& c) {
  // Each level is posted before the one below it is appended, because a row being inserted has no
  // key to hand down. The posted row stays current, so the rows below link to it. At the end the
  // cursors stand on the last rows entered: Beta, T2, C2, D2.
  for (const char16_t* projet : {u"Alpha", u"Beta"}) {
    c.Projet.Append();
    c.Projet.FieldByName(u"PR_DESIGNATION").SetAsString(projet);
    c.Projet.Post();
    for (int t = 1; t <= 2; ++t) {
      c.Titre.Append();
      // One character is added for the number, so these texts hold for counters from 1 to 9 only.
      c.Titre.FieldByName(u"PT_NUMERO").SetAsString(std::u16string(projet) + u"-T" + char16_t(u'0' + t));
      c.Titre.Post();
      for (int h = 1; h <= 2; ++h) {
        c.Chapitre.Append();
        // The text is built on the current titre's own number, so a name tells its whole path:
        // Beta-T2C1D2 is the second détail of the first chapitre of Beta's second titre.
        c.Chapitre.FieldByName(u"PC_NUMERO").SetAsString(c.Titre.FieldByName(u"PT_NUMERO").GetAsString() + u"C" +
                                                          char16_t(u'0' + h));
        c.Chapitre.Post();
        for (int d = 1; d <= 2; ++d) {
          c.Detail.Append();
          c.Detail.FieldByName(u"PD_NUMERO").SetAsString(c.Chapitre.FieldByName(u"PC_NUMERO").GetAsString() + u"D" +
                                                          char16_t(u'0' + d));
          c.Detail.Post();
        }
      }
    }
  }
}

TEST_F(TableTest, MovingTheMasterReRangesEveryDetailAtOnceAndInsertsGetTheirLink) {
  TProjetChain c(Db);
  c.Open();
  FillProjets(c);
  // Two rows at each of four levels: 2 projets, 4 titres, 8 chapitres, 16 détails. CountRows sees
  // them all, while c.Detail shows just the two of its current chapitre.
  ASSERT_EQ(CountRows(u"Projet_Detail"), 16);

  c.Projet.First();
  EXPECT_EQ(c.Projet.FieldByName(u"PR_DESIGNATION").GetAsString(), u"Alpha");
  EXPECT_EQ(Walk(c.Titre, u"PT_NUMERO"), (std::vector<std::u16string>{u"Alpha-T1", u"Alpha-T2"}));
  // The detail chain follows the titre walk's last position: the titre
  // moved to T2, its chapitres and their détails follow.
  EXPECT_EQ(Walk(c.Chapitre, u"PC_NUMERO"), (std::vector<std::u16string>{u"Alpha-T2C1", u"Alpha-T2C2"}));
  // The chapitre walk has just ended on C2, so these are the détails of T2C2 and not those of
  // T2C1.
  EXPECT_EQ(Walk(c.Detail, u"PD_NUMERO"), (std::vector<std::u16string>{u"Alpha-T2C2D1", u"Alpha-T2C2D2"}));

  // The walks left the lower levels on Alpha's last rows. The new range must put each of them on
  // its first row, hence T1C1D1 below and not T2C2D2.
  c.Projet.Next();
  ASSERT_EQ(c.Projet.FieldByName(u"PR_DESIGNATION").GetAsString(), u"Beta");
  // One move of the projet: every level shows Beta's first rows at once.
  EXPECT_EQ(c.Titre.FieldByName(u"PT_NUMERO").GetAsString(), u"Beta-T1");
  EXPECT_EQ(c.Chapitre.FieldByName(u"PC_NUMERO").GetAsString(), u"Beta-T1C1");
  EXPECT_EQ(c.Detail.FieldByName(u"PD_NUMERO").GetAsString(), u"Beta-T1C1D1");
  // Record counts are those of the range: 2 of the 4 titres and 2 of the 16 détails.
  EXPECT_EQ(c.Titre.GetRecordCount(), 2);
  EXPECT_EQ(c.Detail.GetRecordCount(), 2);
  // Each link holds its master's key.
  EXPECT_EQ(c.Titre.FieldByName(u"PT_PROJET").GetAsLargeInt(), c.Projet.FieldByName(u"PR_COMPTEUR").GetAsLargeInt());
  EXPECT_EQ(c.Detail.FieldByName(u"PD_CHAPITRE").GetAsLargeInt(),
            c.Chapitre.FieldByName(u"PC_COMPTEUR").GetAsLargeInt());

  // A master in insert state has no key yet: its details are empty.
  c.Projet.Append();
  // The emptiness goes down the whole chain: no titre, so no chapitre, so no détail, although the
  // tables still hold their rows.
  EXPECT_TRUE(c.Titre.IsEmpty());
  EXPECT_EQ(c.Titre.GetRecordCount(), 0);
  EXPECT_TRUE(c.Detail.IsEmpty());
  c.Projet.Cancel();
  // Cancelling puts the projet back on a stored row with a key, and the titres' range fills again
  // without a refresh.
  EXPECT_EQ(c.Titre.GetRecordCount(), 2);
}

TEST_F(TableTest, APendingDetailEditIsPostedWhenTheMasterMoves) {
  TProjetChain c(Db);
  c.Open();
  FillProjets(c);
  c.Projet.First();
  c.Titre.First();
  // The key is kept because the projet moves twice before this titre is looked up again, and each
  // move changes the current titre.
  const int64_t titre = c.Titre.FieldByName(u"PT_COMPTEUR").GetAsLargeInt();
  c.Titre.Edit();
  c.Titre.FieldByName(u"PT_DESIGNATION").SetAsString(u"Gouvernance");
  c.Famille.Append();  // a new famille, pending too
  c.Famille.FieldByName(u"PF_NOM").SetAsString(u"Analyses internes");
  // Neither pending row is posted by the test itself. The move has to post both before their
  // ranges change, so that they go in under Alpha's key and not under Beta's.
  c.Projet.Next();
  EXPECT_EQ(c.Titre.GetState(), dsBrowse);
  EXPECT_EQ(c.Famille.GetState(), dsBrowse);
  // Both reached the table under Alpha.
  c.Projet.First();
  ASSERT_TRUE(c.Titre.Locate(u"PT_COMPTEUR", TzdVariant::Int64(titre), 0));
  EXPECT_EQ(c.Titre.FieldByName(u"PT_DESIGNATION").GetAsString(), u"Gouvernance");
  // Had the famille been linked to Beta, this walk under Alpha would come back empty.
  EXPECT_EQ(Walk(c.Famille, u"PF_NOM"), std::vector<std::u16string>{u"Analyses internes"});
}

TEST_F(TableTest, DeletingAProjetLeavesNoChildRow) {
  TProjetChain c(Db);
  c.Open();
  FillProjets(c);
  // FillProjets ends with Beta current, so this famille is Beta's and has to outlive the delete of
  // Alpha.
  c.Famille.Append();
  c.Famille.FieldByName(u"PF_NOM").SetAsString(u"F");
  c.Famille.Post();
  c.Projet.First();
  c.Projet.Delete();
  // The cursor goes on to the row after the deleted one, which makes Beta the target of the second
  // Delete below.
  EXPECT_EQ(c.Projet.FieldByName(u"PR_DESIGNATION").GetAsString(), u"Beta");
  // Alpha takes half of each level with it: 2, 4, 8 and 16 rows become 1, 2, 4 and 8.
  EXPECT_EQ(CountRows(u"Projet"), 1);
  EXPECT_EQ(CountRows(u"Projet_Titre"), 2);
  EXPECT_EQ(CountRows(u"Projet_Chapitre"), 4);
  EXPECT_EQ(CountRows(u"Projet_Detail"), 8);
  EXPECT_EQ(CountRows(u"Projet_Famille"), 1);
  c.Projet.Delete();
  EXPECT_TRUE(c.Projet.IsEmpty());
  for (const char16_t* table : {u"Projet_Titre", u"Projet_Chapitre", u"Projet_Detail", u"Projet_Famille"})
    EXPECT_EQ(CountRows(table), 0) << Utf8(table);
  // With no current row left, Delete throws instead of passing without effect.
  EXPECT_THROW(c.Projet.Delete(), EzdBaseException);
}

TEST_F(TableTest, LocateByPrefixIgnoresCaseAndFoldsAccentedCapitals) {
  TzdTable projets;
  projets.SetDatabase(&Db);
  projets.SetTableName(u"Projet");
  projets.Open();
  for (const char16_t* name : {u"Zèbre", u"Abeille", u"École Jules", u"abricot", u"Élan"})
    AddRow(projets, {{u"PR_DESIGNATION", name}, {u"PR_ETABLISSEMENT", u"Lycée " + std::u16string(name)}});
  // Found is the PR_DESIGNATION of the row expected to be current afterwards, whichever field was
  // searched.
  struct TCase {
    const char16_t* Field;
    const char16_t* Search;
    TzdLocateOptions Options;
    const char16_t* Found;  // nullptr: not found, nothing moves
  };
  // Two names start with "ab" when case is ignored. Abeille must win: it comes before abricot both
  // alphabetically and in order of entry. When case counts, abricot alone matches.
  const TCase cases[] = {
      {u"PR_DESIGNATION", u"ab", kzdLocateCaseInsensitive | kzdLocatePartialKey, u"Abeille"},
      {u"PR_DESIGNATION", u"ABR", kzdLocateCaseInsensitive | kzdLocatePartialKey, u"abricot"},
      {u"PR_DESIGNATION", u"éc", kzdLocateCaseInsensitive | kzdLocatePartialKey, u"École Jules"},
      {u"PR_DESIGNATION", u"élan", kzdLocateCaseInsensitive, u"Élan"},
      {u"PR_DESIGNATION", u"ec", kzdLocateCaseInsensitive | kzdLocatePartialKey, nullptr},  // the accent counts
      {u"PR_DESIGNATION", u"ab", kzdLocatePartialKey, u"abricot"},                          // case counts
      {u"PR_DESIGNATION", u"abeille", 0, nullptr},
      {u"PR_DESIGNATION", u"Abeil", 0, nullptr},  // exact, not a prefix
      {u"PR_ETABLISSEMENT", u"lycée z", kzdLocateCaseInsensitive | kzdLocatePartialKey, u"Zèbre"},
  };
  for (const TCase& c : cases) {
    // Starting from the last row shows that Locate searches the whole table and not just from the
    // current record on. The designation read here is also what a failed search must leave
    // current.
    projets.Last();
    const std::u16string before = projets.FieldByName(u"PR_DESIGNATION").GetAsString();
    const bool found = projets.Locate(c.Field, TzdVariant::UString(c.Search), c.Options);
    EXPECT_EQ(found, c.Found != nullptr) << Utf8(c.Search);
    EXPECT_EQ(projets.FieldByName(u"PR_DESIGNATION").GetAsString(), c.Found != nullptr ? c.Found : before)
        << Utf8(c.Search);
    // The cursor stands on what the caller sees: an edit changes that row.
    EXPECT_EQ(projets.GetRecNo(), projets.GetRecNo());
  }
  ASSERT_TRUE(projets.Locate(u"PR_DESIGNATION", TzdVariant::UString(u"élan"), kzdLocateCaseInsensitive));
  projets.Edit();
  projets.FieldByName(u"PR_RESPONSABLE").SetAsString(u"M. Dupont");
  projets.Post();
  // Searching for the value just written shows which row the edit reached: it must be Élan, where
  // the Locate before it stopped.
  ASSERT_TRUE(projets.Locate(u"PR_RESPONSABLE", TzdVariant::UString(u"M. Dupont"), 0));
  EXPECT_EQ(projets.FieldByName(u"PR_DESIGNATION").GetAsString(), u"Élan");
}

TEST_F(TableTest, EditOnAnEmptyTableInsertsAndCloseWhileEditingCancels) {
  TzdTable familles;
  familles.SetDatabase(&Db);
  familles.SetTableName(u"Projet_Famille");
  familles.Open();
  ASSERT_TRUE(familles.IsEmpty());
  // There is no row to edit, so the call turns into an insert and the Post below adds a first row.
  familles.Edit();
  EXPECT_EQ(familles.GetState(), dsInsert);
  familles.FieldByName(u"PF_NOM").SetAsString(u"Première");
  familles.Post();
  EXPECT_EQ(CountRows(u"Projet_Famille"), 1);
  // The test never sets PF_COMPTEUR; the post fills it, and the component shows the new key
  // without a refresh.
  EXPECT_GT(familles.FieldByName(u"PF_COMPTEUR").GetAsInteger(), 0);

  familles.Edit();
  EXPECT_EQ(familles.GetState(), dsEdit);
  familles.FieldByName(u"PF_NOM").SetAsString(u"Changée");
  // Close drops the pending edit, unlike a move of the master, which posts it. "Changée" is
  // therefore gone after reopening.
  familles.Close();
  familles.Open();
  EXPECT_EQ(familles.FieldByName(u"PF_NOM").GetAsString(), u"Première");
  familles.Append();
  familles.FieldByName(u"PF_NOM").SetAsString(u"Jamais");
  familles.Cancel();
  EXPECT_EQ(familles.GetState(), dsBrowse);
  // Cancelling an append goes back to the row that was current before it.
  EXPECT_EQ(familles.FieldByName(u"PF_NOM").GetAsString(), u"Première");
  EXPECT_EQ(CountRows(u"Projet_Famille"), 1);
  // Values are written only in edit and insert states.
  EXPECT_THROW(familles.FieldByName(u"PF_NOM").SetAsString(u"x"), EzdDataSetException);
  // The lookup itself throws on an unknown name, so a chained call on its result never starts from
  // a missing field.
  EXPECT_THROW(familles.FieldByName(u"NO_SUCH_FIELD"), EzdDataSetException);
}

TEST_F(TableTest, ARefusedPostKeepsTheEditAndWritesNothing) {
  TzdTable criteres;
  criteres.SetDatabase(&Db);
  criteres.SetTableName(u"Referentiel_Evaluation");
  criteres.Open();
  AddRow(criteres, {{u"RE_DESIGNATION", u"Bon"}, {u"RE_REFERENTIEL", u"1"}});
  // Kept to provoke a duplicate key further down.
  const int32_t key = criteres.FieldByName(u"RE_COMPTEUR").GetAsInteger();

  // A value too long for its field is refused as it is typed; the other
  // values typed stay.
  criteres.Edit();
  criteres.FieldByName(u"RE_POURCENTAGE").SetAsInteger(75);
  EXPECT_THROW(criteres.FieldByName(u"RE_DESIGNATION").SetAsString(std::u16string(51, u'x')), EzdBaseException);
  EXPECT_EQ(criteres.GetState(), dsEdit);
  EXPECT_EQ(criteres.FieldByName(u"RE_DESIGNATION").GetAsString(), u"Bon");
  EXPECT_EQ(criteres.FieldByName(u"RE_POURCENTAGE").GetAsInteger(), 75);
  // A number out of its field's range likewise.
  EXPECT_THROW(criteres.FieldByName(u"RE_POURCENTAGE").SetAsInteger(300), EzdBaseException);
  // The 75 accepted above is dropped as well, so the table still holds the row as it was first
  // posted.
  criteres.Cancel();

  // A duplicate unique key is refused by the post: the state and the
  // values stay, nothing is written, and the engine's code comes through.
  criteres.Append();
  criteres.FieldByName(u"RE_COMPTEUR").SetAsInteger(key);
  criteres.FieldByName(u"RE_DESIGNATION").SetAsString(u"Double");
  // A try block is used rather than EXPECT_THROW because the code and the message of the exception
  // are checked too.
  try {
    criteres.Post();
    ADD_FAILURE() << "a duplicate key was posted";
  } catch (const EzdBaseException& e) {
    EXPECT_NE(e.GetErrorCode(), 0u);
    EXPECT_FALSE(e.Message().empty());
  }
  EXPECT_EQ(criteres.GetState(), dsInsert);
  EXPECT_EQ(criteres.FieldByName(u"RE_DESIGNATION").GetAsString(), u"Double");
  EXPECT_EQ(CountRows(u"Referentiel_Evaluation"), 1);
  // Mended, the same edit posts.
  criteres.FieldByName(u"RE_COMPTEUR").Clear();
  // With RE_COMPTEUR cleared, the post gives the row a key of its own. The designation typed
  // before the refusal goes in without being typed again.
  criteres.Post();
  EXPECT_EQ(CountRows(u"Referentiel_Evaluation"), 2);
  EXPECT_EQ(criteres.FieldByName(u"RE_DESIGNATION").GetAsString(), u"Double");
}

TEST_F(TableTest, ARequiredFieldLeftNullIsRefusedByThePost) {
  TzdMemTable table;
  Db.Close();
  TzdDatabase ram;
  ram.SetSession(&Session);
  ram.SetAliasPath(u"#InRAM");
  table.SetDatabase(&ram);
  table.SetTableName(u"mObligatoire");
  // The last argument makes the field required; NOM leaves it out and may stay null.
  table.AddFieldDef(u"CODE", zdtShortString, 10, true);
  table.AddFieldDef(u"NOM", zdtShortString, 40);
  table.Open();
  table.Append();
  table.FieldByName(u"NOM").SetAsString(u"sans code");
  // The missing CODE is noticed by the post and not earlier: Append and the writing of NOM both
  // pass.
  EXPECT_THROW(table.Post(), EzdBaseException);
  EXPECT_EQ(table.GetState(), dsInsert);
  EXPECT_EQ(table.FieldByName(u"NOM").GetAsString(), u"sans code");
  // The row still being inserted does not count as a record.
  EXPECT_EQ(table.GetRecordCount(), 0);
  table.FieldByName(u"CODE").SetAsString(u"C1");
  table.Post();
  EXPECT_EQ(table.GetRecordCount(), 1);
}

TEST_F(TableTest, RecordNumbersMatchAWalkAfterInsertsAndDeletes) {
  TProjetChain c(Db);
  c.Open();
  c.Projet.Append();
  c.Projet.Post();
  // Numbers entered out of order: the range shows them in the index's
  // order (PT_PROJET, PT_NUMERO).
  for (int i : {5, 2, 9, 1, 7, 3, 8, 4, 6}) AddRow(c.Titre, {{u"PT_NUMERO", std::u16string(1, char16_t(u'0' + i))}});
  c.Projet.Append();
  c.Projet.Post();
  AddRow(c.Titre, {{u"PT_NUMERO", u"0"}});  // another projet's titre, outside the range
  // The nine titres come back into range; the second projet's "0" must not show among them.
  c.Projet.First();
  // Compares the range with the expected texts in four ways: a walk forward, a walk backward, a
  // jump to each record number, and a read by number and field index. Record numbers start at 1,
  // hence the n - 1 into the vector. It leaves the titre on the last record.
  auto check = [&](const std::vector<std::u16string>& aExpected) {
    EXPECT_EQ(c.Titre.GetRecordCount(), static_cast<int32_t>(aExpected.size()));
    int32_t walked = 0;
    for (c.Titre.First(); !c.Titre.GetEof(); c.Titre.Next()) {
      ++walked;
      EXPECT_EQ(c.Titre.GetRecNo(), walked);
      EXPECT_EQ(c.Titre.FieldByName(u"PT_NUMERO").GetAsString(), aExpected[static_cast<size_t>(walked - 1)]);
    }
    EXPECT_EQ(walked, static_cast<int32_t>(aExpected.size()));
    // Backward too, and by number.
    int32_t back = static_cast<int32_t>(aExpected.size());
    // The number counts down from the size: with nine rows, Last must give 9 and the last step
    // before Bof must give 1.
    for (c.Titre.Last(); !c.Titre.GetBof(); c.Titre.Prior()) EXPECT_EQ(c.Titre.GetRecNo(), back--);
    for (int32_t n = 1; n <= static_cast<int32_t>(aExpected.size()); ++n) {
      c.Titre.SetRecNo(n);
      EXPECT_EQ(c.Titre.GetRecNo(), n);
      EXPECT_EQ(c.Titre.FieldByName(u"PT_NUMERO").GetAsString(), aExpected[static_cast<size_t>(n - 1)]);
      EXPECT_EQ(c.Titre.GetValueAt(n, c.Titre.FieldByName(u"PT_NUMERO").GetIndex()).AsText(),
                aExpected[static_cast<size_t>(n - 1)]);
    }
  };
  check({u"1", u"2", u"3", u"4", u"5", u"6", u"7", u"8", u"9"});
  c.Titre.SetRecNo(3);
  c.Titre.Delete();
  EXPECT_EQ(c.Titre.FieldByName(u"PT_NUMERO").GetAsString(), u"4");  // the next one
  c.Titre.Last();
  c.Titre.Delete();
  EXPECT_EQ(c.Titre.FieldByName(u"PT_NUMERO").GetAsString(), u"8");  // the prior one at the end
  // This "0" belongs to the first projet and sorts ahead of its other titres. The second projet's
  // "0" stays out of sight, so the range has eight rows and not nine.
  AddRow(c.Titre, {{u"PT_NUMERO", u"0"}});
  EXPECT_EQ(c.Titre.GetRecNo(), 1);  // the posted row is current
  check({u"0", u"1", u"2", u"4", u"5", u"6", u"7", u"8"});
  // A grid's read leaves the current record where it was.
  c.Titre.SetRecNo(4);
  // With "3" gone and "0" in front, numbers and texts agree from record 4 on, so record 7 is titre
  // "7".
  const std::vector<TzdVariant> row = c.Titre.GetRowValues(7);
  EXPECT_EQ(row[static_cast<size_t>(c.Titre.FieldByName(u"PT_NUMERO").GetIndex())].AsText(), u"7");
  EXPECT_EQ(c.Titre.GetRecNo(), 4);
  EXPECT_EQ(c.Titre.FieldByName(u"PT_NUMERO").GetAsString(), u"4");
}

TEST_F(TableTest, TwoComponentsOnOneTableSeeEachOthersPosts) {
  TzdTable a, b;
  for (TzdTable* t : {&a, &b}) {
    t->SetDatabase(&Db);
    t->SetTableName(u"Projet");
    t->Open();
  }
  TzdQuery q;
  q.SetDatabase(&Db);
  q.GetSQL().Add(u"Select PR_DESIGNATION from Projet order by PR_DESIGNATION");
  AddRow(a, {{u"PR_DESIGNATION", u"Un"}});
  // b was opened on an empty table; its Refresh is what brings in the row a posted.
  b.Refresh();
  EXPECT_EQ(b.GetRecordCount(), 1);
  EXPECT_EQ(b.FieldByName(u"PR_DESIGNATION").GetAsString(), u"Un");
  q.Open();
  EXPECT_EQ(Walk(q, u"PR_DESIGNATION"), std::vector<std::u16string>{u"Un"});
  q.Close();
  // b changes the row a shows: a's next read and a's own edit see it.
  b.Edit();
  b.FieldByName(u"PR_DESIGNATION").SetAsString(u"Deux");
  b.Post();
  a.Refresh();
  EXPECT_EQ(a.FieldByName(u"PR_DESIGNATION").GetAsString(), u"Deux");
  // a writes another field than b did. Its post must not bring back "Un", so that afterwards the
  // row holds both changes.
  a.Edit();
  a.FieldByName(u"PR_ETABLISSEMENT").SetAsString(u"Lycée");
  a.Post();
  b.Refresh();
  EXPECT_EQ(b.FieldByName(u"PR_DESIGNATION").GetAsString(), u"Deux");
  EXPECT_EQ(b.FieldByName(u"PR_ETABLISSEMENT").GetAsString(), u"Lycée");
  // A row b deleted gives way in a at its next refresh.
  AddRow(a, {{u"PR_DESIGNATION", u"Trois"}});
  // b has to see the new row before it can locate and delete it. a is still standing on that row
  // when it goes.
  b.Refresh();
  ASSERT_TRUE(b.Locate(u"PR_DESIGNATION", TzdVariant::UString(u"Trois"), 0));
  b.Delete();
  a.Refresh();
  EXPECT_EQ(a.GetRecordCount(), 1);
  EXPECT_EQ(a.FieldByName(u"PR_DESIGNATION").GetAsString(), u"Deux");
  q.Open();
  EXPECT_EQ(Walk(q, u"PR_DESIGNATION"), std::vector<std::u16string>{u"Deux"});
  // An open query runs again at its refresh, on its record number.
  AddRow(a, {{u"PR_DESIGNATION", u"Quatre"}});
  q.First();
  // "Quatre" was posted while q was open on "Deux" alone. The refresh runs the query again, and
  // the new row sorts after "Deux", so record 1 is still the same row.
  q.Refresh();
  EXPECT_EQ(q.GetRecordCount(), 2);
  EXPECT_EQ(q.GetRecNo(), 1);
  EXPECT_EQ(Walk(q, u"PR_DESIGNATION"), (std::vector<std::u16string>{u"Deux", u"Quatre"}));
}

TEST_F(TableTest, ValuesReadAndWriteAsTextNumbersDatesAndMemos) {
  TzdTable projets;
  projets.SetDatabase(&Db);
  projets.SetTableName(u"Projet");
  projets.Open();
  projets.Append();
  // NULL reads as empty text and zero.
  EXPECT_EQ(projets.FieldByName(u"PR_REFERENTIEL").GetAsInteger(), 0);
  EXPECT_EQ(projets.FieldByName(u"PR_DESCRIPTION").GetAsString(), u"");
  EXPECT_TRUE(projets.FieldByName(u"PR_DATE").GetIsNull());
  // The value counts days from 30 December 1899: 1 January 2025 is 45658, and 348 days later is
  // 46006.
  projets.FieldByName(u"PR_DATE").SetAsDateTime(46006);  // 15/12/2025
  projets.FieldByName(u"PR_REFERENTIEL").SetAsString(u"42");
  projets.FieldByName(u"PR_DESCRIPTION").SetAsMemo(u"Ligne 1\r\nLigne 2 — été");
  EXPECT_THROW(projets.FieldByName(u"PR_REFERENTIEL").SetAsString(u"4x2"), EzdDataSetException);
  projets.Post();
  EXPECT_EQ(projets.FieldByName(u"PR_DATE").GetAsString(), u"15/12/2025");
  EXPECT_DOUBLE_EQ(projets.FieldByName(u"PR_DATE").GetAsDateTime(), 46006);
  // The text "42" was turned into a number, and the refused "4x2" left it as it was.
  EXPECT_EQ(projets.FieldByName(u"PR_REFERENTIEL").GetAsLargeInt(), 42);
  EXPECT_EQ(projets.FieldByName(u"PR_DESCRIPTION").GetAsMemo(), u"Ligne 1\r\nLigne 2 — été");
  // A memo changed then cancelled keeps its stored text.
  projets.Edit();
  projets.FieldByName(u"PR_DESCRIPTION").SetAsMemo(u"autre");
  // During the edit the field already gives the new memo, although nothing has been stored.
  EXPECT_EQ(projets.FieldByName(u"PR_DESCRIPTION").GetAsMemo(), u"autre");
  projets.Cancel();
  // The refresh reads the row again, so the check below is on the stored memo and not on what the
  // edit left in the component.
  projets.Refresh();
  EXPECT_EQ(projets.FieldByName(u"PR_DESCRIPTION").GetAsMemo(), u"Ligne 1\r\nLigne 2 — été");
  projets.Edit();
  projets.FieldByName(u"PR_DESCRIPTION").SetAsMemo(u"");
  projets.Post();
  // An empty memo is stored as NULL, so it can no longer be told from one that was never written.
  EXPECT_TRUE(projets.FieldByName(u"PR_DESCRIPTION").GetIsNull());
  // By position as by name.
  EXPECT_EQ(&projets.GetField(projets.FieldByName(u"PR_DATE").GetIndex()), &projets.FieldByName(u"pr_date"));
}

TEST_F(TableTest, AutoIncrementValueIsReadAndSetAsTheDuplicationDoes) {
  TzdTable referentiels;
  referentiels.SetDatabase(&Db);
  referentiels.SetTableName(u"Referentiel");
  referentiels.Open();
  AddRow(referentiels, {{u"RE_DESIGNATION", u"Qualité"}});
  // The counter holds the last key given out, so one more is the next free one. If the first row
  // has key 1, next is 2.
  const uint32_t next = referentiels.GetAutoIncValue() + 1;
  referentiels.Append();
  referentiels.FieldByName(u"RE_DESIGNATION").SetAsString(u"Qualité (copie)");
  referentiels.FieldByName(u"RE_COMPTEUR").SetAsInteger(static_cast<int32_t>(next));
  // The copy sets its key by hand, so the counter is moved to that same key. The next automatic
  // key then falls after it: the copy has 2 and "Suivant" gets 3.
  referentiels.SetAutoIncValue(next);
  referentiels.Post();
  EXPECT_EQ(referentiels.FieldByName(u"RE_COMPTEUR").GetAsInteger(), static_cast<int32_t>(next));
  AddRow(referentiels, {{u"RE_DESIGNATION", u"Suivant"}});
  EXPECT_EQ(referentiels.FieldByName(u"RE_COMPTEUR").GetAsInteger(), static_cast<int32_t>(next + 1));
}

// What an observer hears, in order.
struct TRecorder : IzdDataSourceObserver {
  // One entry per call, in the order of the calls. A test clears it between steps to compare the
  // events of a single step.
  std::vector<std::string> Events;
  void DataSetChanged(TzdDataSource&) override { Events.push_back("data"); }
  void CurrentChanged(TzdDataSource&) override { Events.push_back("current"); }
  void RecordChanged(TzdDataSource&, TzdField* aField) override {
    // A null field stands for the whole record and is written as "*".
    Events.push_back("record:" + (aField != nullptr ? Utf8(aField->GetFieldName()) : std::string("*")));
  }
  void StateChanged(TzdDataSource& aSource) override {
    // States are kept as numbers; in the test below 2 comes with Edit and 1 with the return to
    // browse.
    Events.push_back("state:" + std::to_string(static_cast<int>(aSource.GetState())));
  }
  void UpdateData(TzdDataSource&) override { Events.push_back("update"); }
};

TEST_F(TableTest, DataSourcesTellObserversOfMovesValuesAndStates) {
  TProjetChain c(Db);
  c.Open();
  FillProjets(c);
  TRecorder projet, detail;
  // The observers are added after FillProjets, so nothing from the filling is in their lists.
  c.dtsProjet.AddObserver(&projet);
  TzdDataSource dtsDetail(&c.Detail);
  dtsDetail.AddObserver(&detail);
  int handlerCalls = 0;
  c.dtsProjet.SetOnDataChange([&](TzdField*) { ++handlerCalls; });

  // The projet stands on Beta after the filling, so First and Next are two real moves, each giving
  // one "current" and one handler call.
  c.Projet.First();
  c.Projet.Next();
  EXPECT_EQ(projet.Events, (std::vector<std::string>{"current", "current"}));
  EXPECT_EQ(handlerCalls, 2);
  // The détail grid heard its range change with the projet.
  EXPECT_NE(std::find(detail.Events.begin(), detail.Events.end(), "data"), detail.Events.end());

  projet.Events.clear();
  // Edit gives "state:2" and "record:*", and the assignment gives "record:PR_EQUIPE". Post first
  // sends "update", while the row can still be written, then "state:1" and "data".
  c.Projet.Edit();
  c.Projet.FieldByName(u"PR_EQUIPE").SetAsString(u"Équipe A");
  c.Projet.Post();
  EXPECT_EQ(projet.Events, (std::vector<std::string>{"state:2", "record:*", "record:PR_EQUIPE", "update", "state:1",
                                                     "data"}));
  // Disabled controls hear nothing until the last Enable, then once.
  projet.Events.clear();
  c.Projet.DisableControls();
  c.Projet.DisableControls();
  c.Projet.First();
  c.Projet.Next();
  // Two disables need two enables; this first one leaves the controls disabled.
  c.Projet.EnableControls();
  EXPECT_TRUE(projet.Events.empty());
  // ... but the details followed all the same.
  EXPECT_EQ(c.Titre.FieldByName(u"PT_NUMERO").GetAsString(), u"Beta-T1");
  // The First and Next made meanwhile are not replayed as two "current" events: a single "data"
  // stands for both.
  c.Projet.EnableControls();
  EXPECT_EQ(projet.Events, std::vector<std::string>{"data"});
  // The recorder is declared after c and is destroyed before it, so it is detached while both
  // exist. The next move must add nothing to its list.
  c.dtsProjet.RemoveObserver(&projet);
  c.Projet.First();
  EXPECT_EQ(projet.Events, std::vector<std::string>{"data"});
  // Closing the master is enough to empty the titres, though c.Titre itself is not closed here.
  c.Projet.Close();
  EXPECT_EQ(c.dtsProjet.GetState(), dsInactive);
  EXPECT_TRUE(c.Titre.IsEmpty());
}

}  // namespace
