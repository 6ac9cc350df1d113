// Shared by the widget tests: the one QApplication of the test program, a
// message service that keeps what it is asked to show, and a database of the
// application's tables in a folder of the test's own, opened through the
// data-access layer on the embedded engine.
#pragma once

#include <gtest/gtest.h>

#include <QApplication>
#include <QStringList>

#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>

#include "app/widgets/zdcgMessages.h"
#include "platform/data/zddata.h"

class TzdServerEngine;
class TzdSqlEngine;

// The test program's application object, created offscreen on first use.
QApplication& zdcgTestApp();

class TzdcgCapturedMessages final : public IzdcgMessageService {
 public:
  void ShowError(QWidget*, const QString& message) override { Errors << message; }
  QStringList Errors;
};

// The fixture: the engine's units started, an engine with its SQL engine, a
// session and a database on a new folder holding the tables named (built by
// the application's own builders).
class TzdcgDataTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Creates the application's 22 tables (the cascades of one reach others).
  void CreateTables();
  // A table component of the database, opened.
  std::unique_ptr<TzdTable> OpenTable(const char16_t* name);
  // The value of one column of one row, read by a query of its own (what
  // the table holds, not what a component shows).
  TzdVariant Stored(const std::u16string& sql);

  TzdServerEngine* Engine = nullptr;
  TzdSqlEngine* Sql = nullptr;
  TzdSession Session;
  TzdDatabase Database;
  std::filesystem::path Folder;
  TzdcgCapturedMessages Messages;
};
