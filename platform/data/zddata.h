// The data-access layer: session, database, table, query, memory table,
// fields and data sources over the engine's server interface. No Qt here:
// widgets adapt IzdDataSourceObserver.
//
// Usage (the engine's units started, a TzdServerEngine with its SQL engine
// made by the caller):
//
//   TzdSession session;
//   session.SetServerEngine(engine);
//   TzdDatabase db;
//   db.SetSession(&session);
//   db.SetAliasPath(u"/path/Datas");          // "#InRAM": in memory
//   db.Open();                                 // opens session and engine
//
//   TzdTable projets;                          // a master
//   projets.SetDatabase(&db);
//   projets.SetTableName(u"Projet");
//   TzdDataSource dtsProjet(&projets);
//   TzdTable titres;                           // its detail
//   titres.SetDatabase(&db);
//   titres.SetTableName(u"Projet_Titre");
//   titres.SetIndexFieldNames(u"PT_PROJET");
//   titres.SetMasterSource(&dtsProjet);
//   titres.SetMasterFields(u"PR_COMPTEUR");
//   projets.Open();
//   titres.Open();                             // the titres of the current projet
//
//   projets.Append();
//   projets.FieldByName(u"PR_DESIGNATION").SetAsString(u"Audit");
//   projets.Post();                            // one durable commit
//   titres.Append();                           // PT_PROJET from the master
//   ...
//   for (projets.First(); !projets.GetEof(); projets.Next()) { ... }
//   projets.Locate(u"PR_DESIGNATION", TzdVariant::UString(u"au"),
//                  kzdLocateCaseInsensitive | kzdLocatePartialKey);
//
//   TzdQuery qry;
//   qry.SetDatabase(&db);
//   qry.GetSQL().Clear();
//   qry.GetSQL().Add(u"Select AVG(PD_TAUX)");
//   qry.GetSQL().Add(u"From Projet_Detail");
//   qry.GetSQL().Add(u"Where PD_CHAPITRE=:PD_CHAPITRE");
//   qry.ParamByName(u"PD_CHAPITRE").SetAsInteger(12);
//   qry.Open();  double avg = qry.GetField(0).GetAsFloat();  qry.Close();
//
//   {
//     TzdTransaction trans(db);                // several posts, one commit
//     ...; trans.Commit();                     // rolled back if not reached
//   }
//
// Grids and edits: derive from IzdDataSourceObserver, AddObserver on the
// data source; read rows with GetRowValues(recNo) without moving the
// current record.
#pragma once

#include "platform/data/zddataDataSet.h"
#include "platform/data/zddataQuery.h"
#include "platform/data/zddataSession.h"
#include "platform/data/zddataTable.h"
