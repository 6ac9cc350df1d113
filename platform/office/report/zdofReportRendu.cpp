/*
 * Turns a report into positioned pages and paints them. The constructor does the whole layout
 * once, in device units, and stores for each page the indices and rectangles of its bands;
 * painting looks the bands up again in the report and only draws. Measuring and drawing take their
 * fonts and cell widths from the same helpers, so that the text fits the height reserved for it.
 * Printing sets the printer's page up first, because the layout depends on its resolution.
 */
#include "platform/office/report/zdofReportRendu.h"

#include <QFont>
#include <QFontMetricsF>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPrinter>
#include <algorithm>

namespace {
constexpr double kLargeurA4Mm = 210;
constexpr double kHauteurA4Mm = 297;
constexpr double kMargeMm = 10;
constexpr double kEspaceCelluleMm = 1;
constexpr double kPolicePied = 8;
constexpr int kDrapeauxTexte = Qt::TextWordWrap;
}  // namespace

TzdofMiseEnPage::TzdofMiseEnPage(const TzdofRapport& aRapport, double aDpi) : mpRapport(aRapport), mpDpi(aDpi) {
  // Mm needs mpDpi, which the initialiser list has set. At 254 dpi a millimetre is 10 units, so
  // the page measures 2100 by 2970.
  mpTaillePage = QSizeF(Mm(kLargeurA4Mm), Mm(kHauteurA4Mm));
  mpZone = QRectF(Mm(kMargeMm), Mm(kMargeMm), Mm(kLargeurA4Mm - 2 * kMargeMm), Mm(kHauteurA4Mm - 2 * kMargeMm));
  mpHauteurPied = QFontMetricsF(Police(kPolicePied, false)).height() + Mm(2);
  const double bas = mpZone.bottom() - mpHauteurPied;

  for (size_t s = 0; s < aRapport.Sections.size(); ++s) {
    const TzdofSection& section = aRapport.Sections[s];
    double y = 0;
    double debut = 0;
    // Starts a page with the section's header bands repeated on it, then moves y and debut just
    // below them. From there on, y > debut means that the page already holds a body band.
    auto nouvellePage = [&] {
      TzdofPage page;
      page.Section = static_cast<int>(s);
      y = mpZone.top();
      for (size_t i = 0; i < section.EnTete.size(); ++i) {
        const TzdofBande& b = section.EnTete[i];
        y += Mm(b.EspaceAvantMm);
        const double h = HauteurBande(b);
        page.Places.push_back({static_cast<int>(s), static_cast<int>(i), true, QRectF(mpZone.left(), y, mpZone.width(), h)});
        y += h;
      }
      debut = y;
      mpPages.push_back(std::move(page));
    };
    // Each section opens a page even when it has no bands, so mpPages.back() exists in the loop
    // below.
    nouvellePage();
    for (size_t i = 0; i < section.Bandes.size(); ++i) {
      const TzdofBande& b = section.Bandes[i];
      const double h = HauteurBande(b);
      // A group header goes over with the headers below it and the first
      // row they head.
      double requis = Mm(b.EspaceAvantMm) + h;
      // Adds up the run of headers and the band that ends it: headers of 8 and 6 mm above a 5 mm
      // row need 19 mm plus their spaces.
      for (size_t j = i; j + 1 < section.Bandes.size() && section.Bandes[j].Genre == TzdofGenreBande::EnTeteGroupe; ++j)
        requis += Mm(section.Bandes[j + 1].EspaceAvantMm) + HauteurBande(section.Bandes[j + 1]);
      // A band taller than a whole page is placed at the top of one all the same; without the
      // second test it would leave a page bare before it.
      if (y + requis > bas && y > debut) nouvellePage();
      // The space above a band is dropped at the top of a page.
      if (y > debut) y += Mm(b.EspaceAvantMm);
      mpPages.back().Places.push_back(
          {static_cast<int>(s), static_cast<int>(i), false, QRectF(mpZone.left(), y, mpZone.width(), h)});
      y += h;
    }
  }
}

QFont TzdofMiseEnPage::Police(double aPoints, bool aGras) const {
  QFont f(QStringLiteral("DejaVu Sans"));
  f.setStyleHint(QFont::SansSerif);
  // A size in pixels ties the font to the layout's resolution and not to the painted device's: 8
  // points at 254 dpi give 28 pixels.
  f.setPixelSize(std::max(1, static_cast<int>(aPoints * mpDpi / 72.0 + 0.5)));
  f.setBold(aGras);
  return f;
}

std::vector<QRectF> TzdofMiseEnPage::Cellules(const TzdofBande& aBande, const QRectF& aRect) const {
  std::vector<QRectF> rects;
  double total = 0;
  for (const TzdofCellule& c : aBande.Cellules) total += std::max(0.0, c.Largeur);
  // With no positive width at all, this avoids a division by zero and every cell gets width 0.
  // Otherwise widths are shares: 1 and 3 split 190 mm into 47.5 and 142.5.
  if (total <= 0) total = 1;
  double x = aRect.left();
  for (const TzdofCellule& c : aBande.Cellules) {
    const double w = aRect.width() * std::max(0.0, c.Largeur) / total;
    rects.emplace_back(x, aRect.top(), w, aRect.height());
    x += w;
  }
  return rects;
}

// An image band has its fixed height. Another takes its tallest wrapped cell plus padding above
// and below, and keeps one line's height when its cells are empty.
double TzdofMiseEnPage::HauteurBande(const TzdofBande& aBande) const {
  if (aBande.Genre == TzdofGenreBande::Image) return Mm(aBande.HauteurMm);
  const QFontMetricsF fm(Police(aBande.TaillePolice, aBande.Gras));
  const double espace = Mm(kEspaceCelluleMm);
  double h = fm.height();
  const std::vector<QRectF> rects = Cellules(aBande, QRectF(0, 0, mpZone.width(), 0));
  for (size_t i = 0; i < rects.size(); ++i) {
    if (aBande.Cellules[i].Texte.isEmpty()) continue;
    // Measured a little narrower than drawn, so that the printer's metrics
    // never need a line more than the layout left room for.
    const double largeur = std::max(1.0, (rects[i].width() - 2 * espace) * 0.97);
    const QRectF r = fm.boundingRect(QRectF(0, 0, largeur, 1e9), kDrapeauxTexte, aBande.Cellules[i].Texte);
    h = std::max(h, r.height());
  }
  return h + 2 * espace;
}

void TzdofMiseEnPage::PeintBande(QPainter& aPainter, const TzdofBande& aBande, const QRectF& aRect) const {
  if (aBande.Genre == TzdofGenreBande::Image) {
    if (aBande.Image.isNull()) return;
    const double h = aRect.height();
    // The width follows from the height and the picture's proportions: 400 by 200 pixels in a 30
    // mm band come out 60 mm wide, if the band has that room.
    const double w = h * aBande.Image.width() / std::max(1, aBande.Image.height());
    aPainter.drawImage(QRectF(aRect.left(), aRect.top(), std::min(w, aRect.width()), h), aBande.Image);
    return;
  }
  aPainter.setFont(Police(aBande.TaillePolice, aBande.Gras));
  const double espace = Mm(kEspaceCelluleMm);
  const std::vector<QRectF> rects = Cellules(aBande, aRect);
  for (size_t i = 0; i < rects.size(); ++i) {
    const TzdofCellule& c = aBande.Cellules[i];
    // The fill comes first, then the frame, then the text, so that neither covers what is drawn
    // after it.
    if (c.Fond) aPainter.fillRect(rects[i], *c.Fond);
    if (c.Cadre) {
      QPen pen(Qt::black);
      pen.setWidthF(Mm(0.2));
      aPainter.setPen(pen);
      aPainter.setBrush(Qt::NoBrush);
      aPainter.drawRect(rects[i]);
    }
    aPainter.setPen(Qt::black);
    aPainter.drawText(rects[i].adjusted(espace, espace, -espace, -espace), static_cast<int>(c.Alignement) | kDrapeauxTexte,
                      c.Texte);
  }
}

void TzdofMiseEnPage::Peint(QPainter& aPainter, int aIndex) const {
  const TzdofPage& page = GetPage(aIndex);
  const TzdofSection& section = mpRapport.Sections[static_cast<size_t>(page.Section)];
  aPainter.save();
  aPainter.setClipRect(QRectF(QPointF(0, 0), mpTaillePage));
  for (const TzdofPlace& p : page.Places) {
    const auto& bandes = p.EnTete ? section.EnTete : section.Bandes;
    PeintBande(aPainter, bandes[static_cast<size_t>(p.Bande)], p.Rect);
  }
  // Numbers run through the whole report, not per section. The total is known because the
  // constructor has already laid out all pages.
  const QString pied = mpRapport.Pied(section, aIndex + 1, GetPageCount());
  if (!pied.isEmpty()) {
    aPainter.setFont(Police(kPolicePied, false));
    aPainter.setPen(Qt::black);
    aPainter.drawText(QRectF(mpZone.left(), mpZone.bottom() - mpHauteurPied, mpZone.width(), mpHauteurPied),
                      Qt::AlignHCenter | Qt::AlignBottom, pied);
  }
  aPainter.restore();
}

bool zdofImprime(const TzdofRapport& aRapport, QPrinter& aPrinter) {
  // With the full page, the painter's origin is the paper's corner; the layout adds the margins
  // itself. These settings must precede begin().
  aPrinter.setFullPage(true);
  aPrinter.setPageSize(QPageSize(QPageSize::A4));
  aPrinter.setPageOrientation(QPageLayout::Portrait);
  QPainter painter;
  if (!painter.begin(&aPrinter)) return false;
  const TzdofMiseEnPage miseEnPage(aRapport, aPrinter.resolution());
  int premiere = 1;
  int derniere = miseEnPage.GetPageCount();
  if (aPrinter.printRange() == QPrinter::PageRange && aPrinter.fromPage() > 0) {
    // The range is cut to the pages that exist: 3 to 20 in a report of 12 pages prints 3 to 12.
    premiere = std::max(1, aPrinter.fromPage());
    derniere = std::min(derniere, aPrinter.toPage() > 0 ? aPrinter.toPage() : derniere);
  }
  for (int i = premiere; i <= derniere; ++i) {
    // begin() has already opened the first sheet, so a new one is asked for only between pages.
    if (i > premiere && !aPrinter.newPage()) return false;
    miseEnPage.Peint(painter, i - 1);
  }
  return painter.end();
}
