/*
 * Writes a report as PDF, ODT, RTF or DOCX. The PDF is drawn page by page from a computed layout;
 * the other three leave pagination to the reader and walk the bands in order, as paragraphs,
 * one-row tables or, except in DOCX, pictures. RTF keeps the footer's page fields, while ODT and
 * DOCX write the footer once at a section's end without its page part. PDF, ODT and RTF reach the
 * target only when a temporary file is committed, so a failed write leaves the old file in place.
 */
#include "platform/office/report/zdofReportExport.h"

#include <QBuffer>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <QSaveFile>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextDocumentWriter>
#include <QTextTable>
#include <QUrl>
#include <algorithm>
#include <map>

#include "platform/office/report/zdofReportRendu.h"

#ifdef ZD_OFFICE_DOCX
#include "platform/office/docx/zdofDocx.h"
#endif

namespace {

// The 210 mm of an A4 sheet less 10 mm on each side, which are the 567 twips of the RTF margins.
constexpr double kLargeurZoneMm = 190;
constexpr int kTwipsParMm10 = 567;  // twips in 10 mm
// Adding 0.5 before the cut rounds positive sizes to the nearest twip: 25.4 mm gives 1440.18 +
// 0.5, so 1440.
int Twips(double aMm) { return static_cast<int>(aMm * kTwipsParMm10 / 10.0 + 0.5); }

// aErreur may be null; the caller then learns of the failure from the returned false alone.
void Erreur(QString* aErreur, const QString& aTexte) {
  if (aErreur) *aErreur = aTexte;
}

// Opens the file that is renamed over aFichier on commit.
bool Ouvre(QSaveFile& aFichier, QString* aErreur) {
  if (aFichier.open(QIODevice::WriteOnly)) return true;
  Erreur(aErreur, aFichier.errorString());
  return false;
}

// Has to follow the last write: without commit, QSaveFile throws the data away and the target is
// not replaced.
bool Valide(QSaveFile& aFichier, QString* aErreur) {
  if (aFichier.commit()) return true;
  Erreur(aErreur, aFichier.errorString());
  return false;
}

// A band written as a plain paragraph rather than as a table row.
bool EstParagraphe(const TzdofBande& aBande) {
  if (aBande.Genre == TzdofGenreBande::Image) return false;
  if (aBande.Genre == TzdofGenreBande::Ligne || aBande.Genre == TzdofGenreBande::Detail) return false;
  // Several cells need columns, and a fill or frame needs a cell to carry it, so such bands become
  // tables. A true answer also promises that Cellules[0] exists, which the callers rely on.
  return aBande.Cellules.size() == 1 && !aBande.Cellules[0].Fond && !aBande.Cellules[0].Cadre;
}

// Each cell's fraction of the row, in cell order: widths 1 and 3 give 0.25 and 0.75. A negative
// width counts as 0, and a sum of 0 is replaced by 1, so the parts are then all 0 rather than the
// result of a division by zero.
std::vector<double> Parts(const TzdofBande& aBande) {
  double total = 0;
  for (const TzdofCellule& c : aBande.Cellules) total += std::max(0.0, c.Largeur);
  if (total <= 0) total = 1;
  std::vector<double> parts;
  for (const TzdofCellule& c : aBande.Cellules) parts.push_back(std::max(0.0, c.Largeur) / total);
  return parts;
}

// Every band of a section in the order the flowing formats write them: the
// page header once, then the bands.
std::vector<const TzdofBande*> Flux(const TzdofSection& aSection) {
  // The pointers lead into aSection, which must stay alive and unchanged while the list is used.
  std::vector<const TzdofBande*> bandes;
  for (const TzdofBande& b : aSection.EnTete) bandes.push_back(&b);
  for (const TzdofBande& b : aSection.Bandes) bandes.push_back(&b);
  return bandes;
}

QByteArray Png(const QImage& aImage) {
  QByteArray octets;
  QBuffer tampon(&octets);
  tampon.open(QIODevice::WriteOnly);
  aImage.save(&tampon, "PNG");
  return octets;
}

// --- RTF ---

void TexteRtf(QByteArray& aSortie, const QString& aTexte) {
  for (const QChar c : aTexte) {
    const char16_t u = c.unicode();
    if (u == '\\' || u == '{' || u == '}') {
      aSortie += '\\';
      aSortie += static_cast<char>(u);
    } else if (u == '\n') {
      aSortie += "\\line ";
    } else if (u == '\r') {
    } else if (u == '\t') {
      aSortie += "\\tab ";
    } else if (u < 0x80) {
      aSortie += static_cast<char>(u);
    } else {
      // \uN takes a signed 16-bit number; "?" stands for readers without
      // Unicode.
      aSortie += "\\u" + QByteArray::number(static_cast<int16_t>(u)) + "?";
    }
  }
}

// The value may also hold a vertical flag, hence the bit tests; anything neither centred nor right
// falls back to left.
const char* AlignementRtf(Qt::Alignment aAlignement) {
  if (aAlignement & Qt::AlignHCenter) return "\\qc";
  if (aAlignement & Qt::AlignRight) return "\\qr";
  return "\\ql";
}

// \plain clears the character format left by the band before, bold included. The size is in
// half-points, so 10 gives \fs20 and 10.25 gives \fs21. The closing space ends the last control
// word; without it the first letters or digits of the text would be read as part of it.
QByteArray Police(const TzdofBande& aBande) {
  QByteArray p = "\\plain\\f0\\fs" + QByteArray::number(static_cast<int>(aBande.TaillePolice * 2 + 0.5));
  if (aBande.Gras) p += "\\b";
  return p + " ";
}

// --- DOCX ---

void TexteXml(std::string& aSortie, const QString& aTexte) {
  const QByteArray utf8 = aTexte.toUtf8();
  for (const char c : utf8) {
    switch (c) {
      case '&': aSortie += "&amp;"; break;
      case '<': aSortie += "&lt;"; break;
      case '>': aSortie += "&gt;"; break;
      case '"': aSortie += "&quot;"; break;
      // The cast matters: where char is signed, the UTF-8 bytes of é are negative and would fail
      // the test against 0x20.
      default:
        // Control characters have no place in XML 1.0.
        if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') aSortie += c;
    }
  }
}

// Six digits without "#", as w:fill takes them: red 255, green 200 and blue 0 give FFC800. Padding
// keeps the 0 at two digits; alpha is left out.
std::string Hex(const QColor& aCouleur) {
  return QStringLiteral("%1%2%3")
      .arg(aCouleur.red(), 2, 16, QLatin1Char('0'))
      .arg(aCouleur.green(), 2, 16, QLatin1Char('0'))
      .arg(aCouleur.blue(), 2, 16, QLatin1Char('0'))
      .toUpper()
      .toStdString();
}

const char* AlignementDocx(Qt::Alignment aAlignement) {
  if (aAlignement & Qt::AlignHCenter) return "center";
  if (aAlignement & Qt::AlignRight) return "right";
  return "left";
}

// aSuivant keeps the paragraph on the same page as the next one. The elements inside w:pPr and
// w:rPr follow the order the schema demands, so a new property has to go in at its proper place.
void ParagrapheDocx(std::string& aSortie, const TzdofBande& aBande, const TzdofCellule& aCellule, bool aSuivant) {
  aSortie += "<w:p><w:pPr>";
  if (aSuivant) aSortie += "<w:keepNext/>";
  aSortie += std::string("<w:jc w:val=\"") + AlignementDocx(aCellule.Alignement) + "\"/></w:pPr>";
  std::string proprietes = "<w:rPr>";
  if (aBande.Gras) proprietes += "<w:b/>";
  proprietes += "<w:sz w:val=\"" + std::to_string(static_cast<int>(aBande.TaillePolice * 2 + 0.5)) + "\"/></w:rPr>";
  // TexteXml drops newlines, so the text is split first: "a\nb" gives two runs, the second opened
  // by w:br. An empty text still gives one run.
  const QStringList lignes = aCellule.Texte.split(QLatin1Char('\n'));
  for (qsizetype i = 0; i < lignes.size(); ++i) {
    aSortie += "<w:r>" + proprietes;
    if (i > 0) aSortie += "<w:br/>";
    aSortie += "<w:t xml:space=\"preserve\">";
    TexteXml(aSortie, lignes[i]);
    aSortie += "</w:t></w:r>";
  }
  aSortie += "</w:p>";
}

}  // namespace

QString zdofPiedSansPages(const TzdofRapport& aRapport, const TzdofSection& aSection) {
  const std::vector<TzdofMorceauPied> morceaux = zdofMorceauxPied(aRapport, aSection);
  const bool avecPages = std::any_of(morceaux.begin(), morceaux.end(),
                                     [](const TzdofMorceauPied& m) { return m.Genre != TzdofMorceauPied::Litteral; });
  // With no page field in the pattern, the 1 and 1 have nothing to replace.
  if (!avecPages) return aRapport.Pied(aSection, 1, 1);
  QString avant;
  for (const TzdofMorceauPied& m : morceaux) {
    if (m.Genre != TzdofMorceauPied::Litteral) break;
    avant += m.Texte;
  }
  // The words that introduce the first field go with it, back to the last " - ": "Ventes - Page
  // [Page#] / [TotalPages#]" leaves "Ventes - Page " and then "Ventes". Without a dash the whole
  // leading text stays; a pattern that opens with a field gives an empty footer.
  const qsizetype tiret = avant.lastIndexOf(QStringLiteral(" - "));
  if (tiret >= 0) avant.truncate(tiret);
  return avant.trimmed();
}

bool zdofExportePdf(const TzdofRapport& aRapport, const QString& aFichier, QString* aErreur) {
  QSaveFile fichier(aFichier);
  if (!Ouvre(fichier, aErreur)) return false;
  {
    // Writer and painter live in an inner scope so that the PDF is finished and both are gone
    // before the file is committed.
    QPdfWriter pdf(&fichier);
    pdf.setPageSize(QPageSize(QPageSize::A4));
    pdf.setPageOrientation(QPageLayout::Portrait);
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    // Must precede the layout below, which is computed for this resolution and would otherwise not
    // match the device.
    pdf.setResolution(300);
    pdf.setTitle(aRapport.Titre);
    QPainter painter;
    if (!painter.begin(&pdf)) {
      fichier.cancelWriting();
      Erreur(aErreur, QStringLiteral("PDF"));
      return false;
    }
    const TzdofMiseEnPage miseEnPage(aRapport, pdf.resolution());
    for (int i = 0; i < miseEnPage.GetPageCount(); ++i) {
      // begin has already opened the first page, so three pages take two calls.
      if (i > 0) pdf.newPage();
      miseEnPage.Peint(painter, i);
    }
    painter.end();
  }
  return Valide(fichier, aErreur);
}

bool zdofExporteOdt(const TzdofRapport& aRapport, const QString& aFichier, QString* aErreur) {
  QTextDocument document;
  document.setMetaInformation(QTextDocument::DocumentTitle, aRapport.Titre);
  QTextCursor curseur(&document);
  // A new QTextDocument already holds one empty block; the first band takes it over, or a blank
  // line would stand above it.
  bool premier = true;
  // Set when a later section starts and used up by its first block, so the page break lands there
  // whether a picture, a paragraph or a table comes first.
  bool sautDePage = false;
  int images = 0;
  // Starts a block after whatever the cursor stands on (a table or the
  // first, empty block).
  auto nouveauBloc = [&](QTextBlockFormat aFormat) {
    // insertTable leaves the cursor inside the table; without this move the next block would land
    // in a cell.
    curseur.movePosition(QTextCursor::End);
    if (sautDePage) aFormat.setPageBreakPolicy(QTextFormat::PageBreak_AlwaysBefore);
    sautDePage = false;
    if (premier) curseur.setBlockFormat(aFormat);
    else curseur.insertBlock(aFormat);
    premier = false;
  };
  auto formatTexte = [](const TzdofBande& b) {
    QTextCharFormat f;
    f.setFontFamilies({QStringLiteral("DejaVu Sans")});
    f.setFontPointSize(b.TaillePolice);
    f.setFontWeight(b.Gras ? QFont::Bold : QFont::Normal);
    return f;
  };
  for (size_t s = 0; s < aRapport.Sections.size(); ++s) {
    const TzdofSection& section = aRapport.Sections[s];
    sautDePage = s > 0;
    for (const TzdofBande* b : Flux(section)) {
      if (b->Genre == TzdofGenreBande::Image) {
        nouveauBloc(QTextBlockFormat());
        if (b->Image.isNull()) continue;
        // The document finds pictures by name, so the counter runs over the whole report to keep
        // one from replacing another.
        const QString nom = QStringLiteral("image%1.png").arg(++images);
        document.addResource(QTextDocument::ImageResource, QUrl(nom), b->Image);
        QTextImageFormat image;
        image.setName(nom);
        // Points: the ODF writer gives the size in points.
        image.setHeight(b->HauteurMm * 72 / 25.4);
        // A height of 25.4 mm gives 72 points, and a picture of 400 x 200 pixels is then 144
        // points wide.
        image.setWidth(b->HauteurMm * 72 / 25.4 * b->Image.width() / std::max(1, b->Image.height()));
        curseur.insertImage(image);
        continue;
      }
      if (EstParagraphe(*b)) {
        QTextBlockFormat bloc;
        // The mask strips the vertical centring that cells have by default, which means nothing
        // for a block.
        bloc.setAlignment(b->Cellules[0].Alignement & Qt::AlignHorizontal_Mask);
        bloc.setTopMargin(b->EspaceAvantMm * 72 / 25.4);
        nouveauBloc(bloc);
        curseur.insertText(b->Cellules[0].Texte, formatTexte(*b));
        continue;
      }
      // A table of one row per band: its columns are the band's shares.
      nouveauBloc(QTextBlockFormat());
      QTextTableFormat tableau;
      QList<QTextLength> largeurs;
      for (const double p : Parts(*b)) largeurs << QTextLength(QTextLength::PercentageLength, p * 100);
      tableau.setColumnWidthConstraints(largeurs);
      tableau.setWidth(QTextLength(QTextLength::PercentageLength, 100));
      tableau.setCellSpacing(0);
      tableau.setCellPadding(2);
      // The border is set on the table as a whole, so one framed cell gives the whole row a
      // border.
      const bool cadre = std::any_of(b->Cellules.begin(), b->Cellules.end(), [](const TzdofCellule& c) { return c.Cadre; });
      tableau.setBorder(cadre ? 0.5 : 0);
      tableau.setBorderStyle(cadre ? QTextFrameFormat::BorderStyle_Solid : QTextFrameFormat::BorderStyle_None);
      QTextTable* table = curseur.insertTable(1, static_cast<int>(b->Cellules.size()), tableau);
      for (size_t i = 0; i < b->Cellules.size(); ++i) {
        const TzdofCellule& c = b->Cellules[i];
        QTextTableCell cellule = table->cellAt(0, static_cast<int>(i));
        if (c.Fond) {
          // format() answers a copy: the fill takes effect only once setFormat puts it back.
          QTextTableCellFormat fc = cellule.format().toTableCellFormat();
          fc.setBackground(*c.Fond);
          cellule.setFormat(fc);
        }
        QTextCursor dans = cellule.firstCursorPosition();
        QTextBlockFormat bloc;
        bloc.setAlignment(c.Alignement & Qt::AlignHorizontal_Mask);
        dans.setBlockFormat(bloc);
        dans.insertText(c.Texte, formatTexte(*b));
      }
    }
    const QString pied = zdofPiedSansPages(aRapport, section);
    if (!pied.isEmpty()) {
      QTextBlockFormat bloc;
      bloc.setAlignment(Qt::AlignHCenter);
      bloc.setTopMargin(12);
      nouveauBloc(bloc);
      QTextCharFormat f;
      f.setFontPointSize(8);
      curseur.insertText(pied, f);
    }
  }

  // The ODF writer closes its device when done: it writes to memory, and
  // the file is written whole from there.
  QByteArray octets;
  {
    QBuffer tampon(&octets);
    tampon.open(QIODevice::WriteOnly);
    QTextDocumentWriter ecrivain(&tampon, "odf");
    if (!ecrivain.write(&document)) {
      Erreur(aErreur, QStringLiteral("ODF"));
      return false;
    }
  }
  // Opened only now, so a conversion that fails creates no temporary file.
  QSaveFile fichier(aFichier);
  if (!Ouvre(fichier, aErreur)) return false;
  // A short write counts as a failure too, since a truncated file must not replace the target.
  if (fichier.write(octets) != octets.size()) {
    Erreur(aErreur, fichier.errorString());
    fichier.cancelWriting();
    return false;
  }
  return Valide(fichier, aErreur);
}

QByteArray zdofTexteRtf(const TzdofRapport& aRapport) {
  // The colour table: entry 0 is the reader's automatic colour.
  std::map<QRgb, int> couleurs;
  // The colour table stands in the header, so the fills are collected before any row is written.
  // The map merges equal colours; the zeros stored here become 1, 2, 3 in the loop below, which
  // writes the entries in that same order.
  for (const TzdofSection& s : aRapport.Sections)
    for (const TzdofBande* b : Flux(s))
      for (const TzdofCellule& c : b->Cellules)
        if (c.Fond) couleurs.emplace(c.Fond->rgb(), 0);
  QByteArray rtf = "{\\rtf1\\ansi\\ansicpg1252\\deff0\\uc1{\\fonttbl{\\f0\\fswiss\\fcharset0 DejaVu Sans;}}{\\colortbl;";
  int numero = 0;
  for (auto& [rgb, indice] : couleurs) {
    indice = ++numero;
    rtf += "\\red" + QByteArray::number(qRed(rgb)) + "\\green" + QByteArray::number(qGreen(rgb)) + "\\blue" +
           QByteArray::number(qBlue(rgb)) + ";";
  }
  rtf += "}{\\info{\\title ";
  TexteRtf(rtf, aRapport.Titre);
  rtf += "}}\n\\paperw11906\\paperh16838\\margl567\\margr567\\margt567\\margb567\\widowctrl\n";
  const int largeur = Twips(kLargeurZoneMm);
  for (size_t s = 0; s < aRapport.Sections.size(); ++s) {
    const TzdofSection& section = aRapport.Sections[s];
    // \sect closes the section before. \sectd then resets the section settings, which is why page
    // size and margins are given again each time.
    if (s > 0) rtf += "\\sect";
    rtf += "\\sectd\\sbkpage\\pgwsxn11906\\pghsxn16838\\marglsxn567\\margrsxn567\\margtsxn567\\margbsxn567\n";
    rtf += "{\\footer\\pard\\plain\\qc\\f0\\fs16 ";
    // Takes the pieces rather than Pied because the reader computes the page numbers; the 1 is the
    // result stored until it does.
    for (const TzdofMorceauPied& m : zdofMorceauxPied(aRapport, section)) {
      switch (m.Genre) {
        case TzdofMorceauPied::Litteral: TexteRtf(rtf, m.Texte); break;
        case TzdofMorceauPied::Page: rtf += "{\\field{\\*\\fldinst PAGE}{\\fldrslt 1}}"; break;
        case TzdofMorceauPied::Pages: rtf += "{\\field{\\*\\fldinst NUMPAGES}{\\fldrslt 1}}"; break;
      }
    }
    rtf += "\\par}\n";
    for (const TzdofBande* b : Flux(section)) {
      const QByteArray espace = "\\sb" + QByteArray::number(Twips(b->EspaceAvantMm));
      if (b->Genre == TzdofGenreBande::Image) {
        if (b->Image.isNull()) continue;
        const int h = Twips(b->HauteurMm);
        // The goal sizes are in twips while \picw and \pich are in pixels: 25.4 mm and 400 x 200
        // pixels give h 1440 and w 2880.
        const int w = h * b->Image.width() / std::max(1, b->Image.height());
        rtf += "\\pard\\plain" + espace + " {\\pict\\pngblip\\picw" + QByteArray::number(b->Image.width()) + "\\pich" +
               QByteArray::number(b->Image.height()) + "\\picwgoal" + QByteArray::number(w) + "\\pichgoal" +
               QByteArray::number(h) + "\n" + Png(b->Image).toHex() + "}\\par\n";
        continue;
      }
      if (EstParagraphe(*b)) {
        const TzdofCellule& c = b->Cellules[0];
        rtf += "\\pard" + espace + (b->Genre == TzdofGenreBande::EnTeteGroupe ? "\\keepn" : "") + AlignementRtf(c.Alignement) +
               Police(*b);
        TexteRtf(rtf, c.Texte);
        rtf += "\\par\n";
        continue;
      }
      // Each band defines its own row, so shares can differ from one to the next. The cell
      // descriptions come first, each closed by \cellx, then the contents in the same order, each
      // closed by \cell; the two counts must agree.
      rtf += "\\trowd\\trgaph57\\trleft0";
      if (b->Genre == TzdofGenreBande::EnTeteGroupe) rtf += "\\trkeepfollow";
      const std::vector<double> parts = Parts(*b);
      double cumul = 0;
      for (size_t i = 0; i < parts.size(); ++i) {
        const TzdofCellule& c = b->Cellules[i];
        if (c.Cadre) rtf += "\\clbrdrt\\brdrs\\brdrw10\\clbrdrl\\brdrs\\brdrw10\\clbrdrb\\brdrs\\brdrw10\\clbrdrr\\brdrs\\brdrw10";
        // The key is there already, since the first pass walked the same bands and cells.
        if (c.Fond) rtf += "\\clcbpat" + QByteArray::number(couleurs[c.Fond->rgb()]);
        cumul += parts[i];
        // \cellx is the cell's right edge, not its width: shares 1 and 3 over 10773 twips give
        // 2693 and 10773. Rounding the running sum keeps the errors from adding up.
        rtf += "\\cellx" + QByteArray::number(static_cast<int>(largeur * cumul + 0.5));
      }
      rtf += "\n";
      for (const TzdofCellule& c : b->Cellules) {
        rtf += QByteArray("\\pard\\intbl") + AlignementRtf(c.Alignement) + Police(*b);
        TexteRtf(rtf, c.Texte);
        rtf += "\\cell\n";
      }
      rtf += "\\row\n";
    }
  }
  rtf += "\\pard\\par}\n";
  return rtf;
}

bool zdofExporteRtf(const TzdofRapport& aRapport, const QString& aFichier, QString* aErreur) {
  const QByteArray rtf = zdofTexteRtf(aRapport);
  QSaveFile fichier(aFichier);
  if (!Ouvre(fichier, aErreur)) return false;
  if (fichier.write(rtf) != rtf.size()) {
    Erreur(aErreur, fichier.errorString());
    fichier.cancelWriting();
    return false;
  }
  return Valide(fichier, aErreur);
}

std::string zdofCorpsDocx(const TzdofRapport& aRapport) {
  std::string corps;
  const int largeur = Twips(kLargeurZoneMm);
  for (size_t s = 0; s < aRapport.Sections.size(); ++s) {
    const TzdofSection& section = aRapport.Sections[s];
    // The break is an ordinary paragraph, not a new DOCX section, so no footer can be tied to it;
    // the footer text closes the section's flow instead.
    if (s > 0) corps += "<w:p><w:r><w:br w:type=\"page\"/></w:r></w:p>";
    for (const TzdofBande* b : Flux(section)) {
      // Pictures need a part of their own in the package; the flow keeps
      // the texts.
      if (b->Genre == TzdofGenreBande::Image) continue;
      if (EstParagraphe(*b)) {
        ParagrapheDocx(corps, *b, b->Cellules[0], b->Genre == TzdofGenreBande::EnTeteGroupe);
        continue;
      }
      const std::vector<double> parts = Parts(*b);
      corps += "<w:tbl><w:tblPr><w:tblW w:w=\"" + std::to_string(largeur) +
               "\" w:type=\"dxa\"/><w:tblLayout w:type=\"fixed\"/></w:tblPr><w:tblGrid>";
      // Cut rather than rounded, so the columns stay within the table's width: shares 1 and 3 give
      // 2693 and 8079, 10772 of the 10773. The w:tcW below repeats the formula and has to stay
      // equal to it.
      for (const double p : parts) corps += "<w:gridCol w:w=\"" + std::to_string(static_cast<int>(largeur * p)) + "\"/>";
      corps += "</w:tblGrid><w:tr>";
      if (b->Genre == TzdofGenreBande::EnTeteGroupe) corps += "<w:trPr><w:cantSplit/></w:trPr>";
      for (size_t i = 0; i < parts.size(); ++i) {
        const TzdofCellule& c = b->Cellules[i];
        corps += "<w:tc><w:tcPr><w:tcW w:w=\"" + std::to_string(static_cast<int>(largeur * parts[i])) + "\" w:type=\"dxa\"/>";
        if (c.Cadre) {
          corps += "<w:tcBorders>";
          for (const char* cote : {"top", "left", "bottom", "right"})
            corps += std::string("<w:") + cote + " w:val=\"single\" w:sz=\"4\" w:space=\"0\" w:color=\"000000\"/>";
          corps += "</w:tcBorders>";
        }
        if (c.Fond) corps += "<w:shd w:val=\"clear\" w:color=\"auto\" w:fill=\"" + Hex(*c.Fond) + "\"/>";
        corps += "</w:tcPr>";
        // A table cell needs a paragraph even when its text is empty, and ParagrapheDocx writes
        // one in that case too.
        ParagrapheDocx(corps, *b, c, b->Genre == TzdofGenreBande::EnTeteGroupe);
        corps += "</w:tc>";
      }
      corps += "</w:tr></w:tbl>";
    }
    const QString pied = zdofPiedSansPages(aRapport, section);
    // Written even when pied is empty; the 8 points match the footers of the ODT and the RTF.
    TzdofBande bandePied = zdofBandeTexte(pied, 8, false, Qt::AlignHCenter);
    // A paragraph also closes a table that would end the body.
    ParagrapheDocx(corps, bandePied, bandePied.Cellules[0], false);
  }
  return corps;
}

bool zdofDocxDisponible() {
#ifdef ZD_OFFICE_DOCX
  return true;
#else
  return false;
#endif
}

bool zdofExporteDocx(const TzdofRapport& aRapport, const QString& aFichier, QString* aErreur) {
#ifdef ZD_OFFICE_DOCX
  // Failures arrive here as exceptions and are turned into the false and message that the other
  // exports give.
  try {
    auto document = TzdofDocx::Nouveau(zdofCorpsDocx(aRapport));
    // Going through UTF-16 keeps accented file names intact whatever the system's narrow encoding.
    document.Enregistre(std::filesystem::path(aFichier.toStdU16String()));
    return true;
  } catch (const std::exception& e) {
    Erreur(aErreur, QString::fromUtf8(e.what()));
    return false;
  }
#else
  (void)aRapport;
  (void)aFichier;
  Erreur(aErreur, QStringLiteral("DOCX"));
  return false;
#endif
}
