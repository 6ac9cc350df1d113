// Sending the database and the web update; see EnvoiBase.h.
#include "app/forms/EnvoiBase.h"

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QAction>
#include <QApplication>
#include <QCryptographicHash>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QSysInfo>
#include <QTabWidget>
#include <QThread>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>
#include <optional>

#include "app/forms/Main_frm.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/forms/zdcgImages.h"
#include "app/texts_fr.h"
#include "app/zdcgChemins.h"
#include "app/zdcgFichierIni.h"
#include "app/zdcgMessages.h"
#include "platform/office/transfer/zdofArchive.h"

#ifndef ZD_VERSION_FICHIER
// The value must stay a string literal, because the wizard pastes it into QStringLiteral. It is
// both the version shown as current and the one the start-up step compares with the published
// description.
#define ZD_VERSION_FICHIER "0.0.0.0"
#endif

namespace {

QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }
std::string Utf8(const std::u16string& aTexte) { return QString::fromStdU16String(aTexte).toStdString(); }

// Being noreturn, it lets the checks below stand as one-line guards: nothing after a failed check
// runs.
[[noreturn]] void Reglage(const QString& aTexte) {
  throw EzdofErreur(TzdofGenreErreur::Reglage, aTexte.toStdString());
}

// The actions that would touch the database or end the program.
const char* const kActions[] = {"actReferentiel", "actProjet", "actQuitter", "mnEnvoyerBase"};

// Used three times: as the file written in the application folder, as the name given on the server
// and in the step's text.
constexpr char kNomArchive[] = "Datas.zip";

// What the worker hands back to the window, queued on its thread.
template <class F>
void SurFenetre(QObject* aCible, F&& aFonction) {
  // The function runs later, in the event loop of aCible's thread, which is how a worker reaches
  // the widgets. It must therefore capture values, not references to the worker's locals. Qt drops
  // calls still queued when aCible is destroyed.
  QMetaObject::invokeMethod(aCible, std::forward<F>(aFonction), Qt::QueuedConnection);
}

// Empty means that no restart was asked for. The wizard fills it through zdcgDemandeRelance, and
// zdcgRelanceSiDemandee uses it up.
std::optional<std::string> gRelance;
std::vector<std::string> gArgumentsRelance;

}  // namespace

// --- settings ----------------------------------------------------------------

std::u16string zdcgFichierReglagesEnvoi() { return zdcgDossierReglages() + u"/Envoi.ini"; }

// Returns complete settings or raises: each failure names the file, and a missing key is named
// too. Callers need no further check for empty required values.
TzdcgReglagesEnvoi zdcgLitReglagesEnvoi(const std::u16string& aFichier) {
  const QString nom = QString::fromStdU16String(aFichier);
  struct stat etat {};
  if (stat(Utf8(aFichier).c_str(), &etat) != 0) Reglage(Tx(zdtx::ReglagesEnvoiAbsents).arg(nom));
  // The file holds a password, so it must belong to the current user and give group and others no
  // rights. Mode 0600 & 077 is 0 and passes; 0640 & 077 is 040 and is refused.
  if ((etat.st_mode & 077) != 0 || etat.st_uid != getuid()) Reglage(Tx(zdtx::ReglagesEnvoiOuverts).arg(nom));
  TzdcgFichierIni ini;
  bool existe = false;
  std::u16string erreur;
  if (!zdcgLitFichierIni(aFichier, ini, existe, erreur))
    Reglage(Tx(zdtx::ReglagesEnvoiIllisibles).arg(nom, QString::fromStdU16String(erreur)));
  // The file was there at the stat above but can disappear before it is read; the reader reports
  // that through this flag.
  if (!existe) Reglage(Tx(zdtx::ReglagesEnvoiAbsents).arg(nom));
  // A value that comes back empty raises unless aRequis is false. Certificats and MiseAJour are
  // read that way, so their users have to cope with an empty text.
  auto lit = [&](const char16_t* aCle, std::u16string_view aDefaut = u"", bool aRequis = true) {
    std::u16string valeur = ini.LitTexte(u"Envoi", aCle, aDefaut);
    if (aRequis && valeur.empty())
      Reglage(Tx(zdtx::ReglageEnvoiManquant).arg(nom, QString::fromStdU16String(aCle)));
    return Utf8(valeur);
  };
  TzdcgReglagesEnvoi reglages;
  reglages.Compte.Serveur = lit(u"Serveur");
  reglages.Compte.Utilisateur = lit(u"Compte");
  reglages.Compte.MotDePasse = lit(u"MotDePasse");
  reglages.Compte.Dossier = lit(u"Dossier", u"/web/DorixRara");
  reglages.Compte.Tls.AutoriteCertification = lit(u"Certificats", u"", false);
  reglages.Expediteur = lit(u"Expediteur");
  reglages.Destinataire = lit(u"Destinataire");
  // Trailing slashes are removed because the paths appended below start with one: "host/web//"
  // becomes "host/web", then "host/web/Php/Mail_Simple.php".
  std::string web = lit(u"Web");
  while (!web.empty() && web.back() == '/') web.pop_back();
  reglages.ScriptMail = web + "/Php/Mail_Simple.php";
  // An explicit location wins; without one it is derived from Web, which is why Web has to be read
  // first.
  reglages.UrlMiseAJour = lit(u"MiseAJour", u"", false);
  if (reglages.UrlMiseAJour.empty()) reglages.UrlMiseAJour = web + "/DorixRara/DorixRara.INF";
  return reglages;
}

// Gives "host/user : identifier", the body of both the mail after a sending and the mail after an
// update.
std::string zdcgMessageNotification() {
  QString utilisateur = qEnvironmentVariable("USER");
  // USER can be missing from the environment, so the account database is asked next. If it has no
  // entry either, the user part stays empty.
  if (utilisateur.isEmpty()) {
    if (const passwd* compte = getpwuid(getuid())) utilisateur = QString::fromLocal8Bit(compte->pw_name);
  }
  // Hashing the machine's id with the application folder gives the same identifier at each run of
  // one installation, and different ones for two folders on one machine. The first 16 hex digits,
  // 8 of the 32 bytes, are kept.
  QCryptographicHash empreinte(QCryptographicHash::Sha256);
  empreinte.addData(QSysInfo::machineUniqueId());
  empreinte.addData(QString::fromStdU16String(zdcgDossierApplication()).toUtf8());
  const QString identifiant = QString::fromLatin1(empreinte.result().toHex().left(16));
  return (QSysInfo::machineHostName() + QStringLiteral("/") + utilisateur + QStringLiteral(" : ") + identifiant)
      .toStdString();
}

// --- sending the database --------------------------------------------------------

TzdcgEnvoiBase::TzdcgEnvoiBase(TfrmMain& aFenetre, TzdcgServicesEnvoi aServices)
    : QObject(&aFenetre), eFenetre(aFenetre), eServices(std::move(aServices)) {
  // zdcgEnvoiBase finds the window's existing sender by this name; changing it here alone would
  // create a second one at each call.
  setObjectName(QStringLiteral("envoiBase"));
}

// The join is required: destroying a joinable std::thread ends the program. The flag is read by
// the transfer's callback only, so the join also waits for a compression or a mail in progress.
TzdcgEnvoiBase::~TzdcgEnvoiBase() {
  eAnnule = true;
  if (eTravail.joinable()) eTravail.join();
  // The queued call to Fin dies with this object, so the application-wide cursor has to be given
  // back here.
  if (eCurseur) QApplication::restoreOverrideCursor();
}

void TzdcgEnvoiBase::Occupe(bool aOccupe) {
  for (const char* nom : kActions)
    if (auto* action = eFenetre.findChild<QAction*>(QString::fromLatin1(nom))) action->setEnabled(!aOccupe);
  // Read by the window's close: it waits while this is set.
  eFenetre.setProperty("zdcgOccupe", aOccupe);
}

void TzdcgEnvoiBase::Etape(const QString& aMessage) {
  if (auto* label = eFenetre.findChild<QLabel*>(QStringLiteral("labMessage"))) label->setText(aMessage);
}

// Example: 3 GiB is 3221225472 bytes, above INT32_MAX, so the bar runs to 3145728 KiB. The maximum
// is kept at 1 or more because Qt shows a range of 0 to 0 as a busy bar.
void TzdcgEnvoiBase::Progression(qint64 aFait, qint64 aTotal) {
  auto* barre = eFenetre.findChild<QProgressBar*>(QStringLiteral("pgrProgression"));
  if (!barre) return;
  // A bar counts in int: beyond that the bytes are counted in KiB.
  int diviseur = aTotal > INT32_MAX ? 1024 : 1;
  barre->setMaximum(int(std::max<qint64>(aTotal / diviseur, 1)));
  barre->setValue(int(std::min(aFait, aTotal) / diviseur));
}

// Runs on the window's thread and returns once the worker has started; the outcome comes through
// Termine. The two early returns, already running and tabs still open, emit nothing.
void TzdcgEnvoiBase::Lance() {
  if (EnCours()) return;
  if (eFenetre.pgcMain()->count() > 1) {
    zdcgMessages().Information(&eFenetre, Tx(zdtx::FermerOnglets));
    return;
  }
  // Read before anything is changed, so that a failure here has nothing to undo and need not go
  // through Fin. From the cursor onwards, each exit must.
  TzdcgReglagesEnvoi reglages;
  try {
    reglages = zdcgLitReglagesEnvoi(zdcgFichierReglagesEnvoi());
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(&eFenetre, Tx(zdtx::EnvoiEchoue) + QStringLiteral("\n\n") + QString::fromUtf8(e.what()));
    emit Termine(false);
    return;
  }
  QApplication::setOverrideCursor(Qt::WaitCursor);
  eCurseur = true;
  if (auto* titre = eFenetre.findChild<QLabel*>(QStringLiteral("labTitre"))) titre->setText(Tx(zdtx::TitreEnvoiBase));
  if (auto* image = eFenetre.findChild<QLabel*>(QStringLiteral("imgOutils")))
    image->setPixmap(zdcgLmg24().Image(3).pixmap(24, 24));
  Progression(0, 100);
  eFenetre.AfficheActivite(true);
  Occupe(true);
  Etape(Tx(zdtx::CompressionEnCours));
  // The database is closed before its folder is compressed. If closing raises, Fin still tries to
  // open it again and frees the window.
  try {
    if (eServices.FermetureBase) eServices.FermetureBase();
  } catch (const std::exception& e) {
    Fin(zdcgTexteException(e));
    return;
  }
  // These values are worked out on the window's thread and copied into the worker, since Lance's
  // locals are gone while it runs.
  const std::string dossier = Utf8(zdcgDossierDonnees());
  const std::string archive = Utf8(zdcgDossierApplication()) + "/" + kNomArchive;
  const std::string message = zdcgMessageNotification();
  eAnnule = false;
  eTravail = std::thread([this, reglages, dossier, archive, message] {
    QString erreur;
    try {
      zdofCompresseBase(dossier, archive, [this](double aFraction) {
        SurFenetre(this, [this, aFraction] { Progression(qRound(aFraction * 100), 100); });
      });
      SurFenetre(this, [this] {
        Etape(Tx(zdtx::CompressionTerminee));
        Etape(Tx(zdtx::TransfertEnCours) + QString::fromLatin1(kNomArchive) + Tx(zdtx::TransfertSuite));
      });
      // The bar moves by steps of 1/500 at most: a fast link must not flood
      // the window's queue.
      uint64_t montre = 0;
      // montre is the byte count last shown. An update is queued at the end, when the count falls
      // back, or after a 500th of the total: for 50000000 bytes, every 100000. Testing the fall
      // first keeps the unsigned subtraction from wrapping. Below 500 bytes the step is 0 and each
      // call passes.
      zdofTeleverse(reglages.Compte, archive, kNomArchive, [this, &montre](uint64_t aFait, uint64_t aTotal) {
        if (aFait == aTotal || aFait < montre || aFait - montre >= aTotal / 500) {
          montre = aFait;
          SurFenetre(this, [this, aFait, aTotal] { Progression(qint64(aFait), qint64(aTotal)); });
        }
        return !eAnnule.load();
      });
      SurFenetre(this, [this] { Etape(Tx(zdtx::TransfertTermine)); });
      std::this_thread::sleep_for(std::chrono::milliseconds(500));
      // Reached only after a successful transfer. If the mail raises, the whole sending is
      // reported as failed although the archive has been transferred.
      zdofEnvoiMail(reglages.ScriptMail, reglages.Compte.Tls, reglages.Expediteur, reglages.Destinataire,
                    zdtx::SujetEnvoiDatas, message);
    } catch (const std::exception& e) {
      erreur = QString::fromUtf8(e.what());
      // Fin takes an empty text for success, so an exception without a message must be given one.
      if (erreur.isEmpty()) erreur = Tx(zdtx::ErreurInconnue);
    }
    // The worker cannot join itself, so the window's thread does it before Fin. The next Lance
    // needs this: assigning to a thread that is still joinable ends the program.
    SurFenetre(this, [this, erreur] {
      if (eTravail.joinable()) eTravail.join();
      Fin(erreur);
    });
  });
}

// An empty aErreur means that the sending succeeded. A failed reopening is added to the text
// rather than replacing it, so the user sees both problems.
void TzdcgEnvoiBase::Fin(const QString& aErreur) {
  // The guard: every path ends here, on the window's thread.
  QString texte;
  if (!aErreur.isEmpty()) texte = Tx(zdtx::EnvoiEchoue) + QStringLiteral("\n\n") + aErreur;
  bool rouverte = true;
  try {
    if (eServices.OuvertureBase) eServices.OuvertureBase();
  } catch (const std::exception& e) {
    rouverte = false;
    if (!texte.isEmpty()) texte += QStringLiteral("\n\n");
    texte += Tx(zdtx::BaseNonRouverte) + QStringLiteral("\n\n") + zdcgTexteException(e);
  }
  if (eCurseur) {
    QApplication::restoreOverrideCursor();
    eCurseur = false;
  }
  eFenetre.AfficheActivite(false);
  Occupe(false);
  // The message comes after the cursor and the actions are restored, so that the window is usable
  // again when it appears.
  if (!texte.isEmpty()) {
    zdcgJournalise(texte.toStdU16String());
    zdcgMessages().Erreur(&eFenetre, texte);
  }
  // True needs both the sending and the reopening to have succeeded. It is emitted last, when the
  // window's state is already restored.
  emit Termine(aErreur.isEmpty() && rouverte);
}

// One sender per window, owned by it. aServices counts only at the first call; later calls reuse
// the services stored then.
void zdcgEnvoiBase(TfrmMain& aFenetre, TzdcgServicesEnvoi aServices) {
  auto* envoi = aFenetre.findChild<TzdcgEnvoiBase*>(QStringLiteral("envoiBase"), Qt::FindDirectChildrenOnly);
  if (!envoi) envoi = new TzdcgEnvoiBase(aFenetre, std::move(aServices));
  envoi->Lance();
}

// --- the update wizard ---------------------------------------------------------

TzdcgAssistantMiseAJour::TzdcgAssistantMiseAJour(TzdofDescription aDescription, std::string aUrlDescription,
                                                 TzdofTls aTls, std::string aExecutable, TzdofCle aCle,
                                                 QWidget* aParent)
    : QDialog(aParent),
      wDescription(std::move(aDescription)),
      wUrl(std::move(aUrlDescription)),
      wTls(std::move(aTls)),
      wExecutable(std::move(aExecutable)),
      wCle(aCle) {
  setObjectName(QStringLiteral("wupWizard"));
  setWindowTitle(Tx(zdtx::TitreAssistantMiseAJour));
  auto* colonne = new QVBoxLayout(this);
  auto* versions = new QLabel(this);
  versions->setObjectName(QStringLiteral("labVersions"));
  versions->setText(Tx(zdtx::MajVersionTrouvee) + QStringLiteral("\n") + Tx(zdtx::MajVersionActuelle) +
                    QStringLiteral(" : ") + QStringLiteral(ZD_VERSION_FICHIER) + QStringLiteral("\n") +
                    Tx(zdtx::MajVersionNouvelle) + QStringLiteral(" : ") +
                    QString::fromStdString(wDescription.Version));
  colonne->addWidget(versions);
  wEtat = new QLabel(Tx(zdtx::MajVersionDisponible), this);
  wEtat->setObjectName(QStringLiteral("labEtat"));
  wEtat->setWordWrap(true);
  colonne->addWidget(wEtat);
  auto barre = [&](const char* aNom, const char* aTitre) {
    colonne->addWidget(new QLabel(Tx(aTitre), this));
    auto* progression = new QProgressBar(this);
    progression->setObjectName(QString::fromLatin1(aNom));
    progression->setRange(0, 100);
    progression->setValue(0);
    colonne->addWidget(progression);
    return progression;
  };
  wFichier = barre("pgrFichier", zdtx::MajProgresFichier);
  wTotal = barre("pgrTotal", zdtx::MajProgresTotal);
  auto* boutons = new QHBoxLayout;
  auto bouton = [&](const char* aNom, const char* aTexte) {
    auto* b = new QPushButton(Tx(aTexte), this);
    b->setObjectName(QString::fromLatin1(aNom));
    boutons->addWidget(b);
    return b;
  };
  boutons->addStretch(1);
  wTelecharger = bouton("btnTelecharger", zdtx::MajTelecharger);
  wAnnuler = bouton("btnAnnuler", zdtx::MajAnnuler);
  wRelancer = bouton("btnRelancer", zdtx::MajRelancer);
  wQuitter = bouton("btnQuitter", zdtx::MajQuitter);
  // Fin reveals these two: Quitter in both outcomes, Relancer only after a successful
  // installation.
  wRelancer->hide();
  wQuitter->hide();
  colonne->addLayout(boutons);
  connect(wTelecharger, &QPushButton::clicked, this, &TzdcgAssistantMiseAJour::Telecharge);
  // Before the download there is no thread and the dialog closes at once. During it only the flag
  // is set: the dialog stays until the worker stops and Fin shows the outcome.
  connect(wAnnuler, &QPushButton::clicked, this, [this] {
    wAnnule = true;
    if (!wTravail.joinable()) reject();
  });
  connect(wQuitter, &QPushButton::clicked, this, &QDialog::reject);
  connect(wRelancer, &QPushButton::clicked, this, [this] {
    // The restart happens once the program has ended.
    zdcgDemandeRelance(wExecutable, {kzdofArgumentApresMiseAJour});
    accept();
  });
}

// Covers a dialog closed while the download runs: the progress callback then returns false and the
// join waits for the worker to end.
TzdcgAssistantMiseAJour::~TzdcgAssistantMiseAJour() {
  wAnnule = true;
  if (wTravail.joinable()) wTravail.join();
}

// The guard refuses a second start while a thread exists and after a successful installation.
void TzdcgAssistantMiseAJour::Telecharge() {
  if (wTravail.joinable() || wInstallee) return;
  wTelecharger->setEnabled(false);
  wEtat->setText(Tx(zdtx::MajTelechargement));
  uint64_t total = 0;
  for (const auto& fichier : wDescription.Fichiers) total += fichier.Taille;
  wAnnule = false;
  wTravail = std::thread([this, total] {
    QString erreur;
    // avant[i] is the number of bytes in the files before file i. Sizes 100, 300 and 600 give 0,
    // 100 and 400; with 150 bytes of the second file done, the bars show 50 % and (100 + 150) *
    // 100 / 1000 = 25 %.
    std::vector<uint64_t> avant;
    uint64_t cumul = 0;
    for (const auto& fichier : wDescription.Fichiers) {
      avant.push_back(cumul);
      cumul += fichier.Taille;
    }
    try {
      zdofInstalleMiseAJour(wDescription, wCle, wUrl, wTls, wExecutable,
                            [&](size_t aIndex, uint64_t aFait, uint64_t aTaille) {
                              // A size of 0 counts as complete, which also avoids a division by
                              // zero; the total is treated the same way.
                              const int fichier = aTaille ? int(aFait * 100 / aTaille) : 100;
                              const int tout = total ? int((avant[aIndex] + aFait) * 100 / total) : 100;
                              SurFenetre(this, [this, fichier, tout] {
                                // QProgressBar ignores a value outside its range, so a count above
                                // the announced size is cut to 100 instead of leaving the bar
                                // where it was.
                                wFichier->setValue(std::min(fichier, 100));
                                wTotal->setValue(std::min(tout, 100));
                              });
                              return !wAnnule.load();
                            });
    } catch (const std::exception& e) {
      erreur = QString::fromUtf8(e.what());
      if (erreur.isEmpty()) erreur = Tx(zdtx::ErreurInconnue);
    }
    SurFenetre(this, [this, erreur] {
      if (wTravail.joinable()) wTravail.join();
      Fin(erreur);
    });
  });
}

// Runs on the window's thread after the join. Telecharger stays hidden after a failure too, so
// another attempt needs a new wizard.
void TzdcgAssistantMiseAJour::Fin(const QString& aErreur) {
  wAnnuler->hide();
  wTelecharger->hide();
  wQuitter->show();
  if (!aErreur.isEmpty()) {
    wEtat->setText(Tx(zdtx::MajEchecTelechargement) + QStringLiteral("\n") + aErreur);
    zdcgJournalise(wEtat->text().toStdU16String());
    emit InstallationTerminee(false);
    return;
  }
  wInstallee = true;
  wFichier->setValue(100);
  wTotal->setValue(100);
  wEtat->setText(Tx(zdtx::MajComplete) + QStringLiteral("\n") + Tx(zdtx::MajRelancerInfo));
  wRelancer->show();
  emit InstallationTerminee(true);
}

// --- the start-up step --------------------------------------------------------------

void zdcgVerificationMiseAJourWeb(QWidget* aParent, const QStringList& aArguments, const TzdofCle& aCle) {
  const QString fichier = QString::fromStdU16String(zdcgFichierReglagesEnvoi());
  // No settings file means that the check is skipped with a line in the journal. A file that is
  // present but refused raises to the caller, as do the network and signature calls below.
  if (!QFile::exists(fichier)) {
    zdcgJournalise(u"Mise à jour : pas de réglages d'envoi, vérification sautée.");
    return;
  }
  const TzdcgReglagesEnvoi reglages = zdcgLitReglagesEnvoi(zdcgFichierReglagesEnvoi());
  // The wizard's restart passes this argument: that run reports the update by mail and does not
  // look for another one.
  if (aArguments.contains(QString::fromLatin1(kzdofArgumentApresMiseAJour))) {
    zdofEnvoiMail(reglages.ScriptMail, reglages.Compte.Tls, reglages.Expediteur, reglages.Destinataire,
                  zdtx::SujetMiseAJour, zdcgMessageNotification());
    return;
  }
  // A short wait: an unreachable host must not hold the start-up.
  TzdofTls tls = reglages.Compte.Tls;
  tls.DelaiConnexion = 5;
  TzdofDescription description =
      zdofLitDescription(zdofLitUrl(reglages.UrlMiseAJour, tls, kzdofTailleMaxDescription, 10));
  // Comes before the version is compared or a file listed in the description is fetched. No result
  // is read here, so a refusal can stop this step only by raising.
  zdofVerifieSignature(description, aCle);
  // An equal version is not offered, only a higher one.
  if (zdofCompareVersions(description.Version, ZD_VERSION_FICHIER) <= 0) return;
  if (!zdcgMessages().Question(aParent, Tx(zdtx::NouvelleVersion))) return;
  const std::string executable = Utf8(zdcgDossierExecutable() + u"/" + zdcgNomExecutable());
  // An executable installed by packages is not replaced here; the user is only informed.
  if (zdofInstalleParPaquets(executable)) {
    zdcgMessages().Information(aParent, Tx(zdtx::MiseAJourParPaquets));
    return;
  }
  TzdcgAssistantMiseAJour assistant(std::move(description), reglages.UrlMiseAJour, tls, executable, aCle, aParent);
  assistant.exec();
  // "Relancer": the window closes as soon as the event loop runs, which
  // ends the program and starts the new version.
  if (gRelance && aParent) QTimer::singleShot(0, aParent->window(), &QWidget::close);
}

// Only records the request; nothing starts here, and a later call replaces an earlier one.
void zdcgDemandeRelance(const std::string& aExecutable, std::vector<std::string> aArguments) {
  gRelance = aExecutable;
  gArgumentsRelance = std::move(aArguments);
}

// To be called when the program is ending. A failed start is only written to the journal, and the
// request is cleared either way, so a second call does nothing.
void zdcgRelanceSiDemandee() {
  if (!gRelance) return;
  try {
    zdofRelance(*gRelance, gArgumentsRelance);
  } catch (const std::exception& e) {
    zdcgJournalise(QString::fromUtf8(e.what()).toStdU16String());
  }
  gRelance.reset();
}
