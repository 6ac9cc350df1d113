// The seam between the server engine and the SQL engine, which lives above
// it: what the server requires of any SQL engine (statements for a
// database, and letting go of what it holds in the engine before the
// engine stops), and the class reference through which the server
// evaluates SQL CHECK constraints. The SQL engine installs its side at
// start-up; without it statements and CHECK constraints are not available.
#pragma once

#include <cstdint>
#include <string>

#include "engine/base/zdllComponent.h"

class TzdAbstractCursor;
class TzdAbstractStatement;
class TzdBaseSqlCheckStatement;
class TzdFieldDescriptor;
class TzdFieldsDescriptor;
class TzdSqlAbstractDatabase;

class TzdBaseSqlEngine : public TzdStateComponent {
 public:
  ZD_DECLARE_CLASS(TzdBaseSqlEngine, TzdStateComponent)

  explicit TzdBaseSqlEngine(TzdCoreComponent* aOwner) : TzdStateComponent(aOwner) {}

  // Frees what the SQL engine holds open in the server engine (its
  // statement log's table, database and session). The server engine calls
  // it when it stops, after its clean-up thread and before its sessions go.
  virtual void PrepareShutdown() = 0;
  // A new statement of the SQL engine's class for aDatabase: 0, or a result
  // code.
  virtual uint32_t StatementAlloc(TzdSqlAbstractDatabase* aDatabase, TzdAbstractStatement*& aStatement,
                                  uint32_t aTimeout) = 0;
};

// The CHECK statement class: made for a table's fields (aField nil for a
// record-level constraint), the cursor whose records it judges and the
// condition's text.
using TzdSqlCheckStatementFactory = TzdBaseSqlCheckStatement* (*)(TzdFieldsDescriptor* aFields,
                                                                  TzdFieldDescriptor* aField,
                                                                  TzdAbstractCursor* aCursor,
                                                                  const std::u16string& aSqlText);
// Installed by the SQL engine's start-up (nil takes it out); nil without an
// SQL engine.
void zdSetSqlCheckStatementClass(TzdSqlCheckStatementFactory aFactory);
TzdSqlCheckStatementFactory zdSqlCheckStatementClass();
