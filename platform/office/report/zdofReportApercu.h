// The report preview: Qt's print preview (pages, zoom, page setup, print
// to the system's printers) over the report's renderer, with one toolbar
// action per export. An export asks the user for the file through a
// chooser that tests can replace, and reports a failure through a notice
// that tests can replace too.
#pragma once

#include <QString>
#include <functional>
#include <memory>
#include <vector>

#include "platform/office/report/zdofReport.h"

class QPrintPreviewDialog;
class QWidget;

struct TzdofExport {
  QString NomObjet;  // the action's objectName
  QString Libelle;   // the action's text
  QString Filtre;    // the file dialog's filter ("PDF (*.pdf)")
  QString Suffixe;   // added when the chosen name has none ("pdf")
  std::function<bool(const TzdofRapport&, const QString&, QString*)> Ecrit;
};

// The file an export writes: empty when the user cancels. The standard one
// is the system's save dialog (it asks before replacing a file).
using TzdofChoixFichier = std::function<QString(QWidget* aParent, const QString& aTitre, const QString& aFiltre)>;
// Shows an export's failure (the standard one is a warning box).
using TzdofAvisErreur = std::function<void(QWidget* aParent, const QString& aTexte)>;
// Each answers the one it replaces; an empty function restores the standard.
TzdofChoixFichier zdofInstalleChoixFichier(TzdofChoixFichier aChoix);
TzdofAvisErreur zdofInstalleAvisErreur(TzdofAvisErreur aAvis);

// The preview of a copy of aRapport, not yet shown.
std::unique_ptr<QPrintPreviewDialog> zdofCreeApercu(const TzdofRapport& aRapport, QWidget* aParent,
                                                    std::vector<TzdofExport> aExports);
// Creates the preview and runs it until the user closes it.
void zdofApercu(const TzdofRapport& aRapport, QWidget* aParent, std::vector<TzdofExport> aExports);
// Runs one export as its action does: asks for the file, writes it, shows
// a failure. False when cancelled or failed.
bool zdofLanceExport(const TzdofRapport& aRapport, QWidget* aParent, const TzdofExport& aExport);
