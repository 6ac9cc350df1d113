// The one way the program talks to its user in a box: warnings that ask Yes
// or No, errors and information. Every form goes through
// zdcgMessages(), so a test installs a scripted service (answers given in
// advance, texts recorded) and drives the real windows without a modal box
// ever blocking it. The hourglass is a guard: it is put back on every path,
// exceptions included.
#pragma once

#include <QString>
#include <QStringList>
#include <deque>

class QWidget;

class TzdcgMessages {
 public:
  virtual ~TzdcgMessages() = default;
  // A warning with the buttons Oui and Non; true when the user chose Oui.
  virtual bool Question(QWidget* aParent, const QString& aTexte) = 0;
  virtual void Erreur(QWidget* aParent, const QString& aTexte) = 0;
  virtual void Information(QWidget* aParent, const QString& aTexte) = 0;
};

// Modal boxes of the window system, with French buttons.
class TzdcgMessagesEcran final : public TzdcgMessages {
 public:
  bool Question(QWidget* aParent, const QString& aTexte) override;
  void Erreur(QWidget* aParent, const QString& aTexte) override;
  void Information(QWidget* aParent, const QString& aTexte) override;
};

// For tests: answers Oui/Non from a script (Non once the script is used up)
// and records every text shown, prefixed by its kind ("Q: ", "E: ", "I: ").
class TzdcgMessagesScriptes final : public TzdcgMessages {
 public:
  std::deque<bool> Reponses;
  QStringList Textes;
  bool Question(QWidget* aParent, const QString& aTexte) override;
  void Erreur(QWidget* aParent, const QString& aTexte) override;
  void Information(QWidget* aParent, const QString& aTexte) override;
};

// The service in use (the window system's boxes unless one was installed).
TzdcgMessages& zdcgMessages();
// Installs aService (not owned; nullptr restores the default) and returns
// the one it replaces.
TzdcgMessages* zdcgInstalleMessages(TzdcgMessages* aService);

// Shows the wait cursor while it lives.
class TzdcgSablier {
 public:
  TzdcgSablier();
  ~TzdcgSablier();
  TzdcgSablier(const TzdcgSablier&) = delete;
  TzdcgSablier& operator=(const TzdcgSablier&) = delete;
};

// The text to show for a caught exception: the engine's own message for an
// engine error, what() for any other standard exception.
QString zdcgTexteException(const std::exception& aException);
