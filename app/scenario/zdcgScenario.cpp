// A user's whole session in the real program, driven through its widgets:
// the main window and its data modules on a data folder of the scenario's
// own, the référentiel built, printed to PDF and duplicated, a projet made,
// given the référentiel, rated détail by détail, its SWOT lists, crossings
// and propositions filled, propositions placed into familles, the Word
// report written; then the program closed and started again in a second
// process, which finds everything as it was left.
//
// Each step is checked through a query of the scenario's own on the
// database (never the forms' data sets), and every form it passes through
// is saved as a picture in the output folder. A failed check prints what
// differs; the program then ends with status 1 (2 for bad arguments or a
// data folder that is not new).
//
// Usage: dorixdeze_scenario [--dossier <data folder>] [--sortie <output
// folder>] [--projets <n>]. The data folder defaults to DORIX_HOME; with
// --projets the folder is first given n - 1 other projets, so that the
// timings printed at the end are those of a folder of n projets.
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAction>
#include <QApplication>
#include <QComboBox>
#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileDialog>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPrintPreviewDialog>
#include <QProcess>
#include <QRegularExpression>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QTest>
#include <QTextStream>
#include <QTimer>
#include <QUrl>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <memory>
#include <stdexcept>
#include <vector>

#include "app/Datas_dmd.h"
#include "app/Main_dmd.h"
#include "app/forms/Main_frm.h"
#include "app/forms/SaisieProjet_frm.h"
#include "app/forms/zdcgApplication.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "app/forms/zdcgProgramme.h"
#include "app/texts_fr.h"
#include "app/widgets/zdcgGrid.h"
#include "app/widgets/zdcgRadarChart.h"
#include "platform/data/zddata.h"
#include "platform/office/docx/zdofDocx.h"
#include "platform/office/report/zdofReportApercu.h"

namespace {

// Every French literal goes through here, since the source strings are UTF-8 bytes. A literal
// handed to QLatin1String instead would turn each accented letter into two characters.
QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }
// The data engine takes UTF-16 standard strings. Lignes and SeedProjets convert through here, and
// Lignes does the reverse when it reads fields back.
std::u16string U(const QString& aTexte) { return aTexte.toStdU16String(); }

// --- what the user types ------------------------------------------------------

struct TCritere {
  // The name does two jobs: it is typed into the criteria grid by CreeReferentiel, then looked up
  // with findText in the « Evaluation » drop-down by NoteDetails. Two criteria must not share a
  // name, or the first one would be picked for both.
  const char* Nom;
  int Pourcentage;
  int Couleur;  // 0 Rouge, 1 Orange, 2 Vert clair, 3 Vert
};
// The index in this table is what NoteDe returns. Couleur is used both as the entry picked in the
// colour drop-down and as the number expected in RE_COULEUR and PD_COULEUR, so the order of that
// drop-down and the stored values have to agree with it.
const TCritere kCriteres[4] = {{"Non conforme", 0, 0},
                               {"Partiellement conforme", 40, 1},
                               {"Presque conforme", 70, 2},
                               {"Conforme", 100, 3}};
// 3 × 4 × 5 gives the 60 détails, and 3 × 4 the 12 chapitres, that several messages quote as fixed
// text. Keep each count below ten: the expected rows are built in numeric order while the queries
// sort the numbers as text, where "1.10" would come before "1.2".
constexpr int kTitres = 3, kChapitres = 4, kDetails = 5;
const char* const kNomsTitres[kTitres] = {"Accueil et information", "Qualité des soins", "Gestion et pilotage"};
// This name and kProjet are pasted between quotes into SQL text, so neither may hold an
// apostrophe. The copy is looked for under this name followed by " (copie)".
const char* const kReferentiel = "Grille qualité des établissements";
const char* const kDescription = "Trois titres, douze chapitres, soixante détails.";
const char* const kProjet = "Audit de la Clinique des Tilleuls";
const char* const kEtablissement = "Clinique des Tilleuls";
const char* const kResponsable = "Mme Lefèvre";

// Indexes count from 0 and the numbers shown from 1, each level prefixed with its parent's: t = 0,
// c = 1, d = 2 gives "1", "1.2" and "1.2.3". The same functions supply what is typed and what is
// expected back.
QString NumeroTitre(int t) { return QString::number(t + 1); }
QString NumeroChapitre(int t, int c) { return NumeroTitre(t) + QLatin1Char('.') + QString::number(c + 1); }
QString NumeroDetail(int t, int c, int d) { return NumeroChapitre(t, c) + QLatin1Char('.') + QString::number(d + 1); }
QString NomTitre(int t) { return Tx(kNomsTitres[t]); }
QString NomChapitre(int t, int c) { return Tx("Chapitre ") + NumeroChapitre(t, c); }
QString NomDetail(int t, int c, int d) { return Tx("Exigence ") + NumeroDetail(t, c, d); }
// The criterion a détail is rated with: every criterion comes up, and the
// chapitres end with different rates.
int NoteDe(int t, int c, int d) { return (t * 7 + c * 3 + d * d) % 4; }

// The chapitre rate as the program computes it: the average of its
// détails, rounded half to even.
int TauxChapitre(int t, int c) {
  // d * d modulo 4 runs 0, 1, 0, 1, 0, so a chapitre alternates between two neighbouring criteria.
  // Chapitre 1.1 gets 0, 40, 0, 40, 0, hence 80 / 5 = 16; chapitres 1.2, 1.3 and 1.4 get 60, 82
  // and 52.
  double somme = 0;
  for (int d = 0; d < kDetails; ++d) somme += kCriteres[NoteDe(t, c, d)].Pourcentage;
  // nearbyint follows the current rounding mode, which by default sends a half to the even
  // neighbour: 16.5 would give 16 and 17.5 would give 18. With the present percentages the
  // averages are whole numbers, so this matters only if kCriteres or NoteDe changes.
  return static_cast<int>(std::nearbyint(somme / kDetails));
}

// One entry of a SWOT list, with both ends of its trip: Liste builds the name of the button that
// opens the dialogue ("btn" + "Force" + "Ajouter"), and Table is where RemplitSwot expects the row
// afterwards.
struct TElementSwot {
  const char* Liste;  // the list's name in the widgets ("Force", ...)
  const char* Table;
  const char* Nom;
  // Positions in the three drop-downs of the dialogue, and also the numbers expected in PS_NI,
  // PS_NR and PS_NP: position and stored level have to be the same.
  int Impact, Ressources, Perennite;
  const char* Commentaire;
};
// The first entry is special in RemplitSwot: it is the one whose dialogue is saved as a picture
// and whose saving is timed. Names must be unique within a list so that the sorted comparison
// stays clear.
const TElementSwot kSwot[] = {
    {"Force", "Projet_Sw_Force", "Équipe soignante stable", 3, 1, 2, "Peu de départs depuis cinq ans."},
    {"Force", "Projet_Sw_Force", "Locaux rénovés", 2, 0, 3, "Rénovation achevée l'an dernier."},
    {"Faiblesse", "Projet_Sw_Faiblesse", "Accueil téléphonique saturé", 2, 2, 1, "Attente moyenne de six minutes."},
    {"Faiblesse", "Projet_Sw_Faiblesse", "Dossiers encore sur papier", 3, 3, 2, "Archivage manuel."},
    {"Opportunite", "Projet_Sw_Opportunite", "Aide régionale au numérique", 3, 1, 1, "Appel à projets ouvert."},
    {"Opportunite", "Projet_Sw_Opportunite", "Partenariat avec le lycée", 1, 0, 2, "Stages d'été."},
    {"Menace", "Projet_Sw_Menace", "Concurrence d'une nouvelle clinique", 2, 1, 3, "Ouverture prévue en mai."},
    {"Menace", "Projet_Sw_Menace", "Pénurie d'infirmiers", 3, 2, 2, "Recrutements difficiles."},
};
// The suffix is the only link between the widgets and the database: "FF" leads to the page tsAPFF,
// the button btnFFAjouter and the table Projet_Sw_FF. Noms is in the order of entry, which must
// come back as ST_ORDRE 1 and 2.
struct TCroisement {
  const char* Suffixe;  // "FF", "OM", "FO", "FM"
  const char* Noms[2];
};
const TCroisement kCroisements[4] = {
    {"FF", {"Former les nouveaux arrivants", "Numériser les dossiers"}},
    {"OM", {"Répondre à l'appel à projets", "Fidéliser les infirmiers"}},
    {"FO", {"Ouvrir un accueil numérique", "Accueillir des stagiaires"}},
    {"FM", {"Valoriser les locaux rénovés", "Anticiper les départs"}},
};
// These two go under titre 1 and are offered for placing later. The chapitre's proposition below
// is checked in its own table but is not among the names PlacePropositions expects to be offered.
const char* const kPropositionsTitre[2] = {"Créer une charte d'accueil", "Former au standard téléphonique"};
const char* const kPropositionChapitre = "Afficher les horaires à l'entrée";
// Placed in the four familles a new projet starts with (by their order),
// one each, and one more in the first.
struct TPlacement {
  const char* Proposition;
  int Famille;
};
// Each name must be one of those offered by « Conception des projets », that is, from kCroisements
// or kPropositionsTitre. Adding or removing a placement also changes the 5 subtracted in
// PlacePropositions and the "5" expected in Reprise.
const TPlacement kPlacements[5] = {{"Former les nouveaux arrivants", 0},
                                   {"Répondre à l'appel à projets", 1},
                                   {"Ouvrir un accueil numérique", 2},
                                   {"Anticiper les départs", 3},
                                   {"Créer une charte d'accueil", 0}};
// The index must be 0 to 3. The order is that of creation, checked against PF_COMPTEUR in
// ChoisitReferentiel; the names come from the program's own texts, so a reworded famille needs no
// change here.
QString Famille(int aIndex) {
  const char* const familles[4] = {zdtx::FamilleInterne, zdtx::FamilleExterne, zdtx::FamilleInnovation,
                                   zdtx::FamilleRisque};
  return Tx(familles[aIndex]);
}

// --- the run ------------------------------------------------------------------

// A check that failed: the run stops at the end of its step.
struct TEchec : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Where QDesktopServices sends the report it opens: the scenario records
// it instead of starting the desktop's program.
class TzdcgOuvertureFichier : public QObject {
  Q_OBJECT
 public:
  // Local paths in the order they were opened. RapportWord compares the whole list with the one
  // report expected, so a file opened twice or at another moment fails the check, then it empties
  // the list.
  QStringList Ouverts;
 public slots:
  // QDesktopServices calls this through its name, given as text in TScenario's constructor. It
  // therefore has to stay a slot of a Q_OBJECT class, which is why the moc output is included at
  // the end of the file; renaming it compiles but breaks the link.
  void Ouvre(const QUrl& aUrl) { Ouverts << aUrl.toLocalFile(); }
};

// The flush keeps lines in order when the second process writes to the same output, and leaves the
// last message visible if the program stops abruptly.
void Ecrit(const QString& aTexte) {
  std::printf("%s\n", qPrintable(aTexte));
  std::fflush(stdout);
}

// Holds the program under test together with the state of the run. Steps act on the widgets, then
// compare rows read with Lignes; Verifie only records a difference, and FinEtape turns the
// recorded ones into an exception, which Session or Reprise catches and changes into status 1.
// Steps depend on what earlier ones left, both in the database and on screen, so they can't be
// reordered or run alone.
class TScenario {
 public:
  // Puts three process-wide hooks in place: message boxes answered by fmMessages, opened files
  // recorded by fmOuverture, and export paths supplied by the lambda. They refer to members of
  // this object, so only one scenario may live at a time and the destructor has to take them out.
  TScenario(QString aSortie, int aProjets) : fmSortie(std::move(aSortie)), fmProjets(aProjets) {
    zdcgInstalleMessages(&fmMessages);
    QDesktopServices::setUrlHandler(QStringLiteral("file"), &fmOuverture, "Ouvre");
    // The lambda reads fmFichierExport when a path is asked for, not now, so a step has to set
    // that member before it triggers an export. The previous chooser is kept so that it can be put
    // back.
    fmAncienChoix = zdofInstalleChoixFichier([this](QWidget*, const QString&, const QString&) { return fmFichierExport; });
  }
  ~TScenario() {
    // The program is taken down first, while the hooks are still there for whatever its closing
    // calls. With false no button is clicked and the check that throws is skipped, as a destructor
    // must not let an exception out. After a normal end nothing is left to release and the call
    // does nothing.
    Arrete(false);
    zdofInstalleChoixFichier(fmAncienChoix);
    QDesktopServices::unsetUrlHandler(QStringLiteral("file"));
    zdcgInstalleMessages(nullptr);
  }

  // The pictures of the second process follow those of the first.
  void PremiereCapture(int aNumero) { fmCapture = aNumero; }
  // The first process: the whole session, then the program started again.
  int Session(const QStringList& aArguments);
  // The second process: the program started on the same folder.
  int Reprise();

 private:
  // --- the program --------------------------------------------------------------
  void Demarre(const QString& aMesure);
  void Arrete(bool aParQuitter);
  void SeedProjets();

  // --- driving ----------------------------------------------------------------------
  template <class T>
  T* Trouve(QWidget* aRacine, const char* aNom) {
    // findChild searches all descendants and matches both name and type, so a widget that exists
    // under another class counts as missing. The result is never null, which lets callers chain on
    // it directly.
    T* w = aRacine ? aRacine->findChild<T*>(QString::fromLatin1(aNom)) : nullptr;
    if (w == nullptr) throw TEchec(std::string("composant introuvable : ") + aNom);
    return w;
  }
  // One handled event can post others, such as a repaint or a queued signal, so several passes are
  // made. It does not wait for time to pass: work driven by a timer may still be outstanding when
  // it returns.
  void Attend() {
    for (int i = 0; i < 4; ++i) {
      QCoreApplication::sendPostedEvents();
      QCoreApplication::processEvents();
    }
  }
  // A disabled button would ignore the click in silence and the step would fail later with a
  // misleading message, so it is refused here. The click runs the button's handler before
  // returning; when that handler opens a modal window, the call has to go through Modal, or it
  // would wait for ever.
  void Clique(QAbstractButton* aBouton) {
    if (!aBouton->isEnabled()) throw TEchec("bouton désactivé : " + aBouton->objectName().toStdString());
    QTest::mouseClick(aBouton, Qt::LeftButton);
    Attend();
  }
  void Clique(QWidget* aRacine, const char* aNom) { Clique(Trouve<QAbstractButton>(aRacine, aNom)); }
  // Shows a page as a click on its tab does.
  void Onglet(QTabWidget* aPages, QWidget* aPage) {
    // The index is asked for each time, as tabs have no fixed position here. A click can miss, for
    // instance when the tab is scrolled out of the bar, hence the check of the current page
    // afterwards.
    const int index = aPages->indexOf(aPage);
    if (index < 0) throw TEchec("onglet introuvable : " + aPage->objectName().toStdString());
    QTabBar* barre = aPages->tabBar();
    QTest::mouseClick(barre, Qt::LeftButton, Qt::NoModifier, barre->tabRect(index).center());
    Attend();
    if (aPages->currentIndex() != index) throw TEchec("l'onglet ne s'est pas ouvert : " + aPage->objectName().toStdString());
  }
  // Types a text key by key (accented letters included).
  void Tape(QWidget* aCible, const QString& aTexte) {
    // Printable ASCII goes as ordinary key presses. Anything else, such as "é", has no key code
    // that keyClick could derive from a char, so an event is sent whose text carries the letter;
    // the field inserts that text and Key_A is only a filler.
    aCible->setFocus();
    for (const QChar c : aTexte) {
      if (c.unicode() < 0x80 && c.unicode() >= 0x20)
        QTest::keyClick(aCible, c.toLatin1());
      else
        QTest::sendKeyEvent(QTest::Click, aCible, Qt::Key_A, QString(c), Qt::NoModifier);
    }
  }
  void TapeChamp(QWidget* aRacine, const char* aNom, const QString& aTexte) {
    // A single-line field is tried first and its content selected, so that typing replaces it. In
    // the multi-line case nothing is selected: the text goes in at the cursor, which suits the
    // empty memos met here but would mix with existing text.
    if (auto* ligne = aRacine->findChild<QLineEdit*>(QString::fromLatin1(aNom))) {
      ligne->selectAll();
      Tape(ligne, aTexte);
    } else {
      Tape(Trouve<QPlainTextEdit>(aRacine, aNom), aTexte);
    }
    Attend();
  }
  // Clicks a row of a grid (scrolled into view first).
  void ClicLigne(TzdcgGrid* aGrille, int aLigne, int aColonne = 0) {
    // The row has to be in view before visualRect is asked for, or the click would land outside
    // the viewport. The coordinates are those of the viewport, so the click goes to it and not to
    // the grid. The last check catches a row that refused to become current.
    const QModelIndex index = aGrille->model()->index(aLigne, aColonne);
    aGrille->scrollTo(index);
    QTest::mouseClick(aGrille->viewport(), Qt::LeftButton, Qt::NoModifier, aGrille->visualRect(index).center());
    Attend();
    if (aGrille->currentIndex().row() != aLigne)
      throw TEchec("ligne " + std::to_string(aLigne) + " de " + aGrille->objectName().toStdString() + " non choisie");
  }
  // Types into a cell of the current row, then Return (the row stays
  // pending, as in the program).
  void TapeCellule(TzdcgGrid* aGrille, int aColonne, const QString& aTexte) {
    // Works on the row that is current, normally the one an « Ajouter » button has just made;
    // without a current row it takes the first. Only the column is chosen by the caller.
    const QModelIndex courant = aGrille->currentIndex();
    const QModelIndex cellule = aGrille->model()->index(courant.isValid() ? courant.row() : 0, aColonne);
    aGrille->setFocus();
    aGrille->setCurrentIndex(cellule);
    // Opens the editor as the grid's own delegate does; indexWidget then gives it back. A column
    // edited with something other than a line edit ends in the exception below, and needs
    // ListeCellule instead.
    aGrille->edit(cellule);
    auto* editeur = qobject_cast<QLineEdit*>(aGrille->indexWidget(cellule));
    if (editeur == nullptr) throw TEchec("pas d'éditeur dans " + aGrille->objectName().toStdString());
    editeur->selectAll();
    Tape(editeur, aTexte);
    QTest::keyClick(editeur, Qt::Key_Return);
    Attend();
  }
  // Opens the drop-down of a cell, picks entry aEntree, Return.
  QComboBox* ListeCellule(TzdcgGrid* aGrille, int aLigne, int aColonne) {
    // Only opens the list and returns it: picking the entry and pressing Return are left to the
    // caller. ChoisitCellule does both by position, while NoteDetails looks the entry up by its
    // text and times the Return alone.
    const QModelIndex index = aGrille->model()->index(aLigne, aColonne);
    aGrille->setCurrentIndex(index);
    aGrille->edit(index);
    auto* liste = qobject_cast<QComboBox*>(aGrille->indexWidget(index));
    if (liste == nullptr) throw TEchec("pas de liste dans " + aGrille->objectName().toStdString());
    return liste;
  }
  void ChoisitCellule(TzdcgGrid* aGrille, int aLigne, int aColonne, int aEntree) {
    QComboBox* liste = ListeCellule(aGrille, aLigne, aColonne);
    liste->setCurrentIndex(aEntree);
    QTest::keyClick(liste, Qt::Key_Return);
    Attend();
  }
  // Runs aDeclencheur, which opens a modal window, and aGeste on that window
  // once shown (aGeste must close it). False when none came up.
  bool Modal(const std::function<void()>& aDeclencheur, const std::function<void(QWidget&)>& aGeste) {
    // aDeclencheur does not come back until the modal window is closed, so aGeste can't simply
    // follow it. A timer fires inside the window's own event loop every 5 ms, finds the window and
    // runs the gesture from there.
    bool vu = false;
    std::string echec;
    QTimer minuterie;
    minuterie.setInterval(5);
    QElapsedTimer attente;
    attente.start();
    QObject::connect(&minuterie, &QTimer::timeout, [&] {
      QWidget* fenetre = QApplication::activeModalWidget();
      if (fenetre != nullptr && fenetre->isVisible()) {
        // Stopped before the gesture, which handles events itself through Attend; a timer still
        // running would fire again in the middle and start the gesture a second time.
        minuterie.stop();
        vu = true;
        try {
          aGeste(*fenetre);
        } catch (const std::exception& e) {
          // An exception must not travel through Qt's event loop. Its text is kept, the window is
          // closed so that aDeclencheur can return, and the failure is thrown again below, outside
          // the loop.
          echec = e.what();
          if (QApplication::activeModalWidget() == fenetre) fenetre->close();
        }
      } else if (attente.elapsed() > 20000) {
        // After 20 seconds without a visible modal window the search is given up. This only stops
        // the polling: aDeclencheur still has to return by itself, and the caller then gets false.
        minuterie.stop();
      }
    });
    minuterie.start();
    aDeclencheur();
    minuterie.stop();
    Attend();
    if (!echec.empty()) throw TEchec(echec);
    return vu;
  }

  // --- checking ---------------------------------------------------------------------
  QStringList Lignes(const QString& aSql) {
    // The same query object serves every read, so the previous result is closed before the text
    // changes. Callers get a copy of the rows and may call again while they go through it. Before
    // Demarre has run there is no query, and this throws.
    if (!fmLecture) throw TEchec("pas de base ouverte");
    TzdQuery& lecture = *fmLecture;
    lecture.Close();
    lecture.GetSQL().SetText(U(aSql));
    lecture.Open();
    QStringList lignes;
    // Each row becomes one string with its columns joined by "|", so a whole table compares as a
    // list of strings: "1.1|16". An empty column leaves two bars side by side, which is how
    // ArbreProjet shows a détail not yet rated.
    for (lecture.First(); !lecture.GetEof(); lecture.Next()) {
      QStringList colonnes;
      for (int32_t i = 0; i < lecture.GetFieldCount(); ++i)
        colonnes << QString::fromStdU16String(lecture.GetField(i).GetAsString());
      lignes << colonnes.join(QLatin1Char('|'));
    }
    lecture.Close();
    return lignes;
  }
  // The first row, for queries that give a single one. No row at all gives a marker and not an
  // empty string, so that it can't be mistaken for an empty value in a comparison.
  QString Valeur(const QString& aSql) { return Lignes(aSql).value(0, QStringLiteral("<aucune ligne>")); }
  // Compares position by position, so both lists must be in the same order: either the query has
  // an Order by or the caller sorts both sides. A difference does not stop the step; it is kept
  // for FinEtape, so one run shows all the failed checks of a step.
  void Verifie(const QString& aQuoi, const QStringList& aObtenu, const QStringList& aAttendu) {
    if (aObtenu == aAttendu) {
      Ecrit(Tx("  ✓ ") + aQuoi);
      return;
    }
    Ecrit(Tx("  ✗ ") + aQuoi + Tx(" : ce qui diffère"));
    // The longer list sets the range: with three rows expected and two found, row 3 is shown as
    // expected but "(absent)". At most 12 differences are printed, enough to recognise the problem
    // when a whole tree is shifted by one.
    const qsizetype n = std::max(aObtenu.size(), aAttendu.size());
    int montrees = 0;
    for (qsizetype i = 0; i < n && montrees < 12; ++i) {
      const QString o = i < aObtenu.size() ? aObtenu[i] : Tx("(absent)");
      const QString a = i < aAttendu.size() ? aAttendu[i] : Tx("(absent)");
      if (o == a) continue;
      // Both texts are inserted by a single arg call. With two separate calls, a "%3" inside the
      // first text would be taken for the place of the second.
      Ecrit(Tx("      ligne %1 : attendu « %2 », trouvé « %3 »").arg(i + 1).arg(a, o));
      ++montrees;
    }
    fmEchecs << aQuoi;
  }
  void Verifie(const QString& aQuoi, const QString& aObtenu, const QString& aAttendu) {
    Verifie(aQuoi, QStringList{aObtenu}, QStringList{aAttendu});
  }
  void FinEtape() {
    // Ends each step: lists the boxes shown, then throws if anything failed since the last call.
    // Texts that start with "Q: " are accepted as questions; any other box makes the step fail,
    // even when every check passed. The texts are emptied so that the next step answers only for
    // its own.
    if (!fmMessages.Textes.isEmpty()) {
      Ecrit(Tx("  boîtes affichées : ") + fmMessages.Textes.join(Tx(" / ")));
      // Only the questions the scenario answered are expected.
      for (const QString& t : fmMessages.Textes)
        if (!t.startsWith(QStringLiteral("Q: "))) fmEchecs << Tx("boîte inattendue : ") + t;
      fmMessages.Textes.clear();
    }
    if (!fmEchecs.isEmpty()) throw TEchec("vérification en échec : " + fmEchecs.join(Tx(" ; ")).toStdString());
  }
  void Etape(const QString& aTitre) {
    Ecrit(Tx("\n== Étape %1 : %2").arg(++fmEtape).arg(aTitre));
  }
  void Capture(QWidget* aFenetre, const QString& aNom) {
    Attend();
    // The number comes first, on two digits, so that the files sort in the order of the session:
    // the first is "01_fenetre_principale.png". Attend has run just before, so that pending
    // repaints are in the picture.
    const QString fichier = QDir(fmSortie).filePath(QStringLiteral("%1_%2.png").arg(++fmCapture, 2, 10, QLatin1Char('0')).arg(aNom));
    // A picture that can't be written counts as a failed check and surfaces at the next FinEtape,
    // not here; this lets the error handlers of Session and Reprise call Capture without a new
    // exception from a failed save.
    if (!aFenetre->grab().save(fichier, "PNG")) fmEchecs << Tx("capture non enregistrée : ") + fichier;
    Ecrit(Tx("  capture : ") + fichier);
  }
  double Mesure(const QString& aNom, double aMs) {
    // Keeps the value for the table at the end and hands it back, so that a step can print it at
    // once. AfficheMesures picks the target time from the beginning of this name, so a renamed
    // measure may be judged by another limit.
    fmMesures.push_back({aNom, aMs});
    return aMs;
  }
  static double Ms(const QElapsedTimer& aChrono) { return aChrono.nsecsElapsed() / 1e6; }

  // --- the steps --------------------------------------------------------------------
  void CreeReferentiel();
  void ImprimeReferentiel();
  void DupliqueReferentiel();
  void CreeProjet();
  void ChoisitReferentiel();
  void NoteDetails();
  void RemplitSwot();
  void PlacePropositions();
  void RapportWord();
  void Quitte();
  // The whole content of the database the session leaves, read through the
  // scenario's own query.
  QStringList Etat();
  QStringList ArbreReferentiel(const QString& aNom);
  QStringList ArbreProjet();
  void AfficheMesures();

  QString fmSortie;
  // The total wanted in the database, the scenario's own projet included: with 1000, SeedProjets
  // writes 999 and CreeProjet adds the last. Values below 1 are refused in main.
  int fmProjets;
  TzdcgMessagesScriptes fmMessages;
  TzdcgOuvertureFichier fmOuverture;
  TzdofChoixFichier fmAncienChoix;
  // The path given to the next export that asks for a file, in place of a dialogue.
  QString fmFichierExport;
  // Failed checks waiting for FinEtape. The list is not emptied on the way, since a single entry
  // ends the run at that point.
  QStringList fmEchecs;
  int fmEtape = 0;
  // Number of the last picture saved. Session passes it to the second process, which goes on from
  // there.
  int fmCapture = 0;
  std::vector<std::pair<QString, double>> fmMesures;

  // The data modules are built on fmMain, and the window on both. Keep this order of declaration:
  // members are destroyed in reverse, as Arrete does by hand.
  std::unique_ptr<TdmdMain> fmMain;
  std::unique_ptr<TdmdDatas> fmDatas;
  std::unique_ptr<TfrmMain> fmFenetre;
  // The scenario's own reads; made on each start (the last one may outlive
  // the engine it read from).
  std::unique_ptr<TzdQuery> fmLecture;
  // Not owned here. It is set by CreeProjet, or by Reprise, and put back to null once « Fermer »
  // has been clicked, because the form may no longer exist after that.
  QWidget* fmSaisie = nullptr;  // the projet entry form
  QString fmPdf, fmWord;
};

// --- the program ------------------------------------------------------------------

void TScenario::Demarre(const QString& aMesure) {
  // The time runs from before the data modules are built until the window is on screen, so it
  // includes reading the settings and opening the database, which grows with the number of
  // projets.
  QElapsedTimer chrono;
  chrono.start();
  // As the program starts: the data modules, then the main window whose
  // start-up reads the settings and opens the database.
  fmMain = std::make_unique<TdmdMain>();
  fmDatas = std::make_unique<TdmdDatas>(*fmMain);
  fmFenetre = std::make_unique<TfrmMain>(zdcgDemarrageProgramme(*fmMain, *fmDatas));
  // Construction alone does not start the program: FormCreate has to be called, and before show,
  // so that the window appears with its database open.
  fmFenetre->FormCreate();
  fmFenetre->show();
  // Without this wait the first clicks and pictures could come before the window is on screen. Ten
  // seconds without it is a failure, whereas the wait for activation below is not checked: the run
  // goes on even if the window never gets the focus.
  if (!QTest::qWaitForWindowExposed(fmFenetre.get(), 10000)) throw TEchec("la fenêtre principale ne s'affiche pas");
  const double ms = Mesure(aMesure, Ms(chrono));
  Ecrit(Tx("  fenêtre « %1 » affichée en %2 ms").arg(fmFenetre->windowTitle()).arg(ms, 0, 'f', 0));
  fmFenetre->activateWindow();
  QTest::qWaitForWindowActive(fmFenetre.get(), 2000);
  // The user enlarges the window, so that the forms show whole.
  fmFenetre->resize(1340, 740);
  Attend();
  // A new query for each start, tied to the database object just built. Assigning it also drops
  // the one that belonged to an earlier start.
  fmLecture = std::make_unique<TzdQuery>();
  fmLecture->SetDatabase(&fmMain->dbMain);
}

void TScenario::Arrete(bool aParQuitter) {
  // With true the program is left as a user leaves it, by « Quitter », and the window must really
  // be gone. If it stays, the exception leaves everything in place, so Session can still take a
  // picture of what holds it open.
  if (fmFenetre && aParQuitter) {
    Clique(fmFenetre.get(), "btnQuitter");
    if (fmFenetre->isVisible()) throw TEchec("la fenêtre ne s'est pas fermée");
  }
  // Reverse order of Demarre. Events still queued are handled between the window and the data
  // modules, while the tables they may need are still there.
  fmFenetre.reset();
  Attend();
  fmDatas.reset();
  fmMain.reset();
}

void TScenario::SeedProjets() {
  // Runs before Demarre, with data modules of its own that are closed at the end, so that the
  // program under test then opens the folder as it would after an earlier session.
  if (fmProjets <= 1) return;
  QElapsedTimer chrono;
  chrono.start();
  TdmdMain main;
  TdmdDatas datas(main);
  zdcgOuvertureBase(main, datas);
  TzdTable& projet = datas.tblProjet;
  // All the rows go into one transaction, which would otherwise be paid for each Post. It has to
  // be committed before the tables and the database are closed below.
  TzdTransaction transaction(main.dbMain);
  for (int i = 1; i < fmProjets; ++i) {
    projet.Append();
    // The number is padded to four digits: i = 7 gives "Projet témoin 0007". None of these names
    // holds "audit de la", the text Reprise searches for, so the search has to find the scenario's
    // projet among them.
    projet.FieldByName(u"PR_DESIGNATION").SetAsString(U(Tx("Projet témoin %1").arg(i, 4, 10, QLatin1Char('0'))));
    projet.FieldByName(u"PR_ETABLISSEMENT").SetAsString(U(Tx("Établissement %1").arg(i % 97)));
    projet.Post();
  }
  transaction.Commit();
  datas.FermeTables();
  main.dbMain.Close();
  Ecrit(Tx("  %1 autres projets écrits par le moteur en %2 ms").arg(fmProjets - 1).arg(Ms(chrono), 0, 'f', 0));
}

// --- the session ------------------------------------------------------------------

void TScenario::CreeReferentiel() {
  Etape(Tx("un référentiel de quatre critères et de 3 titres × 4 chapitres × 5 détails"));
  Clique(fmFenetre.get(), "btnReferentiel");
  QWidget* forme = fmFenetre->Forme(QStringLiteral("frmSaisieReferentiel"));
  if (forme == nullptr || !forme->isVisible()) throw TEchec("la saisie des référentiels ne s'ouvre pas");
  Capture(fmFenetre.get(), Tx("referentiels_vide"));
  Clique(forme, "btnAjouterReferentiel");
  TapeChamp(forme, "edtRE_DESIGNATION", Tx(kReferentiel));
  TapeChamp(forme, "edtRE_DESCRIPTION", Tx(kDescription));
  auto* criteres = Trouve<TzdcgGrid>(forme, "dbgEvaluation");
  // « Ajouter » is expected to make the new row current, since TapeCellule types into the current
  // one. For i = 2 the row gets "Presque conforme", "70" and entry 2 of the colour list.
  for (int i = 0; i < 4; ++i) {
    Clique(forme, "btnAjouterEval");
    TapeCellule(criteres, 0, Tx(kCriteres[i].Nom));
    TapeCellule(criteres, 1, QString::number(kCriteres[i].Pourcentage));
    ChoisitCellule(criteres, criteres->currentIndex().row(), 2, kCriteres[i].Couleur);
  }
  Capture(fmFenetre.get(), Tx("referentiel_descriptif"));

  auto* pages = Trouve<QTabWidget>(forme, "pgcMain");
  Onglet(pages, Trouve<QWidget>(forme, "tsArticle"));
  auto* titres = Trouve<TzdcgGrid>(forme, "dbgTitre");
  auto* chapitres = Trouve<TzdcgGrid>(forme, "dbgChapitre");
  auto* details = Trouve<TzdcgGrid>(forme, "dbgDetail");
  // The nesting follows the master and detail grids: a new chapitre goes under the current titre
  // and a new détail under the current chapitre. Each parent is therefore typed in full before its
  // children are added.
  for (int t = 0; t < kTitres; ++t) {
    Clique(forme, "btnAjouterTitre");
    TapeCellule(titres, 0, NumeroTitre(t));
    TapeCellule(titres, 1, NomTitre(t));
    for (int c = 0; c < kChapitres; ++c) {
      Clique(forme, "btnAjouterChapitre");
      TapeCellule(chapitres, 0, NumeroChapitre(t, c));
      TapeCellule(chapitres, 1, NomChapitre(t, c));
      for (int d = 0; d < kDetails; ++d) {
        Clique(forme, "btnAjouterDetail");
        TapeCellule(details, 0, NumeroDetail(t, c, d));
        TapeCellule(details, 1, NomDetail(t, c, d));
      }
    }
  }
  // The user goes back to the first titre to look at the tree.
  ClicLigne(titres, 0);
  Capture(fmFenetre.get(), Tx("referentiel_articles"));
  // Saved as "Fermer" or leaving the row would: the list's row is clicked.
  ClicLigne(Trouve<TzdcgGrid>(forme, "dbgReferentiel"), 0);

  // The key ties the criteria to their référentiel in the query below. Looking it up by name is
  // sound at this point because Session has checked that the folder held no référentiel, and the
  // copy does not exist yet.
  const QString cle = Valeur(Tx("Select RE_COMPTEUR From Referentiel Where RE_DESIGNATION = '%1'").arg(Tx(kReferentiel)));
  Verifie(Tx("le référentiel est dans la base"),
          Lignes(Tx("Select RE_DESIGNATION, RE_DESCRIPTION From Referentiel")),
          {Tx(kReferentiel) + QLatin1Char('|') + Tx(kDescription)});
  QStringList attendu;
  for (int i = 0; i < 4; ++i)
    attendu << Tx("%1|%2|%3").arg(Tx(kCriteres[i].Nom)).arg(kCriteres[i].Pourcentage).arg(kCriteres[i].Couleur);
  Verifie(Tx("ses quatre critères"),
          Lignes(Tx("Select RE_DESIGNATION, RE_POURCENTAGE, RE_COULEUR From Referentiel_Evaluation "
                    "Where RE_REFERENTIEL = %1 Order by RE_COMPTEUR").arg(cle)),
          attendu);
  // One row per détail, with the names of its two parents repeated. The first is "1|Accueil et
  // information|1.1|Chapitre 1.1|1.1.1|Exigence 1.1.1", the form ArbreReferentiel gives.
  attendu.clear();
  for (int t = 0; t < kTitres; ++t)
    for (int c = 0; c < kChapitres; ++c)
      for (int d = 0; d < kDetails; ++d)
        attendu << QStringList{NumeroTitre(t), NomTitre(t), NumeroChapitre(t, c), NomChapitre(t, c),
                               NumeroDetail(t, c, d), NomDetail(t, c, d)}.join(QLatin1Char('|'));
  Verifie(Tx("son arbre de 60 détails"), ArbreReferentiel(Tx(kReferentiel)), attendu);
  FinEtape();
}

QStringList TScenario::ArbreReferentiel(const QString& aNom) {
  // The joins keep only complete branches: a titre without chapitre, or a chapitre without détail,
  // gives no row and would not be seen. The same query serves the original and its copy, which is
  // what makes the two trees comparable.
  return Lignes(Tx("Select RT_NUMERO, RT_DESIGNATION, RC_NUMERO, RC_DESIGNATION, RD_NUMERO, RD_DESIGNATION "
                   "From Referentiel "
                   "Join Referentiel_Titre on Referentiel_Titre.RT_REFERENTIEL = Referentiel.RE_COMPTEUR "
                   "Join Referentiel_Chapitre on Referentiel_Chapitre.RC_TITRE = Referentiel_Titre.RT_COMPTEUR "
                   "Join Referentiel_Detail on Referentiel_Detail.RD_CHAPITRE = Referentiel_Chapitre.RC_COMPTEUR "
                   "Where RE_DESIGNATION = '%1' Order by RT_NUMERO, RC_NUMERO, RD_NUMERO")
                    .arg(aNom));
}

void TScenario::ImprimeReferentiel() {
  Etape(Tx("« Imprimer » : l'aperçu, puis l'export PDF"));
  QWidget* forme = fmFenetre->Forme(QStringLiteral("frmSaisieReferentiel"));
  fmPdf = QDir(fmSortie).filePath(Tx("referentiel.pdf"));
  // A file left by an earlier run would let the check below pass even if nothing had been
  // exported.
  QFile::remove(fmPdf);
  QElapsedTimer chrono;
  chrono.start();
  const bool vu = Modal([&] { Clique(forme, "btnImprimer"); },
                        [&](QWidget& aFenetre) {
                          // Measured from the click until Modal sees the window, so it includes up
                          // to one 5 ms turn of its timer.
                          const double ouverture = Mesure(Tx("aperçu du référentiel"), Ms(chrono));
                          auto* apercu = qobject_cast<QPrintPreviewDialog*>(&aFenetre);
                          if (apercu == nullptr) throw TEchec("l'aperçu attendu n'est pas la fenêtre ouverte");
                          Ecrit(Tx("  aperçu ouvert en %1 ms").arg(ouverture, 0, 'f', 0));
                          Capture(apercu, Tx("apercu_referentiel"));
                          auto* pdf = apercu->findChild<QAction*>(QStringLiteral("farPdf"));
                          if (pdf == nullptr) throw TEchec("pas d'export PDF dans l'aperçu");
                          // To be set before the action is triggered: the export asks for its file
                          // during trigger, and the chooser set in the constructor answers with
                          // this member.
                          fmFichierExport = fmPdf;
                          QElapsedTimer export_;
                          export_.start();
                          pdf->trigger();
                          Mesure(Tx("PDF du référentiel"), Ms(export_));
                          // Closes the preview, which Modal requires of every gesture; without it
                          // the click on « Imprimer » would never return.
                          apercu->reject();
                        });
  if (!vu) throw TEchec("« Imprimer » n'ouvre pas d'aperçu");
  QFile fichier(fmPdf);
  const bool lu = fichier.open(QIODevice::ReadOnly);
  // Only the signature in the first five bytes is compared. This shows that a PDF was written, not
  // what its pages contain.
  Verifie(Tx("le PDF est écrit : ") + fmPdf, lu ? QString::fromLatin1(fichier.read(5)) : Tx("(absent)"), Tx("%PDF-"));
  FinEtape();
}

void TScenario::DupliqueReferentiel() {
  Etape(Tx("« Dupliquer »"));
  QWidget* forme = fmFenetre->Forme(QStringLiteral("frmSaisieReferentiel"));
  QElapsedTimer chrono;
  chrono.start();
  // Acts on the référentiel that is current in the list, the one CreeReferentiel clicked last.
  Clique(forme, "btnDupliquer");
  Mesure(Tx("duplication du référentiel"), Ms(chrono));
  const QString copie = Tx(kReferentiel) + Tx(" (copie)");
  // The original comes first in the expected list because a name sorts before the same name with
  // something added.
  Verifie(Tx("deux référentiels, dont la copie"),
          Lignes(Tx("Select RE_DESIGNATION, RE_DESCRIPTION From Referentiel Order by RE_DESIGNATION")),
          {Tx(kReferentiel) + QLatin1Char('|') + Tx(kDescription), copie + QLatin1Char('|') + Tx(kDescription)});
  // The copy is compared with the rows of the original and not with kCriteres, so that RE_ORDRE,
  // which the scenario never typed, is covered too.
  Verifie(Tx("la copie a les mêmes critères"),
          Lignes(Tx("Select RE_ORDRE, Referentiel_Evaluation.RE_DESIGNATION, RE_POURCENTAGE, RE_COULEUR "
                    "From Referentiel_Evaluation Join Referentiel on Referentiel.RE_COMPTEUR = "
                    "Referentiel_Evaluation.RE_REFERENTIEL Where Referentiel.RE_DESIGNATION = '%1' Order by Referentiel_Evaluation.RE_COMPTEUR")
                     .arg(copie)),
          Lignes(Tx("Select RE_ORDRE, Referentiel_Evaluation.RE_DESIGNATION, RE_POURCENTAGE, RE_COULEUR "
                    "From Referentiel_Evaluation Join Referentiel on Referentiel.RE_COMPTEUR = "
                    "Referentiel_Evaluation.RE_REFERENTIEL Where Referentiel.RE_DESIGNATION = '%1' Order by Referentiel_Evaluation.RE_COMPTEUR")
                     .arg(Tx(kReferentiel))));
  const QStringList arbre = ArbreReferentiel(Tx(kReferentiel));
  Verifie(Tx("la copie a le même arbre de %1 détails").arg(arbre.size()), ArbreReferentiel(copie), arbre);
  Capture(fmFenetre.get(), Tx("referentiel_duplique"));
  Clique(forme, "btnFermer");
  Verifie(Tx("« Fermer » ferme l'onglet"), QString::number(fmFenetre->pgcMain()->count()), Tx("1"));
  FinEtape();
}

void TScenario::CreeProjet() {
  Etape(Tx("un projet : « Projets », « Ajouter », ses données"));
  QElapsedTimer chrono;
  chrono.start();
  Clique(fmFenetre.get(), "btnProjet");
  Mesure(Tx("ouverture de la liste des projets"), Ms(chrono));
  QWidget* liste = fmFenetre->Forme(QStringLiteral("frmListeProjet"));
  if (liste == nullptr) throw TEchec("la liste des projets ne s'ouvre pas");
  Capture(fmFenetre.get(), Tx("liste_projets"));
  // Restarted so that the opening of the list, and the picture taken of it, are not counted in the
  // time to add a projet.
  chrono.restart();
  Clique(liste, "btnAjouter");
  Mesure(Tx("ajout d'un projet (saisie ouverte)"), Ms(chrono));
  fmSaisie = fmFenetre->Forme(QStringLiteral("frmSaisieProjet"));
  if (fmSaisie == nullptr || !fmSaisie->isVisible()) throw TEchec("la saisie du projet ne s'ouvre pas");
  // The fields are only typed here; that they reached the database is checked in
  // ChoisitReferentiel, once a référentiel has been chosen.
  TapeChamp(fmSaisie, "edtPR_DESIGNATION", Tx(kProjet));
  TapeChamp(fmSaisie, "edtPR_ETABLISSEMENT", Tx(kEtablissement));
  TapeChamp(fmSaisie, "edtPR_RESPONSABLE", Tx(kResponsable));
  TapeChamp(fmSaisie, "mmoPR_DESCRIPTION", Tx("Autodiagnostic annuel de la clinique."));
  Capture(fmFenetre.get(), Tx("projet_donnees"));
  FinEtape();
}

void TScenario::ChoisitReferentiel() {
  Etape(Tx("« Sélectionner un référentiel » : l'arbre copié dans le projet"));
  QElapsedTimer chrono;
  const bool vu = Modal([&] { Clique(fmSaisie, "btnSelectionnerReferentiel"); },
                        [&](QWidget& aDialogue) {
                          auto* grille = Trouve<TzdcgGrid>(&aDialogue, "dbgReferentiel");
                          int ligne = -1;
                          // The row is found by its exact text, since the list also holds the
                          // copy, whose name begins the same way.
                          for (int r = 0; r < grille->model()->rowCount(); ++r)
                            if (grille->model()->index(r, 0).data().toString() == Tx(kReferentiel)) ligne = r;
                          if (ligne < 0) throw TEchec("le référentiel n'est pas dans la liste");
                          ClicLigne(grille, ligne);
                          Capture(&aDialogue, Tx("choix_referentiel"));
                          // Started inside the dialogue, just before « Valider », and read after
                          // Modal returns: the time covers the copy of the tree and leaves out the
                          // search and the picture.
                          chrono.start();
                          Clique(&aDialogue, "btnValider");
                        });
  if (!vu) throw TEchec("le choix du référentiel ne s'ouvre pas");
  Mesure(Tx("copie du référentiel dans le projet"), Ms(chrono));
  Verifie(Tx("le projet est dans la base avec ses données"),
          Lignes(Tx("Select PR_DESIGNATION, PR_ETABLISSEMENT, PR_RESPONSABLE, PR_REFERENTIEL_NOM From Projet "
                    "Where PR_DESIGNATION = '%1'").arg(Tx(kProjet))),
          {QStringList{Tx(kProjet), Tx(kEtablissement), Tx(kResponsable), Tx(kReferentiel)}.join(QLatin1Char('|'))});
  // The count is max(n, 1) because the scenario always makes one projet itself, even when none
  // were written beforehand.
  Verifie(Tx("%1 projets dans la base").arg(std::max(fmProjets, 1)), Valeur(Tx("Select Count(*) From Projet")),
          QString::number(std::max(fmProjets, 1)));
  Verifie(Tx("ses quatre familles"),
          Lignes(Tx("Select PF_NOM From Projet_Famille Join Projet on Projet.PR_COMPTEUR = Projet_Famille.PF_PROJET "
                    "Where PR_DESIGNATION = '%1' Order by PF_COMPTEUR").arg(Tx(kProjet))),
          {Famille(0), Famille(1), Famille(2), Famille(3)});
  QStringList attendu;
  for (int i = 0; i < 4; ++i) attendu << Tx("%1|%2").arg(Tx(kCriteres[i].Nom)).arg(kCriteres[i].Pourcentage);
  // Brings the criteria from order of entry to order of name, to match the query's Order by. The
  // query has no filter on the projet: it relies on this being the only one that has been given a
  // référentiel.
  attendu.sort();
  Verifie(Tx("les critères copiés"),
          Lignes(Tx("Select PE_DESIGNATION, PE_POURCENTAGE From Projet_Evaluation Order by PE_DESIGNATION")), attendu);
  // Rates and colours have to be empty before any rating, so each row ends with two bars:
  // "1|1.1|1.1.1|Exigence 1.1.1||". NoteDetails reads the same query again and expects them
  // filled.
  attendu.clear();
  for (int t = 0; t < kTitres; ++t)
    for (int c = 0; c < kChapitres; ++c)
      for (int d = 0; d < kDetails; ++d)
        attendu << QStringList{NumeroTitre(t), NumeroChapitre(t, c), NumeroDetail(t, c, d), NomDetail(t, c, d), QString(),
                               QString()}
                       .join(QLatin1Char('|'));
  Verifie(Tx("l'arbre copié : 60 détails sous leurs chapitres et titres, non notés"), ArbreProjet(), attendu);
  Verifie(Tx("le bouton de choix est désactivé"),
          QString::number(Trouve<QPushButton>(fmSaisie, "btnSelectionnerReferentiel")->isEnabled()), Tx("0"));
  // Read through the "text" property, so the check does not depend on the class of the widget.
  Verifie(Tx("le nom du référentiel s'affiche"),
          Trouve<QWidget>(fmSaisie, "txtPR_REFERENTIEL_NOM")->property("text").toString(), Tx(kReferentiel));
  FinEtape();
}

QStringList TScenario::ArbreProjet() {
  return Lignes(Tx("Select PT_NUMERO, PC_NUMERO, PD_NUMERO, PD_DESIGNATION, PD_TAUX, PD_COULEUR From Projet "
                   "Join Projet_Titre on Projet_Titre.PT_PROJET = Projet.PR_COMPTEUR "
                   "Join Projet_Chapitre on Projet_Chapitre.PC_TITRE = Projet_Titre.PT_COMPTEUR "
                   "Join Projet_Detail on Projet_Detail.PD_CHAPITRE = Projet_Chapitre.PC_COMPTEUR "
                   "Where PR_DESIGNATION = '%1' Order by PT_NUMERO, PC_NUMERO, PD_NUMERO")
                    .arg(Tx(kProjet)));
}

void TScenario::NoteDetails() {
  Etape(Tx("chaque détail noté dans « Analyse détaillée » : taux des chapitres et radars"));
  // The cast is not checked; it relies on fmSaisie being the form CreeProjet got under the name
  // frmSaisieProjet.
  auto* saisie = static_cast<TfrmSaisieProjet*>(fmSaisie);
  QElapsedTimer chrono;
  chrono.start();
  Onglet(saisie->pgcMain(), Trouve<QWidget>(fmSaisie, "tsAnalyseDetaillee"));
  Mesure(Tx("ouverture de l'analyse détaillée"), Ms(chrono));
  TzdcgGrid* titres = saisie->dbgTitre();
  TzdcgGrid* chapitres = saisie->dbgChapitre();
  TzdcgGrid* details = saisie->dbgDetail();
  std::vector<double> notes;
  // Turns a chart into strings such as "1.1=16", with "-" for a point without a value, so that a
  // chapitre not rated differs from one rated 0.
  auto points = [](const TzdcgRadarChart* aGraphe) {
    QStringList p;
    for (const TzdcgRadarPoint& point : aGraphe->GetPoints())
      p << point.Label + QLatin1Char('=') + (point.Value ? QString::number(*point.Value) : Tx("-"));
    return p;
  };
  for (int t = 0; t < kTitres; ++t) {
    ClicLigne(titres, t);
    for (int c = 0; c < kChapitres; ++c) {
      ClicLigne(chapitres, c);
      for (int d = 0; d < kDetails; ++d) {
        QComboBox* liste = ListeCellule(details, d, 2);
        // Looked up by name because the drop-down need not list the criteria in the order of
        // kCriteres.
        const int entree = liste->findText(Tx(kCriteres[NoteDe(t, c, d)].Nom));
        if (entree < 0) throw TEchec("critère absent de la colonne « Evaluation »");
        liste->setCurrentIndex(entree);
        // Only the Return and what it sets off are timed: storing the rating, working out the
        // chapitre's rate and redrawing the charts. Opening the list is left out.
        chrono.restart();
        QTest::keyClick(liste, Qt::Key_Return);
        Attend();
        notes.push_back(Ms(chrono));
      }
      QStringList attendu;
      for (int d = 0; d < kDetails; ++d)
        attendu << NumeroDetail(t, c, d) + QLatin1Char('=') + QString::number(kCriteres[NoteDe(t, c, d)].Pourcentage);
      // Every chapitre's chart is compared, but only the first and the last (1.1 and 3.4) print a
      // line when right; the others speak up only when they differ, to keep the output short.
      if (c == 0 || (t == kTitres - 1 && c == kChapitres - 1))
        Verifie(Tx("le radar du chapitre %1 suit ses notes").arg(NumeroChapitre(t, c)), points(saisie->dbchtChapitre()),
                attendu);
      else if (points(saisie->dbchtChapitre()) != attendu)
        Verifie(Tx("le radar du chapitre %1").arg(NumeroChapitre(t, c)), points(saisie->dbchtChapitre()), attendu);
    }
    QStringList attendu;
    // For titre 1 this gives 1.1=16, 1.2=60, 1.3=82 and 1.4=52. The chart is read after its last
    // chapitre is rated, so it must have followed each change.
    for (int c = 0; c < kChapitres; ++c) attendu << NumeroChapitre(t, c) + QLatin1Char('=') + QString::number(TauxChapitre(t, c));
    Verifie(Tx("le radar du titre %1 suit les taux de ses chapitres").arg(NumeroTitre(t)), points(saisie->dbchtTitre()),
            attendu);
    if (t == 0) Capture(fmFenetre.get(), Tx("projet_diagnostic"));
  }
  std::sort(notes.begin(), notes.end());
  // Of 60 sorted times this takes index 30, the upper of the two middle ones. The median gives the
  // usual cost, and the slowest is listed apart, so that one slow redraw does not hide in it.
  Mesure(Tx("noter un détail (médiane de 60)"), notes[notes.size() / 2]);
  Mesure(Tx("noter un détail (le plus lent)"), notes.back());

  QStringList attendu, tauxAttendus;
  for (int t = 0; t < kTitres; ++t)
    for (int c = 0; c < kChapitres; ++c) {
      tauxAttendus << NumeroChapitre(t, c) + QLatin1Char('|') + QString::number(TauxChapitre(t, c));
      for (int d = 0; d < kDetails; ++d) {
        const TCritere& k = kCriteres[NoteDe(t, c, d)];
        attendu << QStringList{NumeroTitre(t), NumeroChapitre(t, c), NumeroDetail(t, c, d), NomDetail(t, c, d),
                               QString::number(k.Pourcentage), QString::number(k.Couleur)}
                       .join(QLatin1Char('|'));
      }
    }
  Verifie(Tx("les 60 notes sont dans la base (taux et couleur du critère choisi)"), ArbreProjet(), attendu);
  Verifie(Tx("chaque chapitre a la moyenne arrondie de ses détails"),
          Lignes(Tx("Select PC_NUMERO, PC_TAUX From Projet_Chapitre Order by PC_NUMERO")), tauxAttendus);
  // The same rates from the engine's own average, read apart.
  QStringList moyennes;
  // A third source for the same figures: PC_TAUX comes from the program, tauxAttendus from
  // TauxChapitre, and this average from the engine over the stored détails. An error shared by the
  // first two would show here.
  for (const QString& ligne : Lignes(Tx("Select PC_NUMERO, AVG(PD_TAUX) From Projet_Chapitre Join Projet_Detail on "
                                        "Projet_Detail.PD_CHAPITRE = Projet_Chapitre.PC_COMPTEUR "
                                        "Group by PC_NUMERO Order by PC_NUMERO"))) {
    const QStringList c = ligne.split(QLatin1Char('|'));
    moyennes << c.value(0) + QLatin1Char('|') + QString::number(std::nearbyint(c.value(1).toDouble()));
  }
  Verifie(Tx("ce sont les moyennes de leurs détails selon le moteur"), moyennes, tauxAttendus);

  auto* pages = Trouve<QTabWidget>(fmSaisie, "pgcAnalyseDetaillee");
  Onglet(pages, Trouve<QWidget>(fmSaisie, "tsADSyntheseResultat"));
  QStringList synthese;
  // The synthesis lists the chapitres of all titres in one chart, in the order titre then
  // chapitre, so the expected points are the three titre charts end to end.
  for (int t = 0; t < kTitres; ++t)
    for (int c = 0; c < kChapitres; ++c) synthese << NumeroChapitre(t, c) + QLatin1Char('=') + QString::number(TauxChapitre(t, c));
  Verifie(Tx("le radar de synthèse montre les 12 chapitres"), points(saisie->dbchtSynthese()), synthese);
  Capture(fmFenetre.get(), Tx("projet_synthese"));
  // Puts the inner pages back on the diagnostic, because RemplitSwot returns to the detailed
  // analysis without choosing an inner page and clicks in its grids at once.
  Onglet(pages, Trouve<QWidget>(fmSaisie, "tsADDiagnostic"));
  FinEtape();
}

void TScenario::RemplitSwot() {
  Etape(Tx("les quatre listes SWOT avec leurs niveaux, les croisements, les propositions"));
  auto* saisie = static_cast<TfrmSaisieProjet*>(fmSaisie);
  Onglet(saisie->pgcMain(), saisie->tsAnalysePreliminaire());
  auto* analyse = Trouve<QTabWidget>(fmSaisie, "pgcAnalysePreliminaire");
  Onglet(analyse, Trouve<QWidget>(fmSaisie, "tsAPSwot"));
  for (const TElementSwot& e : kSwot) {
    QElapsedTimer chrono;
    // Builds the button's name from the list, for example btnForceAjouter. The temporary byte
    // array lives until the end of the full expression, so the pointer is valid throughout the
    // click.
    const bool vu = Modal([&] { Clique(fmSaisie, (QByteArray("btn") + e.Liste + "Ajouter").constData()); },
                          [&](QWidget& aDialogue) {
                            TapeChamp(&aDialogue, "edtLibelle", Tx(e.Nom));
                            Trouve<QComboBox>(&aDialogue, "cbbImpact")->setCurrentIndex(e.Impact);
                            Trouve<QComboBox>(&aDialogue, "cbbRessource")->setCurrentIndex(e.Ressources);
                            Trouve<QComboBox>(&aDialogue, "cbbPerennite")->setCurrentIndex(e.Perennite);
                            TapeChamp(&aDialogue, "mmoCommentaire", Tx(e.Commentaire));
                            // The loop goes by reference, so comparing addresses recognises the
                            // first entry without a counter.
                            if (&e == &kSwot[0]) Capture(&aDialogue, Tx("dialogue_swot"));
                            chrono.start();
                            Clique(&aDialogue, "btnValider");
                          });
    if (!vu) throw TEchec(std::string("pas de dialogue pour la liste ") + e.Liste);
    if (&e == &kSwot[0]) Mesure(Tx("enregistrer un élément SWOT"), Ms(chrono));
  }
  Capture(fmFenetre.get(), Tx("projet_swot"));
  for (const char* table : {"Projet_Sw_Force", "Projet_Sw_Faiblesse", "Projet_Sw_Opportunite", "Projet_Sw_Menace"}) {
    QStringList attendu;
    for (const TElementSwot& e : kSwot)
      if (QLatin1String(e.Table) == QLatin1String(table))
        attendu << Tx("%1|%2|%3|%4|%5").arg(Tx(e.Nom)).arg(e.Impact).arg(e.Ressources).arg(e.Perennite).arg(Tx(e.Commentaire));
    attendu.sort();
    QStringList obtenu = Lignes(Tx("Select PS_NOM, PS_NI, PS_NR, PS_NP, PS_COMMENTAIRE From %1").arg(Tx(table)));
    // Both sides are sorted by Qt. Letting the database order the names would make the check
    // depend on where its collation puts accented letters such as the "É" of "Équipe".
    obtenu.sort();
    Verifie(Tx("la liste %1 et ses niveaux").arg(Tx(table)), obtenu, attendu);
  }

  Onglet(analyse, Trouve<QWidget>(fmSaisie, "tsAPAnalyse"));
  auto* croisements = Trouve<QTabWidget>(fmSaisie, "pgcAPAnalyse");
  for (const TCroisement& x : kCroisements) {
    const QByteArray suffixe(x.Suffixe);
    // The page is shown before its button is clicked, as a user has to do.
    Onglet(croisements, Trouve<QWidget>(fmSaisie, ("tsAP" + suffixe).constData()));
    for (const char* nom : x.Noms) {
      const bool vu = Modal([&] { Clique(fmSaisie, ("btn" + suffixe + "Ajouter").constData()); },
                            [&](QWidget& aDialogue) {
                              TapeChamp(&aDialogue, "edtLibelle", Tx(nom));
                              TapeChamp(&aDialogue, "mmoCommentaire", Tx("Croisement ") + Tx(x.Suffixe));
                              Clique(&aDialogue, "btnValider");
                            });
      if (!vu) throw TEchec("pas de dialogue pour le croisement " + suffixe.toStdString());
    }
    if (suffixe == "FF") Capture(fmFenetre.get(), Tx("projet_croisement_FF"));
    // Here the order matters and is not sorted away: the element entered first must have ST_ORDRE
    // 1, giving "1|Former les nouveaux arrivants" for FF.
    Verifie(Tx("le croisement %1 dans l'ordre").arg(Tx(x.Suffixe)),
            Lignes(Tx("Select ST_ORDRE, ST_NOM From Projet_Sw_%1 Order by ST_ORDRE").arg(Tx(x.Suffixe))),
            {Tx("1|") + Tx(x.Noms[0]), Tx("2|") + Tx(x.Noms[1])});
  }

  // Propositions: under the titre chart (titre 1 current) and the chapitre
  // chart (chapitre 1.1).
  Onglet(saisie->pgcMain(), Trouve<QWidget>(fmSaisie, "tsAnalyseDetaillee"));
  // The titre is clicked before the chapitre because the chapitre grid shows the children of the
  // current titre; the two rows decide which parent the new propositions get.
  ClicLigne(saisie->dbgTitre(), 0);
  ClicLigne(saisie->dbgChapitre(), 0);
  auto propose = [&](const char* aBouton, const char* aNom) {
    const bool vu = Modal([&] { Clique(fmSaisie, aBouton); },
                          [&](QWidget& aDialogue) {
                            TapeChamp(&aDialogue, "edtLibelle", Tx(aNom));
                            // The impact chosen here is the final "|2" expected in PP_NI for the
                            // propositions of the titre.
                            Trouve<QComboBox>(&aDialogue, "cbbImpact")->setCurrentIndex(2);
                            Clique(&aDialogue, "btnValider");
                          });
    if (!vu) throw TEchec(std::string("pas de dialogue pour ") + aBouton);
  };
  for (const char* p : kPropositionsTitre) propose("btnTitrePropositionAjouter", p);
  propose("btnChapitrePropositionAjouter", kPropositionChapitre);
  Capture(fmFenetre.get(), Tx("projet_propositions"));
  Verifie(Tx("les propositions du titre 1"),
          Lignes(Tx("Select PT_NUMERO, PP_ORDRE, PP_NOM, PP_NI From Titre_Proposition Join Projet_Titre on "
                    "Projet_Titre.PT_COMPTEUR = Titre_Proposition.PP_PARENT Order by PP_ORDRE")),
          {Tx("1|1|") + Tx(kPropositionsTitre[0]) + Tx("|2"), Tx("1|2|") + Tx(kPropositionsTitre[1]) + Tx("|2")});
  Verifie(Tx("la proposition du chapitre 1.1"),
          Lignes(Tx("Select PC_NUMERO, PP_ORDRE, PP_NOM From Chapitre_Proposition Join Projet_Chapitre on "
                    "Projet_Chapitre.PC_COMPTEUR = Chapitre_Proposition.PP_PARENT")),
          {Tx("1.1|1|") + Tx(kPropositionChapitre)});
  FinEtape();
}

void TScenario::PlacePropositions() {
  Etape(Tx("« Conception des projets » : des propositions placées dans les familles"));
  auto* saisie = static_cast<TfrmSaisieProjet*>(fmSaisie);
  QElapsedTimer chrono;
  chrono.start();
  Onglet(saisie->pgcMain(), saisie->tsElaborationRecomandation());
  Mesure(Tx("ouverture de la conception des projets"), Ms(chrono));
  auto* propositions = Trouve<TzdcgGrid>(fmSaisie, "dbgPropositions");
  auto* familles = Trouve<TzdcgGrid>(fmSaisie, "dbgProjetFamille");
  // Read again from the grid at each use, since a placed proposition leaves the list and the rows
  // below it move up.
  auto offertes = [&] {
    QStringList noms;
    for (int r = 0; r < propositions->model()->rowCount(); ++r) noms << propositions->model()->index(r, 0).data().toString();
    return noms;
  };
  QStringList attendu;
  for (const TCroisement& x : kCroisements) attendu << Tx(x.Noms[0]) << Tx(x.Noms[1]);
  attendu << Tx(kPropositionsTitre[0]) << Tx(kPropositionsTitre[1]);
  QStringList obtenu = offertes();
  obtenu.sort();
  attendu.sort();
  // 4 crossings × 2 names plus the 2 propositions of the titre make 10. Sorted on both sides, as
  // the order in which they are offered is not under test.
  Verifie(Tx("les 8 éléments des croisements et les 2 propositions du titre sont offerts"), obtenu, attendu);
  QStringList nomsFamilles;
  for (int r = 0; r < familles->model()->rowCount(); ++r) nomsFamilles << familles->model()->index(r, 0).data().toString();
  for (const auto& placement : kPlacements) {
    const int ligne = static_cast<int>(offertes().indexOf(Tx(placement.Proposition)));
    const int famille = static_cast<int>(nomsFamilles.indexOf(Famille(placement.Famille)));
    if (ligne < 0 || famille < 0) throw TEchec("proposition ou famille absente : " + std::string(placement.Proposition));
    // The button takes the current row of both grids, so both are chosen anew for each placement.
    // The row numbers were worked out just above, from the list as it stands now.
    ClicLigne(familles, famille);
    ClicLigne(propositions, ligne);
    chrono.restart();
    Clique(fmSaisie, "btnPropositionAffecter");
    Mesure(Tx("placer une proposition"), Ms(chrono));
  }
  ClicLigne(familles, 0);
  Capture(fmFenetre.get(), Tx("projet_conception"));
  QStringList places;
  for (const auto& placement : kPlacements) places << Famille(placement.Famille) + QLatin1Char('|') + Tx(placement.Proposition);
  places.sort();
  QStringList lus = Lignes(Tx("Select PF_NOM, FP_NOM From Famille_Proposition Join Projet_Famille on "
                              "Projet_Famille.PF_COMPTEUR = Famille_Proposition.FP_FAMILLE"));
  lus.sort();
  Verifie(Tx("les 5 propositions sont dans leurs familles"), lus, places);
  // 10 offered less 5 placed leaves 5. Reprise expects the same number after the restart.
  Verifie(Tx("elles ne sont plus offertes"), QString::number(offertes().size()), QString::number(attendu.size() - 5));
  FinEtape();
}

void TScenario::RapportWord() {
  Etape(Tx("« Editer rapport Word »"));
  fmWord = QDir(fmSortie).filePath(Tx("rapport.docx"));
  // With an old report in place, the dialogue could ask whether to replace it, and the reading
  // below could succeed on the wrong file.
  QFile::remove(fmWord);
  QElapsedTimer chrono;
  const bool vu = Modal([&] { Clique(fmSaisie, "btnEditerRapportWord"); },
                        [&](QWidget& aFenetre) {
                          // The gesture needs Qt's own file dialogue: a native one is not a
                          // widget, so Modal would not see it, and "fileNameEdit" is the name Qt
                          // gives to the box inside its own.
                          auto* dialogue = qobject_cast<QFileDialog*>(&aFenetre);
                          if (dialogue == nullptr) throw TEchec("le choix du fichier attendu n'est pas la fenêtre ouverte");
                          Capture(dialogue, Tx("enregistrer_rapport"));
                          // The name typed in the dialog's own box, then Return.
                          auto* nom = dialogue->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
                          if (nom == nullptr) throw TEchec("pas de zone du nom dans le choix du fichier");
                          nom->selectAll();
                          Tape(nom, fmWord);
                          // Started just before Return and read once Modal is over: the report is
                          // written after the dialogue closes, still within the click on the
                          // button.
                          chrono.start();
                          QTest::keyClick(nom, Qt::Key_Return);
                        });
  if (!vu) throw TEchec("« Editer rapport Word » n'ouvre pas le choix du fichier");
  Mesure(Tx("rapport Word"), Ms(chrono));
  Verifie(Tx("le rapport est remis au programme des fichiers .docx"), fmOuverture.Ouverts, {fmWord});
  fmOuverture.Ouverts.clear();
  // A read of the package of its own: the texts are in the document.
  QStringList manque;
  try {
    const std::string xml = TzdofDocx::Ouvre(QFile::encodeName(fmWord).toStdString()).DocumentXml();
    // Names such as "Concurrence d'une nouvelle clinique" may have their apostrophe escaped in the
    // XML, so it is turned back before the search. The search runs on the raw XML: a text split
    // between two runs would not be found.
    const QString texte = QString::fromUtf8(xml).replace(Tx("&apos;"), Tx("'"));
    QStringList attendus{Tx(kProjet), Tx(kEtablissement), Tx(kReferentiel)};
    for (const TElementSwot& e : kSwot) attendus << Tx(e.Nom);
    for (const TCroisement& x : kCroisements) attendus << Tx(x.Noms[0]);
    for (const QString& a : attendus)
      if (!texte.contains(a)) manque << a;
  } catch (const std::exception& e) {
    // An unreadable package becomes one more missing text, so it fails the check below with its
    // reason instead of cutting the step short.
    manque << Tx("(illisible : ") + zdcgTexteException(e) + QLatin1Char(')');
  }
  Verifie(Tx("le rapport contient le projet, le référentiel, les listes SWOT et les croisements"), manque, {});
  FinEtape();
}

void TScenario::Quitte() {
  Etape(Tx("« Fermer » le projet, puis « Quitter »"));
  Clique(fmSaisie, "btnFermer");
  fmSaisie = nullptr;
  Verifie(Tx("la saisie du projet est fermée"), QString::number(fmFenetre->Forme(QStringLiteral("frmSaisieProjet")) == nullptr),
          Tx("1"));
  QWidget* liste = fmFenetre->Forme(QStringLiteral("frmListeProjet"));
  Verifie(Tx("la liste des projets est rendue"), QString::number(liste != nullptr && liste->findChild<TzdcgGrid*>(QStringLiteral("dbgTable"))->isEnabled()),
          Tx("1"));
  // Has to be read before Arrete, as the query needs the engine. The file is what the second
  // process compares its own reading with, so it is closed before the program is left.
  const QStringList etat = Etat();
  QFile fichier(QDir(fmSortie).filePath(Tx("etat_base.txt")));
  if (!fichier.open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text))
    throw TEchec("état de la base non écrit : " + fichier.fileName().toStdString());
  // One row per line. A value holding a line break would be split in two when Reprise reads the
  // file, and the comparison would fail, so the texts typed must stay on one line.
  fichier.write(etat.join(QLatin1Char('\n')).toUtf8());
  fichier.close();
  Ecrit(Tx("  état de la base (%1 lignes) gardé dans %2").arg(etat.size()).arg(fichier.fileName()));
  Arrete(true);
  Ecrit(Tx("  programme fermé : fenêtre, modules de données et moteur libérés"));
  FinEtape();
}

QStringList TScenario::Etat() {
  QStringList etat;
  // Each block starts with its own query, so that a difference shows where it belongs and a table
  // without rows still leaves a trace. Queries that give several rows need an Order by, since the
  // lists of the two processes are compared by position.
  auto bloc = [&](const QString& aSql) {
    etat << Tx("# ") + aSql;
    etat << Lignes(aSql);
  };
  bloc(Tx("Select RE_DESIGNATION, RE_DESCRIPTION From Referentiel Order by RE_DESIGNATION"));
  bloc(Tx("Select RE_REFERENTIEL, RE_ORDRE, RE_DESIGNATION, RE_POURCENTAGE, RE_COULEUR From Referentiel_Evaluation "
          "Order by RE_REFERENTIEL, RE_COMPTEUR"));
  // The référentiel's key comes first in the order because the original and its copy have the same
  // numbers and names; without it their rows could be mixed differently from one reading to the
  // next.
  bloc(Tx("Select RT_REFERENTIEL, RT_NUMERO, RT_DESIGNATION, RC_NUMERO, RC_DESIGNATION, RD_NUMERO, RD_DESIGNATION "
          "From Referentiel_Titre "
          "Join Referentiel_Chapitre on Referentiel_Chapitre.RC_TITRE = Referentiel_Titre.RT_COMPTEUR "
          "Join Referentiel_Detail on Referentiel_Detail.RD_CHAPITRE = Referentiel_Chapitre.RC_COMPTEUR "
          "Order by RT_REFERENTIEL, RT_NUMERO, RC_NUMERO, RD_NUMERO"));
  // The projets written by SeedProjets are covered by their number only. The next query leaves
  // them out, as they have no référentiel, which keeps the file the same size whatever --projets
  // says.
  bloc(Tx("Select Count(*) From Projet"));
  bloc(Tx("Select PR_DESIGNATION, PR_ETABLISSEMENT, PR_RESPONSABLE, PR_DESCRIPTION, PR_REFERENTIEL_NOM From Projet "
          "Where PR_REFERENTIEL Is Not Null"));
  bloc(Tx("Select PE_DESIGNATION, PE_POURCENTAGE From Projet_Evaluation Order by PE_DESIGNATION"));
  bloc(Tx("Select PT_NUMERO, PT_DESIGNATION, PC_NUMERO, PC_TAUX, PD_NUMERO, PD_TAUX, PD_COULEUR From Projet_Titre "
          "Join Projet_Chapitre on Projet_Chapitre.PC_TITRE = Projet_Titre.PT_COMPTEUR "
          "Join Projet_Detail on Projet_Detail.PD_CHAPITRE = Projet_Chapitre.PC_COMPTEUR "
          "Order by PT_NUMERO, PC_NUMERO, PD_NUMERO"));
  for (const char* t : {"Force", "Faiblesse", "Opportunite", "Menace"})
    bloc(Tx("Select PS_NOM, PS_NI, PS_NR, PS_NP, PS_COMMENTAIRE From Projet_Sw_%1 Order by PS_NOM").arg(Tx(t)));
  for (const TCroisement& x : kCroisements)
    bloc(Tx("Select ST_ORDRE, ST_NOM, ST_COMMENTAIRE From Projet_Sw_%1 Order by ST_ORDRE").arg(Tx(x.Suffixe)));
  bloc(Tx("Select PP_ORDRE, PP_NOM, PP_NI From Titre_Proposition Order by PP_ORDRE"));
  bloc(Tx("Select PP_ORDRE, PP_NOM From Chapitre_Proposition Order by PP_ORDRE"));
  bloc(Tx("Select PF_NOM, FP_NOM, FP_CODE From Famille_Proposition Join Projet_Famille on "
          "Projet_Famille.PF_COMPTEUR = Famille_Proposition.FP_FAMILLE Order by PF_NOM, FP_NOM"));
  return etat;
}

void TScenario::AfficheMesures() {
  Ecrit(Tx("\n== Temps mesurés (%1 projets dans la base)").arg(std::max(fmProjets, 1)));
  for (const auto& [nom, ms] : fmMesures) {
    // The kind is recognised by the beginning of the measure's name. Previews, PDF and report are
    // allowed 1000 ms, everything else 100 ms, the start of the program included.
    const bool rapport = nom.startsWith(Tx("PDF")) || nom.startsWith(Tx("rapport")) || nom.startsWith(Tx("aperçu"));
    const double cible = rapport ? 1000 : 100;
    // Being over the target only adds a remark: a report of 850 ms gets none, a start of 250 ms
    // gets "(au-delà de 100 ms)". The exit status is not affected.
    Ecrit(Tx("  %1 %2 ms%3").arg(nom + Tx(" :"), -50).arg(ms, 8, 'f', 1).arg(ms <= cible ? QString() : Tx("  (au-delà de %1 ms)").arg(cible)));
  }
}

int TScenario::Session(const QStringList& aArguments) {
  try {
    Etape(Tx("démarrage du programme sur %1").arg(QDir::toNativeSeparators(qEnvironmentVariable("DORIX_HOME"))));
    // Before Demarre, so that the start being timed already meets the n - 1 other projets.
    SeedProjets();
    Demarre(Tx("démarrage jusqu'à la fenêtre"));
    // The checks compare whole tables, so one référentiel from elsewhere would make them fail with
    // confusing differences. main looks only at whether the folder is empty; this looks into the
    // database itself.
    if (Valeur(Tx("Select Count(*) From Referentiel")) != Tx("0"))
      throw TEchec("le dossier des données contient déjà des référentiels : donnez un dossier neuf");
    Capture(fmFenetre.get(), Tx("fenetre_principale"));
    FinEtape();
    CreeReferentiel();
    ImprimeReferentiel();
    DupliqueReferentiel();
    CreeProjet();
    ChoisitReferentiel();
    NoteDetails();
    RemplitSwot();
    PlacePropositions();
    RapportWord();
    Quitte();
  } catch (const std::exception& e) {
    Ecrit(Tx("\nÉCHEC : ") + QString::fromUtf8(e.what()));
    // Shows the boxes of the step that was cut short. When the failure comes from FinEtape they
    // have been printed and emptied already, so nothing is said twice.
    if (!fmMessages.Textes.isEmpty()) Ecrit(Tx("boîtes affichées : ") + fmMessages.Textes.join(Tx(" / ")));
    if (fmFenetre) Capture(fmFenetre.get(), Tx("echec"));
    AfficheMesures();
    return 1;
  }

  // From here the program is closed and its engine released by Quitte, which must come before the
  // second process opens the same folder.
  AfficheMesures();
  Etape(Tx("le programme relancé (second processus) sur le même dossier"));
  QProcess reprise;
  reprise.setProcessChannelMode(QProcess::ForwardedChannels);
  QStringList arguments = aArguments;
  // The second process gets the same folders and number of projets, plus the two options the usage
  // text does not mention. If 30 pictures were saved here, its first is number 31.
  arguments << QStringLiteral("--reprise") << QStringLiteral("--premiere-capture") << QString::number(fmCapture);
  reprise.start(QCoreApplication::applicationFilePath(), arguments);
  const bool fini = reprise.waitForFinished(600000);
  // Ten minutes without an end, a process that does not start and a crash all count as status 1;
  // only a normal exit hands on its own code.
  const int statut = fini && reprise.exitStatus() == QProcess::NormalExit ? reprise.exitCode() : 1;
  if (statut != 0) {
    Ecrit(Tx("\nÉCHEC de la reprise (statut %1)").arg(statut));
    return 1;
  }
  Ecrit(Tx("\nScénario réussi. Captures, PDF et rapport Word : %1").arg(QDir::toNativeSeparators(fmSortie)));
  Ecrit(Tx("  PDF du référentiel : %1").arg(fmPdf));
  Ecrit(Tx("  rapport Word       : %1").arg(fmWord));
  return 0;
}

int TScenario::Reprise() {
  try {
    Demarre(Tx("démarrage jusqu'à la fenêtre (reprise)"));
    Capture(fmFenetre.get(), Tx("reprise_fenetre"));
    QFile fichier(QDir(fmSortie).filePath(Tx("etat_base.txt")));
    if (!fichier.open(QIODevice::ReadOnly | QIODevice::Text)) throw TEchec("état de la base de la session introuvable");
    const QStringList avant = QString::fromUtf8(fichier.readAll()).split(QLatin1Char('\n'));
    // A new process has nothing in memory from the session, so equal rows mean that everything had
    // reached the files.
    Verifie(Tx("la base relue des fichiers est celle que la session a laissée (%1 lignes)").arg(avant.size()), Etat(), avant);

    // What the user sees again.
    Clique(fmFenetre.get(), "btnReferentiel");
    QWidget* referentiels = fmFenetre->Forme(QStringLiteral("frmSaisieReferentiel"));
    if (referentiels == nullptr) throw TEchec("la saisie des référentiels ne s'ouvre pas");
    Verifie(Tx("la liste montre les deux référentiels"),
            QString::number(Trouve<TzdcgGrid>(referentiels, "dbgReferentiel")->model()->rowCount()), Tx("2"));
    Capture(fmFenetre.get(), Tx("reprise_referentiels"));
    Clique(referentiels, "btnFermer");

    Clique(fmFenetre.get(), "btnProjet");
    QWidget* liste = fmFenetre->Forme(QStringLiteral("frmListeProjet"));
    if (liste == nullptr) throw TEchec("la liste des projets ne s'ouvre pas");
    QElapsedTimer chrono;
    chrono.start();
    // Typed in lower case although the projet's name starts with a capital: the search is expected
    // to ignore case and to make the row it finds current.
    TapeChamp(liste, "edtProjet", Tx("audit de la"));
    Mesure(Tx("recherche d'un projet par son nom"), Ms(chrono));
    auto* grille = Trouve<TzdcgGrid>(liste, "dbgTable");
    Verifie(Tx("la recherche trouve le projet"),
            grille->model()->index(grille->currentIndex().row(), 0).data().toString(), Tx(kProjet));
    Capture(fmFenetre.get(), Tx("reprise_recherche_projet"));
    chrono.restart();
    Clique(liste, "btnModifier");
    Mesure(Tx("ouverture de la saisie du projet"), Ms(chrono));
    auto* saisie = qobject_cast<TfrmSaisieProjet*>(fmFenetre->Forme(QStringLiteral("frmSaisieProjet")));
    if (saisie == nullptr) throw TEchec("la saisie du projet ne s'ouvre pas");
    fmSaisie = saisie;
    Verifie(Tx("la saisie montre le projet et son référentiel"),
            {Trouve<QLineEdit>(saisie, "edtPR_DESIGNATION")->text(), Trouve<QLineEdit>(saisie, "edtPR_RESPONSABLE")->text(),
             Trouve<QWidget>(saisie, "txtPR_REFERENTIEL_NOM")->property("text").toString()},
            {Tx(kProjet), Tx(kResponsable), Tx(kReferentiel)});
    Onglet(saisie->pgcMain(), Trouve<QWidget>(saisie, "tsAnalyseDetaillee"));
    ClicLigne(saisie->dbgTitre(), 1);
    QStringList radar;
    for (const TzdcgRadarPoint& p : saisie->dbchtTitre()->GetPoints())
      radar << p.Label + QLatin1Char('=') + (p.Value ? QString::number(*p.Value) : Tx("-"));
    QStringList attendu;
    // Index 1 is titre 2, which has the same four rates as titre 1 in another order: 2.1=60,
    // 2.2=82, 2.3=52, 2.4=16. A chart still showing titre 1 would therefore be noticed.
    for (int c = 0; c < kChapitres; ++c) attendu << NumeroChapitre(1, c) + QLatin1Char('=') + QString::number(TauxChapitre(1, c));
    Verifie(Tx("le radar du titre 2 montre les taux gardés"), radar, attendu);
    Capture(fmFenetre.get(), Tx("reprise_diagnostic"));
    Onglet(saisie->pgcMain(), saisie->tsAnalysePreliminaire());
    Capture(fmFenetre.get(), Tx("reprise_swot"));
    Onglet(saisie->pgcMain(), saisie->tsElaborationRecomandation());
    Verifie(Tx("il reste 5 propositions à placer"),
            QString::number(Trouve<TzdcgGrid>(saisie, "dbgPropositions")->model()->rowCount()), Tx("5"));
    Capture(fmFenetre.get(), Tx("reprise_conception"));
    Clique(saisie, "btnFermer");
    fmSaisie = nullptr;
    // Before Arrete, so that on a failed check the window is still there for the picture taken
    // below.
    FinEtape();
    Arrete(true);
  } catch (const std::exception& e) {
    Ecrit(Tx("\nÉCHEC à la reprise : ") + QString::fromUtf8(e.what()));
    if (fmFenetre) Capture(fmFenetre.get(), Tx("reprise_echec"));
    AfficheMesures();
    return 1;
  }
  AfficheMesures();
  Ecrit(Tx("  tout est là après la relance"));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Comes first because the arguments are read through it, and is declared before the scenario so
  // that it is destroyed after it: no widget may outlive the application.
  TzdcgApplication application(argc, argv);
  QStringList arguments = QCoreApplication::arguments().mid(1);
  QString dossier = qEnvironmentVariable("DORIX_HOME");
  QString sortie;
  int projets = 1;
  bool reprise = false;
  int premiereCapture = 0;
  QStringList transmis;  // handed to the second process
  for (qsizetype i = 0; i < arguments.size(); ++i) {
    const QString& a = arguments[i];
    // Tells whether something follows the option. An option given last without its value matches
    // none of the branches that need one and ends in the usage message.
    const bool valeur = i + 1 < arguments.size();
    if (a == QLatin1String("--dossier") && valeur) {
      dossier = arguments[++i];
    } else if (a == QLatin1String("--sortie") && valeur) {
      sortie = arguments[++i];
    } else if (a == QLatin1String("--projets") && valeur) {
      bool ok = false;
      projets = arguments[++i].toInt(&ok);
      if (!ok || projets < 1 || projets > 1000000) {
        std::fprintf(stderr, "dorixdeze_scenario : --projets attend un nombre de 1 à 1000000\n");
        return 2;
      }
    } else if (a == QLatin1String("--reprise")) {
      reprise = true;
    } else if (a == QLatin1String("--premiere-capture") && valeur) {
      premiereCapture = arguments[++i].toInt();
    } else {
      std::fprintf(stderr,
                   "usage : dorixdeze_scenario [--dossier <dossier des données>] [--sortie <dossier des captures>] "
                   "[--projets <n>]\n");
      return 2;
    }
  }
  if (dossier.isEmpty()) {
    std::fprintf(stderr, "dorixdeze_scenario : donnez le dossier des données (--dossier ou DORIX_HOME)\n");
    return 2;
  }
  // Made absolute because the path is handed to the second process and put in the environment,
  // where a relative one would depend on the current folder.
  dossier = QDir(dossier).absolutePath();
  if (sortie.isEmpty()) sortie = QDir(dossier).filePath(QStringLiteral("scenario"));
  sortie = QDir(sortie).absolutePath();
  if (!QDir().mkpath(dossier) || !QDir().mkpath(sortie)) {
    std::fprintf(stderr, "dorixdeze_scenario : impossible de créer %s ou %s\n", qPrintable(dossier), qPrintable(sortie));
    return 2;
  }
  // The second process must find data, so only the first insists on an empty Datas. The default
  // output folder lies beside it under the data folder and does not count.
  if (!reprise && QFileInfo::exists(QDir(dossier).filePath(QStringLiteral("Datas"))) &&
      !QDir(QDir(dossier).filePath(QStringLiteral("Datas"))).isEmpty()) {
    std::fprintf(stderr, "dorixdeze_scenario : le dossier %s contient déjà des données : donnez un dossier neuf\n",
                 qPrintable(QDir(dossier).filePath(QStringLiteral("Datas"))));
    return 2;
  }
  // Set before the scenario builds any data module, so that --dossier wins over the value
  // inherited from outside; the second process inherits it as well.
  qputenv("DORIX_HOME", QFile::encodeName(dossier));
  transmis << QStringLiteral("--dossier") << dossier << QStringLiteral("--sortie") << sortie
           << QStringLiteral("--projets") << QString::number(projets);

  TScenario scenario(sortie, projets);
  if (reprise) {
    scenario.PremiereCapture(premiereCapture);
    return scenario.Reprise();
  }
  // The value returned is the program's exit status: 0 when the session and the second process
  // have both succeeded, 1 otherwise. The second process returns its own through Reprise above.
  return scenario.Session(transmis);
}

#include "zdcgScenario.moc"
