// The program's run; see zdcgProgramme.h.
#include "app/forms/zdcgProgramme.h"

#include <QScreen>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <cstdlib>

#include "app/Datas_dmd.h"
#include "app/G_Code.h"
#include "app/Main_dmd.h"
#include "app/Update_Base.h"
#include "app/forms/EnvoiBase.h"
#include "app/forms/Main_frm.h"
#include "app/forms/zdcgApplication.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/forms/zdcgInstanceUnique.h"
#include "app/texts_fr.h"
#include "app/zdcgChemins.h"
#include "app/zdcgMessages.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"

void zdcgOuvertureBase(TdmdMain& aMain, TdmdDatas& aDatas) {
  aDatas.FermeTables();
  aMain.dbMain.Close();
  if (Connexion != kzdcgConnexionLocale)
    throw EzdcgException(12289, kzdcgMsgConnexionDistante, {zdcgFichierIni(), Connexion});
  const std::u16string dossier = zdcgDossierDonnees();
  zdcgPrepareDossierDonnees();
  zdcgVerifieCasseFichiers(dossier, aMain.zduServerEngine->GetTableExtension());
  aMain.zduSession.Close();
  aMain.zduSession.SetServerEngine(aMain.zduServerEngine);
  aMain.dbMain.SetAliasPath(dossier);
  aMain.dbMain.Open();
  try {
    MiseAJourBase(*aMain.dbMain.GetHandle(), u"");
    for (TzdTable* table : aDatas.OrdreOuverture()) table->Open();
  } catch (...) {
    // No half-open set of tables: the caller sees the database closed.
    aDatas.FermeTables();
    aMain.dbMain.Close();
    throw;
  }
}

void zdcgVerificationMiseAJour() { zdcgVerificationMiseAJourWeb(frmMain, QCoreApplication::arguments()); }

TzdcgDemarrage zdcgDemarrageProgramme(TdmdMain& aMain, TdmdDatas& aDatas) {
  TzdcgDemarrage demarrage;
  demarrage.LectureIni = [] {
    LectureIni();
    return TzdcgBornesFenetre{Haut, Gauche, Hauteur, Largeur, Etat};
  };
  demarrage.EcritureIni = [](const TzdcgBornesFenetre& aBornes) {
    Haut = aBornes.Haut;
    Gauche = aBornes.Gauche;
    Hauteur = aBornes.Hauteur;
    Largeur = aBornes.Largeur;
    Etat = aBornes.Etat;
    EcritureIni();
  };
  demarrage.OuvertureBase = [&aMain, &aDatas] { zdcgOuvertureBase(aMain, aDatas); };
  demarrage.VerificationMiseAJour = zdcgVerificationMiseAJour;
  demarrage.EnvoiBase = [&aMain, &aDatas] {
    if (!frmMain) return;
    TzdcgServicesEnvoi services;
    services.FermetureBase = [&aMain, &aDatas] {
      aDatas.FermeTables();
      aMain.dbMain.Close();
      aMain.zduSession.Close();
    };
    services.OuvertureBase = [&aMain, &aDatas] { zdcgOuvertureBase(aMain, aDatas); };
    zdcgEnvoiBase(*frmMain, std::move(services));
  };
  return demarrage;
}

namespace {

// DORIX_BOITES=sortie: boxes go to the standard error stream and every
// question is answered Non, so a test can run the program without a user.
class TzdcgMessagesSortie final : public TzdcgMessages {
 public:
  bool Question(QWidget*, const QString& aTexte) override {
    Ecrit("question", aTexte);
    return false;
  }
  void Erreur(QWidget*, const QString& aTexte) override { Ecrit("erreur", aTexte); }
  void Information(QWidget*, const QString& aTexte) override { Ecrit("information", aTexte); }

 private:
  static void Ecrit(const char* aGenre, const QString& aTexte) {
    std::fprintf(stderr, "dorixdeze: boîte %s: %s\n", aGenre, qPrintable(aTexte));
    std::fflush(stderr);
  }
};

// The hooks of tests and benchmarks (see the header).
void PrepareSondes(TfrmMain& aFenetre) {
  const QString capture = qEnvironmentVariable("DORIX_CAPTURE");
  const bool arret = qEnvironmentVariableIntValue("DORIX_ARRET_APRES_AFFICHAGE") != 0;
  if (arret && capture.isEmpty()) {
    // The first turn of the loop has painted the window: it is shown.
    QTimer::singleShot(0, &aFenetre, [&aFenetre] {
      std::printf("dorixdeze: affichée\n");
      std::fflush(stdout);
      aFenetre.close();
    });
  }
  if (capture.isEmpty()) return;
  // Some time for the window system to map and draw the window; with both
  // switches the window closes once its picture is taken.
  QTimer::singleShot(300, &aFenetre, [&aFenetre, capture, arret] {
    const bool ecrit = aFenetre.grab().save(capture, "PNG");
    std::printf("dorixdeze: affichée titre=\"%s\" taille=%dx%d capture=%s\n", qPrintable(aFenetre.windowTitle()),
                aFenetre.width(), aFenetre.height(), ecrit ? qPrintable(capture) : "(échec)");
    std::fflush(stdout);
    if (arret) aFenetre.close();
  });
}

}  // namespace

int zdcgLanceProgramme(int aArgc, char** aArgv) {
  TzdcgApplication application(aArgc, aArgv);
  TzdcgMessagesSortie messagesSortie;
  if (qEnvironmentVariable("DORIX_BOITES") == QLatin1String("sortie")) zdcgInstalleMessages(&messagesSortie);
  TzdcgInstanceUnique instance;
  if (instance.Demarre(QCoreApplication::arguments()) == TzdcgInstanceUnique::TzdcgRole::Seconde) return 0;

  // The start-up's log lines go to the standard error stream (the default).
  TdmdMain main;
  TdmdDatas datas(main);
  int statut = 0;
  {
    TfrmMain fenetre(zdcgDemarrageProgramme(main, datas));
    QObject::connect(&instance, &TzdcgInstanceUnique::CommandeRecue, &fenetre, [&fenetre] { fenetre.Releve(); });
    try {
      fenetre.FormCreate();
    } catch (const std::exception& e) {
      const QString texte = zdcgTexteException(e);
      qCritical("dorixdeze: %s", qPrintable(texte));
      zdcgMessages().Erreur(nullptr, QString::fromUtf8(zdtx::OuvertureBaseImpossible) + QStringLiteral("\n\n") + texte);
      return 1;
    }
    fenetre.show();
    PrepareSondes(fenetre);
    statut = application.exec();
  }
  return statut;
}
