/*
 * Turns a section's footer pattern into text. The pattern is first cut into pieces, plain text or
 * page field; Pied joins them into one string for a known page, while formats with page fields of
 * their own take the pieces as they are. The date depends on no page, so it is resolved during the
 * cutting.
 */
#include "platform/office/report/zdofReport.h"

namespace {
const QString kDate = QStringLiteral("[Date]");
const QString kPage = QStringLiteral("[Page#]");
const QString kPages = QStringLiteral("[TotalPages#]");
}  // namespace

QString TzdofRapport::TexteDate() const { return Date.toString(QStringLiteral("dd/MM/yyyy")); }

QString TzdofRapport::Pied(const TzdofSection& aSection, int aPage, int aPages) const {
  QString texte;
  for (const TzdofMorceauPied& m : zdofMorceauxPied(*this, aSection)) {
    switch (m.Genre) {
      case TzdofMorceauPied::Litteral: texte += m.Texte; break;
      case TzdofMorceauPied::Page: texte += QString::number(aPage); break;
      case TzdofMorceauPied::Pages: texte += QString::number(aPages); break;
    }
  }
  return texte;
}

std::vector<TzdofMorceauPied> zdofMorceauxPied(const TzdofRapport& aRapport, const TzdofSection& aSection) {
  // One pass over the pattern, so that a replaced text is never searched
  // again for a field.
  std::vector<TzdofMorceauPied> morceaux;
  const QString& p = aSection.PiedDePage;
  QString courant;
  // The loop has no step of its own: each branch moves i past what it consumed, a whole field or
  // one character, so an unfinished "[Page" is copied as text.
  for (qsizetype i = 0; i < p.size();) {
    if (p.sliced(i).startsWith(kDate)) {
      courant += aRapport.TexteDate();
      i += kDate.size();
    } else if (p.sliced(i).startsWith(kPage) || p.sliced(i).startsWith(kPages)) {
      const bool page = p.sliced(i).startsWith(kPage);
      // Text gathered so far goes out first to keep the order: "[Page#]/[TotalPages#]" gives Page,
      // "/", Pages, which Pied makes "2/5" on page 2 of 5.
      if (!courant.isEmpty()) morceaux.push_back({TzdofMorceauPied::Litteral, courant});
      courant.clear();
      morceaux.push_back({page ? TzdofMorceauPied::Page : TzdofMorceauPied::Pages, QString()});
      i += page ? kPage.size() : kPages.size();
    } else {
      courant += p[i];
      ++i;
    }
  }
  if (!courant.isEmpty()) morceaux.push_back({TzdofMorceauPied::Litteral, courant});
  return morceaux;
}

TzdofBande zdofBandeTexte(const QString& aTexte, double aTaillePolice, bool aGras, Qt::Alignment aAlignement) {
  TzdofBande b;
  b.Genre = TzdofGenreBande::Texte;
  b.TaillePolice = aTaillePolice;
  b.Gras = aGras;
  TzdofCellule c;
  c.Texte = aTexte;
  c.Alignement = aAlignement;
  b.Cellules.push_back(c);
  return b;
}
