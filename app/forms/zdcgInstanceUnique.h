// One running program per user. The first start takes a lock file in the
// user's runtime folder (only that user may read it) and listens on a local
// socket beside it; a later start finds the lock held, hands its command
// line to the running program through the socket and ends. A lock left by a
// program that died is taken over (the process it names is gone), and a
// socket file it left behind is removed before listening again.
#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>
#include <QStringList>
#include <memory>

class QLocalServer;

class TzdcgInstanceUnique : public QObject {
  Q_OBJECT
 public:
  enum class TzdcgRole {
    Premiere,  // this program runs; commands of later starts arrive by signal
    Seconde,   // another program runs and has been given our command line
    Seule,     // the lock could not be taken nor the other reached: run unguarded
  };

  // aDossier: the folder of the lock and the socket; empty = the user's
  // runtime folder.
  explicit TzdcgInstanceUnique(QString aDossier = {}, QObject* aParent = nullptr);
  ~TzdcgInstanceUnique() override;

  TzdcgRole Demarre(const QStringList& aArguments);
  QString CheminSocket() const { return iuDossier + QStringLiteral("/dorixdeze.sock"); }
  QString CheminVerrou() const { return iuDossier + QStringLiteral("/dorixdeze.lock"); }

  // The user's runtime folder, made private to the user when created here.
  static QString DossierExecution();

 signals:
  void CommandeRecue(const QStringList& aArguments);

 private:
  bool Ecoute();
  bool Envoie(const QStringList& aArguments);
  void NouvelleConnexion();

  QString iuDossier;
  std::unique_ptr<QLockFile> iuVerrou;
  QLocalServer* iuServeur = nullptr;
};
