// Single instance through a lock file and a local socket; see
// zdcgInstanceUnique.h. The running program reads a peer's frame without
// blocking: bytes are gathered until the announced length has arrived, and a
// peer that announces too much, sends a malformed payload or stays silent
// is dropped.
#include "app/forms/zdcgInstanceUnique.h"

#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QThread>
#include <QTimer>
#include <unistd.h>

#include "app/forms/zdcgTrameCommande.h"

namespace {

constexpr int kDelaiConnexionMs = 1000;
constexpr int kEssaisConnexion = 5;
constexpr int kDelaiLecturePairMs = 5000;

}  // namespace

TzdcgInstanceUnique::TzdcgInstanceUnique(QString aDossier, QObject* aParent)
    : QObject(aParent), iuDossier(aDossier.isEmpty() ? DossierExecution() : std::move(aDossier)) {}

TzdcgInstanceUnique::~TzdcgInstanceUnique() {
  if (iuServeur) iuServeur->close();
  if (iuVerrou) iuVerrou->unlock();
}

QString TzdcgInstanceUnique::DossierExecution() {
  // Qt checks that XDG_RUNTIME_DIR belongs to the user with mode 0700, and
  // makes a private folder of its own when it does not.
  QString dossier = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
  if (!dossier.isEmpty()) return dossier;
  dossier = QDir::tempPath() + QStringLiteral("/dorixdeze-%1").arg(getuid());
  QDir().mkpath(dossier);
  QFile::setPermissions(dossier, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
  return dossier;
}

TzdcgInstanceUnique::TzdcgRole TzdcgInstanceUnique::Demarre(const QStringList& aArguments) {
  iuVerrou = std::make_unique<QLockFile>(CheminVerrou());
  // A lock is stale only when the program it names is gone, never by age:
  // a session may last for days.
  iuVerrou->setStaleLockTime(0);
  if (iuVerrou->tryLock(0)) {
    QFile::setPermissions(CheminVerrou(), QFile::ReadOwner | QFile::WriteOwner);
    if (!Ecoute()) qWarning("dorixdeze: local socket %s unavailable", qPrintable(CheminSocket()));
    return TzdcgRole::Premiere;
  }
  if (iuVerrou->error() == QLockFile::LockFailedError && Envoie(aArguments)) return TzdcgRole::Seconde;
  if (iuVerrou->error() == QLockFile::LockFailedError) {
    qWarning("dorixdeze: another instance holds %s but does not answer", qPrintable(CheminVerrou()));
    return TzdcgRole::Seconde;
  }
  qWarning("dorixdeze: cannot create the lock file %s; running without the single-instance guard",
           qPrintable(CheminVerrou()));
  iuVerrou.reset();
  return TzdcgRole::Seule;
}

bool TzdcgInstanceUnique::Ecoute() {
  // We hold the lock: a socket file still there was left by a program that died.
  QLocalServer::removeServer(CheminSocket());
  iuServeur = new QLocalServer(this);
  iuServeur->setSocketOptions(QLocalServer::UserAccessOption);
  connect(iuServeur, &QLocalServer::newConnection, this, &TzdcgInstanceUnique::NouvelleConnexion);
  return iuServeur->listen(CheminSocket());
}

bool TzdcgInstanceUnique::Envoie(const QStringList& aArguments) {
  std::vector<std::string> arguments;
  for (const QString& argument : aArguments) arguments.push_back(argument.toStdString());
  std::optional<std::string> trame = zdcgCodeTrame(arguments);
  if (!trame) {
    // Too long to hand over: the running program is still raised.
    trame = zdcgCodeTrame({});
  }
  // The running program may have taken the lock a moment ago and not be
  // listening yet: try again for a few seconds.
  for (int essai = 0; essai < kEssaisConnexion; ++essai) {
    QLocalSocket socket;
    socket.connectToServer(CheminSocket());
    if (socket.waitForConnected(kDelaiConnexionMs)) {
      socket.write(trame->data(), static_cast<qint64>(trame->size()));
      bool ecrit = true;
      while (ecrit && socket.bytesToWrite() > 0) ecrit = socket.waitForBytesWritten(kDelaiConnexionMs);
      socket.disconnectFromServer();
      if (socket.state() != QLocalSocket::UnconnectedState) socket.waitForDisconnected(kDelaiConnexionMs);
      if (ecrit) return true;
    }
    QThread::msleep(200);
  }
  return false;
}

void TzdcgInstanceUnique::NouvelleConnexion() {
  while (QLocalSocket* socket = iuServeur->nextPendingConnection()) {
    connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    QTimer::singleShot(kDelaiLecturePairMs, socket, [socket] { socket->abort(); });
    auto tampon = std::make_shared<QByteArray>();
    auto lit = [this, socket, tampon] {
      tampon->append(socket->readAll());
      if (tampon->size() > static_cast<qsizetype>(kTrameEntete + kTrameMax)) {
        socket->abort();
        return;
      }
      if (tampon->size() < static_cast<qsizetype>(kTrameEntete)) return;
      const auto* octets = reinterpret_cast<const unsigned char*>(tampon->constData());
      std::optional<std::size_t> longueur = zdcgLongueurTrame(octets);
      if (!longueur) {
        socket->abort();
        return;
      }
      if (static_cast<std::size_t>(tampon->size()) < kTrameEntete + *longueur) return;
      auto arguments = zdcgDecodeCharge(octets + kTrameEntete, *longueur);
      tampon->clear();
      socket->abort();
      if (!arguments) return;
      QStringList liste;
      for (const std::string& argument : *arguments) liste << QString::fromStdString(argument);
      emit CommandeRecue(liste);
    };
    connect(socket, &QLocalSocket::readyRead, this, lit);
    // Bytes may already be waiting (the peer wrote before we looked).
    if (socket->bytesAvailable() > 0) lit();
  }
}
