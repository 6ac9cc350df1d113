/*
 * Shows a report in a print preview and runs exports from it. The dialog repaints from its own
 * copy of the report, and an export action goes through chooser, writer and, on failure, notice.
 * Chooser and notice sit in two static slots shared by the whole program, so a replacement has to
 * be installed before the export runs.
 */
#include "platform/office/report/zdofReportApercu.h"

#include <QAction>
#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QPageLayout>
#include <QPageSize>
#include <QPrintPreviewDialog>
#include <QPrinter>
#include <QToolBar>

#include "platform/office/report/zdofReportRendu.h"

namespace {

QString ChoixStandard(QWidget* aParent, const QString& aTitre, const QString& aFiltre) {
  return QFileDialog::getSaveFileName(aParent, aTitre, QString(), aFiltre);
}

void AvisStandard(QWidget* aParent, const QString& aTexte) { QMessageBox::warning(aParent, QString(), aTexte); }

TzdofChoixFichier& Choix() {
  static TzdofChoixFichier choix = ChoixStandard;
  return choix;
}
TzdofAvisErreur& Avis() {
  static TzdofAvisErreur avis = AvisStandard;
  return avis;
}

}  // namespace

TzdofChoixFichier zdofInstalleChoixFichier(TzdofChoixFichier aChoix) {
  TzdofChoixFichier ancien = std::move(Choix());
  // An empty function must not stay in the slot, since calling one throws std::bad_function_call.
  Choix() = aChoix ? std::move(aChoix) : TzdofChoixFichier(ChoixStandard);
  return ancien;
}

TzdofAvisErreur zdofInstalleAvisErreur(TzdofAvisErreur aAvis) {
  TzdofAvisErreur ancien = std::move(Avis());
  Avis() = aAvis ? std::move(aAvis) : TzdofAvisErreur(AvisStandard);
  return ancien;
}

bool zdofLanceExport(const TzdofRapport& aRapport, QWidget* aParent, const TzdofExport& aExport) {
  QString fichier = Choix()(aParent, aExport.Libelle, aExport.Filtre);
  if (fichier.isEmpty()) return false;
  // Only a name without an extension is completed: with "pdf", "bilan" becomes "bilan.pdf" while
  // "bilan.v2" stays as chosen.
  if (QFileInfo(fichier).suffix().isEmpty() && !aExport.Suffixe.isEmpty()) fichier += QLatin1Char('.') + aExport.Suffixe;
  QString erreur;
  if (aExport.Ecrit && aExport.Ecrit(aRapport, fichier, &erreur)) return true;
  // One arg call with three values fills the places in a single pass, so a "%1" in the file name
  // is not expanded. An empty Ecrit ends here too.
  Avis()(aParent, QStringLiteral("%1\n%2\n%3").arg(aExport.Libelle, fichier, erreur));
  return false;
}

std::unique_ptr<QPrintPreviewDialog> zdofCreeApercu(const TzdofRapport& aRapport, QWidget* aParent,
                                                    std::vector<TzdofExport> aExports) {
  // Shared by the paint handler and the export actions, so it lives as long as their connections,
  // whatever happens to the caller's report.
  auto rapport = std::make_shared<const TzdofRapport>(aRapport);
  auto apercu = std::make_unique<QPrintPreviewDialog>(aParent);
  apercu->setObjectName(QStringLiteral("dlgApercu"));
  apercu->setWindowTitle(aRapport.Titre);
  if (QPrinter* printer = apercu->printer()) {
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageOrientation(QPageLayout::Portrait);
    printer->setDocName(aRapport.Titre);
  }
  QObject::connect(apercu.get(), &QPrintPreviewDialog::paintRequested, apercu.get(),
                   [rapport](QPrinter* aPrinter) { zdofImprime(*rapport, *aPrinter); });
  QToolBar* barre = apercu->findChild<QToolBar*>();
  QWidget* dialogue = apercu.get();
  if (barre && !aExports.empty()) barre->addSeparator();
  for (TzdofExport& e : aExports) {
    auto* action = new QAction(e.Libelle, dialogue);
    action->setObjectName(e.NomObjet);
    if (barre) barre->addAction(action);
    else dialogue->addAction(action);
    // The dialog owns the action, so the raw pointer stays valid when it fires; e is captured by
    // value because aExports ends with this function.
    QObject::connect(action, &QAction::triggered, dialogue,
                     [rapport, dialogue, e] { zdofLanceExport(*rapport, dialogue, e); });
  }
  return apercu;
}

void zdofApercu(const TzdofRapport& aRapport, QWidget* aParent, std::vector<TzdofExport> aExports) {
  std::unique_ptr<QPrintPreviewDialog> apercu = zdofCreeApercu(aRapport, aParent, std::move(aExports));
  apercu->exec();
}
