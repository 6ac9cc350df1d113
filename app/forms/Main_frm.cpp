// The main window; see Main_frm.h.
#include "app/forms/Main_frm.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPointer>
#include <QProgressBar>
#include <QScreen>
#include <QStatusBar>
#include <QStatusTipEvent>
#include <QTabBar>
#include <QTabWidget>
#include <QToolButton>
#include <QVBoxLayout>

#include "app/Datas_dmd.h"
#include "app/Main_dmd.h"
#include "app/forms/ListeProjet_frm.h"
#include "app/forms/ReferentielRapport.h"
#include "app/forms/SaisieProjet_frm.h"
#include "app/forms/SaisieReferentiel_frm.h"
#include "app/forms/zdcgImages.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/texts_fr.h"

#ifndef ZD_VERSION_FICHIER
// Builds the main window, then opens forms as tabs from a register of factories keyed by component
// name. A form is made at its first request and brought forward at later ones; closing it deletes
// its tab page and the form with it. FormCreate is a separate step after the constructor: it
// places the window, opens the database and checks for an update, in that order, through callbacks
// of fmDemarrage that may be empty. On closing, closeEvent refuses while a send is running, and
// otherwise has the bounds written once.
#define ZD_VERSION_FICHIER "0.0.0.0"
#endif

// Set at the end of the constructor and cleared by the destructor, so code that may run outside
// the window's life must test it, as zdcgFermeFormeApresClic does.
TfrmMain* frmMain = nullptr;

namespace {

QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }

// Heights of pnlHaut in pixels without and with the activity row, which thus gets 89 - 41 = 48
// pixels.
constexpr int kHautSansActivite = 41;
constexpr int kHautAvecActivite = 89;

QToolButton* Bouton(QWidget* aParent, const char* aNom) {
  auto* bouton = new QToolButton(aParent);
  bouton->setObjectName(QString::fromLatin1(aNom));
  bouton->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  bouton->setAutoRaise(true);
  bouton->setIconSize(QSize(16, 16));
  bouton->setMinimumWidth(100);
  return bouton;
}

// The same help text serves as tool tip and as status tip; the hovered connections of
// ConstruitActions read the status tip.
QAction* Action(QObject* aParent, const char* aNom, const char* aTexte, const char* aAide) {
  auto* action = new QAction(Tx(aTexte), aParent);
  action->setObjectName(QString::fromLatin1(aNom));
  action->setToolTip(Tx(aAide));
  action->setStatusTip(Tx(aAide));
  return action;
}

}  // namespace

QString zdcgTexteVersion() {
  return Tx(zdtx::PrefixeVersion) + QStringLiteral(ZD_VERSION_FICHIER) + Tx(zdtx::SeparateurVersion) +
         Tx(zdtx::CommentaireVersion);
}

QRect zdcgBornesSurEcrans(const QRect& aVoulu, const QList<QRect>& aEcrans) {
  // Without a screen there is nothing to fit to, and first() needs a list that is not empty.
  if (aEcrans.isEmpty()) return aVoulu;
  QRect ecran = aEcrans.first();
  // Starts below zero so that even a screen with no common area is taken as a first candidate. The
  // comparison is strict: with equal areas the earlier screen is kept.
  qint64 meilleur = -1;
  for (const QRect& candidat : aEcrans) {
    QRect commun = candidat.intersected(aVoulu);
    // Widened to 64 bits before the product, since bounds read from a file may be large enough to
    // overflow an int.
    qint64 surface = commun.isEmpty() ? 0 : qint64(commun.width()) * commun.height();
    if (surface > meilleur) {
      meilleur = surface;
      ecran = candidat;
    }
  }
  if (meilleur == 0) ecran = aEcrans.first();
  // The size is kept between 1 and the screen's, so a stored width of 0 or -5 becomes 1.
  QRect resultat(aVoulu.topLeft(), QSize(std::min(std::max(aVoulu.width(), 1), ecran.width()),
                                         std::min(std::max(aVoulu.height(), 1), ecran.height())));
  // The size already fits, so pulling one edge in cannot push the opposite one out. On a screen of
  // 1920 x 1040 at 0,0, a window of 885 x 677 wanted at 1800,900 has its right edge at 2684 and
  // its bottom at 1576; they move to 1919 and 1039, which puts the window at 1035,363.
  if (resultat.right() > ecran.right()) resultat.moveRight(ecran.right());
  if (resultat.bottom() > ecran.bottom()) resultat.moveBottom(ecran.bottom());
  if (resultat.left() < ecran.left()) resultat.moveLeft(ecran.left());
  if (resultat.top() < ecran.top()) resultat.moveTop(ecran.top());
  return resultat;
}

TfrmMain::TfrmMain(TzdcgDemarrage aDemarrage, QWidget* aParent)
    : QMainWindow(aParent), fmDemarrage(std::move(aDemarrage)) {
  setObjectName(QStringLiteral("frmMain"));
  setWindowTitle(Tx(zdtx::TitreApplication));
  setFont(QFont(QStringLiteral("Tahoma"), 8));
  resize(885, 677);
  auto* centre = new QWidget(this);
  auto* colonne = new QVBoxLayout(centre);
  colonne->setContentsMargins(0, 0, 0, 0);
  colonne->setSpacing(0);
  setCentralWidget(centre);
  // The actions and the menu come first because ConstruitHaut attaches them to its buttons.
  ConstruitActions();
  ConstruitHaut();
  ConstruitPages();
  colonne->addWidget(fmHaut);
  colonne->addWidget(fmPages, 1);
  ConstruitBarreEtat();
  // The factory runs when the form is asked for, not here, so dmdDatas may be created after the
  // window. A null result opens no tab.
  EnregistreForme(QStringLiteral("frmSaisieReferentiel"), 1, [](QWidget* aOnglet) -> QWidget* {
    return dmdDatas ? new TfrmSaisieReferentiel(*dmdDatas, aOnglet) : nullptr;
  });
  // A static member, so one printing function serves whichever referentiel form asks for it;
  // without dmdMain it does nothing.
  TfrmSaisieReferentiel::Impression = [](QWidget* aParent, TdmdDatas& aDatas) {
    if (dmdMain != nullptr) zdcgImprimeReferentiel(aDatas, *dmdMain, aParent);
  };
  EnregistreForme(QStringLiteral("frmListeProjet"), 2, [](QWidget* aOnglet) -> QWidget* {
    // Without the data module there is nothing to list.
    return dmdDatas ? new TfrmListeProjet(*dmdDatas, aOnglet) : nullptr;
  });
  zdcgEnregistreSaisieProjet(*this);
  frmMain = this;
}

TfrmMain::~TfrmMain() {
  if (frmMain == this) frmMain = nullptr;
}

void TfrmMain::ConstruitActions() {
  auto* acmMain = new QObject(this);
  acmMain->setObjectName(QStringLiteral("acmMain"));
  fmQuitter = Action(acmMain, "actQuitter", zdtx::Quitter, zdtx::AideQuitter);
  fmQuitter->setProperty("category", Tx(zdtx::CategorieApplication));
  fmReferentiel = Action(acmMain, "actReferentiel", zdtx::Referentiels, zdtx::AideReferentiels);
  fmReferentiel->setIcon(zdcgLmg24().Image(1));
  fmProjet = Action(acmMain, "actProjet", zdtx::Projets, zdtx::AideProjets);
  fmProjet->setIcon(zdcgLmg24().Image(2));
  fmQuitter->setIcon(zdcgLmg16().Image(1));
  // Quitting goes through close(), and so through closeEvent, which can refuse it.
  connect(fmQuitter, &QAction::triggered, this, &QWidget::close);
  connect(fmReferentiel, &QAction::triggered, this, [this] { OuvreForme(QStringLiteral("frmSaisieReferentiel")); });
  connect(fmProjet, &QAction::triggered, this, [this] { OuvreForme(QStringLiteral("frmListeProjet")); });

  fmOutils = new QMenu(this);
  fmOutils->setObjectName(QStringLiteral("pmOutils"));
  // A QMenu does not show the tool tips of its actions unless told to.
  fmOutils->setToolTipsVisible(true);
  QAction* envoi = Action(fmOutils, "mnEnvoyerBase", zdtx::EnvoyerBase, zdtx::AideEnvoyerBase);
  envoi->setIcon(zdcgLmg16().Image(1));
  fmOutils->addAction(envoi);
  connect(envoi, &QAction::triggered, this, &TfrmMain::EnvoiBase);
  // The hint of the action under the mouse goes to the status bar's second
  // panel, from a button or from a menu alike.
  for (QAction* action : {fmQuitter, fmReferentiel, fmProjet, envoi})
    connect(action, &QAction::hovered, this, [this, action] { AfficheAide(action->statusTip()); });
}

void TfrmMain::ConstruitHaut() {
  fmHaut = new QFrame(this);
  fmHaut->setObjectName(QStringLiteral("pnlHaut"));
  fmHaut->setFrameShape(QFrame::NoFrame);
  auto* colonne = new QVBoxLayout(fmHaut);
  colonne->setContentsMargins(8, 6, 8, 0);
  colonne->setSpacing(2);

  auto* boutons = new QHBoxLayout;
  auto* btnReferentiel = Bouton(fmHaut, "btnReferentiel");
  // The button takes its text, icon, tips and enabled state from the action, so disabling the
  // action disables the button too.
  btnReferentiel->setDefaultAction(fmReferentiel);
  btnReferentiel->setIconSize(QSize(24, 24));
  auto* btnProjet = Bouton(fmHaut, "btnProjet");
  btnProjet->setDefaultAction(fmProjet);
  btnProjet->setIconSize(QSize(24, 24));
  auto* btnOutils = Bouton(fmHaut, "btnOutils");
  // This button has no action of its own: its text and icon are set by hand, and a click opens the
  // menu at once.
  btnOutils->setText(Tx(zdtx::Outils));
  btnOutils->setIcon(zdcgLmg16().Image(0));
  btnOutils->setMenu(fmOutils);
  btnOutils->setPopupMode(QToolButton::InstantPopup);
  btnOutils->setMinimumWidth(0);
  auto* btnQuitter = Bouton(fmHaut, "btnQuitter");
  btnQuitter->setDefaultAction(fmQuitter);
  boutons->addWidget(btnReferentiel);
  boutons->addWidget(btnProjet);
  boutons->addWidget(btnOutils);
  boutons->addStretch(1);
  boutons->addWidget(btnQuitter);
  colonne->addLayout(boutons);

  auto* activite = new QWidget(fmHaut);
  activite->setObjectName(QStringLiteral("pnlActivite"));
  auto* ligne = new QVBoxLayout(activite);
  ligne->setContentsMargins(0, 0, 0, 0);
  auto* biseau = new QFrame(activite);
  biseau->setObjectName(QStringLiteral("bvlActivite"));
  biseau->setFrameShape(QFrame::HLine);
  biseau->setFrameShadow(QFrame::Sunken);
  ligne->addWidget(biseau);
  auto* rangee = new QHBoxLayout;
  auto* imgOutils = new QLabel(activite);
  imgOutils->setObjectName(QStringLiteral("imgOutils"));
  imgOutils->setFixedSize(24, 24);
  auto* labTitre = new QLabel(activite);
  labTitre->setObjectName(QStringLiteral("labTitre"));
  QFont gras = labTitre->font();
  gras.setBold(true);
  labTitre->setFont(gras);
  auto* labMessage = new QLabel(activite);
  labMessage->setObjectName(QStringLiteral("labMessage"));
  auto* pgrProgression = new QProgressBar(activite);
  pgrProgression->setObjectName(QStringLiteral("pgrProgression"));
  pgrProgression->setAccessibleName(Tx(zdtx::Progression));
  pgrProgression->setFormat(QStringLiteral("%p%"));
  pgrProgression->setAlignment(Qt::AlignCenter);
  pgrProgression->setRange(0, 100);
  pgrProgression->setValue(0);
  pgrProgression->setStyleSheet(QStringLiteral("QProgressBar::chunk { background-color: #20a020; }"));
  rangee->addWidget(imgOutils);
  rangee->addWidget(labTitre);
  rangee->addWidget(labMessage, 1);
  rangee->addWidget(pgrProgression, 1);
  ligne->addLayout(rangee);
  colonne->addWidget(activite);
  // Must stay after the activity row is built, because AfficheActivite looks it up by name and
  // uses the result untested.
  AfficheActivite(false);
}

void TfrmMain::ConstruitPages() {
  fmPages = new QTabWidget(this);
  fmPages->setObjectName(QStringLiteral("pgcMain"));
  fmPages->setIconSize(QSize(24, 24));
  fmPages->setStyleSheet(QStringLiteral("QTabBar::tab { height: 28px; }"));
  auto* tsSommaire = new QWidget(fmPages);
  tsSommaire->setObjectName(QStringLiteral("tsSommaire"));
  // Added first, so its index is 0, the one FermeOnglet refuses to remove.
  fmPages->addTab(tsSommaire, zdcgLmg24().Image(0), Tx(zdtx::Sommaire));
}

void TfrmMain::ConstruitBarreEtat() {
  QStatusBar* barre = statusBar();
  barre->setObjectName(QStringLiteral("statBarre"));
  fmVersion = new QLabel(barre);
  fmVersion->setObjectName(QStringLiteral("statPanneau0"));
  fmVersion->setAlignment(Qt::AlignCenter);
  fmVersion->setFixedWidth(250);
  fmAide = new QLabel(barre);
  fmAide->setObjectName(QStringLiteral("statPanneau1"));
  fmAide->setMinimumWidth(50);
  barre->addWidget(fmVersion);
  barre->addWidget(fmAide, 1);
}

// The row's visibility and the fixed height change together; otherwise the row would be cut off or
// leave an empty band.
void TfrmMain::AfficheActivite(bool aVisible) {
  fmHaut->findChild<QWidget*>(QStringLiteral("pnlActivite"))->setVisible(aVisible);
  fmHaut->setFixedHeight(aVisible ? kHautAvecActivite : kHautSansActivite);
}

// The window is placed before the database is opened. A failure of the opening is not caught here:
// it reaches the caller, and the update check is not run.
void TfrmMain::FormCreate() {
  TzdcgBornesFenetre bornes = fmDemarrage.LectureIni ? fmDemarrage.LectureIni() : TzdcgBornesFenetre{};
  AfficheActivite(false);
  fmVersion->setText(zdcgTexteVersion());
  AppliqueBornes(bornes);
  if (fmDemarrage.OuvertureBase) {
    // Creating or restructuring the tables may take a while.
    TzdcgSablier sablier;
    fmDemarrage.OuvertureBase();
  }
  // The update offer needs the database open: it waits until then, and an
  // update service that fails must not stop the user's work.
  if (fmDemarrage.VerificationMiseAJour) {
    try {
      fmDemarrage.VerificationMiseAJour();
    } catch (const std::exception& e) {
      qWarning("dorixdeze: update check skipped: %s", qPrintable(zdcgTexteException(e)));
    }
  }
}

void TfrmMain::AppliqueBornes(const TzdcgBornesFenetre& aBornes) {
  // Etat is 2 for maximized and 0 for normal, the two values FormClose writes.
  if (aBornes.Etat == 2) {
    setWindowState(windowState() | Qt::WindowMaximized);
    return;
  }
  // Any other state than normal or maximized (a minimized window stored by
  // hand) opens normal at the designed size: a program that starts hidden
  // would look like one that did not start.
  if (aBornes.Etat != 0) return;
  // The available geometry leaves out task bars and docks. A window last closed on a screen that
  // has since been unplugged comes back on the first one.
  QList<QRect> ecrans;
  for (QScreen* ecran : QGuiApplication::screens()) ecrans << ecran->availableGeometry();
  QRect bornes =
      zdcgBornesSurEcrans(QRect(aBornes.Gauche, aBornes.Haut, aBornes.Largeur, aBornes.Hauteur), ecrans);
  // The state is reset before the move and the resize, so that they apply to a normal window.
  setWindowState(windowState() & ~(Qt::WindowMaximized | Qt::WindowMinimized | Qt::WindowFullScreen));
  move(bornes.topLeft());
  resize(bornes.size());
}

// Registering a name again replaces its image and factory but keeps the instance already open.
void TfrmMain::EnregistreForme(const QString& aNomComposant, int aImage, TzdcgFabriqueForme aFabrique) {
  TzdcgForme& forme = fmFormes[aNomComposant];
  forme.Image = aImage;
  forme.Fabrique = std::move(aFabrique);
}

// Gives nullptr both for a name never registered and for a form that is not open.
QWidget* TfrmMain::Forme(const QString& aNomComposant) const {
  auto it = fmFormes.find(aNomComposant);
  return it == fmFormes.end() ? nullptr : it->Instance.data();
}

QWidget* TfrmMain::OuvreForme(const QString& aNomComposant) {
  auto it = fmFormes.find(aNomComposant);
  if (it == fmFormes.end() || !it->Fabrique) {
    qWarning("dorixdeze: no form of kind %s", qPrintable(aNomComposant));
    return nullptr;
  }
  // The page's name is the key used to find an open form's tab again: "frmListeProjet" gives
  // "tsfrmListeProjet".
  const QString nomOnglet = QStringLiteral("ts") + aNomComposant;
  if (it->Instance) {
    for (int i = 0; i < fmPages->count(); ++i)
      if (fmPages->widget(i)->objectName() == nomOnglet) fmPages->setCurrentIndex(i);
    return it->Instance;
  }
  auto* onglet = new QWidget;
  onglet->setObjectName(nomOnglet);
  auto* cadre = new QVBoxLayout(onglet);
  cadre->setContentsMargins(0, 0, 0, 0);
  // The page is not in the tab bar yet, so when the factory gives nothing, deleting it leaves no
  // trace.
  QWidget* forme = it->Fabrique(onglet);
  if (!forme) {
    delete onglet;
    return nullptr;
  }
  // Whatever parent or window flags the factory chose, the form becomes a plain child of the page,
  // and deleting the page deletes it.
  forme->setParent(onglet);
  forme->setWindowFlags(Qt::Widget);
  cadre->addWidget(forme);
  // setParent hides a widget, so the form has to be shown again.
  forme->setVisible(true);
  it->Instance = forme;
  // The tab's title is read once, here: a form must have set its window title by the time the
  // factory returns.
  int index = fmPages->addTab(onglet, zdcgLmg24().Image(it->Image), forme->windowTitle());
  fmPages->setCurrentIndex(index);
  return forme;
}

// Closes the current tab, whichever it is; a caller must first make its own tab current. Updates
// are suspended so that the pages in between are not painted.
void TfrmMain::FermeOnglet() {
  fmPages->setUpdatesEnabled(false);
  int index = fmPages->currentIndex();
  // "Sommaire" stays: it is the page left when every form is closed.
  if (index > 0) {
    // removeTab takes the page out without deleting it, so the pointer is read first and the page
    // deleted afterwards.
    QWidget* onglet = fmPages->widget(index);
    fmPages->removeTab(index);
    delete onglet;
  }
  // The last tab left becomes current. With "Sommaire", the list and an entry form open, closing
  // the entry form leaves two tabs and selects index 1, the list.
  fmPages->setCurrentIndex(fmPages->count() - 1);
  fmPages->setUpdatesEnabled(true);
}

// The work is queued, so it runs once the click handler has returned and the button may be
// destroyed. The QPointer becomes null if the form is destroyed in the meantime. aForme itself
// must not be null.
void zdcgFermeFormeApresClic(QWidget* aForme) {
  QPointer<QWidget> forme(aForme);
  QMetaObject::invokeMethod(
      aForme,
      [forme] {
        if (!forme) return;
        // Refused (an edit could not be posted): the form stays, edit kept.
        if (!forme->close()) return;
        if (frmMain != nullptr) {
          QTabWidget* pages = frmMain->pgcMain();
          for (int i = 0; i < pages->count(); ++i) {
            // The form's tab is found by parentage and made current for FermeOnglet, which deletes
            // the page and the form; hence the return right after.
            if (pages->widget(i)->isAncestorOf(forme)) {
              pages->setCurrentIndex(i);
              frmMain->FermeOnglet();
              return;
            }
          }
        }
        // Reached by a form that is in no tab. With WA_DeleteOnClose, close() has already arranged
        // its deletion.
        if (forme && !forme->testAttribute(Qt::WA_DeleteOnClose)) forme->deleteLater();
      },
      Qt::QueuedConnection);
}

void TfrmMain::Releve() {
  // Only the minimized flag is removed, so a window that was maximized before being minimized
  // comes back maximized.
  if (isMinimized()) setWindowState((windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  show();
  raise();
  activateWindow();
}

void TfrmMain::EnvoiBase() {
  if (fmDemarrage.EnvoiBase) {
    fmDemarrage.EnvoiBase();
    return;
  }
  zdcgMessages().Information(this, Tx(zdtx::FonctionIndisponible));
}

void TfrmMain::FormClose() {
  // The bounds are written once, even if the window receives several close events.
  if (fmFermee) return;
  fmFermee = true;
  TzdcgBornesFenetre bornes;
  const bool maximisee = isMaximized();
  // A maximized window keeps the bounds it will return to.
  const QRect normale = maximisee ? normalGeometry() : QRect(pos(), size());
  // For a normal window, pos() includes the frame and size() does not, as move() and resize()
  // expect in AppliqueBornes; the window therefore does not shift by its title bar from one run to
  // the next.
  bornes.Haut = normale.top();
  bornes.Gauche = normale.left();
  bornes.Hauteur = normale.height();
  bornes.Largeur = normale.width();
  bornes.Etat = maximisee ? 2 : 0;
  if (fmDemarrage.EcritureIni) fmDemarrage.EcritureIni(bornes);
}

void TfrmMain::closeEvent(QCloseEvent* aEvent) {
  // The database is being sent: it is closed until the send ends.
  if (property("zdcgOccupe").toBool()) {
    // FormClose has not run at this point, so the bounds are still written by the close that is
    // finally accepted.
    aEvent->ignore();
    return;
  }
  FormClose();
  aEvent->accept();
}

// The text stays until the next hint; an empty one clears the panel.
void TfrmMain::AfficheAide(const QString& aAide) { fmAide->setText(aAide); }

bool TfrmMain::event(QEvent* aEvent) {
  // Handled here because QMainWindow would show the tip as a temporary message, which hides both
  // panels, the version included.
  if (aEvent->type() == QEvent::StatusTip) {
    AfficheAide(static_cast<QStatusTipEvent*>(aEvent)->tip());
    return true;
  }
  return QMainWindow::event(aEvent);
}
