/*
 * Builds the printed report of the current référentiel in memory and shows it in a preview that
 * offers file exports. zdcgRapportReferentiel posts pending edits, opens two queries on the same
 * key and turns them into two sections: a first page with the criteria table, then the articles
 * grouped by titre and chapitre. Sections are lists of bands made of cells, and a report without
 * sections means there is nothing to print. The grouping relies on the row order set by
 * zdcgPrepareArticles.
 */
#include "app/forms/ReferentielRapport.h"

#include <QPixmap>

#include "app/Datas_dmd.h"
#include "app/G_CodeSaisie.h"
#include "app/Main_dmd.h"
#include "app/forms/zdcgImages.h"
#include "app/texts_fr.h"
#include "app/widgets/zdcgPalette.h"
#include "platform/data/zddataQuery.h"
#include "platform/office/report/zdofReportExport.h"

namespace {

QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }
QString Champ(const TzdDataSet& aDataSet, std::u16string_view aNom) {
  return QString::fromStdU16String(aDataSet.FieldByName(aNom).GetAsString());
}

// aLargeur is a share of the row, not a length. Without the last two arguments the cell has
// neither background nor frame.
TzdofCellule Cellule(const QString& aTexte, double aLargeur, Qt::Alignment aAlignement = Qt::AlignLeft | Qt::AlignVCenter,
                     std::optional<QColor> aFond = std::nullopt, bool aCadre = false) {
  TzdofCellule c;
  c.Texte = aTexte;
  c.Largeur = aLargeur;
  c.Alignement = aAlignement;
  c.Fond = aFond;
  c.Cadre = aCadre;
  return c;
}

TzdofBande Bande(TzdofGenreBande aGenre, std::vector<TzdofCellule> aCellules, double aPolice = 10, bool aGras = false) {
  TzdofBande b;
  b.Genre = aGenre;
  b.Cellules = std::move(aCellules);
  b.TaillePolice = aPolice;
  b.Gras = aGras;
  return b;
}

// Shares of the criteria table and of the article rows (the chapitres and
// détails indented under their titre).
constexpr double kDesignation = 6, kPourcentage = 1.2, kCouleur = 1.8;
// The three kinds of article row add up to the same total, 10, so their right edges line up: titre
// 1.2 + 8.8, chapitre 0.4 + 1.2 + 8.4, détail 0.8 + 1.2 + 8. Their numbers start at 0, 0.4 and
// 0.8. A change to one share has to keep the three sums equal.
constexpr double kNumero = 1.2, kTexte = 8, kRetrait = 0.4;
const QColor kFondTitres(225, 225, 225);
const QColor kFondTitre(235, 235, 235);

// Bands are laid out in the order they are pushed. aEvaluation must already be open; it is read
// from first row to last.
TzdofSection PremierePage(TzdDataSet& aReferentiel, TzdQuery& aEvaluation) {
  TzdofSection s;
  s.Bandes.push_back(Bande(TzdofGenreBande::Texte,
                           {Cellule(Tx(zdtx::RapportReferentiel), 1),
                            Cellule(Tx(zdtx::RapportProgramme), 1, Qt::AlignRight | Qt::AlignVCenter)},
                           14, true));
  TzdofBande image;
  image.Genre = TzdofGenreBande::Image;
  image.Image = zdcgLmg24().Image(2).pixmap(96, 96).toImage();
  image.HauteurMm = 20;
  image.EspaceAvantMm = 3;
  s.Bandes.push_back(image);
  TzdofBande nom = zdofBandeTexte(Champ(aReferentiel, u"RE_DESIGNATION"), 16, true, Qt::AlignHCenter | Qt::AlignVCenter);
  nom.EspaceAvantMm = 5;
  s.Bandes.push_back(nom);
  TzdofBande description = zdofBandeTexte(Champ(aReferentiel, u"RE_DESCRIPTION"), 10);
  description.EspaceAvantMm = 4;
  s.Bandes.push_back(description);
  TzdofBande criteres = zdofBandeTexte(Tx(zdtx::RapportCriteres), 12, true);
  criteres.EspaceAvantMm = 8;
  s.Bandes.push_back(criteres);
  // The heading uses the same three shares as the rows below, which keeps the columns aligned.
  // They add up to 9, so the designation takes 6/9, two thirds of the width.
  s.Bandes.push_back(Bande(TzdofGenreBande::Ligne,
                           {Cellule(Tx(zdtx::RapportDesignation), kDesignation, Qt::AlignLeft | Qt::AlignVCenter, kFondTitres, true),
                            Cellule(Tx(zdtx::RapportPourcentage), kPourcentage, Qt::AlignCenter, kFondTitres, true),
                            Cellule(Tx(zdtx::RapportCouleur), kCouleur, Qt::AlignCenter, kFondTitres, true)},
                           10, true));
  for (aEvaluation.First(); !aEvaluation.GetEof(); aEvaluation.Next()) {
    const TzdField& couleur = aEvaluation.FieldByName(u"RE_COULEUR");
    // An unset level is passed on as nullopt, which keeps it apart from level 0 for both the name
    // and the colour.
    const std::optional<int> niveau = couleur.GetIsNull() ? std::nullopt : std::optional<int>(couleur.GetAsInteger());
    s.Bandes.push_back(Bande(TzdofGenreBande::Ligne,
                             {Cellule(Champ(aEvaluation, u"RE_DESIGNATION"), kDesignation, Qt::AlignLeft | Qt::AlignVCenter,
                                      std::nullopt, true),
                              Cellule(Champ(aEvaluation, u"RE_POURCENTAGE"), kPourcentage, Qt::AlignCenter, std::nullopt, true),
                              Cellule(zdcgLevelName(niveau), kCouleur, Qt::AlignCenter, zdcgReportLevelColour(niveau), true)}));
  }
  s.PiedDePage = Tx(zdtx::RapportPiedPage1);
  return s;
}

// Makes a heading when a key differs from the previous row's. Rows (T1,C1), (T1,C1), (T1,C2),
// (T2,C3) give titre and chapitre headings, then none, then a chapitre heading, then both, with a
// détail under each. With no rows the section holds just its footer.
TzdofSection Articles(TzdQuery& aArticles) {
  TzdofSection s;
  // Forces both headings on the first row whatever its keys are, since the zeros below are
  // starting values and not real keys. It also drops the space above the first titre.
  bool premier = true;
  int64_t titre = 0, chapitre = 0;
  for (aArticles.First(); !aArticles.GetEof(); aArticles.Next()) {
    const int64_t t = aArticles.FieldByName(u"RT_COMPTEUR").GetAsLargeInt();
    const int64_t c = aArticles.FieldByName(u"RC_COMPTEUR").GetAsLargeInt();
    if (premier || t != titre) {
      TzdofBande b = Bande(TzdofGenreBande::EnTeteGroupe,
                           {Cellule(Champ(aArticles, u"RT_NUMERO"), kNumero, Qt::AlignLeft | Qt::AlignVCenter, kFondTitre),
                            Cellule(Champ(aArticles, u"RT_DESIGNATION"), kRetrait * 2 + kTexte,
                                    Qt::AlignLeft | Qt::AlignVCenter, kFondTitre)},
                           12, true);
      b.Niveau = 1;
      b.EspaceAvantMm = premier ? 0 : 5;
      s.Bandes.push_back(b);
    }
    // A change of titre opens a chapitre heading too, so détails do not follow directly under a
    // titre.
    if (premier || t != titre || c != chapitre) {
      TzdofBande b = Bande(TzdofGenreBande::EnTeteGroupe,
                           {Cellule(QString(), kRetrait), Cellule(Champ(aArticles, u"RC_NUMERO"), kNumero),
                            Cellule(Champ(aArticles, u"RC_DESIGNATION"), kRetrait + kTexte)},
                           10.5, true);
      b.Niveau = 2;
      b.EspaceAvantMm = 2;
      s.Bandes.push_back(b);
    }
    // The remembered keys change only after both tests. Updating titre between them would hide the
    // change of titre from the chapitre test.
    premier = false;
    titre = t;
    chapitre = c;
    s.Bandes.push_back(Bande(TzdofGenreBande::Detail,
                             {Cellule(QString(), 2 * kRetrait), Cellule(Champ(aArticles, u"RD_NUMERO"), kNumero),
                              Cellule(Champ(aArticles, u"RD_DESIGNATION"), kTexte)},
                             9.5));
  }
  s.PiedDePage = Tx(zdtx::RapportPiedPage2);
  return s;
}

}  // namespace

// Sets the text only. The caller then gives RE_REFERENTIEL its value and opens the query, in that
// order.
void zdcgPrepareEvaluation(TzdQuery& aQuery) {
  aQuery.Close();
  aQuery.GetSQL().SetText(u"Select * from Referentiel_Evaluation\nWhere RE_REFERENTIEL=:RE_REFERENTIEL\nOrder by RE_COMPTEUR");
}

// The joins are inner ones, so a titre without chapitres, or a chapitre without détails, does not
// appear in the report. RT_COMPTEUR and RC_COMPTEUR in the order separate entries that share a
// number; without them their rows could mix and Articles would repeat the headings.
void zdcgPrepareArticles(TzdQuery& aQuery) {
  aQuery.Close();
  // Ordered down to the détail, so that every chapitre and détail comes
  // under its own titre and chapitre in number order, whatever path the
  // engine takes through the join.
  aQuery.GetSQL().SetText(
      u"Select *\nFrom Referentiel_Titre\n"
      u"Join Referentiel_Chapitre on Referentiel_Chapitre.RC_TITRE =  Referentiel_Titre.RT_COMPTEUR\n"
      u"Join Referentiel_Detail on Referentiel_Detail.RD_CHAPITRE = Referentiel_Chapitre.RC_COMPTEUR\n"
      u"Where RT_REFERENTIEL=:RT_REFERENTIEL\n"
      u"Order by RT_NUMERO, RT_COMPTEUR, RC_NUMERO, RC_COMPTEUR, RD_NUMERO");
}

TzdofRapport zdcgRapportReferentiel(TdmdDatas& aDatas, TdmdMain& aMain) {
  // The queries below read the database and not the tables' edit buffers, so edits still pending
  // at the four levels are posted first. Otherwise the report would miss them.
  ValideSaisie(aDatas.tblReferentiel);
  ValideSaisie(aDatas.tblReferentielTitre);
  ValideSaisie(aDatas.tblReferentielChapitre);
  ValideSaisie(aDatas.tblReferentielDetail);
  TzdofRapport rapport;
  TzdTable& referentiel = aDatas.tblReferentiel;
  // Without an open table or a current row the report goes back with no sections, which
  // zdcgImprimeReferentiel takes as nothing to show.
  if (!referentiel.GetActive() || referentiel.IsEmpty()) return rapport;
  rapport.Titre = Tx(zdtx::RapportReferentiel) + QStringLiteral(" - ") + Champ(referentiel, u"RE_DESIGNATION");
  const int64_t cle = referentiel.FieldByName(u"RE_COMPTEUR").GetAsLargeInt();

  // These queries live only for this call. The report keeps texts and colours of its own, so it
  // can be used after they are gone.
  TzdQuery qryEvaluation, qryReferentielArticles;
  qryEvaluation.SetDatabase(&aMain.dbMain);
  qryReferentielArticles.SetDatabase(&aMain.dbMain);
  zdcgPrepareEvaluation(qryEvaluation);
  qryEvaluation.ParamByName(u"RE_REFERENTIEL").SetAsLargeInt(cle);
  qryEvaluation.Open();
  zdcgPrepareArticles(qryReferentielArticles);
  qryReferentielArticles.ParamByName(u"RT_REFERENTIEL").SetAsLargeInt(cle);
  qryReferentielArticles.Open();

  // The order of the sections is the order of the pages, and each section carries its own footer
  // text.
  rapport.Sections.push_back(PremierePage(referentiel, qryEvaluation));
  rapport.Sections.push_back(Articles(qryReferentielArticles));
  return rapport;
}

// Each entry gives a name, a caption, a file filter, an extension and the function that writes the
// file. The list has three formats, or four when zdofDocxDisponible says that .docx can be
// written.
std::vector<TzdofExport> zdcgExportsRapport() {
  std::vector<TzdofExport> exports{
      {QStringLiteral("farPdf"), Tx(zdtx::ExportPdf), Tx(zdtx::FiltrePdf), QStringLiteral("pdf"), zdofExportePdf},
      {QStringLiteral("farOdt"), Tx(zdtx::ExportOdt), Tx(zdtx::FiltreOdt), QStringLiteral("odt"), zdofExporteOdt},
      {QStringLiteral("farRTF"), Tx(zdtx::ExportRtf), Tx(zdtx::FiltreRtf), QStringLiteral("rtf"), zdofExporteRtf}};
  if (zdofDocxDisponible())
    exports.push_back(
        {QStringLiteral("farDocx"), Tx(zdtx::ExportDocx), Tx(zdtx::FiltreDocx), QStringLiteral("docx"), zdofExporteDocx});
  return exports;
}

void zdcgImprimeReferentiel(TdmdDatas& aDatas, TdmdMain& aMain, QWidget* aParent) {
  const TzdofRapport rapport = zdcgRapportReferentiel(aDatas, aMain);
  // Without a current référentiel the command ends here, with no preview and no message.
  if (rapport.Sections.empty()) return;
  zdofApercu(rapport, aParent, zdcgExportsRapport());
}
