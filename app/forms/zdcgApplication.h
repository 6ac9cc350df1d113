// The application object. An exception that escapes an event handler is
// caught here, the one place for it: it is logged, shown in an error box,
// and the event loop goes on (Qt would otherwise end the program).
#pragma once

#include <QApplication>

class TzdcgApplication : public QApplication {
 public:
  TzdcgApplication(int& aArgc, char** aArgv);
  bool notify(QObject* aReceveur, QEvent* aEvent) override;
  // What the handler does with an escaped exception's text (log, then box).
  static void SignaleException(const QString& aTexte);
};
