// The first data module; see Main_dmd.h.
#include "app/Main_dmd.h"

#include "engine/base/zdllUnits.h"
#include "engine/dictionary/zdsdUnits.h"
#include "engine/mapping/zdsdMappingUnits.h"
#include "engine/server/sessions/zdsrServerEngine_Engine.h"
#include "engine/server/zdServerUnits.h"
#include "engine/sql/entry/zdSqlUnits.h"
#include "engine/sql/entry/zdsqlEngine.h"
#include "engine/storage/zdsrUnits.h"

TdmdMain* dmdMain = nullptr;

namespace {

// The engine's units, in the order they depend on each other.
void DemarreUnites() {
  zdStartupEngineUnits();
}

void ArreteUnites() {
  zdShutdownEngineUnits();
}

}  // namespace

TdmdMain::TdmdMain() {
  DemarreUnites();
  zduSqlEngine = zdCreate<TzdSqlEngine>(nullptr);
  zduSqlEngine->SetStmtLogging(false);
  zduSqlEngine->SetStmtLogTableName(u"QueryLog");
  zduSqlEngine->SetUseFieldCache(false);
  zduServerEngine = zdCreate<TzdServerEngine>(nullptr);
  zduServerEngine->SetSqlEngine(zduSqlEngine);
  zduServerEngine->SetOptions(zdServerEngineOptionSet(seoCloseInactiveFolders) |
                              zdServerEngineOptionSet(seoCloseInactiveTables) |
                              zdServerEngineOptionSet(seoCloseAllWhenInactive));
  zduServerEngine->SetTableExtension(u"zd1");
  // The opening points this session at the embedded engine (local mode).
  dbMain.SetSession(&zduSession);
  dbMain.SetAliasName(kAliasConcu);
  zduSessionRam.SetServerEngine(zduServerEngine);
  dbRam.SetSession(&zduSessionRam);
  dbRam.SetAliasPath(kCheminRam);
  dmdMain = this;
}

TdmdMain::~TdmdMain() {
  if (dmdMain == this) dmdMain = nullptr;
  // Databases before sessions before the engine: each closes what stands
  // on it.
  dbRam.Close();
  dbMain.Close();
  zduSessionRam.Close();
  zduSession.Close();
  zduServerEngine->SetActive(false);
  zduServerEngine->SetSqlEngine(nullptr);
  zdFree(zduServerEngine);
  zdFree(zduSqlEngine);
  ArreteUnites();
}
