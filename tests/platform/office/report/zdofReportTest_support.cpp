/*
 * Runs pdftotext and soffice so that tests can compare what a reader of the finished report would
 * see. Both wrappers look their program up first and return an empty list if it is absent, the
 * failure being already recorded. Converted PDFs can go on to the text extraction, and the page
 * texts from there to the ordered search.
 */
#include "tests/platform/office/report/zdofReportTest_support.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QFileInfo>
#include <QProcess>
#include <QStandardPaths>
#include <QUrl>

namespace {
QString Programme(const char* aNom) {
  const QString chemin = QStandardPaths::findExecutable(QString::fromLatin1(aNom));
  EXPECT_FALSE(chemin.isEmpty()) << aNom << " is not installed (scripts/setup installs it)";
  return chemin;
}
}  // namespace

QStringList zdofTextePdf(const QString& aPdf) {
  const QString pdftotext = Programme("pdftotext");
  if (pdftotext.isEmpty()) return {};
  QProcess p;
  // The final "-" sends the text to standard output, so no file is left beside the PDF.
  p.start(pdftotext, {QStringLiteral("-layout"), QStringLiteral("-enc"), QStringLiteral("UTF-8"), aPdf, QStringLiteral("-")});
  EXPECT_TRUE(p.waitForFinished(60000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  QStringList pages = QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\f'));
  // pdftotext ends the last page with a form feed too.
  if (!pages.isEmpty() && pages.last().trimmed().isEmpty()) pages.removeLast();
  return pages;
}

QStringList zdofConvertitEnPdf(const QStringList& aDocuments, const QString& aDossier) {
  const QString soffice = Programme("soffice");
  if (soffice.isEmpty()) return {};
  // A separate profile keeps this run from handing its work to a LibreOffice already open.
  const QString profil = QUrl::fromLocalFile(aDossier + QStringLiteral("/profil")).toString();
  QStringList arguments{QStringLiteral("-env:UserInstallation=") + profil, QStringLiteral("--headless"),
                        QStringLiteral("--convert-to"), QStringLiteral("pdf"), QStringLiteral("--outdir"), aDossier};
  arguments += aDocuments;
  QProcess p;
  p.start(soffice, arguments);
  EXPECT_TRUE(p.waitForFinished(180000));
  EXPECT_EQ(p.exitCode(), 0) << p.readAllStandardError().toStdString();
  QStringList pdfs;
  // The paths are derived, not looked up: "flux.odt" gives "flux.pdf", so documents sharing a base
  // name would collide.
  for (const QString& d : aDocuments) pdfs << aDossier + QLatin1Char('/') + QFileInfo(d).completeBaseName() + QStringLiteral(".pdf");
  return pdfs;
}

QString zdofManqueDansLOrdre(const QString& aTexte, const QStringList& aAttendus) {
  // Runs of blanks count as one: the readers space columns as they like.
  const QString texte = aTexte.simplified();
  qsizetype depuis = 0;
  for (const QString& attendu : aAttendus) {
    const QString a = attendu.simplified();
    const qsizetype i = texte.indexOf(a, depuis);
    if (i < 0) return attendu;
    // The search resumes behind the match, so a text expected twice must occur twice.
    depuis = i + a.size();
  }
  return QString();
}
