/*
 * Fills a .docx template with the current projet's data and hands the result to the desktop.
 * zdcgEditeRapportWord settles the template and the output path, then calls zdcgEcritRapportWord,
 * which checks the template, replaces the placeholders and fills tables 9 to 24 before saving. The
 * helpers read lists and items through one shared query, aDatas.qry1, so a result must be finished
 * with before the next one is opened. Tables, rows and cells are numbered from 1, and the template
 * check has to ask for the same positions as the writers use.
 */
#include "app/forms/RapportWord.h"

#include <QDate>
#include <QDesktopServices>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QLocale>
#include <QStandardPaths>
#include <QUrl>
#include <array>

#include "app/Datas_dmd.h"
#include "app/G_CodeSaisie.h"
#include "app/texts_fr.h"
#include "app/widgets/zdcgDataText.h"
#include "app/zdcgChemins.h"
#include "app/zdcgMessages.h"
#include "app/forms/zdcgBoitesMessage.h"
#include "platform/data/zddataQuery.h"
#include "platform/data/zddataTable.h"

namespace {

QString Tx(const char* aTexte) { return QString::fromUtf8(aTexte); }
std::u16string U(const QString& aTexte) { return aTexte.toStdU16String(); }

// A SWOT list: its table and the palettes of its NI, NR and NP cells.
struct TzdcgListe {
  const char16_t* Table;
  std::array<const char16_t*, 3> Palettes;
};

// The three palettes follow the order NI, NR, NP. With these, a level 3 is green in the PS_NI cell
// but red in the PS_NR cell, because "VR" reads the scale backwards.
constexpr TzdcgListe kForces{u"Projet_Sw_Force", {u"RV", u"VR", u"RV"}};
constexpr TzdcgListe kFaiblesses{u"Projet_Sw_Faiblesse", {u"VR", u"VR", u"VR"}};
constexpr TzdcgListe kOpportunites{u"Projet_Sw_Opportunite", {u"RV", u"VR", u"RV"}};
constexpr TzdcgListe kMenaces{u"Projet_Sw_Menace", {u"VR", u"VR", u"VR"}};
// The forces beside the opportunités (table 19) take "VR" for all three.
constexpr TzdcgListe kForcesVR{u"Projet_Sw_Force", {u"VR", u"VR", u"VR"}};

// A crossing: its pair table's two lists, its text field and item table.
struct TzdcgCroisement {
  // The text goes to Table + 1 and the items to Table + 2, so the entries of kCroisements must
  // stay three apart.
  int Table;  // the pair table; text and items follow it
  TzdcgListe Gauche, Droite;
  const char16_t* Texte;
  const char16_t* Elements;
};

// Gauche fills cells 1 to 4 of the pair table and Droite cells 5 to 8. The first crossing takes
// tables 13, 14 and 15, the second starts at 16, and the last ends at 24, the table count the
// template check asks for.
const TzdcgCroisement kCroisements[] = {
    {13, kForces, kFaiblesses, u"PR_TXT_FF", u"Projet_Sw_FF"},
    {16, kOpportunites, kMenaces, u"PR_TXT_OM", u"Projet_Sw_OM"},
    {19, kOpportunites, kForcesVR, u"PR_TXT_FO", u"Projet_Sw_FO"},
    {22, kMenaces, kFaiblesses, u"PR_TXT_FM", u"Projet_Sw_FM"},
};

// The index of a field here is also its index in Palettes and its cell offset: PS_NR, index 1,
// takes Palettes[1] and goes to cell aColonne + 2. Reordering one means reordering the others.
const char16_t* const kNiveaux[3] = {u"PS_NI", u"PS_NR", u"PS_NP"};

int64_t ProjetCourant(TdmdDatas& aDatas) { return aDatas.tblProjet.FieldByName(u"PR_COMPTEUR").GetAsLargeInt(); }

std::u16string Champ(TdmdDatas& aDatas, std::u16string_view aNom) {
  return aDatas.tblProjet.FieldByName(aNom).GetAsString();
}

// qry1 on aTable's rows for the current projet.
void OuvreSurProjet(TdmdDatas& aDatas, std::u16string_view aDebut, std::u16string_view aTable,
                    std::u16string_view aFin, std::u16string_view aParametre) {
  // Whatever qry1 held is closed and lost here, so this must not be called while a loop is still
  // walking qry1. The SQL is complete before the parameter is looked up by name, and aParametre
  // must be the name written in aFin. aTable is joined into the SQL text as it stands, so it has
  // to be a table name.
  TzdQuery& q = aDatas.qry1;
  q.Close();
  q.GetSQL().Clear();
  q.GetSQL().Add(aDebut);
  q.GetSQL().Add(u"From " + std::u16string(aTable));
  q.GetSQL().Add(aFin);
  q.ParamByName(aParametre).SetAsLargeInt(ProjetCourant(aDatas));
  q.Open();
}

void OuvreListe(TdmdDatas& aDatas, std::u16string_view aTable) {
  OuvreSurProjet(aDatas, u"Select *", aTable, u"Where PS_PROJET = :PS_PROJET", u"PS_PROJET");
}

// The current item of qry1 into cells aColonne (name) to aColonne + 3
// (levels, coloured) of row aLigne.
void EcritElement(TzdofDocx& aDoc, TdmdDatas& aDatas, int aTable, int aColonne, int aLigne,
                  const TzdcgListe& aListe) {
  TzdQuery& q = aDatas.qry1;
  aDoc.EcritCellule(aTable, aColonne, aLigne, q.FieldByName(u"PS_NOM").GetAsString());
  for (int i = 0; i < 3; ++i) {
    const TzdField& niveau = q.FieldByName(kNiveaux[i]);
    aDoc.EcritCellule(aTable, aColonne + 1 + i, aLigne, niveau.GetAsString());
  }
  // Colours come after the three texts. NULL is tested before the value is read as a number, so an
  // unset level cannot pass for level 0, which has a colour of its own.
  for (int i = 0; i < 3; ++i) {
    const TzdField& niveau = q.FieldByName(kNiveaux[i]);
    if (niveau.GetIsNull()) continue;
    if (const auto couleur = CouleurNiveau(aListe.Palettes[static_cast<size_t>(i)], niveau.GetAsInteger()))
      aDoc.CouleurCellule(aTable, aColonne + 1 + i, aLigne, *couleur);
  }
}

// Tables 9 to 12: from row 4, one row per item, then the template's row
// (now after them) goes.
void EcritListe(TzdofDocx& aDoc, TdmdDatas& aDatas, int aTable, const TzdcgListe& aListe) {
  OuvreListe(aDatas, aListe.Table);
  // Each added row takes position r and pushes the template's row down by one. With three items
  // the rows fill 4, 5 and 6, r ends at 7, and row 7 is the one removed. With no item, r stays 4
  // and the template's row goes at once.
  int r = 4;
  for (aDatas.qry1.First(); !aDatas.qry1.GetEof(); aDatas.qry1.Next()) {
    aDoc.AjouteLigne(aTable, r);
    EcritElement(aDoc, aDatas, aTable, 1, r, aListe);
    ++r;
  }
  aDatas.qry1.Close();
  aDoc.SupprimeLigne(aTable, r);
}

void EcritPaire(TzdofDocx& aDoc, TdmdDatas& aDatas, const TzdcgCroisement& aCroisement) {
  const int table = aCroisement.Table;
  // Both counts are taken before either list is opened, since CompteLignes uses qry1 too. The
  // longer list sets the number of rows; beside the shorter one the remaining cells get no text.
  const int n = std::max(CompteLignes(aDatas, aCroisement.Gauche.Table), CompteLignes(aDatas, aCroisement.Droite.Table));
  for (int i = 0; i < n; ++i) aDoc.AjouteLigne(table, 2);
  // Removing one row makes up for the one the template already had. For n = 3 there are four rows,
  // 2 to 5, and three remain, 2 to 4, which is the bound r < 2 + n below. For n = 0 the template's
  // row goes and neither list writes anything.
  aDoc.SupprimeLigne(table, 2);
  for (const auto& [liste, colonne] : {std::pair{&aCroisement.Gauche, 1}, std::pair{&aCroisement.Droite, 5}}) {
    OuvreListe(aDatas, liste->Table);
    int r = 2;
    // The count was taken just before; rows beyond it (another session's
    // insert in between) would have no row to go to.
    for (aDatas.qry1.First(); !aDatas.qry1.GetEof() && r < 2 + n; aDatas.qry1.Next()) {
      EcritElement(aDoc, aDatas, table, colonne, r, *liste);
      ++r;
    }
    aDatas.qry1.Close();
  }
}

// The new row 2 pushes the template's row to 3, where it is removed, so the table keeps its row
// count. An empty field still leaves one row.
void EcritTexte(TzdofDocx& aDoc, TdmdDatas& aDatas, int aTable, std::u16string_view aChamp) {
  aDoc.AjouteLigne(aTable, 2);
  aDoc.EcritCellule(aTable, 1, 2, Champ(aDatas, aChamp));
  aDoc.SupprimeLigne(aTable, 3);
}

// Works like EcritListe but from row 2, with one cell per item. The item tables have their own ST_
// fields, and ST_ORDRE sets the order of the rows.
void EcritElements(TzdofDocx& aDoc, TdmdDatas& aDatas, int aTable, std::u16string_view aElements) {
  OuvreSurProjet(aDatas, u"Select *", aElements, u"Where ST_PROJET = :ST_PROJET\nOrder by ST_ORDRE", u"ST_PROJET");
  int r = 2;
  for (aDatas.qry1.First(); !aDatas.qry1.GetEof(); aDatas.qry1.Next()) {
    aDoc.AjouteLigne(aTable, r);
    aDoc.EcritCellule(aTable, 1, r, aDatas.qry1.FieldByName(u"ST_NOM").GetAsString());
    ++r;
  }
  aDatas.qry1.Close();
  aDoc.SupprimeLigne(aTable, r);
}

[[noreturn]] void ModeleInvalide(const QString& aRaison) {
  throw EzdcgException(U(Tx(zdtx::ModeleWordInvalide).arg(aRaison)));
}

// Rows are checked first, so cells are counted only in a row that exists. Both failures leave
// through ModeleInvalide, which throws.
void ExigeCellules(const TzdofDocx& aModele, int aTable, int aLigne, int aCellules) {
  const int lignes = aModele.NombreLignes(aTable);
  if (lignes < aLigne) ModeleInvalide(Tx(zdtx::ModeleWordLignes).arg(aTable).arg(lignes).arg(aLigne));
  const int cellules = aModele.NombreCellules(aTable, aLigne);
  if (cellules < aCellules)
    ModeleInvalide(Tx(zdtx::ModeleWordCellules).arg(aLigne).arg(aTable).arg(cellules).arg(aCellules));
}

// A NULL date gives an empty text, so its placeholder is replaced by nothing. Otherwise the date
// takes the short format of the application's default locale.
std::u16string DateCourte(TdmdDatas& aDatas) {
  const TzdField& date = aDatas.tblProjet.FieldByName(u"PR_DATE");
  if (date.GetIsNull()) return {};
  return U(QLocale().toString(zdcgDateFromDays(date.GetAsDateTime()), QLocale::ShortFormat));
}

}  // namespace

std::optional<TzdofCouleur> CouleurNiveau(std::u16string_view aPalette, int aNiveau) {
  static constexpr TzdofCouleur kRV[4] = {{255, 0, 0}, {255, 153, 0}, {204, 255, 204}, {0, 128, 0}};
  if (aNiveau < 0 || aNiveau > 3) return std::nullopt;
  // "VR" is the same scale mirrored: level 1 reads kRV[2], the pale green, where "RV" reads
  // kRV[1], the orange. The range test above keeps both indexes within the four entries.
  return aPalette == u"RV" ? kRV[aNiveau] : kRV[3 - aNiveau];
}

// Leaves qry1 closed, so a caller has to open its own list after counting.
int CompteLignes(TdmdDatas& aDatas, std::u16string_view aTable) {
  OuvreSurProjet(aDatas, u"Select count(*)", aTable, u"where (PS_PROJET = :PS_PROJET)", u"PS_PROJET");
  const int n = aDatas.qry1.GetEof() ? 0 : aDatas.qry1.GetField(0).GetAsInteger();
  aDatas.qry1.Close();
  return n;
}

void zdcgVerifieModeleWord(const TzdofDocx& aModele) {
  if (aModele.NombreTables() < 24) ModeleInvalide(Tx(zdtx::ModeleWordTables).arg(aModele.NombreTables()));
  // Row 4 is the first one EcritListe writes to, and four cells hold the name and the three
  // levels.
  for (int table = 9; table <= 12; ++table) ExigeCellules(aModele, table, 4, 4);
  for (const TzdcgCroisement& c : kCroisements) {
    // Eight cells are two lists of four side by side. The text and item tables need just one cell
    // in row 2.
    ExigeCellules(aModele, c.Table, 2, 8);
    ExigeCellules(aModele, c.Table + 1, 2, 1);
    ExigeCellules(aModele, c.Table + 2, 2, 1);
  }
}

void zdcgEcritRapportWord(TdmdDatas& aDatas, const std::filesystem::path& aModele, const std::filesystem::path& aSortie,
                          const std::function<void(int aTable)>& aApresTable) {
  TzdofDocx doc = TzdofDocx::Ouvre(aModele);
  zdcgVerifieModeleWord(doc);
  // Comes after the template check, so a template that does not fit leaves the user's edit
  // pending. It must come before the fields are read below.
  ValideSaisie(aDatas.tblProjet);
  auto fait = [&](int aTable) {
    if (aApresTable) aApresTable(aTable);
  };

  doc.Remplace(u"<PR_DESIGNATION>", Champ(aDatas, u"PR_DESIGNATION"));
  doc.Remplace(u"<PR_ETABLISSEMENT>", Champ(aDatas, u"PR_ETABLISSEMENT"));
  doc.Remplace(u"<PR_DATE>", DateCourte(aDatas));
  // The closing ">" is part of the searched text, so this does not match the start of
  // <PR_RESPONSABLE_TEL> or <PR_RESPONSABLE_MAIL>.
  doc.Remplace(u"<PR_RESPONSABLE>", Champ(aDatas, u"PR_RESPONSABLE"));
  doc.Remplace(u"<PR_RESPONSABLE_TEL>", Champ(aDatas, u"PR_RESPONSABLE_TEL"));
  doc.Remplace(u"<PR_RESPONSABLE_MAIL>", Champ(aDatas, u"PR_RESPONSABLE_MAIL"));
  doc.Remplace(u"<PR_REFERENTIEL_NOM>", Champ(aDatas, u"PR_REFERENTIEL_NOM"));
  std::u16string description = Champ(aDatas, u"PR_DESCRIPTION");
  // A description typed on two lines as "a\r\nb" keeps just the "\r", so the pair counts as one
  // line break and not two.
  std::erase(description, u'\n');
  doc.RemplaceLong(u"<PR_DESCRIPTION>", description);

  // The order here decides the table: forces go to 9, faiblesses to 10, opportunités to 11 and
  // menaces to 12.
  const std::pair<const char16_t*, const TzdcgListe*> listes[] = {
      {u"PR_TXT_SF", &kForces}, {u"PR_TXT_SB", &kFaiblesses}, {u"PR_TXT_SO", &kOpportunites}, {u"PR_TXT_SM", &kMenaces}};
  int table = 9;
  for (const auto& [champ, liste] : listes) {
    doc.Remplace(u"<" + std::u16string(champ) + u">", Champ(aDatas, champ));
    EcritListe(doc, aDatas, table, *liste);
    fait(table++);
  }

  for (const TzdcgCroisement& c : kCroisements) {
    EcritPaire(doc, aDatas, c);
    fait(c.Table);
    EcritTexte(doc, aDatas, c.Table + 1, c.Texte);
    fait(c.Table + 1);
    EcritElements(doc, aDatas, c.Table + 2, c.Elements);
    fait(c.Table + 2);
  }

  // aSortie is not used before this call, so an exception from any earlier step, aApresTable
  // included, leaves the chosen file alone.
  doc.Enregistre(aSortie);
}

// A "/" would be read as a folder separator when the name is joined to the documents folder: "A/B"
// gives "AB.docx". An empty designation gives ".docx".
QString zdcgNomRapportWord(const QString& aDesignation) {
  QString nom = aDesignation;
  nom.remove(QLatin1Char('/'));
  nom.remove(QChar(u'\0'));
  return nom + QStringLiteral(".docx");
}

QString zdcgModeleWord() {
  // An application folder of its own (DORIX_HOME, or a copy the user
  // keeps) may hold its own template; otherwise the one beside the program.
  const QString application =
      QString::fromStdU16String(zdcgDossierApplication()) + QLatin1Char('/') + Tx(zdtx::ModeleWord);
  if (QFileInfo::exists(application)) return application;
  // This path is returned without a test, so the caller has to check that the file exists.
  return QString::fromStdU16String(zdcgDossierExecutable()) + QLatin1Char('/') + Tx(zdtx::ModeleWord);
}

void zdcgEditeRapportWord(TdmdDatas& aDatas, TdmdMain& /*aMain*/, QWidget* aParent) {
  const QString modele = zdcgModeleWord();
  if (!QFileInfo::exists(modele)) {
    zdcgMessages().Information(aParent, Tx(zdtx::ModeleWordAbsent).arg(QDir::toNativeSeparators(modele)));
    return;
  }
  const QString propose =
      QDir(QStandardPaths::writableLocation(QStandardPaths::DocumentsLocation))
          .filePath(zdcgNomRapportWord(QString::fromStdU16String(Champ(aDatas, u"PR_DESIGNATION"))));
  QFileDialog dialogue(aParent, Tx(zdtx::TitreEnregistrerRapport), propose, Tx(zdtx::FiltreWord));
  dialogue.setObjectName(QStringLiteral("dlgSauve"));
  dialogue.setAcceptMode(QFileDialog::AcceptSave);
  dialogue.setFileMode(QFileDialog::AnyFile);
  // A name typed without an extension gets one: "rapport" becomes "rapport.docx".
  dialogue.setDefaultSuffix(QStringLiteral("docx"));
  dialogue.setOption(QFileDialog::HideNameFilterDetails);
  dialogue.selectFile(propose);
  if (dialogue.exec() != QDialog::Accepted || dialogue.selectedFiles().isEmpty()) return;
  const QString sortie = dialogue.selectedFiles().constFirst();
  try {
    // Lives inside the try block, so it is destroyed before the error box is shown or the report
    // is opened.
    TzdcgSablier sablier;
    zdcgEcritRapportWord(aDatas, QFile::encodeName(modele).toStdString(), QFile::encodeName(sortie).toStdString());
  } catch (const std::exception& e) {
    zdcgMessages().Erreur(aParent, zdcgTexteException(e));
    return;
  }
  // The report is already written at this point. If the desktop cannot open it, the user is told
  // where it is and the file stays.
  if (!QDesktopServices::openUrl(QUrl::fromLocalFile(sortie)))
    zdcgMessages().Information(aParent, Tx(zdtx::RapportWordNonOuvert).arg(QDir::toNativeSeparators(sortie)));
}
