// The application object; see zdcgApplication.h.
#include "app/forms/zdcgApplication.h"

#include "app/forms/zdcgBoitesMessage.h"
#include "app/texts_fr.h"

// Wraps Qt's delivery of events in a try block, so whatever a handler throws ends in
// SignaleException.
TzdcgApplication::TzdcgApplication(int& aArgc, char** aArgv) : QApplication(aArgc, aArgv) {
  setApplicationName(QStringLiteral("dorixdeze"));
  setApplicationDisplayName(QString::fromUtf8(zdtx::TitreApplication));
}

void TzdcgApplication::SignaleException(const QString& aTexte) {
  qCritical("dorixdeze: unhandled error: %s", qPrintable(aTexte));
  zdcgMessages().Erreur(activeWindow(), QString::fromUtf8(zdtx::ErreurInattendue) + QLatin1Char('\n') + aTexte);
}

bool TzdcgApplication::notify(QObject* aReceveur, QEvent* aEvent) {
  try {
    return QApplication::notify(aReceveur, aEvent);
  } catch (const std::exception& e) {
    // A standard exception keeps its own text; anything else thrown carries none that can be read,
    // hence the fixed sentence below.
    SignaleException(zdcgTexteException(e));
  } catch (...) {
    SignaleException(QString::fromUtf8(zdtx::ErreurInconnue));
  }
  // Reached only after a report: the event counts as not handled.
  return false;
}
