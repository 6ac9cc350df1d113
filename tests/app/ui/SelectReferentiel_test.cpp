// The choice of a projet's référentiel against the real engine: the modal
// dialog driven from inside its own event loop (clicks, double-clicks),
// the copy checked through a query of its own on the database.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <functional>
#include <stdexcept>

#include "app/forms/SelectReferentiel_frm.h"
#include "app/widgets/zdcgGrid.h"
#include "tests/app/ui/zdcgReferentielFixture.h"

namespace {

class SelectReferentielTest : public TzdcgReferentielFixture {
 protected:
  void AvantFermeture() override { TfrmSelectReferentiel::ApresLigne = {}; }

  // A projet without référentiel, current in tblProjet, as the list makes
  // one; answers its key.
  int64_t ProjetCourant(const char* aNom) {
    const int64_t cle = Ajoute(Datas->tblProjet, {{u"PR_DESIGNATION", Texte(aNom)}}, u"PR_COMPTEUR");
    EXPECT_TRUE(Datas->tblProjet.Locate(u"PR_COMPTEUR", Nombre(cle), 0));
    return cle;
  }

  // Opens the dialog; aGeste runs inside its event loop on the dialog
  // (which must then close it, or the test closes it with Annuler).
  bool Selectionne(const std::function<void(TfrmSelectReferentiel&)>& aGeste) {
    bool vu = false;
    QTimer::singleShot(0, [&] {
      TfrmSelectReferentiel* dialogue = frmSelectReferentiel;
      if (dialogue == nullptr) return;
      vu = true;
      EXPECT_TRUE(QTest::qWaitForWindowExposed(dialogue));
      aGeste(*dialogue);
      if (frmSelectReferentiel && frmSelectReferentiel->isVisible()) frmSelectReferentiel->Annuler();
    });
    const bool resultat = zdcgSelectionneReferentiel(*Datas, nullptr);
    EXPECT_TRUE(vu);
    EXPECT_EQ(frmSelectReferentiel, nullptr);
    return resultat;
  }
  static TzdcgGrid* Liste(TfrmSelectReferentiel& aDialogue) {
    return aDialogue.findChild<TzdcgGrid*>(QStringLiteral("dbgReferentiel"));
  }
  static QPushButton* Bouton(TfrmSelectReferentiel& aDialogue, const char* aNom) {
    return aDialogue.findChild<QPushButton*>(QString::fromLatin1(aNom));
  }
  // Makes the list's row aLigne current and clicks Valider.
  static void Valide(TfrmSelectReferentiel& aDialogue, int aLigne) {
    TzdcgGrid* liste = Liste(aDialogue);
    ASSERT_NE(liste, nullptr);
    liste->setCurrentIndex(liste->model()->index(aLigne, 0));
    QTest::mouseClick(Bouton(aDialogue, "btnValider"), Qt::LeftButton);
  }

  // The projet's copy, level by level, without keys: each row with the
  // numbers of its parents, so that a row under the wrong parent shows.
  QStringList Copie(int64_t aProjet) {
    QStringList c = Lignes(u"Select PR_REFERENTIEL, PR_REFERENTIEL_NOM From Projet Where PR_COMPTEUR=" + S(aProjet));
    c << Lignes(u"Select PE_ORDRE, PE_DESIGNATION, PE_POURCENTAGE From Projet_Evaluation Where PE_PROJET=" +
                S(aProjet) + u" Order by PE_ORDRE");
    c << Lignes(u"Select PT_NUMERO, PC_NUMERO, PD_NUMERO, PD_DESIGNATION From Projet_Titre "
                u"Join Projet_Chapitre on Projet_Chapitre.PC_TITRE = Projet_Titre.PT_COMPTEUR "
                u"Join Projet_Detail on Projet_Detail.PD_CHAPITRE = Projet_Chapitre.PC_COMPTEUR "
                u"Where PT_PROJET=" + S(aProjet) + u" Order by PT_NUMERO, PC_NUMERO, PD_NUMERO");
    return c;
  }
  // The chapitres of a projet.
  int Chapitres(int64_t aProjet) {
    const QStringList l = Lignes(u"Select Count(*) From Projet_Titre "
                                 u"Join Projet_Chapitre on Projet_Chapitre.PC_TITRE = Projet_Titre.PT_COMPTEUR "
                                 u"Where PT_PROJET=" + S(aProjet));
    return l.size() == 1 ? l[0].toInt() : -1;
  }
};

TEST_F(SelectReferentielTest, DeuxTitresDeTroisChapitresDeQuatreDetails) {
  Referentiel("Autre");
  Arbre(1, 1, 1);
  const int64_t source = Referentiel("Qualité");
  Critere("Non", 1, 0, 0);
  Critere("Partiel", 2, 50, 1);
  Critere("Oui", 3, 100, 3);
  Arbre(2, 3, 4);
  const int64_t voisin = ProjetCourant("Voisin");
  const int64_t projet = ProjetCourant("Audit");

  QStringList noms;
  ASSERT_TRUE(Selectionne([&](TfrmSelectReferentiel& d) {
    EXPECT_EQ(d.windowTitle(), Tx("Selection référentiel"));
    EXPECT_TRUE(d.isModal());
    TzdcgGrid* liste = Liste(d);
    for (int r = 0; r < liste->model()->rowCount(); ++r) noms << liste->model()->index(r, 0).data().toString();
    EXPECT_TRUE(Bouton(d, "btnValider")->isEnabled());
    EXPECT_TRUE(Bouton(d, "btnValider")->isDefault());
    EXPECT_EQ(Bouton(d, "btnValider")->toolTip(), Tx("Valide les modifications et ferme la fenêtre"));
    EXPECT_EQ(Bouton(d, "btnAnnuler")->toolTip(), Tx("Annule la saisie et ferme la fenêtre"));
    Valide(d, 1);  // by name: "Autre", "Qualité"
  }));
  EXPECT_EQ(noms, (QStringList{"Autre", Tx("Qualité")}));
  EXPECT_TRUE(Messages.Textes.isEmpty()) << Messages.Textes.join(u'\n').toStdString();

  EXPECT_EQ(Lignes(u"Select PR_REFERENTIEL, PR_REFERENTIEL_NOM From Projet Where PR_COMPTEUR=" + S(projet)),
            QStringList{QString::number(source) + Tx("|Qualité")});
  EXPECT_EQ(Compte(u"Projet_Titre", u"PT_PROJET=" + S(projet)), 2);
  EXPECT_EQ(Chapitres(projet), 6);
  EXPECT_EQ(Compte(u"Projet_Chapitre"), 6);
  // 24 détails, each under a chapitre of this projet whose source is the
  // détail's source's chapitre, whose titre comes from the same titre.
  EXPECT_EQ(Lignes(u"Select Count(*) From Projet_Titre "
                   u"Join Projet_Chapitre on Projet_Chapitre.PC_TITRE = Projet_Titre.PT_COMPTEUR "
                   u"Join Projet_Detail on Projet_Detail.PD_CHAPITRE = Projet_Chapitre.PC_COMPTEUR "
                   u"Join Referentiel_Detail on Referentiel_Detail.RD_COMPTEUR = Projet_Detail.PD_REFERENTIEL "
                   u"Join Referentiel_Chapitre on Referentiel_Chapitre.RC_COMPTEUR = Projet_Chapitre.PC_REFERENTIEL "
                   u"Where PT_PROJET=" + S(projet) +
                   u" and RD_CHAPITRE = RC_COMPTEUR and RC_TITRE = PT_REFERENTIEL and RD_NUMERO = PD_NUMERO"),
            QStringList{"24"});
  EXPECT_EQ(Compte(u"Projet_Detail"), 24);
  EXPECT_EQ(Lignes(u"Select PE_ORDRE, PE_DESIGNATION, PE_POURCENTAGE From Projet_Evaluation Where PE_PROJET=" +
                   S(projet) + u" Order by PE_ORDRE"),
            (QStringList{"1|Non|0", "2|Partiel|50", "3|Oui|100"}));
  // Each criterion row names its source criterion.
  EXPECT_EQ(Lignes(u"Select Count(*) From Projet_Evaluation "
                   u"Join Referentiel_Evaluation on Referentiel_Evaluation.RE_COMPTEUR = Projet_Evaluation.PE_REFERENTIEL "
                   u"Where PE_PROJET=" + S(projet) + u" and RE_REFERENTIEL=" + S(source) +
                   u" and RE_DESIGNATION = PE_DESIGNATION"),
            QStringList{"3"});
  // What stays empty until the evaluation.
  EXPECT_EQ(Compte(u"Projet_Detail", u"PD_EVALUATION is not null or PD_TAUX is not null or PD_COULEUR is not null"),
            0);
  // Nothing reached the other projet.
  EXPECT_EQ(Compte(u"Projet_Evaluation", u"PE_PROJET=" + S(voisin)), 0);
  EXPECT_EQ(Compte(u"Projet_Titre", u"PT_PROJET=" + S(voisin)), 0);
  // The data module's detail tables show the new tree under the projet.
  EXPECT_EQ(Datas->tblProjet.FieldByName(u"PR_COMPTEUR").GetAsLargeInt(), projet);
  EXPECT_EQ(Datas->tblProjetTitre.GetRecordCount(), 2);
}

TEST_F(SelectReferentielTest, UnReferentielSansTitreDonneSonNomEtSesCriteres) {
  const int64_t source = Referentiel("Vide");
  Critere("Seul", 1, 100, 3);
  const int64_t projet = ProjetCourant("Audit");
  // A double-click on the row validates too.
  ASSERT_TRUE(Selectionne([&](TfrmSelectReferentiel& d) {
    TzdcgGrid* liste = Liste(d);
    const QModelIndex ligne = liste->model()->index(0, 0);
    liste->setCurrentIndex(ligne);
    const QPoint centre = liste->visualRect(ligne).center();
    QTest::mouseClick(liste->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
    QTest::mouseDClick(liste->viewport(), Qt::LeftButton, Qt::NoModifier, centre);
  }));
  EXPECT_EQ(Copie(projet), (QStringList{QString::number(source) + "|Vide", "1|Seul|100"}));
}

TEST_F(SelectReferentielTest, AnnulerNeChangeRien) {
  Referentiel("R");
  Critere("A", 1, 10, 0);
  Arbre(1, 1, 1);
  const int64_t projet = ProjetCourant("Audit");
  const QStringList avant = Copie(projet);
  EXPECT_FALSE(Selectionne([&](TfrmSelectReferentiel& d) {
    Liste(d)->setCurrentIndex(Liste(d)->model()->index(0, 0));
    QTest::mouseClick(Bouton(d, "btnAnnuler"), Qt::LeftButton);
  }));
  EXPECT_EQ(Copie(projet), avant);
  EXPECT_EQ(Compte(u"Projet_Evaluation"), 0);
}

TEST_F(SelectReferentielTest, UneListeVideNeValidePas) {
  ProjetCourant("Audit");
  EXPECT_FALSE(Selectionne([&](TfrmSelectReferentiel& d) {
    EXPECT_FALSE(Bouton(d, "btnValider")->isEnabled());
    // Even called directly, Valider on nothing writes nothing.
    d.Valider();
    EXPECT_TRUE(d.isVisible());
  }));
  EXPECT_EQ(Lignes(u"Select PR_REFERENTIEL From Projet"), QStringList{""});
}

TEST_F(SelectReferentielTest, UnEchecEnCoursDeCopieLaisseLeProjetCommeIlEtait) {
  const int64_t source = Referentiel("Qualité");
  Critere("A", 1, 10, 0);
  Critere("B", 2, 20, 1);
  Arbre(2, 3, 4);
  const int64_t projet = ProjetCourant("Audit");
  // Typed on the projet before choosing: kept whatever happens.
  Datas->tblProjet.Edit();
  Datas->tblProjet.FieldByName(u"PR_ETABLISSEMENT").SetAsString(u"Lycée");
  const QStringList avant = Copie(projet);

  // Fails on the first chapitre's last détail (the projet, two criteria, a
  // titre, a chapitre and four détails), then on the second titre's first
  // chapitre.
  for (int limite : {9, 21}) {
    SCOPED_TRACE(limite);
    int lignes = 0;
    TfrmSelectReferentiel::ApresLigne = [&] {
      if (++lignes == limite) throw std::runtime_error("panne");
    };
    Messages.Textes.clear();
    EXPECT_FALSE(Selectionne([&](TfrmSelectReferentiel& d) {
      Valide(d, 0);
      // The dialog stays, with the message, for another try or Annuler.
      EXPECT_TRUE(d.isVisible());
    }));
    EXPECT_EQ(lignes, limite);
    EXPECT_EQ(Messages.Textes, QStringList{QStringLiteral("E: panne")});
    EXPECT_EQ(Copie(projet), avant);
    EXPECT_EQ(Lignes(u"Select PR_ETABLISSEMENT From Projet"), QStringList{Tx("Lycée")});
    for (const char16_t* table : {u"Projet_Evaluation", u"Projet_Titre", u"Projet_Chapitre", u"Projet_Detail"})
      EXPECT_EQ(Compte(table), 0) << QString::fromStdU16String(table).toStdString();
    EXPECT_EQ(Datas->tblProjet.FieldByName(u"PR_COMPTEUR").GetAsLargeInt(), projet);
    EXPECT_EQ(Datas->tblProjet.FieldByName(u"PR_REFERENTIEL").GetAsLargeInt(), 0);
  }

  // The choice is still open: the next try lands whole.
  TfrmSelectReferentiel::ApresLigne = {};
  ASSERT_TRUE(Selectionne([&](TfrmSelectReferentiel& d) { Valide(d, 0); }));
  EXPECT_EQ(Copie(projet).size(), 1 + 2 + 24);
  EXPECT_EQ(Copie(projet).value(0), QString::number(source) + Tx("|Qualité"));
}

}  // namespace
