// Queries, memory tables, held transactions and engine errors of the
// data-access layer, and a power cut in the middle of a held transaction.
#include <gtest/gtest.h>

#include "tests/platform/data/zddataTestSupport.h"

namespace {

using namespace zddatatest;

class QueryTest : public DataFixture {};

void AddDetail(TzdTable& aDetails, int64_t aChapitre, const char16_t* aNumero, int32_t aTaux) {
  aDetails.Append();
  aDetails.FieldByName(u"PD_CHAPITRE").SetAsLargeInt(aChapitre);
  aDetails.FieldByName(u"PD_NUMERO").SetAsString(aNumero);
  aDetails.FieldByName(u"PD_TAUX").SetAsInteger(aTaux);
  aDetails.Post();
}

TEST_F(QueryTest, AQueryIsPreparedOncePerTextAndFollowsNewParameterValues) {
  TzdTable details;
  details.SetDatabase(&Db);
  details.SetTableName(u"Projet_Detail");
  details.Open();
  AddDetail(details, 1, u"a", 100);
  AddDetail(details, 1, u"b", 25);
  AddDetail(details, 2, u"a", 50);

  TzdQuery qry;
  qry.SetDatabase(&Db);
  qry.GetSQL().Clear();
  qry.GetSQL().Add(u"Select AVG(PD_TAUX)");
  qry.GetSQL().Add(u"From Projet_Detail");
  qry.GetSQL().Add(u"Where PD_CHAPITRE=:PD_CHAPITRE");
  ASSERT_EQ(qry.GetParamCount(), 1);
  auto average = [&](int32_t aChapitre) {
    qry.Close();
    qry.ParamByName(u"pd_chapitre").SetAsInteger(aChapitre);
    qry.Open();
    EXPECT_EQ(qry.GetRecordCount(), 1);
    const double value = qry.GetField(0).GetAsFloat();
    qry.Close();
    return value;
  };
  EXPECT_DOUBLE_EQ(average(1), 62);  // the average of an 8-bit column is cut to an integer
  EXPECT_DOUBLE_EQ(average(2), 50);
  EXPECT_DOUBLE_EQ(average(3), 0);  // NULL reads as 0
  // A post through a table is seen by the next run.
  AddDetail(details, 2, u"b", 100);
  EXPECT_DOUBLE_EQ(average(2), 75);
  EXPECT_EQ(qry.GetPrepareCount(), 1);

  // A new text is prepared once again; its parameter keeps nothing of the
  // old one's but its name.
  qry.GetSQL().Clear();
  qry.GetSQL().Add(u"Select PD_NUMERO, PD_TAUX From Projet_Detail Where PD_CHAPITRE = :PD_CHAPITRE Order by PD_NUMERO");
  qry.Open();
  EXPECT_EQ(qry.GetPrepareCount(), 2);
  std::vector<std::u16string> numeros;
  for (qry.First(); !qry.GetEof(); qry.Next()) {
    numeros.push_back(qry.FieldByName(u"PD_NUMERO").GetAsString());
    EXPECT_EQ(qry.GetRecNo(), static_cast<int32_t>(numeros.size()));
  }
  EXPECT_EQ(numeros, (std::vector<std::u16string>{u"a", u"b"}));
  // Results are read-only.
  EXPECT_THROW(qry.Edit(), EzdDataSetException);
  EXPECT_THROW(qry.ParamByName(u"NOPE"), EzdDataSetException);
}

TEST_F(QueryTest, ParametersAreValuesNeverText) {
  TzdTable projets;
  projets.SetDatabase(&Db);
  projets.SetTableName(u"Projet");
  projets.Open();
  AddRow(projets, {{u"PR_DESIGNATION", u"O'Brien"}, {u"PR_ETABLISSEMENT", u"x"}});
  AddRow(projets, {{u"PR_DESIGNATION", u"Autre"}, {u"PR_ETABLISSEMENT", u"x"}});
  TzdQuery qry;
  qry.SetDatabase(&Db);
  // The same name twice, a colon inside a quoted text, and a comment.
  qry.GetSQL().Add(u"Select PR_DESIGNATION From Projet -- :COMMENTAIRE");
  qry.GetSQL().Add(u"Where (PR_DESIGNATION = :NOM or PR_ETABLISSEMENT = :NOM) and PR_DESIGNATION <> ':NOM'");
  ASSERT_EQ(qry.GetParamCount(), 1);
  EXPECT_EQ(qry.GetParam(0).GetName(), u"NOM");
  for (const char16_t* value : {u"O'Brien", u"' or 1=1 --", u"Autre"}) {
    qry.ParamByName(u"NOM").SetAsString(value);
    qry.Open();
    const std::vector<std::u16string> rows = Walk(qry, u"PR_DESIGNATION");
    qry.Close();
    if (std::u16string(value) == u"' or 1=1 --") {
      EXPECT_TRUE(rows.empty());
    } else {
      EXPECT_EQ(rows, std::vector<std::u16string>{value});
    }
  }
  qry.ParamByName(u"NOM").SetAsString(u"x");
  qry.Open();
  EXPECT_EQ(qry.GetRecordCount(), 2);
  qry.Close();
  // ExecSQL changes rows and tells how many.
  TzdQuery upd;
  upd.SetDatabase(&Db);
  upd.GetSQL().Add(u"Update Projet set PR_ETABLISSEMENT = :E where PR_DESIGNATION = :D");
  upd.ParamByName(u"E").SetAsString(u"Lycée");
  upd.ParamByName(u"D").SetAsString(u"Autre");
  upd.ExecSQL();
  EXPECT_EQ(upd.GetRowsAffected(), 1);
  projets.Refresh();
  ASSERT_TRUE(projets.Locate(u"PR_DESIGNATION", TzdVariant::UString(u"Autre"), 0));
  EXPECT_EQ(projets.FieldByName(u"PR_ETABLISSEMENT").GetAsString(), u"Lycée");
}

TEST_F(QueryTest, EngineErrorsReachTheCallerWithTheirCodeAndMessage) {
  TzdQuery bad;
  bad.SetDatabase(&Db);
  bad.GetSQL().Add(u"Selec nothing frm nowhere");
  try {
    bad.Open();
    ADD_FAILURE() << "a bad text opened";
  } catch (const EzdBaseException& e) {
    EXPECT_NE(e.GetErrorCode(), 0u);
    EXPECT_FALSE(e.GetErrorString().empty());
  }
  EXPECT_FALSE(bad.GetActive());
  EXPECT_FALSE(bad.GetPrepared());
  TzdTable missing;
  missing.SetDatabase(&Db);
  missing.SetTableName(u"Nulle_Part");
  try {
    missing.Open();
    ADD_FAILURE() << "a missing table opened";
  } catch (const EzdBaseException& e) {
    EXPECT_NE(e.GetErrorCode(), 0u);
  }
  EXPECT_FALSE(missing.GetActive());
  TzdTable wrongIndex;
  wrongIndex.SetDatabase(&Db);
  wrongIndex.SetTableName(u"Projet");
  wrongIndex.SetIndexFieldNames(u"PR_RESPONSABLE");
  EXPECT_THROW(wrongIndex.Open(), EzdBaseException);
  EXPECT_FALSE(wrongIndex.GetActive());
  // Nothing was left open: the engine counts no cursor.
  EXPECT_EQ(Engine->GetCursorCount(), 0);
}

TEST_F(QueryTest, TheMemoryTableIsEmptyAfterCloseAndOpenAndFollowsItsIndex) {
  TzdDatabase ram;
  ram.SetSession(&Session);
  ram.SetAliasPath(u"#InRAM");
  TzdMemTable propositions;
  propositions.SetDatabase(&ram);
  propositions.SetTableName(u"mPropositions");
  propositions.AddFieldDef(u"PR_CODE", zdtShortString, 10);
  propositions.AddFieldDef(u"PR_NOM", zdtShortString, 255);
  propositions.AddFieldDef(u"PR_COMMENTAIRE", zdtBlobMemo);
  propositions.AddIndexDef(u"Sequential Access Index", u"", kzdMemIndexPrimary | kzdMemIndexUnique |
                                                                kzdMemIndexDescending | kzdMemIndexCaseInsensitive);
  propositions.AddIndexDef(u"IDX_NOM", u"PR_NOM", kzdMemIndexCaseInsensitive);
  propositions.SetIndexFieldNames(u"PR_NOM");
  propositions.Open();
  EXPECT_TRUE(ram.GetInMemory());
  for (const auto& [code, nom] : std::vector<std::pair<const char16_t*, const char16_t*>>{
           {u"FF1", u"zinc"}, {u"OM2", u"Acier"}, {u"PT3", u"bois"}}) {
    AddRow(propositions, {{u"PR_CODE", code}, {u"PR_NOM", nom}, {u"PR_COMMENTAIRE", u"note " + std::u16string(code)}});
  }
  EXPECT_EQ(Walk(propositions, u"PR_NOM"), (std::vector<std::u16string>{u"Acier", u"bois", u"zinc"}));
  ASSERT_TRUE(propositions.Locate(u"PR_CODE", TzdVariant::UString(u"PT3"), 0));
  EXPECT_EQ(propositions.FieldByName(u"PR_COMMENTAIRE").GetAsString(), u"note PT3");
  propositions.Delete();
  EXPECT_EQ(propositions.GetRecordCount(), 2);
  propositions.Close();
  propositions.Open();
  EXPECT_TRUE(propositions.IsEmpty());
  EXPECT_EQ(propositions.GetRecordCount(), 0);
  // The in-memory database left no file in the data folder.
  std::vector<std::string> names;
  Disk.ListDirectory("/db", names);
  for (const std::string& name : names) EXPECT_EQ(name.find("mPropositions"), std::string::npos) << name;
}

TEST_F(QueryTest, AHeldTransactionCommitsItsPostsTogetherOrRollsThemBack) {
  TProjetChain c(Db);
  c.Open();
  AddRow(c.Projet, {{u"PR_DESIGNATION", u"P"}});
  {
    TzdTransaction trans(Db);
    for (const char16_t* nom : {u"F1", u"F2", u"F3"}) AddRow(c.Famille, {{u"PF_NOM", nom}});
    EXPECT_TRUE(Db.GetInTransaction());
    // Not committed: the destructor takes them back.
  }
  EXPECT_FALSE(Db.GetInTransaction());
  c.Famille.Refresh();
  EXPECT_EQ(c.Famille.GetRecordCount(), 0);
  EXPECT_EQ(CountRows(u"Projet_Famille"), 0);
  // An exception passing through a held transaction takes it back too.
  try {
    TzdTransaction trans(Db);
    AddRow(c.Famille, {{u"PF_NOM", u"F1"}});
    c.Famille.FieldByName(u"PF_NOM").SetAsString(u"hors édition");
    ADD_FAILURE() << "a value was written in browse state";
  } catch (const EzdDataSetException&) {
  }
  EXPECT_EQ(CountRows(u"Projet_Famille"), 0);
  {
    TzdTransaction trans(Db);
    for (const char16_t* nom : {u"F1", u"F2", u"F3"}) AddRow(c.Famille, {{u"PF_NOM", nom}});
    AddRow(c.Projet, {{u"PR_DESIGNATION", u"Q"}, {u"PR_DESCRIPTION", u"mémo dans la transaction"}});
    trans.Commit();
    EXPECT_THROW(trans.Commit(), EzdDataSetException);
  }
  EXPECT_EQ(CountRows(u"Projet_Famille"), 3);
  EXPECT_EQ(CountRows(u"Projet"), 2);
}

// The référentiel copy as one held transaction, over a disk that loses
// power at each change of its commit in turn: after the restart the copy
// is there whole or not at all.
TEST_F(QueryTest, APowerCutInAHeldTransactionLeavesAllOfItsPostsOrNone) {
  const int kRows = 6;
  auto copy = [&](TProjetChain& c) {
    TzdTransaction trans(Db);
    c.Projet.First();
    for (int i = 0; i < kRows; ++i) {
      c.Titre.Append();
      c.Titre.FieldByName(u"PT_NUMERO").SetAsString(u"T" + std::u16string(1, char16_t(u'0' + i)));
      c.Titre.FieldByName(u"PT_COMMENTAIRE").SetAsMemo(std::u16string(300, char16_t(u'a' + i)));
      c.Titre.Post();
    }
    c.Projet.Edit();
    c.Projet.FieldByName(u"PR_REFERENTIEL_NOM").SetAsString(u"Copié");
    c.Projet.Post();
    trans.Commit();
  };
  // How many changes the copy's commit makes on a clean run.
  uint64_t changes = 0;
  {
    TProjetChain c(Db);
    c.Open();
    AddRow(c.Projet, {{u"PR_DESIGNATION", u"P"}});
    const uint64_t before = Disk.ChangeCount();
    copy(c);
    changes = Disk.ChangeCount() - before;
  }
  ASSERT_GT(changes, 0u);
  int whole = 0, none = 0;
  // Every change when they are few, else an even spread of them (each
  // run builds the 22 tables anew), and always the commit's last one.
  const uint64_t step = std::max<uint64_t>(1, changes / 24);
  std::vector<uint64_t> cuts;
  for (uint64_t cut = 1; cut <= changes; cut += step) cuts.push_back(cut);
  cuts.push_back(changes);
  cuts.push_back(changes + 1);
  for (uint64_t cut : cuts) {
    // A fresh folder with the projet alone.
    StopEngine();
    std::vector<std::string> names;
    Disk.ListDirectory("/db", names);
    for (const std::string& name : names) Disk.Unlink("/db/" + name);
    Disk.SyncDirectory("/db");
    StartEngine();
    for (const TzdcgTableInfo& table : ListeTables) {
      std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> dictionary(table.Builder());
      Db.CreateTable(false, table.Name, tsPersistent, dictionary.get());
    }
    {
      TProjetChain c(Db);
      c.Open();
      AddRow(c.Projet, {{u"PR_DESIGNATION", u"P"}});
      Disk.CutPowerBeforeChange(cut, cut);
      try {
        copy(c);
      } catch (const EzdBaseException&) {
      }
    }
    StopEngine();
    if (!Disk.PowerIsOn()) Disk.PowerOn();
    zdSetFatalError(false);
    StartEngine();
    TProjetChain c(Db);
    c.Open();
    ASSERT_EQ(c.Projet.GetRecordCount(), 1) << "cut " << cut;
    const int32_t titres = c.Titre.GetRecordCount();
    const std::u16string nom = c.Projet.FieldByName(u"PR_REFERENTIEL_NOM").GetAsString();
    if (titres == kRows) {
      ++whole;
      EXPECT_EQ(nom, u"Copié") << "cut " << cut;
      int i = 0;
      for (c.Titre.First(); !c.Titre.GetEof(); c.Titre.Next(), ++i)
        EXPECT_EQ(c.Titre.FieldByName(u"PT_COMMENTAIRE").GetAsMemo(), std::u16string(300, char16_t(u'a' + i)));
    } else {
      ++none;
      EXPECT_EQ(titres, 0) << "cut " << cut;
      EXPECT_EQ(nom, u"") << "cut " << cut;
    }
  }
  // The run past the last change commits; the cuts before it do not all.
  EXPECT_GT(whole, 0);
  EXPECT_GT(none, 0);
}

}  // namespace
