// The application's Projet_Detail at a user's volume, for the benches that
// run the application's per-chapitre query: the engine's table built from
// the application's own dictionary and filled through a table cursor, and
// SQLite's table with the same columns, rows and indexes (IDX_CHAPITRE on
// PD_CHAPITRE and PD_NUMERO without regard to case). Projects of 200
// détails, ten chapitres of 20 détails each, a rate of 0 to 100 on nine
// détails in ten (the others not evaluated yet, NULL).
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "app/Update_Base.h"
#include "bench/zdsqlQueryBenchSupport.h"
#include "engine/base/zdllVariant.h"

namespace zdqbench {

constexpr int kDetailsPerProject = 200;
constexpr int kDetailsPerChapitre = 20;

// Détail aRow: its chapitre (from 1), number and rate (-1: not evaluated).
struct TDetail {
  int32_t Chapitre;
  std::string Numero;
  int32_t Taux;
};
inline TDetail DetailOf(int64_t aRow) {
  const uint64_t mix = static_cast<uint64_t>(aRow) * 0x9e3779b97f4a7c15ull;
  const int32_t within = static_cast<int32_t>(aRow % kDetailsPerChapitre);
  return {static_cast<int32_t>(aRow / kDetailsPerChapitre) + 1,
          std::to_string(aRow / kDetailsPerProject % 9 + 1) + "." + std::to_string(within + 1),
          (mix >> 40) % 10 == 0 ? -1 : static_cast<int32_t>((mix >> 20) % 101)};
}
inline std::string DesignationOf(const TDetail& aDetail) { return "Le détail " + aDetail.Numero + " est évalué"; }

// Builds the application's table aName from its own dictionary (fields,
// sizes, indexes).
inline void BuildAppTable(TzdAbstractDatabase& aDatabase, std::u16string_view aName) {
  const TzdcgTableInfo* info = nullptr;
  for (const TzdcgTableInfo& table : ListeTables) {
    if (std::u16string_view(table.Name) == aName) info = &table;
  }
  Check(info != nullptr, zdUtf16ToUtf8(std::u16string(aName)) + " in the application's tables");
  std::unique_ptr<TzdDataDictionary, TzdFreeDeleter> dictionary(info->Builder());
  const uint32_t code = aDatabase.TableBuild(false, info->Name, u"", dictionary.get(), tsPersistent, false);
  Check(code == 0, "building " + zdUtf16ToUtf8(info->Name), code);
}

// Appends aRows détails to the engine's Projet_Detail, built before, in one
// transaction.
inline void FillEngineDetails(TzdAbstractDatabase& aDatabase, int64_t aRows) {
  TzdAbstractCursor* cursor = nullptr;
  uint32_t code = aDatabase.CursorOpen(cursor, u"Projet_Detail", u"", omReadWrite, smExclusive, 0, false);
  Check(code == 0, "Projet_Detail", code);
  std::unique_ptr<TzdAbstractCursor, TzdFreeDeleter> owned(cursor);
  const TzdFieldsDescriptor& fields = *cursor->GetDictionary()->GetFieldsDescriptor();
  const int32_t chapitre = fields.GetFieldFromName(u"PD_CHAPITRE");
  const int32_t numero = fields.GetFieldFromName(u"PD_NUMERO");
  const int32_t designation = fields.GetFieldFromName(u"PD_DESIGNATION");
  const int32_t taux = fields.GetFieldFromName(u"PD_TAUX");
  std::vector<uint8_t> record(static_cast<size_t>(fields.GetRecordLength()));
  Check(aDatabase.TransactionStart(false, false) == 0, "transaction");
  for (int64_t row = 0; row < aRows; ++row) {
    const TDetail d = DetailOf(row);
    fields.InitRecord(record.data());
    fields.fsdSetFieldByIndexAsVariant(record.data(), chapitre, TzdVariant::Int64(d.Chapitre));
    fields.fsdSetFieldByIndexAsVariant(record.data(), numero, TzdVariant::UString(zdUtf8ToUtf16(d.Numero)));
    fields.fsdSetFieldByIndexAsVariant(record.data(), designation, TzdVariant::UString(zdUtf8ToUtf16(DesignationOf(d))));
    if (d.Taux >= 0) fields.fsdSetFieldByIndexAsVariant(record.data(), taux, TzdVariant::ShortInt(int8_t(d.Taux)));
    code = cursor->RecordInsert(zdltNoLock, record.data());
    Check(code == 0, "insert", code);
  }
  Check(aDatabase.TransactionCommit() == 0, "commit");
}

// SQLite's Projet_Detail with aRows détails and the application's indexes.
inline void FillSqliteDetails(sqlite3* aDb, int64_t aRows) {
  zdbench::SqliteExec(aDb,
                      "CREATE TABLE Projet_Detail (PD_COMPTEUR INTEGER PRIMARY KEY, PD_CHAPITRE INTEGER, "
                      "PD_NUMERO TEXT, PD_DESIGNATION TEXT, PD_EVALUATION INTEGER, PD_REFERENTIEL INTEGER, "
                      "PD_TAUX INTEGER, PD_COULEUR INTEGER)");
  zdbench::SqliteExec(aDb, "BEGIN");
  sqlite3_stmt* insert = nullptr;
  Check(sqlite3_prepare_v2(aDb,
                           "INSERT INTO Projet_Detail (PD_CHAPITRE, PD_NUMERO, PD_DESIGNATION, PD_TAUX) "
                           "VALUES (?1, ?2, ?3, ?4)",
                           -1, &insert, nullptr) == SQLITE_OK,
        "sqlite prepare");
  for (int64_t row = 0; row < aRows; ++row) {
    const TDetail d = DetailOf(row);
    const std::string designation = DesignationOf(d);
    sqlite3_bind_int(insert, 1, d.Chapitre);
    sqlite3_bind_text(insert, 2, d.Numero.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(insert, 3, designation.c_str(), -1, SQLITE_TRANSIENT);
    if (d.Taux >= 0) {
      sqlite3_bind_int(insert, 4, d.Taux);
    } else {
      sqlite3_bind_null(insert, 4);
    }
    Check(sqlite3_step(insert) == SQLITE_DONE, "sqlite insert");
    sqlite3_reset(insert);
  }
  sqlite3_finalize(insert);
  zdbench::SqliteExec(aDb, "COMMIT");
  zdbench::SqliteExec(aDb, "CREATE INDEX IDX_CHAPITRE ON Projet_Detail (PD_CHAPITRE, PD_NUMERO COLLATE NOCASE)");
  zdbench::SqliteExec(aDb, "CREATE INDEX IDX_EVALUATION ON Projet_Detail (PD_EVALUATION)");
}

}  // namespace zdqbench
