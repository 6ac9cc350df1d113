// A fixture for the référentiel forms' tests: the real engine on a data
// folder of the test's own (DORIX_HOME), the two data modules opened as the
// program opens them, the scripted message boxes, rows written through the
// tables, and a query of its own to read the database back.
#pragma once

#include <gtest/gtest.h>

#include <QFile>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>
#include <initializer_list>
#include <memory>
#include <string>
#include <utility>

#include "app/Datas_dmd.h"
#include "app/Main_dmd.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/forms/zdcgProgramme.h"
#include "platform/data/zddata.h"
#include "tests/app/ui/zdcgTexteTest.h"


class TzdcgReferentielFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(Dossier.isValid());
    qputenv("DORIX_HOME", QFile::encodeName(Dossier.path()));
    Ancien = zdcgInstalleMessages(&Messages);
    Main = std::make_unique<TdmdMain>();
    Datas = std::make_unique<TdmdDatas>(*Main);
    zdcgOuvertureBase(*Main, *Datas);
    Lecture.SetDatabase(&Main->dbMain);
  }
  void TearDown() override {
    AvantFermeture();
    Lecture.Close();
    Datas.reset();
    Main.reset();
    zdcgInstalleMessages(Ancien);
    qunsetenv("DORIX_HOME");
  }

  // What the derived fixture closes before the modules go.
  virtual void AvantFermeture() {}

  // Rows written directly through the tables, as an earlier session would
  // have left them; each answers its new key.
  int64_t Ajoute(TzdTable& aTable, std::initializer_list<std::pair<const char16_t*, TzdVariant>> aValeurs,
                 const char16_t* aCle) {
    aTable.Append();
    for (const auto& [champ, valeur] : aValeurs) aTable.FieldByName(champ).SetValue(valeur);
    aTable.Post();
    return aTable.FieldByName(aCle).GetAsLargeInt();
  }
  static TzdVariant Texte(const char* aTexte) { return TzdVariant::UString(U(aTexte)); }
  static TzdVariant Nombre(int64_t aValeur) { return TzdVariant::Int64(aValeur); }

  int64_t Referentiel(const char* aNom, const char* aDescription = "") {
    return Ajoute(Datas->tblReferentiel, {{u"RE_DESIGNATION", Texte(aNom)}, {u"RE_DESCRIPTION", Texte(aDescription)}},
                  u"RE_COMPTEUR");
  }
  void Critere(const char* aNom, int aOrdre, int aPourcentage, int aCouleur) {
    Ajoute(Datas->tblReferentielEvaluation,
           {{u"RE_ORDRE", Nombre(aOrdre)}, {u"RE_DESIGNATION", Texte(aNom)}, {u"RE_POURCENTAGE", Nombre(aPourcentage)},
            {u"RE_COULEUR", Nombre(aCouleur)}},
           u"RE_COMPTEUR");
  }
  // aTitres titres of aChapitres chapitres of aDetails détails under the
  // current référentiel, numbered "1", "1.2", "1.2.3".
  void Arbre(int aTitres, int aChapitres, int aDetails) {
    for (int t = 1; t <= aTitres; ++t) {
      const std::string nt = std::to_string(t);
      Ajoute(Datas->tblReferentielTitre, {{u"RT_NUMERO", Texte(nt.c_str())}, {u"RT_DESIGNATION", Texte(("Titre " + nt).c_str())}},
             u"RT_COMPTEUR");
      for (int c = 1; c <= aChapitres; ++c) {
        const std::string nc = nt + "." + std::to_string(c);
        Ajoute(Datas->tblReferentielChapitre,
               {{u"RC_NUMERO", Texte(nc.c_str())}, {u"RC_DESIGNATION", Texte(("Chapitre " + nc).c_str())}}, u"RC_COMPTEUR");
        for (int d = 1; d <= aDetails; ++d) {
          const std::string nd = nc + "." + std::to_string(d);
          Ajoute(Datas->tblReferentielDetail,
                 {{u"RD_NUMERO", Texte(nd.c_str())}, {u"RD_DESIGNATION", Texte(("Détail " + nd).c_str())}}, u"RD_COMPTEUR");
        }
      }
    }
  }
  void Projet(const char* aNom, int64_t aReferentiel) {
    Ajoute(Datas->tblProjet, {{u"PR_DESIGNATION", Texte(aNom)}, {u"PR_REFERENTIEL", Nombre(aReferentiel)}}, u"PR_COMPTEUR");
  }

  // The rows of a statement, each as its columns' texts joined by "|".
  QStringList Lignes(const std::u16string& aSql) {
    Lecture.Close();
    Lecture.GetSQL().SetText(aSql);
    Lecture.Open();
    QStringList lignes;
    for (Lecture.First(); !Lecture.GetEof(); Lecture.Next()) {
      QStringList colonnes;
      for (int32_t i = 0; i < Lecture.GetFieldCount(); ++i)
        colonnes << QString::fromStdU16String(Lecture.GetField(i).GetAsString());
      lignes << colonnes.join(QLatin1Char('|'));
    }
    Lecture.Close();
    return lignes;
  }
  int Compte(const std::u16string& aTable, const std::u16string& aFiltre = u"") {
    QStringList l = Lignes(u"Select Count(*) From " + aTable + (aFiltre.empty() ? u"" : u" Where " + aFiltre));
    return l.size() == 1 ? l[0].toInt() : -1;
  }
  static std::u16string S(int64_t aValeur) { return QString::number(aValeur).toStdU16String(); }
  // A référentiel's content without its keys: its name and description,
  // its criteria, and its tree as numbers and names of each level.
  QStringList Contenu(int64_t aReferentiel) {
    QStringList c = Lignes(u"Select RE_DESIGNATION, RE_DESCRIPTION, RE_DEFAUT From Referentiel Where RE_COMPTEUR=" +
                           S(aReferentiel));
    c << Lignes(u"Select RE_ORDRE, RE_DESIGNATION, RE_POURCENTAGE, RE_COULEUR From Referentiel_Evaluation "
                u"Where RE_REFERENTIEL=" + S(aReferentiel) + u" Order by RE_ORDRE");
    c << Lignes(u"Select RT_NUMERO, RT_DESIGNATION, RC_NUMERO, RC_DESIGNATION, RD_NUMERO, RD_DESIGNATION "
                u"From Referentiel_Titre "
                u"Join Referentiel_Chapitre on Referentiel_Chapitre.RC_TITRE = Referentiel_Titre.RT_COMPTEUR "
                u"Join Referentiel_Detail on Referentiel_Detail.RD_CHAPITRE = Referentiel_Chapitre.RC_COMPTEUR "
                u"Where RT_REFERENTIEL=" + S(aReferentiel) + u" Order by RT_NUMERO, RC_NUMERO, RD_NUMERO");
    return c;
  }
  QTemporaryDir Dossier;
  TzdcgMessagesScriptes Messages;
  TzdcgMessages* Ancien = nullptr;
  std::unique_ptr<TdmdMain> Main;
  std::unique_ptr<TdmdDatas> Datas;
  TzdQuery Lecture;
};
