// The paginating renderer of a report: A4 portrait, 10 mm margins, in the
// device units of a resolution given in dots per inch. One layout serves
// the preview and the printers (zdofImprime), the PDF and the page images.
#pragma once

#include <QRectF>
#include <QSizeF>
#include <vector>

#include "platform/office/report/zdofReport.h"

class QPainter;
class QPrinter;
class QFont;

// Where a band landed on a page.
struct TzdofPlace {
  int Section = 0;
  int Bande = 0;        // index in the section's EnTete or Bandes
  bool EnTete = false;  // a band of the page header
  QRectF Rect;          // device units, page's top left corner at (0, 0)
};

struct TzdofPage {
  int Section = 0;
  std::vector<TzdofPlace> Places;
};

class TzdofMiseEnPage {
 public:
  // Lays the report out; it must outlive the layout.
  TzdofMiseEnPage(const TzdofRapport& aRapport, double aDpi);

  int GetPageCount() const { return static_cast<int>(mpPages.size()); }
  const TzdofPage& GetPage(int aIndex) const { return mpPages.at(static_cast<size_t>(aIndex)); }
  // The whole page and the area inside the margins, in device units.
  QSizeF GetTaillePage() const { return mpTaillePage; }
  QRectF GetZone() const { return mpZone; }
  // Millimetres in device units.
  double Mm(double aMm) const { return aMm * mpDpi / 25.4; }
  // The cells of a band placed in aRect, left to right.
  std::vector<QRectF> Cellules(const TzdofBande& aBande, const QRectF& aRect) const;

  // Draws page aIndex (from 0) with its footer; the painter's origin is the
  // page's top left corner and its unit the layout's device unit.
  void Peint(QPainter& aPainter, int aIndex) const;

 private:
  QFont Police(double aPoints, bool aGras) const;
  double HauteurBande(const TzdofBande& aBande) const;
  void PeintBande(QPainter& aPainter, const TzdofBande& aBande, const QRectF& aRect) const;

  const TzdofRapport& mpRapport;
  double mpDpi;
  QSizeF mpTaillePage;
  QRectF mpZone;
  double mpHauteurPied = 0;
  std::vector<TzdofPage> mpPages;
};

// Prints every page, or the printer's page range when one is set, on A4
// from the paper's corner. False when the printer cannot be opened.
bool zdofImprime(const TzdofRapport& aRapport, QPrinter& aPrinter);
