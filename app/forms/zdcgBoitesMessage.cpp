// Message boxes through one replaceable service; see zdcgMessages.h.
#include "app/forms/zdcgBoitesMessage.h"

#include <QApplication>
#include <QMessageBox>
#include <QPushButton>

#include "app/texts_fr.h"
#include "engine/base/zdllException.h"

namespace {

// Puts message boxes behind one global pointer, which callers reach through zdcgMessages() and
// zdcgInstalleMessages() swaps. The screen service runs modal boxes, while the scripted one takes
// its answers from a queue and notes the texts. A cursor guard and the choice of an exception's
// text complete the set.
TzdcgMessagesEcran gMessagesEcran;
// Never null: it starts on the static default, and the installer turns nullptr back into that
// default, so zdcgMessages() can dereference it unchecked.
TzdcgMessages* gMessages = &gMessagesEcran;

QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }

void Boite(QWidget* aParent, QMessageBox::Icon aIcone, const char* aTitre, const QString& aTexte) {
  QMessageBox boite(aIcone, Tx(aTitre), aTexte, QMessageBox::NoButton, aParent);
  boite.addButton(Tx(zdtx::Ok), QMessageBox::AcceptRole);
  boite.exec();
}

}  // namespace

bool TzdcgMessagesEcran::Question(QWidget* aParent, const QString& aTexte) {
  QMessageBox boite(QMessageBox::Warning, Tx(zdtx::TitreAvertissement), aTexte, QMessageBox::NoButton, aParent);
  QPushButton* oui = boite.addButton(Tx(zdtx::Oui), QMessageBox::YesRole);
  QPushButton* non = boite.addButton(Tx(zdtx::Non), QMessageBox::NoRole);
  boite.setDefaultButton(oui);
  // Escape or closing the box counts as a click on this button, so Question then returns false.
  boite.setEscapeButton(non);
  boite.exec();
  return boite.clickedButton() == oui;
}

void TzdcgMessagesEcran::Erreur(QWidget* aParent, const QString& aTexte) {
  Boite(aParent, QMessageBox::Critical, zdtx::TitreErreur, aTexte);
}

void TzdcgMessagesEcran::Information(QWidget* aParent, const QString& aTexte) {
  Boite(aParent, QMessageBox::Information, zdtx::TitreInformation, aTexte);
}

bool TzdcgMessagesScriptes::Question(QWidget*, const QString& aTexte) {
  Textes << QStringLiteral("Q: ") + aTexte;
  // Tested first because front() on an empty deque is undefined.
  if (Reponses.empty()) return false;
  bool reponse = Reponses.front();
  Reponses.pop_front();
  return reponse;
}

void TzdcgMessagesScriptes::Erreur(QWidget*, const QString& aTexte) { Textes << QStringLiteral("E: ") + aTexte; }

void TzdcgMessagesScriptes::Information(QWidget*, const QString& aTexte) {
  Textes << QStringLiteral("I: ") + aTexte;
}

TzdcgMessages& zdcgMessages() { return *gMessages; }

TzdcgMessages* zdcgInstalleMessages(TzdcgMessages* aService) {
  // Handing this pointer back to a later call puts the previous service in place again.
  TzdcgMessages* ancien = gMessages;
  gMessages = aService ? aService : &gMessagesEcran;
  return ancien;
}

// Qt stacks override cursors: with two nested guards, the inner one's end pops one entry and the
// wait cursor stays until the outer one ends.
TzdcgSablier::TzdcgSablier() { QApplication::setOverrideCursor(Qt::WaitCursor); }

TzdcgSablier::~TzdcgSablier() { QApplication::restoreOverrideCursor(); }

QString zdcgTexteException(const std::exception& aException) {
  // The pointer form of the cast gives null for another type instead of throwing, which leads to
  // what() below.
  if (auto* moteur = dynamic_cast<const EzdBaseException*>(&aException))
    return QString::fromStdU16String(moteur->Message());
  return QString::fromUtf8(aException.what());
}
