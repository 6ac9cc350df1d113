// "Editer rapport Word": the current projet's report, written into a copy
// of the template "Modele_Word.docx" (found beside the program): its fields
// in place of the placeholders, its four SWOT lists in tables 9 to 12, its
// four crossings in tables 13 to 24 (the two lists side by side, the text,
// the items), level cells coloured on the "RV" and "VR" scales. The package
// is changed directly (platform/office/docx); the result is then opened
// with the desktop's program for .docx files.
//
// What it keeps true:
// - The template is checked before anything else (24 tables at least, the
//   rows and cells the report writes to): a template that does not fit is
//   reported and nothing is written.
// - The report is written to a temporary file in the chosen folder and
//   renamed over the chosen name only once complete: a failure half way
//   leaves the user's earlier file as it was.
// - Texts go in literally, of any length; line feeds of the description
//   are dropped, other line breaks become breaks; characters XML cannot
//   hold are dropped.
// - A level outside 0 to 3, or NULL, is written as its text (empty for
//   NULL) and its cell is not coloured.
#pragma once

#include <QString>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>

#include "platform/office/docx/zdofDocx.h"

class QWidget;
class TdmdDatas;
class TdmdMain;

// The colour of a level on a palette: "RV" (red to green) or any other
// name, read as "VR" (green to red). None outside 0 to 3.
std::optional<TzdofCouleur> CouleurNiveau(std::u16string_view aPalette, int aNiveau);

// The number of rows of a SWOT list table (its name) for the current
// projet, counted on qry1.
int CompteLignes(TdmdDatas& aDatas, std::u16string_view aTable);

// Raises EzdcgException (French text) when aModele lacks a table, row or
// cell the report writes to.
void zdcgVerifieModeleWord(const TzdofDocx& aModele);

// Writes the report of the current projet of aDatas.tblProjet (its pending
// edit posted first) from the template aModele to aSortie. aApresTable, when
// given, is called after each filled table with its number (tests stop the
// report half way through it).
void zdcgEcritRapportWord(TdmdDatas& aDatas, const std::filesystem::path& aModele,
                          const std::filesystem::path& aSortie,
                          const std::function<void(int aTable)>& aApresTable = {});

// The file name proposed for a projet: its designation, less "/" and NUL,
// followed by ".docx".
QString zdcgNomRapportWord(const QString& aDesignation);

// The template's path: beside the program.
QString zdcgModeleWord();

// The button's handler: the template checked for, the save dialog, the
// report written, then opened. Failures are shown in an error box.
void zdcgEditeRapportWord(TdmdDatas& aDatas, TdmdMain& aMain, QWidget* aParent);
