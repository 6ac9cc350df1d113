// The printing of a référentiel: the two queries of its report (the
// criteria and the articles, titre > chapitre > détail), the report filled
// from them and from the current référentiel, and its preview with print
// and the four exports (PDF, ODT, RTF, DOCX).
#pragma once

#include <QWidget>
#include <vector>

#include "platform/office/report/zdofReport.h"
#include "platform/office/report/zdofReportApercu.h"

class TdmdDatas;
class TdmdMain;
class TzdQuery;

// The criteria of a référentiel and its articles (parameters RE_REFERENTIEL
// and RT_REFERENTIEL). The articles come titre by titre, chapitre by
// chapitre, each in number order.
void zdcgPrepareEvaluation(TzdQuery& aQuery);
void zdcgPrepareArticles(TzdQuery& aQuery);

// Posts the pending edits of the référentiel and its tree, runs both
// queries for the current référentiel and fills the report: page 1 its
// name, description and criteria with their colours, then the articles.
// An empty report (no section) when no référentiel is current.
TzdofRapport zdcgRapportReferentiel(TdmdDatas& aDatas, TdmdMain& aMain);

// The preview's exports: PDF, ODT, RTF and, when built with the .docx
// package, DOCX.
std::vector<TzdofExport> zdcgExportsRapport();

// "Imprimer": the report of the current référentiel in the preview (print,
// zoom, exports); nothing when no référentiel is current.
void zdcgImprimeReferentiel(TdmdDatas& aDatas, TdmdMain& aMain, QWidget* aParent);
