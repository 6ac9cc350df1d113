// The first data module: the engine and the connections the forms share.
// It starts the engine's units and makes the embedded engine with its SQL
// engine (table files "*.zd1"; inactive folders and tables closed), the
// session and database of the application's data (dbMain: its folder or
// alias is set when the database is opened at start-up), and the session
// and in-memory database (dbRam, "#InRAM") of the memory tables.
//
// No remote driver, TCP transport or shared-memory transport is built: the
// program only runs in local mode, and the opening refuses the other mode
// with its own message. The remote settings stay readable (kServeurConcu).
// Created before the main window, destroyed after it.
#pragma once

#include <memory>
#include <string>

#include "platform/data/zddataSession.h"

class TzdServerEngine;
class TzdSqlEngine;

// The server name of the remote transport as designed.
inline constexpr char16_t kServeurConcu[] = u"KavroDB@127.0.0.1";
inline constexpr char16_t kAliasConcu[] = u"Dorix_Rara";
inline constexpr char16_t kCheminRam[] = u"#InRAM";

class TdmdMain {
 public:
  TdmdMain();
  ~TdmdMain();
  TdmdMain(const TdmdMain&) = delete;
  TdmdMain& operator=(const TdmdMain&) = delete;

  TzdSqlEngine* zduSqlEngine = nullptr;
  TzdServerEngine* zduServerEngine = nullptr;
  TzdSession zduSession;
  TzdDatabase dbMain;
  TzdSession zduSessionRam;
  TzdDatabase dbRam;
};

// The module while it exists.
extern TdmdMain* dmdMain;
