// The exports of a report: PDF (the renderer's pages), ODT, RTF and DOCX
// (the report's flow of bands as a document of that format). Each writes
// beside the chosen file and renames over it only once the whole document
// is written: a failure leaves the old file, if any, as it was, and no
// partial file behind. Each answers false with a message on failure.
//
// The flowing formats keep the report's sections (a new page each), its
// texts, tables, cell colours and frames. Their page numbers are the
// word processor's: RTF carries the footer with page fields; ODT and DOCX
// end each section with its footer's text without the page part.
#pragma once

#include <QString>
#include <string>

#include "platform/office/report/zdofReport.h"

bool zdofExportePdf(const TzdofRapport& aRapport, const QString& aFichier, QString* aErreur = nullptr);
bool zdofExporteOdt(const TzdofRapport& aRapport, const QString& aFichier, QString* aErreur = nullptr);
bool zdofExporteRtf(const TzdofRapport& aRapport, const QString& aFichier, QString* aErreur = nullptr);
// False with a message when the program is built without the .docx
// package.
bool zdofExporteDocx(const TzdofRapport& aRapport, const QString& aFichier, QString* aErreur = nullptr);
bool zdofDocxDisponible();

// The documents as text (RTF) and as the body of a WordprocessingML
// document (the children of w:body, UTF-8).
QByteArray zdofTexteRtf(const TzdofRapport& aRapport);
std::string zdofCorpsDocx(const TzdofRapport& aRapport);

// A section's footer without its page part (the text before the first page
// field, up to its last " - "), for the formats that cannot number pages
// in the flow.
QString zdofPiedSansPages(const TzdofRapport& aRapport, const TzdofSection& aSection);
