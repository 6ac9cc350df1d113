// Reading the reports back: the text of a PDF (pdftotext, pages split at
// form feeds) and the conversion of documents to PDF by LibreOffice.
#pragma once

#include <QString>
#include <QStringList>

// The pages' texts of a PDF, as laid out on the page (a row on a line); empty and a
// test failure when pdftotext cannot run.
QStringList zdofTextePdf(const QString& aPdf);
// Converts the documents to PDF in aDossier (one LibreOffice run, a
// profile of its own); answers the PDFs' paths in the same order.
QStringList zdofConvertitEnPdf(const QStringList& aDocuments, const QString& aDossier);
// Finds each expected text in aTexte after the one before, blanks
// simplified; answers the first one missing, empty when all are in order.
QString zdofManqueDansLOrdre(const QString& aTexte, const QStringList& aAttendus);
