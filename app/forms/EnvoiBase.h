// "Envoyer la base au développeur" and the web update, driven from the main
// window.
//
// Sending: refused while any form besides "Sommaire" is open; otherwise the
// activity row shows the steps, the database is closed, the table files of
// the data folder are zipped into "Datas.zip" of the application folder,
// uploaded over TLS, the notification is sent, and the database is opened
// again. The archive, the upload and the notification run on a worker
// thread: the window keeps painting, its actions are disabled and closing
// it waits for the end; the progress bar follows the bytes sent. Whatever
// fails passes through one guard that puts the cursor back, hides the
// activity row, opens the database again and shows the error: the user is
// never left with a closed database.
//
// Settings: host, account, password, remote folder, addresses, the update
// address and an optional file of trusted certificates come from the file
// "Envoi.ini" of the settings folder, section [Envoi], which must be
// readable by its owner alone (a file others can read is refused, since it
// holds a password); nothing of it is in the code, and the password is
// never logged or shown.
//   Serveur=ftp://host | ftps://host | https://host[:port]
//   Compte=...  MotDePasse=...  Dossier=/web/DorixRara
//   Expediteur=...  Destinataire=...  Web=https://host (mail script host)
//   MiseAJour=https://host/DorixRara/DorixRara.INF (default: Web + that path)
//   Certificats=/path/ca.pem (optional, else the system's store)
//
// The web update: once the database is open, the description is fetched
// with a short time-out; a newer version is offered with the question of
// the start-up; on Oui the wizard downloads and checks it (signature and
// SHA-256), keeps the executable as ".bak", replaces it and restarts it
// with kzdofArgumentApresMiseAJour, which makes the restarted program send
// the "Mise à jour" notification. A program installed by the package
// manager is only told about, never replaced.
#pragma once

#include <QDialog>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "platform/office/transfer/zdofMiseAJour.h"
#include "platform/office/transfer/zdofTransfert.h"

class TfrmMain;
class QLabel;
class QProgressBar;
class QPushButton;

struct TzdcgReglagesEnvoi {
  TzdofCompte Compte;  // Compte.Tls holds the trusted certificates
  std::string Expediteur;
  std::string Destinataire;
  std::string ScriptMail;    // Web + "/Php/Mail_Simple.php"
  std::string UrlMiseAJour;  // MiseAJour, or Web + "/DorixRara/DorixRara.INF"
};

// The settings file of the transfers: the settings folder + "/Envoi.ini".
std::u16string zdcgFichierReglagesEnvoi();
// Reads aFichier. Raises EzdofErreur (Reglage) when it is missing, can be
// read by others than its owner, or lacks a setting.
TzdcgReglagesEnvoi zdcgLitReglagesEnvoi(const std::u16string& aFichier);

// The notification's message: computer + "/" + user + " : " + an
// identifier of this installation (a digest of the machine's id and the
// application folder, so that nothing of them is sent as it is).
std::string zdcgMessageNotification();

struct TzdcgServicesEnvoi {
  std::function<void()> FermetureBase;  // closes the tables, the database, the session
  std::function<void()> OuvertureBase;  // OuvertureBase
};

class TzdcgEnvoiBase : public QObject {
  Q_OBJECT
 public:
  TzdcgEnvoiBase(TfrmMain& aFenetre, TzdcgServicesEnvoi aServices);
  // Cancels a transfer under way and waits for its thread.
  ~TzdcgEnvoiBase() override;
  // mnEnvoyerBase.
  void Lance();
  bool EnCours() const { return eTravail.joinable(); }

 signals:
  // The send is over (after the guard); aReussi when everything went
  // through.
  void Termine(bool aReussi);

 private:
  void Etape(const QString& aMessage);
  void Progression(qint64 aFait, qint64 aTotal);
  void Fin(const QString& aErreur);
  void Occupe(bool aOccupe);

  TfrmMain& eFenetre;
  TzdcgServicesEnvoi eServices;
  std::thread eTravail;
  std::atomic<bool> eAnnule{false};
  bool eCurseur = false;
};

// The upload of the main window: the object of aFenetre (made on first
// use) runs it.
void zdcgEnvoiBase(TfrmMain& aFenetre, TzdcgServicesEnvoi aServices);

// The update wizard on a description already read and newer than the
// running program.
class TzdcgAssistantMiseAJour : public QDialog {
  Q_OBJECT
 public:
  TzdcgAssistantMiseAJour(TzdofDescription aDescription, std::string aUrlDescription, TzdofTls aTls,
                          std::string aExecutable, TzdofCle aCle, QWidget* aParent = nullptr);
  ~TzdcgAssistantMiseAJour() override;
  // "Télécharger": downloads and installs on a worker thread.
  void Telecharge();
  // True once the new version is in place.
  bool Installee() const { return wInstallee; }

 signals:
  void InstallationTerminee(bool aReussie);

 private:
  void Fin(const QString& aErreur);

  TzdofDescription wDescription;
  std::string wUrl;
  TzdofTls wTls;
  std::string wExecutable;
  TzdofCle wCle;
  std::thread wTravail;
  std::atomic<bool> wAnnule{false};
  bool wInstallee = false;
  QLabel* wEtat = nullptr;
  QProgressBar* wFichier = nullptr;
  QProgressBar* wTotal = nullptr;
  QPushButton* wTelecharger = nullptr;
  QPushButton* wAnnuler = nullptr;
  QPushButton* wRelancer = nullptr;
  QPushButton* wQuitter = nullptr;
};

// The update step of the start-up (aArguments: the program's). After a
// restart by an update (kzdofArgumentApresMiseAJour among the arguments)
// it sends the "Mise à jour" notification instead. A missing settings file
// skips it; other failures raise (the caller logs them). aCle: the key the
// description must be signed with.
void zdcgVerificationMiseAJourWeb(QWidget* aParent, const QStringList& aArguments,
                                  const TzdofCle& aCle = kzdofClePubliqueMiseAJour);

// A restart asked for by the wizard runs once the program has ended (so
// that the single-instance guard is released): main calls this last.
void zdcgDemandeRelance(const std::string& aExecutable, std::vector<std::string> aArguments);
void zdcgRelanceSiDemandee();
