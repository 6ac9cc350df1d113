// A small report model: sections of bands laid out top to bottom on A4
// pages. A band is a row of cells (a text line, a table row, a group
// header, a détail that stretches to its text) or a picture; each section
// starts on a new page, repeats its page header on each of its pages and
// has its own footer, whose "[Date]", "[Page#]" and "[TotalPages#]" are
// replaced when a page is drawn (page numbers count over the whole report).
//
// The model holds only what is printed: the renderer (zdofReportRendu.h)
// paginates it on any paint device, the exports (zdofReportExport.h) write
// it as a document of their own format.
#pragma once

#include <QColor>
#include <QDate>
#include <QImage>
#include <QString>
#include <optional>
#include <vector>

// One cell of a band: a share of the band's width.
struct TzdofCellule {
  QString Texte;
  // The cell's share: a band's shares are summed and the width split
  // accordingly.
  double Largeur = 1;
  Qt::Alignment Alignement = Qt::AlignLeft | Qt::AlignVCenter;
  // Filled behind the text; none leaves the page's white.
  std::optional<QColor> Fond;
  // A thin frame around the cell.
  bool Cadre = false;
};

enum class TzdofGenreBande {
  Texte,         // a line of text (one cell, or several side by side)
  Ligne,         // a table row: same height for its cells
  EnTeteGroupe,  // a group header: never left alone at the bottom of a page
  Detail,        // a row that stretches to its longest text
  Image          // a picture, HauteurMm high, its width kept in proportion
};

struct TzdofBande {
  TzdofGenreBande Genre = TzdofGenreBande::Texte;
  std::vector<TzdofCellule> Cellules;
  double TaillePolice = 10;  // points
  bool Gras = false;
  // Group level of a header (1 the outer group, 2 the inner one): the
  // exports make headings of them.
  int Niveau = 0;
  QImage Image;
  double HauteurMm = 0;
  // Space left above the band.
  double EspaceAvantMm = 0;
};

struct TzdofSection {
  // Repeated at the top of each page of the section.
  std::vector<TzdofBande> EnTete;
  std::vector<TzdofBande> Bandes;
  // "[Date]", "[Page#]" and "[TotalPages#]" are replaced on each page.
  QString PiedDePage;
};

struct TzdofRapport {
  QString Titre;
  QDate Date = QDate::currentDate();
  std::vector<TzdofSection> Sections;

  // A section's footer on page aPage (from 1) of aPages.
  QString Pied(const TzdofSection& aSection, int aPage, int aPages) const;
  // The date as the footer shows it (dd/MM/yyyy).
  QString TexteDate() const;
};

// A footer cut into plain text and page fields, for the formats that have
// fields of their own for the page number and the page count.
struct TzdofMorceauPied {
  enum TGenre { Litteral, Page, Pages };
  TGenre Genre = Litteral;
  QString Texte;
};
std::vector<TzdofMorceauPied> zdofMorceauxPied(const TzdofRapport& aRapport, const TzdofSection& aSection);

// A band from one cell of text.
TzdofBande zdofBandeTexte(const QString& aTexte, double aTaillePolice = 10, bool aGras = false,
                          Qt::Alignment aAlignement = Qt::AlignLeft | Qt::AlignVCenter);
