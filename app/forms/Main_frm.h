// The program's only top-level window. It reads the settings, shows the
// version, restores its bounds (kept on the screens that exist now), has
// the database opened, and then hosts every working form as a tab of
// pgcMain after the permanent "Sommaire" tab. At most one form of each kind
// is open: opening a kind again brings its tab forward. Steps owned by
// other units (settings file, database opening, update check, database
// upload) come in as hooks, so the window can be driven on its own in tests.
#pragma once

#include <QMainWindow>
#include <QMap>
#include <QPointer>
#include <QRect>
#include <functional>

class QAction;
class QFrame;
class QLabel;
class QMenu;
class QProgressBar;
class QTabWidget;
class QToolButton;

// The window's bounds and state as the settings keep them (Etat: 0 normal,
// 2 maximized). The defaults are those of a first start.
struct TzdcgBornesFenetre {
  int Haut = 10;
  int Gauche = 10;
  int Hauteur = 715;
  int Largeur = 901;
  int Etat = 0;
};

struct TzdcgDemarrage {
  // Reads the settings file and gives back the window's part of it.
  std::function<TzdcgBornesFenetre()> LectureIni;
  // Stores the window's part and writes the settings file.
  std::function<void(const TzdcgBornesFenetre&)> EcritureIni;
  // Opens the database and its tables; throws on failure.
  std::function<void()> OuvertureBase;
  // The web update offer; runs only once the database is open, and a
  // failure is logged and skipped.
  std::function<void()> VerificationMiseAJour;
  // "Envoyer la base au développeur".
  std::function<void()> EnvoiBase;
};

// aVoulu moved and shrunk, as little as needed, onto the screen it overlaps
// most (the first screen when it overlaps none). aEcrans: available areas.
QRect zdcgBornesSurEcrans(const QRect& aVoulu, const QList<QRect>& aEcrans);

class TfrmMain : public QMainWindow {
  Q_OBJECT
 public:
  // Builds an embedded form as a child of its tab; its windowTitle becomes
  // the tab's caption, its objectName must be the form's component name.
  using TzdcgFabriqueForme = std::function<QWidget*(QWidget* aOnglet)>;

  explicit TfrmMain(TzdcgDemarrage aDemarrage, QWidget* aParent = nullptr);
  ~TfrmMain() override;

  // Start-up steps in order; an exception from the database opening passes
  // out, leaving the window hidden.
  void FormCreate();

  // Registers the builder of a form kind (replacing an earlier one).
  void EnregistreForme(const QString& aNomComposant, int aImage, TzdcgFabriqueForme aFabrique);
  // Opens the form of that kind or brings its tab forward; the form.
  QWidget* OuvreForme(const QString& aNomComposant);
  // The open form of that kind, or nullptr (the form variable).
  QWidget* Forme(const QString& aNomComposant) const;
  // Closes the active tab (never "Sommaire") and frees its form.
  void FermeOnglet();

  // Shows the activity row of the upload (89 high) or hides it (41).
  void AfficheActivite(bool aVisible);
  // The hint shown in the status bar's second panel.
  void AfficheAide(const QString& aAide);
  // Brings the window to the front (a second start asked for it).
  void Releve();

  QTabWidget* pgcMain() const { return fmPages; }

 protected:
  void closeEvent(QCloseEvent* aEvent) override;
  bool event(QEvent* aEvent) override;

 private:
  struct TzdcgForme {
    int Image = 0;
    TzdcgFabriqueForme Fabrique;
    QPointer<QWidget> Instance;
  };

  void ConstruitHaut();
  void ConstruitActions();
  void ConstruitPages();
  void ConstruitBarreEtat();
  void AppliqueBornes(const TzdcgBornesFenetre& aBornes);
  void FormClose();
  void EnvoiBase();

  TzdcgDemarrage fmDemarrage;
  QMap<QString, TzdcgForme> fmFormes;
  bool fmFermee = false;

  QFrame* fmHaut = nullptr;
  QTabWidget* fmPages = nullptr;
  QLabel* fmVersion = nullptr;
  QLabel* fmAide = nullptr;
  QAction* fmQuitter = nullptr;
  QAction* fmReferentiel = nullptr;
  QAction* fmProjet = nullptr;
  QMenu* fmOutils = nullptr;
};

// The main window while it exists (the embedded forms' "Fermer" calls
// frmMain->FermeOnglet()).
extern TfrmMain* frmMain;

// What an embedded form's "Fermer" does: once the click is over (the
// button must not be freed inside its own signal), closes aForme; unless
// its close is refused, the tab holding it is freed with it. Without a
// main window, or outside its tabs, the form is only closed and freed.
void zdcgFermeFormeApresClic(QWidget* aForme);

// "Version <file version> - <comments>".
QString zdcgTexteVersion();
